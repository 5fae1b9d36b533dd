// The stored members of the dictionary's own classes, in stored order, as
// static member records: what each meta class, member kind, inherit entry
// and index description adds to the stored form of its base, as the
// kernel's static descriptions of those classes list them.
#ifndef ZRMETASTATIC_H
#define ZRMETASTATIC_H

#include <cstdint>

#include "zrfactab.h"
#include "zrobjid.h"

// The own stored members of the class with that class id (number and
// version: version 0 of ZrMetaClass ends after "inherits"; a version the
// kernel does not describe takes the first one of the number); 0, or -2003
// for a class that is not one of the dictionary's own.
int ZrMetaStoredMembers(const ZrClassId& cls, const ZrStaticMember* const*& members, uint32_t& count);

#endif
