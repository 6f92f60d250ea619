// QeldbLibrary: libqeldb.so loaded the way a host loads it (dlopen), once per
// process, with the exports the benchmark calls. The home folder and the
// mutex-name prefix are handed to the library through QELDB_HOME and
// QELDB_IPC_PREFIX before the load; every process that works on one database
// must be given the same two.
//
// Load is safe from several threads; the exports it hands out are the
// library's own, which serialise themselves. An export that the loaded build
// lacks is null.
#pragma once

#include <cstdint>
#include <string>

#include "include/qeldb.h"
#include "platform/WorkerThread.h"

namespace bench {

class QeldbLibrary {
 public:
  // The library of this process, loaded with `home` as its home folder on the
  // first call; a later call must name the same folder. Throws BenchError.
  static QeldbLibrary& Load(const std::string& home);

  ~QeldbLibrary();
  QeldbLibrary(const QeldbLibrary&) = delete;
  QeldbLibrary& operator=(const QeldbLibrary&) = delete;

  // The address of an export; throws BenchUnsupported when this build of the
  // library has none of that name.
  template <class F>
  F* Require(F* export_, const char* name) const {
    if (export_ == nullptr) Missing(name);
    return export_;
  }

  decltype(&SrvCreateDbHandler) createDbHandler = nullptr;
  decltype(&SrvInitUserEx) initUserEx = nullptr;
  decltype(&SrvOpenDbExA) openDbExA = nullptr;
  decltype(&SrvCloseDb) closeDb = nullptr;
  decltype(&SrvLogoffUser) logoffUser = nullptr;
  decltype(&SrvRestoreTimestamps) restoreTimestamps = nullptr;
  decltype(&SrvFreePtr) freePtr = nullptr;
  decltype(&QelWaitThread) waitThread = nullptr;
  decltype(&QelCloseThread) closeThread = nullptr;
  decltype(&SrvDefineKey) defineKey = nullptr;
  decltype(&SrvGetRecSize) getRecSize = nullptr;
  decltype(&SrvNewRec) newRec = nullptr;
  decltype(&SrvModRec) modRec = nullptr;
  decltype(&SrvFindRec) findRec = nullptr;
  decltype(&SrvBeginTransaction) beginTransaction = nullptr;
  decltype(&SrvEndTransaction) endTransaction = nullptr;
  decltype(&SrvFindBetween) findBetween = nullptr;
  decltype(&SrvGetAllRec) getAllRec = nullptr;
  decltype(&SrvGetCount) getCount = nullptr;
  decltype(&SrvSqlOperation) sqlOperation = nullptr;
  decltype(&SrvSqlGetResult) sqlGetResult = nullptr;
  decltype(&SrvArchiveDb) archiveDb = nullptr;
  decltype(&SrvRestoreArchive) restoreArchive = nullptr;
  decltype(&SrvReindex) reindex = nullptr;

 private:
  QeldbLibrary(const std::string& home, void* handle);
  [[noreturn]] static void Missing(const char* name);

  std::string home_;
  void* handle_;
};

}  // namespace bench
