// The server's stamp at byte 12 of a data file: a data file that the engine
// makes after the others carries theirs, a key file none.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "storage/StorageFixture.h"

namespace qeltest {
namespace {

uint32_t StampOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char bytes[16] = {};
  in.read(bytes, sizeof bytes);
  EXPECT_EQ(in.gcount(), 16) << path;
  uint32_t stamp = 0;
  std::memcpy(&stamp, bytes + 12, 4);
  return stamp;
}

void SetStamp(const std::string& path, uint32_t stamp) {
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(12);
  out.write(reinterpret_cast<const char*>(&stamp), 4);
  ASSERT_TRUE(out.good());
}

TEST(StorageStamp, AFileMadeLaterCarriesTheStampOfTheOthers) {
  const std::string dir = MakeScratchDir();
  WriteShopDictionary(dir);
  {
    TestTask task(dir);
    ASSERT_EQ(0, RdmOpenDb("SHOP", "x", *task));
    Customer c = MakeCustomer(1, "ANNA", "PECS", 30);
    ASSERT_EQ(0, RdmFillNew(kCustomer, &c, *task, 0));
  }
  EXPECT_EQ(StampOf(dir + "Shop/Cust.dat"), 0u) << "the first file of a database has nothing to take";
  // The server stamps the files of a database at its start.
  SetStamp(dir + "Shop/Cust.dat", 778899);
  {
    TestTask task(dir);
    ASSERT_EQ(0, RdmOpenDb("SHOP", "x", *task));
    int32_t next = 5;
    ASSERT_EQ(0, RdmFillNew(kCounter, &next, *task, 0));
  }
  EXPECT_EQ(StampOf(dir + "Shop/Counter.dat"), 778899u);
  EXPECT_EQ(StampOf(dir + "Shop/Cust.dat"), 778899u) << "a commit never writes the stamp of a file";
  EXPECT_EQ(StampOf(dir + "Shop/Cust.key"), 0u);
}

}  // namespace
}  // namespace qeltest
