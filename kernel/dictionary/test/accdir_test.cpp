// Access patterns: the path syntax and its checks as a table of paths, the
// reading of the configuration (limits, parsing behaviour, default pattern,
// the empty directory after an error), pattern numbers and names, and the
// iterator's search through the base classes as the predicate test sees it.
#include <gtest/gtest.h>

#include <string>

#include "configfixture.h"
#include "shopschema.h"
#include "zraccdir.h"
#include "zrconfig.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrmemberpath.h"

namespace {

using shopschema::Shop;

// The schema's access-pattern section in a published configuration.
class PatternConfig {
 public:
  // The configuration is published for the lifetime of this object and withdrawn by the
  // destructor. A test therefore declares it before anything that reads the configuration, and the
  // next test does not see its values.
  PatternConfig() { DefaultConfig(&config_); }
  ~PatternConfig() { DefaultConfig(nullptr); }
  // Keys of a single pattern, such as its path list, are set with the pattern's name as a further
  // level of the path.
  void Set(const char* key, const char* value, const char* pattern = nullptr) {
    ZrString path[] = {ZrString("schemata"), ZrString("Shop"), ZrString("accessPatterns"),
                       ZrString(pattern != nullptr ? pattern : ""), ZrString()};
    config_.Set(ZrString(key), ZrString(value), path);
  }
  // Turns on the trace that some tests read through ConsoleCapture; it must be set before the
  // directory is created.
  void Debug() {
    ZrString path[] = {ZrString("debug"), ZrString()};
    config_.Set(ZrString("accessPatterns"), ZrString("1"), path);
  }

 private:
  ZrConfig config_;
};

// Joins the captured lines into one text, so that a test can search for a message without knowing
// its line.
std::string Text(const ConsoleCapture& capture) {
  std::string text;
  for (const std::string& line : capture.Lines()) text += line + "\n";
  return text;
}

// Each row analyses one path in a new directory and checks the result and what was stored.
// Rejected paths must store nothing. The codes separate malformed paths (-4104), well-formed paths
// in a form that is refused (-2999), and names that do not fit the schema (-4105, -4106, -4111).
TEST(AccessPatternDir, PathsAsTable) {
  struct Case {
    const char* path;
    int result;
    size_t stored;  // paths stored for Order
    // Without a depth the default of 5 is stored, and 9999 is stored as written although the
    // default maximum is 5. A path without a range has start 1 and end 0, a pair no written range
    // such as [2-7] produces; $ becomes 0xFFFF.
    uint16_t depth, start, end;
  } cases[] = {
      {"*.Order.items[0-$]:3", 0, 1, 3, 0, 0xFFFF},
      {"*.Order.customer", 0, 1, 5, 1, 0},
      {"*.Order.customer:9999", 0, 1, 9999, 1, 0},
      {"*.Order.items[2-7]", 0, 1, 5, 2, 7},
      {"Order.customer", -2999, 0, 0, 0, 0},
      {"*.Order.a.b", -2999, 0, 0, 0, 0},
      {"*Order.customer", -4104, 0, 0, 0, 0},
      {"*.Order", -4104, 0, 0, 0, 0},
      {"*.Order.customer:0", -4104, 0, 0, 0, 0},
      {"*.Order.customer:12345", -4104, 0, 0, 0, 0},
      {"*.Order.items[1-12345]", -4104, 0, 0, 0, 0},
      {"*.Order.items[1-2", -4104, 0, 0, 0, 0},
      {"*.Order.items[-2]", -4104, 0, 0, 0, 0},
      {"Order.customer:3", -4104, 0, 0, 0, 0},
      {"*.Order.customer x", -4104, 0, 0, 0, 0},
      {"*.Order.9a", -4104, 0, 0, 0, 0},
      {"*.1Order.customer", -4104, 0, 0, 0, 0},
      {"*.Order.nothere", -4105, 0, 0, 0, 0},
      {"*.Order.n", -4106, 0, 0, 0, 0},
      {"*.Order.plain", -4106, 0, 0, 0, 0},
      {"*.Nobody.customer", -4111, 0, 0, 0, 0},
      {"*.Order\\.x.customer", -4111, 0, 0, 0, 0},
  };
  PatternConfig config;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Shop shop;
    _ZrAccessPatternDir* dir = nullptr;
    ASSERT_EQ(_ZrAccessPatternDir::CreateAccessPatternDir(&shop.dict, dir), 0);
    // The directory arrives as a raw pointer that the caller must delete, so it is wrapped at
    // once, before an assertion can leave the test.
    std::unique_ptr<_ZrAccessPatternDir> owned(dir);
    EXPECT_EQ(dir->AnalysePath(10, c.path), c.result);
    // 400 is the number of the class Order in the schema, and 10 is the pattern number given to
    // AnalysePath above. For a path that was refused, either no entry or an entry without paths is
    // accepted.
    const _ZrAccessPathes* pathes = dir->FindPathes(ZrClassId(400, 0), 10);
    EXPECT_EQ(pathes != nullptr ? pathes->paths.size() : 0u, c.stored);
    if (pathes == nullptr || c.stored == 0) continue;
    ASSERT_EQ(pathes->paths[0].size(), 1u);
    const _ZrAccessPathMemberItem& item = pathes->paths[0][0];
    EXPECT_EQ(item.depth, c.depth);
    EXPECT_EQ(item.rangeStart, c.start);
    EXPECT_EQ(item.rangeEnd, c.end);
  }
}

// Checks both sides of the limit: 0xFFFF characters are accepted, one more is refused. A length
// kept in 16 bits would wrap from 65536 to 0.
TEST(AccessPatternDir, PathsBeyondA16BitLengthAreRefused) {
  // Without resolving, the long member name itself would pass: only the
  // last character is wrong.
  PatternConfig config;
  config.Set("resolveNames", "0");
  Shop shop;
  _ZrAccessPatternDir dir(&shop.dict);
  ASSERT_EQ(dir.ReadConfig(), 0);
  std::string text = "*.Order.";
  // The resize fills up with m: 8 characters of prefix and 65527 of member name make exactly
  // 65535.
  text.resize(0xFFFF, 'm');
  EXPECT_EQ(dir.AnalysePath(10, text), 0);
  EXPECT_EQ(dir.AnalysePath(10, text + "!"), -4104);
  // Still one path, so the refused one left nothing behind.
  EXPECT_EQ(dir.FindPathes(ZrClassId(400, 0), 10)->paths.size(), 1u);
}

// Tests the item's predicates without a directory, beginning with a new item, which has neither
// depth nor range.
TEST(AccessPatternDir, ItemTests) {
  _ZrAccessPathMemberItem item;
  EXPECT_FALSE(item.IsTransitive());
  EXPECT_FALSE(item.HasRange());
  item.depth = 3;
  EXPECT_TRUE(item.IsTransitive());
  // The depth limit is inclusive: with depth 3, level 3 is still within and level 4 is not.
  EXPECT_TRUE(item.WithinDepth(3));
  EXPECT_FALSE(item.WithinDepth(4));
  item.rangeStart = 2;
  item.rangeEnd = 4;
  EXPECT_TRUE(item.HasRange());
  // Both ends of the range belong to it, so 2 and 4 match for [2-4] and 5 does not, even with 1 as
  // the second argument.
  EXPECT_TRUE(item.InRange(2, 0));
  EXPECT_TRUE(item.InRange(4, 0));
  EXPECT_FALSE(item.InRange(5, 1));
  // With both ends at 0xFFFF, the value of $, the position no longer decides but the second
  // argument does: position 7 matches with 1 and not with 0.
  item.rangeStart = item.rangeEnd = 0xFFFF;
  EXPECT_TRUE(item.InRange(7, 1));
  EXPECT_FALSE(item.InRange(7, 0));
}

// Checks where a class name ends and what is left for the rest of the path. A dot ends the name
// unless a backslash stands before it; behind the @ the backslash has no such meaning and ends the
// name itself.
TEST(AccessPatternDir, ClassNameForms) {
  struct Case {
    const char* text;
    int result;
    const char* name;
    const char* rest;
  } cases[] = {
      {"Order.x", 0, "Order", ".x"},
      {"Order@Shop.x", 0, "Order@Shop", ".x"},
      {"a\\.b@c.d", 0, "a.b@c", ".d"},
      {"a@b\\.c", 0, "a@b", "\\.c"},
      {"_x9", 0, "_x9", ""},
      {"Order@.x", -4104, "", "Order@.x"},
      {"9x", -4104, "", "9x"},
      {"\xc3\xa9t\xc3\xa9", -4104, "", "\xc3\xa9t\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    _ZrAccessPathParser parser(c.text, 0);
    std::string name;
    EXPECT_EQ(parser.ReadClassName(name), c.result);
    // The name is compared after a success alone; the rest is compared in both cases.
    if (c.result == 0) {
      EXPECT_EQ(name, c.name);
    }
    EXPECT_EQ(parser.Rest(), c.rest);
  }
}

TEST(AccessPatternDir, UnresolvedNamesAreAcceptedAndStoredNowhere) {
  PatternConfig config;
  config.Set("resolveNames", "0");
  Shop shop;
  _ZrAccessPatternDir dir(&shop.dict);
  ASSERT_EQ(dir.ReadConfig(), 0);
  EXPECT_FALSE(dir.ResolvesNames());
  // With resolving switched on, the same path gives -4111 in the table above. Here it is accepted,
  // but no entry is made for the unknown class.
  EXPECT_EQ(dir.AnalysePath(10, "*.Nobody.customer"), 0);
  EXPECT_EQ(dir.NumPathes(), 0u);
  // Without resolving, an unknown member of a known class is stored.
  EXPECT_EQ(dir.AnalysePath(10, "*.Order.whatever:2"), 0);
  EXPECT_EQ(dir.NumPathes(), 1u);
  // The syntax is still checked.
  EXPECT_EQ(dir.AnalysePath(10, "*.Nobody"), -4104);
}

// Each behaviour value switches on its own bit and those below it, so 2 gives 3 and 4 gives 7. The
// same pass checks that the limits are read from the configuration.
TEST(AccessPatternDir, LimitsAndBehaviourBits) {
  struct Case {
    const char* behaviour;
    uint16_t bits;
  } cases[] = {{"0", 0}, {"1", 1}, {"2", 3}, {"4", 7}, {"5", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour);
    PatternConfig config;
    config.Set("parsingBehaviorOnError", c.behaviour);
    config.Set("maxPreloadDepth", "8");
    config.Set("defaultPreloadDepth", "2");
    config.Set("maxPreloadObjects", "70");
    Shop shop;
    _ZrAccessPatternDir dir(&shop.dict);
    ASSERT_EQ(dir.ReadConfig(), 0);
    // The mask confines the comparison to the three behaviour bits, leaving any others out of the
    // test.
    EXPECT_EQ(dir.GetParsingBehavior() & 0x7, c.bits);
    EXPECT_TRUE(dir.ResolvesNames());
    EXPECT_EQ(dir.GetMaxPreloadDepth(), 8);
    EXPECT_EQ(dir.GetDefaultPreloadDepth(), 2);
    EXPECT_EQ(dir.GetMaxPreloadObjects(), 70);
    EXPECT_EQ(dir.AnalysePath(10, "*.Order.customer"), 0);
    // The path names no depth, so the configured default of 2 must appear in it instead of the
    // built-in 5.
    EXPECT_EQ(dir.FindPathes(ZrClassId(400, 0), 10)->paths[0][0].depth, 2);
  }
  Shop shop;
  // The configurations of the loop are gone by now, so this directory reads without a published
  // one and must end up with the built-in limits and no patterns.
  _ZrAccessPatternDir defaults(&shop.dict);
  EXPECT_EQ(defaults.ReadConfig(), 0);
  EXPECT_EQ(defaults.GetMaxPreloadDepth(), 5);
  EXPECT_EQ(defaults.GetDefaultPreloadDepth(), 5);
  EXPECT_EQ(defaults.GetMaxPreloadObjects(), 50);
  EXPECT_EQ(defaults.NumPatterns(), 0u);
}

// Numbers are given in the order of usedPatterns, starting at 10, so first is 10 and second is 11.
TEST(AccessPatternDir, PatternsNumbersAndDefault) {
  PatternConfig config;
  config.Set("usedPatterns", "first,second");
  config.Set("defaultPattern", "second");
  config.Set("pattern", "*.Order.customer,*.Order.items[0-$]:3", "first");
  config.Set("pattern", "*.Special.customer:2", "second");
  Shop shop;
  _ZrAccessPatternDir* dir = nullptr;
  ASSERT_EQ(_ZrAccessPatternDir::CreateAccessPatternDir(&shop.dict, dir), 0);
  std::unique_ptr<_ZrAccessPatternDir> owned(dir);
  uint16_t number = 0;
  EXPECT_EQ(dir->FindPattern(ZrString("first"), number), 0);
  EXPECT_EQ(number, 10);
  EXPECT_EQ(dir->FindPattern(ZrString("second"), number), 0);
  EXPECT_EQ(number, 11);
  EXPECT_EQ(dir->FindPattern(ZrString("third"), number), -4107);
  EXPECT_EQ(dir->GetDefaultPattern(), 11);
  ZrString name;
  // 9 and 12 lie directly outside the numbers in use and must be refused on both sides.
  EXPECT_EQ(dir->GetPatternName(9, name), -4107);
  EXPECT_EQ(dir->GetPatternName(12, name), -4107);
  EXPECT_EQ(dir->GetPatternName(11, name), 0);
  EXPECT_EQ(name, ZrString("second"));
  // Sorted by class, then pattern.
  ASSERT_EQ(dir->NumPathes(), 2u);
  EXPECT_EQ(dir->GetPathes(0)->classId.number, 400);
  EXPECT_EQ(dir->GetPathes(0)->paths.size(), 2u);
  EXPECT_EQ(dir->GetPathes(1)->classId.number, 401);
  EXPECT_EQ(dir->GetPathes(1)->pattern, 11);
}

// A default pattern must be one of the used patterns. If it is not, the call reports -4107 but
// still delivers the directory with its used patterns and without a default, so the caller has to
// take ownership in spite of the error.
TEST(AccessPatternDir, DefaultOutsideUsedPatterns) {
  PatternConfig config;
  config.Set("usedPatterns", "first");
  config.Set("defaultPattern", "other");
  config.Set("pattern", "*.Order.customer", "first");
  Shop shop;
  _ZrAccessPatternDir* dir = nullptr;
  EXPECT_EQ(_ZrAccessPatternDir::CreateAccessPatternDir(&shop.dict, dir), -4107);
  std::unique_ptr<_ZrAccessPatternDir> owned(dir);
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir->GetDefaultPattern(), 0);
  EXPECT_EQ(dir->NumPatterns(), 1u);
}

// One bad path in pattern a must empty the whole directory, including the good path read before
// it. Behaviour 0 stops after that pattern and 1 still reads b, yet both return the error.
TEST(AccessPatternDir, FailedPatternLeavesDirectoryEmpty) {
  struct Case {
    const char* behaviour;
    bool secondRead;
  } cases[] = {{"0", false}, {"1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour);
    PatternConfig config;
    config.Debug();
    config.Set("parsingBehaviorOnError", c.behaviour);
    config.Set("usedPatterns", "a,b");
    config.Set("defaultPattern", "b");
    // The first path is valid and the second lacks a member, so the failure comes when something
    // has already been accepted.
    config.Set("pattern", "*.Order.customer,*.Order", "a");
    config.Set("pattern", "*.Order.items", "b");
    // Installed before the directory is created, since the lines are written while it reads its
    // patterns.
    ConsoleCapture& capture = ConsoleCapture::Install();
    Shop shop;
    _ZrAccessPatternDir* dir = nullptr;
    EXPECT_EQ(_ZrAccessPatternDir::CreateAccessPatternDir(&shop.dict, dir), -4104);
    std::unique_ptr<_ZrAccessPatternDir> owned(dir);
    EXPECT_EQ(dir->NumPathes(), 0u);
    EXPECT_EQ(dir->NumPatterns(), 0u);
    EXPECT_EQ(dir->GetDefaultPattern(), 0);
    const std::string text = Text(capture);
    EXPECT_NE(text.find("***** Reading pattern 'a'. *****"), std::string::npos) << text;
    // The directory is empty in both cases, so the trace is the one place where the test can see
    // whether b was read.
    EXPECT_EQ(text.find("***** Reading pattern 'b'. *****") != std::string::npos, c.secondRead) << text;
    EXPECT_NE(text.find("Path '*.Order' rejected (-4104: "), std::string::npos) << text;
    // The default pattern is not read after a failed step 4.
    EXPECT_EQ(text.find("Default pattern"), std::string::npos) << text;
  }
}

// Behaviour 1 leaves the pattern at the failed path, while 2, which sets bits 1 and 2, goes on to
// the third path. The good third path does not hide the error: the result remains -2999 and
// nothing is kept.
TEST(AccessPatternDir, FailedPathStopsThePatternUnlessBitTwo) {
  struct Case {
    const char* behaviour;
    bool thirdAnalysed;
  } cases[] = {{"1", false}, {"2", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour);
    PatternConfig config;
    config.Debug();
    config.Set("parsingBehaviorOnError", c.behaviour);
    config.Set("usedPatterns", "a");
    // The middle path is well formed but has no leading star, which gives -2999 as in the table of
    // paths.
    config.Set("pattern", "*.Order.customer,Order.customer,*.Order.items", "a");
    ConsoleCapture& capture = ConsoleCapture::Install();
    Shop shop;
    _ZrAccessPatternDir* dir = nullptr;
    EXPECT_EQ(_ZrAccessPatternDir::CreateAccessPatternDir(&shop.dict, dir), -2999);
    std::unique_ptr<_ZrAccessPatternDir> owned(dir);
    EXPECT_EQ(dir->NumPathes(), 0u);
    const std::string text = Text(capture);
    EXPECT_NE(text.find("Path '*.Order.customer' accepted."), std::string::npos) << text;
    EXPECT_EQ(text.find("Analysing path '*.Order.items'") != std::string::npos, c.thirdAnalysed) << text;
  }
}

// Compares the complete trace of one accepted path, so wording, spacing and order are all fixed
// here. The parts appear in the order in which they stand in the path, and the $ of the range is
// shown as 65535.
TEST(AccessPatternDir, TraceLines) {
  PatternConfig config;
  config.Debug();
  config.Set("usedPatterns", "p");
  config.Set("pattern", "*.Order.items[0-$]:3", "p");
  ConsoleCapture& capture = ConsoleCapture::Install();
  Shop shop;
  _ZrAccessPatternDir* dir = nullptr;
  EXPECT_EQ(_ZrAccessPatternDir::CreateAccessPatternDir(&shop.dict, dir), 0);
  std::unique_ptr<_ZrAccessPatternDir> owned(dir);
  std::vector<std::string> lines = capture.Lines();
  const std::vector<std::string> expected = {
      "",
      "***** Reading config file `'",
      "",
      "***** Reading pattern 'p'. *****",
      "Analysing path '*.Order.items[0-$]:3'",
      "\taccepted:     transitiv: '*.'",
      "\taccepted:     classname: 'Order'",
      "\taccepted:    membername: '.items'",
      "\taccepted:         range: '[0 - 65535]'",
      "\taccepted:         depth: ':3'",
      "Path '*.Order.items[0-$]:3' accepted.",
      "",
      "***** No default pattern found.",
  };
  EXPECT_EQ(lines, expected);
}

// Special is derived from Order. The test follows the search from the class itself to its base,
// first through the iterator and then through the predicate test that uses it.
TEST(AccessPatternDir, IteratorSearchesBaseClasses) {
  PatternConfig config;
  config.Set("usedPatterns", "p,q");
  config.Set("pattern", "*.Order.customer:2,*.Order.items[1-3],*.Order.customer:4", "p");
  // q has an entry for each of the two classes, with a different member in each, so the depth
  // found tells which entry was used.
  config.Set("pattern", "*.Special.items:7,*.Order.customer:6", "q");
  Shop shop;
  _ZrAccessPatternDir* dir = nullptr;
  ASSERT_EQ(_ZrAccessPatternDir::CreateAccessPatternDir(&shop.dict, dir), 0);
  std::unique_ptr<_ZrAccessPatternDir> owned(dir);
  // The depths serve as marks of the paths: every path for one member has its own depth, and the
  // list shows which paths the iterator delivered and in which order.
  auto depths = [&](ZrMetaClass* cls, ZrMember* member, uint16_t pattern) {
    std::vector<int> found;
    _ZrAccessPathIterator it(dir, cls, member, pattern, &shop.dict);
    while (const _ZrAccessPathMemberItem* item = it.Next()) found.push_back(item->depth);
    return found;
  };
  EXPECT_EQ(depths(shop.order, shop.customerMember, 10), (std::vector<int>{2, 4}));
  // Special has no entry of its own for p: Order's applies.
  EXPECT_EQ(depths(shop.special, shop.customerMember, 10), (std::vector<int>{2, 4}));
  // The path for items names no depth, so the default of 5 is found.
  EXPECT_EQ(depths(shop.special, shop.itemsMember, 10), (std::vector<int>{5}));
  // Special's own entry for q names items, not customer: the base's wins there.
  EXPECT_EQ(depths(shop.special, shop.itemsMember, 11), (std::vector<int>{7}));
  EXPECT_EQ(depths(shop.special, shop.customerMember, 11), (std::vector<int>{6}));
  // The search goes to base classes and not the other way: the path for items under q belongs to
  // Special and does not apply to Order.
  EXPECT_TRUE(depths(shop.order, shop.itemsMember, 11).empty());
  EXPECT_TRUE(depths(shop.order, shop.customerMember, 12).empty());
  // Without a directory the iterator reports -2002 and delivers nothing, so calling Next on it is
  // still permitted.
  _ZrAccessPathIterator none(nullptr, shop.order, shop.customerMember, 10, &shop.dict);
  EXPECT_EQ(none.GetError(), -2002);
  EXPECT_EQ(none.Next(), nullptr);

  // The member parameter's predicate test through the dictionary.
  shop.dict.SetAccessPatternDir(static_cast<ZrAccessPatternStepSource*>(owned.release()),
                                &_ZrAccessPatternDir::Destroy);
  ZrMemberParam param(shop.itemsMember);
  uint16_t applies = 0;
  // The path in force is Order's items[1-3], found through Special. Position 2 lies within the
  // range, so applies becomes 1; the return value is merely the error code.
  EXPECT_EQ(param.VisitMemberPredicate(&shop.dict, 10, 0, 2, 0, applies, shop.special, shop.itemsMember), 0);
  EXPECT_EQ(applies, 1);
  ZrMemberParam other(shop.itemsMember);
  // Position 4 is beyond the range of 1 to 3. The call still succeeds, and applies, left at 1 by
  // the previous call, must be set back to 0.
  EXPECT_EQ(other.VisitMemberPredicate(&shop.dict, 10, 0, 4, 0, applies, shop.special, shop.itemsMember), 0);
  EXPECT_EQ(applies, 0);
}

}  // namespace
