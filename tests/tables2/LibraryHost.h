// A host of the table classes over the loaded library: the ROAD host of the
// record-road tests, one client logged on to it with an empty DbDescMap of
// its own, the server-function table of this test program bound to the
// export table of the loaded libqeldb.so (so the classes call that library,
// not the copy linked into the test), and the system database SYSDB made
// from the library's embedded dictionary in the served folder.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <type_traits>

#include "QelCliStl/DbDescMap.h"
#include "QelCliStl/ServerFunctionTable.h"
#include "platform/EmbeddedResource.h"
#include "road/RoadHost.h"

namespace qeltest {

// The number under which a client keeps SYSDB.
inline constexpr int32_t kSystemDb = 19;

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

// Writes SYSDB.dbd, the system dictionary carried in the library, into the
// folder; its data files are made by the first write.
inline void WriteSystemDictionary(const std::string& folder) {
  const qel::EmbeddedResource* dictionary = qel::FindEmbeddedResource("sysdb.dbd");
  ASSERT_NE(dictionary, nullptr);
  std::ofstream out(folder + "SYSDB.dbd", std::ios::binary);
  out.write(reinterpret_cast<const char*>(dictionary->data), static_cast<std::streamsize>(dictionary->size));
  ASSERT_TRUE(out.good());
}

class LibraryHost : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteSystemDictionary(road_.Folder());
    user_ = road_.Client("TABLES");
    qel::ServerFunctionTable.Bind(
        LoadedSymbol<std::remove_pointer_t<qel::ExportTableFunction>>(qel::kExportTableSymbol));
    map_.SetHandle(user_);
  }
  void TearDown() override {
    road_.SrvLogoffUser(user_);
    qel::ServerFunctionTable.Clear();
  }

  RoadHost road_;
  uint32_t user_ = 0;
  // The client's databases as the table classes see them.
  DbDescMap map_;
};

}  // namespace qeltest
