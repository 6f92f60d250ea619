// RdmView: a tree of stored tables (RdmStoreTab) searched and read like one
// table. The root is the view's main table; every other table is a detail
// linked to its master by pairs of fields; other views can be joined in as
// sub-views (the view keeps its own copy, whose root becomes a detail of one
// of this view's tables). The view holds its own copy of the description
// (and dictionary) of every database its tables use, so its searches never
// disturb the registry's descriptions or other views.
//
// Ownership: the view owns its root (and with it the details it built), its
// sub-views and its description copies; the registry is not owned and must
// stay valid while tables are added. The field index, field list and the
// table caches own nothing and are rebuilt when found stale. Errors are
// DbDescError with the view's name first. One thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QelCliStl/store/RdmStoreTab.h"
#include "QelCliStl/tables/DbDescMap.h"
#include "QelUtils/QeMap.h"

using TableOptionsMap = std::map<std::string, TableOptions>;

class RdmView {
 public:
  // A description copy with the dictionary it reads, owned by the view.
  struct OwnedDesc {
    DbStruct dict;
    DbDesc desc;
  };
  using DescMap = QeMap<std::string, std::unique_ptr<OwnedDesc>>;

  RdmView();
  RdmView(DbDescMap* registry, const std::string& name, const TableOptions& options);
  // The copy holds no record lock of its source.
  RdmView(const RdmView& other);
  // Releases the target's own lock first; keeps its initialised and editing
  // flags.
  RdmView& operator=(const RdmView& other);
  // Closes the view; an error of Close is dropped here (call Close first
  // to see it).
  virtual ~RdmView();

  // --- Lifecycle ------------------------------------------------------------------------
  // False (nothing changes) when initialised already.
  bool Init(DbDescMap* registry, const std::string& name, const TableOptions& options);
  bool Reinit(DbDescMap* registry, const std::string& name, const TableOptions& options);
  bool IsInitialised() const { return initialised_ != 0; }
  // Releases the lock, frees tables, sub-views and description copies.
  void Close();

  // --- Descriptions ---------------------------------------------------------------------
  // The view's copy; made from the registry on first use (2000 when the
  // registry has no such database). Callers upper-case the name.
  DbDesc* GetDesc(const std::string& dbName, const SourceLocation& where);
  DescMap& GetDescs() { return descs_; }
  // "" when no copy has the number.
  std::string DbNameOfNumber(int32_t number) const;
  const char* GetName() const { return name_.c_str(); }
  std::string GetAliasPrefix() const { return aliasPrefix_; }
  void SetAliasPrefix(const std::string& prefix);

  // --- The table tree --------------------------------------------------------------------
  // The first table becomes the root; every later one a detail of the table
  // with the master alias, linked by (master field, detail field).
  RdmView& AddTable(std::string alias, const std::string& dbName, const std::string& table,
                    const std::string& detailField, const std::string& masterAlias,
                    const std::string& masterField, std::string linkKey);
  RdmView& AddLinkedTable(std::string alias, const std::string& dbName, const std::string& table,
                          const std::string& masterAlias, NamePairList linkPairs, const std::string& linkKey);
  // Joins a copy of other under this view's table masterAlias. False when a
  // sub-view of the name exists and failWhenPresent is clear.
  bool AddView(const RdmView& other, const std::string& detailField, const std::string& masterAlias,
               const std::string& masterField, std::string linkKey, std::string name, bool failWhenPresent);
  bool AddLinkedView(const RdmView& other, const std::string& masterAlias, NamePairList linkPairs,
                     const std::string& linkKey, std::string name, bool failWhenPresent);

  // --- Lookups ----------------------------------------------------------------------------
  RdmStoreTab* FindTableEntry(const std::string& alias, bool mustExist, SourceLocation where);
  RdmStoreTab* FindTable(const std::string& alias);
  RdmStoreTab* GetTable(const std::string& alias);
  bool HasTable(const std::string& alias);
  bool HasField(const std::string& alias, const std::string& field);
  RdmStoreTab* CheckOpen(const SourceLocation& where) const;
  RdmStoreTab* GetRootTable() const;
  bool IsRootAlias(const std::string& text) const;
  std::string GetRootAlias() const;
  int32_t GetTableCount() const;
  RdmStoreTab* GetTableByIndex(uint32_t index);
  std::string AliasOfTable(const std::string& table, bool mustExist);
  RdmView* FindSubView(const std::string& name);
  RdmView* GetSubView(const std::string& name);

  // --- Searches (forwarded to the root; 2008 without tables) ---------------------------
  bool FindRec(int32_t detailMove = 0);
  bool FindRecByKey(const std::string& key, int32_t detailMove = 0);
  bool FindRecNext(int32_t detailMove = 0);
  bool FindRecNextByKey(const std::string& key, int32_t detailMove = 0);
  bool FindRecPrev(int32_t detailMove = 0);
  bool FindRecPrevByKey(const std::string& key, int32_t detailMove = 0);
  bool Move(int32_t direction, int32_t detailMove = 0);
  bool FindList(const std::string& key, int32_t direction);
  bool FindListOr(const std::string& key, int32_t direction);
  bool FindGreater(const std::string& key, int32_t direction);
  bool FindLess(const std::string& key, int32_t direction);
  bool GetAllRec(const std::string& key, int32_t direction);
  bool FindBetween(const std::string& key, int32_t direction);
  bool FindListAppend(const std::string& key);
  bool FindListOrAppend(const std::string& key);
  bool FindGreaterAppend(const std::string& key);
  bool GetAllRecAppend(const std::string& key);
  bool FindBetweenAppend(const std::string& key);

  // --- Row walk ---------------------------------------------------------------------------
  void BeginWalk();
  // One joined row; false when there is none left.
  bool NextRow();
  void EndWalk();
  // The rows a whole walk yields; leaves every position as it was.
  int32_t GetRecordCount();
  bool GetDetailMode(const std::string& alias);
  void SetDetailMode(const std::string& alias, bool on);
  void SetDetailModeAll(bool on);

  // --- Fields -----------------------------------------------------------------------------
  // Exact lookup of the upper-case alias over every table of the tree.
  RdmFld* FieldByName(const std::string& alias);
  RdmFld* FieldByIndex(uint32_t position);
  void GetFieldList(std::vector<std::string>& out);
  void GetFieldNames(std::vector<DbFieldEntry>& out);
  int32_t GetFieldCount() const;

  // --- Bookmarks, cursors, emptying ------------------------------------------------------
  void CreateBookmark(const std::string& name);
  RdmBookmark* FindBookmark(const std::string& name);
  bool GoToBookmark(const std::string& name, int32_t detailMove = 0);
  bool JumpToBookmark(const std::string& name, int32_t detailMove = 0);
  bool CreateCursor(const std::string& name, const std::string& key);
  RdmCursor* FindCursor(const std::string& name);
  bool CursorOperation(const std::string& name, int32_t step, int32_t detailMove = 0);
  void ClearData();

  // --- Edits ------------------------------------------------------------------------------
  // Locks recordId through the root (-1: no lock), gives every table the
  // edit options, re-reads the root's current record and switches the
  // write cache on. Rolled back when a step fails.
  bool BeginEdit(int32_t recordId, int32_t lockMode, const TableOptions& editOptions);
  bool PostEdit();
  // True when no edit is open.
  bool CancelEdit();
  bool IsEditing() const { return editing_ != 0; }
  static TableOptions DefaultEditOptions() { return {0, 1, 2, 3}; }

  // --- Per-table settings ------------------------------------------------------------------
  void SetOption(const int32_t& code);
  void ClearOption(const int32_t& code);
  void SetTableOptions(const TableOptions& options);
  void SaveTableOptions(TableOptionsMap& out) const;
  void RestoreTableOptions(const TableOptionsMap& saved);
  void AddField(const std::string& alias, const std::string& field, char type, int16_t length,
                bool isUnsigned);
  void SetIndexedName(const std::string& alias, const std::string& field, const std::string& value);
  void RemoveIndexedName(const std::string& alias, const std::string& field);
  void ClearIndexedNames(const std::string& alias);
  void ClearIndexedNamesTree();
  void SetNamePairs(const std::string& alias, const NamePairList& pairs);
  const NamePairList& GetNamePairs(const std::string& alias);
  void SetNamePairValue(const std::string& alias, const std::string& field, const std::string& value);
  std::string GetNamePairValue(const std::string& alias, const std::string& field);
  void RemoveNamePair(const std::string& alias, const std::string& field);
  void ClearNamePairs(const std::string& alias);
  bool IsLinkField(const std::string& alias, const std::string& field, bool own);

 private:
  [[noreturn]] void Raise(int32_t code, const SourceLocation& where, StrVector args = StrVector()) const;
  RdmStoreTab* SearchRoot() const;
  // One of the view's own tables by its plain alias (no prefix); 2002.
  RdmStoreTab* OwnTable(const std::string& alias, const SourceLocation& where) const;
  void RefreshFieldIndex();
  void RefreshTableCaches();
  void DeleteTables();
  void DeleteSubViews();
  void DeleteDescs();
  // The view's copy of the database for a new table, or a copy of its own
  // when a table of the view reads that record type already: one record
  // buffer per table, so that each alias reads its own record.
  DbDesc* DescForTable(const std::string& dbName, const std::string& table, DbDesc* shared);
  void ReleaseLock();
  void EndEdit(bool keep);
  RdmView* JoinCopy(const RdmView& other, const std::string& name, RdmStoreTab* master);

  std::string name_;
  std::string aliasPrefix_;
  std::unique_ptr<RdmStoreTab> root_;
  DescMap descs_;
  // The copies of the further tables of a record type.
  std::vector<std::unique_ptr<OwnedDesc>> tableDescs_;
  // Each table's options before the edit, by the table itself: aliases may
  // repeat between a view and its sub-views.
  std::map<const RdmStoreTab*, TableOptions> savedEditOptions_;
  uint8_t walking_ = 0;
  uint8_t editing_ = 0;
  uint8_t initialised_ = 0;
  uint8_t tableSetChanged_ = 1;
  int32_t lockedRecordId_ = -1;
  QeMap<std::string, std::unique_ptr<RdmView>> subViews_;
  DbDescMap* registry_ = nullptr;
  std::map<std::string, RdmFld*> fieldIndex_;
  std::vector<RdmFld*> fieldList_;
  std::vector<RdmStoreTab*> tablesCache_;
  std::map<std::string, std::string> aliasCache_;
};
