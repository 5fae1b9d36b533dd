// Administration of a database by its logical name through a connected
// base: the administration open and finish that bracket a maintenance run
// (checksum scan, recovery switched off for the run, the new data file of
// a reorganisation exchanged for the existing one through a side file),
// reorganisation, re-index, update, recovery, defragmentation, check,
// truncation, deletion of a database's files and the copy of a database
// under the status file "zarn.sts". Remote bases send each request to
// their server; local ones open the database with a running mode that
// tells the lower layers which maintenance runs.
#include "zrbase.h"
#include "zridxstr.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "blkmaint.h"
#include "bks.h"
#include "bkserrcodes.h"
#include "zradminl.h"
#include "zradmop.h"
#include "zrbaseimpl.h"
#include "zrbasedesc.h"
#include "zrbaseloc.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrcomfac.h"
#include "zrconfiglookup.h"
#include "zrdbevents.h"
#include "zrdbshell.h"
#include "zrdictvers.h"
#include "zrdictcodes.h"
#include "zrexcept.h"
#include "zrfileinfo.h"
#include "zrfilexchange.h"
#include "zrlockfile.h"
#include "zrparset.h"
#include "zrrcyfile.h"
#include "zrrepldesc.h"
#include "zrrootblk.h"
#include "zrroot.h"
#include "zrsessioncodes.h"
#include "zrstoragecodes.h"
#include "zrversall.h"

namespace {

// Running-mode bits of the maintenance runs.
const unsigned short kRunMaintenance = 0x0001;
const unsigned short kRunReorganise = 0x0002;
const unsigned short kRunIndexOnly = 0x0040;
const unsigned short kRunUpdate = 0x0200;
const unsigned short kRunAdmin = 0x1000;
const unsigned short kRunRestore = 0x2000;
const unsigned short kRunVersAll = 0x0080;
const unsigned short kRunFailed = 0x8000;
// This is 0x0003. Being without kRunIndexOnly, it makes AdminOpen check the disk space and
// AdminFinish ask for the new data file and exchange it.
const unsigned short kReorgBits = kRunMaintenance | kRunReorganise;
// This is 0x0043, the reorganisation bits plus kRunIndexOnly (0x0040). AdminOpen and AdminFinish
// test that one bit to leave out the disk space check and the exchange of data files.
const unsigned short kReIndexBits = kRunMaintenance | kRunReorganise | kRunIndexOnly;
const unsigned short kOpenMaintenance = 4;
const unsigned short kOpenReadOnly = 1;

// Codes of these operations.
const int kNotConnected = -2010;
const int kAlreadyOpen = -2007;
const int kOpenElsewhere = -2032;       // "The database is already opened ..."
const int kBothOpen = -2072;
const int kNoDiskSpace = -2034;         // "There is no more space on disk."
const int kStopped = -2000;
const int kReindexRefused = -2603;      // "Reindex is not allowed."
const int kUpdateFallbackA = -2097;
const int kUpdateFallbackB = -2068;
const int kBlockFileUnknown = -317;
const int kLeftBehind = 2067;           // "Delete of a database has succeeded but some of the files ..."
const int kDestinationOpen = -2211;     // "Destination database is opened by an application"
const int kMixedForms = -2212;
const int kNoDirectory = -2213;
const int kStatusNotCreated = -2214;
const int kStatusNotDeleted = -2215;
const int kDestinationExists = -2217;   // "One of destination files exists. "
const int kDictionaryEncryption = -2646;  // "Dictionary encryption is not supported."
const int kDictionaryLocal = -2999;

// The running mode of a conversion: the caller's bits without those of
// the conversion, then the conversion's own (0x0001 maintenance, 0x0008
// re-index after the open, 0x0100 and 0x0800 conversion).
const unsigned short kConvertKept = 0x76F6;
// The mask above is the complement of 0x8909, so besides these four bits it also drops 0x8000, and
// a failure left in the caller's mode is not taken for one of the conversion.
const unsigned short kConvertBits = 0x0909;
const unsigned short kRunConvert = 0x0008;
// The conversion's reorganisation event and its defragmentation: every
// phase of the data and index file and the file-transaction header.
const uint16_t kConvertAction = 10;
// As hexadecimal this is 0x11F, so it includes the two bits that Defragment masks off. Convert
// hands the value straight to the admin, where that mask is not applied.
const unsigned long kConvertDefragment = 287;

// Flag bits of Defragment that mean nothing to it.
const unsigned long kDefragmentIgnored = 0x01 | 0x10;

// The debug trace of an ignored scan.
const uint32_t kDebugKind = 8;

// A flag counts as set when the parameter is found and is not zero. A null set, a missing name and
// a value of 0 all give false, so a caller that must tell "given as 0" from "not given" needs its
// own Find, as Convert does.
bool Flag(const ZrParameterSet* parameters, const char* name) {
  if (parameters == nullptr) return false;
  unsigned short value = 0;
  return const_cast<ZrParameterSet*>(parameters)->Find(ZrString(name), value) == 0 && value != 0;
}

// Building a std::string from a null pointer is undefined, so a ZrString without a buffer becomes
// the empty string here.
std::string Text(const ZrString& text) { return text.StrGet() != nullptr ? text.StrGet() : ""; }

bool Exists(const std::string& path) { return bksaccess(path.c_str(), 0) == 0; }

// The separator is dropped except for the root: "/a/b.dat" gives "/a", "/b.dat" gives "/" and
// "b.dat" gives ".".
std::string DirectoryOf(const std::string& path) {
  const size_t at = path.find_last_of('/');
  return at == std::string::npos ? std::string(".") : path.substr(0, at == 0 ? 1 : at);
}

// Copies the recovery file of one part of a closed database from the
// recovery directory `from` into `to`: 1 when copied, 0 when there is none,
// or the failure. A file that was moved elsewhere (`from` then holds the
// link file naming it) is copied itself, into its default place in `to`:
// the copy must not share the source's file.
int CopyRecoveryFile(const std::string& from, const std::string& to, bool dictionary) {
  const uint32_t none[RCY_MAX_FILES] = {};
  ZrRecoveryFile file(from.c_str(), dictionary ? 1 : 0, 1, none, none, TbStamp{}, TbStamp{});
  int result = file.Open(TbStamp{}, TbStamp{}, 1);
  if (result == ERR_RCY_MISSING) return 0;
  if (result < 0) return result;
  result = file.Copy(to.c_str());
  return result < 0 ? result : 1;
}

// Removes a directory and everything in it; false when anything stays.
bool RemoveTree(const std::string& path) {
  // A path that is not there counts as removed, so callers can name optional directories without
  // testing for them first.
  if (!Exists(path)) return true;
  if (!bksisdir(path.c_str())) return bksdelet(path.c_str()) == 0;
  bool all = true;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      // The recursive call stands to the left of the "&&" so that it still runs after an earlier
      // failure. One entry that stays does not keep the others from being removed.
      all = RemoveTree(path + "/" + entry->d_name) && all;
    }
    closedir(dir);
  }
  // The removal of the directory itself is tried even when an entry stayed, for the same reason.
  // The result is true when both the entries and the directory went.
  return bksrmdir(path.c_str()) == 0 && all;
}

// The recovery files of one part in the database's recovery directory
// ("data*.rcy" for the data, "dict*.rcy" for the dictionary); the
// directory goes once it is empty. False when a file stays.
bool RemoveRecoveryFiles(const std::string& directory, bool dictionary) {
  // No recovery directory means nothing to remove, which is a success.
  if (!Exists(directory) || !bksisdir(directory.c_str())) return true;
  // The names are gathered first and the files deleted after closedir, so the directory does not
  // change while readdir walks it.
  std::vector<std::string> files;
  bool others = false;
  if (DIR* dir = opendir(directory.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      // A file that does not match, such as "dict1.rcy" while the data part is removed, sets
      // "others". That keeps the directory for the other part but is no failure.
      if (fnmatch(dictionary ? "dict*.rcy" : "data*.rcy", entry->d_name, 0) == 0)
        files.push_back(directory + "/" + entry->d_name);
      else
        others = true;
    }
    closedir(dir);
  }
  bool all = true;
  // Each deletion is tried whatever the ones before it gave; a single failure makes the result
  // false and leaves the directory in place.
  for (const std::string& file : files) all = bksdelet(file.c_str()) == 0 && all;
  if (!others && all) bksrmdir(directory.c_str());
  return all;
}

// The local form's work with the current transaction set aside and the
// progress brackets of the except.
class AdminScope {
 public:
  // SetCurrentTransaction returns the transaction it replaces, which is kept for the destructor.
  // The scope does not own the base, which must outlive it.
  explicit AdminScope(ZrBase* base) : base_(base), previous_(base->SetCurrentTransaction(nullptr)) {
    if (base_->GetExcept() != nullptr) base_->GetExcept()->ActionStarting();
  }
  // Undoes the constructor in reverse order. Being a destructor it runs on each return path, so
  // the methods below can return early without leaving the progress bracket open or the
  // transaction unset.
  ~AdminScope() {
    if (base_->GetExcept() != nullptr) base_->GetExcept()->ActionTerminated();
    base_->SetCurrentTransaction(previous_);
  }
  // A copy would run the destructor a second time, ending the bracket twice and setting the
  // transaction back twice.
  AdminScope(const AdminScope&) = delete;
  AdminScope& operator=(const AdminScope&) = delete;

 private:
  ZrBase* base_;
  ZrTransaction* previous_;
};

// The physical name of a logical one under protocol "ZARN", as a request
// to the server or the copy carries it.
ZrString RemotePhysical(const ZrString& name, ZrCommMode mode) {
  // The first name the mapping yields is not needed here; the result is the physical one. It can
  // be empty, which baseCopy tests for.
  ZrString mapped, physical;
  _ZrBaseMapLogicalToPhysical(name, mapped, physical, mode, 0, ZrString("ZARN"));
  return physical;
}

// Gives null both for no admin and for one that is not a ZrLocalAdmin. Callers either return
// ERR_ZR_NOT_OPEN on null or skip the step.
ZrLocalAdmin* LocalAdmin(ZrAdmin* admin) { return dynamic_cast<ZrLocalAdmin*>(admin); }

}  // namespace

// ---- The administration open and finish

int ZrBase::baseScan(ZrIndexDataStreamContainer*& scan) {
  // Lists the index data streams, scans the data file, and looks up the references to damaged
  // records only when the scan counted some. The container goes back through the parameter and
  // belongs to the caller, who must delete it after an error too.
  ZrLocalAdmin* admin = LocalAdmin(admin_);
  if (admin == nullptr) return ERR_ZR_NOT_OPEN;
  int result = admin->ListIndexDataStreams(scan);
  if (result < 0) return result;
  ZrInformation information;
  information.Set(0, ZrString("scanning for checksum errors"), ZrString(""));
  if (except_ != nullptr) except_->Information(information);
  uint32_t damaged = 0;
  result = admin->ScanDataFile(scan, damaged);
  if (result < 0) return result;
  information.Set(0, ZrString(damaged != 0 ? "looking up references" : "no checksum errors found"), ZrString(""));
  if (except_ != nullptr) except_->Information(information);
  return damaged != 0 ? admin->LookUpRecordReferences(scan) : 0;
}

int ZrBase::AdminOpen(const ZrString& name, unsigned short openDictWithFactory, const char* label,
                      unsigned short bits, const ZrParameterSet* parameters, ZrParameterSet& recoveryState,
                      int& recovery, ZrIndexDataStreamContainer*& scan) {
  // 1.
  SetRunningMode(kRunAdmin | kRunMaintenance);
  int result = OpenBase(name, kOpenMaintenance, nullptr, openDictWithFactory, nullptr, parameters);
  if (result < 0) {
    ResetRunningMode(kRunAdmin | kRunMaintenance);
    // A file that does not open ends every run but one that rebuilds the
    // trees: an index file is what the objects of the data file make again,
    // and the run's own open makes an unreadable one anew. A damaged data
    // file fails that open as well. The checks of the steps between need
    // the database open and are left out; recovery stays as it is.
    if (MapInitialErrorCodes(result) != kMixedForms || (bits & kRunReorganise) == 0) return result;
    recovery = 0;
    return OpenForRun(name, openDictWithFactory, bits, parameters, recovery);
  }
  ZrLocalAdmin* admin = LocalAdmin(admin_);
  // 2.
  if ((bits & kRunIndexOnly) == 0 && admin != nullptr) {
    result = admin->CheckReorgDiskSpace();
    if (result == kNoDiskSpace && Flag(parameters, "ignoreReorgDiskSpace")) result = 0;
  }
  // 3.
  if (result >= 0) {
    int state = RecoveryState(recoveryState);
    if (state == ERR_ZR_RECOVERY_NOT_ENABLED) recovery = 0;
  }
  // 4.
  if (result >= 0 && !Flag(parameters, "disableScan")) {
    unsigned short disable = 0;
    ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
    const char* debug[] = {"debug", nullptr};
    if (config == nullptr || config->Get("disableScan", disable, debug) != 0) disable = 0;
    if (disable == 0) {
      int scanned = baseScan(scan);
      if (scanned < 0 && admin != nullptr && admin->InterestedListener(scanned, kDebugKind) > 0) {
        char text[64];
        std::snprintf(text, sizeof text, ": %d from baseScan ignored.", scanned);
        ZrInformation information;
        information.Set(scanned, ZrString((std::string(label) + text).c_str()), ZrString(""));
        if (except_ != nullptr) except_->Information(information);
      }
    }
  }
  // 5.
  if (result >= 0 && recovery != 0 && admin != nullptr) {
    result = admin->SetRecoverySuppressed(1);
    if (result >= 0) result = DisableRecovery();
  }
  // 6.
  if (result < 0) SetRunningMode(kRunFailed);
  Close();
  ResetRunningMode(kRunAdmin | kRunMaintenance | kRunFailed);
  // 7.
  if (result == ERR_ZR_REPLICATION_ON || result == kNoDiskSpace || result == kOpenElsewhere || result == kStopped)
    return result;
  return OpenForRun(name, openDictWithFactory, bits, parameters, recovery);
}

int ZrBase::OpenForRun(const ZrString& name, unsigned short openDictWithFactory, unsigned short bits,
                       const ZrParameterSet* parameters, int& recovery) {
  SetRunningMode(static_cast<unsigned short>(kRunAdmin | kRunMaintenance | bits));
  int result = OpenBase(name, kOpenMaintenance, nullptr, openDictWithFactory, nullptr, parameters);
  if (result < 0) {
    if (state_ == ZrBaseOpened) Close();
    ResetRunningMode(static_cast<unsigned short>(kRunAdmin | bits | kRunFailed));
    return result;
  }
  // An interrupted earlier run left recovery suppressed: finish it too.
  if (recovery == 0 && LocalAdmin(admin_) != nullptr) recovery = LocalAdmin(admin_)->IsRecoverySuppressed();
  return result;
}

int ZrBase::AdminFinish(const ZrString& name, unsigned short bits, const ZrParameterSet* parameters,
                        ZrParameterSet& recoveryState, int recovery, ZrIndexDataStreamContainer*& scan) {
  // 1.
  const bool success = ((bits | runningMode_) & kRunFailed) == 0;
  ZrString existing, created;
  int named = 0;
  if ((bits & kRunIndexOnly) == 0 && LocalAdmin(admin_) != nullptr)
    named = LocalAdmin(admin_)->GetReorgFileNames(existing, created);
  int result = state_ == ZrBaseOpened ? Close() : 0;
  // 2. The new file replaces the existing one through the side file, so
  // that a crash at any point leaves one of them under the data file's
  // name.
  bool replaced = success && result >= 0;
  if (named == 1) {
    if (replaced) {
      int exchanged = ZrExchangeDataFile(Text(existing), Text(created));
      if (exchanged < 0) result = exchanged, replaced = false;
    } else {
      ZrEraseNewDataFile(Text(created));
    }
  }
  // 3. Recovery comes back on whatever the run's outcome: a run that
  // failed leaves the data file it found (or, after an interrupted
  // exchange, the one the exchange put back), which must not stay without
  // the protection it had.
  if (recovery != 0) {
    ResetRunningMode(static_cast<unsigned short>(bits | kRunFailed));
    SetRunningMode(kRunMaintenance);
    int reopened = OpenBase(name, kOpenMaintenance, nullptr, openDictWithFactory_, nullptr, parameters);
    if (reopened >= 0) {
      int enabled = EnableRecovery();
      const bool oldFormat = enabled == ERR_ZR_OLD_FORMAT;
      if (oldFormat) enabled = 0;
      // The configuration read at the start comes back with it (a recovery
      // file of its own place included); recovery left at its defaults is
      // no success of the run.
      int configured = enabled >= 0 ? ConfigureRecovery(recoveryState) : 0;
      if (oldFormat) configured = 0;
      // The mark of the run goes with the root record written at once; a
      // mark left behind would show the run as interrupted.
      int cleared = LocalAdmin(admin_) != nullptr ? LocalAdmin(admin_)->SetRecoverySuppressed(0) : 0;
      int closed = Close();
      if (result >= 0 && enabled < 0) result = enabled;
      if (result >= 0 && configured < 0) result = configured;
      if (result >= 0 && cleared < 0) result = cleared;
      if (result >= 0 && closed < 0) result = closed;
    } else if (result >= 0) {
      result = reopened;
    }
    ResetRunningMode(kRunMaintenance);
  }
  // 4.
  delete scan;
  scan = nullptr;
  ResetRunningMode(static_cast<unsigned short>(bits | kRunFailed | kRunAdmin));
  return result;
}

// ---- Reorganisation, re-index, update, recovery, defragmentation

int ZrBase::Reorg(const ZrString& name, unsigned short openDictWithFactory, const ZrParameterSet* parameters) {
  MTXChecker guard("ZrBase::Reorg", 1, this);
  if (state_ == ZrBaseUnconnected) return kNotConnected;
  if (commMode_ == ZrCommRemote) {
    if (connection_ == nullptr) return ERR_ZR_LINK_BROKEN;
    // This precedes the request, and an error from it ends the call before the server is asked for
    // anything.
    const int prepared = PrepareRemoteEncryption(name);
    if (prepared < 0) return prepared;
    const ZrString physical = RemotePhysical(name, commMode_);
    return connection_->ReorgDatabase(physical, parameters);
  }
  if (state_ == ZrBaseOpened) return kAlreadyOpen;
  // The scope starts after the checks above, so a refused call sends no progress events and leaves
  // the current transaction alone.
  AdminScope scope(this);
  // Recovery is taken to be on until AdminOpen finds otherwise. AdminOpen and AdminFinish share
  // this value, the settings and the scan container through these three locals.
  int recovery = 1;
  ZrIndexDataStreamContainer* scan = nullptr;
  ZrParameterSet recoveryState;
  int result = AdminOpen(name, openDictWithFactory, "ZrBase::Reorg", kReorgBits, parameters, recoveryState,
                         recovery, scan);
  // AdminFinish is not called after a failed AdminOpen, so the container, which may already be
  // filled, is freed here.
  if (result < 0) {
    delete scan;
    return MapInitialErrorCodes(result);
  }
  result = LocalAdmin(admin_) != nullptr ? LocalAdmin(admin_)->Reorg(parameters, scan) : ERR_ZR_NOT_OPEN;
  // AdminFinish reads this bit to choose between exchanging the new data file and deleting it, so
  // it must be set before the call.
  if (result < 0) SetRunningMode(kRunFailed);
  int finished = AdminFinish(name, kReorgBits, parameters, recoveryState, recovery, scan);
  // The error of the work itself goes before one from the closing steps, which run in either case.
  return MapInitialErrorCodes(result < 0 ? result : finished);
}

// The work sits in an inner block so that the guard and the AdminScope end before Reorg is called
// at the bottom, which sets up its own.
int ZrBase::ReIndex(const ZrString& name, unsigned short openDictWithFactory, const ZrParameterSet* parameters) {
  {
    MTXChecker guard("ZrBase::ReIndex", 1, this);
    if (state_ == ZrBaseUnconnected) return kNotConnected;
    if (commMode_ == ZrCommRemote) {
      if (connection_ == nullptr) return ERR_ZR_LINK_BROKEN;
      const int prepared = PrepareRemoteEncryption(name);
      if (prepared < 0) return prepared;
      const ZrString physical = RemotePhysical(name, commMode_);
      return connection_->ReIndexDatabase(physical, parameters);
    }
    if (state_ == ZrBaseOpened) return kAlreadyOpen;
    AdminScope scope(this);
    int recovery = 1;
    ZrIndexDataStreamContainer* scan = nullptr;
    ZrParameterSet recoveryState;
    int result = AdminOpen(name, openDictWithFactory, "ZrBase::ReIndex", kReIndexBits, parameters, recoveryState,
                           recovery, scan);
    if (result >= 0) {
      result = LocalAdmin(admin_) != nullptr ? LocalAdmin(admin_)->ReIndex(parameters, scan) : ERR_ZR_NOT_OPEN;
      if (result < 0) SetRunningMode(kRunFailed);
      int finished = AdminFinish(name, kReIndexBits, parameters, recoveryState, recovery, scan);
      // An error of the re-index is kept; otherwise the code of AdminFinish decides.
      if (result >= 0) result = finished;
    } else {
      delete scan;
    }
    // The raw code is compared before MapInitialErrorCodes could change it. The refusal may come
    // from the open as well as from the re-index, and both lead to the reorganisation.
    if (result != kReindexRefused) return MapInitialErrorCodes(result);
  }
  // A database whose root block forbids re-indexing is reorganised whole.
  return Reorg(name, openDictWithFactory, parameters);
}

// Updates the indexes in one open, without the scan and the recovery steps of AdminOpen. Two codes
// lead on to ReIndex, which in turn goes to Reorg when it is refused, so one call can end in a
// full reorganisation: for example -2097 here, then -2603 there.
int ZrBase::Update(const ZrString& name, unsigned short openDictWithFactory, const ZrParameterSet* parameters) {
  int result = 0;
  {
    MTXChecker guard("ZrBase::Update", 1, this);
    if (state_ == ZrBaseUnconnected) return kNotConnected;
    if (commMode_ == ZrCommRemote) {
      if (connection_ == nullptr) return ERR_ZR_LINK_BROKEN;
      const int prepared = PrepareRemoteEncryption(name);
      if (prepared < 0) return prepared;
      const ZrString physical = RemotePhysical(name, commMode_);
      return connection_->UpdateDatabase(physical, parameters);
    }
    if (state_ == ZrBaseOpened) return kAlreadyOpen;
    AdminScope scope(this);
    SetRunningMode(kRunUpdate | kRunMaintenance);
    result = OpenBase(name, kOpenMaintenance, nullptr, openDictWithFactory, nullptr, parameters);
    if (result >= 0) {
      result = LocalAdmin(admin_) != nullptr ? LocalAdmin(admin_)->UpdateIndex(parameters) : ERR_ZR_NOT_OPEN;
      // Set before Close so that the close takes place with the failure in the running mode.
      if (result < 0) SetRunningMode(kRunFailed);
      int closed = Close();
      if (result >= 0) result = closed;
    }
    ResetRunningMode(kRunUpdate | kRunMaintenance | kRunFailed);
    // These two codes leave the block without being returned; the guard and the scope end, and the
    // re-index below starts on a closed base.
    if (result != kUpdateFallbackA && result != kUpdateFallbackB) return MapInitialErrorCodes(result);
  }
  // The parameter is added to a copy, so the caller's set stays unchanged; a null set becomes one
  // with this single entry.
  ZrParameterSet implicit = parameters != nullptr ? ZrParameterSet(*parameters) : ZrParameterSet();
  implicit.Set(ZrString("implicitObjectVersioning"), ZrString("1"));
  return ReIndex(name, openDictWithFactory, &implicit);
}

int ZrBase::Convert(const ZrString& name, ZrClassDict* dictionary, unsigned short openDictWithFactory,
                    const ZrParameterSet* parameters) {
  MTXChecker guard("ZrBase::Convert", 1, this);
  if (state_ == ZrBaseUnconnected) return kNotConnected;
  if (commMode_ == ZrCommRemote) {
    if (connection_ == nullptr) return ERR_ZR_LINK_BROKEN;
    const int prepared = PrepareRemoteEncryption(name);
    if (prepared < 0) return prepared;
    const ZrString physical = RemotePhysical(name, commMode_);
    return connection_->ConvertDatabase(physical, parameters);
  }
  if (state_ == ZrBaseOpened) return kAlreadyOpen;
  AdminScope scope(this);
  // "convertUseReorg": the parameter, else the database's section, else
  // the top level.
  bool reorganise = Flag(parameters, "convertUseReorg");
  const ZrString* given = nullptr;
  if (parameters == nullptr ||
      const_cast<ZrParameterSet*>(parameters)->Find(ZrString("convertUseReorg"), given) != 0) {
    unsigned short configured = 0;
    ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
    const std::string logical = Text(name);
    const char* ofDatabase[] = {"databases", logical.c_str(), nullptr};
    if (config != nullptr &&
        (config->Get("convertUseReorg", configured, ofDatabase) == 0 ||
         config->Get("convertUseReorg", configured, nullptr) == 0))
      reorganise = configured != 0;
  }
  // 1. The caller's running mode comes back at the end.
  const unsigned short saved = runningMode_;
  ResetRunningMode(0xFFFF);
  SetRunningMode(static_cast<unsigned short>((saved & kConvertKept) | kConvertBits |
                                             (reorganise ? kRunReorganise : kRunIndexOnly) | kRunReorganise));
  int result = OpenBase(name, kOpenMaintenance, dictionary, openDictWithFactory, nullptr, parameters);
  // 2. A database that refuses re-indexing is reorganised.
  if (result == kReindexRefused) {
    if (state_ == ZrBaseOpened) Close();
    ResetRunningMode(kRunIndexOnly | kRunFailed);
    result = OpenBase(name, kOpenMaintenance, dictionary, openDictWithFactory, nullptr, parameters);
    if (result >= 0) reorganise = true;
  }
  if (result < 0) {
    if (state_ == ZrBaseOpened) Close();
    ResetRunningMode(0xFFFF);
    SetRunningMode(saved);
    return MapInitialErrorCodes(result);
  }
  ZrLocalAdmin* admin = LocalAdmin(admin_);
  if (admin != nullptr && Flag(parameters, "PreventTidSidModChange")) admin->PreventTidSidModChange(1);
  // 3. The open leaves the conversion bit only when there is something to
  // convert.
  if ((runningMode_ & kRunConvert) != 0) {
    const int indexed = admin != nullptr ? admin->ReIndex(parameters, nullptr) : ERR_ZR_NOT_OPEN;
    if (indexed >= 0) {
      ResetRunningMode(kRunIndexOnly | kRunReorganise);
    } else {
      SetRunningMode(kRunFailed);
      result = indexed;
    }
  }
  // 4.
  if (admin != nullptr) {
    ZrReorgActionEvent converted(kConvertAction);
    admin->Dispatch(&converted);
  }
  // 5.
  if (!reorganise && result >= 0 && admin != nullptr) {
    const int defragmented = admin->Defragment(kConvertDefragment);
    if (defragmented < 0) {
      SetRunningMode(kRunFailed);
      result = defragmented;
    }
  }
  // 6.
  const bool success = (runningMode_ & kRunFailed) == 0 && result >= 0;
  ZrString existing, created;
  const int named = reorganise && admin != nullptr ? admin->GetReorgFileNames(existing, created) : 0;
  const int closed = Close();
  if (result >= 0 && closed < 0) result = closed;
  if (named == 1) {
    if (success && closed >= 0) {
      const int exchanged = ZrExchangeDataFile(Text(existing), Text(created));
      if (exchanged < 0) result = exchanged;
    } else {
      ZrEraseNewDataFile(Text(created));
    }
  }
  ResetRunningMode(0xFFFF);
  SetRunningMode(saved);
  return MapInitialErrorCodes(result);
}

int ZrBase::VersAll(const ZrString& name, unsigned short openDictWithFactory, const ZrParameterSet* parameters) {
  MTXChecker guard("ZrBase::VersAll", 1, this);
  if (state_ == ZrBaseUnconnected) return kNotConnected;
  if (commMode_ == ZrCommRemote) {
    if (connection_ == nullptr) return ERR_ZR_LINK_BROKEN;
    const int prepared = PrepareRemoteEncryption(name);
    if (prepared < 0) return prepared;
    const ZrString physical = RemotePhysical(name, commMode_);
    int result = connection_->VersAllDatabase(physical, parameters);
    if (result != ERR_ZR_LOGIN_REFUSED) return result;
    // The server asks for a login: the caller's parameters plus the user
    // name and password the login callback gives (asked with the last
    // result, 0 first), the set living only for the request. The request
    // sent with them ends the dialogue, whether it succeeds or fails.
    ZrRoot* root = ZARN();
    if (root == nullptr) return result;
    ZrBaseDescImpl description(this);
    ZrString user, password;
    const int answer = root->CallLoginFunc(user, password, 0, &description);
    if (answer != 0 && answer != 1) return ERR_ZR_LOGIN_REFUSED;
    ZrParameterSet login;
    if (parameters != nullptr) login = *parameters;
    login.Set(ZrString("userName"), user);
    // The password's login form, as the Login request carries it: the
    // server compares that form, and the clear password stays here.
    login.Set(ZrString("passWord"), ZrAdmin::Crypt(password));
    password = "";
    result = connection_->VersAllDatabase(physical, &login);
    login.Set(ZrString("passWord"), ZrString(""));
    return result;
  }
  if (state_ == ZrBaseOpened) return kAlreadyOpen;
  AdminScope scope(this);
  // The open with running-mode bit 0x0080 keeps each object conversion's
  // own error code.
  SetRunningMode(kRunVersAll);
  int result = OpenBase(name, kOpenMaintenance, nullptr, openDictWithFactory, nullptr, parameters);
  if (result >= 0) {
    result = ZrConvertAllObjects(this);
    if (result >= 0) result = ZrAdoptDictionaryVersions(this);
    const int closed = Close();
    if (result >= 0 && closed < 0) result = closed;
  } else if (state_ == ZrBaseOpened) {
    Close();
  }
  ResetRunningMode(kRunVersAll);
  return MapInitialErrorCodes(result);
}

int ZrBase::Recover(const ZrString& name, unsigned short openDictWithFactory) {
  MTXChecker guard("ZrBase::Recover", 1, this);
  if (state_ == ZrBaseUnconnected) return kNotConnected;
  // A dictionary is refused before the remote test, so for remote bases too.
  if (IsDictionary()) return kDictionaryLocal;
  if (commMode_ == ZrCommRemote) {
    if (connection_ == nullptr) return ERR_ZR_LINK_BROKEN;
    const int prepared = PrepareRemoteEncryption(name);
    if (prepared < 0) return prepared;
    const ZrString physical = RemotePhysical(name, commMode_);
    return connection_->RecoverDatabase(physical, nullptr);
  }
  if (state_ == ZrBaseOpened) return kAlreadyOpen;
  AdminScope scope(this);
  // The storage layer recovers during the open.
  int result = OpenBase(name, kOpenMaintenance, nullptr, openDictWithFactory, nullptr, nullptr);
  // Nothing is left to do after a successful open but to close again, and the code of that close
  // is the result.
  if (result >= 0) result = Close();
  return MapInitialErrorCodes(result);
}

int ZrBase::Defragment(const ZrString& name, unsigned long flags) {
  MTXChecker guard("ZrBase::Defragment", 1, this);
  if (state_ == ZrBaseUnconnected) return kNotConnected;
  // Masked before the branch, so the server and the local admin get the same value. For example
  // 287 (0x11F) becomes 270 (0x10E).
  flags &= ~kDefragmentIgnored;
  if (commMode_ == ZrCommRemote) {
    if (connection_ == nullptr) return ERR_ZR_LINK_BROKEN;
    const int prepared = PrepareRemoteEncryption(name);
    if (prepared < 0) return prepared;
    const ZrString physical = RemotePhysical(name, commMode_);
    ZrParameterSet request;
    // The flags travel as decimal text in the parameter set, such as "270".
    request.Set(ZrString("flags"), ZrString(std::to_string(flags).c_str()));
    return connection_->DefragmentDatabase(physical, &request);
  }
  if (state_ == ZrBaseOpened) return kAlreadyOpen;
  AdminScope scope(this);
  int result = OpenBase(name, kOpenMaintenance, nullptr, openDictWithFactory_, nullptr, nullptr);
  if (result >= 0) {
    result = LocalAdmin(admin_) != nullptr ? LocalAdmin(admin_)->Defragment(flags) : ERR_ZR_NOT_OPEN;
    int closed = Close();
    if (result >= 0) result = closed;
  }
  return MapInitialErrorCodes(result);
}

int ZrBase::RestoreBackup(const ZrString& name, ZrRestoreDesc& description, const ZrParameterSet* parameters) {
  MTXChecker guard("ZrBase::RestoreBackup", 1, this);
  if (state_ == ZrBaseUnconnected) return kNotConnected;
  if (IsDictionary()) return kDictionaryLocal;
  // A backup without a name is rejected before anything is sent or opened.
  if (description.GetName().IsEmpty()) return ERR_ZR_INVALID_PARAMETER;
  if (commMode_ == ZrCommRemote) {
    if (connection_ == nullptr) return ERR_ZR_LINK_BROKEN;
    const int prepared = PrepareRemoteEncryption(name);
    if (prepared < 0) return prepared;
    const ZrString physical = RemotePhysical(name, commMode_);
    return connection_->RestoreBackup(physical, &description);
  }
  if (state_ == ZrBaseOpened) return kAlreadyOpen;
  AdminScope scope(this);
  // The bit must be set before the open, which passes it down, and is reset on both outcomes
  // below.
  SetRunningMode(kRunRestore);
  int result = OpenBase(name, kOpenMaintenance, nullptr, openDictWithFactory_, nullptr, parameters);
  if (result >= 0) {
    result = LocalAdmin(admin_) != nullptr ? LocalAdmin(admin_)->RestoreBackup(description) : ERR_ZR_NOT_OPEN;
    int closed = Close();
    if (result >= 0 && closed < 0) result = closed;
  }
  ResetRunningMode(kRunRestore);
  return MapInitialErrorCodes(result);
}

// Wraps the name in a description with log number -1 and leaves the state checks, the empty name
// and the guard to the overload above.
int ZrBase::RestoreBackup(const ZrString& name, const ZrString& backupName, const ZrParameterSet* parameters) {
  ZrRestoreDesc description(1);
  description.SetName(backupName);
  description.SetLogNumber(-1);
  return RestoreBackup(name, description, parameters);
}

// ---- Re-encoding the records of a database

int ZrBase::DatabaseRecoding(const ZrString& name, unsigned short openDictWithFactory,
                             const ZrParameterSet* parameters) {
  MTXChecker guard("ZrBase::Encrypt", 1, this);
  if (state_ == ZrBaseUnconnected) return kNotConnected;
  if (state_ == ZrBaseOpened) return kAlreadyOpen;
  if (IsDictionary() != 0) return kDictionaryEncryption;
  if (baseImpl_ == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  AdminScope scope(this);
  // The descriptions are the open's: the given ones, else the
  // configuration's, the current one included (the run reads the records
  // with it); then the recoding one when there is none yet.
  const ZrString previousName = logicalName_;
  logicalName_ = name;
  int result = OpenWithEncryption();
  if (result >= 0 && baseImpl_->GetRecodingDesc() == nullptr) result = LoadEncryptionDescriptions(0x2 | 0x20);
  logicalName_ = previousName;
  if (result < 0) return result;
  result = baseImpl_->MarkForRecoding();
  if (result < 0) return result;
  // The run raises the modification stamp under its recovery file.
  baseImpl_->SetFlags(baseImpl_->GetFlags() | ZR_BASEIMPL_RUN_RAISES_STAMP);
  result = OpenBase(name, kOpenMaintenance, nullptr, openDictWithFactory, nullptr, parameters);
  if (result >= 0) {
    ZrDatabaseShell* shell = admin_ != nullptr ? admin_->GetDatabaseShell() : nullptr;
    ZrShellDatabaseRecodingOperation operation(const_cast<ZrParameterSet*>(parameters));
    result = shell != nullptr ? shell->ExecuteOperation(&operation) : ERR_ZR_NOT_IMPLEMENTED;
    int closed = Close();
    if (result >= 0) result = closed;
  }
  baseImpl_->SetFlags(baseImpl_->GetFlags() & ~ZR_BASEIMPL_RUN_RAISES_STAMP);
  baseImpl_->UnmarkForRecoding();
  // The database is written under the recoding cipher now.
  if (result >= 0) baseImpl_->PromoteRecodingDesc();
  return MapInitialErrorCodes(result);
}

// ---- User-defined versioning on the server

namespace {

const int kVersionsDiffer = -2074;     // the database must be converted
const int kUpdateConverts = -2038;     // an update that asks for a conversion first
const int kUpdateNeeded = -7010;
const int kReindexNeeded = -7009;
const int kConvertNeeded = -7012;

}  // namespace

// Runs the versioning operation on the server in phases 0 to 5. Phase 0 finds out the state; with
// "repair" set, a database that does not fit is first converted, updated or re-indexed; then
// phases 1 to 4 do the work and phase 5 ends it.
int ZrBase::UserVersioning(const ZrString& name, ZrString& module, unsigned short repair) {
  MTXChecker guard("ZrBase::UserVersioning", 1, this);
  // The base must be connected but not open, because Convert, Update and ReIndex, used for the
  // repair, return kAlreadyOpen on an open base.
  if (state_ != ZrBaseConnected) return kNotConnected;
  if (IsDictionary() != 0) return ERR_ZR_INVALID_PARAMETER;
  ZrEncryptionDesc* encryption = baseImpl_ != nullptr ? baseImpl_->GetEncryptionDesc() : nullptr;
  bool convert = false;
  // One phase of the versioning operation on the server; phase 0 names
  // the module when the caller gave none.
  auto phase = [&](unsigned long action) {
    // Each phase builds a new operation from the current "module". The variable is captured by
    // reference, so a name filled in by phase 0 is seen by the later phases.
    ZrShellUserVersioningOperation operation(name, encryption, module);
    operation.action_ = static_cast<uint32_t>(action);
    const int result = Execute(&operation);
    if (action == 0) {
      // The server can ask for a conversion although phase 0 succeeded; that is why the test for
      // the repair looks at this flag as well as at the result.
      convert = operation.convert_.GetState() == ZrBoolean::kTrue;
      if (result >= 0 && module.Len() == 0) module = operation.module_;
    }
    return result;
  };
  int result = phase(0);
  if (repair != 0 && (result < 0 || convert)) {
    // The database is brought to its dictionary first, keeping its
    // transaction and storage stamps.
    ZrParameterSet keep(1);
    keep.Append(ZrString("PreventTidSidModChange"), ZrString("1"), 0);
    const unsigned short withFactory = 0;
    // The conversion comes first, and the update follows only if it succeeded.
    auto convertAndUpdate = [&] {
      int done = Convert(name, nullptr, withFactory, &keep);
      if (done >= 0) done = Update(name, withFactory, &keep);
      return done;
    };
    // Starting from the phase's own result means that an error none of the branches knows is
    // returned unchanged below.
    int repaired = result;
    if (result == kVersionsDiffer || result == kConvertNeeded || (result >= 0 && convert)) {
      repaired = convertAndUpdate();
    } else if (result == kUpdateNeeded) {
      repaired = Update(name, withFactory, &keep);
      // The update may answer that a conversion has to come first; then both are done in that
      // order.
      if (repaired == kUpdateConverts) repaired = convertAndUpdate();
    } else if (result == kReindexNeeded) {
      repaired = ReIndex(name, withFactory, &keep);
    }
    if (repaired < 0) return repaired;
    result = repaired;
    // A first phase 0 that failed did not fill in the module, so it is asked again now that the
    // database fits. A name from the caller makes this unnecessary.
    if (result >= 0 && module.Len() == 0) result = phase(0);
  }
  if (result < 0) return result;
  // If phase 1 fails, phase 5 is not run. Once it has succeeded, phase 5 runs whatever happens in
  // between: if phase 3 fails, phase 4 is skipped, phase 5 still runs, and the error of phase 3 is
  // returned.
  result = phase(1);
  if (result < 0) return result;
  for (unsigned long action = 2; action <= 4 && result >= 0; ++action) result = phase(action);
  const int unloaded = phase(5);
  return result < 0 ? result : unloaded;
}

// ---- Check and truncation through the admin's database shell

int ZrBase::DatabaseCheck(const ZrParameterSet* parameters) {
  MTXChecker guard("ZrBase::DatabaseCheck", 1, this);
  // This form works on the database already open in this base and leaves it open; the form with a
  // name opens and closes it around this one.
  if (state_ != ZrBaseOpened || admin_ == nullptr) return ERR_ZR_NOT_OPEN;
  ZrDatabaseShell* shell = admin_->GetDatabaseShell();
  if (shell == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  ZrShellDatabaseCheckOperation operation(const_cast<ZrParameterSet*>(parameters));
  return shell->ExecuteOperation(&operation);
}

int ZrBase::DatabaseCheck(const ZrString& name, unsigned short openDictWithFactory,
                          const ZrParameterSet* parameters) {
  MTXChecker guard("ZrBase::DatabaseCheck", 1, this);
  if (state_ == ZrBaseUnconnected) return kNotConnected;
  if (state_ == ZrBaseOpened) return kAlreadyOpen;
  AdminScope scope(this);
  const unsigned short previous = runningMode_;
  runningMode_ = kRunMaintenance;
  int result = OpenBase(name, kOpenReadOnly, nullptr, openDictWithFactory, nullptr, parameters);
  if (result >= 0) {
    result = DatabaseCheck(parameters);
    // The check's advice (2660 to 2664) stays the answer unless the close fails.
    int closed = Close();
    if (result >= 0 && closed < 0) result = closed;
  }
  runningMode_ = previous;
  return result;
}

int ZrBase::Truncate(const ZrParameterSet* parameters) {
  MTXChecker guard("ZrBase::Truncate", 1, this);
  // There is no form with a name here: the caller must have opened the database.
  if (state_ != ZrBaseOpened || admin_ == nullptr) return ERR_ZR_NOT_OPEN;
  ZrDatabaseShell* shell = admin_->GetDatabaseShell();
  if (shell == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  ZrShellDatabaseTruncateOperation operation(const_cast<ZrParameterSet*>(parameters));
  return shell->ExecuteOperation(&operation);
}

// ---- Delete

int ZrBase::DeletePart(const ZrString& name, bool dictionary, bool keepDirectory) {
  // Deletes the data or the dictionary part. A negative result means that the part's data file was
  // not deleted; kLeftBehind, which is positive, means that it went but something around it
  // stayed.
  ZrString mapped, physical;
  _ZrBaseMapLogicalToPhysical(name, mapped, physical, commMode_, dictionary ? ZR_MAP_DICTIONARY : 0,
                              ZrString("ZARN"));
  ZrBaseLocation location;
  // The location has to know that it is a dictionary before Resolve works out the data file's
  // name.
  if (dictionary) location.ExpBaseIsADictionary();
  ZrString dataFile;
  int result = location.Resolve(dataFile, physical);
  if (result < 0) return result;
  const std::string data = Text(dataFile);
  // Both tests come before the first deletion, so a missing or locked part is left exactly as it
  // was.
  if (!Exists(data)) return ERR_ZR_NO_DATABASE_FILES;
  if (LockFilePresent(dataFile)) return kOpenElsewhere;
  result = BlkErase(data.c_str());
  // If the block layer does not know the file, it is deleted as a plain file instead.
  if (result == kBlockFileUnknown) result = bksdelet(data.c_str()) == 0 ? 0 : ERR_ZR_NO_DATABASE_FILES;
  if (result < 0) return result;
  // The files around the data file: a side file of an unfinished exchange,
  // the event log, and for data the backup and the replication logs.
  bool all = true;
  // From here on the data file is gone, so a failure no longer ends the method. It is noted in
  // "all", and the remaining files are still tried.
  const std::string side = ZrSideFileName(data);
  if (Exists(side)) all = bksdelet(side.c_str()) == 0 && all;
  const std::string directory = DirectoryOf(data);
  all = RemoveRecoveryFiles(directory + "/recovery", dictionary) && all;
  all = RemoveTree(directory + "/eventlog") && all;
  if (!dictionary) {
    all = RemoveTree(directory + "/backup") && all;
    if (DIR* dir = opendir(directory.c_str())) {
      // Collected first and removed after closedir, because RemoveTree would change the directory
      // during the walk.
      std::vector<std::string> logs;
      while (dirent* entry = readdir(dir)) {
        if (fnmatch("replication_*_*", entry->d_name, 0) == 0 || std::strcmp(entry->d_name, "versioning") == 0)
          logs.push_back(directory + "/" + entry->d_name);
      }
      closedir(dir);
      for (const std::string& log : logs) all = RemoveTree(log) && all;
    }
  }
  if ((location.GetFlags() & ZrBaseLocation::kFile) == 0) {
    // Both parts can share one directory, told apart by "objects." and "_objects.". While the data
    // part is removed, an "_objects.dat" still there keeps the directory; the dictionary part,
    // deleted second, then removes it. A location that is a single file skips this block.
    const std::string stem = directory + (dictionary ? "/_objects." : "/objects.");
    for (const char* extension : {ZR_REORG_EXTENSION, "idx"}) {
      const std::string file = stem + extension;
      if (Exists(file)) all = bksdelet(file.c_str()) == 0 && all;
    }
    // The directory goes once both parts have left it.
    if (!keepDirectory && (dictionary || !Exists(directory + "/_objects.dat"))) bksrmdir(directory.c_str());
  }
  return all ? 0 : kLeftBehind;
}

int ZrBase::Delete(const ZrString& name, unsigned short, const ZrParameterSet* parameters) {
  MTXChecker guard("ZrBase::Delete", 1, this);
  if (state_ == ZrBaseUnconnected) return kNotConnected;
  if (commMode_ == ZrCommRemote) {
    if (connection_ == nullptr) return ERR_ZR_LINK_BROKEN;
    const int prepared = PrepareRemoteEncryption(name);
    if (prepared < 0) return prepared;
    const ZrString physical = RemotePhysical(name, commMode_);
    return connection_->DeleteDatabase(physical, parameters);
  }
  // 1.
  ZrRoot* root = ZARN();
  // An open database is refused as a whole before either part is touched; the lock file test in
  // DeletePart then covers each part for itself.
  if (root != nullptr && root->IsOpen(name, nullptr)) return kOpenElsewhere;
  AdminScope scope(this);
  // 2.
  const int data = DeletePart(name, false);
  // The dictionary part is tried even if the data part failed; the two codes are merged below.
  const int dict = DeletePart(name, true);
  // A part that is missing does not count if the other one was deleted. Then come the codes for
  // open parts, and last an error goes before a leftover: 0 and 2067 give 2067, while 2067 and a
  // negative code give the negative one. With both parts missing, ERR_ZR_NO_DATABASE_FILES
  // remains.
  int result;
  if (data == ERR_ZR_NO_DATABASE_FILES && dict >= 0)
    result = dict;
  else if (dict == ERR_ZR_NO_DATABASE_FILES && data >= 0)
    result = data;
  else if ((data == kOpenElsewhere && (dict == kOpenElsewhere || dict == ERR_ZR_NO_DATABASE_FILES)) ||
           (dict == kOpenElsewhere && data == ERR_ZR_NO_DATABASE_FILES))
    result = kOpenElsewhere;
  else if (data == kOpenElsewhere || dict == kOpenElsewhere)
    result = kBothOpen;
  else
    result = data < 0 ? data : (dict < 0 ? dict : (data > 0 ? data : dict));
  return MapInitialErrorCodes(result);
}

// ---- Copy

int ZrBase::Copy(const ZrString& source, const ZrString& destination, const ZrParameterSet* parameters) {
  MTXChecker guard("ZrBase::Copy", 1, this);
  if (state_ == ZrBaseUnconnected) return kNotConnected;
  if (commMode_ == ZrCommRemote) {
    if (connection_ == nullptr) return ERR_ZR_LINK_BROKEN;
    // The copy reads the source: its description goes with the request.
    const int prepared = PrepareRemoteEncryption(source);
    if (prepared < 0) return prepared;
    return connection_->CopyDatabase(RemotePhysical(source, commMode_), RemotePhysical(destination, commMode_),
                                     parameters);
  }
  AdminScope scope(this);
  return MapInitialErrorCodes(baseCopy(source, destination));
}

int ZrBase::baseCopy(const ZrString& source, const ZrString& destination) {
  // 1.
  ZrRoot* root = ZARN();
  if (root != nullptr && root->IsOpen(destination, nullptr)) return kDestinationOpen;
  ZrBase* open = nullptr;
  if (root != nullptr && root->IsOpen(source, &open) && (open == nullptr || open->IsExternalBackupRunning() <= 0))
    return kAlreadyOpen;
  // 2.
  const std::string sourcePath = Text(RemotePhysical(source, commMode_));
  const std::string destinationPath = Text(RemotePhysical(destination, commMode_));
  if (sourcePath.empty() || destinationPath.empty()) return ERR_ZR_INVALID_PARAMETER;
  // 3. The pairs of files to copy.
  std::vector<std::pair<std::string, std::string>> files;
  std::string directory;
  if (bksisdir(sourcePath.c_str())) {
    const char* names[] = {ZR_DATA_FILE, ZR_INDEX_FILE, ZR_DICT_DATA_FILE, ZR_DICT_INDEX_FILE};
    const bool found[] = {Exists(sourcePath + "/" + names[0]), Exists(sourcePath + "/" + names[1]),
                          Exists(sourcePath + "/" + names[2]), Exists(sourcePath + "/" + names[3])};
    // The index trees may live in the data file: an index file needs its
    // data file, not the other way round.
    if ((found[1] && !found[0]) || (found[3] && !found[2])) return kMixedForms;
    for (int at = 0; at < 4; ++at) {
      if (!found[at]) continue;
      files.emplace_back(sourcePath + "/" + names[at], destinationPath + "/" + names[at]);
    }
    if (files.empty()) return ERR_ZR_NO_DATABASE_FILES;
    directory = destinationPath;
  } else {
    if (!Exists(sourcePath)) return ERR_ZR_NO_DATABASE_FILES;
    files.emplace_back(sourcePath, destinationPath);
    directory = DirectoryOf(destinationPath);
  }
  for (const auto& pair : files)
    if (Exists(pair.second)) return kDestinationExists;
  // 4.
  bool madeDirectory = false;
  if (!Exists(directory)) {
    if (bksmkdir(directory.c_str()) != 0) return kNoDirectory;
    madeDirectory = true;
  }
  // 5.
  const std::string status = directory + "/" ZR_STATUS_FILE;
  if (Exists(status)) {
    if (madeDirectory) bksrmdir(directory.c_str());
    return ERR_ZR_STATUS_FILE_EXISTS;
  }
  if (FILE* file = std::fopen(status.c_str(), "w")) {
    std::fprintf(file, ZR_STATUS_FILE_LINE, sourcePath.c_str(), destinationPath.c_str());
    std::fclose(file);
  } else {
    if (madeDirectory) bksrmdir(directory.c_str());
    return kStatusNotCreated;
  }
  // 6.
  int result = 0;
  size_t copied = 0;
  for (const auto& pair : files) {
    result = BlkCopy(pair.first.c_str(), pair.second.c_str());
    if (result < 0) break;
    ++copied;
  }
  // The recovery file of a closed source goes along (none is fine): the
  // copied data file says whether recovery is on, and a copy that says so
  // opens only with a recovery file of its own. A database's recovery
  // directory is "recovery" beside its files; a one-file database's is
  // named after the file below that.
  std::vector<std::string> recoveryCopies;
  if (result >= 0 && open == nullptr) {
    const bool oneFile = !bksisdir(sourcePath.c_str());
    auto recoveryOf = [oneFile](const std::string& path) {
      if (!oneFile) return path + "/recovery";
      const size_t at = path.find_last_of('/');
      return DirectoryOf(path) + "/recovery/" + (at == std::string::npos ? path : path.substr(at + 1));
    };
    const std::string from = recoveryOf(sourcePath), to = recoveryOf(destinationPath);
    for (const auto& pair : files) {
      // One recovery file for the data part, one for the dictionary part.
      const std::string name = pair.first.substr(pair.first.find_last_of('/') + 1);
      const bool dictionary = !oneFile && name == ZR_DICT_DATA_FILE;
      if (!oneFile && name != ZR_DATA_FILE && !dictionary) continue;
      const int taken = CopyRecoveryFile(from, to, dictionary);
      if (taken < 0) {
        result = taken;
        break;
      }
      if (taken > 0) recoveryCopies.push_back(to + "/" + (dictionary ? RCY_DICT_FILE_NAME : RCY_DATA_FILE_NAME));
    }
  }
  // 7.
  if (result < 0) {
    for (size_t at = 0; at < copied; ++at) bksdelet(files[at].second.c_str());
    for (const std::string& made : recoveryCopies) bksdelet(made.c_str());
    if (!recoveryCopies.empty()) bksrmdir(recoveryCopies.front().substr(0, recoveryCopies.front().find_last_of('/')).c_str());
  }
  if (bksdelet(status.c_str()) != 0 && result >= 0) result = kStatusNotDeleted;
  if (result < 0 && madeDirectory) bksrmdir(directory.c_str());
  return result;
}

// ---- Information on a database, factory modules

int ZrBase::DatabaseInformation(const ZrString& name, ZrString& path, ZrDateTime& created,
                                unsigned long& transaction, unsigned long& storage, ZrDateTime& modified,
                                ZrDictVersInfo& version, ZrString& schema, unsigned long& openCount) {
  MTXChecker guard("ZrBase::DatabaseInformation", 1, this);
  if (state_ != ZrBaseConnected) return kNotConnected;
  ZrEncryptionDesc* encryption = baseImpl_ != nullptr ? baseImpl_->GetEncryptionDesc() : nullptr;
  // The server does the work, so the base must be connected but have no database open.
  ZrShellGetDBInfoOperation operation(name, encryption);
  const int result = Execute(&operation);
  // The outputs are assigned whatever the result is, so after an error they hold what the
  // operation's fields hold and not the caller's former values.
  path = operation.path_;
  created = operation.created_;
  transaction = operation.transaction_;
  storage = operation.storage_;
  modified = operation.modified_;
  version = operation.version_;
  schema = operation.schema_;
  openCount = operation.openCount_;
  return result;
}

int ZrBase::DatabaseFileInfo(ZrFileInfo* data, ZrFileInfo* index) {
  MTXChecker guard("ZrBase::DatabaseFileInfo", 0, this);
  // Either pointer is passed on as it is; only the index one is looked at here, and a null index
  // is accepted.
  if (admin_ == nullptr) return ERR_ZR_NOT_OPEN;
  // The root block belongs to the data file alone.
  if (index != nullptr && index->Kind() == 5) return ERR_ZR_INVALID_PARAMETER;
  return admin_->DatabaseFileInfo(data, index);
}

int ZrBase::ControlFactoryModule(const ZrString& module, const ZrString& server, const ZrString& entry,
                                 unsigned short on) {
  // Uses a base of its own for the one request, so the connection and state of a base the caller
  // has are not touched.
  ZrBase base;
  int result = base.Connect(server);
  if (result < 0) return result;
  ZrShellControlFactoryModuleOperation operation(module, entry, on);
  result = base.Execute(&operation);
  const int disconnected = base.Disconnect();
  // An error of the request goes before one from the disconnect; without either, the request's own
  // code is returned, which may be positive.
  return result < 0 ? result : (disconnected < 0 ? disconnected : result);
}

// ---- Moving a database to another dictionary

int ZrBase::MoveDictionary(const ZrString& name, const ZrString& dictName, const ZrString& dictServer) {
  MTXChecker guard("ZrBase::MoveDictionary", 1, this);
  if (state_ == ZrBaseUnconnected) return kNotConnected;
  if (state_ == ZrBaseOpened) return kAlreadyOpen;
  // An empty name stands for "./", and that is also what gets written into the database.
  const ZrString dictionaryName = dictName.IsEmpty() ? ZrString("./") : dictName;
  // The new dictionary, read-only; one that cannot be had is done without.
  // It serves the version check and its names only, so it opens without
  // the application's factories: a process whose factories belong to the
  // old dictionary's name would not open it with them, and the move would
  // go on unchecked.
  std::unique_ptr<ZrClassDict> dictionary(new ZrClassDict);
  if (dictionary->Connect(dictServer) < 0 ||
      dictionary->Open(dictionaryName, kOpenReadOnly, nullptr, 0) < 0) {
    // The connect may have succeeded and only the open failed, so the connection is ended before
    // the object is deleted.
    if (dictionary->GetState() != ZrBaseUnconnected) dictionary->Disconnect();
    dictionary.reset();
  }
  AdminScope scope(this);
  const unsigned short previous = runningMode_;
  // The bit is added to the caller's mode here, and the whole former value is put back below.
  runningMode_ |= kRunMaintenance;
  int result = OpenBase(name, kOpenMaintenance, nullptr, 0, nullptr, nullptr);
  // The first open uses the database's own dictionary. If that fails, for instance because the old
  // one can no longer be reached, the new dictionary is tried in its place.
  if (result < 0 && dictionary != nullptr) {
    result = OpenBase(name, kOpenMaintenance, dictionary.get(), 0, nullptr, nullptr);
  }
  if (result >= 0) {
    if (admin_ == nullptr) result = ERR_ZR_NOT_OPEN;
    // The versions are compared before the link is changed, so a dictionary that does not fit
    // leaves the database as it was.
    if (result >= 0 && dictionary != nullptr) result = admin_->CheckVersions(dictionary.get());
    ZrString oldName, oldServer;
    ZrDateTime linked;
    // The former link is read for its date, which is written back unchanged with the new name and
    // server; the old name and server are not used.
    if (result >= 0) result = admin_->GetDBDictionary(oldName, oldServer, linked);
    if (result >= 0) result = admin_->SetDBDictionary(dictionaryName, dictServer, linked);
    const int closed = Close();
    if (result >= 0 && closed < 0) result = closed;
  }
  runningMode_ = previous;
  // The names are taken from the new dictionary while it is still open, so this must stay ahead of
  // the Close and Disconnect below.
  if (result >= 0 && dictionary != nullptr) {
    SetDictNameAll(dictionaryName, dictionary->GetLogicalName(), dictionary->GetPhysicalName());
  }
  if (dictionary != nullptr) {
    // The qualified call runs the base class's Close directly and not an override in ZrClassDict.
    // The dictionary is then disconnected, and the unique_ptr deletes it on return.
    if (dictionary->GetState() == ZrBaseOpened) dictionary->ZrBase::Close();
    dictionary->Disconnect();
  }
  return result;
}
