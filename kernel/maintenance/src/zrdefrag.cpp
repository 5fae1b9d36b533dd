// Maintenance of a database's files as a whole: the defragmentation of the
// free-store management of the data file and of a separate index file
// (conversion to the newest format, merging of adjacent free entries,
// compression), the conversion of the file-transaction header, the
// truncation of the free clusters at the end of both files, and the
// re-encoding of every record with its log. Each reports through
// information notices and events.
#include <cstdio>
#include <ctime>
#include <string>

#include "adam.h"
#include "bkserrcodes.h"
#include "ftrans.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrconfiglookup.h"
#include "zrcrits.h"
#include "zrdbevents.h"
#include "zrexcept.h"
#include "zrinform.h"
#include "zrparset.h"
#include "zrrepswitch.h"
#include "zrrootblk.h"
#include "zrsessioncodes.h"

namespace {

// Reorganisation actions of the defragmentation.
const uint16_t kDefragmentStarted = 7;
const uint16_t kDefragmentFinished = 8;
const uint16_t kDefragmentAborted = 9;

// DatabaseRecoding returns this before it opens a log or looks at a file, as long as the
// replication switch reports active replication.
const int kReplicationActive = -2650;
const int kHeaderCurrent = 388;     // the file-transaction header is already current
// In kilobytes, so 16384 stands for 16 MB. It is used when neither the caller nor the
// configuration gives adminCacheSize.
const int32_t kDefaultCacheKB = 16384;

// Defragmentation bits.
const unsigned long kDataConvert = 0x1;
const unsigned long kDataMerge = 0x2;
const unsigned long kDataCompress = 0x4;
// A filter, not a phase of its own: it limits merging and compression to stores below version 4
// and has no effect on conversion.
const unsigned long kDataOldOnly = 0x8;
// The index bits repeat the data bits four places higher, 0x1 becoming 0x10 and 0x8 becoming 0x80,
// so that Decide applies one rule to both files.
const unsigned long kIdxConvert = 0x10;
const unsigned long kIdxMerge = 0x20;
const unsigned long kIdxCompress = 0x40;
const unsigned long kIdxOldOnly = 0x80;
const unsigned long kTbConvert = 0x100;
// The two masks tell which file a request names. kTbConvert lies outside both, so a request for
// the header alone counts as naming neither file.
const unsigned long kDataBits = 0x0F;
const unsigned long kIndexBits = 0xF0;

// Returns the fallback itself after a failed lookup, not the local variable, so nothing the lookup
// may have left there gets out.
int32_t ConfiguredInt(const char* key, int32_t fallback) {
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  int32_t value = fallback;
  if (config == nullptr || config->Get(key, value, nullptr) != 0) return fallback;
  return value;
}

// On false the caller's string is left as it was; DatabaseRecoding relies on this, since its log
// name then stays empty and no log is opened.
bool ConfiguredText(const char* key, std::string& value) {
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  char buffer[1025] = "";
  const char* text = buffer;
  if (config == nullptr || config->Get(key, text, nullptr) != 0 || text == nullptr) return false;
  value = text;
  return true;
}

// The result is cut at 255 characters, the size of the buffer less its terminator.
std::string Printed(const char* format, long value) {
  char text[256];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Printed2(const char* format, long a, long b) {
  char text[256];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// The status of one store (null when it cannot be read).
BlkStateParam* StatusOf(ADAM* store) {
  // The block returned belongs to the caller, who must give it back through FreeParam of the same
  // store.
  BlkStateParam* state = nullptr;
  if (store == nullptr) return nullptr;
  // Two calls are needed: the first, with a null state, is made for the parameter block it hands
  // out, and the second fills that block. The first result is not looked at because the pointer
  // already tells whether there is a block.
  store->Status(nullptr, state);
  if (state != nullptr && store->Status(nullptr, state) < 0) {
    store->FreeParam(state);
    state = nullptr;
  }
  return state;
}

// One free-store phase: the parameter block, the cache size, the run.
template <typename State, typename Run>
int RunPhase(uint32_t cacheKB, State*& state, Run run) {
  // The null state makes the first run hand out the parameter block; only the second run works
  // with the cache size. The block stays with the caller even when the second run fails, so the
  // caller frees it in both cases.
  state = nullptr;
  int result = run(state);
  // Without a block, a failure keeps its own code and any other result becomes out of memory. With
  // a block, the first result is ignored and the second run decides.
  if (result < 0 && state == nullptr) return result;
  if (state == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  state->commitKB = cacheKB;
  return run(state);
}

// The decision for one file. The default, with no phase set, also stands for a store that is
// absent or not wanted.
struct Phases {
  bool convert = false, merge = false, compress = false;
  int Count() const { return (convert ? 1 : 0) + (merge ? 1 : 0) + (compress ? 1 : 0); }
};

Phases Decide(unsigned long flags, unsigned long convert, unsigned long merge, unsigned long compress,
              unsigned long oldOnly, uint32_t version) {
  // Example: convert, merge and old-only on a version 5 store give conversion alone, because 5 is
  // below 7 but not below 4. The same flags on version 3 give both conversion and merging.
  Phases phases;
  phases.convert = (flags & convert) != 0 && version < 7;
  const bool old = (flags & oldOnly) == 0 || version < 4;
  phases.merge = (flags & merge) != 0 && old;
  phases.compress = (flags & compress) != 0 && old;
  return phases;
}

}  // namespace

int ZrAdamGetVersion(ADAM* store) {
  if (store == nullptr || store->GetBlkh() == nullptr) return ERR_ZR_NOT_OPEN;
  // Held until the return, so the version is read from the block header under the store's lock.
  // The null checks come first because the lock itself is taken from the store.
  ZrAutoSync sync(store->GetMtObj());
  return static_cast<int>(BlkGetVersion(store->GetBlkh()));
}

int ZrLocalAdmin::Inform(const char* text, int value) {
  // The base's callback hub at the time of the call.
  ZrExcept* except = base_ != nullptr ? base_->GetExcept() : nullptr;
  // Without a callback hub the notice is dropped and 0 returned, so maintenance runs the same with
  // nobody listening.
  if (except == nullptr) return 0;
  ZrInformation information;
  information.Set(value, ZrString(text != nullptr ? text : ""), ZrString(""));
  return except->Information(information);
}

// DatabaseTruncate calls this for each file between Begin and Commit of one file transaction;
// TruncatePhysical follows only after that commit.
int ZrLocalAdmin::TruncateLogical(ADAM* store) {
  if (store == nullptr || store->GetBlkh() == nullptr) return ERR_ZR_NOT_OPEN;
  ZrAutoSync sync(store->GetMtObj());
  return BlkTruncateLogical(store->GetBlkh(), nullptr);
}

int ZrLocalAdmin::TruncatePhysical(ADAM* store) {
  if (store == nullptr || store->GetBlkh() == nullptr) return ERR_ZR_NOT_OPEN;
  ZrAutoSync sync(store->GetMtObj());
  return BlkTruncatePhysical(store->GetBlkh(), nullptr);
}

// The free-store phases of one file, numbered on from `phase`; `names`
// collects the names of the phases that ran. 0, or the failure that ends
// the defragmentation.
static int DefragmentFile(ZrLocalAdmin& admin, ADAM* store, bool index, const Phases& wanted, uint32_t cacheKB, int& phase,
                          int count, std::string& names) {
  char text[256];
  // The order is convert, merge, compress, and a failing phase returns at once, so the later ones
  // do not run. The phase number is a reference carried from the data file to the index file: two
  // data phases and one index phase show as 1 of 3, 2 of 3 and 3 of 3.
  if (wanted.convert) {
    std::snprintf(text, sizeof text,
                  index ? "converting free store management of index file (phase %d of %d)"
                        : "converting free store management to newest version (phase %d of %d)",
                  ++phase, count);
    admin.Inform(text, 0);
    BlkConvertState* state = nullptr;
    int result = RunPhase(cacheKB, state, [&](BlkConvertState*& s) { return store->FSPConvert(nullptr, s); });
    // Freed before the result is tested, so a failed phase does not leak its block.
    if (state != nullptr) store->FreeParam(state);
    // Added before the failure check, so the closing message also names the phase that failed.
    names += index ? " idxConvert" : " dataConvert";
    if (result != 0) return result;
  }
  if (wanted.merge) {
    std::snprintf(text, sizeof text,
                  index ? "merging free store management of index file (phase %d of %d)"
                        : "merging free store management entries (phase %d of %d)",
                  ++phase, count);
    admin.Inform(text, 0);
    BlkStateParam* before = StatusOf(store);
    // Must be read before the merge, because the closing figure is derived from it. The count
    // comes from the block header; the status block only shows that the store could be read, and
    // without it the count is 0.
    const long former = before != nullptr ? static_cast<long>(store->GetBlkh()->freeAreas) : 0;
    if (before != nullptr) store->FreeParam(before);
    BlkMergeState* state = nullptr;
    int result = RunPhase(cacheKB, state, [&](BlkMergeState*& s) { return store->FSPMerge(nullptr, s); });
    // A file with nothing behind its first blocks has nothing to merge.
    if (result == BKS_END_OF_FILE) result = 0;
    // Taken out before the block that holds it is freed in the next step.
    const long merged = state != nullptr ? static_cast<long>(state->mergedAreas) : 0;
    if (state != nullptr) store->FreeParam(state);
    names += index ? " idxMerge" : " dataMerge";
    if (result != 0) return result;
    admin.Inform(Printed("former number of entries: %ld", former).c_str(), 0);
    admin.Inform(Printed("number of merged entries: %ld", merged).c_str(), 0);
    // Calculated, not read again from the file: 120 former entries with 45 merged are reported as
    // 75.
    admin.Inform(Printed("current number of entries: %ld", former - merged).c_str(), 0);
  }
  if (wanted.compress) {
    std::snprintf(text, sizeof text,
                  index ? "compressing free store management entries of index file (phase %d of %d)"
                        : "compressing free store management entries (phase %d of %d)",
                  ++phase, count);
    admin.Inform(text, 0);
    BlkCompressState* state = nullptr;
    int result =
        RunPhase(cacheKB, state, [&](BlkCompressState*& s) { return store->FSPCompress(nullptr, s); });
    if (state != nullptr) store->FreeParam(state);
    names += index ? " idxCompress" : " dataCompress";
    if (result != 0) return result;
  }
  return 0;
}

static void InformFileStatus(ZrLocalAdmin& admin, ADAM* store, bool index) {
  BlkStateParam* state = StatusOf(store);
  // A status that cannot be read only leaves out the notices; it does not fail the
  // defragmentation.
  if (state == nullptr) return;
  admin.Inform(Printed(index ? "clustersize of indexfile: %u" : "clustersize of datafile: %u", state->blockSize).c_str(),
         0);
  // The used figure is the state's highest field, not the total less the free clusters.
  admin.Inform(Printed("number of used cluster: %lu", static_cast<long>(state->highest)).c_str(), 0);
  admin.Inform(Printed("number of free cluster: %lu", static_cast<long>(state->freeBlocks)).c_str(), 0);
  admin.Inform(Printed("number of total cluster: %lu", static_cast<long>(state->dataBlocks)).c_str(), 0);
  store->FreeParam(state);
}

// There is no early return: failures only set the result and skip the remaining steps, so a run
// that sent the started event also sends the performed message and the finished or aborted event.
int ZrLocalAdmin::Defragment(unsigned long flags) {
  ZrReorgActionEvent started(kDefragmentStarted);
  Dispatch(&started);
  ZrRootBlock* root = GetRootBlock();
  ADAM* data = root != nullptr ? root->GetDataFile() : nullptr;
  ADAM* index = nullptr;
  int result = 0;
  // The index file is looked up only when an index bit is set; a lookup that does not return 0
  // skips the work on both files.
  if ((flags & kIndexBits) != 0) result = FindIndexFile(index);
  std::string names;
  if (result == 0) {
    const int dataVersion = data != nullptr ? ZrAdamGetVersion(data) : 0;
    const int indexVersion = index != nullptr ? ZrAdamGetVersion(index) : 0;
    Phases dataPhases = data != nullptr ? Decide(flags, kDataConvert, kDataMerge, kDataCompress, kDataOldOnly,
                                                 static_cast<uint32_t>(dataVersion))
                                        : Phases();
    const bool indexWanted = (flags & kIndexBits) != 0 || (flags & kDataBits) == 0;
    Phases indexPhases = index != nullptr && indexWanted
                             ? Decide(flags, kIdxConvert, kIdxMerge, kIdxCompress, kIdxOldOnly,
                                      static_cast<uint32_t>(indexVersion))
                             : Phases();
    // Counted over both files before the first phase starts, since each notice shows the total.
    const int count = dataPhases.Count() + indexPhases.Count();
    int32_t cacheKB = kDefaultCacheKB;
    if (count > 0) {
      cacheKB = ConfiguredInt("adminCacheSize", kDefaultCacheKB);
      Inform(Printed("%ld KB cache used", static_cast<long>(cacheKB)).c_str(), 0);
      if (base_ != nullptr && base_->GetExcept() != nullptr) base_->GetExcept()->ResetPending(0);
    }
    int phase = 0;
    bool dataFailed = false;
    if (dataPhases.Count() > 0) {
      result = DefragmentFile(*this, data, false, dataPhases, static_cast<uint32_t>(cacheKB), phase, count, names);
      dataFailed = result != 0;
    }
    // A failed data file ends the work: neither the index file nor the transaction header is
    // touched after it.
    if (!dataFailed) {
      // A request for the index file alone does not report the data file. With no flags at all, no
      // phase runs and the data file's figures are still reported.
      if (data != nullptr && ((flags & kIndexBits) == 0 || dataPhases.Count() > 0)) InformFileStatus(*this, data, false);
      if (indexPhases.Count() > 0) {
        result = DefragmentFile(*this, index, true, indexPhases, static_cast<uint32_t>(cacheKB), phase, count, names);
        if (result == 0) InformFileStatus(*this, index, true);
      }
      if (result == 0 && (flags & kTbConvert) != 0 && base_ != nullptr && base_->InternalTransaction() != nullptr) {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        TbStamp stamp{};
        // The C library counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
        stamp.year = static_cast<uint16_t>(local.tm_year + 1900);
        stamp.month = static_cast<uint8_t>(local.tm_mon + 1);
        stamp.day = static_cast<uint8_t>(local.tm_mday);
        stamp.hour = static_cast<uint8_t>(local.tm_hour);
        stamp.minute = static_cast<uint8_t>(local.tm_min);
        stamp.second = static_cast<uint8_t>(local.tm_sec);
        const int converted = base_->InternalTransaction()->ConvertTBHeader(stamp);
        // This code is positive and means there was nothing to convert, so it leaves no notice, no
        // name and a result of 0. Of the other codes only negative ones reach the result.
        if (converted == kHeaderCurrent) {
          // already current: no phase
        } else {
          Inform("converted TB-Header to newest version", converted);
          names += " tbConvert";
          if (converted < 0) result = converted;
        }
      }
    }
  }
  // Each collected name brings its own leading space, giving for example "Performed dataMerge
  // idxMerge."
  const std::string text = "Performed" + (names.empty() ? std::string(" nothing") : names) + ".";
  ZrTextMessageEvent performed(ZrString(text.c_str()), result);
  Dispatch(&performed);
  ZrReorgActionEvent finished(result < 0 ? kDefragmentAborted : kDefragmentFinished);
  Dispatch(&finished);
  return result;
}

// Both files are truncated logically in one file transaction and physically after its commit. A
// missing data file or a failed index lookup returns before any event is sent.
int ZrLocalAdmin::DatabaseTruncate(const ZrParameterSet*) {
  ZrRootBlock* root = GetRootBlock();
  ADAM* data = root != nullptr ? root->GetDataFile() : nullptr;
  if (data == nullptr) return ERR_ZR_NOT_OPEN;
  ADAM* index = nullptr;
  int result = FindIndexFile(index);
  if (result < 0) return result;
  // Read before anything is truncated, so the started message shows the former sizes. The blocks
  // are held to the end and freed there, each by its own store.
  BlkStateParam* dataState = StatusOf(data);
  BlkStateParam* indexState = index != nullptr ? StatusOf(index) : nullptr;
  std::string text = "Database truncate started. ";
  if (dataState != nullptr)
    text += Printed2("data usedcluster: %ld totalcluster: %ld", static_cast<long>(dataState->highest),
                     static_cast<long>(dataState->dataBlocks));
  if (indexState != nullptr)
    text += Printed2(" index usedcluster: %ld totalcluster: %ld", static_cast<long>(indexState->highest),
                     static_cast<long>(indexState->dataBlocks));
  if (base_ != nullptr && base_->GetExcept() != nullptr) base_->GetExcept()->ResetPending(0);
  ZrTextMessageEvent startedEvent(ZrString(text.c_str()), 0);
  Dispatch(&startedEvent);

  FileTransactionManager* manager = base_ != nullptr ? base_->InternalTransaction() : nullptr;
  result = manager != nullptr ? manager->Begin(nullptr, 1, 0) : ERR_ZR_INTERNAL;
  if (result >= 0) {
    result = TruncateLogical(data);
    if (result >= 0 && index != nullptr) result = TruncateLogical(index);
    if (result >= 0) {
      result = manager->Commit(nullptr, 1, 0);
    } else {
      // The result of the abort is not kept, so the caller learns the code of the truncation that
      // failed.
      manager->Abort(nullptr, 1, 0);
    }
  }
  // After a failed truncation or commit the result is negative and neither physical truncation
  // runs.
  if (result >= 0) result = TruncatePhysical(data);
  if (result >= 0 && index != nullptr) result = TruncatePhysical(index);
  // Positive codes count as success and become 0 first, so that only failures are mapped.
  if (result > 0) result = 0;
  if (result != 0) result = MapStorageCode(result);
  ZrTextMessageEvent finishedEvent(ZrString("Database truncate finished."), result);
  Dispatch(&finishedEvent);
  if (dataState != nullptr) data->FreeParam(dataState);
  if (indexState != nullptr) index->FreeParam(indexState);
  return result;
}

int ZrLocalAdmin::DatabaseRecoding(const ZrParameterSet* parameters) {
  if (switch_ != nullptr && switch_->IsReplicationActive() != 0) return kReplicationActive;
  auto* keys = const_cast<ZrParameterSet*>(parameters);
  // The configuration is read first and the caller's key then replaces it, so the caller's value
  // wins whenever the key is found.
  int32_t cacheKB = ConfiguredInt("adminCacheSize", kDefaultCacheKB);
  if (keys != nullptr) {
    int32_t given = 0;
    if (keys->Find(ZrString("adminCacheSize"), given) == 0) cacheKB = given;
  }
  Inform(Printed("TransactionCache of : %ldKB used", static_cast<long>(cacheKB)).c_str(), 0);
  // The configured number is reduced to 0 or 1, while a value from the caller is passed on as
  // given.
  unsigned short deleteOnError = static_cast<unsigned short>(ConfiguredInt("adminDeleteOnError", 0) != 0);
  if (keys != nullptr) {
    unsigned short given = 0;
    if (keys->Find(ZrString("adminDeleteOnError"), given) == 0) deleteOnError = given;
  }
  if (deleteOnError != 0) Inform("recoding will delete corrupted objects", 0);
  // The log file: the caller's key first, then the configuration. A request
  // that reached a server's shell arrives without its file-naming keys.
  std::string logName;
  const ZrString* given = nullptr;
  // A key that is found but has no text falls back to the configuration like a missing key.
  if (keys != nullptr && keys->Find(ZrString("adminLogFile"), given) == 0 && given != nullptr &&
      given->StrGet() != nullptr)
    logName = given->StrGet();
  else
    ConfiguredText("adminLogFile", logName);
  // Opened for appending, so the entries of earlier runs stay. If the open fails, the recoding
  // goes on without a log, which is why each later use tests the pointer.
  std::FILE* log = logName.empty() ? nullptr : std::fopen(logName.c_str(), "a");
  if (log != nullptr) {
    Inform(("Logfile : " + logName + " used").c_str(), 0);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const char* logical = base_ != nullptr && base_->GetLogicalName().StrGet() ? base_->GetLogicalName().StrGet() : "";
    const char* physical =
        base_ != nullptr && base_->GetPhysicalName().StrGet() ? base_->GetPhysicalName().StrGet() : "";
    std::fprintf(log, "%s of base %s (%s) at %04d-%02d-%02dT%02d:%02d:%02d", "Encryption", logical, physical,
                 local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  }
  ADAM* index = nullptr;
  int result = FindIndexFile(index);
  if (result < 0) {
    // The log is already open here, so this early return has to close it.
    if (log != nullptr) std::fclose(log);
    return result;
  }
  if (base_ != nullptr && base_->GetExcept() != nullptr) base_->GetExcept()->ResetPending(0);
  ZrRootBlock* root = GetRootBlock();
  ADAM* data = root != nullptr ? root->GetDataFile() : nullptr;
  ZrString message;
  uint32_t records = 0, deleted = 0, corrupt = 0;
  // The cache size changes from kilobytes to bytes: the default 16384 becomes 16777216. The three
  // counters are filled by the call and reported below even when it fails.
  result = data != nullptr ? RecodeDatabase(data, index, 1, message, static_cast<uint32_t>(cacheKB) * 1024u, 0,
                                            deleteOnError, records, deleted, corrupt)
                           : ERR_ZR_NOT_OPEN;
  const struct {
    const char* text;
    uint32_t value;
  } lines[] = {{"total number of records : %ld", records},
               {"total number of deleted records : %ld", deleted},
               {"total number of corrupt records : %ld", corrupt}};
  for (size_t i = 0; i < sizeof lines / sizeof lines[0]; ++i) {
    // Counters that are zero get neither a notice nor a log line.
    if (lines[i].value == 0) continue;
    const std::string line = Printed(lines[i].text, static_cast<long>(lines[i].value));
    Inform(line.c_str(), result);
    if (log != nullptr) {
      // The heading was written without a line end, so the line with the total starts with one.
      if (i == 0)
        std::fprintf(log, "\n%s --> %d\n", line.c_str(), result);
      else
        std::fprintf(log, "%s --> %d\n", line.c_str(), result);
    }
  }
  if (log != nullptr) std::fclose(log);
  return result;
}
