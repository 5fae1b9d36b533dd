// The type checker over parsed statements: the type each statement gets,
// and for refused ones the first error's code and text, as the error
// manager holds them; the flags a failure sets; the rules that retype
// operands (sort keys, nil constants, kind 80).
#include <gtest/gtest.h>

#include <string>

#include "oqlschemafixture.h"
#include "zrerror.h"

namespace {

class OqlChecker : public OqlSchemaFixture {};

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
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.text), 0) << c.text;
    EXPECT_EQ(TypeName(tree.Root()), c.type) << c.text << "\n" << AllErrors();
    EXPECT_EQ(errors.Count(), 0) << c.text << "\n" << AllErrors();
  }
}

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
  schema.mappings[{"ZrExtentKey", "Shop"}] = {-2506, ""};
  for (const Case& c : cases) {
    Parse(c.text);
    EXPECT_EQ(FirstCode(), c.code) << c.text << "\n" << AllErrors();
    EXPECT_EQ(FirstText(), c.error) << c.text << "\n" << AllErrors();
    EXPECT_TRUE(tree.ErrorsSeen()) << c.text;
  }
}

}  // namespace
