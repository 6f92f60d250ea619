// The server of the fuzz targets that go through the exports: started in
// this process over the scratch folder as its home, with a parameter file of
// the target's own and mutex names of this process. It stays up to the end
// of the process: the storage objects it would close on the way down are
// static and may already be gone by then.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "FuzzScratch.h"
#include "include/qeldb.h"
#include "platform/NamedMutex.h"
#include "server/core/Server.h"
#include "server/exports/ServerStart.h"

namespace qelfuzz {

inline void StartServer(const std::string& params) {
  const std::string& home = ScratchFolder();
  std::ofstream(home + "qelsrv.xml", std::ios::binary) << params;
  ::setenv("QELDB_HOME", home.c_str(), 1);
  ::setenv("QELDB_IPC_PREFIX", ("qelfuzz" + std::to_string(::getpid()) + "_").c_str(), 1);
  qel::StartServer();
  if (qel::Server::Get() == nullptr || SrvInitUserTable(qel::UserTable::kSlotCount) != 0) abort();
  std::atexit([] {
    qel::NamedMutex::Remove("qelbdsrv");
    qel::NamedMutex::Remove("qelbdsrvA");
  });
}

}  // namespace qelfuzz
