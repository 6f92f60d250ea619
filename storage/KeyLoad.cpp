#include "storage/KeyLoad.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "storage/Bytes.h"
#include "storage/RdmStatus.h"

namespace qel::storage {

void KeyLoad::Reserve(size_t entries) { entries_.reserve(entries * (tree_->key_len() + 4)); }

void KeyLoad::Add(const uint8_t* key, uint32_t addr) {
  const uint32_t len = tree_->key_len();
  const size_t at = entries_.size();
  entries_.resize(at + len + 4);
  std::memcpy(entries_.data() + at, key, len);
  Put32(entries_.data() + at + len, addr);
}

// Tree order: the key's order, then the address.
int KeyLoad::Compare(const uint8_t* a, const uint8_t* b) const {
  const int c = tree_->comparator()->Compare(a, b);
  if (c != 0) return c;
  const uint32_t len = tree_->key_len(), x = Get32(a + len), y = Get32(b + len);
  return (x > y) - (x < y);
}

bool KeyLoad::SortByValue() {
  const uint32_t len = tree_->key_len(), es = len + 4;
  const size_t count = entries_.size() / es;
  if (count < 256) return false;
  const KeyComparator* cmp = tree_->comparator();
  const uint8_t* base = entries_.data();
  // Distinct values by their bytes; past a sixteenth of the entries the
  // merge sort does better.
  std::unordered_map<std::string_view, uint32_t> index;
  std::vector<const uint8_t*> values;
  std::vector<uint32_t> valueOf(count);
  for (size_t i = 0; i < count; ++i) {
    const auto [it, added] =
        index.try_emplace(std::string_view(reinterpret_cast<const char*>(base + i * es), len), values.size());
    if (added) {
      if (values.size() >= count / 16) return false;
      values.push_back(base + i * es);
    }
    valueOf[i] = it->second;
  }
  std::vector<uint32_t> order(values.size());
  for (uint32_t v = 0; v < order.size(); ++v) order[v] = v;
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return cmp->Compare(values[a], values[b]) < 0; });
  // Values the key's order holds equal (a collation, bytes after a text's
  // end) share a rank; their entries go by address among one another.
  std::vector<uint32_t> rank(values.size());
  std::vector<size_t> start(1, 0);
  for (size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && cmp->Compare(values[order[k - 1]], values[order[k]]) != 0) start.push_back(0);
    rank[order[k]] = static_cast<uint32_t>(start.size() - 1);
  }
  start.push_back(0);
  for (size_t i = 0; i < count; ++i) ++start[rank[valueOf[i]] + 1];
  for (size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
  std::vector<uint8_t> sorted(entries_.size());
  std::vector<size_t> next(start.begin(), start.end() - 1);
  for (size_t i = 0; i < count; ++i)
    std::memcpy(sorted.data() + next[rank[valueOf[i]]]++ * es, base + i * es, es);
  // The walk hands entries in address order, which the counting kept; other
  // orders are put right rank by rank.
  std::vector<std::pair<uint32_t, size_t>> byAddress;
  std::vector<uint8_t> run;
  for (size_t r = 0; r + 1 < start.size(); ++r) {
    uint8_t* first = sorted.data() + start[r] * es;
    const size_t n = start[r + 1] - start[r];
    bool ordered = true;
    for (size_t i = 1; ordered && i < n; ++i)
      ordered = Get32(first + (i - 1) * es + len) <= Get32(first + i * es + len);
    if (ordered) continue;
    byAddress.clear();
    for (size_t i = 0; i < n; ++i) byAddress.emplace_back(Get32(first + i * es + len), i);
    std::sort(byAddress.begin(), byAddress.end());
    run.assign(first, first + n * es);
    for (size_t i = 0; i < n; ++i) std::memcpy(first + i * es, run.data() + byAddress[i].second * es, es);
  }
  entries_.swap(sorted);
  return true;
}

void KeyLoad::MergeSort() {
  const uint32_t es = tree_->key_len() + 4;
  const size_t count = entries_.size() / es;
  // Runs of kRun by insertion first, then passes that read and write in
  // sequence.
  constexpr size_t kRun = 16;
  std::vector<uint8_t> moving(es);
  uint8_t* src = entries_.data();
  for (size_t start = 0; start < count; start += kRun) {
    const size_t end = std::min(count, start + kRun);
    for (size_t i = start + 1; i < end; ++i) {
      std::memcpy(moving.data(), src + i * es, es);
      size_t j = i;
      for (; j > start && Compare(moving.data(), src + (j - 1) * es) < 0; --j)
        std::memcpy(src + j * es, src + (j - 1) * es, es);
      std::memcpy(src + j * es, moving.data(), es);
    }
  }
  std::vector<uint8_t> other;
  if (count > kRun) other.resize(entries_.size());
  uint8_t* dst = other.data();
  for (size_t width = kRun; width < count; width *= 2) {
    for (size_t start = 0; start < count; start += 2 * width) {
      const size_t mid = std::min(count, start + width), end = std::min(count, start + 2 * width);
      size_t i = start, j = mid, k = start;
      while (i < mid && j < end) {
        const bool right = Compare(src + j * es, src + i * es) < 0;
        std::memcpy(dst + k++ * es, src + (right ? j++ : i++) * es, es);
      }
      std::memcpy(dst + k * es, src + i * es, (mid - i) * es);
      k += mid - i;
      std::memcpy(dst + k * es, src + j * es, (end - j) * es);
    }
    std::swap(src, dst);
  }
  if (src != entries_.data()) entries_.swap(other);
}

int KeyLoad::Flush(const std::function<void()>& between) {
  const uint32_t len = tree_->key_len(), es = len + 4;
  // A key of few distinct values sorts those alone; any other key's entries
  // are merge sorted in place of their bytes (an index sorted instead would
  // miss the CPU cache at nearly every comparison).
  if (!SortByValue()) MergeSort();
  // An entry given twice goes into the tree once, as an insert would have it.
  uint8_t* sorted = entries_.data();
  const size_t count = entries_.size() / es;
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    if (kept > 0 && Compare(sorted + (kept - 1) * es, sorted + i * es) == 0) continue;
    if (kept != i) std::memmove(sorted + kept * es, sorted + i * es, es);
    ++kept;
  }
  auto entry = [&](uint32_t i) -> const uint8_t* { return sorted + static_cast<size_t>(i) * es; };
  bool empty = false;
  int st = tree_->IsEmpty(&empty);
  if (st == kRdmOk && empty) {
    st = tree_->Load(static_cast<uint32_t>(kept), entry, between);
  } else {
    for (size_t i = 0; st == kRdmOk && i < kept; ++i) {
      st =
          tree_->Insert(entry(static_cast<uint32_t>(i)), Get32(entry(static_cast<uint32_t>(i)) + len), false);
      between();
    }
  }
  entries_ = std::vector<uint8_t>();
  return st;
}

}  // namespace qel::storage
