// The table of server-function pointers through which the table classes reach
// the server, and its loader. Start-up binds the one global table,
// ServerFunctionTable, to the library's own exports; it can instead be bound to
// another module (loaded with dlopen) or, in tests, to a table of fakes.
//
// An entry is null when the bound module lacks its function; callers test an
// entry before calling it (DbDesc raises 10038 naming the entry). The entries
// of the threaded exports hold blocking wrappers that run the export, wait for
// its worker without limit, unpack the job block and release it.
//
// Threads: the table is written only while binding (start-up, or a test's
// set-up) and only read afterwards; reads need no lock. A wrapper blocks its
// caller until the worker ends.
#pragma once

#include <cstdint>

#include "QelCliStl/tables/ServerFunctionList.h"
#include "platform/DynamicLibrary.h"

namespace qel {

// The signature of every entry: signature::pfFindRec is the function type of
// pfFindRec.
namespace signature {
#define QEL_SIGNATURE(entry, bound, Ret, Params) using entry = Ret Params;
QEL_SERVER_FUNCTIONS(QEL_SIGNATURE, QEL_SIGNATURE)
#undef QEL_SIGNATURE
}  // namespace signature

// The decorated export name of every entry bound by name.
namespace decorated {
#define QEL_DECORATED(entry, name, Ret, Params) inline constexpr char entry[] = name;
#define QEL_NOT_DECORATED(entry, wrapper, Ret, Params)
QEL_SERVER_FUNCTIONS(QEL_DECORATED, QEL_NOT_DECORATED)
#undef QEL_DECORATED
#undef QEL_NOT_DECORATED
}  // namespace decorated

// Status of a wrapper whose threaded export, pfFreePtr or thread functions are
// missing (the server's "function cannot be used").
inline constexpr uint32_t kStatusNotSupported = 10038;
// Status of a wrapper whose wait for the worker failed.
inline constexpr uint32_t kStatusTimeout = 10054;

class FunctionLoader {
 public:
  // An empty table; nothing is loaded.
  constexpr FunctionLoader() = default;
  // With load set, loads the client library and binds to it (LoadClientDll).
  explicit FunctionLoader(bool load);
  ~FunctionLoader();

  FunctionLoader(const FunctionLoader&) = delete;
  FunctionLoader& operator=(const FunctionLoader&) = delete;

  // Looks every decorated name up in the module's export table (rows beyond
  // `count` are not read), stores each address or null, then puts the blocking
  // wrappers into their entries. Leaves ClientModule as it is.
  void Bind(const ExportEntry* rows, uint32_t count);
  // Binds to the table that a module's export-table function returns.
  void Bind(ExportTableFunction exportTable);

  // Sets every entry to null and releases ClientModule.
  void Clear();

  // Loads a shared library by its stored name (a ".dll" name is looked for as
  // ".so", in the home folder first: DynamicLibrary) and binds to its export
  // table. When the library cannot be loaded or has no export table, the table
  // is left empty and false returned. A module loaded earlier is released.
  bool LoadModule(const std::string& name);
  // LoadModule of the client library "qeldbcli.dll".
  bool LoadClientDll();

  // The thread functions of the bound module (null when it lacks them).
  WaitThreadFunction* WaitThread() const { return waitThread_; }
  CloseThreadFunction* CloseThread() const { return closeThread_; }

#define QEL_ENTRY(entry, bound, Ret, Params) Ret(*entry) Params = nullptr;
  QEL_SERVER_FUNCTIONS(QEL_ENTRY, QEL_ENTRY)
#undef QEL_ENTRY

  // The module this loader loaded itself; nothing is loaded for a table
  // bound to the library's own exports.
  qel::DynamicLibrary ClientModule;

 private:
  WaitThreadFunction* waitThread_ = nullptr;
  CloseThreadFunction* closeThread_ = nullptr;
};

// The process's one table. Constant-initialised, so it is empty (and usable)
// before any start-up code runs; destroyed at process exit. clang cannot yet
// evaluate libstdc++'s std::string constructor at compile time; there the
// table is the first of the dynamic initialisers instead, which still runs
// before the library's start-up binds it.
#if defined(__clang__)
#define QEL_TABLE_INIT __attribute__((init_priority(101)))
#else
#define QEL_TABLE_INIT constinit
#endif
extern QEL_TABLE_INIT FunctionLoader ServerFunctionTable;

// The blocking wrappers bound into the entries of the threaded exports. Each
// calls the export's Async entry of ServerFunctionTable with its own arguments
// and two locals for the thread handle and the request number, waits for the
// worker, and on the worker's status 0 copies the outputs into its arguments.
// The job block is released and the thread closed in every case; on a
// non-zero status the caller's outputs are left as they were. Returns 10038
// without calling anything when the Async entry, pfFreePtr or the module's
// thread functions are missing.
namespace wrapper {
#define QEL_WRAPPER(entry, name, Ret, Params) Ret name Params;
#define QEL_NO_WRAPPER(entry, name, Ret, Params)
QEL_SERVER_FUNCTIONS(QEL_NO_WRAPPER, QEL_WRAPPER)
#undef QEL_WRAPPER
#undef QEL_NO_WRAPPER
}  // namespace wrapper

}  // namespace qel
