// The list and count searches through the threaded exports of the loaded
// library, against a table with gaps between its keys, duplicate keys and
// searches that reach both ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>

#include "ListsHost.h"

namespace qeltest {
namespace {

// IDs 10, 20, ... 120 (gaps of 10); GRP 0,0,0,1,1,1,...; QTY = index % 4;
// NAME "AB0".."AB5" then "CD0".."CD5".
std::vector<Item> Items() {
  std::vector<Item> items;
  for (int32_t i = 0; i < 12; ++i) {
    char name[12];
    // For example i = 7 gives ID 80, GRP 2, NAME "CD1" and QTY 3.
    std::snprintf(name, sizeof name, "%s%d", i < 6 ? "AB" : "CD", i % 6);
    items.push_back(MakeItem(10 * (i + 1), i / 3, name, i % 4));
  }
  return items;
}

// Works out expectations from the same rows as the table, in the order they were inserted, which
// is the order a scan without a key must return. The filter is a function pointer, so its lambda
// cannot capture.
std::vector<int32_t> IdsWhere(bool (*keep)(const Item&)) {
  std::vector<int32_t> ids;
  for (const Item& item : Items()) {
    if (keep(item)) ids.push_back(item.id);
  }
  return ids;
}

class ListSearches : public ::testing::Test {
 public:
  // The order matters: host_ and user_ both come from lists_, which must therefore be declared
  // first.
  ListSearches() : lists_(Items()), host_(lists_.Host()), user_(lists_.Logon("ANNA")) {}

  JobResult FindList(const std::vector<Item>& values, int32_t field) {
    return ListJob(QELDB_EXPORT(host_, SrvFindList), values, field);
  }
  JobResult FindListOr(const std::vector<Item>& values, int32_t field) {
    return ListJob(QELDB_EXPORT(host_, SrvFindListOr), values, field);
  }
  JobResult FindGreater(const Item& value, int32_t field) {
    // One value goes the same way as a list of one, since these exports share the signature of
    // SrvFindList.
    return ListJob(QELDB_EXPORT(host_, SrvFindGreater), {value}, field);
  }
  JobResult FindLess(const Item& value, int32_t field) {
    return ListJob(QELDB_EXPORT(host_, SrvFindLess), {value}, field);
  }
  // Cannot use ListJob: this export takes two bounds, and its block has one word more, nine with
  // the list in the last.
  JobResult FindBetween(const Item& low, const Item& high, int32_t field) {
    void* block = nullptr;
    QelThread* thread = nullptr;
    uint32_t request = 0, length = sizeof(Item);
    uint32_t status = QELDB_EXPORT(host_, SrvFindBetween)(user_, kDb, kItem, &low, &high, &block, field,
                                                          &length, &thread, &request);
    return FinishJob(host_, status, block, thread, 9, 8);
  }
  JobResult Count() {
    void* block = nullptr;
    QelThread* thread = nullptr;
    uint32_t request = 0;
    uint32_t status = QELDB_EXPORT(host_, SrvGetCount)(user_, kDb, kItem, &block, &thread, &request);
    // A count brings no list of records, so 0 stands where the other jobs give the index of their
    // result word; the number itself is in word 5.
    return FinishJob(host_, status, block, thread, 6, 0);
  }

  ListsHost lists_;
  ServerHost& host_;
  uint32_t user_;

 private:
  // Takes the values by copy because it overwrites them while the worker may still be running. A
  // worker reading the caller's memory would then search for -1 and miss its records.
  JobResult ListJob(decltype(&SrvFindList) search, std::vector<Item> values, int32_t field) {
    void* keys = values.data();
    void* block = nullptr;
    QelThread* thread = nullptr;
    uint32_t request = 0;
    // The export gets the size of all values together and no count; three values are three times
    // sizeof(Item).
    uint32_t length = static_cast<uint32_t>(values.size() * sizeof(Item));
    uint32_t status = search(user_, &length, &keys, &block, kDb, kItem, field, &thread, &request);
    // The values were copied: the caller may reuse them at once.
    std::fill(values.begin(), values.end(), MakeItem(-1, -1, "", -1));
    return FinishJob(host_, status, block, thread, 8, 7);
  }
};

// These helpers fill in only the field to be searched. The others stay 0 or empty and play no part
// in the comparison.
Item Id(int32_t id) { return MakeItem(id, 0, "", 0); }
Item Grp(int32_t grp) { return MakeItem(0, grp, "", 0); }
Item Qty(int32_t qty) { return MakeItem(0, 0, "", qty); }
Item Name(const char* name) { return MakeItem(0, 0, name, 0); }

struct SearchCase {
  const char* what;
  std::function<JobResult(ListSearches&)> run;
  // What the worker reports in the block; the export itself must return 0 in all these cases, even
  // when nothing is found.
  uint32_t status;
  std::vector<int32_t> ids;
};

// Bounds are inclusive: less than GRP 1 also returns the records of group 1. The order is part of
// the expectation: lists follow the values asked for, less walks downward, and scans without a key
// keep the table's order. FindLess alone does not scan for a field without a key and answers
// 10002.
TEST_F(ListSearches, EachSearchFindsItsRecordsInOrder) {
  const std::vector<SearchCase> cases = {
      {"list: a value twice, a value in a gap",
       [](ListSearches& t) {
         // Each value is looked up by itself, so 20 appears twice, and 25, between two keys, adds
         // nothing.
         return t.FindList({Id(20), Id(25), Id(20)}, kItemId);
       },
       0,
       {20, 20}},
      {"list: both ends",
       [](ListSearches& t) {
         // The result follows the order of the values and not that of the key: 120 comes before
         // 10.
         return t.FindList({Id(120), Id(10)}, kItemId);
       },
       0,
       {120, 10}},
      {"list: duplicate keys",
       [](ListSearches& t) {
         return t.FindList({Grp(1), Grp(3)}, kItemGrp);
       },
       0,
       {40, 50, 60, 100, 110, 120}},
      {"list: no key, natural order",
       [](ListSearches& t) {
         // Without a key the table is read once and each record tested against all values, so the
         // two quantities come mixed: 20, 40, 60, 80, 100, 120.
         return t.FindList({Qty(1), Qty(3)}, kItemQty);
       },
       0, IdsWhere([](const Item& i) { return i.qty == 1 || i.qty == 3; })},
      {"list or: a value twice, a value in a gap",
       [](ListSearches& t) {
         // Same answer as FindList for the same values, including the repeated record.
         return t.FindListOr({Id(20), Id(25), Id(20)}, kItemId);
       },
       0,
       {20, 20}},
      {"list or: no key, natural order",
       [](ListSearches& t) {
         return t.FindListOr({Qty(1), Qty(3)}, kItemQty);
       },
       0, IdsWhere([](const Item& i) { return i.qty == 1 || i.qty == 3; })},
      {"list or: nothing", [](ListSearches& t) { return t.FindListOr({Id(5)}, kItemId); }, 10002, {}},
      {"list: nothing",
       [](ListSearches& t) {
         // Missing one value is no error as long as another is found; only a list without a single
         // hit gives 10002.
         return t.FindList({Id(5), Id(125)}, kItemId);
       },
       10002,
       {}},
      {"greater: from a gap to the end",
       [](ListSearches& t) { return t.FindGreater(Id(95), kItemId); },
       0,
       {100, 110, 120}},
      {"greater: from before the first", [](ListSearches& t) { return t.FindGreater(Id(-5), kItemId); }, 0,
       IdsWhere([](const Item&) { return true; })},
      {"greater: beyond the last",
       [](ListSearches& t) { return t.FindGreater(Id(121), kItemId); },
       10002,
       {}},
      {"greater: a text prefix",
       [](ListSearches& t) { return t.FindGreater(Name("CD"), kItemName); },
       0,
       {70, 80, 90, 100, 110, 120}},
      {"greater: no key scans", [](ListSearches& t) { return t.FindGreater(Qty(3), kItemQty); }, 0,
       IdsWhere([](const Item& i) { return i.qty >= 3; })},
      {"less: from a gap down to the first",
       [](ListSearches& t) { return t.FindLess(Id(35), kItemId); },
       0,
       {30, 20, 10}},
      {"less: every duplicate of the bound",
       [](ListSearches& t) { return t.FindLess(Grp(1), kItemGrp); },
       0,
       {60, 50, 40, 30, 20, 10}},
      {"less: from beyond the last",
       [](ListSearches& t) { return t.FindLess(Id(500), kItemId); },
       0,
       {120, 110, 100, 90, 80, 70, 60, 50, 40, 30, 20, 10}},
      {"less: before the first", [](ListSearches& t) { return t.FindLess(Id(9), kItemId); }, 10002, {}},
      {"less: no key", [](ListSearches& t) { return t.FindLess(Qty(1), kItemQty); }, 10002, {}},
      {"between: gaps at both bounds",
       [](ListSearches& t) { return t.FindBetween(Id(15), Id(45), kItemId); },
       0,
       {20, 30, 40}},
      {"between: beyond both ends", [](ListSearches& t) { return t.FindBetween(Id(0), Id(999), kItemId); }, 0,
       IdsWhere([](const Item&) { return true; })},
      {"between: duplicates",
       [](ListSearches& t) { return t.FindBetween(Grp(1), Grp(2), kItemGrp); },
       0,
       {40, 50, 60, 70, 80, 90}},
      {"between: no key scans", [](ListSearches& t) { return t.FindBetween(Qty(1), Qty(2), kItemQty); }, 0,
       IdsWhere([](const Item& i) { return i.qty >= 1 && i.qty <= 2; })},
      {"between: empty range",
       [](ListSearches& t) { return t.FindBetween(Id(41), Id(49), kItemId); },
       10002,
       {}},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.what);
    JobResult r = c.run(*this);
    ASSERT_EQ(r.exportStatus, 0u);
    EXPECT_EQ(r.workerStatus, c.status);
    EXPECT_EQ(IdsOf(r.items), c.ids);
    // A result list exists exactly when something was found, so a miss leaves the caller nothing
    // to free.
    EXPECT_EQ(r.hadResult, c.status == 0);
  }
}

// A search that must read the whole table because its field is no key says
// so in the user's server log, when the debug bit for it is set.
TEST_F(ListSearches, FullScansWarnInTheServerLogUnderTheirDebugBit) {
  const std::string stamp = R"(\[M\] \d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2} - )";
  // One line for each of the three scans below, in the order in which they run.
  const std::string warnings =
      stamp + "Performance warning: field is not index in select on LISTDB\\.ITEM\\.QTY\n" + stamp +
      "Performance warning: field is not index in select ge on LISTDB\\.ITEM\\.QTY\n" + stamp +
      "Performance warning: field is not index in select between on LISTDB\\.ITEM\\.QTY\n";
  struct Case {
    const char* debuglog;
    bool warns;
  };
  // The bit is 512: 511 sets all bits below it and must stay quiet, while 1023 sets it along with
  // the others.
  const Case cases[] = {{"0", false}, {"511", false}, {"512", true}, {"1023", true}};
  const std::string log = lists_.DbFolder() + "qedbsrv.rdm";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.debuglog);
    ASSERT_EQ(QELDB_EXPORT(host_, SrvSetServerParam)(user_, "debuglog", c.debuglog), 0u);
    // Each case starts without a log, so that lines of the case before cannot be taken for its
    // own. Removing a file that does not exist is no error here.
    std::filesystem::remove(log);
    // Searches along keys, and the one scan that never warns.
    EXPECT_EQ(FindList({Id(20)}, kItemId).workerStatus, 0u);
    EXPECT_EQ(FindGreater(Grp(2), kItemGrp).workerStatus, 0u);
    EXPECT_EQ(FindBetween(Id(10), Id(30), kItemId).workerStatus, 0u);
    // QTY is no key, but FindLess gives up instead of scanning, so there is nothing to warn about.
    EXPECT_EQ(FindLess(Qty(1), kItemQty).workerStatus, 10002u);
    EXPECT_EQ(ServerHost::ReadFile(log), "") << "no warning for key searches";
    // The three full scans.
    EXPECT_EQ(FindList({Qty(1)}, kItemQty).workerStatus, 0u);
    EXPECT_EQ(FindGreater(Qty(3), kItemQty).workerStatus, 0u);
    EXPECT_EQ(FindBetween(Qty(1), Qty(2), kItemQty).workerStatus, 0u);
    const std::string text = ServerHost::ReadFile(log);
    // The whole text has to match, so a missing, additional or reordered line fails too.
    EXPECT_EQ(std::regex_match(text, std::regex(warnings)), c.warns) << text;
    if (!c.warns) {
      // Not matching the pattern is not enough for the quiet cases: a single warning would not
      // match either.
      EXPECT_EQ(text, "");
    }
  }
}

TEST_F(ListSearches, CountAndAllRecordsCoverEveryRecord) {
  JobResult count = Count();
  ASSERT_EQ(count.exportStatus, 0u);
  EXPECT_EQ(count.workerStatus, 0u);
  // Word 5 holds the count, the same word in which the list searches give the number of records in
  // their list.
  EXPECT_EQ(count.words[5], Items().size());

  void* block = nullptr;
  QelThread* thread = nullptr;
  uint32_t request = 0, length = 0;
  uint32_t status = QELDB_EXPORT(host_, SrvGetAllRec)(user_, kDb, kItem, &length, &block, &thread, &request);
  JobResult all = FinishJob(host_, status, block, thread, 8, 7);
  EXPECT_EQ(all.workerStatus, 0u);
  EXPECT_EQ(IdsOf(all.items), IdsWhere([](const Item&) { return true; }));
}

TEST_F(ListSearches, AllRecordsOfATypeWithoutTableStateIsAListError) {
  void* block = nullptr;
  QelThread* thread = nullptr;
  uint32_t request = 0, length = 0;
  // LISTDB has one record type: 10001 has no table state.
  uint32_t status =
      QELDB_EXPORT(host_, SrvGetAllRec)(user_, kDb, kItem + 1, &length, &block, &thread, &request);
  JobResult all = FinishJob(host_, status, block, thread, 8, 7);
  EXPECT_EQ(all.exportStatus, 0u);
  // The export starts the worker all the same; the unknown type shows only in the block.
  EXPECT_EQ(all.workerStatus, 10010u);
  EXPECT_FALSE(all.hadResult);
}

TEST_F(ListSearches, BlockCarriesItsInputsAndSuccessiveRequestsAreNumberedOnward) {
  std::vector<Item> values = {Id(30)};
  void* keys = values.data();
  void* first = nullptr;
  void* second = nullptr;
  QelThread* threads[2] = {};
  uint32_t requests[2] = {};
  uint32_t length = sizeof(Item);
  ASSERT_EQ(QELDB_EXPORT(host_, SrvFindList)(user_, &length, &keys, &first, kDb, kItem, kItemId, &threads[0],
                                             &requests[0]),
            0u);
  // The first job is finished before the second starts, so the two numbers compared below come
  // from requests made one after the other.
  JobResult a = FinishJob(host_, 0, first, threads[0], 8, 7);
  ASSERT_EQ(QELDB_EXPORT(host_, SrvFindGreater)(user_, &length, &keys, &second, kDb, kItem, kItemId,
                                                &threads[1], &requests[1]),
            0u);
  JobResult b = FinishJob(host_, 0, second, threads[1], 8, 7);
  EXPECT_EQ(requests[1], requests[0] + 1);
  // Words 0 to 3 repeat the request: user, database slot, record type and field.
  EXPECT_EQ(a.words[0], user_);
  EXPECT_EQ(a.words[1], static_cast<uintptr_t>(kDb));
  EXPECT_EQ(a.words[2], static_cast<uintptr_t>(kItem));
  EXPECT_EQ(a.words[3], static_cast<uintptr_t>(kItemId));
  // Word 6 hands back the caller's own pointer, so a block can be matched to the request it came
  // from.
  EXPECT_EQ(a.words[6], reinterpret_cast<uintptr_t>(values.data()));
  EXPECT_EQ(IdsOf(a.items), (std::vector<int32_t>{30}));
  // The bound itself is included: IDs 30 to 120 are ten records.
  EXPECT_EQ(b.items.size(), 10u);
}

TEST_F(ListSearches, FindReturnsACompleteBlock) {
  std::vector<Item> values = {Grp(2)};
  void* keys = values.data();
  void* block = nullptr;
  uint32_t length = sizeof(Item);
  // This export has no thread or request arguments: the block is complete on return, so it is read
  // directly, with no FinishJob.
  ASSERT_EQ(QELDB_EXPORT(host_, SrvFind)(user_, &length, &keys, &block, kDb, kItem, kItemGrp), 0u);
  const auto* words = static_cast<const uintptr_t*>(block);
  ASSERT_EQ(words[4], 0u);
  void* list = reinterpret_cast<void*>(words[7]);
  EXPECT_EQ(IdsOf(ItemsOf(list, static_cast<uint32_t>(words[5]))), (std::vector<int32_t>{70, 80, 90}));
  // The list and the block are separate allocations, both freed by the caller through the
  // library's own SrvFreePtr.
  QELDB_EXPORT(host_, SrvFreePtr)(list);
  QELDB_EXPORT(host_, SrvFreePtr)(block);
}

TEST_F(ListSearches, BadArgumentsStartNothing) {
  std::vector<Item> values = {Id(10), Id(20)};
  void* keys = values.data();
  void* block = nullptr;
  QelThread* thread = nullptr;
  uint32_t request = 0;
  // One and a half records, which cannot be divided into whole values.
  uint32_t length = sizeof(Item) + sizeof(Item) / 2;
  // A length that is no multiple of the record size: the worker says so.
  ASSERT_EQ(
      QELDB_EXPORT(host_, SrvFindList)(user_, &length, &keys, &block, kDb, kItem, kItemId, &thread, &request),
      0u);
  EXPECT_EQ(FinishJob(host_, 0, block, thread, 8, 7).workerStatus, 10036u);
  length = sizeof(Item);
  // Cleared so that the check further down can show that the two refused calls did not set it.
  block = nullptr;
  // Slot 7 is not open and user 31 not logged on. Both are found before a worker starts, so the
  // export returns the code itself.
  EXPECT_EQ(
      QELDB_EXPORT(host_, SrvFindList)(user_, &length, &keys, &block, 7, kItem, kItemId, &thread, &request),
      10004u);
  EXPECT_EQ(
      QELDB_EXPORT(host_, SrvFindList)(31, &length, &keys, &block, kDb, kItem, kItemId, &thread, &request),
      10035u);
  EXPECT_EQ(block, nullptr);
  // A field of no record of the table.
  ASSERT_EQ(
      QELDB_EXPORT(host_, SrvFindGreater)(user_, &length, &keys, &block, kDb, kItem, 1000, &thread, &request),
      0u);
  // Field 1000 would be the first field of a second record type, and LISTDB has only one. Unlike a
  // wrong slot or user, this is found by the worker.
  EXPECT_EQ(FinishJob(host_, 0, block, thread, 8, 7).workerStatus, 2003u);
}

TEST_F(ListSearches, ConditionedCountNeedsADefinedKey) {
  Item low = Id(10), high = Id(50);
  void* block = nullptr;
  QelThread* thread = nullptr;
  uint32_t request = 0;
  uint32_t status = QELDB_EXPORT(host_, SrvGetConditionedCount)(user_, kDb, kItem, &block, sizeof(Item), &low,
                                                                &high, 1, &thread, &request);
  // No SrvDefineKey came before, and the count between two records needs one to know along which
  // key to compare.
  EXPECT_EQ(FinishJob(host_, status, block, thread, 10, 0).workerStatus, 10013u);
}

// The key file cut short: a walk along the key meets pages that are gone
// after it has read the first ones.
void CutKeyFile(const std::string& folder) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().extension() == ".key") {
      // Keeps the first 60 percent, so the beginning of the file is still there and the failure
      // comes during the walk. Multiplying first matters, as 6 / 10 in integers is 0.
      std::filesystem::resize_file(entry.path(), std::filesystem::file_size(entry.path()) * 6 / 10);
    }
  }
}

TEST(ListSearchErrors, StorageFailureMidScanIsReportedNotTakenForTheEnd) {
  std::vector<Item> items;
  // Enough records for the keys to fill many pages; with only a few, the cut might not take away
  // any page that a walk needs.
  for (int32_t i = 0; i < 2000; ++i) items.push_back(MakeItem(i, i % 7, "X", i % 5));
  ListsHost lists(items);
  ServerHost& host = lists.Host();
  // Cut after the table has been filled and before the user logs on, so the searches meet the
  // shortened file.
  CutKeyFile(lists.DbFolder());
  uint32_t user = lists.Logon("ANNA");
  struct Run {
    const char* what;
    size_t words, resultWord;
    std::function<uint32_t(void**, QelThread**, uint32_t*)> start;
  };
  // IDs run from 0 to 1999, so the bounds -1 and 5000 make the walks along the ID key cover all of
  // it. 999 % 7 is 5, a group with 285 records, for the walk along duplicates.
  Item value = MakeItem(-1, 999 % 7, "", 0), high = MakeItem(5000, 0, "", 0);
  void* keys = &value;
  uint32_t length = sizeof(Item);
  const std::vector<Run> runs = {
      {"list along duplicate keys", 8, 7,
       [&](void** b, QelThread** t, uint32_t* r) {
         // The length goes in by address, so each run sets it anew and does not depend on what an
         // earlier call left there.
         length = sizeof(Item);
         return QELDB_EXPORT(host, SrvFindList)(user, &length, &keys, b, kDb, kItem, kItemGrp, t, r);
       }},
      {"greater along a key", 8, 7,
       [&](void** b, QelThread** t, uint32_t* r) {
         length = sizeof(Item);
         return QELDB_EXPORT(host, SrvFindGreater)(user, &length, &keys, b, kDb, kItem, kItemId, t, r);
       }},
      {"less along a key", 8, 7,
       [&](void** b, QelThread** t, uint32_t* r) {
         length = sizeof(Item);
         // A pointer of its own, because keys points to value, whose ID -1 has no records below it
         // and would end the walk at once.
         void* top = &high;
         return QELDB_EXPORT(host, SrvFindLess)(user, &length, &top, b, kDb, kItem, kItemId, t, r);
       }},
      {"between along a key", 9, 8,
       [&](void** b, QelThread** t, uint32_t* r) {
         length = sizeof(Item);
         return QELDB_EXPORT(host, SrvFindBetween)(user, kDb, kItem, &value, &high, b, kItemId, &length, t,
                                                   r);
       }},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.what);
    void* block = nullptr;
    QelThread* thread = nullptr;
    uint32_t request = 0;
    uint32_t status = run.start(&block, &thread, &request);
    JobResult r = FinishJob(host, status, block, thread, run.words, run.resultWord);
    ASSERT_EQ(r.exportStatus, 0u);
    EXPECT_NE(r.workerStatus, 0u);
    // 10002 would claim that the search came to its end without a hit, hiding the failure.
    EXPECT_NE(r.workerStatus, 10002u);
    // Records collected before the failure are not handed out, so a caller cannot mistake part of
    // the answer for all of it.
    EXPECT_FALSE(r.hadResult);
  }
}

}  // namespace
}  // namespace qeltest
