/*
 * Creates, publishes and destroys the one Server of the process, and handles its parameters,
 * log-ons and log lines. StartUp stores the object in g_server, Get hands it out, and ShutDown
 * closes the sessions before deleting it. LogonUser fills a slot of the user table and opens a
 * session through a hook or a given opener; FreeUserSlot and ShutDown close sessions through the
 * matching hook. Log lines go to the home folder or to the user's own log folder.
 */
#include "server/core/Server.h"

#include <chrono>

#include "QelUtils/AtomicFile.h"
#include "QelUtils/DigitKeyScrambler.h"
#include "dictionary/ErrorCodes.h"
#include "platform/ProcessInfo.h"
#include "server/core/DebugTrace.h"
#include "server/core/ExportFrame.h"
#include "server/core/ServerLog.h"
#include "server/core/ServerParamFile.h"
#include "server/core/ServerText.h"

namespace qel {
namespace {

// The release stores pair with the acquire load in Get, so a thread that sees the pointer also
// sees the constructed object.
std::atomic<Server*> g_server{nullptr};
thread_local TraceContext t_trace;

constexpr uint32_t kDefaultSyncTimeoutMs = 5000;
constexpr int16_t kLogonOperationCode = 17;

uint64_t SteadyNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

TraceContext& CurrentTrace() { return t_trace; }

Server* Server::Get() { return g_server.load(std::memory_order_acquire); }

Server::Server(const ServerHooks& hooks)
    : hooks_(hooks), home_(ProcessInfo::HomeFolder()), startNs_(SteadyNs()) {
  // File names are appended to home_ directly, so the fallback has to carry its own '/'.
  if (home_.empty()) home_ = "./";
}

void Server::StartUp(const ServerHooks& hooks) noexcept {
  try {
    auto* server = new Server(hooks);
    // Published before the remaining steps, so that ShutDown in the catch clause finds the object
    // and deletes it if one of them throws.
    g_server.store(server, std::memory_order_release);
    server->AppendGeneral(LogSeparatorLine());
    server->LogGeneral("Server started.\r\n", kLogMessage);
    server->ReadServerParams();
    RemoveStaleTemporaries(server->home_ + ServerParamFile::kFileName);
    server->apiMutex_ = std::make_unique<ApiMutex>("qelbdsrv");
    server->dataLinkMutex_ = std::make_unique<ApiMutex>("qelbdsrvA");
    for (const ApiMutex* mutex : {server->apiMutex_.get(), server->dataLinkMutex_.get()}) {
      if (!mutex->IsShared()) {
        server->LogGeneral(
            FormatString("The shared mutex %s cannot be made; calls are serialised within this "
                         "process only.\r\n",
                         mutex->Name().c_str()),
            kLogWarning);
      }
    }
    server->processId_ = ProcessInfo::ProcessId();
    server->computerName_ = ProcessInfo::ComputerName();
    if (server->users_.Alloc(0) != SrvOk)
      server->LogGeneral("The user table cannot be allocated.\r\n", kLogError);
  } catch (...) {
    // Without its state the server answers no call; the host keeps running.
    ShutDown();
  }
}

void Server::ShutDown() noexcept {
  Server* server = g_server.load(std::memory_order_acquire);
  if (server == nullptr) return;
  try {
    const ServerHooks& hooks = server->hooks_;
    auto close = [server](uint32_t user) { server->CloseSession(user); };
    if (hooks.beforeUsersGo != nullptr) hooks.beforeUsersGo();
    // Outside clients first, then the sessions with their own connections.
    server->users_.Free(true, close);
    if (hooks.afterOutsideClientsGo != nullptr) hooks.afterOutsideClientsGo();
    server->users_.Free(false, close);
    if (hooks.afterUsersGo != nullptr) hooks.afterUsersGo();
    server->apiMutex_.reset();
    server->dataLinkMutex_.reset();
    server->LogGeneral("Server stopped.\r\n", kLogMessage);
    server->AppendGeneral(LogSeparatorLine());
  } catch (...) {
  }
  // Reached also when a step above has thrown. The pointer is cleared before the delete, and a
  // later ShutDown finds null and returns.
  g_server.store(nullptr, std::memory_order_release);
  delete server;
}

void Server::ReadServerParams() {
  ServerParamFile file(home_, "qelsrv");
  int32_t value = 0;
  syncTimeout_ = file.GetAttributeLong("synctimeout", value) == SrvOk ? static_cast<uint32_t>(value)
                                                                      : kDefaultSyncTimeoutMs;
  debugLog_ = file.GetAttributeLong("debuglog", value) == SrvOk ? static_cast<uint32_t>(value) : 0;
  allowSameUid_ = file.GetAttributeLong("allowsameuid", value) == SrvOk && value != 0;
  // The key itself is never logged.
  std::string key;
  // The default key belongs to the class and not to this Server. It is reset even when the
  // parameter is missing, or a key set by an earlier start in the same process would remain.
  if (file.GetAttribute("scramblekey", key) != SrvOk) {
    DigitKeyScrambler::ResetDefaultKey();
  } else if (!DigitKeyScrambler::SetDefaultKey(key)) {
    DigitKeyScrambler::ResetDefaultKey();
    LogGeneral("The scramblekey parameter is not 8 decimal digits; the built-in key is used.\r\n",
               kLogWarning);
  }
}

// Whole milliseconds since the Server was constructed, cut and not rounded: 2999999 ns gives 2.
uint64_t Server::ClockMs() const { return (SteadyNs() - startNs_) / 1000000u; }

std::string Server::LogFolderOf(uint32_t user) const {
  std::string folder = users_.LogFolder(user);
  return folder.empty() ? home_ : folder;
}

uint32_t Server::LogGeneral(std::string_view text, uint32_t kind) {
  return AppendToFile(StampLogLine(text, kind), home_ + kServerLogName);
}

uint32_t Server::LogForUser(uint32_t user, std::string_view text, uint32_t kind) {
  return AppendToFile(StampLogLine(text, kind), LogFolderOf(user) + kServerLogName);
}

// Writes the text without the stamp that LogGeneral adds, as the separator lines need.
uint32_t Server::AppendGeneral(std::string_view text) { return AppendToFile(text, home_ + kServerLogName); }

// The result is the user index on success and an error status otherwise. A slot that
// CheckLogonSlot refuses is left untouched, while a later failure status leads to FreeUserSlot.
uint32_t Server::LogonUser(uint32_t user, const LogonValues& values, SessionOpener open) {
  if (uint32_t status = users_.CheckLogonSlot(user)) return status;
  uint64_t start = ClockMs();
  std::string conflict;
  // User 7 gets the name "IDBU_7" here. A conflict text is logged whatever status Fill returns.
  uint32_t status = users_.Fill(user, FormatString("IDBU_%u", user), values, AllowSameUid(), conflict);
  if (!conflict.empty()) LogForUser(user, conflict, kLogMessage);
  if (status == SrvOk) {
    auto traceLogon = [user] {
      TraceContext& trace = CurrentTrace();
      trace.functionName = "SrvInitUserEx";
      trace.user = user;
      trace.database = trace.table = trace.field = UINT32_MAX;
      trace.operationCode = kLogonOperationCode;
    };
    traceLogon();
    // An opener given by the caller goes before the hook; with neither, the log-on ends in
    // SrvErrTaskCreate.
    if (open == nullptr) open = hooks_.openSession;
    status = open != nullptr ? open(user) : static_cast<uint32_t>(SrvErrTaskCreate);
    if (status == SrvOk) {
      // The session's log-on check runs exports of its own connection,
      // which leave their trace behind.
      traceLogon();
      if (DebugLog() != 0) TraceResult(*this, status, start, ClockMs());
      return user;
    }
  }
  FreeUserSlot(user, false);
  return status;
}

void Server::FreeUserSlot(uint32_t user, bool keepInternal) {
  users_.FreeSlot(user, keepInternal, [this](uint32_t slot) { CloseSession(slot); });
}

// A missing server or a null text gives SrvErrBadPointer through NullArgument; any other exception
// gives SrvErrNoMemory.
uint32_t LogForUserUnframed(uint32_t user, const char* text) noexcept {
  return RunUnframed(SrvErrNoMemory, [&] {
    return Required(Server::Get()).LogForUser(user, RequiredText(text), kLogMessage);
  });
}

void Server::CloseSession(uint32_t user) {
  if (hooks_.closeSession != nullptr) hooks_.closeSession(user);
}

}  // namespace qel
