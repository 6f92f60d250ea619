// RdmFld: typed detached values, bound fields that mirror the record buffer,
// and comparisons by type.
#include "QelCliStl/tables/RdmFld.h"

#include <gtest/gtest.h>

#include <string>

#include "TableFixture.h"

namespace {

// Numeric types ignore the given length: 'F' given 1 is still 8 bytes, and 'd' given 9 is 4. A 'c'
// field takes its length from the caller, so 10 stays 10 and 0 is refused. The types 'x', 'g' and
// 'k' are refused whatever length comes with them.
TEST(RdmFldTyped, LengthsComeFromTheType) {
  struct Case {
    char type;
    int16_t given;
    int16_t length;  // 0: refused with 2006
  } cases[] = {{'l', 0, 4},   {'F', 1, 8}, {'d', 9, 4}, {'f', 0, 4}, {'i', 0, 4}, {'s', 0, 2},
               {'c', 10, 10}, {'c', 0, 0}, {'x', 5, 0}, {'g', 4, 0}, {'k', 4, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    if (c.length == 0) {
      StrVector args;
      EXPECT_EQ(ErrorCode([&] { RdmFld("T", "F", c.type, c.given, false); }, &args), DescErrBadFieldOp);
      EXPECT_EQ(args, Names({"T", "F"}));
    } else {
      RdmFld field("T", "F", c.type, c.given, true);
      EXPECT_EQ(field.GetLength(), c.length);
      EXPECT_TRUE(field.GetFieldEntry().IsUnsigned());
      EXPECT_TRUE(field.IsDetached());
      // A detached field belongs to no record description, so its number is -1.
      EXPECT_EQ(field.GetFieldNumber(), -1);
    }
  }
}

TEST(RdmFldTyped, DetachedValuesConvertByType) {
  RdmFld number("T", "N", 'l', 0, false);
  number.SetLong(-5);
  EXPECT_STREQ(number.AsString(), "-5");
  EXPECT_EQ(number.AsDouble(), -5.0);
  // Text is converted like a C number: leading blanks are skipped and reading stops at the first
  // character that does not fit, so "  12x" gives 12.
  number = std::string("  12x");
  EXPECT_EQ(number.AsLong(), 12);
  // The value is not rounded to the integer type of the field; the text "2.5" is kept as it was
  // set.
  number.SetDouble(2.5);
  EXPECT_EQ(number.GetString(), "2.5");
  RdmFld letter("T", "C", 'c', 1, false);
  letter.SetChar('A');
  // A 'c' field of length 1 reads as its character code, 65 for 'A'. The ten-character field below
  // has no numeric reading and raises, yet keeps its text.
  EXPECT_EQ(letter.AsLong(), 65);
  EXPECT_EQ(letter.AsChar(), 'A');
  RdmFld text("T", "S", 'c', 10, false);
  text.SetString("hello");
  EXPECT_EQ(ErrorCode([&] { text.AsLong(); }), DescErrBadFieldOp);
  EXPECT_EQ(ErrorCode([&] { text.AsDouble(); }), DescErrBadFieldOp);
  EXPECT_STREQ(text.AsString(), "hello");
  EXPECT_EQ(text.GetDbName(), "");
  EXPECT_FALSE(text.IsNull());
}

TEST(RdmFldTyped, SetRawReadsWithinTheFieldLength) {
  RdmFld text("T", "S", 'c', 4, false);
  const char bytes[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};  // no zero byte
  // The field length bounds the read: four of the eight bytes are taken. Looking for a closing
  // zero instead would run past the array.
  text.SetRaw(bytes);
  EXPECT_EQ(text.GetString(), "abcd");
  RdmFld raw("T", "R", 'c', 4, true);
  // An unsigned 'c' field takes no raw bytes, although its length and the source are the same as
  // above.
  EXPECT_EQ(ErrorCode([&] { raw.SetRaw(bytes); }), DescErrBadFieldOp);
  RdmFld count("T", "U", 'l', 0, true);
  // All bits set tells signed from unsigned reading: -1 or 4294967295. The 'd' field below prints
  // the unsigned value even though its unsigned flag is false.
  uint32_t all = 0xFFFFFFFFu;
  count.SetRaw(&all);
  EXPECT_EQ(count.GetString(), "4294967295");
  RdmFld address("T", "D", 'd', 0, false);
  address.SetRaw(&all);
  EXPECT_EQ(address.GetString(), "4294967295");
  RdmFld ushort("T", "S", 's', 0, true);
  uint16_t high = 0xFFFF;
  ushort.SetRaw(&high);
  EXPECT_EQ(ushort.GetString(), "65535");
  double d = 0.25;
  RdmFld real("T", "F", 'F', 0, false);
  real.SetRaw(&d);
  EXPECT_EQ(real.GetString(), "0.25");
}

// Pairs of values of one type, and how the first compares to the second.
struct CompareCase {
  char type;
  // Zero for the types whose length follows from the type.
  int16_t length;
  bool isUnsigned;
  const char* a;
  const char* b;
  int order;  // -1 a < b, 0 equal, 1 a > b
};

// The test framework finds this by argument-dependent lookup, so it must stay in the namespace of
// CompareCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const CompareCase& c, std::ostream* os) {
  *os << c.type << c.length << (c.isUnsigned ? "u" : "") << " " << c.a << " vs " << c.b;
}

class RdmFldCompareTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(RdmFldCompareTest, ComparesByType) {
  const CompareCase& c = GetParam();
  RdmFld a("T", "A", c.type, c.length, c.isUnsigned);
  RdmFld b("T", "B", c.type, c.length, c.isUnsigned);
  a = std::string(c.a);
  b = std::string(c.b);
  EXPECT_EQ(a < b, c.order < 0);
  EXPECT_EQ(a > b, c.order > 0);
  EXPECT_EQ(a == b, c.order == 0);
  EXPECT_EQ(a != b, c.order != 0);
  // The reversed comparison catches an operator that answers true in both directions, which would
  // break sorting.
  EXPECT_EQ(b<a, c.order> 0);  // never both a < b and b < a
  EXPECT_EQ(a == std::string(c.b), c.order == 0);
}

// Longer text ignores case, so "abc" equals "ABC", but a single character goes by its code: 'B' is
// 66 and comes before 'a', 97. Unsigned 'l' turns "-1" into 4294967295, which is above 1, and
// signed 's' turns "65535" into -1, which is below it. Numbers compare by value, so "2" comes
// before "10".
INSTANTIATE_TEST_SUITE_P(
    Types, RdmFldCompareTest,
    ::testing::Values(
        CompareCase{'c', 10, false, "abc", "ABC", 0}, CompareCase{'c', 10, false, "abc", "abd", -1},
        CompareCase{'c', 1, false, "B", "a", -1}, CompareCase{'l', 0, true, "-1", "1", 1},
        CompareCase{'l', 0, true, "4294967295", "1", 1}, CompareCase{'l', 0, false, "-1", "1", -1},
        CompareCase{'i', 0, false, "7", "007", 0}, CompareCase{'s', 0, true, "65535", "1", 1},
        CompareCase{'s', 0, false, "65535", "1", -1}, CompareCase{'F', 0, false, "0.1", "0.1", 0},
        CompareCase{'F', 0, false, "2", "10", -1}, CompareCase{'f', 0, false, "0.1", "0.1", 0},
        CompareCase{'f', 0, false, "0.1", "0.2", -1}));

TEST(RdmFldCompare, AddressesCannotBeCompared) {
  RdmFld a("T", "A", 'd', 0, false);
  RdmFld b("T", "B", 'd', 0, false);
  EXPECT_EQ(ErrorCode([&] { (void)(a < b); }), DescErrBadFieldOp);
  EXPECT_EQ(ErrorCode([&] { (void)(a == std::string("1")); }), DescErrBadFieldOp);
}

// A float field holding the same text on both sides compares equal, also when
// one side is bound to a record buffer.
TEST_F(TableTest, BoundFloatFieldsHoldingOneTextAreEqual) {
  // 0.1 has no exact binary form. If one side were rounded to four bytes and the other kept as
  // eight, the two would differ, so both sides must be brought to the same precision before
  // comparing.
  RdmFld bound(&desc_, "ITEM", "RATE", false);
  bound = std::string("0.1");
  RdmFld detached(&desc_, "ITEM", "RATE", true);
  detached = std::string("0.1");
  EXPECT_TRUE(bound == detached);
  EXPECT_TRUE(detached == bound);
  EXPECT_FALSE(bound < detached);
  EXPECT_FALSE(detached < bound);
  EXPECT_TRUE(bound == std::string("0.1"));
}

TEST_F(TableTest, BoundFieldMirrorsTheRecordBuffer) {
  RdmFld id(&desc_, "ITEM", "ID", false);
  EXPECT_EQ(id.GetFieldNumber(), 0);
  EXPECT_EQ(id.GetDbName(), "ITEMS");
  EXPECT_EQ(id.GetFullName(), "ITEMS.ITEM.ID");
  ASSERT_TRUE(desc_.SetFieldTextByName("42", "ITEM", "ID"));
  EXPECT_EQ(id.AsLong(), 42);
  id.SetLong(7);
  EXPECT_EQ(Text("ITEM", "ID"), "7");
  // The buffer holds 7, but the record list is still empty and the field counts as null. Once the
  // list has a row the field is no longer null.
  EXPECT_TRUE(id.IsNull());
  FillList("ITEM", "ID", {"3"});
  EXPECT_FALSE(id.IsNull());
  // Filling the list with ID 3 did not touch the record buffer: the field still reads 7, which
  // equals "007" as a number.
  EXPECT_TRUE(id == std::string("007"));

  RdmFld name(&desc_, "ITEM", "NAME", false);
  name.SetString("keep");
  EXPECT_EQ(ErrorCode([&] { name.SetString("much too long"); }), DescErrBadFieldSize);
  EXPECT_EQ(name.GetString(), "keep");
  // From here the field keeps its own value. The new text does not reach the record buffer, and
  // the database name is gone.
  name.Detach();
  name.SetString("free");
  EXPECT_EQ(Text("ITEM", "NAME"), "keep");
  EXPECT_EQ(name.GetDbName(), "");

  RdmFld key(&desc_, "ITEM", "IDNAME", false);
  // IDNAME can be bound, since the constructor above does not raise, but it has no single value to
  // read as a number or as text.
  EXPECT_EQ(ErrorCode([&] { key.AsLong(); }), DescErrBadFieldOp);
  EXPECT_EQ(ErrorCode([&] { key.AsString(); }), DescErrBadFieldOp);
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { RdmFld(&desc_, "ITEM", "NONE", false); }, &args), DescErrNoField);
  EXPECT_EQ(args, Names({"ITEM", "NONE"}));
}

TEST_F(TableTest, FullNameHasNoLengthLimit) {
  std::string longName(400, 'N');
  RdmFld field(longName, longName, 'c', 5, false);
  // The database name is empty for a detached field, which leaves the leading dot. The full name
  // is 802 characters long, so a fixed buffer would cut it or overflow.
  EXPECT_EQ(field.GetFullName(), "." + longName + "." + longName);
}

}  // namespace
