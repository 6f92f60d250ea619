// Damaged and hostile database files through the library: a damaged data
// file refuses the open with "damaged" and a log line; a dictionary whose
// file table leaves the database folder is refused and writes nothing
// outside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "support/RoadHost.h"

namespace qeltest {
namespace {

constexpr uint32_t kDamaged = 10065;

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A client of ROAD with one customer written and the database closed again.
class HostileFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = road_.Client("ANNA");
    Customer c = MakeCustomer(0, "kept", 40);
    ASSERT_EQ(road_.Insert(user_, c), 0u);
    ASSERT_EQ(road_.SrvCloseDb(user_, kDb), 0u);
  }
  void TearDown() override { road_.SrvLogoffUser(user_); }
  RoadHost road_;
  uint32_t user_ = 0;
};

TEST_F(HostileFilesTest, ADamagedDataFileRefusesTheOpenAndIsLogged) {
  const std::string path = road_.Folder() + "ROAD/cust.dat";
  std::string bytes = ServerHost::ReadFile(path);
  ASSERT_GT(bytes.size(), 4096u);
  bytes[0] = 'X';
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_EQ(road_.SrvOpenDbExA(user_, kDb, "ROAD", 1), kDamaged);
  Customer more = MakeCustomer(0, "more", 41);
  EXPECT_NE(road_.Insert(user_, more), 0u);
  // Left as it was found, for whoever mends it.
  EXPECT_EQ(ServerHost::ReadFile(path), bytes);
  const std::string log = ServerHost::ReadFile(road_.Folder() + "qedbsrv.rdm");
  EXPECT_NE(log.find("cust.dat is damaged"), std::string::npos) << log;
}

TEST_F(HostileFilesTest, ADictionaryNamingFilesOutsideItsFolderIsRefused) {
  const std::string parent = road_.Folder() + "../";
  for (const char* name : {"../evil.dat", "..\\evil.dat", "/tmp/qelhostile-evil.dat"}) {
    DictionaryBuilder b("EVIL");
    b.Record("ITEM", b.DataFile(name)).Field("ID", "l", KeyUnique);
    ASSERT_EQ(b.WriteDbd(road_.Folder()), 0);
    EXPECT_NE(road_.SrvOpenDbExA(user_, 1, "EVIL", 1), 0u) << name;
    int32_t id = 5;
    void* p = &id;
    EXPECT_NE(road_.SrvNewRec(user_, 1, 10000, sizeof id, &p), 0u) << name;
    EXPECT_FALSE(Exists(parent + "evil.dat")) << name;
    EXPECT_FALSE(Exists("/tmp/qelhostile-evil.dat")) << name;
  }
}

TEST_F(HostileFilesTest, ADamagedKeyFileOpensAndSaysDamaged) {
  const std::string path = road_.Folder() + "ROAD/customer.key";
  std::string bytes = ServerHost::ReadFile(path);
  ASSERT_GT(bytes.size(), 4096u);
  bytes[0] = 'X';
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  ASSERT_EQ(road_.SrvOpenDbExA(user_, kDb, "ROAD", 1), 0u);
  ASSERT_EQ(road_.SrvDefineKey(user_, kDb, kCustomer, kCustName), 0u);
  Customer found = MakeCustomer(0, "kept", 0);
  void* p = &found;
  EXPECT_EQ(road_.SrvFindRec(user_, kDb, kCustomer, kCustomerSize, &p), kDamaged);
  Customer more = MakeCustomer(0, "more", 41);
  EXPECT_EQ(road_.Insert(user_, more), kDamaged);
  const std::string log = ServerHost::ReadFile(road_.Folder() + "qedbsrv.rdm");
  EXPECT_NE(log.find("customer.key is damaged"), std::string::npos) << log;
}

// One wrong byte anywhere in a dictionary whose files exist: the open
// answers, whatever it answers, and the process goes on.
TEST_F(HostileFilesTest, EveryOneByteDamageOfADictionaryGivesAStatus) {
  const std::string path = road_.Folder() + "ROAD.dbd";
  const std::string sound = ServerHost::ReadFile(path);
  ASSERT_FALSE(sound.empty());
  for (size_t at = 0; at < sound.size(); ++at) {
    for (uint8_t flip : {0x01, 0xFF}) {
      std::string bytes = sound;
      bytes[at] = static_cast<char>(bytes[at] ^ flip);
      std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
      if (road_.SrvOpenDbExA(user_, kDb, "ROAD", 1) == 0) {
        Customer more = MakeCustomer(0, "more", 41);
        road_.Insert(user_, more);
        road_.SrvCloseDb(user_, kDb);
      }
    }
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << sound;
  EXPECT_EQ(road_.SrvOpenDbExA(user_, kDb, "ROAD", 1), 0u);
}

}  // namespace
}  // namespace qeltest
