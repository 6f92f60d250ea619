/*
 * Writes files into a scratch folder and reads them back, as raw bytes and as text, then makes
 * reads and writes fail. One path serves for several writes in a row, so a write must replace what
 * the one before it left. The failure tests also fix what happens to the output argument: a failed
 * buffer read leaves the buffer at its old size, while a failed text read empties the string.
 */
#include "QelUtils/WholeFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "QelUtils/QelBuf.h"
#include "support/TestPaths.h"

namespace {

TEST(WholeFile, BufferAndTextRoundTrip) {
  const std::string dir = qeltest::MakeScratchDir();
  const std::string path = dir + "deep/er/file.bin";
  const char bytes[] = {'a', 0, 'b', '\xFF'};
  ASSERT_TRUE(WriteBufToFile(QelBuf(bytes, 4), path, true)) << "creates its folders when asked";
  QelBuf back;
  ASSERT_TRUE(ReadFileToBuf(path, back, true));
  EXPECT_TRUE(back == QelBuf(bytes, 4));

  std::string text;
  EXPECT_TRUE(ReadTextFile(path, text, true));
  EXPECT_EQ(text, "a") << "a text ends at its first zero byte";

  // The length 10 is given because the zero byte would otherwise end the string after five
  // characters.
  ASSERT_TRUE(WriteTextFile(std::string("short\0tail", 10), path, false));
  EXPECT_TRUE(ReadTextFile(path, text, false));
  EXPECT_EQ(text, "short") << "the old contents are gone";
}

TEST(WholeFile, MissingFilesFailQuietly) {
  const std::string dir = qeltest::MakeScratchDir();
  std::string text = "kept?";
  EXPECT_FALSE(ReadTextFile(dir + "none.txt", text, true));
  EXPECT_EQ(text, "");
  QelBuf buf(uint8_t{1}, 3);
  EXPECT_FALSE(ReadFileToBuf(dir + "none.txt", buf, true));
  EXPECT_EQ(buf.Size(), 3u);
  EXPECT_FALSE(WriteBufToFile(buf, dir + "no/folder/x", false)) << "no folders without the flag";
}

TEST(WholeFile, EmptyFileReadsAsEmpty) {
  const std::string dir = qeltest::MakeScratchDir();
  ASSERT_TRUE(WriteBufToFile(QelBuf(), dir + "empty", true));
  QelBuf buf(uint8_t{1}, 3);
  EXPECT_TRUE(ReadFileToBuf(dir + "empty", buf, true));
  EXPECT_TRUE(buf.IsEmpty());
}

// A read or write that fails after the open is a failure, not an empty or a
// written file.
TEST(WholeFile, FailuresAfterTheOpenAreReported) {
  const std::string dir = qeltest::MakeScratchDir();
  const std::string path = dir + "locked.bin";
  ASSERT_TRUE(WriteTextFile("content", path, false));
  // Another open file description holds a write lock over the whole file.
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // Zeroed fields give l_start 0 and l_len 0, the whole file however long, and the l_pid of 0 that
  // F_OFD_SETLK demands.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // An OFD lock belongs to the open file description, so it conflicts even with a second open in
  // this same process; a plain F_SETLK lock would not.
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
  QelBuf buf(uint8_t{1}, 3);
  EXPECT_FALSE(ReadFileToBuf(path, buf, false));
  EXPECT_EQ(buf.Size(), 3u) << "left as it was";
  std::string text = "kept?";
  EXPECT_FALSE(ReadTextFile(path, text, false));
  EXPECT_EQ(text, "");
  ::close(fd);
  // Closing the descriptor dropped the lock, so the same read now succeeds.
  EXPECT_TRUE(ReadTextFile(path, text, false));
  EXPECT_EQ(text, "content");

  // The device that is always full takes the open and refuses every write.
  EXPECT_FALSE(WriteTextFile("lost", "/dev/full", false));
}

}  // namespace
