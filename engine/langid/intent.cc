/*
 * Names intents and turns segments into text: render joins the results of Segment::text, which
 * composes the keys afresh on each call for a korean segment.
 */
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
  // Reached only by a value outside the enumerators.
  return "undecided";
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
