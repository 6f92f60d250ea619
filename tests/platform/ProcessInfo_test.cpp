// Home folder, computer name and process id as the system gives them.
#include "platform/ProcessInfo.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace qel {
namespace {

// Sets a variable for the life of the object, or removes it when value is null, and puts the
// earlier state back at the end of the scope, also when an ASSERT leaves the test early.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, because setenv and unsetenv may invalidate the
    // pointer that getenv returned.
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (saved_.empty()) {
      ::unsetenv(name_);
    } else {
      ::setenv(name_, saved_.c_str(), 1);
    }
  }

 private:
  // The pointer is kept without a copy, so the name has to outlive the object; the tests pass
  // literals.
  const char* name_;
  std::string saved_;
};

// The variable is removed first because it takes precedence over the executable's folder. Joining
// folder and program name without a separator also proves that the final slash is there exactly
// once.
TEST(ProcessInfo, HomeFolderIsTheExecutablesFolder) {
  ScopedEnv env("QELDB_HOME", nullptr);
  std::string home = ProcessInfo::HomeFolder();
  ASSERT_FALSE(home.empty());
  EXPECT_EQ(home.back(), '/');
  EXPECT_EQ(home + program_invocation_short_name, ProcessInfo::ExecutablePath());
}

TEST(ProcessInfo, HomeFolderFromTheEnvironment) {
  {
    // Each value has its own block, so the first is undone before the second is set. Both
    // spellings must give one final slash.
    ScopedEnv env("QELDB_HOME", "/srv/qeldb");
    EXPECT_EQ(ProcessInfo::HomeFolder(), "/srv/qeldb/");
  }
  {
    ScopedEnv env("QELDB_HOME", "/srv/qeldb/");
    EXPECT_EQ(ProcessInfo::HomeFolder(), "/srv/qeldb/");
  }
  ScopedEnv env("QELDB_HOME", "");  // empty counts as not set
  EXPECT_EQ(ProcessInfo::HomeFolder() + program_invocation_short_name, ProcessInfo::ExecutablePath());
}

TEST(ProcessInfo, ProcessIdIsThisProcess) {
  EXPECT_EQ(ProcessInfo::ProcessId(), static_cast<uint32_t>(getpid()));
}

// Runs check in a child with a host name of its own; the child's exit status
// is 0 when the check held, 77 when the system refuses a private host name.
int WithHostName(const char* hostName, const char* expected) {
  // The host name is changed in a child because unshare affects the calling process; the parent
  // and the tests after it keep the real name.
  pid_t child = ::fork();
  if (child == 0) {
    // A private host name alone needs privileges. The second attempt adds a user namespace, in
    // which an ordinary user holds them, where the system permits that.
    if (::unshare(CLONE_NEWUTS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWUTS) != 0) ::_exit(77);
    if (::sethostname(hostName, std::strlen(hostName)) != 0) ::_exit(77);
    ::_exit(ProcessInfo::ComputerName() == expected ? 0 : 1);
  }
  int status = 0;
  // A failed fork or wait, or a child killed by a signal, gives -1, which cannot be confused with
  // the statuses 0, 1 and 77.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The real host name is unknown here, so it is checked for its general form; exact results come
// from the chosen names below. "averyverylonghostname.example" is cut after 15 characters,
// "averyverylongho", well before its dot.
TEST(ProcessInfo, ComputerNameIsUpperCaseAndAtMostFifteenCharacters) {
  std::string name = ProcessInfo::ComputerName();
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), ProcessInfo::kMaxComputerName);
  for (char c : name) EXPECT_FALSE(c >= 'a' && c <= 'z') << name;

  struct Case {
    const char* host;
    const char* expected;
  };
  const Case cases[] = {
      {"build-box7", "BUILD-BOX7"},
      {"averyverylonghostname.example", "AVERYVERYLONGHO"},
      {"exactly15chars_", "EXACTLY15CHARS_"},
  };
  for (const Case& c : cases) {
    int rc = WithHostName(c.host, c.expected);
    // The skip comes after the checks on the real name, so those still count on systems that
    // refuse a private one.
    if (rc == 77) GTEST_SKIP() << "no private host name allowed here";
    EXPECT_EQ(rc, 0) << c.host;
  }
}

}  // namespace
}  // namespace qel
