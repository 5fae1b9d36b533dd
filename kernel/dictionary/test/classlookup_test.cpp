// Tests of the class-number ranges (as a table), the transient class
// names, splitting qualified class names, new class ids, and the lookups of
// a dictionary over its two class lists: registration by GetHandle, by
// name, a class of a schema that is not open, and lookups repeated across
// changes of the lists (also made by another thread).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zrmetaclasses.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"

namespace {

// Each row lists the expected answer of every range test for one number, and the rows sit on both
// sides of the range borders: 65300 is a user number only, 65301 a tool number only. The ranges
// are not exclusive, since the Java row 65311 and the ODMG row 65501 count as tool numbers too.
TEST(ClassRanges, TestsByNumber) {
  struct Case {
    uint16_t number;
    unsigned short user, java, odmg, tool, internal, meta;
  } cases[] = {
      {0, 0, 0, 0, 0, 0, 1},          {54, 0, 0, 0, 0, 0, 1},         {55, 0, 0, 0, 1, 0, 0},
      {70, 0, 0, 0, 1, 0, 0},         {71, 0, 0, 0, 0, 1, 0},         {89, 0, 0, 0, 0, 1, 0},
      {90, 0, 0, 0, 1, 0, 0},         {99, 0, 0, 0, 1, 0, 0},         {100, 1, 0, 0, 0, 0, 0},
      {65300, 1, 0, 0, 0, 0, 0},      {65301, 0, 0, 0, 1, 0, 0},      {65310, 0, 0, 0, 1, 0, 0},
      {65311, 0, 1, 0, 1, 0, 0},      {65500, 0, 1, 0, 1, 0, 0},      {65501, 0, 0, 1, 1, 0, 0},
      {65534, 0, 0, 1, 1, 0, 0},      {0xffff, 0, 0, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    ZrClassId id(c.number, 0);
    EXPECT_EQ(c.user, ZrClassDict::IsUserClassId(id)) << c.number;
    EXPECT_EQ(c.user, ZrClassDict::IsUserClassNumber(c.number)) << c.number;
    EXPECT_EQ(c.java, ZrClassDict::IsJavaClassId(id)) << c.number;
    EXPECT_EQ(c.odmg, ZrClassDict::IsODMGClassId(id)) << c.number;
    EXPECT_EQ(c.tool, ZrClassDict::IsToolClassId(id)) << c.number;
    EXPECT_EQ(c.internal, ZrClassDict::IsInternalClassId(id)) << c.number;
    EXPECT_EQ(c.meta, ZrClassDict::IsMetaClassId(id)) << c.number;
  }
  // The table probes only the ends of these two neighbouring ranges. The loops walk every number,
  // so a wrong answer in the middle of the gap 71 to 89 is noticed as well.
  for (uint16_t n = 71; n <= 89; ++n) EXPECT_EQ(0, ZrClassDict::IsToolClassId(ZrClassId(n, 0))) << n;
  for (uint16_t n = 90; n <= 99; ++n) EXPECT_EQ(1, ZrClassDict::IsToolClassId(ZrClassId(n, 0))) << n;
}

// UserClass, asked of a default-constructed dictionary, draws the line differently from the static
// tests above: 65501 and 65534 are user classes here, although IsUserClassId answers 0 for both.
// 65400 and 0xffff stay outside in either case.
TEST(ClassRanges, UserClassOutsideAnOldDictionary) {
  ZrClassDict dict;
  struct Case {
    uint16_t number;
    unsigned short user;
  } cases[] = {{40, 0}, {99, 0}, {100, 1}, {65300, 1}, {65400, 0}, {65501, 1}, {65534, 1}, {0xffff, 0}};
  for (const Case& c : cases) {
    // The description is never added to a class list, so the answer has to come from its id and
    // the dictionary's own state.
    ZrMetaPersClass desc(&dict, nullptr, ZrNoSurrTuple);
    desc.SetClassId(ZrClassId(c.number, 0));
    EXPECT_EQ(c.user, dict.UserClass(&desc)) << c.number;
  }
}

TEST(ClassNames, TransientClassesFoundByName) {
  for (const char* name : {"ZrBaseHandle", "ZrCallback", "ZrCallbackBase", "ZrMetaTypeHandle", "ZrObject",
                           "ZrTransactionResourceHandle"})
    EXPECT_EQ(1, ZrClassDict::IsTransientClass(ZrString(name))) << name;
  // The whole name must match, in its exact case: "ZrBase" is only the beginning of a listed name,
  // "ZrObjectX" runs past one and "zrobject" differs in case. ZrUser serves as a system class
  // further down but is not transient.
  for (const char* name : {"", "ZrBase", "ZrObjectX", "zrobject", "ZrUser", "ZZ"})
    EXPECT_EQ(0, ZrClassDict::IsTransientClass(ZrString(name))) << name;
}

// The two failures are distinct: a name without '@' gives -2803, while one that has the '@' but
// nothing on one side of it gives -2002. The output strings are compared only after a successful
// split.
TEST(ClassNames, SplitQualifiedName) {
  struct Case {
    const char* qualified;
    int result;
    const char* name;
    const char* schema;
  } cases[] = {
      {"a@b", 0, "a", "b"},           {"Person@people", 0, "Person", "people"},
      {"@b", -2002, "", ""},          {"a@", -2002, "", ""},
      {"a", -2803, "", ""},           {"", -2803, "", ""},
  };
  for (const Case& c : cases) {
    ZrString name, schema;
    EXPECT_EQ(c.result, ZrClassDict::SplitClassName(ZrString(c.qualified), name, schema)) << c.qualified;
    if (c.result == 0) {
      EXPECT_STREQ(c.name, name.StrGet());
      EXPECT_STREQ(c.schema, schema.StrGet());
    }
  }
}

class Lookup : public ::testing::Test {
 protected:
  ZrMetaPersClass* Add(const char* name, uint16_t number, uint16_t version) {
    auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
    desc->SetName(ZrString(name));
    desc->SetClassId(ZrClassId(number, version));
    desc->SetLinkState(2);
    // Numbers below 100 go to the system list and the others to the class list, so a test picks
    // the list through the number alone.
    ZrMetaClasses* list = number < 100 ? dict.GetSystemClassList() : dict.GetClassList();
    EXPECT_EQ(0, list->AddDesc(desc, nullptr, 0, 0));
    return desc;
  }
  ZrClassDict dict;
};

// A given number of 0 asks for a fresh class number; any other number asks for the next version of
// that class. NewClassId only computes an id, and the lists change only through Add.
TEST_F(Lookup, NewClassIds) {
  ZrClassId id;
  ASSERT_EQ(0, dict.NewClassId(id, ZrClassId(0, 0)));
  EXPECT_EQ(100, id.number);
  EXPECT_EQ(0, id.version);
  Add("A", 100, 0);
  Add("A", 100, 3);
  // Versions 0 and 3 exist, so the answer is one above the highest, 4, and not the unused version
  // 1.
  ASSERT_EQ(0, dict.NewClassId(id, ZrClassId(100, 0)));
  EXPECT_EQ(100, id.number);
  EXPECT_EQ(4, id.version);
  ASSERT_EQ(0, dict.NewClassId(id, ZrClassId(150, 6)));  // unknown number: the given version plus 1
  EXPECT_EQ(150, id.number);
  EXPECT_EQ(7, id.version);
  // The id 150v7 handed out above was never added, so the highest number in the list is still 100
  // and the next one is 101.
  ASSERT_EQ(0, dict.NewClassId(id, ZrClassId(0, 0)));
  EXPECT_EQ(101, id.number);
  // With the last user number taken, the call still returns 0 and reports exhaustion as number 0,
  // even though 101 to 65299 are free. A caller has to check the number as well as the result.
  Add("Last", 65300, 0);
  ASSERT_EQ(0, dict.NewClassId(id, ZrClassId(0, 0)));
  EXPECT_EQ(0, id.number);
}

TEST_F(Lookup, ClassListFirstThenSystemList) {
  ZrMetaPersClass* sys = Add("ZrUser", 79, 0);
  ZrMetaPersClass* user = Add("Person", 100, 0);
  ZrMetaTypeHandle* handle = nullptr;
  ASSERT_EQ(0, dict.GetClassDesc(handle, ZrString("ZrUser")));
  EXPECT_EQ(sys, handle->GetLoaded());
  ASSERT_EQ(0, dict.GetClassDesc(handle, 100UL));
  EXPECT_EQ(user, handle->GetLoaded());
  ASSERT_EQ(0, dict.FindHandle(handle, ZrClassId(79, 0)));
  // FindHandle compares the version too: 79v0 was found just before, 79v1 is a miss.
  EXPECT_EQ(ERR_ZR_NO_CLASS, dict.FindHandle(handle, ZrClassId(79, 1)));
  EXPECT_EQ(ERR_ZR_NO_CLASS, dict.GetClassDesc(handle, ZrString("Nobody")));
  // This reserved name succeeds with a null handle, so a result of 0 alone does not promise a
  // handle that can be dereferenced.
  ASSERT_EQ(0, dict.GetClassDesc(handle, ZrString("__ZrNoLink")));
  EXPECT_EQ(nullptr, handle);

  ZrMetaType* desc = nullptr;
  // The id starts at a value that no class here has, so the 100 checked below must have been
  // written by the call.
  ZrClassId id(0xffff, 0xffff);
  ASSERT_EQ(0, dict.ResolveClassName(desc, id, ZrString("Person"), 0));
  EXPECT_EQ(user, desc);
  EXPECT_EQ(100, id.number);
  ZrMetaType* got = nullptr;
  ASSERT_EQ(0, dict.Get(&got, ZrString("ZrUser")));
  EXPECT_EQ(sys, got);
}

TEST_F(Lookup, ByPositionAndStepAndDescriptions) {
  ZrMetaPersClass* v0 = Add("A", 100, 0);
  ZrMetaPersClass* v2 = Add("A", 100, 2);
  ZrMetaTypeHandle* handle = nullptr;
  ASSERT_EQ(0, dict.Get(handle, 0UL, 0));
  EXPECT_EQ(v2, handle->GetLoaded());
  // The step counts back through the versions that exist, not through version numbers: from v2,
  // one step leads to v0. All versions of a class share one position, which is why position 1 is
  // already out of range below.
  ASSERT_EQ(0, dict.Get(handle, 0UL, 1));
  EXPECT_EQ(v0, handle->GetLoaded());
  EXPECT_EQ(-2005, dict.Get(handle, 0UL, 2));
  EXPECT_EQ(-2005, dict.Get(handle, 1UL, 0));
  ZrMetaType* desc = nullptr;
  ASSERT_EQ(0, dict.GetDesc(desc, ZrClassId(100, 0)));  // by number: the current version
  EXPECT_EQ(v2, desc);
  // Unlike GetDesc with the same id, FindDesc honours the version and answers the older
  // description.
  ASSERT_EQ(0, dict.FindDesc(desc, ZrClassId(100, 0)));
  EXPECT_EQ(v0, desc);
  ASSERT_EQ(0, dict.GetNewestDesc(desc, 100UL));
  EXPECT_EQ(v2, desc);
  EXPECT_EQ(ERR_ZR_NO_CLASS, dict.FindDesc(desc, ZrClassId(100, 1)));
  // The pointer still held v2 from the call before, so a failed lookup must reset it.
  EXPECT_EQ(nullptr, desc);
}

// For an id in neither list, GetHandle creates a handle with nothing loaded behind it. The second
// call must return that same handle, which keeps the count of registered handles at 1.
TEST_F(Lookup, GetHandleRegistersOnce) {
  ZrMetaTypeHandle* first = nullptr;
  ASSERT_EQ(0, dict.GetHandle(first, ZrClassId(120, 2)));
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(nullptr, first->GetLoaded());
  ZrMetaTypeHandle* again = nullptr;
  ASSERT_EQ(0, dict.GetHandle(again, ZrClassId(120, 2)));
  EXPECT_EQ(first, again);
  EXPECT_EQ(1UL, dict.GetRegisteredHandles());
  ZrMetaTypeHandle* found = nullptr;
  ASSERT_EQ(0, dict.FindHandle(found, ZrClassId(120, 2)));
  EXPECT_EQ(first, found);
}

TEST_F(Lookup, ClassOfASchemaThatIsNotOpen) {
  ZrMetaType* desc = nullptr;
  ZrClassId id(0xffff, 0xffff);
  // The name splits into class C and schema "other", which this fixture never opens.
  EXPECT_EQ(-2813, dict.ResolveClassName(desc, id, ZrString("C@other"), 0));
  EXPECT_EQ(nullptr, desc);
}

// ---- Lookups repeated across changes of the class lists

// The answers of the two lookups of a class, by number (its current
// version) and by class id.
struct Answers {
  // The two int members are result codes; the handle after each one is compared only when its code
  // is 0.
  int byNumber;
  ZrMetaTypeHandle* current;
  int byId;
  ZrMetaTypeHandle* exact;
};

Answers Ask(ZrClassDict& dict, uint16_t number, const ZrClassId& id) {
  Answers a{0, nullptr, 0, nullptr};
  a.byNumber = dict.GetClassDesc(a.current, static_cast<unsigned long>(number));
  a.byId = dict.FindHandle(a.exact, id);
  return a;
}

// The own handle of a description made for a list (as Lookup::Add does).
ZrMetaTypeHandle* AddTo(ZrClassDict& dict, ZrMetaClasses* list, uint16_t number, uint16_t version) {
  // Unlike Lookup::Add, the caller names the list, so that number 79 can also be put into the
  // class list.
  auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString("A"));
  desc->SetClassId(ZrClassId(number, version));
  desc->SetLinkState(2);
  EXPECT_EQ(0, list->AddDesc(desc, nullptr, 0, 0));
  return desc->GetOwnHandle();
}

// Each case asks the same question twice, changes the lists and asks again. The repeated question
// gives an answer kept from an earlier lookup the chance to be reused, and the last one shows that
// no such answer outlives the change.
TEST(RepeatedLookup, EachChangeBetweenTwoLookupsIsAnswered) {
  struct Case {
    const char* what;
    uint16_t number;
    ZrClassId id;
    // Fills the lists before the first lookups.
    std::function<void(ZrClassDict&)> before;
    // Makes the change and answers what the lookups must say after it.
    std::function<Answers(ZrClassDict&, const Answers& first)> change;
  };
  const Case cases[] = {
      {"a newer version becomes the current one", 100, ZrClassId(100, 0),
       [](ZrClassDict& d) { AddTo(d, d.GetClassList(), 100, 0); },
       [](ZrClassDict& d, const Answers& first) {
         ZrMetaTypeHandle* newer = AddTo(d, d.GetClassList(), 100, 1);
         // Only the lookup by number moves on to version 1; the lookup by id 100v0 must keep its
         // handle.
         return Answers{0, newer, 0, first.exact};
       }},
      {"the current version is taken out", 100, ZrClassId(100, 1),
       [](ZrClassDict& d) {
         AddTo(d, d.GetClassList(), 100, 0);
         AddTo(d, d.GetClassList(), 100, 1);
       },
       [](ZrClassDict& d, const Answers&) {
         ZrMetaType* out = nullptr;
         EXPECT_EQ(0, d.GetClassList()->RemoveHandle(ZrClassId(100, 1), out));
         delete out;
         // Version 0 is still in the list, yet the lookup by number does not fall back to it once
         // the current version is removed.
         return Answers{ERR_ZR_NO_CLASS, nullptr, ERR_ZR_NO_CLASS, nullptr};
       }},
      {"the class list is emptied", 100, ZrClassId(100, 0),
       [](ZrClassDict& d) { AddTo(d, d.GetClassList(), 100, 0); },
       [](ZrClassDict& d, const Answers&) {
         d.GetClassList()->Clear();
         return Answers{ERR_ZR_NO_CLASS, nullptr, ERR_ZR_NO_CLASS, nullptr};
       }},
      {"the number enters the class list ahead of the system list", 79, ZrClassId(79, 0),
       [](ZrClassDict& d) { AddTo(d, d.GetSystemClassList(), 79, 0); },
       [](ZrClassDict& d, const Answers&) {
         ZrMetaTypeHandle* ahead = AddTo(d, d.GetClassList(), 79, 0);
         return Answers{0, ahead, 0, ahead};
       }},
      {"a handle is registered for a version not there before", 100, ZrClassId(100, 5),
       [](ZrClassDict& d) { AddTo(d, d.GetClassList(), 100, 0); },
       [](ZrClassDict& d, const Answers& first) {
         // The first answer by id is a miss, so this case shows that a miss is not kept either.
         EXPECT_EQ(ERR_ZR_NO_CLASS, first.byId);
         ZrMetaTypeHandle* registered = nullptr;
         EXPECT_EQ(0, d.GetHandle(registered, ZrClassId(100, 5)));
         // The registered handle has the higher version, 5 against 0, so it also becomes the
         // current one for the lookup by number.
         return Answers{0, registered, 0, registered};
       }},
  };
  for (const Case& c : cases) {
    ZrClassDict dict;
    c.before(dict);
    const Answers first = Ask(dict, c.number, c.id);
    const Answers again = Ask(dict, c.number, c.id);
    EXPECT_EQ(first.current, again.current) << c.what;
    EXPECT_EQ(first.exact, again.exact) << c.what;
    const Answers expected = c.change(dict, first);
    const Answers after = Ask(dict, c.number, c.id);
    EXPECT_EQ(expected.byNumber, after.byNumber) << c.what;
    EXPECT_EQ(expected.byId, after.byId) << c.what;
    if (expected.byNumber == 0) {
      EXPECT_EQ(expected.current, after.current) << c.what;
    }
    if (expected.byId == 0) {
      EXPECT_EQ(expected.exact, after.exact) << c.what;
    }
  }
}

TEST(RepeatedLookup, AChangeMadeByAnotherThreadIsAnswered) {
  ZrClassDict dict;
  AddTo(dict, dict.GetClassList(), 100, 0);
  ZrMetaTypeHandle* handle = nullptr;
  ASSERT_EQ(0, dict.GetClassDesc(handle, 100UL));
  ASSERT_EQ(0, dict.GetClassDesc(handle, 100UL));
  // Another thread adds a version; this thread's next lookup answers it.
  ZrMetaTypeHandle* second = nullptr;
  // The join makes the write to second visible here before it is compared.
  std::thread([&] { second = AddTo(dict, dict.GetClassList(), 100, 1); }).join();
  ASSERT_EQ(0, dict.GetClassDesc(handle, 100UL));
  EXPECT_EQ(second, handle);
  // This thread adds one between two lookups of another thread.
  std::atomic<int> phase{0};
  ZrMetaTypeHandle* seenBefore = nullptr;
  ZrMetaTypeHandle* seenAfter = nullptr;
  // The lookups before and after the change have to run in one and the same thread, as a new
  // thread would start without earlier lookups. Phase 1 says that this thread has done its first
  // two, phase 2 that version 2 has been added.
  std::thread other([&] {
    dict.GetClassDesc(seenBefore, 100UL);
    dict.GetClassDesc(seenBefore, 100UL);
    phase.store(1);
    while (phase.load() != 2) std::this_thread::yield();
    dict.GetClassDesc(seenAfter, 100UL);
  });
  while (phase.load() != 1) std::this_thread::yield();
  ZrMetaTypeHandle* third = AddTo(dict, dict.GetClassList(), 100, 2);
  phase.store(2);
  other.join();
  // Both results are read after the join. Version 1 was the newest during the first lookups, and
  // version 2 was added before the last one.
  EXPECT_EQ(second, seenBefore);
  EXPECT_EQ(third, seenAfter);
}

}  // namespace
