/*
 * Tests File against real files: open modes, appends, positioned reads and writes, range locks,
 * large sizes and closing. Plain calls return an offset or count, with -1 for failure, while the
 * Ex calls return an error code with 0 for success, give the count through a pointer and throw
 * QelExceptSys if their last argument is true. Tests that need a second process fork one with
 * Spawn and judge it by the exit code from WaitFor, because a gtest failure recorded in a child
 * would be lost with it.
 */
#include "QelUtils/File.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "QelUtils/QelExcept.h"
#include "QelUtils/WinError.h"
#include "platform/FileRangeLock.h"
#include "support/TestPaths.h"

namespace {

using qel::FileRangeLock;
using qel::RangeLockKind;

// Reads through a plain stream, so contents are checked without help from the class under test. A
// missing file gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

int EnvSize(const char* name, int fallback) {
  const char* v = std::getenv(name);
  // An unset, non-numeric, zero or negative value gives the fallback.
  return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// Runs body in a child process; its return value is the child's exit code.
template <class Body>
pid_t Spawn(Body body) {
  const pid_t pid = fork();
  // _exit leaves without running exit handlers or flushing stdio buffers copied from the parent,
  // so the child neither repeats test output nor goes on with the remaining tests.
  if (pid == 0) _exit(body());
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by a signal is mapped above 128, as shells do: SIGKILL, number 9, gives 137. A crashed
  // child therefore never looks like success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = qeltest::MakeScratchDir(); }
  std::string Path(const char* name) const { return dir_ + name; }
  std::string dir_;
};

// The letter's case decides what happens to the file: "W" empties an existing one and "w" refuses
// it, while "R" creates a missing one and "r" fails. A '+' adds the other kind of access when it
// follows the letter, yet "rs+" stays read-only. An "s" alone opens nothing.
TEST_F(FileTest, ModeStringsGiveTheirAccessAndDisposition) {
  struct Case {
    const char* mode;
    bool exists;  // whether the file is there before
    bool opens;
    bool canRead;
    bool canWrite;
    bool keepsContent;
  };
  const Case cases[] = {
      {"W+", true, true, true, true, false},    {"W+", false, true, true, true, false},
      {"w", false, true, false, true, false},   {"w", true, false, false, false, true},
      {"w+", false, true, true, true, false},   {"rs+", true, true, true, false, true},
      {"r", false, false, false, false, false}, {"r+", true, true, true, true, true},
      {"R", false, true, true, false, false},   {"R+", true, true, true, true, true},
      {"Ws", true, true, false, true, false},   {"s", true, false, false, false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Each case gets its own file, so none sees what an earlier one left.
    const std::string path = dir_ + "mode" + std::to_string(n++);
    if (c.exists) WriteAll(path, "old");
    File file;
    ASSERT_EQ(file.OpenEx(path.c_str(), c.mode, false, false), c.opens);
    EXPECT_EQ(file.GetName(), c.opens ? path : "");
    if (c.opens) {
      // The access mode is a small number and not a set of bits, O_RDONLY being 0, so it is masked
      // out and compared as a whole.
      const int flags = fcntl(file.Descriptor(), F_GETFL) & O_ACCMODE;
      EXPECT_EQ(flags == O_RDONLY || flags == O_RDWR, c.canRead);
      EXPECT_EQ(flags == O_WRONLY || flags == O_RDWR, c.canWrite);
    }
    file.Close(true);
    // Only files that were there before have contents to keep or lose; a refused open must leave
    // them untouched too.
    if (c.exists) {
      EXPECT_EQ(ReadAll(path) == "old", c.keepsContent);
    }
  }
}

TEST_F(FileTest, ModeLetterWOpensAnExistingFileWithItsContents) {
  const std::string path = Path("letter");
  {
    File created(path.c_str(), 'w', true);
    EXPECT_EQ(created.Append("abc", 3), 0);
  }
  // Unlike the mode string "w", the mode letter 'w' accepts an existing file, and the size of 3
  // shows that its contents stayed.
  File again(path.c_str(), 'w', true);
  EXPECT_EQ(again.GetSize(true), 3u);
  File reader(path.c_str(), 'r', true);
  EXPECT_EQ(reader.Append("x", 1), -1) << "opened for reading only";
}

TEST_F(FileTest, FailedOpensReportAsAsked) {
  const std::string path = Path("missing/file");
  File file;
  EXPECT_FALSE(file.Open(path.c_str(), 'r', false));
  EXPECT_EQ(file.GetName(), path) << "Open keeps the name";
  EXPECT_FALSE(file.OpenEx(path.c_str(), "r", false, false));
  EXPECT_EQ(file.GetName(), "") << "OpenEx clears it";
  // The exception carries errno as its code and the path as its single argument.
  try {
    file.Open(path.c_str(), 'r', true);
    FAIL();
  } catch (QelExceptSys& e) {
    EXPECT_EQ(e.GetCode(), ENOENT);
    ASSERT_EQ(e.GetArgs().size(), 1u);
    EXPECT_EQ(e.GetArgs()[0], path);
  }
}

// The third argument asks for missing folders to be made. "R" may create the file itself, yet it
// still fails here because its folder is absent.
TEST_F(FileTest, OpenExCreatesMissingFoldersOnlyForWriting) {
  const std::string path = Path("a/b/c/file.txt");
  File file;
  EXPECT_FALSE(file.OpenEx(path.c_str(), "R", true, false)) << "read access creates nothing";
  EXPECT_TRUE(file.OpenEx(path.c_str(), "W", true, false));
  EXPECT_TRUE(File::IsDirectory(Path("a/b/c"), false));
}

TEST_F(FileTest, AppendReturnsTheOffsetOfItsData) {
  File file(Path("log").c_str(), "W+", false, true);
  EXPECT_EQ(file.Append("hello", 5), 0);
  EXPECT_EQ(file.Append("world!", 6), 5);
  // An append of nothing still reports the end of the file: 5 + 6 = 11.
  EXPECT_EQ(file.Append("", 0), 11);
  char buffer[16] = {};
  EXPECT_EQ(file.ReadAt(buffer, 6, 5), 6);
  EXPECT_STREQ(buffer, "world!");
  EXPECT_EQ(file.ReadAt(buffer, 4, 100), 0) << "past the end reads nothing";
}

TEST_F(FileTest, ErrorCodeFormsCountWhatTheyMoved) {
  File file(Path("ex").c_str(), "W+", false, true);
  // The odd starting value shows whether the call really sets the count.
  uint32_t count = 99;
  EXPECT_EQ(file.AppendEx("abcdef", 6, &count, true), 0u);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(file.WriteAtEx("XY", 2, 2, &count, true), 0u);
  EXPECT_EQ(count, 2u);
  char buffer[8] = {};
  EXPECT_EQ(file.ReadAtEx(buffer, 8, 0, &count, true), 0u);
  EXPECT_EQ(count, 6u) << "a read that meets the end is no error";
  // "XY" went to offset 2, so "cd" is replaced and the length stays 6.
  EXPECT_EQ(std::string(buffer, 6), "abXYef");
  // The count pointer may be null. Writing one byte at offset 10 of a 6-byte file leaves a gap in
  // between and makes the size 11.
  EXPECT_EQ(file.WriteAtEx("Z", 10, 1, nullptr, false), 0u);
  EXPECT_EQ(file.GetSize(true), 11u);
}

// Both descriptors live in one process, so the conflicts below arise only if a lock belongs to its
// open file and not to the process.
TEST_F(FileTest, LockedRangesConflictBetweenDescriptors) {
  const std::string path = Path("shared");
  File file(path.c_str(), "W+", false, true);
  ASSERT_EQ(file.Append("0123456789", 10), 0);
  // A second open file of the same path holds ranges as another handle would.
  const int other = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);

  // Locks bytes 2 to 4. The read of bytes 0 to 3 runs into it, the read of bytes 0 and 1 does not,
  // and the later calls at offsets 3 and 4 do again.
  ASSERT_EQ(FileRangeLock::TryLockRange(other, 2, 3, RangeLockKind::Exclusive), 0);
  char buffer[4];
  uint32_t count = 7;
  EXPECT_EQ(file.ReadAt(buffer, 4, 0), -1);
  EXPECT_EQ(file.ReadAt(buffer, 2, 0), 2) << "a range beside the lock is free";
  EXPECT_EQ(file.ReadAtEx(buffer, 4, 3, &count, false), kWinLockViolation);
  // A refused call sets the count to 0, so the old 7 cannot be mistaken for bytes moved.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(file.WriteAtEx("zz", 4, 2, &count, false), kWinLockViolation);
  EXPECT_THROW(file.WriteAtEx("zz", 4, 2, &count, true), QelExceptSys);
  EXPECT_EQ(ReadAll(path), "0123456789") << "nothing written under another's lock";
  FileRangeLock::UnlockRange(other, 2, 3);

  // The range an append needs lies beyond the end.
  ASSERT_EQ(FileRangeLock::TryLockRange(other, 10, 1, RangeLockKind::Exclusive), 0);
  // The file ends at 10, so three new bytes need 10 to 12, and the lock on byte 10 alone is enough
  // to refuse them.
  EXPECT_EQ(file.Append("abc", 3), -1);
  EXPECT_EQ(file.AppendEx("abc", 3, &count, false), kWinLockViolation);
  // Rewind is stopped by the same lock and succeeds once it is lifted.
  EXPECT_EQ(file.Rewind(false), -1);
  EXPECT_EQ(file.GetSize(true), 10u) << "nothing appended";
  FileRangeLock::UnlockRange(other, 10, 1);
  EXPECT_EQ(file.Append("abc", 3), 10);
  EXPECT_EQ(file.Rewind(true), 0);
  close(other);
}

TEST_F(FileTest, LockedRangesConflictBetweenProcesses) {
  const std::string path = Path("two");
  File file(path.c_str(), "W+", false, true);
  ASSERT_EQ(file.Append("0123456789", 10), 0);
  // One pipe tells the parent that the lock is held, the other tells the child to let go. Without
  // them the reads could run before the lock or after it.
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  const pid_t child = Spawn([&] {
    // The child opens the path anew, because a descriptor inherited through fork would share the
    // parent's open file.
    File holder(path.c_str(), "r+", false, false);
    // 100 bytes cover the 10 in the file and the place just past them where an append would land.
    const bool locked =
        FileRangeLock::TryLockRange(holder.Descriptor(), 0, 100, RangeLockKind::Exclusive) == 0;
    // The answer is sent even when locking failed, so the parent stops at 'F' and does not wait
    // forever.
    char c = locked ? 'L' : 'F';
    (void)!write(toParent[1], &c, 1);
    (void)!read(toChild[0], &c, 1);  // hold the lock until told
    return locked ? 0 : 1;
  });
  char c = 0;
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  ASSERT_EQ(c, 'L');
  char buffer[4];
  EXPECT_EQ(file.ReadAt(buffer, 4, 0), -1);
  EXPECT_EQ(file.Append("x", 1), -1);
  (void)!write(toChild[1], "go", 1);
  // The child must be gone before the next append, since its exit is what releases the lock.
  EXPECT_EQ(WaitFor(child), 0);
  EXPECT_EQ(file.Append("x", 1), 10) << "the lock ended with its holder";
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

// Each process appends numbered records and notes where each one went; every
// offset it was given must hold exactly its own record.
TEST_F(FileTest, TwoProcessesAppendingAtOnceNeverShareAnOffset) {
  const int appends = EnvSize("QELDB_APPEND_COUNT", 1500);
  const std::string path = Path("appended");
  { File create(path.c_str(), "W", false, true); }
  auto writer = [&](char who, bool errorCodeForm) {
    // The returned lambda runs after writer has returned, so who and errorCodeForm are captured by
    // value; references to them would dangle. The count and path belong to the test and outlive
    // it.
    return [&, who, errorCodeForm] {
      File file(path.c_str(), "r+", false, false);
      std::ofstream offsets(path + "." + who);
      for (int i = 0; i < appends; ++i) {
        char record[40];
        std::snprintf(record, sizeof record, "%c%08d%s", who, i, "-----------------------|\n");
        const uint32_t length = static_cast<uint32_t>(std::strlen(record));
        int32_t at = -1;
        // An append returns -1 while another process holds the range, so it is tried again. The
        // limit makes a lasting failure end with exit code 1 and not hang the test.
        for (int tries = 0; at < 0 && tries < 100000; ++tries) {
          if (errorCodeForm) {
            // The error-code form has no offset: take it from the end read
            // before and check it later, as callers that index blobs do not.
            uint32_t count = 0;
            // The 0 only ends the retry loop. It is no offset, and the notes of writer 'C' are not
            // read back below.
            if (file.AppendEx(record, length, &count, false) == 0 && count == length) at = 0;
          } else {
            at = file.Append(record, length);
          }
        }
        if (at < 0) return 1;
        offsets << at << "\n";
      }
      return 0;
    };
  };
  const pid_t a = Spawn(writer('A', false));
  const pid_t b = Spawn(writer('B', false));
  const pid_t c = Spawn(writer('C', true));
  // All writers must have finished before the file is read, or its size would still be changing.
  ASSERT_EQ(WaitFor(a), 0);
  ASSERT_EQ(WaitFor(b), 0);
  ASSERT_EQ(WaitFor(c), 0);

  const std::string data = ReadAll(path);
  char sample[40];
  const size_t recordLength = static_cast<size_t>(
      std::snprintf(sample, sizeof sample, "%c%08d%s", 'A', 0, "-----------------------|\n"));
  // A lost record would make the file shorter, and so would two that landed on one offset.
  ASSERT_EQ(data.size(), recordLength * appends * 3) << "every record is there once, nothing overwritten";
  for (char who : {'A', 'B'}) {
    std::ifstream offsets(path + "." + who);
    long at = 0;
    int i = 0;
    for (; offsets >> at; ++i) {
      char expected[40];
      std::snprintf(expected, sizeof expected, "%c%08d", who, i);
      // The first 9 characters identify a record: the writer's letter and eight digits, such as
      // "A00000012".
      ASSERT_EQ(data.compare(static_cast<size_t>(at), 9, expected), 0)
          << who << " record " << i << " at " << at;
    }
    // The loop also stops at the first unreadable note, so the count proves that every append was
    // noted.
    EXPECT_EQ(i, appends);
  }
  // Records of 'C' have no checked offsets, so this pass covers them: with equal lengths, a
  // newline must end each step.
  for (size_t at = 0; at < data.size(); at += recordLength) {
    ASSERT_EQ(data[at + recordLength - 1], '\n') << "records never interleave, at " << at;
  }
}

TEST_F(FileTest, FailedOrShortAppendIsAFailure) {
  const std::string path = Path("limited");
  WriteAll(path, std::string(50, 'a'));
  // A file-size limit cuts the write short, then refuses it: every failed
  // form leaves the file at its old size, never with half a record.
  const pid_t child = Spawn([&] {
    // By default this signal kills a process that writes past its size limit. Once ignored, the
    // write fails with an error that File can report.
    signal(SIGXFSZ, SIG_IGN);
    // The file holds 50 bytes, so only 50 of the 60 appended ones fit under 100. The limit is set
    // in a child because it applies to the whole process and a lowered hard limit cannot normally
    // be raised again.
    struct rlimit limit = {100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    File file(path.c_str(), "r+", false, false);
    const std::string data(60, 'b');
    uint32_t count = 5;
    // Each step has its own exit code, so a failure names itself: 1 to 4 for the calls, 11 to 14
    // for the size check after each.
    if (file.Append(data.data(), 60) != -1) return 1;
    if (file.GetSize(false) != 50) return 11;
    if (file.Append64(data.data(), 60) != -1) return 2;
    if (file.GetSize(false) != 50) return 12;
    const uint32_t error = file.AppendEx(data.data(), 60, &count, false);
    if (error == 0 || count != 0) return 3;
    if (file.GetSize(false) != 50) return 13;
    try {
      file.AppendEx(data.data(), 60, &count, true);
      return 4;
    } catch (const QelExceptSys&) {
    }
    if (file.GetSize(false) != 50) return 14;
    return file.Append("c", 1) == 50 ? 0 : 5;  // room is left for what fits
  });
  EXPECT_EQ(WaitFor(child), 0);
  EXPECT_EQ(ReadAll(path), std::string(50, 'a') + "c");
}

TEST_F(FileTest, SizesBeyond32BitsFailInsteadOfWrapping) {
  const std::string path = Path("sparse");
  File file(path.c_str(), "W+", false, true);
  // 3 GiB: a valid u32 size, but an append offset above 2^31-1.
  ASSERT_EQ(ftruncate(file.Descriptor(), 3LL << 30), 0);
  // 3 GiB is 3221225472, below the u32 limit of 4294967295 but above 2147483647, the largest
  // offset Append can return. GetSize therefore works while Append has to refuse before it writes.
  EXPECT_EQ(file.GetSize(true), 3u << 30);
  EXPECT_EQ(file.Append("x", 1), -1);
  EXPECT_EQ(file.GetSize(true), 3u << 30) << "nothing written";
  // 5 GiB: no u32 can hold the size.
  ASSERT_EQ(ftruncate(file.Descriptor(), 5LL << 30), 0);
  // Without throwing, a size that does not fit is reported as all bits set and not as its low 32
  // bits, which would read as 1 GiB.
  EXPECT_EQ(file.GetSize(false), 0xFFFFFFFFu);
  EXPECT_THROW(file.GetSize(true), QelExceptSys);
  uint32_t count = 0;
  EXPECT_EQ(file.AppendEx("tail", 4, &count, true), 0u) << "the error-code form returns no offset";
  struct stat st;
  fstat(file.Descriptor(), &st);
  EXPECT_EQ(st.st_size, (5LL << 30) + 4);
  ASSERT_EQ(ftruncate(file.Descriptor(), 0), 0);
}

TEST_F(FileTest, TheWideFormsServeFilesPastTwoAndFourGiB) {
  const std::string path = Path("sparse64");
  File file(path.c_str(), "W+", false, true);
  // The sizes are 2357198848, too large for an int32_t, and 4609540096, too large for a uint32_t,
  // so a cut to either type shows up. ftruncate makes them sparse, with hardly any disk space
  // used.
  for (const int64_t size : {(2LL << 30) + (200LL << 20), (4LL << 30) + (300LL << 20)}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(ftruncate(file.Descriptor(), size), 0);
    EXPECT_EQ(file.GetSize64(true), size);
    EXPECT_EQ(file.Append64("tail", 4), size);
    EXPECT_EQ(file.GetSize64(true), size + 4);
    uint32_t count = 0;
    // Overwrites the last three zero bytes before the old end. Reading 7 bytes from there must
    // give "midtail", which proves that the append and the positioned calls agree on the offset.
    EXPECT_EQ(file.WriteAtEx("mid", static_cast<uint64_t>(size) - 3, 3, &count, true), 0u);
    char back[8] = {};
    EXPECT_EQ(file.ReadAt(back, 7, static_cast<uint64_t>(size) - 3), 7);
    EXPECT_EQ(std::string(back, 7), "midtail");
    std::memset(back, 0, sizeof back);
    EXPECT_EQ(file.ReadAtEx(back, 4, static_cast<uint64_t>(size), &count, true), 0u);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::string(back, 4), "tail");
  }
  ASSERT_EQ(ftruncate(file.Descriptor(), 0), 0);
}

TEST_F(FileTest, CloseReportsOnlyWhenAsked) {
  File file(Path("c").c_str(), "W", false, true);
  EXPECT_TRUE(file.Close(true));
  EXPECT_TRUE(file.Close(true)) << "closing a closed file does nothing";
  EXPECT_EQ(file.GetName(), "");

  File broken(Path("d").c_str(), "W", false, true);
  close(broken.Descriptor());  // the descriptor is gone behind the object's back
  EXPECT_THROW(broken.Close(true), QelExceptSys);
  // The object gives up its descriptor even when closing failed, so the number is not closed a
  // second time after the system has reused it.
  EXPECT_FALSE(broken.IsValid());

  {
    File dropped(Path("e").c_str(), "W", false, true);
    close(dropped.Descriptor());
  }  // the destructor drops the failed close instead of ending the process
}

TEST_F(FileTest, RecreateEmptiesTheFile) {
  const std::string path = Path("r");
  File file(path.c_str(), "W+", false, true);
  file.Append("content", 7);
  // The contents go, but the name stays and the file is open again without another call.
  EXPECT_TRUE(file.Recreate());
  EXPECT_EQ(file.GetSize(true), 0u);
  EXPECT_EQ(file.GetName(), path);
  EXPECT_EQ(file.IsOpen(), 1);
}

// On a closed file even the calls asked to throw do not. ReadAt returns 0, just as at the end of a
// file, so only ReadAtEx tells the two apart by its error code.
TEST_F(FileTest, ClosedFileAnswersQuietly) {
  File file;
  char b[2];
  EXPECT_EQ(file.GetSize(true), 0u);
  EXPECT_EQ(file.Rewind(true), -1);
  EXPECT_EQ(file.Append("x", 1), -1);
  EXPECT_EQ(file.ReadAt(b, 1, 0), 0);
  EXPECT_EQ(file.ReadAtEx(b, 1, 0, nullptr, false), kWinInvalidHandle);
  EXPECT_EQ(file.IsOpen(), 0);
}

}  // namespace
