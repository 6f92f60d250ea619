// A tiny plug-in library for the dynamic-library tests: it answers, and says
// which file it was loaded from.
#include <dlfcn.h>

#define QEL_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

QEL_PLUGIN_EXPORT int QelTestPluginAnswer() { return 42; }

QEL_PLUGIN_EXPORT const char* QelTestPluginPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&QelTestPluginAnswer), &info) == 0) return "";
  return info.dli_fname;
}
