/*
 * Packs and unpacks blocks made of a six-byte header, the letters K and Q with the plain length,
 * followed by a zlib stream. Compress and Uncompress turn the two library calls into vector
 * functions and free the buffers they return. For the error cases a good block is damaged by hand
 * and passed to CodeOfUncompress, which turns the exception into its code: 855 for a bad header,
 * 856 for a bad stream. The last test checks the message texts that belong to such codes.
 */
#include "QelUtils/CompressedBlock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "QelUtils/QelZLibExcept.h"
#include "platform/CodePage.h"

namespace {

using Bytes = std::vector<unsigned char>;

// CompressBlock hands out a buffer that the caller releases with free, so it is copied into a
// vector first. The header test relies on the default level of 9.
Bytes Compress(const Bytes& plain, int level = 9) {
  void* out = nullptr;
  uint32_t outLen = 0;
  CompressBlock(out, outLen, plain.data(), static_cast<uint32_t>(plain.size()), level);
  Bytes block(static_cast<unsigned char*>(out), static_cast<unsigned char*>(out) + outLen);
  std::free(out);
  return block;
}

// Expects a buffer even for an empty result, where outLen is 0. Errors are not caught here;
// damaged blocks go through CodeOfUncompress.
Bytes Uncompress(const Bytes& block) {
  void* out = nullptr;
  uint32_t outLen = 0;
  UncompressBlock(out, outLen, block.data(), static_cast<uint32_t>(block.size()));
  EXPECT_NE(out, nullptr);
  Bytes plain(static_cast<unsigned char*>(out), static_cast<unsigned char*>(out) + outLen);
  std::free(out);
  return plain;
}

// The fixed seed gives the same bytes in each run, so a failure can be repeated.
Bytes RandomBytes(size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(gen());
  return b;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Overwrites bytes 2 to 5, low byte first: 4096 is 0x1000 and becomes 00 10 00 00. The magic and
// the stream stay as they were.
void SetStoredLength(Bytes& block, uint32_t n) {
  for (int i = 0; i < 4; ++i) block[2 + i] = static_cast<unsigned char>(n >> (8 * i));
}

// Returns the error code, or 0 when the block unpacks. Both outputs start with recognisable
// values, so a failing call that writes to either of them is noticed.
int32_t CodeOfUncompress(const Bytes& block, StrVector* args = nullptr) {
  void* out = reinterpret_cast<void*>(0x1);
  uint32_t outLen = 12345;
  try {
    UncompressBlock(out, outLen, block.data(), static_cast<uint32_t>(block.size()));
  } catch (QelZLibExcept& e) {
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1)) << "nothing is handed out on failure";
    EXPECT_EQ(outLen, 12345u);
    if (args) *args = e.GetArgs();
    return e.GetCode();
  }
  free(out);
  return 0;
}

TEST(CompressedBlock, HeaderIsMagicThenLittleEndianLength) {
  const Bytes block = Compress(Text("hello hello hello"));
  ASSERT_GE(block.size(), 6u);
  EXPECT_EQ(block[0], 'K');
  EXPECT_EQ(block[1], 'Q');
  // Three times "hello" and two spaces make 17 bytes, which fits in the lowest byte.
  EXPECT_EQ(block[2], 17);
  EXPECT_EQ(block[3], 0);
  EXPECT_EQ(block[4], 0);
  EXPECT_EQ(block[5], 0);
  // A plain zlib stream follows: the standard header bytes of level 9.
  EXPECT_EQ(block[6], 0x78);
  EXPECT_EQ(block[7], 0xDA);
}

TEST(CompressedBlock, RoundTripsAtEveryLevel) {
  // Nothing, a single byte, a long run that packs very well and random data that hardly packs at
  // all. Level 0 stores the data without compressing it.
  const Bytes samples[] = {Bytes(), Text("a"), Bytes(100000, 'x'), RandomBytes(70000)};
  for (int level : {0, 1, 6, 9}) {
    for (const Bytes& plain : samples) {
      SCOPED_TRACE(testing::Message() << "level " << level << ", size " << plain.size());
      const Bytes block = Compress(plain, level);
      EXPECT_EQ(Uncompress(block), plain);
      // Packing the result again at the same level must give the same bytes, so the output depends
      // on the input and the level alone.
      EXPECT_EQ(Compress(Uncompress(block), level), block);
    }
  }
}

TEST(CompressedBlock, EmptyInputGivesAValidEmptyStream) {
  const Bytes block = Compress(Bytes());
  // The OR is 0 just when all four length bytes are 0.
  EXPECT_EQ(block[2] | block[3] | block[4] | block[5], 0);
  EXPECT_GT(block.size(), 6u);
  EXPECT_TRUE(Uncompress(block).empty());
}

TEST(CompressedBlock, IncompressibleInputUpToTheLimitFits) {
  // Exactly the limit, the largest size still accepted. The output is larger than the input here,
  // so a buffer of the plain size would be too small.
  const Bytes plain = RandomBytes(kMaxPlainLength);
  const Bytes block = Compress(plain);
  EXPECT_GT(block.size(), plain.size());  // random data grows a little
  EXPECT_EQ(Uncompress(block), plain);
}

TEST(CompressedBlock, InputAboveTheLimitIsRefused) {
  void* out = nullptr;
  uint32_t outLen = 0;
  // The data is never read: the length alone decides.
  static const unsigned char one = 0;
  try {
    // One byte above the size accepted in the test before.
    CompressBlock(out, outLen, &one, kMaxPlainLength + 1, 9);
    FAIL() << "no error";
  } catch (QelZLibExcept& e) {
    EXPECT_EQ(e.GetCode(), 850);
  }
  EXPECT_EQ(out, nullptr);
}

TEST(CompressedBlock, LevelThatZLibRefusesGives852) {
  void* out = nullptr;
  uint32_t outLen = 0;
  const char data[] = "abc";
  try {
    // zlib takes levels up to 9 and refuses 42. The input itself is fine, so the code differs from
    // the 850 of an oversized one.
    CompressBlock(out, outLen, data, 3, 42);
    FAIL() << "no error";
  } catch (QelZLibExcept& e) {
    EXPECT_EQ(e.GetCode(), 852);
  }
}

TEST(CompressedBlock, DamagedBlocksGiveTheirCodes) {
  const Bytes good = Compress(Text(std::string(5000, 'q') + "tail"));
  struct Case {
    const char* name;
    Bytes block;
    int32_t code;
  };
  std::vector<Case> cases;
  // Five bytes, one short of a full header.
  cases.push_back({"shorter than the header", Bytes{'K', 'Q', 1, 0, 0}, 855});
  cases.push_back({"empty", Bytes(), 855});
  Bytes badMagic = good;
  badMagic[0] = 'X';
  cases.push_back({"first byte not K", badMagic, 855});
  Bytes badSecond = good;
  badSecond[1] = 'k';
  cases.push_back({"second byte not Q", badSecond, 855});
  Bytes huge = good;
  // A length like this has to be refused from the header, before memory is requested for it.
  SetStoredLength(huge, 0xFFFFFFF0u);
  cases.push_back({"stored length far above the limit", huge, 855});
  Bytes justAbove = good;
  SetStoredLength(justAbove, kMaxPlainLength + 1);
  cases.push_back({"stored length just above the limit", justAbove, 855});
  // The header is intact, so the block passes that check and fails later, when the stream ends too
  // early.
  Bytes cut(good.begin(), good.begin() + good.size() / 2);
  cases.push_back({"stream cut short", cut, 856});
  Bytes headerOnly(good.begin(), good.begin() + 6);
  cases.push_back({"header without stream", headerOnly, 856});
  Bytes garbage = good;
  // The low four bits of this byte name the compression method, 8 for deflate; 0x12 has 2 there.
  garbage[6] = 0x12;  // not a zlib header
  cases.push_back({"stream header damaged", garbage, 856});
  Bytes tooSmall = good;
  // The stream holds 5004 bytes, so it does not fit into the 100 announced.
  SetStoredLength(tooSmall, 100);
  cases.push_back({"stored length below the data", tooSmall, 856});
  Bytes zeroStored = good;
  SetStoredLength(zeroStored, 0);
  cases.push_back({"stored length 0 for a non-empty stream", zeroStored, 856});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodeOfUncompress(c.block), c.code);
  }
}

TEST(CompressedBlock, DamagedStreamCarriesZLibsMessage) {
  Bytes block = Compress(Text("some text to pack"));
  block[6] = 0x12;
  StrVector args;
  ASSERT_EQ(CodeOfUncompress(block, &args), 856);
  // Has to stop the test on failure, since args[0] is read next.
  ASSERT_EQ(args.size(), 1u);
  EXPECT_FALSE(args[0].empty());
}

// The stored length is an upper bound, not a promise: 4096 is announced, the stream ends after 12
// bytes, and 12 is the length returned. A value below the real size is an error, as the damaged
// blocks show.
TEST(CompressedBlock, LargerStoredLengthGivesWhatTheStreamHolds) {
  Bytes block = Compress(Text("twelve bytes"));
  SetStoredLength(block, 4096);
  EXPECT_EQ(Uncompress(block), Text("twelve bytes"));
}

TEST(QelZLibExcept, TextsAreTheCodePageBytesOfTheTable) {
  EXPECT_EQ(qel::Cp1250ToUtf8(QelZLibExcept(855, StrVector()).GetMessageText()), "Sérült az állomány!");
  EXPECT_STREQ(QelZLibExcept(850, StrVector()).GetMessageText(),
               qel::Utf8ToCp1250("Az adat mérete túl nagy!").c_str());
  EXPECT_EQ(qel::Cp1250ToUtf8(QelZLibExcept(857, StrVector()).GetMessageText()),
            "A művelet során a következő hibas történt: %1");
  // The codes on either side of 850 and 857, the lowest and highest checked above, have no text
  // and give a null pointer.
  EXPECT_EQ(QelZLibExcept(849, StrVector()).GetMessageText(), nullptr);
  EXPECT_EQ(QelZLibExcept(858, StrVector()).GetMessageText(), nullptr);
}

}  // namespace
