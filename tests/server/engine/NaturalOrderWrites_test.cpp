// A modify or delete with no key defined acts on the record the client last
// reached on that table, whatever a list search or count on the
// same table did to the storage task's current record in between.
#include <gtest/gtest.h>

#include <functional>

#include "support/RoadHost.h"

namespace {

using namespace qeltest;

// Waits for a job and frees its block and result.
void Finish(RoadHost& road, uint32_t status, void* block, QelThread* thread, size_t resultWord) {
  ASSERT_EQ(status, 0u);
  ASSERT_EQ(road.QelWaitThread(thread, 0xFFFFFFFF), 0u);
  road.QelCloseThread(thread);
  const auto* words = static_cast<const uintptr_t*>(block);
  EXPECT_EQ(words[4], 0u);
  if (resultWord != 0) road.SrvFreePtr(reinterpret_cast<void*>(words[resultWord]));
  road.SrvFreePtr(block);
}

// Name and age of every customer in natural order.
std::vector<std::string> Rows(RoadHost& road, uint32_t user) {
  std::vector<std::string> rows;
  Customer c{};
  for (uint32_t rc = road.MoveTo(road.SrvFirstRec, user, c); rc == 0;
       rc = road.MoveTo(road.SrvNextRec, user, c)) {
    rows.push_back(std::string(c.name) + ":" + std::to_string(c.age));
  }
  return rows;
}

TEST(NaturalOrderWrites, TheTablesOwnRecordIsWrittenWhateverMovedTheTask) {
  using Disturb = std::function<void(RoadHost&, uint32_t)>;
  struct Case {
    const char* what;
    Disturb disturb;
  };
  const std::vector<Case> cases = {
      {"every record read on a worker",
       [](RoadHost& road, uint32_t user) {
         uint32_t length = kCustomerSize;
         void* block = nullptr;
         QelThread* thread = nullptr;
         uint32_t request = 0;
         const uint32_t status = road.SrvGetAllRec(user, kDb, kCustomer, &length, &block, &thread, &request);
         Finish(road, status, block, thread, 7);
       }},
      {"the records counted on a worker",
       [](RoadHost& road, uint32_t user) {
         void* block = nullptr;
         QelThread* thread = nullptr;
         uint32_t request = 0;
         const uint32_t status = road.SrvGetCount(user, kDb, kCustomer, &block, &thread, &request);
         Finish(road, status, block, thread, 0);
       }},
      {"a list search for the last record",
       [](RoadHost& road, uint32_t user) {
         Customer value = MakeCustomer(0, "EMIL", 0);
         void* keys = &value;
         uint32_t length = kCustomerSize;
         void* block = nullptr;
         QelThread* thread = nullptr;
         uint32_t request = 0;
         const uint32_t status =
             road.SrvFindList(user, &length, &keys, &block, kDb, kCustomer, kCustName, &thread, &request);
         Finish(road, status, block, thread, 7);
       }},
  };
  for (bool remove : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (remove ? ", then a delete" : ", then a modify"));
      RoadHost road;
      const uint32_t user = road.Client("ANNA");
      for (const char* name : {"DORA", "BELA", "EMIL"}) {
        Customer customer = MakeCustomer(0, name, 30);
        ASSERT_EQ(road.Insert(user, customer), 0u) << name;
      }
      // The middle record is the one the client reads.
      Customer read{};
      ASSERT_EQ(road.MoveTo(road.SrvFirstRec, user, read), 0u);
      ASSERT_EQ(road.MoveTo(road.SrvNextRec, user, read), 0u);
      ASSERT_STREQ(read.name, "BELA");
      c.disturb(road, user);
      read.age = 99;
      void* p = &read;
      EXPECT_EQ((remove ? road.SrvDelRec : road.SrvModRec)(user, kDb, kCustomer, kCustomerSize, &p), 0u);
      EXPECT_EQ(Rows(road, user), remove ? (std::vector<std::string>{"DORA:30", "EMIL:30"})
                                         : (std::vector<std::string>{"DORA:30", "BELA:99", "EMIL:30"}));
    }
  }
}

}  // namespace
