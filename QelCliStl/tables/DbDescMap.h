// DbDescMap: the databases that one connection has open, as the table classes
// see them: one DbDesc per database under its upper-case name, the
// dictionaries those descriptions use (owned here), and the connection
// handle that every server call of the map carries.
//
// A description registered here designates the dictionary of its own name in
// this map. Registering a name again re-parses that dictionary in place and
// assigns into the stored description, so references and pointers to it
// (GetDescRef, RdmTable) stay valid; copies made earlier see the new
// dictionary and refuse server calls whose record sizes no longer match.
// Errors are DbDescError. One thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "QelCliStl/tables/DbDesc.h"
#include "QelCliStl/tables/SystemDb.h"
#include "dictionary/DbStruct.h"

class DbDescMap {
 public:
  DbDescMap() = default;
  // The copy's descriptions designate the copy's own dictionaries.
  DbDescMap(const DbDescMap& other);
  DbDescMap& operator=(const DbDescMap& other);
  ~DbDescMap();

  void SetHandle(uint32_t handle) { handle_ = handle; }
  uint32_t GetHandle() const { return handle_; }

  // Registers a database that the connection has open already, else opens it
  // and registers it. False when the server refuses and quiet is set.
  bool OpenDb(const std::string& name, int32_t number, uint8_t openFlag, bool quiet);
  // Fetches and registers the description of an open database; false when
  // nothing is open under the number.
  bool LoadDescription(int32_t number, const std::string& name);
  bool Register(const uint8_t* image, uint32_t length, const std::string& name, int32_t number);
  // Stores a copy under the description's database name, in place of one
  // stored already.
  bool Insert(const DbDesc& desc);
  bool Remove(const std::string& name);
  void Clear();
  // Every database that SYSDB's TABLESPACE lists; the ones the server
  // refuses are left out.
  bool OpenAllTablespaces();
  // Opens a database, taking its number from TABLESPACE when listed there.
  bool OpenTablespace(const std::string& name, int32_t number, uint8_t openFlag, bool quiet);

  // 2000 when the name is not stored.
  DbDesc& GetDescRef(const std::string& name);
  DbDesc& FindDesc(const std::string& name) { return GetDescRef(name); }
  DbDesc GetDesc(const std::string& name);
  bool Contains(const std::string& name) const;
  int32_t Count() const { return static_cast<int32_t>(descs_.size()); }
  // In name order; 2000 outside 0 .. Count() - 1.
  DbDesc GetDescByIndex(int32_t index);
  DbDesc& GetDescRefByIndex(int32_t index);
  // "table" (in exactly one database) or "database.table".
  void ResolveName(const std::string& qualifiedName, int32_t& number, int32_t& recordType);
  // Appends the upper-cased parts between dots; empty parts are skipped.
  static void SplitName(const std::string& text, std::vector<std::string>& out);

  // The server's status, unchanged.
  int32_t BeginTransaction(const std::string& name);
  int32_t EndTransaction(bool commit);
  bool BeginTransactionOrThrow(const std::string& name, bool raiseWhenActive);
  void EndTransactionOrThrow(bool commit);
  void GetServerParam(const std::string& name, std::string& value);
  void SetServerParam(const std::string& name, const std::string& value);
  // (qualified table, mode text starting with 'r' or 'w') pairs.
  void LockRecords(const std::vector<std::pair<std::string, std::string>>& tables);

  void AddOptionAllTables(int32_t code);
  void RemoveOptionAllTables(int32_t code);
  void AddOptionsAllTables(const TableOptions& codes);
  void RemoveOptionsAllTables(const TableOptions& codes);
  void SetOptionsAllTables(const TableOptions& codes);

 private:
  void CopyFrom(const DbDescMap& other);
  // Sets the description's version from its row of TABLESPACE; a failure is
  // logged and leaves the version as it is.
  void ReadVersion(DbDesc& desc, const std::string& name);

  // Declared first so that it outlives the descriptions that point into it
  // (map nodes never move).
  std::map<std::string, DbStruct> dictionaries_;
  std::map<std::string, DbDesc> descs_;
  uint32_t handle_ = DbDesc::kNoHandle;
};
