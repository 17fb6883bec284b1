/*
 * Replays a line of text as keystrokes and records where the typing session's output departs from
 * it. A line is first cut into words that carry their keys and separators that carry none; the
 * keys then go one at a time into a session, whose returned text accumulates in order. Separators
 * flush whatever the session still holds, and the finished text is compared with the line piece by
 * piece. Each run builds its own session, so nothing typed for one line reaches the next through
 * it.
 */
#include "engine/langid/simulation.h"

#include <algorithm>

#include "engine/hangul/dubeolsik.h"
#include "engine/typing/typing_session.h"
#include "engine/util/utf8.h"

namespace sorim::Simulation {
namespace {

// Keeps empty pieces, so position i means the same on both sides of a comparison: "a  b" gives
// "a", "", "b", and an empty string gives one empty piece.
std::vector<std::string> splitAtSpaces(const std::string& s) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    const size_t end = s.find(' ', start);
    if (end == std::string::npos) {
      pieces.push_back(s.substr(start));
      return pieces;
    }
    pieces.push_back(s.substr(start, end - start));
    start = end + 1;
  }
}

}  // namespace

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without LF ends at the end of the text; start then passes text.size() and the
    // loop stops.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.front() != '#') out.emplace_back(line);
  }
  return out;
}

std::vector<Token> tokenize(std::string_view line) {
  std::vector<Token> tokens;
  std::string text, keys;
  for (char32_t c : utf8::decode(line)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      text.push_back(static_cast<char>(c));
      keys.push_back(static_cast<char>(c));
      continue;
    }
    const std::string character = utf8::encode(c);
    if (auto k = Dubeolsik::keys(character)) {
      text += character;
      keys += *k;
      continue;
    }
    // A character without keys ends the word gathered so far, which must be pushed before the
    // separator to keep the line's order.
    if (!text.empty()) {
      tokens.push_back({std::move(text), std::move(keys)});
      text.clear();
      keys.clear();
    }
    tokens.push_back({character, std::nullopt});
  }
  if (!text.empty()) tokens.push_back({std::move(text), std::move(keys)});
  return tokens;
}

SimulatedLine run(std::string_view line, const IntentClassifier& classifier) {
  TypingSession session(classifier, Intent::korean);
  SimulatedLine result;
  result.intended = std::string(line);
  std::string& got = result.got;

  for (const Token& token : tokenize(line)) {
    if (token.keys) {
      std::vector<std::string> readings;
      bool flicker = false;
      for (char key : *token.keys) {
        got += session.type(static_cast<unsigned char>(key));
        std::string signature = session.signature();
        if (readings.empty() || readings.back() != signature) {
          // Only a change of signature is stored, so finding the new one further back means a
          // return: A, A, B, A flickers, A, A, B does not.
          if (std::find(readings.begin(), readings.end(), signature) != readings.end())
            flicker = true;
          readings.push_back(std::move(signature));
        }
      }
      if (flicker) result.flickered.push_back(token.text);
    } else if (token.text == " ") {
      got += session.space().value_or(" ");
    } else {
      const auto parts = session.commitParts();
      got += parts.pending + parts.word + token.text;
    }
  }
  const auto parts = session.commitParts();
  got += parts.pending + parts.word;

  const auto intended = splitAtSpaces(result.intended);
  const auto committed = splitAtSpaces(got);
  // Positions correspond only when the counts match; "a b" committed as "ab" yields one pair of
  // whole lines.
  if (intended.size() == committed.size()) {
    for (size_t i = 0; i < intended.size(); ++i) {
      if (intended[i] != committed[i]) result.wrongWords.emplace_back(intended[i], committed[i]);
    }
  } else {
    result.wrongWords.emplace_back(result.intended, got);
  }
  result.wordCount = static_cast<int>(intended.size());
  return result;
}

}  // namespace sorim::Simulation
