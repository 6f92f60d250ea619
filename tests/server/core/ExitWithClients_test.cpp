// A host that leaves without logging its clients off: the library's shut-down
// runs at process exit, after the host's own exit handlers and the library's
// static objects have begun to go, and must still stop cleanly.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/RoadHost.h"

namespace qeltest {
namespace {

constexpr const char* kModeVar = "QEL_EXIT_HOST_MODE";

RoadHost* g_host = nullptr;
uint32_t g_user = 0;

void LogOffAtExit() {
  if (g_host != nullptr) g_host->SrvLogoffUser(g_user);
}

// Runs in a process of its own (see Run): logs a client on, writes a record
// and leaves through exit() with the client still logged on or logged off
// by an exit handler of the host's.
TEST(ExitHostHelper, LeaveLoggedOn) {
  const char* mode = std::getenv(kModeVar);
  if (mode == nullptr) GTEST_SKIP() << "runs only as the child of the exit tests";
  std::string how = mode;
  // Registered before the library is loaded: it runs after the library's
  // static objects are destroyed.
  if (how == "atexit-logoff") std::atexit(&LogOffAtExit);
  g_host = new RoadHost();
  g_user = g_host->Client("LEAVER");
  Customer c = MakeCustomer(0, "left behind", 30);
  if (g_host->Insert(g_user, c) != 0) std::_Exit(3);
  if (how == "in-transaction") {
    if (g_host->SrvBeginTransaction(g_user, "T1", 0, nullptr) != 0) std::_Exit(5);
    Customer open = MakeCustomer(0, "never committed", 31);
    if (g_host->Insert(g_user, open) != 0) std::_Exit(6);
  }
  if (how == "atexit-late") std::atexit(&LogOffAtExit);
  // The parent reads the server log from the home folder named here.
  std::string line = "HOME=" + std::string(std::getenv("QELDB_HOME")) + "\n";
  if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(4);
  std::exit(0);
}

struct ChildResult {
  int status = -1;
  std::string output;
};

ChildResult RunChild(const std::string& mode) {
  int pipeFds[2];
  EXPECT_EQ(::pipe(pipeFds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::close(pipeFds[0]);
    ::setenv(kModeVar, mode.c_str(), 1);
    ::execl("/proc/self/exe", "exit-host", "--gtest_filter=ExitHostHelper.LeaveLoggedOn", nullptr);
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  ChildResult result;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
    result.output.append(buf, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  ::waitpid(pid, &result.status, 0);
  return result;
}

std::string HomeOf(const std::string& output) {
  size_t at = output.find("HOME=");
  if (at == std::string::npos) return "";
  size_t end = output.find('\n', at);
  return output.substr(at + 5, end - at - 5);
}

class ExitWithClients : public ::testing::TestWithParam<const char*> {};

TEST_P(ExitWithClients, EndsWithStatusZeroAndStopsTheServer) {
  ChildResult child = RunChild(GetParam());
  ASSERT_TRUE(WIFEXITED(child.status))
      << "signal " << (WIFSIGNALED(child.status) ? WTERMSIG(child.status) : 0) << "\n"
      << child.output;
  EXPECT_EQ(WEXITSTATUS(child.status), 0) << child.output;
  std::string home = HomeOf(child.output);
  ASSERT_FALSE(home.empty()) << child.output;
  std::string log = ServerHost::ReadFile(home + "qedbsrv.rdm");
  EXPECT_NE(log.find("Server stopped."), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Exits, ExitWithClients,
                         ::testing::Values("logged-on", "in-transaction", "atexit-logoff", "atexit-late"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

}  // namespace
}  // namespace qeltest
