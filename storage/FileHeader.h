// The common header of every data and key file (page 0), little-endian:
//
// | offset | size | meaning                                                   |
// |--------|------|-----------------------------------------------------------|
// | 0      | 8    | magic "QELSTOR1"                                          |
// | 8      | 2    | format version (kFormatVersion)                           |
// | 10     | 1    | kind: 'd' data file, 'k' key file                         |
// | 11     | 1    | 0                                                         |
// | 12     | 4    | external stamp: belongs to the server; a data file takes  |
// |        |      | that of its database's other data files when created (0   |
// |        |      | without any), a key file 0; never written otherwise       |
// | 16     | 4    | commit-in-progress marker: nonzero while a commit writes  |
// |        |      | the file (written directly, never from a cached page)     |
// | 20     | 4    | 0                                                         |
// | 24     | 8    | commit counter: +1 by every commit that changes the file  |
// | 32     | 8    | synced counter: every commit up to it is durable in the   |
// |        |      | file itself (written directly by checkpoints/recovery)    |
// | 40     | ...  | body of the kind (DataFile.h, BTree.h); part of the page  |
// |        |      | image that transactions change and journal                |
//
// A file shorter than kHeaderPage is uninitialised: it reads as empty. Values
// are stored: never renumber them.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace qel::storage {

inline constexpr char kFileMagic[8] = {'Q', 'E', 'L', 'S', 'T', 'O', 'R', '1'};
inline constexpr uint16_t kFormatVersion = 1;
inline constexpr uint32_t kOffKind = 10;
inline constexpr uint32_t kOffExternalStamp = 12;
inline constexpr uint32_t kOffCommitMarker = 16;
inline constexpr uint32_t kOffCounter = 24;
inline constexpr uint32_t kOffSyncedCounter = 32;
inline constexpr uint32_t kOffBody = 40;
// Pages are the unit of caching and journaling. 4 KiB matches the OS page, so
// a page write is never split across two OS pages.
inline constexpr uint32_t kDefaultPageSize = 4096;

inline bool HasMagic(const uint8_t* page0) { return std::memcmp(page0, kFileMagic, sizeof kFileMagic) == 0; }

// The commit counter a file starts from when it is created or emptied: above
// what it had, and above the counters of any older file of the same name
// (the clock in microseconds passes any rate of commits), so that a journal
// record of a file deleted and created again never replays onto the new one.
inline uint64_t FirstCounter(uint64_t previous) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  uint64_t us = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
  return std::max(previous + 1, us);
}

}  // namespace qel::storage
