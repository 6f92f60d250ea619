// RecordCache: the local record store of a stored table. Every record is an
// opaque block of one fixed length, kept under the master key it was loaded
// for (the id of the master's record, or kNoMaster for a table loaded without
// master). Records keeps every record in insertion order and owns them;
// each master key's DetailList points at the records of that key in the
// same relative order. Ids come from a counter and are not reused until
// Clear.
//
// The owner (RdmStoreTab) reads and reorders both sequences directly and may
// overwrite a record's data in place; it must keep every record exactly once
// in Records and once in its key's list. Not shared between threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct CachedRecord {
  uint32_t id = 0;
  uint32_t link = 0;
  std::vector<uint8_t> data;
};

struct DetailList {
  std::vector<CachedRecord*> records;  // not owned
  std::string sortText;
};

class RecordCache {
 public:
  using RecordSeq = std::vector<CachedRecord*>;
  static constexpr uint32_t kNoMaster = 0xFFFFFFFFu;

  RecordCache() = default;
  explicit RecordCache(uint32_t recordLength) : recordLength_(recordLength) {}
  RecordCache(const RecordCache& other);
  // The copy answers every position and id query as the source does; lists
  // of the source without records have no counterpart.
  RecordCache& operator=(const RecordCache& other);
  ~RecordCache();

  void SetRecordLength(uint32_t length) { recordLength_ = length; }
  uint32_t RecordLength() const { return recordLength_; }

  // Copies RecordLength bytes of data under the next id.
  CachedRecord* Add(uint32_t link, const void* data);
  // Takes ownership of the record.
  void Insert(CachedRecord* record);
  // False when no record has the id.
  bool Update(uint32_t id, const void* data);
  // An unknown id changes nothing.
  void Remove(uint32_t id);
  // Frees every record of the key's list and drops the list.
  void RemoveLinked(uint32_t link);
  // Frees everything and restarts the ids at 0; the record length stays.
  void Clear();

  RecordSeq& Records() { return records_; }
  const RecordSeq& Records() const { return records_; }
  std::map<uint32_t, DetailList>& DetailLists() { return detailLists_; }
  const std::map<uint32_t, DetailList>& DetailLists() const { return detailLists_; }
  // The key's list, or null when the key never had a record.
  DetailList* FindDetailList(uint32_t link);
  const DetailList* FindDetailList(uint32_t link) const;

  // The first record with the id in the sequence, or -1.
  static int32_t IndexOf(const RecordSeq& records, uint32_t id);
  // Its position in the key's list, or -1 (no list, or not in it).
  int32_t IndexInDetailList(uint32_t link, uint32_t id) const;
  // The record with the id, or null.
  CachedRecord* FindRecord(uint32_t id) const;

 private:
  CachedRecord* TakeRecord(uint32_t id);
  void RemoveFromDetailList(const CachedRecord* record);

  RecordSeq records_;
  // Every record by its id (ids are unique and dense), so that finding one
  // costs no walk whatever order the owner keeps.
  std::vector<CachedRecord*> byId_;
  std::map<uint32_t, DetailList> detailLists_;
  uint32_t recordLength_ = 0;
  uint32_t nextId_ = 0;
};
