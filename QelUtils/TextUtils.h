// General text functions on std::string: range checks, character classes,
// case, comparison, counting, whole-word search, replacement, tab expansion,
// splitting with line wrapping, wildcard matching and numbered placeholders.
//
// ToUpperCopy is the one upper-casing of names in the whole code base.
// Without a locale, classification and case follow the C rules (7-bit ASCII;
// bytes above 0x7F are of no class and keep their case), whatever the
// process locale. A classes or loc argument selects that locale's facets
// instead. All functions are stateless and safe from any thread.
//
// Positions and lengths are size_t; std::string::npos means "none" or, as a
// length, "to the end". Range errors are QelExceptBaseArg without location.
#pragma once

#include <cstddef>
#include <locale>
#include <string>
#include <vector>

class StrVector;

// --- Range checks ----------------------------------------------------------
// pos past the end of text: error 10 with the arguments text, "\r\npos, size: ",
// pos and the length of text. Else len is cut to the end of text.
void CheckRange(const std::string& text, size_t pos, size_t& len);
// pos npos becomes the length of text; pos past the end: error 10 as above;
// len is cut to pos (the range is [pos - len, pos]).
void CheckRangeBackward(const std::string& text, size_t& pos, size_t& len);
// Error 11 or 10 naming the first rule broken: first before begin, first
// after end, last after end, last before first ("startIt < target.begin()"
// and so on; owner replaces "target."). Returns last.
std::string::const_iterator CheckIterators(const std::string& text, std::string::const_iterator first,
                                           std::string::const_iterator last, const char* owner = "target.");

// --- Character classes -----------------------------------------------------
// One character of class mask (one of the eleven std::ctype_base classes;
// any other mask matches nothing without a locale).
bool IsCharClass(std::ctype_base::mask mask, char c, const std::locale* classes);

// Every character of [pos, pos + len) is of the class (true for an empty range).
bool IsClass(std::ctype_base::mask mask, const std::string& text, size_t pos = 0,
             size_t len = std::string::npos, const std::locale* classes = nullptr);
bool IsDigits(const std::string& text, size_t pos = 0, size_t len = std::string::npos,
              const std::locale* classes = nullptr);
bool IsPunct(const std::string& text, size_t pos = 0, size_t len = std::string::npos,
             const std::locale* classes = nullptr);
bool IsSpace(const std::string& text, size_t pos = 0, size_t len = std::string::npos,
             const std::locale* classes = nullptr);
// Every character of the range is of at least one of masks; false for a
// non-empty range and no masks.
bool IsAnyClass(const std::vector<std::ctype_base::mask>& masks, const std::string& text, size_t pos = 0,
                size_t len = std::string::npos, const std::locale* classes = nullptr);
// The first position in the range whose character is (match) or is not
// (!match) of the class; npos when there is none.
size_t FindClass(const std::string& text, std::ctype_base::mask mask, size_t pos = 0,
                 size_t len = std::string::npos, const std::locale* classes = nullptr, bool match = true);
// Appends every maximal run of characters of the class inside the range.
void SplitByClass(const std::string& text, StrVector& out, std::ctype_base::mask mask, size_t pos = 0,
                  size_t len = std::string::npos, const std::locale* classes = nullptr, bool clear = true);

// --- Case ------------------------------------------------------------------
// C rules: only a-z and A-Z change.
std::string ToUpperCopy(const std::string& s);
std::string ToLowerCopy(const std::string& s);
void UpperInPlace(char* s);  // null does nothing
void LowerInPlace(char* s);
// The case mapping of loc's classification facet (the C rules when it has none).
std::string ToUpperCopy(const std::string& s, const std::locale& loc);
std::string ToLowerCopy(const std::string& s, const std::locale& loc);
// One character, and a range in place; a null loc means the C rules.
char UpperChar(char c, const std::locale* loc);
char LowerChar(char c, const std::locale* loc);
void UpperChars(char* first, char* last, const std::locale* loc);
void LowerChars(char* first, char* last, const std::locale* loc);

// --- Comparison ------------------------------------------------------------
// strcmp of a and b, or of their ToUpperCopy.
int CompareText(const std::string& a, const std::string& b, bool ignoreCase);
// The collation of loc (after ToUpperCopy (x, loc) of both when ignoreCase);
// without a collation facet, strcasecmp or strcmp by the C rules.
int CollateCompare(const std::string& a, const std::string& b, const std::locale& loc, bool ignoreCase);

// --- Counting and search ---------------------------------------------------
size_t CountChar(const std::string& s, char c);
// Non-overlapping occurrences from the left; 0 for an empty t.
size_t CountText(const std::string& s, const std::string& t);
// The first occurrence of word that starts inside [pos, pos + len) and stands
// as a whole word (no letter or digit touches it); npos when none or word is
// empty.
size_t FindWord(const std::string& text, const std::string& word, size_t pos = 0,
                size_t len = std::string::npos);
// The last whole-word occurrence that starts inside [pos - len, pos].
size_t FindWordBackward(const std::string& text, const std::string& word, size_t pos = std::string::npos,
                        size_t len = std::string::npos);
// text with every occurrence of what that lies wholly inside [pos, pos + len)
// replaced by with; an empty what changes nothing. With foldCase, text and
// what are matched after upper-casing both under that locale.
std::string ReplaceAll(const std::string& text, const std::string& what, const std::string& with,
                       size_t pos = 0, size_t len = std::string::npos, const std::locale* foldCase = nullptr);
// The same inside [pos - len, pos), searching from its end toward its start;
// of two overlapping occurrences the later one is replaced.
std::string ReplaceAllBackward(const std::string& text, const std::string& what, const std::string& with,
                               size_t pos = std::string::npos, size_t len = std::string::npos,
                               const std::locale* foldCase = nullptr);

// --- Layout ----------------------------------------------------------------
// The characters [from, to) with each tab widened by blanks to the next
// multiple of tabWidth, counted from the start of the result. A tab width
// of 0 leaves tabs as they are.
std::string ExpandTabsRange(const std::string& text, size_t tabWidth, size_t from, size_t to);
// Each line (ended by lineSep) expanded on its own; an empty lineSep makes
// the whole text one line.
std::string ExpandTabs(const std::string& text, size_t tabWidth, const std::string& lineSep);
// Appends the pieces between separators to out (upper-cased when asked). A
// separator at the end gives a final empty piece; an empty text gives none.
// With maxLen > 0 a longer piece is wrapped into lines of at most maxLen,
// cut at a blank near the limit when there is one.
void Split(const std::string& text, StrVector& out, char sep, bool upper = false, size_t maxLen = 0);
void Split(const std::string& text, StrVector& out, const std::string& sep, bool upper = false,
           size_t maxLen = 0);

// --- Patterns --------------------------------------------------------------
// Case-sensitive match with "*" (any run) and "?" (one character). A literal
// after "*" is matched at its first occurrence (no backtracking).
bool WildcardMatch(const char* pattern, const char* text);
// Fills "%1", "%2", ... from args (1-based); "%%" gives "%"; a number beyond
// the arguments leaves its digits. When remaining is given, the arguments no
// placeholder used are appended to it in order (all of them when none was).
std::string FormatPlaceholders(const std::string& text, const StrVector& args, StrVector* remaining);
