// RdmStoreTab: a table that keeps the records it fetched from the server in
// a local store (RecordCache), so that callers walk, search, sort, sum and
// change them without asking the server again. Stored tables form trees: a
// detail has a master and link pairs (master field, detail field); whenever
// the master's current record changes, the detail shows the list of records
// that belong to it. Changes go to the server at once (direct mode) or wait
// in a WriteCache until PostChanges sends them (write-cache mode).
//
// Only a root runs server finds, list searches, moves and cursor steps; a
// detail built with the constructor flag (a view's root joined under another
// view) answers them from its own store, any other detail refuses them
// (2012). A root with pending changes refuses them too, so the store is
// never reloaded under recorded changes.
//
// Ownership: a master owns its details except those built with the flag; it
// deletes the owned ones and detaches the others when it is destroyed. A
// destroyed detail leaves its master's registry. The store, snapshot and
// write cache own their records. Tree walks visit the table, then each
// detail's subtree in ascending alias order. Errors are DbDescError with the
// alias as argument. One thread at a time.
//
// Public are the table operations and what views, the SQL engine and the
// tests reach; the store's own steps (loading, posting, re-reading, detail
// lists) are private.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "QelCliStl/store/RecordCache.h"
#include "QelCliStl/store/WriteCache.h"
#include "QelCliStl/tables/RdmTable.h"

// Pairs of strings: link pairs (master field, detail field) and filter pairs
// (field, value text).
using NamePairList = std::vector<std::pair<std::string, std::string>>;

// One table's navigation state.
struct StorePositions {
  int32_t wholePos = -1;
  int32_t detailPos = -1;
  uint8_t detailMode = 1;
};

class RdmStoreTab;

// Keeps the current record across a rebuild or re-sort of the store: with
// option 2 and a current record, the destructor finds the record again by
// its unique key texts (no record is current when it is gone).
class PositionKeeper {
 public:
  explicit PositionKeeper(RdmStoreTab* table);
  ~PositionKeeper();
  PositionKeeper(const PositionKeeper&) = delete;
  PositionKeeper& operator=(const PositionKeeper&) = delete;

 private:
  RdmStoreTab* table_;
  bool valid_ = false;
  std::vector<std::string> names_;
  StrVector values_;
};

class RdmStoreTab : public RdmTable {
 public:
  // Option codes of the table's option set read here.
  static constexpr int32_t kOptionPostByUniqueKey = 0;
  static constexpr int32_t kOptionKeepPosition = 2;
  static constexpr int32_t kOptionCopyLinks = 3;
  static constexpr int32_t kOptionSkipEmptyRows = 4;
  // Detail moves: details on their first record, or before it.
  static constexpr int32_t kDetailsFirst = 0;
  static constexpr int32_t kDetailsBefore = 5;
  static constexpr uint32_t kNoMaster = RecordCache::kNoMaster;

  using DetailMap = std::map<std::string, RdmStoreTab*>;
  using IndexedNames = std::map<std::string, std::string>;
  using OptionsMap = std::map<std::string, TableOptions>;
  using PositionsMap = std::map<std::string, StorePositions>;

  RdmStoreTab();
  // Registers with the master under the upper-cased alias (2017 when taken).
  // createFlag: a table that is attached to a master without being part of
  // its tree (see above).
  RdmStoreTab(RdmStoreTab* master, DbDesc* desc, const std::string& table, const std::string& alias,
              uint8_t createFlag);
  // No master; the state as operator= copies it.
  RdmStoreTab(const RdmStoreTab& other);
  // Copies the table, alias and state (CopyState); keeps the target's
  // master, details and name pairs.
  RdmStoreTab& operator=(const RdmStoreTab& other);
  ~RdmStoreTab() override;

  // --- Overrides of RdmTable, in slot order ---------------------------------------------
  // Detail moves (detailMove) are 0 or 5; other values raise 2005 once the
  // table's own work is done.
  bool Move(int32_t direction, int32_t detailMove = 0) override;
  bool GoToPos(int32_t position, int32_t detailMove = 0) override;
  bool MoveInList(int32_t direction, int32_t detailMove = 0) override;
  bool FindRec(int32_t detailMove = 0) override;
  bool FindRecByKey(const std::string& key, int32_t detailMove = 0) override;
  bool FindRecNext(int32_t detailMove = 0) override;
  bool FindRecNextByKey(const std::string& key, int32_t detailMove = 0) override;
  bool FindRecPrev(int32_t detailMove = 0) override;
  bool FindRecPrevByKey(const std::string& key, int32_t detailMove = 0) override;
  bool FindList(const std::string& key, int32_t direction) override;
  bool FindListOr(const std::string& key, int32_t direction) override;
  bool FindGreater(const std::string& key, int32_t direction) override;
  bool FindLess(const std::string& key, int32_t direction) override;
  bool GetAllRec(const std::string& key, int32_t direction) override;
  bool FindBetween(const std::string& key, int32_t direction) override;
  bool FindListAppend(const std::string& key) override;
  bool FindListOrAppend(const std::string& key) override;
  bool FindGreaterAppend(const std::string& key) override;
  bool FindLessAppend(const std::string& key) override;
  bool GetAllRecAppend(const std::string& key) override;
  bool FindBetweenAppend(const std::string& key) override;
  // The next record of the current list; details before their first record.
  bool FetchNext() override;
  // Mode 0 count, 1 sum, 2 average, 3 greatest, 4 smallest (2007 else). The
  // record buffer ends on the current record.
  std::string SumField(const std::string& column, uint32_t mode) override;
  bool NewRec() override;
  bool ModRec(bool raise) override;
  bool DelRec(bool raise) override;
  int32_t GetListPos() override;
  // Sets the position and the record buffer; the details stay.
  bool SetListPos(int32_t position) override;
  bool FreeList() override;
  // Re-reads the current record (root) or the shown detail list (detail);
  // 2014 while the write cache holds entries.
  bool ReadCurrentRec(bool flag) override;
  int32_t GetListCount() override;
  // allLists (non-zero): in detail mode every detail list of the store.
  void SortList(const std::string& column, bool descending, int32_t allLists = 0) override;
  std::string GetSortText() override;
  bool LocateInList(const FieldValuePairs& pairs, int32_t start) override;
  bool LocateInListByField(const std::string& column, const std::string& value, int32_t start) override;
  int32_t FindInList(const FieldValuePairs& pairs, int32_t start) override;
  int32_t FindInListByField(const std::string& column, const std::string& value, int32_t start) override;
  // Removals are local (nothing goes to the server) and take the records of
  // the details with them; 2014 while the write cache holds entries.
  bool RemoveListEntry(int32_t index) override;
  int32_t RemoveFromListByField(const std::string& column, const std::string& value, int32_t start) override;
  int32_t RemoveAllFromListByField(const std::string& column, const std::string& value,
                                   int32_t start) override;
  // The details' link pairs follow the alias.
  bool AddAlias(const std::string& alias, const std::string& field) override;
  // Sends the write cache's entries of the shown list and below it.
  bool PostChanges() override;
  bool CursorOperation(const std::string& name, int32_t step, int32_t detailMove = 0) override;

  // --- Own virtual operations ---------------------------------------------------------
  virtual uint8_t GetDetailMode() { return detailMode_; }
  virtual void SetDetailMode(uint8_t mode) { detailMode_ = mode != 0 ? 1 : 0; }
  using RdmTable::GoToBookmark;
  virtual bool GoToBookmark(const std::string& name, int32_t detailMove);
  virtual bool JumpToBookmark(const std::string& name, int32_t detailMove);
  // The record buffer becomes the only record of the store.
  virtual void ReloadCurrent();

  // --- Copying ----------------------------------------------------------------------------
  void CopyState(const RdmStoreTab& other);
  // New owned details under newMaster for the source's owned details, with
  // their record filters, recursively: over the description that ownDescs
  // gives for the source detail's own, else that of descs under its
  // database name (QeMapExcept when it has none).
  static void CopyDetailTree(const RdmStoreTab& source, RdmStoreTab* newMaster,
                             const std::map<std::string, DbDesc*>& descs,
                             const std::map<const DbDesc*, DbDesc*>& ownDescs = {});

  // --- Registry ---------------------------------------------------------------------------
  RdmStoreTab* GetMaster() const { return master_; }
  void SetMaster(RdmStoreTab* master);
  void RenameDetail(const std::string& oldAlias, const std::string& newAlias);
  const char* GetAlias() const { return alias_.c_str(); }
  // Stored as given (not upper-cased); the master's registry follows.
  void SetAlias(const std::string& alias);
  DbDesc* GetDbDesc() const { return GetDescPtr(); }
  const DetailMap& GetDetails() const { return details_; }

  // --- Links, indexed names and the record filter ---------------------------------------
  void AddLinkPair(const std::string& masterField, const std::string& detailField,
                   const std::string& linkKey);
  void SetLinkPairs(const NamePairList& pairs, const std::string& linkKey);
  const NamePairList& GetLinkPairs() const { return linkPairs_; }
  const std::string& GetLinkKey() const { return linkKey_; }
  // own: this table's pairs only; else this table and its masters up to the
  // root.
  bool IsLinkField(const std::string& field, bool own) const;
  void SetIndexedName(const std::string& field, const std::string& value);
  void RemoveIndexedName(const std::string& field);
  void ClearIndexedNames() { indexedNames_.clear(); }
  // The table and its direct details.
  void ClearIndexedNamesTree();
  const IndexedNames& GetIndexedNames() const { return indexedNames_; }
  void SetNamePairs(const NamePairList& pairs) { namePairs_ = pairs; }
  const NamePairList& GetNamePairs() const { return namePairs_; }
  std::string GetNamePairValue(const std::string& field) const;
  void SetNamePairValue(const std::string& field, const std::string& value);
  void RemoveNamePair(const std::string& field);
  void ClearNamePairs() { namePairs_.clear(); }

  // --- Positions --------------------------------------------------------------------------
  void SyncDetails(int32_t detailMove, uint32_t id);
  StorePositions SavePositions() const;
  void RestorePositions(const StorePositions& positions);
  // Joined-row stepping of a view.
  void AdvanceTreeRow(uint32_t masterId, bool& found);

  // --- Changes ----------------------------------------------------------------------------
  // PostChangesOfList, in a transaction of its own when the caller has none;
  // when it raises, that transaction is rolled back and every table of the
  // tree gets back its store, write cache and positions as they were before.
  bool PostChangesOrRestore(uint32_t masterKey);
  // keep: the changes stay in the store; else the store goes back to its
  // snapshot and the write cache is emptied. The table and every detail.
  void EndChanges(bool keep);
  void SetWriteCacheMode(bool on);
  bool IsPending() const { return pending_ != 0; }
  const WriteCache& GetWriteCache() const { return writeCache_; }
  const RecordCache& GetStore() const { return store_; }
  bool IsModifiable();

  // --- Tree-wide services ----------------------------------------------------------------
  RdmStoreTab* FindTableByAlias(const std::string& alias, const std::string& prefix);
  void CountTables(int32_t& count) const;
  void CollectTables(std::vector<RdmStoreTab*>& out);
  void SetOptionTree(int32_t code);
  void ClearOptionTree(int32_t code);
  void SetOptionsTree(const TableOptions& options);
  void SaveOptionsTree(OptionsMap& out) const;
  void RestoreOptionsTree(const OptionsMap& saved);
  void SetDetailModeTree(uint8_t mode);
  void SavePositionsTree(PositionsMap& out) const;
  void RestorePositionsTree(const PositionsMap& saved);
  void SetFieldsChangedTree(bool changed);
  bool AnyFieldsChanged() const;
  void CollectColumns(std::map<std::string, RdmFld*>& out);
  void CollectFieldObjects(std::vector<RdmFld*>& out);
  void CollectFieldLists(std::vector<std::vector<std::string>>& out) const;
  void CollectFieldNames(std::vector<DbFieldEntry>& out) const;
  void CountFields(int32_t& count) const;
  void CollectTableNames(std::map<std::string, std::string>& out) const;
  void FreeListTree();
  // A computed column (2003 when the name is taken).
  void AddDetachedField(const std::string& name, char type, int16_t length, bool isUnsigned);

 private:
  friend class PositionKeeper;
  // Plain function pointers to the base class's step, so that the call
  // never dispatches back into this class.
  using ServerFind = bool (*)(RdmStoreTab&);
  using ServerListSearch = bool (*)(RdmStoreTab&, const std::string&);

  // --- Own virtual operations ------------------------------------------------------------
  virtual bool FindRecNoCascade(int32_t detailMove = 0);
  virtual bool FindRecByKeyNoCascade(const std::string& key, int32_t detailMove = 0);
  virtual bool FindRecNextNoCascade(int32_t detailMove = 0);
  virtual bool FindRecNextByKeyNoCascade(const std::string& key, int32_t detailMove = 0);
  virtual bool FindRecPrevNoCascade(int32_t detailMove = 0);
  virtual bool FindRecPrevByKeyNoCascade(const std::string& key, int32_t detailMove = 0);
  virtual bool FindRecEx(int32_t detailMove, bool cascade);
  virtual bool FindRecNextEx(int32_t detailMove, bool cascade);
  virtual bool FindRecPrevEx(int32_t detailMove, bool cascade);
  virtual bool FindListEx(const std::string& key, int32_t direction, bool replace);
  virtual bool FindListOrEx(const std::string& key, int32_t direction, bool replace);
  virtual bool FindGreaterEx(const std::string& key, int32_t direction, bool replace);
  virtual bool FindLessEx(const std::string& key, int32_t direction, bool replace);
  virtual bool GetAllRecEx(const std::string& key, int32_t direction, bool replace);
  virtual bool FindBetweenEx(const std::string& key, int32_t direction, bool replace);
  // Appends every record of the base table's server list to the store.
  virtual void LoadAll();

  // --- Registry --------------------------------------------------------------------------
  // On the master: 2017 when the name (the detail's alias when empty) is taken.
  void RegisterDetail(RdmStoreTab* detail, const std::string& name);
  // On the master: 2015 when the alias is not registered.
  void UnregisterDetail(const std::string& alias);
  uint8_t GetCreateFlag() const { return createFlag_; }
  // Empties the store and the write cache; no position, no master key.
  void ClearStore();

  // --- Links, indexed names and the record filter ----------------------------------------
  void RenameLinkField(const std::string& oldName, const std::string& newName);
  NamePairList::const_iterator FindNamePair(const std::string& field) const;

  // --- Loading ---------------------------------------------------------------------------
  // Writes the preset key values into the record buffer.
  void ApplyIndexedNames();
  void LoadDetails();
  void LoadDetailRecords();
  void ClearDetailStores(bool includeSelf);
  void ClearDetailRecords();

  // --- Positions -------------------------------------------------------------------------
  // The shown list and its position (an invalid stored position reads -1);
  // false in detail mode when the master key has no list.
  bool GetCurrentList(RecordCache::RecordSeq*& list, int32_t& position);
  uint32_t GetMasterKey() const { return masterKey_; }
  int32_t IndexOfRecord(uint32_t id, const RecordCache::RecordSeq& list) const;
  int32_t IndexOfRecordInStore(uint32_t id) const;
  int32_t IndexOfRecordInDetailList(uint32_t id) const;
  // The current record of the shown list, or null; its id, or kNoMaster.
  CachedRecord* CurrentRecord();
  uint32_t CurrentId();
  bool LocateByKeyValues(const std::vector<std::string>& names, const StrVector& values);
  bool AdvanceRow();

  // --- Changes ---------------------------------------------------------------------------
  bool PostChangesOfList(uint32_t masterKey);
  bool PostDetailChanges(uint32_t masterId);
  bool PostRecordChange(const WriteCacheEntry& entry);
  bool GetWriteCacheMode() const { return writeCacheMode_ != 0; }
  // Whether this table or any table below it is pending or has queued
  // changes.
  bool HasPendingTree() const;
  void CopyLinkFields();
  bool HasBlockingDetails();

  // --- Search, sort and removal in the store ---------------------------------------------
  void SortAllLists(const std::string& column, bool descending);
  void RemoveDetailRecords(uint32_t masterId);

  // --- Re-reading ------------------------------------------------------------------------
  bool RereadCurrent(bool flag);
  bool RefreshDetails(bool flag, uint32_t masterId);
  void ReloadDetailList(uint32_t masterId);
  void RemoveDetailList(uint32_t masterKey);
  void DropDetailListsOfCurrent();

  // --- Tree-wide services ----------------------------------------------------------------
  void CollectAliases(std::map<std::string, std::string>& out);

  // --- Helpers ---------------------------------------------------------------------------
  [[noreturn]] void Raise(int32_t code) const;
  // The guard of the server operations: true when a flagged detail answers
  // from its store; raises 2012 for other details and pending tables.
  bool AnswersFromStore();
  void CheckDetailMove(int32_t detailMove) const;
  bool FindRecord(ServerFind step, int32_t detailMove, bool cascade);
  bool SearchList(ServerListSearch step, const std::string& key, int32_t direction, bool replace);
  bool AfterServerStep(int32_t detailMove);
  // Sets the shown position and the record buffer; false for a position
  // outside [-1, size).
  bool SetPosition(int32_t position);
  bool GoToPosition(int32_t position, int32_t detailMove);
  void PutIntoBuffer(const CachedRecord* record);
  const uint8_t* BufferData() const;
  void BeginPendingPeriod();
  // Removes a record from the store and keeps both positions on the records
  // they named (clamped when that record is gone).
  void RemoveFromStore(uint32_t id);
  // RemoveFromStore, the buffer on the record now current, and the details
  // following it when the current record changed.
  void RemoveRecordShown(uint32_t id);
  // A direct modification or deletion of the shown record on the server,
  // found by its unique key (10028 without one).
  bool WriteShownRecord(const CachedRecord& record, bool modify, bool raise);
  void ReloadBufferAtPosition();
  bool RemoveEntry(int32_t index);
  int32_t FindIndexByField(const std::string& column, const std::string& value, int32_t start);
  int32_t FindIndexByValues(const FieldValuePairs& pairs, int32_t start);
  void SortRecords(RecordCache::RecordSeq& records, const std::string& column, bool descending);
  void DeleteOwnedDetails();

  uint32_t recordSize_ = 0;
  int32_t wholePos_ = -1;
  int32_t detailPos_ = -1;
  uint32_t masterKey_ = kNoMaster;
  uint8_t detailMode_ = 1;
  RecordCache store_;
  RecordCache snapshot_;
  RdmStoreTab* master_ = nullptr;
  DetailMap details_;
  std::string alias_;
  NamePairList linkPairs_;
  std::string linkKey_;
  IndexedNames indexedNames_;
  NamePairList namePairs_;
  std::string sortText_;
  WriteCache writeCache_;
  uint8_t writeCacheMode_ = 0;
  uint8_t pending_ = 0;
  uint8_t createFlag_ = 0;
};
