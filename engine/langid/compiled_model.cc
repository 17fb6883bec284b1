#include "engine/langid/compiled_model.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>

namespace sorim::CompiledModel {
namespace {

constexpr char kMagic[8] = {'S', 'O', 'R', 'I', 'M', 'M', 'D', 'L'};
constexpr uint32_t kByteOrder = 0x01020304;
constexpr uint64_t kAlign = 64;

struct Section {
  uint64_t offset;
  uint64_t count;
};

struct ModelRecord {
  int32_t order;
  uint32_t ngramStart;
  double vocabularySize;
  double lexiconWeight;
  double total;
  Section nodes, counts, children, next, logProb;                // the n-gram model
  Section trieNodes, logPrefix, logWord, prefixMass, wordMass;   // the lexicon
};

struct Header {
  char magic[8];
  uint32_t version;
  uint32_t byteOrder;
  uint64_t listsDigest;
  uint64_t fileSize;
  uint64_t payloadChecksum;  // of every byte after the header
  uint64_t headerChecksum;   // of the header with this field 0
  ModelRecord models[3];     // korean, english, koreanSuffix
};

static_assert(sizeof(ModelRecord) == 192 && sizeof(Header) == 624, "no padding in the header");
constexpr uint64_t kPayloadStart = (sizeof(Header) + kAlign - 1) / kAlign * kAlign;

uint64_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

uint64_t headerChecksum(Header header) {
  header.headerChecksum = 0;
  return hash(std::string_view(reinterpret_cast<const char*>(&header), sizeof header), 1);
}

// Bytes of a file kept in memory: a read-only mapping, or a copy.
class Bytes {
 public:
  virtual ~Bytes() = default;
  virtual std::string_view view() const = 0;
};

class MappedBytes : public Bytes {
 public:
  MappedBytes(void* address, size_t size) : address_(address), size_(size) {}
  ~MappedBytes() override {
    if (address_) munmap(address_, size_);
  }
  std::string_view view() const override {
    return {static_cast<const char*>(address_), size_};
  }

 private:
  void* address_;
  size_t size_;
};

class CopiedBytes : public Bytes {
 public:
  explicit CopiedBytes(std::string_view bytes) : words_(bytes.size() / 8 + 1), size_(bytes.size()) {
    if (!bytes.empty()) std::memcpy(words_.data(), bytes.data(), bytes.size());
  }
  std::string_view view() const override {
    return {reinterpret_cast<const char*>(words_.data()), size_};
  }

 private:
  std::vector<uint64_t> words_;  // aligned for the tables
  size_t size_;
};

// The whole file mapped read-only; none when it cannot be opened. An empty file maps to an empty
// view.
std::shared_ptr<const Bytes> mapFile(const std::filesystem::path& path, std::string* problem) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (problem) *problem = std::error_code(errno, std::generic_category()).message();
    return nullptr;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    if (problem) *problem = "not a regular file";
    return nullptr;
  }
  const auto size = static_cast<size_t>(info.st_size);
  void* address = nullptr;
  if (size > 0) {
    address = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (address == MAP_FAILED) {
      ::close(fd);
      if (problem) *problem = std::error_code(errno, std::generic_category()).message();
      return nullptr;
    }
  }
  ::close(fd);
  return std::make_shared<MappedBytes>(address, size);
}

template <typename T>
bool sectionFits(const Section& s, uint64_t fileSize) {
  if (s.offset % alignof(T) != 0 || s.offset < kPayloadStart || s.offset > fileSize) return false;
  return s.count <= (fileSize - s.offset) / sizeof(T);
}

template <typename T>
std::span<const T> sectionOf(std::string_view bytes, const Section& s) {
  return {reinterpret_cast<const T*>(bytes.data() + s.offset), static_cast<size_t>(s.count)};
}

// Checks one model's record against the file and builds the model over the mapped tables.
std::optional<LanguageModel> modelOf(const ModelRecord& r, const std::shared_ptr<const Bytes>& owner,
                                     std::string& problem) {
  const std::string_view bytes = owner->view();
  const uint64_t size = bytes.size();
  const bool fits =
      sectionFits<NgramNode>(r.nodes, size) && sectionFits<double>(r.counts, size) &&
      sectionFits<int32_t>(r.children, size) && sectionFits<int32_t>(r.next, size) &&
      sectionFits<double>(r.logProb, size) && sectionFits<TrieNode>(r.trieNodes, size) &&
      sectionFits<double>(r.logPrefix, size) && sectionFits<double>(r.logWord, size) &&
      sectionFits<double>(r.prefixMass, size) && sectionFits<double>(r.wordMass, size);
  const uint64_t nodes = r.nodes.count, trie = r.trieNodes.count;
  if (!fits || r.order < 1 || r.order > 64 || nodes == 0 || trie == 0 ||
      r.ngramStart >= nodes || r.next.count != nodes * NgramTables::kColumns ||
      r.logProb.count != nodes * NgramTables::kColumns || r.logPrefix.count != trie ||
      r.logWord.count != trie || r.prefixMass.count != trie || r.wordMass.count != trie ||
      !(r.vocabularySize > 0)) {
    problem = "its tables are damaged";
    return std::nullopt;
  }
  NgramTables tables{sectionOf<NgramNode>(bytes, r.nodes), sectionOf<double>(bytes, r.counts),
                     sectionOf<int32_t>(bytes, r.children), sectionOf<int32_t>(bytes, r.next),
                     sectionOf<double>(bytes, r.logProb), r.ngramStart};
  const TrieTables trieTables{sectionOf<TrieNode>(bytes, r.trieNodes),
                              sectionOf<double>(bytes, r.logPrefix),
                              sectionOf<double>(bytes, r.logWord),
                              sectionOf<double>(bytes, r.prefixMass),
                              sectionOf<double>(bytes, r.wordMass)};
  return LanguageModel(NgramModel(r.order, r.vocabularySize, tables, owner),
                       LexiconTrie(trieTables, r.total, owner), r.lexiconWeight);
}

Loaded check(const std::shared_ptr<const Bytes>& owner, uint64_t digest, Checks checks) {
  const std::string_view bytes = owner->view();
  Loaded out;
  if (bytes.size() < sizeof(Header)) {
    out.problem = bytes.empty() ? "it is empty" : "it is truncated";
    return out;
  }
  Header header;
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0) {
    out.problem = "it is not a compiled model";
    return out;
  }
  if (header.version != kVersion || header.byteOrder != kByteOrder) {
    out.problem = "it was made by another version";
    return out;
  }
  const bool all = checks == Checks::all;
  if (all && header.headerChecksum != headerChecksum(header)) {
    out.problem = "its header is damaged";
    return out;
  }
  if (bytes.size() < header.fileSize || bytes.size() < kPayloadStart) {
    out.problem = "it is truncated";
    return out;
  }
  if (bytes.size() != header.fileSize) {
    out.problem = "it is longer than written";
    return out;
  }
  if (header.listsDigest != digest) {
    out.problem = "it is stale (the word lists changed)";
    return out;
  }
  if (all && hash(bytes.substr(kPayloadStart), 2) != header.payloadChecksum) {
    out.problem = "its tables are damaged";
    return out;
  }
  std::optional<LanguageModel> models[3];
  for (int i = 0; i < 3; ++i) {
    models[i] = modelOf(header.models[i], owner, out.problem);
    if (!models[i]) return out;
  }
  out.classifier.emplace(std::move(*models[0]), std::move(*models[1]), std::move(*models[2]));
  return out;
}

// Appends an array at the next aligned offset and describes it.
template <typename T>
Section append(std::string& out, std::span<const T> items) {
  out.resize((out.size() + kAlign - 1) / kAlign * kAlign, '\0');
  const Section s{out.size(), items.size()};
  out.append(reinterpret_cast<const char*>(items.data()), items.size_bytes());
  return s;
}

}  // namespace

uint64_t hash(std::string_view bytes, uint64_t seed) {
  constexpr uint64_t k = 0x9E3779B97F4A7C15ULL;
  uint64_t lanes[4] = {seed ^ k, seed + k, seed ^ (k >> 7), seed - k};
  const char* p = bytes.data();
  const size_t n = bytes.size();
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    for (int l = 0; l < 4; ++l) {
      uint64_t w;
      std::memcpy(&w, p + i + 8 * l, 8);
      lanes[l] = (lanes[l] ^ w) * k;
      lanes[l] ^= lanes[l] >> 29;
    }
  }
  uint64_t h = mix(n ^ seed);
  for (; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 0x100000001b3ULL;
  for (uint64_t lane : lanes) h = mix(h ^ mix(lane)) * k;
  return mix(h);
}

uint64_t listsDigest(const std::vector<std::filesystem::path>& lists) {
  uint64_t digest = mix(lists.size());
  for (const auto& path : lists) {
    const auto bytes = mapFile(path, nullptr);
    // A missing file and an empty one differ.
    const uint64_t h = bytes ? hash(bytes->view(), 3) : 0x6d697373696e67ULL;
    digest = mix(digest ^ h) + 0x9E3779B97F4A7C15ULL;
  }
  return digest;
}

std::optional<std::string> write(const IntentClassifier& classifier, uint64_t listsDigest,
                                 const std::filesystem::path& file) {
  Header header{};
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.version = kVersion;
  header.byteOrder = kByteOrder;
  header.listsDigest = listsDigest;
  std::string out(kPayloadStart, '\0');
  const LanguageModel* models[3] = {&classifier.korean, &classifier.english,
                                    &classifier.koreanSuffix};
  for (int i = 0; i < 3; ++i) {
    const LanguageModel& model = *models[i];
    const NgramTables* ngram = model.ngram().tables();
    const TrieTables* trie = model.lexicon().tables();
    if (!ngram || !trie) return "a model is not frozen (it learned characters outside the keys)";
    ModelRecord& r = header.models[i];
    r.order = model.ngram().order();
    r.ngramStart = ngram->start;
    r.vocabularySize = model.ngram().vocabularySize();
    r.lexiconWeight = model.lexiconWeight();
    r.total = model.total();
    r.nodes = append(out, ngram->nodes);
    r.counts = append(out, ngram->counts);
    r.children = append(out, ngram->children);
    r.next = append(out, ngram->next);
    r.logProb = append(out, ngram->logProb);
    r.trieNodes = append(out, trie->nodes);
    r.logPrefix = append(out, trie->logPrefix);
    r.logWord = append(out, trie->logWord);
    r.prefixMass = append(out, trie->prefixMass);
    r.wordMass = append(out, trie->wordMass);
  }
  header.fileSize = out.size();
  header.payloadChecksum = hash(std::string_view(out).substr(kPayloadStart), 2);
  header.headerChecksum = headerChecksum(header);
  std::memcpy(out.data(), &header, sizeof header);

  // Written beside the target and renamed over it: readers see the old file or the new one.
  std::filesystem::path temporary = file;
  temporary += ".tmp" + std::to_string(::getpid());
  {
    std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
    if (!stream.write(out.data(), static_cast<std::streamsize>(out.size())) || !stream.flush()) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return "cannot write " + temporary.string();
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, file, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return "cannot replace " + file.string();
  }
  return std::nullopt;
}

Loaded load(const std::filesystem::path& file, uint64_t listsDigest) {
  std::string problem;
  const auto bytes = mapFile(file, &problem);
  if (!bytes) {
    Loaded out;
    out.problem = "it cannot be read (" + problem + ")";
    return out;
  }
  return check(bytes, listsDigest, Checks::all);
}

Loaded fromBytes(std::string_view bytes, uint64_t listsDigest, Checks checks) {
  return check(std::make_shared<CopiedBytes>(bytes), listsDigest, checks);
}

}  // namespace sorim::CompiledModel
