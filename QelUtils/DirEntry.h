// DirEntry: what a folder listing knows of one file or folder. A plain value
// (a list of them is a DirEntryList); the two builders read the file system
// as it is at the call and are safe from any thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <string>

#include "QelUtils/QelDateTime.h"
#include "QelUtils/qeLongLong.h"

// Bits of DirEntry::flags.
enum DirEntryFlags : uint32_t {
  kDirEntryDirectory = 1,
  kDirEntryHidden = 2,
  kDirEntryReadOnly = 4,
  kDirEntrySystem = 8,
  // A symbolic link (never followed by listings, copies or removals).
  kDirEntryLink = 16,
  // The attributes could not be read.
  kDirEntryUnknown = 0xFFFF,
};

struct DirEntry {
  std::string name;      // without its folder
  std::string fullPath;  // the folder given to the builder followed by name
  qelDate::QelDateTime lastWritten;
  // The birth time where the file system keeps one, else the last change of
  // the entry's status.
  qelDate::QelDateTime created;
  qelDate::QelDateTime lastAccessed;
  qeLongLong size;
  uint32_t flags = 0;

  bool IsDirectory() const { return (flags & kDirEntryDirectory) != 0; }
  bool IsLink() const { return (flags & kDirEntryLink) != 0; }
  bool IsReadOnly() const { return (flags & kDirEntryReadOnly) != 0; }

  // The entry of name in folder (which ends in '/') from its statx record,
  // read without following a link.
  static DirEntry FromFindData(const std::string& folder, const std::string& name, const struct statx& st);
  // That record of path; false when it cannot be read.
  static bool ReadFindData(int dirFd, const std::string& path, struct statx& st);
};

using DirEntryList = std::deque<DirEntry>;
