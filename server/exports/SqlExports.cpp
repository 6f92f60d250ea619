// The SQL exports: the user's SQL runner, made on first use; its texts set
// and parsed in the caller's thread under the API mutex; its run on a worker
// thread without the mutex; its results read under the mutex.
//
// Lifetime: the worker holds a lease on the slot and its own reference to
// the runner. A log-off while SQL runs drops only the slot's reference; the
// run's calls back into the exports then find the user gone and fail, the
// run ends, and the runner goes with the worker's reference. Nothing waits
// for a worker under the API mutex.
#include "server/exports/SqlExports.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "QelCliStl/sql/RdmFileImport.h"
#include "QelUtils/QelExceptBase.h"
#include "dictionary/DbDescError.h"
#include "include/qeldb.h"
#include "platform/ExportMacro.h"
#include "platform/WorkerThread.h"
#include "server/core/ExportFrame.h"
#include "server/core/JobBlock.h"
#include "server/core/RequestCounter.h"
#include "server/core/Server.h"
#include "server/core/ServerLog.h"
#include "server/engine/Connection.h"
#include "server/engine/DbEngine.h"

using namespace qel;

namespace {

constexpr int16_t kSqlOperation = 71;
constexpr int16_t kSqlGetResultOperation = 74;
constexpr int16_t kSqlGetResultTextOperation = 78;

constexpr uint32_t kRun = 71;
constexpr uint32_t kParse = 72;
constexpr uint32_t kSetText = 73;

// The SQL job block: user, three unused words, request number then status.
constexpr size_t kSqlWords = 5;

UserSlot& SlotOf(uint32_t user) { return Required(Required(Server::Get()).Users().Find(user)); }

// A malloc'ed copy of a NUL-terminated text for the host.
char* CopyForHost(const std::string& text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The navigation key of every table of a connection's open databases. The
// server keeps one per table for all descriptions of the connection, and the
// stored tables of a run select the keys they need on it: the keys the
// caller had chosen come back when the run ends.
struct ChosenKeys {
  struct Database {
    int32_t slot;
    std::string name;
    std::vector<uint32_t> keyFields;  // by record type from the first
  };
  std::vector<Database> databases;
};

ChosenKeys KeysOf(DbEngine& engine) {
  ChosenKeys keys;
  for (int32_t n = 0; n < DbEngine::kSlotCount; ++n) {
    if (engine.IsSlotFree(n) != 0) continue;
    ChosenKeys::Database& database = keys.databases.emplace_back();
    database.slot = n;
    database.name = engine.Slot(n).name;
    for (int32_t rt = kFirstRecordType; const TableState* table = engine.FindTableState(n, rt); ++rt) {
      database.keyFields.push_back(table->keyField);
    }
  }
  return keys;
}

// Under the API mutex; a database closed or opened anew meanwhile keeps the
// keys it has.
void RestoreKeys(const SlotLease& lease, const ChosenKeys& keys) noexcept {
  Server* server = Server::Get();
  if (server == nullptr || server->ApiLock().Lock(server->SyncTimeout()) != 0) return;
  if (lease.IsCurrent()) {
    DbEngine& engine = EngineOf(lease);
    for (const ChosenKeys::Database& database : keys.databases) {
      if (engine.IsSlotFree(database.slot) != 0 || engine.Slot(database.slot).name != database.name) continue;
      for (size_t i = 0; i < database.keyFields.size(); ++i) {
        TableState* table = engine.FindTableState(database.slot, kFirstRecordType + static_cast<int32_t>(i));
        if (table != nullptr) table->keyField = database.keyFields[i];
      }
    }
  }
  server->ApiLock().Unlock();
}

void RunSqlJob(const std::shared_ptr<SlotLease>& lease, const std::shared_ptr<RdmFileImport>& runner,
               const ChosenKeys& keys, uintptr_t* words) {
  uint32_t status = 0;
  try {
    if (!lease->IsCurrent()) {
      status = SrvErrNoTask;
    } else if (!runner) {
      status = SrvErrNotInitialised;
    } else {
      // The run's own calls back into the exports reach the user's engine;
      // calls of other threads for this user get 10000 until it ends.
      SlotLease::WorkScope job(*lease);
      DbEngine::ScanScope scope(EngineOf(*lease));
      struct KeepKeys {
        const SlotLease& lease;
        const ChosenKeys& keys;
        ~KeepKeys() { RestoreKeys(lease, keys); }
      } keepKeys{*lease, keys};
      runner->RunSql();
    }
  } catch (const QelExceptBase& e) {
    status = static_cast<uint32_t>(e.GetCode());
  } catch (...) {
    status = SrvErrException;
  }
  words[job::kStatus] = status;
}

uint32_t StartSqlRun(uint32_t user, QelThread** thread, uint32_t* request, void** jobBlock) {
  std::unique_ptr<uintptr_t, decltype(&std::free)> block(job::NewBlock(kSqlWords), &std::free);
  if (!block) return SrvErrNoMemory;
  std::unique_ptr<SlotLease> taken;
  if (uint32_t status = Required(Server::Get()).Users().Lease(user, taken)) return status;
  std::shared_ptr<SlotLease> lease(std::move(taken));
  std::shared_ptr<RdmFileImport> runner = RequiredConnection(user).sqlRunner;
  uintptr_t* words = block.get();
  words[job::kUser] = user;
  words[job::kStatus] = RequestCounter::Peek();
  QelThread* started = WorkerThread::Start(
      [lease, runner, keys = KeysOf(EngineOf(*lease)), words] { RunSqlJob(lease, runner, keys, words); });
  if (started == nullptr) return SrvErrBadPointer;
  *thread = started;
  *request = RequestCounter::Take();
  *jobBlock = block.release();
  return 0;
}

// The field names of the table, each followed by a tab.
std::string FieldListText(const RdmTable& table) {
  std::string text;
  for (const std::string& name : table.GetFieldList()) text += name + "\t";
  return text;
}

}  // namespace

namespace qel {

uint32_t CreateSqlRunner(uint32_t user) {
  UserSlot& slot = SlotOf(user);
  Connection& connection = RequiredConnection(user);
  if (connection.sqlRunner) return 0;
  std::shared_ptr<RdmFileImport> runner;
  try {
    runner = std::make_shared<RdmFileImport>();
  } catch (const std::bad_alloc&) {
    return SrvErrNoMemory;
  }
  DbDescMap databases;
  databases.SetHandle(user);
  if (!databases.OpenAllTablespaces()) throw DbDescError(SrvErrDbClosed, QEL_LOCATION);
  runner->UseDatabases(databases);
  // Script files that the user's SQL names are read from the user's own
  // database folder only.
  runner->SetScriptFolder(slot.dbFolder);
  connection.sqlRunner = std::move(runner);
  return 0;
}

}  // namespace qel

QELDB_API uint32_t SrvSqlOperation(uint32_t user, const char* sql, uint32_t subOperation, QelThread** thread,
                                   uint32_t* request, void** jobBlock) {
  ExportCall call("SrvSqlOperation", kSqlOperation, FrameCheck::kUserSlot, user);
  return RunExport(call, [&]() -> uint32_t {
    if (subOperation != kRun && subOperation != kParse && subOperation != kSetText) return SrvErrBadQuery;
    if (subOperation == kSetText && sql == nullptr) return SrvErrBadPointer;
    if (subOperation == kRun && (thread == nullptr || request == nullptr || jobBlock == nullptr)) {
      return SrvErrBadPointer;
    }
    if (uint32_t status = CreateSqlRunner(user)) return status;
    Connection& connection = RequiredConnection(user);
    RdmFileImport& runner = *connection.sqlRunner;
    // The host may have ended the SQL transaction through the exports.
    if (connection.engine->TransactionState() != DbEngine::kTransactionActive)
      runner.NoteSqlTransaction(false);
    // A text that does not tokenize throws on to the frame (10064 and its
    // line in the server log); its status and message stay in the runner for
    // the result exports.
    switch (subOperation) {
      case kSetText:
        runner.SetSqlText(sql);
        return 0;
      case kParse:
        if (sql != nullptr) {
          runner.PrepareSql(sql);
        } else {
          runner.ParseSql();
        }
        return 0;
      default:
        if (sql != nullptr) runner.PrepareSql(sql);
        return StartSqlRun(user, thread, request, jobBlock);
    }
  });
}

QELDB_API uint32_t SrvSqlGetResult(uint32_t user, int32_t* database, int32_t* table, void** block,
                                   uint32_t* size, char** fieldList) {
  ExportCall call("SrvSqlGetResult", kSqlGetResultOperation, FrameCheck::kUserSlot, user);
  return RunExport(call, [&]() -> uint32_t {
    if (database == nullptr || table == nullptr || block == nullptr || size == nullptr ||
        fieldList == nullptr) {
      return SrvErrBadPointer;
    }
    *block = nullptr;
    *fieldList = nullptr;
    const std::shared_ptr<RdmFileImport>& runner = RequiredConnection(user).sqlRunner;
    if (!runner) return SrvErrNotInitialised;
    const RdmTable& result = runner->ResultTable();
    DbDesc* desc = result.GetDescPtr();
    if (desc == nullptr) return SrvErrNotInitialised;
    void* records = nullptr;
    uint32_t length = 0;
    if (!result.GetListCopy(&records, &length) || records == nullptr) return SrvErrNotFound;
    char* names = CopyForHost(FieldListText(result));
    if (names == nullptr) {
      std::free(records);
      return SrvErrNoMemory;
    }
    *database = desc->GetDbNumber();
    *table = desc->RecordTypeByName(result.GetName());
    *block = records;
    *size = length;
    *fieldList = names;
    return 0;
  });
}

QELDB_API uint32_t SrvSqlGetResultText(uint32_t user, char** text) {
  ExportCall call("SrvSqlGetResultText", kSqlGetResultTextOperation, FrameCheck::kUserSlot, user);
  return RunExport(call, [&]() -> uint32_t {
    char*& out = Required(text);
    const std::shared_ptr<RdmFileImport>& runner = RequiredConnection(user).sqlRunner;
    if (!runner) return SrvErrNotInitialised;
    out = CopyForHost(runner->GetResultText());
    return out != nullptr ? 0 : static_cast<uint32_t>(SrvErrNoMemory);
  });
}
