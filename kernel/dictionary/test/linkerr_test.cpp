// Tests of link errors: the texts of every kind (as a table), the formats
// and their replacement (only with the same conversions), long names cut,
// the manager's list (Get, AddError's codes and empty entries, Clear,
// DetachAll, CallDestructor) and the link checks keeping the first code.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dictfixture.h"
#include "zridxdesc.h"
#include "zrinherit.h"
#include "zrlinkerr.h"
#include "zrmember.h"
#include <functional>

namespace {

// GetErrorString returns a new string that the caller must delete. The text is copied into the
// std::string before the unique_ptr frees it, and a null result becomes a readable marker instead
// of a crash.
std::string Text(ZrLinkError* error) {
  std::unique_ptr<ZrString> text(error->GetErrorString());
  return text ? text->StrGet() : "<null>";
}

// The format strings are static and shared by all errors in the process, so a test that replaces
// them would change the texts of the tests after it. TearDown puts them back. The strings here
// must equal the built-in ones, since TextsOfEveryKind may run before any TearDown has.
class LinkErrors : public ::testing::Test {
 protected:
  void TearDown() override {
    ZrLinkError::SetBaseErrorString(ZrString("Class: %s"));
    ZrLinkErrorReferent::SetErrorString(ZrString(", undefined type: %s"));
    ZrLinkErrorReferent::SetErrorMemberString(ZrString(", member: %s"));
    ZrLinkErrorInherit::SetErrorString(ZrString(", undefined base class: %s"));
    ZrLinkErrorIndex::SetErrorString(ZrString(", undefined index: %s"));
    ZrLinkErrorRefToDelDesc::SetErrorString(ZrString("Class <%s> has a reference to deleted class <%s>"));
  }

  // One error of every kind, in the order of the kinds.
  void AddAll(ZrLinkErrorMgr& mgr) {
    // A failing ASSERT in this helper leaves the helper but not the test that called it. The
    // callers notice a short list through their own checks of the count or of Get.
    cls.SetName(ZrString("A"));
    member.SetName(ZrString("m"));
    member.SetLinkName(ZrString("T"));
    onDemand.SetName(ZrString("AOnDemand"));
    onDemand.SetLinkName(ZrString("A"));
    inherit.SetBaseName(ZrString("B"));
    index.SetIndexName(ZrString("ix"));
    ASSERT_EQ(mgr.AddError(-2087, &cls, &member, nullptr, nullptr), 0);
    ASSERT_EQ(mgr.AddError(-2087, &cls, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(mgr.AddError(-2087, &onDemand, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(mgr.AddError(-2088, &cls, nullptr, &inherit, nullptr), 0);
    ASSERT_EQ(mgr.AddError(-2089, &cls, nullptr, nullptr, &index), 0);
    ASSERT_EQ(mgr.AddRefToDelDescError(-7005, ZrString("A"), ZrString("(5)")), 0);
    ASSERT_EQ(mgr.AddGeneralError(-2091, ZrString("unconsolidated class: `A'")), 0);
  }

  // GoogleTest builds a new fixture for each test, so names set in one test do not reach the next.
  ZrMetaPersClass cls;
  ZrTypeMember member;
  ZrMetaOnDemand onDemand;
  ZrInherit inherit;
  ZrIndexDesc index;
};

}  // namespace

TEST_F(LinkErrors, TextsOfEveryKind) {
  ZrLinkErrorMgr mgr;
  AddAll(mgr);
  // A suffix appears when there is something to name. The second entry has neither a member nor a
  // link name and stops after the class, while the on-demand description supplies the undefined
  // type from its own link name. The general error prints its text unchanged.
  const struct {
    int code;
    const char* text;
  } expected[] = {
      {-2087, "Class: A, member: m, undefined type: T"},
      {-2087, "Class: A"},
      {-2087, "Class: AOnDemand, undefined type: A"},
      {-2088, "Class: A, undefined base class: B"},
      {-2089, "Class: A, undefined index: ix"},
      {-7005, "Class <A> has a reference to deleted class <(5)>"},
      {-2091, "unconsolidated class: `A'"},
  };
  ASSERT_EQ(mgr.GetNum(), 7);
  for (int i = 0; i < 7; ++i) {
    ZrLinkError* error = nullptr;
    ASSERT_EQ(mgr.Get(error, i), 0);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->GetErrorCode(), expected[i].code) << i;
    EXPECT_EQ(Text(error), expected[i].text) << i;
  }
  ZrLinkError* error = nullptr;
  ASSERT_EQ(mgr.Get(error, 3), 0);
  // The entry at index 3 came from the -2088 call and answers with its base entry. The one at
  // index 4 came from -2089 and has an index description but no member.
  ASSERT_NE(error->GetFailedInheritDesc(), nullptr);
  EXPECT_STREQ(error->GetFailedInheritDesc()->GetBaseName().StrGet(), "B");
  ASSERT_EQ(mgr.Get(error, 4), 0);
  ASSERT_NE(error->GetFailedIndexDesc(), nullptr);
  EXPECT_EQ(error->GetFailedMemberDesc(), nullptr);
}

TEST_F(LinkErrors, ReplacedFormats) {
  ZrLinkError::SetBaseErrorString(ZrString("Type %s"));
  ZrLinkErrorReferent::SetErrorMemberString(ZrString(" (member %s)"));
  // Formats with other conversions are refused: the former value stays.
  ZrLinkErrorReferent::SetErrorString(ZrString(" type %d"));
  // Each refused format breaks the match differently: %d in place of %s above, two conversions
  // where one is expected here, one where two are expected next, and an additional %n last.
  // Accepting any of them would make the formatting read arguments that were not passed or have
  // another type.
  ZrLinkErrorInherit::SetErrorString(ZrString(" base %s %s"));
  ZrLinkErrorRefToDelDesc::SetErrorString(ZrString("<%s>"));
  ZrLinkErrorIndex::SetErrorString(ZrString(" index %n%s"));
  ZrLinkErrorMgr mgr;
  AddAll(mgr);
  const char* expected[] = {
      "Type A (member m), undefined type: T",
      "Type A",
      "Type AOnDemand, undefined type: A",
      "Type A, undefined base class: B",
      "Type A, undefined index: ix",
      "Class <A> has a reference to deleted class <(5)>",
      "unconsolidated class: `A'",
  };
  for (int i = 0; i < 7; ++i) {
    ZrLinkError* error = nullptr;
    ASSERT_EQ(mgr.Get(error, i), 0);
    EXPECT_EQ(Text(error), expected[i]) << i;
  }
  // The error was added before this format was set, yet its text follows the new one. Texts are
  // thus put together when asked for, not when the error is recorded.
  ZrLinkErrorRefToDelDesc::SetErrorString(ZrString("%s -> %s"));
  ZrLinkError* error = nullptr;
  ASSERT_EQ(mgr.Get(error, 5), 0);
  EXPECT_EQ(Text(error), "A -> (5)");
}

TEST_F(LinkErrors, LongNamesAreCut) {
  // 2000 characters exceed both limits. "Class: " plus the name would be 2007 characters and is
  // cut to 1023; ", member: " plus the name would be 2010 and is cut to 255. With the 19
  // characters of the type suffix the text has 1297.
  std::string longName(2000, 'x');
  cls.SetName(ZrString(longName.c_str()));
  member.SetName(ZrString(longName.c_str()));
  member.SetLinkName(ZrString("T"));
  ZrLinkErrorMgr mgr;
  ASSERT_EQ(mgr.AddError(-2087, &cls, &member, nullptr, nullptr), 0);
  ASSERT_EQ(mgr.AddRefToDelDescError(-7005, ZrString(longName.c_str()), ZrString("(5)")), 0);
  ZrLinkError* error = nullptr;
  ASSERT_EQ(mgr.Get(error, 0), 0);
  std::string text = Text(error);
  // 1023 characters of base text, 255 of the member suffix, the type suffix whole.
  EXPECT_EQ(text.size(), 1023u + 255u + std::string(", undefined type: T").size());
  EXPECT_EQ(text.compare(0, 9, "Class: xx"), 0);
  EXPECT_EQ(text.substr(text.size() - 19), ", undefined type: T");
  ASSERT_EQ(mgr.Get(error, 1), 0);
  // The whole sentence shares one limit here. After the 7 characters of "Class <" there is room
  // for 248 of the name, so the second class name is lost.
  EXPECT_EQ(Text(error).size(), 255u);
}

TEST_F(LinkErrors, ManagerList) {
  ZrLinkErrorMgr mgr;
  // A marker address that is never dereferenced. It shows that a failed Get leaves the caller's
  // pointer as it was.
  ZrLinkError* error = reinterpret_cast<ZrLinkError*>(0x1);
  EXPECT_EQ(mgr.Get(error, 0), ERR_ZR_NOT_FOUND);
  EXPECT_EQ(error, reinterpret_cast<ZrLinkError*>(0x1));
  // -2081 is a code that the link checks set on a description, not one this list accepts, so
  // nothing is appended.
  EXPECT_EQ(mgr.AddError(-2081, &cls, nullptr, nullptr, nullptr), ERR_ZR_INVALID_PARAMETER);
  EXPECT_EQ(mgr.GetNum(), 0);
  // Missing arguments append empty entries.
  EXPECT_EQ(mgr.AddError(-2087, nullptr, &member, nullptr, nullptr), 0);
  EXPECT_EQ(mgr.AddError(-2088, &cls, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(mgr.AddError(-2089, &cls, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(mgr.GetNum(), 3);
  for (int i = 0; i < 3; ++i) {
    // The marker is set again in each round, so the null must have been written by Get. An empty
    // entry is a success with a null pointer, and callers have to test both.
    error = reinterpret_cast<ZrLinkError*>(0x1);
    EXPECT_EQ(mgr.Get(error, i), 0);
    EXPECT_EQ(error, nullptr);
  }
  EXPECT_EQ(mgr.Get(error, 3), ERR_ZR_NOT_FOUND);
  EXPECT_EQ(mgr.Get(error, -1), ERR_ZR_NOT_FOUND);
  EXPECT_EQ(mgr.Clear(), 0);
  EXPECT_EQ(mgr.GetNum(), 0);
}

TEST_F(LinkErrors, DetachAndAppendToAnotherManager) {
  ZrLinkErrorMgr sub;
  AddAll(sub);
  // Created with new because its last call makes it delete itself.
  auto* master = new ZrLinkErrorMgr;
  for (int i = 0; i < sub.GetNum(); ++i) {
    ZrLinkError* error = nullptr;
    // Append receives the same pointer, so during the loop both managers hold the errors.
    // DetachAll has to wait until the loop is over, because it empties the list being read, and it
    // must leave the errors alive for the text read from master below.
    ASSERT_EQ(sub.Get(error, i), 0);
    ASSERT_EQ(master->Append(error), 0);
  }
  EXPECT_EQ(sub.DetachAll(), 0);
  EXPECT_EQ(sub.GetNum(), 0);
  ZrLinkError* error = nullptr;
  ASSERT_EQ(master->Get(error, 0), 0);
  EXPECT_EQ(Text(error), "Class: A, member: m, undefined type: T");
  // Destroying in place leaves the object; destroying itself deletes it.
  alignas(ZrLinkErrorMgr) unsigned char room[sizeof(ZrLinkErrorMgr)];
  // This one lives in a local buffer, so its destructor must run without the memory being freed.
  auto* inPlace = new (room) ZrLinkErrorMgr;
  inPlace->AddGeneralError(-2091, ZrString("x"));
  master->CallDestructor(inPlace);
  // Null stands for the manager itself: master is deleted by this call and must not be used after
  // it.
  master->CallDestructor(nullptr);
}

TEST_F(LinkErrors, ChecksKeepTheFirstCode) {
  ZrMetaPersClass target;
  target.SetName(ZrString("T"));
  // Number 200 in version 2 lets the version check fail against 200 in version 1 and pass against
  // an equal id later.
  target.SetClassId(ZrClassId(200, 2));
  ZrMetaPersClass other;
  ZrMetaBasicType basic;
  ZrMetaTypeSet typeSet;
  struct Case {
    const char* name;
    std::function<void(ZrMetaType*)> check;
    int code;
  } cases[] = {
      {"multiple", [&](ZrMetaType* d) { ZrLinkErrorMgr::CheckMultipleDesc(d, &other); }, -2081},
      {"already linked", [&](ZrMetaType* d) { ZrLinkErrorMgr::CheckAlreadyLinked(d, &other, &target); }, -2082},
      {"link name", [&](ZrMetaType* d) { ZrLinkErrorMgr::CheckLinkName(d, &target, ZrString("U")); }, -2083},
      {"kind", [&](ZrMetaType* d) { ZrLinkErrorMgr::CheckLinkKind(d, &basic, ZrMetaClass::ClassIdentifier); },
       -2084},
      {"version", [&](ZrMetaType* d) { ZrLinkErrorMgr::CheckLinkVersion(d, &target, ZrClassId(200, 1)); },
       -2085},
  };
  for (auto& c : cases) {
    ZrMetaPersClass desc;
    c.check(&desc);
    EXPECT_EQ(desc.GetLinkError(), c.code) << c.name;
    // Any code already present, here -1, must survive a check that would otherwise set its own.
    // The first problem found is the one reported.
    desc.SetLinkError(-1);
    c.check(&desc);
    EXPECT_EQ(desc.GetLinkError(), -1) << c.name;
  }
  // The passing cases set nothing.
  ZrMetaPersClass desc;
  ZrLinkErrorMgr::CheckMultipleDesc(&desc, &desc);
  ZrLinkErrorMgr::CheckAlreadyLinked(&desc, nullptr, &target);
  ZrLinkErrorMgr::CheckAlreadyLinked(&desc, &target, &target);
  ZrLinkErrorMgr::CheckLinkName(&desc, &target, ZrString("T"));
  ZrLinkErrorMgr::CheckLinkKind(&desc, &target, ZrMetaClass::ClassIdentifier);
  ZrLinkErrorMgr::CheckLinkKind(&desc, &typeSet, ZrMetaContainer::ClassIdentifier);
  ZrLinkErrorMgr::CheckLinkKind(&desc, &basic, ZrMetaBasicType::ClassIdentifier);
  ZrLinkErrorMgr::CheckLinkVersion(&desc, &target, ZrClassId(200, 2));
  // One look at the end covers all the calls above, because a code set by any of them would have
  // stuck. The kind checks also show that a derived kind is accepted: a value set where a
  // container is asked for, a persistent class where a class is.
  EXPECT_EQ(desc.GetLinkError(), 0);
  // Members have their own overloads.
  ZrTypeMember m;
  ZrLinkErrorMgr::CheckLinkKind(&m, &basic, ZrMetaContainer::ClassIdentifier);
  EXPECT_EQ(m.GetLinkError(), -2084);
  // This check would set -2082 on its own, but the member already holds -2084 and keeps it.
  ZrLinkErrorMgr::CheckAlreadyLinked(&m, &other, &target);
  EXPECT_EQ(m.GetLinkError(), -2084);
  // Link targets of sets.
  ZrMetaPersClassSet classSet;
  // With both parts 0xFFFF the id names no element, so a set without a link is in order. The id 5
  // in version 1 names one the set is not linked to, and that gives -2086.
  classSet.SetElementClassId(ZrClassId(0xFFFF, 0xFFFF));
  ZrLinkErrorMgr::CheckLinkTarget(&classSet);
  EXPECT_EQ(classSet.GetLinkError(), 0);
  classSet.SetElementClassId(ZrClassId(5, 1));
  ZrLinkErrorMgr::CheckLinkTarget(&classSet);
  EXPECT_EQ(classSet.GetLinkError(), -2086);
  ZrMetaOnDemandSet odSet;
  // The cast selects the overload for general sets. There the link name decides: without one
  // nothing is expected, and with "X" set but no element linked the code is -2086.
  ZrLinkErrorMgr::CheckLinkTarget(static_cast<ZrMetaSet*>(&odSet));
  EXPECT_EQ(odSet.GetLinkError(), 0);
  odSet.SetLinkName(ZrString("X"));
  ZrLinkErrorMgr::CheckLinkTarget(static_cast<ZrMetaSet*>(&odSet));
  EXPECT_EQ(odSet.GetLinkError(), -2086);
}
