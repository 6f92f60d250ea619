// Parameter files (qelsrv.xml) from outside: load any content, read every
// attribute the server asks for in every section the file names, then change
// one value and check that the file written back still holds everything.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzScratch.h"
#include "dictionary/ErrorCodes.h"
#include "server/core/ServerParamFile.h"

namespace {

constexpr const char* kServerNames[] = {"synctimeout", "debuglog",    "allowsameuid", "clientchecktimeout",
                                        "dbhome",      "archivehome", "state",        "archiveprocstate"};
constexpr const char* kDatabaseNames[] = {"regdbpath",   "reglmgrname", "regcompdatafname", "regdbpages",
                                          "regowlpages", "archivepath", "dbstart",          "dbstartcheck"};

// Every answer of one section: status and text of each attribute.
template <size_t N>
std::vector<std::string> ReadSection(const std::string& section, const char* const (&names)[N]) {
  qel::ServerParamFile file(qelfuzz::ScratchFolder(), section);
  std::vector<std::string> answers;
  for (const char* name : names) {
    std::string text = "untouched";
    const uint32_t status = file.GetAttributeStr(name, text);
    int32_t number = -7;
    if (file.GetAttributeLong(name, number) != status) abort();
    answers.push_back(std::to_string(status) + ":" + text);
  }
  (void)file.GetState();
  return answers;
}

std::vector<std::string> ReadAll(const std::vector<std::string>& databases) {
  std::vector<std::string> all = ReadSection("qelsrv", kServerNames);
  for (const std::string& db : databases) {
    std::vector<std::string> answers = ReadSection("databases/" + db, kDatabaseNames);
    all.insert(all.end(), answers.begin(), answers.end());
  }
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qelfuzz::WriteScratchFile(qel::ServerParamFile::kFileName, data, size);
  std::vector<std::string> databases;
  {
    qel::ServerParamFile file(qelfuzz::ScratchFolder(), "databases");
    if (file.ListDatabases(databases) != 0) {
      std::string value;
      if (qel::ServerParamFile(qelfuzz::ScratchFolder()).GetAttribute("synctimeout", value) == 0) abort();
      return 0;
    }
  }
  const std::vector<std::string> before = ReadAll(databases);
  // A value with every character that XML must escape, and a byte above 0x7F.
  const std::string value = "<a&b\"c'd>\xE1";
  {
    qel::ServerParamFile file(qelfuzz::ScratchFolder());
    const uint32_t status = file.SetAttribute("clientchecktimeout", value);
    // A damaged file that the parser takes but cannot print readably is
    // kept as it was.
    if (status == SrvErrFileWrite) {
      if (ReadAll(databases) != before) abort();
      return 0;
    }
    if (status != 0) abort();
  }
  std::vector<std::string> again;
  if (qel::ServerParamFile(qelfuzz::ScratchFolder(), "databases").ListDatabases(again) != 0) abort();
  if (again != databases) abort();
  std::vector<std::string> after = ReadAll(databases);
  // Only the value written differs.
  after[3] = before[3];
  if (after != before) abort();
  std::string readBack;
  if (qel::ServerParamFile(qelfuzz::ScratchFolder()).GetAttribute("clientchecktimeout", readBack) != 0 ||
      readBack != value)
    abort();
  return 0;
}
