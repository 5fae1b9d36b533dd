// Members of class descriptions made in the tests' dictionaries: a member
// of a basic type, and a member that names another description (a
// reference, a collection, an embedded class).
#ifndef DICTMEMBERS_H
#define DICTMEMBERS_H

#include "zrclassdict.h"
#include "zrmember.h"

namespace jbindtest {

inline ZrMember* Typed(ZrClassDict* dict, const char* name, int type) {
  auto* member = new ZrTypeMember(dict, nullptr, ZrNoSurrTuple);
  member->SetTypeId(static_cast<char>(type));
  member->SetName(ZrString(name));
  member->SetAccessMethod(ZR_BY_VALUE);
  return member;
}

template <class Member>
ZrMember* Linked(ZrClassDict* dict, const char* name, const char* link, int access = ZR_BY_VALUE) {
  auto* member = new Member(dict, nullptr, ZrNoSurrTuple);
  member->SetName(ZrString(name));
  member->SetLinkName(ZrString(link));
  member->SetAccessMethod(access);
  return member;
}

}  // namespace jbindtest

#endif
