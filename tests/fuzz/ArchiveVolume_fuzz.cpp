// Archive volumes from outside: unpack any bytes as volume 00000000 into a
// scratch database folder. Nothing may be written outside that folder, and
// every failure is a status.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzScratch.h"
#include "server/admin/DbArchiver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  const std::string& scratch = qelfuzz::ScratchFolder();
  const std::string archive = scratch + "archive/";
  const std::string target = scratch + "sub/target/";
  std::error_code ignored;
  fs::create_directories(archive, ignored);
  fs::create_directories(target, ignored);
  qelfuzz::WriteScratchFile("archive/00000000.dcx", data, size);
  {
    qel::DbArchiver reader;
    reader.SetFolders(archive, target);
    reader.RestoreVolume("00000000");
  }
  // Only the target folder may have gained files.
  for (const fs::directory_entry& entry : fs::directory_iterator(scratch + "sub/")) {
    if (entry.path().filename() != "target") abort();
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(scratch)) {
    const std::string name = entry.path().filename().string();
    if (name != "archive" && name != "sub") abort();
  }
  fs::remove_all(target, ignored);
  return 0;
}
