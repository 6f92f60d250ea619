// QeVector::At and QeMap::Get throw members of the exception family.
#include <gtest/gtest.h>

#include <string>

#include "QelUtils/QelExcept.h"
#include "platform/CodePage.h"

namespace {

TEST(QeVector, AtChecksTheIndex) {
  QeVector<int> v{1, 2, 3};
  EXPECT_EQ(v.At(2), 3);
  v.At(0) = 9;
  EXPECT_EQ(v[0], 9);
  const QeVector<int>& cv = v;
  EXPECT_EQ(cv.At(1), 2);
  try {
    // Index 3 equals the size, which makes it the first one out of range.
    v.At(3);
    FAIL();
  } catch (const QelExceptBase& e) {
    // Catching by the base proves the family, the cast proves the concrete type.
    EXPECT_NE(dynamic_cast<const QeVectorExcept*>(&e), nullptr);
    EXPECT_EQ(std::string(e.what()), qel::Utf8ToCp1250("Hiányzó elem!"));
    EXPECT_EQ(e.GetCode(), -1);
  }
}

TEST(QeMap, GetThrowsForAMissingKey) {
  QeMap<std::string, int> m;
  EXPECT_TRUE(m.Insert("a", 1));
  // A second Insert for a key returns false and leaves the first value in place, as the next line
  // shows.
  EXPECT_FALSE(m.Insert("a", 2));
  EXPECT_EQ(m.Get("a"), 1);
  // The non-const Get returns a reference, so this writes into the map.
  m.Get("a") = 5;
  const QeMap<std::string, int>& cm = m;
  EXPECT_EQ(cm.Get("a"), 5);
  try {
    cm.Get("b");
    FAIL();
  } catch (const QelExceptBase& e) {
    EXPECT_NE(dynamic_cast<const QeMapExcept*>(&e), nullptr);
    EXPECT_EQ(e.GetCode(), 8);
    EXPECT_EQ(std::string(e.what()), qel::Utf8ToCp1250("Hiányzó objektum!"));
    EXPECT_EQ(e.GetLocationText(true), "");
  }
}

TEST(QeMap, KeyedByNumber) {
  QeMap<uint32_t, std::string> m;
  m.Insert(7, "seven");
  EXPECT_EQ(m.Get(7), "seven");
  // A missing key throws; no default element is created.
  EXPECT_THROW(m.Get(8), QeMapExcept);
}

}  // namespace
