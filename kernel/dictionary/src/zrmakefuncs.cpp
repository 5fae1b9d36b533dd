// The make and offsets functions of the description classes.
#include "zrmakefuncs.h"

void* ZrMakeMetaPersClass(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return nullptr; }
void* ZrMakeMetaPersContainer(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return nullptr; }
void* ZrMakeMetaNonPersClass(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return nullptr; }
void* ZrMakeMetaOnDemand(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return nullptr; }
void* ZrMakeInherit(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return nullptr; }
void* ZrMakeMetaPersClassSet(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return nullptr; }
void* ZrMakeMetaNonPersClassSet(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return nullptr; }
void* ZrMakeMetaTypeSet(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return nullptr; }
void* ZrMakeMetaOnDemandSet(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return nullptr; }
void* ZrMakeMetaContainerSet(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return nullptr; }
void* ZrMakeMetaBasicType(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return nullptr; }
void* ZrMakeTypeMember(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return nullptr; }
void* ZrMakeContainerMember(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return nullptr; }
void* ZrMakePersContainerMember(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return nullptr; }
void* ZrMakePersClassMember(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return nullptr; }
void* ZrMakeNonPersClassMember(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return nullptr; }
void* ZrMakeOnDemandMember(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return nullptr; }
void* ZrMakeIdxMemberEntry(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return nullptr; }
void* ZrMakeIdxClassEntry(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return nullptr; }
void* ZrMakeIdxCompoundEntry(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return nullptr; }
void* ZrMakeIdxFulltextEntry(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return nullptr; }
void* ZrMakeIdxDesc(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return nullptr; }
void* ZrMakeIndexDesc(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return nullptr; }
void* ZrMakeClassNameAlias(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return nullptr; }
void* ZrMakeParameterSet(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&, void*) { return nullptr; }
ZrMetaType* ZrMakeMetaPersClassDesc(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&) { return nullptr; }
ZrMember* ZrMakeTypeMemberDesc(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&) { return nullptr; }
ZrMember* ZrMakeContainerMemberDesc(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&) { return nullptr; }
ZrMember* ZrMakePersContainerMemberDesc(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&) { return nullptr; }
ZrMember* ZrMakePersClassMemberDesc(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&) { return nullptr; }
ZrMember* ZrMakeNonPersClassMemberDesc(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&) { return nullptr; }
ZrMember* ZrMakeOnDemandMemberDesc(ZrBase*, ZrObjId*, ZrPtr2SurrTuple*&) { return nullptr; }
int ZrOffsetsObject(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsMetaType(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsMetaClass(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsMetaPersClass(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsMetaPersContainer(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsMetaNonPersClass(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsMetaOnDemand(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsMetaContainer(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsMetaSet(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsMetaClassSet(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsMetaTypeSet(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsMetaOnDemandSet(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsMetaContainerSet(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsMetaBasicType(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsMember(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsClassMember(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsOnDemandMember(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsTypeMember(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsContainerMember(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsInherit(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsIdxEntry(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsIdxMemberEntry(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsIdxClassEntry(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsIdxCompoundEntry(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsIdxFulltextEntry(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsIdxDesc(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsIndexDesc(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsClassNameAlias(const ZrClassIdentifier*, int, int, void*) { return 0; }
int ZrOffsetsParameterSet(const ZrClassIdentifier*, int, int, void*) { return 0; }
