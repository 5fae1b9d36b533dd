// A served database of a master dictionary: sub-dictionary "s1"
// (imported) holds A and B, "s2" holds A and C, so C of "s2" shares its
// local number 101 with B of "s1" while the master numbers C 10001. A
// client stores objects of both classes through the server; the server's
// buckets keep each class's objects apart by the master's numbers, as the
// database opened locally afterwards shows.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "noderoad.h"
#include "numberedmaster.h"
#include "serverchild.h"
#include "zrallset.h"

namespace {

using bucketdb::AsApplication;
using namespace numberedmaster;

// The sub-dictionaries, the master "M" and the empty database "db", made in
// a child; the server child then makes none.
std::string PrepareMaster(const TempDir& dir) {
  return AsApplication(dir, "maker", [&] {
    const int r = MakeMaster(dir.path());
    if (r == 0) std::ofstream(dir / "made") << "";
    return N(r);
  });
}

// The master opened at `masterServer` and its database at `server` ("LOCAL"
// or an address).
int Open(const TempDir& dir, const ZrString& masterServer, const ZrString& server, ZrMasterDict& master,
         ZrBase& db) {
  int r = master.Connect(masterServer);
  if (r == 0) r = master.Open(ZrString((dir / "M").c_str()), 1, nullptr, 0);
  if (r != 0) return 1000000 + r;
  r = db.Connect(server);
  if (r == 0) r = db.Open(ZrString((dir / "db").c_str()), 2, &master, 0);
  return r;
}

// Each class's extent as "<class>: <class><n> ...".
std::string Extents(ZrMasterDict& master, ZrBase& db) {
  std::string text;
  for (const ZrClassId& unique : {BClass(), CClass()}) {
    ZrMetaPersClass* desc = ClassOf(master, unique);
    if (desc == nullptr) return text + " no class";
    ZrAllSet* extent = desc->MakeExtent(&db);
    if (extent == nullptr) return text + " no extent";
    extent->_Assign(db.CurrentTransactionResource());
    text += " " + std::string(desc->GetName().StrGet()) + ":" + Contents(*extent);
    delete extent;
  }
  return text;
}

const char kStored[] =
    "open 0 store @101=0 @101=0 @10001=0 @10001=0 @10001=0 commit 0 B: B1 B2 C: C11 C12 C13 close 00";
const char kRead[] = "open 0 B: B1 B2 C: C11 C12 C13 close 00";

// Stores B1 B2 C11 C12 C13 through a server, the master opened through it
// too when `servedMaster`, and reads the extents back there; the result
// with the server's console when it differs.
std::string StoreThroughServer(const TempDir& dir, bool servedMaster) {
  ServerChild server(dir, std::string(kPlainServer) + "[servers\\%PORT%]\nverboseMode = 3\n");
  if (!server.Ready()) return "no server " + server.Console();
  const ZrString address(("127.0.0.1:" + server.port).c_str());
  const std::string served = AsApplication(dir, [&] {
    ZrMasterDict master;
    ZrBase db;
    std::string text = "open " + N(Open(dir, servedMaster ? address : ZrString("LOCAL"), address, master, db));
    ZrTransactionResource* resource = db.CurrentTransactionResource();
    ZrTransaction* transaction = resource != nullptr ? resource->GetTransaction() : nullptr;
    if (transaction == nullptr || transaction->Begin() < 0) return text + " no transaction";
    text += " store";
    const std::pair<ZrClassId, int32_t> made[] = {
        {BClass(), 1}, {BClass(), 2}, {CClass(), 11}, {CClass(), 12}, {CClass(), 13}};
    for (const auto& step : made) {
      ZrRef stored;
      const int code = Store(master, db, step.first, step.second, stored);
      text += " @" + N(stored.classId.number) + "=" + N(code);
    }
    text += " commit " + N(transaction->Commit() >= 0 ? 0 : 1);
    if (transaction->Begin() < 0) return text + " no transaction";
    text += Extents(master, db);
    transaction->Commit();
    DropLoadedObjects(db);
    return text + " close " + N(db.Close()) + N(master.Close());
  });
  return served == kStored ? served : served + "\n" + server.Console();
}

// The server's buckets, read without it.
std::string ReadLocally(const TempDir& dir) {
  return AsApplication(dir, "reader", [&] {
    ZrMasterDict master;
    ZrBase db;
    std::string text = "open " + N(Open(dir, ZrString("LOCAL"), ZrString("LOCAL"), master, db));
    ZrTransactionResource* resource = db.CurrentTransactionResource();
    ZrTransaction* transaction = resource != nullptr ? resource->GetTransaction() : nullptr;
    if (transaction == nullptr || transaction->Begin() < 0) return text + " no transaction";
    text += Extents(master, db);
    transaction->Commit();
    DropLoadedObjects(db);
    return text + " close " + N(db.Close()) + N(master.Close());
  });
}

}  // namespace

TEST(ServedMaster, ObjectsOfTwoClassesSharingALocalNumberKeepToTheirOwnServedBuckets) {
  TempDir dir;
  ASSERT_EQ(PrepareMaster(dir), "0");
  EXPECT_EQ(StoreThroughServer(dir, false), kStored);
  EXPECT_EQ(ReadLocally(dir), kRead);
}

// The master itself opened through the server: the server opens its
// sub-dictionaries as parts of that master.
TEST(ServedMaster, AMasterOpenedThroughTheServerOpensItsSubDictionariesThere) {
  TempDir dir;
  ASSERT_EQ(PrepareMaster(dir), "0");
  EXPECT_EQ(StoreThroughServer(dir, true), kStored);
  EXPECT_EQ(ReadLocally(dir), kRead);
}
