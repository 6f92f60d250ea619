// Script files run by the SQL runner over descriptions alone: what the
// runner and each statement leave, names that would leave the script
// folder, and a file that runs itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "QelCliStl/sql/RdmFileImport.h"
#include "SqlFixture.h"
#include "support/TestPaths.h"

namespace {

class RdmSqlScript : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qeltest::MakeScratchDir();
    folder_ = root_ + "db/";
    ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
    runner_.UseDatabases(SqlDatabases());
    runner_.SetScriptFolder(folder_);
    runner_.SetCallback(this, [](void* self) {
      auto* test = static_cast<RdmSqlScript*>(self);
      test->seen_.emplace_back(test->runner_.GetStatus(), test->runner_.GetResultText());
    });
  }
  void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // The status and result text after the run.
  std::pair<std::string, std::string> Run(const std::string& sql) {
    seen_.clear();
    runner_.ExecuteSql(sql.c_str());
    return {runner_.GetStatus(), runner_.GetResultText()};
  }

  std::string root_;
  std::string folder_;
  RdmFileImport runner_;
  std::vector<std::pair<std::string, std::string>> seen_;
};

using Seen = std::vector<std::pair<std::string, std::string>>;

TEST_F(RdmSqlScript, TheFilesStatementsRunInsideTheOuterRun) {
  Write(folder_ + "one.sql", "PRINT 'in one'; PRINT 'again';");
  Run("PRINT 'a'; @ one.sql; PRINT 'b';");
  EXPECT_EQ(seen_, (Seen{{"PRINT:SUCCESS:0", "a"},
                         {"PRINT:SUCCESS:0", "in one"},
                         {"PRINT:SUCCESS:0", "again"},
                         {"@SQLFILE:SUCCESS:0", ""},
                         {"PRINT:SUCCESS:0", "b"}}));
  // The runner holds the file's statements afterwards.
  EXPECT_EQ(runner_.Statements().size(), 2u);

  // A name given as a literal; sub-folders of the script folder are inside.
  ASSERT_EQ(::mkdir((folder_ + "sub").c_str(), 0755), 0);
  Write(folder_ + "sub/two.sql", "PRINT 'two';");
  Run("@ 'sub\\\\two.sql';");
  EXPECT_EQ(seen_, (Seen{{"PRINT:SUCCESS:0", "two"}, {"@SQLFILE:SUCCESS:0", ""}}));
}

TEST_F(RdmSqlScript, Refusals) {
  Write(root_ + "outside.sql", "PRINT 'outside';");
  Write(folder_ + "empty.sql", "");
  Write(folder_ + "broken.sql", "PRINT 'open;");
  ASSERT_EQ(::symlink((root_ + "outside.sql").c_str(), (folder_ + "link.sql").c_str()), 0);
  struct Case {
    const char* sql;
    const char* status;
    const char* text;  // found in the result text
  } const cases[] = {
      {"@ nosuch.sql;", "@SQLFILE:ERROR:10011", "File cannot open!"},
      {"@ '..\\\\outside.sql';", "@SQLFILE:ERROR:10011", "File cannot open!"},
      {"@ link.sql;", "@SQLFILE:ERROR:10011", "File cannot open!"},
      {"@ empty.sql;", "@SQLFILE:ERROR:10011", "File read error!"},
      {"@ a b;", "@SQLFILE:ERROR:2018", "Bad file processing command!"},
      {"PRINT 'x' @ empty.sql;", "@SQLFILE:ERROR:2018", "Bad file processing command!"},
      {"@ broken.sql;", "@SQLFILE:ERROR:2018", "Error row: 1 col: 13."},
  };
  for (const Case& c : cases) {
    const auto [status, text] = Run(c.sql);
    EXPECT_EQ(status, c.status) << c.sql;
    EXPECT_NE(text.find(c.text), std::string::npos) << c.sql << " gave " << text;
    for (const auto& [s, t] : seen_) EXPECT_EQ(t.find("outside"), std::string::npos) << c.sql;
  }
  // An absolute name stays refused, also when it names a file of the folder.
  const auto [status, text] = Run("@ '" + folder_ + "empty.sql';");
  EXPECT_NE(text.find("File cannot open!"), std::string::npos) << text;

  RdmFileImport unplaced;
  unplaced.UseDatabases(SqlDatabases());
  unplaced.ExecuteSql("@ empty.sql;");
  EXPECT_STREQ(unplaced.GetStatus(), "@SQLFILE:ERROR:10011");
}

TEST_F(RdmSqlScript, AFileThatRunsItselfStopsAtTheNestingLimit) {
  Write(folder_ + "self.sql", "PRINT 'level'; @ self.sql;");
  const auto [status, text] = Run("@ self.sql; PRINT 'after';");
  EXPECT_EQ(status, "PRINT:SUCCESS:0");
  size_t levels = 0, failures = 0;
  for (const auto& [s, t] : seen_) {
    if (t == "level") ++levels;
    if (s == "@SQLFILE:ERROR:2018" && t.find("Script file nesting too deep.") != std::string::npos)
      ++failures;
  }
  EXPECT_EQ(levels, static_cast<size_t>(RdmFileImport::kMaxScriptNesting));
  // The innermost refusal and every file above it, the outermost included.
  EXPECT_EQ(failures, static_cast<size_t>(RdmFileImport::kMaxScriptNesting) + 1);
  ASSERT_GE(seen_.size(), 2u);
  EXPECT_EQ(seen_[seen_.size() - 2].first, "@SQLFILE:ERROR:2018");

  // The limit is met afresh by the next run.
  Write(folder_ + "one.sql", "PRINT 'one';");
  EXPECT_EQ(Run("@ one.sql;").first, "@SQLFILE:SUCCESS:0");
}

}  // namespace
