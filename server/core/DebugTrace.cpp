/*
 * Writes the debug log's text for one call, at its start and at its end. Both functions read the
 * current thread's trace context, stop early when the log does not select its operation code, and
 * append to the file that DebugLogPath picks. TraceCall looks up the user, database, table and
 * field names as far as it can and keeps placeholders for the rest; TraceResult adds the result
 * code and the elapsed time.
 */
#include "server/core/DebugTrace.h"

#include <cstring>

#include "QelCliStl/tables/DbDesc.h"
#include "dictionary/ErrorCodes.h"
#include "server/core/DebugLogSets.h"
#include "server/core/Server.h"
#include "server/core/ServerLog.h"
#include "server/core/ServerText.h"

namespace qel {
namespace {

constexpr const char* kUnknownName = "_________";

bool Selected(Server& server, const TraceContext& trace) {
  return DebugLogEnabled(server.DebugLog(), trace.operationCode);
}

bool UserInUse(Server& server, const TraceContext& trace) {
  return server.Users().CheckUserSlot(trace.user) == SrvOk;
}

// The debug log of the call's user when it is a slot in use, else the
// general one.
std::string DebugLogPath(Server& server, const TraceContext& trace, bool inUse) {
  return (inUse ? server.LogFolderOf(trace.user) : server.HomeFolder()) + kDebugLogName;
}

}  // namespace

void TraceCall(Server& server) {
  const TraceContext& trace = CurrentTrace();
  if (!Selected(server, trace)) return;
  std::string stamp = StampLogLine("", kLogMessage);
  // Gates the slot lookup below, whose result is dereferenced, and also picks the log file at the
  // end.
  const bool inUse = UserInUse(server, trace);
  std::string userText = "SRV_INIT";
  std::string dbName = kUnknownName, tableName = kUnknownName, fieldName = kUnknownName;
  if (inUse) {
    const UserSlot* slot = server.Users().Find(trace.user);
    // The name may fill its array without a terminator, hence the bounded length.
    userText.assign(slot->userName, strnlen(slot->userName, sizeof UserSlot::userName));
    DbDesc desc;
    // The engine of a user whose job runs is the job's: the names stay unknown.
    if (slot->connection != nullptr && server.Users().CheckUserIdle(trace.user) == 0 &&
        slot->connection->GetDbDesc(static_cast<int32_t>(trace.database), &desc) == 0) {
      // A number the dictionary does not know keeps its placeholder.
      auto known = [](std::string name, std::string& out) {
        if (!name.empty()) out = std::move(name);
      };
      known(desc.GetDbName(), dbName);
      // A throw from the field lookup keeps the database and table names already found, and the
      // line is still written.
      try {
        // UINT32_MAX skips the lookup and shows as -1 in the brackets of the line.
        if (trace.table != UINT32_MAX) known(desc.RecordName(trace.table), tableName);
        if (trace.field != UINT32_MAX) known(desc.FieldName(trace.field), fieldName);
      } catch (const QelExceptBase&) {
      }
    }
  }
  std::string names = dbName + "." + tableName + "." + fieldName;
  if (ShowsExtraTraceText(trace.operationCode)) names = trace.extraText;
  std::string line =
      FormatString("\r\n%-20s %-16s : %-25.*s [%-40s][%i.%i.%i]\r\n", stamp.c_str(), userText.c_str(),
                   static_cast<int>(trace.functionName.size()), trace.functionName.data(), names.c_str(),
                   static_cast<int32_t>(trace.database), static_cast<int32_t>(trace.table),
                   static_cast<int32_t>(trace.field));
  AppendToFile(line, DebugLogPath(server, trace, inUse));
}

void TraceResult(Server& server, uint32_t result, uint64_t startMs, uint64_t endMs) {
  const TraceContext& trace = CurrentTrace();
  if (!Selected(server, trace)) return;
  // The times are in milliseconds: a start of 1000 and an end of 2500 print as 1.5000 sec.
  std::string line = FormatString(
      "%42s%-25.*s returned with %i in %2.4f sec\r\n", " ", static_cast<int>(trace.functionName.size()),
      trace.functionName.data(), static_cast<int32_t>(result), static_cast<double>(endMs - startMs) / 1000.0);
  // The slot is tested again here, so when its state changed during the call, the two lines can
  // land in different logs.
  AppendToFile(line, DebugLogPath(server, trace, UserInUse(server, trace)));
}

}  // namespace qel
