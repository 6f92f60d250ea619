// A client's day through the record exports of the loaded library: inserts
// with automatic identifiers, searches by key, walks in key and natural
// order from a found record and from a gap, relative steps, modify and
// delete by key, the ends of a table, and the guards on what a client
// passes.
#include <gtest/gtest.h>

#include "support/RoadHost.h"

namespace {

using namespace qeltest;

// Counts occurrences that do not overlap, since each search resumes after the whole previous
// match: "aa" is found twice in "aaaa", not three times. The part must not be empty, or the search
// would resume where it stood and never end.
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// Starts each test with four customers, all aged 30, inserted in an order that differs from the
// order of their names, so that a walk by key cannot be mistaken for a walk in natural order. The
// counter numbers them in turn: DORA has kFirstCounterValue, BELA one more, EMIL two more and CILI
// three more.
class RecordRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = road_.Client("ANNA");
    for (const char* name : {"DORA", "BELA", "EMIL", "CILI"}) {
      Customer c = MakeCustomer(0, name, 30);
      ASSERT_EQ(road_.Insert(user_, c), 0u) << name;
    }
  }

  // Runs one of the search exports, exact or nearest, on the customer table. The record serves
  // both ways: its key field holds the value to look for, and on success the found record replaces
  // its content.
  uint32_t Find(decltype(&::SrvFindRec) find, Customer& c) {
    void* p = &c;
    return find(user_, kDb, kCustomer, kCustomerSize, &p);
  }

  RoadHost road_;
  uint32_t user_ = 0;
};

TEST_F(RecordRoadTest, InsertTakesItsIdentifierFromTheCounter) {
  Customer c = MakeCustomer(0, "FERI", 7);
  ASSERT_EQ(road_.Insert(user_, c), 0u);
  // The four customers of SetUp took the first four values, so the fifth gets the first value plus
  // 4. The unary plus makes a temporary copy, so EXPECT_EQ does not bind a reference to the field
  // itself.
  EXPECT_EQ(+c.id, static_cast<int32_t>(kFirstCounterValue + 4));
  uint32_t next = 0;
  // This draws from the counter that numbers the customers, so it yields the value right after
  // FERI's.
  ASSERT_EQ(road_.SrvIncSysFld(user_, kDb, kCounter, kCounterNext, &next), 0u);
  EXPECT_EQ(next, kFirstCounterValue + 5);
}

TEST_F(RecordRoadTest, FindByKeyReadsTheWholeRecord) {
  ASSERT_EQ(road_.SrvDefineKey(user_, kDb, kCustomer, kCustName), 0u);
  // Only the name matters to the search. The zero identifier and age must come back overwritten,
  // here with the values of the third customer inserted.
  Customer c = MakeCustomer(0, "EMIL", 0);
  ASSERT_EQ(Find(road_.SrvFindRec, c), 0u);
  EXPECT_EQ(+c.id, static_cast<int32_t>(kFirstCounterValue + 2));
  EXPECT_EQ(+c.age, 30);
  Customer missing = MakeCustomer(0, "ZOLI", 0);
  EXPECT_EQ(Find(road_.SrvFindRec, missing), 10002u);
}

TEST_F(RecordRoadTest, WalksInKeyOrderBothWaysFromTheEnds) {
  ASSERT_EQ(road_.SrvDefineKey(user_, kDb, kCustomer, kCustName), 0u);
  Customer c{};
  ASSERT_EQ(road_.MoveTo(road_.SrvFirstRec, user_, c), 0u);
  // Walk returns only the records it steps onto, so the starting record has to be put in the list
  // by hand.
  std::vector<std::string> forward{c.name};
  for (const std::string& name : road_.Walk(user_, road_.SrvNextRec)) forward.push_back(name);
  EXPECT_EQ(forward, (std::vector<std::string>{"BELA", "CILI", "DORA", "EMIL"}));
  // At the end the position stays on the last record.
  EXPECT_EQ(road_.MoveTo(road_.SrvNextRec, user_, c), 10002u);
  // EMIL is absent because the position already stands on it; the first step back reaches DORA.
  EXPECT_EQ(road_.Walk(user_, road_.SrvPrevRec), (std::vector<std::string>{"DORA", "CILI", "BELA"}));
  EXPECT_EQ(road_.MoveTo(road_.SrvPrevRec, user_, c), 10002u);
  ASSERT_EQ(road_.MoveTo(road_.SrvLastRec, user_, c), 0u);
  EXPECT_STREQ(c.name, "EMIL");
}

TEST_F(RecordRoadTest, WalksInNaturalOrderInInsertionOrder) {
  Customer c{};
  // No key has been defined for this client, so the moves follow the natural order.
  ASSERT_EQ(road_.MoveTo(road_.SrvFirstRec, user_, c), 0u);
  EXPECT_STREQ(c.name, "DORA");
  EXPECT_EQ(road_.Walk(user_, road_.SrvNextRec), (std::vector<std::string>{"BELA", "EMIL", "CILI"}));
  ASSERT_EQ(road_.MoveTo(road_.SrvLastRec, user_, c), 0u);
  EXPECT_EQ(road_.Walk(user_, road_.SrvPrevRec), (std::vector<std::string>{"EMIL", "BELA", "DORA"}));
}

TEST_F(RecordRoadTest, WalksOnFromAFoundRecordAndFromAGap) {
  ASSERT_EQ(road_.SrvDefineKey(user_, kDb, kCustomer, kCustName), 0u);
  // One search and the walk that follows it. For a search that is expected to fail, step, found
  // and then are not used.
  struct Case {
    const char* value;
    decltype(&::SrvFindRec) find;
    decltype(&::SrvNextRec) step;
    uint32_t status;
    const char* found;
    std::vector<std::string> then;
  };
  // CA falls between BELA and CILI, and CZ between CILI and DORA, so neither exists and the
  // nearest search picks a neighbour. The walk goes on from the record found, not from the value
  // sought: CZ searched forwards gives DORA, and a step back from there gives CILI. ZZ and AA lie
  // outside the names on either side and have no neighbour in the direction searched.
  const Case cases[] = {
      {"CILI", road_.SrvFindRec, road_.SrvNextRec, 0, "CILI", {"DORA", "EMIL"}},
      {"CILI", road_.SrvFindRec, road_.SrvPrevRec, 0, "CILI", {"BELA"}},
      {"CA", road_.SrvFindRecNext, road_.SrvNextRec, 0, "CILI", {"DORA", "EMIL"}},
      {"CZ", road_.SrvFindRecPrev, road_.SrvPrevRec, 0, "CILI", {"BELA"}},
      {"CZ", road_.SrvFindRecNext, road_.SrvPrevRec, 0, "DORA", {"CILI", "BELA"}},
      {"ZZ", road_.SrvFindRecNext, nullptr, 10002, nullptr, {}},
      {"AA", road_.SrvFindRecPrev, nullptr, 10002, nullptr, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.value);
    Customer c = MakeCustomer(0, k.value, 0);
    ASSERT_EQ(Find(k.find, c), k.status);
    // After a failed search there is no found record to compare or to walk on from.
    if (k.status != 0) continue;
    EXPECT_STREQ(c.name, k.found);
    EXPECT_EQ(road_.Walk(user_, k.step), k.then);
  }
}

TEST_F(RecordRoadTest, EachTableKeepsItsOwnPosition) {
  ASSERT_EQ(road_.SrvDefineKey(user_, kDb, kCustomer, kCustName), 0u);
  ASSERT_EQ(road_.InsertOrder(user_, {1, 42, 100}), 0u);
  ASSERT_EQ(road_.InsertOrder(user_, {2, 43, 200}), 0u);
  Customer c{};
  ASSERT_EQ(road_.MoveTo(road_.SrvFirstRec, user_, c), 0u);
  Order o{};
  void* block = nullptr;
  // Moves the orders to their end between two customer moves. If both tables shared one position,
  // the next customer step would not go from BELA to CILI.
  ASSERT_EQ(road_.SrvLastRec(user_, kDb, kOrders, kOrderSize, &block), 0u);
  road_.SrvFreePtr(block);
  ASSERT_EQ(road_.MoveTo(road_.SrvNextRec, user_, c), 0u);
  EXPECT_STREQ(c.name, "CILI");
  ASSERT_EQ(road_.SrvPrevRec(user_, kDb, kOrders, kOrderSize, &block), 0u);
  // The record has to be copied out before the block that holds it is given back.
  std::memcpy(&o, block, sizeof o);
  road_.SrvFreePtr(block);
  EXPECT_EQ(+o.id, 1);
}

TEST_F(RecordRoadTest, StepsRelativelyOnlyWhenTheWholeWalkFits) {
  ASSERT_EQ(road_.SrvDefineKey(user_, kDb, kCustomer, kCustName), 0u);
  Customer c = MakeCustomer(0, "BELA", 0);
  ASSERT_EQ(Find(road_.SrvFindRec, c), 0u);
  // Only three records follow BELA, so four steps do not fit. The refused call must leave the
  // position on BELA: had it advanced even one record, the two steps below would end past DORA.
  EXPECT_EQ(road_.SrvStepToRelative(user_, kDb, kCustomer, 4), 10002u);
  EXPECT_EQ(road_.SrvStepToRelative(user_, kDb, kCustomer, 0), 0u);
  ASSERT_EQ(road_.SrvStepToRelative(user_, kDb, kCustomer, 2), 0u);
  // A relative step moves the position without handing back a record, so the record is read
  // separately.
  ASSERT_EQ(road_.MoveTo(road_.SrvReadCurrentRec, user_, c), 0u);
  EXPECT_STREQ(c.name, "DORA");
  ASSERT_EQ(road_.SrvStepToRelative(user_, kDb, kCustomer, -2), 0u);
  ASSERT_EQ(road_.MoveTo(road_.SrvReadCurrentRec, user_, c), 0u);
  EXPECT_STREQ(c.name, "BELA");
}

TEST_F(RecordRoadTest, ModifiesAndDeletesTheRecordTheKeyDesignates) {
  ASSERT_EQ(road_.SrvDefineKey(user_, kDb, kCustomer, kCustName), 0u);
  Customer c = MakeCustomer(0, "CILI", 0);
  // Reading the record first fills in all its fields, so the write below changes nothing but the
  // age.
  ASSERT_EQ(Find(road_.SrvFindRec, c), 0u);
  c.age = 77;
  void* p = &c;
  ASSERT_EQ(road_.SrvModRec(user_, kDb, kCustomer, kCustomerSize, &p), 0u);
  // The age starts at 0 here, so 77 can only have come from the table.
  Customer again = MakeCustomer(0, "CILI", 0);
  ASSERT_EQ(Find(road_.SrvFindRec, again), 0u);
  EXPECT_EQ(+again.age, 77);

  // BELA is deleted without having been read first: the name in the record passed is enough to
  // designate it under the current key.
  Customer gone = MakeCustomer(0, "BELA", 0);
  p = &gone;
  ASSERT_EQ(road_.SrvDelRec(user_, kDb, kCustomer, kCustomerSize, &p), 0u);
  EXPECT_EQ(Find(road_.SrvFindRec, gone), 10002u);
  p = &gone;
  EXPECT_EQ(road_.SrvDelRec(user_, kDb, kCustomer, kCustomerSize, &p), 10002u);
  Customer first{};
  ASSERT_EQ(road_.MoveTo(road_.SrvFirstRec, user_, first), 0u);
  // BELA was the first by name, so its removal makes CILI the new beginning of the key order.
  EXPECT_STREQ(first.name, "CILI");
}

// The forms that take the record length by address write as their plain
// forms do, with the length they find there.
TEST_F(RecordRoadTest, TheFormsWithTheLengthByAddressWriteAsThePlainOnes) {
  auto* newRec = road_.SrvNew;
  auto* modify = QELDB_EXPORT(road_.Host(), SrvModify);
  auto* remove = QELDB_EXPORT(road_.Host(), SrvDelete);
  ASSERT_EQ(road_.SrvDefineKey(user_, kDb, kCustomer, kCustName), 0u);
  // One byte too short is enough to be refused, with the same 10036 the plain insert gives for a
  // short record.
  const uint32_t length = kCustomerSize, wrongLength = kCustomerSize - 1;

  Customer feri = MakeCustomer(0, "FERI", 20);
  void* p = &feri;
  EXPECT_EQ(newRec(user_, kDb, kCustomer, &wrongLength, &p, 0, 0), 10036u);
  ASSERT_EQ(newRec(user_, kDb, kCustomer, &length, &p, 0, 0), 0u);
  // The refused insert before this one used up no identifier, so FERI still gets the first value
  // after the four of SetUp.
  EXPECT_EQ(+feri.id, static_cast<int32_t>(kFirstCounterValue) + 4) << "the automatic identifier";

  Customer cili = MakeCustomer(0, "CILI", 0);
  ASSERT_EQ(Find(road_.SrvFindRec, cili), 0u);
  cili.age = 55;
  p = &cili;
  EXPECT_EQ(modify(user_, kDb, kCustomer, &wrongLength, &p, 0, 0), 10036u);
  ASSERT_EQ(modify(user_, kDb, kCustomer, &length, &p, 0, 0), 0u);
  Customer again = MakeCustomer(0, "CILI", 0);
  ASSERT_EQ(Find(road_.SrvFindRec, again), 0u);
  EXPECT_EQ(+again.age, 55);

  Customer bela = MakeCustomer(0, "BELA", 0);
  p = &bela;
  EXPECT_EQ(remove(user_, kDb, kCustomer, &wrongLength, &p, 0, 0), 10036u);
  ASSERT_EQ(remove(user_, kDb, kCustomer, &length, &p, 0, 0), 0u);
  EXPECT_EQ(Find(road_.SrvFindRec, bela), 10002u);
  Customer first{};
  ASSERT_EQ(road_.MoveTo(road_.SrvFirstRec, user_, first), 0u);
  EXPECT_STREQ(first.name, "CILI");
  // FERI appears once and BELA not at all, so the refused calls left no extra record behind.
  EXPECT_EQ(road_.Walk(user_, road_.SrvNextRec), (std::vector<std::string>{"DORA", "EMIL", "FERI"}));
}

TEST_F(RecordRoadTest, ARecordChangedByAnotherClientSinceItWasReadIsNotOverwritten) {
  uint32_t other = road_.Client("BELA");
  ASSERT_EQ(road_.SrvDefineKey(user_, kDb, kCustomer, kCustName), 0u);
  ASSERT_EQ(road_.SrvDefineKey(other, kDb, kCustomer, kCustName), 0u);
  // Each client reads EMIL into a record of its own, before either of them writes.
  Customer mine = MakeCustomer(0, "EMIL", 0), theirs = MakeCustomer(0, "EMIL", 0);
  ASSERT_EQ(Find(road_.SrvFindRec, mine), 0u);
  void* p = &theirs;
  ASSERT_EQ(road_.SrvFindRec(other, kDb, kCustomer, kCustomerSize, &p), 0u);
  theirs.age = 50;
  ASSERT_EQ(road_.SrvModRec(other, kDb, kCustomer, kCustomerSize, &p), 0u);

  mine.age = 60;
  p = &mine;
  // This client's read predates the other's write, so its change is refused with 10063. The
  // refusal also brings the client's stamp up to date, which is why the delete right after it goes
  // through although the record was not read again.
  EXPECT_EQ(road_.SrvModRec(user_, kDb, kCustomer, kCustomerSize, &p), 10063u);
  EXPECT_EQ(road_.SrvDelRec(user_, kDb, kCustomer, kCustomerSize, &p), 0u) << "the check took the new stamp";
}

TEST_F(RecordRoadTest, IncrementsAFieldOfTheRecordTheKeyDesignates) {
  ASSERT_EQ(road_.SrvDefineKey(user_, kDb, kCustomer, kCustName), 0u);
  Customer c = MakeCustomer(0, "DORA", 0);
  void* p = &c;
  ASSERT_EQ(road_.SrvIncFld(user_, kDb, kCustomer, kCustAge, kCustomerSize, &p), 0u);
  // The incremented value comes back in the caller's record: 30 became 31, although the record was
  // passed with age 0 and only the name filled in.
  EXPECT_EQ(+c.age, 31);
  // A name cannot be counted up, and the amount belongs to the orders; both are refused with the
  // same code.
  EXPECT_EQ(road_.SrvIncFld(user_, kDb, kCustomer, kCustName, kCustomerSize, &p), 10030u);
  EXPECT_EQ(road_.SrvIncFld(user_, kDb, kCustomer, kOrderAmount, kCustomerSize, &p), 10030u);
  // A 16-bit field of another record type touches neither record.
  ASSERT_EQ(road_.InsertOrder(user_, {7, 42, 100}), 0u);
  ASSERT_EQ(road_.SrvDefineKey(user_, kDb, kOrders, kOrderId), 0u);
  Order o{7, 0, 0};
  void* q = &o;
  EXPECT_EQ(road_.SrvIncFld(user_, kDb, kOrders, kCustAge, kOrderSize, &q), 10030u);
  // Customer and amount start at 0, so the 42 and 100 checked below are read from the table and
  // show that the refused increment changed nothing.
  Order stored{7, 0, 0};
  void* s = &stored;
  ASSERT_EQ(road_.SrvFindRec(user_, kDb, kOrders, kOrderSize, &s), 0u);
  EXPECT_EQ(stored.customer, 42);
  EXPECT_EQ(stored.amount, 100);
  Customer dora = MakeCustomer(0, "DORA", 0);
  ASSERT_EQ(Find(road_.SrvFindRec, dora), 0u);
  EXPECT_EQ(+dora.age, 31);
  uint32_t value = 0;
  EXPECT_EQ(road_.SrvIncSysFld(user_, kDb, kCustomer, kCustName, &value), 10030u);
}

// What a client passes is checked before anything is read or written.
TEST_F(RecordRoadTest, RefusesBadArgumentsWithTheirCodes) {
  Customer c = MakeCustomer(0, "DORA", 0);
  void* p = &c;
  void* block = nullptr;  // the moves null it on failure
  void* null = nullptr;
  struct Case {
    const char* what;
    uint32_t status;
    uint32_t expected;
  };
  // The calls run here, from top to bottom, while the array is being built; the loop below only
  // compares the results. The order matters: the searches and the increment expect 10013 because
  // no key is in force, and the two SrvDefineKey rows must fail without setting one.
  const Case cases[] = {
      {"closed slot", road_.SrvFindRec(user_, 5, kCustomer, kCustomerSize, &p), 10004},
      {"slot beyond the table", road_.SrvFirstRec(user_, 100, kCustomer, kCustomerSize, &block), 10004},
      {"user not in use", road_.SrvFirstRec(17, kDb, kCustomer, kCustomerSize, &block), 10035},
      {"no such table", road_.SrvFirstRec(user_, kDb, 10003, kCustomerSize, &block), 10012},
      {"short record", road_.SrvNewRec(user_, kDb, kCustomer, kCustomerSize - 1, &p), 10036},
      {"insert into a protected table", road_.SrvNewRec(user_, kDb, kCounter, 4, &p), 10025},
      {"null record", road_.SrvNewRec(user_, kDb, kCustomer, kCustomerSize, &null), 10050},
      {"search without a key", road_.SrvFindRec(user_, kDb, kCustomer, kCustomerSize, &p), 10013},
      {"key of another table", road_.SrvDefineKey(user_, kDb, kOrders, kCustId), 10013},
      {"nearest without a key", road_.SrvFindRecNext(user_, kDb, kCustomer, kCustomerSize, &p), 10013},
      {"field that is no key", road_.SrvDefineKey(user_, kDb, kCustomer, kCustAge), 10013},
      {"increment without a key", road_.SrvIncFld(user_, kDb, kCustomer, kCustAge, kCustomerSize, &p), 10013},
  };
  for (const Case& k : cases) EXPECT_EQ(k.status, k.expected) << k.what;
  // Natural order is accepted where a field that is no key is refused, so a client can always ask
  // to walk without a key.
  EXPECT_EQ(road_.SrvDefineKey(user_, kDb, kCustomer, kNaturalOrder), 0u);
}

TEST_F(RecordRoadTest, AKeyFieldTheDictionaryLacksIsReportedInTheLog) {
  ASSERT_EQ(road_.SrvDefineKey(user_, kDb, kCustomer, kCustName), 0u);
  // A field past the record's own, one of a record type past the
  // dictionary's, one past every number.
  for (uint32_t field : {static_cast<uint32_t>(kCustId + 50), 50000u, 0xFFFFFFF0u}) {
    // A field the dictionary lacks gives 2003, unlike an existing field that is no key of the
    // table, which gives 10013.
    EXPECT_EQ(road_.SrvDefineKey(user_, kDb, kCustomer, field), 2003u) << field;
  }
  // The message may be in either folder's log, so both are read and joined before counting.
  const std::string log = qeltest::ServerHost::ReadFile(road_.Folder() + "qedbsrv.rdm") +
                          qeltest::ServerHost::ReadFile(road_.Home() + "qedbsrv.rdm");
  // The literal is split because a hex escape takes in every hex digit that follows it: unsplit,
  // the d would become part of the escape. One entry is expected for each of the three refused
  // fields.
  EXPECT_EQ(Count(log,
                  "Hibak\xf3"
                  "d:\t2003\n"),
            3u)
      << log;
  EXPECT_NE(log.find("Modul:\t"), std::string::npos) << log;
  // The key stays what it was.
  Customer c = MakeCustomer(0, "EMIL", 0);
  void* p = &c;
  // With no key in force this search would give 10013, so success shows that the name key outlived
  // the refusals.
  EXPECT_EQ(road_.SrvFindRec(user_, kDb, kCustomer, kCustomerSize, &p), 0u);
}

TEST_F(RecordRoadTest, ATableWithoutRecordsHasNoEnds) {
  Order o{};
  // The pointer starts out non-null, so the null checked below must have been written by the
  // failing call.
  void* block = &o;
  EXPECT_EQ(road_.SrvFirstRec(user_, kDb, kOrders, kOrderSize, &block), 10002u);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(road_.SrvLastRec(user_, kDb, kOrders, kOrderSize, &block), 10002u);
  EXPECT_EQ(road_.SrvReadCurrentRec(user_, kDb, kOrders, kOrderSize, &block), 10002u);
  // A step of 0 succeeds when the table has a current record; here there is none, so even that is
  // refused.
  EXPECT_EQ(road_.SrvStepToRelative(user_, kDb, kOrders, 0), 10002u);
}

// Orders share the customers' data file: the position of one table never
// reads a record of the other.
TEST_F(RecordRoadTest, ThePositionOfATableNeverReadsAnotherTablesRecord) {
  ASSERT_EQ(road_.InsertOrder(user_, {1, 42, 100}), 0u);
  Order o{};
  void* block = nullptr;
  // Puts the orders' position on the only order, which is then deleted from under it.
  ASSERT_EQ(road_.SrvFirstRec(user_, kDb, kOrders, kOrderSize, &block), 0u);
  road_.SrvFreePtr(block);
  void* p = &o;
  o.id = 1;
  ASSERT_EQ(road_.SrvDefineKey(user_, kDb, kOrders, kOrderId), 0u);
  ASSERT_EQ(road_.SrvDelRec(user_, kDb, kOrders, kOrderSize, &p), 0u);
  // A new customer goes into the shared data file after the delete and may take up the room the
  // order left. The orders' position must then report 10002 and not hand back GIZI as an order.
  Customer c = MakeCustomer(0, "GIZI", 1);
  ASSERT_EQ(road_.Insert(user_, c), 0u);
  EXPECT_EQ(road_.SrvReadCurrentRec(user_, kDb, kOrders, kOrderSize, &block), 10002u);
  EXPECT_EQ(road_.SrvStepToRelative(user_, kDb, kOrders, 0), 10002u);
}

TEST_F(RecordRoadTest, FindByKeyTakesAValueInKeyFormat) {
  ASSERT_EQ(road_.SrvDefineKey(user_, kDb, kCustomer, kCustId), 0u);
  // The key value is passed by itself, as a plain 32-bit integer, not inside a customer record.
  // The second customer inserted has this identifier.
  int32_t id = static_cast<int32_t>(kFirstCounterValue + 1);
  void* block = nullptr;
  ASSERT_EQ(road_.SrvFindByKey(user_, kDb, kCustomer, 0, &id, kCustomerSize, &block), 0u);
  EXPECT_STREQ(static_cast<Customer*>(block)->name, "BELA");
  road_.SrvFreePtr(block);
  id = 7;
  EXPECT_EQ(road_.SrvFindByKey(user_, kDb, kCustomer, 0, &id, kCustomerSize, &block), 10002u);
  // A failed search nulls the pointer, so there is no block to give back.
  EXPECT_EQ(block, nullptr);
}

}  // namespace
