// Tests of the class list's iteration by meta kind (from the start, from
// the cursor, from the end; entries loaded on the way are passed over),
// loading the added handles, refreshing every description, and the state of
// a modification that clearing the list empties.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dictfixture.h"
#include "zrmetaclasses.h"
#include "zrobjset.h"

namespace {

class KindList : public ::testing::Test {
 protected:
  template <typename T>
  T* Add(const char* name, uint16_t number) {
    auto* desc = new T(&dict, nullptr, ZrNoSurrTuple);
    desc->SetName(ZrString(name));
    desc->SetClassId(ZrClassId(number, 0));
    desc->SetObjectId(ZrObjId(0, number, 0));
    EXPECT_EQ(list.AddDesc(desc, nullptr, 0, 0), 0);
    return desc;
  }
  // A class number known by its handle only; the dictionary can load it.
  void AddStored(uint16_t number) {
    dict.Store(ZrClassId(number, 0), [number](TestDict* d) {
      auto* desc = new ZrMetaPersClass(d, nullptr, ZrNoSurrTuple);
      desc->SetName(ZrString("Stored"));
      desc->SetClassId(ZrClassId(number, 0));
      return desc;
    });
    ZrString* name = nullptr;
    ASSERT_EQ(list.InsertHandle(new ZrMetaTypeHandle(ZrClassId(number, 0), &dict), name), 0);
  }
  ZrObject* Next(const ZrClassIdentifier& kind, ZrSeekMode mode, short offset, int expected = 0) {
    ZrObject* out = nullptr;
    EXPECT_EQ(list.GetOfKind(out, kind.GetLocalClassId(), mode, offset), expected) << mode << " " << offset;
    return out;
  }
  TestDict dict;
  ZrMetaClasses list{&dict, 1};
};

}  // namespace

TEST_F(KindList, FromTheStartTheCursorAndTheEnd) {
  ZrMetaPersClass* a = Add<ZrMetaPersClass>("A", 100);
  Add<ZrMetaNonPersClass>("N", 101);
  ZrMetaPersClass* b = Add<ZrMetaPersClass>("B", 102);
  Add<ZrMetaOnDemand>("AOnDemand", 103);
  ZrMetaPersClass* c = Add<ZrMetaPersClass>("C", 104);
  const ZrClassIdentifier& pers = ZrMetaPersClass::ClassIdentifier;

  struct Step {
    ZrSeekMode mode;
    short offset;
    ZrObject* expected;  // null: -2005
  } steps[] = {
      {ZrSTART, 0, a}, {ZrSTART, 2, c}, {ZrSTART, 1, b}, {ZrSTART, 3, nullptr}, {ZrSTART, -1, nullptr},
      {ZrSTART, 0, a}, {ZrCURRENT, 1, b}, {ZrCURRENT, 0, b}, {ZrCURRENT, 1, c}, {ZrCURRENT, 1, nullptr},
      {ZrEND, 0, c},   {ZrCURRENT, -1, b}, {ZrCURRENT, -1, a}, {ZrCURRENT, -1, nullptr},
      {ZrEND, -2, a},  {ZrEND, 1, nullptr}, {ZrSTART, 1, b},   {ZrSTART, 2, c},
  };
  for (const Step& s : steps) EXPECT_EQ(Next(pers, s.mode, s.offset, s.expected ? 0 : -2005), s.expected);

  // The other kinds, each with its own cursor; a relative step of another
  // kind than the cursor's is not supported.
  EXPECT_STREQ(static_cast<ZrMetaType*>(Next(ZrMetaNonPersClass::ClassIdentifier, ZrSTART, 0))->GetName().StrGet(),
               "N");
  Next(ZrMetaPersClass::ClassIdentifier, ZrCURRENT, 1, -2999);
  EXPECT_STREQ(static_cast<ZrMetaType*>(Next(ZrMetaOnDemand::ClassIdentifier, ZrEND, 0))->GetName().StrGet(),
               "AOnDemand");
  Next(ZrMetaBasicType::ClassIdentifier, ZrSTART, 0, -2005);
}

// Walks made at once by several threads each keep their own cursor: every
// thread sees every persistent class once and in order, whether it steps
// from the cursor or counts from either end, and a thread that has not
// walked yet has no cursor to step from.
TEST_F(KindList, ThreadsWalkingAtOnceEachSeeEveryClassOnce) {
  std::vector<ZrObject*> expected;
  for (uint16_t n = 0; n < 60; ++n) {
    const std::string name = "C" + std::to_string(n);
    if (n % 3 == 1) {
      Add<ZrMetaNonPersClass>(name.c_str(), static_cast<uint16_t>(100 + n));
    } else {
      expected.push_back(Add<ZrMetaPersClass>(name.c_str(), static_cast<uint16_t>(100 + n)));
    }
  }
  const ZrClassId pers = ZrMetaPersClass::ClassIdentifier.GetLocalClassId();
  const std::vector<ZrObject*> backwards(expected.rbegin(), expected.rend());

  using Walk = std::vector<ZrObject*> (*)(ZrMetaClasses&, const ZrClassId&);
  struct Case {
    const char* name;
    Walk walk;
    const std::vector<ZrObject*>* sees;
  } cases[] = {
      {"from the start, then the cursor",
       [](ZrMetaClasses& l, const ZrClassId& k) {
         std::vector<ZrObject*> seen;
         ZrObject* out = nullptr;
         for (int r = l.GetOfKind(out, k, ZrSTART, 0); r == 0; r = l.GetOfKind(out, k, ZrCURRENT, 1)) seen.push_back(out);
         return seen;
       },
       &expected},
      {"from the end, then the cursor",
       [](ZrMetaClasses& l, const ZrClassId& k) {
         std::vector<ZrObject*> seen;
         ZrObject* out = nullptr;
         for (int r = l.GetOfKind(out, k, ZrEND, 0); r == 0; r = l.GetOfKind(out, k, ZrCURRENT, -1)) seen.push_back(out);
         return seen;
       },
       &backwards},
      {"by position from the start",
       [](ZrMetaClasses& l, const ZrClassId& k) {
         std::vector<ZrObject*> seen;
         ZrObject* out = nullptr;
         for (short at = 0; l.GetOfKind(out, k, ZrSTART, at) == 0; ++at) seen.push_back(out);
         return seen;
       },
       &expected},
  };
  for (const Case& c : cases) {
    const int kThreads = 4, kRounds = 20;
    std::atomic<int> ready{0};
    std::vector<int> mismatches(kThreads, -1);  // classes seen by a walk that went wrong
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int round = 0; round < kRounds; ++round) {
          std::vector<ZrObject*> seen = c.walk(list, pers);
          if (seen != *c.sees) {
            mismatches[t] = static_cast<int>(seen.size());
            return;
          }
        }
      });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t)
      EXPECT_EQ(mismatches[t], -1) << c.name << ": thread " << t << " saw " << mismatches[t] << " of "
                                         << c.sees->size() << " classes, or in another order";
  }

  // A cursor set by this thread is not another thread's.
  ZrObject* out = nullptr;
  ASSERT_EQ(list.GetOfKind(out, pers, ZrSTART, 0), 0);
  int other = 0;
  std::thread([&] { other = list.GetOfKind(out, pers, ZrCURRENT, 1); }).join();
  EXPECT_EQ(other, -2999);
  ASSERT_EQ(list.GetOfKind(out, pers, ZrCURRENT, 1), 0);
  EXPECT_EQ(out, expected[1]);
}

TEST_F(KindList, AnEntryLoadedOnTheWayIsPassedOver) {
  ZrMetaPersClass* a = Add<ZrMetaPersClass>("A", 100);
  AddStored(101);
  const ZrClassIdentifier& pers = ZrMetaPersClass::ClassIdentifier;
  EXPECT_EQ(Next(pers, ZrSTART, 0), a);
  // The first walk past 101 loads it and goes on without it.
  Next(pers, ZrSTART, 1, -2005);
  ZrMetaTypeHandle* handle = nullptr;
  ASSERT_EQ(list.FindHandle(ZrClassId(101, 0), handle), 0);
  ASSERT_NE(handle->GetLoaded(), nullptr);
  EXPECT_EQ(Next(pers, ZrSTART, 1), handle->GetLoaded());
  // A description that cannot be loaded ends the walk with the error.
  ZrString* name = nullptr;
  ASSERT_EQ(list.InsertHandle(new ZrMetaTypeHandle(ZrClassId(102, 0), &dict), name), 0);
  ZrObject* out = nullptr;
  EXPECT_LT(list.GetOfKind(out, pers.GetLocalClassId(), ZrSTART, 2), 0);
  EXPECT_EQ(out, nullptr);
}

TEST_F(KindList, AddedHandlesAreLoadedAndLinked) {
  AddStored(100);
  AddStored(101);
  ZrMetaTypeHandle* first = nullptr;
  ZrMetaTypeHandle* second = nullptr;
  ASSERT_EQ(list.FindHandle(ZrClassId(100, 0), first), 0);
  ASSERT_EQ(list.FindHandle(ZrClassId(101, 0), second), 0);
  list.AddedHandles().push_back(first);
  EXPECT_EQ(list.LoadAddedDescs(), 0);
  ASSERT_NE(first->GetLoaded(), nullptr);
  EXPECT_TRUE(first->GetLoaded()->IsLinked());
  EXPECT_EQ(second->GetLoaded(), nullptr);
  // A handle whose description cannot be loaded gives its error.
  ZrString* name = nullptr;
  auto* broken = new ZrMetaTypeHandle(ZrClassId(102, 0), &dict);
  ASSERT_EQ(list.InsertHandle(broken, name), 0);
  list.AddedHandles().push_back(broken);
  EXPECT_LT(list.LoadAddedDescs(), 0);
}

TEST_F(KindList, RefreshReloadsEveryDescription) {
  // A handle known by class id only is loaded from the dictionary's extent
  // and takes the object id of what it loaded.
  AddStored(100);
  ZrMetaTypeHandle* handle = nullptr;
  ASSERT_EQ(list.FindHandle(ZrClassId(100, 0), handle), 0);
  int searches = dict.Extent().searches;
  EXPECT_EQ(list.RefreshAll(), 0);
  EXPECT_EQ(dict.Extent().searches, searches + 1);
  ASSERT_NE(handle->GetLoaded(), nullptr);
  EXPECT_NE(handle->GetObjectId().low, 0u);
  EXPECT_TRUE(handle->GetObjectId() == handle->GetLoaded()->GetObjectId());
  // Now it reloads by its object id, which this dictionary cannot serve:
  // the handle is skipped, unloaded, and the pass still answers 0.
  EXPECT_EQ(list.RefreshAll(), 0);
  EXPECT_EQ(handle->GetLoaded(), nullptr);
}

TEST_F(KindList, ModificationStateIsEmptiedByClear) {
  ZrMetaPersClass* a = Add<ZrMetaPersClass>("A", 100);
  list.AddedHandles().push_back(a->GetOwnHandle());
  auto* deleted = new ZrTmpDelHandlesEntry;
  deleted->handle = new ZrMetaTypeHandle(ZrClassId(150, 0), &dict);
  deleted->name = ZrString("Gone");
  list.DeletedHandles().push_back(deleted);
  list.SetModificationMarks(0x3);
  EXPECT_EQ(list.GetCurrentBranch(), -1);
  list.SetCurrentBranch(2);
  list.SetBranches(new ZrDictBranches);
  EXPECT_EQ(list.GetNumIndexDescsToDelete(), 0u);
  list.Clear();
  EXPECT_TRUE(list.AddedHandles().empty());
  EXPECT_TRUE(list.DeletedHandles().empty());
  EXPECT_EQ(list.GetNumEntries(), 0u);
}
