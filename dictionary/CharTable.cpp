/*
 * Compares texts by a per-byte collation table, or as unsigned bytes when there is no table. The
 * constructor reads the file and hands its content to FromText, which fills 256 entries and wraps
 * them in a shared read-only table. Both Compare overloads meet in one place that picks Collate or
 * the byte loop, while CollateCompare goes to Collate even without a loaded table. FoldUpper
 * stands apart and works from a fixed table of its own.
 */
#include "dictionary/CharTable.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/CodePage.h"
#include "platform/PathName.h"

namespace {

constexpr size_t kNoLimit = static_cast<size_t>(-1);

// A byte of a text that ends at its length: zero from there on.
inline uint8_t ByteAt(const uint8_t* text, size_t length, size_t i) { return i < length ? text[i] : 0; }

// Starts from ASCII upper-casing, then overwrites the accented bytes. The letters are written as
// UTF-8 in the source, so they must be converted to Windows-1250 before a byte can serve as an
// index.
std::array<uint8_t, 256> BuildFoldTable() {
  std::array<uint8_t, 256> fold{};
  for (int c = 0; c < 256; ++c) fold[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  static constexpr struct {
    const char* letters;
    char plain;
  } kAccented[] = {{"Áá", 'A'}, {"Éé", 'E'}, {"Íí", 'I'}, {"ÓóÖöŐő", 'O'}, {"ÚúÜüŰű", 'U'}};
  for (const auto& group : kAccented) {
    for (unsigned char c : qel::Utf8ToCp1250(group.letters)) fold[c] = static_cast<uint8_t>(group.plain);
  }
  return fold;
}

}  // namespace

CharTable::CharTable(const std::string& folder) {
  const std::string path = qel::PathName::MatchCase(qel::PathName::WithSeparator(folder) + "vista.ctb");
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  try {
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return;
    *this = FromText(content);
  } catch (const std::exception&) {
    table_.reset();  // no memory: compare bytes
  }
}

CharTable CharTable::FromText(std::string_view content) {
  auto table = std::make_shared<Table>();
  size_t pos = 0;
  bool header = true;
  while (pos < content.size()) {
    const size_t cr = content.find('\r', pos);
    const size_t end = cr == std::string_view::npos ? content.size() : cr;
    const std::string_view line = content.substr(pos, std::min(end - pos, kMaxLineLength));
    // Steps over the CR and the byte after it. After a final CR this may pass the end of the
    // content, which simply ends the loop.
    pos = cr == std::string_view::npos ? content.size() : cr + 2;
    if (header) {
      header = false;
      if (line.substr(0, 10) == "ignorecase") {
        for (int c = 'a'; c <= 'z'; ++c) (*table)[c].primary = static_cast<uint8_t>(c - 'a' + 'A');
      }
      continue;
    }
    // A zero byte ends every text, so it is never a character of one.
    if (line.size() < 7 || line[0] == '\0') continue;
    // Overwrites what the header line set, so an entry for 'a' wins over "ignorecase". For example
    // "ß,s,0,SS" gives ß the order 0, the primary S and the expansion S, so it compares as "SS".
    Entry& e = (*table)[static_cast<uint8_t>(line[0])];
    e.sort = static_cast<uint8_t>(line[2]);
    e.order = static_cast<uint8_t>(line[4] - '0');
    e.primary = static_cast<uint8_t>(line[6]);
    e.expansion = line.size() > 7 && e.primary != 0 ? static_cast<uint8_t>(line[7]) : 0;
  }
  return CharTable(std::move(table));
}

int32_t CharTable::Compare(const char* left, const char* right, uint32_t maxLength) const {
  return Compare(reinterpret_cast<const uint8_t*>(left), kNoLimit, reinterpret_cast<const uint8_t*>(right),
                 kNoLimit, maxLength);
}

int32_t CharTable::Compare(const uint8_t* left, size_t leftLength, const uint8_t* right, size_t rightLength,
                           uint32_t maxLength) const {
  if (table_) return Collate(left, leftLength, right, rightLength, maxLength);
  for (size_t i = 0; i < maxLength; ++i) {
    const uint8_t l = ByteAt(left, leftLength, i);
    const uint8_t r = ByteAt(right, rightLength, i);
    // The bytes are unsigned, so accented letters from 0x80 up sort after ASCII.
    if (l != r) return l - r;
    if (l == 0) return 0;
  }
  return 0;
}

int32_t CharTable::CollateCompare(const char* left, const char* right, uint32_t maxLength) const {
  if (table_)
    return Collate(reinterpret_cast<const uint8_t*>(left), kNoLimit, reinterpret_cast<const uint8_t*>(right),
                   kNoLimit, maxLength);
  // An all-zero table: every character is its own primary, no expansions.
  static const CharTable empty(std::make_shared<const Table>());
  return empty.CollateCompare(left, right, maxLength);
}

// One pass over both texts. An expansion (a character standing for two)
// moves the other text one character further; order digits break ties
// between characters of the same primary.
int32_t CharTable::Collate(const uint8_t* left, size_t leftLength, const uint8_t* right, size_t rightLength,
                           uint32_t maxLength) const {
  const Table& t = *table_;
  auto primary = [&](uint8_t c) -> int32_t { return t[c].primary != 0 ? t[c].primary : c; };
  size_t i = 0, j = 0;
  uint32_t count = maxLength;
  while (count != 0 && ByteAt(left, leftLength, i) != 0 && ByteAt(right, rightLength, j) != 0) {
    const uint8_t l = ByteAt(left, leftLength, i);
    const uint8_t r = ByteAt(right, rightLength, j);
    int32_t d = primary(l) - primary(r);
    if (d != 0) return d;
    const uint8_t el = t[l].expansion;
    const uint8_t er = t[r].expansion;
    if (el != 0 && er != 0) {
      d = el - er;
      if (d != 0) return d;
      ++i, ++j, --count;
      continue;
    }
    // With ß against "SS", the primaries match on the first S, then the expansion is compared with
    // the second S. If the other text has ended, its byte is 0 and differs from the non-zero
    // expansion, so the return below keeps the index from passing the end.
    if (el != 0) {
      ++j;
      d = el - primary(ByteAt(right, rightLength, j));
      if (d != 0) return d;
    } else if (er != 0) {
      ++i;
      d = primary(ByteAt(left, leftLength, i)) - er;
      if (d != 0) return d;
    }
    // A differing order digit decides here at once, before later characters are looked at. After
    // an expansion, the other text's second character supplies the digit.
    d = t[ByteAt(left, leftLength, i)].order - t[ByteAt(right, rightLength, j)].order;
    if (d != 0) return d;
    ++i, ++j, --count;
  }
  // A used-up count means equal; otherwise the text with characters left is the greater.
  if (count == 0) return 0;
  if (ByteAt(left, leftLength, i) != 0) return 1;
  return ByteAt(right, rightLength, j) == 0 ? 0 : -1;
}

char* CharTable::FoldUpper(char* text) {
  static const std::array<uint8_t, 256> fold = BuildFoldTable();
  for (; *text != 0; ++text) *text = static_cast<char>(fold[static_cast<uint8_t>(*text)]);
  return text;
}
