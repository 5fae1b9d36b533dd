// The note a watch hands to the application's callback: the object acted
// on and the watched object (on-demand references), the action, the depth
// and the lock mode of the watch, and, when known, who caused the action
// (the client id and transaction of the trigger).
#ifndef ZROBJNOTE_H
#define ZROBJNOTE_H

#include <cstdint>

#include "zrclientid.h"
#include "zrnote.h"
#include "zrondemand.h"
#include "zrwatch.h"

class ZrTransaction;

// The client and transaction whose action a note reports.
struct ZrNoteTrigger {
  ZrClientId clientId;
  const ZrTransaction* transaction = nullptr;
};

class ZrObjectNote : public ZrNote {
 public:
  ZrObjectNote() = default;
  // Copies both references; no trigger.
  ZrObjectNote(ZrOnDemand& object, ZrOnDemand& key, unsigned short action, ZrDepthMode depth,
               unsigned short lockMode)
      : object(object), key(key), action(action), depth(depth), lockMode(lockMode) {}
  ~ZrObjectNote() override;
  int GetID() const override { return ZR_NOTE_OBJECT; }

  // -2999 without trigger, -2509 when the trigger has no transaction;
  // else 1 when the first word of the client id of the object's own base
  // is the trigger's, 0 when it is not.
  int TriggeredBySameClient() const;
  // As TriggeredBySameClient, then 1 when the transaction (the own base's
  // current one for null) is the trigger's.
  int TriggeredBySameTransaction(ZrTransaction* transaction) const;

  ZrOnDemand object;
  ZrOnDemand key;
  unsigned short action = 0;
  ZrDepthMode depth = FLAT;
  unsigned short lockMode = NONE;
  const ZrNoteTrigger* trigger = nullptr;  // not owned; may be null
};

#endif
