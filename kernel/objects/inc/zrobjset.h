// The persistent set of objects ZrObjectSet as an interface: its 39 virtual
// operations in their order and its own lock, so that the sets derived from
// it (the dictionary's sets, the class extent) keep their slots; its
// binding to a transaction resource and the sizing of its inner set. The
// element store, locks and watches of the set join this class with the
// object layer; until then its operations answer -2999 and no inner set is
// made.
#ifndef ZROBJSET_H
#define ZROBJSET_H

#include <cstdint>

#include "zrcallbk.h"
#include "zrcrits.h"
#include "zrobject.h"
#include "zrset.h"
#include "zrtrhandle.h"

class ZrBasicQuery;
class ZrOnDemand;

// How a set holds its elements: 1 whole on-demand references, 2 pointers.
enum ZrAccessMethod : int32_t { ZrACCESS_ONDEMAND = 1, ZrACCESS_POINTER = 2 };
// The inner set of a set: 1 array, 2 list, 3 hash, 4 none (the extent).
enum ZrSetType : int32_t { ZrSET_C = 1, ZrSET_L = 2, ZrSET_H = 3, ZrSET_NONE = 4 };

class ZrObjectSet : public ZrCallback {
 public:
  ZrObjectSet(ZrAccessMethod method, ZrSetType type, ZrBase* base, int expectedSize,
              ZrTransaction* transaction);

  // ---- Virtual operations in slot order (after GetID, Notify, _Notify).
  ~ZrObjectSet() override;
  virtual int baseGet(ZrObject** out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
                      const ZrWatchSpec* watch);
  virtual int odGet(ZrOnDemand& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
                    const ZrWatchSpec* watch);
  virtual int baseFind(ZrRef& reference);
  virtual int nts_Append(ZrOnDemand& element);
  virtual int nts_Append(ZrObject* element, int flag);
  // The "no class" identifier here; typed sets name their own.
  virtual const ZrClassIdentifier& GetClassIdentifier() const;
  virtual const ZrClassIdentifier& GetDescIdentifier() const;
  virtual int Assign(ZrBase* base, ZrTransaction* transaction);
  virtual int Seek(long offset, ZrSeekMode mode);
  virtual uint32_t GetNum();
  virtual int SetReadAhead(unsigned short count);
  virtual int Unget(ZrOnDemand& element, const ZrLockSpec* lock, const ZrWatchSpec* watch);
  virtual int Unget(ZrObject* element, const ZrLockSpec* lock, const ZrWatchSpec* watch);
  virtual int Insert(ZrOnDemand& element);
  virtual int Insert(ZrObject* element, int flag);
  virtual int Append(ZrOnDemand& element);
  virtual int Append(ZrObject* element, int flag);
  virtual int Put(ZrOnDemand& element);
  virtual int Put(ZrObject* element, int flag);
  virtual int Delete(int flag);
  virtual int Clear();
  virtual void SetExpectedNum(uint32_t count);
  virtual uint32_t GetExpectedNum();
  virtual int Lock(const ZrLockSpec* lock, const ZrWatchSpec* watch);
  virtual int Unlock(const ZrLockSpec* lock, const ZrWatchSpec* watch);
  virtual int Watch(const ZrWatchSpec* watch);
  virtual int UnsetWatch(const ZrWatchSpec* watch);
  virtual int Query(ZrBasicQuery* query, ZrObjectSet* result, const ZrLockSpec* lock,
                    const ZrWatchSpec* watch, const ZrParameterSet* parameters);
  virtual int GetCurrentPos();
  virtual int CheckOut(ZrWorkspace* workspace, ZrDepthMode depth, unsigned short flags);
  virtual int UpdateSource(ZrDepthMode depth, unsigned short flags);
  virtual int CheckIn(ZrDepthMode depth);
  // The set's own lock.
  virtual void BeginCriticalSection();
  virtual void EndCriticalSection();
  // The set itself, for every identifier.
  virtual void* GetAddressPoint(const ZrClassIdentifier& identifier);

  ZrBase* GetBase() const { return base_; }
  ZrAccessMethod GetAccessMethod() const { return method_; }
  ZrSetType GetSetKind() const { return type_; }
  // The transaction of the resource the set is bound to; null unbound.
  ZrTransaction* GetTransaction() const { return resource_.GetTransaction(); }
  const ZrTransactionResourceHandle& GetTransactionResourceHandle() const { return resource_; }
  // Binds the set to a resource and its base; -2002 for none.
  int _Assign(ZrTransactionResource* resource);
  // The inner set's capacity in elements: forwarded to it; 0 without one.
  int SetMemorySize(uint32_t count);
  uint32_t GetMemorySize() const;

 protected:
  ZrObjectSet(const ZrObjectSet&) = delete;
  ZrObjectSet& operator=(const ZrObjectSet&) = delete;

  ZrBase* base_;
  ZrAccessMethod method_;
  ZrSetType type_;
  uint32_t expected_ = 0;
  ZrTransactionResourceHandle resource_;
  ZrSet* rep_ = nullptr;  // the inner set, owned; none for set types 0 and 4

 private:
  ZrMTObj lock_;
};

#endif
