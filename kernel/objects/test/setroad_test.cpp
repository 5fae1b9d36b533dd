// Sets of on-demand references and of pointers kept in a stored object:
// what they hold after the object is read again from its record, and the
// links the members of a loaded set of pointers hold.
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

// The members of a stored set of pointers hold one link each, for the set:
// the load's own link goes back once they are in it. Released with their
// holder, or cleared from its set while it is held, they leave the object
// space; the dictionary's sets, which keep the load's link themselves, are
// read and emptied on the same road (their descriptions load with the
// database and go with its close).
TEST_F(SetRoad, MembersOfAStoredPointerSetLeaveMemoryWithTheirSet) {
  IN_OWN_PROCESS();
  Prepare();
  const std::vector<ZrRef> refs = StoreHolders({1, 2, 3});
  Holder* holder = NewHolder(100, refs);
  ASSERT_NE(holder, nullptr);
  ZrRef held;
  holder->GetRef(held);
  holder->Forget(nullptr, nullptr);
  ASSERT_GE(transaction_->Commit(), 0);
  ZrObjectSpace& space = db_->GetAdmin()->GetZrMgr()->GetObjectSpace(db_->CurrentTransactionResource());
  ASSERT_EQ(space.GetNum(), 0u);
  struct Case {
    const char* name;
    bool clear;  // the set is cleared while the holder is held
  };
  const Case cases[] = {{"released with the holder", false}, {"cleared from the held holder", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(transaction_->Begin(), 0);
    holder = Load(held);
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(holder->members.GetNum(), 3u);
    EXPECT_EQ(space.GetNum(), 4u);
    if (c.clear) {
      EXPECT_EQ(holder->members.Clear(), 0);
      EXPECT_EQ(space.GetNum(), 1u);  // the holder alone
    }
    holder->Forget(nullptr, nullptr);
    EXPECT_EQ(space.GetNum(), 0u);
    ASSERT_GE(transaction_->Commit(), 0);
  }
}
