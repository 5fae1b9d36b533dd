// The make and offsets functions of the description classes. An offsets
// function knows the own stored members of its class and of each base it
// answers for (in the order of their static member lists) as fields of the
// class; the byte offsets are measured once on a sample instance.
#include "zrmakefuncs.h"

#include <cstddef>
#include <initializer_list>
#include <new>

#include "zrclassalias.h"
#include "zridxdesc.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrparset.h"

namespace {

// Creates instances of the dictionary's description classes and reports where their stored fields
// lie in memory. The make functions hand their arguments to one template that builds the object in
// given memory or on the heap. An offsets function passes a class identifier and a member index to
// Answer, which picks the layout function by class number; that function measures the field on a
// sample object. The samples are the shared state: they are created on first use and never freed.
template <typename T>
void* MakeIn(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory) {
  // The memory must be large enough and aligned for T. The object does not own it, so it must be
  // ended by a destructor call and not by delete.
  if (memory != nullptr) return new (memory) T(base, id, tuple);
  // The nothrow form gives null when memory runs out, so callers must test the result. An
  // exception from the constructor itself would still pass through.
  return new (std::nothrow) T(base, id, tuple);
}

}  // namespace

// The make functions from here to ZrMakeParameterSet share one signature and so fit one function
// pointer type. The void pointer they return is the address of the exact class made, so it must be
// cast back to that class before any conversion to a base. The tuple is taken by reference, so a
// caller needs a variable to pass, not a constant or a temporary.
void* ZrMakeMetaPersClass(ZrBase* b, ZrObjId* i, ZrPtr2SurrTuple*& t, void* m) { return MakeIn<ZrMetaPersClass>(b, i, t, m); }
void* ZrMakeMetaPersContainer(ZrBase* b, ZrObjId* i, ZrPtr2SurrTuple*& t, void* m) {
  return MakeIn<ZrMetaPersContainer>(b, i, t, m);
}
void* ZrMakeMetaNonPersClass(ZrBase* b, ZrObjId* i, ZrPtr2SurrTuple*& t, void* m) {
  return MakeIn<ZrMetaNonPersClass>(b, i, t, m);
}
void* ZrMakeMetaOnDemand(ZrBase* b, ZrObjId* i, ZrPtr2SurrTuple*& t, void* m) { return MakeIn<ZrMetaOnDemand>(b, i, t, m); }
void* ZrMakeInherit(ZrBase* b, ZrObjId* i, ZrPtr2SurrTuple*& t, void* m) { return MakeIn<ZrInherit>(b, i, t, m); }
void* ZrMakeMetaPersClassSet(ZrBase* b, ZrObjId* i, ZrPtr2SurrTuple*& t, void* m) {
  return MakeIn<ZrMetaPersClassSet>(b, i, t, m);
}
void* ZrMakeMetaNonPersClassSet(ZrBase* b, ZrObjId* i, ZrPtr2SurrTuple*& t, void* m) {
  return MakeIn<ZrMetaNonPersClassSet>(b, i, t, m);
}
void* ZrMakeMetaTypeSet(ZrBase* b, ZrObjId* i, ZrPtr2SurrTuple*& t, void* m) { return MakeIn<ZrMetaTypeSet>(b, i, t, m); }
void* ZrMakeMetaOnDemandSet(ZrBase* b, ZrObjId* i, ZrPtr2SurrTuple*& t, void* m) {
  return MakeIn<ZrMetaOnDemandSet>(b, i, t, m);
}
void* ZrMakeMetaContainerSet(ZrBase* b, ZrObjId* i, ZrPtr2SurrTuple*& t, void* m) {
  return MakeIn<ZrMetaContainerSet>(b, i, t, m);
}
void* ZrMakeMetaBasicType(ZrBase* b, ZrObjId* i, ZrPtr2SurrTuple*& t, void* m) { return MakeIn<ZrMetaBasicType>(b, i, t, m); }
void* ZrMakeTypeMember(ZrBase* b, ZrObjId* i, ZrPtr2SurrTuple*& t, void* m) { return MakeIn<ZrTypeMember>(b, i, t, m); }
void* ZrMakeContainerMember(ZrBase* b, ZrObjId* i, ZrPtr2SurrTuple*& t, void* m) {
  return MakeIn<ZrContainerMember>(b, i, t, m);
}
void* ZrMakePersContainerMember(ZrBase* b, ZrObjId* i, ZrPtr2SurrTuple*& t, void* m) {
  return MakeIn<ZrPersContainerMember>(b, i, t, m);
}
void* ZrMakePersClassMember(ZrBase* b, ZrObjId* i, ZrPtr2SurrTuple*& t, void* m) {
  return MakeIn<ZrPersClassMember>(b, i, t, m);
}
void* ZrMakeNonPersClassMember(ZrBase* b, ZrObjId* i, ZrPtr2SurrTuple*& t, void* m) {
  return MakeIn<ZrNonPersClassMember>(b, i, t, m);
}
void* ZrMakeOnDemandMember(ZrBase* b, ZrObjId* i, ZrPtr2SurrTuple*& t, void* m) {
  return MakeIn<ZrOnDemandMember>(b, i, t, m);
}
void* ZrMakeIdxMemberEntry(ZrBase* b, ZrObjId* i, ZrPtr2SurrTuple*& t, void* m) {
  return MakeIn<ZrIdxMemberEntry>(b, i, t, m);
}
void* ZrMakeIdxClassEntry(ZrBase* b, ZrObjId* i, ZrPtr2SurrTuple*& t, void* m) { return MakeIn<ZrIdxClassEntry>(b, i, t, m); }
void* ZrMakeIdxCompoundEntry(ZrBase* b, ZrObjId* i, ZrPtr2SurrTuple*& t, void* m) {
  return MakeIn<ZrIdxCompoundEntry>(b, i, t, m);
}
void* ZrMakeIdxFulltextEntry(ZrBase* b, ZrObjId* i, ZrPtr2SurrTuple*& t, void* m) {
  return MakeIn<ZrIdxFulltextEntry>(b, i, t, m);
}
// ZrIdxDesc and ZrIndexDesc are two different classes despite their names, each with its own make
// function, layout and class number.
void* ZrMakeIdxDesc(ZrBase* b, ZrObjId* i, ZrPtr2SurrTuple*& t, void* m) { return MakeIn<ZrIdxDesc>(b, i, t, m); }
void* ZrMakeIndexDesc(ZrBase* b, ZrObjId* i, ZrPtr2SurrTuple*& t, void* m) { return MakeIn<ZrIndexDesc>(b, i, t, m); }
void* ZrMakeClassNameAlias(ZrBase* b, ZrObjId* i, ZrPtr2SurrTuple*& t, void* m) {
  return MakeIn<ZrClassNameAlias>(b, i, t, m);
}
void* ZrMakeParameterSet(ZrBase* b, ZrObjId* i, ZrPtr2SurrTuple*& t, void* m) { return MakeIn<ZrParameterSet>(b, i, t, m); }

// The Desc variants take no memory and always allocate. They return a typed base pointer, which
// the compiler converts correctly, so no cast from void is needed. Null means the allocation
// failed.
ZrMetaType* ZrMakeMetaPersClassDesc(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) {
  return new (std::nothrow) ZrMetaPersClass(base, id, tuple);
}
// This and the member makers below differ only in the concrete class; the caller sees a ZrMember
// in each case.
ZrMember* ZrMakeTypeMemberDesc(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) {
  return new (std::nothrow) ZrTypeMember(base, id, tuple);
}
ZrMember* ZrMakeContainerMemberDesc(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) {
  return new (std::nothrow) ZrContainerMember(base, id, tuple);
}
ZrMember* ZrMakePersContainerMemberDesc(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) {
  return new (std::nothrow) ZrPersContainerMember(base, id, tuple);
}
ZrMember* ZrMakePersClassMemberDesc(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) {
  return new (std::nothrow) ZrPersClassMember(base, id, tuple);
}
ZrMember* ZrMakeNonPersClassMemberDesc(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) {
  return new (std::nothrow) ZrNonPersClassMember(base, id, tuple);
}
ZrMember* ZrMakeOnDemandMemberDesc(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) {
  return new (std::nothrow) ZrOnDemandMember(base, id, tuple);
}

// ---- Offsets

// The own stored members of each declaring class as byte offsets in an
// instance (single inheritance: a base's fields lie at the same offsets in
// every derived class).
struct ZrDescLayout {
  // Owner is the class that declares the field and Sample the class that is created to measure it.
  // Sample must have a default constructor and must not be abstract, but it may be a class derived
  // from Owner. offsetof is no sure replacement, since the standard guarantees it only for
  // standard-layout classes, and these spread their fields over several levels of inheritance.
  template <typename Sample, typename Owner, typename Field>
  static int At(Field Owner::*field) {
    // The static belongs to one combination of Sample, Owner and field type. Fields of the same
    // type in one class share a sample, while a field of another type creates a further one.
    // Initialisation of a local static runs once even when several threads arrive together.
    static Sample* const sample = new Sample;  // kept for the process
    // Both addresses are viewed as char pointers so that the difference counts bytes.
    return static_cast<int>(reinterpret_cast<const char*>(&(sample->*field)) -
                            reinterpret_cast<const char*>(sample));
  }
  // Sample is named by the caller; the owners and field types are deduced from the member
  // pointers. The position of a pointer in the argument list is its member index, so inserting or
  // reordering fields changes the meaning of the indexes after it.
  template <typename Sample, typename... Owners, typename... Fields>
  static int Pick(int index, Fields Owners::*... fields) {
    // Every listed field is measured on each call, even when the index turns out to be out of
    // range.
    int offsets[] = {At<Sample>(fields)...};
    // An index outside the list gives 0, the same value Answer returns for an unknown class, so 0
    // does not show whether a member was found.
    return index >= 0 && index < static_cast<int>(sizeof...(fields)) ? offsets[index] : 0;
  }

  // Index 2 gives the offset of classId_, and index 4 is past the end and gives 0.
  static int MetaType(int i) {
    return Pick<ZrMetaType>(i, &ZrMetaType::ctime_, &ZrMetaType::name_, &ZrMetaType::classId_,
                            &ZrMetaType::attributes_);
  }
  // Indexes start again at 0 for each declaring class: 0 here is classType_, not the inherited
  // ctime_, which is reached through MetaType.
  static int MetaClass(int i) {
    return Pick<ZrMetaClass>(i, &ZrMetaClass::classType_, &ZrMetaClass::classAttr_, &ZrMetaClass::members_,
                             &ZrMetaClass::inherits_, &ZrMetaClass::derivedIds_);
  }
  static int MetaPersClass(int i) { return Pick<ZrMetaPersClass>(i, &ZrMetaPersClass::idxDescs_); }
  static int MetaPersContainer(int i) {
    return Pick<ZrMetaPersContainer>(i, &ZrMetaPersContainer::linkName_, &ZrMetaPersContainer::elementClassId_,
                                     &ZrMetaPersContainer::setType_);
  }
  static int MetaOnDemand(int i) {
    return Pick<ZrMetaOnDemand>(i, &ZrMetaOnDemand::linkName_, &ZrMetaOnDemand::targetClassId_);
  }
  static int MetaContainer(int i) {
    return Pick<ZrMetaContainer>(i, &ZrMetaContainer::linkName_, &ZrMetaContainer::itemAccessMethod_);
  }
  // ZrMetaSet is itself created as the sample, as are ZrMetaContainer and ZrMetaClassSet, so these
  // classes must stay default constructible although no make function here builds them.
  static int MetaSet(int i) { return Pick<ZrMetaSet>(i, &ZrMetaSet::setType_); }
  static int MetaClassSet(int i) { return Pick<ZrMetaClassSet>(i, &ZrMetaClassSet::elementClassId_); }
  static int MetaTypeSet(int i) { return Pick<ZrMetaTypeSet>(i, &ZrMetaTypeSet::typeId_); }
  static int MetaOnDemandSet(int i) { return Pick<ZrMetaOnDemandSet>(i, &ZrMetaOnDemandSet::elementClassId_); }
  static int MetaContainerSet(int i) { return Pick<ZrMetaContainerSet>(i, &ZrMetaContainerSet::elementClassId_); }
  static int MetaBasicType(int i) { return Pick<ZrMetaBasicType>(i, &ZrMetaBasicType::typeId_); }
  // The fields belong to ZrMember but are measured in a ZrTypeMember. The result is used for the
  // other member classes too, which holds only while ZrMember's part lies at the same place in all
  // of them.
  static int Member(int i) {
    return Pick<ZrTypeMember>(i, &ZrMember::name_, &ZrMember::linkName_, &ZrMember::accessMethod_,
                              &ZrMember::accessSpecifier_, &ZrMember::storageClass_, &ZrMember::modifier_,
                              &ZrMember::numArrItems_);
  }
  // Measured in a ZrPersClassMember, though the field is named through ZrClassMember.
  static int ClassMember(int i) { return Pick<ZrPersClassMember>(i, &ZrClassMember::linkOdReg_); }
  static int OnDemandMember(int i) { return Pick<ZrOnDemandMember>(i, &ZrOnDemandMember::linkOdReg_); }
  static int TypeMember(int i) { return Pick<ZrTypeMember>(i, &ZrTypeMember::typeId_); }
  static int ContainerMember(int i) { return Pick<ZrContainerMember>(i, &ZrContainerMember::linkOdReg_); }
  static int Inherit(int i) {
    return Pick<ZrInherit>(i, &ZrInherit::kind_, &ZrInherit::baseName_, &ZrInherit::baseClassId_);
  }
  // The common entry fields are measured in a ZrIdxMemberEntry, and the offsets also serve the
  // class, compound and fulltext entries.
  static int IdxEntry(int i) {
    return Pick<ZrIdxMemberEntry>(i, &ZrIdxEntry::keyFlags_, &ZrIdxEntry::indexName_, &ZrIdxEntry::serviceName_);
  }
  static int IdxMemberEntry(int i) {
    return Pick<ZrIdxMemberEntry>(i, &ZrIdxMemberEntry::fixedLength_, &ZrIdxMemberEntry::memberName_);
  }
  static int IdxClassEntry(int i) {
    return Pick<ZrIdxClassEntry>(i, &ZrIdxClassEntry::memberName_, &ZrIdxClassEntry::subEntry_);
  }
  static int IdxCompoundEntry(int i) { return Pick<ZrIdxCompoundEntry>(i, &ZrIdxCompoundEntry::components_); }
  static int IdxFulltextEntry(int i) {
    return Pick<ZrIdxFulltextEntry>(i, &ZrIdxFulltextEntry::memberName_, &ZrIdxFulltextEntry::parameters_);
  }
  // Five members, so indexes 0 to 4 are valid; 3 is entries_.
  static int IdxDesc(int i) {
    return Pick<ZrIdxDesc>(i, &ZrIdxDesc::linkName_, &ZrIdxDesc::linkOdReg_, &ZrIdxDesc::indexName_,
                           &ZrIdxDesc::entries_, &ZrIdxDesc::serviceName_);
  }
  static int IndexDesc(int i) { return Pick<ZrIndexDesc>(i, &ZrIndexDesc::desc_, &ZrIndexDesc::indexName_); }
  static int ClassNameAlias(int i) {
    return Pick<ZrClassNameAlias>(i, &ZrClassNameAlias::zarnClassName_, &ZrClassNameAlias::zarnKey_,
                                  &ZrClassNameAlias::aliasClassName_);
  }
  static int ParameterSet(int i) { return Pick<ZrParameterSet>(i, &ZrParameterSet::entries_); }
};

namespace {

// One class an offsets function answers for: its number and its members.
struct Known {
  uint16_t number;
  // The index counts within this class's own members, not from the start of the whole object.
  int (*offset)(int index);
};

// The identifier names the class that declares the member, which may be a base of the class whose
// offsets function was called. Only the local class number is compared. A null identifier or a
// number not in the list gives 0.
int Answer(const ZrClassIdentifier* cls, int index, std::initializer_list<Known> known) {
  if (cls == nullptr) return 0;
  const uint16_t number = cls->GetLocalClassId().number;
  // The numbers within each list below are distinct, so the order of the entries does not affect
  // the answer.
  for (const Known& k : known)
    if (k.number == number) return k.offset(index);
  return 0;
}

// Class numbers of the declaring classes.
const Known kMetaType{1, ZrDescLayout::MetaType};
// Entries that several offsets functions need are named here; a class that appears in a single
// list is written in place there. A wrong number would make the lookup miss or answer with another
// class's fields.
const Known kMetaClass{8, ZrDescLayout::MetaClass};
const Known kMetaPersClass{2, ZrDescLayout::MetaPersClass};
const Known kMetaContainer{20, ZrDescLayout::MetaContainer};
const Known kMetaSet{9, ZrDescLayout::MetaSet};
const Known kMember{6, ZrDescLayout::Member};
const Known kIdxEntry{30, ZrDescLayout::IdxEntry};

}  // namespace

// The second and the last parameter are ignored here and in the functions below; they only keep
// the common signature.
int ZrOffsetsMetaType(const ZrClassIdentifier* c, int, int i, void*) { return Answer(c, i, {kMetaType}); }
int ZrOffsetsMetaClass(const ZrClassIdentifier* c, int, int i, void*) { return Answer(c, i, {kMetaClass, kMetaType}); }
// Lists the class together with its bases, since a member may be asked for under any of them.
// Number 8 with index 2 gives members_, and number 1 with index 1 gives name_.
int ZrOffsetsMetaPersClass(const ZrClassIdentifier* c, int, int i, void*) {
  return Answer(c, i, {kMetaPersClass, kMetaClass, kMetaType});
}
int ZrOffsetsMetaPersContainer(const ZrClassIdentifier* c, int, int i, void*) {
  return Answer(c, i, {{48, ZrDescLayout::MetaPersContainer}, kMetaPersClass, kMetaClass, kMetaType});
}
// No entry for members of its own: only those from ZrMetaClass and ZrMetaType are answered.
int ZrOffsetsMetaNonPersClass(const ZrClassIdentifier* c, int, int i, void*) {
  return Answer(c, i, {kMetaClass, kMetaType});
}
int ZrOffsetsMetaOnDemand(const ZrClassIdentifier* c, int, int i, void*) {
  return Answer(c, i, {{4, ZrDescLayout::MetaOnDemand}, kMetaType});
}
int ZrOffsetsMetaContainer(const ZrClassIdentifier* c, int, int i, void*) {
  return Answer(c, i, {kMetaContainer, kMetaType});
}
// For a set, number 9 with index 0 gives setType_, and number 20 with index 1 gives
// itemAccessMethod_ from the container level. The concrete set functions below add one entry in
// front of this same chain.
int ZrOffsetsMetaSet(const ZrClassIdentifier* c, int, int i, void*) {
  return Answer(c, i, {kMetaSet, kMetaContainer, kMetaType});
}
int ZrOffsetsMetaClassSet(const ZrClassIdentifier* c, int, int i, void*) {
  return Answer(c, i, {{10, ZrDescLayout::MetaClassSet}, kMetaSet, kMetaContainer, kMetaType});
}
int ZrOffsetsMetaTypeSet(const ZrClassIdentifier* c, int, int i, void*) {
  return Answer(c, i, {{17, ZrDescLayout::MetaTypeSet}, kMetaSet, kMetaContainer, kMetaType});
}
int ZrOffsetsMetaOnDemandSet(const ZrClassIdentifier* c, int, int i, void*) {
  return Answer(c, i, {{18, ZrDescLayout::MetaOnDemandSet}, kMetaSet, kMetaContainer, kMetaType});
}
int ZrOffsetsMetaContainerSet(const ZrClassIdentifier* c, int, int i, void*) {
  return Answer(c, i, {{19, ZrDescLayout::MetaContainerSet}, kMetaSet, kMetaContainer, kMetaType});
}
int ZrOffsetsMetaBasicType(const ZrClassIdentifier* c, int, int i, void*) {
  return Answer(c, i, {{49, ZrDescLayout::MetaBasicType}, kMetaType});
}
int ZrOffsetsMember(const ZrClassIdentifier* c, int, int i, void*) { return Answer(c, i, {kMember}); }
// The linkOdReg_ of class members is asked for under number 7; on-demand and container members
// have theirs under 28 and 29.
int ZrOffsetsClassMember(const ZrClassIdentifier* c, int, int i, void*) {
  return Answer(c, i, {{7, ZrDescLayout::ClassMember}, kMember});
}
int ZrOffsetsOnDemandMember(const ZrClassIdentifier* c, int, int i, void*) {
  return Answer(c, i, {{28, ZrDescLayout::OnDemandMember}, kMember});
}
int ZrOffsetsTypeMember(const ZrClassIdentifier* c, int, int i, void*) {
  return Answer(c, i, {{27, ZrDescLayout::TypeMember}, kMember});
}
int ZrOffsetsContainerMember(const ZrClassIdentifier* c, int, int i, void*) {
  return Answer(c, i, {{29, ZrDescLayout::ContainerMember}, kMember});
}
// With no base in the list, every number except 21 gives 0.
int ZrOffsetsInherit(const ZrClassIdentifier* c, int, int i, void*) {
  return Answer(c, i, {{21, ZrDescLayout::Inherit}});
}
int ZrOffsetsIdxEntry(const ZrClassIdentifier* c, int, int i, void*) { return Answer(c, i, {kIdxEntry}); }
int ZrOffsetsIdxMemberEntry(const ZrClassIdentifier* c, int, int i, void*) {
  return Answer(c, i, {{31, ZrDescLayout::IdxMemberEntry}, kIdxEntry});
}
int ZrOffsetsIdxClassEntry(const ZrClassIdentifier* c, int, int i, void*) {
  return Answer(c, i, {{40, ZrDescLayout::IdxClassEntry}, kIdxEntry});
}
// Number 41 has the single index 0 for components_; the key flags, index name and service name
// come under number 30.
int ZrOffsetsIdxCompoundEntry(const ZrClassIdentifier* c, int, int i, void*) {
  return Answer(c, i, {{41, ZrDescLayout::IdxCompoundEntry}, kIdxEntry});
}
int ZrOffsetsIdxFulltextEntry(const ZrClassIdentifier* c, int, int i, void*) {
  return Answer(c, i, {{32, ZrDescLayout::IdxFulltextEntry}, kIdxEntry});
}
int ZrOffsetsIdxDesc(const ZrClassIdentifier* c, int, int i, void*) {
  return Answer(c, i, {{33, ZrDescLayout::IdxDesc}});
}
// Answers for 34 alone. The fields of the ZrIdxDesc behind desc_ are not reachable here and need
// ZrOffsetsIdxDesc with number 33.
int ZrOffsetsIndexDesc(const ZrClassIdentifier* c, int, int i, void*) {
  return Answer(c, i, {{34, ZrDescLayout::IndexDesc}});
}
int ZrOffsetsClassNameAlias(const ZrClassIdentifier* c, int, int i, void*) {
  return Answer(c, i, {{52, ZrDescLayout::ClassNameAlias}});
}
// Number 54 with index 0 gives entries_; any other pair gives 0.
int ZrOffsetsParameterSet(const ZrClassIdentifier* c, int, int i, void*) {
  return Answer(c, i, {{54, ZrDescLayout::ParameterSet}});
}
