// The shared page cache: past its limit in bytes it lets some pages go, from
// any file of the process, never the ones a reader holds, and what it reads
// back is what the file holds.
#include "storage/SharedFile.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/TestPaths.h"

using qel::storage::CachedBytes;
using qel::storage::PageRef;
using qel::storage::SharedFile;
using qel::storage::TEST_SetCacheLimit;

namespace {

constexpr uint32_t kPageSize = 16, kPages = 40000;
constexpr uint64_t kLimit = kPages * kPageSize / 8;  // an eighth of a file

class SharedFileTest : public ::testing::Test {
 protected:
  void SetUp() override { TEST_SetCacheLimit(kLimit); }
  void TearDown() override { TEST_SetCacheLimit(0); }

  // A file of kPages pages, each holding its number.
  static std::shared_ptr<SharedFile> Numbered(const std::string& path) {
    auto sf = qel::storage::SharedFileRegistry::Get(path);
    EXPECT_TRUE(sf->Open(true));
    sf->set_page_size(kPageSize);
    std::vector<uint8_t> image(static_cast<size_t>(kPages) * kPageSize);
    for (uint32_t p = 0; p < kPages; ++p) std::memcpy(image.data() + p * kPageSize, &p, 4);
    EXPECT_TRUE(sf->file()->WriteAt(0, image.data(), image.size()));
    return sf;
  }
};

}  // namespace

TEST_F(SharedFileTest, FullCacheKeepsHeldPagesAndReadsTheRestAgain) {
  const uint32_t pages = kPages;
  auto file = Numbered(qeltest::MakeScratchDir() + "pages.dat");
  SharedFile& sf = *file;
  PageRef held;
  ASSERT_TRUE(sf.Read(7, &held));
  for (int pass = 0; pass < 2; ++pass)
    for (uint32_t p = 0; p < pages; ++p) {
      PageRef r;
      ASSERT_TRUE(sf.Read(p, &r));
      uint32_t v;
      std::memcpy(&v, r->data(), 4);
      ASSERT_EQ(p, v);
      ASSERT_LE(CachedBytes(), kLimit);
    }
  PageRef again;
  ASSERT_TRUE(sf.Read(7, &again));
  EXPECT_EQ(held.get(), again.get());  // still the cached page, not a copy read anew
}

TEST_F(SharedFileTest, TheLimitHoldsForAllFilesTogether) {
  const std::string dir = qeltest::MakeScratchDir();
  auto a = Numbered(dir + "a.dat"), b = Numbered(dir + "b.dat");
  PageRef r;
  for (uint32_t p = 0; p < kPages; ++p) ASSERT_TRUE(a->Read(p, &r));
  // b's reads make a give its pages up: b ends with most of the cache.
  for (uint32_t p = 0; p < kPages; ++p) {
    ASSERT_TRUE(b->Read(p, &r));
    uint32_t v;
    std::memcpy(&v, r->data(), 4);
    ASSERT_EQ(p, v);
    ASSERT_LE(CachedBytes(), kLimit);
  }
  // Pages beyond the end are not kept.
  const uint64_t before = CachedBytes();
  for (uint32_t p = kPages; p < kPages + 100; ++p) ASSERT_TRUE(b->Read(p, &r));
  EXPECT_EQ(before, CachedBytes());
  a.reset();
  b.reset();
  EXPECT_EQ(0u, CachedBytes()) << "a file gone gives its bytes back";
}
