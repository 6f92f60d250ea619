// Status values of the storage operations (RdmApi.h). The engine object maps
// them to server codes in one place, so the values are stored in its tables:
// never renumber them. 4 and 8..9999 are avoided on purpose: the mapping
// would pass them to clients unchanged or as warnings.
#pragma once

#include <cstdint>

namespace qel::storage {

enum RdmStatus : int32_t {
  kRdmOk = 0,
  kRdmEndOfWalk = 1,
  kRdmNotFound = 2,     // no such record or key, or a walk ran off an end
  kRdmDuplicate = 3,    // a unique key already holds an equal value
  kRdmLockTimeout = 5,  // a lock was not granted within the task's time-out
  kRdmDeleted = 6,      // the record was deleted since its stamp was set
  kRdmChanged = 7,      // the record was written since its stamp was set

  kRdmBadRecordType = -3,
  kRdmBadField = -4,
  kRdmBadDatabase = -5,  // no open database of that number
  kRdmBadArgument = -6,  // null pointer, short buffer, wrong type
  kRdmNoCurrent = -7,    // the operation needs a current record
  kRdmBadLockMode = -11,
  kRdmAlreadyLocked = -23,
  kRdmTransActive = -26,
  kRdmNoTransaction = -27,
  kRdmNotLocked = -31,  // a write in shared mode outside a transaction or without a 'w' lock
  kRdmNotTimestamped = -41,
  kRdmBadTask = -50,      // the task is not open
  kRdmOpenRefused = -51,  // another task holds the database in a conflicting mode
  kRdmBadDictionary = -52,
  kRdmIoError = -53,  // the task's database is in the error state until reopened
  kRdmBadFile = -54,  // a data or key file is damaged or of another format
  kRdmNoMemory = -55,
  kRdmTooLarge = -56,       // a file ran out of record addresses, or a commit passed 4 GiB
  kRdmNeedsRecovery = -57,  // a writer died mid-commit; reopen after every task closed
  kRdmExclusiveNeeded = -58,
};

}  // namespace qel::storage
