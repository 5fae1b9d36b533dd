// The node cache of a tree: the table of nodes by block id, link counts, the released list with its limit
// and batch eviction, dirty nodes written at eviction, on request or at
// once outside file transactions, stamps and the change counter, and the
// statistics triple. One lock per cache in multi-threaded processes.
#include "xobjmgr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "adam.h"
#include "blk.h"
#include "idxerrcodes.h"
#include "xnodeformat.h"
#include "xobj.h"
#include "zrassert.h"
#include "zrcrits.h"
#include "zrimage.h"
#include "zrstorageevents.h"
#include "zrstring.h"
#include "zrthrmgr.h"

namespace {
const char kSource[] = "src\\xobjmgr";

// A write's failure that the file's system answered (a failing device, a
// read-only file, access refused, a full disk): the file's, not the cache's.
bool FileRefusal(int code) {
  return code == BKS_DEVICE_FAILURE || code == BKS_WRITE_PROTECTED || code == BKS_ACCESS_DENIED ||
         code == BKS_DISK_FULL;
}

// The pages after a leaf's own that a walk over leaves in the file's order
// takes in with it, as many as a data file's visit takes.
const uint32_t kLeafPagesAhead = 31;

// The two links of one of a node's lists (the released list or the dirty
// list) and the list's ends.
struct ListOf {
  XObj* XObj::*prev;
  XObj* XObj::*next;
  XObj*& first;
  XObj*& last;

  void AtEnd(XObj* node) const {
    node->*prev = last;
    node->*next = nullptr;
    if (last != nullptr)
      last->*next = node;
    else
      first = node;
    last = node;
  }
  void AtFront(XObj* node) const {
    node->*prev = nullptr;
    node->*next = first;
    if (first != nullptr)
      first->*prev = node;
    else
      last = node;
    first = node;
  }
  void Remove(XObj* node) const {
    if (node->*prev != nullptr)
      (node->*prev)->*next = node->*next;
    else
      first = node->*next;
    if (node->*next != nullptr)
      (node->*next)->*prev = node->*prev;
    else
      last = node->*prev;
    node->*prev = node->*next = nullptr;
  }
};
}  // namespace

XObjVisitor::~XObjVisitor() = default;
XObjCache::~XObjCache() = default;
void XObjCache::Prefetch(uint32_t) const {}

// ---- The node table

XObjCacheImpl::XObjCacheImpl() = default;
XObjCacheImpl::~XObjCacheImpl() = default;

XObj* XObjCacheImpl::Get(uint32_t id) {
  Recent& recent = RecentOf(id);
  if (recent.id == id && id != 0) return recent.node;
  if (recent.held == 0) return nullptr;
  XObj* node = table_.Find(id);
  if (node != nullptr && id != 0) {
    recent.id = id;
    recent.node = node;
  }
  return node;
}

void XObjCacheImpl::Prefetch(uint32_t id) const {
  // Get answers from the recent slot alone where it names the id or
  // counts no node.
  const Recent& recent = RecentOf(id);
  if ((recent.id == id && id != 0) || recent.held == 0) return;
  table_.Prefetch(id);
}

XObj* XObjCacheImpl::Remove(uint32_t id) {
  Recent& recent = RecentOf(id);
  if (recent.id == id) {
    recent.id = 0;
    recent.node = nullptr;
  }
  XObj* removed = table_.Erase(id);
  if (removed != nullptr) {
    removed->tabled_ = false;
    --recent.held;
  }
  return removed;
}

int XObjCacheImpl::Put(XObj* node, XObj*& replaced) {
  const uint32_t id = node->GetId();
  replaced = Get(id);
  Recent& recent = RecentOf(id);
  XObj** held = table_.Place(id);
  if (held == nullptr) return ERR_X_NO_MEMORY;
  if (*held == nullptr) ++recent.held;
  *held = node;
  if (id != 0) {
    recent.id = id;
    recent.node = node;
  }
  // A node replaced here left the table, unless it is held under another
  // id now (two nodes exchanging their ids are put again one by one).
  if (replaced != nullptr && replaced != node && replaced->blockId_ == node->blockId_) replaced->tabled_ = false;
  node->tabled_ = true;
  return 0;
}

int XObjCacheImpl::RePut(XObj* node) {
  XObj* replaced = nullptr;
  return Put(node, replaced);
}

// The old entry must go before blockId_ changes, since Put takes its key from the node. When node
// 5 becomes 9, entry 5 is removed and entry 9 written; if that fails, the id returns to 5 and the
// node is put back under it.
int XObjCacheImpl::ReKey(XObj* node, uint32_t id) {
  XObj* replaced = nullptr;
  const uint32_t old = node->blockId_;
  Remove(old);
  node->blockId_ = id;
  int result = Put(node, replaced);
  if (result < 0) {
    node->blockId_ = old;
    Put(node, replaced);
  }
  return result;
}

int XObjCacheImpl::ForEach(XObjVisitor& visitor) {
  return table_.ForEach([&](XObj* node) { return visitor.Visit(node); });
}

uint32_t XObjCacheImpl::Count() const { return static_cast<uint32_t>(table_.Count()); }

// ---- The cache

// The cache's lock for one call, unless the calling thread holds it through a Hold.
class XObjMgr::Lock {
 public:
  explicit Lock(const XObjMgr* mgr)
      : section_(mgr->lock_ != nullptr && !mgr->HeldHere() ? mgr->lock_ : nullptr) {
    if (section_ != nullptr) section_->Begin();
  }
  ~Lock() {
    if (section_ != nullptr) section_->Exit();
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  ZrCritSect* section_;
};

void XObjMgr::TakeHold() {
  lock_->Begin();
  holder_.store(Self(), std::memory_order_relaxed);
}

void XObjMgr::GiveHold() {
  holder_.store(pthread_t{}, std::memory_order_relaxed);
  lock_->Exit();
}

void XWalkHold::Take(XObjMgr* cache) {
  Give();
  cache_ = cache;
  section_ = cache->File()->adam->GetMtObj();
  Enter();
}

void XWalkHold::Give() {
  if (cache_ == nullptr) return;
  Leave();
  cache_ = nullptr;
  section_ = nullptr;
}

void XWalkHold::Enter() {
  cache_->BeginHold();
  if (section_ != nullptr) section_->BeginCriticalSection();
}

void XWalkHold::Leave() {
  if (section_ != nullptr) section_->EndCriticalSection();
  cache_->EndHold();
}

XObjMgr::XObjMgr(filemgm_t* file, idxmgm_t* tree, uint32_t limit) : file_(file), tree_(tree) {
  reg_.table = new XObjCacheImpl;
  reg_.limit = limit;
  if (file->multiThread) {
    if (ZrThreadMgr* threads = MainThreadMgr()) {
      // This section comes from the thread manager under the tree's id and is not the cache's to
      // delete, so ownLock_ is not set here.
      lock_ = threads->GetCriticalSection(ZrThreadMgr::ZrCSReg, tree->treeId);
    } else {
      lock_ = ZrCritSect::MakeLight("XObjMgr");
      ownLock_ = true;
    }
  }
}

namespace {
// Takes a snapshot of the table's nodes, so that the destructor and Clear can delete them after
// the table itself is gone.
class Collector : public XObjVisitor {
 public:
  int Visit(XObj* node) override {
    nodes.push_back(node);
    return 0;
  }
  std::vector<XObj*> nodes;
};
}  // namespace

XObjMgr::~XObjMgr() {
  DropDirtyList();
  Collector all;
  reg_.table->ForEach(all);
  delete reg_.table;
  for (XObj* node : all.nodes) delete node;
  if (ownLock_) delete lock_;
}

// Takes no link and does not compare stamps, unlike GetObj. The node may be outdated, and without
// a link of the caller's own a later eviction can destroy it.
XObj* XObjMgr::Find(uint32_t id) {
  Lock lock(this);
  return reg_.table->Get(id);
}

XObj* XObjMgr::NextReleased(const XObj* node) { return node->lruNext_; }

void XObjMgr::Append(XObj* node) {
  ListOf{&XObj::lruPrev_, &XObj::lruNext_, reg_.first, reg_.last}.AtEnd(node);
  node->listed_ = true;
  ++reg_.released;
  writeBackDue_.store(true, std::memory_order_relaxed);
}

void XObjMgr::Prepend(XObj* node) {
  ListOf{&XObj::lruPrev_, &XObj::lruNext_, reg_.first, reg_.last}.AtFront(node);
  node->listed_ = true;
  ++reg_.released;
  writeBackDue_.store(true, std::memory_order_relaxed);
}

void XObjMgr::Park(XObj* node) {
  node->parked_ = true;
  ++parked_;
}

void XObjMgr::Unpark(XObj* node) {
  if (!node->parked_) return;
  node->parked_ = false;
  --parked_;
}

void XObjMgr::Unlist(XObj* node) {
  Unpark(node);
  if (!node->listed_) return;
  ListOf{&XObj::lruPrev_, &XObj::lruNext_, reg_.first, reg_.last}.Remove(node);
  node->listed_ = false;
  --reg_.released;
}

void XObjMgr::ListDirty(XObj* node) {
  if (node->dirtyListed_) return;
  ListOf{&XObj::dirtyPrev_, &XObj::dirtyNext_, dirtyFirst_, dirtyLast_}.AtEnd(node);
  node->dirtyListed_ = true;
  writeBackDue_.store(true, std::memory_order_relaxed);
}

void XObjMgr::UnlistDirty(XObj* node) {
  if (!node->dirtyListed_) return;
  ListOf{&XObj::dirtyPrev_, &XObj::dirtyNext_, dirtyFirst_, dirtyLast_}.Remove(node);
  node->dirtyListed_ = false;
}

void XObjMgr::DropDirtyList() {
  while (dirtyFirst_ != nullptr) UnlistDirty(dirtyFirst_);
}

void XObjMgr::Forget(XObj* node) {
  Lock lock(this);
  UnlistDirty(node);
}

void XObjMgr::Destroy(XObj* node) {
  Unpark(node);
  if (node->IsDirty() && reg_.dirty > 0) --reg_.dirty;
  ++destroyed_;
  delete node;
}

// Builds an unregistered node from its record. For the duplicate class the record is read into a
// temporary buffer first, because its kind byte decides which class to construct; the other class
// is constructed at once and loads itself by block id. On failure the node is deleted, error is
// set and null returned.
XObj* XObjMgr::Load(ZrTransactionContext* context, uint32_t id, uint8_t nodeClass, int& error) {
  XObj* node = nullptr;
  int result = 0;
  if (nodeClass == X_CLASS_DUP) {
    const uint32_t length = file_->recHdSize + static_cast<uint32_t>(tree_->dupNodeSize);
    unsigned char* bytes = new (std::nothrow) unsigned char[length]();
    if (bytes == nullptr) {
      error = ERR_X_NO_MEMORY;
      return nullptr;
    }
    uint8_t check = 0;
    result = XReadNodeRecord(tree_, context, id, bytes, tree_->dupNodeSize, false, check);
    if (result >= 0) {
      const uint8_t kind = bytes[file_->recHdSize + XN_KIND];
      if (kind == XN_KIND_DUP)
        node = new (std::nothrow) DupNode(this);
      else
        node = new (std::nothrow) IndDupObj(this, kind);
      // The object may exist without its buffer, so Allocated() is tested as well before anything
      // is copied into it.
      if (node == nullptr || !node->Allocated()) {
        result = ERR_X_NO_MEMORY;
      } else {
        std::memcpy(node->buffer_, bytes, length);
        node->blockId_ = id;
        node->check_ = check;
        result = node->Load(context, 0);
      }
    }
    delete[] bytes;
  } else {
    node = new (std::nothrow) IndObj(this, XN_KIND_LEAF);
    if (node == nullptr || !node->Allocated()) {
      result = ERR_X_NO_MEMORY;
    } else {
      node->blockId_ = id;
      result = node->Load(context, 1);
    }
  }
  if (result < 0) {
    delete node;
    error = result;
    return nullptr;
  }
  node->context_ = context;
  return node;
}

XObj* XObjMgr::GetObj(ZrTransactionContext* context, uint32_t id, uint8_t nodeClass, uint8_t level, int& error) {
  error = 0;
  if (id == 0) {
    XObj* node = nullptr;
    if (nodeClass == X_CLASS_DUP)
      node = level == XN_KIND_DUP ? static_cast<XObj*>(new (std::nothrow) DupNode(this))
                                  : static_cast<XObj*>(new (std::nothrow) IndDupObj(this, level));
    else
      node = new (std::nothrow) IndObj(this, level);
    if (node == nullptr || !node->Allocated()) {
      delete node;
      error = ERR_X_NO_MEMORY;
      return nullptr;
    }
    node->context_ = context;
    return node;
  }
  Lock lock(this);
  XObj* node = reg_.table->Get(id);
  if (node != nullptr) {
    if (++node->links_ == 1) Unlist(node);
    if (node->stamp_ != reg_.stamp) {
      if (node->IsDirty()) ZARN_assert("!pObj->IsDirty()", kSource, __LINE__);
      int result = node->Load(context, 1);
      if (result < 0) {
        reg_.table->Remove(id);
        Destroy(node);
        error = result;
        return nullptr;
      }
      node->stamp_ = reg_.stamp;
    }
  } else {
    node = Load(context, id, nodeClass, error);
    if (node == nullptr) return nullptr;
    int result = Register(context, node);
    if (result < 0) {
      delete node;
      error = result;
      return nullptr;
    }
  }
  const bool fits = nodeClass == X_CLASS_DUP ? (node->AsDupNode() != nullptr || node->AsIndDupObj() != nullptr)
                                             : node->indexNode_;
  if (!fits) {
    Release(context, node);
    error = ERR_X_WRONG_NODE_KIND;
    return nullptr;
  }
  return node;
}

uint32_t XObjMgr::LeafRoom() const {
  // As a node's buffer: the record, its whole blocks, room behind.
  const uint32_t record = file_->recHdSize + static_cast<uint32_t>(tree_->nodeSize);
  const uint32_t blocks = BlkCRecSize(file_->adam->GetBlkh(), tree_->nodeSize);
  return std::max(record, blocks) + XEntrySize(tree_->keyLength, std::max<uint32_t>(tree_->leafDataWidth, 4));
}

int XObjMgr::PeekLeaf(ZrTransactionContext* context, uint32_t id, unsigned char* buffer, XObj*& node,
                      uint32_t after) {
  return Peek(context, id, buffer, true, node, after);
}

void XObjMgr::PrefetchLeaf(uint32_t id) const {
  PrefetchEntry(id);
  BlkPrefetchRecord(file_->adam->GetBlkh(), id, file_->recHdSize + static_cast<uint32_t>(tree_->nodeSize));
}

void XObjMgr::PrefetchDup(uint32_t id) const {
  PrefetchEntry(id);
  BlkPrefetchRecord(file_->adam->GetBlkh(), id, DupRoom());
}

void XObjMgr::PrefetchEntry(uint32_t id) const {
  // The table is read only by the thread that holds the cache.
  if (lock_ == nullptr || HeldHere()) reg_.table->Prefetch(id);
}

int XObjMgr::PeekNode(ZrTransactionContext* context, uint32_t id, unsigned char* buffer, XObj*& node) {
  return Peek(context, id, buffer, false, node);
}

int XObjMgr::Peek(ZrTransactionContext* context, uint32_t id, unsigned char* buffer, bool leafOnly, XObj*& node,
                  uint32_t after) {
  node = nullptr;
  Lock lock(this);
  if (id != 0 && reg_.table->Get(id) == nullptr) {
    // A leaf a short way behind the one walked before it (no further than
    // the pages read ahead count, in blocks) tells a walk through the file
    // in its order: a page read in for it comes with the pages after it.
    const uint32_t ahead = after != 0 && id > after && id - after <= kLeafPagesAhead ? kLeafPagesAhead : 0;
    // The checks of a node's load; the record's own checks are the read's.
    // The check byte is a loaded node's to keep, not the image's.
    const int result = XReadNodeRecord(tree_, context, id, buffer, tree_->nodeSize, true, nullptr, true, ahead);
    if (result < 0) return result;
    const unsigned char* image = buffer + file_->recHdSize;
    const unsigned char order = XByteOrder(file_->byteOrder);
    const uint16_t used = XImageShort(image + XN_USED, order);
    const uint16_t count = XImageShort(image + XN_COUNT, order);
    const uint8_t kind = image[XN_KIND];
    const uint32_t key = tree_->keyLength;
    const uint32_t expected = kind == XN_KIND_LEAF ? XN_LEAF_HEADER + count * (key + tree_->leafDataWidth)
                              : count == 0         ? XN_INNER_HEADER
                                                   : XN_INNER_ENTRIES + (count - 1u) * (key + 4);
    const bool fits = leafOnly ? kind == XN_KIND_LEAF : kind != XN_KIND_DUP;
    if (fits && used <= tree_->nodeSize && used == expected) return 0;
  }
  int error = 0;
  node = GetObj(context, id, X_CLASS_INDEX, XN_KIND_LEAF, error);
  return node != nullptr ? 0 : error;
}

XObj* XObjMgr::Glance(uint32_t id) {
  if (id == 0 || (lock_ != nullptr && !HeldHere())) return nullptr;
  XObj* node = reg_.table->Get(id);
  if (node == nullptr || node->links_ != 0 || !node->listed_ || !node->tabled_ || node->IsDirty() ||
      node->stamp_ != reg_.stamp || !node->indexNode_ || reg_.limit == 0 || reg_.released > reg_.limit)
    return nullptr;
  // GetObj's Unlist and Release's Append in one move to the list's end; the
  // count of released nodes stays, so Release would evict nothing.
  if (reg_.last != node) {
    ListOf list{&XObj::lruPrev_, &XObj::lruNext_, reg_.first, reg_.last};
    list.Remove(node);
    list.AtEnd(node);
  }
  return node;
}

bool XObjMgr::Parks() const {
  // A release parks a changed node only inside a file transaction.
  return (lock_ == nullptr || HeldHere()) && reg_.limit != 0 && BlkTransactionLevel(file_->adam->GetBlkh()) != 0;
}

XObj* XObjMgr::Parked(uint32_t id) {
  XObj* node = id != 0 ? reg_.table->Get(id) : nullptr;
  if (node == nullptr || !node->parked_ || node->links_ != 0 || node->listed_ || !node->tabled_ ||
      node->blockId_ != id || !node->IsDirty() || node->stamp_ != reg_.stamp || !node->indexNode_)
    return nullptr;
  return node;
}

uint32_t XObjMgr::DupRoom() const { return file_->recHdSize + static_cast<uint32_t>(tree_->dupNodeSize); }

int XObjMgr::PeekDup(ZrTransactionContext* context, uint32_t id, unsigned char* buffer, uint8_t& check,
                     XObj*& node) {
  node = nullptr;
  Lock lock(this);
  if (id != 0 && reg_.table->Get(id) == nullptr) {
    // As a list node's load reads and checks it; anything else is loaded.
    if (XReadNodeRecord(tree_, context, id, buffer, tree_->dupNodeSize, false, check) >= 0) {
      const unsigned char* image = buffer + file_->recHdSize;
      uint16_t count = 0;
      ShortStore(&count, image + XD_COUNT, XByteOrder(file_->byteOrder), 1);
      if (image[XD_KIND] == XN_KIND_DUP && count <= XDupCapacity(tree_->dupNodeSize, tree_->dataLength)) return 0;
    }
  }
  int error = 0;
  node = GetObj(context, id, X_CLASS_DUP, 0, error);
  return node != nullptr ? 0 : error;
}

int XObjMgr::AddRef(XObj* node) {
  Lock lock(this);
  if (++node->links_ == 1) Unlist(node);
  return node->links_;
}

int XObjMgr::Release(ZrTransactionContext*, XObj* node) {
  Lock lock(this);
  if (node->links_ == 0) {
    ZARN_assert("pObj->GetLinkCount() != 0", kSource, __LINE__);
    return 0;
  }
  const int links = --node->links_;
  if (links > 0) return links;
  if (node->blockId_ == 0 || !node->tabled_) {
    Destroy(node);
    return 0;
  }
  // A changed node whose write the release (or an eviction) met stays in
  // the cache, changed, for the next write-back. A write that the file's
  // system refused is answered as it is, no fault of the cache's; any
  // other failure (a record gone behind the cache) is asserted.
  int err = ReleaseStep(node);
  if (err < 0) {
    if (!FileRefusal(err)) ZARN_assert("err >= 0", kSource, __LINE__);
    if (!node->tabled_) Destroy(node);
    return err;
  }
  return 0;
}

int XObjMgr::ReleaseStep(XObj* node) {
  // Inside a file transaction a changed node is written once, when its
  // level ends or a nested one begins (WriteBackAll), not each time the
  // released list passes its limit: the file transaction would hold the
  // written image in memory just as well.
  if (reg_.limit != 0 && node->IsDirty() && BlkTransactionLevel(file_->adam->GetBlkh()) != 0) {
    Park(node);
    return 0;
  }
  if (reg_.limit != 0) {
    Append(node);
    if (reg_.released > reg_.limit) return Evict(reg_.limit / 8 + 1);
    return 0;
  }
  if (node->IsDirty()) {
    int result = node->Store(node->context_);
    if (result < 0) {
      Append(node);
      return result;
    }
  }
  reg_.table->Remove(node->blockId_);
  Destroy(node);
  return 0;
}

// Stops at the first store that fails and returns its error; nodes evicted before that stay gone.
// Capping count at the list's length ensures that reg_.first is not null in the loop.
int XObjMgr::Evict(uint32_t count) {
  if (count > reg_.released) count = reg_.released;
  for (; count > 0; --count) {
    XObj* node = reg_.first;
    Unlist(node);
    if (node->IsDirty()) {
      int result = node->Store(node->context_);
      if (result < 0) {
        Prepend(node);
        return result;
      }
    }
    reg_.table->Remove(node->blockId_);
    Destroy(node);
  }
  return 0;
}

// A node already cached under the id with the current stamp is a conflict, even if it is the same
// node. One with an older stamp is outdated and is replaced and destroyed. On an error the new
// node still belongs to the caller.
int XObjMgr::Register(ZrTransactionContext* context, XObj* node) {
  Lock lock(this);
  XObj* existing = reg_.table->Get(node->blockId_);
  if (existing != nullptr && existing->stamp_ == reg_.stamp) return ERR_X_DOUBLE_REGISTRATION;
  XObj* replaced = nullptr;
  int result = reg_.table->Put(node, replaced);
  if (result < 0) return result;
  if (existing != nullptr && existing != node) {
    Unlist(existing);
    Destroy(existing);
  }
  node->stamp_ = reg_.stamp;
  if (context == file_->currentContext) node->context_ = context;
  return 0;
}

// Unwritten changes are not stored. With keepObject the node lives on outside the table, and its
// last Release destroys it.
int XObjMgr::Drop(XObj* node, int keepObject) {
  Lock lock(this);
  if (node->blockId_ == 0 || reg_.table->Get(node->blockId_) != node) return ERR_X_NOT_REGISTERED;
  reg_.table->Remove(node->blockId_);
  Unlist(node);
  if (!keepObject) Destroy(node);
  return 0;
}

int XObjMgr::SetDirty(ZrTransactionContext* context, XObj* node) {
  Lock lock(this);
  if (!node->IsDirty()) {
    node->state_ |= XObj::kDirty;
    ++reg_.dirty;
    ListDirty(node);
    node->context_ = context;
  }
  return 0;
}

void XObjMgr::Cleaned(XObj* node) {
  Lock lock(this);
  if (node->IsDirty()) {
    node->state_ &= static_cast<uint8_t>(~XObj::kDirty);
    if (reg_.dirty > 0) --reg_.dirty;
  }
  UnlistDirty(node);
  // A parked node, written, joins the released nodes (the write-back trims them).
  if (node->parked_) {
    Unpark(node);
    Append(node);
  }
}

int XObjMgr::Trim() {
  return reg_.limit != 0 && reg_.released > reg_.limit ? Evict(reg_.released - reg_.limit) : 0;
}

// Inside a file transaction the write waits for eviction or WriteBackAll. A node with block id 0
// is stored at once even then, as it has no id to be looked up by.
int XObjMgr::WriteOrDefer(ZrTransactionContext* context, XObj* node) {
  if (node->blockId_ != 0 && BlkTransactionLevel(file_->adam->GetBlkh()) != 0) return SetDirty(context, node);
  return node->Store(context);
}

uint32_t XObjMgr::FirstUnwritten() const {
  Lock lock(this);
  for (const XObj* node = dirtyFirst_; node != nullptr; node = node->dirtyNext_)
    if (node->IsDirty() && node->tabled_) return node->blockId_;
  return 0;
}

int XObjMgr::Discard(ZrTransactionContext* context, XObj* node, int keepId, bool again) {
  if (node->blockId_ == 0) return 0;
  Cleaned(node);
  bool whole = false;
  int result = node->DeleteRecord(context, whole);
  Lock lock(this);
  // A node whose record could not be freed leaves the cache all the same:
  // it is out of the tree, and the block file may hand the record's id to
  // a new node. A record the failed free left whole, of a node out of the
  // tree, is freed again later (FreeAgain); any other is left over.
  if (reg_.table->Get(node->blockId_) == node) {
    reg_.table->Remove(node->blockId_);
    Unlist(node);
  }
  if (result < 0) {
    if (whole && again) FreeAgain(node->blockId_);
    return result;
  }
  ++freed_;
  if (leftOverDue_.load(std::memory_order_relaxed)) DropKept(node->blockId_);
  if (!keepId) node->blockId_ = 0;
  return 0;
}

// Each node overwrites the other's entry. With a at 3 and b at 7, a is put under 7 in place of b,
// then b under 3 in place of a; both stay cached and neither is destroyed.
int XObjMgr::SwapIds(XObj* a, XObj* b) {
  Lock lock(this);
  std::swap(a->blockId_, b->blockId_);
  if (reg_.table->RePut(a) < 0 || reg_.table->RePut(b) < 0) return ERR_X_NOT_REGISTERED;
  return 0;
}

int XObjMgr::SetLimit(uint32_t limit) {
  Lock lock(this);
  // While any node counts as dirty the limit stays as it was, and the answer is still 0.
  if (reg_.dirty > 0) return 0;
  if (reg_.released > limit) {
    // Evicts down to the new limit before adopting it: 50 released nodes and a limit of 20 evict
    // 30. If a store fails, the old limit remains.
    int result = Evict(reg_.released - limit);
    if (result < 0) return result;
  }
  reg_.limit = limit;
  return 0;
}

// Every dirty node of the table is written; a dirty node that left the
// table (dropped and kept by its owner) is not. Called after each change
// inside a file transaction, so it walks the dirty nodes only, not the
// whole table. The lock is held as a Hold, so that each written node's
// marking (Cleaned) does not take it again.
int XObjMgr::WriteBackAll() {
  // The mark is set under the lock by the thread that changes the cache:
  // the writing thread's own changes are always seen.
  if (!writeBackDue_.load(std::memory_order_acquire)) {
    FreeLeftOver();
    return 0;
  }
  Hold hold(this);
  XObj* node = dirtyFirst_;
  while (node != nullptr) {
    // A written node leaves the list; its successor is taken first.
    XObj* next = node->dirtyNext_;
    if (node->IsDirty() && node->tabled_) {
      const int result = node->Store(node->GetContext());
      if (result < 0) return result;
    }
    node = next;
  }
  reg_.dirty = 0;
  const int result = Trim();
  if (result >= 0 && dirtyFirst_ == nullptr && (reg_.limit == 0 || reg_.released <= reg_.limit))
    writeBackDue_.store(false, std::memory_order_relaxed);
  if (result >= 0) FreeLeftOver();
  return result;
}

void XObjMgr::FreeWhenWritten(ZrTransactionContext*, XObj* node) {
  Cleaned(node);
  Lock lock(this);
  if (node->blockId_ == 0) return;
  if (reg_.table->Get(node->blockId_) == node) {
    reg_.table->Remove(node->blockId_);
    Unlist(node);
  }
  leftOver_.push_back(node->blockId_);
  leftOverDue_.store(true, std::memory_order_relaxed);
}

void XObjMgr::DropKept(uint32_t id) {
  leftOver_.erase(std::remove(leftOver_.begin(), leftOver_.end(), id), leftOver_.end());
  unfreed_.erase(std::remove(unfreed_.begin(), unfreed_.end(), id), unfreed_.end());
  leftOverDue_.store(!leftOver_.empty() || !unfreed_.empty(), std::memory_order_relaxed);
}

void XObjMgr::FreeAgain(uint32_t id) {
  DropKept(id);
  // Inside a file transaction its abort may bring back a node that names
  // the record: it waits with the records of nodes still unwritten, which
  // a Clear forgets. Outside one nothing brings such a node back.
  if (BlkTransactionLevel(file_->adam->GetBlkh()) != 0)
    leftOver_.push_back(id);
  else
    unfreed_.push_back(id);
  leftOverDue_.store(true, std::memory_order_relaxed);
}

void XObjMgr::FreeLeftOver() {
  if (!leftOverDue_.load(std::memory_order_acquire)) return;
  blkh_t* blkh = file_->adam->GetBlkh();
  if (BlkTransactionLevel(blkh) != 0) return;
  std::vector<uint32_t> records;
  {
    // The look for a changed node and the take of the lists in one hold: a
    // change that leaves a record here marks the node naming it changed
    // first, so no record is taken while a node of the file names it.
    Lock lock(this);
    for (const XObj* node = dirtyFirst_; node != nullptr; node = node->dirtyNext_)
      if (node->IsDirty() && node->tabled_) return;
    records.swap(leftOver_);
    records.insert(records.end(), unfreed_.begin(), unfreed_.end());
    unfreed_.clear();
    leftOverDue_.store(false, std::memory_order_relaxed);
  }
  // Every changed node is written: the file's nodes no longer name these
  // records. One whose free fails and leaves it whole waits for the next
  // write-back; the write-back it follows has done its work.
  for (const uint32_t record : records) {
    bool whole = false;
    {
      ZrAutoSync sync(file_->adam->GetMtObj());
      whole = BlkCDelet(blkh, record, 0, nullptr, nullptr) < 0 && XRecordWhole(blkh, record, nullptr);
    }
    if (whole) {
      Lock lock(this);
      FreeAgain(record);
    }
  }
}

void XObjMgr::SettleLeftOverDue() {
  Lock lock(this);
  for (const XObj* node = dirtyFirst_; node != nullptr; node = node->dirtyNext_)
    if (node->IsDirty() && node->tabled_) return;
  unfreed_.insert(unfreed_.end(), leftOver_.begin(), leftOver_.end());
  leftOver_.clear();
}

int XObjMgr::FreeKept(ZrTransactionContext* context) {
  if (!leftOverDue_.load(std::memory_order_acquire)) return 0;
  blkh_t* blkh = file_->adam->GetBlkh();
  std::vector<uint32_t> records;
  {
    Lock lock(this);
    records.swap(leftOver_);
    records.insert(records.end(), unfreed_.begin(), unfreed_.end());
    unfreed_.clear();
    leftOverDue_.store(false, std::memory_order_relaxed);
  }
  int result = 0;
  for (const uint32_t record : records) {
    int freed = 0;
    bool whole = false;
    {
      ZrAutoSync sync(file_->adam->GetMtObj());
      freed = BlkCDelet(blkh, record, 0, nullptr, context);
      whole = freed < 0 && XRecordWhole(blkh, record, context);
    }
    if (freed < 0 && result == 0) result = freed;
    if (whole) {
      Lock lock(this);
      FreeAgain(record);
    }
  }
  return result;
}

XObjMgr::Marks XObjMgr::Mark() const {
  Lock lock(this);
  Marks mark;
  mark.freed = freed_;
  mark.leftOver = leftOver_.size();
  mark.unfreed = unfreed_.size();
  return mark;
}

bool XObjMgr::Undone(const Marks& mark) {
  Lock lock(this);
  if (freed_ != mark.freed) return false;
  // Without a free the lists only grew since the mark.
  if (leftOver_.size() > mark.leftOver) leftOver_.resize(mark.leftOver);
  if (unfreed_.size() > mark.unfreed) unfreed_.resize(mark.unfreed);
  leftOverDue_.store(!leftOver_.empty() || !unfreed_.empty(), std::memory_order_relaxed);
  return true;
}

int XObjMgr::Clear(uint32_t stamp) {
  Lock lock(this);
  ++resets_;
  const uint32_t count = reg_.table->Count();
  if (count != 0 && count != reg_.released + parked_ && file_->events != nullptr) {
    char text[128];
    std::snprintf(text, sizeof text, "Index cache corrupted rid %d actual %lu cachedNum %lu",
                  static_cast<int>(tree_->treeId), static_cast<unsigned long>(count),
                  static_cast<unsigned long>(reg_.released));
    ZrTextMessageEvent event(ZrString(text), 0);
    file_->events->ReportEvent(event);
  }
  DropDirtyList();
  // The changes that left records to free are gone from memory: the file's
  // nodes may name the records still, which are left over. The records
  // whose free failed outside a file transaction stay to be freed.
  leftOver_.clear();
  leftOverDue_.store(!unfreed_.empty(), std::memory_order_relaxed);
  Collector all;
  reg_.table->ForEach(all);
  XObjCache* fresh = new (std::nothrow) XObjCacheImpl;
  if (fresh == nullptr) return ERR_X_NO_MEMORY;
  delete reg_.table;
  reg_.table = fresh;
  for (XObj* node : all.nodes) delete node;
  reg_.dirty = 0;
  reg_.released = 0;
  parked_ = 0;
  reg_.first = reg_.last = nullptr;
  if (stamp != 0) reg_.stamp = stamp;
  return 0;
}

void XObjMgr::SetStamp(uint32_t value) {
  Lock lock(this);
  ++resets_;
  reg_.stamp = value;
  reg_.changes = value;
}

uint32_t XObjMgr::TouchLocked() {
  Lock lock(this);
  if (++reg_.changes == 0) reg_.changes = 1;
  return reg_.changes;
}

void XObjMgr::SetStat(int index, uint32_t value) {
  if (index >= 0 && index < 3) reg_.stats[index] = value;
}

// Slots are numbered from 1, so slot 2 is saved_[1]; other numbers do nothing.
void XObjMgr::SaveStats(int slot) {
  if (slot == 1 || slot == 2) std::memcpy(saved_[slot - 1], reg_.stats, sizeof reg_.stats);
}

// The saved copy is kept, so the same slot can be restored more than once.
void XObjMgr::RestoreStats(int slot) {
  if (slot == 1 || slot == 2) std::memcpy(reg_.stats, saved_[slot - 1], sizeof reg_.stats);
}
