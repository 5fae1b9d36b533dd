// Executable collections: a batch of references of one base and one
// transaction to which one operation (lock, watch, unlock, unset watch,
// refresh, delete, pre-load, index or unindex a member) is applied at once.
// Objects in memory get their Pre and Post hooks around the batch; the
// batch itself runs as one shell operation on the base's database shell,
// and every element keeps its own result code.
#ifndef ZREXCOLL_H
#define ZREXCOLL_H

#include <memory>

#include "zrrefer.h"
#include "zrseal.h"
#include "zrwatch.h"

class ZrIntList;
class ZrParameterSet;
class ZrSealVerifyDataList;
class ZrString;

// 0 goes on after a failing element; 1 stops at the first one and undoes.
enum ZrErrorBehavior : int32_t { ZrContinueOnError = 0, ZrStopOnError = 1 };

// A handle over a body object that does the work. The inline members that forward go through body_
// without a null test, so none of them may be called after Detach or on a handle built from a null
// body.
class ZrExecutableCollection {
 public:
  ZrExecutableCollection(ZrBase* base, ZrTransaction* transaction);
  // Adopts the given body. As the handle deletes its body, the same body must not be given to a
  // second handle, and the caller must not delete it.
  explicit ZrExecutableCollection(_ZrExecutableCollection* body) : body_(body) {}
  // Copying is declared rather than left to the compiler because a memberwise copy would leave two
  // handles deleting one body.
  ZrExecutableCollection(const ZrExecutableCollection&);
  ZrExecutableCollection& operator=(const ZrExecutableCollection&);
  ~ZrExecutableCollection();

  // A constructor cannot return a code, so the error of building the body is kept there and asked
  // for here. ExecuteCheckParameter answers with it too, before the operation's own error.
  int GetCtrErr() const { return body_->GetCtrErr(); }
  int Add(ZrObject* object) { return body_->Add(object); }
  int Add(ZrOnDemand* onDemand) { return body_->Add(onDemand); }
  int Add(const ZrRef& ref);
  int AddElementsOf(ZrObjectSet& set) { return body_->AddElementsOf(set); }
  // Reads the other handle's body directly, so the other collection must still have one; a
  // detached handle must not be passed.
  int AddElementsOf(const ZrExecutableCollection& other) { return body_->AddElementsOf(*other.body_); }
  // The body's second argument is fixed to 1 here and in the overload below; a caller that needs
  // another value has to go through GetBody.
  int Delete(ZrObject* object) { return body_->Delete(object, 1); }
  int Delete(ZrOnDemand* onDemand) { return body_->Delete(onDemand, 1); }
  int DeleteElementsOf(ZrObjectSet& set) { return body_->DeleteElementsOf(set); }
  int DeleteElementsOf(const ZrExecutableCollection& other) { return body_->DeleteElementsOf(*other.body_); }
  int DeleteAllElements() { return body_->DeleteAllElements(); }
  unsigned short IsElement(ZrObject* object) const { return body_->IsElement(object); }
  unsigned short IsElement(ZrOnDemand* onDemand) const { return body_->IsElement(onDemand); }
  unsigned short IsEmpty() const { return body_->IsEmpty(); }
  unsigned long GetNum() const { return body_->GetCount(); }
  int Apply(ZrOperation* operation) { return body_->Apply(operation); }

  // The body stays owned by the handle, so the pointer is good only while the handle lives, unless
  // Detach is called first.
  _ZrExecutableCollection* GetBody() const { return body_; }
  // Gives the body up without deleting it. Since nothing is returned, fetch the pointer with
  // GetBody before this call if it is still needed. A handle put around a body that belongs to
  // someone else must be detached before it goes out of scope, or the body is deleted with it.
  void Detach() { body_ = nullptr; }

 private:
  _ZrExecutableCollection* body_;  // deleted with this handle
};

// A position over a collection's elements and their result codes, as a handle with the same
// ownership rules as the collection's. Next moves before it reads, so a loop uses either Next
// alone or Advance with the Current members; calling Advance and then Next passes over the element
// that Advance reached.
class ZrExecutableCollectionIterator {
 public:
  explicit ZrExecutableCollectionIterator(const ZrExecutableCollection& collection);
  explicit ZrExecutableCollectionIterator(_ZrExecutableCollectionIterator* body) : body_(body) {}
  ZrExecutableCollectionIterator(const ZrExecutableCollectionIterator&);
  ZrExecutableCollectionIterator& operator=(const ZrExecutableCollectionIterator&);
  ~ZrExecutableCollectionIterator();

  void Reset() { body_->Reset(); }
  void Finish() { body_->Finish(); }
  unsigned short IsReset() const { return body_->IsReset(); }
  unsigned short IsFinished() const { return body_->IsFinished(); }
  int Advance() { return body_->Advance(); }
  // The six searches share one body method. Its first argument selects the codes that match (0
  // non-zero, 1 errors, 2 warnings), and the last is true for the SetToFirst forms and false for
  // the Advance forms. For example, AdvanceError(3) becomes Search(1, 3, false).
  int SetToFirstNonZero(unsigned short skip) { return body_->Search(0, skip, true); }
  int AdvanceNonZero(unsigned short skip) { return body_->Search(0, skip, false); }
  int SetToFirstError(unsigned short skip) { return body_->Search(1, skip, true); }
  int AdvanceError(unsigned short skip) { return body_->Search(1, skip, false); }
  // The warning searches offer no skip value and pass 0 for it.
  int SetToFirstWarning() { return body_->Search(2, 0, true); }
  int AdvanceWarning() { return body_->Search(2, 0, false); }
  const ZrReference* CurrentReference() const;
  int CurrentErrCode() const { return body_->CurrentErrCode(); }
  // Null at every position, whatever operation ran; the outcome of an element is read from
  // CurrentErrCode.
  void* CurrentCallResult() const { return nullptr; }
  // Moves one position on, then hands out the element there.
  int Next(const ZrReference*& reference, int& code, void*& callResult);
  void Detach() { body_ = nullptr; }

 private:
  _ZrExecutableCollectionIterator* body_;  // deleted with this handle
};

// ---- Operations.
class ZrOperation {
 public:
  explicit ZrOperation(ZrErrorBehavior behaviour) : behaviour_(behaviour) {}
  virtual ~ZrOperation() = default;
  // Virtual, so a derived operation can answer something other than the stored behaviour; code
  // that needs the behaviour should ask here rather than read behaviour_.
  virtual ZrErrorBehavior GetErrorBehavior() const { return behaviour_; }
  // The collection operations below implement this as a single call of Run. What sets them apart
  // is the noRollback argument they pass, their RunShell and their per-object hooks.
  virtual int Execute(ZrExecutableCollection* collection) = 0;
  // Works on the whole batch, whereas PreCall and PostCall below handle a single object.
  virtual int ExecutePreCalls(ZrExecutableCollection* collection);
  virtual void ExecutePostCalls(ZrExecutableCollection* collection, int result);
  // The default hooks accept the object and do nothing. An operation that overrides neither, such
  // as ZrPreLoadOperation, has no per-object work around its batch.
  virtual int PreCall(ZrObject*, void**) { return 0; }
  // Returns nothing, so a post hook cannot turn a finished element into a failure through its
  // answer.
  virtual void PostCall(ZrObject*, int, void*) {}

  int GetCtrErr() const { return ctrErr_; }
  // -2002 null, the collection's construction error, else this one's.
  int ExecuteCheckParameter(ZrExecutableCollection* collection) const;

 protected:
  // The common run: checks, shell, pre calls, `RunShell`, post calls.
  int Run(ZrExecutableCollection* collection, bool noRollback);
  // Builds and runs the shell operation; -2999 where none exists yet.
  virtual int RunShell(ZrDatabaseShell* shell, _ZrExecutableCollection* collection);

  // 0 while construction has succeeded. It is looked at last in ExecuteCheckParameter: a null
  // collection gives -2002 even when this is set, and a collection's construction error hides it.
  int ctrErr_ = 0;
  ZrErrorBehavior behaviour_;
};

// Lock and watch requests: owned copies, or the value -1 (none) held unchanged, or null.
class ZrLockWatchBaseOperation : public ZrOperation {
 public:
  // Real specifications are copied, so the caller may destroy its own as soon as the constructor
  // returns.
  ZrLockWatchBaseOperation(const ZrLockSpec* lock, const ZrWatchSpec* watch, ZrErrorBehavior behaviour);
  // Only real copies may be deleted here; the value -1 is a marker and not an address.
  ~ZrLockWatchBaseOperation() override;
  // The answer may be null or the value -1 as well as a real specification, so test for both
  // before following the pointer. The same holds for GetWatchSpec.
  const ZrLockSpec* GetLockSpec() const { return lock_; }
  const ZrWatchSpec* GetWatchSpec() const { return watch_; }

 protected:
  const ZrLockSpec* lock_ = nullptr;
  const ZrWatchSpec* watch_ = nullptr;
};

// Adds one depth to the lock and watch requests; it holds for the whole batch, not for single
// elements.
class ZrDepthLockWatchBaseOperation : public ZrLockWatchBaseOperation {
 public:
  ZrDepthLockWatchBaseOperation(ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                                ZrErrorBehavior behaviour)
      : ZrLockWatchBaseOperation(lock, watch, behaviour), depth_(depth) {}
  ZrDepthMode GetDepthMode() const { return depth_; }

 protected:
  ZrDepthMode depth_;
};

// Unlike the lock and watch requests, the member name and parameters are kept as the caller's own
// pointers. Both objects must stay alive until the operation has run.
class ZrIndexMemberBaseOperation : public ZrOperation {
 public:
  ZrIndexMemberBaseOperation(const ZrString* member, const ZrParameterSet* parameters, ZrErrorBehavior behaviour)
      : ZrOperation(behaviour), member_(member), parameters_(parameters) {}
  const ZrString* GetString() const { return member_; }
  const ZrParameterSet* GetParameterList() const { return parameters_; }

 protected:
  const ZrString* member_;
  const ZrParameterSet* parameters_;
};

class ZrLockOperation : public ZrLockWatchBaseOperation {
 public:
  ZrLockOperation(const ZrLockSpec* lock, const ZrWatchSpec* watch, ZrErrorBehavior behaviour = ZrContinueOnError)
      : ZrLockWatchBaseOperation(lock, watch, behaviour) {}
  // The false is Run's noRollback argument. Lock, pre-load, delete, index and unindex pass false;
  // unlock, refresh and failover refresh pass true. Derived operations that don't override Execute
  // inherit the choice.
  int Execute(ZrExecutableCollection* collection) override { return Run(collection, false); }
  int PreCall(ZrObject* object, void** context) override;
  void PostCall(ZrObject* object, int result, void* context) override;

 protected:
  int RunShell(ZrDatabaseShell* shell, _ZrExecutableCollection* collection) override;
};

class ZrWatchOperation : public ZrLockOperation {
 public:
  // No lock (-1): the transaction's default lock is not taken either.
  ZrWatchOperation(const ZrWatchSpec* watch, ZrErrorBehavior behaviour = ZrContinueOnError)
      : ZrLockOperation(reinterpret_cast<const ZrLockSpec*>(-1), watch, behaviour) {}
  int PreCall(ZrObject* object, void** context) override;
  void PostCall(ZrObject* object, int result, void* context) override;
};

class ZrUnlockOperation : public ZrLockWatchBaseOperation {
 public:
  ZrUnlockOperation(const ZrLockSpec* lock, const ZrWatchSpec* watch, ZrErrorBehavior behaviour = ZrContinueOnError)
      : ZrLockWatchBaseOperation(lock, watch, behaviour) {}
  int Execute(ZrExecutableCollection* collection) override { return Run(collection, true); }
  int PreCall(ZrObject* object, void** context) override;
  void PostCall(ZrObject* object, int result, void* context) override;

 protected:
  int RunShell(ZrDatabaseShell* shell, _ZrExecutableCollection* collection) override;
};

class ZrUnsetWatchOperation : public ZrUnlockOperation {
 public:
  // No lock (-1): the transaction's default lock stays.
  ZrUnsetWatchOperation(const ZrWatchSpec* watch, ZrErrorBehavior behaviour = ZrContinueOnError)
      : ZrUnlockOperation(reinterpret_cast<const ZrLockSpec*>(-1), watch, behaviour) {}
  int PreCall(ZrObject* object, void** context) override;
  void PostCall(ZrObject* object, int result, void* context) override;
};

class ZrRefreshOperation : public ZrLockWatchBaseOperation {
 public:
  ZrRefreshOperation(const ZrLockSpec* lock, const ZrWatchSpec* watch, ZrErrorBehavior behaviour = ZrContinueOnError)
      : ZrLockWatchBaseOperation(lock, watch, behaviour) {}
  int Execute(ZrExecutableCollection* collection) override { return Run(collection, true); }
  int PreCall(ZrObject* object, void** context) override;
  void PostCall(ZrObject* object, int result, void* context) override;

 protected:
  int RunShell(ZrDatabaseShell* shell, _ZrExecutableCollection* collection) override;
};

class ZrFailoverRefreshOperation : public ZrLockWatchBaseOperation {
 public:
  ZrFailoverRefreshOperation(const ZrLockSpec* lock, const ZrWatchSpec* watch, unsigned short remember,
                             ZrErrorBehavior behaviour = ZrContinueOnError)
      : ZrLockWatchBaseOperation(lock, watch, behaviour), remember_(remember) {}
  int Execute(ZrExecutableCollection* collection) override { return Run(collection, true); }
  int PreCall(ZrObject* object, void** context) override;
  void PostCall(ZrObject* object, int result, void* context) override;

 protected:
  int RunShell(ZrDatabaseShell* shell, _ZrExecutableCollection* collection) override;

 private:
  // Has no getter, unlike the lock and watch requests, so the value is out of reach for code that
  // holds the operation.
  unsigned short remember_;
};

class ZrPreLoadOperation : public ZrLockWatchBaseOperation {
 public:
  ZrPreLoadOperation(const ZrLockSpec* lock, const ZrWatchSpec* watch, const ZrString* pattern, unsigned short force,
                     ZrErrorBehavior behaviour = ZrContinueOnError)
      : ZrLockWatchBaseOperation(lock, watch, behaviour), pattern_(pattern), force_(force) {}
  int Execute(ZrExecutableCollection* collection) override { return Run(collection, false); }

 protected:
  int RunShell(ZrDatabaseShell* shell, _ZrExecutableCollection* collection) override;

 private:
  // The caller's pointer, not a copy, although the lock and watch requests beside it are copied;
  // the string must outlive the run.
  const ZrString* pattern_;
  unsigned short force_;
};

class ZrDeleteOperation : public ZrDepthLockWatchBaseOperation {
 public:
  ZrDeleteOperation(ZrDepthMode depth, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                    ZrErrorBehavior behaviour = ZrContinueOnError)
      : ZrDepthLockWatchBaseOperation(depth, lock, watch, behaviour) {}
  int Execute(ZrExecutableCollection* collection) override { return Run(collection, false); }
  int PreCall(ZrObject* object, void** context) override;
  void PostCall(ZrObject* object, int result, void* context) override;

 protected:
  int RunShell(ZrDatabaseShell* shell, _ZrExecutableCollection* collection) override;
};

// The inherited constructor has no default for the error behaviour, so the caller must name one
// here, while the lock, refresh and delete families default to ZrContinueOnError.
class ZrIndexMemberOperation : public ZrIndexMemberBaseOperation {
 public:
  using ZrIndexMemberBaseOperation::ZrIndexMemberBaseOperation;
  int Execute(ZrExecutableCollection* collection) override { return Run(collection, false); }
  int PreCall(ZrObject* object, void** context) override;
  void PostCall(ZrObject* object, int result, void* context) override;

 protected:
  int RunShell(ZrDatabaseShell* shell, _ZrExecutableCollection* collection) override;
};

// Shares only the stored arguments with ZrIndexMemberOperation. Hooks and shell run are separate,
// so a change to one has to be considered for the other.
class ZrUnIndexMemberOperation : public ZrIndexMemberBaseOperation {
 public:
  using ZrIndexMemberBaseOperation::ZrIndexMemberBaseOperation;
  int Execute(ZrExecutableCollection* collection) override { return Run(collection, false); }
  int PreCall(ZrObject* object, void** context) override;
  void PostCall(ZrObject* object, int result, void* context) override;

 protected:
  int RunShell(ZrDatabaseShell* shell, _ZrExecutableCollection* collection) override;
};

// The check of reference and seal pairs against a database: one shell
// operation over the list, one result per entry.
class ZrVerifySealOperation : public ZrOperation {
 public:
  // The lock specifications are copied (-1 counts as none).
  ZrVerifySealOperation(unsigned long expected, const ZrLockSpec* writeLock, const ZrLockSpec* readLock);
  // Must be defined where Data is complete, because the unique_ptr deletes a Data and cannot do so
  // with the bare declaration below.
  ~ZrVerifySealOperation() override;
  // Flags with both 0x1 and 0x2, or both 0x2 and 0x4, are refused (-2002).
  int Add(const ZrRef& ref, const ZrSeal& seal, unsigned short flags);
  unsigned long GetNum() const;
  // The list's error for a bad index.
  int GetEntry(unsigned long index, ZrRef& ref, ZrSeal& seal, unsigned short& flags) const;
  // -2002 for a null base; else the check over the base's database shell.
  int Execute(ZrBase* base);
  // Runs only without a collection (-2002 with one).
  int Execute(ZrExecutableCollection* collection) override;
  // The entry's result; -4103 when the operation has not run.
  int GetResult(unsigned long index, int& result) const;

 private:
  // Declared only, which keeps the list's layout out of this header; members that look into the
  // entries are therefore defined elsewhere and cannot be inline here.
  struct Data;
  std::unique_ptr<Data> data_;
  ZrBase* base_ = nullptr;
};

#endif
