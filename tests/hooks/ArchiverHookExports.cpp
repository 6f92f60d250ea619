/*
 * Stores the chosen step and installs a callback that raises SIGKILL when the swap reports that
 * step; 0 removes the callback.
 */
#include <signal.h>

#include "hooks/TestHooks.h"
#include "server/admin/DbArchiver.h"

namespace {

int killStep = 0;

void KillAtStep(int step) {
  if (step == killStep) ::raise(SIGKILL);
}

}  // namespace

QELDB_API void TEST_KillInRestoreSwap(int32_t step) {
  killStep = step;
  qel::DbArchiver::swapStepHook = step != 0 ? &KillAtStep : nullptr;
}
