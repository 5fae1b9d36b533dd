// The bulk update of the generic B+-tree layer: the path stack and the
// working set of node iterators, and the merge of a sorted run of inserts and
// deletes into a tree. Full nodes first hand entries to a neighbour on their
// level (the left one when it has fewer entries and is dirty, else the
// right), else split, the root keeping its block id; nodes below their
// minimum fill borrow from a neighbour holding more than it, else merge into
// one; a root left with one child hands its block id down. Separators are
// the first keys of the subtrees to their right, renewed where entries cross
// a node boundary.
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

#include "idxerrcodes.h"
#include "zrbptree.h"

// ---- The path stack and the working set.

void ZrBPTreeNodeStackEntry::Clear() {
  for (ZrBPTreeNodeIterator& it : iterators) it.Destroy();
  bound = nullptr;
}

namespace {

void EnterEntry(ZrTransactionContext* context, void* entry) { new (entry) ZrBPTreeNodeStackEntry(context); }
void LeaveEntry(ZrTransactionContext*, void* entry) { static_cast<ZrBPTreeNodeStackEntry*>(entry)->~ZrBPTreeNodeStackEntry(); }

}  // namespace

ZrBPTreeNodeStack::ZrBPTreeNodeStack(ZrTransactionContext* context)
    : ZrEntryStack(context, entries, sizeof(ZrBPTreeNodeStackEntry), kDepth, EnterEntry, LeaveEntry) {}

ZrBPTreeNodeStack::~ZrBPTreeNodeStack() { PopTo(0); }

int ZrBPTreeNodeStack::IndexOf(const ZrBPTreeNodeStackEntry* entry) const {
  const char* at = reinterpret_cast<const char*>(entry);
  if (at < entries || at >= entries + sizeof entries) return -1;
  const size_t offset = static_cast<size_t>(at - entries);
  if (offset % sizeof(ZrBPTreeNodeStackEntry) != 0) return -1;
  const int index = static_cast<int>(offset / sizeof(ZrBPTreeNodeStackEntry));
  return index < count_ ? index : -1;
}

ZrBPTreeNodeStackEntry* ZrBPTreeNodeStack::Push(int& error) {
  error = 0;
  if (count_ >= kDepth) {
    error = ERR_X_STACK_ENTRY;
    return nullptr;
  }
  if (count_ > 0) {
    // The entry after the last one on the path; the window grows by it when new.
    SetCurrentEntryWithTest(Slot(static_cast<uint16_t>(count_ - 1)));
    char* next = GetNextEntry();
    if (next == nullptr) {
      error = ERR_X_STACK_ENTRY;
      return nullptr;
    }
    SetCurrentEntryWithTest(next);
  }
  return Slot(count_++);
}

void ZrBPTreeNodeStack::PopTo(uint16_t count) {
  while (count_ > count) Slot(--count_)->Clear();
  if (count_ > 0) SetCurrentEntryWithTest(Slot(static_cast<uint16_t>(count_ - 1)));
}

ZrBPTreeNodeStackEntry* ZrBPTreeNodeStack::At(uint16_t index, int& error) {
  error = 0;
  if (index >= count_) {
    error = ERR_X_NO_STACK_ENTRY;
    return nullptr;
  }
  return Slot(index);
}

ZrBPTreeNodeStackEntry* ZrBPTreeNodeStack::Current(int& error) {
  const int index = IndexOf(reinterpret_cast<ZrBPTreeNodeStackEntry*>(GetCurrentEntry()));
  error = index < 0 ? ERR_X_NO_STACK_ENTRY : 0;
  return index < 0 ? nullptr : Slot(static_cast<uint16_t>(index));
}

ZrBPTreeNodeStackEntry* ZrBPTreeNodeStack::NextOf(int& error) {
  const int index = IndexOf(reinterpret_cast<ZrBPTreeNodeStackEntry*>(GetCurrentEntry()));
  return index < 0 ? (error = ERR_X_NO_STACK_ENTRY, nullptr) : At(static_cast<uint16_t>(index + 1), error);
}

ZrBPTreeNodeStackEntry* ZrBPTreeNodeStack::PriorOf(int& error) {
  const int index = IndexOf(reinterpret_cast<ZrBPTreeNodeStackEntry*>(GetCurrentEntry()));
  if (index <= 0) {
    error = ERR_X_NO_STACK_ENTRY;
    return nullptr;
  }
  return At(static_cast<uint16_t>(index - 1), error);
}

int ZrBPTreeNodeStack::MakeCurrent(ZrBPTreeNodeStackEntry* entry) {
  if (IndexOf(entry) < 0) return ERR_X_STACK_ENTRY;
  SetCurrentEntryWithTest(entry);
  return 0;
}

ZrBPTreeBulkSet::~ZrBPTreeBulkSet() {
  for (ZrBPTreeNodeIterator*& it : slots_) {
    delete it;
    it = nullptr;
  }
}

ZrBPTreeNodeIterator* ZrBPTreeBulkSet::At(int slot) {
  if (slot < 0 || slot >= kSlots) return nullptr;
  if (slots_[slot] == nullptr) slots_[slot] = new ZrBPTreeNodeIterator(context_);
  return slots_[slot];
}

ZrBPTreeNodeIterator* ZrBPTreeBulkSet::Bound(int slot, ZrBPTreeNode* node) {
  ZrBPTreeNodeIterator* it = At(slot);
  if (it != nullptr) it->Bind(node);
  return it;
}

ZrBPTreeNodeIterator* ZrBPTreeBulkSet::From(int slot, const ZrBPTreeNodeIterator& other) {
  ZrBPTreeNodeIterator* it = At(slot);
  if (it != nullptr) *it = other;
  return it;
}

// ---- The bulk update.

namespace {

const int kRepeat = 1;  // internal: the element's place must be found again
const int kInsertSlot = 0;  // working-set slot of the iterator that inserts the element

// Holds one link on a node until it goes out of scope.
class Held {
 public:
  Held(ZrTransactionContext* context, ZrBPTreeNode* node) : context_(context), node_(node) {}
  ~Held() {
    if (node_ != nullptr) node_->Release(context_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ZrBPTreeNode* get() const { return node_; }

 private:
  ZrTransactionContext* context_;
  ZrBPTreeNode* node_;
};

// An inner node of fewer children than this holds too few to split at the
// tree's end without a look at its left neighbour.
const uint16_t kFewChildren = 4;

uint16_t CeilHalf(uint32_t n) { return static_cast<uint16_t>((n + 1) / 2); }

class BulkRun {
 public:
  BulkRun(ZrBPTree* tree, ZrTransactionContext* context, ZrVParameter* parameter,
          std::vector<ZrBPTreeNode*>& emptied)
      : tree_(tree), context_(context), parameter_(parameter), stack_(context), set_(context), emptied_(emptied) {
    const uint16_t flags = tree->GetFlags();
    keyed_ = (flags & ZrBPTree::kKeyed) != 0;
    neighbours_ = keyed_ && (flags & (ZrBPTree::kEqual | ZrBPTree::kDuplicates)) != 0;
  }

  int Insert(const ZrVIterator* source, ZrVParameter* sourceParameter);
  int Delete(const ZrVIterator* source, ZrVParameter* sourceParameter);
  int ShrinkRoot();
  // Whether the update ended at a failed write of a node it changed: each
  // step changes its nodes in memory before it writes them, so that the
  // nodes it emptied are out of the tree in memory.
  bool WriteFailed() const { return writeFailed_; }

 private:
  ZrBPTreeNodeStackEntry* Entry(int depth) {
    int error = 0;
    return stack_.At(static_cast<uint16_t>(depth), error);
  }
  ZrBPTreeNodeIterator& Path(int depth) { return Entry(depth)->iterators[ZrBPTreeNodeStackEntry::kNode]; }
  ZrBPTreeNode* Node(int depth) { return Path(depth).GetNode(); }
  int32_t Pos(int depth) { return Path(depth).GetPosition(); }
  uint8_t Level(int depth) const { return static_cast<uint8_t>(height_ - 1 - depth); }
  uint32_t Minimum(ZrBPTreeNode* node) const { return tree_->GetMinimumFill(node->IsInner() ? 0 : 1); }

  int Descend(const ZrVIterator* source, ZrVParameter* sourceParameter, bool insert, int& found);
  int SearchLeaf(const ZrVIterator* source, ZrVParameter* sourceParameter, bool insert, int& found);
  int StepRight(int depth);
  int Neighbour(int depth, bool left, ZrBPTreeNode*& node);
  int FirstKey(ZrBPTreeNode* node, unsigned char* key);
  int EntryKey(ZrBPTreeNode* node, uint16_t position, unsigned char* key);
  int MoveOne(ZrBPTreeNode* from, uint16_t fromPosition, ZrBPTreeNode* to, uint16_t toPosition);
  int Move(ZrBPTreeNode* from, ZrBPTreeNode* to, bool toLeft, uint16_t count);
  int InsertInner(ZrBPTreeNode* to, uint16_t position, uint32_t child, const unsigned char* key);
  int Put(ZrBPTreeNode* node, uint16_t position, const ZrVIterator* source, ZrVParameter* sourceParameter);
  int RenewLeft(int depth);
  int RenewRight(int depth, ZrBPTreeNode* right);
  int HasRoom(ZrBPTreeNode* node, bool& room);
  int Touch(ZrBPTreeNode* node);
  int GrowRoot();
  int Overflow(int depth, uint16_t place, const ZrVIterator* source, ZrVParameter* sourceParameter);
  int Underflow(int depth);
  int LinkAfter(ZrBPTreeNode* node, ZrBPTreeNode* fresh);
  int UnlinkLeaf(ZrBPTreeNode* node, ZrBPTreeNode* left, ZrBPTreeNode* right);
  int RemoveFromParent(int depth, bool intoLeft, ZrBPTreeNode* right);
  void SetAside(ZrBPTreeNode* node);
  int WriteStep(int depth, std::initializer_list<ZrBPTreeNode*> first, std::initializer_list<ZrBPTreeNode*> last);

  ZrBPTree* tree_;
  ZrTransactionContext* context_;
  ZrVParameter* parameter_;
  ZrBPTreeNodeStack stack_;
  ZrBPTreeBulkSet set_;
  std::vector<ZrBPTreeNode*>& emptied_;
  bool writeFailed_ = false;
  bool keyed_ = false;
  bool neighbours_ = false;
  int height_ = 0;
};

// From the root to the leaf of the element: in inner nodes the child before
// the element's place (for an insert after the last equal separator, for a
// delete before the first); the leaf's place stays in the path.
int BulkRun::Descend(const ZrVIterator* source, ZrVParameter* sourceParameter, bool insert, int& found) {
  stack_.PopTo(0);
  height_ = 0;
  uint32_t id = tree_->GetRoot();
  for (;;) {
    int error = 0;
    ZrBPTreeNode* node = tree_->GetNode(context_, id, false, error);
    if (node == nullptr) return error;
    ZrBPTreeNodeStackEntry* entry = stack_.Push(error);
    if (entry == nullptr) {
      node->Release(context_);
      return error;
    }
    ++height_;
    ZrBPTreeNodeIterator& it = entry->iterators[ZrBPTreeNodeStackEntry::kNode];
    it.Bind(node);
    node->Release(context_);
    if (node->IsLeaf()) return SearchLeaf(source, sourceParameter, insert, found);
    if (!node->IsInner()) return ERR_X_NODE_ROLE;
    const uint16_t mode = static_cast<uint16_t>(0x20 | (keyed_ ? 0x200 : 0x80) | (insert ? 0x10 : 0x08));
    int answer = it.SearchElement(source, sourceParameter, mode, parameter_);
    if (answer < 0 && answer != ERR_X_NOT_FOUND_ELEMENT && answer != ERR_X_BEGINNING) return answer;
    int32_t position = it.GetPosition();
    if (answer == 0 && !insert && position > 0) --position;  // equal elements may start on the left
    if (position < 0) position = 0;
    it.Place(position, 0);
    uint32_t child = 0;
    answer = node->ChildAt(static_cast<uint16_t>(position), child);
    if (answer < 0) return answer;
    id = child;
  }
}

// The element's place in the leaf at the path's end; a delete whose element
// lies behind the leaf's end goes on into the following leaves.
int BulkRun::SearchLeaf(const ZrVIterator* source, ZrVParameter* sourceParameter, bool insert, int& found) {
  const int depth = height_ - 1;
  for (;;) {
    ZrBPTreeNodeIterator& it = Path(depth);
    ZrBPTreeNode* node = it.GetNode();
    uint16_t mode = static_cast<uint16_t>((keyed_ ? 0x200 : 0x80) | 0x40 | (insert ? 0x10 : 0x08));
    if (insert && neighbours_) mode |= 0x400;
    it.Place(X_ITER_UNPOSITIONED, 0);
    int answer = it.SearchElement(source, sourceParameter, mode, parameter_);
    if (answer < 0 && answer != ERR_X_NOT_FOUND_ELEMENT && answer != ERR_X_BEGINNING) return answer;
    found = answer;
    int32_t position = it.GetPosition();
    if (insert) {
      if (answer == 0 || answer == ERR_X_BEGINNING) ++position;  // behind the last equal element
      it.Place(position, 0);
      return 0;
    }
    if (answer == 0) return 0;
    if (!neighbours_ || position < static_cast<int32_t>(node->GetEntryCount())) return ERR_X_NOT_FOUND_ELEMENT;
    // Behind the leaf's end: the next leaf may begin with the element.
    int step = StepRight(depth);
    if (step < 0) return step;
    if (step == 0) return ERR_X_NOT_FOUND_ELEMENT;
  }
}

// Moves the path to the right neighbour of the node at `depth`: 1, or 0 when
// there is none.
int BulkRun::StepRight(int depth) {
  int level = depth - 1;
  while (level >= 0 && Pos(level) + 1 >= static_cast<int32_t>(Node(level)->GetEntryCount())) --level;
  if (level < 0) return 0;
  Path(level).Place(Pos(level) + 1, 0);
  for (int d = level + 1; d <= depth; ++d) {
    uint32_t child = 0;
    int answer = Node(d - 1)->ChildAt(static_cast<uint16_t>(Pos(d - 1)), child);
    if (answer < 0) return answer;
    int error = 0;
    ZrBPTreeNode* node = tree_->GetNode(context_, child, false, error);
    if (node == nullptr) return error;
    Entry(d)->Clear();
    Path(d).Bind(node);
    node->Release(context_);
    Path(d).Place(0, 0);
  }
  return 1;
}

// The neighbour of the node at `depth` on its level (null when there is
// none), kept with a link in the path's entry.
int BulkRun::Neighbour(int depth, bool left, ZrBPTreeNode*& node) {
  node = nullptr;
  int level = depth - 1;
  while (level >= 0 && (left ? Pos(level) <= 0 : Pos(level) + 1 >= static_cast<int32_t>(Node(level)->GetEntryCount())))
    --level;
  if (level < 0) return 0;
  uint32_t id = 0;
  int answer = Node(level)->ChildAt(static_cast<uint16_t>(Pos(level) + (left ? -1 : 1)), id);
  for (int d = level + 1; answer >= 0; ++d) {
    int error = 0;
    ZrBPTreeNode* at = tree_->GetNode(context_, id, false, error);
    if (at == nullptr) return error;
    if (d == depth) {
      ZrBPTreeNodeIterator& keep =
          Entry(depth)->iterators[left ? ZrBPTreeNodeStackEntry::kLeft : ZrBPTreeNodeStackEntry::kRight];
      keep.Bind(at);
      at->Release(context_);
      node = at;
      return 0;
    }
    const uint16_t count = at->GetEntryCount();
    answer = count == 0 ? ERR_X_EMPTY_NODE : at->ChildAt(static_cast<uint16_t>(left ? count - 1 : 0), id);
    at->Release(context_);
  }
  return answer;
}

// The first key of a node's subtree, in a zeroed buffer of 256 bytes.
int BulkRun::FirstKey(ZrBPTreeNode* node, unsigned char* key) {
  std::memset(key, 0, 256);
  ZrBPTreeNode* at = node;
  at->AddRef();
  for (int depth = 0; depth < ZrBPTreeNodeStack::kDepth; ++depth) {
    Held held(context_, at);
    if (at->GetEntryCount() == 0) return ERR_X_EMPTY_NODE;
    if (at->IsLeaf()) {
      int error = 0;
      const unsigned char* first = at->KeyAt(0, error);
      if (first == nullptr) return error;
      const uint32_t size = tree_->GetElementSize() < 256 ? tree_->GetElementSize() : 256;
      std::memcpy(key, first, size);
      return 0;
    }
    uint32_t child = 0;
    int answer = at->ChildAt(0, child);
    if (answer < 0) return answer;
    int error = 0;
    at = tree_->GetNode(context_, child, false, error);
    if (at == nullptr) return error;
  }
  return ERR_X_STACK_ENTRY;
}

// The key that separates an entry's child from the one before it: a stored
// key, or for entry 0 of an inner node the first key of its subtree.
int BulkRun::EntryKey(ZrBPTreeNode* node, uint16_t position, unsigned char* key) {
  if (node->IsInner() && position == 0) {
    uint32_t child = 0;
    int answer = node->ChildAt(0, child);
    if (answer < 0) return answer;
    int error = 0;
    ZrBPTreeNode* below = tree_->GetNode(context_, child, false, error);
    if (below == nullptr) return error;
    Held held(context_, below);
    return FirstKey(below, key);
  }
  std::memset(key, 0, 256);
  int error = 0;
  const unsigned char* at = node->KeyAt(position, error);
  if (at == nullptr) return error;
  const uint32_t size = tree_->GetElementSize() < 256 ? tree_->GetElementSize() : 256;
  std::memcpy(key, at, size);
  return 0;
}

// An inner entry (child and, past position 0, its key) into a node; at the
// front of a non-empty node the old entry 0 gets its key first.
int BulkRun::InsertInner(ZrBPTreeNode* to, uint16_t position, uint32_t child, const unsigned char* key) {
  int answer = 0;
  if (position == 0 && to->GetEntryCount() > 0) {
    unsigned char old[256];
    if ((answer = EntryKey(to, 0, old)) < 0) return answer;
    if ((answer = to->SetKeyAt(context_, 0, old)) < 0) return answer;
  }
  if ((answer = to->MakeRoom(position)) < 0) return answer;
  if (position > 0 && (answer = to->SetKeyAt(context_, position, key)) < 0) return answer;
  return to->SetChildAt(context_, position, child);
}

int BulkRun::MoveOne(ZrBPTreeNode* from, uint16_t fromPosition, ZrBPTreeNode* to, uint16_t toPosition) {
  int answer = 0;
  if (from->IsLeaf()) {
    int error = 0;
    const unsigned char* element = from->EntryAt(fromPosition, error);
    if (element == nullptr) return error;
    if ((answer = to->MakeRoom(toPosition)) < 0) return answer;
    if ((answer = to->SetElementAt(context_, toPosition, element)) < 0) return answer;
    return from->RemoveAt(context_, fromPosition);
  }
  unsigned char key[256];
  uint32_t child = 0;
  if ((answer = EntryKey(from, fromPosition, key)) < 0) return answer;
  if ((answer = from->ChildAt(fromPosition, child)) < 0) return answer;
  if ((answer = InsertInner(to, toPosition, child, key)) < 0) return answer;
  return from->RemoveAt(context_, fromPosition);
}

// `count` entries: to a left node the first ones, appended; to a right node
// the last ones, to its front.
int BulkRun::Move(ZrBPTreeNode* from, ZrBPTreeNode* to, bool toLeft, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) {
    int answer = toLeft ? MoveOne(from, 0, to, to->GetEntryCount())
                        : MoveOne(from, static_cast<uint16_t>(from->GetEntryCount() - 1), to, 0);
    if (answer < 0) return answer;
  }
  return 0;
}

// The source's element into a node at a position, through the working set.
int BulkRun::Put(ZrBPTreeNode* node, uint16_t position, const ZrVIterator* source, ZrVParameter* sourceParameter) {
  ZrBPTreeNodeIterator* it = set_.Bound(kInsertSlot, node);
  it->Place(position, position >= node->GetEntryCount() ? ERR_ZR_ITERATOR_BEHIND_LAST : 0);
  int answer = it->InsertElement(source, sourceParameter, 0, nullptr);
  it->Bind(nullptr);
  return answer;
}

// The separator on the left of the node at `depth` (in the lowest ancestor
// where the path does not take entry 0) becomes the node's first key.
int BulkRun::RenewLeft(int depth) {
  int level = depth - 1;
  while (level >= 0 && Pos(level) <= 0) --level;
  if (level < 0) return 0;
  unsigned char key[256];
  int answer = FirstKey(Node(depth), key);
  if (answer < 0) return answer;
  return Node(level)->SetKeyAt(context_, static_cast<uint16_t>(Pos(level)), key);
}

// The separator between the node at `depth` and its right neighbour becomes
// the neighbour's first key.
int BulkRun::RenewRight(int depth, ZrBPTreeNode* right) {
  int level = depth - 1;
  while (level >= 0 && Pos(level) + 1 >= static_cast<int32_t>(Node(level)->GetEntryCount())) --level;
  if (level < 0) return 0;
  unsigned char key[256];
  int answer = FirstKey(right, key);
  if (answer < 0) return answer;
  return Node(level)->SetKeyAt(context_, static_cast<uint16_t>(Pos(level) + 1), key);
}

int BulkRun::HasRoom(ZrBPTreeNode* node, bool& room) {
  const uint16_t count = node->GetEntryCount();
  int answer = node->MakeRoom(count);
  room = answer != ERR_X_NO_ROOM;
  if (answer == ERR_X_NO_ROOM) return 0;
  if (answer < 0) return answer;
  return node->RemoveAt(context_, count);
}

// Marks a node changed through one of its own setters.
int BulkRun::Touch(ZrBPTreeNode* node) {
  uint32_t value = 0;
  if (node->IsLeaf()) {
    node->GetNext(value);
    return node->SetNext(context_, value);
  }
  int answer = node->ChildAt(0, value);
  return answer < 0 ? answer : node->SetChildAt(context_, 0, value);
}

// A full root: a new node exchanges block ids with it and becomes the inner
// node above it, so the root keeps its block id.
int BulkRun::GrowRoot() {
  ZrBPTreeNode* root = Node(0);
  int error = 0;
  ZrBPTreeNode* top = tree_->NewNode(context_, 0, static_cast<uint8_t>(height_), error);
  if (top == nullptr) return error;
  Held held(context_, top);
  int answer = root->SwapIds(context_, top);
  if (answer < 0) return answer;
  uint32_t id = 0;
  root->GetBlockId(id);
  if ((answer = InsertInner(top, 0, id, nullptr)) < 0) return answer;
  if ((answer = Touch(root)) < 0) return answer;
  // The old root's entries under their new record first, then the root
  // that leads to them.
  return WriteStep(0, {root, top}, {});
}

// Links a new leaf after a leaf.
int BulkRun::LinkAfter(ZrBPTreeNode* node, ZrBPTreeNode* fresh) {
  uint32_t id = 0, freshId = 0, next = 0;
  node->GetBlockId(id);
  fresh->GetBlockId(freshId);
  node->GetNext(next);
  int answer = fresh->SetPrev(context_, id);
  if (answer >= 0) answer = fresh->SetNext(context_, next);
  if (answer >= 0) answer = node->SetNext(context_, freshId);
  if (answer < 0 || next == 0) return answer;
  int error = 0;
  ZrBPTreeNode* right = tree_->GetNode(context_, next, false, error);
  if (right == nullptr) return error;
  Held held(context_, right);
  return right->SetPrev(context_, freshId);
}

// The leaf chain skips a leaf.
int BulkRun::UnlinkLeaf(ZrBPTreeNode* node, ZrBPTreeNode* left, ZrBPTreeNode* right) {
  uint32_t prev = 0, next = 0;
  node->GetPrev(prev);
  node->GetNext(next);
  int answer = 0;
  if (left != nullptr && (answer = left->SetNext(context_, next)) < 0) return answer;
  if (right != nullptr && (answer = right->SetPrev(context_, prev)) < 0) return answer;
  return 0;
}

// A full node at `depth`: entries go to a neighbour with fewer entries, else
// the node splits (a full parent makes room first). With a source its
// element goes in at `place`; answers 0 then, else kRepeat.
int BulkRun::Overflow(int depth, uint16_t place, const ZrVIterator* source, ZrVParameter* sourceParameter) {
  if (depth == 0) {
    int answer = GrowRoot();
    return answer < 0 ? answer : kRepeat;
  }
  ZrBPTreeNode* node = Node(depth);
  const uint16_t count = node->GetEntryCount();
  ZrBPTreeNode *left = nullptr, *right = nullptr;
  int answer = Neighbour(depth, false, right);
  if (answer < 0) return answer;
  // Without a right neighbour the node splits at once: the left one is not
  // fetched. Not so an inner node of fewer than four children: split at the
  // tree's end, its new half would be full again with the separator that
  // comes up, and every later split there would add a level to the tree.
  const bool fetchLeft = right != nullptr || (node->IsInner() && count < kFewChildren);
  if (fetchLeft && (answer = Neighbour(depth, true, left)) < 0) return answer;
  auto qualifies = [&](ZrBPTreeNode* sibling) { return sibling != nullptr && sibling->GetEntryCount() < count; };
  ZrBPTreeNode* to = nullptr;
  if (qualifies(left) && left->IsDirty())
    to = left;
  else if (qualifies(right) && (!qualifies(left) || right->IsDirty()))
    to = right;
  else if (qualifies(left))
    to = left;
  // Without a source the entry at `place` leads to the node below that needs
  // room: it stays, so that the room made is not handed on.
  uint16_t leftMoves = left != nullptr ? CeilHalf(count - left->GetEntryCount()) : 0;
  uint16_t rightMoves = right != nullptr ? CeilHalf(count - right->GetEntryCount()) : 0;
  if (leftMoves > place) leftMoves = place;
  const uint16_t after = static_cast<uint16_t>(source != nullptr ? count - place : count - 1 - place);
  if (rightMoves > after) rightMoves = after;
  if (source == nullptr && to == left && leftMoves == 0) to = qualifies(right) && rightMoves > 0 ? right : nullptr;
  if (source == nullptr && to == right && to != nullptr && rightMoves == 0)
    to = qualifies(left) && leftMoves > 0 ? left : nullptr;
  if (to == left && to != nullptr) {
    const uint16_t moves = leftMoves;
    if ((answer = Move(node, left, true, moves)) < 0) return answer;
    if (source != nullptr) {
      answer = moves == 0 ? Put(left, left->GetEntryCount(), source, sourceParameter)
                          : Put(node, static_cast<uint16_t>(place - moves), source, sourceParameter);
      if (answer < 0) return answer;
    }
    if ((answer = RenewLeft(depth)) >= 0) answer = WriteStep(depth, {left}, {node});
    return answer < 0 ? answer : source != nullptr ? 0 : kRepeat;
  }
  if (to == right && to != nullptr) {
    const uint16_t moves = rightMoves;
    if ((answer = Move(node, right, false, moves)) < 0) return answer;
    if (source != nullptr) {
      answer = moves == 0 ? Put(right, 0, source, sourceParameter) : Put(node, place, source, sourceParameter);
      if (answer < 0) return answer;
    }
    if ((answer = RenewRight(depth, right)) >= 0) answer = WriteStep(depth, {right}, {node});
    return answer < 0 ? answer : source != nullptr ? 0 : kRepeat;
  }
  // A split: the parent takes one more separator.
  ZrBPTreeNode* parent = Node(depth - 1);
  bool room = false;
  if ((answer = HasRoom(parent, room)) < 0) return answer;
  if (!room) {
    answer = Overflow(depth - 1, static_cast<uint16_t>(Pos(depth - 1)), nullptr, nullptr);
    return answer < 0 ? answer : kRepeat;
  }
  int error = 0;
  ZrBPTreeNode* fresh = tree_->NewNode(context_, node->IsLeaf() ? 1 : 0, Level(depth), error);
  if (fresh == nullptr) return error;
  Held held(context_, fresh);
  const uint16_t moves = CeilHalf(count);
  if ((answer = Move(node, fresh, false, moves)) < 0) return answer;
  if (node->IsLeaf() && (answer = LinkAfter(node, fresh)) < 0) return answer;
  if (source != nullptr) {
    const uint16_t kept = static_cast<uint16_t>(count - moves);
    answer = place <= kept ? Put(node, place, source, sourceParameter)
                           : Put(fresh, static_cast<uint16_t>(place - kept), source, sourceParameter);
    if (answer < 0) return answer;
  }
  unsigned char key[256];
  uint32_t id = 0;
  fresh->GetBlockId(id);
  if ((answer = FirstKey(fresh, key)) < 0) return answer;
  if ((answer = InsertInner(parent, static_cast<uint16_t>(Pos(depth - 1) + 1), id, key)) < 0) return answer;
  // The new node, then the parent that names it, then the node that gave
  // its entries up (and links to the new leaf) and the leaf after it.
  if ((answer = WriteStep(depth, {fresh}, {node, node->IsLeaf() ? right : nullptr})) < 0) return answer;
  return source != nullptr ? 0 : kRepeat;
}

int BulkRun::Insert(const ZrVIterator* source, ZrVParameter* sourceParameter) {
  const bool equal = (tree_->GetFlags() & ZrBPTree::kEqual) != 0;
  const bool duplicates = (tree_->GetFlags() & ZrBPTree::kDuplicates) != 0;
  for (int rounds = 0; rounds < 4 * ZrBPTreeNodeStack::kDepth; ++rounds) {
    int found = 0;
    int answer = Descend(source, sourceParameter, true, found);
    if (answer < 0) return answer;
    if ((found == 0 && !equal) || (found == ERR_X_BEGINNING && !equal && !duplicates)) return ERR_X_EQUAL_ELEMENT;
    const int depth = height_ - 1;
    const uint16_t place = static_cast<uint16_t>(Pos(depth));
    answer = Put(Node(depth), place, source, sourceParameter);
    if (answer == ERR_X_NO_ROOM) answer = Overflow(depth, place, source, sourceParameter);
    if (answer != kRepeat) return answer < 0 ? answer : 0;
  }
  return ERR_X_STACK_ENTRY;
}

// An emptied node, out of the tree in memory, is kept (with a link) until
// the update's end: its record goes once the nodes that named it are
// written.
void BulkRun::SetAside(ZrBPTreeNode* node) {
  node->AddRef();
  tree_->SetAside(context_, node);
  emptied_.push_back(node);
}

// Writes the nodes one step of the update changed, where the tree's owner
// writes them at once, in an order that keeps every element reachable from
// the root after each write: `first` (the nodes that took entries), then
// the changed nodes of the path above `depth` from the root down (the
// parent that names a new node or no longer names an emptied one, a
// separator renewed), then `last` (the node that gave entries up, a leaf
// that only links back). The first failure ends the writes: the nodes not
// written stay changed.
int BulkRun::WriteStep(int depth, std::initializer_list<ZrBPTreeNode*> first,
                       std::initializer_list<ZrBPTreeNode*> last) {
  int answer = 0;
  for (ZrBPTreeNode* node : first)
    if (node != nullptr && node->IsDirty() && (answer = tree_->WriteNode(context_, node)) < 0) {
      writeFailed_ = true;
      return answer;
    }
  for (int d = 0; d < depth; ++d) {
    ZrBPTreeNode* node = Node(d);
    if (node != nullptr && node->IsDirty() && (answer = tree_->WriteNode(context_, node)) < 0) {
      writeFailed_ = true;
      return answer;
    }
  }
  for (ZrBPTreeNode* node : last)
    if (node != nullptr && node->IsDirty() && (answer = tree_->WriteNode(context_, node)) < 0) {
      writeFailed_ = true;
      return answer;
    }
  return 0;
}

// Takes a node that merged into a neighbour out of its parent.
int BulkRun::RemoveFromParent(int depth, bool intoLeft, ZrBPTreeNode* right) {
  ZrBPTreeNode* parent = Node(depth - 1);
  const uint16_t position = static_cast<uint16_t>(Pos(depth - 1));
  int answer = 0;
  if (!intoLeft && position + 1 < parent->GetEntryCount()) {
    // The right neighbour under the same parent takes the node's place and key.
    uint32_t id = 0;
    right->GetBlockId(id);
    if ((answer = parent->SetChildAt(context_, position, id)) < 0) return answer;
    return parent->RemoveAt(context_, static_cast<uint16_t>(position + 1));
  }
  if ((answer = parent->RemoveAt(context_, position)) < 0) return answer;
  if (intoLeft) return position == 0 && parent->GetEntryCount() > 0 ? RenewLeft(depth - 1) : 0;
  // The right neighbour under another parent now begins with the node's entries.
  return RenewRight(depth, right);
}

// A node below its minimum fill after a delete: it borrows from a neighbour
// that holds more than the minimum, else merges into one; the parent may
// underflow in turn.
int BulkRun::Underflow(int depth) {
  for (; depth > 0; --depth) {
    ZrBPTreeNode* node = Node(depth);
    const uint32_t minimum = Minimum(node);
    uint16_t count = node->GetEntryCount();
    if (count >= minimum) return 0;
    ZrBPTreeNode *left = nullptr, *right = nullptr;
    int answer = Neighbour(depth, true, left);
    if (answer >= 0) answer = Neighbour(depth, false, right);
    if (answer < 0) return answer;
    if (count > 0) {
      auto lends = [&](ZrBPTreeNode* sibling) { return sibling != nullptr && sibling->GetEntryCount() > minimum; };
      ZrBPTreeNode* from = nullptr;
      if (lends(left) && left->IsDirty())
        from = left;
      else if (lends(right) && (!lends(left) || right->IsDirty()))
        from = right;
      else if (lends(left))
        from = left;
      if (from != nullptr) {
        const uint16_t moves = CeilHalf(from->GetEntryCount() - count);
        if (from == left) {
          if ((answer = Move(left, node, false, moves)) < 0) return answer;
          if ((answer = RenewLeft(depth)) < 0) return answer;
          return WriteStep(depth, {node}, {left});
        }
        if ((answer = Move(right, node, true, moves)) < 0) return answer;
        if ((answer = RenewRight(depth, right)) < 0) return answer;
        return WriteStep(depth, {node}, {right});
      }
    }
    if (left == nullptr && right == nullptr) return 0;  // alone on its level
    if (node->IsLeaf() && left == nullptr) {
      // The first leaf keeps its record and takes in its right neighbour,
      // which goes: a leaf merged into its right neighbour leaves, until
      // the write that unlinks it, a walk passing from its old image to
      // the neighbour's new one, which holds the same values again.
      if ((answer = StepRight(depth)) <= 0) return answer < 0 ? answer : ERR_X_STACK_ENTRY;
      node = Node(depth);
      count = node->GetEntryCount();
      if ((answer = Neighbour(depth, true, left)) >= 0) answer = Neighbour(depth, false, right);
      if (answer < 0) return answer;
      if (left == nullptr) return ERR_X_STACK_ENTRY;
    }
    // A leaf merges into its left neighbour, for the same reason, and so
    // does an inner node left empty (its separator goes with it: kept for
    // the right neighbour, it would stay below the entries its left
    // neighbour took in); other inner nodes into the neighbour already
    // changed where they have two.
    const bool intoLeft =
        left != nullptr && (right == nullptr || node->IsLeaf() || count == 0 || left->IsDirty());
    if (intoLeft)
      answer = Move(node, left, true, count);
    else
      answer = Move(node, right, false, count);
    if (answer >= 0 && node->IsLeaf()) answer = UnlinkLeaf(node, left, right);
    if (answer >= 0) answer = RemoveFromParent(depth, intoLeft, right);
    if (answer < 0) return answer;
    SetAside(node);
    // The neighbour that took the entries first, the parent after it (the
    // emptied node's record holds its entries for the file's parent until
    // then), the leaf after the emptied one, linking back, last.
    answer = intoLeft ? WriteStep(depth, {left}, {node->IsLeaf() ? right : nullptr}) : WriteStep(depth, {right}, {});
    if (answer < 0) return answer;
    Entry(depth)->Clear();
  }
  return 0;
}

int BulkRun::Delete(const ZrVIterator* source, ZrVParameter* sourceParameter) {
  int found = 0;
  int answer = Descend(source, sourceParameter, false, found);
  if (answer < 0) return answer;
  const int depth = height_ - 1;
  if ((answer = Node(depth)->RemoveAt(context_, static_cast<uint16_t>(Pos(depth)))) < 0) return answer;
  if ((answer = Underflow(depth)) < 0) return answer;
  return ShrinkRoot();
}

// An inner root with fewer than two entries: the single-entry inner nodes
// below it go, and the first node holding more (or a leaf) takes over the
// root's block id.
int BulkRun::ShrinkRoot() {
  stack_.PopTo(0);
  int error = 0;
  ZrBPTreeNode* root = tree_->GetNode(context_, tree_->GetRoot(), false, error);
  if (root == nullptr) return error;
  Held heldRoot(context_, root);
  if (!root->IsInner() || root->GetEntryCount() >= 2) return 0;
  if (root->GetEntryCount() == 0) {
    SetAside(root);
    tree_->SetRoot(0);
    return 0;
  }
  uint32_t id = 0;
  int answer = root->ChildAt(0, id);
  for (int depth = 0; answer >= 0 && depth < ZrBPTreeNodeStack::kDepth; ++depth) {
    ZrBPTreeNode* node = tree_->GetNode(context_, id, false, error);
    if (node == nullptr) return error;
    Held held(context_, node);
    if (node->IsInner() && node->GetEntryCount() <= 1) {
      answer = node->GetEntryCount() == 1 ? node->ChildAt(0, id) : ERR_X_EMPTY_NODE;
      if (answer >= 0) SetAside(node);
      continue;
    }
    if ((answer = root->SwapIds(context_, node)) < 0) return answer;
    if ((answer = Touch(node)) < 0) return answer;
    // The old root's image, now under the record the node had, is never
    // written: the record goes once the root is written.
    SetAside(root);
    answer = tree_->WriteNode(context_, node);
    if (answer < 0) writeFailed_ = true;
    return answer;
  }
  return answer < 0 ? answer : ERR_X_STACK_ENTRY;
}

}  // namespace

int ZrBPTree::BulkUpdate(ZrTransactionContext* context, ZrVIterator* source, ZrVParameter* sourceParameter,
                         ZrVParameter* parameter) {
  // 1. The compare parameter and the first element.
  if (parameter != nullptr && parameter->GetType() != 2) return ERR_X_FOREIGN_PARAMETER;
  ZrBPTreeParameter local;
  if (parameter == nullptr) parameter = &local;
  if (source == nullptr || source->First() != 0) return 0;
  // 2. A tree without root gets a leaf.
  if (root_ == 0) {
    int error = 0;
    ZrBPTreeNode* leaf = NewNode(context, 1, 0, error);
    if (leaf == nullptr) return error;
    uint32_t id = 0;
    leaf->GetBlockId(id);
    leaf->Release(context);
    if (id == 0) return ERR_X_BLOCK_ZERO;
    root_ = id;
  }
  // 3. and 4. Element after element.
  int answer = 0;
  std::vector<ZrBPTreeNode*> emptied;
  // Whether the update stands in memory, the nodes it emptied out of the tree.
  bool stands = true;
  {
    BulkRun run(this, context, parameter, emptied);
    for (;;) {
      int status = 0;
      const uint32_t action = source->GetFlags(status, sourceParameter);
      if (status < 0) {
        answer = status;
        break;
      }
      if (action & 1) {
        answer = run.Insert(source, sourceParameter);
        if (answer >= 0) ++count_;
      } else if (action & 2) {
        answer = run.Delete(source, sourceParameter);
        if (answer >= 0 && count_ > 0) --count_;
      } else {
        answer = ERR_X_NO_ACTION;
      }
      if (answer < 0) break;
      const int next = source->Next();
      if (next == ERR_ZR_ITERATOR_BEHIND_LAST) break;
      if (next < 0) {
        answer = next;
        break;
      }
    }
    stands = answer >= 0 || run.WriteFailed();
  }
  // The records of the nodes the merges emptied go once the nodes that
  // named them are written; where they cannot be, or the update ended at
  // a failed write, the owner frees them once it wrote those nodes
  // (LeaveOver); where the update failed on the way they are left over.
  if (!emptied.empty()) {
    const int written = answer < 0 ? answer : WriteChange(context);
    for (ZrBPTreeNode* node : emptied) {
      if (written >= 0) {
        const int freed = node->FreeOut(context);
        if (freed < 0 && answer >= 0) answer = freed;
      } else {
        LeaveOver(context, node, stands);
      }
      node->Release(context);
    }
    if (written < 0 && answer >= 0) answer = written;
  }
  if (answer < 0) return answer;
  // 10. An empty tree loses its root; one element left in a root leaf is told.
  int error = 0;
  ZrBPTreeNode* root = GetNode(context, root_, false, error);
  if (root == nullptr) return error;
  int end = 0;
  if (root->IsLeaf() && root->GetEntryCount() == 0) {
    end = root->Free(context);
    if (end >= 0) root_ = 0;
  } else if (root->IsLeaf() && root->GetEntryCount() == 1) {
    end = X_ONE_LEFT;
  }
  root->Release(context);
  if (end < 0) return end;
  answer = Changed(context);
  return answer < 0 ? answer : end;
}
