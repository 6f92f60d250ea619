// The job block of the threaded exports: an array of machine words (wide
// enough for an address) that the export allocates and hands to the host with
// the thread handle. The worker writes its outputs and then its status into
// it while it runs; once the host has waited for the thread it reads the
// block and frees it with SrvFreePtr, together with any result block whose
// address the worker left in it.
//
// Word indices are fixed: hosts read them.
//
//   word  list searches   between        all records   count / conditioned
//   0     user            user           user          user
//   1     database        database       database      database
//   2     record type     record type    record type   record type
//   3     key field       key field      -             -
//   4     request number on return from the export, then the worker's status
//   5     length in, result byte length out (count: the count)
//   6     value address   low address    -             conditioned: record length
//   7     result address  high address   result        conditioned: low address
//   8     -               result address -             conditioned: high address
//   9     -               -              -             conditioned: mode
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace qel::job {

inline constexpr size_t kUser = 0;
inline constexpr size_t kDatabase = 1;
inline constexpr size_t kTable = 2;
inline constexpr size_t kField = 3;
inline constexpr size_t kStatus = 4;
inline constexpr size_t kLength = 5;
inline constexpr size_t kCount = 5;
inline constexpr size_t kValues = 6;
inline constexpr size_t kListResult = 7;
inline constexpr size_t kLow = 6;
inline constexpr size_t kHigh = 7;
inline constexpr size_t kBetweenResult = 8;
inline constexpr size_t kConditions = 6;  // four words

// Block sizes in words, by export.
inline constexpr size_t kListWords = 8;
inline constexpr size_t kBetweenWords = 9;
inline constexpr size_t kAllRecordsWords = 8;
inline constexpr size_t kCountWords = 6;
inline constexpr size_t kConditionedWords = 10;

// A zero-filled block of `words` words, malloc'ed (the host frees it with
// SrvFreePtr), or null.
inline uintptr_t* NewBlock(size_t words) { return static_cast<uintptr_t*>(std::calloc(words, sizeof(uintptr_t))); }

}  // namespace qel::job
