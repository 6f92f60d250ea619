// Two processes serving one database, each with its own service session and
// sequence cache, draw from one sequence at the same time: no value is handed
// out twice, and together they hand out every value of the blocks they took.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SysDbRows.h"
#include "include/qeldb.h"
#include "support/LibraryHost.h"
#include "support/OutsideClient.h"

namespace qeltest {
namespace {

constexpr const char* kParamsVar = "QEL_SEQUENCE_PARAMS";
constexpr const char* kPrefixVar = "QEL_SEQUENCE_PREFIX";
constexpr int kDraws = 400;

// Draws kDraws values of ORDERS: the values; `failure` the status that
// stopped the draws early. A block is taken under a lock that the other
// process may hold at that moment (10000): the draw is tried again.
std::vector<uint32_t> Draw(const ServerHost& host, uint32_t user, uint32_t& failure) {
  std::vector<uint32_t> values;
  auto next = QELDB_EXPORT(host, SrvGetNextId);
  failure = 0;
  for (int i = 0; i < kDraws && failure == 0; ++i) {
    uint32_t value = 0;
    for (int tries = 0; tries < 1000; ++tries) {
      failure = next(user, "ORDERS", &value);
      if (failure != SrvErrLock) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (failure == 0) values.push_back(value);
  }
  return values;
}

// The second process (see the test below): the parent's parameters (the
// same database folder with its start stamp), mutexes and lock manager, and
// a library of its own.
TEST(SequenceHelper, DrawFromTheSharedDatabase) {
  const char* params = std::getenv(kParamsVar);
  const char* prefix = std::getenv(kPrefixVar);
  if (params == nullptr || prefix == nullptr) GTEST_SKIP() << "runs only as the child of the sequence test";
  ServerHost host(ServerHost::ReadFile(params), prefix);
  uint32_t user = 99;
  if (uint32_t status = LogOnOutside(host, OutsideLogon{"ROAD", "TABLES", "secret", 7}, user)) {
    std::printf("log-on: %u\n", status);
    std::fflush(stdout);
    std::_Exit(3);
  }
  // The parent starts drawing once this one is ready to.
  if (::write(STDOUT_FILENO, "R\n", 2) != 2) std::_Exit(4);
  std::string out;
  uint32_t failure = 0;
  for (uint32_t value : Draw(host, user, failure)) out += "V " + std::to_string(value) + "\n";
  if (failure != 0) out += "failed: " + std::to_string(failure) + "\n";
  QELDB_EXPORT(host, SrvLogoffUser)(user);
  if (::write(STDOUT_FILENO, out.data(), out.size()) != static_cast<ssize_t>(out.size())) std::_Exit(4);
}

class SequenceProcessesTest : public LibraryHost {};

TEST_F(SequenceProcessesTest, NeverHandOutOneValueTwice) {
  {
    DbDescMap writer;
    writer.SetHandle(user_);
    ASSERT_TRUE(writer.OpenDb("SYSDB", kSystemDb, 0, false));
    // Small blocks: the processes take many in turn.
    SysDbRows(writer.GetDescRef("sysdb")).Sequence("ORDERS", 1, 1, 3);
  }
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::close(pipeFds[0]);
    ::setenv(kParamsVar, (road_.Home() + "qelsrv.xml").c_str(), 1);
    ::setenv(kPrefixVar, road_.Server().IpcPrefix().c_str(), 1);
    ::execl("/proc/self/exe", "sequence-child", "--gtest_filter=SequenceHelper.DrawFromTheSharedDatabase",
            nullptr);
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string output;
  char buf[4096];
  while (output.find("R\n") == std::string::npos && output.find("log-on") == std::string::npos) {
    const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
    if (n <= 0) break;
    output.append(buf, static_cast<size_t>(n));
  }
  uint32_t failure = 0;
  const std::vector<uint32_t> mine = Draw(road_.Server(), user_, failure);
  EXPECT_EQ(failure, 0u);
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) output.append(buf, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;

  std::vector<uint32_t> theirs;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("V ", 0) == 0) theirs.push_back(static_cast<uint32_t>(std::stoul(line.substr(2))));
  }
  ASSERT_EQ(mine.size(), static_cast<size_t>(kDraws));
  ASSERT_EQ(theirs.size(), static_cast<size_t>(kDraws)) << output;
  std::set<uint32_t> all(mine.begin(), mine.end());
  for (uint32_t value : theirs) EXPECT_TRUE(all.insert(value).second) << value << " was handed out twice";
  // Each process hands out its blocks in order.
  for (const std::vector<uint32_t>* values : {&mine, static_cast<const std::vector<uint32_t>*>(&theirs)}) {
    for (size_t i = 1; i < values->size(); ++i) EXPECT_LT((*values)[i - 1], (*values)[i]);
  }
}

}  // namespace
}  // namespace qeltest
