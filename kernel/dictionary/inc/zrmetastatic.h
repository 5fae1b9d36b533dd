// The stored members of the dictionary's own classes, in stored order, as
// static member records: what each meta class, member kind and inherit
// entry adds to the stored form of its base. The compiled-in class
// descriptions of the system classes are built from these lists.
#ifndef ZRMETASTATIC_H
#define ZRMETASTATIC_H

#include <cstdint>

#include "zrfactab.h"
#include "zrobjid.h"

// The own stored members of the class with that class id (number and
// version: version 0 of ZrMetaClass ends after "inherits"); 0, or -2003
// for a class that is not one of the dictionary's own.
int ZrMetaStoredMembers(const ZrClassId& cls, const ZrStaticMember* const*& members, uint32_t& count);

#endif
