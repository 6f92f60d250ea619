#include "BenchRecord.h"

#include <cstdio>

namespace bench {

BenchRecord MakeRecord(int32_t id) { return MakeRecord(id, id); }

BenchRecord MakeRecord(int32_t id, int32_t amount) {
  BenchRecord r{};
  r.id = id;
  std::snprintf(r.name, sizeof r.name, "customer-%04d", id % kNameCount);
  std::snprintf(r.city, sizeof r.city, "city-%02d", id % 50);
  r.amount = amount;
  r.age = static_cast<int16_t>(18 + id % 70);
  return r;
}

std::vector<int32_t> LoadOrder(int32_t n) {
  // A prime that divides no power of ten: i -> i * kStep mod n is then a
  // permutation of 0..n-1 for every size the benchmark runs.
  constexpr uint64_t kStep = 1000003;
  std::vector<int32_t> ids(static_cast<size_t>(n));
  for (uint64_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int32_t>(i * kStep % static_cast<uint64_t>(n)) + 1;
  return ids;
}

}  // namespace bench
