// ResultTable: the figures of one benchmark run, by workload, size and store,
// printed as Markdown: per workload the median rate of the runs and their
// spread, the ratios qeldb/SQLite and qeldb/LMDB with the goals, peak memory
// of each store's process; then the peak memory of the bulk insert, the
// growth of lookups with the size, and 4 against 1 of the threaded rows;
// then the notes of every cell that has no rate.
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
  std::vector<double> rates;  // operations per second, one per run
  double peakMiB = 0;         // of the store's process (the largest of all runs)
  std::string note;           // why there is no rate

  double Median() const;
  // Half the range of the runs over their median (0 for one run).
  double Spread() const;
};

class ResultTable {
 public:
  explicit ResultTable(std::vector<std::string> stores) : stores_(std::move(stores)) {}

  // Adds one run's cell: its rate joins the others; a failure or a missing
  // export stands for the whole cell.
  void Add(const std::string& workload, int32_t records, const std::string& store, const Cell& run);
  const Cell* Find(const std::string& workload, int32_t records, const std::string& store) const;

  void Print(std::FILE* out, const std::vector<int32_t>& sizes, int runs, const std::string& machine) const;

 private:
  void PrintMemory(std::FILE* out, const std::vector<int32_t>& sizes) const;
  void PrintGrowth(std::FILE* out, const std::vector<int32_t>& sizes) const;
  void PrintScaling(std::FILE* out, const std::vector<int32_t>& sizes) const;
  bool Has(const char* store) const;

  std::vector<std::string> stores_;
  std::map<std::tuple<std::string, int32_t, std::string>, Cell> cells_;
};

}  // namespace bench
