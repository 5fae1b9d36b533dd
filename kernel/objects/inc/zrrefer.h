// References and reference collections: the lists of references that
// batches and shell operations work on. An element holds a plain ZrRef, a
// pointer to a loaded ZrObject or a pointer to a ZrOnDemand; executable
// elements add a result code and a pre-call code per element, and the
// indexed collection adds a hash index from reference to element. Public
// handles (ZrReference) and private bodies point at each other: deleting
// either deletes the other, and handles cannot be copied.
#ifndef ZRREFER_H
#define ZRREFER_H

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "zrobjid.h"
#include "zrtrhandle.h"

class ZrBase;
class ZrDatabaseShell;
class ZrExecutableCollection;
class ZrJobAdapter;
class ZrExecutableCollectionIterator;
class ZrObject;
class ZrObjectSet;
class ZrObjectSpy;
class ZrOnDemand;
class ZrOperation;
class ZrReference;
class ZrTransaction;
class ZrTransactionResource;

#define WRN_ZR_EMPTY_COLLECTION 4101      // the collection is empty
#define ERR_ZR_WALKER_CANCELED (-4101)    // the walker has been canceled
#define WRN_ZR_APPLY 4102                 // an element got a warning or error
#define ERR_ZR_APPLY (-4102)              // an element failed under stop-at-first-error
#define ERR_ZR_EARLIER_ERROR (-4103)      // not executed due to an earlier error
#define ERR_ZR_NO_ROLLBACK (-4110)        // rollback semantics are not possible

// ---- Reference holders.
class _ZrPureReference {
 public:
  virtual ~_ZrPureReference() = default;
  virtual unsigned short IsZrRef() const { return 0; }
  virtual unsigned short IsZrObjectPtr() const { return 0; }
  virtual unsigned short IsZrOnDemandPtr() const { return 0; }
  virtual int GetZrRef(ZrRef& out) const = 0;
  virtual ZrObject* GetZrObjectPtr() const { return nullptr; }
  virtual ZrOnDemand* GetZrOnDemandPtr() const { return nullptr; }
  virtual void* GetPointer() const { return nullptr; }
  // -4008 when the held object belongs to another resource (behaviour not 0).
  virtual int Compare(ZrTransactionResource* resource) const;
  // 0 when the held reference equals `ref`, 1 otherwise, or the failure.
  virtual int Compare(const ZrRef& ref) const;
};

class _ZrRefReference : public _ZrPureReference {
 public:
  explicit _ZrRefReference(const ZrRef& ref) : ref_(ref) {}
  unsigned short IsZrRef() const override { return 1; }
  int GetZrRef(ZrRef& out) const override;
  int Compare(ZrTransactionResource*) const override { return 0; }
  int Compare(const ZrRef& ref) const override { return ref_ == ref ? 0 : 1; }

 private:
  ZrRef ref_;
  uint32_t word_ = 0;
};

class _ZrObjectPtrReference : public _ZrPureReference {
 public:
  explicit _ZrObjectPtrReference(ZrObject* object) : object_(object) {}
  unsigned short IsZrObjectPtr() const override { return 1; }
  int GetZrRef(ZrRef& out) const override;
  ZrObject* GetZrObjectPtr() const override { return object_; }
  void* GetPointer() const override { return object_; }
  int Compare(ZrTransactionResource* resource) const override;
  int Compare(const ZrRef& ref) const override;

 private:
  ZrObject* object_;  // not owned
};

class _ZrOnDemandPtrReference : public _ZrPureReference {
 public:
  explicit _ZrOnDemandPtrReference(ZrOnDemand* onDemand) : onDemand_(onDemand) {}
  unsigned short IsZrOnDemandPtr() const override { return 1; }
  int GetZrRef(ZrRef& out) const override;
  ZrOnDemand* GetZrOnDemandPtr() const override { return onDemand_; }
  void* GetPointer() const override { return onDemand_; }
  int Compare(ZrTransactionResource* resource) const override;
  int Compare(const ZrRef& ref) const override;

 private:
  ZrOnDemand* onDemand_;  // not owned
};

// The transaction test of a new member: -4008 when a resource is given,
// the member has a transaction, its resource differs and the behaviour is
// not 0.
int ZrCheckMemberResource(ZrTransactionResource* resource, ZrObject* object);
int ZrCheckMemberResource(ZrTransactionResource* resource, ZrOnDemand* onDemand);

// ---- List elements.
class _ZrReference {
 public:
  explicit _ZrReference(_ZrPureReference* holder) : holder_(holder) {}
  _ZrReference(const _ZrReference&);
  _ZrReference& operator=(const _ZrReference&);
  virtual ~_ZrReference();

  _ZrPureReference* GetHolder() const { return holder_; }
  ZrReference* GetAPIObj();
  void ClearAPIObj() { api_ = nullptr; }
  void* GetPointer() const { return holder_ != nullptr ? holder_->GetPointer() : nullptr; }
  int Compare(const ZrRef& ref) const { return holder_ != nullptr ? holder_->Compare(ref) : -2030; }
  int Compare(ZrTransactionResource* resource) const {
    return holder_ != nullptr ? holder_->Compare(resource) : -2023;
  }

 private:
  _ZrPureReference* holder_;  // owned
  ZrReference* api_ = nullptr;  // owned, made on first use
};

// Data that a shell operation attaches to one reference of its collection
// (the key stream of an index-member batch). The collection codec of a job
// calls it for every reference, so that it travels with the reference.
class _ZrExecutableReferenceData {
 public:
  virtual ~_ZrExecutableReferenceData() = default;
  // Destroys the data object given, or this one without.
  virtual void CallDestructor(_ZrExecutableReferenceData* data) { delete (data != nullptr ? data : this); }
  virtual int ReadFromJob(ZrJobAdapter& job, int onServer) = 0;
  virtual int WriteToJob(ZrJobAdapter& job, int onServer) = 0;
  // The value of a stream kind; null and -2998 for a kind it does not hold.
  virtual int GetData(unsigned short kind, void*& out) = 0;
  // The bytes the data needs on the wire.
  virtual uint32_t GetStreamSize() = 0;
};

class _ZrExecutableReference : public _ZrReference {
 public:
  _ZrExecutableReference(const ZrRef& ref, int code);
  _ZrExecutableReference(ZrObject* object, int code);
  _ZrExecutableReference(ZrOnDemand* onDemand, int code);
  _ZrExecutableReference(const _ZrExecutableReference&) = delete;
  _ZrExecutableReference& operator=(const _ZrExecutableReference&) = delete;

  // A negative code stays; a positive one gives way only to a negative one;
  // a zero code to any.
  void SetErrCode(int code);
  void SetPreErrCode(int code) { preErrCode_ = code; }
  int GetErrCode() const { return errCode_; }
  int GetPreErrCode() const { return preErrCode_; }
  void*& Context() { return context_; }
  // The attached data; setting destroys the data held before.
  _ZrExecutableReferenceData* GetData() const { return data_; }
  void SetData(_ZrExecutableReferenceData* data);
  ~_ZrExecutableReference() override { SetData(nullptr); }
  int Apply(ZrOperation*) { return -2999; }
  void Reset() {
    errCode_ = 0;
    preErrCode_ = 0;
  }

 private:
  int errCode_;
  int preErrCode_ = 0;
  void* context_ = nullptr;
  _ZrExecutableReferenceData* data_ = nullptr;  // owned
};

// The public element handle.
class ZrReference {
 public:
  explicit ZrReference(_ZrReference* body) : body_(body) {}
  ZrReference(const ZrReference&);
  ZrReference& operator=(const ZrReference&);
  ~ZrReference();

  unsigned short IsZrRef() const;
  unsigned short IsZrObjectPtr() const;
  unsigned short IsZrOnDemandPtr() const;
  int GetZrRef(ZrRef& out) const;
  ZrObject* GetZrObjectPtr() const;
  ZrOnDemand* GetZrOnDemandPtr() const;
  void Detach() { body_ = nullptr; }

 private:
  _ZrReference* body_;  // the element, which owns this handle
};

// A walker over a collection: 1 next, -1 previous, 0 cancel.
class _ZrReferenceCollectionWalker {
 public:
  virtual ~_ZrReferenceCollectionWalker() = default;
  virtual int Walk(_ZrReference* element) = 0;
};

// ---- Lists.
class _ZrReferenceCollection {
 public:
  _ZrReferenceCollection(ZrBase* base, ZrTransaction* transaction);
  _ZrReferenceCollection(const _ZrReferenceCollection&) = delete;
  _ZrReferenceCollection& operator=(const _ZrReferenceCollection&) = delete;
  virtual ~_ZrReferenceCollection();

  // Element factories.
  virtual _ZrReference* MakeElement(const ZrRef& ref);
  virtual _ZrReference* MakeElement(ZrOnDemand* onDemand);
  virtual _ZrReference* MakeElement(ZrObject* object);

  int GetCtrErr() const { return ctrErr_; }
  ZrBase* GetBase() const { return base_; }
  ZrTransactionResource* GetResource() const { return resource_.GetTransactionResource(); }
  ZrTransaction* GetTransaction() const { return resource_.GetTransaction(); }

  int Add(ZrObject* object);
  int Add(ZrOnDemand* onDemand);
  int Add(const ZrRef& ref, _ZrReference** out = nullptr);
  int AddElementsOf(ZrObjectSet& set);
  int AddElementsOf(const _ZrReferenceCollection& other);
  int Delete(void* pointer, unsigned short compact);
  int Delete(const ZrRef& ref, unsigned short compact);
  int DeleteElementsOf(ZrObjectSet& set);
  int DeleteElementsOf(const _ZrReferenceCollection& other);
  int DeleteAllElements();
  unsigned short IsElement(ZrObject* object) const { return FindPointer(object) >= 0; }
  unsigned short IsElement(ZrOnDemand* onDemand) const { return FindPointer(onDemand) >= 0; }
  unsigned short IsElement(const ZrRef& ref) const { return FindRef(ref) >= 0; }
  unsigned short IsEmpty() const { return elements_.empty(); }
  uint32_t GetCount() const { return static_cast<uint32_t>(elements_.size()); }
  _ZrReference* Element(uint32_t index) const { return index < elements_.size() ? elements_[index] : nullptr; }
  int GetDatabaseShell(ZrDatabaseShell*& shell) const;
  int Apply(_ZrReferenceCollectionWalker* walker);
  // The first element that fails the resource check, or 0.
  int CheckElements() const;
  // Binds a collection made for a resource that has ended (the old
  // connection of a reconnected base) to the one that replaces it.
  void Rebind(const ZrTransactionResource* resource) {
    resource_ = resource;
    if (resource != nullptr && ctrErr_ == -4004) ctrErr_ = 0;  // no resource for the base
  }

 protected:
  int Append(_ZrReference* element);
  // Called whenever an element joins or leaves the list.
  virtual void ElementsChanged() {}
  int AddObjectsOf(ZrObjectSpy* spy);
  long FindPointer(const void* pointer) const;
  long FindRef(const ZrRef& ref) const;

  std::vector<_ZrReference*> elements_;  // owned
  ZrBase* base_ = nullptr;
  ZrTransactionResourceHandle resource_;
  int ctrErr_ = 0;
};

class _ZrExecutableCollection : public _ZrReferenceCollection {
 public:
  _ZrExecutableCollection(ZrBase* base, ZrTransaction* transaction);
  ~_ZrExecutableCollection() override;

  _ZrReference* MakeElement(const ZrRef& ref) override;
  _ZrReference* MakeElement(ZrOnDemand* onDemand) override;
  _ZrReference* MakeElement(ZrObject* object) override;

  _ZrExecutableReference* ExecElement(uint32_t index) const {
    return static_cast<_ZrExecutableReference*>(Element(index));
  }
  ZrExecutableCollection* GetAPIObj();
  void ClearAPIObj() { api_ = nullptr; }
  void SetAPIObj(ZrExecutableCollection* api) { api_ = api; }
  int Apply(ZrOperation* operation);
  using _ZrReferenceCollection::Apply;
  // Elements whose code is neither negative nor 4103.
  uint32_t GetEffectiveNum() const;

 private:
  ZrExecutableCollection* api_ = nullptr;  // owned, made on first use
};

class _ZrIndexedExecutableCollection : public _ZrExecutableCollection {
 public:
  using _ZrExecutableCollection::_ZrExecutableCollection;

  void SetExpectedSize(unsigned long size) { index_.reserve(size); }
  // 1 when the element was entered; 0 when the reference was there.
  int IndexInsert(const ZrRef& ref, _ZrExecutableReference* element, int** slot);
  void ClearIndex() { index_.clear(); }
  // Enters every element (`all` 0: only those without a negative code).
  int ReIndex(unsigned short all);
  _ZrExecutableReference* Find(const ZrRef& ref, int** slot);
  _ZrExecutableReference* FindByReference(_ZrExecutableReference* element, int** slot);
  unsigned long GetNumEntries() const { return static_cast<unsigned long>(index_.size()); }

 protected:
  // An index built before the list changed would hand out elements the
  // list no longer holds and miss the new ones: it goes with the change.
  void ElementsChanged() override { ClearIndex(); }

 private:
  struct Entry {
    _ZrExecutableReference* element;
    int slot;
  };
  struct RefHash {
    size_t operator()(const ZrRef& ref) const { return ref.id.low ^ ref.id.high; }
  };
  struct RefEqual {
    bool operator()(const ZrRef& a, const ZrRef& b) const { return a == b; }
  };
  std::unordered_map<ZrRef, Entry, RefHash, RefEqual> index_;
};

// ---- Iterators.
class _ZrExecutableCollectionIterator {
 public:
  explicit _ZrExecutableCollectionIterator(_ZrExecutableCollection* collection) : collection_(collection) {}
  _ZrExecutableCollectionIterator(const _ZrExecutableCollectionIterator&) = delete;
  _ZrExecutableCollectionIterator& operator=(const _ZrExecutableCollectionIterator&) = delete;
  ~_ZrExecutableCollectionIterator();

  void Reset() { position_ = 0; }
  void Finish() { position_ = collection_->GetCount(); }
  unsigned short IsReset() const { return position_ == 0; }
  unsigned short IsFinished() const { return position_ >= collection_->GetCount(); }
  int Advance();
  _ZrExecutableReference* CurrentExecutableReference() const { return collection_->ExecElement(position_); }
  // The code at the position; -2005 past the end.
  int CurrentErrCode() const;
  // Searches: from the start or from the next position; 0 found, -2005 none.
  // kind 0 non-zero, 1 negative, 2 positive; `skip` ignores -4103.
  int Search(int kind, unsigned short skip, bool fromStart);
  ZrExecutableCollectionIterator* GetAPIObj();
  void ClearAPIObj() { api_ = nullptr; }
  void SetAPIObj(ZrExecutableCollectionIterator* api) { api_ = api; }

 private:
  _ZrExecutableCollection* collection_;
  uint32_t position_ = 0;
  ZrExecutableCollectionIterator* api_ = nullptr;  // owned, made on first use
};

#endif
