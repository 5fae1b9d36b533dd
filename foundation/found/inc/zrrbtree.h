// ZrRBTree, the in-memory ordered container of the framework: a red-black
// tree of fixed-size elements in the order of the container's compare
// callback. Nodes come from an entry cache and have no parent links (walks
// keep an explicit path); ascending inserts go straight behind the maximum;
// the container flags set the duplicate policy; iterators notice when the
// tree changed under them. A node is a left-child word whose bit 0 is the
// colour (1 red), the right child and then the element, 16 bytes behind the
// node's start.
#ifndef ZRRBTREE_H
#define ZRRBTREE_H

#include <cstdint>

#include "zrcontainer.h"
#include "zrentrycache.h"

class ZrRBTree;

class ZrRBTreeParameter : public ZrVParameter {
 public:
  ~ZrRBTreeParameter() override;
  int GetType() const override { return 1; }
};

// A path from the root: nodes[0] is a null bottom mark, nodes[1] the root,
// nodes[top] the node the path leads to (top 0: none). 63 levels hold any
// tree of fewer than 2^31 elements.
struct ZrRBTreePath {
  static const int kSize = 64;
  void* nodes[kSize] = {nullptr};
  int top = 0;
};

class ZrRBTreeIterator : public ZrVIterator {
 public:
  ZrRBTreeIterator(ZrRBTree* tree, ZrTransactionContext* context);
  ZrRBTreeIterator(const ZrRBTreeIterator& other) = default;
  ZrRBTreeIterator& operator=(const ZrRBTreeIterator& other) = default;
  ~ZrRBTreeIterator() override;

  // A new copy (into null), or `into`, which must iterate a red-black tree
  // (else null), overwritten with this iterator's state.
  ZrVIterator* Clone(ZrVIterator* into) override;
  // On the leftmost node (-521 on an empty tree) or the rightmost (-522);
  // nothing while unbound.
  int First() override;
  int Last() override;
  // To the in-order neighbour; from before the first entry Next starts at
  // the first (-522 on an empty tree), from behind the last Prior starts at
  // the last (-521). -513 (status -523) when the tree changed meanwhile.
  int Next() override;
  int Prior() override;
  // The current node; -513 in status when the tree changed.
  const void* GetEntry(int& status, ZrVParameter* parameter) const override;
  // Deletes the current element and stands on its neighbour: the previous
  // one with flag value 1, else the next. -2099 (ERR_ZR_INTERNAL) when the
  // neighbour cannot be found again. Returns the new status.
  int DeleteElement(uint16_t flags, ZrVParameter* parameter) override;

  uint32_t GetSeenModifications() const { return seen_; }

 private:
  friend class ZrRBTree;
  ZrRBTree* Tree() const;
  // Stands on the path's top node as of the tree's current state.
  void StandOnPath();
  // The status of a walk step from a stale position.
  int Stale();
  // First (first) or Last, Next (forward) or Prior.
  int End(bool first);
  int Move(bool forward);

  ZrRBTreePath path_;
  uint32_t seen_ = 0;  // modification count when last positioned
};

class ZrRBTree : public ZrVContainer {
 public:
  // Insert flag: an element that compares equal goes before the equal ones.
  static const uint16_t kInsertBefore = 4;
  // Search flags.
  static const uint16_t kSearchLast = 0x10;      // last of equal elements; deletion takes the successor
  static const uint16_t kSearchBefore = 0x20;    // on a miss: the greatest element before the key
  static const uint16_t kSearchAfter = 0x40;     // on a miss: the smallest element after the key
  static const uint16_t kSearchPosition = 0x100; // the entry the parameter's position names
  static const uint16_t kSearchDelete = 0x200;   // set by deletions

  // An empty tree; nodesPerBlock 0 takes the cache's default.
  ZrRBTree(uint32_t elementSize, uint16_t flags, uint32_t nodesPerBlock);
  ZrRBTree(const ZrRBTree&) = delete;
  ZrRBTree& operator=(const ZrRBTree&) = delete;
  // Releases every element and destroys the cache.
  ~ZrRBTree() override;

  int GetType() const override;
  // *removed (when not null) gets the element count; the release callback
  // runs for every element; all nodes return to the cache at once. 0.
  int Clear(ZrTransactionContext* context, uint32_t* removed, ZrVContainer* container) override;
  // Searches the source's current key and data. On a hit the result
  // iterator (when given) stands there and the result is 0. Otherwise -510,
  // and the result stands on the neighbour that flag 0x20 or 0x40 asks for
  // (-521 or -522 when there is none), or gets status -523 (-522 with
  // 0x100). A result that is not an iterator of this tree gives -2002.
  int SearchElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                    ZrVParameter* parameter, ZrVIterator* result) override;
  // A new element filled from the source's current key and data.
  int InsertElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                    ZrVParameter* parameter) override;
  // Deletes the element that a search with the source finds (-510 none).
  int DeleteElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                    ZrVParameter* parameter) override;
  const void* GetElementOfEntry(const void* entry) const override;
  ZrVIterator* CreateIterator(ZrTransactionContext* context) override;

  // A red node without children from the cache; null with -2030 when none.
  void* CreateEntry(int& err);
  // Inserts a node made by CreateEntry whose element is filled. On failure
  // the element is released and the node goes back to the cache.
  int InsertEntry(const void* entry, uint16_t flags, ZrVParameter* parameter);
  // Deletes this very node (-510 when it is not in the tree).
  int DeleteEntry(const void* entry, uint16_t flags, ZrVParameter* parameter);
  // 0 when sound; -1 red root, -2 red node with a red child, -3 paths with
  // different numbers of black nodes, -4 an element out of order, -5 a node
  // count that differs from the element count; or a callback's error.
  int CheckTree(ZrVParameter* parameter);
  // Walks every node for diagnostics; produces no output. 0.
  int OutTree(ZrVParameter* parameter);

  uint32_t GetModificationCount() const { return modifications_; }
  bool HasEqualKeys() const { return equalKeys_; }

  // The node layout, defined with the tree's code.
  struct Node;

 private:
  friend class ZrRBTreeIterator;
  struct Info;

  // Key and data of an element through the callbacks (-519: no data).
  int PartsOf(const void* element, const void** key, const void** data, ZrVParameter* parameter);
  int Compare(const ZrVIterator* source, const void* key, const void* data, const Node* node,
              ZrVParameter* parameter, int& keyResult, int& orderResult);
  // The duplicate policy against one node met on the way.
  int Admit(int keyResult, int orderResult);
  // Descends to the element that compares equal; path leads to the hit, or
  // to the last node met (lastOrder the last order result) when there is
  // none. `position` names one node among equal ones (null: any).
  int Find(const ZrVIterator* source, const void* key, const void* data, uint16_t flags,
           ZrVParameter* parameter, const void* position, ZrRBTreePath& path, Node*& hit, int& lastOrder);
  // The path to this very node, found by its own key.
  int PathTo(const Node* node, ZrVParameter* parameter, ZrRBTreePath& path);
  // Removes the node at the path's top, rebalancing; does not release it.
  void Unlink(ZrRBTreePath& path, uint16_t flags);
  void FixAfterInsert(ZrRBTreePath& path);
  void FixAfterUnlink(ZrRBTreePath& path, int parentIndex, bool leftSide);
  void Replace(Node* parent, Node* old, Node* replacement);
  void ReleaseAll(Node* node);
  int CheckSubtree(const Node* node, ZrVParameter* parameter, Info& info);
  // Order of element a against element b (a's key and data compared).
  int OrderOf(const Node* a, const Node* b, ZrVParameter* parameter, int& order);
  void FailInsert(Node* node);

  Node* root_ = nullptr;
  Node* maximum_ = nullptr;
  ZrEntryCache cache_;
  bool equalKeys_ = false;
  uint32_t modifications_ = 0;
};

#endif
