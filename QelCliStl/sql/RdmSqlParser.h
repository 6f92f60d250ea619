// RdmSqlParser: the SQL tokenizer. It cuts one SQL text into tokens and groups
// them into statements, each closed by its ";" token. It knows no grammar: a
// token carries no kind, so a literal, a quoted name, a keyword and a word of
// the same text are alike to whatever walks the tokens.
//
// Keywords and quoted names come out upper-cased, literals and words as
// written. Every failure is a DbDescError whose one argument names the place
// ("... Error row: r col: c."); the caller's statement list is only appended
// to after the whole text has been scanned, so a failed parse leaves it as it
// was. One thread at a time; a tokenizer serves one parse after another.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QelUtils/QelExceptBase.h"

struct SqlToken {
  SqlToken() = default;
  SqlToken(std::string text, int32_t row, int32_t column) : text(std::move(text)), row(row), column(column) {}

  std::string text;
  int32_t row = 0;     // from 1
  int32_t column = 0;  // from 1; which column depends on the token's kind
};

using SqlStatement = std::vector<SqlToken>;
using SqlStatementList = std::vector<SqlStatement>;

class RdmSqlParser {
 public:
  RdmSqlParser();
  RdmSqlParser(const RdmSqlParser&) = delete;
  RdmSqlParser& operator=(const RdmSqlParser&) = delete;
  virtual ~RdmSqlParser();

  // Appends the statements of the text (length bytes, NULs included) to
  // `statements`; tokens after the last ";" are dropped.
  void Parse(const char* text, uint32_t length, SqlStatementList& statements);
  void Reset();

  // The tokens of the last parse, also of a failed one (up to the failure).
  const std::vector<SqlToken>& Tokens() const { return tokens_; }

 private:
  struct Function {
    const char* name;
    int32_t kind;  // 1 TO_DATE, 2 TO_CHAR
  };

  void NextToken();
  void SkipWhitespace();
  void SkipComment();
  void ScanQuotedName();
  void ScanLiteral();
  void ScanKeyword();
  void ScanFunction();
  void ScanParenthesis();
  void ScanSeparator();
  void ScanWord();
  void ScanOperator();
  // Moves `index` one past the next `c`; 2006 with `message` at the end.
  void SkipTo(uint32_t& index, char c, const char* message);
  [[noreturn]] void ThrowError(int32_t code, const SourceLocation& where, const std::string& detail) const;

  bool AtEnd() const { return position_ >= length_; }
  // Whether the text at `at` is a two-character operator or comment start.
  bool IsTwoCharOperator(uint32_t at) const;
  bool IsCommentStart(uint32_t at) const;
  // What may follow a keyword: whitespace, a separator, an operator, a
  // comment start or the end.
  bool IsKeywordEnd(uint32_t at) const;
  bool StartsWithNoCase(uint32_t at, const char* word) const;
  bool IsKeywordOrFunction(const std::string& upper) const;
  void Emit(std::string text, int32_t column) { tokens_.emplace_back(std::move(text), row_, column); }
  // Consumes `count` characters that stay on the current row.
  void Advance(uint32_t count) {
    position_ += count;
    column_ += static_cast<int32_t>(count);
  }
  // Consumes one character; a line feed starts the next row.
  void AdvanceOne() {
    if (text_[position_] == '\n') {
      ++row_;
      column_ = 1;
      ++position_;
    } else {
      Advance(1);
    }
  }

  int32_t row_ = 1;
  int32_t column_ = 1;
  std::unique_ptr<char[]> text_;
  uint32_t length_ = 0;
  uint32_t position_ = 0;
  std::vector<SqlToken> tokens_;
};
