/*
 * Keeps records in fixed-size slots that follow page 0, and keeps the bookkeeping for them in page
 * 0 itself: slot count, free chain, stamp serial and live counts per record type. A slot number
 * becomes a byte offset, which the byte helpers split into page accesses. Reads go through two
 * cached page windows, while writes ask the page layer for a mutable page each time. Taking or
 * freeing a slot changes the chain, the counts and the slot header together, and the order of
 * those steps matters because the first such call on a file without counts walks all its slots.
 */
#include "storage/DataFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "storage/Bytes.h"
#include "storage/FileHeader.h"
#include "storage/RdmStatus.h"

namespace qel::storage {
namespace {
constexpr uint32_t kBodyPageSize = 40;
constexpr uint32_t kBodySlotSize = 44;
constexpr uint32_t kBodySlotCount = 48;
constexpr uint32_t kBodyFreeHead = 52;
constexpr uint32_t kBodyStampSerial = 56;
constexpr uint32_t kBodyCountsKept = 60;
constexpr uint32_t kBodyCountEntries = 64;
constexpr uint32_t kBodyCountTable = 68;
constexpr uint32_t kCountEntry = 8;

// The table runs from offset 68 to the end of page 0, so a 4096-byte page holds (4096 - 68) / 8 =
// 503 types.
uint32_t MaxCountEntries(uint32_t pageSize) { return (pageSize - kBodyCountTable) / kCountEntry; }

// Values of the counts' state.
constexpr uint32_t kCountsNever = 0;  // a file of an older build: not yet counted
constexpr uint32_t kCountsKept = 1;
constexpr uint32_t kCountsGivenUp = 2;  // more types than the table holds

// The entry of type in the count table of page 0, or null.
template <typename Byte>
Byte* CountEntry(Byte* p0, uint16_t type) {
  const uint32_t n = Get32(p0 + kBodyCountEntries);
  for (uint32_t i = 0; i < n; ++i) {
    Byte* e = p0 + kBodyCountTable + i * kCountEntry;
    if (Get16(e) == type) return e;
  }
  return nullptr;
}
}  // namespace

// Rounds up to a multiple of 4 and allows at least 4 data bytes. For maxData 10 this is (12 + 10 +
// 3) & ~3 = 24, a data capacity of 12; for maxData 0 it is 16.
uint32_t DataSlotSize(uint32_t maxData) { return (kSlotHeader + std::max<uint32_t>(maxData, 4) + 3) & ~3u; }

void InitDataFileBody(uint8_t* page0, uint32_t pageSize, uint32_t slotSize) {
  std::memset(page0 + kOffBody, 0, pageSize - kOffBody);
  Put32(page0 + kBodyPageSize, pageSize);
  Put32(page0 + kBodySlotSize, slotSize);
  // The cleared body would read as "not yet counted" and cost a walk later. With no records yet,
  // an empty table is already exact.
  Put32(page0 + kBodyCountsKept, kCountsKept);
}

// Slots count from 1, so slot 0 must not get here. The product is taken in 64 bits because a high
// slot number can lie beyond 4 GiB. With 4096-byte pages and 24-byte slots, slot 3 starts at 4096
// + 2 × 24 = 4144.
uint64_t DataFile::SlotOffset(uint32_t slot) const {
  return pages_->page_size() + static_cast<uint64_t>(slot - 1) * slot_size_;
}

const uint8_t* DataFile::PageAt(uint32_t pgno, bool passing) {
  // Page 0 has a window of its own, so reading the slot count between slots does not push out the
  // body page of a walk.
  Window& w = pgno == 0 ? header_ : body_;
  const uint64_t gen = pages_->generation();
  if (w.pgno != pgno || w.generation != gen) {
    // A slot that runs on into the next page takes it as the walk would.
    passing = passing || (w.passing && w.pgno != UINT32_MAX && pgno == w.pgno + 1);
    // Emptied before the fetch, so that a failed one cannot leave the window claiming a page it
    // does not hold.
    w.pgno = UINT32_MAX;
    if (!(passing ? pages_->GetPassing(pgno, &w.page) : pages_->Get(pgno, &w.page))) return nullptr;
    w.pgno = pgno;
    w.generation = gen;
    w.passing = passing;
  }
  return w.page->data();
}

// Copies page by page, since a slot may straddle a boundary. With 4096-byte pages, 12 bytes at
// offset 8186 are 6 from the end of page 1 and 6 from the start of page 2.
int DataFile::ReadBytes(uint64_t offset, void* buf, uint32_t len) {
  const uint32_t ps = pages_->page_size();
  auto* out = static_cast<uint8_t*>(buf);
  while (len > 0) {
    uint32_t pg = static_cast<uint32_t>(offset / ps), in = static_cast<uint32_t>(offset % ps);
    uint32_t n = std::min(len, ps - in);
    const uint8_t* p = PageAt(pg);
    if (!p) return kRdmIoError;
    std::memcpy(out, p + in, n);
    out += n;
    offset += n;
    len -= n;
  }
  return kRdmOk;
}

int DataFile::WriteBytes(uint64_t offset, const void* buf, uint32_t len) {
  const uint32_t ps = pages_->page_size();
  auto* in = static_cast<const uint8_t*>(buf);
  while (len > 0) {
    uint32_t pg = static_cast<uint32_t>(offset / ps), at = static_cast<uint32_t>(offset % ps);
    uint32_t n = std::min(len, ps - at);
    uint8_t* p = pages_->GetMutable(pg);
    if (!p) return kRdmIoError;
    std::memcpy(p + at, in, n);
    in += n;
    offset += n;
    len -= n;
  }
  return kRdmOk;
}

int DataFile::SlotCount(uint32_t* count) {
  const uint8_t* p0 = PageAt(0);
  if (!p0) return kRdmIoError;
  *count = Get32(p0 + kBodySlotCount);
  // An address has 24 bits for the slot, so a larger count means damage. The limit also keeps
  // count + 1 in Scan from wrapping.
  return *count > kMaxSlot ? kRdmBadFile : kRdmOk;
}

int DataFile::Info(uint32_t slot, SlotInfo* info) {
  *info = SlotInfo{};
  uint32_t count;
  int st = SlotCount(&count);
  if (st != kRdmOk) return st;
  // A slot outside the file is an answer, not an error: kRdmOk with the state left at kSlotUnused.
  if (slot == 0 || slot > count) return kRdmOk;
  uint8_t h[kSlotHeader];
  if ((st = ReadBytes(SlotOffset(slot), h, kSlotHeader)) != kRdmOk) return st;
  info->type = Get16(h);
  info->state = h[2];
  info->stamp = Get32(h + 4);
  return info->state > kSlotDeleted ? kRdmBadFile : kRdmOk;
}

int DataFile::ReadData(uint32_t slot, uint32_t offset, void* buf, uint32_t len) {
  // Summed in 64 bits, so a large offset plus len cannot wrap past the test. Only the range within
  // the slot is checked, not the slot number or its state.
  if (offset + static_cast<uint64_t>(len) > data_capacity()) return kRdmBadArgument;
  return ReadBytes(SlotOffset(slot) + kSlotHeader + offset, buf, len);
}

int DataFile::WriteData(uint32_t slot, uint32_t offset, const void* buf, uint32_t len) {
  if (offset + static_cast<uint64_t>(len) > data_capacity()) return kRdmBadArgument;
  return WriteBytes(SlotOffset(slot) + kSlotHeader + offset, buf, len);
}

int DataFile::Allocate(uint16_t type, uint32_t stamp, const void* data, uint32_t len, uint32_t* slot) {
  if (len > data_capacity()) return kRdmBadArgument;
  uint8_t* h = pages_->GetMutable(0);
  if (!h) return kRdmIoError;
  uint32_t head = Get32(h + kBodyFreeHead);
  int st;
  if (head > Get32(h + kBodySlotCount)) return kRdmBadFile;
  if (head != 0) {
    uint8_t sh[kSlotHeader];
    if ((st = ReadBytes(SlotOffset(head), sh, kSlotHeader)) != kRdmOk) return st;
    // Each chain member must be a deleted slot; handing out any other would overwrite a record.
    if (sh[2] != kSlotDeleted) return kRdmBadFile;
    h = pages_->GetMutable(0);
    Put32(h + kBodyFreeHead, Get32(sh + 8));
    *slot = head;
  } else {
    uint32_t count = Get32(h + kBodySlotCount);
    if (count >= kMaxSlot) return kRdmTooLarge;
    Put32(h + kBodySlotCount, count + 1);
    *slot = count + 1;
  }
  // Counted before the slot is written as live: if this call triggers the first walk, the walk
  // must not find the new record, or it would be counted twice.
  if ((st = AdjustCount(type, +1)) != kRdmOk) return st;
  std::vector<uint8_t>& image = image_;
  // Clears the whole slot image, so nothing of an earlier record remains behind shorter data.
  image.assign(slot_size_, 0);
  Put16(image.data(), type);
  image[2] = kSlotLive;
  Put32(image.data() + 4, stamp);
  std::memcpy(image.data() + kSlotHeader, data, len);
  return WriteBytes(SlotOffset(*slot), image.data(), slot_size_);
}

int DataFile::Free(uint32_t slot) {
  uint8_t* h = pages_->GetMutable(0);
  if (!h) return kRdmIoError;
  uint8_t sh[kSlotHeader];
  int st = ReadBytes(SlotOffset(slot), sh, kSlotHeader);
  if (st != kRdmOk) return st;
  // Counted while the slot is still live on the page. If the first walk happens here and finds 5
  // records, the result is 4; marked deleted beforehand, the slot would be subtracted twice,
  // giving 3.
  if (sh[2] == kSlotLive && (st = AdjustCount(Get16(sh), -1)) != kRdmOk) return st;
  sh[2] = kSlotDeleted;
  h = pages_->GetMutable(0);
  // Pushes the slot onto the front of the chain, so the slot freed last is reused first. Only the
  // header is written back, with type and stamp as read.
  Put32(sh + 8, Get32(h + kBodyFreeHead));
  Put32(h + kBodyFreeHead, slot);
  return WriteBytes(SlotOffset(slot), sh, kSlotHeader);
}

int DataFile::SetStamp(uint32_t slot, uint32_t stamp) {
  uint8_t b[4];
  Put32(b, stamp);
  return WriteBytes(SlotOffset(slot) + 4, b, 4);
}

// The serial restarts at 1 after 0xFFFFFFFF, so stamps are distinct only within one round.
int DataFile::NextStamp(uint32_t* stamp) {
  uint8_t* h = pages_->GetMutable(0);
  if (!h) return kRdmIoError;
  *stamp = Get32(h + kBodyStampSerial) + 1;
  if (*stamp == 0) *stamp = 1;  // 0 means "no stamp"
  Put32(h + kBodyStampSerial, *stamp);
  return kRdmOk;
}

int DataFile::LiveCount(uint16_t type, uint32_t* count, bool* kept) {
  const uint8_t* p0 = PageAt(0);
  if (!p0) return kRdmIoError;
  *count = 0;
  *kept = Get32(p0 + kBodyCountsKept) == kCountsKept;
  // A type without an entry in a kept table has no live records, so 0 is exact. When kept is
  // false, the 0 says nothing.
  if (*kept)
    if (const uint8_t* e = CountEntry(p0, type)) *count = Get32(e + 4);
  return kRdmOk;
}

int DataFile::AdjustCount(uint16_t type, int delta) {
  const uint8_t* p0 = PageAt(0);
  if (!p0) return kRdmIoError;
  if (Get32(p0 + kBodyCountsKept) == kCountsNever) {
    int st = EstablishCounts();
    if (st != kRdmOk) return st;
  }
  uint8_t* h = pages_->GetMutable(0);
  if (!h) return kRdmIoError;
  if (Get32(h + kBodyCountsKept) != kCountsKept) return kRdmOk;  // walks count
  uint8_t* e = CountEntry(h, type);
  if (!e) {
    const uint32_t n = Get32(h + kBodyCountEntries);
    // A full table ends counting for the whole file, but the insert or delete itself goes on.
    // Entries that fall to 0 keep their place, so the limit is on types ever counted.
    if (n >= MaxCountEntries(pages_->page_size())) {
      Put32(h + kBodyCountsKept, kCountsGivenUp);
      return kRdmOk;
    }
    e = h + kBodyCountTable + n * kCountEntry;
    std::memset(e, 0, kCountEntry);
    Put16(e, type);
    Put32(h + kBodyCountEntries, n + 1);
  }
  const uint32_t now = Get32(e + 4);
  if (delta < 0 && now == 0) return kRdmBadFile;
  // A delta of -1 becomes 0xFFFFFFFF and the unsigned sum wraps to one less; the test above has
  // ruled out going below 0.
  Put32(e + 4, now + static_cast<uint32_t>(delta));
  return kRdmOk;
}

// Gathers the totals in memory and touches page 0 only after the walk, so a read error leaves the
// state at "not yet" and the next insert or delete tries again.
int DataFile::EstablishCounts() {
  uint32_t count;
  int st = SlotCount(&count);
  if (st != kRdmOk) return st;
  std::vector<std::pair<uint16_t, uint32_t>> live;
  for (uint32_t s = 1; s <= count; ++s) {
    uint8_t sh[kSlotHeader];
    if ((st = ReadBytes(SlotOffset(s), sh, kSlotHeader)) != kRdmOk) return st;
    if (sh[2] != kSlotLive) continue;
    auto it = std::find_if(live.begin(), live.end(), [&](const auto& e) { return e.first == Get16(sh); });
    if (it == live.end()) {
      live.emplace_back(Get16(sh), 1);
    } else {
      ++it->second;
    }
  }
  uint8_t* h = pages_->GetMutable(0);
  if (!h) return kRdmIoError;
  if (live.size() > MaxCountEntries(pages_->page_size())) {
    Put32(h + kBodyCountsKept, kCountsGivenUp);
    return kRdmOk;
  }
  for (size_t i = 0; i < live.size(); ++i) {
    uint8_t* e = h + kBodyCountTable + i * kCountEntry;
    std::memset(e, 0, kCountEntry);
    Put16(e, live[i].first);
    Put32(e + 4, live[i].second);
  }
  Put32(h + kBodyCountEntries, static_cast<uint32_t>(live.size()));
  Put32(h + kBodyCountsKept, kCountsKept);
  return kRdmOk;
}

int DataFile::Scan(uint16_t type, uint32_t from, int step, uint32_t* found, SlotInfo* info) {
  uint32_t count;
  int st = SlotCount(&count);
  if (st != kRdmOk) return st;
  // The slot given in from is itself skipped. Signed 64 bits let a backward step from slot 1 reach
  // 0, which ends the loop as not found.
  int64_t s = from == 0 ? (step > 0 ? 1 : count) : static_cast<int64_t>(from) + step;
  // A start beyond the end finds nothing going forward, but going backward begins at the last
  // slot: with 10 slots, from 20 and step -1 give 19, cut to 10.
  if (s > count) s = step > 0 ? count + 1 : count;
  const uint32_t ps = pages_->page_size();
  for (; s >= 1 && s <= count; s += step) {
    uint64_t off = SlotOffset(static_cast<uint32_t>(s));
    uint32_t pg = static_cast<uint32_t>(off / ps), in = static_cast<uint32_t>(off % ps);
    uint8_t h[kSlotHeader];
    // A header within one page is read through the window as a walk's page. One that straddles
    // two, such as 12 bytes at 4088 of 4096, needs the piecewise read.
    if (in + kSlotHeader <= ps) {
      const uint8_t* page = PageAt(pg, true);
      if (!page) return kRdmIoError;
      std::memcpy(h, page + in, kSlotHeader);
    } else if ((st = ReadBytes(off, h, kSlotHeader)) != kRdmOk) {
      return st;
    }
    if (h[2] == kSlotLive && Get16(h) == type) {
      *found = static_cast<uint32_t>(s);
      if (info) *info = SlotInfo{type, kSlotLive, Get32(h + 4)};
      return kRdmOk;
    }
  }
  return kRdmNotFound;
}

}  // namespace qel::storage
