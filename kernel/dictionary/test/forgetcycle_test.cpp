// Tests of forgetting cycles of objects: a lone object, two objects that
// point to each other with and without a reference from outside, the
// depths refused, a run that fails part-way leaving every count and mark as
// it found them, and a pair that holds each other through an on-demand
// reference.
#include <gtest/gtest.h>

#include "dictfixture.h"
#include "setfixture.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"

namespace {

int destroyed = 0;

// A persistent object with one object pointer and one on-demand reference.
struct Node : ZrObject {
  Node(ZrBase* base, uint32_t number) : ZrObject(base, nullptr, ZrNoSurrTuple) {
    SetObjectId(ZrObjId(0, number, 0));
  }
  ~Node() override { ++destroyed; }
  ZrObject* next = nullptr;
  ZrOnDemand later;
};

int NextOffset(const ZrClassIdentifier*, int, int index, void*) {
  static Node sample(nullptr, 1);
  char* member = index == 0 ? reinterpret_cast<char*>(&sample.next) : reinterpret_cast<char*>(&sample.later);
  return static_cast<int>(member - reinterpret_cast<char*>(sample.GetBaseAddress()));
}

// The description of Node: one persistent-class pointer "next" and, when
// asked for, an on-demand reference "later" to a Node.
struct NodeFixture {
  TestDict dict;
  ZrMetaPersClass* cls = nullptr;
  ZrMetaTypeHandle* handle = nullptr;

  explicit NodeFixture(bool onDemand = false) {
    destroyed = 0;
    cls = dict.Add<ZrMetaPersClass>("Node", ZrClassId(400, 0), 1);
    dict.GetHandle(handle, ZrClassId(400, 0));
    auto* member = new ZrPersClassMember(&dict, nullptr, ZrNoSurrTuple);
    member->SetName(ZrString("next"));
    member->SetLinkName(ZrString("Node"));
    member->SetAccessMethod(ZR_BY_POINTER);
    member->SetLinkState(ZR_MEMBER_LINKED);
    member->SetResolvedType(handle);
    cls->AppendMember(member);
    if (onDemand) {
      auto* reference = dict.Add<ZrMetaOnDemand>("NodeOnDemand", ZrClassId(401, 0), 2);
      reference->SetTargetHandle(handle);
      auto* later = new ZrOnDemandMember(&dict, nullptr, ZrNoSurrTuple);
      later->SetName(ZrString("later"));
      later->SetLinkName(ZrString("NodeOnDemand"));
      later->SetLinkState(ZR_MEMBER_LINKED);
      later->SetResolvedType(reference->GetOwnHandle());
      cls->AppendMember(later);
    }
    cls->SetHooks(nullptr, NextOffset, nullptr, nullptr);
    EXPECT_EQ(cls->Prepare(), 0);
  }
  Node* Make(uint32_t number, uint32_t links) {
    auto* node = new Node(&dict, number);
    node->SetMetaTypeHandle(handle);
    while (node->GetLinkCount() < links) node->Remember();
    return node;
  }
};

TEST(ForgetCycle, LoneObjectIsDeleted) {
  NodeFixture f;
  Node* lone = f.Make(1, 1);
  EXPECT_EQ(lone->ForgetCycle(NO_ONDEMAND), 0);
  EXPECT_EQ(destroyed, 1);
}

TEST(ForgetCycle, PairHeldFromOutsideStays) {
  NodeFixture f;
  // first: the caller, one more holder and second; second: first.
  Node* first = f.Make(1, 3);
  Node* second = f.Make(2, 1);
  first->next = second;
  second->next = first;
  EXPECT_EQ(first->ForgetCycle(NO_ONDEMAND), 2);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(first->GetLinkCount(), 2u);
  EXPECT_EQ(second->GetLinkCount(), 1u);
  EXPECT_EQ(first->IsMarked(), 0);
  EXPECT_EQ(second->IsMarked(), 0);
  second->next = nullptr;
  first->next = nullptr;
  delete second;
  delete first;
}

TEST(ForgetCycle, PairHeldOnlyByTheCallerIsDeleted) {
  NodeFixture f;
  Node* first = f.Make(1, 2);
  Node* second = f.Make(2, 1);
  first->next = second;
  second->next = first;
  EXPECT_EQ(first->ForgetCycle(DEEP), 0);
  EXPECT_EQ(destroyed, 2);
}

// first holds second through a pinned on-demand reference, second points
// back to first, and only the caller holds first: the deep walk reaches
// second through the reference in every phase and deletes both.
TEST(ForgetCycle, PairHeldThroughAnOnDemandReferenceIsDeleted) {
  SetWorld world;
  NodeFixture f(true);
  Node* first = f.Make(1, 2);
  Node* second = f.Make(2, 1);
  world.registry.space[2] = second;
  // The reference pins second: it holds second's one link.
  first->later = ZrOnDemand(world.resource, ZrRef(second->GetObjectId(), 0, ZrClassId(400, 0)));
  first->later.SetFlags(first->later.GetFlags() | ZrOnDemand::kPinned);
  ASSERT_EQ(first->later.IsInMemory(), 1);
  second->next = first;
  EXPECT_EQ(first->ForgetCycle(DEEP), 0);
  EXPECT_EQ(destroyed, 2);
  world.registry.space.clear();
}

TEST(ForgetCycle, RefusedDepthsAndObjects) {
  NodeFixture f;
  Node* node = f.Make(1, 1);
  EXPECT_EQ(node->ForgetCycle(SHALLOW), -2002);
  EXPECT_EQ(node->ForgetCycle(static_cast<ZrDepthMode>(4)), -2002);
  Node orphan(nullptr, 9);
  orphan.SetMetaTypeHandle(f.handle);
  EXPECT_EQ(orphan.ForgetCycle(NO_ONDEMAND), -2012);
  ZrObject plain;
  EXPECT_EQ(plain.ForgetCycle(NO_ONDEMAND), -2006);
  EXPECT_EQ(node->GetLinkCount(), 1u);
  delete node;
}

TEST(ForgetCycle, FailedRunLeavesCountsAndMarks) {
  NodeFixture f;
  // first -> second -> third, and third has no class description: the
  // walk stops with -2006 after it discounted and marked all three.
  Node* first = f.Make(1, 2);
  Node* second = f.Make(2, 1);
  auto* third = new Node(&f.dict, 3);
  first->next = second;
  second->next = third;
  EXPECT_EQ(first->ForgetCycle(NO_ONDEMAND), -2006);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(first->GetLinkCount(), 2u);
  EXPECT_EQ(second->GetLinkCount(), 1u);
  EXPECT_EQ(third->GetLinkCount(), 1u);
  for (Node* node : {first, second, third}) EXPECT_EQ(node->IsMarked(), 0);
  delete third;
  delete second;
  delete first;
}

}  // namespace
