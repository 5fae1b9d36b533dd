// The kernel's side of the index service interface: the base service with
// its list of open-index handles, the handles, the context records
// and the status records.
#include "zridxserv.h"

#include "zrbase.h"
#include "zrerrcodes.h"
#include "zrindexmp.h"
#include "zrparset.h"
#include "zrstring.h"

namespace {

// A null parameter set counts as an empty one. In that case value stays as the caller passed it,
// so the result must be checked before value is read.
int FindIn(const ZrParameterSet* parameters, const ZrString& name, const ZrString*& value) {
  if (parameters == nullptr) return ERR_ZR_INDEX_VALUE_NOT_FOUND;
  return const_cast<ZrParameterSet*>(parameters)->Find(name, value, nullptr);
}

const ZrParameterSet* PathParameters(const ZrIndexMP* path) {
  return path != nullptr ? path->GetParameters() : nullptr;
}

}  // namespace

ZrIndexStatus::~ZrIndexStatus() = default;

// ---- Contexts

ZrIndexSessionContext::~ZrIndexSessionContext() = default;
int ZrIndexSessionContext::FindParameter(const ZrString& name, const ZrString*& value) const {
  return FindIn(settings, name, value);
}

// The open and update contexts read the parameters of their index member
// path unless they were given their own.
ZrIndexOpenContext::~ZrIndexOpenContext() = default;
int ZrIndexOpenContext::FindParameter(const ZrString& name, const ZrString*& value) const {
  return FindIn(parameters != nullptr ? parameters : PathParameters(path), name, value);
}

ZrIndexUpdateContext::~ZrIndexUpdateContext() = default;
int ZrIndexUpdateContext::FindParameter(const ZrString& name, const ZrString*& value) const {
  return FindIn(parameters != nullptr ? parameters : PathParameters(path), name, value);
}

ZrCoreContext::~ZrCoreContext() = default;
int ZrCoreContext::FindParameter(const ZrString&, const ZrString*& value) const {
  // Unlike a lookup in a null parameter set, this clears value, so a pointer left from an earlier
  // call cannot pass for a hit.
  value = nullptr;
  return ERR_ZR_NOT_IMPLEMENTED;
}

// ---- ZrIndexSpec

ZrIndexSpec::ZrIndexSpec(ZrIndexService* service, unsigned short indexNumber)
    : service_(service), indexNumber_(indexNumber) {}

ZrIndexSpec::ZrIndexSpec(const ZrIndexSpec& other)
    : service_(other.service_), indexNumber_(other.indexNumber_), flags_(other.flags_) {}

ZrIndexSpec::~ZrIndexSpec() = default;

unsigned short ZrIndexSpec::IsValid() { return 0; }

unsigned short ZrIndexSpec::IsOpen() const { return service_ != nullptr ? service_->IsIndexOpen(this) : 0; }

// ---- ZrIndexSpecList

ZrIndexSpecList::ZrIndexSpecList() : ZrCList(sizeof(ZrIndexSpec*), 0, nullptr) {}

ZrIndexSpecList::~ZrIndexSpecList() { Clear(); }

// The elements are pointers, so Get copies one pointer into spec. Null means either that Get
// refused the position or that a null was stored there.
ZrIndexSpec* ZrIndexSpecList::At(uint32_t index) {
  ZrIndexSpec* spec = nullptr;
  return Get(index, &spec) == 0 ? spec : nullptr;
}

// The list owns its specs: they are deleted while their pointers can still be read, before the
// base drops the entries.
int ZrIndexSpecList::Clear() {
  for (uint32_t i = 0; i < GetCount(); ++i) delete At(i);
  return ZrCList::Clear();
}

// Frees the spec together with its entry, unlike the overload that takes a spec pointer.
int ZrIndexSpecList::Delete(uint32_t index, int shrink) {
  ZrIndexSpec* spec = At(index);
  if (index >= GetCount()) return ERR_ZR_NOT_FOUND;
  delete spec;
  return ZrCList::Delete(index, shrink);
}

// The element is the address of a ZrIndexSpec pointer, as in Append. An index past the end
// appends: with 3 specs, index 5 stores the new one at position 3. The old spec is deleted only
// after the base has accepted its replacement, so a failed update keeps it.
int ZrIndexSpecList::Update(uint32_t index, const void* element) {
  if (index >= GetCount()) return ZrCList::Insert(GetCount(), element);
  ZrIndexSpec* old = At(index);
  int result = ZrCList::Update(index, element);
  if (result == 0) delete old;
  return result;
}

// Takes out the first matching entry without deleting the spec, which from then on belongs to the
// caller.
int ZrIndexSpecList::Delete(const ZrIndexSpec* spec) {
  for (uint32_t i = 0; i < GetCount(); ++i) {
    if (At(i) == spec) return ZrCList::Delete(i, 0);
  }
  return ERR_ZR_NOT_FOUND;
}

int ZrIndexSpecList::Append(ZrIndexSpec* spec) { return ZrCList::Insert(GetCount(), &spec); }

// ---- ZrIndexService

ZrIndexService::ZrIndexService() = default;
ZrIndexService::~ZrIndexService() = default;

ZrPositionalIndexService* ZrIndexService::cast2ZrPositionalIndexService() { return nullptr; }
ZrStreamIndexService* ZrIndexService::cast2ZrStreamIndexService() { return nullptr; }

// The current resource wins; otherwise the one at position 0 is used. A negative result means
// failure, while zero or more is accepted.
ZrTransactionResource* ZrIndexService::ViewResource(ZrBase* base) {
  if (base == nullptr) return nullptr;
  if (ZrTransactionResource* current = base->CurrentTransactionResource()) return current;
  ZrTransactionResource* first = nullptr;
  return base->GetTransactionResource(first, 0) >= 0 ? first : nullptr;
}

// Zero is not passed on, so a later success does not overwrite an error already recorded on the
// base.
void ZrIndexService::SetLastErrorOnBase(int error) {
  if (base_ != nullptr && error != 0) base_->SetLastBaseError(error);
}

ZrPositionalIndexService* ZrPositionalIndexService::cast2ZrPositionalIndexService() { return this; }
