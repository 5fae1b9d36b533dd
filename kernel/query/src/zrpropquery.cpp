// The persistent-lock and check-out property extents and the typed queries
// of the kernel's persistent classes. Every setter and sort operation names
// its member by the number the class's description gives it.
#include "zrpropquery.h"

#include "zrbase.h"
#include "zrerrcodes.h"
#include "zrondemand.h"
#include "zrsysclassids.h"
#include "zrtypemgr.h"

namespace {

// SetReference passes this operation for every reference condition, which is why Setobj and
// Setorigin take no op argument while the value setters do.
const unsigned short kEqual = 1;

// ZrPersistentProperty.
const unsigned short kObjMember = 0;
// ZrPersistentLock.
const unsigned short kLockMode = 0;
// Member numbers start again at 0 in each class, so a number means something only beside its class
// id: 0 is obj in ZrPersistentProperty, mode in ZrPersistentLock and workspaceId in
// ZrCheckOutProperty. Passing a number with the wrong class would silently address another member.
const unsigned short kLockUserId = 1;
const unsigned short kLockUserName = 2;
const unsigned short kLockClientName = 3;
const unsigned short kLockOrigin = 4;
const unsigned short kLockDepth = 5;
// ZrCheckOutProperty.
const unsigned short kCheckOutWorkspaceId = 0;
// The user name is member 1 here but member 2 in ZrPersistentLock, so the two constants cannot
// stand in for each other.
const unsigned short kCheckOutUserName = 1;
const unsigned short kCheckOutLock = 2;
// ZrPersistentWorkspace.
const unsigned short kWorkspaceId = 0;
const unsigned short kWorkspaceName = 1;
const unsigned short kWorkspaceServer = 2;
const unsigned short kWorkspaceCreator = 3;

// The query constructors take the address of what these helpers return, so they must keep
// returning references, not copies.
const ZrClassId& PropertyClass() { return ZrPersistentProperty::Identifier().GetLocalClassId(); }
const ZrClassId& LockClass() { return ZrPersistentLock::Identifier().GetLocalClassId(); }
const ZrClassId& CheckOutClass() { return ZrCheckOutProperty::Identifier().GetLocalClassId(); }
const ZrClassId& WorkspaceClass() { return ZrPersistentWorkspace::Identifier().GetLocalClassId(); }

// An element of an extent as its element class.
template <typename Element>
int TypedGet(ZrAllSet& extent, Element*& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
             const ZrWatchSpec* watch) {
  // Starting from null means that out becomes null when baseGet sets no object, because
  // dynamic_cast of a null pointer gives null.
  ZrObject* object = nullptr;
  const int result = extent.baseGet(&object, offset, mode, lock, watch);
  // An object of another class also leaves out null, while the result of baseGet is returned
  // unchanged. Callers must therefore test the pointer as well as the result.
  out = dynamic_cast<Element*>(object);
  return result;
}

// A null object gives a default-constructed reference, not an error, so Setobj and Setorigin
// called with a null object still put a condition, on that reference. The const_cast is there
// because GetRef is called on a non-const object.
ZrRef RefOf(const ZrObject* object) {
  ZrRef ref;
  if (object != nullptr) const_cast<ZrObject*>(object)->GetRef(ref);
  return ref;
}

}  // namespace

// The extent has two identities: this one is the set's own class, while GetDescIdentifier gives
// the class of the elements in it. The other two extents follow the same pattern.
const ZrClassIdentifier& ZrPersistentLockAllSet::GetClassIdentifier() const {
  return *ZrSystemClassIdentifier(ZR_CLASS_PERS_LOCK_ALLSET);
}

const ZrClassIdentifier& ZrPersistentLockAllSet::GetDescIdentifier() const {
  return *ZrSystemClassIdentifier(ZR_CLASS_PERS_LOCK);
}

// The type of out selects the element class that TypedGet casts to, so the parameter type alone
// decides which objects come back non-null.
int ZrPersistentLockAllSet::Get(ZrPersistentLock*& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
                                const ZrWatchSpec* watch) {
  return TypedGet(*this, out, offset, mode, lock, watch);
}

const ZrClassIdentifier& ZrCheckOutPropertyAllSet::GetClassIdentifier() const {
  return *ZrSystemClassIdentifier(ZR_CLASS_CHECKOUT_PROPERTY_ALLSET);
}

const ZrClassIdentifier& ZrCheckOutPropertyAllSet::GetDescIdentifier() const {
  return *ZrSystemClassIdentifier(ZR_CLASS_CHECKOUT_PROPERTY);
}

int ZrCheckOutPropertyAllSet::Get(ZrCheckOutProperty*& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
                                  const ZrWatchSpec* watch) {
  return TypedGet(*this, out, offset, mode, lock, watch);
}

const ZrClassIdentifier& ZrDeletedPropertyAllSet::GetClassIdentifier() const {
  return *ZrSystemClassIdentifier(ZR_CLASS_DELETED_PROPERTY_ALLSET);
}

const ZrClassIdentifier& ZrDeletedPropertyAllSet::GetDescIdentifier() const {
  return *ZrSystemClassIdentifier(ZR_CLASS_DELETED_PROPERTY);
}

int ZrDeletedPropertyAllSet::Get(ZrDeletedProperty*& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
                                 const ZrWatchSpec* watch) {
  return TypedGet(*this, out, offset, mode, lock, watch);
}

// ---- Persistent properties

ZrPersistentPropertyQuery::ZrPersistentPropertyQuery(ZrBase* base, ZrQueryType type)
    : ZrGenericQuery(base, &PropertyClass(), type, 0) {}

ZrPersistentPropertyQuery::ZrPersistentPropertyQuery(ZrBase* base, ZrMetaTypeHandle* handle, ZrQueryType type)
    : ZrGenericQuery(base, handle, type, 0) {}

// The lock, check-out and deleted-object queries construct their base through this overload with
// their own class id, and so inherit Setobj while searching their own class.
ZrPersistentPropertyQuery::ZrPersistentPropertyQuery(ZrBase* base, const ZrClassId* classId, ZrQueryType type)
    : ZrGenericQuery(base, classId, type, 0) {}

const ZrClassIdentifier& ZrPersistentPropertyQuery::GetClassIdentifier() const {
  return ZrPersistentProperty::Identifier();
}

// The class that holds the member is a parameter because it can differ from the class being
// queried: Setobj passes the base property class, Setorigin the lock class.
int ZrPersistentPropertyQuery::SetReference(const ZrClassIdentifier& cls, unsigned short member, const ZrRef& ref) {
  return PutValue(cls.GetLocalClassId(), member, kZrTypeRef, &ref, kEqual);
}

// On a ZrPersistentLockQuery this still puts member 0 of ZrPersistentProperty. Using the query's
// own class instead would turn it into member 0 of the lock class, which is the mode.
int ZrPersistentPropertyQuery::Setobj(const ZrRef& ref) {
  return SetReference(ZrPersistentProperty::Identifier(), kObjMember, ref);
}

int ZrPersistentPropertyQuery::Setobj(const ZrOnDemand& object) { return Setobj(object.GetRef()); }

int ZrPersistentPropertyQuery::Setobj(const ZrObject* object) { return Setobj(RefOf(object)); }

// ---- Persistent locks

ZrPersistentLockQuery::ZrPersistentLockQuery(ZrBase* base, ZrQueryType type)
    : ZrPersistentPropertyQuery(base, &LockClass(), type) {}

const ZrClassIdentifier& ZrPersistentLockQuery::GetClassIdentifier() const { return ZrPersistentLock::Identifier(); }

// PutValue gets the value by address with a separate type code, so the parameter type and the code
// must change together, here and in the setters below. The matching SortBy method must repeat the
// same class, number and type.
int ZrPersistentLockQuery::Setmode(unsigned short mode, unsigned short op) {
  return PutValue(LockClass(), kLockMode, kZrTypeWord, &mode, op);
}
int ZrPersistentLockQuery::SortBymode(ZrSortOp order) { return PutSortBy(LockClass(), kLockMode, kZrTypeWord, order); }

// The user id is signed, hence the short type code where mode and depth use the word one.
int ZrPersistentLockQuery::SetuserId(short userId, unsigned short op) {
  return PutValue(LockClass(), kLockUserId, kZrTypeShort, &userId, op);
}
int ZrPersistentLockQuery::SortByuserId(ZrSortOp order) {
  return PutSortBy(LockClass(), kLockUserId, kZrTypeShort, order);
}

int ZrPersistentLockQuery::SetuserName(const ZrString& userName, unsigned short op) {
  return PutValue(LockClass(), kLockUserName, kZrTypeString, &userName, op);
}
int ZrPersistentLockQuery::SortByuserName(ZrSortOp order) {
  return PutSortBy(LockClass(), kLockUserName, kZrTypeString, order);
}

int ZrPersistentLockQuery::SetclientName(const ZrString& clientName, unsigned short op) {
  return PutValue(LockClass(), kLockClientName, kZrTypeString, &clientName, op);
}
int ZrPersistentLockQuery::SortByclientName(ZrSortOp order) {
  return PutSortBy(LockClass(), kLockClientName, kZrTypeString, order);
}

// The origin is declared by the lock class itself, unlike obj, so the lock identifier goes with
// the number.
int ZrPersistentLockQuery::Setorigin(const ZrRef& ref) {
  return SetReference(ZrPersistentLock::Identifier(), kLockOrigin, ref);
}
int ZrPersistentLockQuery::Setorigin(const ZrOnDemand& object) { return Setorigin(object.GetRef()); }
int ZrPersistentLockQuery::Setorigin(const ZrObject* object) { return Setorigin(RefOf(object)); }

// The depth is stored as a 16-bit word.
int ZrPersistentLockQuery::Setdepth(ZrDepthMode depth, unsigned short op) {
  // The copy makes the address passed below point at exactly the two bytes that the word type code
  // announces, whatever the size of the enum. Only the low 16 bits are kept, so 65537 would become
  // 1.
  const uint16_t word = static_cast<uint16_t>(depth);
  return PutValue(LockClass(), kLockDepth, kZrTypeWord, &word, op);
}
int ZrPersistentLockQuery::SortBydepth(ZrSortOp order) {
  return PutSortBy(LockClass(), kLockDepth, kZrTypeWord, order);
}

// ---- Check-out properties

ZrCheckOutPropertyQuery::ZrCheckOutPropertyQuery(ZrBase* base, ZrQueryType type)
    : ZrPersistentPropertyQuery(base, &CheckOutClass(), type) {}

const ZrClassIdentifier& ZrCheckOutPropertyQuery::GetClassIdentifier() const {
  return ZrCheckOutProperty::Identifier();
}

// Despite its name the id is a date-time value, and both the setter and the sort must use that
// type code.
int ZrCheckOutPropertyQuery::SetworkspaceId(const ZrDateTime& workspaceId, unsigned short op) {
  return PutValue(CheckOutClass(), kCheckOutWorkspaceId, kZrTypeDateTime, &workspaceId, op);
}
int ZrCheckOutPropertyQuery::SortByworkspaceId(ZrSortOp order) {
  return PutSortBy(CheckOutClass(), kCheckOutWorkspaceId, kZrTypeDateTime, order);
}

int ZrCheckOutPropertyQuery::SetuserName(const ZrString& userName, unsigned short op) {
  return PutValue(CheckOutClass(), kCheckOutUserName, kZrTypeString, &userName, op);
}
int ZrCheckOutPropertyQuery::SortByuserName(ZrSortOp order) {
  return PutSortBy(CheckOutClass(), kCheckOutUserName, kZrTypeString, order);
}

// The condition on the lock member is itself a query over the lock class, whose id is passed along
// with it. A null query is refused before anything is put into this one.
int ZrCheckOutPropertyQuery::SetpPersLock(const ZrPersistentLockQuery* locks) {
  if (locks == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return PutSubQuery(CheckOutClass(), kCheckOutLock, const_cast<ZrPersistentLockQuery*>(locks), 0, 0, &LockClass());
}

// This overload names one particular lock object instead of describing it by conditions. Null is
// an error here, whereas Setobj accepts a null object.
int ZrCheckOutPropertyQuery::SetpPersLock(const ZrPersistentLock* lock) {
  if (lock == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return PutObjId(CheckOutClass(), kCheckOutLock, 1, lock, 0, 0);
}

// ---- Deleted-object properties

ZrDeletedPropertyQuery::ZrDeletedPropertyQuery(ZrBase* base, ZrQueryType type)
    : ZrPersistentPropertyQuery(base, &ZrDeletedProperty::Identifier().GetLocalClassId(), type) {}

const ZrClassIdentifier& ZrDeletedPropertyQuery::GetClassIdentifier() const {
  return ZrDeletedProperty::Identifier();
}

// ---- Workspace records

ZrPersistentWorkspaceQuery::ZrPersistentWorkspaceQuery(ZrBase* base, ZrQueryType type)
    : ZrGenericQuery(base, &WorkspaceClass(), type, 0) {}

ZrPersistentWorkspaceQuery::ZrPersistentWorkspaceQuery(ZrBase* base, ZrMetaTypeHandle* handle, ZrQueryType type)
    : ZrGenericQuery(base, handle, type, 0) {}

// The class id given here sets only the class of the query; the setters below go on addressing
// their members through WorkspaceClass().
ZrPersistentWorkspaceQuery::ZrPersistentWorkspaceQuery(ZrBase* base, const ZrClassId* classId, ZrQueryType type)
    : ZrGenericQuery(base, classId, type, 0) {}

const ZrClassIdentifier& ZrPersistentWorkspaceQuery::GetClassIdentifier() const {
  return ZrPersistentWorkspace::Identifier();
}

int ZrPersistentWorkspaceQuery::SetworkspaceId(const ZrDateTime& workspaceId, unsigned short op) {
  return PutValue(WorkspaceClass(), kWorkspaceId, kZrTypeDateTime, &workspaceId, op);
}
int ZrPersistentWorkspaceQuery::SortByworkspaceId(ZrSortOp order) {
  return PutSortBy(WorkspaceClass(), kWorkspaceId, kZrTypeDateTime, order);
}

int ZrPersistentWorkspaceQuery::SetworkspaceName(const ZrString& workspaceName, unsigned short op) {
  return PutValue(WorkspaceClass(), kWorkspaceName, kZrTypeString, &workspaceName, op);
}
int ZrPersistentWorkspaceQuery::SortByworkspaceName(ZrSortOp order) {
  return PutSortBy(WorkspaceClass(), kWorkspaceName, kZrTypeString, order);
}

int ZrPersistentWorkspaceQuery::SetworkspaceServer(const ZrString& workspaceServer, unsigned short op) {
  return PutValue(WorkspaceClass(), kWorkspaceServer, kZrTypeString, &workspaceServer, op);
}
int ZrPersistentWorkspaceQuery::SortByworkspaceServer(ZrSortOp order) {
  return PutSortBy(WorkspaceClass(), kWorkspaceServer, kZrTypeString, order);
}

int ZrPersistentWorkspaceQuery::SetcreatorName(const ZrString& creatorName, unsigned short op) {
  return PutValue(WorkspaceClass(), kWorkspaceCreator, kZrTypeString, &creatorName, op);
}
int ZrPersistentWorkspaceQuery::SortBycreatorName(ZrSortOp order) {
  return PutSortBy(WorkspaceClass(), kWorkspaceCreator, kZrTypeString, order);
}

// Finds the properties attached to one object by querying the extent on obj. On success count is
// the number of matches, not of slots written: with room 2 and five matches it is 5, yet only
// found[0] and found[1] are set. Callers must stop at the smaller of the two and skip null slots.
int ZrFindPersistentProperties(ZrAllSet& extent, const ZrRef& ref, ZrPersistentProperty** found, int room,
                               int& count) {
  count = 0;
  ZrBase* base = extent.GetBase();
  // With a single condition and no operators there is nothing to reorder, so the query can be
  // declared prefix from the start and ConvertToQTree builds its tree without a conversion.
  ZrPersistentPropertyQuery query(base, ZrPrefixQuery);
  // Properties name their object without its record id.
  const ZrRef object(ZrObjId(0, ref.id.low, ref.id.high), ref.database, ref.classId);
  int result = query.Setobj(object);
  ZrObjectSet matches(ZrACCESS_POINTER, ZrSET_L, base, 0, nullptr);
  // A failed Setobj skips the search, which would otherwise run without its condition. Positive
  // results count as warnings and go on.
  if (result >= 0) result = extent.Query(&query, &matches, nullptr, nullptr, nullptr);
  // This comes before the error return so that the sub-queries are released on both paths.
  query.FreeSubQueries();
  if (result < 0) return result;
  // Set only after success, so a caller that gets an error sees the 0 from the start.
  count = static_cast<int>(matches.GetNum());
  for (int i = 0; i < count && i < room; ++i) {
    ZrObject* object = nullptr;
    // Cleared first, so a match that cannot be fetched leaves a null slot and the later matches
    // keep their positions.
    found[i] = nullptr;
    if (matches.baseGet(&object, i, ZrSTART, nullptr, nullptr) != 0 || object == nullptr) continue;
    found[i] = dynamic_cast<ZrPersistentProperty*>(object);
    // An object of another class is given back here because the caller gets no pointer through
    // which to do it. Those stored in found are not given back by this function.
    if (found[i] == nullptr) matches.Unget(object, nullptr, nullptr);
  }
  return 0;
}
