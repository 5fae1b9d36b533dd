// The make and offsets functions of the description classes: what the
// static descriptions of the dictionary's own classes and the factory rows
// of those classes hand to the dictionary. A make function constructs an
// instance in the loaded state (in `memory` when given, else in new
// memory); an offsets function answers the byte offset of a stored member
// (0-based position in the declaring class's own static member list) in an
// instance, for the class itself and for its bases, 0 for other classes.
#ifndef ZRMAKEFUNCS_H
#define ZRMAKEFUNCS_H

#include "zrfactab.h"

// Make functions.
void* ZrMakeMetaPersClass(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);
void* ZrMakeMetaPersContainer(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);
void* ZrMakeMetaNonPersClass(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);
void* ZrMakeMetaOnDemand(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);
void* ZrMakeInherit(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);
void* ZrMakeMetaPersClassSet(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);
void* ZrMakeMetaNonPersClassSet(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);
void* ZrMakeMetaTypeSet(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);
void* ZrMakeMetaOnDemandSet(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);
void* ZrMakeMetaContainerSet(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);
void* ZrMakeMetaBasicType(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);
void* ZrMakeTypeMember(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);
void* ZrMakeContainerMember(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);
void* ZrMakePersContainerMember(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);
void* ZrMakePersClassMember(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);
void* ZrMakeNonPersClassMember(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);
void* ZrMakeOnDemandMember(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);
void* ZrMakeIdxMemberEntry(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);
void* ZrMakeIdxClassEntry(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);
void* ZrMakeIdxCompoundEntry(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);
void* ZrMakeIdxFulltextEntry(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);
void* ZrMakeIdxDesc(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);
void* ZrMakeIndexDesc(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);
void* ZrMakeClassNameAlias(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);
void* ZrMakeParameterSet(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple, void* memory);

// The meta-class maker of every kernel static description: an empty
// ZrMetaPersClass.
ZrMetaType* ZrMakeMetaPersClassDesc(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
// Makers of the static member records (an empty member of the kind).
ZrMember* ZrMakeTypeMemberDesc(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
ZrMember* ZrMakeContainerMemberDesc(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
ZrMember* ZrMakePersContainerMemberDesc(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
ZrMember* ZrMakePersClassMemberDesc(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
ZrMember* ZrMakeNonPersClassMemberDesc(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
ZrMember* ZrMakeOnDemandMemberDesc(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);

// Offsets functions, one per declaring class.
int ZrOffsetsMetaType(const ZrClassIdentifier* cls, int, int index, void*);
int ZrOffsetsMetaClass(const ZrClassIdentifier* cls, int, int index, void*);
int ZrOffsetsMetaPersClass(const ZrClassIdentifier* cls, int, int index, void*);
int ZrOffsetsMetaPersContainer(const ZrClassIdentifier* cls, int, int index, void*);
int ZrOffsetsMetaNonPersClass(const ZrClassIdentifier* cls, int, int index, void*);
int ZrOffsetsMetaOnDemand(const ZrClassIdentifier* cls, int, int index, void*);
int ZrOffsetsMetaContainer(const ZrClassIdentifier* cls, int, int index, void*);
int ZrOffsetsMetaSet(const ZrClassIdentifier* cls, int, int index, void*);
// Also of ZrMetaPersClassSet and ZrMetaNonPersClassSet.
int ZrOffsetsMetaClassSet(const ZrClassIdentifier* cls, int, int index, void*);
int ZrOffsetsMetaTypeSet(const ZrClassIdentifier* cls, int, int index, void*);
int ZrOffsetsMetaOnDemandSet(const ZrClassIdentifier* cls, int, int index, void*);
int ZrOffsetsMetaContainerSet(const ZrClassIdentifier* cls, int, int index, void*);
int ZrOffsetsMetaBasicType(const ZrClassIdentifier* cls, int, int index, void*);
int ZrOffsetsMember(const ZrClassIdentifier* cls, int, int index, void*);
// Also of ZrPersClassMember and ZrNonPersClassMember.
int ZrOffsetsClassMember(const ZrClassIdentifier* cls, int, int index, void*);
int ZrOffsetsOnDemandMember(const ZrClassIdentifier* cls, int, int index, void*);
int ZrOffsetsTypeMember(const ZrClassIdentifier* cls, int, int index, void*);
// Also of ZrPersContainerMember.
int ZrOffsetsContainerMember(const ZrClassIdentifier* cls, int, int index, void*);
int ZrOffsetsInherit(const ZrClassIdentifier* cls, int, int index, void*);
int ZrOffsetsIdxEntry(const ZrClassIdentifier* cls, int, int index, void*);
int ZrOffsetsIdxMemberEntry(const ZrClassIdentifier* cls, int, int index, void*);
int ZrOffsetsIdxClassEntry(const ZrClassIdentifier* cls, int, int index, void*);
int ZrOffsetsIdxCompoundEntry(const ZrClassIdentifier* cls, int, int index, void*);
int ZrOffsetsIdxFulltextEntry(const ZrClassIdentifier* cls, int, int index, void*);
int ZrOffsetsIdxDesc(const ZrClassIdentifier* cls, int, int index, void*);
int ZrOffsetsIndexDesc(const ZrClassIdentifier* cls, int, int index, void*);
int ZrOffsetsClassNameAlias(const ZrClassIdentifier* cls, int, int index, void*);
int ZrOffsetsParameterSet(const ZrClassIdentifier* cls, int, int index, void*);

#endif
