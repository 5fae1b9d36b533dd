// Tests of parameter sets: the typed getters with their tables of values,
// positions over repeated names, appending, setting and deleting, the
// comparisons, copies, and the full set that refuses a pair whole.
#include <gtest/gtest.h>

#include <string>

#include "zrparset.h"

namespace {

// A null pointer becomes "<null>", so a getter that left its pointer unset shows up as a readable
// mismatch.
std::string Text(const ZrString* s) { return s != nullptr ? s->StrGet() : "<null>"; }

}  // namespace

// Only "1" and the all-lower or all-upper spellings of on, true and enabled read as 1. Any other
// non-empty text, such as "On", "2" or " on", reads as 0 and still answers 0, not an error.
TEST(ParameterSet, BooleanFind) {
  struct Case {
    const char* value;
    int expected;
  } cases[] = {{"on", 1},     {"On", 0},      {"1", 1},     {"2", 0},       {"true", 1},
               {"TRUE", 1},   {"ON", 1},      {"enabled", 1}, {"ENABLED", 1}, {"Enabled", 0},
               {"false", 0},  {"0", 0},       {"yes", 0},   {"off", 0},     {" on", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ZrParameterSet set;
    ASSERT_EQ(0, set.Append("flag", c.value, 0));
    // 7 is neither possible answer, so the check below also proves that Find wrote the value.
    unsigned short value = 7;
    EXPECT_EQ(0, set.Find(ZrString("flag"), value));
    EXPECT_EQ(c.expected, value);
  }
}

// An empty value counts as absent: the search goes on behind it, and if nothing else matches, the
// caller's variable keeps its old content.
TEST(ParameterSet, BooleanFindPassesOverEmptyValues) {
  ZrParameterSet set;
  set.Append("flag", "", 1);
  unsigned short value = 7;
  EXPECT_EQ(-2026, set.Find(ZrString("flag"), value));
  EXPECT_EQ(7, value);
  set.Append("flag", "on", 1);
  set.Append("flag", "off", 1);
  EXPECT_EQ(0, set.Find(ZrString("flag"), value));
  EXPECT_EQ(1, value);
  EXPECT_EQ(-2026, set.Find(ZrString("other"), value));
}

// The words true and false count only in lower case. An empty value reads as 0 here, unlike in the
// boolean getter, and 99999999999 is refused because it does not fit 32 bits.
TEST(ParameterSet, LongFind) {
  struct Case {
    const char* value;
    int result;
    int32_t expected;
  } cases[] = {{"true", 0, 1},    {"false", 0, 0},  {"12", 0, 12}, {"-5", 0, -5},
               {"abc", -2037, 0}, {"True", -2037, 0}, {"", 0, 0},  {"0", 0, 0},
               {"99999999999", -2037, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ZrParameterSet set;
    set.Append("n", c.value, 0);
    int32_t value = 77;
    EXPECT_EQ(c.result, set.Find(ZrString("n"), value));
    // A refused text must leave the caller's 77 in place.
    EXPECT_EQ(c.result == 0 ? c.expected : 77, value);
  }
  ZrParameterSet empty;
  int32_t value = 0;
  EXPECT_EQ(-2026, empty.Find(ZrString("n"), value));
}

// The position is both input and output: the search starts at that index and leaves it one behind
// the hit. "x" at index 0 gives 1, "y" at index 2 gives 3, and 3 equals the number of pairs, so
// the next call answers -2005.
TEST(ParameterSet, PositionsWalkRepeatedNames) {
  ZrParameterSet set;
  set.Append("a", "x", 1);
  set.Append("b", "other", 1);
  set.Append("a", "y", 1);
  uint32_t position = 0;
  const ZrString* value = nullptr;
  EXPECT_EQ(0, set.Find(ZrString("a"), value, &position));
  EXPECT_EQ("x", Text(value));
  EXPECT_EQ(1u, position);
  EXPECT_EQ(0, set.Find(ZrString("a"), value, &position));
  EXPECT_EQ("y", Text(value));
  EXPECT_EQ(3u, position);
  EXPECT_EQ(-2005, set.Find(ZrString("a"), value, &position));
  // Index 2 is a valid start, but "b" lies before it at 1, hence not found (-2026) and not out of
  // range (-2005).
  position = 2;
  int32_t number = 0;
  EXPECT_EQ(-2026, set.Find(ZrString("b"), value, &position));
  EXPECT_EQ(-2005, set.Find(ZrString("b"), number, &(position = 3)));
}

TEST(ParameterSet, AppendSetAndDelete) {
  ZrParameterSet set(4);
  EXPECT_EQ(0, set.Append("a", "1", 0));
  // The last argument decides about repeated names: 0 refuses one that is already there and keeps
  // its old value, 1 adds another pair.
  EXPECT_EQ(-2028, set.Append("a", "2", 0));
  EXPECT_EQ(1u, set.GetNum());
  const ZrString* value = nullptr;
  ASSERT_EQ(0, set.Find(ZrString("a"), value));
  EXPECT_EQ("1", Text(value));
  EXPECT_EQ(0, set.Append("A", "3", 0));  // names differ in case
  EXPECT_EQ(0, set.Append("a", "4", 1));
  EXPECT_EQ(3u, set.GetNum());

  EXPECT_EQ(0, set.Set("a", "5"));  // the first one
  ASSERT_EQ(0, set.Find(ZrString("a"), value));
  EXPECT_EQ("5", Text(value));
  uint32_t position = 1;
  EXPECT_EQ(0, set.Set("a", "6", &position));  // the one behind "A"
  EXPECT_EQ(3u, position);
  // Set appends the pair when the name is missing.
  EXPECT_EQ(0, set.Set("new", "7"));
  EXPECT_EQ(4u, set.GetNum());

  // Delete leaves the position at the deleted index, not one behind it as Find and Set do. "new"
  // moves down from 3 to 2, so a loop can go on from there without skipping a pair.
  position = 1;
  EXPECT_EQ(0, set.Delete("a", &position));
  EXPECT_EQ(2u, position);
  EXPECT_EQ(-2026, set.Delete("missing"));
  const ZrString* name = nullptr;
  std::string order;
  for (uint32_t i = 0; i < set.GetNum(); ++i) {
    ASSERT_EQ(0, set.Element(i, name, value));
    order += Text(name) + "=" + Text(value) + ";";
  }
  EXPECT_EQ("a=5;A=3;new=7;", order);
  EXPECT_EQ(-2005, set.Element(3, name, value));
}

TEST(ParameterSet, ComparisonsAndCopies) {
  ZrParameterSet a, b;
  a.Append("x", "1", 0);
  a.Append("y", "2", 0);
  b.Append("y", "2", 0);
  b.Append("x", "1", 0);
  // The order of the pairs does not matter for equality.
  EXPECT_EQ(1, a == b);
  EXPECT_EQ(1, a == a);
  b.Set("x", "9");
  EXPECT_EQ(0, a == b);
  b.Append("z", "3", 0);
  EXPECT_EQ(0, a == b);

  EXPECT_EQ(0, a.HasDuplicates());
  a.Append("x", "again", 1);
  EXPECT_EQ(1, a.HasDuplicates());

  // The copy holds its own pairs, so changing the first "x" of the source must not reach it.
  ZrParameterSet copy(a);
  a.Set("x", "changed");
  const ZrString* value = nullptr;
  ASSERT_EQ(0, copy.Find(ZrString("x"), value));
  EXPECT_EQ("1", Text(value));
  EXPECT_EQ(3u, copy.GetNum());
  copy = b;
  EXPECT_EQ(1, copy == b);
  EXPECT_EQ(3u, copy.GetNum());
  // Self-assignment must not empty the set before its pairs are read.
  copy = copy;
  EXPECT_EQ(3u, copy.GetNum());
}

TEST(ParameterSet, IsSystemClass54) {
  ZrParameterSet set;
  const ZrClassIdentifier& id = set.GetClassIdentifier();
  EXPECT_EQ(54, id.GetLocalClassId().number);
  EXPECT_EQ(0, id.GetLocalClassId().version);
  EXPECT_EQ(nullptr, id.GetSchema());
  EXPECT_EQ(0, id.EqualWithoutVersion(ZrObject::ClassIdentifier));
  // The identifiers differ only in version, 3 against 0, which this comparison ignores.
  EXPECT_EQ(1, id.EqualWithoutVersion(ZrClassIdentifier(3, 54, nullptr)));
  ZrObject* object = &set;
  EXPECT_EQ(&set, object->GetAddressPoint(ZrParameterSet::ClassIdentifier));
  EXPECT_EQ(nullptr, object->GetAddressPoint(ZrObject::ClassIdentifier));
  EXPECT_EQ(1u, object->GetLinkCount());
}

// Each pair takes two list elements, so 16383 pairs fill 32766 of 32767. The one free element
// could hold a name without its value, which is why the append must be refused before anything is
// stored.
TEST(ParameterSet, FullSetRefusesTheWholePair) {
  ZrParameterSet set;
  const uint32_t kMostPairs = ZrCList::kMaxCount / 2;  // 16383 pairs in 32767 elements
  for (uint32_t i = 0; i < kMostPairs; ++i) ASSERT_EQ(0, set.Append("k", "v", 1)) << i;
  EXPECT_EQ(-2016, set.Append("last", "value", 1));
  EXPECT_EQ(kMostPairs, set.GetNum());
  const ZrString* name = nullptr;
  const ZrString* value = nullptr;
  ASSERT_EQ(0, set.Element(kMostPairs - 1, name, value));
  EXPECT_EQ("k", Text(name));
  EXPECT_EQ("v", Text(value));
  // One deleted pair frees two elements, enough for the append that was refused before.
  EXPECT_EQ(0, set.Delete("k"));
  EXPECT_EQ(0, set.Append("last", "value", 1));
}
