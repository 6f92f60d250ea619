// Relation groups through the exports: the orders of a customer follow the
// customer as it moves, as a list of their own and as the block of the
// navigation calls with related lists; links that name what does not exist
// are refused when they are made.
#include <gtest/gtest.h>

#include "support/RoadHost.h"

namespace {

using namespace qeltest;

// Sets up one customer for each case a list can show: ANNA has two orders, with amounts 10 and 30,
// BELA has one, with amount 20, and CILI has none.
class RelationGroupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = road_.Client("ANNA");
    for (const char* name : {"ANNA", "BELA", "CILI"}) {
      Customer c = MakeCustomer(0, name, 1);
      ASSERT_EQ(road_.Insert(user_, c), 0u);
    }
    // The counter numbers customers in the order they are inserted, so the identifiers the orders
    // refer to can be worked out without reading them back.
    const int32_t anna = kFirstCounterValue, bela = kFirstCounterValue + 1;
    for (Order o : {Order{1, anna, 10}, Order{2, bela, 20}, Order{3, anna, 30}}) {
      ASSERT_EQ(road_.InsertOrder(user_, o), 0u);
    }
  }

  // The order of the calls matters: the group must be made and added before a link can go into it.
  // SrvAddRelationGroup returns the number of groups, not a status, so 1 means success here. The
  // link then pairs each order's customer field with the customer's identifier.
  void GroupOrdersUnderCustomers() {
    ASSERT_EQ(road_.SrvNewRelationGroup(user_, kDb, kCustomer), 0u);
    ASSERT_EQ(road_.SrvAddRelationGroup(user_, kDb, kCustomer), 1u) << "one group, now active";
    ASSERT_EQ(road_.SrvAddChild(user_, kDb, kOrders, kOrderCust, kDb, kCustomer, kCustId, kOrderCust), 0u);
  }

  // The amounts of the orders the last move found.
  std::vector<int32_t> OrderAmounts() {
    void* block = nullptr;
    uint32_t length = 0;
    std::vector<int32_t> amounts;
    // Any failure gives an empty list, so a test that cares about the status calls SrvGetList
    // itself.
    if (road_.SrvGetList(user_, kDb, kOrders, &length, &block) != 0) return amounts;
    // Only whole records are taken; the bound keeps the copy inside the block even if the length
    // is not a multiple of the record size.
    for (uint32_t at = 0; at + kOrderSize <= length; at += kOrderSize) {
      Order o;
      std::memcpy(&o, static_cast<uint8_t*>(block) + at, sizeof o);
      amounts.push_back(o.amount);
    }
    road_.SrvFreePtr(block);
    return amounts;
  }

  RoadHost road_;
  uint32_t user_ = 0;
};

TEST_F(RelationGroupsTest, TheChildListFollowsTheParentAsItMoves) {
  GroupOrdersUnderCustomers();
  Customer c{};
  ASSERT_EQ(road_.MoveTo(road_.SrvFirstRec, user_, c), 0u);
  EXPECT_EQ(OrderAmounts(), (std::vector<int32_t>{10, 30}));
  ASSERT_EQ(road_.MoveTo(road_.SrvNextRec, user_, c), 0u);
  EXPECT_EQ(OrderAmounts(), (std::vector<int32_t>{20}));
  ASSERT_EQ(road_.MoveTo(road_.SrvNextRec, user_, c), 0u);
  void* block = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(road_.SrvGetList(user_, kDb, kOrders, &length, &block), 10002u) << "CILI has no orders";

  // A search by key must refresh the list just as a step does: the position goes from CILI,
  // without orders, back to ANNA with both of hers.
  ASSERT_EQ(road_.SrvDefineKey(user_, kDb, kCustomer, kCustName), 0u);
  c = MakeCustomer(0, "ANNA", 0);
  void* p = &c;
  ASSERT_EQ(road_.SrvFindRec(user_, kDb, kCustomer, kCustomerSize, &p), 0u);
  EXPECT_EQ(OrderAmounts(), (std::vector<int32_t>{10, 30}));
}

TEST_F(RelationGroupsTest, TheNavigationWithRelatedListsHandsBackTheLinkedRecords) {
  GroupOrdersUnderCustomers();
  Customer c{};
  void* block = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(road_.SrvFirstRecEx(user_, kDb, kCustomer, kCustomerSize, &c, &block, &size), 0u);
  EXPECT_STREQ(c.name, "ANNA");
  // The block has one link: an 8-byte header, made of the slot (2 bytes), the record type (2) and
  // the length of the data (4), followed by ANNA's two orders.
  ASSERT_EQ(size, 8 + 2 * kOrderSize);
  const uint8_t* b = static_cast<uint8_t*>(block);
  uint16_t slot, type;
  uint32_t length;
  std::memcpy(&slot, b, 2);
  std::memcpy(&type, b + 2, 2);
  std::memcpy(&length, b + 4, 4);
  EXPECT_EQ(slot, kDb);
  EXPECT_EQ(type, static_cast<uint16_t>(kOrders));
  EXPECT_EQ(length, 2 * kOrderSize);
  Order second;
  // The second order starts one record after the header and is order 3, with amount 30.
  std::memcpy(&second, b + 8 + kOrderSize, sizeof second);
  EXPECT_EQ(+second.amount, 30);
  road_.SrvFreePtr(block);

  ASSERT_EQ(road_.SrvNextRecEx(user_, kDb, kCustomer, kCustomerSize, &c, &block, &size), 0u);
  EXPECT_STREQ(c.name, "BELA");
  EXPECT_EQ(size, 8 + kOrderSize);
  road_.SrvFreePtr(block);
}

// One link of a related-lists block: the linked table and the first field
// (the identifier) of each record the block holds for it.
struct BlockLink {
  uint16_t slot;
  uint16_t type;
  std::vector<int32_t> ids;
  // Lets EXPECT_EQ compare whole lists of links, including their order.
  bool operator==(const BlockLink&) const = default;
};

// Takes a related-lists block apart link by link. Each header gives the length of its data, which
// leads to the next header; a link with length 0 therefore still appears, with no identifiers.
std::vector<BlockLink> Decode(const void* block, uint32_t size) {
  std::vector<BlockLink> links;
  const auto* b = static_cast<const uint8_t*>(block);
  for (uint32_t at = 0; at + 8 <= size;) {
    BlockLink link{};
    uint32_t length = 0;
    std::memcpy(&link.slot, b + at, 2);
    std::memcpy(&link.type, b + at + 2, 2);
    std::memcpy(&length, b + at + 4, 4);
    at += 8;
    // Tells only orders from notes, which are the two record types linked in these tests; another
    // type would need its own size here.
    const uint32_t recordSize = link.type == kOrders ? kOrderSize : kNoteSize;
    for (uint32_t r = 0; r + recordSize <= length; r += recordSize) {
      int32_t id;
      // The identifier is the first field, so the first four bytes of the record are enough.
      // Copying them avoids reading through a pointer that may not be aligned.
      std::memcpy(&id, b + at + r, sizeof id);
      link.ids.push_back(id);
    }
    at += length;
    links.push_back(link);
  }
  return links;
}

// Parents come first in the block, whatever order the links were added in:
// here the child link (the customer's orders) is added before the parent
// link (the customer's note in another database).
TEST_F(RelationGroupsTest, EveryExMoveListsTheParentsBeforeTheChildren) {
  constexpr int32_t kNotesDb = 1;
  constexpr uint32_t kNoteId = 0;
  ASSERT_EQ(road_.SrvOpenDbExA(user_, kNotesDb, "NOTES", 0), 0u);
  const int32_t anna = kFirstCounterValue, cili = kFirstCounterValue + 2;
  // BELA gets no note and CILI has no orders, so both the parent and the child link are seen with
  // and without records.
  for (Note n : {Note{anna, "for anna"}, Note{cili, "for cili"}}) {
    void* p = &n;
    ASSERT_EQ(road_.SrvNewRec(user_, kNotesDb, kNote, kNoteSize, &p), 0u);
  }
  GroupOrdersUnderCustomers();
  ASSERT_EQ(road_.SrvAddParent(user_, kNotesDb, kNote, kNoteId, kDb, kCustomer, kCustId, kNoteId), 0u);

  using ExMove = decltype(&::SrvFirstRecEx);
  const ExMove prevEx = QELDB_EXPORT(road_.Host(), SrvPrevRecEx);
  const ExMove lastEx = QELDB_EXPORT(road_.Host(), SrvLastRecEx);
  // A link that finds nothing keeps its place in the block as a header with no records.
  const BlockLink noNote{kNotesDb, kNote, {}}, noOrders{kDb, kOrders, {}};
  struct Case {
    const char* move;
    ExMove run;
    const char* name;
    std::vector<BlockLink> links;
  };
  // The rows depend on one another, as each move starts where the last one ended: ANNA, BELA,
  // CILI, then back to BELA.
  const Case cases[] = {
      {"first", road_.SrvFirstRecEx, "ANNA", {{kNotesDb, kNote, {anna}}, {kDb, kOrders, {1, 3}}}},
      {"next", road_.SrvNextRecEx, "BELA", {noNote, {kDb, kOrders, {2}}}},
      {"last", lastEx, "CILI", {{kNotesDb, kNote, {cili}}, noOrders}},
      {"prev", prevEx, "BELA", {noNote, {kDb, kOrders, {2}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.move);
    Customer found{};
    void* block = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(c.run(user_, kDb, kCustomer, kCustomerSize, &found, &block, &size), 0u);
    EXPECT_STREQ(found.name, c.name);
    EXPECT_EQ(Decode(block, size), c.links);
    road_.SrvFreePtr(block);
  }
  ASSERT_EQ(road_.SrvDefineKey(user_, kDb, kCustomer, kCustName), 0u);
  Customer wanted = MakeCustomer(0, "CILI", 0);
  void* block = nullptr;
  uint32_t size = 0;
  // The search by key must build the same block as the move to CILI did, starting this time from
  // BELA.
  ASSERT_EQ(road_.SrvFindRecEx(user_, kDb, kCustomer, kCustomerSize, &wanted, &block, &size), 0u);
  EXPECT_EQ(+wanted.id, cili);
  EXPECT_EQ(Decode(block, size), (std::vector<BlockLink>{{kNotesDb, kNote, {cili}}, noOrders}));
  road_.SrvFreePtr(block);
}

TEST_F(RelationGroupsTest, WithoutAnActiveGroupThereIsNoBlock) {
  Order o{};
  // Block and size start with values that are not empty, so the null and the 0 checked below must
  // have been written by the call.
  void* block = &o;
  uint32_t size = 99;
  ASSERT_EQ(road_.SrvFirstRecEx(user_, kDb, kOrders, kOrderSize, &o, &block, &size), 0u);
  EXPECT_EQ(+o.id, 1);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(size, 0u);

  GroupOrdersUnderCustomers();
  // Group 0 turns following off although group 1 still exists with its link.
  ASSERT_EQ(road_.SrvSetRelationGroup(user_, kDb, kCustomer, 0), 0u);
  Customer c{};
  ASSERT_EQ(road_.MoveTo(road_.SrvFirstRec, user_, c), 0u);
  EXPECT_TRUE(OrderAmounts().empty()) << "no group followed";
  ASSERT_EQ(road_.SrvSetRelationGroup(user_, kDb, kCustomer, 5), 0u) << "a group that does not exist is none";
  ASSERT_EQ(road_.SrvFirstRecEx(user_, kDb, kCustomer, kCustomerSize, &c, &block, &size), 0u);
  EXPECT_EQ(size, 0u);
}

TEST_F(RelationGroupsTest, EachGroupIsCountedAndTheLastBecomesActive) {
  GroupOrdersUnderCustomers();
  ASSERT_EQ(road_.SrvNewRelationGroup(user_, kDb, kCustomer), 0u);
  // The second group is active as soon as it is added, and the link made earlier stays with group
  // 1.
  EXPECT_EQ(road_.SrvAddRelationGroup(user_, kDb, kCustomer), 2u);
  Customer c{};
  ASSERT_EQ(road_.MoveTo(road_.SrvFirstRec, user_, c), 0u);
  EXPECT_TRUE(OrderAmounts().empty()) << "group 2 has no links";
  ASSERT_EQ(road_.SrvSetRelationGroup(user_, kDb, kCustomer, 1), 0u);
  ASSERT_EQ(road_.MoveTo(road_.SrvNextRec, user_, c), 0u);
  // The step after the switch reaches BELA, whose single order is 20: the list follows group 1's
  // link again.
  EXPECT_EQ(OrderAmounts(), (std::vector<int32_t>{20}));
}

// Going back to a group makes the record current when it was left current
// again, also for a write in natural order, which acts on the table's own
// record.
TEST_F(RelationGroupsTest, AWriteAfterSwitchingBackActsOnTheGroupsRecord) {
  GroupOrdersUnderCustomers();
  ASSERT_EQ(road_.SrvDefineKey(user_, kDb, kCustomer, kCustName), 0u);
  Customer bela = MakeCustomer(0, "BELA", 0);
  void* p = &bela;
  // Leaves BELA as the current record of group 1 before the second group takes over.
  ASSERT_EQ(road_.SrvFindRec(user_, kDb, kCustomer, kCustomerSize, &p), 0u);
  ASSERT_EQ(road_.SrvNewRelationGroup(user_, kDb, kCustomer), 0u);
  ASSERT_EQ(road_.SrvAddRelationGroup(user_, kDb, kCustomer), 2u);
  Customer c{};
  ASSERT_EQ(road_.MoveTo(road_.SrvFirstRec, user_, c), 0u);
  ASSERT_STREQ(c.name, "ANNA");
  // Group 2 left ANNA current; going back must restore BELA. In natural order the write below has
  // no key value to find its record by, so it relies on this position alone.
  ASSERT_EQ(road_.SrvSetRelationGroup(user_, kDb, kCustomer, 1), 0u);
  ASSERT_EQ(road_.SrvDefineKey(user_, kDb, kCustomer, kNaturalOrder), 0u);
  bela.age = 77;
  // The pointer still refers to bela, which now carries age 77. Acting on the wrong record would
  // put this content over ANNA.
  ASSERT_EQ(road_.SrvModRec(user_, kDb, kCustomer, kCustomerSize, &p), 0u);
  std::vector<std::string> rows;
  for (uint32_t rc = road_.MoveTo(road_.SrvFirstRec, user_, c); rc == 0;
       rc = road_.MoveTo(road_.SrvNextRec, user_, c)) {
    rows.push_back(std::string(c.name) + ":" + std::to_string(c.age));
  }
  // The whole table is listed, so a change to any row other than BELA's would show as well.
  EXPECT_EQ(rows, (std::vector<std::string>{"ANNA:1", "BELA:77", "CILI:1"}));
}

// Every number of a link is the client's; a link is checked when it is made,
// so that no later move reads through it.
TEST_F(RelationGroupsTest, LinksToWhatDoesNotExistAreRefused) {
  EXPECT_EQ(road_.SrvAddChild(user_, kDb, kOrders, kOrderCust, kDb, kCustomer, kCustId, 0), 10010u)
      << "no group yet";
  GroupOrdersUnderCustomers();
  struct Case {
    const char* what;
    int32_t ownerDb, ownerTable;
    uint32_t linkField, ownerField;
    uint32_t expected;
  };
  // Each row spoils one argument of a link that would otherwise be accepted, so its code belongs
  // to that argument alone. A bad slot is told apart as beyond the table (10003) or closed
  // (10004), while all the field errors share 10013.
  const Case cases[] = {
      {"owner slot beyond the table", 100, kCustomer, kOrderCust, kCustId, 10003},
      {"owner slot closed", 6, kCustomer, kOrderCust, kCustId, 10004},
      {"owner table unknown", kDb, 10009, kOrderCust, kCustId, 10010},
      {"link field of another table", kDb, kCustomer, kCustName, kCustId, 10013},
      {"owner field of another table", kDb, kCustomer, kOrderCust, kOrderAmount, 10013},
      {"field beyond the table", kDb, kCustomer, kOrderCust, 1900, 10013},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(road_.SrvAddParent(user_, kDb, kOrders, k.linkField, k.ownerDb, k.ownerTable, k.ownerField, 0),
              k.expected)
        << k.what;
  }
  // On the linked side the codes differ from the owner's: a slot beyond the table gives 10004, not
  // 10003, and an unknown table 10012, not 10010.
  EXPECT_EQ(road_.SrvAddParent(user_, 100, kOrders, kOrderCust, kDb, kCustomer, kCustId, 0), 10004u)
      << "linked slot beyond the table";
  EXPECT_EQ(road_.SrvAddParent(user_, kDb, 10009, kOrderCust, kDb, kCustomer, kCustId, 0), 10012u)
      << "linked table unknown";
}

}  // namespace
