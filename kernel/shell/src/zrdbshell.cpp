// The database and server-administration shells: the defaults of the
// abstract shells, Synchronize over the base's thread manager, and the
// local shells that run operations in the process.
#include "zrdbshell.h"

#include <vector>

#include "transact.h"
#include "zradminl.h"
#include "zrrecid.h"
#include "zrrepsession.h"
#include "zrreptrares.h"
#include "zrassert.h"
#include "zrbase.h"
#include "zradmin.h"
#include "zrroot.h"
#include "zrparset.h"
#include "zrencdesc.h"
#include "zrclassdict.h"
#include "zrbuf.h"
#include "zrbuflst.h"
#include "zrchecker.h"
#include "zrcbmgr.h"
#include "zrdate.h"
#include "zrerrcodes.h"
#include "zrgetop.h"
#include "zridxstr.h"
#include "zrmemfile.h"
#include "zrmgr.h"
#include "zrrefer.h"
#include "zrobjspace.h"
#include "zrsealvfy.h"
#include "zrobjcodes.h"
#include "zrobjmgrcodes.h"
#include "zrshellcodes.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrsessioncodes.h"
#include "zrstoragecodes.h"
#include "zrrefer.h"
#include "zrstring.h"
#include "zrthrmgr.h"
#include "zrworkspace.h"

namespace {

// Bit i of a Synchronize mask selects critical section kSections[i].
const unsigned long kSections[24] = {0, 11, 1, 2, 23, 20, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 3, 21, 24};
// Bits 30 and 31 lie above the 24 section bits, so one mask can ask for a lock and for sections
// together.
constexpr unsigned long kReaderBit = 0x40000000;
constexpr unsigned long kWriterBit = 0x80000000;

}  // namespace

ZrDatabaseShell::~ZrDatabaseShell() = default;

// Bit 1 gives section 11 and bit 4 section 23. A bit from 24 on answers 0, which is also the
// section of bit 0, so the caller has to keep to the range.
unsigned long ZrDatabaseShell::SectionOfBit(unsigned bit) { return bit < 24 ? kSections[bit] : 0; }

// Enters in one fixed order: writer, reader, then the sections by rising bit. Callers that go
// through here thus take what they share in the same order and cannot block each other crosswise.
// Mask 0x80000006 enters the writer lock, then sections 11 and 1. The end has to be given the same
// mask as the beginning.
int ZrDatabaseShell::Synchronize(unsigned long mask, ZrBeginEnd what, const char* name) {
  if (what == ZrBegin) {
    if ((mask & kWriterBit) != 0) BeginWriter(name);
    if ((mask & kReaderBit) != 0) BeginReader(name);
    for (unsigned bit = 0; bit < 24; ++bit)
      if ((mask & (1UL << bit)) != 0) BeginSection(kSections[bit], name);
  } else {
    // The sections go before the reader and writer locks, so the wider lock still covers them
    // while they are being left.
    for (unsigned bit = 0; bit < 24; ++bit)
      if ((mask & (1UL << bit)) != 0) EndSection(kSections[bit], name);
    if ((mask & kReaderBit) != 0) EndReader(name);
    if ((mask & kWriterBit) != 0) EndWriter(name);
  }
  return 0;
}

namespace {
// Without a base there is no thread manager, and the six methods below then do nothing. The base
// must not change between a begin and its end, or the end would reach another manager.
ZrThreadMgr* Manager(ZrBase* base) { return base != nullptr ? base->ThreadMgr() : nullptr; }
}  // namespace

void ZrDatabaseShell::BeginReader(const char* name) {
  if (ZrThreadMgr* manager = Manager(base_)) manager->BeginReader(name);
}
void ZrDatabaseShell::EndReader(const char* name) {
  if (ZrThreadMgr* manager = Manager(base_)) manager->EndReader(name);
}
void ZrDatabaseShell::BeginWriter(const char* name) {
  if (ZrThreadMgr* manager = Manager(base_)) manager->BeginWriter(name, 0);
}
void ZrDatabaseShell::EndWriter(const char* name) {
  if (ZrThreadMgr* manager = Manager(base_)) manager->EndWriter(name, 0);
}
void ZrDatabaseShell::BeginSection(unsigned long section, const char* name) {
  if (ZrThreadMgr* manager = Manager(base_)) manager->BeginCriticalSection(section, name);
}
void ZrDatabaseShell::EndSection(unsigned long section, const char* name) {
  if (ZrThreadMgr* manager = Manager(base_)) manager->EndCriticalSection(section, name);
}

// The slots of work that the local shell does not do yet.
int ZrDatabaseShell::PostDelete(int result, _ZrExecutableCollection*, int) {
  // A failure keeps its own code; only a success is turned into the answer that the step does not
  // exist here.
  return result < 0 ? result : ERR_ZR_NOT_IMPLEMENTED;
}
int ZrDatabaseShell::Delete(_ZrExecutableCollection*, int, ZrDepthMode, const ZrLockSpec*, const ZrWatchSpec*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrDatabaseShell::PreLoad(_ZrIndexedExecutableCollection*, const ZrLockSpec*, const ZrWatchSpec*, int,
                             ZrPCBufCollection*, const ZrString*, unsigned short) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrDatabaseShell::IndexMember(_ZrIndexedExecutableCollection*, int, const ZrString*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrDatabaseShell::UnIndexMember(_ZrIndexedExecutableCollection*, int, const ZrString*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrDatabaseShell::BeginImplicit(ZrTransactionResource*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrDatabaseShell::CommitImplicit(ZrTransactionResource*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrDatabaseShell::AbortImplicit(ZrTransactionResource*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrDatabaseShell::GetCorruptedRecordIdentifiers(ZrRecordIdentifierList&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrDatabaseShell::GetCorruptedRecord(unsigned long, MemFile&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrDatabaseShell::GetCorruptedRecordFromLog(unsigned long, MemFile&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrDatabaseShell::StoreRepairedRecord(unsigned long, MemFile&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrDatabaseShell::DeleteCorruptedRecord(unsigned long) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrDatabaseShell::SupressTruncateLogFile() { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrDatabaseShell::DatabaseCheck(ZrParameterSet*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrDatabaseShell::GetOpPostBindingCall(_ZrIndexedExecutableCollection*, int result,
                                          ZrShellGetOperation* operation) {
  // Hands the work back to the operation together with this shell, so that the operation decides
  // what follows the binding.
  return operation->PostBindingCall(result, this);
}
int ZrDatabaseShell::GetReplicationInlet(ZrInlet*& inlet) {
  // Cleared before the refusal, so that a caller who ignores the code finds null and not an unset
  // pointer. The dictionary and client methods further down do the same.
  inlet = nullptr;
  return ERR_ZR_ILLEGAL_CALL;
}
int ZrDatabaseShell::ScanEventLog(unsigned long, const ZrDateTime&, const ZrDateTime&, unsigned long, unsigned long,
                                  int, unsigned long&, ZrDatabaseEventList*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrDatabaseShell::SetModificationStamps(const ZrDateTime&, unsigned long, unsigned long) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrDatabaseShell::DatabaseRecoding(ZrParameterSet*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrDatabaseShell::VerifySeal(ZrSealVerifyDataList*, const ZrLockSpec*, const ZrLockSpec*, ZrLList*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrDatabaseShell::DatabaseTruncate(ZrParameterSet*) { return ERR_ZR_NOT_IMPLEMENTED; }

ZrServerAdminShell::~ZrServerAdminShell() = default;

// The server shell's defaults come in two kinds. Work that a derived shell may add answers as not
// implemented, while requests that have no meaning for the plain shell answer as an illegal call.
int ZrServerAdminShell::Shutdown(int) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrServerAdminShell::SetVerboseMode(int) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrServerAdminShell::ListProcesses(short, ZrProcessInfoList&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrServerAdminShell::KillProcess(unsigned long) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrServerAdminShell::ChangeThreadCount(unsigned long, int&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrServerAdminShell::Debug(const ZrString&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrServerAdminShell::GetSystemTime(ZrDateTime&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrServerAdminShell::RegisterOperation(unsigned long, ZrShellOperationCallback) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrServerAdminShell::ExecuteOperationStream(ZrDatabaseShell*, ZrJobAdapter&, ZrJobAdapter&, ZrShellOperation*&) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrServerAdminShell::GetClient(ZrClient*& client) {
  client = nullptr;
  return ERR_ZR_ILLEGAL_CALL;
}
int ZrServerAdminShell::UserVersioning(const ZrString&, const ZrEncryptionDesc*, ZrString&, unsigned long,
                                       unsigned short&) {
  return ERR_ZR_ILLEGAL_CALL;
}
int ZrServerAdminShell::ControlFactoryModule(const ZrString&, const ZrString&, int) { return ERR_ZR_ILLEGAL_CALL; }
int ZrServerAdminShell::GetDictionary(const ZrString&, ZrClassDict*& dictionary) {
  dictionary = nullptr;
  return ERR_ZR_ILLEGAL_CALL;
}
int ZrServerAdminShell::UngetDictionary(ZrClassDict*& dictionary) {
  dictionary = nullptr;
  return ERR_ZR_ILLEGAL_CALL;
}

int ZrServerAdminShell::GetDatabaseInformation(const ZrString&, const ZrEncryptionDesc*, ZrString& path,
                                               ZrDateTime& created, unsigned long& transactionStamp,
                                               unsigned long& storageStamp, ZrDateTime& modified, ZrDictVersInfo*,
                                               ZrString& schema, unsigned long& openCount) {
  // Sets the outputs to empty, null and zero before it refuses. The local shell calls this method
  // first for just that effect. The version information is not touched.
  path = ZrString("");
  schema = ZrString("");
  created.SetNullValue();
  modified.SetNullValue();
  transactionStamp = 0;
  storageStamp = 0;
  openCount = 0;
  return ERR_ZR_ILLEGAL_CALL;
}

// Keeps a requested name to a plain name: a slash, a backslash or two dots in a row are refused
// anywhere in it. "a.b" passes, "a/b" and "a..b" do not. A null text passes as 0, and so does an
// empty one.
int ZrCheckRequestedDatabaseName(const ZrString& name) {
  const char* text = name.StrGet();
  if (text == nullptr) return 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at == '/' || *at == '\\') return ERR_ZR_NO_DATABASE_FILES;
    // Looking one character ahead stays inside the text: the current one is a dot, so the next is
    // at worst the terminating zero.
    if (at[0] == '.' && at[1] == '.') return ERR_ZR_NO_DATABASE_FILES;
  }
  return 0;
}

// ---- The local shells

int ZrLocalDatabaseShell::Test(ZrString& text) {
  text += ZrString(" local");
  return 0;
}

// Runs an operation in the process: PreCall, Execute, PostCall, with the codes stored in the
// operation along the way. PostCall is reached on every path, so what PreCall took, such as a
// writer lock, can be given back there.
int ZrLocalDatabaseShell::ExecuteOperation(ZrShellOperation* operation) {
  // Lives on the stack for this one call, so an operation must not keep a pointer to it.
  ZrLocalServerAdminShell server;
  const int pre = operation->PreCall(this);
  operation->SetPreCallResult(pre);
  // With this code PreCall says that Execute is not to run. The code is replaced by 0, and the
  // result stays whatever the operation already holds.
  if (pre == 4002) {
    operation->SetPreCallResult(0);
  } else {
    int result = pre < 0 ? pre : operation->Execute(&server, this);
    // A plain success gives way to the answer of PreCall, so its warning is not lost: 4103 from
    // PreCall and 0 from Execute make 4103. Any other answer of Execute stands.
    if (result == 0) result = pre;
    operation->SetResult(result);
  }
  operation->PostCall(this);
  // Reads the result after PostCall has run, so a change that PostCall makes to it is seen. The
  // return value of PostCall itself is dropped.
  return operation->GetResult();
}

int ZrLocalDatabaseShell::GetReplicationInlet(ZrInlet*& inlet) {
  inlet = nullptr;
  // The pointer is already null when the administration is missing, so both outcomes leave it
  // defined.
  return admin_ != nullptr ? admin_->GetReplicationInlet(inlet, 0) : ERR_ZR_ILLEGAL_CALL;
}

int ZrLocalDatabaseShell::ScanEventLog(unsigned long startStamp, const ZrDateTime& start, const ZrDateTime& stop,
                                       unsigned long include, unsigned long exclude, int format,
                                       unsigned long& highestStamp, ZrDatabaseEventList* events) {
  if (admin_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  return admin_->ReadEventLog(startStamp, start, stop, include, exclude, format, highestStamp, events);
}

int ZrLocalDatabaseShell::SetModificationStamps(const ZrDateTime& modified, unsigned long transactionStamp,
                                                unsigned long storageStamp) {
  if (admin_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // The administration keeps 32-bit stamps, so the wider arguments are narrowed here.
  return admin_->SetModificationStamps(modified, static_cast<uint32_t>(transactionStamp),
                                       static_cast<uint32_t>(storageStamp));
}

// The requests the base makes of them: none (-1) is null, null the
// defaults of the base's current transaction resource.
int ZrLocalDatabaseShell::EvalLockWatch(const ZrLockSpec*& lock, const ZrWatchSpec*& watch) {
  // Without a base the two pointers stay as the caller gave them. Otherwise they are replaced in
  // place, and the caller goes on with the evaluated ones.
  if (base_ == nullptr) return 0;
  lock = base_->EvalLock(lock);
  watch = base_->EvalWatch(watch);
  return 0;
}

int ZrLocalDatabaseShell::DatabaseCheck(ZrParameterSet* parameters) {
  // A missing administration means that no database is open, and this, the truncation and the
  // recoding say so. The recovery and event-log methods answer an illegal call in the same state.
  return admin_ != nullptr ? admin_->DatabaseCheck(parameters) : ERR_ZR_NOT_OPEN;
}

int ZrLocalDatabaseShell::DatabaseTruncate(ZrParameterSet* parameters) {
  return admin_ != nullptr ? admin_->DatabaseTruncate(parameters) : ERR_ZR_NOT_OPEN;
}

int ZrLocalDatabaseShell::DatabaseRecoding(ZrParameterSet* parameters) {
  return admin_ != nullptr ? admin_->DatabaseRecoding(parameters) : ERR_ZR_NOT_OPEN;
}

int ZrLocalDatabaseShell::ControlRecovery(int on) {
  if (admin_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  return on != 0 ? admin_->EnableRecovery() : admin_->DisableRecovery();
}

int ZrLocalDatabaseShell::ConfigureRecovery(int configure, ZrParameterSet* parameters) {
  if (admin_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // Reading hands the pointer on unchecked, as its target takes a pointer. Applying dereferences
  // it, hence the test for null that follows only in that direction.
  if (configure == 0) return admin_->GetRecoveryConfiguration(parameters);
  if (parameters == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return admin_->ConfigureRecovery(*parameters);
}

namespace {

// The per-reference protocol: references whose pre-call code is negative
// or 4103, or whose code is negative, keep their codes.
bool Usable(_ZrExecutableReference* element, bool skipHookSkip) {
  // An element that its pre-call refused or skipped takes no part in the batch, and neither does
  // one that an earlier step has failed. Their codes stay for the caller to read.
  if (element->GetPreErrCode() < 0 || element->GetPreErrCode() == WRN_ZR_HOOK_SKIP) return false;
  if (element->GetErrCode() < 0) return false;
  // With the flag set, an element whose own code is the skip warning is left out as well. Locking
  // asks for this, while unlocking, reading and deleting do not.
  return !(skipHookSkip && element->GetErrCode() == WRN_ZR_HOOK_SKIP);
}

// A null request and one of mode NONE or 0 mean the same, so a batch can return before it walks
// the collection.
bool AsksNothing(const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  return (lock == nullptr || lock->GetMode() == NONE) && (watch == nullptr || watch->watchMode == 0);
}

}  // namespace

// Locks and watches the usable references in order. Under behaviour 1 the first failure ends the
// work and the earlier references are released again; otherwise each keeps its own outcome. With
// three references of which the second fails, behaviour 1 leaves ERR_ZR_EARLIER_ERROR, the
// second's own code and ERR_ZR_EARLIER_ERROR, and answers ERR_ZR_APPLY.
int ZrLocalDatabaseShell::LockWatch(_ZrExecutableCollection* collection, int behaviour, const ZrLockSpec* lock,
                                    const ZrWatchSpec* watch) {
  // Turned into null, so the calls for the single references see a request only where there is one
  // to carry out.
  if (lock != nullptr && lock->GetMode() == NONE) lock = nullptr;
  if (watch != nullptr && watch->watchMode == 0) watch = nullptr;
  if (AsksNothing(lock, watch)) return 0;
  int result = 0;
  bool stopped = false;
  // Index of the failing element once there is one. The undo below goes up to it and not further,
  // as nothing after it was locked.
  uint32_t failed = collection->GetCount();
  for (uint32_t i = 0; i < collection->GetCount(); ++i) {
    _ZrExecutableReference* element = collection->ExecElement(i);
    if (!Usable(element, true)) continue;
    // The rest of the collection is still walked after a failure, because each usable element has
    // to learn that it was not handled.
    if (stopped) {
      element->SetErrCode(ERR_ZR_EARLIER_ERROR);
      continue;
    }
    ZrRef ref;
    const ZrWatchSpec empty;
    // A fresh copy for each reference. The object filled in below would otherwise stay in the
    // request and the next reference would watch the object of the one before.
    ZrWatchSpec copy = watch != nullptr ? *watch : empty;
    int code;
    if (element->GetHolder()->GetZrRef(ref) != 0 || ref.IsInvalid()) {
      code = ERR_ZR_INVALID_PARAMETER;
    } else {
      // A watch that names no object is meant for the reference at hand; one that names an object
      // keeps it.
      if (copy.watched.IsInvalid()) copy.watched = ref;
      code = LockWatchRef(ref, lock, watch != nullptr ? &copy : nullptr);
    }
    element->SetErrCode(code);
    // The warning is set once, by the first answer that is not 0, and a later failure under
    // behaviour 1 can still raise it to an error.
    if (code != 0 && result == 0) result = WRN_ZR_APPLY;
    if (code < 0 && behaviour == 1) {
      result = ERR_ZR_APPLY;
      stopped = true;
      failed = i;
    }
  }
  if (stopped) {
    for (uint32_t i = 0; i < failed; ++i) {
      _ZrExecutableReference* element = collection->ExecElement(i);
      // The failing element lies outside this loop and so keeps the code that explains the
      // failure.
      if (!Usable(element, true)) continue;
      ZrRef ref;
      if (element->GetHolder()->GetZrRef(ref) == 0 && !ref.IsInvalid()) UnlockWatchRef(ref, lock, watch);
      element->SetErrCode(ERR_ZR_EARLIER_ERROR);
    }
  }
  return result;
}

// Works through the whole collection whatever happens: a failed release must not leave the
// remaining references locked. The behaviour argument is therefore not looked at, and the worst
// answer is the warning.
int ZrLocalDatabaseShell::UnlockWatch(_ZrExecutableCollection* collection, int, const ZrLockSpec* lock,
                                      const ZrWatchSpec* watch) {
  if (lock != nullptr && lock->GetMode() == NONE) lock = nullptr;
  if (watch != nullptr && watch->watchMode == 0) watch = nullptr;
  if (AsksNothing(lock, watch)) return 0;
  int result = 0;
  for (uint32_t i = 0; i < collection->GetCount(); ++i) {
    _ZrExecutableReference* element = collection->ExecElement(i);
    if (!Usable(element, false)) continue;
    ZrRef ref;
    int code;
    if (element->GetHolder()->GetZrRef(ref) != 0 || ref.IsInvalid()) {
      code = ERR_ZR_INVALID_PARAMETER;
    } else {
      code = UnlockWatchRef(ref, lock, watch);
    }
    // Overwrites the code from the earlier step, so a caller that needs that one has to read it
    // before the release.
    element->SetErrCode(code);
    if (code != 0) result = WRN_ZR_APPLY;
  }
  return result;
}

int ZrDatabaseShell::GetObjectBuffer(_ZrIndexedExecutableCollection*, const ZrLockSpec*, const ZrWatchSpec*, int,
                                     ZrPCBufCollection*, int) {
  return ERR_ZR_NOT_IMPLEMENTED;
}

// Translates the mode of a read into the flags of the administration. Mode 2 joins the bits of
// modes 0 and 1: 0x08 with 0x04 makes 0x0C. A mode without a line of its own, 3 for instance,
// reads with no flag.
unsigned ZrLocalDatabaseShell::ReadFlags(int mode) {
  switch (mode) {
    case 0: return 0x08;
    case 1: return 0x04;
    case 2: return 0x0C;
    case 4: return 0x44;
    case 5: return 0x80;
    default: return 0;
  }
}

int ZrLocalDatabaseShell::FetchBuffer(ZrTransactionResource* resource, ZrRef& ref, const ZrLockSpec* lock,
                                      const ZrWatchSpec* watch, ZrPCBufCollection* buffers, unsigned flags) {
  if (admin_ == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  // A caller without a resource reads in the current one of the base; without a base the resource
  // stays null.
  if (resource == nullptr && base_ != nullptr) resource = base_->CurrentTransactionResource();
  // Receives the object on the stack. It is handed to the collection only after the read has
  // succeeded.
  ZrPersClassBuffer buffer(resource, SHALLOW);
  ZrPersClassBuffer* into = &buffer;
  ZrBucket* bucket = nullptr;
  int result = admin_->GetBuf(resource, into, ref, lock, watch, 0, 0, buffers, 0, nullptr, nullptr, nullptr, nullptr,
                              flags, bucket, nullptr);
  // Success alone is not enough: a read can end without buffer information, and then there is
  // nothing to add. A caller that passes no collection gets the code only.
  if (result >= 0 && buffers != nullptr && buffer.GetBufInfo() != nullptr) {
    const int added = buffers->Add(buffer);
    // The object was read, yet the answer turns into a failure, because the caller would look for
    // its buffer in the collection in vain.
    if (added != 0) result = ERR_ZR_OUT_OF_MEMORY;
  }
  return result;
}

int ZrLocalDatabaseShell::LockWatchRef(ZrRef& ref, const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  return admin_ != nullptr ? admin_->LockWatch(ref, lock, watch) : ERR_ZR_NOT_IMPLEMENTED;
}

int ZrLocalDatabaseShell::UnlockWatchRef(ZrRef& ref, const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  return admin_ != nullptr ? admin_->UnlockWatch(ref, lock, watch, nullptr) : ERR_ZR_NOT_IMPLEMENTED;
}

// Reads each distinct object once, though a collection may name it several times; the index of the
// collection holds the code of the first read for the later ones. The rules for codes and for
// behaviour 1 are those of LockWatch, with the buffers given back as well when the batch fails.
int ZrLocalDatabaseShell::GetObjectBuffer(_ZrIndexedExecutableCollection* collection, const ZrLockSpec* lock,
                                          const ZrWatchSpec* watch, int behaviour, ZrPCBufCollection* buffers,
                                          int mode) {
  // Default requests stand in for missing ones, so the code below can pass addresses without
  // asking for null each time.
  const ZrLockSpec defaultLock;
  const ZrWatchSpec defaultWatch;
  const ZrLockSpec lockCopy = lock != nullptr ? *lock : defaultLock;
  const ZrWatchSpec watchCopy = watch != nullptr ? *watch : defaultWatch;
  const unsigned flags = ReadFlags(mode);
  // The index may still hold entries of an earlier call, whose codes would be taken for those of
  // this one. The size is announced before the first insertion.
  collection->ClearIndex();
  collection->SetExpectedSize(collection->GetCount());
  int result = 0;
  bool stopped = false;
  uint32_t failed = collection->GetCount();
  for (uint32_t i = 0; i < collection->GetCount(); ++i) {
    _ZrExecutableReference* element = collection->ExecElement(i);
    if (!Usable(element, false)) continue;
    if (stopped) {
      element->SetErrCode(ERR_ZR_EARLIER_ERROR);
      continue;
    }
    ZrRef ref;
    int code;
    // Points to the place in the index where the code of the object is kept: the first reference
    // writes it after its read, a repeated one reads it.
    int* recorded = nullptr;
    if (element->GetHolder()->GetZrRef(ref) != 0 || ref.IsInvalid()) {
      code = ERR_ZR_INVALID_PARAMETER;
    } else if (collection->IndexInsert(ref, element, &recorded) == 1) {
      code = FetchBuffer(collection->GetResource(), ref, &lockCopy, &watchCopy, buffers, flags);
      *recorded = code;
    } else {
      // For the references A, A, B this path runs once, so there are two reads and one further
      // lock request for A.
      code = *recorded;
      // The object is not read again, but its lock and watch are requested again, one request per
      // reference. The undo at the end likewise releases per reference. After a failed read there
      // is nothing to lock.
      if (code >= 0) {
        const int applied = LockWatchRef(ref, &lockCopy, &watchCopy);
        if (applied != 0 && applied != code) ZARN_assert("(xErr == 0) || (xErr == *pResult)", "src\\zrlshell", 1126);
      }
    }
    // A refresh after a fail-over takes an object gone from the server as
    // skipped, which leaves the batch's answer alone, and writes no other
    // code into the reference; its other failures still answer the batch.
    if (mode == 5 && code == -2017) {
      element->SetErrCode(WRN_ZR_HOOK_SKIP);
      continue;
    }
    if (mode != 5) element->SetErrCode(code);
    if (code != 0 && result == 0) result = WRN_ZR_APPLY;
    if (code < 0 && behaviour == 1) {
      result = ERR_ZR_APPLY;
      stopped = true;
      // Marks the end of the part to undo; from here on the loop only hands out
      // ERR_ZR_EARLIER_ERROR.
      failed = i;
    }
  }
  if (stopped) {
    // The buffers read so far are given back.
    if (buffers != nullptr) {
      // With a resource at hand the buffers are cleared through it; without one only the
      // collection's own quick way is left.
      if (ZrTransactionResource* resource = collection->GetResource()) {
        buffers->Clear(resource);
      } else {
        buffers->FastClear();
      }
    }
    // Releases what the references before the failing one have locked and marks them as not done.
    // An element that is no longer usable is passed over and keeps its code.
    for (uint32_t i = 0; i < failed; ++i) {
      _ZrExecutableReference* element = collection->ExecElement(i);
      if (!Usable(element, false)) continue;
      ZrRef ref;
      if (element->GetHolder()->GetZrRef(ref) == 0 && !ref.IsInvalid()) UnlockWatchRef(ref, &lockCopy, &watchCopy);
      element->SetErrCode(ERR_ZR_EARLIER_ERROR);
    }
  }
  return result;
}

int ZrLocalServerAdminShell::GetClientName(ZrString& name) {
  name = ZrString("local client");
  return 0;
}

namespace {

// The two opening modes used by the information below: the ordinary read first, the exclusive one
// for the maintenance attempt.
const unsigned short kReadMode = 1;
const unsigned short kExclusiveMode = 4;

}  // namespace

// The information of a database this process opens for the purpose: read
// open, else the storage-level open for maintenance, else as a dictionary.
// A name whose database files are not there (-2031) answers 0 with the
// path the database would have and the stamps cleared.
int ZrLocalServerAdminShell::GetDatabaseInformation(const ZrString& name, const ZrEncryptionDesc* encryption,
                                                    ZrString& path, ZrDateTime& created,
                                                    unsigned long& transactionStamp, unsigned long& storageStamp,
                                                    ZrDateTime& modified, ZrDictVersInfo* version, ZrString& schema,
                                                    unsigned long& openCount) {
  // Clears the outputs through the base class before anything can fail. Its refusal is ignored on
  // purpose, as only the clearing is wanted.
  ZrServerAdminShell::GetDatabaseInformation(name, encryption, path, created, transactionStamp, storageStamp,
                                             modified, version, schema, openCount);
  // The name is tested only where the process is a server, since it then comes from a request. A
  // caller inside the process may give one with a path.
  if (IsServer() != 0) {
    const int checked = ZrCheckRequestedDatabaseName(name);
    if (checked != 0) return checked;
  }
  // A description with no module, no type and no key counts as none. It has to be recognised here,
  // or an empty cipher would be registered with the base.
  const ZrEncryptionDesc* cipher = encryption;
  if (cipher != nullptr && cipher->GetModule().Len() == 0 && cipher->GetType().Len() == 0 &&
      cipher->GetKey().GetLength() == 0)
    cipher = nullptr;
  // A base of its own for this one question, so a database that the process already has open keeps
  // its state. Its connection is always the local one.
  ZrBase base;
  int result = base.Connect(ZrString("LOCAL"));
  if (result < 0) return result;
  if (cipher != nullptr) {
    // Has to happen before the opening, which is the first step that could need the key.
    result = base.AddEncryptionDesc(cipher->GetModule(), cipher->GetType(), cipher->GetKey().GetBuffer(),
                                    cipher->GetKey().GetLength(), nullptr);
    if (result < 0) return result;
  }
  ZrRoot* root = ZrBase::ZARN();
  ZrClassDict* dictionary = nullptr;
  ZrBase* used = nullptr;
  // The root's section is not held around the openings: an opening takes
  // the base's mutex, and the close of a base enters the root's section
  // under it.
  {
    result = base.Open(name, kReadMode, nullptr, 0);
    // Missing files are no failure for this question: the base knows its names even so, and the
    // code below reads the path and the schema from it.
    if (result == ERR_ZR_NO_DATABASE_FILES) result = 0;
    if (result >= 0) {
      used = &base;
    } else {
      // The maintenance opening is only meant to look, so replication and the scheduler are kept
      // from starting with it.
      ZrParameterSet parameters;
      parameters.Set(ZrString("PreventReplication"), ZrString("true"));
      parameters.Set(ZrString("PreventScheduler"), ZrString("true"));
      base.SetRunningMode(1);
      if (base.baseOpen(name, kExclusiveMode, 0, nullptr, &parameters) >= 0) {
        used = &base;
      } else if (root != nullptr && root->GetDictionary(ZrString("LOCAL"), name, dictionary) >= 0 &&
                 dictionary != nullptr) {
        // Borrowed from the root, which has to get it back below. As the dictionary answers the
        // question, the failure of the openings before it is cleared.
        used = dictionary;
        result = 0;
      }
    }
  }
  // Every attempt failed. The path and the schema are still filled from the base, and the answer
  // is the code of the first opening.
  if (used == nullptr) {
    path = base.GetPhysicalName();
    schema = base.GetLogicalDictName();
    return result;
  }
  path = used->GetPhysicalName();
  schema = used->GetLogicalDictName();
  // A base without an administration, as after missing files, leaves the stamps at the cleared
  // values from the start. The storage stamp and the open count are not set here in any case and
  // stay 0.
  if (ZrAdmin* admin = used->GetAdmin()) {
    ZrAdminStampData data;
    admin->GetAdminStampData(data);
    created = data.time1;
    modified = data.time2;
    transactionStamp = data.word1;
    // The caller may pass null when it has no use for the versions.
    if (version != nullptr) *version = data.versions;
  }
  // Whichever object was used decides the way out. The dictionary goes back to the root, and the
  // base is closed only if it is really open, which it is not when the files were missing.
  if (dictionary != nullptr) {
    root->UngetDictionary(dictionary);
  } else if (base.GetState() == ZrBaseOpened) {
    base.Close();
  }
  return result;
}

// ---- Watch callbacks

int ZrLocalDatabaseShell::RegisterWatch(const ZrWatchSpec& watch, ZrTransactionResource* resource, int unregister) {
  ZrCallbackMgr* registry = GetWatches();
  if (registry == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  // One entry for both directions, so the loop over a collection below can register and undo with
  // the same code.
  return unregister != 0 ? registry->Unregister(watch, resource) : registry->Register(watch, resource);
}

// Registers or unregisters the watch for the usable references. Under behaviour 1 the first failed
// registration stops the batch, and the method then calls itself to take the earlier ones back.
// Without a watch or a collection there is nothing to do and the answer is 0.
int ZrLocalDatabaseShell::ManageCallback(_ZrExecutableCollection* collection, int behaviour,
                                         const ZrWatchSpec* watch, int unregister) {
  if (watch == nullptr || watch->watchMode == 0 || collection == nullptr) return 0;
  int result = 0;
  bool stopped = false;
  for (uint32_t i = 0; i < collection->GetCount(); ++i) {
    _ZrExecutableReference* element = collection->ExecElement(i);
    if (!Usable(element, false)) continue;
    if (stopped) {
      element->SetErrCode(ERR_ZR_EARLIER_ERROR);
      continue;
    }
    ZrRef ref;
    int code;
    if (element->GetHolder()->GetZrRef(ref) != 0 || ref.IsInvalid()) {
      code = ERR_ZR_INVALID_PARAMETER;
    } else {
      // Copied for each reference, so that the object filled in for one does not carry over to the
      // next.
      ZrWatchSpec copy = *watch;
      if (copy.watched.IsInvalid()) copy.watched = ref;
      code = RegisterWatch(copy, collection->GetResource(), unregister);
    }
    element->SetErrCode(code);
    if (code != 0 && result == 0) result = WRN_ZR_APPLY;
    // Stops only while registering. An unregistration goes on after a failure, since giving up
    // would leave more registrations behind.
    if (code < 0 && behaviour == 1 && unregister == 0) {
      result = ERR_ZR_APPLY;
      stopped = true;
    }
  }
  // Needs no list of what to undo: the failing reference and those after it carry negative codes
  // by now, and Usable passes over them. The second call cannot stop and so cannot call again. Its
  // answer is dropped, and the caller still gets ERR_ZR_APPLY.
  if (stopped) ManageCallback(collection, 0, watch, 1);
  return result;
}

// ---- Index members

int ZrLocalDatabaseShell::BeginBatch(ZrTransactionResource* resource) {
  // Opens the storage transaction first and the session's collecting second. Each successful call
  // has to be followed by exactly one CommitBatch or AbortBatch on the same resource.
  TransactionManager* manager = resource != nullptr ? resource->InternalTransaction() : nullptr;
  if (manager == nullptr) return ERR_ZR_NO_RESOURCE;
  const int begun = manager->Begin(resource, 1, 1);
  if (begun < 0) return begun;
  const int collecting = admin_ != nullptr ? admin_->BeginSessionCollect() : 0;
  if (collecting < 0) {
    // The transaction is already open at this point and would stay so, because the caller takes a
    // negative answer to mean that there is nothing to end.
    manager->Abort(resource, 1, 1);
    return collecting;
  }
  return 0;
}

int ZrLocalDatabaseShell::CommitBatch(ZrTransactionResource* resource) {
  // The resource is used without a test for null, as BeginBatch has refused a null one before.
  TransactionManager* manager = resource->InternalTransaction();
  const int committed = manager != nullptr ? manager->Commit(resource, 1, 1) : ERR_ZR_NO_RESOURCE;
  if (committed < 0) {
    // What the session collected belongs to changes that were not committed, so it is thrown away
    // together with them.
    if (admin_ != nullptr) admin_->CancelSessionCollect();
    return committed;
  }
  // The collected part is ended only after the commit has succeeded. A failure here is reported
  // although the storage transaction is already committed.
  return admin_ != nullptr ? admin_->EndSessionCollect() : 0;
}

// The counterpart for a failed batch. It gives no answer, so the callers report the failure that
// led here.
void ZrLocalDatabaseShell::AbortBatch(ZrTransactionResource* resource) {
  if (TransactionManager* manager = resource->InternalTransaction()) manager->Abort(resource, 1, 1);
  if (admin_ != nullptr) admin_->CancelSessionCollect();
}

int ZrLocalDatabaseShell::IndexRef(ZrRef& ref, const ZrString& member, ZrIndexDataStream* key,
                                   ZrIndexDataStream* refStream) {
  return admin_ != nullptr ? admin_->IndexMember(ref, member, key, refStream) : ERR_ZR_NOT_IMPLEMENTED;
}

int ZrLocalDatabaseShell::UnIndexRef(ZrRef& ref, const ZrString& member, ZrIndexDataStream* refStream) {
  return admin_ != nullptr ? admin_->UnIndexMember(ref, member, refStream) : ERR_ZR_NOT_IMPLEMENTED;
}

namespace {

bool UsableForIndex(_ZrExecutableReference* element) {
  // Differs from Usable in not looking at the skip warning in the element's own code: only the
  // pre-call can skip an element here.
  return element->GetPreErrCode() >= 0 && element->GetPreErrCode() != WRN_ZR_HOOK_SKIP && element->GetErrCode() >= 0;
}

// The reference in its stored form (type 17) as the reference stream.
ZrSimpleIndexDataStream* RefStream(const ZrRef& ref) {
  // The image and the length appended come from the same array, so both follow if its size
  // changes.
  unsigned char image[14];
  // Store takes a pointer that is not const, hence the copy of the caller's reference.
  ZrRef copy = ref;
  ZrRef::Store(image, &copy, 1, 1);
  auto* stream = new (std::nothrow) ZrSimpleIndexDataStream(1);
  // Null stands for both a failed allocation and a failed append; the half-made stream is freed
  // here. On success the caller owns the stream.
  if (stream != nullptr && stream->Append(image, sizeof image) < 0) {
    delete stream;
    return nullptr;
  }
  return stream;
}

}  // namespace

int ZrLocalDatabaseShell::IndexMember(_ZrIndexedExecutableCollection* collection, int behaviour,
                                      const ZrString* member) {
  // Entering and removing share one loop; the last argument tells them apart.
  return IndexMembers(collection, behaviour, member, true);
}

int ZrLocalDatabaseShell::UnIndexMember(_ZrIndexedExecutableCollection* collection, int behaviour,
                                        const ZrString* member) {
  return IndexMembers(collection, behaviour, member, false);
}

// The batch of an index-member call: one storage transaction, every
// distinct usable object once (a later reference of it takes its code).
int ZrLocalDatabaseShell::IndexMembers(_ZrIndexedExecutableCollection* collection, int behaviour,
                                       const ZrString* member, bool enter) {
  if (collection == nullptr || member == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // The whole batch runs in the resource of the collection, so a collection without one is refused
  // by BeginBatch.
  ZrTransactionResource* resource = collection->GetResource();
  // 1.
  const int begun = BeginBatch(resource);
  // Nothing has been done and no reference has been given a code; the answer alone tells of the
  // failure.
  if (begun < 0) return begun;
  // 2.
  int result = 0;
  int failure = 0;  // unindex: the first negative code, given to every later object
  // The outcomes so far, one entry for each distinct object. They are searched from the front, so
  // the work grows with the square of their number.
  std::vector<std::pair<ZrRef, int>> done;
  for (uint32_t i = 0; i < collection->GetCount(); ++i) {
    _ZrExecutableReference* element = collection->ExecElement(i);
    if (!UsableForIndex(element)) continue;
    ZrRef ref;
    int code = 0;
    bool repeated = false;
    if (element->GetHolder() == nullptr || element->GetHolder()->GetZrRef(ref) != 0) {
      code = ERR_ZR_INVALID_PARAMETER;
    } else {
      for (const auto& entry : done)
        if (entry.first == ref) {
          // A repeated object takes the earlier code, a negative one included, and is neither
          // indexed nor removed a second time.
          code = entry.second;
          repeated = true;
        }
    }
    if (!repeated && code == 0) {
      if (!enter && failure < 0) {
        // After one failed removal the later objects are not tried. With answers 0 and -5 for the
        // first two, the third gets -5 without a call.
        code = failure;
      } else {
        // Built anew for each object and freed at the end of the block, after the administration
        // has used it.
        std::unique_ptr<ZrSimpleIndexDataStream> refs(RefStream(ref));
        void* key = nullptr;
        if (refs == nullptr) {
          code = ERR_ZR_OUT_OF_MEMORY;
        } else if (!enter) {
          code = UnIndexRef(ref, *member, refs.get());
        } else if (element->GetData() == nullptr || element->GetData()->GetData(zrstream::kIndexDataStream, key) != 0) {
          // Entering needs the key stream from the element's data; a removal manages with the
          // reference alone and does not get this far.
          code = ERR_ZR_ILLEGAL_CALL;
        } else {
          code = IndexRef(ref, *member, static_cast<ZrIndexDataStream*>(key), refs.get());
        }
        if (!enter && code < 0) failure = code;
      }
      // Recorded for failures too, so repeated references agree with each other. A reference that
      // could not be read is not recorded, as there is no object to find again.
      done.emplace_back(ref, code);
    }
    element->SetErrCode(code);
    // The skip warning does not count against the batch, and once the batch has failed no later
    // answer can soften that.
    if (code == 0 || code == WRN_ZR_HOOK_SKIP || result == ERR_ZR_APPLY) continue;
    // A failure under behaviour 1 does not end the loop: the remaining elements still get their
    // codes, and the batch is taken back afterwards as a whole.
    result = code < 0 && behaviour == 1 ? ERR_ZR_APPLY : WRN_ZR_APPLY;
  }
  // 3.
  if (result == ERR_ZR_APPLY) {
    // Nothing of the batch stays in the index, though elements that succeeded keep their code of
    // 0. The answer is what tells the caller that it was all undone.
    AbortBatch(resource);
    return ERR_ZR_APPLY;
  }
  const int committed = CommitBatch(resource);
  if (committed < 0) return committed;
  // Without behaviour 1 the successful part is committed. Codes of 0 and -5 then give the warning,
  // which takes precedence over a positive answer of the commit.
  return result != 0 ? result : committed;
}

// ---- Corrupted records

bool ZrLocalDatabaseShell::InRepair() {
  // True only while the current transaction carries the repair flag. A missing base, resource or
  // transaction counts as no repair.
  ZrTransactionResource* resource = base_ != nullptr ? base_->CurrentTransactionResource() : nullptr;
  ZrTransaction* transaction = resource != nullptr ? resource->GetTransaction() : nullptr;
  return transaction != nullptr && (transaction->GetFlags() & ZrTransaction::kRepair) != 0;
}

namespace {

// The record type that stands for a corrupted record between ReadCorruptedRecord and
// GetCorruptedRecord.
const int16_t kCorruptedType = -2;

}  // namespace

// The repair session of the base's repair resource in the current
// transaction; null outside one.
ZrRepairSession* ZrLocalDatabaseShell::RepairSession() {
  ZrTransactionResource* resource = base_ != nullptr ? base_->CurrentTransactionResource() : nullptr;
  // Gives null both for no resource and for one of another kind, so one test covers the two.
  auto* repair = dynamic_cast<ZrRepairTransactionResource*>(resource);
  return repair != nullptr ? repair->GetSession() : nullptr;
}

// The repair resource's corrupted-record table names each record by its
// number in the data file.
int ZrLocalDatabaseShell::FindCorruptedRecord(unsigned long identifier, unsigned long& block) {
  // Defined before the first return, so a failed search leaves block 0.
  block = 0;
  ZrTransactionResource* resource = base_ != nullptr ? base_->CurrentTransactionResource() : nullptr;
  auto* repair = dynamic_cast<ZrRepairTransactionResource*>(resource);
  if (repair == nullptr || repair->GetSession() == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  short kind = 0;
  return repair->FindRecord(identifier, block, kind);
}

int ZrLocalDatabaseShell::ReadCorruptedRecord(unsigned long block, MemFile& file, short& type) {
  type = 0;
  ZrRepairSession* session = RepairSession();
  if (session == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  const int read = session->GetCorruptedRecord(static_cast<uint32_t>(block), &file);
  // Set only after a read that did not fail. The caller relies on the 0 from the start to
  // recognise a record that was not delivered as corrupted.
  if (read >= 0) type = kCorruptedType;
  return read;
}

int ZrLocalDatabaseShell::GetCorruptedRecordIdentifiers(ZrRecordIdentifierList& list) {
  // Outside a repair this is an internal error. Inside one, but with a resource that has no repair
  // session, it is an answer of not implemented. The methods below that use a session directly
  // keep to the same order.
  if (!InRepair()) return ERR_ZR_INTERNAL;
  ZrRepairSession* session = RepairSession();
  if (session == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  std::vector<ZrCorruptedRecordId> found;
  const int result = session->GetCorruptedRecordIdentifiers(found);
  if (result < 0) return result;
  const int appended = list.AppendFound(found);
  // A failure to pass the list on outweighs the session's success; otherwise the session's own
  // answer is returned, positive ones included.
  return appended < 0 ? appended : result;
}

int ZrLocalDatabaseShell::GetCorruptedRecord(unsigned long identifier, MemFile& file) {
  if (!InRepair()) return ERR_ZR_INTERNAL;
  unsigned long block = 0;
  const int found = FindCorruptedRecord(identifier, block);
  if (found != 0) {
    // The file is emptied, so the caller does not mistake its earlier contents for the record.
    file.SetSizeZeroAndShrink(0);
    return found;
  }
  short type = 0;
  const int read = ReadCorruptedRecord(block, file, type);
  // A read of 0 has set the type to -2 and succeeds. A read of -336 leaves the type at 0, so it
  // ends as not corrupted with an empty file. Other codes go through the mapping of the base at
  // the end.
  if (read == 0 || read == -336) {
    if (type != -2) {
      file.SetSizeZeroAndShrink(0);
      return ERR_ZR_NOT_CORRUPTED;
    }
    return 0;
  }
  return base_ != nullptr ? base_->MapOperationalErrorCodes(read) : read;
}

int ZrLocalDatabaseShell::GetCorruptedRecordFromLog(unsigned long identifier, MemFile& file) {
  if (!InRepair()) return ERR_ZR_INTERNAL;
  ZrRepairSession* session = RepairSession();
  if (session == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  // Passes the identifier itself and not a block, so unlike GetCorruptedRecord it does not search
  // the record table first.
  return session->GetCorruptedRecordFromLog(static_cast<uint32_t>(identifier), &file);
}

// Hands the repaired contents to the session, which is reachable only inside a repair transaction.
int ZrLocalDatabaseShell::StoreRepairedRecord(unsigned long identifier, MemFile& file) {
  if (!InRepair()) return ERR_ZR_INTERNAL;
  ZrRepairSession* session = RepairSession();
  if (session == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  return session->StoreRepairedRecord(static_cast<uint32_t>(identifier), file);
}

int ZrLocalDatabaseShell::DeleteCorruptedRecord(unsigned long identifier) {
  if (!InRepair()) return ERR_ZR_INTERNAL;
  ZrRepairSession* session = RepairSession();
  if (session == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  return session->DeleteCorruptedRecord(static_cast<uint32_t>(identifier));
}

// Belongs to the repair session like the record methods, so outside a repair the call is refused
// and the session is not asked.
int ZrLocalDatabaseShell::SupressTruncateLogFile() {
  if (!InRepair()) return ERR_ZR_INTERNAL;
  ZrRepairSession* session = RepairSession();
  if (session == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  return session->SupressTruncateLogFile();
}

// ---- Delete

namespace {

// The answer of a nested level: a positive one below 2000 counts as 0.
int LevelAnswer(int answer) { return answer > 0 && answer < 2000 ? 0 : answer; }

// A transaction object alone does not count; its level has to be above 0. This decides whether
// implicit work nests in the caller's transaction or gets a batch of its own.
bool HasOpenTransaction(ZrTransactionResource* resource) {
  return resource->GetTransaction() != nullptr && resource->GetLevel() > 0;
}

}  // namespace

// Begin, commit and abort each decide anew whether a transaction is open. Nothing in between may
// therefore open or end one on the resource, or the end would go to the wrong side.
int ZrLocalDatabaseShell::BeginImplicit(ZrTransactionResource* resource) {
  if (resource == nullptr) return ERR_ZR_NO_RESOURCE;
  // The level number that a nested begin may answer is no warning: 1 becomes 0, while 2000 and
  // above or a negative code pass unchanged.
  if (HasOpenTransaction(resource)) return LevelAnswer(resource->GetTransaction()->Begin());
  return BeginBatch(resource);
}

int ZrLocalDatabaseShell::CommitImplicit(ZrTransactionResource* resource) {
  if (resource == nullptr) return ERR_ZR_NO_RESOURCE;
  if (HasOpenTransaction(resource)) return LevelAnswer(resource->GetTransaction()->Commit());
  return CommitBatch(resource);
}

int ZrLocalDatabaseShell::AbortImplicit(ZrTransactionResource* resource) {
  if (resource == nullptr) return ERR_ZR_NO_RESOURCE;
  // In the caller's transaction the abort goes to that transaction and not to a batch, so it
  // concerns the caller's own work as well.
  if (HasOpenTransaction(resource)) return LevelAnswer(resource->GetTransaction()->Abort());
  AbortBatch(resource);
  return 0;
}

int ZrLocalDatabaseShell::DeleteRef(ZrRef& ref, ZrDepthMode depth, unsigned short workspace) {
  if (admin_ == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  ZrBucket* bucket = nullptr;
  // Deletes without a lock or watch request; the release that goes with a deletion is done for the
  // whole collection at the end of Delete.
  return admin_->Delete(ref, depth, nullptr, nullptr, workspace, bucket);
}

// Works in one of two ways. Behaviour 1 puts the whole collection under one transaction, so a
// failure undoes it all. Otherwise each reference has its own, and a failure costs only that
// reference. With one failing reference in three, the first way deletes none and the second
// deletes two.
int ZrLocalDatabaseShell::Delete(_ZrExecutableCollection* collection, int behaviour, ZrDepthMode depth,
                                 const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  if (collection == nullptr) return ERR_ZR_INVALID_PARAMETER;
  // 1.
  ZrTransactionResource* resource = collection->GetResource();
  const bool spanning = behaviour == 1;
  if (spanning) {
    const int begun = BeginImplicit(resource);
    // Under one transaction a failed beginning ends the call before any reference has been
    // touched.
    if (begun < 0) return begun;
  }
  // 2.
  const unsigned short workspace = ZrWorkspace::MarksDeletes(base_);
  int result = 0;
  bool stopped = false;
  for (uint32_t i = 0; i < collection->GetCount(); ++i) {
    _ZrExecutableReference* element = collection->ExecElement(i);
    if (!Usable(element, false)) continue;
    if (stopped) {
      // Tells the references after a failure that they were not tried. Those before it keep their
      // codes, although the abort below takes their deletion back.
      element->SetErrCode(ERR_ZR_EARLIER_ERROR);
      continue;
    }
    ZrRef ref;
    int code;
    if (element->GetHolder()->GetZrRef(ref) != 0 || ref.IsInvalid()) {
      code = ERR_ZR_INVALID_PARAMETER;
    } else if (!spanning && (code = BeginImplicit(resource)) < 0) {
      // the reference's own transaction did not begin
    } else {
      code = DeleteRef(ref, depth, workspace);
      if (!spanning) {
        if (code >= 0) {
          const int committed = CommitImplicit(resource);
          // The object counts as deleted only once its own transaction is committed, so a failed
          // commit replaces the code of the deletion. A positive answer of the commit is dropped.
          if (committed < 0) code = committed;
        } else {
          // Reached only when the own transaction has begun; a failed beginning is caught one
          // branch earlier and has nothing to abort.
          AbortImplicit(resource);
        }
      }
    }
    element->SetErrCode(code);
    if (code != 0 && result == 0) result = WRN_ZR_APPLY;
    if (code < 0 && spanning) {
      result = ERR_ZR_APPLY;
      stopped = true;
    }
  }
  // 3.
  if (spanning) {
    if (result == ERR_ZR_APPLY) {
      AbortImplicit(resource);
    } else {
      const int committed = CommitImplicit(resource);
      // Replaces even the warning, because with a failed commit none of the deletions stands.
      if (committed < 0) result = committed;
    }
  }
  // 4.
  if (result >= 0 && ((lock != nullptr && lock->GetMode() != NONE) || (watch != nullptr && watch->watchMode != 0))) {
    // The release comes after the commit, so the locks cover the deletion up to its end. It is
    // left out after a failure, and it overwrites the codes of the references it handles.
    const int released = UnlockWatch(collection, 0, lock, watch);
    // A warning from the deletion is kept; the answer of the release shows only when the deletion
    // had none.
    if (result == 0) result = released;
  }
  return result;
}

int ZrLocalDatabaseShell::PostDelete(int result, _ZrExecutableCollection* collection, int) {
  // A failed deletion leaves the objects in memory attached to their surrogates, so there is
  // nothing to clean up.
  if (result < 0 || collection == nullptr) return result;
  ZrMgr* manager = admin_ != nullptr ? admin_->GetZrMgr() : nullptr;
  if (manager == nullptr) return result;
  ZrObjectSpace& space = manager->GetObjectSpace(collection->GetResource());
  // Held over the whole loop, which the list search inside depends on. No path may return before
  // the unlock.
  space.Lock();
  for (uint32_t i = 0; i < collection->GetCount(); ++i) {
    _ZrExecutableReference* element = collection->ExecElement(i);
    ZrRef ref;
    if (!Usable(element, false) || element->GetHolder()->GetZrRef(ref) != 0) continue;
    ZrPtr2SurrTuple* tuple = nullptr;
    int found = 0;
    space.nts_IsInList(ref.id, tuple, found);
    // Only the pointer to the object is cleared. The entry stays in the list and the object itself
    // is not freed, so a later search finds the surrogate without an object.
    if (found != 0 && tuple != nullptr) tuple->object = nullptr;
  }
  space.Unlock();
  return result;
}

// ---- Seals

int ZrLocalDatabaseShell::VerifySeal(ZrSealVerifyDataList* list, const ZrLockSpec* writeLock,
                                     const ZrLockSpec* readLock, ZrLList* results) {
  if (admin_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  if (list == nullptr || results == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrTransactionResource* resource = base_ != nullptr ? base_->CurrentTransactionResource() : nullptr;
  constexpr uint16_t kReadFlag = 0x1;
  constexpr uint16_t kWriteFlag = 0x2;
  int answer = 0;
  ZrBucket* bucket = nullptr;
  // Delivers one result per entry in the order of the list, so result i belongs to entry i. A null
  // entry ends the walk early, and the results are then shorter than the list.
  for (uint32_t i = 0; i < list->GetCount(); ++i) {
    const ZrSealVerifyData* entry = list->At(i);
    if (entry == nullptr) break;
    // The administration's check takes the lock of an entry marked 0x2.
    ZrSealVerifyData check = *entry;
    // The write flag wins over the read flag: an entry with 0x3 gets the write lock. With neither
    // flag, or with a null lock passed for it, the entry is verified without one.
    const ZrLockSpec* lock = (entry->flags & kWriteFlag) != 0   ? writeLock
                             : (entry->flags & kReadFlag) != 0 ? readLock
                                                                : nullptr;
    check.flags = lock != nullptr ? kWriteFlag : 0;
    int32_t result = admin_->VerifySeal(resource, check, lock, nullptr, bucket);
    // The results gathered so far stay in the list when it cannot take another.
    if (results->Insert(results->GetCount(), &result) != 0) return ERR_ZR_OUT_OF_MEMORY;
    // A single failed seal turns the answer into the warning and does not stop the others from
    // being verified.
    if (result != 0) answer = WRN_ZR_APPLY;
  }
  return answer;
}

// ---- Preload

// The named access pattern is the resource's active one while the buffers
// are read; the pattern active before comes back afterwards.
int ZrLocalDatabaseShell::PreLoad(_ZrIndexedExecutableCollection* collection, const ZrLockSpec* lock,
                                  const ZrWatchSpec* watch, int behaviour, ZrPCBufCollection* buffers,
                                  const ZrString* pattern, unsigned short force) {
  if (collection == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrTransactionResource* resource = collection->GetResource();
  if (resource == nullptr && base_ != nullptr) resource = base_->CurrentTransactionResource();
  ZrClassDict* dictionary = admin_ != nullptr ? admin_->GetDictionary() : nullptr;
  // The pattern is switched only when each part is there: a resource, a dictionary with a pattern
  // directory and a name that is not empty. Otherwise the buffers are read under the pattern
  // already active.
  const bool switching = resource != nullptr && dictionary != nullptr && dictionary->GetAccessPatternDir() != nullptr &&
                         pattern != nullptr && !pattern->IsEmpty();
  // Read before the activation, which would overwrite it.
  const unsigned short saved = resource != nullptr ? resource->GetActiveAccessPatternId() : 0;
  if (switching) {
    const int activated = admin_->ActivateAccessPattern(resource, *pattern);
    if (activated < 0) {
      // A failed activation may have changed the active pattern already, so the saved one is put
      // back on this path too.
      resource->SetActiveAccessPatternId(saved);
      return activated;
    }
  }
  // A force of 0 reads in mode 1, flag 0x04; any other value in mode 2, flags 0x0C.
  const int result = GetObjectBuffer(collection, lock, watch, behaviour, buffers, force != 0 ? 2 : 1);
  // Put back whatever the read answered, so the pattern never outlasts the call.
  if (switching) resource->SetActiveAccessPatternId(saved);
  return result;
}

// ---- Rights of requests

namespace {

// The client is known through the transaction. Without one the answer is null, and the
// administration's check has to decide what that means.
const ZrClient* ClientOfResource(ZrTransactionResource* resource) {
  ZrTransaction* transaction = resource != nullptr ? resource->GetTransaction() : nullptr;
  return transaction != nullptr ? transaction->GetClient() : nullptr;
}

}  // namespace

// Walks the collection before anything is written and answers with the first code that is not 0.
// Without an administration, without a collection or with authorization switched off there is
// nothing to check.
int ZrDatabaseShell::CheckClassWrite(_ZrExecutableCollection* collection) {
  ZrAdmin* admin = base_ != nullptr ? base_->GetAdmin() : nullptr;
  if (admin == nullptr || collection == nullptr || admin->AuthorizationEnabled() == 0) return 0;
  ZrTransactionResource* resource = collection->GetResource();
  // A collection that brings no resource is judged by the client of the base's current one.
  const ZrClient* client = ClientOfResource(resource != nullptr ? resource : base_->CurrentTransactionResource());
  for (uint32_t i = 0; i < collection->GetCount(); ++i) {
    _ZrReference* element = collection->Element(i);
    ZrRef ref;
    // An element whose reference cannot be read names no class, so it is passed over here and left
    // to the operation itself.
    if (element == nullptr || element->GetHolder() == nullptr || element->GetHolder()->GetZrRef(ref) < 0) continue;
    const int result = admin->CheckClassRight(client, ref.classId, 2);
    if (result != 0) return result;
  }
  return 0;
}

// The check behind the administration operations on a database shell. A shell without an
// administration has no rights to enforce and answers 0.
int ZrDatabaseShell::CheckAdministration() {
  ZrAdmin* admin = base_ != nullptr ? base_->GetAdmin() : nullptr;
  if (admin == nullptr) return 0;
  return admin->CheckAdministrationRight(ClientOfResource(base_->CurrentTransactionResource()));
}

// The opposite default to CheckAdministration: without an administration nobody can vouch for the
// peer, so the answer is a refusal.
int ZrDatabaseShell::CheckReplicationPeer() {
  ZrAdmin* admin = base_ != nullptr ? base_->GetAdmin() : nullptr;
  if (admin == nullptr) return ERR_ZR_NO_RIGHT;
  return admin->CheckReplicationRight(ClientOfResource(base_->CurrentTransactionResource()));
}
