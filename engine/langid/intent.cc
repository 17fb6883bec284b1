#include "engine/langid/intent.h"

#include "engine/hangul/hangul_composer.h"

namespace sorim {

std::string_view toString(Intent intent) {
  switch (intent) {
    case Intent::korean:
      return "korean";
    case Intent::english:
      return "english";
    case Intent::undecided:
      return "undecided";
  }
  return "undecided";
}

std::optional<Intent> intentFromString(std::string_view name) {
  if (name == "korean") return Intent::korean;
  if (name == "english") return Intent::english;
  if (name == "undecided") return Intent::undecided;
  return std::nullopt;
}

std::string Segment::text() const {
  if (language == Intent::korean) return HangulComposer(keys).text();
  return keys;
}

std::string render(const std::vector<Segment>& segments) {
  std::string out;
  for (const auto& segment : segments) out += segment.text();
  return out;
}

}  // namespace sorim
