// The participant list of a transaction resource.
#include "zrparticipants.h"

#include <functional>

// Keeps the participants as a pointer array sorted by address and without duplicates, so Add and
// Remove find their place through the binary search in LowerBound. Commit, CommitFailed and Clean
// each pass one notification to the listed participants in address order, through Broadcast.
ZrTransResParticipantList::ZrTransResParticipantList() : list_(sizeof(ZrTransResParticipant*)) {}

ZrTransResParticipant* ZrTransResParticipantList::Get(uint32_t index) {
  void** slot = list_.PtrElement(index);
  return slot != nullptr ? static_cast<ZrTransResParticipant*>(*slot) : nullptr;
}

uint32_t ZrTransResParticipantList::LowerBound(ZrTransResParticipant* participant) {
  uint32_t low = 0;
  uint32_t high = GetNum();
  // std::less gives a total order over unrelated pointers, which a plain < does not promise.
  std::less<const void*> before;
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    if (before(Get(middle), participant)) low = middle + 1;
    else high = middle;
  }
  return low;
}

int ZrTransResParticipantList::Add(ZrTransResParticipant* participant) {
  if (participant == nullptr || participant->TakesPart() == 0) return 0;
  const uint32_t at = LowerBound(participant);
  // LowerBound may answer GetNum(), so the range is tested before the slot is read.
  if (at < GetNum() && Get(at) == participant) return 0;
  return list_.Insert(at, &participant);
}

int ZrTransResParticipantList::Remove(ZrTransResParticipant* participant) {
  if (participant == nullptr || participant->TakesPart() == 0) return 0;
  const uint32_t at = LowerBound(participant);
  if (at < GetNum() && Get(at) == participant) return list_.Delete(at, 0);
  return 0;
}

int ZrTransResParticipantList::Broadcast(int (ZrTransResParticipant::*operation)()) {
  int first = 0;
  for (uint32_t i = 0; i < GetNum(); ++i) {
    // A failure does not stop the loop: the later participants are still called, and results 0,
    // -5, 3 give -5.
    const int result = (Get(i)->*operation)();
    if (first == 0) first = result;
  }
  return first;
}

int ZrTransResParticipantList::Commit() { return Broadcast(&ZrTransResParticipant::OnCommit); }
int ZrTransResParticipantList::CommitFailed() { return Broadcast(&ZrTransResParticipant::OnCommitFailed); }
int ZrTransResParticipantList::Clean() { return Broadcast(&ZrTransResParticipant::OnClean); }
