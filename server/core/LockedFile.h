// LockedFile: the server's own file class. One file descriptor and its name,
// opened by a mode letter; append, positioned read and positioned write, each
// under a byte-range lock held for that one operation (a lock that cannot be
// taken fails the operation at once); and a few folder operations. It never
// throws: every operation answers with a server status or a plain value.
// An object is used by one thread at a time; several objects (in one or more
// processes) may work on one file, kept apart by the byte-range locks.
//
// Sizes and offsets are 64-bit; Size and Append keep their described 32-bit
// results for the callers that use them, Size64 and Append64 serve files of
// any size.
//
// Statuses: 0 success; 10000 the range could not be locked; 10002 nothing
// matches; 10006 a write or copy failed; 10011 an open, position or read
// failed; 10058 a folder could not be created.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QelUtils/File.h"

namespace qel {

// What a test sees of the writes whose durability the start markers rely on:
// the positioned writes and syncs of LockedFile, and the parameter file's
// whole-file replacements (durable once made). Called after each succeeded.
class FileWriteProbe {
 public:
  virtual ~FileWriteProbe() = default;
  virtual void Written(const std::string& path, uint64_t offset, const void* data, uint32_t length) = 0;
  virtual void Synced(const std::string& path) = 0;
  virtual void Replaced(const std::string& path) = 0;
};

class LockedFile {
 public:
  LockedFile() = default;
  // Opens as Open does.
  LockedFile(const char* name, char mode);
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // Closes any open file, then opens `name`: mode 'w' creates the missing
  // folders and the file when missing, for reading and writing; any other
  // letter opens an existing file for reading. The name is kept also on
  // failure. 0, or 10011.
  uint32_t Open(const char* name, char mode);
  uint32_t OpenByName(const char* name, char mode) { return Open(name, mode); }
  // -1 when not open, else 0.
  int32_t Close();
  bool IsOpen() const { return file_.IsValid(); }
  bool IsValid() const { return file_.IsValid(); }
  const std::string& Name() const { return name_; }

  // The size (low 32 bits); 0 when closed.
  uint32_t Size() const;
  // The whole size; 0 when closed.
  uint64_t Size64() const;
  // Appends at the end under a lock of the appended range; the offset at
  // which the data now lies, or -1 (nothing is written when the range cannot
  // be locked or the offset does not fit; a failed write is cut off).
  int32_t Append(const void* data, uint32_t length);
  // Append for a file of any size.
  int64_t Append64(const void* data, uint32_t length);
  // Reads `length` bytes at `offset` under a lock of that range: 0, 10000 or
  // 10011. A read that meets the end of the file is no error: the bytes past
  // the end are zero-filled and `bytesRead` (when given) says how many were
  // read, so callers of fixed fields can tell a short read.
  uint32_t ReadAt(void* buffer, uint32_t length, uint64_t offset, uint32_t* bytesRead = nullptr);
  // Writes under a lock of that range: 0 or 10006.
  uint32_t WriteAt(const void* data, uint32_t length, uint64_t offset);
  // Makes what was written durable (fdatasync): 0 or 10006.
  uint32_t Sync();
  // Moves the position to 0 under a lock of the whole file: 0, or -1.
  int32_t Rewind();
  // Creates the kept name anew and empty, for reading and writing.
  bool Recreate();

  // Creates the folders of `path` (for a path ending in '/', all of it; else
  // up to its last '/'): 0, or 10058.
  static uint32_t CreatePath(const char* path);
  // Masks hold the folder and, in their last part, Windows-style wildcards
  // (WildcardMask: no case, "*.*" matches every name).
  // Appends the names of the files and folders matching the mask, without
  // folder and extension, in byte order; "." and ".." are never listed.
  static void ListFiles(const char* mask, std::vector<std::string>& names);
  // 0 when ListFiles would list anything, else 10002.
  static uint32_t Exists(const char* mask);
  // Deletes the folder with everything in it, following no link (a link
  // named as the folder is removed itself): 0, also when nothing is there;
  // 10006 when something is left.
  static uint32_t RemoveTree(const char* folder);
  // Copies a file, refusing to replace an existing target: 0 or 10006.
  static uint32_t CopyFile(const char* source, const char* target);

  // Test hook: every later write, sync and replacement is shown to probe
  // (null: none). Only while nothing writes.
  static void TEST_SetProbe(FileWriteProbe* probe);
  // Tells the probe that path was replaced as a whole.
  static void NoteReplaced(const std::string& path);

 private:
  // The locked transfers are File's; the server's statuses are made here.
  File file_;
  std::string name_;
};

}  // namespace qel
