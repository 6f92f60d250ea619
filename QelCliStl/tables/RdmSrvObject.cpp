/*
 * Manages handles on server objects by counting how many handles share one. Open makes the share
 * and calls the derived class's CreateOnServer; Release counts it down, and the last handle calls
 * DropOnServer. Bookmarks pass both calls on to DbDesc, while cursors answer both with 0 and work
 * by switching the table's key around a single Navigate. GetDesc raises when no description is
 * set, so a cursor must be opened before Step.
 */
#include "QelCliStl/tables/RdmSrvObject.h"

#include <memory>

#include "QelCliStl/tables/DbDesc.h"
#include "QelCliStl/tables/RdmTable.h"
#include "dictionary/DbDescError.h"

// --- RdmSrvObject ------------------------------------------------------------------

RdmSrvObject::RdmSrvObject(const RdmSrvObject& other) : desc_(other.desc_), share_(other.share_) {
  if (share_ != nullptr) ++share_->useCount;
}

RdmSrvObject& RdmSrvObject::operator=(const RdmSrvObject& other) {
  if (this == &other) return *this;
  // Counting the new holder first keeps a share that both already hold.
  if (other.share_ != nullptr) ++other.share_->useCount;
  SrvObjectShare* taken = other.share_;
  // Release empties the handle before it drops, so when the drop raises, the old share is already
  // gone. The new share has been counted by then and must still be taken, or its count would never
  // reach the last holder.
  try {
    Release();
  } catch (...) {
    share_ = taken;
    desc_ = other.desc_;
    throw;
  }
  // DropOnServer reaches the server through GetDesc, so the old description has to stay in place
  // until Release is done.
  desc_ = other.desc_;
  share_ = taken;
  return *this;
}

int32_t RdmSrvObject::Open(DbDesc* desc) {
  desc_ = desc;
  if (share_ != nullptr) Release();
  auto share = std::make_unique<SrvObjectShare>();
  int32_t status = CreateOnServer(*share);
  if (status != 0) return status;
  share->useCount = 1;
  share_ = share.release();
  return 0;
}

int32_t RdmSrvObject::Release() {
  if (share_ == nullptr) return 0;
  // Ownership moves to a local and share_ is cleared first, so a drop that raises still frees the
  // share and leaves the handle empty. With useCount 2 the count falls to 1 and the server is not
  // called; with useCount 1 the object is dropped and the share deleted.
  std::unique_ptr<SrvObjectShare> share(share_);
  share_ = nullptr;
  if (share->useCount > 1) {
    --share->useCount;
    share.release();  // the other holders keep it
    return 0;
  }
  return DropOnServer(share->serverId);
}

void RdmSrvObject::ReleaseQuietly() noexcept {
  try {
    Release();
  } catch (...) {
    // A drop that fails leaves the server object to the connection's end.
  }
}

DbDesc* RdmSrvObject::GetDesc() const {
  if (desc_ == nullptr) throw DbDescError(DescErrNotInitialised, QEL_LOCATION, StrVector());
  return desc_;
}

// --- RdmBookmark -----------------------------------------------------------------------

namespace {

// Bookmark operations of the server.
constexpr uint32_t kBookmarkGoTo = 0;
constexpr uint32_t kBookmarkSet = 1;

}  // namespace

RdmBookmark::RdmBookmark(DbDesc* desc, const std::string& table) { Create(desc, table); }

RdmBookmark::RdmBookmark(RdmTable& table) { Create(table.GetDesc(QEL_LOCATION), table.GetName()); }

RdmBookmark& RdmBookmark::operator=(const RdmBookmark& other) {
  RdmSrvObject::operator=(other);
  tableName_ = other.tableName_;
  return *this;
}

RdmBookmark::~RdmBookmark() { ReleaseQuietly(); }

int32_t RdmBookmark::Create(DbDesc* desc, const std::string& table) {
  tableName_ = table;
  return Open(desc);
}

int32_t RdmBookmark::GoTo() {
  // Tested before GetDesc, so a bookmark that was never created returns a status instead of
  // raising.
  if (GetServerId() == -1) return DescErrNoBookmark;
  return GetDesc()->BookmarkOperation(static_cast<uint32_t>(GetServerId()), kBookmarkGoTo);
}

int32_t RdmBookmark::Set() {
  if (GetServerId() == -1) return DescErrNoBookmark;
  return GetDesc()->BookmarkOperation(static_cast<uint32_t>(GetServerId()), kBookmarkSet);
}

int32_t RdmBookmark::CreateOnServer(SrvObjectShare& share) {
  uint32_t id = 0;
  int32_t status = GetDesc()->BookmarkCreate(&id, tableName_);
  share.serverId = static_cast<int32_t>(id);
  return status;
}

int32_t RdmBookmark::DropOnServer(int32_t serverId) {
  if (serverId == -1) return 0;
  return GetDesc()->BookmarkDrop(static_cast<uint32_t>(serverId));
}

// --- RdmCursor ----------------------------------------------------------------------------

RdmCursor::RdmCursor(DbDesc* desc, const std::string& table, const std::string& key) {
  Open(desc, table, key);
}

RdmCursor::RdmCursor(RdmTable& table, const std::string& key) {
  Open(table.GetDesc(QEL_LOCATION), table.GetName(), key);
}

RdmCursor& RdmCursor::operator=(const RdmCursor& other) {
  RdmSrvObject::operator=(other);
  keyName_ = other.keyName_;
  tableName_ = other.tableName_;
  return *this;
}

RdmCursor::~RdmCursor() { ReleaseQuietly(); }

int32_t RdmCursor::Open(DbDesc* desc, const std::string& table, const std::string& key) {
  tableName_ = table;
  keyName_ = key;
  return RdmSrvObject::Open(desc);
}

int32_t RdmCursor::Step(int32_t direction) {
  DbDesc* desc = GetDesc();
  // The table's own key is read before the cursor's key replaces it, and is put back even when
  // Navigate finds no record.
  std::string tableKey = desc->CurrentKeyName(tableName_);
  desc->DefineKey(tableName_, keyName_);
  bool reached = desc->Navigate(direction, tableName_);
  desc->DefineKey(tableName_, tableKey);
  return reached ? 0 : SrvErrNotFound;
}

// The id stays -1, so GetServerId cannot tell an opened cursor from an empty one.
int32_t RdmCursor::CreateOnServer(SrvObjectShare&) { return 0; }

int32_t RdmCursor::DropOnServer(int32_t) { return 0; }
