/*
 * Keeps words byte by byte in a tree with their summed counts, and answers lookups from either of
 * two forms. While words are being added, the nodes sit in a growable array and siblings are
 * linked by index; freezing turns them into flat arrays where the children of a node lie side by
 * side, sorted by label. Exactly one form is held at a time: adding to a frozen tree rebuilds the
 * growable form first, and the lookups test which one is present. Either form may be shared
 * between copies, so a change works on nodes this object alone holds.
 */
#include "engine/langid/lexicon_trie.h"

#include <algorithm>
#include <cmath>

namespace sorim {

LexiconTrie::LexiconTrie() : build_(std::make_shared<std::vector<BuildNode>>(1)) {}

// The owner is stored beside the tables, so the memory behind them lives as long as any copy that
// shares them.
LexiconTrie::LexiconTrie(TrieTables tables, double total, std::shared_ptr<const void> owner)
    : total_(total), frozen_(std::make_shared<const Frozen>(Frozen{tables, std::move(owner)})) {
  indexRoot();
}

// Caches the root's children for the low byte values. It reads frozen_, so it has to run after
// that is set. The counter is one byte wide: the loop ends only while the cache has fewer than 256
// entries.
void LexiconTrie::indexRoot() {
  for (unsigned char b = 0; b < rootChild_.size(); ++b) rootChild_[b] = frozenChild(root(), b);
}

std::vector<LexiconTrie::BuildNode>& LexiconTrie::mutableNodes() {
  if (!build_) {
    // Back from the flat tables to the growable form, node for node.
    const TrieTables& t = frozen_->tables;
    // At least one node, so that the root exists even when the tables are empty.
    auto nodes = std::make_shared<std::vector<BuildNode>>(std::max<size_t>(t.nodes.size(), 1));
    for (size_t i = 0; i < t.nodes.size(); ++i) {
      BuildNode& to = (*nodes)[i];
      const TrieNode& from = t.nodes[i];
      to.label = from.label;
      // The score flags are dropped because they and the logs depend on the total, which the
      // coming add changes; freeze works them out again from the masses.
      to.flags = from.flags & (kTriePrefix | kTrieWord);
      to.prefix = i < t.masses.size() ? t.masses[i].prefix : 0;
      to.word = i < t.masses.size() ? t.masses[i].word : 0;
      // Link the children in reverse so that the first child heads the list.
      for (uint32_t k = from.childCount; k-- > 0;) {
        const uint64_t c = uint64_t{from.firstChild} + k;
        // A child number outside the table is skipped, and so is 0, since the root is nobody's
        // child.
        if (c == 0 || c >= t.nodes.size()) continue;
        (*nodes)[c].next = to.firstChild;
        to.firstChild = static_cast<uint32_t>(c);
      }
    }
    build_ = std::move(nodes);
  } else if (build_.use_count() > 1) {
    // Another copy still reads these nodes, so the change goes to a private duplicate.
    build_ = std::make_shared<std::vector<BuildNode>>(*build_);
  }
  frozen_.reset();
  return *build_;
}

// Adds the count to each prefix on the word's path and to the word at its end. Example: "ab" with
// 3, then "abc" with 2, leaves "ab" with prefix mass 5 and word mass 3, and a total of 5.
void LexiconTrie::add(std::string_view word, double count) {
  if (word.empty()) return;
  auto& nodes = mutableNodes();
  total_ += count;
  uint32_t node = 0;
  for (size_t end = 1; end <= word.size(); ++end) {
    const auto byte = static_cast<unsigned char>(word[end - 1]);
    uint32_t child = nodes[node].firstChild;
    while (child != kNoNode && nodes[child].label != byte) child = nodes[child].next;
    if (child == kNoNode) {
      child = static_cast<uint32_t>(nodes.size());
      BuildNode fresh;
      fresh.label = byte;
      fresh.next = nodes[node].firstChild;
      // This may move the array, so nodes are reached by index here and no reference to one is
      // kept across it.
      nodes.push_back(fresh);
      nodes[node].firstChild = child;
    }
    node = child;
    // Prefixes end at character boundaries (key strings are ASCII: every byte is one).
    if (end < word.size() && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80) continue;
    nodes[node].flags |= kTriePrefix;
    nodes[node].prefix += count;
  }
  nodes[node].flags |= kTrieWord;
  nodes[node].word += count;
}

// Renumbers the nodes, so numbers obtained from find or child before freezing must not be used
// after it. Does nothing when already frozen.
void LexiconTrie::freeze() {
  if (frozen_) return;
  const auto& from = *build_;
  struct Owned {
    std::vector<TrieNode> nodes;
    std::vector<TrieMass> masses;
  };
  auto owned = std::make_shared<Owned>();
  owned->nodes.resize(from.size());
  owned->masses.resize(from.size());
  // order[i] is the build node numbered i. A node's children get consecutive numbers, sorted by
  // label; the blocks go hottest first: the next block placed is that of the numbered node with
  // the greatest prefix mass (the earliest numbered among equals). Short common prefixes, which
  // every walk passes, pack together, and the tails of rare words go to the back.
  std::vector<uint32_t> order{0};
  order.reserve(from.size());
  std::vector<double> heat{0};  // of each numbered node: its prefix mass, or its parent's
  heat.reserve(from.size());
  const auto cooler = [&](uint32_t a, uint32_t b) {
    return heat[a] < heat[b] || (heat[a] == heat[b] && a > b);
  };
  std::vector<uint32_t> pending{0};  // a heap of numbered nodes whose children are not numbered
  std::vector<uint32_t> children;
  while (!pending.empty()) {
    // Example: if the root's children are a (mass 5) and b (mass 9), they become 1 and 2, and the
    // children of b are numbered from 3, before those of a.
    std::pop_heap(pending.begin(), pending.end(), cooler);
    const uint32_t i = pending.back();
    pending.pop_back();
    const BuildNode& n = from[order[i]];
    children.clear();
    for (uint32_t c = n.firstChild; c != kNoNode; c = from[c].next) children.push_back(c);
    std::sort(children.begin(), children.end(),
              [&](uint32_t a, uint32_t b) { return from[a].label < from[b].label; });
    TrieNode& out = owned->nodes[i];
    out.firstChild = static_cast<uint32_t>(order.size());
    out.childCount = static_cast<uint16_t>(children.size());
    for (uint32_t c : children) {
      const auto number = static_cast<uint32_t>(order.size());
      order.push_back(c);
      // A node inside a multi-byte character has no prefix mass of its own and takes its parent's
      // heat.
      heat.push_back((from[c].flags & kTriePrefix) ? from[c].prefix : heat[i]);
      if (from[c].firstChild == kNoNode) continue;
      pending.push_back(number);
      std::push_heap(pending.begin(), pending.end(), cooler);
    }
  }
  for (size_t i = 0; i < order.size(); ++i) {
    const BuildNode& n = from[order[i]];
    TrieNode& out = owned->nodes[i];
    out.label = n.label;
    out.flags = n.flags;
    out.logPrefix = 0;
    out.logWord = 0;
    // Only a positive share has a finite logarithm; without the score flag, logShare gives none.
    // Example: mass 3 of a total of 12 stores ln 0.25.
    if ((n.flags & kTriePrefix) && n.prefix > 0 && total_ > 0) {
      out.flags |= kTriePrefixScore;
      out.logPrefix = static_cast<float>(std::log(n.prefix / total_));
    }
    if ((n.flags & kTrieWord) && n.word > 0 && total_ > 0) {
      out.flags |= kTrieWordScore;
      out.logWord = static_cast<float>(std::log(n.word / total_));
    }
    // The masses stay in double precision, so thawing and freezing again does not build on the
    // rounded logs.
    owned->masses[i] = TrieMass{n.prefix, n.word};
  }
  const TrieTables tables{owned->nodes, owned->masses};
  frozen_ = std::make_shared<const Frozen>(Frozen{tables, owned});
  // `from` refers to the nodes released here, so this comes after their last use.
  build_.reset();
  indexRoot();
}

const TrieTables* LexiconTrie::tables() const { return frozen_ ? &frozen_->tables : nullptr; }

uint32_t LexiconTrie::child(uint32_t node, unsigned char byte) const {
  if (node == kNoNode) return kNoNode;
  if (!frozen_) {
    const auto& nodes = *build_;
    for (uint32_t c = nodes[node].firstChild; c != kNoNode; c = nodes[c].next)
      if (nodes[c].label == byte) return c;
    return kNoNode;
  }
  if (node == root() && byte < rootChild_.size()) return rootChild_[byte];
  return frozenChild(node, byte);
}

uint32_t LexiconTrie::frozenChild(uint32_t node, unsigned char byte) const {
  const auto& nodes = frozen_->tables.nodes;
  if (node >= nodes.size()) return kNoNode;
  const TrieNode& n = nodes[node];
  // The sum is taken in 64 bits so that it cannot wrap, then cut to the table's end.
  uint64_t first = n.firstChild;
  const uint64_t last = std::min<uint64_t>(first + n.childCount, nodes.size());
  if (first >= last) return kNoNode;
  // Children are sorted by label: halve long runs (the first letters of all words) first.
  uint64_t high = last;
  // Everything from high on has a greater label, so the scan below stops there at the latest.
  // Example: 20 children shrink to 10, then 5, which are scanned.
  while (high - first > 8) {
    const uint64_t middle = first + (high - first) / 2;
    if (nodes[middle].label <= byte) {
      first = middle;
    } else {
      high = middle;
    }
  }
  for (uint64_t c = first; c < last; ++c) {
    const unsigned char label = nodes[c].label;
    if (label == byte) return static_cast<uint32_t>(c);
    if (label > byte) break;
  }
  return kNoNode;
}

// Empty text gives the root, which is why the mass lookups turn it away first.
uint32_t LexiconTrie::find(std::string_view text) const {
  uint32_t node = root();
  for (char c : text) {
    node = child(node, static_cast<unsigned char>(c));
    if (node == kNoNode) break;
  }
  return node;
}

uint8_t LexiconTrie::flagsOf(uint32_t node) const {
  if (frozen_) return node < frozen_->tables.nodes.size() ? frozen_->tables.nodes[node].flags : 0;
  return (*build_)[node].flags;
}

// The frozen form returns the stored float; the growable one computes the logarithm at each call,
// against the total so far.
std::optional<double> LexiconTrie::logShare(uint32_t node, bool final) const {
  if (node == kNoNode) return std::nullopt;
  if (frozen_) {
    const TrieTables& t = frozen_->tables;
    if (node >= t.nodes.size()) return std::nullopt;
    const TrieNode& n = t.nodes[node];
    if (!(n.flags & (final ? kTrieWordScore : kTriePrefixScore))) return std::nullopt;
    return final ? n.logWord : n.logPrefix;
  }
  const BuildNode& n = (*build_)[node];
  if (!(n.flags & (final ? kTrieWord : kTriePrefix))) return std::nullopt;
  const double m = final ? n.word : n.prefix;
  if (!(m > 0) || !(total_ > 0)) return std::nullopt;
  return std::log(m / total_);
}

std::optional<double> LexiconTrie::prefixMass(std::string_view text) const {
  if (text.empty()) return std::nullopt;
  const uint32_t node = find(text);
  if (node == kNoNode || !(flagsOf(node) & kTriePrefix)) return std::nullopt;
  if (!frozen_) return (*build_)[node].prefix;
  const auto& masses = frozen_->tables.masses;
  return node < masses.size() ? std::optional<double>(masses[node].prefix) : std::nullopt;
}

// A word learned with count 0 gives 0 here, whereas logShare gives none for it.
std::optional<double> LexiconTrie::wordMass(std::string_view text) const {
  if (text.empty()) return std::nullopt;
  const uint32_t node = find(text);
  if (node == kNoNode || !(flagsOf(node) & kTrieWord)) return std::nullopt;
  if (!frozen_) return (*build_)[node].word;
  const auto& masses = frozen_->tables.masses;
  return node < masses.size() ? std::optional<double>(masses[node].word) : std::nullopt;
}

}  // namespace sorim
