// The host's announcement of the served databases after the user table is
// allocated: one line per database of the parameter file in the server log.
// Each database's service session starts later, with its first client.
#include <cstdlib>
#include <cstring>
#include <string>

#include "include/qeldb.h"
#include "platform/ExportMacro.h"
#include "server/core/ExportFrame.h"
#include "server/core/Server.h"
#include "server/core/ServerText.h"

using namespace qel;

QELDB_API uint32_t SrvInitSessions() {
  return RunExport(ExportCall("\"SrvInitSessions\"", -1), [] {
    char* names = nullptr;
    uint32_t size = 0, count = 0;
    if (SrvGetServiceNames(kNoUserHandle, &names, &size, &count) != 0) {
      SrvServerLogA(kNoUserHandle, "Bad server param file structure or file not found!\n");
    } else if (count == 0) {
      SrvServerLogA(kNoUserHandle, "No database found!\n");
    } else {
      for (uint32_t at = 0; at < size; at += static_cast<uint32_t>(std::strlen(names + at)) + 1) {
        SrvServerLogA(kNoUserHandle, FormatString("Init database: %s\n", names + at).c_str());
      }
    }
    std::free(names);
    return 0u;
  });
}
