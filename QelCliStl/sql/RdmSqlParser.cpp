/*
 * Cuts one SQL text into tokens with their row and column, then groups them into statements. Parse
 * copies the text and NextToken runs the scanners over it, pass after pass. A scanner either
 * leaves the shared cursor (position_, row_, column_) alone or emits a token and moves past it.
 * Their order within a pass matters: quoted text first, then keywords and functions, and plain
 * words only after those. Failures leave through ThrowError, which adds the cursor's place to the
 * message.
 */
#include "QelCliStl/sql/RdmSqlParser.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "dictionary/DbDescError.h"

namespace {

constexpr const char* kKeywords[] = {
    "INSERT",   "INTO",     "VALUES",     "DELETE",     "FROM",     "WHERE",        "UPDATE", "SET",
    "COMMIT",   "ROLLBACK", "SELECT",     "LIKE",       "BETWEEN",  "ORDER",        "BY",     "DESC",
    "DESCRIBE", "AND",      "SYSDATE",    "PRINT",      "AS",       "TRUNCATE",     "CREATE", "ALTER",
    "DROP",     "DATABASE", "TABLESPACE", "TABLE",      "SEQUENCE", "INCREMENT_BY", "START",  "WITH",
    "MAXVALUE", "MINVALUE", "NOMAXVALUE", "NOMINVALUE", "CYCLE",    "NOCYCLE",      "CACHE",  "NOCACHE",
    "GRANT",    "REVOKE",   "TO"};

constexpr char kLiteralQuote = '\'';
constexpr char kEscape = '\\';
constexpr char kNameQuote = '"';

constexpr int32_t kToDate = 1;
constexpr int32_t kToChar = 2;

bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// The double quote counts here so that a plain word ends in front of it: a"B" gives the word a,
// and the next pass reads the quoted name.
bool IsSeparator(char c) { return c == ',' || c == ';' || c == '(' || c == ')' || c == kNameQuote; }

std::string Upper(std::string text) {
  // toupper is undefined for negative values other than EOF, hence the step through unsigned char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

RdmSqlParser::RdmSqlParser() = default;

RdmSqlParser::~RdmSqlParser() { Reset(); }

// Rewinds the cursor and frees the text copy but leaves tokens_ alone, so Tokens() still answers
// afterwards; Parse clears them itself.
void RdmSqlParser::Reset() {
  row_ = 1;
  column_ = 1;
  position_ = 0;
  length_ = 0;
  text_.reset();
}

void RdmSqlParser::Parse(const char* text, uint32_t length, SqlStatementList& statements) {
  Reset();
  if (text == nullptr) length = 0;
  // The sum is made in size_t because a 32-bit length + 1 would wrap to 0 at 4294967295. The
  // scanners read this copy, not the caller's buffer.
  text_ = std::make_unique<char[]>(size_t{length} + 1);
  if (length != 0) std::memcpy(text_.get(), text, length);
  text_[length] = '\0';
  length_ = length;
  tokens_.clear();

  NextToken();

  SqlStatement statement;
  for (const SqlToken& token : tokens_) {
    // Copied rather than moved, because tokens_ must stay whole for Tokens().
    statement.push_back(token);
    if (token.text == ";") {
      statements.push_back(std::move(statement));
      // A moved-from vector has no promised content, so it is cleared before the next statement is
      // collected.
      statement.clear();
    }
  }
}

void RdmSqlParser::NextToken() {
  while (!AtEnd()) {
    const uint32_t before = position_;
    SkipWhitespace();
    // Skips one comment per pass. A second one directly behind it stops ScanWord at once and is
    // skipped by the next pass.
    SkipComment();
    if (!AtEnd() && text_[position_] == kNameQuote) {
      ScanQuotedName();
    } else if (!AtEnd() && text_[position_] == kLiteralQuote) {
      ScanLiteral();
    }
    ScanKeyword();
    ScanFunction();
    ScanParenthesis();
    ScanSeparator();
    ScanWord();
    ScanOperator();
    // Every character belongs to one of the scanners, so a pass always moves;
    // this guards the loop should a later change break that.
    if (position_ == before) {
      ThrowError(DescErrUnknownToken, QEL_LOCATION, std::string(1, text_[position_]));
    }
  }
}

bool RdmSqlParser::StartsWithNoCase(uint32_t at, const char* word) const {
  const size_t n = std::strlen(word);
  // `at` is checked first so that the unsigned subtraction cannot wrap. Only the text is folded
  // below, so `word` has to be given in upper case.
  if (at > length_ || length_ - at < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::toupper(static_cast<unsigned char>(text_[at + i])) != static_cast<unsigned char>(word[i]))
      return false;
  }
  return true;
}

bool RdmSqlParser::IsTwoCharOperator(uint32_t at) const {
  if (at + 1 >= length_) return false;
  const char a = text_[at];
  const char b = text_[at + 1];
  return (a == '<' && (b == '>' || b == '=')) || (a == '>' && b == '=');
}

bool RdmSqlParser::IsCommentStart(uint32_t at) const {
  if (at + 1 >= length_) return false;
  return (text_[at] == '/' && text_[at + 1] == '*') || (text_[at] == '-' && text_[at + 1] == '-');
}

bool RdmSqlParser::IsKeywordEnd(uint32_t at) const {
  if (at >= length_) return true;
  const char c = text_[at];
  return IsWhitespace(c) || IsSeparator(c) || c == '=' || c == '@' || IsTwoCharOperator(at) ||
         IsCommentStart(at);
}

bool RdmSqlParser::IsKeywordOrFunction(const std::string& upper) const {
  for (const char* keyword : kKeywords) {
    if (upper == keyword) return true;
  }
  return upper == "TO_DATE" || upper == "TO_CHAR";
}

void RdmSqlParser::SkipWhitespace() {
  while (!AtEnd() && IsWhitespace(text_[position_])) AdvanceOne();
}

void RdmSqlParser::SkipComment() {
  if (!IsCommentStart(position_)) return;
  // "--" ends only at CR LF: stored scripts rely on a bare LF not ending it.
  const bool block = text_[position_] == '/';
  const char first = block ? '*' : '\r';
  const char second = block ? '/' : '\n';
  Advance(2);
  while (!AtEnd()) {
    if (text_[position_] == first && position_ + 1 < length_ && text_[position_ + 1] == second) {
      if (block) {
        Advance(2);
      } else {
        position_ += 2;
        ++row_;
        column_ = 1;
      }
      return;
    }
    AdvanceOne();
  }
}

void RdmSqlParser::ScanQuotedName() {
  Advance(1);
  std::string name;
  while (!AtEnd() && text_[position_] != kNameQuote) {
    name += text_[position_];
    Advance(1);
  }
  // A missing closing quote and an empty name ("") are refused alike.
  if (AtEnd() || name.empty()) ThrowError(DescErrBadObjectName, QEL_LOCATION, name);
  Emit(Upper(name), column_);
  Advance(1);
}

void RdmSqlParser::ScanLiteral() {
  Advance(1);
  std::string kept;
  while (!AtEnd()) {
    const char c = text_[position_];
    // position_ is at least 1 here, since the opening apostrophe has been passed. In 'it\'s' the
    // backslash is dropped, the apostrophe after it counts as escaped and is kept, and the token
    // reads it's.
    const bool escaped = text_[position_ - 1] == kEscape;
    if (c == kLiteralQuote && !escaped) {
      // The token gets the column of the closing apostrophe, not of the opening one.
      Emit(kept, column_);
      Advance(1);
      return;
    }
    if (c != kEscape || escaped) kept += c;
    Advance(1);
  }
  ThrowError(DescErrBadObjectName, QEL_LOCATION, kept);
}

void RdmSqlParser::ScanKeyword() {
  if (AtEnd()) return;
  for (const char* keyword : kKeywords) {
    const uint32_t n = static_cast<uint32_t>(std::strlen(keyword));
    // The end check keeps DESC from matching the front of DESCRIBE, so the order of kKeywords does
    // not matter.
    if (StartsWithNoCase(position_, keyword) && IsKeywordEnd(position_ + n)) {
      Emit(keyword, column_);
      Advance(n);
      return;
    }
  }
}

void RdmSqlParser::ScanFunction() {
  static constexpr Function kFunctions[] = {{"TO_DATE", kToDate}, {"TO_CHAR", kToChar}};
  if (AtEnd()) return;
  for (const Function& function : kFunctions) {
    if (!StartsWithNoCase(position_, function.name)) continue;
    const uint32_t nameEnd = position_ + static_cast<uint32_t>(std::strlen(function.name));
    if (nameEnd >= length_ || !(IsWhitespace(text_[nameEnd]) || IsSeparator(text_[nameEnd]))) {
      ThrowError(DescErrBadObjectName, QEL_LOCATION, function.name);
    }
    uint32_t end = nameEnd;
    if (function.kind == kToDate) {
      // The searches do not stop at the function's own parentheses: a
      // missing part is taken from the text that follows, as stored scripts
      // expect.
      constexpr const char* kFormat = "Bad date-time format in to_date function.";
      SkipTo(end, '(', "Missing open parenthesis in to_date function.");
      // Each quoted argument takes two searches, one for its opening and one for its closing
      // apostrophe.
      SkipTo(end, kLiteralQuote, kFormat);
      SkipTo(end, kLiteralQuote, kFormat);
      SkipTo(end, ',', "Bad parameter count in to_date function.");
      SkipTo(end, kLiteralQuote, kFormat);
      SkipTo(end, kLiteralQuote, kFormat);
      SkipTo(end, ')', "Missing close parenthesis in to_date function.");
    } else if (function.kind != kToChar) {
      ThrowError(DescErrBadKeyword, QEL_LOCATION, function.name);
    }
    // TO_DATE becomes one token up to its closing parenthesis: to_date('2024-01-02','YYYY-MM-DD')
    // gives TO_DATE('2024-01-02','YYYY-MM-DD'), the form RdmSqlBase::ParseValue looks for. For
    // TO_CHAR `end` still equals nameEnd, so the name alone is emitted and its arguments are
    // tokenized separately.
    std::string token = function.name;
    token.append(text_.get() + nameEnd, end - nameEnd);
    Emit(std::move(token), column_);
    Advance(end - position_);
    return;
  }
}

void RdmSqlParser::SkipTo(uint32_t& index, char c, const char* message) {
  while (index < length_ && text_[index] != c) ++index;
  if (index >= length_) ThrowError(DescErrBadFieldOp, QEL_LOCATION, message);
  ++index;
}

void RdmSqlParser::ScanParenthesis() {
  if (AtEnd()) return;
  const char c = text_[position_];
  if (c != '(' && c != ')') return;
  Emit(std::string(1, c), column_);
  Advance(1);
}

void RdmSqlParser::ScanSeparator() {
  // Parentheses are separators too: of "()" ScanParenthesis takes the first and this scanner the
  // second, in the same pass.
  if (AtEnd() || !IsSeparator(text_[position_])) return;
  Emit(std::string(1, text_[position_]), column_);
  Advance(1);
}

void RdmSqlParser::ScanWord() {
  if (AtEnd() || text_[position_] == kLiteralQuote) return;
  uint32_t end = position_;
  while (end < length_) {
    const char c = text_[end];
    const bool ends = IsWhitespace(c) || IsSeparator(c) || c == '=' || c == '@';
    // An escaped ender stays in the word, backslash and all.
    if (ends && !(end > 0 && text_[end - 1] == kEscape)) break;
    if (!ends && (IsTwoCharOperator(end) || IsCommentStart(end))) break;
    ++end;
  }
  if (end == position_) return;
  std::string word(text_.get() + position_, end - position_);
  // A keyword shows up here when an earlier scanner has already moved in this pass, as with SELECT
  // after "(". It is left for the next pass, where ScanKeyword emits it in upper case.
  if (IsKeywordOrFunction(Upper(word))) return;
  const uint32_t n = end - position_;
  // A word reports the column just past its last character: ab starting at column 5 gets 7.
  // ScanKeyword reports the first column instead.
  Emit(std::move(word), column_ + static_cast<int32_t>(n));
  Advance(n);
}

void RdmSqlParser::ScanOperator() {
  if (AtEnd()) return;
  const char c = text_[position_];
  if (c == '=' || c == '@') {
    Emit(std::string(1, c), column_);
    Advance(1);
  } else if (IsTwoCharOperator(position_)) {
    Emit(std::string(text_.get() + position_, 2), column_);
    Advance(2);
  }
}

void RdmSqlParser::ThrowError(int32_t code, const SourceLocation& where, const std::string& detail) const {
  // The detail is user text: it is joined, never used as a format.
  char place[64];
  std::snprintf(place, sizeof place, "\r\nError row: %i col: %i.", row_, column_);
  throw DbDescError(code, where, StrVector(detail + place));
}
