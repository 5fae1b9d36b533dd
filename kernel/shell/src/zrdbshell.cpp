// The database and server-administration shells: the defaults of the
// abstract shells, Synchronize over the base's thread manager, and the
// local shells that run operations in the process.
#include "zrdbshell.h"

#include "zradminl.h"
#include "zrassert.h"
#include "zrbase.h"
#include "zrdate.h"
#include "zrerrcodes.h"
#include "zrobjcodes.h"
#include "zrsessioncodes.h"
#include "zrstoragecodes.h"
#include "zrrefer.h"
#include "zrstring.h"
#include "zrthrmgr.h"

namespace {

// Bit i of a Synchronize mask selects critical section kSections[i].
const unsigned long kSections[24] = {0, 11, 1, 2, 23, 20, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 3, 21, 24};
constexpr unsigned long kReaderBit = 0x40000000;
constexpr unsigned long kWriterBit = 0x80000000;

}  // namespace

ZrDatabaseShell::~ZrDatabaseShell() = default;

unsigned long ZrDatabaseShell::SectionOfBit(unsigned bit) { return bit < 24 ? kSections[bit] : 0; }

int ZrDatabaseShell::Synchronize(unsigned long mask, ZrBeginEnd what, const char* name) {
  if (what == ZrBegin) {
    if ((mask & kWriterBit) != 0) BeginWriter(name);
    if ((mask & kReaderBit) != 0) BeginReader(name);
    for (unsigned bit = 0; bit < 24; ++bit)
      if ((mask & (1UL << bit)) != 0) BeginSection(kSections[bit], name);
  } else {
    for (unsigned bit = 0; bit < 24; ++bit)
      if ((mask & (1UL << bit)) != 0) EndSection(kSections[bit], name);
    if ((mask & kReaderBit) != 0) EndReader(name);
    if ((mask & kWriterBit) != 0) EndWriter(name);
  }
  return 0;
}

namespace {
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
int ZrDatabaseShell::GetReplicationInlet(ZrInlet*& inlet) {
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
  path = ZrString("");
  schema = ZrString("");
  created.SetNullValue();
  modified.SetNullValue();
  transactionStamp = 0;
  storageStamp = 0;
  openCount = 0;
  return ERR_ZR_ILLEGAL_CALL;
}

int ZrCheckRequestedDatabaseName(const ZrString& name) {
  const char* text = name.StrGet();
  if (text == nullptr) return 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at == '/' || *at == '\\') return ERR_ZR_NO_DATABASE_FILES;
    if (at[0] == '.' && at[1] == '.') return ERR_ZR_NO_DATABASE_FILES;
  }
  return 0;
}

// ---- The local shells

int ZrLocalDatabaseShell::Test(ZrString& text) {
  text += ZrString(" local");
  return 0;
}

int ZrLocalDatabaseShell::ExecuteOperation(ZrShellOperation* operation) {
  ZrLocalServerAdminShell server;
  const int pre = operation->PreCall(this);
  operation->SetPreCallResult(pre);
  if (pre == 4002) {
    operation->SetPreCallResult(0);
  } else {
    int result = pre < 0 ? pre : operation->Execute(&server, this);
    if (result == 0) result = pre;
    operation->SetResult(result);
  }
  operation->PostCall(this);
  return operation->GetResult();
}

int ZrLocalDatabaseShell::EvalLockWatch(const ZrLockSpec*&, const ZrWatchSpec*&) { return 0; }

int ZrLocalDatabaseShell::ControlRecovery(int on) {
  if (admin_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  return on != 0 ? admin_->EnableRecovery() : admin_->DisableRecovery();
}

int ZrLocalDatabaseShell::ConfigureRecovery(int configure, ZrParameterSet* parameters) {
  if (admin_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  if (configure == 0) return admin_->GetRecoveryConfiguration(parameters);
  if (parameters == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return admin_->ConfigureRecovery(*parameters);
}

namespace {

// The per-reference protocol: references whose pre-call code is negative
// or 4103, or whose code is negative, keep their codes.
bool Usable(_ZrExecutableReference* element, bool skipHookSkip) {
  if (element->GetPreErrCode() < 0 || element->GetPreErrCode() == WRN_ZR_HOOK_SKIP) return false;
  if (element->GetErrCode() < 0) return false;
  return !(skipHookSkip && element->GetErrCode() == WRN_ZR_HOOK_SKIP);
}

bool AsksNothing(const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  return (lock == nullptr || lock->GetMode() == NONE) && (watch == nullptr || watch->watchMode == 0);
}

}  // namespace

int ZrLocalDatabaseShell::LockWatch(_ZrExecutableCollection* collection, int behaviour, const ZrLockSpec* lock,
                                    const ZrWatchSpec* watch) {
  if (lock != nullptr && lock->GetMode() == NONE) lock = nullptr;
  if (watch != nullptr && watch->watchMode == 0) watch = nullptr;
  if (AsksNothing(lock, watch)) return 0;
  int result = 0;
  bool stopped = false;
  uint32_t failed = collection->GetCount();
  for (uint32_t i = 0; i < collection->GetCount(); ++i) {
    _ZrExecutableReference* element = collection->ExecElement(i);
    if (!Usable(element, true)) continue;
    if (stopped) {
      element->SetErrCode(ERR_ZR_EARLIER_ERROR);
      continue;
    }
    ZrRef ref;
    const ZrWatchSpec empty;
    ZrWatchSpec copy = watch != nullptr ? *watch : empty;
    int code;
    if (element->GetHolder()->GetZrRef(ref) != 0 || ref.IsInvalid()) {
      code = ERR_ZR_INVALID_PARAMETER;
    } else {
      if (copy.watched.IsInvalid()) copy.watched = ref;
      code = LockWatchRef(ref, lock, watch != nullptr ? &copy : nullptr);
    }
    element->SetErrCode(code);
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
      if (!Usable(element, true)) continue;
      ZrRef ref;
      if (element->GetHolder()->GetZrRef(ref) == 0 && !ref.IsInvalid()) UnlockWatchRef(ref, lock, watch);
      element->SetErrCode(ERR_ZR_EARLIER_ERROR);
    }
  }
  return result;
}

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
    element->SetErrCode(code);
    if (code != 0) result = WRN_ZR_APPLY;
  }
  return result;
}

int ZrDatabaseShell::GetObjectBuffer(_ZrIndexedExecutableCollection*, const ZrLockSpec*, const ZrWatchSpec*, int,
                                     ZrPCBufCollection*, int) {
  return ERR_ZR_NOT_IMPLEMENTED;
}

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

int ZrLocalDatabaseShell::FetchBuffer(ZrRef&, const ZrLockSpec*, const ZrWatchSpec*, ZrPCBufCollection*, unsigned) {
  return ERR_ZR_NOT_IMPLEMENTED;
}

int ZrLocalDatabaseShell::LockWatchRef(ZrRef& ref, const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  return admin_ != nullptr ? admin_->LockWatch(ref, lock, watch) : ERR_ZR_NOT_IMPLEMENTED;
}

int ZrLocalDatabaseShell::UnlockWatchRef(ZrRef& ref, const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  return admin_ != nullptr ? admin_->UnlockWatch(ref, lock, watch, nullptr) : ERR_ZR_NOT_IMPLEMENTED;
}

int ZrLocalDatabaseShell::GetObjectBuffer(_ZrIndexedExecutableCollection* collection, const ZrLockSpec* lock,
                                          const ZrWatchSpec* watch, int behaviour, ZrPCBufCollection* buffers,
                                          int mode) {
  const ZrLockSpec defaultLock;
  const ZrWatchSpec defaultWatch;
  const ZrLockSpec lockCopy = lock != nullptr ? *lock : defaultLock;
  const ZrWatchSpec watchCopy = watch != nullptr ? *watch : defaultWatch;
  const unsigned flags = ReadFlags(mode);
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
    int* recorded = nullptr;
    if (element->GetHolder()->GetZrRef(ref) != 0 || ref.IsInvalid()) {
      code = ERR_ZR_INVALID_PARAMETER;
    } else if (collection->IndexInsert(ref, element, &recorded) == 1) {
      code = FetchBuffer(ref, &lockCopy, &watchCopy, buffers, flags);
      *recorded = code;
    } else {
      code = *recorded;
      if (code >= 0) {
        const int applied = LockWatchRef(ref, &lockCopy, &watchCopy);
        if (applied != 0 && applied != code) ZARN_assert("(xErr == 0) || (xErr == *pResult)", "src\\zrlshell", 1126);
      }
    }
    if (mode == 5) {
      if (code == -2017) element->SetErrCode(WRN_ZR_HOOK_SKIP);
      continue;
    }
    element->SetErrCode(code);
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

// Opening a database for its information needs the storage-level open of
// the administration object, which this shell does not reach yet; a name
// that could leave the database directory is refused first.
int ZrLocalServerAdminShell::GetDatabaseInformation(const ZrString& name, const ZrEncryptionDesc* encryption,
                                                    ZrString& path, ZrDateTime& created,
                                                    unsigned long& transactionStamp, unsigned long& storageStamp,
                                                    ZrDateTime& modified, ZrDictVersInfo* version, ZrString& schema,
                                                    unsigned long& openCount) {
  ZrServerAdminShell::GetDatabaseInformation(name, encryption, path, created, transactionStamp, storageStamp,
                                             modified, version, schema, openCount);
  if (IsServer() != 0) {
    const int checked = ZrCheckRequestedDatabaseName(name);
    if (checked != 0) return checked;
  }
  return ERR_ZR_NOT_IMPLEMENTED;
}
