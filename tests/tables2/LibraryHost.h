// A host of the table classes over the loaded library: the ROAD host of the
// record-road tests, one client logged on to it, the server-function table of
// this test program bound to the export table of the loaded libqeldb.so (so
// the classes call that library, not the copy linked into the test), and the
// system database SYSDB made from the library's embedded dictionary in the
// served folder.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "QelCliStl/ServerFunctionTable.h"
#include "platform/EmbeddedResource.h"
#include "road/RoadHost.h"

namespace qeltest {

// The number under which a client keeps SYSDB.
inline constexpr int32_t kSystemDb = 19;

// The export table of the library that this process has loaded already.
inline qel::ExportTableFunction LoadedExportTable() {
  void* library = ::dlopen(LibraryPath(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(library, nullptr) << "the library is not loaded";
  if (library == nullptr) return nullptr;
  auto table = reinterpret_cast<qel::ExportTableFunction>(::dlsym(library, qel::kExportTableSymbol));
  // The host keeps its own reference; this one only looked.
  ::dlclose(library);
  EXPECT_NE(table, nullptr) << qel::kExportTableSymbol;
  return table;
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

// Whether the server-function table holds an address for the entry.
inline bool EntryBound(std::string_view entry) {
#define QEL_ENTRY_BOUND(name, bound, Ret, Params) \
  if (entry == #name) return qel::ServerFunctionTable.name != nullptr;
  QEL_SERVER_FUNCTIONS(QEL_ENTRY_BOUND, QEL_ENTRY_BOUND)
#undef QEL_ENTRY_BOUND
  return false;
}

class LibraryHost : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteSystemDictionary(road_.Folder());
    user_ = road_.Client("TABLES");
    qel::ServerFunctionTable.Bind(LoadedExportTable());
    BindUnlistedExports();
  }
  void TearDown() override {
    road_.SrvLogoffUser(user_);
    qel::ServerFunctionTable.Clear();
  }

  // Skips the test while the library lacks an export that it needs.
  void RequireExports(std::initializer_list<const char*> entries) {
    std::string missing;
    for (const char* entry : entries) {
      if (!EntryBound(entry)) missing += std::string(missing.empty() ? "" : ", ") + entry;
    }
    if (!missing.empty()) GTEST_SKIP() << "the library does not export yet: " << missing;
  }

  // The threaded exports that the export table does not list yet, found by
  // their plain names; each must have its entry's signature.
  void BindUnlistedExports() {
    void* library = ::dlopen(LibraryPath(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
#define QEL_BIND_BY_NAME(entry, name)                                     \
  static_assert(std::is_same_v<decltype(::name), qel::signature::entry>); \
  if (qel::ServerFunctionTable.entry == nullptr)                          \
    qel::ServerFunctionTable.entry =                                      \
        reinterpret_cast<decltype(qel::ServerFunctionTable.entry)>(::dlsym(library, #name));
    QEL_BIND_BY_NAME(pfFindListAsync, SrvFindList)
    QEL_BIND_BY_NAME(pfFindGreaterAsync, SrvFindGreater)
    QEL_BIND_BY_NAME(pfFindLessAsync, SrvFindLess)
    QEL_BIND_BY_NAME(pfGetAllRecAsync, SrvGetAllRec)
    QEL_BIND_BY_NAME(pfGetCountAsync, SrvGetCount)
#undef QEL_BIND_BY_NAME
    ::dlclose(library);
  }

  RoadHost road_;
  uint32_t user_ = 0;
};

}  // namespace qeltest
