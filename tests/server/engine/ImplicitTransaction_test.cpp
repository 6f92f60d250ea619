// A write outside a transaction commits by itself; when that commit fails,
// the write reports the failure instead of success. The storage engine's
// files are put behind a file system that can be told to fail every write.
#include <gtest/gtest.h>

#include "support/FailingEnv.h"
#include "support/InProcessServer.h"

namespace {

using namespace qeltest;

class ImplicitTransactionTest : public InProcessServer {
 protected:
  void SetUp() override {
    qel::storage::TEST_SetEnv(&env_);
    InProcessServer::SetUp();
  }
  void TearDown() override {
    env_.FailWrites(false);
    InProcessServer::TearDown();
    qel::storage::TEST_SetEnv(nullptr);
  }

  FailingEnv env_;
};

TEST_F(ImplicitTransactionTest, AFailedCommitIsTheWritesStatus) {
  Customer first = MakeCustomer(0, "ANNA", 1);
  ASSERT_EQ(Insert(first), 0u);
  ASSERT_EQ(SrvDefineKey(user_, kDb, kCustomer, kCustId), 0u);

  env_.FailWrites(true);
  Customer second = MakeCustomer(0, "BELA", 2);
  EXPECT_EQ(Insert(second), 10057u);
  first.age = 9;
  void* p = &first;
  EXPECT_NE(SrvModRec(user_, kDb, kCustomer, kCustomerSize, &p), 0u);
  EXPECT_NE(SrvDelRec(user_, kDb, kCustomer, kCustomerSize, &p), 0u);
  uint32_t value = 0;
  EXPECT_NE(SrvIncSysFld(user_, kDb, kCounter, kCounterNext, &value), 0u);
}

}  // namespace
