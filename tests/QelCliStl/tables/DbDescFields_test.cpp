// DbDesc: field bytes and their text form, for every field type and flag.
#include <gtest/gtest.h>

#include <cstring>

#include "TableFixture.h"

namespace {

// Text written to a field of ITEM, and the text that reads back.
struct RoundTrip {
  const char* field;
  const char* written;
  // May differ from the written text, because numbers are cut to what the field can hold and
  // trailing letters are dropped.
  const char* read;
};

// googletest finds this function by the argument's type and uses it to name the field and text of
// a failing case.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.field << " " << c.written; }

class FieldTextTest : public TableTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(FieldTextTest, TextToFieldToText) {
  const RoundTrip& c = GetParam();
  ASSERT_TRUE(desc_.SetFieldTextByName(c.written, "ITEM", c.field));
  EXPECT_EQ(Text("ITEM", c.field), c.read);
  // Writing the read text again gives the same bytes.
  std::vector<uint8_t> first = desc_.RecordBuffer("ITEM");
  // For example " 12x" is stored as 12 and reads back as "12"; writing "12" must then leave the
  // record unchanged.
  ASSERT_TRUE(desc_.SetFieldTextByName(Text("ITEM", c.field), "ITEM", c.field));
  EXPECT_EQ(desc_.RecordBuffer("ITEM"), first);
}

// The limits differ by type. CODE keeps the low 16 bits, so 65537, which is 65536 + 1, becomes 1,
// and 65535 reads as -1 when signed. COUNT turns -1 into 4294967295 by wrapping, but 5000000000
// ends at the same value by saturation. In FLAG a single character stands for itself, while "41"
// is read as hexadecimal and gives "A".
INSTANTIATE_TEST_SUITE_P(
    Types, FieldTextTest,
    ::testing::Values(
        // Signed 32-bit: partial text, blanks, saturation at the signed range.
        RoundTrip{"QTY", "12", "12"}, RoundTrip{"QTY", " 12x", "12"}, RoundTrip{"QTY", "abc", "0"},
        RoundTrip{"QTY", "-2147483648", "-2147483648"}, RoundTrip{"QTY", "2147483648", "2147483647"},
        RoundTrip{"QTY", "99999999999999999999", "2147483647"},
        RoundTrip{"QTY", "-3000000000", "-2147483648"}, RoundTrip{"ID", "-1", "-1"},
        RoundTrip{"ID", "4294967295", "2147483647"},
        // Unsigned 32-bit: the whole range round-trips.
        RoundTrip{"COUNT", "4294967295", "4294967295"}, RoundTrip{"COUNT", "2147483648", "2147483648"},
        RoundTrip{"COUNT", "-1", "4294967295"}, RoundTrip{"COUNT", "5000000000", "4294967295"},
        RoundTrip{"ADDR", "3000000000", "3000000000"}, RoundTrip{"ADDR", "0", "0"},
        // 16-bit: the low 16 bits.
        RoundTrip{"CODE", "-1", "-1"}, RoundTrip{"CODE", "65535", "-1"}, RoundTrip{"CODE", "65537", "1"},
        RoundTrip{"UCODE", "65535", "65535"}, RoundTrip{"UCODE", "-1", "65535"},
        // Floating point.
        RoundTrip{"PRICE", "1.5", "1.5"}, RoundTrip{"PRICE", "-0.25", "-0.25"}, RoundTrip{"PRICE", "x", "0"},
        RoundTrip{"RATE", "0.5", "0.5"}, RoundTrip{"RATE", "3", "3"},
        // Characters.
        RoundTrip{"NAME", "bolt", "bolt"}, RoundTrip{"NAME", "", ""},
        RoundTrip{"NAME", "0123456789", "0123456789"}, RoundTrip{"FLAG", "A", "A"},
        RoundTrip{"FLAG", "0x41", "A"}, RoundTrip{"FLAG", "41", "A"}, RoundTrip{"FLAG", "", ""}));

TEST_F(TableTest, SingleCharacterFieldsAndTheUnsignedFlag) {
  // An unsigned character field shows its byte even when it is zero, as a text of length one. The
  // plain character field FLAG shows a zero byte as an empty text.
  ASSERT_TRUE(desc_.SetFieldTextByName("", "ITEM", "UFLAG"));
  EXPECT_EQ(Text("ITEM", "UFLAG"), std::string(1, '\0'));
  ASSERT_TRUE(desc_.SetFieldTextByName("", "ITEM", "FLAG"));
  EXPECT_EQ(Text("ITEM", "FLAG"), "");
  StrVector args;
  // Two characters are taken as hexadecimal digits, and G isn't one. The error carries the names
  // in upper case although the call passed "item".
  EXPECT_EQ(ErrorCode([&] { desc_.SetFieldTextByName("4G", "item", "FLAG"); }, &args), DescErrBadFieldValue);
  EXPECT_EQ(args, Names({"ITEM", "FLAG"}));
}

TEST_F(TableTest, TextLongerThanTheFieldIsRefusedAndNothingWritten) {
  ASSERT_TRUE(desc_.SetFieldTextByName("keep", "ITEM", "NAME"));
  StrVector args;
  // NAME takes 11 bytes, of which one is for the terminator, so 10 characters fit and these 11
  // don't.
  EXPECT_EQ(ErrorCode([&] { desc_.SetFieldTextByName("01234567890", "ITEM", "NAME"); }, &args),
            DescErrBadFieldSize);
  EXPECT_EQ(args, Names({"ITEM", "NAME"}));
  EXPECT_EQ(Text("ITEM", "NAME"), "keep");
}

TEST_F(TableTest, CharacterFieldWithoutTerminatorReadsNoFurtherThanItsLength) {
  // RAW is 6 raw bytes followed by other fields.
  std::vector<uint8_t> record(desc_.RecordDataLength("ITEM"), 'z');
  desc_.SetRecordBuffer(record.data(), "ITEM");
  EXPECT_EQ(Text("ITEM", "RAW"), "zzzzzz");
  // With no terminator in the block the read stops after all 11 bytes of NAME, one more than a
  // text write would accept.
  EXPECT_EQ(Text("ITEM", "NAME"), "zzzzzzzzzzz");
}

TEST_F(TableTest, GroupsAndCompoundKeysHaveNoValue) {
  EXPECT_EQ(Text("ITEM", "SIZE"), "");
  EXPECT_EQ(Text("ITEM", "IDNAME"), "");
  // Text access answers a group or compound key mildly, with an empty text or false, while the raw
  // GetFieldByName below raises an error.
  EXPECT_FALSE(desc_.SetFieldTextByName("1", "ITEM", "SIZE"));
  EXPECT_FALSE(desc_.SetFieldTextByName("1", "ITEM", "IDNAME"));
  EXPECT_TRUE(BufferIsZero("ITEM"));
  char bytes[16];
  EXPECT_EQ(
      ErrorCode([&] { desc_.GetFieldByName(desc_.RecordBuffer("ITEM").data(), bytes, "ITEM", "SIZE"); }),
      DescErrNoField);
}

TEST_F(TableTest, UnknownNamesInTextAccess) {
  StrVector args;
  EXPECT_EQ(ErrorCode([&] { Text("ITEM", "NONE"); }, &args), DescErrNoField);
  EXPECT_EQ(args, Names({"ITEM", "NONE"}));
  // Text access reports an unknown table with the same code as an unknown field, not with
  // DescErrNoTable.
  EXPECT_EQ(ErrorCode([&] { desc_.SetFieldTextByName("1", "NONE", "X"); }), DescErrNoField);
  EXPECT_EQ(ErrorCode([&] { desc_.GetFieldText(99000); }), DescErrNoField);
}

TEST_F(TableTest, RawFieldAccess) {
  std::vector<uint8_t> record(desc_.RecordDataLength("ITEM"), 0);
  int32_t value = 1234;
  // Copies the value's bytes as they are, without text conversion, into a block that the caller
  // owns and not into the table's own buffer.
  desc_.PutFieldByName(record.data(), &value, "ITEM", "QTY");
  int32_t back = 0;
  desc_.GetField(record.data(), &back, Field("ITEM", "QTY"));
  EXPECT_EQ(back, 1234);
  EXPECT_EQ(desc_.FieldOffset("ITEM", "QTY"), 15);  // after ID (4) and NAME (11)
  int32_t out = 0;
  // A position beyond the record's fields never reaches outside the block.
  EXPECT_EQ(ErrorCode([&] { desc_.GetField(record.data(), &out, 40); }), DescErrNoField);
  EXPECT_EQ(ErrorCode([&] { desc_.PutFieldByName(record.data(), &out, "ITEM", "NONE"); }), DescErrNoField);
}

// The length decides the reading: no characters give 0, one character gives its own code, so "4"
// is 52, two are hexadecimal digits, and four must start with 0x or 0X. Other lengths are refused,
// even "0x4" and "00041".
TEST(HexToBytes, OneByteFromAText) {
  struct Case {
    const char* text;
    int byte;  // -1: raises 2004
  } cases[] = {{"", 0},     {"A", 65},   {"4", 52},    {"41", 65}, {"0x41", 65}, {"0X41", 65}, {"0xff", 255},
               {"ff", 255}, {"141", -1}, {"0y41", -1}, {"4G", -1}, {"0x4", -1},  {"00041", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.byte < 0) {
      EXPECT_EQ(ErrorCode([&] { DbDesc::HexToBytes(c.text); }), DescErrBadFieldValue);
    } else {
      EXPECT_EQ(DbDesc::HexToBytes(c.text), c.byte);
    }
  }
  EXPECT_EQ(DbDesc::BytesToHex(255), "0xFF");
  EXPECT_EQ(DbDesc::BytesToHex(10), "0x0A");
  // This holds because BytesToHex writes both digits and the prefix: 10 becomes "0x0A", whereas a
  // bare "A" would read back as 65.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(DbDesc::HexToBytes(DbDesc::BytesToHex(b)), b);
}

}  // namespace
