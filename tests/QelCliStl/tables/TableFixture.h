// The dictionary and description that the table-class tests share, and a
// server-function table of fakes for the few calls these classes make.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "QelCliStl/tables/DbDesc.h"
#include "QelCliStl/tables/DictionaryBuilder.h"
#include "QelCliStl/tables/ServerFunctionTable.h"
#include "dictionary/DbDescError.h"

// ITEM  (10000): ID l unique, NAME c11 dup, QTY i, PRICE F, RATE f, CODE s,
//                UCODE us, COUNT ul, ADDR d, FLAG c, UFLAG uc, RAW uc6,
//                SIZE group of WIDTH s + HEIGHT s, IDNAME = ID + NAME dup.
// PAIR  (10001): A l, B l, NOTE c21, AB = A + B unique.
// PLAIN (10002): X i; no keys.
inline void DescribeItems(DictionaryBuilder& b) {
  b.Record("ITEM")
      .Field("ID", "l", KeyUnique)
      .Field("NAME", "c11", KeyDuplicates)
      .Field("QTY", "i")
      .Field("PRICE", "F")
      .Field("RATE", "f")
      .Field("CODE", "s")
      .Field("UCODE", "us")
      .Field("COUNT", "ul")
      .Field("ADDR", "d")
      .Field("FLAG", "c")
      .Field("UFLAG", "uc")
      .Field("RAW", "uc6")
      .Group("SIZE", 2)
      .Field("WIDTH", "s")
      .Field("HEIGHT", "s")
      .Key("IDNAME", {"ID", "NAME"}, KeyDuplicates);
  b.Record("PAIR").Field("A", "l").Field("B", "l").Field("NOTE", "c21").Key("AB", {"A", "B"}, KeyUnique);
  b.Record("PLAIN").Field("X", "i");
}

inline std::vector<uint8_t> ItemsImage() {
  DictionaryBuilder b("items");
  DescribeItems(b);
  return b.Image();
}

// Each test gets its own dictionary and a description loaded into it.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = ItemsImage();
    desc_.SetDbStruct(&dict_);
    ASSERT_EQ(desc_.SetDescription(image_.data(), static_cast<uint32_t>(image_.size()), "items", 3), 0);
  }
  void TearDown() override { qel::ServerFunctionTable.Clear(); }

  int32_t Field(const std::string& table, const std::string& field) {
    return desc_.FieldNumberByName(table, field);
  }

  // A record of the table in which every given field holds its text.
  std::vector<uint8_t> Record(const std::string& table,
                              const std::vector<std::pair<std::string, std::string>>& values) {
    std::vector<uint8_t> record(desc_.RecordDataLength(table), 0);
    for (const auto& [field, text] : values) {
      int32_t offset = desc_.FieldOffset(table, field);
      EXPECT_TRUE(desc_.TextToField(record.data() + offset, text, Field(table, field)));
    }
    return record;
  }

  // Puts records into the table's list, one per value of the field.
  void FillList(const std::string& table, const std::string& field, const std::vector<std::string>& values) {
    std::vector<uint8_t> block;
    for (const std::string& value : values) {
      std::vector<uint8_t> record = Record(table, {{field, value}});
      block.insert(block.end(), record.begin(), record.end());
    }
    desc_.SetRecordList(table, block.data(), static_cast<uint32_t>(block.size()));
  }

  // The field's text in the table's record buffer.
  std::string Text(const std::string& table, const std::string& field) {
    return desc_.GetFieldTextByName(table, field);
  }

  bool BufferIsZero(const std::string& table) {
    const std::vector<uint8_t>& buffer = desc_.RecordBuffer(table);
    return std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; });
  }

  std::vector<uint8_t> image_;
  DbStruct dict_;
  DbDesc desc_;
};

inline StrVector Names(std::initializer_list<const char*> names) {
  StrVector out;
  for (const char* name : names) out.Append(name);
  return out;
}

// The code of the DbDescError that running f raises, or 0.
inline int32_t ErrorCode(const std::function<void()>& f, StrVector* args = nullptr) {
  try {
    f();
  } catch (const DbDescError& e) {
    if (args != nullptr) *args = e.GetArgs();
    return e.GetCode();
  }
  return 0;
}
