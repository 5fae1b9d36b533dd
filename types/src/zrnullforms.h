// The completion of the nullable family's descriptors (types 28 to 38) in
// the table: every slot is the family's routine for the member's base type.
#ifndef ZRNULLFORMS_H
#define ZRNULLFORMS_H

#include "zrtypemgr.h"

// The eleven descriptors of ZrNull_char to ZrNull_ZrInt64, in type order.
void ZrCompleteNullables(ZrTypeDescriptor* const* descriptors);

#endif
