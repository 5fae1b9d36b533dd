// Tests of the alias iterator over an alias extent served from memory: the
// extent answers its count and runs the iterator's query as the query
// engine does, by the relation bits of each of its three conditions on
// the own class name (the class name, and "=strong" and "=weak" after it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictfixture.h"
#include "zraliasiter.h"
#include "zrclassalias.h"
#include "zrmember.h"
#include "zrobjset.h"
#include "zrqformat.h"
#include "zrquery.h"
#include "zrtypemgr.h"

namespace {

// Owns its rows and appends those same pointers to a query's result, so the extent has to outlive
// whatever reads that result. The tests declare it before the iterator, which is therefore
// destroyed first.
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
    auto* stream = dynamic_cast<ZrQuery*>(query);
    if (stream == nullptr || result == nullptr) return -2002;
    // The relation bits (1 equal, 2 less, 4 greater) of each comparison.
    std::vector<unsigned short> relations;
    stream->Rewind();
    ZrOpId op = ZrOpEnd;
    while (stream->NextOperation(op) == 0 && op != ZrOpEnd) {
      if (op == ZrOpBoolOp) {
        // The operator is read to move the stream on but is not kept: the matching below joins the
        // three conditions with or.
        unsigned char boolOp = 0;
        if (stream->GetBoolOp(boolOp) != 0) return -2002;
        continue;
      }
      if (op != ZrOpMember) return -2002;
      ZrClassId classId;
      unsigned short member = 0, count = 0, compare = 0, quantMode = 0;
      char type = 0;
      void* value = nullptr;
      uint32_t quantCount = 0;
      const int read = stream->GetMember(classId, member, type, count, &value, compare, quantCount, quantMode);
      // Freed before the read code is checked, so an early return does not leak the buffer. The
      // value itself is not needed, since rows are compared with strings built from `wanted`.
      delete[] static_cast<unsigned char*>(value);
      if (read != 0) return read;
      relations.push_back(compare & 7);
    }
    // The order matters: relations[i] is paired with values[i], so the query has to state its
    // conditions as plain name, strong, weak.
    const std::string values[] = {wanted, wanted + "=strong", wanted + "=weak"};
    // Guards the indexing below, which reads exactly three relations.
    if (relations.size() != 3) return -2002;
    for (ZrClassNameAlias* alias : rows) {
      const std::string own = alias->GetClassName().StrGet();
      bool matched = false;
      for (size_t i = 0; i < 3; ++i) {
        const int order = own.compare(values[i]);
        // With `wanted` "Order" and three equal conditions (bit 1), a row "Order=weak" sorts after
        // "Order", giving 4 & 1 = 0, but equals the third value, giving 1 & 1 = 1, and matches.
        matched = matched || (relations[i] & (order == 0 ? 1 : order < 0 ? 2 : 4)) != 0;
      }
      if (matched) {
        int code = result->Append(alias, 0);
        if (code < 0) return code;
      }
    }
    return 0;
  }
  void Add(const char* name, const char* key, const char* alias) {
    auto* row = new ZrClassNameAlias;
    row->SetClassName(ZrString(name));
    row->SetKey(ZrString(key));
    row->SetAliasName(ZrString(alias));
    rows.push_back(row);
  }
  std::vector<ZrClassNameAlias*> rows;
  // Set this and add the rows before building an iterator: the query has already run once its
  // constructor returns.
  std::string wanted;
  int queries = 0;
};

// Declared first in each test, because the extent and the iterator take pointers to its dictionary
// and class.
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
  MemExtent extent(&f.dict);
  ZrClassDictAliasIterator iterator(f.order, &extent);
  EXPECT_EQ(iterator.GetStatus(), -2005);
  // The extent's count of 0 is enough for the status, so no query is run.
  EXPECT_EQ(extent.queries, 0);
  // A non-null start value that is never dereferenced, so the null check after the first Get
  // proves that a failing Get clears the pointer.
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
  extent.wanted = "Order";
  extent.Add("Order", "java", "shop.Order");
  extent.Add("Invoice", "java", "shop.Invoice");
  // Third in the extent but second among the matches, so the iterator gives it at position 1.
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
  ASSERT_EQ(iterator.Get(second, secondKey, secondAlias, 1, ZrSTART), 0);
  EXPECT_STREQ(second->StrGet(), "Order=weak");
  EXPECT_STREQ(secondAlias->StrGet(), "shop.WeakOrder");
  // Two of the three rows match, so position 2 is the first one past the end.
  EXPECT_NE(iterator.Get(name, key, aliasName, 2, ZrSTART), 0);
}

}  // namespace
