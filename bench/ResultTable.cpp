/*
 * Collects benchmark runs and prints them as Markdown tables. Add merges the runs of one workload,
 * record count and store into a single Cell, and Print reads the merged cells, so the runs have to
 * be added first. Print writes the main table, hands over to PrintMemory, PrintGrowth and
 * PrintScaling, and ends with the notes and the machine line. A missing value travels as an empty
 * string, which leaves its place in the table blank.
 */
#include "ResultTable.h"

#include <algorithm>
#include <cmath>

#include "Workload.h"

namespace bench {
namespace {

// The bulk insert of 10^6 records stays below this at the default limits.
constexpr double kBulkMemoryGoalMiB = 64;
constexpr double kMemoryGoal = 2.0;    // qeldb's peak at most this times SQLite's
constexpr double kListsScaling = 3.0;  // 4 users of list searches against 1

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

bool Measured(const Cell* c) {
  return c != nullptr && c->state == Cell::State::kMeasured && !c->rates.empty();
}

// The median rate with three significant digits at least, and its spread.
std::string Rate(const Cell* c) {
  if (c == nullptr) return "";
  if (c->state == Cell::State::kUnsupported) return "n/a";
  if (!Measured(c)) return "failed";
  double m = c->Median();
  // Rates from 100 up lose their decimals and smaller ones keep one: 1250 prints as 1250 and 42.5
  // as 42.5. A single run has no range, so it gets no ± part.
  std::string text = Format(m >= 100 ? "%.0f" : "%.1f", m);
  if (c->rates.size() > 1) text += Format(" ±%.0f%%", 100 * c->Spread());
  return text;
}

std::string Ratio(const Cell* a, const Cell* b) {
  // The check on the divisor prevents a division by zero, and the empty string tells Goal that
  // there is nothing to judge.
  if (!Measured(a) || !Measured(b) || b->Median() <= 0) return "";
  return Format("%.2f", a->Median() / b->Median());
}

// ">= 3.0 met" / ">= 3.0 short" (ratio as Ratio gave it).
std::string Goal(const std::string& ratio, double goal, const char* against = "") {
  std::string text = std::string(against) + Format(">= %.1f", goal);
  // The formatted ratio is compared, so the verdict agrees with the two decimals the reader sees:
  // 2.996 arrives as 3.00 and meets 3.0. An empty ratio leaves the goal without a verdict.
  if (!ratio.empty()) text += std::stod(ratio) >= goal ? " met" : " short";
  return text;
}

std::string Memory(const Cell* c) {
  if (c == nullptr || c->peakMiB <= 0) return "";
  return Format("%.0f", c->peakMiB);
}

const char* StoreTitle(const std::string& store) {
  if (store == "qeldb") return "qeldb";
  if (store == "sqlite") return "SQLite";
  return "LMDB";
}

}  // namespace

double Cell::Median() const {
  if (rates.empty()) return 0;
  // A copy is sorted because the method is const and rates keeps the order of the runs. An odd
  // count takes the middle value; for 10, 20, 30 and 40 the middle two give (20 + 30) / 2 = 25.
  std::vector<double> sorted = rates;
  std::sort(sorted.begin(), sorted.end());
  size_t n = sorted.size();
  return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

double Cell::Spread() const {
  double m = Median();
  if (rates.size() < 2 || m <= 0) return 0;
  auto [lo, hi] = std::minmax_element(rates.begin(), rates.end());
  // Runs of 90, 100 and 110 give 20 / 200 = 0.1, which Rate prints as ±10%.
  return (*hi - *lo) / (2 * m);
}

void ResultTable::Add(const std::string& workload, int32_t records, const std::string& store,
                      const Cell& run) {
  auto [it, first] = cells_.try_emplace({workload, records, store}, run);
  if (first) return;
  Cell& c = it->second;
  c.peakMiB = std::max(c.peakMiB, run.peakMiB);
  // Measured rates are appended whatever the earlier runs gave, but the state stays, so one failed
  // run makes Rate print "failed" for the cell. The first failure keeps its note, while an
  // unsupported state can still be replaced by a later failure.
  if (run.state == Cell::State::kMeasured) {
    c.rates.insert(c.rates.end(), run.rates.begin(), run.rates.end());
  } else if (c.state != Cell::State::kFailed) {
    c.state = run.state;
    c.note = run.note;
  }
}

const Cell* ResultTable::Find(const std::string& workload, int32_t records, const std::string& store) const {
  auto it = cells_.find({workload, records, store});
  return it != cells_.end() ? &it->second : nullptr;
}

bool ResultTable::Has(const char* store) const {
  return std::find(stores_.begin(), stores_.end(), store) != stores_.end();
}

void ResultTable::Print(std::FILE* out, const std::vector<int32_t>& sizes, int runs,
                        const std::string& machine) const {
  // Ratio columns compare qeldb with another store, so they need both. The same conditions guard
  // the header here and the rows below; they must change together or the columns shift.
  const bool ratios = Has("qeldb");
  std::fprintf(out,
               "Each rate is the median of %d runs, the stores taking turns; ±: half the range of the runs "
               "over the median.\n\n",
               runs);
  std::string header = "| workload | records | unit |";
  std::string rule = "|---|---:|---|";
  for (const std::string& s : stores_) {
    header += std::string(" ") + StoreTitle(s) + " |";
    rule += "---:|";
  }
  if (ratios && Has("sqlite")) {
    header += " qeldb/SQLite |";
    rule += "---:|";
  }
  if (ratios && Has("lmdb")) {
    header += " qeldb/LMDB |";
    rule += "---:|";
  }
  header += " goal |";
  rule += "---|";
  for (const std::string& s : stores_) {
    header += std::string(" ") + StoreTitle(s) + " MiB |";
    rule += "---:|";
  }
  std::fprintf(out, "%s\n%s\n", header.c_str(), rule.c_str());

  // One note for the sizes that share it.
  std::vector<std::pair<std::string, std::string>> notes;  // {subject and text, sizes}
  for (const WorkloadInfo& w : Workloads()) {
    for (int32_t n : sizes) {
      bool any = false;
      for (const std::string& s : stores_) any |= Find(w.key, n, s) != nullptr;
      if (!any) continue;
      std::string row = std::string("| ") + w.label + " | " + std::to_string(n) + " | " + w.unit + " |";
      for (const std::string& s : stores_) row += " " + Rate(Find(w.key, n, s)) + " |";
      const Cell* q = Find(w.key, n, "qeldb");
      std::string goal;
      if (ratios && Has("sqlite")) {
        std::string ratio = Ratio(q, Find(w.key, n, "sqlite"));
        row += " " + ratio + " |";
        if (w.goal > 0) goal = Goal(ratio, w.goal);
      }
      if (ratios && Has("lmdb")) {
        std::string ratio = w.lmdb ? Ratio(q, Find(w.key, n, "lmdb")) : "";
        row += " " + ratio + " |";
        // A row can carry two goals, as in ">= 3.0 met; LMDB >= 0.5 short".
        if (w.lmdbGoal > 0) goal += (goal.empty() ? "" : "; ") + Goal(ratio, w.lmdbGoal, "LMDB ");
      }
      row += " " + (goal.empty() ? std::string("-") : goal) + " |";
      for (const std::string& s : stores_) row += " " + Memory(Find(w.key, n, s)) + " |";
      std::fprintf(out, "%s\n", row.c_str());
      for (const std::string& s : stores_) {
        const Cell* c = Find(w.key, n, s);
        if (c == nullptr || c->note.empty()) continue;
        // The subject leaves out the size, so one note seen at 1000 and 10000 records becomes a
        // single line ending in "(records: 1000, 10000)".
        std::string subject = std::string(StoreTitle(s)) + ", " + w.label + ": " + c->note;
        auto same =
            std::find_if(notes.begin(), notes.end(), [&](const auto& e) { return e.first == subject; });
        if (same == notes.end()) {
          notes.emplace_back(subject, std::to_string(n));
        } else {
          same->second += ", " + std::to_string(n);
        }
      }
    }
  }
  PrintMemory(out, sizes);
  PrintGrowth(out, sizes);
  PrintScaling(out, sizes);
  if (!notes.empty()) std::fprintf(out, "\n");
  for (const auto& [subject, at] : notes)
    std::fprintf(out, "- %s (records: %s)\n", subject.c_str(), at.c_str());
  std::fprintf(out, "\n%s\n", machine.c_str());
}

// Peak resident memory of the bulk insert's process, qeldb against SQLite
// with a page cache of the same size.
void ResultTable::PrintMemory(std::FILE* out, const std::vector<int32_t>& sizes) const {
  if (!Has("qeldb") || !Has("sqlite")) return;
  std::fprintf(out,
               "\nPeak memory of the bulk insert (largest of the runs, ru_maxrss):\n\n"
               "| records | qeldb MiB | SQLite MiB | qeldb/SQLite | goal |\n|---:|---:|---:|---:|---|\n");
  for (int32_t n : sizes) {
    const Cell* q = Find("bulk-insert", n, "qeldb");
    const Cell* s = Find("bulk-insert", n, "sqlite");
    // A peak of 0 stands for no memory figure, so the row is dropped instead of dividing by it.
    if (q == nullptr || s == nullptr || q->peakMiB <= 0 || s->peakMiB <= 0) continue;
    const double ratio = q->peakMiB / s->peakMiB;
    // Here less is better, and the unrounded ratio is compared: 50 MiB against 30 is 1.67 and
    // meets 2.0. From a million records on, qeldb's own peak must also stay under 64 MiB.
    std::string goal = Format("<= %.1f", kMemoryGoal) + (ratio <= kMemoryGoal ? " met" : " short");
    if (n >= 1000000)
      goal +=
          Format("; < %.0f MiB", kBulkMemoryGoalMiB) + (q->peakMiB < kBulkMemoryGoalMiB ? " met" : " short");
    std::fprintf(out, "| %d | %.0f | %.0f | %.2f | %s |\n", n, q->peakMiB, s->peakMiB, ratio, goal.c_str());
  }
}

// Time per lookup against log2 n: a tree's descent grows by one level per
// doubling at most.
void ResultTable::PrintGrowth(std::FILE* out, const std::vector<int32_t>& sizes) const {
  // A store gets columns if it has a lookup cell at the first size, and growth needs at least two
  // sizes to show.
  std::vector<std::string> stores;
  for (const std::string& s : stores_)
    if (Find("lookup", sizes.front(), s) != nullptr) stores.push_back(s);
  if (stores.empty() || sizes.size() < 2) return;
  std::string header = "| records | log2 n |", rule = "|---:|---:|";
  for (const std::string& s : stores) {
    header += std::string(" ") + StoreTitle(s) + " µs/lookup | " + StoreTitle(s) + " ns/log2 n |";
    rule += "---:|---:|";
  }
  std::fprintf(out, "\nGrowth of unique-key lookups (3) with the size:\n\n%s\n%s\n", header.c_str(),
               rule.c_str());
  for (int32_t n : sizes) {
    const double log2n = std::log2(static_cast<double>(n));
    std::string row = "| " + std::to_string(n) + " | " + Format("%.1f", log2n) + " |";
    for (const std::string& s : stores) {
      const Cell* c = Find("lookup", n, s);
      if (!Measured(c) || c->Median() <= 0) {
        // Fills both columns of this store so that the next store's values stay under their
        // headings.
        row += " | |";
        continue;
      }
      // The rate is lookups per second, so 1e6 over it gives microseconds. At 500000 per second
      // and n = 1048576 that is 2.00 µs, and 2000 / 20 = 100 ns per doubling.
      const double us = 1e6 / c->Median();
      row += " " + Format("%.2f", us) + " | " + Format("%.0f", 1000 * us / log2n) + " |";
    }
    std::fprintf(out, "%s\n", row.c_str());
  }
}

// Four connections at once against one: lookups (single-record exports,
// serialised by the API mutex by design: reported) and list searches
// (worker threads without the mutex: goal 3).
void ResultTable::PrintScaling(std::FILE* out, const std::vector<int32_t>& sizes) const {
  struct Pair {
    const char* label;
    const char* four;
    const char* one;
    double goal;
  };
  const Pair pairs[] = {{"lookups, 4 threads (8a) / 1 (3)", "threads", "lookup", 0},
                        {"key-range lists, 4 users (4b) / 1 (4)", "lists4", "range", kListsScaling}};
  std::vector<std::string> stores;
  for (const std::string& s : stores_)
    if (s != "lmdb") stores.push_back(s);
  std::string header = "| rows | records |", rule = "|---|---:|";
  for (const std::string& s : stores) {
    header += std::string(" ") + StoreTitle(s) + " |";
    rule += "---:|";
  }
  header += " goal (qeldb) |";
  rule += "---|";
  bool printed = false;
  for (const Pair& p : pairs) {
    for (int32_t n : sizes) {
      if (Find(p.four, n, "qeldb") == nullptr && Find(p.four, n, "sqlite") == nullptr) continue;
      // The heading waits for the first row, so nothing is printed when neither qeldb nor SQLite
      // ran these workloads.
      if (!printed) {
        std::fprintf(out, "\nFour at once against one (rates of 4 over the rate of 1):\n\n%s\n%s\n",
                     header.c_str(), rule.c_str());
        printed = true;
      }
      std::string row = std::string("| ") + p.label + " | " + std::to_string(n) + " |";
      for (const std::string& s : stores) row += " " + Ratio(Find(p.four, n, s), Find(p.one, n, s)) + " |";
      std::string ratio = Ratio(Find(p.four, n, "qeldb"), Find(p.one, n, "qeldb"));
      row += " " + (p.goal > 0 ? Goal(ratio, p.goal) : std::string("- (serialised by design)")) + " |";
      std::fprintf(out, "%s\n", row.c_str());
    }
  }
}

}  // namespace bench
