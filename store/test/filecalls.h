// The kinds of file call of the file door, named, and the loop of a sweep
// that fails each call of each kind of a road in turn.
#ifndef FILECALLS_H
#define FILECALLS_H

#include <string>

#include "bksport.h"

struct FileCallKind {
  bksport::Call call;
  const char* name;
};

const FileCallKind kFileCalls[] = {
    {bksport::Call::kOpen, "open"},   {bksport::Call::kClose, "close"},     {bksport::Call::kRead, "read"},
    {bksport::Call::kWrite, "write"}, {bksport::Call::kSeek, "seek"},       {bksport::Call::kSync, "sync"},
    {bksport::Call::kSize, "size"},   {bksport::Call::kReserve, "reserve"}, {bksport::Call::kLock, "lock"},
    {bksport::Call::kName, "name"},   {bksport::Call::kDirectory, "dir"},   {bksport::Call::kQuery, "query"}};

// For each kind, `one(kind, n, calls)` for n = 0 (the road without a fault,
// which sets `calls` to the calls of the kind it made) and n = 1 up to
// `calls`; the texts it answers (those of the offending cases) joined.
template <typename One>
std::string SweepFileCalls(One one) {
  std::string text;
  for (const FileCallKind& kind : kFileCalls) {
    long calls = 0;
    for (int n = 0; n == 0 || n <= calls; ++n) text += one(kind, n, calls);
  }
  return text;
}

#endif
