// The information exports through the library: version, a slot's
// dictionary image, the company data file, a data file's start stamp and
// the dictionary-file block of a served database, and the announcement of
// the served databases.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "include/qeldb.h"
#include "server/core/ServerParamFile.h"
#include "support/OutsideClient.h"
#include "tests/server/engine/BlobHost.h"

namespace qeltest {
namespace {

// Information exports are called on a host whose parameter file serves two databases: listdb, with
// a dictionary and data in its folder, and nofiles, whose folder starts empty. The expected values
// are mostly read from the same files on disk, so the tests compare what an export returns with
// what is really stored. Blocks returned through a pointer belong to the caller until they are
// handed back with SrvFreePtr. File information additionally needs a service session of the
// database, which one test starts through an outside client.
std::string Params(const std::string& folder, const std::string& emptyFolder) {
  // Only listdb names a company data file and carries a dbstart. The number 778899 is there to be
  // recognised: a later test checks that it has been replaced.
  return "<?xml version=\"1.0\"?>\n<serverparams>\n  <qelsrv synctimeout=\"5000\" debuglog=\"0\"/>\n"
         "  <databases>\n    <listdb regdbpath=\"" +
         folder +
         "\" reglmgrname=\"LM1\" regcompdatafname=\"company.dat\" dbstart=\"778899\"/>\n"
         "    <nofiles regdbpath=\"" +
         emptyFolder + "\" reglmgrname=\"LM2\"/>\n  </databases>\n</serverparams>\n";
}

// The temporary stream is closed at the end of the statement, so the file is complete on disk when
// the function returns. Writing a std::string in binary mode keeps zero bytes.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class InfoExportsTest : public ::testing::Test {
 protected:
  InfoExportsTest() : folder_(MakeScratchDir()), empty_(MakeScratchDir()), host_(Params(folder_, empty_)) {
    WriteListDb(folder_, {MakeItem(1, 1, "a", 0)});
  }

  // Members are initialised in the order of their declaration, so both folders must stay above
  // host_, whose parameters are built from their paths.
  std::string folder_;
  std::string empty_;
  ServerHost host_;
};

TEST_F(InfoExportsTest, VersionNeedsItsExactBlock) {
  uint32_t flag = 0;
  uint32_t version[4] = {7, 7, 7, 7};
  // The block is four 32-bit numbers, 16 bytes. With 12 the call is refused, and the 7 shows that
  // the version array was left alone.
  EXPECT_EQ(QELDB_EXPORT(host_, SrvGetQelVersion)(&flag, 12, version), 10036u);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(version[0], 7u);
  ASSERT_EQ(QELDB_EXPORT(host_, SrvGetQelVersion)(&flag, 16, version), 0u);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(version[0], uint32_t{QELDB_VERSION_MAJOR});
  EXPECT_EQ(version[1], uint32_t{QELDB_VERSION_MINOR});
  EXPECT_EQ(version[2], uint32_t{QELDB_VERSION_PATCH});
}

TEST_F(InfoExportsTest, DescriptionOfAnOpenSlotIsItsDictionary) {
  uint32_t user = LogonWithBlobs(host_, "ANNA", 0);
  ASSERT_EQ(QELDB_EXPORT(host_, SrvOpenDbExA)(user, kDb, "LISTDB", 0), 0u);
  void* image = nullptr;
  uint32_t length = 0;
  // Slot 5 was never opened; only kDb was.
  EXPECT_EQ(QELDB_EXPORT(host_, SrvGetDbDescription)(user, 5, &image, &length), 10004u);
  ASSERT_EQ(QELDB_EXPORT(host_, SrvGetDbDescription)(user, kDb, &image, &length), 0u);
  const std::string dbd = ServerHost::ReadFile(folder_ + "LISTDB.dbd");
  // The image is compared by its returned length, because a dictionary is binary and may contain
  // zero bytes.
  EXPECT_EQ(std::string(static_cast<const char*>(image), length), dbd);
  QELDB_EXPORT(host_, SrvFreePtr)(image);
}

TEST_F(InfoExportsTest, CompanyDataFileComesWhole) {
  uint32_t user = LogonWithBlobs(host_, "ANNA", 0);
  void* data = nullptr;
  uint32_t size = 0;
  // The parameter names company.dat, but the file does not exist yet. The pointer must stay null,
  // so that a caller has nothing to free.
  EXPECT_EQ(QELDB_EXPORT(host_, SrvGetCompanyDataFile)(user, &data, &size), 10011u);
  EXPECT_EQ(data, nullptr);
  // The length must be given: 8 characters, a zero byte and 8 more make 17. Built from the literal
  // alone, the string would end after "Qel Kft." and the test would not notice a file cut at its
  // first zero byte.
  const std::string content("Qel Kft.\0Budapest", 17);
  WriteFile(folder_ + "company.dat", content);
  ASSERT_EQ(QELDB_EXPORT(host_, SrvGetCompanyDataFile)(user, &data, &size), 0u);
  EXPECT_EQ(std::string(static_cast<const char*>(data), size), content);
  QELDB_EXPORT(host_, SrvFreePtr)(data);
  // No client has logged on as user 40.
  EXPECT_EQ(QELDB_EXPORT(host_, SrvGetCompanyDataFile)(40, &data, &size), 10014u);
}

// The name is a parameter a client may set: only files of the database
// folder (sub-folders too) are handed out.
TEST_F(InfoExportsTest, CompanyDataFileStaysInTheDatabaseFolder) {
  const std::string outside = MakeScratchDir();
  WriteFile(outside + "secret.dat", "not yours");
  ASSERT_EQ(::mkdir((folder_ + "Sub").c_str(), 0755), 0);
  WriteFile(folder_ + "Sub/inner.dat", "inside");
  ASSERT_EQ(::symlink((outside + "secret.dat").c_str(), (folder_ + "link.dat").c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (folder_ + "linkdir").c_str()), 0);
  std::string up;
  // One "../" for each slash of the folder is enough to reach the root: "/tmp/x/" has three
  // slashes and gives "../../../". Surplus steps stay at the root, so the path built below from
  // this prefix and the outside folder, less its leading slash, really leads to the secret file.
  for (size_t i = 0, depth = std::count(folder_.begin(), folder_.end(), '/'); i < depth; ++i) up += "../";
  struct Case {
    std::string name;
    uint32_t status;
  };
  // The accepted names show that backslashes, another letter case and ".." steps that stay inside
  // are all resolved. The refused ones leave the folder by "..", by an absolute path, or through a
  // symbolic link to a file or to a folder; the empty name is refused too.
  const Case cases[] = {
      {"Sub/inner.dat", 0},
      {"sub\\INNER.dat", 0},
      {"./Sub/../Sub/inner.dat", 0},
      {"../secret.dat", 10011},
      {up + outside.substr(1) + "secret.dat", 10011},
      {outside + "secret.dat", 10011},
      {"Sub/../../secret.dat", 10011},
      {"link.dat", 10011},
      {"linkdir/secret.dat", 10011},
      {"", 10011},
  };
  for (const Case& c : cases) {
    // Each case sets the name through one client and reads the file through another, and both log
    // off so that the next round can log on under the same names.
    uint32_t admin = LogonWithBlobs(host_, "ADMIN", 0);
    ASSERT_EQ(QELDB_EXPORT(host_, SrvSetServerParam)(admin, "regcompdatafname", c.name.c_str()), 0u)
        << c.name;
    QELDB_EXPORT(host_, SrvLogoffUser)(admin);
    uint32_t user = LogonWithBlobs(host_, "ANNA", 0);
    void* data = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(QELDB_EXPORT(host_, SrvGetCompanyDataFile)(user, &data, &size), c.status) << c.name;
    if (c.status == 0) {
      EXPECT_EQ(std::string(static_cast<const char*>(data), size), "inside") << c.name;
    }
    QELDB_EXPORT(host_, SrvFreePtr)(data);
    QELDB_EXPORT(host_, SrvLogoffUser)(user);
  }
}

TEST_F(InfoExportsTest, FileInfoReadsTheStampOfAFileOfTheFolder) {
  uint32_t marker0 = 1, size0 = 1, stamp0 = 0;
  // No service session of LISTDB exists yet, so even a file that is there is refused.
  EXPECT_EQ(QELDB_EXPORT(host_, SrvGetV3FileInfo)(0, "LISTDB", "LISTDB/item.dat", &marker0, &size0, &stamp0),
            10039u);
  // An outside client starts the database's service session (its log-on
  // fails: the folder has no SYSDB, but the service stays registered).
  uint32_t outside = 0;
  EXPECT_NE(LogOnOutside(host_, OutsideLogon{"LISTDB", "ANNA", "pw"}, outside), 0u);
  // Its start check wrote a new dbstart, the marker that the export reports.
  int32_t start = 0;
  ASSERT_EQ(qel::ServerParamFile(host_.Home(), "databases/listdb").GetAttributeLong("dbstart", start), 0u);
  EXPECT_NE(start, 778899);
  // The stamp takes bytes 12 to 15, so a file needs at least 16 bytes; this one has 14.
  WriteFile(folder_ + "short.bin", std::string(14, 'x'));
  const std::string data = ServerHost::ReadFile(folder_ + "LISTDB/item.dat");
  ASSERT_GE(data.size(), 16u);
  uint32_t dataStamp = 0;
  // Copied out with memcpy, since the bytes of a string need not be aligned for a 32-bit read.
  std::memcpy(&dataStamp, data.data() + 12, 4);
  struct Case {
    const char* database;
    const char* file;
    uint32_t status;
    uint32_t marker;
    uint32_t size;
  };
  const Case cases[] = {
      {"LISTDB", "LISTDB/item.dat", 0, static_cast<uint32_t>(start), static_cast<uint32_t>(data.size())},
      // Too short to hold a stamp: no stamp and no marker, however the read ends.
      {"LISTDB", "short.bin", 10011, 0, 14},
      {"LISTDB", "missing.dat", 10011, 0, 0},
      {"LISTDB", "../item.dat", 10011, 0, 0},
      // Databases without a service session.
      {"NOFILES", "item.dat", 10039, 0, 0},
      {"UNKNOWN", "item.dat", 10039, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.database) + "/" + c.file);
    // The starting values are not 0, so the zeros expected on failure must have been written by
    // the call. The stamp is the opposite: on failure its starting value must survive.
    uint32_t marker = 1, size = 1, stamp = 0xDEADBEEF;
    EXPECT_EQ(QELDB_EXPORT(host_, SrvGetV3FileInfo)(0, c.database, c.file, &marker, &size, &stamp), c.status);
    EXPECT_EQ(marker, c.marker);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(stamp, c.status == 0 ? dataStamp : 0xDEADBEEF);
  }
}

TEST_F(InfoExportsTest, BinaryDescriptorHoldsEveryDictionaryOfTheFolder) {
  void* block = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(QELDB_EXPORT(host_, SrvGetAllBinaryDescriptor)(0, "LISTDB", &block, &size), 0u);
  const std::string dbd = ServerHost::ReadFile(folder_ + "LISTDB.dbd");
  // The block is a 4-byte count, then for each dictionary a 260-byte name, a 4-byte length and the
  // bytes themselves. The length therefore stands at offset 264 and the dictionary starts at 268.
  ASSERT_EQ(size, 4 + 264 + dbd.size());
  const auto* bytes = static_cast<const char*>(block);
  uint32_t count = 0, length = 0;
  std::memcpy(&count, bytes, 4);
  std::memcpy(&length, bytes + 4 + 260, 4);
  EXPECT_EQ(count, 1u);
  EXPECT_STREQ(bytes + 4, "LISTDB");
  EXPECT_EQ(length, dbd.size());
  EXPECT_EQ(std::string(bytes + 4 + 264, length), dbd);
  QELDB_EXPORT(host_, SrvFreePtr)(block);

  // A served database without any dictionary is no error: the block then holds just the count, 0.
  ASSERT_EQ(QELDB_EXPORT(host_, SrvGetAllBinaryDescriptor)(0, "NOFILES", &block, &size), 0u);
  ASSERT_EQ(size, 4u);
  std::memcpy(&count, block, 4);
  EXPECT_EQ(count, 0u);
  QELDB_EXPORT(host_, SrvFreePtr)(block);

  EXPECT_EQ(QELDB_EXPORT(host_, SrvGetAllBinaryDescriptor)(0, "UNKNOWN", &block, &size), 10059u);
}

TEST_F(InfoExportsTest, BinaryDescriptorRefusesAFileThatDoesNotReadWhole) {
  // Measured with a length that reading does not deliver.
  ASSERT_EQ(::mkdir((empty_ + "BROKEN.dbd").c_str(), 0755), 0);
  void* block = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(QELDB_EXPORT(host_, SrvGetAllBinaryDescriptor)(0, "NOFILES", &block, &size), 10011u);
  EXPECT_EQ(block, nullptr);
}

TEST_F(InfoExportsTest, SessionStartNamesEveryServedDatabase) {
  ASSERT_EQ(QELDB_EXPORT(host_, SrvInitSessions)(), 0u);
  // Both databases are announced, even NOFILES, whose folder holds no dictionary.
  const std::string log = host_.ServerLog();
  EXPECT_NE(log.find(" - Init database: LISTDB\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" - Init database: NOFILES\n"), std::string::npos) << log;
}

TEST(SessionStart, SaysWhenNothingIsServed) {
  struct Case {
    std::string params;
    const char* line;
  };
  const Case cases[] = {
      {"", " - Bad server param file structure or file not found!\n"},
      {"<serverparams><qelsrv/><databases/></serverparams>", " - No database found!\n"},
  };
  for (const Case& c : cases) {
    ServerHost host(c.params);
    // The start succeeds even with nothing to serve; only the log tells the two cases apart.
    ASSERT_EQ(QELDB_EXPORT(host, SrvInitSessions)(), 0u);
    EXPECT_NE(host.ServerLog().find(c.line), std::string::npos) << host.ServerLog();
  }
}

}  // namespace
}  // namespace qeltest
