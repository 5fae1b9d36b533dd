// The grammar and the tree: grouping under the precedence list, the nodes
// the productions build, the list rules, syntax errors with their line,
// the parser stack limit and the tree dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oqltestsupport.h"
#include "zroqlerror.h"
#include "zroqltree.h"
#include "zrsymtab.h"

namespace {

// A subtree as kind(children...), leaves by their symbol's name.
std::string Shape(const ZrOqlTreeNode* node) {
  if (node == nullptr) return "null";
  // Leaves of kind id, int and string print the bare symbol name. A string's name keeps its
  // opening quote but not the closing one, so "s" appears as one quote and an s.
  if (node->ChildCount() == 0) {
    std::string name = node->Symbol() != nullptr ? node->Symbol()->GetName() : "?";
    if (node->Kind() == kNodeId || node->Kind() == kNodeInt || node->Kind() == kNodeString) return name;
    std::string kind = ZrOqlNodeShortName(node->Kind());
    // A kind without a short name falls back to its number, so the star of "select *" becomes
    // "80:*". An empty symbol name leaves just the colon, as in "empty_set:".
    return (kind.empty() ? std::to_string(node->Kind()) : kind) + ":" + name;
  }
  std::string s = ZrOqlNodeShortName(node->Kind());
  if (s.empty()) s = std::to_string(node->Kind());
  s += "(";
  // The recursion goes as deep as the tree, so Shape is kept to small statements. The deep nesting
  // tests use ParseOnce, which never calls it.
  for (int i = 0; i < node->ChildCount(); ++i) s += (i > 0 ? ", " : "") + Shape(node->Child(i));
  return s + ")";
}

struct Parsed {
  int answer;
  std::string shape;
};

// The caller owns the error manager because it reads the errors after the tree is gone. The shape
// is built as a string before the local tree is destroyed, so no node outlives it.
Parsed Parse(const char* text, ZrOqlErrorMgr& errors) {
  // With no dictionary and no type system, only grammar and tree construction are exercised. Class
  // names such as Person remain plain identifiers.
  ZrOqlTree tree(nullptr, nullptr, &errors);
  tree.Reset();
  int answer = ZrOqlParseStatement(tree, text);
  return {answer, Shape(tree.Root())};
}

// The shapes pin the binding order. In "a + b in c" the "in" binds tighter than plus, and "not"
// takes only a from "not a = b". Equal and like share a level and group from the left, while "not
// like" binds tighter than equal.
TEST(OqlParser, GroupingAndNodes) {
  struct Case {
    const char* text;
    const char* shape;
  } cases[] = {
      {"a + b * c", "query_prog(plus(a, mult(b, c)))"},
      {"a - b - c", "query_prog(minus(minus(a, b), c))"},
      {"a or b and c", "query_prog(or(a, and(b, c)))"},
      {"a + b in c", "query_prog(plus(a, in(b, c)))"},
      {"not a = b", "query_prog(equal(not(a), b))"},
      {"a = b like \"s\"", "query_prog(like(equal(a, b), \"s))"},
      {"a = b not like \"s\"", "query_prog(equal(a, not_like(b, \"s)))"},
      {"a < b = c", "query_prog(equal(less_then(a, b), c))"},
      {"a union b * c", "query_prog(union(a, mult(b, c)))"},
      {"- x.y", "query_prog(unary_minus(path_expr(x, y)))"},
      {"x.y.z", "query_prog(path_expr(x, y, z))"},
      {"define x as 1; x", "query_prog(define(x, 1), query_prog(x))"},
      {"define x as 1;", "query_prog(define(x, 1), empty_query:)"},
      {"", "empty_query:"},
      {"  /* only */ ", "empty_query:"},
      {"define extent e for Person;", "query_prog(define_extent(e, Person), empty_query:)"},
      {"a =<IGNORECASE FULLTEXT> b", "query_prog(equal(a, b, 13(13(IGNORECASE), FULLTEXT)))"},
      {"count(*)", "query_prog(count:*)"},
      {"list(1..5)", "query_prog(listrange(1, 5))"},
      {"x[1:3]", "query_prog(sublist(x, 1, 3))"},
      {"x[1]", "query_prog(ith(x, 1))"},
      {"exists(x)", "query_prog(exists(x))"},
      {"exists v in c: v > 1", "query_prog(exists(variable_decl(v, c), greater_then(v, 1)))"},
      {"for all v in c: v", "query_prog(forall(variable_decl(v, c), v))"},
      {"set()", "query_prog(empty_set:)"},
      {"set(1, 2, 3)", "query_prog(set(actual_parameters(1, 2, 3)))"},
      {"struct(a: 1, b: 2)", "query_prog(struct(fields(field_decl(a, 1), field_decl(b, 2))))"},
      {"select * from Person p", "query_prog(sf(80:*, from(variable_decl(p, Person))))"},
      {"select distinct p.name from Person p where p.age > 3 order by p.name desc",
       "query_prog(dsfwg(path_expr(p, name), from(variable_decl(p, Person)), greater_then(path_expr(p, age), 3), "
       "sort(sortDesc(path_expr(p, name)))))"},
      {"select count(x) from C x", "query_prog(count(sf(id(x), from(variable_decl(x, C)))))"},
      {"select x from C x order by p.name desc, p.age",
       "query_prog(sfg(x, from(variable_decl(x, C)), sort(sortDesc(path_expr(p, name)), sortAsc(path_expr(p, age)))))"},
      {"a group by b having c order by d", "query_prog(a, 47(group(b), having(c), sort(sortAsc(d))))"},
  };
  for (const Case& c : cases) {
    // A new error manager for each row keeps one statement's errors out of the next.
    ZrOqlErrorMgr errors;
    Parsed p = Parse(c.text, errors);
    EXPECT_EQ(p.answer, 0) << c.text;
    EXPECT_EQ(p.shape, c.shape) << c.text;
  }
}

TEST(OqlParser, SyntaxErrors) {
  struct Case {
    const char* text;
    const char* ending;  // the error text's end
  } cases[] = {
      {"a ; b", "parse error at token 'b' in line: \n1:\"\""},
      {"define extent e for Person", "parse error at token '' in line: \n1:\"\""},
      {"select x\nfrom y\nwhere )", "parse error at token ')' in line: \n3:\"where )\""},
  };
  for (const Case& c : cases) {
    ZrOqlErrorMgr errors;
    Parsed p = Parse(c.text, errors);
    EXPECT_EQ(p.answer, 1) << c.text;
    // This must be an ASSERT, since the next lines read errors[0].
    ASSERT_EQ(errors.Count(), 1) << c.text;
    EXPECT_EQ(errors[0].Code(), -3003);
    EXPECT_STREQ(errors[0].Text().StrGet(), c.ending) << c.text;
  }
}

// The parser's answer and the recorded errors' texts.
struct Outcome {
  // 0 means the statement was parsed, 1 a syntax error or an overlong token, and 2 a parser stack
  // overflow.
  int answer;
  std::vector<std::string> errors;
};

Outcome ParseOnce(const std::string& text) {
  ZrOqlErrorMgr errors;
  // Declared after errors, so it is destroyed first, while the manager it points to still exists.
  ZrOqlTree tree(nullptr, nullptr, &errors);
  Outcome outcome{ZrOqlParseStatement(tree, text.c_str()), {}};
  // The texts are copied out because the error manager ends with this function.
  for (int i = 0; i < errors.Count(); ++i) outcome.errors.push_back(errors[i].Text().StrGet());
  return outcome;
}

// Requires exactly one error whose text starts with the overflow message. The default empty token
// accepts an overflow at whichever token it occurred.
bool Overflowed(const Outcome& outcome, const std::string& token = "") {
  return outcome.errors.size() == 1 &&
         outcome.errors[0].rfind("parser stack overflow at token '" + token, 0) == 0;
}

TEST(OqlParser, DeepNestingOverflowsTheParserStackOnly) {
  // The parser is not expected to answer -1, so a run that never assigned the outcome cannot pass.
  Outcome outcome{-1, {}};
  ASSERT_TRUE(RunOnSmallStack(256 * 1024, [&] {
    outcome = ParseOnce(std::string(20000, '(') + "x" + std::string(20000, ')'));
  }));
  EXPECT_EQ(outcome.answer, 2);
  // The expected token is an opening parenthesis: the limit is hit while the parentheses are still
  // being stacked, before x is reached.
  EXPECT_TRUE(Overflowed(outcome, "(")) << (outcome.errors.empty() ? "" : outcome.errors[0]);
}

// Left-grouped operators, indexing and calls nest the tree one level per
// operand while the parser stack stays shallow: a tree deeper than the
// stack may nest ends the parse as the stack's overflow does, also where
// prefix operators and a chain add up; a chain within the limit parses.
TEST(OqlParser, TreesDeeperThanTheParserStackOverflowIt) {
  // A depth of 9000 passes, for a chain as well as for prefix operators. The row with 8000 minus
  // signs around 8000 additions fails although each part alone is below that, because the two
  // depths add up to about 16000.
  struct Case {
    std::string text;
    int answer;
  } cases[] = {
      {Repeated("a", " + a", 30000), 2},
      {Repeated("a", " or a", 30000), 2},
      {Repeated("a", "[1]", 30000), 2},
      {Repeated("a", ".b(1)", 30000), 2},
      {std::string(8000, '-') + "(" + Repeated("a", " + a", 8000) + ")", 2},
      {Repeated("a", " + a", 9000), 0},
      {std::string(9000, '-') + "a", 0},
  };
  for (const Case& c : cases) {
    Outcome outcome{-1, {}};
    // The tree is local to ParseOnce, so its destruction also runs on the 256 KiB stack. Parsing
    // and teardown must both manage without recursing once per level. Capturing by reference works
    // because the thread is joined before the call returns.
    ASSERT_TRUE(RunOnSmallStack(256 * 1024, [&] { outcome = ParseOnce(c.text); }));
    EXPECT_EQ(outcome.answer, c.answer) << c.text.substr(0, 40);
    if (c.answer == 2) {
      EXPECT_TRUE(Overflowed(outcome)) << c.text.substr(0, 40);
    } else {
      // The message is evaluated only when the check fails, and then errors[0] exists.
      EXPECT_TRUE(outcome.errors.empty()) << c.text.substr(0, 40) << ": " << outcome.errors[0];
    }
  }
}

TEST(OqlParser, LongIdentifier) {
  ZrOqlErrorMgr errors;
  std::string text = "a + " + std::string(20000, 'b');
  Parsed p = Parse(text.c_str(), errors);
  EXPECT_EQ(p.answer, 1);
  // More errors may follow the first, so only a minimum count is required and only the first text
  // is checked.
  ASSERT_GE(errors.Count(), 1);
  EXPECT_EQ(std::string(errors[0].Text().StrGet()).rfind("token to long", 0), 0u);
}

TEST(OqlTree, InnerNodeSymbolsNumberedPerStatement) {
  ZrOqlErrorMgr errors;
  ZrOqlTree tree(nullptr, nullptr, &errors);
  // The second round reuses the tree. It gets the same numbers only if Reset restarts the counter.
  for (int round = 0; round < 2; ++round) {
    tree.Reset();
    ASSERT_EQ(ZrOqlParseStatement(tree, "a + b + c"), 0);
    ZrOqlTreeNode* outer = tree.Root()->Child(0);
    // Nodes are numbered as they are built, from the bottom up: a + b is reduced first and gets 1,
    // the addition around it gets 2.
    EXPECT_STREQ(outer->Child(0)->Symbol()->GetName(), "__plus_1");
    EXPECT_STREQ(outer->Symbol()->GetName(), "__plus_2");
    // Identifiers share their symbol by name.
    EXPECT_NE(tree.SymTab()->Find("a", 0), nullptr);
  }
}

TEST(OqlTree, LiteralValuesOnSymbols) {
  ZrOqlErrorMgr errors;
  ZrOqlTree tree(nullptr, nullptr, &errors);
  ASSERT_EQ(ZrOqlParseStatement(tree, "\"abc\" + 'z'"), 0);
  ZrOqlTreeNode* plus = tree.Root()->Child(0);
  ZrOqlValue* text = plus->Child(0)->Symbol()->GetValue();
  ASSERT_NE(text, nullptr);
  // A string literal's value is a ZrString without quotes, whereas a character literal's value is
  // a single raw byte. The casts have to match the literal's kind.
  EXPECT_STREQ(static_cast<const ZrString*>(text->Data())->StrGet(), "abc");
  ZrOqlValue* ch = plus->Child(1)->Symbol()->GetValue();
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(ch->Size(), 1);
  EXPECT_EQ(*static_cast<const char*>(ch->Data()), 'z');
}

TEST(OqlTree, StarAndCastErrors) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"select * from C c where count(*) > 1", "only one * symbol allowed in an OQL query"},
      {"(C) x", "cast expressions can only be used as a part of path expressions"},
  };
  for (const Case& c : cases) {
    ZrOqlErrorMgr errors;
    ZrOqlTree tree(nullptr, nullptr, &errors);
    // These errors do not change the parser's answer, which stays 0. A caller has to look at
    // DefiniteError or the error manager as well.
    EXPECT_EQ(ZrOqlParseStatement(tree, c.text), 0) << c.text;
    ASSERT_EQ(errors.Count(), 1) << c.text;
    EXPECT_EQ(errors[0].Code(), -3099);
    EXPECT_STREQ(errors[0].Text().StrGet(), c.error);
    EXPECT_TRUE(tree.DefiniteError());
    EXPECT_NE(tree.Root(), nullptr);  // construction went on
  }
}

TEST(OqlTree, RootInsertionAndPredicates) {
  ZrOqlErrorMgr errors;
  ZrOqlTree tree(nullptr, nullptr, &errors);
  // A null node is refused with an error code and a recorded message, and the tree can still be
  // filled afterwards.
  EXPECT_EQ(tree.InsertRoot(nullptr), -3099);
  EXPECT_STREQ(errors[0].Text().StrGet(), "inserting an object into the OQL parsetree");
  ZrOqlTreeNode* a = tree.MakeLeaf(kNodeId, "a", nullptr);
  ZrOqlTreeNode* b = tree.MakeLeaf(kNodeId, "b", nullptr);
  tree.InsertRoot(a);
  // A second insertion does not replace the root: b becomes a descendant of a.
  tree.InsertRoot(b);
  EXPECT_EQ(tree.Root(), a);
  EXPECT_EQ(b->Parent(), a);
  for (int k : {23, 24, 25, 26, 85, 86, 87, 88}) EXPECT_TRUE(ZrOqlTree::IsSelect(k)) << k;
  // These are the neighbours just outside the two select ranges, 23 to 26 and 85 to 88.
  for (int k : {22, 27, 84, 89}) EXPECT_FALSE(ZrOqlTree::IsSelect(k)) << k;
  for (int k : {47, 48, 50, 52, 53, 90, 91, 92}) EXPECT_TRUE(ZrOqlTree::IsClause(k)) << k;
  for (int k : {49, 51, 93}) EXPECT_FALSE(ZrOqlTree::IsClause(k)) << k;
  struct {
    // Mirroring swaps the kinds of a pair in both directions, and a kind without a partner, such
    // as 34, comes back unchanged.
    int kind, mirrored;
  } mirrors[] = {{46, 61}, {61, 46}, {51, 66}, {66, 51}, {34, 34}};
  for (auto m : mirrors) EXPECT_EQ(ZrOqlTree::Mirrored(m.kind), m.mirrored);
  EXPECT_STREQ(ZrOqlNodeShortName(92), "sortDesc");
  EXPECT_STREQ(ZrOqlNodeDescription(92), "function sort() descanding");
  EXPECT_STREQ(ZrOqlNodeShortName(13), "");
  EXPECT_STREQ(ZrOqlNodeDescription(13), "compare parameter list");
  // An unnamed kind yields an empty string and not null, which Shape relies on when it builds a
  // std::string from it.
  EXPECT_STREQ(ZrOqlNodeShortName(105), "");
}

TEST(OqlTree, Dump) {
  ZrOqlErrorMgr errors;
  ZrOqlTree tree(nullptr, nullptr, &errors);
  ASSERT_EQ(ZrOqlParseStatement(tree, "a + 1"), 0);
  RecordingSink sink;
  ZrOqlConsole console(&sink);
  console << tree;
  // Indentation starts at one space and grows by two per level, and is repeated before the Symbol
  // column. The counter is shared between kinds, so query_prog follows plus_1 as 2. The types are
  // empty because nothing was typed.
  EXPECT_EQ(sink.Written(),
            " Name     : query_prog\t Symbol   : __query_prog_2\tType     : \t\r\n"
            "   Name     : plus\t   Symbol   : __plus_1\tType     : \t\r\n"
            "     Name     : id\t     Symbol   : a\tType     : \t\r\n"
            "     Name     : int\t     Symbol   : 1\tType     : \t\r\n");
  ZrOqlTree empty(nullptr, nullptr, &errors);
  RecordingSink none;
  ZrOqlConsole quiet(&none);
  quiet << empty;
  // Checking the events and not Written() also rules out a flush for a tree without a root.
  EXPECT_TRUE(none.events.empty());
}

}  // namespace
