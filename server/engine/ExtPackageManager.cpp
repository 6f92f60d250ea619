/*
 * Loads the plug-in libraries that SYSDB registers, runs their functions for callers and unloads
 * them. OpenPackage takes a library through registration, file lookup, entry points, version and
 * InitDll before it joins libraries_; until then a local pointer is its sole owner, so an early
 * return destroys it. CallByName and CallById find a library, hold a reference to it and pass it
 * to Call, which copies the output into the server's own memory. Init must come first, since it
 * sets the user and host that OpenPackage works with. The lock covers the list, not the running of
 * library code.
 */
#include "server/engine/ExtPackageManager.h"

#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "QelCliStl/tables/DbDesc.h"
#include "QelCliStl/tables/RdmTable.h"
#include "QelCliStl/tables/SystemDb.h"
#include "QelUtils/QelExceptBase.h"
#include "dictionary/ErrorCodes.h"
#include "include/qeldb.h"
#include "platform/PathName.h"
#include "server/core/Server.h"
#include "server/core/ServerCalls.h"
#include "server/core/ServerLog.h"
#include "server/core/ServerText.h"
#include "server/engine/Connection.h"
#include "server/engine/DbEngine.h"

namespace qel {

namespace {

// Status of a close asked for while a call of the library runs.
constexpr uint32_t kLibraryBusy = SrvErrLockActive;

// Null both when the user has no connection and when the connection has no engine; the callers
// turn either into SrvErrNoTask.
DbEngine* EngineOfUser(uint32_t user) {
  Connection* connection = FindConnection(user);
  return connection != nullptr ? connection->engine.get() : nullptr;
}

// "a.b.c.d" as four numbers; what is missing or not a number reads as 0. A
// library without a version reads as -1.-1.-1.-1.
std::array<int32_t, 4> ParseVersion(const char* text) {
  std::array<int32_t, 4> parts{};
  if (text == nullptr) return {-1, -1, -1, -1};
  const char* p = text;
  for (int32_t& part : parts) {
    char* end = nullptr;
    part = static_cast<int32_t>(std::strtol(p, &end, 10));
    if (end == p || *end != '.') break;
    p = end + 1;
  }
  return parts;
}

// The file of a registered library: inside the home folder, never on the
// loader's search path.
std::optional<std::string> LibraryFile(const std::string& name) {
  Server* server = Server::Get();
  if (server == nullptr || server->HomeFolder().empty()) return std::nullopt;
  std::optional<std::string> path =
      PathName::ResolveInside(server->HomeFolder(), DynamicLibrary::LocalName(name));
  if (!path || !PathName::FindExisting(*path)) return std::nullopt;
  return path;
}

}  // namespace

// The body runs before the members are destroyed, so the module is still loaded while deinit, a
// pointer into it, is called. The exception is caught because a destructor must not let one out.
ExtPackageManager::Library::~Library() {
  if (initialised && deinit != nullptr) {
    try {
      deinit();
    } catch (...) {
      // A library's failure at its end stops nothing else.
    }
  }
}

ExtPackageManager::~ExtPackageManager() {
  // In list order: each library de-initialises before the next.
  std::vector<LibraryPtr> libraries;
  {
    // The swap empties the list under the lock; the libraries are then let go without it, so
    // DeInitDll never runs with the mutex held.
    std::lock_guard<std::mutex> lock(mutex_);
    libraries.swap(libraries_);
  }
  for (LibraryPtr& library : libraries) library.reset();
}

uintptr_t ExtPackageManager::ServerModule() {
  Dl_info info{};
  // dladdr finds the loaded module that contains this function's own address, and dli_fbase is
  // where that module starts. The result is 0 when the lookup fails.
  if (dladdr(reinterpret_cast<void*>(&ExtPackageManager::ServerModule), &info) == 0) return 0;
  return reinterpret_cast<uintptr_t>(info.dli_fbase);
}

void ExtPackageManager::Log(const std::string& text) const {
  if (Server* server = Server::Get()) server->LogForUser(user_, text, kLogMessage);
}

uint32_t ExtPackageManager::Init(uint32_t user, uintptr_t host) {
  // Set before the engine is looked for, so the user is bound even when SrvErrNoTask is returned;
  // host_ is set only after that check.
  user_ = user;
  DbEngine* engine = EngineOfUser(user);
  if (engine == nullptr) return SrvErrNoTask;
  host_ = host;
  if (engine->FindSlotByName("sysdb") >= 0) return 0;
  // Without SYSDB no library can be opened: say why once, here.
  const uint32_t status = CallServer(&FunctionLoader::pfOpenDbExA, user, kSystemDbNumber, kSystemDbName, 0);
  if (status != 0) Log(FormatString("Plugins: cannot open SYSDB (%i).\n", static_cast<int32_t>(status)));
  return status;
}

// The returned pointer is copied under the lock, so it stays valid for the caller even if the
// library leaves the list afterwards.
ExtPackageManager::LibraryPtr ExtPackageManager::FindLibrary(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const LibraryPtr& library : libraries_) {
    if (EqualsNoCase(library->name, name)) return library;
  }
  return nullptr;
}

bool ExtPackageManager::IsOpen(const std::string& name) const { return FindLibrary(name) != nullptr; }

uint32_t ExtPackageManager::OpenPackage(const char* name) {
  if (name == nullptr) return SrvErrBadPointer;
  DbEngine* engine = EngineOfUser(user_);
  if (engine == nullptr) return SrvErrNoTask;
  const int32_t sysdb = engine->FindSlotByName("sysdb");
  if (sysdb < 0) return SrvErrDbClosed;
  DbDesc desc;
  if (uint32_t status = engine->GetDbDesc(sysdb, &desc)) return status;
  if (IsOpen(name)) return SrvErrDbAlreadyOpen;

  auto library = std::make_shared<Library>();
  library->name = name;
  const auto stopped = [&](uint32_t status) {
    Log(FormatString("Plugin: %s inititalizitaion stopped errorcode = %i.\n", name,
                     static_cast<int32_t>(status)));
    return status;
  };
  // Registered first: nothing is loaded for a name that SYSDB does not know.
  std::array<int32_t, 4> registered{};
  try {
    RdmTable dll(&desc, "EXTDLL");
    dll.FieldByName("NAME").SetString(name);
    if (!dll.FindRecByKey("NAME")) return SrvErrNotFound;
    library->id = static_cast<uint32_t>(dll.FieldByName("DLLID").AsLong());
    // The order must match the parts of ParseVersion, as the two arrays are compared position by
    // position.
    const char* fields[] = {"VERMAJOR", "VERMINOR", "VERSUB", "VERBUILD"};
    for (size_t i = 0; i < registered.size(); ++i) registered[i] = dll.FieldByName(fields[i]).AsLong();
  } catch (const QelExceptBase& e) {
    return stopped(static_cast<uint32_t>(e.GetCode()));
  }

  std::optional<std::string> file = LibraryFile(name);
  if (!file || !library->module.Load(*file)) {
    Log(FormatString("Can not load plugin: %s.\n", name));
    return SrvErrNotFound;
  }
  library->init = reinterpret_cast<QelPluginInitDll*>(library->module.Symbol("InitDll"));
  library->deinit = reinterpret_cast<QelPluginDeInitDll*>(library->module.Symbol("DeInitDll"));
  library->release = reinterpret_cast<QelPluginExtDelete*>(library->module.Symbol("ExtDelete"));
  const std::pair<bool, const char*> entries[] = {{library->init != nullptr, "InitDll"},
                                                  {library->deinit != nullptr, "DeInitDll"},
                                                  {library->release != nullptr, "ExtDelete"}};
  bool complete = true;
  // The loop goes through all three entry points before giving up, so the log names each missing
  // one and not just the first.
  for (const auto& [bound, entry] : entries) {
    if (bound) continue;
    Log(FormatString("Plugin %s not contais %s function.\n", name, entry));
    complete = false;
  }
  if (!complete) return SrvErrNotFound;

  auto* version = reinterpret_cast<QelPluginVersionFunction*>(library->module.Symbol("QelPluginVersion"));
  if (ParseVersion(version != nullptr ? version() : nullptr) != registered) return stopped(SrvErrVersion);

  int32_t result;
  try {
    result = library->init(user_, host_);
  } catch (...) {
    Log(FormatString("Plugin inititalizitaion failed: %s.\n", name));
    return stopped(SrvErrException);
  }
  if (result != 0) return stopped(static_cast<uint32_t>(result));
  // Set only after InitDll returned 0. From here on a failure, such as a SYSDB error while the
  // functions are read, makes the destructor call DeInitDll.
  library->initialised = true;

  try {
    RdmTable functions(&desc, "EXTFUNC");
    functions.FieldByName("DLLID").SetLong(static_cast<int32_t>(library->id));
    functions.FindList("DLLID", DbDesc::kBeforeFirst);
    while (functions.FetchNext()) {
      Function f;
      f.id = static_cast<uint32_t>(functions.FieldByName("FNCID").AsLong());
      f.name = functions.FieldByName("NAME").AsString();
      // A listed function that the library does not export does not fail the open: it is kept with
      // a null address, and Call answers SrvErrNotFound for it.
      f.address = reinterpret_cast<QelPluginFunction*>(library->module.Symbol(f.name.c_str()));
      library->functions.push_back(std::move(f));
    }
  } catch (const QelExceptBase& e) {
    return stopped(static_cast<uint32_t>(e.GetCode()));
  }
  // Added last, so no lookup finds a library with a half-filled function list. The list does not
  // change after this, which lets callers search it without the lock.
  std::lock_guard<std::mutex> lock(mutex_);
  libraries_.push_back(std::move(library));
  return 0;
}

uint32_t ExtPackageManager::ClosePackage(const char* name) {
  if (name == nullptr) return SrvErrBadPointer;
  // Declared outside the locked block so that the last reference falls after the mutex is
  // released: DeInitDll and the unload run without it.
  LibraryPtr closing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = libraries_.begin(); it != libraries_.end(); ++it) {
      if (!EqualsNoCase((*it)->name, name)) continue;
      // The list's reference and ours: any other is a running call's.
      if (it->use_count() > 1) return kLibraryBusy;
      // The count cannot have grown since the test, because new references are copied out of the
      // list under this same lock.
      closing = std::move(*it);
      libraries_.erase(it);
      break;
    }
  }
  return closing ? 0 : static_cast<uint32_t>(SrvErrNotFound);
}

uint32_t ExtPackageManager::CallByName(const char* library, const char* function, const void* input,
                                       void** output, uint32_t* length) {
  if (library == nullptr || function == nullptr || output == nullptr || length == nullptr)
    return SrvErrBadPointer;
  LibraryPtr found = FindLibrary(library);
  if (!found) return SrvErrNotFound;
  for (const Function& f : found->functions) {
    // f lives inside the library's own list; found keeps both that list and the loaded code alive
    // until Call returns.
    if (EqualsNoCase(f.name, function)) return Call(found, &f, input, output, length);
  }
  return SrvErrNotFound;
}

uint32_t ExtPackageManager::CallById(uint32_t libraryId, uint32_t functionId, const void* input,
                                     void** output, uint32_t* length) {
  if (output == nullptr || length == nullptr) return SrvErrBadPointer;
  LibraryPtr found;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const LibraryPtr& l : libraries_) {
      if (l->id == libraryId) {
        // The reference is taken while the lock is held, as in FindLibrary; the function search
        // below then needs no lock.
        found = l;
        break;
      }
    }
  }
  if (!found) return SrvErrNotFound;
  for (const Function& f : found->functions) {
    if (f.id == functionId) return Call(found, &f, input, output, length);
  }
  return SrvErrNotFound;
}

uint32_t ExtPackageManager::Call(const LibraryPtr& library, const Function* function, const void* input,
                                 void** output, uint32_t* length) {
  *output = nullptr;
  if (function->address == nullptr) return SrvErrNotFound;
  void* buffer = nullptr;
  uint32_t status;
  try {
    status = static_cast<uint32_t>(function->address(input, &buffer, length));
    // With a null buffer or a length of 0 there is nothing to copy: *output stays null and the
    // function's status stands.
    if (buffer != nullptr && *length > 0) {
      void* copy = std::malloc(*length);
      if (copy == nullptr) {
        status = SrvErrNoMemory;
      } else {
        std::memcpy(copy, buffer, *length);
        *output = copy;
      }
      // The library's buffer goes back through its own ExtDelete, not free, and also when the copy
      // could not be allocated.
      library->release(buffer);
    }
  } catch (...) {
    // Reached too when release throws; a copy already stored in *output is then freed below.
    Log(FormatString("Plugin: %s.%s exec stopped errorcode = %i.\n", library->name.c_str(),
                     function->name.c_str(), static_cast<int32_t>(SrvErrNoMemory)));
    status = SrvErrNoMemory;
  }
  // A function can report a failure and still deliver output. The copy is dropped here, so a
  // caller has memory to free only after status 0; free accepts the null of the other cases.
  if (status != 0) {
    std::free(*output);
    *output = nullptr;
    *length = 0;
  }
  return status;
}

uint32_t ExtPackageManager::InitForUser(uint32_t user) {
  std::vector<LibraryPtr> libraries;
  {
    // The copied list lets InitDll run without the lock, and its references keep each library
    // loaded meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    libraries = libraries_;
  }
  for (const LibraryPtr& library : libraries) {
    try {
      library->init(user, host_);
    } catch (...) {
      // A library that fails to greet a user keeps serving the others.
    }
  }
  return 0;
}

}  // namespace qel
