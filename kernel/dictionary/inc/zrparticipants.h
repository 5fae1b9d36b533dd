// The participant list of a transaction resource: the objects that take
// part in its commit, kept once each and ordered by address (compared as
// pointers, never as a difference cut to 32 bits), and the three
// broadcasts of the resource's life: during commit, when a commit fails
// and when the resource is cleaned. A broadcast calls every participant in
// list order and answers the first non-zero result.
#ifndef ZRPARTICIPANTS_H
#define ZRPARTICIPANTS_H

#include <cstdint>

#include "zrvarray.h"

class ZrTransResParticipant {
 public:
  virtual ~ZrTransResParticipant() = default;
  // Non-zero when the object takes part in the resource's commit.
  virtual int TakesPart() = 0;
  virtual int OnCommit() = 0;
  virtual int OnCommitFailed() = 0;
  virtual int OnClean() = 0;
};

class ZrTransResParticipantList {
 public:
  ZrTransResParticipantList();

  // A participant that takes part and is not listed yet is inserted at its
  // place; 0, or the list's error.
  int Add(ZrTransResParticipant* participant);
  // A participant that takes part and is listed is removed; 0.
  int Remove(ZrTransResParticipant* participant);
  uint32_t GetNum() const { return list_.GetCount(); }
  ZrTransResParticipant* Get(uint32_t index);

  int Commit();
  int CommitFailed();
  int Clean();

 private:
  // The first index whose entry is not below `participant`.
  uint32_t LowerBound(ZrTransResParticipant* participant);
  int Broadcast(int (ZrTransResParticipant::*operation)());

  ZrLList list_;
};

#endif
