// Lookup of descriptions by name: the description of a class name or class
// identifier in a base's dictionary, as the kind asked for, and the
// conventional names of on-demand and set descriptions derived from a
// class name (C + "OnDemand"; C + "Indirect", C + "OnDemand" or C followed
// by "CSet", "LSet" or "HSet" for set types 1, 2 and 3). Every lookup
// answers null when the base is null, has no dictionary or the dictionary
// does not know the name, and null for a description of another kind.
#ifndef ZRLOOKUPNAME_H
#define ZRLOOKUPNAME_H

#include "zrobjid.h"
#include "zrstring.h"

class ZrBase;
class ZrClassIdentifier;
class ZrMetaClass;
class ZrMetaNonPersClass;
class ZrMetaNonPersClassSet;
class ZrMetaOnDemand;
class ZrMetaOnDemandSet;
class ZrMetaPersClass;
class ZrMetaPersClassSet;
class ZrMetaType;

// The suffix of a set type: "CSet", "LSet", "HSet"; null for other types.
const char* ZrSetSuffix(int setType);
// The names of the on-demand and set descriptions of a class name; the
// set names are empty for a set type other than 1, 2 or 3.
ZrString ZrOnDemandName(const ZrString& className);
ZrString ZrPersClassSetName(const ZrString& className, int setType);
ZrString ZrOnDemandSetName(const ZrString& className, int setType);
ZrString ZrNonPersClassSetName(const ZrString& className, int setType);

ZrMetaType* GetMetaType(ZrBase* base, const ZrString& name);
ZrMetaType* GetMetaType(ZrBase* base, const ZrClassIdentifier& id);
ZrMetaClass* GetMetaClass(ZrBase* base, const ZrString& name);
ZrMetaPersClass* GetMetaPersClass(ZrBase* base, const ZrString& name);
ZrMetaNonPersClass* GetMetaNonPersClass(ZrBase* base, const ZrString& name);
ZrMetaOnDemand* GetMetaOnDemand(ZrBase* base, const ZrString& className);
ZrMetaPersClassSet* GetMetaPersClassSet(ZrBase* base, const ZrString& className, int setType);
ZrMetaNonPersClassSet* GetMetaNonPersClassSet(ZrBase* base, const ZrString& className, int setType);
ZrMetaOnDemandSet* GetMetaOnDemandSet(ZrBase* base, const ZrString& className, int setType);
// The description's class id (the invalid class id when its own handle is
// not set); the "no class" id when the name is unknown.
ZrClassId GetClassId(ZrBase* base, const ZrString& name);
// The 0-based position of the first own member of that name; -1 when
// there is none or no class.
int GetMemberPos(ZrMetaClass* cls, const ZrString& memberName);

#endif
