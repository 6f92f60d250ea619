// The files that the dictionaries of a database folder list, and the start
// stamps of data files, for the tests of the start markers.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dictionary/DbStruct.h"
#include "server/admin/FileStamps.h"
#include "support/ServerHost.h"

namespace qeltest {

struct DataFile {
  std::string path;
  bool exists;
  bool data;
};

// Every file the dictionaries of the folder list, whether it is there and
// whether it holds data (else keys).
inline std::vector<DataFile> Files(const std::string& folder) {
  std::vector<DataFile> files;
  qel::FileStamps::ForEachFile(folder, [&](const std::string& path, const DbFileEntry& file) {
    files.push_back({path, std::filesystem::exists(path), file.kind == 'd'});
  });
  return files;
}

inline uint32_t StampOf(const std::string& path) {
  const std::string bytes = ServerHost::ReadFile(path);
  uint32_t stamp = 0;
  if (bytes.size() >= 16) std::memcpy(&stamp, bytes.data() + 12, 4);
  return stamp;
}

}  // namespace qeltest
