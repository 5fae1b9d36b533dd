// References and reference collections: the holders of the three element
// kinds, the elements with their codes, the lists, the hash index of the
// indexed list and the iterator.
#include "zrrefer.h"

#include "zradmin.h"
#include "zrassert.h"
#include "zrbase.h"
#include "zrerrcodes.h"
#include "zrdictcodes.h"
#include "zrobjcodes.h"
#include "zrsessioncodes.h"
#include "zrsysclass.h"
#include "zrexcoll.h"
#include "zrobject.h"
#include "zrobjset.h"
#include "zrobjspace.h"
#include "zrondemand.h"
#include "zrroot.h"
#include "zrtransaction.h"

namespace {

// Keeps lists of references whose elements each own a holder: a stored reference, an object
// pointer or an on-demand pointer. A list is bound to one transaction resource when constructed; a
// failure there stays in ctrErr_ and is returned by the adding and applying calls. Pointer members
// are checked against that resource before an element is made, and executable lists use elements
// that also carry an error code. Applying an operation resets those codes, checks the members,
// makes the list's transaction current and passes the public handle on; the counting, index and
// iterator code then reads the codes. Elements and their public handles point at each other, so
// whichever is destroyed first must cut the link.
ZrTransactionBehavior Behaviour() {
  ZrRoot* root = ZrBase::ZARN();
  return root != nullptr ? root->GetTransactionBehavior() : ZrNoTransactionBehavior;
}

// Passes whenever one of the three is missing, so a member without a transaction fits every list.
// Otherwise the resources must be the same one, unless the root runs without transaction
// behaviour.
int CheckResource(ZrTransactionResource* given, ZrTransaction* memberTransaction, ZrTransactionResource* own) {
  if (given == nullptr || memberTransaction == nullptr || own == nullptr) return 0;
  if (own != given && Behaviour() != ZrNoTransactionBehavior) return ERR_ZR_OTHER_TRANSACTION;
  return 0;
}

}  // namespace

// ---- Holders

int _ZrPureReference::Compare(ZrTransactionResource*) const { return ERR_ZR_INVALID_REFERENCE; }
int _ZrPureReference::Compare(const ZrRef&) const { return ERR_ZR_INVALID_REFERENCE; }

int _ZrRefReference::GetZrRef(ZrRef& out) const {
  out = ref_;
  return 0;
}

// The reference is asked from the object at each call and not remembered, so it follows the
// object's present state.
int _ZrObjectPtrReference::GetZrRef(ZrRef& out) const {
  if (object_ == nullptr) return ERR_ZR_INVALID_REFERENCE;
  object_->GetRef(out);
  return 0;
}

int _ZrObjectPtrReference::Compare(ZrTransactionResource* resource) const {
  if (object_ == nullptr) return ERR_ZR_INVALID_REFERENCE;
  return CheckResource(resource, object_->GetTransaction(), object_->GetTransactionResource());
}

// Three kinds of answer: 0 for the same reference, 1 for a different one, or an error code.
// Callers must test for 0 and not treat it as a truth value.
int _ZrObjectPtrReference::Compare(const ZrRef& ref) const {
  ZrRef own;
  const int got = GetZrRef(own);
  if (got != 0) return got;
  return own == ref ? 0 : 1;
}

int _ZrOnDemandPtrReference::GetZrRef(ZrRef& out) const {
  if (onDemand_ == nullptr) return ERR_ZR_INVALID_REFERENCE;
  out = onDemand_->GetRef();
  return 0;
}

// Looks only at the on-demand's own handle; there is no fallback to the parent handle as in the
// on-demand set's transaction check.
int _ZrOnDemandPtrReference::Compare(ZrTransactionResource* resource) const {
  if (onDemand_ == nullptr) return ERR_ZR_INVALID_REFERENCE;
  return CheckResource(resource, onDemand_->GetTransaction(), onDemand_->GetOwnHandle().GetTransactionResource());
}

int _ZrOnDemandPtrReference::Compare(const ZrRef& ref) const {
  if (onDemand_ == nullptr) return ERR_ZR_INVALID_REFERENCE;
  return onDemand_->GetRef() == ref ? 0 : 1;
}

// The test of the pointer holders for callers that have no element yet. The pointer is used at
// once, so it must not be null; the Add calls test that first.
int ZrCheckMemberResource(ZrTransactionResource* resource, ZrObject* object) {
  return CheckResource(resource, object->GetTransaction(), object->GetTransactionResource());
}

int ZrCheckMemberResource(ZrTransactionResource* resource, ZrOnDemand* onDemand) {
  return CheckResource(resource, onDemand->GetTransaction(), onDemand->GetOwnHandle().GetTransactionResource());
}

// ---- Elements

_ZrReference::_ZrReference(const _ZrReference&) : holder_(nullptr) { ZARN_assert("0", "src\\_zrrefer", 0); }
// An element owns its holder, and a copied pointer would be deleted twice. Copying and assigning
// therefore assert and take nothing over.
_ZrReference& _ZrReference::operator=(const _ZrReference&) {
  ZARN_assert("0", "src\\_zrrefer", 0);
  return *this;
}

// The handle's destructor deletes the body it still points at, so it is detached first; otherwise
// this element would be destroyed a second time.
_ZrReference::~_ZrReference() {
  if (api_ != nullptr) {
    api_->Detach();
    delete api_;
  }
  delete holder_;
}

// The handle is made on first request and then reused; null means the allocation failed, and a
// later call tries again.
ZrReference* _ZrReference::GetAPIObj() {
  if (api_ == nullptr) api_ = new (std::nothrow) ZrReference(this);
  return api_;
}

_ZrExecutableReference::_ZrExecutableReference(const ZrRef& ref, int code)
    : _ZrReference(new _ZrRefReference(ref)), errCode_(code) {}
_ZrExecutableReference::_ZrExecutableReference(ZrObject* object, int code)
    : _ZrReference(new _ZrObjectPtrReference(object)), errCode_(code) {}
_ZrExecutableReference::_ZrExecutableReference(ZrOnDemand* onDemand, int code)
    : _ZrReference(new _ZrOnDemandPtrReference(onDemand)), errCode_(code) {}

// The list element releases the previous data when it is replaced. Setting the same pointer again
// must not release it, hence the second test.
void _ZrExecutableReference::SetData(_ZrExecutableReferenceData* data) {
  if (data_ != nullptr && data_ != data) data_->CallDestructor(nullptr);
  data_ = data;
}

// The worst code wins and the first of its kind stays. Starting from 0, the codes 5, 3, -2, 0
// leave 5, 5, -2, -2, so only a reset makes a failed element good again.
void _ZrExecutableReference::SetErrCode(int code) {
  if (errCode_ < 0) return;
  if (errCode_ > 0 && code >= 0) return;
  errCode_ = code;
}

// ---- The public element handle

ZrReference::ZrReference(const ZrReference&) : body_(nullptr) { ZARN_assert("0", "src\\zrrefer", 0); }
ZrReference& ZrReference::operator=(const ZrReference&) {
  ZARN_assert("0", "src\\zrrefer", 0);
  return *this;
}

// Deleting the handle deletes the element as well. Both links are cut beforehand, or the element's
// destructor would delete this handle again.
ZrReference::~ZrReference() {
  if (body_ != nullptr) {
    _ZrReference* body = body_;
    body_ = nullptr;
    body->ClearAPIObj();
    delete body;
  }
}

unsigned short ZrReference::IsZrRef() const {
  return body_ != nullptr && body_->GetHolder() != nullptr ? body_->GetHolder()->IsZrRef() : 0;
}
unsigned short ZrReference::IsZrObjectPtr() const {
  return body_ != nullptr && body_->GetHolder() != nullptr ? body_->GetHolder()->IsZrObjectPtr() : 0;
}
unsigned short ZrReference::IsZrOnDemandPtr() const {
  return body_ != nullptr && body_->GetHolder() != nullptr ? body_->GetHolder()->IsZrOnDemandPtr() : 0;
}
// MakeElement can deliver an element whose holder could not be allocated, hence the memory error.
// A handle without a body gives the same answer.
int ZrReference::GetZrRef(ZrRef& out) const {
  if (body_ == nullptr || body_->GetHolder() == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  return body_->GetHolder()->GetZrRef(out);
}
ZrObject* ZrReference::GetZrObjectPtr() const {
  return body_ != nullptr && body_->GetHolder() != nullptr ? body_->GetHolder()->GetZrObjectPtr() : nullptr;
}
ZrOnDemand* ZrReference::GetZrOnDemandPtr() const {
  return body_ != nullptr && body_->GetHolder() != nullptr ? body_->GetHolder()->GetZrOnDemandPtr() : nullptr;
}

// ---- Lists

_ZrReferenceCollection::_ZrReferenceCollection(ZrBase* base, ZrTransaction* transaction) : base_(base) {
  ZrRoot* root = ZrBase::ZARN();
  ZrTransaction* current = root != nullptr ? root->CurrentTransaction() : nullptr;
  bool fits;
  // Multiple transactions need one passed in and none current at the root; a single transaction
  // needs the reverse; without transaction behaviour neither may exist. Every other combination is
  // refused.
  switch (Behaviour()) {
    case ZrMultipleTransactions: fits = transaction != nullptr && current == nullptr; break;
    case ZrSingleTransaction: fits = transaction == nullptr && current != nullptr; break;
    case ZrNoTransactionBehavior: fits = transaction == nullptr && current == nullptr; break;
    default: fits = false; break;
  }
  if (!fits) {
    ctrErr_ = ERR_ZR_WRONG_BEHAVIOUR;
    return;
  }
  // Under the other two behaviours nothing was passed in, so the base's current transaction is
  // taken. Without a base there is none, and the list ends with ERR_ZR_NO_RESOURCE.
  if (transaction == nullptr && base != nullptr) transaction = base->CurrentTransaction();
  ZrTransactionResource* resource = transaction != nullptr ? transaction->GetResource(base) : nullptr;
  if (resource == nullptr) {
    ctrErr_ = ERR_ZR_NO_RESOURCE;
    return;
  }
  resource_ = resource;
}

_ZrReferenceCollection::~_ZrReferenceCollection() { DeleteAllElements(); }

// A failed element allocation gives null, which Append reports. If only the holder fails, the
// element exists with a null holder, so code reading elements has to test GetHolder.
_ZrReference* _ZrReferenceCollection::MakeElement(const ZrRef& ref) {
  return new (std::nothrow) _ZrReference(new (std::nothrow) _ZrRefReference(ref));
}
_ZrReference* _ZrReferenceCollection::MakeElement(ZrOnDemand* onDemand) {
  return new (std::nothrow) _ZrReference(new (std::nothrow) _ZrOnDemandPtrReference(onDemand));
}
_ZrReference* _ZrReferenceCollection::MakeElement(ZrObject* object) {
  return new (std::nothrow) _ZrReference(new (std::nothrow) _ZrObjectPtrReference(object));
}

int _ZrReferenceCollection::Append(_ZrReference* element) {
  if (element == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  try {
    elements_.push_back(element);
  } catch (...) {
    delete element;
    return ERR_ZR_OUT_OF_MEMORY;
  }
  ElementsChanged();
  return 0;
}

// Duplicates are not looked for. Adding the same object twice gives two elements, and a later
// Delete by pointer removes the first of them.
int _ZrReferenceCollection::Add(ZrObject* object) {
  if (ctrErr_ != 0) return ctrErr_;
  if (object == nullptr) return ERR_ZR_INVALID_PARAMETER;
  const int checked = ZrCheckMemberResource(GetResource(), object);
  if (checked != 0) return checked;
  return Append(MakeElement(object));
}

int _ZrReferenceCollection::Add(ZrOnDemand* onDemand) {
  if (ctrErr_ != 0) return ctrErr_;
  if (onDemand == nullptr) return ERR_ZR_INVALID_PARAMETER;
  const int checked = ZrCheckMemberResource(GetResource(), onDemand);
  if (checked != 0) return checked;
  return Append(MakeElement(onDemand));
}

// A bare reference carries no transaction, so there is no resource check. The element given out
// still belongs to the list, and out is written only on success.
int _ZrReferenceCollection::Add(const ZrRef& ref, _ZrReference** out) {
  if (ctrErr_ != 0) return ctrErr_;
  _ZrReference* element = MakeElement(ref);
  const int appended = Append(element);
  if (appended == 0 && out != nullptr) *out = element;
  return appended;
}

namespace {

// The count of a set that cannot tell its size. Reserving room for that many elements would fail,
// so the reservation is skipped for it.
constexpr uint32_t kUnknownCount = 0xffffffffu;

}  // namespace

// Every object loaded in a spy's object space, taken under the space's
// lock; the first failure ends the walk.
int _ZrReferenceCollection::AddObjectsOf(ZrObjectSpy* spy) {
  ZrObjectSpace* space = spy != nullptr ? spy->Space() : nullptr;
  if (space == nullptr) return ERR_ZR_INTERNAL;
  space->Lock();
  int result = 0;
  for (uint32_t n = 0; n < space->GetNum() && result == 0; ++n) {
    ZrObject* object = space->GetNth(n);
    if (object != nullptr) result = Add(object);
  }
  space->Unlock();
  return result;
}

// A set without an inner set (the extent) refuses the read-ahead probe
// 0xffff with -2002 and is read element by element as references, and a
// spy refuses it with -2998 and hands its loaded objects; the other sets
// hand their elements by their access method.
int _ZrReferenceCollection::AddElementsOf(ZrObjectSet& set) {
  if (ctrErr_ != 0) return ctrErr_;
  if (set.GetSetKind() == ZrSET_NONE) {
    const uint32_t count = set.GetNum();
    if (count != kUnknownCount) elements_.reserve(elements_.size() + count);
    const int probe = set.SetReadAhead(0xffff);
    if (probe == ERR_ZR_ILLEGAL_CALL) return AddObjectsOf(dynamic_cast<ZrObjectSpy*>(&set));
    if (probe != ERR_ZR_INVALID_PARAMETER) return ERR_ZR_INTERNAL;
    ZrOnDemand element;
    int got = set.Get(element, 0, ZrSTART, nullptr, nullptr);
    while (got >= 0) {
      const int added = Add(element.GetRef());
      if (added != 0) return added;
      got = set.Get(element, 1, ZrCURRENT, nullptr, nullptr);
    }
    return got == ERR_ZR_NOT_ALLOWED ? 0 : got;
  }
  const uint32_t count = set.GetNum();
  elements_.reserve(elements_.size() + count);
  for (uint32_t i = 0; i < count; ++i) {
    void* element = set.ElementAt(i);
    if (element == nullptr) return ERR_ZR_INVALID_PARAMETER;
    const int added = set.GetAccessMethod() == ZrACCESS_ONDEMAND ? Add(static_cast<ZrOnDemand*>(element))
                                                                 : Add(*static_cast<ZrObject**>(element));
    if (added != 0) return added;
  }
  return 0;
}

// Every element of the set is looked for; the last failure (-2005 for a
// set element not in the list) is the answer.
int _ZrReferenceCollection::DeleteElementsOf(ZrObjectSet& set) {
  if (ctrErr_ != 0) return ctrErr_;
  // Elements of such a set were entered as references, so a search by pointer could not find them.
  if (set.GetSetKind() == ZrSET_NONE) return ERR_ZR_INVALID_PARAMETER;
  int result = 0;
  const uint32_t count = set.GetNum();
  for (uint32_t i = 0; i < count; ++i) {
    void* element = set.ElementAt(i);
    // A null slot becomes a null pointer, which Delete refuses; that counts as a failure, but the
    // loop goes on.
    void* pointer = element == nullptr                                ? nullptr
                    : set.GetAccessMethod() == ZrACCESS_ONDEMAND ? element
                                                                      : *static_cast<ZrObject**>(element);
    const int deleted = Delete(pointer, 0);
    if (deleted != 0) result = deleted;
  }
  return result;
}

int _ZrReferenceCollection::AddElementsOf(const _ZrReferenceCollection& other) {
  if (ctrErr_ != 0) return ctrErr_;
  if (other.IsEmpty()) return WRN_ZR_EMPTY_COLLECTION;
  elements_.reserve(elements_.size() + other.elements_.size());
  // New elements are made for this list, since each list deletes its own. Going through Add also
  // checks pointer members against this list's resource.
  for (_ZrReference* source : other.elements_) {
    _ZrPureReference* holder = source->GetHolder();
    int result;
    if (holder != nullptr && holder->IsZrRef()) {
      ZrRef ref;
      holder->GetZrRef(ref);
      result = Add(ref);
    } else if (holder != nullptr && holder->IsZrObjectPtr()) {
      result = Add(holder->GetZrObjectPtr());
    } else if (holder != nullptr && holder->IsZrOnDemandPtr()) {
      result = Add(holder->GetZrOnDemandPtr());
    } else {
      ZARN_assert("0", "src\\_zrexcol", 0);
      result = ERR_ZR_INVALID_PARAMETER;
    }
    if (result != 0) return result;
  }
  return 0;
}

// Linear search giving the first match, or -1.
long _ZrReferenceCollection::FindPointer(const void* pointer) const {
  for (size_t i = 0; i < elements_.size(); ++i)
    if (elements_[i]->GetPointer() == pointer) return static_cast<long>(i);
  return -1;
}

// Only elements stored as references are considered. An element holding a pointer to the very
// object that ref names is not found here.
long _ZrReferenceCollection::FindRef(const ZrRef& ref) const {
  for (size_t i = 0; i < elements_.size(); ++i) {
    _ZrPureReference* holder = elements_[i]->GetHolder();
    if (holder != nullptr && holder->IsZrRef() && holder->Compare(ref) == 0) return static_cast<long>(i);
  }
  return -1;
}

int _ZrReferenceCollection::Delete(void* pointer, unsigned short) {
  if (pointer == nullptr) return ERR_ZR_INVALID_PARAMETER;
  const long at = FindPointer(pointer);
  if (at < 0) return ERR_ZR_NOT_ALLOWED;
  delete elements_[at];
  elements_.erase(elements_.begin() + at);
  ElementsChanged();
  return 0;
}

int _ZrReferenceCollection::Delete(const ZrRef& ref, unsigned short) {
  const long at = FindRef(ref);
  if (at < 0) return ERR_ZR_NOT_ALLOWED;
  delete elements_[at];
  elements_.erase(elements_.begin() + at);
  ElementsChanged();
  return 0;
}

int _ZrReferenceCollection::DeleteElementsOf(const _ZrReferenceCollection& other) {
  if (ctrErr_ != 0) return ctrErr_;
  if (other.IsEmpty()) return WRN_ZR_EMPTY_COLLECTION;
  // Each element of the list itself matches itself: the walk below would
  // delete the elements it walks.
  if (&other == this) return DeleteAllElements();
  for (_ZrReference* source : other.elements_) {
    _ZrPureReference* holder = source->GetHolder();
    if (holder == nullptr) return ERR_ZR_INVALID_PARAMETER;
    int result;
    if (holder->IsZrRef()) {
      ZrRef ref;
      holder->GetZrRef(ref);
      result = Delete(ref, 1);
    } else if (holder->GetPointer() != nullptr) {
      result = Delete(holder->GetPointer(), 1);
    } else {
      result = ERR_ZR_INVALID_PARAMETER;
    }
    if (result != 0) return result;
  }
  return 0;
}

int _ZrReferenceCollection::DeleteAllElements() {
  for (_ZrReference* element : elements_) delete element;
  elements_.clear();
  ElementsChanged();
  return 0;
}

int _ZrReferenceCollection::GetDatabaseShell(ZrDatabaseShell*& shell) const {
  shell = nullptr;
  if (ctrErr_ != 0) return ctrErr_;
  ZrAdmin* admin = base_ != nullptr ? base_->GetAdmin() : nullptr;
  if (admin == nullptr) return ERR_ZR_NOT_OPEN;
  shell = admin->GetDatabaseShell();
  return shell != nullptr ? 0 : ERR_ZR_NOT_IMPLEMENTED;
}

// The walker steers: 1 goes on, -1 goes back, 0 cancels, and other answers are an internal error.
// Leaving the list at either end returns 0. With three elements, the answers 1, 1, -1 visit
// positions 0, 1, 2 and then 1 again.
int _ZrReferenceCollection::Apply(_ZrReferenceCollectionWalker* walker) {
  if (ctrErr_ != 0) return ctrErr_;
  if (IsEmpty()) return WRN_ZR_EMPTY_COLLECTION;
  size_t at = 0;
  for (;;) {
    // The size is read anew at each step because the walker may shorten the list; it then receives
    // null instead of an element beyond the end.
    const int step = walker->Walk(at < elements_.size() ? elements_[at] : nullptr);
    if (step == 1) {
      if (++at >= elements_.size()) return 0;
    } else if (step == -1) {
      if (at == 0) return 0;
      --at;
    } else if (step == 0) {
      return ERR_ZR_WALKER_CANCELED;
    } else {
      ZARN_assert("0", "src\\_zrexcol", 0);
      return ERR_ZR_INTERNAL;
    }
  }
}

// Members are tested again here because their resource can have changed since they were added. The
// first nonzero answer ends the check.
int _ZrReferenceCollection::CheckElements() const {
  for (_ZrReference* element : elements_) {
    const int checked = element->Compare(GetResource());
    if (checked != 0) return checked;
  }
  return 0;
}

// ---- Executable lists

_ZrExecutableCollection::_ZrExecutableCollection(ZrBase* base, ZrTransaction* transaction)
    : _ZrReferenceCollection(base, transaction) {}

_ZrExecutableCollection::~_ZrExecutableCollection() {
  if (api_ != nullptr) {
    api_->Detach();
    delete api_;
  }
}

// These lists read error codes from their elements, so every element has to be of the executable
// kind. It starts with code 0.
_ZrReference* _ZrExecutableCollection::MakeElement(const ZrRef& ref) {
  return new (std::nothrow) _ZrExecutableReference(ref, 0);
}
_ZrReference* _ZrExecutableCollection::MakeElement(ZrOnDemand* onDemand) {
  return new (std::nothrow) _ZrExecutableReference(onDemand, 0);
}
_ZrReference* _ZrExecutableCollection::MakeElement(ZrObject* object) {
  return new (std::nothrow) _ZrExecutableReference(object, 0);
}

ZrExecutableCollection* _ZrExecutableCollection::GetAPIObj() {
  if (api_ == nullptr) api_ = new (std::nothrow) ZrExecutableCollection(this);
  return api_;
}

// Counts elements that neither failed nor were skipped by a hook. Codes 0, -5 and WRN_ZR_HOOK_SKIP
// give 1.
uint32_t _ZrExecutableCollection::GetEffectiveNum() const {
  uint32_t count = 0;
  for (uint32_t i = 0; i < GetCount(); ++i) {
    const int code = ExecElement(i)->GetErrCode();
    if (code >= 0 && code != WRN_ZR_HOOK_SKIP) ++count;
  }
  return count;
}

int _ZrExecutableCollection::Apply(ZrOperation* operation) {
  if (ctrErr_ != 0) return ctrErr_;
  if (IsEmpty()) return WRN_ZR_EMPTY_COLLECTION;
  // SetErrCode never replaces a failure, so codes left from an earlier run would otherwise hide
  // the results of this one.
  for (uint32_t i = 0; i < GetCount(); ++i) ExecElement(i)->Reset();
  const int checked = CheckElements();
  if (checked != 0) return checked;
  ZrTransaction* mine = GetTransaction();
  ZrTransaction* current = base_ != nullptr ? base_->CurrentTransaction() : nullptr;
  bool switched = false;
  ZrTransaction* previous = nullptr;
  if (mine != nullptr && mine != current) {
    // Only with multiple transactions may the list make its own transaction current; under the
    // other behaviours a mismatch is an error.
    if (Behaviour() != ZrMultipleTransactions) return ERR_ZR_NOT_CURRENT;
    previous = base_->SetCurrentTransaction(mine);
    switched = true;
  }
  ZrExecutableCollection* api = GetAPIObj();
  const int result = api != nullptr ? operation->Execute(api) : ERR_ZR_OUT_OF_MEMORY;
  // The former transaction is made current again whether or not the operation succeeded.
  if (switched) base_->SetCurrentTransaction(previous);
  return result;
}

// ---- The index

int _ZrIndexedExecutableCollection::IndexInsert(const ZrRef& ref, _ZrExecutableReference* element, int** slot) {
  // The first element entered for a reference stays; a later one with the same reference is not
  // stored, and slot then points into the existing entry. The answer is 1 for a new entry and 0
  // for a known reference.
  auto entered = index_.emplace(ref, Entry{element, 0});
  if (slot != nullptr) *slot = &entered.first->second.slot;
  return entered.second ? 1 : 0;
}

// Rebuilds the index from the list. With all at 0, elements that failed in either code are left
// out. The result is a flag and no count: three elements, two of them with the same reference,
// give two entries and the answer 1.
int _ZrIndexedExecutableCollection::ReIndex(unsigned short all) {
  ClearIndex();
  int entered = 0;
  for (uint32_t i = 0; i < GetCount(); ++i) {
    _ZrExecutableReference* element = ExecElement(i);
    if (all == 0 && (element->GetPreErrCode() < 0 || element->GetErrCode() < 0)) continue;
    ZrRef ref;
    if (element->GetHolder() == nullptr || element->GetHolder()->GetZrRef(ref) != 0) continue;
    if (IndexInsert(ref, element, nullptr) == 1) entered = 1;
  }
  return entered;
}

// On a miss slot is not written, so callers must look at the returned pointer first.
_ZrExecutableReference* _ZrIndexedExecutableCollection::Find(const ZrRef& ref, int** slot) {
  auto found = index_.find(ref);
  if (found == index_.end()) return nullptr;
  if (slot != nullptr) *slot = &found->second.slot;
  return found->second.element;
}

// Matches by reference value, so the answer can be another element than the one passed in: the
// first one indexed under that reference.
_ZrExecutableReference* _ZrIndexedExecutableCollection::FindByReference(_ZrExecutableReference* element,
                                                                         int** slot) {
  ZrRef ref;
  if (element == nullptr || element->GetHolder() == nullptr || element->GetHolder()->GetZrRef(ref) != 0)
    return nullptr;
  return Find(ref, slot);
}

// ---- The iterator

_ZrExecutableCollectionIterator::~_ZrExecutableCollectionIterator() {
  if (api_ != nullptr) {
    api_->Detach();
    delete api_;
  }
}

// The position stops at the element count. With two elements, the first call moves to 1 and
// returns 0, the second moves to 2 and returns ERR_ZR_NOT_ALLOWED, and further calls stay there.
int _ZrExecutableCollectionIterator::Advance() {
  if (position_ < collection_->GetCount()) ++position_;
  return position_ < collection_->GetCount() ? 0 : ERR_ZR_NOT_ALLOWED;
}

int _ZrExecutableCollectionIterator::CurrentErrCode() const {
  _ZrExecutableReference* element = CurrentExecutableReference();
  // Reading the code needs a current element; after Advance has run off the end, this asserts and
  // returns an error.
  if (element == nullptr) {
    ZARN_assert("pReference", "src\\_zrexcol", 0);
    return ERR_ZR_NOT_ALLOWED;
  }
  return element->GetErrCode();
}

// Kind 0 finds any nonzero code, 1 only errors and every other value only warnings; skip passes
// over ERR_ZR_EARLIER_ERROR. For codes 0, -5, 3, kind 1 from the start stops at 1, and continuing
// with kind 2 stops at 2. A miss leaves the position alone.
int _ZrExecutableCollectionIterator::Search(int kind, unsigned short skip, bool fromStart) {
  // A continued search begins behind the current element, or it would find the same one again.
  uint32_t at = fromStart ? 0 : position_ + 1;
  for (; at < collection_->GetCount(); ++at) {
    const int code = collection_->ExecElement(at)->GetErrCode();
    if (skip != 0 && code == ERR_ZR_EARLIER_ERROR) continue;
    const bool hit = kind == 0 ? code != 0 : kind == 1 ? code < 0 : code > 0;
    if (hit) {
      position_ = at;
      return 0;
    }
  }
  return ERR_ZR_NOT_ALLOWED;
}

// Made on first use and kept; the iterator's destructor detaches and deletes it.
ZrExecutableCollectionIterator* _ZrExecutableCollectionIterator::GetAPIObj() {
  if (api_ == nullptr) api_ = new (std::nothrow) ZrExecutableCollectionIterator(this);
  return api_;
}
