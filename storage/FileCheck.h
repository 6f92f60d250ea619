// The check of a data or key file's header against what the file can hold,
// before the engine trusts it: when a database is opened, and before a file
// without a header is given one. A file that holds anything but the traces of
// a first commit that never finished is never taken as new.
//
// Stateless; safe from any thread (it only reads the file).
#pragma once

#include <cstdint>

#include "storage/StorageEnv.h"

namespace qel::storage {

class FileCheck {
 public:
  enum class Verdict {
    kNew,      // missing, empty or blank: the first write gives it a header
    kSound,    // the header and the size agree with each other and the dictionary
    kPending,  // a commit is marked in progress: its writer or the repair at the next lock settles it
    kDamaged,  // not a file of this kind and format, or cut short
  };

  struct Expect {
    char kind = 'd';             // 'd' data, 'k' key
    uint32_t page_size = 0;      // what the dictionary gives the file
    uint32_t min_slot_size = 0;  // data files: the slot the longest record needs
  };

  // Largest slot a data file may have: above any record a dictionary can
  // describe (record lengths are 16-bit), so a damaged slot size can never
  // make an insert grow a file by more than this.
  static constexpr uint32_t kMaxSlotSize = 1u << 16;

  // f may be null (no file). A sound data file's slot size goes to *slotSize.
  // False only on an I/O error.
  static bool Inspect(StorageFile* f, const Expect& expect, Verdict* verdict, uint32_t* slotSize = nullptr);
};

}  // namespace qel::storage
