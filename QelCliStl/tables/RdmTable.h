// RdmTable: one table (record type) of one open database. It binds the table
// name to a DbDesc, owns one bound RdmFld per column, lets callers reach
// columns under aliases, keeps named bookmarks and cursors, and offers every
// table operation as a virtual operation that forwards to the DbDesc with the
// table's name (the cached table class overrides part of them).
//
// Names: a key name is looked up in the alias map and, when it is not there,
// passed on as given (compound keys are never columns); a column name must
// name a column or an alias (2003 otherwise). Operations that need the
// description raise 2011 on a table that has none. The description is not
// owned and must outlive the table. One thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "QelCliStl/tables/DbDesc.h"
#include "QelCliStl/tables/RdmFld.h"
#include "QelCliStl/tables/RdmSrvObject.h"
#include "QelUtils/QeMap.h"

class RdmTable {
 public:
  using FieldValuePairs = std::vector<std::pair<std::string, std::string>>;

  RdmTable();
  // 2002 (database and table name) when the description has no such table.
  RdmTable(DbDesc* desc, const std::string& table);
  // The copy's fields-changed flag starts clear; bookmarks and cursors are
  // shared with the source.
  RdmTable(const RdmTable& other);
  RdmTable& operator=(const RdmTable& other);
  virtual ~RdmTable();

  // --- Virtual operations, in slot order ----------------------------------------
  // Modes and directions marked "ignored" serve overriding classes.
  virtual bool Move(int32_t direction, int32_t mode = 0);
  virtual bool GoToPos(int32_t position, int32_t mode = 0);
  virtual bool MoveInList(int32_t direction, int32_t mode = 0);
  virtual void DefineKey(const std::string& key);
  // The current key, under its alias when it is a column.
  virtual std::string GetKeyName();
  virtual std::string GetUniqueKeyName();
  virtual bool DefineUniqueKey();
  virtual bool IsUniqueKeyField(const std::string& column);
  virtual bool IsUniqueKey(const std::string& key);
  virtual bool FindRec(int32_t direction = 0);
  virtual bool FindRecByKey(const std::string& key, int32_t direction = 0);
  virtual bool FindRecNext(int32_t direction = 0);
  virtual bool FindRecNextByKey(const std::string& key, int32_t direction = 0);
  virtual bool FindRecPrev(int32_t direction = 0);
  virtual bool FindRecPrevByKey(const std::string& key, int32_t direction = 0);
  virtual bool FindRecAppend(int32_t direction = 0);
  virtual bool FindRecByKeyAppend(const std::string& key, int32_t direction = 0);
  virtual bool FindRecNextAppend(int32_t direction = 0);
  virtual bool FindRecNextByKeyAppend(const std::string& key, int32_t direction = 0);
  virtual bool FindRecPrevAppend(int32_t direction = 0);
  virtual bool FindRecPrevByKeyAppend(const std::string& key, int32_t direction = 0);
  virtual void UseAlternateList();
  virtual bool FindList(const std::string& key, int32_t direction);
  virtual bool FindListOr(const std::string& key, int32_t direction);
  virtual bool FindGreater(const std::string& key, int32_t direction);
  virtual bool FindLess(const std::string& key, int32_t direction);
  virtual bool GetAllRec(const std::string& key, int32_t direction);
  virtual bool FindBetween(const std::string& key, int32_t direction);
  virtual bool FindListAppend(const std::string& key);
  virtual bool FindListOrAppend(const std::string& key);
  virtual bool FindGreaterAppend(const std::string& key);
  virtual bool FindLessAppend(const std::string& key);
  virtual bool GetAllRecAppend(const std::string& key);
  virtual bool FindBetweenAppend(const std::string& key);
  virtual bool FetchNext();
  // Code 0 count, 1 sum, 2 average, 3 greatest, 4 smallest.
  virtual std::string SumField(const std::string& column, uint32_t code);
  virtual bool NewRec();
  virtual bool ModRec(bool strict);
  virtual bool DelRec(bool strict);
  virtual void TruncateFile();
  virtual bool UpdateListEntry(bool raise);
  virtual bool RemoveCurrentFromList();
  virtual int32_t GetListPos();
  virtual bool SetListPos(int32_t index);
  virtual bool ClearRecord();
  virtual bool FreeList();
  virtual int32_t RecordLength();
  virtual int32_t FieldLength(const std::string& field, bool asText);
  virtual bool ReadCurrentRec(bool raise);
  virtual int32_t GetListCount();
  virtual bool IsListEmpty();
  virtual void SortList(const std::string& column, bool descending, int32_t mode = 0);
  virtual std::string GetSortText();
  virtual void GetKeyComponents(const std::string& key, StrVector& out);
  virtual bool IsCompoundKey(const std::string& key);
  virtual bool IsKeyComponent(const std::string& key, const std::string& field);
  virtual void GetKeyFields(const std::string& key, StrVector& out);
  virtual void GetFieldValues(const std::vector<std::string>& columns, StrVector& out);
  virtual bool LocateInList(const FieldValuePairs& pairs, int32_t start);
  virtual bool LocateInListByField(const std::string& column, const std::string& value, int32_t start);
  virtual int32_t FindInList(const FieldValuePairs& pairs, int32_t start);
  virtual int32_t FindInListByField(const std::string& column, const std::string& value, int32_t start);
  virtual bool RemoveListEntry(int32_t index);
  virtual int32_t RemoveFromListByField(const std::string& column, const std::string& value, int32_t start);
  virtual int32_t RemoveAllFromListByField(const std::string& column, const std::string& value,
                                           int32_t start);
  virtual std::string& GetCounterName();
  virtual void SetCounterName(const std::string& name);
  // The next value of the table's counter (not of the table name).
  virtual uint32_t GetNextId();
  virtual uint32_t GetCount();
  // After it the column is reached under the alias and no longer under its
  // own name. 2015 when the alias stands for another field, 2003 when the
  // field is no column.
  virtual bool AddAlias(const std::string& alias, const std::string& field);
  virtual bool AddAliases(const FieldValuePairs& aliasFieldPairs);
  virtual std::string AliasOfField(const std::string& field, bool raise);
  // This class writes at once: always 10038.
  virtual bool PostChanges();
  // Field name -> alias for every alias; entries already in out stay.
  virtual void GetAliases(std::map<std::string, std::string>& out);
  // The position in the name order of the columns (not FieldByIndex's).
  virtual int16_t FieldIndex(const std::string& name);
  // A bookmark of the current record (2036 when the name is taken).
  virtual void CreateBookmark(const std::string& name);
  virtual RdmBookmark* FindBookmark(const std::string& name);
  virtual bool SetBookmark(const std::string& name);
  virtual bool GoToBookmark(const std::string& name);
  virtual bool CreateCursor(const std::string& name, const std::string& key);
  virtual RdmCursor* FindCursor(const std::string& name);
  // False when there is no record that way.
  virtual bool CursorOperation(const std::string& name, int32_t direction, int32_t mode = 0);

  // --- Names and binding ------------------------------------------------------------
  const char* GetName() const { return name_.c_str(); }
  const char* GetDbName() const;
  std::string GetFullName() const;
  // The description; 2011 at the caller's place when there is none.
  DbDesc* GetDesc(SourceSite where) const;
  DbDesc* GetDescPtr() const { return desc_; }
  int32_t GetRecordType() const { return recordType_; }
  const DbRecordEntry& GetRecordEntry() const { return recordEntry_; }

  // --- Columns --------------------------------------------------------------------
  RdmFld& FieldByName(const std::string& name);
  const RdmFld& FieldByName(const std::string& name) const;
  RdmFld& FieldByIndex(int16_t index);
  const RdmFld& FieldByIndex(int16_t index) const;
  int32_t FieldCount() const { return static_cast<int32_t>(fields_.size()); }
  std::vector<std::string> GetFieldList() const { return fieldList_; }
  // With groups and compound keys.
  void GetFieldEntries(std::vector<DbFieldEntry>& out) const;
  // inFields: a column's own name; else any name of the alias map.
  bool HasField(const std::string& name, bool inFields) const;
  void SetFieldList(const std::vector<std::string>& names);
  void CopyFields(const RdmTable& other);
  void AddField(const RdmFld& field);
  bool IsFieldsChanged() const { return fieldsChanged_; }
  void SetFieldsChanged(bool changed) { fieldsChanged_ = changed; }
  // "" when no compound key has exactly these components.
  std::string FindCompoundKeyOf(const StrVector& fields) const;

  // --- Options, transactions and locks ----------------------------------------------
  void SetOptions(const TableOptions& options);
  TableOptions GetOptions() const;
  void SetOption(int32_t code);
  void ClearOption(int32_t code);
  bool BeginTransaction(const std::string& name, bool raiseWhenActive);
  void EndTransaction(bool commit);
  bool LockRecord(uint32_t recordId, std::string& holder);
  bool UnlockRecord(uint32_t recordId);
  bool WhoMadeLock(uint32_t recordId, std::string& holder);

  // --- Whole lists ----------------------------------------------------------------
  // A malloc'ed copy for the caller; false for an empty list.
  bool GetListCopy(void** data, uint32_t* length) const;
  void SetList(const void* data, uint32_t length);
  void AppendRecordToList();
  bool AppendValuesToList(const std::string& field, const std::vector<std::string>& values);
  bool AppendColumnsToList(const std::map<std::string, std::vector<std::string>>& columns);

 protected:
  // A key name after key resolution, a column name after column resolution.
  std::string KeyName(const std::string& name) const;
  std::string ColumnName(const std::string& name) const;
  // Upper-case alias -> field name.
  const std::map<std::string, std::string>& Aliases() const { return aliases_; }

 private:
  void CopyFrom(const RdmTable& other);
  void BindColumn(const std::string& field);
  [[noreturn]] void NoSuchField(const std::string& name) const;

  std::string name_;
  int32_t recordType_ = -1;
  DbDesc* desc_ = nullptr;
  QeMap<std::string, RdmFld> fields_;
  DbRecordEntry recordEntry_{};
  std::vector<std::string> fieldList_;
  std::string counterName_;
  std::map<std::string, std::string> aliases_;  // upper-case alias -> field name
  bool fieldsChanged_ = false;
  std::map<std::string, RdmBookmark> bookmarks_;
  std::map<std::string, RdmCursor> cursors_;
};
