// The type checker over parsed statements: the type each statement gets,
// and for refused ones the first error's code and text, as the error
// manager holds them; the flags a failure sets; the rules that retype
// operands (sort keys, nil constants, kind 80).
#include <gtest/gtest.h>

#include <string>

#include "oqlschemafixture.h"
#include "zrerror.h"

namespace {

// Runs query texts through the fixture's Parse, or hands nodes built in the test straight to the
// checker, and compares the types left on the tree with the errors and flags left beside them. The
// tree, the error manager and the static types come from the fixture and are shared by the steps
// of a test. Parse starts a statement with an empty error list, which is why tests that build
// nodes by hand call it with an empty text first. Direct calls of the checker do not clear
// anything, so their errors and flags pile up in call order, and the counts and indexes expected
// after them depend on that order.
class OqlChecker : public OqlSchemaFixture {};

// Type, error count and parse result are three separate answers, and a row has to satisfy them
// all. The row count(x) shows why: its type is unknown, yet no error is recorded, so an unknown
// type alone is no sign of a refusal.
TEST_F(OqlChecker, TypesOfAcceptedStatements) {
  struct Case {
    const char* text;
    const char* type;  // of the statement node
  } cases[] = {
      {"select p from p in PERSONEXTENT", "bag<Person>"},
      {"select p from p in PersonExtent", "bag<Person>"},
      {"select p from Person p", "bag<Person>"},
      {"select distinct p from p in PersonExtent", "set<Person>"},
      {"select p.age from p in PersonExtent", "bag<long>"},
      {"select p.address.city from p in PersonExtent where p.age > 3", "bag<string>"},
      {"select p from p in PersonExtent where p.married", "bag<Person>"},
      {"select p from p in PersonExtent order by p.name desc, p.age", "bag<Person>"},
      {"select p from p in PersonExtent order by name", "bag<Person>"},
      {"select * from p in PersonExtent", "bag<Person>"},
      {"select count(p) from p in PersonExtent", "int"},
      {"exists p in PersonExtent: p.married", "ZrBoolean"},
      {"for all p in PersonExtent: p.age > 1", "ZrBoolean"},
      {"exists(select p from p in PersonExtent)", "ZrBoolean"},
      {"select p from p in PersonExtent where p in StudentExtent", "bag<Person>"},
      {"select p from p in PersonExtent where p.name = nil", "bag<Person>"},
      {"select p from p in PersonExtent where p.friend = nil", "bag<Person>"},
      {"select p from p in PersonExtent where p.birth = \"12/31/2003\"", "bag<Person>"},
      {"select p from p in PersonExtent where p.birth = ZrDate(12, 31, 2003)", "bag<Person>"},
      {"select p from p in PersonExtent where p.name =<FT IC> \"x\"", "bag<Person>"},
      {"select p from p in PersonExtent where ((Student) p.friend).school = \"x\"", "bag<Person>"},
      {"define x as select p from p in PersonExtent; x", "bag<Person>"},
      {"define extent Persons for Person; select p from p in Persons", "bag<Person>"},
      {"1 + 2.5", "ZrInt64"},
      {"5 mod 2.0", "ZrInt64"},
      {"not true", "ZrBoolean"},
      {"true and 1 = 1", "ZrBoolean"},
      {"sum(set(1.5))", "int"},
      {"avg(list(1, 2))", "int"},
      {"max(3)", "int"},
      {"count(set(1, 2))", "int"},
      {"count(x)", "unknown"},
      {"element(set(1))", "ZrInt64"},
      {"first(list(1))", "ZrInt64"},
      {"listtoset(list(1))", "set<ZrInt64>"},
      {"flatten(list(list(1)))", "list<ZrInt64>"},
      {"flatten(set(array(1)))", "set<ZrInt64>"},
      {"flatten(list(set(1)))", "set<ZrInt64>"},
      {"set(1) union bag(1)", "bag<ZrInt64>"},
      {"set(1) intersect set(2)", "set<ZrInt64>"},
      {"bag(1) except set(2)", "bag<ZrInt64>"},
      {"list(1) [0]", "ZrInt64"},
      {"list(1) [0:1]", "list<ZrInt64>"},
      {"list(1..5)", "list<ZrInt64>"},
      {"set()", "set<void>"},
      {"struct(a: 1, b: \"s\")", "struct(a : ZrInt64, b : string)"},
      {"d_Short(1, 2)", "short"},
      {"Date(1, 2)", "ZrDateTime"},
      {"set(1, 2) = set(3)", "ZrBoolean"},
      // An empty collection after nil (or after the constant nil became)
      // keeps its own type.
      {"nil = nil or count(set()) = 0", "ZrBoolean"},
      {"select p from p in PersonExtent where p.friend = nil and count(bag()) = 0", "bag<Person>"},
      {"nil = nil and first(list()) = nil", "ZrBoolean"},
  };
  for (const Case& c : cases) {
    // Zero says only that the text could be parsed. The statement set(1, "a") in
    // ListsAndDeclarations also returns 0 although its parameter list ends up as typeerror, so the
    // two checks below are needed as well.
    EXPECT_EQ(Parse(c.text), 0) << c.text;
    // Types are compared by their printed names, because the bags, sets and structs of these rows
    // are built for the statement and have no static type to compare pointers with.
    EXPECT_EQ(TypeName(tree.Root()), c.type) << c.text << "\n" << AllErrors();
    EXPECT_EQ(errors.Count(), 0) << c.text << "\n" << AllErrors();
  }
}

// Only the first error is compared, since one mistake can record further errors as it moves up the
// tree. Texts must match in full, including quotes and blanks, so a change to a message in the
// checker has to be made here too.
TEST_F(OqlChecker, FirstErrorOfRefusedStatements) {
  struct Case {
    const char* text;
    int code;
    const char* error;
  } cases[] = {
      {"not 5", -3005, "type error: boolean operator not: boolean type argument expected"},
      {"sum(set(\"a\"))", -3005, "type error: function sum(): collection<int> or collection<float> as argument expected"},
      {"2.0 mod 5", -3005, "type error: operator mod: operands of integer type expected"},
      {"list(1) union set(1)", -3005, "type error: set operator union: set or bag types expected as operands"},
      {"1 + \"a\"", -3005, "type error: operator +: operands of basic arithmetic type expected"},
      {"true and 1", -3005, "type error: boolean operator and: operands must be of boolean type"},
      {"element(1)", -3005, "type error: function element(): collection type argument expected"},
      {"first(set(1))", -3005, "type error: function first(): list or array type argument expected"},
      {"listtoset(set(1))", -3005, "type error: function listoset(): list type argument expected"},
      {"flatten(list(1))", -3005, "type error: function flatten(): collection<collection>T>> type argument expected"},
      {"list(1) [\"a\"]", -3005, "type error: accessor querytextTab [query] =: list or array type with integer index expected"},
      {"list(1..\"a\")", -3005, "type error: accessor listtextTab [query..query] =: operands must be of the same scalar type"},
      {"Nothing(1)", -3005, "type error: constructor type_name(): operands must be of collection or struct type"},
      {"select p from p in PersonExtent group by p.age", -3005,
       "type error: statement group: GROUP BY clause is not supported yet"},
      {"select p from p in PersonExtent where p.age", -3005,
       "type error: statement select from where: 'where'-clause must be of boolean type"},
      {"select q.age from p in PersonExtent where q.age > 1", -3005, "identifier \"q\" is not defined"},
      {"select q.age from p in PersonExtent", -3005, "identifier \"q\" is not defined"},
      {"select p from p in PersonExtent order by p.children", -3005,
       "type error: function sort() ascending: identifier 'p.children' in ORDER BY clause must be of a basic or "
       "reference type (like string or int)"},
      {"select p from p in PersonExtent order by nothing", -3005,
       "type error: function sort() ascending: identifier 'nothing' in ORDER BY clause is of an unknown type"},
      {"define x as select p from p in PersonExtent; define x as select p from p in PersonExtent; x", -3005,
       "type error: keyword define: identifier x is already typed"},
      {"define extent Persons for Person; define extent Persons for Person; Persons", -3005,
       "type error: statement define extent: identifier Persons is already typed"},
      {"define extent Persons for Nobody; Persons", -3005,
       "type error: statement define extent: identifier Nobody has unknown type"},
      // Not definite: the select statement's own error replaces it.
      {"select p from p in Nowhere", -3005, "type error: statement select from: identifier p has unknown type"},
      {"select p from p in Shop", -2506, " \"Shop\" extent could not be found"},
      {"select p from p in PersonExtent where not p in StudentExtent", -3005,
       "type error: boolean operator not: boolean type argument expected"},
      {"select p from p in PersonExtent where p in p.children", -3005,
       "type error: statement in: the identifier \"p.children\" in membership testing expression \"p in "
       "p.children\" must be an identifier for an extent; other collection types not supported yet."},
      {"select p from p in PersonExtent where p in CarExtent", -3005,
       "type error: statement in: the type of the identifier \"p\" in membership testing expression \"p in "
       "CarExtent\" must be in the same inheritance graph as type \"CarExtent\""},
      {"select p from p in PersonExtent where p.age = \"x\"", -3005,
       "type error: operator =: member \"p.age\" is not of type \"string"},
      {"select p from p in PersonExtent where zzz = 1", -3005,
       "type error: operator =: member \"zzz\" is not known or type can not be determined or is not correct"},
      {"select p from p in PersonExtent where ((Car) p.friend).wheels = 4", -3005,
       "type error: cast operator: class 'Car ' must be superclass or subclass of class 'Person'"},
      {"exists(1)", -3005,
       "type error: statement exists: 'exists (query)'; query must have a collection as result"},
      {"for all p in PersonExtent: p.age", -3005,
       "type error: statement for all: 'for all x in e1:e2'; e1 must be of collection type and e2 of boolean "
       "type"},
  };
  // Makes the lookup of the Shop extent fail with -2506, and has to stand before the loop that
  // parses the row for it. That row shows that a code from the lookup stays the first error,
  // whereas the unknown name Nowhere ends in the select statement's own -3005.
  schema.mappings[{"ZrExtentKey", "Shop"}] = {-2506, ""};
  for (const Case& c : cases) {
    // The result is not looked at, because a statement with a type error may still parse with 0.
    // The code, the text and the flag below decide the row.
    Parse(c.text);
    EXPECT_EQ(FirstCode(), c.code) << c.text << "\n" << AllErrors();
    EXPECT_EQ(FirstText(), c.error) << c.text << "\n" << AllErrors();
    // Only this flag is expected of all rows. DefiniteError is left out because some failures do
    // not set it, as the element case in FrameOfTheChecker shows.
    EXPECT_TRUE(tree.ErrorsSeen()) << c.text;
  }
}


// The select rule's recheck clears the type errors of the projection's
// first check, never a scanner error recorded before it: the scanner ended
// the token stream there, so the statement parses complete but cut short.
TEST_F(OqlChecker, ScannerErrorsBeforeTheEndOfASelectStay) {
  // Each text is a select that is already complete when the scanner meets the bad token: an open
  // literal, a literal of 4095 characters, or a bare word of 20000.
  struct Case {
    // A std::string and not a character pointer as in the other tables, because two of the texts
    // are put together at run time and the row has to own them.
    std::string text;
    const char* error;  // the start of the text
  } cases[] = {
      {"select p from p in PersonExtent where p.age > 3 \"abc", "unterminated string literal at token '"},
      {"select p from p in PersonExtent \"" + std::string(4095, 'x') + "\"", "string literal to long at token '"},
      {"select p from p in PersonExtent " + std::string(20000, 'x'), "token to long at token '"},
  };
  for (const Case& c : cases) {
    Parse(c.text);
    // The dump is cut to 300 characters because these statements run to thousands of characters
    // and would swamp a failure message.
    EXPECT_EQ(FirstCode(), -3003) << c.error << "\n" << AllErrors().substr(0, 300);
    // With start position 0, rfind can match only at the very beginning, so it gives 0 for a text
    // that starts with the expected words and npos otherwise. What follows the opening quote of
    // the token is left open.
    EXPECT_EQ(FirstText().rfind(c.error, 0), 0u) << FirstText().substr(0, 100);
  }
}

TEST_F(OqlChecker, SortKeysKeepTheirDirections) {
  // The three keys cover a path with a direction, a path without one, and a bare member name that
  // has to be resolved through the statement's variable.
  ASSERT_EQ(Parse("select p from p in PersonExtent order by p.name desc, p.age, married"), 0);
  EXPECT_EQ(errors.Count(), 0) << AllErrors();
  ZrOqlTreeNode* sort = Find(kNodeSort);
  ASSERT_NE(sort, nullptr);
  // An ASSERT, because the loop and the checks after it index the children 0 to 2.
  ASSERT_EQ(sort->ChildCount(), 3);
  // Only the first key says desc. The other two give no direction and are expected to come out as
  // ascending.
  const int32_t directions[] = {kNodeSortDesc, kNodeSortAsc, kNodeSortAsc};
  const char* types[] = {"string", "long", "ZrBoolean"};
  for (int i = 0; i < 3; ++i) {
    ZrOqlTreeNode* key = sort->Child(i);
    EXPECT_EQ(key->Kind(), directions[i]) << i;
    EXPECT_EQ(TypeName(key), types[i]) << i;
    // The key's path took the key's kind and kept its elements.
    ASSERT_EQ(key->ChildCount(), 1);
    EXPECT_EQ(key->Child(0)->Kind(), directions[i]) << i;
  }
  // The path of p.name still holds its two elements, p and name, while the bare married has none
  // below it. Code that walks the path of a sort key must therefore cope with a node without
  // children.
  EXPECT_EQ(sort->Child(0)->Child(0)->ChildCount(), 2);
  EXPECT_EQ(sort->Child(2)->Child(0)->ChildCount(), 0);
}

TEST_F(OqlChecker, NilBecomesATypedConstant) {
  // The type manager supplies the expected lengths, so the test holds no byte counts of its own.
  ZrTypeMgr* manager = tree.TypeMgr();
  for (unsigned short old : {0, 1}) {
    // The switch is reached through a reference and keeps its value from one Parse to the next. It
    // is set before parsing because nil is turned into a constant while the statement is checked.
    ZrUseOldNullValues() = old;
    // A class-typed member: nil becomes a reference, the member is compared
    // as one.
    ASSERT_EQ(Parse("select p from p in PersonExtent where p.friend = nil"), 0);
    EXPECT_EQ(errors.Count(), 0) << AllErrors();
    ZrOqlTreeNode* equal = Find(kNodeEqual);
    ASSERT_NE(equal, nullptr);
    ZrOqlTreeNode* constant = equal->Child(1);
    EXPECT_EQ(constant->Kind(), kNodeCreate);
    // Static types are single shared objects, so comparing pointers is enough to tell which type a
    // node has.
    EXPECT_EQ(constant->Type(), statics->Get(kOqlZrRef));
    ASSERT_NE(constant->Symbol()->GetValue(), nullptr);
    // The constant carries a real value of the reference type's length, not just a changed type on
    // the node.
    EXPECT_EQ(constant->Symbol()->GetValue()->Size(), manager->MemLenGet(kZrTypeRef, 1));
    // Child 0 of the comparison is the path p.friend, and child 1 of that path is its last
    // element, friend. This is the node whose type is replaced by ZrRef.
    ZrOqlTreeNode* friendLeaf = equal->Child(0)->Child(1);
    EXPECT_EQ(friendLeaf->Type(), statics->Get(kOqlZrRef));
    ASSERT_NE(friendLeaf->Symbol()->GetWord(), nullptr);
    // The class type that ZrRef pushed out is kept in the symbol's word, so it can still be
    // reached after the retyping. The cast is unchecked, and the line before it guards only
    // against null.
    EXPECT_TRUE(static_cast<ZrOqlType*>(friendLeaf->Symbol()->GetWord())->IsClass());
    // A date member: nil becomes the date's null value.
    ASSERT_EQ(Parse("select p from p in PersonExtent where p.birth = nil"), 0);
    EXPECT_EQ(errors.Count(), 0) << AllErrors();
    // Looked up again, because the node found earlier belongs to the previous statement.
    constant = Find(kNodeEqual)->Child(1);
    EXPECT_EQ(constant->Kind(), kNodeCreate);
    EXPECT_EQ(constant->Type(), statics->Get(kOqlZrDate));
    ASSERT_NE(constant->Symbol()->GetValue(), nullptr);
    EXPECT_EQ(constant->Symbol()->GetValue()->Size(), manager->MemLenGet(kZrTypeDate, 1));
    // Each nil of a statement becomes its own constant.
    ASSERT_EQ(Parse("select p from p in PersonExtent where p.birth = nil or p.friend = nil"), 0);
    EXPECT_EQ(errors.Count(), 0) << AllErrors();
    // This statement has two equal nodes, so the test goes through the or node and reads each side
    // by position instead of searching for an equal node by kind.
    ZrOqlTreeNode* either = Find(kNodeOr);
    ASSERT_NE(either, nullptr);
    EXPECT_EQ(either->Child(0)->Child(1)->Type(), statics->Get(kOqlZrDate));
    EXPECT_EQ(either->Child(1)->Child(1)->Type(), statics->Get(kOqlZrRef));
  }
  // A string member under the new null values: the string's null default.
  ZrUseOldNullValues() = 0;
  ASSERT_EQ(Parse("select p from p in PersonExtent where p.name = nil"), 0);
  EXPECT_EQ(errors.Count(), 0) << AllErrors();
  ZrOqlTreeNode* constant = Find(kNodeEqual)->Child(1);
  EXPECT_EQ(constant->Kind(), kNodeCreate);
  EXPECT_EQ(constant->Type(), statics->String());
  // The cast gives null for any other kind of value as well as for no value at all, so the check
  // below covers both.
  auto* text = dynamic_cast<ZrOqlStringValue*>(constant->Symbol()->GetValue());
  ASSERT_NE(text, nullptr);
  // With the old null values a string has no null value.
  ZrUseOldNullValues() = 1;
  Parse("select p from p in PersonExtent where p.name = nil");
  EXPECT_EQ(FirstCode(), -3001) << AllErrors();
  EXPECT_EQ(FirstText(), "type error: type does not support NIL");
  // Under the old null values the type is refused whatever the operator is: both = and < on a
  // string give -3001, not the operator error -3022.
  Parse("select p from p in PersonExtent where p.name < nil");
  EXPECT_EQ(FirstCode(), -3001) << AllErrors();
  // With the new ones "<" is no operator for nil.
  ZrUseOldNullValues() = 0;
  // The member is a date, a type that does have a null value, so the operator is the only reason
  // left for refusing the comparison.
  Parse("select p from p in PersonExtent where p.birth < nil");
  EXPECT_EQ(FirstCode(), -3022) << AllErrors();
  EXPECT_EQ(FirstText(), "type error: illegal compare operator with NIL");
  // Two errors are expected in this order: the refusal of nil, then the comparison's own message.
  // The second one names the type void, which is the type of a nil that was not turned into a
  // constant. The ASSERT protects the index 1 below.
  ASSERT_GE(errors.Count(), 2);
  EXPECT_EQ(std::string(errors[1].Text().StrGet()),
            "type error: operator <: member \"p.birth\" is not of type \"void");
}

TEST_F(OqlChecker, ProjectionLists) {
  // Comma separated projections are refused with -2999.
  Parse("select p.age, p.name from p in PersonExtent");
  char buffer[ZR_ERROR_TEXT_SIZE] = {};
  // The expected text is put together from the catalogue's text for -2999, so the test does not
  // repeat its wording. The buffer has to stay in scope while the returned pointer is in use.
  const char* catalog = ZrError(buffer, "", -2999, 1);
  EXPECT_EQ(FirstCode(), -2999) << AllErrors();
  EXPECT_EQ(FirstText(), std::string("type error: ") + catalog + " : comma separated projections not supported yet");
  EXPECT_TRUE(tree.DefiniteError());
  // A single operand becomes an identifier of unknown type.
  Parse("");
  ZrOqlTreeNode* leaf = tree.MakeLeaf(kNodeInt, "1", statics->Get(kOqlZrInt64));
  int32_t kind = kNodeProjection;
  // The check changes its operand in place: the leaf goes in as kNodeInt with type ZrInt64 and
  // comes out with both replaced, without an error. A caller must not rely on the kind or type the
  // node had before the call.
  EXPECT_EQ(tree.Check(kind, leaf), statics->Unknown());
  EXPECT_EQ(leaf->Kind(), kNodeId);
  EXPECT_EQ(leaf->Type(), statics->Unknown());
  EXPECT_EQ(errors.Count(), 0);
  // The star of "select *" stands for the variable.
  ASSERT_EQ(Parse("select * from p in PersonExtent"), 0);
  ASSERT_NE(tree.StarLeaf(), nullptr);
  EXPECT_STREQ(tree.StarLeaf()->Symbol()->GetName(), "p");
  // No symbol named "*" is left in the table, so the star can be found through StarLeaf but not by
  // its name.
  EXPECT_EQ(tree.SymTab()->Find("*", 0), nullptr);
}

TEST_F(OqlChecker, ListsAndDeclarations) {
  // Two variables: the from list is void, errors seen, no message.
  ASSERT_EQ(Parse("select p from p in PersonExtent, c in CarExtent where p.age > 1"), 0);
  ZrOqlTreeNode* from = Find(kNodeFrom);
  ASSERT_NE(from, nullptr);
  // A void list does not keep the statement from getting a type. In
  // ClassesReachingThemselvesThroughMembers a select over two extents still ends as bag<ChainA>.
  EXPECT_EQ(from->Type(), statics->Void());
  // The fields of a struct keep their source order, also when checked again.
  ASSERT_EQ(Parse("select struct(n: p.name, a: p.age, m: p.married) from p in PersonExtent"), 0);
  EXPECT_EQ(errors.Count(), 0) << AllErrors();
  // The names n, a, m are neither in alphabetical nor in reverse alphabetical order, so sorting
  // the fields would show here, and so would turning them round when the projection is checked a
  // second time.
  EXPECT_EQ(TypeName(tree.Root()), "bag<struct(n : string, a : long, m : ZrBoolean)>");
  // Parameters of different types make the list typeerror.
  ASSERT_EQ(Parse("set(1, \"a\")"), 0);
  EXPECT_EQ(TypeName(Find(kNodeActualParameters)), "typeerror");
  EXPECT_TRUE(tree.ErrorsSeen());
  // This failure is silent: the flag is set but nothing is recorded. Whoever looks only at the
  // error count would take the statement for accepted.
  EXPECT_EQ(errors.Count(), 0);
}

TEST_F(OqlChecker, FrameOfTheChecker) {
  Parse("");
  // An integer leaf is a wrong operand for element, having and not, so one node is enough to
  // provoke the three failures below.
  ZrOqlTreeNode* five = tree.MakeLeaf(kNodeInt, "5", statics->Get(kOqlZrInt64));
  // Kinds without a rule, 0 and above 104 are unknown without an error.
  for (int32_t k : {0, 105, 200, -1, int32_t{kNodeNil}, int32_t{kNodeEqualFt}}) {
    int32_t kind = k;
    EXPECT_EQ(ZrOqlTypeOf(tree, kind, five, nullptr, nullptr, nullptr), statics->Unknown()) << k;
  }
  // None of the calls in the loop left an error or a flag behind, which the checks below need,
  // since they count from zero.
  EXPECT_EQ(errors.Count(), 0);
  EXPECT_FALSE(tree.ErrorsSeen());
  // A failure not marked definite sets errors seen only.
  int32_t kind = kNodeElement;
  EXPECT_EQ(ZrOqlTypeOf(tree, kind, five, nullptr, nullptr, nullptr), statics->TypeError());
  EXPECT_TRUE(tree.ErrorsSeen());
  // This has to be checked before the not case further down. Flags are not reset between direct
  // calls, so once a definite failure has happened this expectation could no longer hold.
  EXPECT_FALSE(tree.DefiniteError());
  // A failure without a message still records the kind's description.
  kind = kNodeHaving;
  EXPECT_EQ(ZrOqlTypeOf(tree, kind, five, nullptr, nullptr, nullptr), statics->TypeError());
  // The element failure recorded the first error and this one the second, hence the index 1 below.
  // The text ends after the description, with no colon and reason as in the messages of
  // FirstErrorOfRefusedStatements.
  ASSERT_EQ(errors.Count(), 2);
  EXPECT_STREQ(errors[1].Text().StrGet(), "type error: having statement");
  // A definite one sets both flags; a typeerror statement before another
  // makes the rest definite.
  kind = kNodeNot;
  ZrOqlTypeOf(tree, kind, five, nullptr, nullptr, nullptr);
  EXPECT_TRUE(tree.DefiniteError());
  // The last statement, 1, is in order by itself; the type error lies in the definition before it.
  Parse("define x as 1 + \"a\"; 1");
  EXPECT_TRUE(tree.DefiniteError());
  // Without static types there is nothing to check.
  ZrOqlTree bare(nullptr, nullptr, &errors);
  ASSERT_NE(ZrOqlStaticTypes::Current(), nullptr);
}

TEST_F(OqlChecker, DistinctAndCreateByTypeName) {
  Parse("");
  // The operands are typed by hand, so the rules can be tried without a query that produces such
  // types.
  ZrOqlTreeNode* list = tree.MakeLeaf(kNodeId, "l", system.MakeList(statics->Int()));
  ZrOqlTreeNode* set = tree.MakeLeaf(kNodeId, "s", system.MakeSet(statics->Int()));
  int32_t kind = kNodeDistinct;
  // Compared by name, because distinct on a list<int> needs a set type other than the operand's
  // own. The element type int is carried over.
  EXPECT_EQ(ZrOqlTypeOf(tree, kind, list, nullptr, nullptr, nullptr)->GetName(), ZrString("set<int>"));
  // The kind is set again before the next call, so that the result does not depend on what the
  // first call left in the variable.
  kind = kNodeDistinct;
  // A set has no duplicates to drop, so its own type object comes back, and here the pointers can
  // be compared.
  EXPECT_EQ(ZrOqlTypeOf(tree, kind, set, nullptr, nullptr, nullptr), set->Type());
  // A type manager type without a static type fails without a message.
  ZrOqlTreeNode* seal = tree.MakeLeaf(kNodeId, "ZrSeal", statics->Unknown());
  kind = kNodeCreate;
  // The constructor is chosen by the name of the first operand, ZrSeal, whose own type is unknown;
  // the list is the argument.
  EXPECT_EQ(ZrOqlTypeOf(tree, kind, seal, list, nullptr, nullptr), statics->TypeError());
  // Exactly one error, which also shows that the two distinct calls above recorded none.
  ASSERT_EQ(errors.Count(), 1);
  EXPECT_STREQ(errors[0].Text().StrGet(), "type error: constructor type_name()");
}

}  // namespace
