// Loading plug-in libraries by their stored Windows names, with a real tiny
// library built alongside the tests.
#include "platform/DynamicLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/TestPaths.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

using AnswerFn = int (*)();
using PathFn = const char* (*)();

// Checks how a stored Windows library name is turned into a local one and where the library is
// then looked for. The fixture points QELDB_HOME at a scratch folder, Install puts copies of one
// plug-in there under chosen names, and the tests load them through DynamicLibrary. LoadedFrom
// then asks the plug-in for its own path, which shows which copy was really mapped. The variable
// has to be set before a Load, so SetUp does it.
TEST(DynamicLibraryName, DllEndingBecomesSo) {
  struct Case {
    const char* stored;
    const char* local;
  };
  // The ending matches in any case but must be the whole ".dll": "ext.dllx" and "dll" stay as they
  // are. Backslashes become slashes, and a drive prefix is kept.
  const Case cases[] = {
      {"Plugin.dll", "Plugin.so"},       {"PLUGIN.DLL", "PLUGIN.so"}, {"plug\\in\\Ext.Dll", "plug/in/Ext.so"},
      {"libext.so", "libext.so"},        {"ext.dllx", "ext.dllx"},    {"dll", "dll"},
      {"C:\\qel\\x.dll", "C:/qel/x.so"},
  };
  for (const Case& c : cases) EXPECT_EQ(DynamicLibrary::LocalName(c.stored), c.local) << c.stored;
}

class DynamicLibraryTest : public testing::Test {
 protected:
  void SetUp() override {
    home_ = qeltest::MakeScratchDir();
    ::setenv("QELDB_HOME", home_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("QELDB_HOME"); }

  // Puts a copy of the test plug-in into the home folder under that name.
  std::string Install(const std::string& relative) {
    // Joined without a separator, so home_ has to end in a slash.
    fs::path target = home_ + relative;
    fs::create_directories(target.parent_path());
    // copy_file throws when the target exists, so a test can install a given name once.
    fs::copy_file(std::string(qeltest::ToolsDir()) + "/QelTestPlugin.so", target);
    return target.string();
  }

  static std::string LoadedFrom(const DynamicLibrary& lib) {
    auto path = reinterpret_cast<PathFn>(lib.Symbol("QelTestPluginPath"));
    return path != nullptr ? path() : "";
  }

  std::string home_;
};

TEST_F(DynamicLibraryTest, StoredDllNameLoadsTheSoFromTheHomeFolder) {
  std::string file = Install("QelExt.so");
  // One file answers to four spellings, so the lookup ignores case even where the file system does
  // not.
  for (const char* stored : {"QelExt.dll", "QELEXT.DLL", "qelext.dll", "QelExt.so"}) {
    SCOPED_TRACE(stored);
    DynamicLibrary lib;
    ASSERT_TRUE(lib.Load(stored)) << lib.ErrorText();
    auto answer = reinterpret_cast<AnswerFn>(lib.Symbol("QelTestPluginAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(LoadedFrom(lib), file);
    EXPECT_EQ(lib.LoadedName(), file);
  }
}

TEST_F(DynamicLibraryTest, FolderInTheStoredNameIsBelowTheHomeFolder) {
  std::string file = Install("plugins/Ext.so");
  DynamicLibrary lib;
  ASSERT_TRUE(lib.Load("Plugins\\EXT.dll")) << lib.ErrorText();
  EXPECT_EQ(LoadedFrom(lib), file);

  DynamicLibrary absolute;
  // A full path gets the same treatment: the folder "PLUGINS" still finds "plugins".
  ASSERT_TRUE(absolute.Load(home_ + "PLUGINS\\ext.DLL")) << absolute.ErrorText();
  EXPECT_EQ(LoadedFrom(absolute), file);
}

TEST_F(DynamicLibraryTest, HomeFolderComesBeforeTheLoadersPath) {
  // Without a copy in the home folder the loader's path finds the system's.
  DynamicLibrary system;
  ASSERT_TRUE(system.Load("libm.so.6")) << system.ErrorText();
  EXPECT_NE(system.Symbol("cos"), nullptr);
  EXPECT_EQ(system.Symbol("QelTestPluginAnswer"), nullptr);

  std::string file = Install("libm.so.6");
  DynamicLibrary home;
  // The system's library is still loaded through the first object, and must not be handed out
  // again for the same name.
  ASSERT_TRUE(home.Load("libm.so.6")) << home.ErrorText();
  EXPECT_EQ(LoadedFrom(home), file);
}

TEST_F(DynamicLibraryTest, MissingLibraryOrSymbolIsReported) {
  DynamicLibrary lib;
  EXPECT_FALSE(lib.Load("NoSuchPlugin.dll"));
  EXPECT_FALSE(lib.IsLoaded());
  // The message carries the translated name, ending in .so, not the stored one.
  EXPECT_NE(lib.ErrorText().find("NoSuchPlugin.so"), std::string::npos) << lib.ErrorText();
  EXPECT_EQ(lib.Symbol("QelTestPluginAnswer"), nullptr);
  EXPECT_FALSE(lib.Load(""));
  EXPECT_FALSE(lib.Unload());

  Install("Ext.so");
  // The same object can load after its earlier failures.
  ASSERT_TRUE(lib.Load("Ext.dll"));
  EXPECT_EQ(lib.Symbol("NoSuchFunction"), nullptr);
  EXPECT_EQ(lib.Symbol(nullptr), nullptr);
}

TEST_F(DynamicLibraryTest, EachLoadHoldsItsOwnReference) {
  Install("Ext.so");
  DynamicLibrary first;
  DynamicLibrary second;
  ASSERT_TRUE(first.Load("Ext.dll"));
  ASSERT_TRUE(second.Load("ext.dll"));
  auto answer = reinterpret_cast<AnswerFn>(second.Symbol("QelTestPluginAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_TRUE(first.Unload());
  EXPECT_FALSE(first.IsLoaded());
  EXPECT_EQ(answer(), 42);  // still mapped through the second reference

  // Moving hands the reference over, so the one Unload on the new object releases it.
  DynamicLibrary moved = std::move(second);
  EXPECT_FALSE(second.IsLoaded());
  EXPECT_TRUE(moved.IsLoaded());
  EXPECT_TRUE(moved.Unload());
}

}  // namespace
}  // namespace qel
