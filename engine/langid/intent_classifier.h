// Decides whether a run of letter keys was meant as Korean (2-set jamo) or English: compares the
// two language models, penalises Korean readings no Korean writer would type (jamo that form no
// syllable, Shift presses that change nothing), adds the caller's prior (log-odds towards
// Korean) and may split a run into an English and a Korean part (analyze).
// Example: analyze("APIfmf", true, 0) reads [english "API"][korean "를"].
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/langid/frequency_list.h"
#include "engine/langid/intent.h"
#include "engine/langid/language_model.h"
#include "engine/langid/load_report.h"

namespace sorim {

struct IntentClassifier {
  LanguageModel korean;        // Korean words as key strings
  LanguageModel english;       // English words in lower case
  LanguageModel koreanSuffix;  // particles and endings that follow an English word
  double brokenPenalty = 4.0;
  double pointlessShiftPenalty = 6.0;
  double threshold = 5.0;
  int minKeys = 2;
  double switchPenalty = 6.0;
  double reverseSwitchPenalty = 14.0;
  double caseBoundaryBonus = 4.0;
  int minSegmentKeys = 2;

  // Readings of our own on top of the scores above, each for a class of runs that the scores
  // read in a way nobody means. All are on by default; none() gives the plain scores.
  struct Additions {
    // A capital letter alone before Korean (A반, B형, 3D로, P에서): a split may leave the first
    // key alone as English when it is an upper-case letter and the Korean part has no broken
    // unit and no pointless Shift; the plain split never leaves a part that short.
    bool loneCapital = true;
    // Letters that type nothing but whole syllables (no lone jamo, no pointless Shift) in front of
    // a Korean word are Korean: an English-then-Korean split with such a left part, whose Korean
    // part reads better as a word than as a particle or ending, costs syllablePrefixPenalty more
    // (내가태어나기도, 약빨고, 다떠나서; todo를 keeps its particle).
    bool syllablePrefix = true;
    // A capitalised word (a pointless Shift, then lower case only) before a Korean part is a
    // name with its particle: the split gets the case-boundary bonus and its Korean part is
    // judged as a particle or ending only (Kelso가 rather than Kel내가, Vorpal로).
    bool capitalisedName = true;
    // A word typed straight after digits is a counter or a particle (2024년, 10개, 3시): it is
    // read with digitPrior towards Korean and never waits for the next word. The typing session
    // acts on it; see TypingSession::setAfterDigits.
    bool afterDigits = true;
    // An English part after Korean that holds a Shift meaningful on the 2-set layout (E for ㄸ,
    // T for ㅆ, O for ㅒ ...) is Korean typed with its double consonant: a Korean-then-English
    // split with such an English part costs meaningfulShiftPenalty more (이건또, 액션씬).
    bool meaningfulShift = true;
    // Two keys that type one whole Korean syllable at the end of a Korean run are Korean, not a
    // short English word glued to the Korean (기억하는데애, 알바새): a Korean-then-English split
    // whose English part is such a syllable costs shortTailPenalty more.
    bool shortTail = true;
    // A word that waited for the next one takes a Korean next word's prior twice: Korean puts
    // what binds a word after it, so a Korean word after an unclear one outweighs the English
    // before it (check 해 주세요, sync 해 줘); an English next word counts once (COPPA 및
    // CCPA). The typing session acts on it; see TypingSession::space.
    bool koreanLookAhead = true;
    // A finished run that is no English word but splits into one and a particle or ending that
    // the suffix list holds is that word with its particle (array|만, props|만): such a split
    // gets knownWordParticleBonus, unless its English part holds a Shift meaningful in Korean
    // (Tls|마다 is 씬마다).
    bool knownWordParticle = true;
    // A finished run that splits into two Korean words of the lexicon is Korean typed without
    // the space between them (다떠나서, 여주왜캐): its Korean score is the better of the whole
    // and the two words' scores less koreanCompoundPenalty.
    bool koreanCompound = true;

    static constexpr Additions none() {
      return {false, false, false, false, false, false, false, false, false};
    }
    bool operator==(const Additions&) const = default;
  };
  Additions additions;
  double syllablePrefixPenalty = 6.0;
  double digitPrior = 3.0;
  double meaningfulShiftPenalty = 6.0;
  double shortTailPenalty = 6.0;
  double knownWordParticleBonus = 3.0;
  double koreanCompoundPenalty = 12.0;

  IntentClassifier(LanguageModel korean, LanguageModel english, LanguageModel koreanSuffix);
  // Builds the three models from parsed word lists: English words in lower case (plain English
  // only), Korean words and suffixes as their keys in Korean key form.
  IntentClassifier(const std::vector<FrequencyList::Entry>& koreanWords,
                   const std::vector<FrequencyList::Entry>& englishWords,
                   const std::vector<FrequencyList::Entry>& koreanSuffixes, int order);

  // Reads and parses each list file in order (a missing or unreadable file, or one that is not
  // valid UTF-8, reads as empty) and builds the models with order 4. Never fails; report, when
  // given, says what each file gave and what each model learned.
  static IntentClassifier load(const std::vector<std::filesystem::path>& korean,
                               const std::vector<std::filesystem::path>& english,
                               const std::vector<std::filesystem::path>& koreanSuffix,
                               LoadReport* report = nullptr);

  // The score of the keys in one language (korean, or anything else for English). Korean after
  // an English segment is judged half as a word and half as a suffix.
  double languageScore(Intent language, std::string_view keys, bool final,
                       bool afterEnglish) const;
  // prior + Korean score - English score.
  double score(std::string_view keys, bool final, double prior) const;
  // korean / english when the score clears the threshold, undecided otherwise.
  Intent decide(std::string_view keys, bool final, double prior) const;
  // The better language of the keys as a finished word, without margin; none on a tie.
  std::optional<Intent> bestGuess(std::string_view keys, double prior) const;
  // The keys as one segment or split in two at the best position; see segmentation.cc.
  Analysis analyze(std::string_view keys, bool final, double prior) const;

  // Not empty and only ASCII letters.
  static bool isPlainEnglish(std::string_view word);
  // Units of the composed keys that are not syllables (chat jamo alone excepted).
  static int brokenCount(std::string_view keys, bool final);
  // Shifted keys that the 2-set layout gives no meaning to.
  static int pointlessShiftCount(std::string_view keys);
  // Compatibility jamo that Korean chat writes alone: ㅋㅎㅠㅜㅇㄴㄱㄷㅅㅂㅈㅊ.
  static bool isAbbreviationJamo(char32_t c);
  // The score of a Korean part after English, judged half as a word and half as a particle or
  // ending: log(0.5 e^word + 0.5 e^suffix), computed without overflow.
  static double halfWordHalfSuffix(double word, double suffix);

 private:
  // The Korean score of keys whose Korean key form the caller already has (analyze scores many
  // slices of one run and normalises it once).
  double koreanScore(std::string_view keys, std::string_view keyForm, bool final,
                     bool afterEnglish) const;
  // A Korean model score less the penalties of the keys as typed.
  double penalised(double modelScore, std::string_view keys, bool final) const;
};

// Lower-cases ASCII letters (and other characters by their simple lower-case mapping).
std::string lowercased(std::string_view text);

}  // namespace sorim
