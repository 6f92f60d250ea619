// The plug-in exports: a user opens and closes libraries in its own plug-in
// manager and calls their functions on a worker thread. The worker holds the
// slot's lease and the manager, so a log-off meanwhile unloads nothing under
// the call; the manager goes when the worker lets go of it.
// The words of SrvCallExtFnc's job block are QELDB_JOB_EXT_* of the public
// header.
#include <cstring>
#include <memory>

#include "dictionary/ErrorCodes.h"
#include "include/qeldb.h"
#include "platform/ExportMacro.h"
#include "platform/WorkerThread.h"
#include "server/core/ExportFrame.h"
#include "server/core/JobBlock.h"
#include "server/core/RequestCounter.h"
#include "server/core/Server.h"
#include "server/engine/Connection.h"
#include "server/engine/ExtPackageManager.h"
#include "server/engine/RecordSession.h"

using namespace qel;

namespace {

constexpr int16_t kOpenPackageOperation = 87;
constexpr int16_t kClosePackageOperation = 88;
constexpr int16_t kCallFunctionOperation = 89;

// Size of the job block in words of uintptr_t; each word index below must stay under it, and a
// name takes up several words.
constexpr size_t kCallWords = 25;
constexpr size_t kLibraryWord = QELDB_JOB_EXT_LIBRARY;
constexpr size_t kFunctionWord = QELDB_JOB_EXT_FUNCTION;
// Counts the terminating zero, so a name may have at most 31 characters.
constexpr size_t kNameBytes = 32;
constexpr size_t kLengthWord = QELDB_JOB_EXT_LENGTH;
constexpr size_t kInputWord = QELDB_JOB_EXT_INPUT;
constexpr size_t kOutputWord = QELDB_JOB_EXT_OUTPUT;

// Gives a bare pointer that the connection still owns, good for use within the running export.
// StartCall takes a shared pointer instead, because its work outlives the call.
ExtPackageManager* ManagerOf(uint32_t user) {
  Connection* connection = FindConnection(user);
  return connection != nullptr ? connection->plugins.get() : nullptr;
}

// Copies a name into its 32 bytes of the block; false when it does not fit.
bool PutName(uintptr_t* words, size_t word, const char* name) {
  // At most 31 characters are copied and no terminator is written, so the rest of the field must
  // already be zero. A name of 31 characters fits; one of 32 is cut to 31 and gives false.
  const size_t length = std::strlen(name);
  char* place = reinterpret_cast<char*>(words + word);
  std::memcpy(place, name, std::min(length, kNameBytes - 1));
  return length < kNameBytes;
}

uint32_t StartCall(uint32_t user, const char* library, const char* function, const void* input,
                   void** jobBlock, uint32_t* length, QelThread** thread, uint32_t* request) {
  // All pointers but input are required, and they are tested before anything is allocated or
  // leased.
  if (library == nullptr || function == nullptr || jobBlock == nullptr || length == nullptr ||
      thread == nullptr || request == nullptr) {
    return SrvErrBadPointer;
  }
  Server& server = Required(Server::Get());
  // A plug-in call concerns no database or table, hence -1 for both and no object.
  if (!CheckUserRights(user, kCallFunctionOperation, nullptr, -1, -1)) return SrvErrNoRight;
  Connection* connection = FindConnection(user);
  std::shared_ptr<ExtPackageManager> manager = connection != nullptr ? connection->plugins : nullptr;
  if (!manager) return SrvErrNoTask;
  // Owns the block until the end, so each early return below frees it.
  std::unique_ptr<uintptr_t, decltype(&std::free)> block(job::NewBlock(kCallWords), &std::free);
  uintptr_t* words = block.get();
  if (words == nullptr) return SrvErrNoMemory;
  std::unique_ptr<SlotLease> taken;
  if (uint32_t status = server.Users().Lease(user, taken)) return status;
  // The closure captures by copy, which a unique_ptr does not allow, so the lease moves into a
  // shared one.
  std::shared_ptr<SlotLease> lease(std::move(taken));
  words[job::kUser] = user;
  // Holds the counter's present value until the worker writes its result into the same word.
  words[job::kStatus] = RequestCounter::Peek();
  // A name too long for the block is reported by the worker.
  const bool namesFit = PutName(words, kLibraryWord, library) && PutName(words, kFunctionWord, function);
  words[kLengthWord] = *length;
  // Only the address is stored: the caller must keep the input alive until the worker has
  // finished.
  words[kInputWord] = reinterpret_cast<uintptr_t>(input);
  // The worker writes through the bare words pointer and does not own the block, so whoever
  // receives the block must not free it before the thread has ended.
  QelThread* started = WorkerThread::Start([lease, manager, words, namesFit] {
    uint32_t status = SrvErrNameTooLong;
    // A lease that is no longer current wins over a name that is too long, and in both cases no
    // plug-in function is called.
    if (!lease->IsCurrent()) {
      status = SrvErrNoTask;
    } else if (namesFit) {
      void* output = nullptr;
      // The length word goes both ways: input size before the call, output size after it. The size
      // is stored whatever status CallByName returns.
      uint32_t size = static_cast<uint32_t>(words[kLengthWord]);
      status = manager->CallByName(reinterpret_cast<const char*>(words + kLibraryWord),
                                   reinterpret_cast<const char*>(words + kFunctionWord),
                                   reinterpret_cast<const void*>(words[kInputWord]), &output, &size);
      words[kLengthWord] = size;
      words[kOutputWord] = reinterpret_cast<uintptr_t>(output);
    }
    // Written last, after the length and output words.
    words[job::kStatus] = status;
  });
  // The block is freed here and the caller's outputs stay untouched, as they are set only once a
  // thread runs.
  if (started == nullptr) return SrvErrBadPointer;
  *thread = started;
  *request = RequestCounter::Take();
  *jobBlock = block.release();
  return 0;
}

}  // namespace

QELDB_API uint32_t SrvOpenExtPackage(uint32_t user, const char* libraryName) {
  ExportCall call("SrvOpenExtPackage", kOpenPackageOperation, FrameCheck::kUserSlot, user);
  // A null name is traced as an empty text, while the manager below still gets the pointer as it
  // came.
  call.extraText = libraryName != nullptr ? libraryName : "";
  return RunExport(call, [&]() -> uint32_t {
    ExtPackageManager* manager = ManagerOf(user);
    // The cast gives both branches of the conditional the same type.
    return manager != nullptr ? manager->OpenPackage(libraryName) : static_cast<uint32_t>(SrvErrNoTask);
  });
}

QELDB_API uint32_t SrvCloseExtPackage(uint32_t user, const char* libraryName) {
  ExportCall call("SrvCloseExtPackage", kClosePackageOperation, FrameCheck::kUserSlot, user);
  call.extraText = libraryName != nullptr ? libraryName : "";
  return RunExport(call, [&]() -> uint32_t {
    ExtPackageManager* manager = ManagerOf(user);
    // No manager means the user has no connection or its connection has no plug-ins; both give the
    // same code.
    return manager != nullptr ? manager->ClosePackage(libraryName) : static_cast<uint32_t>(SrvErrNoTask);
  });
}

QELDB_API uint32_t SrvCallExtFnc(uint32_t user, const char* libraryName, const char* functionName,
                                 const void* input, void** jobBlock, uint32_t* length, QelThread** thread,
                                 uint32_t* request) {
  ExportCall call("SrvCallExtFnc", kCallFunctionOperation, FrameCheck::kUserSlot, user);
  // Only the function name is put in the call's extra text; the library name is not.
  call.extraText = functionName != nullptr ? functionName : "";
  return RunExport(call, [&] {
    return StartCall(user, libraryName, functionName, input, jobBlock, length, thread, request);
  });
}
