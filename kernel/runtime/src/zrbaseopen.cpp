// Opening, creating and closing the database of a connected base: the open
// parameters and configuration keys, the mapping of the logical name to an
// absolute physical name, the location, the file transaction manager with
// its recovery mode, the administration object that fits the comm mode,
// the entry in the root's list, the login, the base directory; the close
// that undoes it; the index check of an open; the dictionary version
// information; and the resolution of a database number to its base.
#include <climits>
#include <cstring>
#include <optional>
#include <new>
#include <string>
#include <sys/stat.h>

#include "bks.h"
#include "vio.h"
#include "ftrans.h"
#include "zradminl.h"
#include "zrbuckl.h"
#include "zrbase.h"
#include "zrreconnect.h"
#include "zrbaseconfig.h"
#include "zrbasedesc.h"
#include "zrbaseimpl.h"
#include "zrbaseloc.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrcomfac.h"
#include "zrconfig.h"
#include "zrdictcodes.h"
#include "zrdictvers.h"
#include "zrexcept.h"
#include "zrerrcodes.h"
#include "zrparset.h"
#include "zrroot.h"
#include "zrsched.h"
#include "zrsessioncodes.h"
#include "zrstoragecodes.h"
#include "zrstorageevents.h"
#include "zrthrmgr.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrtxorder.h"
#include "zruser.h"

using namespace zrbasecfg;

namespace {

// The text event of an open whose resource clusters its storage, with the
// identifier of the database's stamp data.
void ReportStorageClustering(ZrAdmin* admin) {
  ZrAdminStampData stamp;
  admin->GetAdminStampData(stamp);
  ZrString printed;
  stamp.objectId.PrintToZrString(printed, nullptr);
  const std::string text =
      std::string("Open database with enabled storage clustering. ") + (printed.StrGet() != nullptr ? printed.StrGet() : "");
  ZrTextMessageEvent event(ZrString(text.c_str()), 0);
  admin->Dispatch(&event);
}

// The longest physical name of a local database: the system's longest path.
const size_t kMaxPhysicalName = PATH_MAX - 1;
const unsigned short kOpenReadOnly = 0x1;
const unsigned short kOpenNoDefaultPath = 0x400;
const unsigned short kRunReadOnly = 0x1;
const unsigned short kRunOpenFailed = 0x8000;
const unsigned short kRunMaintenance = 0x5000;
// How often a close collects the transactions of its base again when
// resources keep being attached between the collection and its mutex.
const int kCloseCollectTries = 8;
// The bucket's answer for an index file that is not there.
const int kNoIndexFile = -2020;
// Creations refused for a database that is there already, or held or
// reserved by another opener.
const int kDatabaseExists = -2035;
const int kOpenElsewhere = -2032;

// The local bucket of a class, made when missing; null (and 0) when the
// dictionary does not describe the class or the bucket is not local.
int LocalBucket(ZrAdmin* admin, const ZrClassId& id, ZrLocalBucket*& local) {
  local = nullptr;
  ZrBucket* bucket = nullptr;
  const int result = admin->GetBucket(id, bucket);
  if (result == ERR_ZR_CLASS_UNUSABLE) return 0;
  if (result < 0) return result;
  local = dynamic_cast<ZrLocalBucket*>(bucket);
  return 0;
}

// Bit 0 of the except's flags: events are delivered.
const uint32_t kExceptDelivers = 0x1;

// Event delivery held off for a scope and put back as it was.
class EventsHeld {
 public:
  explicit EventsHeld(ZrExcept* except) : except_(except), flags_(except != nullptr ? except->GetFlags() : 0) {
    if (except_ != nullptr) except_->SetFlags(flags_ & ~kExceptDelivers);
  }
  ~EventsHeld() {
    if (except_ != nullptr) except_->SetFlags(flags_);
  }
  EventsHeld(const EventsHeld&) = delete;
  EventsHeld& operator=(const EventsHeld&) = delete;

 private:
  ZrExcept* except_;
  uint32_t flags_;
};

// A key of the database's subsection of "databases", else of the top level.
template <typename Value, typename Getter>
bool DatabaseOrTop(Getter get, const char* key, const ZrString& database, Value& value) {
  const char* path[] = {"databases", Text(database), nullptr};
  return get(key, path, value) || get(key, nullptr, value);
}

bool Parameter(const ZrParameterSet* parameters, const char* name, unsigned short& value) {
  return parameters != nullptr && const_cast<ZrParameterSet*>(parameters)->Find(ZrString(name), value) == 0;
}

bool Parameter(const ZrParameterSet* parameters, const char* name, int32_t& value) {
  return parameters != nullptr && const_cast<ZrParameterSet*>(parameters)->Find(ZrString(name), value) == 0;
}

bool Parameter(const ZrParameterSet* parameters, const char* name, ZrString& value) {
  const ZrString* found = nullptr;
  if (parameters == nullptr || const_cast<ZrParameterSet*>(parameters)->Find(ZrString(name), found) != 0 ||
      found == nullptr)
    return false;
  value = *found;
  return true;
}

// "readOnly": present and nonzero makes 2 into 1 and 20 into 17, present
// and zero 1 into 2 and 17 into 20; bit 0x400 is kept aside.
unsigned short ApplyReadOnly(unsigned short mode, const ZrString& database) {
  unsigned short readOnly = 0;
  if (!DatabaseOrTop(GetFlag, "readOnly", database, readOnly)) return mode;
  const unsigned short bit = mode & kOpenNoDefaultPath;
  unsigned short plain = mode & static_cast<unsigned short>(~kOpenNoDefaultPath);
  if (readOnly != 0) {
    if (plain == 2) plain = 1;
    else if (plain == 20) plain = 17;
  } else {
    if (plain == 1) plain = 2;
    else if (plain == 17) plain = 20;
  }
  return static_cast<unsigned short>(plain | bit);
}

// The recovery mode of the file transaction manager for a running mode;
// -1 when no row applies (the manager keeps its own).
int RecoveryModeFor(unsigned short running, unsigned short ignoreCorrupted) {
  int mode = -1;
  if ((running & 0x1) != 0) {
    if (((running & 0x2) == 0 || (running & 0x100) != 0) && running != 2315) mode = 16;
    else if ((running & 0x40) != 0) mode = 176;
    else if (ignoreCorrupted != 0) mode = 304;
    else mode = 48;
  }
  if (running == kRunMaintenance) mode = 64;
  return mode;
}

// The size parameters that the storage layer reads from the transient
// configuration under "databases" and the database's name.
const char* const kSizeParameters[] = {"dataClusterSize", "indexClusterSize", "dataInitSize", "indexInitSize",
                                       "suppressFullInit"};

ZrConfig* TransientConfig() {
  ZrRoot* root = ZrBase::ZARN();
  if (root != nullptr && root->GetConfig() != nullptr) return root->GetConfig();
  return dynamic_cast<ZrConfig*>(Config());
}

}  // namespace

// ---- Open

int ZrBase::Open(const ZrString& name, unsigned short openMode, ZrClassDict* dictionary,
                 unsigned short openDictWithFactory) {
  // The new default transaction's section comes before the base's mutex.
  ZrTransactionsFirst first(this, true);
  MTXChecker guard("ZrBase::Open", 1, this);
  return OpenBase(name, openMode, dictionary, openDictWithFactory, nullptr, nullptr);
}

int ZrBase::Create(const ZrString& name, const ZrString& path, ZrClassDict* dictionary,
                   const ZrParameterSet* parameters) {
  MTXChecker guard("ZrBase::Create", 1, this);
  // A local database that a failed creation made goes again: the data
  // file (a directory of the database that was there before stays).
  const bool local = state_ != ZrBaseUnconnected && state_ != ZrBaseOpened && commMode_ != ZrCommRemote &&
                     IsDictionary() == 0;
  bool directory = false;
  const bool fresh = local && !DatabaseFileExists(name, directory);
  int result = CreateWorker(name, path, dictionary, parameters);
  RemoveFailedCreation(name, false, fresh, directory, result);
  return result;
}

bool ZrBase::FailedCreationLeftItsOwn(bool fresh, int result) {
  // A database that another opener made or holds meanwhile is not ours.
  return fresh && result != kDatabaseExists && result != ERR_ZR_FILE_CORRUPT && result != kOpenElsewhere &&
         result != ERR_ZR_LOCK_FILE_EXISTS;
}

void ZrBase::RemoveFailedCreation(const ZrString& name, bool dictionary, bool fresh, bool directory, int result) {
  if (result >= 0 || !FailedCreationLeftItsOwn(fresh, result)) return;
  if (state_ == ZrBaseOpened) Close();
  if (state_ == ZrBaseOpened) return;
  DeletePart(name, dictionary, directory);
  // A directory that the creation made goes too when it is empty (a
  // failure before the data file was made leaves it so).
  if (!directory) bksrmdir(PhysicalPath(name, dictionary).c_str());
}

std::string ZrBase::PhysicalPath(const ZrString& name, bool dictionary) const {
  ZrString mapped, physical;
  _ZrBaseMapLogicalToPhysical(name, mapped, physical, commMode_, dictionary ? ZR_MAP_DICTIONARY : 0,
                              ZrString("ZARN"));
  return Text(physical);
}

bool ZrBase::DatabaseFileExists(const ZrString& name, bool& directory, bool dictionary) const {
  struct stat info;
  const std::string where = PhysicalPath(name, dictionary);
  directory = stat(where.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  if (!directory) return stat(where.c_str(), &info) == 0;
  return stat((where + (dictionary ? "/_objects.dat" : "/objects.dat")).c_str(), &info) == 0;
}

int ZrBase::CreateWorker(const ZrString& name, const ZrString&, ZrClassDict* dictionary,
                         const ZrParameterSet* parameters) {
  ZrCurrentTransactionScope noTransaction(nullptr);
  int result = baseOpen(name, 2, 1, dictionary, parameters);
  // No dictionary creation takes this reservation over: it ends here, so
  // that the base can open its database again.
  if (ZrRoot* root = ZARN()) root->UnlockBase(this);
  if (result < 0) return result;
  // The new database names the dictionary it was created with, so that it
  // opens with it again.
  if (dictionary != nullptr && dictionary != this && admin_ != nullptr) {
    ZrDateTime created = ZrDateTime::Null();
    dictionary->GetCreationTime(created);
    int named = admin_->SetDBDictionary(dictionary->GetLogicalName(), dictionary->GetServer(), created);
    // It records the dictionary's revision and modification stamp as well,
    // so that the version check of its next open finds them equal.
    ZrAdmin* dictAdmin = dictionary->GetAdmin();
    ZrDictVersInfo info;
    if (named >= 0 && dictAdmin != nullptr && dictAdmin->GetDictVersInfo(info) >= 0) {
      // A master's version information is that of its first
      // sub-dictionary, creation time included, and the version check
      // compares with that: it stays as the master gives it.
      if (dictionary->IsMasterDict() == 0 || info.time1.Compare(ZrDateTime::Null()) == 0) info.time1 = created;
      named = admin_->SetDictVersInfo(info);
    }
    if (named < 0) {
      Close();
      return named;
    }
  }
  // A database whose creation fails from here on is not left open.
  int checked = CheckIndexes(reinterpret_cast<const ZrParameterSet*>(1));
  if (checked >= 0) checked = baseDirectory_.LoadFromBase(this, ZR_BASEDIR_NO_LOCK);
  if (checked < 0) {
    Close();
    return checked;
  }
  return result;
}

int ZrBase::baseOpen(const ZrString& name, unsigned short openMode, unsigned short create, ZrClassDict* dictionary,
                     const ZrParameterSet* parameters) {
  // 1.
  if (state_ == ZrBaseUnconnected) return ERR_ZR_NOT_CONNECTED;
  if (state_ == ZrBaseOpened) return ERR_ZR_DATABASE_ALREADY_OPEN;
  if (create != 0 && commMode_ == ZrCommRemote && IsDictionary() != 0) return ERR_ZR_REMOTE_DICTIONARY;
  ZrRoot* root = ZARN();
  // 2. The configuration section takes the full name, the mapping the name
  // before the first "?".
  unsigned short hideBase = 0;
  Parameter(parameters, "hideBase", hideBase);
  logicalName_ = name;
  std::string full = Text(name);
  const ZrString mapName(full.substr(0, full.find('?')).c_str());
  // 3.
  unsigned short reload = 1;
  GetFlag("reloadConfigFile", nullptr, reload);
  if (reload != 0 && root != nullptr && root->GetConfig() != nullptr) root->GetConfig()->Update();
  unsigned short typeSafe = 0;
  DatabaseOrTop(GetFlag, "beTypeSafe", name, typeSafe);
  SetBeTypeSafe(typeSafe);
  openMode = ApplyReadOnly(openMode, name);
  int32_t maxOpenFiles = 0;
  if (GetLong("maxOpenFiles", nullptr, maxOpenFiles)) vioSetMaxOpenFiles(maxOpenFiles);
  // 4. The secure channel and the encryption descriptions.
  int encrypted = OpenWithEncryption();
  if (encrypted < 0) return encrypted;
  // 5.
  const unsigned short fullMode = openMode;
  openMode_ = static_cast<unsigned short>(openMode & ~kOpenNoDefaultPath);
  // 6. and 7.
  bool loginAsked = false;
  ZrBaseLocation location(this);
  int result = 0;
  if (commMode_ == ZrCommRemote) {
    result = OpenRemote(mapName, create, dictionary, parameters, loginAsked);
  } else {
    result = OpenLocal(mapName, (fullMode & kOpenNoDefaultPath) != 0 ? 1 : 0, parameters);
    if (result >= 0) {
      ZrString oneFile;
      if (Parameter(parameters, "OneFileDatabase", oneFile) && oneFile == ZrString("1")) location.ExpBaseIsAFile();
      // The recovery file and the location.
      result = location.ConstructPhysicalName(logicalName_, dbName_, physicalName_);
      if (result >= 0) {
        struct stat info;
        const bool exists = stat(Text(physicalName_), &info) == 0;
        const bool oneFileName = (create != 0 && (location.GetFlags() & ZrBaseLocation::kFile) != 0) ||
                                 (exists && !S_ISDIR(info.st_mode));
        ZrString index;
        if (!oneFileName && location.ConstructIndexFileName(this, index) < 0) index = "";
        internalTransaction_ = new (std::nothrow) FileTransactionManager;
        if (internalTransaction_ == nullptr) result = ERR_ZR_OUT_OF_MEMORY;
        if (result >= 0)
          result = internalTransaction_->RecoveryFileNameEx(Text(physicalName_), IsDictionary() != 0 ? 0 : 1,
                                                            oneFileName ? 1 : 0, Text(index));
        unsigned short ignoreCorrupted = 0;
        Parameter(parameters, "ignoreCorruptedRootBlock", ignoreCorrupted);
        int mode = RecoveryModeFor(runningMode_, ignoreCorrupted);
        if (result >= 0 && mode >= 0) internalTransaction_->SetRecoveryMode(mode);
        if (result >= 0) result = internalTransaction_->VerifyNoOldRecoveryFile();
        unsigned short recoveryFile = 0;
        if (result >= 0 && DatabaseOrTop(GetFlag, "recoveryFile", name, recoveryFile) && recoveryFile != 0)
          result = ERR_ZR_RECOVERY_NOT_ENABLED;
      }
    }
    if (result < 0) {
      // A manager made for this open goes with it.
      delete internalTransaction_;
      internalTransaction_ = nullptr;
      return result;
    }
  }
  if (result < 0) return result;
  // 8.
  int32_t bufferCacheCount = 2;
  DatabaseOrTop(GetLong, "bufferCacheCount", name, bufferCacheCount);
  ZrConfig* transient = commMode_ != ZrCommRemote && parameters != nullptr ? TransientConfig() : nullptr;
  const ZrString sizePath[] = {ZrString("databases"), name, ZrString("")};
  bool copied[sizeof kSizeParameters / sizeof kSizeParameters[0]] = {};
  if (transient != nullptr) {
    for (size_t i = 0; i < sizeof kSizeParameters / sizeof kSizeParameters[0]; ++i) {
      int32_t value = 0;
      if (Parameter(parameters, kSizeParameters[i], value))
        copied[i] = transient->Set(ZrString(kSizeParameters[i]), value, sizePath) == 0;
    }
  }
  // 9.
  const unsigned short cacheCount = static_cast<unsigned short>(bufferCacheCount);
  if (commMode_ == ZrCommLocal) admin_ = new (std::nothrow) ZrLocalAdmin(this, cacheCount);
  else if (commMode_ == ZrCommServer && factory_ != nullptr) admin_ = factory_->MakeServAdmin(this, cacheCount);
  else if (commMode_ == ZrCommRemote && connection_ != nullptr) admin_ = connection_->MakeAdmin(this, cacheCount);
  result = admin_ != nullptr ? 0 : ERR_ZR_OUT_OF_MEMORY;
  // 10.
  bool reserved = false;
  if (result >= 0) {
    state_ = ZrBaseOpened;
    if (baseImpl_ != nullptr) baseImpl_->SetOpenParams(parameters);
    // 11.
    if (root != nullptr && root->IsBaseLocked(this) != 0) result = ERR_ZR_FILE_CORRUPT;
    else if (create != 0 && IsDictionary() == 0 && root != nullptr)
      reserved = (result = root->LockBase(this) < 0 ? ERR_ZR_NO_PERMISSION : 0) == 0;
    // 12.
    if (result >= 0) result = admin_->Open(dictionary, create, location);
    if (baseImpl_ != nullptr) baseImpl_->SetOpenParams(nullptr);
  }
  // 13.
  for (size_t i = 0; transient != nullptr && i < sizeof kSizeParameters / sizeof kSizeParameters[0]; ++i)
    if (copied[i]) transient->DeleteTuple(ZrString(kSizeParameters[i]), sizePath);
  // 14.
  if (result >= 0 && root != nullptr) {
    if (hideBase != 0) state_ = ZrBaseHidden;
    ZrLinkedListItem* entry = nullptr;
    int added = root->AddBase(this, &entry);
    state_ = ZrBaseOpened;
    if (added < 0 && added != ERR_ZR_ENTRY_EXISTS) result = added;
  }
  // 15. A reservation this open made goes with it.
  if (result < 0) {
    if (reserved) root->UnlockBase(this);
    UndoOpen();
    return result;
  }
  return loginAsked && result == 0 ? ZR_LOGIN_REQUIRED : result;
}

int ZrBase::OpenLocal(const ZrString& mapName, unsigned short noDefaultPath, const ZrParameterSet*) {
  ZrString mapped;
  ZrString physical;
  _ZrBaseMapLogicalToPhysical(mapName, mapped, physical, commMode_,
                              (IsDictionary() != 0 ? ZR_MAP_DICTIONARY : 0) | (noDefaultPath != 0 ? ZR_MAP_NO_DEFAULT_PATH : 0),
                              ZrString("ZARN"));
  if (mapped.IsEmpty()) return ERR_ZR_INVALID_PATH;
  // An absolute path with "/" written; a longer one is refused, never cut.
  std::string path = Text(mapped);
  for (char& c : path)
    if (c == '\\') c = '/';
  char absolute[BKS_MAX_PATH] = "";
  if (bksabspath(path.c_str(), absolute, static_cast<int>(sizeof absolute)) == nullptr ||
      std::strlen(absolute) > kMaxPhysicalName)
    return ERR_ZR_INVALID_PATH;
  dbName_ = absolute;
  return 0;
}

int ZrBase::OpenRemote(const ZrString& mapName, unsigned short create, ZrClassDict* dictionary,
                       const ZrParameterSet* parameters, bool& loginAsked) {
  if (connection_ == nullptr) return ERR_ZR_LINK_BROKEN;
  // 6.1.
  ZrString protocol;
  GetStorageType(protocol);
  _ZrBaseMapLogicalToPhysical(mapName, dbName_, physicalName_, commMode_, IsDictionary() != 0 ? ZR_MAP_DICTIONARY : 0,
                              protocol);
  // 6.2.
  ZrString dictName;
  const ZrString* sent = nullptr;
  if (dictionary != nullptr && IsDictionary() == 0) {
    const ZrString& logical = dictionary->GetLogicalName();
    unsigned short mapping = 0;
    const char* schemata[] = {"schemata", Text(logical), nullptr};
    const char* databases[] = {"databases", Text(logical), nullptr};
    if (!GetFlag("enableClientMapping", schemata, mapping) && !GetFlag("enableClientMapping", databases, mapping))
      GetFlag("enableClientMapping", nullptr, mapping);
    dictName = mapping != 0 ? dictionary->GetPhysicalName() : logical;
    sent = &dictName;
  }
  // 6.3.
  unsigned short transmit = 0;
  Parameter(parameters, "transmitRunningMode", transmit);
  uint32_t flags = (create != 0 ? ZR_OPEN_REQUEST_CREATE : 0) | (IsDictionary() != 0 ? ZR_OPEN_REQUEST_DICTIONARY : 0);
  int result = connection_->OpenDatabase(dbName_, databaseId_, openMode_, physicalName_, flags,
                                         transmit != 0 ? runningMode_ : 0, sent, parameters);
  if (result < 0) return result;
  loginAsked = result == ZR_LOGIN_REQUIRED;
  return 0;
}

void ZrBase::UndoOpen() {
  delete admin_;
  admin_ = nullptr;
  if (commMode_ == ZrCommRemote && connection_ != nullptr) connection_->CloseDatabase(databaseId_);
  delete internalTransaction_;
  internalTransaction_ = nullptr;
  state_ = ZrBaseConnected;
}

int ZrBase::OpenBase(const ZrString& name, unsigned short openMode, ZrClassDict* dictionary,
                     unsigned short openDictWithFactory, ZrBaseReConnectContext* context,
                     const ZrParameterSet* parameters) {
  const bool reconnecting = context != nullptr;
  // 1.
  ZrRoot* root = ZARN();
  if (root == nullptr) return ERR_ZR_NOT_INITIALISED;
  ResetRunningMode(kRunOpenFailed);
  openDictWithFactory_ = openDictWithFactory;
  ZrCurrentTransactionScope noTransaction(nullptr);
  // 2.
  int opened = baseOpen(name, openMode, 0, dictionary, parameters);
  if (opened < 0) return opened;
  const bool loginAsked = opened == ZR_LOGIN_REQUIRED;
  // 3. A new default transaction with this base as its resource. A
  // reconnect keeps the application's default transaction and attaches
  // the base to it again.
  int result = 0;
  ZrTransaction* made = reconnecting ? defaultTransaction_ : nullptr;
  if (made != nullptr) {
    // The resource the reconnect kept for it, else a new one.
    if (made->GetResource(this) == nullptr) {
      const int kept = context->AttachKept(made);
      result = kept != 0 ? (kept < 0 ? kept : 0) : made->RegisterResource(this, nullptr, nullptr);
    }
  } else {
    made = ZrTransactionsFirst::TakeNewDefault(this);
    if (made == nullptr) made = new (std::nothrow) ZrTransaction;
    if (made != nullptr) {
      delete SetDefaultTransaction(made);
      result = made->RegisterResource(this, nullptr, nullptr);
    } else {
      result = ERR_ZR_OUT_OF_MEMORY;
    }
  }
  // 4. A resource that clusters its storage is reported once per open.
  if (result >= 0 && !reconnecting && commMode_ != ZrCommRemote && admin_ != nullptr) {
    ZrTransactionResource* resource = made->GetResource(this);
    if (resource != nullptr && resource->IsStorageClustering() != 0) ReportStorageClustering(admin_);
  }
  // 5.
  if (result >= 0) result = CheckIndexes(nullptr);
  // The surrogate counters of the root record are checked against the
  // stored objects once the database is open: a record that lags behind
  // them would hand out identities that stored objects have.
  if (result >= 0 && commMode_ != ZrCommRemote) {
    if (auto* local = dynamic_cast<ZrLocalAdmin*>(admin_)) result = local->CheckUserSurrogates();
  }
  // 6. Without a recovery file the raise writes each file's header in
  // place, and a power loss between their syncs parts the files for good
  // (-2614): a run that keeps a recovery file of its own raises the stamp
  // itself under it.
  const bool runRaises = baseImpl_ != nullptr && (baseImpl_->GetFlags() & ZR_BASEIMPL_RUN_RAISES_STAMP) != 0;
  if (result >= 0 && commMode_ != ZrCommRemote && (openMode_ & kOpenReadOnly) == 0 &&
      (runningMode_ & kRunReadOnly) == 0 && runningMode_ != kRunMaintenance && !runRaises)
    result = IncreaseStamp();
  // 7. The login, when the server asks for one or the database holds an
  // individual (not the administration's flag: a reopened database has it
  // only after a login). The mark of a read-only open with an evolved
  // dictionary goes; that open logs in as any other, since reading what
  // the users guard asks a user's rights as much.
  if (result >= 0 && admin_ != nullptr && (loginAsked || AuthorizationEnabled() > 0)) {
    admin_->SetFlags(
        static_cast<uint16_t>((admin_->GetFlags() & ~ZR_ADMIN_EVOLVED_READONLY) | ZR_ADMIN_AUTHORIZATION));
    if (commMode_ == ZrCommServer) {
      result = ZR_LOGIN_REQUIRED;
    } else {
      ZrBaseDescImpl description(this);
      ZrString user, password;
      int last = 0;
      bool attempted = false;
      for (;;) {
        int answer = root->CallLoginFunc(user, password, last, &description);
        int login = 0;
        if (answer == 0 || answer == 1) {
          login = admin_->LogIn(user, password, nullptr);
          attempted = true;
        } else if (answer == 6 && attempted) {
          login = last;
        } else {
          login = ERR_ZR_LOGIN_REFUSED;
        }
        password = "";
        if (login == 0) break;
        if (login == ERR_ZR_LOGIN_REFUSED || login == ERR_ZR_LINK_BROKEN || answer == 6) {
          result = login;
          Close();
          break;
        }
        last = login;
      }
    }
  }
  // 8.
  if (result == 0 && state_ == ZrBaseOpened) result = baseDirectory_.LoadFromBase(this, ZR_BASEDIR_NO_LOCK);
  // 9.
  if (runningMode_ == kRunMaintenance &&
      (result == -2622 || result == -2090 || (result == -2611 && GetLastBaseError(static_cast<unsigned short>(0)) == -1513)))
    result = 0;
  // 10. A reorganisation whose open fails takes its new data file along:
  // the run never starts, and a file left behind would refuse the next
  // run (-2035).
  if (result < 0 && state_ == ZrBaseOpened) {
    ZrString existing, created;
    const int named = commMode_ != ZrCommRemote && dynamic_cast<ZrLocalAdmin*>(admin_) != nullptr
                          ? static_cast<ZrLocalAdmin*>(admin_)->GetReorgFileNames(existing, created)
                          : 0;
    // The files the open reached keep their stamp: raised, they would part
    // from a file the open did not reach (the index file whose open
    // failed), and every later open would refuse them (-2614).
    closingFailedOpen_ = true;
    Close();
    closingFailedOpen_ = false;
    if (named == 1 && created.StrGet() != nullptr && created.StrGet()[0] != 0) bksdelet(created.StrGet());
  }
  if (except_ != nullptr) except_->SetFlags(except_->GetFlags() | kExceptDelivers);
  if (result >= 0 && state_ == ZrBaseOpened && admin_ != nullptr) {
    if (ZrScheduler* scheduler = admin_->GetScheduler()) {
      const int started = scheduler->Start();
      if (started < 0 && result == 0) result = started;
    }
  }
  if (baseImpl_ != nullptr && (baseImpl_->GetFlags() & ZR_BASEIMPL_END_SECURE_AFTER_OPEN) != 0 &&
      commMode_ == ZrCommRemote && connection_ != nullptr) {
    const int ended = connection_->EndSecureCommunication();
    if (ended != 0 && result == 0) result = ended;
  }
  return result != 0 ? result : opened;
}

int ZrBase::IncreaseStamp() {
  if (internalTransaction_ == nullptr) return ERR_ZR_INTERNAL;
  int result = internalTransaction_->IncreaseModificationStamp();
  return result < 0 ? result : 0;
}

// ---- Indexes

int ZrBase::CheckIndexes(const ZrParameterSet* parameters) {
  // The create flag travels as the argument's value 1.
  const bool create = reinterpret_cast<uintptr_t>(parameters) == 1;
  // 1.
  unsigned short all = 1;
  DatabaseOrTop(GetFlag, "createAllIndexes", logicalName_, all);
  ZrClassDict* dictionary = GetDictionary();
  if ((create || (runningMode_ & 0x2) != 0) && all != 0 && dictionary != nullptr && dictionary != this &&
      IsDictionary() == 0)
    return dictionary->OpenApplicationBuckets(this, 1);
  // 2.
  if ((runningMode_ & 0x2) != 0 && (runningMode_ & 0x1000) == 0) return 0;
  // 3. The bucket of the root class 0.0. A dictionary that describes no
  // root class (or no user class) has no such extent to check, and a
  // remote base's buckets keep their indexes on the server, which checks
  // them there.
  if (admin_ == nullptr) return 0;
  ZrLocalBucket* root = nullptr;
  int result = LocalBucket(admin_, ZrClassId(0, 0), root);
  if (result < 0 || root == nullptr) return result;
  if (!create) {
    result = root->OpenExtentIndex();
    return result == kNoIndexFile ? root->CreateExtentIndex() : result;
  }
  result = root->CreateExtentIndex();
  if (result < 0) return result;
  ZrLocalBucket* users = nullptr;
  result = LocalBucket(admin_, ZrClassId(ZR_CLASS_USER, 0), users);
  if (result < 0 || users == nullptr) return result;
  return users->CreateExtentIndex();
}

// ---- Close

int ZrBase::Close() {
  // 1. No events are delivered while the database closes; the scheduler's
  // thread ends before anything it may use goes.
  EventsHeld held(except_);
  if (state_ == ZrBaseOpened && admin_ != nullptr) {
    if (ZrScheduler* scheduler = admin_->GetScheduler()) scheduler->Stop();
  }
  // 2. The sections of the transactions holding the base's resources come
  // before the base's mutex, since step 5 deregisters each resource in its
  // transaction; a resource attached meanwhile makes both be taken again.
  std::optional<ZrTransactionsFirst> first;
  std::optional<MTXChecker> guard;
  for (int tries = 0;; ++tries) {
    first.emplace(this, false);
    guard.emplace("ZrBase::Close", 1, this);
    if (tries >= kCloseCollectTries || first->Covers(this)) break;
    guard.reset();
    first.reset();
  }
  ZrCurrentTransactionScope noTransaction(nullptr);
  int stamp = 0;
  {
    // The base's list section covers the state test and the stamp only:
    // detaching a resource takes its transaction's lock, and attaching
    // takes that lock before this section, so holding the section across
    // step 5 could deadlock against a thread attaching to this base.
    CSChecker section("ZrBase::Close", ZrThreadMgr::ZrCSZrBaseLists, this);
    if (state_ != ZrBaseOpened) return ERR_ZR_NOT_OPEN;
    // 3. (the current transaction is cleared above for the whole close)
    // 4.
    if (commMode_ != ZrCommRemote && (openMode_ & kOpenReadOnly) == 0 && (runningMode_ & (0x2 | 0x40 | 0x800)) != 0 &&
        !closingFailedOpen_)
      stamp = IncreaseStamp();
  }
  // 5.
  int result = CloseTransactionResources(0);
  // 6.
  if (stamp < 0 || (stamp > 0 && result == 0)) result = stamp;
  // 7. The children are closed after this base's mutex and its
  // transactions' sections are left: a child's close enters its own
  // transactions' sections before its mutex, and a transfer holds a
  // source's writer lock while it takes the target's reader lock, so a
  // child closed under the parent's mutex would close the cycle.
  if (baseImpl_ != nullptr) baseImpl_->SetFlags(baseImpl_->GetFlags() & ~ZR_BASEIMPL_END_SECURE_AFTER_OPEN);
  guard.reset();
  first.reset();
  int children = CloseAllChildren();
  if (result == 0 && children < 0) result = children;
  return result;
}

int ZrBase::CloseTransactionResources(unsigned short forced) {
  int result = 0;
  // The extents of the base's resources give their cursors back before the
  // buckets close: an extent kept past the close would otherwise hold a
  // cursor of a bucket that is gone.
  for (int i = GetNumTransactionResources() - 1; i >= 0; --i) {
    ZrTransactionResource* resource = nullptr;
    if (GetTransactionResource(resource, i) == 0 && resource != nullptr) resource->ReleaseExtentBuckets();
  }
  if (admin_ != nullptr) {
    result = admin_->Close();
    if (forced != 0 && result == ERR_ZR_LINK_BROKEN) result = 0;
    delete admin_;
    admin_ = nullptr;
  }
  for (int i = GetNumTransactionResources() - 1; i >= 0; --i) {
    ZrTransactionResource* resource = nullptr;
    if (GetTransactionResource(resource, i) == 0 && resource != nullptr && resource->GetTransaction() != nullptr)
      resource->GetTransaction()->DeregisterResource(this);
  }
  state_ = ZrBaseConnected;
  if (commMode_ == ZrCommRemote && connection_ != nullptr) {
    int closed = connection_->CloseDatabase(databaseId_);
    if (forced != 0 && closed == ERR_ZR_LINK_BROKEN) closed = 0;
    if (result == 0 && closed < 0) result = closed;
    clientId_.Clear();
  }
  delete internalTransaction_;
  internalTransaction_ = nullptr;
  if (ZrRoot* root = ZARN()) root->RemoveBase(this);
  SetListEntry(nullptr);
  return result;
}

// ---- Version information (the clone is in zrbaseclone.cpp)

int ZrBase::GetDictVersInfo(ZrDictVersInfo& info) {
  MTXChecker guard("ZrBase::GetDictVersInfo", 1, this);
  if (state_ == ZrBaseOpened && admin_ != nullptr) return admin_->GetDictVersInfo(info);
  const ZrString server = server_;
  const ZrString logical = logicalName_;
  const bool wasConnected = state_ == ZrBaseConnected;
  int result = wasConnected ? 0 : Connect(server);
  if (result < 0) return result;
  const bool hadReadOnly = (runningMode_ & kRunReadOnly) != 0;
  SetRunningMode(kRunReadOnly);
  result = OpenBase(logical, kOpenReadOnly, nullptr, openDictWithFactory_, nullptr, nullptr);
  if (result >= 0) {
    result = admin_ != nullptr ? admin_->GetDictVersInfo(info) : ERR_ZR_NOT_OPEN;
    Close();
  }
  if (!hadReadOnly) ResetRunningMode(kRunReadOnly);
  if (!wasConnected) Disconnect();
  return result;
}

// ---- The base directory

int ZrBase::LockBaseDirectory(unsigned short mode) { return baseDirectory_.Lock(CurrentTransaction(), mode); }

ZrSortedBaseList* ZrBase::GetIdTable() { return baseDirectory_.GetIdTable(this); }

int ZrBase::SaveIdTable() { return baseDirectory_.UngetIdTable(ZrBaseDirSave, this); }

int ZrBase::RestoreIdTable() { return baseDirectory_.UngetIdTable(ZrBaseDirRestore, this); }

int ZrBase::MoveServer(const ZrString& from, const ZrString& to) { return baseDirectory_.MoveServer(from, to, this); }

int ZrBase::MoveBase(const ZrString& oldServer, const ZrString& oldName, const ZrString& newServer,
                     const ZrString& newName) {
  return baseDirectory_.MoveBase(oldServer, oldName, newServer, newName, this);
}

ZrBase* ZrBase::GetBaseById(short number, int& error) { return GetBase1(number, error); }

ZrBase* ZrBase::GetBase1(short number, int& error, int* repairAnswer) {
  if (repairAnswer != nullptr) *repairAnswer = 0;
  // 1.
  ZrString server, name;
  {
    MTXChecker guard("ZrBaseDirectory::GetNames", 0, this);
    error = baseDirectory_.GetNames(number, server, name);
    // Another open of the database may have entered the number since this
    // one loaded the directory: the stored record is read again, unless
    // this base holds it locked with changes of its own.
    if (error < 0 && admin_ != nullptr && baseDirectory_.IsStoredLocked() == 0 &&
        baseDirectory_.LoadFromBase(this, ZR_BASEDIR_NO_LOCK) >= 0)
      error = baseDirectory_.GetNames(number, server, name);
  }
  if (error < 0) return nullptr;
  // 2.
  ZrRoot* root = ZARN();
  if (root == nullptr) return nullptr;
  if (ZrBase* child = FindChild(server, name)) return child;
  // 3.
  ZrBase* base = nullptr;
  for (;;) {
    error = GetBase(server, name, base);
    if (error >= 0 && base != nullptr) break;
    ZrString newServer = server, newName = name;
    const int answer = root->CallRepairLink(newServer, newName, error);
    if (repairAnswer != nullptr) *repairAnswer = answer;
    if (answer != 1) return nullptr;
    if (MoveBase(server, name, newServer, newName) < 0) return nullptr;
    server = newServer;
    name = newName;
  }
  error = 0;
  // 4.
  ZrTransactionResource* own = CurrentTransactionResource();
  ZrTransactionResource* theirs = base->CurrentTransactionResource();
  if (own != nullptr && theirs != nullptr) {
    theirs->SetLockSpec(own->GetLockSpec());
    theirs->SetWatchSpec(own->GetWatchSpec());
  }
  // A child listed already counts as success.
  if (children_.EntryOf(base) == nullptr && children_.Append(base, base->GetState()) == nullptr)
    error = ERR_ZR_OUT_OF_MEMORY;
  return base;
}
