// The persistent-lock and check-out property extents and the property
// query by object.
#include "zrpropquery.h"

#include "zrbase.h"
#include "zrondemand.h"
#include "zrsysclassids.h"
#include "zrtypemgr.h"

namespace {

// Gives typed access to the extents of persistent locks and check-out properties, and finds the
// properties attached to a given object. The Get methods narrow the untyped object they receive
// from baseGet. ZrFindPersistentProperties fills a prefix query through Setobj, runs it over an
// extent into a temporary set and copies the hits to the caller's array.
const unsigned short kObjMember = 0;   // ZrPersistentProperty::obj
const unsigned short kEqual = 1;

}  // namespace

const ZrClassIdentifier& ZrPersistentLockAllSet::GetClassIdentifier() const {
  return *ZrSystemClassIdentifier(ZR_CLASS_PERS_LOCK_ALLSET);
}

const ZrClassIdentifier& ZrPersistentLockAllSet::GetDescIdentifier() const {
  return *ZrSystemClassIdentifier(ZR_CLASS_PERS_LOCK);
}

int ZrPersistentLockAllSet::Get(ZrPersistentLock*& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
                                const ZrWatchSpec* watch) {
  ZrObject* object = nullptr;
  const int result = baseGet(&object, offset, mode, lock, watch);
  // A null object or one of another class gives null here while result may still be 0, so callers
  // need to test the pointer as well as the code.
  out = dynamic_cast<ZrPersistentLock*>(object);
  return result;
}

const ZrClassIdentifier& ZrCheckOutPropertyAllSet::GetClassIdentifier() const {
  return *ZrSystemClassIdentifier(ZR_CLASS_CHECKOUT_PROPERTY_ALLSET);
}

const ZrClassIdentifier& ZrCheckOutPropertyAllSet::GetDescIdentifier() const {
  return *ZrSystemClassIdentifier(ZR_CLASS_CHECKOUT_PROPERTY);
}

int ZrCheckOutPropertyAllSet::Get(ZrCheckOutProperty*& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
                                  const ZrWatchSpec* watch) {
  ZrObject* object = nullptr;
  const int result = baseGet(&object, offset, mode, lock, watch);
  out = dynamic_cast<ZrCheckOutProperty*>(object);
  return result;
}

ZrPersistentPropertyQuery::ZrPersistentPropertyQuery(ZrBase* base, ZrQueryType type)
    : ZrGenericQuery(base, &ZrPersistentProperty::Identifier().GetLocalClassId(), type, 0) {}

const ZrClassIdentifier& ZrPersistentPropertyQuery::GetClassIdentifier() const {
  return ZrPersistentProperty::Identifier();
}

// Puts the term by fixed class id and member number, without the name lookup and the checks of
// SetMember and SetValue. The member must therefore stay at index 0 of its class.
int ZrPersistentPropertyQuery::Setobj(const ZrRef& ref) {
  return PutMember(ZrPersistentProperty::Identifier().GetLocalClassId(), kObjMember, kZrTypeRef, 1, &ref, kEqual,
                   0, 0);
}

int ZrPersistentPropertyQuery::Setobj(const ZrOnDemand& object) { return Setobj(object.GetRef()); }

int ZrPersistentPropertyQuery::Setobj(const ZrObject* object) {
  ZrRef ref;
  // A null object leaves ref as constructed, and the query then compares with that value. The cast
  // is needed because GetRef is not callable on a const object.
  if (object != nullptr) const_cast<ZrObject*>(object)->GetRef(ref);
  return Setobj(ref);
}

// Stores at most room properties, while count reports the number of matches: 5 matches with room 3
// fill three slots and set count to 5. Callers must bound their loop by both and expect null
// slots.
int ZrFindPersistentProperties(ZrAllSet& extent, const ZrRef& ref, ZrPersistentProperty** found, int room,
                               int& count) {
  count = 0;
  ZrBase* base = extent.GetBase();
  ZrPersistentPropertyQuery query(base, ZrPrefixQuery);
  // Properties name their object without its record id.
  const ZrRef object(ZrObjId(0, ref.id.low, ref.id.high), ref.database, ref.classId);
  int result = query.Setobj(object);
  ZrObjectSet matches(ZrACCESS_POINTER, ZrSET_L, base, 0, nullptr);
  if (result >= 0) result = extent.Query(&query, &matches, nullptr, nullptr, nullptr);
  // Placed before the error return so that it runs for failed queries too.
  query.FreeSubQueries();
  if (result < 0) return result;
  count = static_cast<int>(matches.GetNum());
  for (int i = 0; i < count && i < room; ++i) {
    ZrObject* object = nullptr;
    // Set first, so that an object that cannot be fetched leaves null and not an old pointer.
    found[i] = nullptr;
    if (matches.baseGet(&object, i, ZrSTART, nullptr, nullptr) != 0 || object == nullptr) continue;
    found[i] = dynamic_cast<ZrPersistentProperty*>(object);
    // An object of another class is given back at once. Those stored in found are not given back
    // here, which leaves that to the caller.
    if (found[i] == nullptr) matches.Unget(object, nullptr, nullptr);
  }
  return 0;
}
