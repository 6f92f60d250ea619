// The statuses and log lines of every exit code of the revision tool, with
// the server started inside the test program and a stand-in tool in its
// home folder that exits with the code it is given.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "RoadRevision.h"
#include "dictionary/DbDescError.h"
#include "server/admin/DbUtils.h"
#include "support/InProcessServer.h"

namespace qeltest {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class AdminInProcessTest : public InProcessServer {
 protected:
  void Params(const std::string& databases) {
    std::ofstream(folder_ + "qelsrv.xml", std::ios::binary)
        << "<serverparams><qelsrv dbhome=\"" + folder_ + "dbhome/\" archivehome=\"" + folder_ +
               "archhome/\" initadminpsw=\"Secret_1\"/><databases>" + databases +
               "</databases></serverparams>";
  }
};

TEST_F(AdminInProcessTest, EveryExitCodeOfTheRevisionToolHasItsStatusAndLine) {
  Params("<road regdbpath=\"" + folder_ + "\" reglmgrname=\"LM1\"/>");
  // The stand-in in the home folder: exits with the code in dbrev.code.
  const std::string tool = folder_ + "dbrev";
  std::ofstream(tool) << "#!/bin/sh\nread code < \"${0%/*}/dbrev.code\"\nexit $code\n";
  ::chmod(tool.c_str(), 0755);
  DictionaryBuilder b("ROAD");
  AddRoadTables(b, [](DictionaryBuilder::RecordBuilder& customer) {
    customer.Field("NAME", "c21", KeyDuplicates).Field("AGE", "l");
  });
  const std::vector<uint8_t> image = b.Image();
  const struct {
    int code;
    uint32_t status;
    std::string text;
  } cases[] = {
      {1, 10071, "BAD COMMAND LINE"},    {2, 10011, "CAN NOT OPENING FILE"},
      {3, 10071, "FATAL COMPILE ERROR"}, {4, 10072, "FATAL EXEC ERROR"},
      {5, 10072, "WARNINGS IN EXEC"},    {6, 10072, "DUPLICATED KEY VALUE"},
      {7, 10044, SrvErrorText(10044)},   {8, 10044, SrvErrorText(10044)},
      {9, 10044, SrvErrorText(10044)},   {0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    std::ofstream(folder_ + "dbrev.code") << c.code << "\n";
    fs::remove(folder_ + "qedbsrv.rdm");
    qel::DbUtils utils;
    EXPECT_EQ(utils.Restructure(user_, "ROAD", image.data(), static_cast<uint32_t>(image.size())), c.status);
    const std::string log = ReadAll(folder_ + "qedbsrv.rdm");
    const std::string line =
        "dbrev failed return code: " + std::to_string(c.code) + " (" + c.text + ") on revise ROAD.ROAD\r\n";
    if (c.code == 0) {
      EXPECT_EQ(log.find("dbrev failed"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find("[E] "), std::string::npos) << log;
      EXPECT_NE(log.find(line), std::string::npos) << log;
    }
  }
}

}  // namespace
}  // namespace qeltest
