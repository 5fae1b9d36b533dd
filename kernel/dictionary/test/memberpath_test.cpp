// Tests of member paths: resolution of dotted names through embedded
// classes, bases, on-demand references and containers, the separators and
// their errors, path comparison and copying, the element accessors, and the
// predicate test of access patterns with its cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictfixture.h"
#include "pathschema.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrmemberpath.h"
#include "zrtypemgr.h"

using pathschema::AddTyped;
using pathschema::Schema;

namespace {

// Returns the elements in path order, so comparing the vectors checks their number as well.
std::vector<ZrMember*> Elements(ZrMemberPath& path) {
  std::vector<ZrMember*> out;
  for (unsigned long i = 0; i < path.GetNumElements(); ++i) out.push_back(path.GetElement(i));
  return out;
}

}  // namespace

TEST(MemberPath, ResolveMember) {
  Schema s;
  struct Case {
    const char* name;
    // Only containers depend on this in the cases below: "cont.t" resolves with 1 and fails with
    // 0, while "od.t" resolves with 0.
    int follow;
    int expected;
    // What the path must hold afterwards, on failure too: "a.nope" fails at its second name but
    // keeps the element for a.
    std::vector<ZrMember*> elements;
    ZrMetaClass* start;
  };
  // A leading dot is ignored and "::" does not work as a separator here. The start class is the
  // one that declares the first member, so "x" starts in the base although the search begins in
  // s.cls. An empty name has its own code, -2002, and leaves no start class.
  const Case cases[] = {
      {"a.b", 0, 0, {s.a, s.b}, s.cls},
      {".a.b", 0, 0, {s.a, s.b}, s.cls},
      {"a", 0, 0, {s.a}, s.cls},
      {"a::b", 0, -2105, {}, s.cls},
      {"a.b::c", 0, -2105, {s.a}, s.cls},
      {"x", 0, 0, {s.x}, s.base},
      {"od.t", 0, 0, {s.od, s.t}, s.cls},
      {"cont.t", 1, 0, {s.cont, s.t}, s.cls},
      {"cont.t", 0, -2105, {s.cont}, s.cls},
      // The search left the last base it looked into as the current type.
      {"nope", 0, -2105, {}, s.base},
      {"a.nope", 0, -2105, {s.a}, s.cls},
      {"", 0, -2002, {}, nullptr},
  };
  for (const Case& c : cases) {
    ZrMemberPath path;
    EXPECT_EQ(s.cls->ResolveMember(ZrString(c.name), path, c.follow, nullptr), c.expected) << c.name;
    EXPECT_EQ(Elements(path), c.elements) << c.name;
    EXPECT_EQ(path.GetStartClass(), c.start) << c.name;
  }
}

TEST(MemberPath, FindMemberInBasesNamesTheDeclaringClass) {
  Schema s;
  // D : C : B; "x" lies two levels up.
  ZrMetaPersClass* derived = s.dict.Add<ZrMetaPersClass>("D", ZrClassId(406, 0));
  AddTyped(derived, "own", kZrTypeLong);
  auto* inherit = new ZrInherit;
  inherit->Assign(&s.dict, nullptr);
  inherit->SetBaseName(ZrString("C"));
  inherit->SetBaseHandle(s.cls->GetOwnHandle());
  derived->AppendInherit(inherit);
  // Added after x, so y has position 1 within B. The position returned counts the members of the
  // declaring class, not those of D, where the search starts.
  AddTyped(s.base, "y", kZrTypeLong);
  ZrMetaType* foundIn = nullptr;
  long position = -1;
  ZrMember* y = FindMember(ZrString("y"), derived, &s.dict, foundIn, position);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(foundIn, s.base);
  EXPECT_EQ(position, 1);
  EXPECT_NE(FindMember(ZrString("own"), derived, &s.dict, foundIn, position), nullptr);
  EXPECT_EQ(foundIn, derived);
  EXPECT_EQ(position, 0);
  EXPECT_EQ(FindMember(ZrString("a"), derived, &s.dict, foundIn, position), s.a);
  EXPECT_EQ(foundIn, s.cls);
  EXPECT_EQ(FindMember(ZrString("nothing"), derived, &s.dict, foundIn, position), nullptr);
  EXPECT_EQ(position, 0);
  // A null class is accepted and simply finds nothing.
  EXPECT_EQ(FindMember(ZrString("x"), nullptr, &s.dict, foundIn, position), nullptr);
}

TEST(MemberPath, CompareCopyAndAccessors) {
  Schema s;
  ZrMemberPath path;
  ASSERT_EQ(s.cls->ResolveMember(ZrString("a.b"), path, 0, nullptr), 0);
  ZrMemberPath copy(path);
  EXPECT_EQ(copy == path, 1);
  EXPECT_EQ(copy.GetStartClass(), s.cls);
  EXPECT_EQ(path.IsSameAs(ZrString("a.b"), s.cls), 1);
  EXPECT_EQ(path.IsSameAs(ZrString("a"), s.cls), 0);
  // The same text is not the same path when it is taken from another class.
  EXPECT_EQ(path.IsSameAs(ZrString("a.b"), s.embedded), 0);
  ZrMemberPath other;
  ASSERT_EQ(s.cls->ResolveMember(ZrString("a"), other, 0, nullptr), 0);
  // "a" is the beginning of "a.b", but paths of different length are not equal.
  EXPECT_EQ(other == path, 0);

  ZrString text;
  EXPECT_EQ(path.GetElementName(1, text), 0);
  EXPECT_EQ(text, ZrString("b"));
  // The path has elements 0 and 1, so 2 is the first index out of range. The name calls report
  // this with -2005, GetElement with null and ElementIsBasicType with 0.
  EXPECT_EQ(path.GetElementName(2, text), -2005);
  EXPECT_EQ(path.GetElementTypeName(0, text), 0);
  EXPECT_EQ(text, ZrString("E"));
  EXPECT_EQ(path.GetElementTypeName(2, text), -2005);
  EXPECT_EQ(path.GetElementType(0), s.embedded);
  // b is a basic type and has no type description; its type code comes from ElementIsBasicType
  // instead.
  EXPECT_EQ(path.GetElementType(1), nullptr);
  EXPECT_EQ(path.GetElement(2), nullptr);
  char type = 0;
  EXPECT_EQ(path.ElementIsBasicType(1, type), 1);
  EXPECT_EQ(type, kZrTypeShort);
  EXPECT_EQ(path.ElementIsBasicType(0, type), 0);
  EXPECT_EQ(path.ElementIsBasicType(5, type), 0);
}

namespace {

// A directory that yields fixed steps and counts its walks.
class Steps : public ZrAccessPatternStepSource {
 public:
  // Passes the steps on in order and stops at the first result other than 0, which it returns. The
  // walk is counted before the loop, so a walk without steps counts too.
  int ForEachStep(ZrMetaClass*, ZrMember*, uint16_t pattern, ZrClassDict*,
                  const std::function<int(const ZrMemberAccessPatternStep&)>& add) override {
    ++walks;
    lastPattern = pattern;
    for (const ZrMemberAccessPatternStep& step : steps) {
      int result = add(step);
      if (result != 0) return result;
    }
    return 0;
  }
  std::vector<ZrMemberAccessPatternStep> steps;
  int walks = 0;
  uint16_t lastPattern = 0;
};

}  // namespace

TEST(MemberPredicate, StepsApplyByDepthAndRange) {
  TestDict dict;
  Steps steps;
  dict.SetAccessPatternDir(static_cast<ZrAccessPatternStepSource*>(&steps), nullptr);
  ZrTypeMember member;
  ZrMemberParam param(&member);
  // A depth of 0 fits every depth. A start above the end, as in 1 to 0, means no range, and 0xFFFF
  // for both stands for the last element.
  struct Step {
    uint16_t depth;
    uint32_t start, end;
  };
  struct Case {
    Step step;
    uint16_t depth;
    uint32_t position;
    int last;
    uint16_t applies;
  };
  // A step of depth 2 applies at depth 2 but no longer at 3. The range 2 to 4 includes its end:
  // position 4 applies and 5 does not.
  const Case cases[] = {
      {{0, 1, 0}, 7, 3, 0, 1},            // no range, any depth
      {{2, 1, 0}, 2, 0, 0, 1},            // depth not smaller than the current one
      {{2, 1, 0}, 3, 0, 0, 0},            // too shallow
      {{0, 2, 4}, 1, 4, 0, 1},            // inside the range
      {{0, 2, 4}, 1, 5, 0, 0},            // outside
      {{0, 0xFFFF, 0xFFFF}, 1, 9, 1, 1},  // "$" on the last element
      {{0, 0xFFFF, 0xFFFF}, 1, 9, 0, 0},  // "$" elsewhere
  };
  // Each case takes a new pattern number, because param keeps the steps it has read for a pattern;
  // with one number, all cases would be judged by the first step.
  uint16_t pattern = 10;
  for (const Case& c : cases) {
    steps.steps = {{c.step.depth, c.step.start, c.step.end}};
    // Neither 0 nor 1, so a call that leaves the result unset fails the check.
    uint16_t applies = 9;
    EXPECT_EQ(param.VisitMemberPredicate(&dict, pattern, c.depth, c.position, c.last, applies, nullptr, &member), 0);
    EXPECT_EQ(applies, c.applies) << pattern;
    EXPECT_EQ(steps.lastPattern, pattern);
    ++pattern;
  }
  // steps is destroyed before dict, so the dictionary must let go of it first.
  dict.SetAccessPatternDir(nullptr, nullptr);
}

TEST(MemberPredicate, CacheIsFilledOncePerPattern) {
  TestDict dict;
  Steps steps;
  steps.steps = {{0, 3, 3}};
  dict.SetAccessPatternDir(static_cast<ZrAccessPatternStepSource*>(&steps), nullptr);
  ZrTypeMember member;
  ZrMemberParam param(&member);
  uint16_t applies = 7;
  // No pattern: nothing is asked.
  EXPECT_EQ(param.VisitMemberPredicate(&dict, 9, 0, 3, 0, applies, nullptr, &member), 0);
  EXPECT_EQ(applies, 0);
  EXPECT_EQ(steps.walks, 0);
  EXPECT_EQ(param.VisitMemberPredicate(&dict, 12, 0, 3, 0, applies, nullptr, &member), 0);
  EXPECT_EQ(applies, 1);
  // Position 2 lies outside the range 3 to 3. The answer comes from the steps already kept for
  // pattern 12, so the number of walks stays at 1.
  EXPECT_EQ(param.VisitMemberPredicate(&dict, 12, 0, 2, 0, applies, nullptr, &member), 0);
  EXPECT_EQ(applies, 0);
  EXPECT_EQ(steps.walks, 1);
  // The directory's later steps do not reach a filled entry.
  steps.steps.clear();
  EXPECT_EQ(param.VisitMemberPredicate(&dict, 12, 0, 3, 0, applies, nullptr, &member), 0);
  EXPECT_EQ(applies, 1);
  // Pattern 13 has no entry yet, so the directory is walked again and now yields no steps; nothing
  // applies.
  EXPECT_EQ(param.VisitMemberPredicate(&dict, 13, 0, 3, 0, applies, nullptr, &member), 0);
  EXPECT_EQ(applies, 0);
  EXPECT_EQ(steps.walks, 2);
  dict.SetAccessPatternDir(nullptr, nullptr);
  // Without a directory an entry is made with no steps.
  ZrMemberParam bare(&member);
  EXPECT_EQ(bare.VisitMemberPredicate(&dict, 12, 0, 3, 0, applies, nullptr, &member), 0);
  EXPECT_EQ(applies, 0);
}
