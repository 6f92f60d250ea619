/*
 * Keeps three views of the same record pointers in step: the owning sequence, the lists by link
 * and the index by id. Add and the copy assignment both build a record and pass it to Insert,
 * which enters it in all three. Remove and RemoveLinked take a record out of all three before its
 * memory is freed.
 */
#include "QelCliStl/store/RecordCache.h"

#include <algorithm>
#include <cstring>
#include <memory>

RecordCache::RecordCache(const RecordCache& other) { *this = other; }

RecordCache::~RecordCache() { Clear(); }

RecordCache& RecordCache::operator=(const RecordCache& other) {
  if (this == &other) return *this;
  Clear();
  recordLength_ = other.recordLength_;
  for (const CachedRecord* source : other.records_) {
    auto copy = std::make_unique<CachedRecord>(*source);
    // The unique_ptr gives up the copy only after Insert has succeeded, so a throw there frees it.
    Insert(copy.get());
    copy.release();
  }
  for (auto& [link, list] : detailLists_) {
    const DetailList* source = other.FindDetailList(link);
    if (source != nullptr) list.sortText = source->sortText;
  }
  // Insert does not advance the counter and Clear has set it to 0, so it must be taken over here;
  // otherwise the next Add would reuse an id.
  nextId_ = other.nextId_;
  return *this;
}

CachedRecord* RecordCache::Add(uint32_t link, const void* data) {
  auto record = std::make_unique<CachedRecord>();
  record->id = nextId_;
  record->link = link;
  record->data.resize(recordLength_);
  if (recordLength_ != 0) std::memcpy(record->data.data(), data, recordLength_);
  Insert(record.get());
  // The counter moves on after the insertion, so a failed Add uses up no id.
  ++nextId_;
  return record.release();
}

// Steps that can throw come first, and the id slot is set last. If the list cannot take the
// record, it leaves the owning sequence again and the caller still owns it. An id of 5 with three
// slots grows the index to six, with null in slots 3 and 4.
void RecordCache::Insert(CachedRecord* record) {
  if (record->id >= byId_.size()) byId_.resize(size_t{record->id} + 1, nullptr);
  records_.push_back(record);
  try {
    detailLists_[record->link].records.push_back(record);
  } catch (...) {
    records_.pop_back();
    throw;
  }
  byId_[record->id] = record;
}

bool RecordCache::Update(uint32_t id, const void* data) {
  CachedRecord* record = FindRecord(id);
  if (record == nullptr) return false;
  if (recordLength_ != 0)
    std::memcpy(record->data.data(), data, std::min<size_t>(recordLength_, record->data.size()));
  return true;
}

// The record is still in its detail list when it is returned; Remove takes it out there before the
// pointer is freed.
CachedRecord* RecordCache::TakeRecord(uint32_t id) {
  CachedRecord* record = FindRecord(id);
  if (record == nullptr) return nullptr;
  records_.erase(std::find(records_.begin(), records_.end(), record));
  byId_[id] = nullptr;
  return record;
}

void RecordCache::RemoveFromDetailList(const CachedRecord* record) {
  DetailList* list = FindDetailList(record->link);
  if (list == nullptr) return;
  auto at = std::find(list->records.begin(), list->records.end(), record);
  if (at != list->records.end()) list->records.erase(at);
}

void RecordCache::Remove(uint32_t id) {
  std::unique_ptr<CachedRecord> record(TakeRecord(id));
  if (record) RemoveFromDetailList(record.get());
}

void RecordCache::RemoveLinked(uint32_t link) {
  auto list = detailLists_.find(link);
  if (list == detailLists_.end()) return;
  std::vector<CachedRecord*> doomed = std::move(list->second.records);
  detailLists_.erase(list);
  // The records are freed after this pass, since the test reads the link of each one.
  records_.erase(std::remove_if(records_.begin(), records_.end(),
                                [link](const CachedRecord* r) { return r->link == link; }),
                 records_.end());
  for (CachedRecord* record : doomed) {
    byId_[record->id] = nullptr;
    delete record;
  }
}

void RecordCache::Clear() {
  for (CachedRecord* record : records_) delete record;
  records_.clear();
  byId_.clear();
  detailLists_.clear();
  nextId_ = 0;
}

DetailList* RecordCache::FindDetailList(uint32_t link) {
  auto list = detailLists_.find(link);
  return list != detailLists_.end() ? &list->second : nullptr;
}

const DetailList* RecordCache::FindDetailList(uint32_t link) const {
  auto list = detailLists_.find(link);
  return list != detailLists_.end() ? &list->second : nullptr;
}

int32_t RecordCache::IndexOf(const RecordSeq& records, uint32_t id) {
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i]->id == id) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t RecordCache::IndexInDetailList(uint32_t link, uint32_t id) const {
  const DetailList* list = FindDetailList(link);
  return list != nullptr ? IndexOf(list->records, id) : -1;
}

// Null covers both an id past the end of the index and one whose record was removed.
CachedRecord* RecordCache::FindRecord(uint32_t id) const { return id < byId_.size() ? byId_[id] : nullptr; }
