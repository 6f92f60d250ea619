/*
 * Stamps a database's data files with its start time and checks those stamps. EncodeStamp turns
 * the decimal text into the four bytes that both the check and the write use, so the two agree on
 * the layout. RestoreTimestamps drives the rest: it saves the new time with a running marker, lets
 * ForEachFile walk the dictionaries, stamps existing data files through WriteFileStamp, and marks
 * the start as ended only when no write failed.
 */
#include "server/admin/FileStamps.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "QelCliStl/tables/DbDesc.h"
#include "dictionary/DbDescError.h"
#include "dictionary/DbStruct.h"
#include "dictionary/ErrorCodes.h"
#include "platform/PathName.h"
#include "platform/ProcessInfo.h"
#include "server/core/LockedFile.h"
#include "server/core/ServerParamFile.h"

namespace qel {
namespace {

// Low byte first whatever the host's byte order: "258" gives 2, 1, 0, 0.
void EncodeStamp(const char* stamp, unsigned char (&bytes)[4]) {
  const auto value = static_cast<uint32_t>(std::atol(stamp));
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

bool FileStamps::FileStampMatches(const std::string& path, const char* stamp) {
  LockedFile file;
  if (file.Open(path.c_str(), 'r') != 0) return false;
  unsigned char read[4] = {};
  uint32_t count = 0;
  // The buffer starts as zeros, so without the count check a file that ends too early could match
  // a stamp of 0.
  if (file.ReadAt(read, sizeof read, kStampOffset, &count) != 0 || count != sizeof read) return false;
  unsigned char expected[4];
  EncodeStamp(stamp, expected);
  return std::memcmp(read, expected, sizeof read) == 0;
}

bool FileStamps::WriteFileStamp(const std::string& path, const char* stamp) {
  if (!PathName::FindExisting(path)) return false;
  LockedFile file;
  if (file.Open(path.c_str(), 'w') != 0) return false;
  unsigned char bytes[4];
  EncodeStamp(stamp, bytes);
  return file.WriteAt(bytes, sizeof bytes, kStampOffset) == 0 && file.Sync() == 0;
}

std::string FileStamps::StartMarker(const std::string& start, uint32_t writer, char state) {
  constexpr size_t kDigits = 10;
  char time[kDigits + 1], id[kDigits + 1];
  // The mask limits the value to 4294967295, so the text is exactly ten digits and the loop below
  // can index each one.
  std::snprintf(time, sizeof time, "%010lu", std::strtoul(start.c_str(), nullptr, 10) & 0xFFFFFFFFul);
  std::snprintf(id, sizeof id, "%010u", writer);
  std::string marker(2 * kDigits + 1, '0');
  // Time 1700000000 and writer 42 interleave to 10700000000000000402; the state then makes 21
  // characters.
  for (size_t i = 0; i < kDigits; ++i) {
    marker[2 * i] = time[i];
    marker[2 * i + 1] = id[i];
  }
  marker.back() = state;
  return marker;
}

void FileStamps::ForEachFile(
    const std::string& folder,
    const std::function<void(const std::string& path, const DbFileEntry& file)>& visit) {
  std::vector<std::string> names;
  LockedFile::ListFiles((folder + "*.dbd").c_str(), names);
  for (const std::string& name : names) {
    DbStruct dict;
    DbDesc desc;
    desc.SetDbStruct(&dict);
    const std::string dbd = folder + name + ".dbd";
    if (int32_t status = desc.LoadDescriptionFile(dbd.c_str(), name.c_str(), -1))
      throw DbDescError(status, QEL_LOCATION, {dbd});
    std::vector<DbFileEntry> files;
    desc.GetFileTable(files);
    for (const DbFileEntry& file : files) {
      const std::string member(file.name, strnlen(file.name, sizeof file.name));
      const std::string path = folder + PathName::ToSlashes(member);
      // A file not found on disk is still visited, under the path built from the dictionary, so a
      // visitor has to test for existence itself.
      visit(PathName::FindExisting(path).value_or(path), file);
    }
  }
}

uint32_t FileStamps::RestoreTimestamps(ServerParamFile& element, const std::string& folder,
                                       uint32_t& errorState) {
  const std::string now = std::to_string(static_cast<uint32_t>(std::time(nullptr)));
  std::string marker = StartMarker(now, ProcessInfo::ProcessId(), '0');
  // One save: a stop just before it leaves the last marking as it was (an
  // interrupted one is still completed by the next start).
  if (element.SetAttributes({{"dbstartcheck", marker}, {"dbstart", now}}) != 0) return SrvErrNoParam;
  errorState = 0;
  uint32_t status = 0;
  // A dictionary that fails to load throws out of this walk, which leaves the saved marker at '0'.
  ForEachFile(folder, [&](const std::string& path, const DbFileEntry& file) {
    if (file.kind != 'd' || !PathName::FindExisting(path)) return;
    if (!WriteFileStamp(path, now.c_str())) {
      errorState = SrvErrDbDamaged;
      status = SrvErrFileWrite;  // the walk goes on: stamp what can be stamped
    }
  });
  if (status != 0) return status;
  // Only the state changes; time and writer stay those of the first save.
  marker.back() = '1';
  return element.SetAttribute("dbstartcheck", marker) == 0 ? 0 : SrvErrNoParam;
}

}  // namespace qel
