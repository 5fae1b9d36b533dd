// Tests of the alias iterator over an alias extent served from memory: the
// extent answers its count and runs the iterator's query by matching the
// own class names the query's three conditions name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictfixture.h"
#include "zraliasiter.h"
#include "zrclassalias.h"
#include "zrmember.h"
#include "zrobjset.h"
#include "zrtypemgr.h"

namespace {

// Query does not evaluate the query object. It matches each row's class name against wanted, so
// the test must set wanted to the class the iterator is made for. The extent owns its rows and
// deletes them at its end.
class MemExtent : public ZrAllSet {
 public:
  explicit MemExtent(ZrBase* base) : ZrAllSet(base, nullptr) {}
  ~MemExtent() override {
    for (ZrClassNameAlias* alias : rows) delete alias;
  }
  uint32_t GetNum() override { return static_cast<uint32_t>(rows.size()); }
  int Query(ZrBasicQuery* query, ZrObjectSet* result, const ZrLockSpec*, const ZrWatchSpec*,
            const ZrParameterSet*) override {
    ++queries;
    if (query == nullptr || result == nullptr) return -2002;
    for (ZrClassNameAlias* alias : rows) {
      const std::string own = alias->GetClassName().StrGet();
      // For "Order" this accepts "Order", "Order=strong" and "Order=weak", but not "Invoice".
      if (own == wanted || own == wanted + "=strong" || own == wanted + "=weak") {
        int code = result->Append(alias, 0);
        // A negative code from Append ends the query and is passed on. Other codes let it
        // continue.
        if (code < 0) return code;
      }
    }
    return 0;
  }
  // Rows are appended in call order, and Query delivers matches in that same order, which the
  // positions in the tests rely on.
  void Add(const char* name, const char* key, const char* alias) {
    auto* row = new ZrClassNameAlias;
    row->SetClassName(ZrString(name));
    row->SetKey(ZrString(key));
    row->SetAliasName(ZrString(alias));
    rows.push_back(row);
  }
  std::vector<ZrClassNameAlias*> rows;
  std::string wanted;
  int queries = 0;
};

// Describes ZrClassNameAlias in the dictionary with the class number 52 and the three string
// members it has in the kernel table, and adds "Order" as the class whose aliases are iterated.
struct AliasClassFixture {
  TestDict dict;
  ZrMetaPersClass* order = nullptr;
  AliasClassFixture() {
    auto* cls = dict.Add<ZrMetaPersClass>("ZrClassNameAlias", ZrClassId(52, 0));
    for (const char* name : {"zarnClassName", "zarnKey", "aliasClassName"}) {
      auto* member = new ZrTypeMember;
      member->SetName(ZrString(name));
      member->SetTypeId(kZrTypeString);
      cls->AppendMember(member);
    }
    order = dict.Add<ZrMetaPersClass>("Order", ZrClassId(100, 0));
  }
};

TEST(ClassDictAliasIterator, WithoutAliasesEveryGetAnswersTheStatus) {
  AliasClassFixture f;
  // The extent is declared after the fixture and so is destroyed before the dictionary it was
  // given.
  MemExtent extent(&f.dict);
  ZrClassDictAliasIterator iterator(f.order, &extent);
  EXPECT_EQ(iterator.GetStatus(), -2005);
  // With a count of 0 the iterator is finished without running a query.
  EXPECT_EQ(extent.queries, 0);
  // A non-null start value makes the later null check meaningful, since it proves that Get clears
  // the pointer even when it fails. The value is never dereferenced.
  ZrClassNameAlias* alias = reinterpret_cast<ZrClassNameAlias*>(1);
  const ZrString *name = nullptr, *key = nullptr, *aliasName = nullptr;
  for (long position : {0L, 1L, 5L}) {
    EXPECT_EQ(iterator.Get(alias, position, ZrSTART, nullptr, nullptr), -2005);
    EXPECT_EQ(alias, nullptr);
    EXPECT_EQ(iterator.Get(name, key, aliasName, position, ZrSTART), -2005);
  }
  EXPECT_STREQ(ZrClassDictAliasIterator::GetKeyWeak().StrGet(), "ZrJWeak");
  EXPECT_STREQ(ZrClassDictAliasIterator::GetAliasSuffixWeak().StrGet(), "=weak");
}

TEST(ClassDictAliasIterator, StringsOfTheClassAndItsVariants) {
  AliasClassFixture f;
  MemExtent extent(&f.dict);
  // This must be set before the iterator is constructed, because the query has already run once
  // when the constructor returns.
  extent.wanted = "Order";
  extent.Add("Order", "java", "shop.Order");
  extent.Add("Invoice", "java", "shop.Invoice");
  extent.Add("Order=weak", "ZrJWeak", "shop.WeakOrder");
  ZrClassDictAliasIterator iterator(f.order, &extent);
  ASSERT_EQ(iterator.GetStatus(), 0);
  EXPECT_EQ(extent.queries, 1);
  const ZrString *name = nullptr, *key = nullptr, *aliasName = nullptr;
  ASSERT_EQ(iterator.Get(name, key, aliasName, 0, ZrSTART), 0);
  EXPECT_STREQ(name->StrGet(), "Order");
  EXPECT_STREQ(key->StrGet(), "java");
  EXPECT_STREQ(aliasName->StrGet(), "shop.Order");
  const ZrString* second = nullptr;
  const ZrString* secondKey = nullptr;
  const ZrString* secondAlias = nullptr;
  // Position 1 is the third row added. Positions count the matches, so "Invoice" takes none.
  ASSERT_EQ(iterator.Get(second, secondKey, secondAlias, 1, ZrSTART), 0);
  EXPECT_STREQ(second->StrGet(), "Order=weak");
  EXPECT_STREQ(secondAlias->StrGet(), "shop.WeakOrder");
  // Two rows match, so position 2 is past the end. The test fixes no particular error code for it.
  EXPECT_NE(iterator.Get(name, key, aliasName, 2, ZrSTART), 0);
}

}  // namespace
