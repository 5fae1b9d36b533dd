// Footprints, the footprint list of a transfer and the persistent footprint.
#include "zrfootprint.h"

#include "zrerrcodes.h"
#include "zrfactab.h"

// Records pairs of a source and a target reference in a list kept in append order, and looks them
// up by position or by source. A lookup by source scans for the position and hands it to the
// lookup by position. The persistent variant is a separate object that takes its class identifier
// from the kernel table.
ZrFootPrint::ZrFootPrint() = default;
ZrFootPrint::ZrFootPrint(const ZrRef& from, const ZrRef& to) : source(from), target(to) {}
ZrFootPrint::~ZrFootPrint() = default;

ZrFootPrintList::ZrFootPrintList() : ZrLList(static_cast<uint16_t>(sizeof(ZrFootPrint))) {}
ZrFootPrintList::~ZrFootPrintList() = default;

int ZrFootPrintList::Append(const ZrFootPrint& footPrint) { return Insert(GetCount(), &footPrint); }

int ZrFootPrintList::Get(unsigned long position, ZrFootPrint& out) {
  // Checked at full width before the cast below narrows the position to 32 bits.
  if (position >= GetCount()) return ERR_ZR_NOT_FOUND;
  return ZrLList::Get(static_cast<uint32_t>(position), &out);
}

int ZrFootPrintList::Get(const ZrRef& source, ZrFootPrint& out) {
  unsigned long position = 0;
  int result = FindRef(source, &position);
  return result != 0 ? result : Get(position, out);
}

// Linear scan; with duplicate sources the earliest appended wins. On a miss *position stays
// unchanged.
int ZrFootPrintList::FindRef(const ZrRef& source, unsigned long* position) {
  for (uint32_t i = 0; i < GetCount(); ++i) {
    auto* footPrint = static_cast<ZrFootPrint*>(Element(i));
    if (footPrint != nullptr && footPrint->source == source) {
      if (position != nullptr) *position = i;
      return 0;
    }
  }
  return ERR_ZR_NOT_FOUND;
}

ZrPersistentFootPrint::ZrPersistentFootPrint() = default;
ZrPersistentFootPrint::ZrPersistentFootPrint(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple)
    : ZrObject(base, id, tuple) {}
ZrPersistentFootPrint::~ZrPersistentFootPrint() = default;

const ZrClassIdentifier& ZrPersistentFootPrint::GetClassIdentifier() const {
  // The identifier lookup answers null for numbers outside 55 to 99.
  const ZrClassIdentifier* identifier = ZrKernelClassIdentifier(99);
  return identifier != nullptr ? *identifier : ZrObject::ClassIdentifier;
}
