// The index file manager: file create, open, close and erase; the header
// record and the dictionary; the tree table with create, open, close, delete
// and status by number; the entry operations with their change bookkeeping;
// and the file transaction events that make node changes, generations and
// statistics durable at commit and undo them at abort.
#include "mim.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "adam.h"
#include "bkserrcodes.h"
#include "blk.h"
#include "blkmaint.h"
#include "blkscan.h"
#include "idxerrcodes.h"
#include "transact.h"
#include "xobjmgr.h"
#include "zrcrits.h"
#include "zrtrares.h"

namespace {

// Creating and deleting trees needs both bits; testing for a nonzero overlap would let a mode with
// just one of them through.
const uint16_t kWriteBits = 3;          // both write bits of the open mode
const uint16_t kNoRereadBits = 0x180;   // readers that need no header re-read
const uint32_t kMaxMembers = 50;        // descriptors read to rebuild a tree
// ImOpen compares the type byte as a signed value, so a stored 0xFF matches this and gets no
// compare function.
const int kUnsupportedMember = -1;
const uint32_t kConvertCacheLimit = 30;       // nodes cached while duplicate lists become trees
const uint32_t kConvertCommitBytes = 0x80000;  // changes held before the conversion commits

// Grows nodeSize until node plus record header fill whole clusters, and returns the size without
// the header. With cluster 4096, header 12 and nodeSize 4096 the total is 4108, so two clusters
// are taken and the result is 8192 - 12 = 8180. A cluster of 0 leaves the size as given.
uint32_t RoundUp(uint32_t cluster, uint32_t header, uint32_t nodeSize) {
  if (cluster == 0) return nodeSize;
  const uint32_t total = nodeSize + header;
  if (total % cluster == 0) return nodeSize;
  return (total / cluster + 1) * cluster - header;
}

}  // namespace

// Picks the node size for a new tree: first the cluster rounding, then growth until at least 16
// entries of full key and data width fit beside 11 bytes.
uint16_t MimNodeSize(uint32_t cluster, uint32_t header, uint32_t nodeSize, uint32_t keyLength, uint32_t dataLength,
                     bool duplicates) {
  uint32_t size = RoundUp(cluster, header, nodeSize);
  // Steps are whole clusters, or 512 bytes where clusters are smaller, so for clusters of 512 and
  // up the rounding done above stays intact while the size grows.
  const uint32_t step = std::max<uint32_t>(cluster, 512);
  // With a 100-byte key, 4 data bytes and no duplicates an entry is 104, so 11 + 16 * 104 = 1675
  // bytes are needed; a size of 512 grows by 512 to 2048. Duplicates cost one more byte per entry.
  const uint32_t entry = keyLength + dataLength + (duplicates ? 1 : 0);
  if (entry != 0) {
    while (size < 11 + 16 * entry) size += step;
  }
  // The cap comes before the cast: 65536 would otherwise turn into 0 in sixteen bits.
  return static_cast<uint16_t>(std::min<uint32_t>(size, 0xFFFF));
}

// Nodes for duplicates get the cluster rounding and the 16-bit cap, but no minimum number of
// entries.
uint16_t MimDupNodeSize(uint32_t cluster, uint32_t header, uint32_t nodeSize) {
  return static_cast<uint16_t>(std::min<uint32_t>(RoundUp(cluster, header, nodeSize), 0xFFFF));
}

// Translates block layer codes met while creating into this layer's codes. Unlisted codes pass
// through unchanged, so index codes that are already right can be sent through it too.
int MimMapCreate(int result) {
  switch (result) {
    case BLK_NEARLY_FULL:
      return X_DICTIONARY_WARNING;
    case -331:
    case -310:
      return ERR_X_BAD_RECORD;
    case -322:
      return ERR_X_NO_MEMORY;
    case -313:
      return ERR_X_NO_SPACE;
    case -312:
      return ERR_X_CREATE_FAILED;
    case -309:
      return ERR_X_FILE_ACCESS;
    case -301:
      return -1705;
    default:
      return result;
  }
}

// The counterpart for open and erase. It differs from the create table in having no entries for
// BLK_NEARLY_FULL and -313, and in translating -302 to -1704 instead of -301 to -1705.
int MimMapOpen(int result) {
  switch (result) {
    case -331:
    case -310:
      return ERR_X_BAD_RECORD;
    case -322:
      return ERR_X_NO_MEMORY;
    case -312:
      return ERR_X_CREATE_FAILED;
    case -309:
      return ERR_X_FILE_ACCESS;
    case -302:
      return -1704;
    default:
      return result;
  }
}

// ---- Transaction events.

class MIMTransactionCallback : public TransactionCallback {
 public:
  // Either pointer may be null: the file's own handler has no forward target, and the wrapper made
  // by MIM::SetCallback has no MIM.
  MIMTransactionCallback(MIM* mim, TransactionCallback* forward) : mim_(mim), forward_(forward) {}
  ~MIMTransactionCallback() override { delete forward_; }

  int Starting(ZrTransactionContext* context) override {
    int forwarded = forward_ != nullptr ? forward_->Starting(context) : 0;
    int own = mim_ != nullptr ? mim_->OnStarting(context) : 0;
    return forwarded < 0 ? forwarded : own;
  }
  int Started(ZrTransactionContext* context) override {
    int forwarded = forward_ != nullptr ? forward_->Started(context) : 0;
    int own = mim_ != nullptr ? mim_->OnStarted(context) : 0;
    return forwarded < 0 ? forwarded : own;
  }
  int StartCommitting(ZrTransactionContext* context, int result) override {
    int forwarded = forward_ != nullptr ? forward_->StartCommitting(context, result) : 0;
    int own = mim_ != nullptr ? mim_->OnStartCommitting(context) : 0;
    return forwarded < 0 ? forwarded : own;
  }
  int Committed(ZrTransactionContext* context) override {
    int forwarded = forward_ != nullptr ? forward_->Committed(context) : 0;
    int own = mim_ != nullptr ? mim_->OnCommitted(context) : 0;
    return forwarded < 0 ? forwarded : own;
  }
  int Aborted(ZrTransactionContext* context) override {
    int forwarded = forward_ != nullptr ? forward_->Aborted(context) : 0;
    int own = mim_ != nullptr ? mim_->OnAborted(context) : 0;
    return forwarded < 0 ? forwarded : own;
  }
  void RemoveReferenceTo(void* object) override {
    if (object == mim_) mim_ = nullptr;
    if (forward_ != nullptr) forward_->RemoveReferenceTo(object);
  }

 private:
  MIM* mim_;
  TransactionCallback* forward_;  // owned
};

// ---- The file.

MIM::MIM(ZrThreadMgr* threads) : threads_(threads) {}

// Close returns at once when the file is not open, so destroying an unused or already closed
// object is harmless.
MIM::~MIM() { Close(); }

// Rebuilds file_ from nothing and takes the open mode and block size from the ADAM's status. Since
// all of file_ is reset here, anything else set in it, such as the record class, must be set after
// this call.
int MIM::Describe(ADAM* adam, ZrEventCallback* events, const ZrTypeMgr* types) {
  file_ = filemgm_t();
  int result = XFileInit(file_, adam, nullptr);
  file_.events = events;
  file_.types = types;
  BlkStateParam state;
  BlkStateParam* block = &state;
  if (result >= 0) result = adam->Status(nullptr, block);
  if (result >= 0) {
    file_.openMode = state.mode;
    file_.blockSize = state.blockSize;
  }
  return result;
}

int MIM::Create(const char* path, BlkCreateParam*& param, const ZrTypeMgr* types, TransactionManager* manager,
                ADAM* dataFile, ZrEventCallback* events, uint32_t format) {
  if (open_) return ERR_X_NO_FILE;
  if (param == nullptr) {
    ADAM probe;
    return probe.Create(nullptr, param, manager);
  }
  adam_ = std::make_unique<ADAM>();
  int result;
  const uint32_t flags = param->headerFlags;
  param->headerFlags |= 0x20;
  shared_ = dataFile != nullptr;
  if (dataFile != nullptr)
    result = adam_->Share(*dataFile, param->headerFlags, manager);
  else
    result = adam_->Create(path, param, manager);
  param->headerFlags = flags;
  if (result < 0) {
    adam_.reset();
    return MimMapCreate(result);
  }
  manager_ = manager != nullptr ? manager : adam_->GetTransactionManager();
  format_ = format;
  result = Describe(adam_.get(), events, types);
  // In a data file the trees' records are of class 2, apart from the
  // database's own records of class 1.
  file_.mode = dataFile != nullptr ? BLK_KIND_CLASS_2 : 0;
  if (result >= 0) {
    callback_ = new (std::nothrow) MIMTransactionCallback(this, nullptr);
    result = callback_ == nullptr ? ERR_X_NO_MEMORY : adam_->SetCallback(callback_);
    if (result >= 0) chained_.push_back(callback_);
  }
  if (result >= 0) {
    ZrAutoTxn txn(nullptr, manager_);
    header_ = XFileHeader();
    header_.format = format_;
    HeaderReplaced();
    headerId_ = 0;
    result = XHeaderWrite(file_, nullptr, headerId_, header_);
    ID dictionary(&file_);
    uint32_t dictId = 0;
    if (result >= 0) result = dictionary.Create(nullptr, dictId);
    if (result >= 0) {
      header_.dictionary = dictId;
      header_.SetDictLength(dictionary.DataSize());
      result = dictionary.WriteBack(nullptr, header_);
      if (result >= 0) result = XHeaderWrite(file_, nullptr, headerId_, header_);
    }
    result = txn.Check(result);
  }
  if (result < 0) {
    if (callback_ != nullptr) adam_->RemoveCallbackReferenceTo(this);
    callback_ = nullptr;
    Unchain();
    adam_->Close();
    adam_.reset();
    if (dataFile == nullptr && path != nullptr) BlkErase(path);
    return MimMapCreate(result);
  }
  table_.clear();
  table_.resize(1);
  open_ = true;
  JoinRunningTransaction();
  return 0;
}

int MIM::Open(const char* path, BlkOpenParam*& param, uint32_t& treeCount, const ZrTypeMgr* types,
              TransactionManager* manager, ADAM* dataFile, ZrEventCallback* events) {
  treeCount = 0;
  if (open_) return ERR_X_NO_FILE;
  if (param == nullptr) {
    ADAM probe;
    return probe.Open(nullptr, param, manager);
  }
  adam_ = std::make_unique<ADAM>();
  shared_ = dataFile != nullptr;
  int result = dataFile != nullptr ? adam_->Share(*dataFile, 32, manager) : adam_->Open(path, param, manager);
  if (result < 0) {
    adam_.reset();
    return MimMapOpen(result);
  }
  manager_ = manager != nullptr ? manager : adam_->GetTransactionManager();
  result = Describe(adam_.get(), events, types);
  file_.mode = dataFile != nullptr ? BLK_KIND_CLASS_2 : 0;
  if (result >= 0 && dataFile != nullptr && givenHeaderId_ != 0) {
    // The header where the data file's owner keeps it.
    headerId_ = givenHeaderId_;
    result = XHeaderRead(file_, nullptr, headerId_, header_);
    HeaderReplaced();
  } else if (result >= 0) {
    // The header is the first record of the file (of a data file: its
    // first record of the trees' class).
    unsigned char probe[64];
    uint32_t length = 0, position = 0;
    uint8_t kind = dataFile != nullptr ? static_cast<uint8_t>(BLK_KIND_CLASS_2 | BLK_KIND_USER) : 0;
    {
      ZrAutoSync sync(adam_->GetMtObj());
      result = BlkFirst(adam_->GetBlkh(), sizeof probe, probe, length, kind, position, nullptr);
    }
    if (result == ERR_X_BUFFER_SHORT || result == -311) result = 0;
    if (result >= 0) {
      headerId_ = position;
      result = XHeaderRead(file_, nullptr, headerId_, header_);
      HeaderReplaced();
    }
  }
  if (result >= 0) {
    format_ = header_.format;
    ID dictionary(&file_);
    result = ReadDictionary(nullptr, dictionary);
    if (result >= 0) treeCount = dictionary.EntryCount();
  }
  if (result >= 0) {
    callback_ = new (std::nothrow) MIMTransactionCallback(this, nullptr);
    result = callback_ == nullptr ? ERR_X_NO_MEMORY : adam_->SetCallback(callback_);
    if (result >= 0) chained_.push_back(callback_);
  }
  if (result < 0) {
    if (callback_ != nullptr) adam_->RemoveCallbackReferenceTo(this);
    callback_ = nullptr;
    Unchain();
    adam_->Close();
    adam_.reset();
    treeCount = 0;
    return MimMapOpen(result);
  }
  table_.clear();
  table_.resize(1);
  open_ = true;
  JoinRunningTransaction();
  return 0;
}

int MIM::Close() {
  if (!open_) return 0;
  // A tree's changed nodes that cannot be written go with the tree: the
  // file's tree lacks them. The first such failure is the answer, and each
  // tree that lost changes is reported as a damaged index record (its
  // first node not written), as a damaged node read is, since no caller of
  // a database's close may hear the answer.
  int result = 0;
  // Outside a file transaction a header whose write failed is still due:
  // the trees' counts go into it before the trees go, and it is written
  // after them.
  const bool headerDue = file_.headerDirty != 0 && !InFileTransaction();
  if (headerDue)
    for (Entry& entry : table_) PutCounts(entry);
  for (Entry& entry : table_) {
    if (entry.tree != nullptr) {
      uint32_t unwritten = 0;
      const int written = entry.tree->Close(&unwritten);
      if (written < 0) {
        XReportCorrupted(&file_, unwritten, X_MARK_EXISTING_NODE, nullptr, 0);
        if (result == 0) result = written;
      }
    }
    DropEntry(entry);
  }
  // The caches of trees dropped with records they could not free free
  // them again.
  for (std::unique_ptr<IM>& spent : spent_) spent->Close();
  spent_.clear();
  if (headerDue) {
    const int written = WriteHeader(nullptr);
    if (written < 0) {
      XReportCorrupted(&file_, headerId_, X_MARK_HEADER, nullptr, 0);
      if (result == 0) result = written;
    }
  }
  table_.clear();
  adam_->RemoveCallbackReferenceTo(this);
  callback_ = nullptr;
  Unchain();
  adam_->Close();
  adam_.reset();
  open_ = false;
  openTrees_ = 0;
  owner_ = nullptr;
  ownerSet_ = false;
  adoptOwner_ = false;
  return result;
}

// Closes whatever file this object has open, even if path names a different one, before erasing.
int MIM::Erase(const char* path) {
  Close();
  return MimMapOpen(BlkErase(path));
}

ZrIOCallback* MIM::SetIOCallback(ZrIOCallback* callback) {
  return adam_ != nullptr ? adam_->SetIOCallback(callback) : nullptr;
}

// Takes ownership of the callback: the failure paths before registration delete it, so the caller
// must not use or free it after a negative result from them. The wrapper's destructor deletes it
// otherwise.
int MIM::SetCallback(TransactionCallback* callback) {
  if (!open_) {
    delete callback;
    return ERR_X_NO_FILE;
  }
  auto* forwarder = new (std::nothrow) MIMTransactionCallback(nullptr, callback);
  if (forwarder == nullptr) {
    delete callback;
    return ERR_X_NO_MEMORY;
  }
  const int result = adam_->SetCallback(forwarder);
  if (result >= 0) chained_.push_back(forwarder);
  return result;
}

// In shared mode the handlers are taken off one by one, as the data file they were hooked into
// goes on living after this index is closed. For an own file only the list is forgotten. Needs
// adam_ to be still there.
void MIM::Unchain() {
  if (shared_ && adam_ != nullptr)
    for (TransactionCallback* handler : chained_) adam_->RemoveCallback(handler);
  chained_.clear();
}

// Takes the ADAM's lock around the query, unlike InFileTransaction, which asks the manager
// directly.
int MIM::TransactionLevel() const {
  if (adam_ == nullptr || manager_ == nullptr) return 0;
  ZrAutoSync sync(adam_->GetMtObj());
  return manager_->GetTransactionLevel();
}

bool MIM::InFileTransaction() const { return manager_ != nullptr && manager_->GetTransactionLevel() > 0; }

int MIM::Flush() {
  if (!open_) return ERR_X_NO_FILE;
  ZrAutoSync sync(adam_->GetMtObj());
  return BlkFlush(adam_->GetBlkh());
}

// Brings the live counts of open trees into their table entries before the header is built from
// those entries; without this step the header would get older numbers.
int MIM::Sync(ZrTransactionContext* context) {
  if (!open_) return ERR_X_NO_FILE;
  for (Entry& entry : table_)
    if (entry.tree != nullptr) PutCounts(entry);
  return WriteHeader(context);
}

int MIM::ShrinkMemory() { return SetCacheLimit(0, -1); }

// A tree number of 0 or more addresses one open tree; a negative number applies the limit to all
// open trees, which is how ShrinkMemory uses it with a limit of 0.
int MIM::SetCacheLimit(uint32_t limit, int tree) {
  if (!open_) return ERR_X_NO_FILE;
  if (tree >= 0) {
    IM* im = Tree(tree);
    return im != nullptr ? im->SetCacheLimit(limit) : ERR_X_TREE_NUMBER;
  }
  for (Entry& entry : table_)
    if (entry.tree != nullptr) entry.tree->SetCacheLimit(limit);
  return 0;
}

// A closed file gives the default values. headerTrees can be larger than openTrees, since closing
// a tree leaves its counts in the header.
MimFileInfo MIM::FileInfo() const {
  MimFileInfo info;
  if (!open_) return info;
  info.byteOrder = file_.byteOrder;
  info.openMode = file_.openMode;
  info.blockSize = file_.blockSize;
  info.headerTrees = static_cast<uint32_t>(header_.trees.size());
  info.openTrees = openTrees_;
  return info;
}

// ---- Header and dictionary.

int MIM::CheckFile(int tree, bool open) const {
  if (!open_) return ERR_X_NO_FILE;
  // Tree id 0 marks a free slot, so a number inside the table can still be invalid.
  if (tree < 0 || static_cast<size_t>(tree) >= table_.size() || table_[tree].treeId == 0) return ERR_X_TREE_NUMBER;
  if (open && table_[tree].tree == nullptr) return ERR_X_TREE_NUMBER;
  // Counts marked as unreliable block ordinary use of the tree, except under the open modes of
  // kNoRereadBits.
  if (table_[tree].recount && (file_.openMode & kNoRereadBits) == 0) return ERR_X_RECOUNT;
  return 0;
}

// True for a file opened without the write bit 2 and without the modes that waive re-reading. Mode
// 1 gives true; modes 3 and 0x101 give false. Such a reader has to fetch the header again to see
// what others have written.
bool MIM::ReadOnlyReader() const { return (file_.openMode & 2) == 0 && (file_.openMode & kNoRereadBits) == 0; }

int MIM::ReReadHeader(ZrTransactionContext* context) {
  XFileHeader fresh;
  int result = XHeaderRead(file_, context, headerId_, fresh);
  if (result < 0) return result;
  header_ = fresh;
  HeaderReplaced();
  for (Entry& entry : table_) {
    if (entry.treeId == 0) continue;
    if (const XTreeCounts* counts = header_.Find(entry.treeId)) {
      entry.generation = counts->generation;
      entry.stats[0] = counts->entries;
      entry.stats[1] = counts->dupValues;
      entry.stats[2] = counts->dupKeys;
      entry.recount = counts->recount != 0;
      if (entry.tree != nullptr) {
        entry.tree->SetStats(entry.stats);
        entry.tree->Cache()->Clear(entry.generation);
      }
    }
  }
  return 0;
}

// Finds the dictionary through header_, so the header must be current. Positive codes become 0,
// which lets callers pass the result on as their own.
int MIM::ReadDictionary(ZrTransactionContext* context, ID& dictionary) {
  int result = dictionary.Read(context, header_.dictionary, header_.dictLength, header_.dictChanges);
  return result < 0 ? result : 0;
}

int MIM::NoteRoot(ZrTransactionContext* context, uint16_t treeId, uint32_t root) {
  ZrAutoTxn txn(context, manager_);
  ID dictionary(&file_);
  int result = ReadDictionary(context, dictionary);
  uint32_t position = 0;
  if (result >= 0) result = dictionary.FindById(treeId, position);
  XTreeStatus status;
  uint32_t count = kMaxMembers;
  membdsc_t members[kMaxMembers];
  if (result >= 0) result = dictionary.ReadEntry(position, status, members, count);
  if (result >= 0 && status.root != root) {
    status.root = root;
    result = dictionary.ReplaceEntry(position, status, count, members);
    if (result >= 0) result = dictionary.WriteBack(context, header_);
    if (result >= 0) result = WriteHeader(context);
  }
  return txn.Check(result < 0 ? result : 0);
}

void MIM::SinkRoot(IM& tree, uint16_t treeId) {
  tree.SetRootSink([this, treeId](ZrTransactionContext* context, uint32_t root) {
    return NoteRoot(context, treeId, root);
  });
}

// First half of the way counts take: from the open tree into the table entry. WriteHeader carries
// them on from the entry into the header, so this has to run before it.
void MIM::PutCounts(Entry& entry) {
  if (entry.tree == nullptr) return;
  entry.tree->GetStats(entry.stats);
  entry.generation = entry.tree->Cache()->GetStampValue();
}

int MIM::WriteHeader(ZrTransactionContext* context) {
  for (Entry& entry : table_) {
    if (entry.treeId == 0) continue;
    XTreeCounts* counts = header_.Find(entry.treeId, entry.headerSlot);
    if (counts == nullptr) {
      header_.trees.push_back(XTreeCounts());
      counts = &header_.trees.back();
      counts->treeId = entry.treeId;
    }
    counts->generation = static_cast<uint16_t>(entry.generation);
    counts->entries = entry.stats[0];
    counts->dupValues = entry.stats[1];
    counts->dupKeys = entry.stats[2];
    counts->recount = entry.recount ? 1 : 0;
  }
  EncodeHeader();
  return XHeaderWriteData(file_, context, headerId_, headerImage_.data(), static_cast<uint32_t>(headerImage_.size()),
                          headerRecord_);
}

// Only the entries that WriteHeader puts the open trees' counts into are
// encoded again when the rest of the header is the one encoded last: the
// same bytes as a whole encoding, which a tree added, any other field
// changed or the header replaced asks for.
void MIM::EncodeHeader() {
  const size_t trees = header_.trees.size();
  bool kept = headerImaged_ && imagedTrees_ == trees && imagedOrder_ == file_.byteOrder &&
              imagedFields_.format == header_.format && imagedFields_.dictionary == header_.dictionary &&
              imagedFields_.dictLength == header_.dictLength && imagedFields_.dictChanges == header_.dictChanges &&
              imagedFields_.reserved == header_.reserved;
  if (kept) {
    for (const Entry& entry : table_) {
      if (entry.treeId == 0) continue;
      if (entry.headerSlot >= trees || header_.trees[entry.headerSlot].treeId != entry.treeId) {
        kept = false;
        break;
      }
      XHeaderEncodeTreeInto(header_, entry.headerSlot, file_.byteOrder, headerImage_.data());
    }
  }
  if (kept) return;
  headerImage_.resize(XHeaderLength(header_.format, static_cast<uint32_t>(trees)));
  XHeaderEncodeInto(header_, file_.byteOrder, headerImage_.data());
  imagedFields_.format = header_.format;
  imagedFields_.dictionary = header_.dictionary;
  imagedFields_.dictLength = header_.dictLength;
  imagedFields_.dictChanges = header_.dictChanges;
  imagedFields_.reserved = header_.reserved;
  imagedTrees_ = trees;
  imagedOrder_ = file_.byteOrder;
  headerImaged_ = true;
}

// A failed header write is the change's answer (the header stays due).
int MIM::Changed(ZrTransactionContext* context, Entry& entry, int result) {
  if (++changes_ == 0) changes_ = 1;
  entry.generation = entry.tree->Cache()->GetStampValue();
  file_.headerDirty = 1;
  if (!InFileTransaction()) {
    // The records the change left to free once the nodes naming them are
    // written go as soon as they are.
    entry.tree->Cache()->FreeLeftOver();
    PutCounts(entry);
    const int written = WriteHeader(context);
    if (written < 0) return written;
  }
  // Inside a file transaction the changed nodes stay in the node cache
  // until the level ends (OnStartCommitting), a nested level begins
  // (OnStarting) or the cache evicts them: every node written then belongs
  // to the running level, so a nested abort, which empties the cache,
  // drops exactly that level's changes.
  return result;
}

// Closes the tree and clears its transaction bookkeeping but leaves the tree id, generation and
// counts. A caller that wants the slot to be free must also set treeId to 0.
void MIM::DropEntry(Entry& entry) {
  if (entry.tree != nullptr) {
    entry.tree->Close();
    entry.tree.reset();
  }
  entry.name.clear();
  entry.levels.clear();
  entry.remembered = false;
}

void MIM::RestoreEntry(ZrTransactionContext* context, Entry& entry, bool mayModify) {
  ID dictionary(&file_);
  uint32_t position = 0;
  int result = ReadDictionary(context, dictionary);
  if (result >= 0) result = dictionary.FindById(entry.treeId, position);
  // The root the dictionary names (a clear inside the transaction let the
  // tree's go).
  XTreeStatus stored;
  bool rooted = false;
  if (result >= 0) {
    uint32_t count = kMaxMembers;
    membdsc_t members[kMaxMembers];
    rooted = dictionary.ReadEntry(position, stored, members, count) >= 0;
  }
  if (result >= 0) {
    // The tree as the file holds it, with the file's root and counts.
    const XTreeCounts* counts = header_.Find(entry.treeId);
    entry.generation = counts != nullptr && counts->generation != 0 ? counts->generation : 1;
    entry.recount = counts != nullptr && counts->recount != 0;
    entry.stats[0] = counts != nullptr ? counts->entries : 0;
    entry.stats[1] = counts != nullptr ? counts->dupValues : 0;
    entry.stats[2] = counts != nullptr ? counts->dupKeys : 0;
  }
  if (result >= 0 && mayModify) {
    NewGeneration(entry);
    if (rooted) entry.tree->SetRoot(stored.root);
    if (!entry.recount) {
      entry.tree->SetStats(entry.stats);
      return;
    }
    if (entry.tree->Recount(context) >= 0) {
      entry.recount = false;
      PutCounts(entry);
      WriteHeader(context);
      return;
    }
  }
  // Closed (a failed recount waits for the next open): its nodes in the
  // cache are the transaction's and go unwritten.
  entry.tree->Cache()->Clear(0);
  DropEntry(entry);
  if (openTrees_ > 0) --openTrees_;
  if (result == ERR_X_READ_RANGE) entry.treeId = 0;
}

// Moves the tree to a generation later than both the entry's and the cache's, and empties the
// cache under it, so nodes from an undone change cannot be used again. With 5 in the entry and 7
// in the cache the new one is 8. The values 0 and 0xFFFFFFFF are skipped by starting over at 1.
void MIM::NewGeneration(Entry& entry) {
  if (entry.tree == nullptr) return;
  const uint32_t cache = entry.tree->Cache()->GetStampValue();
  uint32_t later = std::max(entry.generation, cache) + 1;
  if (later == 0 || later == 0xFFFFFFFF) later = 1;
  entry.generation = later;
  entry.tree->Cache()->Clear(later);
}

// Gives null for a closed file, a bad number or a slot without an open tree. It does not look at
// the recount mark, which CheckFile does.
IM* MIM::Tree(int tree) const {
  if (!open_ || tree < 0 || static_cast<size_t>(tree) >= table_.size()) return nullptr;
  return table_[tree].tree.get();
}

// ---- Trees.

int MIM::ImCreate(ZrTransactionContext* context, const char* name, uint16_t nodeSize, uint16_t dupNodeSize,
                  uint16_t flags, uint8_t dataLength, uint32_t memberCount, const membdsc_t* members, int& tree,
                  uint32_t cacheLimit, uint16_t treeId) {
  tree = 0;
  if (!open_) return ERR_X_NO_FILE;
  if ((file_.openMode & kWriteBits) != kWriteBits) return ERR_X_FILE_ACCESS;
  if (members == nullptr || memberCount == 0) return ERR_X_KEY_TOO_LONG;
  size_t slot = 0;
  if (treeId != 0) {
    for (slot = 0; slot < table_.size() && table_[slot].treeId != treeId; ++slot) {
    }
    if (slot == table_.size()) return ERR_X_TREE_NUMBER;
  } else {
    for (slot = 0; slot < table_.size() && table_[slot].treeId != 0; ++slot) {
    }
    if (slot == table_.size()) table_.emplace_back();
  }
  XTreeStatus status;
  status.nodeSize = MimNodeSize(file_.blockSize, file_.recHdSize, nodeSize, members[0].width, dataLength,
                                (flags & X_TREE_FLAG_DUPLICATES) != 0);
  status.dupNodeSize = MimDupNodeSize(file_.blockSize, file_.recHdSize, dupNodeSize);
  status.flags = static_cast<uint8_t>(flags);
  status.dataLength = dataLength;
  std::strncpy(status.name, name != nullptr ? name : "", XI_NAME_SIGNIFICANT);
  status.name[XI_NAME_SIGNIFICANT] = '\0';
  auto im = std::make_unique<IM>();
  int result;
  {
    ZrAutoTxn txn(context, manager_);
    ID dictionary(&file_);
    result = ReadDictionary(context, dictionary);
    uint32_t position = 0;
    if (result >= 0 && treeId != 0) {
      result = dictionary.FindById(treeId, position);
      if (result >= 0) {
        uint32_t count = kMaxMembers;
        membdsc_t old[kMaxMembers];
        XTreeStatus stored;
        result = dictionary.ReadEntry(position, stored, old, count);
        status.treeId = treeId;
        status.root = 0;
      }
    } else if (result >= 0) {
      result = dictionary.AddEntry(status, memberCount, members);
      if (result >= 0) result = dictionary.FindById(status.treeId, position);
    }
    if (result >= 0) {
      uint32_t root = 0;
      result = im->Create(context, &file_, status.treeId, status.nodeSize, status.dupNodeSize, flags, dataLength,
                          memberCount, members, cacheLimit, root);
      if (result >= 0) {
        status.root = root;
        result = dictionary.ReplaceEntry(position, status, memberCount, members);
        SinkRoot(*im, status.treeId);
      }
      if (result < 0 && treeId == 0) dictionary.DeleteEntry(position);
    }
    if (result >= 0) {
      Entry& entry = table_[slot];
      entry.treeId = status.treeId;
      entry.generation = 1;
      std::fill(entry.stats, entry.stats + 3, 0);
      entry.name = status.name;
      entry.recount = false;
      entry.remembered = false;
      entry.levels.assign(manager_ != nullptr && manager_->GetTransactionLevel() > 1
                              ? manager_->GetTransactionLevel() - 1
                              : 0,
                          {0, 0, 0, 0});
      im->SetStats(entry.stats);
      im->Cache()->SetStamp(1);
      entry.tree = std::move(im);
      int written = dictionary.WriteBack(context, header_);
      if (written >= 0) written = WriteHeader(context);
      if (written < 0) result = written;
      if (result < 0) DropEntry(entry), entry.treeId = 0;
    }
    result = txn.Check(result);
  }
  if (result < 0) return result == -314 ? ERR_X_CREATE_FAILED : result;
  tree = static_cast<int>(slot);
  ++openTrees_;
  return 0;
}

int MIM::ImOpen(ZrTransactionContext* context, int32_t position, const char* name, uint32_t& memberCount,
                membdsc_t* members, int& tree, uint32_t cacheLimit) {
  tree = -1;
  if (!open_) return ERR_X_NO_FILE;
  int result = 0;
  if (ReadOnlyReader() && (result = ReReadHeader(context)) < 0) return result;
  ID dictionary(&file_);
  if ((result = ReadDictionary(context, dictionary)) < 0) return result;
  uint32_t at = 0;
  if (name != nullptr) {
    result = dictionary.FindByName(name, at);
  } else {
    std::vector<uint32_t> positions;
    result = dictionary.Entries(positions);
    if (result >= 0 && (position < 0 || static_cast<size_t>(position) >= positions.size()))
      result = ERR_X_READ_RANGE;
    if (result >= 0) at = positions[position];
  }
  if (result == ERR_X_READ_RANGE) return ERR_X_TREE_NUMBER;
  if (result < 0) return result;
  return OpenEntry(context, dictionary, at, memberCount, members, tree, cacheLimit);
}

int MIM::OpenEntry(ZrTransactionContext* context, ID& dictionary, uint32_t at, uint32_t& memberCount,
                   membdsc_t* members, int& tree, uint32_t cacheLimit) {
  XTreeStatus status;
  std::vector<membdsc_t> own;
  uint32_t count = members != nullptr ? memberCount : 0;
  int result = dictionary.ReadEntry(at, status, members, count);
  if (result == ERR_X_BUFFER_SHORT && members == nullptr) {
    own.resize(count);
    result = dictionary.ReadEntry(at, status, own.data(), count);
  }
  memberCount = count;
  if (result < 0) return result;
  membdsc_t* descriptors = members != nullptr ? members : own.data();
  for (uint32_t i = 0; i < count; ++i) {
    if (static_cast<int8_t>(descriptors[i].type) != kUnsupportedMember && file_.types != nullptr &&
        (descriptors[i].type & X_MEMBER_HEADER) == 0)
      descriptors[i].compare = file_.types->CmpFuncPtrGet(static_cast<char>(descriptors[i].type));
  }
  for (size_t i = 0; i < table_.size(); ++i) {
    if (table_[i].treeId == status.treeId && table_[i].tree != nullptr) {
      tree = static_cast<int>(i);
      return X_ALREADY_OPEN;
    }
  }
  // A tree closed by an abort opens again under the number its callers hold.
  size_t slot = 0;
  for (slot = 0; slot < table_.size() && table_[slot].treeId != status.treeId; ++slot) {
  }
  if (slot == table_.size()) {
    for (slot = 0; slot < table_.size() && table_[slot].treeId != 0; ++slot) {
    }
  }
  if (slot == table_.size()) table_.emplace_back();
  auto im = std::make_unique<IM>();
  result = im->Open(context, &file_, status.treeId, status.nodeSize, status.dupNodeSize, status.flags,
                    status.dataLength, count, descriptors, cacheLimit, status.root);
  if (result < 0) return result;
  SinkRoot(*im, status.treeId);
  Entry& entry = table_[slot];
  entry.treeId = status.treeId;
  entry.name = status.name;
  entry.remembered = false;
  entry.levels.assign(manager_ != nullptr && manager_->GetTransactionLevel() > 1 ? manager_->GetTransactionLevel() - 1
                                                                                 : 0,
                      {0, 0, 0});
  const XTreeCounts* counts = header_.Find(status.treeId);
  entry.generation = counts != nullptr && counts->generation != 0 ? counts->generation : 1;
  entry.recount = counts != nullptr && counts->recount != 0;
  if (counts != nullptr) {
    entry.stats[0] = counts->entries;
    entry.stats[1] = counts->dupValues;
    entry.stats[2] = counts->dupKeys;
  } else {
    std::fill(entry.stats, entry.stats + 3, 0);
  }
  im->Cache()->SetStamp(entry.generation);
  entry.tree = std::move(im);
  if (entry.recount) {
    result = entry.tree->Recount(context);
    if (result >= 0) {
      entry.recount = false;
      PutCounts(entry);
      result = WriteHeader(context);
    }
    if (result < 0) {
      DropEntry(entry);
      entry.treeId = 0;
      return result;
    }
  } else {
    entry.tree->SetStats(entry.stats);
  }
  tree = static_cast<int>(slot);
  ++openTrees_;
  return 0;
}

int MIM::ImClose(ZrTransactionContext*, int& tree) {
  int result = CheckFile(tree, true);
  if (result == ERR_X_RECOUNT) result = 0;
  if (result < 0) return result;
  Entry& entry = table_[tree];
  // The changed nodes are written before the tree goes: a write that fails
  // is the answer, and the tree stays open with them (a later close or the
  // file transaction's commit writes them).
  if (entry.tree != nullptr) {
    result = entry.tree->WriteBack();
    if (result < 0) return result;
  }
  PutCounts(entry);
  DropEntry(entry);
  entry.treeId = 0;
  tree = -1;
  if (openTrees_ > 0) --openTrees_;
  return 0;
}

int MIM::ImDelete(ZrTransactionContext* context, int& tree) {
  if (!open_) return ERR_X_NO_FILE;
  if (tree < 0 || static_cast<size_t>(tree) >= table_.size() || table_[tree].treeId == 0 ||
      table_[tree].tree == nullptr)
    return ERR_X_TREE_NUMBER;
  if ((file_.openMode & kWriteBits) != kWriteBits) return ERR_X_FILE_ACCESS;
  Entry& entry = table_[tree];
  const uint16_t treeId = entry.treeId;
  const uint32_t cacheLimit = entry.tree->Cache() != nullptr ? entry.tree->Cache()->GetLimit() : 0;
  // Run in a file transaction of its own, a delete that fails (its drop or
  // its commit) is taken back in the file: the tree, which the drop took
  // apart in memory, opens again as the file holds it.
  bool own = manager_ != nullptr && manager_->GetTransactionLevel() == 0;
  bool dropping = false;
  // A drop that failed after it freed records, outside a file transaction.
  int unfreed = 0;
  // The slot emptied outside a file transaction, which no abort fills again.
  bool emptied = false;
  int result;
  {
    ZrAutoTxn txn(context, manager_);
    own = own && InFileTransaction();
    // Outside a file transaction, which no abort takes back, the file's
    // dictionary is written without the tree before a node of it is freed:
    // a failed write leaves the tree whole and named, and no failure after
    // it leaves the dictionary naming freed nodes. `kept` is the dictionary
    // as the file held it, written again where the drop freed nothing.
    const bool first = !InFileTransaction();
    ID dictionary(&file_);
    ID kept(&file_);
    result = ReadDictionary(context, dictionary);
    if (result >= 0 && first) result = ReadDictionary(context, kept);
    uint32_t position = 0;
    if (result >= 0) result = dictionary.FindById(entry.treeId, position);
    if (result == ERR_X_READ_RANGE) result = ERR_X_TREE_NUMBER;
    if (result >= 0) result = dictionary.DeleteEntry(position);
    bool unnamed = false;
    if (result >= 0 && first) {
      result = dictionary.WriteBack(context, header_);
      unnamed = result >= 0;
    }
    bool gone = false;
    if (result >= 0) {
      dropping = true;
      result = entry.tree->Drop(context, &gone);
    }
    if (result == ERR_X_RECORD_LOCKED) result = ERR_X_RECOUNT;
    // Outside a file transaction, whose abort would take the drop back, a
    // drop that freed records has taken the file's tree apart: the tree
    // goes all the same, and the answer is the drop's failure. Its cache,
    // which frees again the records it kept, stays until the file's close.
    if (result < 0 && gone && first) {
      unfreed = result;
      result = 0;
    }
    // A drop that freed nothing leaves the tree as it was, named again;
    // where that write fails too the tree goes, its nodes unnamed.
    if (result < 0 && unnamed) {
      kept.Touch();
      if (kept.WriteBack(context, header_) >= 0) unnamed = false;
    }
    if (result >= 0 || unnamed) {
      const uint16_t id = entry.treeId;
      header_.trees.erase(std::remove_if(header_.trees.begin(), header_.trees.end(),
                                         [id](const XTreeCounts& counts) { return counts.treeId == id; }),
                          header_.trees.end());
      HeaderReplaced();
      if (unfreed < 0) spent_.push_back(std::move(entry.tree));
      DropEntry(entry);
      entry.treeId = 0;
      entry.generation = 1;
      emptied = first;
      int written = first ? 0 : dictionary.WriteBack(context, header_);
      if (written >= 0) written = WriteHeader(context);
      if (result >= 0) result = written;
    }
    result = txn.Check(result);
  }
  if (result < 0 && !emptied) {
    if (own && dropping) Reopen(context, tree, treeId, cacheLimit);
    return result;
  }
  // Outside a file transaction a failure once the tree is out of the file's
  // dictionary (the header's write, or a drop that freed nothing whose tree
  // could not be named again) comes after the slot was emptied: the number
  // is given up all the same, and the answer is the failure.
  tree = -1;
  if (openTrees_ > 0) --openTrees_;
  if (unfreed < 0) return unfreed;
  return result < 0 ? result : 0;
}

void MIM::Reopen(ZrTransactionContext* context, int tree, uint16_t treeId, uint32_t cacheLimit) {
  Entry& entry = table_[tree];
  if (entry.tree != nullptr) {
    // Its cache's nodes are those of the aborted transaction.
    if (entry.tree->Cache() != nullptr) entry.tree->Cache()->Clear(0);
    DropEntry(entry);
  }
  if (openTrees_ > 0) --openTrees_;
  // Until it opens, the number stays the tree's (ImOpen gives it back).
  entry.treeId = treeId;
  ID dictionary(&file_);
  uint32_t at = 0, count = 0;
  int result = ReadDictionary(context, dictionary);
  if (result >= 0) result = dictionary.FindById(treeId, at);
  if (result == ERR_X_READ_RANGE) {
    entry.treeId = 0;
    return;
  }
  int opened = -1;
  if (result >= 0) OpenEntry(context, dictionary, at, count, nullptr, opened, cacheLimit);
}

// Answers from the open tree when neither a position nor a name is asked for. Otherwise it reads
// the dictionary: by place for a position of 0 or more, else by the id of the given tree.
int MIM::ImStatus(ZrTransactionContext* context, int tree, uint32_t& nameLength, char* name, XTreeStatus& status,
                  uint32_t& memberCount, membdsc_t* members, int32_t position) {
  if (!open_) return ERR_X_NO_FILE;
  if (position < 0 && name == nullptr) {
    IM* im = Tree(tree);
    if (im == nullptr) return ERR_X_TREE_NUMBER;
    return im->Status(status, &memberCount, members);
  }
  ID dictionary(&file_);
  int result = ReadDictionary(context, dictionary);
  if (result < 0) return result;
  uint32_t at = 0;
  if (position >= 0) {
    std::vector<uint32_t> positions;
    result = dictionary.Entries(positions);
    if (result < 0) return result;
    if (static_cast<size_t>(position) >= positions.size()) return ERR_X_TREE_NUMBER;
    at = positions[position];
  } else {
    if (tree < 0 || static_cast<size_t>(tree) >= table_.size() || table_[tree].treeId == 0) return ERR_X_TREE_NUMBER;
    if ((result = dictionary.FindById(table_[tree].treeId, at)) < 0) return ERR_X_TREE_NUMBER;
  }
  uint32_t count = members != nullptr ? memberCount : 0;
  result = dictionary.ReadEntry(at, status, members, count);
  memberCount = count;
  if (name != nullptr) {
    // On return nameLength is the copied length without terminator, and the terminator is added
    // only if there is room. A six-letter name with nameLength 6 comes back unterminated; with 7
    // it is terminated.
    const size_t length = std::min<size_t>(std::strlen(status.name), std::min<uint32_t>(nameLength, XDE_NAME_BYTES));
    std::memcpy(name, status.name, length);
    if (length < nameLength) name[length] = '\0';
    nameLength = static_cast<uint32_t>(length);
  }
  // Too little room for the descriptors is not an error here: memberCount holds the number needed
  // and the caller can ask again. Passing no member array is a way to learn that number.
  if (result == ERR_X_BUFFER_SHORT) return X_MORE_NEEDED;
  return result < 0 ? result : 0;
}

int MIM::ImStatusByNumber(ZrTransactionContext* context, uint32_t& nameLength, char* name, XTreeStatus& status,
                          uint32_t& memberCount, membdsc_t* members, int32_t position, int& tree) {
  tree = -1;
  // The tree argument is -1, so only a position of 0 or more can succeed.
  int result = ImStatus(context, -1, nameLength, name, status, memberCount, members, position);
  if (result < 0) return result;
  for (size_t i = 0; i < table_.size(); ++i)
    if (table_[i].treeId == status.treeId && table_[i].treeId != 0) tree = static_cast<int>(i);
  // A tree that is in the dictionary but not in the table gives an error, although status has been
  // filled.
  return tree < 0 ? ERR_X_TREE_NUMBER : result;
}

// Returns 0 for failures as well as for an empty tree, so 0 alone does not prove that the tree is
// empty. An open tree is asked directly, because the entry's own counts may lag behind it.
uint32_t MIM::NumberOfEntries(ZrTransactionContext* context, int tree) {
  if (!open_ || tree < 0 || static_cast<size_t>(tree) >= table_.size() || table_[tree].treeId == 0) return 0;
  if (ReadOnlyReader() && ReReadHeader(context) < 0) return 0;
  Entry& entry = table_[tree];
  if (entry.tree != nullptr) {
    uint32_t stats[3];
    entry.tree->GetStats(stats);
    return stats[0];
  }
  return entry.stats[0];
}

int MIM::DictionaryEntries(ZrTransactionContext* context, std::vector<uint32_t>& positions) {
  if (!open_) return ERR_X_NO_FILE;
  ID dictionary(&file_);
  int result = ReadDictionary(context, dictionary);
  if (result < 0) return result;
  return dictionary.Entries(positions);
}

// ---- Entries.

void MIM::Bind(MimCursor& cursor, int tree) {
  if (cursor.tree != tree) {
    IM::ResetCursor(cursor.position);
    cursor.tree = tree;
  }
}

// A number outside the table gives an unbound cursor with tree -1. Insert, SearchData, First and
// Last can bind it later; Delete, Step, Walk and GetKey reject it until then.
int MIM::CruCreate(MimCursor*& cursor, int tree) {
  cursor = new (std::nothrow) MimCursor;
  if (cursor == nullptr) return ERR_X_NO_MEMORY;
  IM::ResetCursor(cursor->position);
  cursor->tree = tree >= 0 && static_cast<size_t>(tree) < table_.size() ? tree : -1;
  return 0;
}

int MIM::CruDelete(MimCursor*& cursor) {
  delete cursor;
  cursor = nullptr;
  return 0;
}

int MIM::CruCopy(MimCursor& target, const MimCursor& source) {
  target.tree = source.tree;
  IM::CopyCursor(target.position, source.position);
  return 0;
}

// Here -1 means only that the cursors are on different trees, not that a comes first. Two unbound
// cursors count as equal, as do two on a tree that is not open.
int MIM::CruCompare(const MimCursor& a, const MimCursor& b) {
  if (a.tree != b.tree) return -1;
  if (a.tree < 0) return 0;
  IM* im = Tree(a.tree);
  return im != nullptr ? im->CompareCursors(a.position, b.position) : 0;
}

int MIM::Insert(ZrTransactionContext* context, int tree, MimCursor* cursor, uint32_t keyLength,
                const unsigned char* key, uint32_t dataLength, const unsigned char* data) {
  int result = CheckFile(tree, true);
  if (result < 0) return result;
  // A cursor of its own only for a caller without one.
  if (cursor == nullptr) {
    MimCursor scratch;
    return Insert(context, tree, &scratch, keyLength, key, dataLength, data);
  }
  Bind(*cursor, tree);
  Entry& entry = table_[tree];
  result = entry.tree->Insert(context, cursor->position, keyLength, key, dataLength, data);
  // A change that stood although a node write failed is counted as well.
  if (result >= 0 || entry.tree->Stood()) result = Changed(context, entry, result);
  return result;
}

int MIM::Delete(ZrTransactionContext* context, MimCursor& cursor, int mode) {
  int result = CheckFile(cursor.tree, true);
  if (result < 0) return result;
  Entry& entry = table_[cursor.tree];
  result = entry.tree->Delete(context, cursor.position, mode);
  if (result >= 0 || entry.tree->Stood()) result = Changed(context, entry, result);
  return result;
}

int MIM::SearchData(ZrTransactionContext* context, int tree, MimCursor& cursor, uint32_t keyLength,
                    const unsigned char* key, uint32_t& dataLength, unsigned char* data, int mode, int prefix,
                    int lookAhead, unsigned char* keyOut, uint32_t* keyOutLength) {
  int result = CheckFile(tree, true);
  if (result < 0) return result;
  Bind(cursor, tree);
  Entry& entry = table_[tree];
  uint32_t none = 0;
  uint32_t& keyOutSize = keyOutLength != nullptr ? *keyOutLength : none;
  const unsigned char* value = (mode & (X_SEARCH_POSITION_VALUE | X_SEARCH_DELETE_VALUE)) ? data : nullptr;
  // A value searched for stays as given: the value found goes to a buffer
  // of its own (on the stack for the values of any tree's leaf).
  unsigned char local[256];
  std::vector<unsigned char> heap;
  unsigned char* found = data;
  if (value != nullptr) {
    if (dataLength > sizeof local) heap.resize(dataLength);
    found = dataLength > sizeof local ? heap.data() : local;
  }
  uint32_t foundLength = dataLength;
  result = entry.tree->Search(context, cursor.position, keyLength, key, value, mode, prefix, lookAhead, keyOut,
                              keyOutSize, found, foundLength);
  if (value == nullptr) dataLength = foundLength;
  if ((result >= 0 || entry.tree->Stood()) && (mode & X_SEARCH_DELETE_VALUE)) result = Changed(context, entry, result);
  return result;
}

int MIM::FindExact(ZrTransactionContext* context, int tree, uint32_t keyLength, const unsigned char* key,
                   uint32_t& dataLength, unsigned char* data, unsigned char* keyOut, uint32_t& keyOutLength,
                   bool* pastLast) {
  int result = CheckFile(tree, true);
  if (result < 0) return result;
  return table_[tree].tree->FindExact(context, keyLength, key, keyOut, keyOutLength, data, dataLength, pastLast);
}

int MIM::First(ZrTransactionContext* context, int tree, MimCursor& cursor, uint32_t& keyLength, unsigned char* key,
               uint32_t& dataLength, unsigned char* data) {
  int result = CheckFile(tree, true);
  if (result < 0) return result;
  Bind(cursor, tree);
  return table_[tree].tree->First(context, cursor.position, key, keyLength, data, dataLength);
}

int MIM::Last(ZrTransactionContext* context, int tree, MimCursor& cursor, uint32_t& keyLength, unsigned char* key,
              uint32_t& dataLength, unsigned char* data) {
  int result = CheckFile(tree, true);
  if (result < 0) return result;
  Bind(cursor, tree);
  return table_[tree].tree->Last(context, cursor.position, key, keyLength, data, dataLength);
}

// Moves on from where the cursor stands, so an earlier call must have bound it to an open tree.
// steps is passed by reference and may come back changed.
int MIM::Step(ZrTransactionContext* context, MimCursor& cursor, int32_t& steps, uint32_t& keyLength,
              unsigned char* key, uint32_t& dataLength, unsigned char* data) {
  int result = CheckFile(cursor.tree, true);
  if (result < 0) return result;
  return table_[cursor.tree].tree->Step(context, cursor.position, steps, key, keyLength, data, dataLength);
}

int MIM::Walk(ZrTransactionContext* context, MimCursor& cursor, const XRunVisitor& visit) {
  int result = CheckFile(cursor.tree, true);
  if (result < 0) return result;
  return table_[cursor.tree].tree->Walk(context, cursor.position, visit);
}

int MIM::WalkValues(ZrTransactionContext* context, MimCursor& cursor, const XValueVisitor& visit,
                    XWalkHold* hold) {
  int result = CheckFile(cursor.tree, true);
  if (result < 0) return result;
  return table_[cursor.tree].tree->WalkValues(context, cursor.position, visit, hold);
}

// Copies the key held in the cursor without reading the tree. A cursor with a nonzero status
// returns that status, and a buffer that is too small gets the needed length in keyLength.
int MIM::GetKey(MimCursor& cursor, uint32_t& keyLength, unsigned char* key) {
  int result = CheckFile(cursor.tree, true);
  if (result < 0) return result;
  const tmcru_t& at = cursor.position.key;
  if (at.status != 0) return at.status;
  if (keyLength < at.keyLength) {
    keyLength = at.keyLength;
    return ERR_X_BUFFER_SHORT;
  }
  std::memcpy(key, at.key, at.keyLength);
  keyLength = at.keyLength;
  return 0;
}

int MIM::CompareKeys(int tree, uint32_t leftLength, const unsigned char* left, uint32_t rightLength,
                     const unsigned char* right, int prefix) {
  IM* im = Tree(tree);
  if (im == nullptr) return ERR_X_NO_FILE;
  // The compare the tree's searches use, not one made anew for each call.
  if (const XKeyCompare* keys = im->Keys()) return (*keys)(left, leftLength, right, rightLength, prefix != 0);
  return XCompareKeys(*im->Tree(), left, leftLength, right, rightLength, prefix != 0);
}

int MIM::CheckTree(ZrTransactionContext* context, int tree) {
  IM* im = Tree(tree);
  if (im == nullptr) return ERR_X_NO_OPEN_TREE;
  XCheckResults seen;
  const int result = im->Check(context, seen, nullptr);
  // Positive codes end the check too, not just errors, so the counts are compared only after a
  // clean 0.
  if (result != 0) return result;
  // The walk's counts against the statistics: the entry count always, the
  // duplicate counts in files that keep them.
  uint32_t stats[3];
  im->GetStats(stats);
  if (stats[X_STAT_ENTRIES] != seen.entries) return ERR_X_CHECK_COUNTS;
  if (format_ >= XH_NEW_FORMAT &&
      (stats[X_STAT_DUP_VALUES] != seen.dupValues || stats[X_STAT_DUP_KEYS] != seen.dupStructures))
    return ERR_X_CHECK_COUNTS;
  return 0;
}

int MIM::ConvertDupListToTree(ZrTransactionContext* context, int tree) {
  IM* im = Tree(tree);
  if (im == nullptr) return ERR_X_NO_OPEN_TREE;
  // One file transaction of our own (when none runs), committed whenever
  // the changes held pass 0x80000 bytes, and at the end.
  const bool own = manager_ != nullptr && manager_->GetTransactionLevel() == 0;
  int result = own ? manager_->Begin(context, 0, 1) : 0;
  if (result < 0) return result;
  im->SetCacheLimit(kConvertCacheLimit);
  result = im->ConvertDupLists(context, [&]() {
    if (!own || manager_->MemoryInUse(0, 0) <= kConvertCommitBytes) return 0;
    int step = manager_->Commit(context, 0, 1);
    return step < 0 ? step : manager_->Begin(context, 0, 1);
  });
  if (own) {
    if (result >= 0) {
      const int committed = manager_->Commit(context, 0, 1);
      if (committed < 0) result = committed;
    } else if (manager_->GetTransactionLevel() > 0) {
      manager_->Abort(context, 0, 1);
    }
  }
  im->SetCacheLimit(0);
  if (result >= 0) result = Changed(context, table_[tree], result);
  return result < 0 ? result : 0;
}

int MIM::OutTree(ZrTransactionContext* context, int tree, XPrintFunc output, void* user) {
  IM* im = Tree(tree);
  return im == nullptr ? 0 : im->Print(context, output, user);
}

// ---- File transactions.

void MIM::JoinRunningTransaction() {
  ownerSet_ = false;
  owner_ = nullptr;
  adoptOwner_ = manager_ != nullptr && manager_->GetTransactionLevel() > 0;
}

// More than a test: it may adopt the context as owner, once. ownerSet_ is kept apart from owner_
// because a null context can be an owner too.
bool MIM::OwnedBy(ZrTransactionContext* context) {
  if (!ownerSet_ && adoptOwner_) {
    owner_ = context;
    ownerSet_ = true;
    adoptOwner_ = false;
  }
  return ownerSet_ && owner_ == context;
}

int MIM::OnStarting(ZrTransactionContext*) {
  if (!open_ || manager_ == nullptr || manager_->GetTransactionLevel() == 0) return 0;
  int result = 0;
  for (Entry& entry : table_) {
    if (entry.tree == nullptr) continue;
    const int written = entry.tree->Cache()->WriteBackAll();
    if (written < 0 && result >= 0) result = written;
  }
  return result;
}

int MIM::OnStarted(ZrTransactionContext* context) {
  if (!open_ || manager_ == nullptr) return 0;
  const int level = manager_->GetTransactionLevel();  // before the begin counts
  if (level == 0) {
    owner_ = context;
    ownerSet_ = true;
    for (Entry& entry : table_) {
      entry.levels.clear();
      entry.remembered = entry.tree != nullptr;
      if (entry.tree != nullptr) {
        // An abort goes back to the file as it is now.
        if (XObjMgr* cache = entry.tree->Cache()) cache->SettleLeftOver();
        PutCounts(entry);
        entry.levels.push_back({entry.stats[0], entry.stats[1], entry.stats[2], entry.tree->GetRoot()});
      }
    }
    return 0;
  }
  if (!OwnedBy(context)) return ERR_X_NO_FILE;
  for (Entry& entry : table_) {
    if (entry.tree == nullptr) continue;
    uint32_t stats[3];
    entry.tree->GetStats(stats);
    entry.levels.push_back({stats[0], stats[1], stats[2], entry.tree->GetRoot()});
  }
  return 0;
}

int MIM::OnStartCommitting(ZrTransactionContext* context) {
  if (!open_ || manager_ == nullptr) return 0;
  if (!OwnedBy(context)) return ERR_X_NO_FILE;
  const int level = manager_->GetTransactionLevel();
  int result = 0;
  // The header is written only when it would change: a transaction that
  // touched no tree of this file leaves the file's header as it is on
  // disk, which may be newer than this object's copy (blocks written into
  // the file underneath, as a replica's creation does).
  bool headerChanged = file_.headerDirty != 0;
  for (Entry& entry : table_) {
    if (entry.tree == nullptr) continue;
    int written = entry.tree->Cache()->WriteBackAll();
    if (written < 0 && result >= 0) result = written;
    if (level > 1 && !entry.levels.empty()) entry.levels.pop_back();
    if (level <= 1) {
      PutCounts(entry);
      if (entry.treeId == 0) continue;
      XTreeCounts* counts = header_.Find(entry.treeId, entry.headerSlot);
      if (counts == nullptr || counts->generation != static_cast<uint16_t>(entry.generation) ||
          counts->entries != entry.stats[0] || counts->dupValues != entry.stats[1] ||
          counts->dupKeys != entry.stats[2] || counts->recount != (entry.recount ? 1 : 0))
        headerChanged = true;
    }
  }
  if (level <= 1 && result >= 0 && headerChanged) result = WriteHeader(context);
  return result;
}

int MIM::OnCommitted(ZrTransactionContext*) {
  if (!open_ || manager_ == nullptr) return 0;
  if (manager_->GetTransactionLevel() == 0) {
    for (Entry& entry : table_) {
      entry.levels.clear();
      entry.remembered = false;
      // The commit wrote every changed node: a later abort goes back to
      // the file as it is now.
      if (entry.tree != nullptr)
        if (XObjMgr* cache = entry.tree->Cache()) cache->SettleLeftOver();
    }
    ownerSet_ = false;
    owner_ = nullptr;
    adoptOwner_ = false;
  }
  return 0;
}

int MIM::OnAborted(ZrTransactionContext* context) {
  if (!open_ || manager_ == nullptr) return 0;
  if (!OwnedBy(context)) return ERR_X_NO_FILE;
  aborts_.fetch_add(1, std::memory_order_relaxed);
  const int level = manager_->GetTransactionLevel();  // after the abort counts
  if (level > 0) {
    for (Entry& entry : table_) {
      if (entry.tree == nullptr || entry.levels.empty()) continue;
      std::array<uint32_t, 4> saved = entry.levels.back();
      entry.levels.pop_back();
      NewGeneration(entry);
      entry.tree->SetStats(saved.data());
      entry.tree->SetRoot(saved[3]);
    }
    return 0;
  }
  // The outermost abort: the file holds what it held at the begin.
  int result = 0;
  XFileHeader stored;
  if (XHeaderRead(file_, context, headerId_, stored) >= 0) {
    header_ = stored;
    HeaderReplaced();
  }
  ZrTransactionResource* resource = context != nullptr ? context->cast2ZrTransactionResource() : nullptr;
  const bool mayModify = resource == nullptr || resource->MayModify() != 0;
  for (Entry& entry : table_) {
    if (entry.treeId == 0 || entry.tree == nullptr) continue;
    if (!entry.remembered || entry.levels.empty()) {
      RestoreEntry(context, entry, mayModify);
      continue;
    }
    std::array<uint32_t, 4> saved = entry.levels.front();
    NewGeneration(entry);
    entry.tree->SetStats(saved.data());
    entry.tree->SetRoot(saved[3]);
    std::copy(saved.begin(), saved.begin() + 3, entry.stats);
    entry.levels.clear();
    entry.remembered = false;
  }
  ownerSet_ = false;
  owner_ = nullptr;
  adoptOwner_ = false;
  return result;
}
