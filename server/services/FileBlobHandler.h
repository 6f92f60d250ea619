// FileBlobHandler: byte strings that clients keep in plain files of a served
// database's folder. A blob file is the blobs written into it one after
// another, each scrambled with the writing user's code from its own first
// byte; the writer keeps the position and the length.
//
// Two families: ten built-in files chosen by kind (0 to 6) and variant (0 or
// 1), and the custom files that SYSDB's FILEBLOBS registers, chosen by FB_ID
// (any other variant). Every path lies in the folder of the session the
// handler is bound to; a FILEBLOBS name that is absolute or climbs out with
// ".." is logged and skipped.
//
// Used under the API mutex.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qel {

class FileBlobHandler {
 public:
  struct Entry {
    std::string alias;
    std::string path;
  };

  FileBlobHandler() = default;
  virtual ~FileBlobHandler() = default;

  // Binds the handler to the user's folder and reads FILEBLOBS through the
  // user's SYSDB: 0; 10035 no engine, 10004 no SYSDB, the code of a failure
  // while reading (what was read stays).
  uint32_t Load(uint32_t user);
  // Reads FILEBLOBS again through another user's SYSDB (one who just wrote
  // it), keeping the binding.
  uint32_t Reload(uint32_t reader);

  // The file of a kind or blob id; throws DbDescError 2000 for a refused
  // kind, 2001 for an unknown id.
  std::string FilePath(uint32_t kind, uint8_t variant) const;
  // A malloc'ed block of `length` bytes read at `position` and unscrambled
  // with the calling user's code (bytes past the end of the file read as 0,
  // up to 64 KiB past it): 0; 2001 unknown file (the cause logged), 10011 no
  // file, a failed read or a range reaching further, 10016 no memory.
  uint32_t Read(void** output, uint32_t length, uint32_t position, uint32_t kind, uint8_t variant) const;
  // Scrambles `data` in place with the calling user's code and appends it:
  // 0 and the position; 2001, 10058 no folder, 10011 no file, 10006.
  uint32_t Write(uint32_t length, uint8_t* data, uint32_t* position, uint32_t kind, uint8_t variant) const;
  // The custom files in id order.
  void ListFiles(std::vector<std::string>& out) const;
  // The size of the custom file of that alias (any case) as decimal text:
  // 0; 10002 no such alias, 10011 no file.
  uint32_t GetFileSize(const std::string& alias, std::string& size) const;
  void Clear() { entries_.clear(); }

  uint32_t User() const { return user_; }
  const std::string& Folder() const { return folder_; }
  const std::map<int32_t, Entry>& Entries() const { return entries_; }

  // The built-in file names, in the order the kinds select them.
  static const std::vector<std::string>& BuiltInNames();

 private:
  uint32_t ReadRows(uint32_t reader);
  // FilePath, a failure logged.
  std::optional<std::string> PathFor(uint32_t kind, uint8_t variant) const;
  void Log(const std::string& text) const;

  uint32_t user_ = 10014;
  std::string folder_;
  std::map<int32_t, Entry> entries_;
};

}  // namespace qel
