// DbEngine: construction, the task, database slots, open and close.
#include "server/engine/DbEngine.h"

#include <cstring>
#include <new>

#include "QelCliStl/tables/DbDesc.h"
#include "QelCliStl/tables/DictionaryBuilder.h"
#include "QelUtils/Unaligned.h"
#include "dictionary/CharTable.h"
#include "dictionary/DbDescError.h"
#include "platform/PathName.h"
#include "server/core/LockedFile.h"
#include "server/core/Server.h"
#include "server/core/ServerLog.h"
#include "server/core/ServerText.h"
#include "storage/RdmStatus.h"

namespace qel {
namespace {

// Longest dictionary path an open accepts.
constexpr size_t kMaxDictPath = 250;
constexpr int32_t kMaxOpenFiles = 150;
// Task options of every connection's task.
constexpr uint32_t kTaskOptions = 0x2050A;
constexpr int32_t kLockCommunication = 3;
constexpr size_t kMaxLockManagerName = 14;

std::atomic<uint32_t> g_nextCookie{1};

uint32_t NewCookie() {
  uint32_t cookie = g_nextCookie.fetch_add(1, std::memory_order_relaxed);
  return cookie != 0 ? cookie : g_nextCookie.fetch_add(1, std::memory_order_relaxed);
}

bool ValidSlot(int32_t n) { return n >= 0 && n < DbEngine::kSlotCount; }

// The storage engine's error callback: one line in the server log of the
// user the calling thread serves (the general log when it serves none).
void LogStorageError(int32_t status, const char* message) {
  Server* server = Server::Get();
  if (server == nullptr) return;
  const TraceContext& trace = CurrentTrace();
  std::string computer, user;
  if (UserTable::CheckUserIndex(trace.user) == 0) {
    if (const UserSlot* slot = server->Users().Find(trace.user)) {
      computer.assign(slot->clientComputer, strnlen(slot->clientComputer, sizeof slot->clientComputer));
      user.assign(slot->userName, strnlen(slot->userName, sizeof slot->userName));
    }
  }
  std::string line =
      FormatString("%-16s%-16s%-8i%-4i%-6i%-4i\t%s\r\n", computer.c_str(), user.c_str(), status,
                   static_cast<int32_t>(trace.database), static_cast<int32_t>(trace.table),
                   static_cast<int32_t>(trace.operationCode), message != nullptr ? message : "");
  uint32_t logUser = UserTable::CheckUserIndex(trace.user) == 0 ? trace.user : kNoUserHandle;
  server->LogForUser(logUser, line, kLogMessage);
}

}  // namespace

DbEngine::DbEngine() : cookie(NewCookie()) {}

DbEngine::~DbEngine() {
  Cancel();
  for (uint32_t running = activeScans.load(); running != 0; running = activeScans.load()) {
    activeScans.wait(running);
  }
  if (task) {
    // No wait for a lock here: a log-off cannot be refused, and the holder
    // may be a call this very thread has to return to.
    for (int32_t n = 0; n < kSlotCount; ++n) {
      if (slots[static_cast<size_t>(n)].free == 0) CloseSlot(n);
    }
    // Closing never opens a database again: at shut-down its files may be
    // gone or damaged, and an open could create or lock them.
    RdmCloseTask(task.get());
  }
}

DbEngine::ScanScope::ScanScope(DbEngine& engine) : engine_(engine) {
  engine_.activeScans.fetch_add(1, std::memory_order_acq_rel);
}

DbEngine::ScanScope::~ScanScope() {
  if (engine_.activeScans.fetch_sub(1, std::memory_order_acq_rel) == 1) engine_.activeScans.notify_all();
}

uint32_t DbEngine::Open(uint32_t user, const char* connection, const char* dbFolder, const char* mode,
                        const char* lockManagerName, uint32_t dbPages, uint32_t overflowPages) {
  userHandle = user;
  task.reset(new (std::nothrow) RdmTask{});
  if (!task) return SrvErrNoMemory;
  if (int32_t status = RdmOpenTask(task.get())) {
    // A task that did not open serves nothing.
    task.reset();
    return MapStatus(status);
  }
  RdmSetErrorHandler(&LogStorageError, task.get());
  RdmSetOption136(task.get(), 0);
  folder = dbFolder != nullptr ? dbFolder : "";
  std::string logPath = folder + "TRLOG/";
  SetPaths(folder.c_str(), folder.c_str(), folder.c_str(), logPath.c_str());
  RdmSetLockComm(kLockCommunication, task.get());
  SetLockManagerName(lockManagerName);
  RdmSetFiles(kMaxOpenFiles, task.get());
  RdmSetPages(static_cast<int32_t>(dbPages), static_cast<int32_t>(overflowPages), task.get());
  RdmSetOptions(kTaskOptions, task.get());
  openMode = mode != nullptr ? mode : "";
  connectionId = connection != nullptr ? connection : "";
  RdmSetUserId(connectionId.c_str(), task.get());
  RdmSetTaskPath(folder.c_str(), task.get());
  ResetSlots();
  return 0;
}

uint32_t DbEngine::SetLockManagerName(const char* name) {
  if (name == nullptr || name[0] == '\0' || std::strlen(name) > kMaxLockManagerName) return SrvErrNameTooLong;
  return static_cast<uint32_t>(RdmSetLockMgr(name, task.get()));
}

void DbEngine::SetPaths(const char* dictPath, const char* dataPath, const char* thirdPath,
                        const char* logPath) {
  RdmSetDictPath(dictPath, task.get());
  RdmSetDataPath(dataPath, task.get());
  RdmSetThirdPath(thirdPath, task.get());
  LockedFile::CreatePath(logPath);
  RdmSetLogPath(logPath, task.get());
}

void DbEngine::ResetSlots() {
  for (DbSlot& slot : slots) {
    slot.free = 1;
    slot.dbNumber = -1;
  }
  transactionState = kNoTransaction;
  fieldCacheValid = 0;
  openCount = 0;
  charTable.reset(new (std::nothrow) CharTable(folder));
}

uint32_t DbEngine::OpenDatabase(int32_t n, const char* name, uint32_t checkDbo) {
  if (name == nullptr) return SrvErrBadPointer;
  std::string path = folder + name + ".dbd";
  if (!ValidSlot(n)) return SrvErrNoDbName;
  DbSlot& slot = slots[static_cast<size_t>(n)];
  if (slot.free == 0) return 0;
  if (path.size() > kMaxDictPath) return SrvErrNameTooLong;
  // The name comes from a client: it names a dictionary of this folder and
  // nothing else. The storage opens the file found here, whatever its case.
  if (std::strpbrk(name, "/\\") != nullptr) return SrvErrFileRead;
  std::optional<std::string> found = PathName::ResolveInside(folder, std::string(name) + ".dbd");
  if (!found) return SrvErrFileRead;
  std::string stem = found->substr(found->rfind('/') + 1);
  stem.resize(stem.size() - 4);

  slot.desc.SetDbStruct(&slot.dict);
  if (int32_t status = slot.desc.LoadDescriptionFile(found->c_str(), name, n))
    return static_cast<uint32_t>(status);
  slot.desc.SetHandle(userHandle);
  int32_t opened = openCount == 0 ? RdmOpenDb(stem.c_str(), openMode.c_str(), task.get())
                                  : RdmOpenDbAdd(stem.c_str(), task.get());
  if (opened == storage::kRdmBadFile) return SrvErrDbDamaged;
  if (opened != 0) return SrvErrDbClosed;

  slot.checkDbo = checkDbo;
  slot.dbNumber = static_cast<int16_t>(openCount);
  ++openCount;
  slot.free = 0;
  slot.name = name;
  uint32_t status = LoadTableStates(n, name) != 0 ? static_cast<uint32_t>(SrvErrDbClosed) : 0;
  if (status == 0) {
    // Stamps are keyed by record address: those of another database would
    // match records they never described.
    if (!EqualsNoCase(slot.stampsOf, name)) {
      slot.stamps.clear();
      slot.stampsOf = name;
    }
    if (taskSetting > 0 && taskSetting < 20) RdmOrd109(static_cast<int32_t>(taskSetting), task.get());
  } else {
    RdmCloseDb(task.get(), slot.dbNumber);
    slot.dbNumber = -1;
    --openCount;
    slot.free = 1;
    slot.name.clear();
    slot.tables.Clear();
  }
  return status;
}

uint32_t DbEngine::LoadTableStates(int32_t n, const char* name) {
  DbSlot& slot = slots[static_cast<size_t>(n)];
  slot.desc.GetHeader(dictHeader);
  const int32_t records = dictHeader.recordCount;
  std::vector<uint8_t> dbo;
  if (slot.checkDbo != 0) {
    uint32_t status = ReadDboFile(n, name, dbo);
    if (status == SrvErrFileRead) return SrvErrDboMissing;
    if (status != 0) return status;
    if (uint32_t checked = CheckDboEntries(slot, dbo)) return checked;
  }
  slot.tables.Clear();
  for (int32_t i = 0; i < records; ++i) {
    TableState state(1, 1, 1, 1);
    if (!dbo.empty()) {
      const uint8_t* entry = dbo.data() + static_cast<size_t>(i) * kDboRecordSize;
      state = TableState(entry[0], LoadUnaligned<uint32_t>(entry + 1), LoadUnaligned<uint16_t>(entry + 5),
                         LoadUnaligned<uint32_t>(entry + 7));
    }
    state.keyField = 1;
    state.recordEntry = slot.desc.RecordEntryByType(kFirstRecordType + i);
    state.position = 0;
    if (slot.tables.Put(state) != 0) return SrvErrNoMemory;
  }
  return 0;
}

uint32_t DbEngine::ReadDboFile(int32_t /*n*/, const char* name, std::vector<uint8_t>& buffer) {
  buffer.clear();
  std::string path = PathName::MatchCase(folder + name + ".dbo");
  LockedFile file;
  if (file.Open(path.c_str(), 'r') != 0) return SrvErrFileRead;
  // A file of 4 GiB or more is no option file of ours.
  const uint64_t wholeSize = file.Size64();
  if (wholeSize > UINT32_MAX) return SrvErrFileRead;
  const uint32_t size = static_cast<uint32_t>(wholeSize);
  buffer.resize(size);
  if (size != 0 && file.ReadAt(buffer.data(), size, 0) != 0) return SrvErrFileRead;
  const uint32_t records = static_cast<uint32_t>(dictHeader.recordCount < 0 ? 0 : dictHeader.recordCount);
  if (size < (records + 1) * kDboRecordSize) return SrvErrDboTableCount;
  const uint8_t* trailer = buffer.data() + records * kDboRecordSize;
  const int32_t trailerCount = LoadUnaligned<int32_t>(trailer + 1);
  if (trailerCount != static_cast<int32_t>(records)) return SrvErrDboTableCount;
  if (trailer[0] != kDboRecordSize) return SrvErrDboRecSize;
  if (size / kDboRecordSize != records + 1) return SrvErrDboTableCount;
  return 0;
}

bool DbEngine::IsIntegerFieldOf(const DbSlot& slot, uint32_t field, int32_t rt) const {
  if (field > static_cast<uint32_t>(INT32_MAX)) return false;
  const int32_t number = static_cast<int32_t>(field);
  if (number / kFieldsPerRecord != rt - kFirstRecordType) return false;
  const DbFieldEntry* entry = slot.dict.FindFieldEntry(number);
  return entry != nullptr && (entry->type == FieldLong || entry->type == FieldInt) && entry->length == 4;
}

// The engine writes an identifier into a new record at idField and reads the
// counter from counterField: both must be 4-byte integers of their records.
uint32_t DbEngine::CheckDboEntries(const DbSlot& slot, const std::vector<uint8_t>& dbo) const {
  for (int32_t i = 0; i < dictHeader.recordCount; ++i) {
    const uint8_t* entry = dbo.data() + static_cast<size_t>(i) * kDboRecordSize;
    uint32_t idField = LoadUnaligned<uint32_t>(entry + 1);
    if (idField <= 1) continue;
    int32_t counterType = LoadUnaligned<uint16_t>(entry + 5);
    if (counterType < kFirstRecordType || counterType >= kFirstRecordType + dictHeader.recordCount) {
      return SrvErrBadFieldType;
    }
    if (!IsIntegerFieldOf(slot, idField, kFirstRecordType + i) ||
        !IsIntegerFieldOf(slot, LoadUnaligned<uint32_t>(entry + 7), counterType)) {
      return SrvErrBadFieldType;
    }
  }
  return 0;
}

uint32_t DbEngine::CloseDatabase(int32_t n) {
  if (!ValidSlot(n)) return SrvErrNoDbName;
  DbSlot& slot = slots[static_cast<size_t>(n)];
  if (slot.free != 0) return SrvErrDbAlreadyClosed;
  // A paused call of this connection goes on with the slot's table state.
  const auto pausedCall = [&] {
    return pausedOn[static_cast<size_t>(n)].load(std::memory_order_relaxed) != 0;
  };
  if (pausedCall()) return SrvErrLock;
  // The close syncs the files this client committed to; a client of another
  // process may hold one of them and need the API mutex to let it go. After
  // the time-out the close goes on: the journal keeps what was not synced,
  // as it keeps every commit until its files are. A connection being
  // released waits for nothing.
  if (!IsCancelled()) {
    const uint32_t synced = RetryOutsideApiMutex(n, [&] {
      if (slot.free != 0) return 0u;
      return RdmTrySyncDb(task.get(), slot.dbNumber) == storage::kRdmLockTimeout
                 ? static_cast<uint32_t>(SrvErrTimeout)
                 : 0u;
    });
    if (synced == SrvErrNoTask) return synced;
    if (slot.free != 0) return SrvErrDbAlreadyClosed;
    if (pausedCall()) return SrvErrLock;
  }
  CloseSlot(n);
  return 0;
}

void DbEngine::CloseSlot(int32_t n) {
  DbSlot& slot = slots[static_cast<size_t>(n)];
  const int16_t closed = slot.dbNumber;
  RdmCloseDbNoWait(task.get(), closed);
  slot.free = 1;
  slot.name.clear();
  slot.tables.Clear();
  // The task numbers the databases behind a closed one down by one.
  for (DbSlot& other : slots) {
    if (other.free == 0 && other.dbNumber > closed) --other.dbNumber;
  }
  --openCount;
}

uint32_t DbEngine::IsSlotFree(int32_t n) const {
  return ValidSlot(n) ? slots[static_cast<size_t>(n)].free : 1;
}

char* DbEngine::GetSlotName(int32_t n, char* dst) const {
  static char empty[1] = {'\0'};
  if (!ValidSlot(n)) return empty;
  const DbSlot& slot = slots[static_cast<size_t>(n)];
  if (slot.free != 0) {
    dst[0] = '\0';
  } else {
    std::memcpy(dst, slot.name.c_str(), slot.name.size() + 1);
  }
  return dst;
}

uint32_t DbEngine::GetDbDesc(int32_t n, DbDesc* out) const {
  if (IsSlotFree(n) != 0) return SrvErrDbClosed;
  *out = slots[static_cast<size_t>(n)].desc;
  return 0;
}

int32_t DbEngine::FindSlotByName(const char* name) const {
  if (name == nullptr) return -1;
  for (int32_t n = kSlotCount - 1; n >= 0; --n) {
    const DbSlot& slot = slots[static_cast<size_t>(n)];
    if (slot.free == 0 && EqualsNoCase(slot.name, name)) return n;
  }
  return -1;
}

TableState* DbEngine::FindTableState(int32_t n, int32_t rt) {
  if (IsSlotFree(n) != 0 || rt < kFirstRecordType) return nullptr;
  ItemQueue<TableState>& tables = slots[static_cast<size_t>(n)].tables;
  const uint32_t position = static_cast<uint32_t>(rt - kFirstRecordType) + 1;
  if (position > tables.Count() || tables.GoTo(position) != 0) return nullptr;
  return tables.CurrentItem();
}

}  // namespace qel
