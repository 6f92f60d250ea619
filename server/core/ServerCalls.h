// The exports that the server's own layers call on connections of their own
// (the service session's, the administration's, the plug-in manager's). The
// exports lie above those layers, so the calls go through the server-function
// table, which start-up binds to them; the log-off, which has no entry
// (pfFreeDbHandler runs it inside a traced call of its own), through a
// function that start-up installs. Either answers 10038 while it is missing.
//
// Threads: the table and the log-off are set only at start-up (or in a
// test's set-up) and only read afterwards.
#pragma once

#include <cstdint>

#include "QelCliStl/tables/ServerFunctionTable.h"

namespace qel {

// `entry` of ServerFunctionTable called with `args`, or 10038 when it is null.
template <typename Function, typename... Args>
uint32_t CallServer(Function* FunctionLoader::*entry, Args... args) {
  Function* function = ServerFunctionTable.*entry;
  return function != nullptr ? function(args...) : kStatusNotSupported;
}

using LogoffFunction = uint32_t (*)(uint32_t user);

// Installs the log-off (null: none).
void SetLogoffFunction(LogoffFunction logoff);
// The installed log-off of `user`: its status, or 10038 without one.
uint32_t LogoffUser(uint32_t user);

}  // namespace qel
