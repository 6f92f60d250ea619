// A host of the table classes over the loaded library: the ROAD host of the
// record-road tests, one client logged on to it with an empty DbDescMap of
// its own, the server-function table of this test program bound to the
// export table of the loaded libqeldb.so (so the classes call that library,
// not the copy linked into the test), and the system database SYSDB made
// from the library's embedded dictionary in the served folder.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "QelCliStl/tables/DbDescMap.h"
#include "QelCliStl/tables/ServerFunctionTable.h"
#include "RoadHost.h"

namespace qeltest {

// A symbol of the library that this process has loaded already, typed as F.
template <class F>
F* LoadedSymbol(const char* name) {
  void* library = ::dlopen(LibraryPath(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(library, nullptr) << "the library is not loaded";
  void* symbol = library != nullptr ? ::dlsym(library, name) : nullptr;
  // The host keeps its own reference; this one only looked.
  if (library != nullptr) ::dlclose(library);
  EXPECT_NE(symbol, nullptr) << name;
  return reinterpret_cast<F*>(symbol);
}

class LibraryHost : public ::testing::Test {
 protected:
  // The client is one of ROAD's service unless the test writes the rows of
  // SYSDB that a session reads when it starts (then a client of this
  // process, and the session starts with the test's first outside client).
  explicit LibraryHost(bool serviceClient = true) : serviceClient_(serviceClient) {}

  void SetUp() override {
    WriteSystemDictionary(road_.Folder());
    user_ = serviceClient_ ? road_.Client("TABLES") : road_.InternalClient("TABLES");
    qel::ServerFunctionTable.Bind(
        LoadedSymbol<std::remove_pointer_t<qel::ExportTableFunction>>(qel::kExportTableSymbol));
    map_.SetHandle(user_);
  }
  void TearDown() override {
    road_.SrvLogoffUser(user_);
    qel::ServerFunctionTable.Clear();
  }

  bool serviceClient_;
  RoadHost road_;
  uint32_t user_ = 0;
  // The client's databases as the table classes see them.
  DbDescMap map_;
};

}  // namespace qeltest
