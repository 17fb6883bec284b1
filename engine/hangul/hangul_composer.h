// Turns a run of 2-set keystrokes into Hangul: syllables where the jamo form one, lone
// consonants and vowels where they do not. There is no delete: compose the shorter key string
// again. Example: HangulComposer("dkssudgktpdy").text() == "안녕하세요", with four committed
// units and 요 pending.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorim {

// One finished unit of composer output.
struct HangulUnit {
  enum class Kind { syllable, loneConsonant, loneVowel };

  Kind kind;
  char32_t character;

  static HangulUnit syllable(char32_t c) { return {Kind::syllable, c}; }
  static HangulUnit loneConsonant(char32_t c) { return {Kind::loneConsonant, c}; }
  static HangulUnit loneVowel(char32_t c) { return {Kind::loneVowel, c}; }

  bool operator==(const HangulUnit&) const = default;
};

class HangulComposer {
 public:
  HangulComposer() = default;
  // An empty composer fed every key of the UTF-8 string in order.
  explicit HangulComposer(std::string_view keys);

  // Composes one key; false when the key types no jamo (the pending unit is then finished).
  bool feed(char32_t key);

  // Units finished so far, in typing order.
  const std::vector<HangulUnit>& committed() const { return committed_; }
  // The unit being built, if any; it is not finished yet.
  std::optional<HangulUnit> pending() const;
  // committed() followed by the pending unit, if any.
  std::vector<HangulUnit> units() const;
  // The characters of units(), as UTF-8.
  std::string text() const;

  // Starts over with no units, keeping the storage.
  void reset();
  // Forgets the finished units (the pending one stays), keeping the storage: for callers that
  // look at each unit once as it is finished.
  void dropCommitted() { committed_.clear(); }
  // Whether the unit being built is the same jamo for jamo. Two composers in the same state
  // compose every further key alike.
  bool samePending(const HangulComposer& other) const {
    return cho_ == other.cho_ && jung_ == other.jung_ && jong_ == other.jong_;
  }

 private:
  void flush();
  void takeConsonant(char32_t c);
  void takeVowel(char32_t v);

  std::vector<HangulUnit> committed_;
  std::optional<char32_t> cho_;
  std::optional<char32_t> jung_;
  std::optional<char32_t> jong_;
};

}  // namespace sorim
