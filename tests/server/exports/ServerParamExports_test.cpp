// The parameter exports for a logged-on client: every name through both
// exports, where each is kept and how its value is written, and the server
// parameters that take effect at the next call.
#include <gtest/gtest.h>

#include <string>

#include "support/RoadHost.h"
#include "tests/server/core/HeldApiMutex.h"

namespace qeltest {
namespace {

class ServerParamExports : public ::testing::Test {
 protected:
  ServerParamExports()
      : road_(" debuglog=\"0\" dbhome=\"/db/\" archivehome=\"/arch/\" clientchecktimeout=\"30\""),
        user_(road_.Client("ANNA")) {}

  // The status of the read; the value when it is 0.
  uint32_t Get(const char* name, std::string& value) {
    char* text = nullptr;
    uint32_t status = QELDB_EXPORT(road_.Host(), SrvGetServerParam)(user_, name, &text);
    if (status != 0) {
      EXPECT_EQ(text, nullptr) << name;
      return status;
    }
    value = text != nullptr ? text : "(null)";
    QELDB_EXPORT(road_.Host(), SrvFreePtr)(text);
    return status;
  }
  uint32_t Set(const char* name, const char* value) {
    return QELDB_EXPORT(road_.Host(), SrvSetServerParam)(user_, name, value);
  }
  std::string ParamFile() const { return ServerHost::ReadFile(road_.Home() + "qelsrv.xml"); }

  RoadHost road_;
  uint32_t user_;
};

TEST_F(ServerParamExports, EveryNameThroughBothExports) {
  const uint32_t kOk = 0, kNoParam = 10059, kReadOnly = 10069, kNotFound = 10002;
  struct Case {
    const char* name;  // as the client writes it: names are compared without regard to case
    const char* before;
    uint32_t readBefore;
    const char* value;  // what is set
    uint32_t written;
    const char* after;  // what is read back
  };
  const std::string folder = road_.Folder();
  const Case cases[] = {
      {"ArchiveHome", "/arch/", kOk, " /new arch/", kOk, " /new arch/"},
      {"DBHOME", "/db/", kOk, "/new/db/", kOk, "/new/db/"},
      {"debuglog", "0", kOk, " 12x", kOk, "12"},
      {"SyncTimeout", "5000", kOk, "7000 ms", kOk, "7000"},
      {"allowsameuid", nullptr, kNoParam, "1", kOk, "1"},
      {"clientchecktimeout", "30", kOk, "-15", kOk, "-15"},
      {"regdbpath", folder.c_str(), kOk, "/elsewhere/", kReadOnly, folder.c_str()},
      {"RegLmgrName", "LM1", kOk, "LM2", kReadOnly, "LM1"},
      {"regcompdatafname", nullptr, kNoParam, "comp 1.dat", kOk, "comp 1.dat"},
      {"RegDbPages", nullptr, kNoParam, " +25 pages", kOk, "25"},
      {"regowlpages", nullptr, kNoParam, "abc", kOk, "0"},
      {"archivepath", nullptr, kNoParam, "/arch/road/", kOk, "/arch/road/"},
      {"FileBlob.SCANS", nullptr, kNotFound, "20", kReadOnly, nullptr},
      {"state", nullptr, kNoParam, "1", kNoParam, nullptr},
      {"nosuch", nullptr, kNoParam, "1", kNoParam, nullptr},
      {"", nullptr, kNoParam, "1", kNoParam, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string value = "unread";
    ASSERT_EQ(Get(c.name, value), c.readBefore);
    if (c.before != nullptr) {
      EXPECT_EQ(value, c.before);
    }
    const std::string file = ParamFile();
    ASSERT_EQ(Set(c.name, c.value), c.written);
    if (c.written != kOk) {
      EXPECT_EQ(ParamFile(), file) << "a refused write leaves the file";
    }
    value = "unread";
    EXPECT_EQ(Get(c.name, value), c.after != nullptr ? kOk : c.readBefore);
    if (c.after != nullptr) {
      EXPECT_EQ(value, c.after);
    }
  }
  // Each value went into its own element, as the numbers' decimal text.
  const std::string file = ParamFile();
  const size_t road = file.find("<road ");
  ASSERT_NE(road, std::string::npos) << file;
  for (const char* attribute : {"regdbpages=\"25\"", "regowlpages=\"0\"", "regcompdatafname=\"comp 1.dat\"",
                                "archivepath=\"/arch/road/\""}) {
    EXPECT_GT(file.find(attribute), road) << attribute << "\n" << file;
  }
  for (const char* attribute : {"debuglog=\"12\"", "synctimeout=\"7000\"", "clientchecktimeout=\"-15\""}) {
    EXPECT_LT(file.find(attribute), road) << attribute << "\n" << file;
  }
}

TEST_F(ServerParamExports, ASecondLogOnOfTheSameNameWaitsForItsParameter) {
  uint32_t twin = 99;
  ASSERT_EQ(road_.SrvCreateDbHandler(&twin), 0u);
  std::vector<uint8_t> logon = RoadHost::LogonRecordOf("ANNA");
  EXPECT_EQ(road_.SrvInitUserEx(twin, logon.data()), 10053u);
  ASSERT_EQ(Set("allowsameuid", "1"), 0u);
  ASSERT_EQ(road_.SrvCreateDbHandler(&twin), 0u);
  EXPECT_EQ(road_.SrvInitUserEx(twin, logon.data()), 0u) << "read again after the write";
  road_.SrvLogoffUser(twin);
}

// Another host process holds the API mutex for two seconds at most: a call
// that waits no longer than the new time-out gives up while it is held.
TEST_F(ServerParamExports, AShorterSyncTimeoutHoldsFromTheNextCall) {
  ASSERT_EQ(Set("synctimeout", "100"), 0u);
  HeldApiMutex holder(2000);
  ASSERT_TRUE(holder.held);
  // The old time-out (5000 ms) would outlast the holder and succeed.
  EXPECT_EQ(QELDB_EXPORT(road_.Host(), SrvisFalse)(user_), 10054u);
  holder.Release();
  EXPECT_EQ(QELDB_EXPORT(road_.Host(), SrvisFalse)(user_), 0u);
}

}  // namespace
}  // namespace qeltest
