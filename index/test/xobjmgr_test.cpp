// The node cache: eviction of the least recently released nodes in batches,
// writes at release with limit 0, deferred writes inside a file transaction,
// the limit kept while dirty nodes exist, the wrap of the change counter,
// the node kind of a fetch, double registration, stale nodes, the text of a
// cache cleared with linked nodes, the assertions of broken invariants, and
// the table's lookups against a map of block ids.
#include <algorithm>
#include <csetjmp>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "adam.h"
#include "child.h"
#include "xtest.h"
#include "zrassert.h"
#include "zrcrits.h"

namespace {

class CacheTest : public IndexTest {
 protected:
  void Make(TreeSetup setup = TreeSetup{}, const std::string& name = "objects.idx") {
    index_ = std::make_unique<IndexFile>(Path(name));
    ASSERT_EQ(index_->Create(setup), 0);
  }
  // The cache of a file under a file transaction manager, keeping `limit`
  // released nodes.
  XObjMgr& MakeTransactional(uint32_t limit, const std::string& name = "objects.idx") {
    TreeSetup setup;
    setup.transactions = true;
    setup.limit = limit;
    Make(setup, name);
    return *index_->cache;
  }
  // A new leaf holding one entry, written (and so registered), with its link.
  IndObj* NewLeaf(uint32_t number) {
    int error = 0;
    IndObj* leaf = index_->cache->GetObj(nullptr, 0, X_CLASS_INDEX, 0, error)->AsIndObj();
    unsigned char record[32];
    std::string key = Key(number);
    XEntrySet(record, 0, Bytes(key), 8, Bytes(key), 4);
    EXPECT_EQ(leaf->Insert(0, record, 0), 0);
    EXPECT_EQ(leaf->Store(nullptr), 0);
    EXPECT_NE(leaf->GetId(), 0u);
    return leaf;
  }
  uint32_t FirstKeyOnDisk(uint32_t id) {
    std::string image = index_->Image(id, 498);
    return Number(Bytes(image) + XN_LEAF_HEADER);
  }
  std::unique_ptr<IndexFile> index_;
};

}  // namespace

// The limit counts released nodes, not cached ones: nine linked leaves stay cached under a limit
// of 8. The ninth release makes 9 released nodes, and the eviction then goes below the limit, to
// 7, instead of stopping at 8.
TEST_F(CacheTest, NinthReleaseWithLimitEightEvictsTheTwoLeastRecentlyReleased) {
  TreeSetup setup;
  setup.limit = 8;
  Make(setup);
  XObjMgr& cache = *index_->cache;
  std::vector<IndObj*> nodes;
  std::vector<uint32_t> ids;
  for (uint32_t n = 0; n < 9; ++n) {
    nodes.push_back(NewLeaf(n));
    ids.push_back(nodes.back()->GetId());
  }
  EXPECT_EQ(cache.CachedCount(), 9u);
  for (int n = 0; n < 8; ++n) EXPECT_EQ(nodes[n]->Release(nullptr), 0);
  EXPECT_EQ(cache.ReleasedCount(), 8u);
  EXPECT_EQ(cache.CachedCount(), 9u);
  nodes[8]->Release(nullptr);
  EXPECT_EQ(cache.ReleasedCount(), 7u);
  EXPECT_EQ(cache.CachedCount(), 7u);
  EXPECT_EQ(cache.Find(ids[0]), nullptr);
  EXPECT_EQ(cache.Find(ids[1]), nullptr);
  for (int n = 2; n < 9; ++n) EXPECT_NE(cache.Find(ids[n]), nullptr) << n;
  // The released list runs from the least to the most recently released.
  std::vector<uint32_t> order;
  for (XObj* node = cache.FirstReleased(); node != nullptr; node = XObjMgr::NextReleased(node))
    order.push_back(node->GetId());
  EXPECT_EQ(order, std::vector<uint32_t>(ids.begin() + 2, ids.end()));
  // A fetch takes a node off the list; an evicted node is read again.
  int error = 0;
  // The node is still cached, so the same object comes back with a link, and the released list
  // shrinks from 7 to 6.
  XObj* again = cache.GetObj(nullptr, ids[4], X_CLASS_INDEX, 0, error);
  EXPECT_EQ(again, cache.Find(ids[4]));
  EXPECT_EQ(cache.ReleasedCount(), 6u);
  // ids[0] was evicted, so this builds a new object from the record; the pointer in nodes[0] is no
  // longer valid. The two releases below bring the list from 6 to 8, which is within the limit and
  // evicts nothing.
  XObj* reread = cache.GetObj(nullptr, ids[0], X_CLASS_INDEX, 0, error);
  ASSERT_NE(reread, nullptr);
  EXPECT_EQ(reread->AsIndObj()->GetEntryCount(), 1);
  reread->Release(nullptr);
  again->Release(nullptr);
}

TEST_F(CacheTest, LimitZeroWritesADirtyNodeAtItsLastRelease) {
  TreeSetup setup;
  setup.limit = 0;
  Make(setup);
  XObjMgr& cache = *index_->cache;
  IndObj* leaf = NewLeaf(1);
  const uint32_t id = leaf->GetId();
  // A second link shows that only the release that reaches zero writes. Release returns the links
  // left: 1 at the first call, with key 1 still in the file, then 0, with key 99 written.
  leaf->AddRef();
  std::string key = Key(99);
  ASSERT_EQ(leaf->SetKeyAt(nullptr, 0, Bytes(key)), 0);
  EXPECT_EQ(leaf->IsDirty(), 1);
  EXPECT_EQ(cache.DirtyCount(), 1u);
  EXPECT_EQ(FirstKeyOnDisk(id), 1u);
  EXPECT_EQ(leaf->Release(nullptr), 1);
  EXPECT_EQ(FirstKeyOnDisk(id), 1u);
  EXPECT_EQ(leaf->Release(nullptr), 0);
  EXPECT_EQ(FirstKeyOnDisk(id), 99u);
  EXPECT_EQ(cache.DirtyCount(), 0u);
  // With limit 0 a node leaves the cache at its last release, so leaf must not be used from here
  // on.
  EXPECT_EQ(cache.CachedCount(), 0u);
}

TEST_F(CacheTest, InsideAFileTransactionWritesWaitForTheWriteBack) {
  TreeSetup setup;
  setup.transactions = true;
  Make(setup);
  XObjMgr& cache = *index_->cache;
  IndObj* leaf = NewLeaf(1);
  const uint32_t id = leaf->GetId();
  FileTransactionManager* manager = index_->Manager();
  ASSERT_GE(manager->Begin(nullptr, 0, 1), 0);
  // The block file itself has to be inside the transaction, because that is the state in which
  // WriteOrDefer leaves the node dirty. It returns 0 in both cases, so the test looks at IsDirty
  // and at the record to tell a deferred write from a real one.
  ASSERT_NE(BlkTransactionLevel(index_->Handle()), 0);
  std::string key = Key(42);
  ASSERT_EQ(leaf->SetKeyAt(nullptr, 0, Bytes(key)), 0);
  EXPECT_EQ(cache.WriteOrDefer(nullptr, leaf), 0);
  EXPECT_EQ(leaf->IsDirty(), 1);
  EXPECT_EQ(FirstKeyOnDisk(id), 1u);  // even the transaction's own view holds the old image
  EXPECT_EQ(cache.WriteBackAll(), 0);
  EXPECT_EQ(cache.DirtyCount(), 0u);
  EXPECT_EQ(leaf->IsDirty(), 0);
  EXPECT_EQ(FirstKeyOnDisk(id), 42u);
  EXPECT_GE(manager->Commit(nullptr, 0, 1), 0);
  EXPECT_EQ(FirstKeyOnDisk(id), 42u);
  // Outside the transaction WriteOrDefer writes at once.
  key = Key(43);
  leaf->SetKeyAt(nullptr, 0, Bytes(key));
  EXPECT_EQ(cache.WriteOrDefer(nullptr, leaf), 0);
  EXPECT_EQ(FirstKeyOnDisk(id), 43u);
  EXPECT_EQ(cache.DirtyCount(), 0u);
  leaf->Release(nullptr);
}

// Parked names a node only when its fetch and release would change
// nothing: a changed node released inside a file transaction, which is
// kept off the released list. A node still linked, a clean released one,
// a changed one released outside the transaction, and block id 0 are not
// named; Parks holds inside the transaction only. A fetch and release of
// the parked node leave the counts as they were and the node parked again.
TEST_F(CacheTest, ParkedNamesTheNodesWhoseFetchAndReleaseChangeNothing) {
  XObjMgr& cache = MakeTransactional(8);
  IndObj* leaves[4] = {};
  uint32_t ids[4] = {};
  for (uint32_t n = 0; n < 4; ++n) ids[n] = (leaves[n] = NewLeaf(n + 1))->GetId();
  IndObj *parked = leaves[0], *linked = leaves[1], *clean = leaves[2], *outside = leaves[3];
  const uint32_t parkedId = ids[0], linkedId = ids[1], cleanId = ids[2], outsideId = ids[3];
  // Changed and released outside the transaction: on the released list.
  std::string key = Key(40);
  ASSERT_EQ(outside->SetKeyAt(nullptr, 0, Bytes(key)), 0);
  ASSERT_EQ(cache.SetDirty(nullptr, outside), 0);
  EXPECT_FALSE(cache.Parks());
  EXPECT_EQ(outside->Release(nullptr), 0);
  FileTransactionManager* manager = index_->Manager();
  ASSERT_GE(manager->Begin(nullptr, 0, 1), 0);
  // Another thread's calls are not inside this thread's hold.
  const bool locked = index_->file.multiThread != 0;
  XObjMgr::Hold hold(&cache);
  EXPECT_TRUE(cache.Parks());
  if (locked) {
    bool elsewhere = true;
    std::thread([&] { elsewhere = cache.Parks(); }).join();
    EXPECT_FALSE(elsewhere);
  }
  for (IndObj* changed : {parked, linked}) {
    key = Key(10 + changed->GetId());
    ASSERT_EQ(changed->SetKeyAt(nullptr, 0, Bytes(key)), 0);
    ASSERT_EQ(cache.WriteOrDefer(nullptr, changed), 0);
  }
  EXPECT_EQ(parked->Release(nullptr), 0);
  EXPECT_EQ(clean->Release(nullptr), 0);
  const struct {
    const char* name;
    uint32_t id;
    XObj* named;
  } cases[] = {
      {"parked", parkedId, parked}, {"linked", linkedId, nullptr}, {"clean released", cleanId, nullptr},
      {"released outside", outsideId, nullptr}, {"block id 0", 0, nullptr}, {"not cached", 999, nullptr},
  };
  const uint32_t released = cache.ReleasedCount(), dirty = cache.DirtyCount(), cached = cache.CachedCount();
  EXPECT_EQ(released, 2u);
  EXPECT_EQ(dirty, 3u);
  EXPECT_EQ(cached, 4u);
  for (const auto& c : cases) EXPECT_EQ(cache.Parked(c.id), c.named) << c.name;
  EXPECT_EQ(parked->GetLinkCount(), 0);
  int error = 0;
  EXPECT_EQ(cache.GetObj(nullptr, parkedId, X_CLASS_INDEX, 0, error), parked);
  EXPECT_EQ(cache.Parked(parkedId), nullptr);  // linked now
  EXPECT_EQ(cache.Release(nullptr, parked), 0);
  EXPECT_EQ(cache.Parked(parkedId), parked);
  EXPECT_EQ(cache.ReleasedCount(), released);
  EXPECT_EQ(cache.DirtyCount(), dirty);
  EXPECT_EQ(cache.CachedCount(), cached);
  ASSERT_EQ(cache.WriteBackAll(), 0);
  // Written, the node joins the released nodes.
  EXPECT_EQ(cache.Parked(parkedId), nullptr);
  EXPECT_EQ(cache.ReleasedCount(), released + 1);
  EXPECT_GE(manager->Commit(nullptr, 0, 1), 0);
  EXPECT_FALSE(cache.Parks());
  linked->Release(nullptr);
}

// The write-back writes the dirty nodes of the cache, whichever order they
// became dirty in, and none that left it: a node dropped and kept stays
// dirty and unwritten, and a dirty node destroyed before the write-back (by
// the cache or by its owner) is not touched again.
TEST_F(CacheTest, WriteBackWritesTheCachedDirtyNodesOnly) {
  TreeSetup setup;
  setup.transactions = true;
  setup.limit = 8;
  Make(setup);
  XObjMgr& cache = *index_->cache;
  IndObj* kept = NewLeaf(1);
  IndObj* written = NewLeaf(2);
  IndObj* destroyed = NewLeaf(3);
  IndObj* later = NewLeaf(4);
  // The ids are copied now because two of the nodes are destroyed before their records are
  // checked.
  const uint32_t keptId = kept->GetId(), writtenId = written->GetId(), destroyedId = destroyed->GetId(),
                 laterId = later->GetId();
  FileTransactionManager* manager = index_->Manager();
  ASSERT_GE(manager->Begin(nullptr, 0, 1), 0);
  // The order of the changes differs from the order in which the leaves were made, so a write-back
  // that relied on creation order would show up here.
  const std::pair<IndObj*, uint32_t> changes[] = {{later, 40}, {kept, 10}, {destroyed, 30}, {written, 20}};
  for (const auto& change : changes) {
    std::string key = Key(change.second);
    ASSERT_EQ(change.first->SetKeyAt(nullptr, 0, Bytes(key)), 0);
  }
  EXPECT_EQ(cache.DirtyCount(), 4u);
  // The second argument decides who owns the node afterwards: with 1 the object survives and
  // belongs to the caller, with 0 it is destroyed and its pointer is dead.
  ASSERT_EQ(cache.Drop(kept, 1), 0);
  ASSERT_EQ(cache.Drop(destroyed, 0), 0);
  // The dropped but kept node still counts as dirty; only the destroyed one is subtracted. The 3
  // are kept, written and later, although the write-back reaches just the last two.
  EXPECT_EQ(cache.DirtyCount(), 3u);
  EXPECT_EQ(cache.WriteBackAll(), 0);
  EXPECT_EQ(FirstKeyOnDisk(writtenId), 20u);
  EXPECT_EQ(FirstKeyOnDisk(laterId), 40u);
  // The records of both dropped nodes keep the keys NewLeaf gave them, 3 and 1, as their changes
  // to 30 and 10 were not written.
  EXPECT_EQ(FirstKeyOnDisk(destroyedId), 3u);
  EXPECT_EQ(FirstKeyOnDisk(keptId), 1u);
  EXPECT_EQ(kept->IsDirty(), 1);
  EXPECT_EQ(written->IsDirty(), 0);
  EXPECT_EQ(later->IsDirty(), 0);
  // The owner of the kept node destroys it dirty; later changes are written.
  delete kept;
  std::string key = Key(21);
  ASSERT_EQ(written->SetKeyAt(nullptr, 0, Bytes(key)), 0);
  EXPECT_EQ(cache.WriteBackAll(), 0);
  EXPECT_EQ(FirstKeyOnDisk(writtenId), 21u);
  EXPECT_EQ(FirstKeyOnDisk(keptId), 1u);
  EXPECT_GE(manager->Commit(nullptr, 0, 1), 0);
  written->Release(nullptr);
  later->Release(nullptr);
}

// Inside a file transaction a write-back writes the nodes that are dirty at
// that moment: a dirty node written by its own store or discarded before it
// is not written again (nor touched once destroyed), and a node dirtied
// again after one write-back is written by the next.
TEST_F(CacheTest, WriteBackWritesTheNodesDirtyAtThatMoment) {
  TreeSetup setup;
  setup.transactions = true;
  setup.limit = 8;
  Make(setup);
  XObjMgr& cache = *index_->cache;
  std::vector<IndObj*> leaves;
  std::vector<uint32_t> ids;
  for (uint32_t n = 0; n < 5; ++n) {
    leaves.push_back(NewLeaf(n));
    ids.push_back(leaves.back()->GetId());
  }
  FileTransactionManager* manager = index_->Manager();
  ASSERT_GE(manager->Begin(nullptr, 0, 1), 0);
  for (uint32_t n = 0; n < 5; ++n) {
    std::string key = Key(100 + n);
    ASSERT_EQ(leaves[n]->SetKeyAt(nullptr, 0, Bytes(key)), 0);
    ASSERT_EQ(cache.WriteOrDefer(nullptr, leaves[n]), 0);
  }
  EXPECT_EQ(cache.DirtyCount(), 5u);
  // Store writes at once even inside the transaction, while Discard gives the change up along with
  // the node. That takes the dirty count from 5 to 3: leaves 0, 2 and 4. leaves[3] is not used
  // again, so the loops below skip index 3.
  ASSERT_EQ(leaves[1]->Store(nullptr), 0);
  ASSERT_EQ(leaves[3]->Discard(nullptr, 0), 0);
  EXPECT_EQ(cache.DirtyCount(), 3u);
  EXPECT_EQ(cache.WriteBackAll(), 0);
  EXPECT_EQ(cache.DirtyCount(), 0u);
  // Leaf 1 is checked too: its 101 comes from its own Store, the others' 100, 102 and 104 from the
  // write-back.
  for (uint32_t n : {0u, 1u, 2u, 4u}) {
    EXPECT_EQ(FirstKeyOnDisk(ids[n]), 100 + n) << n;
    EXPECT_EQ(leaves[n]->IsDirty(), 0) << n;
  }
  std::string key = Key(200);
  ASSERT_EQ(leaves[2]->SetKeyAt(nullptr, 0, Bytes(key)), 0);
  ASSERT_EQ(cache.WriteOrDefer(nullptr, leaves[2]), 0);
  // The file still holds the 102 of the first write-back; the deferred 200 arrives only with the
  // second.
  EXPECT_EQ(FirstKeyOnDisk(ids[2]), 102u);
  EXPECT_EQ(cache.WriteBackAll(), 0);
  EXPECT_EQ(FirstKeyOnDisk(ids[2]), 200u);
  EXPECT_GE(manager->Commit(nullptr, 0, 1), 0);
  for (uint32_t n : {0u, 1u, 2u, 4u}) leaves[n]->Release(nullptr);
}

// At its last release a node that the table holds under its block id joins
// the released nodes; one that left the table (dropped and kept, discarded
// keeping its id) is destroyed. Nodes that exchanged their ids are held
// under the new ones, also when one of them had left the table before.
TEST_F(CacheTest, TheLastReleaseKeepsTheNodesTheTableHolds) {
  struct Case {
    const char* name;
    std::function<void(XObjMgr&, IndObj*, IndObj*)> change;
    uint32_t released, cached;
    char atA, atB;  // the node held under a's and b's first id ('-': none)
  };
  const Case cases[] = {
      {"unchanged", [](XObjMgr&, IndObj*, IndObj*) {}, 2, 2, 'a', 'b'},
      {"dropped and kept", [](XObjMgr& cache, IndObj* a, IndObj*) { ASSERT_EQ(cache.Drop(a, 1), 0); }, 1, 1, '-', 'b'},
      {"discarded keeping its id", [](XObjMgr&, IndObj* a, IndObj*) { ASSERT_EQ(a->Discard(nullptr, 1), 0); }, 1, 1,
       '-', 'b'},
      {"ids exchanged", [](XObjMgr& cache, IndObj* a, IndObj* b) { ASSERT_EQ(cache.SwapIds(a, b), 0); }, 2, 2, 'b',
       'a'},
      {"ids exchanged with a dropped node",
       [](XObjMgr& cache, IndObj* a, IndObj* b) {
         ASSERT_EQ(cache.Drop(b, 1), 0);
         ASSERT_EQ(cache.SwapIds(a, b), 0);
       },
       2, 2, 'b', 'a'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    index_ = std::make_unique<IndexFile>(Path(std::string(c.name) + ".idx"));
    ASSERT_EQ(index_->Create(TreeSetup{}), 0);
    XObjMgr& cache = *index_->cache;
    IndObj* a = NewLeaf(1);
    IndObj* b = NewLeaf(2);
    const uint32_t idA = a->GetId(), idB = b->GetId();
    c.change(cache, a, b);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(a->Release(nullptr), 0);
    EXPECT_EQ(b->Release(nullptr), 0);
    EXPECT_EQ(cache.ReleasedCount(), c.released);
    EXPECT_EQ(cache.CachedCount(), c.cached);
    auto holder = [&](uint32_t id) -> char {
      XObj* node = cache.Find(id);
      return node == nullptr ? '-' : node == a ? 'a' : node == b ? 'b' : '?';
    };
    EXPECT_EQ(holder(idA), c.atA);
    EXPECT_EQ(holder(idB), c.atB);
    index_.reset();
  }
}

// A write-back that found nothing to write leaves the next one to find what
// changed after it: a node marked dirty, and changed nodes released inside
// the transaction (parked), which the write-back writes and trims down to
// the limit among the released nodes. Each case starts behind a write-back
// of the clean cache, and the next cycle of a case behind its own.
TEST_F(CacheTest, AWriteBackAfterOneThatFoundNothingWritesWhatChangedSince) {
  const struct {
    const char* name;
    bool release;  // released before the write-back (parked), else kept linked
  } cases[] = {{"marked dirty", false}, {"released changed", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XObjMgr& cache = MakeTransactional(1, std::string(c.name) + ".idx");
    IndObj* leaves[2] = {NewLeaf(1), NewLeaf(2)};
    const uint32_t ids[2] = {leaves[0]->GetId(), leaves[1]->GetId()};
    FileTransactionManager* manager = index_->Manager();
    ASSERT_GE(manager->Begin(nullptr, 0, 1), 0);
    for (uint32_t cycle = 0; cycle < 2; ++cycle) {
      EXPECT_EQ(cache.WriteBackAll(), 0);  // nothing dirty
      const uint32_t base = 10 * (cycle + 1);
      for (uint32_t n = 0; n < 2; ++n) {
        if (cycle == 1 && c.release) {
          // The evicted node comes back from the file's level.
          int error = 0;
          XObj* node = cache.GetObj(nullptr, ids[n], X_CLASS_INDEX, 0, error);
          ASSERT_NE(node, nullptr);
          leaves[n] = node->AsIndObj();
        }
        std::string key = Key(base + n);
        ASSERT_EQ(leaves[n]->SetKeyAt(nullptr, 0, Bytes(key)), 0);
        ASSERT_EQ(cache.WriteOrDefer(nullptr, leaves[n]), 0);
        if (c.release) {
          ASSERT_EQ(leaves[n]->Release(nullptr), 0);
        }
      }
      EXPECT_EQ(cache.DirtyCount(), 2u);
      EXPECT_EQ(FirstKeyOnDisk(ids[0]), cycle == 0 ? 1u : 10u);
      EXPECT_EQ(cache.WriteBackAll(), 0);
      EXPECT_EQ(cache.DirtyCount(), 0u);
      for (uint32_t n = 0; n < 2; ++n) EXPECT_EQ(FirstKeyOnDisk(ids[n]), base + n) << n;
      // Released and written, the two nodes are trimmed to the limit of one.
      EXPECT_EQ(cache.ReleasedCount(), c.release ? 1u : 0u);
    }
    EXPECT_GE(manager->Commit(nullptr, 0, 1), 0);
    if (!c.release)
      for (IndObj* leaf : leaves) leaf->Release(nullptr);
  }
}

// A new limit is not taken while a dirty node exists. SetLimit returns 0 even then, so a caller
// has to ask GetLimit whether the change took effect.
TEST_F(CacheTest, SetLimitWaitsForDirtyNodes) {
  TreeSetup setup;
  setup.limit = 8;
  Make(setup);
  XObjMgr& cache = *index_->cache;
  std::vector<IndObj*> nodes;
  for (uint32_t n = 0; n < 4; ++n) nodes.push_back(NewLeaf(n));
  for (IndObj* node : nodes) node->Release(nullptr);
  // The node is already released but still cached, as 4 released nodes are within the limit of 8,
  // so the pointer is valid.
  cache.SetDirty(nullptr, nodes[3]);
  EXPECT_EQ(cache.SetLimit(1), 0);
  EXPECT_EQ(cache.GetLimit(), 8u);
  EXPECT_EQ(cache.ReleasedCount(), 4u);
  EXPECT_EQ(cache.WriteBackAll(), 0);
  EXPECT_EQ(cache.SetLimit(1), 0);
  EXPECT_EQ(cache.GetLimit(), 1u);
  // Going from 4 released nodes to a limit of 1 evicts the three least recently released and
  // leaves nodes[3], the last one released.
  EXPECT_EQ(cache.ReleasedCount(), 1u);
  EXPECT_EQ(cache.FirstReleased(), nodes[3]);
}

// SetStamp sets the stamp and the change counter together. The counter goes from 0xFFFFFFFE to
// 0xFFFFFFFF and then to 1, passing over 0, which Clear takes as "keep the stamp".
TEST_F(CacheTest, ChangeCounterWrapsToOne) {
  Make();
  XObjMgr& cache = *index_->cache;
  cache.SetStamp(0xFFFFFFFEu);
  EXPECT_EQ(cache.ChangeCounter(), 0xFFFFFFFEu);
  EXPECT_EQ(cache.GetStampValue(), 0xFFFFFFFEu);
  EXPECT_EQ(cache.Touch(), 0xFFFFFFFFu);
  EXPECT_EQ(cache.Touch(), 1u);
  EXPECT_EQ(cache.ChangeCounter(), 1u);
}

TEST_F(CacheTest, FetchChecksTheNodeKind) {
  Make();
  XObjMgr& cache = *index_->cache;
  IndObj* leaf = NewLeaf(1);
  const uint32_t id = leaf->GetId();
  int error = 0;
  EXPECT_EQ(cache.GetObj(nullptr, id, X_CLASS_DUP, 0, error), nullptr);
  EXPECT_EQ(error, ERR_X_WRONG_NODE_KIND);
  // The refused fetch must not leave a link behind, or the leaf could never reach its last
  // release.
  EXPECT_EQ(leaf->GetLinkCount(), 1);
  // A duplicate list node cached as such is no index node; one not cached
  // becomes what its kind byte says.
  XObj* made = cache.GetObj(nullptr, 0, X_CLASS_DUP, XN_KIND_DUP, error);
  ASSERT_NE(made, nullptr);
  ASSERT_NE(made->AsDupNode(), nullptr);
  ASSERT_EQ(made->Store(nullptr), 0);
  const uint32_t dupId = made->GetId();
  EXPECT_EQ(cache.GetObj(nullptr, dupId, X_CLASS_INDEX, 0, error), nullptr);
  EXPECT_EQ(error, ERR_X_WRONG_NODE_KIND);
  made->Release(nullptr);
  // Emptying the cache forces the next fetch to build the node from its record. The leaf is still
  // linked here and is destroyed with the rest, so it is neither used nor released afterwards.
  cache.Clear(0);
  XObj* fetched = cache.GetObj(nullptr, dupId, X_CLASS_DUP, 0, error);
  ASSERT_NE(fetched, nullptr) << error;
  EXPECT_NE(fetched->AsDupNode(), nullptr);
  fetched->Release(nullptr);
  // The same class with a level instead of XN_KIND_DUP makes an inner node of a duplicate tree.
  // The level 3 is stored as the node's kind, and the fetch after the clear has to find it there.
  XObj* inner = cache.GetObj(nullptr, 0, X_CLASS_DUP, 3, error);
  ASSERT_NE(inner->AsIndDupObj(), nullptr);
  ASSERT_EQ(inner->Store(nullptr), 0);
  const uint32_t innerId = inner->GetId();
  inner->Release(nullptr);
  cache.Clear(0);
  fetched = cache.GetObj(nullptr, innerId, X_CLASS_DUP, 0, error);
  ASSERT_NE(fetched, nullptr) << error;
  ASSERT_NE(fetched->AsIndDupObj(), nullptr);
  EXPECT_EQ(fetched->GetLevel(), 3);
  EXPECT_EQ(fetched->AsIndDupObj()->GetKeyLength(), XN_DUP_TREE_KEY_LENGTH);
  fetched->Release(nullptr);
}

TEST_F(CacheTest, RegistrationsAndStamps) {
  Make();
  XObjMgr& cache = *index_->cache;
  IndObj* leaf = NewLeaf(5);
  const uint32_t id = leaf->GetId();
  // The Store in NewLeaf has already registered the leaf, so a second registration is refused.
  EXPECT_EQ(cache.Register(nullptr, leaf), ERR_X_DOUBLE_REGISTRATION);
  // A new stamp makes the cached node stale: the next fetch reads it again.
  leaf->Release(nullptr);
  ASSERT_NE(cache.Find(id), nullptr);
  std::vector<unsigned char> buffer(index_->file.recHdSize + 498u);
  uint32_t got = 0;
  ASSERT_EQ(BlkCRead(index_->Handle(), id, static_cast<uint32_t>(buffer.size()), buffer.data(), got, BLK_KIND_USER,
                     nullptr), 0);
  // Changes the last byte of the first key in the record, behind the cache's back: key 5 becomes
  // 77 in the file while the cached node still holds 5. The record header read above is written
  // back unchanged.
  buffer[index_->file.recHdSize + XN_LEAF_HEADER + 7] = 77;
  ASSERT_EQ(BlkCUpd(index_->Handle(), id, static_cast<uint32_t>(buffer.size()), buffer.data(), BLK_KIND_USER,
                    nullptr), 0);
  int error = 0;
  XObj* same = cache.GetObj(nullptr, id, X_CLASS_INDEX, 0, error);
  EXPECT_EQ(same->AsIndObj()->KeyAt(0, error)[7], 5);
  same->Release(nullptr);
  // The cached node now carries an older stamp than the cache, so the fetch reads the record again
  // and sees 77. Before this line the same fetch returned the cached 5.
  cache.SetStamp(9);
  same = cache.GetObj(nullptr, id, X_CLASS_INDEX, 0, error);
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->GetStamp(), 9u);
  EXPECT_EQ(same->AsIndObj()->KeyAt(0, error)[7], 77);
  // Drop and a second drop.
  EXPECT_EQ(cache.Drop(same, 1), 0);
  EXPECT_EQ(cache.Drop(same, 1), ERR_X_NOT_REGISTERED);
  // The dropped node is the caller's; registering it again puts it back into the cache before its
  // link is released.
  EXPECT_EQ(cache.Register(nullptr, same), 0);
  same->Release(nullptr);
}

// The report compares two counts: "actual" is the number of cached nodes, "cachedNum" the number
// of released ones. With one leaf linked and one released they are 2 and 1, and "rid" is the tree
// id 7 of the default setup.
TEST_F(CacheTest, ClearWithALinkedNodeReportsTheCache) {
  Make();
  XObjMgr& cache = *index_->cache;
  IndObj* kept = NewLeaf(1);
  NewLeaf(2)->Release(nullptr);
  (void)kept;  // destroyed by the clear
  EXPECT_EQ(cache.Clear(33), 0);
  ASSERT_EQ(index_->sink.texts.size(), 1u);
  EXPECT_EQ(index_->sink.texts[0], "Index cache corrupted rid 7 actual 2 cachedNum 1");
  EXPECT_EQ(cache.CachedCount(), 0u);
  EXPECT_EQ(cache.ReleasedCount(), 0u);
  EXPECT_EQ(cache.GetStampValue(), 33u);
  // Nothing to report when every cached node is released.
  NewLeaf(3)->Release(nullptr);
  EXPECT_EQ(cache.Clear(0), 0);
  EXPECT_EQ(index_->sink.texts.size(), 1u);
  // The 0 given to the second Clear left the stamp at 33.
  EXPECT_EQ(cache.GetStampValue(), 33u);
}

TEST_F(CacheTest, StatisticsAndTheirSaveSlots) {
  Make();
  XObjMgr& cache = *index_->cache;
  cache.SetStat(0, 10);
  cache.AddStat(1, 5);
  // The counters are unsigned, so taking 1 from a counter at 0 wraps to 0xFFFFFFFF.
  cache.SubStat(2, 1);
  cache.SaveStats(1);
  cache.AddStat(0, 1);
  cache.SaveStats(2);
  // Slots 1 and 2 hold the saved values. Saving to 3 must not disturb slot 1, which still gives
  // back 10 below, and restoring from 0 changes nothing, so counter 0 stays at the 11 from slot 2.
  cache.SaveStats(3);
  cache.SetStat(0, 0);
  cache.RestoreStats(1);
  EXPECT_EQ(cache.GetStat(0), 10u);
  EXPECT_EQ(cache.GetStat(1), 5u);
  EXPECT_EQ(cache.GetStat(2), 0xFFFFFFFFu);
  cache.RestoreStats(2);
  EXPECT_EQ(cache.GetStat(0), 11u);
  cache.RestoreStats(0);
  EXPECT_EQ(cache.GetStat(0), 11u);
}

namespace {
// Global because the callback has no other way to reach the frame it jumps to. The buffer is valid
// only while AssertionOf is running.
sigjmp_buf assertJump;
std::string assertText;
// Jumps out instead of returning, so the code behind the failed assertion does not run and the
// cache stays as it was at that moment. The text is stored before the jump because it has to
// outlive this frame.
void CatchAssert(const char* expression, const char* file, int) {
  assertText = std::string(expression) + " @ " + file;
  siglongjmp(assertJump, 1);
}
// Runs `call` with assertions caught; the text of the one that failed.
template <typename Call>
std::string AssertionOf(Call call) {
  // The callback stays installed after the return, which is why the tests use this helper inside
  // InChild. If no assertion fails, the result is whatever assertText held before, which is empty
  // at first.
  SetFatalErrorCallback(CatchAssert);
  if (sigsetjmp(assertJump, 1) == 0) call();
  return assertText;
}
}  // namespace

// The first release takes the only link, but the leaf stays cached under the default limit of 64,
// so the second call works on a live object and trips over the link count of 0.
TEST_F(CacheTest, ReleaseOfANodeWithoutLinksAsserts) {
  Make();
  std::string text = InChild([&]() {
    IndObj* leaf = NewLeaf(1);
    leaf->Release(nullptr);
    return AssertionOf([&]() { leaf->Release(nullptr); });
  });
  EXPECT_EQ(text, "pObj->GetLinkCount() != 0 @ src\\xobjmgr");
}

TEST_F(CacheTest, StaleDirtyNodeAsserts) {
  Make();
  std::string text = InChild([&]() {
    IndObj* leaf = NewLeaf(1);
    index_->cache->SetDirty(nullptr, leaf);
    // The new stamp makes the cached leaf stale while it holds an unwritten change. Reading the
    // record again would lose that change, so the fetch asserts instead.
    index_->cache->SetStamp(5);
    int error = 0;
    return AssertionOf([&]() { index_->cache->GetObj(nullptr, leaf->GetId(), X_CLASS_INDEX, 0, error); });
  });
  EXPECT_EQ(text, "!pObj->IsDirty() @ src\\xobjmgr");
}

TEST_F(CacheTest, AFailedEvictionWritePutsTheNodeBackAtTheFront) {
  TreeSetup setup;
  setup.limit = 1;
  Make(setup);
  std::string text = InChild([&]() {
    XObjMgr& cache = *index_->cache;
    IndObj* a = NewLeaf(1);
    IndObj* b = NewLeaf(2);
    std::vector<unsigned char> bytes(index_->file.recHdSize + 498u);
    // The record of a goes away behind the cache; its write fails with the
    // code the file also gives where it refuses access, which the release
    // answers.
    BlkCDelet(index_->Handle(), a->GetId(), static_cast<uint32_t>(bytes.size()), bytes.data(), nullptr);
    cache.SetDirty(nullptr, a);
    a->Release(nullptr);
    int answer = 0;
    std::string out = AssertionOf([&]() { answer = b->Release(nullptr); });
    out += "answer " + std::to_string(answer);
    out += cache.FirstReleased() == a ? " front" : " other";
    out += a->IsDirty() ? " dirty" : " clean";
    out += " released " + std::to_string(cache.ReleasedCount()) + " cached " + std::to_string(cache.CachedCount());
    return out;
  });
  EXPECT_EQ(text, "answer -305 front dirty released 2 cached 2");
}

// Sixteen leaves share room for 8 released ones, so the threads keep evicting nodes that others
// fetch again.
TEST_F(CacheTest, ThreadsShareTheCache) {
  TreeSetup setup;
  setup.limit = 8;
  Make(setup);
  ASSERT_EQ(index_->file.multiThread, 1);
  XObjMgr& cache = *index_->cache;
  std::vector<uint32_t> ids;
  for (uint32_t n = 0; n < 16; ++n) {
    IndObj* leaf = NewLeaf(n);
    ids.push_back(leaf->GetId());
    leaf->Release(nullptr);
  }
  std::vector<std::thread> threads;
  // One counter per thread, so the threads need no lock to record a mismatch.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t]() {
      for (int i = 0; i < 400; ++i) {
        // 7 and 16 have no common factor, so each thread steps through all 16 leaves; t * 3 starts
        // the threads at 0, 3, 6 and 9.
        const uint32_t n = static_cast<uint32_t>((i * 7 + t * 3) % 16);
        int error = 0;
        XObj* node = cache.GetObj(nullptr, ids[n], X_CLASS_INDEX, 0, error);
        if (node == nullptr || Number(node->AsIndObj()->KeyAt(0, error)) != n) ++wrong[t];
        if (node != nullptr) node->Release(nullptr);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
  // Every fetch was paired with a release, so a difference between the two counts would mean a
  // lost link.
  EXPECT_EQ(cache.ReleasedCount(), cache.CachedCount());
  EXPECT_LE(cache.CachedCount(), 8u);
}

// A walk's hold keeps the cache and its file from other threads; they get
// both while an Outside gives the hold up, and after its Give or end. A
// hold that gave nothing up leaves the other thread waiting (the test hangs).
TEST_F(CacheTest, WalkHoldGivesCacheAndFileUpOutsideAndAtItsEnd) {
  TreeSetup setup;
  setup.limit = 8;
  Make(setup);
  ASSERT_EQ(index_->file.multiThread, 1);
  XObjMgr& cache = *index_->cache;
  IndObj* leaf = NewLeaf(1);
  const uint32_t id = leaf->GetId();
  leaf->Release(nullptr);
  const ZrMTObj* file = cache.File()->adam->GetMtObj();
  // A fetch of the leaf by another thread, under the file's section.
  const auto elsewhere = [&] {
    bool fetched = false;
    std::thread([&] {
      ZrAutoSync sync(file);
      int error = 0;
      XObj* node = cache.GetObj(nullptr, id, X_CLASS_INDEX, 0, error);
      fetched = node != nullptr;
      if (node != nullptr) node->Release(nullptr);
    }).join();
    return fetched;
  };
  {
    XWalkHold hold;
    hold.Take(&cache);
    int error = 0;
    XObj* node = cache.GetObj(nullptr, id, X_CLASS_INDEX, 0, error);
    ASSERT_NE(node, nullptr);
    node->Release(nullptr);
    {
      XWalkHold::Outside outside(&hold);
      EXPECT_TRUE(elsewhere());
    }
    hold.Give();
    EXPECT_TRUE(elsewhere());
    hold.Take(&cache);
  }
  EXPECT_TRUE(elsewhere());
  XWalkHold::Outside none(nullptr);
  EXPECT_TRUE(elsewhere());
}

TEST_F(CacheTest, LeafLinksOfDuplicateListNodes) {
  Make(WithDuplicates(10));
  int error = 0;
  XObjMgr& cache = *index_->cache;
  XObj* left = cache.GetObj(nullptr, 0, X_CLASS_DUP, XN_KIND_DUP, error);
  XObj* right = cache.GetObj(nullptr, 0, X_CLASS_DUP, XN_KIND_DUP, error);
  ASSERT_EQ(left->LinkBetween(nullptr, nullptr, nullptr), 0);
  // The arguments after the first are the left and right neighbours, with null for an end of the
  // chain. A new node has its id and record after this call, since links() below reads it by id.
  ASSERT_EQ(right->LinkBetween(nullptr, left, nullptr), 0);
  XObj* middle = cache.GetObj(nullptr, 0, X_CLASS_DUP, XN_KIND_DUP, error);
  ASSERT_EQ(middle->LinkBetween(nullptr, left, right), 0);
  // Reads the links from the file, so it also proves that the neighbours' changed links were
  // written, not just set in memory.
  auto links = [&](XObj* node) {
    std::string image = index_->Image(node->GetId(), 498);
    return std::make_pair(Long(image, XD_PREV, 1), Long(image, XD_NEXT, 1));
  };
  EXPECT_EQ(links(left), std::make_pair(0u, middle->GetId()));
  EXPECT_EQ(links(middle), std::make_pair(left->GetId(), right->GetId()));
  EXPECT_EQ(links(right), std::make_pair(middle->GetId(), 0u));
  ASSERT_EQ(middle->Unlink(nullptr, left, right), 0);
  EXPECT_EQ(links(left), std::make_pair(0u, right->GetId()));
  EXPECT_EQ(links(right), std::make_pair(left->GetId(), 0u));
  // Free gives up the record and resets the id to 0, but the object lives on and its link still
  // has to be released below.
  ASSERT_EQ(middle->Free(nullptr), 0);
  EXPECT_EQ(middle->GetId(), 0u);
  for (XObj* node : {left, middle, right}) node->Release(nullptr);
}

// A lookup by block id answers the node the table holds at that moment,
// after ids exchanged, a node dropped and registered again, a record
// discarded and the table cleared.
TEST_F(CacheTest, LookupsFollowEveryChangeOfTheTable) {
  Make();
  XObjMgr& cache = *index_->cache;
  IndObj* a = NewLeaf(1);
  IndObj* b = NewLeaf(2);
  const uint32_t idA = a->GetId(), idB = b->GetId();
  EXPECT_EQ(cache.Find(idA), a);
  EXPECT_EQ(cache.Find(idB), b);
  ASSERT_EQ(cache.SwapIds(a, b), 0);
  EXPECT_EQ(cache.Find(idA), b);
  EXPECT_EQ(cache.Find(idB), a);
  ASSERT_EQ(cache.SwapIds(a, b), 0);
  EXPECT_EQ(cache.Find(idA), a);
  EXPECT_EQ(cache.Find(idB), b);
  ASSERT_EQ(cache.Drop(a, 1), 0);
  EXPECT_EQ(cache.Find(idA), nullptr);
  EXPECT_EQ(cache.Find(idB), b);
  ASSERT_EQ(cache.Register(nullptr, a), 0);
  EXPECT_EQ(cache.Find(idA), a);
  ASSERT_EQ(cache.Discard(nullptr, b, 1), 0);
  EXPECT_EQ(cache.Find(idB), nullptr);
  b->Release(nullptr);
  a->Release(nullptr);
  ASSERT_EQ(cache.Clear(0), 0);
  EXPECT_EQ(cache.Find(idA), nullptr);
}

// The table answers every lookup as a plain map of block ids would, while
// nodes come, go, are replaced and change ids: among ids that share the
// table's lookup slots (ids 256 apart, id 0 among them), and among many ids,
// neighbours and ids far apart, which make the table grow and move the
// slots behind a removed one. A lookup that wrongly finds no node would have
// a search read a stale record in place. A walk visits each node held once.
TEST_F(CacheTest, TheTableAnswersAsAMapOfBlockIds) {
  Make();
  struct Case {
    const char* name;
    std::vector<uint32_t> ids;
    int nodes;
    int steps;
  };
  std::vector<uint32_t> many;
  for (uint32_t n = 1; n <= 200; ++n) many.push_back(n);
  for (uint32_t n = 1; n <= 100; ++n) many.push_back(n * 7919);
  for (uint32_t n = 1; n <= 100; ++n) many.push_back(n * 256 + 3);
  const Case cases[] = {{"sharing lookup slots", {0, 256, 512, 768, 7, 263, 519, 1031}, 6, 2000},
                        {"many ids", many, 300, 20000}};
  for (const Case& c : cases) {
    std::vector<XObj*> nodes;
    for (int n = 0; n < c.nodes; ++n) {
      int error = 0;
      nodes.push_back(index_->cache->GetObj(nullptr, 0, X_CLASS_INDEX, 0, error));
      ASSERT_NE(nodes.back(), nullptr);
    }
    XObjCacheImpl table;
    std::map<uint32_t, XObj*> model;
    std::mt19937 random(36);
    const auto check = [&](int step) {
      for (uint32_t id : c.ids) {
        auto found = model.find(id);
        table.Prefetch(id);  // a hint, also on an empty table, changes no answer
        ASSERT_EQ(table.Get(id), found != model.end() ? found->second : nullptr)
            << c.name << ", step " << step << " id " << id;
      }
      ASSERT_EQ(table.Count(), model.size()) << c.name << ", step " << step;
    };
    // Where each node is held, if anywhere.
    std::map<XObj*, uint32_t> at;
    for (int step = 0; step < c.steps; ++step) {
      XObj* node = nodes[random() % nodes.size()];
      const uint32_t id = c.ids[random() % c.ids.size()];
      const bool held = at.count(node) != 0;
      switch (random() % 3) {
        case 0: {  // the node goes in under its own id, replacing any other
          if (held) break;
          XObj* replaced = nullptr;
          ASSERT_EQ(table.Put(node, replaced), 0);
          auto previous = model.find(node->GetId());
          ASSERT_EQ(replaced, previous != model.end() ? previous->second : nullptr) << c.name;
          if (replaced != nullptr) at.erase(replaced);
          model[node->GetId()] = node;
          at[node] = node->GetId();
          break;
        }
        case 1: {  // the node moves to another id, replacing the node there
          if (!held || model.count(id) != 0) break;
          model.erase(node->GetId());
          ASSERT_EQ(table.ReKey(node, id), 0);
          model[id] = node;
          at[node] = id;
          break;
        }
        default: {  // the id's node leaves
          auto found = model.find(id);
          ASSERT_EQ(table.Remove(id), found != model.end() ? found->second : nullptr) << c.name;
          if (found != model.end()) {
            at.erase(found->second);
            model.erase(found);
          }
          break;
        }
      }
      check(step);
    }
    struct Walk : XObjVisitor {
      int Visit(XObj* node) override {
        visited.push_back(node);
        return 0;
      }
      std::vector<XObj*> visited;
    } walk;
    ASSERT_EQ(table.ForEach(walk), 0);
    std::vector<XObj*> held;
    for (const auto& entry : model) held.push_back(entry.second);
    std::sort(held.begin(), held.end());
    std::sort(walk.visited.begin(), walk.visited.end());
    EXPECT_EQ(walk.visited, held) << c.name;
    for (const auto& entry : model) table.Remove(entry.first);
    model.clear();
    check(-1);
    for (XObj* node : nodes) node->Release(nullptr);
  }
}
