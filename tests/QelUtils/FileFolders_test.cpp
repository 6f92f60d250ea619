/*
 * Runs the file and folder operations on a real scratch tree that SetUp builds anew for each test.
 * A test performs one operation and then looks at the disk through std::filesystem, so the result
 * does not rest on the code under test. Refusals come in two forms, a false return or an exception
 * with a code, and ErrorOf turns the second into a number that can be compared. The LinkedTree
 * tests reuse the same tree and add symbolic links that lead out of it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "QelUtils/File.h"
#include "QelUtils/QelExcept.h"
#include "QelUtils/QelFileExcept.h"
#include "support/TestPaths.h"

namespace fs = std::filesystem;

namespace {

// The parent folders come first because a stream does not create them. An existing file is
// replaced, and the temporary stream closes at the end of its statement, so the data can be read
// at once.
void Touch(const std::string& path, const std::string& data = "x") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << data;
}

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns 0 when nothing was thrown, so a missing exception shows up as a wrong code. Exceptions
// of other types pass through and fail the test.
int32_t ErrorOf(const std::function<void()>& op) {
  try {
    op();
  } catch (const QelExceptBase& e) {
    return e.GetCode();
  }
  return 0;
}

// Cuts the root off by length alone, so the entries must start with exactly this root, including
// its closing slash.
std::vector<std::string> Names(const DirEntryList& list, const std::string& root) {
  std::vector<std::string> names;
  for (const DirEntry& e : list) names.push_back(e.fullPath.substr(root.size()));
  return names;
}

class FileFolders : public ::testing::Test {
 protected:
  // The file sizes 3, 2 and 1 matter: the folder size test expects their sum.
  void SetUp() override {
    dir_ = qeltest::MakeScratchDir();
    // src/db: two files, a sub-folder with one file, an empty sub-folder.
    db_ = dir_ + "src/db/";
    Touch(db_ + "a.dat", "aaa");
    Touch(db_ + "b.dbd", "bb");
    Touch(db_ + "sub/c.dat", "c");
    fs::create_directories(db_ + "empty");
    target_ = dir_ + "target/";
    fs::create_directories(target_);
  }
  std::string dir_, db_, target_;
};

TEST_F(FileFolders, ListsFilesThenSubfolderContentsNeverDots) {
  DirEntryList list;
  // The fourth argument enters sub-folders and the fifth adds the folders themselves to the list.
  // The mask "*.*" also matches names without a dot, such as "sub", and "*.DAT" finds "a.dat"
  // because case is ignored.
  EXPECT_TRUE(File::ListDirectory(db_, "*.*", list, true, false));
  EXPECT_EQ(Names(list, db_), (std::vector<std::string>{"a.dat", "b.dbd", "sub/c.dat"}));
  list.clear();
  EXPECT_TRUE(File::ListDirectory(db_, "*.*", list, false, true));
  EXPECT_EQ(Names(list, db_), (std::vector<std::string>{"a.dat", "b.dbd", "empty", "sub"}));
  list.clear();
  EXPECT_TRUE(File::ListDirectory(db_, "*.DAT", list, true, false));
  EXPECT_EQ(Names(list, db_), (std::vector<std::string>{"a.dat", "sub/c.dat"}));
  list.clear();
  // False means that nothing was found; an empty folder and an empty path both end this way,
  // without an exception.
  EXPECT_FALSE(File::ListDirectory(db_ + "empty", "*.*", list, true, true));
  EXPECT_FALSE(File::ListDirectory("", "*.*", list, true, true));

  NameList names;
  EXPECT_TRUE(File::ListNames(db_ + "*", names));
  // Unlike the folder listing above, this plain name list does contain the two dot entries.
  EXPECT_EQ(names, (NameList{".", "..", "a.dat", "b.dbd", "empty", "sub"}));
  names.clear();
  EXPECT_TRUE(File::ListSubdirectoryPaths(db_, "*.*", names));
  EXPECT_EQ(names, (NameList{db_ + "empty", db_ + "sub"}));
  names.clear();
  EXPECT_TRUE(File::ListPaths(db_, "b*", names, true));
  EXPECT_EQ(names, (NameList{db_ + "b.dbd"}));
  // With sub-folders it is 3 + 2 + 1, without them 3 + 2.
  EXPECT_EQ(File::DirectorySize(db_, true), 6u);
  EXPECT_EQ(File::DirectorySize(db_, false), 5u);
}

TEST_F(FileFolders, CreatePathMakesEveryMissingLevel) {
  EXPECT_TRUE(File::CreatePath(db_, true)) << "everything exists";
  EXPECT_TRUE(File::CreatePath(dir_ + "x/y/z/", true));
  EXPECT_TRUE(fs::is_directory(dir_ + "x/y/z"));
  EXPECT_FALSE(File::CreatePath("", true));
  EXPECT_FALSE(File::CreatePath(db_ + "a.dat/below", false)) << "a file is in the way";
  EXPECT_EQ(ErrorOf([&] { File::CreatePath(db_ + "a.dat/below", true); }), 709);
  // The position is carried from call to call, and each call returns the path one level deeper.
  // The last part has no slash after it and is not returned as a level, so the third call gives an
  // empty string.
  size_t pos = 0;
  EXPECT_EQ(File::NextPathLevel("/a/b/c", pos), "/a");
  EXPECT_EQ(File::NextPathLevel("/a/b/c", pos), "/a/b");
  EXPECT_EQ(File::NextPathLevel("/a/b/c", pos), "");
}

TEST_F(FileFolders, SizeText) {
  struct Case {
    qeLongLong size;
    const char* text;
  };
  // Whole gigabytes are split off and the rest is shown in kilobytes. The two-part numbers give
  // the low half first: 2^29 in the high half is 2^61 bytes, or 2^31 gigabytes.
  const Case cases[] = {
      {qeLongLong(0u), "0 Kb"},
      {qeLongLong(100u * 1024), "100 Kb"},
      {qeLongLong(1u << 30), "1 Gb + 0 Kb"},
      {qeLongLong::FromU64((3ull << 30) + 5 * 1024), "3 Gb + 5 Kb"},
      // Above 2^31 gigabytes a signed number would turn negative.
      {qeLongLong(0u, 1u << 29), "2147483648 Gb + 0 Kb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(File::SizeText(c.size), c.text);
  }
  // This is 2^62 bytes, or 2^32 gigabytes, one more than an unsigned 32-bit number can hold, and
  // so it is refused with an error.
  EXPECT_EQ(ErrorOf([] { File::SizeText(qeLongLong(0u, 1u << 30)); }), 12);
}

TEST_F(FileFolders, WriteTestLeavesNothingBehind) {
  EXPECT_TRUE(File::WriteTest(target_));
  // The test may write to the folder but must clean up after itself. For a missing folder it
  // answers false and does not create it.
  EXPECT_TRUE(fs::is_empty(target_));
  EXPECT_FALSE(File::WriteTest(dir_ + "missing"));
  EXPECT_FALSE(fs::exists(dir_ + "missing"));
}

TEST_F(FileFolders, DiskSpaceOfAFolder) {
  qeLongLong avail, total, free;
  File::DiskSpace(dir_, &avail, &total, &free);
  EXPECT_GT(total, 0u);
  EXPECT_GE(total, free);
  EXPECT_GE(free, avail);
  // Other tests write to the same disk meanwhile: allow a little drift.
  const double drift = static_cast<double>(File::FreeSpace(dir_).ToU64()) - static_cast<double>(free.ToU64());
  // The drift was taken in double because the later reading may be the smaller one, which an
  // unsigned difference could not express.
  EXPECT_LT(std::abs(drift), 256.0 * 1024 * 1024);
  File::DiskSpace(dir_ + "missing", &avail, &total, &free);
  // A missing folder is reported as zero sizes, not by an exception.
  EXPECT_EQ(total, 0u);
}

// Modes 0 and 1 leave an existing file alone, 2 replaces it unless it is read-only, and 3 replaces
// that as well. The content is read after each step because the return value alone would not show
// a damaged target.
TEST_F(FileFolders, SingleFileCopyFollowsTheOverwriteMode) {
  Touch(target_ + "a.dat", "old");
  EXPECT_FALSE(File::CopyFileTo(db_ + "a.dat", target_, "", 0));
  EXPECT_FALSE(File::CopyFileTo(db_ + "a.dat", target_, "", 1));
  EXPECT_EQ(Read(target_ + "a.dat"), "old");
  File::Attributes(target_ + "a.dat", kDirEntryReadOnly, true);
  EXPECT_FALSE(File::CopyFileTo(db_ + "a.dat", target_, "", 2));
  EXPECT_EQ(Read(target_ + "a.dat"), "old");
  EXPECT_TRUE(File::CopyFileTo(db_ + "a.dat", target_, "", 3));
  EXPECT_EQ(Read(target_ + "a.dat"), "aaa");
  // This argument replaces the extension, so a.dat arrives as a.bak; CopyFileAsTo takes a whole
  // new name instead.
  EXPECT_TRUE(File::CopyFileTo(db_ + "a.dat", target_, "bak", 0));
  EXPECT_EQ(Read(target_ + "a.bak"), "aaa");
  EXPECT_TRUE(File::CopyFileAsTo(db_ + "a.dat", target_, "renamed.x", 0));
  EXPECT_EQ(Read(target_ + "renamed.x"), "aaa");
  // The codes tell the causes apart: 712 for a folder given as the file, 705 for a missing source,
  // 707 for a missing target folder.
  EXPECT_EQ(ErrorOf([&] { File::CopyFileTo(db_ + "sub", target_, "", 0); }), 712);
  EXPECT_EQ(ErrorOf([&] { File::CopyFileTo(db_ + "none", target_, "", 0); }), 705);
  EXPECT_EQ(ErrorOf([&] { File::CopyFileTo(db_ + "a.dat", dir_ + "nowhere/", "", 0); }), 707);
}

TEST_F(FileFolders, SingleFileMove) {
  EXPECT_TRUE(File::MoveFileTo(db_ + "a.dat", target_, "", 0));
  EXPECT_FALSE(fs::exists(db_ + "a.dat"));
  EXPECT_EQ(Read(target_ + "a.dat"), "aaa");
  Touch(db_ + "a.dat", "new");
  // The refused move must leave its source in place, or the forced move on the next line would
  // have nothing to take.
  EXPECT_FALSE(File::MoveFileAs(db_ + "a.dat", target_ + "a.dat", 1, false));
  EXPECT_TRUE(File::CheckAndMove(db_ + "a.dat", target_ + "a.dat", 2, true));
  EXPECT_EQ(Read(target_ + "a.dat"), "new");
}

TEST_F(FileFolders, NotEnoughSpaceIsRefusedBeforeCopying) {
  // A sparse file whose size is far beyond the free space of any test disk.
  const std::string huge = dir_ + "huge";
  { std::ofstream(huge) << ""; }
  // Extending the file allocates no data on file systems with sparse files. 8 times 2^40 bytes are
  // the 8192 gigabytes expected in the message.
  fs::resize_file(huge, 8ull << 40);
  int32_t code = 0;
  try {
    File::CopyFileTo(huge, target_, "", 0);
  } catch (const QelFileExcept& e) {
    code = e.GetCode();
    ASSERT_EQ(e.GetArgs().size(), 3u);
    EXPECT_EQ(e.GetArgs()[1], "8192 Gb + 0 Kb");
  }
  // The code is checked outside the handler, so a copy that throws nothing also fails, with 0.
  EXPECT_EQ(code, 706);
  EXPECT_FALSE(fs::exists(target_ + "huge"));
  fs::remove(huge);
}

TEST_F(FileFolders, CopyDirectoryCopiesTheFolderAsASubfolder) {
  EXPECT_TRUE(File::CopyDirectory(db_, target_, true, 0));
  EXPECT_EQ(Read(target_ + "db/a.dat"), "aaa");
  EXPECT_EQ(Read(target_ + "db/sub/c.dat"), "c");
  EXPECT_EQ(Read(db_ + "a.dat"), "aaa") << "the source stays";
  // Mode 0 refuses before anything is copied.
  fs::remove(target_ + "db/a.dat");
  // The target folder still exists, which is enough for mode 0 to refuse. One file was removed
  // beforehand, so its absence afterwards proves that no copying had begun.
  EXPECT_EQ(ErrorOf([&] { File::CopyDirectory(db_, target_, true, 0); }), 704);
  EXPECT_FALSE(fs::exists(target_ + "db/a.dat"));
  EXPECT_EQ(ErrorOf([&] { File::CopyDirectory(db_ + "a.dat", target_, true, 0); }), 711);
}

TEST_F(FileFolders, FolderCopyReportsAnyFileThatFailed) {
  // The first file in order cannot be replaced; the later ones copy fine.
  Touch(target_ + "db/a.dat", "old");
  File::Attributes(target_ + "db/a.dat", kDirEntryReadOnly, true);
  // The failure comes first and successes follow it, so this would return true if just the last
  // file's result were passed on.
  EXPECT_FALSE(File::CopyDirectory(db_, target_, true, 2));
  EXPECT_EQ(Read(target_ + "db/a.dat"), "old");
  EXPECT_EQ(Read(target_ + "db/sub/c.dat"), "c") << "the rest was still copied";
  EXPECT_TRUE(File::CopyDirectory(db_, target_, true, 3));
  EXPECT_EQ(Read(target_ + "db/a.dat"), "aaa");
}

TEST_F(FileFolders, MoveDirectoryRemovesTheSourceWhenEverythingMoved) {
  EXPECT_TRUE(File::MoveDirectory(db_, target_, true, 0));
  EXPECT_FALSE(fs::exists(db_));
  EXPECT_EQ(Read(target_ + "db/a.dat"), "aaa");
  EXPECT_EQ(Read(target_ + "db/sub/c.dat"), "c");
}

// One skipped file makes the whole move report false and keeps the source folder. Files that could
// move have moved, so the tree is then split between both places.
TEST_F(FileFolders, MoveDirectoryKeepsTheSourceWhenAFileStayed) {
  Touch(target_ + "db/b.dbd", "theirs");
  EXPECT_FALSE(File::MoveDirectory(db_, target_, true, 1)) << "b.dbd was skipped";
  EXPECT_EQ(Read(db_ + "b.dbd"), "bb") << "the skipped file is not lost";
  EXPECT_EQ(Read(target_ + "db/b.dbd"), "theirs");
  EXPECT_EQ(Read(target_ + "db/a.dat"), "aaa");
}

// Leaving out sub-folders was asked for and does not count as a failure, so the result is true
// although the source folder remains.
TEST_F(FileFolders, NonRecursiveMoveKeepsFilesOfSubfolders) {
  EXPECT_TRUE(File::MoveDirectory(db_, target_, false, 0));
  EXPECT_EQ(Read(target_ + "db/a.dat"), "aaa");
  EXPECT_EQ(Read(db_ + "sub/c.dat"), "c") << "not moved, and not deleted with the source";
  EXPECT_FALSE(fs::exists(db_ + "a.dat"));
}

TEST_F(FileFolders, RemovalOfTrees) {
  // The three flags are recursion, removal of read-only files and reporting by exception. The same
  // refusal is thus false here and code 710 on the next line.
  EXPECT_FALSE(File::RemoveTree(db_, false, false, false)) << "not empty";
  EXPECT_EQ(ErrorOf([&] { File::RemoveTree(db_, false, false, true); }), 710);
  EXPECT_TRUE(fs::exists(db_ + "a.dat"));
  EXPECT_TRUE(File::RemoveTree(db_ + "empty", false, false, true));

  File::Attributes(db_ + "sub/c.dat", kDirEntryReadOnly, true);
  EXPECT_EQ(ErrorOf([&] { File::RemoveDirectory(db_, true, false, true); }), 708);
  EXPECT_TRUE(File::RemoveDirectory(db_, true, true, true));
  EXPECT_FALSE(fs::exists(db_));
  // A missing folder throws even with the last flag off, unlike the folder that was not empty.
  EXPECT_EQ(ErrorOf([&] { File::RemoveDirectory(db_, true, true, false); }), 705);
}

TEST_F(FileFolders, DeleteContentsByMask) {
  EXPECT_TRUE(File::DeleteContents(db_, "*.dat", false, false));
  EXPECT_FALSE(fs::exists(db_ + "a.dat"));
  EXPECT_TRUE(fs::exists(db_ + "b.dbd"));
  EXPECT_TRUE(fs::exists(db_ + "sub/c.dat")) << "folders are left without recursion";
  EXPECT_EQ(ErrorOf([&] { File::DeleteContents(dir_ + "none", "*.*", false, false); }), 705);
}

TEST_F(FileFolders, RebasePathRefusesEntriesAboveTheRoot) {
  // The entry's place below the first root is added to the second and its file name is dropped,
  // leaving the folder to write to. In the next case the first root has no closing slash, and its
  // last name, db, is kept in the result.
  EXPECT_EQ(File::RebasePath("/s/db/", "/t/db/", "/s/db/sub/f"), "/t/db/sub/");
  EXPECT_EQ(File::RebasePath("/s/db", "/t/", "/s/db/"), "/t/db/");
  // An entry above or beside the root has no place below the target, so it is refused with 714 and
  // never mapped to a path outside.
  EXPECT_EQ(ErrorOf([] { File::RebasePath("/s/db/deep/", "/t/", "/s/db/f"); }), 714);
  EXPECT_EQ(ErrorOf([] { File::RebasePath("/s/db/", "/t/", "/elsewhere/f"); }), 714);
}

// A link inside a tree pointing out of it: nothing outside is ever read,
// counted, moved or deleted through it.
class LinkedTree : public FileFolders {
 protected:
  // The base runs first because it sets dir_ and db_. The outside folder is a neighbour of src, so
  // no operation on db_ can reach it except through the links.
  void SetUp() override {
    FileFolders::SetUp();
    outside_ = dir_ + "outside/";
    Touch(outside_ + "precious.dat", "keep me");
    fs::create_directory_symlink(outside_, db_ + "link");
    fs::create_symlink(outside_ + "precious.dat", db_ + "filelink.dat");
  }
  std::string outside_;
};

TEST_F(LinkedTree, ListingDoesNotEnterLinks) {
  DirEntryList list;
  File::ListDirectory(db_, "*.*", list, true, true);
  for (const DirEntry& e : list) EXPECT_EQ(e.fullPath.find("precious"), std::string::npos) << e.fullPath;
  DirEntry link;
  ASSERT_TRUE(File::GetEntry(db_ + "link", link));
  // An entry describes the link and not what it leads to. As it does not count as a directory, a
  // walk that enters directories passes it by.
  EXPECT_TRUE(link.IsLink());
  EXPECT_FALSE(link.IsDirectory());
}

TEST_F(LinkedTree, RemovalUnlinksTheLinkItself) {
  EXPECT_TRUE(File::RemoveDirectory(db_, true, true, true));
  EXPECT_FALSE(fs::exists(db_));
  EXPECT_EQ(Read(outside_ + "precious.dat"), "keep me");
}

TEST_F(LinkedTree, RemovingALinkedFolderRemovesOnlyTheLink) {
  EXPECT_TRUE(File::RemoveDirectory(db_ + "link", true, true, true));
  // is_symlink looks at the link itself, so a link left behind would be noticed whatever its
  // target is.
  EXPECT_FALSE(fs::is_symlink(db_ + "link"));
  EXPECT_EQ(Read(outside_ + "precious.dat"), "keep me");
}

TEST_F(LinkedTree, CopyKeepsLinksAsLinks) {
  EXPECT_TRUE(File::CopyDirectory(db_, target_, true, 0));
  EXPECT_TRUE(fs::is_symlink(target_ + "db/link"));
  EXPECT_TRUE(fs::is_symlink(target_ + "db/filelink.dat"));
  // The file can be reached through a copied link as well, so finding it proves nothing by itself.
  // It is an error if db/link has become a real folder with its own copy.
  EXPECT_FALSE(fs::exists(target_ + "db/link/precious.dat") && !fs::is_symlink(target_ + "db/link"));
}

TEST_F(LinkedTree, MoveTakesLinksNotTheirTargets) {
  EXPECT_TRUE(File::MoveDirectory(db_, target_, true, 0));
  EXPECT_FALSE(fs::exists(db_));
  EXPECT_TRUE(fs::is_symlink(target_ + "db/link"));
  // The target file must still be in its old place with its old content, since moving the link
  // must not touch what it leads to.
  EXPECT_EQ(Read(outside_ + "precious.dat"), "keep me");
}

}  // namespace
