#include "QelUtils/DirEntry.h"

#include "QelUtils/File.h"

DirEntry DirEntry::FromFindData(const std::string& folder, const std::string& name, const struct stat& st) {
  DirEntry entry;
  entry.name = name;
  entry.fullPath = folder + name;
  entry.size = qeLongLong::FromU64(static_cast<uint64_t>(st.st_size));
  entry.flags = File::FlagsOfStat(name, st);
  return entry;
}
