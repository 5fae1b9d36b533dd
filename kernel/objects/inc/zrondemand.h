// The on-demand reference ZrOnDemand: a reference to a persistent object
// with the transaction resource of the database that holds the object (the
// own handle) and, for a reference into another database, the resource of
// the database in which the reference is kept (the parent handle). This is
// the part that storing and loading object data works with: the fields,
// construction, copying, the reference and the handles, the virtual
// operations in their order. Loading the object, pinning, locks, watches,
// deleting and opening a foreign database join with the object layer
// (-2999 until then).
#ifndef ZRONDEMAND_H
#define ZRONDEMAND_H

#include <cstdint>

#include "zrcallbk.h"
#include "zrobjid.h"
#include "zrtrhandle.h"

class ZrClassIdentifier;
class ZrLockSpec;
class ZrMetaTypeHandle;
class ZrObject;
class ZrWatchSpec;

class ZrOnDemand : public ZrCallbackBase {
 public:
  // Flag bit 0: the reference holds one link on its loaded object; bits 1
  // to 3 belong to the on-demand set.
  static const uint16_t kPinned = 0x1;

  // Empty: invalid reference, no handles, flags 0.
  ZrOnDemand();
  // Empty reference, own handle the given resource.
  explicit ZrOnDemand(const ZrTransactionResource* resource);
  // The reference copied; the resource becomes the parent handle when the
  // reference carries a database number (the own handle stays empty), else
  // the own handle.
  ZrOnDemand(const ZrTransactionResource* resource, const ZrRef& reference);
  // Type handles, both handles and the reference; flags 0.
  ZrOnDemand(const ZrOnDemand& other);
  ZrOnDemand& operator=(const ZrOnDemand& other);

  // ---- Virtual operations in slot order.
  ~ZrOnDemand() override;
  ZrRef& GetID(ZrRef& reference) override;
  // The "no class" identifier for both; typed references name theirs.
  virtual const ZrClassIdentifier& GetClassIdentifier() const;
  virtual const ZrClassIdentifier& GetDescIdentifier() const;
  // The reference itself, for every identifier.
  virtual void* GetAddressPoint(const ZrClassIdentifier& identifier);

  const ZrRef& GetRef() const { return ref_; }
  // A different reference replaces the current one, unpinning first.
  int nts_SetRef(const ZrRef& reference);
  // Equal when the same reference or equal references.
  int operator==(const ZrOnDemand& other) const { return this == &other || (ref_ == other.ref_) != 0; }

  const ZrTransactionResourceHandle& GetOwnHandle() const { return own_; }
  const ZrTransactionResourceHandle& GetParentHandle() const { return parent_; }
  void SetOwnHandle(const ZrTransactionResource* resource) { own_ = resource; }
  void SetParentHandle(const ZrTransactionResource* resource) { parent_ = resource; }
  // The own handle's transaction.
  ZrTransaction* GetTransaction() const { return own_.GetTransaction(); }

  void SetTypeHandles(ZrMetaTypeHandle* classHandle, ZrMetaTypeHandle* descHandle);
  ZrMetaTypeHandle* GetClassTypeHandle() const { return classHandle_; }
  ZrMetaTypeHandle* GetDescTypeHandle() const { return descHandle_; }

  uint16_t GetFlags() const { return flags_; }
  void SetFlags(uint16_t flags) { flags_ = flags; }
  unsigned short IsResponsible() const { return (flags_ & kPinned) != 0; }
  // Loads (and with `pin` pins) the referenced object, and releases it
  // again: these join with the object layer (-2999 until then).
  int Get(ZrObject*& object, const ZrLockSpec* lock, const ZrWatchSpec* watch, unsigned short pin);
  int Unget(ZrObject* object, const ZrLockSpec* lock, const ZrWatchSpec* watch);
  // 0 when not pinned; dropping a pin joins with the object layer.
  int UnpinObject(ZrObject* object = nullptr);
  // Opens the database that a foreign reference names through the parent
  // base: -2201 without a parent base; the parent's directory of bases
  // joins with the object layer.
  int OpenForeignBase();

 private:
  ZrMetaTypeHandle* classHandle_ = nullptr;  // not owned
  ZrMetaTypeHandle* descHandle_ = nullptr;   // not owned
  ZrTransactionResourceHandle parent_;
  ZrTransactionResourceHandle own_;
  ZrRef ref_;
  uint16_t flags_ = 0;
};

#endif
