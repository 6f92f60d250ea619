// The shared page cache: past its size it lets some pages go, never the
// ones a reader holds, and what it reads back is what the file holds.
#include "storage/SharedFile.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/TestPaths.h"

using qel::storage::PageRef;
using qel::storage::SharedFile;

TEST(SharedFileTest, FullCacheKeepsHeldPagesAndReadsTheRestAgain) {
  const uint32_t pageSize = 16, pages = 40000;  // more than the cache holds
  SharedFile sf(qeltest::MakeScratchDir() + "pages.dat");
  ASSERT_TRUE(sf.Open(true));
  sf.set_page_size(pageSize);
  std::vector<uint8_t> image(static_cast<size_t>(pages) * pageSize);
  for (uint32_t p = 0; p < pages; ++p) std::memcpy(image.data() + p * pageSize, &p, 4);
  ASSERT_TRUE(sf.file()->WriteAt(0, image.data(), image.size()));
  PageRef held;
  ASSERT_TRUE(sf.Read(7, &held));
  for (int pass = 0; pass < 2; ++pass)
    for (uint32_t p = 0; p < pages; ++p) {
      PageRef r;
      ASSERT_TRUE(sf.Read(p, &r));
      uint32_t v;
      std::memcpy(&v, r->data(), 4);
      ASSERT_EQ(p, v);
    }
  PageRef again;
  ASSERT_TRUE(sf.Read(7, &again));
  EXPECT_EQ(held.get(), again.get());  // still the cached page, not a copy read anew
}
