// The SQL tokenizer: tokens, rows and columns, statements, and its failures.
#include "QelCliStl/sql/RdmSqlParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictionary/DbDescError.h"

namespace {

// Runs short SQL texts through the parser and compares the outcome with expected values written
// beside them. One Parse call has two results: the parser itself keeps the flat list of tokens,
// and the caller's list receives the statements cut from it. Scan looks at the first, Statements
// at the second, and Failure at the DbDescError thrown instead. Each helper makes a new parser, so
// no tokens carry over between cases.
std::vector<std::string> Texts(const std::vector<SqlToken>& tokens) {
  std::vector<std::string> out;
  for (const SqlToken& t : tokens) out.push_back(t.text);
  return out;
}

// The tokens of the whole text, statements or not.
std::vector<SqlToken> Scan(const std::string& text) {
  RdmSqlParser parser;
  SqlStatementList statements;
  parser.Parse(text.data(), static_cast<uint32_t>(text.size()), statements);
  return parser.Tokens();
}

// Gives only statements closed by a semicolon; an unclosed tail is silently absent, so COMMIT
// alone gives an empty list.
SqlStatementList Statements(const std::string& text) {
  RdmSqlParser parser;
  SqlStatementList statements;
  parser.Parse(text.data(), static_cast<uint32_t>(text.size()), statements);
  return statements;
}

// The code and the one argument of the failure of a parse.
std::pair<int32_t, std::string> Failure(const std::string& text) {
  RdmSqlParser parser;
  SqlStatementList statements;
  try {
    parser.Parse(text.data(), static_cast<uint32_t>(text.size()), statements);
  } catch (const DbDescError& e) {
    // The list went in empty, so it must still be empty even if statements were complete before
    // the failure.
    EXPECT_TRUE(statements.empty());
    return {e.GetCode(), e.GetArgs().empty() ? std::string() : std::string(e.GetArgs()[0])};
  }
  // Reached only when Parse did not throw; the code 0 returned next matches no expected code.
  ADD_FAILURE() << "no failure for " << text;
  return {0, ""};
}

struct TokenCase {
  const char* text;
  std::vector<std::string> tokens;
};

// Keywords come out in upper case while other bare words keep theirs. Spacing matters for a lone
// less-than sign: F<5 stays one word, but F<=5 splits into three tokens. A line comment ends at CR
// LF, so after a bare LF the b is still comment.
TEST(RdmSqlParserTest, TokensOfTheText) {
  const TokenCase cases[] = {
      {"select * from t;", {"SELECT", "*", "FROM", "t", ";"}},
      {"DESCRIBE t;", {"DESCRIBE", "t", ";"}},
      {"desc t;", {"DESC", "t", ";"}},
      {"create tablespace x;", {"CREATE", "TABLESPACE", "x", ";"}},
      {"COMMIT", {"COMMIT"}},
      {"SET=1", {"SET", "=", "1"}},
      {"ASC ORDERS", {"ASC", "ORDERS"}},
      {"F = 5", {"F", "=", "5"}},
      {"F <> 5", {"F", "<>", "5"}},
      {"F >= 5", {"F", ">=", "5"}},
      {"F<=5", {"F", "<=", "5"}},
      {"F<5", {"F<5"}},
      {"F < 5", {"F", "<", "5"}},
      {"'it\\'s'", {"it's"}},
      {"'a\\\\b'", {"a\\b"}},
      {"'ab''cd'", {"ab", "cd"}},
      {"''", {""}},
      {"'sysdate'", {"sysdate"}},
      {"\"my name\"", {"MY NAME"}},
      {"to_char(x)", {"TO_CHAR", "(", "x", ")"}},
      {"to_date('2020', 'YYYY')", {"TO_DATE('2020', 'YYYY')"}},
      {"x\\ y", {"x\\ y"}},
      {"a@b", {"a", "@", "b"}},
      {"a /* c */ b", {"a", "b"}},
      {"a--c\r\nb", {"a", "b"}},
      {"a--c\nb", {"a"}},
      {"FROM--x", {"FROM"}},
      {"(a,b)", {"(", "a", ",", "b", ")"}},
  };
  for (const TokenCase& c : cases) {
    EXPECT_EQ(Texts(Scan(c.text)), c.tokens) << c.text;
  }
}

TEST(RdmSqlParserTest, StatementsEndAtSemicolons) {
  SqlStatementList s = Statements("a b; c d; e");
  ASSERT_EQ(s.size(), 2u);
  // The closing semicolon is the last token of its own statement.
  EXPECT_EQ(Texts(s[0]), (std::vector<std::string>{"a", "b", ";"}));
  EXPECT_EQ(Texts(s[1]), (std::vector<std::string>{"c", "d", ";"}));
  EXPECT_TRUE(Statements("COMMIT").empty());

  // A literal of a semicolon closes a statement as the separator does.
  s = Statements("PRINT ';' x;");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(Texts(s[0]), (std::vector<std::string>{"PRINT", ";"}));

  // The list is appended to, not emptied.
  RdmSqlParser parser;
  // The list starts with one statement, so the second parse must bring it to two.
  SqlStatementList list = Statements("a;");
  parser.Parse("b;", 2, list);
  EXPECT_EQ(list.size(), 2u);
}

TEST(RdmSqlParserTest, RowsAndColumns) {
  std::vector<SqlToken> t = Scan("--c\r\nSELECT");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].row, 2);
  EXPECT_EQ(t[0].column, 1);

  // A word records the column just after it, a keyword its first column, a
  // literal the column of its closing apostrophe.
  t = Scan("x\nab c FROM 'q'");
  // In the second row c stands at column 4 and records 5, FROM starts at 6, and the literal opens
  // at 11 and closes at 13. The bare LF does start a new row here, though it ends no comment.
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[2].text, "c");
  EXPECT_EQ(t[2].row, 2);
  EXPECT_EQ(t[2].column, 5);
  EXPECT_EQ(t[3].column, 6);
  EXPECT_EQ(t[4].column, 13);

  t = Scan("  x");
  ASSERT_EQ(t.size(), 1u);
  // The x stands at column 3; the end of the text closes a word just as a blank does, so 4 is
  // recorded.
  EXPECT_EQ(t[0].column, 4);
}

TEST(RdmSqlParserTest, ToDateTakesWhatFollowsItsParentheses) {
  const std::vector<SqlToken> t = Scan("TO_DATE('2020') x, 'a' 'b') y");
  ASSERT_EQ(t.size(), 2u);
  // The parenthesis after the single argument does not end the token; it runs on to the later one,
  // and scanning resumes at y.
  EXPECT_EQ(t[0].text, "TO_DATE('2020') x, 'a' 'b')");
  EXPECT_EQ(t[1].text, "y");
}

struct FailureCase {
  const char* text;
  int32_t code;
  const char* detail;
};

TEST(RdmSqlParserTest, Failures) {
  // The argument opens with the text gathered so far, then the position: 'abc has four characters,
  // so the error is at column 5. For an empty quoted name nothing precedes the position, hence the
  // detail that begins with a line break.
  const FailureCase cases[] = {
      {"'abc", 2019, "abc\r\nError row: 1 col: 5."},
      {"'abc\\'", 2019, "abc'"},  // a literal ending in an escaped quote cannot be closed
      {"'abc\\\\'", 2019, "abc\\'"},
      {"\"abc", 2019, "abc"},
      {"\"\"", 2019, "\r\nError row"},
      {"TO_DATEX", 2019, "TO_DATE"},
      {"TO_DATE", 2019, "TO_DATE"},
      {"TO_DATE('2020')", 2006, "Bad parameter count in to_date function."},
      {"TO_DATE x", 2006, "Missing open parenthesis in to_date function."},
      {"TO_DATE('a', 'b'", 2006, "Missing close parenthesis in to_date function."},
      {"TO_DATE('a", 2006, "Bad date-time format in to_date function."},
  };
  for (const FailureCase& c : cases) {
    const auto [code, arg] = Failure(c.text);
    EXPECT_EQ(code, c.code) << c.text;
    // Position 0 means the argument starts with the detail, so a case may leave out the row and
    // column that follow.
    EXPECT_EQ(arg.find(c.detail), 0u) << c.text << " gave " << arg;
  }
}

TEST(RdmSqlParserTest, FailureKeepsTheCallersListAndTheTokensSoFar) {
  RdmSqlParser parser;
  SqlStatementList list = Statements("a;");
  const std::string text = "x; 'open";
  EXPECT_THROW(parser.Parse(text.data(), static_cast<uint32_t>(text.size()), list), DbDescError);
  // The statement x; was complete before the open literal, yet it is not added: the caller's list
  // grows only when the whole text parses.
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(Texts(parser.Tokens()), (std::vector<std::string>{"x", ";"}));
}

TEST(RdmSqlParserTest, NulBytesAndNullTextAreHandled) {
  // The explicit length keeps the NUL; without it the string would end after the a.
  const std::string text("a\0b;", 4);
  const SqlStatementList s = Statements(text);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0][0].text, text.substr(0, 3));
  RdmSqlParser parser;
  SqlStatementList list;
  // A length of 10 with a null pointer must read nothing and add nothing.
  parser.Parse(nullptr, 10, list);
  EXPECT_TRUE(list.empty());
}

}  // namespace
