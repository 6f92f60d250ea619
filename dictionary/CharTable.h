// CharTable: the collation of character fields, read from the text file
// vista.ctb of a database folder. Key order in the storage engine and the
// engine's search comparisons both compare texts through it; without a file
// texts compare as unsigned bytes.
//
// vista.ctb is single-byte text in the code page of the data (Windows-1250);
// lines end with CR and the byte after it is skipped:
//   line 1        "ignorecase" in its first 10 bytes gives a-z the primary
//                 character A-Z; any other first line is ignored.
//   entry lines   at least 7 bytes; shorter lines are ignored:
//     position 0  the character described
//     1, 3, 5     separators (',')
//     2           sort character (kept, not compared)
//     4           order digit '0'-'9', the tie-break
//     6           primary character: the one it compares as (0 = itself)
//     7           expansion character: a second character it stands for,
//                 only when position 6 is not 0
// A later line for a character replaces an earlier one.
//
// A table is immutable once built: copies share it, and every call is safe
// from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CharTable {
 public:
  struct Entry {
    uint8_t sort = 0;
    uint8_t primary = 0;
    uint8_t expansion = 0;
    uint8_t order = 0;
  };

  // Longest entry line read; the rest of a longer line is ignored.
  static constexpr size_t kMaxLineLength = 255;

  // No table: comparisons are plain byte comparisons.
  CharTable() = default;
  // Reads folder + "vista.ctb". A missing or unreadable file leaves the
  // object without a table, and nothing is reported.
  explicit CharTable(const std::string& folder);
  // A table from the content of a vista.ctb file.
  static CharTable FromText(std::string_view content);

  bool HasTable() const { return table_ != nullptr; }
  // The entry of a character; all zero without a table.
  Entry At(uint8_t c) const { return table_ ? (*table_)[c] : Entry{}; }

  // < 0, 0 or > 0 as left sorts before, with or after right, over at most
  // maxLength characters: the collating comparison with a table, else the
  // byte comparison of strncmp. Both texts end at a zero byte.
  int32_t Compare(const char* left, const char* right, uint32_t maxLength) const;
  // The same for texts that end at a zero byte or at their length,
  // whichever comes first; nothing beyond a length is read.
  int32_t Compare(const uint8_t* left, size_t leftLength, const uint8_t* right, size_t rightLength,
                  uint32_t maxLength) const;
  // The collating comparison itself (an empty table when none was loaded).
  int32_t CollateCompare(const char* left, const char* right, uint32_t maxLength) const;

  // Upper-cases a zero-terminated Windows-1250 text in place: the Hungarian
  // accented vowels become their plain capitals, other bytes their ASCII
  // upper case. Returns a pointer to the terminating zero. Uses no table.
  static char* FoldUpper(char* text);

 private:
  using Table = std::array<Entry, 256>;
  explicit CharTable(std::shared_ptr<const Table> table) : table_(std::move(table)) {}
  int32_t Collate(const uint8_t* left, size_t leftLength, const uint8_t* right, size_t rightLength,
                  uint32_t maxLength) const;

  std::shared_ptr<const Table> table_;
};
