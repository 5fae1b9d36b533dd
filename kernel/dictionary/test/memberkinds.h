// Members of every kind for the tests of generic objects: a member appended
// to a class as linked (with the description it resolves to), a basic-typed
// one, and a fixture whose dictionary holds an embedded class "Element"
// {d, s}, a persistent class "Target" {n} and an on-demand reference to
// Target, over the process's default type manager.
#ifndef MEMBERKINDS_H
#define MEMBERKINDS_H

#include <gtest/gtest.h>

#include "dictfixture.h"
#include "zrmember.h"
#include "zrstring.h"
#include "zrtypemgr.h"

template <typename T>
T* LinkedMember(ZrMetaClass* cls, const char* name, ZrMetaType* linked, int32_t access = ZR_BY_VALUE) {
  auto* member = new T(cls->GetBase(), nullptr, ZrNoSurrTuple);
  member->SetName(ZrString(name));
  member->SetAccessMethod(access);
  if (linked != nullptr) member->SetResolvedType(linked->GetOwnHandle());
  member->SetLinkState(ZR_MEMBER_LINKED);
  cls->AppendMember(member);
  return member;
}

inline ZrTypeMember* TypedMember(ZrMetaClass* cls, const char* name, char type, uint32_t items = 1) {
  ZrTypeMember* member = LinkedMember<ZrTypeMember>(cls, name, nullptr);
  member->SetTypeId(type);
  member->SetNumArrItems(items);
  return member;
}

class MemberKindsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static ZrTypeMgr types(5);  // outlives the test: it stays the default
    previous_ = DefaultTypeMgr(&types);
    element_ = dict_.Add<ZrMetaNonPersClass>("Element", ZrClassId(600, 0), 1);
    TypedMember(element_, "d", kZrTypeDWord);
    TypedMember(element_, "s", kZrTypeString);
    ASSERT_EQ(element_->Prepare(), 0);
    target_ = dict_.Add<ZrMetaPersClass>("Target", ZrClassId(601, 0), 1);
    TypedMember(target_, "n", kZrTypeLong);
    ASSERT_EQ(target_->Prepare(), 0);
    onDemand_ = dict_.Add<ZrMetaOnDemand>("TargetOnDemand", ZrClassId(602, 0), 1);
    onDemand_->SetTargetHandle(target_->GetOwnHandle());
    ASSERT_EQ(onDemand_->Prepare(), 0);
  }
  void TearDown() override {
    if (previous_ != nullptr) DefaultTypeMgr(previous_);
  }

  TestDict dict_;
  ZrMetaNonPersClass* element_ = nullptr;
  ZrMetaPersClass* target_ = nullptr;
  ZrMetaOnDemand* onDemand_ = nullptr;

 private:
  ZrTypeMgr* previous_ = nullptr;
};

#endif
