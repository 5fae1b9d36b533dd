// The shared "no class" values.
#include "zrnoclass.h"

// Keeps one shared pair of constants, 0xFFFF in both numbers, handed out by reference.
const ZrClassId _ZrNoClassId(0xFFFF, 0xFFFF);
const ZrClassIdentifier _ZrNoClassIdentifier(0xFFFF, 0xFFFF, nullptr);

const ZrClassId& ZrInvalidClassId() { return _ZrNoClassId; }
const ZrClassIdentifier& ZrInvalidClassIdentifier() { return _ZrNoClassIdentifier; }
