// User lexicon, typing session and sentence buffer over a tiny classifier.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "engine/hangul/dubeolsik.h"
#include "engine/typing/sentence_buffer.h"
#include "engine/typing/typing_session.h"
#include "engine/typing/user_lexicon.h"
#include "text/utf8.h"

namespace sorim {
namespace {

IntentClassifier smallClassifier() {
  return IntentClassifier({{"안녕", 500}, {"사람", 300}, {"를", 50}, {"하세요", 200}},
                          {{"hello", 2000}, {"api", 1000}, {"the", 5000}, {"foo", 500}},
                          {{"를", 100}}, 4);
}

TypingSession newSession() { return TypingSession(smallClassifier(), Intent::korean); }

// Types the keys and returns the text that became final meanwhile.
std::string typeKeys(TypingSession& s, std::string_view keys) {
  std::string out;
  for (char c : keys) out += s.type(static_cast<unsigned char>(c));
  return out;
}

void typeKeys(SentenceBuffer& b, std::string_view text) {
  for (char c : text) {
    if (c == ' ') {
      b.space();
    } else if (isalpha(static_cast<unsigned char>(c))) {
      b.type(static_cast<unsigned char>(c));
    } else {
      b.append(std::string(1, c));
    }
  }
}

TEST(UserLexiconTest, AddAndLookUp) {
  UserLexicon lexicon;
  EXPECT_TRUE(lexicon.add("  hello\t"));
  EXPECT_FALSE(lexicon.add("hello"));
  EXPECT_TRUE(lexicon.add("Hello"));  // exact comparison: a second spelling
  EXPECT_EQ(lexicon.words(), (std::vector<std::string>{"hello", "Hello"}));
  for (const char* bad : {"hello world", "abc1", "#", "", "가a"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(lexicon.add(bad));
  }
  EXPECT_TRUE(lexicon.add("Apple"));
  for (const char* keys : {"apple", "Apple", "APPLE"}) EXPECT_EQ(lexicon.language(keys), Intent::english);
  EXPECT_TRUE(lexicon.add("한국"));
  EXPECT_EQ(lexicon.language("gksrnr"), Intent::korean);
  EXPECT_EQ(lexicon.language("GKSrnr"), Intent::korean);
  EXPECT_EQ(lexicon.language("GKSRNR"), std::nullopt);  // R with Shift is ㄲ
}

TEST(UserLexiconTest, ALanguageDisplacesTheOtherOnTheSameKeys) {
  UserLexicon lexicon;
  EXPECT_TRUE(lexicon.add("가나"));
  EXPECT_TRUE(lexicon.add("rksk"));
  EXPECT_EQ(lexicon.words(), std::vector<std::string>{"rksk"});
  EXPECT_EQ(lexicon.language("rksk"), Intent::english);
  EXPECT_TRUE(lexicon.add("gksrnr"));
  EXPECT_TRUE(lexicon.add("한국"));
  EXPECT_EQ(lexicon.words(), (std::vector<std::string>{"rksk", "한국"}));
  // Two Korean spellings of the same keys both stay.
  EXPECT_TRUE(lexicon.add("ㄱㅏ"));
  EXPECT_TRUE(lexicon.add("가"));
  EXPECT_EQ(lexicon.words().size(), 4u);
}

// Reading a file in one pass gives what adding its lines one by one gives, displaced words
// included, and so does the list of its lines: the same words and the same word for each key.
TEST(UserLexiconTest, ReadingAFileIsAddingItsLines) {
  std::vector<std::vector<std::string>> rows = {
      {"한국", "gksrnr", "한국", "word"},
      {"gksrnr", "한국", "gksrnr", "한국", "x"},
      {"Apple", "apple", "ㅁ", "a", "ㅁ"},
      {"dkssud", "안녕", "hello", "dkssud", "안녕", "hello"},
      // Displaced from the middle, then from the front, then a word displaced twice over.
      {"rk", "sk", "ek", "fk", "나", "가", "fk", "라", "sk", "ek"},
      // Only the spelling the keys find last is displaced.
      {"ㄱㅏ", "가", "rk", "가", "ㄱㅏ"},
  };
  // Enough words for the tables to grow while adding, every third displacing an earlier one.
  std::vector<std::string> many;
  for (int i = 0; i < 300; ++i) {
    std::string word;
    utf8::append(word, U'가' + static_cast<char32_t>(i * 28));
    utf8::append(word, U'가' + static_cast<char32_t>(i % 7 * 28));
    many.push_back(i % 3 == 2 ? *Dubeolsik::keys(many[static_cast<size_t>(i - 1)]) : word);
  }
  rows.push_back(many);
  for (const auto& lines : rows) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    SCOPED_TRACE(text);
    UserLexicon added;
    for (const auto& line : lines) added.add(line);
    UserLexicon read = UserLexicon::fromText(text);
    EXPECT_EQ(read.words(), added.words());
    EXPECT_TRUE(read == added);
    EXPECT_TRUE(UserLexicon(lines) == added);
    // Against the rules written out plainly: a list and two ordered maps. The lines are added
    // once more in reverse order to the lexicon read, which displaces words again, now among
    // words the reading itself displaced.
    std::vector<std::string> words;
    std::map<std::string, std::string> korean, english;
    auto add = [&](const std::string& word) {
      if (std::find(words.begin(), words.end(), word) != words.end()) return;
      const bool isEnglish = IntentClassifier::isPlainEnglish(word);
      const auto keys = isEnglish ? Dubeolsik::normalizeKeys(word) : *Dubeolsik::keys(word);
      auto& other = isEnglish ? korean : english;
      if (auto it = other.find(isEnglish ? keys : lowercased(keys)); it != other.end()) {
        words.erase(std::find(words.begin(), words.end(), it->second));
        other.erase(it);
      }
      (isEnglish ? english[lowercased(word)] : korean[keys]) = word;
      words.push_back(word);
    };
    for (const auto& line : lines) add(line);
    for (bool again : {false, true}) {
      SCOPED_TRACE(again ? "added again" : "read");
      if (again) {
        for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
          add(*line);
          read.add(*line);
        }
      }
      EXPECT_EQ(read.words(), words);
      for (const auto& line : lines) {
        const auto keys = Dubeolsik::keys(line).value_or(line);
        const std::optional<Intent> expected =
            korean.count(Dubeolsik::normalizeKeys(keys)) ? std::optional(Intent::korean)
            : english.count(lowercased(keys))             ? std::optional(Intent::english)
                                                          : std::nullopt;
        EXPECT_EQ(read.language(keys), expected) << keys;
        EXPECT_EQ(read.contains(line),
                  std::find(words.begin(), words.end(), line) != words.end()) << line;
      }
    }
  }
}

TEST(UserLexiconTest, FileText) {
  const auto lexicon = UserLexicon::fromText("# comment\n\n  단어  \nword\n#x\n");
  EXPECT_EQ(lexicon.words(), (std::vector<std::string>{"단어", "word"}));
  EXPECT_EQ(lexicon.text(), std::string(UserLexicon::kHeader) + "\n단어\nword\n");
  EXPECT_EQ(UserLexicon().text(), std::string(UserLexicon::kHeader) + "\n");
  // A file edited on another system reads the same with CR LF line ends.
  EXPECT_EQ(UserLexicon::fromText("# c\r\n단어\r\nword\r\n"), lexicon);
  // A text that is not UTF-8 is not a dictionary, even where some lines are valid.
  EXPECT_TRUE(UserLexicon::fromText("word\n\xff\xfe\n단어\n").words().empty());
}

TEST(TypingSessionTest, IdleOperations) {
  TypingSession s = newSession();
  EXPECT_EQ(s.space(), std::nullopt);
  EXPECT_FALSE(s.backspace());
  EXPECT_FALSE(s.toggle());
  s.type('r');
  EXPECT_EQ(s.display(), "ㄱ");  // shown in the start language
}

TEST(TypingSessionTest, CommitRecordsUndoAndLearnsOnlyFromTheUser) {
  TypingSession s = newSession();
  typeKeys(s, "dkssud");
  EXPECT_EQ(s.space(), "안녕 ");
  EXPECT_EQ(s.undo(), (UndoInfo{"안녕", "dkssud", " ", Intent::english}));
  s.didUndo();
  EXPECT_EQ(s.lastLanguage(), Intent::english);
  EXPECT_EQ(s.drainLearned(), std::vector<std::string>{"dkssud"});
  EXPECT_EQ(s.undo(), std::nullopt);
  s.didUndo();  // without undo: nothing

  typeKeys(s, "hello");
  EXPECT_EQ(s.space(), "hello ");
  EXPECT_EQ(s.undo(), (UndoInfo{"hello", "ㅗ디ㅣㅐ", " ", Intent::korean}));
  s.type('a');
  EXPECT_EQ(s.undo(), std::nullopt);  // any key clears it
  s.backspace();

  typeKeys(s, "hello");
  s.force(Intent::korean);  // system force: not learned
  EXPECT_EQ(s.space(), "ㅗ디ㅣㅐ ");
  EXPECT_TRUE(s.drainLearned().empty());
}

TEST(TypingSessionTest, ToggleFlipsAndLearns) {
  TypingSession s = newSession();
  typeKeys(s, "dkssud");
  EXPECT_TRUE(s.toggle());
  EXPECT_EQ(s.signature(), "english");
  EXPECT_TRUE(s.toggle());
  EXPECT_EQ(s.display(), "안녕");
  EXPECT_TRUE(s.toggle());
  EXPECT_EQ(s.space(), "dkssud ");
  EXPECT_EQ(s.drainLearned(), std::vector<std::string>{"dkssud"});
  EXPECT_EQ(s.userLexicon().language("dkssud"), Intent::english);

  TypingSession mixed = newSession();
  typeKeys(mixed, "APIfmf");
  EXPECT_EQ(mixed.signature(), "english+korean");
  mixed.toggle();
  EXPECT_EQ(mixed.display(), "APIfmf");
}

TEST(TypingSessionTest, UnclearWordWaitsAndBackspaceReturnsIt) {
  TypingSession s = newSession();
  s.setMaxPending(1);
  typeKeys(s, "ab");  // unknown in both languages
  EXPECT_EQ(s.space(), "");
  EXPECT_EQ(s.pending(), std::vector<std::string>{"ab"});
  EXPECT_EQ(s.display(), "ab ");
  EXPECT_TRUE(s.backspace());
  EXPECT_EQ(s.keys(), "ab");
  EXPECT_TRUE(s.pending().empty());
  EXPECT_EQ(s.space(), "");
  // A second unclear word cannot wait as well: at its space both are committed, in order.
  std::string out = typeKeys(s, "xq");
  out += s.space().value_or("(none)");
  EXPECT_EQ(out, "ab xq ");
  EXPECT_TRUE(s.isEmpty());
  // commitParts with only a waiting word.
  typeKeys(s, "ab");
  s.space();
  const auto parts = s.commitParts();
  EXPECT_EQ(parts.pending, "ab ");
  EXPECT_EQ(parts.word, "");
  EXPECT_EQ(parts.keys, "");
}

TEST(TypingSessionTest, LexiconAndFixedModesNeverDefer) {
  TypingSession s = newSession();
  s.setUserLexicon(UserLexicon({"ab"}));
  typeKeys(s, "ab");
  EXPECT_EQ(s.space(), "ab ");

  for (const auto& [mode, word, alternative] :
       std::vector<std::tuple<InputMode, std::string, std::string>>{
           {InputMode::english, "dkssud", "안녕"}, {InputMode::korean, "안녕", "dkssud"}}) {
    TypingSession fixed = newSession();
    fixed.setMode(mode);
    typeKeys(fixed, "dkssud");
    EXPECT_EQ(fixed.space(), word + " ");
    EXPECT_EQ(fixed.undo()->alternative, alternative);
    typeKeys(fixed, "cd");
    EXPECT_NE(fixed.space(), "");
  }
}

TEST(TypingSessionTest, SettingTheModeRereadsTheWord) {
  TypingSession s = newSession();
  typeKeys(s, "dkssud");
  s.setMode(InputMode::english);
  EXPECT_EQ(s.display(), "dkssud");
  s.setMode(InputMode::automatic);
  EXPECT_EQ(s.display(), "안녕");
}

TEST(TypingSessionTest, AnUnsureReadingKeepsTheLastConfidentOneOnScreen) {
  TypingSession s = newSession();
  typeKeys(s, "hello");
  ASSERT_EQ(s.display(), "hello");  // confidently English
  // From here on no reading is confident: the English reading stays, the Korean one never
  // shows, though the start language is Korean; the keys typed meanwhile are shown in it.
  IntentClassifier unsure = smallClassifier();
  unsure.threshold = 1e9;
  s.setClassifier(unsure);
  s.type('d');
  EXPECT_EQ(s.signature(), "english");
  EXPECT_EQ(s.language(), Intent::english);
  EXPECT_EQ(s.display(), "hellod");  // every key typed is shown, in the kept reading
  s.backspace();
  s.backspace();
  EXPECT_EQ(s.display(), "hell");

  // A kept split reading covers the keys typed after it, and falls back to its first language
  // when backspace reaches into its first part.
  TypingSession mixed = newSession();
  typeKeys(mixed, "APIfmf");
  ASSERT_EQ(mixed.display(), "API를");
  mixed.setClassifier(unsure);
  mixed.type('r');
  EXPECT_EQ(mixed.display(), "API륽");
  for (int i = 0; i < 5; ++i) mixed.backspace();
  EXPECT_EQ(mixed.display(), "AP");
  EXPECT_EQ(mixed.signature(), "english");
}

TEST(TypingSessionTest, AForcedWordStaysForcedAcrossBackspaceWhileKeysRemain) {
  TypingSession s = newSession();
  typeKeys(s, "dkssud");
  ASSERT_TRUE(s.toggle());
  EXPECT_EQ(s.display(), "dkssud");
  EXPECT_TRUE(s.backspace());
  EXPECT_EQ(s.display(), "dkssu");  // still English
  s.type('d');
  EXPECT_EQ(s.space(), "dkssud ");
  EXPECT_EQ(s.drainLearned(), std::vector<std::string>{"dkssud"});
  // Once the keys are gone the force goes with them.
  TypingSession t = newSession();
  typeKeys(t, "tk");
  t.toggle();
  t.backspace();
  t.backspace();
  typeKeys(t, "tkfka");
  EXPECT_EQ(t.display(), "사람");
}

TEST(TypingSessionTest, TheWaitTestIncludesTheContextPrior) {
  // ab is unknown in both languages, a little more English than Korean.
  const IntentClassifier c = smallClassifier();
  const double d = c.languageScore(Intent::korean, "ab", true, false) -
                   c.languageScore(Intent::english, "ab", true, false);
  ASSERT_LT(d, 0);
  ASSERT_GT(d, -c.threshold);
  struct Row {
    double contextPrior;
    bool waits;
  };
  // After a Korean word the prior is +contextPrior. With contextPrior = threshold the word sits
  // at d + threshold, inside the margin (d - threshold, the wrong sign, would be outside it); a
  // large prior takes every word out of the margin.
  for (const Row& row : {Row{0, true}, Row{c.threshold, true}, Row{100, false}}) {
    SCOPED_TRACE(row.contextPrior);
    TypingSession s(c, Intent::korean);
    s.setContextPrior(row.contextPrior);
    typeKeys(s, "ab");
    EXPECT_EQ(s.space(), row.waits ? "" : (row.contextPrior > 0 ? "뮤 " : "ab "));
  }
}

TEST(TypingSessionTest, AMixedWordNeverWaits) {
  IntentClassifier c = smallClassifier();
  c.threshold = 1e9;  // every single-language reading is unclear
  TypingSession s(c, Intent::korean);
  typeKeys(s, "APIfmf");
  EXPECT_EQ(s.space(), "API를 ");
  typeKeys(s, "ab");
  EXPECT_EQ(s.space(), "");  // a single-language word does wait
}

TEST(TypingSessionTest, TheUserLexiconDecidesEvenAgainstTheClassifier) {
  struct Row {
    std::string lexiconWord;
    std::string keys;
    std::string classified;  // what the classifier alone commits
    std::string committed;
  };
  const std::vector<Row> cases = {
      {"dkssud", "dkssud", "안녕 ", "dkssud "},  // known as English
      {"ㅗ디ㅣㅐ", "hello", "hello ", "ㅗ디ㅣㅐ "},  // known as Korean
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.keys);
    TypingSession plain = newSession();
    typeKeys(plain, row.keys);
    ASSERT_EQ(plain.space(), row.classified);
    TypingSession s = newSession();
    s.setUserLexicon(UserLexicon({row.lexiconWord}));
    typeKeys(s, row.keys);
    EXPECT_EQ(s.display(), row.committed.substr(0, row.committed.size() - 1));
    EXPECT_EQ(s.space(), row.committed);
  }
}

TEST(SentenceBufferTest, CodeProtection) {
  struct Row {
    std::string typed;
    std::string display;
  };
  const std::vector<Row> cases = {
      {"foo_b", "foo_b"},
      {"foo_dkssud", "foo_dkssud"},
      // Korean words joined by "_" are text, not an identifier.
      {"dkssud_dkssud", "안녕_안녕"},
      {"dkssud@", "dkssud@"},
      {"@dkssud", "@안녕"},     // a mention is not code
      {"https://", "https://"},
      {"dkssud.md", "안녕.ㅡㅇ"},  // a dotted name waits for the token to close
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.typed);
    SentenceBuffer b(newSession());
    typeKeys(b, row.typed);
    EXPECT_EQ(b.display(), row.display);
  }
  SentenceBuffer dotted(newSession());
  typeKeys(dotted, "dkssud.md ");
  EXPECT_EQ(dotted.committed(), "dkssud.md ");
  SentenceBuffer trailingDot(newSession());
  typeKeys(trailingDot, "dkssud. ");
  EXPECT_EQ(trailingDot.committed(), "안녕. ");
  SentenceBuffer joined(newSession());
  typeKeys(joined, "dkssud_dkssud.md ");
  EXPECT_EQ(joined.committed(), "dkssud_dkssud.md ") << "a file name is code all the same";
  SentenceBuffer off(newSession());
  off.setProtectCode(false);
  typeKeys(off, "dkssud_dkssud ");
  EXPECT_EQ(off.committed(), "안녕_안녕 ");
}

TEST(SentenceBufferTest, ADottedNameKeepsItsNameAndReadsItsParticleInKorean) {
  struct Row {
    std::string typed;
    std::string committed;
  };
  const std::vector<Row> cases = {
      {"dkssud.comfmf ", "dkssud.com를 "},
      {"dkssud.COMfmf ", "dkssud.COM를 "},
      {"dkssud.com ", "dkssud.com "},
      // "so" types 내, a Korean syllable: no dotted name is proved.
      {"dkssud.sofmf ", "안녕.내를 "},
      // Keys after the suffix that are no known particle.
      {"dkssud.comrr ", "안녕.comrr "},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.typed);
    SentenceBuffer b(newSession());
    typeKeys(b, row.typed);
    EXPECT_EQ(b.committed(), row.committed);
  }
  SentenceBuffer off(newSession());
  off.setProtectCode(false);
  typeKeys(off, "dkssud.comfmf ");
  EXPECT_NE(off.committed(), "dkssud.com를 ");
}

TEST(SentenceBufferTest, ALongRunIsCutBetweenSyllables) {
  // 70 keys without a space: the run is cut into words near 64 keys, never inside a syllable.
  std::string keys, word;
  for (int i = 0; i < 14; ++i) {
    keys += "tkfka";
    word += "사람";
  }
  SentenceBuffer b(newSession());
  typeKeys(b, keys + " ");
  EXPECT_EQ(b.committed(), word + " ");
}

TEST(SentenceBufferTest, LooksLikeCode) {
  const std::vector<std::tuple<std::string, bool, bool>> cases = {
      {"a@b", false, true},        {"@a", false, false},        {"한@b", false, true},
      {"x://", false, true},       {"WWW.a", false, true},      {"~/a", false, true},
      {"./a", false, true},        {"/", false, true},          {"a_b", false, true},
      {"_a", false, false},        {"a_", false, false},        {"a.md", false, false},
      {"a.md", true, true},        {"a.MD", true, true},        {"a.", true, false},
      {".md", true, false},        {"a.txt.", true, false},     {"파일.txt", true, true},
      {"a.b", true, false},        {"٣_٣", false, true},
      // One user-perceived character at a time: a letter with a combining accent is a letter.
      {"e\u0301@x", false, true}, {"a\u0301_b", false, true}, {"e\u0301.md", true, true},
      {"\u0301@x", false, false},  // a mark alone is no letter
  };
  for (const auto& [text, final, expected] : cases) {
    SCOPED_TRACE(text + (final ? " final" : ""));
    EXPECT_EQ(SentenceBuffer::looksLikeCode(text, final), expected);
  }
  EXPECT_EQ(SentenceBuffer::codeSuffixes().size(), 63u);
}

TEST(SentenceBufferTest, BackspaceWalksBackThroughTheToken) {
  SentenceBuffer b(newSession());
  EXPECT_FALSE(b.backspace());
  b.space();  // accepted on an empty buffer
  EXPECT_EQ(b.committed(), " ");
  b.takeAll();
  typeKeys(b, "dkssud ");
  EXPECT_EQ(b.committed(), "안녕 ");
  EXPECT_TRUE(b.backspace());
  EXPECT_EQ(b.committed(), "안녕");
  EXPECT_TRUE(b.backspace());
  EXPECT_EQ(b.committed(), "안");  // a whole syllable, never reopened as keys
}

TEST(SentenceBufferTest, BackspaceClearsCodeProtectionOnceTokenAndWordAreEmpty) {
  SentenceBuffer b(newSession());
  typeKeys(b, "a_b");
  ASSERT_EQ(b.display(), "a_b");
  b.backspace();  // b
  b.backspace();  // _
  typeKeys(b, "dkssud");
  EXPECT_EQ(b.display(), "adkssud");  // still the code token a...
  for (int i = 0; i < 7; ++i) b.backspace();
  ASSERT_EQ(b.display(), "");
  typeKeys(b, "dkssud");
  EXPECT_EQ(b.display(), "안녕");  // a new token is read again
}

TEST(SentenceBufferTest, UndoDoesNothingWhileTheTokenHoldsPieces) {
  SentenceBuffer b(newSession());
  typeKeys(b, "dkssud ");
  ASSERT_EQ(b.committed(), "안녕 ");
  const TypingSession afterSpace = b.session();  // can still undo 안녕
  ASSERT_TRUE(afterSpace.undo());
  b.append(",");
  b.setSession(afterSpace);
  EXPECT_FALSE(b.undo());
  EXPECT_EQ(b.display(), "안녕 ,");
  b.takeAll();
  typeKeys(b, "dkssud ");
  EXPECT_TRUE(b.undo());  // with an empty token it does
  EXPECT_EQ(b.committed(), "dkssud ");
}

TEST(SentenceBufferTest, BackspaceRemovesOneCharacterAndKeepsEveryByteBefore) {
  SentenceBuffer b(newSession());
  b.append("\xff");  // an invalid byte a host might pass on
  typeKeys(b, " dkssud ");
  b.append("e\u0301");
  b.space();
  ASSERT_EQ(b.committed(), "\xff 안녕 e\u0301 ");
  EXPECT_TRUE(b.backspace());
  EXPECT_EQ(b.committed(), "\xff 안녕 e\u0301");
  EXPECT_TRUE(b.backspace());  // e and its accent are one character
  EXPECT_EQ(b.committed(), "\xff 안녕 ");
  EXPECT_TRUE(b.backspace());
  EXPECT_TRUE(b.backspace());
  EXPECT_EQ(b.committed(), "\xff 안");
  EXPECT_TRUE(b.backspace());
  EXPECT_TRUE(b.backspace());
  EXPECT_EQ(b.committed(), "\xff");
  EXPECT_TRUE(b.backspace());
  EXPECT_EQ(b.committed(), "");
}

TEST(SentenceBufferTest, ACorrectionThatOnlyNormalisesIsNoCorrection) {
  SentenceBuffer b(newSession());
  typeKeys(b, "dkssud ");
  ASSERT_EQ(b.sentenceForCorrection(), "안녕 ");
  // 안녕 decomposed into conjoining jamo: the same text to the user.
  EXPECT_FALSE(b.showCorrection("\u110B\u1161\u11AB\u1102\u1167\u11BC "));
  EXPECT_FALSE(b.isShowingCorrection());
  EXPECT_EQ(b.committed(), "안녕 ");  // the typed bytes stay
  EXPECT_TRUE(b.showCorrection("\u110B\u1161\u11AB\u1102\u1167\u11BC! "));
}

TEST(SentenceBufferTest, UndoOfACorrectionAndChunks) {
  SentenceBuffer b(newSession());
  typeKeys(b, "dkssud tkfka ");
  const auto chunk = b.startChunk(2);
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->id, 1);
  EXPECT_EQ(chunk->text, b.committed());
  EXPECT_EQ(b.startChunk(2), std::nullopt);  // one chunk at a time
  typeKeys(b, "hello ");
  EXPECT_EQ(b.finishChunk(2, "x"), std::nullopt);
  EXPECT_EQ(b.finishChunk(1, std::nullopt), chunk->text);
  EXPECT_EQ(b.committed(), "hello ");
  EXPECT_EQ(b.finishChunk(1, std::nullopt), std::nullopt);
  b.backspace();
  EXPECT_EQ(b.committed(), "hello");
  EXPECT_EQ(b.startChunk(1), std::nullopt);  // committed does not end with a space

  SentenceBuffer c(newSession());
  typeKeys(c, "dkssud ");
  EXPECT_EQ(c.sentenceForCorrection(), "안녕 ");
  EXPECT_FALSE(c.showCorrection("안녕 "));
  EXPECT_TRUE(c.showCorrection("안녕! "));
  EXPECT_TRUE(c.undo());
  EXPECT_EQ(c.committed(), "안녕 ");
  EXPECT_TRUE(c.correctionDeclined());
  EXPECT_EQ(c.startChunk(1), std::nullopt);
  EXPECT_EQ(c.takeAll(), "안녕 ");
  EXPECT_TRUE(c.isEmpty());
  EXPECT_FALSE(c.correctionDeclined());
}

TEST(SentenceBufferTest, TakeAllCommitsWaitingAndCurrentWords) {
  SentenceBuffer b(newSession());
  typeKeys(b, "dkssud ab ");
  typeKeys(b, "hel");
  EXPECT_EQ(b.takeAll(), "안녕 ab hel");
  EXPECT_TRUE(b.isEmpty());
}

}  // namespace
}  // namespace sorim
