// DbDesc: transactions, server parameters, re-reading the current record,
// file blobs, record locks and the lock list, counters, record counts,
// bookmarks and cursors, and the version of the tablespace.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "QelCliStl/tables/DbDesc.h"
#include "QelCliStl/tables/ServerBlock.h"
#include "QelUtils/TextUtils.h"
#include "dictionary/DbDescError.h"

using qel::RequireSlot;
using qel::ServerFunctionTable;

// GetLockList steps through the server's block by this size. With any other size each entry after
// the first would be read from the wrong place.
static_assert(sizeof(DbDesc::LockEntry) == 28, "the server sends 28-byte lock entries");

namespace {

// Cursor steps that report "none" for an empty table.
constexpr uint32_t kCursorFirst = 0;
constexpr uint32_t kCursorLast = 3;
// The file-blob kind that names its blob file by variant alone.
constexpr char kFileBlobByNumber = 2;
// Room the server may fill with a holder's name, and one byte more for a
// terminator it does not write.
constexpr size_t kHolderBytes = 32;

// Builds the error without throwing it. The place is passed in so that the error names the calling
// method and not this helper.
DbDescError StatusError(uint32_t status, const SourceLocation& where, const StrVector& args = StrVector()) {
  return DbDescError(static_cast<int32_t>(status), where, args);
}

}  // namespace

// --- Without a server call --------------------------------------------------------

void DbDesc::SetVersion(int32_t major, int32_t minor, int32_t sub, int32_t build) {
  version_[0] = major;
  version_[1] = minor;
  version_[2] = sub;
  version_[3] = build;
}

std::array<int32_t, 4> DbDesc::GetVersion() const {
  return {version_[0], version_[1], version_[2], version_[3]};
}

// Serializes only to learn the status. The image is freed before the throw so that a failure does
// not leak it, and free accepts the null left when none was made. Failure shows only as an
// exception; the return value is false on success.
bool DbDesc::CheckSerialize() {
  uint8_t* image = nullptr;
  uint32_t length = 0;
  int32_t status = Serialize(&image, &length);
  std::free(image);
  if (status != 0) throw DbDescError(status, QEL_LOCATION, StrVector());
  return false;
}

// --- Transactions and parameters ----------------------------------------------------

bool DbDesc::BeginTransaction(const std::string& name, bool raiseWhenActive) {
  // True means this call opened the transaction, false that one was already active. A caller can
  // tell from this whether the transaction is its own to end.
  auto* begin = RequireSlot(ServerFunctionTable.pfBeginTransaction, "pfBeginTransaction", QEL_LOCATION);
  uint32_t status = begin(handle_, name.c_str(), 0, nullptr);
  if (status == 0) return true;
  if (status == SrvErrTransActive && !raiseWhenActive) return false;
  throw StatusError(status, QEL_LOCATION, StrVector(name));
}

void DbDesc::EndTransaction(bool commit) {
  auto* end = RequireSlot(ServerFunctionTable.pfEndTransaction, "pfEndTransaction", QEL_LOCATION);
  uint32_t status = end(handle_, commit ? 1 : 0);
  if (status != 0) throw StatusError(status, QEL_LOCATION);
}

void DbDesc::GetServerParam(const std::string& name, std::string& value) {
  auto* get = RequireSlot(ServerFunctionTable.pfGetServerParam, "pfGetServerParam", QEL_LOCATION);
  qel::ServerBlock text;
  uint32_t status = get(handle_, name.c_str(), reinterpret_cast<char**>(text.Out()));
  if (status != 0) throw StatusError(status, QEL_LOCATION);
  // The text is copied while the block still exists, and a null block gives an empty string. On an
  // error value keeps its old content, since the throw comes earlier.
  value = text.Get() != nullptr ? text.As<const char>() : "";
  text.Release(QEL_LOCATION);
}

void DbDesc::SetServerParam(const std::string& name, const std::string& value) {
  auto* set = RequireSlot(ServerFunctionTable.pfSetServerParam, "pfSetServerParam", QEL_LOCATION);
  uint32_t status = set(handle_, name.c_str(), value.c_str());
  if (status != 0) throw StatusError(status, QEL_LOCATION, StrVector(name));
}

// --- Current record and file blobs -----------------------------------------------------

bool DbDesc::ReadCurrentRec(const std::string& table, bool raiseWhenNone) {
  // The record buffer changes only when a record arrives. With raiseWhenNone off, a missing
  // current record returns false and leaves the buffer alone.
  int32_t recordType = RecordTypeOrThrow(table, QEL_LOCATION);
  uint32_t size = ServerRecordSize(static_cast<uint32_t>(recordType - kFirstRecordType));
  auto* read = RequireSlot(ServerFunctionTable.pfReadCurrentRec, "pfReadCurrentRec", QEL_LOCATION);
  qel::ServerBlock record;
  uint32_t status = read(handle_, GetDbNumber(), recordType, size, record.Out());
  if (status == SrvErrNotFound && !raiseWhenNone) return false;
  if (status != 0) throw StatusError(status, QEL_LOCATION, StrVector(table));
  // A status of 0 without a block is still an error, caught before SetRecordBuffer would read from
  // null.
  if (record.Get() == nullptr)
    throw DbDescError(SrvErrBadPointer, QEL_LOCATION, StrVector("pfReadCurrentRec"));
  SetRecordBuffer(record.Get(), table);
  record.Release(QEL_LOCATION);
  return true;
}

// Resolves the -1 that stands for "not given". Such a variant becomes this table's database
// number, except for the kind named by variant alone, which has no default and throws. A variant
// of 5 comes back as 5 for either kind.
int32_t DbDesc::FileBlobVariant(char kind, int32_t variant) const {
  if (variant != -1) return variant;
  if (kind == kFileBlobByNumber) throw DbDescError(DescErrNoField, QEL_LOCATION, StrVector(int32_t{-1}));
  return GetDbNumber();
}

// Copies at most length bytes from the server's block. Asked for 100 bytes, an answer of 60 fills
// the first 60 and leaves the other 40 as they were, and an answer of 160 is cut to 100. The
// caller is not told how many arrived.
void DbDesc::FindData(uint32_t position, uint32_t length, void* destination, char kind, int32_t variant) {
  int32_t blobNumber = FileBlobVariant(kind, variant);
  auto* find = RequireSlot(ServerFunctionTable.pfFindData, "pfFindData", QEL_LOCATION);
  qel::ServerBlock block;
  uint32_t size = 0;
  uint32_t status =
      find(handle_, &size, block.Out(), length, position, blobNumber, static_cast<uint8_t>(kind));
  if (status != 0) throw StatusError(status, QEL_LOCATION);
  // The caller's destination holds length bytes, whatever the server says.
  uint32_t count = block.Get() != nullptr ? std::min(size, length) : 0;
  if (count > 0) std::memcpy(destination, block.Get(), count);
  block.Release(QEL_LOCATION);
}

// Sends length bytes to the blob file. The position is passed on as the caller's own pointer, so
// whatever the server writes there reaches the caller directly.
void DbDesc::WriteData(const void* data, uint32_t length, uint32_t* position, char kind, int32_t variant) {
  int32_t blobNumber = FileBlobVariant(kind, variant);
  auto* write = RequireSlot(ServerFunctionTable.pfWriteData, "pfWriteData", QEL_LOCATION);
  // The server scrambles what it stores; it gets a copy, so the caller's
  // data stays as it was whatever binding the table has.
  std::vector<uint8_t> copy(static_cast<const uint8_t*>(data),
                            static_cast<const uint8_t*>(data) + (data ? length : 0));
  // The slot takes the address of a pointer, so it gets this local one and cannot redirect the
  // vector's own.
  const void* sent = copy.data();
  uint32_t status = write(handle_, length, &sent, position, blobNumber, static_cast<uint8_t>(kind));
  if (status != 0) throw StatusError(status, QEL_LOCATION);
}

// --- Record locks -------------------------------------------------------------------

bool DbDesc::LockRecord(const std::string& table, uint32_t recordId, std::string* holder) {
  // True means the lock was obtained, false that the record is already locked. Other statuses
  // throw.
  auto* lock = RequireSlot(ServerFunctionTable.pfLockRecord, "pfLockRecord", QEL_LOCATION);
  uint32_t status = lock(handle_, GetDbNumber(), RecordTypeByName(table), recordId);
  if (status == 0) return true;
  if (status == SrvErrDuplicate) {
    // The holder is asked for in a second call, and its result is ignored. If the lock is released
    // between the two calls, holder keeps its old content, so callers should set it beforehand.
    if (holder != nullptr) WhoMadeLock(table, recordId, *holder);
    return false;
  }
  throw StatusError(status, QEL_LOCATION, StrVector(table));
}

// False means there was no lock to release, which is not treated as an error.
bool DbDesc::UnlockRecord(const std::string& table, uint32_t recordId) {
  auto* unlock = RequireSlot(ServerFunctionTable.pfUnlockRecord, "pfUnlockRecord", QEL_LOCATION);
  uint32_t status = unlock(handle_, GetDbNumber(), RecordTypeByName(table), recordId);
  if (status == 0) return true;
  if (status == SrvErrNotFound) return false;
  throw StatusError(status, QEL_LOCATION, StrVector(table));
}

// The holder is written only on true. On false, when no lock exists, it stays as it was.
bool DbDesc::WhoMadeLock(const std::string& table, uint32_t recordId, std::string& holder) {
  auto* who = RequireSlot(ServerFunctionTable.pfWhoMadeLock, "pfWhoMadeLock", QEL_LOCATION);
  char name[kHolderBytes + 1] = {};
  uint32_t status = who(handle_, GetDbNumber(), RecordTypeByName(table), recordId, name);
  if (status == 0) {
    // The length is bounded because a name may fill all 32 bytes without a terminator; then 32
    // characters are taken. A shorter name ends at its first zero byte.
    holder.assign(name, strnlen(name, kHolderBytes));
    return true;
  }
  if (status == SrvErrNotFound) return false;
  throw StatusError(status, QEL_LOCATION, StrVector(table));
}

// Appends to out without clearing it, so a caller who wants only the current locks passes an empty
// vector.
void DbDesc::GetLockList(std::vector<LockEntry>& out) {
  auto* list = RequireSlot(ServerFunctionTable.pfGetLockList, "pfGetLockList", QEL_LOCATION);
  RequireSlot(ServerFunctionTable.pfFreePtr, "pfFreePtr", QEL_LOCATION);
  qel::ServerBlock block;
  uint32_t length = 0;
  uint32_t status = list(handle_, &length, block.Out());
  if (status != 0) throw StatusError(status, QEL_LOCATION);
  const auto* bytes = block.As<const uint8_t>();
  // Whole entries only: a block of 70 bytes yields 2 entries and the last 14 bytes are ignored. A
  // null block counts as no locks.
  size_t count = bytes != nullptr ? length / sizeof(LockEntry) : 0;
  for (size_t i = 0; i < count; ++i) {
    LockEntry entry;
    // Copied byte by byte because the block is raw bytes with no promised alignment for LockEntry.
    std::memcpy(&entry, bytes + i * sizeof(LockEntry), sizeof entry);
    out.push_back(entry);
  }
  block.Release(QEL_LOCATION);
}

// --- Counters ------------------------------------------------------------------------

uint32_t DbDesc::GetNextId(const std::string& counter) {
  auto* next = RequireSlot(ServerFunctionTable.pfGetNextId, "pfGetNextId", QEL_LOCATION);
  uint32_t value = 0;
  uint32_t status = next(handle_, counter.c_str(), &value);
  // Failures throw, so a returned 0 is a counter value and never an error sign.
  if (status != 0) throw StatusError(status, QEL_LOCATION, StrVector(counter));
  return value;
}

uint32_t DbDesc::GetCount(const std::string& table) {
  auto* count = RequireSlot(ServerFunctionTable.pfGetCount, "pfGetCount", QEL_LOCATION);
  RequireSlot(ServerFunctionTable.pfFreePtr, "pfFreePtr", QEL_LOCATION);
  int32_t recordType = RecordTypeOrThrow(table, QEL_LOCATION);
  uint32_t value = 0;
  uint32_t status = count(handle_, GetDbNumber(), recordType, &value);
  // The server answers not-found for a table without records, which here is simply a count of 0.
  if (status == SrvErrNotFound) return 0;
  if (status != 0) throw StatusError(status, QEL_LOCATION);
  return value;
}

// --- Bookmarks and cursors -----------------------------------------------------------

int32_t DbDesc::BookmarkCreate(uint32_t* id, const std::string& table) {
  *id = static_cast<uint32_t>(-1);
  // Bookmark and cursor creation hand the server's status back and do not throw on it. The id was
  // set to -1 first, so it does not look valid if the server writes none. A missing slot or an
  // unknown table still throws.
  auto* create = RequireSlot(ServerFunctionTable.pfBookmarkCreate, "pfBookmarkCreate", QEL_LOCATION);
  int32_t recordType = RecordTypeOrThrow(table, QEL_LOCATION);
  return static_cast<int32_t>(create(handle_, GetDbNumber(), recordType, id));
}

int32_t DbDesc::BookmarkDrop(uint32_t id) {
  auto* drop = RequireSlot(ServerFunctionTable.pfBookmarkDrop, "pfBookmarkDrop", QEL_LOCATION);
  return static_cast<int32_t>(drop(handle_, id));
}

// The operation number goes to the server unchecked, and its verdict comes back as the status.
int32_t DbDesc::BookmarkOperation(uint32_t id, uint32_t operation) {
  auto* op = RequireSlot(ServerFunctionTable.pfBookmarkOperation, "pfBookmarkOperation", QEL_LOCATION);
  return static_cast<int32_t>(op(handle_, id, operation));
}

int32_t DbDesc::CursorCreate(uint32_t* id, const std::string& table, const std::string& key) {
  *id = static_cast<uint32_t>(-1);
  auto* create = RequireSlot(ServerFunctionTable.pfCursorCreate, "pfCursorCreate", QEL_LOCATION);
  int32_t recordType = RecordTypeOrThrow(table, QEL_LOCATION);
  // An empty key sends -1 in place of a field number, so no lookup is made that could throw.
  int32_t keyField = key.empty() ? -1 : FieldNumberOrThrow(table, key, QEL_LOCATION);
  return static_cast<int32_t>(create(handle_, GetDbNumber(), recordType, keyField, id));
}

int32_t DbDesc::CursorDrop(uint32_t id) {
  auto* drop = RequireSlot(ServerFunctionTable.pfCursorDrop, "pfCursorDrop", QEL_LOCATION);
  return static_cast<int32_t>(drop(handle_, id));
}

// Moves the cursor one step and makes the record it lands on the only one in the table's list.
// False means there was no such record; unlike the other cursor calls, a failing status throws.
bool DbDesc::CursorOperation(uint32_t id, const std::string& table, uint32_t operation) {
  auto* step = RequireSlot(ServerFunctionTable.pfCursorOperation, "pfCursorOperation", QEL_LOCATION);
  int32_t recordType = RecordTypeOrThrow(table, QEL_LOCATION);
  uint32_t index = static_cast<uint32_t>(recordType - kFirstRecordType);
  uint32_t size = ServerRecordSize(index);
  // The server allocates the record it reads into the block pointer.
  qel::ServerBlock record;
  uint32_t status = step(handle_, id, operation, size, record.Out());
  if (status == 0) {
    // Checked first because ReplaceRecordList is told to take size bytes from this pointer.
    if (record.Get() == nullptr)
      throw DbDescError(SrvErrBadPointer, QEL_LOCATION, StrVector("pfCursorOperation"));
    ReplaceRecordList(index, record.Get(), size);
    record.Release(QEL_LOCATION);
    return true;
  }
  if (status == SrvErrNotFound) {
    // Nothing found at first or last means the table is empty, so the old record must not linger.
    // Any other step has merely run past an end, and the record last read stays in place.
    if (operation == kCursorFirst || operation == kCursorLast) {
      ClearBuffer(index);
      ResetRecordList(index);
    }
    return false;
  }
  throw StatusError(status, QEL_LOCATION);
}
