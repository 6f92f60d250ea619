// Restructuring a tablespace through the loaded library with our dbrev tool.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "AdminHost.h"
#include "QelUtils/Unaligned.h"
#include "RoadRevision.h"

namespace qeltest {
namespace {

namespace fs = std::filesystem;

#pragma pack(push, 1)
// The record after the revision, packed to 4 + 21 + 4 + 31 = 60 bytes. Its size is passed as the
// record length, so it has to agree with the fields RevisedRoad gives the table.
struct WideCustomer {
  int32_t id;
  char name[21];
  int32_t age;
  char email[31];
};
#pragma pack(pop)

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ROAD with AGE widened to a long and a new EMAIL field; `uniqueNames` makes
// NAME a unique key.
std::vector<uint8_t> RevisedRoad(bool uniqueNames = false) {
  DictionaryBuilder b("ROAD");
  // The callback supplies only the customer's changed fields; the other tables come from
  // AddRoadTables as they are, so the revision concerns one table.
  AddRoadTables(b, [&](DictionaryBuilder::RecordBuilder& customer) {
    customer.Field("NAME", "c21", uniqueNames ? KeyUnique : KeyDuplicates)
        .Field("AGE", "l")
        .Field("EMAIL", "c31");
  });
  return b.Image();
}

// ROAD begins with four customers and one order. BELA occurs twice on purpose: that is allowed
// while names may repeat, and it is what makes the revision to unique names fail.
class RestructureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = host_.Client("ANNA");
    for (const char* name : {"ADA", "BELA", "BELA", "CILI"}) {
      // The age is ten times the length of the name, so each can be checked after the conversion:
      // ADA is 30, BELA and CILI are 40.
      Customer c = MakeCustomer(0, name, static_cast<int16_t>(std::strlen(name) * 10));
      void* p = &c;
      ASSERT_EQ(host_.SrvNewRec(user_, kDb, kCustomer, kCustomerSize, &p), 0u);
    }
    Order o{7, 42, 99};
    void* p = &o;
    ASSERT_EQ(host_.SrvNewRec(user_, kDb, kOrders, kOrderSize, &p), 0u);
    // Taken before any revision, as the reference for the backup, for the unchanged files after a
    // failure and for the revision with an equal dictionary.
    oldDictionary_ = ReadAll(host_.Road() + "ROAD.dbd");
  }
  // Finds the folders a revision leaves its old files in, recognised by a name of at least 14
  // characters that starts with a digit. An empty result therefore means that no files were
  // replaced. The paths end in a slash so that file names can be appended.
  std::vector<std::string> BackupFolders() {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(host_.Road())) {
      const std::string name = entry.path().filename().string();
      if (entry.is_directory() && name.size() >= 14 && std::isdigit(static_cast<unsigned char>(name[0]))) {
        found.push_back(entry.path().string() + "/");
      }
    }
    return found;
  }

  AdminHost host_;
  uint32_t user_ = 0;
  std::string oldDictionary_;
};

// Without a service session there are no start stamps to rewrite.
constexpr uint32_t kRevisedNotRestamped = 0;

TEST_F(RestructureTest, TheToolCarriesEveryRecordFieldByFieldIntoTheNewStructure) {
  // BOB is a client before the revision and keeps his user number, so the loop below shows that
  // others are also brought back onto the new files.
  uint32_t bob = host_.Client("BOB");
  const std::vector<uint8_t> image = RevisedRoad();
  EXPECT_EQ(host_.SrvRestructure(user_, "ROAD", image.data(), static_cast<uint32_t>(image.size())),
            kRevisedNotRestamped);

  for (uint32_t user : {user_, bob}) {
    std::vector<std::string> rows = host_.Records(user, kDb, kCustomer, sizeof(WideCustomer));
    ASSERT_EQ(rows.size(), 4u);
    WideCustomer c;
    // The second record is the first BELA: her age of 40 must survive the step from a short to a
    // long, and the new EMAIL must be empty.
    std::memcpy(&c, rows[1].data(), sizeof c);
    EXPECT_STREQ(c.name, "BELA");
    // The cast makes a copy. EXPECT_EQ takes its arguments by reference, and age lies at the
    // unaligned offset 25 of a packed struct.
    EXPECT_EQ(static_cast<int>(c.age), 40);
    EXPECT_STREQ(c.email, "");
    EXPECT_EQ(host_.Records(user, kDb, kOrders, kOrderSize).size(), 1u);
  }
  // The installed dictionary is the passed image byte for byte, while the old one and its data
  // files have moved to the backup folder.
  EXPECT_EQ(ReadAll(host_.Road() + "ROAD.dbd"), std::string(image.begin(), image.end()));
  const std::vector<std::string> backups = BackupFolders();
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(ReadAll(backups[0] + "ROAD.dbd"), oldDictionary_);
  EXPECT_TRUE(fs::exists(backups[0] + "ROAD/cust.dat"));
  EXPECT_FALSE(fs::exists(host_.Road() + "dbwork.dbd"));
  // The keys of the new files work.
  WideCustomer key{};
  std::strcpy(key.name, "CILI");
  // The search uses whichever key is defined, so the name key is chosen first; only the name in
  // the buffer is filled.
  ASSERT_EQ(host_.SrvDefineKey(user_, kDb, kCustomer, kCustName), 0u);
  void* p = &key;
  EXPECT_EQ(host_.SrvFindRec(user_, kDb, kCustomer, sizeof key, &p), 0u);
}

// With the same dictionary there is nothing to convert: the call succeeds, makes no backup folder,
// and records keep their old length.
TEST_F(RestructureTest, AnEqualDictionaryChangesNothing) {
  const std::vector<uint8_t> same(oldDictionary_.begin(), oldDictionary_.end());
  EXPECT_EQ(host_.SrvRestructure(user_, "ROAD", same.data(), static_cast<uint32_t>(same.size())),
            kRevisedNotRestamped);
  EXPECT_TRUE(BackupFolders().empty());
  EXPECT_EQ(host_.Records(user_, kDb, kCustomer, kCustomerSize).size(), 4u);
}

TEST_F(RestructureTest, AFailingRevisionLeavesTheOldFilesAndResumesTheUsers) {
  // NAME becomes unique, so the second BELA cannot be carried over. The tool's code 6 goes to the
  // log, and the caller gets 10072.
  const std::vector<uint8_t> image = RevisedRoad(true);
  EXPECT_EQ(host_.SrvRestructure(user_, "ROAD", image.data(), static_cast<uint32_t>(image.size())), 10072u);
  EXPECT_EQ(ReadAll(host_.Road() + "ROAD.dbd"), oldDictionary_);
  // Reading with the old record length works only if the old files are in place and the user has
  // been resumed.
  EXPECT_EQ(host_.Records(user_, kDb, kCustomer, kCustomerSize).size(), 4u);
  EXPECT_NE(ReadAll(host_.Road() + "qedbsrv.rdm")
                .find("dbrev failed return code: 6 (DUPLICATED KEY VALUE) on revise ROAD.ROAD"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(host_.Road() + "dbwork.dbd"));
}

// With an empty name the data is a list: a four-byte count, then for each entry a name ending in
// zero, a four-byte image length and the image. Each case breaks off at a different point, and
// each must give 10036.
TEST_F(RestructureTest, ListsThatDoNotFitTheirLengthAndBadNamesAreRefused) {
  std::vector<uint8_t> list(4, 0);
  StoreUnaligned<uint32_t>(list.data(), 1);
  const std::string name = "ROAD";
  list.insert(list.end(), name.begin(), name.end());
  list.push_back(0);
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"no count", {1, 0}},
      {"name without its end", {1, 0, 0, 0, 'R', 'O'}},
      {"no image length", list},
      {"image past the end",
       [&] {
         std::vector<uint8_t> l = list;
         // The length says 255 bytes, but only two follow.
         l.insert(l.end(), {0xFF, 0, 0, 0, 1, 2});
         return l;
       }()},
      {"second entry missing",
       [&] {
         std::vector<uint8_t> l = list;
         // The count says two, but the data ends after one entry whose image length is 0.
         StoreUnaligned<uint32_t>(l.data(), 2);
         l.insert(l.end(), {0, 0, 0, 0});
         return l;
       }()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_.SrvRestructure(user_, "", c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), 10036u)
        << c.what;
  }
  // The shortest valid list: a count of 0 and no entries, which succeeds without doing anything.
  std::vector<uint8_t> empty(4, 0);
  EXPECT_EQ(host_.SrvRestructure(user_, "", empty.data(), 4), kRevisedNotRestamped) << "count 0";
  const std::vector<uint8_t> image = RevisedRoad();
  // Here a name is given, so the data is the image itself. The image is good; the name alone
  // causes the refusal.
  EXPECT_EQ(host_.SrvRestructure(user_, "..", image.data(), static_cast<uint32_t>(image.size())), 10039u);
  EXPECT_TRUE(BackupFolders().empty());
}

}  // namespace
}  // namespace qeltest
