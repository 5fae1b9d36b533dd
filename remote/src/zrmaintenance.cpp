// The database maintenance requests on the server: delete, recover,
// reorganise, convert, update, re-index, version, back up, defragment,
// copy, restore, read or remove the lock file, and force recovery or
// replication off. Each works on an opening through the table of opened
// databases that keeps every other client out, and closes every opening
// before it replies, so that the client has no current database
// afterwards. On a database with user authorisation the openings ask an
// ordinary connection for a login.
#include "zrmaintenance.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "blkmaint.h"
#include "zrmemfile.h"
#include "zrimage.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zridxstr.h"
#include "zrbaseimpl.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrclient.h"
#include "zrcommerrcodes.h"
#include "zrcommjob.h"
#include "zrtypemgr.h"
#include "zrcommserver.h"
#include "zrconsole.h"
#include "zrdbevents.h"
#include "zrdbmgr.h"
#include "zrdbrequests.h"
#include "zrencdesc.h"
#include "zrerrcodes.h"
#include "zrevent.h"
#include "zrfilexchange.h"
#include "zrlockfile.h"
#include "zrmainserver.h"
#include "zrparset.h"
#include "zrrepldesc.h"
#include "zrversall.h"
#include "zrrootblk.h"
#include "zrsessioncodes.h"
#include "zrstoragecodes.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrzarncomjob.h"

namespace {

// The result of ZrCheckMaintenanceName for a name that a client without superuser rights may not
// use; the handler then replies with it and does not touch the file.
const int kRefusedName = -2031;       // "Unable to find the database files to open the database."
// Together with kReplicationOn, one of the two opening errors that make MaintenanceProbe stop the
// request. After other opening errors the request goes on without a probe.
const int kOpenElsewhere = -2032;
const int kReplicationOn = -2650;
const int kRecoveryOff = -2257;       // "Recovery is not enabled."
const int kStopped = -2000;
const int kReindexRefused = -2603;    // "Reindex is not allowed."
// MaintenanceFinal counts this result of EnableRecovery as success.
const int kOldFormat = -2038;
const int kLoginRequired = 2308;      // "A login is required."
const int kLoginFailed = -2309;       // "The user login failed."
// This code and kSignificantChanges are the two results of UpdateIndex after which UpdateDB turns
// to a full re-index instead of failing.
const int kNoRevisionLog = -2097;
const int kSignificantChanges = -2068;

// Running-mode bits under which the kernel answers that a database has no
// user authorisation: a reorganising or index-only opening, and one that
// leaves the check off after its open.
const unsigned short kAuthorisationHidden = 0x2 | 0x40 | 0x1000;
// The kernel's plain maintenance opening (the one of ForceNoRecovery) and
// the opening of ForceDisableReplication.
const uint16_t kRunMaintenanceOpen = 0x5000;
const uint16_t kRunForcedReplication = 0x2000;

const uint16_t kModeRead = 0x1;
const uint16_t kModeExclusive = 0x4;
// Contains the exclusive bit 0x4 as well as 0x200; RestoreBackup opens with it.
const uint16_t kModeExclusiveWrite = 0x204;

// Running modes of the openings.
const uint16_t kRunProbe = 0x1001;
// Bit 0x2 is shared with kRunReIndex (0x43 = 0x1 + 0x2 + 0x40). The code tells the two apart by
// 0x40: 0x2 without 0x40 means that a copy has to take the place of the database file.
const uint16_t kRunReorg = 0x3;
const uint16_t kRunReIndex = 0x43;
const uint16_t kRunUpdate = 0x201;
const uint16_t kRunFinal = 0x1000;
const uint16_t kRunVersAll = 0x80;
const uint16_t kRunRestore = 0x2000;
// The kernel keeps a reorganisation's running bits (0x2, 0x40) only for an
// administration open.
const uint16_t kRunAdminOpen = 0x1000;
const uint16_t kRunReorganise = 0x2;

// The root block's recovery-suppressed mark.
const unsigned short kSuppressedMark = 0x1000;

// The scan event: family, type and event word.
const uint16_t kDefragmentAction = 10;
const uint32_t kScanFamily = 8;
const uint32_t kScanType = 0x10008;
const uint32_t kScanEvent = 0x10010;

// Null stands for the built-in work object, see ZrMaintenanceWork::Get. The pointer is atomic
// because it can be exchanged while other threads are running requests.
std::atomic<ZrMaintenanceWork*> installed{nullptr};
std::atomic<void (*)(int)> replaceHook{nullptr};

// Returns null for a missing base and also when its admin is not a ZrLocalAdmin. The methods of
// ZrMaintenanceWork turn that null into ERR_ZR_NOT_OPEN, or into 0 where they answer a question.
ZrLocalAdmin* Admin(ZrBase* base) {
  return base != nullptr ? dynamic_cast<ZrLocalAdmin*>(base->GetAdmin()) : nullptr;
}

// Reads one value of the given wire type. The handlers chain these calls on a result of 0, so the
// first failure skips the remaining fields. The order of the calls is the order of the fields in
// the request and must not change.
template <typename T>
int Get(ZrZarnComJob* codec, T& value, char type) {
  return codec->GetData(&value, type, 1);
}
template <typename T>
int Put(ZrZarnComJob* codec, const T& value, char type) {
  return codec->PutData(&value, type, 1);
}

// Tells whether an optional trailing field was sent. It has to be asked right before that field is
// read, since it looks at the length of the job at that moment.
bool DataLeft(ZrZarnComJob* codec) { return codec->GetJob()->length != 0; }

// Reorg and ReIndex carry their parameter set toward these clients.
bool CarriesParameters(uint16_t c) { return (c >= 0x614 && c <= 0x7FF) || c >= 0x802; }

void SetPendingRate(ZrBase* base, uint32_t rate) {
  if (base != nullptr && base->GetBaseImpl() != nullptr)
    base->GetBaseImpl()->SetPendingRate(static_cast<int32_t>(rate));
}

// Whether the opened database has user authorisation, whatever the
// running mode of a maintenance opening hides of it: its users are the
// same in every opening.
int AuthorisationOf(ZrBase* base) {
  MTXChecker guard("ZrClient::MaintenanceLogin", 1, base);
  const unsigned short hidden = base->GetRunningMode() & kAuthorisationHidden;
  base->ResetRunningMode(hidden);
  const int enabled = base->AuthorizationEnabled();
  base->SetRunningMode(hidden);
  return enabled;
}

// Reports a scan result that does not stop the request. The event is built only when a dispatcher
// exists and somebody has asked for this type and family.
void ScanEvent(const char* label, int value) {
  ZrEventMessageDispatcher* dispatcher = ZrEventMessageDispatcher::GetDispatcher();
  if (dispatcher == nullptr || dispatcher->TypeRequested(kScanType, kScanFamily) == 0) return;
  ZrSimpleEvent event(0, kScanEvent, kScanFamily);
  event << label << ": " << value << " from baseScan ignored." << "\n";
  dispatcher->Dispatch(&event);
}

}  // namespace

// ---- The kernel's maintenance work

ZrMaintenanceWork::~ZrMaintenanceWork() = default;

// MaintenanceOpen passes each of its results through here and goes on with what comes back. The
// base is null when the opening failed; this implementation leaves the result as it is.
int ZrMaintenanceWork::Opened(ZrBase*, unsigned short, int result) { return result; }

int ZrMaintenanceWork::CheckReorgDiskSpace(ZrBase* base) {
  ZrLocalAdmin* admin = Admin(base);
  return admin != nullptr ? admin->CheckReorgDiskSpace() : ERR_ZR_NOT_OPEN;
}
int ZrMaintenanceWork::RecoveryState(ZrBase* base, ZrParameterSet& state) { return base->RecoveryState(state); }
int ZrMaintenanceWork::DisableRecovery(ZrBase* base) { return base->DisableRecovery(); }
int ZrMaintenanceWork::EnableRecovery(ZrBase* base) { return base->EnableRecovery(); }
int ZrMaintenanceWork::ConfigureRecovery(ZrBase* base, const ZrParameterSet& state) {
  return base->ConfigureRecovery(state);
}
int ZrMaintenanceWork::SuppressRecovery(ZrBase* base, bool on) {
  ZrLocalAdmin* admin = Admin(base);
  if (admin == nullptr) return ERR_ZR_NOT_OPEN;
  return on ? admin->SetDBPropertyRecoverySuppressed() : admin->ClrDBPropertyRecoverySuppressed();
}
// Without a local admin the answer is 0, "not set", so that MaintenanceFinal does not take a
// missing admin for a suppressed database.
int ZrMaintenanceWork::IsRootBlockPropertySet(ZrBase* base, unsigned short mask) {
  ZrLocalAdmin* admin = Admin(base);
  return admin != nullptr ? admin->IsRootBlockDBPropertySet(mask) : 0;
}
// Lists the index data streams, checks the data file against them and looks up the record
// references only when damage was counted. The container goes to the caller through the reference,
// possibly even when a later step fails, and the request handler deletes it in the end.
int ZrMaintenanceWork::Scan(ZrBase* base, ZrIndexDataStreamContainer*& streams) {
  ZrLocalAdmin* admin = Admin(base);
  if (admin == nullptr) return ERR_ZR_NOT_OPEN;
  int result = admin->ListIndexDataStreams(streams);
  if (result < 0) return result;
  uint32_t damaged = 0;
  result = admin->ScanDataFile(streams, damaged);
  if (result < 0 || damaged == 0) return result;
  return admin->LookUpRecordReferences(streams);
}
int ZrMaintenanceWork::Reorg(ZrBase* base, const ZrParameterSet* parameters, ZrIndexDataStreamContainer* streams) {
  ZrLocalAdmin* admin = Admin(base);
  return admin != nullptr ? admin->Reorg(parameters, streams) : ERR_ZR_NOT_OPEN;
}
int ZrMaintenanceWork::ReIndex(ZrBase* base, const ZrParameterSet* parameters,
                               ZrIndexDataStreamContainer* streams) {
  ZrLocalAdmin* admin = Admin(base);
  return admin != nullptr ? admin->ReIndex(parameters, streams) : ERR_ZR_NOT_OPEN;
}
int ZrMaintenanceWork::UpdateIndex(ZrBase* base, const ZrParameterSet* parameters) {
  ZrLocalAdmin* admin = Admin(base);
  return admin != nullptr ? admin->UpdateIndex(parameters) : ERR_ZR_NOT_OPEN;
}
int ZrMaintenanceWork::Defragment(ZrBase* base, unsigned long flags) {
  ZrLocalAdmin* admin = Admin(base);
  return admin != nullptr ? admin->Defragment(flags) : ERR_ZR_NOT_OPEN;
}
// The value is not an error code: MaintenanceExchange acts on the two names only when it is
// exactly 1, so 0 for a missing admin means that there is nothing to exchange.
int ZrMaintenanceWork::GetReorgFileNames(ZrBase* base, ZrString& databaseFile, ZrString& copy) {
  ZrLocalAdmin* admin = Admin(base);
  return admin != nullptr ? admin->GetReorgFileNames(databaseFile, copy) : 0;
}
// Every stored object of the opened database in the newest version of its
// class, through the object manager's class conversion.
int ZrMaintenanceWork::ConvertObjects(ZrBase* base) { return ZrConvertAllObjects(base); }

// Returns the pointer installed before, so that a caller can put it back. Null brings back the
// built-in object. Ownership stays with the caller, as nothing here deletes the work object.
ZrMaintenanceWork* ZrMaintenanceWork::Install(ZrMaintenanceWork* work) { return installed.exchange(work); }

// The built-in object is a function-local static: it is constructed once, on the first call, and
// is used as long as no other one is installed.
ZrMaintenanceWork* ZrMaintenanceWork::Get() {
  static ZrMaintenanceWork kernel;
  ZrMaintenanceWork* work = installed.load();
  return work != nullptr ? work : &kernel;
}

// ---- The file exchange and the names

void ZrSetReplaceDatabaseFileHook(void (*hook)(int step)) { replaceHook = hook; }

int ZrReplaceDatabaseFile(const std::string& databaseFile, const std::string& copy) {
  void (*hook)(int) = replaceHook.load();
  if (hook != nullptr) hook(1);
  if (BlkPartCount(copy.c_str()) > 1) {
    ZrEraseNewDataFile(copy);
    return ERR_ZR_MULTI_FILE;
  }
  if (::rename(copy.c_str(), databaseFile.c_str()) != 0) {
    ::unlink(copy.c_str());
    return ERR_ZR_FILE_CORRUPT;
  }
  if (hook != nullptr) hook(2);
  const size_t slash = databaseFile.find_last_of('/');
  const std::string directory =
      slash == std::string::npos ? std::string(".") : databaseFile.substr(0, slash == 0 ? 1 : slash);
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ERR_ZR_FILE_CORRUPT;
  const int synced = ::fsync(fd);
  ::close(fd);
  return synced == 0 ? 0 : ERR_ZR_FILE_CORRUPT;
}

// Refuses absolute names and names that climb with "..", unless the connection is a superuser's. A
// name without text passes with 0. Only the text is examined; the file system is not asked.
int ZrCheckMaintenanceName(const ZrString& name, bool superuser) {
  if (superuser) return 0;
  const char* text = name.StrGet();
  if (text == nullptr) return 0;
  if (text[0] == '/' || text[0] == '\\') return kRefusedName;
  // Components between separators of either kind.
  const char* start = text;
  // The end of the string counts as a separator, so the last component is tested too, before the
  // loop ends. "a/../b" and "a/.." are refused; "a..b" passes, since its single component is four
  // characters long.
  for (const char* at = text;; ++at) {
    if (*at == '/' || *at == '\\' || *at == '\0') {
      if (at - start == 2 && start[0] == '.' && start[1] == '.') return kRefusedName;
      if (*at == '\0') break;
      start = at + 1;
    }
  }
  return 0;
}

// ---- The common pattern

struct ZrClient::Maintenance {
  ZrString name;
  uint32_t pendingRate = 10;
  unsigned char flags = 0;
  std::unique_ptr<ZrParameterSet> parameters;
  std::unique_ptr<ZrEncryptionDesc> encryption;
  // The names of the last successful opening, for the reply.
  ZrString physicalName, dictName, logicalDictName, physicalDictName;
  ZrDateTime dictTimeStamp{ZrDate(), ZrTime()};
  // What the probe found and did.
  ZrParameterSet recoveryState;
  bool recoveryOn = false;
  bool switchedOff = false;
  ZrIndexDataStreamContainer* streams = nullptr;
  // The openings ask for a login where the database has user
  // authorisation; the failed login, which ends the request.
  bool asksLogin = true;
  int loginFailure = 0;
  // The request's use of its opening, from the open to the close.
  EntryUse use;

  // Keeps the description only when the read succeeded and the client really gave one. Otherwise
  // encryption stays null and the database is opened without it.
  int ReadEncryption(ZrZarnComJob* codec) {
    auto* read = new ZrEncryptionDesc;
    int result = codec->GetEncryptionDesc(*read);
    if (result == 0 && ZrEncryptionDescGiven(*read))
      encryption.reset(read);
    else
      delete read;
    return result;
  }
  // The removal loop repeats until Delete finds no further entry, so a name that occurs more than
  // once in the set is taken out completely.
  int ReadParameters(ZrZarnComJob* codec) {
    parameters.reset(new ZrParameterSet);
    const int result = codec->GetData(*parameters);
    // A client names no file on the server: the maintenance log comes from
    // the server's configuration only.
    while (parameters->Delete(ZrString("adminLogFile")) == 0) {
    }
    return result;
  }
};

bool ZrClient::SuperuserConnection() const { return GetType() == ZrProcess::kSuperuser; }

int ZrClient::MaintenanceLogin(Maintenance& m, ZrBase* base, int16_t id, int opened) {
  ZrLocalAdmin* admin = Admin(base);
  // The work of the request runs as the server's own maintenance: the
  // rights a login collects for this client would bind to none of the
  // work's transactions and let it reach nothing. The opening of a
  // database with users switched the checks on; other openings of the
  // database keep them.
  auto unchecked = [&] {
    if (admin != nullptr && table_->GetOpenCount(id) <= 1)
      admin->SetFlags(static_cast<uint16_t>(admin->GetFlags() & ~ZR_ADMIN_AUTHORIZATION));
  };
  // The server's administrator maintains every database.
  if (SuperuserConnection()) {
    if (opened == kLoginRequired) unchecked();
    return opened == kLoginRequired ? 0 : opened;
  }
  if (opened != kLoginRequired) {
    // A database whose users cannot be read is not maintained either.
    const int enabled = AuthorisationOf(base);
    if (enabled <= 0) return enabled < 0 ? enabled : opened;
  }
  // The password's login form, as the Login request carries it.
  const ZrString* user = nullptr;
  const ZrString* password = nullptr;
  ZrParameterSet* given = m.parameters.get();
  int result = kLoginFailed;
  if (given != nullptr && given->Find(ZrString("userName"), user) == 0 &&
      given->Find(ZrString("passWord"), password) == 0 && user != nullptr && password != nullptr &&
      admin != nullptr) {
    ZrString login = *user, word = *password;
    // The login authorises the request.
    result = admin->LogIn(login, word, this);
    if (result >= 0) unchecked();
    word = "";
  }
  if (result < 0) {
    m.loginFailure = result;
    return result;
  }
  return opened == kLoginRequired ? 0 : opened;
}

int ZrClient::MaintenanceCheck(Maintenance& m, uint16_t runningMode) {
  if (SuperuserConnection()) return 0;
  table_->Lock();
  int16_t id = -1;
  ZrBaseOpenResult opened;
  int result = table_->Open(m.name, id, opened, 0, kModeExclusive, runningMode, nullptr, nullptr, m.encryption.get(),
                            nullptr, 0, 0, 1);
  ZrBase* base = result >= 0 ? opened.GetBase() : nullptr;
  if (base != nullptr) {
    result = MaintenanceLogin(m, base, id, ZrMaintenanceWork::Get()->Opened(base, runningMode, result));
    table_->Lock();
    const int closed = table_->Close(id, kModeExclusive);
    table_->Unlock();
    if (result >= 0 && closed < 0) result = closed;
  } else if (result >= 0) {
    result = ERR_ZR_INTERNAL;
  }
  // A name without a database has nothing to keep from the work, which
  // answers for itself.
  if (result == kRefusedName) return 0;
  return result < 0 ? result : 0;
}

int ZrClient::MaintenanceOpen(Maintenance& m, uint16_t mode, uint16_t runningMode, ZrClassDict* dictionary) {
  // A database the client had open is given back first; the maintenance
  // opening replaces it. One that stays open (a request still works in one
  // of its transactions) refuses the maintenance.
  m.use.Release();
  const int closed = CloseCurrent();
  if (closed < 0) return closed;
  table_->Lock();
  const uint16_t release = (m.flags & 0x2) != 0 ? 0 : 1;
  int16_t id = -1;
  ZrBaseOpenResultExx opened;
  const uint16_t kernelMode =
      (runningMode & kRunReorganise) != 0 ? static_cast<uint16_t>(runningMode | kRunAdminOpen) : runningMode;
  int result = table_->Open(m.name, id, opened, m.flags, mode, kernelMode, dictionary, nullptr, m.encryption.get(),
                            nullptr, 0, 0, release);
  if (release == 0) table_->Unlock();
  ZrBase* base = result >= 0 ? opened.GetBase() : nullptr;
  if (result >= 0 && base != nullptr) {
    // Set under the table's lock, under which the client's other workers
    // read the entry. The request works on the opening until it closes it:
    // a close of another worker waits for it meanwhile.
    m.use.Take(*this, [&] {
      openMode_ = static_cast<uint16_t>(mode & 0xFBFF);
      entry_ = new ZrClientDBEntry(id, base, nullptr);
      comm_->SetBase(base);
    });
    m.physicalName = opened.physicalName;
    m.dictName = opened.dictName;
    m.logicalDictName = opened.GetLogicalDictName();
    m.physicalDictName = opened.physicalDictName;
    m.dictTimeStamp = opened.dictTimeStamp;
  } else if (result >= 0) {
    result = ERR_ZR_INTERNAL;
  }
  result = ZrMaintenanceWork::Get()->Opened(base, runningMode, result);
  if (result >= 0 && base != nullptr && m.asksLogin) result = MaintenanceLogin(m, base, id, result);
  if (smp_io* out = Trace(2)) {
    const ZrString& shown = base != nullptr && !base->GetLogicalName().IsEmpty() ? base->GetLogicalName() : m.name;
    *out << "(" << shown << ") ";
  }
  return result;
}

void ZrClient::MaintenanceClose(Maintenance& m, int& result) {
  // Only the request's own opening, which its use keeps the current
  // entry: the use goes and the entry is closed in one hold of the lock.
  if (m.use.Entry() == nullptr) return;
  table_->Lock();
  m.use.Release();
  const int closed = CloseDB(entry_);
  table_->Unlock();
  if (result == 0) result = closed;
}

int ZrClient::MaintenanceProbe(Maintenance& m, bool diskCheck, const char* label) {
  int result = MaintenanceOpen(m, kModeExclusive, kRunProbe);
  if (result < 0) {
    MaintenanceClose(m, result);
    // Only these and a refused login stop the request; the probe is
    // skipped otherwise.
    return result == kReplicationOn || result == kOpenElsewhere || m.loginFailure < 0 ? result : 0;
  }
  result = 0;
  ZrMaintenanceWork* work = ZrMaintenanceWork::Get();
  ZrBase* base = m.use.Base();
  {
    MTXChecker guard(label, 1, base);
    if (diskCheck) result = work->CheckReorgDiskSpace(base);
    if (result >= 0) {
      const int state = work->RecoveryState(base, m.recoveryState);
      m.recoveryOn = state != kRecoveryOff;
      if (state < 0 && state != kRecoveryOff) result = state;
    }
    if (result >= 0) {
      SetPendingRate(base, m.pendingRate);
      const int scanned = work->Scan(base, m.streams);
      if (scanned == kStopped)
        result = scanned;
      else if (scanned != 0)
        ScanEvent(std::strcmp(label, "ZrClient::ReindexDB") == 0 ? "ZrClient::ReIndexDB" : label, scanned);
    }
    if (result >= 0 && m.recoveryOn) {
      result = work->SuppressRecovery(base, true);
      if (result >= 0) result = work->DisableRecovery(base);
      if (result >= 0) m.switchedOff = true;
    }
  }
  MaintenanceClose(m, result);
  return result;
}

int ZrClient::MaintenanceExchange(Maintenance& m, int result, bool exchange) {
  ZrString databaseFile, copy;
  int named = 0;
  table_->Lock();
  if (ZrBase* base = m.use.Base()) named = ZrMaintenanceWork::Get()->GetReorgFileNames(base, databaseFile, copy);
  int closed = 0;
  MaintenanceClose(m, closed);
  table_->Unlock();
  if (result >= 0 && closed < 0) result = closed;
  if (named != 1 || !exchange) return result;
  if (result < 0) {
    // A failed run keeps the database file; its copy goes, with every part
    // it grew into.
    if (copy.StrGet() != nullptr) ZrEraseNewDataFile(copy.StrGet());
    return result;
  }
  const int replaced = ZrReplaceDatabaseFile(databaseFile.StrGet(), copy.StrGet());
  return replaced < 0 ? replaced : result;
}

int ZrClient::MaintenanceFinal(Maintenance& m, int result, const char* label) {
  int opened = MaintenanceOpen(m, kModeExclusive, kRunFinal);
  if (opened < 0) {
    MaintenanceClose(m, opened);
    return result >= 0 ? opened : result;
  }
  ZrMaintenanceWork* work = ZrMaintenanceWork::Get();
  ZrBase* base = m.use.Base();
  int final = 0;
  {
    MTXChecker guard(label, 1, base);
    // Recovery goes on again when the probe switched it off, or when an
    // earlier run was interrupted with it off; only the probe's settings
    // are restored. A database whose recovery was off stays so.
    if (m.switchedOff || work->IsRootBlockPropertySet(base, kSuppressedMark) != 0) {
      final = work->EnableRecovery(base);
      if (final == kOldFormat) final = 0;
      if (final >= 0 && m.switchedOff) final = work->ConfigureRecovery(base, m.recoveryState);
    }
    const int cleared = work->SuppressRecovery(base, false);
    if (final >= 0 && cleared < 0) final = cleared;
  }
  MaintenanceClose(m, final);
  return result >= 0 && final < 0 ? final : result;
}

// Sends the stored names and the dictionary's time stamp together with the result. The return
// value tells how the sending went, while the outcome of the request travels in the reply and in
// the handler's ret. When the opening never succeeded, the names go out empty.
int ZrClient::MaintenanceReply(const Maintenance& m, int result, bool physicalName, bool always) {
  ZrZarnComJob* reply = nullptr;
  int written = comm_->NewJob(reply, nullptr, 0, 0);
  if (written != 0) return written;
  const uint16_t c = clientVersion_;
  // The fields must match what a client of that version reads: version 56 gets the names but no
  // time stamp, version 58 gets both. With always set, the version is not asked.
  if (physicalName && (always || c > 54)) written = Put(reply, m.physicalName, kZrTypeString);
  for (const ZrString* name : {&m.dictName, &m.logicalDictName, &m.physicalDictName})
    if (written == 0 && (always || c > 54)) written = Put(reply, *name, kZrTypeString);
  if (written == 0 && (always || c > 57)) written = Put(reply, m.dictTimeStamp, kZrTypeDateTime);
  // A reply that could not be filled is not sent and has to be freed here; a complete one is
  // handed to SendReply.
  if (written != 0) {
    comm_->FreeJob(reply);
    return written;
  }
  return comm_->SendReply(reply, static_cast<int16_t>(result));
}

// Each handler takes over the job, frees it after reading its fields, and stores the outcome of
// the request in ret.
int ZrClient::ExecuteMaintenanceRequest(uint16_t op, ZrZarnComJob*& job, int& ret) {
  switch (op) {
    case 0x1020: return DeleteDB(job, ret);
    case 0x1021: return RecoverDB(job, ret);
    case 0x1022: return ReorgDB(job, ret);
    case 0x1023: return ConvertDB(job, ret);
    case 0x1024: return UpdateDB(job, ret);
    case 0x1025: return ReindexDB(job, ret);
    case 0x1026: return VersAll(job, ret);
    case 0x1027: return ExternalBackup(job, ret);
    case 0x102A: return DefragmentDB(job, ret);
    case 0x1033: return CopyDB(job, ret);
    case 0x1040: return GetLockFileInfo(job, ret);
    case 0x1041: return RemoveLockFile(job, ret);
    case 0x1075: return ForceNoRecovery(job, ret);
    case 0x1076: return RestoreBackup(job, ret);
    case 0x1077: return ForceDisableReplication(job, ret);
    default: return Refuse(job, ZR_COMM_NO_SERVICE, ret);
  }
}

// ---- Reorganisation, re-index, update

int ZrClient::ReorgDB(ZrZarnComJob*& job, int& ret) {
  Maintenance m;
  int read = Get(job, m.name, kZrTypeString);
  if (read == 0) read = Get(job, m.pendingRate, kZrTypeDWord);
  if (read == 0 && DataLeft(job)) read = Get(job, m.flags, kZrTypeByte);
  if (read == 0 && CarriesParameters(clientVersion_)) read = m.ReadParameters(job);
  if (read == 0 && clientVersion_ > 0x805) read = m.ReadEncryption(job);
  comm_->FreeJob(job);
  if (read != 0) return read;
  int result = MaintenanceProbe(m, true, "ZrClient::ReorgDB");
  if (result >= 0) {
    result = MaintenanceOpen(m, kModeExclusive, kRunReorg);
    if (result >= 0) {
      result = 0;
      MTXChecker guard("ZrClient::ReorgDB", 1, m.use.Base());
      SetPendingRate(m.use.Base(), m.pendingRate);
      result = ZrMaintenanceWork::Get()->Reorg(m.use.Base(), m.parameters.get(), m.streams);
    }
    result = MaintenanceExchange(m, result, true);
    // Recovery goes on again whatever the run's outcome: a failed run
    // leaves the database file it found.
    result = MaintenanceFinal(m, result, "ZrClient::ReorgDB");
  }
  delete m.streams;
  m.streams = nullptr;
  ret = result;
  return MaintenanceReply(m, result, true);
}

int ZrClient::ReindexDB(ZrZarnComJob*& job, int& ret) {
  Maintenance m;
  int read = Get(job, m.name, kZrTypeString);
  if (read == 0) read = Get(job, m.pendingRate, kZrTypeDWord);
  if (read == 0 && CarriesParameters(clientVersion_)) {
    read = Get(job, m.flags, kZrTypeByte);
    if (read == 0) read = m.ReadParameters(job);
  }
  if (read == 0 && clientVersion_ > 0x805) read = m.ReadEncryption(job);
  comm_->FreeJob(job);
  if (read != 0) return read;
  int result = MaintenanceProbe(m, false, "ZrClient::ReindexDB");
  if (result >= 0) {
    bool reorganise = false;
    result = MaintenanceOpen(m, kModeExclusive, kRunReIndex);
    if (result == kReindexRefused) {
      MaintenanceClose(m, result);
      reorganise = true;
      result = MaintenanceOpen(m, kModeExclusive, kRunReorg);
    }
    uint16_t runningMode = 0;
    if (result >= 0) {
      MTXChecker guard("ZrClient::ReIndexDB", 1, m.use.Base());
      SetPendingRate(m.use.Base(), m.pendingRate);
      ZrMaintenanceWork* work = ZrMaintenanceWork::Get();
      result = reorganise ? work->Reorg(m.use.Base(), m.parameters.get(), m.streams)
                          : work->ReIndex(m.use.Base(), m.parameters.get(), m.streams);
      runningMode = m.use.Base()->GetRunningMode();
    }
    const bool exchange = (runningMode & 0x2) != 0 && (runningMode & 0x40) == 0;
    result = MaintenanceExchange(m, result, exchange);
    // Recovery goes on again whatever the run's outcome: a failed run
    // leaves the database file it found.
    result = MaintenanceFinal(m, result, "ZrClient::ReIndexDB");
  }
  delete m.streams;
  m.streams = nullptr;
  ret = result;
  return MaintenanceReply(m, result, true);
}

int ZrClient::UpdateDB(ZrZarnComJob*& job, int& ret) {
  Maintenance m;
  int read = Get(job, m.name, kZrTypeString);
  if (read == 0) read = Get(job, m.pendingRate, kZrTypeDWord);
  if (read == 0 && clientVersion_ > 0x805) read = m.ReadEncryption(job);
  // The parameter set carries only the login of the openings.
  if (read == 0 && clientVersion_ > 0x903) read = m.ReadParameters(job);
  comm_->FreeJob(job);
  if (read != 0) return read;
  // What is needed decides the first opening.
  int result = MaintenanceOpen(m, kModeRead, 0);
  int closed = 0;
  MaintenanceClose(m, closed);
  bool indexUpdate = false, reIndex = false, reorganise = false;
  if (result == 2074 || result == -2074 || result == -2069 || result == -7010) {
    indexUpdate = true;
    result = 0;
  } else if (result >= 0) {
    result = 0;
  }
  ZrMaintenanceWork* work = ZrMaintenanceWork::Get();
  while (result == 0 && (indexUpdate || reIndex || reorganise)) {
    const uint16_t runningMode = reIndex ? kRunReIndex : indexUpdate ? kRunUpdate : kRunReorg;
    if (reIndex) {
      result = MaintenanceProbe(m, false, "ZrClient::UpdateDB");
      if (result < 0) break;
    }
    result = MaintenanceOpen(m, kModeExclusive, runningMode);
    if (result == kReindexRefused && runningMode == kRunReIndex) {
      MaintenanceClose(m, result);
      reIndex = false;
      reorganise = true;
      result = 0;
      continue;
    }
    if (result < 0) {
      MaintenanceClose(m, result);
      break;
    }
    result = 0;
    uint16_t mode = 0;
    {
      MTXChecker guard("ZrClient::UpdateDB", 1, m.use.Base());
      SetPendingRate(m.use.Base(), m.pendingRate);
      if (runningMode == kRunUpdate) {
        indexUpdate = false;
        result = work->UpdateIndex(m.use.Base(), &m.recoveryState);
        if (result == kNoRevisionLog || result == kSignificantChanges) {
          reIndex = true;
          result = 0;
        }
      } else if (runningMode == kRunReIndex) {
        reIndex = false;
        m.recoveryState.Set(ZrString("implicitObjectVersioning"), ZrString("1"));
        result = work->ReIndex(m.use.Base(), &m.recoveryState, m.streams);
      } else {
        reorganise = false;
        result = work->Reorg(m.use.Base(), &m.recoveryState, m.streams);
      }
      mode = m.use.Base()->GetRunningMode();
    }
    const bool exchange = (mode & 0x2) != 0 && (mode & 0x40) == 0;
    result = MaintenanceExchange(m, result, exchange);
  }
  // Recovery goes on again where a probe of this request switched it off,
  // whatever the runs' outcome: a failed run leaves the database file it
  // found.
  if (m.switchedOff) result = MaintenanceFinal(m, result, "ZrClient::ReorgDB");
  MaintenanceClose(m, result);
  delete m.streams;
  m.streams = nullptr;
  ret = result;
  return MaintenanceReply(m, result, true);
}

// ---- Convert, defragment, version, recover

int ZrClient::ConvertDB(ZrZarnComJob*& job, int& ret) {
  Maintenance m;
  ZrString dictionaryName;
  int read = Get(job, m.name, kZrTypeString);
  if (read == 0) read = Get(job, dictionaryName, kZrTypeString);
  if (read == 0) read = Get(job, m.pendingRate, kZrTypeDWord);
  if (read == 0 && DataLeft(job)) read = Get(job, m.flags, kZrTypeByte);
  if (read == 0 && clientVersion_ > 0x805) read = m.ReadEncryption(job);
  // The parameter set carries only the login of the openings.
  if (read == 0 && clientVersion_ > 0x903) read = m.ReadParameters(job);
  comm_->FreeJob(job);
  if (read != 0) return read;
  // Step 2.
  const bool defragment = (m.flags & 0x8) != 0;
  bool onCopy = (m.flags & 0x10) != 0;
  uint16_t runningMode = 0x801;
  if ((m.flags & 0x4) != 0) runningMode = onCopy ? 0x80B : 0x84B;
  if (defragment) runningMode |= 0x100;
  m.flags &= static_cast<unsigned char>(~0x1C);
  // Step 3.
  int result = 0;
  int16_t dictionaryId = -1;
  ZrClassDict* dictionary = nullptr;
  if (!dictionaryName.IsEmpty()) {
    table_->Lock();
    ZrBaseOpenResult opened;
    result = table_->Open(dictionaryName, dictionaryId, opened, static_cast<unsigned char>(m.flags | 0x2), kModeRead,
                          0, nullptr, nullptr, m.encryption.get(), nullptr, 0, 0, 0);
    if (result >= 0 && opened.GetBase() != nullptr) dictionary = opened.GetBase()->cast2ZrClassDict();
    if (result < 0) dictionaryId = -1;
    table_->Unlock();
  }
  // Step 4.
  if (result >= 0) {
    result = MaintenanceOpen(m, kModeExclusive, runningMode, dictionary);
    if (result == kReindexRefused) {
      MaintenanceClose(m, result);
      onCopy = true;
      result = MaintenanceOpen(m, kModeExclusive, static_cast<uint16_t>(runningMode & 0x7FBF), dictionary);
    }
  }
  // Step 5.
  if (result >= 0 && m.use.Base() != nullptr) {
    ZrBase* base = m.use.Base();
    m.name = base->GetLogicalName().IsEmpty() ? m.name : base->GetLogicalName();
    MTXChecker guard("ZrClient::ConvertDB", 1, base);
    SetPendingRate(base, m.pendingRate);
    if ((base->GetRunningMode() & 0x8) != 0) {
      const int indexed = ZrMaintenanceWork::Get()->ReIndex(base, nullptr, nullptr);
      if (indexed >= 0)
        base->ResetRunningMode(0x42);
      else
        base->SetRunningMode(0x8000);
      if (result >= 0) result = indexed < 0 ? indexed : result;
    }
    if (result >= 0 && defragment && !onCopy) {
      // The database's listeners learn that the conversion's
      // defragmentation starts.
      ZrReorgActionEvent action(kDefragmentAction);
      if (ZrAdmin* admin = base->GetAdmin()) admin->Dispatch(&action);
      if (smp_io* out = Trace(2)) *out << "(" << m.name << ") ";
      result = ZrMaintenanceWork::Get()->Defragment(base, 0x11F);
    }
  }
  // Step 6.
  result = MaintenanceExchange(m, result, onCopy);
  if (dictionaryId >= 0) {
    table_->Lock();
    table_->Close(dictionaryId, kModeRead);
    table_->Unlock();
  }
  ret = result;
  return MaintenanceReply(m, result, true);
}

int ZrClient::DefragmentDB(ZrZarnComJob*& job, int& ret) {
  Maintenance m;
  uint32_t defragmentation = 0;
  int read = Get(job, m.name, kZrTypeString);
  if (read == 0) read = Get(job, m.pendingRate, kZrTypeDWord);
  if (read == 0 && DataLeft(job)) read = Get(job, defragmentation, kZrTypeDWord);
  if (read == 0 && clientVersion_ > 0x805) read = m.ReadEncryption(job);
  // The parameter set carries only the login of the openings.
  if (read == 0 && clientVersion_ > 0x903) read = m.ReadParameters(job);
  comm_->FreeJob(job);
  if (read != 0) return read;
  int result = MaintenanceOpen(m, kModeExclusive, 0);
  if (result >= 0) {
    MTXChecker guard("ZrClient::DefragmentDB", 1, m.use.Base());
    SetPendingRate(m.use.Base(), m.pendingRate);
    result = ZrMaintenanceWork::Get()->Defragment(m.use.Base(), defragmentation);
  }
  MaintenanceClose(m, result);
  ret = result;
  return MaintenanceReply(m, result, true, true);
}

int ZrClient::VersAll(ZrZarnComJob*& job, int& ret) {
  Maintenance m;
  int read = Get(job, m.name, kZrTypeString);
  if (read == 0) read = Get(job, m.pendingRate, kZrTypeDWord);
  if (read == 0 && clientVersion_ > 0x805) read = m.ReadEncryption(job);
  if (read == 0 && clientVersion_ > 0x903) read = m.ReadParameters(job);
  comm_->FreeJob(job);
  if (read != 0) return read;
  int result = MaintenanceOpen(m, kModeExclusive, kRunVersAll);
  if (result >= 0 && m.use.Base() != nullptr) {
    ZrBase* base = m.use.Base();
    MTXChecker guard("ZrClient::VersAll", 1, base);
    SetPendingRate(base, m.pendingRate);
    unsigned short a = 0, b = 0, c = 0, da = 0, db = 0, dc = 0;
    ZrLocalAdmin* admin = Admin(base);
    ZrClassDict* dictionary = base->GetDictionary();
    ZrAdmin* dictionaryAdmin = dictionary != nullptr ? dictionary->GetAdmin() : nullptr;
    if (admin != nullptr) result = admin->GetVersions(a, b, c);
    if (result >= 0 && dictionaryAdmin != nullptr) result = dictionaryAdmin->GetVersions(da, db, dc);
    if (result >= 0) result = ZrMaintenanceWork::Get()->ConvertObjects(base);
    if (result >= 0 && admin != nullptr && dictionaryAdmin != nullptr && a != da)
      result = admin->SetVersions(da, b, dc, nullptr, nullptr);
  }
  int closed = 0;
  MaintenanceClose(m, closed);
  if (closed < 0 && result >= 0) result = closed;
  if (closed >= 0 && result == 0) result = closed;
  ret = result;
  return MaintenanceReply(m, result, true);
}

int ZrClient::RecoverDB(ZrZarnComJob*& job, int& ret) {
  Maintenance m;
  int read = Get(job, m.name, kZrTypeString);
  if (read == 0 && DataLeft(job)) read = Get(job, m.flags, kZrTypeByte);
  if (read == 0 && clientVersion_ > 0x805) read = m.ReadEncryption(job);
  comm_->FreeJob(job);
  if (read != 0) return read;
  // The kernel recovers the database while it opens it.
  int result = MaintenanceOpen(m, kModeExclusive, 0);
  MaintenanceClose(m, result);
  ret = result;
  return MaintenanceReply(m, result, true);
}

// ---- Delete, copy, lock files, forced switches, restore, backup

int ZrClient::DeleteDB(ZrZarnComJob*& job, int& ret) {
  Maintenance m;
  int read = Get(job, m.name, kZrTypeString);
  if (read == 0) read = Get(job, m.flags, kZrTypeByte);
  if (read == 0 && DataLeft(job)) read = Get(job, m.pendingRate, kZrTypeDWord);
  comm_->FreeJob(job);
  if (read != 0) return read;
  int result = ZrCheckMaintenanceName(m.name, SuperuserConnection());
  if (result == 0) result = MaintenanceCheck(m, kRunMaintenanceOpen);
  if (result == 0) {
    ZrBase temporary;
    result = temporary.PrepareServe(ZrString(""));
    if (result >= 0) {
      result = temporary.Delete(m.name, 0, nullptr);
      m.physicalName = temporary.GetPhysicalName();
      m.dictName = temporary.GetDictName();
      m.logicalDictName = temporary.GetLogicalDictName();
      m.physicalDictName = temporary.GetPhysicalDictName();
      m.dictTimeStamp = temporary.GetDictTimestamp();
      temporary.TerminateServe();
    }
  }
  ret = result;
  return MaintenanceReply(m, result, true);
}

int ZrClient::CopyDB(ZrZarnComJob*& job, int& ret) {
  ZrString source, target;
  int read = Get(job, source, kZrTypeString);
  if (read == 0) read = Get(job, target, kZrTypeString);
  std::unique_ptr<ZrParameterSet> unused;
  if (read == 0 && clientVersion_ > 0x903) {
    unused.reset(new ZrParameterSet);
    read = job->GetData(*unused);
  }
  comm_->FreeJob(job);
  if (read != 0) return read;
  int result = ZrCheckMaintenanceName(source, SuperuserConnection());
  if (result == 0) result = ZrCheckMaintenanceName(target, SuperuserConnection());
  if (result == 0) {
    // The copy keeps the source's users: a source with user authorisation
    // is copied only after a login with the request's parameters. A source
    // the check cannot open (open elsewhere) is left to the copy, which
    // refuses it unless an external backup runs.
    Maintenance m;
    m.name = source;
    m.parameters = std::move(unused);
    const int checked = MaintenanceCheck(m, kRunMaintenanceOpen);
    if (checked < 0 && (m.loginFailure != 0 || checked == kLoginFailed)) result = checked;
  }
  if (result == 0) {
    ZrBase temporary;
    result = temporary.Connect(ZrString(""));
    if (result >= 0) result = temporary.baseCopy(source, target);
  }
  ret = result;
  return ReplyEmpty(result);
}

int ZrClient::GetLockFileInfo(ZrZarnComJob*& job, int& ret) {
  Maintenance m;
  int read = Get(job, m.name, kZrTypeString);
  if (read == 0) read = Get(job, m.flags, kZrTypeByte);
  if (read == 0 && clientVersion_ > 0x805) read = m.ReadEncryption(job);
  comm_->FreeJob(job);
  if (read != 0) return read;
  m.flags = 0;
  // Reading the lock file changes nothing: it asks for no login.
  m.asksLogin = false;
  ZrLockFileInfo* info = nullptr;
  int result = MaintenanceOpen(m, kModeRead, 0);
  if (result >= 0) {
    result = m.use.Base()->GetLockFileInfo(info);
    if (smp_io* out = Trace(2)) *out << " Physicalname (" << m.physicalName << ") ";
  }
  MaintenanceClose(m, result);
  std::unique_ptr<ZrLockFileInfo> owned(info);
  ret = result;
  ZrZarnComJob* reply = nullptr;
  int written = comm_->NewJob(reply, nullptr, 0, 0);
  if (written != 0) return written;
  written = Put(reply, m.physicalName, kZrTypeString);
  for (const ZrString* name : {&m.dictName, &m.logicalDictName, &m.physicalDictName})
    if (written == 0) written = Put(reply, *name, kZrTypeString);
  if (written == 0) written = Put(reply, m.dictTimeStamp, kZrTypeDateTime);
  if (written == 0) written = ZrPutLockFileApps(reply, info);
  if (written != 0) {
    comm_->FreeJob(reply);
    return written;
  }
  return comm_->SendReply(reply, static_cast<int16_t>(result));
}

int ZrClient::RemoveLockFile(ZrZarnComJob*& job, int& ret) {
  Maintenance m;
  int read = Get(job, m.name, kZrTypeString);
  if (read == 0) read = Get(job, m.flags, kZrTypeByte);
  if (read == 0 && clientVersion_ > 0x805) read = m.ReadEncryption(job);
  comm_->FreeJob(job);
  if (read != 0) return read;
  m.flags = 0;
  int result = ZrCheckMaintenanceName(m.name, SuperuserConnection());
  if (result == 0) {
    result = MaintenanceOpen(m, kModeRead, 0);
    if (result >= 0) result = m.use.Base()->RemoveDatabaseLockFile();
    MaintenanceClose(m, result);
  }
  ret = result;
  return MaintenanceReply(m, result, true);
}

namespace {

// The forced switches of a database that nobody has open, through a base
// connected locally.
template <typename Work>
int Forced(ZrZarnComJob* job, uint16_t c, ZrString& name, std::unique_ptr<ZrEncryptionDesc>& encryption,
           Work work) {
  (void)job;
  (void)c;
  // The base exists only for this call and does not go through the table. The description of the
  // encryption, if there is one, has to be added before the work opens the database by name, and
  // the work runs only when both steps succeeded.
  ZrBase temporary;
  int result = temporary.Connect(ZrString(""));
  if (result >= 0 && encryption != nullptr)
    result = temporary.AddEncryptionDesc(encryption->GetModule(), encryption->GetType(),
                                         encryption->GetKey().GetBuffer(), encryption->GetKey().GetLength(),
                                         encryption->GetParameterSet());
  if (result >= 0) result = work(temporary, name);
  return result;
}

}  // namespace

int ZrClient::ForceNoRecovery(ZrZarnComJob*& job, int& ret) {
  Maintenance m;
  int read = Get(job, m.name, kZrTypeString);
  if (read == 0 && clientVersion_ > 0x805) read = m.ReadEncryption(job);
  comm_->FreeJob(job);
  if (read != 0) return read;
  if (smp_io* out = Trace(2)) *out << "Name=" << m.name;
  int result = ZrCheckMaintenanceName(m.name, SuperuserConnection());
  if (result == 0) result = MaintenanceCheck(m, kRunMaintenanceOpen);
  if (result == 0)
    result = Forced(nullptr, clientVersion_, m.name, m.encryption,
                    [](ZrBase& base, const ZrString& name) { return base.ForceNoRecovery(name); });
  ret = result;
  return ReplyEmpty(result);
}

int ZrClient::ForceDisableReplication(ZrZarnComJob*& job, int& ret) {
  Maintenance m;
  int read = Get(job, m.name, kZrTypeString);
  if (read == 0 && clientVersion_ > 0x805) read = m.ReadEncryption(job);
  comm_->FreeJob(job);
  if (read != 0) return read;
  if (smp_io* out = Trace(2)) *out << "Name=" << m.name;
  int result = ZrCheckMaintenanceName(m.name, SuperuserConnection());
  if (result == 0) result = MaintenanceCheck(m, kRunForcedReplication);
  if (result == 0)
    result = Forced(nullptr, clientVersion_, m.name, m.encryption,
                    [](ZrBase& base, const ZrString& name) { return base.ForceDisableReplication(name); });
  ret = result;
  return ReplyEmpty(result);
}

int ZrClient::RestoreBackup(ZrZarnComJob*& job, int& ret) {
  Maintenance m;
  MemFile data;
  uint32_t length = 0;
  int read = Get(job, m.name, kZrTypeString);
  if (read == 0) read = job->GetDataMf(data, length, 0);
  if (read == 0 && clientVersion_ > 0x805) read = m.ReadEncryption(job);
  comm_->FreeJob(job);
  if (read != 0) return read;
  ZrRestoreDesc description(0);
  data.Seek(0, 0, nullptr);
  int result = description.LoadFromData(data, kZrFormatNative);
  if (smp_io* out = Trace(2)) {
    char line[512];
    std::snprintf(line, sizeof line, "dbame=%s, fname=%s", m.name.StrGet() != nullptr ? m.name.StrGet() : "",
                  description.GetName().StrGet() != nullptr ? description.GetName().StrGet() : "");
    *out << line;
  }
  if (result >= 0) result = ZrCheckMaintenanceName(m.name, SuperuserConnection());
  if (result >= 0) result = ZrCheckMaintenanceName(description.GetName(), SuperuserConnection());
  if (result >= 0) {
    result = MaintenanceOpen(m, kModeExclusiveWrite, kRunRestore);
    if (result >= 0) {
      ZrBase* base = m.use.Base();
      base->ResetRunningMode(kRunRestore);
      MTXChecker guard("ZrClient::RestoreBackup", 1, base);
      ZrTransactionModelSpec model(0x80000030);
      ZrTransaction transaction(&model);
      transaction.SetFlags(transaction.GetFlags() | 0x70);
      ZrTransaction* previous = base->SetCurrentTransaction(&transaction);
      result = transaction.RegisterResource(base, nullptr, nullptr);
      SetPendingRate(base, 1);
      ZrLocalAdmin* admin = Admin(base);
      if (result >= 0) result = admin != nullptr ? admin->RestoreBackup(description) : ERR_ZR_NOT_OPEN;
      base->SetCurrentTransaction(previous);
      transaction.DeregisterResource(base);
    }
    MaintenanceClose(m, result);
  }
  ret = result;
  return ReplyEmpty(result);
}

int ZrClient::ExternalBackup(ZrZarnComJob*& job, int& ret) {
  ZrString name;
  uint32_t action = 0;
  int read = Get(job, name, kZrTypeString);
  if (read == 0) read = Get(job, action, kZrTypeDWord);
  comm_->FreeJob(job);
  if (read != 0) return read;
  ZrString directory, file;
  int result = 0;
  // The backup works on the client's database: a close of another worker
  // waits for it.
  EntryUse use(*this);
  ZrBase* base = use.Base();
  if (base == nullptr || mainServer_ == nullptr) {
    result = ERR_ZR_NOT_OPEN;
  } else {
    const ZrString none("");
    const char* word = "unknown";
    switch (action) {
      case 0:
        word = "End";
        result = mainServer_->EndExternalBackup(base, none);
        break;
      case 1:
        word = "Begin";
        result = mainServer_->BeginExternalBackup(base, none, directory, file);
        break;
      case 2:
        word = "Info";
        result = mainServer_->IsExternalBackupRunning(base, none);
        break;
      default:
        break;
    }
    if (smp_io* out = Trace(2))
      *out << word << " " << base->GetLogicalName() << " (mapped to " << base->GetPhysicalName() << ")";
  }
  ret = result;
  ZrZarnComJob* reply = nullptr;
  int written = comm_->NewJob(reply, nullptr, 0, 0);
  if (written != 0) return written;
  if (comm_->ServerVersion() >= 0x611) {
    written = Put(reply, directory, kZrTypeString);
    if (written == 0) written = Put(reply, file, kZrTypeString);
  }
  if (written != 0) {
    comm_->FreeJob(reply);
    return written;
  }
  return comm_->SendReply(reply, static_cast<int16_t>(result));
}
