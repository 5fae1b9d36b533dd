// Identifiers, construction and release of the index descriptions, and
// their preparation as far as it goes without index services.
#include "zridxdesc.h"

#define ERR_ZR_LINK_TARGET_GONE (-2086)  // a class index without definition

namespace {
void Release(ZrObject* object) {
  if (object != nullptr) object->Forget(nullptr, nullptr);
}
}  // namespace

const ZrClassIdentifier ZrIdxEntry::ClassIdentifier(0, 30, nullptr);
ZrIdxEntry::ZrIdxEntry() = default;
ZrIdxEntry::ZrIdxEntry(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrObject(base, id, tuple) {}
ZrIdxEntry::~ZrIdxEntry() = default;
const ZrClassIdentifier& ZrIdxEntry::GetClassIdentifier() const { return ClassIdentifier; }

const ZrClassIdentifier ZrIdxMemberEntry::ClassIdentifier(0, 31, nullptr);
ZrIdxMemberEntry::ZrIdxMemberEntry() = default;
ZrIdxMemberEntry::ZrIdxMemberEntry(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple)
    : ZrIdxEntry(base, id, tuple) {}
ZrIdxMemberEntry::~ZrIdxMemberEntry() = default;
const ZrClassIdentifier& ZrIdxMemberEntry::GetClassIdentifier() const { return ClassIdentifier; }

const ZrClassIdentifier ZrIdxClassEntry::ClassIdentifier(0, 40, nullptr);
ZrIdxClassEntry::ZrIdxClassEntry() = default;
ZrIdxClassEntry::ZrIdxClassEntry(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrIdxEntry(base, id, tuple) {}
ZrIdxClassEntry::~ZrIdxClassEntry() { Release(subEntry_); }
const ZrClassIdentifier& ZrIdxClassEntry::GetClassIdentifier() const { return ClassIdentifier; }

const ZrClassIdentifier ZrIdxCompoundEntry::ClassIdentifier(0, 41, nullptr);
ZrIdxCompoundEntry::ZrIdxCompoundEntry() = default;
ZrIdxCompoundEntry::ZrIdxCompoundEntry(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple)
    : ZrIdxEntry(base, id, tuple), components_(base) {}
ZrIdxCompoundEntry::~ZrIdxCompoundEntry() { components_.Clear(); }
const ZrClassIdentifier& ZrIdxCompoundEntry::GetClassIdentifier() const { return ClassIdentifier; }

const ZrClassIdentifier ZrIdxFulltextEntry::ClassIdentifier(0, 32, nullptr);
ZrIdxFulltextEntry::ZrIdxFulltextEntry() = default;
ZrIdxFulltextEntry::ZrIdxFulltextEntry(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple)
    : ZrIdxEntry(base, id, tuple) {}
ZrIdxFulltextEntry::~ZrIdxFulltextEntry() = default;
const ZrClassIdentifier& ZrIdxFulltextEntry::GetClassIdentifier() const { return ClassIdentifier; }

const ZrClassIdentifier ZrIdxDesc::ClassIdentifier(1, 33, nullptr);
ZrIdxDesc::ZrIdxDesc() = default;
ZrIdxDesc::ZrIdxDesc(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrObject(base, id, tuple), entries_(base) {}
ZrIdxDesc::~ZrIdxDesc() { entries_.Clear(); }
const ZrClassIdentifier& ZrIdxDesc::GetClassIdentifier() const { return ClassIdentifier; }
int ZrIdxDesc::Prepare(ZrMetaPersClass*) { return 0; }

const ZrClassIdentifier ZrIndexDesc::ClassIdentifier(0, 34, nullptr);
ZrIndexDesc::ZrIndexDesc() = default;
ZrIndexDesc::ZrIndexDesc(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrObject(base, id, tuple) {}
ZrIndexDesc::~ZrIndexDesc() { Release(desc_); }
const ZrClassIdentifier& ZrIndexDesc::GetClassIdentifier() const { return ClassIdentifier; }

int ZrIndexDesc::Prepare(ZrMetaPersClass* cls) {
  if (desc_ == nullptr) return ERR_ZR_LINK_TARGET_GONE;
  int result = desc_->Prepare(cls);
  if (result == 0) state_ = 2;
  return result;
}
