// The on-demand set ZrOnDemandSet: an object set whose elements are whole
// on-demand records held in place in the inner set. An element that holds
// its object (pinned) keeps that link while it is in the set; copies made
// for the set pin as their source does and elements unpin when they go.
// The read-ahead window loads the next objects of the set in one request
// and exists only for databases reached through a server: locally
// SetReadAhead is accepted without effect.
#ifndef ZRONDSET_H
#define ZRONDSET_H

#include "zrobjset.h"
#include "zrondemand.h"

class ZrOnDemandSet : public ZrObjectSet {
 public:
  // A new set of on-demand references to the class; missing on-demand and
  // set descriptions are created.
  static ZrOnDemandSet* Make(ZrBase* base, const ZrString& className, int setType);
  ZrOnDemandSet(ZrSetType type, ZrBase* base, int initialCount);
  // Clears the set and deletes the inner set itself.
  ~ZrOnDemandSet() override;

  int baseGet(ZrObject** out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
              const ZrWatchSpec* watch) override;
  int odGet(ZrOnDemand& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
            const ZrWatchSpec* watch) override;
  int nts_Append(ZrOnDemand& element) override;
  int nts_Append(ZrObject* element, int flag) override;
  // What nts_Append(ZrOnDemand(resource, reference)) does, the element made
  // in its place in the set; a derived set's own nts_Append is called as
  // it is.
  int nts_AppendRef(const ZrTransactionResource* resource, const ZrRef& reference);
  // nts_AppendRef of refs[0..count) one after the other, the set's kind
  // asked once for them; the first refusal ends it with its code, the
  // references before it staying appended.
  int nts_AppendRefs(const ZrTransactionResource* resource, const ZrRef* refs, uint32_t count);
  // -2012 without base, -2002 for a count with bit 15; 0 and nothing kept
  // for a local base.
  int SetReadAhead(unsigned short count) override;
  int Unget(ZrOnDemand& element, const ZrLockSpec* lock, const ZrWatchSpec* watch) override;
  int Unget(ZrObject* element, const ZrLockSpec* lock, const ZrWatchSpec* watch) override;
  int Insert(ZrOnDemand& element) override;
  int Insert(ZrObject* element, int flag) override;
  int Append(ZrOnDemand& element) override;
  int Append(ZrObject* element, int flag) override;
  int Put(ZrOnDemand& element) override;
  int Put(ZrObject* element, int flag) override;
  int Delete(int flag) override;
  int Clear() override;
  // The elements that satisfy the query go to `result`, or, without one,
  // the set is reduced to them (zrsetquery.cpp).
  int Query(ZrBasicQuery* query, ZrObjectSet* result, const ZrLockSpec* lock, const ZrWatchSpec* watch,
            const ZrParameterSet* parameters) override;

  // The element at the current position must name the object (-2018): it
  // is made to hold the object (its link taken), or to give it back.
  int PinObject(ZrObject* object);
  int UnpinObject(ZrObject* object);
  // Put without the locks.
  int nts_Put(ZrOnDemand& element);

  // The element at a position (null outside).
  ZrOnDemand* ElementAt(uint32_t position) { return static_cast<ZrOnDemand*>(ZrObjectSet::ElementAt(position)); }

 protected:
  // Copying is refused (assertion "0").
  ZrOnDemandSet(const ZrOnDemandSet& other);

 private:
  // The transactions of both resources must be the same.
  int CheckOnDemandTransaction(const ZrOnDemand& element);
  // A valid new element passes the type check and takes the set's masks.
  int Admit(ZrOnDemand& element);
  // An on-demand of an object: -2012 without base or identifier.
  static int FromObject(ZrObject* object, ZrOnDemand& element);
  int32_t windowStart_ = -1;
  uint16_t windowCount_ = 0;
};

#endif
