// The trace lines of the debug log "debug.rdm": one line when a traced call
// starts and one with its result and time when it ends. Written for the
// current thread's TraceContext, so calls of several threads never mix
// their contexts; each line is one locked append. A failure to write is
// ignored.
#pragma once

#include <cstdint>

namespace qel {

class Server;

// The call line, when the debug log selects the current call.
void TraceCall(Server& server);
// The "returned with" line, when the debug log selects the current call.
void TraceResult(Server& server, uint32_t result, uint64_t startMs, uint64_t endMs);

}  // namespace qel
