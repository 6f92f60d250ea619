// Which calls the debug log traces. The parameter debuglog is a bit set:
// value 1 traces every call; values 2..512 each select one category of
// operation codes (a code is the same number as the export's rights-check
// and audit event code). Constant tables: safe from any thread.
#pragma once

#include <cstdint>

namespace qel {

// Whether a call of `operationCode` is traced under `debugLog`.
bool DebugLogEnabled(uint32_t debugLog, int32_t operationCode);
// Whether the trace line of `operationCode` shows the call's extra text in
// place of the database, table and field names.
bool ShowsExtraTraceText(int32_t operationCode);

}  // namespace qel
