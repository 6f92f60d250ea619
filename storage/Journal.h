// The redo journal of one task: its committed transactions as the byte
// ranges they changed (whole pages where a page is new to its file),
// appended and synced before any data or key file is touched. One record
// holds every file a transaction changed, in every database of the task, so
// a transaction over several databases commits with one sync and recovery
// replays all of it or none of it.
//
// The journal lives in the task's log folder as <pid>-<n>.qjl and is locked
// (byte 0, open-file-description lock) while its owner lives, so recovery
// can tell a dead owner's journal from a live one. Files are named by their
// canonical path (the real path of the data folder plus the name below it).
//
// File header, little-endian:
// | offset | size | meaning                                           |
// |--------|------|---------------------------------------------------|
// | 0      | 8    | magic "QELJRNL3" ("QELJRNL2": records unnumbered) |
// | 8      | 4    | header length H                                   |
// | 12     | 4    | CRC-32 of bytes 16..H                             |
// | 16     | H−16 | owner: "<pid> <user id>", for diagnostics only    |
// Transaction record, appended after the header and after each other:
// | 0      | 4    | magic 'QJTX'                                      |
// | 4      | 4    | record length L                                   |
// | 8      | 4    | file count F                                      |
// | 12     | 8    | record number: the one before it plus 1 (absent   |
// |        |      | in "QELJRNL2" journals, whose records start at 12)|
// | 20     | ...  | F × { u16 path length N, u16 0, u64 commit counter  |
// |        |      | the file reaches, u32 extent count E, N bytes path, |
// |        |      | E × { u64 offset, u32 length, bytes } }           |
// | L−8    | 4    | CRC-32 of bytes 0..L−8                            |
// | L−4    | 4    | magic 'QJOK'                                      |
// A record that is short, or whose CRC or end magic is wrong, was never
// committed; reading stops there, and at a record whose number is not the
// next one (left from before a reset). The file is not cut when it is reset
// or grown past its last record: it grows in steps of zeros and is reused,
// so that a commit's one sync seldom has the file's size to write.
// Stored values: never renumber them.
//
// A Journal object is used by its task's thread only; the static readers
// are safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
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
  std::string path;
  uint64_t counter = 0;
  std::vector<JournalExtent> extents;
};

struct JournalTransaction {
  uint64_t number = 0;  // 0 in a journal of unnumbered records
  std::vector<JournalFileChange> files;
};

class Journal;

// Builds one transaction record without copying pages twice. A record that
// streams to its journal holds about a chunk in memory: the rest is
// already written beyond the journal's end, from a head of zeros that no
// reader takes for a record until Append writes the real head and syncs.
class JournalRecordBuilder {
 public:
  JournalRecordBuilder();
  // open gives the journal when the first bytes go out (null: it could not
  // be had, and Append fails).
  void StreamTo(std::function<Journal*()> open, size_t chunk) {
    open_ = std::move(open);
    chunk_ = chunk;
  }
  void AddFile(const std::string& path, uint64_t counter, uint32_t extents);
  void AddExtent(uint64_t offset, const uint8_t* bytes, uint32_t len);
  bool empty() const { return files_ == 0; }
  // Whether bytes went out to the journal already.
  bool streamed() const { return written_ != 0; }
  // Completes a record that did not stream (length, number, CRC, end
  // magic) and returns its bytes.
  const std::vector<uint8_t>& Finish(uint64_t number);

 private:
  friend class Journal;
  void Stream();

  std::vector<uint8_t> buf_;  // the record's bytes from offset written_
  uint32_t files_ = 0;
  std::function<Journal*()> open_;
  size_t chunk_ = 0;
  Journal* sink_ = nullptr;
  uint64_t written_ = 0;  // bytes already beyond the journal's end
  uint32_t crc_ = 0;      // of the written bytes after the head
  bool failed_ = false;   // a streamed write failed
};

class Journal {
 public:
  ~Journal();
  // Creates a new journal in dir; null on an I/O error.
  static std::unique_ptr<Journal> Create(const std::string& dir, const std::string& owner);
  // Appends the record (it may have streamed) and syncs it, once: the
  // transaction is durable when this returns kRdmOk. kRdmTooLarge when it
  // passed 4 GiB. On failure the journal tries to cut the record off again;
  // whether it did is unknown, so the caller must treat the journal as
  // suspect.
  int Append(JournalRecordBuilder* record);
  // Cuts off what a streamed record that was never appended left beyond
  // the end; false on an I/O error (then the journal is suspect).
  bool DropTail();
  // Forgets every record (after a checkpoint made them durable in the
  // files); the file keeps its size, for the records to come.
  int Reset();
  // Closes and deletes the journal.
  void Remove();
  uint64_t size() const { return size_; }
  const std::string& path() const { return path_; }

  // The journal files in dir (full paths).
  static std::vector<std::string> Find(const std::string& dir);
  // Reads a journal's complete records. False when it cannot be read or its
  // header is damaged. ownerAlive tells whether another description holds
  // its lock (its owner lives, or another reader has it for a moment); with
  // deadOnly the records of such a journal are not read.
  static bool Read(const std::string& path, std::vector<JournalTransaction>* txs, bool* ownerAlive,
                   bool deadOnly = false);
  static bool Decode(const uint8_t* data, size_t len, JournalTransaction* tx, bool numbered = true);
  // A journal whose header never became whole (Read failed, no lock held)
  // may still be in its creator's hands between creating and locking it:
  // true only when the process its name gives has ended.
  static bool CreatorGone(const std::string& path);

 private:
  friend class JournalRecordBuilder;
  Journal() = default;
  std::unique_ptr<StorageFile> file_;
  std::string path_;
  // Append of a record that did not stream, finished with next_number_.
  int Append(const std::vector<uint8_t>& record);
  // Makes the file hold at least end bytes; false on an I/O error.
  bool Reserve(uint64_t end);
  // After a failed append: cuts the file back to its records.
  int Fail();
  uint64_t header_size_ = 0;
  uint64_t size_ = 0;       // the end of the last record
  uint64_t allocated_ = 0;  // the bytes the file holds (zeros past size_, or a streamed record)
  uint64_t next_number_ = 1;
};

}  // namespace qel::storage
