// Handles of objects that the server keeps for a connection: RdmSrvObject is
// a reference-counted handle (copies share one server object, which is
// dropped when the last copy lets go), RdmBookmark a saved record position of
// one table on the server, RdmCursor a walker over one table along one key
// (it keeps nothing on the server and moves the table itself).
//
// Handles do not own their DbDesc, which must outlive them. A handle and its
// copies belong to one thread at a time, like the table that keeps them.
#pragma once

#include <cstdint>
#include <string>

class DbDesc;
class RdmTable;

// What the copies of one handle share.
struct SrvObjectShare {
  int32_t serverId = -1;  // -1 while the server object does not exist
  uint32_t useCount = 0;  // handles holding this share
};

class RdmSrvObject {
 public:
  RdmSrvObject() = default;
  RdmSrvObject(const RdmSrvObject& other);
  RdmSrvObject& operator=(const RdmSrvObject& other);
  // Derived destructors release while their DropOnServer can still run.
  virtual ~RdmSrvObject() = default;

  // Lets go of any share, then creates a new server object through desc.
  // Its status; on failure the handle holds nothing (server id -1). Errors
  // that the creation raises pass on, with the handle empty.
  int32_t Open(DbDesc* desc);
  // Lets go of the share; the last handle drops the server object and
  // returns the drop's status, every other 0.
  int32_t Release();

  // -1 when the handle holds no server object.
  int32_t GetServerId() const { return share_ != nullptr ? share_->serverId : -1; }
  // 2011 when no description is set.
  DbDesc* GetDesc() const;

 protected:
  // Creates the server object and writes its id into the share.
  virtual int32_t CreateOnServer(SrvObjectShare& share) = 0;
  virtual int32_t DropOnServer(int32_t serverId) = 0;
  // For destructors: Release without letting an error out.
  void ReleaseQuietly() noexcept;

 private:
  DbDesc* desc_ = nullptr;
  SrvObjectShare* share_ = nullptr;
};

class RdmBookmark : public RdmSrvObject {
 public:
  RdmBookmark() = default;
  // Create at once (its status is not kept; an empty handle tells).
  RdmBookmark(DbDesc* desc, const std::string& table);
  explicit RdmBookmark(RdmTable& table);
  RdmBookmark(const RdmBookmark& other) = default;
  RdmBookmark& operator=(const RdmBookmark& other);
  ~RdmBookmark() override;

  // A bookmark of the table's current record on the server; the status.
  int32_t Create(DbDesc* desc, const std::string& table);
  // The saved record becomes the table's current record on the server (the
  // record buffer is not read). 2034, not raised, when there is no bookmark.
  int32_t GoTo();
  // Saves the table's current record in the bookmark; 2034 as GoTo.
  int32_t Set();
  std::string GetTableName() const { return tableName_; }

 protected:
  int32_t CreateOnServer(SrvObjectShare& share) override;
  int32_t DropOnServer(int32_t serverId) override;

 private:
  std::string tableName_;
};

class RdmCursor : public RdmSrvObject {
 public:
  RdmCursor() = default;
  RdmCursor(DbDesc* desc, const std::string& table, const std::string& key);
  RdmCursor(RdmTable& table, const std::string& key);
  RdmCursor(const RdmCursor& other) = default;
  RdmCursor& operator=(const RdmCursor& other);
  ~RdmCursor() override;

  // Keeps both names; 0 (a cursor needs nothing on the server).
  int32_t Open(DbDesc* desc, const std::string& table, const std::string& key);
  // Moves the table by direction along the cursor's key, reading the record
  // reached into the table's buffer, and gives the table its own key back:
  // 0, or 10002 when there is no record that way. An error of the move
  // passes on and leaves the cursor's key current.
  int32_t Step(int32_t direction);
  const std::string& GetKeyName() const { return keyName_; }
  const std::string& GetTableName() const { return tableName_; }

 protected:
  int32_t CreateOnServer(SrvObjectShare& share) override;
  int32_t DropOnServer(int32_t serverId) override;

 private:
  std::string keyName_;
  std::string tableName_;
};
