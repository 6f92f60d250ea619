// Exports of the server parameters, the logs and the server's time.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "QelUtils/TextUtils.h"
#include "include/qeldb.h"
#include "platform/ExportMacro.h"
#include "server/core/ExportFrame.h"
#include "server/core/Server.h"
#include "server/core/ServerLog.h"
#include "server/core/ServerParamFile.h"
#include "server/core/ServerParameters.h"
#include "server/core/ServerText.h"
#include "server/engine/RecordSession.h"
#include "server/services/ServiceRegistry.h"

using namespace qel;

namespace {

// Answers requests about the server itself: its parameters, the names of its databases, its log
// and its clock. The parameter and name exports describe themselves in an ExportCall and run
// inside RunExport, where pointers are tested first, then rights, and only then is a file or
// session asked. The log and time exports use the unframed path, so they need no such description.
// Texts and name lists go out as malloc'ed blocks that belong to the caller.
constexpr int32_t kNone = -1;

// A string_view must not be built from a null pointer, so null becomes an empty view. No text is
// copied: the view is valid only as long as the caller's buffer.
std::string_view TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// A malloc'ed zero-terminated copy for the caller.
char* CopyForCaller(const std::string& text) {
  // The extra byte holds the terminator, which c_str() supplies to the copy: "12" takes 3 bytes.
  char* block = static_cast<char*>(std::malloc(text.size() + 1));
  if (block != nullptr) std::memcpy(block, text.c_str(), text.size() + 1);
  return block;
}

Server& RunningServer() { return Required(Server::Get()); }

}  // namespace

QELDB_API uint32_t SrvGetServerParam(uint32_t user, const char* name, char** value) {
  ExportCall call("SrvGetServerParam", 81, FrameCheck::kUserSlot, user);
  call.extraText = TextOrEmpty(name);
  return RunExport(call, [&]() -> uint32_t {
    Server& server = RunningServer();
    std::string_view wanted = RequiredText(name);
    char*& out = Required(value);
    // The name takes part in this check, so a right can depend on the parameter asked for; kNone
    // fills the database and table arguments.
    if (!CheckUserRights(user, 81, name, kNone, kNone)) return SrvErrNoRight;
    std::string text;
    // The prefix matches in either case and is 9 characters long, so "FileBlob.Data" hands "Data"
    // to the session.
    if (StartsWithNoCase(wanted, "fileblob.")) {
      // The size of a file blob, from the user's service session.
      ServiceSession* session = ServiceRegistry::Get().SessionOfUser(user);
      if (session == nullptr) return SrvErrNotFound;
      if (uint32_t status = session->GetFileBlobSize(std::string(wanted.substr(9)), text)) return status;
    } else if (uint32_t status =
                   ReadServerParameter(server.HomeFolder(), server.Users().Find(user)->alias, wanted, text)) {
      return status;
    }
    char* block = CopyForCaller(text);
    if (block == nullptr) return SrvErrNoMemory;
    // Written last: on an error return the caller's pointer keeps its old value.
    out = block;
    return SrvOk;
  });
}

QELDB_API uint32_t SrvSetServerParam(uint32_t user, const char* name, const char* value) {
  // Formatted before the pointers are tested, so null must be replaced here: name "A" with a null
  // value gives "A : ". The local lives until the export returns, so the text outlasts the call
  // that refers to it.
  std::string extra = FormatString("%s : %s", name != nullptr ? name : "", value != nullptr ? value : "");
  ExportCall call("SrvSetServerParam", 109, FrameCheck::kUserSlot, user);
  call.extraText = extra;
  return RunExport(call, [&]() -> uint32_t {
    Server& server = RunningServer();
    std::string_view wanted = RequiredText(name);
    std::string text(RequiredText(value));
    if (!CheckUserRights(user, 109, nullptr, kNone, kNone)) return SrvErrNoRight;
    bool reread = false;
    uint32_t status =
        WriteServerParameter(server.HomeFolder(), server.Users().Find(user)->alias, wanted, text, reread);
    // Depends on the flag alone, not on the status: the server reads its parameters again whenever
    // the write asked for it, even if it also reports an error.
    if (reread) server.ReadServerParams();
    return status;
  });
}

// Returns the names in upper case, each with its own zero: "Main" and "test" give a block of 10
// bytes and a count of 2. No second zero marks the end, so a reader has to stop at the size.
QELDB_API uint32_t SrvGetServiceNames(uint32_t user, char** names, uint32_t* size, uint32_t* count) {
  // The server's own start asks with a handle outside the table; such a call
  // asks for no right.
  ExportCall call("SrvGetServiceNames", 86, FrameCheck::kNone, user);
  return RunExport(call, [&]() -> uint32_t {
    Server& server = RunningServer();
    char*& outNames = Required(names);
    uint32_t& outSize = Required(size);
    uint32_t& outCount = Required(count);
    if (UserTable::CheckUserIndex(user) == SrvOk && !CheckUserRights(user, 86, nullptr, kNone, kNone)) {
      return SrvErrNoRight;
    }
    // Cleared before the list is read, so a failure from here on leaves a null pointer and zero
    // counts, and freeing the pointer is harmless.
    outNames = nullptr;
    outSize = outCount = 0;
    std::vector<std::string> list;
    if (uint32_t status = ServerParamFile(server.HomeFolder(), "databases").ListDatabases(list))
      return status;
    std::string block;
    for (const std::string& name : list) {
      block += ToUpperCopy(name);
      block += '\0';
    }
    // malloc(0) may return null, which would look like lack of memory; an empty list therefore
    // succeeds with a null block.
    if (!block.empty()) {
      outNames = static_cast<char*>(std::malloc(block.size()));
      if (outNames == nullptr) return SrvErrNoMemory;
      std::memcpy(outNames, block.data(), block.size());
    }
    outSize = static_cast<uint32_t>(block.size());
    outCount = static_cast<uint32_t>(list.size());
    return SrvOk;
  });
}

// Takes the user from the current trace, since the host passes none; an index outside the table is
// logged under kNoUserHandle. The length is ignored, so the text must end with a zero.
QELDB_API uint32_t SrvServerLog(const char* text, uint32_t /*length*/) {
  return RunUnframed(SrvErrNoMemory, [&] {
    uint32_t user = CurrentTrace().user;
    return RunningServer().LogForUser(UserTable::CheckUserIndex(user) == SrvOk ? user : kNoUserHandle,
                                      RequiredText(text), kLogMessage);
  });
}

QELDB_API uint32_t SrvServerLogA(uint32_t user, const char* text) {
  // Routed by the argument alone: callers on worker threads and callbacks
  // never touch the context of the call the API mutex serves.
  return LogForUserUnframed(user, text);
}

QELDB_API uint32_t SrvServerLogGen(const char* text) {
  return RunUnframed(SrvErrNoMemory, [&] { return RunningServer().AppendGeneral(RequiredText(text)); });
}

// Needs neither a server nor a log-on, as the user is ignored; the clock value is widened to 64
// bits.
QELDB_API uint32_t SrvGetServerTime(uint32_t /*user*/, int64_t* time) {
  return RunUnframed(SrvErrNoMemory, [&] {
    Required(time) = static_cast<int64_t>(std::time(nullptr));
    return SrvOk;
  });
}
