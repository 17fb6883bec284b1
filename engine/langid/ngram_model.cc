/*
 * Learns how often characters follow contexts of up to order-1 characters, and scores strings by
 * blending those counts from the empty context up to the longest one seen. Contexts form a tree
 * walked backwards from the newest character, so a shorter context is simply an earlier stop on
 * the same path. add writes into the growable Data; freeze packs that into flat tables and
 * precomputes a state machine, and a later add unpacks it again. Of data_ and frozen_ one is set
 * and the other null, and scoring branches on frozen_. Copies share either form until one of them
 * learns.
 */
#include "engine/langid/ngram_model.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>

#include "text/utf8.h"

namespace sorim {
namespace {

// Dense ids of ASCII characters: a-z 0..25, A-Z 26..51, ^ 52, $ 53; -1 for the others.
constexpr std::array<int8_t, 128> kAsciiIds = [] {
  std::array<int8_t, 128> ids{};
  // Value-initialised entries are 0, which is the id of 'a', so the unused characters have to be
  // set to -1 explicitly.
  for (auto& id : ids) id = -1;
  for (int c = 'a'; c <= 'z'; ++c) ids[c] = static_cast<int8_t>(c - 'a');
  for (int c = 'A'; c <= 'Z'; ++c) ids[c] = static_cast<int8_t>(26 + c - 'A');
  ids['^'] = NgramModel::kCaret;
  ids['$'] = NgramModel::kEnd;
  return ids;
}();

// Node in the upper 32 bits, id in the lower 32: node 2 and id 54 give 2 << 32 | 54. The callers
// deal with negative ids before they build a key.
uint64_t extraKey(int32_t node, int32_t id) {
  return (static_cast<uint64_t>(node) << 32) | static_cast<uint32_t>(id);
}

// Calls f(c) for each code point of text.
template <typename F>
void forEachChar(std::string_view text, F&& f) {
  // ASCII bytes are passed on directly. The first other byte hands the whole rest of the text to
  // the decoder in one go; i is a character boundary there, because everything before it was a
  // single byte.
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      f(static_cast<char32_t>(b));
      continue;
    }
    for (char32_t c : utf8::decode(text.substr(i))) f(c);
    return;
  }
}

// The state-table column of each dense id, -1 for ids without one.
constexpr std::array<int8_t, 54> kColumnOf = [] {
  std::array<int8_t, 54> columns{};
  for (auto& c : columns) c = -1;
  for (int c = 0; c < 26; ++c) columns[c] = static_cast<int8_t>(c);
  int next = 26;
  // These seven take columns 26 to 32 in this order, so 'Q' (id 42) has column 26. The other
  // capitals and "^" keep -1: the caret occurs in contexts as padding but needs no transition of
  // its own.
  for (char c : {'Q', 'W', 'E', 'R', 'T', 'O', 'P'}) columns[26 + c - 'A'] = static_cast<int8_t>(next++);
  columns[NgramModel::kEnd] = 33;
  return columns;
}();
constexpr int kColumnCount = NgramTables::kColumns;

// The range test comes first because ids from 54 up (characters outside the dense set) and kNone
// may be asked for.
int columnOf(int32_t id) { return id >= 0 && id < 54 ? kColumnOf[id] : -1; }

// The position of bit id among the set bits of mask.
uint32_t rank(uint64_t mask, int32_t id) {
  // Counts the set bits strictly below id. For mask 0b10110 and id 4 these are bits 1 and 2, so
  // the result is 2, the offset of that entry in its node's run. Whether bit id itself is set is
  // for the caller to test.
  return static_cast<uint32_t>(std::popcount(mask & ((uint64_t{1} << id) - 1)));
}

// Character ids of a padded string; short key strings stay on the stack.
class IdBuffer {
 public:
  // ids_ points at the inline array unless capacity exceeds 64. Since it may point into the object
  // itself, an IdBuffer must stay where it was made and not be copied.
  explicit IdBuffer(size_t capacity) {
    if (capacity > inline_.size()) {
      heap_.resize(capacity);
      ids_ = heap_.data();
    }
  }
  // No bounds check: the capacity given to the constructor has to cover every push.
  void push(int32_t id) { ids_[size_++] = id; }
  const int32_t* data() const { return ids_; }
  size_t size() const { return size_; }

 private:
  std::array<int32_t, 64> inline_;
  std::vector<int32_t> heap_;
  int32_t* ids_ = inline_.data();
  size_t size_ = 0;
};

}  // namespace

int32_t NgramModel::denseId(char32_t c) { return c < 128 ? kAsciiIds[c] : kNone; }

NgramModel::NgramModel(int order, int vocabularySize)
    : order_(order), vocabularySize_(static_cast<double>(vocabularySize)),
      data_(std::make_shared<Data>()) {
  assert(order >= 1);
  // The empty context exists from the start, so walks can begin at node 0 even before anything was
  // learned.
  data_->nodes.emplace_back();
}

NgramModel::NgramModel(int order, double vocabularySize, NgramTables tables,
                       std::shared_ptr<const void> owner)
    : order_(order), vocabularySize_(vocabularySize),
      frozen_(std::make_shared<const Frozen>(Frozen{tables, std::move(owner)})) {}

int32_t NgramModel::idOf(char32_t c) const {
  if (c < 128) {
    const int32_t id = kAsciiIds[c];
    if (id >= 0) return id;
  }
  if (!data_) return kNone;  // frozen tables hold dense characters only
  auto it = data_->extraIds.find(c);
  return it == data_->extraIds.end() ? kNone : it->second;
}

int32_t NgramModel::internId(char32_t c) {
  if (c < 128 && kAsciiIds[c] >= 0) return kAsciiIds[c];
  auto& ids = data_->extraIds;
  // New ids count up from 54 in order of first appearance. emplace leaves an existing entry alone,
  // so a character seen before keeps its id.
  auto [it, inserted] = ids.emplace(c, static_cast<int32_t>(kDense + ids.size()));
  return it->second;
}

int32_t NgramModel::childOf(int32_t node, int32_t id) const {
  if (id < 0) return kNone;
  if (id < kDense) return data_->nodes[node].child[id];
  auto it = data_->extraChild.find(extraKey(node, id));
  return it == data_->extraChild.end() ? kNone : it->second;
}

double NgramModel::countOf(int32_t node, int32_t id) const {
  if (id < 0) return 0;
  if (id < kDense) return data_->nodes[node].count[id];
  auto it = data_->extraCount.find(extraKey(node, id));
  return it == data_->extraCount.end() ? 0 : it->second;
}

// Must run before anything is learned, as it makes data_ present and unshared. Frozen tables are
// unpacked, a Data shared with a copy of the model is cloned, and one held by this model alone is
// used as it is.
NgramModel::Data& NgramModel::mutableData() {
  if (!data_) {
    // Back from the flat tables to the growable form.
    auto data = std::make_shared<Data>();
    const NgramTables& t = frozen_->tables;
    // At least one node even for empty tables, since the growable form relies on nodes[0].
    data->nodes.resize(std::max<size_t>(t.nodes.size(), 1));
    for (size_t i = 0; i < t.nodes.size(); ++i) {
      const NgramNode& from = t.nodes[i];
      Node& to = data->nodes[i];
      to.total = from.total;
      to.distinct = from.distinct;
      to.denominator = from.denominator;
      // The mask is carried over rather than rebuilt from the counts, because a character learned
      // with weight 0 is present and counts towards distinct.
      to.present = from.countMask;
      for (int32_t id = 0; id < kDense; ++id) {
        const uint64_t bit = uint64_t{1} << id;
        if (from.countMask & bit) {
          const size_t at = size_t{from.countBase} + rank(from.countMask, id);
          to.count[id] = at < t.counts.size() ? t.counts[at] : 0;
        }
        if (from.childMask & bit) {
          const size_t at = size_t{from.childBase} + rank(from.childMask, id);
          const int32_t child = at < t.children.size() ? t.children[at] : kNone;
          to.child[id] = child >= 0 && static_cast<size_t>(child) < t.nodes.size() ? child : kNone;
        }
      }
    }
    data_ = std::move(data);
  } else if (data_.use_count() > 1) {
    data_ = std::make_shared<Data>(*data_);
  }
  // Only now, since t above refers into frozen_. Dropping the tables also makes the next scores
  // come from the growable form.
  frozen_.reset();
  return *data_;
}

void NgramModel::add(std::string_view word, double weight) {
  Data& data = mutableData();
  // For order 3 and "ab" the ids become ^ ^ a b $, and the loop below starts at index 2, so
  // looking back order-1 places never leaves the vector.
  std::vector<int32_t> ids(order_ - 1, kCaret);
  forEachChar(word, [&](char32_t c) { ids.push_back(internId(c)); });
  ids.push_back(kEnd);

  for (size_t i = order_ - 1; i < ids.size(); ++i) {
    const int32_t c = ids[i];
    int32_t node = 0;
    // Each character is recorded in every context from the empty one (k = 0) to the full one of
    // order-1 characters, moving one character further back per step and creating nodes that do
    // not exist yet. With order 2, "ab" creates node 1 for "^", 2 for "a" and 3 for "b".
    for (int k = 0; k < order_; ++k) {
      if (k > 0) {
        const int32_t before = ids[i - k];
        int32_t next = childOf(node, before);
        if (next == kNone) {
          next = static_cast<int32_t>(data.nodes.size());
          data.nodes.emplace_back();
          if (before < kDense) {
            // The parent is looked up again by number because emplace_back may have moved the
            // nodes; a reference taken earlier would dangle.
            data.nodes[node].child[before] = next;
          } else {
            data.extraChild[extraKey(node, before)] = next;
          }
        }
        node = next;
      }
      Node& n = data.nodes[node];
      if (c < kDense) {
        const uint64_t bit = uint64_t{1} << c;
        // distinct grows on the first sighting only, judged by the bit and not by the count, so
        // that a weight of 0 still registers the character.
        if (!(n.present & bit)) n.present |= bit, n.distinct += 1;
        n.count[c] += weight;
      } else {
        // Outside the dense range the map entry itself plays the part of the present bit.
        auto [it, inserted] = data.extraCount.emplace(extraKey(node, c), 0.0);
        if (inserted) n.distinct += 1;
        it->second += weight;
      }
      n.total += weight;
      n.denominator = n.total + n.distinct;
    }
  }
}

void NgramModel::freeze() {
  // A single learned character outside the dense set keeps the model in its growable form, which
  // scores as well; the flat tables have no place for such ids.
  if (frozen_ || !data_ || !data_->extraIds.empty()) return;
  struct Owned {
    std::vector<NgramNode> nodes;
    std::vector<double> counts;
    std::vector<int32_t> children;
    std::vector<int32_t> next;
    std::vector<uint16_t> shortNext;
    std::vector<double> logProb;
  };
  auto owned = std::make_shared<Owned>();
  const auto& nodes = data_->nodes;
  owned->nodes.reserve(nodes.size());
  for (const Node& n : nodes) {
    NgramNode out{n.total, n.distinct, n.denominator, n.present, 0,
                  static_cast<uint32_t>(owned->counts.size()),
                  static_cast<uint32_t>(owned->children.size())};
    // Ascending ids are what rank relies on. After "ab" with order 2 the root's children are
    // stored as 2, 3, 1 (for a, b, ^), and ^ is found at rank 2.
    for (int32_t id = 0; id < kDense; ++id) {
      if (n.present & (uint64_t{1} << id)) owned->counts.push_back(n.count[id]);
      if (n.child[id] != kNone) {
        out.childMask |= uint64_t{1} << id;
        owned->children.push_back(n.child[id]);
      }
    }
    owned->nodes.push_back(out);
  }
  // The state tables. The context of every node, oldest character first.
  const int pad = order_ - 1;
  std::vector<std::vector<int32_t>> contexts(nodes.size());
  // One pass is enough because add numbers a child after its parent, so contexts[i] is complete
  // when node i is reached. The child's extra character is the older one and therefore goes in
  // front.
  for (size_t i = 0; i < nodes.size(); ++i) {
    for (int32_t id = 0; id < kDense; ++id) {
      const int32_t child = nodes[i].child[id];
      if (child == kNone) continue;
      contexts[child].reserve(contexts[i].size() + 1);
      contexts[child].push_back(id);
      contexts[child].insert(contexts[child].end(), contexts[i].begin(), contexts[i].end());
    }
  }
  // The longest seen context at the end of the ids (at most pad of them).
  auto deepest = [&](const std::vector<int32_t>& ids) {
    // Stopping at the first missing child gives the same depth at which probAfter stops, so this
    // one node determines the whole smoothed probability.
    int32_t node = 0;
    for (size_t k = 1; k <= ids.size() && k <= static_cast<size_t>(pad); ++k) {
      const int32_t child = nodes[node].child[ids[ids.size() - k]];
      if (child == kNone) break;
      node = child;
    }
    return node;
  };
  owned->next.resize(nodes.size() * kColumnCount);
  owned->logProb.resize(nodes.size() * kColumnCount);
  std::vector<int32_t> extended;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const std::vector<int32_t>& context = contexts[i];
    for (int32_t id = 0; id < kDense; ++id) {
      const int column = columnOf(id);
      if (column < 0) continue;
      const size_t at = i * kColumnCount + static_cast<size_t>(column);
      // The smoothed probability along the node's own context, as probAfter walks it.
      double p = 1.0 / vocabularySize_;
      int32_t node = 0;
      for (size_t k = 0; k <= context.size(); ++k) {
        if (k > 0) node = nodes[node].child[context[context.size() - k]];
        const Node& n = nodes[node];
        // Only the root of an empty model has distinct 0; going on would divide 0 by 0.
        if (n.distinct == 0) break;
        p = (p * n.distinct + n.count[id]) / n.denominator;
      }
      owned->logProb[at] = std::log(p);
      // Extending the seen part of the context loses nothing: if add recorded "bcd" as a context,
      // it had recorded "bc" as one before d. With order 2, state "a" followed by b gives "ab", of
      // which deepest keeps the last character: node "b".
      extended = context;
      extended.push_back(id);
      // Nothing follows the end mark, so its successor is just a valid placeholder, the root.
      owned->next[at] = id == kEnd ? 0 : deepest(extended);
    }
  }
  // With 65536 nodes the highest number is 65535, which still fits. This has to be settled before
  // the spans below are taken, as they would not follow the vectors' changes.
  if (nodes.size() <= UINT16_MAX + size_t{1}) {
    owned->shortNext.assign(owned->next.begin(), owned->next.end());
    owned->next = {};
  }
  NgramTables tables{owned->nodes,    owned->counts,    owned->children,
                     owned->next,     owned->shortNext, owned->logProb};
  tables.start = static_cast<uint32_t>(deepest(std::vector<int32_t>(pad, kCaret)));
  // The spans point into the vectors of owned, so it travels along as the owner.
  frozen_ = std::make_shared<const Frozen>(Frozen{tables, owned});
  // Last, because nodes and the deepest lambda read from data_ until here.
  data_.reset();
}

// A state is a node number when frozen and a packed row of ids otherwise, so one obtained before a
// freeze or an add must not be used after it. Growable with order 3, the start is 52 << 6 | 52 =
// 3380.
NgramModel::State NgramModel::startState() const {
  if (frozen_) return frozen_->tables.start;
  State state = 0;
  for (int k = 0; k < order_ - 1; ++k) state = state << 6 | kCaret;
  return state;
}

NgramModel::State NgramModel::nextState(State state, int32_t c) const {
  if (frozen_) {
    const NgramTables& t = frozen_->tables;
    const int column = columnOf(c);
    const uint64_t at = state * kColumnCount + static_cast<uint64_t>(column);
    // Tested before at is used: a column of -1 or a state beyond the nodes makes the index
    // meaningless.
    if (column < 0 || state >= t.nodes.size()) return 0;
    int64_t next = 0;
    if (at < t.shortNext.size()) {
      next = t.shortNext[at];
    } else if (at < t.next.size()) {
      next = t.next[at];
    }
    return next >= 0 && static_cast<uint64_t>(next) < t.nodes.size() ? static_cast<State>(next) : 0;
  }
  // The last order-1 ids, six bits each, the newest lowest.
  const int pad = order_ - 1;
  if (pad == 0) return 0;
  const State mask = pad >= 10 ? ~State{0} : (State{1} << (6 * pad)) - 1;
  // The shift makes room for c and the mask drops the oldest id: with order 3, state 3380 ("^^")
  // followed by a (id 0) becomes 3328, that is "^a". With a pad of 10 or more nothing is masked
  // off, which is harmless because logProbAt unpacks just the lowest pad ids.
  return (state << 6 | static_cast<State>(c & 63)) & mask;
}

double NgramModel::logProbAt(State state, int32_t c) const {
  if (frozen_) {
    const NgramTables& t = frozen_->tables;
    const int column = columnOf(c);
    const uint64_t at = state * kColumnCount + static_cast<uint64_t>(column);
    if (column >= 0 && state < t.nodes.size() && at < t.logProb.size()) return t.logProb[at];
    return std::log(1.0 / vocabularySize_);  // only damaged tables or ids without a column
  }
  int32_t context[16];
  const int pad = order_ - 1;
  // The newest id sits in the lowest six bits and belongs in the last slot, right before the end
  // pointer that probAfter looks back from.
  for (int k = 0; k < pad; ++k) context[pad - 1 - k] = static_cast<int32_t>(state >> (6 * k) & 63);
  return std::log(probAfter(c, context + pad));
}

const NgramTables* NgramModel::tables() const { return frozen_ ? &frozen_->tables : nullptr; }

// The same blend as probAfter, read through the masks. A character not seen in a context adds 0
// but p still shrinks: for "z" at the start of a word, after "ab" with order 2 and V 60, p goes
// 1/60, 1/120, 1/240.
double NgramModel::frozenProbAfter(int32_t c, const int32_t* end) const {
  const NgramTables& t = frozen_->tables;
  double p = 1.0 / vocabularySize_;
  if (t.nodes.empty()) return p;
  const NgramNode* node = t.nodes.data();
  const bool dense = c >= 0 && c < kDense;
  for (int k = 0; k < order_; ++k) {
    if (k > 0) {
      const int32_t before = end[-k];
      // The range test guards the shift, which is undefined for negative or too large ids.
      if (before < 0 || before >= kDense || !(node->childMask >> before & 1)) break;
      const size_t at = size_t{node->childBase} + rank(node->childMask, before);
      if (at >= t.children.size()) break;
      const int32_t child = t.children[at];
      if (child < 0 || static_cast<size_t>(child) >= t.nodes.size()) break;
      node = &t.nodes[child];
    }
    if (node->distinct == 0) break;  // only the empty context of an empty model
    double x = 0;
    if (dense && (node->countMask >> c & 1)) {
      const size_t at = size_t{node->countBase} + rank(node->countMask, c);
      if (at < t.counts.size()) x = t.counts[at];
    }
    p = (p * node->distinct + x) / node->denominator;
  }
  return p;
}

// Starts from the uniform 1/V and lets each longer context pull p towards its own counts, weighted
// by how many distinct characters it has seen. For a after "^" in the header's example: the root
// gives (1/60 * 3 + 1) / 6 = 0.175, then "^" gives (0.175 * 1 + 1) / 2 = 0.5875.
double NgramModel::probAfter(int32_t c, const int32_t* end) const {
  if (frozen_) return frozenProbAfter(c, end);
  const std::vector<Node>& nodes = data_->nodes;
  double p = 1.0 / vocabularySize_;
  int32_t node = 0;
  for (int k = 0; k < order_; ++k) {
    if (k > 0) {
      const int32_t before = end[-k];
      // Dense ids, the common case, are read in place; childOf handles the map lookup and returns
      // kNone for unknown characters.
      node = before >= 0 && before < kDense ? nodes[node].child[before] : childOf(node, before);
      if (node == kNone) break;  // a longer context of an unseen one is unseen too
    }
    const Node& ctx = nodes[node];
    if (ctx.distinct == 0) break;  // only the empty context of an empty model
    const double x = c >= 0 && c < kDense ? ctx.count[c] : countOf(node, c);
    p = (p * ctx.distinct + x) / ctx.denominator;
  }
  return p;
}

double NgramModel::logProb(std::string_view text, bool final) const {
  const int pad = order_ - 1;
  IdBuffer ids(pad + text.size() + 1);  // bytes bound the number of characters
  for (int k = 0; k < pad; ++k) ids.push(kCaret);
  forEachChar(text, [&](char32_t c) { ids.push(idOf(c)); });
  if (final) ids.push(kEnd);
  double sum = 0;
  // Leaves out the end mark that final appended, so the test below sees the text's own characters
  // only.
  const int32_t* last = ids.data() + ids.size() - (final ? 1 : 0);
  if (frozen_ && std::all_of(ids.data() + pad, last, [](int32_t id) {
        return id != kEnd && columnOf(id) >= 0;  // "$" has a state only as the end mark
      })) {
    // Along the state tables, which hold these very terms: the contexts and counts stay unread.
    State state = startState();
    for (size_t i = pad; i < ids.size(); ++i) {
      sum += logProbAt(state, ids.data()[i]);
      state = nextState(state, ids.data()[i]);
    }
    return sum;
  }
  // Used by a growable model, and by a frozen one when the text has a character without a column,
  // such as "A" or "^".
  for (size_t i = pad; i < ids.size(); ++i)
    sum += std::log(probAfter(ids.data()[i], ids.data() + i));
  return sum;
}

int32_t NgramModel::findContext(std::string_view context) const {
  // Walk from the last character of the context backwards.
  const std::u32string chars = utf8::decode(context);
  int32_t node = 0;
  // An empty context stays at node 0. Padding is not implied: the start of a word has to be asked
  // for with its carets, as in "^a". A context longer than order-1 characters has no node and
  // yields kNone.
  for (auto it = chars.rbegin(); it != chars.rend(); ++it) {
    const int32_t id = idOf(*it);
    if (frozen_) {
      const NgramTables& t = frozen_->tables;
      if (t.nodes.empty()) return kNone;
      const NgramNode& n = t.nodes[node];
      if (id < 0 || id >= kDense || !(n.childMask >> id & 1)) return kNone;
      const size_t at = size_t{n.childBase} + rank(n.childMask, id);
      if (at >= t.children.size()) return kNone;
      node = t.children[at];
      if (node < 0 || static_cast<size_t>(node) >= t.nodes.size()) return kNone;
    } else {
      node = childOf(node, id);
      if (node == kNone) return kNone;
    }
  }
  return node;
}

std::optional<double> NgramModel::total(std::string_view context) const {
  const int32_t node = findContext(context);
  if (node == kNone) return std::nullopt;
  const double distinctCount =
      frozen_ ? frozen_->tables.nodes[node].distinct : data_->nodes[node].distinct;
  // Tests distinct and not the total, because a context whose weights were all 0 was still seen.
  // Only the root of an empty model is turned away here.
  if (distinctCount == 0) return std::nullopt;
  return frozen_ ? frozen_->tables.nodes[node].total : data_->nodes[node].total;
}

double NgramModel::distinct(std::string_view context) const {
  const int32_t node = findContext(context);
  if (node == kNone) return 0;
  return frozen_ ? frozen_->tables.nodes[node].distinct : data_->nodes[node].distinct;
}

double NgramModel::count(std::string_view context, char32_t next) const {
  const int32_t node = findContext(context);
  if (node == kNone) return 0;
  const int32_t id = idOf(next);
  if (!frozen_) return countOf(node, id);
  const NgramTables& t = frozen_->tables;
  const NgramNode& n = t.nodes[node];
  if (id < 0 || id >= kDense || !(n.countMask >> id & 1)) return 0;
  const size_t at = size_t{n.countBase} + rank(n.countMask, id);
  return at < t.counts.size() ? t.counts[at] : 0;
}

size_t NgramModel::contextCount() const {
  if (frozen_) {
    const auto& nodes = frozen_->tables.nodes;
    // The root exists before anything is learned, so an empty model is recognised by its distinct
    // of 0. Otherwise the empty context counts too: "ab" with order 2 gives 4.
    return nodes.empty() || nodes[0].distinct == 0 ? 0 : nodes.size();
  }
  return data_->nodes[0].distinct == 0 ? 0 : data_->nodes.size();
}

}  // namespace sorim
