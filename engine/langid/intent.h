// The language a key run is meant in, and the reading of a run as one or two language segments.
// Example: the keys APIfmf read as [english "API"][korean "를"].
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorim {

enum class Intent { korean, english, undecided };

// "korean", "english", "undecided".
std::string_view toString(Intent intent);

// A run of keys in one language.
struct Segment {
  Intent language;
  std::string keys;

  Segment(Intent lang, std::string k) : language(lang), keys(std::move(k)) {}

  // The composed Hangul of the keys for a korean segment, the keys unchanged otherwise.
  std::string text() const;

  bool operator==(const Segment&) const = default;
};

// The reading of a key run: no segments, the whole run, or two segments that concatenate to it.
struct Analysis {
  std::vector<Segment> segments;
  bool confident = false;

  bool operator==(const Analysis&) const = default;
};

// The texts of the segments, concatenated.
std::string render(const std::vector<Segment>& segments);

}  // namespace sorim
