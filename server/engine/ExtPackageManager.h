// ExtPackageManager: the plug-in libraries that one party has opened (a
// user's own, or a service session's trigger libraries), with their entry
// points and the functions that SYSDB lists for them.
//
// Only a library that EXTDLL registers is ever loaded, and only from the home
// folder or a folder below it: a client-named library never runs code in the
// server. Its version is checked before its InitDll runs; whatever fails
// after the load de-initialises (when InitDll succeeded) and unloads it.
//
// Threads: everything but CallByName runs under the API mutex. CallByName
// runs on a worker without it: it resolves the library and function under
// the manager's own lock and keeps the library alive for the call, so
// ClosePackage refuses a library in use (10024) and a manager released by
// log-off unloads when its last holder lets go.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DynamicLibrary.h"
#include "server/engine/PluginInterface.h"

namespace qel {

class ExtPackageManager {
 public:
  ExtPackageManager() = default;
  ~ExtPackageManager();
  ExtPackageManager(const ExtPackageManager&) = delete;
  ExtPackageManager& operator=(const ExtPackageManager&) = delete;

  // The value every InitDll receives as its host: the server library's base.
  static uintptr_t ServerModule();

  // Binds the manager to a user: 10035 when the slot has no engine. Opens
  // SYSDB in slot 19 for the user when no open database is named so; a
  // failed open is logged and its status returned (the manager stays bound).
  uint32_t Init(uint32_t user, uintptr_t host);
  // 0; 10035 no engine, 10004 no SYSDB, 10020 already open (any case), 10002
  // not registered or not loadable, 10043 a version other than registered,
  // InitDll's own non-zero result, 10064 when InitDll throws.
  uint32_t OpenPackage(const char* name);
  // 0; 10002 when not open; 10024 while a call of it runs.
  uint32_t ClosePackage(const char* name);
  // Calls a function: 10002 when the library or function is not there; else
  // the function's status (10016 when it throws or its output cannot be
  // copied). On a non-zero status *output is null and *length 0; else
  // *output is a malloc'ed copy of the function's output (or null).
  uint32_t CallByName(const char* library, const char* function, const void* input, void** output,
                      uint32_t* length);
  uint32_t CallById(uint32_t libraryId, uint32_t functionId, const void* input, void** output,
                    uint32_t* length);
  // Hands every library's InitDll the user; results and exceptions ignored.
  uint32_t InitForUser(uint32_t user);

  bool IsOpen(const std::string& name) const;
  uint32_t User() const { return user_; }

 private:
  struct Function {
    uint32_t id = 0;
    std::string name;
    QelPluginFunction* address = nullptr;
  };
  struct Library {
    ~Library();
    uint32_t id = 0;
    std::string name;
    DynamicLibrary module;
    QelPluginInitDll* init = nullptr;
    QelPluginDeInitDll* deinit = nullptr;
    QelPluginExtDelete* release = nullptr;
    bool initialised = false;
    std::vector<Function> functions;
  };
  using LibraryPtr = std::shared_ptr<Library>;

  LibraryPtr FindLibrary(const std::string& name) const;
  uint32_t Call(const LibraryPtr& library, const Function* function, const void* input, void** output,
                uint32_t* length);
  void Log(const std::string& text) const;

  uint32_t user_ = 10014;
  uintptr_t host_ = 0;
  // Guards libraries_ against a worker's lookup.
  mutable std::mutex mutex_;
  std::vector<LibraryPtr> libraries_;
};

}  // namespace qel
