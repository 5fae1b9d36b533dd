// The tree checker: a depth-first walk over the nodes of one tree, going on
// into the duplicate list or tree below every leaf entry that carries one,
// with the generic node operations (entries, keys, children, leaf links and
// the node class's compare), so index trees and duplicate trees are checked
// by the same code. Every fault is one line through the file's report sink;
// the walk stops at the first fault other than an empty leaf.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "im.h"
#include "idxerrcodes.h"
#include "xnodeformat.h"
#include "xobj.h"

namespace {

// The codes of the check.
const int kBadRole = -514;         // a node neither inner nor leaf
const int kLastLinkSet = -1807;    // the last leaf has a next link
const int kLastPrevKey = -1808;    // a reference key not above the last key on its left
const int kFirstKey = -1809;       // a reference key above the first key of its subtree
const int kLeafLinks = -1810;      // the previous or next link of a leaf is wrong
const int kKeyOrder = -1811;       // two keys (values) out of order
const int kListHead = -1812;       // the first node of a duplicate list names the wrong last node
const int kInnerEmpty = -1813;     // an inner node without entries
const int kDepths = -1806;         // leaves at different depths

const size_t kKeyBytes = 256;
// The deepest walk: the generic layer's paths hold 100 levels.
const int kDeepest = 100;

// A key (or value) copied out of a node, with where it was.
struct HeldKey {
  unsigned char bytes[kKeyBytes] = {};
  uint32_t node = 0;
  int position = 0;
  bool held = false;

  void Take(XObj* from, uint16_t at, const unsigned char* key, uint32_t width) {
    std::memset(bytes, 0, sizeof bytes);
    std::memcpy(bytes, key, width < kKeyBytes ? width : kKeyBytes);
    node = from->GetId();
    position = at;
    held = true;
  }
};

// The bytes of one entry's key in a node of this engine.
uint32_t KeyWidth(XObj* node) {
  if (DupNode* dup = node->AsDupNode()) return dup->GetWidth();
  if (IndObj* index = node->AsIndObj()) return index->GetKeyLength();
  return 0;
}

// One structure's walk: the index tree, or one duplicate list or tree.
struct Walk {
  bool duplicate = false;  // keys are data values
  bool list = false;       // a duplicate list: each node a tree of one leaf
  bool equal = false;      // equal values admitted
  bool anyLeaf = false;
  int minDepth = 0;
  int maxDepth = 0;
  uint32_t prevLeaf = 0;     // the leaf visited last
  uint32_t prevLeafNext = 0; // its next link
  HeldKey previous;          // the key before in walk order
};

class TreeChecker {
 public:
  TreeChecker(IM& tree, IDM& idm, ZrTransactionContext* context, XCheckResults& results, bool equalValues)
      : tree_(tree), idm_(idm), context_(context), results_(results), equalValues_(equalValues),
        sink_(static_cast<XReportSink*>(tree.ReportSink())) {}

  int Run() {
    if (tree_.GetRoot() == 0) return 0;
    Walk walk;
    HeldKey first, last;
    int result = WalkNode(tree_.GetRoot(), 0, false, walk, first, last);
    if (result >= 0) result = EndWalk(walk, tree_.GetRoot(), "tree");
    if (walk.anyLeaf) {
      results_.minDepth = static_cast<uint32_t>(walk.minDepth);
      results_.maxDepth = static_cast<uint32_t>(walk.maxDepth);
      results_.leafDepth = static_cast<uint32_t>(walk.maxDepth);
    }
    return result;
  }

 private:
  int Report(int code, const char* format, ...) __attribute__((format(printf, 3, 4))) {
    if (sink_ != nullptr && sink_->report != nullptr) {
      char text[256];
      va_list arguments;
      va_start(arguments, format);
      std::vsnprintf(text, sizeof text, format, arguments);
      va_end(arguments);
      sink_->report(sink_->user, code, text);
    }
    return code;
  }
  static unsigned long Id(uint32_t id) { return id; }

  // The order of `key` against entry `position` of `node` (the node class's compare).
  int Order(XObj* node, uint16_t position, const HeldKey& key, int& order) {
    int beginning = 0;
    return node->CompareAt(position, key.bytes, nullptr, nullptr, order, beginning);
  }

  // The last leaf of a walk has no next link; its leaves share one depth.
  int EndWalk(const Walk& walk, uint32_t root, const char* what) {
    if (walk.anyLeaf && walk.prevLeafNext != 0)
      return Report(kLastLinkSet, "Error: the next leaf pointer in the last leaf of %s %lu is not null", what,
                    Id(root));
    if (walk.anyLeaf && walk.minDepth != walk.maxDepth) return kDepths;
    return 0;
  }

  int WalkNode(uint32_t id, int depth, bool belowLeaf, Walk& walk, HeldKey& first, HeldKey& last) {
    if (depth >= kDeepest) return ERR_X_STACK_ENTRY;
    int error = 0;
    ZrBPTreeNode* fetched = tree_.GetNode(context_, id, belowLeaf, error);
    if (fetched == nullptr) return error < 0 ? error : ERR_X_BLOCK_ZERO;
    XObj* node = static_cast<XObj*>(fetched);
    ++results_.nodes;
    int result;
    if (node->IsInner()) {
      result = WalkInner(node, depth, belowLeaf, walk, first, last);
    } else if (node->IsLeaf()) {
      result = WalkLeaf(node, depth, walk, first, last);
    } else {
      result = kBadRole;
    }
    node->Release(context_);
    return result;
  }

  // 1. Each child one level deeper; the reference keys against the subtrees
  // on both sides.
  int WalkInner(XObj* node, int depth, bool belowLeaf, Walk& walk, HeldKey& first, HeldKey& last) {
    const uint16_t count = node->GetEntryCount();
    if (count == 0) {
      if (tree_.GetElementCount() == 0) return kInnerEmpty;
      return Report(kInnerEmpty, "Error: inode %lu is empty", Id(node->GetId()));
    }
    HeldKey leftLast;
    for (uint16_t i = 0; i < count; ++i) {
      uint32_t child = 0;
      int result = node->ChildAt(i, child);
      if (result < 0) return result;
      HeldKey childFirst, childLast;
      result = WalkNode(child, depth + 1, belowLeaf, walk, childFirst, childLast);
      if (result < 0) return result;
      if (i == 0) {
        first = childFirst;
      } else {
        result = CheckReference(node, i, leftLast, childFirst, walk);
        if (result < 0) return result;
      }
      if (childLast.held) leftLast = childLast;
    }
    last = leftLast;
    return 0;
  }

  int CheckReference(XObj* node, uint16_t position, const HeldKey& leftLast, const HeldKey& childFirst,
                     const Walk& walk) {
    const bool equalAdmitted = walk.duplicate && equalValues_;
    int order = 0;
    if (leftLast.held) {
      int result = Order(node, position, leftLast, order);
      if (result < 0) return result;
      if (order > 0 || (order == 0 && !equalAdmitted))
        return Report(kLastPrevKey, "Error: last prev key (Leaf=%lu,Pos=%d) > ref key (INode=%lu,Pos=%d)",
                      Id(leftLast.node), leftLast.position, Id(node->GetId()), position);
    }
    if (childFirst.held) {
      int result = Order(node, position, childFirst, order);
      if (result < 0) return result;
      // Removals at a subtree's front leave its separator below its first
      // key, where equal values are admitted too.
      if (order < 0)
        return Report(kFirstKey, "Error: ref key (INode=%lu,Pos=%d) > first key (Leaf=%lu)", Id(node->GetId()),
                      position, Id(childFirst.node));
    }
    return 0;
  }

  // 4. The links against the leaf before.
  int CheckLinks(XObj* leaf, Walk& walk) {
    uint32_t prev = 0, next = 0;
    leaf->GetPrev(prev);
    leaf->GetNext(next);
    const uint32_t id = leaf->GetId();
    bool bad;
    if (!walk.anyLeaf) {
      bad = !walk.list && prev != 0;  // a list's first node names its last one (-1812)
    } else {
      bad = walk.prevLeafNext != id || prev != walk.prevLeaf;
    }
    walk.prevLeaf = id;
    walk.prevLeafNext = next;
    if (bad) return Report(kLeafLinks, "Error: prev or next pointer in leaf %lu is not correct", Id(id));
    return 0;
  }

  int WalkLeaf(XObj* node, int depth, Walk& walk, HeldKey& first, HeldKey& last) {
    if (!walk.anyLeaf || depth < walk.minDepth) walk.minDepth = depth;
    if (!walk.anyLeaf || depth > walk.maxDepth) walk.maxDepth = depth;
    int result = CheckLinks(node, walk);
    walk.anyLeaf = true;
    if (result < 0) return result;
    const uint16_t count = node->GetEntryCount();
    if (count == 0) {
      if (tree_.GetElementCount() != 0) Report(0, "Warning: leaf %lu is empty", Id(node->GetId()));
      return 0;
    }
    const uint32_t width = KeyWidth(node);
    for (uint16_t i = 0; i < count; ++i) {
      int error = 0;
      const unsigned char* key = node->KeyAt(i, error);
      if (key == nullptr) return error;
      // 3. Against the key before in walk order.
      if (walk.previous.held) {
        int order = 0;
        result = Order(node, i, walk.previous, order);
        if (result < 0) return result;
        if (order > 0 || (order == 0 && !(walk.duplicate && equalValues_)))
          return Report(kKeyOrder, "Error: prev key (Node=%lu,Pos=%d) > key (Node=%lu,Pos=%d)",
                        Id(walk.previous.node), walk.previous.position, Id(node->GetId()), i);
      }
      walk.previous.Take(node, i, key, width);
      if (!first.held) first = walk.previous;
      last = walk.previous;
      // 2. A duplicate structure below the entry.
      uint32_t child = 0;
      if (!walk.duplicate && node->ChildAt(i, child) == 0) {
        // The leaf data behind the key starts with the marker of the structure.
        const unsigned char* data = key + width;
        result = WalkDuplicates(child, idm_.Marker(data) == XN_MARK_DUP_LIST);
        if (result < 0) return result;
        continue;
      }
      ++results_.entries;
      if (walk.duplicate) ++results_.dupValues;
    }
    return 0;
  }

  // A list node by node along the next links, a tree from its root.
  int WalkDuplicates(uint32_t id, bool list) {
    ++results_.dupStructures;
    Walk walk;
    walk.duplicate = true;
    walk.list = list;
    HeldKey first, last;
    if (!list) {
      int result = WalkNode(id, 0, true, walk, first, last);
      return result < 0 ? result : EndWalk(walk, id, "duptree");
    }
    uint32_t headPrev = 0, lastNode = 0, nodes = 0;
    std::unordered_set<uint32_t> seen;
    for (uint32_t node = id; node != 0; ++nodes) {
      // A chain that comes back to a node it passed is a broken link.
      if (!seen.insert(node).second)
        return Report(kLeafLinks, "Error: prev or next pointer in leaf %lu is not correct", Id(node));
      int error = 0;
      ZrBPTreeNode* fetched = tree_.GetNode(context_, node, true, error);
      if (fetched == nullptr) return error < 0 ? error : ERR_X_BLOCK_ZERO;
      uint32_t next = 0;
      fetched->GetNext(next);
      if (node == id) fetched->GetPrev(headPrev);
      fetched->Release(context_);
      int result = WalkNode(node, 0, true, walk, first, last);
      if (result < 0) return result;
      lastNode = node;
      node = next;
    }
    if ((nodes == 1 && headPrev != 0) || (nodes > 1 && headPrev != lastNode))
      return Report(kListHead, "Error: the prev pointer in the first node of dupliste %lu is not correct", Id(id));
    return 0;
  }

  IM& tree_;
  IDM& idm_;
  ZrTransactionContext* context_;
  XCheckResults& results_;
  bool equalValues_;
  XReportSink* sink_;
};

}  // namespace

void* IM::ReportSink() { return tree_ != nullptr && tree_->file != nullptr ? tree_->file->report : nullptr; }

int IM::Check(ZrTransactionContext* context, XCheckResults& results, ZrVParameter*) {
  results = XCheckResults();
  if (tree_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  root_ = tree_->root;
  TreeChecker checker(*this, *idm_, context, results, (tree_->flags & X_TREE_FLAG_EQUAL) != 0);
  return checker.Run();
}
