// Tests of the dictionary's class name aliases over alias extents served
// from memory: each extent orders one shared list of aliases by its index
// (name prefix, key prefix), positions a search on the first entry at or
// after the key and reads on from there, and counts its searches. Also the
// extent's cache on its own, and lookups from the cache while other threads
// remove and register.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "aliassets.h"
#include "child.h"
#include "dictfixture.h"
#include "zraliasset.h"
#include "zrclassalias.h"
#include "zrsessioncodes.h"
#include "zrthrmgr.h"

namespace {

class AliasDict : public TestDict {
 public:
  // Attempts are counted before the noIndex check, so failed ones show in creations too. The
  // pointers kept in byAliasSet and byNameSet serve the tests for reading the counters, and
  // AliasDict never deletes them.
  int MakeAliasAllSet(const ZrString& indexName, ZrClassNameAliasAllSet*& set) override {
    ++creations;
    set = nullptr;
    if (noIndex) return ERR_ZR_NO_INDEX;
    bool byAlias = std::string(indexName.StrGet()) == "ZrCNAaliasNameIdx";
    auto* made = new MemAliasSet(&rows, byAlias);
    (byAlias ? byAliasSet : byNameSet) = made;
    set = made;
    return 0;
  }
  std::vector<AliasRow> rows;
  MemAliasSet* byAliasSet = nullptr;
  MemAliasSet* byNameSet = nullptr;
  bool noIndex = false;
  int creations = 0;
};

const char kLongA[] = "CustomerAccountRecordOne";  // the first 20 characters shared
const char kLongB[] = "CustomerAccountRecordTwo";

// Both names have the same cut key, so a by-name search for kLongB answers 0 with the row of
// a.One, which was stored first. The right alias can be told only by comparing full names and
// reading on.
TEST(ClassNameAlias, SharedPrefixesAnswerEachTheirOwn) {
  AliasDict dict;
  ASSERT_EQ(0, dict.RegisterAliasClassName(ZrString(kLongA), ZrString("java"), ZrString("a.One")));
  ASSERT_EQ(0, dict.RegisterAliasClassName(ZrString(kLongB), ZrString("java"), ZrString("a.Two")));
  // One set per index, shared by both registrations.
  EXPECT_EQ(dict.creations, 2);
  ZrString alias, name;
  ASSERT_EQ(0, dict.GetAliasClassName(ZrString(kLongB), ZrString("java"), alias));
  EXPECT_STREQ(alias.StrGet(), "a.Two");
  ASSERT_EQ(0, dict.GetAliasClassName(ZrString(kLongA), ZrString("java"), alias));
  EXPECT_STREQ(alias.StrGet(), "a.One");
  ASSERT_EQ(0, dict.GetZARNClassName(ZrString("a.Two"), ZrString("java"), name));
  EXPECT_STREQ(name.StrGet(), kLongB);
  // "cpp" sorts before "java", so the search lands on a row of the same name with another key,
  // which must not be taken for an answer.
  EXPECT_EQ(ERR_ZR_INDEX_VALUE_NOT_FOUND, dict.GetAliasClassName(ZrString(kLongA), ZrString("cpp"), alias));
}

TEST(ClassNameAlias, MissesAreAnsweredFromTheCache) {
  AliasDict dict;
  ASSERT_EQ(0, dict.RegisterAliasClassName(ZrString("Order"), ZrString("java"), ZrString("shop.Order")));
  ZrString alias;
  EXPECT_EQ(ERR_ZR_INDEX_VALUE_NOT_FOUND, dict.GetAliasClassName(ZrString("Invoice"), ZrString("java"), alias));
  // The count is taken after the first miss because the registration and that miss may search
  // themselves.
  int searches = dict.byNameSet->searches;
  EXPECT_EQ(ERR_ZR_INDEX_VALUE_NOT_FOUND, dict.GetAliasClassName(ZrString("Invoice"), ZrString("java"), alias));
  EXPECT_EQ(dict.byNameSet->searches, searches);  // no second search
  // A hit is cached as well.
  ASSERT_EQ(0, dict.GetAliasClassName(ZrString("Order"), ZrString("java"), alias));
  searches = dict.byNameSet->searches;
  ASSERT_EQ(0, dict.GetAliasClassName(ZrString("Order"), ZrString("java"), alias));
  EXPECT_STREQ(alias.StrGet(), "shop.Order");
  EXPECT_EQ(dict.byNameSet->searches, searches);
  // A registration after a cached miss is found.
  ASSERT_EQ(0, dict.RegisterAliasClassName(ZrString("Invoice"), ZrString("java"), ZrString("shop.Invoice")));
  // If the cached miss survived the registration, this would still answer not found although the
  // row is in the list.
  ASSERT_EQ(0, dict.GetAliasClassName(ZrString("Invoice"), ZrString("java"), alias));
  EXPECT_STREQ(alias.StrGet(), "shop.Invoice");
}

// Under one key both the alias and the class name must be unique, while another key may reuse the
// alias. The two refused registrations leave no row, so two rows remain.
TEST(ClassNameAlias, CollisionsUnderOneKey) {
  AliasDict dict;
  ASSERT_EQ(0, dict.RegisterAliasClassName(ZrString("Order"), ZrString("java"), ZrString("Shared")));
  EXPECT_EQ(ERR_ZR_UNIQUE_KEY, dict.RegisterAliasClassName(ZrString("Invoice"), ZrString("java"), ZrString("Shared")));
  EXPECT_EQ(ERR_ZR_UNIQUE_KEY, dict.RegisterAliasClassName(ZrString("Order"), ZrString("java"), ZrString("Other")));
  EXPECT_EQ(0, dict.RegisterAliasClassName(ZrString("Invoice"), ZrString("cpp"), ZrString("Shared")));
  EXPECT_EQ(dict.rows.size(), 2u);
}

TEST(ClassNameAlias, RemoveDeletesAndForgetsBothCacheEntries) {
  AliasDict dict;
  ASSERT_EQ(0, dict.RegisterAliasClassName(ZrString(kLongA), ZrString("java"), ZrString("a.One")));
  ASSERT_EQ(0, dict.RegisterAliasClassName(ZrString(kLongB), ZrString("java"), ZrString("a.Two")));
  ZrString alias;
  // This lookup puts kLongB into the cache by name, so the removal by alias has an entry there to
  // forget.
  ASSERT_EQ(0, dict.GetAliasClassName(ZrString(kLongB), ZrString("java"), alias));
  EXPECT_EQ(0, dict.RemoveAliasClassName(ZrString("a.Two"), ZrString("java")));
  EXPECT_EQ(dict.byAliasSet->deletes, 1);
  // The by-name search still answers 0 here, with the row of a.One, because the cut names are
  // equal. The full name must decide.
  EXPECT_EQ(ERR_ZR_INDEX_VALUE_NOT_FOUND, dict.GetAliasClassName(ZrString(kLongB), ZrString("java"), alias));
  ASSERT_EQ(0, dict.GetAliasClassName(ZrString(kLongA), ZrString("java"), alias));
  EXPECT_EQ(ERR_ZR_INDEX_VALUE_NOT_FOUND, dict.RemoveAliasClassName(ZrString("a.Two"), ZrString("java")));
  EXPECT_EQ(ERR_ZR_INDEX_VALUE_NOT_FOUND, dict.RemoveAliasClassName(ZrString("a.One"), ZrString("cpp")));
}

// The missing index is reported by MakeAliasAllSet as ERR_ZR_NO_INDEX, but callers see a plain not
// found. One failed attempt is remembered for lookups in both directions, removal and
// registration.
TEST(ClassNameAlias, WithoutAliasIndex) {
  AliasDict dict;
  dict.noIndex = true;
  ZrString alias;
  EXPECT_EQ(ERR_ZR_INDEX_VALUE_NOT_FOUND, dict.GetAliasClassName(ZrString("Order"), ZrString("java"), alias));
  EXPECT_EQ(dict.creations, 1);
  EXPECT_EQ(ERR_ZR_INDEX_VALUE_NOT_FOUND, dict.GetZARNClassName(ZrString("X"), ZrString("java"), alias));
  EXPECT_EQ(ERR_ZR_INDEX_VALUE_NOT_FOUND, dict.RemoveAliasClassName(ZrString("X"), ZrString("java")));
  EXPECT_EQ(ERR_ZR_INDEX_VALUE_NOT_FOUND,
            dict.RegisterAliasClassName(ZrString("Order"), ZrString("java"), ZrString("X")));
  EXPECT_EQ(dict.creations, 1);  // no second try
}

TEST(ClassNameAliasCache, HitsMissesAndDuplicates) {
  ZrClassNameAliasAllSet set;
  ZrString value;
  bool miss = true;
  EXPECT_EQ(ERR_ZR_INDEX_VALUE_NOT_FOUND, set.LookUp(ZrString("A"), ZrString("k"), value, miss));
  ZrString found("B");
  EXPECT_EQ(0, set.Insert(ZrString("A"), ZrString("k"), &found));
  EXPECT_EQ(0, set.Insert(ZrString("C"), ZrString("k"), nullptr));
  EXPECT_EQ(ERR_ZR_UNIQUE_KEY, set.Insert(ZrString("A"), ZrString("k"), nullptr));
  ASSERT_EQ(0, set.LookUp(ZrString("A"), ZrString("k"), value, miss));
  EXPECT_FALSE(miss);
  EXPECT_STREQ(value.StrGet(), "B");
  ZrString untouched("untouched");
  ASSERT_EQ(0, set.LookUp(ZrString("C"), ZrString("k"), untouched, miss));
  EXPECT_TRUE(miss);  // a cached miss
  EXPECT_STREQ(untouched.StrGet(), "untouched");
  // The key is the pair: swapped strings hash alike but are another key.
  EXPECT_EQ(ZrClassNameAliasAllSet::HashKey(ZrString("A"), ZrString("k")),
            ZrClassNameAliasAllSet::HashKey(ZrString("k"), ZrString("A")));
  EXPECT_EQ(ERR_ZR_INDEX_VALUE_NOT_FOUND, set.LookUp(ZrString("k"), ZrString("A"), value, miss));
  EXPECT_EQ(0, set.Remove(ZrString("A"), ZrString("k")));
  EXPECT_EQ(ERR_ZR_INDEX_VALUE_NOT_FOUND, set.LookUp(ZrString("A"), ZrString("k"), value, miss));
  EXPECT_EQ(0, set.Remove(ZrString("A"), ZrString("k")));
  EXPECT_EQ(0, set.ClearCache());
  EXPECT_EQ(set.CachedEntries(), 0u);
  EXPECT_EQ(ERR_ZR_INDEX_VALUE_NOT_FOUND, set.LookUp(ZrString("C"), ZrString("k"), value, miss));
}

namespace {

// An alias dictionary with a thread manager of its own, so that the
// dictionary's reader and writer locks are real.
class LockedAliasDict : public AliasDict {
 public:
  LockedAliasDict() { threadMgr_ = new ZrThreadMgr(this, 9); }
};

}  // namespace

// Threads that look an alias up from the cache while another removes and
// registers it again each get the alias or -2026, never a value the removal
// freed under them; run in a child, since the first thread manager of a
// process stays its main one. The removals start once every reader has
// looked up once: the alias is registered then, so each reader's first
// lookup is a hit however late the readers get to run.
TEST(ClassNameAlias, LookUpsBesideRemovalsAndRegistrations) {
  std::string text = InChild([] {
    LockedAliasDict dict;
    if (dict.RegisterAliasClassName(ZrString("Order"), ZrString("java"), ZrString("shop.Order")) != 0)
      return std::string("no registration");
    std::atomic<bool> stop{false};
    std::atomic<int> hits{0}, wrong{0}, started{0};
    const int kReaders = 4;
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i)
      readers.emplace_back([&] {
        bool first = true;
        while (!stop.load()) {
          ZrString alias;
          const int result = dict.GetAliasClassName(ZrString("Order"), ZrString("java"), alias);
          if (result == 0 && std::string(alias.StrGet() != nullptr ? alias.StrGet() : "") == "shop.Order")
            hits.fetch_add(1);
          else if (result != ERR_ZR_INDEX_VALUE_NOT_FOUND)
            wrong.fetch_add(1);
          if (first) started.fetch_add(1);
          first = false;
        }
      });
    while (started.load() < kReaders) std::this_thread::yield();
    int failed = 0;
    for (int round = 0; round < 2000; ++round) {
      if (dict.RemoveAliasClassName(ZrString("shop.Order"), ZrString("java")) != 0) ++failed;
      if (dict.RegisterAliasClassName(ZrString("Order"), ZrString("java"), ZrString("shop.Order")) != 0) ++failed;
    }
    stop.store(true);
    for (std::thread& reader : readers) reader.join();
    return "failed " + std::to_string(failed) + " wrong " + std::to_string(wrong.load()) +
           (hits.load() > 0 ? " hits" : " no hits");
  });
  EXPECT_EQ(text, "failed 0 wrong 0 hits");
}

}  // namespace
