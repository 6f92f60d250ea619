/*
 * Checks the static path, lookup and attribute helpers of File, the wildcard matcher and the
 * message texts of QelFileExcept. Helpers that work on text alone get literal paths; the others
 * work on real files in a folder from MakeScratchDir, whose result already ends in a separator, so
 * file names are glued straight onto it. Touch makes the files, and FileErrorOf turns a thrown
 * QelFileExcept into its number for comparison.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "QelUtils/File.h"
#include "QelUtils/QelExcept.h"
#include "QelUtils/QelFileExcept.h"
#include "QelUtils/WildcardMask.h"
#include "platform/CodePage.h"
#include "support/TestPaths.h"

namespace {

// The temporary stream is destroyed at the end of the statement, so the data is flushed and the
// file closed before the next call looks at it.
void Touch(const std::string& path, const std::string& data = "x") { std::ofstream(path) << data; }

// Gives 0 when op throws nothing, so a missing exception shows up as a wrong code. Exceptions of
// other types pass through and fail the test.
int32_t FileErrorOf(const std::function<void()>& op) {
  try {
    op();
  } catch (const QelFileExcept& e) {
    return e.GetCode();
  }
  return 0;
}

TEST(WildcardMask, MatchesAsStoredMasksExpect) {
  struct Case {
    const char* name;
    const char* mask;
    bool matches;
  };
  // Case is ignored, and "*.*" also takes a name without a dot, as "db.*" takes plain "db". A '?'
  // stands for exactly one character, so "a?.txt" takes "a1.txt" but not "a12.txt", while a '*'
  // may stand for nothing, as the last one in "a*c*" does for "abc".
  const Case cases[] = {
      {"data.dbd", "*.*", true},      {"README", "*.*", true},      {"data.dbd", "*.DBD", true},
      {"DATA.DBD", "data.dbd", true}, {"data.dbo", "*.dbd", false}, {"a1.txt", "a?.txt", true},
      {"a12.txt", "a?.txt", false},   {"db", "db.*", true},         {"db.x.y", "*.y", true},
      {"abc", "a*c*", true},          {"abd", "a*c", false},        {"", "*", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " ~ " + c.mask);
    EXPECT_EQ(WildcardMask::Matches(c.name, c.mask), c.matches);
  }
  EXPECT_TRUE(WildcardMask::HasWildcards("x*"));
  EXPECT_FALSE(WildcardMask::HasWildcards("x.txt"));
}

TEST(FilePaths, NamePartsOfAPath) {
  EXPECT_EQ(File::FileNameOf("/a/b/c.txt"), "c.txt");
  EXPECT_EQ(File::FileNameOf("plain"), "plain");
  EXPECT_EQ(File::ExtensionOf("/a/b/c.txt"), ".txt");
  EXPECT_EQ(File::ExtensionOf("/a.d/file"), "") << "a dot in a folder name is no extension";
  // The second argument decides whether the closing separator stays on the folder.
  EXPECT_EQ(File::DirectoryOf("/a/b/c.txt", true), "/a/b/");
  EXPECT_EQ(File::DirectoryOf("/a/b/c.txt", false), "/a/b");
  EXPECT_EQ(File::DirectoryOf("/a/b/", true), "/a/b/");
  // With the third argument set, a path without a folder part comes back as itself.
  EXPECT_EQ(File::DirectoryOf("plain", false, true), "plain");
}

TEST(FilePaths, ReplaceExtension) {
  struct Case {
    const char* path;
    const char* extension;
    const char* expected;
  };
  // The new extension may come with or without its dot, and both "." and "" remove the old one. In
  // "/d.x/f" the dot belongs to the folder, so ".y" is added at the end and nothing is cut.
  const Case cases[] = {
      {"f.txt", "bak", "f.bak"},   {"f.txt", ".bak", "f.bak"}, {"f.txt", ".", "f"},
      {"f.txt", "", "f"},          {"f", "bak", "f.bak"},      {"f", "", "f"},
      {"/d.x/f", "y", "/d.x/f.y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(File::ReplaceExtension(c.path, c.extension), c.expected);
  }
}

// The test creates none of these paths. In "/a/./b/../c" the "." is dropped and ".." takes "b"
// away, which leaves "/a/c"; at the root ".." has nothing to take and stays there.
TEST(FilePaths, FullPathResolvesByText) {
  const std::string cwd = File::GetCurrentDir(true);
  EXPECT_EQ(File::FullPath("/a/./b/../c", true), "/a/c");
  EXPECT_EQ(File::FullPath("/a//b/", true), "/a/b/") << "a closing separator is kept";
  EXPECT_EQ(File::FullPath("/..", true), "/");
  EXPECT_EQ(File::FullPath("x/y", true), cwd + "/x/y");
  EXPECT_TRUE(File::IsAbsolutePath("/x"));
  EXPECT_TRUE(File::IsRelativePath("x/y"));
  EXPECT_EQ(File::WithBackslash("a"), "a/");
  EXPECT_EQ(File::WithBackslash(""), "");
  EXPECT_EQ(File::WithoutBackslash("a/"), "a");
  EXPECT_EQ(File::WithoutBackslash("/"), "/") << "the root stays itself";
}

TEST(FilePaths, ResolvePathJoinsRelativeNames) {
  const std::string dir = qeltest::MakeScratchDir();
  Touch(dir + "base.txt");
  EXPECT_EQ(File::ResolvePath(dir + "base.txt", "other"), dir + "other") << "a file base gives its folder";
  EXPECT_EQ(File::ResolvePath(dir, "other"), dir + "other");
  // An empty base adds nothing, and an absolute second name wins over the base.
  EXPECT_EQ(File::ResolvePath("", "other"), "other");
  EXPECT_EQ(File::ResolvePath(dir, "/abs"), "/abs");
}

TEST(FilePaths, ExistsHonoursWildcardsAndThrowsWhenAsked) {
  const std::string dir = qeltest::MakeScratchDir();
  Touch(dir + "one.dbd");
  EXPECT_TRUE(File::Exists(dir + "one.dbd", false));
  // The mask is upper case and the file lower case: lookups on disk ignore case just as the
  // matcher does.
  EXPECT_TRUE(File::Exists(dir + "*.DBD", false));
  EXPECT_TRUE(File::Exists(dir, false)) << "a folder with its separator";
  EXPECT_FALSE(File::Exists(dir + "*.dbo", false));
  EXPECT_EQ(FileErrorOf([&] { File::Exists(dir + "none", true); }), 705);
  EXPECT_EQ(FileErrorOf([&] { File::MustExist(dir + "none"); }), 705);
  EXPECT_TRUE(File::IsDirectory(dir, false));
  EXPECT_FALSE(File::IsDirectory(dir + "one.dbd", false));
  // A path that exists but is no folder gives the same code, 705, as a missing one.
  EXPECT_EQ(FileErrorOf([&] { File::IsDirectory(dir + "one.dbd", true); }), 705);
}

TEST(FilePaths, GetEntryDescribesTheFile) {
  const std::string dir = qeltest::MakeScratchDir();
  Touch(dir + "entry.bin", "12345");
  DirEntry entry;
  ASSERT_TRUE(File::GetEntry(dir + "entry.bin", entry));
  EXPECT_EQ(entry.name, "entry.bin");
  EXPECT_EQ(entry.fullPath, dir + "entry.bin");
  EXPECT_EQ(entry.size, 5u);
  EXPECT_EQ(entry.flags, 0u);
  // The entry reports the name found on disk, not the mask that found it.
  ASSERT_TRUE(File::GetEntry(dir + "ENTRY.*", entry));
  EXPECT_EQ(entry.name, "entry.bin");
  EXPECT_FALSE(File::GetEntry(dir + "missing", entry));
}

TEST(FilePaths, EntryTimesAreTheFilesInstants) {
  const std::string dir = qeltest::MakeScratchDir();
  const std::string path = dir + "timed";
  Touch(path);
  const time_t written = 1588748889;  // 2020-05-06 07:08:09 UTC
  // utimensat takes the access time first and the write time second; an hour between them shows up
  // any swap of the two.
  const struct timespec times[2] = {{written - 3600, 0}, {written, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  DirEntry entry;
  ASSERT_TRUE(File::GetEntry(path, entry));
  int y, mo, d, h, mi, sec;
  // The last argument is false for UTC, so the expected fields hold in whatever time zone the test
  // runs.
  ASSERT_TRUE(entry.lastWritten.GetDateTime(y, mo, d, h, mi, sec, false));
  EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, sec}), std::vector<int>({2020, 5, 6, 7, 8, 9}));
  EXPECT_EQ(entry.lastAccessed.ToTimeT(false), written - 3600);
  // utimensat cannot set a creation time, so this one is only compared with the clock, with an
  // hour to spare.
  EXPECT_GE(entry.created.ToTimeT(false), time(nullptr) - 3600) << "made just now";
  EXPECT_EQ(File::DateTimeToFileTime(entry.lastWritten).tv_sec, written);
  // A default-constructed date names no instant, so there is nothing to convert.
  EXPECT_THROW(File::DateTimeToFileTime(qelDate::QelDateTime()), QelExceptSys);
}

TEST(FilePaths, DeleteRefusesReadOnlyFilesUnlessCleared) {
  const std::string dir = qeltest::MakeScratchDir();
  const std::string path = dir + "ro.txt";
  Touch(path);
  // Attributes answers with the flags held before the call: 0 at first, then read-only. Passing 0
  // in the next call changes nothing, since the deletes after it are still refused.
  EXPECT_EQ(File::Attributes(path, kDirEntryReadOnly, true), 0u);
  EXPECT_EQ(File::Attributes(path, 0, true), uint32_t{kDirEntryReadOnly});
  EXPECT_FALSE(File::Delete(path, false, false));
  EXPECT_EQ(FileErrorOf([&] { File::Delete(path, false, true); }), 708);
  EXPECT_TRUE(File::Exists(path, false));
  // The second argument lets Delete override the read-only flag, and the third turns a refusal
  // into an exception.
  EXPECT_TRUE(File::Delete(path, true, true));
  EXPECT_FALSE(File::Exists(path, false));
  EXPECT_TRUE(File::Delete(path, false, true)) << "nothing to delete";
  EXPECT_EQ(FileErrorOf([&] { File::Attributes(path, kDirEntryReadOnly, false); }), 705);
}

TEST(FilePaths, AttributeConversions) {
  EXPECT_EQ(File::FromWinAttributes(0x10 | 0x01), kDirEntryDirectory | kDirEntryReadOnly);
  // 0x20, the Windows archive bit, has no counterpart among the flags and is dropped.
  EXPECT_EQ(File::FromWinAttributes(0x02 | 0x04 | 0x20), kDirEntryHidden | kDirEntrySystem);
  // All bits set is what Windows returns for attributes it could not read, so it must not be taken
  // for a file with every flag.
  EXPECT_EQ(File::FromWinAttributes(0xFFFFFFFFu), uint32_t{kDirEntryUnknown});
  // Runs through the 16 combinations of the low four flag bits; each must survive the way to
  // Windows attributes and back.
  for (uint32_t flags = 0; flags < 16; ++flags) {
    EXPECT_EQ(File::FromWinAttributes(File::ToWinAttributes(flags)), flags);
  }
}

TEST(QelFileExcept, TextsFillTheirArguments) {
  StrVector args("/p");
  args.Append("3 Kb").Append("1 Kb");
  QelFileExcept e(706, args);
  // what() gives code page 1250 text, while the literal here is UTF-8, so the message is converted
  // first. The arguments fill the text in order: path, space needed, space available.
  EXPECT_EQ(qel::Cp1250ToUtf8(e.what()),
            "A /p útvonalon nincs elég hely!\nSzükséges: 3 Kb; Rendelkezésre áll: 1 Kb");
  EXPECT_EQ(qel::Cp1250ToUtf8(QelFileExcept(705, StrVector("/q")).what()),
            "A /q fájl vagy könyvtár nem létezik!");
  // A code without a text gives a null pointer, not an empty string, so callers have to test for
  // it.
  EXPECT_EQ(QelFileExcept(715, StrVector()).GetMessageText(), nullptr);
  EXPECT_EQ(QelFileExcept(699, StrVector()).GetMessageText(), nullptr);
}

}  // namespace
