// Storage engine beside SQLite, same work in the same run, at 10^4, 10^5 and
// 10^6 records (a 34-byte record with a unique 32-bit key; SQLite: a table
// with a unique index, prepared statements):
//   Insert        records inserted in transactions of 1000
//   BulkInsert    all records in one transaction
//   Lookup        a unique-key search and a record read, random keys
//   KeyWalk       the whole key order, reading each record
//   NaturalScan   the whole natural order, reading each record
//   Commit        one small transaction per durable commit (SQLite: WAL,
//                 synchronous FULL)
// The end of the output lists the rate ratios, engine / SQLite.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "QelCliStl/tables/DictionaryBuilder.h"
#include "storage/RdmApi.h"

namespace {

#pragma pack(push, 1)
// Measures loads, lookups, ordered and unordered scans and single-record commits on the Rdm
// storage engine and on SQLite. Engine and Lite wrap one open database each and offer the same
// Fill, which writes rows whose keys come from Scramble. The load and commit benchmarks start from
// an emptied Folder, while the read benchmarks share the databases that ReadFolder fills once per
// size. The functions come in pairs named Engine_ and SQLite_, and RatioReporter matches their
// rates by the rest of the name. main has to set g_root before the benchmarks run, as their
// folders lie under it.
struct Row {
  int32_t id;
  char name[16];
  char city[12];
  int16_t age;
};
#pragma pack(pop)
constexpr int32_t kRt = 10000, kKey = 0;

std::string g_root;

// Deletes and recreates the folder, so a second call with the same tag discards what the first one
// left, and a store still open there must be closed before. The dictionary is written at once
// because Engine needs it to open the database; SQLite's side ignores it.
std::string Folder(const std::string& tag) {
  std::string dir = g_root + tag + "/";
  std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) std::abort();
  DictionaryBuilder b("BENCH");
  b.Record("ROW").Field("ID", "l", KeyUnique).Field("NAME", "c16").Field("CITY", "c12").Field("AGE", "s");
  b.WriteDbd(dir);
  return dir;
}

// Spreads consecutive numbers over the 31-bit range without duplicates: the factor is odd, so two
// inputs below 2^31 cannot give the same result. 1 gives 506952113, 4 gives 2027808452 and 5 wraps
// round to 387276917. The mask keeps the key non-negative as an int32_t.
uint32_t Scramble(uint32_t i) { return (i * 2654435761u) & 0x7FFFFFFF; }

// Key 506952113 gives "name113", "city13" and age 23. The longest texts, "name999" and "city49",
// fit their arrays with the terminator.
Row MakeRow(int32_t id) {
  Row r{};
  r.id = id;
  std::snprintf(r.name, sizeof r.name, "name%d", id % 1000);
  std::snprintf(r.city, sizeof r.city, "city%d", id % 50);
  r.age = static_cast<int16_t>(id % 90);
  return r;
}

struct Engine {
  RdmTask task{};
  // The default mode "x" serves the loads and reads, where no lock is requested. Engine_Commit
  // passes "s" and calls RdmLockRecType before its insert.
  explicit Engine(const std::string& dir, const char* mode = "x") {
    RdmOpenTask(&task);
    RdmSetDictPath(dir.c_str(), &task);
    RdmSetDataPath(dir.c_str(), &task);
    RdmSetLogPath((dir + "TRLOG/").c_str(), &task);
    RdmOpenDb("BENCH", mode, &task);
  }
  ~Engine() { RdmCloseTask(&task); }
  void Fill(int64_t n, int64_t perTx) {
    // The inner loop advances i, so the outer one has no step of its own. 2500 records at 1000 per
    // transaction make transactions of 1000, 1000 and 500; a perTx of INT64_MAX leaves i < n as
    // the only limit and gives a single transaction.
    for (int64_t i = 0; i < n;) {
      RdmTransBegin("b", &task);
      for (int64_t j = 0; j < perTx && i < n; ++j, ++i) {
        Row r = MakeRow(static_cast<int32_t>(Scramble(static_cast<uint32_t>(i))));
        RdmFillNew(kRt, &r, &task, 0);
      }
      RdmTransEnd(&task);
    }
  }
};

struct Lite {
  sqlite3* db = nullptr;
  sqlite3_stmt* ins = nullptr;
  explicit Lite(const std::string& dir) {
    sqlite3_open((dir + "bench.sqlite").c_str(), &db);
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=FULL");
    // IF NOT EXISTS lets the same constructor create a new database and reopen one that ReadFolder
    // has filled.
    Exec("CREATE TABLE IF NOT EXISTS t(id INTEGER, name TEXT, city TEXT, age INTEGER)");
    Exec("CREATE UNIQUE INDEX IF NOT EXISTS ti ON t(id)");
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?)", -1, &ins, nullptr);
  }
  ~Lite() {
    sqlite3_finalize(ins);
    sqlite3_close(db);
  }
  void Exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
  void Insert(const Row& r) {
    sqlite3_bind_int(ins, 1, r.id);
    // The texts are bound without a copy, so r must outlive the sqlite3_step below; a temporary
    // passed by the caller lives until Insert returns.
    sqlite3_bind_text(ins, 2, r.name, -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 3, r.city, -1, SQLITE_STATIC);
    sqlite3_bind_int(ins, 4, r.age);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  void Fill(int64_t n, int64_t perTx) {
    for (int64_t i = 0; i < n;) {
      Exec("BEGIN");
      for (int64_t j = 0; j < perTx && i < n; ++j, ++i)
        Insert(MakeRow(static_cast<int32_t>(Scramble(static_cast<uint32_t>(i)))));
      Exec("COMMIT");
    }
  }
};

// Populated databases for the read workloads, one pair per size.
std::string ReadFolder(int64_t n) {
  // Remembers the filled folders for the life of the process. Calling Folder again for a size
  // would wipe its data.
  static std::map<int64_t, std::string> made;
  auto it = made.find(n);
  if (it != made.end()) return it->second;
  std::string dir = Folder("read" + std::to_string(n));
  // Each temporary is destroyed at the end of its statement, so both databases are closed before a
  // benchmark opens them.
  Engine(dir).Fill(n, 100000);
  Lite(dir).Fill(n, 100000);
  return made[n] = dir;
}

void EngineInsert(benchmark::State& s, int64_t perTx) {
  for (auto _ : s) {
    // Emptying the folder and opening the store stay off the clock. The store's destructor runs at
    // the end of the iteration with the clock on again, so closing counts towards the load, here
    // and in LiteInsert.
    s.PauseTiming();
    std::string dir = Folder("ins");
    Engine e(dir);
    s.ResumeTiming();
    e.Fill(s.range(0), perTx);
  }
  s.SetItemsProcessed(s.iterations() * s.range(0));
}
void LiteInsert(benchmark::State& s, int64_t perTx) {
  for (auto _ : s) {
    s.PauseTiming();
    std::string dir = Folder("ins");
    Lite l(dir);
    s.ResumeTiming();
    l.Fill(s.range(0), perTx);
  }
  s.SetItemsProcessed(s.iterations() * s.range(0));
}
void Engine_Insert(benchmark::State& s) { EngineInsert(s, 1000); }
void SQLite_Insert(benchmark::State& s) { LiteInsert(s, 1000); }
void Engine_BulkInsert(benchmark::State& s) { EngineInsert(s, INT64_MAX); }
void SQLite_BulkInsert(benchmark::State& s) { LiteInsert(s, INT64_MAX); }

void Engine_Lookup(benchmark::State& s) {
  Engine e(ReadFolder(s.range(0)));
  // The fixed seed gives both stores the same sequence of keys.
  std::mt19937 rng(1);
  Row r;
  for (auto _ : s) {
    // Fill wrote Scramble(0) to Scramble(n - 1), so scrambling a random number below n gives a key
    // that is present.
    int32_t id = static_cast<int32_t>(Scramble(rng() % static_cast<uint32_t>(s.range(0))));
    if (RdmKeyFind(kKey, &id, &e.task, 0) != 0 || RdmReadCurrentData(&r, sizeof r, kRt, &e.task, 0) != 0)
      s.SkipWithError("lookup failed");
  }
  s.SetItemsProcessed(s.iterations());
}
void SQLite_Lookup(benchmark::State& s) {
  Lite l(ReadFolder(s.range(0)));
  sqlite3_stmt* q;
  sqlite3_prepare_v2(l.db, "SELECT id,name,city,age FROM t WHERE id=?", -1, &q, nullptr);
  std::mt19937 rng(1);
  for (auto _ : s) {
    sqlite3_bind_int(q, 1, static_cast<int>(Scramble(rng() % static_cast<uint32_t>(s.range(0)))));
    if (sqlite3_step(q) != SQLITE_ROW) s.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(sqlite3_column_text(q, 1));
    sqlite3_reset(q);
  }
  sqlite3_finalize(q);
  s.SetItemsProcessed(s.iterations());
}

void Engine_KeyWalk(benchmark::State& s) {
  // The walk below ends at the first status other than 0. The rate counts n records for each pass.
  Engine e(ReadFolder(s.range(0)));
  Row r;
  for (auto _ : s)
    for (int st = RdmKeyFirst(kKey, &e.task, 0); st == 0; st = RdmKeyNext(kKey, &e.task, 0))
      RdmReadCurrentData(&r, sizeof r, kRt, &e.task, 0);
  s.SetItemsProcessed(s.iterations() * s.range(0));
}
// Every row of a query, its text column read.
void LiteScan(benchmark::State& s, const char* sql) {
  Lite l(ReadFolder(s.range(0)));
  sqlite3_stmt* q;
  sqlite3_prepare_v2(l.db, sql, -1, &q, nullptr);
  for (auto _ : s) {
    while (sqlite3_step(q) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_text(q, 1));
    // Puts the finished query back to its start, so that the next iteration scans the table again.
    sqlite3_reset(q);
  }
  sqlite3_finalize(q);
  s.SetItemsProcessed(s.iterations() * s.range(0));
}
void SQLite_KeyWalk(benchmark::State& s) { LiteScan(s, "SELECT id,name,city,age FROM t ORDER BY id"); }

void Engine_NaturalScan(benchmark::State& s) {
  Engine e(ReadFolder(s.range(0)));
  Row r;
  for (auto _ : s)
    for (int st = RdmFirstRecord(kRt, &e.task, 0); st == 0; st = RdmNextRecord(&e.task, 0))
      RdmReadCurrentData(&r, sizeof r, kRt, &e.task, 0);
  s.SetItemsProcessed(s.iterations() * s.range(0));
}
void SQLite_NaturalScan(benchmark::State& s) { LiteScan(s, "SELECT id,name,city,age FROM t"); }

void Engine_Commit(benchmark::State& s) {
  // A fresh folder lets the ids start at 1 without meeting the unique key of a record from an
  // earlier call.
  std::string dir = Folder("commit");
  Engine e(dir, "s");
  int32_t id = 0;
  for (auto _ : s) {
    Row r = MakeRow(++id);
    RdmTransBegin("c", &e.task);
    RdmLockRecType(kRt, "w", &e.task, 0);
    RdmFillNew(kRt, &r, &e.task, 0);
    if (RdmTransEnd(&e.task) != 0) s.SkipWithError("commit failed");
  }
  s.SetItemsProcessed(s.iterations());
}
void SQLite_Commit(benchmark::State& s) {
  std::string dir = Folder("commit");
  Lite l(dir);
  int32_t id = 0;
  for (auto _ : s) {
    l.Exec("BEGIN");
    l.Insert(MakeRow(++id));
    l.Exec("COMMIT");
  }
  s.SetItemsProcessed(s.iterations());
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      // For a rate counter such as this one, the value has already been divided by the run's time
      // when it arrives here.
      if (it != r.counters.end()) rates_[r.benchmark_name()] = it->second;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-28s %14s %14s %8s\n", "workload", "engine/s", "sqlite/s", "ratio");
    for (auto& [name, rate] : rates_) {
      // Only the engine's rows lead a line. Cutting the 7 characters of "Engine_" turns
      // Engine_Lookup/10000 into the partner SQLite_Lookup/10000; without a partner, as when a
      // filter ran one store alone, or with a zero rate, the line is left out.
      if (name.rfind("Engine_", 0) != 0) continue;
      auto other = rates_.find("SQLite_" + name.substr(7));
      if (other == rates_.end() || other->second == 0) continue;
      std::printf("%-28s %14.0f %14.0f %8.2f\n", name.substr(7).c_str(), rate, other->second,
                  rate / other->second);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

// The arguments after the name are chained calls that begin with "->" and are pasted behind both
// registrations. Both names therefore get the same suffix, which RatioReporter needs to pair them.
#define PAIR(name, ...)                 \
  BENCHMARK(Engine_##name) __VA_ARGS__; \
  BENCHMARK(SQLite_##name) __VA_ARGS__

// Loads repeat more often when small: a single run of 10^4 records is over
// in a few syncs' time.
#define LOAD(name, n, times) \
  PAIR(name, ->Arg(n)->Iterations(times)->UseRealTime()->Unit(benchmark::kMillisecond))
// The fixed counts come to 100000 records loaded at the smallest size, 300000 at the middle one
// and 1000000 at the largest.
LOAD(Insert, 10000, 10);
LOAD(Insert, 100000, 3);
LOAD(Insert, 1000000, 1);
LOAD(BulkInsert, 10000, 10);
LOAD(BulkInsert, 100000, 3);
LOAD(BulkInsert, 1000000, 1);
PAIR(Lookup, ->Arg(10000)->Arg(100000)->Arg(1000000));
PAIR(KeyWalk, ->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond));
PAIR(NaturalScan, ->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond));
// Wall time is used because a durable commit mostly waits for the disk, which CPU time would not
// show.
PAIR(Commit, ->Iterations(300)->UseRealTime());

int main(int argc, char** argv) {
  // mkdtemp writes the folder's name over the X characters, so this must be a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/qel_storage_bench_XXXXXX";
  const char* base = ::mkdtemp(tmpl);
  if (!base) return 1;
  g_root = std::string(base) + "/";
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::string cmd = "rm -rf '" + g_root + "'";
  return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
