// The compare parameters of the generic B+-tree layer and its node
// iterator: binding with a link on the node, the steps First, Next, Prior
// and Last over the entries, search, insert, update and delete at the
// position, and the entry parts.
#include "zrbptree.h"

#include <memory>

#include "idxerrcodes.h"

// Walks and changes B+-tree content on two levels. A node iterator holds a counted reference on
// one node plus a position and a status that belong together; a tree iterator stacks such
// iterators from the root down to the current entry, so a step moves the deepest level that can
// still move and descends again from there. The tree search fills the same stack level by level,
// using the node search to choose the child. Nodes from GetNode arrive with a reference that the
// caller gives back once the iterator has bound the node or the work on it is done. Clearing goes
// depth first and frees a node after everything below it.
ZrBPTreeNodeParameter::~ZrBPTreeNodeParameter() = default;
int ZrBPTreeNodeParameter::GetType() const { return 3; }
ZrBPTreeParameter::~ZrBPTreeParameter() = default;
int ZrBPTreeParameter::GetType() const { return 2; }

ZrBPTreeNodeIterator::ZrBPTreeNodeIterator(ZrTransactionContext* context) : ZrVIterator(context) {}

ZrBPTreeNodeIterator::ZrBPTreeNodeIterator(ZrTransactionContext* context, ZrBPTreeNode* node)
    : ZrVIterator(context) {
  Bind(node);
}

ZrBPTreeNodeIterator::ZrBPTreeNodeIterator(const ZrBPTreeNodeIterator& other)
    : ZrVIterator(other), node_(other.node_), position_(other.position_) {
  // The copy needs a reference of its own, because both destructors release the node.
  if (node_ != nullptr) node_->AddRef();
}

ZrBPTreeNodeIterator& ZrBPTreeNodeIterator::operator=(const ZrBPTreeNodeIterator& other) {
  if (this == &other) return *this;
  // The new node is referenced before the old one is released: if both iterators share one node,
  // its count cannot drop to zero in between.
  if (other.node_ != nullptr) other.node_->AddRef();
  if (node_ != nullptr) node_->Release(context_);
  ZrVIterator::operator=(other);
  node_ = other.node_;
  position_ = other.position_;
  return *this;
}

ZrBPTreeNodeIterator::~ZrBPTreeNodeIterator() {
  if (node_ != nullptr) node_->Release(context_);
}

// Derives the position from a status that was set without one. Behind the last entry of a node
// with 4 entries the position is 4, so an insert there appends.
void ZrBPTreeNodeIterator::PositionFromStatus() {
  switch (status_) {
    case ERR_ZR_ITERATOR_BEHIND_LAST:
      position_ = node_ != nullptr ? static_cast<int32_t>(node_->GetEntryCount()) : X_ITER_UNPOSITIONED;
      break;
    case ERR_ZR_ITERATOR_BEFORE_FIRST:
      position_ = -1;
      break;
    default:
      position_ = X_ITER_UNPOSITIONED;
      break;
  }
}

void ZrBPTreeNodeIterator::Bind(ZrBPTreeNode* node) {
  // Referenced first, since the node may be the one already bound. The caller keeps its own
  // reference and still has to release it.
  if (node != nullptr) node->AddRef();
  if (node_ != nullptr) node_->Release(context_);
  node_ = node;
  // Has to come before PositionFromStatus, which reads the status as it stands after the container
  // is set.
  SetContainer(node);
  PositionFromStatus();
}

void ZrBPTreeNodeIterator::Place(int32_t position, int status) {
  position_ = position;
  status_ = status;
}

int ZrBPTreeNodeIterator::GetType() const { return 3; }

ZrVIterator* ZrBPTreeNodeIterator::Clone(ZrVIterator* into) {
  // The caller owns the new iterator. A given target is overwritten instead, and one of another
  // type gets nullptr and stays unchanged.
  if (into == nullptr) return new ZrBPTreeNodeIterator(*this);
  if (into->GetType() != 3) return nullptr;
  *static_cast<ZrBPTreeNodeIterator*>(into) = *this;
  return into;
}

int ZrBPTreeNodeIterator::First() {
  if (status_ == ERR_ZR_ITERATOR_UNBOUND || node_ == nullptr) return status_;
  if (node_->GetEntryCount() > 0)
    Place(0, 0);
  else
    Place(-1, ERR_ZR_ITERATOR_BEFORE_FIRST);
  return status_;
}

int ZrBPTreeNodeIterator::Last() {
  if (status_ == ERR_ZR_ITERATOR_UNBOUND || node_ == nullptr) return status_;
  // On an empty node this ends at position 0 behind the last entry, while First ends at -1 before
  // the first; InsertElement relies on that 0.
  const int32_t count = node_->GetEntryCount();
  if (count > 0)
    Place(count - 1, 0);
  else
    Place(0, ERR_ZR_ITERATOR_BEHIND_LAST);
  return status_;
}

int ZrBPTreeNodeIterator::Next() {
  if (status_ == ERR_ZR_ITERATOR_BEFORE_FIRST) {
    First();
    // First leaves an empty node before its first entry. A forward step has to end at the other
    // end, or a loop over Next would not finish.
    if (node_->GetEntryCount() == 0) Place(0, ERR_ZR_ITERATOR_BEHIND_LAST);
    return status_;
  }
  if (status_ < 0) return status_;
  const int32_t count = node_->GetEntryCount();
  if (position_ + 1 < count)
    Place(position_ + 1, 0);
  else
    Place(count, ERR_ZR_ITERATOR_BEHIND_LAST);
  return status_;
}

int ZrBPTreeNodeIterator::Prior() {
  if (status_ == ERR_ZR_ITERATOR_BEHIND_LAST) {
    Last();
    if (node_->GetEntryCount() == 0) Place(-1, ERR_ZR_ITERATOR_BEFORE_FIRST);
    return status_;
  }
  if (status_ < 0) return status_;
  const int32_t count = node_->GetEntryCount();
  // A position at or past the count, as after entries were removed, falls back to the last entry:
  // position 5 with 3 entries left gives 2. Otherwise it is one step back, and from 0 that is -1,
  // before the first.
  int32_t position = position_ >= count ? count - 1 : position_ - 1;
  Place(position, position < 0 ? ERR_ZR_ITERATOR_BEFORE_FIRST : 0);
  return status_;
}

int ZrBPTreeNodeIterator::SearchElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                                        ZrVParameter* parameter) {
  if (status_ == ERR_ZR_ITERATOR_UNBOUND || node_ == nullptr) return status_;
  return node_->SearchElement(source, sourceParameter, flags, parameter, this);
}

int ZrBPTreeNodeIterator::InsertElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                                        ZrVParameter* parameter) {
  if (status_ == ERR_ZR_ITERATOR_UNBOUND || node_ == nullptr) return status_;
  if (status_ == ERR_ZR_ITERATOR_BEFORE_FIRST) {
    // Before the first entry there is no place to insert, unless the node is empty; then Last
    // moves the iterator to position 0.
    if (node_->GetEntryCount() > 0) return status_;
    Last();
  }
  if (status_ != 0 && status_ != ERR_ZR_ITERATOR_BEHIND_LAST) return status_;
  int result = node_->MakeRoom(static_cast<uint16_t>(position_));
  if (result < 0) return result;
  // UpdateElement refuses a negative status, so an append behind the last entry has to be turned
  // into a valid position once the room is made.
  status_ = 0;
  return UpdateElement(source, sourceParameter, flags, parameter);
}

int ZrBPTreeNodeIterator::UpdateElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t,
                                        ZrVParameter* parameter) {
  if (status_ < 0) return status_;
  if (source == nullptr) return ERR_ZR_ITERATOR_UNBOUND;
  if (source->GetStatus() < 0) return source->GetStatus();
  const uint16_t position = static_cast<uint16_t>(position_);
  // Checks the source's type before the cast. A bound node iterator can hand over whole elements
  // and child pointers; other sources give just key and data.
  const bool layer = source->GetType() == 3 && static_cast<const ZrBPTreeNodeIterator*>(source)->node_ != nullptr;
  const ZrBPTreeNodeIterator* from = layer ? static_cast<const ZrBPTreeNodeIterator*>(source) : nullptr;
  int status = 0;
  if (node_->IsInner()) {
    // 1. From a node of this layer only: the key, then the child.
    if (from == nullptr) return ERR_X_FOREIGN_SOURCE;
    const void* key = source->GetKey(status, sourceParameter);
    if (status == ERR_X_NO_KEY) {
      // The first entry of an inner node may go without a key, as the search does not compare it.
      // The child is still written below; at other positions the missing key is an error.
      if (position != 0) return ERR_X_NO_KEY;
    } else if (status < 0) {
      return status;
    } else {
      int result = node_->SetKeyAt(context_, position, static_cast<const unsigned char*>(key));
      if (result < 0) return result;
    }
    const int type = parameter != nullptr ? parameter->GetType() : 0;
    if (type == 2 || type == 3) {
      auto* flags = static_cast<ZrBPTreeNodeParameter*>(parameter);
      // Zero stands for no child: if neither flag yields a pointer, the entry keeps the one it
      // has. With both flags set, the source node's own block id is taken last and replaces the
      // child.
      uint32_t child = 0;
      if (flags->TakesChild()) from->ChildAt(child);
      if (flags->TakesBlockId()) from->node_->GetBlockId(child);
      if (child != 0) return node_->SetChildAt(context_, position, child);
    }
    return 0;
  }
  if (from == nullptr) {
    // 2. A leaf from the caller's source: the key, then the data.
    const void* key = source->GetKey(status, sourceParameter);
    if (status < 0) return status;
    int result = node_->SetKeyAt(context_, position, static_cast<const unsigned char*>(key));
    if (result < 0) return result;
    const void* data = source->GetDat(status, sourceParameter);
    // A source without data is complete with its key, so this is success and the node's data is
    // not touched.
    if (status == ERR_ZR_ELEMENT_NO_DATA) return 0;
    if (status < 0) return status;
    return node_->SetDataAt(context_, position, static_cast<const unsigned char*>(data));
  }
  // 3. A leaf from a leaf of this layer: the whole element.
  if (!from->node_->IsLeaf()) return ERR_X_NODE_ROLE;
  // Key and data travel together here, so the source leaf's element has to have the layout of this
  // node's elements.
  const void* element = from->GetEntry(status, sourceParameter);
  if (status < 0) return status;
  return node_->SetElementAt(context_, position, static_cast<const unsigned char*>(element));
}

int ZrBPTreeNodeIterator::DeleteElement(uint16_t flags, ZrVParameter*) {
  if (status_ < 0) return status_;
  int result = node_->RemoveAt(context_, static_cast<uint16_t>(position_));
  if (result < 0) return result;
  // Flag 1 steps back to the previous entry; without it the position stays and now names the
  // follower. Deleting position 2 of 4 entries gives 1 with the flag, else 2, which was entry 3.
  // Deleting position 3 without it leaves 3 equal to the count, behind the last.
  if ((flags & 1) != 0) {
    --position_;
    status_ = position_ < 0 ? ERR_ZR_ITERATOR_BEFORE_FIRST : 0;
  } else {
    status_ = position_ >= static_cast<int32_t>(node_->GetEntryCount()) ? ERR_ZR_ITERATOR_BEHIND_LAST : 0;
  }
  // A before-first or behind-last status returned here tells where the iterator stands after a
  // successful delete, not that the delete failed.
  return status_;
}

void ZrBPTreeNodeIterator::Destroy() {
  if (node_ != nullptr) node_->Release(context_);
  // Cleared so that the destructor does not release the node a second time.
  node_ = nullptr;
  ZrVIterator::Destroy();
  PositionFromStatus();
}

const void* ZrBPTreeNodeIterator::GetEntry(int& status, ZrVParameter*) const {
  status = status_;
  if (status_ < 0 || node_ == nullptr) return nullptr;
  return node_->EntryAt(static_cast<uint16_t>(position_), status);
}

const void* ZrBPTreeNodeIterator::GetKey(int& status, ZrVParameter*) const {
  status = status_;
  if (status_ < 0 || node_ == nullptr) return nullptr;
  return node_->KeyAt(static_cast<uint16_t>(position_), status);
}

const void* ZrBPTreeNodeIterator::GetDat(int& status, ZrVParameter*) const {
  status = status_;
  if (status_ < 0 || node_ == nullptr) return nullptr;
  return node_->DataAt(static_cast<uint16_t>(position_), status);
}

int ZrBPTreeNodeIterator::ChildAt(uint32_t& child) const {
  if (status_ < 0 || node_ == nullptr) return status_;
  return node_->ChildAt(static_cast<uint16_t>(position_), child);
}

// ---- Clear of nodes and trees.

int ZrBPTreeNode::Clear(ZrTransactionContext* context, uint32_t* removed, ZrVContainer* container) {
  return ClearAt(context, removed, container, 0, nullptr);
}

// Frees the subtree below this node and then the node itself, and counts the elements removed. A
// non-null unfreed selects the mode that goes past records that cannot be freed and keeps the
// first such error there.
int ZrBPTreeNode::ClearAt(ZrTransactionContext* context, uint32_t* removed, ZrVContainer* container,
                          uint16_t depth, int* unfreed) {
  if (removed != nullptr) *removed = 0;
  // The children are fetched through the tree, so the container has to be one.
  if (container == nullptr || container->GetType() != 2) return ERR_ZR_NOT_IMPLEMENTED;
  // No deeper than a walk's path: a damaged tree whose pointer leads back
  // up ends here, before anything on the loop is freed.
  if (depth >= ZrBPTreeNodeStack::kDepth) return ERR_X_STACK_ENTRY;
  ZrBPTree* tree = static_cast<ZrBPTree*>(container);
  const bool leaf = IsLeaf();
  // Elements are counted in leaves. A leaf with 3 entries, one of which leads to 4 elements below,
  // gives 3 + (4 - 1) = 6.
  uint32_t count = leaf ? GetEntryCount() : 0;
  int result = 0;
  for (uint16_t i = 0; result >= 0 && i < GetEntryCount(); ++i) {
    uint32_t child = 0;
    int answer = ChildAt(i, child);
    if (answer == ERR_X_NO_POINTER) continue;
    if (answer < 0) {
      result = answer;
      break;
    }
    int error = 0;
    // The third argument marks nodes below a leaf entry. It stays true further down, because an
    // inner node down there reports InDuplicateStructure.
    ZrBPTreeNode* node = tree->GetNode(context, child, leaf || InDuplicateStructure(), error);
    if (node == nullptr) {
      result = error;
      break;
    }
    uint32_t below = 0;
    result = node->ClearAt(context, &below, container, static_cast<uint16_t>(depth + 1), unfreed);
    node->Release(context);
    // Below a leaf entry the entry was counted already.
    count += leaf && below > 0 ? below - 1 : below;
  }
  // Where the clear goes past records left over, a node whose record
  // cannot be freed leaves the tree all the same (its owner may free the
  // record again later, FreeOut): the nodes after it and above it go on
  // being freed. A failure to reach
  // a node (a read, a damaged tree) still stops the clear, so that nothing
  // is freed twice.
  if (result >= 0) {
    const int freed = unfreed != nullptr ? FreeOut(context) : Free(context);
    if (freed < 0 && unfreed == nullptr) result = freed;
    // The first failure is kept; later ones do not replace it, and result stays free of it so that
    // the loops above go on.
    if (freed < 0 && unfreed != nullptr && *unfreed == 0) *unfreed = freed;
  }
  if (removed != nullptr) *removed = count;
  return result < 0 ? result : 0;
}

ZrBPTree::ZrBPTree(uint32_t elementSize, uint16_t flags) : ZrVContainer(elementSize, flags) {}
ZrBPTree::~ZrBPTree() = default;
int ZrBPTree::GetType() const { return 2; }

int ZrBPTree::Clear(ZrTransactionContext* context, uint32_t* removed, ZrVContainer*) {
  return ClearFrom(context, removed, nullptr);
}

int ZrBPTree::ClearLeavingOver(ZrTransactionContext* context, uint32_t* removed) {
  int unfreed = 0;
  const int result = ClearFrom(context, removed, &unfreed);
  // A negative answer has two meanings: the clear stopped and the root is kept, or the tree was
  // emptied but a record could not be freed. After the second the root is 0.
  return result < 0 ? result : unfreed;
}

int ZrBPTree::ClearFrom(ZrTransactionContext* context, uint32_t* removed, int* unfreed) {
  if (removed != nullptr) *removed = 0;
  if (root_ == 0) return 0;
  int error = 0;
  ZrBPTreeNode* node = GetNode(context, root_, false, error);
  if (node == nullptr) return error;
  uint32_t count = 0;
  int result = node->ClearAt(context, &count, this, 0, unfreed);
  // Given back after ClearAt, which works on the node up to the end, freeing included.
  node->Release(context);
  if (removed != nullptr) *removed = count;
  if (result < 0) return result;
  // Asked while root_ and count_ still hold the old values; a negative answer returns with both
  // unchanged.
  result = Changed(context);
  if (result < 0) return result;
  root_ = 0;
  count_ = 0;
  return 0;
}

ZrVIterator* ZrBPTree::CreateIterator(ZrTransactionContext* context) { return new ZrBPTreeIterator(context, this); }
// The defaults of this group do nothing and answer success, so a tree class without change
// tracking can still be cleared.
int ZrBPTree::Changed(ZrTransactionContext*) { return 0; }
void ZrBPTree::SetAside(ZrTransactionContext*, ZrBPTreeNode*) {}
int ZrBPTree::WriteChange(ZrTransactionContext*) { return 0; }
int ZrBPTree::WriteNode(ZrTransactionContext*, ZrBPTreeNode*) { return 0; }
void ZrBPTree::LeaveOver(ZrTransactionContext*, ZrBPTreeNode*, bool) {}
int ZrBPTree::PrintNode(ZrBPTreeNode*, int) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBPTree::PrintPrev(ZrBPTreeNode*, int) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBPTree::PrintNext(ZrBPTreeNode*, int) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBPTree::PrintEntry(ZrBPTreeNode*, uint16_t, int) { return ERR_ZR_NOT_IMPLEMENTED; }
void* ZrBPTree::ReportSink() { return nullptr; }

// ---- The node-iterator stack.

ZrBPTreeNodeIteratorStack::~ZrBPTreeNodeIteratorStack() { Resize(0); }

int ZrBPTreeNodeIteratorStack::Resize(uint16_t count) {
  if (count > kDepth) return ERR_X_STACK_ENTRY;
  // Shrinks from the top; deleting an iterator releases its node. Pointers to the removed levels
  // are invalid afterwards, while those to lower levels stay valid.
  while (count_ > count) {
    --count_;
    delete iterators_[count_];
    iterators_[count_] = nullptr;
  }
  while (count_ < count) iterators_[count_++] = new ZrBPTreeNodeIterator(context_);
  return 0;
}

ZrBPTreeNodeIterator* ZrBPTreeNodeIteratorStack::At(uint16_t index, int& error) {
  error = 0;
  if (index >= kDepth) {
    error = ERR_X_STACK_ENTRY;
    return nullptr;
  }
  // Levels come into being on first use, as unbound iterators, so callers bind them before use.
  // The index check above ensures that this Resize stays within kDepth.
  if (index >= count_) Resize(static_cast<uint16_t>(index + 1));
  return iterators_[index];
}

// ---- The tree iterator.

ZrBPTreeIterator::ZrBPTreeIterator(ZrTransactionContext* context, ZrBPTree* tree)
    : ZrVIterator(context), tree_(nullptr), stack_(context) {
  Bind(tree);
}

ZrBPTreeIterator::~ZrBPTreeIterator() { stack_.Resize(0); }

void ZrBPTreeIterator::Bind(ZrBPTree* tree) {
  stack_.Resize(0);
  tree_ = tree;
  SetContainer(tree);
  // depth_ is the level of the current entry, keyed_ the level of the leaf that holds its key; -1
  // means none. They differ when a leaf entry leads to further nodes below.
  depth_ = keyed_ = -1;
  word_ = 0;
  // A freshly bound iterator stands before the first element, so a Next without a First begins the
  // walk.
  if (tree != nullptr) status_ = ERR_ZR_ITERATOR_BEFORE_FIRST;
}

int ZrBPTreeIterator::GetType() const { return 2; }

ZrBPTreeNodeIterator* ZrBPTreeIterator::Current() const {
  if (depth_ < 0) return nullptr;
  int error = 0;
  return const_cast<ZrBPTreeNodeIteratorStack&>(stack_).At(static_cast<uint16_t>(depth_), error);
}

// Drops the whole path, releasing its nodes, so that no half-built position remains after an
// error. Node iterators taken from the stack must not be used after it.
int ZrBPTreeIterator::Fail(int status) {
  stack_.Resize(0);
  depth_ = keyed_ = -1;
  status_ = status;
  return status;
}

// Follows the first or last entries from node id down to an entry without a pointer, filling the
// stack from depth on. A pointer loop ends at the depth limit, where At fails.
int ZrBPTreeIterator::DescendFrom(uint32_t id, int16_t depth, bool last, bool belowLeaf) {
  for (;; ++depth) {
    int error = 0;
    ZrBPTreeNode* node = tree_->GetNode(context_, id, belowLeaf, error);
    if (node == nullptr) return Fail(error < 0 ? error : ERR_ZR_ITERATOR_CHANGED);
    ZrBPTreeNodeIterator* it = stack_.At(static_cast<uint16_t>(depth), error);
    if (it == nullptr) {
      node->Release(context_);
      return Fail(error);
    }
    stack_.Resize(static_cast<uint16_t>(depth + 1));
    it->Bind(node);
    // The node is still used below; the reference taken by Bind keeps it alive.
    node->Release(context_);
    depth_ = depth;
    if (node->IsLeaf()) {
      // The leaf of the index keeps the key level even when the walk goes deeper: with that leaf
      // at depth 2 and a leaf below its entry at depth 3, keyed_ stays 2 while depth_ becomes 3.
      keyed_ = belowLeaf && keyed_ >= 0 ? keyed_ : depth;
      belowLeaf = true;
    } else if (!belowLeaf) {
      keyed_ = -1;  // passing an inner node of the index
    }
    // An empty tree is told by a root of 0, so a node without entries met on the way is an error.
    if ((last ? it->Last() : it->First()) != 0) return Fail(ERR_X_EMPTY_NODE);
    uint32_t child = 0;
    int answer = it->ChildAt(child);
    if (answer == ERR_X_NO_POINTER) {
      status_ = 0;
      return 0;
    }
    if (answer < 0) return Fail(answer);
    id = child;
  }
}

int ZrBPTreeIterator::Edge(bool last) {
  if (tree_ == nullptr) return status_ = ERR_ZR_ITERATOR_UNBOUND;
  stack_.Resize(0);
  depth_ = keyed_ = -1;
  if (tree_->GetRoot() == 0) return status_ = last ? ERR_ZR_ITERATOR_BEHIND_LAST : ERR_ZR_ITERATOR_BEFORE_FIRST;
  return DescendFrom(tree_->GetRoot(), 0, last, false);
}

int ZrBPTreeIterator::First() { return Edge(false); }
int ZrBPTreeIterator::Last() { return Edge(true); }

int ZrBPTreeIterator::Step(bool forward) {
  if (tree_ == nullptr) return status_ = ERR_ZR_ITERATOR_UNBOUND;
  if (depth_ < 0) {
    if (status_ == (forward ? ERR_ZR_ITERATOR_BEFORE_FIRST : ERR_ZR_ITERATOR_BEHIND_LAST)) {
      // Enters the tree at the near end. On an empty tree Edge answers with the end the step
      // started from, which is turned into the opposite one, so that a walk finishes.
      int result = Edge(!forward);
      if (result == ERR_ZR_ITERATOR_BEFORE_FIRST || result == ERR_ZR_ITERATOR_BEHIND_LAST)
        status_ = forward ? ERR_ZR_ITERATOR_BEHIND_LAST : ERR_ZR_ITERATOR_BEFORE_FIRST;
      return status_;
    }
    return status_;
  }
  const int end = forward ? ERR_ZR_ITERATOR_BEHIND_LAST : ERR_ZR_ITERATOR_BEFORE_FIRST;
  // Climbs until a level can move. If the leaf at depth 2 is at its last entry and depth 1 moves
  // from entry 3 to 4, the walk descends again into the first entries below 4; backwards it takes
  // the last ones.
  for (int16_t depth = depth_; depth >= 0; --depth) {
    int error = 0;
    ZrBPTreeNodeIterator* it = stack_.At(static_cast<uint16_t>(depth), error);
    ZrBPTreeNode* node = it->GetNode();
    int answer = forward ? it->Next() : it->Prior();
    if (answer == 0) {
      uint32_t child = 0;
      int childAnswer = it->ChildAt(child);
      stack_.Resize(static_cast<uint16_t>(depth + 1));
      depth_ = depth;
      // The key's leaf lay on a level that was just cut off; DescendFrom sets the new one.
      if (keyed_ > depth) keyed_ = -1;
      if (childAnswer == ERR_X_NO_POINTER) return status_ = 0;
      if (childAnswer < 0) return Fail(childAnswer);
      return DescendFrom(child, static_cast<int16_t>(depth + 1), !forward, keyed_ >= 0 || node->IsLeaf());
    }
    if (answer != end) return Fail(ERR_ZR_ITERATOR_CHANGED);
    // The end of the outermost leaf chain is the end of the walk.
    uint32_t link = 0;
    // A leaf at the edge of the chain ends the walk without asking the levels above. Leaves below
    // a leaf entry are left out, as the end of their chain just means going on with the next entry
    // above.
    if (node->IsLeaf() && (keyed_ < 0 || keyed_ == depth) && (forward ? node->GetNext(link) : node->GetPrev(link)) == 0 &&
        link == 0) {
      stack_.Resize(0);
      depth_ = keyed_ = -1;
      return status_ = end;
    }
  }
  stack_.Resize(0);
  depth_ = keyed_ = -1;
  return status_ = end;
}

int ZrBPTreeIterator::Next() { return Step(true); }
int ZrBPTreeIterator::Prior() { return Step(false); }

void ZrBPTreeIterator::Destroy() {
  stack_.Resize(0);
  depth_ = keyed_ = -1;
  status_ = 0;
  ZrVIterator::Destroy();
  tree_ = nullptr;
}

const void* ZrBPTreeIterator::GetEntry(int& status, ZrVParameter* parameter) const {
  ZrBPTreeNodeIterator* it = Current();
  if (it == nullptr) {
    status = ERR_X_STACK_ENTRY;
    return nullptr;
  }
  return it->GetEntry(status, parameter);
}

const void* ZrBPTreeIterator::GetKey(int& status, ZrVParameter* parameter) const {
  int error = 0;
  // The key comes from the index leaf, while GetEntry and GetDat read the deepest level; for an
  // entry with further nodes below these are different nodes.
  ZrBPTreeNodeIterator* it =
      keyed_ >= 0 ? const_cast<ZrBPTreeNodeIteratorStack&>(stack_).At(static_cast<uint16_t>(keyed_), error) : Current();
  if (it == nullptr) {
    status = ERR_X_STACK_ENTRY;
    return nullptr;
  }
  return it->GetKey(status, parameter);
}

const void* ZrBPTreeIterator::GetDat(int& status, ZrVParameter* parameter) const {
  ZrBPTreeNodeIterator* it = Current();
  if (it == nullptr) {
    status = ERR_X_STACK_ENTRY;
    return nullptr;
  }
  return it->GetDat(status, parameter);
}

// Adds one level for the search and leaves its positioning to the caller, who also keeps the
// reference passed in. On failure the path is unchanged and error is set.
ZrBPTreeNodeIterator* ZrBPTreeIterator::Push(ZrBPTreeNode* node, bool belowLeaf, int& error) {
  const int16_t depth = static_cast<int16_t>(depth_ + 1);
  ZrBPTreeNodeIterator* it = stack_.At(static_cast<uint16_t>(depth), error);
  if (it == nullptr) return nullptr;
  stack_.Resize(static_cast<uint16_t>(depth + 1));
  it->Bind(node);
  depth_ = depth;
  if (node->IsLeaf() && !(belowLeaf && keyed_ >= 0)) keyed_ = depth;
  return it;
}

// ---- The tree search.

int ZrBPTree::SearchElement(const ZrVIterator* source, ZrVParameter* sourceParameter, uint16_t flags,
                            ZrVParameter* parameter, ZrVIterator* result) {
  // 1. The compare parameter and the result iterator.
  if (parameter != nullptr && parameter->GetType() != 2) return ERR_X_FOREIGN_PARAMETER;
  ZrBPTreeParameter local;
  if (parameter == nullptr) parameter = &local;
  // Without a tree iterator from the caller the search still needs a path; this one holds it and
  // goes away on return, leaving just the answer code.
  std::unique_ptr<ZrBPTreeIterator> own;
  ZrBPTreeIterator* it = result != nullptr && result->GetType() == 2 ? static_cast<ZrBPTreeIterator*>(result) : nullptr;
  if (it == nullptr) {
    own = std::make_unique<ZrBPTreeIterator>(result != nullptr ? result->GetContext() : nullptr, this);
    it = own.get();
  }
  it->Bind(this);
  // 2. An empty tree.
  if (root_ == 0) {
    SetIteratorStatus(it, (flags & 0x20)   ? ERR_ZR_ITERATOR_BEFORE_FIRST
                          : (flags & 0x40) ? ERR_ZR_ITERATOR_BEHIND_LAST
                                           : ERR_ZR_ITERATOR_CHANGED);
    return ERR_X_NOT_FOUND_ELEMENT;
  }
  // 3. The descent.
  const bool keyed = (GetFlags() & kKeyed) != 0;
  const bool neighbours = keyed && (GetFlags() & (kEqual | kDuplicates)) != 0;
  // Each level looks for the last entry not greater than the key, the one whose child covers it:
  // with entries (none), 20, 40 a search for 30 takes the child of 20. Flag 0x40 is not passed
  // down, since it is settled after the descent.
  const uint16_t mode = static_cast<uint16_t>(0x20 | (keyed ? 0x200 : 0) | (flags & 0x18));
  uint32_t id = root_;
  bool belowLeaf = false;
  int answer = 0;
  ZrBPTreeNodeIterator* node = nullptr;
  for (;;) {
    int error = 0;
    ZrBPTreeNode* fetched = GetNode(it->GetContext(), id, belowLeaf, error);
    if (fetched == nullptr) return it->Fail(error);
    node = it->Push(fetched, belowLeaf, error);
    fetched->Release(it->GetContext());
    if (node == nullptr) return it->Fail(error);
    answer = node->SearchElement(source, sourceParameter, mode, parameter);
    if (answer < 0 && answer != ERR_X_NOT_FOUND_ELEMENT && answer != ERR_X_BEGINNING) return it->Fail(answer);
    const bool leaf = fetched->IsLeaf();
    // Elements equal to a separator may begin in the child to its left, so a search for the first
    // equal one goes down one entry earlier.
    if (!leaf && answer == 0 && (flags & 0x08) && neighbours && node->GetPosition() > 0) node->Prior();
    uint32_t child = 0;
    // A position before the first leaf entry has no child and ends the descent like an entry
    // without a pointer. In an inner node a missing pointer is an error.
    int childAnswer = node->GetPosition() >= 0 ? node->ChildAt(child) : ERR_X_NO_POINTER;
    if (childAnswer == ERR_X_NO_POINTER && leaf) break;
    if (childAnswer < 0) return it->Fail(childAnswer);
    belowLeaf = belowLeaf || leaf;
    id = child;
  }
  SetIteratorStatus(it, node->GetStatus());
  if (answer == 0) return 0;
  // 4. A final miss: the first equal element may lie behind a node boundary.
  if ((flags & 0x08) && neighbours) {
    // Makes up for the step to the left: with leaves 10, 15 and 20, 20 and separator 20, the
    // descent ends at 15, and Next reaches the first 20 in the neighbouring leaf. Comparing the
    // key again tells whether it is a hit.
    if (it->Next() == 0) {
      ZrBPTreeNodeIterator* at = it->Current();
      int status = 0, order = 1, beginning = 0;
      const void* key = source->GetKey(status, sourceParameter);
      if (status >= 0 && at->GetNode()->CompareAt(static_cast<uint16_t>(at->GetPosition()), key, nullptr, parameter,
                                                  order, beginning) == 0 && order == 0)
        return 0;
    }
    return answer;
  }
  // Settled on the element before the place, or at it, across node boundaries.
  if (flags & 0x40) {
    // The descent stopped at the last element not greater, so one step gives the first greater
    // one, in the next leaf if need be, or the end of the tree.
    it->Next();
  } else if (flags & 0x20) {
    // Everything in this leaf is greater, so the predecessor lies in an earlier one; Prior climbs
    // to find it or ends before the first element.
    if (node->GetPosition() < 0) it->Prior();
  } else {
    SetIteratorStatus(it, ERR_ZR_ITERATOR_CHANGED);
  }
  return answer;
}
