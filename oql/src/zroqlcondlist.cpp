// The creator's condition and set lists (see zroqlcondlist.h).
#include "zroqlcondlist.h"

#include "zrallset.h"
#include "zrbasiccont.h"
#include "zrgenquery.h"
#include "zrobjset.h"
#include "zrondset.h"
#include "zroqlhandle.h"
#include "zrsymtab.h"

// Keeps sets and queries in lists that are searched by class or symbol together with a level. A
// set entry deletes its set when destroyed unless handedOver is nonzero; Mark raises that flag on
// the entry Find returns, so the set outlives the list. A query entry never gives up ownership and
// deletes its query with itself.
ZrAllSetListObj::~ZrAllSetListObj() {
  if (handedOver == 0) delete set;
}

ZrObjectSetListObj::~ZrObjectSetListObj() {
  if (handedOver == 0) delete set;
}

ZrOnDemandSetListObj::~ZrOnDemandSetListObj() {
  if (handedOver == 0) delete set;
}

ZrBasicContainerListObj::~ZrBasicContainerListObj() {
  if (handedOver == 0) delete set;
}

ZrQueryListObj::~ZrQueryListObj() { delete query; }

ZrClassId ZrQueryListObj::GetClassId() const {
  return query != nullptr ? query->GetClassId() : ZrClassId();
}

ZrQCListObj* ZrQCList::Find(const ZrClassId& classId, uint16_t level) const {
  for (VListObj* e = First(); e != nullptr; e = e->Next()) {
    auto* entry = static_cast<ZrQCListObj*>(e);
    if (entry->level == level && ZrSameClassId(entry->GetClassId(), classId)) return entry;
  }
  return nullptr;
}

// A null return means that nothing matched and no ownership changed.
ZrQCListObj* ZrQCList::Mark(const ZrClassId& classId, uint16_t level) {
  ZrQCListObj* entry = Find(classId, level);
  if (entry != nullptr) entry->handedOver = 1;
  return entry;
}

// Nulling the pointers turns the deletes in the entry destructors into no-ops, whatever handedOver
// says.
void ZrQCList::ClearSets() {
  for (VListObj* e = First(); e != nullptr; e = e->Next()) {
    if (auto* a = dynamic_cast<ZrAllSetListObj*>(e)) a->set = nullptr;
    else if (auto* o = dynamic_cast<ZrObjectSetListObj*>(e)) o->set = nullptr;
    else if (auto* d = dynamic_cast<ZrOnDemandSetListObj*>(e)) d->set = nullptr;
    else if (auto* c = dynamic_cast<ZrBasicContainerListObj*>(e)) c->set = nullptr;
  }
}

ZrQueryListObj* ZrQueryList::Find(const ZrSymbol* symbol, uint16_t level, int& error) const {
  for (VListObj* e = First(); e != nullptr; e = e->Next()) {
    auto* entry = static_cast<ZrQueryListObj*>(e);
    if (entry->level != level || entry->symbol != symbol || entry->scopeLevel != symbol->GetScope()) continue;
    // An entry already used is refused. The error is written just here, so a null return with
    // error unchanged means that no entry matched.
    if (entry->used != 0) {
      error = -3047;
      return nullptr;
    }
    return entry;
  }
  return nullptr;
}

ZrQueryListObj* ZrQueryList::At(uint16_t position) const {
  return static_cast<ZrQueryListObj*>(Get(position, kFront));
}
