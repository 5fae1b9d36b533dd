// The event log of a local database: opened with the database when its
// listener is configured, given back at close, and read for a client as a
// list of database events or as information texts.
#include <sys/stat.h>

#include <new>
#include <string>

#include "zradminl.h"
#include "zrbase.h"
#include "zrconfiglookup.h"
#include "zrdbevents.h"
#include "zrerrcodes.h"
#include "zrevent.h"
#include "zrevlogcorrupt.h"
#include "zrevlogscan.h"
#include "zrexcept.h"
#include "zrfilelog.h"
#include "zrinform.h"
#include "zrmemfile.h"
#include "zrrepsession.h"
#include "zrroot.h"
#include "zrstorageevents.h"

namespace {

const int kNoEventLog = -2998;
const int kCreated = 380;  // the log's file was made by this open

// The texts of a read in messages go to the base's information callback,
// each with its value.
class BaseInformation : public ZrEventLogInformation {
 public:
  explicit BaseInformation(ZrBase* base) : base_(base) {}
  int Information(const ZrString& text, int32_t value) override {
    ZrExcept* except = base_ != nullptr ? base_->GetExcept() : nullptr;
    if (except == nullptr) return 0;
    ZrInformation information(0, text, ZrString(""));
    information.value = value;
    return except->Information(information);
  }

 private:
  ZrBase* base_;
};

const int kNoCopy = -2099;

}  // namespace

int ZrLocalAdmin::GetCorruptedRecordIdentifiers(std::vector<ZrCorruptedRecordId>& list) {
  list.clear();
  if (eventLog_ == nullptr) return kNoEventLog;
  std::vector<ZrLoggedCorruption> logged;
  // Under the dispatcher's section, so that no event is written while the
  // log is read.
  if (dispatcher_ != nullptr) dispatcher_->BeginCritSect();
  const int result = ZrListLoggedCorruptions(eventLog_, logged);
  if (dispatcher_ != nullptr) dispatcher_->ExitCritSect();
  if (result < 0) return result;
  for (const ZrLoggedCorruption& entry : logged) {
    ZrCorruptedRecordId id;
    id.record = entry.blockId;
    id.loggedType = entry.recordType;
    id.kind = entry.recordType == 0xFFFF ? -1 : entry.recordType == 0xFFFE ? -2 : static_cast<int16_t>(entry.recordType);
    id.size = entry.savedBytes;
    id.ref = entry.ref;
    id.stamp = entry.stamp;
    list.push_back(id);
  }
  return static_cast<int>(list.size());
}

int ZrLocalAdmin::GetCorruptedRecordFromLog(uint32_t record, MemFile* image) {
  if (image == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (eventLog_ == nullptr) return kNoEventLog;
  MemFile copy(0, 64);
  bool found = false;
  if (dispatcher_ != nullptr) dispatcher_->BeginCritSect();
  const int result = ZrReadLoggedCopy(eventLog_, record, copy, found);
  if (dispatcher_ != nullptr) dispatcher_->ExitCritSect();
  if (result < 0) return result;
  if (!found) return kNoCopy;
  *image = copy;
  return 0;
}

int ZrLocalAdmin::OpenFileLog() {
  if (eventLog_ != nullptr || base_ == nullptr || dispatcher_ == nullptr) return 0;
  ZrRoot* root = ZrBase::ZARN();
  ZrFileLogMgr* logs = root != nullptr ? root->GetFileLogMgr() : nullptr;
  if (logs == nullptr) return 0;
  // The listener is registered once for the admin's life: the dispatcher
  // keeps it, and a reopen gives it the new log.
  if (eventListener_ == nullptr) {
    eventLogName_ = base_->GetLogicalName();
    auto* listener = new (std::nothrow) ZrCorruptedRecordListener(&eventLogName_);
    if (listener == nullptr) return 0;
    const int configured = ZrConfigureListener(listener, DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)),
                                               dispatcher_, static_cast<unsigned short>(base_->GetOpenMode() & 0x6));
    if (listener->GetLinkCount() == 0) {
      delete listener;
      return 0;
    }
    eventListener_ = listener;
    if (configured < 0 || configured == ZR_NO_LISTENER_REGISTERED) return 0;
  }
  // The log is kept in the directory "eventlog" ("eventlog.dic" for a
  // dictionary) of the database's directory once that directory exists;
  // its first file is made by the first open.
  if (!HasEventLogDirectory()) return 0;
  ZrLogDestination* log = nullptr;
  const int opened =
      logs->GetFileLog(ZrString("eventlog"), base_->GetLogicalName(), base_->GetPhysicalName(),
                       base_->IsDictionary() != 0 ? 1 : 0, ZrFileLog::kLastFile, ZR_LOG_CREATE, log, 1);
  if ((opened < 0 && opened != kCreated) || log == nullptr) return 0;
  // The listener's counter and known corruptions come from the log.
  const int initialised = ZrInitializeListenerFromLog(log, eventListener_, base_->GetRunningMode());
  if (initialised < 0) {
    logs->UngetFileLog(log);
    return 0;
  }
  eventListener_->SetDestination(log);
  eventLog_ = log;
  return 0;
}

bool ZrLocalAdmin::HasEventLogDirectory() const {
  const char* physical = base_ != nullptr ? base_->GetPhysicalName().StrGet() : nullptr;
  if (physical == nullptr || *physical == '\0') return false;
  std::string directory(physical);
  if (directory.back() != '/') directory += '/';
  directory += base_->IsDictionary() != 0 ? "eventlog.dic" : "eventlog";
  struct stat status;
  return stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

int ZrLocalAdmin::CloseFileLog() {
  if (eventLog_ == nullptr) return 0;
  if (dispatcher_ != nullptr) dispatcher_->BeginCritSect();
  if (eventListener_ != nullptr) eventListener_->SetDestination(nullptr);
  ZrLogDestination* log = eventLog_;
  eventLog_ = nullptr;
  if (dispatcher_ != nullptr) dispatcher_->ExitCritSect();
  ZrRoot* root = ZrBase::ZARN();
  ZrFileLogMgr* logs = root != nullptr ? root->GetFileLogMgr() : nullptr;
  return logs != nullptr ? logs->UngetFileLog(log) : 0;
}

int ZrLocalAdmin::ReadEventLog(unsigned long startStamp, const ZrDateTime& start, const ZrDateTime& stop,
                               unsigned long include, unsigned long exclude, int format, unsigned long& highest,
                               ZrDatabaseEventList* events) {
  if (format != ZR_EVENTLOG_READ_MESSAGES && format != ZR_EVENTLOG_READ_LIST) return ERR_ZR_INVALID_PARAMETER;
  if (format == ZR_EVENTLOG_READ_LIST && events == nullptr) return ERR_ZR_INVALID_PARAMETER;
  int result = 0;
  const char* failure = nullptr;
  // The scan runs under the dispatcher's section, so that no event is
  // written into the log while it is read.
  if (dispatcher_ != nullptr) dispatcher_->BeginCritSect();
  if (eventLog_ == nullptr) {
    result = kNoEventLog;
  } else if (eventLog_->Flush(), format == ZR_EVENTLOG_READ_LIST) {
    uint32_t seen = static_cast<uint32_t>(highest);
    result = ZrReadEventLogList(eventLog_, static_cast<uint32_t>(startStamp), start, stop,
                                static_cast<uint32_t>(include), static_cast<uint32_t>(exclude), seen, *events);
    highest = seen;
    if (result < 0) failure = "in ZrLocalAdmin::ScanEventLog while reading event log.";
  } else {
    BaseInformation information(base_);
    result = ZrBrowseEventLog(eventLog_, &information, start, stop, static_cast<uint32_t>(include),
                              static_cast<uint32_t>(exclude));
    if (result < 0) failure = "in ZrLocalAdmin::ScanEventLog while scanning event log.";
  }
  // Back at the end for the entries still to come.
  if (eventLog_ != nullptr) eventLog_->EndPos();
  if (dispatcher_ != nullptr) dispatcher_->ExitCritSect();
  if (failure != nullptr) {
    ZrTextMessageEvent event(ZrString(failure), result);
    Dispatch(&event);
  }
  return result < 0 ? result : 0;
}
