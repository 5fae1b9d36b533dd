// The symbol table: find by name and scope, insert with and without force,
// remove and clear; the list classes under it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zroqlerror.h"
#include "zrsymtab.h"

namespace {

// Fills small ZrSymTab tables and checks that their two views of the symbols agree: lookup by name
// and scope through hashed chains, and the insertion order from First along NextInOrder. Insert
// returns an existing symbol unless it is forced, Remove and Clear must take a symbol out of both
// views, and a failed Remove goes to the error manager given to the table. The table owns its
// symbols, which the tests compare but do not delete. The last test drives VList on its own.
TEST(OqlSymTab, InsertWithAndWithoutForce) {
  ZrOqlErrorMgr errors;
  ZrSymTab table(nullptr, &errors);
  ZrSymbol* x = table.Insert("x", nullptr, 0);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(table.Insert("x", nullptr, 0), x);
  EXPECT_EQ(table.Count(), 1);
  // The fourth argument forces a second symbol of the same name and scope: Find then answers the
  // newer one, while the count and the insertion order keep both.
  ZrSymbol* newer = table.Insert("x", nullptr, 0, true);
  ASSERT_NE(newer, x);
  EXPECT_EQ(table.Find("x", 0), newer);
  EXPECT_EQ(table.Count(), 2);
  EXPECT_EQ(table.First(), x);  // insertion order
  EXPECT_EQ(x->NextInOrder(), newer);
}

TEST(OqlSymTab, FindIsExactInNameAndScope) {
  ZrOqlErrorMgr errors;
  ZrSymTab table(nullptr, &errors);
  ZrSymbol* x0 = table.Insert("x", nullptr, 0);
  ZrSymbol* x1 = table.Insert("x", nullptr, 1);
  EXPECT_NE(x0, x1);
  EXPECT_EQ(table.Find("x", 1), x1);
  EXPECT_EQ(table.Find("X", 0), nullptr);
  // An unknown scope does not fall back to the x of scope 0.
  EXPECT_EQ(table.Find("x", 2), nullptr);
  EXPECT_STREQ(x0->GetName(), "x");
}

TEST(OqlSymTab, RemoveAbsentRecordsAndChangesNothing) {
  ZrOqlErrorMgr errors;
  ZrSymTab table(nullptr, &errors);
  table.Insert("a", nullptr, 0);
  EXPECT_EQ(table.Remove("b", 0), -3013);
  ASSERT_EQ(errors.Count(), 1);
  EXPECT_EQ(errors[0].Code(), -3013);
  EXPECT_STREQ(errors[0].Text().StrGet(), "removing symbol b from symboltable");
  EXPECT_EQ(table.Count(), 1);
  EXPECT_NE(table.Find("a", 0), nullptr);
}

TEST(OqlSymTab, RemoveUnlinksChainAndOrder) {
  ZrOqlErrorMgr errors;
  ZrSymTab table(nullptr, &errors);
  ZrSymbol* a = table.Insert("a", nullptr, 0);
  table.Insert("b", nullptr, 0);
  ZrSymbol* c = table.Insert("c", nullptr, 0);
  EXPECT_EQ(table.Remove("b", 0), 0);
  EXPECT_EQ(table.Find("b", 0), nullptr);
  EXPECT_EQ(a->NextInOrder(), c);
  // c is the last symbol, so its removal must also move the table's end back to a; otherwise d
  // would be hung behind the removed symbol and a would not lead to it.
  EXPECT_EQ(table.Remove("c", 0), 0);
  ZrSymbol* d = table.Insert("d", nullptr, 0);
  EXPECT_EQ(a->NextInOrder(), d);
  EXPECT_EQ(errors.Count(), 0);
}

TEST(OqlSymTab, HashAndSharedBucket) {
  EXPECT_EQ(ZrSymTab::Hash(""), 0);
  EXPECT_EQ(ZrSymTab::Hash("a"), 'a');
  // 194 ^ 98 = 160, which is below 1009 and so is the bucket itself.
  EXPECT_EQ(ZrSymTab::Hash("ab"), (('a' * 2) ^ 'b') % 1009);
  // Bytes of 128 and more count negative.
  EXPECT_EQ(ZrSymTab::Hash("\xff"), (-1 & 0x3FFF) % 1009);
  ZrOqlErrorMgr errors;
  ZrSymTab table(nullptr, &errors);
  // "a" (97) and a name hashing to 97 + 1009 share a chain.
  std::string other;
  for (int c = 1; c < 128 && other.empty(); ++c)
    for (int d = 1; d < 128; ++d) {
      // The first hit is the byte 1 followed by c (99): (1 * 2) ^ 99 = 97, the hash of "a". Both
      // names then lie in one chain, where removing one must leave the other within reach.
      std::string s{static_cast<char>(c), static_cast<char>(d)};
      if (ZrSymTab::Hash(s.c_str()) == ZrSymTab::Hash("a") && s != "a") {
        other = s;
        break;
      }
    }
  ASSERT_FALSE(other.empty());
  ZrSymbol* a = table.Insert("a", nullptr, 0);
  ZrSymbol* o = table.Insert(other.c_str(), nullptr, 0);
  EXPECT_EQ(table.Find("a", 0), a);
  EXPECT_EQ(table.Find(other.c_str(), 0), o);
  EXPECT_EQ(table.Remove("a", 0), 0);
  EXPECT_EQ(table.Find(other.c_str(), 0), o);
  // A cleared table keeps nothing of the shared chain: names that come
  // back are found as new symbols, the others not at all.
  table.Insert("b", nullptr, 1);
  table.Clear();
  EXPECT_EQ(table.Find(other.c_str(), 0), nullptr);
  EXPECT_EQ(table.Find("b", 1), nullptr);
  ZrSymbol* again = table.Insert("a", nullptr, 0);
  EXPECT_EQ(table.Find("a", 0), again);
  EXPECT_EQ(table.Find(other.c_str(), 0), nullptr);
  EXPECT_EQ(table.Remove("a", 0), 0);
  EXPECT_EQ(table.Find("a", 0), nullptr);
}

TEST(OqlSymTab, LongNamesAndOneNameInManyScopes) {
  // Names longer than the 14 bytes that reach the hash: the bucket is the
  // whole name's, bytes of 128 and more counting negative.
  for (std::string name : {std::string(15, 'a'), std::string("p") + std::string(40000, '\xe9') + ".x",
                           std::string(5000, 'z') + "friend.friend.age"}) {
    int h = 0;
    // Masking to 14 bits at each step keeps the doubling from overflowing over 40000 characters.
    // The cast fixes the sign, as plain char may be unsigned: the byte E9 enters as -23 either
    // way.
    for (char c : name) h = ((h * 2) ^ static_cast<signed char>(c)) & 0x3FFF;
    EXPECT_EQ(ZrSymTab::Hash(name.c_str()), h % 1009) << name.size();
  }
  // A name in scope 0 and in 5000 member scopes, some with a second symbol
  // of a scope: each is found in its own scope, the newer first.
  ZrOqlErrorMgr errors;
  ZrSymTab table(nullptr, &errors);
  ZrSymbol* name = table.Insert("friend", nullptr, 0);
  std::vector<ZrSymbol*> scoped(5001, nullptr);
  for (int32_t scope = 1; scope <= 5000; ++scope) {
    scoped[scope] = table.Insert("friend", nullptr, table.NewScope(), true);
    // Scopes 1009, 2018, 3027 and 4036 get a second, forced symbol, which replaces the first in
    // scoped as the one Find must answer. These are the 4 added to the 5001 in the count below.
    if (scope % 1009 == 0) scoped[scope] = table.Insert("friend", nullptr, scope, true);
    ASSERT_EQ(table.Find("friend", 0), name) << scope;
  }
  EXPECT_EQ(table.Count(), 5001 + 4);
  for (int32_t scope = 1; scope <= 5000; ++scope) {
    ASSERT_EQ(table.Find("friend", scope), scoped[scope]) << scope;
    ASSERT_EQ(table.Insert("friend", nullptr, scope), scoped[scope]) << scope;
  }
  EXPECT_EQ(table.Find("friend", 5001), nullptr);
  EXPECT_EQ(table.Find("Friend", 1009), nullptr);
  // Takes the newer of the two symbols in scope 1009; the older one then answers again.
  EXPECT_EQ(table.Remove("friend", 1009), 0);
  EXPECT_NE(table.Find("friend", 1009), nullptr);
  EXPECT_NE(table.Find("friend", 1009), scoped[1009]);
  EXPECT_EQ(table.Remove("friend", 0), 0);
  EXPECT_EQ(table.Find("friend", 0), nullptr);
  EXPECT_EQ(table.Find("friend", 2018), scoped[2018]);
  EXPECT_EQ(errors.Count(), 0);
  table.Clear();
  EXPECT_EQ(table.Find("friend", 1), nullptr);
  EXPECT_EQ(table.Find("friend", 2018), nullptr);
}

TEST(OqlSymTab, ClearResetsScopeCounterAndOwnedParts) {
  ZrOqlErrorMgr errors;
  ZrSymTab table(nullptr, &errors);
  ZrSymbol* s = table.Insert("lit", nullptr, 0);
  int32_t v = 7;
  s->SetValue(new ZrOqlDirectValue(&v, sizeof v));
  s->SetValue(new ZrOqlStringValue(ZrString("text")));  // deletes the first
  EXPECT_EQ(s->GetValue()->Size(), 8);
  // Value, handle and error are allocated here and not deleted by the test: the symbol takes them
  // over, and Clear has to release them with it.
  s->SetValueHandle(new ZrOqlValueHandle);
  s->List().Add(new ZrOqlError(-3005));
  EXPECT_EQ(table.NewScope(), 1);
  EXPECT_EQ(table.NewScope(), 2);
  table.Clear();
  EXPECT_EQ(table.Count(), 0);
  EXPECT_EQ(table.First(), nullptr);
  EXPECT_EQ(table.Find("lit", 0), nullptr);
  EXPECT_EQ(table.Scope(), 0);
  EXPECT_EQ(table.NewScope(), 1);
}

TEST(OqlSymTab, TypeSymbolSeam) {
  ZrOqlErrorMgr errors;
  ZrSymTab table(nullptr, &errors);
  auto* fake = reinterpret_cast<ZrOqlType*>(&table);  // never dereferenced
  EXPECT_EQ(table.EnterTypeSymbol(ZrString("Person"), fake, 0), 0);
  EXPECT_EQ(table.FindTypeSymbol(ZrString("Person"), 0), fake);
  EXPECT_EQ(table.FindTypeSymbol(ZrString("Person"), 1), nullptr);
}

TEST(OqlVList, GetAddInsertRemoveFindUnlink) {
  VList list;
  auto* a = new ZrOqlError(1);
  auto* b = new ZrOqlError(2);
  auto* c = new ZrOqlError(3);
  list.Add(b);
  list.Add(a, VList::kFront);
  list.Add(nullptr);
  list.InsertBefore(c, b);  // a c b
  EXPECT_EQ(list.Count(), 3);
  struct Case {
    // end 0 counts from the first element, end 1 from the last; a positive offset moves forward, a
    // negative one back. In a c b the row -1, 1 steps from b to c, and a step past either end
    // gives null.
    int offset, end;
    VListObj* expected;
  } cases[] = {{0, 0, a}, {1, 0, c}, {2, 0, b}, {3, 0, nullptr},
               {0, 1, b}, {-1, 1, c}, {-2, 1, a}, {-3, 1, nullptr}};
  for (const Case& k : cases) EXPECT_EQ(list.Get(k.offset, k.end), k.expected) << k.offset << "/" << k.end;
  EXPECT_EQ(list.Find(c), c);
  EXPECT_EQ(list.Find(nullptr), nullptr);
  // Unlink takes the element out without deleting it, as does Remove with false, so the test
  // deletes c and b itself. Remove with true deletes the element, and a must not be touched
  // afterwards.
  list.Unlink(c);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(a->Next(), b);
  EXPECT_EQ(b->Prev(), a);
  delete c;
  EXPECT_EQ(list.Remove(VList::kBack, false), b);
  delete b;
  list.Remove(VList::kFront, true);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_EQ(list.Last(), nullptr);
}

}  // namespace
