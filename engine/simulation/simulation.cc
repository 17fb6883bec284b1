/*
 * Replays text as keystrokes and reports where the committed result departs from it. Each line is
 * cut into words with keys and separators without, and both replay paths walk those tokens in
 * order, since the session or buffer carries state from one token to the next. A new session
 * starting in Korean is built for every line, so no line influences another. Whatever is still
 * held at the end must be flushed before the result is compared with the line.
 */
#include "engine/simulation/simulation.h"

#include <algorithm>

#include "engine/hangul/dubeolsik.h"
#include "engine/typing/sentence_buffer.h"
#include "engine/typing/typing_session.h"
#include "text/split.h"
#include "text/unicode.h"

namespace sorim::Simulation {
// Only a "#" in the very first byte drops a line; one indented by a space is kept.
std::vector<std::string> lines(std::string_view corpus) {
  std::vector<std::string> out;
  text::forEachLine(corpus, [&](std::string_view line, size_t) {
    if (!line.empty() && line.front() != '#') out.emplace_back(line);
  });
  return out;
}

std::vector<Token> tokenize(std::string_view line) {
  // One user-perceived character at a time: a letter with a combining accent (e and U+0301) is
  // one character without keys, never a letter followed by a stray mark.
  std::vector<Token> tokens;
  // Both grow together but differ in length: 의 adds one syllable to word and the three keys dml to
  // keys.
  std::string word, keys;
  for (std::string_view character : unicode::graphemes(line)) {
    const bool asciiLetter =
        character.size() == 1 && ((character[0] >= 'a' && character[0] <= 'z') ||
                                  (character[0] >= 'A' && character[0] <= 'Z'));
    if (asciiLetter) {
      word += character;
      keys += character;
      continue;
    }
    if (auto k = Dubeolsik::keys(character)) {
      word += character;
      keys += *k;
      continue;
    }
    // The check keeps neighbouring separators from producing empty words between them. The strings
    // are cleared because a moved-from string has no guaranteed content.
    if (!word.empty()) {
      tokens.push_back({std::move(word), std::move(keys)});
      word.clear();
      keys.clear();
    }
    tokens.push_back({std::string(character), std::nullopt});
  }
  if (!word.empty()) tokens.push_back({std::move(word), std::move(keys)});
  return tokens;
}

std::vector<std::pair<std::string, std::string>> compare(std::string_view intended,
                                                         std::string_view got) {
  std::vector<std::pair<std::string, std::string>> wrong;
  const auto intendedWords = text::split(intended, ' ');
  const auto gotWords = text::split(got, ' ');
  // Pairing by position needs equal counts: "a b c" against "ab c" would shift every later word,
  // so the lines are reported whole.
  if (intendedWords.size() != gotWords.size()) {
    wrong.emplace_back(std::string(intended), std::string(got));
    return wrong;
  }
  for (size_t i = 0; i < intendedWords.size(); ++i) {
    if (intendedWords[i] != gotWords[i])
      wrong.emplace_back(std::string(intendedWords[i]), std::string(gotWords[i]));
  }
  return wrong;
}

namespace {

// Types a word's keys one by one through `type`, which answers the reading's signature after each
// key; true when the reading went back to one it had shown before (a flicker).
template <typename TypeKey>
bool typeWord(const std::string& keys, TypeKey type) {
  std::vector<std::string> readings;
  bool flicker = false;
  // A flicker does not end the loop, because type also feeds the key and the rest of the word must
  // still be typed.
  for (char key : keys) {
    std::string signature = type(key);
    // Only changes are recorded: signatures A, A, B give no flicker, while a further A is found in
    // the list and does.
    if (readings.empty() || readings.back() != signature) {
      if (std::find(readings.begin(), readings.end(), signature) != readings.end()) flicker = true;
      readings.push_back(std::move(signature));
    }
  }
  return flicker;
}

// The line typed through a sentence buffer, as the input method types it: code protection keeps
// addresses, paths and file names as typed.
SimulatedLine runProtected(std::string_view line, const IntentClassifier& classifier) {
  // Code protection is on by default in a new buffer, so it is not switched on here.
  SentenceBuffer buffer(TypingSession(classifier, Intent::korean));
  SimulatedLine result;
  result.intended = std::string(line);
  for (const Token& token : tokenize(line)) {
    if (token.keys) {
      const bool flicker = typeWord(*token.keys, [&](char key) {
        buffer.type(static_cast<unsigned char>(key));
        return buffer.session().signature();
      });
      if (flicker) result.flickered.push_back(token.text);
    } else if (token.text == " ") {
      buffer.space();
    } else {
      // Punctuation joins the buffer's current token, so a name such as a.py is judged as one
      // piece.
      buffer.append(token.text);
    }
  }
  // Closes the last token with the final check, which dotted names need when no space follows
  // them.
  result.got = buffer.takeAll();
  result.wrongWords = compare(result.intended, result.got);
  result.wordCount = static_cast<int>(text::split(result.intended, ' ').size());
  return result;
}

}  // namespace

SimulatedLine run(std::string_view line, const IntentClassifier& classifier, bool protectCode) {
  if (protectCode) return runProtected(line, classifier);
  TypingSession session(classifier, Intent::korean);
  SimulatedLine result;
  result.intended = std::string(line);
  std::string& got = result.got;

  for (const Token& token : tokenize(line)) {
    if (token.keys) {
      const bool flicker = typeWord(*token.keys, [&](char key) {
        got += session.type(static_cast<unsigned char>(key));
        return session.signature();
      });
      if (flicker) result.flickered.push_back(token.text);
    } else if (token.text == " ") {
      got += session.space().value_or(" ");
    } else {
      // The word ends here: waiting text goes out first, then the word, then the separator, which
      // keeps the line's order.
      const auto parts = session.commitParts();
      got += parts.pending + parts.word + token.text;
      const bool digit = token.text.size() == 1 && token.text[0] >= '0' && token.text[0] <= '9';
      // Set after the commit so that it applies to the next word; a separator other than an ASCII
      // digit resets it.
      session.setAfterDigits(digit);
    }
  }
  const auto parts = session.commitParts();
  got += parts.pending + parts.word;

  result.wrongWords = compare(result.intended, got);
  result.wordCount = static_cast<int>(text::split(result.intended, ' ').size());
  return result;
}

}  // namespace sorim::Simulation
