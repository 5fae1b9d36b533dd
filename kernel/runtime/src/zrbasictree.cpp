// The balanced-tree kind of the basic containers: red-black insertion and
// deletion with a shared nil node that the deletion fix-up uses as a real
// node, and a header whose parent is the root and whose left and right are
// the leftmost and rightmost nodes.
#include "zrbasictree.h"

#include <cstring>
#include <new>
#include <utility>

#include "zrassert.h"
#include "zrmempool.h"

namespace {

// Gives null when the pool has no node left; callers test for that before they touch any field.
ZrBTNode* TakeNode(ZrMemPool* pool) {
  void* memory = pool->GetNode();
  return memory != nullptr ? new (memory) ZrBTNode : nullptr;
}

// The node was built by placement new in pool memory, so its destructor is called by hand before
// the block goes back; deleting it would bypass the pool.
void ReturnNode(ZrMemPool* pool, ZrBTNode* node) {
  node->ZrBTNode::~ZrBTNode();
  pool->PutNode(node);
}

}  // namespace

// ---- Iterator

int ZrBTIterator::Next() {
  // The header is the end position, so stepping on from it fails with 1 and the iterator stays
  // where it is.
  if (tree_ == nullptr || node_ == nullptr || node_ == tree_->Header()) return 1;
  ZrBTNode* nil = tree_->Nil();
  // This test must come before the climb below. The rightmost node has no ancestor that it lies to
  // the left of, so the climb would run past the root into the header.
  if (node_ == tree_->Rightmost()) {
    node_ = tree_->Header();
  } else if (node_->right != nil) {
    node_ = tree_->minimum(node_->right);
  } else {
    // Climb until a step comes up from a left child; that ancestor is the successor. With root 3,
    // its left child 1 and 1's right child 2, going on from 2 passes 1 and stops at 3.
    ZrBTNode* up = node_->parent;
    while (node_ == up->right) {
      node_ = up;
      up = up->parent;
    }
    node_ = up;
  }
  return 0;
}

int ZrBTIterator::Prev() {
  // In an empty tree the header's left is the header itself, so this test also stops a step back
  // from the end when there are no elements.
  if (tree_ == nullptr || node_ == nullptr || node_ == tree_->Leftmost()) return 1;
  ZrBTNode* nil = tree_->Nil();
  if (node_ == tree_->Header()) {
    node_ = tree_->Rightmost();
  } else if (node_->left != nil) {
    node_ = tree_->maximum(node_->left);
  } else {
    // Mirror of the climb in Next: the first ancestor reached from its right side is the
    // predecessor. The leftmost node, which has none, was turned away above.
    ZrBTNode* up = node_->parent;
    while (node_ == up->left) {
      node_ = up;
      up = up->parent;
    }
    node_ = up;
  }
  return 0;
}

// Puts the iterator on the header, the end position: Next fails from here, while Prev goes to the
// rightmost element.
int ZrBTIterator::Reset() {
  if (tree_ == nullptr || tree_->Header() == nullptr) return 1;
  node_ = tree_->Header();
  return 0;
}

void* ZrBTIterator::Current() { return node_ != nullptr ? node_->data : nullptr; }

int ZrBTIterator::NotDone() { return tree_ == nullptr || node_ != tree_->Header(); }

// Stops at the first step that fails and still returns 0. With steps 3 on the rightmost node, one
// step reaches the header, the next one fails, and the iterator stays at the end.
int ZrBTIterator::Advance(long steps) {
  for (; steps > 0 && Next() == 0; --steps) {
  }
  for (; steps < 0 && Prev() == 0; ++steps) {
  }
  return 0;
}

long ZrBTIterator::Difference(ZrBasicIterator*, ZrBasicIterator*) {
  ZARN_assert("0", "src\\zrbstree", __LINE__);
  return 0;
}

ZrBasicIterator* ZrBTIterator::Clone() { return new (std::nothrow) ZrBTIterator(node_, tree_); }

ZrBasicContainer* ZrBTIterator::AssociatedContainer() { return tree_; }

// ---- Tree

ZrBasicTree::ZrBasicTree(ZrMemPool* pool) : ZrBasicContainer(2) {
  if (pool != nullptr) Init(pool);
}

ZrBasicTree::~ZrBasicTree() { Cleanup(0); }

// Can be called again: the first pool given is kept, and an existing header ends the call. If only
// the header could not be had, the nil node stays and a later call takes just the header.
void ZrBasicTree::Init(ZrMemPool* pool) {
  if (pool_ == nullptr) pool_ = pool;
  // A pool whose nodes cannot hold the node header gives the tree no nodes.
  if (pool_ == nullptr || header_ != nullptr || pool_->NodeSize() < sizeof(ZrBTNode)) return;
  nodeSize_ = pool_->NodeSize();
  if (nil_ == nullptr) {
    nil_ = TakeNode(pool_);
    if (nil_ == nullptr) return;
    // The fix-ups read the color of nil children like that of real nodes, so nil has to count as
    // black.
    nil_->color = ZrBTNode::kBlack;
  }
  header_ = TakeNode(pool_);
  if (header_ != nullptr) ResetHeader();
}

// Describes an empty tree: the root is nil, and both ends point at the header itself, which makes
// Begin and End name the same node.
void ZrBasicTree::ResetHeader() {
  header_->color = ZrBTNode::kRed;
  header_->parent = nil_;
  header_->left = header_->right = header_;
}

// With all at 0 the nil node and the pool stay, so Init can later take a new header. Element nodes
// are not visited here; Clear returns them and needs the header, so it has to run first.
void ZrBasicTree::Cleanup(int all) {
  if (pool_ == nullptr) return;
  if (header_ != nullptr) ReturnNode(pool_, header_);
  header_ = nullptr;
  if (all) {
    if (nil_ != nullptr) ReturnNode(pool_, nil_);
    nil_ = nullptr;
    pool_ = nullptr;
  }
}

// The node must be a real one, not nil, because only its children are compared with nil.
ZrBTNode* ZrBasicTree::minimum(ZrBTNode* node) const {
  while (node->left != nil_) node = node->left;
  return node;
}

ZrBTNode* ZrBasicTree::maximum(ZrBTNode* node) const {
  while (node->right != nil_) node = node->right;
  return node;
}

// Takes a node and counts it, but does not link it. The count therefore rises before the node is
// in the tree, and Delete is what lowers it again.
int ZrBasicTree::_PrepareInsert(void*& data, ZrBasicNode*& node) {
  data = nullptr;
  node = nullptr;
  if (pool_ == nullptr || header_ == nullptr) return -1;
  ZrBTNode* fresh = TakeNode(pool_);
  if (fresh == nullptr) return -1;
  fresh->parent = fresh->left = fresh->right = nullptr;
  // The payload lies in the same block, right behind the node's own fields. If those took 40 bytes
  // of a 64-byte pool node, the remaining 24 would be zeroed and handed out as data.
  if (nodeSize_ > sizeof(ZrBTNode)) {
    fresh->data = reinterpret_cast<char*>(fresh) + sizeof(ZrBTNode);
    std::memset(fresh->data, 0, nodeSize_ - sizeof(ZrBTNode));
  }
  ++count_;
  data = fresh->data;
  node = fresh;
  return 0;
}

int ZrBasicTree::PrepareInsert(void*& data, ZrBasicIterator*& at, ZrBasicIterator*) {
  ZrBasicNode* node = nullptr;
  int result = PrepareInsert(data, node, nullptr);
  at = result == 0 ? new (std::nothrow) ZrBTIterator(static_cast<ZrBTNode*>(node), this) : nullptr;
  return result;
}

int ZrBasicTree::PrepareInsert(void*& data, ZrBasicNode*& node, ZrBasicNode*) {
  // The place is found by going right from the root, so the node will be appended after the last
  // element; in an empty tree the parent is the header. The position argument is not used.
  // PostInsert does the linking once the caller has filled the data.
  if (header_ != nullptr) {
    ZrBTNode* at = header_;
    for (ZrBTNode* walk = Root(); walk != nil_; walk = walk->right) at = walk;
    insertParent_ = at;
    insertPending_ = 1;
  }
  return _PrepareInsert(data, node);
}

// Completes a PrepareInsert. The flag is cleared first, so a second call returns null and does not
// link a node twice. Passing nil and 0 asks for the right side of the remembered parent.
ZrBasicNode* ZrBasicTree::PostInsert(ZrBasicNode* node) {
  if (!insertPending_) return nullptr;
  insertPending_ = 0;
  return AdjustInsert(nil_, insertParent_, static_cast<ZrBTNode*>(node), 0);
}

// Needs a real right child, which moves up into x's place; in-order sequence is unchanged, so the
// header's leftmost and rightmost stay valid.
void ZrBasicTree::RotateLeft(ZrBTNode* x) {
  ZrBTNode* y = x->right;
  x->right = y->left;
  // Nil is shared by the whole tree, and its parent field is in use during a deletion, so it must
  // not be overwritten here.
  if (y->left != nil_) y->left->parent = x;
  y->parent = x->parent;
  // The root has to be tested first: its parent is the header, whose left and right are the ends
  // of the tree and not children. If the root were also the leftmost node, the next test would
  // match and change the leftmost link.
  if (x == Root()) {
    SetRoot(y);
  } else if (x == x->parent->left) {
    x->parent->left = y;
  } else {
    x->parent->right = y;
  }
  y->left = x;
  x->parent = y;
}

void ZrBasicTree::RotateRight(ZrBTNode* x) {
  ZrBTNode* y = x->left;
  x->left = y->right;
  if (y->right != nil_) y->right->parent = x;
  y->parent = x->parent;
  if (x == Root()) {
    SetRoot(y);
  } else if (x == x->parent->right) {
    x->parent->right = y;
  } else {
    x->parent->left = y;
  }
  y->right = x;
  x->parent = y;
}

void ZrBasicTree::SwapColors(ZrBTNode* a, ZrBTNode* b) { std::swap(a->color, b->color); }

// Links z under y and restores the red-black rules. It goes left when y is the header, x is not
// nil or left is set, otherwise right; the caller must have chosen a free side that keeps the
// order.
ZrBTNode* ZrBasicTree::AdjustInsert(ZrBTNode* x, ZrBTNode* y, ZrBTNode* z, int left) {
  if (y == header_ || x != nil_ || left) {
    y->left = z;
    // First node of an empty tree: the assignment above has already made it the leftmost, and here
    // it becomes root and rightmost too.
    if (y == header_) {
      SetRoot(z);
      header_->right = z;
    } else if (y == header_->left) {
      header_->left = z;
    }
  } else {
    y->right = z;
    if (y == header_->right) header_->right = z;
  }
  z->parent = y;
  z->left = z->right = nil_;
  z->color = ZrBTNode::kRed;

  // Insertion fix-up: the parent of a red parent is a real node, since the
  // root is black.
  ZrBTNode* node = z;
  while (node != Root() && node->parent->color == ZrBTNode::kRed) {
    ZrBTNode* parent = node->parent;
    ZrBTNode* grand = parent->parent;
    if (parent == grand->left) {
      ZrBTNode* uncle = grand->right;
      // With a red uncle, recoloring is enough, but the grandparent may now clash with its own
      // parent, so the check moves up two levels.
      if (uncle->color == ZrBTNode::kRed) {
        parent->color = uncle->color = ZrBTNode::kBlack;
        grand->color = ZrBTNode::kRed;
        node = grand;
        continue;
      }
      // An inner child is first turned into an outer one. Inserting 3, 1, 2 rotates 1 to the left,
      // which puts 2 above it, and the rotation of 3 then makes 2 the root.
      if (node == parent->right) {
        node = parent;
        RotateLeft(node);
        parent = node->parent;
      }
      SwapColors(parent, grand);
      RotateRight(grand);
    } else {
      ZrBTNode* uncle = grand->left;
      if (uncle->color == ZrBTNode::kRed) {
        parent->color = uncle->color = ZrBTNode::kBlack;
        grand->color = ZrBTNode::kRed;
        node = grand;
        continue;
      }
      if (node == parent->left) {
        node = parent;
        RotateRight(node);
        parent = node->parent;
      }
      // The parent takes over the grandparent's black before it moves up. Inserting 1, 2, 3 makes
      // 2 black and 1 red, and rotating 1 to the left leaves 2 as root with two red children.
      SwapColors(parent, grand);
      RotateLeft(grand);
    }
  }
  // Recoloring can leave the root red. Adding 4 to the tree of 1, 2, 3 blackens 1 and 3 and
  // reddens 2, and this line turns 2 black again.
  Root()->color = ZrBTNode::kBlack;
  return z;
}

// Only unlinks z and rebalances; the node comes back intact for the caller to pass to Delete.
// Nodes are relinked and their data is not copied, so pointers to other elements stay valid.
ZrBTNode* ZrBasicTree::AdjustDelete(ZrBTNode* z) {
  auto transplant = [this](ZrBTNode* u, ZrBTNode* v) {
    if (u == Root()) {
      SetRoot(v);
    } else if (u == u->parent->left) {
      u->parent->left = v;
    } else {
      u->parent->right = v;
    }
    // Set even when v is nil: the fix-up starts from x and finds its way up through this link.
    v->parent = u->parent;
  };

  int wasLeftmost = z == header_->left;
  int wasRightmost = z == header_->right;
  ZrBTNode* x;
  int32_t removedColor = z->color;
  if (z->left == nil_) {
    x = z->right;
    transplant(z, z->right);
  } else if (z->right == nil_) {
    x = z->left;
    transplant(z, z->left);
  } else {
    // The in-order successor takes z's place and color.
    ZrBTNode* y = minimum(z->right);
    // When the successor moves, the color lost is the one at its old position, because it takes on
    // z's color at the new one.
    removedColor = y->color;
    x = y->right;
    // The successor is z's own child and stays x's parent after the move. The assignment matters
    // when x is nil, whose parent would otherwise not lead to y.
    if (y->parent == z) {
      x->parent = y;
    } else {
      transplant(y, y->right);
      y->right = z->right;
      y->right->parent = y;
    }
    transplant(z, y);
    y->left = z->left;
    y->left->parent = y;
    y->color = z->color;
  }

  if (Root() == nil_) {
    header_->left = header_->right = header_;
  } else {
    // An end is searched again only if z was that end. This can be done before the fix-up since
    // rotations keep the order.
    if (wasLeftmost) header_->left = minimum(Root());
    if (wasRightmost) header_->right = maximum(Root());
  }

  if (removedColor == ZrBTNode::kBlack) {
    // Removing a black node leaves the paths through x one black short. The loop moves this
    // shortage up or settles it by a rotation; a red x or the root ends it.
    while (x != Root() && x->color == ZrBTNode::kBlack) {
      ZrBTNode* parent = x->parent;
      if (x == parent->left) {
        ZrBTNode* w = parent->right;
        // A red sibling is rotated above the parent, so that x gets a black sibling and one of the
        // cases below applies.
        if (w->color == ZrBTNode::kRed) {
          w->color = ZrBTNode::kBlack;
          parent->color = ZrBTNode::kRed;
          RotateLeft(parent);
          w = parent->right;
        }
        // With black 2 over black 1 and 3, deleting 1 leaves nil as x. Both children of 3 are nil
        // and black, so 3 turns red and x becomes 2, the root, which ends the loop.
        if (w->left->color == ZrBTNode::kBlack && w->right->color == ZrBTNode::kBlack) {
          w->color = ZrBTNode::kRed;
          x = parent;
        } else {
          // Only the near child is red. Rotating the sibling brings a red node to the far side,
          // which the final rotation needs.
          if (w->right->color == ZrBTNode::kBlack) {
            w->left->color = ZrBTNode::kBlack;
            w->color = ZrBTNode::kRed;
            RotateRight(w);
            w = parent->right;
          }
          w->color = parent->color;
          parent->color = ZrBTNode::kBlack;
          w->right->color = ZrBTNode::kBlack;
          RotateLeft(parent);
          // The shortage is settled by the rotation; setting x to the root ends the loop.
          x = Root();
        }
      } else {
        ZrBTNode* w = parent->left;
        if (w->color == ZrBTNode::kRed) {
          w->color = ZrBTNode::kBlack;
          parent->color = ZrBTNode::kRed;
          RotateRight(parent);
          w = parent->left;
        }
        if (w->right->color == ZrBTNode::kBlack && w->left->color == ZrBTNode::kBlack) {
          w->color = ZrBTNode::kRed;
          x = parent;
        } else {
          if (w->left->color == ZrBTNode::kBlack) {
            w->right->color = ZrBTNode::kBlack;
            w->color = ZrBTNode::kRed;
            RotateLeft(w);
            w = parent->left;
          }
          w->color = parent->color;
          parent->color = ZrBTNode::kBlack;
          w->left->color = ZrBTNode::kBlack;
          RotateRight(parent);
          x = Root();
        }
      }
    }
    x->color = ZrBTNode::kBlack;
  }
  // The nil node keeps no links of its own between operations.
  nil_->parent = nullptr;
  nil_->color = ZrBTNode::kBlack;
  return z;
}

int ZrBasicTree::Delete(ZrBasicIterator* at) {
  return Delete(at != nullptr ? static_cast<ZrBTIterator*>(at)->Node() : nullptr);
}

// Frees the node without unlinking it. A node already in the tree must go through AdjustDelete
// first, as Clear does.
int ZrBasicTree::Delete(ZrBasicNode* node) {
  if (node == nullptr || pool_ == nullptr) return -1;
  ReturnNode(pool_, static_cast<ZrBTNode*>(node));
  --count_;
  return 0;
}

void* ZrBasicTree::Get(ZrBasicIterator* at) { return at != nullptr ? at->Current() : nullptr; }

void* ZrBasicTree::Get(ZrBasicNode*) {
  ZARN_assert("0", "src\\zrbstree", __LINE__);
  return nullptr;
}

int ZrBasicTree::Clear() {
  if (header_ == nullptr) return 0;
  ZrBTIterator at(header_->left, this);
  while (at.Node() != header_) {
    ZrBTNode* current = at.Node();
    // The step has to come before the node is unlinked and freed, since Next reads its links.
    at.Next();
    Delete(AdjustDelete(current));
  }
  return 0;
}

// The caller owns the iterator, which is null if memory runs out. For an empty tree it stands on
// the header, just like End.
ZrBasicIterator* ZrBasicTree::Begin() {
  return new (std::nothrow) ZrBTIterator(header_ != nullptr ? header_->left : nullptr, this);
}

ZrBasicIterator* ZrBasicTree::End() { return new (std::nothrow) ZrBTIterator(header_, this); }

void ZrBasicTree::Swap(ZrBasicTree& other) {
  // The nil nodes go with their trees' nodes, which link to them.
  std::swap(nil_, other.nil_);
  std::swap(header_, other.header_);
  std::swap(nodeSize_, other.nodeSize_);
  std::swap(count_, other.count_);
  std::swap(insertParent_, other.insertParent_);
  std::swap(insertPending_, other.insertPending_);
  // Nodes must return to the pool they came from, so the pools change sides together with the
  // nodes.
  std::swap(pool_, other.pool_);
}
