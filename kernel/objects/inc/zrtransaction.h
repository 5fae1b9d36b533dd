// Transactions: one transaction groups an application's work on one or
// several databases through one resource per base. It begins, commits,
// aborts and checkpoints nesting levels on every resource in registration
// order, runs the two-phase vote, carries the defaults that new resources
// take, and hands change sets to validators.
#ifndef ZRTRANSACTION_H
#define ZRTRANSACTION_H

#include <cstdint>

#include "zrcrits.h"
#include "zrint64.h"
#include "zrlinkedlist.h"
#include "zrstring.h"
#include "zrtrares.h"
#include "zrvarray.h"

class ZrBase;
class ZrClient;
class ZrClientId;
class ZrErrorDetails;
class ZrObject;
class ZrOnDemandSet;
class ZrParameterSet;

// 1 no, 2 yes; other values pass through.
enum ZrTransactionVote : int32_t { ZrVoteNo = 1, ZrVoteYes = 2 };

// Resource pointers in registration order.
class ZrTransactionResourceList : public ZrCList {
 public:
  ZrTransactionResourceList() : ZrCList(sizeof(ZrTransactionResource*)) {}
  // The list's answer past the end.
  int GetTransaction(uint32_t index, ZrTransactionResource*& resource);
  ZrTransactionResource* FindByBase(const ZrBase* base);
  unsigned short Contains(const ZrTransactionResource* resource);
  int Remove(const ZrTransactionResource* resource);
  int Append(ZrTransactionResource* resource) { return Insert(GetCount(), &resource); }
  ZrTransactionResource* At(uint32_t index);
  // The highest resource level, 0 for an empty list.
  int32_t GetMaxLevel();
};

class ZrTransaction;

// What a validator sees: the resource, its base and the new, updated and
// deleted objects. The three sets are made together at the first request
// of any of them, from the resource's store and delete queue, and belong
// to the change set.
class ZrTransactionChangeSet {
 public:
  explicit ZrTransactionChangeSet(ZrTransactionResource* resource) : resource_(resource) {}
  ~ZrTransactionChangeSet();

  ZrTransaction* GetTransaction() const;
  ZrTransactionResource* GetResource() const { return resource_; }
  ZrBase* GetBase() const;
  int GetNewObjects(ZrOnDemandSet*& set);
  int GetUpdatedObjects(ZrOnDemandSet*& set);
  int GetDeletedObjects(ZrOnDemandSet*& set);
  // Where a queued operation of that kind goes: 0 new, 1 updated, 2
  // deleted, -1 skipped; -2999 for an unknown kind.
  static int SortKind(int32_t kind);

 private:
  ZrTransactionChangeSet(const ZrTransactionChangeSet&) = delete;
  ZrTransactionChangeSet& operator=(const ZrTransactionChangeSet&) = delete;
  int Get(int which, ZrOnDemandSet*& set);
  int Fill();

  ZrTransactionResource* resource_;
  ZrOnDemandSet* sets_[3] = {nullptr, nullptr, nullptr};  // owned: new, updated, deleted
  int filled_ = 1;  // 1 until filled, then the fill's result
};

class ZrTransactionValidatorInterface {
 public:
  virtual ~ZrTransactionValidatorInterface() = default;
  // 1 rejects the commit; anything else accepts.
  virtual int Validate(ZrTransactionChangeSet& changes) = 0;
};

class ZrTransaction : public ZrMTObj {
 public:
  // Flags.
  static constexpr uint32_t kRepair = 0x1;
  static constexpr uint32_t kModelLock = 0x2;
  static constexpr uint32_t kModelWatch = 0x4;
  static constexpr uint32_t kModelKeepCopies = 0x8;
  static constexpr uint32_t kAbortingImplicit = 0x80;

  ZrTransaction(const char* name, ZrODMG_ModellSpec* spec);
  explicit ZrTransaction(ZrTransactionModelSpec* spec = nullptr);
  ZrTransaction(const char* name, ZrTransactionModelSpec* spec);
  ~ZrTransaction() override;
  virtual void* Cast2d_Transaction() { return nullptr; }

  int Begin();
  int Commit();
  int Abort();
  int CheckPoint();
  int Prepare();
  // Creates the base's resource of this transaction's kind and attaches it.
  int RegisterResource(ZrBase* base, void* objectSpace, const ZrParameterSet* parameters);
  // Attaches a resource made by the caller (a kind of its own).
  int AttachResource(ZrTransactionResource* resource);
  int DeregisterResource(ZrBase* base);
  // Takes the base's resource out of this transaction without destroying
  // it, released on the server (a reconnect keeps it to attach it again).
  int DetachResource(ZrBase* base);
  ZrTransactionResource* GetResource(const ZrBase* base);
  uint32_t GetServerTransaction(const ZrBase* base);
  // With a resource for the base: the base's client id whose transaction
  // word is the resource's server transaction id; else left as it is.
  ZrClientId& GetClientId(const ZrBase* base, ZrClientId& id);
  int SetUseShadowIndexes(unsigned short on);
  int SetRefreshOnAbort(unsigned short on);
  int SetCheckPoint(unsigned short count);
  int SetLockSpec(const ZrLockSpec* spec);
  int SetWatchSpec(const ZrWatchSpec* spec);
  int SetValidator(ZrTransactionValidatorInterface* validator);
  int GetStartStamp(ZrInt64& stamp);
  int GetTimeStamp(ZrInt64& stamp);
  int ActivateAccessPattern(const ZrString& name);
  int ActivateAccessPattern(ZrBase* base, const ZrString& name);
  ZrErrorDetails* GetErrorDetails();

  int32_t GetLevel() const { return level_; }
  // A base-level transaction follows its resource's level.
  void SetLevel(int32_t level) { level_ = level; }
  uint32_t GetFlags() const { return flags_; }
  void SetFlags(uint32_t flags) { flags_ = flags; }
  unsigned short GetUseShadowIndexes() const { return useShadowIndexes_; }
  const ZrString& GetName() const { return name_; }
  void SetName(const ZrString& name) { name_ = name; }
  ZrODMG_ModellSpec* GetModelSpec() const { return model_; }
  // The client the transaction was made for; null for none.
  const ZrClient* GetClient() const { return client_; }
  ZrTransactionResourceList& GetResources() { return resources_; }
  // The transaction's entry in the process's table of living items: one
  // who keeps its address and serial, without holding the transaction,
  // asks ZrCheckedListItem::Lives whether it still exists (a transaction
  // made later at the same address has a serial of its own).
  const ZrCheckedListItem& GetLifeMark() const { return life_; }

  // Makes this transaction the thread's current one for a scope: -4007
  // when another one is current and the behaviour is not 2.
  class Current {
   public:
    explicit Current(ZrTransaction* transaction);
    ~Current();
    int Result() const { return result_; }

   private:
    Current(const Current&) = delete;
    Current& operator=(const Current&) = delete;
    ZrTransaction* previous_ = nullptr;
    bool restore_ = false;
    int result_ = 0;
  };

 protected:
  ZrTransaction(const ZrClient* client, ZrTransactionModelSpec* spec);

 private:
  ZrTransaction(const ZrTransaction&) = delete;
  ZrTransaction& operator=(const ZrTransaction&) = delete;

  void ApplyModelSpec(ZrTransactionModelSpec* spec);
  // `deregister`: the server learns of it (a remote base's resource).
  int Detach(ZrTransactionResource* resource, bool clean, bool destroy, bool deregister = true);
  ZrTransactionResource* MakeResource(ZrBase* base, unsigned short shadow, ZrObjectSpace* space);
  int ReplaceResources();
  int Optimistic(int error);

  const ZrClient* client_ = nullptr;
  ZrLockSpec* lock_ = nullptr;
  ZrWatchSpec* watch_ = nullptr;
  ZrODMG_ModellSpec* model_ = nullptr;
  ZrTransactionResourceList resources_;
  ZrString name_;
  ZrString accessPattern_;
  int32_t level_ = 0;
  uint32_t flags_ = 0;
  unsigned short checkPoint_ = 0;
  unsigned short useShadowIndexes_ = 1;
  unsigned short refreshOnAbort_ = 0;
  ZrCheckedListItem life_;
};

// A transactional in-memory copy of a stored object for another
// transaction: the object space joins with the object manager, so the copy
// answers -2999 after the argument checks until then.
int ZrCreateTransactionalObject(ZrObject* object, ZrTransaction* transaction, ZrObject*& out);

#endif
