// The record store object: creating, opening and sharing a block file among
// several owners with a link count under the file's lock, the chain of
// forwarding transaction callbacks, status and maintenance under the lock,
// the encryption and re-encryption progress, and the iterator over its file.
#include "adam.h"

#include <new>

#include "blkinternal.h"
#include "zrcrits.h"

using namespace blk;

namespace {

// Calls the owner's callback, then the forwarder registered before it, so
// that every owner of a shared file hears each event. Destroying it
// destroys both.
class ForwardingCallback : public TransactionCallback {
 public:
  // The forwarder takes ownership of both pointers, and either may be null: each method below
  // checks before it forwards.
  ForwardingCallback(TransactionCallback* handler, TransactionCallback* previous)
      : handler_(handler), previous_(previous) {}
  // Deleting the previous link runs its own destructor in turn, so deleting one forwarder destroys
  // everything registered before it. A link that must outlive this one has to be detached first
  // with SetPrevious(nullptr).
  ~ForwardingCallback() override {
    delete handler_;
    delete previous_;
  }

  // The worse of the two answers.
  int Starting(ZrTransactionContext* context) override {
    int mine = handler_ != nullptr ? handler_->Starting(context) : 0;
    int theirs = previous_ != nullptr ? previous_->Starting(context) : 0;
    return mine < theirs ? mine : theirs;
  }
  int Started(ZrTransactionContext* context) override {
    int result = handler_ != nullptr ? handler_->Started(context) : 0;
    if (previous_ != nullptr) previous_->Started(context);
    return result;
  }
  // The worse of the two answers.
  int StartCommitting(ZrTransactionContext* context, int result) override {
    int mine = handler_ != nullptr ? handler_->StartCommitting(context, result) : result;
    int theirs = previous_ != nullptr ? previous_->StartCommitting(context, result) : mine;
    return mine < theirs ? mine : theirs;
  }
  int Committed(ZrTransactionContext* context) override {
    int result = handler_ != nullptr ? handler_->Committed(context) : 0;
    if (previous_ != nullptr) previous_->Committed(context);
    return result;
  }
  int Aborted(ZrTransactionContext* context) override {
    int result = handler_ != nullptr ? handler_->Aborted(context) : 0;
    if (previous_ != nullptr) previous_->Aborted(context);
    return result;
  }
  int Terminated(ZrTransactionContext* context) override {
    int result = handler_ != nullptr ? handler_->Terminated(context) : 0;
    if (previous_ != nullptr) previous_->Terminated(context);
    return result;
  }
  bool AnnouncesCommit(ZrTransactionContext* context) override {
    return (handler_ != nullptr && handler_->AnnouncesCommit(context)) ||
           (previous_ != nullptr && previous_->AnnouncesCommit(context));
  }
  void RemoveReferenceTo(void* object) override {
    if (handler_ != nullptr) handler_->RemoveReferenceTo(object);
    if (previous_ != nullptr) previous_->RemoveReferenceTo(object);
  }

  TransactionCallback* Handler() const { return handler_; }
  TransactionCallback* Previous() const { return previous_; }
  // Overwrites the link without deleting what it pointed to; the caller must already have taken
  // charge of the old one.
  void SetPrevious(TransactionCallback* previous) { previous_ = previous; }

 private:
  TransactionCallback* handler_;
  TransactionCallback* previous_;
};

const uint32_t kKeptOpenFlags = BLK_KIND_CLASSES;
const uint8_t kMaxLinks = 0xFF;
const int kNotChained = -502;  // the callback is not in the file's chain

}  // namespace

ADAM::ADAM(uint32_t openFlags) : flags_(openFlags & kKeptOpenFlags) {}

ADAM::~ADAM() {
  if (blkh_ != nullptr) Close();
}

// The common end of Create and Open, which needs blkh_ already set. It resets the link count to 1,
// so it must not run on a file that other owners share; Share copies the state instead.
void ADAM::Opened(uint32_t flags) {
  flags_ = flags | TB_FLAG_BLOCK_FILE;
  if (!(flags_ & TB_FLAG_SIGNATURE)) signature_ = 0;
  mode_ = BlkGetMode(blkh_);
  callback_ = nullptr;
  blkh_->linkCount = 1;
}

int ADAM::Create(const char* name, BlkCreateParam*& param, TransactionManager* manager) {
  if (blkh_ != nullptr) return BKS_FILE_EXISTS;
  // Without parameters there are no flags to mark or restore, so the result goes straight back and
  // Opened does not run.
  if (param == nullptr) return BlkGen(blkh_, name, param, manager);
  const uint32_t creatorFlags = param->headerFlags;
  param->headerFlags |= TB_FLAG_BLOCK_FILE;
  int result = BlkGen(blkh_, name, param, manager);
  // The mark is lent to the caller's parameters for the one call only and taken back on success
  // and failure alike.
  param->headerFlags = creatorFlags;
  if (result < 0) {
    // A null handle is how every method knows there is no file; left set, it would make the next
    // Create or Open answer BKS_FILE_EXISTS and the destructor call Close.
    blkh_ = nullptr;
    return result;
  }
  Opened(creatorFlags);
  return result;
}

int ADAM::Open(const char* name, BlkOpenParam*& param, TransactionManager* manager) {
  if (blkh_ != nullptr) return BKS_FILE_EXISTS;
  int result = BlkOpen(blkh_, name, param, manager);
  // BLK_DEFAULT_PARAM counts as not opened, even though it is tested apart from the negative
  // results.
  if (result < 0 || result == BLK_DEFAULT_PARAM) {
    blkh_ = nullptr;
    return result;
  }
  Opened(param->headerFlags);
  return result;
}

int ADAM::Share(ADAM& other, uint32_t bits, TransactionManager*) {
  if (blkh_ != nullptr) return BKS_FILE_EXISTS;
  blkh_t* file = other.blkh_;
  if (file == nullptr) return BKS_NOT_FOUND;
  ZrAutoSync sync(file->lock);
  // A file can be shared only once a callback is registered. All refusals come before any change,
  // so a failed Share leaves both objects and the count as they were.
  if (BlkGetCallback(file) == nullptr || file->linkCount == 0 || file->linkCount == kMaxLinks)
    return BLK_DISTRIBUTED;
  // The bits go into the other owner first, so the copy below gives both objects the same flags.
  other.flags_ |= bits;
  blkh_ = file;
  flags_ = other.flags_;
  signature_ = other.signature_;
  mode_ = other.mode_;
  callback_ = other.callback_;
  ++file->linkCount;
  return 0;
}

int ADAM::Close() {
  blkh_t* file = blkh_;
  if (file == nullptr) return BKS_NOT_FOUND;
  bool last = false;
  {
    ZrAutoSync sync(file->lock);
    // With three owners the count goes 3, 2, 1, 0, and only the third Close sees 0 and closes the
    // file. The inner scope releases the lock before BlkClose receives the file.
    last = --file->linkCount == 0;
  }
  // Cleared before BlkClose, so this object has let go of the file even when closing returns an
  // error.
  blkh_ = nullptr;
  callback_ = nullptr;
  mode_ = 0;
  return last ? BlkClose(file) : 0;
}

// Without a file this answers 0 and leaves the state untouched, where Sync and ShrinkMemory answer
// BKS_NOT_FOUND.
int ADAM::Status(ZrTransactionContext* context, BlkStateParam*& state) {
  if (blkh_ == nullptr) return 0;
  ZrAutoSync sync(blkh_->lock);
  return BlkStatus(blkh_, state, context);
}

int ADAM::StatusExtended(ZrTransactionContext* context, BlkStateExtParam*& state) {
  if (blkh_ == nullptr) return 0;
  ZrAutoSync sync(blkh_->lock);
  return BlkStatusExtended(blkh_, state, context);
}

int ADAM::FSPConvert(ZrTransactionContext* context, BlkConvertState*& state) {
  return blkh_ != nullptr ? BlkConvert(blkh_, state, context) : BKS_NOT_FOUND;
}

int ADAM::FSPMerge(ZrTransactionContext* context, BlkMergeState*& state) {
  return blkh_ != nullptr ? BlkMerge(blkh_, state, context) : BKS_NOT_FOUND;
}

int ADAM::FSPCompress(ZrTransactionContext* context, BlkCompressState*& state) {
  return blkh_ != nullptr ? BlkCompress(blkh_, state, context) : BKS_NOT_FOUND;
}

// Takes ownership of the callback on every path, failures included, so the caller must not delete
// it afterwards. The newest callback becomes the head: registering A and then B gives B, then A,
// and B hears each event first.
int ADAM::SetCallback(TransactionCallback* callback) {
  if (blkh_ == nullptr) {
    delete callback;
    return BKS_NOT_FOUND;
  }
  ZrAutoSync sync(blkh_->lock);
  TransactionCallback* chain = BlkGetCallback(blkh_);
  ForwardingCallback* forwarder = new (std::nothrow) ForwardingCallback(callback, chain);
  if (forwarder == nullptr) {
    delete callback;
    return BKS_NO_MEMORY;
  }
  if (chain == nullptr) {
    int result = BlkSetCallback(blkh_, forwarder);
    if (result < 0) {
      // The chain was empty, so this destroys just the forwarder and the callback handed in.
      delete forwarder;
      return result;
    }
  } else {
    ChainCallback(blkh_, forwarder);  // the forwarder owns the chain before it
  }
  callback_ = forwarder;
  return 0;
}

// Finds the callback by pointer and deletes it together with its forwarder. The walk ends at the
// first link that is not a ForwardingCallback.
int ADAM::RemoveCallback(TransactionCallback* callback) {
  if (blkh_ == nullptr) return BKS_NOT_FOUND;
  ZrAutoSync sync(blkh_->lock);
  ForwardingCallback* before = nullptr;
  for (auto* at = dynamic_cast<ForwardingCallback*>(BlkGetCallback(blkh_)); at != nullptr;
       before = at, at = dynamic_cast<ForwardingCallback*>(at->Previous())) {
    if (at->Handler() != callback) continue;
    // The rest of the chain moves up to where the forwarder stood.
    TransactionCallback* rest = at->Previous();
    // In a chain C, B, A, removing B links C to A, while removing C makes B the new head.
    if (before != nullptr) before->SetPrevious(rest);
    else ChainCallback(blkh_, rest);
    if (callback_ == at) callback_ = nullptr;
    // Without this cut, the delete below would also destroy the rest of the chain, which is still
    // in use.
    at->SetPrevious(nullptr);
    delete at;
    return 0;
  }
  return kNotChained;
}

void ADAM::RemoveCallbackReferenceTo(void* object) {
  if (blkh_ == nullptr) return;
  ZrAutoSync sync(blkh_->lock);
  if (TransactionCallback* chain = BlkGetCallback(blkh_)) chain->RemoveReferenceTo(object);
}

ZrIOCallback* ADAM::SetIOCallback(ZrIOCallback* callback) {
  return blkh_ != nullptr ? BlkSetIOCallback(blkh_, callback) : nullptr;
}

ZrMTObj* ADAM::GetMtObj() const { return blkh_ != nullptr ? blkh_->lock : nullptr; }
TransactionManager* ADAM::GetTransactionManager() const { return blkh_ != nullptr ? blkh_->manager : nullptr; }
ZrEncryption* ADAM::GetEncryption() const { return blkh_ != nullptr ? blkh_->encryption : nullptr; }

void ADAM::SetEncryption(ZrEncryption* encryption) {
  if (blkh_ != nullptr) blkh_->encryption = encryption;
}

// The conditional applies to the whole conjunction, so a missing file gives 0.
uint16_t ADAM::IsEncrypted() const { return blkh_ != nullptr && (blkh_->storeFlags & BLK_STORE_ENCRYPTED) ? 1 : 0; }

void ADAM::SetEncrypted(uint16_t encrypted) {
  if (blkh_ == nullptr) return;
  if (encrypted) blkh_->storeFlags |= BLK_STORE_ENCRYPTED;
  else blkh_->storeFlags &= ~BLK_STORE_ENCRYPTED;
  MarkPending(blkh_);
}

// 0 also stands for no open file, so the value alone does not tell the two apart.
uint32_t ADAM::GetLastRecodedSecId() const { return blkh_ != nullptr ? blkh_->lastRecoded : 0; }

void ADAM::SetLastRecodedSecId(uint32_t id) {
  if (blkh_ == nullptr) return;
  blkh_->lastRecoded = id;
  MarkPending(blkh_);
}

int ADAM::IsZARNFile(const char* path) {
  uint32_t flags = 0;
  return BlkIsZARNFile(path, flags);
}

int ADAM::TestZARNHeader(const char* path, uint32_t& flags) { return BlkIsZARNFile(path, flags); }

int ADAM::Sync() {
  if (blkh_ == nullptr) return BKS_NOT_FOUND;
  ZrAutoSync sync(blkh_->lock);
  return BlkSync(blkh_);
}

int ADAM::ShrinkMemory(int level) {
  if (blkh_ == nullptr) return BKS_NOT_FOUND;
  ZrAutoSync sync(blkh_->lock);
  return BlkShrinkMemory(blkh_, level);
}

uint32_t ADAM::GetRecordHeaderSize() {
  if (blkh_ == nullptr) return 0;
  ZrAutoSync sync(blkh_->lock);
  return BlkRecHdSize(blkh_);
}

// ---- The iterator.

ADAMIterator::ADAMIterator(ZrTransactionContext* context, ADAM* adam, uint8_t mask)
    : BlkRecordIterator(context, adam != nullptr ? adam->GetBlkh() : nullptr, mask), adam_(adam) {}

ADAMIterator::~ADAMIterator() = default;

int ADAMIterator::Next() {
  // The ADAM may have been closed or given another file since the iterator was made; comparing
  // handles stops the walk then. The iterator does not own the ADAM, which must outlive it.
  if (adam_ == nullptr || adam_->GetBlkh() == nullptr || adam_->GetBlkh() != blkh_) return BKS_NOT_FOUND;
  ZrAutoSync sync(adam_->GetMtObj());
  return BlkRecordIterator::Next();
}

// Gives null when memory runs out, so the caller must check the result.
BlkRecordIterator* ADAMIterator::Clone() { return new (std::nothrow) ADAMIterator(*this); }
