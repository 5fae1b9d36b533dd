// A workspace of a parent database whose class has a member index checks
// its changes in: an object checked out and changed, one deleted and one
// added. The parent's extent, walked by identifier and by the index right
// after the check-in, in the same process and in another, holds each
// object once with its checked-in value.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <new>
#include <string>

#include "child.h"
#include "tempdir.h"
#include "zrinit.h"
#include "zradmin.h"
#include "zrallset.h"
#include "zrassoc.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrdictvers.h"
#include "zrfactab.h"
#include "zrfootprint.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"
#include "zrworkspace.h"
#include "zrsysclass.h"
#include "zridxdesc.h"
#include "zrindexmp.h"

namespace {

std::string N(long value) { return std::to_string(value); }

const ZrClassIdentifier kPieceClass(0, 100, nullptr);

// The default form serves as the sample for PieceOffsets, the form with a value makes new objects
// in the test, and the third is called by MakePiece.
class Piece : public ZrObject {
 public:
  Piece() = default;
  explicit Piece(int32_t v) : value(v) {}
  Piece(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry) : ZrObject(base, id, entry) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kPieceClass; }
  int32_t value = 0;
};

class PieceExtent : public ZrAllSet {
 public:
  explicit PieceExtent(ZrBase* base) : ZrAllSet(base, nullptr) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return kPieceClass; }
};

// With memory given, the piece is built in place there; without it, a new one is allocated.
void* MakePiece(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& entry, void* memory) {
  return memory != nullptr ? new (memory) Piece(base, id, entry) : new Piece(base, id, entry);
}
// Index 0 answers the distance of value from the start of the object, any other index 0. Without
// an object the static sample is measured, so the function also works before a piece exists.
int PieceOffsets(const ZrClassIdentifier*, int, int index, void* object) {
  static const Piece sample;
  const Piece* piece = object != nullptr ? static_cast<const Piece*>(object) : &sample;
  return index == 0 ? static_cast<int>(reinterpret_cast<const char*>(&piece->value) -
                                       reinterpret_cast<const char*>(piece))
                    : 0;
}
// The table is passed on without a length, so the row of null pointers has to stay last.
ZrFactoryTab kPieceRows[] = {
    {&kPieceClass, MakePiece, PieceOffsets, nullptr, nullptr, {0, 0, 0, 0, 0}, sizeof(Piece), nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, {0, 0, 0, 0, 0}, 0, nullptr, nullptr}};

// Builds the class from the inside out: the member, then an index on it, then the descriptor that
// carries both into the dictionary. The member name in the index entry must match the declared
// member, and SortBy later asks for it by the same name. The caller has to have opened the
// dictionary for changes with BeginModify.
int DeclarePiece(ZrClassDict& dict) {
  auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString("Piece"));
  auto* value = new ZrTypeMember(&dict, nullptr, ZrNoSurrTuple);
  value->SetName(ZrString("value"));
  value->SetTypeId(kZrTypeLong);
  desc->AppendMember(value);
  auto* key = new ZrIdxMemberEntry(&dict, nullptr, ZrNoSurrTuple);
  key->SetMemberName(ZrString("value"));
  auto* definition = new ZrIdxDesc(&dict, nullptr, ZrNoSurrTuple);
  definition->SetClassName(ZrString("Piece"));
  definition->SetIndexName(ZrString("byValue"));
  definition->AppendIdxEntry(key);
  auto* index = new ZrIndexDesc(&dict, nullptr, ZrNoSurrTuple);
  index->SetIndexName(ZrString("byValue"));
  index->SetDesc(definition);
  desc->AppendIdxDesc(index);
  unsigned short flags = 0;
  return dict.AddDesc(desc, flags, 0, nullptr);
}

// The values of the stored pieces in the extent's order, and the walk's
// end.
std::string Walk(ZrAllSet& extent) {
  // The first get starts at the beginning, the later ones step one on from the current object. The
  // code that stops the loop is added to the text, so "1 2 -2005" means two pieces and a normal
  // end, and a walk broken off by another error looks different. The value is read before Unget
  // gives the object back.
  std::string text;
  ZrObject* object = nullptr;
  int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  for (; r == 0; r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    text += N(static_cast<Piece*>(object)->value) + " ";
    extent.Unget(object, nullptr, nullptr);
  }
  return text + N(r);
}

// By identifier, then by the member index.
std::string Values(ZrBase* base) {
  // A new extent is made for each call, so nothing is carried over from an earlier walk. Both
  // walks are needed because the index is kept apart from the objects and could miss a change or
  // hold an entry twice. The expected 3 before 11 also shows that the index sorts by number and
  // not by text.
  PieceExtent extent(base);
  std::string text = Walk(extent);
  int sorted = extent.SortBy(ZrString("value"), static_cast<ZrSortOp>(0));
  return text + " / " + (sorted == 0 ? Walk(extent) : "sort " + N(sorted));
}

// Turns the dictionary's times into the strings that ZrAssoc takes for the created and modified
// stamps.
std::string StampText(const ZrDateTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.date.year, t.date.month, t.date.day, t.time.hour,
                t.time.minute, t.time.second);
  return text;
}

// The runtime of a process that uses the factories of its classes.
template <typename Body>
std::string InFactoryRuntime(const TempDir& dir, Body body) {
  return InChild([&] {
    // Settings of the surrounding environment are removed, and an empty configuration file is
    // named, before InitZARN runs, so the outcome does not depend on the machine.
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / "test.cfg") << "";
    setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    if (InitZARN(ZrNoTransactionBehavior, "app", 1) < 0) return std::string("<no runtime>");
    // The body's own objects, databases and dictionary included, are destroyed when it returns,
    // and so before the runtime is shut down.
    std::string text = body(dir.path());
    DeinitZARN();
    return text;
  });
}

}  // namespace

// Nearly every call adds its return code to one text, which is compared as a whole at the end. A
// failure then shows how far the sequence got, and not just the first wrong value.
TEST(CheckInWalk, TheParentsWalksAfterACheckInHoldEachObjectOnceWithItsCheckedInValue) {
  TempDir shared;
  std::string out = InFactoryRuntime(shared, [](const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString schema("dict");
    std::string text, created, modified;
    const std::string dictName = dir + "/dict", dbName = dir + "/db", wsName = dir + "/ws";
    {
      ZrClassDict dict;
      // Each step runs only if r is still 0, so the first error code is kept and reported after
      // "made".
      int r = dict.Connect(ZrString("LOCAL"));
      if (r == 0) r = dict.Create(ZrString(dictName.c_str()), 4, 0, nullptr);
      if (r == 0) r = dict.BeginModify();
      if (r == 0) r = DeclarePiece(dict);
      if (r == 0) r = dict.Link();
      if (r == 0) r = dict.EndModify();
      ZrDictVersInfo stamps;
      // The stamps are read after EndModify, so they belong to the finished dictionary that is
      // opened again below.
      if (r == 0) r = dict.GetAdmin()->GetDictVersInfo(stamps);
      created = StampText(stamps.time1);
      modified = StampText(stamps.time2);
      ZrBase base;
      if (r == 0) r = base.Connect(ZrString("LOCAL"));
      if (r == 0) r = base.Create(ZrString(dbName.c_str()), ZrString(""), &dict, nullptr);
      if (r == 0) r = base.Close();
      dict.Close();
      text += "made " + N(r);
    }
    // Declared before the dictionary and the databases, so the association outlives them.
    ZrAssoc assoc(&schema, kPieceRows, created.c_str(), modified.c_str());
    ZrClassDict dict;
    ZrBase parent;
    text += " open " + N(dict.Connect(ZrString("LOCAL")));
    text += N(dict.Open(ZrString(dictName.c_str()), 4, nullptr, 1));
    text += N(parent.Connect(ZrString("LOCAL")));
    text += N(parent.Open(ZrString(dbName.c_str()), 2, &dict, 1));
    ZrRef refs[2];
    for (int v : {1, 2}) {
      auto* piece = new Piece(v);
      text += " piece " + N(piece->Assign(&parent, nullptr));
      text += N(piece->Store(FLAT, nullptr, nullptr));
      // The reference is taken after the piece has its place in the parent. The one to the second
      // piece is needed later to mark it as deleted, when the object itself has long been
      // forgotten.
      piece->GetRef(refs[v - 1]);
      piece->Forget(nullptr, nullptr);
    }
    text += " parent " + Values(&parent);
    text += " | create " + N(parent.CreateWorkspace(ZrString(wsName.c_str()), 0, nullptr));
    ZrWorkspace workspace(&parent);
    text += " open " + N(workspace.Connect(ZrString("LOCAL")));
    text += N(workspace.Open(ZrString(wsName.c_str()), 2, &dict, 1));
    // The checkout is a bracket: begin, fetch the object from the parent, transfer it, commit. The
    // first object by identifier is the piece with value 1.
    text += " | begin " + N(workspace.BeginCheckOut());
    PieceExtent extent(&parent);
    ZrObject* object = nullptr;
    text += " get " + N(extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr));
    ZrFootPrintList* prints = nullptr;
    unsigned short mode = ZrWorkspace::kCheckOutLockMode;
    ZrString name = workspace.GetLogicalName();
    ZrMgr* mgr = workspace.GetAdmin()->GetZrMgr();
    text += " out " + N(mgr->TransferObjects(object, FLAT, prints, ZrWorkspace::kTransferCheckOutAgain, &mode, &name));
    text += " commit " + N(workspace.CommitCheckOut());
    // Changed only after the checkout is committed, so the store goes to the workspace. The parent
    // still shows 1 2 in the walk before the check-in.
    static_cast<Piece*>(object)->value = 11;
    text += " store " + N(object->Store(FLAT, nullptr, nullptr));
    extent.Unget(object, nullptr, nullptr);
    // The list is dropped after the changed object has been stored and given back.
    mgr->DropFootPrints(prints);
    auto* added = new Piece(3);
    text += " added " + N(added->Assign(&workspace, nullptr));
    text += N(added->Store(FLAT, nullptr, nullptr));
    added->Forget(nullptr, nullptr);
    // A deletion is itself an object: it refers to the parent's second piece and is stored in the
    // workspace. The workspace's walk then leaves out 2 and gives 11 3, although the parent still
    // has it.
    auto* mark = new ZrDeletedProperty(refs[1]);
    text += " | mark " + N(mark->Assign(&workspace, nullptr));
    text += N(mark->Store(FLAT, nullptr, nullptr));
    mark->Forget(nullptr, nullptr);
    text += " workspace " + Values(&workspace);
    text += " before " + Values(&parent);
    text += " | check in " + N(workspace.CheckIn());
    // This extent was made on the parent before the check-in and has already been used. It must
    // show the new state just like the extents made afterwards in Values.
    text += " kept " + Walk(extent);
    text += " first " + Values(&parent);
    text += " second " + Values(&parent);
    // The workspace is closed before its parent, and the parent before the dictionary it was
    // opened with.
    text += " | close " + N(workspace.Close());
    text += N(parent.Close());
    text += N(dict.Close());
    return text;
  });
  // Codes stand side by side without blanks, so "close -200800" reads as -2008 for the workspace
  // and 0 each for the parent and the dictionary. Each -2005 is the end of a walk.
  EXPECT_EQ(out,
            "made 0 open 0000 piece 00 piece 00 parent 1 2 -2005 / 1 2 -2005 | create 0 open 00"
            " | begin 0 get 0 out 0 commit 0 store 0 added 00 | mark 00 workspace 11 3 -2005 / 3 11 -2005"
            " before 1 2 -2005 / 1 2 -2005 | check in 0 kept 11 3 -2005 first 11 3 -2005 / 3 11 -2005"
            " second 11 3 -2005 / 3 11 -2005 | close -200800");
  // Another process finds the same.
  out = InFactoryRuntime(shared, [](const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString schema("dict");
    const std::string dictName = dir + "/dict", dbName = dir + "/db";
    std::string created, modified;
    {
      // The dictionary is opened once just for its stamps, because ZrAssoc needs them and has to
      // exist before the dictionary and the parent are opened for the walk. An error here ends the
      // child with a text of its own.
      ZrClassDict dict;
      ZrDictVersInfo stamps;
      int r = dict.Connect(ZrString("LOCAL"));
      if (r == 0) r = dict.Open(ZrString(dictName.c_str()), 4, nullptr, 0);
      if (r == 0) r = dict.GetAdmin()->GetDictVersInfo(stamps);
      created = StampText(stamps.time1);
      modified = StampText(stamps.time2);
      dict.Close();
      if (r != 0) return "stamps " + N(r);
    }
    ZrAssoc assoc(&schema, kPieceRows, created.c_str(), modified.c_str());
    ZrClassDict dict;
    ZrBase parent;
    std::string text = "open " + N(dict.Connect(ZrString("LOCAL")));
    text += N(dict.Open(ZrString(dictName.c_str()), 4, nullptr, 1));
    text += N(parent.Connect(ZrString("LOCAL")));
    text += N(parent.Open(ZrString(dbName.c_str()), 2, &dict, 1));
    text += " parent " + Values(&parent);
    // One close after the other: the operands of + run in no fixed order.
    text += " close ";
    text += N(parent.Close());
    text += N(dict.Close());
    ZrBase checked;
    text += " check " + N(checked.Connect(ZrString("LOCAL")));
    // The check runs after the parent and the dictionary are closed and looks at the stored
    // database as a whole, beyond what the two walks reach.
    text += N(checked.DatabaseCheck(ZrString(dbName.c_str()), 0, nullptr));
    return text;
  });
  EXPECT_EQ(out, "open 0000 parent 11 3 -2005 / 3 11 -2005 close 00 check 00");
}
