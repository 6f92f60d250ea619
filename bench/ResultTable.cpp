#include "ResultTable.h"

#include <algorithm>

#include "Workload.h"

namespace bench {
namespace {

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// A rate with three significant digits at least, in the column's units.
std::string Rate(const Cell* c) {
  if (c == nullptr) return "";
  if (c->state == Cell::State::kUnsupported) return "n/a";
  if (c->state == Cell::State::kFailed) return "failed";
  return Format(c->rate >= 100 ? "%.0f" : "%.1f", c->rate);
}

std::string Ratio(const Cell* a, const Cell* b) {
  if (a == nullptr || b == nullptr || a->state != Cell::State::kMeasured ||
      b->state != Cell::State::kMeasured || b->rate <= 0) {
    return "";
  }
  return Format("%.2f", a->rate / b->rate);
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

void ResultTable::Set(const std::string& workload, int32_t records, const std::string& store, Cell cell) {
  cells_[{workload, records, store}] = std::move(cell);
}

const Cell* ResultTable::Find(const std::string& workload, int32_t records, const std::string& store) const {
  auto it = cells_.find({workload, records, store});
  return it != cells_.end() ? &it->second : nullptr;
}

void ResultTable::Print(std::FILE* out, const std::vector<int32_t>& sizes, const std::string& machine) const {
  auto has = [&](const char* store) {
    return std::find(stores_.begin(), stores_.end(), store) != stores_.end();
  };
  const bool ratios = has("qeldb");
  std::string header = "| workload | records | unit |";
  std::string rule = "|---|---:|---|";
  for (const std::string& s : stores_) {
    header += std::string(" ") + StoreTitle(s) + " |";
    rule += "---:|";
  }
  if (ratios && has("sqlite")) {
    header += " qeldb/SQLite | goal |";
    rule += "---:|---|";
  }
  if (ratios && has("lmdb")) {
    header += " qeldb/LMDB |";
    rule += "---:|";
  }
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
      if (ratios && has("sqlite")) {
        std::string ratio = Ratio(q, Find(w.key, n, "sqlite"));
        std::string goal = w.goal > 0 ? Format(">= %.1f", w.goal) : "-";
        if (!ratio.empty() && w.goal > 0) goal += std::stod(ratio) >= w.goal ? " met" : " short";
        row += " " + ratio + " | " + goal + " |";
      }
      if (ratios && has("lmdb")) row += " " + Ratio(q, Find(w.key, n, "lmdb")) + " |";
      for (const std::string& s : stores_) row += " " + Memory(Find(w.key, n, s)) + " |";
      std::fprintf(out, "%s\n", row.c_str());
      for (const std::string& s : stores_) {
        const Cell* c = Find(w.key, n, s);
        if (c == nullptr || c->note.empty()) continue;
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
  if (!notes.empty()) std::fprintf(out, "\n");
  for (const auto& [subject, at] : notes)
    std::fprintf(out, "- %s (records: %s)\n", subject.c_str(), at.c_str());
  std::fprintf(out, "\n%s\n", machine.c_str());
}

}  // namespace bench
