// Server: the process-wide state of the library between load and unload: the
// home folder, the parameters read from "qelsrv.xml", the API and data-link
// mutexes, the user table, this process's id and computer name, and the logs
// that route by user. Created by StartUp (library load) and destroyed by
// ShutDown (library unload), both on the loader's thread.
//
// Fixed after start-up: home folder, process id, computer name, mutexes.
// Atomic: the parameters (changed by SrvSetServerParam). Guarded by the API
// mutex: the user table (except UserTable::LogFolder).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "server/core/ApiMutex.h"
#include "server/core/UserTable.h"

namespace qel {

// A handle outside 0..31 that names no user; also the conventional handle
// for the general server log.
inline constexpr uint32_t kNoUserHandle = 10014;

// The call being served on this thread, for the trace lines and the logs.
// Each thread has its own, so calls that do not hold the API mutex (worker
// threads, the data-link exports) never disturb another call's context. An
// export called by another export on the same thread overwrites it.
struct TraceContext {
  uint32_t user = UINT32_MAX;
  uint32_t database = UINT32_MAX;
  uint32_t table = UINT32_MAX;
  uint32_t field = UINT32_MAX;
  int16_t operationCode = -1;
  std::string_view functionName;  // a string literal
  char extraText[256] = {};       // cut to fit
};
TraceContext& CurrentTrace();

// `text` to the server log of `user` (Server::LogForUser) from any thread,
// the API mutex held or not: a status, never an exception. What SrvServerLogA
// does, and what the data links are given to log with.
uint32_t LogForUserUnframed(uint32_t user, const char* text) noexcept;

using SessionOpener = uint32_t (*)(uint32_t user);

// What the layers above the core add to the server's life; given to StartUp
// and kept until ShutDown.
struct ServerHooks {
  // Builds the session of a filled slot (0, or a status and the slot is
  // freed), and releases it before the slot is emptied.
  SessionOpener openSession = nullptr;
  void (*closeSession)(uint32_t user) = nullptr;
  // At shut-down: before any user goes; once the outside clients went and
  // before the sessions' own connections go; after every user went.
  void (*beforeUsersGo)() = nullptr;
  void (*afterOutsideClientsGo)() = nullptr;
  void (*afterUsersGo)() = nullptr;
};

class Server {
 public:
  // The running server, or null before load and after unload.
  static Server* Get();
  // Start-up and shut-down of the library; never throw.
  static void StartUp(const ServerHooks& hooks) noexcept;
  static void ShutDown() noexcept;

  const std::string& HomeFolder() const { return home_; }
  uint32_t ProcessId() const { return processId_; }
  const std::string& ComputerName() const { return computerName_; }

  uint32_t SyncTimeout() const { return syncTimeout_.load(std::memory_order_relaxed); }
  uint32_t DebugLog() const { return debugLog_.load(std::memory_order_relaxed); }
  bool AllowSameUid() const { return allowSameUid_.load(std::memory_order_relaxed); }
  // Reads synctimeout, debuglog, allowsameuid and the scrambler's default
  // key from the parameter file; missing values take their defaults.
  void ReadServerParams();

  ApiMutex& ApiLock() { return *apiMutex_; }
  ApiMutex& DataLinkLock() { return *dataLinkMutex_; }
  UserTable& Users() { return users_; }

  // Milliseconds since the server started.
  uint64_t ClockMs() const;

  // The folder of a user's logs: its database folder, or the home folder for
  // a handle that is no slot or a slot without a folder.
  std::string LogFolderOf(uint32_t user) const;
  // A stamped line to the general server log.
  uint32_t LogGeneral(std::string_view text, uint32_t kind);
  // A stamped line to the server log of `user`.
  uint32_t LogForUser(uint32_t user, std::string_view text, uint32_t kind);
  // Text as it stands to the general server log.
  uint32_t AppendGeneral(std::string_view text);

  // The log-on work on a reserved slot: fills it from `values` (connection id
  // "IDBU_<slot>"), checks it against the other slots, then opens its
  // session. The slot number on success; else a status, and the slot is free.
  // A slot that is not reserved is refused (UserTable::CheckLogonSlot) and
  // left as it is. The session opens with `open`, else with the hooks'
  // opener; without either, 10007.
  uint32_t LogonUser(uint32_t user, const LogonValues& values, SessionOpener open = nullptr);
  // Empties a slot after its session is released.
  void FreeUserSlot(uint32_t user, bool keepInternal);

 private:
  explicit Server(const ServerHooks& hooks);
  void CloseSession(uint32_t user);

  const ServerHooks hooks_;
  std::string home_;
  uint32_t processId_ = 0;
  std::string computerName_;
  std::atomic<uint32_t> syncTimeout_{5000};
  std::atomic<uint32_t> debugLog_{0};
  std::atomic<bool> allowSameUid_{false};
  std::unique_ptr<ApiMutex> apiMutex_;
  std::unique_ptr<ApiMutex> dataLinkMutex_;
  UserTable users_;
  uint64_t startNs_ = 0;
};

}  // namespace qel
