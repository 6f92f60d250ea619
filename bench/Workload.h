// Workload: the work the benchmark times, one entry per row of its table,
// and the child-process side that runs one workload on one store.
//
//   1  bulk-insert   n records in one transaction                records/s
//   2  durable       one insert per durable transaction          transactions/s
//   3  lookup        unique-key lookups in random order          lookups/s
//   4  range         key-range lists of 100 records              lists/s
//   4b lists4        the same, 4 users at once, a thread each     lists/s
//   5  count         count of the table                          counts/s
//   6  scan          natural-order scan of the whole table       records/s
//   7  modify        modify by key in random order, durable      modifies/s
//   8a threads       4 threads of lookups, a connection each     lookups/s
//   8b processes     2 processes of lookups at once              lookups/s
//   9a contention1   explicit transactions on 2 records, 1 thread transactions/s
//   9b contention    the same, 2 processes x 4 threads at once    transactions/s
//   10a-e sql-...    SQL texts (SELECT by key, by range, 10,000     texts/s
//                    INSERTs, UPDATE of 10,000, DELETE of all)    (records/s)
//   11a archive      SrvArchiveDb / tar piped into gzip -1        MB/s
//   11b restore      SrvRestoreArchive / gzip -dc into tar -x     MB/s
//   11c reindex      SrvReindex / REINDEX                         records/s
//
// A store runs the workloads of one size in the order of kRunOrder on one
// database: bulk-insert makes it, the writes that change it come last.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BenchStore.h"

namespace bench {

struct WorkloadInfo {
  const char* key;    // command-line name
  const char* label;  // row label of the table
  const char* unit;
  double goal;      // qeldb / SQLite at least this; 0: no goal against SQLite
  bool lmdb;        // LMDB runs it as well
  double lmdbGoal;  // qeldb / LMDB at least this; 0: none
};

const std::vector<WorkloadInfo>& Workloads();
// Keys in the order a store runs them.
const std::vector<std::string>& RunOrder();
const WorkloadInfo* FindWorkload(const std::string& key);

// How many processes the workload runs at once (1, or 2 for "processes").
int ProcessCount(const std::string& key);

struct Measurement {
  uint64_t ops = 0;
  double seconds = 0;
};

// Runs workload `key` on the store named `storeName`, whose database for
// `records` records lies in `folder` (made by "bulk-insert"). Each timed
// loop runs for about `seconds`. `ready` is called once the store is open and
// before the timing starts (the two-process workload waits there for its
// partner). Throws BenchError, or BenchUnsupported.
Measurement RunWorkload(const std::string& storeName, const std::string& key, int32_t records,
                        const std::string& folder, double seconds, void (*ready)());

}  // namespace bench
