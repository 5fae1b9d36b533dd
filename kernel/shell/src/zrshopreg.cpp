// The shell-operation registry list, and the kernel's registrations of the
// two placeholder codes of the replication init operation's earlier
// versions: they create no object and answer a protocol mismatch. The
// registrations of the other operation codes come with their classes.
#include "zrshopreg.h"

#include "zrerrcodes.h"

ZrShellOperationReg*& ZrShellOperations() {
  static ZrShellOperationReg* head = nullptr;
  return head;
}

ZrShellOperationReg::ZrShellOperationReg(unsigned long operationCode,
                                         ZrShellOperationCallback callback)
    : next_(ZrShellOperations()), operationCode_(operationCode), callback_(callback) {
  ZrShellOperations() = this;
}

ZrShellOperationReg::~ZrShellOperationReg() {
  for (ZrShellOperationReg** link = &ZrShellOperations(); *link != nullptr; link = &(*link)->next_) {
    if (*link == this) {
      *link = next_;
      return;
    }
  }
}

namespace {

int OldReplicationInit(unsigned long, ZrServerAdminShell*, ZrDatabaseShell*, ZrJobAdapter&,
                       ZrJobAdapter&, ZrShellOperation** slot) {
  if (slot != nullptr) {
    *slot = nullptr;  // nothing to create or destroy
    return 0;
  }
  return ERR_ZR_PROTOCOL_VERSION;
}

ZrShellOperationReg oldReplicationInit0(0x4000002b, OldReplicationInit);
ZrShellOperationReg oldReplicationInit1(0x4001002b, OldReplicationInit);

}  // namespace
