// The red-black tree. Nodes have no parent links: every operation records
// the path from the root in a ZrRBTreePath and rebalances along it, with the
// textbook insertion and deletion fix-ups. A node with two children that is
// deleted is replaced in its place by its in-order neighbour node (not by a
// copy of its element), so that element addresses stay valid until their
// own element is deleted.
#include "zrrbtree.h"

#include <cstdint>
#include <new>

namespace {

// The colour shares a word with the left child pointer, which works because node addresses are
// even and leave bit 0 free. A left pointer has to be read and written through Left and SetLeft,
// never raw.
const uintptr_t kRed = 1;
const uint32_t kMaxElements = 0x7FFFFFFF;  // what a path of 63 levels holds

}  // namespace

// One cache entry: these two links, then the element's bytes from offset 16. The constructor sizes
// cache entries as elementSize + 16 to match, so growing this header means changing that sum and
// both Element methods together.
struct ZrRBTree::Node {
  uintptr_t left;  // left child, bit 0 the colour
  Node* right;

  Node* Left() const { return reinterpret_cast<Node*>(left & ~kRed); }
  // Keeps the node's own colour bit, so rotations can relink children without touching colours.
  // SetRed is the counterpart that leaves the child alone.
  void SetLeft(Node* child) { left = reinterpret_cast<uintptr_t>(child) | (left & kRed); }
  bool IsRed() const { return (left & kRed) != 0; }
  void SetRed(bool red) { left = red ? (left | kRed) : (left & ~kRed); }
  void* Element() { return reinterpret_cast<char*>(this) + 16; }
  const void* Element() const { return reinterpret_cast<const char*>(this) + 16; }
};

// What CheckSubtree reports upwards about one subtree. The defaults describe an empty one: black
// height 1, no nodes, and no smallest or largest, which tells the caller to skip the order check
// on that side.
struct ZrRBTree::Info {
  int blackHeight = 1;  // counting the null leaves
  uint32_t nodes = 0;
  // Smallest and largest let a parent check its order against a whole subtree with one comparison
  // per side.
  const Node* smallest = nullptr;
  const Node* largest = nullptr;
};

namespace {

using Node = ZrRBTree::Node;

// A null child counts as black, so the fix-ups can ask about missing uncles and nephews without a
// test of their own.
bool IsRed(const Node* node) { return node != nullptr && node->IsRed(); }

// Index 0 of a path holds null as the root's parent and the root sits at index 1. So At(path, i -
// 1) is the parent at any depth, and Replace takes the null it gets for the root as "change
// root_".
Node* At(const ZrRBTreePath& path, int index) { return static_cast<Node*>(path.nodes[index]); }
Node* Top(const ZrRBTreePath& path) { return At(path, path.top); }
// Does not check for room: the limit kMaxElements sets on the tree's size is what keeps the depth
// within the array.
void Push(ZrRBTreePath& path, Node* node) { path.nodes[++path.top] = node; }
void Reset(ZrRBTreePath& path) {
  path.top = 0;
  path.nodes[0] = nullptr;
}

// Down the left (or right) children of the path's top node.
void DescendSpine(ZrRBTreePath& path, bool left) {
  for (Node* n = left ? Top(path)->Left() : Top(path)->right; n != nullptr; n = left ? n->Left() : n->right) {
    Push(path, n);
  }
}

// Key and data of a source iterator's current entry (-519: no data).
int SourceParts(const ZrVIterator* source, ZrVParameter* sourceParameter, const void** key, const void** data) {
  int status = 0;
  const void* entry = source->GetEntry(status, sourceParameter);
  if (status < 0) return status;
  status = source->GetEntryParts(entry, nullptr, key, data, nullptr, sourceParameter);
  if (status == ERR_ZR_ELEMENT_NO_DATA) {
    *data = nullptr;
    return 0;
  }
  return status < 0 ? status : 0;
}

// The in-order successor (forward) or predecessor of the path's top node;
// false, with an empty path, when there is none.
bool Step(ZrRBTreePath& path, bool forward) {
  Node* current = Top(path);
  Node* down = forward ? current->right : current->Left();
  if (down != nullptr) {
    Push(path, down);
    DescendSpine(path, forward);
    return true;
  }
  Node* child = current;
  --path.top;
  while (path.top > 0 && (forward ? Top(path)->right : Top(path)->Left()) == child) {
    child = Top(path);
    --path.top;
  }
  return path.top > 0;
}

}  // namespace

ZrRBTreeParameter::~ZrRBTreeParameter() = default;

// ---- The tree

ZrRBTree::ZrRBTree(uint32_t elementSize, uint16_t flags, uint32_t nodesPerBlock)
    : ZrVContainer(elementSize, flags), cache_(elementSize + 16, nodesPerBlock, 8) {}

// Only the elements are released here; the nodes' memory is left to cache_.
ZrRBTree::~ZrRBTree() { ReleaseAll(root_); }

int ZrRBTree::GetType() const { return 1; }

const void* ZrRBTree::GetElementOfEntry(const void* entry) const {
  return entry == nullptr ? nullptr : static_cast<const Node*>(entry)->Element();
}

ZrVIterator* ZrRBTree::CreateIterator(ZrTransactionContext* context) {
  return new (std::nothrow) ZrRBTreeIterator(this, context);
}

// Hands out an unlinked red node whose element bytes are not yet filled. The caller must fill the
// element and pass the node to InsertEntry, or give it back to the cache.
void* ZrRBTree::CreateEntry(int& err) {
  Node* node = static_cast<Node*>(cache_.GetEntry());
  if (node == nullptr) {
    err = ERR_ZR_OUT_OF_MEMORY;
    return nullptr;
  }
  node->left = kRed;
  node->right = nullptr;
  err = 0;
  return node;
}

// Reads key and data out of an element already stored in node form, through the container's two
// callbacks. Both must be set, even for elements without data; such an element yields a null data
// pointer and success.
int ZrRBTree::PartsOf(const void* element, const void** key, const void** data, ZrVParameter* parameter) {
  ZrVGetKeyFunction getKey = GetKeyFunction();
  ZrVGetDataFunction getData = GetDataFunction();
  if (getKey == nullptr || getData == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  int status = 0;
  *key = getKey(this, element, &status, parameter);
  if (status < 0) return status;
  *data = getData(this, element, &status, parameter);
  if (status == ERR_ZR_ELEMENT_NO_DATA) {
    *data = nullptr;
    return 0;
  }
  return status < 0 ? status : 0;
}

// Sets two results: keyResult is 0 when the keys are equal, orderResult gives the place in the
// tree. A negative orderResult means the given key belongs left of the node, a positive one right.
// A null source marks a key taken from an element in node form rather than from an iterator.
int ZrRBTree::Compare(const ZrVIterator* source, const void* key, const void* data, const Node* node,
                      ZrVParameter* parameter, int& keyResult, int& orderResult) {
  ZrVCompareFunction compare = GetCompareFunction();
  if (compare == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  keyResult = orderResult = 0;
  int status = compare(this, &keyResult, &orderResult, source, key, data, node->Element(), parameter);
  return status < 0 ? status : 0;
}

// Decides whether a new element may stand beside one it was compared with. With kEqualKeys alone,
// keyResult 0 and orderResult 1 pass, while orderResult 0 is a duplicate; kEqualAll lets both
// pass.
int ZrRBTree::Admit(int keyResult, int orderResult) {
  if ((GetFlags() & kEqualAll) == 0) {
    if (orderResult == 0) return ERR_ZR_CONTAINER_DUPLICATE;
    if (keyResult == 0 && (GetFlags() & kEqualKeys) == 0) return ERR_ZR_CONTAINER_DUPLICATE;
  }
  // Once set, this stays until Clear, even if the equal elements are deleted. Find then does its
  // extra walk for nothing, but its result stays right.
  if (keyResult == 0) equalKeys_ = true;
  return 0;
}

// Hangs replacement where old hung. It finds the side by comparing pointers, so it must run while
// the parent still points to old. A null parent means old was the root.
void ZrRBTree::Replace(Node* parent, Node* old, Node* replacement) {
  if (parent == nullptr) {
    root_ = replacement;
  } else if (parent->Left() == old) {
    parent->SetLeft(replacement);
  } else {
    parent->right = replacement;
  }
}

// For a node whose element was already filled: the element is released before its memory goes back
// to the cache.
void ZrRBTree::FailInsert(Node* node) {
  ZrVReleaseFunction release = GetReleaseFunction();
  if (release != nullptr) release(this, node->Element());
  cache_.UngetEntry(node);
}

// ---- Insertion

int ZrRBTree::InsertElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                            ZrVParameter* parameter) {
  const void* key = nullptr;
  const void* data = nullptr;
  int status = SourceParts(source, sourceParameter, &key, &data);
  if (status < 0) return status;
  ZrVFillFunction fill = GetFillFunction();
  if (fill == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  Node* node = static_cast<Node*>(CreateEntry(status));
  if (node == nullptr) return status;
  status = fill(this, node->Element(), source, key, data, parameter);
  if (status < 0) {
    cache_.UngetEntry(node);  // nothing was built that needs releasing
    return status;
  }
  // InsertEntry owns the node from here on and frees it itself on failure, so there is nothing to
  // clean up after this call.
  return InsertEntry(node, flags, parameter);
}

// Takes a filled node from CreateEntry and links it in. On every error path the element is
// released and the node returned to the cache, so the caller must not touch the entry again after
// a negative result. The tree's links are unchanged in that case, because linking comes after the
// last check that can fail.
int ZrRBTree::InsertEntry(const void* entry, uint16_t flags, ZrVParameter* parameter) {
  Node* node = static_cast<Node*>(const_cast<void*>(entry));
  node->left = kRed;
  node->right = nullptr;
  // 1. The new element's key and data.
  const void* key = nullptr;
  const void* data = nullptr;
  int status = PartsOf(node->Element(), &key, &data, parameter);
  // The count is limited here because a deeper tree could outgrow the fixed path array. The node
  // is already filled, so it needs FailInsert and not just UngetEntry.
  if (status < 0 || count_ >= kMaxElements) {
    FailInsert(node);
    return status < 0 ? status : ERR_ZR_ARRAY_FULL;
  }
  // 2. The first element.
  if (root_ == nullptr) {
    node->SetRed(false);
    root_ = maximum_ = node;
    ++count_;
    ++modifications_;
    return 0;
  }
  ZrRBTreePath path;
  int keyResult = 0;
  int orderResult = 0;
  const bool before = (flags & kInsertBefore) != 0;
  // 3. Behind the maximum without a descent.
  status = Compare(nullptr, key, data, maximum_, parameter, keyResult, orderResult);
  if (status < 0) {
    FailInsert(node);
    return status;
  }
  // Elements arriving in ascending order take this way with a single comparison. The maximum is
  // the only neighbour the new element will have, so checking for a duplicate against it alone is
  // enough. An equal element that is to go before the others must take the descent.
  if (orderResult > 0 || (orderResult == 0 && !before)) {
    status = Admit(keyResult, orderResult);
    if (status < 0) {
      FailInsert(node);
      return status;
    }
    // The right spine ends at the maximum, so this gives the same path a descent would have left.
    // FixAfterInsert needs it to reach the ancestors.
    for (Node* n = root_; n != nullptr; n = n->right) Push(path, n);
    maximum_->right = node;
    maximum_ = node;
    Push(path, node);
  } else {
    // 4. Down from the root to a free place.
    for (Node* n = root_;;) {
      Push(path, n);
      status = Compare(nullptr, key, data, n, parameter, keyResult, orderResult);
      // Admit runs at each node on the way down. Both in-order neighbours of the free place lie on
      // this path, so an adjacent duplicate is met before anything is linked. The maximum needs no
      // update in this branch, since the new node lands before it.
      if (status >= 0) status = Admit(keyResult, orderResult);
      if (status < 0) {
        FailInsert(node);
        return status;
      }
      bool left = orderResult < 0 || (orderResult == 0 && before);
      Node* child = left ? n->Left() : n->right;
      if (child == nullptr) {
        if (left) {
          n->SetLeft(node);
        } else {
          n->right = node;
        }
        Push(path, node);
        break;
      }
      n = child;
    }
  }
  // 5. Rebalance; 6. count.
  FixAfterInsert(path);
  ++count_;
  ++modifications_;
  return 0;
}

// Expects a red node at the path's top and removes a red parent above it. Inserting 1, 2, 3: 3
// hangs under red 2 with no uncle, so 2 rises above 1 and becomes the black root. Inserting 4 then
// finds red 3 with red uncle 1: both turn black, 2 turns red, and the last line makes it black
// again.
void ZrRBTree::FixAfterInsert(ZrRBTreePath& path) {
  int i = path.top;
  while (i > 2 && IsRed(At(path, i - 1))) {
    Node* x = At(path, i);
    Node* parent = At(path, i - 1);
    Node* grand = At(path, i - 2);  // exists: a red parent is not the root
    bool parentLeft = grand->Left() == parent;
    Node* uncle = parentLeft ? grand->right : grand->Left();
    if (IsRed(uncle)) {
      parent->SetRed(false);
      uncle->SetRed(false);
      grand->SetRed(true);
      // The grandparent is now red and may clash with its own parent, so the check goes on two
      // levels up.
      i -= 2;
      continue;
    }
    if (parentLeft) {
      // An inner grandchild is first turned outwards, so that the one rotation at the grandparent
      // settles both shapes. The local parent then names the node that will rise.
      if (parent->right == x) {  // rotate left at the parent
        parent->right = x->Left();
        x->SetLeft(parent);
        grand->SetLeft(x);
        parent = x;
      }
      grand->SetLeft(parent->right);  // rotate right at the grandparent
      parent->right = grand;
    } else {
      if (parent->Left() == x) {  // rotate right at the parent
        parent->SetLeft(x->right);
        x->right = parent;
        grand->right = x;
        parent = x;
      }
      grand->right = parent->Left();  // rotate left at the grandparent
      parent->SetLeft(grand);
    }
    parent->SetRed(false);
    grand->SetRed(true);
    // The path array is not adjusted to the rotation, so the path no longer describes the tree
    // from here down. The loop ends at once, since the subtree's top is black again and nothing
    // above it changes.
    Replace(At(path, i - 3), grand, parent);
    break;
  }
  // Recolouring can leave the root red. Making it black adds one to every path alike, so the black
  // heights stay equal.
  root_->SetRed(false);
}

// ---- Search

int ZrRBTree::Find(const ZrVIterator* source, const void* key, const void* data, uint16_t flags,
                   ZrVParameter* parameter, const void* position, ZrRBTreePath& path, Node*& hit,
                   int& lastOrder) {
  Reset(path);
  hit = nullptr;
  lastOrder = 0;
  int keyResult = 0;
  int orderResult = 0;
  int status;
  for (Node* n = root_; n != nullptr;) {
    Push(path, n);
    status = Compare(source, key, data, n, parameter, keyResult, orderResult);
    if (status < 0) return status;
    if (orderResult == 0) {
      hit = n;
      break;
    }
    lastOrder = orderResult;
    n = orderResult < 0 ? n->Left() : n->right;
  }
  // Without equal keys the first hit is the only candidate, so the second walk is skipped and a
  // named position just has to be that node.
  if (hit == nullptr || !equalKeys_) {
    if (hit != nullptr && position != nullptr && hit != position) hit = nullptr;
    return 0;
  }
  // Among equal elements: the first (or, with 0x10, the last) in order.
  // From each hit the walk goes to one child and then down the other side.
  const bool last = (flags & kSearchLast) != 0 && position == nullptr;
  // The walk below only pushes onto the path, so entries up to hitTop stay intact and cutting back
  // to it restores the path to the best hit. Say 5 has left child 3 and 3 has right child 5: the
  // hit moves from depth 1 past 3 to depth 3.
  int hitTop = path.top;
  for (Node* n = last ? hit->right : hit->Left(); n != nullptr;) {
    Push(path, n);
    status = Compare(source, key, data, n, parameter, keyResult, orderResult);
    if (status < 0) return status;
    if (orderResult == 0) {
      hit = n;
      hitTop = path.top;
      n = last ? n->right : n->Left();
    } else {
      n = last ? n->Left() : n->right;
    }
  }
  path.top = hitTop;
  if (position == nullptr) return 0;
  // The named entry among the equal ones, walking forward from the first.
  while (hit != position) {
    if (!Step(path, true)) {
      hit = nullptr;
      return 0;
    }
    // Equal elements are adjacent in order, so the first unequal one proves that the named entry
    // is not among them.
    status = Compare(source, key, data, Top(path), parameter, keyResult, orderResult);
    if (status < 0) return status;
    if (orderResult != 0) {
      hit = nullptr;
      return 0;
    }
    hit = Top(path);
  }
  return 0;
}

// Rebuilds the path to a known node by searching for its own key and data. Passing the node as
// position picks it out of equal elements. This costs a search, but rotations make stored paths
// unusable.
int ZrRBTree::PathTo(const Node* node, ZrVParameter* parameter, ZrRBTreePath& path) {
  const void* key = nullptr;
  const void* data = nullptr;
  int status = PartsOf(node->Element(), &key, &data, parameter);
  if (status < 0) return status;
  Node* hit = nullptr;
  int lastOrder = 0;
  status = Find(nullptr, key, data, 0, parameter, node, path, hit, lastOrder);
  if (status < 0) return status;
  return hit == node ? 0 : ERR_ZR_CONTAINER_NOT_FOUND;
}

// Looks an element up and, if result is given, places that iterator. The iterator must belong to
// this tree, because its path will hold this tree's nodes. On a miss the return value is
// ERR_ZR_CONTAINER_NOT_FOUND even when the iterator was put on a neighbour.
int ZrRBTree::SearchElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                            ZrVParameter* parameter, ZrVIterator* result) {
  ZrRBTreeIterator* target = nullptr;
  if (result != nullptr) {
    target = dynamic_cast<ZrRBTreeIterator*>(result);
    if (target == nullptr || target->GetContainer() != this) return ERR_ZR_INVALID_PARAMETER;
  }
  const void* key = nullptr;
  const void* data = nullptr;
  int status = SourceParts(source, sourceParameter, &key, &data);
  if (status < 0) return status;
  const void* position = nullptr;
  if ((flags & kSearchPosition) != 0 && parameter != nullptr) position = parameter->GetPosition();
  ZrRBTreePath path;
  Node* hit = nullptr;
  int lastOrder = 0;
  status = Find(source, key, data, flags, parameter, position, path, hit, lastOrder);
  if (status < 0) return status;
  if (hit != nullptr) {
    if (target != nullptr) {
      target->path_ = path;
      target->StandOnPath();
    }
    return 0;
  }
  if (target == nullptr) return ERR_ZR_CONTAINER_NOT_FOUND;
  if ((flags & (kSearchBefore | kSearchAfter)) != 0) {
    // The neighbour: the last node met when the key sorts on the asked side
    // of it, else the ancestor from whose other side the path climbs up.
    const bool before = (flags & kSearchBefore) != 0;
    // With 20 over 10 and 30, looking before 25 ends at 30 with a negative order, so the path
    // climbs once and stops at 20. Looking after 25 stays on 30. Looking before 5 climbs past the
    // root and empties the path.
    if (path.top > 0 && (before ? lastOrder < 0 : lastOrder > 0)) {
      Node* child = Top(path);
      --path.top;
      while (path.top > 0 && (before ? Top(path)->Left() : Top(path)->right) == child) {
        child = Top(path);
        --path.top;
      }
    }
    if (path.top > 0) {
      target->path_ = path;
      target->StandOnPath();
    } else {
      Reset(target->path_);
      target->status_ = before ? ERR_ZR_ITERATOR_BEFORE_FIRST : ERR_ZR_ITERATOR_BEHIND_LAST;
    }
  } else {
    Reset(target->path_);
    // ERR_ZR_ITERATOR_CHANGED makes later moves and reads answer that the iterator is stale until
    // it is placed again.
    target->status_ = (flags & kSearchPosition) != 0 ? ERR_ZR_ITERATOR_BEHIND_LAST : ERR_ZR_ITERATOR_CHANGED;
  }
  return ERR_ZR_CONTAINER_NOT_FOUND;
}

// ---- Deletion

int ZrRBTree::DeleteElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                            ZrVParameter* parameter) {
  // The neighbour and position flags mean nothing for a deletion and are removed. kSearchLast
  // stays and has two effects: it picks the last of equal elements, and in Unlink it picks the
  // successor as the replacement.
  flags = static_cast<uint16_t>((flags | kSearchDelete) & ~(kSearchBefore | kSearchAfter | kSearchPosition));
  const void* key = nullptr;
  const void* data = nullptr;
  int status = SourceParts(source, sourceParameter, &key, &data);
  if (status < 0) return status;
  ZrRBTreePath path;
  Node* hit = nullptr;
  int lastOrder = 0;
  status = Find(source, key, data, flags, parameter, nullptr, path, hit, lastOrder);
  if (status < 0) return status;
  if (hit == nullptr) return ERR_ZR_CONTAINER_NOT_FOUND;
  // Unlinking comes first, so the release function runs when no link in the tree leads to the
  // element any more, and the memory goes back last.
  Unlink(path, flags);
  ZrVReleaseFunction release = GetReleaseFunction();
  if (release != nullptr) release(this, hit->Element());
  cache_.UngetEntry(hit);
  return 0;
}

int ZrRBTree::DeleteEntry(const void* entry, uint16_t flags, ZrVParameter* parameter) {
  if (entry == nullptr) return ERR_ZR_CONTAINER_NOT_FOUND;
  const Node* node = static_cast<const Node*>(entry);
  ZrRBTreePath path;
  // The path is found before anything changes, so an entry that cannot be found leaves the tree as
  // it was.
  int status = PathTo(node, parameter, path);
  if (status < 0) return status;
  Unlink(path, static_cast<uint16_t>(flags | kSearchDelete));
  ZrVReleaseFunction release = GetReleaseFunction();
  if (release != nullptr) release(this, node->Element());
  cache_.UngetEntry(const_cast<Node*>(node));
  return 0;
}

// Takes the path's top node out of the tree, updates the count and maximum, and rebalances. It
// neither releases the element nor frees the node; both callers do that afterwards.
void ZrRBTree::Unlink(ZrRBTreePath& path, uint16_t flags) {
  const int at = path.top;
  Node* doomed = Top(path);
  Node* parent = At(path, at - 1);
  bool removedRed;
  int childParent;  // path index of the parent of the place that lost a node
  bool leftSide;
  if (doomed->Left() != nullptr && doomed->right != nullptr) {
    // The in-order neighbour takes the doomed node's place, links and
    // colour; the neighbour's own place loses a node.
    const bool successor = (flags & kSearchLast) != 0;
    Push(path, successor ? doomed->right : doomed->Left());
    DescendSpine(path, successor);
    Node* heir = Top(path);
    // The heir takes over the doomed node's colour, so the colour that disappears is the heir's
    // old one. It has to be read before the recolouring below.
    removedRed = heir->IsRed();
    Node* orphan = successor ? heir->right : heir->Left();  // the heir's one child
    if (path.top == at + 1) {
      // The heir is the doomed node's child: it keeps its subtree on that
      // side and takes the other side over.
      if (successor) {
        heir->SetLeft(doomed->Left());
      } else {
        heir->right = doomed->right;
      }
      // The place that lost a node is now directly under the heir, which is entered at index `at`
      // further down, on the side the heir came from.
      childParent = at;
      leftSide = !successor;
    } else {
      // Deeper down, the heir was the end of a spine: a left child when it is the successor, a
      // right child when it is the predecessor. Its only child moves up into that place before the
      // heir's links are overwritten.
      Node* heirParent = At(path, path.top - 1);
      if (successor) {
        heirParent->SetLeft(orphan);
      } else {
        heirParent->right = orphan;
      }
      heir->SetLeft(doomed->Left());
      heir->right = doomed->right;
      childParent = path.top - 1;
      leftSide = successor;
    }
    heir->SetRed(doomed->IsRed());
    Replace(parent, doomed, heir);
    // The fix-up climbs through this array, so it must find the heir where the doomed node stood.
    path.nodes[at] = heir;
    path.top = childParent;
  } else {
    Node* child = doomed->Left() != nullptr ? doomed->Left() : doomed->right;
    removedRed = doomed->IsRed();
    // The side has to be noted before Replace, which overwrites the link it is read from.
    leftSide = parent != nullptr && parent->Left() == doomed;
    Replace(parent, doomed, child);
    childParent = at - 1;
    path.top = childParent;
  }
  // The search for the new maximum can come before the fix-up, since rotations keep the in-order
  // sequence. In an emptied tree this leaves null.
  if (doomed == maximum_) {
    maximum_ = root_;
    while (maximum_ != nullptr && maximum_->right != nullptr) maximum_ = maximum_->right;
  }
  --count_;
  ++modifications_;
  // Losing a red node changes no black height, so only a lost black one needs repair.
  if (!removedRed) FixAfterUnlink(path, childParent, leftSide);
}

// The subtree at x is one black node short, and the loop either makes that up by a rotation or
// passes it to the parent. With black 2 over black 1 and 3, and red 4 under 3, deleting 1 lifts 3
// to the root with 2 and 4 black below it.
void ZrRBTree::FixAfterUnlink(ZrRBTreePath& path, int parentIndex, bool leftSide) {
  int j = parentIndex;  // the path index of x's parent; 0 when x is the root
  Node* x = j > 0 ? (leftSide ? At(path, j)->Left() : At(path, j)->right) : root_;
  while (j > 0 && !IsRed(x)) {
    Node* parent = At(path, j);
    Node* grand = At(path, j - 1);
    // The sibling cannot be null: x's side is short of a black node, so the other side must
    // contain at least one.
    Node* sibling = leftSide ? parent->right : parent->Left();
    if (IsRed(sibling)) {
      // The red sibling rises above the parent; x gets a black sibling.
      sibling->SetRed(false);
      parent->SetRed(true);
      if (leftSide) {
        parent->right = sibling->Left();
        sibling->SetLeft(parent);
      } else {
        parent->SetLeft(sibling->right);
        sibling->right = parent;
      }
      Replace(grand, parent, sibling);
      path.nodes[j] = sibling;
      // The rotation put the parent one level lower. The path gets the sibling at the old index
      // and the parent below it, so that grand and a later climb stay correct.
      path.nodes[++j] = parent;
      grand = sibling;
      sibling = leftSide ? parent->right : parent->Left();
    }
    Node* near = leftSide ? sibling->Left() : sibling->right;
    Node* far = leftSide ? sibling->right : sibling->Left();
    if (!IsRed(near) && !IsRed(far)) {
      // Now both sides are equally short, and the shortage moves up to the parent. If the parent
      // is red, the loop ends and the last line settles it by making it black.
      sibling->SetRed(true);
      x = parent;
      --j;
      leftSide = j > 0 && At(path, j)->Left() == x;
      continue;
    }
    if (!IsRed(far)) {
      // The near nephew rises above the sibling.
      near->SetRed(false);
      sibling->SetRed(true);
      if (leftSide) {
        sibling->SetLeft(near->right);
        near->right = sibling;
        parent->right = near;
      } else {
        sibling->right = near->Left();
        near->SetLeft(sibling);
        parent->SetLeft(near);
      }
      far = sibling;
      sibling = near;
    }
    // The sibling takes the parent's place and colour, and the black parent below it adds the node
    // that x's side lacked. The far nephew turns black to make up for the sibling leaving its
    // side.
    sibling->SetRed(parent->IsRed());
    parent->SetRed(false);
    far->SetRed(false);
    if (leftSide) {
      parent->right = sibling->Left();
      sibling->SetLeft(parent);
    } else {
      parent->SetLeft(sibling->right);
      sibling->right = parent;
    }
    Replace(grand, parent, sibling);
    // The heights are right again, so the closing line is pointed at the root, where it changes
    // nothing.
    x = root_;
    break;
  }
  if (x != nullptr) x->SetRed(false);
}

// ---- Clearing

void ZrRBTree::ReleaseAll(Node* node) {
  ZrVReleaseFunction release = GetReleaseFunction();
  if (node == nullptr || release == nullptr) return;
  ReleaseAll(node->Left());
  ReleaseAll(node->right);
  release(this, node->Element());
}

int ZrRBTree::Clear(ZrTransactionContext*, uint32_t* removed, ZrVContainer*) {
  if (removed != nullptr) *removed = count_;
  // Must come before UngetAllEntries, because the elements live inside the cache's nodes.
  ReleaseAll(root_);
  root_ = maximum_ = nullptr;
  count_ = 0;
  equalKeys_ = false;
  cache_.UngetAllEntries();
  ++modifications_;  // iterators on the dropped nodes become stale
  return 0;
}

// ---- Checks

int ZrRBTree::OrderOf(const Node* a, const Node* b, ZrVParameter* parameter, int& order) {
  const void* key = nullptr;
  const void* data = nullptr;
  int status = PartsOf(a->Element(), &key, &data, parameter);
  if (status < 0) return status;
  int keyResult = 0;
  return Compare(nullptr, key, data, b, parameter, keyResult, order);
}

// Checks a subtree from the leaves up and fills info for the caller. It returns -2 for a red node
// with a red child, -3 for unequal black heights, -4 for wrong order, or an error from the
// callbacks.
int ZrRBTree::CheckSubtree(const Node* node, ZrVParameter* parameter, Info& info) {
  info = Info();
  if (node == nullptr) return 0;
  Info left;
  Info right;
  int status = CheckSubtree(node->Left(), parameter, left);
  if (status < 0) return status;
  status = CheckSubtree(node->right, parameter, right);
  if (status < 0) return status;
  if (node->IsRed() && (IsRed(node->Left()) || IsRed(node->right))) return -2;
  if (left.blackHeight != right.blackHeight) return -3;
  const bool equalAllowed = (GetFlags() & kEqualAll) != 0;
  int order = 0;
  if (left.largest != nullptr) {
    status = OrderOf(left.largest, node, parameter, order);
    if (status < 0) return status;
    if (order > 0 || (order == 0 && !equalAllowed)) return -4;
  }
  if (right.smallest != nullptr) {
    status = OrderOf(right.smallest, node, parameter, order);
    if (status < 0) return status;
    if (order < 0 || (order == 0 && !equalAllowed)) return -4;
  }
  // Red nodes do not count: above two null children, a black leaf gets 2 and a red one 1.
  info.blackHeight = left.blackHeight + (node->IsRed() ? 0 : 1);
  info.nodes = left.nodes + right.nodes + 1;
  info.smallest = left.smallest != nullptr ? left.smallest : node;
  info.largest = right.largest != nullptr ? right.largest : node;
  return 0;
}

// Adds the two checks that concern the whole tree: -1 for a red root and -5 when the nodes found
// differ from count_.
int ZrRBTree::CheckTree(ZrVParameter* parameter) {
  if (IsRed(root_)) return -1;
  Info info;
  int status = CheckSubtree(root_, parameter, info);
  if (status < 0) return status;
  return info.nodes == count_ ? 0 : -5;
}

int ZrRBTree::OutTree(ZrVParameter*) {
  // Each node's right subtree in order, then on down the left spine; the
  // walk prints nothing.
  ZrRBTreePath path;
  uint32_t visited = 0;
  for (Node* n = root_; n != nullptr; n = n->Left()) {
    ++visited;
    if (n->right == nullptr) continue;
    Reset(path);
    // The path starts at the right child, not at the root, so Step runs out exactly at the end of
    // this subtree.
    Push(path, n->right);
    DescendSpine(path, true);
    do {
      ++visited;
    } while (Step(path, true));
  }
  (void)visited;
  return 0;
}

// ---- The iterator

ZrRBTreeIterator::ZrRBTreeIterator(ZrRBTree* tree, ZrTransactionContext* context)
    : ZrVIterator(context, tree) {}

ZrRBTreeIterator::~ZrRBTreeIterator() = default;

ZrRBTree* ZrRBTreeIterator::Tree() const { return static_cast<ZrRBTree*>(container_); }

// Call this after path_ has been set. It records the tree's modification count, and any later
// insertion, deletion or Clear makes the two differ, which marks the path as outdated.
void ZrRBTreeIterator::StandOnPath() {
  status_ = 0;
  seen_ = Tree()->modifications_;
}

// The stored status and the returned one differ on purpose of use: the iterator remembers
// ERR_ZR_ITERATOR_CHANGED, while callers see ERR_ZR_ITERATOR_STALE.
int ZrRBTreeIterator::Stale() {
  status_ = ERR_ZR_ITERATOR_CHANGED;
  return ERR_ZR_ITERATOR_STALE;
}

// With a null argument the result is a new object, or null when memory runs out. Otherwise the
// given iterator is overwritten and returned, provided it is of this type.
ZrVIterator* ZrRBTreeIterator::Clone(ZrVIterator* into) {
  if (into == nullptr) return new (std::nothrow) ZrRBTreeIterator(*this);
  ZrRBTreeIterator* other = dynamic_cast<ZrRBTreeIterator*>(into);
  if (other == nullptr) return nullptr;
  *other = *this;
  return other;
}

// Goes to the first or last element by running down one spine. It works from any earlier status,
// so it also revives a stale iterator.
int ZrRBTreeIterator::End(bool first) {
  if (container_ == nullptr) return status_;
  Reset(path_);
  if (Tree()->root_ == nullptr) return status_ = first ? ERR_ZR_ITERATOR_BEFORE_FIRST : ERR_ZR_ITERATOR_BEHIND_LAST;
  Push(path_, Tree()->root_);
  DescendSpine(path_, first);
  StandOnPath();
  return status_;
}

// One step either way. An iterator standing off the near end enters at that end, so Prior after
// running off the back gives the last element. One already past the far end stays there.
int ZrRBTreeIterator::Move(bool forward) {
  if (container_ == nullptr) return status_;
  const int behind = forward ? ERR_ZR_ITERATOR_BEHIND_LAST : ERR_ZR_ITERATOR_BEFORE_FIRST;
  const int before = forward ? ERR_ZR_ITERATOR_BEFORE_FIRST : ERR_ZR_ITERATOR_BEHIND_LAST;
  if (status_ == before) {
    // Start at the end the walk comes from; an empty tree puts it behind.
    if (End(forward) == before) status_ = behind;
    return status_;
  }
  if (status_ == ERR_ZR_ITERATOR_CHANGED) return ERR_ZR_ITERATOR_STALE;
  if (status_ != 0) return status_;
  if (seen_ != Tree()->modifications_) return Stale();
  if (!Step(path_, forward)) status_ = behind;
  return status_;
}

int ZrRBTreeIterator::First() { return End(true); }
int ZrRBTreeIterator::Last() { return End(false); }
int ZrRBTreeIterator::Next() { return Move(true); }
int ZrRBTreeIterator::Prior() { return Move(false); }

const void* ZrRBTreeIterator::GetEntry(int& status, ZrVParameter*) const {
  if (status_ < 0) {
    status = status_ == ERR_ZR_ITERATOR_CHANGED ? ERR_ZR_ITERATOR_STALE : status_;
    return nullptr;
  }
  // Being const, this can only report that the tree has changed; it does not record it in status_.
  if (seen_ != Tree()->modifications_) {
    status = ERR_ZR_ITERATOR_STALE;
    return nullptr;
  }
  status = 0;
  return path_.nodes[path_.top];
}

int ZrRBTreeIterator::DeleteElement(uint16_t flags, ZrVParameter* parameter) {
  if (status_ == ERR_ZR_ITERATOR_CHANGED) return ERR_ZR_ITERATOR_STALE;
  if (status_ != 0) return status_;
  if (seen_ != Tree()->modifications_) return Stale();
  void* current = path_.nodes[path_.top];
  // The step comes before the deletion because it needs the path through the current node. Bit 0
  // of flags chooses the prior element over the next.
  int moved = (flags & 1) != 0 ? Prior() : Next();
  void* neighbour = moved == 0 ? path_.nodes[path_.top] : nullptr;
  int status = Tree()->DeleteEntry(current, static_cast<uint16_t>(flags & ~1), parameter);
  if (status < 0) return status;
  if (neighbour == nullptr) return status_;  // stepped past the end
  // The neighbour's address is still good, as Unlink moves nodes without copying elements, but
  // rotations may have changed the way to it. Hence the path is searched anew.
  if (Tree()->PathTo(static_cast<const ZrRBTree::Node*>(neighbour), parameter, path_) < 0) {
    Reset(path_);
    status_ = ERR_ZR_ITERATOR_CHANGED;
    return ERR_ZR_INTERNAL;
  }
  StandOnPath();
  return status_;
}
