// The cached node XObj: its image buffer, the record reads and writes of
// the node format through the block file (always whole, under the file's
// lock), leaf links with undo, and the entry records that carry entries
// between nodes and algorithms.
#include "xobj.h"

#include <cstring>
#include <new>
#include <utility>

#include "adam.h"
#include "blk.h"
#include "bkserrcodes.h"
#include "idxerrcodes.h"
#include "xobjmgr.h"
#include "zrcrits.h"
#include "zrimage.h"

// ---- Entry records

uint32_t XEntryPointer(const unsigned char* record) {
  uint32_t pointer = 0;
  // Copied byte by byte because a record carries no alignment promise for a 32-bit read.
  std::memcpy(&pointer, record + XE_POINTER, sizeof pointer);
  return pointer;
}

uint8_t XEntryKeyLength(const unsigned char* record) { return record[XE_KEY_LENGTH]; }
uint8_t XEntryDataLength(const unsigned char* record) { return record[XE_DATA_LENGTH]; }

// The data starts right behind the key, so its place follows from the length byte just stored:
// with a 4-byte key it begins at XE_KEY + 4, and with a null key at XE_KEY itself, whatever
// keyLength says. A null pointer stores length 0, which keeps the length bytes true to what was
// copied. The record must have room for XE_KEY plus both lengths.
void XEntrySet(unsigned char* record, uint32_t pointer, const unsigned char* key, uint8_t keyLength,
               const unsigned char* data, uint8_t dataLength) {
  std::memcpy(record + XE_POINTER, &pointer, sizeof pointer);
  record[XE_KEY_LENGTH] = key != nullptr ? keyLength : 0;
  record[XE_DATA_LENGTH] = data != nullptr ? dataLength : 0;
  if (key != nullptr && keyLength > 0) std::memmove(record + XE_KEY, key, keyLength);
  if (data != nullptr && dataLength > 0) std::memmove(record + XE_KEY + record[XE_KEY_LENGTH], data, dataLength);
}

// ---- Record access

namespace {

blkh_t* Handle(const idxmgm_t* tree) { return tree->file->adam->GetBlkh(); }
uint8_t RecordKind(const idxmgm_t* tree) { return static_cast<uint8_t>(tree->file->mode | BLK_KIND_USER); }

// The record's checksum byte as BlkGetRecordCheckSum gives it, read in
// place: the check and kind bytes lie at the same offsets under every
// storage format, and no other field of the header is needed.
uint8_t CheckByte(const unsigned char* buffer) {
  return (buffer[BLK_RH_KIND] & BLK_KIND_CHECKSUM) != 0 ? buffer[BLK_RH_CHECK] : 0;
}

}  // namespace

// True only when the block file can describe the record, reports the same id, and the kind has the
// user bit set with the free, internal and 0x80 bits all clear. Id 0 means no record and is
// answered without a call.
bool XRecordWhole(blkh_t* blkh, uint32_t id, ZrTransactionContext* context) {
  BlkRecordProperties properties;
  if (id == 0 || BlkRecordInfo(blkh, id, properties, context) != 0) return false;
  return properties.id == id &&
         (properties.kind & (BLK_KIND_FREE | BLK_KIND_INTERNAL | BLK_KIND_USER | 0x80)) == BLK_KIND_USER;
}

// The buffer must hold the record header plus size bytes. The flag existing changes no step of the
// read; it picks the mark of the corruption event and the error given when the record belongs to
// another tree.
int XReadNodeRecord(idxmgm_t* tree, ZrTransactionContext* context, uint32_t id, unsigned char* buffer,
                    uint16_t size, bool existing, uint8_t* check, bool checkTree, uint32_t pagesAhead) {
  filemgm_t* file = tree->file;
  const uint32_t length = file->recHdSize + static_cast<uint32_t>(size);
  uint32_t got = 0;
  int result;
  {
    // The lock covers the read alone and is released before a corruption event is reported.
    ZrAutoSync sync(file->adam->GetMtObj());
    result = BlkCRead(Handle(tree), id, length, buffer, got, RecordKind(tree), context, pagesAhead);
  }
  if (result == BLK_CHECKSUM) {
    XReportCorrupted(file, id, existing ? X_MARK_EXISTING_NODE : X_MARK_OTHER_READ, buffer, length);
    return ERR_X_DAMAGED;
  }
  if (result == BLK_CORRUPT) return ERR_X_NOT_IN_TREE;
  if (result == BKS_LOCK_VIOLATION) return ERR_X_RECORD_LOCKED;
  if (result < 0) return result;
  // A shorter record leaves no bytes of an earlier image behind.
  if (got < length) std::memset(buffer + got, 0, length - got);
  // Handed out before the tree id is tested, so a caller gets the check byte even when the read
  // ends in a wrong-tree error.
  if (check != nullptr) *check = CheckByte(buffer);
  const uint16_t treeId = XImageShort(buffer + file->recHdSize + XN_TREE_ID, XByteOrder(file->byteOrder));
  if (checkTree && treeId != tree->treeId) return existing ? ERR_X_NOT_IN_TREE : ERR_X_OTHER_TREE;
  return 0;
}

// ---- XObj

XObj::XObj(XObjMgr* mgr, uint8_t level, uint32_t elementSize, uint16_t size, uint32_t slack, unsigned char fill)
    : ZrBPTreeNode(elementSize, 0), mgr_(mgr), recHd_(mgr->File()->recHdSize), size_(size), level_(level) {
  // The block file writes a plain buffer in whole blocks.
  bufferSize_ = recHd_ + static_cast<uint32_t>(size) + slack;
  const uint32_t blocks = BlkCRecSize(mgr->File()->adam->GetBlkh(), size);
  if (blocks > bufferSize_) bufferSize_ = blocks;
  // A failed allocation does not throw; it shows only as a null buffer_, while bufferSize_ is
  // already set.
  buffer_ = new (std::nothrow) unsigned char[bufferSize_];
  if (buffer_ != nullptr) {
    // The record header starts as zeros; the fill byte goes only to the node image and the room
    // behind it.
    std::memset(buffer_, 0, recHd_);
    std::memset(buffer_ + recHd_, fill, bufferSize_ - recHd_);
  }
}

XObj::~XObj() {
  // A node still on the manager's dirty list must be taken off, or the list would keep a pointer
  // to a destroyed object.
  if (dirtyListed_) mgr_->Forget(this);
  delete[] buffer_;
}

idxmgm_t* XObj::Tree() const { return mgr_->Tree(); }
unsigned char XObj::Order() const { return XByteOrder(mgr_->File()->byteOrder); }

int XObj::Free(ZrTransactionContext* context) { return mgr_->Discard(context, this, 0); }
int XObj::FreeOut(ZrTransactionContext* context) { return mgr_->Discard(context, this, 0, true); }
int XObj::AddRef() { return mgr_->AddRef(this); }
int XObj::Release(ZrTransactionContext* context) { return mgr_->Release(context, this); }

int XObj::GetBlockId(uint32_t& id) const {
  id = blockId_;
  return 0;
}

int XObj::SwapIds(ZrTransactionContext*, ZrBPTreeNode* other) {
  return mgr_->SwapIds(this, static_cast<XObj*>(other));
}

// Changes the link in memory and marks the node dirty; LinkBetween and Unlink follow it with
// WriteOrDefer to pass the change on.
int XObj::SetPrev(ZrTransactionContext* context, uint32_t id) {
  prev_ = id;
  MarkDirty(context);
  return 0;
}

int XObj::SetNext(ZrTransactionContext* context, uint32_t id) {
  next_ = id;
  MarkDirty(context);
  return 0;
}

IndObj* XObj::AsIndObj() { return nullptr; }
DupNode* XObj::AsDupNode() { return nullptr; }
IndDupObj* XObj::AsIndDupObj() { return nullptr; }

// With keep zero a successful call destroys this object, so the caller must not touch it
// afterwards. On an error the object stays alive.
int XObj::Discard(ZrTransactionContext* context, int keep) {
  int result = mgr_->Discard(context, this, 0);
  if (result < 0) return result;
  if (!keep) delete this;
  return 0;
}

void XObj::MarkDirty(ZrTransactionContext* context) { mgr_->SetDirty(context, this); }

// A zero blockId_ means the node has no record yet: one is created and the node registered under
// the new id. Otherwise the existing record is updated in place.
int XObj::WriteRecord(ZrTransactionContext* context) {
  idxmgm_t* tree = Tree();
  filemgm_t* file = mgr_->File();
  const uint32_t length = recHd_ + static_cast<uint32_t>(size_);
  int result;
  if (blockId_ != 0) {
    {
      ZrAutoSync sync(file->adam->GetMtObj());
      result = BlkCUpd(Handle(tree), blockId_, length, buffer_, RecordKind(tree), context);
    }
    if (result == BLK_CORRUPT) return ERR_X_NOT_IN_TREE;
    if (result == BKS_LOCK_VIOLATION) return ERR_X_RECORD_LOCKED;
    if (result < 0) return result;
  } else {
    uint32_t id = 0;
    {
      ZrAutoSync sync(file->adam->GetMtObj());
      result = BlkCNew(Handle(tree), id, length, buffer_, RecordKind(tree), context);
    }
    if (result == BKS_DISK_FULL) return ERR_X_NO_SPACE;
    if (result < 0) return result;
    // The id is set before Register, which is given only the node. If registering fails, the new
    // record is deleted and the id returns to 0, so the node counts as unstored again.
    blockId_ = id;
    int registered = mgr_->Register(context, this);
    if (registered < 0) {
      ZrAutoSync sync(file->adam->GetMtObj());
      BlkCDelet(Handle(tree), id, length, buffer_, context);
      blockId_ = 0;
      return registered;
    }
  }
  // Reached only after a successful write, so a failed one neither changes check_ nor reports the
  // node as cleaned.
  check_ = CheckByte(buffer_);
  mgr_->Cleaned(this);
  return 0;
}

// One lock spans the delete and the probe after it. The probe runs only when the delete failed,
// and whole then tells whether the record is still intact; after a success it is false.
int XObj::DeleteRecord(ZrTransactionContext* context, bool& whole) {
  filemgm_t* file = mgr_->File();
  ZrAutoSync sync(file->adam->GetMtObj());
  int result = BlkCDelet(Handle(Tree()), blockId_, recHd_ + static_cast<uint32_t>(size_), buffer_, context);
  whole = result < 0 && XRecordWhole(Handle(Tree()), blockId_, context);
  if (result == BLK_CORRUPT) return ERR_X_NOT_IN_TREE;
  if (result == BKS_LOCK_VIOLATION) return ERR_X_RECORD_LOCKED;
  return result < 0 ? result : 0;
}

// Exchanges what the nodes hold, links included, but not blockId_: each object keeps its identity
// and takes over the other's image.
void XObj::SwapContents(XObj& other) {
  std::swap(buffer_, other.buffer_);
  std::swap(bufferSize_, other.bufferSize_);
  std::swap(size_, other.size_);
  std::swap(level_, other.level_);
  std::swap(roles_, other.roles_);
  std::swap(count_, other.count_);
  std::swap(prev_, other.prev_);
  std::swap(next_, other.next_);
  std::swap(check_, other.check_);
  // Only the kKeyHeld bit travels with the contents; the other state bits stay with their object.
  const uint8_t mine = state_ & kKeyHeld;
  state_ = static_cast<uint8_t>((state_ & ~kKeyHeld) | (other.state_ & kKeyHeld));
  other.state_ = static_cast<uint8_t>((other.state_ & ~kKeyHeld) | mine);
}

int XObj::StoreBetween(ZrTransactionContext* context, XObj* left, XObj* right) {
  prev_ = left != nullptr ? left->blockId_ : 0;
  next_ = right != nullptr ? right->blockId_ : 0;
  return Store(context);
}

// Between blocks 7 and 9, a new node stored as 12 leaves 7 with next 12 and 9 with prev 12.
// Storing comes first because the neighbours need its id, and a new node has none until its record
// exists. A null neighbour marks an end of the chain and is stored as link 0.
int XObj::LinkBetween(ZrTransactionContext* context, XObj* left, XObj* right) {
  int result = StoreBetween(context, left, right);
  if (result < 0) return result;
  const uint32_t leftNext = left != nullptr ? left->next_ : 0;
  if (left != nullptr) {
    left->SetNext(context, blockId_);
    result = mgr_->WriteOrDefer(context, left);
    if (result < 0) {
      left->SetNext(context, leftNext);
      Free(context);
      return result;
    }
  }
  if (right != nullptr) {
    const uint32_t rightPrev = right->prev_;
    right->SetPrev(context, blockId_);
    result = mgr_->WriteOrDefer(context, right);
    if (result < 0) {
      right->SetPrev(context, rightPrev);
      // The left neighbour already passed through WriteOrDefer with the new id, so its old link
      // must take the same way back; the caller receives the error from the right neighbour.
      if (left != nullptr) {
        left->SetNext(context, leftNext);
        mgr_->WriteOrDefer(context, left);
      }
      Free(context);
      return result;
    }
  }
  return 0;
}

// Joins the neighbours past this node: in 7, 12, 9, removing 12 gives 7 next 9 and 9 prev 7. This
// node's own links and record stay as they are, so freeing it is a separate step.
int XObj::Unlink(ZrTransactionContext* context, XObj* left, XObj* right) {
  const uint32_t leftNext = left != nullptr ? left->next_ : 0;
  int result = 0;
  if (left != nullptr) {
    left->SetNext(context, right != nullptr ? right->blockId_ : 0);
    result = mgr_->WriteOrDefer(context, left);
    if (result < 0) {
      left->SetNext(context, leftNext);
      return result;
    }
  }
  if (right != nullptr) {
    const uint32_t rightPrev = right->prev_;
    right->SetPrev(context, left != nullptr ? left->blockId_ : 0);
    result = mgr_->WriteOrDefer(context, right);
    if (result < 0) {
      right->SetPrev(context, rightPrev);
      // Without this undo the left neighbour would skip a node that the right one still names as
      // its prev.
      if (left != nullptr) {
        left->SetNext(context, leftNext);
        mgr_->WriteOrDefer(context, left);
      }
      return result;
    }
  }
  return 0;
}
