// ResultTable: the figures of one benchmark run, by workload, size and store,
// printed as a Markdown table (rates, the ratios qeldb/SQLite and qeldb/LMDB,
// peak memory of each store's process) with the notes of every cell that has
// no rate.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace bench {

struct Cell {
  enum class State { kMeasured, kUnsupported, kFailed } state = State::kFailed;
  double rate = 0;     // operations per second
  double peakMiB = 0;  // of the store's process (the larger of two)
  std::string note;    // why there is no rate
};

class ResultTable {
 public:
  explicit ResultTable(std::vector<std::string> stores) : stores_(std::move(stores)) {}

  void Set(const std::string& workload, int32_t records, const std::string& store, Cell cell);
  const Cell* Find(const std::string& workload, int32_t records, const std::string& store) const;

  // The table, rows in workload order and then by size, and below it the
  // notes and the machine description.
  void Print(std::FILE* out, const std::vector<int32_t>& sizes, const std::string& machine) const;

 private:
  std::vector<std::string> stores_;
  std::map<std::tuple<std::string, int32_t, std::string>, Cell> cells_;
};

}  // namespace bench
