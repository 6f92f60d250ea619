// Each relation group of a table keeps its own place: the record current
// when a group was left is current again when the group is entered.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "EngineFolder.h"
#include "server/engine/DbEngine.h"
#include "storage/RdmApi.h"

namespace qel {
namespace {

// NOTE of the NOTES dictionary: ID l, TEXT c21.
constexpr int32_t kNote = 10000;
constexpr uint32_t kLength = 25;

class DbEngineGroupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = qeltest::MakeEngineFolder();
    ASSERT_EQ(engine_.Open(0, "IDBU_0", folder_.c_str(), "s", "LM1", 20, 5), 0u);
    ASSERT_EQ(engine_.OpenDatabase(0, "NOTES", 0), 0u);
    for (int32_t id : {1, 2, 3}) {
      uint8_t note[kLength] = {};
      std::memcpy(note, &id, sizeof id);
      ASSERT_EQ(engine_.NewRec(0, kNote, kLength, note), 0u);
    }
  }

  // Runs a move and answers the address that the task has current after it.
  template <class Move>
  uint32_t MoveTo(Move move) {
    uint8_t* record = nullptr;
    EXPECT_EQ((engine_.*move)(0, kNote, kLength, &record), 0u);
    std::free(record);
    return Current();
  }
  uint32_t Current() {
    uint32_t address = 0;
    EXPECT_EQ(RdmGetCurrentAddr(&address, engine_.GetTask(), engine_.Slot(0).dbNumber), 0);
    return address;
  }

  std::string folder_;
  DbEngine engine_;
};

TEST_F(DbEngineGroupsTest, SwitchingBackToAGroupRestoresItsRecord) {
  const uint32_t inserted = Current();
  ASSERT_EQ(engine_.NewRelationGroup(0, kNote), 0u);
  ASSERT_EQ(engine_.NewRelationGroup(0, kNote), 0u);
  ASSERT_EQ(engine_.AddRelationGroup(0, kNote), 2u);

  ASSERT_EQ(engine_.SetRelationGroup(0, kNote, 1), 0u);
  EXPECT_EQ(Current(), inserted) << "group 1 was never left: nothing to restore";
  const uint32_t first = MoveTo(&DbEngine::First);
  ASSERT_EQ(engine_.SetRelationGroup(0, kNote, 2), 0u);
  EXPECT_EQ(Current(), inserted) << "group 2 was left with the last insert current";
  MoveTo(&DbEngine::First);
  const uint32_t second = MoveTo(&DbEngine::Next);
  ASSERT_NE(first, second);
  ASSERT_NE(second, inserted);

  struct Step {
    int16_t group;
    uint32_t current;
  };
  // 1 -> 2 -> 1 -> 2, then none (the task stays), then 1 again.
  const Step steps[] = {{1, first}, {2, second}, {1, first}, {2, second}, {0, second}, {1, first}};
  for (const Step& s : steps) {
    ASSERT_EQ(engine_.SetRelationGroup(0, kNote, s.group), 0u);
    EXPECT_EQ(Current(), s.current) << "group " << s.group;
  }
  // A move under group 1 is what group 1 keeps from now on.
  const uint32_t last = MoveTo(&DbEngine::Last);
  ASSERT_EQ(engine_.SetRelationGroup(0, kNote, 2), 0u);
  EXPECT_EQ(Current(), second);
  ASSERT_EQ(engine_.SetRelationGroup(0, kNote, 1), 0u);
  EXPECT_EQ(Current(), last);
}

}  // namespace
}  // namespace qel
