// Construction and identifiers of the index member paths.
#include "zrindexmp.h"

const ZrClassIdentifier ZrIndexMP::ClassIdentifier(0, 35, nullptr);
const ZrClassIdentifier ZrIndexTypeMP::ClassIdentifier(0, 36, nullptr);
const ZrClassIdentifier ZrIndexFulltextMP::ClassIdentifier(0, 42, nullptr);
const ZrClassIdentifier ZrIndexClassMP::ClassIdentifier(0, 45, nullptr);
const ZrClassIdentifier ZrIndexRefMP::ClassIdentifier(0, 47, nullptr);

ZrIndexMP::ZrIndexMP(ZrMetaClass* desc, ZrIndexMP* parent, unsigned long accessPath)
    : class_(desc), parent_(parent), accessPath_(accessPath) {}
ZrIndexMP::~ZrIndexMP() = default;
const ZrClassIdentifier& ZrIndexMP::GetClassIdentifier() const { return ClassIdentifier; }
ZrMember* ZrIndexMP::GetMember() { return member_; }
void* ZrIndexMP::GetIndexForResource(ZrTransactionResource*) { return nullptr; }

const ZrClassIdentifier& ZrIndexTypeMP::GetClassIdentifier() const { return ClassIdentifier; }
const ZrClassIdentifier& ZrIndexRefMP::GetClassIdentifier() const { return ClassIdentifier; }
const ZrClassIdentifier& ZrIndexClassMP::GetClassIdentifier() const { return ClassIdentifier; }
const ZrClassIdentifier& ZrIndexFulltextMP::GetClassIdentifier() const { return ClassIdentifier; }
