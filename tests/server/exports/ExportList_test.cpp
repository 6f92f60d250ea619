// The shipped library exports exactly its interface: the names of its version
// script, no more (test hooks, standard-library instances, the XML parser's
// type information) and no fewer; and the script and the declarations of the
// exports (QELDB_PUBLIC in the public header, QELDB_API in the library's own
// headers) name the same functions.
// Each check says which names are missing and which are extra.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/TestPaths.h"

namespace {

using Names = std::set<std::string>;

// Three sets of names are gathered as text and compared: the ones the version script lists, the
// ones nm finds in the built library, and the ones a pattern finds behind the export macros in the
// headers. Difference works in one direction only, so a test for equal sets calls it twice, and a
// failure then prints the very names that are missing or extra. Two further tests look at which
// kinds of names are listed and where the test hook is exported. A fixed table at the end pins the
// interface independently of script and headers, so that a function dropped from both still fails
// a test.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The names between "global:" and "local:" of the version script.
Names ScriptNames() {
  std::string text = ReadFile(std::filesystem::path(qeltest::SourceDir()) / "server/exports/libqeldb.map");
  // Comments go first: a semicolon or the word "local:" inside one would otherwise be taken for
  // part of the list.
  text = std::regex_replace(text, std::regex(R"(/\*[\s\S]*?\*/)"), " ");
  const size_t global = text.find("global:");
  const size_t local = text.find("local:");
  EXPECT_NE(global, std::string::npos);
  EXPECT_NE(local, std::string::npos);
  Names names;
  // EXPECT_NE records a failure but does not leave the function, and ASSERT cannot be used in a
  // function that returns a value. Without this return the position arithmetic below would run on
  // npos.
  if (global == std::string::npos || local == std::string::npos) return names;
  // The 7 is the length of "global:". With "global:" at 10 and "local:" at 40 the list starts at
  // 17 and is 23 characters long, so it ends at 39, just before "local:".
  std::istringstream list(text.substr(global + 7, local - global - 7));
  for (std::string item; std::getline(list, item, ';');) {
    // Line breaks and indentation around a name are removed, or the name would never equal one
    // from nm. The blank rest after the last semicolon becomes empty here and is skipped.
    item = std::regex_replace(item, std::regex(R"(\s+)"), "");
    if (!item.empty()) names.insert(item);
  }
  return names;
}

// The defined dynamic symbols of a library, as `nm -D --defined-only` lists
// them (without version suffixes).
Names ExportedNames(const std::string& library) {
  Names names;
  // The quotes keep a path with spaces together as one argument of the shell command.
  const std::string command = "nm -D --defined-only '" + library + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  if (pipe == nullptr) return names;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    // A line such as "0000000000001234 T SrvFind@@V1" gives the name "SrvFind". Without an '@'
    // find returns npos, and substr then keeps the whole name. Lines with fewer than three fields
    // are passed over.
    if (fields >> address >> type >> name) names.insert(name.substr(0, name.find('@')));
  }
  // A failed nm would leave an empty or partial set. This check reports it, which matters most to
  // a test that expects a name to be absent, because an empty set would satisfy that.
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return names;
}

// The functions declared for export in the library's headers (the tests'
// hooks excluded).
Names DeclaredNames() {
  Names names;
  // The middle part can cross neither a semicolon nor an opening parenthesis, so the captured word
  // is the one right before the first parenthesis: "QELDB_API uint32_t SrvFind(uint32_t user"
  // gives "SrvFind". The search runs line by line, so the macro, the name and its parenthesis must
  // stand on one line to be found.
  const std::regex declaration(R"((?:QELDB_API|QELDB_PUBLIC)\s[^;(]*?\b(\w+)\s*\()");
  const std::filesystem::path root(qeltest::SourceDir());
  for (const char* folder :
       {"include", "platform", "QelUtils", "dictionary", "storage", "QelCliStl", "server"}) {
    // The directory iterator throws on a folder that does not exist, so such a folder is skipped
    // beforehand.
    if (!std::filesystem::exists(root / folder)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".h") continue;
      std::istringstream text(ReadFile(entry.path()));
      for (std::string line; std::getline(text, line);) {
        std::smatch match;
        // The macro's own definition is no declaration.
        if (line.rfind("#", 0) != 0 && std::regex_search(line, match, declaration)) names.insert(match[1]);
      }
    }
  }
  return names;
}

// Lists the names of a that b lacks, each after a blank and in sorted order: {A, B} against {B, C}
// gives " A". The result is also empty when a itself is empty, so an empty result alone does not
// prove that anything was compared.
std::string Difference(const Names& a, const Names& b) {
  std::string out;
  for (const std::string& name : a) {
    if (b.count(name) == 0) out += " " + name;
  }
  return out;
}

TEST(ExportList, TheLibraryExportsExactlyTheNamesOfItsScript) {
  const Names script = ScriptNames();
  // An empty script would make the first difference below empty as well, so the test stops here
  // instead.
  ASSERT_FALSE(script.empty());
  const Names exported = ExportedNames(qeltest::LibraryPath());
  EXPECT_EQ(Difference(script, exported), "") << "listed in libqeldb.map but not exported";
  EXPECT_EQ(Difference(exported, script), "") << "exported but not listed in libqeldb.map";
}

TEST(ExportList, TheScriptListsExactlyTheDeclaredExports) {
  const Names script = ScriptNames();
  const Names declared = DeclaredNames();
  EXPECT_EQ(Difference(declared, script), "") << "declared QELDB_API but not listed in libqeldb.map";
  EXPECT_EQ(Difference(script, declared), "") << "listed in libqeldb.map but declared nowhere";
}

TEST(ExportList, OnlyServerAndPlatformEntriesAreListed) {
  for (const std::string& name : ScriptNames()) {
    // rfind with position 0 can match only at the start, which makes it a prefix test. The other
    // three names must match in full.
    EXPECT_TRUE(name.rfind("Srv", 0) == 0 || name == "QelWaitThread" || name == "QelCloseThread" ||
                name == "QelGetExportTable")
        << name;
  }
}

TEST(ExportList, TheHooksLiveInTheTestLibraryOnly) {
  // The count is 0 for an unreadable library too; the exit status check in ExportedNames tells the
  // two apart.
  EXPECT_EQ(ExportedNames(qeltest::LibraryPath()).count("TEST_ThrowInExport"), 0u);
  const Names hooks = ExportedNames(qeltest::HooksLibraryPath());
  EXPECT_EQ(hooks.count("TEST_ThrowInExport"), 1u);
  // Only one direction is compared, since the test library may export more than the script lists,
  // the hook among it.
  EXPECT_EQ(Difference(ScriptNames(), hooks), "") << "the test library serves the whole interface too";
}

// Every function of the interface, the data links included: the library
// exports all 127.
const char* const kInterface[] = {
    "SrvAddChild",
    "SrvAddParent",
    "SrvAddRelationGroup",
    "SrvAddToTransaction",
    "SrvArchiveDb",
    "SrvBeginTransaction",
    "SrvBookmarkCreate",
    "SrvBookmarkDrop",
    "SrvBookmarkOperation",
    "SrvCallExtFnc",
    "SrvCloseDataLinks",
    "SrvCloseDb",
    "SrvCloseExtPackage",
    "SrvConnect",
    "SrvCreateDatabase",
    "SrvCreateDbHandler",
    "SrvCreateTablespace",
    "SrvCursorCreate",
    "SrvCursorDrop",
    "SrvCursorOperation",
    "SrvDefineKey",
    "SrvDelBlob",
    "SrvDelBlobEx",
    "SrvDelRec",
    "SrvDelete",
    "SrvDestroyQueryList",
    "SrvDropDatabase",
    "SrvEndTransaction",
    "SrvFind",
    "SrvFindBetween",
    "SrvFindBlob",
    "SrvFindBlobEx",
    "SrvFindByKey",
    "SrvFindData",
    "SrvFindGreater",
    "SrvFindLess",
    "SrvFindList",
    "SrvFindListOr",
    "SrvFindRec",
    "SrvFindRecEx",
    "SrvFindRecNext",
    "SrvFindRecPrev",
    "SrvFirstRec",
    "SrvFirstRecEx",
    "SrvFreeDbHandler",
    "SrvFreePtr",
    "SrvGetAllBinaryDescriptor",
    "SrvGetAllRec",
    "SrvGetCompanyDataFile",
    "SrvGetConditionedCount",
    "SrvGetCookie",
    "SrvGetCount",
    "SrvGetDbDescription",
    "SrvGetList",
    "SrvGetMaxuserLimit",
    "SrvGetNextId",
    "SrvGetQelVersion",
    "SrvGetQueryList",
    "SrvGetRecLocks",
    "SrvGetRecSize",
    "SrvGetServerParam",
    "SrvGetServerTime",
    "SrvGetServiceNames",
    "SrvGetStatuses",
    "SrvGetUserCount",
    "SrvGetUserInfo",
    "SrvGetUserStatus",
    "SrvGetV3FileInfo",
    "SrvIncFld",
    "SrvIncSysFld",
    "SrvInitDataLinks",
    "SrvInitQueryList",
    "SrvInitSessions",
    "SrvInitUser",
    "SrvInitUserEx",
    "SrvInitUserTable",
    "SrvKillUser",
    "SrvLastRec",
    "SrvLastRecEx",
    "SrvLockRecord",
    "SrvLockRecords",
    "SrvLogoffUser",
    "SrvModRec",
    "SrvModify",
    "SrvNew",
    "SrvNewBlob",
    "SrvNewBlobEx",
    "SrvNewRec",
    "SrvNewRelationGroup",
    "SrvNextRec",
    "SrvNextRecEx",
    "SrvOpenBlob",
    "SrvOpenDb",
    "SrvOpenDbEx",
    "SrvOpenDbExA",
    "SrvOpenExtPackage",
    "SrvPrevRec",
    "SrvPrevRecEx",
    "SrvRaimaStatistic",
    "SrvReadCurrentRec",
    "SrvRefreshUser",
    "SrvReindex",
    "SrvRemoteParams",
    "SrvRestoreArchive",
    "SrvRestoreTimestamps",
    "SrvRestructure",
    "SrvServerLog",
    "SrvServerLogA",
    "SrvServerLogGen",
    "SrvSetCode",
    "SrvSetEventCookie",
    "SrvSetEventPtr",
    "SrvSetOpenMode",
    "SrvSetRelationGroup",
    "SrvSetServerParam",
    "SrvSortQueryList",
    "SrvSqlGetResult",
    "SrvSqlGetResultText",
    "SrvSqlOperation",
    "SrvStepToRelative",
    "SrvTruncateFile",
    "SrvUnlockRecord",
    "SrvUnlockRecords",
    "SrvUserLogon",
    "SrvWhoMadeLock",
    "SrvWriteData",
    "SrvisFalse",
};

TEST(ExportList, TheLibraryExportsEveryFunctionOfTheInterface) {
  // Pins the length of the table, so that an entry cannot be lost or added unnoticed.
  ASSERT_EQ(std::size(kInterface), 127u);
  const Names exported = ExportedNames(qeltest::LibraryPath());
  std::string missing;
  for (const char* name : kInterface) {
    // Only absent names are collected. Exports outside the table, such as QelWaitThread, do not
    // fail this test.
    if (exported.count(name) == 0) missing += std::string(" ") + name;
  }
  EXPECT_EQ(missing, "") << "not exported";
}

}  // namespace
