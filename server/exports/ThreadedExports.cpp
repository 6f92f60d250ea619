// The threaded exports: list and count searches that run on a worker thread
// without the API mutex. The export checks its arguments under the mutex,
// leases the user's slot, copies the value records and starts the worker; the
// worker runs the search on the leased engine and leaves its outputs and
// status in the job block.
//
// Lifetime: the lease keeps the engine alive and the slot from being handed
// out again until the worker ends; while it lives, the engine is the job's
// alone: a second job or a record call for the user from another thread gets
// 10000 at once; releasing the slot only raises the
// engine's cancel flag, so a scan stops at its next record and nothing ever
// waits under the API mutex.
#include <cstring>
#include <memory>
#include <vector>

#include "QelUtils/QelExceptBase.h"
#include "dictionary/DbDescError.h"
#include "include/qeldb.h"
#include "platform/ExportMacro.h"
#include "platform/WorkerThread.h"
#include "server/core/ExportFrame.h"
#include "server/core/JobBlock.h"
#include "server/core/RequestCounter.h"
#include "server/core/Server.h"
#include "server/engine/Connection.h"
#include "server/engine/DbEngine.h"
#include "server/engine/RecordDispatcher.h"
#include "server/engine/RecordSession.h"

using namespace qel;

namespace {

// Turns a host's search or count into a job. An export describes itself with SearchCall, checks
// its arguments inside RunExport, fills the input words of a new block and wraps the engine call
// in a JobWork; StartJob then adds rights, lease and thread, and RunWorker executes the work. The
// block is shared between host and worker without a lock, so the host may read or free it only
// after the thread has ended. A start status of 0 says only that the worker runs; the search's own
// status is in the block.
constexpr int16_t kFindListOperation = 9;
constexpr int16_t kFindGreaterOperation = 10;
constexpr int16_t kFindLessOperation = 11;
constexpr int16_t kFindBetweenOperation = 111;
constexpr int16_t kGetAllRecOperation = 38;
constexpr int16_t kGetCountOperation = 42;
constexpr int16_t kConditionedCountOperation = 47;

// The worker's part of a job: the search on the engine, filling the block.
using JobWork = std::function<uint32_t(DbEngine& engine, uintptr_t* words)>;

// The record-buffer size of a table, or 0 when the slot or type is unknown
// (the worker's admission then answers).
uint32_t RecordSizeOf(Server& server, uint32_t user, int32_t database, int32_t table) {
  // Callers run CheckUserAndDb first, because the result of Find goes straight into EngineOf.
  const TableState* state = EngineOf(server.Users().Find(user))->FindTableState(database, table);
  return state != nullptr ? static_cast<uint32_t>(state->recordEntry.DataLength()) : 0;
}

// A copy of `length` bytes of the caller's values when they have the size
// the search will accept; else nothing is read and the worker refuses them.
uint32_t CopyValues(const void* values, uint32_t length, bool acceptable, std::vector<uint8_t>& copy) {
  // Returning 0 here does not mean that a copy exists: the vector stays empty, and the search must
  // turn the length down before it reads any value.
  if (!acceptable) return 0;
  if (values == nullptr && length != 0) return SrvErrBadPointer;
  const auto* bytes = static_cast<const uint8_t*>(values);
  // The copy is needed because the worker may start reading after the export has returned, when
  // the caller is free to reuse its buffer.
  copy.assign(bytes, bytes + length);
  return 0;
}

// What a worker runs, whatever the search: the user check, the work, and
// every exception stopped (one of the program's family gives its code,
// anything else 10064).
void RunWorker(const std::shared_ptr<SlotLease>& lease, uintptr_t* words, const JobWork& work) {
  uint32_t status;
  try {
    // Tested again on the worker, since the user can log off between the lease and the thread's
    // first step.
    if (!lease->IsCurrent()) {
      status = SrvErrNoTask;
    } else {
      // Both scopes live inside the try block, so they have ended before the status is stored,
      // also when the search throws. The scan scope, made last, ends first.
      SlotLease::WorkScope job(*lease);
      DbEngine& engine = EngineOf(*lease);
      DbEngine::ScanScope scope(engine);
      status = work(engine, words);
    }
  } catch (const QelExceptBase& e) {
    status = static_cast<uint32_t>(e.GetCode());
  } catch (...) {
    status = SrvErrException;
  }
  // The last write to the block. The pointer is a plain one that owns nothing: by now the block
  // belongs to the host, which must keep it until the thread has ended.
  words[job::kStatus] = status;
}

// The export's part after its checks: rights, block, lease, thread. Outputs
// are written only when the worker started.
uint32_t StartJob(uint32_t user, int16_t operation, int32_t database, int32_t table, uintptr_t* words,
                  JobWork work, void** jobBlock, QelThread** thread, uint32_t* request) {
  // Takes ownership before the null test, so each early return below frees the block and the
  // callers need no clean-up of their own.
  std::unique_ptr<uintptr_t, decltype(&std::free)> block(words, &std::free);
  if (words == nullptr) return SrvErrNoMemory;
  Server& server = Required(Server::Get());
  if (!CheckUserRights(user, operation, nullptr, database, table)) return SrvErrNoRight;
  std::unique_ptr<SlotLease> taken;
  if (uint32_t status = server.Users().Lease(user, taken)) return status;
  // Shared between this function and the worker's closure, so the lease lasts until the later of
  // the two lets go of it.
  std::shared_ptr<SlotLease> lease(std::move(taken));
  words[job::kUser] = user;
  // Until the worker ends, the status word holds the request number. It must be stored before the
  // thread starts: written afterwards, it could overwrite the status of a quick search. Peek
  // leaves the number in place, so a failed start uses none up.
  words[job::kStatus] = RequestCounter::Peek();
  QelThread* started =
      WorkerThread::Start([lease, words, work = std::move(work)] { RunWorker(lease, words, work); });
  // The unique_ptr still owns the block here and frees it. Only after a successful start is the
  // block released to the host.
  if (started == nullptr) return SrvErrBadPointer;
  *thread = started;
  *request = RequestCounter::Take();
  *jobBlock = block.release();
  return 0;
}

// kEqual takes a list of value records, the other two exactly one record as the bound.
enum class ListSearch { kEqual, kGreater, kLess };

// Common body of the equal, greater and less searches, run inside the frame of the calling export.
// It refuses bad pointers itself but leaves a wrong length or an unknown table to the worker, so
// those errors appear in the job's status and not in the return value.
uint32_t StartListSearch(ListSearch search, int16_t operation, uint32_t user, uint32_t* length, void** keys,
                         void** jobBlock, int32_t database, int32_t table, int32_t keyField,
                         QelThread** thread, uint32_t* request) {
  Server& server = Required(Server::Get());
  // Has to come first: RecordSizeOf below relies on a checked user.
  if (uint32_t status = CheckUserAndDb(user, database)) return status;
  if (length == nullptr || keys == nullptr || jobBlock == nullptr || thread == nullptr ||
      request == nullptr) {
    return SrvErrBadPointer;
  }
  const uint32_t recSize = RecordSizeOf(server, user, database, table);
  // With records of 40 bytes, an equal search accepts 0, 40 or 120 bytes, and the other two only
  // 40. The test for 0 stands first because an unknown table has size 0 and the remainder would
  // divide by it.
  const bool acceptable =
      recSize != 0 && (search == ListSearch::kEqual ? *length % recSize == 0 : *length == recSize);
  // Held by a shared pointer so that copies of the work function share one buffer instead of
  // duplicating the values.
  auto values = std::make_shared<std::vector<uint8_t>>();
  if (uint32_t status = CopyValues(*keys, *length, acceptable, *values)) return status;
  uintptr_t* words = job::NewBlock(job::kListWords);
  // A null block is not reported here: it goes on to StartJob, which returns SrvErrNoMemory.
  if (words != nullptr) {
    words[job::kDatabase] = static_cast<uint32_t>(database);
    words[job::kTable] = static_cast<uint32_t>(table);
    // Going through uint32_t keeps a negative number within 32 bits: -1 is stored as 4294967295
    // and not sign-extended over a 64-bit word.
    words[job::kField] = static_cast<uint32_t>(keyField);
    words[job::kLength] = *length;
    // Only the host's own address is recorded; the search reads the copy.
    words[job::kValues] = reinterpret_cast<uintptr_t>(*keys);
  }
  // Taken by value, since the length pointer is the caller's and may be gone when the worker runs.
  const uint32_t valueLength = *length;
  JobWork work = [search, database, table, keyField, valueLength, values](DbEngine& engine, uintptr_t* w) {
    uint8_t* out = nullptr;
    // Goes in as the byte length of the values and comes back as the length of the result.
    uint32_t len = valueLength;
    uint32_t status;
    switch (search) {
      case ListSearch::kEqual:
        status = engine.FindList(database, table, values->data(), &out, keyField, &len);
        break;
      case ListSearch::kGreater:
        status = engine.FindGreater(database, table, values->data(), &out, keyField, &len);
        break;
      default:
        status = engine.FindLess(database, table, values->data(), &out, keyField, &len);
        break;
    }
    // After a failure the length word still holds the input length and the result word is left
    // alone, so the host must look at the status before using either.
    if (status == 0) {
      w[job::kLength] = len;
      w[job::kListResult] = reinterpret_cast<uintptr_t>(out);
    }
    return status;
  };
  return StartJob(user, operation, database, table, words, std::move(work), jobBlock, thread, request);
}

// Leaves the frame's user check off, because the bodies call CheckUserAndDb themselves. Exports
// without a key field use the default -1, which becomes 4294967295 in the unsigned field.
ExportCall SearchCall(std::string_view name, int16_t operation, uint32_t user, int32_t database,
                      int32_t table, int32_t field = -1) {
  ExportCall call(name, operation, FrameCheck::kNone, user);
  call.database = static_cast<uint32_t>(database);
  call.table = static_cast<uint32_t>(table);
  call.field = static_cast<uint32_t>(field);
  return call;
}

}  // namespace

QELDB_API uint32_t SrvFindList(uint32_t user, uint32_t* length, void** keys, void** jobBlock,
                               int32_t database, int32_t table, int32_t keyField, QelThread** thread,
                               uint32_t* request) {
  const ExportCall call = SearchCall("SrvFindList", kFindListOperation, user, database, table, keyField);
  return RunExport(call, [&] {
    return StartListSearch(ListSearch::kEqual, kFindListOperation, user, length, keys, jobBlock, database,
                           table, keyField, thread, request);
  });
}

// Does exactly what SrvFindList does, and so also appears under that export's name and operation
// number.
QELDB_API uint32_t SrvFindListOr(uint32_t user, uint32_t* length, void** keys, void** jobBlock,
                                 int32_t database, int32_t table, int32_t keyField, QelThread** thread,
                                 uint32_t* request) {
  return SrvFindList(user, length, keys, jobBlock, database, table, keyField, thread, request);
}

QELDB_API uint32_t SrvFind(uint32_t user, uint32_t* length, void** keys, void** jobBlock, int32_t database,
                           int32_t table, int32_t keyField) {
  // The caller gets no handle to wait on: the search is finished here, so
  // the block it receives is complete and no handle is left behind.
  QelThread* thread = nullptr;
  uint32_t request = 0;
  uint32_t status = SrvFindList(user, length, keys, jobBlock, database, table, keyField, &thread, &request);
  // On an error no thread was started and there is nothing to wait for or close.
  if (status == 0 && thread != nullptr) {
    // The wait comes after SrvFindList has returned, thus outside its frame: the API mutex is not
    // held for the length of the search.
    WorkerThread::Wait(thread, WorkerThread::kInfinite);
    WorkerThread::Close(thread);
  }
  // This is the status of the start. A search that failed on the worker still returns 0 here, with
  // its error in the block's status word.
  return status;
}

QELDB_API uint32_t SrvFindGreater(uint32_t user, uint32_t* length, void** keys, void** jobBlock,
                                  int32_t database, int32_t table, int32_t keyField, QelThread** thread,
                                  uint32_t* request) {
  const ExportCall call =
      SearchCall("SrvFindGreater", kFindGreaterOperation, user, database, table, keyField);
  return RunExport(call, [&] {
    // Differs from the equal search in its accepted length: one record, neither a list nor zero
    // bytes.
    return StartListSearch(ListSearch::kGreater, kFindGreaterOperation, user, length, keys, jobBlock,
                           database, table, keyField, thread, request);
  });
}

QELDB_API uint32_t SrvFindLess(uint32_t user, uint32_t* length, void** keys, void** jobBlock,
                               int32_t database, int32_t table, int32_t keyField, QelThread** thread,
                               uint32_t* request) {
  const ExportCall call = SearchCall("SrvFindLess", kFindLessOperation, user, database, table, keyField);
  return RunExport(call, [&] {
    return StartListSearch(ListSearch::kLess, kFindLessOperation, user, length, keys, jobBlock, database,
                           table, keyField, thread, request);
  });
}

QELDB_API uint32_t SrvFindBetween(uint32_t user, int32_t database, int32_t table, const void* low,
                                  const void* high, void** jobBlock, int32_t keyField, uint32_t* length,
                                  QelThread** thread, uint32_t* request) {
  const ExportCall call =
      SearchCall("SrvFindBetween", kFindBetweenOperation, user, database, table, keyField);
  return RunExport(call, [&]() -> uint32_t {
    Server& server = Required(Server::Get());
    if (uint32_t status = CheckUserAndDb(user, database)) return status;
    // The two bounds are not tested here; CopyValues refuses a null bound, but only when the
    // length is acceptable.
    if (length == nullptr || jobBlock == nullptr || thread == nullptr || request == nullptr)
      return SrvErrBadPointer;
    // The test for 0 is not redundant: an unknown table has size 0, so a length of 0 would
    // otherwise match it and count as acceptable.
    const bool acceptable = *length != 0 && *length == RecordSizeOf(server, user, database, table);
    auto lowCopy = std::make_shared<std::vector<uint8_t>>();
    auto highCopy = std::make_shared<std::vector<uint8_t>>();
    if (uint32_t status = CopyValues(low, *length, acceptable, *lowCopy)) return status;
    if (uint32_t status = CopyValues(high, *length, acceptable, *highCopy)) return status;
    uintptr_t* words = job::NewBlock(job::kBetweenWords);
    if (words != nullptr) {
      words[job::kDatabase] = static_cast<uint32_t>(database);
      words[job::kTable] = static_cast<uint32_t>(table);
      words[job::kField] = static_cast<uint32_t>(keyField);
      words[job::kLength] = *length;
      words[job::kLow] = reinterpret_cast<uintptr_t>(low);
      words[job::kHigh] = reinterpret_cast<uintptr_t>(high);
    }
    // The closure copies what it names, so it must name this number; naming the length pointer
    // would copy only the address of the caller's variable.
    const uint32_t recSize = *length;
    JobWork work = [=](DbEngine& engine, uintptr_t* w) {
      uint8_t* out = nullptr;
      uint32_t len = recSize;
      uint32_t status =
          engine.FindBetween(database, table, lowCopy->data(), highCopy->data(), &out, keyField, &len);
      if (status == 0) {
        // The word that held the record size now holds the length of the found list.
        w[job::kLength] = len;
        w[job::kBetweenResult] = reinterpret_cast<uintptr_t>(out);
      }
      return status;
    };
    return StartJob(user, kFindBetweenOperation, database, table, words, std::move(work), jobBlock, thread,
                    request);
  });
}

QELDB_API uint32_t SrvGetAllRec(uint32_t user, int32_t database, int32_t table, uint32_t* length,
                                void** jobBlock, QelThread** thread, uint32_t* request) {
  const ExportCall call = SearchCall("GetAllRec", kGetAllRecOperation, user, database, table);
  return RunExport(call, [&]() -> uint32_t {
    if (uint32_t status = CheckUserAndDb(user, database)) return status;
    if (length == nullptr || jobBlock == nullptr || thread == nullptr || request == nullptr)
      return SrvErrBadPointer;
    uintptr_t* words = job::NewBlock(job::kAllRecordsWords);
    if (words != nullptr) {
      words[job::kDatabase] = static_cast<uint32_t>(database);
      words[job::kTable] = static_cast<uint32_t>(table);
      // The caller's length is only recorded: the search starts from 0, and its result length
      // replaces this word on success.
      words[job::kLength] = *length;
    }
    JobWork work = [database, table](DbEngine& engine, uintptr_t* w) {
      uint8_t* out = nullptr;
      uint32_t len = 0;
      uint32_t status = engine.GetAllRec(database, table, &len, &out);
      if (status == 0) {
        w[job::kLength] = len;
        // The same result word as in the list searches, so a host reads both kinds of block alike.
        w[job::kListResult] = reinterpret_cast<uintptr_t>(out);
      }
      return status;
    };
    return StartJob(user, kGetAllRecOperation, database, table, words, std::move(work), jobBlock, thread,
                    request);
  });
}

QELDB_API uint32_t SrvGetCount(uint32_t user, int32_t database, int32_t table, void** jobBlock,
                               QelThread** thread, uint32_t* request) {
  const ExportCall call = SearchCall("SrvGetCount", kGetCountOperation, user, database, table);
  return RunExport(call, [&]() -> uint32_t {
    if (uint32_t status = CheckUserAndDb(user, database)) return status;
    if (jobBlock == nullptr || thread == nullptr || request == nullptr) return SrvErrBadPointer;
    uintptr_t* words = job::NewBlock(job::kCountWords);
    if (words != nullptr) {
      words[job::kDatabase] = static_cast<uint32_t>(database);
      words[job::kTable] = static_cast<uint32_t>(table);
    }
    JobWork work = [database, table](DbEngine& engine, uintptr_t* w) {
      uint32_t count = 0;
      uint32_t status = engine.Count(database, table, &count);
      // The count is stored only on success; a host that finds an error status must not read it as
      // a number of records.
      if (status == 0) w[job::kCount] = count;
      return status;
    };
    return StartJob(user, kGetCountOperation, database, table, words, std::move(work), jobBlock, thread,
                    request);
  });
}

QELDB_API uint32_t SrvGetConditionedCount(uint32_t user, int32_t database, int32_t table, void** jobBlock,
                                          uint32_t recordLength, const void* low, const void* high,
                                          uint32_t mode, QelThread** thread, uint32_t* request) {
  const ExportCall call =
      SearchCall("SrvGetConditionedCount", kConditionedCountOperation, user, database, table);
  return RunExport(call, [&]() -> uint32_t {
    Server& server = Required(Server::Get());
    if (uint32_t status = CheckUserAndDb(user, database)) return status;
    if (jobBlock == nullptr || thread == nullptr || request == nullptr) return SrvErrBadPointer;
    // A length that differs from the table's record size leaves both bounds uncopied, even null
    // ones, and the refusal comes from the worker.
    const bool acceptable = recordLength != 0 && recordLength == RecordSizeOf(server, user, database, table);
    auto lowCopy = std::make_shared<std::vector<uint8_t>>();
    auto highCopy = std::make_shared<std::vector<uint8_t>>();
    if (uint32_t status = CopyValues(low, recordLength, acceptable, *lowCopy)) return status;
    if (uint32_t status = CopyValues(high, recordLength, acceptable, *highCopy)) return status;
    uintptr_t* words = job::NewBlock(job::kConditionedWords);
    if (words != nullptr) {
      words[job::kDatabase] = static_cast<uint32_t>(database);
      words[job::kTable] = static_cast<uint32_t>(table);
      // Four consecutive words describe the condition: record length, low bound, high bound and
      // mode. The bounds are the host's addresses, while the count works on the copies.
      words[job::kConditions] = recordLength;
      words[job::kConditions + 1] = reinterpret_cast<uintptr_t>(low);
      words[job::kConditions + 2] = reinterpret_cast<uintptr_t>(high);
      words[job::kConditions + 3] = mode;
    }
    // Captures by value, which for the two bounds means shared pointers: the copies live as long
    // as the work function does.
    JobWork work = [=](DbEngine& engine, uintptr_t* w) {
      uint32_t count = 0;
      uint32_t status = engine.ConditionedCount(database, table, &count, recordLength, lowCopy->data(),
                                                highCopy->data(), mode);
      if (status == 0) w[job::kCount] = count;
      return status;
    };
    return StartJob(user, kConditionedCountOperation, database, table, words, std::move(work), jobBlock,
                    thread, request);
  });
}
