// A host for the tests: loads libqeldb.so with a scratch home folder and its
// own mutex names, and unloads it again.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "include/qeldb.h"
#include "platform/NamedMutex.h"
#include "support/TestPaths.h"

namespace qeltest {

class ServerHost {
 public:
  // `params` becomes qelsrv.xml of the home folder when not empty.
  // `prefix` replaces the unique mutex name prefix when given. `library` is
  // the shipped library unless a test needs the hooks (HooksLibraryPath()).
  explicit ServerHost(const std::string& params = "", const std::string& prefix = "",
                      const char* library = LibraryPath())
      : home_(MakeScratchDir()), prefix_(prefix) {
    if (!params.empty()) std::ofstream(home_ + "qelsrv.xml", std::ios::binary) << params;
    static int loads = 0;
    if (prefix_.empty())
      prefix_ = "qeltest" + std::to_string(::getpid()) + "_" + std::to_string(loads++) + "_";
    ::setenv("QELDB_HOME", home_.c_str(), 1);
    ::setenv("QELDB_IPC_PREFIX", prefix_.c_str(), 1);
    lib_ = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(lib_, nullptr) << ::dlerror();
  }
  ~ServerHost() {
    Unload();
    // The segments of the mutexes would outlast the test.
    ::setenv("QELDB_IPC_PREFIX", prefix_.c_str(), 1);
    qel::NamedMutex::Remove("qelbdsrv");
    qel::NamedMutex::Remove("qelbdsrvA");
  }
  ServerHost(const ServerHost&) = delete;
  ServerHost& operator=(const ServerHost&) = delete;

  void Unload() {
    if (lib_ != nullptr) {
      EXPECT_EQ(::dlclose(lib_), 0);
    }
    lib_ = nullptr;
  }

  // The export `name`, typed like the declaration `F` of Qeldb.h.
  template <class F>
  F* Get(const char* name) const {
    void* symbol = lib_ != nullptr ? ::dlsym(lib_, name) : nullptr;
    EXPECT_NE(symbol, nullptr) << name;
    return reinterpret_cast<F*>(symbol);
  }

  const std::string& Home() const { return home_; }
  const std::string& IpcPrefix() const { return prefix_; }
  std::string ServerLog() const { return ReadFile(home_ + "qedbsrv.rdm"); }
  std::string DebugLog() const { return ReadFile(home_ + "debug.rdm"); }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string home_;
  std::string prefix_;
  void* lib_ = nullptr;
};

#define QELDB_EXPORT(host, name) (host).Get<decltype(name)>(#name)

}  // namespace qeltest
