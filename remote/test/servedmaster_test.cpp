// A served database of a master dictionary: sub-dictionary "s1"
// (imported) holds A and B, "s2" holds A and C, so C of "s2" shares its
// local number 101 with B of "s1" while the master numbers C 10001. A
// client stores objects of both classes through the server; the server's
// buckets keep each class's objects apart by the master's numbers, as the
// database opened locally afterwards shows.
#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "noderoad.h"
#include "serverchild.h"
#include "zrallset.h"
#include "zrcanonobj.h"
#include "zrmemberaccessor.h"
#include "zrmetatypehandle.h"
#include "zrobjspace.h"
#include "zrondemand.h"
#include "zrtypemgr.h"

namespace {

using bucketdb::AsApplication;

ZrMetaPersClass* Class(ZrClassDict* dict, const char* name) {
  auto* desc = new ZrMetaPersClass(dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString(name));
  auto* member = new ZrTypeMember(dict, nullptr, ZrNoSurrTuple);
  member->SetName(ZrString("n"));
  member->SetTypeId(kZrTypeLong);
  desc->AppendMember(member);
  return desc;
}

int MakeSub(const TempDir& dir, const char* name, std::initializer_list<const char*> classes) {
  ZrClassDict dict;
  int r = dict.Connect(ZrString("LOCAL"));
  if (r == 0) r = dict.Create(ZrString((dir / name).c_str()), 4, 0, nullptr);
  if (r == 0) r = dict.BeginModify();
  for (const char* cls : classes) {
    unsigned short flags = 0;
    if (r >= 0) r = dict.AddDesc(Class(&dict, cls), flags, 0, nullptr);
  }
  if (r >= 0) r = dict.Link();
  if (r >= 0) r = dict.EndModify();
  const int closed = dict.Close();
  return r < 0 ? r : closed;
}

// The sub-dictionaries, the master "M" and the empty database "db", made in
// a child; the server child then makes none.
std::string PrepareMaster(const TempDir& dir) {
  return AsApplication(dir, "maker", [&] {
    int r = MakeSub(dir, "s1", {"A", "B"});
    if (r == 0) r = MakeSub(dir, "s2", {"A", "C"});
    ZrMasterDict master;
    if (r == 0) r = master.Connect(ZrString("LOCAL"));
    ZrParameterSet parameters;
    parameters.Append(ZrString("Import"), ZrString((dir / "s1").c_str()), 0);
    if (r == 0) r = master.Create(ZrString((dir / "M").c_str()), 4, 0, &parameters);
    if (r == 0) r = master.AddDictionary(ZrString((dir / "s2").c_str()));
    ZrBase db;
    if (r == 0) r = db.Connect(ZrString("LOCAL"));
    if (r == 0) r = db.Create(ZrString((dir / "db").c_str()), ZrString(""), &master, nullptr);
    if (r == 0) r = db.Close();
    const int closed = master.Close();
    if (r == 0) r = closed;
    if (r == 0) std::ofstream(dir / "made") << "";
    return N(r);
  });
}

// The master, opened in the process, and its database opened at `server`
// ("LOCAL" or an address).
int Open(const TempDir& dir, const ZrString& server, ZrMasterDict& master, ZrBase& db) {
  int r = master.Connect(ZrString("LOCAL"));
  if (r == 0) r = master.Open(ZrString((dir / "M").c_str()), 1, nullptr, 0);
  if (r != 0) return 1000000 + r;
  r = db.Connect(server);
  if (r == 0) r = db.Open(ZrString((dir / "db").c_str()), 2, &master, 0);
  return r;
}

ZrMetaPersClass* ClassOf(ZrMasterDict& master, const ZrClassId& unique) {
  ZrMetaType* type = nullptr;
  master.FindDesc(type, unique);
  return type != nullptr ? type->Cast2ZrMetaPersClass() : nullptr;
}

int Store(ZrMasterDict& master, ZrBase& db, const ZrClassId& unique, int32_t value, std::string& text) {
  ZrMetaPersClass* desc = ClassOf(master, unique);
  if (desc == nullptr) return -1;
  auto* object = static_cast<ZrObject*>(ZrCanonicMakeObject(desc, nullptr, nullptr, ZrNoSurrTuple, nullptr));
  if (object == nullptr) return -1;
  int r = ZrMemberAccessor(object, ZrString("n")).Set(value);
  if (r == 0) r = object->Assign(&db, nullptr);
  if (r == 0) r = object->Store(FLAT, nullptr, nullptr);
  ZrRef ref;
  object->GetRef(ref);
  text += " @" + N(ref.classId.number);
  object->Forget(nullptr, nullptr);
  return r < 0 ? r : 0;
}

// Each class's extent as "<class>: <class><n> ...".
std::string Extents(ZrMasterDict& master, ZrBase& db) {
  std::string text;
  for (const ZrClassId& unique : {ZrClassId(101, 0), ZrClassId(10001, 0)}) {
    ZrMetaPersClass* desc = ClassOf(master, unique);
    if (desc == nullptr) return text + " no class";
    ZrAllSet* extent = desc->MakeExtent(&db);
    if (extent == nullptr) return text + " no extent";
    extent->_Assign(db.CurrentTransactionResource());
    text += " " + std::string(desc->GetName().StrGet()) + ":";
    ZrObject* object = nullptr;
    for (int r = extent->baseGet(&object, 0, ZrSTART, nullptr, nullptr); r == 0;
         r = extent->baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
      ZrMetaType* found = object->GetMetaTypeHandle()->GetClassDesc();
      int32_t n = 0;
      ZrMemberAccessor(object, ZrString("n")).Get(n);
      text += " " + std::string(found != nullptr ? found->GetName().StrGet() : "?") + N(n);
      extent->Unget(object, nullptr, nullptr);
    }
    delete extent;
  }
  return text;
}

// The loaded objects go before the database closes.
void DropObjects(ZrBase& db) {
  ZrMgr* mgr = db.GetAdmin() != nullptr ? db.GetAdmin()->GetZrMgr() : nullptr;
  if (mgr == nullptr) return;
  ZrObjectSpace& space = mgr->GetObjectSpace();
  while (ZrObject* object = space.GetNth(0)) {
    ZrRef ref;
    object->GetRef(ref);
    if (space.Remove(ref.id, object) != 0) break;
    delete object;
  }
}

}  // namespace

TEST(ServedMaster, ObjectsOfTwoClassesSharingALocalNumberKeepToTheirOwnServedBuckets) {
  TempDir dir;
  ASSERT_EQ(PrepareMaster(dir), "0");
  std::string served;
  {
    ServerChild server(dir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 3\n");
    ASSERT_TRUE(server.Ready()) << server.Console();
    served = AsApplication(dir, [&] {
      ZrMasterDict master;
      ZrBase db;
      std::string text = "open " + N(Open(dir, ZrString(("127.0.0.1:" + server.port).c_str()), master, db));
      ZrTransactionResource* resource = db.CurrentTransactionResource();
      ZrTransaction* transaction = resource != nullptr ? resource->GetTransaction() : nullptr;
      if (transaction == nullptr || transaction->Begin() < 0) return text + " no transaction";
      text += " store";
      const std::pair<ZrClassId, int32_t> made[] = {
          {ZrClassId(101, 0), 1}, {ZrClassId(101, 0), 2}, {ZrClassId(10001, 0), 11},
          {ZrClassId(10001, 0), 12}, {ZrClassId(10001, 0), 13}};
      for (const auto& step : made) {
        const int stored = Store(master, db, step.first, step.second, text);
        text += "=" + N(stored);
      }
      text += " commit " + N(transaction->Commit() >= 0 ? 0 : 1);
      if (transaction->Begin() < 0) return text + " no transaction";
      text += Extents(master, db);
      transaction->Commit();
      DropObjects(db);
      return text + " close " + N(db.Close()) + N(master.Close());
    });
    EXPECT_EQ(served,
              "open 0 store @101=0 @101=0 @10001=0 @10001=0 @10001=0 commit 0 B: B1 B2 C: C11 C12 C13 close 00")
        << server.Console();
  }
  // The server's buckets, read without it.
  const std::string local = AsApplication(dir, "reader", [&] {
    ZrMasterDict master;
    ZrBase db;
    std::string text = "open " + N(Open(dir, ZrString("LOCAL"), master, db));
    ZrTransactionResource* resource = db.CurrentTransactionResource();
    ZrTransaction* transaction = resource != nullptr ? resource->GetTransaction() : nullptr;
    if (transaction == nullptr || transaction->Begin() < 0) return text + " no transaction";
    text += Extents(master, db);
    transaction->Commit();
    DropObjects(db);
    return text + " close " + N(db.Close()) + N(master.Close());
  });
  EXPECT_EQ(local, "open 0 B: B1 B2 C: C11 C12 C13 close 00");
}
