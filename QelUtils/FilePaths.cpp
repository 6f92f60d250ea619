// The static path, existence, attribute and deletion functions of File.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "QelUtils/File.h"
#include "QelUtils/QelFileExcept.h"
#include "QelUtils/WildcardMask.h"
#include "platform/ProcessInfo.h"

namespace {

// Windows attribute bits that DirEntryFlags stand for.
constexpr uint32_t kWinReadOnly = 0x01;
constexpr uint32_t kWinHidden = 0x02;
constexpr uint32_t kWinSystem = 0x04;
constexpr uint32_t kWinDirectory = 0x10;
// Has every bit set, so both conversions must test for the unknown value before they look at
// single bits.
constexpr uint32_t kWinInvalidAttributes = 0xFFFFFFFFu;

// Each DirEntryFlags bit with the Windows attribute bit it stands for.
constexpr uint32_t kWinAttributeBits[][2] = {
    {kDirEntryDirectory, kWinDirectory},
    {kDirEntryHidden, kWinHidden},
    {kDirEntryReadOnly, kWinReadOnly},
    {kDirEntrySystem, kWinSystem},
};

constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;

// The first name of folder matching a wildcard mask, "." and ".." included.
bool FindFirstMatch(const std::string& folder, const std::string& mask, std::string& name) {
  NameList names;
  // ListNames returns true only when it added a name, so front() has an element to return.
  if (!File::ListNames(File::WithBackslash(folder) + mask, names)) return false;
  name = names.front();
  return true;
}

}  // namespace

// Wildcards count in the last part of the path, where one match is enough. Otherwise lstat
// decides, so a link whose target is gone still exists. An empty path does not.
bool File::Exists(const std::string& path, bool throwFlag) {
  const std::string bare = WithoutBackslash(path);
  const std::string mask = FileNameOf(bare);
  bool found;
  if (WildcardMask::HasWildcards(mask)) {
    NameList names;
    found = ListNames(bare, names);
  } else {
    struct stat st;
    found = !bare.empty() && ::lstat(bare.c_str(), &st) == 0;
  }
  if (!found && throwFlag) ThrowFileError(kFileMissing, path);
  return found;
}

// For a mask the first match in byte order is taken. entry is left unchanged when the result is
// false.
bool File::GetEntry(const std::string& path, DirEntry& entry) {
  std::string bare = WithoutBackslash(path);
  if (bare.empty()) return false;
  const std::string folder = DirectoryOf(bare, true);
  std::string name = FileNameOf(bare);
  if (WildcardMask::HasWildcards(name)) {
    // name is both mask and result; this works because FindFirstMatch has finished with the mask
    // before it writes the name.
    if (!FindFirstMatch(folder, name, name)) return false;
    bare = folder + name;
  }
  struct statx st;
  if (!DirEntry::ReadFindData(AT_FDCWD, bare, st)) return false;
  entry = DirEntry::FromFindData(folder, name, st);
  return true;
}

bool File::IsDirectory(const std::string& path, bool throwFlag) {
  DirEntry entry;
  if (GetEntry(path, entry) && entry.IsDirectory()) return true;
  if (throwFlag) ThrowFileError(kFileMissing, path);
  return false;
}

void File::MustExist(const std::string& path) {
  if (!Exists(path, false)) ThrowFileError(kFileMissing, path);
}

// A path that is already missing counts as deleted, so callers such as ClearTarget can go on.
bool File::Delete(const std::string& path, bool clearReadOnly, bool throwFlag) {
  const std::string bare = WithoutBackslash(path);
  if (!Exists(bare, false)) return true;
  // Must precede the lstat below, which would otherwise still see the read-only mode and refuse.
  if (clearReadOnly) Attributes(bare, kDirEntryReadOnly, false);
  // As the system this stands in for: a folder or a read-only file is never
  // deleted as a file (POSIX alone would let its owner or root do it).
  struct stat st;
  bool deleted = false;
  if (::lstat(bare.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
      (FlagsOfStat(bare, st.st_mode) & kDirEntryReadOnly) == 0) {
    deleted = ::unlink(bare.c_str()) == 0;
  }
  if (!deleted && throwFlag) ThrowFileError(kFileNotDeletable, path);
  return deleted;
}

// Returns the flags from before the change, so bits of 0 makes it a plain query. Only the
// read-only bit has an effect. A missing path throws.
uint32_t File::Attributes(const std::string& path, uint32_t bits, bool set) {
  const std::string bare = WithoutBackslash(path);
  struct stat st;
  if (::lstat(bare.c_str(), &st) != 0) ThrowFileError(kFileMissing, path);
  const uint32_t before = FlagsOfStat(bare, st.st_mode);
  // A link has no mode of its own to change.
  if ((bits & kDirEntryReadOnly) != 0 && !S_ISLNK(st.st_mode)) {
    // Setting takes write permission from everyone, clearing gives it back to the owner alone:
    // 0664 becomes 0444 and then 0644.
    const mode_t mode = st.st_mode & 07777;
    ::chmod(bare.c_str(), set ? (mode & ~kAnyWrite) : (mode | S_IWUSR));
  }
  return before;
}

// Bits outside the table are dropped: 0x21 gives just the read-only flag.
uint32_t File::FromWinAttributes(uint32_t winAttributes) {
  if (winAttributes == kWinInvalidAttributes) return kDirEntryUnknown;
  uint32_t flags = 0;
  for (const auto& [flag, win] : kWinAttributeBits) {
    if (winAttributes & win) flags |= flag;
  }
  return flags;
}

// kDirEntryLink has no row in the table, so a link flag is lost on the way.
uint32_t File::ToWinAttributes(uint32_t flags) {
  if (flags == kDirEntryUnknown) return kWinInvalidAttributes;
  uint32_t winAttributes = 0;
  for (const auto& [flag, win] : kWinAttributeBits) {
    if (flags & flag) winAttributes |= win;
  }
  return winAttributes;
}

// The result is local time, and fractions of a second are dropped.
qelDate::QelDateTime File::FileTimeToDateTime(const struct statx_timestamp& time) {
  const time_t seconds = static_cast<time_t>(time.tv_sec);
  struct tm local;
  if (::localtime_r(&seconds, &local) == nullptr) ThrowSystemError(EOVERFLOW, std::string(), QEL_LOCATION);
  // struct tm counts years from 1900 and months from 0: tm_year 124 and tm_mon 0 become 2024 and
  // 1.
  return qelDate::QelDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                              local.tm_min, local.tm_sec, true);
}

struct timespec File::DateTimeToFileTime(const qelDate::QelDateTime& dateTime) {
  // -1 is the failure mark, so a null date and a conversion that yields -1 end in the same
  // exception.
  const time_t seconds = dateTime.IsNull() ? -1 : dateTime.ToTimeT(false);
  if (seconds == -1) ThrowSystemError(EOVERFLOW, std::string(), QEL_LOCATION);
  struct timespec time = {};
  time.tv_sec = seconds;
  return time;
}

uint32_t File::FlagsOfStat(const std::string& name, mode_t mode) {
  uint32_t flags = 0;
  if (S_ISDIR(mode)) flags |= kDirEntryDirectory;
  if (S_ISLNK(mode)) flags |= kDirEntryLink;
  const std::string base = FileNameOf(name);
  // A leading dot means hidden, except for the names "." and ".." themselves.
  if (base.size() > 1 && base[0] == '.' && base != "..") flags |= kDirEntryHidden;
  // Read-only means that the owner's write bit is missing, whoever is asking. Links are left out
  // because their mode says nothing about write access, so Delete does not refuse them as
  // read-only.
  if (!S_ISLNK(mode) && (mode & S_IWUSR) == 0) flags |= kDirEntryReadOnly;
  return flags;
}

// With current directory /w, the path a/../b/ becomes /w/b/ and an empty path becomes /w/. Since
// links are not resolved, ".." removes the part written before it, even if that part is a link.
std::string File::FullPath(const std::string& path, bool throwFlag) {
  std::string absolute;
  if (IsAbsolutePath(path)) {
    absolute = path;
  } else {
    // Given a null buffer, getcwd allocates one of the right size, which must be released with
    // free.
    std::unique_ptr<char, void (*)(void*)> cwd(::getcwd(nullptr, 0), std::free);
    if (!cwd) {
      if (throwFlag)
        ThrowFileError(kFileMissing, DirectoryOf(qel::ProcessInfo::ExecutablePath(), true, true) + path);
      return path;
    }
    absolute = std::string(cwd.get()) + "/" + path;
  }
  // Resolve "." and ".." and doubled separators by text, as a full-path call
  // does, without asking whether the parts exist.
  std::vector<std::string> parts;
  size_t pos = 1;
  while (pos <= absolute.size()) {
    size_t end = absolute.find('/', pos);
    if (end == std::string::npos) end = absolute.size();
    const std::string part = absolute.substr(pos, end - pos);
    if (part == "..") {
      // A ".." at the root has nothing to remove and is ignored, so /../a becomes /a.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  // A path ending in a separator, "." or ".." names a folder and keeps a closing separator:
  // /a/b/.. becomes /a/. DirectoryOf depends on this to return the folder itself.
  const bool closing = absolute.back() == '/' || absolute.ends_with("/.") || absolute.ends_with("/..");
  if (result.empty() || closing) result += "/";
  return result;
}

// /a/b gives /a/ or, without the separator, /a. alreadyAbsolute skips FullPath and cuts the text
// as it stands.
std::string File::DirectoryOf(const std::string& path, bool withSeparator, bool alreadyAbsolute) {
  const std::string full = alreadyAbsolute ? path : FullPath(path, true);
  const size_t slash = full.rfind('/');
  if (slash == std::string::npos) return full;
  return full.substr(0, withSeparator ? slash + 1 : slash);
}

// A path with a closing separator gives an empty name, so callers in need of the last folder's
// name strip it first.
std::string File::FileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string File::ExtensionOf(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  // A dot before the last separator belongs to a folder: /a.b/c has no extension, while
  // /a/x.tar.gz has .gz.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  return path.substr(dot);
}

// The dot is optional, so bak and .bak do the same; "." or an empty string removes the extension.
std::string File::ReplaceExtension(const std::string& path, const std::string& extension) {
  const std::string wanted = extension == "." ? std::string() : extension;
  const std::string dotted = wanted.empty() || wanted[0] == '.' ? wanted : "." + wanted;
  const std::string current = ExtensionOf(path);
  return path.substr(0, path.size() - current.size()) + dotted;
}

bool File::IsAbsolutePath(const std::string& path, bool /*throwFlag*/) {
  return !path.empty() && path[0] == '/';
}

bool File::IsRelativePath(const std::string& path, bool throwFlag) {
  return !IsAbsolutePath(path, throwFlag);
}

// A base that is an existing file stands for its folder; one that does not exist is taken as a
// folder. An absolute name or an empty base leaves name unchanged.
std::string File::ResolvePath(const std::string& base, const std::string& name) {
  std::string folder = base;
  struct stat st;
  if (!base.empty() && ::stat(base.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    folder = DirectoryOf(base, false);
  if (folder.empty() || !IsRelativePath(name)) return name;
  return WithBackslash(folder) + name;
}

std::string File::WithBackslash(const std::string& path) {
  // An empty path stays empty; adding the separator would turn it into the root.
  if (path.empty() || path.back() == '/') return path;
  return path + "/";
}

std::string File::WithoutBackslash(const std::string& path) {
  // The size test keeps the root, "/", from becoming empty. One separator is removed, not a whole
  // run of them.
  if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
  return path;
}

std::string File::GetCurrentDir(bool throwFlag) {
  std::unique_ptr<char, void (*)(void*)> cwd(::getcwd(nullptr, 0), std::free);
  if (cwd) return cwd.get();
  if (throwFlag) ThrowSystemError(errno, std::string(), QEL_LOCATION);
  return std::string();
}

// The current directory belongs to the whole process, so this changes what relative paths mean in
// every thread, FullPath included.
bool File::SetCurrentDir(const std::string& path, bool throwFlag) {
  if (::chdir(path.c_str()) == 0) return true;
  if (throwFlag) ThrowSystemError(errno, path, QEL_LOCATION);
  return false;
}
