// The repair walker (zrrepwalker.h): the member handlers that read a
// damaged record's values into a new object, the reference checks, and the
// writing of the rebuilt object into a record image.
#include "zrrepwalker.h"

#include <cstring>
#include <new>

#include "zrassert.h"
#include "zrbase.h"
#include "zrbasiccont.h"
#include "zrbuf.h"
#include "zrcanonobj.h"
#include "zrcanonops.h"
#include "zrclassdict.h"
#include "zrcrits.h"
#include "zrdictcodes.h"
#include "zrerrcodes.h"
#include "zrmember.h"
#include "zrmemfile.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgrcodes.h"
#include "zrobject.h"
#include "zrobjid.h"
#include "zrobjset.h"
#include "zrondemand.h"
#include "zrset.h"
#include "zrstreambuf.h"
#include "zrtrares.h"
#include "zrtypemgr.h"

namespace {

const int kOtherObject = -2018;
// A set of set type 1 holds at most this many elements.
const uint32_t kLimitedSetMax = 0x7FFF;

char* At(void* address, uint64_t offset) { return static_cast<char*>(address) + offset; }

// Keeps the walker's fields of the enclosing walk and puts them back.
template <typename T>
class Saved {
 public:
  explicit Saved(T& field) : field_(field), value_(field) {}
  ~Saved() { field_ = value_; }
  Saved(const Saved&) = delete;
  Saved& operator=(const Saved&) = delete;

 private:
  T& field_;
  T value_;
};

// A member whose values are references: a pointer, an on-demand reference,
// a stored reference value, or a set of pointers or on-demand references.
bool HoldsReferences(ZrMember* member) {
  if (member->Cast2ZrPersClassMember() != nullptr || member->Cast2ZrOnDemandMember() != nullptr) return true;
  if (ZrTypeMember* typed = member->Cast2ZrTypeMember()) return typed->GetTypeId() == kZrTypeRef;
  if (member->Cast2ZrContainerMember() == nullptr) return false;
  ZrMetaType* linked = member->GetLinkedDesc();
  return linked != nullptr && (linked->Cast2ZrMetaOnDemandSet() != nullptr || linked->Cast2ZrMetaPersClassSet() != nullptr);
}

// The stored position of the one irregular entry of the member start table
// of the class image at the buffer's position (the first start below the
// one before it, when no other start descends), or -1. The buffer is left
// where it was.
long IrregularEntry(ZrBuffer* buffer, ZrMetaClass* cls) {
  if (cls->GetNumMemberParam() < 3) return -1;
  const uint32_t variables = cls->GetVariableCount();
  ZrClassBuffer table(buffer, variables, cls->GetFixedTotal(), 1);
  if (table.SetPos(0) < 0) return -1;
  long irregular = -1;
  uint32_t descents = 0;
  uint32_t previous = 0;
  for (uint32_t i = 0; i <= variables; ++i) {
    uint32_t start = 0;
    if (table.Get(&start, kZrTypeDWord, 1) == 0) break;
    if (start == 0) continue;
    if (start < previous && descents++ == 0) irregular = static_cast<long>(i) * 4;
    previous = start;
  }
  table.SetPos(0);
  return descents == 1 ? irregular : -1;
}

// The repair walker's view of one class image: the kernel's class buffer
// whose member start at the table's irregular entry is not taken (what it
// names belongs to another member): reading it answers 7101 and leaves the
// buffer where it was.
class ZrRepairClassBuffer : public ZrClassBuffer {
 public:
  ZrRepairClassBuffer(ZrBuffer* inner, unsigned long variables, unsigned long fixed, long irregular)
      : ZrClassBuffer(inner, variables, fixed, 0), irregular_(irregular) {}

  int ReadMemberStart(unsigned long storedPosition) override {
    if (irregular_ >= 0 && static_cast<long>(storedPosition) == irregular_) return ZR_WARN_IRREGULAR_MEMBER_START;
    return ZrClassBuffer::ReadMemberStart(storedPosition);
  }

 private:
  long irregular_;
};

// A member start table whose end entry lies beyond the image (the copy of
// the record the walker reads): the table is shortened by four bytes, so
// that the last member's entry becomes the end entry, and that entry is
// rewritten with the image's end. 0, or -2025 when the shortened table
// does not fit the image either. The buffer is left where it was.
int ShortenMemberStarts(ZrBuffer* buffer, ZrMetaClass* cls) {
  const uint32_t variables = cls->GetVariableCount();
  ZrPersClassBuffer* record = buffer->GetPCBuf();
  ZrBufInfo* info = record != nullptr ? record->GetBufInfo() : nullptr;
  if (variables == 0 || info == nullptr || info->data == nullptr) return ERR_ZR_OBJECT_BUFFER_CORRUPTED;
  const uint32_t start = record->GetPosition();
  const uint32_t imageEnd = info->dataLength;
  if (start > imageEnd || imageEnd - start < 4 * variables) return ERR_ZR_OBJECT_BUFFER_CORRUPTED;
  uint32_t end = imageEnd - start;
  ZrClassBuffer table(buffer, variables - 1, cls->GetFixedTotal(), 1);
  int result = table.SetPos(4 * (variables - 1));
  if (result >= 0 && table.Put(&end, kZrTypeDWord, 1) != 4) result = ERR_ZR_OBJECT_BUFFER_CORRUPTED;
  table.SetPos(0);
  return result < 0 ? result : 0;
}

// The set belongs to the buffer's transaction resource, else to its base.
void BindSet(ZrObjectSet* set, ZrBuffer* buffer) {
  if (buffer->GetResource() != nullptr)
    set->_Assign(buffer->GetResource());
  else
    set->Assign(buffer->GetBase(), nullptr);
}

}  // namespace

ZrRepairWalker::ZrRepairWalker(ZrBase* base, unsigned long flags)
    : ZrCheckWalker(base), flags_(static_cast<uint32_t>(flags)) {}

ZrRepairWalker::~ZrRepairWalker() {
  for (ZrObject* object : proxies_) delete object;
  for (ZrObject* object : loaded_) object->Forget(nullptr, nullptr);
}

// ---- The rebuild of one object

int ZrRepairWalker::operator()(ZrPersClassBuffer* buffer, const ZrRef& nominal, ZrObject*& object) {
  object = nullptr;
  if (buffer == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrBase* base = GetBase();
  // 1. The record must be the one of the listed object.
  ZrRef refreshed = nominal;
  const int refresh = nominal.IsValid() != 0 ? RefreshObjRef(base, refreshed) : ERR_ZR_DELETED_OBJECT;
  buffer->SetPos(0);
  ZrRecordHeader header;
  if (buffer->ReadHeader(header) != ZrRecordHeader::kSize) return ERR_ZR_OBJECT_BUFFER_CORRUPTED;
  const ZrRef stored = header.GetRef();
  const bool otherId = stored.id.low != nominal.id.low || stored.id.high != nominal.id.high;
  const bool otherClass = stored.classId.number != nominal.classId.number;
  if (nominal.IsValid() != 0 && (otherId || otherClass) && (refresh == ERR_ZR_DELETED_OBJECT || otherClass))
    return kOtherObject;
  properties_ = header.properties;
  // 2. The description of the record's own class version.
  ZrClassDict* dictionary = base != nullptr ? base->GetDictionary() : nullptr;
  if (dictionary == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrMetaType* desc = nullptr;
  int found = dictionary->FindDesc(desc, stored.classId);
  if (found != 0 || desc == nullptr) {
    ZrMetaTypeHandle* handle = nullptr;
    if (dictionary->GetHandle(handle, stored.classId) == 0 && handle != nullptr) desc = handle->GetClassDesc();
    if (desc != nullptr) found = 0;
  }
  ZrMetaPersClass* cls = found == 0 && desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
  if (cls == nullptr || cls->GetClassId().version != stored.classId.version)
    return found < 0 ? found : ERR_ZR_INVALID_PARAMETER;
  // 3. and 4. An empty object of the class for the reference. It stays
  // outside the database's object space: only its image is written.
  ZrObjId id(0, stored.id.low, stored.id.high);
  ZrPtr2SurrTuple* tuple = nullptr;
  void* made = cls->Make(nullptr, &id, tuple, nullptr);
  // Without a maker of the application's the object is made generically:
  // only its image is wanted.
  if (made == nullptr) made = cls->_Make(nullptr, &id, tuple, nullptr, 1);
  object = made != nullptr ? static_cast<ZrObject*>(cls->GetZrObjectAddress(made)) : nullptr;
  if (object == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  // 5. The walk fills the object's storage. Sets of the new object take
  // their elements without the class check of a type-safe database: the
  // elements are what the record held.
  const unsigned short typeSafe = base->BeTypeSafe();
  base->SetBeTypeSafe(0);
  Saved<uint32_t> level(level_);
  level_ = 1;
  Saved<void*> instance(instance_);
  Saved<ZrMetaClass*> outer(class_);
  Saved<void*> storage(storage_);
  Saved<uint32_t> stride(stride_);
  int result = 0;
  if (ZrMetaPersContainer* container = cls->Cast2ZrMetaPersContainer()) {
    instance_ = nullptr;
    class_ = nullptr;
    storage_ = cls->GetObjectAddress(object);
    stride_ = 0;
    result = HandlePersContainer(buffer, container, 1);
  } else {
    instance_ = cls->GetObjectAddress(object);
    class_ = cls;
    storage_ = nullptr;
    result = WalkInstance(buffer, cls);
  }
  base->SetBeTypeSafe(typeSafe);
  return result == ERR_ZR_BUFFER_VARTAB_CORRUPTED ? ZR_WARN_REBUILT_WITH_LOSSES : result;
}

// ---- Member handlers

int ZrRepairWalker::HandleMember(ZrBuffer* buffer, ZrMember* member, int position) {
  if (buffer == nullptr || member == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (instance_ == nullptr || class_ == nullptr) return ZrCheckWalker::HandleMember(buffer, member, position);
  // The member's place in the new object; the parameters of ZrObject's own
  // part are read and not kept.
  void* place = nullptr;
  for (uint32_t i = 0; i < class_->GetNumMemberParam(); ++i) {
    ZrMemberParam* param = nullptr;
    if (class_->GetMemberParam(param, static_cast<long>(i), ZrSTART) != 0 || param == nullptr) break;
    if (param->GetMember() != member) continue;
    // The start of this member is the table's irregular entry (the repair
    // view answered 7101 for it): what it names belongs to another member,
    // so the member keeps its empty value.
    if (position == ZR_WARN_IRREGULAR_MEMBER_START ||
        (irregular_ >= 0 && static_cast<long>(param->GetPosition()) == irregular_))
      return ZR_WARN_IRREGULAR_MEMBER_START;
    if ((param->GetFlags() & ZR_PARAM_OBJECT_PART) == 0) place = At(instance_, param->GetOffset());
    break;
  }
  Saved<void*> instance(instance_);
  Saved<ZrMetaClass*> outer(class_);
  Saved<void*> storage(storage_);
  Saved<uint32_t> stride(stride_);
  storage_ = place;
  stride_ = member->GetNumArrItems() > 1 ? member->GetMemorySize() / member->GetNumArrItems() : member->GetMemorySize();
  if (place == nullptr) {
    instance_ = nullptr;
    class_ = nullptr;
  }
  const int result = position < 0 ? position : ZrCheckWalker::HandleMember(buffer, member, position);
  // A member that cannot be read keeps what the new object holds; the next
  // member is found by its own start. A reference member of an embedded
  // object (level 2 and deeper) answers its failure instead, so that the
  // embedded object's walk fails.
  if (result < 0 && level_ >= 2 && HoldsReferences(member)) return result;
  return result < 0 ? ZR_WARN_MEMBER_DROPPED : result;
}

int ZrRepairWalker::HandleBaseType(ZrBuffer* buffer, char type, unsigned long count) {
  if (buffer == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (storage_ == nullptr) return ZrCheckWalker::HandleBaseType(buffer, type, count);
  if (count == 0) return 0;
  if (buffer->Get(storage_, type, static_cast<int>(count)) == 0) return ERR_ZR_BUFFER_VALUE_CORRUPTED;
  if (type != kZrTypeRef) return 0;
  int kept = 0;
  for (unsigned long i = 0; i < count; ++i) {
    ZrRef& ref = static_cast<ZrRef*>(storage_)[i];
    const int checked = HandleObjectReference(ref);
    if (checked < 0) {
      ref = ZrRef();
      return checked;
    }
    if (checked > 0) kept = checked;
  }
  return kept;
}

int ZrRepairWalker::HandleZrObjectPtr(ZrBuffer* buffer, ZrMetaPersClass* cls, unsigned long count) {
  if (buffer == nullptr || cls == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (storage_ == nullptr) return ZrCheckWalker::HandleZrObjectPtr(buffer, cls, count);
  // The pointer holds the address the member's class sees, as a load sets
  // it.
  const ZrClassIdentifier target = ZrClassDict::IsUserClassId(cls->GetClassId())
                                       ? ZrClassIdentifier(cls->GetClassId().version, cls->GetClassId().number, nullptr)
                                       : ZrObject::ClassIdentifier;
  int kept = 0;
  for (unsigned long i = 0; i < count; ++i) {
    void*& pointer = *reinterpret_cast<void**>(At(storage_, i * sizeof(void*)));
    pointer = nullptr;
    last_ = nullptr;
    ZrRef ref;
    if (buffer->Get(&ref, kZrTypeRef, 1) == 0) return ERR_ZR_OBJECT_BUFFER_CORRUPTED;
    const int checked = HandleObjectReference(ref);
    if (checked < 0) return checked;
    if (checked > 0) kept = checked;
    if (ref.IsValid() == 0) continue;
    ZrMetaPersClass* named = PersistentClass(ref.classId.number);
    if (named != nullptr && named->MetaClassDesc() != 0) named = nullptr;
    if (named == nullptr) {
      const int answer = ClassIdCorruptedCallback(ERR_ZR_NO_CLASS, cls, ref, i);
      if (answer < 0) return answer;
      if (answer > 0) kept = answer;
      ref.classId = cls->GetClassId();
      named = cls;
    }
    ZrObject* object = Referenced(ref, named);
    last_ = object;
    void* point = object != nullptr ? object->GetAddressPoint(target) : nullptr;
    pointer = point != nullptr ? point : object;
  }
  return kept;
}

int ZrRepairWalker::HandleEmbeddedObject(ZrBuffer* buffer, ZrMetaClass* cls, unsigned long count) {
  if (buffer == nullptr || cls == nullptr) return ERR_ZR_INVALID_PARAMETER;
  Saved<void*> instance(instance_);
  Saved<ZrMetaClass*> outer(class_);
  Saved<void*> storage(storage_);
  Saved<uint32_t> stride(stride_);
  if (storage_ == nullptr) {
    instance_ = nullptr;
    class_ = nullptr;
    return ZrCheckWalker::HandleEmbeddedObject(buffer, cls, count);
  }
  void* elements = storage_;
  const uint32_t step = stride_;
  Saved<uint32_t> level(level_);
  ++level_;
  ZrMetaPersClass* persistent = cls->Cast2ZrMetaPersClass();
  const unsigned long objects = count == 0 ? 1 : count;
  int kept = 0;
  for (unsigned long i = 0; i < objects; ++i) {
    void* at = At(elements, uint64_t{i} * step);
    if (persistent != nullptr) {
      void* object = persistent->GetZrObjectAddress(at);
      if (object != nullptr) at = object;
    }
    instance_ = at;
    class_ = cls;
    storage_ = nullptr;
    const int result = WalkInstance(buffer, cls);
    if (result < 0) return result;
    if (result > 0 && kept == 0) kept = result;
  }
  return kept;
}

int ZrRepairWalker::WalkInstance(ZrBuffer* buffer, ZrMetaClass* cls) {
  Saved<long> irregular(irregular_);
  irregular_ = IrregularEntry(buffer, cls);
  // The member start table first: an end entry beyond the image is
  // corrected in the walker's copy and answered with 7105.
  const int finding = ExamineMemberStarts(buffer, cls);
  const bool shortened = finding == WRN_ZR_BUFFER_VARTAB_END && ShortenMemberStarts(buffer, cls) == 0;
  int kept = 0;
  if (finding != 0) {
    const int answer = VartabCorruptedCallback(finding, cls, 1);
    if (answer < 0) return answer;
    if (answer > 0) kept = answer;
  }
  // The members in their order, each at its start in the repair view.
  const uint32_t variables = cls->GetVariableCount();
  int result = 0;
  {
    ZrRepairClassBuffer view(buffer, shortened ? variables - 1 : variables, cls->GetFixedTotal(), irregular_);
    const uint32_t params = cls->GetNumMemberParam();
    for (uint32_t i = GetRangeStart(); i < GetRangeEnd() && i < params; ++i) {
      ZrMemberParam* param = nullptr;
      if (cls->GetMemberParam(param, static_cast<long>(i), ZrSTART) != 0 || param == nullptr) break;
      const int position = view.ReadMemberStart(param->GetPosition());
      result = HandleMember(&view, param->GetMember(), position);
      if (result < 0) break;
      if (result > 0) kept = result;
    }
    view.SeekEnd();
  }
  if (result == ERR_ZR_NOT_ALLOWED) result = 0;
  if (result < 0) return SubObjectCorruptedCallback(result, cls, 1);
  return shortened ? WRN_ZR_BUFFER_VARTAB_END : kept;
}

int ZrRepairWalker::LoadWithKernel(ZrMetaType* desc, ZrBuffer* buffer, unsigned long count) {
  const unsigned long elements = count == 0 ? 1 : count;
  for (unsigned long i = 0; i < elements; ++i) {
    const int result = desc->LoadData(At(storage_, uint64_t{i} * stride_), buffer, 0, 0);
    if (result < 0) return result;
  }
  return 0;
}

int ZrRepairWalker::HandleOnDemand(ZrBuffer* buffer, ZrMetaOnDemand* desc, unsigned long count) {
  if (buffer == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (storage_ == nullptr) return ZrCheckWalker::HandleOnDemand(buffer, desc, count);
  // The kernel's loader sets each reference with its resources; then the
  // reference is checked, and a cleared one set to null.
  int kept = 0;
  const unsigned long elements = count == 0 ? 1 : count;
  for (unsigned long i = 0; i < elements; ++i) {
    auto* od = reinterpret_cast<ZrOnDemand*>(At(storage_, uint64_t{i} * stride_));
    const int loaded = desc->LoadData(od, buffer, 0, 0);
    if (loaded < 0) return loaded;
    ZrRef ref = od->GetRef();
    const int checked = HandleObjectReference(ref);
    // A reference that fails its check is not kept.
    if (checked < 0) od->nts_SetRef(ZrRef());
    if (checked < 0) return checked;
    if (checked == ZR_WARN_REFERENCE_CLEARED) od->nts_SetRef(ref);
    if (checked > 0) kept = checked;
  }
  return kept;
}

int ZrRepairWalker::HandleTypeSet(ZrBuffer* buffer, ZrMetaTypeSet* desc, unsigned long count) {
  if (buffer == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (storage_ == nullptr) return ZrCheckWalker::HandleTypeSet(buffer, desc, count);
  return LoadWithKernel(desc, buffer, count);
}

// The elements of a set of embedded objects are walked one by one as
// embedded objects, so that their references are checked; a finding of an
// element's member start table, and any result but a sound element or a
// kept or cleared reference, fails the set (-2025). Sets kept by a
// container handler of the application are read by the kernel's loader.
int ZrRepairWalker::HandleNonPersClassSet(ZrBuffer* buffer, ZrMetaNonPersClassSet* desc, unsigned long count) {
  if (buffer == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (storage_ == nullptr) return ZrCheckWalker::HandleNonPersClassSet(buffer, desc, count);
  if (desc->GetContainerHandler() != nullptr) return LoadWithKernel(desc, buffer, count);
  ZrMetaType* linked = desc->GetLinkDesc();
  ZrMetaClass* cls = linked != nullptr ? linked->Cast2ZrMetaClass() : nullptr;
  if (cls == nullptr) return ERR_ZR_NOT_LINKED;
  if (count > 1) return ERR_ZR_NOT_IMPLEMENTED;
  auto* set = static_cast<ZrSet*>(desc->Cast2ZrSet(storage_));
  if (set == nullptr) return ERR_ZR_INVALID_PARAMETER;
  set->Assign(buffer->GetBase());
  uint32_t elements = 0;
  if (HandleSetNum(buffer, elements) < 0) return ERR_ZR_OBJECT_BUFFER_CORRUPTED;
  if (set->GetSetType() == ZrSET_C && elements > kLimitedSetMax) return ERR_ZR_OBJECT_BUFFER_CORRUPTED;
  Saved<void*> storage(storage_);
  Saved<uint32_t> stride(stride_);
  Saved<uint32_t> flags(flags_);
  flags_ |= ZR_REPWALK_IN_NONPERS_SET;
  ZrAutoSync guard(set);
  int kept = 0;
  for (uint32_t i = 0; i < elements; ++i) {
    void* slot = set->AppendElement();
    if (slot == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    const bool byValue = set->GetAccMethod() == ZR_BY_VALUE;
    void* value = slot;
    if (byValue) {
      cls->Make(nullptr, nullptr, ZrNoSurrTuple, slot);
    } else {
      *static_cast<void**>(slot) = nullptr;
      value = cls->Make(nullptr, nullptr, ZrNoSurrTuple, nullptr);
      if (value == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    }
    storage_ = value;
    stride_ = 0;
    const int walked = HandleEmbeddedObject(buffer, cls, 1);
    const bool passes = walked == 0 || walked == ZR_WARN_REFERENCE_KEPT || walked == ZR_WARN_REFERENCE_CLEARED;
    if (!byValue) {
      if (passes)
        *static_cast<void**>(slot) = value;
      else
        cls->DestroyObject(value);
    }
    if (!passes) {
      // The member is dropped as a whole.
      set->Clear();
      return ERR_ZR_OBJECT_BUFFER_CORRUPTED;
    }
    if (walked > 0) kept = walked;
  }
  return kept;
}

// The frame of a reference set's rebuild: the set bound to the buffer, its
// element count read and bounded, then `element` for each element, which
// walks it into `walked` and answers its append. A negative walk drops the
// member as a whole: the set is emptied and the walk's code answered.
template <typename Element>
int ZrRepairWalker::RebuildSet(ZrBuffer* buffer, ZrObjectSet* set, int setType, Element element) {
  BindSet(set, buffer);
  uint32_t elements = 0;
  if (HandleSetNum(buffer, elements) < 0) return ERR_ZR_OBJECT_BUFFER_CORRUPTED;
  if (setType == ZrSET_C && elements > kLimitedSetMax) return ERR_ZR_OBJECT_BUFFER_CORRUPTED;
  Saved<void*> storage(storage_);
  Saved<uint32_t> stride(stride_);
  int kept = 0;
  for (uint32_t i = 0; i < elements; ++i) {
    int walked = 0;
    const int appended = element(walked);
    if (walked < 0) {
      set->Clear();
      return walked;
    }
    if (walked > 0) kept = walked;
    if (appended < 0) return appended;
  }
  return kept;
}

// The elements of a set of persistent objects or of on-demand references
// are walked one by one into a temporary and appended, so that every
// reference is checked: a cleared on-demand element stays as an empty
// element, a cleared pointer is not appended.
int ZrRepairWalker::HandlePersClassSet(ZrBuffer* buffer, ZrMetaPersClassSet* desc, unsigned long count) {
  if (buffer == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (storage_ == nullptr) return ZrCheckWalker::HandlePersClassSet(buffer, desc, count);
  ZrMetaTypeHandle* handle = desc->GetElementHandle();
  ZrMetaType* element = handle != nullptr ? handle->GetClassDesc() : nullptr;
  ZrMetaPersClass* cls = element != nullptr ? element->Cast2ZrMetaPersClass() : nullptr;
  if (cls == nullptr) return ERR_ZR_NOT_LINKED;
  if (count > 1) return ERR_ZR_NOT_IMPLEMENTED;
  auto* set = static_cast<ZrObjectSet*>(desc->Cast2ZrObjectSet(storage_));
  if (set == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return RebuildSet(buffer, set, desc->GetSetType(), [&](int& walked) {
    void* pointer = nullptr;
    storage_ = &pointer;
    stride_ = sizeof(void*);
    walked = HandleZrObjectPtr(buffer, cls, 1);
    if (walked < 0 || last_ == nullptr) return 0;
    return set->Append(last_, 0);
  });
}

int ZrRepairWalker::HandleOnDemandSet(ZrBuffer* buffer, ZrMetaOnDemandSet* desc, unsigned long count) {
  if (buffer == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (storage_ == nullptr) return ZrCheckWalker::HandleOnDemandSet(buffer, desc, count);
  ZrMetaTypeHandle* handle = desc->GetElementHandle();
  ZrMetaType* element = handle != nullptr ? handle->GetClassDesc() : nullptr;
  ZrMetaOnDemand* onDemand = element != nullptr ? element->Cast2ZrMetaOnDemand() : nullptr;
  if (onDemand == nullptr) return ERR_ZR_NOT_LINKED;
  if (count > 1) return ERR_ZR_NOT_IMPLEMENTED;
  auto* set = static_cast<ZrObjectSet*>(desc->Cast2ZrObjectSet(storage_));
  if (set == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return RebuildSet(buffer, set, desc->GetSetType(), [&](int& walked) {
    ZrOnDemand od(buffer->GetResource());
    storage_ = &od;
    stride_ = sizeof(ZrOnDemand);
    walked = HandleOnDemand(buffer, onDemand, 1);
    if (walked < 0) {
      walked = ERR_ZR_OBJECT_BUFFER_CORRUPTED;
      return 0;
    }
    set->BeginCriticalSection();
    const int appended = set->nts_Append(od);
    set->EndCriticalSection();
    return appended;
  });
}

int ZrRepairWalker::HandleContainerSet(ZrBuffer* buffer, ZrMetaContainerSet* desc, unsigned long count) {
  if (buffer == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (storage_ == nullptr) return ZrCheckWalker::HandleContainerSet(buffer, desc, count);
  return LoadWithKernel(desc, buffer, count);
}

// Each container: its class image into the container object, then its
// elements.
int ZrRepairWalker::HandlePersContainer(ZrBuffer* buffer, ZrMetaPersContainer* desc, unsigned long count) {
  if (buffer == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (storage_ == nullptr) return ZrCheckWalker::HandlePersContainer(buffer, desc, count);
  if (desc->GetLinkDesc() == nullptr) return ERR_ZR_NOT_LINKED;
  Saved<void*> instance(instance_);
  Saved<ZrMetaClass*> outer(class_);
  Saved<void*> storage(storage_);
  Saved<uint32_t> stride(stride_);
  void* containers = storage_;
  const uint32_t step = stride_;
  const unsigned long objects = count == 0 ? 1 : count;
  int kept = 0;
  for (unsigned long i = 0; i < objects; ++i) {
    void* at = At(containers, uint64_t{i} * step);
    instance_ = at;
    class_ = desc;
    storage_ = nullptr;
    int result = WalkInstance(buffer, desc);
    if (result < 0) return result;
    if (result > 0 && kept == 0) kept = result;
    instance_ = at;
    result = HandleBasicContainer(buffer, desc);
    if (result < 0) return result;
    if (result > 0 && kept == 0) kept = result;
  }
  return kept;
}

int ZrRepairWalker::HandleBasicContainer(ZrBuffer* buffer, ZrMetaPersContainer* desc) {
  if (buffer == nullptr || desc == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (instance_ == nullptr) return ZrCheckWalker::HandleBasicContainer(buffer, desc);
  ZrMetaType* element = desc->GetLinkDesc();
  if (element == nullptr) return ERR_ZR_NOT_LINKED;
  uint32_t elements = 0;
  if (HandleSetNum(buffer, elements) < 0) return ERR_ZR_OBJECT_BUFFER_CORRUPTED;
  auto* container = static_cast<ZrBasicContainer*>(desc->GetContainerAddress(static_cast<ZrObject*>(instance_)));
  if (container == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrBase* base = buffer->GetBase();
  container->Assign(base);
  // Each element takes at least its end offset: a count the rest of the
  // image cannot hold is damage, not a number of elements to make.
  if (ZrPersClassBuffer* pc = buffer->GetPCBuf()) {
    const uint32_t position = pc->GetPosition();
    const uint32_t available = pc->GetAvailableLength();
    if (uint64_t{elements} * 4 > (available > position ? uint64_t{available - position} : 0))
      return ERR_ZR_OBJECT_BUFFER_CORRUPTED;
  }
  container->SetExpectedSize(elements);
  ZrMetaClass* cls = element->Cast2ZrMetaClass();
  Saved<void*> instance(instance_);
  Saved<ZrMetaClass*> outer(class_);
  Saved<void*> storage(storage_);
  Saved<uint32_t> stride(stride_);
  int kept = 0;
  for (uint32_t i = 0; i < elements; ++i) {
    void* data = nullptr;
    ZrBasicNode* node = nullptr;
    if (container->PrepareInsert(data, node, nullptr) != 0 || data == nullptr) {
      ZARN_assert("element exists: construction of container element failed", "src\\zrrepall", __LINE__);
      // The walk ends here: no element after the missing one is used.
      return ERR_ZR_OUT_OF_MEMORY;
    }
    element->Make(base, nullptr, ZrNoSurrTuple, data);
    int result;
    if (cls != nullptr) {
      storage_ = data;
      stride_ = 0;
      result = HandleEmbeddedObject(buffer, cls, 1);
    } else {
      storage_ = nullptr;
      result = element->LoadData(data, buffer, 0, 0);
    }
    if (result < 0) {
      // The element is not kept; the object lost it.
      container->Delete(node);
      kept = ZR_WARN_REBUILT_WITH_LOSSES;
      continue;
    }
    if (result > 0 && kept == 0) kept = result;
    container->PostInsert(node);
    container->IncrLength(1);
  }
  return kept;
}

// ---- Callbacks and references

int ZrRepairWalker::VartabCorruptedCallback(int code, ZrMetaClass*, unsigned long) {
  return (flags_ & ZR_REPWALK_IN_NONPERS_SET) != 0 ? code : 0;
}

int ZrRepairWalker::SubObjectCorruptedCallback(int code, ZrMetaClass*, unsigned long) {
  return code < 0 ? ZR_WARN_REBUILT_WITH_LOSSES : code;
}

int ZrRepairWalker::ClassIdCorruptedCallback(int, ZrMetaPersClass*, const ZrRef&, unsigned long) {
  return ZR_WARN_CLASS_REPLACED;
}

int ZrRepairWalker::HandleObjectReference(ZrRef& ref) {
  if ((flags_ & ZR_REPAIR_CHECK_REFERENCES) == 0) return 0;
  if (ref.IsValid() == 0) return 0;
  int refreshed = ERR_ZR_BUFFER_REF_CORRUPTED;
  if ((flags_ & ZR_REPAIR_FOREIGN_BROKEN) == 0 || ref.database == 0) {
    ZrRef copy = ref;
    copy.id.base = 0;
    refreshed = RefreshObjRef(GetBase(), copy);
    if (refreshed >= 0 && copy.classId.number == ref.classId.number) return refreshed;
  }
  // Broken: the object is not there, or the extent knows it as another
  // class's.
  if ((flags_ & ZR_REPAIR_WARN_REFERENCES) != 0) return ZR_WARN_REFERENCE_KEPT;
  if ((flags_ & ZR_REPAIR_CLEAR_REFERENCES) != 0) {
    ref = ZrRef();
    return ZR_WARN_REFERENCE_CLEARED;
  }
  return refreshed < 0 ? refreshed : ERR_ZR_BUFFER_REF_CORRUPTED;
}

ZrObject* ZrRepairWalker::Referenced(ZrRef& ref, ZrMetaPersClass* cls) {
  ZrBase* base = GetBase();
  ZrTransactionResource* resource = base != nullptr ? base->CurrentTransactionResource() : nullptr;
  ZrObject* object = nullptr;
  ZrRef asked = ref;
  if (ZrGetObject(&object, asked, base, resource, 0) >= 0 && object != nullptr) {
    loaded_.push_back(object);
    return object;
  }
  // A reference kept although its object is not there: an object of the
  // class with its identifier stands for it, so that the image keeps it.
  ZrObjId id = ref.id;
  ZrPtr2SurrTuple* tuple = nullptr;
  void* made = cls->Make(base, &id, tuple, nullptr);
  object = made != nullptr ? static_cast<ZrObject*>(cls->GetZrObjectAddress(made)) : nullptr;
  if (object != nullptr) proxies_.push_back(object);
  return object;
}

// ---- Writing the rebuilt object

int ZrRepairWalker::StoreRepairObject(ZrBase* base, ZrObject* object, MemFile& image, uint32_t prefix,
                                      uint16_t properties, ZrTransactionResource* resource) {
  ZrMetaType* desc = object != nullptr ? object->GetMetaType() : nullptr;
  ZrMetaPersClass* cls = desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
  if (cls == nullptr || base == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // A buffer of the database's resource over an image that holds the old
  // record prefix and room for the header.
  MemFile start(1024, 512);
  if (start.SizeSet(static_cast<int32_t>(prefix + ZrRecordHeader::kSize)) != 0) return ERR_ZR_OUT_OF_MEMORY;
  std::vector<unsigned char> head(prefix + ZrRecordHeader::kSize, 0);
  const int32_t kept = image.GetSize() < static_cast<int32_t>(prefix) ? image.GetSize() : static_cast<int32_t>(prefix);
  if (kept > 0) image.Get(head.data(), 0, kept);
  start.Put(head.data(), 0, static_cast<int32_t>(head.size()));
  ZrPersClassBuffer buffer(resource != nullptr ? resource : base->CurrentTransactionResource(), FLAT);
  const ZrObjId id = object->GetObjectId();
  if (ZrAdoptStoredRecord(buffer, start, prefix, id) < 0) return ERR_ZR_OUT_OF_MEMORY;
  buffer.SetDataLen(prefix + ZrRecordHeader::kSize);
  buffer.SetPos(0);
  ZrRecordHeader header(ZrRef(id, 0, cls->GetClassId()), ZrProperties{properties});
  buffer.WriteHeader(header);
  const int result = cls->StoreData(cls->GetObjectAddress(object), &buffer, 8);
  ZrBufInfo* info = buffer.Abandon();
  if (result >= 0 && info != nullptr && info->data != nullptr) {
    const int32_t length = static_cast<int32_t>(info->prefixLength + info->dataLength);
    std::vector<unsigned char> bytes(static_cast<size_t>(length), 0);
    if (length > 0) info->data->Get(bytes.data(), 0, length);
    image.SizeSet(length);
    if (length > 0) image.Put(bytes.data(), 0, length);
  }
  if (info != nullptr && info->DecrementLinkCount() == 0) delete info;
  return result;
}

// A generic object gives its members back in its own destructor.
void ZrRepairWalker::DeleteRepairObject(ZrObject* object) { delete object; }
