// The ordered list of a database's index services.
#include "zridxservlist.h"

#include "zrerrcodes.h"
#include "zridxcodes.h"
#include "zridxserv.h"
#include "zrloadmod.h"

namespace {
const int kAbsent = -2026;
}

ZrIndexServiceList::ZrIndexServiceList() { entries_.reserve(kGrowth); }

ZrIndexServiceList::~ZrIndexServiceList() = default;

ZrIndexService* ZrIndexServiceList::GetService(uint32_t n) const {
  return n < entries_.size() ? entries_[n].service : nullptr;
}

const ZrString& ZrIndexServiceList::GetName(uint32_t n) const {
  // Static, so that the reference returned for a position out of range stays valid after the call.
  static const ZrString empty;
  return n < entries_.size() ? entries_[n].name : empty;
}

ZrIndexServiceModule* ZrIndexServiceList::GetModule(uint32_t n) const {
  return n < entries_.size() ? entries_[n].module : nullptr;
}

// Names are unique in the list, and a duplicate is refused before anything changes. Only the
// pointers are stored; the list deletes neither service nor module.
int ZrIndexServiceList::Append(const ZrString& name, ZrIndexService* service, ZrIndexServiceModule* module) {
  uint32_t position = 0;
  if (FindByName(name, position) == 0) return ERR_ZR_SERVICE_IN_LIST;
  if (entries_.size() == entries_.capacity()) entries_.reserve(entries_.size() + kGrowth);
  entries_.push_back({name, service, module});
  // A bucket that found no service may find this one now.
  ZrNoteModuleChange();
  return 0;
}

// Later entries move down by one: after Remove(1), the old entry 2 is at position 1, so remembered
// positions must be looked up again.
int ZrIndexServiceList::Remove(uint32_t n) {
  if (n >= entries_.size()) return ERR_ZR_NOT_ALLOWED;
  entries_.erase(entries_.begin() + n);
  return 0;
}

// Flushes the services with an open session in list order. The first failure ends the walk,
// leaving later services unflushed.
int ZrIndexServiceList::ForEach() {
  for (const Entry& entry : entries_) {
    if (entry.service == nullptr || entry.service->IsSessionOpen() == 0) continue;
    const int result = entry.service->Flush();
    if (result != 0) return result;
  }
  return 0;
}

// On a miss position equals the number of entries, so it is usable only when the result is 0.
int ZrIndexServiceList::Find(const ZrIndexService* service, uint32_t& position) const {
  for (position = 0; position < entries_.size(); ++position)
    if (entries_[position].service == service) return 0;
  return kAbsent;
}

int ZrIndexServiceList::FindByName(const ZrString& name, uint32_t& position) const {
  for (position = 0; position < entries_.size(); ++position)
    if (entries_[position].name == name) return 0;
  return kAbsent;
}
