// Exports of the test variant of the library (libqeldb_testhooks.so) only:
// hooks that reach inside the server for the tests of its frame. The shipped
// libqeldb.so has none of them.
#pragma once

#include <cstdint>

#include "platform/ExportMacro.h"

// Runs the full frame of an export named "TEST_ThrowInExport" whose work
// throws: kind 1 a standard exception, 2 a value of no exception class, 3 an
// exception of the program's own family, 0 nothing (returns 0).
QELDB_API uint32_t TEST_ThrowInExport(uint32_t kind);

// Kills the process (SIGKILL) at step `step` of the next restore's folder
// swap (DbArchiver::swapStepHook); 0 disarms.
QELDB_API void TEST_KillInRestoreSwap(int32_t step);
