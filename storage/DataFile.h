// Fixed-slot data files. A data file holds the records of one or more record
// types in slots of one size; a record's slot never moves, so its address
// (file index << 24 | slot, slots from 1) stays valid while it lives, across
// reopen, key rebuild, archive and restore. Everything needed to rebuild the
// keys lives in the data file itself.
//
// Data-file body (page 0 from offset 40, see FileHeader.h), little-endian:
// | offset | size | meaning                                              |
// |--------|------|------------------------------------------------------|
// | 40     | 4    | page size                                            |
// | 44     | 4    | slot size                                            |
// | 48     | 4    | slots ever used (slots 1..n exist)                   |
// | 52     | 4    | first deleted slot of the free chain (0: none)       |
// | 56     | 4    | stamp serial: last update stamp handed out           |
// | 60     | 4    | live counts: 1 kept below; 0 not yet (a file of an    |
// |        |      | older build); 2 not kept (more types than fit)       |
// | 64     | 4    | count entries E                                      |
// | 68     | 8×E  | E × { u16 record type index, u16 0, u32 live records }|
// The counts change with the slots in the same page image, so a commit and
// its replay carry both. A file without them gets them from a walk at its
// first insert or delete.
//
// Slot s starts at page size + (s - 1) × slot size:
// | offset | size | meaning                                              |
// |--------|------|------------------------------------------------------|
// | 0      | 2    | record type index (record type − 10000)              |
// | 2      | 1    | state: 0 never used, 1 live, 2 deleted               |
// | 3      | 1    | 0                                                    |
// | 4      | 4    | update stamp of the last write (kept when deleted)   |
// | 8      | 4    | deleted: next slot of the free chain                 |
// | 12     | ...  | record data                                          |
// A deleted slot keeps its type and stamp until it is reused, so a walk can
// continue from it and a stamp test can tell "deleted". Stored values: never
// renumber them.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/TaskFile.h"

namespace qel::storage {

inline constexpr uint32_t kSlotHeader = 12;
inline constexpr uint32_t kMaxSlot = (1u << 24) - 1;
enum SlotState : uint8_t { kSlotUnused = 0, kSlotLive = 1, kSlotDeleted = 2 };

struct SlotInfo {
  uint16_t type = 0;
  uint8_t state = kSlotUnused;
  uint32_t stamp = 0;
};

// Slot size for records of at most maxData bytes.
uint32_t DataSlotSize(uint32_t maxData);
void InitDataFileBody(uint8_t* page0, uint32_t pageSize, uint32_t slotSize);

class DataFile {
 public:
  DataFile(PageAccess* pages, uint32_t slotSize) : pages_(pages), slot_size_(slotSize) {}

  uint32_t slot_size() const { return slot_size_; }
  uint32_t data_capacity() const { return slot_size_ - kSlotHeader; }
  // Slots ever used; 0 for an uninitialised file.
  int SlotCount(uint32_t* count);
  // SlotInfo of slot (state kSlotUnused beyond the end).
  int Info(uint32_t slot, SlotInfo* info);
  int ReadData(uint32_t slot, uint32_t offset, void* buf, uint32_t len);
  int WriteData(uint32_t slot, uint32_t offset, const void* buf, uint32_t len);
  // Takes a free slot (the free chain first) for a live record.
  int Allocate(uint16_t type, uint32_t stamp, const void* data, uint32_t len, uint32_t* slot);
  int Free(uint32_t slot);
  int SetStamp(uint32_t slot, uint32_t stamp);
  // Hands out the next update stamp of the file.
  int NextStamp(uint32_t* stamp);
  // The live records of type: *kept false when the file keeps no counts
  // (then only a walk can tell).
  int LiveCount(uint16_t type, uint32_t* count, bool* kept);
  // The next (step +1) or previous (step −1) live slot of type after from;
  // from 0 with step +1 starts at the first slot, with step −1 at the last.
  // info, when given, receives the found slot's SlotInfo.
  int Scan(uint16_t type, uint32_t from, int step, uint32_t* found, SlotInfo* info = nullptr);

 private:
  // A page kept between calls, valid while the file's generation is
  // unchanged: a walk reads the slots of one page one after the other, and
  // every call needs page 0 for the slot count.
  struct Window {
    PageRef page;
    uint32_t pgno = UINT32_MAX;
    uint64_t generation = 0;
    bool passing = false;  // read for a walk
  };
  uint64_t SlotOffset(uint32_t slot) const;
  // The page as the task sees it; null on an I/O error. passing: a walk's
  // page (PageAccess::GetPassing).
  const uint8_t* PageAt(uint32_t pgno, bool passing = false);
  int ReadBytes(uint64_t offset, void* buf, uint32_t len);
  // Adds delta to the count of type (Allocate, Free), first taking the
  // counts from a walk when the file keeps none.
  int AdjustCount(uint16_t type, int delta);
  int EstablishCounts();
  int WriteBytes(uint64_t offset, const void* buf, uint32_t len);

  PageAccess* pages_;
  uint32_t slot_size_;
  Window header_, body_;
  std::vector<uint8_t> image_;  // a slot being written, reused
};

}  // namespace qel::storage
