// The red-black tree: the maximum fast path, balance and order after
// random inserts and deletes, the duplicate policy, the search flags, the
// iterators (stale after changes, deleting, cloning), Clear, and the
// differ over trees.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "handlerrecorder.h"
#include "zrrbtree.h"

namespace {

// ---- Elements: an int key and an int tag. The key orders; the tag is the
// data part and orders among equal keys only when a search gives it.

struct Item {
  int key;
  int tag;
};

// Counts the calls of CompareItems. Global, like failCompare and released, because the tree's
// callbacks are plain functions.
int compares = 0;
// While true, each comparison ends with -9, which stands for an error of the callback that the
// tree has to pass on.
bool failCompare = false;

// The signs tell how the searched key lies to the element: key 5 against element 9 gives -1. Key 5
// with tag 2 against (5, 1) gives key result 0 and order result 1, so the keys are equal but the
// place is behind it.
int CompareItems(ZrVContainer*, int* keyResult, int* orderResult, const ZrVIterator*, const void* key,
                 const void* data, const void* element, ZrVParameter*) {
  ++compares;
  // Leaves both results unset, so a caller must look at the return value first.
  if (failCompare) return -9;
  const Item* item = static_cast<const Item*>(element);
  int k = *static_cast<const int*>(key);
  *keyResult = k < item->key ? -1 : (k > item->key ? 1 : 0);
  *orderResult = *keyResult;
  // Without a data part equal keys leave the order result at 0, so that all elements of that key
  // count as equal.
  if (*orderResult == 0 && data != nullptr) {
    int tag = *static_cast<const int*>(data);
    *orderResult = tag < item->tag ? -1 : (tag > item->tag ? 1 : 0);
  }
  return 0;
}

const void* ItemTag(ZrVContainer*, const void* element, int* status, ZrVParameter*) {
  *status = 0;
  // Points into the element itself, so it is valid only as long as the element is.
  return &static_cast<const Item*>(element)->tag;
}

int FillItem(ZrVContainer*, void* element, const ZrVIterator*, const void* key, const void* data, ZrVParameter*) {
  Item* item = static_cast<Item*>(element);
  item->key = *static_cast<const int*>(key);
  // A source without a data part gives tag 0.
  item->tag = data != nullptr ? *static_cast<const int*>(data) : 0;
  return 0;
}

// Holds copies, since the node goes back to the tree's cache once the callback has returned.
std::vector<Item> released;
void ReleaseItem(ZrVContainer*, const void* element) { released.push_back(*static_cast<const Item*>(element)); }

// A tree of Items keyed by `key`, with the tag as data part.
struct ItemTree {
  // Without the data function the tree knows elements by their key alone, and tags do not take
  // part in the order when it inserts.
  explicit ItemTree(uint16_t flags, bool withData = true) : tree(sizeof(Item), flags, 0) {
    tree.SetCompareFunction(CompareItems);
    tree.SetFillFunction(FillItem);
    if (withData) tree.SetDataFunction(ItemTag);
    tree.SetReleaseFunction(ReleaseItem);
  }
  // Inserts (key, tag) through a one-entry source.
  int Insert(int key, int tag, uint16_t flags = 0) {
    // The source points at this function's parameters. FillItem copies both values into the node,
    // so nothing refers to them after the return.
    ZrOneEntryContainer source(&key, &tag, 0);
    ZrOneEntryIterator at(&source, nullptr);
    return tree.InsertElement(&at, nullptr, flags, nullptr);
  }
  // Searches the key alone (tag null) or key and tag.
  int Search(int key, const int* tag, uint16_t flags, ZrVIterator* result) {
    // A null tag is handed on as null data, which makes CompareItems stop at the key.
    ZrOneEntryContainer source(&key, tag, 0);
    ZrOneEntryIterator at(&source, nullptr);
    return tree.SearchElement(&at, nullptr, flags, nullptr, result);
  }
  int Delete(int key, const int* tag, uint16_t flags = 0) {
    ZrOneEntryContainer source(&key, tag, 0);
    ZrOneEntryIterator at(&source, nullptr);
    return tree.DeleteElement(&at, nullptr, flags, nullptr);
  }
  std::vector<std::pair<int, int>> Walk() {
    std::vector<std::pair<int, int>> items;
    ZrRBTreeIterator it(&tree, nullptr);
    // First and Next return 0 while the iterator stands on an element; any other status ends the
    // walk.
    for (int s = it.First(); s == 0; s = it.Next()) {
      int status = 0;
      const Item* item = static_cast<const Item*>(it.GetElement(status, nullptr));
      items.push_back({item->key, item->tag});
    }
    return items;
  }
  ZrRBTree tree;
};

// Callers dereference the result at once, so the iterator must stand on an element.
const Item* Current(const ZrVIterator& it) {
  int status = 0;
  return static_cast<const Item*>(it.GetElement(status, nullptr));
}

class RBTree : public ::testing::Test {
 protected:
  // Needed for `released` above all: trees local to a test body release their elements when it
  // ends, and that would count in the next test.
  void SetUp() override {
    compares = 0;
    failCompare = false;
    released.clear();
  }
};

// ---- Shape and balance

TEST_F(RBTree, AscendingInsertsGoBehindTheMaximumWithOneComparisonEach) {
  ItemTree t(0);
  for (int i = 1; i <= 1000; ++i) {
    ASSERT_EQ(t.Insert(i, 0), 0) << i;
    ASSERT_EQ(t.tree.CheckTree(nullptr), 0) << i;
  }
  EXPECT_EQ(t.tree.GetCount(), 1000u);
  // CheckTree and the first tree's inserts have run comparisons too, so the count starts afresh
  // with a second tree that is built without checks.
  compares = 0;
  ItemTree again(0);
  for (int i = 1; i <= 1000; ++i) again.Insert(i, 0);
  // The first insert meets an empty tree and compares nothing; each of the other 999 compares once
  // and goes behind the maximum.
  EXPECT_EQ(compares, 999);  // only against the maximum
  ZrRBTreeIterator it(&t.tree, nullptr);
  int expected = 1;
  for (int s = it.First(); s == 0; s = it.Next()) EXPECT_EQ(Current(it)->key, expected++);
  EXPECT_EQ(expected, 1001);
  // The loop ends on any non-zero status, so this tells a regular end from an error.
  EXPECT_EQ(it.GetStatus(), ERR_ZR_ITERATOR_BEHIND_LAST);
  expected = 1000;
  for (int s = it.Last(); s == 0; s = it.Prior()) EXPECT_EQ(Current(it)->key, expected--);
  EXPECT_EQ(expected, 0);
  EXPECT_EQ(it.GetStatus(), ERR_ZR_ITERATOR_BEFORE_FIRST);
}

TEST_F(RBTree, SeededRandomInsertsAndDeletesKeepTheTreeSound) {
  struct Round {
    uint16_t flags;
    // std::mt19937 gives the same numbers for the same seed on every platform, so a failure comes
    // back at the same step.
    unsigned seed;
  } rounds[] = {{0, 7}, {ZrVContainer::kEqualAll, 11}, {ZrVContainer::kEqualKeys, 13}};
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.flags);
    ItemTree t(round.flags);
    // A plain model of the tree: each step is done on both, and results, counts and the final
    // order have to agree.
    std::multiset<std::pair<int, int>> shadow;
    std::mt19937 random(round.seed);
    for (int step = 0; step < 3000; ++step) {
      int key = static_cast<int>(random() % 200);
      // Tags vary only where the container tells equal keys apart by them. Elsewhere the tag is 0,
      // so that equal pairs in the model mean equal keys.
      int tag = round.flags == ZrVContainer::kEqualKeys ? static_cast<int>(random() % 3) : 0;
      unsigned action = random() % 5;
      // Three of five actions insert and two delete. With only 200 keys, duplicates and misses
      // both come up often.
      if (action < 3) {
        int result = t.Insert(key, tag, random() % 2 == 0 ? 0 : ZrRBTree::kInsertBefore);
        bool present = shadow.count({key, tag}) != 0;
        // An insert may be refused only if the pair is present and the container does not take
        // full duplicates.
        if (round.flags == ZrVContainer::kEqualAll || !present) {
          ASSERT_EQ(result, 0);
          shadow.insert({key, tag});
        } else {
          ASSERT_EQ(result, ERR_ZR_CONTAINER_DUPLICATE);
        }
      } else {
        uint16_t deleteFlags = random() % 2 == 0 ? 0 : ZrRBTree::kSearchLast;
        // Looked up before the deletion and erased after it, so that the model still knows what
        // the result should have been.
        auto found = shadow.find({key, tag});
        int result;
        if (action == 3) {
          result = t.Delete(key, &tag, deleteFlags);
        } else {
          // Through an iterator standing on the element.
          ZrRBTreeIterator it(&t.tree, nullptr);
          // On a miss the result keeps the not-found code, which is just what the check below
          // expects for an absent pair.
          result = t.Search(key, &tag, 0, &it);
          if (result == 0) {
            int after = it.DeleteElement(static_cast<uint16_t>(random() % 2), nullptr);
            // On the neighbour, or behind (before) the end when there is none.
            bool ended = after == ERR_ZR_ITERATOR_BEHIND_LAST || after == ERR_ZR_ITERATOR_BEFORE_FIRST;
            // An element at the end of the order has no neighbour on one side. The deletion has
            // still succeeded, so both end codes count as 0.
            result = after == 0 || ended ? 0 : after;
          }
        }
        if (found != shadow.end()) {
          ASSERT_EQ(result, 0) << step;
          // Erases through the iterator, because erasing by value would drop all equal pairs while
          // the tree loses one.
          shadow.erase(found);
        } else {
          ASSERT_EQ(result, ERR_ZR_CONTAINER_NOT_FOUND) << step;
        }
      }
      ASSERT_EQ(t.tree.CheckTree(nullptr), 0) << step;
      ASSERT_EQ(t.tree.GetCount(), shadow.size()) << step;
    }
    std::vector<std::pair<int, int>> expected(shadow.begin(), shadow.end());
    std::vector<std::pair<int, int>> walked = t.Walk();
    if (round.flags != ZrVContainer::kEqualKeys) {
      // Equal keys keep their insertion order, not the tag order.
      for (auto& item : expected) item.second = 0;
    }
    EXPECT_EQ(walked, expected);
  }
}

TEST_F(RBTree, NodesCarryTheElement16BytesBehindTheirStart) {
  // No callbacks are set here, so the test also shows the defaults: the fill copies all 28 bytes
  // of the source.
  ZrRBTree tree(28, 0, 0);  // the query engine's elements
  EXPECT_EQ(tree.GetType(), 1);
  char element[28] = {1};
  ZrOneEntryContainer source(element, nullptr, 0);
  ZrOneEntryIterator at(&source, nullptr);
  ASSERT_EQ(tree.InsertElement(&at, nullptr, 0, nullptr), 0);
  ZrRBTreeIterator it(&tree, nullptr);
  it.First();
  int status = 0;
  const char* node = static_cast<const char*>(it.GetEntry(status, nullptr));
  EXPECT_EQ(tree.GetElementOfEntry(node), node + 16);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(node) % 8, 0u);
  EXPECT_EQ(std::memcmp(node + 16, element, 28), 0);
  int err = 1;
  // Creates a node without linking it into the tree, so the count does not change until an insert
  // succeeds.
  const char* second = static_cast<const char*>(tree.CreateEntry(err));
  EXPECT_EQ(err, 0);
  EXPECT_EQ(node - second, 48);  // 28 + 16 rounded up to 8, from the block's end
  // The default compare calls every element equal: refused with flags 0.
  EXPECT_EQ(tree.InsertEntry(second, 0, nullptr), ERR_ZR_CONTAINER_DUPLICATE);
  EXPECT_EQ(tree.GetCount(), 1u);
  ZrRBTreeParameter parameter;
  EXPECT_EQ(parameter.GetType(), 1);
  // The caller owns an iterator made by the tree and has to delete it.
  std::unique_ptr<ZrVIterator> made(tree.CreateIterator(nullptr));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetContainer(), &tree);
}

// ---- Duplicates

TEST_F(RBTree, DuplicatePolicyByContainerFlags) {
  ItemTree strict(0);
  ASSERT_EQ(strict.Insert(5, 1), 0);
  ASSERT_EQ(strict.Insert(9, 1), 0);
  EXPECT_EQ(strict.Insert(5, 1), ERR_ZR_CONTAINER_DUPLICATE);
  // With flags 0 the key alone decides: another tag does not make the element acceptable.
  EXPECT_EQ(strict.Insert(5, 2), ERR_ZR_CONTAINER_DUPLICATE);  // equal key refused
  // 9 is the largest key, so this refusal has to come from the fast path that compares with the
  // maximum.
  EXPECT_EQ(strict.Insert(9, 2), ERR_ZR_CONTAINER_DUPLICATE);  // against the maximum
  EXPECT_EQ(strict.tree.GetCount(), 2u);
  // The refused elements are (5, 1), (5, 2) and (9, 2). Each was filled before its place was
  // sought, so it has to be released again.
  EXPECT_EQ(released.size(), 3u);  // each refused element was released
  EXPECT_FALSE(strict.tree.HasEqualKeys());

  ItemTree keys(ZrVContainer::kEqualKeys);
  ASSERT_EQ(keys.Insert(5, 1), 0);
  EXPECT_EQ(keys.Insert(5, 2), 0);  // equal key, other order
  EXPECT_EQ(keys.Insert(5, 2), ERR_ZR_CONTAINER_DUPLICATE);
  EXPECT_TRUE(keys.tree.HasEqualKeys());
  EXPECT_EQ(keys.tree.CheckTree(nullptr), 0);

  // Equal in every respect: behind the equal ones, before them with flag 4.
  ItemTree all(ZrVContainer::kEqualAll, false);  // no data part: order by key
  ASSERT_EQ(all.Insert(5, 1), 0);
  ASSERT_EQ(all.Insert(7, 0), 0);
  ASSERT_EQ(all.Insert(5, 2), 0);
  // The fives now stand as 3, 1, 2: tag 2 went behind tag 1, and tag 3 before both. The sevens
  // follow the same pattern at the upper end of the tree and give 5, 0, 4.
  ASSERT_EQ(all.Insert(5, 3, ZrRBTree::kInsertBefore), 0);
  ASSERT_EQ(all.Insert(7, 4), 0);
  ASSERT_EQ(all.Insert(7, 5, ZrRBTree::kInsertBefore), 0);
  EXPECT_EQ(all.Walk(), (std::vector<std::pair<int, int>>{{5, 3}, {5, 1}, {5, 2}, {7, 5}, {7, 0}, {7, 4}}));
  EXPECT_EQ(all.tree.CheckTree(nullptr), 0);

  // Searches among equal keys find the first, with 0x10 the last.
  ZrRBTreeIterator it(&all.tree, nullptr);
  EXPECT_EQ(all.Search(5, nullptr, 0, &it), 0);
  EXPECT_EQ(Current(it)->tag, 3);
  EXPECT_EQ(all.Search(5, nullptr, ZrRBTree::kSearchLast, &it), 0);
  EXPECT_EQ(Current(it)->tag, 2);
  EXPECT_EQ(all.Search(7, nullptr, 0, &it), 0);
  EXPECT_EQ(Current(it)->tag, 5);
  EXPECT_EQ(it.Next(), 0);
  EXPECT_EQ(Current(it)->tag, 0);
  // With 0x100 the position names one of them.
  int status = 0;
  // Tag 0 is the middle one of the three sevens. Neither a first nor a last search would land
  // there, so only the position can have led to it.
  const void* named = it.GetEntry(status, nullptr);
  ZrVParameter parameter;
  parameter.SetPosition(named);
  ZrRBTreeIterator at(&all.tree, nullptr);
  int key = 7;
  ZrOneEntryContainer source(&key, nullptr, 0);
  ZrOneEntryIterator probe(&source, nullptr);
  EXPECT_EQ(all.tree.SearchElement(&probe, nullptr, ZrRBTree::kSearchPosition, &parameter, &at), 0);
  EXPECT_EQ(at.GetEntry(status, nullptr), named);
  // Deleting by key takes the first equal element, with 0x10 the last.
  EXPECT_EQ(all.Delete(5, nullptr), 0);
  EXPECT_EQ(all.Delete(7, nullptr, ZrRBTree::kSearchLast), 0);
  EXPECT_EQ(all.Walk(), (std::vector<std::pair<int, int>>{{5, 1}, {5, 2}, {7, 5}, {7, 0}}));
  EXPECT_EQ(all.tree.CheckTree(nullptr), 0);
}

// ---- Searching

TEST_F(RBTree, SearchFlagsOnAMiss) {
  ItemTree t(0, false);
  for (int key : {10, 20, 30}) t.Insert(key, 0);
  struct Case {
    int key;
    uint16_t flags;
    int result;
    // Where the iterator stands afterwards, apart from the result: a miss may well leave it on a
    // neighbour with status 0.
    int status;
    int found;  // key of the element stood on
  } cases[] = {
      {20, 0, 0, 0, 20},
      {25, 0, ERR_ZR_CONTAINER_NOT_FOUND, ERR_ZR_ITERATOR_CHANGED, 0},
      {25, ZrRBTree::kSearchPosition, ERR_ZR_CONTAINER_NOT_FOUND, ERR_ZR_ITERATOR_BEHIND_LAST, 0},
      {25, ZrRBTree::kSearchBefore, ERR_ZR_CONTAINER_NOT_FOUND, 0, 20},
      {25, ZrRBTree::kSearchAfter, ERR_ZR_CONTAINER_NOT_FOUND, 0, 30},
      {15, ZrRBTree::kSearchBefore, ERR_ZR_CONTAINER_NOT_FOUND, 0, 10},
      {15, ZrRBTree::kSearchAfter, ERR_ZR_CONTAINER_NOT_FOUND, 0, 20},
      {5, ZrRBTree::kSearchBefore, ERR_ZR_CONTAINER_NOT_FOUND, ERR_ZR_ITERATOR_BEFORE_FIRST, 0},
      {5, ZrRBTree::kSearchAfter, ERR_ZR_CONTAINER_NOT_FOUND, 0, 10},
      {35, ZrRBTree::kSearchBefore, ERR_ZR_CONTAINER_NOT_FOUND, 0, 30},
      {35, ZrRBTree::kSearchAfter, ERR_ZR_CONTAINER_NOT_FOUND, ERR_ZR_ITERATOR_BEHIND_LAST, 0},
  };
  for (const Case& c : cases) {
    ZrRBTreeIterator it(&t.tree, nullptr);
    EXPECT_EQ(t.Search(c.key, nullptr, c.flags, &it), c.result) << c.key << " " << c.flags;
    EXPECT_EQ(it.GetStatus(), c.status) << c.key << " " << c.flags;
    if (c.status == 0) {
      EXPECT_EQ(Current(it)->key, c.found) << c.key << " " << c.flags;
      // Stepping on proves that the iterator really stands in the tree. From 20, found for key 25
      // with kSearchBefore, Next reaches 30; from 30 it runs off the end.
      EXPECT_EQ(it.Next(), c.found == 30 ? ERR_ZR_ITERATOR_BEHIND_LAST : 0);  // a real position
    }
  }
  // A null result is allowed when only the presence of the key matters.
  EXPECT_EQ(t.Search(25, nullptr, 0, nullptr), ERR_ZR_CONTAINER_NOT_FOUND);
  EXPECT_EQ(t.Search(30, nullptr, 0, nullptr), 0);
  // The result must be an iterator of this tree.
  ItemTree other(0);
  // Right type but bound to another tree: a search does not rebind the iterator, it refuses.
  ZrRBTreeIterator foreign(&other.tree, nullptr);
  EXPECT_EQ(t.Search(20, nullptr, 0, &foreign), ERR_ZR_INVALID_PARAMETER);
  // Bound to the right tree but of the base type, which is refused as well.
  ZrVIterator plain(nullptr, &t.tree);
  EXPECT_EQ(t.Search(20, nullptr, 0, &plain), ERR_ZR_INVALID_PARAMETER);
  // An empty tree has no neighbours.
  ItemTree empty(0);
  ZrRBTreeIterator none(&empty.tree, nullptr);
  EXPECT_EQ(empty.Search(1, nullptr, ZrRBTree::kSearchBefore, &none), ERR_ZR_CONTAINER_NOT_FOUND);
  EXPECT_EQ(none.GetStatus(), ERR_ZR_ITERATOR_BEFORE_FIRST);
  EXPECT_EQ(empty.Search(1, nullptr, ZrRBTree::kSearchAfter, &none), ERR_ZR_CONTAINER_NOT_FOUND);
  EXPECT_EQ(none.GetStatus(), ERR_ZR_ITERATOR_BEHIND_LAST);
}

// ---- Iterators

TEST_F(RBTree, IteratorEndsAndStaleness) {
  ItemTree t(0);
  ZrRBTreeIterator it(&t.tree, nullptr);
  EXPECT_EQ(it.GetStatus(), ERR_ZR_ITERATOR_BEFORE_FIRST);
  EXPECT_EQ(it.First(), ERR_ZR_ITERATOR_BEFORE_FIRST);
  EXPECT_EQ(it.Next(), ERR_ZR_ITERATOR_BEHIND_LAST);  // empty: from before to behind
  EXPECT_EQ(it.Last(), ERR_ZR_ITERATOR_BEHIND_LAST);
  EXPECT_EQ(it.Prior(), ERR_ZR_ITERATOR_BEFORE_FIRST);
  ZrRBTreeIterator unbound(nullptr, nullptr);
  EXPECT_EQ(unbound.First(), ERR_ZR_ITERATOR_UNBOUND);
  EXPECT_EQ(unbound.Next(), ERR_ZR_ITERATOR_UNBOUND);

  // The iterator stands on no element during these inserts, and Last() takes its position anew
  // from the tree.
  for (int key : {1, 2, 3}) t.Insert(key, 0);
  EXPECT_EQ(it.Last(), 0);
  EXPECT_EQ(it.Next(), ERR_ZR_ITERATOR_BEHIND_LAST);
  EXPECT_EQ(it.Prior(), 0);  // from behind: the last
  EXPECT_EQ(Current(it)->key, 3);
  EXPECT_EQ(it.First(), 0);
  EXPECT_EQ(it.Prior(), ERR_ZR_ITERATOR_BEFORE_FIRST);
  EXPECT_EQ(it.Next(), 0);
  EXPECT_EQ(Current(it)->key, 1);

  // An insert makes the positioned iterator stale.
  ASSERT_EQ(t.Insert(4, 0), 0);
  int status = 0;
  // The iterator stands on 1, which the insert of 4 did not remove. Any change to the tree makes
  // it stale, not just one to its own element.
  EXPECT_EQ(it.GetEntry(status, nullptr), nullptr);
  EXPECT_EQ(status, ERR_ZR_ITERATOR_STALE);
  EXPECT_EQ(it.Next(), ERR_ZR_ITERATOR_STALE);
  // Two codes for one state: moves and GetEntry return the stale code, while GetStatus says
  // changed.
  EXPECT_EQ(it.GetStatus(), ERR_ZR_ITERATOR_CHANGED);
  // A failed move does not bring the iterator back to life; only a new position does.
  EXPECT_EQ(it.Prior(), ERR_ZR_ITERATOR_STALE);
  EXPECT_EQ(it.GetEntry(status, nullptr), nullptr);
  EXPECT_EQ(status, ERR_ZR_ITERATOR_STALE);
  EXPECT_EQ(it.First(), 0);  // repositioning makes it valid again
  EXPECT_EQ(t.Delete(4, nullptr), 0);
  EXPECT_EQ(it.Next(), ERR_ZR_ITERATOR_STALE);
}

TEST_F(RBTree, IteratorDeleteStandsOnTheNeighbour) {
  ItemTree t(0);
  for (int key : {1, 2, 3, 4, 5}) t.Insert(key, 0);
  ZrRBTreeIterator it(&t.tree, nullptr);
  ASSERT_EQ(t.Search(3, nullptr, 0, &it), 0);
  // Without flags the iterator goes on to the next element, here from 3 to 4, so that a loop can
  // delete while it walks.
  EXPECT_EQ(it.DeleteElement(0, nullptr), 0);
  EXPECT_EQ(Current(it)->key, 4);
  EXPECT_EQ(it.DeleteElement(1, nullptr), 0);  // flag 1: the previous one
  EXPECT_EQ(Current(it)->key, 2);
  ASSERT_EQ(released.size(), 2u);
  EXPECT_EQ(released[0].key, 3);
  EXPECT_EQ(released[1].key, 4);
  EXPECT_EQ(it.Last(), 0);
  // 1, 2 and 5 are left. Deleting 5 has nothing behind it, and deleting 1 backwards below has
  // nothing before it; in both cases the element is gone despite the non-zero return.
  EXPECT_EQ(it.DeleteElement(0, nullptr), ERR_ZR_ITERATOR_BEHIND_LAST);
  EXPECT_EQ(it.First(), 0);
  EXPECT_EQ(it.DeleteElement(1, nullptr), ERR_ZR_ITERATOR_BEFORE_FIRST);
  EXPECT_EQ(t.Walk(), (std::vector<std::pair<int, int>>{{2, 0}}));
  EXPECT_EQ(t.tree.CheckTree(nullptr), 0);
  EXPECT_EQ(it.DeleteElement(0, nullptr), ERR_ZR_ITERATOR_BEFORE_FIRST);  // not on an entry

  // The neighbour cannot be found again: the release callback breaks the
  // comparison after the node is gone.
  for (int key : {4, 6}) t.Insert(key, 0);
  ASSERT_EQ(t.Search(4, nullptr, 0, &it), 0);
  // The lambda captures nothing, so it can serve as a plain function pointer. It also runs when
  // the tree is destroyed and leaves failCompare true, which SetUp puts right for the next test.
  t.tree.SetReleaseFunction([](ZrVContainer*, const void*) { failCompare = true; });
  EXPECT_EQ(it.DeleteElement(0, nullptr), ERR_ZR_INTERNAL);
  failCompare = false;
  // 4 is gone although the call returned an error: the error concerns the new position only, so a
  // caller must not repeat the deletion.
  EXPECT_EQ(t.Walk(), (std::vector<std::pair<int, int>>{{2, 0}, {6, 0}}));
}

TEST_F(RBTree, CloneCopiesThePosition) {
  ItemTree t(0);
  for (int key : {1, 2, 3}) t.Insert(key, 0);
  ZrRBTreeIterator it(&t.tree, nullptr);
  ASSERT_EQ(t.Search(2, nullptr, 0, &it), 0);
  // With null a new iterator is allocated, which the caller owns.
  std::unique_ptr<ZrVIterator> copy(it.Clone(nullptr));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Current(*copy)->key, 2);
  EXPECT_EQ(copy->Next(), 0);
  EXPECT_EQ(Current(*copy)->key, 3);
  EXPECT_EQ(Current(it)->key, 2);  // the original stays
  ItemTree other(0);
  ZrRBTreeIterator into(&other.tree, nullptr);
  // A given tree iterator is reused and bound to the tree of the original, whichever tree it
  // belonged to before.
  EXPECT_EQ(it.Clone(&into), &into);
  EXPECT_EQ(into.GetContainer(), &t.tree);
  EXPECT_EQ(into.Prior(), 0);
  EXPECT_EQ(Current(into)->key, 1);
  ZrVIterator plain(nullptr, &t.tree);
  // A base iterator has no room for a tree position, so nothing is copied and null comes back.
  EXPECT_EQ(it.Clone(&plain), nullptr);
}

// ---- Clearing

TEST_F(RBTree, ClearReleasesEveryElementOnce) {
  ItemTree t(ZrVContainer::kEqualAll);
  // The second 4 has the same tag, 40, and gets in only because the container takes full
  // duplicates.
  for (int key : {4, 2, 6, 1, 3, 5, 7, 4}) t.Insert(key, key * 10);
  ZrRBTreeIterator it(&t.tree, nullptr);
  it.First();
  uint32_t removed = 0;
  EXPECT_EQ(t.tree.Clear(nullptr, &removed, nullptr), 0);
  EXPECT_EQ(removed, 8u);
  ASSERT_EQ(released.size(), 8u);
  // Compares the keys without regard to the order of release. An element released twice or left
  // out would show.
  std::multiset<int> keys;
  for (const Item& item : released) keys.insert(item.key);
  EXPECT_EQ(keys, (std::multiset<int>{1, 2, 3, 4, 4, 5, 6, 7}));
  EXPECT_EQ(t.tree.GetCount(), 0u);
  // Clear also resets the mark for equal keys, which the two fours had set.
  EXPECT_FALSE(t.tree.HasEqualKeys());
  EXPECT_EQ(it.Next(), ERR_ZR_ITERATOR_STALE);  // its node is gone
  EXPECT_EQ(it.First(), ERR_ZR_ITERATOR_BEFORE_FIRST);
  // The tree fills again from the cache's kept blocks.
  EXPECT_EQ(t.Insert(9, 0), 0);
  EXPECT_EQ(t.tree.CheckTree(nullptr), 0);
  // Emptied so that the count below holds just the two elements of the tree that dies in the inner
  // scope; the 9 is still in its tree.
  released.clear();
  {
    ItemTree gone(0);
    gone.Insert(1, 0);
    gone.Insert(2, 0);
  }
  EXPECT_EQ(released.size(), 2u);  // the destructor releases too
}

// ---- Checks and failures

void SetColour(const void* node, bool red) {
  // The colour is the lowest bit of the node's first word, which also holds the left link. Nodes
  // are aligned to 8 bytes, so the link never needs that bit.
  uintptr_t left;
  std::memcpy(&left, node, sizeof left);
  // Changes just the one bit and keeps the link, so the tree can still be searched with a wrong
  // colour in it.
  left = red ? (left | 1) : (left & ~uintptr_t{1});
  std::memcpy(const_cast<void*>(node), &left, sizeof left);
}

// Finds the node by its key, which works on wrongly coloured trees too, as the test below needs it
// to undo its change.
const void* NodeOf(ItemTree& t, int key) {
  ZrRBTreeIterator it(&t.tree, nullptr);
  EXPECT_EQ(t.Search(key, nullptr, 0, &it), 0);
  int status = 0;
  return it.GetEntry(status, nullptr);
}

TEST_F(RBTree, CheckTreeFindsBrokenTrees) {
  // 1..4 ascending: 2 black at the root, 1 and 3 black, 4 red.
  struct Case {
    int key;  // the node changed
    bool red;
    // -1 is a red root. -2 is a red node with a red child, here 3 above 4. -3 is an uneven number
    // of black nodes: 1 turned red takes one from the left path, 4 turned black adds one on the
    // right.
    int result;
  } cases[] = {{2, true, -1}, {3, true, -2}, {1, true, -3}, {4, false, -3}};
  for (const Case& c : cases) {
    ItemTree t(0);
    for (int key : {1, 2, 3, 4}) t.Insert(key, 0);
    ASSERT_EQ(t.tree.CheckTree(nullptr), 0);
    SetColour(NodeOf(t, c.key), c.red);
    EXPECT_EQ(t.tree.CheckTree(nullptr), c.result) << c.key;
    // The opposite colour is the original one, since each case turns a black node red or the red
    // one black.
    SetColour(NodeOf(t, c.key), !c.red);
    EXPECT_EQ(t.tree.CheckTree(nullptr), 0);
  }
  ItemTree t(0);
  for (int key : {1, 2, 3, 4}) t.Insert(key, 0);
  Item* item = static_cast<Item*>(const_cast<void*>(t.tree.GetElementOfEntry(NodeOf(t, 1))));
  // Written behind the tree's back, so no insert can refuse it: 3 now stands to the left of the
  // root 2, which breaks the order.
  item->key = 3;  // equal to the root's right
  EXPECT_EQ(t.tree.CheckTree(nullptr), -4);
  // With flags 0 equal neighbours are an error too, not only reversed ones.
  item->key = 2;  // equal to its parent
  EXPECT_EQ(t.tree.CheckTree(nullptr), -4);
  item->key = 1;
  failCompare = true;
  EXPECT_EQ(t.tree.CheckTree(nullptr), -9);  // the callback's error
  failCompare = false;
  // Both streams are captured, so the test also notices output that goes to only one of them.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(t.tree.OutTree(nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(RBTree, NoNodeWithoutMemory) {
  HandlerRecorder recorder;
  ItemTree t(0);
  zrport::FailNextAllocations(1);
  EXPECT_EQ(t.Insert(1, 0), ERR_ZR_OUT_OF_MEMORY);
  EXPECT_EQ(t.tree.GetCount(), 0u);
  EXPECT_EQ(HandlerRecorder::Sizes().size(), 1u);
  int err = 0;
  // The failed insert left no block in the cache, so this call has to allocate again and meets the
  // second failure.
  zrport::FailNextAllocations(1);
  EXPECT_EQ(t.tree.CreateEntry(err), nullptr);
  EXPECT_EQ(err, ERR_ZR_OUT_OF_MEMORY);
  // One element has to be in the tree before the next check, because an insert into an empty tree
  // makes no comparison.
  EXPECT_EQ(t.Insert(1, 0), 0);
  // A failing comparison refuses the insert and returns the node.
  failCompare = true;
  EXPECT_EQ(t.Insert(2, 0), -9);
  failCompare = false;
  EXPECT_EQ(t.tree.GetCount(), 1u);
  // The refused element was already filled, so it is released although it never became part of the
  // tree.
  EXPECT_EQ(released.size(), 1u);
}

// ---- The differ over trees

// A diff list on a tree of (value, counter) pairs.
struct Pending {
  int value;
  // Starts at 1 or -1 depending on the side that the value was first seen on.
  int32_t counter;
};

// Only the value orders, so a value coming from either side meets the same entry whatever its
// counter is.
int ComparePending(ZrVContainer*, int* keyResult, int* orderResult, const ZrVIterator*, const void* key,
                   const void*, const void* element, ZrVParameter*) {
  int k = *static_cast<const int*>(key);
  int e = static_cast<const Pending*>(element)->value;
  *keyResult = *orderResult = k < e ? -1 : (k > e ? 1 : 0);
  return 0;
}

int FillPending(ZrVContainer*, void* element, const ZrVIterator*, const void* key, const void*,
                ZrVParameter* parameter) {
  Pending* pending = static_cast<Pending*>(element);
  pending->value = *static_cast<const int*>(key);
  // Bit 0 of the parameter's flag word names the side, so the parameter must not be null here.
  pending->counter = (parameter->GetFlagWord() & 1) != 0 ? 1 : -1;
  return 0;
}

class TreeDiffList : public ZrDiffListIteratorInterface {
 public:
  // The base class is built before the members and gets the mere address of tree_. The tree in
  // turn is declared before at_, since the iterator is bound to it and must die first.
  TreeDiffList() : ZrDiffListIteratorInterface(&tree_), tree_(sizeof(Pending), 0, 0), at_(&tree_, nullptr) {
    tree_.SetCompareFunction(ComparePending);
    tree_.SetFillFunction(FillPending);
  }
  int First() override { return status_ = at_.First(); }
  int SearchElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                    ZrVParameter* parameter) override {
    int result = tree_.SearchElement(source, sourceParameter, flags, parameter, &at_);
    // The status is taken from the iterator, not from the result: a miss can still leave at_ on a
    // neighbour, and the two must not be mixed up.
    status_ = at_.GetStatus();
    return result;
  }
  int InsertElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                    ZrVParameter* parameter) override {
    // Does not move at_. If at_ stood on an element it is stale after a successful insert, and
    // only First or a search gives it a new position.
    return tree_.InsertElement(source, sourceParameter, flags, parameter);
  }
  int DeleteElement(uint16_t flags, ZrVParameter* parameter) override {
    // The deletion leaves at_ on a neighbour or at an end, so the status has to follow it.
    return status_ = at_.DeleteElement(flags, parameter);
  }
  const void* GetEntry(int& status, ZrVParameter* parameter) const override {
    return at_.GetEntry(status, parameter);
  }
  int32_t* GetCounter() override {
    int status = 0;
    // The counter is handed out in place, so a change through the pointer changes the entry
    // itself. It has no part in the order, so the tree stays sound.
    Pending* pending = static_cast<Pending*>(const_cast<void*>(at_.GetElement(status, nullptr)));
    return pending != nullptr ? &pending->counter : nullptr;
  }
  uint32_t Count() const { return tree_.GetCount(); }

 private:
  ZrRBTree tree_;
  ZrRBTreeIterator at_;
};

TEST_F(RBTree, DiffOfTwoTrees) {
  struct Case {
    std::vector<int> a, b;
    // 1 when the trees differ, 0 when they hold the same keys. In the last case 5 and 12 are in
    // both, so 1 and 9 remain for the first tree and 2, 20 and 30 for the second.
    int result;
    std::vector<std::pair<int, int>> onlyInA, onlyInB;
  } cases[] = {
      {{1, 2, 3}, {1, 3, 4}, 1, {{2, 0}}, {{4, 0}}},
      {{1, 2, 3}, {1, 2, 3}, 0, {}, {}},
      {{1, 5, 9, 12}, {2, 5, 12, 20, 30}, 1, {{1, 0}, {9, 0}}, {{2, 0}, {20, 0}, {30, 0}}},
  };
  for (const Case& c : cases) {
    ItemTree a(0, false);
    ItemTree b(0, false);
    for (int key : c.a) a.Insert(key, 0);
    for (int key : c.b) b.Insert(key, 0);
    ItemTree onlyInA(0, false);
    ItemTree onlyInB(0, false);
    ZrRBTreeIterator ia(&a.tree, nullptr);
    ZrRBTreeIterator ib(&b.tree, nullptr);
    // A fresh list for each case, declared before the differ that keeps a pointer to it.
    TreeDiffList list;
    ZrVContainerDiffer differ;
    differ.diffList = &list;
    EXPECT_EQ(differ.Diff(&ia, &ib, &onlyInA.tree, &onlyInB.tree, 1.0), c.result);
    EXPECT_EQ(onlyInA.Walk(), c.onlyInA);
    EXPECT_EQ(onlyInB.Walk(), c.onlyInB);
    // No entry may be left over: each value was either matched by the other side or moved to one
    // of the two result trees.
    EXPECT_EQ(list.Count(), 0u);
  }
}

}  // namespace
