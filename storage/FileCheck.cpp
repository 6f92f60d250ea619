/*
 * Sorts a file into one of four verdicts from its size and a single read of its first page.
 * Inspect tests from the outside in: magic, then kind, version and page size, then the commit
 * marker, and last the body through DataBodyFits or KeyBodyFits. The order matters, since the body
 * fields can be interpreted only once the kind and page size are known to match. A false return
 * means failed I/O; a bad file returns true with its verdict.
 */
#include "storage/FileCheck.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "storage/BTree.h"
#include "storage/Bytes.h"
#include "storage/DataFile.h"
#include "storage/FileHeader.h"

namespace qel::storage {
namespace {

// Bytes 16..39 (marker, counters) are all a first commit that stopped
// before its header was written can have left (DataFile.h, BTree.h).
bool IsBlank(const uint8_t* head, size_t size) {
  // A blank file ends at byte 40 at the latest, so a longer one is not blank even if it is all
  // zeros.
  if (size > kOffBody) return false;
  for (size_t i = 0; i < size; ++i)
    if (head[i] != 0 && (i < kOffCommitMarker || i >= kOffBody)) return false;
  return true;
}

bool DataBodyFits(const uint8_t* p0, uint64_t size, const FileCheck::Expect& expect, uint32_t* slotSize) {
  const uint32_t slot = Get32(p0 + 44), used = Get32(p0 + 48), freeHead = Get32(p0 + 52);
  const uint32_t maxSlot = std::max(FileCheck::kMaxSlotSize, expect.min_slot_size);
  if (slot < expect.min_slot_size || slot > maxSlot || slot % 4 != 0) return false;
  if (used > kMaxSlot || freeHead > used) return false;
  // Slots follow the header page. The product is 64-bit so it cannot wrap: a 4096-byte page and 10
  // slots of 100 bytes need 5096 bytes.
  if (expect.page_size + static_cast<uint64_t>(used) * slot > size) return false;
  if (slotSize) *slotSize = slot;
  return true;
}

bool KeyBodyFits(const uint8_t* p0, uint64_t size, uint32_t pageSize) {
  const uint32_t pages = Get32(p0 + 44), freeHead = Get32(p0 + 48), trees = Get32(p0 + 52);
  if (pages == 0 || static_cast<uint64_t>(pages) * pageSize > size || freeHead >= pages) return false;
  // Must precede the loop: the buffer may hold just one page, and a larger tree count would send
  // the reads past it.
  if (kKeyFileTreeTable + static_cast<uint64_t>(trees) * kKeyFileTreeRow > pageSize) return false;
  for (uint32_t t = 0; t < trees; ++t)
    if (Get32(p0 + kKeyFileTreeTable + t * kKeyFileTreeRow + 8) >= pages) return false;
  return true;
}

}  // namespace

bool FileCheck::Inspect(StorageFile* f, const Expect& expect, Verdict* verdict, uint32_t* slotSize) {
  *verdict = Verdict::kNew;
  uint64_t size = 0;
  if (!f) return true;
  if (!f->Size(&size)) return false;
  if (size == 0) return true;
  // At least 64 zeroed bytes, so the fixed fields, which end at offset 56, can be read from a
  // shorter file too.
  std::vector<uint8_t> p0(std::max<uint32_t>(expect.page_size, 64), 0);
  size_t got = 0;
  if (!f->ReadAt(0, p0.data(), std::min<uint64_t>(size, p0.size()), &got)) return false;
  const uint8_t* h = p0.data();
  const bool marked = Get32(h + kOffCommitMarker) != 0;
  if (!HasMagic(h)) {
    *verdict = IsBlank(h, got) ? Verdict::kNew : (marked ? Verdict::kPending : Verdict::kDamaged);
    return true;
  }
  *verdict = Verdict::kDamaged;
  if (h[kOffKind] != static_cast<uint8_t>(expect.kind) || Get16(h + 8) != kFormatVersion) return true;
  if (Get32(h + kOffBody) != expect.page_size) return true;
  if (marked) {
    // The body may be half written: only the slot size, which no commit
    // changes, is taken from it.
    if (expect.kind == 'd' && slotSize) {
      const uint32_t slot = Get32(h + 44);
      if (slot >= expect.min_slot_size && slot <= std::max(kMaxSlotSize, expect.min_slot_size) &&
          slot % 4 == 0)
        *slotSize = slot;
    }
    *verdict = Verdict::kPending;
    return true;
  }
  // The header page is always written whole.
  if (size < expect.page_size) return true;
  const bool fits =
      expect.kind == 'd' ? DataBodyFits(h, size, expect, slotSize) : KeyBodyFits(h, size, expect.page_size);
  if (fits) *verdict = Verdict::kSound;
  return true;
}

}  // namespace qel::storage
