// The visitors' forwarding chains and the Accept of meta types and members:
// a description or member finds its exact kind through the kind casts (the
// most special kind first) and calls the handler of that name.
#include "zrfunctor.h"

#include <cassert>

#include "zrerrcodes.h"
#include "zridxcodes.h"
#include "zridxdesc.h"
#include "zrmember.h"
#include "zrmetatype.h"

// ---- ZrMetaTypeFunctor

ZrMetaTypeFunctor::ZrMetaTypeFunctor(const ZrMetaTypeFunctor&) { assert(!"a visitor is not copied"); }
ZrMetaTypeFunctor::~ZrMetaTypeFunctor() = default;

// A null description counts as nothing to visit and answers 0, whereas Accept treats a null
// functor as an error.
int ZrMetaTypeFunctor::operator()(ZrMetaType* type) { return type != nullptr ? type->Accept(this) : 0; }
// End of every forwarding chain for descriptions. Each default handler passes to the next broader
// kind, so a visitor overrides just the level it cares about: with HandleZrMetaClass overridden
// alone, a persistent container still arrives there by way of HandleZrMetaPersContainer and
// HandleZrMetaPersClass.
int ZrMetaTypeFunctor::HandleZrMetaType(ZrMetaType*) { return 0; }
int ZrMetaTypeFunctor::HandleZrMetaClass(ZrMetaClass* type) { return HandleZrMetaType(type); }
int ZrMetaTypeFunctor::HandleZrMetaPersClass(ZrMetaPersClass* type) { return HandleZrMetaClass(type); }
int ZrMetaTypeFunctor::HandleZrMetaNonPersClass(ZrMetaNonPersClass* type) { return HandleZrMetaClass(type); }
int ZrMetaTypeFunctor::HandleZrMetaPersContainer(ZrMetaPersContainer* type) { return HandleZrMetaPersClass(type); }
// On-demand references are no classes in this chain; they go straight to HandleZrMetaType and
// bypass a HandleZrMetaClass override.
int ZrMetaTypeFunctor::HandleZrMetaOnDemand(ZrMetaOnDemand* type) { return HandleZrMetaType(type); }
int ZrMetaTypeFunctor::HandleZrMetaContainer(ZrMetaContainer* type) { return HandleZrMetaType(type); }
int ZrMetaTypeFunctor::HandleZrMetaSet(ZrMetaSet* type) { return HandleZrMetaContainer(type); }
int ZrMetaTypeFunctor::HandleZrMetaClassSet(ZrMetaClassSet* type) { return HandleZrMetaSet(type); }
// The longest chain: persistent class set, class set, set, container, then the plain type.
int ZrMetaTypeFunctor::HandleZrMetaPersClassSet(ZrMetaPersClassSet* type) { return HandleZrMetaClassSet(type); }
int ZrMetaTypeFunctor::HandleZrMetaNonPersClassSet(ZrMetaNonPersClassSet* type) {
  return HandleZrMetaClassSet(type);
}
int ZrMetaTypeFunctor::HandleZrMetaTypeSet(ZrMetaTypeSet* type) { return HandleZrMetaSet(type); }
int ZrMetaTypeFunctor::HandleZrMetaOnDemandSet(ZrMetaOnDemandSet* type) { return HandleZrMetaSet(type); }
int ZrMetaTypeFunctor::HandleZrMetaContainerSet(ZrMetaContainerSet* type) { return HandleZrMetaSet(type); }
int ZrMetaTypeFunctor::HandleZrMetaBasicType(ZrMetaBasicType* type) { return HandleZrMetaType(type); }

// Picks one handler by the first cast that succeeds and returns that handler's answer unchanged. A
// new kind needs its test ahead of the broader kind its handler forwards to.
int ZrMetaType::Accept(ZrMetaTypeFunctor* functor) {
  if (functor == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // A persistent container is also a persistent class, so it has to be tested first; the next test
  // would otherwise claim it and its own handler would be skipped.
  if (ZrMetaPersContainer* t = Cast2ZrMetaPersContainer()) return functor->HandleZrMetaPersContainer(t);
  if (ZrMetaPersClass* t = Cast2ZrMetaPersClass()) return functor->HandleZrMetaPersClass(t);
  if (ZrMetaNonPersClass* t = Cast2ZrMetaNonPersClass()) return functor->HandleZrMetaNonPersClass(t);
  // Reached only by class descriptions that are neither persistent nor non-persistent.
  if (ZrMetaClass* t = Cast2ZrMetaClass()) return functor->HandleZrMetaClass(t);
  if (ZrMetaOnDemand* t = Cast2ZrMetaOnDemand()) return functor->HandleZrMetaOnDemand(t);
  if (ZrMetaPersClassSet* t = Cast2ZrMetaPersClassSet()) return functor->HandleZrMetaPersClassSet(t);
  if (ZrMetaNonPersClassSet* t = Cast2ZrMetaNonPersClassSet()) return functor->HandleZrMetaNonPersClassSet(t);
  // Stands after both special class sets and before the general set, for the same reason as the
  // order among the classes.
  if (ZrMetaClassSet* t = Cast2ZrMetaClassSet()) return functor->HandleZrMetaClassSet(t);
  if (ZrMetaTypeSet* t = Cast2ZrMetaTypeSet()) return functor->HandleZrMetaTypeSet(t);
  if (ZrMetaOnDemandSet* t = Cast2ZrMetaOnDemandSet()) return functor->HandleZrMetaOnDemandSet(t);
  if (ZrMetaContainerSet* t = Cast2ZrMetaContainerSet()) return functor->HandleZrMetaContainerSet(t);
  if (ZrMetaSet* t = Cast2ZrMetaSet()) return functor->HandleZrMetaSet(t);
  if (ZrMetaContainer* t = Cast2ZrMetaContainer()) return functor->HandleZrMetaContainer(t);
  if (ZrMetaBasicType* t = Cast2ZrMetaBasicType()) return functor->HandleZrMetaBasicType(t);
  // No cast matched, so the description is handled as a plain type instead of being reported as an
  // error.
  return functor->HandleZrMetaType(this);
}

// ---- ZrMemberFunctor

ZrMemberFunctor::ZrMemberFunctor(const ZrMemberFunctor&) { assert(!"a visitor is not copied"); }
ZrMemberFunctor::~ZrMemberFunctor() = default;

int ZrMemberFunctor::operator()(ZrMember* member) { return member != nullptr ? member->Accept(this) : 0; }
// End of the member chains; a visitor that overrides nothing answers 0 for every member.
int ZrMemberFunctor::HandleZrMember(ZrMember*) { return 0; }
int ZrMemberFunctor::HandleZrClassMember(ZrClassMember* member) { return HandleZrMember(member); }
int ZrMemberFunctor::HandleZrPersClassMember(ZrPersClassMember* member) { return HandleZrClassMember(member); }
int ZrMemberFunctor::HandleZrNonPersClassMember(ZrNonPersClassMember* member) {
  return HandleZrClassMember(member);
}
int ZrMemberFunctor::HandleZrOnDemandMember(ZrOnDemandMember* member) { return HandleZrMember(member); }
int ZrMemberFunctor::HandleZrTypeMember(ZrTypeMember* member) { return HandleZrMember(member); }
int ZrMemberFunctor::HandleZrContainerMember(ZrContainerMember* member) { return HandleZrMember(member); }
// Unlike the descriptions, where a persistent container forwards to the persistent class, a
// container member never reaches the class member handlers. A visitor that wants both must
// override both branches.
int ZrMemberFunctor::HandleZrPersContainerMember(ZrPersContainerMember* member) {
  return HandleZrContainerMember(member);
}

// Same scheme as for descriptions: the special member kinds are tested before the general ones,
// and the handler's answer is returned as it is.
int ZrMember::Accept(ZrMemberFunctor* functor) {
  if (functor == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (ZrPersContainerMember* m = Cast2ZrPersContainerMember()) return functor->HandleZrPersContainerMember(m);
  if (ZrContainerMember* m = Cast2ZrContainerMember()) return functor->HandleZrContainerMember(m);
  if (ZrPersClassMember* m = Cast2ZrPersClassMember()) return functor->HandleZrPersClassMember(m);
  if (ZrNonPersClassMember* m = Cast2ZrNonPersClassMember()) return functor->HandleZrNonPersClassMember(m);
  if (ZrClassMember* m = Cast2ZrClassMember()) return functor->HandleZrClassMember(m);
  if (ZrOnDemandMember* m = Cast2ZrOnDemandMember()) return functor->HandleZrOnDemandMember(m);
  if (ZrTypeMember* m = Cast2ZrTypeMember()) return functor->HandleZrTypeMember(m);
  return functor->HandleZrMember(this);
}

// ---- ZrIdxEntryFunctor

int ZrIdxEntry::Accept(ZrIdxEntryFunctor* functor) {
  if (functor == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // Stays in scope while the handler below runs, so the Accept calls made for the components of a
  // compound happen inside its lifetime. This matters for a compound that contains itself, whose
  // descent would otherwise not end.
  ZrIdxEntryNesting nesting;
  if (nesting.TooDeep()) return ERR_ZR_INDEX_DESC_PROBLEM;
  // The default compound handler calls back into Accept for each component, which makes this the
  // recursive branch.
  if (ZrIdxCompoundEntry* e = cast2ZrIdxCompoundEntry()) return functor->HandleZrIdxCompoundEntry(e);
  if (ZrIdxFulltextEntry* e = cast2ZrIdxFulltextEntry()) return functor->HandleZrIdxFulltextEntry(e);
  if (ZrIdxClassEntry* e = cast2ZrIdxClassEntry()) return functor->HandleZrIdxClassEntry(e);
  if (ZrIdxMemberEntry* e = cast2ZrIdxMemberEntry()) return functor->HandleZrIdxMemberEntry(e);
  return functor->HandleZrIdxEntry(this);
}

ZrIdxEntryFunctor::ZrIdxEntryFunctor(const ZrIdxEntryFunctor&) { assert(!"a visitor is not copied"); }
ZrIdxEntryFunctor::~ZrIdxEntryFunctor() = default;

int ZrIdxEntryFunctor::operator()(ZrIdxEntry* entry) { return entry != nullptr ? entry->Accept(this) : 0; }
// Default for the single entries. The member, class and fulltext handlers forward here directly,
// without a level between them.
int ZrIdxEntryFunctor::HandleZrIdxEntry(ZrIdxEntry*) { return 0; }
int ZrIdxEntryFunctor::HandleZrIdxMemberEntry(ZrIdxMemberEntry* entry) { return HandleZrIdxEntry(entry); }
int ZrIdxEntryFunctor::HandleZrIdxClassEntry(ZrIdxClassEntry* entry) { return HandleZrIdxEntry(entry); }
int ZrIdxEntryFunctor::HandleZrIdxFulltextEntry(ZrIdxFulltextEntry* entry) { return HandleZrIdxEntry(entry); }
// The handlers' answers do not stop the walk; a component nested too deep
// (the compound nested in itself) ends it with that answer.
int ZrIdxEntryFunctor::HandleZrIdxCompoundEntry(ZrIdxCompoundEntry* entry) {
  // The compound itself is not passed to HandleZrIdxEntry; just its components are visited. A
  // visitor that overrides this handler takes over the descent too and must visit the components
  // itself if it needs them.
  ZrIdxEntry* component = nullptr;
  // Any nonzero answer of Get or a null component ends the loop as the normal end of the list.
  // With two components, positions 0 and 1 are visited and the failing Get at 2 leads to the 0
  // below. The comparison looks at the value alone, so a handler that returns
  // ERR_ZR_INDEX_DESC_PROBLEM for its own reasons also stops the walk.
  for (long position = 0; entry->Get(component, position, ZrSTART) == 0 && component != nullptr; ++position)
    if ((*this)(component) == ERR_ZR_INDEX_DESC_PROBLEM) return ERR_ZR_INDEX_DESC_PROBLEM;
  return 0;
}
