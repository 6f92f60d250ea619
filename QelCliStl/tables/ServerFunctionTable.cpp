#include "QelCliStl/tables/ServerFunctionTable.h"

#include <string_view>

namespace qel {

QEL_TABLE_INIT FunctionLoader ServerFunctionTable;

namespace {

// Word indices of the job block (an array of uintptr_t) that a threaded export
// hands back: the worker's status, then the outputs of each export.
constexpr size_t kJobStatus = 4;
constexpr size_t kJobLength = 5;  // byte length of a result, or a count
constexpr size_t kJobListResult = 7;
constexpr size_t kJobBetweenResult = 8;
constexpr size_t kJobExtOutputLength = 22;
constexpr size_t kJobExtOutput = 24;

// The client library of a table bound outside the server, by its stored name.
constexpr char kClientLibrary[] = "qeldbcli.dll";

void (*FindAddress(const ExportEntry* rows, uint32_t count, std::string_view name))() {
  for (uint32_t i = 0; i < count; ++i) {
    if (rows[i].decoratedName != nullptr && name == rows[i].decoratedName) return rows[i].address;
  }
  return nullptr;
}

template <typename Function>
Function* AddressAs(void (*address)()) {
  return reinterpret_cast<Function*>(address);
}

// Runs a threaded export to its end. `start` calls the export with the
// addresses of the job-block, thread-handle and request-number locals; on its
// status 0 the worker is joined, `unpack` reads the job block when the
// worker's status is 0, and the block is released and the thread closed.
// With `waits` clear the export's status is returned as it is (the export did
// its work itself and started no worker).
template <typename Start, typename Unpack>
uint32_t RunJob(const void* asyncEntry, Start start, Unpack unpack, bool waits = true) {
  const FunctionLoader& table = ServerFunctionTable;
  if (asyncEntry == nullptr || table.pfFreePtr == nullptr || table.WaitThread() == nullptr ||
      table.CloseThread() == nullptr) {
    return kStatusNotSupported;
  }
  void* jobBlock = nullptr;
  QelThread* thread = nullptr;
  uint32_t request = 0;
  uint32_t status = start(&jobBlock, &thread, &request);
  if (status != 0 || !waits) return status;
  if (thread != nullptr && table.WaitThread()(thread, kWaitForever) != 0) {
    // Only a broken handle fails an unlimited wait; the worker may still own
    // the block, so it is neither read nor released.
    return kStatusTimeout;
  }
  status = kStatusNotSupported;
  if (jobBlock != nullptr) {
    const auto* words = static_cast<const uintptr_t*>(jobBlock);
    status = static_cast<uint32_t>(words[kJobStatus]);
    if (status == 0) unpack(words);
    table.pfFreePtr(jobBlock);
  }
  if (thread != nullptr) table.CloseThread()(thread);
  return status;
}

template <typename Function>
const void* EntryAddress(Function* entry) {
  return reinterpret_cast<const void*>(entry);
}

// The three list searches that share one argument list and block layout.
uint32_t RunFindList(signature::pfFindListAsync* async, uint32_t user, uint32_t* length, void** keys,
                     void** result, int32_t database, int32_t table, int32_t keyField) {
  return RunJob(
      EntryAddress(async),
      [&](void** job, QelThread** thread, uint32_t* request) {
        return async(user, length, keys, job, database, table, keyField, thread, request);
      },
      [&](const uintptr_t* words) {
        *result = reinterpret_cast<void*>(words[kJobListResult]);
        *length = static_cast<uint32_t>(words[kJobLength]);
      });
}

}  // namespace

FunctionLoader::FunctionLoader(bool load) {
  Clear();
  if (load) LoadClientDll();
}

FunctionLoader::~FunctionLoader() { Clear(); }

void FunctionLoader::Bind(const ExportEntry* rows, uint32_t count) {
  if (rows == nullptr) count = 0;
#define QEL_BIND_BY_NAME(entry, name, Ret, Params) \
  entry = AddressAs<signature::entry>(FindAddress(rows, count, name));
#define QEL_BIND_WRAPPER(entry, wrapperName, Ret, Params) entry = &wrapper::wrapperName;
  QEL_SERVER_FUNCTIONS(QEL_BIND_BY_NAME, QEL_BIND_WRAPPER)
#undef QEL_BIND_BY_NAME
#undef QEL_BIND_WRAPPER
  waitThread_ = AddressAs<WaitThreadFunction>(FindAddress(rows, count, kWaitThreadName));
  closeThread_ = AddressAs<CloseThreadFunction>(FindAddress(rows, count, kCloseThreadName));
}

void FunctionLoader::Bind(ExportTableFunction exportTable) {
  uint32_t count = 0;
  const ExportEntry* rows = exportTable != nullptr ? exportTable(&count) : nullptr;
  Bind(rows, count);
}

void FunctionLoader::Clear() {
#define QEL_CLEAR(entry, bound, Ret, Params) entry = nullptr;
  QEL_SERVER_FUNCTIONS(QEL_CLEAR, QEL_CLEAR)
#undef QEL_CLEAR
  waitThread_ = nullptr;
  closeThread_ = nullptr;
  ClientModule.Unload();
}

bool FunctionLoader::LoadModule(const std::string& name) {
  Clear();
  if (!ClientModule.Load(name)) return false;
  auto exportTable = reinterpret_cast<ExportTableFunction>(ClientModule.Symbol(kExportTableSymbol));
  if (exportTable == nullptr) {
    ClientModule.Unload();
    return false;
  }
  Bind(exportTable);
  return true;
}

bool FunctionLoader::LoadClientDll() { return LoadModule(kClientLibrary); }

namespace wrapper {

uint32_t SyncFindList(uint32_t user, uint32_t* length, void** keys, void** result, int32_t database,
                      int32_t table, int32_t keyField) {
  return RunFindList(ServerFunctionTable.pfFindListAsync, user, length, keys, result, database, table,
                     keyField);
}

uint32_t SyncFindGreater(uint32_t user, uint32_t* length, void** keys, void** result, int32_t database,
                         int32_t table, int32_t keyField) {
  return RunFindList(ServerFunctionTable.pfFindGreaterAsync, user, length, keys, result, database, table,
                     keyField);
}

uint32_t SyncFindLess(uint32_t user, uint32_t* length, void** keys, void** result, int32_t database,
                      int32_t table, int32_t keyField) {
  return RunFindList(ServerFunctionTable.pfFindLessAsync, user, length, keys, result, database, table,
                     keyField);
}

uint32_t SyncFindBetween(uint32_t user, int32_t database, int32_t table, const void* low, const void* high,
                         void** result, int32_t keyField, uint32_t* length) {
  auto* async = ServerFunctionTable.pfFindBetweenAsync;
  return RunJob(
      EntryAddress(async),
      [&](void** job, QelThread** thread, uint32_t* request) {
        return async(user, database, table, low, high, job, keyField, length, thread, request);
      },
      [&](const uintptr_t* words) {
        *result = reinterpret_cast<void*>(words[kJobBetweenResult]);
        *length = static_cast<uint32_t>(words[kJobLength]);
      });
}

uint32_t SyncGetAllRec(uint32_t user, int32_t database, int32_t table, uint32_t* length, void** result) {
  auto* async = ServerFunctionTable.pfGetAllRecAsync;
  return RunJob(
      EntryAddress(async),
      [&](void** job, QelThread** thread, uint32_t* request) {
        return async(user, database, table, length, job, thread, request);
      },
      [&](const uintptr_t* words) {
        *result = reinterpret_cast<void*>(words[kJobListResult]);
        *length = static_cast<uint32_t>(words[kJobLength]);
      });
}

uint32_t SyncGetCount(uint32_t user, int32_t database, int32_t table, uint32_t* count) {
  auto* async = ServerFunctionTable.pfGetCountAsync;
  return RunJob(
      EntryAddress(async),
      [&](void** job, QelThread** thread, uint32_t* request) {
        return async(user, database, table, job, thread, request);
      },
      [&](const uintptr_t* words) { *count = static_cast<uint32_t>(words[kJobLength]); });
}

uint32_t SyncGetConditionedCount(uint32_t user, int32_t database, int32_t table, uint32_t* count,
                                 uint32_t recordLength, const void* low, const void* high, uint32_t mode) {
  auto* async = ServerFunctionTable.pfGetConditionedCountAsync;
  return RunJob(
      EntryAddress(async),
      [&](void** job, QelThread** thread, uint32_t* request) {
        return async(user, database, table, job, recordLength, low, high, mode, thread, request);
      },
      [&](const uintptr_t* words) { *count = static_cast<uint32_t>(words[kJobLength]); });
}

uint32_t SyncSqlOperation(uint32_t user, const char* sql, uint32_t subOperation) {
  // Only this sub-operation runs on a worker; the others finish in the export.
  constexpr uint32_t kRunOnWorker = 71;
  auto* async = ServerFunctionTable.pfSqlOperationAsync;
  return RunJob(
      EntryAddress(async),
      [&](void** job, QelThread** thread, uint32_t* request) {
        return async(user, sql, subOperation, thread, request, job);
      },
      [](const uintptr_t*) {}, subOperation == kRunOnWorker);
}

uint32_t SyncCallExtFnc(uint32_t user, const char* libraryName, const char* functionName, const void* input,
                        void** output, uint32_t* length) {
  auto* async = ServerFunctionTable.pfCallExtFncAsync;
  return RunJob(
      EntryAddress(async),
      [&](void** job, QelThread** thread, uint32_t* request) {
        return async(user, libraryName, functionName, input, job, length, thread, request);
      },
      [&](const uintptr_t* words) {
        *output = reinterpret_cast<void*>(words[kJobExtOutput]);
        *length = static_cast<uint32_t>(words[kJobExtOutputLength]);
      });
}

}  // namespace wrapper

}  // namespace qel
