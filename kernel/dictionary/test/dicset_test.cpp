// Tests of the dictionary sets: element access through the inner array and
// the set's lock, Put, Delete, Clear, Remove, GetAt, the refused on-demand
// operations, the typed sets' identifiers and appends, the index
// member-path lookups and the class-id array.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child.h"
#include "configfixture.h"
#include "testconfig.h"
#include "zrassert.h"
#include "zrdicset.h"
#include "zridxdesc.h"
#include "zrindexmp.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrmetatype.h"

namespace {

// Counts its lock.
class CountingSet : public ZrMemberCSetIndirect {
 public:
  // Counts first and then calls the base, so the set is still locked as usual.
  void BeginCriticalSection() override {
    ++locks;
    ZrMemberCSetIndirect::BeginCriticalSection();
  }
  int locks = 0;
};

// Counts its Forget calls in a shared list.
class Element : public ZrObject {
 public:
  // The list is shared by all elements of a test and must outlive them. The tests declare it
  // before the set for that reason.
  Element(std::vector<Element*>* forgotten, int tag) : forgotten_(forgotten), tag(tag) {}
  // The entry is made before the base call, while this object is certain to be still there.
  int Forget(const ZrLockSpec* lock, const ZrWatchSpec* watch) override {
    forgotten_->push_back(this);
    return ZrObject::Forget(lock, watch);
  }

 private:
  std::vector<Element*>* forgotten_;

 public:
  int tag;
};

// Works only for sets that hold nothing but Element objects, and only for positions that exist:
// ElementAt returns null outside the range and the tag is read without a check.
int TagAt(ZrDictSet& set, long i) { return static_cast<Element*>(set.ElementAt(i))->tag; }

// The elements go in through the dictionary set's own append (the typed
// sets' Append of an object is the object set's).

// An on-demand reference the refused operations never look at.
ZrOnDemand& NoOnDemand() {
  static char bytes[64];
  return *reinterpret_cast<ZrOnDemand*>(bytes);
}

}  // namespace

TEST(DictSet, EmptySetAnswersWithoutTakingTheLock) {
  CountingSet set;
  // Starts as a non-null dummy, so the null check below proves that baseGet cleared it on failure.
  ZrObject* out = reinterpret_cast<ZrObject*>(1);
  EXPECT_EQ(set.baseGet(&out, 0, ZrSTART, nullptr, nullptr), -2005);
  EXPECT_EQ(out, nullptr);
  // An empty set is answered before the lock is taken, for baseGet as well as for Clear.
  EXPECT_EQ(set.locks, 0);
  EXPECT_EQ(set.Clear(), 0);
  EXPECT_EQ(set.locks, 0);
  // Without inner set.
  ZrDictSet none(nullptr, 0);
  // A missing inner set is an error of its own, -2998, and differs from the -2005 of a set that is
  // merely empty.
  EXPECT_EQ(none.baseGet(&out, 0, ZrSTART, nullptr, nullptr), -2998);
  EXPECT_EQ(none.Clear(), -2998);
  ZrObject object;
  EXPECT_EQ(none.ZrDictSet::Append(&object, 0), -2998);
  EXPECT_EQ(none.Remove(&object), -2998);
}

TEST(DictSet, ElementAccessUnderTheLock) {
  std::vector<Element*> forgotten;
  CountingSet set;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(set.ZrDictSet::Append(new Element(&forgotten, i), 0), 0);
  EXPECT_EQ(set.GetNum(), 3u);
  ZrObject* out = nullptr;
  // Read after the appends, so that any rise seen below comes from baseGet alone.
  int locks = set.locks;
  // This also moves the cursor to 1, which the ZrCURRENT reads that follow depend on.
  EXPECT_EQ(set.baseGet(&out, 1, ZrSTART, nullptr, nullptr), 0);
  EXPECT_EQ(static_cast<Element*>(out)->tag, 1);
  EXPECT_GT(set.locks, locks);
  // (0, ZrCURRENT) reads the current element without moving.
  EXPECT_EQ(set.baseGet(&out, 0, ZrCURRENT, nullptr, nullptr), 0);
  EXPECT_EQ(static_cast<Element*>(out)->tag, 1);
  // One step on from position 1 gives 2, and the cursor moves along.
  EXPECT_EQ(set.baseGet(&out, 1, ZrCURRENT, nullptr, nullptr), 0);
  EXPECT_EQ(static_cast<Element*>(out)->tag, 2);
  // Offset 0 from ZrEND is the last element itself, not the place behind it.
  EXPECT_EQ(set.baseGet(&out, 0, ZrEND, nullptr, nullptr), 0);
  EXPECT_EQ(static_cast<Element*>(out)->tag, 2);
  // Beyond the end: the seek's -2005.
  EXPECT_EQ(set.baseGet(&out, 5, ZrSTART, nullptr, nullptr), -2005);
  EXPECT_EQ(out, nullptr);
  // out is null after the failed read, so this pins that giving back nothing is accepted.
  EXPECT_EQ(set.Unget(out, nullptr, nullptr), 0);
  EXPECT_EQ(set.Clear(), 0);
  // Typed access.
  ZrMemberCSetIndirect members;
  auto* typed = new ZrTypeMember;
  ASSERT_EQ(members.Append(typed), 0);
  ZrMember* member = nullptr;
  EXPECT_EQ(members.Get(&member, 0, ZrSTART), 0);
  EXPECT_EQ(member, typed);
  members.Clear();
}

TEST(DictSet, PutReplacesTheCurrentElementInPlace) {
  std::vector<Element*> forgotten;
  ZrMemberCSetIndirect set;
  for (int i = 0; i < 4; ++i) set.ZrDictSet::Append(new Element(&forgotten, i), 0);
  for (long position : {1L, 2L}) {
    // Put acts on the current element, so the cursor has to be placed first.
    ASSERT_EQ(set.Seek(position, ZrSTART), 0);
    // The old pointer is fetched before Put, since the set no longer knows it afterwards and the
    // test must delete it.
    ZrObject* old = set.ElementAt(position);
    auto* replacement = new Element(&forgotten, 10 + static_cast<int>(position));
    EXPECT_EQ(set.Put(replacement, 0), 0);
    EXPECT_EQ(set.GetNum(), 4u);
    EXPECT_EQ(set.ElementAt(position), replacement);
    delete old;  // the set only drops the pointer
  }
  // Positions 1 and 2 were replaced by tags 11 and 12. The outer two keep 0 and 3, which shows
  // that nothing was shifted.
  EXPECT_EQ(TagAt(set, 0), 0);
  EXPECT_EQ(TagAt(set, 1), 11);
  EXPECT_EQ(TagAt(set, 2), 12);
  EXPECT_EQ(TagAt(set, 3), 3);
  set.Clear();
}

TEST(DictSet, ClearForgetsEveryElementOnce) {
  std::vector<Element*> forgotten;
  ZrInheritCSetIndirect set;
  std::vector<Element*> elements;
  for (int i = 0; i < 3; ++i) {
    elements.push_back(new Element(&forgotten, i));
    set.ZrDictSet::Append(elements.back(), 0);
  }
  // The cursor is left on the last element on purpose: Clear must still start at the first.
  set.Seek(2, ZrSTART);
  EXPECT_EQ(set.Clear(), 0);
  // Compares the pointers only, in order, and never looks at the elements, which may be gone by
  // now. An element forgotten twice or skipped would change the length of the list.
  EXPECT_EQ(forgotten, elements);
  EXPECT_EQ(set.GetNum(), 0u);
  ZrObject* out = nullptr;
  EXPECT_EQ(set.baseGet(&out, 0, ZrSTART, nullptr, nullptr), -2005);
}

TEST(DictSet, RemoveAndDelete) {
  std::vector<Element*> forgotten;
  ZrMemberCSetIndirect set;
  auto* a = new Element(&forgotten, 1);
  auto* b = new Element(&forgotten, 2);
  // Lives on the stack and is never put into the set; it only serves as an element that cannot be
  // found.
  Element absent(&forgotten, 3);
  EXPECT_EQ(set.Remove(&absent), -2026);  // empty
  set.ZrDictSet::Append(a, 0);
  set.ZrDictSet::Append(b, 0);
  EXPECT_EQ(set.Remove(&absent), -2026);
  // Null is refused as a bad argument with -2998 and is not searched for, which would have ended
  // in -2026.
  EXPECT_EQ(set.Remove(nullptr), -2998);
  EXPECT_EQ(set.Remove(a), 0);
  EXPECT_EQ(set.GetNum(), 1u);
  // Removing a closes the gap, so b moves from position 1 to 0.
  EXPECT_EQ(set.ElementAt(0), b);
  EXPECT_TRUE(forgotten.empty());  // the element itself stays
  delete a;
  // Only b is left, at position 0, and Delete works from the cursor, so the cursor is set again
  // after the removal.
  set.Seek(0, ZrSTART);
  EXPECT_EQ(set.Delete(1), 0);
  EXPECT_EQ(set.GetNum(), 0u);
  // Delete, like Remove, only takes the pointer out of the set; the element still has to be freed
  // here.
  delete b;
  EXPECT_EQ(set.ElementAt(0), nullptr);
  EXPECT_EQ(set.ElementAt(-1), nullptr);
}

TEST(DictSet, GetAtCountsFromEitherEndWithoutMoving) {
  std::vector<Element*> forgotten;
  ZrMemberCSetIndirect set;
  for (int i = 0; i < 3; ++i) set.ZrDictSet::Append(new Element(&forgotten, i), 0);
  // Put in the middle so that any movement by GetAt, towards either end, shows in the position
  // check at the end.
  set.Seek(1, ZrSTART);
  ZrObject* out = nullptr;
  EXPECT_EQ(set.GetAt(&out, 0, ZrSTART), 0);
  EXPECT_EQ(static_cast<Element*>(out)->tag, 0);
  EXPECT_EQ(set.GetAt(&out, 0, ZrEND), 0);
  EXPECT_EQ(static_cast<Element*>(out)->tag, 2);
  // Offsets from the end are negative going backwards: last position 2, minus 1, gives the element
  // with tag 1.
  EXPECT_EQ(set.GetAt(&out, -1, ZrEND), 0);
  EXPECT_EQ(static_cast<Element*>(out)->tag, 1);
  EXPECT_EQ(set.GetAt(&out, 3, ZrSTART), -2005);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(set.GetCurrentPos(), 1);
  set.Clear();
}

namespace {
// Kept outside the test because the callback is a plain function that cannot carry state of its
// own.
std::vector<std::string> assertions;
void RecordAssertion(const char* expression, const char* file, int) {
  assertions.push_back(std::string(expression) + "|" + file);
}
}  // namespace

TEST(DictSet, GetAtWithCurrentModeIsReportedAndCountsFromTheFirst) {
  // The lambda returns a single string, so the result code, the tag and the recorded assertions
  // are packed into it and checked outside.
  std::string text = InChild([] {
    TestConfig config;
    config.Set("debug", "assertMode", "1");  // report and return
    // The settings are made before the configuration is published. config is declared first, so it
    // is still there when published is destroyed.
    PublishedConfig published(&config);
    ZrFatalErrorCallback previous = SetFatalErrorCallback(RecordAssertion);
    std::vector<Element*> forgotten;
    ZrMemberCSetIndirect set;
    for (int i = 0; i < 3; ++i) set.ZrDictSet::Append(new Element(&forgotten, i), 0);
    // With the cursor at 2, an offset of 1 counted from the current element would be position 3,
    // past the end. Result 0 with tag 1 therefore proves that GetAt counted from the first
    // element.
    set.Seek(2, ZrSTART);
    ZrObject* out = nullptr;
    int result = set.GetAt(&out, 1, ZrCURRENT);
    SetFatalErrorCallback(previous);
    std::string answer = std::to_string(result) + " " + std::to_string(static_cast<Element*>(out)->tag);
    for (const std::string& line : assertions) answer += " " + line;
    set.Clear();
    return answer;
  });
  // Result 0, tag 1, then exactly one assertion. A second one would lengthen the text and fail the
  // comparison.
  EXPECT_EQ(text, "0 1 mode != ZrCURRENT|src\\zrdicset");
}

TEST(DictSet, OnDemandOperationsAreRefused) {
  ZrMetaClassCSetIndirect classes;
  ZrInheritCSetIndirect inherits;
  ZrMemberCSetIndirect members;
  ZrMemberParamCSetIndirect params;
  ZrIdxEntryCSetIndirect entries;
  ZrIndexDescCSetIndirect descs;
  ZrIndexMPCSetIndirect paths;
  // Every typed set is called through the base pointer, so an override in any one of them that
  // accepted an on-demand object would show up.
  for (ZrDictSet* set : std::vector<ZrDictSet*>{&classes, &inherits, &members, &params, &entries, &descs, &paths}) {
    EXPECT_EQ(set->Append(NoOnDemand()), -2998);
    EXPECT_EQ(set->Insert(NoOnDemand()), -2998);
    EXPECT_EQ(set->Put(NoOnDemand()), -2998);
    EXPECT_EQ(set->Unget(NoOnDemand(), nullptr, nullptr), -2998);
  }
}

TEST(DictSet, TypedSets) {
  struct Case {
    ZrDictSet* set;
    // number is the identifier of the set itself, element the one of the descriptions it holds.
    uint16_t number;
    uint16_t element;
    int appendObject;  // Append(ZrObject*, int): 0 into the inner set where a load appends, else -2998
  };
  ZrMetaClassCSetIndirect classes;
  ZrInheritCSetIndirect inherits;
  ZrMemberCSetIndirect members;
  ZrMemberParamCSetIndirect params;
  ZrIdxEntryCSetIndirect entries;
  ZrIndexDescCSetIndirect descs;
  ZrIndexMPCSetIndirect paths;
  const Case cases[] = {
      {&classes, 5, 8, -2998}, {&inherits, 22, 21, 0}, {&members, 23, 6, 0}, {&params, 24, 0, -2998},
      {&entries, 37, 30, 0},   {&descs, 38, 34, 0},    {&paths, 39, 35, -2998},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.set->GetClassIdentifier().GetLocalClassId().number, c.number);
    EXPECT_EQ(c.set->GetClassIdentifier().GetLocalClassId().version, 0);
    EXPECT_EQ(c.set->GetDescIdentifier().GetLocalClassId().number, c.element) << c.number;
    ZrObject object;
    // The cast is needed to reach this Append, because the typed sets declare their own and hide
    // it.
    EXPECT_EQ(static_cast<ZrObjectSet*>(c.set)->Append(&object, 0), c.appendObject) << c.number;
    EXPECT_EQ(c.set->GetNum(), c.appendObject == 0 ? 1u : 0u) << c.number;
    if (c.appendObject == 0) {
      EXPECT_EQ(c.set->ElementAt(0), &object) << c.number;
    }
    // object lives on the stack, so it must leave the set before the loop body ends. The result is
    // ignored: sets that refused the append have nothing to remove.
    c.set->Remove(&object);
  }
  // The typed appends use the inner set.
  auto* cls = new ZrMetaPersClass;
  EXPECT_EQ(classes.Append(cls), 0);
  ZrMetaClass* got = nullptr;
  EXPECT_EQ(classes.Get(&got, 0, ZrSTART), 0);
  EXPECT_EQ(got, cls);
  classes.Clear();
  auto* param = new ZrMemberParam;
  EXPECT_EQ(params.Append(param), 0);
  EXPECT_EQ(params.ElementAt(0), param);
  params.Clear();
}

TEST(DictSet, IndexMemberPathLookups) {
  ZrIndexMPCSetIndirect* paths = new ZrIndexMPCSetIndirect;
  // Members and entries stay on the stack while the paths only point at them, so they are declared
  // ahead of everything that uses them and outlive the deletion of the set.
  ZrTypeMember first;
  ZrTypeMember second;
  // No service name is set, which the lookup treats as the default service. explicitDefault names
  // that same service outright.
  ZrIdxEntry defaultService;
  ZrIdxEntry named;
  named.SetServiceName(ZrString("verity"));
  ZrIdxEntry explicitDefault;
  explicitDefault.SetServiceName(ZrString("MIM-Index-Service"));
  struct Path {
    ZrMember* member;
    ZrIdxEntry* entry;
  };
  // Paths 0 and 3 are equal in member and entry, so the search direction becomes visible. Path 1
  // differs by its service, path 2 by its member.
  const Path made[] = {{&first, &defaultService}, {&first, &named}, {&second, &explicitDefault}, {&first, &defaultService}};
  std::vector<ZrIndexMP*> added;
  for (const Path& p : made) {
    auto* path = new ZrIndexTypeMP(nullptr, nullptr, 0);
    path->SetMember(p.member);
    path->SetIdxEntry(p.entry);
    added.push_back(path);
    ASSERT_EQ(paths->Append(path), 0);
  }
  ZrIndexMP* out = nullptr;
  ZrMember* const firstMember = &first;
  ZrMember* const secondMember = &second;
  ZrString service;
  // An empty service name asks for the default one, and the call fills in the name it used. Both 0
  // and 3 match here.
  EXPECT_EQ(paths->FindMemberPath(out, &firstMember, service), 0);
  EXPECT_EQ(out, added[3]);  // from the last backwards
  EXPECT_STREQ(service.StrGet(), "MIM-Index-Service");
  ZrString verity("verity");
  EXPECT_EQ(paths->FindMemberPath(out, &firstMember, verity), 0);
  // Path 3 has the same member and is met first, but its service is the default one, so the search
  // goes on to path 1.
  EXPECT_EQ(out, added[1]);
  ZrString none;
  EXPECT_EQ(paths->FindMemberPath(out, &secondMember, none), 0);
  // An empty request also matches an entry that spells out the default service name.
  EXPECT_EQ(out, added[2]);
  ZrString other("other");
  EXPECT_EQ(paths->FindMemberPath(out, &secondMember, other), -2005);
  EXPECT_EQ(out, nullptr);
  // No path has an index for a resource here.
  EXPECT_EQ(paths->FindForResource(out, nullptr), -2005);
  // The set deletes its paths.
  delete paths;
}

TEST(DictSet, ClassIdArray) {
  ZrClassIdCSet ids;
  EXPECT_EQ(ids.GetClassIdentifier().GetLocalClassId().number, 51);
  EXPECT_EQ(ids.Append(ZrClassId(100, 1)), 0);
  EXPECT_EQ(ids.Append(ZrClassId(101, 2)), 0);
  // The ids are stored by value, four bytes each: a 16-bit number and a 16-bit version.
  EXPECT_EQ(ids.GetElemSize(), 4u);
  ids.Seek(1, ZrSTART);
  ZrClassId id;
  EXPECT_EQ(ids.Get(id), 0);
  EXPECT_EQ(id.number, 101);
  EXPECT_EQ(ids.Put(ZrClassId(102, 0)), 0);
  // The cursor is still at 1 after Get and Put. Put turns 100, 101 into 100, 102, and Insert
  // places 99 in front of the current element, giving 100, 99, 102.
  EXPECT_EQ(ids.Insert(ZrClassId(99, 0)), 0);
  EXPECT_EQ(ids.GetNum(), 3u);
  EXPECT_EQ(static_cast<ZrClassId*>(ids.Element(1))->number, 99);
  EXPECT_EQ(static_cast<ZrClassId*>(ids.Element(2))->number, 102);
}

TEST(DictSet, CurrentModeIsTracedWithTheSourceAndTheOffset) {
  std::string text = InChild([] {
    TestConfig config;
    config.Set("debug", "access", "1");
    PublishedConfig published(&config);
    ConsoleCapture& capture = ConsoleCapture::Install();
    // Drops whatever was captured earlier, so that only the output of the calls below is examined.
    capture.Clear();
    std::vector<Element*> forgotten;
    ZrMemberCSetIndirect set;
    for (int i = 0; i < 3; ++i) set.ZrDictSet::Append(new Element(&forgotten, i), 0);
    ZrObject* out = nullptr;
    // Sets the cursor to 0 and must leave no trace, since only ZrCURRENT is traced; the last check
    // of the test looks for exactly this offset.
    set.baseGet(&out, 0, ZrSTART, nullptr, nullptr);
    // From position 0 the offset 2 reaches the last element, and 2 is the number the trace has to
    // end with.
    set.baseGet(&out, 2, ZrCURRENT, nullptr, nullptr);
    *GetConsole() << "\n";  // the trace ends without a line break
    set.Clear();
    std::string lines;
    for (const std::string& line : capture.Lines()) lines += line + "|";
    // Gives the failure message something to show when nothing at all was captured.
    return lines.empty() ? std::string("<no line>") : lines;
  });
  EXPECT_NE(text.find("ZrDictSet::baseGet(ZrCURRENT) zrdicset 2"), std::string::npos) << text;
  EXPECT_EQ(text.find("ZrDictSet::baseGet(ZrCURRENT) zrdicset 0"), std::string::npos) << text;
}
