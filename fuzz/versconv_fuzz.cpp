// The conversion of stored images between class versions over any old
// image: a record header and the class image of version 1 of a class that
// holds members of every kind, converted into version 2 (members retyped,
// moved between references, sets and values, arrays resized) and into a
// copy of version 1; every read is bounded by the image.
// Input: the first byte picks the pair of versions, the rest is the
// record image.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bufresource.h"
#include "dictfixture.h"
#include "zrbuf.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrtypemgr.h"

namespace {

// Builds three versions of one class by hand in a test dictionary and converts arbitrary bytes,
// taken as an object of the first, into one of the other two. Typed and Of create a member and
// pass it to Linked, which completes it and appends it to the class, so members stand in the order
// of the calls. The metadata is built once and shared by all inputs, while the buffers are made
// anew for each. No conversion result is checked; the target looks for crashes and bad memory
// accesses.
void Linked(ZrMember* member, ZrMetaClass* cls, const char* name, int32_t access, uint32_t count) {
  member->SetName(ZrString(name));
  member->SetAccessMethod(access);
  member->SetNumArrItems(count);
  // Only a count above 1 makes an array: emb is one with 3 items in v1 but a plain member with 1
  // in v3.
  if (count > 1) member->SetModifierBits(ZR_MOD_ARRAY);
  member->SetLinkState(ZR_MEMBER_LINKED);
  cls->AppendMember(member);
}

void Typed(ZrMetaClass* cls, const char* name, char type, uint32_t count = 1) {
  auto* member = new ZrTypeMember(cls->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetTypeId(type);
  Linked(member, cls, name, ZR_BY_VALUE, count);
}

// T picks the kind of member and has to suit the type given, such as ZrContainerMember for a set.
// The type is set as already resolved, through its own handle.
template <typename T>
void Of(ZrMetaClass* cls, const char* name, ZrMetaType* type, int32_t access = ZR_BY_VALUE, uint32_t count = 1) {
  auto* member = new T(cls->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetResolvedType(type->GetOwnHandle());
  Linked(member, cls, name, access, count);
}

// Each helper type is prepared before another type or a member refers to it, and the three
// versions come last, once their members are complete.
struct Versions {
  TestDict dict;
  ZrMetaPersClass* v1;
  ZrMetaPersClass* v2;
  ZrMetaPersClass* v3;

  Versions() {
    auto* target = dict.Add<ZrMetaPersClass>("Target", ZrClassId(300, 1), 1);
    target->Prepare();
    auto* emb = dict.Add<ZrMetaNonPersClass>("Emb", ZrClassId(301, 1), 1);
    Typed(emb, "s", kZrTypeShort);
    Typed(emb, "t", kZrTypeString);
    emb->Prepare();
    auto* od = dict.Add<ZrMetaOnDemand>("TargetOnDemand", ZrClassId(302, 1), 1);
    od->SetTargetHandle(target->GetOwnHandle());
    od->Prepare();
    auto* odSet = dict.Add<ZrMetaOnDemandSet>("TargetOnDemandLSet", ZrClassId(303, 1), 1);
    odSet->SetSetType(2);
    odSet->SetElementHandle(od->GetOwnHandle());
    odSet->Prepare();
    auto* refSet = dict.Add<ZrMetaPersClassSet>("TargetIndirectLSet", ZrClassId(304, 1), 1);
    refSet->SetSetType(2);
    refSet->SetElementDesc(target);
    refSet->Prepare();
    auto* longSet = dict.Add<ZrMetaTypeSet>("longLSet", ZrClassId(306, 1), 1);
    longSet->SetSetType(2);
    longSet->SetTypeId(kZrTypeLong);
    longSet->Prepare();
    auto* embSet = dict.Add<ZrMetaNonPersClassSet>("EmbCSet", ZrClassId(307, 1), 1);
    embSet->SetSetType(1);
    embSet->SetElementDesc(emb);
    embSet->Prepare();

    v1 = dict.Add<ZrMetaPersClass>("Obj", ZrClassId(310, 1), 1);
    Typed(v1, "a", kZrTypeShort, 2);
    Typed(v1, "text", kZrTypeString);
    Of<ZrOnDemandMember>(v1, "od", od);
    Of<ZrContainerMember>(v1, "refs", refSet);
    Of<ZrContainerMember>(v1, "values", longSet);
    Of<ZrNonPersClassMember>(v1, "emb", emb, ZR_BY_VALUE, 3);
    Of<ZrContainerMember>(v1, "embs", embSet);
    Of<ZrPersClassMember>(v1, "ptr", target, ZR_BY_POINTER);
    Typed(v1, "blob", kZrTypeBlob);

    // Pairs with v1 by member name. Except for embs, each shared name changes type or size: a goes
    // from two shorts to a set of longs, refs from a set to a single reference, values from a set
    // to two doubles, and emb grows from 3 to 5 items. The member fresh has no counterpart in v1.
    v2 = dict.Add<ZrMetaPersClass>("Obj", ZrClassId(310, 2), 1);
    Of<ZrContainerMember>(v2, "a", longSet);
    Typed(v2, "text", kZrTypeLong);
    Of<ZrContainerMember>(v2, "od", odSet);
    Of<ZrOnDemandMember>(v2, "refs", od);
    Typed(v2, "values", kZrTypeDouble, 2);
    Of<ZrNonPersClassMember>(v2, "emb", emb, ZR_BY_VALUE, 5);
    Of<ZrContainerMember>(v2, "embs", embSet);
    Of<ZrOnDemandMember>(v2, "ptr", od);
    Typed(v2, "blob", kZrTypeString);
    Typed(v2, "fresh", kZrTypeString);

    // Has the members of v1 in the same order and differs in emb alone, which shrinks from 3 items
    // to 1, so surplus items have to be dealt with here too.
    v3 = dict.Add<ZrMetaPersClass>("Obj", ZrClassId(310, 3), 1);
    Typed(v3, "a", kZrTypeShort, 2);
    Typed(v3, "text", kZrTypeString);
    Of<ZrOnDemandMember>(v3, "od", od);
    Of<ZrContainerMember>(v3, "refs", refSet);
    Of<ZrContainerMember>(v3, "values", longSet);
    Of<ZrNonPersClassMember>(v3, "emb", emb, ZR_BY_VALUE, 1);
    Of<ZrContainerMember>(v3, "embs", embSet);
    Of<ZrPersClassMember>(v3, "ptr", target, ZR_BY_POINTER);
    Typed(v3, "blob", kZrTypeBlob);
    v1->Prepare();
    v2->Prepare();
    v3->Prepare();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keeps data[0] readable and size - 1 from wrapping around.
  if (size < 1) return 0;
  static Versions versions;
  // An even first byte picks v2 and an odd one v3; the source is v1 either way.
  ZrMetaPersClass* current = data[0] % 2 == 0 ? versions.v2 : versions.v3;

  BufResource resource(&versions.dict, 0);
  ZrObjId oldId(0, 1, 0), newId(0, 2, 0);
  unsigned short found = 0, exists = 0;
  ZrPersClassBuffer old(found, &resource, oldId, exists, 0, FLAT);
  ZrBufInfo* info = old.GetBufInfo();
  if (info == nullptr) return 0;
  const uint32_t length = static_cast<uint32_t>(size - 1);
  if (info->Reserve(length) != 0) return 0;
  if (length > 0) std::memcpy(info->ImageAt(0, length), data + 1, length);
  // Sets the data length to what the input supplied, so that the old image ends where its bytes
  // do.
  old.SetDataLen(length);
  // Moves past the record header to the class image, where the conversion starts reading. A
  // failure ends the input.
  if (old.SetPos(ZrRecordHeader::kSize) != 0) return 0;
  // The new buffer is laid out from the chosen version's variable count and fixed total, so that
  // version must be prepared by now.
  ZrPersClassBuffer fresh(&resource, newId, current->GetVariableCount(), current->GetFixedTotal(), exists, FLAT);
  if (fresh.GetBufInfo() == nullptr) return 0;
  // Counts what is left after the header, plus 64 bytes of room; it relies on the position set
  // above.
  fresh.ReserveData(old.GetAvailableLength() + 64);
  // The last argument is the class that describes the old image, not the one converted to.
  current->ConvertData(&old, &fresh, versions.v1);
  return 0;
}
