// Replays the journals of a data folder onto its data and key files. Used at
// the first open of a database (no other task has it open) and when a task
// is granted a lock on a file whose commit marker shows that its writer
// stopped mid-commit (the repairing task then holds the file exclusively).
//
// Why every journal, live or dead, is read: a file takes the changes above
// its synced counter in counter order, and those changes may lie in several
// journals, some of them still in use. Commits of one file are serialised by
// its lock, so the counters order them whichever journal holds them. Each
// commit's changed bytes are taken against the commit before it, so replayed
// in that order onto the file as last synced they end at the newest commit
// however much of each had reached the file: bytes no commit changed since
// the sync are the synced ones.
//
// A JournalReplay is used by one thread; it reads the journals once, at Load.
#pragma once

#include <string>
#include <vector>

#include "storage/Journal.h"
#include "storage/SharedFile.h"

namespace qel::storage {

class JournalReplay {
 public:
  // Reads every journal in dirs (folders ending in '/'; repeats are read
  // once). Unreadable journals are passed over.
  // With deadOnly, only the journals of dead owners are read (enough for
  // RemoveSettled).
  static JournalReplay Load(std::vector<std::string> dirs, bool deadOnly = false);

  // Brings the file (canonical path, opened as sf) to the newest commit the
  // journals hold: replays every change above its synced counter, syncs,
  // raises the synced counter to its commit counter and clears its commit
  // marker. A file without changes to replay and without a marker is left
  // alone. *replayed tells whether any change was written. kRdmOk or
  // kRdmIoError.
  int RepairFile(const std::string& path, SharedFile* sf, bool* replayed) const;

  // Deletes the journals of dead owners whose every change is durable in
  // its file (or whose file is gone) or that never held a record, and syncs
  // their folders. Safe while
  // other tasks work on the files: a synced counter only rises, and the
  // changes at or below it are never replayed.
  void RemoveSettled() const;

 private:
  struct Found {
    std::string path;
    bool alive = false;
    std::vector<JournalTransaction> txs;
  };
  std::vector<std::string> dirs_;
  std::vector<Found> journals_;
  std::vector<std::string> unfinished_;  // dead journals without a whole header
};

}  // namespace qel::storage
