// Tests of copying and cloning descriptions (what is copied, what is
// cloned, what is shared, what is left out) and of the lookups of
// descriptions by name through a dictionary that serves from memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dictfixture.h"
#include "zrcrits.h"
#include "zrmemory.h"
#include "zrparset.h"
#include "zrport.h"
#include "zridxdesc.h"
#include "zrinherit.h"
#include "zrlookupname.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrnoclass.h"

namespace {

// Counts down the calls of the non-throwing operator new for objects of
// one of the sizes armed and makes the one it reaches fail; -1 lets every
// call through. Other allocations (the locks of the objects, which assert
// when they cannot be made) always pass.
std::atomic<long> nothrowNewsBeforeFailure{-1};
// Set when an armed call is made to fail. The tests read it through Failed() to tell a missing
// clone that the countdown explains from one that it does not.
std::atomic<bool> nothrowNewFailed{false};
// Calls are matched by size alone, so a type of equal size is counted as well. FailingNothrowNew
// fills the list, and it stays filled after disarming, when the negative counter keeps it from
// being looked at.
std::vector<std::size_t> failingSizes;

}  // namespace

// The descriptions are made with the non-throwing operator new; this
// program's replacement of it fails one call where a test arms it.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // The counter is tested first, so nothing is searched while no test is armed. A lock passes even
  // if its size happens to equal that of a description, because the size of ZrCritSect is ruled
  // out separately.
  if (nothrowNewsBeforeFailure.load() >= 0 && sizeof(ZrCritSect) != size &&
      std::find(failingSizes.begin(), failingSizes.end(), size) != failingSizes.end()) {
    long left = nothrowNewsBeforeFailure.load();
    // Each matching call takes one off the counter. A failed exchange reloads `left` and tries
    // again; a successful one leaves in `left` the value from before the decrement. With skip 2,
    // three calls see 2, 1 and 0: the third fails and leaves the counter at -1, so later calls
    // pass again. One arming thus fails one call at most.
    while (left >= 0 && !nothrowNewsBeforeFailure.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) {
      nothrowNewFailed = true;
      return nullptr;
    }
  }
  // The memory comes from the ordinary operator new, so the usual operator delete fits it. Its
  // exception has to be caught here, since one leaving a noexcept function would end the process.
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

// Fails the non-throwing new of a description after `skip` such calls
// that pass, until it ends.
struct FailingNothrowNew {
  // The sizes and the flag are set before the counter, because the counter is what arms the
  // operator. A skip of 0 fails the first matching call. The state is global, so only one of these
  // objects can be in use at a time.
  explicit FailingNothrowNew(long skip) {
    failingSizes = {sizeof(ZrMetaPersClass), sizeof(ZrMetaNonPersClass), sizeof(ZrPersClassMember),
                    sizeof(ZrContainerMember), sizeof(ZrTypeMember),      sizeof(ZrInherit),
                    sizeof(ZrIndexDesc),       sizeof(ZrIdxDesc),         sizeof(ZrIdxMemberEntry)};
    nothrowNewFailed = false;
    nothrowNewsBeforeFailure = skip;
  }
  // Disarms the countdown even if it never reached its failing call. The flag keeps its value
  // until the next object is constructed.
  ~FailingNothrowNew() { nothrowNewsBeforeFailure = -1; }
  bool Failed() const { return nothrowNewFailed.load(); }
};

bool Same(const ZrClassId& a, const ZrClassId& b) { return a.number == b.number && a.version == b.version; }

// Makes a member of the kind T with the same access method, array size and resolved type for every
// kind, so one loop can check the clones of different kinds. The caller hands the result on to
// AppendMember.
template <typename T>
T* Member(const char* name, ZrMetaTypeHandle* handle) {
  T* member = new T;
  member->SetName(ZrString(name));
  member->SetLinkName(ZrString("Target"));
  member->SetAccessMethod(ZR_BY_POINTER);
  member->SetNumArrItems(3);
  member->SetResolvedType(handle);
  return member;
}

// A linked persistent class with two members, a base and an index.
struct ClassFixture {
  TestDict dict;
  ZrMetaPersClass* cls = nullptr;
  // The handle of class 101/0, set as the resolved type of both members and as the handle of the
  // base. The clone tests compare against this pointer to see where a handle is shared.
  ZrMetaTypeHandle* target = nullptr;

  ClassFixture() {
    // The target is added before its handle is asked for, and the handle is there before the
    // members and the base that point to it are built.
    dict.Add<ZrMetaPersClass>("Target", ZrClassId(101, 0));
    dict.GetHandle(target, ZrClassId(101, 0));
    cls = dict.Add<ZrMetaPersClass>("Order", ZrClassId(100, 2));
    cls->SetClassType(7);
    cls->SetClassAttributes(ZR_CLASS_INSTANTIABLE);
    // A value other than zero, so that the 0 expected of a clone shows that the attributes were
    // left out. The class id 100/2, the link id 101/0 and the fixed length 12 serve the same
    // comparison.
    cls->SetAttributes(ZR_DESC_DERIVED_CHANGED);
    ZrPersClassMember* ref = Member<ZrPersClassMember>("customer", target);
    ref->SetLinkOdReg(ZrClassId(101, 0));
    cls->AppendMember(ref);
    cls->AppendMember(Member<ZrPersContainerMember>("lines", target));
    auto* base = new ZrInherit;
    base->SetKind(1);
    base->SetBaseName(ZrString("Target"));
    base->SetBaseClassId(ZrClassId(101, 0));
    base->SetBaseHandle(target);
    cls->AppendInherit(base);
    // The index is put together from the inside out: the entry goes into the definition, the
    // definition into the index description, and that into the class. Contents() reports "+entry"
    // only if this whole chain can be followed.
    auto* entry = new ZrIdxMemberEntry;
    entry->SetMemberName(ZrString("customer"));
    entry->SetIndexName(ZrString("byCustomer"));
    entry->SetFixedLength(12);
    auto* def = new ZrIdxDesc;
    def->SetClassName(ZrString("Order"));
    def->SetIndexName(ZrString("byCustomer"));
    def->AppendIdxEntry(entry);
    auto* index = new ZrIndexDesc;
    index->SetIndexName(ZrString("byCustomer"));
    index->SetDesc(def);
    cls->AppendIdxDesc(index);
  }
};

// A class copied into itself already holds all it would copy: it keeps its
// members, bases and indexes as they are (not clones of its own sets
// appended while walking them, until each set is full).
TEST(Clone, CopyIntoItselfLeavesTheClassAsItIs) {
  ClassFixture f;
  ZrMember* first = nullptr;
  ASSERT_EQ(f.cls->GetMember(first, 0, ZrSTART), 0);
  EXPECT_EQ(f.cls->Copy(f.cls), f.cls);
  EXPECT_EQ(f.cls->GetNumMember(), 2u);
  EXPECT_EQ(f.cls->GetNumInherit(), 1u);
  EXPECT_EQ(f.cls->GetNumIdxDescs(), 1u);
  ZrMember* still = nullptr;
  ASSERT_EQ(f.cls->GetMember(still, 0, ZrSTART), 0);
  // The same pointer as before the copy: the member was kept, not replaced by an equal one, which
  // the counts alone would not show.
  EXPECT_EQ(still, first);
  EXPECT_STREQ(f.cls->GetName().StrGet(), "Order");
  EXPECT_EQ(f.cls->GetClassType(), 7);
}

TEST(Clone, PersistentClassOwnsCopiesAndSharesHandles) {
  ClassFixture f;
  // The caller owns what Clone() returns. The cast on the next line gives only another view of the
  // same object, so `made` has to outlive `clone`.
  std::unique_ptr<ZrMetaType> made(f.cls->Clone());
  ZrMetaPersClass* clone = made ? made->Cast2ZrMetaPersClass() : nullptr;
  ASSERT_NE(clone, nullptr);
  EXPECT_STREQ(clone->GetName().StrGet(), "Order");
  EXPECT_EQ(clone->GetClassType(), 7);
  EXPECT_EQ(clone->GetClassAttributes(), ZR_CLASS_INSTANTIABLE);
  // Left out: class id, link state, own handle, attributes, base.
  EXPECT_EQ(clone->GetClassId().number, 0);
  EXPECT_EQ(clone->GetClassId().version, 0);
  EXPECT_EQ(clone->GetLinkState(), 0);
  EXPECT_EQ(clone->GetOwnHandle(), nullptr);
  EXPECT_EQ(clone->GetAttributes(), 0);
  EXPECT_EQ(clone->GetBase(), nullptr);

  ASSERT_EQ(clone->GetNumMember(), 2u);
  for (long i = 0; i < 2; ++i) {
    ZrMember* mine = nullptr;
    ZrMember* theirs = nullptr;
    // `mine` is the element of the fixture's class and `theirs` the one of the clone. They must be
    // different objects with equal contents.
    ASSERT_EQ(0, f.cls->GetMember(mine, i, ZrSTART));
    ASSERT_EQ(0, clone->GetMember(theirs, i, ZrSTART));
    EXPECT_NE(mine, theirs);
    EXPECT_TRUE(mine->GetName() == theirs->GetName());
    EXPECT_EQ(theirs->GetAccessMethod(), ZR_BY_POINTER);
    EXPECT_EQ(theirs->GetNumArrItems(), 3u);
    EXPECT_EQ(theirs->GetResolvedType(), f.target);  // the same handle object
  }
  ZrMember* ref = nullptr;
  ASSERT_EQ(0, clone->GetMember(ref, 0, ZrSTART));
  ASSERT_NE(ref->Cast2ZrPersClassMember(), nullptr);
  // The reference member keeps its kind but not its link id: the fixture set 101/0, and the clone
  // answers the invalid id.
  EXPECT_TRUE(Same(ref->Cast2ZrPersClassMember()->GetLinkOdReg(), ZrInvalidClassId()));
  ZrMember* lines = nullptr;
  ASSERT_EQ(0, clone->GetMember(lines, 1, ZrSTART));
  // The kind changes here: the fixture's "lines" is a persistent container member, while its clone
  // answers only to the cast for the plain container member. That is why the size of
  // ZrContainerMember is among those that can be made to fail.
  EXPECT_EQ(lines->Cast2ZrPersContainerMember(), nullptr);
  EXPECT_NE(lines->Cast2ZrContainerMember(), nullptr);

  ASSERT_EQ(clone->GetNumInherit(), 1u);
  ZrInherit* mine = nullptr;
  ZrInherit* theirs = nullptr;
  ASSERT_EQ(0, f.cls->GetInherit(mine, 0, ZrSTART));
  ASSERT_EQ(0, clone->GetInherit(theirs, 0, ZrSTART));
  EXPECT_NE(mine, theirs);
  EXPECT_EQ(theirs->GetKind(), 1);
  EXPECT_STREQ(theirs->GetBaseName().StrGet(), "Target");
  // Unlike the resolved type of a member, the handle of the base is not shared. The clone keeps
  // the base by name only and has no handle for it, though the fixture set one.
  EXPECT_EQ(theirs->GetBaseHandle(), nullptr);

  ASSERT_EQ(clone->GetNumIdxDescs(), 1u);
  ZrIndexDesc* index = nullptr;
  ZrIndexDesc* original = nullptr;
  ASSERT_EQ(0, clone->GetIdxDesc(index, 0, ZrSTART));
  ASSERT_EQ(0, f.cls->GetIdxDesc(original, 0, ZrSTART));
  EXPECT_NE(index, original);
  EXPECT_STREQ(index->GetIndexName().StrGet(), "byCustomer");
  ASSERT_NE(index->GetDesc(), nullptr);
  // The definition below the index description is cloned too, so changing the definition of one
  // class does not reach the other.
  EXPECT_NE(index->GetDesc(), original->GetDesc());
  EXPECT_STREQ(index->GetDesc()->GetClassName().StrGet(), "Order");
  ZrIdxEntry* entry = nullptr;
  ASSERT_EQ(0, index->GetDesc()->GetIdxEntry(entry));
  ASSERT_NE(entry->cast2ZrIdxMemberEntry(), nullptr);
  EXPECT_STREQ(entry->cast2ZrIdxMemberEntry()->GetMemberName().StrGet(), "customer");
  // The entry keeps its member name but not its length: 12 in the fixture, 0 in the clone.
  EXPECT_EQ(entry->cast2ZrIdxMemberEntry()->GetFixedLength(), 0);
}

TEST(Clone, ContainerAndOnDemandKinds) {
  ClassFixture f;
  ZrMetaPersContainer container;
  container.SetName(ZrString("OrderList"));
  container.SetLinkName(ZrString("Order"));
  container.SetSetType(2);
  container.SetElementClassId(ZrClassId(100, 2));
  container.SetContainerOffset(40);
  std::unique_ptr<ZrMetaType> made(container.Clone());
  ZrMetaPersContainer* clone = made ? made->Cast2ZrMetaPersContainer() : nullptr;
  ASSERT_NE(clone, nullptr);
  EXPECT_STREQ(clone->GetLinkName(), "Order");
  EXPECT_EQ(clone->GetSetType(), 2);
  // The offset 40 and the element class id 100/2 are dropped and read as their defaults, while the
  // name of the element class and the set type are kept.
  EXPECT_EQ(clone->GetContainerOffset(), 0u);
  EXPECT_TRUE(Same(clone->GetElementClassId(), ZrClassId()));

  ZrMetaOnDemand od;
  od.SetName(ZrString("OrderOnDemand"));
  od.SetLinkName(ZrString("Order"));
  od.SetTargetHandle(f.target);
  od.SetTargetClassId(ZrClassId(101, 0));
  std::unique_ptr<ZrMetaType> odClone(od.Clone());
  ZrMetaOnDemand* odc = odClone ? odClone->Cast2ZrMetaOnDemand() : nullptr;
  ASSERT_NE(odc, nullptr);
  EXPECT_STREQ(odc->GetName().StrGet(), "OrderOnDemand");
  EXPECT_STREQ(odc->GetLinkName(), "Order");
  // The clone shares the handle of the target but loses its class id, so after cloning the handle
  // is what leads to the target class. The on-demand set below treats its element handle and
  // element id the same way.
  EXPECT_EQ(odc->GetTargetHandle(), f.target);
  EXPECT_TRUE(Same(odc->GetTargetClassId(), ZrClassId()));

  ZrMetaOnDemandSet set;
  set.SetName(ZrString("OrderOnDemandCSet"));
  set.SetSetType(1);
  set.SetItemAccessMethod(1);
  set.SetElementHandle(f.target);
  set.SetElementClassId(ZrClassId(101, 0));
  std::unique_ptr<ZrMetaType> setClone(set.Clone());
  ZrMetaOnDemandSet* sc = setClone ? setClone->Cast2ZrMetaOnDemandSet() : nullptr;
  ASSERT_NE(sc, nullptr);
  EXPECT_EQ(sc->GetSetType(), 1);
  EXPECT_EQ(sc->GetItemAccessMethod(), 1);
  EXPECT_EQ(sc->GetElementHandle(), f.target);
  EXPECT_TRUE(Same(sc->GetElementClassId(), ZrClassId()));

  ZrMetaTypeSet basic;
  basic.SetName(ZrString("ZrStringLSet"));
  basic.SetSetType(2);
  // The type id of a set of basic type is copied, in contrast to the class ids in the cases above.
  basic.SetTypeId(11);
  std::unique_ptr<ZrMetaType> basicClone(basic.Clone());
  ASSERT_NE(basicClone, nullptr);
  EXPECT_EQ(basicClone->Cast2ZrMetaTypeSet()->GetTypeId(), 11);
  EXPECT_EQ(basicClone->Cast2ZrMetaTypeSet()->GetSetType(), 2);
}

// What a copy of the fixture's class holds: its members, bases and
// indexes by name, after what the target held before.
std::string Contents(ZrMetaClass* cls) {
  // Each element adds a prefix, its name and a space, in the order of the sets. A class with
  // members "a" and "b" and a base "C" gives "m:a m:b b:C ". An element that cannot be read is
  // left out, so a gap shows up as a difference in the text.
  std::string text;
  for (uint32_t i = 0; i < cls->GetNumMember(); ++i) {
    ZrMember* member = nullptr;
    if (cls->GetMember(member, static_cast<long>(i), ZrSTART) == 0) text += std::string("m:") + member->GetName().StrGet() + " ";
  }
  for (uint32_t i = 0; i < cls->GetNumInherit(); ++i) {
    ZrInherit* inherit = nullptr;
    if (cls->GetInherit(inherit, static_cast<long>(i), ZrSTART) == 0) text += std::string("b:") + inherit->GetBaseName().StrGet() + " ";
  }
  // The cast answers null for an embedded class, and the loop condition then skips the indexes, so
  // both kinds of class can be passed in.
  ZrMetaPersClass* pers = cls->Cast2ZrMetaPersClass();
  for (uint32_t i = 0; pers != nullptr && i < pers->GetNumIdxDescs(); ++i) {
    ZrIndexDesc* index = nullptr;
    if (pers->GetIdxDesc(index, static_cast<long>(i), ZrSTART) == 0) {
      ZrIdxEntry* entry = nullptr;
      text += std::string("i:") + index->GetIndexName().StrGet() +
              (index->GetDesc() != nullptr && index->GetDesc()->GetIdxEntry(entry) == 0 ? "+entry " : " ");
    }
  }
  return text;
}

// A clone or copy that runs out of memory at any one of its allocations
// answers the failure and leaves nothing half made: no clone with a member,
// base or index missing, and a target of a copy with its own sets as they
// were. The first run whose allocations all pass makes the whole copy.
TEST(Clone, RunningOutOfMemoryAnywhereGivesNoPartialCopy) {
  ClassFixture f;
  const std::string whole = "m:customer m:lines b:Target i:byCustomer+entry ";
  ASSERT_EQ(Contents(f.cls), whole);
  bool passed = false;
  // Round n lets n matching allocations pass and fails the next, so the rounds walk the failure
  // through the whole clone. The limit of 200 only keeps the loop finite; reaching it leaves
  // `passed` false and fails the test.
  for (long skip = 0; !passed && skip < 200; ++skip) {
    std::unique_ptr<ZrMetaType> clone;
    bool failed = false;
    {
      // The inner block disarms the countdown before the checks, whose own allocations would
      // otherwise be counted. Failed() has to be read before the block ends, as the object is gone
      // afterwards.
      FailingNothrowNew failing(skip);
      clone.reset(f.cls->Clone());
      failed = failing.Failed();
    }
    if (clone == nullptr) {
      EXPECT_TRUE(failed) << skip;
      continue;
    }
    ASSERT_NE(clone->Cast2ZrMetaPersClass(), nullptr) << skip;
    EXPECT_EQ(Contents(clone->Cast2ZrMetaPersClass()), whole) << skip;
    // A clone made although an allocation failed has to be whole as well, but it does not end the
    // loop. Only a round without any failure does.
    passed = !failed;
  }
  EXPECT_TRUE(passed);

  // Each kind of target comes with what it can take over: the embedded class has no place for
  // index descriptions, so its expected text stops after the base.
  struct Case {
    const char* kind;
    std::function<ZrMetaClass*()> make;
    std::string copied;
  } cases[] = {
      {"persistent", [] { return new ZrMetaPersClass; }, whole},
      {"embedded", [] { return new ZrMetaNonPersClass; }, "m:customer m:lines b:Target "},
  };
  for (const Case& c : cases) {
    passed = false;
    for (long skip = 0; !passed && skip < 200; ++skip) {
      // Every round starts with a fresh target that already holds one member of its own. It is
      // built before the countdown starts, so a failure always falls into Copy() itself.
      std::unique_ptr<ZrMetaClass> target(c.make());
      auto* own = new ZrTypeMember;
      own->SetName(ZrString("own"));
      ASSERT_EQ(target->AppendMember(own), 0);
      ZrMetaType* copied = nullptr;
      bool failed = false;
      {
        FailingNothrowNew failing(skip);
        copied = f.cls->Copy(target.get());
        failed = failing.Failed();
      }
      if (copied == nullptr) {
        EXPECT_TRUE(failed) << c.kind << " " << skip;
        // After a failed copy the target holds just its own member again, even if the failure came
        // after some elements had already been cloned.
        EXPECT_EQ(Contents(target.get()), "m:own ") << c.kind << " " << skip;
        continue;
      }
      EXPECT_EQ(copied, target.get()) << c.kind << " " << skip;
      // Copied elements go behind those already there. For the embedded class the text is "m:own
      // m:customer m:lines b:Target ".
      EXPECT_EQ(Contents(target.get()), "m:own " + c.copied) << c.kind << " " << skip;
      passed = !failed;
    }
    EXPECT_TRUE(passed) << c.kind;
  }
}

// A memory handler that gives up, counting its calls, so that a refused
// growth of a set fails the append instead of ending the process.
int growthsRefused = 0;
int GiveUp(unsigned long) {
  ++growthsRefused;
  return 0;
}

// A clone whose sets cannot grow to take a member, base, index, component
// or parameter (each growth refused in turn) is no clone, never one with
// the element missing; the first run whose growths all pass clones whole.
TEST(Clone, ASetThatCannotGrowGivesNoPartialClone) {
  ClassFixture f;
  // The compound and the full-text entry are captured by reference in the cases below, so they are
  // declared first and live through all the rounds.
  ZrIdxCompoundEntry compound;
  compound.Append(new ZrIdxMemberEntry);
  compound.Append(new ZrIdxMemberEntry);
  ZrIdxFulltextEntry text;
  text.SetMemberName(ZrString("body"));
  text.Parameters().Append(ZrString("extractor"), ZrString("plain"), 0);
  text.Parameters().Append(ZrString("language"), ZrString("en"), 0);
  struct Case {
    const char* what;
    std::function<std::string()> clone;  // empty for no clone
    std::string whole;
  } cases[] = {
      {"class",
       [&] {
         std::unique_ptr<ZrMetaType> made(f.cls->Clone());
         return made ? Contents(made->Cast2ZrMetaPersClass()) : std::string();
       },
       "m:customer m:lines b:Target i:byCustomer+entry "},
      {"compound entry",
       [&] {
         std::unique_ptr<ZrIdxEntry> made(compound.Clone());
         return made ? std::to_string(made->cast2ZrIdxCompoundEntry()->GetNumEntry()) : std::string();
       },
       "2"},
      {"full-text entry",
       [&] {
         std::unique_ptr<ZrIdxEntry> made(text.Clone());
         if (!made) return std::string();
         ZrParameterSet& parameters = made->cast2ZrIdxFulltextEntry()->Parameters();
         std::string names;
         for (uint32_t i = 0; i < parameters.GetNum(); ++i) {
           const ZrString* name = nullptr;
           const ZrString* value = nullptr;
           if (parameters.Element(i, name, value) == 0) names += std::string(name->StrGet()) + "=" + value->StrGet() + " ";
         }
         return names;
       },
       "extractor=plain language=en "},
  };
  // The handler stays in place for all the cases. Between here and the call that puts the old one
  // back there are only EXPECT checks, which do not leave the function, so a failed check cannot
  // leave GiveUp installed for later tests.
  const ZrMemoryHandler original = mmZrSetHandler(GiveUp);
  for (const Case& c : cases) {
    bool passed = false;
    for (int skip = 0; !passed && skip < 200; ++skip) {
      growthsRefused = 0;
      // Refusals are armed just for the cloning call and switched off with -1 before anything is
      // compared.
      zrport::FailAllocationAfter(skip);
      const std::string made = c.clone();
      zrport::FailAllocationAfter(-1);
      if (!made.empty()) {
        EXPECT_EQ(made, c.whole) << c.what << " " << skip;
      }
      // The end of the loop is decided by the count of the handler, not by the text: a round
      // passes if GiveUp was never called. The comparison that follows then also rejects an empty
      // text, which the check above lets through as "no clone".
      passed = growthsRefused == 0;
      if (passed) {
        EXPECT_EQ(made, c.whole) << c.what;
      }
    }
    EXPECT_TRUE(passed) << c.what;
  }
  mmZrSetHandler(original);
}

TEST(Copy, IntoOtherKindsAndNull) {
  ClassFixture f;
  EXPECT_EQ(f.cls->Copy(static_cast<ZrMetaType*>(nullptr)), nullptr);
  ZrMetaOnDemand od;
  od.SetLinkName(ZrString("Kept"));
  // A target of another kind is accepted and returned. It takes over the class name, but its own
  // link name stays, as a class has none to give.
  EXPECT_EQ(f.cls->Copy(&od), &od);
  EXPECT_STREQ(od.GetName().StrGet(), "Order");
  EXPECT_STREQ(od.GetLinkName(), "Kept");
  // Into an embedded class: class data and members, no index descriptions.
  ZrMetaNonPersClass embedded;
  f.cls->Copy(&embedded);
  EXPECT_EQ(embedded.GetNumMember(), 2u);
  EXPECT_EQ(embedded.GetClassType(), 7);
}

TEST(Clone, IndexEntriesRecursively) {
  ZrIdxClassEntry outer;
  outer.SetMemberName(ZrString("address"));
  auto* inner = new ZrIdxMemberEntry;
  inner->SetMemberName(ZrString("city"));
  outer.SetSubEntry(inner);
  std::unique_ptr<ZrIdxEntry> clone(outer.Clone());
  ZrIdxClassEntry* c = clone ? clone->cast2ZrIdxClassEntry() : nullptr;
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->GetMemberName().StrGet(), "address");
  ASSERT_NE(c->GetSubEntry(), nullptr);
  // The entry below the outer one is a new object with the same member name, so the clone does not
  // depend on the life of the original.
  EXPECT_NE(c->GetSubEntry(), inner);
  EXPECT_STREQ(c->GetSubEntry()->cast2ZrIdxMemberEntry()->GetMemberName().StrGet(), "city");

  ZrIdxCompoundEntry compound;
  compound.Append(new ZrIdxMemberEntry);
  compound.Append(new ZrIdxMemberEntry);
  std::unique_ptr<ZrIdxEntry> cc(compound.Clone());
  EXPECT_EQ(cc->cast2ZrIdxCompoundEntry()->GetNumEntry(), 2u);

  ZrIdxFulltextEntry text;
  text.SetMemberName(ZrString("body"));
  text.Parameters().Append(ZrString("extractor"), ZrString("plain"), 0);
  std::unique_ptr<ZrIdxEntry> tc(text.Clone());
  const ZrString* value = nullptr;
  ASSERT_EQ(0, tc->cast2ZrIdxFulltextEntry()->Parameters().Find(ZrString("extractor"), value));
  EXPECT_STREQ(value->StrGet(), "plain");
}

// The lookups build the stored name from a class name and a set type: 1 stands for "CSet", 2 for
// "LSet" and 3 for "HSet". On-demand sets put "OnDemand" in between and persistent class sets
// "Indirect", so "Order" with type 3 finds "OrderIndirectHSet".
TEST(LookupByName, DerivedNamesAndKinds) {
  TestDict dict;
  dict.Add<ZrMetaOnDemandSet>("ZrUserOnDemandCSet", ZrClassId(102, 0));
  dict.Add<ZrMetaPersClassSet>("OrderIndirectHSet", ZrClassId(103, 0));
  dict.Add<ZrMetaNonPersClassSet>("PointLSet", ZrClassId(104, 0));
  dict.Add<ZrMetaOnDemand>("OrderOnDemand", ZrClassId(105, 0));
  ZrMetaPersClass* order = dict.Add<ZrMetaPersClass>("Order", ZrClassId(100, 0));
  EXPECT_NE(GetMetaOnDemandSet(&dict, ZrString("ZrUser"), 1), nullptr);
  // Type 2 leads to "ZrUserOnDemandLSet", which the dictionary does not hold; the set of type 1 is
  // not taken in its place.
  EXPECT_EQ(GetMetaOnDemandSet(&dict, ZrString("ZrUser"), 2), nullptr);
  EXPECT_NE(GetMetaPersClassSet(&dict, ZrString("Order"), 3), nullptr);
  EXPECT_NE(GetMetaNonPersClassSet(&dict, ZrString("Point"), 2), nullptr);
  EXPECT_NE(GetMetaOnDemand(&dict, ZrString("Order")), nullptr);
  EXPECT_EQ(GetMetaPersClass(&dict, ZrString("Order")), order);
  EXPECT_EQ(GetMetaClass(&dict, ZrString("Order")), order);
  EXPECT_EQ(GetMetaNonPersClass(&dict, ZrString("Order")), nullptr);  // another kind
  EXPECT_EQ(GetMetaType(nullptr, ZrString("Order")), nullptr);
  // Values on both sides of the range 1 to 3. None of them names a set, so the answer is null and
  // no other suffix is tried.
  for (int type : {0, 4, 7, -1}) {
    EXPECT_EQ(GetMetaPersClassSet(&dict, ZrString("Order"), type), nullptr) << type;
    EXPECT_EQ(GetMetaOnDemandSet(&dict, ZrString("ZrUser"), type), nullptr) << type;
    EXPECT_EQ(GetMetaNonPersClassSet(&dict, ZrString("Point"), type), nullptr) << type;
  }
  EXPECT_TRUE(Same(GetClassId(&dict, ZrString("Order")), ZrClassId(100, 0)));
  EXPECT_TRUE(Same(GetClassId(&dict, ZrString("Nothing")), _ZrNoClassId));
}

TEST(LookupByName, MemberPositionIsTheFirst) {
  ZrMetaPersClass cls;
  // "a" stands at positions 0 and 2, and the lookup answers 0. A missing name and a null class
  // both give -1, which cannot be mistaken for a position.
  for (const char* name : {"a", "b", "a"}) {
    auto* member = new ZrTypeMember;
    member->SetName(ZrString(name));
    cls.AppendMember(member);
  }
  EXPECT_EQ(GetMemberPos(&cls, ZrString("a")), 0);
  EXPECT_EQ(GetMemberPos(&cls, ZrString("b")), 1);
  EXPECT_EQ(GetMemberPos(&cls, ZrString("c")), -1);
  EXPECT_EQ(GetMemberPos(nullptr, ZrString("a")), -1);
}

TEST(LookupByName, InternalAndToolClasses) {
  struct Case {
    uint16_t number;
    // The expected answers for each class number. 71 and 89 count as internal, 90 and 65301 as
    // tool classes, 52 and 100 as neither, and no number here is both.
    unsigned short internal, tool;
  } cases[] = {{52, 0, 0}, {71, 1, 0}, {89, 1, 0}, {90, 0, 1}, {100, 0, 0}, {65301, 0, 1}};
  for (const Case& c : cases) {
    ZrMetaPersClass cls;
    // Setting the id is enough: the class has no name, members or dictionary, and the two answers
    // differ from case to case with the number alone.
    cls.SetClassId(ZrClassId(c.number, 0));
    EXPECT_EQ(cls.InternalClassDesc(), c.internal) << c.number;
    EXPECT_EQ(cls.ToolClassDesc(), c.tool) << c.number;
  }
}

}  // namespace
