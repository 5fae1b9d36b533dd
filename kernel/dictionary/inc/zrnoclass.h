// The process-wide values of "no class": the class id (0xffff, 0xffff) and
// the class identifier made of it without schema. Handles, factories and
// lookups compare with these objects, some by address.
#ifndef ZRNOCLASS_H
#define ZRNOCLASS_H

#include "zrobject.h"
#include "zrobjid.h"

extern const ZrClassId _ZrNoClassId;
extern const ZrClassIdentifier _ZrNoClassIdentifier;

// References to the two objects above.
const ZrClassId& ZrInvalidClassId();
const ZrClassIdentifier& ZrInvalidClassIdentifier();

#endif
