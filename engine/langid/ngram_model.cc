#include "engine/langid/ngram_model.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "engine/util/utf8.h"

namespace sorim {
namespace {

constexpr int32_t kCaret = 52;
constexpr int32_t kEnd = 53;

// Dense ids of ASCII characters: a-z 0..25, A-Z 26..51, ^ 52, $ 53; -1 for the others.
constexpr std::array<int8_t, 128> kAsciiIds = [] {
  std::array<int8_t, 128> ids{};
  for (auto& id : ids) id = -1;
  for (int c = 'a'; c <= 'z'; ++c) ids[c] = static_cast<int8_t>(c - 'a');
  for (int c = 'A'; c <= 'Z'; ++c) ids[c] = static_cast<int8_t>(26 + c - 'A');
  ids['^'] = kCaret;
  ids['$'] = kEnd;
  return ids;
}();

uint64_t extraKey(int32_t node, int32_t id) {
  return (static_cast<uint64_t>(node) << 32) | static_cast<uint32_t>(id);
}

// Calls f(c) for each code point of text.
template <typename F>
void forEachChar(std::string_view text, F&& f) {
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

}  // namespace

NgramModel::NgramModel(int order, int vocabularySize)
    : order_(order), vocabularySize_(static_cast<double>(vocabularySize)),
      data_(std::make_shared<Data>()) {
  assert(order >= 1);
  data_->nodes.emplace_back();
}

int32_t NgramModel::idOf(char32_t c) const {
  if (c < 128) {
    const int32_t id = kAsciiIds[c];
    if (id >= 0) return id;
  }
  auto it = data_->extraIds.find(c);
  return it == data_->extraIds.end() ? kNone : it->second;
}

int32_t NgramModel::internId(char32_t c) {
  if (c < 128 && kAsciiIds[c] >= 0) return kAsciiIds[c];
  auto& ids = data_->extraIds;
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

NgramModel::Data& NgramModel::mutableData() {
  if (data_.use_count() > 1) data_ = std::make_shared<Data>(*data_);
  return *data_;
}

void NgramModel::add(std::string_view word, double weight) {
  Data& data = mutableData();
  std::vector<int32_t> ids(order_ - 1, kCaret);
  forEachChar(word, [&](char32_t c) { ids.push_back(internId(c)); });
  ids.push_back(kEnd);

  for (size_t i = order_ - 1; i < ids.size(); ++i) {
    const int32_t c = ids[i];
    int32_t node = 0;
    for (int k = 0; k < order_; ++k) {
      if (k > 0) {
        const int32_t before = ids[i - k];
        int32_t next = childOf(node, before);
        if (next == kNone) {
          next = static_cast<int32_t>(data.nodes.size());
          data.nodes.emplace_back();
          if (before < kDense) {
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
        if (!(n.present & bit)) n.present |= bit, n.distinct += 1;
        n.count[c] += weight;
      } else {
        auto [it, inserted] = data.extraCount.emplace(extraKey(node, c), 0.0);
        if (inserted) n.distinct += 1;
        it->second += weight;
      }
      n.total += weight;
      n.denominator = n.total + n.distinct;
    }
  }
}

namespace {

// Character ids of a padded string; short key strings stay on the stack.
class IdBuffer {
 public:
  explicit IdBuffer(size_t capacity) {
    if (capacity > inline_.size()) {
      heap_.resize(capacity);
      ids_ = heap_.data();
    }
  }
  void push(int32_t id) { ids_[size_++] = id; }
  const int32_t* data() const { return ids_; }
  size_t size() const { return size_; }

 private:
  std::array<int32_t, 64> inline_;
  std::vector<int32_t> heap_;
  int32_t* ids_ = inline_.data();
  size_t size_ = 0;
};

// Sums logarithms by multiplying probabilities and taking the product's logarithm only when it
// grows small, so a string costs one or two logarithms instead of one per character.
struct LogSum {
  double sum = 0;
  double product = 1;
  void add(double p) {
    product *= p;
    if (product < 1e-200) {
      sum += std::log(product);
      product = 1;
    }
  }
  double value() const { return sum + std::log(product); }
};

}  // namespace

double NgramModel::probAt(const int32_t* ids, size_t i, int32_t c) const {
  const std::vector<Node>& nodes = data_->nodes;
  const int pad = order_ - 1;
  double p = 1.0 / vocabularySize_;
  int32_t node = 0;
  for (int k = 0; k <= pad; ++k) {
    if (k > 0) {
      const int32_t before = ids[i - k];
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
  if (ids.size() == static_cast<size_t>(pad)) return 0;

  LogSum total;
  for (size_t i = pad; i < ids.size(); ++i) total.add(probAt(ids.data(), i, ids.data()[i]));
  return total.value();
}

void NgramModel::finalPrefixLogProbs(std::string_view text, size_t first, size_t last,
                                     std::vector<double>& out) const {
  const int pad = order_ - 1;
  IdBuffer ids(pad + text.size());
  for (int k = 0; k < pad; ++k) ids.push(kCaret);
  forEachChar(text, [&](char32_t c) { ids.push(idOf(c)); });
  last = std::min(last, ids.size() - pad);
  out.assign(last + 1, 0);
  // The same products in the same order as logProb of each prefix with final, so the values are
  // exactly equal.
  LogSum prefix;
  for (size_t j = 0; j <= last; ++j) {
    const size_t i = pad + j;
    if (j >= first) {
      LogSum finished = prefix;
      finished.add(probAt(ids.data(), i, kEnd));
      out[j] = finished.value();
    }
    if (j < last) prefix.add(probAt(ids.data(), i, ids.data()[i]));
  }
}

std::optional<double> NgramModel::total(std::string_view context) const {
  // Walk from the last character of the context backwards.
  const std::u32string chars = utf8::decode(context);
  int32_t node = 0;
  for (auto it = chars.rbegin(); it != chars.rend(); ++it) {
    node = childOf(node, idOf(*it));
    if (node == kNone) return std::nullopt;
  }
  if (data_->nodes[node].distinct == 0) return std::nullopt;
  return data_->nodes[node].total;
}

double NgramModel::count(std::string_view context, char32_t next) const {
  const std::u32string chars = utf8::decode(context);
  int32_t node = 0;
  for (auto it = chars.rbegin(); it != chars.rend(); ++it) {
    node = childOf(node, idOf(*it));
    if (node == kNone) return 0;
  }
  return countOf(node, idOf(next));
}

size_t NgramModel::contextCount() const {
  return data_->nodes[0].distinct == 0 ? 0 : data_->nodes.size();
}

}  // namespace sorim
