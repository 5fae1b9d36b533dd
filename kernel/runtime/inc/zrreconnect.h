// The reconnect of a remote base to its server, or to a backup server
// after a failure: the saved state of the base (ZrBaseReConnectContext),
// kept by the base's implementation record while the base is in reconnect
// mode, and the comparison of the saved administration stamps with those
// of the target server's database.
#ifndef ZRRECONNECT_H
#define ZRRECONNECT_H

#include <cstdint>
#include <memory>
#include <vector>

#include "zradmin.h"
#include "zrobjid.h"
#include "zrstring.h"
#include "zrtrhandle.h"

class ZrBase;
class ZrBaseReConnectContext;
class ZrBucketMap;
class ZrClassDict;
class ZrObjectSpace;
class ZrExecutableCollection;
class ZrObject;
class ZrOperation;
class ZrTransaction;
class ZrTransactionResource;

// Codes of a reconnect.
#define ERR_ZR_RECONNECT_DICT_VERSION (-2688)   // dictionary reconnect: the dictionary version is higher
#define ERR_ZR_RECONNECT_BASE_VERSION (-2683)   // base reconnect: the dictionary version is higher
#define ERR_ZR_RECONNECT_DICT_CREATION (-2689)  // dictionary reconnect: the creation stamp is newer
#define ERR_ZR_RECONNECT_BASE_CREATION (-2687)  // base reconnect: the database creation stamp is newer
#define ERR_ZR_RECONNECT_SURROGATE (-2684)      // base reconnect: the disk surrogate is higher
#define ERR_ZR_RECONNECT_MODIFIED (-2685)       // base reconnect: the open modification stamp is newer
#define ERR_ZR_RECONNECT_TRANSACTION (-2686)    // base reconnect: the transaction id is higher
#define ERR_ZR_RECONNECT_REPLAY (-2680)         // registering client objects on the backup server failed
#define ZR_RECONNECT_NOT_UP_TO_DATE 2681        // the database for failover is not up-to-date
#define ERR_ZR_NO_ROOT (-2063)                  // the process root is missing
#define ERR_ZR_MASTER_DICT_CALL (-2800)         // an invalid method invocation for class ZrMasterDict

// One operation to apply again after a reconnect, with the references it
// applies to: a collection over the handle's base and transaction, and the
// operation (owned; deleted with this item).
class ZrTxnReConnectOps {
 public:
  ZrTxnReConnectOps(ZrTransactionResourceHandle& handle, ZrOperation* operation);
  ZrTxnReConnectOps(const ZrTxnReConnectOps&) = delete;
  ZrTxnReConnectOps& operator=(const ZrTxnReConnectOps&) = delete;
  ~ZrTxnReConnectOps();

  // The collection's construction error, else the operation's.
  int GetCtrErr() const;
  ZrExecutableCollection* GetCollection() const { return collection_.get(); }
  ZrOperation* GetOperation() const { return operation_.get(); }

 private:
  std::unique_ptr<ZrExecutableCollection> collection_;
  std::unique_ptr<ZrOperation> operation_;
};

// The operations recorded for one transaction resource of the base. The
// reconnect detaches the resource from its transaction (kept) and attaches
// it again after the reopen; its transaction is kept here and must outlive
// the reconnect (or the context).
class ZrTxnReConnectContext {
 public:
  ZrTxnReConnectContext(ZrBaseReConnectContext* owner, ZrTransactionResourceHandle& handle,
                        ZrTransactionResource* resource);
  ZrTxnReConnectContext(const ZrTxnReConnectContext&) = delete;
  ZrTxnReConnectContext& operator=(const ZrTxnReConnectContext&) = delete;

  // Records an operation to replay (owned from here on).
  void AppendOp(ZrTxnReConnectOps* ops);

  ZrBaseReConnectContext* owner;
  ZrTransactionResourceHandle handle;
  ZrTransactionResource* resource;
  ZrTransaction* transaction;  // the resource's transaction when recorded
  // The resource is detached from its transaction and waits here to be
  // attached again (the context destroys it when it never is).
  bool kept = false;
  std::vector<std::unique_ptr<ZrTxnReConnectOps>> ops;
};

class ZrBaseReConnectContext {
 public:
  // Mode: 0 not reconnecting, 1 reconnecting, 3 reconnecting after a
  // failover.
  static constexpr unsigned short kIdle = 0;
  static constexpr unsigned short kReconnecting = 1;
  static constexpr unsigned short kFailover = 3;

  // An empty context with fresh stamp data.
  explicit ZrBaseReConnectContext(ZrBase* base);
  ZrBaseReConnectContext(const ZrBaseReConnectContext&) = delete;
  ZrBaseReConnectContext& operator=(const ZrBaseReConnectContext&) = delete;
  // Releases the dictionary's link and destroys the resources it still
  // keeps; in reconnect mode it also deletes the buckets it holds and
  // disconnects the base.
  virtual ~ZrBaseReConnectContext();

  // Saves the dictionary (one more link in the root), the admin's highest
  // surrogate and its stamp data.
  void Prepare(ZrClassDict* dictionary, ZrAdmin* admin);

  // The context of that resource (matched by resource or, once the
  // resource has ended, by its transaction); with create a new one is
  // appended when there is none, else null.
  ZrTxnReConnectContext* GetTxnContext(ZrTransactionResourceHandle& handle, ZrTransactionResource* resource,
                                       unsigned short create);
  // Applies every recorded operation in its transaction, resource by
  // resource in recording order, on the reopened base: 0, or -2680 when an
  // application failed or was interrupted (4102). The records stay.
  int ApplyRecorded();

  // Keeps every object of the base's object space that the application
  // still holds (one link each), with the transaction it works in; the
  // others are let go. Called before the old connection closes.
  void KeepObjectsInUse(ZrObjectSpace& space);
  // Enters the kept objects in the reopened base's object space, bound to
  // the resource of their transaction, and refreshes them there with the
  // resource's refresh setting: 0, or -2680 when an object could not be
  // entered or refreshed. The kept links are given back.
  int RestoreObjectsInUse();
  // The number of objects kept.
  size_t ObjectsInUse() const { return objectsInUse_.size(); }
  // Attaches the resource kept for the transaction (a resource recorded
  // without a transaction belongs to the base's default transaction) to
  // it again: 1 when attached, 0 when none is kept for it, else the
  // failure.
  int AttachKept(ZrTransaction* transaction);
  // Attaches every kept resource to its transaction (or the base's default
  // transaction): 0, or the first failure (those left stay kept).
  int AttachAllKept();

  // Takes the transaction out of every live context that lists it: its
  // records and the resources kept for it are destroyed, and the objects
  // in use it held go to their base's default transaction. Called by the
  // transaction's destruction, which holds its own section.
  static void ForgetTransaction(ZrTransaction* transaction);
  // The transactions this context lists (under the contexts' lock, which a
  // transaction's destruction takes to leave the lists).
  void ListedTransactions(std::vector<ZrTransaction*>& out) const;

  ZrBase* base;
  ZrClassDict* dictionary = nullptr;
  unsigned short mode = kIdle;
  ZrString server;
  ZrAdminStampData savedStamps;
  ZrObjId savedSurrogate;
  std::vector<std::unique_ptr<ZrTxnReConnectContext>> transactions;
  // The base's buckets between the old connection and the new one.
  std::unique_ptr<ZrBucketMap> buckets;

 private:
  // The resource of the base in the transaction after the reopen; the
  // base is registered there again when the reopen did not (a transaction
  // other than the default one). Null when it cannot be had.
  ZrTransactionResource* ResourceAgain(ZrTransaction* transaction);
  void ReleaseObjectsInUse();
  // Gives the link on the saved dictionary back.
  void ReleaseDictionary();

  struct HeldObject {
    ZrObject* object;
    ZrTransaction* transaction;
  };
  std::vector<HeldObject> objectsInUse_;
};

// The saved stamps of the old server against the target's: 0, a negative
// code of the verification table or the warning 2681. `dictionary` when
// the base being reconnected is the dictionary itself.
int ZrCompareReconnectStamps(const ZrAdminStampData& saved, const ZrObjId& savedSurrogate,
                             const ZrAdminStampData& target, const ZrObjId& targetSurrogate, bool dictionary);

#endif
