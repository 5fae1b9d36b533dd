// The watch note's questions about its trigger: whether the action that
// the note reports came from this client, and from a given transaction.
#include "zrobjnote.h"

#include "zrbase.h"
#include "zrerrcodes.h"
#include "zrobjcodes.h"

ZrObjectNote::~ZrObjectNote() = default;

int ZrObjectNote::TriggeredBySameClient() const {
  if (trigger == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  if (trigger->transaction == nullptr) return ERR_ZR_NO_TRIGGER_TRANSACTION;
  ZrBase* base = object.GetBase();
  if (base == nullptr) return 0;
  return base->GetClientId().GetFirst() == trigger->clientId.GetFirst() ? 1 : 0;
}

int ZrObjectNote::TriggeredBySameTransaction(ZrTransaction* transaction) const {
  const int sameClient = TriggeredBySameClient();
  if (sameClient <= 0) return sameClient;
  if (transaction == nullptr) {
    ZrBase* base = object.GetBase();
    transaction = base != nullptr ? base->CurrentTransaction() : nullptr;
  }
  return transaction == trigger->transaction ? 1 : 0;
}
