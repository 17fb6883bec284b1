// The three language models in one binary file that is mapped into memory instead of being built
// from the word lists at every start: a versioned header with the digest of the lists the models
// were built from and the checksums of the header and of the tables, then the flat tables of each
// model (n-gram contexts, counts and children; lexicon tree nodes with their log shares and
// masses), each aligned and in the machine's own layout, so that nothing is parsed.
// Example: the bytes of CompiledModel::encode(classifier, listsDigest(lists)) written to
// "model.bin" at build time; CompiledModel::load("model.bin", listsDigest(lists)) at start-up
// gives the same classifier.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/langid/intent_classifier.h"

namespace sorim::CompiledModel {

inline constexpr uint32_t kVersion = 2;

// A digest of the contents of the lists, in order; a missing or unreadable file counts as a
// file of its own kind, distinct from an empty one.
uint64_t listsDigest(const std::vector<std::filesystem::path>& lists);
// The 64-bit hash used for digests and checksums.
uint64_t hash(std::string_view bytes, uint64_t seed = 0);

struct Encoded {
  std::optional<std::string> bytes;  // set on success
  std::string problem;               // why the models cannot be written, otherwise
};
// The file's bytes for the classifier's three (frozen) models. Whoever writes them replaces the
// file atomically (platform::writeAtomically), so a reader maps the old file or the new one.
[[nodiscard]] Encoded encode(const IntentClassifier& classifier, uint64_t listsDigest);

struct Loaded {
  std::optional<IntentClassifier> classifier;  // set on success
  std::string problem;                         // why the file cannot be used, otherwise
};
// What a loader checks before it uses a file:
// - all: the header (its fields and checksum), the tables' bounds and the checksum of every table
//   byte, so that a file damaged anywhere since it was written is refused;
// - header: all but the tables' checksum, which would read the whole file; damage inside the
//   tables then goes unseen and may change scores, never cause a bad access;
// - layoutOnly: the header's fields and the tables' bounds, trusting both checksums, as a reader
//   of a file damaged in place would see it.
enum class Checks { all, header, layoutOnly };
// Maps the file and checks it: present, of this version, complete, made from lists with the given
// digest, and as `checks` says. A file that fails any check is not used. Start-up uses the
// default, which reads only the header's page and the pages scoring touches later; the build
// checks the file it wrote with Checks::all.
[[nodiscard]] Loaded load(const std::filesystem::path& file, uint64_t listsDigest,
                          Checks checks = Checks::header);
// The same checks over bytes already in memory (copied, so the bytes need not outlive it).
[[nodiscard]] Loaded fromBytes(std::string_view bytes, uint64_t listsDigest,
                               Checks checks = Checks::all);

// Where each table of a file lies, from its header (none when the bytes do not start with the
// header of this version): for measuring which of its pages a process touches.
struct SectionExtent {
  std::string model;  // "korean", "english", "koreanSuffix"
  std::string table;  // e.g. "trie nodes"
  uint64_t offset;    // from the start of the file
  uint64_t bytes;
};
std::vector<SectionExtent> layout(std::string_view bytes);

}  // namespace sorim::CompiledModel
