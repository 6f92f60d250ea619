/*
 * Keeps the installed log-off function in one atomic pointer; LogoffUser loads it once, so the
 * pointer tested is the one called.
 */
#include "server/core/ServerCalls.h"

#include <atomic>

namespace qel {

namespace {
std::atomic<LogoffFunction> logoffFunction{nullptr};
}  // namespace

void SetLogoffFunction(LogoffFunction logoff) { logoffFunction.store(logoff); }

uint32_t LogoffUser(uint32_t user) {
  LogoffFunction logoff = logoffFunction.load();
  return logoff != nullptr ? logoff(user) : kStatusNotSupported;
}

}  // namespace qel
