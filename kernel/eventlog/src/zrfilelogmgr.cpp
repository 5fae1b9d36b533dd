// The process table of shared file logs: a list of entries, oldest first,
// each a log handed out with a count of its users. Every operation runs
// under named lock 0 of the root thread manager. The keys are path names
// (and log names that become directory names), so they are compared
// character by character, as the file system compares them.
#include "zrfilelog.h"

#include <cstring>
#include <new>

#include "zrchecker.h"
#include "zrerrcodes.h"
#include "zrevlogerrcodes.h"
#include "zrroot.h"
#include "zrthrmgr.h"

namespace {

// The size of the logs that are only opened to look at or delete a log.
const uint32_t kProbeSize = 64;
// A larger size given to the directory form of GetFileLog is replaced by ZrFileLog::kMaxSizeLimit;
// this value itself still passes unchanged.
const uint32_t kLargestGivenSize = 0x7FFEFFFF;

// Width and size must agree before any characters are compared, so memcmp runs over equal lengths.
// Two empty strings of the same width match without their character pointers being read.
bool SameKey(const ZrString& a, const ZrString& b) {
  return a.Width() == b.Width() && a.GetSize() == b.GetSize() &&
         (a.GetSize() == 0 || std::memcmp(a.StrGet(), b.StrGet(), a.GetSize()) == 0);
}

ZrThreadMgr* Locks() { return ZrRoot::ThreadMgr(); }

}  // namespace

ZrFileLogMgr::ZrFileLogMgr() = default;

// The use counts are not consulted: a destination that somebody still holds goes with the table.
// Each entry is unlinked before it is deleted, because its next pointer is needed first.
ZrFileLogMgr::~ZrFileLogMgr() {
  while (first_ != nullptr) {
    Entry* entry = first_;
    first_ = entry->next;
    delete entry->destination;
    delete entry;
  }
}

// All four parts must match, so one directory opened for reading and for writing has two entries
// with separate counts. The caller must hold the root lock, and the entry found stays valid only
// while that lock is held.
ZrFileLogMgr::Entry* ZrFileLogMgr::Find(const ZrString& firstKey, const ZrString& secondKey, int kind,
                                        ZrBinaryLogFileMode mode) const {
  for (Entry* entry = first_; entry != nullptr; entry = entry->next)
    if (entry->kind == kind && entry->mode == mode && SameKey(entry->firstKey, firstKey) &&
        SameKey(entry->secondKey, secondKey))
      return entry;
  return nullptr;
}

// Enters an opened log (or deletes it when the open failed).
int ZrFileLogMgr::Share(ZrFileLog* log, int opened, const ZrString& firstKey, const ZrString& secondKey, int kind,
                        ZrBinaryLogFileMode mode, ZrLogDestination*& destination, int synchronized) {
  // Share owns the log from here on: every failing path deletes it, and destination keeps the null
  // that GetFileLog put there.
  if (opened < 0) {
    delete log;
    return opened;
  }
  ZrLogDestination* shared = log;
  // Once the wrapper exists it owns the log, so the later failure path deletes only the wrapper
  // and the log goes with it.
  if (synchronized != 0) {
    shared = new (std::nothrow) ZrSynchronizedLogDestination(log);
    if (shared == nullptr) {
      delete log;
      return ERR_ZR_OUT_OF_MEMORY;
    }
  }
  // The count starts at 1 for the caller that opened the log, so a single UngetFileLog closes it
  // again.
  Entry* entry = new (std::nothrow) Entry{shared, firstKey, secondKey, kind, mode, nullptr, 1};
  if (entry == nullptr) {
    delete shared;
    return ERR_ZR_OUT_OF_MEMORY;
  }
  // The walk goes over the links rather than the entries, so an empty table needs no case of its
  // own.
  Entry** end = &first_;
  while (*end != nullptr) end = &(*end)->next;
  *end = entry;
  destination = shared;
  return opened;
}

int ZrFileLogMgr::GetFileLog(const ZrString& logName, const ZrString& databaseName, const ZrString& path,
                             int dictionaryFlag, uint32_t fileNumber, ZrBinaryLogFileMode mode,
                             ZrLogDestination*& destination, int synchronized) {
  // The lock is held from the search until the entry is made. If it were released between the two,
  // two callers with the same keys could both miss and open the log twice.
  CSChecker guard("GetLogFile", ZrThreadMgr::ZrCSRootObject, Locks());
  destination = nullptr;
  // On a hit fileNumber and synchronized have no effect: the caller shares the destination just as
  // its first user had it made, wrapped or plain.
  if (Entry* entry = Find(logName, path, dictionaryFlag, mode)) {
    ++entry->count;
    destination = entry->destination;
    return 0;
  }
  ZrFileLog* log = new (std::nothrow) ZrFileLog(ZrFileLog::kDefaultMaxSize);
  if (log == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  log->ConfigureFileLog(logName, databaseName);
  const int opened = log->Open(logName, path, dictionaryFlag, fileNumber, mode);
  return Share(log, opened, logName, path, dictionaryFlag, mode, destination, synchronized);
}

int ZrFileLogMgr::GetFileLog(const ZrString& directory, const ZrString& key, uint32_t fileNumber,
                             ZrBinaryLogFileMode mode, ZrLogDestination*& destination, int synchronized,
                             uint32_t maxSize) {
  CSChecker guard("GetLogFile", ZrThreadMgr::ZrCSRootObject, Locks());
  destination = nullptr;
  if (Entry* entry = Find(directory, key, kDirectoryKind, mode)) {
    ++entry->count;
    destination = entry->destination;
    return 0;
  }
  // Zero asks for the default. For example 0x7FFEFFFF is used as given, while 0x7FFF0000 becomes
  // kMaxSizeLimit.
  if (maxSize == 0) maxSize = ZrFileLog::kDefaultMaxSize;
  else if (maxSize > kLargestGivenSize) maxSize = ZrFileLog::kMaxSizeLimit;
  ZrFileLog* log = new (std::nothrow) ZrFileLog(maxSize);
  if (log == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  const int opened = log->Open(directory, fileNumber, mode);
  return Share(log, opened, directory, key, kDirectoryKind, mode, destination, synchronized);
}

// Gives back one use. After two calls of GetFileLog for one log the first return only lowers the
// count from 2 to 1; the second closes the log and deletes it, and the pointer is dead from then
// on.
int ZrFileLogMgr::UngetFileLog(ZrLogDestination* destination) {
  CSChecker guard("GetLogFile", ZrThreadMgr::ZrCSRootObject, Locks());
  Entry** link = &first_;
  while (*link != nullptr && (*link)->destination != destination) link = &(*link)->next;
  Entry* entry = *link;
  // An unknown or null destination is refused before anything in the table changes.
  if (entry == nullptr || destination == nullptr) return ERR_ZR_ILLEGAL_CALL;
  if (entry->count > 1) {
    --entry->count;
    return 0;
  }
  // The entry is removed even when Close fails; the caller learns of the failure only through the
  // result.
  const int closed = destination->Close();
  *link = entry->next;
  delete destination;
  delete entry;
  return closed;
}

int ZrFileLogMgr::IsLogAvailable(const ZrString& directory, const ZrString& key, ZrBinaryLogFileMode mode) {
  CSChecker guard("IsLogAvailable", ZrThreadMgr::ZrCSRootObject, Locks());
  // A log in the table answers at once, without a second open of the same files.
  if (Find(directory, key, kDirectoryKind, mode) != nullptr) return 1;
  ZrFileLog probe(kProbeSize);
  const int opened = probe.Open(directory, 0, mode);
  probe.Close();
  // Only an open result of exactly 0 becomes 1; any other code goes back as it is.
  return opened == 0 ? 1 : opened;
}

int ZrFileLogMgr::DeleteFileLog(const ZrString& directory, const ZrString& key, int kind) {
  CSChecker guard("DeleteFileLog", ZrThreadMgr::ZrCSRootObject, Locks());
  // A log handed out in any mode is in use: its holder keeps only its
  // current file open, so every other file would go from under it.
  for (ZrBinaryLogFileMode mode : {ZR_LOG_READ, ZR_LOG_WRITE, ZR_LOG_CREATE})
    if (Find(directory, key, kind, mode) != nullptr) return ERR_ZR_DUMP_FILE_ACCESS;
  ZrFileLog probe(kProbeSize);
  const int opened = probe.Open(directory, 0, ZR_LOG_READ);
  probe.Close();
  return opened < 0 ? opened : probe.Delete();
}
