/*
 * Tests Windows-style system services on Linux: error codes translated to and from errno with
 * their texts, and loaded modules found by name and named by handle. The error tests go from errno
 * to the Windows code and back, then to the text. The module tests compare against the /proc link
 * of the running program, and load a plug-in from a scratch folder that QELDB_HOME points to. The
 * long path test starts a copy of this program that runs only PrintOwnName, and reads its output
 * through a pipe.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "QelUtils/ModuleName.h"
#include "QelUtils/WinError.h"
#include "platform/DynamicLibrary.h"
#include "support/TestPaths.h"

namespace {

// readlink adds no closing zero, so the string is built from the returned length. A failed call
// gives an empty string.
std::string SelfPath() {
  char buffer[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

TEST(WinError, CommonErrnoValuesMapToTheirWindowsCodesAndBack) {
  struct Case {
    int error;
    uint32_t code;
  };
  const Case cases[] = {{ENOENT, 2},   {EACCES, 5},  {EAGAIN, 33},     {EEXIST, 80},
                        {ENOSPC, 112}, {EINVAL, 87}, {ENOTEMPTY, 145}, {EXDEV, 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(WindowsErrorFromErrno(c.error), c.code);
    EXPECT_EQ(ErrnoFromWindowsError(c.code), c.error);
  }
  EXPECT_EQ(WindowsErrorFromErrno(0), 0u);
  // Code 5 stands for both EPERM and EACCES, and the way back gives EACCES, so a round trip
  // doesn't restore every errno value.
  EXPECT_EQ(WindowsErrorFromErrno(EPERM), 5u) << "several errno values may share a code";
  errno = ENOENT;
  EXPECT_EQ(LastWindowsError(), 2u);
}

// A value with no Windows counterpart is kept under a marker bit, so the way back and the text
// lookup can still recover it.
TEST(WinError, UnmappedErrnoKeepsItsOwnValue) {
  const uint32_t code = WindowsErrorFromErrno(EHOSTUNREACH);
  EXPECT_NE(code & kErrnoCodeBit, 0u) << "never mistaken for a Windows code";
  EXPECT_EQ(ErrnoFromWindowsError(code), EHOSTUNREACH);
  EXPECT_EQ(ErrorText(code), std::string(strerror(EHOSTUNREACH)) + "\r\n");
}

TEST(WinError, ErrorTextOfAKnownCodeIsTheSystemTextWithItsLineBreak) {
  EXPECT_EQ(ErrorText(2), std::string(strerror(ENOENT)) + "\r\n");
}

TEST(WinError, CodeWithoutATextNamesTheLookupFailureOnce) {
  // The lookup fails with "no message" (whose own text exists), one level only.
  EXPECT_EQ(ErrorText(99999), std::string(strerror(ENOMSG)) + "\r\n (99999)");
}

TEST(ModuleName, NamesTheHostExecutableAndLoadedLibraries) {
  EXPECT_TRUE(IsWindowsNT());
  // A null handle and the handle found for an empty name both mean the running program.
  EXPECT_EQ(ModuleFileName(nullptr), SelfPath());
  EXPECT_EQ(ModuleFileName(ModuleHandle("")), SelfPath());
  void* z = ModuleHandle("libstdc++.so.6");
  ASSERT_NE(z, nullptr) << "every C++ program loads it";
  EXPECT_NE(ModuleFileName(z).find("libstdc++.so"), std::string::npos);
  EXPECT_EQ(ModuleHandle("libnot-loaded-anywhere.so"), nullptr);
}

// A plug-in is loaded by its stored Windows name; its handle is found by the
// same name, in the home folder as the loader found it.
TEST(ModuleName, StoredDllNameFindsTheLoadedLibrary) {
  namespace fs = std::filesystem;
  const std::string home = qeltest::MakeScratchDir();
  fs::copy_file(std::string(qeltest::ToolsDir()) + "/QelTestPlugin.so", home + "QelExt.so");
  ::setenv("QELDB_HOME", home.c_str(), 1);
  // Looking up a handle doesn't load anything: until the loader has run, the name finds nothing.
  EXPECT_EQ(ModuleHandle("QelExt.dll"), nullptr) << "not loaded yet";
  {
    // The inner block matters: the library is released where it ends, and the check after it
    // expects the handle to be gone.
    qel::DynamicLibrary lib;
    ASSERT_TRUE(lib.Load("QelExt.dll")) << lib.ErrorText();
    // Letter case is ignored, ".dll" finds the ".so" file, and a name with its folder works as
    // well as a bare one.
    for (const std::string& name :
         {std::string("QelExt.dll"), std::string("QELEXT.DLL"), home + "QelExt.Dll", home + "qelext.so"}) {
      SCOPED_TRACE(name);
      void* handle = ModuleHandle(name);
      ASSERT_NE(handle, nullptr);
      EXPECT_EQ(ModuleFileName(handle), lib.LoadedName());
    }
  }
  EXPECT_EQ(ModuleHandle("QelExt.dll"), nullptr) << "unloaded with its last reference";
  ::unsetenv("QELDB_HOME");
}

TEST(ModuleName, LongPathsAreNotCut) {
  namespace fs = std::filesystem;
  const std::string dir = qeltest::MakeScratchDir();
  std::string deep = dir;
  while (deep.size() < 400) deep += "a-rather-long-folder-name/";
  fs::create_directories(deep);
  const std::string copy = deep + "self";
  std::error_code linkError;
  // A hard link saves copying the whole program, but it can't cross file systems, so a real copy
  // is the fallback.
  fs::create_hard_link(SelfPath(), copy, linkError);
  if (linkError) fs::copy_file(SelfPath(), copy);
  // The copy names itself by its whole path, far beyond 259 characters.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    execl(copy.c_str(), copy.c_str(), "--gtest_filter=ModuleName.PrintOwnName", static_cast<char*>(nullptr));
    // Reached only if exec fails. _exit ends the child without running the exit handlers and
    // buffer flushes it inherited from the test program.
    _exit(127);
  }
  // The parent must close its own write end. While it stays open, the read loop never sees the end
  // of the data and hangs.
  close(pipeFds[1]);
  std::string all;
  char buffer[1024];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
    all.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  // Waits only after the pipe has been drained: a child with more output than the pipe holds would
  // otherwise block, and both would wait forever.
  waitpid(child, &status, 0);
  EXPECT_NE(all.find("name=" + copy + "\n"), std::string::npos) << all;
}

// Helper of LongPathsAreNotCut: prints the running program's name.
TEST(ModuleName, PrintOwnName) { printf("name=%s\n", ModuleFileName(nullptr).c_str()); }

}  // namespace
