// The points of the outermost local commit at which an observer that the
// process installs is called: after the index services committed, after
// each queued operation the flush carried out (with the number done so
// far), just before the storage transaction is committed, and, when the
// storage commit left its blocks to one recovery entry of the writers that
// meet in a group, once the base's lock is let go (the commit in its
// group's entry or waiting for it, not yet known to be on disk) and once
// the entry is durable, just before the commit answers. Without an
// observer, the default, nothing is called. A program that stops the
// process at one of them sees what a crash there leaves behind.
#ifndef ZRCOMMITPOINT_H
#define ZRCOMMITPOINT_H

#include <cstdint>

enum ZrLocalCommitPoint {
  ZR_COMMIT_INDEXES_COMMITTED = 1,
  ZR_COMMIT_OPERATION_FLUSHED = 2,
  ZR_COMMIT_BEFORE_STORAGE_COMMIT = 3,
  ZR_COMMIT_ENTRY_APPENDED = 4,
  ZR_COMMIT_ENTRY_DURABLE = 5,
};

// `operations`: the operations flushed so far at ZR_COMMIT_OPERATION_FLUSHED,
// else 0. It runs on the committing thread, under the base's writer lock
// (the last two points without it).
using ZrLocalCommitObserver = void (*)(ZrLocalCommitPoint point, uint32_t operations);

// Installs the observer of every local commit of the process (null removes
// it) and returns the one installed before.
ZrLocalCommitObserver ZrSetLocalCommitObserver(ZrLocalCommitObserver observer);
// Called by the commit at each point.
void ZrPassLocalCommitPoint(ZrLocalCommitPoint point, uint32_t operations);

#endif
