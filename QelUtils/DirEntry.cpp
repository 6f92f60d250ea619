/*
 * Turns a statx record into a DirEntry: ReadFindData fills the record, FromFindData derives times,
 * size and flags from it.
 */
#include "QelUtils/DirEntry.h"

#include <fcntl.h>

#include "QelUtils/File.h"

DirEntry DirEntry::FromFindData(const std::string& folder, const std::string& name, const struct statx& st) {
  DirEntry entry;
  entry.name = name;
  entry.fullPath = folder + name;
  entry.lastWritten = File::FileTimeToDateTime(st.stx_mtime);
  // statx sets STATX_BTIME in the returned mask only when it delivered a birth time.
  entry.created = File::FileTimeToDateTime((st.stx_mask & STATX_BTIME) != 0 ? st.stx_btime : st.stx_ctime);
  entry.lastAccessed = File::FileTimeToDateTime(st.stx_atime);
  entry.size = qeLongLong::FromU64(st.stx_size);
  entry.flags = File::FlagsOfStat(name, st.stx_mode);
  return entry;
}

bool DirEntry::ReadFindData(int dirFd, const std::string& path, struct statx& st) {
  return ::statx(dirFd, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) == 0;
}
