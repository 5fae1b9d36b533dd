// The implementation record of a base, as far as the runtime reaches it:
// the base's callback hub, which every hub of the base's transaction
// resources falls back to. Encryption descriptions, the reconnect context
// and the parameters join this record with the session layer.
#ifndef ZRBASEIMPL_H
#define ZRBASEIMPL_H

#include "zrexcmgr.h"

class ZrBaseImpl : public ZrExcMgr {
 public:
  explicit ZrBaseImpl(ZrBase* base);
  ~ZrBaseImpl() override;
};

#endif
