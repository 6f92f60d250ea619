// QelBuf: exact-length blocks, the read position, ownership transfer and
// the errors of positions and writes.
#include "QelUtils/QelBuf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "QelUtils/QelExcept.h"

namespace {

// Copies the whole block, so terminating zeros show up in the comparison.
std::vector<uint8_t> Bytes(const QelBuf& b) { return std::vector<uint8_t>(b.Data(), b.Data() + b.Size()); }

template <class F>
void ExpectError(F f, int32_t code, const std::vector<std::string>& args) {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const QelExceptBaseArg& e) {
    EXPECT_EQ(e.GetCode(), code);
    EXPECT_EQ(static_cast<const std::vector<std::string>&>(e.GetArgs()), args);
    SourceLocation loc;
    e.GetLocation(loc);
    // The recorded location must point into the buffer's own source, not at the caller.
    EXPECT_NE(loc.file.find("QelBuf"), std::string::npos);
  }
}

TEST(QelBuf, TextsKeepTheirZero) {
  // A text brings its terminating zero along, so "abc" takes four bytes. Appending a second text
  // keeps the first zero in the middle.
  QelBuf b(std::string("abc"));
  EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{'a', 'b', 'c', 0}));
  b.Append("xy");
  EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{'a', 'b', 'c', 0, 'x', 'y', 0}));
  // The string holds five characters, but the copy ends at the first zero: two letters and the
  // terminator.
  QelBuf cut(std::string("ab\0cd", 5));
  EXPECT_EQ(Bytes(cut), (std::vector<uint8_t>{'a', 'b', 0}));
  b = std::string("q");
  EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{'q', 0}));
}

TEST(QelBuf, EmptyStaysWithoutBlock) {
  QelBuf b;
  b.Append("", 0);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.Data(), nullptr);
  // The fill value comes first and the count second, so this adds nothing and must not allocate.
  b.AppendFill(7, 0);
  EXPECT_EQ(b.Data(), nullptr);
  // A null source is accepted as long as the length is 0.
  QelBuf c(static_cast<const char*>(nullptr), 0);
  EXPECT_TRUE(c.IsEmpty());
}

TEST(QelBuf, ConstructionAndFilling) {
  QelBuf copy("hello", 5);
  EXPECT_EQ(Bytes(copy), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  // The explicit uint8_t selects the fill constructor: value, then count.
  QelBuf filled(uint8_t{0xAB}, 3);
  EXPECT_EQ(Bytes(filled), (std::vector<uint8_t>{0xAB, 0xAB, 0xAB}));
  filled.SetFilled(1, 2);
  EXPECT_EQ(Bytes(filled), (std::vector<uint8_t>{1, 1}));
  filled.Append(copy);
  EXPECT_EQ(filled.Size(), 7u);
  filled.Assign("z", 1);
  EXPECT_EQ(Bytes(filled), (std::vector<uint8_t>{'z'}));
}

TEST(QelBuf, EveryGrowthReturnsThePositionToZero) {
  QelBuf b("abcde", 5);
  b.Reader().SetPosition(3);
  // Growth resets the read position, so a reader halfway through must note its place before
  // appending.
  b.Append("f", 1);
  EXPECT_EQ(b.Size(), 6u);
  EXPECT_EQ(b.Reader().Position(), 0u);
  b.Reader().SetPosition(2);
  // Overwriting within the existing size is not growth and leaves the position alone.
  EXPECT_TRUE(b.WriteAt(0, "Z", 1, true));
  EXPECT_EQ(b.Reader().Position(), 2u);
  b.Clear();
  EXPECT_EQ(b.Reader().Position(), 0u);
}

TEST(QelBuf, AssignmentCopiesBytesAndPosition) {
  QelBuf a("abcde", 5);
  a.Reader().SetPosition(4);
  QelBuf b;
  b = a;
  EXPECT_EQ(Bytes(b), Bytes(a));
  EXPECT_EQ(b.Reader().Position(), 4u);
  const QelBuf& self = b;  // self-assignment, without clang's warning on "b = b"
  b = self;
  EXPECT_EQ(b.Size(), 5u);
  QelBuf c(a);
  EXPECT_EQ(c.Reader().Position(), 4u);
  c.Reader().SetPosition(1);  // the copy's reader is its own
  EXPECT_EQ(a.Reader().Position(), 4u);
}

TEST(QelBuf, SelfAppendDoubles) {
  QelBuf b("ab", 2);
  // The source is the buffer's own block, which may move when it grows, so the old bytes must stay
  // readable until they are copied.
  b.Append(b);
  EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{'a', 'b', 'a', 'b'}));
  // The source overlaps the target here: bytes 1 and 2 of "abab" are "ba".
  b.Assign(b.Data() + 1, 2);
  EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{'b', 'a'}));
}

// Without the strict flag a move is clamped to the range from 0 to the size: from 1, -2 stops at
// 0, and from 3, +4 stops at 5. With the flag the same moves throw, code 11 before the start and
// 10 past the end, with the offset as argument and the position unchanged.
TEST(QelBuf, Seek) {
  struct Case {
    uint32_t start;
    int32_t offset;
    uint32_t expected;
  } cases[] = {{1, -2, 0}, {3, 4, 5}, {3, -3, 0}, {3, 2, 5}, {2, 1, 3}, {0, 0, 0}};
  for (const Case& c : cases) {
    QelBuf b("abcde", 5);
    b.Reader().SetPosition(c.start);
    EXPECT_EQ(b.Reader().Seek(c.offset, false), c.expected) << c.start << " " << c.offset;
  }
  QelBuf b("abcde", 5);
  b.Reader().SetPosition(1);
  ExpectError([&] { b.Reader().Seek(-2, true); }, 11, {"-2"});
  EXPECT_EQ(b.Reader().Position(), 1u);
  b.Reader().SetPosition(3);
  ExpectError([&] { b.Reader().Seek(4, true); }, 10, {"4"});
  EXPECT_EQ(b.Reader().Position(), 3u);
}

TEST(QelBuf, SetPositionUpToTheSize) {
  QelBuf b("abcde", 5);
  // The size itself is a valid position, meaning that everything has been read.
  b.Reader().SetPosition(5);
  EXPECT_EQ(b.Reader().Position(), 5u);
  ExpectError([&] { b.Reader().SetPosition(6); }, 10, {"6"});
  EXPECT_EQ(b.Reader().Position(), 5u);
}

TEST(QelBuf, WriteAtStaysInside) {
  QelBuf b("abcd", 4);
  // Two bytes at position 3 would end at 5 in a block of 4. The arguments are the size and then
  // the position.
  ExpectError([&] { b.WriteAt(3, "xy", 2, true); }, 12, {"4", "3"});
  EXPECT_FALSE(b.WriteAt(3, "xy", 2, false));
  // In 32 bits, UINT32_MAX + 2 becomes 1, which would seem to fit.
  EXPECT_FALSE(b.WriteAt(UINT32_MAX, "xy", 2, false));  // no wrap-around
  EXPECT_TRUE(b.WriteAt(2, "xy", 2, false));
  EXPECT_EQ(Bytes(b), (std::vector<uint8_t>{'a', 'b', 'x', 'y'}));
}

TEST(QelBuf, NullSourceIsRefused) {
  QelBuf b;
  ExpectError([&] { b.Append(static_cast<const void*>(nullptr), 3); }, 13, {"3"});
  EXPECT_TRUE(b.IsEmpty());
}

TEST(QelBuf, DetachAndAdopt) {
  QelBuf b("abc", 3);
  uint8_t* data = nullptr;
  uint32_t size = 0;
  // Detach passes the block to the caller, who must either hand it to Adopt or release it with
  // std::free.
  b.Detach(data, size);
  EXPECT_TRUE(b.IsEmpty());
  ASSERT_EQ(size, 3u);
  EXPECT_EQ(std::memcmp(data, "abc", 3), 0);
  QelBuf c;
  c.Adopt(data, size);  // c owns it now and frees it
  EXPECT_EQ(c.Data(), data);
  char* text = nullptr;
  c.Detach(text, size);
  std::free(text);
  QelBuf d("q", 1);
  // The pointer is fetched first, since after Detach the buffer is empty and no longer knows the
  // block.
  uint8_t* held = d.Data();
  d.Detach();
  EXPECT_TRUE(d.IsEmpty());
  std::free(held);
}

TEST(QelBuf, Equality) {
  QelBuf empty1, empty2, abc("abc", 3), abd("abd", 3), ab("ab", 2);
  EXPECT_TRUE(empty1 == empty2);
  EXPECT_FALSE(empty1 == abc);
  EXPECT_FALSE(abc == empty1);
  EXPECT_TRUE(abc == QelBuf("abc", 3));
  EXPECT_FALSE(abc == abd);
  EXPECT_FALSE(abc == ab);
  const uint8_t raw[] = {'a', 'b', 'c'};
  // The raw side carries no length, so it must cover at least the buffer's size. A null pointer
  // equals only an empty buffer, and an empty buffer does not equal a non-null pointer.
  EXPECT_TRUE(QelBuf::Equals(empty1, nullptr));
  EXPECT_FALSE(QelBuf::Equals(abc, nullptr));
  EXPECT_FALSE(QelBuf::Equals(empty1, raw));
  EXPECT_TRUE(QelBuf::Equals(abc, raw));
  EXPECT_FALSE(QelBuf::Equals(abd, raw));
}

}  // namespace
