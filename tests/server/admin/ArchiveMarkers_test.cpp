// The markers of a long administration task are reset on every way out.
#include "server/admin/ArchiveMarkers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "server/core/ServerParamFile.h"
#include "support/TestPaths.h"

namespace qeltest {
namespace {

// Throws past live archive markers for each reset order and checks their values before and after.
// Values are read through a new ServerParamFile each time.
std::string Marker(const std::string& home, const char* name) {
  std::string value;
  qel::ServerParamFile(home).GetAttribute(name, value);
  return value;
}

TEST(ArchiveMarkers, AreSetWhileTheTaskRunsAndResetWhenItThrows) {
  for (auto order :
       {qel::ArchiveMarkers::ResetOrder::kStateFirst, qel::ArchiveMarkers::ResetOrder::kArchiveStateFirst}) {
    const std::string home = MakeScratchDir();
    // The file starts with state 0 and no archiveprocstate, so both values of 1 come from the
    // constructor.
    std::ofstream(home + "qelsrv.xml") << "<serverparams><qelsrv state=\"0\"/><databases/></serverparams>";
    try {
      qel::ArchiveMarkers markers(home, order);
      EXPECT_EQ(Marker(home, "state"), "1");
      EXPECT_EQ(Marker(home, "archiveprocstate"), "1");
      throw std::runtime_error("archive failed");
    } catch (const std::runtime_error&) {
    }
    // The throw has left the scope of markers, so its destructor has already run here.
    EXPECT_EQ(Marker(home, "state"), "0");
    EXPECT_EQ(Marker(home, "archiveprocstate"), "0");
  }
}

}  // namespace
}  // namespace qeltest
