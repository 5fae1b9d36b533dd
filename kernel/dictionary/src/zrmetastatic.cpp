// The stored member lists of the dictionary's own classes.
#include "zrmetastatic.h"

#include "zrdictcodes.h"
#include "zrmember.h"

namespace {

// Basic type ids of the type manager.
const char kWord = 5;
const char kDWord = 6;
const char kEnum = 9;
const char kByte = 10;
const char kString = 11;
const char kObjId = 15;
const char kClassId = 16;
const char kDateTime = 19;

ZrMember* MakeType(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) { return new ZrTypeMember(base, id, tuple); }
ZrMember* MakeContainer(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) {
  return new ZrContainerMember(base, id, tuple);
}

constexpr ZrStaticMember Typed(const char* name, char type) {
  return {MakeType, name, ZR_BY_VALUE, 0, 1, 0, nullptr, type, 1};
}
constexpr ZrStaticMember Set(const char* name, const char* setClass) {
  return {MakeContainer, name, ZR_BY_VALUE, 0, 1, 0, setClass, ZR_NOT_BASIC, 1};
}

// ZrObject
const ZrStaticMember objSurrogate = Typed("Surrogate", kObjId);
const ZrStaticMember objBase = Typed("base", kDWord);
const ZrStaticMember objLinkCount = Typed("LinkCount", kWord);
const ZrStaticMember* const objectMembers[] = {&objSurrogate, &objBase, &objLinkCount};
// ZrMetaType
const ZrStaticMember typeCtime = Typed("ctime", kDateTime);
const ZrStaticMember typeName = Typed("typename", kString);
const ZrStaticMember typeDescid = Typed("descid", kClassId);
const ZrStaticMember typeAttr = Typed("attr", kWord);
const ZrStaticMember* const metaTypeMembers[] = {&typeCtime, &typeName, &typeDescid, &typeAttr};
// ZrMetaClass, versions 1 and 0
const ZrStaticMember classType = Typed("classtype", kEnum);
const ZrStaticMember classAttr = Typed("classattr", kWord);
const ZrStaticMember classMember = Set("member", "ZrMemberCSetIndirect");
const ZrStaticMember classInherits = Set("inherits", "ZrInheritCSetIndirect");
const ZrStaticMember classDerived = Set("derivedIds", "ZrClassIdCSet");
const ZrStaticMember* const metaClassMembers[] = {&classType, &classAttr, &classMember, &classInherits,
                                                  &classDerived};
// ZrMetaPersClass
const ZrStaticMember persIdxDescs = Set("idxdescs", "ZrIndexDescCSetIndirect");
const ZrStaticMember* const persClassMembers[] = {&persIdxDescs};
// Link names and element ids
const ZrStaticMember linkName = Typed("linkname", kString);
const ZrStaticMember linkOdReg = Typed("LinkOdReg", kClassId);
const ZrStaticMember setTypeOfContainer = Typed("_SetType", kEnum);
const ZrStaticMember* const persContainerMembers[] = {&linkName, &linkOdReg, &setTypeOfContainer};
const ZrStaticMember* const onDemandMembers[] = {&linkName, &linkOdReg};
const ZrStaticMember itemAccess = Typed("itemaccmeth", kEnum);
const ZrStaticMember* const containerMembers[] = {&linkName, &itemAccess};
const ZrStaticMember setType = Typed("settype", kEnum);
const ZrStaticMember* const setMembers[] = {&setType};
const ZrStaticMember* const elementIdMembers[] = {&linkOdReg};
const ZrStaticMember typeId = Typed("typeid", kByte);
const ZrStaticMember* const typeIdMembers[] = {&typeId};
// ZrMember
const ZrStaticMember memberName = Typed("membername", kString);
const ZrStaticMember memberAccess = Typed("accmeth", kEnum);
const ZrStaticMember memberSpec = Typed("accspec", kEnum);
const ZrStaticMember memberStorage = Typed("storageclass", kEnum);
const ZrStaticMember memberModifier = Typed("modifier", kDWord);
const ZrStaticMember memberItems = Typed("NumArrItems", kDWord);
const ZrStaticMember* const memberMembers[] = {&memberName, &linkName, &memberAccess, &memberSpec,
                                               &memberStorage, &memberModifier, &memberItems};
// ZrInherit
const ZrStaticMember inheritAttr = Typed("attr", kDWord);
const ZrStaticMember inheritName = Typed("classname", kString);
const ZrStaticMember* const inheritMembers[] = {&inheritAttr, &inheritName, &linkOdReg};

struct Entry {
  uint16_t number;
  int32_t version;  // -1: every version
  const ZrStaticMember* const* members;
  uint32_t count;
};

#define ZR_LIST(list) list, sizeof(list) / sizeof(list[0])
const Entry kEntries[] = {
    {0, -1, ZR_LIST(objectMembers)},
    {1, -1, ZR_LIST(metaTypeMembers)},
    {8, 1, ZR_LIST(metaClassMembers)},
    {8, 0, metaClassMembers, 4},  // ends after "inherits"
    {2, -1, ZR_LIST(persClassMembers)},
    {3, -1, nullptr, 0},
    {48, -1, ZR_LIST(persContainerMembers)},
    {4, -1, ZR_LIST(onDemandMembers)},
    {20, -1, ZR_LIST(containerMembers)},
    {9, -1, ZR_LIST(setMembers)},
    {10, -1, ZR_LIST(elementIdMembers)},
    {15, -1, nullptr, 0},
    {16, -1, nullptr, 0},
    {17, -1, ZR_LIST(typeIdMembers)},
    {18, -1, ZR_LIST(elementIdMembers)},
    {19, -1, ZR_LIST(elementIdMembers)},
    {49, -1, ZR_LIST(typeIdMembers)},
    {6, -1, ZR_LIST(memberMembers)},
    {7, -1, ZR_LIST(elementIdMembers)},
    {25, -1, nullptr, 0},
    {26, -1, nullptr, 0},
    {27, -1, ZR_LIST(typeIdMembers)},
    {28, -1, ZR_LIST(elementIdMembers)},
    {29, -1, ZR_LIST(elementIdMembers)},
    {50, -1, nullptr, 0},
    {21, -1, ZR_LIST(inheritMembers)},
};
#undef ZR_LIST

}  // namespace

int ZrMetaStoredMembers(const ZrClassId& cls, const ZrStaticMember* const*& members, uint32_t& count) {
  for (const Entry& entry : kEntries) {
    if (entry.number != cls.number || (entry.version >= 0 && entry.version != cls.version)) continue;
    members = entry.members;
    count = entry.count;
    return 0;
  }
  members = nullptr;
  count = 0;
  return ERR_ZR_NO_CLASS;
}
