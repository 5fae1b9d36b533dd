// The reconnect context of the Java binding: the kernel's context and the
// locks and refreshes queued per transaction for the next reconnect.
#ifndef JBIND_RECONNECT_H
#define JBIND_RECONNECT_H

#include <vector>

#include "zrjbind.h"
#include "zrobjid.h"
#include "zrreconnect.h"

class ZrTransaction;

namespace zrjbind {

// Reconnect contexts share the handle table under a kind of their own.
const HandleKind kReconnectContext = static_cast<HandleKind>(0x52);

struct RestoreOperation {
  jint transaction = 0;  // the handle: a transaction gone by then is skipped
  bool refresh = false;  // lock mode 0: refresh instead of locking
  unsigned short lockMode = 0;
  std::vector<ZrRef> refs;
};

struct ReconnectContext {
  explicit ReconnectContext(ZrBase* base) : kernel(base) {}
  ZrBaseReConnectContext kernel;
  std::vector<RestoreOperation> queued;
};

}  // namespace zrjbind

#endif
