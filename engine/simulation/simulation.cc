#include "engine/simulation/simulation.h"

#include <algorithm>

#include "engine/hangul/dubeolsik.h"
#include "engine/typing/typing_session.h"
#include "engine/util/text.h"
#include "engine/util/utf8.h"

namespace sorim::Simulation {
std::vector<std::string> lines(std::string_view corpus) {
  std::vector<std::string> out;
  text::forEachLine(corpus, [&](std::string_view line, size_t) {
    if (!line.empty() && line.front() != '#') out.emplace_back(line);
  });
  return out;
}

std::vector<Token> tokenize(std::string_view line) {
  std::vector<Token> tokens;
  std::string word, keys;
  for (char32_t c : utf8::decode(line)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      word.push_back(static_cast<char>(c));
      keys.push_back(static_cast<char>(c));
      continue;
    }
    const std::string character = utf8::encode(c);
    if (auto k = Dubeolsik::keys(character)) {
      word += character;
      keys += *k;
      continue;
    }
    if (!word.empty()) {
      tokens.push_back({std::move(word), std::move(keys)});
      word.clear();
      keys.clear();
    }
    tokens.push_back({character, std::nullopt});
  }
  if (!word.empty()) tokens.push_back({std::move(word), std::move(keys)});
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

  const auto intended = text::split(result.intended, ' ');
  const auto committed = text::split(got, ' ');
  if (intended.size() == committed.size()) {
    for (size_t i = 0; i < intended.size(); ++i) {
      if (intended[i] != committed[i]) result.wrongWords.emplace_back(std::string(intended[i]), std::string(committed[i]));
    }
  } else {
    result.wrongWords.emplace_back(result.intended, got);
  }
  result.wordCount = static_cast<int>(intended.size());
  return result;
}

}  // namespace sorim::Simulation
