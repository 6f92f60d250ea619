// List search and count through the library's exports beside SQLite, same
// data in the same run, at 10^5 and 10^6 records (a 24-byte record with a
// unique 32-bit key; SQLite: a table with a unique index, prepared
// statements):
//   Between   the records whose key lies in the middle half of the keys
//             (SrvFindBetween on a worker thread; SQLite: SELECT ... WHERE
//             key BETWEEN ? AND ?, reading every column)
//   Count     the number of records (SrvGetCount on a worker thread; SQLite:
//             SELECT COUNT(*))
// Rates are records per second of wall time (the work runs on a worker); the end of the output lists the
// ratios, library / SQLite.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "QelCliStl/tables/DictionaryBuilder.h"
#include "include/qeldb.h"
#include "platform/ProcessInfo.h"
#include "storage/RdmApi.h"

namespace {

#pragma pack(push, 1)
// Times a range search and a record count, once through the library's exported functions and once
// through SQLite, on equal rows that MakeRow derives from the key alone. Each benchmark opens its
// store, Library or Sqlite, outside the timed loop, and the store's constructor fills a database
// under g_root only if none is there yet. On the library's side an export hands out a block and a
// thread, which go to Library::Finish for the result. Report turns the record count into a rate,
// and RateReporter puts it in g_rates. main must create g_root before the runs and deletes it
// after them.
struct Row {
  int32_t id;
  int32_t grp;
  char name[12];
  int32_t qty;
};
#pragma pack(pop)
// The record type and key number that the calls take for ROW and its ID, the only record and the
// only key Build defines.
constexpr int32_t kRt = 10000, kKey = 0;

// Ends in a slash, because the store paths are made by plain appending, as in g_root +
// "qel100000/".
std::string g_root;
std::map<std::string, double> g_rates;

// Looks a symbol up and aborts if it is absent, so callers use the pointer without a check. The
// EXPORT macro takes F from the header's declaration of the same name, which keeps name and
// signature together.
template <class F>
F* Export(void* lib, const char* name) {
  F* f = reinterpret_cast<F*>(dlsym(lib, name));
  if (f == nullptr) std::abort();
  return f;
}
#define EXPORT(lib, name) Export<decltype(name)>(lib, #name)

// Id 12345 gives grp 26, name "n345" and qty 8. The row starts zeroed, so the bytes of name after
// its terminator are zero too.
Row MakeRow(int32_t id) {
  Row r{};
  r.id = id;
  r.grp = id % 97;
  std::snprintf(r.name, sizeof r.name, "n%d", id % 1000);
  r.qty = id % 13;
  return r;
}

// The library loaded on a database of `records` rows, one client logged on.
// The database is built once per size and kept for the later runs.
struct Library {
  explicit Library(int64_t records) {
    std::string dir = g_root + "qel" + std::to_string(records) + "/";
    // Build writes qelsrv.xml as its last step, so the file's presence tells that a build ran to
    // its end. The benchmark library may call a benchmark function several times while it settles
    // the iteration count, and this test spares those calls the load.
    if (!std::ifstream(dir + "qelsrv.xml")) Build(dir, records);
    // Both variables are set before dlopen, so they are in place when the library's code first
    // runs. The flag 1 overwrites the folder left by a Library of another size.
    setenv("QELDB_HOME", dir.c_str(), 1);
    setenv("QELDB_IPC_PREFIX", ("qelbench" + std::to_string(getpid()) + "_").c_str(), 1);
    lib = dlopen(QELDB_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) std::abort();
    EXPORT(lib, SrvCreateDbHandler)(&user);
    // A logon block of 251 bytes, filled by offset. Zeroing it first leaves the unused bytes, and
    // the ends of the short texts, at zero. The numbers go in by memcpy because offsets such as
    // 203 and 243 are not aligned for a 32-bit store; the last one ends exactly at 247 + 4 = 251.
    uint8_t logon[251] = {};
    uint32_t size = 251, pid = static_cast<uint32_t>(getpid()), pages = 200;
    std::memcpy(logon, &size, 4);
    std::memcpy(logon + 8, "BENCH", 5);
    std::string computer = qel::ProcessInfo::ComputerName();
    std::memcpy(logon + 40, computer.data(), computer.size());
    std::memcpy(logon + 104, "LISTDB", 6);
    std::memcpy(logon + 136, "1234", 4);
    std::memcpy(logon + 168, "s", 1);
    std::memcpy(logon + 203, &pid, 4);
    std::memcpy(logon + 243, &pages, 4);
    std::memcpy(logon + 247, &pages, 4);
    if (EXPORT(lib, SrvInitUserEx)(user, logon) != 0) std::abort();
    if (EXPORT(lib, SrvOpenDbExA)(user, 0, "LISTDB", 0) != 0) std::abort();
  }
  ~Library() {
    // The logoff runs code inside the library, so it has to come before dlclose.
    EXPORT(lib, SrvLogoffUser)(user);
    dlclose(lib);
  }

  static void Build(const std::string& dir, int64_t records) {
    std::filesystem::create_directories(dir);
    DictionaryBuilder b("LISTDB");
    // The field types follow struct Row member by member (l, l, c12, l), since RdmFillNew is given
    // a Row as it lies in memory.
    b.Record("ROW").Field("ID", "l", KeyUnique).Field("GRP", "l").Field("NAME", "c12").Field("QTY", "l");
    b.WriteDbd(dir);
    RdmTask task{};
    RdmOpenTask(&task);
    RdmSetDictPath(dir.c_str(), &task);
    RdmSetDataPath(dir.c_str(), &task);
    RdmOpenDb("LISTDB", "x", &task);
    RdmTransBegin("load", &task);
    for (int32_t i = 0; i < records; ++i) {
      Row r = MakeRow(i);
      RdmFillNew(kRt, &r, &task, 0);
    }
    RdmTransEnd(&task);
    RdmCloseTask(&task);
    std::ofstream(dir + "qelsrv.xml")
        << "<?xml version=\"1.0\"?>\n<serverparams><qelsrv/><databases><listdb regdbpath=\"" << dir
        << "\" reglmgrname=\"LM1\"/></databases></serverparams>\n";
  }

  // Waits for a job and frees its block and result; the worker's word 5.
  uint32_t Finish(void* block, QelThread* thread, size_t resultWord) {
    // The wait comes before any read of the block, because the worker fills it while it runs.
    EXPORT(lib, QelWaitThread)(thread, 0xFFFFFFFF);
    EXPORT(lib, QelCloseThread)(thread);
    const auto* words = static_cast<const uintptr_t*>(block);
    if (words[4] != 0) std::abort();
    uint32_t out = static_cast<uint32_t>(words[5]);
    // resultWord is the index of the word that holds a separate result buffer, and 0 means there
    // is none. The buffer goes first, as its address is read from the block freed next.
    if (resultWord != 0) EXPORT(lib, SrvFreePtr)(reinterpret_cast<void*>(words[resultWord]));
    EXPORT(lib, SrvFreePtr)(block);
    return out;
  }

  void* lib = nullptr;
  uint32_t user = 0;
};

struct Sqlite {
  explicit Sqlite(int64_t records) {
    std::string path = g_root + "lite" + std::to_string(records) + ".db";
    bool built = static_cast<bool>(std::ifstream(path));
    sqlite3_open(path.c_str(), &db);
    if (built) return;
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; CREATE TABLE row(id INTEGER, grp INTEGER, name TEXT, qty INTEGER);"
                 "CREATE UNIQUE INDEX row_id ON row(id);",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert;
    sqlite3_prepare_v2(db, "INSERT INTO row VALUES(?,?,?,?)", -1, &insert, nullptr);
    for (int32_t i = 0; i < records; ++i) {
      Row r = MakeRow(i);
      sqlite3_bind_int(insert, 1, r.id);
      sqlite3_bind_int(insert, 2, r.grp);
      // SQLITE_STATIC makes SQLite keep the pointer without copying, so r has to live until
      // sqlite3_step has run.
      sqlite3_bind_text(insert, 3, r.name, -1, SQLITE_STATIC);
      sqlite3_bind_int(insert, 4, r.qty);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  ~Sqlite() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

void Report(benchmark::State& state, const std::string& name, int64_t records) {
  state.SetItemsProcessed(state.iterations() * records);
  // This counter kind multiplies the value by the iterations and divides by the time: 50000
  // records in 200 iterations over 2 seconds give 5000000 per second.
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsIterationInvariantRate);
  (void)name;
}

void BM_QelBetween(benchmark::State& state) {
  const int64_t n = state.range(0);
  Library library(n);
  // Both bounds belong to the range: with n = 100000 the keys run from 25000 to 74999, which is
  // 50000 records.
  Row low = MakeRow(static_cast<int32_t>(n / 4)), high = MakeRow(static_cast<int32_t>(3 * n / 4 - 1));
  auto* between = EXPORT(library.lib, SrvFindBetween);
  uint32_t found = 0;
  for (auto _ : state) {
    void* block = nullptr;
    QelThread* thread = nullptr;
    uint32_t request = 0, length = sizeof(Row);
    if (between(library.user, 0, kRt, &low, &high, &block, kKey, &length, &thread, &request) != 0)
      std::abort();
    // Word 5 holds a length in bytes here, so 1200000 / 24 gives 50000 records. Word 8 points to
    // the rows to be freed.
    found = library.Finish(block, thread, 8) / sizeof(Row);
  }
  Report(state, "Between", found);
}

void BM_SqliteBetween(benchmark::State& state) {
  const int64_t n = state.range(0);
  Sqlite lite(n);
  sqlite3_stmt* select;
  sqlite3_prepare_v2(lite.db, "SELECT id, grp, name, qty FROM row WHERE id BETWEEN ? AND ?", -1, &select,
                     nullptr);
  int64_t found = 0;
  for (auto _ : state) {
    sqlite3_bind_int(select, 1, static_cast<int>(n / 4));
    sqlite3_bind_int(select, 2, static_cast<int>(3 * n / 4 - 1));
    found = 0;
    // Summing a value from each column makes the loop fetch them, and DoNotOptimize keeps the
    // compiler from dropping the sum.
    int64_t sum = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      sum += sqlite3_column_int(select, 0) + sqlite3_column_int(select, 1) + sqlite3_column_bytes(select, 2) +
             sqlite3_column_int(select, 3);
      ++found;
    }
    benchmark::DoNotOptimize(sum);
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  Report(state, "Between", found);
}

void BM_QelCount(benchmark::State& state) {
  const int64_t n = state.range(0);
  Library library(n);
  auto* count = EXPORT(library.lib, SrvGetCount);
  for (auto _ : state) {
    void* block = nullptr;
    QelThread* thread = nullptr;
    uint32_t request = 0;
    if (count(library.user, 0, kRt, &block, &thread, &request) != 0) std::abort();
    // For a count, word 5 is the number of records itself and there is no result buffer, hence the
    // 0. A wrong count ends the program.
    if (library.Finish(block, thread, 0) != n) std::abort();
  }
  Report(state, "Count", n);
}

void BM_SqliteCount(benchmark::State& state) {
  const int64_t n = state.range(0);
  Sqlite lite(n);
  sqlite3_stmt* select;
  sqlite3_prepare_v2(lite.db, "SELECT COUNT(*) FROM row", -1, &select, nullptr);
  for (auto _ : state) {
    sqlite3_step(select);
    if (sqlite3_column_int64(select, 0) != n) std::abort();
    // The statement has given its one row but is not finished; the reset lets the next iteration
    // run it afresh.
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  Report(state, "Count", n);
}

BENCHMARK(BM_QelBetween)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteBetween)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QelCount)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteCount)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each run's rate for the ratio lines.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto rate = run.counters.find("records/s");
      if (rate != run.counters.end()) g_rates[run.benchmark_name()] = rate->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/qel_lists_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  g_root = std::string(pattern) + "/";
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratio library / SQLite (records per second):\n");
  for (const char* work : {"Between", "Count"}) {
    for (const char* n : {"100000", "1000000"}) {
      auto qel = g_rates.find(std::string("BM_Qel") + work + "/" + n);
      auto lite = g_rates.find(std::string("BM_Sqlite") + work + "/" + n);
      if (qel != g_rates.end() && lite != g_rates.end() && lite->second > 0) {
        std::printf("  %-8s %8s records: %.2f\n", work, n, qel->second / lite->second);
      }
    }
  }
  std::error_code error;
  std::filesystem::remove_all(g_root, error);
  // A scratch folder that could not be removed makes the exit code 1.
  return error ? 1 : 0;
}
