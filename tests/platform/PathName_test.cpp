// Path rules: separators, case-insensitive lookup of existing names, and names
// from outside input kept inside their folder.
#include "platform/PathName.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/TestPaths.h"

namespace qel {
namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the one-byte file is complete before
// the next call looks for it.
void Touch(const std::string& path) { std::ofstream(path).put('x'); }

// WithSeparator takes just "/" as a final separator and converts nothing, so "a\b\" becomes
// "a\b\/" while ToSlashes gives "a/b/". An empty path stays empty in both; a slash added to it
// would turn "no folder" into the root folder.
TEST(PathNameText, SeparatorsAndFinalSeparator) {
  struct Case {
    const char* in;
    const char* slashes;
    const char* folder;
  };
  const Case cases[] = {
      {"", "", ""},
      {"a", "a", "a/"},
      {"a\\b\\", "a/b/", "a\\b\\/"},
      {"\\\\server\\share", "//server/share", "\\\\server\\share/"},
      {"/x/y/", "/x/y/", "/x/y/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(PathName::ToSlashes(c.in), c.slashes);
    EXPECT_EQ(PathName::WithSeparator(c.in), c.folder);
  }
}

// A step counts when a whole component is exactly two dots, with either slash as separator.
// "a/..\b" splits into a, .. and b and climbs; "a..b/..c" has dots inside longer names and does
// not.
TEST(PathNameText, ParentStepInAnyComponent) {
  struct Case {
    const char* name;
    bool climbs;
  };
  const Case cases[] = {
      {"..", true},      {"../a", true},  {"a/..", true},     {"a/../b", true}, {"a\\..\\b", true},
      {"a/..\\b", true}, {"", false},     {"a/b", false},     {"...", false},   {"a..b/..c", false},
      {"./a/.", false},  {"a//b", false}, {"..a/b..", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PathName::HasParentStep(c.name), c.climbs);
  }
}

// The tree holds a folder chain in mixed case and two files, abc and ABC, that differ in case
// alone. It therefore needs a file system that tells upper from lower case.
class PathNameTest : public testing::Test {
 protected:
  void SetUp() override {
    // The path ends in a slash, which the plain concatenations here and in the tests depend on.
    root_ = qeltest::MakeScratchDir();
    fs::create_directories(root_ + "Data/Sub");
    Touch(root_ + "Data/Sub/File.TXT");
    Touch(root_ + "abc");
    Touch(root_ + "ABC");
  }
  std::string root_;
};

// Each component is matched in turn against the names in the folder found so far.
// "data/NEW/File.txt" gets Data from the disk, finds no NEW, and keeps the remainder untouched.
// For "Abc" both files fold alike, and ABC wins because 'A' (65) sorts before 'a' (97).
TEST_F(PathNameTest, MatchCaseFindsExistingComponents) {
  struct Case {
    const char* in;
    const char* out;  // below root_
  };
  const Case cases[] = {
      {"data/sub/file.txt", "Data/Sub/File.TXT"},
      {"DATA/SUB/", "Data/Sub/"},
      {"Data/Sub/File.TXT", "Data/Sub/File.TXT"},
      {"abc", "abc"},  // an exact match wins
      {"ABC", "ABC"},
      {"Abc", "ABC"},                              // several folded matches: the first in byte order
      {"data/NEW/File.txt", "Data/NEW/File.txt"},  // the rest stays as given
      {"data/./sub//file.txt", "Data/./Sub//File.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(PathName::MatchCase(root_ + c.in), root_ + c.out);
  }
  // A stored path needs both steps: its backslashes become slashes first, since otherwise
  // "DATA\sub\file.txt" would be looked up as one single name.
  EXPECT_EQ(PathName::FromStored(root_ + "DATA\\sub\\file.txt"), root_ + "Data/Sub/File.TXT");
}

// Where MatchCase hands back a path with an unmatched tail, this lookup gives nullopt, so a caller
// can tell a found entry from a name still to be created.
TEST_F(PathNameTest, FindExistingOnlyForExistingEntries) {
  EXPECT_EQ(PathName::FindExisting(root_ + "data/SUB/file.txt"), root_ + "Data/Sub/File.TXT");
  EXPECT_EQ(PathName::FindExisting(root_ + "data/sub/missing.txt"), std::nullopt);
  EXPECT_EQ(PathName::FindExisting(""), std::nullopt);
}

TEST_F(PathNameTest, RelativePathsAreLookedUpFromTheCurrentFolder) {
  // The current folder belongs to the whole process. It is put back before the result is checked,
  // so a wrong result cannot leave the later tests running in the scratch folder.
  std::string saved = fs::current_path();
  ASSERT_EQ(::chdir(root_.c_str()), 0);
  std::string matched = PathName::MatchCase("data/sub/FILE.txt");
  ASSERT_EQ(::chdir(saved.c_str()), 0);
  EXPECT_EQ(matched, "Data/Sub/File.TXT");
}

// Links are judged by where they lead: inner points back into the folder and is accepted, escape
// leads out, and dangling has no existing target; the last two are refused. A name that does not
// exist yet is still resolved, as long as its place is inside.
TEST_F(PathNameTest, ResolveInsideKeepsNamesInTheFolder) {
  std::string folder = root_ + "Data";
  fs::create_directories(root_ + "outside");
  fs::create_directory_symlink(root_ + "outside", folder + "/escape");
  fs::create_directory_symlink(folder + "/Sub", folder + "/inner");
  fs::create_symlink(root_ + "nowhere", folder + "/dangling");

  struct Case {
    const char* name;
    // An empty optional stands for a refusal. This covers names that mean the folder itself, such
    // as "." and "sub/..", as well as names that leave it.
    std::optional<std::string> expected;  // below folder + "/"
  };
  const Case cases[] = {
      {"sub/file.txt", "Sub/File.TXT"},
      {"sub\\new.txt", "Sub/new.txt"},
      {"./sub//x/", "Sub/x/"},
      {"sub/../new.txt", "new.txt"},
      {"inner/file.txt", "inner/File.TXT"},  // a link that stays inside
      {"", std::nullopt},
      {".", std::nullopt},
      {"sub/..", std::nullopt},
      {"..", std::nullopt},
      {"../outside/x", std::nullopt},
      {"sub/../../x", std::nullopt},
      {"\\..\\x", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"C:\\x", std::nullopt},
      {"c:x", std::nullopt},
      {"escape", std::nullopt},
      {"escape/new.txt", std::nullopt},
      {"ESCAPE/new.txt", std::nullopt},  // the case match finds the link too
      {"dangling", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> got = PathName::ResolveInside(folder, c.name);
    if (c.expected) {
      EXPECT_EQ(got, folder + "/" + *c.expected);
    } else {
      // The message is evaluated only when the comparison fails, and then got holds a value, so
      // the dereference is valid.
      EXPECT_EQ(got, std::nullopt) << *got;
    }
  }
  // The explicit length keeps the zero byte in the string. Built from a plain literal it would end
  // at "a", which is an acceptable name.
  EXPECT_EQ(PathName::ResolveInside(folder, std::string("a\0b", 3)), std::nullopt);
  // The folder itself has to exist, even though the name below it need not.
  EXPECT_EQ(PathName::ResolveInside(root_ + "missing", "x"), std::nullopt);
  EXPECT_EQ(PathName::ResolveInside(folder + "/", "x"), folder + "/x");
}

// A refusal alone does not show how it was reached. This test watches the outside folders to prove
// that the link is recognised before the case-insensitive search lists what lies behind it.
TEST_F(PathNameTest, AFolderOutsideIsNeverListed) {
  const std::string folder = root_ + "Data";
  fs::create_directories(root_ + "outside/deeper");
  Touch(root_ + "outside/secret.txt");
  fs::create_directory_symlink(root_ + "outside", folder + "/escape");
  // Listing a folder opens it; looking up a name in it does not.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // A watch covers one folder and not those below it, so deeper gets its own. The watches start
  // after the setup, whose own file accesses would otherwise be counted.
  for (const char* inside : {"outside", "outside/deeper"}) {
    ASSERT_GE(::inotify_add_watch(watch, (root_ + inside).c_str(), IN_OPEN | IN_ACCESS), 0);
  }
  // Each name would tempt a case-insensitive search to list a folder behind the link: wrong case
  // for an existing file or folder, or a component that does not exist.
  for (const char* name : {"escape/Secret.TXT", "ESCAPE/secret.txt", "escape/DEEPER/x", "Escape/new/x"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(PathName::ResolveInside(folder, name), std::nullopt);
  }
  // A buffer too small for one event makes read fail, which the check below would take for
  // silence. This size holds an event with the longest file name.
  char events[4096];
  // On a non-blocking descriptor, read returns -1 when no event is queued; any open of a watched
  // folder would give a positive byte count.
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "a folder outside was opened";
  ::close(watch);
}

}  // namespace
}  // namespace qel
