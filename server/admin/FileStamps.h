// The start stamp of a database's data files: the u32 at offset 12 of each
// data file, little-endian, equal to the database's "dbstart" in the
// parameter file. Key files carry none.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct DbFileEntry;

namespace qel {

class ServerParamFile;

class FileStamps {
 public:
  static constexpr uint64_t kStampOffset = 12;

  // True when the file holds the stamp (decimal text). A file that cannot be
  // opened, or that ends before the stamp's four bytes, never matches.
  static bool FileStampMatches(const std::string& path, const char* stamp);
  // Writes the stamp into an existing file and syncs it, so that a marker
  // written afterwards never says more than the files hold; a missing one is
  // not created.
  static bool WriteFileStamp(const std::string& path, const char* stamp);

  // The "dbstartcheck" value of a start (decimal text): its time and the
  // writer's number digit by digit in turn, then the state ('0' while the
  // restamping runs, '1' once it ended).
  static std::string StartMarker(const std::string& start, uint32_t writer, char state);

  // Calls visit with the path of every file in the file tables of the
  // dictionaries (*.dbd) of folder (ending in '/'), in listed order. A
  // dictionary that cannot be loaded raises DbDescError with its code.
  static void ForEachFile(const std::string& folder,
                          const std::function<void(const std::string& path, const DbFileEntry& file)>& visit);

  // Stamps the database anew: "dbstart" of its parameter element becomes the
  // current time, then every existing data file of folder takes it. 10059
  // when "dbstart" cannot be written (nothing stamped), 10006 when a data
  // file could not be stamped (errorState is then 10065), else 0 with
  // errorState 0. A data file that does not exist is left for the engine,
  // which stamps files it creates with the current stamp.
  // "dbstartcheck" says "running" for the new time in the same save that
  // changes "dbstart", and "ended" once every stamp is synced (not after a
  // failed one), so that a stop anywhere in between is completed by the next
  // start.
  static uint32_t RestoreTimestamps(ServerParamFile& element, const std::string& folder,
                                    uint32_t& errorState);
};

}  // namespace qel
