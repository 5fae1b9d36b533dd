// Sets of on-demand references and of pointers kept in a stored object:
// what they hold after the object is read again from its record.
#include "holderfixture.h"

// A holder whose sets hold the holders 1 and 2, stored and committed, is
// read again into its memory: by a refresh of the object, and by the
// abort of a transaction that refreshes what it stored (the sets changed
// to 2, 3 and stored before the abort). Both sets hold their stored
// members once: before, the set of on-demand references kept what it held
// and took the stored members behind it (1, 2, 1, 2 after the refresh).
TEST_F(SetRoad, AnObjectReadAgainHoldsItsStoredSetMembersOnce) {
  IN_OWN_PROCESS();
  Prepare();
  const std::vector<ZrRef> refs = StoreHolders({1, 2, 3});
  Holder* holder = NewHolder(100, {refs[0], refs[1]});
  ASSERT_NE(holder, nullptr);
  ASSERT_GE(transaction_->Commit(), 0);
  ASSERT_GE(transaction_->Begin(), 0);
  ASSERT_EQ(holder->Refresh(nullptr, nullptr), 0);
  EXPECT_EQ(Values(holder->friends), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Values(holder->members), (std::vector<int32_t>{1, 2}));
  ASSERT_GE(transaction_->Commit(), 0);

  ASSERT_EQ(transaction_->SetRefreshOnAbort(1), 0);
  ASSERT_GE(transaction_->Begin(), 0);
  for (ZrObjectSet* set : {static_cast<ZrObjectSet*>(&holder->friends), &holder->members}) {
    ASSERT_EQ(set->Seek(0, ZrSTART), 0);
    ASSERT_EQ(set->Delete(0), 0);
    Holder* three = Load(refs[2]);
    ASSERT_NE(three, nullptr);
    ASSERT_EQ(set->Append(three, 0), 0);
    three->Forget(nullptr, nullptr);
  }
  ASSERT_GE(holder->Store(FLAT, nullptr, nullptr), 0);
  ASSERT_GE(transaction_->Abort(), 0);
  ASSERT_GE(transaction_->Begin(), 0);
  EXPECT_EQ(Values(holder->friends), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Values(holder->members), (std::vector<int32_t>{1, 2}));
  holder->Forget(nullptr, nullptr);
}
