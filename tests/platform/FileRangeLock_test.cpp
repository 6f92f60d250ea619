// Byte-range locks between two open files of one path, in one process and
// across two processes.
#include "platform/FileRangeLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/UniqueFd.h"
#include "support/TestPaths.h"

namespace qel {
namespace {

using Kind = RangeLockKind;

// Exercises byte-range locks that belong to an open file description, not to a process or a
// descriptor number. OpenRw opens the one scratch file anew at each call, so two results compete
// like strangers even inside one process, while a dup shares its original's locks. Lock calls
// return 0 or an errno value, with EAGAIN for a range somebody else holds. The last test repeats
// the conflict with a forked child.
class FileRangeLockTest : public testing::Test {
 protected:
  void SetUp() override { path_ = qeltest::MakeScratchDir() + "locked.dat"; }

  UniqueFd OpenRw() {
    UniqueFd fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has one.
    EXPECT_TRUE(fd.IsOpen()) << path_;
    return fd;
  }

  std::string path_;
};

struct ConflictCase {
  const char* name;
  Kind first;
  uint64_t firstOffset, firstLength;
  Kind second;
  uint64_t secondOffset, secondLength;
  int expected;  // of the second lock
};

TEST_F(FileRangeLockTest, SecondDescriptorOfTheSameFileConflicts) {
  // A range covers offset up to offset + length - 1: 0 with 100 ends at byte 99, so 99 conflicts
  // and 100 is free. Length 0 must succeed inside a locked range, although plain fcntl reads it as
  // "to the end of the file".
  const ConflictCase cases[] = {
      {"exclusive over exclusive", Kind::Exclusive, 0, 100, Kind::Exclusive, 50, 10, EAGAIN},
      {"shared over exclusive", Kind::Exclusive, 0, 100, Kind::Shared, 99, 1, EAGAIN},
      {"exclusive over shared", Kind::Shared, 0, 100, Kind::Exclusive, 0, 1, EAGAIN},
      {"shared beside shared", Kind::Shared, 0, 100, Kind::Shared, 0, 100, 0},
      {"touching ranges", Kind::Exclusive, 0, 100, Kind::Exclusive, 100, 5, 0},
      {"beyond the end of the file", Kind::Exclusive, 1u << 30, 8, Kind::Exclusive, (1u << 30) + 7, 1,
       EAGAIN},
      {"empty range locks nothing", Kind::Exclusive, 0, 100, Kind::Exclusive, 10, 0, 0},
  };
  for (const ConflictCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Opened afresh for each case; closing them at the end of the round drops the locks before the
    // next.
    UniqueFd a = OpenRw();
    UniqueFd b = OpenRw();
    ASSERT_EQ(FileRangeLock::TryLockRange(a.Get(), c.firstOffset, c.firstLength, c.first), 0);
    EXPECT_EQ(FileRangeLock::TryLockRange(b.Get(), c.secondOffset, c.secondLength, c.second), c.expected);
  }
}

TEST_F(FileRangeLockTest, UnlockAndCloseReleaseTheRange) {
  UniqueFd a = OpenRw();
  UniqueFd b = OpenRw();
  ASSERT_EQ(FileRangeLock::TryLockRange(a.Get(), 10, 20, Kind::Exclusive), 0);
  ASSERT_EQ(FileRangeLock::UnlockRange(a.Get(), 10, 20), 0);
  ASSERT_EQ(FileRangeLock::TryLockRange(b.Get(), 10, 20, Kind::Exclusive), 0);

  a.Reset();  // nothing of a's is left; b's lock lives on
  UniqueFd c = OpenRw();
  // Byte 15 lies within b's range, 10 to 29.
  EXPECT_EQ(FileRangeLock::TryLockRange(c.Get(), 15, 1, Kind::Shared), EAGAIN);
  b.Reset();
  EXPECT_EQ(FileRangeLock::TryLockRange(c.Get(), 15, 1, Kind::Shared), 0);
}

TEST_F(FileRangeLockTest, DuplicatedDescriptorSharesTheLocks) {
  UniqueFd a = OpenRw();
  UniqueFd dup(::dup(a.Get()));
  ASSERT_EQ(FileRangeLock::TryLockRange(a.Get(), 0, 10, Kind::Exclusive), 0);
  // A separate open would get EAGAIN here; the duplicate counts as the same owner.
  EXPECT_EQ(FileRangeLock::TryLockRange(dup.Get(), 0, 10, Kind::Exclusive), 0);
}

TEST_F(FileRangeLockTest, ScopedLockReleasesOnDestruction) {
  UniqueFd a = OpenRw();
  UniqueFd b = OpenRw();
  {
    FileRangeLock lock;
    ASSERT_EQ(lock.TryLock(a.Get(), 0, 4096, Kind::Exclusive), 0);
    EXPECT_TRUE(lock.IsLocked());
    // The move carries the lock along without a release in between, as b's refusal below shows.
    FileRangeLock moved = std::move(lock);
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_EQ(FileRangeLock::TryLockRange(b.Get(), 0, 1, Kind::Shared), EAGAIN);
  }
  EXPECT_EQ(FileRangeLock::TryLockRange(b.Get(), 0, 1, Kind::Shared), 0);

  FileRangeLock refused;
  // Refused because b still holds the shared lock just taken on byte 0; the static call leaves no
  // object that would release it.
  EXPECT_EQ(refused.TryLock(a.Get(), 0, 1, Kind::Exclusive), EAGAIN);
  EXPECT_FALSE(refused.IsLocked());
}

TEST_F(FileRangeLockTest, BadArgumentsAreReported) {
  UniqueFd rw = OpenRw();
  UniqueFd ro(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(ro.IsOpen());
  // An exclusive lock needs a descriptor open for writing, a shared one needs reading.
  EXPECT_EQ(FileRangeLock::TryLockRange(ro.Get(), 0, 1, Kind::Exclusive), EBADF);
  EXPECT_EQ(FileRangeLock::TryLockRange(ro.Get(), 0, 1, Kind::Shared), 0);
  EXPECT_EQ(FileRangeLock::TryLockRange(-1, 0, 1, Kind::Shared), EBADF);
  EXPECT_EQ(FileRangeLock::TryLockRange(rw.Get(), UINT64_MAX - 1, 1, Kind::Exclusive), EINVAL);
  // The start still fits a signed 64-bit offset, but the second byte would lie past its maximum.
  EXPECT_EQ(FileRangeLock::TryLockRange(rw.Get(), INT64_MAX, 2, Kind::Exclusive), EINVAL);
}

TEST_F(FileRangeLockTest, AnotherProcessIsExcludedUntilItLetsGo) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Its own description, so the lock is the child's alone.
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT, 0600);
    // The child reports through the pipe and leaves the assertions to the parent.
    char ok = FileRangeLock::TryLockRange(fd, 100, 50, Kind::Exclusive) == 0 ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    ::pause();  // holds the lock until killed
    ::_exit(0);
  }
  ::close(ready[1]);
  char ok = 0;
  // Waits until the child has tried its lock. The parent has closed its own write end, so a child
  // that dies early gives end of file instead of a hang.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(ok, '1');

  UniqueFd fd = OpenRw();
  // The child holds bytes 100 to 149, so this range overlaps it by one byte and the next one stops
  // just short.
  EXPECT_EQ(FileRangeLock::TryLockRange(fd.Get(), 149, 10, Kind::Shared), EAGAIN);
  EXPECT_EQ(FileRangeLock::TryLockRange(fd.Get(), 0, 100, Kind::Exclusive), 0);

  ::kill(child, SIGKILL);
  int status = 0;
  // Reaped first, since the kill alone does not mean that the child's descriptor is closed and its
  // lock gone.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(FileRangeLock::TryLockRange(fd.Get(), 100, 50, Kind::Exclusive), 0);
}

}  // namespace
}  // namespace qel
