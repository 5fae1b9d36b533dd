// Dropping objects from the object space and linking a dictionary to a
// transaction through the bucket registry of a real database, each case in
// a child process with the runtime started.
#include <gtest/gtest.h>

#include <string>

#include "kerneldb.h"
#include "runtimechild.h"
#include "zradmin.h"
#include "zrallset.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrmgr.h"
#include "zrobjmgr.h"
#include "zrobjreg.h"
#include "zrsysclass.h"
#include "zrtransaction.h"
#include "zrtrares.h"

namespace {

std::string N(long value) { return std::to_string(value); }

// The kernel's database with the registry of its buckets at hand.
struct Database : KernelDatabase {
  using KernelDatabase::KernelDatabase;
  ZrMgr* Mgr() { return base.GetAdmin()->GetZrMgr(); }
};

// A stored record; its reference in `ref`.
int StoreRecord(ZrBase* base, ZrRef& ref) {
  ZrDateTime id;
  id.Now();
  auto* record = new ZrPersistentWorkspace(id, ZrString("w"), ZrString("LOCAL"), ZrString("someone"));
  int result = record->Assign(base, nullptr);
  if (result >= 0) result = record->Store(static_cast<ZrDepthMode>(3), nullptr, nullptr);
  record->GetRef(ref);
  record->Forget(nullptr, nullptr);
  return result;
}

}  // namespace

TEST(MgrDrop, ADroppedObjectLeavesTheObjectSpaceAndIsReadAgainByTheNextGet) {
  std::string out = InRuntime([](const std::string& dir) {
    Database db(dir);
    ZrRef ref;
    std::string text = "open " + N(db.result) + " stored " + N(StoreRecord(&db.base, ref));
    ZrObject* first = nullptr;
    text += " get " + N(db.Mgr()->Get(&first, ref, &db.base, nullptr, nullptr, nullptr, nullptr, 0));
    ZrObject* found = nullptr;
    const int held = db.Mgr()->FindObjectIfInMemory(nullptr, ref.id, 0, found);
    text += " held " + N(held) + N(found == first);
    // Another object under the id is not the one held: nothing goes.
    ZrObject stranger;
    text += " | stranger " + N(db.Mgr()->Drop(ref, &stranger, nullptr, 0));
    text += N(db.Mgr()->FindObjectIfInMemory(nullptr, ref.id, 0, found));
    // The held object goes; the next load makes a new one from the record.
    text += " | drop " + N(db.Mgr()->Drop(ref, first, nullptr, 0));
    text += N(db.Mgr()->FindObjectIfInMemory(nullptr, ref.id, 0, found));
    ZrObject* second = nullptr;
    const int got = db.Mgr()->Get(&second, ref, &db.base, nullptr, nullptr, nullptr, nullptr, 0);
    text += " get " + N(got) + N(second != nullptr && second != first);
    auto* record = dynamic_cast<ZrPersistentWorkspace*>(second);
    text += " name " + std::string(record != nullptr && record->GetWorkspaceName().StrGet() != nullptr
                                       ? record->GetWorkspaceName().StrGet()
                                       : "?");
    // Dropping what is not held changes nothing; with the flag the
    // resource's reference in the object manager goes as well.
    text += " | again " + N(db.Mgr()->Drop(ref, first, nullptr, 0));
    ZrObjectDesc* desc = nullptr;
    const int before = db.base.GetAdmin()->GetObjMgr()->FindDescriptor(ref, desc);
    text += " flag " + N(db.Mgr()->Drop(ref, nullptr, nullptr, 1));
    text += N(db.Mgr()->FindObjectIfInMemory(nullptr, ref.id, 0, found));
    const int after = db.base.GetAdmin()->GetObjMgr()->FindDescriptor(ref, desc);
    text += " descriptor " + N(before >= 0) + N(after >= 0);
    text += " unknown " + N(db.Mgr()->Drop(ZrRef(ZrObjId(0, 9999, 0), 0, ref.classId), nullptr, nullptr, 1));
    delete first;
    delete second;
    return text;
  });
  EXPECT_EQ(out,
            "open 0 stored 0 get 0 held 11 | stranger 01 | drop 00 get 01 name w | again 0 flag 00 descriptor 10"
            " unknown 0");
}

TEST(MgrDrop, ADictionaryIsLinkedOnceToTheTransactionOfTheBasesResource) {
  std::string out = InRuntime([](const std::string& dir) {
    Database db(dir);
    std::string text = "open " + N(db.result);
    ZrTransaction* transaction = db.base.CurrentTransactionResource()->GetTransaction();
    const int resources = db.dict.GetNumTransactionResources();
    text += " before " + N(transaction->GetResource(&db.dict) != nullptr);
    text += " | link " + N(db.Mgr()->LinkClassDict(&db.dict));
    ZrTransactionResource* linked = transaction->GetResource(&db.dict);
    text += " linked " + N(linked != nullptr) + N(db.dict.GetNumTransactionResources() - resources);
    text += " | again " + N(db.Mgr()->LinkClassDict(&db.dict));
    text += N(transaction->GetResource(&db.dict) == linked);
    text += N(db.dict.GetNumTransactionResources() - resources);
    text += " | none " + N(db.Mgr()->LinkClassDict(nullptr));
    return text;
  });
  EXPECT_EQ(out, "open 0 before 0 | link 0 linked 11 | again 011 | none -2002");
}
