// The reconnect context of the Java binding: the kernel's context, the
// database handle it was made for, and the transaction handle of each
// transaction context that _restoreLocks filled.
#ifndef JBIND_RECONNECT_H
#define JBIND_RECONNECT_H

#include <utility>
#include <vector>

#include "zrjbind.h"
#include "zrreconnect.h"

namespace zrjbind {

// Reconnect contexts share the handle table under a kind of their own.
const HandleKind kReconnectContext = static_cast<HandleKind>(0x52);

struct ReconnectContext {
  ReconnectContext(ZrBase* base, jint handle) : kernel(base), database(handle) {}
  ZrBaseReConnectContext kernel;
  jint database;  // the handle: a database gone by then is not touched
  // The transaction handle of each transaction context (0: the database's
  // default transaction); a transaction gone by then is dropped.
  std::vector<std::pair<ZrTxnReConnectContext*, jint>> transactions;
};

}  // namespace zrjbind

#endif
