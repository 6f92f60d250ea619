// The redo journal of one task on one database: committed transactions as
// page images, appended and synced before the data and key files are touched.
// It lives in the task's log folder as <NAME>-<pid>-<n>.qjl and is locked
// (byte 0, open-file-description lock) while its owner lives, so recovery
// can tell a dead owner's journal from a live one.
//
// File header, little-endian:
// | offset | size | meaning                                           |
// |--------|------|---------------------------------------------------|
// | 0      | 8    | magic "QELJRNL1"                                  |
// | 8      | 4    | header length H                                   |
// | 12     | 4    | CRC-32 of bytes 16..H                             |
// | 16     | H−16 | the database: its data folder, '\n', its name     |
// Transaction record, appended after the header and after each other:
// | 0      | 4    | magic 'QJTX'                                      |
// | 4      | 4    | record length L                                   |
// | 8      | 4    | file count F                                      |
// | 12     | ...  | F × { u16 file index, u16 0, u64 commit counter the |
// |        |      | file reaches, u32 extent count E, E × { u64 offset, |
// |        |      | u32 length, bytes } }                             |
// | L−8    | 4    | CRC-32 of bytes 0..L−8                            |
// | L−4    | 4    | magic 'QJOK'                                      |
// A record that is short, or whose CRC or end magic is wrong, was never
// committed; reading stops there. Stored values: never renumber them.
//
// A Journal object is used by its task's thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/StorageEnv.h"

namespace qel::storage {

struct JournalExtent {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
};

struct JournalFileChange {
  uint16_t file = 0;
  uint64_t counter = 0;
  std::vector<JournalExtent> extents;
};

struct JournalTransaction {
  std::vector<JournalFileChange> files;
};

// Builds one transaction record without copying pages twice.
class JournalRecordBuilder {
 public:
  JournalRecordBuilder();
  void AddFile(uint16_t file, uint64_t counter, uint32_t extents);
  void AddExtent(uint64_t offset, const uint8_t* bytes, uint32_t len);
  // Completes the record (length, CRC, end magic) and returns its bytes.
  const std::vector<uint8_t>& Finish();

 private:
  std::vector<uint8_t> buf_;
  uint32_t files_ = 0;
};

class Journal {
 public:
  ~Journal();
  // Creates a new journal for database identity in dir.
  static std::unique_ptr<Journal> Create(const std::string& dir, const std::string& dbName, const std::string& identity);
  // Appends a finished record and syncs it: the transaction is durable when
  // this returns kRdmOk.
  int Append(const std::vector<uint8_t>& record);
  // Forgets every record (after a checkpoint made them durable in the files).
  int Reset();
  // Closes and deletes the journal.
  void Remove();
  uint64_t size() const { return size_; }
  const std::string& path() const { return path_; }

  // The journal files of dbName in dir (full paths).
  static std::vector<std::string> Find(const std::string& dir, const std::string& dbName);
  // Reads a journal: its identity and its complete records. False when the
  // header is damaged. owner_alive is set when another description holds its
  // lock (a live owner).
  static bool Read(const std::string& path, std::string* identity, std::vector<JournalTransaction>* txs,
                   bool* ownerAlive);
  static bool Decode(const uint8_t* data, size_t len, JournalTransaction* tx);

 private:
  Journal() = default;
  std::unique_ptr<StorageFile> file_;
  std::string path_;
  uint64_t header_size_ = 0;
  uint64_t size_ = 0;
};

}  // namespace qel::storage
