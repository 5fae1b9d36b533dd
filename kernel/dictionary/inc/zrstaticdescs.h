// The kernel's compiled-in class descriptions of the dictionary's own
// classes: the null-terminated table of static descriptions (one per system
// class and version, in the order in which a dictionary builds them), the
// static description of ZrParameterSet, and the system indexes and set
// descriptions that a dictionary adds to them when it builds its system
// classes.
//
// | class            | index               | entries                                       |
// |------------------|---------------------|-----------------------------------------------|
// | ZrMetaType       | "MetaTypeDescidIdx" | member "descid", unique                       |
// | ZrMetaType       | "MetaTypeNameIdx"   | member "typename", key length 62              |
// | ZrClassNameAlias | "ZrCNAzarnNameIdx"  | compound "zarnClassName" (20), "zarnKey" (10) |
// | ZrClassNameAlias | "ZrCNAaliasNameIdx" | compound "aliasClassName" (50), "zarnKey" (10) |
#ifndef ZRSTATICDESCS_H
#define ZRSTATICDESCS_H

#include <cstdint>

#include "zrfactab.h"
#include "zrobjid.h"

class ZrBase;
class ZrIndexDesc;
class ZrMetaType;

// Number of descriptions in the kernel table.
const uint32_t ZR_KERNEL_STATIC_DESC_COUNT = 37;

// The kernel table, ended by a null pointer.
const ZrStaticClassDesc* const* ZrKernelStaticDescs();
// The static description of ZrParameterSet (system class 54).
const ZrStaticClassDesc* ZrParameterSetStaticDesc();

// The system indexes of the class described by `desc` (ZrMetaType and
// ZrClassNameAlias have two each): each index description and entry takes
// an object id from `nextId`, which counts down. 0 for a class without
// system indexes; -2030 when memory runs out.
int ZrAddSystemIndexes(ZrBase* dictionary, ZrMetaType* desc, ZrObjId& nextId);

// The ten set descriptions of the system classes in the order they are
// registered: the six persistent-class sets, "ZrClassIdCSet",
// "ZrTupleSet"; each takes an object id from `nextId`. `index` 0 to 7;
// null past the last.
ZrMetaType* ZrMakeSystemSetDesc(ZrBase* dictionary, uint32_t index, ZrObjId& nextId);

#endif
