// The schema of the member-path tests and fuzz target: C : B with an
// embedded E, an on-demand reference to T and a set of T, in a dictionary
// that serves them from memory.
#ifndef PATHSCHEMA_H
#define PATHSCHEMA_H

#include "dictfixture.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrtypemgr.h"

namespace pathschema {

template <typename T>
T* AddMember(ZrMetaClass* cls, const char* name, const char* linkName, ZrMetaType* linked) {
  auto* member = new T(cls->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetName(ZrString(name));
  member->SetLinkName(ZrString(linkName));
  member->SetAccessMethod(ZR_BY_VALUE);
  member->SetLinkState(ZR_MEMBER_LINKED);
  if (linked != nullptr) member->SetResolvedType(linked->GetOwnHandle());
  cls->AppendMember(member);
  return member;
}

inline ZrTypeMember* AddTyped(ZrMetaClass* cls, const char* name, char type) {
  auto* member = AddMember<ZrTypeMember>(cls, name, "", nullptr);
  member->SetTypeId(type);
  return member;
}

// C : B, with an embedded E, an on-demand reference to T and a set of T.
struct Schema {
  TestDict dict;
  ZrMetaPersClass* base = dict.Add<ZrMetaPersClass>("B", ZrClassId(400, 0));
  ZrMetaPersClass* cls = dict.Add<ZrMetaPersClass>("C", ZrClassId(401, 0));
  ZrMetaNonPersClass* embedded = dict.Add<ZrMetaNonPersClass>("E", ZrClassId(402, 0));
  ZrMetaPersClass* target = dict.Add<ZrMetaPersClass>("T", ZrClassId(403, 0));
  ZrMetaOnDemand* onDemand = dict.Add<ZrMetaOnDemand>("TOnDemand", ZrClassId(404, 0));
  ZrMetaPersClassSet* set = dict.Add<ZrMetaPersClassSet>("TIndirectCSet", ZrClassId(405, 0));
  ZrTypeMember* x = AddTyped(base, "x", kZrTypeLong);
  ZrNonPersClassMember* a = AddMember<ZrNonPersClassMember>(cls, "a", "E", embedded);
  ZrOnDemandMember* od = AddMember<ZrOnDemandMember>(cls, "od", "TOnDemand", onDemand);
  ZrContainerMember* cont = AddMember<ZrContainerMember>(cls, "cont", "TIndirectCSet", set);
  ZrTypeMember* b = AddTyped(embedded, "b", kZrTypeShort);
  ZrTypeMember* t = AddTyped(target, "t", kZrTypeString);

  Schema() {
    auto* inherit = new ZrInherit;
    inherit->Assign(&dict, nullptr);
    inherit->SetBaseName(ZrString("B"));
    inherit->SetBaseHandle(base->GetOwnHandle());
    cls->AppendInherit(inherit);
    onDemand->SetTargetHandle(target->GetOwnHandle());
    set->SetElementDesc(target);
  }
};

}  // namespace pathschema

#endif
