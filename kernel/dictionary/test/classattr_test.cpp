// Class attributes in the configuration: the index definitions a class
// reads (member, compound and full-text indexes with their defaults and
// refusals), the extent switch, null-value members at class, dictionary
// and member level, the console lines of failures, and a write into a
// fresh tree that reads back to the same definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "configfixture.h"
#include "pathschema.h"
#include "zrconfig.h"
#include "zridxdesc.h"
#include "zrparset.h"

namespace {

using pathschema::Schema;

// Deriving from ZrBase is what gives access here: the member pointer is named through Named, which
// may see logicalName_, but its type is a pointer to a member of ZrBase. It can therefore be
// applied to any ZrBase object, also to one that is not a Named.
struct Named : ZrBase {
  static void Set(ZrBase* base, const char* name) { base->*(&Named::logicalName_) = ZrString(name); }
};

// C : B of the member-path schema, with a string member "title", in the
// dictionary "Shop".
struct Shop : Schema {
  // Member initialisers run after the base class Schema is built, so cls already exists when the
  // member is added to it, and the body of the constructor then names the dictionary.
  ZrTypeMember* title = pathschema::AddTyped(cls, "title", kZrTypeString);
  Shop() { Named::Set(&dict, "Shop"); }
};

class Config {
 public:
  Config() { config.DeActivateConfigFlags(ZrConfig::kFallBack); }
  // `section` is a "|"-separated path below "schemata|Shop" ("" for it,
  // "-" for the top level).
  void Set(const std::string& section, const char* key, const char* value) {
    // Turns the short section into the path array for ZrConfig::Set. "indexes|text" becomes
    // schemata, Shop, indexes, text and a closing empty string; "" never enters the loop and
    // leaves schemata and Shop, and "-" leaves the closing string alone. An empty part in the
    // middle, as in "a||b", would enter the array as an early end.
    std::vector<ZrString> path;
    if (section != "-") {
      path = {ZrString("schemata"), ZrString("Shop")};
      size_t at = 0;
      while (at < section.size()) {
        size_t end = section.find('|', at);
        path.push_back(ZrString(section.substr(at, end == std::string::npos ? std::string::npos : end - at).c_str()));
        if (end == std::string::npos) break;
        at = end + 1;
      }
    }
    // The array goes on as a bare pointer without a length, so the empty string is the only mark
    // of its end. It has to be the last element pushed before the call.
    path.push_back(ZrString());
    config.Set(ZrString(key), ZrString(value), path.data());
  }
  ZrConfig config;
};

// Gives the definition at a position counted from ZrSTART, or null when the class has none there.
// A caller that dereferences the result at once has to assert the number of indexes first.
ZrIdxDesc* Index(ZrMetaPersClass* cls, long position) {
  ZrIndexDesc* desc = nullptr;
  if (cls->GetIdxDesc(desc, position, ZrSTART) != 0 || desc == nullptr) return nullptr;
  return desc->GetDesc();
}

std::string Parameter(ZrIdxFulltextEntry* entry, const char* name) {
  const ZrString* value = nullptr;
  if (entry->Parameters().Find(ZrString(name), value) != 0 || value == nullptr) return "<none>";
  return value->StrGet();
}

// Only the member and the full-text switch are configured. The service, the significance, the
// extractor and the explicit flag checked below must therefore come from ReadAttributes itself,
// while defaultValue has no default and stays absent from the parameters.
TEST(ClassAttributes, FulltextDefaults) {
  Config c;
  c.Set("classes|C", "useIndexes", "text");
  c.Set("indexes|text", "fulltext", "true");
  c.Set("indexes|text", "members", "title");
  Shop shop;
  ASSERT_EQ(shop.cls->ReadAttributes(&c.config, &shop.dict), 0);
  ASSERT_EQ(shop.cls->GetNumIdxDescs(), 1u);
  ZrIdxDesc* idx = Index(shop.cls, 0);
  EXPECT_EQ(std::string(idx->GetServiceName().StrGet()), "verity");
  EXPECT_EQ(std::string(idx->GetClassName().StrGet()), "C");
  ZrIdxEntry* entry = nullptr;
  ASSERT_EQ(idx->GetIdxEntry(entry), 0);
  ZrIdxFulltextEntry* text = entry->cast2ZrIdxFulltextEntry();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text->GetMemberName().StrGet()), "title");
  EXPECT_EQ(text->GetSignificance(), 10);
  EXPECT_EQ(Parameter(text, "explicit"), "false");  // a string member needs no explicit text
  EXPECT_EQ(Parameter(text, "extractor"), "generic");
  EXPECT_EQ(Parameter(text, "defaultValue"), "<none>");
}

// Even with an error as its result, ReadAttributes leaves an index behind here, and that index
// holds the corrected value: explicit was configured as false and is stored as true. A caller may
// not conclude from a negative result that nothing was added to the class.
TEST(ClassAttributes, FulltextExplicitForcedAndParameters) {
  Config c;
  c.Set("classes|C", "useIndexes", "text");
  c.Set("indexes|text", "fulltext", "true");
  c.Set("indexes|text", "members", "x");  // a long, inherited from B
  c.Set("indexes|text", "explicit", "false");
  c.Set("indexes|text", "defaultValue", "true");
  c.Set("indexes|text", "service", "mim");
  c.Set("indexes|text|extractors|generic", "includeType", "A,B");
  // The value lists the names of further keys to read from the same section. "lang" has such a key
  // and becomes a parameter of its own, whereas "missing" has none and must leave no parameter,
  // not even an empty one. The service section below works in the same way with "cache".
  c.Set("indexes|text|extractors|generic", "parameters", "lang, missing");
  c.Set("indexes|text|extractors|generic", "lang", "de");
  c.Set("indexes|text|services|mim", "parameters", "cache");
  c.Set("indexes|text|services|mim", "cache", "9");
  Shop shop;
  EXPECT_EQ(shop.cls->ReadAttributes(&c.config, &shop.dict), -5103);
  ASSERT_EQ(shop.cls->GetNumIdxDescs(), 1u);  // made all the same
  ZrIdxDesc* idx = Index(shop.cls, 0);
  EXPECT_EQ(std::string(idx->GetServiceName().StrGet()), "mim");
  ZrIdxEntry* entry = nullptr;
  ASSERT_EQ(idx->GetIdxEntry(entry), 0);
  ZrIdxFulltextEntry* text = entry->cast2ZrIdxFulltextEntry();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(Parameter(text, "explicit"), "true");
  EXPECT_EQ(Parameter(text, "defaultValue"), "true");
  EXPECT_EQ(Parameter(text, "lang"), "de");
  EXPECT_EQ(Parameter(text, "cache"), "9");
  EXPECT_EQ(Parameter(text, "missing"), "<none>");
  // "A,B" is split into two parameters that share the name includeType. They have to be counted by
  // position, because a lookup by name yields one value however many there are.
  int includes = 0;
  for (uint32_t i = 0; i < text->Parameters().GetNum(); ++i) {
    const ZrString* name = nullptr;
    const ZrString* value = nullptr;
    text->Parameters().Element(i, name, value);
    if (std::string(name->StrGet()) == "includeType") ++includes;
  }
  EXPECT_EQ(includes, 2);
}

// The number of names in "members" picks the kind of entry: "x" alone gives a member entry,
// "a.b,x" a compound of two. The dotted name becomes a class entry for a whose sub-entry is the
// member entry for b. The positions 0 and 1 used below follow the order of the names in
// useIndexes.
TEST(ClassAttributes, MemberAndCompoundIndexes) {
  Config c;
  c.Set("classes|C", "useIndexes", "byX,byAB");
  c.Set("indexes|byX", "members", "x");
  c.Set("indexes|byX", "unique", "true");
  c.Set("indexes|byX|members|x", "significance", "7");
  c.Set("indexes|byX|members|x", "lexicalOrder", "true");
  c.Set("indexes|byAB", "members", "a.b,x");
  c.Set("indexes|byAB|members|a.b", "descending", "true");  // refused on the first component
  c.Set("indexes|byAB|members|x", "descending", "true");
  Shop shop;
  // The descending key on a.b does not count as an error: the result is 0, the key merely has no
  // effect, and the first component stays ascending while the second one descends.
  ASSERT_EQ(shop.cls->ReadAttributes(&c.config, &shop.dict), 0);
  ASSERT_EQ(shop.cls->GetNumIdxDescs(), 2u);
  ZrIdxEntry* entry = nullptr;
  ASSERT_EQ(Index(shop.cls, 0)->GetIdxEntry(entry), 0);
  ZrIdxMemberEntry* x = entry->cast2ZrIdxMemberEntry();
  ASSERT_NE(x, nullptr);
  EXPECT_TRUE(x->IsUnique());
  EXPECT_EQ(x->GetSignificance(), 7);
  EXPECT_TRUE(x->UseCodeset());
  ASSERT_EQ(Index(shop.cls, 1)->GetIdxEntry(entry), 0);
  ZrIdxCompoundEntry* compound = entry->cast2ZrIdxCompoundEntry();
  ASSERT_NE(compound, nullptr);
  EXPECT_FALSE(compound->IsUnique());
  ASSERT_EQ(compound->GetNumEntry(), 2u);
  ZrIdxEntry* first = nullptr;
  ZrIdxEntry* second = nullptr;
  compound->Get(first, 0, ZrSTART);
  compound->Get(second, 1, ZrSTART);
  ZrIdxClassEntry* step = first->cast2ZrIdxClassEntry();
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(std::string(step->GetMemberName().StrGet()), "a");
  EXPECT_FALSE(step->IsDescending());
  // The checks go down one level at a time with ASSERT, since the line that reads the member name
  // dereferences both the sub-entry and the result of its cast.
  ASSERT_NE(step->GetSubEntry(), nullptr);
  ASSERT_NE(step->GetSubEntry()->cast2ZrIdxMemberEntry(), nullptr);
  EXPECT_EQ(std::string(step->GetSubEntry()->cast2ZrIdxMemberEntry()->GetMemberName().StrGet()), "b");
  EXPECT_TRUE(second->IsDescending());
}

// Each row configures the index "i" with pairs of a section and its key and value, then gives the
// result and the number of indexes left on the class. The two do not go together: the compound
// "x,cont" fails with -5103 and still leaves one index, while the other failing rows leave none.
// Naming the class B, from which x is inherited, is accepted; naming T is not.
TEST(ClassAttributes, RefusedDefinitionsAsTable) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::pair<const char*, const char*>>> keys;
    int result;
    uint32_t indexes;
  } cases[] = {
      {"no members", {{"indexes|i", {"unique", "true"}}}, -5103, 0},
      {"no section at all", {}, -5103, 0},
      {"unknown member", {{"indexes|i", {"members", "nope"}}}, -2105, 0},
      {"fulltext unknown member", {{"indexes|i", {"fulltext", "true"}}, {"indexes|i", {"members", "nope"}}}, -2105, 0},
      {"fulltext compound", {{"indexes|i", {"fulltext", "true"}}, {"indexes|i", {"members", "title,x"}}}, -5103, 0},
      {"fulltext complex", {{"indexes|i", {"fulltext", "true"}}, {"indexes|i", {"members", "a.b"}}}, -5103, 0},
      {"set member in compound", {{"indexes|i", {"members", "x,cont"}}}, -5103, 1},
      {"base class carries it", {{"indexes|i", {"members", "x"}}, {"indexes|i", {"class", "B"}}}, 0, 1},
      {"foreign class", {{"indexes|i", {"members", "x"}}, {"indexes|i", {"class", "T"}}}, -2003, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Config c;
    c.Set("classes|C", "useIndexes", "i");
    // The row without keys sets nothing here, so useIndexes then names an index that has no
    // section at all.
    for (const auto& [section, kv] : k.keys) c.Set(section, kv.first, kv.second);
    // Every row needs a class without indexes, because a class that already has an index of that
    // name keeps it and would hide what the row configures.
    Shop shop;
    EXPECT_EQ(shop.cls->ReadAttributes(&c.config, &shop.dict), k.result);
    EXPECT_EQ(shop.cls->GetNumIdxDescs(), k.indexes);
  }
}

// The three names fail, fail and succeed in this order. The result is the first failure, -2003,
// and not the later -5103, and the last index is still made. "nomembers" has no section of its
// own, which is what makes it fail.
TEST(ClassAttributes, FailuresArePrintedWithoutTracingAndTheLoopGoesOn) {
  Config c;
  c.Set("classes|C", "useIndexes", "foreign,nomembers,good");
  c.Set("indexes|foreign", "members", "x");
  c.Set("indexes|foreign", "class", "T");
  c.Set("indexes|good", "members", "x");
  ConsoleCapture& capture = ConsoleCapture::Install();
  Shop shop;
  EXPECT_EQ(shop.cls->ReadAttributes(&c.config, &shop.dict), -2003);
  EXPECT_EQ(shop.cls->GetNumIdxDescs(), 1u);
  const std::vector<std::string> lines = capture.Lines();
  // The foreign class accounts for three lines, its own message, the error and the continuation,
  // and the index without members for two. The number is asserted because the lines are then read
  // by position.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Error: class T is not defined");
  // Searching backwards from position 0 can only match at the start, so this compares the
  // beginning of the line and leaves the message text after it open.
  EXPECT_EQ(lines[1].rfind("Error -2003 occured : ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "...continuing");
  EXPECT_EQ(lines[3].rfind("Error -5103 occured : ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], "...continuing");
}

TEST(ClassAttributes, KnownIndexIsLeftAlone) {
  Config c;
  c.Set("classes|C", "useIndexes", "byX");
  c.Set("indexes|byX", "members", "x");
  Shop shop;
  ASSERT_EQ(shop.cls->ReadAttributes(&c.config, &shop.dict), 0);
  ZrIdxDesc* before = Index(shop.cls, 0);
  // Both keys now ask for something else than the index that was read. Were it built again, its
  // member would be title and it would be unique; the same pointer, the member x and the missing
  // unique flag show that the second reading passed it over.
  c.Set("indexes|byX", "members", "title");
  c.Set("indexes|byX", "unique", "true");
  ASSERT_EQ(shop.cls->ReadAttributes(&c.config, &shop.dict), 0);
  ASSERT_EQ(shop.cls->GetNumIdxDescs(), 1u);
  EXPECT_EQ(Index(shop.cls, 0), before);
  ZrIdxEntry* entry = nullptr;
  ASSERT_EQ(before->GetIdxEntry(entry), 0);
  EXPECT_EQ(std::string(entry->cast2ZrIdxMemberEntry()->GetMemberName().StrGet()), "x");
  EXPECT_FALSE(entry->IsUnique());
}

TEST(ClassAttributes, ExtentSwitch) {
  // The switch is class attribute 0x4, which MakeExtent asks; the
  // description's own attribute word (change flags) is left alone.
  Shop shop;
  // The two words start with different values so that a mix-up would show. Switching the extent
  // off gives 0x3 | 0x4 = 0x7, switching it on again clears the bit back to 0x3, and the other
  // word stays 0x1 throughout.
  shop.cls->SetClassAttributes(0x3);
  shop.cls->SetAttributes(0x1);
  Config off;
  off.Set("classes|C", "hasExtent", "false");
  ASSERT_EQ(shop.cls->ReadAttributes(&off.config, &shop.dict), 0);
  EXPECT_EQ(shop.cls->GetClassAttributes(), 0x7);
  EXPECT_EQ(shop.cls->GetAttributes(), 0x1);
  EXPECT_EQ(shop.cls->MakeExtent(nullptr), nullptr);
  Config on;
  on.Set("classes|C", "hasExtent", "true");
  ASSERT_EQ(shop.cls->ReadAttributes(&on.config, &shop.dict), 0);
  EXPECT_EQ(shop.cls->GetClassAttributes(), 0x3);
  EXPECT_EQ(shop.cls->GetAttributes(), 0x1);
  // Without the key the bit keeps what the last reading left, here 0x3. A missing key is thus
  // neither "true" nor "false".
  Config none;
  ASSERT_EQ(shop.cls->ReadAttributes(&none.config, &shop.dict), 0);
  EXPECT_EQ(shop.cls->GetClassAttributes(), 0x3);
  EXPECT_EQ(shop.cls->GetAttributes(), 0x1);
}

// The first level that has the key decides, in the order class, member, dictionary, top level. In
// the last row the top level says true and the dictionary false, so a and od stay off, while title
// is switched on by its own key. The sections "" and "-" are those of Config::Set.
TEST(ClassAttributes, NullValuesAsTable) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, const char*>> keys;  // section, value
    bool a, od, title;
  } cases[] = {
      {"nothing", {}, false, false, false},
      {"class true beats members", {{"classes|C", "true"}, {"classes|C|members|a", "false"}}, true, true, true},
      {"class false beats members", {{"classes|C", "false"}, {"classes|C|members|a", "true"}, {"", "true"}},
       false, false, false},
      {"dictionary default, member override", {{"", "true"}, {"classes|C|members|od", "false"}}, true, false, true},
      {"top level default", {{"-", "true"}}, true, true, true},
      {"dictionary before top level", {{"-", "true"}, {"", "false"}, {"classes|C|members|title", "true"}},
       false, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Config c;
    for (const auto& [section, value] : k.keys) c.Set(section, "initializeWithNullValues", value);
    Shop shop;
    ASSERT_EQ(shop.cls->ReadAttributes(&c.config, &shop.dict), 0);
    // Bit 0x400 of the modifier is where the setting ends up, one member at a time, which is why
    // a, od and title can differ within a row.
    EXPECT_EQ((shop.a->GetModifier() & 0x400) != 0, k.a);
    EXPECT_EQ((shop.od->GetModifier() & 0x400) != 0, k.od);
    EXPECT_EQ((shop.title->GetModifier() & 0x400) != 0, k.title);
  }
}

TEST(ClassAttributes, WrittenDefinitionsReadBackTheSame) {
  Config c;
  c.Set("classes|C", "useIndexes", "byX,byAB,text");
  c.Set("indexes|byX", "members", "x");
  c.Set("indexes|byX", "unique", "true");
  c.Set("indexes|byX|members|x", "significance", "7");
  c.Set("indexes|byX|members|x", "lexicalOrder", "true");
  c.Set("indexes|byAB", "members", "a.b,x");
  c.Set("indexes|byAB", "unique", "true");
  c.Set("indexes|byAB|members|x", "descending", "true");
  c.Set("indexes|text", "fulltext", "true");
  c.Set("indexes|text", "members", "title");
  c.Set("indexes|text", "defaultValue", "true");
  c.Set("indexes|text|extractors|generic", "includeType", "A,B");
  c.Set("indexes|text|extractors|generic", "parameters", "lang");
  c.Set("indexes|text|extractors|generic", "lang", "de");
  Shop first;
  ASSERT_EQ(first.cls->ReadAttributes(&c.config, &first.dict), 0);

  // Writes the class into an empty memory tree of the given configuration and returns what the
  // tree then holds. It uses EXPECT because ASSERT returns without a value and does not compile in
  // a function that returns one.
  auto written = [](Shop& shop, ZrConfig& into) {
    into.DeActivateConfigFlags(ZrConfig::kFallBack);
    ZrConfigTree* tree =
        into.AddConfigTree(new ZrConfigMemoryTree(new ZrConfigSource(ZrString("f"), ZrString("")), &into));
    EXPECT_EQ(shop.cls->WriteAttributes(tree, &shop.dict), 0);
    return FileTuples(into);
  };
  ZrConfig once;
  const std::vector<std::string> tuples = written(first, once);
  // The expected lines are not a copy of the input. The defaults service, explicit and extractor
  // are written out, while the default significance is not. The defaultValue key leaves the index
  // section and comes back as a parameter of the extractor, next to lang.
  const std::vector<std::string> expected = {
      "schemata|Shop|classes|C:useIndexes=byX,byAB,text",
      "schemata|Shop|indexes|byX:class=C",
      "schemata|Shop|indexes|byX:members=x",
      "schemata|Shop|indexes|byX:unique=true",
      "schemata|Shop|indexes|byX|members|x:lexicalOrder=true",
      "schemata|Shop|indexes|byX|members|x:significance=7",
      "schemata|Shop|indexes|byAB:class=C",
      "schemata|Shop|indexes|byAB:unique=true",
      "schemata|Shop|indexes|byAB:members=a.b,x",
      "schemata|Shop|indexes|byAB|members|x:descending=true",
      "schemata|Shop|indexes|text:class=C",
      "schemata|Shop|indexes|text:members=title",
      "schemata|Shop|indexes|text:fulltext=true",
      "schemata|Shop|indexes|text:service=verity",
      "schemata|Shop|indexes|text:explicit=false",
      "schemata|Shop|indexes|text:extractor=generic",
      "schemata|Shop|indexes|text|extractors|generic:includeType=A,B",
      "schemata|Shop|indexes|text|extractors|generic:parameters=defaultValue, lang",
      "schemata|Shop|indexes|text|extractors|generic:defaultValue=true",
      "schemata|Shop|indexes|text|extractors|generic:lang=de",
  };
  // The first comparison is about content only, so both sides are sorted. The copies leave tuples
  // in the order of writing, which is still needed below.
  std::vector<std::string> sortedTuples = tuples, sortedExpected = expected;
  std::sort(sortedTuples.begin(), sortedTuples.end());
  std::sort(sortedExpected.begin(), sortedExpected.end());
  EXPECT_EQ(sortedTuples, sortedExpected);

  Shop second;
  ASSERT_EQ(second.cls->ReadAttributes(&once, &second.dict), 0);
  ASSERT_EQ(second.cls->GetNumIdxDescs(), 3u);
  ZrConfig twice;
  // Compared without sorting: definitions read back from the written tree have to give the same
  // lines in the same order. This also shows that the moved defaultValue and the list
  // "defaultValue, lang" are read correctly.
  EXPECT_EQ(written(second, twice), tuples);

  Shop none;
  ZrConfig empty;
  EXPECT_TRUE(written(none, empty).empty());
  // A class without indexes writes no line, and a null tree or a null configuration counts as
  // nothing to do, not as an error.
  EXPECT_EQ(none.cls->WriteAttributes(nullptr, &none.dict), 0);
  EXPECT_EQ(none.cls->ReadAttributes(nullptr, &none.dict), 0);
}

// A compound that can be cut out of itself again.
struct LoopCompound : ZrIdxCompoundEntry {
  void Cut() { components_.Remove(this); }
};

// A class whose index entry is nested in itself (a damaged dictionary):
// writing its attributes ends with the index's class and no member path
// instead of walking the entry without end.
TEST(ClassAttributes, AnEntryNestedInItselfWritesNoMembers) {
  // The three cycles are: a class entry that is its own sub-entry, a compound holding a class
  // entry whose sub-entry is that compound, and a compound holding itself.
  enum Shape { kClassInItself, kClassInItsCompound, kCompoundInItself };
  for (Shape shape : {kClassInItself, kClassInItsCompound, kCompoundInItself}) {
    SCOPED_TRACE(shape);
    Shop shop;
    auto* compound = new LoopCompound;
    auto* entry = new ZrIdxClassEntry;
    entry->SetMemberName(ZrString("a"));
    // This is the entry the definition will hold. The compound and the class entry are made for
    // every shape, though only the second shape uses both; in the first the compound is left over,
    // in the third the class entry.
    ZrIdxEntry* first = compound;
    if (shape == kClassInItself) {
      entry->SetSubEntry(entry);
      first = entry;
    } else if (shape == kClassInItsCompound) {
      compound->Append(entry);
      entry->SetSubEntry(compound);
    } else {
      compound->Append(compound);
    }
    auto* definition = new ZrIdxDesc;
    definition->SetClassName(ZrString("C"));
    definition->SetIndexName(ZrString("loop"));
    definition->AppendIdxEntry(first);
    auto* desc = new ZrIndexDesc;
    desc->SetIndexName(ZrString("loop"));
    desc->SetDesc(definition);
    shop.cls->AppendIdxDesc(desc);

    ZrConfig into;
    into.DeActivateConfigFlags(ZrConfig::kFallBack);
    ZrConfigTree* tree =
        into.AddConfigTree(new ZrConfigMemoryTree(new ZrConfigSource(ZrString("f"), ZrString("")), &into));
    // The result is 0 despite the cycle. The index is still listed in useIndexes and has its
    // class, but no members line, so a definition that cannot be followed to an end writes no
    // partial path.
    EXPECT_EQ(shop.cls->WriteAttributes(tree, &shop.dict), 0);
    EXPECT_EQ(FileTuples(into), (std::vector<std::string>{"schemata|Shop|classes|C:useIndexes=loop",
                                                          "schemata|Shop|indexes|loop:class=C"}));
    // The cycle is cut again for the release; the unused entry goes.
    entry->SetSubEntry(nullptr);
    // Here the cycle runs through the compound alone, so it has to leave its own component list,
    // and the class entry, which nothing holds, is given up by hand. In the second shape clearing
    // the sub-entry was enough, and both entries still hang on the definition.
    if (shape == kCompoundInItself) {
      compound->Cut();
      entry->Forget(nullptr, nullptr);
    }
    if (shape == kClassInItself) compound->Forget(nullptr, nullptr);
  }
}

}  // namespace
