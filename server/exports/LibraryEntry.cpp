// Load and unload hooks of libqeldb.so: the server starts when a host loads the
// library and stops when it unloads it.
#include "server/core/Server.h"
#include "server/exports/ServerStart.h"

namespace {

__attribute__((constructor)) void OnLibraryLoad() { qel::StartServer(); }

__attribute__((destructor)) void OnLibraryUnload() { qel::Server::ShutDown(); }

}  // namespace
