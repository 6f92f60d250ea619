// The ORDERS database (OrdersDictionary.h) served by FakeServer for the
// stored-table and view tests.
// Heads 1 and 2; lines 10, 11 of head 1 and 20 of head 2; notes 100, 101 of
// line 10 and 110 of line 11.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OrdersDictionary.h"
#include "QelCliStl/store/RdmStoreTab.h"
#include "QelCliStl/tables/DbDesc.h"
#include "QelCliStl/tables/DictionaryBuilder.h"
#include "tests/QelCliStl/tables/FakeServer.h"
#include "tests/QelCliStl/tables/ShopFixture.h"

constexpr int32_t kOrdersDb = 4;
constexpr int32_t kHead = 10000;
constexpr int32_t kLine = 10001;
constexpr int32_t kNote = 10002;

inline std::vector<uint8_t> OrdersImage() {
  DictionaryBuilder b("orders");
  DescribeOrders(b);
  return b.Image();
}

// A database whose table B has no unique key: A (10000) X l unique, Y l;
// B (10001) P l, Q l duplicates.
constexpr int32_t kKeylessDb = 6;
constexpr int32_t kKeyless = 10001;
inline std::vector<uint8_t> KeylessImage() {
  DictionaryBuilder b("k");
  b.Record("A").Field("X", "l", KeyUnique).Field("Y", "l");
  b.Record("B").Field("P", "l").Field("Q", "l", KeyDuplicates);
  return b.Image();
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = OrdersImage();
    server_.AddDatabase(kOrdersDb, image_, "orders", true);
    desc_.SetDbStruct(&dict_);
    ASSERT_EQ(desc_.SetDescription(image_.data(), static_cast<uint32_t>(image_.size()), "orders", kOrdersDb),
              0);
    desc_.SetHandle(kHandle);
    Rows(kHead) = {Head(1, "anna", 5), Head(2, "bela", 7)};
    Rows(kLine) = {Line(10, 1, "apple", 3), Line(11, 1, "pear", 1), Line(20, 2, "plum", 4)};
    Rows(kNote) = {Note(100, 10, "first"), Note(101, 10, "second"), Note(110, 11, "third")};
  }
  void TearDown() override { EXPECT_EQ(server_.Outstanding(), 0u) << "blocks not given back"; }

  // head <- line (by HID) <- note (by LID); the tree is owned by head_.
  void BuildTree() {
    head_ = std::make_unique<RdmStoreTab>(nullptr, &desc_, "HEAD", "h", 0);
    line_ = new RdmStoreTab(head_.get(), &desc_, "LINE", "l", 0);
    line_->AddLinkPair("HID", "HID", "HID");
    note_ = new RdmStoreTab(line_, &desc_, "NOTE", "n", 0);
    note_->AddLinkPair("LID", "LID", "LID");
  }

  std::vector<FakeServer::Record>& Rows(int32_t table) { return server_.TableOf(kOrdersDb, table).rows; }
  std::vector<uint8_t> Head(int id, const std::string& cust, int total) {
    return MakeRecord(desc_, "HEAD",
                      {{"HID", std::to_string(id)}, {"CUST", cust}, {"TOTAL", std::to_string(total)}});
  }
  std::vector<uint8_t> Line(int id, int head, const std::string& item, int qty) {
    return MakeRecord(desc_, "LINE",
                      {{"LID", std::to_string(id)},
                       {"HID", std::to_string(head)},
                       {"ITEM", item},
                       {"QTY", std::to_string(qty)}});
  }
  std::vector<uint8_t> Note(int id, int line, const std::string& text) {
    return MakeRecord(desc_, "NOTE",
                      {{"NID", std::to_string(id)}, {"LID", std::to_string(line)}, {"TEXT", text}});
  }
  // A field's text in each server row of a table.
  std::vector<std::string> ServerTexts(int32_t table, const std::string& field) {
    std::vector<std::string> out;
    std::string name = desc_.RecordName(table);
    for (const FakeServer::Record& row : Rows(table)) {
      std::string text;
      desc_.FieldToText(row.data() + desc_.FieldOffset(name, field), text,
                        desc_.FieldNumberByName(name, field));
      out.push_back(text);
    }
    return out;
  }
  // A field's text in each record of the shown list, walking it.
  static std::vector<std::string> Shown(RdmStoreTab& table, const std::string& field) {
    std::vector<std::string> out;
    int32_t saved = table.GetListPos();
    for (int32_t i = 0; i < table.GetListCount(); ++i) {
      table.SetListPos(i);
      out.push_back(table.FieldByName(field).GetString());
    }
    table.SetListPos(saved);
    return out;
  }
  bool BufferIsZero(const std::string& table) {
    for (uint8_t b : desc_.RecordBuffer(table)) {
      if (b != 0) return false;
    }
    return true;
  }
  static std::string Text(RdmStoreTab& table, const std::string& field) {
    return table.FieldByName(field).GetString();
  }

  FakeServer server_;
  std::vector<uint8_t> image_;
  DbStruct dict_;
  DbDesc desc_;
  std::unique_ptr<RdmStoreTab> head_;
  RdmStoreTab* line_ = nullptr;
  RdmStoreTab* note_ = nullptr;
};

using Texts = std::vector<std::string>;
