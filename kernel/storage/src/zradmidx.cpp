// The index services of a local database: the session collect, the
// session-transaction steps forwarded to every service, finding and loading
// a service by name, releasing and closing services, the database's index
// description list with its stored form (internal record 8), member
// indexing through the replicator switch, the class walk that indexes a
// stored object, and the availability check run at open.
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "zradminl.h"
#include "zrbase.h"
#include "zrbuckl.h"
#include "zrbuflst.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrconfiglookup.h"
#include "zrdbevents.h"
#include "zrdbidxlist.h"
#include "zrerrcodes.h"
#include "zridxcodes.h"
#include "zridxdesc.h"
#include "zridxstr.h"
#include "zrindexmp.h"
#include "zrbuf.h"
#include "zrtypemgr.h"
#include "zridxmod.h"
#include "zridxserv.h"
#include "zridxservlist.h"
#include "zrmemfile.h"
#include "zrinherit.h"
#include "zrloadmod.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrparset.h"
#include "zrrbaccess.h"
#include "zrrepswitch.h"
#include "zrroot.h"
#include "zrrootblk.h"
#include "zrthrmgr.h"
#include "adam.h"
#include "blk.h"
#include "zrbaseloc.h"
#include "zrsessioncodes.h"
#include "zrstorepathcodes.h"
#include "zrtrares.h"

namespace {

const int kAbsent = -2026;
// Running-mode bits of a reorganisation.
const unsigned short kRunReorg = 0x0002;
// This bit makes CheckIndexServiceAvailability complete the description list from the dictionary,
// but it does not switch the state decisions there to those of a reorganisation, which test
// kRunReorg alone.
const unsigned short kRunReorgAlt = 0x0200;
// Consulted only when kRunReorg is set too; it then selects the configuration section "reindex"
// instead of "reorg".
const unsigned short kRunReindex = 0x0040;
// Marks of an entry's second word.
const uint32_t kMarkOptional = 0x100;
// The marks share one word with the unique flag, the one GetUnique and SetUnique carry. Set and
// clear them with masks, so that the other bits of the word survive. This mark keeps an entry
// disabled at later opens when the configuration no longer has a "disabled" key for it.
const uint32_t kMarkDisabled = 0x200;
// Entries of classes numbered below this are passed over by ApplyDBIdxDescList and by the
// configuration keys of the availability check.
const uint32_t kFirstUserClass = 100;

ZrConfigLookup* Config() { return DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)); }

// Turns a null string into an empty one, so that the result can go to a %s format or into a
// null-terminated configuration path, where a null pointer would end the path early.
const char* Text(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }

// A boolean key: 1 and the value when present.
bool ReadFlag(const char* key, unsigned short& value, const char** path) {
  ZrConfigLookup* config = Config();
  if (config == nullptr) return false;
  unsigned short read = 0;
  // On a missing key the caller's value stays untouched, so callers preset their default and may
  // ask for several paths in turn.
  if (config->Get(key, read, path) != 0) return false;
  value = read != 0 ? 1 : 0;
  return true;
}

// "collectIndex" (top level, default 1), read once per process.
std::atomic<int> collectIndex{-1};

// The value -1 means not read yet. Threads may read the configuration at the same time on first
// use; the exchange lets one result in, and the reload makes the others use that result instead of
// their own.
bool SessionCollectOn() {
  int on = collectIndex.load();
  if (on < 0) {
    unsigned short value = 1;
    ReadFlag("collectIndex", value, nullptr);
    on = value != 0 ? 1 : 0;
    int unread = -1;
    collectIndex.compare_exchange_strong(unread, on);
    on = collectIndex.load();
  }
  return on != 0;
}

// -2999 from a service means "not supported" and counts as success.
int Step(int result) { return result == ERR_ZR_NOT_IMPLEMENTED ? 0 : result; }

enum class SessionStep { kBegin, kPrepare, kCommit, kAbort, kDelete };

int RunStep(ZrIndexService* service, SessionStep step, ZrTransactionResource* resource) {
  switch (step) {
    case SessionStep::kBegin: return service->BeginTransaction(resource);
    case SessionStep::kPrepare: return service->PrepareTransaction(resource);
    case SessionStep::kCommit: return service->CommitTransaction(resource);
    case SessionStep::kAbort: return service->AbortTransaction(resource);
    case SessionStep::kDelete: return service->DeleteTransaction(resource);
  }
  return 0;
}

// The collecting services get the step with no resource; the first failure
// stops the walk.
int CollectWalk(ZrIndexServiceList* list, SessionStep step) {
  for (uint32_t n = 0; list != nullptr && n < list->GetNum(); ++n) {
    ZrIndexService* service = list->GetService(n);
    if (service == nullptr || service->CanCollect() == 0) continue;
    const int result = Step(RunStep(service, step, nullptr));
    if (result != 0) return result;
  }
  return 0;
}

// Differs from CollectWalk in whom it picks: services with an open session that take part in
// transactions, and they get the caller's resource. The first nonzero result ends the walk, so the
// services after it in the list do not see this step.
int SessionWalk(ZrIndexServiceList* list, SessionStep step, ZrTransactionResource* resource) {
  for (uint32_t n = 0; list != nullptr && n < list->GetNum(); ++n) {
    ZrIndexService* service = list->GetService(n);
    if (service == nullptr || service->IsSessionOpen() == 0 || service->HasTransactions() == 0) continue;
    const int result = Step(RunStep(service, step, resource));
    if (result != 0) return result;
  }
  return 0;
}

// Goes from the switch's root block to the underlying one. The result is null without a switch,
// without a root block, or when the root block does not offer ZrRootBlockAccess, so callers must
// test it.
ZrRootBlock* RootBlockOf(ZrReplicatorSwitch* replicator) {
  auto* access = replicator != nullptr ? dynamic_cast<ZrRootBlockAccess*>(replicator->GetRootBlock()) : nullptr;
  return access != nullptr ? access->GetRootBlock() : nullptr;
}

}  // namespace

// Sets the cached setting back to unread, so that the next session collect call looks up
// "collectIndex" again.
void ZrForgetSessionCollectSetting() { collectIndex.store(-1); }

// ---- Session collect

int ZrLocalAdmin::BeginSessionCollect() {
  if (!SessionCollectOn()) return 0;
  // A collect does not nest: a second begin before EndSessionCollect or CancelSessionCollect is
  // refused, and no service sees it.
  if ((stateWord_ & ZR_ADMIN_SESSION_COLLECT) != 0) return ERR_ZR_CALL_ORDER;
  const int result = CollectWalk(indexServices_, SessionStep::kBegin);
  // The bit is set even when a service refused the begin step, so after a failed begin the caller
  // can still call CancelSessionCollect. GetIndexService reads the same bit to bring in services
  // that are loaded later.
  stateWord_ = static_cast<uint16_t>(stateWord_ | ZR_ADMIN_SESSION_COLLECT);
  return result;
}

int ZrLocalAdmin::EndSessionCollect() {
  if (!SessionCollectOn()) return 0;
  if ((stateWord_ & ZR_ADMIN_SESSION_COLLECT) == 0) return ERR_ZR_CALL_ORDER;
  const int result = CollectWalk(indexServices_, SessionStep::kCommit);
  // Cleared whatever the commit walk returned. A failed end therefore leaves no collect open, and
  // a following cancel gets ERR_ZR_CALL_ORDER.
  stateWord_ = static_cast<uint16_t>(stateWord_ & ~ZR_ADMIN_SESSION_COLLECT);
  return result;
}

int ZrLocalAdmin::CancelSessionCollect() {
  if (!SessionCollectOn()) return 0;
  if ((stateWord_ & ZR_ADMIN_SESSION_COLLECT) == 0) return ERR_ZR_CALL_ORDER;
  const int result = CollectWalk(indexServices_, SessionStep::kAbort);
  stateWord_ = static_cast<uint16_t>(stateWord_ & ~ZR_ADMIN_SESSION_COLLECT);
  return result;
}

// ---- Session transactions

int ZrLocalAdmin::BeginSessionTransaction(Resource resource) {
  return SessionWalk(indexServices_, SessionStep::kBegin, resource);
}
int ZrLocalAdmin::PrepareSessionTransaction(Resource resource) {
  return SessionWalk(indexServices_, SessionStep::kPrepare, resource);
}
int ZrLocalAdmin::CommitSessionTransaction(Resource resource) {
  return SessionWalk(indexServices_, SessionStep::kCommit, resource);
}
int ZrLocalAdmin::AbortSessionTransaction(Resource resource) {
  return SessionWalk(indexServices_, SessionStep::kAbort, resource);
}
int ZrLocalAdmin::DeleteSessionTransaction(Resource resource) {
  return SessionWalk(indexServices_, SessionStep::kDelete, resource);
}

// ---- Finding, loading, releasing and closing services

int ZrLocalAdmin::GetIndexService(const ZrString& name, ZrIndexService*& service) {
  // Cleared first, so that the caller has no stale pointer on an early return. A service that is
  // already listed is handed out again without loading, which keeps one service object for a name
  // in this administration object.
  service = nullptr;
  if (indexServices_ == nullptr) return ERR_ZR_INTERNAL;
  uint32_t position = 0;
  if (indexServices_->FindByName(name, position) == 0) {
    service = indexServices_->GetService(position);
    return 0;
  }
  // The module: its file name from the built-in code or the configuration
  // (a configured module code is checked before a file name is made).
  ZrIndexServiceModule* module = nullptr;
  int result = ZrLoadIndexService(name, service, module);
  if (result == ERR_ZR_INTERNAL) {
    // Without the process runtime there is no module manager: no service
    // can be had, and the answer is that of an administration object that
    // serves none.
    service = nullptr;
    return 0;
  }
  if (result != 0) {
    service = nullptr;
    // A missing configuration key keeps its own code, so that the caller can tell a service that
    // is not configured from one that failed to load. The other failures become
    // ERR_ZR_SERVICE_NOT_LOADED.
    return result == ERR_ZR_CONFIG_KEY_MISSING ? result : ERR_ZR_SERVICE_NOT_LOADED;
  }
  // The service gets its database before it enters the list, since from then on the walks over the
  // list can reach it.
  service->SetBase(base_);
  result = indexServices_->Append(name, service, module);
  if (result != 0) {
    module->UngetService(service);
    service = nullptr;
    return result;
  }
  // A service loaded while a session collect is running missed the walk of BeginSessionCollect, so
  // it gets the begin step here. If that step fails, the error is returned although the service is
  // already in the list.
  if ((stateWord_ & ZR_ADMIN_SESSION_COLLECT) != 0) return Step(service->BeginTransaction(nullptr));
  return 0;
}

int ZrLocalAdmin::OpenIndexService(const ZrString& name, ZrIndexService*& service) {
  return OpenIndexService(name, service, 0);
}

namespace {

// The index services' answer for a session whose index file is missing.
const int kIndexFileMissing = -5121;

// The index file the base's location names, empty when it names none.
std::string IndexFileName(ZrBase* base) {
  ZrBaseLocation location(base);
  ZrString name;
  if (location.ConstructIndexFileName(base, name) != 0) return std::string();
  return Text(name);
}

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

}  // namespace

int ZrLocalAdmin::RememberedMissingIndexFile(ZrIndexService* service, unsigned short create) {
  std::lock_guard<std::mutex> hold(missingIndexFileMutex_);
  const MissingIndexFile& kept = missingIndexFile_;
  if (kept.service == nullptr || kept.service != service || create != 0) return 0;
  const unsigned short running = base_ != nullptr ? base_->GetRunningMode() : 0;
  if (kept.epoch != ZrModuleEpoch() || kept.runtime != ZrBase::ZARN() || kept.running != running ||
      kept.flags != flags_)
    return 0;
  // The same name (made of the same parts) and the file still missing,
  // looked at as the open would.
  if (base_ == nullptr || kept.config != Config() || kept.dictionary != (base_->IsDictionary() != 0) ||
      kept.physical != Text(base_->GetPhysicalName()) || kept.logical != Text(base_->GetLogicalName()))
    return 0;
  return FileExists(kept.path) ? 0 : kept.result;
}

void ZrLocalAdmin::RememberMissingIndexFile(ZrIndexService* service, unsigned short create, int result,
                                            uint32_t epoch) {
  std::lock_guard<std::mutex> hold(missingIndexFileMutex_);
  missingIndexFile_ = MissingIndexFile();
  const unsigned short running = base_ != nullptr ? base_->GetRunningMode() : 0;
  // Only an open that looked for the file alone: not to be made, not in a
  // reorganisation (which makes it), and not trees in the data file.
  if (result != kIndexFileMissing || create != 0 || (running & 0x6) != 0 || (flags_ & ZR_ADMIN_TREES_IN_DATA_FILE) != 0)
    return;
  std::string path = IndexFileName(base_);
  if (base_ == nullptr || path.empty() || FileExists(path)) return;
  missingIndexFile_.service = service;
  missingIndexFile_.result = result;
  missingIndexFile_.epoch = epoch;
  missingIndexFile_.runtime = ZrBase::ZARN();
  missingIndexFile_.running = running;
  missingIndexFile_.flags = flags_;
  missingIndexFile_.physical = Text(base_->GetPhysicalName());
  missingIndexFile_.logical = Text(base_->GetLogicalName());
  missingIndexFile_.dictionary = base_->IsDictionary() != 0;
  missingIndexFile_.config = Config();
  missingIndexFile_.path = std::move(path);
}

void ZrLocalAdmin::ForgetMissingIndexFile() {
  std::lock_guard<std::mutex> hold(missingIndexFileMutex_);
  missingIndexFile_ = MissingIndexFile();
}

int ZrLocalAdmin::OpenIndexService(const ZrString& name, ZrIndexService*& service, unsigned short create) {
  int result = GetIndexService(name, service);
  if (result != 0 || service == nullptr) return result;
  if (service->IsSessionOpen() != 0) return 0;
  const int remembered = RememberedMissingIndexFile(service, create);
  if (remembered != 0) return remembered;
  // Taken before the attempt: a change while it runs makes the next open
  // try again.
  const uint32_t epoch = ZrModuleEpoch();
  // The data file: in a reorganisation the second one when there is one.
  ADAM* dataFile = switch_ != nullptr ? switch_->GetDataFile() : nullptr;
  const unsigned short running = base_ != nullptr ? base_->GetRunningMode() : 0;
  ZrSwitchRootBlock* owner = switch_ != nullptr ? switch_->GetRootBlock() : nullptr;
  if ((running & 0x6) != 0 && secondRootBlock_ != nullptr && secondRootBlock_->GetDataFile() != nullptr) {
    dataFile = secondRootBlock_->GetDataFile();
    owner = secondRootBlock_;
  }
  if (dataFile == nullptr) return ERR_ZR_INTERNAL;
  ZrRootBlock* root = RootBlockOf(switch_);
  ZrParameterSet settings;
  char value[8];
  std::snprintf(value, sizeof(value), "%u", root != nullptr ? root->GetConvert2DupTree() : 0u);
  settings.Set(ZrString("indexConvert2DupTree"), ZrString(value));
  // The data file's status: a new index file takes its format level and
  // creation stamp.
  BlkStateParam status;
  BlkStateParam* state = &status;
  if (dataFile->Status(nullptr, state) < 0) state = nullptr;
  ZrBaseLocation location(base_);
  // A bucket that creates its extent asks for the service's files too.
  ZrIndexSessionContext context(base_, create);
  context.settings = &settings;
  context.status = state;
  context.location = &location;
  context.ioCallback = router_;
  // Trees in the data file share it (and its encryption); a separate
  // index file gets the database's encryption.
  const bool trees = (flags_ & ZR_ADMIN_TREES_IN_DATA_FILE) != 0;
  if (trees) context.dataFile = dataFile;
  else context.encryption = encryption_;
  // The root block of the data file keeps where the trees' header lies.
  const uint32_t kept = trees && owner != nullptr ? owner->GetInternalRecordId(ZR_ROOT_TREES_HEADER_SLOT) : 0;
  context.treesHeader = kept;
  result = service->OpenSession(&context);
  RememberMissingIndexFile(service, create, result, epoch);
  if (result == 0 && trees && owner != nullptr && context.treesHeader != kept) {
    owner->SetInternalRecordId(ZR_ROOT_TREES_HEADER_SLOT, context.treesHeader);
    result = owner->Write();
    if (result < 0) {
      owner->SetInternalRecordId(ZR_ROOT_TREES_HEADER_SLOT, kept);
      service->CloseSession(nullptr);
    }
  }
  return result;
}

int ZrLocalAdmin::AcquireIndexService(const ZrString& name, unsigned short create, ZrIndexService*& service,
                                      unsigned short& loaded) {
  loaded = 0;
  uint32_t position = 0;
  // Asked before the open, because the open itself adds the service to the list and would hide
  // that it was loaded just now.
  const bool listed = indexServices_ != nullptr && indexServices_->FindByName(name, position) == 0;
  const int result = OpenIndexService(name, service, create);
  if (result == 0 && !listed) loaded = 1;
  return result;
}

int ZrLocalAdmin::ReleaseIndexService(const ZrString& name) {
  uint32_t position = 0;
  // A name that is not in the list is reported as not closed; releasing does not load a service.
  if (indexServices_ == nullptr || indexServices_->FindByName(name, position) != 0)
    return ERR_ZR_SERVICE_NOT_CLOSED;
  ZrIndexService* service = indexServices_->GetService(position);
  int result = 0;
  // Only the session ends here. The service stays loaded and listed, so a later OpenIndexService
  // finds the same object and opens a new session on it; CloseIndexServices is what gives it back.
  if (service != nullptr && service->IsSessionOpen() != 0) result = service->CloseSession(nullptr);
  ZrTransactionResource* resource = base_ != nullptr ? base_->CurrentTransactionResource() : nullptr;
  if (resource != nullptr && service != nullptr) resource->RemoveIndexService(service);
  return result;
}

int ZrLocalAdmin::CloseIndexServices() {
  ForgetMissingIndexFile();
  int first = 0;
  while (indexServices_ != nullptr && indexServices_->GetNum() != 0) {
    ZrIndexService* service = indexServices_->GetService(0u);
    ZrIndexServiceModule* module = indexServices_->GetModule(0);
    int closed = 0;
    if (service != nullptr && service->IsSessionOpen() != 0) closed = service->CloseSession(nullptr);
    if (closed == 0 && service != nullptr) {
      ZrTransactionResource* resource = base_ != nullptr ? base_->CurrentTransactionResource() : nullptr;
      int dropped = resource != nullptr ? resource->RemoveIndexService(service) : 0;
      if (dropped == ERR_ZR_NOT_ALLOWED || dropped == -502) dropped = 0;
      closed = dropped;
    }
    indexServices_->Remove(0);
    int returned = 0;
    if (module != nullptr) {
      // The service goes back to its module, and the module gives up the
      // load that the service's loading took, under the root's section as
      // the loading counts, since databases load and unload at once.
      CSChecker guard("ZrLocalAdmin::CloseIndexServices", ZrThreadMgr::ZrCSRootObject, ZrRoot::ThreadMgr());
      if (module->UngetService(service) != 0) returned = ERR_ZR_SERVICE_NOT_UNLOADED;
      if (module->Unload() != 0) returned = ERR_ZR_SERVICE_NOT_UNLOADED;
    } else {
      delete service;
    }
    // A module failure before a close failure of the same entry.
    if (first == 0) first = returned != 0 ? returned : closed;
  }
  return first;
}

// ---- The index description list

void ZrLocalAdmin::SetDBIdxDescList(ZrDBIdxDescList* list) {
  // The administration object owns the list it is given and deletes the one before. Setting the
  // same list again must do nothing, or the list would be deleted while still in use. Null drops
  // the current list.
  if (list == indexDescriptions_) return;
  delete indexDescriptions_;
  indexDescriptions_ = list;
}

// Appends to what the caller's list already holds; it is not cleared first. Without an own list
// nothing is added and the result is still 0.
int ZrLocalAdmin::FillDBIdxDescList(ZrDBIdxDescList& list) {
  for (uint32_t n = 0; indexDescriptions_ != nullptr && n < indexDescriptions_->GetNum(); ++n)
    list.Append(*indexDescriptions_->Element(n));
  return 0;
}

int ZrLocalAdmin::UpdateDBIdxDescList(ZrDBIdxDescList& list, unsigned long flags) {
  if (switch_ == nullptr) return ERR_ZR_INTERNAL;
  return switch_->UpdateDBIdxDescList(&list, static_cast<uint32_t>(flags));
}

// Brings the own entries to the states and the unique words of the given list. Changes made before
// a failing entry are not undone: they are stored, and the failure is returned. The event at the
// end goes out in every case, also when nothing changed or the list was ignored.
int ZrLocalAdmin::ApplyDBIdxDescList(ZrDBIdxDescList* list, uint32_t options) {
  ZrString text("[UpdateDBIdxDescList] ");
  int result = 0;
  bool changed = false;
  // While restoring, the list is left alone and the call succeeds; the event text is the sole
  // trace of it.
  if ((options & 0x40000000u) != 0) {
    text += "ignored while restoring";
  } else if (list != nullptr && indexDescriptions_ != nullptr) {
    const char* separator = "";
    uint32_t resume = 0;
    for (uint32_t n = 0; n < list->GetNum() && result == 0; ++n) {
      const ZrDBIdxDescEntry* wanted = list->Element(n);
      if (wanted->GetClassNumber() < kFirstUserClass) continue;
      // Searched in order, resuming after the last match.
      ZrDBIdxDescEntry* own = nullptr;
      const uint32_t count = indexDescriptions_->GetNum();
      for (uint32_t k = 0; k < count && own == nullptr; ++k) {
        // The search goes round the list from resume. With 5 entries and resume 0, a match at
        // position 2 sets resume to 3, so a next wanted entry that lies at position 3 is found at
        // the first try. Lists in the same order thus need one comparison per entry, and another
        // order still works. An empty list skips the loop, so there is no division by zero.
        ZrDBIdxDescEntry* candidate = indexDescriptions_->Element((resume + k) % count);
        if (candidate->GetClassNumber() == wanted->GetClassNumber() &&
            candidate->GetIndexName() == wanted->GetIndexName() &&
            candidate->GetServiceName() == wanted->GetServiceName()) {
          own = candidate;
          resume = (resume + k + 1) % count;
        }
      }
      if (own == nullptr) {
        // An entry that this database does not have ends the call; entries of the given list that
        // come later are not looked at.
        result = ERR_ZR_INVALID_PARAMETER;
        break;
      }
      if (own->GetState() != wanted->GetState()) {
        // Kept from before the change, since the event text names the old state and ChangeState
        // may already have replaced it.
        const uint32_t before = own->GetState();
        // The transition is checked first, and the change is tried only if the check allows it. A
        // failure of either lands in the event text and ends the loop, and the unique word of this
        // entry is then not taken over.
        int changedState = ZrDBIdxDescEntry::CheckState(before, wanted->GetState());
        if (changedState == 0) changedState = own->ChangeState(this, wanted->GetState());
        ZrString from, to;
        ZrDBIdxDescEntry::GetStateString(before, from);
        ZrDBIdxDescEntry::GetStateString(wanted->GetState(), to);
        char item[512];
        std::snprintf(item, sizeof(item), "%s%s of class %u; state was changed from '%s' to '%s' with ret:%d",
                      separator, Text(own->GetIndexName()), own->GetClassNumber(), Text(from), Text(to),
                      changedState);
        text += item;
        separator = ", ";
        if (changedState == 0) changed = true;
        else result = changedState;
      }
      if (result == 0 && own->GetUnique() != wanted->GetUnique()) {
        own->SetUnique(wanted->GetUnique());
        changed = true;
      }
    }
    if (changed) {
      // Runs after a partial failure too, so that the stored list matches the entries already
      // changed in memory. An earlier error is not overwritten by the result of storing or
      // rescheduling.
      const int stored = StoreDBIdxDescList();
      if (result == 0) result = stored;
      // A new list: the online building starts again after 5 seconds.
      const int rescheduled = ScheduleOnlineIndexing(5);
      if (result == 0) result = rescheduled;
    }
  }
  ZrIndexActionEvent event(text, result);
  Dispatch(&event);
  return result;
}

int ZrLocalAdmin::StoreDBIdxDescList() {
  // A dictionary keeps no such record, and without a list or a switch there is nothing to store or
  // nowhere to put it; these cases count as success.
  if (base_ != nullptr && base_->IsDictionary() != 0) return 0;
  if (indexDescriptions_ == nullptr || switch_ == nullptr) return 0;
  MemFile image;
  // The whole list is laid out in memory first, so a failure while building the image leaves the
  // stored record as it was.
  int result = indexDescriptions_->StoreToMemFile(this, &image, 0);
  if (result != 0) return result;
  return switch_->StoreInternalRecord(&image, static_cast<uint32_t>(image.GetSize()), ZR_IDXLIST_RECORD, 1);
}

namespace {

// The record number is checked against the number of internal records before its id is asked for.
// An id of 0 means that the place exists but no list has been stored in it.
bool HasRecord8(ZrReplicatorSwitch* replicator) {
  return replicator != nullptr && replicator->GetRootBlock() != nullptr &&
         ZR_IDXLIST_RECORD < replicator->NumInternalRecord() &&
         replicator->GetInternalRecordId(ZR_IDXLIST_RECORD) != 0;
}

}  // namespace

int ZrLocalAdmin::RefreshDBIdxDescList() {
  const unsigned short running = base_ != nullptr ? base_->GetRunningMode() : 0;
  // The mask 0x0202 joins kRunReorg (0x0002) and kRunReorgAlt (0x0200): during a reorganisation
  // the list in memory is not overwritten by the stored one.
  if ((running & 0x0202) != 0 || (base_ != nullptr && base_->IsDictionary() != 0)) return 0;
  if (indexDescriptions_ == nullptr || !HasRecord8(switch_)) return 0;
  MemFile image;
  uint32_t length = 0;
  int result = switch_->ReadInternalRecord(&image, length, ZR_IDXLIST_RECORD);
  if (result < 0) return result;
  ZrDBIdxDescList stored;
  result = stored.LoadFromMemFile(this, &image, 0);
  if (result != 0) return result;
  // Entries are paired by position, which means nothing once the lists differ in length; the list
  // in memory then stays as it is and the call succeeds.
  if (stored.GetNum() != indexDescriptions_->GetNum()) return 0;
  for (uint32_t n = 0; n < stored.GetNum(); ++n) {
    const ZrDBIdxDescEntry* from = stored.Element(n);
    ZrDBIdxDescEntry* to = indexDescriptions_->Element(n);
    // Even with equal lengths a position may hold another index, so class number and index name
    // must agree before the stored values are taken.
    if (from->GetClassNumber() != to->GetClassNumber() || !(from->GetIndexName() == to->GetIndexName())) continue;
    // The state is copied directly, unlike in ApplyDBIdxDescList, which goes through CheckState
    // and ChangeState: this takes over a change that is already stored.
    to->SetState(from->GetState());
    to->SetUnique(from->GetUnique());
    for (int i = 0; i < 4; ++i) to->SetRange(i, from->GetRange(i));
  }
  return 0;
}

// ---- Member indexing

namespace {
// The model bit of a resource whose nested levels keep their member index
// changes until the outermost commit.
const uint32_t kModelDefersMemberIndexing = 0x10;
}  // namespace

// Inside a deferring level the change goes to the level's queue with
// copies of its keys; it reaches the switch only when the outermost
// commit carries it out.
int ZrLocalAdmin::IndexMember(ZrRef& ref, const ZrString& member, ZrIndexDataStream* key, ZrIndexDataStream* oldKey) {
  if (switch_ == nullptr) return ERR_ZR_INTERNAL;
  Resource resource = nullptr;
  ZrStoreDeleteQueue* queue = nullptr;
  const int deferred = DeferringQueue(kModelDefersMemberIndexing, resource, queue);
  if (deferred < 0) return deferred;
  // DeferringQueue answers in three ways: negative is an error, positive means that queue and
  // resource are set and the change waits there, and 0 lets the call go straight to the switch.
  // The level count is queued with the change, so it stays tied to the transaction level that made
  // it.
  if (deferred > 0)
    return queue->AddIndexMember(ref, static_cast<int32_t>(resource->GetLevelCount()), member, oldKey, key);
  // Mind the order of the keys: the switch takes the new key before the old one, while the queue
  // above is given the old key first.
  return switch_->IndexMember(ref, member, key, oldKey);
}

int ZrLocalAdmin::UnIndexMember(ZrRef& ref, const ZrString& member, ZrIndexDataStream* key) {
  if (switch_ == nullptr) return ERR_ZR_INTERNAL;
  Resource resource = nullptr;
  ZrStoreDeleteQueue* queue = nullptr;
  const int deferred = DeferringQueue(kModelDefersMemberIndexing, resource, queue);
  if (deferred < 0) return deferred;
  if (deferred > 0)
    return queue->AddUnindexMember(ref, static_cast<int32_t>(resource->GetLevelCount()), member, key);
  return switch_->UnIndexMember(ref, member, key);
}

// The switch's call-backs. The member path is resolved in the persistent
// class of the reference and every index of the class over it takes the
// key, respectively gives up the object's entry, in the current
// transaction resource. The data of an entry is the reference stream the
// caller gives (the reference in its stored form), else the reference.
namespace {

int MemberClass(ZrLocalAdmin* admin, ZrClassDict* dict, ZrRef& ref, const ZrString& member,
                ZrMetaPersClass*& persClass, ZrMemberPath& path) {
  persClass = nullptr;
  // A reference without a class number cannot be resolved to a member, and without a dictionary
  // there is no class to look in.
  if (dict == nullptr || ref.classId.number == 0) return ERR_ZR_NO_CLASS;
  // The class as the bucket of its number holds it from the dictionary.
  ZrBucket* bucket = nullptr;
  int result = admin->GetBucket(ref.classId, bucket);
  if (result != 0) return result;
  if (bucket == nullptr || bucket->GetClassDesc(ref.classId, persClass, 0) != 0 || persClass == nullptr)
    return ERR_ZR_NO_CLASS;
  // Fills the path that the callers use to pick the indexes; the class found here goes back to
  // them with it.
  return persClass->ResolveMember(member, path, 1, nullptr);
}

int EntryData(ZrBase* base, const ZrRef& ref, ZrIndexDataStream* refStream, ZrSecRef& secRef) {
  // Made on the first call and shared from then on; it serves when there is no database or the
  // database has no type manager.
  static ZrTypeMgr fallback(5);
  ZrTypeMgr* types = base != nullptr && base->GetTypeMgr() != nullptr ? base->GetTypeMgr() : &fallback;
  void* image = nullptr;
  uint32_t length = 0;
  // A stream that is null, unreadable or empty falls through to the reference itself. One with
  // content must be a valid stored reference; a bad image is an error and is not replaced by the
  // reference.
  if (refStream != nullptr && refStream->Get(image, length, 0) == 0 && image != nullptr && length != 0)
    return secRef.Init(types, image, length) == 0 ? 0 : ERR_ZR_INVALID_PARAMETER;
  // The first part of the object id is set to 0, and the rest is taken from the reference, so the
  // entry's data does not vary with the value that part has in the caller's copy.
  return secRef.Init(types, ZrRef(ZrObjId(0, ref.id.low, ref.id.high), ref.database, ref.classId));
}

}  // namespace

int ZrLocalAdmin::Index(ZrRef& ref, const ZrString& member, ZrIndexDataStream* key, ZrIndexDataStream* data) {
  ZrMetaPersClass* persClass = nullptr;
  ZrMemberPath path;
  int result = MemberClass(this, dict_, ref, member, persClass, path);
  if (result != 0) return result;
  ZrSecRef secRef;
  if ((result = EntryData(base_, ref, data, secRef)) != 0) return result;
  Resource resource = base_ != nullptr ? base_->CurrentTransactionResource() : nullptr;
  return IndexMemberKey(persClass, path, resource, key, secRef);
}

int ZrLocalAdmin::Unindex(ZrRef& ref, const ZrString& member, ZrIndexDataStream* data) {
  ZrMetaPersClass* persClass = nullptr;
  ZrMemberPath path;
  int result = MemberClass(this, dict_, ref, member, persClass, path);
  if (result != 0) return result;
  ZrSecRef secRef;
  if ((result = EntryData(base_, ref, data, secRef)) != 0) return result;
  Resource resource = base_ != nullptr ? base_->CurrentTransactionResource() : nullptr;
  // An index that removes by key takes the key of the stored image.
  std::unique_ptr<ZrPersClassBuffer> stored;
  if (MemberRemovesByKey(persClass, path)) {
    // A copy, so that locating the object does not change the caller's reference.
    ZrRef located = ref;
    // An id whose base is 0 or 1 is refreshed first. If that fails, the base is set to 0 and the
    // load below is still tried, so its result decides.
    if (located.id.base < 2 && RefreshObjRef(resource, located, nullptr) != 0) located.id.base = 0;
    ZrPersClassBuffer* image = nullptr;
    result = PreloadReference(resource, located, nullptr, image);
    // Taken over before the result is tested, so that an image handed out together with an error
    // is freed too.
    stored.reset(image);
    if (result != 0) return result;
  }
  // The stored image is null when no index over this member removes by key; the entry is then
  // identified by its reference data.
  return UnIndexMemberKey(persClass, path, resource, stored.get(), secRef);
}

// ---- The class walk of a stored object

namespace {

const uint16_t kClassAbstract = 0x04;
const int32_t kInheritSkipped = 0x01;  // with a class number: not walked
const int kDuplicateKey = -2028;
const int kEndOfSet = -2005;
const int kNoIndex = -2020;

// The classes a walk has met: a few, kept in place (a set would allocate
// a node for each class at every store).
class VisitedClasses {
 public:
  // False when the class was met before.
  bool Insert(ZrMetaPersClass* cls) {
    // The count goes on past the eight places of the array, hence the second bound. The ninth
    // class finds the count at 8 and goes to the vector, and from then on both are searched.
    for (size_t i = 0; i < count_ && i < kInPlace; ++i)
      if (inPlace_[i] == cls) return false;
    for (ZrMetaPersClass* each : more_)
      if (each == cls) return false;
    if (count_ < kInPlace) inPlace_[count_] = cls;
    else more_.push_back(cls);
    ++count_;
    return true;
  }

 private:
  static const size_t kInPlace = 8;
  ZrMetaPersClass* inPlace_[kInPlace] = {};
  size_t count_ = 0;
  std::vector<ZrMetaPersClass*> more_;
};

// The object enters (or leaves) the all-set of the class and of each of its
// bases, each class once; abstract classes keep no all-set. A class without
// a bucket ends the walk with -2003. `known`, when given, is the bucket of
// the reference's class, which the caller found already: the registry finds
// a bucket by the class number, so a class of that number takes it as is.
// `ownEntered` tells that the object is in the class's own all-set already
// and only its bases are walked. `ownRecordOnly` leaves, when unindexing,
// an entry that names another record than the reference's: an all-set that
// held the identifier before keeps it.
int WalkClasses(ZrAdmin* admin, ZrTransactionResource* resource, ZrMetaPersClass* persClass, ZrRef& ref, bool unindex,
                VisitedClasses& visited, ZrBucket* known = nullptr, bool ownEntered = false,
                bool ownRecordOnly = false) {
  if (!visited.Insert(persClass)) return 0;
  if (!ownEntered && (persClass->GetClassAttributes() & kClassAbstract) == 0) {
    ZrBucket* found = nullptr;
    ZrClassId id = persClass->GetDatabaseClassId();
    int result = 0;
    if (known != nullptr && id.number == ref.classId.number) found = known;
    else result = admin->GetBucket(id, found);
    auto* bucket = LocalBucketOf(found);
    if (result != 0 || bucket == nullptr) return ERR_ZR_NO_CLASS;
    ZrRef entered = ref;
    ZrRef held = ref;
    held.id.base = 0;
    const bool another =
        unindex && ownRecordOnly && bucket->RefreshObjRef(resource, held) == 0 && held.id.base != ref.id.base;
    result = another ? 0 : unindex ? bucket->DeleteObjRef(resource, entered) : bucket->StoreObjRef(resource, entered);
    // An object already in the all-set is entered as it should be; a
    // bucket that keeps no all-set (no index service serves it) has none
    // to change.
    if (!unindex && result == kDuplicateKey) result = 0;
    if (result == kNoIndex) result = 0;
    if (unindex && result == ERR_ZR_DELETED_OBJECT) result = ZR_WARN_OBJECT_DELETED;
    if (unindex && result == kEndOfSet) result = 0;
    if (result < 0) return result;
  }
  int warning = 0;
  for (uint32_t i = 0; i < persClass->GetNumInherit(); ++i) {
    ZrInherit* inherit = nullptr;
    if (persClass->GetInherit(inherit, static_cast<long>(i), ZrSTART) != 0 || inherit == nullptr) continue;
    if ((inherit->GetKind() & kInheritSkipped) != 0 && inherit->GetBaseClassId().number != 0) continue;
    ZrMetaTypeHandle* handle = inherit->GetBaseHandle();
    ZrMetaType* baseDesc = handle != nullptr ? handle->GetClassDesc() : nullptr;
    ZrMetaPersClass* base = baseDesc != nullptr ? baseDesc->Cast2ZrMetaPersClass() : nullptr;
    if (base == nullptr) continue;
    const int result = WalkClasses(admin, resource, base, ref, unindex, visited, nullptr, false, ownRecordOnly);
    if (result < 0) return result;
    if (result > 0) warning = result;
  }
  return warning;
}

}  // namespace

int ZrLocalAdmin::IndexClassMembers(Resource resource, ZrMetaPersClass* persClass, ZrRef& ref, uint32_t,
                                    ZrBucket* known) {
  if (persClass == nullptr) return ERR_ZR_NO_CLASS;
  VisitedClasses visited;
  const int result = WalkClasses(this, resource, persClass, ref, false, visited, known);
  return result == ERR_ZR_NO_CLASS ? 0 : result;
}

int ZrLocalAdmin::IndexBaseClassMembers(Resource resource, ZrMetaPersClass* persClass, ZrRef& ref) {
  if (persClass == nullptr) return ERR_ZR_NO_CLASS;
  VisitedClasses visited;
  const int result = WalkClasses(this, resource, persClass, ref, false, visited, nullptr, true);
  return result == ERR_ZR_NO_CLASS ? 0 : result;
}

int ZrLocalAdmin::UnindexClassMembers(Resource resource, ZrMetaPersClass* persClass, ZrRef& ref, bool ownRecordOnly) {
  if (persClass == nullptr) return ERR_ZR_NO_CLASS;
  VisitedClasses visited;
  const int result = WalkClasses(this, resource, persClass, ref, true, visited, nullptr, false, ownRecordOnly);
  return result == ERR_ZR_NO_CLASS ? 0 : result;
}

// Removes the object's keys index by index through the buckets of the owning classes. An index
// that is missing there is no failure, while another negative result ends the loop with the keys
// of earlier indexes already deleted.
int ZrLocalAdmin::DeleteIndexKeysOf(Resource resource, ZrMetaPersClass* persClass, const ZrRef& ref) {
  if (persClass == nullptr) return ERR_ZR_NO_CLASS;
  std::set<std::pair<ZrMetaClass*, int16_t>> done;
  ZrIndexMP* path = nullptr;
  for (long i = 0; persClass->GetIndexMP(path, i) == 0 && path != nullptr; ++i) {
    if (path->IsExplicit() != 0) continue;
    // The path is bound to the object's class before its owner is asked for, and a failure to bind
    // ends the call.
    if (int bound = path->BindTo(persClass)) return bound;
    ZrMetaClass* owner = path->GetOwningClass();
    if (owner == nullptr) owner = persClass;
    // Several paths can lead to the same index. The pair of owning class and logical number
    // identifies it, so its keys are deleted once.
    if (!done.insert(std::make_pair(owner, path->GetLogicalIndexNumber())).second) continue;
    ZrBucket* found = nullptr;
    ZrClassId id = owner->GetDatabaseClassId();
    auto* bucket = GetBucket(id, found) == 0 ? LocalBucketOf(found) : nullptr;
    if (bucket == nullptr) continue;
    const int deleted = bucket->DeleteKeysOf(resource, path->GetLogicalIndexNumber(), ref);
    if (deleted < 0 && deleted != kNoIndex) return deleted;
  }
  return 0;
}

int ZrLocalAdmin::OnlineIndexStep(int32_t delay) { return ScheduleOnlineIndexing(delay); }

// ---- The availability check of the index services

namespace {

struct Defaults {
  bool found = false;
  unsigned short first = 0;      // "createIndexDeferred" / "createIndexPaused"
  unsigned short disabled = 0;   // "createIndexDisabled"
  bool disabledFound = false;
  bool firstFound = false;
};

// Looks for the defaults from the most specific section to the most general: the database, the
// schema, then the plain "defaults". The first key present ends the search, whatever its value.
// Thus "createIndexPaused" set to 0 for the database hides a "createIndexDisabled" set to 1 in the
// general section.
Defaults ReadDefaults(ZrBase* base, bool reorg, unsigned short running) {
  Defaults d;
  const char* operation = !reorg ? "create" : ((running & kRunReindex) != 0 ? "reindex" : "reorg");
  const char* firstKey = reorg ? "createIndexDeferred" : "createIndexPaused";
  const char* logical = Text(base->GetLogicalName());
  const char* dictionary = Text(base->GetLogicalDictName());
  const char* byDatabase[] = {"databases", logical, "defaults", operation, nullptr};
  const char* bySchema[] = {"schemata", dictionary, "defaults", operation, nullptr};
  const char* plain[] = {"defaults", operation, nullptr};
  const char** sections[] = {byDatabase, bySchema, plain};
  for (const char** path : sections) {
    if (ReadFlag(firstKey, d.first, path)) {
      d.found = d.firstFound = true;
      return d;
    }
    if (ReadFlag("createIndexDisabled", d.disabled, path)) {
      d.found = d.disabledFound = true;
      return d;
    }
  }
  return d;
}

struct EntryKeys {
  bool optionalFound = false, secondFound = false, disabledFound = false;
  unsigned short optional = 0, second = 0, disabled = 0;
};

// Called with the more specific path first. A key already found is not read again, so a later,
// more general path can only fill gaps.
void ReadEntryKeys(const char** path, bool reorg, EntryKeys& keys) {
  if (!keys.optionalFound) keys.optionalFound = ReadFlag("optional", keys.optional, path);
  if (!keys.secondFound) keys.secondFound = ReadFlag(reorg ? "deferred" : "paused", keys.second, path);
  // A nonzero "paused" or "deferred" keeps "disabled" from being read at all, so it wins when both
  // are set for an entry.
  if (keys.second == 0 && !keys.disabledFound) keys.disabledFound = ReadFlag("disabled", keys.disabled, path);
}

}  // namespace

// Settles the list from the stored record or the dictionary, then the entry states from the
// configuration, loads the services the entries need, and schedules the online building. Later
// steps rely on earlier ones: states need a complete list, and the services asked for depend on
// the states. The method does not store the list itself; save tells the caller that it was
// completed or belongs to a reorganisation.
int ZrLocalAdmin::CheckIndexServiceAvailability(unsigned short mode, unsigned short& save) {
  // 1.
  save = 0;
  if (base_ == nullptr || base_->IsDictionary() != 0) return 0;
  const unsigned short running = base_->GetRunningMode();
  if (indexDescriptions_ != nullptr && (running & kRunReorg) != 0) save = 1;
  // 2.
  unsigned short check = 1;
  const char* logical = Text(base_->GetLogicalName());
  const char* databaseSection[] = {"databases", logical, nullptr};
  // The database's own section goes before the top level, and the check is on when neither has the
  // key. Switched off, it skips unreadable classes of the dictionary and does not load services in
  // step 6.
  if (!ReadFlag("checkIndexServicesAvailability", check, databaseSection))
    ReadFlag("checkIndexServicesAvailability", check, nullptr);
  const bool listReorg = (running & (kRunReorg | kRunReorgAlt)) != 0;
  // Narrower than listReorg. With running mode 0x0200 the list is completed from the dictionary,
  // yet the states follow the rules of a creation: the "create" defaults and the paused state.
  const bool stateReorg = (running & kRunReorg) != 0;
  const bool record8 = HasRecord8(switch_);
  bool built = false;
  // 3.
  if (indexDescriptions_ == nullptr || listReorg) {
    if (indexDescriptions_ == nullptr) {
      indexDescriptions_ = new ZrDBIdxDescList;
      if (record8) {
        MemFile image;
        uint32_t length = 0;
        int result = switch_->ReadInternalRecord(&image, length, ZR_IDXLIST_RECORD);
        if (result >= 0) result = indexDescriptions_->LoadFromMemFile(this, &image, 0);
        if (result < 0) return result;
      }
    }
    // 4.
    if ((!record8 && mode == 1) || (listReorg && dict_ != nullptr)) {
      // Reached when a first open has no stored list: the dictionary is then the sole source of
      // the entries.
      if (dict_ == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
      save = 1;
      built = true;
      std::set<uint32_t> seen;
      // Positions are a short, so the bound ends the loop before the counter can overflow.
      // Normally ERR_ZR_NOT_ALLOWED marks the end of the dictionary.
      for (short position = 0; position < 0x7FFF; ++position) {
        ZrMetaPersClass* persClass = nullptr;
        int found = dict_->Get(&persClass, ZrSTART, position);
        if (found == ERR_ZR_NOT_ALLOWED) break;
        if (found != 0 || persClass == nullptr) {
          if (check != 0) return found != 0 ? found : ERR_ZR_NO_CLASS;
          continue;
        }
        const uint32_t number = persClass->GetDatabaseClassId().number;
        // A class number that comes up at a further position is skipped, or its entries would be
        // listed twice.
        if (!seen.insert(number).second) continue;
        uint16_t attributes = 0;
        {
          // The walk hands out loaded descriptions that another database
          // opening on this dictionary may still prepare under its section 1.
          CSChecker section("ZrLocalAdmin::CheckIndexServiceAvailability", 1, static_cast<const ZrBase*>(dict_));
          attributes = persClass->GetClassAttributes();
        }
        uint32_t at = 0;
        // The entry without an index name stands for the class itself; abstract classes get none,
        // since they keep no all-set. The search for an existing entry is needed only in a
        // reorganisation, where entries already listed keep their state; otherwise the list starts
        // empty here and seen rules out repeats.
        if ((attributes & kClassAbstract) == 0 &&
            !(listReorg && indexDescriptions_->Find(number, ZrString(""), at) == 0)) {
          ZrDBIdxDescEntry entry;
          entry.SetClassNumber(number);
          entry.SetUnique(1);
          indexDescriptions_->Append(entry);
        }
        for (uint32_t n = 0; n < persClass->GetNumIdxDescs(); ++n) {
          ZrIndexDesc* desc = nullptr;
          if (persClass->GetIdxDesc(desc, static_cast<long>(n), ZrSTART) != 0 || desc == nullptr) continue;
          ZrIdxEntry* idxEntry = nullptr;
          if (desc->GetDesc() == nullptr || desc->GetDesc()->GetIdxEntry(idxEntry) != 0 || idxEntry == nullptr)
            continue;
          if (listReorg && indexDescriptions_->Find(number, desc->GetIndexName(), at) == 0) continue;
          ZrDBIdxDescEntry entry;
          entry.SetClassNumber(number);
          entry.SetUnique(idxEntry->IsUnique());
          entry.SetIndexName(desc->GetIndexName());
          // The default service is left out of the entry. Step 6 depends on this: it asks for the
          // default service once and skips later entries without a service name.
          if (!(desc->GetServiceName() == ZrString(ZR_DEFAULT_INDEX_SERVICE)))
            entry.SetServiceName(desc->GetServiceName());
          indexDescriptions_->Append(entry);
        }
      }
    }
  }
  // 5.
  if (mode == 1 && (built || stateReorg)) {
    // When the list cannot be saved the configuration is not consulted, so no key counts as found
    // and an entry of a user class is judged by its marks alone.
    const bool saveable = ZrDBIdxDescList::CheckSaveable(this) == 0;
    Defaults defaults;
    if (saveable) defaults = ReadDefaults(base_, stateReorg, running);
    const uint32_t defaultState = stateReorg ? ZrDBIdxDescEntry::kDeferred : ZrDBIdxDescEntry::kPaused;
    for (uint32_t n = 0; n < indexDescriptions_->GetNum(); ++n) {
      ZrDBIdxDescEntry* entry = indexDescriptions_->Element(n);
      const uint32_t before = entry->GetState();
      uint32_t marks = entry->GetUnique();
      uint32_t state = before;
      if (entry->GetClassNumber() >= kFirstUserClass) {
        EntryKeys keys;
        if (saveable) {
          ZrMetaType* desc = nullptr;
          const bool known = dict_ != nullptr && dict_->GetDesc(desc, static_cast<unsigned long>(entry->GetClassNumber())) == 0 &&
                             desc != nullptr;
          char number[16];
          std::snprintf(number, sizeof(number), "%u", entry->GetClassNumber());
          // A class that the dictionary does not know is looked up in the configuration by its
          // number, for example "137".
          const char* className = known ? Text(desc->GetName()) : number;
          if (entry->GetIndexName().IsEmpty()) {
            const char* path[] = {"databases", logical, "indexes", className, nullptr};
            ReadEntryKeys(path, stateReorg, keys);
          } else {
            const char* index = Text(entry->GetIndexName());
            if (known) {
              // The section of the index for this class comes before the section of the index
              // alone, so a class can differ from the rule for the whole index.
              const char* path[] = {"databases", logical, "indexes", index, "classes", className, nullptr};
              ReadEntryKeys(path, stateReorg, keys);
            }
            const char* path[] = {"databases", logical, "indexes", index, nullptr};
            ReadEntryKeys(path, stateReorg, keys);
          }
        }
        // Remembered before the marks change below, because the default must not replace a state
        // that a mark from an earlier open has fixed.
        const bool hadDisabledMark = (marks & kMarkDisabled) != 0;
        bool finished = false;
        // Three cases. A "disabled" key of 1 sets mark and state, and nothing below changes them.
        // Without the key, an earlier mark keeps the entry disabled, or else the general default
        // may disable it. A key of 0 clears the mark and makes the entry usable again, unless it
        // is optional, when its state stays as it was.
        if (keys.disabledFound && keys.disabled != 0) {
          marks |= kMarkDisabled;
          state = ZrDBIdxDescEntry::kDisabled;
          finished = true;
        } else if (!keys.disabledFound) {
          if (hadDisabledMark) state = ZrDBIdxDescEntry::kDisabled;
          else if (defaults.disabled != 0 && !keys.secondFound) state = ZrDBIdxDescEntry::kDisabled;
        } else {
          marks &= ~kMarkDisabled;
          if ((marks & kMarkOptional) == 0) state = ZrDBIdxDescEntry::kOk;
        }
        if (!finished) {
          if (keys.optionalFound) marks = keys.optional != 0 ? (marks | kMarkOptional) : (marks & ~kMarkOptional);
          // The entry's own nonzero key decides first, even over an earlier disabled mark. The
          // general default applies only to entries without keys or mark of their own: with
          // "createIndexPaused" at 1, an index whose "paused" is 0 is not paused. An optional
          // entry is held back when there is no default at all.
          const bool toDefault =
              (keys.secondFound && keys.second != 0) ||
              (defaults.first != 0 && !keys.secondFound && !keys.disabledFound && !hadDisabledMark) ||
              (keys.optionalFound && keys.optional != 0 && !defaults.found && !keys.secondFound &&
               (marks & kMarkDisabled) == 0);
          if (toDefault) state = defaultState;
        }
        // Written even if the state stays the same, since the marks may have changed without it.
        entry->SetUnique(marks);
      }
      // In a reorganisation an entry that the steps above left alone returns to the normal state:
      // one that was paused and has no keys or defaults becomes kOk. This also covers classes
      // below kFirstUserClass.
      if (stateReorg && state == before && before != ZrDBIdxDescEntry::kOk && before != ZrDBIdxDescEntry::kDisabled &&
          before != ZrDBIdxDescEntry::kDestruct)
        state = ZrDBIdxDescEntry::kOk;
      if (state != before) {
        const int changed = entry->ChangeState(this, state);
        if (changed < 0) return changed;
      }
    }
  }
  // 6.
  if (!(built && mode == 1 && !record8) && check != 0) {
    for (uint32_t n = 0; n < indexDescriptions_->GetNum(); ++n) {
      const ZrDBIdxDescEntry* entry = indexDescriptions_->Element(n);
      // The first entry is used to ask for the default service, so later entries without a service
      // name need no request of their own.
      if (n != 0 && entry->GetServiceName().IsEmpty()) continue;
      if ((entry->GetState() & 0x40000000u) != 0 || (entry->GetState() & 0x10u) != 0) continue;
      ZrIndexService* service = nullptr;
      // Loads the service without opening a session. A failure ends the check, and the services
      // loaded so far stay listed until CloseIndexServices.
      const int result =
          GetIndexService(n == 0 ? ZrString(ZR_DEFAULT_INDEX_SERVICE) : entry->GetServiceName(), service);
      if (result != 0) return result;
    }
  }
  // 7.
  int32_t delay = 10;
  ZrConfigLookup* config = Config();
  // "onlineIndexTaskDelay" may replace the preset delay of 10.
  if (config != nullptr) config->Get("onlineIndexTaskDelay", delay, nullptr);
  return OnlineIndexStep(delay);
}
