// Identifier and construction of class name aliases.
#include "zrclassalias.h"

// Defines the one static identifier that alias objects report as their class, and constructors
// that add no work of their own to ZrObject's.
const ZrClassIdentifier ZrClassNameAlias::ClassIdentifier(0, 52, nullptr);

ZrClassNameAlias::ZrClassNameAlias() = default;
ZrClassNameAlias::ZrClassNameAlias(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrObject(base, id, tuple) {}
ZrClassNameAlias::~ZrClassNameAlias() = default;
const ZrClassIdentifier& ZrClassNameAlias::GetClassIdentifier() const { return ClassIdentifier; }
