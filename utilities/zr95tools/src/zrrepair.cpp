// The repair driver: the decision for one damaged record (delete, show,
// store back after a check, rebuild), the loop over every listed record
// with the commit question, the default callback answers and the answers
// of the option words.
#include "zrrepair.h"

#include <new>

#include "zradminl.h"
#include "zrbase.h"
#include "zrbasedir.h"
#include "zrbuf.h"
#include "zrcrop.h"
#include "zrdbshell.h"
#include "zrcheckwalker.h"
#include "zrerrcodes.h"
#include "zrmemfile.h"
#include "zrparset.h"
#include "zrrepsession.h"
#include "zrreptrares.h"
#include "zrtransaction.h"
#include "zrrepwalker.h"
#include "zrstring.h"

namespace {

// Answer of a callback that ends the whole run. Being negative, it also stops the loop in
// RepairAll when Repair returns it.
const int kStop = -3;
// Returned when the object holds neither a transaction nor a session of its own.
const int kNotBuilt = -2999;
// Returned when there is a transaction but no repair session can be reached through it, for
// example because its level has already ended.
const int kNoSession = -4011;

// The option word's bits.
const uint32_t kDelete = 0x1, kLeave = 0x2, kGoOn = 0x4, kRebuild = 0x8;
const uint32_t kDeleteBuffer = 0x10, kLeaveBuffer = 0x20, kGoOnBuffer = 0x40;
const uint32_t kDeleteRead = 0x100, kLeaveRead = 0x200, kGoOnRead = 0x400;
// These two limit the repair to one sort of damage, and the "repairOnly" option sets one while
// clearing the other.
const uint32_t kBuffers = 0x1000000, kChecksums = 0x2000000;
const uint32_t kForceCommit = 0x10000000, kKeepLog = 0x20000000, kDataFile = 0x40000000;

// A text option: the group is cleared, then the bit of the value set.
struct Word {
  const char* value;
  uint32_t bits;
};

// Replaces one group of bits by the bit of the option's text. With "repairBuffer" set to
// "deleteBuffer", a group value of 0x20 becomes 0x10. A missing option leaves the group alone, but
// an unknown text clears it and sets nothing.
void TextOption(ZrParameterSet& options, const char* key, uint32_t group, std::initializer_list<Word> words,
                uint32_t& word) {
  const ZrString* value = nullptr;
  if (options.Find(ZrString(key), value) != 0 || value == nullptr || value->StrGet() == nullptr) return;
  word &= ~group;
  for (const Word& w : words)
    if (ZrString(w.value) == *value) word |= w.bits;
}

// Can set the bit but not clear it: a missing option and a value of 0 both leave the word as it
// was.
void TruthOption(ZrParameterSet& options, const char* key, uint32_t bit, uint32_t& word) {
  unsigned short value = 0;
  if (options.Find(ZrString(key), value) == 0 && value != 0) word |= bit;
}

}  // namespace

// ---- ZrRepairCallback

ZrRepairCallback::ZrRepairCallback() = default;
ZrRepairCallback::~ZrRepairCallback() = default;
int ZrRepairCallback::RepairStarted(unsigned long) { return 0; }

// The kind arrives unsigned and is read as a signed 16-bit number, so 0xFFFE is -2 and 0xFFFF is
// -1. Here -2 asks for a rebuild, -1 for a check before storing back, and other kinds are left
// alone.
int ZrRepairCallback::CorruptedRecord(unsigned short kind, const ZrRef&) {
  const int16_t k = static_cast<int16_t>(kind);
  return k == -2 ? -2 : k == -1 ? 0 : 1;
}

int ZrRepairCallback::ReadFromDataFile(unsigned short, const ZrRef&) { return 0; }
int ZrRepairCallback::OldContentCallback(unsigned short, unsigned long, const ZrRef&, MemFile&) { return 0; }
int ZrRepairCallback::CheckBufferError(int, const ZrRef&) { return 0; }
// Leaves the record untouched after a failed rebuild, where 0 would let Repair store the partly
// built image.
int ZrRepairCallback::ReadBufferError(int, const ZrRef&) { return 1; }
// Passes the result through, so by default a run that ended in an error is aborted and another one
// is committed.
int ZrRepairCallback::AskCommit(int result) { return result; }

// ---- ZrParametrizedRepairCallback

ZrParametrizedRepairCallback::ZrParametrizedRepairCallback(const ZrParameterSet& given) {
  // Works on a copy because the option helpers take a set that is not const.
  ZrParameterSet options(given);
  // An empty set keeps the default bits of options_.
  if (options.GetNum() == 0) return;
  const ZrString* only = nullptr;
  if (options.Find(ZrString("repairOnly"), only) == 0 && only != nullptr) {
    // Any other text changes neither bit.
    if (*only == ZrString("buffers")) options_ = (options_ | kBuffers) & ~kChecksums;
    else if (*only == ZrString("checksums")) options_ = (options_ | kChecksums) & ~kBuffers;
  }
  // "allowStore" clears the rebuild bit with the rest of its group.
  const ZrString* corrupted = nullptr;
  // With this value the later group call finds no matching text and sets no bit, so
  // CorruptedRecord comes to its last answer, 0: check the image and store it back.
  if (options.Find(ZrString("repairCorrupted"), corrupted) == 0 && corrupted != nullptr &&
      *corrupted == ZrString("allowStore"))
    options_ &= ~kRebuild;
  TextOption(options, "repairCorrupted", kDelete | kLeave | kGoOn,
             {{"deleteCorrupted", kDelete}, {"leaveCorrupted", kLeave}, {"goonCorrupted", kGoOn}}, options_);
  TextOption(options, "repairBuffer", 0xF0,
             {{"deleteBuffer", kDeleteBuffer}, {"leaveBuffer", kLeaveBuffer}, {"goonBuffer", kGoOnBuffer}}, options_);
  TextOption(options, "repairRead", 0xF00,
             {{"deleteRead", kDeleteRead}, {"leaveRead", kLeaveRead}, {"goonRead", kGoOnRead}}, options_);
  TruthOption(options, "keepLog", kKeepLog, options_);
  TruthOption(options, "dataFile", kDataFile, options_);
  TruthOption(options, "forceCommit", kForceCommit, options_);
}

// Answers by the kind first and the options second. Kinds 0 to 5 and -256 to -252 are left alone
// whatever the options say. Kinds -2 and -1 also need their bit: 0xFFFF with the checksum and
// delete bits gives -1, a deletion, and without the checksum bit gives 1.
int ZrParametrizedRepairCallback::CorruptedRecord(unsigned short kind, const ZrRef&) {
  const int16_t k = static_cast<int16_t>(kind);
  if ((k >= 0 && k <= 5) || (k >= -256 && k <= -252)) return 1;
  if (options_ & kLeave) return 1;
  if (k == -2 && !(options_ & kBuffers)) return 1;
  if (k == -1 && !(options_ & kChecksums)) return 1;
  // Deletion is tested before rebuilding, so it wins when both bits are set.
  if (options_ & kDelete) return -1;
  if (options_ & kRebuild) return -2;
  return 0;
}

int ZrParametrizedRepairCallback::ReadFromDataFile(unsigned short, const ZrRef&) {
  return (options_ & kDataFile) != 0 ? 1 : 0;
}

int ZrParametrizedRepairCallback::OldContentCallback(unsigned short, unsigned long, const ZrRef&, MemFile&) {
  return 0;
}

int ZrParametrizedRepairCallback::CheckBufferError(int, const ZrRef&) {
  if (options_ & kLeaveBuffer) return 1;
  if (options_ & kDeleteBuffer) return -1;
  return 0;
}

// Asked after a rebuild that did not end with 0. The go-on answer 0 accepts what was built, -1
// deletes the record, and 1 leaves it as it is.
int ZrParametrizedRepairCallback::ReadBufferError(int, const ZrRef&) {
  if (options_ & kGoOnRead) return 0;
  if (options_ & kDeleteRead) return -1;
  return 1;
}

// Ignores the result of the run: a run that stopped on an error is still committed unless the
// leave bit is set without the force bit. RepairAll aborts on negative answers only.
int ZrParametrizedRepairCallback::AskCommit(int) {
  if (options_ & kForceCommit) return 0;
  if (options_ & kLeave) return -1;
  return 1;
}

int ZrParametrizedRepairCallback::SupressTruncateLogFile() const { return (options_ & kKeepLog) != 0 ? 1 : 0; }

// ---- ZrDatabaseRepair: the session's operations are the kernel's.

// The base's repair sessions are made here.
class ZrRepairSessionMakerRegistration {
 public:
  ZrRepairSessionMakerRegistration() { ZrBase::SetRepairSessionMaker(&ZrDatabaseRepair::Make); }
};
// Its constructor registers the maker with ZrBase during static initialization, so no explicit
// call is needed before a base asks for a repair session.
static ZrRepairSessionMakerRegistration repairSessionMaker;

ZrDatabaseRepair::ZrDatabaseRepair() = default;
// Takes over the session, which the destructor deletes. In this form there is no transaction, and
// the calls go straight to the session.
ZrDatabaseRepair::ZrDatabaseRepair(ZrRepairSession* session) : session_(session) {}

// Takes over the transaction and makes it current, remembering the one it displaces. previous_
// must outlive this object or its commit, since it is made current again.
ZrDatabaseRepair::ZrDatabaseRepair(ZrBase* base, ZrTransaction* transaction)
    : base_(base), transaction_(transaction) {
  previous_ = base_->SetCurrentTransaction(transaction_);
  current_ = true;
}

// A null result means that nothing was taken over, so the transaction still belongs to the caller.
ZrDatabaseRepair* ZrDatabaseRepair::Make(ZrBase* base, ZrTransaction* transaction) {
  if (base == nullptr || transaction == nullptr) return nullptr;
  return new (std::nothrow) ZrDatabaseRepair(base, transaction);
}

// Aborts a transaction that was neither committed nor aborted, so dropping the object discards its
// open work.
ZrDatabaseRepair::~ZrDatabaseRepair() {
  if (transaction_ != nullptr) {
    if (transaction_->GetLevel() > 0) {
      // After an earlier commit or abort another transaction may be current, so this one is put
      // back before it is aborted.
      if (!current_) base_->SetCurrentTransaction(transaction_);
      transaction_->Abort();
    }
    // The previous transaction must be current again before the delete below, otherwise the base
    // would keep a pointer to a deleted one.
    if (current_) RestoreCurrent();
    else if (base_->CurrentTransaction() == transaction_) base_->SetCurrentTransaction(previous_);
    delete transaction_;
  }
  delete session_;
}

// May be called repeatedly: commit, abort and the destructor all come here, and the flag lets just
// the first call act.
void ZrDatabaseRepair::RestoreCurrent() {
  if (!current_) return;
  base_->SetCurrentTransaction(previous_);
  current_ = false;
}

// Finds the session for both forms of this object: its own one, or the one inside the
// transaction's resource for this base. The level must be exactly 1, so after a commit or an abort
// the operations return kNoSession. Callers may use the session only when the result is 0.
int ZrDatabaseRepair::Session(ZrRepairSession*& session) const {
  session = session_;
  if (transaction_ == nullptr) return session != nullptr ? 0 : kNotBuilt;
  if (transaction_->GetLevel() != 1) return kNoSession;
  auto* resource = dynamic_cast<ZrRepairTransactionResource*>(transaction_->GetResource(base_));
  session = resource != nullptr ? resource->GetSession() : nullptr;
  return session != nullptr ? 0 : kNoSession;
}

// Non-null means that the operation has to be sent to the server as a shell operation. Null leads
// to the local path, where Session reports a transaction whose level is no longer 1.
ZrDatabaseShell* ZrDatabaseRepair::RemoteShell() const {
  if (transaction_ == nullptr || base_ == nullptr || base_->GetCommMode() != ZrCommRemote) return nullptr;
  if (transaction_->GetLevel() != 1 || base_->GetAdmin() == nullptr) return nullptr;
  return base_->GetAdmin()->GetDatabaseShell();
}

int ZrDatabaseRepair::GetCorruptedRecordIdentifiers(ZrRecordIdentifierList& list) {
  // Cleared first, so a call that fails early leaves an empty list and not the entries of an
  // earlier one.
  list.Clear();
  if (ZrDatabaseShell* shell = RemoteShell()) {
    ZrShellCRIdentifierOperation operation(&list);
    return shell->ExecuteOperation(&operation);
  }
  ZrRepairSession* session = nullptr;
  const int open = Session(session);
  if (open < 0) return open;
  std::vector<ZrCorruptedRecordId> found;
  const int result = session->GetCorruptedRecordIdentifiers(found);
  // What was found is passed on even if the session reported an error. A failure to append has
  // precedence over that error.
  const int appended = list.AppendFound(found);
  return appended < 0 ? appended : result;
}
int ZrDatabaseRepair::GetCorruptedRecord(unsigned long record, MemFile* image) {
  if (ZrDatabaseShell* shell = RemoteShell()) {
    // The shell operation gets the image pointer directly, so null is refused before it is built.
    if (image == nullptr) return ERR_ZR_INVALID_PARAMETER;
    ZrShellCRGetOperation operation(record, image);
    return shell->ExecuteOperation(&operation);
  }
  ZrRepairSession* session = nullptr;
  const int open = Session(session);
  if (open < 0) return open;
  return session->GetCorruptedRecord(static_cast<uint32_t>(record), image);
}
// The copy the database's event log keeps of the record.
int ZrDatabaseRepair::GetCorruptedRecordFromLog(unsigned long record, MemFile* image) {
  if (ZrDatabaseShell* shell = RemoteShell()) {
    if (image == nullptr) return ERR_ZR_INVALID_PARAMETER;
    ZrShellCRGetLogOperation operation(record, image);
    return shell->ExecuteOperation(&operation);
  }
  ZrRepairSession* session = nullptr;
  const int open = Session(session);
  if (open < 0) return open;
  return session->GetCorruptedRecordFromLog(static_cast<uint32_t>(record), image);
}
int ZrDatabaseRepair::StoreRepairedRecord(unsigned long record, MemFile* image) {
  if (ZrDatabaseShell* shell = RemoteShell()) {
    if (image == nullptr) return ERR_ZR_INVALID_PARAMETER;
    ZrShellCRStoreOperation operation(record, image);
    return shell->ExecuteOperation(&operation);
  }
  ZrRepairSession* session = nullptr;
  const int open = Session(session);
  if (open < 0) return open;
  // The session is looked up before the image is tested, so a closed session is reported first,
  // even with a null image.
  return image != nullptr ? session->StoreRepairedRecord(static_cast<uint32_t>(record), *image)
                          : ERR_ZR_INVALID_PARAMETER;
}
int ZrDatabaseRepair::DeleteCorruptedRecord(unsigned long record) {
  if (ZrDatabaseShell* shell = RemoteShell()) {
    ZrShellCRDeleteOperation operation(record);
    return shell->ExecuteOperation(&operation);
  }
  ZrRepairSession* session = nullptr;
  const int open = Session(session);
  if (open < 0) return open;
  return session->DeleteCorruptedRecord(static_cast<uint32_t>(record));
}
int ZrDatabaseRepair::SupressTruncateLogFile() {
  if (ZrDatabaseShell* shell = RemoteShell()) {
    ZrShellCRSupressTruncateOperation operation;
    return shell->ExecuteOperation(&operation);
  }
  ZrRepairSession* session = nullptr;
  const int open = Session(session);
  if (open < 0) return open;
  return session->SupressTruncateLogFile();
}
// Over a repair transaction the commit and the abort end its level, which
// runs the session's commit or abort, and make the thread's previous
// transaction current again.
int ZrDatabaseRepair::CommitRepairSession() {
  // Over a remote base the server's transaction holds the session.
  if (RemoteShell() == nullptr) {
    ZrRepairSession* session = nullptr;
    const int open = Session(session);
    if (open < 0) return open;
    // With an own session there is no transaction level to end and no previous transaction to
    // restore.
    if (transaction_ == nullptr) return session->CommitRepairSession();
  }
  const int result = transaction_->Commit();
  // Done even when the commit failed, so the thread is not left with this transaction as its
  // current one.
  RestoreCurrent();
  return result;
}
int ZrDatabaseRepair::AbortRepairSession() {
  // Over a remote base the server's transaction holds the session.
  if (RemoteShell() == nullptr) {
    ZrRepairSession* session = nullptr;
    const int open = Session(session);
    if (open < 0) return open;
    if (transaction_ == nullptr) return session->AbortRepairSession();
  }
  const int result = transaction_->Abort();
  RestoreCurrent();
  return result;
}
int ZrDatabaseRepair::CheckRecord(const ZrRef& ref, MemFile& image) {
  ZrRepairSession* session = nullptr;
  const int open = Session(session);
  if (open < 0) return open;
  return session->CheckRecord(ref, image);
}
// Walks the damaged record, builds an object from what can be read and writes it back into the
// image. made becomes 1 only after that write succeeded. The result is the walk's and may be
// negative with made at 1, so callers have to look at both.
int ZrDatabaseRepair::RebuildRecord(const ZrRef& ref, MemFile& image, uint32_t referenceFlags, int& made) {
  made = 0;
  ZrRepairSession* session = nullptr;
  const int open = Session(session);
  if (open < 0) return open;
  if (!session->IsOpen()) return kNoSession;
  ZrLocalAdmin* admin = session->GetAdmin();
  ZrBase* base = admin != nullptr ? admin->GetBase() : nullptr;
  ZrTransactionResource* resource = base != nullptr ? base->CurrentTransactionResource() : nullptr;
  if (resource == nullptr) return kNoSession;
  // The same prefix length is used to read the record and to write the new one, which keeps the
  // layout of the image.
  const uint32_t prefix = session->GetRecordPrefix();
  // The damaged record is walked through a buffer over a copy of it.
  ZrPersClassBuffer buffer(resource, FLAT);
  if (ZrAdoptStoredRecord(buffer, image, prefix, ref.id) < 0) return ERR_ZR_OUT_OF_MEMORY;
  ZrRepairWalker walker(base, referenceFlags);
  ZrObject* object = nullptr;
  int result = walker(&buffer, ref, object);
  // The buffer gives up its contents after the walk, and the last link deletes them here. Doing
  // this earlier would take the data away from the walker.
  ZrBufInfo* back = buffer.Abandon();
  if (back != nullptr && back->DecrementLinkCount() == 0) delete back;
  if (object == nullptr) return result;
  // What the walk made is written into the image, also after a failed
  // walk: the callback decides whether it is stored.
  const int written = ZrRepairWalker::StoreRepairObject(base, object, image, prefix, walker.GetProperties());
  // Runs before the write result is tested, so a failed write does not leak the object.
  ZrRepairWalker::DeleteRepairObject(object);
  if (written < 0) return written;
  made = 1;
  return result;
}
int ZrDatabaseRepair::HasIdTableEntries() {
  ZrRepairSession* session = nullptr;
  ZrLocalAdmin* admin = Session(session) == 0 ? session->GetAdmin() : nullptr;
  // Falls back to the object's own base when no session is reachable. Without any base or table
  // the answer is 0, the same as for an empty table.
  ZrBase* base = admin != nullptr ? admin->GetBase() : base_;
  ZrSortedBaseList* table = base != nullptr ? base->GetIdTable() : nullptr;
  return table != nullptr && table->GetNum() > 0 ? 1 : 0;
}

// Wraps the plain store so that stored_ counts successes; Delete below does the same for deleted_.
int ZrDatabaseRepair::Store(unsigned long record, MemFile* image) {
  const int result = StoreRepairedRecord(record, image);
  if (result >= 0) ++stored_;
  return result;
}

int ZrDatabaseRepair::Delete(unsigned long record) {
  const int result = DeleteCorruptedRecord(record);
  if (result >= 0) ++deleted_;
  return result;
}

// Handles one listed record by the callback's answer: -1 deletes, 0 checks and stores back, 2 only
// shows, -2 rebuilds, -3 stops the run, and other values leave the record with result 0. A
// negative result ends the loop in RepairAll.
int ZrDatabaseRepair::Repair(const ZrRecordIdentifier& id, ZrRepairCallback* callback) {
  ZrRepairCallback fallback;
  if (callback == nullptr) callback = &fallback;
  const unsigned short kind = static_cast<unsigned short>(id.kind);
  // 1. The decision.
  int d = callback->CorruptedRecord(kind, id.ref);
  if (d == -1) return Delete(id.stamp);
  if (d != 0 && d != 2 && d != -2) return d == kStop ? kStop : 0;
  // 2. The damaged record, from the data file or the log.
  MemFile image(0, 64);
  int error = callback->ReadFromDataFile(kind, id.ref) != 0 ? GetCorruptedRecord(id.stamp, &image)
                                                           : GetCorruptedRecordFromLog(id.stamp, &image);
  // The callback gets the image itself and not a copy, so a change it makes is what the check sees
  // and what is stored.
  if (error >= 0) callback->OldContentCallback(kind, static_cast<unsigned long>(image.GetSize()), id.ref, image);
  // 3. Only shown.
  if (d == 2) return error < 0 ? error : 0;
  // 4. A failed read leaves the record unless it is to be rebuilt.
  if (error < 0 && d != -2) d = 1;
  // 5. The check of the image.
  if (error >= 0 && d != -2) {
    const int e = CheckRecord(id.ref, image);
    if (e != 0) {
      error = e;
      // For a negative check result, -1 leads to the deletion below, while 0 and 1 let the error
      // become the result.
      d = callback->CheckBufferError(e, id.ref);
    }
  }
  int result = error;
  if (error >= 0 && d != -2) {
    // 6. Stored back unchanged.
    result = Store(id.stamp, &image);
  } else if (d == -1) {
    // 7. Deleted.
    result = Delete(id.stamp);
  } else if (error >= 0) {
    // 8. Rebuilt.
    int made = 0;
    const int w = RebuildRecord(id.ref, image, referenceFlags_, made);
    if (w != 0) d = callback->ReadBufferError(w, id.ref);
    // A failed walk is stored only on answer 0, and only if an image was made. With w = -7 and
    // made = 1, answer 0 stores, 1 leaves the record with result 0, and -1 deletes it.
    if ((w < 0 && d != 0) || made == 0) {
      result = d == -1 ? Delete(id.stamp) : 0;
    } else {
      result = Store(id.stamp, &image);
    }
  }
  // 9. A read or check error that no answer turned into a deletion ends
  // RepairAll; d = 1 leaves the record.
  if (result < 0) return result;
  // A stop answer from the rebuild step takes effect here, after the record itself has been dealt
  // with.
  return d == kStop ? kStop : result;
}

int ZrDatabaseRepair::RepairAll(ZrRepairCallback* callback) {
  ZrParameterSet none(1);
  // An empty set selects the plain default callback if none is given, and the reference handling
  // that checks and clears.
  return RepairAll(callback, none);
}

int ZrDatabaseRepair::RepairAll(ZrRepairCallback* callback, const ZrParameterSet& given) {
  ZrParameterSet options(given);
  const bool withOptions = options.GetNum() > 0;
  // 1. The callback.
  ZrRepairCallback* own = nullptr;
  if (callback == nullptr) {
    if (withOptions) {
      auto* parametrized = new ZrParametrizedRepairCallback(options);
      // Asked for before the first record and so well before the commit. It applies to the
      // callback made here; one passed in by the caller is not asked.
      if (parametrized->SupressTruncateLogFile()) SupressTruncateLogFile();
      own = parametrized;
    } else {
      own = new ZrRepairCallback;
    }
    callback = own;
  }
  // 2. The reference checks.
  referenceFlags_ = 0;
  const ZrString* references = nullptr;
  if (withOptions && options.Find(ZrString("references"), references) == 0 && references != nullptr) {
    if (*references == ZrString("check")) referenceFlags_ = ZR_REPAIR_CHECK_REFERENCES;
    else if (*references == ZrString("warn")) referenceFlags_ = ZR_REPAIR_CHECK_REFERENCES | ZR_REPAIR_WARN_REFERENCES;
    else if (*references == ZrString("clear")) referenceFlags_ = ZR_REPAIR_CHECK_REFERENCES | ZR_REPAIR_CLEAR_REFERENCES;
    // Added only when some reference check was chosen. An unknown text leaves the flags at 0,
    // which means no check at all, unlike a missing option.
    if (referenceFlags_ != 0 && HasIdTableEntries() == 0) referenceFlags_ |= ZR_REPAIR_FOREIGN_BROKEN;
  } else {
    referenceFlags_ = ZR_REPAIR_CHECK_REFERENCES | ZR_REPAIR_CLEAR_REFERENCES;
  }
  // 3. The damaged records.
  ZrRecordIdentifierList list;
  // If the listing fails, no record is touched, but the callback is still asked about the commit
  // with that error.
  int result = GetCorruptedRecordIdentifiers(list);
  if (result >= 0) {
    listed_ = list.GetCount();
    callback->RepairStarted(listed_);
    // 4. Each in list order while the result stays >= 0.
    for (uint32_t i = 0; i < listed_ && result >= 0; ++i) result = Repair(*list.At(i), callback);
  }
  // 5. Commit or abort.
  // A run that stopped on an error keeps that error when what it did is
  // committed, so that the stop is not reported as success.
  if (callback->AskCommit(result) < 0) {
    AbortRepairSession();
  } else {
    const int committed = CommitRepairSession();
    // A commit error replaces the result, and a successful commit replaces only a successful one:
    // -3 with a commit of 0 stays -3, and 0 with a commit of -8 becomes -8.
    if (committed < 0 || result >= 0) result = committed;
  }
  // Deletes just a callback made here; for one passed in by the caller, own is null.
  delete own;
  return result;
}
