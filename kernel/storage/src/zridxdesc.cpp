// Identifiers and construction of the index descriptions.
#include "zridxdesc.h"

const ZrClassIdentifier ZrIdxEntry::ClassIdentifier(0, 30, nullptr);
ZrIdxEntry::ZrIdxEntry() = default;
ZrIdxEntry::~ZrIdxEntry() = default;
const ZrClassIdentifier& ZrIdxEntry::GetClassIdentifier() const { return ClassIdentifier; }

const ZrClassIdentifier ZrIndexDesc::ClassIdentifier(0, 34, nullptr);
ZrIndexDesc::ZrIndexDesc() = default;
ZrIndexDesc::~ZrIndexDesc() = default;
const ZrClassIdentifier& ZrIndexDesc::GetClassIdentifier() const { return ClassIdentifier; }
