// Exports that old hosts may still bind: they do nothing.
#include "include/qeldb.h"
#include "platform/ExportMacro.h"

// Refuses each call with SrvErrNotSupported and never enters RunExport, so no argument is read and
// no output is written. A host must not take its output variables as filled after such a call.
QELDB_API uint32_t SrvRefreshUser(uintptr_t) { return SrvErrNotSupported; }
// The count of parameters is part of the binary interface, here ten machine words. Where a calling
// convention lets the called function remove its arguments, a changed count would upset the
// caller's stack, so it has to stay in step with what hosts pass.
QELDB_API uint32_t SrvInitQueryList(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                    uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  return SrvErrNotSupported;
}
QELDB_API uint32_t SrvGetQueryList(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                   uintptr_t) {
  return SrvErrNotSupported;
}
QELDB_API uint32_t SrvSortQueryList(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                    uintptr_t, uintptr_t) {
  return SrvErrNotSupported;
}
QELDB_API uint32_t SrvDestroyQueryList(uintptr_t, uintptr_t, uintptr_t) { return SrvErrNotSupported; }
QELDB_API uint32_t SrvConnect(uintptr_t, uintptr_t) { return SrvErrNotSupported; }
QELDB_API uint32_t SrvSetEventPtr(uintptr_t, uintptr_t) { return SrvErrNotSupported; }
QELDB_API uint32_t SrvSetEventCookie(uintptr_t, uintptr_t) { return SrvErrNotSupported; }
QELDB_API uint32_t SrvGetStatuses(uintptr_t, uintptr_t, uintptr_t) { return SrvErrNotSupported; }
QELDB_API uint32_t SrvRemoteParams(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  return SrvErrNotSupported;
}
QELDB_API uint32_t SrvUserLogon(uintptr_t, uintptr_t) { return SrvErrNotSupported; }
QELDB_API uint32_t SrvSetOpenMode(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
  return SrvErrNotSupported;
}
QELDB_API uint32_t SrvInitUser(uintptr_t, uintptr_t, uintptr_t, uintptr_t) { return SrvErrNotSupported; }
