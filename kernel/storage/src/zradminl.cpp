// The local administration object: construction and destruction of its
// parts in their order, the I/O router, and the local bodies that need no
// layer beyond this one: the flush of the data and index files and the
// record forwarders of the shell and the repair resource, and the locks
// of every object. Refresh, the administration's transaction brackets and
// its own Store and PreLoad are not offered locally and answer -2999.
#include "zradminl.h"

#include "zrbuckl.h"
#include "zrmetatype.h"
#include "zrmetatype.h"
#include "zrmgr.h"

#include <new>

#include "adam.h"
#include "zraccdir.h"
#include "zrallset.h"
#include "zrclassdict.h"
#include "zrassert.h"
#include "zrbase.h"
#include "zrdbshell.h"
#include "zrbuckl.h"
#include "zrencrypt.h"
#include "zrevent.h"
#include "zrexcmgr.h"
#include "zrinlet.h"
#include "zrmgr.h"
#include "zridxservlist.h"
#include "zrobjdesc.h"
#include "zrobjmgr.h"
#include "zrobjmgrdoor.h"
#include "zrobjstate.h"
#include "zrrepswitch.h"
#include "zrsessioncodes.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrwatch.h"

// ---- I/O router

ZrIORouter::ZrIORouter(ZrExcept* except, ZrLocalAdmin* admin) : except_(except), admin_(admin) {}

ZrIORouter::~ZrIORouter() = default;

int ZrIORouter::Enter() { return except_ != nullptr ? except_->ActionStarting() : 0; }

int ZrIORouter::Leave() { return except_ != nullptr ? except_->ActionTerminated() : 0; }

int ZrIORouter::Progress(int64_t percent) {
  return except_ != nullptr ? except_->ActionPending(static_cast<short>(percent)) : 0;
}

int ZrIORouter::Pause() {
  ZrBase* base = admin_ != nullptr ? admin_->GetBase() : nullptr;
  ZrExcMgr* hub = base != nullptr ? base->GetExcMgr(1) : nullptr;
  return hub != nullptr ? hub->Error(0) : 0;
}

int ZrIORouter::Report(int code, const char* text, const char* step) {
  information_.Set(code, ZrString(text != nullptr ? text : ""), ZrString(step != nullptr ? step : ""));
  return except_ != nullptr ? except_->Information(information_) : 0;
}

int32_t ZrIORouter::Query() { return -1; }

int ZrIORouter::TextMessage(const char* text) {
  information_.Set(0, ZrString(text != nullptr ? text : ""), ZrString(""));
  return except_ != nullptr ? except_->Information(information_) : 0;
}

int ZrIORouter::Event(const ZrLoggableEvent* event) {
  return admin_ != nullptr ? admin_->Dispatch(event) : 0;
}

// ---- Construction

ZrLocalAdmin::ZrLocalAdmin(ZrBase* base, unsigned short openFlags)
    : ZrAdmin(base, openFlags),
      router_(new ZrIORouter(base != nullptr ? base->GetExcept() : nullptr, this)) {
  switch_ = new ZrReplicatorSwitch(this);
  indexServices_ = new ZrIndexServiceList;
  objMgr_ = new ZrObjMgr(base);
  // The update queue and the bucket tables reach its descriptors.
  ZrJoinObjectManagerDoor(objMgr_);
  if (mgr_ != nullptr) mgr_->SetLocalAdmin(this);
  // The local database shell joins here with its layer.
}

ZrLocalAdmin::~ZrLocalAdmin() {
  // The replication inlet stops before anything it writes through goes.
  if (replicationInlet_ != nullptr) replicationInlet_->Deinit();
  // An event log still held goes back to the root's log-file manager.
  CloseFileLog();
  delete shell_;
  shell_ = nullptr;
  if (mgr_ != nullptr) mgr_->CloseBuckets();
  delete router_;
  router_ = nullptr;
  CloseIndexServices();
  // A data file still open no longer tells the object manager.
  if (switch_ != nullptr && switch_->GetDataFile() != nullptr)
    switch_->GetDataFile()->RemoveCallbackReferenceTo(objMgr_);
  delete replicationInlet_;
  replicationInlet_ = nullptr;
  delete switch_;
  switch_ = nullptr;
  delete indexServices_;
  indexServices_ = nullptr;
  ZrLeaveObjectManagerDoor(objMgr_);
  delete objMgr_;
  objMgr_ = nullptr;
  delete indexDescriptions_;
  indexDescriptions_ = nullptr;
  if (encryption_ != nullptr) {
    encryption_->Release(nullptr);
    encryption_ = nullptr;
  }
  // The registry outlives this part of the object.
  if (mgr_ != nullptr) mgr_->SetLocalAdmin(nullptr);
}

// ---- Local bodies

int ZrLocalAdmin::LinkDictionary() { return 0; }

// The objects of the set are checked as at the end of a transaction.
int ZrLocalAdmin::MakeReadConsistent(Resource resource, const ZrUniqueRefs* refs) {
  return VerifyReadConsistency(resource, refs);
}

int ZrLocalAdmin::Refresh(ZrRef&, Lock, Watch) { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrLocalAdmin::LockBaseDirectory(unsigned short) { return 0; }

// The shell of the open database, made on first use.
ZrDatabaseShell* ZrLocalAdmin::GetDatabaseShell() {
  if (shell_ == nullptr) shell_ = new (std::nothrow) ZrLocalDatabaseShell(GetBase(), this);
  return shell_;
}

// The lock and watch given go first; then the resource (the base's current
// one when none is given) leaves the object's descriptor.
int ZrLocalAdmin::ReallyForget(Resource resource, ZrRef& ref, Lock lock, Watch watch, ZrCollectList*) {
  if (objMgr_ == nullptr) return 0;
  Resource owner = resource != nullptr ? resource : base_ != nullptr ? base_->CurrentTransactionResource() : nullptr;
  // A null lock or watch, the "none" mark, lock mode 1015 (none) and
  // watch mode 0 ask for nothing to be released.
  const bool locked = lock != nullptr && reinterpret_cast<uintptr_t>(lock) != ZR_NO_SPEC_MARK && lock->GetMode() != 1015;
  const bool watched = watch != nullptr && reinterpret_cast<uintptr_t>(watch) != ZR_NO_SPEC_MARK && watch->watchMode != 0;
  int result = 0;
  if (locked || watched) result = objMgr_->UnLockWatch(owner, ref, locked ? lock : nullptr, watched ? watch : nullptr);
  objMgr_->UnregisterClient(owner, nullptr, 0, ref, 0, 0);
  return result;
}

// The all-objects set of the base (the extent of ZrObject) locks every
// class for the current transaction. The lock is the transaction's: it
// stays when the set goes, until UnlockAll or the transaction's end.
int ZrLocalAdmin::LockAll(ZrLockSpec* lock) {
  ZrAllSet all(base_, nullptr);
  return all.LockForTransaction(lock);
}

int ZrLocalAdmin::UnlockAll(ZrLockSpec* lock) {
  ZrAllSet all(base_, nullptr);
  return all.UnlockForTransaction(lock);
}

namespace {

// Whether a client entry of the descriptor is a resource of the
// transaction whose word the client id carries. Asked inside section 9:
// the entry's resource gives the word itself, without its transaction's
// section, which a commit takes before section 9.
bool UsedByTransaction(const ZrObjectDesc* desc, uint32_t transaction) {
  for (const ZrClientInfo* client : desc->GetClients()) {
    const ZrTransactionResource* resource = client->resource;
    if (resource != nullptr && resource->GetTransaction() != nullptr &&
        resource->GetServerTransactionId() == transaction)
      return true;
  }
  return false;
}

}  // namespace

int ZrLocalAdmin::GetObjectInfo(ZrObjectState* state, long index, const ZrClientId* client) {
  if (state == nullptr || state->GetType() != ZR_OBJSTATE_OBJECTINFO) return ERR_ZR_INVALID_PARAMETER;
  if (objMgr_ == nullptr) return ERR_ZR_NOT_OPEN;
  auto* info = static_cast<ZrObjStateObjectInfo*>(state);
  const uint32_t transaction = client != nullptr ? client->GetTransaction() : 0;
  auto counts = [&](const ZrObjectDesc* desc) { return transaction == 0 || UsedByTransaction(desc, transaction); };
  // Section 9 keeps the list and the descriptors as they are meanwhile.
  objMgr_->BeginCriticalSection("ZrLocalAdmin::GetObjectInfo");
  ZrObjDescListIterData at;
  ZrObjectDesc* desc = nullptr;
  int result;
  if (index >= 0) {
    long seen = -1;
    for (result = objMgr_->GetFirstDescriptor(at, desc); result >= 0; result = objMgr_->GetNextDescriptor(at, desc))
      if (counts(desc) && ++seen == index) break;
  } else {
    const ZrRef named = info->object.GetRef();
    ZrObjectDesc* found = nullptr;
    result = named.IsValid() ? objMgr_->FindDescriptor(named, found) : 0;
    // The walk goes on from the named descriptor's place in the list.
    if (result >= 0) result = objMgr_->GetFirstDescriptor(at, desc);
    while (result >= 0 && found != nullptr && desc != found) result = objMgr_->GetNextDescriptor(at, desc);
    while (result >= 0 && !counts(desc)) result = objMgr_->GetNextDescriptor(at, desc);
  }
  if (result >= 0 && desc != nullptr) info->Fill(desc, 0);
  objMgr_->EndCriticalSection("ZrLocalAdmin::GetObjectInfo");
  return result < 0 ? result : 0;
}
// The report filled from the object's descriptor inside section 9, so
// that no lock, watch or client changes while it is read; -2050 when no
// descriptor of the object exists.
int ZrLocalAdmin::GetObjectInfo(ZrRef& ref, ZrObjectState* state) {
  if (state == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (objMgr_ == nullptr) return ERR_ZR_NOT_OPEN;
  objMgr_->BeginCriticalSection("ZrLocalAdmin::GetObjectInfo");
  ZrObjectDesc* desc = nullptr;
  const int found = objMgr_->FindDescriptor(ref, desc);
  if (found >= 0 && desc != nullptr) state->Fill(desc, 0);
  objMgr_->EndCriticalSection("ZrLocalAdmin::GetObjectInfo");
  return found < 0 ? found : 0;
}

int ZrLocalAdmin::ActivateAccessPattern(Resource resource, const ZrString& name) {
  uint16_t number = 0;
  int result = 0;
  auto* source = dict_ != nullptr ? static_cast<ZrAccessPatternStepSource*>(dict_->GetAccessPatternDir()) : nullptr;
  if (auto* directory = dynamic_cast<_ZrAccessPatternDir*>(source)) {
    if (!name.IsEmpty()) result = directory->FindPattern(name, number);
    if (result < 0) number = 0;
  }
  if (resource != nullptr) resource->SetActiveAccessPatternId(number);
  return result;
}

int ZrLocalAdmin::SetCurrentUser(ZrString& name, short id) {
  if (!AuthorizationEnabled()) return ERR_ZR_AUTHORIZATION_OFF;
  userName_ = name;
  userId_ = id;
  return 0;
}



int ZrLocalAdmin::Begin(unsigned short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrLocalAdmin::Commit(unsigned short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrLocalAdmin::Abort(unsigned short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrLocalAdmin::Prepare(unsigned short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrLocalAdmin::CheckPoint(unsigned short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrLocalAdmin::BeginModify(unsigned short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrLocalAdmin::CommitModify(unsigned short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrLocalAdmin::AbortModify(unsigned short) { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrLocalAdmin::Store(ZrRef&, Lock, Watch) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrLocalAdmin::PreLoad(ZrRef&, Lock, Watch) { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrLocalAdmin::DictionaryLink() {
  if (dict_ == nullptr) {
    ZARN_assert("this->dict != 0", "src\\zradminl", 0);
    return ERR_ZR_NOT_OPEN;
  }
  return dict_->Link();
}

// ---- Operations of the layers that are not here yet




int ZrLocalAdmin::PreventTidSidModChange(unsigned short prevent) { return ZrPreventTidSidModChange(this, prevent); }

int ZrLocalAdmin::GetReplicationInlet(ZrInlet*& inlet, unsigned short) {
  // Made on first demand: the replicator inlet behind a buffer that
  // applies each transaction whole.
  if (replicationInlet_ == nullptr && switch_ != nullptr) {
    auto* replicator = new (std::nothrow) ZrReplicatorInlet(switch_, 0, 0);
    replicationInlet_ = CreateReplicatorInletBuffer(replicator);
  }
  inlet = replicationInlet_;
  return inlet != nullptr ? 0 : ERR_ZR_OUT_OF_MEMORY;
}

void ZrLocalAdmin::GetDiskParms(unsigned long& clusterSize, unsigned short& diskParms) const {
  clusterSize = clusterSize_;
  diskParms = localDiskParms_;
}

// The data file through the replicator switch (its result is not used),
// then every index service with an open session; the services' result.
int ZrLocalAdmin::Flush() {
  if (switch_ != nullptr) switch_->FlushDataFile();
  return indexServices_ != nullptr ? indexServices_->ForEach() : 0;
}

int ZrLocalAdmin::CleanAccess4Client(ZrClient* client) {
  DropClientRights(client);
  return 0;
}


// A record of the data file into `file`, under the data file's lock (the
// database shell fetches a corrupted record with it).
int ZrLocalAdmin::ReadRecordToMemFile(ZrTransactionContext* context, uint32_t recordId, uint32_t& length,
                                      MemFile* file, BlkAppChecker* checker) {
  length = 0;
  if (switch_ == nullptr) return ERR_ZR_NOT_OPEN;
  return switch_->ReadRecord(context, recordId, length, file, checker);
}

namespace {

const ZrRef& RefOrNone(const ZrRef* ref) {
  static const ZrRef none;
  return ref != nullptr ? *ref : none;
}

}  // namespace

// The repair writes of one record: the replication agents are told first
// (the switch refuses while agents run outside a transaction step), then
// the data file is written under its lock.
int ZrLocalAdmin::UpdateRecordReplicated(ZrTransactionContext* context, uint32_t recordId, const ZrRef* ref,
                                         MemFile* file, uint32_t length, BlkAppChecker* checker) {
  if (switch_ == nullptr) return ERR_ZR_NOT_OPEN;
  return switch_->ReplicateRepairUpdate(context, recordId, RefOrNone(ref), file, length, checker);
}

int ZrLocalAdmin::DeleteRecordReplicated(ZrTransactionContext* context, uint32_t recordId, const ZrRef* ref,
                                         BlkAppChecker* checker) {
  if (switch_ == nullptr) return ERR_ZR_NOT_OPEN;
  return switch_->ReplicateRepairDelete(context, recordId, RefOrNone(ref), checker);
}
