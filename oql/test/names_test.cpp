// Name resolution over parsed statements: path symbols and member scopes,
// extent names through the dictionary and by the naming rule, class types
// by name with a schema, basic type names, implicit members, option words,
// cast rewrites and the conversion of literal texts into typed values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "oqlschemafixture.h"
#include "oqltestsupport.h"

namespace {

// Adds a lookup for the comparison node to the schema fixture, whose members (tree, errors,
// statics, schema, system, dict) the tests use directly. Parse fills tree and errors; tests that
// call tree methods themselves parse an empty statement first, so that the call under test is not
// made by the parser.
class OqlNames : public OqlSchemaFixture {
 protected:
  // The node of the statement's first comparison.
  ZrOqlTreeNode* Comparison() {
    // The order of Nodes() decides which comparison counts as first. The statements that use this
    // helper hold one comparison each, so the result does not depend on that order.
    for (ZrOqlTreeNode* node : tree.Nodes())
      switch (node->Kind()) {
        case kNodeEqual: case kNodeDiff: case kNodeLike: case kNodeLessThen: case kNodeEqualFt:
        case kNodeGreaterThen: case kNodeNotLike:
          return node;
        default:
          break;
      }
    // A null result means that no comparison node was built. Callers that go straight on to
    // Child() rely on a statement that has one.
    return nullptr;
  }
};

TEST_F(OqlNames, PathSymbolsAndMemberScopes) {
  ASSERT_EQ(Parse("select p from p in PersonExtent where p.address.city = \"x\" and p.age > 1"), 0);
  EXPECT_EQ(errors.Count(), 0) << AllErrors();
  ZrOqlTreeNode* city = nullptr;
  ZrOqlTreeNode* age = nullptr;
  for (ZrOqlTreeNode* node : tree.Nodes()) {
    // A path node holds its start and its members side by side, so the child count tells the two
    // paths apart: p, address, city make 3 children, while p, age make 2.
    if (node->Kind() != kNodePathExpr) continue;
    (node->ChildCount() == 3 ? city : age) = node;
  }
  ASSERT_NE(city, nullptr);
  ASSERT_NE(age, nullptr);
  // p.address was replaced by p.address.city.
  EXPECT_STREQ(city->Symbol()->GetName(), "p.address.city");
  // Types are compared by address: the path must carry the shared static type object itself, not
  // an equal copy of it.
  EXPECT_EQ(city->Type(), statics->String());
  // The search uses the scope of the address leaf, where the symbol of the shorter path would be
  // if the step to city had left it behind.
  EXPECT_EQ(tree.SymTab()->Find("p.address", city->Child(1)->Symbol()->GetScope()), nullptr);
  EXPECT_STREQ(age->Symbol()->GetName(), "p.age");
  EXPECT_EQ(age->Type(), statics->Get(kOqlLong));
  // Each member leaf has a scope of its own; the path symbol is in the
  // last member's scope.
  ZrSymbol* addressLeaf = city->Child(1)->Symbol();
  ZrSymbol* cityLeaf = city->Child(2)->Symbol();
  EXPECT_NE(addressLeaf->GetScope(), 0);
  EXPECT_NE(cityLeaf->GetScope(), addressLeaf->GetScope());
  EXPECT_EQ(city->Symbol()->GetScope(), cityLeaf->GetScope());
  EXPECT_TRUE(addressLeaf->GetType()->IsClass());
  EXPECT_STREQ(addressLeaf->GetType()->GetKindName().StrGet(), "Address");
  // The variable has the element type of the extent.
  EXPECT_STREQ(age->Child(0)->Type()->GetKindName().StrGet(), "Person");
}

TEST_F(OqlNames, LongPathsKeepTheirSymbolsAndScopes) {
  // p.friend.friend ... .age of 9000 friend steps (a 63 KB statement),
  // and one of 3000 friend steps that ends in .address.city: each member
  // leaf has its own symbol in a scope of its own.
  struct Case {
    int steps;
    // With 3000 friend steps and the tail address, city, the path has 3002 members. Its node then
    // needs 3003 children, since p comes first.
    std::vector<std::string> tail;  // the last members
    ZrOqlType* type;                // of the path
    const char* comparison;
  } cases[] = {{9000, {"age"}, statics->Get(kOqlLong), " > 1"},
               {3000, {"address", "city"}, statics->String(), " = \"x\""}};
  for (const Case& c : cases) {
    std::vector<std::string> members(c.steps, "friend");
    members.insert(members.end(), c.tail.begin(), c.tail.end());
    std::string path = "p";
    for (const std::string& member : members) path += "." + member;
    ASSERT_EQ(Parse("select p from p in PersonExtent where " + path + c.comparison), 0) << c.steps;
    EXPECT_EQ(errors.Count(), 0) << AllErrors();
    ZrOqlTreeNode* node = nullptr;
    // Keeps the last path node of the list. The child count checked below shows that it is the
    // whole path in one flat node and not a part of it.
    for (ZrOqlTreeNode* n : tree.Nodes())
      if (n->Kind() == kNodePathExpr) node = n;
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->ChildCount(), static_cast<int32_t>(members.size()) + 1);
    EXPECT_EQ(std::string(node->Symbol()->GetName()), path);
    EXPECT_EQ(node->Type(), c.type);
    ZrOqlTreeNode* last = node->LastChild();
    EXPECT_EQ(node->Symbol()->GetScope(), last->Symbol()->GetScope());
    // The full name must be found in the last member's scope and give the very symbol of the node,
    // so the symbol table and the tree agree even for a name of some 63,000 characters.
    EXPECT_EQ(tree.SymTab()->Find(path.c_str(), last->Symbol()->GetScope()), node->Symbol());
    // The leaves in order, each found in its scope with its member's type;
    // no symbol of a shorter path is left.
    int32_t scope = 0;
    // Grows along with the loop: after the first friend leaf it is "p.friend", after the second
    // "p.friend.friend". These are the names that shorter paths would have had.
    std::string prefix = "p";
    size_t i = 0;
    // Starts at child 1 because child 0 is the variable p, so members[0] belongs to child 1.
    for (ZrOqlTreeNode* leaf = node->Child(1); leaf != nullptr; leaf = leaf->NextSibling(), ++i) {
      // Must come before members[i] is read: a node with too many leaves would otherwise index
      // past the end of the vector.
      ASSERT_LT(i, members.size());
      ZrSymbol* own = leaf->Symbol();
      ASSERT_STREQ(own->GetName(), members[i].c_str()) << i;
      // Scopes have to rise strictly from leaf to leaf. As the comparison starts at 0, this proves
      // both that no two leaves share a scope and that none is in scope 0.
      ASSERT_GT(own->GetScope(), scope) << i;
      scope = own->GetScope();
      ASSERT_EQ(tree.SymTab()->Find(own->GetName(), scope), own) << i;
      prefix += "." + members[i];
      // The last leaf leaves before the checks for inner members. Its type need not be a class,
      // and prefix is now the full path, whose symbol must exist, so the null check below would
      // fail for it.
      if (leaf == last) break;
      ASSERT_TRUE(own->GetType()->IsClass()) << i;
      EXPECT_STREQ(own->GetType()->GetKindName().StrGet(), members[i] == "address" ? "Address" : "Person") << i;
      ASSERT_EQ(tree.SymTab()->Find(prefix.c_str(), scope), nullptr) << i;
    }
    // The break skips the increment, so i is still the index of the last leaf. A node with 9001
    // members ends with i at 9000.
    EXPECT_EQ(i + 1, members.size());
    EXPECT_EQ(last->Type(), c.type);
    // The names' symbols of scope 0 are apart from the leaves'.
    ZrSymbol* name = tree.SymTab()->Find("friend", 0);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->GetScope(), 0);
    EXPECT_NE(name, node->Child(1)->Symbol());
  }
}

TEST_F(OqlNames, UnknownMembersAndUndefinedStarts) {
  Parse("select p from p in PersonExtent where p.nothing = 1");
  // Further errors may follow from the first one, so the tests ask for at least one and check the
  // text of errors[0] only.
  ASSERT_GE(errors.Count(), 1);
  EXPECT_STREQ(errors[0].Text().StrGet(),
               "type error: operator =: member \"p.nothing\" is not known or type can not be determined or is not "
               "correct");
  EXPECT_TRUE(tree.DefiniteError());
  Parse("select p from p in PersonExtent where q.age > 1");
  ASSERT_GE(errors.Count(), 1);
  EXPECT_EQ(errors[0].Code(), -3005);
  EXPECT_STREQ(errors[0].Text().StrGet(), "identifier \"q\" is not defined");
}

TEST_F(OqlNames, ExtentNames) {
  // A mapping goes from schema name and name to a result code and a class name. "People" does not
  // fit the naming rule and resolves only through this entry; "Broken" makes the lookup itself
  // fail.
  schema.mappings[{"ZrExtentKey", "People"}] = {0, "Person"};
  schema.mappings[{"ZrExtentKey", "Broken"}] = {-2506, ""};
  struct Case {
    const char* name;
    int result;
    const char* type;
  } cases[] = {
      {"PersonExtent", 0, "bag<Person>"},
      {"PERSONEXTENT", 0, "bag<Person>"},
      {"personextent", 0, "bag<Person>"},
      {"PersonExtent@shop", 0, "bag<Person>"},
      {"StudentEXTENT@shopping", 0, "bag<Student>"},
      {"People", 0, "bag<Person>"},
      {"ExtentPerson", -1, "unknown"},
      {"Extent", -1, "unknown"},
      {"@Extent", -1, "unknown"},
      {"PersonExtents", -1, "unknown"},
      {"NobodyExtent", -1, "unknown"},
      {"Broken", -2506, "unknown"},
  };
  // "StudentEXTENT@shopping" shows the rule: the part from the @ is dropped, the ending Extent
  // matches in any case, and Student is left as the class. "Extent" leaves no class name and
  // "PersonExtents" has the wrong ending, so both give -1. The code -2506 of a failed mapping
  // comes back unchanged and is not turned into -1.
  for (const Case& c : cases) {
    Parse("");
    ZrOqlTreeNode* leaf = tree.MakeLeaf(kNodeId, c.name, statics->Unknown());
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(tree.ExtentName(leaf), c.result) << c.name;
    EXPECT_EQ(TypeName(leaf), c.type) << c.name;
    // The extent mark is set only when the name was resolved; a failed lookup leaves it at 0 and
    // the type unknown.
    EXPECT_EQ(leaf->Symbol()->GetExtent(), c.result == 0 ? 1 : 0) << c.name;
    // The class symbol looked up for the extent is not left behind.
    if (std::strcmp(c.name, "PERSONEXTENT") == 0) {
      EXPECT_EQ(tree.SymTab()->Find("PERSON", 0), nullptr);
    }
  }
  // A collection with an element is left as it is.
  Parse("");
  ZrOqlTreeNode* leaf = tree.MakeLeaf(kNodeId, "ints", statics->Unknown());
  // The leaf already has a collection type with a known element, so the call succeeds without a
  // dictionary lookup by name and does not mark the symbol as an extent.
  leaf->SetType(system.MakeSet(statics->Int()));
  EXPECT_EQ(tree.ExtentName(leaf), 0);
  EXPECT_EQ(leaf->Symbol()->GetExtent(), 0);
}

TEST_F(OqlNames, ClassTypesByName) {
  Parse("");
  ZrOqlType* type = nullptr;
  ZrSymbol* symbol = tree.ClassType("Person", &type);
  ASSERT_NE(symbol, nullptr);
  EXPECT_STREQ(symbol->GetName(), "Person");
  EXPECT_EQ(symbol->GetScope(), 0);
  EXPECT_EQ(symbol->GetType(), type);
  EXPECT_STREQ(type->GetKindName().StrGet(), "Person");
  // Unknown names give nothing, unless the schema maps them.
  EXPECT_EQ(tree.ClassType("Human", &type), nullptr);
  EXPECT_EQ(type, nullptr);
  schema.mappings[{"ODMG30", "Human"}] = {0, "Person"};
  EXPECT_EQ(tree.ClassType("Human", &type), nullptr);  // no schema named
  // The mapping is consulted only under the schema name given as third argument. The symbol found
  // this way has the type of the mapped class, Person, not one called Human.
  ASSERT_NE(tree.ClassType("Human", &type, "ODMG30"), nullptr);
  EXPECT_STREQ(type->GetKindName().StrGet(), "Person");
  EXPECT_EQ(errors.Count(), 0);
  // The expected result type of an embedded query.
  EXPECT_EQ(tree.SetExpectedResultType("Student"), 0);
  EXPECT_STREQ(tree.ExpectedResultType()->GetKindName().StrGet(), "Student");
  // An unknown class is reported through the return value alone. The single error counted further
  // down belongs to Broken, so this call has added none.
  EXPECT_EQ(tree.SetExpectedResultType("Nobody"), -1);
  // A class whose members cannot all be typed.
  auto* broken = Add<ZrMetaPersClass>("Broken", 110);
  Basic(broken, "bad", kZrTypeIllegal);
  // A class that cannot be typed still yields a symbol. Callers can't take a non-null result as
  // success: the failure shows in the symbol's error type and in the error list.
  ASSERT_NE(tree.ClassType("Broken", &type), nullptr);
  ASSERT_EQ(errors.Count(), 1);
  EXPECT_EQ(errors[0].Code(), -3005);
  EXPECT_STREQ(errors[0].Text().StrGet(), "creating type Broken");
  EXPECT_EQ(tree.SymTab()->Find("Broken", 0)->GetType(), statics->TypeError());
  EXPECT_TRUE(tree.DefiniteError());
}

TEST_F(OqlNames, ClassTypeWithoutTypeSystem) {
  // This tree has a dictionary but no type system, and it writes to the fixture's error list,
  // where the failure is then checked.
  ZrOqlTree bare(&dict, nullptr, &errors);
  bare.SetSchema(&schema);
  EXPECT_EQ(bare.ClassType("Person"), nullptr);
  ASSERT_EQ(errors.Count(), 1);
  EXPECT_EQ(errors[0].Code(), -3099);
  EXPECT_STREQ(errors[0].Text().StrGet(), "creating new OQL-tree leaf: could not create type");
}

TEST_F(OqlNames, BasicTypesByName) {
  struct Case {
    const char* name;
    int result;
    int32_t id;  // of the static type, 0 for none
  } cases[] = {
      {"short", 0, kOqlShort},     {"ZrDate", 0, kOqlZrDate},     {"d_Short", 0, kOqlShort},
      {"d_ULong", 0, kOqlDWord},   {"d_UShort", 0, kOqlUnsigned}, {"Date", 0, kOqlZrDateTime},
      {"String", 0, kOqlString},   {"boolean", 0, kOqlZrBoolean}, {"ZrSeal", 0, 0},
      {"Nothing", 1, 0},           {"DATE", 1, 0},
  };
  // Names are matched with their case: "Date" is a basic type, "DATE" is not and gives 1. "ZrSeal"
  // is known, with result 0, yet delivers no type, so a caller has to test the pointer as well as
  // the result.
  for (const Case& c : cases) {
    ZrOqlType* type = nullptr;
    EXPECT_EQ(tree.BasicType(c.name, type), c.result) << c.name;
    EXPECT_EQ(type, c.id != 0 ? statics->Get(c.id) : nullptr) << c.name;
  }
}

TEST_F(OqlNames, ImplicitMembers) {
  // A member of the statement's variable.
  ASSERT_EQ(Parse("select p from p in PersonExtent where age > 3"), 0);
  EXPECT_EQ(errors.Count(), 0) << AllErrors();
  // The bare name age resolves to a symbol in scope 0 with the type that p.age would have.
  EXPECT_EQ(tree.SymTab()->Find("age", 0)->GetType(), statics->Get(kOqlLong));
  // Of a class known to the statement, and nothing for other names.
  Parse("");
  // Looking the class up is enough to make Car known to the statement, which lets the bare name
  // wheels find its member without any variable.
  tree.ClassType("Car");
  ZrOqlTreeNode* wheels = tree.MakeLeaf(kNodeId, "wheels", statics->Unknown());
  EXPECT_EQ(tree.ImplicitMember(wheels), 0);
  EXPECT_EQ(wheels->Type(), statics->Int());
  ZrOqlTreeNode* none = tree.MakeLeaf(kNodeId, "none", statics->Unknown());
  // The result 1 means that no known class has such a member. It is no failure, and the leaf keeps
  // its unknown type.
  EXPECT_EQ(tree.ImplicitMember(none), 1);
  EXPECT_EQ(none->Type(), statics->Unknown());
  // Of an extent definition's class.
  ASSERT_EQ(Parse("define extent Cars for Car; select c from c in Cars where wheels = 4"), 0);
  EXPECT_EQ(errors.Count(), 0) << AllErrors();
}

TEST_F(OqlNames, OptionWords) {
  struct Case {
    const char* text;
    int32_t kind;
    uint16_t bits;
  } cases[] = {
      {"select p from p in PersonExtent where p.name =<ignorecase> \"b\"", kNodeEqual, 32},
      {"select p from p in PersonExtent where p.name =<CI IC CaseInsensitive> \"b\"", kNodeEqual, 32},
      {"select p from p in PersonExtent where p.name =<FT IC> \"b\"", kNodeEqualFt, 0},
      {"select p from p in PersonExtent where p.name =<IC FULLTEXT> \"b\"", kNodeEqualFt, 0},
      {"select p from p in PersonExtent where p.name like<IW> \"x*\"", kNodeLike, 0},
      {"select p from p in PersonExtent where p.name not like<IgnoreWildcards IS> \"x*\"", kNodeNotLike, 128},
      {"select p from p in PersonExtent where p.name =<IW ID IS IY> \"b\"", kNodeEqual, 16 | 64 | 128 | 512},
      {"select p from p in PersonExtent where p.name !=<IGNOREDIACRITICS IGNOREWHITESPACE IGNORESYMBOLS> \"b\"",
       kNodeDiff, 64 | 128 | 512},
      {"select p from p in PersonExtent where p.name <<whatever IC> \"b\"", kNodeLessThen, 32},
  };
  // Words for the same option combine into one bit: CI, IC and CaseInsensitive together still give
  // 32. A full text word changes the node kind instead, and the bits then stay 0 even with IC
  // beside it. On like, IW adds no bit. Unknown words such as "whatever" are skipped. In
  // "<<whatever IC>" the first < is the operator and the second opens the list.
  for (const Case& c : cases) {
    ASSERT_EQ(Parse(c.text), 0) << c.text;
    EXPECT_EQ(errors.Count(), 0) << c.text << "\n" << AllErrors();
    ZrOqlTreeNode* comparison = Comparison();
    ASSERT_NE(comparison, nullptr) << c.text;
    EXPECT_EQ(comparison->Kind(), c.kind) << c.text;
    ASSERT_EQ(comparison->ChildCount(), 3) << c.text;
    // The operands are children 0 and 1; the option bits sit on the third child.
    EXPECT_EQ(comparison->Child(2)->Options(), c.bits) << c.text;
  }
}

// The option words nest one node per word: they are read without
// recursion, and more words than the parser stack may nest end the parse
// as its overflow does.
TEST_F(OqlNames, LongOptionWordListsAreReadWithoutRecursion) {
  const std::string start = "select p from p in PersonExtent where p.name =<";
  int answer = -1;
  uint16_t bits = 0;
  int32_t kind = 0;
  // The results are copied into outer variables and checked after the run. If the comparison is
  // absent, the lambda returns early, kind stays 0 and the check below fails.
  ASSERT_TRUE(RunOnSmallStack(256 * 1024, [&] {
    // One IC and 9000 times IY make 9001 words, which fold into two bits: 32 | 512 = 544.
    answer = Parse(start + Repeated("IC", " IY", 9000) + "> \"x\"");
    ZrOqlTreeNode* comparison = Comparison();
    if (comparison == nullptr || comparison->ChildCount() != 3) return;
    kind = comparison->Kind();
    bits = comparison->Child(2)->Options();
  }));
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(errors.Count(), 0) << AllErrors().substr(0, 300);
  EXPECT_EQ(kind, kNodeEqual);
  EXPECT_EQ(bits, 32 | 512);
  // These 30001 words are all unknown, but their number alone ends the parse, with 2 in place of
  // 0.
  ASSERT_TRUE(RunOnSmallStack(256 * 1024, [&] { answer = Parse(start + Repeated("a", " a", 30000) + "> \"x\""); }));
  EXPECT_EQ(answer, 2);
  ASSERT_EQ(errors.Count(), 1) << AllErrors().substr(0, 300);
  EXPECT_EQ(FirstCode(), -3003);
  // Finding the text at position 0 means that the message starts with it; the rest quotes the very
  // long line and is not compared.
  EXPECT_EQ(FirstText().rfind("parser stack overflow at token 'a' in line: ", 0), 0u) << FirstText().substr(0, 100);
}

TEST_F(OqlNames, CastRewrite) {
  ASSERT_EQ(Parse("select p from p in PersonExtent where ((Student) p.friend).school = \"x\""), 0);
  EXPECT_EQ(errors.Count(), 0) << AllErrors();
  ZrOqlTreeNode* path = nullptr;
  // The path under the cast may still be among the nodes, so the parent is checked to pick the one
  // that is an operand of the comparison.
  for (ZrOqlTreeNode* node : tree.Nodes())
    if (node->Kind() == kNodePathExpr && node->Parent() != nullptr && node->Parent()->Kind() == kNodeEqual)
      path = node;
  ASSERT_NE(path, nullptr);
  // The cast's path took its place and continues with school.
  EXPECT_STREQ(path->Symbol()->GetName(), "(Student)p.friend.school");
  EXPECT_EQ(path->Type(), statics->String());
  // The children are p, the cast friend leaf and school: the cast has become part of a flat path
  // and does not add a level.
  ASSERT_EQ(path->ChildCount(), 3);
  ZrOqlTreeNode* friendLeaf = path->Child(1);
  EXPECT_STREQ(friendLeaf->Symbol()->GetName(), "(Student)friend");
  EXPECT_STREQ(friendLeaf->Type()->GetKindName().StrGet(), "Student");
  // The old and the new symbol of the member refer to each other.
  EXPECT_EQ(friendLeaf->Symbol()->List().Count(), 1);
  EXPECT_NE(friendLeaf->Symbol()->GetNode(), nullptr);
}

TEST_F(OqlNames, DateLiterals) {
  struct Case {
    const char* text;
    int code;  // of the first error, 0 when accepted
    const char* error;
  } cases[] = {
      {"select p from p in PersonExtent where p.birth = \"12/31/2003\"", 0, ""},
      {"select p from p in PersonExtent where \"12/31/2003\" < p.birth", 0, ""},
      {"select p from p in PersonExtent where p.birth = ZrDate(12, 31, 2003)", 0, ""},
      {"select p from p in PersonExtent where p.birth = ZrDate(1, 2, 2003)", 0, ""},
      {"select p from p in PersonExtent where p.birth = ZrDate(\"12/31/2003\")", 0, ""},
      {"select p from p in PersonExtent where p.birth = \"13/45/2003\"", -3003,
       "wrong format of \"13/45/2003\". Please use the format %m/%d/%Y Please take care of parentheses and blanks."},
      {"select p from p in PersonExtent where p.birth = \"2003-12-31\"", -3003,
       "wrong format of \"2003-12-31\". Please use the format %m/%d/%Y Please take care of parentheses and blanks."},
      {"select p from p in PersonExtent where p.birth = ZrDate(12, 31)", -3003,
       "number of params 2 is wrong, expected 3"},
      {"select p from p in PersonExtent where p.birth = ZrDate(13, 45, 2003)", -3003,
       "wrong format of \"13/45/2003\". Please use the format %m/%d/%Y Please take care of parentheses and blanks."},
  };
  // Literals convert on either side of the comparison. The three numbers of a constructor are
  // joined in month, day, year order and then checked like a text, which is why ZrDate(13, 45,
  // 2003) is reported as "13/45/2003".
  for (const Case& c : cases) {
    // Parse answers 0 even for the refused dates, because the statement is correct as grammar. The
    // failure shows only in the error list and in DefiniteError.
    ASSERT_EQ(Parse(c.text), 0) << c.text;
    EXPECT_EQ(FirstCode(), c.code) << c.text << "\n" << AllErrors();
    EXPECT_EQ(FirstText(), c.error) << c.text;
    if (c.code != 0) {
      EXPECT_TRUE(tree.DefiniteError()) << c.text;
    }
  }
  // The literal took the member's type and holds the date.
  ASSERT_EQ(Parse("select p from p in PersonExtent where p.birth = \"12/31/2003\""), 0);
  ZrOqlTreeNode* literal = Comparison()->Child(1);
  EXPECT_EQ(literal->Type(), statics->Get(kOqlZrDate));
  ZrOqlValue* value = literal->Symbol()->GetValue();
  ASSERT_NE(value, nullptr);
  ZrTypeMgr* manager = tree.TypeMgr();
  // The value is stored in the type manager's binary form, so its size is that of a date and not
  // the length of the text. Printing it with the same format must give the literal back.
  ASSERT_EQ(value->Size(), manager->MemLenGet(kZrTypeDate, 1));
  ZrString printed;
  manager->PrintToZrString(kZrTypeDate, printed, value->Data(), "%m/%d/%Y", 1);
  EXPECT_STREQ(printed.StrGet(), "12/31/2003");
  // The constructor's symbol is named after the call.
  ASSERT_EQ(Parse("select p from p in PersonExtent where p.birth = ZrDate(1, 2, 2003)"), 0);
  ZrOqlTreeNode* create = Comparison()->Child(1);
  // Each argument is followed by a comma and a blank, the last one included, so the name ends in
  // ", )".
  EXPECT_STREQ(create->Symbol()->GetName(), "ZrDate (1, 2, 2003, )");
  EXPECT_EQ(create->Type(), statics->Get(kOqlZrDate));
}

// A Unicode statement's string literals hold 16-bit text; they convert
// into typed values as the same literals of a byte statement do.
TEST_F(OqlNames, LiteralsOfAUnicodeStatement) {
  // Set once, this holds for all the Parse calls below. The code set number is the one the
  // literals are mapped to further down.
  tree.SetUnicode(true, 253, 0);
  struct Case {
    const char* text;
    int code;  // of the first error, 0 when accepted
    const char* error;
  } cases[] = {
      {"select p from p in PersonExtent where p.birth = \"12/31/2003\"", 0, ""},
      {"select p from p in PersonExtent where p.birth = ZrDate(\"12/31/2003\")", 0, ""},
      {"select p from p in PersonExtent where p.birth = \"13/45/2003\"", -3003,
       "wrong format of \"13/45/2003\". Please use the format %m/%d/%Y Please take care of parentheses and blanks."},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Parse(c.text), 0) << c.text;
    EXPECT_EQ(FirstCode(), c.code) << c.text << "\n" << AllErrors();
    EXPECT_EQ(FirstText(), c.error) << c.text;
  }
  // The last case of the loop was a refused date, so the accepted statement is parsed again before
  // its value is read.
  ASSERT_EQ(Parse(cases[0].text), 0);
  ZrOqlValue* value = Comparison()->Child(1)->Symbol()->GetValue();
  ASSERT_NE(value, nullptr);
  ZrString printed;
  tree.TypeMgr()->PrintToZrString(kZrTypeDate, printed, value->Data(), "%m/%d/%Y", 1);
  EXPECT_STREQ(printed.StrGet(), "12/31/2003");
  // The other typed literals, given as 16-bit text.
  ZrOqlTreeNode* node = tree.MakeLeaf(kNodeString, "\"v", statics->String());
  struct Literal {
    const char* text;
    int32_t target;
    int result;
  } literals[] = {{"12:30:00", kOqlZrTime, 0}, {"abc", kOqlZrIString, 0}, {"12.30", kOqlZrTime, -1}};
  for (const Literal& l : literals) {
    errors.Clear();
    ZrString text(l.text);
    // The text has to be in the 16-bit code set before the call, as it would be when it comes from
    // such a statement. The results must match those for byte text, including the refusal of
    // "12.30" as a time.
    ASSERT_EQ(text.MapToCodeSet(253), 0);
    EXPECT_EQ(tree.ConvertLiteral(text, node, statics->Get(l.target)), l.result) << l.text << "\n" << AllErrors();
  }
}

TEST_F(OqlNames, LiteralConversionOfOtherTypes) {
  Parse("");
  ZrOqlTreeNode* node = tree.MakeLeaf(kNodeString, "\"v", statics->String());
  struct Case {
    const char* text;
    int32_t target;
    int result;
  } cases[] = {
      {"abc", kOqlZrIString, 0},
      {"12:30:00", kOqlZrTime, 0},
      {"12.30", kOqlZrTime, -1},
      {"abc", kOqlVoid, 1},
      {"abc", kOqlUnknown, 1},
  };
  // The three results differ for the caller: 0 means converted, and the node takes the target
  // type; -1 means the text does not fit, with one error recorded; 1 means that there is no
  // conversion to this type, and nothing is recorded.
  for (const Case& c : cases) {
    // ConvertLiteral adds to the list and no Parse runs between the cases, so the count is only
    // right after clearing.
    errors.Clear();
    EXPECT_EQ(tree.ConvertLiteral(ZrString(c.text), node, statics->Get(c.target)), c.result) << c.text;
    EXPECT_EQ(errors.Count(), c.result == -1 ? 1 : 0) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(node->Type(), statics->Get(c.target)) << c.text;
    }
  }
  // The null text of the type manager passes as it is.
  errors.Clear();
  // This text is no date in the expected format, yet it must be accepted for a date target without
  // an error.
  EXPECT_EQ(tree.ConvertLiteral(ZrTypeMgr::GetNullPrintString(), node, statics->Get(kOqlZrDate)), 0);
  EXPECT_EQ(errors.Count(), 0);
}

TEST_F(OqlNames, DebugOutputOfPathSteps) {
  RecordingSink sink;
  ZrOqlConsole console(&sink);
  tree.SetConsole(&console);
  // Flag 2 turns on the output of path steps, which shows the tree before and after each one.
  tree.SetDebugFlags(2);
  ASSERT_EQ(Parse("select p from p in PersonExtent where p.age > 1"), 0);
  const std::string written = sink.Written();
  EXPECT_NE(written.find("Building pathexpression: \r\nbefore transformation : \r\n"), std::string::npos) << written;
  EXPECT_NE(written.find("after transformation  : \r\n"), std::string::npos) << written;
  EXPECT_NE(written.find("Symbol   : p.age\tType     : long\t"), std::string::npos) << written;
  // The console and the sink are locals of this test while the tree belongs to the fixture and
  // outlives them, so the pointer is taken back before they go.
  tree.SetConsole(nullptr);
}


TEST_F(OqlNames, CastOverANestedPathIsNoCorrectTree) {
  Parse("");
  ZrOqlTreeNode* p = tree.MakeLeaf(kNodeId, "p", statics->Unknown());
  // Builds q.r as a path of its own, to be hung below another path. This gives p.(q.r), a nesting
  // that the flat paths of parsed statements do not have.
  ZrOqlTreeNode* inner = tree.PathStep(tree.MakeLeaf(kNodeId, "q", statics->Unknown()),
                                       tree.MakeLeaf(kNodeId, "r", statics->Unknown()));
  ZrOqlTreeNode* outer = tree.MakeNode(kNodePathExpr, p, inner);
  ZrOqlTreeNode* cast = tree.MakeNode(kNodeCast, tree.MakeLeaf(kNodeId, "Student", statics->Unknown()), outer);
  // Drops whatever building the nodes by hand may have recorded, so errors[0] comes from the
  // rewrite.
  errors.Clear();
  // Even when it reports the tree as incorrect, the rewrite hands back the cast's path, taken out
  // of the cast node: its parent is null afterwards.
  EXPECT_EQ(tree.RewriteCast(cast), outer);
  ASSERT_GE(errors.Count(), 1);
  EXPECT_EQ(errors[0].Code(), -3099);
  EXPECT_STREQ(errors[0].Text().StrGet(), "not correct tree  ...");
  EXPECT_EQ(outer->Parent(), nullptr);
}

TEST_F(OqlNames, SchemaOfABase) {
  ZrOqlBaseSchema base(&dict);
  ZrMetaClass* desc = nullptr;
  EXPECT_EQ(base.FindClass(ZrString("Person"), desc), 0);
  EXPECT_EQ(desc, person);
  // The description still points to Person from the call before, so the null that follows shows
  // that a miss resets it.
  EXPECT_EQ(base.FindClass(ZrString("Nobody"), desc), -2003);
  EXPECT_EQ(desc, nullptr);
  // A set description is no class.
  EXPECT_EQ(base.FindClass(ZrString("PersonSet"), desc), -2003);
  // A class that is not found leaves the last base error at 0, while the failed name mapping below
  // is recorded there.
  EXPECT_EQ(base.LastBaseError(), 0);
  ZrString mapped;
  EXPECT_EQ(base.MapName(ZrString("PersonExtent"), ZrString("ZrExtentKey"), mapped), -2026);
  EXPECT_EQ(base.LastBaseError(), -2026);
  EXPECT_EQ(base.TypeMgr(), dict.GetTypeMgr());
  // The setting lies outside the schema object and is read when asked for: a change after
  // construction is seen at once. It is put back to 0 so that later tests don't inherit it.
  ZrUseOldNullValues() = 1;
  EXPECT_EQ(base.UsesOldNullValues(), 1);
  ZrUseOldNullValues() = 0;
  EXPECT_EQ(base.UsesOldNullValues(), 0);
  // Without a base nothing is found, and a type manager still serves.
  ZrOqlBaseSchema none(nullptr);
  EXPECT_EQ(none.FindClass(ZrString("Person"), desc), -2003);
  EXPECT_NE(none.TypeMgr(), nullptr);
}

}  // namespace
