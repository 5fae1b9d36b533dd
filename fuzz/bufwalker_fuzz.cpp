// Walking any stored record image member by member: the reading walk over
// a class with basic values, an embedded array, sets of values, of
// references, of embedded objects and of on-demand references, and over a
// persistent container, by the reading walker, by the check walker (also
// over the raw record in a read-only repair buffer) and (as
// an object of the same class without its blob and set of values, whose
// generic objects give all their memory back, or as the container itself)
// by the repair walker, whose rebuilt object is written into an image again;
// then the Java image walk of the same image into an output area of the
// size the input asks for, which must stay inside it.
// Input: flag byte (bit 0: the container class), capacity byte (x 4), then
// the record image (its class id is set to the walked class).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bufresource.h"
#include "dictfixture.h"
#include "zrbuf.h"
#include "zrcheckwalker.h"
#include "zrjavabufwalk.h"
#include "zrmember.h"
#include "zrmemfile.h"
#include "zrrepbuf.h"
#include "zrrepwalker.h"
#include "zrtypemgr.h"
#include "zrwalker.h"

namespace {

template <typename T>
T* Member(ZrMetaClass* cls, const char* name, ZrMetaType* linked, uint32_t count = 1) {
  auto* member = new T(cls->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetName(ZrString(name));
  member->SetAccessMethod(ZR_BY_VALUE);
  member->SetNumArrItems(count);
  if (linked != nullptr) member->SetResolvedType(linked->GetOwnHandle());
  member->SetLinkState(ZR_MEMBER_LINKED);
  cls->AppendMember(member);
  return member;
}

void Typed(ZrMetaClass* cls, const char* name, char type) { Member<ZrTypeMember>(cls, name, nullptr)->SetTypeId(type); }

struct Forms {
  TestDict dict;
  ZrMetaPersClass* owner;
  ZrMetaPersContainer* box;
  ZrMetaPersClass* plain;

  Forms() {
    auto* target = dict.Add<ZrMetaPersClass>("Target", ZrClassId(500, 1), 1);
    Typed(target, "n", kZrTypeLong);
    target->Prepare();
    auto* onDemand = dict.Add<ZrMetaOnDemand>("TargetOnDemand", ZrClassId(501, 1), 1);
    onDemand->SetTargetHandle(target->GetOwnHandle());
    onDemand->Prepare();
    auto* element = dict.Add<ZrMetaNonPersClass>("Element", ZrClassId(502, 1), 1);
    Typed(element, "d", kZrTypeDWord);
    Typed(element, "s", kZrTypeString);
    element->Prepare();
    auto* values = dict.Add<ZrMetaTypeSet>("DWordSet", ZrClassId(503, 1), 1);
    values->SetTypeId(kZrTypeDWord);
    values->SetSetType(1);
    auto* refs = dict.Add<ZrMetaPersClassSet>("TargetSet", ZrClassId(504, 1), 1);
    refs->SetElementDesc(target);
    auto* elements = dict.Add<ZrMetaNonPersClassSet>("ElementSet", ZrClassId(505, 1), 1);
    elements->SetElementDesc(element);
    auto* onDemands = dict.Add<ZrMetaOnDemandSet>("TargetOnDemandSet", ZrClassId(506, 1), 1);
    onDemands->SetElementHandle(onDemand->GetOwnHandle());
    owner = dict.Add<ZrMetaPersClass>("Owner", ZrClassId(507, 1), 1);
    Typed(owner, "w", kZrTypeWord);
    Typed(owner, "s", kZrTypeString);
    Typed(owner, "b", kZrTypeBlob);
    Member<ZrNonPersClassMember>(owner, "inner", element, 2);
    Member<ZrOnDemandMember>(owner, "od", onDemand);
    Member<ZrContainerMember>(owner, "values", values);
    Member<ZrContainerMember>(owner, "refs", refs);
    Member<ZrContainerMember>(owner, "elements", elements);
    Member<ZrContainerMember>(owner, "onDemands", onDemands);
    owner->Prepare();
    // Owner without its blob and its set of values, whose generic objects
    // the rebuild makes.
    plain = dict.Add<ZrMetaPersClass>("Plain", ZrClassId(509, 1), 1);
    Typed(plain, "w", kZrTypeWord);
    Typed(plain, "s", kZrTypeString);
    Member<ZrNonPersClassMember>(plain, "inner", element, 2);
    Member<ZrOnDemandMember>(plain, "od", onDemand);
    Member<ZrContainerMember>(plain, "refs", refs);
    Member<ZrContainerMember>(plain, "elements", elements);
    Member<ZrContainerMember>(plain, "onDemands", onDemands);
    plain->Prepare();
    box = dict.Add<ZrMetaPersContainer>("Box", ZrClassId(508, 1), 1);
    box->SetSetType(1);
    box->SetElementDesc(element);
    box->Prepare();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The repair walker makes its objects generically, through the process's
  // default type manager.
  static ZrTypeMgr types(5);
  static ZrTypeMgr* installed = DefaultTypeMgr(&types);
  (void)installed;
  static Forms forms;
  if (size < 2 + ZrRecordHeader::kSize) return 0;
  ZrMetaPersClass* cls = (data[0] & 1) != 0 ? static_cast<ZrMetaPersClass*>(forms.box) : forms.owner;
  const size_t capacity = size_t{data[1]} * 4;
  std::vector<unsigned char> image(data + 2, data + size);
  const ZrClassId& id = cls->GetClassId();
  image[6] = static_cast<unsigned char>(id.number & 0xFF);
  image[7] = static_cast<unsigned char>(id.number >> 8);
  image[8] = static_cast<unsigned char>(id.version & 0xFF);
  image[9] = static_cast<unsigned char>(id.version >> 8);

  BufResource resource(&forms.dict, 0);
  ZrObjId objectId(0, 1, 0);
  unsigned short found = 0, exists = 0;
  ZrPersClassBuffer buffer(found, &resource, objectId, exists, 0, FLAT);
  ZrBufInfo* info = buffer.GetBufInfo();
  if (info == nullptr) return 0;
  const uint32_t length = static_cast<uint32_t>(image.size());
  if (info->Reserve(length) != 0) return 0;
  std::memcpy(info->ImageAt(0, length), image.data(), length);
  buffer.SetDataLen(length);

  buffer.SetPos(0);
  ZrBufferWalker reader(buffer.GetTypeMgr());
  reader(cls, &buffer);
  buffer.SetPos(0);
  ZrCheckWalker checker(nullptr, &forms.dict);
  checker(cls, &buffer);
  {
    // The raw record behind a record prefix, read through the read-only
    // repair buffer: by the walker's own class lookup, then as the class.
    MemFile raw(1024, 512);
    raw.SizeSet(static_cast<int32_t>(ZrRepairPCBuf::kRecordPrefix + length));
    raw.Put(image.data(), static_cast<int32_t>(ZrRepairPCBuf::kRecordPrefix), static_cast<int32_t>(length));
    ZrRepairPCBuf repairBuffer(&resource, nullptr, ZrRef(), raw);
    checker(&repairBuffer);
    repairBuffer.ResetPosition();
    checker.HandleEmbeddedObject(&repairBuffer, cls, 1);
  }
  {
    // The same image rebuilt as a Plain (or, for the container class, as
    // the Box itself); the dictionary stands for the database, and
    // references are checked and cleared.
    MemFile copy(1024, 512);
    copy.SizeSet(static_cast<int32_t>(length));
    copy.Put(image.data(), 0, static_cast<int32_t>(length));
    const ZrClassId& plainId = (data[0] & 1) != 0 ? forms.box->GetClassId() : forms.plain->GetClassId();
    const unsigned char idBytes[4] = {static_cast<unsigned char>(plainId.number & 0xFF),
                                      static_cast<unsigned char>(plainId.number >> 8),
                                      static_cast<unsigned char>(plainId.version & 0xFF),
                                      static_cast<unsigned char>(plainId.version >> 8)};
    copy.Put(idBytes, 6, 4);
    ZrPersClassBuffer plainBuffer(&resource, FLAT);
    if (ZrAdoptStoredRecord(plainBuffer, copy, 0, objectId) == 0) {
      ZrRepairWalker repairer(&forms.dict, ZR_REPAIR_CHECK_REFERENCES | ZR_REPAIR_CLEAR_REFERENCES);
      ZrObject* rebuilt = nullptr;
      repairer(&plainBuffer, ZrRef(), rebuilt);
      if (rebuilt != nullptr) {
        MemFile rewritten(1024, 512);
        ZrRepairWalker::StoreRepairObject(&forms.dict, rebuilt, rewritten, 0, 0, &resource);
        ZrRepairWalker::DeleteRepairObject(rebuilt);
      }
    }
    ZrBufInfo* back = plainBuffer.Abandon();
    if (back != nullptr && back->DecrementLinkCount() == 0) delete back;
  }

  // The output area is followed by guard bytes that the walk may not touch.
  const size_t guard = 64;
  std::vector<unsigned char> out(capacity + guard, 0xA5);
  buffer.SetPos(0);
  ZrJavaBufferWalker java(&forms.dict, out.data(), capacity);
  java(&buffer);
  if (java.GetLength() > capacity) std::abort();
  for (size_t i = capacity; i < out.size(); ++i)
    if (out[i] != 0xA5) std::abort();
  return 0;
}
