// The server's table of opened databases: the mode bookkeeping of an entry,
// the open in its steps (name mapping, the scan for a matching entry, the
// first physical open with its fallbacks, joining), the close that drops
// one opening and closes the base on the last, and the status report.
#include "zrdbmgr.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "bks.h"
#include "zradmin.h"
#include "zrassert.h"
#include "zrbase.h"
#include "zrbaseimpl.h"
#include "zrbaseloc.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrcommserver.h"
#include "zrcomregtable.h"
#include "zrconsole.h"
#include "zrcrits.h"
#include "zrencdesc.h"
#include "zrerrcodes.h"
#include "zrexcmgr.h"
#include "zrobjcodes.h"
#include "zrparset.h"
#include "zrroot.h"
#include "zrthrmgr.h"
#include "zrsessioncodes.h"
#include "zrstoragecodes.h"
#include "zrsyslog.h"
#include "zradmin.h"
#include "zradminl.h"
#include "zrclient.h"
#include "zrtracetext.h"

namespace {

const int kDictionaryEvolved = -2074;
// The running mode of a forced switch-off of replication.
const unsigned short kForceReplication = 0x2000;

// The server sets them while its workers trace.
std::atomic<ZrServCons*> traceConsole{nullptr};
std::atomic<int> traceVerbosity{0};

// The stream to trace to, none at verbosity 13 and below.
ZrServCons* Trace() { return traceVerbosity.load() > 13 ? traceConsole.load() : nullptr; }

const char* Text(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }

// Traces one line, its end included, in a single write.
template <typename... Parts>
void TraceLine(const Parts&... parts) {
  ZrServCons* trace = Trace();
  if (trace == nullptr) return;
  const std::string line = zrtrace::Text(parts..., "\n");
  *trace << line.c_str();
  trace->flush();
}

bool IsReadClass(uint16_t mode) { return mode == ZR_MODE_RD || mode == ZR_MODE_SH_RD; }

bool HasWriteBits(uint16_t mode) { return (mode & (ZR_MODE_RDWR | ZR_MODE_EXCL)) != 0; }

// Bit 0x10 goes: SH-RDWR becomes RDWR, any other mode loses the bit.
uint16_t Registered(uint16_t mode) {
  if (mode == ZR_MODE_SH_RDWR) return ZR_MODE_RDWR;
  return static_cast<uint16_t>(mode & ~ZR_MODE_SHARED_BIT);
}

// Clears the thread's current server process for the scope, so that the
// kernel does not charge the work to the client.
class NoCurrentProcess {
 public:
  NoCurrentProcess() : saved_(ZrGetCurrentProcess()) { ZrGetCurrentProcess() = nullptr; }
  ~NoCurrentProcess() { ZrGetCurrentProcess() = saved_; }

 private:
  ZrProcess* saved_;
};

// What the table work of this thread does to an entry's base: its first
// physical open or its close, and whether the table lock is held meanwhile.
// The base's administration asks, to reach the table for its dictionary
// and to tell whether the table's lock is held.
struct Serving {
  ZrDBMgr* table;
  ZrDBdsc* entry;
  bool locked;
  bool open;  // a first physical open, else a close
  Serving* previous;
};
thread_local Serving* serving = nullptr;

class ServingScope {
 public:
  ServingScope(ZrDBMgr* table, ZrDBdsc* entry, bool locked, bool open = false)
      : frame_{table, entry, locked, open, serving} {
    serving = &frame_;
  }
  ~ServingScope() { serving = frame_.previous; }
  ServingScope(const ServingScope&) = delete;
  ServingScope& operator=(const ServingScope&) = delete;

 private:
  Serving frame_;
};

}  // namespace

ZrDBMgr* ZrDBMgr::ServingBase(const ZrBase* base, bool& locked) {
  locked = false;
  for (Serving* frame = serving; frame != nullptr; frame = frame->previous) {
    if (base == nullptr || frame->entry->GetBase() != base) continue;
    locked = frame->locked;
    return frame->table;
  }
  return nullptr;
}

ZrDBMgr* ZrDBMgr::LockedTable() {
  for (Serving* frame = serving; frame != nullptr; frame = frame->previous)
    if (frame->locked) return frame->table;
  return nullptr;
}

bool ZrDBMgr::InWorkWithoutLock() { return serving != nullptr && LockedTable() == nullptr; }

ZrDBdsc* ZrDBMgr::ServingEntry(const ZrBase* base) const {
  for (Serving* frame = serving; frame != nullptr; frame = frame->previous)
    if (base != nullptr && frame->table == this && frame->entry->GetBase() == base) return frame->entry;
  return nullptr;
}

namespace {
// The levels of the table lock that this thread holds, per table.
struct HeldLevels {
  const ZrDBMgr* table;
  int levels;
};
thread_local std::vector<HeldLevels> heldLevels;

int& LevelsOf(const ZrDBMgr* table) {
  for (HeldLevels& held : heldLevels)
    if (held.table == table) return held.levels;
  heldLevels.push_back({table, 0});
  return heldLevels.back().levels;
}
}  // namespace

const char* ZrOpenModeName(uint16_t mode) {
  switch (mode) {
    case ZR_MODE_RD: return "RD";
    case ZR_MODE_RDWR: return "RDWR";
    case ZR_MODE_EXCL: return "EXCL";
    case ZR_MODE_SH_RD: return "SH-RD";
    case ZR_MODE_SH_RDWR: return "SH-RDWR";
    case ZR_MODE_EXCL_WR: return "EXCL-WR";
    default: return "UNKNOWN";
  }
}

// ---- ZrBaseOpenResult

ZrBaseOpenResult::~ZrBaseOpenResult() { Reset(); }

void ZrBaseOpenResult::Set(ZrBase* base, int32_t kind) {
  if (!(base != nullptr)) ZARN_assert("_pBase != 0", "src\\zrdbmgr", __LINE__);
  if (kind_ == kFailed && base_ != base) delete base_;
  kind_ = kind;
  if (kind == kNames) {
    server_ = base->GetServer();
    dbName_ = base->GetDbName();
    physicalName_ = base->GetPhysicalName();
    logicalName_ = base->GetLogicalName();
    logicalDictName_ = base->GetLogicalDictName();
    base_ = nullptr;
  } else {
    base_ = base;
  }
}

void ZrBaseOpenResult::SetNames(const ZrString& server, const ZrString& database, const ZrString& physical) {
  Reset();
  kind_ = kNames;
  server_ = server;
  dbName_ = database;
  physicalName_ = physical;
}

void ZrBaseOpenResult::Reset() {
  if (kind_ == kFailed) delete base_;
  kind_ = kEmpty;
  base_ = nullptr;
}

ZrString ZrBaseOpenResult::GetServer() const { return ByBase() ? base_->GetServer() : server_; }
ZrString ZrBaseOpenResult::GetDbName() const { return ByBase() ? base_->GetDbName() : dbName_; }
ZrString ZrBaseOpenResult::GetPhysicalName() const { return ByBase() ? base_->GetPhysicalName() : physicalName_; }
ZrString ZrBaseOpenResult::GetLogicalName() const { return ByBase() ? base_->GetLogicalName() : logicalName_; }
ZrString ZrBaseOpenResult::GetLogicalDictName() const {
  return ByBase() ? base_->GetLogicalDictName() : logicalDictName_;
}

ZrBaseOpenResultExx::~ZrBaseOpenResultExx() = default;

void ZrBaseOpenResultExx::Set(ZrBase* base, int32_t kind) {
  ZrBaseOpenResult::Set(base, kind);
  if (base == nullptr) return;
  physicalName = base->GetPhysicalName();
  dictName = base->GetDictName();
  SetLogicalDictName(base->GetLogicalDictName());
  physicalDictName = base->GetPhysicalDictName();
  dictTimeStamp = base->GetDictTimestamp();
}

// ---- ZrDBdsc

ZrDBdsc::ZrDBdsc(const ZrString& name, const ZrString& physical, int16_t master)
    : masterId(master), name_(name), physicalName_(physical), lock_(ZrCritSect::Make("ZrDBdsc")) {
  if (!(lock_ != nullptr)) ZARN_assert("(pCritSect != 0)", "src\\zrdbmgr", __LINE__);
}

ZrDBdsc::~ZrDBdsc() {
  delete base_;
  delete lock_;
}

void ZrDBdsc::Lock() { lock_->Begin(); }
void ZrDBdsc::Unlock() { lock_->Exit(); }

void ZrDBdsc::Publish() {
  if (!openedName_.IsEmpty()) physicalName_ = openedName_;
  openedName_ = ZrString("");
  if (!unlockedOpen) return;
  unlockedOpen = false;
  std::lock_guard<std::mutex> guard(openingMutex_);
  opening_ = false;
  openingEnded_.notify_all();
}

void ZrDBdsc::BeginUnlockedOpen() {
  unlockedOpen = true;
  std::lock_guard<std::mutex> guard(openingMutex_);
  opening_ = true;
}

void ZrDBdsc::AwaitUnlockedOpen() {
  std::unique_lock<std::mutex> guard(openingMutex_);
  openingEnded_.wait(guard, [this] { return !opening_; });
}

ZrBase* ZrDBdsc::ReleaseBase() {
  ZrBase* base = base_;
  base_ = nullptr;
  return base;
}

int ZrDBdsc::AddMode(uint16_t mode) {
  // Step 1.
  if (mode == ZR_MODE_SH_RDWR) {
    if (registeredMode == 0)
      properties |= kShared;
    else if ((properties & kShared) == 0)
      return ERR_ZR_NO_PERMISSION;
  }
  mode = Registered(mode);
  // Step 2.
  if (registeredMode != 0) {
    if (mode == ZR_MODE_EXCL) return ERR_ZR_NO_PERMISSION;
    if (registeredMode == ZR_MODE_EXCL_WR && HasWriteBits(mode)) return ERR_ZR_NO_PERMISSION;
    if (HasWriteBits(registeredMode) && mode == ZR_MODE_EXCL_WR) return ERR_ZR_NO_PERMISSION;
  }
  // Step 3.
  if (registeredMode == 0 || (!IsReadClass(mode) && IsReadClass(registeredMode))) registeredMode = mode;
  // Step 4.
  ++(IsReadClass(mode) ? readCount : writeCount);
  return 0;
}

int ZrDBdsc::RemoveMode(uint16_t mode) {
  mode = Registered(mode);
  int32_t& count = IsReadClass(mode) ? readCount : writeCount;
  if (count == 0) return ERR_ZR_NO_PERMISSION;
  if (--count == 0) {
    // The registered mode's class is above the removed one's only when a
    // write mode stays registered while the last read opening goes.
    bool registeredAbove = !IsReadClass(registeredMode) && IsReadClass(mode);
    if (!registeredAbove) registeredMode = readCount > 0 ? ZR_MODE_RD : 0;
  }
  return 0;
}

int ZrDBdsc::ChangeMode(uint16_t oldMode, uint16_t newMode) {
  if (oldMode == newMode) return 0;
  if (HasWriteBits(newMode)) {
    if (registeredMode == ZR_MODE_EXCL_WR) return ERR_ZR_NO_PERMISSION;
    if (base_ == nullptr || !HasWriteBits(base_->GetOpenMode())) return ERR_ZR_NO_PERMISSION;
  }
  if (RemoveMode(oldMode) != 0) return 0;
  int result = AddMode(static_cast<uint16_t>(newMode & 0xfbff));
  if (result != 0) AddMode(static_cast<uint16_t>(oldMode & 0xfbff));
  return result;
}

// The agents of a database copied from its primary are switched off in an
// exclusive opening of their own with the table's dictionary, before the
// entry opens it (a replica that still had agents would be refused, -2656).
// The entry's own base is not used for it: a forced switch-off through the
// base opens and closes a dictionary of its own, and the entry's open then
// answered -2071 (no dictionary). What the switch-off answers is left to
// that open.
void ZrDBdsc::ForceReplicationOff(ZrDBMgr* table, const OpenArgs& args) {
  ZrBase forced;
  if (forced.PrepareServe(table->GetServerName()) < 0) return;
  forced.SetRunningMode(kForceReplication);
  if (forced.OpenBase(name_, ZR_MODE_EXCL, args.dictionary, args.openFlags, nullptr, args.parameters) < 0) return;
  if (forced.GetAdmin() != nullptr) forced.GetAdmin()->DisableReplication();
  forced.Close();
}

int ZrDBdsc::OpenPhysical(ZrDBMgr* table, const OpenArgs& args, uint16_t physicalMode, bool asMaster) {
  const bool dictionaryOpen = (args.flags & ZR_DBOPEN_DICTIONARY) != 0;
  const uint16_t mode = static_cast<uint16_t>(args.mode & 0xfbff);
  // Step 2: the base object.
  ZrBase* base;
  if (dictionaryOpen)
    base = asMaster ? new ZrMasterDict : new ZrClassDict;
  else
    base = new ZrBase;
  base_ = base;
  int result = base->PrepareServe(table->GetServerName());
  if (result < 0) return result;
  if (!dictionaryOpen && base->GetBaseImpl() != nullptr) {
    if (args.encryption != nullptr) base->GetBaseImpl()->SetEncryptionDesc(new ZrEncryptionDesc(*args.encryption));
    if (args.recoding != nullptr) base->GetBaseImpl()->SetRecodingDesc(new ZrEncryptionDesc(*args.recoding));
    encryption.reset();
  }
  base->SetDBid(args.id);
  base->SetRunningMode(args.runningMode);
  // Step 3, the mode's registration, is the table's (under its lock).
  // Step 4.
  const bool create = (args.flags & ZR_DBOPEN_CREATE) != 0;
  if (create && args.dictionary == nullptr) {
    result = base->Create(name_, ZrString(""), nullptr, args.parameters);
  } else if (create) {
    result = args.dictionary->CreateDatabase(name_, static_cast<ZrCreateLocation>(1), args.parameters);
    if (result >= 0) result = base->Open(name_, physicalMode, args.dictionary, args.openFlags);
  } else if (dictionaryOpen) {
    result = base->Open(name_, physicalMode, reinterpret_cast<ZrClassDict*>(args.master), args.openFlags);
  } else {
    if (args.disableReplication != 0) ForceReplicationOff(table, args);
    result = base->OpenBase(name_, physicalMode, args.dictionary, args.openFlags, nullptr, args.parameters);
    // A reader may use a database whose dictionary evolved, read-only, as
    // a local open in mode 1 does; the shared read-write open refuses it.
    const bool retry = result == ERR_ZR_NO_PERMISSION ||
                       (result == ERR_ZR_FILE_CORRUPT && (base->GetRunningMode() & 1) != 0) ||
                       (result == kDictionaryEvolved && mode == ZR_MODE_RD);
    if (retry && physicalMode != mode)
      result = base->OpenBase(name_, mode, args.dictionary, args.openFlags, nullptr, args.parameters);
  }
  // Step 5: kept until the table publishes the entry.
  openedName_ = base->GetPhysicalName();
  return result;
}

int ZrDBdsc::Join(const OpenArgs& args) {
  const ZrEncryptionDesc* held = encryption.get();
  if ((properties & kEncrypted) != 0 && base_ != nullptr && base_->GetBaseImpl() != nullptr &&
      base_->GetBaseImpl()->GetEncryptionDesc() != nullptr)
    held = base_->GetBaseImpl()->GetEncryptionDesc();
  if (args.encryption == nullptr) {
    if (held != nullptr) return ERR_ZR_ENCRYPTION_INVALID;
  } else if (held == nullptr || !(*held == *args.encryption)) {
    return ERR_ZR_ENCRYPTION_INVALID;
  }
  return AddMode(static_cast<uint16_t>(args.mode & 0xfbff));
}

namespace {
std::atomic<ZrDBdsc::OpenHook> openHook{nullptr};
}  // namespace

void ZrDBdsc::SetOpenHook(OpenHook hook) { openHook = hook; }

int ZrDBdsc::Open(ZrDBMgr* table, const OpenArgs& args, int32_t count) {
  // Step 1, for joiners: the first opening's mode is registered already.
  if (count > 1 && registeredMode == ZR_MODE_EXCL) return ERR_ZR_NO_PERMISSION;
  if (count > 1 && registeredMode == ZR_MODE_EXCL_WR && HasWriteBits(args.mode)) return ERR_ZR_NO_PERMISSION;
  // Step 2.
  const bool dictionaryOpen = (args.flags & ZR_DBOPEN_DICTIONARY) != 0;
  uint16_t physicalMode = static_cast<uint16_t>(args.mode & 0xfbff);
  if (!dictionaryOpen && !HasWriteBits(physicalMode)) physicalMode = ZR_MODE_RDWR;
  int result;
  if (count == 1) {
    // Step 3.
    NoCurrentProcess noProcess;
    if (OpenHook hook = openHook.load()) hook();
    TraceLine("open base ", name_, " physical; dbid ", long{args.id});
    result = OpenPhysical(table, args, physicalMode, false);
    if (result < 0) {
      TraceLine("physical open for ", name_, " dbid ", long{args.id}, " failed with ", long{result});
      // Step 6: the failed base is no longer served.
      if (base_ != nullptr) base_->TerminateServe();
      if (dictionaryOpen && result == ERR_ZR_IS_MASTER_DICT) {
        delete ReleaseBase();
        result = OpenPhysical(table, args, physicalMode, true);
        if (result < 0 && base_ != nullptr) base_->TerminateServe();
      }
      if (result < 0) openError = result;
    }
    if (result >= 0 && base_ != nullptr) {
      if (ZrExcMgr* hub = base_->GetExcMgr(0)) hub->SetPendingRate(1);
    }
  } else {
    // Step 4.
    result = Join(args);
  }
  if (result >= 0)
    TraceLine("open base ", name_, " to oriOpencount ", long{count}, " (opencount ", long{openCount}, ")");
  return result;
}

// The last table opening of a dictionary that a database reached through
// the kernel's list of bases (one base per file, shared) while it opened:
// the base stays theirs, the table's link goes and the last of them closes
// it. Otherwise it is unlisted first, under the section of the kernel's
// lookup, so that no opener finds it while it closes.
bool ZrDBdsc::HandOver() {
  CSChecker guard("ZrDBdsc::Close", ZrThreadMgr::ZrCSRootObject, ZrRoot::ThreadMgr());
  if (base_->GetLinkCount() > 1) {
    base_->DecrementLinkCount();
    ReleaseBase();
    return true;
  }
  if (ZrRoot* root = ZrBase::ZARN()) root->RemoveBase(base_);
  return false;
}

int ZrDBdsc::Close(ZrDBMgr* table, uint16_t mode) {
  // Step 1; a last close under way is the only one.
  if (openCount == 0 || (properties & kClosing) != 0) return 0;
  // Step 3, for an opening that is not the last: the client that leaves
  // takes its collected rights and the class-access entries the buckets
  // cached for it along. The other clients' requests read the rights under
  // the base's lock and a login changes them under it exclusively: so does
  // the close, with the table's lock let go. This opening keeps the base
  // meanwhile; others may go, and this one may then be the last.
  if (openCount > 1 && base_ != nullptr && base_->AuthorizationEnabled() != 0) {
    auto* client = dynamic_cast<ZrClient*>(ZrGetCurrentProcess());
    auto* admin = dynamic_cast<ZrLocalAdmin*>(base_->GetAdmin());
    if (client != nullptr && admin != nullptr) {
      auto clean = [&] {
        MTXChecker guard("ZrDBdsc::Close", 1, base_);
        admin->CleanAccess4Client(client);
      };
      if (table != nullptr)
        table->OutsideLock(clean);
      else
        clean();
    }
  }
  TraceLine("closing base ", name_, " to opencount ", long{openCount - 1});
  // Step 2.
  if (--openCount == 0) {
    if (base_ == nullptr) return ERR_ZR_NOT_OPEN;
    if ((properties & kDictionary) != 0 && HandOver()) return 0;
    NoCurrentProcess noProcess;
    if (OpenHook hook = openHook.load()) hook();
    // The requests that hold an object of the base end before the close
    // takes the base's lock, and no other request takes one meanwhile: a
    // request holds its object before its handler takes that lock, and the
    // close deletes the objects under it, each deletion waiting for the
    // object's holds. A base that closes no longer serves anything.
    // Both waits run with the table's lock let go, since a request may
    // take it while it holds its object or the base's lock (to open a
    // dictionary of a master on demand); the entry is shown to nobody
    // meanwhile, and an opener of it waits for the close's end.
    ZrComRegTable* registry = dynamic_cast<ZrComRegTable*>(base_->GetZrCRMgr());
    int result = 0;
    auto close = [&] {
      if (registry != nullptr) registry->BeginClose();
      result = base_->Close();
      if (result == 0) result = base_->TerminateServe();
      // A base that stays open serves again.
      if (result != 0 && registry != nullptr && base_->GetZrCRMgr() == registry) registry->EndClose();
    };
    if (table != nullptr) {
      properties |= kClosing;
      table->OutsideLock(close);
      table->CloseEnded();
    } else {
      close();
    }
    if (result == 0) {
      delete ReleaseBase();
      TraceLine("closing base ", name_, " physical");
    }
    return result;
  }
  RemoveMode(mode);
  return 0;
}

// ---- ZrDBMgr

void ZrDBMgr::SetTrace(ZrServCons* console, int verbosity) {
  traceVerbosity = verbosity;
  traceConsole = console;
}

ZrDBMgr::ZrDBMgr(const ZrString& serverName)
    : serverName_(serverName), slots_(sizeof(ZrDBdsc*), 1), lock_(ZrCritSect::Make("ZrDBMgr")) {
  if (!(lock_ != nullptr)) ZARN_assert("(pCritSect != 0)", "src\\zrdbmgr", __LINE__);
}

ZrDBMgr::~ZrDBMgr() {
  // Databases go first, since they use their dictionaries; then the
  // dictionaries that clients opened under a master, before the masters,
  // since their class descriptions refer to the master's, which its close
  // frees; then the masters, whose close closes the dictionaries their own
  // administration opened under them; then the rest.
  enum Pass { kDatabases, kHoldingMembers, kMasters, kRest };
  auto inPass = [](ZrDBdsc* entry, int pass) {
    const bool dictionary = (entry->properties & ZrDBdsc::kDictionary) != 0;
    const bool master = entry->GetBase() != nullptr && entry->GetBase()->cast2ZrMasterDict() != nullptr;
    switch (pass) {
      case kDatabases: return !dictionary;
      case kHoldingMembers: return dictionary && entry->heldMaster >= 0;
      case kMasters: return master;
      default: return true;
    }
  };
  Lock();
  for (int pass : {kDatabases, kHoldingMembers, kMasters, kRest}) {
    for (uint32_t i = 0; i < slots_.GetCount(); ++i) {
      ZrDBdsc* entry = Slot(i);
      if (entry == nullptr || !inPass(entry, pass)) continue;
      {
        ServingScope scope(this, entry, true);
        // A member keeps the openings of its master's administration, which
        // the master's close closes.
        const int32_t kept = pass == kHoldingMembers ? entry->masterOpenings : 0;
        while (entry->openCount > kept) entry->Close(nullptr, 0);
        if (entry->openCount > 0) {
          LeaveMaster(entry);
          continue;
        }
      }
      // The close may have emptied the slot (a dictionary given back).
      if (Slot(i) == entry) Remove(i, entry);
    }
  }
  Unlock();
  delete lock_;
}

void ZrDBMgr::Lock() {
  lock_->Begin();
  ++LevelsOf(this);
}

void ZrDBMgr::Unlock() {
  --LevelsOf(this);
  lock_->Exit();
}

void ZrDBMgr::AwaitUnlocked(const std::function<void()>& wait) {
  const int levels = LevelsOf(this);
  for (int i = 0; i < levels; ++i) Unlock();
  wait();
  for (int i = 0; i < levels; ++i) Lock();
}

void ZrDBMgr::AwaitFirstOpen(ZrDBdsc* entry) {
  AwaitUnlocked([entry] { entry->AwaitUnlockedOpen(); });
}

void ZrDBMgr::OutsideLock(const std::function<void()>& work) {
  for (Serving* frame = serving; frame != nullptr; frame = frame->previous)
    if (frame->table == this && frame->open && frame->locked) {
      work();
      return;
    }
  AwaitUnlocked(work);
}

void ZrDBMgr::AwaitClose() {
  uint64_t seen;
  {
    std::lock_guard<std::mutex> guard(closesMutex_);
    seen = closesDone_;
  }
  // Read under the table lock: the close ends after this thread saw it
  // under way, and its count changes only then.
  AwaitUnlocked([&] {
    std::unique_lock<std::mutex> guard(closesMutex_);
    closesEnded_.wait(guard, [&] { return closesDone_ != seen; });
  });
}

void ZrDBMgr::CloseEnded() {
  {
    std::lock_guard<std::mutex> guard(closesMutex_);
    ++closesDone_;
  }
  closesEnded_.notify_all();
}

ZrDBdsc* ZrDBMgr::Slot(uint32_t index) {
  ZrDBdsc* entry = nullptr;
  if (index >= slots_.GetCount() || slots_.Get(index, &entry) != 0) return nullptr;
  return entry;
}

int ZrDBMgr::SetSlot(uint32_t index, ZrDBdsc* entry) {
  if (index < slots_.GetCount()) return slots_.Update(index, &entry);
  return slots_.Insert(index, &entry);
}

// Empties the slot of an entry whose last opening went; under the table lock.
void ZrDBMgr::Forget(int16_t id, ZrDBdsc* entry) {
  if (--entry->openCount > 0) return;
  Remove(static_cast<uint32_t>(id), entry);
}

int ZrDBMgr::Remove(uint32_t index, ZrDBdsc* entry) {
  const int32_t held = entry->heldMaster;
  const int32_t dictionary = entry->heldDictionary;
  delete entry;
  const int emptied = SetSlot(index, nullptr);
  // The dictionary opening that the database's administration did not
  // give back (its open failed, or it never closed the dictionary).
  if (dictionary >= 0) GiveBack(dictionary);
  // The master closes only after the last dictionary opened under it: their
  // class descriptions refer to the master's, which its close frees. Its
  // opening goes as any other: a last close shows the entry to nobody and
  // closes the base with the table's lock let go (the close of the
  // dictionaries its administration opened lets it go anyway, and a request
  // may take it while it holds a lock of the master), then removes it.
  if (held >= 0) GiveBack(held);
  return emptied;
}

int ZrDBMgr::FindMaster(int16_t masterId, ZrMasterDict*& master, int32_t& slot) {
  master = nullptr;
  slot = -1;
  for (uint32_t i = 0; i < slots_.GetCount(); ++i) {
    ZrDBdsc* entry = Slot(i);
    ZrBase* base = entry != nullptr ? entry->GetPublishedBase() : nullptr;
    if (base == nullptr || base->GetDBid() != masterId) continue;
    slot = static_cast<int32_t>(i);
    // The identifier comes with a client's open parameters: one that names
    // a base other than a master dictionary is refused, not asserted.
    master = base->cast2ZrMasterDict();
    return master != nullptr ? 0 : ERR_ZR_INVALID_PARAMETER;
  }
  return 0;
}

int ZrDBMgr::Open(const ZrString& name, int16_t& id, ZrBaseOpenResult& result, unsigned char flags,
                  uint16_t mode, uint16_t runningMode, ZrClassDict* dictionary, const ZrParameterSet* parameters,
                  const ZrEncryptionDesc* encryption, const ZrEncryptionDesc* recoding,
                  uint16_t disableReplication, uint16_t openFlags, uint16_t release) {
  return OpenEntry(name, id, result, flags, mode, runningMode, dictionary, parameters, encryption, recoding,
                   disableReplication, openFlags, release, true);
}

int ZrDBMgr::OpenEntry(const ZrString& name, int16_t& id, ZrBaseOpenResult& result, unsigned char flags,
                       uint16_t mode, uint16_t runningMode, ZrClassDict* dictionary,
                       const ZrParameterSet* parameters, const ZrEncryptionDesc* encryption,
                       const ZrEncryptionDesc* recoding, uint16_t disableReplication, uint16_t openFlags,
                       uint16_t release, bool holdMaster) {
  bool locked = true;  // the caller's table lock, while the release switch lets it go
  auto releaseLock = [&] {
    if (release != 0 && locked) {
      Unlock();
      locked = false;
    }
  };
  // Without the release switch the table lock is taken here for the scan.
  if (release == 0) Lock();
  auto leave = [&](int code) {
    if (release == 0) Unlock();
    else releaseLock();
    return code;
  };

  // Step 1.
  const bool named = !name.IsEmpty();
  const int32_t wanted = named ? -1 : id;
  id = -1;
  int16_t masterId = -1;
  ZrMasterDict* master = nullptr;
  const bool dictionaryOpen = (flags & ZR_DBOPEN_DICTIONARY) != 0;
  ZrString physical;
  bool hidden = false;
  int32_t masterSlot = -1;

  // Step 2.
  if (named) {
    ZrString mapName, mapped;
    _ZrBaseMapLogicalToPhysical(name, mapName, mapped, ZrCommServer, (mode & ZR_MODE_MAP_BIT) != 0 ? 0x12 : 2,
                                ZrString("ZARN"));
    char absolute[PATH_MAX];
    ZrString absolutePath;
    if (bksabspath(Text(mapped), absolute, sizeof absolute) == nullptr) {
      result.SetNames(serverName_, mapped, ZrString(""));
      return leave(ERR_ZR_INVALID_PATH);
    }
    absolutePath = absolute;
    ZrBaseLocation location;
    if (dictionaryOpen) location.ExpBaseIsADictionary();
    if (parameters != nullptr) {
      unsigned short value = 0;
      if (const_cast<ZrParameterSet*>(parameters)->Find(ZrString("OneFileDatabase"), value) == 0 && value != 0)
        location.ExpBaseIsAFile();
      if (const_cast<ZrParameterSet*>(parameters)->Find(ZrString("hideBase"), value) == 0 && value != 0)
        hidden = true;
    }
    if (dictionaryOpen) {
      int32_t number = -1;
      if (parameters != nullptr) const_cast<ZrParameterSet*>(parameters)->Find(ZrString("MasterId"), number);
      masterId = static_cast<int16_t>(number);
      if (masterId != -1) {
        int code = FindMaster(masterId, master, masterSlot);
        if (code < 0) {
          result.SetNames(serverName_, absolutePath, ZrString(""));
          return leave(code);
        }
      }
    }
    int code = location.ConstructPhysicalName(name, absolutePath, physical);
    if (code < 0) {
      result.SetNames(serverName_, absolutePath, physical);
      return leave(code);
    }
  }

  // Step 3. An entry whose last close closes its base without the table
  // lock is waited for; the scan then starts again.
  int32_t freeSlot = -1;
  ZrDBdsc* match = nullptr;
  for (bool scanned = false; !scanned;) {
    scanned = true;
    freeSlot = -1;
    match = nullptr;
    for (int32_t i = static_cast<int32_t>(slots_.GetCount()) - 1; i >= 0; --i) {
      ZrDBdsc* entry = Slot(static_cast<uint32_t>(i));
      if (entry == nullptr) {
        freeSlot = i;
        continue;
      }
      if ((entry->properties & ZrDBdsc::kHidden) != 0 || entry->masterId != masterId) continue;
      if (i == wanted) {
        match = entry;
      } else if (named) {
        // Physical names are compared exactly: Linux file names keep case.
        bool byName = std::strcmp(Text(entry->GetName()), Text(name)) == 0 ||
                      std::strcmp(Text(entry->GetPhysicalName()), Text(physical)) == 0;
        bool sameKind = ((entry->properties & ZrDBdsc::kDictionary) != 0) == dictionaryOpen;
        if (byName && sameKind) match = entry;
      }
      if (match != nullptr) {
        id = static_cast<int16_t>(i);
        break;
      }
    }
    if (match != nullptr && (match->properties & ZrDBdsc::kClosing) != 0) {
      // Not by the thread that closes it, which would wait for itself.
      if (ServingEntry(match->GetBase()) == match) return leave(ERR_ZR_NOT_OPEN);
      AwaitClose();
      id = -1;
      scanned = false;
    }
  }

  ZrDBdsc::OpenArgs args;
  args.flags = flags;
  args.mode = mode;
  args.runningMode = runningMode;
  args.dictionary = dictionary;
  args.master = master;
  args.parameters = parameters;
  args.encryption = encryption;
  args.disableReplication = disableReplication;
  args.openFlags = openFlags;

  // Step 4 (a joiner brings no recoding description).
  if (match != nullptr) {
    if ((match->properties & ZrDBdsc::kBeingOpened) != 0) return leave(ZR_DBMGR_BEING_OPENED);
    const int32_t count = ++match->openCount;
    const bool opening = match->unlockedOpen;
    releaseLock();
    args.id = id;
    // A joiner waits for a first physical open that runs without the table
    // lock to end (one that keeps it ended before the scan); the joining
    // registration, like every change of the modes and counts, is made
    // under the table lock.
    if (opening) AwaitFirstOpen(match);
    Lock();
    int code = match->Open(this, args, count);
    if (code == 0 && match->openError != 0) code = match->openError;
    if (match->GetBase() != nullptr) result.Set(match->GetBase(), code < 0 ? ZrBaseOpenResult::kNames : ZrBaseOpenResult::kOpened);
    if (code < 0) {
      Forget(id, match);
      id = -1;
    } else if (match->masterId != -1) {
      // The master's administration joins as one of its own openings; any
      // other opener makes the member hold its master.
      if (!holdMaster) {
        ++match->masterOpenings;
      } else if (match->heldMaster < 0 && masterSlot >= 0) {
        ZrDBdsc* masterEntry = Slot(static_cast<uint32_t>(masterSlot));
        if (masterEntry != nullptr && masterEntry->AddMode(ZR_MODE_RD) == 0) {
          ++masterEntry->openCount;
          match->heldMaster = masterSlot;
        }
      }
    }
    Unlock();
    if (release == 0) Unlock();
    return code;
  }

  // Step 5.
  ZrDBdsc* entry = new ZrDBdsc(named ? name : ZrString(""), physical, masterId);
  if (hidden) entry->properties |= ZrDBdsc::kHidden;
  int32_t slot = freeSlot >= 0 ? freeSlot : static_cast<int32_t>(slots_.GetCount());
  int code = SetSlot(static_cast<uint32_t>(slot), entry);
  if (code != 0) {
    // Step 6.
    delete entry;
    return leave(code);
  }
  id = static_cast<int16_t>(slot);
  args.id = id;
  args.recoding = recoding;
  entry->openCount = 1;
  // The first opening's mode, on an entry that registers none yet.
  entry->AddMode(static_cast<uint16_t>(mode & 0xfbff));
  if (!holdMaster) entry->masterOpenings = 1;
  if (holdMaster && master != nullptr && masterSlot >= 0) {
    // One read opening of the master for as long as the entry lives.
    ZrDBdsc* masterEntry = Slot(static_cast<uint32_t>(masterSlot));
    if (masterEntry != nullptr && masterEntry->AddMode(ZR_MODE_RD) == 0) {
      ++masterEntry->openCount;
      entry->heldMaster = masterSlot;
    }
  }
  // A database opened with a dictionary of the table holds one opening of
  // it for its administration, taken here under the table lock, since the
  // administration takes over the dictionary during the physical open,
  // which may run without the table lock.
  if (!dictionaryOpen && dictionary != nullptr) {
    int32_t held = -1;
    if (EntryOf(dictionary, &held) != nullptr) Hold(entry, held);
  }
  // A first open that lets the table lock go holds no entry lock either:
  // joiners wait for its end (AwaitFirstOpen), and its administration may
  // take the table lock for the dictionary, keeping the one lock order.
  const bool unlocked = release != 0;
  if (!unlocked) entry->Lock();
  if (dictionaryOpen) entry->properties |= ZrDBdsc::kDictionary;
  if (encryption != nullptr) {
    entry->encryption.reset(new ZrEncryptionDesc(*encryption));
    entry->properties |= ZrDBdsc::kEncrypted;
  }
  if (unlocked) {
    entry->BeginUnlockedOpen();
    releaseLock();
  } else {
    entry->properties |= ZrDBdsc::kBeingOpened;
  }
  {
    ServingScope scope(this, entry, release == 0, true);
    code = entry->Open(this, args, 1);
  }
  if (code < 0) {
    if (ZrBase* failed = entry->ReleaseBase()) result.Set(failed, ZrBaseOpenResult::kFailed);
  } else if (entry->GetBase() != nullptr) {
    result.Set(entry->GetBase(), ZrBaseOpenResult::kOpened);
  }
  // Without the release switch the table lock is held throughout.
  if (!unlocked) {
    entry->properties &= ~ZrDBdsc::kBeingOpened;
    entry->Unlock();
  }
  // Step 6, with the entry published to the table again.
  Lock();
  entry->Publish();
  if (code < 0) {
    Forget(id, entry);
    id = -1;
  } else if (!dictionaryOpen) {
    // A dictionary that the open found already opened by the table (the
    // kernel shares one base per file) is held like one given, taken now
    // that the entry lock is left.
    ZrBase* base = entry->GetBase();
    ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
    ZrClassDict* used = admin != nullptr ? admin->GetDictionary() : nullptr;
    int32_t held = -1;
    if (entry->heldDictionary < 0 && used != nullptr && used != base && EntryOf(used, &held) != nullptr)
      Hold(entry, held);
  }
  Unlock();
  if (release == 0) Unlock();
  return code;
}

int ZrDBMgr::Close(int16_t id, uint16_t mode) {
  Lock();
  ZrDBdsc* entry = nullptr;
  int result = id >= 0 && static_cast<uint32_t>(id) < slots_.GetCount() ? slots_.Get(static_cast<uint32_t>(id), &entry)
                                                                       : ERR_ZR_BASE_MISSING;
  if (result == 0 && entry == nullptr) {
    TraceLine("ZrDBMgr::Close for dbid ", long{id}, " but dbdesc is 0 ");
  } else if (result == 0 && (entry->properties & ZrDBdsc::kClosing) != 0) {
    // Its last close is under way on another thread (or further up this
    // one), which removes it.
  } else if (result == 0) {
    // The entry's own result is the close's: a failing last close must not
    // read as success.
    {
      ServingScope scope(this, entry, true);
      result = entry->Close(this, mode);
    }
    if (entry->openCount > 0) LeaveMaster(entry);
    // Giving the master back may have closed this entry with the master.
    if (Slot(static_cast<uint32_t>(id)) == entry && entry->openCount == 0) {
      int emptied = Remove(static_cast<uint32_t>(id), entry);
      if (result == 0) result = emptied;
    }
  }
  Unlock();
  return result;
}

int ZrDBMgr::CloseBase(ZrBase* base) { return Close(base->GetDBid(), ZR_MODE_RD); }

int ZrDBMgr::ChangeMode(int16_t id, uint16_t oldMode, uint16_t newMode) {
  Lock();
  ZrDBdsc* entry = id >= 0 ? Slot(static_cast<uint32_t>(id)) : nullptr;
  int result = entry != nullptr ? entry->ChangeMode(oldMode, newMode) : ERR_ZR_BASE_MISSING;
  Unlock();
  return result;
}

int ZrDBMgr::OpenDictionary(const ZrString& name, ZrClassDict*& dictionary) {
  dictionary = nullptr;
  int16_t id = -1;
  ZrBaseOpenResult result;
  int code = Open(name, id, result, ZR_DBOPEN_DICTIONARY, ZR_MODE_RD, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
  if (code >= 0 && result.GetBase() != nullptr) dictionary = result.GetBase()->cast2ZrClassDict();
  return code;
}

ZrDBdsc* ZrDBMgr::EntryOf(const ZrBase* base, int32_t* slot) {
  if (base == nullptr) return nullptr;
  for (uint32_t i = 0; i < slots_.GetCount(); ++i) {
    ZrDBdsc* entry = Slot(i);
    if (entry == nullptr || entry->GetPublishedBase() != base) continue;
    if (slot != nullptr) *slot = static_cast<int32_t>(i);
    return entry;
  }
  return nullptr;
}

int ZrDBMgr::Hold(ZrDBdsc* holder, int32_t id) {
  ZrDBdsc* held = id >= 0 ? Slot(static_cast<uint32_t>(id)) : nullptr;
  if (held == nullptr || held == holder || holder->heldDictionary >= 0) return ERR_ZR_BASE_MISSING;
  if (held->registeredMode == ZR_MODE_EXCL) return ERR_ZR_NO_PERMISSION;
  const int code = held->AddMode(ZR_MODE_RD);
  if (code != 0) return code;
  ++held->openCount;
  holder->heldDictionary = id;
  return 0;
}

int ZrDBMgr::GiveBack(int32_t id) { return Close(static_cast<int16_t>(id), ZR_MODE_RD); }

bool ZrDBMgr::IsEntryBase(const ZrBase* base) {
  Lock();
  const bool found = EntryOf(base) != nullptr;
  Unlock();
  return found;
}

int ZrDBMgr::OpenHeldDictionary(ZrBase* base, const ZrString& name, ZrClassDict*& dictionary) {
  dictionary = nullptr;
  ZrDBdsc* holder = ServingEntry(base);
  if (holder == nullptr) return ERR_ZR_NOT_ALLOWED;
  // Without the release switch this thread holds the lock already; with it
  // it holds neither the table lock nor the entry lock, and joiners wait
  // for this open without the table lock (AwaitFirstOpen), so the order
  // stays table, entry, base.
  Lock();
  int code = holder != nullptr && holder->heldDictionary < 0 ? 0 : ERR_ZR_NOT_ALLOWED;
  if (code == 0) {
    int16_t id = -1;
    ZrBaseOpenResult opened;
    code = Open(name, id, opened, ZR_DBOPEN_DICTIONARY, static_cast<uint16_t>(ZR_MODE_RD | ZR_MODE_MAP_BIT), 0,
                nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
    ZrBase* found = code >= 0 ? opened.GetBase() : nullptr;
    if (found != nullptr) {
      dictionary = found->cast2ZrClassDict();
      holder->heldDictionary = id;
    }
  }
  Unlock();
  return code;
}

int ZrDBMgr::HoldDictionary(ZrBase* base, ZrClassDict* dictionary) {
  bool locked = false;
  if (ServingBase(base, locked) != this || !locked) return 0;
  Lock();
  ZrDBdsc* holder = EntryOf(base);
  int32_t slot = -1;
  int code = 0;
  if (holder != nullptr && holder->heldDictionary < 0 && EntryOf(dictionary, &slot) != nullptr)
    code = Hold(holder, slot);
  Unlock();
  return code;
}

int ZrDBMgr::ReleaseHeldDictionary(ZrBase* base) {
  Lock();
  ZrDBdsc* holder = ServingEntry(base);
  if (holder == nullptr) holder = EntryOf(base);
  const int32_t held = holder != nullptr ? holder->heldDictionary : -1;
  int code = 0;
  if (held >= 0) {
    holder->heldDictionary = -1;
    code = GiveBack(held);
  }
  Unlock();
  return code;
}

int ZrDBMgr::OpenSubSchema(const ZrString& name, ZrMasterDict* master, ZrClassDict*& dictionary) {
  dictionary = nullptr;
  Lock();
  int code = EntryOf(master) != nullptr ? 0 : ERR_ZR_BASE_MISSING;
  if (code == 0) {
    ZrParameterSet parameters;
    parameters.Append(ZrString("MasterId"), ZrString(std::to_string(master->GetDBid()).c_str()), 0);
    int16_t id = -1;
    ZrBaseOpenResult opened;
    code = OpenEntry(name, id, opened, ZR_DBOPEN_DICTIONARY, ZR_MODE_RD, 0, nullptr, &parameters, nullptr, nullptr,
                     0, 0, 0, false);
    ZrBase* found = code >= 0 ? opened.GetBase() : nullptr;
    if (found != nullptr) dictionary = found->cast2ZrClassDict();
  }
  Unlock();
  return code;
}

int ZrDBMgr::CloseSubSchema(ZrBase* base) {
  Lock();
  int32_t slot = -1;
  ZrDBdsc* entry = EntryOf(base, &slot);
  int code = ERR_ZR_BASE_MISSING;
  if (entry != nullptr) {
    if (entry->masterOpenings > 0) --entry->masterOpenings;
    code = Close(static_cast<int16_t>(slot), ZR_MODE_RD);
  }
  Unlock();
  return code;
}

void ZrDBMgr::LeaveMaster(ZrDBdsc* entry) {
  if (entry->heldMaster < 0 || entry->openCount > entry->masterOpenings) return;
  const int32_t held = entry->heldMaster;
  entry->heldMaster = -1;
  GiveBack(held);
}

int32_t ZrDBMgr::Openings(int16_t id, const ZrBase*& base, int32_t& held) {
  Lock();
  const ZrDBdsc* opened = id >= 0 ? Slot(static_cast<uint32_t>(id)) : nullptr;
  const int32_t count = opened != nullptr ? opened->openCount.load() : 0;
  base = opened != nullptr ? opened->GetPublishedBase() : nullptr;
  held = opened != nullptr ? opened->masterOpenings + opened->replicaOpenings : 0;
  for (uint32_t i = 0; i < slots_.GetCount() && opened != nullptr; ++i) {
    const ZrDBdsc* entry = Slot(i);
    if (entry != nullptr && entry->heldDictionary == id) ++held;
    if (entry != nullptr && entry->heldMaster == id) ++held;
  }
  Unlock();
  return count;
}

void ZrDBMgr::CountReplicaOpening(int16_t id, int change) {
  Lock();
  ZrDBdsc* entry = id >= 0 ? Slot(static_cast<uint32_t>(id)) : nullptr;
  if (entry != nullptr && entry->replicaOpenings + change >= 0) entry->replicaOpenings += change;
  Unlock();
}

int32_t ZrDBMgr::GetOpenCount(int16_t id) {
  Lock();
  ZrDBdsc* entry = id >= 0 ? Slot(static_cast<uint32_t>(id)) : nullptr;
  int32_t count = entry != nullptr ? entry->openCount.load() : 0;
  Unlock();
  return count;
}

void ZrDBMgr::PrintStatus() {
  smp_io* console = GetConsole();
  if (console == nullptr) return;
  smp_io& out = *console;
  Lock();
  out << "OPENED DATABASES:" << "\n";
  for (uint32_t i = 0; i < slots_.GetCount(); ++i) {
    ZrDBdsc* entry = Slot(i);
    if (entry == nullptr) continue;
    ZrBase* base = entry->GetPublishedBase();
    out << "\n";
    const char* kind = "BASE";
    if (base != nullptr && base->IsWorkspace() != 0)
      kind = "WORKSPACE";
    else if (base != nullptr && base->cast2ZrMasterDict() != nullptr)
      kind = "MASTER";
    else if ((entry->properties & ZrDBdsc::kDictionary) != 0)
      kind = "SCHEMA";
    out << "[" << int{base != nullptr ? base->GetDBid() : static_cast<int16_t>(i)} << "] " << kind
        << " OPENED=" << int{entry->openCount} << "x (RD=" << int{entry->readCount} << ", WR="
        << int{entry->writeCount} << ") MODE=" << ZrOpenModeName(entry->registeredMode)
        << " PROPS=" << ((entry->properties & ZrDBdsc::kShared) != 0 ? "SHARED" : "-")
        << " LC=" << int{base != nullptr ? base->GetLinkCount() : 0};
    if (entry->openError != 0 && !entry->unlockedOpen) out << "openErr=" << int{entry->openError};
    if (base != nullptr && base->IsExternalBackupRunning() == 1)
      out << " EXT_BACKUP";
    if ((entry->properties & ZrDBdsc::kDictionary) == 0) {
      if (base != nullptr && base->AuthorizationEnabled() > 0) out << " AUTHORIZED";
      if (base != nullptr && base->GetAdmin() != nullptr && base->GetAdmin()->IsReplicationEnabled() > 0)
        out << " REPLICATED";
      out << "\n" << "    USING=" << (base != nullptr ? base->GetLogicalDictName() : ZrString(""));
    } else if (entry->masterId != -1) {
      out << " MASTERID=" << int{entry->masterId};
    }
    out << "\n" << "    NAME=" << entry->GetName() << "\n" << "    PATH=" << entry->GetPhysicalName() << "\n";
  }
  out << "\n";
  out.flush();
  Unlock();
}
