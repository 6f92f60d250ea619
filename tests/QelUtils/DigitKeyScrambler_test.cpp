/*
 * Checks a byte scrambler that rotates each byte to the right by a digit of its key, starting the
 * key again when its digits run out. Scramble and Unscramble work in place and must undo each
 * other for the same key. A scrambler built without arguments takes the default key, which is
 * shared by the whole process, so a test that changes it has to reset it.
 */
#include "QelUtils/DigitKeyScrambler.h"

#include <gtest/gtest.h>

#include <vector>

#include "include/qeldb.h"

namespace qel {
namespace {

std::vector<uint8_t> Scrambled(const DigitKeyScrambler& s, std::vector<uint8_t> bytes) {
  s.Scramble(static_cast<uint32_t>(bytes.size()), bytes.data());
  return bytes;
}

struct RotationCase {
  const char* key;
  int16_t length;
  std::vector<uint8_t> plain;
  std::vector<uint8_t> scrambled;
};

TEST(DigitKeyScrambler, RotatesByTheDigitAtEachPosition) {
  // With digit 1 the lowest bit moves to the top, so 0x01 becomes 0x80. Key "12" gives 0x80, then
  // 0x40, and the third byte starts again with digit 1.
  const RotationCase cases[] = {
      {"1", 1, {0x01, 0x80}, {0x80, 0x40}},
      {"9", 1, {0x01, 0x80}, {0x80, 0x40}},  // a count of 9 wraps to 1
      {"0", 1, {0x01, 0x5A}, {0x01, 0x5A}},
      {"", 0, {0x01, 0x5A}, {0x01, 0x5A}},
      {"4", 1, {0xF0}, {0x0F}},
      {"12", 2, {0x01, 0x01, 0x01}, {0x80, 0x40, 0x80}},
      // Length 3 over a text of two digits: the third position is a zero byte.
      {"12", 3, {0x01, 0x01, 0x01, 0x01}, {0x80, 0x40, 0x01, 0x80}},
  };
  for (const auto& c : cases) {
    DigitKeyScrambler s;
    ASSERT_EQ(s.SetKey(c.length, c.key), 0u);
    EXPECT_EQ(Scrambled(s, c.plain), c.scrambled) << "key " << c.key << " length " << c.length;
    std::vector<uint8_t> back = c.scrambled;
    s.Unscramble(static_cast<uint32_t>(back.size()), back.data());
    EXPECT_EQ(back, c.plain) << "key " << c.key;
  }
}

TEST(DigitKeyScrambler, RoundTripsEveryByteValue) {
  std::vector<uint8_t> all(256 * 3);
  // The cast wraps after 255, so each byte value appears three times, at different offsets.
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
  for (const char* key : {"73914628", "5", "0123456789", "123456789012345"}) {
    DigitKeyScrambler s(static_cast<uint16_t>(std::char_traits<char>::length(key)), key);
    std::vector<uint8_t> bytes = Scrambled(s, all);
    EXPECT_NE(bytes, all) << key;
    s.Unscramble(static_cast<uint32_t>(bytes.size()), bytes.data());
    EXPECT_EQ(bytes, all) << key;
  }
}

TEST(DigitKeyScrambler, NegativeLengthClearsTheKey) {
  DigitKeyScrambler s(1, "1");
  // The old key must not survive a refused one: with "1" still in place, 0x01 would come out as
  // 0x80.
  EXPECT_EQ(s.SetKey(-1, "123"), uint32_t{SrvErrBadRecSize});
  EXPECT_EQ(s.KeyLength(), 0);
  EXPECT_EQ(Scrambled(s, {0x01, 0x02}), (std::vector<uint8_t>{0x01, 0x02}));
}

TEST(DigitKeyScrambler, NullTextIsAnEmptyKey) {
  DigitKeyScrambler s;
  EXPECT_EQ(s.SetKey(4, nullptr), 0u);
  EXPECT_EQ(Scrambled(s, {0x01, 0x02}), (std::vector<uint8_t>{0x01, 0x02}));
}

TEST(DigitKeyScrambler, DefaultKeyIsTheSettingOfEightDigits) {
  EXPECT_EQ(DigitKeyScrambler().KeyLength(), 8);
  EXPECT_EQ(DigitKeyScrambler::DefaultKey(), DigitKeyScrambler::kCompiledDefaultKey);
  // Exactly eight characters are accepted and each must be a digit, so one too few, one too many
  // and a letter are refused.
  for (const char* bad : {"1234567", "123456789", "1234567a", ""}) {
    EXPECT_FALSE(DigitKeyScrambler::SetDefaultKey(bad)) << bad;
  }
  ASSERT_TRUE(DigitKeyScrambler::SetDefaultKey("11111111"));
  EXPECT_EQ(Scrambled(DigitKeyScrambler(), {0x01}), (std::vector<uint8_t>{0x80}));
  // Without this, scramblers built by later tests would start with the key of ones.
  DigitKeyScrambler::ResetDefaultKey();
  EXPECT_EQ(DigitKeyScrambler::DefaultKey(), DigitKeyScrambler::kCompiledDefaultKey);
}

}  // namespace
}  // namespace qel
