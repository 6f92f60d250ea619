// The interface between the server and its plug-in libraries. A plug-in is a
// shared library registered in SYSDB (EXTDLL, its functions in EXTFUNC) and
// placed in the server's home folder or a folder below it. It exports, with C
// linkage:
//
//   int32_t InitDll(uint32_t user, uintptr_t host)  0 success, else an error
//   void DeInitDll(void)
//   void ExtDelete(void* buffer)                    frees a buffer it returned
//   const char* QelPluginVersion(void)              "a.b.c.d"; compared with
//                                                   VERMAJOR..VERBUILD before
//                                                   InitDll (missing: 0.0.0.0)
//   int32_t <function>(const void* input, void** output, uint32_t* length)
//
// A function is entered with *output null and *length the input's length. To
// return bytes it points *output at a buffer of its own and sets *length; the
// server copies the buffer and hands it back to ExtDelete. `host` is the
// server library's base address. A trigger function receives a TriggerInput
// (server/engine/RecordSession.h) and its length.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t QelPluginInitDll(uint32_t user, uintptr_t host);
typedef void QelPluginDeInitDll(void);
typedef void QelPluginExtDelete(void* buffer);
typedef const char* QelPluginVersionFunction(void);
typedef int32_t QelPluginFunction(const void* input, void** output, uint32_t* length);

#ifdef __cplusplus
}
#endif
