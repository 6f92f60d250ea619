/*
 * Writes files in scratch folders and reads them back as buffers and as text, checking what
 * survives the round trip, what a failed read leaves in its output, and when missing folders are
 * created.
 */
#include "QelUtils/WholeFile.h"

#include <gtest/gtest.h>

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

  // The explicit size of 10 keeps the zero and the tail in the string: 5 + 1 + 4 characters.
  ASSERT_TRUE(WriteTextFile(std::string("short\0tail", 10), path, false));
  EXPECT_TRUE(ReadTextFile(path, text, false));
  EXPECT_EQ(text, "short") << "the old contents are gone";
}

TEST(WholeFile, MissingFilesFailQuietly) {
  const std::string dir = qeltest::MakeScratchDir();
  std::string text = "kept?";
  EXPECT_FALSE(ReadTextFile(dir + "none.txt", text, true));
  EXPECT_EQ(text, "");
  // A failed buffer read leaves the old three bytes in place, while the failed text read above
  // empties its string.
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

}  // namespace
