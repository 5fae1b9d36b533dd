// Tests of the participant list: participants that take part are kept
// once each in address order, and every broadcast reaches all of them and answers the
// first non-zero result.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zrparticipants.h"

namespace {

// Drives a participant list with fake participants whose answers are fixed at construction and
// whose broadcast calls are counted. The three broadcast overrides share one counter, so a
// participant reached once each by Commit, CommitFailed and Clean ends at 3 calls.
struct Participant : ZrTransResParticipant {
  explicit Participant(int part = 1, int answer = 0) : part_(part), answer_(answer) {}
  int TakesPart() override { return part_; }
  int OnCommit() override { return Call(); }
  int OnCommitFailed() override { return Call(); }
  int OnClean() override { return Call(); }
  int Call() {
    ++calls;
    return answer_;
  }
  int calls = 0;
  int part_;
  int answer_;
};

TEST(ParticipantList, SortedOnceAndOnlyWhenTakingPart) {
  std::vector<Participant> pool(4);
  Participant outsider(0);
  ZrTransResParticipantList list;
  // Vector elements lie next to each other, so index order is address order; 2, 0, 3, 1 must come
  // back as 0 to 3.
  for (int i : {2, 0, 3, 1, 2, 0}) EXPECT_EQ(list.Add(&pool[static_cast<size_t>(i)]), 0);
  EXPECT_EQ(list.Add(&outsider), 0);
  ASSERT_EQ(list.GetNum(), 4u);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(list.Get(i), &pool[i]);
  EXPECT_EQ(list.Remove(&pool[1]), 0);
  EXPECT_EQ(list.Remove(&pool[1]), 0);
  EXPECT_EQ(list.Remove(&outsider), 0);
  ASSERT_EQ(list.GetNum(), 3u);
  EXPECT_EQ(list.Get(1), &pool[2]);
}

TEST(ParticipantList, BroadcastsReachEveryoneAndAnswerTheFirstResult) {
  Participant quiet, first(1, -7), second(1, -9);
  ZrTransResParticipantList list;
  list.Add(&quiet);
  list.Add(&first);
  list.Add(&second);
  // The placement of three locals in memory is not fixed, so the list's own order decides: quiet,
  // second, first gives -9.
  const int expected = list.Get(0) == &second || (list.Get(0) == &quiet && list.Get(1) == &second) ? -9 : -7;
  EXPECT_EQ(list.Commit(), expected);
  EXPECT_EQ(list.CommitFailed(), expected);
  EXPECT_EQ(list.Clean(), expected);
  for (Participant* p : {&quiet, &first, &second}) EXPECT_EQ(p->calls, 3);
}

}  // namespace
