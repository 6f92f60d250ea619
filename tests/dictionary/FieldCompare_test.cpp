// Field extraction and comparison by field type, search comparisons of
// compound keys, and the key order that the storage engine shares with them.
#include "dictionary/FieldCompare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "QelCliStl/tables/DictionaryBuilder.h"
#include "QelUtils/Unaligned.h"

namespace {

// The empty braces zero every member not set here. The tests pass such an entry with pointers to
// the value itself, so no record offset is needed.
DbFieldEntry Entry(char type, int16_t length, int16_t flags = 0) {
  DbFieldEntry e{};
  e.type = type;
  e.length = length;
  e.flags = flags;
  e.keyKind = KeyNone;
  return e;
}

// A heap block of exactly the field's length, so that the sanitizer build
// catches any read past it.
struct Value {
  std::unique_ptr<uint8_t[]> bytes;
  template <class T>
  static Value Of(T v) {
    // The block takes its size from the argument's C++ type, which has to fit the length in the
    // entry: Of(2.5f) gives 4 bytes for an 'f' field, while Of(2.5) would give 8.
    Value out{std::make_unique<uint8_t[]>(sizeof v)};
    StoreUnaligned(out.bytes.get(), v);
    return out;
  }
  // length bytes: the text, zero-filled; a text of length bytes has no zero.
  static Value Text(const std::string& text, size_t length) {
    Value out{std::make_unique<uint8_t[]>(length)};
    // The zeros go in first because the copy writes only the text's own bytes: "ab" in a field of
    // 8 leaves six zeros, "abcd" in a field of 4 leaves none.
    std::memset(out.bytes.get(), 0, length);
    std::memcpy(out.bytes.get(), text.data(), std::min(text.size(), length));
    return out;
  }
};

// The result says where the second value lies relative to the first: 1 if it is greater, -1 if it
// is smaller, 0 if they count as equal. So 1.5 against 2.0 gives 1, the opposite sign to
// CompareFieldValues.
TEST(FieldCompare, CompareFieldByType) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    DbFieldEntry entry;
    Value a, b;
    int16_t mode;
    int32_t result;
  };
  // The rows pin the edges of each type. NaN lies after 1e300, and -0.0 equals 0.0. A signed
  // one-character field compares as a number, so 0x80 is -128 and below 'a', while longer texts
  // compare unsigned bytes. Unsigned 'c' fields also go on past a zero byte. An empty second text
  // does not count as a prefix of "x", so the less test gives -1 and not 0.
  Case cases[] = {
      {"double smaller", Entry('F', 8), Value::Of(1.5), Value::Of(2.0), CompareEqual, 1},
      {"double equal", Entry('F', 8), Value::Of(-0.0), Value::Of(0.0), CompareEqual, 0},
      {"double NaN after numbers", Entry('F', 8), Value::Of(nan), Value::Of(1e300), CompareEqual, -1},
      {"float greater", Entry('f', 4), Value::Of(2.5f), Value::Of(-3.0f), CompareEqual, -1},
      {"address unsigned", Entry('d', 4), Value::Of(0xFFFFFFFFu), Value::Of(1u), CompareEqual, -1},
      {"int signed", Entry('i', 4), Value::Of(-1), Value::Of(1), CompareEqual, 1},
      {"int unsigned", Entry('i', 4, kFieldUnsigned), Value::Of(-1), Value::Of(1), CompareEqual, -1},
      {"long signed", Entry('l', 4), Value::Of(INT32_MIN), Value::Of(INT32_MAX), CompareEqual, 1},
      {"long unsigned", Entry('l', 4, kFieldUnsigned), Value::Of(INT32_MIN), Value::Of(INT32_MAX),
       CompareEqual, -1},
      {"short signed", Entry('s', 2), Value::Of(int16_t{-1}), Value::Of(int16_t{1}), CompareEqual, 1},
      {"short unsigned", Entry('s', 2, kFieldUnsigned), Value::Of(int16_t{-1}), Value::Of(int16_t{1}),
       CompareEqual, -1},
      {"short equal", Entry('s', 2), Value::Of(int16_t{7}), Value::Of(int16_t{7}), CompareGreater, 0},
      {"one character signed", Entry('c', 1), Value::Text("\x80", 1), Value::Text("a", 1), CompareEqual, 1},
      {"raw bytes", Entry('c', 3, kFieldUnsigned), Value::Text("\x80\x00\x01", 3),
       Value::Text("a\x00\x02", 3), CompareEqual, -1},
      {"raw bytes past a zero", Entry('c', 3, kFieldUnsigned), Value::Text(std::string("a\0\1", 3), 3),
       Value::Text(std::string("a\0\2", 3), 3), CompareEqual, 1},
      {"shorter text, greater test", Entry('c', 8), Value::Text("ab", 8), Value::Text("abc", 8),
       CompareGreater, 1},
      {"text beginning with the value", Entry('c', 8), Value::Text("abcd", 8), Value::Text("abc", 8),
       CompareGreater, 0},
      {"longer text, equality", Entry('c', 8), Value::Text("abcd", 8), Value::Text("abc", 8), CompareEqual,
       -1},
      {"shorter text, equality", Entry('c', 8), Value::Text("ab", 8), Value::Text("abc", 8), CompareEqual, 1},
      {"text less test", Entry('c', 8), Value::Text("abd", 8), Value::Text("abc", 8), CompareLess, -1},
      {"empty value, empty text", Entry('c', 8), Value::Text("", 8), Value::Text("", 8), CompareGreater, 0},
      {"empty value, some text", Entry('c', 8), Value::Text("x", 8), Value::Text("", 8), CompareLess, -1},
      {"texts filling the field", Entry('c', 4), Value::Text("abcd", 4), Value::Text("abcd", 4), CompareEqual,
       0},
      {"full text against shorter", Entry('c', 4), Value::Text("abcd", 4), Value::Text("abce", 4),
       CompareEqual, 1},
      {"bytes are unsigned", Entry('c', 4), Value::Text("\xE1", 4), Value::Text("z", 4), CompareEqual, -1},
      {"group", Entry('g', 4), Value::Of(1), Value::Of(2), CompareEqual, 0},
      {"unknown type", Entry('q', 4), Value::Of(1), Value::Of(2), CompareEqual, 0},
  };
  for (const Case& c : cases) {
    // Without a table the text rows rest on byte values alone. The label names the failing row,
    // since the loop runs on after a failure.
    EXPECT_EQ(CompareField(c.entry, c.a.bytes.get(), c.b.bytes.get(), c.mode, nullptr), c.result) << c.what;
  }
}

TEST(FieldCompare, TextsCollateThroughTheTable) {
  const CharTable ignoreCase = CharTable::FromText("ignorecase\r\n");
  const DbFieldEntry text = Entry('c', 6);
  const Value upper = Value::Text("ABC", 6), lower = Value::Text("abc", 6), b = Value::Text("B", 6);
  EXPECT_EQ(CompareField(text, lower.bytes.get(), upper.bytes.get(), CompareEqual, &ignoreCase), 0);
  EXPECT_EQ(CompareField(text, lower.bytes.get(), upper.bytes.get(), CompareEqual, nullptr), -1);
  // The table reverses this pair: as letters a precedes b, giving 1, but as bytes 'a' (0x61) lies
  // above 'B' (0x42), giving -1.
  EXPECT_EQ(CompareField(text, lower.bytes.get(), b.bytes.get(), CompareGreater, &ignoreCase), 1);
  EXPECT_EQ(CompareField(text, lower.bytes.get(), b.bytes.get(), CompareGreater, nullptr), -1);
  EXPECT_EQ(CompareFieldValues(text, lower.bytes.get(), upper.bytes.get(), &ignoreCase), 0);
  EXPECT_LT(CompareFieldValues(text, lower.bytes.get(), b.bytes.get(), &ignoreCase), 0);
}

// R: A l, B l, T c6, S s; K = B + A (unique), KT = T + S.
class CompoundKey : public testing::Test {
 protected:
  void SetUp() override {
    DictionaryBuilder b("T");
    b.Record("R")
        .Field("A", "l")
        .Field("B", "l")
        .Field("T", "c6")
        .Field("S", "s")
        .Key("K", {"B", "A"}, KeyUnique)
        .Key("KT", {"T", "S"}, KeyDuplicates);
    dict = b.Build();
    // Fields are numbered in the order of the builder calls, keys included: A 0, B 1, T 2, S 3, K
    // 4, KT 5. The tests use these numbers, so a field inserted earlier shifts them.
    ASSERT_TRUE(key.Prepare(dict, 4));
    ASSERT_TRUE(textKey.Prepare(dict, 5));
  }

  // Fields lie without padding: A at 0, B at 4, T at 8, S at 14, 16 bytes in all. Six or more
  // characters fill T and leave no zero.
  std::vector<uint8_t> Record(int32_t a, int32_t b, const std::string& t = "", int16_t s = 0) {
    std::vector<uint8_t> r(key.RecordLength(), 0);
    std::memcpy(r.data(), &a, 4);
    std::memcpy(r.data() + 4, &b, 4);
    std::memcpy(r.data() + 8, t.data(), std::min<size_t>(t.size(), 6));
    std::memcpy(r.data() + 14, &s, 2);
    return r;
  }
  // A record with compound key K = (first, second): B holds the first part.
  std::vector<uint8_t> KeyRecord(int32_t first, int32_t second) { return Record(second, first); }

  DbStruct dict;
  FieldAccess key, textKey;
};

TEST_F(CompoundKey, PreparesTheComponents) {
  EXPECT_TRUE(key.IsCompound());
  EXPECT_EQ(key.RecordType(), 10000);
  EXPECT_EQ(key.ValueLength(), 8u);
  EXPECT_EQ(key.RecordLength(), 16u);
  ASSERT_EQ(key.Components().size(), 2u);
  // K is B then A, so its first component comes from record offset 4 and goes to key offset 0, and
  // the second the other way round.
  EXPECT_EQ(key.Components()[0].recordOffset, 4u);
  EXPECT_EQ(key.Components()[0].keyOffset, 0u);
  EXPECT_EQ(key.Components()[1].recordOffset, 0u);
  EXPECT_EQ(key.Components()[1].keyOffset, 4u);

  FieldAccess plain;
  ASSERT_TRUE(plain.Prepare(dict, 2));
  EXPECT_FALSE(plain.IsCompound());
  EXPECT_EQ(plain.DataOffset(), 8u);
  EXPECT_EQ(plain.ValueLength(), 6u);
  // The last field is 5. A failed Prepare also drops the field that the object held before.
  EXPECT_FALSE(plain.Prepare(dict, 6));
  EXPECT_FALSE(plain.IsPrepared());
  // Each record has a block of 1000 field numbers, so 1000 would be the first field of a second
  // record, and this dictionary has one.
  EXPECT_FALSE(plain.Prepare(dict, 1000));
  EXPECT_FALSE(plain.Prepare(dict, -1));
}

TEST_F(CompoundKey, ExtractsEachComponentAtItsKeyOffset) {
  const std::vector<uint8_t> record = Record(11, 22, "xyz", 5);
  uint8_t value[8];
  key.Extract(record.data(), value);
  EXPECT_EQ(LoadUnaligned<int32_t>(value), 22);
  EXPECT_EQ(LoadUnaligned<int32_t>(value + 4), 11);

  FieldAccess plain;
  ASSERT_TRUE(plain.Prepare(dict, 2));
  char text[6];
  // The buffer has T's full six bytes, and "xyz" leaves room for the zero that the string
  // comparison needs.
  plain.Extract(record.data(), reinterpret_cast<uint8_t*>(text));
  EXPECT_STREQ(text, "xyz");
}

// The first component that differs decides; equal components go on.
TEST_F(CompoundKey, SearchComparisonsAreLexicographic) {
  // All three results ask about the second key relative to the first: Greater gives 1 or 0, Less
  // gives -1 or 0, Equals gives either sign. For (1,9) against (2,0) the first parts settle it,
  // and the smaller 0 in second place has no effect.
  struct Case {
    int32_t a1, a2, b1, b2;
    int32_t equals, greater, less;
  } cases[] = {
      {1, 5, 1, 7, 1, 1, 0},    // second part smaller
      {1, 7, 1, 5, -1, 0, -1},  // second part greater
      {2, 1, 1, 5, -1, 0, -1},  // first part greater, second smaller
      {1, 9, 2, 0, 1, 1, 0},    // first part smaller, second greater
      {3, 3, 3, 3, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.a1 << "," << c.a2 << ") vs (" << c.b1 << "," << c.b2 << ")");
    const auto a = KeyRecord(c.a1, c.a2), b = KeyRecord(c.b1, c.b2);
    EXPECT_EQ(key.Equals(a.data(), b.data(), nullptr), c.equals);
    EXPECT_EQ(key.Greater(a.data(), b.data(), nullptr), c.greater);
    EXPECT_EQ(key.Less(a.data(), b.data(), nullptr), c.less);
  }
}

TEST_F(CompoundKey, TextComponentsKeepThePrefixRule) {
  const auto abc = Record(0, 0, "abc", 2), ab = Record(0, 0, "ab", 9), abd = Record(0, 0, "abd", 1);
  // "abc" begins with "ab": equal for the greater and less tests, so the
  // second component decides.
  EXPECT_EQ(textKey.Greater(abc.data(), ab.data(), nullptr), 1);
  EXPECT_EQ(textKey.Less(abc.data(), ab.data(), nullptr), 0);
  // The equality test has no prefix rule: "abc" is longer than "ab", so T decides and the greater
  // S of 9 does not count.
  EXPECT_EQ(textKey.Equals(abc.data(), ab.data(), nullptr), -1);
  // T differs here, so S has no say: 2 is greater than 1, yet "abc" lies before "abd".
  EXPECT_EQ(textKey.Greater(abd.data(), abc.data(), nullptr), 0);
  EXPECT_EQ(textKey.Less(abd.data(), abc.data(), nullptr), -1);
}

TEST_F(CompoundKey, PlainFieldWrappers) {
  FieldAccess s, t;
  ASSERT_TRUE(s.Prepare(dict, 3));
  ASSERT_TRUE(t.Prepare(dict, 2));
  const auto small = Record(0, 0, "ab", -1), large = Record(0, 0, "abc", 1);
  EXPECT_EQ(s.Equals(small.data(), large.data(), nullptr), 1);
  EXPECT_EQ(s.Greater(small.data(), large.data(), nullptr), 1);
  // A numeric field gives 0 when the second value lies on the other side: -1 is not greater than
  // 1.
  EXPECT_EQ(s.Greater(large.data(), small.data(), nullptr), 0);
  EXPECT_EQ(s.Less(large.data(), small.data(), nullptr), -1);
  EXPECT_EQ(s.Less(small.data(), large.data(), nullptr), 0);
  // Texts give the comparison as it comes.
  EXPECT_EQ(t.Greater(small.data(), large.data(), nullptr), 1);
  EXPECT_EQ(t.Greater(large.data(), small.data(), nullptr), 0);
  const auto other = Record(0, 0, "abd", 0);
  // A numeric field would give 0 here. A plain text field gives -1, because "abc" lies before
  // "abd", so a nonzero result alone does not mean greater.
  EXPECT_EQ(t.Greater(other.data(), large.data(), nullptr), -1);
  EXPECT_EQ(t.Less(small.data(), other.data(), nullptr), 1);
}

// Key order and the engine's comparisons are one implementation: on random
// numeric keys the order of the extracted key values is the order that the
// equality comparison of the records reports, and texts are equal in both or
// in neither.
TEST_F(CompoundKey, KeyOrderAgreesWithSearchComparisons) {
  const CharTable ignoreCase = CharTable::FromText("ignorecase\r\n");
  std::mt19937 rng(12345);
  // Seven possible values make ties common: first parts agree in about one pair of seven, so the
  // second component often decides.
  std::uniform_int_distribution<int32_t> small(-3, 3);
  const char* texts[] = {"", "a", "A", "ab", "AB", "b", "abc"};
  for (int i = 0; i < 2000; ++i) {
    const auto a = Record(small(rng), small(rng), texts[rng() % 7], static_cast<int16_t>(small(rng)));
    const auto b = Record(small(rng), small(rng), texts[rng() % 7], static_cast<int16_t>(small(rng)));
    uint8_t ka[8], kb[8];
    key.Extract(a.data(), ka);
    key.Extract(b.data(), kb);
    // The minus joins the two sign conventions: (1,5) against (1,7) is -1 in key order and 1 from
    // Equals.
    ASSERT_EQ(key.CompareKeys(ka, kb, nullptr), -key.Equals(a.data(), b.data(), nullptr));
    EXPECT_EQ(CompareKeyValues(dict, 4, ka, kb, nullptr), key.CompareKeys(ka, kb, nullptr));
    uint8_t ta[8], tb[8];
    textKey.Extract(a.data(), ta);
    textKey.Extract(b.data(), tb);
    ASSERT_EQ(textKey.CompareKeys(ta, tb, &ignoreCase) == 0,
              textKey.Equals(a.data(), b.data(), &ignoreCase) == 0);
  }
  uint8_t any[8] = {};
  // A field number that the dictionary lacks gives 0, the same result as equal keys.
  EXPECT_EQ(CompareKeyValues(dict, 77, any, any, nullptr), 0);
}

TEST(FieldCompare, KeyOrderIsTotalForFloats) {
  const DbFieldEntry f = Entry('f', 4);
  const float nan = std::nanf("");
  const Value n = Value::Of(nan), one = Value::Of(1.0f), inf = Value::Of(INFINITY);
  // With plain < a NaN is neither before nor after any number, which would leave it no fixed place
  // among sorted keys. Here it lies after infinity and equals itself.
  EXPECT_GT(CompareFieldValues(f, n.bytes.get(), inf.bytes.get(), nullptr), 0);
  EXPECT_LT(CompareFieldValues(f, one.bytes.get(), n.bytes.get(), nullptr), 0);
  EXPECT_EQ(CompareFieldValues(f, n.bytes.get(), n.bytes.get(), nullptr), 0);
}

// The byte order of texts without a collation, as stored key files hold it:
// unsigned bytes, a text ending at its first zero or at the field's end, and
// nothing after the zero counts.
TEST(FieldCompare, KeyOrderOfTextsWithoutCollation) {
  struct Case {
    const char* what;
    int16_t length;
    std::string a, b;
    int sign;
  };
  // Strings built with an explicit size of 4 keep the byte behind their zero. The last row fills
  // all 24 bytes, so a comparison that stopped one byte early would call the texts equal.
  const Case cases[] = {
      {"equal", 8, "abc", "abc", 0},
      {"prefix first", 8, "ab", "abc", -1},
      {"empty first", 8, "", "a", -1},
      {"bytes are unsigned", 4, "\xE1", "z", 1},
      {"bytes after the zero ignored", 4, std::string("ab\0x", 4), std::string("ab\0y", 4), 0},
      {"texts filling the field", 4, "abcd", "abce", -1},
      {"full texts equal", 4, "abcd", "abcd", 0},
      {"differs in the last byte", 24, std::string(23, 'n') + "a", std::string(23, 'n') + "b", -1},
  };
  const CharTable noTable;
  for (const Case& c : cases) {
    const DbFieldEntry e = Entry('c', c.length);
    const Value a = Value::Text(c.a, static_cast<size_t>(c.length));
    const Value b = Value::Text(c.b, static_cast<size_t>(c.length));
    // A default-made table must order texts just as no table does. The cast gives both list
    // elements one type, which the braced list needs.
    for (const CharTable* table : {static_cast<const CharTable*>(nullptr), &noTable}) {
      const int32_t forward = CompareFieldValues(e, a.bytes.get(), b.bytes.get(), table);
      const int32_t backward = CompareFieldValues(e, b.bytes.get(), a.bytes.get(), table);
      // Only the sign is compared, not the size of the result, and swapping the values must
      // reverse it.
      EXPECT_EQ((forward > 0) - (forward < 0), c.sign) << c.what;
      EXPECT_EQ((backward > 0) - (backward < 0), -c.sign) << c.what;
    }
  }
}

}  // namespace
