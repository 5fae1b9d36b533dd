// Collecting the references of any stored record image: a class with
// on-demand and pointer members, a set of references, a set of embedded
// objects that hold references and a persistent container of on-demand
// references reads the image and queues what it finds, outside and during a
// reorganisation (which rewrites references in the image).
// Input: flag byte (bit 0: during a reorganisation; bits 1 and 2: the
// collection flags 0x02 and 0x04), then the record image.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bufresource.h"
#include "dictfixture.h"
#include "zrbucket.h"
#include "zrbuf.h"
#include "zrmember.h"
#include "zrreorgmark.h"
#include "zrsubobjq.h"
#include "zrtypemgr.h"
#include "zrwalker.h"

namespace {

// Refreshes every reference whose number is even, fails the others.
class HalfBucket : public ZrBucket {
 public:
  HalfBucket(ZrMetaPersClass* cls, ZrBase* base) : ZrBucket(cls, base) {}
  int RefreshObjRef(ZrTransactionResource*, ZrRef& ref) override {
    if ((ref.id.low & 1) != 0) return -2017;
    ref.id.base = 2;
    return 0;
  }
};

template <typename T>
T* Member(ZrMetaClass* cls, const char* name, ZrMetaType* linked, int32_t access, uint32_t count = 1) {
  auto* member = new T(cls->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetName(ZrString(name));
  member->SetAccessMethod(access);
  member->SetNumArrItems(count);
  if (linked != nullptr) member->SetResolvedType(linked->GetOwnHandle());
  member->SetLinkState(ZR_MEMBER_LINKED);
  cls->AppendMember(member);
  return member;
}

struct Forms {
  TestDict dict;
  ZrMetaPersClass* owner;
  ZrMetaPersContainer* box;

  Forms() {
    auto* target = dict.Add<ZrMetaPersClass>("Target", ZrClassId(300, 1), 1);
    Member<ZrTypeMember>(target, "n", nullptr, ZR_BY_VALUE)->SetTypeId(kZrTypeLong);
    target->Prepare();
    auto* onDemand = dict.Add<ZrMetaOnDemand>("TargetOnDemand", ZrClassId(301, 1), 1);
    onDemand->SetTargetHandle(target->GetOwnHandle());
    onDemand->Prepare();
    auto* element = dict.Add<ZrMetaNonPersClass>("Element", ZrClassId(302, 1), 1);
    Member<ZrOnDemandMember>(element, "od", onDemand, ZR_BY_VALUE, 2);
    element->Prepare();
    auto* refSet = dict.Add<ZrMetaPersClassSet>("TargetIndirectLSet", ZrClassId(303, 1), 1);
    refSet->SetSetType(2);
    auto* elementSet = dict.Add<ZrMetaNonPersClassSet>("ElementLSet", ZrClassId(304, 1), 1);
    elementSet->SetSetType(2);
    elementSet->SetElementDesc(element);
    owner = dict.Add<ZrMetaPersClass>("Owner", ZrClassId(305, 1), 1);
    Member<ZrOnDemandMember>(owner, "od", onDemand, ZR_BY_VALUE, 3);
    Member<ZrPersClassMember>(owner, "ptr", target, ZR_BY_POINTER);
    Member<ZrContainerMember>(owner, "refs", refSet, ZR_BY_VALUE);
    Member<ZrContainerMember>(owner, "elements", elementSet, ZR_BY_VALUE);
    Member<ZrNonPersClassMember>(owner, "inner", element, ZR_BY_VALUE);
    owner->Prepare();
    box = dict.Add<ZrMetaPersContainer>("Box", ZrClassId(306, 1), 1);
    box->SetSetType(1);
    box->SetElementDesc(onDemand);
    box->Prepare();
  }
};

void Collect(ZrMetaPersClass* cls, ZrBuffer* buffer, unsigned long flags) {
  ZrBufferWalker walker;
  walker.SetCurrentBuffer(buffer);
  ZrSubObjQueue queue(cls);
  ZrSubObjQueuePosition position;
  cls->CollectSubObjects(&walker, &queue, &position, 0, flags);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Forms forms;
  static HalfBucket bucket(forms.owner, &forms.dict);
  if (size < 1) return 0;
  const unsigned long flags = data[0] & 0x06;
  ZrSetReorganisationBucket((data[0] & 1) != 0 ? &bucket : nullptr);
  for (ZrMetaPersClass* cls : {forms.owner, static_cast<ZrMetaPersClass*>(forms.box)}) {
    BufResource resource(nullptr, 0);
    ZrObjId id(0, 1, 0);
    unsigned short found = 0, exists = 0;
    ZrPersClassBuffer buffer(found, &resource, id, exists, 0, FLAT);
    ZrBufInfo* info = buffer.GetBufInfo();
    if (info == nullptr) break;
    const uint32_t length = static_cast<uint32_t>(size - 1);
    if (info->Reserve(length) != 0) break;
    if (length > 0) std::memcpy(info->ImageAt(0, length), data + 1, length);
    buffer.SetDataLen(length);
    buffer.SetHeaderSize();
    if (buffer.SetPos(ZrRecordHeader::kSize) == 0) Collect(cls, &buffer, flags);
  }
  ZrSetReorganisationBucket(nullptr);
  return 0;
}
