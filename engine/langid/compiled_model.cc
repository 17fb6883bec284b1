#include "engine/langid/compiled_model.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

namespace sorim::CompiledModel {
namespace {

constexpr char kMagic[8] = {'S', 'O', 'R', 'I', 'M', 'M', 'D', 'L'};
// Stored as a native integer: a machine of the other byte order reads 0x04030201 here, and check
// then refuses tables that it could not use in place.
constexpr uint32_t kByteOrder = 0x01020304;
// Table offsets are multiples of this, and a mapping starts on a page boundary, so the tables are
// aligned in memory as well.
constexpr uint64_t kAlign = 64;

// Where one table lies: offset is in bytes from the start of the file, count is in elements of the
// table's type.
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
  Section nodes, counts, children, next, shortNext, logProb;  // the n-gram model
  Section trieNodes, trieMasses;                               // the lexicon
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

static_assert(sizeof(ModelRecord) == 160 && sizeof(Header) == 528, "no padding in the header");
constexpr uint64_t kPayloadStart = (sizeof(Header) + kAlign - 1) / kAlign * kAlign;

// Each step can be undone (a shift and xor, or a product with an odd number modulo 2^64), so
// different inputs give different results. Zero stays zero.
uint64_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// The 64-bit hash of hash(), fed in pieces: four lanes over 32-byte blocks, the tail bytes and
// the length mixed in at the end.
class Hasher {
 public:
  explicit Hasher(uint64_t seed)
      : seed_(seed), lanes_{seed ^ kK, seed + kK, seed ^ (kK >> 7), seed - kK} {}

  // Holds back fewer than 32 bytes between calls, so the result depends on the bytes and not on
  // how they were cut into pieces. 100 bytes in one call run three blocks and leave 4 held; 28
  // more complete the fourth.
  void update(std::string_view bytes) {
    size_ += bytes.size();
    if (held_ > 0) {
      const size_t take = std::min(bytes.size(), sizeof block_ - held_);
      std::memcpy(block_ + held_, bytes.data(), take);
      held_ += take;
      bytes.remove_prefix(take);
      // The piece did not fill the block. Its bytes are stored already, and going on would set
      // held_ to 0 and lose them.
      if (held_ < sizeof block_) return;
      blocks(block_, sizeof block_);
      held_ = 0;
    }
    const size_t whole = bytes.size() / 32 * 32;
    blocks(bytes.data(), whole);
    std::memcpy(block_, bytes.data() + whole, bytes.size() - whole);
    held_ = bytes.size() - whole;
  }

  uint64_t finish() const {
    // The total length goes in first, so inputs that differ only in trailing zero bytes start from
    // different values.
    uint64_t h = mix(size_ ^ seed_);
    for (size_t i = 0; i < held_; ++i)
      h = (h ^ static_cast<unsigned char>(block_[i])) * 0x100000001b3ULL;
    for (uint64_t lane : lanes_) h = mix(h ^ mix(lane)) * kK;
    return mix(h);
  }

 private:
  static constexpr uint64_t kK = 0x9E3779B97F4A7C15ULL;
  // n must be a multiple of 32, as update ensures, because each round reads 32 bytes.
  void blocks(const char* p, size_t n) {
    for (size_t i = 0; i < n; i += 32) {
      for (int l = 0; l < 4; ++l) {
        uint64_t w;
        // p may have any alignment, so the word is copied out and not read through a cast pointer.
        std::memcpy(&w, p + i + 8 * l, 8);
        lanes_[l] = (lanes_[l] ^ w) * kK;
        lanes_[l] ^= lanes_[l] >> 29;
      }
    }
  }

  uint64_t seed_;
  uint64_t lanes_[4];
  char block_[32] = {};
  size_t held_ = 0;
  uint64_t size_ = 0;
};

// The hash of an open file from an offset on, read in pieces through a small buffer: the file's
// pages are not mapped into the process, so checking a large file costs no resident memory.
std::optional<uint64_t> hashFile(int fd, uint64_t offset, uint64_t seed) {
  Hasher hasher(seed);
  std::vector<char> buffer(1 << 16);
  for (;;) {
    // pread may return fewer bytes than asked, so the offset moves by what arrived and only 0
    // means the end of the file.
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    hasher.update(std::string_view(buffer.data(), static_cast<size_t>(got)));
    offset += static_cast<uint64_t>(got);
  }
  return hasher.finish();
}

// Takes a copy, so zeroing the field leaves the caller's header alone. The field counts as 0 for
// writer and reader alike, since a checksum cannot cover itself.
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
  // size / 8 + 1 words hold any length, an empty one included: 20 bytes take 3 words, 0 bytes take
  // 1. size_ keeps the spare bytes out of view().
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

// Whether a read fault in the middle of the file maps more than the pages the kernel maps around
// a fault (16): then its cached pages are in large folios. Reads one page through a mapping of
// its own, which is gone when this returns; false when that cannot be told.
bool inLargeFolios(int fd, size_t size) {
  constexpr size_t kWindow = size_t{2} << 20, kPage = 4096, kAround = 16;
  if (size < 2 * kWindow) return false;
  const size_t offset = size / 2 / kWindow * kWindow;
  void* window = mmap(nullptr, kWindow, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(offset));
  if (window == MAP_FAILED) return false;
  madvise(window, kWindow, MADV_NOHUGEPAGE);
  static_cast<const volatile char*>(window)[kWindow / 2];
  bool large = false;
  const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (pagemap >= 0) {
    std::vector<uint64_t> entries(kWindow / kPage);
    const auto bytes = static_cast<ssize_t>(entries.size() * sizeof(uint64_t));
    const auto at = static_cast<off_t>(reinterpret_cast<uintptr_t>(window) / kPage * 8);
    if (::pread(pagemap, entries.data(), static_cast<size_t>(bytes), at) == bytes) {
      size_t present = 0;
      for (uint64_t e : entries) present += e >> 63;
      large = present > kAround;
    }
    ::close(pagemap);
  }
  munmap(window, kWindow);
  return large;
}

// Whether fewer than half of the mapping's pages are in the page cache (after a boot, or once
// the cache was dropped); false when that cannot be told.
bool mostlyUncached(void* address, size_t size) {
  constexpr size_t kPage = 4096;
  std::vector<unsigned char> cached((size + kPage - 1) / kPage);
  if (mincore(address, size, cached.data()) != 0) return false;
  size_t in = 0;
  for (unsigned char c : cached) in += c & 1;
  return in < cached.size() / 2;
}

// The whole file mapped read-only; none when it cannot be opened. An empty file maps to an empty
// view. With payloadHash, also the hash of the file from kPayloadStart on (none when it cannot be
// read), read through a small buffer.
std::shared_ptr<const Bytes> mapFile(const std::filesystem::path& path, std::string* problem,
                                     std::optional<uint64_t>* payloadHash = nullptr) {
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
  // Scoring reads the tables here and there, and a read fault maps the whole page-cache folio
  // that holds the page: folios of up to 2 MB, as read-ahead or the writer of the file leave
  // them, would make most of the file resident after a few keys. When the file's cache is in
  // such folios, its pages that no process maps are dropped (once: later starts find the small
  // folios read back below). A file mostly out of the cache is read into it in the background,
  // in single pages, without mapping any into the process, so that the first keys do not wait
  // for the disk page by page.
  posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  if (inLargeFolios(fd, size)) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  if (address) {
    madvise(address, size, MADV_RANDOM);
    madvise(address, size, MADV_NOHUGEPAGE);
    if (mostlyUncached(address, size)) posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
  }
  if (payloadHash && size >= kPayloadStart) *payloadHash = hashFile(fd, kPayloadStart, 2);
  ::close(fd);
  return std::make_shared<MappedBytes>(address, size);
}

// Tests the offset first, so that fileSize - offset cannot wrap, and divides where a product with
// a huge count could overflow. In a file of 1000 bytes, doubles at offset 640 may number at most
// 360 / 8 = 45.
template <typename T>
bool sectionFits(const Section& s, uint64_t fileSize) {
  if (s.offset % alignof(T) != 0 || s.offset < kPayloadStart || s.offset > fileSize) return false;
  return s.count <= (fileSize - s.offset) / sizeof(T);
}

// Checks nothing itself: the section must have passed sectionFits for the same T.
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
      sectionFits<uint16_t>(r.shortNext, size) && sectionFits<double>(r.logProb, size) &&
      sectionFits<TrieNode>(r.trieNodes, size) && sectionFits<TrieMass>(r.trieMasses, size);
  const uint64_t nodes = r.nodes.count, trie = r.trieNodes.count;
  const uint64_t cells = nodes * NgramTables::kColumns;
  // The states are in exactly one of next and shortNext.
  const bool states = (r.next.count == cells && r.shortNext.count == 0) ||
                      (r.next.count == 0 && r.shortNext.count == cells);
  if (!fits || r.order < 1 || r.order > 64 || nodes == 0 || trie == 0 ||
      r.ngramStart >= nodes || !states || r.logProb.count != cells ||
      r.trieMasses.count != trie || !(r.vocabularySize > 0)) {
    problem = "its tables are damaged";
    return std::nullopt;
  }
  NgramTables tables{sectionOf<NgramNode>(bytes, r.nodes), sectionOf<double>(bytes, r.counts),
                     sectionOf<int32_t>(bytes, r.children), sectionOf<int32_t>(bytes, r.next),
                     sectionOf<uint16_t>(bytes, r.shortNext), sectionOf<double>(bytes, r.logProb),
                     r.ngramStart};
  const TrieTables trieTables{sectionOf<TrieNode>(bytes, r.trieNodes),
                              sectionOf<TrieMass>(bytes, r.trieMasses)};
  return LanguageModel(NgramModel(r.order, r.vocabularySize, tables, owner),
                       LexiconTrie(trieTables, r.total, owner), r.lexiconWeight);
}

Loaded check(const std::shared_ptr<const Bytes>& owner, uint64_t digest, Checks checks,
             std::optional<uint64_t> payloadHash = std::nullopt) {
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
  if (checks != Checks::layoutOnly && header.headerChecksum != headerChecksum(header)) {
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
  if (checks == Checks::all && (payloadHash ? *payloadHash : hash(bytes.substr(kPayloadStart), 2)) !=
                 header.payloadChecksum) {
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
  // Pads with zeros: after 700 bytes the table starts at (700 + 63) / 64 * 64 = 704. As out begins
  // with the header's room, this is also the offset in the file.
  out.resize((out.size() + kAlign - 1) / kAlign * kAlign, '\0');
  const Section s{out.size(), items.size()};
  out.append(reinterpret_cast<const char*>(items.data()), items.size_bytes());
  return s;
}

}  // namespace

std::vector<SectionExtent> layout(std::string_view bytes) {
  Header header;
  if (bytes.size() < sizeof header) return {};
  std::memcpy(&header, bytes.data(), sizeof header);
  if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.version != kVersion)
    return {};
  static constexpr const char* kModels[3] = {"korean", "english", "koreanSuffix"};
  std::vector<SectionExtent> out;
  for (int i = 0; i < 3; ++i) {
    const ModelRecord& r = header.models[i];
    const auto add = [&](const char* name, const Section& s, uint64_t itemSize) {
      out.push_back({kModels[i], name, s.offset, s.count * itemSize});
    };
    add("ngram nodes", r.nodes, sizeof(NgramNode));
    add("ngram counts", r.counts, sizeof(double));
    add("ngram children", r.children, sizeof(int32_t));
    add("ngram next", r.next, sizeof(int32_t));
    add("ngram shortNext", r.shortNext, sizeof(uint16_t));
    add("ngram logProb", r.logProb, sizeof(double));
    add("trie nodes", r.trieNodes, sizeof(TrieNode));
    add("trie masses", r.trieMasses, sizeof(TrieMass));
  }
  return out;
}

uint64_t hash(std::string_view bytes, uint64_t seed) {
  Hasher hasher(seed);
  hasher.update(bytes);
  return hasher.finish();
}

uint64_t listsDigest(const std::vector<std::filesystem::path>& lists) {
  // Starts from the number of lists and folds in one list after another, so their order changes
  // the digest.
  uint64_t digest = mix(lists.size());
  for (const auto& path : lists) {
    // A missing file and an empty one differ.
    uint64_t h = 0x6d697373696e67ULL;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      h = hashFile(fd, 0, 3).value_or(h);
      ::close(fd);
    }
    digest = mix(digest ^ h) + 0x9E3779B97F4A7C15ULL;
  }
  return digest;
}

Encoded encode(const IntentClassifier& classifier, uint64_t listsDigest) {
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
    if (!ngram || !trie)
      return {std::nullopt, "a model is not frozen (it learned characters outside the keys)"};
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
    r.shortNext = append(out, ngram->shortNext);
    r.logProb = append(out, ngram->logProb);
    r.trieNodes = append(out, trie->nodes);
    r.trieMasses = append(out, trie->masses);
  }
  header.fileSize = out.size();
  header.payloadChecksum = hash(std::string_view(out).substr(kPayloadStart), 2);
  header.headerChecksum = headerChecksum(header);
  std::memcpy(out.data(), &header, sizeof header);

  return {std::move(out), {}};
}

Loaded load(const std::filesystem::path& file, uint64_t listsDigest, Checks checks) {
  std::string problem;
  std::optional<uint64_t> payloadHash;
  const auto bytes = mapFile(file, &problem, checks == Checks::all ? &payloadHash : nullptr);
  if (!bytes) {
    Loaded out;
    out.problem = "it cannot be read (" + problem + ")";
    return out;
  }
  if (checks == Checks::all && bytes->view().size() >= kPayloadStart && !payloadHash) {
    Loaded out;
    out.problem = "it cannot be read";
    return out;
  }
  return check(bytes, listsDigest, checks, payloadHash);
}

Loaded fromBytes(std::string_view bytes, uint64_t listsDigest, Checks checks) {
  return check(std::make_shared<CopiedBytes>(bytes), listsDigest, checks);
}

}  // namespace sorim::CompiledModel
