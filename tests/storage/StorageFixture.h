// A small database for the storage tests: record types sharing a data file
// and a key file, unique, duplicate and compound keys, a timestamped type.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "QelCliStl/tables/DictionaryBuilder.h"
#include "storage/RdmApi.h"
#include "storage/RdmStatus.h"
#include "tests/support/TestPaths.h"

namespace qeltest {

// CUSTOMER (10000): ID l unique, NAME c16 duplicates, CITY c12, AGE s,
//   CITYAGE (CITY, AGE) compound duplicates; timestamped.
// NOTE (10001): shares CUSTOMER's data and key files; CID l duplicates, TEXT c40.
// COUNTER (10002): NEXT l, in a file of its own.
#pragma pack(push, 1)
struct Customer {
  int32_t id;
  char name[16];
  char city[12];
  int16_t age;
};
#pragma pack(pop)
static_assert(sizeof(Customer) == 34);
constexpr int32_t kCustomer = 10000, kNote = 10001, kCounter = 10002;
constexpr int32_t kCustId = 0, kCustName = 1, kCustCity = 2, kCustAge = 3, kCustCityAge = 4;
constexpr int32_t kNoteCid = 1000, kCounterNext = 2000;

// name: another name gives a database of the same shape with its own files.
inline void WriteShopDictionary(const std::string& folder, const std::string& name = "SHOP") {
  DictionaryBuilder b(name.c_str());
  const std::string sub = name == "SHOP" ? "Shop" : name;
  int32_t data = b.DataFile((sub + "\\Cust.dat").c_str());
  int32_t keys = b.KeyFile((sub + "\\Cust.key").c_str());
  b.Record("CUSTOMER", data)
      .KeyFile(keys)
      .Field("ID", "l", KeyUnique)
      .Field("NAME", "c16", KeyDuplicates)
      .Field("CITY", "c12")
      .Field("AGE", "s")
      .Key("CITYAGE", {"CITY", "AGE"}, KeyDuplicates)
      .Timestamped();
  b.Record("NOTE", data).KeyFile(keys).Field("CID", "l", KeyDuplicates).Field("TEXT", "c40");
  b.Record("COUNTER", b.DataFile(sub + "\\Counter.dat")).Field("NEXT", "l");
  ASSERT_EQ(0, b.WriteDbd(folder));
  std::ofstream(folder + "vista.ctb", std::ios::binary) << "ignorecase\r\n";
}

inline Customer MakeCustomer(int32_t id, const char* name, const char* city, int16_t age) {
  Customer c{};
  c.id = id;
  std::strncpy(c.name, name, sizeof c.name - 1);
  std::strncpy(c.city, city, sizeof c.city - 1);
  c.age = age;
  return c;
}

// A task on folder, closed at destruction.
class TestTask {
 public:
  explicit TestTask(const std::string& folder, const char* user = "IDBU_1") {
    EXPECT_EQ(0, RdmOpenTask(&task_));
    RdmSetDictPath(folder.c_str(), &task_);
    RdmSetDataPath(folder.c_str(), &task_);
    RdmSetLogPath((folder + "TRLOG/").c_str(), &task_);
    RdmSetUserId(user, &task_);
    RdmOrd109(2, &task_);
  }
  ~TestTask() { Close(); }
  void Close() {
    if (task_.impl) RdmCloseTask(&task_);
  }
  RdmTask* operator*() { return &task_; }

 private:
  RdmTask task_{};
};

// The runs' size: dflt times QEL_STORAGE_TEST_SIZE (1 when unset). A value
// that is not a whole number from 1 up ends the program with status 2: a
// sweep of size 0 would pass without running anything.
inline size_t SizeKnob(size_t dflt) {
  const char* v = std::getenv("QEL_STORAGE_TEST_SIZE");
  if (!v) return dflt;
  char* end = nullptr;
  errno = 0;
  const unsigned long n = std::strtoul(v, &end, 10);
  if (end == v || *end != '\0' || errno != 0 || n < 1 || n > 1000000 || *v < '0' || *v > '9') {
    std::fprintf(stderr, "QEL_STORAGE_TEST_SIZE=%s: a whole number from 1 to 1000000\n", v);
    std::exit(2);
  }
  return dflt * n;
}

}  // namespace qeltest
