#include "BenchRecord.h"

#include <cstring>

namespace bench {

BenchRecord MakeRecord(int32_t id) { return MakeRecord(id, id); }

namespace {

// `prefix` and then `value` in exactly `digits` decimal digits; the timed
// loops make a record per insert, so this stays far cheaper than printf.
void PutText(char* out, const char* prefix, int32_t value, int digits) {
  size_t length = std::strlen(prefix);
  std::memcpy(out, prefix, length);
  for (int i = digits - 1; i >= 0; --i, value /= 10)
    out[length + static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
}

}  // namespace

BenchRecord MakeRecord(int32_t id, int32_t amount) {
  BenchRecord r{};
  r.id = id;
  PutText(r.name, "customer-", id % kNameCount, 4);
  PutText(r.city, "city-", id % 50, 2);
  r.amount = amount;
  r.age = static_cast<int16_t>(18 + id % 70);
  return r;
}

std::vector<int32_t> LoadOrder(int32_t n) {
  // A prime that divides no power of ten: i -> i * kStep mod n is then a
  // permutation of 0..n-1 for every size the benchmark runs.
  constexpr uint64_t kStep = 1000003;
  std::vector<int32_t> ids(static_cast<size_t>(n));
  for (uint64_t i = 0; i < ids.size(); ++i)
    ids[i] = static_cast<int32_t>(i * kStep % static_cast<uint64_t>(n)) + 1;
  return ids;
}

}  // namespace bench
