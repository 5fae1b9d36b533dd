// The reading walk of the buffer walker: every handler reads the values of
// its member kind from the stored image, one element after the other, and
// stops at the first value that cannot be read (-2025) or the first
// description that is not linked (-2006). The database check and the repair
// walkers build on it; the Java image walker copies what it reads.
#include <cstdint>

#include "zrbuf.h"
#include "zrdictcodes.h"
#include "zrerrcodes.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgrcodes.h"
#include "zrtypemgr.h"
#include "zrwalker.h"

namespace {

// A set that forbids more elements than this in its count (set type 1).
const uint32_t kLimitedSetMax = 0x7fff;
const int32_t kLimitedSetType = 1;

// The description behind a handle, prepared; null when any part is missing.
ZrMetaType* Linked(ZrMetaTypeHandle* handle) { return handle != nullptr ? handle->GetClassDesc() : nullptr; }

// Null covers two cases here: the handle has no description yet, or the description is of another
// kind than a persistent class. Callers answer both with ERR_ZR_NOT_LINKED.
ZrMetaPersClass* LinkedPersClass(ZrMetaTypeHandle* handle) {
  ZrMetaType* desc = Linked(handle);
  return desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
}

// Reads `count` values of a basic type into one temporary value each time.
int ReadValues(ZrBuffer* buffer, ZrTypeMgr* types, char type, unsigned long count) {
  // Callers pass the walker's own type manager or, failing that, the buffer's, so null means that
  // neither is there.
  if (types == nullptr) return ERR_ZR_OBJECT_BUFFER_CORRUPTED;
  void* value = types->Create(type, 1);
  if (value == nullptr) return ERR_ZR_OBJECT_BUFFER_CORRUPTED;
  int result = 0;
  // The same value is overwritten in each round, so nothing read here is kept; the point is to
  // move through the image and prove it readable. A failed read ends the loop through the
  // condition instead of returning, so that the value is still given back below.
  for (unsigned long i = 0; i < count && result == 0; ++i) {
    if (buffer->Get(value, type, 1) == 0) result = ERR_ZR_OBJECT_BUFFER_CORRUPTED;
  }
  types->Delete(type, value, 1);
  return result;
}

}  // namespace

// A negative position is an error handed on by the caller and comes back unchanged as the result.
// Any other position only passes this test: the member is applied at the buffer's own current
// position.
int ZrBufferWalker::HandleMember(ZrBuffer* buffer, ZrMember* member, int position) {
  if (buffer == nullptr || member == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (position < 0) return position;
  // Walks can nest, with another buffer in the inner one. Saving the outer buffer and restoring it
  // afterwards, whether the member failed or not, lets the outer walk go on with its own.
  ZrBuffer* outer = current_;
  current_ = buffer;
  int result = member->ApplyBufferWalker(buffer->GetPosition(), this);
  current_ = outer;
  return result;
}

// The element index is ignored. The 0 passed on serves only to get past the sign test in
// HandleMember, since elements are read from wherever the buffer stands.
int ZrBufferWalker::HandleArrayElement(ZrBuffer* buffer, ZrMember* member, unsigned long) {
  return HandleMember(buffer, member, 0);
}

int ZrBufferWalker::HandleBaseType(ZrBuffer* buffer, char type, unsigned long count) {
  if (buffer == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // This comes before the choice of a type manager, so an empty value succeeds even when there is
  // none.
  if (count == 0) return 0;
  return ReadValues(buffer, types_ != nullptr ? types_ : buffer->GetTypeMgr(), type, count);
}

// The count is cleared first and set only after a full read, so a caller never sees a stale or
// partial number when the read fails.
int ZrBufferWalker::HandleSetNum(ZrBuffer* buffer, uint32_t& count) {
  count = 0;
  if (buffer == nullptr) return ERR_ZR_INVALID_PARAMETER;
  uint32_t read = 0;
  if (buffer->Get(&read, kZrTypeDWord, 1) == 0) return ERR_ZR_OBJECT_BUFFER_CORRUPTED;
  count = read;
  return 0;
}

// The class is checked but not used for reading: what is stored is the references themselves. They
// go straight to ReadValues and not through HandleBaseType, so a walker that wants them has to
// handle this method as well.
int ZrBufferWalker::HandleZrObjectPtr(ZrBuffer* buffer, ZrMetaPersClass* cls, unsigned long count) {
  if (buffer == nullptr || cls == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return ReadValues(buffer, types_ != nullptr ? types_ : buffer->GetTypeMgr(), kZrTypeRef, count);
}

// A negative result stops the walk at that object, while a positive one is remembered and the walk
// goes on. The last positive value wins: three objects answering 0, 3 and 0 give 3.
int ZrBufferWalker::HandleEmbeddedObject(ZrBuffer* buffer, ZrMetaClass* cls, unsigned long count) {
  if (buffer == nullptr || cls == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // A scalar member counts one object.
  const unsigned long objects = count == 0 ? 1 : count;
  int kept = 0;
  for (unsigned long i = 0; i < objects; ++i) {
    int result = cls->ApplyBuffer(buffer, this, 1);
    if (result < 0) return result;
    if (result > 0) kept = result;
  }
  return kept;
}

int ZrBufferWalker::HandleOnDemand(ZrBuffer* buffer, ZrMetaOnDemand* desc, unsigned long count) {
  if (buffer == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // Tested before the first read, so a class that is not linked is reported without consuming any
  // stored reference.
  if (LinkedPersClass(desc->GetTargetHandle()) == nullptr) return ERR_ZR_NOT_LINKED;
  // The references go through HandleBaseType, so that a walker that copies
  // values copies them too.
  return HandleBaseType(buffer, kZrTypeRef, count);
}

// Each set is stored as a double word count followed by its elements, and `count` is the number of
// such sets lying one after the other.
int ZrBufferWalker::HandleTypeSet(ZrBuffer* buffer, ZrMetaTypeSet* desc, unsigned long count) {
  if (buffer == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (types_ == nullptr) return 0;
  for (unsigned long set = 0; set < count; ++set) {
    uint32_t elements = 0;
    int result = HandleSetNum(buffer, elements);
    if (result < 0) return result;
    // Refuses a damaged count before a single element is read. For set type 1 a count of 32767
    // passes and 32768 is refused; other set types are not limited here.
    if (desc->GetSetType() == kLimitedSetType && elements > kLimitedSetMax) return ERR_ZR_OBJECT_BUFFER_CORRUPTED;
    result = ZrWalkStoredElements(buffer, elements,
                                  [&](uint32_t) { return HandleBaseType(buffer, desc->GetTypeId(), 1); });
    if (result < 0) return result;
  }
  return 0;
}

int ZrBufferWalker::HandleNonPersClassSet(ZrBuffer* buffer, ZrMetaNonPersClassSet* desc, unsigned long count) {
  if (buffer == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // The element class is resolved once, before the first count is read, since it is the same for
  // all the sets. A description that is not a class is answered like one that is not linked.
  ZrMetaType* element = Linked(desc->GetElementHandle());
  ZrMetaClass* cls = element != nullptr ? element->Cast2ZrMetaClass() : nullptr;
  if (cls == nullptr) return ERR_ZR_NOT_LINKED;
  for (unsigned long set = 0; set < count; ++set) {
    uint32_t elements = 0;
    int result = HandleSetNum(buffer, elements);
    // The elements are walked only when the count could be read; the test that follows then covers
    // a failure of either step.
    if (result >= 0)
      result = ZrWalkStoredElements(buffer, elements, [&](uint32_t) { return HandleEmbeddedObject(buffer, cls, 1); });
    if (result < 0) return result;
  }
  return 0;
}

// The elements are references to persistent objects. Only the references are read, and the objects
// they point to are not entered.
int ZrBufferWalker::HandlePersClassSet(ZrBuffer* buffer, ZrMetaPersClassSet* desc, unsigned long count) {
  if (buffer == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrMetaPersClass* cls = LinkedPersClass(desc->GetElementHandle());
  if (cls == nullptr) return ERR_ZR_NOT_LINKED;
  for (unsigned long set = 0; set < count; ++set) {
    uint32_t elements = 0;
    int result = HandleSetNum(buffer, elements);
    if (result >= 0)
      result = ZrWalkStoredElements(buffer, elements, [&](uint32_t) { return HandleZrObjectPtr(buffer, cls, 1); });
    if (result < 0) return result;
  }
  return 0;
}

// Linking is checked at two levels: the on-demand description here, before any read, and its
// target class in HandleOnDemand, once per element and after the set's count has been read.
int ZrBufferWalker::HandleOnDemandSet(ZrBuffer* buffer, ZrMetaOnDemandSet* desc, unsigned long count) {
  if (buffer == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrMetaType* element = Linked(desc->GetElementHandle());
  ZrMetaOnDemand* onDemand = element != nullptr ? element->Cast2ZrMetaOnDemand() : nullptr;
  if (onDemand == nullptr) return ERR_ZR_NOT_LINKED;
  for (unsigned long set = 0; set < count; ++set) {
    uint32_t elements = 0;
    int result = HandleSetNum(buffer, elements);
    if (result >= 0)
      result = ZrWalkStoredElements(buffer, elements, [&](uint32_t) { return HandleOnDemand(buffer, onDemand, 1); });
    if (result < 0) return result;
  }
  return 0;
}

int ZrBufferWalker::HandleContainerSet(ZrBuffer* buffer, ZrMetaContainerSet* desc, unsigned long) {
  if (buffer == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return 0;
}

int ZrBufferWalker::HandlePersContainer(ZrBuffer* buffer, ZrMetaPersContainer* desc, unsigned long count) {
  if (buffer == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (desc->GetLinkDesc() == nullptr) return ERR_ZR_NOT_LINKED;
  const unsigned long containers = count == 0 ? 1 : count;
  for (unsigned long i = 0; i < containers; ++i) {
    // The order is that of the stored image: first the container's own part, then the element
    // count and the elements, which HandleBasicContainer reads. Swapping the two calls would take
    // member data for a count.
    int result = desc->ApplyBuffer(buffer, this, 1);
    if (result < 0) return result;
    result = HandleBasicContainer(buffer, desc);
    if (result < 0) return result;
  }
  return 0;
}

int ZrBufferWalker::HandleBasicContainer(ZrBuffer* buffer, ZrMetaPersContainer* desc) {
  if (buffer == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrMetaType* element = desc->GetLinkDesc();
  if (element == nullptr) return ERR_ZR_NOT_LINKED;
  uint32_t elements = 0;
  int result = HandleSetNum(buffer, elements);
  // When the count cannot be read, the negative result keeps the loop from starting. A failing
  // element ends it in the same way, and positive results of elements are reduced to 0.
  for (uint32_t i = 0; result >= 0 && i < elements; ++i) result = element->ApplyBuffer(buffer, this, 1);
  return result < 0 ? result : 0;
}
