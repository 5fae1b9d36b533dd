// Storing and loading object data: class images through class views, one
// entry per stored member parameter; members by kind (basic values and
// their descriptions, embedded classes, persistent objects by value and by
// reference); basic types with or without the application's container
// handler; sets of references, of embedded objects and of basic values,
// the kernel's own or the container handler's.
// on-demand references (with the rule on new references into other
// databases), sets of on-demand references and persistent containers; the
// transaction rules of referenced objects, references and sets.
#include <functional>
#include <new>

#include "zrbase.h"
#include "zrbasiccont.h"
#include "zrbuf.h"
#include "zrconfiglookup.h"
#include "zrcrits.h"
#include "zrclassdict.h"
#include "zrdicset.h"
#include "zrdictcodes.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrobjcodes.h"
#include "zrobjset.h"
#include "zrondemand.h"
#include "zrroot.h"
#include "zrset.h"
#include "zrstreambuf.h"
#include "zrtrares.h"
#include "zrtypemgr.h"
#include "zrodimage.h"

namespace {

using namespace zrodimage;

// Turns objects into stored bytes and back by walking class descriptions. A class opens a view on
// the buffer, its parameters mark where a member starts, and the member hands its items to the
// description of their type, which may be a class, set or container and so begin the walk again.
// The buffer carries what the levels share: database, transaction resource, depth mode and
// position. A load reads in the order the store wrote, so the two halves of a pair must change
// together. Loops over class members take ERR_ZR_NOT_ALLOWED from one member as success and go on.
const char kTypeDWord = 6;
const char kTypeRef = 17;
// Load flag for loading over an instance that already has contents. Pointers and on-demand
// references naming another object are released first, and sets that would otherwise grow are
// emptied. Without it the old pointer values are not even read, so they may be uninitialised.
const unsigned long kRefresh = 0x1;
// Upper limit for sets of type ZrSET_C. Where elements already held are added to the stored count,
// the sum is formed in 64 bits: 32760 held and 8 stored give 32768, one more than 32767, and the
// load is refused.
const uint32_t kCSetLimit = 0x7FFF;
const int ERR_ZR_CORRUPTED_SUBOBJECT = -2621;
const int ERR_ZR_BUFFER_CORRUPTED = -2025;
const int ERR_ZR_OBJECT_DELETED = -2017;
const int ERR_ZR_NOT_ACCESSIBLE = -2018;
const int ERR_ZR_IMAGE_DAMAGED = -2611;
// No lock and no watch to give back with a link.
const ZrLockSpec* const kNoLock = reinterpret_cast<const ZrLockSpec*>(ZR_NO_SPEC_MARK);
const ZrWatchSpec* const kNoWatch = reinterpret_cast<const ZrWatchSpec*>(ZR_NO_SPEC_MARK);

// Offsets are in bytes, so callers multiply an index by the item size themselves: item 3 at a
// stride of 8 is At(address, 24).
char* At(void* address, uint32_t offset) { return static_cast<char*>(address) + offset; }



// Stores check transactions only when the process runs with a transaction
// behaviour other than 0.
bool ChecksTransactions() {
  // A process without a root object counts as having no transaction behaviour, so the comparisons
  // that ask this function are off there too.
  ZrRoot* root = ZrBase::ZARN();
  return root != nullptr && root->GetTransactionBehavior() != ZrNoTransactionBehavior;
}

// A null resource gives a null transaction, so two sides that both lack a resource compare as
// equal.
ZrTransaction* TransactionOf(const ZrTransactionResource* resource) {
  return resource != nullptr ? resource->GetTransaction() : nullptr;
}




// A set's binding before its elements are stored: -4008 for a set of
// another transaction; a set bound to no resource takes the buffer's.
int BindSetForStore(ZrObjectSet* set, ZrBuffer* buffer) {
  ZrTransactionResource* resource = buffer->GetResource();
  // Only the resource decides here: a set that knows its database but has no resource still takes
  // the buffer's resource if there is one.
  if (set->GetTransactionResourceHandle().GetTransactionResource() == nullptr) {
    if (resource != nullptr) set->_Assign(resource);
    else if (set->GetBase() == nullptr) set->Assign(buffer->GetBase(), nullptr);
    // No transaction comparison is needed on this path, because the set either has just taken the
    // buffer's resource or neither side has one.
    return 0;
  }
  // Transactions are compared, not resources, so two resources of the same transaction match. The
  // process-wide behaviour is asked only after a mismatch.
  if (set->GetTransaction() != TransactionOf(resource) && ChecksTransactions()) return ERR_ZR_OTHER_TRANSACTION;
  return 0;
}

// Unlike the store, a load binds the set to the buffer's resource or database whatever it was
// bound to before, and it cannot fail.
void BindSetForLoad(ZrObjectSet* set, ZrBuffer* buffer) {
  if (buffer->GetResource() != nullptr)
    set->_Assign(buffer->GetResource());
  else
    set->Assign(buffer->GetBase(), nullptr);
}

// Storing one referenced object with the owner, by the buffer's depth
// mode; the reference is written in every case.
int StoreReferenced(ZrObject* object, ZrBuffer* buffer, uint32_t modifier) {
  // Keeps its default value for a null object, and that is what a null pointer leaves in the
  // image.
  ZrRef ref;
  int result = 0;
  if (object != nullptr) {
    ZrBase* base = buffer->GetBase();
    const ZrDepthMode depth = buffer->GetDepthMode();
    // An object without identity must get one from the buffer's database before RefOf below can
    // name it, even if the object itself is not stored now.
    if (!HasBaseAndIdentity(object)) object->Assign(base, nullptr);
    if (StoresReferenced(depth, modifier)) {
      // The order of the tests decides the outcome. An object of another database fails whether
      // marked or not, while a marked one counts as done, without a transaction check and without
      // a second Store.
      if (object->GetBase() != base)
        result = ERR_ZR_FOREIGN_REFERENCE;
      else if (object->IsMarked() != 0)
        result = 0;
      else if (ChecksTransactions() && base != nullptr && object->GetTransaction() != base->CurrentTransaction())
        result = ERR_ZR_OTHER_TRANSACTION;
      else
        result = object->Store(depth, nullptr, nullptr);
    }
    ref = RefOf(object);
  }
  // Written after a failure as well, so the image keeps one reference for each pointer and
  // whatever follows keeps its place.
  buffer->Put(&ref, kTypeRef, 1);
  return result;
}

// Loads the object a reference names; the damaged-image codes become
// -2621, and the codes of a missing object leave none without error: for a
// pointer -2023, -2018, -2017 and -2003, for a set element -2023 and -2017.
int LoadReferenced(ZrRef& ref, ZrBuffer* buffer, ZrObject*& object, bool setElement = false) {
  object = nullptr;
  // An empty reference is a successful load of no object; callers must test the object as well as
  // the result.
  if (ref.IsValid() == 0) return 0;
  // A found object comes with a link that now belongs to the caller, who either keeps it along
  // with the pointer or gives it back.
  int result = ZrGetObject(&object, ref, buffer->GetBase(), buffer->GetResource(), 0);
  if (result >= 0) return result;
  object = nullptr;
  switch (result) {
    // Damage inside the referenced object gets a code of its own, so the owner's load can be told
    // apart from one that failed on the owner's own image.
    case ERR_ZR_IMAGE_DAMAGED:
    case ERR_ZR_BUFFER_CORRUPTED:
      return ERR_ZR_CORRUPTED_SUBOBJECT;
    case ERR_ZR_INVALID_REFERENCE:
    case ERR_ZR_OBJECT_DELETED:
      return 0;
    case ERR_ZR_NOT_ACCESSIBLE:
    case ERR_ZR_NO_CLASS:
      return setElement ? result : 0;
    default:
      return result;
  }
}


// Elements whose images take at least `least` bytes each: a count larger
// than what is left of the image can only come from a damaged image.
bool CountFitsImage(ZrBuffer* buffer, uint32_t count, uint32_t least) {
  ZrPersClassBuffer* pc = buffer->GetPCBuf();
  // Without a class buffer there is no length to compare with, so the count is accepted.
  if (pc == nullptr) return true;
  const uint32_t position = pc->GetPosition();
  const uint32_t available = pc->GetAvailableLength();
  // A position beyond the available length gives 0 instead of wrapping around to a huge unsigned
  // value.
  const uint64_t left = available > position ? available - position : 0;
  // The product needs 64 bits: a count of 1073741824 at 4 bytes each is 4294967296, which would
  // wrap to 0 in 32 bits and pass. With `least` 0 the test accepts whatever count it is given.
  return uint64_t{count} * least <= left;
}

// A null result sends the callers down the kernel's own path, or makes them refuse where there is
// none.
ZrContainerHandler* HandlerOf(const ZrMetaType* desc) {
  return static_cast<ZrContainerHandler*>(desc->GetContainerHandler());
}

// Does not stop at a failure: the remaining items are still stored or loaded, and the last nonzero
// result is returned. Results of 0, -2025, 0 give -2025.
int Walk(uint32_t count, const std::function<int(uint32_t)>& each) {
  int last = 0;
  for (uint32_t i = 0; i < count; ++i) {
    int result = each(i);
    if (result != 0) last = result;
  }
  return last;
}

// The sets that an application's container handler holds: the count, then
// each element as `element` stores and loads it.
using ElementStore = std::function<int(void* element)>;
using ElementLoad = std::function<int(void* element)>;

// Writes the count and then the elements, without knowing how the container keeps them. The
// handler supplies element addresses and `store` writes what they point to. The loop ends at the
// first real error, unlike Walk.
int HandlerStore(ZrMetaType* desc, ZrContainerHandler* handler, void* container, ZrBuffer* buffer, bool known,
                 const ElementStore& store) {
  unsigned long count = 0;
  handler->GetCount(desc, container, count);
  handler->Bind(desc, container, buffer->GetBase());
  // Without an element description a count of 0 is written, so the image reads as an empty set
  // while the caller still gets the error below.
  const uint32_t written = known ? static_cast<uint32_t>(count) : 0;
  buffer->Put(&written, kTypeDWord, 1);
  if (!known) return ERR_ZR_NO_CLASS;
  int result = 0;
  for (unsigned long i = 0; i < count && result == 0; ++i) {
    void* element = nullptr;
    result = handler->GetElement(desc, container, i, element);
    if (result == ERR_ZR_NOT_ALLOWED) return 0;
    if (result == 0) result = store(element);
    if (result == ERR_ZR_NOT_ALLOWED) result = 0;
  }
  return result;
}

// `least` is the smallest stored form of one element (0: no bound), so that
// a damaged count is refused before the handler hears of it.
int HandlerLoad(ZrMetaType* desc, ZrContainerHandler* handler, void* container, ZrBuffer* buffer,
                unsigned long loadFlags, bool known, uint32_t least, const ElementLoad& load) {
  handler->Bind(desc, container, buffer->GetBase());
  // Without the refresh flag the loaded elements are added to those the container already has.
  if ((loadFlags & kRefresh) != 0) handler->Empty(desc, container);
  if (!known) return ERR_ZR_NO_CLASS;
  uint32_t count = 0;
  if (buffer->Get(&count, kTypeDWord, 1) == 0) return ERR_ZR_BUFFER_CORRUPTED;
  if (least != 0 && !CountFitsImage(buffer, count, least)) return ERR_ZR_BUFFER_CORRUPTED;
  // The handler hears the count before the first element, and a nonzero answer keeps the loop from
  // starting.
  int result = handler->AnnounceCount(desc, container, count);
  for (uint32_t i = 0; i < count && result == 0; ++i) {
    void* element = nullptr;
    // An element is obtained, loaded and only then inserted, so the container does not take in one
    // whose load failed.
    result = handler->NewElement(desc, container, element);
    if (result == 0) result = load(element);
    // Cleared before the insertion, so a value whose load answers that it is not allowed still
    // goes into the container.
    if (result == ERR_ZR_NOT_ALLOWED) result = 0;
    if (result == 0) result = handler->InsertElement(desc, container, element);
  }
  return result;
}

}  // namespace

// ---- Class kinds

int ZrMetaClass::StoreData(void* instance, ZrBuffer* buffer, unsigned long) {
  // The view stands for this one class image. Members receive it as their buffer, so an embedded
  // class opens its own view on top of it.
  ZrClassBuffer view(buffer, variableCount_, fixedTotal_, 0);
  int result = 0;
  // Both ways through this function have to produce the same bytes, since LoadData chooses between
  // plan and parameters by a call of its own.
  if (const ZrMemberPlan* plan = MemberPlan()) {
    // The same writes as the parameters' own stores, without asking each
    // parameter and member again what it is.
    for (uint32_t i = 0; i < plan->count && result == 0; ++i) {
      const ZrMemberStep& step = plan->steps[i];
      if (step.skipped) continue;
      if (step.plain) {
        result = view.WriteMemberStart(step.position);
        // Only negative results are failures. A positive one is set back to 0, because the loop
        // condition would otherwise end the walk.
        if (result >= 0) {
          view.Put(At(instance, step.offset), step.type, static_cast<int>(step.items));
          result = 0;
        }
      } else {
        result = step.param->StoreData(instance, &view);
      }
      if (result == ERR_ZR_NOT_ALLOWED) result = 0;
    }
    // Runs after a failed member too; the member's error is still what the caller gets.
    view.WriteLastEnd();
    return result;
  }
  uint32_t params = 0;
  // Falls back to the class's own parameter list when nothing was gathered. The count must come
  // from the same source as the parameters, which is why it is replaced together with it.
  ZrMemberParam* const* gathered = GatheredParams(params);
  if (gathered == nullptr) params = memberParams_.GetNum();
  for (uint32_t i = 0; i < params && result == 0; ++i) {
    ZrMemberParam* param = ParamAt(gathered, i);
    // A gap in the list ends the walk with the result reached so far, which is success at this
    // point.
    if (param == nullptr) break;
    result = param->StoreData(instance, &view);
    if (result == ERR_ZR_NOT_ALLOWED) result = 0;
  }
  view.WriteLastEnd();
  return result;
}

// Loads members in the order the store wrote them and stops at the first error. Members loaded
// before it keep their new values, as nothing is rolled back here.
int ZrMetaClass::LoadData(void* instance, ZrBuffer* buffer, int, unsigned long loadFlags) {
  // The view must be opened with the same two layout values as in the store, or member positions
  // would not match.
  ZrClassBuffer view(buffer, variableCount_, fixedTotal_, 0);
  int result = 0;
  if (const ZrMemberPlan* plan = MemberPlan()) {
    // The same reads as the parameters' own loads, without asking each
    // parameter and member again what it is.
    for (uint32_t i = 0; i < plan->count && result == 0; ++i) {
      const ZrMemberStep& step = plan->steps[i];
      if (step.skipped) continue;
      if (step.plain) {
        // Moves to the member by its position before reading, and the value is read only if that
        // worked. A Get that returns 0 means the image ended or did not fit, which becomes the
        // corrupted-buffer code.
        result = view.ReadMemberStart(step.position);
        if (result >= 0)
          result = view.Get(At(instance, step.offset), step.type, static_cast<int>(step.items)) == 0
                       ? ERR_ZR_BUFFER_CORRUPTED
                       : 0;
      } else {
        result = step.param->LoadData(instance, &view, loadFlags);
      }
      if (result == ERR_ZR_NOT_ALLOWED) result = 0;
    }
    return result;
  }
  uint32_t params = 0;
  ZrMemberParam* const* gathered = GatheredParams(params);
  // The same choice of list and count as in the store.
  if (gathered == nullptr) params = memberParams_.GetNum();
  for (uint32_t i = 0; i < params && result == 0; ++i) {
    ZrMemberParam* param = ParamAt(gathered, i);
    if (param == nullptr) break;
    result = param->LoadData(instance, &view, loadFlags);
    if (result == ERR_ZR_NOT_ALLOWED) result = 0;
  }
  return result;
}

// Finds the member inside the instance, marks its start in the view and lets the member write its
// value. The start has to come first, since a load finds the member by that position.
int ZrMemberParam::StoreData(void* classInstance, ZrClassBuffer* view) {
  if (Skipped()) return 0;
  // Lives until the member's call below returns, so an address that Place gives inside it stays
  // valid for as long as the member uses it.
  alignas(16) unsigned char scratch[32];
  void* place = Place(classInstance, scratch);
  // Tested before the start is written, so a parameter without a place leaves nothing in the view.
  if (place == nullptr) return ERR_ZR_INTERNAL;
  int result = view->WriteMemberStart(position_);
  if (result < 0) return result;
  return member_->StoreData(place, view);
}

// Mirror of the store: the place is found before the view moves, so a failure there leaves the
// reading position as it was.
int ZrMemberParam::LoadData(void* classInstance, ZrClassBuffer* view, unsigned long loadFlags) {
  if (Skipped()) return 0;
  alignas(16) unsigned char scratch[32];
  void* place = Place(classInstance, scratch);
  if (place == nullptr) return ERR_ZR_INTERNAL;
  int result = view->ReadMemberStart(position_);
  if (result < 0) return result;
  return member_->LoadData(place, view, 0, loadFlags);
}

// ---- Member kinds

int ZrTypeMember::StoreData(void* address, ZrBuffer* view) {
  // A pointer to a basic value is refused before anything is written, and LoadData refuses it in
  // the same way.
  if (accessMethod_ == ZR_BY_POINTER) return ERR_ZR_NOT_IMPLEMENTED;
  // A member with no items leaves no bytes, so the load must not read any for it either.
  if (numArrItems_ == 0) return 0;
  ZrMetaType* linked = resolved_ != nullptr ? resolved_->GetClassDesc() : nullptr;
  ZrMetaBasicType* desc = linked != nullptr ? linked->Cast2ZrMetaBasicType() : nullptr;
  // A linked description takes precedence over the type id, because a container handler attached
  // to it may store the value in a form of its own.
  if (desc != nullptr) {
    for (uint32_t i = 0; i < numArrItems_; ++i) desc->StoreData(At(address, i * desc->GetInstanceSize()), view, modifier_);
    return 0;
  }
  // Without a description the whole array goes out in one Put, not item by item.
  view->Put(address, typeId_, static_cast<int>(numArrItems_));
  return 0;
}

// Null both for an unresolved link and for a link to something other than a basic type; the member
// then works by its type id.
ZrMetaBasicType* ZrTypeMember::ItemDesc() const {
  ZrMetaType* linked = resolved_ != nullptr ? resolved_->GetClassDesc() : nullptr;
  return linked != nullptr ? linked->Cast2ZrMetaBasicType() : nullptr;
}

// True exactly when LoadData gets past all its special cases to the single Get at its end. A
// change to the early returns there has to be made here as well.
bool ZrTypeMember::LoadsPlainly() const {
  return accessMethod_ != ZR_BY_POINTER && numArrItems_ != 0 && ItemDesc() == nullptr &&
         ZrTypeMgr::IsValidType(typeId_) != 0;
}

int ZrTypeMember::LoadData(void* address, ZrBuffer* view, int, unsigned long loadFlags) {
  if (accessMethod_ == ZR_BY_POINTER) return ERR_ZR_NOT_IMPLEMENTED;
  if (numArrItems_ == 0) return 0;
  if (ZrMetaBasicType* desc = ItemDesc()) {
    for (uint32_t i = 0; i < numArrItems_; ++i)
      desc->LoadData(At(address, i * desc->GetInstanceSize()), view, 0, loadFlags);
    return 0;
  }
  // A type id the type manager does not know is passed over as a success: nothing is read and the
  // member keeps its value.
  if (ZrTypeMgr::IsValidType(typeId_) == 0) return 0;
  return view->Get(address, typeId_, static_cast<int>(numArrItems_)) == 0 ? ERR_ZR_BUFFER_CORRUPTED : 0;
}

// Stores objects embedded by value, found Stride() bytes apart. A failing item does not keep the
// later ones from being written.
int ZrNonPersClassMember::StoreData(void* address, ZrBuffer* view) {
  ZrMetaType* linked = GetLinkedDesc();
  ZrMetaNonPersClass* desc = linked != nullptr ? linked->Cast2ZrMetaNonPersClass() : nullptr;
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  // The member's modifier travels down as the store flags. ZrMetaClass::StoreData ignores them,
  // while sets and on-demand references use them to decide whether referenced objects are stored
  // too.
  return Walk(numArrItems_, [&](uint32_t i) { return desc->StoreData(At(address, i * Stride()), view, modifier_); });
}

int ZrNonPersClassMember::LoadData(void* address, ZrBuffer* view, int, unsigned long loadFlags) {
  ZrMetaType* linked = GetLinkedDesc();
  ZrMetaNonPersClass* desc = linked != nullptr ? linked->Cast2ZrMetaNonPersClass() : nullptr;
  // Nothing has been read at this point, so the view still stands at the start of the member.
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  return Walk(numArrItems_, [&](uint32_t i) { return desc->LoadData(At(address, i * Stride()), view, 0, loadFlags); });
}

// Handles two different stored forms: a member by value writes the whole image of the object in
// place, a member by pointer writes only a reference and may store the object itself separately.
int ZrPersClassMember::StoreData(void* address, ZrBuffer* view) {
  ZrMetaType* linked = GetLinkedDesc();
  ZrMetaPersClass* desc = linked != nullptr ? linked->Cast2ZrMetaPersClass() : nullptr;
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  if (accessMethod_ != ZR_BY_POINTER) {
    return Walk(numArrItems_, [&](uint32_t i) {
      // The member's address need not be that of its ZrObject part. The description converts it,
      // and if it gives null the unconverted address is used.
      void* object = desc->GetZrObjectAddress(At(address, i * Stride()));
      return desc->StoreData(object != nullptr ? object : At(address, i * Stride()), view, modifier_);
    });
  }
  return Walk(numArrItems_, [&](uint32_t i) {
    // By pointer the array holds plain pointers, so the step is the pointer size and not Stride().
    void* pointer = *reinterpret_cast<void**>(At(address, i * sizeof(void*)));
    ZrObject* object = pointer != nullptr ? static_cast<ZrObject*>(desc->GetZrObjectAddress(pointer)) : nullptr;
    if (pointer != nullptr && object == nullptr) object = static_cast<ZrObject*>(pointer);
    // A null pointer passes through here as well and leaves a reference, so the number of
    // references equals the number of items.
    return StoreReferenced(object, view, modifier_);
  });
}

int ZrPersClassMember::LoadData(void* address, ZrBuffer* view, int, unsigned long loadFlags) {
  ZrMetaType* linked = GetLinkedDesc();
  ZrMetaPersClass* desc = linked != nullptr ? linked->Cast2ZrMetaPersClass() : nullptr;
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  if (accessMethod_ != ZR_BY_POINTER) {
    return Walk(numArrItems_, [&](uint32_t i) {
      void* object = desc->GetZrObjectAddress(At(address, i * Stride()));
      return desc->LoadData(object != nullptr ? object : At(address, i * Stride()), view, 0, loadFlags);
    });
  }
  // Chooses the class whose address the pointer must hold. For a user class this is the member's
  // declared class, since with several base classes its part may lie at another address than the
  // ZrObject part; for other classes it is ZrObject itself.
  const ZrClassId& descId = resolved_ != nullptr ? resolved_->GetDescId() : desc->GetClassId();
  const ZrClassIdentifier target = ZrClassDict::IsUserClassId(descId)
                                       ? ZrClassIdentifier(desc->GetClassId().version, desc->GetClassId().number, nullptr)
                                       : ZrObject::ClassIdentifier;
  // Unlike the store this loop stops at the first error, leaving later pointers as they were.
  for (uint32_t i = 0; i < numArrItems_; ++i) {
    void*& pointer = *reinterpret_cast<void**>(At(address, i * sizeof(void*)));
    ZrRef ref;
    if (view->Get(&ref, kTypeRef, 1) == 0) {
      // Cleared before the error goes back, so the instance is not left with an old or
      // uninitialised address.
      pointer = nullptr;
      return ERR_ZR_BUFFER_CORRUPTED;
    }
    // The old pointer may be looked at only under the refresh flag, because in a newly made
    // instance its value means nothing.
    if ((loadFlags & kRefresh) != 0 && pointer != nullptr) {
      auto* held = static_cast<ZrObject*>(desc->GetZrObjectAddress(pointer));
      if (held == nullptr) held = static_cast<ZrObject*>(pointer);
      // The reference still names the object already held, so pointer and link are kept and
      // nothing is loaded.
      if ((RefOf(held) == ref) != 0) continue;
      held->Forget(nullptr, nullptr);
      // Cleared right after the link is given back, so a load that fails below leaves null and not
      // the address of an object no longer held.
      pointer = nullptr;
    }
    ZrObject* object = nullptr;
    int result = LoadReferenced(ref, view, object);
    if (result < 0) return result;
    void* point = object != nullptr ? object->GetAddressPoint(target) : nullptr;
    // If the object reports no address for the target class, its ZrObject address is used; without
    // an object this is null. The link from the load is not given back here: it stays with the
    // pointer.
    pointer = point != nullptr ? point : object;
  }
  return 0;
}

int ZrOnDemandMember::StoreData(void* address, ZrBuffer* view) {
  ZrMetaType* desc = GetLinkedDesc();
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  // Only the linked description knows what is written for an item; the member adds the positions
  // and its modifier.
  return Walk(numArrItems_, [&](uint32_t i) { return desc->StoreData(At(address, i * Stride()), view, modifier_); });
}

int ZrOnDemandMember::LoadData(void* address, ZrBuffer* view, int, unsigned long loadFlags) {
  ZrMetaType* desc = GetLinkedDesc();
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  // Goes on after a failed item, so the references of the remaining items are still consumed from
  // the view.
  return Walk(numArrItems_, [&](uint32_t i) { return desc->LoadData(At(address, i * Stride()), view, 0, loadFlags); });
}

// Containers are stored only when they lie in the owner itself; a pointer to one is refused with
// nothing written.
int ZrContainerMember::StoreData(void* address, ZrBuffer* view) {
  if (accessMethod_ == ZR_BY_POINTER) return ERR_ZR_NOT_IMPLEMENTED;
  ZrMetaContainer* desc = GetDesc();
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  return Walk(numArrItems_, [&](uint32_t i) { return desc->StoreData(At(address, i * Stride()), view, modifier_); });
}

int ZrContainerMember::LoadData(void* address, ZrBuffer* view, int, unsigned long loadFlags) {
  if (accessMethod_ == ZR_BY_POINTER) return ERR_ZR_NOT_IMPLEMENTED;
  ZrMetaContainer* desc = GetDesc();
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  return Walk(numArrItems_, [&](uint32_t i) { return desc->LoadData(At(address, i * Stride()), view, 0, loadFlags); });
}

int ZrPersContainerMember::StoreData(void* address, ZrBuffer* view) {
  ZrMetaPersContainer* desc = GetDesc();
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  // Items are taken as lying in the owner, Stride() bytes apart. There is no branch for access by
  // pointer.
  return Walk(numArrItems_, [&](uint32_t i) { return desc->StoreData(At(address, i * Stride()), view, modifier_); });
}

int ZrPersContainerMember::LoadData(void* address, ZrBuffer* view, int, unsigned long loadFlags) {
  ZrMetaPersContainer* desc = GetDesc();
  if (desc == nullptr) return ERR_ZR_NO_CLASS;
  return Walk(numArrItems_, [&](uint32_t i) { return desc->LoadData(At(address, i * Stride()), view, 0, loadFlags); });
}

// ---- Basic types

int ZrMetaBasicType::StoreData(void* instance, ZrBuffer* buffer, unsigned long) {
  // With a handler the stored form is the handler's own, written through a stream on the same
  // buffer. LoadData asks for the handler too, and such a value has to be read back by a handler
  // that understands that form.
  if (ZrContainerHandler* handler = HandlerOf(this)) {
    ZrStreamBuffer stream(buffer, this);
    return handler->StoreValue(this, instance, &stream);
  }
  buffer->Put(instance, typeId_, 1);
  return 0;
}

int ZrMetaBasicType::LoadData(void* instance, ZrBuffer* buffer, int, unsigned long) {
  if (ZrContainerHandler* handler = HandlerOf(this)) {
    ZrStreamBuffer stream(buffer, this);
    return handler->LoadValue(this, instance, &stream);
  }
  return buffer->Get(instance, typeId_, 1) == 0 ? ERR_ZR_BUFFER_CORRUPTED : 0;
}

// ---- Sets of persistent objects

int ZrMetaPersClassSet::StoreData(void* instance, ZrBuffer* buffer, unsigned long storeFlags) {
  auto* set = static_cast<ZrObjectSet*>(Cast2ZrObjectSet(instance));
  if (set == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // Comes before the count is written, so a set of another transaction adds nothing to the buffer.
  // It also settles the set's transaction, which the elements are compared with below.
  int result = BindSetForStore(set, buffer);
  if (result != 0) return result;
  const uint32_t n = set->GetNum();
  const uint32_t e = set->GetExpectedNum();
  buffer->Put(&n, kTypeDWord, 1);
  // Room is asked for the larger of the actual and the expected number, because blanks fill up to
  // the expected one at the end.
  ReserveReferences(buffer, n > e ? n : e);
  // Decided once for the whole set from depth mode and flags. Elements are then passed on with
  // kStoreReferenced, not with the caller's flags.
  const bool storing = StoresReferenced(buffer->GetDepthMode(), storeFlags);
  uint32_t written = 0;
  set->BeginCriticalSection();
  for (uint32_t i = 0; i < n && result == 0; ++i) {
    ZrObject* object = nullptr;
    result = set->baseGet(&object, static_cast<long>(i), ZrSTART, nullptr, nullptr);
    if (result == ERR_ZR_NOT_ALLOWED) {
      result = 0;
      break;
    }
    if (result != 0) break;
    // An object without a database is accepted, since it is assigned to the buffer's database
    // before its reference is written.
    if (object != nullptr && object->GetBase() != nullptr && object->GetBase() != buffer->GetBase()) {
      result = ERR_ZR_FOREIGN_REFERENCE;
    } else if (storing && object != nullptr && object->GetTransaction() != set->GetTransaction() &&
               HasBaseAndIdentity(object) && ChecksTransactions()) {
      result = ERR_ZR_OTHER_TRANSACTION;
    } else if (storing) {
      result = StoreReferenced(object, buffer, kStoreReferenced);
      ++written;
    } else {
      // When objects are not stored along, a new one still needs an identity, or there would be
      // nothing to name it by.
      if (object != nullptr && !HasBaseAndIdentity(object)) object->Assign(buffer->GetBase(), nullptr);
      ZrRef ref = object != nullptr ? RefOf(object) : ZrRef();
      buffer->Put(&ref, kTypeRef, 1);
      ++written;
    }
    // Gives back the link taken by baseGet, after a failed element as well.
    set->Unget(object, nullptr, nullptr);
  }
  set->EndCriticalSection();
  // With 10 elements expected and 4 written, blanks for 6 references follow, so the set takes the
  // room of 10. Nothing is added once the expected number is reached.
  if (written < e) buffer->AddBlanks((e - written) * kRefLength);
  return result;
}

int ZrMetaPersClassSet::LoadData(void* instance, ZrBuffer* buffer, int, unsigned long) {
  auto* set = static_cast<ZrObjectSet*>(Cast2ZrObjectSet(instance));
  if (set == nullptr) return ERR_ZR_INVALID_PARAMETER;
  uint32_t n = 0;
  if (buffer->Get(&n, kTypeDWord, 1) == 0) return ERR_ZR_BUFFER_CORRUPTED;
  BindSetForLoad(set, buffer);
  // Only two empty sides end here. An empty image over a filled set goes on, because the old
  // elements must still be dropped.
  if (n == 0 && set->GetNum() == 0) return 0;
  // Each element is one stored reference: a count the rest of the image
  // cannot hold is refused before the set is sized or an element is read.
  if (!CountFitsImage(buffer, n, kRefLength)) return ERR_ZR_BUFFER_CORRUPTED;
  set->BeginCriticalSection();
  // The old contents stay in front while the new ones are appended behind them, which lets either
  // group be removed once the outcome is known.
  const uint32_t m = set->GetNum();
  int result = 0;
  if (setType_ == ZrSET_C && uint64_t{m} + n > kCSetLimit)
    result = ERR_ZR_BUFFER_CORRUPTED;
  else if (set->SetMemorySize(m + n) < 0)
    result = ERR_ZR_OUT_OF_MEMORY;
  // Counts what really went in. It can be less than the stored count, because references to
  // objects that no longer exist are passed over.
  uint32_t appended = 0;
  for (uint32_t i = 0; i < n && result == 0; ++i) {
    ZrRef ref;
    if (buffer->Get(&ref, kTypeRef, 1) == 0) {
      result = ERR_ZR_BUFFER_CORRUPTED;
      break;
    }
    ZrObject* object = nullptr;
    result = LoadReferenced(ref, buffer, object, true);
    if (result != 0 || object == nullptr) continue;
    result = set->Append(object, 0);
    if (result == 0) {
      ++appended;
      // The load's link goes back as a get's does: an object set holds a
      // link of its own on every element; a dictionary set keeps this one
      // (its Unget has nothing to give back, its Clear forgets it).
      set->Unget(object, kNoLock, kNoWatch);
    } else {
      // The set did not take the object, so the link from the load is given back directly and not
      // through the set.
      object->Forget(kNoLock, kNoWatch);
    }
  }
  // The old contents go on success; on failure the new ones go again.
  const uint32_t keepFrom = result == 0 ? 0 : m;
  // With 3 old elements and 2 loaded, success deletes at position 0 three times and leaves the new
  // two. If the load fails after one append, the element at position 3 is deleted once and the old
  // three remain.
  const uint32_t drop = result == 0 ? m : appended;
  for (uint32_t k = 0; k < drop; ++k) {
    // The position stays the same because later elements move up after a deletion. An error here
    // ends the clean-up without changing the load's result.
    if (set->Seek(static_cast<long>(keepFrom), ZrSTART) != 0 || set->Delete(0) != 0) break;
  }
  set->EndCriticalSection();
  return result;
}

// ---- Sets of embedded objects and of basic values (the kernel's sets)

int ZrMetaNonPersClassSet::StoreData(void* instance, ZrBuffer* buffer, unsigned long storeFlags) {
  ZrMetaType* linked = GetLinkDesc();
  ZrMetaClass* element = linked != nullptr ? linked->Cast2ZrMetaClass() : nullptr;
  // The lambda uses `element` without a test: HandlerStore returns before calling it when the
  // description is reported as unknown.
  if (ZrContainerHandler* handler = HandlerOf(this))
    return HandlerStore(this, handler, instance, buffer, element != nullptr,
                        [&](void* value) { return element->StoreData(value, buffer, storeFlags); });
  auto* set = static_cast<ZrSet*>(Cast2ZrSet(instance));
  if (set == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // Without an element description the image gets a count of 0 and the call still fails just
  // below.
  const uint32_t count = element != nullptr ? set->GetNum() : 0;
  buffer->Put(&count, kTypeDWord, 1);
  if (element == nullptr) return ERR_ZR_NO_CLASS;
  int result = 0;
  uint32_t written = 0;
  for (uint32_t i = 0; i < count; ++i) {
    void* slot = set->Element(i);
    if (slot == nullptr) break;
    // By value the slot is the object itself, otherwise it holds a pointer to the object.
    void* value = set->GetAccMethod() == ZR_BY_VALUE ? slot : *static_cast<void**>(slot);
    int r = element->StoreData(value, buffer, storeFlags);
    if (r == ERR_ZR_NOT_ALLOWED) r = 0;
    // The loop goes on after an error and keeps the latest one, so the image still receives the
    // other elements it announced.
    if (r != 0) result = r;
    ++written;
  }
  // The count was written before the elements, so a walk cut short by an empty slot cannot count
  // as a success.
  if (result == 0 && written != count) result = ERR_ZR_INTERNAL;
  return result;
}

int ZrMetaNonPersClassSet::LoadData(void* instance, ZrBuffer* buffer, int, unsigned long loadFlags) {
  if (ZrContainerHandler* handler = HandlerOf(this)) {
    ZrMetaType* linked = GetLinkDesc();
    ZrMetaClass* element = linked != nullptr ? linked->Cast2ZrMetaClass() : nullptr;
    // Elements are counted with at least 4 bytes each, so a stored count of 1000 needs 4000 bytes
    // left in the image before the handler is told of it.
    return HandlerLoad(this, handler, instance, buffer, loadFlags, element != nullptr, 4,
                       [&](void* value) { return element->LoadData(value, buffer, 0, loadFlags); });
  }
  auto* set = static_cast<ZrSet*>(Cast2ZrSet(instance));
  if (set == nullptr) return ERR_ZR_INVALID_PARAMETER;
  set->Assign(buffer->GetBase());
  if ((loadFlags & kRefresh) != 0) set->Clear();
  uint32_t count = 0;
  if (buffer->Get(&count, kTypeDWord, 1) == 0) return ERR_ZR_BUFFER_CORRUPTED;
  ZrMetaType* linked = GetLinkDesc();
  ZrMetaClass* element = linked != nullptr ? linked->Cast2ZrMetaClass() : nullptr;
  if (element == nullptr) return ERR_ZR_NO_CLASS;
  if (count == 0) return 0;
  // Each element is at least its class image's end offset: a count the
  // rest of the image cannot hold is refused before the set is sized or an
  // element is made.
  if (!CountFitsImage(buffer, count, SmallestStoredElement(element, buffer->GetTypeMgr())))
    return ERR_ZR_BUFFER_CORRUPTED;
  // Held by scope, so the many returns below need no release of their own.
  ZrAutoSync guard(set);
  const uint32_t have = set->GetNum();
  if (set->GetSetType() == ZrSET_C && uint64_t{have} + count > kCSetLimit) return ERR_ZR_BUFFER_CORRUPTED;
  // Added to the elements already present: without the refresh flag the loaded ones are appended
  // behind them.
  if (set->SetMemorySize(have + count) < 0) return ERR_ZR_OUT_OF_MEMORY;
  for (uint32_t i = 0; i < count; ++i) {
    // The slot belongs to the set before its element is loaded. After an error the set therefore
    // keeps the elements loaded so far and the slot that failed.
    void* slot = set->AppendElement();
    if (slot == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    int result;
    if (set->GetAccMethod() == ZR_BY_VALUE) {
      // Builds the object directly in the set's slot, because LoadData expects an instance that is
      // already made.
      element->Make(nullptr, nullptr, ZrNoSurrTuple, slot);
      result = element->LoadData(slot, buffer, 0, loadFlags);
    } else {
      void* made = element->Make(nullptr, nullptr, ZrNoSurrTuple, nullptr);
      *static_cast<void**>(slot) = nullptr;
      // The slot was set to null first, so this return does not leave an undefined pointer in the
      // set.
      if (made == nullptr) return ERR_ZR_OUT_OF_MEMORY;
      result = element->LoadData(made, buffer, 0, loadFlags);
      // The pointer enters the slot only after a successful load. A failed object is destroyed and
      // its slot stays null, so the set does not point to it.
      if (result != 0 && result != ERR_ZR_NOT_ALLOWED)
        element->DestroyObject(made);
      else
        *static_cast<void**>(slot) = made;
    }
    if (result != 0 && result != ERR_ZR_NOT_ALLOWED) return result;
  }
  return 0;
}

namespace {

using namespace zrodimage;

// The basic type description of a type set's elements, null without one.
ZrMetaBasicType* ElementBasicType(ZrMetaTypeSet* set) {
  // A missing handle, an unresolved one and a description of another kind all give null, and the
  // element is then handled by its type id alone.
  ZrMetaTypeHandle* handle = set->GetElementHandle();
  ZrMetaType* desc = handle != nullptr ? handle->GetClassDesc() : nullptr;
  return desc != nullptr ? desc->Cast2ZrMetaBasicType() : nullptr;
}

}  // namespace

int ZrMetaTypeSet::StoreData(void* instance, ZrBuffer* buffer, unsigned long storeFlags) {
  if (ZrContainerHandler* handler = HandlerOf(this)) {
    ZrMetaBasicType* element = ElementBasicType(this);
    // The description counts as known even when `element` is null, because the set's type id is
    // enough to store a value.
    return HandlerStore(this, handler, instance, buffer, true, [&](void* value) {
      if (element != nullptr) return element->StoreData(value, buffer, storeFlags);
      buffer->Put(value, typeId_, 1);
      return 0;
    });
  }
  auto* set = static_cast<ZrSet*>(instance);
  const uint32_t count = set->GetNum();
  buffer->Put(&count, kTypeDWord, 1);
  uint32_t written = 0;
  for (uint32_t i = 0; i < count; ++i) {
    void* slot = set->Element(i);
    if (slot == nullptr) break;
    void* value = set->GetAccMethod() == ZR_BY_VALUE ? slot : *static_cast<void**>(slot);
    // A Put that returns 0 is not counted, so a value that could not be written shows up as a
    // difference from the announced count at the end.
    if (buffer->Put(value, typeId_, 1) != 0) ++written;
  }
  return written != count ? ERR_ZR_INTERNAL : 0;
}

int ZrMetaTypeSet::LoadData(void* instance, ZrBuffer* buffer, int, unsigned long loadFlags) {
  if (ZrContainerHandler* handler = HandlerOf(this)) {
    ZrMetaBasicType* element = ElementBasicType(this);
    // Each value takes at least what one of its type or description does.
    ZrTypeMgr* types = buffer->GetTypeMgr();
    // The bound has to follow the same choice as the loading below: the description's smallest
    // form if there is one, otherwise that of the type id.
    const uint32_t least =
        element != nullptr ? SmallestStoredElement(element, types) : SmallestStoredValue(typeId_, types);
    return HandlerLoad(this, handler, instance, buffer, loadFlags, true, least, [&](void* value) {
      if (element != nullptr) return element->LoadData(value, buffer, 0, loadFlags);
      return buffer->Get(value, typeId_, 1) == 0 ? ERR_ZR_BUFFER_CORRUPTED : 0;
    });
  }
  auto* set = static_cast<ZrSet*>(instance);
  set->Assign(buffer->GetBase());
  if ((loadFlags & kRefresh) != 0) set->Clear();
  uint32_t count = 0;
  if (buffer->Get(&count, kTypeDWord, 1) == 0) return ERR_ZR_BUFFER_CORRUPTED;
  if (count == 0) return 0;
  // Each element is at least one stored value of the element type.
  if (!CountFitsImage(buffer, count, SmallestStoredValue(typeId_, buffer->GetTypeMgr())))
    return ERR_ZR_BUFFER_CORRUPTED;
  ZrAutoSync guard(set);
  const uint32_t have = set->GetNum();
  if (set->GetSetType() == ZrSET_C && uint64_t{have} + count > kCSetLimit) return ERR_ZR_BUFFER_CORRUPTED;
  if (set->SetMemorySize(have + count) < 0) return ERR_ZR_OUT_OF_MEMORY;
  ZrTypeMgr* types = buffer->GetTypeMgr();
  for (uint32_t i = 0; i < count; ++i) {
    // The value is first made by the type manager and read there, so the set receives only values
    // that were read completely.
    void* value = types->Create(typeId_, 1);
    if (value == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    if (buffer->Get(value, typeId_, 1) == 0) {
      // Must go back through the type manager with the same type and count it was created with.
      types->Delete(typeId_, value, 1);
      return ERR_ZR_BUFFER_CORRUPTED;
    }
    int result;
    if (set->GetAccMethod() == ZR_BY_VALUE) {
      // By value the set is given the address of the temporary value, which is deleted right after
      // the append.
      result = set->baseAppend(value);
      types->Delete(typeId_, value, 1);
    } else {
      // By pointer the address of the pointer is passed, and the value is not deleted here because
      // the set's slot now refers to it.
      result = set->baseAppend(&value);
    }
    if (result != 0) return result;
  }
  return 0;
}

int ZrMetaContainerSet::StoreData(void* instance, ZrBuffer* buffer, unsigned long storeFlags) {
  ZrContainerHandler* handler = HandlerOf(this);
  // Sets of containers have no kernel form, so without an application handler nothing is written
  // or read.
  if (handler == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  ZrMetaType* element = GetLinkDesc();
  return HandlerStore(this, handler, instance, buffer, element != nullptr,
                      [&](void* value) { return element->StoreData(value, buffer, storeFlags); });
}

int ZrMetaContainerSet::LoadData(void* instance, ZrBuffer* buffer, int, unsigned long loadFlags) {
  ZrContainerHandler* handler = HandlerOf(this);
  if (handler == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  ZrMetaType* element = GetLinkDesc();
  // The elements are containers of their own kind, bounded here by 4 bytes each: 100 of them with
  // 200 bytes left are refused, since 400 would be needed.
  return HandlerLoad(this, handler, instance, buffer, loadFlags, element != nullptr, 4,
                     [&](void* value) { return element->LoadData(value, buffer, 0, loadFlags); });
}

// ---- On-demand references

namespace {

using namespace zrodimage;

// The object id that a reference is written with. Objects to be stored
// with the owner are taken from memory (stored first unless marked);
// otherwise a not yet final id takes the one the object space maps it to.
int FinalObjectId(ZrOnDemand* od, ZrRef& ref, ZrBuffer* buffer, unsigned long storeFlags) {
  // The target is the database the reference itself belongs to, which may be another one than the
  // buffer writes to.
  ZrBase* target = od->GetOwnHandle().GetBase();
  const bool open = target != nullptr && target->GetState() == ZrBaseOpened;
  const ZrDepthMode depth = buffer->GetDepthMode();
  if (ref.IsValid() != 0 && StoresOnDemand(depth, static_cast<uint32_t>(storeFlags)) && open) {
    // Looks only in memory and does not load the object for this. If it is not there, the id is
    // settled by the mapping below.
    if (ZrObject* object = ZrFindObjectIfInMemory(ref, target)) {
      // The object's own current id replaces the one in the reference, and on this path no mapping
      // is tried.
      ref.id = object->GetObjectId();
      int result = object->IsMarked() == 0 ? object->Store(depth, nullptr, nullptr) : 0;
      // Gives back the link that the search in memory took, before the store's result is looked
      // at.
      object->Forget(nullptr, nullptr);
      return result < 0 ? result : 0;
    }
  }
  ZrTransactionResource* resource = buffer->GetResource();
  ZrObjId mapped;
  // Applies only to ids with a base below 2 that are not empty, and only with a resource of level
  // 0. If the object space has no mapping, the id stays as it is and the reference is still
  // written.
  if (ref.id.base < 2 && (ref.id.low != 0 || ref.id.high != 0) && open && resource != nullptr &&
      resource->GetLevel() == 0 && ZrMapObjectId(resource, ref.id, mapped) != 0)
    ref.id = mapped;
  return 0;
}

}  // namespace

int ZrMetaOnDemand::StoreData(void* instance, ZrBuffer* buffer, unsigned long storeFlags) {
  auto* od = static_cast<ZrOnDemand*>(instance);
  if (od == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrBase* written = buffer->GetBase();
  ZrTransactionResource* resource = buffer->GetResource();
  const ZrTransactionResourceHandle& own = od->GetOwnHandle();
  ZrBase* target = own.GetBase();
  if (target != nullptr && target == written) {
    // This comparison is made whatever the process's transaction behaviour is, unlike the one for
    // another database below.
    if (TransactionOf(resource) != TransactionOf(own.GetTransactionResource())) return ERR_ZR_OTHER_TRANSACTION;
  } else if (target != nullptr) {
    // A reference into another database.
    if (CrossDatabaseReferencesDisabled(written)) return ERR_ZR_FOREIGN_REFERENCE;
    // Here the reference's transaction is measured against the current one of the database being
    // written, as the target has no part in the buffer's resource.
    if (ChecksTransactions() && (written == nullptr ||
                                 written->CurrentTransaction() != TransactionOf(own.GetTransactionResource())))
      return ERR_ZR_OTHER_TRANSACTION;
    // The number by which the written database knows the target; it has meaning only within that
    // database.
    short number = 0;
    int result = written != nullptr ? written->GetDatabaseId(target, number, 1) : ERR_ZR_FOREIGN_REFERENCE;
    if (result < 0) return result;
    ZrRef numbered = od->GetRef();
    numbered.database = static_cast<uint16_t>(number);
    // The numbered reference also goes back into the object in memory, so that it and the image
    // name the target alike.
    result = od->nts_SetRef(numbered);
    if (result < 0) return result;
  } else if (od->GetParentHandle().GetBase() != written && od->GetRef().IsValid() != 0 &&
             od->GetRef().database != 0) {
    // The reference has a database number but no target yet, and its parent is not the database
    // written. It gets the buffer's resource as parent before the foreign database is opened.
    od->SetParentHandle(resource);
    int result = od->OpenForeignBase();
    if (result != 0) return result;
  }
  // Read only now, as the branches above may have changed the reference. Changes from here on
  // affect this copy and not the object in memory.
  ZrRef ref = od->GetRef();
  // Within the database written, the target is named by the number 0,
  // whatever number the reference carried from another database.
  if (target != nullptr && target == written) ref.database = 0;
  int result = FinalObjectId(od, ref, buffer, storeFlags);
  if (result < 0) return result;
  buffer->Put(&ref, kTypeRef, 1);
  return 0;
}

int ZrMetaOnDemand::LoadData(void* instance, ZrBuffer* buffer, int, unsigned long loadFlags) {
  auto* od = static_cast<ZrOnDemand*>(instance);
  if (od == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrRef ref;
  if (buffer->Get(&ref, kTypeRef, 1) == 0) return ERR_ZR_BUFFER_CORRUPTED;
  // An object pinned under a different reference is let go before the new one is set. With an
  // equal reference it stays pinned, and if unpinning fails the old reference is kept.
  if ((loadFlags & kRefresh) != 0 && (od->GetRef() == ref) == 0) {
    int result = od->UnpinObject();
    if (result < 0) return result;
  }
  ZrTransactionResource* resource = buffer->GetResource();
  // Number 0 means the database of the owner, so the buffer's resource is the target at once. With
  // number 3, for instance, the target stays open and only the parent is known until the reference
  // is resolved.
  od->SetOwnHandle(ref.database == 0 ? resource : nullptr);
  od->SetParentHandle(resource);
  return od->nts_SetRef(ref);
}

// ---- Sets of on-demand references

int ZrMetaOnDemandSet::StoreData(void* instance, ZrBuffer* buffer, unsigned long storeFlags) {
  auto* set = static_cast<ZrObjectSet*>(Cast2ZrObjectSet(instance));
  if (set == nullptr) return ERR_ZR_INVALID_PARAMETER;
  int result = BindSetForStore(set, buffer);
  if (result != 0) return result;
  ZrMetaType* element = GetLinkDesc();
  // An unknown element description gives a count of 0 in the image, followed by the error below.
  const uint32_t n = element != nullptr ? set->GetNum() : 0;
  const uint32_t e = set->GetExpectedNum();
  ReserveReferences(buffer, n > e ? n : e);
  buffer->Put(&n, kTypeDWord, 1);
  if (element == nullptr) return ERR_ZR_NO_CLASS;
  uint32_t written = 0;
  set->BeginCriticalSection();
  for (uint32_t i = 0; i < n && result == 0; ++i) {
    // A new reference object for each round, so nothing from the previous element is carried over.
    ZrOnDemand od;
    result = set->odGet(od, static_cast<long>(i), ZrSTART, nullptr, nullptr);
    if (result == ERR_ZR_NOT_ALLOWED) {
      result = 0;
      break;
    }
    if (result != 0) break;
    result = element->StoreData(&od, buffer, storeFlags);
    if (result == ERR_ZR_NOT_ALLOWED) result = 0;
    ++written;
    set->Unget(od, nullptr, nullptr);
  }
  set->EndCriticalSection();
  // Fills up to the expected number with blanks, as for sets of persistent objects: 5 expected and
  // 2 written leave room for 3 more references.
  if (written < e) buffer->AddBlanks((e - written) * kRefLength);
  return result;
}

int ZrMetaOnDemandSet::LoadData(void* instance, ZrBuffer* buffer, int, unsigned long loadFlags) {
  auto* set = static_cast<ZrObjectSet*>(Cast2ZrObjectSet(instance));
  if (set == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if ((loadFlags & kRefresh) != 0)
    set->Clear();
  else
    BindSetForLoad(set, buffer);
  uint32_t n = 0;
  // The outcome of the read is kept aside because a missing element description is reported ahead
  // of a damaged count.
  const bool read = buffer->Get(&n, kTypeDWord, 1) != 0;
  ZrMetaType* element = GetLinkDesc();
  if (element == nullptr) return ERR_ZR_NO_CLASS;
  if (!read) return ERR_ZR_BUFFER_CORRUPTED;
  if (n == 0) return 0;
  if (setType_ == ZrSET_C && n > kCSetLimit) return ERR_ZR_BUFFER_CORRUPTED;
  // Each element is one stored reference: a count the rest of the image
  // cannot hold is refused before the set is sized or an element is read.
  if (!CountFitsImage(buffer, n, kRefLength)) return ERR_ZR_BUFFER_CORRUPTED;
  int result = 0;
  set->BeginCriticalSection();
  if (set->SetMemorySize(set->GetNum() + n) < 0) result = ERR_ZR_OUT_OF_MEMORY;
  for (uint32_t i = 0; i < n && result >= 0; ++i) {
    ZrOnDemand od(buffer->GetResource());
    // The refresh bit is taken out because `od` is new and has no pinned object to give up; the
    // other flags go on unchanged.
    result = element->LoadData(&od, buffer, 0, loadFlags & ~kRefresh);
    if (result >= 0) {
      // Positive answers are not errors here, which is why the loop tests for negative results,
      // unlike most loops over sets in this code.
      int appended = set->nts_Append(od);
      if (appended < 0) result = appended;
    }
  }
  set->EndCriticalSection();
  return result < 0 ? result : 0;
}

// ---- Persistent containers

int ZrMetaPersContainer::StoreData(void* instance, ZrBuffer* buffer, unsigned long storeFlags) {
  // The container class's own image; the closed view leaves the buffer
  // behind it, where the count follows.
  int result = ZrMetaClass::StoreData(instance, buffer, storeFlags);
  // If the class image failed, no count is written and the elements are not reached.
  if (result != 0) return result;
  auto* container = static_cast<ZrBasicContainer*>(GetContainerAddress(static_cast<ZrObject*>(instance)));
  // An object that yields no container is stored like an empty one, so the load always finds a
  // count behind the class image.
  const uint32_t count = container != nullptr ? container->GetNum() : 0;
  buffer->Put(&count, kTypeDWord, 1);
  // An empty container needs no element description, so the missing one is not an error in that
  // case.
  if (count == 0) return 0;
  ZrMetaType* element = GetLinkDesc();
  if (element == nullptr) return ERR_ZR_NO_CLASS;
  // Persistent elements without compiled operations hand over the address
  // that the element object reports for itself.
  const bool selfAddressed = factoryRow_ == nullptr && element->GetFactoryRow() == nullptr &&
                             element->Cast2ZrMetaPersClass() != nullptr;
  // Allocated by the container and owned here; the ways out after this test all pass the delete
  // below.
  ZrBasicIterator* at = container->Begin();
  if (at == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  for (; result == 0 && at->NotDone() != 0; at->Next()) {
    void* data = at->Current();
    if (selfAddressed) data = static_cast<ZrObject*>(data)->GetStartAddress();
    result = element->StoreData(data, buffer, storeFlags);
    if (result == ERR_ZR_NOT_ALLOWED) result = 0;
  }
  delete at;
  return result;
}

int ZrMetaPersContainer::LoadData(void* instance, ZrBuffer* buffer, int, unsigned long loadFlags) {
  // The container class's own image; the closed view leaves the buffer
  // behind it, where the count follows.
  int result = ZrMetaClass::LoadData(instance, buffer, 0, loadFlags);
  if (result != 0) return result;
  uint32_t count = 0;
  // The count follows the class image directly, so a class image of another length would make this
  // read the wrong bytes.
  if (buffer->Get(&count, kTypeDWord, 1) == 0) return ERR_ZR_BUFFER_CORRUPTED;
  // Each element takes at least the smallest stored form of its kind.
  ZrMetaType* element = GetLinkDesc();
  if (!CountFitsImage(buffer, count, SmallestStoredElement(element, buffer->GetTypeMgr())))
    return ERR_ZR_BUFFER_CORRUPTED;
  auto* container = static_cast<ZrBasicContainer*>(GetContainerAddress(static_cast<ZrObject*>(instance)));
  if (container == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // Clears only on refresh; otherwise the loaded elements are added to those the container already
  // has.
  if ((loadFlags & kRefresh) != 0) container->Clear();
  container->Assign(buffer->GetBase());
  container->SetExpectedSize(count);
  if (element == nullptr) return ERR_ZR_NO_CLASS;
  for (uint32_t i = 0; i < count && result == 0; ++i) {
    void* data = nullptr;
    ZrBasicNode* node = nullptr;
    // Gives room for the element and the node it belongs to. The object is then built in that room
    // and loaded before the container counts it.
    if (container->PrepareInsert(data, node, nullptr) != 0 || data == nullptr) return ERR_ZR_NOT_FOUND;
    element->Make(buffer->GetBase(), nullptr, ZrNoSurrTuple, data);
    result = element->LoadData(data, buffer, 0, loadFlags);
    if (result == ERR_ZR_NOT_ALLOWED) result = 0;
    if (result != 0) {
      // The unfinished node is taken away again, while the elements inserted before it stay in the
      // container.
      container->Delete(node);
      break;
    }
    container->PostInsert(node);
    // The length grows only once the node is in place, so an element whose load failed was not
    // counted.
    container->IncrLength(1);
  }
  return result;
}

// Records the element's description by handle and class id. Null is refused and leaves an earlier
// link untouched; a later call replaces both values together.
int ZrMetaPersContainer::PreLinkWith(ZrMetaBasicType* desc) {
  if (desc == nullptr) return ERR_ZR_WRONG_DESC_KIND;
  elementHandle_ = desc->GetOwnHandle();
  elementClassId_ = desc->GetClassId();
  return 0;
}
