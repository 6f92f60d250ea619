// The databases the table-class tests work on, served by FakeServer: a shop
// (number 3) and the system database (19) with its TABLESPACE table.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "FakeServer.h"
#include "QelCliStl/tables/DbDesc.h"
#include "QelCliStl/tables/DictionaryBuilder.h"
#include "TableFixture.h"
#include "dictionary/DbDescError.h"

// ITEM  (10000): ID l unique, QTY l, NAME c21 dup, PHOTO l (a blob id),
//                STAMP c15 (a date-time), PRICE F. (Field number 1, QTY,
//                reads as "no key" to the server: it is no key here.)
// PART  (10001): A l, B l, AB = A + B unique.
// PLAIN (10002): X l; no keys.
inline std::vector<uint8_t> ShopImage() {
  DictionaryBuilder b("shop");
  b.Record("ITEM")
      .Field("ID", "l", KeyUnique)
      .Field("QTY", "l")
      .Field("NAME", "c21", KeyDuplicates)
      .Field("PHOTO", "l")
      .Field("STAMP", "c15")
      .Field("PRICE", "F");
  b.Record("PART").Field("A", "l").Field("B", "l").Key("AB", {"A", "B"}, KeyUnique);
  b.Record("PLAIN").Field("X", "l");
  return b.Image();
}

// TABLESPACE (10000): NAME c33 unique, DBID l, VERMAJOR, VERMINOR, VERSUB,
//                     VERBUILD l.
inline std::vector<uint8_t> SystemImage() {
  DictionaryBuilder b("sysdb");
  b.Record("TABLESPACE")
      .Field("NAME", "c33", KeyUnique)
      .Field("DBID", "l")
      .Field("VERMAJOR", "l")
      .Field("VERMINOR", "l")
      .Field("VERSUB", "l")
      .Field("VERBUILD", "l");
  return b.Image();
}

constexpr int32_t kShop = 3;
constexpr int32_t kItem = 10000;
constexpr int32_t kPart = 10001;
constexpr int32_t kPlain = 10002;
constexpr uint32_t kHandle = 7;

using FieldTexts = std::vector<std::pair<std::string, std::string>>;

// A record of a table of desc in which the given fields hold their texts.
inline std::vector<uint8_t> MakeRecord(const DbDesc& desc, const std::string& table,
                                       const FieldTexts& values) {
  std::vector<uint8_t> record(desc.RecordDataLength(table), 0);
  for (const auto& [field, text] : values) {
    int32_t number = desc.FieldNumberByName(table, field);
    EXPECT_TRUE(desc.TextToField(record.data() + desc.FieldOffset(table, field), text, number)) << field;
  }
  return record;
}

class ShopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = ShopImage();
    server_.AddDatabase(kShop, image_, "shop", true);
    desc_.SetDbStruct(&dict_);
    ASSERT_EQ(desc_.SetDescription(image_.data(), static_cast<uint32_t>(image_.size()), "shop", kShop), 0);
    desc_.SetHandle(kHandle);
  }
  void TearDown() override { EXPECT_EQ(server_.Outstanding(), 0u) << "blocks not given back"; }

  std::vector<uint8_t> Item(int id, const std::string& name, int qty = 0, int photo = -1) {
    return MakeRecord(desc_, "ITEM",
                      {{"ID", std::to_string(id)},
                       {"NAME", name},
                       {"QTY", std::to_string(qty)},
                       {"PHOTO", std::to_string(photo)}});
  }
  // Items on the server, in this order.
  void ServeItems(const std::vector<std::vector<uint8_t>>& rows) {
    server_.TableOf(kShop, kItem).rows = rows;
  }
  void ServeItemIds(std::initializer_list<int> ids) {
    std::vector<std::vector<uint8_t>> rows;
    for (int id : ids) rows.push_back(Item(id, "item" + std::to_string(id), id * 10));
    ServeItems(rows);
  }
  // Puts a record into the table's buffer.
  void Load(const std::string& table, const std::vector<uint8_t>& record) {
    ASSERT_TRUE(desc_.SetRecordBuffer(record.data(), table));
  }
  std::string Text(const std::string& table, const std::string& field) {
    return desc_.GetFieldTextByName(table, field);
  }
  // The texts of one field over the active list.
  std::vector<std::string> ListTexts(const std::string& table, const std::string& field) {
    std::vector<std::string> out;
    const RecordList& list = desc_.ActiveRecordList(desc_.RecordTypeByName(table) - 10000);
    int32_t number = desc_.FieldNumberByName(table, field);
    int32_t offset = desc_.FieldOffset(table, field);
    for (uint32_t i = 0; i < list.Count(); ++i) {
      std::string text;
      desc_.FieldToText(list.Entry(i) + offset, text, number);
      out.push_back(text);
    }
    return out;
  }
  bool BufferIsZero(const std::string& table) {
    for (uint8_t b : desc_.RecordBuffer(table)) {
      if (b != 0) return false;
    }
    return true;
  }

  FakeServer server_;
  std::vector<uint8_t> image_;
  DbStruct dict_;
  DbDesc desc_;
};
