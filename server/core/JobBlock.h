// The job block of the threaded exports: an array of machine words (wide
// enough for an address) that the export allocates and hands to the host with
// the thread handle. The worker writes its outputs and then its status into
// it while it runs; once the host has waited for the thread it reads the
// block and frees it with SrvFreePtr, together with any result block whose
// address the worker left in it.
//
// Word indices are fixed (hosts read them): the public header lists them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "include/qeldb.h"

namespace qel::job {

inline constexpr size_t kUser = QELDB_JOB_USER;
inline constexpr size_t kDatabase = QELDB_JOB_DATABASE;
inline constexpr size_t kTable = QELDB_JOB_TABLE;
inline constexpr size_t kField = QELDB_JOB_KEY_FIELD;
inline constexpr size_t kStatus = QELDB_JOB_STATUS;
inline constexpr size_t kLength = QELDB_JOB_LENGTH;
inline constexpr size_t kCount = QELDB_JOB_COUNT;
inline constexpr size_t kValues = QELDB_JOB_VALUES;
inline constexpr size_t kListResult = QELDB_JOB_LIST_RESULT;
inline constexpr size_t kLow = QELDB_JOB_LOW;
inline constexpr size_t kHigh = QELDB_JOB_HIGH;
inline constexpr size_t kBetweenResult = QELDB_JOB_BETWEEN_RESULT;
inline constexpr size_t kConditions = QELDB_JOB_CONDITIONED_RECORD_LENGTH;  // four words

// Block sizes in words, by export.
inline constexpr size_t kListWords = 8;
inline constexpr size_t kBetweenWords = 9;
inline constexpr size_t kAllRecordsWords = 8;
inline constexpr size_t kCountWords = 6;
inline constexpr size_t kConditionedWords = 10;

// A zero-filled block of `words` words, malloc'ed (the host frees it with
// SrvFreePtr), or null.
inline uintptr_t* NewBlock(size_t words) {
  return static_cast<uintptr_t*>(std::calloc(words, sizeof(uintptr_t)));
}

}  // namespace qel::job
