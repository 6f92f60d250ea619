#include "storage/KeyLoad.h"

#include <algorithm>
#include <cstring>

#include "storage/Bytes.h"
#include "storage/RdmStatus.h"

namespace qel::storage {

void KeyLoad::Add(const uint8_t* key, uint32_t addr) {
  const uint32_t len = tree_->key_len();
  const size_t at = entries_.size();
  entries_.resize(at + len + 4);
  std::memcpy(entries_.data() + at, key, len);
  Put32(entries_.data() + at + len, addr);
}

int KeyLoad::Flush(const std::function<void()>& between) {
  const uint32_t len = tree_->key_len(), es = len + 4;
  const auto count = static_cast<uint32_t>(entries_.size() / es);
  const uint8_t* base = entries_.data();
  const KeyComparator* cmp = tree_->comparator();
  auto at = [&](uint32_t i) { return base + static_cast<size_t>(i) * es; };
  // Tree order: the key's order, then the address.
  auto compare = [&](uint32_t a, uint32_t b) {
    const int c = cmp->Compare(at(a), at(b));
    return c != 0 ? c : (Get32(at(a) + len) > Get32(at(b) + len)) - (Get32(at(a) + len) < Get32(at(b) + len));
  };
  std::vector<uint32_t> order(count);
  for (uint32_t i = 0; i < count; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return compare(a, b) < 0; });
  // An entry given twice goes into the tree once, as an insert would have it.
  order.erase(
      std::unique(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return compare(a, b) == 0; }),
      order.end());
  bool empty = false;
  int st = tree_->IsEmpty(&empty);
  if (st == kRdmOk && empty) {
    st = tree_->Load(
        static_cast<uint32_t>(order.size()), [&](uint32_t i) { return at(order[i]); }, between);
  } else {
    for (size_t i = 0; st == kRdmOk && i < order.size(); ++i) {
      st = tree_->Insert(at(order[i]), Get32(at(order[i]) + len), false);
      between();
    }
  }
  entries_.clear();
  entries_.shrink_to_fit();
  return st;
}

}  // namespace qel::storage
