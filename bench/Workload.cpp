#include "Workload.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <latch>
#include <thread>

#include "BenchRecord.h"

namespace bench {
namespace {

constexpr int kThreads = 4;
constexpr int32_t kRangeSize = 100;

const std::vector<WorkloadInfo> kWorkloads = {
    {"bulk-insert", "1 bulk insert, one transaction", "records/s", 1.0, true, 0},
    {"durable", "2 durable insert transactions", "transactions/s", 1.0, false, 0},
    {"lookup", "3 unique-key lookups", "lookups/s", 3.0, true, 0.5},
    {"range", "4 key-range lists of 100", "lists/s", 2.0, true, 0},
    {"lists4", "4b the same, 4 users at once", "lists/s", 0, false, 0},
    {"count", "5 count of the table", "counts/s", 2.0, false, 0},
    {"scan", "6 natural-order scan", "records/s", 1.5, true, 0},
    {"modify", "7 modify by key, durable", "modifies/s", 1.0, false, 0},
    // Single-record exports are serialised by the API mutex by design:
    // reported, no goal.
    {"threads", "8a 4 threads of lookups", "lookups/s", 0, false, 0},
    {"processes", "8b 2 processes of lookups", "lookups/s", 0, false, 0},
    {"contention1", "9a transactions on 2 records, 1 thread", "transactions/s", 0, false, 0},
    {"contention", "9b the same, 2 processes x 4 threads", "transactions/s", 0, false, 0},
    // SQL texts, parsed on every call: SrvSqlOperation beside sqlite3_exec.
    {"sql-select", "10a SQL SELECT of one row by key", "texts/s", 1.0, false, 0},
    {"sql-range", "10b SQL SELECT of 100 rows by key range, ORDER BY", "texts/s", 1.0, false, 0},
    {"sql-insert", "10c SQL 10,000 INSERTs in one transaction", "texts/s", 1.0, false, 0},
    {"sql-update", "10d SQL UPDATE of 10,000 rows by WHERE", "texts/s", 1.0, false, 0},
    {"sql-delete", "10e SQL DELETE without WHERE", "records/s", 1.0, false, 0},
    // Administration; SQLite's column holds the shell's tar piped into
    // gzip -1 (and back) of its database, and its REINDEX.
    {"archive", "11a SrvArchiveDb / tar piped into gzip -1", "MB/s", 1.0, false, 0},
    {"restore", "11b SrvRestoreArchive / gzip -dc piped into tar -x", "MB/s", 1.0, false, 0},
    {"reindex", "11c SrvReindex / REINDEX", "records/s", 1.0, false, 0},
};

// The SQL writes come last: the UPDATE changes the amounts the lookups
// check, the DELETE empties the table.
const std::vector<std::string> kRunOrder = {
    "bulk-insert", "lookup",     "range",     "lists4",     "count",      "scan",      "threads",
    "processes",   "sql-select", "sql-range", "reindex",    "archive",    "restore",   "contention1",
    "contention",  "modify",     "durable",   "sql-insert", "sql-update", "sql-delete"};
constexpr int32_t kSqlRows = 10000;
constexpr int32_t kDeleteRecords = 100000;
// Ids of the SQL inserts, apart from the durable inserts' (records + 1 on).
constexpr int32_t kSqlInsertIds = 1000000000;
constexpr int kContentionTransactions = 50;  // per thread

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Calls `batch` (which returns the operations it did) until `seconds` have
// passed and at least `minOps` were done.
template <class Batch>
Measurement Timed(double seconds, uint64_t minOps, Batch batch) {
  Measurement m;
  Clock::time_point start = Clock::now();
  do {
    m.ops += batch();
    m.seconds = Since(start);
  } while (m.seconds < seconds || m.ops < minOps);
  return m;
}

void Expect(uint64_t got, uint64_t want, const char* what) {
  if (got != want) {
    throw BenchError(std::string(what) + ": " + std::to_string(got) + " where " + std::to_string(want) +
                     " were expected");
  }
}

std::unique_ptr<BenchStore> OpenStore(const std::string& storeName, const std::string& folder) {
  std::unique_ptr<BenchStore> store = MakeStore(storeName);
  if (!store) throw BenchError("no store named " + storeName);
  store->Open(folder);
  return store;
}

// Lookups of random ids until `seconds` have passed; each checks the record.
Measurement Lookups(BenchStore& store, int32_t records, double seconds, uint64_t seed) {
  IdSequence ids(records, seed);
  return Timed(seconds, 1, [&] {
    for (int i = 0; i < 256; ++i) {
      int32_t id = ids.Next();
      Expect(static_cast<uint64_t>(store.Lookup(id)), static_cast<uint64_t>(id),
             "amount of a looked-up record");
    }
    return 256;
  });
}

Measurement RangeLists(BenchStore& store, int32_t records, double seconds, uint64_t seed) {
  IdSequence lows(records - kRangeSize + 1, seed);
  return Timed(seconds, 1, [&] {
    int32_t low = lows.Next();
    Expect(store.RangeList(low, low + kRangeSize - 1), kRangeSize, "records of a key range");
    return 1;
  });
}

Measurement BulkInsert(const std::string& storeName, int32_t records, const std::string& folder) {
  std::vector<int32_t> ids = LoadOrder(records);
  std::unique_ptr<BenchStore> store = MakeStore(storeName);
  if (!store) throw BenchError("no store named " + storeName);
  store->Create(folder);
  Clock::time_point start = Clock::now();
  store->BulkInsert(ids);
  return {static_cast<uint64_t>(records), Since(start)};
}

// Opens `count` connections and runs body(i, store i) for each in a thread
// of its own, all starting at once; rethrows the first failure.
template <class Body>
void OnThreads(const std::string& storeName, const std::string& folder, int count, Body body) {
  std::vector<std::unique_ptr<BenchStore>> stores;
  for (int i = 0; i < count; ++i) stores.push_back(OpenStore(storeName, folder));
  std::vector<std::exception_ptr> errors(static_cast<size_t>(count));
  std::latch start(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      try {
        body(i, *stores[static_cast<size_t>(i)]);
      } catch (...) {
        errors[static_cast<size_t>(i)] = std::current_exception();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}

// Four connections that look up at once, each in its own thread.
Measurement ThreadedLookups(const std::string& storeName, int32_t records, const std::string& folder,
                            double seconds) {
  std::vector<Measurement> results(kThreads);
  OnThreads(storeName, folder, kThreads, [&](int i, BenchStore& store) {
    results[static_cast<size_t>(i)] = Lookups(store, records, seconds, 100 + static_cast<uint64_t>(i));
  });
  Measurement total;
  for (const Measurement& m : results) {
    total.ops += m.ops;
    total.seconds = std::max(total.seconds, m.seconds);
  }
  return total;
}

// Four connections that list key ranges at once, each in its own thread
// (qeldb's list exports run on worker threads that hold no API mutex).
Measurement ThreadedRanges(const std::string& storeName, int32_t records, const std::string& folder,
                           double seconds) {
  std::vector<Measurement> results(kThreads);
  OnThreads(storeName, folder, kThreads, [&](int i, BenchStore& store) {
    results[static_cast<size_t>(i)] = RangeLists(store, records, seconds, 200 + static_cast<uint64_t>(i));
  });
  Measurement total;
  for (const Measurement& m : results) {
    total.ops += m.ops;
    total.seconds = std::max(total.seconds, m.seconds);
  }
  return total;
}

// Explicit transactions that each add 1 to records 1 and 2, from `threads`
// connections of this process and, with `processes` 2, as many of a second
// one started here. Every transaction commits (a timed-out lock wait is
// tried again); the records must show every one of them: no update lost.
Measurement Contention(const std::string& storeName, const std::string& folder, int processes, int threads) {
  auto work = [&] {
    OnThreads(storeName, folder, threads, [](int, BenchStore& store) {
      for (int done = 0; done < kContentionTransactions;) done += store.IncrementBoth(1, 2);
    });
  };
  // The second process is started before this one loads the library (a
  // fork copies none of its threads) and begins on a byte from this one,
  // once the records' amounts are read.
  int go[2] = {-1, -1};
  pid_t partner = -1;
  if (processes > 1) {
    if (::pipe(go) != 0) throw BenchError("pipe");
    partner = ::fork();
    if (partner == 0) {
      char byte = 0;
      int code = ::read(go[0], &byte, 1) == 1 ? 0 : 2;
      try {
        if (code == 0) work();
      } catch (...) {
        code = 1;
      }
      ::_exit(code);
    }
  }
  int32_t before[2];
  {
    std::unique_ptr<BenchStore> first = OpenStore(storeName, folder);
    before[0] = first->Lookup(1);
    before[1] = first->Lookup(2);
  }
  Clock::time_point begin = Clock::now();
  if (partner > 0 && ::write(go[1], "g", 1) != 1) throw BenchError("pipe");
  work();
  if (partner > 0) {
    int status = 0;
    ::waitpid(partner, &status, 0);
    ::close(go[0]);
    ::close(go[1]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      throw BenchError("the second process of the contention failed: " + std::to_string(status));
    }
  }
  Measurement m{static_cast<uint64_t>(processes * threads * kContentionTransactions), Since(begin)};
  std::unique_ptr<BenchStore> check = OpenStore(storeName, folder);
  for (int32_t id : {1, 2})
    Expect(static_cast<uint64_t>(check->Lookup(id) - before[id - 1]), m.ops,
           "increments seen (lost updates)");
  return m;
}

// One SQL text per call; each SELECT must give `rows` rows.
Measurement SqlTexts(BenchStore& store, double seconds, uint64_t rows,
                     const std::function<std::string()>& next) {
  return Timed(seconds, 1, [&] {
    Expect(store.Sql(next()), rows, "rows of an SQL text");
    return 1;
  });
}

std::string InsertText(int32_t first, int32_t count) {
  std::string text;
  char row[160];
  for (int32_t id = first; id < first + count; ++id) {
    BenchRecord r = MakeRecord(id);
    std::snprintf(row, sizeof row,
                  "INSERT INTO ITEM (ID, NAME, CITY, AMOUNT, AGE) VALUES (%d, '%s', '%s', %d, %d);", r.id,
                  r.name, r.city, r.amount, r.age);
    text += row;
  }
  return text + "COMMIT;";
}

// Megabytes per second: the bytes go out as operations over microseconds.
Measurement PerByte(uint64_t bytes, double seconds) { return {bytes, seconds * 1e6}; }

// Archives (or, with `restore`, restores one archive) until `seconds` have
// passed; only the archive or restore itself is timed.
Measurement Administration(BenchStore& store, double seconds, bool restore) {
  uint64_t bytes = 0;
  double timed = 0;
  if (restore) store.Archive();
  do {
    Clock::time_point start = Clock::now();
    bytes += restore ? store.Restore() : store.Archive();
    timed += Since(start);
    if (!restore) store.DropArchives();
  } while (timed < seconds);
  store.DropArchives();
  return PerByte(bytes, timed);
}

}  // namespace

const std::vector<WorkloadInfo>& Workloads() { return kWorkloads; }
const std::vector<std::string>& RunOrder() { return kRunOrder; }

const WorkloadInfo* FindWorkload(const std::string& key) {
  for (const WorkloadInfo& w : kWorkloads) {
    if (key == w.key) return &w;
  }
  return nullptr;
}

int ProcessCount(const std::string& key) { return key == "processes" ? 2 : 1; }

Measurement RunWorkload(const std::string& storeName, const std::string& key, int32_t records,
                        const std::string& folder, double seconds, void (*ready)()) {
  if (key == "bulk-insert") return BulkInsert(storeName, records, folder);
  if (key == "threads") return ThreadedLookups(storeName, records, folder, seconds);
  if (key == "lists4") return ThreadedRanges(storeName, records, folder, seconds);
  if (key == "contention1") return Contention(storeName, folder, 1, 1);
  if (key == "contention") return Contention(storeName, folder, 2, kThreads);

  std::unique_ptr<BenchStore> store = OpenStore(storeName, folder);
  ready();
  BenchStore& s = *store;
  if (key == "lookup") return Lookups(s, records, seconds, 1);
  if (key == "processes") return Lookups(s, records, seconds, static_cast<uint64_t>(::getpid()));
  if (key == "range") return RangeLists(s, records, seconds, 2);
  if (key == "count") {
    return Timed(seconds, 1, [&] {
      Expect(s.Count(), static_cast<uint64_t>(records), "count");
      return 1;
    });
  }
  if (key == "scan") {
    return Timed(seconds, 1, [&] {
      Expect(s.Scan(), static_cast<uint64_t>(records), "records scanned");
      return static_cast<uint64_t>(records);
    });
  }
  if (key == "modify") {
    IdSequence ids(records, 3);
    int32_t amount = 0;
    return Timed(seconds, 5, [&] {
      s.Modify(ids.Next(), --amount);
      return 1;
    });
  }
  if (key == "sql-select") {
    IdSequence ids(records, 4);
    return SqlTexts(s, seconds, 1,
                    [&] { return "SELECT * FROM ITEM WHERE ID = " + std::to_string(ids.Next()) + ";"; });
  }
  if (key == "sql-range") {
    IdSequence lows(records - kRangeSize + 1, 5);
    return SqlTexts(s, seconds, kRangeSize, [&] {
      int32_t low = lows.Next();
      return "SELECT * FROM ITEM WHERE ID BETWEEN " + std::to_string(low) + " AND " +
             std::to_string(low + kRangeSize - 1) + " ORDER BY ID;";
    });
  }
  if (key == "sql-insert") {
    const uint64_t before = s.Count();
    int32_t next = kSqlInsertIds;
    Measurement m = SqlTexts(s, seconds, 0, [&] {
      next += kSqlRows;
      return InsertText(next - kSqlRows, kSqlRows);
    });
    Expect(s.Count(), before + m.ops * kSqlRows, "records after the SQL inserts");
    return m;
  }
  if (key == "sql-update") {
    // Apart from the amounts the modify workload sets (-1, -2, ...).
    int32_t amount = -1000000000;
    Measurement m = SqlTexts(s, seconds, 0, [&] {
      return "UPDATE ITEM SET AMOUNT = " + std::to_string(--amount) + " WHERE ID BETWEEN 1 AND " +
             std::to_string(kSqlRows) + ";COMMIT;";
    });
    Expect(s.Sql("SELECT * FROM ITEM WHERE AMOUNT = " + std::to_string(amount) + ";"),
           static_cast<uint64_t>(std::min(records, kSqlRows)), "records the last SQL update changed");
    return m;
  }
  if (key == "sql-delete") {
    // The row's goal names 10^5 records; at 10^6 a slow delete would hold
    // the run for an hour.
    if (records != kDeleteRecords) throw BenchUnsupported("the DELETE row runs at 100000 records only");
    const uint64_t before = s.Count();
    Clock::time_point start = Clock::now();
    s.Sql("DELETE FROM ITEM;COMMIT;");
    Measurement m{before, Since(start)};
    Expect(s.Count(), 0, "records after the SQL delete");
    return m;
  }
  if (key == "archive" || key == "restore") return Administration(s, seconds, key == "restore");
  if (key == "reindex") {
    const uint64_t count = s.Count();
    Measurement m = Timed(seconds, 1, [&] {
      s.Reindex();
      return count;
    });
    Expect(s.Count(), count, "records after the key rebuild");
    return m;
  }
  if (key == "durable") {
    int32_t next = records;
    return Timed(seconds, 5, [&] {
      s.DurableInsert(++next);
      return 1;
    });
  }
  throw BenchError("no workload named " + key);
}

}  // namespace bench
