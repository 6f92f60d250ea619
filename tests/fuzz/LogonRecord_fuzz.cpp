// Log-on records from hosts, through SrvInitUserEx of a server running in
// this process: reserve slots, log on with up to four records (of any bytes,
// some stamped as coming from this very process so that their sessions
// open), then log every slot off. The parameter file is ours; it names
// databases that clash with each other, lack their folder or lock-manager
// name, or take a long lock-manager name from "qel.ini".
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FuzzServer.h"
#include "dictionary/ErrorCodes.h"
#include "include/qeldb.h"
#include "server/core/LogonRecord.h"
#include "server/core/Server.h"

namespace {

namespace fs = std::filesystem;

const char* const kFolders[] = {"main", "other", "ini"};

std::string Params(const std::string& home) {
  for (const char* folder : kFolders) fs::create_directories(home + folder);
  std::ofstream(home + "ini/qel.ini", std::ios::binary) << "LM_INI";
  // Stored folders may use '\'.
  return "<serverparams><qelsrv synctimeout=\"5000\" debuglog=\"0\" allowsameuid=\"0\"/><databases>"
         "<main regdbpath=\"" +
         home +
         "main\\\" reglmgrname=\"LM_MAIN\" regcompdatafname=\"ceg.dat\"/>"
         "<same regdbpath=\"" +
         home +
         "main/\" reglmgrname=\"LM_SAME\"/>"
         "<other regdbpath=\"" +
         home +
         "other\" reglmgrname=\"LM_MAIN\" regdbpages=\"abc\"/>"
         "<longlm regdbpath=\"" +
         home + "ini/\" reglmgrname=\"" + std::string(40, 'L') +
         "\"/>"
         "<nofolder reglmgrname=\"LM_X\"/><nolm regdbpath=\"" +
         home +
         "other/\"/>"
         "</databases></serverparams>";
}

// A record as the host hands it over: exactly the bytes it has, so that a
// read beyond a short record shows. A record that claims the full size is
// given in full.
std::vector<uint8_t> RecordBytes(FuzzedDataProvider& input) {
  std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(qel::LogonRecord::kSize);
  bytes.resize(std::max<size_t>(bytes.size(), 4));
  if (qel::LogonRecord(bytes.data()).RecordSize() == qel::LogonRecord::kSize)
    bytes.resize(qel::LogonRecord::kSize);
  return bytes;
}

// Makes the record one of a client of this very process on this computer.
void StampAsInProcess(std::vector<uint8_t>& bytes) {
  if (bytes.size() < qel::LogonRecord::kSize) return;
  const qel::Server& server = *qel::Server::Get();
  char* computer = reinterpret_cast<char*>(bytes.data() + qel::LogonRecord::kClientComputer);
  std::memset(computer, 0, qel::LogonRecord::kTextWidth);
  std::memcpy(computer, server.ComputerName().data(),
              std::min(server.ComputerName().size(), qel::LogonRecord::kTextWidth - 1));
  const uint32_t pid = server.ProcessId();
  std::memcpy(bytes.data() + 203, &pid, sizeof pid);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qelfuzz::StartServer(Params(qelfuzz::ScratchFolder()));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const int logons = input.ConsumeIntegralInRange(1, 4);
  std::vector<uint32_t> users;
  for (int n = 0; n < logons && input.remaining_bytes() > 0; ++n) {
    const bool inProcess = input.ConsumeBool();
    std::vector<uint8_t> bytes = RecordBytes(input);
    if (inProcess) StampAsInProcess(bytes);
    // The host's own block, of exactly its size.
    auto record = std::make_unique<uint8_t[]>(bytes.size());
    std::memcpy(record.get(), bytes.data(), bytes.size());
    uint32_t user = 0;
    if (SrvCreateDbHandler(&user) != 0) abort();
    users.push_back(user);
    const uint32_t status = SrvInitUserEx(user, record.get());
    // An exception stopped at the export is a fault of the reader.
    if (status == SrvErrException) abort();
  }
  for (uint32_t user : users) {
    SrvLogoffUser(user);
    if (SrvFreeDbHandler(user) != 0) abort();
  }
  if (SrvGetUserCount() != 0) abort();
  // Conflict lines would pile up over millions of runs.
  for (const char* folder : kFolders) ::unlink((qelfuzz::ScratchFolder() + folder + "/qedbsrv.rdm").c_str());
  ::unlink((qelfuzz::ScratchFolder() + "qedbsrv.rdm").c_str());
  return 0;
}
