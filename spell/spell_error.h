// What the correction engines raise and what a correction request ends in.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "platform/http_client.h"
#include "spell/spell_engine.h"

namespace sorim {

struct SpellError {
  enum class Kind {
    unavailable,  // the engine cannot be used: no readable key, no on-device model
    api,          // the provider answered, but not with a usable correction
    network,      // the request failed on its way (connection, timeout, cancellation)
    decoding,     // the answer was not JSON: the server answered something unexpected
    noModel,      // the model the user chose is not on the server
  };
  Kind kind;
  std::string message;  // the error's textual description
  // For a network error: what kind of transport failure it was.
  platform::TransportError transport = platform::TransportError::other;

  static SpellError unavailable(std::string m) { return {Kind::unavailable, std::move(m)}; }
  static SpellError api(std::string m) { return {Kind::api, std::move(m)}; }
  bool operator==(const SpellError&) const = default;
};

// The answer of an engine (not yet guarded), or why there is none.
using EngineResult = std::variant<std::string, SpellError>;

// The only result of a correction request: the text to use (the user's text on any failure),
// and what to tell the user and the log.
// Why an answer the engine gave was thrown away, the user's text kept.
enum class Declined {
  none,
  tooDifferent,    // the answer strays too far from the text
  protectedWord,   // the answer changed a word of the user's dictionary
  meaningChanged,  // the answer dropped or added a negation, changed a number, a name or English
  notKorean,       // the answer holds no Korean at all (an English reply, an explanation)
  onlyReasoning,   // the answer was a reasoning block that never ended, with no answer after it
};

struct SpellOutcome {
  std::string text;
  bool changed = false;
  std::optional<SpellEngine> engine;  // the engine that ran; never automatic
  std::optional<std::string> note;     // detail for the error log
  std::optional<std::string> problem;  // short Korean label for the user
  Declined declined = Declined::none;
  bool operator==(const SpellOutcome&) const = default;
};

}  // namespace sorim

#include <ostream>

namespace sorim {

// Readable test failures.
inline std::ostream& operator<<(std::ostream& out, const SpellOutcome& o) {
  out << "{text: \"" << o.text << "\", changed: " << o.changed << ", engine: "
      << (o.engine ? rawValue(*o.engine) : "none") << ", note: " << o.note.value_or("none")
      << ", problem: " << o.problem.value_or("none")
      << ", declined: " << static_cast<int>(o.declined) << "}";
  return out;
}

inline std::ostream& operator<<(std::ostream& out, const SpellError& e) {
  return out << "SpellError(" << static_cast<int>(e.kind) << ", " << e.message << ")";
}

}  // namespace sorim
