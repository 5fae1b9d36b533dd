// What the parts of the file transaction manager share: objects made and
// destroyed through the allocation door, the names of the operations and
// steps of its failure reports, its assertions, and time stamp arithmetic.
#ifndef FTINTERNAL_H
#define FTINTERNAL_H

#include <new>
#include <utility>

#include "tbheader.h"
#include "zrassert.h"
#include "zrport.h"

namespace ft {

// An object in memory of the allocation door; null when there is none.
template <typename T, typename... Arguments>
T* Make(Arguments&&... arguments) {
  void* room = zrport::Allocate(sizeof(T));
  return room != nullptr ? new (room) T(std::forward<Arguments>(arguments)...) : nullptr;
}

template <typename T>
void Destroy(T* object) {
  if (object == nullptr) return;
  object->~T();
  zrport::Free(object);
}

// Operations of the failure reports.
const int kOpRead = 1;             // read through the levels
const int kOpWrite = 2;            // write into a level
const int kOpLevelCommit = 3;      // commit of a level
const int kOpNestedCommit = 4;
const int kOpCommitNormal = 5;     // outermost commit in NORMAL
const int kOpCommitBackup = 6;     // commit in EXTERNAL_BACKUP
const int kOpEndBackup = 7;        // end of an external backup
const int kOpCommitGroup = 8;      // commit in GROUP_COMMIT
const int kOpGroupCommit = 9;      // physical group commit
const int kOpConsistency = 10;     // consistency point
// Steps.
const int kStepAbandon = 6;        // abandoning a level
const int kStepCommitted = 7;      // Committed callback
const int kStepAborted = 8;        // Aborted callback
const int kStepCache = 4097;       // cache write
const int kStepGrowth = 4098;
const int kStepFile = 4099;        // write to the database file
const int kStepLower = 4100;       // write into the lower level
const int kStepLog = 4101;         // logging or synchronising the recovery file

// The manager's internal invariants.
inline void Check(bool holds, const char* expression, int line) {
  if (!holds) ZARN_assert(expression, "src\\ftrans", line);
}

// Time stamps: the local time now, one second later, and their order.
TbStamp StampNow();
TbStamp StampPlusSecond(const TbStamp& stamp);
int StampCompare(const TbStamp& a, const TbStamp& b);

}  // namespace ft

#endif
