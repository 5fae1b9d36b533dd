// The operations of the administration object that the base class itself
// answers: construction and destruction, the stamp data, the current user,
// the event dispatch to the database's and the process's listeners, the
// reconnect server, the password transform and the database-file test.
#include "zradmin.h"

#include "adam.h"
#include "zrbase.h"
#include "zrbaseloc.h"
#include "zrbucket.h"
#include "zrlockfile.h"
#include "zrchecker.h"
#include "zrevent.h"
#include "zrmgr.h"
#include "zrpwhash.h"
#include "zrroot.h"
#include "zrsessioncodes.h"
#include "zrtempsurrs.h"
#include "zrthrmgr.h"

// Gives an administration object its default answers. Calls the base class can serve work on the
// stamp data, user fields, dispatcher and ZrMgr that the object holds; many others do nothing and
// return 0 or null, or refuse with a code such as ERR_ZR_NOT_IMPLEMENTED. Events go to the
// object's own dispatcher first and then to the process-wide one. Lock-file calls first turn a
// base into its data file path and stop if that fails.
ZrTransactionBound::~ZrTransactionBound() = default;

// ---- Stamp data

ZrAdminStampData::ZrAdminStampData()
    : time1(ZrDateTime::Null()), time2(ZrDateTime::Null()), time3(ZrDateTime::Null()) {}

// Both directions of the stamp exchange, GetAdminStampData and SetZrAdminStampData, go through
// this copy, so a field added to the struct must be added here too or it is silently dropped.
void ZrAdminStampData::CopyFrom(const ZrAdminStampData& other) {
  versions = other.versions;
  objectId = other.objectId;
  time1 = other.time1;
  time2 = other.time2;
  word1 = other.word1;
  time3 = other.time3;
  word2 = other.word2;
}

// ---- Construction

ZrAdmin::ZrAdmin(ZrBase* base, unsigned short openFlags)
    : ZrComReg(base, kRegistration),
      dispatcher_(new ZrEventMessageDispatcher),
      stampData_(new ZrAdminStampData),
      base_(base),
      openFlags_(openFlags) {
  // The limit becomes the start of the temporary surrogates moved back by one, so the start value
  // itself already lies beyond it.
  userSurrLimit_ = StartOfTempSurrs();
  userSurrLimit_ += static_cast<short>(-1);
  // Made last because it receives this: the dispatcher, stamp data and base pointer are set by
  // now. The derived part is not yet constructed, so a virtual call from here would reach only the
  // bodies of this class.
  mgr_ = new ZrMgr(this, openFlags);
}

ZrAdmin::~ZrAdmin() {
  state_ = 0;
  // Deinit runs while the dispatcher and stamp data still exist. A ZrLocalAdmin has already taken
  // itself out of mgr_ by then, since derived destructors run first.
  if (mgr_ != nullptr) mgr_->Deinit();
  delete mgr_;
  mgr_ = nullptr;
  delete dispatcher_;
  delete stampData_;
  // The map holds plain owning pointers, so its own destruction would not free the rights objects.
  for (auto& entry : clientRights_) delete entry.second;
  if (transactionBound_ != nullptr) {
    transactionBound_->Release();
    delete transactionBound_;
  }
}

void ZrAdmin::GetName1(ZrString& name) { name = ""; }

// ---- Bodies of the table

int ZrAdmin::Sync(ZrCollectList*) { return 0; }


int ZrAdmin::CloseBase() {
  ZrRoot* root = ZrBase::ZARN();
  return root != nullptr ? root->UngetBase(base_) : ERR_ZR_NOT_INITIALISED;
}

int ZrAdmin::GetDictVersInfo(ZrDictVersInfo& info) {
  info = stampData_->versions;
  return 0;
}

// Writes into the same stamp that SetZrAdminStampData replaces as a whole, so the later of the two
// calls wins.
int ZrAdmin::SetDictVersInfo(const ZrDictVersInfo& info) {
  stampData_->versions = info;
  return 0;
}

// The id is written even on failure; a user id of 0 means that nobody is logged in.
int ZrAdmin::GetCurrentUser(short& id) {
  id = userId_;
  return userId_ == 0 ? ERR_ZR_NOT_LOGGED_IN : 0;
}

int ZrAdmin::GetCurrentUser(ZrString& name, short& id) {
  name = userName_;
  return GetCurrentUser(id);
}


// Success with a null service: callers must test the pointer and not just the result.
int ZrAdmin::GetIndexService(const ZrString&, ZrIndexService*& service) {
  service = nullptr;
  return 0;
}

int ZrAdmin::AcquireIndexService(const ZrString& name, unsigned short, ZrIndexService*& service,
                                 unsigned short& loaded) {
  loaded = 0;
  return GetIndexService(name, service);
}

int ZrAdmin::ReleaseIndexService(const ZrString&) { return 0; }
ZrDBIdxDescList* ZrAdmin::GetDBIdxDescList() { return nullptr; }

int ZrAdmin::BeginSessionCollect() { return 0; }
int ZrAdmin::EndSessionCollect() { return 0; }
int ZrAdmin::CancelSessionCollect() { return 0; }
int ZrAdmin::PrepareSessionTransaction(Resource) { return 0; }
int ZrAdmin::BeginSessionTransaction(Resource) { return 0; }
int ZrAdmin::CommitSessionTransaction(Resource) { return 0; }
int ZrAdmin::AbortSessionTransaction(Resource) { return 0; }
int ZrAdmin::DeleteSessionTransaction(Resource) { return 0; }

int ZrAdmin::IsStored(Resource resource, const ZrRef& ref) {
  // A reference whose id has both halves zero names no object, so it is answered without a lookup.
  if (base_ == nullptr || (ref.id.low == 0 && ref.id.high == 0)) return 0;
  if (resource == nullptr) resource = base_->CurrentTransactionResource();
  // The bucket's record-id lookup: a stored object has a record id.
  ZrBucket* bucket = nullptr;
  // A failed bucket lookup counts as not stored, so a result of 0 does not tell an error from an
  // absent object.
  if (GetBucket(ref.classId, bucket) != 0 || bucket == nullptr) return 0;
  ZrRef found = ref;
  // Clearing the record id in a copy spares the caller's reference and makes a nonzero value
  // afterwards proof that the lookup supplied it. A stale id in ref would otherwise count as
  // stored.
  found.id.base = 0;
  if (bucket->RefreshObjRef(resource, found) != 0) return 0;
  return found.id.base != 0 ? 1 : 0;
}

int ZrAdmin::GetDictionaryServer(ZrString& server) {
  if (base_ != nullptr) server = base_->GetServer();
  return 0;
}

int ZrAdmin::Dispatch(const ZrEvent* event) {
  int own = dispatcher_ != nullptr ? dispatcher_->Dispatch(event) : 0;
  ZrEventMessageDispatcher* process = ZrEventMessageDispatcher::GetDispatcher();
  // The process-wide listeners get the event whatever the object's own dispatcher returned; a
  // missing dispatcher contributes 0.
  int shared = process != nullptr ? process->Dispatch(event) : 0;
  return CombineDispatch(own, shared);
}

int ZrAdmin::InterestedListener(int code, unsigned long type) {
  // The sign of the code picks the family: -5 gives 1, 0 gives 4 and 12 gives 2. The variable must
  // stay unsigned long, because an int would select this same overload again and recurse.
  unsigned long family = code < 0 ? 1 : (code == 0 ? 4 : 2);
  return InterestedListener(family, type);
}

int ZrAdmin::InterestedListener(unsigned long family, unsigned long type) {
  // TypeRequested takes the type before the family, the reverse of this method's own order.
  if (dispatcher_ != nullptr &&
      dispatcher_->TypeRequested(static_cast<uint32_t>(type), static_cast<uint32_t>(family)) != 0)
    return 1;
  ZrEventMessageDispatcher* process = ZrEventMessageDispatcher::GetDispatcher();
  if (process != nullptr &&
      process->TypeRequested(static_cast<uint32_t>(type), static_cast<uint32_t>(family)) != 0)
    return 1;
  return 0;
}

ZrScheduler* ZrAdmin::GetScheduler() { return nullptr; }

int ZrAdmin::MakeRepairResource(ZrTransactionResource*& resource, ZrBase*, ZrObjectSpace*) {
  resource = nullptr;
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrAdmin::ForceNoRecovery() { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrAdmin::IsReplicationEnabled() { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrAdmin::EnableReplication() { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrAdmin::DisableReplication() { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrAdmin::AddReplicationAgent(ZrReplicatorDesc&, unsigned long) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrAdmin::ModReplicationAgent(ZrReplicatorDesc&, unsigned long) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrAdmin::DelReplicationAgent(unsigned long, unsigned long) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrAdmin::GetReplicationAgent(unsigned long&, ZrReplicatorDesc&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrAdmin::RestoreBackup(ZrRestoreDesc&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrAdmin::SwitchBackup(ZrString&, ZrString&, unsigned short) { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrAdmin::SetReconnectServer(const ZrString& server, int) {
  reconnectServer_ = server;
  return 0;
}

int ZrAdmin::HandleBroadcast(const ZrString&) { return 0; }

int ZrAdmin::AllocateSurrogatesVia(ZrSurrogateFactory*) { return ERR_ZR_ILLEGAL_CALL; }

int ZrAdmin::FetchLocalSurrs(ZrObjId& next, short) {
  next = ZrObjId();
  return ERR_ZR_ILLEGAL_CALL;
}

int ZrAdmin::PreventTidSidModChange(unsigned short) { return 0; }

int ZrAdmin::SetOpenMode(unsigned short previous, unsigned short mode) {
  // The previous mode must equal 516 exactly: 516 with mode 2 makes the call, while 516 with mode
  // 8 or 518 with mode 2 does not. The result of the call is dropped.
  if (previous == 516 && (mode & 0x06) != 0) PreventTidSidModChange(0);
  return 0;
}

// ---- Non-virtual operations

int ZrAdmin::GetBucket(const ZrClassId& classId, ZrBucket*& bucket) {
  bucket = nullptr;
  return mgr_ != nullptr ? mgr_->GetBucket(classId, bucket, 1) : ERR_ZR_NOT_IMPLEMENTED;
}

const ZrString& ZrAdmin::GetReconnectServer() {
  // Filled in on first demand for a remote base and then kept. Setting an empty name through
  // SetReconnectServer brings this fallback back.
  if (reconnectServer_.IsEmpty() && base_ != nullptr && base_->GetCommMode() == ZrCommRemote)
    reconnectServer_ = base_->GetServer();
  return reconnectServer_;
}

int ZrAdmin::CheckUnlockMode(Lock lock) {
  // A Lock may carry a marker value instead of an address, so both null and the mark are ruled out
  // before GetMode is called.
  const bool given = lock != nullptr && lock != reinterpret_cast<Lock>(ZR_NO_SPEC_MARK);
  // Only bit 0x8 is refused: mode 9 fails, while mode 1015 (0x3F7) passes because that bit is
  // clear.
  return given && (lock->GetMode() & 0x8) != 0 ? ERR_ZR_LOCK_MODE_NOT_ALLOWED : 0;
}

ZrString ZrAdmin::Crypt(ZrString& password) {
  // The guard is destroyed only after the returned string has been built, so the whole transform
  // runs within its lifetime.
  CSChecker guard("ZrCrypt", ZrThreadMgr::ZrCSCrypt, ZrRoot::ThreadMgr());
  ZrPasswordHash hash;
  const char* text = password.StrGet();
  return ZrString(hash.Transform(text != nullptr ? text : "").c_str());
}

int ZrAdmin::IsZARNFile(const ZrString& name) {
  // The name stands for its physical file until the database file
  // locations resolve logical names.
  const char* path = name.StrGet();
  if (path == nullptr || path[0] == 0) return 1;
  // The ADAM call reports a match as 0, so its answer is turned round into 1 for yes.
  return ADAM::IsZARNFile(path) == 0 ? 1 : 0;
}

namespace {

// The data file of a base's database, through its location.
int DataFileOf(ZrBase* base, ZrString& path) {
  if (base == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrBaseLocation location(base);
  return location.Resolve(path, base->GetPhysicalName());
}

}  // namespace

int ZrAdmin::GetLockFileInfo(ZrBase* base, ZrLockFileInfo& info) {
  ZrString path;
  int result = DataFileOf(base, path);
  if (result != 0) return result;
  ZrLockFileInfo* read = nullptr;
  result = GetLockFileInfoByPath(path, read);
  while (read != nullptr && read->First() != nullptr) {
    ZrLinkedListItem* app = read->First();
    // The item leaves one list before it joins the other, so deleting read afterwards finds it
    // empty. Entries already in info stay, as new ones are appended.
    read->RemoveFirst();
    info.Append(app);
  }
  delete read;
  return result;
}

int ZrAdmin::RemoveDatabaseLockFile(ZrBase* base) {
  ZrString path;
  int result = DataFileOf(base, path);
  return result != 0 ? result : RemoveLockFile(path);
}

int ZrAdmin::IsLockFilePresent(ZrBase* base) {
  ZrString path;
  // A path that cannot be resolved is reported as no lock file, and the error code is lost.
  return DataFileOf(base, path) != 0 ? 0 : LockFilePresent(path);
}


void ZrAdmin::GetAdminStampData(ZrAdminStampData& data) const { data.CopyFrom(*stampData_); }

void ZrAdmin::SetZrAdminStampData(const ZrAdminStampData& data) { stampData_->CopyFrom(data); }
