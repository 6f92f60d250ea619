#include "Workload.h"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <latch>
#include <thread>

#include "BenchRecord.h"

namespace bench {
namespace {

constexpr int kThreads = 4;
constexpr int32_t kRangeSize = 100;

const std::vector<WorkloadInfo> kWorkloads = {
    {"bulk-insert", "1 bulk insert, one transaction", "records/s", 1.0, true},
    {"durable", "2 durable insert transactions", "transactions/s", 1.0, false},
    {"lookup", "3 unique-key lookups", "lookups/s", 1.5, true},
    {"range", "4 key-range lists of 100", "lists/s", 1.5, true},
    {"count", "5 count of the table", "counts/s", 1.0, false},
    {"scan", "6 natural-order scan", "records/s", 1.5, true},
    {"modify", "7 modify by key, durable", "modifies/s", 1.0, false},
    {"threads", "8a 4 threads of lookups", "lookups/s", 1.0, false},
    {"processes", "8b 2 processes of lookups", "lookups/s", 1.0, false},
};

const std::vector<std::string> kRunOrder = {"bulk-insert", "lookup",  "range",  "count",  "scan",
                                            "threads",     "processes", "modify", "durable"};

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
      Expect(static_cast<uint64_t>(store.Lookup(id)), static_cast<uint64_t>(id), "amount of a looked-up record");
    }
    return 256;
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

// Four connections that look up at once, each in its own thread.
Measurement ThreadedLookups(const std::string& storeName, int32_t records, const std::string& folder,
                            double seconds) {
  std::vector<std::unique_ptr<BenchStore>> stores;
  for (int i = 0; i < kThreads; ++i) stores.push_back(OpenStore(storeName, folder));
  std::vector<Measurement> results(kThreads);
  std::vector<std::exception_ptr> errors(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      try {
        results[static_cast<size_t>(i)] = Lookups(*stores[static_cast<size_t>(i)], records, seconds, 100 + i);
      } catch (...) {
        errors[static_cast<size_t>(i)] = std::current_exception();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  Measurement total;
  for (int i = 0; i < kThreads; ++i) {
    if (errors[static_cast<size_t>(i)]) std::rethrow_exception(errors[static_cast<size_t>(i)]);
    total.ops += results[static_cast<size_t>(i)].ops;
    total.seconds = std::max(total.seconds, results[static_cast<size_t>(i)].seconds);
  }
  return total;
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

  std::unique_ptr<BenchStore> store = OpenStore(storeName, folder);
  ready();
  BenchStore& s = *store;
  if (key == "lookup") return Lookups(s, records, seconds, 1);
  if (key == "processes") return Lookups(s, records, seconds, static_cast<uint64_t>(::getpid()));
  if (key == "range") {
    IdSequence lows(records - kRangeSize + 1, 2);
    return Timed(seconds, 1, [&] {
      int32_t low = lows.Next();
      Expect(s.RangeList(low, low + kRangeSize - 1), kRangeSize, "records of a key range");
      return 1;
    });
  }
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
