// Key searches over a list of keys: each key goes through the cursor's
// own key search (the filter's check included), and the list answers 0,
// 2026 or -2026 by how many keys were found; another failure ends it.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "zrallset.h"
#include "zrbuckl.h"

namespace {

// A bucket whose key search finds the objects named in `entries` by the
// low word of the key and answers `failures` for the others; like a
// filtered search that found nothing, a missing key leaves the cursor on
// the next entry (its reference in `found`).
class KeyBucket : public ZrLocalBucket {
 public:
  KeyBucket() : ZrLocalBucket(nullptr, nullptr) {}
  int SearchCursor(ZrBucketCru*, int16_t, ZrSrchSpec* keys, short keyCount, unsigned short, ZrRef& found,
                   const ZrLockSpec*) override {
    ++searches;
    EXPECT_EQ(keyCount, 1);
    const uint32_t low = *static_cast<uint32_t*>(keys[0].value);
    if (failures.count(low) != 0) {
      found = ZrRef(ZrObjId(0, low + 1, 0), 0, ZrClassId(7, 0));
      return failures[low];
    }
    found = ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(7, 0));
    return 0;
  }
  std::map<uint32_t, int> failures;
  int searches = 0;
};

}  // namespace

TEST(BucketKeySearch, AListOfKeysAnswersByHowManyWereFound) {
  struct Case {
    const char* name;
    std::vector<uint32_t> keys;
    int answer;
    std::vector<uint32_t> found;  // 0: no entry, 99: not searched
    int searches;
  };
  const Case cases[] = {
      {"all found", {1, 3, 5}, 0, {1, 3, 5}, 3},
      {"one missing", {1, 2, 5}, 2026, {1, 0, 5}, 3},
      {"none found", {2, 4}, -2026, {0, 0}, 2},
      {"a key behind the last one is missing too", {7, 3}, 2026, {0, 3}, 2},
      {"another failure ends the list", {1, 6, 5}, -2017, {1, 0, 99}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyBucket bucket;
    bucket.failures = {{2, -2026}, {4, -2026}, {6, -2017}, {7, -2005}};
    std::vector<uint32_t> lows = c.keys;
    std::vector<ZrSrchSpec> specs(lows.size());
    std::vector<ZrSearchCriteria> criteria(lows.size());
    for (size_t i = 0; i < lows.size(); ++i) {
      specs[i].value = &lows[i];
      criteria[i].keys = &specs[i];
    }
    std::vector<ZrRef> found(lows.size(), ZrRef(ZrObjId(0, 99, 0), 0, ZrClassId(7, 0)));
    EXPECT_EQ(bucket.SearchKeys(nullptr, 1, criteria.data(), static_cast<uint32_t>(criteria.size()), 0, found.data(),
                                nullptr),
              c.answer);
    std::vector<uint32_t> got;
    for (const ZrRef& ref : found) got.push_back(ref.id.low);
    EXPECT_EQ(got, c.found);
    EXPECT_EQ(bucket.searches, c.searches);
  }
  KeyBucket bucket;
  ZrRef out;
  EXPECT_EQ(bucket.SearchKeys(nullptr, 1, nullptr, 1, 0, &out, nullptr), -2002);
}
