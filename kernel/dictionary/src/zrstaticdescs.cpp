// The kernel's static descriptions of the dictionary's own classes: the
// stored members of each class as static member records, one static class
// description per class and version in the order a dictionary builds them,
// and the system indexes and set descriptions added to them.
#include "zrstaticdescs.h"

#include <new>

#include "zrclassalias.h"
#include "zrdicset.h"
#include "zrdictcodes.h"
#include "zridxdesc.h"
#include "zrinherit.h"
#include "zrmakefuncs.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrparset.h"

namespace {

// Basic type ids of the type manager.
const char kShort = 1;
const char kWord = 5;
const char kDWord = 6;
const char kEnum = 9;
const char kByte = 10;
const char kString = 11;
const char kObjId = 15;
const char kClassId = 16;
const char kDateTime = 19;

// Class attributes of the kernel's descriptions: bit 1 always, bit 0 for a
// class that has instances of its own.
const int32_t kAbstract = 0x2;
// Each description below with this value names a make function in its second field, and each one
// with kAbstract has nullptr there. Keep the two fields in step when a class changes from one kind
// to the other.
const int32_t kInstantiable = 0x3;
// Shared by all the descriptions below, versions 0 included, so it does not help to tell them
// apart.
const int32_t kClassType = 1;

// Builds the record of a member held by value as a basic type: the type id goes in the type slot
// and the class slot stays null. The record keeps the pointer to the name, so pass string literals
// or other storage that lives as long as the program.
constexpr ZrStaticMember Typed(const char* name, char type) {
  return {ZrMakeTypeMemberDesc, name, ZR_BY_VALUE, 0, 1, 0, nullptr, type, 1};
}
// Fills the two slots the other way round from Typed: the class slot names the set class and the
// type slot says ZR_NOT_BASIC. The set class is tied to its description by name alone, so each
// name used here also has an entry in kSets.
constexpr ZrStaticMember Set(const char* name, const char* setClass) {
  return {ZrMakeContainerMemberDesc, name, ZR_BY_VALUE, 0, 1, 0, setClass, ZR_NOT_BASIC, 1};
}
// Unlike the other two helpers this one takes the access method, because both forms occur:
// ZrIdxFulltextEntry holds its parameters by value, while ZrIndexDesc and ZrIdxClassEntry reach
// their objects by pointer.
constexpr ZrStaticMember Object(const char* name, const char* cls, int32_t access) {
  return {ZrMakePersClassMemberDesc, name, access, 0, 1, 0, cls, ZR_NOT_BASIC, 1};
}

// The identifiers of the older versions the kernel still describes.
const ZrClassIdentifier kMetaClassV0(0, 8, nullptr);
// The version 0 descriptions store the addresses of these objects, so they must have static
// storage. Taking an address does not depend on the constructor having run, which keeps the
// descriptions independent of the initialization order of the identifiers.
const ZrClassIdentifier kMetaPersClassV0(0, 2, nullptr);
const ZrClassIdentifier kMetaNonPersClassV0(0, 3, nullptr);
const ZrClassIdentifier kIdxDescV0(0, 33, nullptr);

// ---- Stored members, in stored order
// ZrObject
const ZrStaticMember objSurrogate = Typed("Surrogate", kObjId);
const ZrStaticMember objBase = Typed("base", kDWord);
const ZrStaticMember objLinkCount = Typed("LinkCount", kWord);
// The lists hold pointers, not records, so that one record can serve several classes. The sequence
// of the pointers is the stored order; sorting or regrouping a list changes the described layout.
const ZrStaticMember* const objectMembers[] = {&objSurrogate, &objBase, &objLinkCount};
// ZrInherit
const ZrStaticMember inheritAttr = Typed("attr", kDWord);
const ZrStaticMember inheritName = Typed("classname", kString);
// Shared record: besides ZrInherit it stands in the lists of ZrMetaPersContainer, ZrMetaOnDemand
// and ZrIdxDesc and in elementIdMembers. A change to its name or type reaches all of those
// classes.
const ZrStaticMember linkOdReg = Typed("LinkOdReg", kClassId);
const ZrStaticMember* const inheritMembers[] = {&inheritAttr, &inheritName, &linkOdReg};
// ZrMetaType
const ZrStaticMember typeCtime = Typed("ctime", kDateTime);
const ZrStaticMember typeName = Typed("typename", kString);
// This name and "typename" are repeated as plain strings in kMetaTypeIndexes, where they select
// the indexed members. Nothing checks the match at compile time, so rename them in both places.
const ZrStaticMember typeDescid = Typed("descid", kClassId);
// Has the same stored name as inheritAttr but is a word where that one is a double word, so the
// two records cannot be merged.
const ZrStaticMember typeAttr = Typed("attr", kWord);
const ZrStaticMember* const metaTypeMembers[] = {&typeCtime, &typeName, &typeDescid, &typeAttr};
// ZrMetaClass, versions 1 and 0 (version 0 ends after "inherits")
const ZrStaticMember classType = Typed("classtype", kEnum);
const ZrStaticMember classAttr = Typed("classattr", kWord);
const ZrStaticMember classMember = Set("member", "ZrMemberCSetIndirect");
const ZrStaticMember classInherits = Set("inherits", "ZrInheritCSetIndirect");
// Must stay behind the four members before it, because the version 0 description takes those four
// as a prefix of the same list.
const ZrStaticMember classDerived = Set("derivedIds", "ZrClassIdCSet");
// Serves two versions: metaClassDesc takes all five entries, while metaClassV0Desc passes a count
// of 4 and so stops after "inherits". Inserting or moving an entry among the first four would
// silently change version 0 as well; a member for a newer version belongs at the end.
const ZrStaticMember* const metaClassMembers[] = {&classType, &classAttr, &classMember, &classInherits,
                                                  &classDerived};
// ZrMetaPersClass
const ZrStaticMember persIdxDescs = Set("idxdescs", "ZrIndexDescCSetIndirect");
const ZrStaticMember* const persClassMembers[] = {&persIdxDescs};
// Link names, element ids, set kinds
const ZrStaticMember linkName = Typed("linkname", kString);
const ZrStaticMember setTypeOfContainer = Typed("_SetType", kEnum);
const ZrStaticMember* const persContainerMembers[] = {&linkName, &linkOdReg, &setTypeOfContainer};
const ZrStaticMember* const onDemandMembers[] = {&linkName, &linkOdReg};
const ZrStaticMember itemAccess = Typed("itemaccmeth", kEnum);
const ZrStaticMember* const containerMembers[] = {&linkName, &itemAccess};
const ZrStaticMember setType = Typed("settype", kEnum);
const ZrStaticMember* const setMembers[] = {&setType};
// Used by six descriptions whose only own member is the class id: ZrMetaClassSet,
// ZrMetaOnDemandSet, ZrMetaContainerSet, ZrClassMember, ZrOnDemandMember and ZrContainerMember. A
// class that gains a member needs a list of its own instead of an addition here.
const ZrStaticMember* const elementIdMembers[] = {&linkOdReg};
const ZrStaticMember typeId = Typed("typeid", kByte);
// Shared by ZrMetaTypeSet, ZrMetaBasicType and ZrTypeMember, which identify a basic type by one
// byte instead of naming a class.
const ZrStaticMember* const typeIdMembers[] = {&typeId};
// ZrMember
const ZrStaticMember memberName = Typed("membername", kString);
const ZrStaticMember memberAccess = Typed("accmeth", kEnum);
const ZrStaticMember memberSpec = Typed("accspec", kEnum);
const ZrStaticMember memberStorage = Typed("storageclass", kEnum);
const ZrStaticMember memberModifier = Typed("modifier", kDWord);
const ZrStaticMember memberItems = Typed("NumArrItems", kDWord);
// Puts the shared linkName record second, straight after the member's own name. The classes
// derived from ZrMember list only what they add, so these seven members are described once, here.
const ZrStaticMember* const memberMembers[] = {&memberName, &linkName, &memberAccess, &memberSpec,
                                               &memberStorage, &memberModifier, &memberItems};
// Index descriptions
const ZrStaticMember entrySignificance = Typed("significance", kWord);
const ZrStaticMember entryIndexName = Typed("indexname", kString);
const ZrStaticMember entryServiceName = Typed("serviceName", kString);
const ZrStaticMember* const idxEntryMembers[] = {&entrySignificance, &entryIndexName, &entryServiceName};
// The stored name is "null_len", which differs from the name of the variable; the stored name is
// the one that ends up in the description.
const ZrStaticMember entryFixedLength = Typed("null_len", kShort);
// Reuses the memberName record of ZrMember, so an index entry names its member with the same
// stored name and type as the member description itself.
const ZrStaticMember* const idxMemberEntryMembers[] = {&entryFixedLength, &memberName};
// Held by value, so describing ZrIdxFulltextEntry also calls for the description of
// ZrParameterSet. That one is not in kTable and is reached through ZrParameterSetStaticDesc.
const ZrStaticMember entryParameters = Object("parameters", "ZrParameterSet", ZR_BY_VALUE);
const ZrStaticMember* const idxFulltextEntryMembers[] = {&memberName, &entryParameters};
const ZrStaticMember descEntries = Set("entries", "ZrIdxEntryCSetIndirect");
// As with metaClassMembers, two versions share this list: idxDescV0Desc takes the first four
// entries and ends after "entries", and idxDescDesc adds "serviceName". Keep the first four in
// place and append only at the end.
const ZrStaticMember* const idxDescMembers[] = {&linkName, &linkOdReg, &entryIndexName, &descEntries,
                                                &entryServiceName};
const ZrStaticMember indexDefinition = Object("desc", "ZrIdxDesc", ZR_BY_POINTER);
const ZrStaticMember* const indexDescMembers[] = {&indexDefinition, &entryIndexName};
const ZrStaticMember classEntrySub = Object("pSubEntry", "ZrIdxEntry", ZR_BY_POINTER);
const ZrStaticMember* const idxClassEntryMembers[] = {&memberName, &classEntrySub};
// The same set class as "entries" of ZrIdxDesc, so a compound entry holds its components in the
// same kind of set that holds the compound itself.
const ZrStaticMember compoundComponents = Set("components", "ZrIdxEntryCSetIndirect");
const ZrStaticMember* const idxCompoundEntryMembers[] = {&compoundComponents};
// ZrClassNameAlias
const ZrStaticMember aliasOwnName = Typed("zarnClassName", kString);
// Second component of both alias indexes in kAliasIndexes, which refer to it by this string.
const ZrStaticMember aliasKey = Typed("zarnKey", kString);
const ZrStaticMember aliasName = Typed("aliasClassName", kString);
const ZrStaticMember* const aliasMembers[] = {&aliasOwnName, &aliasKey, &aliasName};
// ZrParameterSet
const ZrStaticMember parameterEntries = Set("entries", "ZrTupleSet");
const ZrStaticMember* const parameterSetMembers[] = {&parameterEntries};

// Expands to two initializers, the count and the list, which is why it has no outer parentheses.
// The list must be a real array, since sizeof on a pointer would give a wrong count. For
// objectMembers it yields 3 and the array.
#define ZR_MEMBERS(list) sizeof(list) / sizeof(list[0]), list
#define ZR_NO_MEMBERS 0, nullptr
// The identifier tells which version of the base is meant. ZrMetaClass is described twice, so its
// derived classes must name either kMetaClassV0 or the current identifier; a base with a single
// description can be given by name alone, with nullptr here.
#define ZR_BASE(name, id) {0, name, id}
#define ZR_ROOT ZR_BASE("ZrObject", nullptr)

// ---- The descriptions
const ZrStaticClassDesc objectDesc = {ZrMakeMetaPersClassDesc, nullptr, nullptr, sizeof(ZrObject),
                                      &ZrObject::ClassIdentifier, "ZrObject", kClassType, kAbstract,
                                      ZR_MEMBERS(objectMembers), {0, nullptr, nullptr}};
// Field order, the same for all descriptions: maker of the description, make function of the
// class, offsets function, size, identifier, name, class type, attributes, member count and list,
// base. The initializers are positional, so a nullptr for a missing function cannot be left out.
const ZrStaticClassDesc inheritDesc = {ZrMakeMetaPersClassDesc, ZrMakeInherit, ZrOffsetsInherit, sizeof(ZrInherit),
                                       &ZrInherit::ClassIdentifier, "ZrInherit", kClassType, kInstantiable,
                                       ZR_MEMBERS(inheritMembers), ZR_ROOT};
const ZrStaticClassDesc metaTypeDesc = {ZrMakeMetaPersClassDesc, nullptr, ZrOffsetsMetaType, sizeof(ZrMetaType),
                                        &ZrMetaType::ClassIdentifier, "ZrMetaType", kClassType, kAbstract,
                                        ZR_MEMBERS(metaTypeMembers), ZR_ROOT};
// Writes the count 4 by hand instead of using ZR_MEMBERS, which would count all five entries and
// give version 0 the "derivedIds" member.
const ZrStaticClassDesc metaClassV0Desc = {ZrMakeMetaPersClassDesc, nullptr, ZrOffsetsMetaClass, sizeof(ZrMetaClass),
                                           &kMetaClassV0, "ZrMetaClass", kClassType, kAbstract,
                                           4, metaClassMembers,
                                           ZR_BASE("ZrMetaType", &ZrMetaType::ClassIdentifier)};
// Uses the same make function, offsets, size and members as metaPersClassDesc. Only the identifier
// and the version of the base differ, so a change to the member list affects both versions.
const ZrStaticClassDesc metaPersClassV0Desc = {ZrMakeMetaPersClassDesc, ZrMakeMetaPersClass, ZrOffsetsMetaPersClass,
                                               sizeof(ZrMetaPersClass), &kMetaPersClassV0, "ZrMetaPersClass",
                                               kClassType, kInstantiable, ZR_MEMBERS(persClassMembers),
                                               ZR_BASE("ZrMetaClass", &kMetaClassV0)};
// Adds no members, but still needs its own version 0 entry because its base is version 0 of
// ZrMetaClass.
const ZrStaticClassDesc metaNonPersClassV0Desc = {
    ZrMakeMetaPersClassDesc, ZrMakeMetaNonPersClass, ZrOffsetsMetaNonPersClass, sizeof(ZrMetaNonPersClass),
    &kMetaNonPersClassV0, "ZrMetaNonPersClass", kClassType, kInstantiable, ZR_NO_MEMBERS,
    ZR_BASE("ZrMetaClass", &kMetaClassV0)};
const ZrStaticClassDesc metaClassDesc = {ZrMakeMetaPersClassDesc, nullptr, ZrOffsetsMetaClass, sizeof(ZrMetaClass),
                                         &ZrMetaClass::ClassIdentifier, "ZrMetaClass", kClassType, kAbstract,
                                         ZR_MEMBERS(metaClassMembers),
                                         ZR_BASE("ZrMetaType", &ZrMetaType::ClassIdentifier)};
const ZrStaticClassDesc metaPersClassDesc = {ZrMakeMetaPersClassDesc, ZrMakeMetaPersClass, ZrOffsetsMetaPersClass,
                                             sizeof(ZrMetaPersClass), &ZrMetaPersClass::ClassIdentifier,
                                             "ZrMetaPersClass", kClassType, kInstantiable,
                                             ZR_MEMBERS(persClassMembers),
                                             ZR_BASE("ZrMetaClass", &ZrMetaClass::ClassIdentifier)};
// The one description based on ZrMetaPersClass. It names the current identifier of that base,
// because the name alone would also fit version 0.
const ZrStaticClassDesc metaPersContainerDesc = {
    ZrMakeMetaPersClassDesc, ZrMakeMetaPersContainer, ZrOffsetsMetaPersContainer, sizeof(ZrMetaPersContainer),
    &ZrMetaPersContainer::ClassIdentifier, "ZrMetaPersContainer", kClassType, kInstantiable,
    ZR_MEMBERS(persContainerMembers), ZR_BASE("ZrMetaPersClass", &ZrMetaPersClass::ClassIdentifier)};
const ZrStaticClassDesc metaNonPersClassDesc = {
    ZrMakeMetaPersClassDesc, ZrMakeMetaNonPersClass, ZrOffsetsMetaNonPersClass, sizeof(ZrMetaNonPersClass),
    &ZrMetaNonPersClass::ClassIdentifier, "ZrMetaNonPersClass", kClassType, kInstantiable, ZR_NO_MEMBERS,
    ZR_BASE("ZrMetaClass", &ZrMetaClass::ClassIdentifier)};
const ZrStaticClassDesc metaOnDemandDesc = {ZrMakeMetaPersClassDesc, ZrMakeMetaOnDemand, ZrOffsetsMetaOnDemand,
                                            sizeof(ZrMetaOnDemand), &ZrMetaOnDemand::ClassIdentifier,
                                            "ZrMetaOnDemand", kClassType, kInstantiable,
                                            ZR_MEMBERS(onDemandMembers), ZR_BASE("ZrMetaType", nullptr)};
const ZrStaticClassDesc metaContainerDesc = {ZrMakeMetaPersClassDesc, nullptr, ZrOffsetsMetaContainer,
                                             sizeof(ZrMetaContainer), &ZrMetaContainer::ClassIdentifier,
                                             "ZrMetaContainer", kClassType, kAbstract,
                                             ZR_MEMBERS(containerMembers), ZR_BASE("ZrMetaType", nullptr)};
const ZrStaticClassDesc metaSetDesc = {ZrMakeMetaPersClassDesc, nullptr, ZrOffsetsMetaSet, sizeof(ZrMetaSet),
                                       &ZrMetaSet::ClassIdentifier, "ZrMetaSet", kClassType, kAbstract,
                                       ZR_MEMBERS(setMembers), ZR_BASE("ZrMetaContainer", nullptr)};
const ZrStaticClassDesc metaClassSetDesc = {ZrMakeMetaPersClassDesc, nullptr, ZrOffsetsMetaClassSet,
                                            sizeof(ZrMetaClassSet), &ZrMetaClassSet::ClassIdentifier,
                                            "ZrMetaClassSet", kClassType, kAbstract,
                                            ZR_MEMBERS(elementIdMembers), ZR_BASE("ZrMetaSet", nullptr)};
// Adds no members, so it reuses the offsets function of its base ZrMetaClassSet. A first member of
// its own would need a separate offsets function as well as a list.
const ZrStaticClassDesc metaPersClassSetDesc = {
    ZrMakeMetaPersClassDesc, ZrMakeMetaPersClassSet, ZrOffsetsMetaClassSet, sizeof(ZrMetaPersClassSet),
    &ZrMetaPersClassSet::ClassIdentifier, "ZrMetaPersClassSet", kClassType, kInstantiable, ZR_NO_MEMBERS,
    ZR_BASE("ZrMetaClassSet", nullptr)};
const ZrStaticClassDesc metaNonPersClassSetDesc = {
    ZrMakeMetaPersClassDesc, ZrMakeMetaNonPersClassSet, ZrOffsetsMetaClassSet, sizeof(ZrMetaNonPersClassSet),
    &ZrMetaNonPersClassSet::ClassIdentifier, "ZrMetaNonPersClassSet", kClassType, kInstantiable, ZR_NO_MEMBERS,
    ZR_BASE("ZrMetaClassSet", nullptr)};
const ZrStaticClassDesc metaOnDemandSetDesc = {
    ZrMakeMetaPersClassDesc, ZrMakeMetaOnDemandSet, ZrOffsetsMetaOnDemandSet, sizeof(ZrMetaOnDemandSet),
    &ZrMetaOnDemandSet::ClassIdentifier, "ZrMetaOnDemandSet", kClassType, kInstantiable,
    ZR_MEMBERS(elementIdMembers), ZR_BASE("ZrMetaSet", nullptr)};
const ZrStaticClassDesc metaTypeSetDesc = {ZrMakeMetaPersClassDesc, ZrMakeMetaTypeSet, ZrOffsetsMetaTypeSet,
                                           sizeof(ZrMetaTypeSet), &ZrMetaTypeSet::ClassIdentifier,
                                           "ZrMetaTypeSet", kClassType, kInstantiable, ZR_MEMBERS(typeIdMembers),
                                           ZR_BASE("ZrMetaSet", nullptr)};
const ZrStaticClassDesc metaContainerSetDesc = {
    ZrMakeMetaPersClassDesc, ZrMakeMetaContainerSet, ZrOffsetsMetaContainerSet, sizeof(ZrMetaContainerSet),
    &ZrMetaContainerSet::ClassIdentifier, "ZrMetaContainerSet", kClassType, kInstantiable,
    ZR_MEMBERS(elementIdMembers), ZR_BASE("ZrMetaSet", nullptr)};
const ZrStaticClassDesc metaBasicTypeDesc = {ZrMakeMetaPersClassDesc, ZrMakeMetaBasicType, ZrOffsetsMetaBasicType,
                                             sizeof(ZrMetaBasicType), &ZrMetaBasicType::ClassIdentifier,
                                             "ZrMetaBasicType", kClassType, kInstantiable,
                                             ZR_MEMBERS(typeIdMembers), ZR_BASE("ZrMetaType", nullptr)};
const ZrStaticClassDesc memberDesc = {ZrMakeMetaPersClassDesc, nullptr, ZrOffsetsMember, sizeof(ZrMember),
                                      &ZrMember::ClassIdentifier, "ZrMember", kClassType, kAbstract,
                                      ZR_MEMBERS(memberMembers), ZR_ROOT};
const ZrStaticClassDesc classMemberDesc = {ZrMakeMetaPersClassDesc, nullptr, ZrOffsetsClassMember,
                                           sizeof(ZrClassMember), &ZrClassMember::ClassIdentifier,
                                           "ZrClassMember", kClassType, kAbstract, ZR_MEMBERS(elementIdMembers),
                                           ZR_BASE("ZrMember", nullptr)};
// Shares ZrOffsetsClassMember with its base and with ZrNonPersClassMember, as neither derived
// class adds a stored member.
const ZrStaticClassDesc persClassMemberDesc = {
    ZrMakeMetaPersClassDesc, ZrMakePersClassMember, ZrOffsetsClassMember, sizeof(ZrPersClassMember),
    &ZrPersClassMember::ClassIdentifier, "ZrPersClassMember", kClassType, kInstantiable, ZR_NO_MEMBERS,
    ZR_BASE("ZrClassMember", nullptr)};
const ZrStaticClassDesc nonPersClassMemberDesc = {
    ZrMakeMetaPersClassDesc, ZrMakeNonPersClassMember, ZrOffsetsClassMember, sizeof(ZrNonPersClassMember),
    &ZrNonPersClassMember::ClassIdentifier, "ZrNonPersClassMember", kClassType, kInstantiable, ZR_NO_MEMBERS,
    ZR_BASE("ZrClassMember", nullptr)};
const ZrStaticClassDesc onDemandMemberDesc = {
    ZrMakeMetaPersClassDesc, ZrMakeOnDemandMember, ZrOffsetsOnDemandMember, sizeof(ZrOnDemandMember),
    &ZrOnDemandMember::ClassIdentifier, "ZrOnDemandMember", kClassType, kInstantiable,
    ZR_MEMBERS(elementIdMembers), ZR_BASE("ZrMember", nullptr)};
const ZrStaticClassDesc typeMemberDesc = {ZrMakeMetaPersClassDesc, ZrMakeTypeMember, ZrOffsetsTypeMember,
                                          sizeof(ZrTypeMember), &ZrTypeMember::ClassIdentifier, "ZrTypeMember",
                                          kClassType, kInstantiable, ZR_MEMBERS(typeIdMembers),
                                          ZR_BASE("ZrMember", nullptr)};
const ZrStaticClassDesc containerMemberDesc = {
    ZrMakeMetaPersClassDesc, ZrMakeContainerMember, ZrOffsetsContainerMember, sizeof(ZrContainerMember),
    &ZrContainerMember::ClassIdentifier, "ZrContainerMember", kClassType, kInstantiable,
    ZR_MEMBERS(elementIdMembers), ZR_BASE("ZrMember", nullptr)};
// Takes the offsets function of ZrContainerMember, since all its stored members come from there.
const ZrStaticClassDesc persContainerMemberDesc = {
    ZrMakeMetaPersClassDesc, ZrMakePersContainerMember, ZrOffsetsContainerMember, sizeof(ZrPersContainerMember),
    &ZrPersContainerMember::ClassIdentifier, "ZrPersContainerMember", kClassType, kInstantiable, ZR_NO_MEMBERS,
    ZR_BASE("ZrContainerMember", nullptr)};
const ZrStaticClassDesc idxEntryDesc = {ZrMakeMetaPersClassDesc, nullptr, ZrOffsetsIdxEntry, sizeof(ZrIdxEntry),
                                        &ZrIdxEntry::ClassIdentifier, "ZrIdxEntry", kClassType, kAbstract,
                                        ZR_MEMBERS(idxEntryMembers), ZR_ROOT};
const ZrStaticClassDesc idxMemberEntryDesc = {
    ZrMakeMetaPersClassDesc, ZrMakeIdxMemberEntry, ZrOffsetsIdxMemberEntry, sizeof(ZrIdxMemberEntry),
    &ZrIdxMemberEntry::ClassIdentifier, "ZrIdxMemberEntry", kClassType, kInstantiable,
    ZR_MEMBERS(idxMemberEntryMembers), ZR_BASE("ZrIdxEntry", nullptr)};
const ZrStaticClassDesc idxFulltextEntryDesc = {
    ZrMakeMetaPersClassDesc, ZrMakeIdxFulltextEntry, ZrOffsetsIdxFulltextEntry, sizeof(ZrIdxFulltextEntry),
    &ZrIdxFulltextEntry::ClassIdentifier, "ZrIdxFulltextEntry", kClassType, kInstantiable,
    ZR_MEMBERS(idxFulltextEntryMembers), ZR_BASE("ZrIdxEntry", nullptr)};
// The hand-written 4 ends the shared list after "entries", leaving out "serviceName", which only
// the current version has.
const ZrStaticClassDesc idxDescV0Desc = {ZrMakeMetaPersClassDesc, ZrMakeIdxDesc, ZrOffsetsIdxDesc, sizeof(ZrIdxDesc),
                                         &kIdxDescV0, "ZrIdxDesc", kClassType, kInstantiable, 4, idxDescMembers,
                                         ZR_ROOT};
const ZrStaticClassDesc idxDescDesc = {ZrMakeMetaPersClassDesc, ZrMakeIdxDesc, ZrOffsetsIdxDesc, sizeof(ZrIdxDesc),
                                       &ZrIdxDesc::ClassIdentifier, "ZrIdxDesc", kClassType, kInstantiable,
                                       ZR_MEMBERS(idxDescMembers), ZR_ROOT};
const ZrStaticClassDesc indexDescDesc = {ZrMakeMetaPersClassDesc, ZrMakeIndexDesc, ZrOffsetsIndexDesc,
                                         sizeof(ZrIndexDesc), &ZrIndexDesc::ClassIdentifier, "ZrIndexDesc",
                                         kClassType, kInstantiable, ZR_MEMBERS(indexDescMembers), ZR_ROOT};
const ZrStaticClassDesc idxClassEntryDesc = {
    ZrMakeMetaPersClassDesc, ZrMakeIdxClassEntry, ZrOffsetsIdxClassEntry, sizeof(ZrIdxClassEntry),
    &ZrIdxClassEntry::ClassIdentifier, "ZrIdxClassEntry", kClassType, kInstantiable,
    ZR_MEMBERS(idxClassEntryMembers), ZR_BASE("ZrIdxEntry", nullptr)};
const ZrStaticClassDesc idxCompoundEntryDesc = {
    ZrMakeMetaPersClassDesc, ZrMakeIdxCompoundEntry, ZrOffsetsIdxCompoundEntry, sizeof(ZrIdxCompoundEntry),
    &ZrIdxCompoundEntry::ClassIdentifier, "ZrIdxCompoundEntry", kClassType, kInstantiable,
    ZR_MEMBERS(idxCompoundEntryMembers), ZR_BASE("ZrIdxEntry", nullptr)};
const ZrStaticClassDesc classNameAliasDesc = {
    ZrMakeMetaPersClassDesc, ZrMakeClassNameAlias, ZrOffsetsClassNameAlias, sizeof(ZrClassNameAlias),
    &ZrClassNameAlias::ClassIdentifier, "ZrClassNameAlias", kClassType, kInstantiable,
    ZR_MEMBERS(aliasMembers), ZR_ROOT};
// Deliberately kept apart from kTable: it is not counted in ZR_KERNEL_STATIC_DESC_COUNT, and a
// walk over the table does not meet it.
const ZrStaticClassDesc parameterSetDesc = {
    ZrMakeMetaPersClassDesc, ZrMakeParameterSet, ZrOffsetsParameterSet, sizeof(ZrParameterSet),
    &ZrParameterSet::ClassIdentifier, "ZrParameterSet", kClassType, kInstantiable,
    ZR_MEMBERS(parameterSetMembers), ZR_ROOT};

#undef ZR_MEMBERS
#undef ZR_NO_MEMBERS
#undef ZR_BASE
#undef ZR_ROOT

// Each base stands before the classes derived from it, and version 0 of a class before the current
// one: ZrMetaType, then ZrMetaClass version 0 and its two derived classes, then the current
// ZrMetaClass and its own. Insert a new description after its base and before the closing nullptr.
const ZrStaticClassDesc* const kTable[] = {
    &objectDesc,           &inheritDesc,          &metaTypeDesc,           &metaClassV0Desc,
    &metaPersClassV0Desc,  &metaNonPersClassV0Desc, &metaClassDesc,        &metaPersClassDesc,
    &metaPersContainerDesc, &metaNonPersClassDesc, &metaOnDemandDesc,      &metaContainerDesc,
    &metaSetDesc,          &metaClassSetDesc,     &metaPersClassSetDesc,   &metaNonPersClassSetDesc,
    &metaOnDemandSetDesc,  &metaTypeSetDesc,      &metaContainerSetDesc,   &metaBasicTypeDesc,
    &memberDesc,           &classMemberDesc,      &persClassMemberDesc,    &nonPersClassMemberDesc,
    &onDemandMemberDesc,   &typeMemberDesc,       &containerMemberDesc,    &persContainerMemberDesc,
    &idxEntryDesc,         &idxMemberEntryDesc,   &idxFulltextEntryDesc,   &idxDescV0Desc,
    &idxDescDesc,          &indexDescDesc,        &idxClassEntryDesc,      &idxCompoundEntryDesc,
    &classNameAliasDesc,   nullptr};
// The added 1 is the closing nullptr, which callers need because ZrKernelStaticDescs hands out the
// table without a length. Adding or removing a description without changing the constant stops the
// build here.
static_assert(sizeof(kTable) / sizeof(kTable[0]) == ZR_KERNEL_STATIC_DESC_COUNT + 1, "37 descriptions and the end");

// The class identifier of the kernel's set of strings.
const ZrClassIdentifier kTupleSetIdentifier(0, 53, nullptr);

// ---- The system indexes

// Takes the next object id (counting down).
ZrObjId* Next(ZrObjId& nextId, ZrObjId& taken) {
  // The id is copied out before the counter moves, so with the counter at n the caller gets n and
  // n-1 is left for the next object. The returned pointer refers to the caller's own variable,
  // which the next call with that variable overwrites.
  taken = nextId;
  nextId += static_cast<short>(-1);
  return &taken;
}

// Makes the entry for one indexed member and takes one id for it. The caller owns the result until
// it is appended to a definition or a compound; null means that memory ran out.
ZrIdxMemberEntry* MemberEntry(ZrBase* dict, ZrObjId& nextId, const char* member, short significance,
                              bool unique) {
  ZrObjId id;
  auto* entry = new (std::nothrow) ZrIdxMemberEntry(dict, Next(nextId, id), ZrNoSurrTuple);
  if (entry == nullptr) return nullptr;
  entry->SetMemberName(ZrString(member));
  entry->SetSignificance(significance);
  // Uniqueness is marked on the entry, not on the index description, so it can only be asked for
  // where a single entry makes up the whole index.
  if (unique) entry->SetUnique();
  return entry;
}

// One index of the class: its description, its definition, then the
// entries (a compound first, then its components).
struct IndexSpec {
  const char* index;
  // A null second name means an index over one member; MakeIndex tests exactly that to decide
  // whether to build a compound.
  const char* members[2];
  // Runs parallel to members: lengths[i] becomes the significance of the entry for members[i]. The
  // second value is not read when there is only one member.
  short lengths[2];
  // Takes effect only with a single member, because the components of a compound are made without
  // the mark.
  bool unique;
};

// Ids are handed out in order of creation, so reordering the steps renumbers the objects. Starting
// at n, a single-member index uses n for the description, n-1 for the definition and n-2 for the
// entry; an index over two members uses five ids, down to n-4. Ids taken before a failure are not
// given back.
ZrIndexDesc* MakeIndex(ZrBase* dict, const char* className, const IndexSpec& spec, ZrObjId& nextId) {
  ZrObjId id;
  auto* index = new (std::nothrow) ZrIndexDesc(dict, Next(nextId, id), ZrNoSurrTuple);
  if (index == nullptr) return nullptr;
  index->SetIndexName(ZrString(spec.index));
  auto* definition = new (std::nothrow) ZrIdxDesc(dict, Next(nextId, id), ZrNoSurrTuple);
  if (definition == nullptr) {
    // The definition does not exist yet, so the description is the only object to release.
    delete index;
    return nullptr;
  }
  // From here on the failure path deletes only the description and relies on it to release the
  // definition attached here. Attaching early means that there is one object to clean up, whatever
  // step fails later.
  index->SetDesc(definition);
  definition->SetClassName(ZrString(className));
  // The index name is stored twice, in the description and in its definition; both are set from
  // the same spec so that they agree.
  definition->SetIndexName(ZrString(spec.index));
  bool ok = true;
  if (spec.members[1] == nullptr) {
    ZrIdxMemberEntry* entry = MemberEntry(dict, nextId, spec.members[0], spec.lengths[0], spec.unique);
    ok = entry != nullptr && definition->AppendIdxEntry(entry) == 0;
  } else {
    auto* compound = new (std::nothrow) ZrIdxCompoundEntry(dict, Next(nextId, id), ZrNoSurrTuple);
    // The compound is attached before it has any components, so a failure while filling it is
    // handled by the same single delete as the other failures. The loop does not start when this
    // step fails.
    ok = compound != nullptr && definition->AppendIdxEntry(compound) == 0;
    for (int i = 0; ok && i < 2; ++i) {
      // The components are appended in the order of the spec, which fixes the order of the index
      // key: for ZrCNAzarnNameIdx first "zarnClassName", then "zarnKey".
      ZrIdxMemberEntry* part = MemberEntry(dict, nextId, spec.members[i], spec.lengths[i], false);
      ok = part != nullptr && compound->Append(part) == 0;
    }
  }
  // Every failure after the definition is attached ends here. The result code of a failed append
  // is dropped, and ZrAddSystemIndexes reports the null as ERR_ZR_OUT_OF_MEMORY.
  if (!ok) {
    delete index;
    return nullptr;
  }
  return index;
}

// Must hold exactly two entries, as the loop in ZrAddSystemIndexes has a fixed bound. Building
// both takes six ids, three for each single-member index.
const IndexSpec kMetaTypeIndexes[] = {
    {"MetaTypeDescidIdx", {"descid", nullptr}, {0, 0}, true},
    {"MetaTypeNameIdx", {"typename", nullptr}, {62, 0}, false},
};
// Also fixed at two entries. Both are compounds, so together they use ten ids.
const IndexSpec kAliasIndexes[] = {
    {"ZrCNAzarnNameIdx", {"zarnClassName", "zarnKey"}, {20, 10}, false},
    {"ZrCNAaliasNameIdx", {"aliasClassName", "zarnKey"}, {50, 10}, false},
};

// ---- The system set descriptions

struct SetSpec {
  // This name is what the Set members above refer to, so the spelling must match there exactly.
  const char* name;
  const ZrClassIdentifier* identifier;
  // Also chooses the kind of set: a null here makes ZrMakeSystemSetDesc build a basic-value set
  // from elementType, and with a name elementType is not looked at.
  const char* element;  // persistent-class sets: the element class
  char elementType;     // basic-value sets: the element type
};

// The position is the index that callers of ZrMakeSystemSetDesc pass: 0 gives ZrMemberCSetIndirect
// and 7 gives ZrTupleSet. Ids are taken call by call, so for a caller that walks the table, moving
// an entry changes the ids of the sets.
const SetSpec kSets[] = {
    {"ZrMemberCSetIndirect", &ZrMemberCSetIndirect::ClassIdentifier, "ZrMember", 0},
    {"ZrInheritCSetIndirect", &ZrInheritCSetIndirect::ClassIdentifier, "ZrInherit", 0},
    {"ZrMemberParamCSetIndirect", &ZrMemberParamCSetIndirect::ClassIdentifier, "__ZrNoLink", 0},
    {"ZrIdxEntryCSetIndirect", &ZrIdxEntryCSetIndirect::ClassIdentifier, "ZrIdxEntry", 0},
    {"ZrIndexDescCSetIndirect", &ZrIndexDescCSetIndirect::ClassIdentifier, "ZrIndexDesc", 0},
    {"ZrIndexMPCSetIndirect", &ZrIndexMPCSetIndirect::ClassIdentifier, "__ZrNoLink", 0},
    {"ZrClassIdCSet", &ZrClassIdCSet::ClassIdentifier, nullptr, kClassId},
    {"ZrTupleSet", &kTupleSetIdentifier, nullptr, kString},
};

}  // namespace

// The table and all it points to are constants with static storage, so the caller has nothing to
// release and walks until it meets nullptr.
const ZrStaticClassDesc* const* ZrKernelStaticDescs() { return kTable; }
// Gives access to the one description that kTable leaves out.
const ZrStaticClassDesc* ZrParameterSetStaticDesc() { return &parameterSetDesc; }

// Adds the indexes only to the descriptions of ZrMetaType and ZrClassNameAlias. For a null
// description, one that is not a persistent class, or any other class it returns 0 and leaves
// nextId as it was, so a caller may pass each description it builds without testing first.
int ZrAddSystemIndexes(ZrBase* dictionary, ZrMetaType* desc, ZrObjId& nextId) {
  ZrMetaPersClass* cls = desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
  if (cls == nullptr) return 0;
  const IndexSpec* specs = nullptr;
  // Only the class number is compared, so the version of the description plays no part in the
  // choice.
  const uint16_t number = desc->GetClassId().number;
  // Classes derived from ZrMetaType have identifiers of their own and do not match here; the
  // indexes go to the description of the base alone.
  if (number == ZrMetaType::ClassIdentifier.GetLocalClassId().number)
    specs = kMetaTypeIndexes;
  else if (number == ZrClassNameAlias::ClassIdentifier.GetLocalClassId().number)
    specs = kAliasIndexes;
  if (specs == nullptr) return 0;
  // The bound is the length of both spec tables. If the second index fails, the first one stays in
  // the class and its ids stay used, so an error leaves the description partly extended.
  for (int i = 0; i < 2; ++i) {
    ZrIndexDesc* index = MakeIndex(dictionary, desc->GetName().StrGet(), specs[i], nextId);
    if (index == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    // Success hands the index over to the class description. After an error it still belongs to
    // this function, which is why it is deleted before the code is returned.
    int result = cls->AppendIdxDesc(index);
    if (result != 0) {
      delete index;
      return result;
    }
  }
  return 0;
}

// Makes one set description and takes one id for it; the caller owns the result. Null is returned
// both for an index past the table and when memory runs out, so a caller that must tell them apart
// has to know the length of the table.
ZrMetaType* ZrMakeSystemSetDesc(ZrBase* dictionary, uint32_t index, ZrObjId& nextId) {
  // With eight entries, 7 is the last valid index and 8 already gives null. The test comes before
  // the table is read, and as the index is unsigned no lower bound is needed.
  if (index >= sizeof(kSets) / sizeof(kSets[0])) return nullptr;
  const SetSpec& spec = kSets[index];
  ZrObjId id;
  ZrMetaSet* set = nullptr;
  if (spec.element != nullptr) {
    auto* classSet = new (std::nothrow) ZrMetaPersClassSet(dictionary, Next(nextId, id), ZrNoSurrTuple);
    if (classSet == nullptr) return nullptr;
    classSet->SetLinkName(ZrString(spec.element));
    // Sets of persistent classes hold their items by pointer, whereas the basic-value sets in the
    // other branch hold the values themselves.
    classSet->SetItemAccessMethod(ZR_BY_POINTER);
    set = classSet;
  } else {
    auto* typeSet = new (std::nothrow) ZrMetaTypeSet(dictionary, Next(nextId, id), ZrNoSurrTuple);
    if (typeSet == nullptr) return nullptr;
    typeSet->SetTypeId(spec.elementType);
    typeSet->SetItemAccessMethod(ZR_BY_VALUE);
    set = typeSet;
  }
  // Both kinds of set derive from ZrMetaSet, so the name, class id and set type are set once
  // through the base pointer. These steps must follow the branches, since the object does not
  // exist before them.
  set->SetName(ZrString(spec.name));
  // The class id comes from the table's identifier, not from nextId; the counter supplies only the
  // object id of the description.
  set->SetClassId(spec.identifier->GetLocalClassId());
  set->SetSetType(1);
  return set;
}
