// Classes of one 32-bit member "n" in generic (canonical) form under a
// master dictionary: the sub-dictionaries "s1" (imported) with A and B and
// "s2" with A and C, so that C of "s2" shares its local number 101 with B
// of "s1" while the master numbers C 10001; the master "M" and an empty
// database "db" over it; objects stored and shown as "<class><n>".
#ifndef NUMBEREDMASTER_H
#define NUMBEREDMASTER_H

#include <initializer_list>
#include <string>

#include "zradmin.h"
#include "zrcanonobj.h"
#include "zrclassdict.h"
#include "zrmember.h"
#include "zrmemberaccessor.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrobjspace.h"
#include "zrparset.h"
#include "zrtypemgr.h"

namespace numberedmaster {

// The master's numbers of B of "s1" and C of "s2".
inline ZrClassId BClass() { return ZrClassId(101, 0); }
inline ZrClassId CClass() { return ZrClassId(10001, 0); }

// A class with the 32-bit member "n".
inline ZrMetaPersClass* NumberedClass(ZrClassDict* dict, const char* name) {
  auto* desc = new ZrMetaPersClass(dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString(name));
  auto* member = new ZrTypeMember(dict, nullptr, ZrNoSurrTuple);
  member->SetName(ZrString("n"));
  member->SetTypeId(kZrTypeLong);
  desc->AppendMember(member);
  return desc;
}

// A new dictionary at `path` with the classes added in one modification.
inline int MakeSub(const std::string& path, std::initializer_list<const char*> classes) {
  ZrClassDict dict;
  int r = dict.Connect(ZrString("LOCAL"));
  if (r == 0) r = dict.Create(ZrString(path.c_str()), 4, 0, nullptr);
  if (r == 0) r = dict.BeginModify();
  for (const char* cls : classes) {
    unsigned short flags = 0;
    if (r >= 0) r = dict.AddDesc(NumberedClass(&dict, cls), flags, 0, nullptr);
  }
  if (r >= 0) r = dict.Link();
  if (r >= 0) r = dict.EndModify();
  const int closed = dict.Close();
  return r < 0 ? r : closed;
}

// "s1", "s2", the master "M" and the database "db" in `dir`.
inline int MakeMaster(const std::string& dir) {
  int r = MakeSub(dir + "/s1", {"A", "B"});
  if (r == 0) r = MakeSub(dir + "/s2", {"A", "C"});
  if (r != 0) return r;
  ZrMasterDict master;
  r = master.Connect(ZrString("LOCAL"));
  ZrParameterSet parameters;
  parameters.Append(ZrString("Import"), ZrString((dir + "/s1").c_str()), 0);
  if (r == 0) r = master.Create(ZrString((dir + "/M").c_str()), 4, 0, &parameters);
  if (r == 0) r = master.AddDictionary(ZrString((dir + "/s2").c_str()));
  ZrBase db;
  if (r == 0) r = db.Connect(ZrString("LOCAL"));
  if (r == 0) r = db.Create(ZrString((dir + "/db").c_str()), ZrString(""), &master, nullptr);
  if (r == 0) r = db.Close();
  const int closed = master.Close();
  return r != 0 ? r : closed;
}

// The class the master numbers `unique`, or null.
inline ZrMetaPersClass* ClassOf(ZrMasterDict& master, const ZrClassId& unique) {
  ZrMetaType* type = nullptr;
  master.FindDesc(type, unique);
  return type != nullptr ? type->Cast2ZrMetaPersClass() : nullptr;
}

// A generic object of the class `unique` with n = `value`, stored; its
// reference in `stored`. 0 or the failing code (-1 without class or object).
inline int Store(ZrMasterDict& master, ZrBase& db, const ZrClassId& unique, int32_t value, ZrRef& stored) {
  ZrMetaPersClass* desc = ClassOf(master, unique);
  if (desc == nullptr) return -1;
  auto* object = static_cast<ZrObject*>(ZrCanonicMakeObject(desc, nullptr, nullptr, ZrNoSurrTuple, nullptr));
  if (object == nullptr) return -1;
  int r = ZrMemberAccessor(object, ZrString("n")).Set(value);
  if (r == 0) r = object->Assign(&db, nullptr);
  if (r == 0) r = object->Store(FLAT, nullptr, nullptr);
  object->GetRef(stored);
  object->Forget(nullptr, nullptr);
  return r < 0 ? r : 0;
}

// "<class name><n>" of an object.
inline std::string Shown(ZrObject* object) {
  ZrMetaType* found = object->GetMetaTypeHandle()->GetClassDesc();
  int32_t n = 0;
  ZrMemberAccessor(object, ZrString("n")).Get(n);
  const char* name = found != nullptr ? found->GetName().StrGet() : nullptr;
  return std::string(name != nullptr ? name : "?") + std::to_string(n);
}

// The objects of `set` in its order, " <class><n>" each.
inline std::string Contents(ZrObjectSet& set) {
  std::string text;
  ZrObject* object = nullptr;
  for (int got = set.baseGet(&object, 0, ZrSTART, nullptr, nullptr); got == 0;
       got = set.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    text += " " + Shown(object);
    set.Unget(object, nullptr, nullptr);
  }
  return text;
}

// The objects loaded into the database's object space go before it closes.
inline void DropLoadedObjects(ZrBase& db) {
  ZrMgr* mgr = db.GetAdmin() != nullptr ? db.GetAdmin()->GetZrMgr() : nullptr;
  if (mgr == nullptr) return;
  ZrObjectSpace& space = mgr->GetObjectSpace(db.CurrentTransactionResource());
  while (ZrObject* object = space.GetNth(0)) {
    ZrRef ref;
    object->GetRef(ref);
    if (space.Remove(ref.id, object) != 0) break;
    delete object;
  }
}

}  // namespace numberedmaster

#endif
