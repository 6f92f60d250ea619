// qeldb_host: the main job. Loads libqeldb.so the way a host process does,
// reports what it loaded, and unloads it.
//
//   qeldb_host [path-to-libqeldb.so]
#include <dlfcn.h>

#include <cstdio>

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

  if (dlclose(lib) != 0) {
    std::fprintf(stderr, "cannot unload: %s\n", dlerror());
    return 1;
  }
  std::printf("unloaded\n");
  return 0;
}
