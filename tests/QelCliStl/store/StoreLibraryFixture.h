// Stored tables over the loaded library: the ORDERS database
// written into the served folder and opened by the host's client, with a
// second client (another connection of this process) to read back what was
// committed. Two hosts serve it: the ROAD host (ORDERS beside ROAD) and a
// database made by SrvCreateDatabase (ORDERS a tablespace of SHOP).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CreatedDbHost.h"
#include "OrdersDictionary.h"
#include "QelCliStl/store/RdmStoreTab.h"
#include "QelCliStl/tables/DbDesc.h"
#include "QelCliStl/tables/DictionaryBuilder.h"
#include "QelCliStl/tables/RdmTable.h"
#include "support/LibraryHost.h"

// The ROAD host with the folder and clients a StoreLibraryOn asks for.
class RoadLibraryHost : public qeltest::LibraryHost {
 protected:
  std::string Folder() { return road_.Folder(); }
  uint32_t Client(const std::string& name) { return road_.Client(name); }
  void Logoff(uint32_t user) { road_.SrvLogoffUser(user); }
};

template <class Host>
class StoreLibraryOn : public Host {
 protected:
  static constexpr int32_t kOrdersSlot = 2;

  void SetUp() override {
    Host::SetUp();
    if (this->HasFatalFailure()) return;
    DictionaryBuilder b("ORDERS");
    DescribeOrders(b);
    ASSERT_EQ(b.WriteDbd(this->Folder()), 0);
    ASSERT_EQ(b.WriteDbo(this->Folder()), 0);
    ASSERT_TRUE(this->map_.OpenDb("ORDERS", kOrdersSlot, 1, false));
    desc_ = &this->map_.GetDescRef("ORDERS");
    Seed();
  }
  void TearDown() override {
    if (other_ != 0) this->Logoff(other_);
    Host::TearDown();
  }

  void Put(RdmTable& table, const std::vector<std::pair<std::string, std::string>>& values) {
    table.ClearRecord();
    for (const auto& [field, text] : values) table.FieldByName(field) = text;
    table.NewRec();
  }
  // Heads 1, 2; lines 10, 11 (head 1), 20 (head 2); notes 100, 101 (line 10).
  void Seed() {
    RdmTable heads(desc_, "HEAD"), lines(desc_, "LINE"), notes(desc_, "NOTE");
    Put(heads, {{"HID", "1"}, {"CUST", "anna"}, {"TOTAL", "5"}});
    Put(heads, {{"HID", "2"}, {"CUST", "bela"}, {"TOTAL", "7"}});
    Put(lines, {{"LID", "10"}, {"HID", "1"}, {"ITEM", "apple"}, {"QTY", "3"}});
    Put(lines, {{"LID", "11"}, {"HID", "1"}, {"ITEM", "pear"}, {"QTY", "1"}});
    Put(lines, {{"LID", "20"}, {"HID", "2"}, {"ITEM", "plum"}, {"QTY", "4"}});
    Put(notes, {{"NID", "100"}, {"LID", "10"}, {"TEXT", "first"}});
    Put(notes, {{"NID", "101"}, {"LID", "10"}, {"TEXT", "second"}});
  }

  // head <- line (HID) <- note (LID), posting by unique key with copied links.
  void BuildTree() {
    head_ = std::make_unique<RdmStoreTab>(nullptr, desc_, "HEAD", "h", 0);
    line_ = new RdmStoreTab(head_.get(), desc_, "LINE", "l", 0);
    line_->AddLinkPair("HID", "HID", "HID");
    note_ = new RdmStoreTab(line_, desc_, "NOTE", "n", 0);
    note_->AddLinkPair("LID", "LID", "LID");
    head_->SetOptionTree(RdmStoreTab::kOptionPostByUniqueKey);
    head_->SetOptionTree(RdmStoreTab::kOptionCopyLinks);
  }

  // What a second connection reads of a table: the fields' texts per
  // record, the rows sorted as texts.
  std::vector<std::string> ReadBack(const std::string& table, const std::vector<std::string>& fields) {
    if (other_ == 0) {
      other_ = this->Client("READER");
      otherMap_.SetHandle(other_);
      EXPECT_TRUE(otherMap_.OpenDb("ORDERS", kOrdersSlot, 1, false));
    }
    RdmTable reader(&otherMap_.GetDescRef("ORDERS"), table);
    std::vector<std::string> rows;
    if (!reader.GetAllRec(fields.front(), DbDesc::kBeforeFirst)) return rows;
    while (reader.FetchNext()) {
      std::string row;
      for (const std::string& field : fields)
        row += (row.empty() ? "" : " ") + reader.FieldByName(field).GetString();
      rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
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

  DbDesc* desc_ = nullptr;
  std::unique_ptr<RdmStoreTab> head_;
  RdmStoreTab* line_ = nullptr;
  RdmStoreTab* note_ = nullptr;
  uint32_t other_ = 0;
  DbDescMap otherMap_;
};

using StoreLibrary = StoreLibraryOn<RoadLibraryHost>;
using CreatedStoreLibrary = StoreLibraryOn<qeltest::CreatedDbHost>;
