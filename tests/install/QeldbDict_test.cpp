// The dictionary tool as a host runs it: a description in, a dictionary or a
// message out. A key that would be field 1 is refused, since SrvDefineKey
// takes 1 for natural order.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/TestPaths.h"

namespace qeltest {
namespace {

struct Outcome {
  int exitCode = -1;
  std::string output;  // stdout and stderr
  bool written = false;
};

// Runs the tool through the shell on the description. If the pipe can't be opened, exitCode stays
// -1, which matches neither expected code, so the test fails.
Outcome RunDict(const std::string& description) {
  const std::string folder = MakeScratchDir();
  const std::string path = folder + "shop.qdd";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // tool starts.
  std::ofstream(path) << description;
  // popen reads only stdout, so 2>&1 is needed to catch messages sent to stderr.
  const std::string command =
      std::string(ToolsDir()) + "/qeldb_dict '" + path + "' '" + folder + "out/' 2>&1";
  Outcome outcome;
  std::filesystem::create_directories(folder + "out");
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return outcome;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) outcome.output += buffer;
  const int status = pclose(pipe);
  // pclose returns a wait status, not the exit code itself; an end by signal becomes -1.
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.written = std::filesystem::exists(folder + "out/SHOP.dbd");
  return outcome;
}

// Fields count from 0 in the first record and from 1000 in the second, so a second entry is 1 or
// 1001. A compound key takes a number too: after ID (0), BYID would be 1. In the first accepted
// case the plain NAME takes 1, which leaves 2 for the key CITY.
TEST(QeldbDict, RefusesAKeyNumberedOne) {
  struct Case {
    const char* what;
    const char* description;
    bool refused;
  } cases[] = {
      {"a key field second in the first record",
       "database SHOP\nrecord CUSTOMER\nfield ID l\nfield NAME c21 unique\n", true},
      {"a duplicates key field second in the first record",
       "database SHOP\nrecord CUSTOMER\nfield ID l unique\nfield NAME c21 duplicates\n", true},
      {"a compound key second in the first record",
       "database SHOP\nrecord CUSTOMER\nfield ID l\nkey BYID unique ID\n", true},
      {"a plain field second in the first record",
       "database SHOP\nrecord CUSTOMER\nfield ID l unique\nfield NAME c21\nfield CITY c21 duplicates\n",
       false},
      {"a key field second in the second record (1001)",
       "database SHOP\nrecord CUSTOMER\nfield ID l unique\nrecord ORDER\nfield ID l\nfield CUSTOMER l "
       "duplicates\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = RunDict(c.description);
    EXPECT_EQ(outcome.exitCode, c.refused ? 2 : 0) << outcome.output;
    EXPECT_EQ(outcome.written, !c.refused) << outcome.output;
    if (c.refused) {
      // Each refused description has its key on the fourth line, after the database, record and ID
      // lines, hence the 4.
      EXPECT_NE(outcome.output.find("shop.qdd:4: the key"), std::string::npos) << outcome.output;
      EXPECT_NE(outcome.output.find("natural order"), std::string::npos) << outcome.output;
    }
  }
}

}  // namespace
}  // namespace qeltest
