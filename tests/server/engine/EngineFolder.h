// A database folder for the engine tests, with three dictionaries:
//   SHOP  COUNTER (10000): NEXTID l; a protected single-record table.
//         CUSTOMER (10001): ID l unique (automatic, from COUNTER.NEXTID),
//         NAME c21 dup, AGE s; timestamped. With its .dbo.
//   NOTES and MEMO: NOTE (10000): ID l unique, TEXT c21. No .dbo.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "QelCliStl/tables/DictionaryBuilder.h"
#include "support/TestPaths.h"

namespace qeltest {

inline constexpr int32_t kCounter = 10000;
inline constexpr int32_t kCustomer = 10001;

inline void DescribeShop(DictionaryBuilder& b) {
  b.Record("COUNTER").Field("NEXTID", "l").DboFlags(4);
  b.Record("CUSTOMER")
      .Field("ID", "l", KeyUnique)
      .Field("NAME", "c21", KeyDuplicates)
      .Field("AGE", "s")
      .AutoId("ID", "COUNTER", "NEXTID")
      .Timestamped();
}

inline void DescribeNotes(DictionaryBuilder& b) {
  b.Record("NOTE").Field("ID", "l", KeyUnique).Field("TEXT", "c21");
}

inline void WriteShop(const std::string& folder) {
  DictionaryBuilder shop("SHOP");
  DescribeShop(shop);
  EXPECT_EQ(shop.WriteDbd(folder), 0);
  EXPECT_EQ(shop.WriteDbo(folder), 0);
}

inline std::vector<uint8_t> ShopDboImage() {
  DictionaryBuilder shop("SHOP");
  DescribeShop(shop);
  return shop.DboImage();
}

inline std::string MakeEngineFolder() {
  std::string folder = MakeScratchDir();
  WriteShop(folder);
  for (const char* name : {"NOTES", "MEMO"}) {
    DictionaryBuilder notes(name);
    DescribeNotes(notes);
    EXPECT_EQ(notes.WriteDbd(folder), 0);
  }
  return folder;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The record buffer of a CUSTOMER.
#pragma pack(push, 1)
struct CustomerRecord {
  int32_t id;
  char name[21];
  int16_t age;
};
#pragma pack(pop)
static_assert(sizeof(CustomerRecord) == 27);

inline CustomerRecord Customer(int32_t id, const char* name, int16_t age) {
  CustomerRecord r{};
  r.id = id;
  std::strncpy(r.name, name, sizeof r.name - 1);
  r.age = age;
  return r;
}

}  // namespace qeltest
