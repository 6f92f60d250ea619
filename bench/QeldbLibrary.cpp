/*
 * Loads libqeldb.so into the process once and turns its exports into typed function pointers for
 * the benchmark to call. Load puts the home folder into the environment, opens the library and has
 * the constructor look up the names; later calls return the same object. An export that is not
 * found stays null until Require is asked for it, which then throws through Missing, so the other
 * workloads can still run.
 */
#include "QeldbLibrary.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>

#include "BenchStore.h"

namespace bench {
namespace {

std::mutex g_loadMutex;
std::unique_ptr<QeldbLibrary> g_library;

}  // namespace

QeldbLibrary& QeldbLibrary::Load(const std::string& home) {
  std::lock_guard<std::mutex> lock(g_loadMutex);
  if (g_library) {
    // The folders are compared as text, so /tmp/q and /tmp/q/ count as different.
    if (g_library->home_ != home) throw BenchError("qeldb: one process serves one home folder");
    return *g_library;
  }
  // The library reads its home folder once, while it loads.
  ::setenv("QELDB_HOME", home.c_str(), 1);
  void* handle = ::dlopen(QELDB_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr)
    throw BenchError(std::string("qeldb: cannot load ") + QELDB_LIBRARY_PATH + ": " + ::dlerror());
  g_library.reset(new QeldbLibrary(home, handle));
  return *g_library;
}

QeldbLibrary::QeldbLibrary(const std::string& home, void* handle) : home_(home), handle_(handle) {
  // The lambda takes the function type from the member it is given, so a name paired with the
  // wrong member still compiles and goes wrong at the call.
  auto bind = [this](auto& pointer, const char* name) {
    pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(::dlsym(handle_, name));
  };
  bind(createDbHandler, "SrvCreateDbHandler");
  bind(initUserEx, "SrvInitUserEx");
  bind(openDbExA, "SrvOpenDbExA");
  bind(closeDb, "SrvCloseDb");
  bind(logoffUser, "SrvLogoffUser");
  bind(restoreTimestamps, "SrvRestoreTimestamps");
  bind(freePtr, "SrvFreePtr");
  bind(waitThread, "QelWaitThread");
  bind(closeThread, "QelCloseThread");
  bind(defineKey, "SrvDefineKey");
  bind(getRecSize, "SrvGetRecSize");
  bind(newRec, "SrvNewRec");
  bind(modRec, "SrvModRec");
  bind(findRec, "SrvFindRec");
  bind(beginTransaction, "SrvBeginTransaction");
  bind(endTransaction, "SrvEndTransaction");
  bind(findBetween, "SrvFindBetween");
  bind(getAllRec, "SrvGetAllRec");
  bind(getCount, "SrvGetCount");
  bind(sqlOperation, "SrvSqlOperation");
  bind(sqlGetResult, "SrvSqlGetResult");
  bind(archiveDb, "SrvArchiveDb");
  bind(restoreArchive, "SrvRestoreArchive");
  bind(reindex, "SrvReindex");
}

QeldbLibrary::~QeldbLibrary() { ::dlclose(handle_); }

void QeldbLibrary::Missing(const char* name) {
  throw BenchUnsupported(std::string("libqeldb.so has no ") + name);
}

}  // namespace bench
