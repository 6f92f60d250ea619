// qeldb_bench: qeldb beside SQLite and LMDB on the same records, qeldb driven
// through the exports of libqeldb.so as a host drives it. Workloads (each at
// every size; LMDB runs 1, 3, 4 and 6):
//   1  bulk insert of all records in one transaction
//   2  durable transactions of one insert each
//   3  unique-key lookups in random order
//   4  list searches of a key range of 100 records
//   4b the same, 4 users at once, a thread each
//   5  count of the table
//   6  natural-order scan of the whole table
//   7  modify by key in random order, each durable
//   8a 4 threads of lookups at once, a connection each
//   8b 2 processes of lookups at once
//   9  explicit transactions on 2 records: 1 thread; 2 processes x 4 threads
//   10 SQL texts through SrvSqlOperation beside sqlite3_exec of the same text
//   11 archive, restore and key rebuild (SQLite's column: tar and gzip -1 of
//      its database, and REINDEX)
// Every store runs each workload in a child process of its own, whose peak
// memory (ru_maxrss) goes beside its rate. Each size runs --runs times, the
// stores taking turns (each run on a database of its own, made by its bulk
// insert); the table gives the median and the spread of the runs, then the
// bulk insert's peak memory, the growth of lookups with the size and 4
// connections against 1. Prints Markdown.
//
//   qeldb_bench [--sizes=10000,100000,1000000] [--stores=qeldb,sqlite,lmdb]
//               [--workloads=lookup,scan,...] [--seconds=1] [--runs=5]
//               [--dir=FOLDER]
//
// The databases lie in a scratch folder under --dir ($TMPDIR or /tmp),
// removed at the end.
#include <lmdb.h>
#include <sqlite3.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "BenchProcess.h"
#include "BenchStore.h"
#include "ResultTable.h"
#include "Workload.h"
#include "platform/NamedMutex.h"

namespace bench {
namespace {

struct Options {
  std::vector<int32_t> sizes = {10000, 100000, 1000000};
  std::vector<std::string> stores = {"qeldb", "sqlite", "lmdb"};
  std::vector<std::string> workloads;  // empty: all
  double seconds = 1.0;
  int runs = 5;
  std::string dir;
};

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char* name) -> const char* {
      size_t length = std::strlen(name);
      return arg.compare(0, length, name) == 0 ? arg.c_str() + length : nullptr;
    };
    if (const char* v = value("--sizes=")) {
      o.sizes.clear();
      for (const std::string& s : Split(v)) o.sizes.push_back(std::atoi(s.c_str()));
    } else if (const char* v = value("--stores=")) {
      o.stores = Split(v);
    } else if (const char* v = value("--workloads=")) {
      o.workloads = Split(v);
    } else if (const char* v = value("--seconds=")) {
      o.seconds = std::atof(v);
    } else if (const char* v = value("--runs=")) {
      o.runs = std::atoi(v);
    } else if (const char* v = value("--dir=")) {
      o.dir = v;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return false;
    }
  }
  for (int32_t n : o.sizes) {
    if (n < 100) {
      std::fprintf(stderr, "sizes must be at least 100 records\n");
      return false;
    }
  }
  for (const std::string& s : o.stores) {
    if (s != "qeldb" && s != "sqlite" && s != "lmdb") {
      std::fprintf(stderr, "unknown store %s\n", s.c_str());
      return false;
    }
  }
  for (const std::string& w : o.workloads) {
    if (FindWorkload(w) == nullptr) {
      std::fprintf(stderr, "unknown workload %s\n", w.c_str());
      return false;
    }
  }
  return o.seconds > 0 && o.runs > 0;
}

// ---- child side

void Report(const std::string& line) {
  std::string text = line + "\n";
  if (::write(BenchProcess::kReportFd, text.data(), text.size()) < 0) std::_Exit(3);
}

// Tells the parent the store is open and waits for its go.
void ReadyAndWait() {
  Report("ready");
  char go;
  if (::read(STDIN_FILENO, &go, 1) != 1) std::_Exit(3);
}

void NoWait() {}

// Runs one workload: --child STORE WORKLOAD RECORDS FOLDER SECONDS.
int RunChild(int argc, char** argv) {
  if (argc != 7) return 2;
  std::string store = argv[2], key = argv[3], folder = argv[5];
  int32_t records = std::atoi(argv[4]);
  double seconds = std::atof(argv[6]);
  try {
    Measurement m =
        RunWorkload(store, key, records, folder, seconds, ProcessCount(key) > 1 ? ReadyAndWait : NoWait);
    char line[64];
    std::snprintf(line, sizeof line, "ok %llu %.6f", static_cast<unsigned long long>(m.ops), m.seconds);
    Report(line);
  } catch (const BenchUnsupported& e) {
    Report(std::string("na ") + e.what());
  } catch (const std::exception& e) {
    Report(std::string("fail ") + e.what());
  }
  return 0;
}

// ---- parent side

// The result of a child's last report line.
void TakeReport(const std::string& line, Cell& cell, uint64_t& ops, double& seconds) {
  if (line.rfind("ok ", 0) == 0) {
    unsigned long long count = 0;
    double secs = 0;
    if (std::sscanf(line.c_str() + 3, "%llu %lf", &count, &secs) == 2) {
      ops += count;
      seconds = std::max(seconds, secs);
      return;
    }
  }
  // "na TEXT": a missing export or an operation the store lacks; "fail TEXT".
  size_t space = line.find(' ');
  std::string word = line.substr(0, space);
  std::string text = space == std::string::npos ? "" : line.substr(space + 1);
  Cell::State state = word == "na" ? Cell::State::kUnsupported : Cell::State::kFailed;
  if (text.empty()) text = "the process ended without a report";
  // A failure outranks a missing export.
  if (cell.state != Cell::State::kFailed || cell.note.empty()) {
    cell.state = state;
    cell.note = text;
  }
}

Cell RunCell(const std::string& store, const std::string& key, int32_t records, const std::string& folder,
             double seconds) {
  std::vector<std::unique_ptr<BenchProcess>> children;
  const int count = ProcessCount(key);
  for (int i = 0; i < count; ++i) {
    children.push_back(std::make_unique<BenchProcess>(std::vector<std::string>{
        "--child", store, key, std::to_string(records), folder, std::to_string(seconds)}));
  }
  Cell cell;
  cell.state = Cell::State::kMeasured;
  uint64_t ops = 0;
  double elapsed = 0;
  std::vector<std::string> first(static_cast<size_t>(count));
  if (count > 1) {
    // All open before any starts: the processes work at the same time.
    for (int i = 0; i < count; ++i)
      first[static_cast<size_t>(i)] = children[static_cast<size_t>(i)]->ReadLine();
    for (int i = 0; i < count; ++i) {
      if (first[static_cast<size_t>(i)] == "ready") children[static_cast<size_t>(i)]->Signal();
    }
  }
  long peakKiB = 0;
  for (int i = 0; i < count; ++i) {
    BenchProcess& child = *children[static_cast<size_t>(i)];
    std::string line = count > 1 && first[static_cast<size_t>(i)] != "ready" ? first[static_cast<size_t>(i)]
                                                                             : child.ReadLine();
    BenchProcess::Exit exit = child.Wait();
    if (line.empty() && !(WIFEXITED(exit.status) && WEXITSTATUS(exit.status) == 0)) {
      line = "fail the process ended with status " + std::to_string(exit.status);
    }
    TakeReport(line, cell, ops, elapsed);
    peakKiB = std::max(peakKiB, exit.peakRssKiB);
  }
  cell.peakMiB = static_cast<double>(peakKiB) / 1024.0;
  if (cell.state == Cell::State::kMeasured)
    cell.rates = {elapsed > 0 ? static_cast<double>(ops) / elapsed : 0};
  return cell;
}

std::string FirstLineWith(const char* path, const char* prefix) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) {
      size_t colon = line.find(':');
      return colon == std::string::npos ? line : line.substr(line.find_first_not_of(" \t", colon + 1));
    }
  }
  return "?";
}

// "24678064 kB" as "23.5 GiB".
std::string GiB(const std::string& kiB) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f GiB", std::atof(kiB.c_str()) / (1024.0 * 1024.0));
  return text;
}

// The 1-minute load average: a machine shared with other work slows the
// workloads that start a thread per request most.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string oneMinute;
  in >> oneMinute;
  return oneMinute.empty() ? "?" : oneMinute;
}

std::string Machine(const Options& o, const std::string& startLoad) {
  struct utsname u {};
  ::uname(&u);
  char date[32];
  std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&now));
  std::ostringstream text;
  text << "Machine: " << FirstLineWith("/proc/cpuinfo", "model name") << ", "
       << std::thread::hardware_concurrency() << " logical CPUs, "
       << GiB(FirstLineWith("/proc/meminfo", "MemTotal")) << " RAM, Linux " << u.release << "; SQLite "
       << sqlite3_libversion() << ", LMDB " << MDB_VERSION_MAJOR << "." << MDB_VERSION_MINOR << "."
       << MDB_VERSION_PATCH << ". Run " << date << ", about " << o.seconds
       << " s per timed loop, load average " << startLoad << " at the start and " << LoadAverage()
       << " at the end.";
  return text.str();
}

// One run of every wanted workload of a store at one size, on a database of
// its own that the bulk insert makes.
void RunStore(const Options& o, const std::string& store, int32_t n, int run, const std::string& root,
              ResultTable& table) {
  const std::string folder = root + store + "-" + std::to_string(n) + "-" + std::to_string(run) + "/";
  std::filesystem::create_directories(folder);
  bool loaded = true;
  for (const std::string& key : RunOrder()) {
    const WorkloadInfo& w = *FindWorkload(key);
    bool wanted = o.workloads.empty() || key == "bulk-insert" ||
                  std::find(o.workloads.begin(), o.workloads.end(), key) != o.workloads.end();
    if (!wanted || (store == "lmdb" && !w.lmdb)) continue;
    Cell cell;
    if (!loaded) {
      cell.note = "no database: the bulk insert failed";
    } else {
      try {
        cell = RunCell(store, key, n, folder, o.seconds);
      } catch (const BenchError& e) {
        cell.note = e.what();
      }
    }
    // The other workloads work on the records the bulk insert wrote.
    if (key == "bulk-insert") loaded = cell.state == Cell::State::kMeasured;
    std::fprintf(stderr, "run %d %-7s %8d  %-12s %14s %-15s %6.0f MiB  %s\n", run + 1, store.c_str(), n,
                 key.c_str(),
                 cell.rates.empty() ? "-" : std::to_string(static_cast<long long>(cell.rates[0])).c_str(),
                 w.unit, cell.peakMiB, cell.note.c_str());
    table.Add(key, n, store, cell);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

int RunAll(const Options& o) {
  std::string base = o.dir;
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  std::string pattern = base + "/qeldb_bench_XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string root = pattern + "/";
  // The library's named mutexes of this run, apart from any other qeldb user.
  ::setenv("QELDB_IPC_PREFIX", ("qelbench" + std::to_string(::getpid()) + "_").c_str(), 1);

  const std::string startLoad = LoadAverage();
  ResultTable table(o.stores);
  for (int32_t n : o.sizes) {
    for (int run = 0; run < o.runs; ++run) {
      // The stores take turns, the first of one run last in the next, so
      // that a change of the machine's load meets all of them alike.
      std::vector<std::string> order = o.stores;
      std::rotate(order.begin(), order.begin() + run % static_cast<int>(order.size()), order.end());
      for (const std::string& store : order) RunStore(o, store, n, run, root, table);
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  qel::NamedMutex::Remove("qelbdsrv");
  qel::NamedMutex::Remove("qelbdsrvA");

  std::printf("\n");
  table.Print(stdout, o.sizes, o.runs, Machine(o, startLoad));
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return bench::RunChild(argc, argv);
  bench::Options options;
  if (!bench::ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: qeldb_bench [--sizes=N,...] [--stores=qeldb,sqlite,lmdb] [--workloads=KEY,...] "
                 "[--seconds=S] [--runs=N] [--dir=FOLDER]\n");
    return 2;
  }
  return bench::RunAll(options);
}
