// BenchRecord: the one record every store of the benchmark holds, and the
// key sequences the workloads draw from, so that each store gets the same
// bytes in the same order.
//
// Byte layout (packed, little-endian; qeldb's record buffer of the ITEM
// record, SQLite's row and LMDB's value):
//
//   offset  size  field
//   0       i32   ID      unique key, 1..n
//   4       c24   NAME    key with duplicates: one of 1000 names
//   28      c16   CITY
//   44      i32   AMOUNT  the field the modify workload changes
//   48      i16   AGE
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace bench {

#pragma pack(push, 1)
struct BenchRecord {
  int32_t id;
  char name[24];
  char city[16];
  int32_t amount;
  int16_t age;
};
#pragma pack(pop)
static_assert(sizeof(BenchRecord) == 50);

// Records with ids 1..n spread over this many names, so each name key has
// about n / kNameCount duplicates.
inline constexpr int32_t kNameCount = 1000;

// The record of `id` as the load writes it; `amount` defaults to the id.
BenchRecord MakeRecord(int32_t id);
BenchRecord MakeRecord(int32_t id, int32_t amount);

// The ids 1..n in the order the load inserts them: a fixed permutation, so
// that the keys arrive scattered as they do in real use, not in key order.
std::vector<int32_t> LoadOrder(int32_t n);

// Uniform random ids in 1..n, the same sequence for every store and run.
class IdSequence {
 public:
  IdSequence(int32_t n, uint64_t seed) : n_(n), rng_(seed) {}
  int32_t Next() { return static_cast<int32_t>(rng_() % static_cast<uint64_t>(n_)) + 1; }

 private:
  int32_t n_;
  std::mt19937_64 rng_;
};

}  // namespace bench
