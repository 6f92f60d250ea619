// The static folder, copy, move and disk functions of File.
//
// Listings read each entry without following it and never enter a symbolic link, so a
// copy, move, size sum or removal stays inside the tree it was given: a link
// is copied as a link, moved as itself and removed as itself.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "QelUtils/File.h"
#include "QelUtils/QelExcept.h"
#include "QelUtils/QelFileExcept.h"
#include "QelUtils/WildcardMask.h"
#include "platform/UniqueFd.h"

namespace {

// Lists, copies, moves, measures and removes files and folder trees. Listings start from sorted
// names read through one open folder and turned into DirEntry records; the tree operations work
// from such finished lists. A checked transfer first tests source, write access and room, then
// clears an old target by the overwrite mode and finally moves or copies. Removal alternates
// between RemoveTree, which handles one folder, and DeleteContents, which empties it. Ordinary
// failures come back as false, while failed advance checks throw.
constexpr char kAllNames[] = "*.*";
// WriteTest creates and then deletes a file of this name in the tested folder, so the name must
// stay free of real data.
constexpr char kWriteTestName[] = "qelWTest.tmp";

using DirHandle = std::unique_ptr<DIR, int (*)(DIR*)>;

// The names of a folder in byte order (so listings do not depend on the
// directory's own order), "." and ".." included. A folder below the top of
// a walk is opened without following a link put in its place.
bool ReadNames(const std::string& folder, bool followLink, std::vector<std::string>& names, int& dirFd,
               DirHandle& dir) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
  // An empty name means the current directory; ListNames relies on this for a mask without a
  // separator.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), flags);
  if (fd < 0) return false;
  dir.reset(::fdopendir(fd));
  // Until fdopendir succeeds the descriptor still belongs to this function; afterwards closing dir
  // closes it too.
  if (!dir) {
    ::close(fd);
    return false;
  }
  // A borrowed descriptor: it is valid just as long as the caller keeps dir open.
  dirFd = fd;
  while (const dirent* entry = ::readdir(dir.get())) names.emplace_back(entry->d_name);
  std::sort(names.begin(), names.end());
  return true;
}

bool IsDotName(const std::string& name) { return name == "." || name == ".."; }

// Appends the entries of one folder matching mask; true when any was added.
bool ListOneFolder(const std::string& folder, const std::string& mask, DirEntryList& list, bool includeFiles,
                   bool includeFolders, bool followLink) {
  std::vector<std::string> names;
  int dirFd = -1;
  DirHandle dir(nullptr, ::closedir);
  // False stands for a folder that could not be opened as well as for one without a match, so
  // callers cannot tell the two apart.
  if (!ReadNames(folder, followLink, names, dirFd, dir)) return false;
  const std::string prefix = File::WithBackslash(folder);
  bool found = false;
  for (const std::string& name : names) {
    if (IsDotName(name) || !WildcardMask::Matches(name, mask)) continue;
    struct statx st;
    // An entry that cannot be read, for instance because it was deleted after ReadNames saw it, is
    // left out without an error.
    if (!DirEntry::ReadFindData(dirFd, name, st)) continue;
    DirEntry entry = DirEntry::FromFindData(prefix, name, st);
    if (entry.IsDirectory() ? !includeFolders : !includeFiles) continue;
    list.push_back(std::move(entry));
    found = true;
  }
  return found;
}

// Matches of a folder come before those of its subfolders. top is true for the folder the caller
// named, which may be a link, and false for the levels below, where opening a link is refused.
bool ListTree(const std::string& folder, const std::string& mask, DirEntryList& list, bool recursive,
              bool includeFolders, bool top) {
  bool found = ListOneFolder(folder, mask, list, true, includeFolders, top);
  if (recursive) {
    DirEntryList subfolders;
    // Subfolders are listed with kAllNames, not with mask, so that a folder is not skipped for
    // failing to match something like *.txt.
    ListOneFolder(folder, kAllNames, subfolders, false, true, top);
    for (const DirEntry& sub : subfolders) {
      // The recursive call must stand left of ||: the other way round, the first match would keep
      // later subfolders from being walked.
      found = ListTree(sub.fullPath, mask, list, true, includeFolders, false) || found;
    }
  }
  return found;
}

bool IsLink(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself; stat would report on its target. A path that cannot be read
  // counts as no link.
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Copies one file's bytes, mode and times (the source's link is followed:
// the caller named it); a partial target is removed. The target is replaced
// unless it is read-only.
bool CopyFileData(const std::string& source, const std::string& target) {
  qel::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!in || ::fstat(in.Get(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  struct stat existing;
  // Tested by hand because root could open the file for writing in spite of the missing owner bit.
  // It comes before O_TRUNC, so a refused target keeps its content.
  if (::lstat(target.c_str(), &existing) == 0 && (existing.st_mode & S_IWUSR) == 0) return false;
  // The umask may narrow this mode; the fchmod after the copy sets the source's mode in full.
  qel::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777));
  if (!out) return false;
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in.Get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // write may take fewer bytes than asked. With n = 10 and a first write of 4, done becomes 4
    // and the next call writes the other 6 from offset 4. A result of 0 counts as failure, so the
    // loop cannot spin.
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(out.Get(), buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      done += w > 0 ? w : 0;
    }
    if (!ok) break;
  }
  if (ok) {
    ::fchmod(out.Get(), st.st_mode & 07777);
    // The times go last because writing the data changed the modification time. A mode or time
    // that cannot be set does not make the copy fail.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.Get(), times);
  }
  // Reset stands left of && so that the target is closed after a failed copy too; a nonzero result
  // from it turns a good copy into a failure.
  ok = out.Reset() == 0 && ok;
  if (!ok) ::unlink(target.c_str());
  return ok;
}

// A link inside a copied tree is copied as the same link.
bool CopyLink(const std::string& source, const std::string& target) {
  std::vector<char> text(4096);
  const ssize_t n = ::readlink(source.c_str(), text.data(), text.size());
  // readlink cuts long text silently, so a completely filled buffer may hold a shortened path and
  // is refused. Up to 4095 bytes pass.
  if (n < 0 || static_cast<size_t>(n) >= text.size()) return false;
  ::unlink(target.c_str());
  // symlink fails when the name exists, hence the unlink before it. The text is kept as it is, so
  // a relative link is resolved from its new folder.
  return ::symlink(std::string(text.data(), static_cast<size_t>(n)).c_str(), target.c_str()) == 0;
}

// Moves a file, never replacing a target; a file on another file system is
// copied and then deleted, as the moves this stands in for do.
bool MoveEntry(const std::string& source, const std::string& target) {
  // The kernel tests for the target and renames in one step, so a target that appears after
  // ClearTarget is not overwritten by this call.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only a move between file systems goes on to copying; an existing target or a missing
  // permission ends here.
  if (errno != EXDEV) return false;
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  const bool copied = S_ISLNK(st.st_mode) ? CopyLink(source, target) : CopyFileData(source, target);
  if (!copied) return false;
  // The source is deleted once the copy is complete. If that fails, the copy is taken back so that
  // the file does not end up in both places.
  if (::unlink(source.c_str()) == 0) return true;
  ::unlink(target.c_str());
  return false;
}

// Makes room for a target by the overwrite mode: true when nothing is in
// the way any more.
bool ClearTarget(const std::string& target, int mode, bool throwFlag) {
  if (!File::Exists(target, false)) return true;
  // Mode 2 deletes an existing target and mode 3 also one marked read-only; with other values it
  // stays and the transfer is refused. A folder in the way remains, because Delete refuses
  // folders.
  if (mode != 2 && mode != 3) return false;
  return File::Delete(target, mode == 3, throwFlag);
}

std::string TargetName(const std::string& folder, const std::string& name, const std::string& newExtension) {
  const std::string target = File::WithBackslash(folder) + name;
  // Folder /b, name x.txt and extension bak give /b/x.bak; an empty extension leaves the name
  // alone.
  return newExtension.empty() ? target : File::ReplaceExtension(target, newExtension);
}

// The folder an entry goes to: below destination as below source, or
// destination itself.
std::string EntryTargetFolder(const DirEntry& entry, const std::string& source,
                              const std::string& destination, bool recursive) {
  // With source /a/, destination /b/ and entry /a/sub/x.txt the recursive result is /b/sub/, the
  // other one /b/.
  return recursive ? File::RebasePath(source, destination, entry.fullPath) : File::WithBackslash(destination);
}

}  // namespace

// Appends to list without clearing it. The result is true when something matched, so an empty and
// an unreadable folder both give false.
bool File::ListDirectory(const std::string& folder, const std::string& mask, DirEntryList& list,
                         bool recursive, bool includeFolders) {
  // Without this test an empty name would reach ReadNames and list the current directory.
  if (folder.empty()) return false;
  return ListTree(WithoutBackslash(folder), mask, list, recursive, includeFolders, true);
}

bool File::ListSubdirectories(const std::string& folder, const std::string& mask, DirEntryList& list) {
  if (folder.empty()) return false;
  return ListOneFolder(WithoutBackslash(folder), mask, list, false, true, true);
}

bool File::ListEntries(const std::string& folder, const std::string& mask, DirEntryList& list,
                       bool recursive) {
  return ListDirectory(folder, mask, list, recursive, false);
}

// Adds to whatever names already holds; the result speaks for this call alone.
bool File::ListPaths(const std::string& folder, const std::string& mask, NameList& names, bool recursive) {
  DirEntryList list;
  const bool found = ListEntries(folder, mask, list, recursive);
  for (const DirEntry& entry : list) names.push_back(entry.fullPath);
  return found;
}

bool File::ListSubdirectoryPaths(const std::string& folder, const std::string& mask, NameList& names) {
  DirEntryList list;
  const bool found = ListSubdirectories(folder, mask, list);
  for (const DirEntry& entry : list) names.push_back(entry.fullPath);
  return found;
}

bool File::ListNames(const std::string& mask, NameList& names) {
  const size_t slash = mask.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : mask.substr(0, slash + 1);
  const std::string pattern = slash == std::string::npos ? mask : mask.substr(slash + 1);
  std::vector<std::string> all;
  int dirFd = -1;
  DirHandle dir(nullptr, ::closedir);
  if (!ReadNames(folder, true, all, dirFd, dir)) return false;
  bool found = false;
  for (const std::string& name : all) {
    if (!WildcardMask::Matches(name, pattern)) continue;
    names.push_back(name);
    found = true;
  }
  return found;
}

bool File::IsNotDotEntry(const DirEntry& entry) { return !IsDotName(entry.name); }

// Makes missing parents from the top down, then the folder itself; an existing path is a success.
// Levels made before a failure stay. With throwFlag a system error is turned into a QelFileExcept
// that names the failing level.
bool File::CreatePath(const std::string& path, bool throwFlag) {
  if (path.empty()) return false;
  const std::string bare = WithoutBackslash(path);
  if (Exists(bare, false)) return true;
  std::string level;
  try {
    size_t pos = 0;
    for (level = NextPathLevel(bare, pos); !level.empty(); level = NextPathLevel(bare, pos)) {
      if (!Exists(level, false) && !MakeDirectory(level, throwFlag)) return false;
    }
    // The last part has no separator after it, so the loop does not reach it. level is set as well
    // because the handler reports it.
    level = bare;
    return MakeDirectory(bare, throwFlag);
  } catch (const QelExceptSys& e) {
    StrVector args(level);
    args.Append(e.what());
    throw QelFileExcept(kFolderNotCreated, args);
  }
}

// Returns the path up to the next separator and moves pos past it. For /a/b/c and pos 0 it gives
// /a with pos 3, then /a/b with pos 5, then an empty string, which ends the caller's loop.
std::string File::NextPathLevel(const std::string& path, size_t& pos) {
  size_t slash = path.find('/', pos);
  if (slash == 0) slash = path.find('/', 1);  // the root is not a level of its own
  if (slash == std::string::npos) return std::string();
  pos = slash + 1;
  return path.substr(0, slash);
}

bool File::MakeDirectory(const std::string& path, bool throwFlag) {
  // mkdir also fails for a folder that already exists, so CreatePath tests with Exists first.
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  if (throwFlag) ThrowSystemError(errno, path, QEL_LOCATION);
  return false;
}

// DirectoryOf cuts each path after its last separator, so a closing separator decides which folder
// is meant. Root /a/src, target /b/ and entry /a/src/ become /a/, /b/ and /a/src/, which gives
// /b/src/; with root /a/src/ the result would be /b/.
std::string File::RebasePath(const std::string& sourceRoot, const std::string& target,
                             const std::string& entryFolder) {
  const std::string root = DirectoryOf(sourceRoot, true);
  const std::string targetFolder = DirectoryOf(target, true);
  const std::string entry = DirectoryOf(entryFolder, true);
  // The separator at the end of root keeps /ab/ from passing as a part of /a/.
  if (!entry.starts_with(root)) {
    StrVector args(root);
    args.Append(entry);
    throw QelFileExcept(kFileNotAFolderName, args);
  }
  return targetFolder + entry.substr(root.size());
}

// Adds up files, not the folders themselves. The listing's result is ignored, so a folder that
// cannot be read adds nothing.
qeLongLong File::DirectorySize(const std::string& folder, bool recursive) {
  DirEntryList list;
  ListDirectory(folder, kAllNames, list, recursive, false);
  return SumSizes(list);
}

qeLongLong File::SumSizes(const DirEntryList& list) {
  qeLongLong sum;
  for (const DirEntry& entry : list) sum += entry.size;
  return sum;
}

void File::DiskSpace(const std::string& folder, qeLongLong* freeToCaller, qeLongLong* total,
                     qeLongLong* totalFree) {
  struct statvfs vfs;
  const bool ok = ::statvfs(WithBackslash(folder).c_str(), &vfs) == 0;
  // The block counts are in units of f_frsize: 1000 blocks of 4096 bytes are 4096000 bytes.
  // f_bavail leaves out blocks reserved for privileged processes, f_bfree includes them. A failed
  // query reports zero.
  const uint64_t unit = ok ? vfs.f_frsize : 0;
  if (freeToCaller) *freeToCaller = qeLongLong::FromU64(ok ? vfs.f_bavail * unit : 0);
  if (total) *total = qeLongLong::FromU64(ok ? vfs.f_blocks * unit : 0);
  if (totalFree) *totalFree = qeLongLong::FromU64(ok ? vfs.f_bfree * unit : 0);
}

// A failed query gives zero, which CheckRoomFor then treats like a full disk.
qeLongLong File::FreeSpace(const std::string& folder) {
  qeLongLong free;
  DiskSpace(folder, nullptr, nullptr, &free);
  return free;
}

std::string File::SizeText(const qeLongLong& size) {
  const uint32_t high = size.High();
  const uint32_t low = size.Low();
  // A larger high word would overflow 32 bits when multiplied by 4 below.
  if (high > 0xFFFFFFFFu / 4) {
    StrVector args(high);
    args.Append(low);
    throw QelExceptBaseArg(BaseValueNotAllowed, QEL_LOCATION, args);
  }
  // One step of the high word is 4 gigabytes, and the top two bits of low hold up to 3 more. High
  // 1 and low 0x40000800 give 4 + 1 = 5, and the remaining 2048 bytes give 2, so the text is "5 Gb
  // + 2 Kb".
  const uint32_t gigabytes = high * 4 + (low >> 30);
  char text[64];
  if (gigabytes != 0) {
    std::snprintf(text, sizeof text, "%u Gb + %u Kb", gigabytes, (low & 0x3FFFFFFFu) / 1024);
  } else {
    std::snprintf(text, sizeof text, "%u Kb", (low & 0x3FFFFFFFu) / 1024);
  }
  return text;
}

// A folder that refuses the probe file gives false, but a probe that cannot be deleted again
// throws.
bool File::WriteTest(const std::string& folder) {
  const std::string name = WithBackslash(folder) + kWriteTestName;
  File probe;
  if (!probe.OpenEx(name.c_str(), "W+", false, false)) return false;
  probe.Close(false);
  Delete(name, true, true);
  return true;
}

// Throws when source is missing, or when the target's folder is not writable or too small. For a
// source folder, files in subfolders count only if recursive is set.
void File::CheckTarget(const std::string& source, const std::string& target, bool recursive) {
  if (!Exists(source, false)) ThrowFileError(kFileMissing, source);
  DirEntry entry;
  qeLongLong needed;
  if (GetEntry(source, entry)) needed = entry.IsDirectory() ? DirectorySize(source, recursive) : entry.size;
  CheckRoomFor(needed, target);
}

void File::CheckSpaceFor(const DirEntryList& list, const std::string& targetFolder) {
  CheckRoomFor(SumSizes(list), targetFolder);
}

void File::CheckRoomFor(const qeLongLong& needed, const std::string& target) {
  // The test runs in the folder part of target, which must exist already: /b/x.txt and /b/ both
  // test /b/, while /b tests the root.
  const std::string folder = DirectoryOf(FullPath(target, true), true, true);
  if (!WriteTest(folder)) ThrowFileError(kFileNotWritable, folder);
  const qeLongLong free = FreeSpace(folder);
  if (needed > free) {
    StrVector args(folder);
    args.Append(SizeText(needed)).Append(SizeText(free));
    throw QelFileExcept(kFileNoSpace, args);
  }
}

// The checks come before ClearTarget, so a lack of room throws while the old target is still
// there.
bool File::TransferFileTo(TreeAction action, const std::string& source, const std::string& target, int mode) {
  CheckTarget(source, target, false);
  if (IsDirectory(source, false)) ThrowFileError(kFileNotAFile, source);
  if (action == TreeAction::Move) return MoveFileAs(source, target, mode, false);
  return ClearTarget(target, mode, false) && CopyFileData(source, target);
}

bool File::CopyFileTo(const std::string& source, const std::string& targetFolder,
                      const std::string& newExtension, int mode) {
  return TransferFileTo(TreeAction::Copy, source, TargetName(targetFolder, FileNameOf(source), newExtension),
                        mode);
}

bool File::MoveFileTo(const std::string& source, const std::string& targetFolder,
                      const std::string& newExtension, int mode) {
  return TransferFileTo(TreeAction::Move, source, TargetName(targetFolder, FileNameOf(source), newExtension),
                        mode);
}

bool File::CopyFileAsTo(const std::string& source, const std::string& targetFolder,
                        const std::string& newName, int mode) {
  return TransferFileTo(TreeAction::Copy, source, TargetName(targetFolder, newName, std::string()), mode);
}

// Takes a complete target path and, unlike TransferFileTo, does not refuse a folder as source,
// since a rename can move one.
bool File::CheckAndMove(const std::string& source, const std::string& target, int mode, bool throwFlag) {
  CheckTarget(source, target, false);
  return MoveFileAs(source, target, mode, throwFlag);
}

// Does without CheckTarget, so a missing source or a full disk shows up as false and not as an
// exception from the checks.
bool File::CopyFileInto(const std::string& source, const std::string& targetFolder,
                        const std::string& newExtension, int mode) {
  const std::string target = TargetName(targetFolder, FileNameOf(source), newExtension);
  return ClearTarget(target, mode, false) && CopyFileData(source, target);
}

bool File::MoveFileInto(const std::string& source, const std::string& targetFolder,
                        const std::string& newExtension, int mode) {
  return MoveFileAs(source, TargetName(targetFolder, FileNameOf(source), newExtension), mode, false);
}

bool File::CopyFileAs(const std::string& source, const std::string& targetFolder, const std::string& newName,
                      int mode) {
  const std::string target = TargetName(targetFolder, newName, std::string());
  return ClearTarget(target, mode, false) && CopyFileData(source, target);
}

// target is a full path here, not a folder as in MoveFileInto. It must be cleared first because
// the rename refuses an existing name.
bool File::MoveFileAs(const std::string& source, const std::string& target, int mode, bool throwFlag) {
  return ClearTarget(target, mode, throwFlag) && MoveEntry(source, target);
}

// Builds the target paths just as TransferTree does; the two must stay in step, or the advance
// check would look at other paths than the transfer writes.
bool File::AnyTargetExists(const DirEntryList& list, const std::string& source,
                           const std::string& destination, const std::string& newExtension, bool recursive,
                           std::string& existing) {
  for (const DirEntry& entry : list) {
    const std::string target =
        TargetName(EntryTargetFolder(entry, source, destination, recursive), entry.name, newExtension);
    if (Exists(target, false)) {
      existing = target;
      return true;
    }
  }
  return false;
}

bool File::TransferTree(TreeAction action, const std::string& source, const std::string& destination,
                        const std::string& mask, const std::string& newExtension, int mode, bool recursive) {
  DirEntryList list;
  // The list is finished before the first transfer, so files made in a destination inside source
  // are not picked up. It holds no folders, so empty ones are not recreated. No match gives false.
  if (!ListDirectory(source, mask, list, recursive, false)) return false;
  CheckSpaceFor(list, destination);
  std::string existing;
  // Mode 0 is all or nothing: one existing target throws before a file is transferred. In other
  // modes ClearTarget decides for each file, so mode 1 leaves existing targets alone and returns
  // false.
  if (mode == 0 && AnyTargetExists(list, source, destination, newExtension, recursive, existing)) {
    ThrowFileError(kFileExists, existing);
  }
  // Every file is tried; one that fails makes the whole result false.
  bool all = true;
  for (const DirEntry& entry : list) {
    const std::string folder = EntryTargetFolder(entry, source, destination, recursive);
    const std::string target = TargetName(folder, entry.name, newExtension);
    bool done = CreatePath(folder, false) && ClearTarget(target, mode, false);
    if (done && action == TreeAction::Move) {
      done = MoveEntry(entry.fullPath, target);
    } else if (done) {
      // CopyFileData would follow the link and copy what it points to.
      done = entry.IsLink() ? CopyLink(entry.fullPath, target) : CopyFileData(entry.fullPath, target);
    }
    all = all && done;
  }
  return all;
}

bool File::CopyTree(const std::string& source, const std::string& destination, const std::string& mask,
                    const std::string& newExtension, int mode, bool recursive) {
  return TransferTree(TreeAction::Copy, source, destination, mask, newExtension, mode, recursive);
}

// Moves files and links but leaves the source folders standing; TransferDirectory is what removes
// them.
bool File::MoveTree(const std::string& source, const std::string& destination, const std::string& mask,
                    const std::string& newExtension, int mode, bool recursive) {
  return TransferTree(TreeAction::Move, source, destination, mask, newExtension, mode, recursive);
}

bool File::TransferDirectory(TreeAction action, const std::string& source, const std::string& targetFolder,
                             bool recursive, int mode) {
  const std::string from = WithBackslash(source);
  const std::string into = WithBackslash(targetFolder);
  CheckTarget(from, into, recursive);
  if (!IsDirectory(from, false)) ThrowFileError(kFileNotAFolder, from);
  // The source folder keeps its own name: /a/src/ into /b/ goes to /b/src/. Dropping the separator
  // from the first argument is what keeps src in the result.
  const std::string destination = RebasePath(WithoutBackslash(from), into, from);
  // Must exist before TransferTree, whose room check writes a probe file there. A source without
  // files gives false after this folder has been made.
  CreatePath(destination, true);
  const bool all = TransferTree(action, from, destination, kAllNames, std::string(), mode, recursive);
  if (action == TreeAction::Move && all) {
    // Files a non-recursive move left in sub-folders keep the source alive.
    DirEntryList left;
    if (!ListDirectory(from, kAllNames, left, true, false)) RemoveDirectory(from, true, true, true);
  }
  return all;
}

bool File::CopyDirectory(const std::string& source, const std::string& targetFolder, bool recursive,
                         int mode) {
  return TransferDirectory(TreeAction::Copy, source, targetFolder, recursive, mode);
}

bool File::MoveDirectory(const std::string& source, const std::string& targetFolder, bool recursive,
                         int mode) {
  return TransferDirectory(TreeAction::Move, source, targetFolder, recursive, mode);
}

// A missing folder throws from MustExist whatever throwFlag says.
bool File::RemoveDirectory(const std::string& folder, bool recursive, bool clearReadOnly, bool throwFlag) {
  const std::string bare = WithoutBackslash(folder);
  MustExist(bare);
  const bool removed = RemoveTree(bare, recursive, clearReadOnly, false);
  if (!removed && throwFlag) ThrowFileError(kFolderNotRemoved, folder);
  return removed;
}

bool File::RemoveTree(const std::string& folder, bool recursive, bool clearReadOnly, bool throwFlag) {
  const std::string bare = WithoutBackslash(folder);
  bool removed;
  // Must come before the listing, which follows a link at the top and would lead to the linked
  // folder's contents. The closing separator is gone by now because lstat would follow a link
  // written with one.
  if (IsLink(bare)) {
    removed = ::unlink(bare.c_str()) == 0;  // the link itself, never what it points to
  } else {
    DirEntryList list;
    const bool empty = !ListDirectory(bare, kAllNames, list, false, true);
    // A folder with content is removed only if recursive is set. DeleteContents calls RemoveTree
    // for each subfolder, so the tree is emptied from the bottom up.
    removed = empty || (recursive && DeleteContents(bare, kAllNames, clearReadOnly, true));
    if (removed) {
      if (clearReadOnly) Attributes(bare, kDirEntryReadOnly, false);
      removed = ::rmdir(bare.c_str()) == 0;
    }
  }
  if (!removed && throwFlag) ThrowFileError(kFolderNotRemoved, folder);
  return removed;
}

// mask applies at this level alone: with recursive set, a matching subfolder goes with its entire
// content. Otherwise matching folders stay and do not count as failures. No match is a success,
// and the first failed deletion ends the run.
bool File::DeleteContents(const std::string& folder, const std::string& mask, bool clearReadOnly,
                          bool recursive) {
  MustExist(folder);
  DirEntryList list;
  if (!ListDirectory(folder, mask, list, false, true)) return true;
  for (const DirEntry& entry : list) {
    if (entry.IsReadOnly()) {
      // This throws even below a RemoveTree called with throwFlag false; entries deleted earlier
      // stay deleted.
      if (!clearReadOnly) ThrowFileError(kFileNotDeletable, entry.fullPath);
      Attributes(entry.fullPath, kDirEntryReadOnly, false);
    }
    bool ok = true;
    if (!entry.IsDirectory()) {
      ok = ::unlink(entry.fullPath.c_str()) == 0;
    } else if (recursive) {
      ok = RemoveTree(entry.fullPath, true, clearReadOnly, false);
    }
    if (!ok) return false;
  }
  return true;
}
