// Start stamps of data files, over a real dictionary and parameter file.
#include "server/admin/FileStamps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "QelCliStl/tables/DictionaryBuilder.h"
#include "dictionary/DbStruct.h"
#include "dictionary/ErrorCodes.h"
#include "server/core/ServerParamFile.h"
#include "support/TestPaths.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// Reads without any translation or skipping of white space, so the result can be compared byte for
// byte. A missing file gives an empty string.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the parent folders first, so files can be put into STAMPDB/ before anything else has
// created it. Existing content is replaced.
void WriteBytes(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Builds a file image of 'h' bytes with the stamp in bytes 12 to 15, lowest byte first. For stamp
// 77 and size 16, byte 12 is 77 and bytes 13 to 15 are 0. A size below 16 cuts the stamp short
// instead of writing past the end.
std::string StampedHeader(uint32_t stamp, size_t size) {
  std::string bytes(size, 'h');
  for (int i = 0; i < 4 && 12 + i < static_cast<int>(size); ++i)
    bytes[12 + i] = static_cast<char>(stamp >> (8 * i));
  return bytes;
}

// The stamp is passed as decimal text and compared with four bytes of the file. Sixteen bytes is
// the shortest file that can match; with 12 or 14 bytes the stamp is incomplete, and even "0" must
// not match.
TEST(FileStamps, MatchNeedsTheWholeStamp) {
  const std::string folder = qeltest::MakeScratchDir();
  struct Case {
    const char* name;
    std::string bytes;  // empty: no file
    const char* stamp;
    bool matches;
  };
  const Case cases[] = {
      {"full.dat", StampedHeader(1767000000u, 64), "1767000000", true},
      {"other.dat", StampedHeader(1767000000u, 64), "1767000001", false},
      {"exact.dat", StampedHeader(77, 16), "77", true},
      // Short files once compared the zero fill past their end.
      {"twelve.dat", std::string(12, '\0'), "0", false},
      {"fourteen.dat", std::string(14, '\0'), "0", false},
      {"empty.dat", "", "0", false},
  };
  for (const Case& c : cases) {
    const std::string path = folder + c.name;
    // Empty bytes normally mean that no file is made; empty.dat is the exception, because there a
    // file of length zero is the case under test.
    if (!c.bytes.empty() || std::string(c.name) == "empty.dat") WriteBytes(path, c.bytes);
    EXPECT_EQ(FileStamps::FileStampMatches(path, c.stamp), c.matches) << c.name;
  }
  EXPECT_FALSE(FileStamps::FileStampMatches(folder + "missing.dat", "0"));
}

TEST(FileStamps, WriteTouchesOnlyTheStampAndCreatesNothing) {
  const std::string folder = qeltest::MakeScratchDir();
  const std::string path = folder + "a.dat";
  WriteBytes(path, StampedHeader(5, 40));
  ASSERT_TRUE(FileStamps::WriteFileStamp(path, "305419896"));  // 0x12345678
  // The 40 bytes are 12 before the stamp, 4 of stamp and 24 after it; only the middle four may
  // differ from what was written before.
  EXPECT_EQ(FileBytes(path), std::string(12, 'h') + "\x78\x56\x34\x12" + std::string(24, 'h'));
  EXPECT_TRUE(FileStamps::FileStampMatches(path, "305419896"));

  EXPECT_FALSE(FileStamps::WriteFileStamp(folder + "missing.dat", "1"));
  EXPECT_FALSE(fs::exists(folder + "missing.dat"));
}

// The database starts out with stamp 111 in the parameter file and in its files, so any later
// stamp can be told from the old one. Its dictionary has three tables, of which THIRD has no key
// and no data file on disk.
class RestoreTimestampsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = qeltest::MakeScratchDir();
    db_ = home_ + "db/";
    fs::create_directories(db_);
    std::ofstream(home_ + ServerParamFile::kFileName)
        << "<serverparams><qelsrv/><databases><stampdb regdbpath=\"" << db_
        << "\" dbstart=\"111\" dbstartcheck=\"111\"/></databases></serverparams>";
    DictionaryBuilder builder("STAMPDB");
    builder.Record("FIRST").Field("ID", "l", KeyUnique);
    builder.Record("SECOND").Field("ID", "l", KeyUnique);
    builder.Record("THIRD").Field("ID", "l");
    ASSERT_EQ(builder.WriteDbd(db_), 0);
    WriteBytes(db_ + "STAMPDB/FIRST.dat", StampedHeader(111, 64));
    WriteBytes(db_ + "STAMPDB/SECOND.dat", StampedHeader(111, 64));
    WriteBytes(db_ + "STAMPDB/FIRST.key", StampedHeader(111, 64));
    // THIRD.dat is not there yet: the engine makes it at its first write.
  }

  std::string Start() {
    // A new object reads the file again, so the tests see what RestoreTimestamps saved and not
    // just what its own element holds in memory.
    ServerParamFile element(home_, "databases/stampdb");
    std::string value;
    element.GetAttribute("dbstart", value);
    return value;
  }

  std::string home_, db_;
};

TEST_F(RestoreTimestampsTest, StampsEveryDataFileWithTheNewStart) {
  // The walk takes its names from the dictionary, not from the folder: it yields five files
  // although only three exist. FIRST and SECOND count a data and a key file each, THIRD a data
  // file only.
  std::vector<std::string> walked;
  FileStamps::ForEachFile(db_, [&](const std::string& path, const DbFileEntry& file) {
    walked.push_back(fs::path(path).filename().string() + " " + file.kind);
  });
  EXPECT_EQ(walked.size(), 5u);  // three data files, two key files

  // Starts as damaged, so the 0 expected afterwards must have been set by the call.
  uint32_t errorState = SrvErrDbDamaged;
  const auto before = static_cast<uint32_t>(std::time(nullptr));
  ServerParamFile element(home_, "databases/stampdb");
  ASSERT_EQ(FileStamps::RestoreTimestamps(element, db_, errorState), 0u);
  EXPECT_EQ(errorState, 0u);
  const std::string start = Start();
  // The old start of 111 would fail this comparison, so a new time must have been saved.
  EXPECT_GE(std::stoul(start), before);
  EXPECT_TRUE(FileStamps::FileStampMatches(db_ + "STAMPDB/FIRST.dat", start.c_str()));
  EXPECT_TRUE(FileStamps::FileStampMatches(db_ + "STAMPDB/SECOND.dat", start.c_str()));
  EXPECT_TRUE(FileStamps::FileStampMatches(db_ + "STAMPDB/FIRST.key", "111"));  // keys carry none
  EXPECT_FALSE(fs::exists(db_ + "STAMPDB/THIRD.dat"));
}

TEST_F(RestoreTimestampsTest, AFailedStampIsReportedAndTheWalkGoesOn) {
  // A folder where a data file should be: it exists, but takes no stamp.
  fs::remove(db_ + "STAMPDB/FIRST.dat");
  // A folder cannot be opened for writing, so stamping this path fails although it exists, unlike
  // the absent THIRD.dat, which is no error.
  fs::create_directories(db_ + "STAMPDB/FIRST.dat");
  uint32_t errorState = 0;
  ServerParamFile element(home_, "databases/stampdb");
  EXPECT_EQ(FileStamps::RestoreTimestamps(element, db_, errorState), static_cast<uint32_t>(SrvErrFileWrite));
  EXPECT_EQ(errorState, static_cast<uint32_t>(SrvErrDbDamaged));
  // SECOND.dat carries the new start in spite of the failure at FIRST.dat: the first error is kept
  // for the result, but the remaining files are still stamped.
  EXPECT_TRUE(FileStamps::FileStampMatches(db_ + "STAMPDB/SECOND.dat", Start().c_str()));
}

TEST_F(RestoreTimestampsTest, WithoutTheParameterElementNothingIsStamped) {
  // An arbitrary value that must come back unchanged: without the parameter element the call ends
  // before it touches the error state or a file.
  uint32_t errorState = 7;
  ServerParamFile element(home_, "databases/nosuchdb");
  EXPECT_EQ(FileStamps::RestoreTimestamps(element, db_, errorState), static_cast<uint32_t>(SrvErrNoParam));
  EXPECT_EQ(errorState, 7u);
  EXPECT_TRUE(FileStamps::FileStampMatches(db_ + "STAMPDB/FIRST.dat", "111"));
}

}  // namespace
}  // namespace qel
