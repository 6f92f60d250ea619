/*
 * Exercises LockedFile against real files: opening, reads and writes at an offset, appends,
 * foreign locks, and the static helpers for folders, masks, copies and trees. Objects opened on
 * one path work on the same bytes, so several tests write through one and check through another,
 * or look at the disk with std::filesystem. Failure has two forms: Open, ReadAt and WriteAt return
 * a status code, while Append, Close and Rewind return -1.
 */
#include "server/core/LockedFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/ErrorCodes.h"
#include "support/TestPaths.h"

namespace qel {
namespace {

class LockedFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = qeltest::MakeScratchDir(); }
  // The tests append names to this directly, so it has to end with a slash.
  std::string dir_;
};

TEST_F(LockedFileTest, OpensExistingForReadingAndCreatesForWriting) {
  LockedFile file;
  std::string path = dir_ + "a/b/c.txt";
  // Reading neither creates the file nor its folders, yet the object keeps the path it was given.
  // Opening the same path for writing creates the missing folders a/b as well.
  EXPECT_EQ(file.Open(path.c_str(), 'r'), SrvErrFileRead);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.Name(), path);
  EXPECT_EQ(file.Open(path.c_str(), 'w'), SrvOk);
  EXPECT_TRUE(file.IsOpen());
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(file.Close(), 0);
  // With nothing open any more, a second Close reports -1.
  EXPECT_EQ(file.Close(), -1);
}

TEST_F(LockedFileTest, FilesPastTwoAndFourGiBAreReadWrittenAndAppended) {
  const std::string path = dir_ + "big";
  LockedFile file;
  ASSERT_EQ(file.Open(path.c_str(), 'w'), SrvOk);
  // 2357198848 is past the largest int32_t, and 4609540096 is past 32 bits altogether. The low 32
  // bits of the second are 314572800, which would fit an int32_t as a wrong offset, so Append has
  // to judge the full size before it writes.
  for (const int64_t size : {(2LL << 30) + (200LL << 20), (4LL << 30) + (300LL << 20)}) {
    SCOPED_TRACE(size);
    // A sparse file: no disk space is taken.
    ASSERT_EQ(truncate(path.c_str(), size), 0);
    EXPECT_EQ(file.Size64(), static_cast<uint64_t>(size));
    EXPECT_EQ(file.Size(), static_cast<uint32_t>(size)) << "the described form keeps the low 32 bits";
    EXPECT_EQ(file.Append64("tail", 4), size);
    EXPECT_EQ(file.Append("more", 4), -1) << "the described form cannot return the offset";
    EXPECT_EQ(file.Size64(), static_cast<uint64_t>(size) + 4) << "and writes nothing";
    // "mid" fills the last three bytes before the appended "tail". Reading 8 bytes from there
    // meets the end of the file after 3 + 4 = 7.
    EXPECT_EQ(file.WriteAt("mid", 3, static_cast<uint64_t>(size) - 3), SrvOk);
    char back[8] = {};
    uint32_t read = 0;
    EXPECT_EQ(file.ReadAt(back, 8, static_cast<uint64_t>(size) - 3, &read), SrvOk);
    EXPECT_EQ(read, 7u);
    EXPECT_EQ(std::string(back, 7), "midtail");
  }
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
}

// The offsets run 0, 3, 7 and the size ends at 8. An object that remembered the end from its own
// last append would give 3 for the "h" and overwrite "defg".
TEST_F(LockedFileTest, AppendsFromTwoObjectsReturnTheirOwnOffsets) {
  std::string path = dir_ + "log.txt";
  LockedFile one(path.c_str(), 'w');
  LockedFile two(path.c_str(), 'w');
  EXPECT_EQ(one.Append("abc", 3), 0);
  EXPECT_EQ(two.Append("defg", 4), 3);
  EXPECT_EQ(one.Append("h", 1), 7);
  EXPECT_EQ(one.Size(), 8u);
  char buffer[8];
  EXPECT_EQ(two.ReadAt(buffer, 8, 0), SrvOk);
  EXPECT_EQ(std::string(buffer, 8), "abcdefgh");
}

TEST_F(LockedFileTest, ShortReadIsZeroFilledAndCounted) {
  std::string path = dir_ + "short.bin";
  LockedFile file(path.c_str(), 'w');
  ASSERT_EQ(file.WriteAt("0123456789", 10, 0), SrvOk);
  char buffer[8];
  // Starts at a value no read here can give, so the count must have been set by the call.
  uint32_t read = 99;
  // Ten bytes are there and the read starts at 6: four are counted and the other four are zeroed.
  // Starting past the end, as at 100 below, is no error either and gives a count of 0.
  EXPECT_EQ(file.ReadAt(buffer, 8, 6, &read), SrvOk);
  EXPECT_EQ(read, 4u);
  EXPECT_EQ(std::string(buffer, 8), std::string("6789\0\0\0\0", 8));
  EXPECT_EQ(file.ReadAt(buffer, 4, 100, &read), SrvOk);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
}

TEST_F(LockedFileTest, LockedRangeFailsAtOnce) {
  std::string path = dir_ + "locked.bin";
  LockedFile file(path.c_str(), 'w');
  ASSERT_EQ(file.WriteAt("0123456789", 10, 0), SrvOk);
  // Another open file description holds a write lock over bytes 2..5.
  int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 2;
  lock.l_len = 4;
  // An open-file-description lock conflicts even within one process. An ordinary fcntl lock
  // belongs to the process and would not stop the object under test.
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
  char buffer[4];
  // Bytes 0 to 3 touch the lock at 2 and 3, and the write to 4 and 5 lies inside it. The read
  // reports the lock, the write a write error, and bytes 6 and 7 just behind the range stay
  // readable.
  EXPECT_EQ(file.ReadAt(buffer, 4, 0), SrvErrLock);
  EXPECT_EQ(file.WriteAt("xx", 2, 4), SrvErrFileWrite);
  EXPECT_EQ(file.ReadAt(buffer, 2, 6), SrvOk);
  EXPECT_EQ(file.Rewind(), -1);
  ::close(fd);
  // Closing the descriptor dropped the lock, so the same call now succeeds.
  EXPECT_EQ(file.Rewind(), 0);
}

TEST_F(LockedFileTest, ConcurrentAppendsNeverOverwriteEachOther) {
  const char* knob = std::getenv("QELDB_APPEND_ROUNDS");
  // By default four threads append 200 lines each; the environment variable sets another number of
  // rounds.
  const int rounds = knob != nullptr ? std::atoi(knob) : 200;
  std::string path = dir_ + "race.txt";
  struct Written {
    int32_t offset;
    std::string text;
  };
  std::vector<std::vector<Written>> written(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes it while threads run. Each
    // thread fills its own list in written, so the lists need no lock.
    threads.emplace_back([&, t] {
      // Opening for writing must keep what is there, as the other threads may have appended
      // already.
      LockedFile file(path.c_str(), 'w');
      for (int i = 0; i < rounds; ++i) {
        std::string text = "thread " + std::to_string(t) + " line " + std::to_string(i) + "\n";
        int32_t offset = file.Append(text.data(), static_cast<uint32_t>(text.size()));
        // A failed append is left out of the list. The size check at the end then also requires
        // that it wrote nothing.
        if (offset >= 0) written[t].push_back({offset, text});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  LockedFile file(path.c_str(), 'r');
  size_t total = 0;
  for (const auto& list : written) {
    for (const auto& w : list) {
      std::string back(w.text.size(), '?');
      ASSERT_EQ(file.ReadAt(back.data(), static_cast<uint32_t>(back.size()), static_cast<uint32_t>(w.offset)),
                SrvOk);
      EXPECT_EQ(back, w.text);
      total += w.text.size();
    }
  }
  // Each line was found at its offset; the sum of the lengths equalling the size rules out gaps
  // and stray bytes.
  EXPECT_EQ(file.Size(), total);
}

TEST_F(LockedFileTest, CreatesPathsAndReportsWhatBlocksThem) {
  EXPECT_EQ(LockedFile::CreatePath((dir_ + "x/y/").c_str()), SrvOk);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "x/y"));
  // A folder that exists already counts as success.
  EXPECT_EQ(LockedFile::CreatePath((dir_ + "x/y/").c_str()), SrvOk);
  EXPECT_EQ(LockedFile::CreatePath((dir_ + "x/z/file.txt").c_str()), SrvOk);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "x/z"));
  std::ofstream(dir_ + "plain") << "x";
  EXPECT_EQ(LockedFile::CreatePath((dir_ + "plain/sub/").c_str()), SrvErrNoFolder);
}

TEST_F(LockedFileTest, ListsExistsCopiesAndRemovesTrees) {
  for (const char* name : {"a.dbd", "b.dbd", "c.dbo"}) std::ofstream(dir_ + name) << name;
  std::vector<std::string> names;
  LockedFile::ListFiles((dir_ + "*.dbd").c_str(), names);
  // ListFiles gives names without folder and extension; sorting keeps this check independent of
  // their order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(LockedFile::Exists((dir_ + "*.dbo").c_str()), SrvOk);
  EXPECT_EQ(LockedFile::Exists((dir_ + "*.key").c_str()), SrvErrNotFound);
  EXPECT_EQ(LockedFile::CopyFile((dir_ + "a.dbd").c_str(), (dir_ + "copy.dbd").c_str()), SrvOk);
  // An existing target is refused, and the content read below is still that of the first copy.
  EXPECT_EQ(LockedFile::CopyFile((dir_ + "b.dbd").c_str(), (dir_ + "copy.dbd").c_str()), SrvErrFileWrite);
  std::ifstream copy(dir_ + "copy.dbd");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copy), {}), "a.dbd");

  std::string tree = dir_ + "tree/";
  std::filesystem::create_directories(tree + "sub/deeper");
  std::ofstream(tree + "sub/deeper/f") << "x";
  // The link points back at the scratch folder, so a removal that followed it would take a.dbd
  // along.
  std::filesystem::create_directory_symlink(dir_, tree + "link-out");
  EXPECT_EQ(LockedFile::RemoveTree(tree.c_str()), 0u);
  EXPECT_FALSE(std::filesystem::exists(tree));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "a.dbd"));  // the link was not followed
}

// Masks match as the system's names do everywhere: without regard to case,
// "*.*" also matching names without an extension, folders like files.
TEST_F(LockedFileTest, MasksMatchWithoutCaseAndStarDotStarMatchesEveryName) {
  for (const char* name : {"Shop.DBD", "noext", ".hidden"}) std::ofstream(dir_ + name) << name;
  std::filesystem::create_directory(dir_ + "Sub");
  struct Case {
    const char* mask;
    std::vector<std::string> names;
  } cases[] = {
      {"*.dbd", {"Shop"}},
      {"SHOP.*", {"Shop"}},
      {"s?op.dbd", {"Shop"}},
      {"*.*", {".hidden", "Shop", "Sub", "noext"}},
      {"*", {".hidden", "Shop", "Sub", "noext"}},
      {"sub", {"Sub"}},
      {"*.key", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    std::vector<std::string> names;
    LockedFile::ListFiles((dir_ + c.mask).c_str(), names);
    // Compared unsorted, so the order counts here: byte order, with capitals before small letters,
    // puts Sub before noext.
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(LockedFile::Exists((dir_ + c.mask).c_str()), c.names.empty() ? SrvErrNotFound : SrvOk);
  }
  const std::string empty = dir_ + "Sub/";
  // The entries "." and ".." of an empty folder must not count as matches.
  EXPECT_EQ(LockedFile::Exists((empty + "*.*").c_str()), SrvErrNotFound) << "no file in it";
  std::vector<std::string> none;
  // A folder that does not exist gives an empty list.
  LockedFile::ListFiles((dir_ + "missing/*.*").c_str(), none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace qel
