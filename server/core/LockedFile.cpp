/*
 * Turns the locked transfers of File into server statuses and remembers the file's name, so that
 * Recreate can open it again. Open comes first; on a closed object the sizes are 0 and reads and
 * writes fail. Successful positioned writes and syncs are also shown to one process-wide probe, if
 * set. The static folder functions work on paths alone and need no open object.
 */
#include "server/core/LockedFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "QelUtils/File.h"
#include "QelUtils/WinError.h"
#include "dictionary/ErrorCodes.h"
#include "platform/UniqueFd.h"

namespace qel {
namespace {

FileWriteProbe* g_probe = nullptr;

// A leading dot starts a name, not an extension.
std::string WithoutExtension(std::string name) {
  // Only the last dot counts: "a.b.c" becomes "a.b", while ".cfg" stays whole because its dot is
  // at 0.
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

}  // namespace

// The status of Open is dropped here, so a caller has to ask IsOpen before relying on the file.
LockedFile::LockedFile(const char* name, char mode) { Open(name, mode); }

LockedFile::~LockedFile() = default;

uint32_t LockedFile::Open(const char* name, char mode) {
  Close();
  name_ = name != nullptr ? name : "";
  if (name_.empty()) return SrvErrFileRead;
  const char letter = mode == 'w' ? 'w' : 'r';
  if (file_.Open(name_.c_str(), letter, false)) return SrvOk;
  // The folders are made only when missing: the logs open a file per line.
  const bool retry = letter == 'w' && errno == ENOENT && CreatePath(name_.c_str()) == SrvOk;
  return retry && file_.Open(name_.c_str(), letter, false) ? SrvOk : SrvErrFileRead;
}

int32_t LockedFile::Close() {
  if (!file_.IsValid()) return -1;
  file_.Close(false);
  return 0;
}

uint32_t LockedFile::Size() const { return static_cast<uint32_t>(Size64()); }

uint64_t LockedFile::Size64() const {
  struct stat st {};
  if (!file_.IsValid() || ::fstat(file_.Descriptor(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

int32_t LockedFile::Append(const void* data, uint32_t length) {
  return file_.IsValid() ? file_.Append(data, length) : -1;
}

int64_t LockedFile::Append64(const void* data, uint32_t length) {
  return file_.IsValid() ? file_.Append64(data, length) : -1;
}

uint32_t LockedFile::ReadAt(void* buffer, uint32_t length, uint64_t offset, uint32_t* bytesRead) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (!file_.IsValid()) return SrvErrFileRead;
  if (length == 0) return SrvOk;
  uint32_t done = 0;
  const uint32_t error = file_.ReadAtEx(buffer, length, offset, &done, false);
  // A refused lock returns before the zero-fill, with the count at 0; other errors still reach it.
  // If 60 of 100 bytes were read, bytes 60 to 99 become zero and the count is 60.
  if (error == kWinLockViolation) return SrvErrLock;
  char* out = static_cast<char*>(buffer);
  std::fill(out + done, out + length, '\0');
  if (bytesRead != nullptr) *bytesRead = done;
  return error == 0 ? SrvOk : SrvErrFileRead;
}

uint32_t LockedFile::WriteAt(const void* data, uint32_t length, uint64_t offset) {
  if (!file_.IsValid()) return SrvErrFileWrite;
  if (length == 0) return SrvOk;
  if (file_.WriteAtEx(data, offset, length, nullptr, false) != 0) return SrvErrFileWrite;
  if (g_probe != nullptr) g_probe->Written(name_, offset, data, length);
  return SrvOk;
}

uint32_t LockedFile::Sync() {
  if (!file_.IsValid() || ::fdatasync(file_.Descriptor()) != 0) return SrvErrFileWrite;
  if (g_probe != nullptr) g_probe->Synced(name_);
  return SrvOk;
}

void LockedFile::TEST_SetProbe(FileWriteProbe* probe) { g_probe = probe; }

void LockedFile::NoteReplaced(const std::string& path) {
  if (g_probe != nullptr) g_probe->Replaced(path);
}

int32_t LockedFile::Rewind() { return file_.Rewind(false); }

bool LockedFile::Recreate() {
  Close();
  return !name_.empty() && file_.OpenEx(name_.c_str(), "W+", false, false);
}

uint32_t LockedFile::CreatePath(const char* path) {
  if (path == nullptr) return SrvErrNoFolder;
  std::string folders(path);
  size_t last = folders.rfind('/');
  if (last == std::string::npos) return SrvOk;
  folders.erase(last + 1);
  // The search starts at 1 so that a leading '/' does not yield an empty folder name.
  // "/a/b/c.txt", cut to "/a/b/", makes "/a" and then "/a/b".
  for (size_t pos = folders.find('/', 1); pos != std::string::npos; pos = folders.find('/', pos + 1)) {
    std::string part = folders.substr(0, pos);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return SrvErrNoFolder;
  }
  // EEXIST is also given for a plain file of that name, so this last check confirms that the path
  // is a folder.
  struct stat st {};
  return ::stat(folders.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? SrvOk : SrvErrNoFolder;
}

void LockedFile::ListFiles(const char* mask, std::vector<std::string>& names) {
  if (mask == nullptr) return;
  NameList found;
  File::ListNames(mask, found);
  // Names that differ only in extension give equal entries: "t.dat" and "t.idx" both add "t".
  for (std::string& name : found) {
    // "." and ".." name no file, and would lose their dots as extensions.
    if (name != "." && name != "..") names.push_back(WithoutExtension(std::move(name)));
  }
}

uint32_t LockedFile::Exists(const char* mask) {
  std::vector<std::string> names;
  ListFiles(mask, names);
  return names.empty() ? SrvErrNotFound : SrvOk;
}

uint32_t LockedFile::RemoveTree(const char* folder) {
  if (folder == nullptr || *folder == '\0') return 0;
  // Trailing slashes must go before lstat: "link/" would resolve to the link's target, and the
  // link itself would be missed.
  std::string bare(folder);
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  struct stat top {};
  if (::lstat(bare.c_str(), &top) != 0) return 0;
  // A link named as the folder is removed itself, never followed.
  if (!S_ISDIR(top.st_mode)) return ::unlink(bare.c_str()) == 0 ? 0 : SrvErrFileWrite;
  const std::string base = bare + "/";
  if (DIR* dir = ::opendir(base.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string path = base + name;
      struct stat st {};
      // A link is removed itself, never followed out of the tree.
      if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // The nested result is ignored, like a failed unlink: whatever stays behind keeps rmdir
        // from removing the folder, and the closing lstat then finds it.
        RemoveTree((path + "/").c_str());
      } else {
        ::unlink(path.c_str());
      }
    }
    ::closedir(dir);
  }
  ::rmdir(base.c_str());
  return ::lstat(bare.c_str(), &top) == 0 ? SrvErrFileWrite : 0;
}

uint32_t LockedFile::CopyFile(const char* source, const char* target) {
  if (source == nullptr || target == nullptr) return SrvErrFileWrite;
  UniqueFd in(::open(source, O_RDONLY | O_CLOEXEC));
  if (!in) return SrvErrFileWrite;
  // O_EXCL makes an existing target fail here, before the unlink below could touch it.
  UniqueFd out(::open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!out) return SrvErrFileWrite;
  bool ok = true;
  char buffer[65536];
  for (ssize_t n; ok && (n = ::read(in.Get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      ok = errno == EINTR;
      continue;
    }
    // write may take fewer bytes than asked: with 65536 read and 40000 written, the next round
    // sends the remaining 25536. A result of 0 counts as failure, so the loop cannot spin.
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(out.Get(), buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      done += ok ? w : 0;
    }
  }
  // Reset stands first so that it runs even after a failed copy; a nonzero result from it fails
  // the copy too.
  ok = out.Reset() == 0 && ok;
  // A partial copy is never left behind as the target.
  if (!ok) ::unlink(target);
  return ok ? SrvOk : SrvErrFileWrite;
}

}  // namespace qel
