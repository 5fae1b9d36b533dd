// Collecting the references a stored object holds: by type kind, member kind
// and member parameter, the stored image is read and every reference it
// holds goes to the sub-object queue of a deep operation. During a
// reorganisation each reference is refreshed against the bucket being
// reorganised and, where the collection flags ask for it, rewritten or
// cleared in the image.
#include <atomic>

#include "zrbucket.h"
#include "zrbuf.h"
#include "zrdictcodes.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrreorgmark.h"
#include "zrsubobjq.h"
#include "zrwalker.h"

namespace {

const char kTypeDWord = 6;
const char kTypeRef = 17;
const unsigned long kClearUnrefreshed = 0x02;  // clear references that cannot be refreshed
const unsigned long kClearForeign = 0x04;      // clear references into other databases
// Limits the space reserved on the word of a stored count, not the number of references read.
const uint32_t kMaxReservation = 0xffff;
const int ERR_ZR_BUFFER_CORRUPTED = -2025;

// Shared by all collections in the process. Null means no reorganisation is running, and
// references are then queued without touching the image.
std::atomic<ZrBucket*> reorganised{nullptr};

// Writes the reference again where it was read and marks the image changed.
void WriteBack(ZrBuffer* buffer, uint32_t at, const ZrRef& ref) {
  // The position after the read is kept and restored, so the next read continues behind this
  // reference.
  const uint32_t after = buffer->GetPosition();
  // GetPosition includes the base offset and SetPos does not expect it: with a base offset of 100,
  // a reference read at 140 is written at 40.
  buffer->SetPos(at - static_cast<uint32_t>(buffer->GetBaseOffset()));
  buffer->Put(&ref, kTypeRef, 1);
  buffer->SetPos(after - static_cast<uint32_t>(buffer->GetBaseOffset()));
  ZrPersClassBuffer* pc = buffer->GetPCBuf();
  if (pc != nullptr && pc->GetBufInfo() != nullptr) pc->GetBufInfo()->flags |= ZR_BUF_MODIFIED;
}

// Reads one reference and queues it (refreshed during a reorganisation).
int CollectReference(ZrBuffer* buffer, ZrSubObjQueue* queue, ZrSubObjQueuePosition* position, ZrMember* member,
                     unsigned long flags) {
  if (buffer == nullptr || queue == nullptr || position == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // Taken before the read, because WriteBack needs the place where the reference starts.
  const uint32_t at = buffer->GetPosition();
  ZrRef ref;
  if (buffer->Get(&ref, kTypeRef, 1) == 0) return ERR_ZR_BUFFER_CORRUPTED;
  // An empty reference has been read past, but there is nothing to queue.
  if (ref.id.low == 0 && ref.id.high == 0) return 0;
  // Loaded anew for each reference, so setting or clearing the bucket takes effect from the next
  // reference on.
  ZrBucket* bucket = reorganised.load();
  if (bucket == nullptr) return queue->AddEntry(*position, member, ref);
  // 1. Into another database: never refreshed.
  if (ref.database != 0) {
    // A foreign reference is either queued as it stands or, with kClearForeign, overwritten with
    // an empty one and not queued.
    if ((flags & kClearForeign) == 0) return queue->AddEntry(*position, member, ref);
    WriteBack(buffer, at, ZrRef());
    return 0;
  }
  // 2. Into the same database: refreshed against the extent.
  ZrRef refreshed = ref;
  const int result = bucket->RefreshObjRef(buffer->GetResource(), refreshed);
  // 3. A failed refresh or an object id below the user range.
  if (result < 0 || refreshed.id.base < 2) {
    // Without kClearUnrefreshed the reference is queued unchanged and the image is left alone.
    // With it, a failed refresh empties the reference, but a refresh that succeeded with a base
    // below 2 goes on and is written back and queued like any other.
    if ((flags & kClearUnrefreshed) == 0) return queue->AddEntry(*position, member, ref);
    if (result < 0) {
      WriteBack(buffer, at, ZrRef());
      return 0;
    }
  }
  // 5. Written back and queued.
  WriteBack(buffer, at, refreshed);
  return queue->AddEntry(*position, member, refreshed);
}

int CollectReferences(ZrBuffer* buffer, ZrSubObjQueue* queue, ZrSubObjQueuePosition* position, ZrMember* member,
                      uint32_t count, unsigned long flags) {
  // Stops at the first negative result. References queued before that stay in the queue.
  for (uint32_t i = 0; i < count; ++i) {
    int result = CollectReference(buffer, queue, position, member, flags);
    if (result < 0) return result;
  }
  return 0;
}

// A stored set of references: the count, a reservation, the references.
int CollectReferenceSet(ZrBuffer* buffer, ZrSubObjQueue* queue, ZrSubObjQueuePosition* position,
                        unsigned long flags) {
  uint32_t count = 0;
  if (buffer->Get(&count, kTypeDWord, 1) == 0) return ERR_ZR_BUFFER_CORRUPTED;
  // The count comes from the image and may be damaged, so it must not decide the allocation alone:
  // a count of 100000 reserves 65535. The loop still runs to the full count and fails at the first
  // reference that cannot be read.
  queue->Reserve(count < kMaxReservation ? count : kMaxReservation);
  return CollectReferences(buffer, queue, position, nullptr, count, flags);
}

// Runs a description's collection over the buffer.
int CollectWith(ZrMetaType* desc, ZrBufferWalker* walker, ZrBuffer* buffer, ZrSubObjQueue* queue,
                ZrSubObjQueuePosition* position, unsigned long flags) {
  // Descriptions read from the walker's current buffer. It is switched for the call and put back
  // on failure too, so that the caller's walk continues on its own buffer.
  ZrBuffer* outer = walker->GetCurrentBuffer();
  walker->SetCurrentBuffer(buffer);
  int result = desc->CollectSubObjects(walker, queue, position, 0, flags);
  walker->SetCurrentBuffer(outer);
  return result;
}

// The walks over elements stop at the first negative result.
template <typename Each>
int ElementWalk(uint32_t count, Each each) {
  // A positive result does not stop the walk and is not passed on.
  for (uint32_t i = 0; i < count; ++i) {
    int result = each(i);
    if (result < 0) return result;
  }
  return 0;
}

bool OnDemandElements(ZrMetaType* element) { return element != nullptr && element->Cast2ZrMetaOnDemand() != nullptr; }

}  // namespace

ZrBucket* ZrGetReorganisationBucket() { return reorganised.load(); }
// Only the pointer is stored here. Passing null puts collection back into the mode that leaves
// images unchanged.
void ZrSetReorganisationBucket(ZrBucket* bucket) { reorganised.store(bucket); }

// ---- Class kinds and member parameters

int ZrMetaClass::CollectSubObjects(ZrBufferWalker* walker, ZrSubObjQueue* queue, ZrSubObjQueuePosition* position,
                                   unsigned long, unsigned long flags) {
  if (walker == nullptr || walker->GetCurrentBuffer() == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrBuffer* buffer = walker->GetCurrentBuffer();
  // Members are read through this view, which finds each one by its position in the object. A
  // member may therefore leave its data unread without disturbing the next one.
  ZrClassBuffer view(buffer, variableCount_, fixedTotal_, 0);
  int result = 0;
  const uint32_t params = memberParams_.GetNum();
  // The walker's range selects the members to visit, cut off at the number the class has.
  for (uint32_t i = walker->GetRangeStart(); i < walker->GetRangeEnd() && i < params; ++i) {
    ZrMemberParam* param = nullptr;
    // A missing parameter ends the walk without an error, since result is still 0 at this point.
    if (GetMemberParam(param, static_cast<long>(i), ZrSTART) != 0 || param == nullptr) break;
    result = param->CollectSubObjects(walker, &view, queue, position, flags);
    if (result != 0) break;
  }
  // Done on every way out of the loop. It moves past this object, which ZrMetaPersContainer relies
  // on to find its elements right behind the class part.
  view.SeekEnd();
  walker->SetCurrentBuffer(buffer);
  // A member that answers ERR_ZR_NOT_ALLOWED ends the walk over the members, but the collection as
  // a whole still succeeds.
  return result == ERR_ZR_NOT_ALLOWED ? 0 : result;
}

int ZrMemberParam::CollectSubObjects(ZrBufferWalker* walker, ZrClassBuffer* view, ZrSubObjQueue* queue,
                                     ZrSubObjQueuePosition* position, unsigned long flags) {
  if (Skipped()) return 0;
  // Positions the view at the member before its kind reads anything. A negative result is handed
  // up unchanged.
  int result = view->ReadMemberStart(position_);
  if (result < 0) return result;
  ZrBuffer* outer = walker->GetCurrentBuffer();
  // The member has to read from the view, not from the buffer below it. The outer buffer is put
  // back whatever the member returns.
  walker->SetCurrentBuffer(view);
  result = member_->CollectSubObjects(walker, queue, position, 0, flags);
  walker->SetCurrentBuffer(outer);
  return result;
}

// ---- Member kinds

int ZrTypeMember::CollectSubObjects(ZrBufferWalker*, ZrSubObjQueue*, ZrSubObjQueuePosition*, unsigned long,
                                    unsigned long) {
  return 0;
}

int ZrPersClassMember::CollectSubObjects(ZrBufferWalker* walker, ZrSubObjQueue* queue,
                                         ZrSubObjQueuePosition* position, unsigned long, unsigned long flags) {
  ZrBuffer* buffer = walker->GetCurrentBuffer();
  // By pointer, the image holds one reference per array element. Otherwise the objects are
  // embedded, and their description collects from each of them in turn.
  if (accessMethod_ == ZR_BY_POINTER) return CollectReferences(buffer, queue, position, this, numArrItems_, flags);
  ZrMetaType* linked = GetLinkedDesc();
  ZrMetaPersClass* desc = linked != nullptr ? linked->Cast2ZrMetaPersClass() : nullptr;
  // Embedded objects can only be read with a persistent class description, so a missing or
  // different kind is an error.
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  return ElementWalk(numArrItems_, [&](uint32_t) { return CollectWith(desc, walker, buffer, queue, position, flags); });
}

int ZrNonPersClassMember::CollectSubObjects(ZrBufferWalker* walker, ZrSubObjQueue* queue,
                                            ZrSubObjQueuePosition* position, unsigned long, unsigned long flags) {
  // Pointers to non-persistent objects contribute no references. Only embedded objects are
  // searched.
  if (accessMethod_ == ZR_BY_POINTER) return 0;
  ZrMetaType* linked = GetLinkedDesc();
  ZrMetaNonPersClass* desc = linked != nullptr ? linked->Cast2ZrMetaNonPersClass() : nullptr;
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  ZrBuffer* buffer = walker->GetCurrentBuffer();
  return ElementWalk(numArrItems_, [&](uint32_t) { return CollectWith(desc, walker, buffer, queue, position, flags); });
}

int ZrOnDemandMember::CollectSubObjects(ZrBufferWalker* walker, ZrSubObjQueue* queue,
                                        ZrSubObjQueuePosition* position, unsigned long, unsigned long flags) {
  // On-demand members are stored as references, one per array element, and are handled like
  // pointers to persistent objects.
  return CollectReferences(walker->GetCurrentBuffer(), queue, position, this, numArrItems_, flags);
}

int ZrContainerMember::CollectSubObjects(ZrBufferWalker* walker, ZrSubObjQueue* queue,
                                         ZrSubObjQueuePosition* position, unsigned long, unsigned long flags) {
  ZrMetaContainer* desc = GetDesc();
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  // Sets of basic values hold no references. Leaving them unread is fine, because the next member
  // is found by its position.
  if (desc->Cast2ZrMetaTypeSet() != nullptr) return 0;
  ZrBuffer* buffer = walker->GetCurrentBuffer();
  // These two kinds of set consist of plain references and are read here, since their own
  // CollectSubObjects answers ERR_ZR_ILLEGAL_CALL. Other containers collect through their
  // description.
  if (desc->Cast2ZrMetaOnDemandSet() != nullptr || desc->Cast2ZrMetaPersClassSet() != nullptr)
    return ElementWalk(numArrItems_, [&](uint32_t) { return CollectReferenceSet(buffer, queue, position, flags); });
  return ElementWalk(numArrItems_, [&](uint32_t) { return CollectWith(desc, walker, buffer, queue, position, flags); });
}

int ZrPersContainerMember::CollectSubObjects(ZrBufferWalker* walker, ZrSubObjQueue* queue,
                                             ZrSubObjQueuePosition* position, unsigned long, unsigned long flags) {
  ZrMetaPersContainer* desc = GetDesc();
  ZrMetaType* element = desc != nullptr ? desc->GetLinkDesc() : nullptr;
  // The element description is checked before anything is read, although the container's
  // description does the collecting.
  if (element == nullptr) return ERR_ZR_NO_CLASS;
  ZrBuffer* buffer = walker->GetCurrentBuffer();
  return ElementWalk(numArrItems_, [&](uint32_t) { return CollectWith(desc, walker, buffer, queue, position, flags); });
}

// ---- Type kinds

int ZrMetaBasicType::CollectSubObjects(ZrBufferWalker*, ZrSubObjQueue*, ZrSubObjQueuePosition*, unsigned long,
                                       unsigned long) {
  return 0;
}
int ZrMetaTypeSet::CollectSubObjects(ZrBufferWalker*, ZrSubObjQueue*, ZrSubObjQueuePosition*, unsigned long,
                                     unsigned long) {
  return 0;
}
int ZrMetaContainerSet::CollectSubObjects(ZrBufferWalker*, ZrSubObjQueue*, ZrSubObjQueuePosition*, unsigned long,
                                          unsigned long) {
  // Reports success without reading the set, so no references are collected from nested
  // containers.
  return 0;
}

// Their members read the references themselves.
int ZrMetaOnDemand::CollectSubObjects(ZrBufferWalker*, ZrSubObjQueue*, ZrSubObjQueuePosition*, unsigned long,
                                      unsigned long) {
  return ERR_ZR_ILLEGAL_CALL;
}
int ZrMetaPersClassSet::CollectSubObjects(ZrBufferWalker*, ZrSubObjQueue*, ZrSubObjQueuePosition*, unsigned long,
                                          unsigned long) {
  return ERR_ZR_ILLEGAL_CALL;
}
int ZrMetaOnDemandSet::CollectSubObjects(ZrBufferWalker*, ZrSubObjQueue*, ZrSubObjQueuePosition*, unsigned long,
                                         unsigned long) {
  return ERR_ZR_ILLEGAL_CALL;
}

int ZrMetaNonPersClassSet::CollectSubObjects(ZrBufferWalker* walker, ZrSubObjQueue* queue,
                                             ZrSubObjQueuePosition* position, unsigned long, unsigned long flags) {
  ZrBuffer* buffer = walker != nullptr ? walker->GetCurrentBuffer() : nullptr;
  if (buffer == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrMetaType* element = GetLinkDesc();
  if (element == nullptr) return ERR_ZR_NO_CLASS;
  uint32_t count = 0;
  if (buffer->Get(&count, kTypeDWord, 1) == 0) return ERR_ZR_BUFFER_CORRUPTED;
  return ZrWalkStoredElements(buffer, count, [&](uint32_t) {
    // Checked before each element, so that a count larger than the image ends in an error instead
    // of a read beyond the data. Without a persistent buffer there is no length to check against.
    ZrPersClassBuffer* pc = buffer->GetPCBuf();
    if (pc != nullptr && buffer->GetPosition() >= pc->GetAvailableLength()) return ERR_ZR_BUFFER_CORRUPTED;
    return CollectWith(element, walker, buffer, queue, position, flags);
  });
}

int ZrMetaPersContainer::CollectSubObjects(ZrBufferWalker* walker, ZrSubObjQueue* queue,
                                           ZrSubObjQueuePosition* position, unsigned long unused,
                                           unsigned long flags) {
  ZrBuffer* buffer = walker != nullptr ? walker->GetCurrentBuffer() : nullptr;
  if (buffer == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // The class part comes first and leaves the buffer at its end, where the element count or the
  // references begin. Reading elements before this call would start in the wrong place.
  int result = ZrMetaClass::CollectSubObjects(walker, queue, position, unused, flags);
  if (result != 0) return result;
  ZrMetaType* element = GetLinkDesc();
  if (element == nullptr) return ERR_ZR_NO_CLASS;
  // Elements of these kinds hold no references, so the rest of the container is not read.
  if (element->Cast2ZrMetaBasicType() != nullptr || element->Cast2ZrMetaTypeSet() != nullptr) return 0;
  // On-demand elements are stored as a set of references. All others follow the count as element
  // images, each collected by the element's description.
  if (OnDemandElements(element)) return CollectReferenceSet(buffer, queue, position, flags);
  uint32_t count = 0;
  if (buffer->Get(&count, kTypeDWord, 1) == 0) return ERR_ZR_BUFFER_CORRUPTED;
  return ZrWalkStoredElements(buffer, count,
                              [&](uint32_t) { return CollectWith(element, walker, buffer, queue, position, flags); });
}
