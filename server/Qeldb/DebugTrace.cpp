/*
 * Appends one line to the debug log for a call and one for its result, both taken from the current
 * trace context. Each function first asks whether the operation code is selected and returns
 * without writing if it is not. The log path is worked out anew for each line, so when the user's
 * slot is taken or given up between the two, they can land in different files.
 */
#include "server/Qeldb/DebugTrace.h"

#include <cstring>

#include "server/Qeldb/DebugLogSets.h"
#include "server/Qeldb/Server.h"
#include "server/Qeldb/ServerLog.h"
#include "server/Qeldb/ServerStatus.h"
#include "server/Qeldb/ServerText.h"

namespace qel {
namespace {

constexpr const char* kUnknownName = "_________";

bool Selected(Server& server, const TraceContext& trace) {
  return DebugLogEnabled(server.DebugLog(), trace.operationCode);
}

bool UserInUse(Server& server, const TraceContext& trace) {
  return server.Users().CheckUserSlot(trace.user) == srv::kOk;
}

// The debug log of the call's user when it is a slot in use, else the
// general one.
std::string DebugLogPath(Server& server, const TraceContext& trace, bool inUse) {
  // The parts are joined as they are, so the folder must already end in a separator.
  return (inUse ? server.LogFolderOf(trace.user) : server.HomeFolder()) + kDebugLogName;
}

}  // namespace

void TraceCall(Server& server) {
  const TraceContext& trace = CurrentTrace();
  if (!Selected(server, trace)) return;
  std::string stamp = StampLogLine("", kLogMessage);
  const bool inUse = UserInUse(server, trace);
  std::string userText = "SRV_INIT";
  if (inUse) {
    const char* name = server.Users().Find(trace.user)->userName;
    // The length is capped at the array's size, so a name that fills it without a closing zero is
    // not read past its end.
    userText.assign(name, strnlen(name, sizeof UserSlot::userName));
  }
  // The engine's description of the database slot names the database, table
  // and field once the engine object exists; until then they are unknown.
  std::string names = std::string(kUnknownName) + "." + kUnknownName + "." + kUnknownName;
  if (ShowsExtraTraceText(trace.operationCode)) names = trace.extraText;
  // The precision passes the name's length, so it needs no closing zero; names under 25 characters
  // are padded, longer ones are not cut.
  std::string line = FormatString("\r\n%-20s %-16s : %-25.*s [%-40s][%i.%i.%i]\r\n", stamp.c_str(), userText.c_str(),
                                  static_cast<int>(trace.functionName.size()), trace.functionName.data(),
                                  names.c_str(), static_cast<int32_t>(trace.database),
                                  static_cast<int32_t>(trace.table), static_cast<int32_t>(trace.field));
  AppendToFile(line, DebugLogPath(server, trace, inUse));
}

void TraceResult(Server& server, uint32_t result, uint64_t startMs, uint64_t endMs) {
  const TraceContext& trace = CurrentTrace();
  if (!Selected(server, trace)) return;
  // The result prints as signed, and 1534 ms prints as 1.5340. The subtraction is unsigned, so
  // endMs must not lie before startMs.
  std::string line = FormatString("%42s%-25.*s returned with %i in %2.4f sec\r\n", " ",
                                  static_cast<int>(trace.functionName.size()), trace.functionName.data(),
                                  static_cast<int32_t>(result), static_cast<double>(endMs - startMs) / 1000.0);
  AppendToFile(line, DebugLogPath(server, trace, UserInUse(server, trace)));
}

}  // namespace qel
