// qeldb_host: the main job. Loads libqeldb.so the way a host process does,
// reports what it loaded and the server's start-up (a user slot reserved, the
// served databases of the home folder's qelsrv.xml), and unloads it.
//
//   qeldb_host [path-to-libqeldb.so]
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/Qeldb/Qeldb.h"

namespace {

template <class F>
F* Export(void* lib, const char* name) {
  return reinterpret_cast<F*>(dlsym(lib, name));
}

void ReportServer(void* lib) {
  auto* create = Export<decltype(SrvCreateDbHandler)>(lib, "SrvCreateDbHandler");
  auto* names = Export<decltype(SrvGetServiceNames)>(lib, "SrvGetServiceNames");
  auto* freePtr = Export<decltype(SrvFreePtr)>(lib, "SrvFreePtr");
  if (create == nullptr || names == nullptr || freePtr == nullptr) {
    std::printf("  server exports missing\n");
    return;
  }
  uint32_t user = 0;
  uint32_t status = create(&user);
  std::printf("  reserve a user slot: status %u, slot %u\n", status, user);
  char* block = nullptr;
  uint32_t size = 0, count = 0;
  status = names(10014, &block, &size, &count);
  std::printf("  served databases: status %u, %u name(s)\n", status, count);
  for (uint32_t at = 0; block != nullptr && at < size; at += static_cast<uint32_t>(std::strlen(block + at)) + 1) {
    std::printf("    %s\n", block + at);
  }
  freePtr(block);
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : QELDB_LIBRARY_PATH;
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 1;
  }
  std::printf("loaded %s\n", path);

  const char* exports[] = {"QelWaitThread", "QelCloseThread"};
  for (const char* name : exports) {
    std::printf("  %-16s %s\n", name, dlsym(lib, name) != nullptr ? "found" : "missing");
  }

  ReportServer(lib);

  if (dlclose(lib) != 0) {
    std::fprintf(stderr, "cannot unload: %s\n", dlerror());
    return 1;
  }
  std::printf("unloaded\n");
  return 0;
}
