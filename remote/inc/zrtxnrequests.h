// Bodies that the server reads of a client's transaction requests and of
// the administration lock batches: Register Transaction (0x1013), the
// read-consistent set of Commit Transaction (0x1011) and the references of
// LockWatch and UnlockWatch (0x3023, 0x3024). `v` is the client's version.
#ifndef ZRTXNREQUESTS_H
#define ZRTXNREQUESTS_H

#include <cstdint>
#include <vector>

#include "zrobjid.h"

class ZrZarnComJob;

// 0x1013: the handle; from 0x605 the flags; from 0x607 the model word with
// a lock mode for its bit 0x4 and a watch mode for its bit 0x8. `hasModel`
// tells whether the model word came. The first failing read's code.
struct ZrRegisterTxnRead {
  uint32_t handle = 0;
  uint32_t flags = 0;
  bool hasModel = false;
  uint32_t modelFlags = 0;
  uint16_t lockMode = 0;
  uint16_t watchMode = 0;
};
int ZrGetRegisterTxnRequest(ZrZarnComJob* codec, uint16_t v, ZrRegisterTxnRead& body);

// A count and that many object identifiers (0x1011 from 0x950), checked
// against what the body holds before any is read.
int ZrGetObjectIds(ZrZarnComJob* codec, std::vector<ZrObjId>& ids);

// The count and the references of a lock batch after its lock/watch pair,
// checked against the body before any is read.
int ZrGetReferences(ZrZarnComJob* codec, std::vector<ZrRef>& refs);

#endif
