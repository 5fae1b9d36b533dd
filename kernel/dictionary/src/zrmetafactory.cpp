// The meta factories' creation by kind and the table of the default type
// descriptions (users, groups, rights, storage clusters).
#include "zrmetafactory.h"

#include <new>
#include <vector>

#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zrerrcodes.h"
#include "zridxdesc.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrmetaclasses.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrnoclass.h"
#include "zrtypemgr.h"

namespace {

// The modifier bits a member factory copies besides the array bit.
const uint32_t kCopiedModifiers = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x200;
// The class flag bits a class factory copies into the class attributes.
const uint16_t kCopiedClassFlags = 0x1 | 0x2 | 0x4;

// Allocates without throwing, so running out of memory shows up as a null result that each caller
// has to test. Assign runs only on an object that was really made, and with the same base the
// constructor got.
template <typename T>
T* Made(ZrBase* base) {
  T* made = new (std::nothrow) T(base, nullptr, ZrNoSurrTuple);
  if (made != nullptr) made->Assign(base, nullptr);
  return made;
}

}  // namespace

// ---- ZrMetaTypeFactory

ZrMetaTypeFactory::ZrMetaTypeFactory(const ZrClassId& id, const ZrString& typeName)
    : classId_(id), typeName_(typeName) {}
ZrMetaTypeFactory::~ZrMetaTypeFactory() = default;

// The Create methods in this file leave the class id and the description's own name unset; this
// step stamps both from the values the factory was built with. A null description passes straight
// through, so a failed creation stays a null result.
ZrMetaType* ZrMetaTypeFactory::Finish(ZrMetaType* desc) {
  if (desc == nullptr) return nullptr;
  desc->SetClassId(classId_);
  desc->SetName(typeName_);
  return desc;
}

// ---- ZrMetaSetFactory

ZrMetaSetFactory::ZrMetaSetFactory(const ZrClassId& id, ZrSetType setType, ZrAccessMethod accessMethod,
                                   int32_t elementKind, const ZrString& elementTypeName, const ZrString& setName)
    : ZrMetaTypeFactory(id, setName),
      accessMethod_(accessMethod),
      setType_(setType),
      elementKind_(elementKind),
      elementTypeName_(elementTypeName),
      typeId_(ZR_NOT_BASIC) {}

// Builds the form for sets of a basic type. Create tests typeId_ before anything else, so with a
// real basic type the element kind of 0 stored here is not looked at.
ZrMetaSetFactory::ZrMetaSetFactory(const ZrClassId& id, ZrSetType setType, char typeId, const ZrString& elementTypeName,
                                   const ZrString& setName)
    : ZrMetaTypeFactory(id, setName),
      accessMethod_(ZrACCESS_ONDEMAND),
      setType_(setType),
      elementKind_(0),
      elementTypeName_(elementTypeName),
      typeId_(typeId) {}

// Picks the class of the set description from two inputs: a basic type id wins, otherwise the
// element kind decides. Both paths join at the end to receive the set type. The set's own name is
// not given here but in Finish.
ZrMetaType* ZrMetaSetFactory::Create(ZrBase* base) {
  ZrMetaSet* set = nullptr;
  if (typeId_ != ZR_NOT_BASIC) {
    ZrMetaTypeSet* typed = Made<ZrMetaTypeSet>(base);
    if (typed == nullptr) return nullptr;
    typed->SetTypeId(typeId_);
    typed->SetItemAccessMethod(1);
    set = typed;
  } else {
    switch (elementKind_) {
      case ZR_FACTORY_ONDEMAND:
        set = Made<ZrMetaOnDemandSet>(base);
        // An on-demand set links to the on-demand description of its element, not to the element
        // class. For "ZrUser" the link name becomes "ZrUserOnDemand", which is the name
        // ZrMetaOnDemandFactory builds for the same target, so the two suffixes must stay the
        // same.
        if (set != nullptr) set->SetLinkName(elementTypeName_ + ZrString("OnDemand"));
        break;
      case ZR_FACTORY_NONPERS_CLASS:
        set = Made<ZrMetaNonPersClassSet>(base);
        break;
      case ZR_FACTORY_PERS_CLASS:
        set = Made<ZrMetaPersClassSet>(base);
        break;
      default:
        // An element kind without a case here yields no description; the caller sees the same null
        // as for a failed allocation.
        return nullptr;
    }
    if (set == nullptr) return nullptr;
    // The other two kinds link to the element class under its plain name. The on-demand case is
    // left out because its suffixed link name is already set and would be overwritten.
    if (elementKind_ != ZR_FACTORY_ONDEMAND) set->SetLinkName(elementTypeName_);
    // Sets of persistent classes get item access method 2, the other kinds 1. In the default table
    // ZrIndividualIndirectCSet gets 2 and ZrUserOnDemandCSet gets 1.
    set->SetItemAccessMethod(elementKind_ == ZR_FACTORY_PERS_CLASS ? 2 : 1);
  }
  set->SetSetType(setType_);
  return set;
}

// ---- ZrMetaOnDemandFactory

ZrMetaOnDemandFactory::ZrMetaOnDemandFactory(const ZrClassId& id, const ZrString& targetName)
    : ZrMetaTypeFactory(id, targetName + ZrString("OnDemand")), targetName_(targetName) {}

// The link name is the bare target, while the description's own name carries the suffix: for
// "ZrGroup" the description is called "ZrGroupOnDemand" and links to "ZrGroup".
ZrMetaType* ZrMetaOnDemandFactory::Create(ZrBase* base) {
  ZrMetaOnDemand* onDemand = Made<ZrMetaOnDemand>(base);
  if (onDemand != nullptr) onDemand->SetLinkName(targetName_);
  return onDemand;
}

// ---- ZrInheritFactory

ZrInheritFactory::ZrInheritFactory(int32_t attributes, const ZrString& baseName)
    : attributes_(attributes), baseName_(baseName) {}
ZrInheritFactory::~ZrInheritFactory() = default;

ZrInherit* ZrInheritFactory::Make(ZrBase* base) {
  ZrInherit* inherit = Made<ZrInherit>(base);
  if (inherit == nullptr) return nullptr;
  inherit->SetBaseName(baseName_);
  // Only the lowest attribute bit reaches the description, so attributes 1 give kind 1, and 0 or
  // any other even value gives kind 0.
  inherit->SetKind(attributes_ & 0x1);
  return inherit;
}

// ---- ZrMemberFactory

ZrMemberFactory::ZrMemberFactory(int32_t accessSpecifier, int32_t storageClass, uint32_t modifier, int32_t memberKind,
                                 const ZrString& typeName, int32_t accessMethod, const ZrString& name, uint32_t count)
    : name_(name),
      accessMethod_(accessMethod),
      accessSpecifier_(accessSpecifier),
      storageClass_(storageClass),
      modifier_(modifier),
      count_(count),
      memberKind_(memberKind),
      typeName_(typeName),
      typeId_(ZR_NOT_BASIC) {}

// Builds the form for members of a basic type. They are held by value and need no type name, since
// Make identifies the type by typeId_ and sets no link name on this path.
ZrMemberFactory::ZrMemberFactory(int32_t accessSpecifier, int32_t storageClass, uint32_t modifier, char typeId,
                                 const ZrString& name, uint32_t count)
    : name_(name),
      accessMethod_(ZR_BY_VALUE),
      accessSpecifier_(accessSpecifier),
      storageClass_(storageClass),
      modifier_(modifier),
      count_(count),
      memberKind_(0),
      typeId_(typeId) {}

ZrMemberFactory::~ZrMemberFactory() = default;

// Chooses the member class first, by basic type id or by member kind, then fills in what all
// members share. A kind without a case yields null before any member exists, so nothing has to be
// released.
ZrMember* ZrMemberFactory::Make(ZrBase* base) {
  ZrMember* member = nullptr;
  if (typeId_ == ZR_NOT_BASIC) {
    switch (memberKind_) {
      case ZR_FACTORY_ONDEMAND:
        member = Made<ZrOnDemandMember>(base);
        break;
      case ZR_FACTORY_NONPERS_CLASS:
        member = Made<ZrNonPersClassMember>(base);
        break;
      case ZR_FACTORY_PERS_CLASS:
        member = Made<ZrPersClassMember>(base);
        break;
      case ZR_FACTORY_CONTAINER:
        member = Made<ZrContainerMember>(base);
        break;
      default:
        return nullptr;
    }
    if (member == nullptr) return nullptr;
    // Members of a non-basic type name their type here as text; for containers this is the name of
    // the set description, such as "ZrGroupOnDemandCSet".
    member->SetLinkName(typeName_);
  } else {
    ZrTypeMember* typed = Made<ZrTypeMember>(base);
    if (typed == nullptr) return nullptr;
    typed->SetTypeId(typeId_);
    member = typed;
  }
  member->SetName(name_);
  member->SetAccessMethod(accessMethod_);
  member->SetAccessSpecifier(accessSpecifier_);
  member->SetStorageClass(storageClass_);
  // Either the array bit or a nonzero count makes the member an array, so a caller may give a
  // count alone. With the bit and 4096 the member gets 4096 items; with neither it is a single
  // item and the count is stored as 1, not 0.
  if ((modifier_ & ZR_MOD_ARRAY) != 0 || count_ != 0) {
    member->SetModifierBits(ZR_MOD_ARRAY);
    member->SetNumArrItems(count_);
  } else {
    member->ClearModifierBits(ZR_MOD_ARRAY);
    member->SetNumArrItems(1);
  }
  // The whole mask, 0x2FF, is cleared before the wanted bits are set, so a bit the new member
  // already carried cannot survive unless the factory asks for it. A modifier of 0x8 leaves
  // exactly 0x8 out of these bits.
  member->ClearModifierBits(kCopiedModifiers);
  member->SetModifierBits(modifier_ & kCopiedModifiers);
  return member;
}

// ---- ZrIndexMemberFactory

ZrIndexMemberFactory::ZrIndexMemberFactory(uint16_t count, const ZrString* names, uint16_t significance)
    : count_(count), names_(names), significance_(significance) {}
ZrIndexMemberFactory::~ZrIndexMemberFactory() = default;

// Turns a path of member names into a chain of entries, built from the end. For the names a, b, c
// the member entry is made for c, a class entry for b is put over it, then one for a, and the
// entry for a is returned. A single name gives just the member entry.
ZrIdxEntry* ZrIndexMemberFactory::Make(ZrBase* base) {
  if (count_ == 0 || names_ == nullptr) return nullptr;
  ZrIdxMemberEntry* last = Made<ZrIdxMemberEntry>(base);
  if (last == nullptr) return nullptr;
  last->SetMemberName(names_[count_ - 1]);
  // The significance belongs to the member at the end of the path; the class entries leading to it
  // get none.
  last->SetSignificance(static_cast<short>(significance_));
  ZrIdxEntry* first = last;
  // The counter is signed on purpose: with one name it starts at -1 and the loop does not run,
  // where an unsigned counter would wrap round.
  for (int i = count_ - 2; i >= 0; --i) {
    ZrIdxClassEntry* step = Made<ZrIdxClassEntry>(base);
    if (step == nullptr) {
      // A step that cannot be made gives up the whole path, so the part built so far is released
      // through its outermost entry and no shortened path is returned.
      first->Forget(nullptr, nullptr);
      return nullptr;
    }
    step->SetMemberName(names_[i]);
    step->SetSubEntry(first);
    first = step;
  }
  return first;
}

// ---- ZrIndexFactory

ZrIndexFactory::ZrIndexFactory(const ZrString& indexName, const ZrString& serviceName, uint16_t count,
                               ZrIndexMemberFactory* const* members)
    : indexName_(indexName), serviceName_(serviceName), count_(count), members_(members) {}
ZrIndexFactory::~ZrIndexFactory() = default;

// The inner description is made on the first call and kept in idxDesc_; later calls reuse it. Each
// call still makes its own ZrIndexDesc, so several of them can share one inner description.
ZrIndexDesc* ZrIndexFactory::Make(ZrBase* base) {
  const bool made = idxDesc_ == nullptr;
  if (made) {
    ZrIdxDesc* desc = Made<ZrIdxDesc>(base);
    if (desc == nullptr) return nullptr;
    desc->SetIndexName(indexName_);
    desc->SetServiceName(serviceName_);
    ZrIdxEntry* entry = nullptr;
    // One component is used directly, and two or more are gathered in a compound entry in the
    // order of the factory array. With no components the description gets no entry.
    if (count_ < 2) {
      entry = count_ == 1 ? members_[0]->Make(base) : nullptr;
    } else {
      ZrIdxCompoundEntry* compound = Made<ZrIdxCompoundEntry>(base);
      // The compound is tested in the loop condition, so a failed allocation skips the components
      // and leaves entry null for the test below.
      for (uint16_t i = 0; compound != nullptr && i < count_; ++i) {
        ZrIdxEntry* component = members_[i]->Make(base);
        if (component != nullptr) compound->Append(component);
      }
      entry = compound;
    }
    if (entry != nullptr) desc->AppendIdxEntry(entry);
    idxDesc_ = desc;
  }
  ZrIndexDesc* index = Made<ZrIndexDesc>(base);
  if (index == nullptr) return nullptr;
  index->SetIndexName(indexName_);
  // Only a reused description gets an extra Remember, because one more index now refers to it. The
  // call that made it adds none.
  if (!made) idxDesc_->Remember();
  index->SetDesc(idxDesc_);
  return index;
}

// ---- ZrClassFactory

ZrClassFactory::ZrClassFactory(const ZrClassId& id, int32_t attributes, int32_t classType, const ZrString& name,
                               int32_t flags, uint16_t inheritCount, ZrInheritFactory* const* inherits,
                               uint16_t memberCount, ZrMemberFactory* const* members, uint16_t indexCount,
                               ZrIndexFactory* const* indexes)
    : ZrMetaTypeFactory(id, name),
      attributes_(attributes),
      classType_(classType),
      flags_(flags),
      inheritCount_(inheritCount),
      inherits_(inherits),
      memberCount_(memberCount),
      members_(members),
      indexCount_(indexCount),
      indexes_(indexes) {}

// Builds the class description and lets the index, base and member factories fill it, each list in
// array order. Indexes are made only on the persistent path, so a nonpersistent class ignores any
// that were given.
ZrMetaType* ZrClassFactory::Create(ZrBase* base) {
  ZrMetaClass* cls = nullptr;
  if ((attributes_ & ZR_FACTORY_NONPERSISTENT) != 0) {
    cls = Made<ZrMetaNonPersClass>(base);
    if (cls == nullptr) return nullptr;
  } else {
    ZrMetaPersClass* persistent = Made<ZrMetaPersClass>(base);
    if (persistent == nullptr) return nullptr;
    for (uint16_t i = 0; i < indexCount_; ++i) {
      ZrIndexDesc* index = indexes_[i]->Make(base);
      if (index != nullptr) persistent->AppendIdxDesc(index);
    }
    cls = persistent;
  }
  cls->SetClassType(classType_);
  // Replaces just the three low attribute bits with those from the flags and keeps all others.
  // Flags 7 set all three; flags 3 set 0x1 and 0x2 and clear 0x4.
  cls->SetClassAttributes(
      static_cast<uint16_t>((cls->GetClassAttributes() & ~kCopiedClassFlags) | (flags_ & kCopiedClassFlags)));
  for (uint16_t i = 0; i < inheritCount_; ++i) {
    ZrInherit* inherit = inherits_[i]->Make(base);
    if (inherit != nullptr) cls->AppendInherit(inherit);
  }
  for (uint16_t i = 0; i < memberCount_; ++i) {
    ZrMember* member = members_[i]->Make(base);
    if (member != nullptr) cls->AppendMember(member);
  }
  return cls;
}

// ---- The default type descriptions

namespace {

// Tells whether the list already has a usable description: one entry whose handle yields a class
// pointer is enough. The current handle is preferred and the newest is the fallback; entries that
// cannot be read or have no handle are passed over.
bool HoldsLoadedDescs(ZrMetaClasses* list) {
  const uint32_t count = list->GetNumEntries();
  for (uint32_t i = 0; i < count; ++i) {
    ZrMetaClEntry* entry = nullptr;
    if (list->GetEntry(i, entry, nullptr) != 0 || entry == nullptr) continue;
    int error = 0;
    ZrMetaTypeHandle* handle = entry->current != nullptr ? entry->current : entry->newest;
    if (handle != nullptr && handle->GetClassPtr(error, 0) != nullptr) return true;
  }
  return false;
}

// Fixes the second part of the id at 0, so the table below needs to give only the number.
ZrClassId Id(uint16_t number) { return ZrClassId(number, 0); }

}  // namespace

// Returns 0 without changing anything when the dictionary already holds loaded descriptions, so a
// repeated call does not add the defaults twice. Otherwise the result is a negative or other error
// from the step that failed, or that of the last step, PrepareAll.
int ZrMetaTypeFactory::MakeDefaultTypeDescs(ZrClassDict* dict) {
  if (dict == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrMetaClasses* list = dict->GetClassList();
  if (list == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (HoldsLoadedDescs(list)) return 0;

  const int32_t kBasic = ZR_BY_VALUE;
  // Bases.
  ZrInheritFactory fromObject(1, ZrString("ZrObject"));
  ZrInheritFactory fromUser(0, ZrString("ZrUser"));
  ZrInheritFactory fromRight(0, ZrString("ZrRight"));
  // These arrays and the factories they point to are locals that the class factories reach through
  // bare pointers. They have to outlive the creation loop below, which they do because all of it
  // happens inside this function.
  ZrInheritFactory* const objectBase[] = {&fromObject};
  ZrInheritFactory* const userBase[] = {&fromUser};
  ZrInheritFactory* const rightBase[] = {&fromRight};
  // Members of ZrUser.
  ZrMemberFactory userId(1, 0, 0, static_cast<char>(kZrTypeShort), ZrString("userId"), 0);
  ZrMemberFactory loginName(1, 0, 0, static_cast<char>(kZrTypeString), ZrString("loginName"), 0);
  ZrMemberFactory realName(1, 0, 0, static_cast<char>(kZrTypeString), ZrString("realName"), 0);
  // Container members refer to their set by name, here to one whose row comes later in the table.
  // That works because linking starts only after every row has been added. The text must match the
  // set factory's name exactly.
  ZrMemberFactory memberOf(1, 0, 0, ZR_FACTORY_CONTAINER, ZrString("ZrGroupOnDemandCSet"), kBasic,
                           ZrString("memberOf"), 0);
  ZrMemberFactory userRights(1, 0, 0x8, ZR_FACTORY_CONTAINER, ZrString("ZrRightOnDemandCSet"), kBasic,
                             ZrString("rights"), 0);
  ZrMemberFactory* const userMembers[] = {&userId, &loginName, &realName, &memberOf, &userRights};
  // ZrIndividual, ZrGroup.
  ZrMemberFactory password(1, 0, 0, static_cast<char>(kZrTypeString), ZrString("password"), 0);
  ZrMemberFactory* const individualMembers[] = {&password};
  ZrMemberFactory members(1, 0, 0, ZR_FACTORY_CONTAINER, ZrString("ZrUserOnDemandCSet"), kBasic, ZrString("members"),
                          0);
  ZrMemberFactory* const groupMembers[] = {&members};
  // ZrRight, ZrAttributeRight.
  ZrMemberFactory rights(2, 0, 0, static_cast<char>(kZrTypeWord), ZrString("rights"), 0);
  ZrMemberFactory descId(1, 0, 0, static_cast<char>(kZrTypeClassId), ZrString("descId"), 0);
  // This member refers to the persistent class itself by pointer, so it names "ZrUser" directly
  // and not a set or on-demand type.
  ZrMemberFactory pUser(2, 0, 0, ZR_FACTORY_PERS_CLASS, ZrString("ZrUser"), ZR_BY_POINTER, ZrString("pUser"), 0);
  ZrMemberFactory* const rightMembers[] = {&rights, &descId, &pUser};
  ZrMemberFactory scope(1, 0, 0, static_cast<char>(kZrTypeClassId), ZrString("scope"), 0);
  ZrMemberFactory memberpos(1, 0, 0, static_cast<char>(kZrTypeWord), ZrString("memberpos"), 0);
  ZrMemberFactory typeId(1, 0, 0, static_cast<char>(kZrTypeChar), ZrString("typeId"), 0);
  ZrMemberFactory from(1, 0, 0, static_cast<char>(kZrTypeString), ZrString("from"), 0);
  ZrMemberFactory to(1, 0, 0, static_cast<char>(kZrTypeString), ZrString("to"), 0);
  ZrMemberFactory* const attributeRightMembers[] = {&scope, &memberpos, &typeId, &from, &to};
  // ZrCluster, ZrStorage.
  ZrMemberFactory data(2, 0, ZR_MOD_ARRAY, static_cast<char>(kZrTypeChar), ZrString("data"), 4096);
  ZrMemberFactory clusterNum(2, 0, 0, static_cast<char>(kZrTypeDWord), ZrString("clusterNum"), 0);
  ZrMemberFactory* const clusterMembers[] = {&data, &clusterNum};
  ZrMemberFactory cluster(2, 0, 0, ZR_FACTORY_CONTAINER, ZrString("ZrClusterOnDemandLSet"), kBasic,
                          ZrString("cluster"), 0);
  ZrMemberFactory size(2, 0, 0, static_cast<char>(kZrTypeDWord), ZrString("size"), 0);
  ZrMemberFactory* const storageMembers[] = {&cluster, &size};

  // The table, in this order.
  ZrClassFactory object(_ZrNoClassId, 4, 1, ZrString("ZrObject"), 3, 0, nullptr, 0, nullptr, 0, nullptr);
  // The numbers before the arrays are their lengths, here 1 base and 5 members. The factory cannot
  // check them against the arrays, so adding a member means changing both.
  ZrClassFactory user(Id(79), 4, 1, ZrString("ZrUser"), 3, 1, objectBase, 5, userMembers, 0, nullptr);
  ZrMetaOnDemandFactory userOnDemand(Id(78), ZrString("ZrUser"));
  ZrMetaSetFactory userSet(Id(77), ZrSET_C, ZrACCESS_ONDEMAND, ZR_FACTORY_ONDEMAND, ZrString("ZrUser"),
                           ZrString("ZrUserOnDemandCSet"));
  ZrClassFactory individual(Id(75), 4, 1, ZrString("ZrIndividual"), 3, 1, userBase, 1, individualMembers, 0,
                            nullptr);
  // Unlike the other sets in the table, this one holds the persistent class directly, so it needs
  // no on-demand description for ZrIndividual.
  ZrMetaSetFactory individualSet(Id(74), ZrSET_C, ZrACCESS_POINTER, ZR_FACTORY_PERS_CLASS, ZrString("ZrIndividual"),
                                 ZrString("ZrIndividualIndirectCSet"));
  ZrClassFactory group(Id(73), 4, 1, ZrString("ZrGroup"), 3, 1, userBase, 1, groupMembers, 0, nullptr);
  ZrMetaOnDemandFactory groupOnDemand(Id(72), ZrString("ZrGroup"));
  ZrMetaSetFactory groupSet(Id(71), ZrSET_C, ZrACCESS_ONDEMAND, ZR_FACTORY_ONDEMAND, ZrString("ZrGroup"),
                            ZrString("ZrGroupOnDemandCSet"));
  ZrClassFactory right(Id(89), 4, 1, ZrString("ZrRight"), 7, 1, objectBase, 3, rightMembers, 0, nullptr);
  ZrMetaOnDemandFactory rightOnDemand(Id(88), ZrString("ZrRight"));
  ZrMetaSetFactory rightSet(Id(87), ZrSET_C, ZrACCESS_ONDEMAND, ZR_FACTORY_ONDEMAND, ZrString("ZrRight"),
                            ZrString("ZrRightOnDemandCSet"));
  // This class adds no members to those of its base; with a count of 0 the null array is not read.
  ZrClassFactory classRight(Id(86), 4, 1, ZrString("ZrClassRight"), 7, 1, rightBase, 0, nullptr, 0, nullptr);
  ZrClassFactory attributeRight(Id(85), 4, 1, ZrString("ZrAttributeRight"), 7, 1, rightBase, 5,
                                attributeRightMembers, 0, nullptr);
  ZrClassFactory clusterClass(Id(98), 4, 1, ZrString("ZrCluster"), 7, 1, objectBase, 2, clusterMembers, 0, nullptr);
  ZrMetaOnDemandFactory clusterOnDemand(Id(97), ZrString("ZrCluster"));
  ZrMetaSetFactory clusterSet(Id(96), ZrSET_L, ZrACCESS_ONDEMAND, ZR_FACTORY_ONDEMAND, ZrString("ZrCluster"),
                              ZrString("ZrClusterOnDemandLSet"));
  ZrClassFactory storage(Id(95), 4, 1, ZrString("ZrStorage"), 7, 1, objectBase, 2, storageMembers, 0, nullptr);
  // Declaring a factory above is not enough, since only those listed here are created. Each base
  // class stands ahead of the classes derived from it.
  ZrMetaTypeFactory* const table[] = {
      &object, &user, &userOnDemand, &userSet, &individual, &individualSet, &group, &groupOnDemand, &groupSet,
      &right, &rightOnDemand, &rightSet, &classRight, &attributeRight, &clusterClass, &clusterOnDemand,
      &clusterSet, &storage,
  };

  // The dictionary makes every description, adds it to its loaded ones
  // and links and prepares them all.
  for (ZrMetaTypeFactory* factory : table) {
    ZrMetaType* desc = factory->Make(dict);
    if (desc == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    int result = list->AddDesc(desc, nullptr, 0, 0);
    // A negative result means the list did not accept the description, so it is deleted here.
    // After a successful add this function no longer touches it.
    if (result < 0) {
      delete desc;
      return result;
    }
  }
  const unsigned short linking = 0x4000;
  // Remembers whether the mode bit was on beforehand, so that a caller who had already set it
  // still finds it set afterwards.
  const bool wasSet = (dict->GetRunningMode() & linking) != 0;
  if (!wasSet) dict->SetRunningMode(linking);
  int result = list->LinkAll();
  // Preparing follows only if linking did not fail; otherwise the linking error is kept as the
  // result.
  if (result >= 0) result = list->PrepareAll();
  // Reached after failure as well as success, so the running mode is put back either way. An early
  // return between setting the bit and this line would leave it on.
  if (!wasSet) dict->ResetRunningMode(linking);
  return result;
}
