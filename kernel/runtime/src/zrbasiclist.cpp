// The list kind of the basic containers and its iterator: pool nodes linked
// in a circle through one sentinel, which is also the end position.
#include "zrbasiclist.h"

#include <cstring>
#include <new>

#include "zrassert.h"
#include "zrmempool.h"

namespace {

// A pool node holds the node header, then the data block.
ZrBLNode* MakeNode(ZrMemPool* pool, uint32_t nodeSize) {
  // A nodeSize of 0 makes a node without a data block, as used for the sentinel. Otherwise the
  // block begins right behind the header and is zeroed, because the memory comes from a pool and
  // may have been used before.
  void* memory = pool->GetNode();
  if (memory == nullptr) return nullptr;
  auto* node = new (memory) ZrBLNode;
  if (nodeSize > sizeof(ZrBLNode)) {
    node->data = static_cast<char*>(memory) + sizeof(ZrBLNode);
    std::memset(node->data, 0, nodeSize - sizeof(ZrBLNode));
  }
  return node;
}

void ReleaseNode(ZrMemPool* pool, ZrBLNode* node) {
  // The node was built in pool memory, so its destructor is called by hand and the memory goes
  // back to the pool instead of to delete.
  node->ZrBLNode::~ZrBLNode();
  pool->PutNode(node);
}

}  // namespace

// ---- Iterator

int ZrBLIterator::Next() {
  // The list is a circle, so without the sentinel test a step past the end would start again at
  // the first element.
  if (list_ == nullptr || node_ == nullptr || node_ == list_->Sentinel()) return 1;
  node_ = node_->next;
  return 0;
}

int ZrBLIterator::Prev() {
  // Going back from the end position works, since the sentinel's predecessor is the last element;
  // going back from the first returns 1.
  if (list_ == nullptr || node_ == nullptr || node_ == list_->First()) return 1;
  node_ = node_->prev;
  return 0;
}

int ZrBLIterator::Reset() {
  if (list_ == nullptr || list_->Sentinel() == nullptr) return 1;
  node_ = list_->First();
  return 0;
}

void* ZrBLIterator::Current() { return node_ != nullptr ? node_->data : nullptr; }

int ZrBLIterator::NotDone() { return list_ == nullptr || node_ != list_->Sentinel(); }

// Walks one node at a time and counts steps towards 0, so a remainder means that the way was too
// short. From the first of three elements, 3 steps reach the end position; 4 steps fail and the
// iterator returns to where it started.
int ZrBLIterator::Advance(long steps) {
  ZrBLNode* start = node_;
  for (; steps > 0; --steps) {
    if (Next() != 0) break;
  }
  for (; steps < 0; ++steps) {
    if (Prev() != 0) break;
  }
  if (steps != 0) {
    node_ = start;
    return 1;
  }
  return 0;
}

long ZrBLIterator::Difference(ZrBasicIterator*, ZrBasicIterator*) {
  // Distances are not available for lists: a call asserts and otherwise yields 0 whatever the
  // iterators are.
  ZARN_assert("0", "src\\zrbslist", __LINE__);
  return 0;
}

ZrBasicIterator* ZrBLIterator::Clone() { return new (std::nothrow) ZrBLIterator(node_, list_); }

ZrBasicContainer* ZrBLIterator::AssociatedContainer() { return list_; }

// ---- List

ZrBasicList::ZrBasicList(ZrMemPool* pool) : ZrBasicContainer(1) {
  if (pool != nullptr) Init(pool);
}

ZrBasicList::~ZrBasicList() { Cleanup(); }

void ZrBasicList::Init(ZrMemPool* pool) {
  // A pool whose nodes cannot hold the node header gives the list no nodes.
  if (sentinel_ != nullptr || pool == nullptr || pool->NodeSize() < sizeof(ZrBLNode)) return;
  pool_ = pool;
  nodeSize_ = pool->NodeSize();
  // An empty list is a sentinel linked to itself. Insertion and deletion therefore always find two
  // neighbours and need no case for the first or last element. If the pool gives no node,
  // sentinel_ stays null and insertions return -1.
  sentinel_ = MakeNode(pool, 0);
  if (sentinel_ != nullptr) sentinel_->next = sentinel_->prev = sentinel_;
}

void ZrBasicList::Cleanup() {
  // Only the sentinel is returned here. Element nodes go back to the pool through Clear or Delete,
  // which need the sentinel and the pool and so have to come first.
  if (sentinel_ != nullptr && pool_ != nullptr) ReleaseNode(pool_, sentinel_);
  sentinel_ = nullptr;
  pool_ = nullptr;
}

int ZrBasicList::PrepareInsert(void*& data, ZrBasicIterator*& at, ZrBasicIterator* position) {
  ZrBasicNode* node = nullptr;
  ZrBasicNode* before = position != nullptr ? static_cast<ZrBLIterator*>(position)->Node() : nullptr;
  int result = PrepareInsert(data, node, before);
  at = result == 0 ? new (std::nothrow) ZrBLIterator(static_cast<ZrBLNode*>(node), this) : nullptr;
  return result;
}

int ZrBasicList::PrepareInsert(void*& data, ZrBasicNode*& node, ZrBasicNode* position) {
  data = nullptr;
  node = nullptr;
  if (sentinel_ == nullptr) return -1;
  ZrBLNode* fresh = MakeNode(pool_, nodeSize_);
  if (fresh == nullptr) return -1;
  // No position means in front of the sentinel, which is the end of the list.
  ZrBLNode* before = position != nullptr ? static_cast<ZrBLNode*>(position) : sentinel_;
  fresh->next = before;
  fresh->prev = before->prev;
  // The old predecessor is reached through before->prev, so it must be linked to the new node
  // before that pointer is overwritten. Inserting X before B in A, B sets X's links to B and A,
  // then A's next and finally B's prev.
  before->prev->next = fresh;
  before->prev = fresh;
  ++count_;
  data = fresh->data;
  node = fresh;
  return 0;
}

int ZrBasicList::Delete(ZrBasicIterator* at) {
  return Delete(at != nullptr ? static_cast<ZrBLIterator*>(at)->Node() : nullptr);
}

int ZrBasicList::Delete(ZrBasicNode* node) {
  if (sentinel_ == nullptr) return -1;
  // A null node stands for the first element, which Clear relies on. In an empty list that is the
  // sentinel itself, and the next test refuses to delete it.
  auto* victim = node != nullptr ? static_cast<ZrBLNode*>(node) : sentinel_->next;
  if (victim == sentinel_) return -1;
  victim->prev->next = victim->next;
  victim->next->prev = victim->prev;
  // Comes after the unlinking, which still reads the victim's links. The data block is released as
  // raw memory, so a typed element must be destroyed by the caller beforehand.
  ReleaseNode(pool_, victim);
  --count_;
  return 0;
}

void* ZrBasicList::Get(ZrBasicIterator* at) { return at != nullptr ? at->Current() : nullptr; }

void* ZrBasicList::Get(ZrBasicNode* node) {
  if (node != nullptr) return static_cast<ZrBLNode*>(node)->data;
  return sentinel_ != nullptr ? sentinel_->next->data : nullptr;
}

int ZrBasicList::Clear() {
  // Deletes the first element until the empty list answers -1. The cast selects the node overload,
  // as a bare null would fit the iterator one too.
  while (Delete(static_cast<ZrBasicNode*>(nullptr)) == 0) {
  }
  return 0;
}

ZrBasicIterator* ZrBasicList::Begin() { return new (std::nothrow) ZrBLIterator(First(), this); }

ZrBasicIterator* ZrBasicList::End() { return new (std::nothrow) ZrBLIterator(sentinel_, this); }

void ZrBasicList::Swap(ZrBasicList& other) {
  // Only the list heads change places and no element is moved. Each pool goes along with its
  // nodes, so that they are later returned to the pool they came from. Existing iterators still
  // name the list object they were made for.
  std::swap(sentinel_, other.sentinel_);
  std::swap(nodeSize_, other.nodeSize_);
  std::swap(count_, other.count_);
  std::swap(pool_, other.pool_);
}

// Moves the nodes from first up to but not including last in front of position without copying
// data. The position must not lie within the run, and count_ is left alone, as fits a move within
// one list.
void ZrBasicList::Transfer(ZrBasicNode* position, ZrBasicNode* first, ZrBasicNode* last) {
  auto* at = static_cast<ZrBLNode*>(position);
  auto* from = static_cast<ZrBLNode*>(first);
  auto* to = static_cast<ZrBLNode*>(last);
  if (from == to || at == to) return;
  // The run's last node is noted now, because to->prev is overwritten when the run is taken out.
  // Moving B, C in front of A in A, B, C, D has C as tail, leaves A, D and ends with B, C, A, D.
  ZrBLNode* tail = to->prev;
  // Take the run out.
  from->prev->next = to;
  to->prev = from->prev;
  // Link it in front of the position.
  from->prev = at->prev;
  at->prev->next = from;
  tail->next = at;
  at->prev = tail;
}
