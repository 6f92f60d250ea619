/*
 * Takes one snapshot of the journals in a set of folders and uses it both to repair files and to
 * delete journals no longer needed. Load gathers the records, RepairFile picks out those of one
 * file and writes them in counter order, and RemoveSettled compares each dead journal's counters
 * with the synced counters now on disk. That on-disk counter links the two: once RepairFile has
 * raised it, RemoveSettled can count the changes as settled.
 */
#include "storage/JournalReplay.h"

#include <algorithm>
#include <map>

#include "storage/Bytes.h"
#include "storage/FileHeader.h"
#include "storage/RdmStatus.h"

namespace qel::storage {

JournalReplay JournalReplay::Load(std::vector<std::string> dirs, bool deadOnly) {
  std::sort(dirs.begin(), dirs.end());
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  JournalReplay r;
  for (const std::string& dir : dirs) {
    for (const std::string& path : Journal::Find(dir)) {
      Found f;
      f.path = path;
      if (Journal::Read(path, &f.txs, &f.alive, deadOnly)) {
        // Read sets alive before it opens the journal, so one that cannot be opened counts as
        // alive and is not listed as unfinished.
        r.journals_.push_back(std::move(f));
      } else if (!f.alive && Journal::CreatorGone(path)) {
        r.unfinished_.push_back(path);  // killed before its first record
      }
    }
  }
  r.dirs_ = std::move(dirs);
  return r;
}

int JournalReplay::RepairFile(const std::string& path, SharedFile* sf, bool* replayed) const {
  *replayed = false;
  std::vector<const JournalFileChange*> changes;
  for (const Found& j : journals_)
    for (const JournalTransaction& t : j.txs)
      for (const JournalFileChange& c : t.files)
        if (c.path == path) changes.push_back(&c);
  if (!sf->exists() && !sf->Open(!changes.empty())) return kRdmOk;  // no file and nothing to write
  StorageFile* f = sf->file();
  uint64_t synced = 0, counter = 0;
  uint32_t marker = 0;
  if (!sf->ReadDiskU64(kOffSyncedCounter, &synced) || !sf->ReadCommitState(&marker, &counter))
    return kRdmIoError;
  // Extents may overlap, so the highest counter must be written last. With synced at 7 and changes
  // 9, 7 and 8, 7 is skipped, then 8 and 9 are written.
  std::sort(changes.begin(), changes.end(), [](auto* a, auto* b) { return a->counter < b->counter; });
  for (const JournalFileChange* c : changes) {
    if (c->counter <= synced) continue;
    for (const JournalExtent& x : c->extents)
      if (!f->WriteAt(x.offset, x.bytes.data(), x.bytes.size())) return kRdmIoError;
    *replayed = true;
  }
  if (!*replayed && marker == 0) return kRdmOk;
  // The replayed bytes must be durable before the header says so. The counter is read again
  // because a replayed extent may have covered it.
  if (!f->Sync() || !SyncNewNames({sf}) || !sf->ReadCommitState(&marker, &counter)) return kRdmIoError;
  uint8_t b[8], zero[4] = {};
  Put64(b, std::max(counter, synced));
  if (!f->WriteAt(kOffSyncedCounter, b, 8) || !f->WriteAt(kOffCommitMarker, zero, 4) || !f->Sync())
    return kRdmIoError;
  sf->DropCache();
  return kRdmOk;
}

void JournalReplay::RemoveSettled() const {
  StorageEnv* env = ActiveEnv();
  std::map<std::string, uint64_t> synced;  // per file; UINT64_MAX when it is gone
  auto syncedOf = [&](const std::string& path) {
    auto it = synced.find(path);
    if (it != synced.end()) return it->second;
    uint64_t v = UINT64_MAX;
    if (auto f = env->Open(path, false)) {
      uint8_t b[8];
      size_t got = 0;
      // A failed or short read gives 0, so any change with a counter above 0 keeps its journal.
      v = f->ReadAt(kOffSyncedCounter, b, 8, &got) ? (got == 8 ? Get64(b) : 0) : 0;
    }
    return synced[path] = v;
  };
  bool removed = false;
  // Remove stands first in the expression so that an earlier success does not short-circuit it.
  for (const std::string& path : unfinished_) removed = env->Remove(path) || removed;
  for (const Found& j : journals_) {
    // Under deadOnly a live journal has no records loaded and would otherwise pass as settled.
    if (j.alive) continue;
    bool settled = true;
    for (const JournalTransaction& t : j.txs)
      for (const JournalFileChange& c : t.files) settled = settled && c.counter <= syncedOf(c.path);
    if (settled) removed = env->Remove(j.path) || removed;
  }
  if (removed)
    for (const std::string& dir : dirs_) env->SyncDir(dir);
}

}  // namespace qel::storage
