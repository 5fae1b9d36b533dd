// ZrSameType against type_info's own comparison, over dynamic types whose
// names share or differ in their first letter, exported and local ones.
#include <gtest/gtest.h>

#include <typeinfo>
#include <vector>

#include "zrsametype.h"

struct SameTypeBase {
  virtual ~SameTypeBase() = default;
};
// Names of one length: their mangled names share the first letter.
struct SameTypeA : SameTypeBase {};
struct SameTypeB : SameTypeBase {};
// A name of another length: another first letter.
struct SameTypeLonger12 : SameTypeBase {};
// A final class, as the foot print is.
struct SameTypeLast final : SameTypeA {};

namespace sametype {
// A qualified name begins with N, as the local classes' names do.
struct Qualified : SameTypeBase {};
}  // namespace sametype

namespace {

// Local classes, whose names are compared by address alone.
struct LocalA : SameTypeBase {};
struct LocalB : SameTypeBase {};

TEST(SameType, AnswersAsTheTypeInfoComparisonForEveryPair) {
  SameTypeBase base;
  SameTypeA a;
  SameTypeB b;
  SameTypeLonger12 longer;
  SameTypeLast last;
  sametype::Qualified qualified;
  LocalA localA;
  LocalB localB;
  const std::vector<const SameTypeBase*> objects = {&base, &a, &b, &longer, &last, &qualified, &localA, &localB};
  // The first letters the cases rely on.
  EXPECT_EQ(typeid(a).name()[0], typeid(b).name()[0]);
  EXPECT_NE(typeid(a).name()[0], typeid(longer).name()[0]);
  EXPECT_EQ(typeid(qualified).name()[0], typeid(localA).name()[0]);
  int same = 0;
  for (const SameTypeBase* x : objects) {
    for (const SameTypeBase* y : objects) {
      const bool expected = typeid(*x) == typeid(*y);
      EXPECT_EQ(ZrSameType(typeid(*x), typeid(*y)), expected) << typeid(*x).name() << " " << typeid(*y).name();
      same += expected ? 1 : 0;
    }
  }
  EXPECT_EQ(same, 8);  // each type equals itself alone
  // Static types, and a dynamic type against a static one.
  EXPECT_TRUE(ZrSameType(typeid(SameTypeLast), typeid(last)));
  EXPECT_FALSE(ZrSameType(typeid(SameTypeA), typeid(last)));
  EXPECT_FALSE(ZrSameType(typeid(SameTypeB), typeid(SameTypeA)));
  EXPECT_TRUE(ZrSameType(typeid(LocalB), typeid(localB)));
  EXPECT_FALSE(ZrSameType(typeid(LocalA), typeid(localB)));
}

}  // namespace
