// The exports that start and close the data links of all service sessions.
// They wait for the data-link mutex in their frame, and for the API mutex as
// well before they walk the sessions, which every other export may change.
#include "include/qeldb.h"
#include "platform/ExportMacro.h"
#include "server/core/ExportFrame.h"
#include "server/core/Server.h"
#include "server/services/DataLinks.h"

using namespace qel;

namespace {

constexpr int16_t kDataLinkOperation = 100;

template <class Work>
uint32_t RunDataLinkExport(const char* name, Work&& work) {
  ExportCall call(name, kDataLinkOperation);
  call.lock = FrameLock::kDataLink;
  return RunExport(call, [&]() -> uint32_t {
    ApiMutex& api = Required(Server::Get()).ApiLock();
    if (uint32_t status = api.Lock(Server::Get()->SyncTimeout())) return status;
    struct Release {
      ApiMutex& mutex;
      ~Release() { mutex.Unlock(); }
    } release{api};
    work();
    return 0;
  });
}

}  // namespace

QELDB_API uint32_t SrvInitDataLinks() { return RunDataLinkExport("SrvInitDataLinks", &StartDataLinks); }

QELDB_API uint32_t SrvCloseDataLinks() { return RunDataLinkExport("SrvUnInitDataLinks", &CloseDataLinks); }
