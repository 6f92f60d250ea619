/*
 * Throws from inside the callable given to RunExport, so the exception has to pass through the
 * export frame before reaching the caller.
 */
#include <stdexcept>

#include "QelUtils/QelExceptBase.h"
#include "hooks/TestHooks.h"
#include "server/core/ExportFrame.h"

using namespace qel;

QELDB_API uint32_t TEST_ThrowInExport(uint32_t kind) {
  ExportCall call("TEST_ThrowInExport", 0);
  return RunExport(call, [&]() -> uint32_t {
    if (kind == 1) throw std::runtime_error("thrown on purpose");
    // Throws the plain uint32_t, which no handler for std::exception or QelExceptBase matches.
    if (kind == 2) throw kind;
    if (kind == 3) throw QelExceptBase(BaseNotImplemented, QEL_LOCATION);
    return SrvOk;
  });
}
