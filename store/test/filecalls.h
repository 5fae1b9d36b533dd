// The loop of a sweep that fails each call of each kind of the file door's
// calls (named in bksport.h) of a road in turn.
#ifndef FILECALLS_H
#define FILECALLS_H

#include <string>

#include "bksport.h"

using FileCallKind = bksport::NamedCall;

// For each kind, `one(kind, n, calls)` for n = 0 (the road without a fault,
// which sets `calls` to the calls of the kind it made) and n = 1 up to
// `calls`; the texts it answers (those of the offending cases) joined.
template <typename One>
std::string SweepFileCalls(One one) {
  std::string text;
  for (const FileCallKind& kind : bksport::kNamedCalls) {
    long calls = 0;
    for (int n = 0; n == 0 || n <= calls; ++n) text += one(kind, n, calls);
  }
  return text;
}

#endif
