// File names from a dictionary's file table are stored input: they resolve
// inside the data folder (sub-folders allowed) or the open is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "QelCliStl/tables/DictionaryBuilder.h"
#include "tests/storage/StorageFixture.h"

using namespace qeltest;
using namespace qel::storage;

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(StoragePaths, DictionaryFileNamesStayInTheDataFolder) {
  const std::string outside = MakeScratchDir();
  struct Case {
    std::string name;
    bool accepted;
    std::string lands;  // where an accepted file is made, below the data folder
  };
  const Case cases[] = {
      {"ok.dat", true, "ok.dat"},
      {"Sub/ok.dat", true, "Sub/ok.dat"},
      {"Sub\\deeper\\ok.dat", true, "Sub/deeper/ok.dat"},
      {"./Sub/../Sub/again.dat", true, "Sub/again.dat"},
      {"../outside.dat", false, ""},
      {"..\\outside.dat", false, ""},
      {"Sub/../../outside.dat", false, ""},
      {"/tmp/qelpaths-outside.dat", false, ""},
      {"\\outside.dat", false, ""},
      {"C:outside.dat", false, ""},
      {"out/outside.dat", false, ""},
      {"Sub/", false, ""},
  };
  for (const Case& c : cases) {
    const std::string dir = MakeScratchDir();
    ASSERT_EQ(0, ::symlink(outside.c_str(), (dir + "out").c_str()));
    DictionaryBuilder b("PATHS");
    b.Record("ITEM", b.DataFile(c.name)).Field("ID", "l", KeyUnique);
    ASSERT_EQ(0, b.WriteDbd(dir));
    TestTask task(dir);
    int opened = RdmOpenDb("PATHS", "x", *task);
    int32_t id = 7;
    int written = RdmFillNew(10000, &id, *task, 0);
    if (c.accepted) {
      EXPECT_EQ(0, opened) << c.name;
      EXPECT_EQ(0, written) << c.name;
      EXPECT_TRUE(Exists(dir + c.lands)) << c.name;
    } else {
      EXPECT_EQ(kRdmBadDictionary, opened) << c.name;
      EXPECT_NE(0, written) << c.name;
    }
    task.Close();
    EXPECT_FALSE(Exists(outside + "outside.dat")) << c.name;
    EXPECT_FALSE(Exists(dir + "../outside.dat")) << c.name;
    EXPECT_FALSE(Exists("/tmp/qelpaths-outside.dat")) << c.name;
  }
}

// One file named twice (as a data and a key file, or twice as one kind)
// would be read with two page sizes at once.
TEST(StoragePaths, AFileNamedTwiceIsRefused) {
  for (const char* second : {"items.dat", "./items.dat", "Items.dat"}) {
    const std::string dir = MakeScratchDir();
    DictionaryBuilder b("TWICE");
    int32_t data = b.DataFile("items.dat");
    int32_t keys = b.KeyFile(second);
    b.Record("ITEM", data).KeyFile(keys).Field("ID", "l", KeyUnique);
    ASSERT_EQ(0, b.WriteDbd(dir));
    // The case is matched to an existing file, so both names find one.
    { std::ofstream(dir + "items.dat", std::ios::binary); }
    TestTask task(dir);
    EXPECT_EQ(kRdmBadDictionary, RdmOpenDb("TWICE", "x", *task)) << second;
  }
}

}  // namespace
