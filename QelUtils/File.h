// File: the utility library's owner of one open file, with positioned reads,
// writes and appends under byte-range locks so that several processes can
// share a file, plus the static path, attribute, folder and disk functions.
//
// Failures are return values, or exceptions when a throw flag asks for them:
// QelExceptSys (the errno value, with the file's name) for a failed system
// call, QelFileExcept (700-714) for missing paths, refused deletions and bad
// names. The error-code forms return the Windows code of the errno value
// (WinError.h), as their callers compare them with Windows codes.
//
// A File object is used by one thread at a time. Between handles and
// processes, every locked operation locks only its own range for its own
// duration (the appended range beyond the end, the range read or written, the
// whole file for Rewind) and never waits: a range that is locked elsewhere
// fails the operation at once. Appends from several processes never overlap.
//
// Paths use '/'; a folder "with its separator" ends in '/'. Sizes and offsets
// are 64-bit; the forms whose described result is a 32-bit value (Append,
// GetSize) fail instead of wrapping, and Append64 and GetSize64 serve files of
// any size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QelUtils/DirEntry.h"
#include "QelUtils/QelExceptBase.h"
#include "QelUtils/qeLongLong.h"
#include "platform/FileRangeLock.h"
#include "platform/UniqueFd.h"

using NameList = std::vector<std::string>;

class File {
 public:
  File() = default;
  // Opens name by a mode letter (see OpenHandle).
  File(const char* name, char mode, bool throwFlag);
  // Opens name by a mode string (see OpenHandleEx).
  File(const char* name, const char* mode, bool createFolders, bool throwFlag);
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  // Closes the file; a failed close is dropped. Callers that must know use
  // Close(true) first.
  ~File();

  // Mode letter 'w': create for reading and writing, or open the existing
  // file keeping its contents; any other letter: open an existing file for
  // reading. Returns the descriptor, or -1 (QelExceptSys when asked).
  static int OpenHandle(const char* name, char mode, bool throwFlag);
  // Mode string, read left to right; a letter followed by '+' widens it:
  //   r  open existing (unless w, W or R chose already)  read   (+ write)
  //   R  open or create (unless W chose)                  read   (+ write)
  //   w  create new, fail when it exists (unless W)       write only (+ read)
  //   W  create or truncate                               write only (+ read)
  //   s  sharing: accepted for the callers' sake; files are always shared here
  // With createFolders and write access, the missing folders of the name are
  // created first (CreatePath, throwing as asked).
  static int OpenHandleEx(const char* name, const char* mode, bool createFolders, bool throwFlag);

  // Close any open file quietly, then open. Open keeps the name also on
  // failure; OpenEx clears it.
  bool Open(const char* name, char mode, bool throwFlag);
  bool OpenEx(const char* name, const char* mode, bool createFolders, bool throwFlag);
  // True at once when closed; else closes and clears the name. A failed close
  // gives false or QelExceptSys; the file is closed either way.
  bool Close(bool throwFlag);

  // Appends under a lock of the appended range; returns the offset at which
  // the data now lies. -1 when the range is locked elsewhere, the write fails
  // or is short (the file is then cut back to its old size), or the offset
  // would not fit an i32 (nothing is written then).
  int32_t Append(const void* buffer, uint32_t length);
  // Append for a file of any size: the offset, or -1.
  int64_t Append64(const void* buffer, uint32_t length);
  // Reads under a lock of the range: the count read (0 past the end), 0 when
  // the read fails, -1 when the range is locked elsewhere.
  int32_t ReadAt(void* buffer, uint32_t length, uint64_t offset);
  // The error-code forms: 0 or the Windows error code (QelExceptSys when
  // asked). *count (when given) is 0 first and the bytes moved on success.
  // AppendEx writes at the end under a lock of the appended range; a failed
  // or short append is cut back like Append's.
  uint32_t AppendEx(const void* buffer, uint32_t length, uint32_t* count, bool throwFlag);
  uint32_t WriteAtEx(const void* buffer, uint64_t offset, uint32_t length, uint32_t* count, bool throwFlag);
  uint32_t ReadAtEx(void* buffer, uint32_t length, uint64_t offset, uint32_t* count, bool throwFlag);

  // 0 when closed; 0xFFFFFFFF (or QelExceptSys) on failure and for a size
  // that does not fit below it.
  uint32_t GetSize(bool throwFlag);
  // The size of a file of any size: 0 when closed; -1 (or QelExceptSys) on
  // failure.
  int64_t GetSize64(bool throwFlag);
  // Moves the file position to 0 under a lock of the whole file: 0, or -1
  // when closed or on failure (QelExceptSys when asked, except when closed).
  int32_t Rewind(bool throwFlag);
  // Closes, then creates the stored name anew and empty for reading and
  // writing; true when it is open.
  bool Recreate();

  int16_t IsOpen() const { return fd_.IsOpen() ? 1 : 0; }
  bool IsValid() const { return fd_.IsOpen(); }
  std::string GetName() const { return name_; }
  // The descriptor, for the platform calls of tests and tools.
  int Descriptor() const { return fd_.Get(); }

  // ---- existence, attributes, deletion --------------------------------
  // Whether anything matches the path (without its closing '/'); wildcards
  // in its last part are honoured. Else false, or 705 when asked.
  static bool Exists(const std::string& path, bool throwFlag);
  // The entry of the path (its folder made absolute); false when missing.
  static bool GetEntry(const std::string& path, DirEntry& entry);
  // GetEntry finds a folder; else false, or 705 when asked.
  static bool IsDirectory(const std::string& path, bool throwFlag);
  // 705 with the path when it does not exist.
  static void MustExist(const std::string& path);
  // True when nothing is there; a read-only file is refused (false, or 708
  // when asked) unless clearReadOnly.
  static bool Delete(const std::string& path, bool clearReadOnly, bool throwFlag);
  // Sets (set) or clears the given DirEntryFlags bits and returns the flags
  // before; 705 when they cannot be read. Only the read-only bit can change
  // here: hidden and system have no counterpart in a POSIX mode.
  static uint32_t Attributes(const std::string& path, uint32_t bits, bool set);
  // The DirEntryFlags of Windows attribute bits and back.
  static uint32_t FromWinAttributes(uint32_t winAttributes);
  static uint32_t ToWinAttributes(uint32_t flags);
  // A file time as the date-time of the same instant, built from its local
  // parts as the system shows them; QelExceptSys when it has none.
  static qelDate::QelDateTime FileTimeToDateTime(const struct statx_timestamp& time);
  // The file time of a date-time's instant; QelExceptSys (EOVERFLOW) for a
  // date-time that is null or outside the system's time range.
  static struct timespec DateTimeToFileTime(const qelDate::QelDateTime& dateTime);
  // The DirEntryFlags of a name and its mode, read without following a link.
  static uint32_t FlagsOfStat(const std::string& name, mode_t mode);

  // ---- paths -------------------------------------------------------------
  // The absolute form of the path, "." and ".." resolved by text; a closing
  // '/' is kept. When the current folder cannot be read: 705 whose argument
  // is the folder of the host executable followed by the path, or (without
  // the throw flag) the path unchanged.
  static std::string FullPath(const std::string& path, bool throwFlag);
  // The part up to the last '/' (included when withSeparator), made absolute
  // first unless alreadyAbsolute; a path without '/' whole.
  static std::string DirectoryOf(const std::string& path, bool withSeparator, bool alreadyAbsolute = false);
  static std::string FileNameOf(const std::string& path);
  // From the last dot of the last part, dot included; else empty.
  static std::string ExtensionOf(const std::string& path);
  // A new extension "." means none; a missing leading dot is added.
  static std::string ReplaceExtension(const std::string& path, const std::string& extension);
  // A path that begins with '/'. The throw flag is kept for the callers: no
  // text is a bad name here.
  static bool IsAbsolutePath(const std::string& path, bool throwFlag = false);
  static bool IsRelativePath(const std::string& path, bool throwFlag = false);
  // A relative name joined to the base folder (the folder of the base when it
  // names an existing file); any other name unchanged.
  static std::string ResolvePath(const std::string& base, const std::string& name);
  static std::string WithBackslash(const std::string& path);
  static std::string WithoutBackslash(const std::string& path);
  static std::string GetCurrentDir(bool throwFlag);
  static bool SetCurrentDir(const std::string& path, bool throwFlag);

  // ---- folders and disks ---------------------------------------------------
  // Appends the entries of folder that match mask (Windows style: no case,
  // "*.*" matches every name); with includeFolders also its sub-folders
  // (never . or ..); with recursive the same below every sub-folder, whose
  // entries follow all of their parent's. Symbolic links are listed, never
  // entered. True when anything was found.
  static bool ListDirectory(const std::string& folder, const std::string& mask, DirEntryList& list,
                            bool recursive, bool includeFolders);
  static bool ListSubdirectories(const std::string& folder, const std::string& mask, DirEntryList& list);
  static bool ListEntries(const std::string& folder, const std::string& mask, DirEntryList& list,
                          bool recursive);
  static bool ListPaths(const std::string& folder, const std::string& mask, NameList& names, bool recursive);
  static bool ListSubdirectoryPaths(const std::string& folder, const std::string& mask, NameList& names);
  // The plain names matching a mask that holds its folder; . and .. included.
  static bool ListNames(const std::string& mask, NameList& names);
  static bool IsNotDotEntry(const DirEntry& entry);

  // Creates the folder and every missing folder above it; with the throw
  // flag a failure is 709 (level, system text).
  static bool CreatePath(const std::string& path, bool throwFlag);
  // The prefix of path up to the next '/' at or after pos (the root '/' does
  // not end a level); pos moves past it. Empty when there is none.
  static std::string NextPathLevel(const std::string& path, size_t& pos);
  static bool MakeDirectory(const std::string& path, bool throwFlag);
  // target + the part of entryFolder below sourceRoot, ending in '/'; 714
  // when the entry lies above the root.
  static std::string RebasePath(const std::string& sourceRoot, const std::string& target,
                                const std::string& entryFolder);

  static qeLongLong DirectorySize(const std::string& folder, bool recursive);
  static qeLongLong SumSizes(const DirEntryList& list);
  // Bytes free to the caller, total bytes, total free bytes; all 0 on failure.
  static void DiskSpace(const std::string& folder, qeLongLong* freeToCaller, qeLongLong* total,
                        qeLongLong* totalFree);
  static qeLongLong FreeSpace(const std::string& folder);
  // "3 Gb + 5 Kb", "100 Kb"; base code 12 for sizes of 2^64/4 and more.
  static std::string SizeText(const qeLongLong& size);
  // Whether a file can be created in folder (none is left behind).
  static bool WriteTest(const std::string& folder);

  // Throw unless the copy can proceed: 705 missing source, 707 target folder
  // not writable, 706 not enough free space.
  static void CheckTarget(const std::string& source, const std::string& target, bool recursive);
  static void CheckSpaceFor(const DirEntryList& list, const std::string& targetFolder);

  // Overwrite mode of an existing target: 0 and 1 keep it (a folder operation
  // in mode 0 is refused first with 704), 2 deletes it first (a read-only one
  // is refused), 3 clears read-only and deletes it first.
  static bool CopyFileTo(const std::string& source, const std::string& targetFolder,
                         const std::string& newExtension, int mode);
  static bool MoveFileTo(const std::string& source, const std::string& targetFolder,
                         const std::string& newExtension, int mode);
  static bool CopyFileAsTo(const std::string& source, const std::string& targetFolder,
                           const std::string& newName, int mode);
  static bool CheckAndMove(const std::string& source, const std::string& target, int mode, bool throwFlag);
  static bool CopyFileInto(const std::string& source, const std::string& targetFolder,
                           const std::string& newExtension, int mode);
  static bool MoveFileInto(const std::string& source, const std::string& targetFolder,
                           const std::string& newExtension, int mode);
  static bool CopyFileAs(const std::string& source, const std::string& targetFolder,
                         const std::string& newName, int mode);
  static bool MoveFileAs(const std::string& source, const std::string& target, int mode, bool throwFlag);

  // Copy or move the folder into targetFolder as a sub-folder of its own
  // name. False when any file was not copied or moved. A move removes the
  // source only when no file is left in it; otherwise the source is kept.
  static bool CopyDirectory(const std::string& source, const std::string& targetFolder, bool recursive,
                            int mode);
  static bool MoveDirectory(const std::string& source, const std::string& targetFolder, bool recursive,
                            int mode);
  static bool CopyTree(const std::string& source, const std::string& destination, const std::string& mask,
                       const std::string& newExtension, int mode, bool recursive);
  static bool MoveTree(const std::string& source, const std::string& destination, const std::string& mask,
                       const std::string& newExtension, int mode, bool recursive);
  // Whether any listed entry's target under destination exists; its path.
  static bool AnyTargetExists(const DirEntryList& list, const std::string& source,
                              const std::string& destination, const std::string& newExtension, bool recursive,
                              std::string& existing);

  // 705 for a missing folder; a symbolic link is removed itself, never its
  // target; false (or 710) when the folder cannot be removed.
  static bool RemoveDirectory(const std::string& folder, bool recursive, bool clearReadOnly, bool throwFlag);
  static bool RemoveTree(const std::string& folder, bool recursive, bool clearReadOnly, bool throwFlag);
  // Deletes the entries of folder matching mask (sub-folders only when
  // recursive); 708 for a read-only entry unless clearReadOnly.
  static bool DeleteContents(const std::string& folder, const std::string& mask, bool clearReadOnly,
                             bool recursive);

 private:
  enum class TreeAction { Copy, Move };
  static bool TransferTree(TreeAction action, const std::string& source, const std::string& destination,
                           const std::string& mask, const std::string& newExtension, int mode,
                           bool recursive);
  static bool TransferDirectory(TreeAction action, const std::string& source, const std::string& targetFolder,
                                bool recursive, int mode);
  // 707 when no file can be made in the folder of target, 706 when it has
  // less free space than needed.
  static void CheckRoomFor(const qeLongLong& needed, const std::string& target);
  static bool TransferFileTo(TreeAction action, const std::string& source, const std::string& target,
                             int mode);

  // The private helpers answer 0 or an errno value.
  // Writes all of buffer at offset.
  int WriteAll(const void* buffer, uint32_t length, uint64_t offset);
  // WriteAll, then releases the locked range [offset, offset + length).
  int WriteAndUnlock(const void* buffer, uint32_t length, uint64_t offset);
  // Appends at the locked end: 0 and the offset; a failed or short write
  // leaves the file at its old size.
  int AppendLocked(const void* buffer, uint32_t length, bool fitsInt32, uint64_t& offset);
  // The answer of an error-code form: 0 with *count = moved, else the
  // Windows code of error (QelExceptSys when asked).
  uint32_t Report(int error, uint32_t moved, uint32_t* count, bool throwFlag) const;
  // Locks the appended range at the current end, re-reading the end under
  // the lock until it holds still; on 0 the range is locked.
  int LockEnd(uint32_t length, uint64_t& offset);
  int Size64(uint64_t& size) const;
  qel::RangeLockKind WholeFileLockKind() const;

  // QelExceptSys of an errno value, with the name as its argument.
  [[noreturn]] static void ThrowSystemError(int error, const std::string& name,
                                            const SourceLocation& location);
  // QelFileExcept of a code, with the path as its argument.
  [[noreturn]] static void ThrowFileError(int32_t code, const std::string& path);
  // -1 after a failed open, thrown when asked.
  static int FailedOpen(const char* name, bool throwFlag);

  qel::UniqueFd fd_;
  std::string name_;
};
