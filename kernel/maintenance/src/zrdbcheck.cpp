// The database check of a local database: the record-level analysis of the
// data file (and of a separate index file) by the block-file analyser, the
// object level over every user record (readable, checksum, class known),
// the listing of the analysed areas, the defect events, the summary of the
// object counters and the verdict with its advice code. Everything is
// reported as information notices, text events and, when "adminLogFile" is
// configured for the process, in the check log. The conversion of the
// positional index trees is reached through the check's parameters.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "adam.h"
#include "blkcheck.h"
#include "blkformat.h"
#include "blkscan.h"
#include "bkserrcodes.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrbuckl.h"
#include "zrbuf.h"
#include "zrchecker.h"
#include "zrcheckwalker.h"
#include "zrchecklevels.h"
#include "zrclassdict.h"
#include "zrclmap.h"
#include "zrconfiglookup.h"
#include "zrcrits.h"
#include "zrdbevents.h"
#include "zrexcept.h"
#include "zrexcmgr.h"
#include "zrhexdump.h"
#include "zridxservlist.h"
#include "zridxstr.h"
#include "zridxstatus.h"
#include "zrmember.h"
#include "zrmemfile.h"
#include "zrmgr.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrparset.h"
#include "zrrootblk.h"
#include "zrsessioncodes.h"
#include "zrstorageevents.h"
#include "zrstoragecodes.h"
#include "zrtrares.h"
#include "zrtransaction.h"

namespace {

const int kStopped = -2000;
const int kCorruptBuffer = -2025;
// The extent answers that it is not complete.
const int kExtentNotComplete = -5120;
// Number of records with an unchanged percentage after which progress is reported again, so that a
// request to stop is noticed even when one percent covers very many records.
const uint32_t kUnreportedLimit = 32;

// Flags of the check's areas (the letters of the listing).
const uint32_t kFreed = 0x1;
const uint32_t kInternal = 0x2;
const uint32_t kUserHead = 0x4;
const uint32_t kUserTail = 0x8;
const uint32_t kCompact = 0x100;
const uint32_t kDistributed = 0x200;
const uint32_t kCycle = 0x4000;
// This bit and the next three come from the extent lookup in CheckObjects, whose branches exclude
// each other, so a single record sets at most one of them.
const uint32_t kWrongClassNumber = 0x100000;
const uint32_t kNotInExtent = 0x200000;
const uint32_t kWrongRecord = 0x400000;
const uint32_t kWrongClassVersion = 0x800000;
const uint32_t kCorruptObject = 0x1000000;
// Set when the class number itself is unknown; kNoVersion is set when the number is known but the
// stored version is not. One record never sets both.
const uint32_t kNoClass = 0x2000000;
const uint32_t kNoVersion = 0x4000000;
const uint32_t kChecksum = 0x8000000;
const uint32_t kDirtyLeak = 0x10000000;
const uint32_t kLeak = 0x20000000;
const uint32_t kMergeable = 0x40000000;
const uint32_t kConflict = 0x80000000;

// The format must consume exactly one value of the parameter's type. Text beyond 511 characters is
// cut off, and the result is still terminated.
std::string Printed(const char* format, long value) {
  char text[512];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string Printed(const char* format, const char* value) {
  char text[512];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string PhaseText(int phase, int phases) {
  char text[64];
  std::snprintf(text, sizeof text, "starting phase : %d of %d", phase, phases);
  return text;
}

// The test for null is needed because a std::string must not be built from a null pointer.
std::string Text(const ZrString& s) { return s.StrGet() != nullptr ? std::string(s.StrGet()) : std::string(); }

std::string NowText() {
  ZrDateTime now;
  now.Now();
  ZrString printed;
  now.PrintToZrString(printed, nullptr);
  return Text(printed);
}

uint8_t KindOf(const ADAM* store) {
  return store->GetRecordKind();
}

// The area flags of the check from the kind word of the storage analyser:
// the analyser's own bits for mergeable (0x400) and conflict (0x800) areas
// stand elsewhere in the check's table; the others are shared.
uint32_t CheckFlagsOf(uint32_t kind) {
  // For a kind of 0x401 the mask keeps 0x1 (freed) and drops 0x400, which then comes back as
  // kMergeable, giving 0x40000001. Bits that the mask does not name are lost.
  uint32_t flags = kind & (kFreed | kInternal | kUserHead | kUserTail | kCompact | kDistributed | kCycle |
                           kCorruptObject | kChecksum | kDirtyLeak | kLeak);
  if ((kind & BLK_AI_MERGEABLE) != 0) flags |= kMergeable;
  // Both conflict bits of the analyser end in the single kConflict, so the listing does not tell
  // them apart.
  if ((kind & (BLK_AI_CONFLICT | BLK_AI_IN_CONFLICT)) != 0) flags |= kConflict;
  return flags;
}


// The check log and the notices: each line is informed and written.
class CheckReport {
 public:
  explicit CheckReport(ZrLocalAdmin& admin) : admin_(admin) {}
  ~CheckReport() { Close(); }
  void Open() {
    ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
    char buffer[1025] = "";
    const char* name = buffer;
    if (config == nullptr || config->Get("adminLogFile", name, nullptr) != 0 || name == nullptr || *name == 0) return;
    const std::string path = name;
    log_ = std::fopen(path.c_str(), "w");
    if (log_ != nullptr) admin_.Inform(Printed("Logfile : %s used", path.c_str()).c_str(), 0);
  }
  void Close() {
    if (log_ != nullptr) std::fclose(log_);
    log_ = nullptr;
  }
  // Informed with `value` and written as it stands.
  void Line(const std::string& text, int value) {
    admin_.Inform(text.c_str(), value);
    Write(text);
  }
  // Informed with `value` and written as "%s --> %d".
  void Result(const std::string& text, int value, bool lineBreak = false) {
    admin_.Inform(text.c_str(), value);
    if (log_ != nullptr) std::fprintf(log_, "%s%s --> %d\n", lineBreak ? "\n" : "", text.c_str(), value);
  }
  void Write(const std::string& text) {
    if (log_ != nullptr) std::fprintf(log_, "%s\n", text.c_str());
  }
  void Flush() {
    if (log_ != nullptr) std::fflush(log_);
  }
  FILE* File() { return log_; }

 private:
  ZrLocalAdmin& admin_;
  FILE* log_ = nullptr;
};


// The listing of one file's analysis.
void WriteListing(ZrLocalAdmin& admin, CheckReport& report, const std::vector<BlkAnalyseItem>& areas,
                  const BlkAnalyseObj::Counters* counters, uint32_t level) {
  static const char* const kLegend[] = {
      "type legend [abcdef]:",
      " a: X - corrupt object     K - checksum",
      " a: L - leak               l - probably dirty leak (unclosed DB)",
      " a: c - cycle in fsm",
      " b: D - no class           V - no version of class",
      " c: n -not in allset       W - object in allset but wrong secid",
      " c: C -wrong class id      V - object in allset but wrong class version",
      " d: C - overlapping areas, conflicts",
      " e: M - mergable with previous area",
      " e: B - record is compact  b - record distributed",
      " f: f - freed cluster      i - internal record",
      " f: U - user record(head)  u - tail of user record"};
  if (!areas.empty()) {
    for (const char* line : kLegend) report.Line(line, 0);
    report.Write("");
    report.Write("position: blkid   ,  num ,  type  ,  refs_to , r_num, owner");
    report.Write("<------>  --------,  ----,  ------,  --------,  ----, --------");
  }
  long position = 0;
  for (const BlkAnalyseItem& area : areas) {
    const std::string type = ZrCheckAreaType(area.kind);
    std::string refs;
    if ((area.kind & kConflict) != 0 && area.linked != 0) {
      // The other area of the conflict: the listed one that starts at the
      // linked block.
      uint32_t clusters = 0;
      for (const BlkAnalyseItem& other : areas)
        if (&other != &area && other.first == area.linked) {
          clusters = other.count;
          break;
        }
      char text[64];
      std::snprintf(text, sizeof text, ",  %8lu,  %4lu", static_cast<unsigned long>(area.linked),
                    static_cast<unsigned long>(clusters));
      refs = text;
      char event[256];
      std::snprintf(event, sizeof event, "record conflict blkid %lu of length %lu type %s",
                    static_cast<unsigned long>(area.first), static_cast<unsigned long>(area.count), type.c_str());
      ZrTextMessageEvent message{ZrString(event), -2620};
      admin.Dispatch(&message);
    } else if ((area.kind & kCycle) != 0) {
      refs = Printed(", free size %lu", static_cast<long>(area.count));
      char event[256];
      std::snprintf(event, sizeof event, "FSM defect blkid %lu %s type %s", static_cast<unsigned long>(area.first),
                    "cycle", type.c_str());
      ZrTextMessageEvent message{ZrString(event), -2620};
      admin.Dispatch(&message);
    }
    char line[512];
    std::snprintf(line, sizeof line, "<%6ld>  %8lu,  %4lu,  %6.6s%s%s", position++,
                  static_cast<unsigned long>(area.first), static_cast<unsigned long>(area.count), type.c_str(),
                  refs.c_str(), "");
    report.Write(line);
  }
  if (counters != nullptr) {
    auto summary = [&](const char* label, uint32_t value) {
      char text[256];
      std::snprintf(text, sizeof text, "%-33.33s : %lu", label, static_cast<unsigned long>(value));
      report.Line(text, 0);
    };
    if ((level & 0x80000000u) != 0) {
      const uint32_t total = counters->conflicts;
      summary("total number of conflicts", total);
      if (total != 0) {
        summary("... within FreeStoreManagment", counters->nodes != 0 ? counters->conflicts : 0);
        summary("... between records or FSM", counters->recordsInConflict);
      }
      if (counters->cycles != 0) summary("cycles in FSM", counters->cycles);
    }
    if ((level & 0x4u) != 0) {
      summary("number of leaks", counters->leaks);
      if (counters->leaks != 0) summary("... with  cluster", counters->leakedBlocks);
    }
  }
  report.Flush();
}

// The walk over the index trees with the request `kind`: the check (6) has
// every service in list order check each of its trees, the conversion (7)
// has every positional service convert each of its duplicate lists to
// duplicate trees, reporting the progress of each service's walk. A tree
// with a non-zero answer counts one index error. A service that does not
// offer the requests is passed over; another failure of a request, or a
// cancel through the progress report (-2000), ends the walk with it.
int WalkIndexTrees(ZrLocalAdmin& admin, ZrBase* base, unsigned short kind, ZrExcMgr* progress, uint32_t& errors) {
  const bool converting = kind == ZR_INDEX_STATUS_CONVERT;
  ZrThreadMgr* threads = base != nullptr ? base->ThreadMgr() : nullptr;
  ZrIndexServiceList* services = admin.GetIndexServiceList();
  int result = 0;
  for (uint32_t s = 0; services != nullptr && s < services->GetNum(); ++s) {
    ZrIndexService* service = services->GetService(s);
    if (service == nullptr || (converting && service->cast2ZrPositionalIndexService() == nullptr)) continue;
    if (!converting)
      admin.Inform(Printed("checking index service %s", Text(services->GetName(s)).c_str()).c_str(), 0);
    ZrIndexStatus* status = nullptr;
    result = service->GetStatus(nullptr, ZR_INDEX_STATUS_TREES, status, nullptr);
    auto* trees = dynamic_cast<ZrIndexTreesStatus*>(status);
    const uint32_t count = trees != nullptr ? trees->treeCount & 0xFFFF : 0;
    delete status;
    // A service without the request has no trees to check.
    if (result == ERR_ZR_NOT_IMPLEMENTED) continue;
    if (result < 0) return result;
    for (uint32_t n = 0; n < count; ++n) {
      if (converting && progress != nullptr &&
          progress->ActionPending(static_cast<short>(static_cast<uint64_t>(n) * 100 / count)) != 0)
        return kStopped;
      ZrIndexStatusRequest named;
      named.number = n;
      status = nullptr;
      result = service->GetStatus(nullptr, ZR_INDEX_STATUS_TREES, status, &named);
      trees = dynamic_cast<ZrIndexTreesStatus*>(status);
      const std::string name = trees != nullptr ? trees->name : "";
      delete status;
      if (result == ERR_ZR_NOT_IMPLEMENTED) break;
      if (result < 0) return result;
      char text[256];
      std::snprintf(text, sizeof text, converting ? "index %s (%d of %d)" : "checking index %s (%d of %d)",
                    name.c_str(), static_cast<int>(n + 1), static_cast<int>(count));
      admin.Inform(text, 0);
      if (!converting) ZrReleaseControlTemporary(threads, "ZrLocalAdmin::DatabaseCheck");
      ZrIndexStatusRequest request;
      request.number = n;
      status = nullptr;
      result = service->GetStatus(nullptr, kind, status, &request);
      auto* answer = dynamic_cast<ZrIndexMaintenanceStatus*>(status);
      const int32_t found = answer != nullptr ? answer->result : 0;
      delete status;
      if (result == ERR_ZR_NOT_IMPLEMENTED) break;
      if (result < 0) return result;
      if (found != 0) {
        ++errors;
        const std::string failed = Printed("error in index %s", name.c_str());
        admin.Inform(failed.c_str(), found);
        ZrTextMessageEvent message{ZrString(failed.c_str()), found};
        admin.Dispatch(&message);
      }
    }
  }
  return 0;
}

}  // namespace

// What the object level collects: the areas (the analyser's findings and the
// records with a finding, by first block), the defects and the counters in
// the order of the summary.
struct ZrLocalAdmin::CheckState {
  // The reference keeps its default value when the record or its header could not be read; the
  // record number is what the event step uses to read the image again.
  struct Defect {
    uint32_t record;
    ZrRef ref;
    int code;
  };
  std::vector<BlkAnalyseItem> areas;
  std::vector<Defect> defects;
  // The counters overlap. An object without a class counts in objects, noClass and defect, while a
  // record that cannot be read counts in defect but not in objects. Extent defects are kept apart
  // and do not raise defect.
  uint32_t objects = 0, defect = 0, corrupt = 0, corruptConflict = 0, noClass = 0, noClassConflict = 0,
           noVersion = 0, noVersionConflict = 0, validNotInExtent = 0, corruptNotInExtent = 0, fixable = 0,
           good = 0, extentDefects = 0;
};

int ZrLocalAdmin::DatabaseCheck(const ZrParameterSet* parameters) {
  auto* set = const_cast<ZrParameterSet*>(parameters);
  // 1. The conversion instead of the check.
  if (set != nullptr && set->GetNum() > 0) {
    const ZrString* value = nullptr;
    if (set->Find(ZrString("convert2DupTree"), value) == 0) return Convert2DupTree();
  }
  // 2, 3. Start text and levels.
  ZrCheckLevels levels;
  levels.Read(parameters, NowText().c_str());
  // 4. The index file.
  ZrRootBlock* root = GetRootBlock();
  ADAM* data = root != nullptr ? root->GetDataFile() : nullptr;
  if (data == nullptr || data->GetBlkh() == nullptr) return ERR_ZR_NOT_OPEN;
  ADAM* index = nullptr;
  if (FindIndexFile(index) < 0) index = nullptr;
  const bool separateIndex = index != nullptr;
  ZrExcept* hub = base_ != nullptr ? base_->GetExcept() : nullptr;
  ZrExcMgr* progress = base_ != nullptr ? base_->GetExcMgr(1) : nullptr;
  if (hub != nullptr) hub->ResetPending(0);
  // 6. Phases and the start event.
  const int phases = levels.Phases(separateIndex);
  if (phases > 0) {
    ZrTextMessageEvent started{ZrString(levels.startText.c_str()), 0};
    Dispatch(&started);
  }
  // 8. The check log.
  CheckReport report(*this);
  report.Open();
  if (separateIndex && (levels.record != 0 || levels.object != 0)) Inform("Checking the data file.", 0);
  int phase = 0;
  int result = 0;
  ZrCheckFindings findings;
  // 10. Record level of the data file.
  const uint32_t dataLevel = levels.record | (separateIndex ? 0 : ZR_CHECK_NO_INDEX_FILE);
  BlkAnalyseObj analyser(0, dataLevel & ~0x80000000u & ~0x20000000u, data->GetMtObj(), nullptr);
  CheckState check;
  std::vector<BlkAnalyseItem>& areas = check.areas;
  // The database's reader lock for the whole check; the object level and
  // the index phase give it up for a moment now and then.
  MTXChecker reader("ZrLocalAdmin::DatabaseCheck", 0, base_);
  if (levels.record != 0) {
    Inform(PhaseText(++phase, phases).c_str(), 0);
    result = analyser.Analyse(data->GetBlkh());
    if (result < 0) return MapStorageCode(result);
    for (uint32_t n = 0; n < analyser.GetNum(); ++n) {
      BlkAnalyseItem item;
      analyser.Get(item, n);
      const uint32_t flags = CheckFlagsOf(item.kind);
      // Only what the analyser found wrong is listed: leaks, conflicts,
      // cycles and mergeable areas.
      if ((flags & (kLeak | kDirtyLeak | kConflict | kCycle | kMergeable | kChecksum | kCorruptObject)) == 0) continue;
      areas.emplace_back(item.first, item.count, flags, item.linked);
    }
    findings.conflicts = analyser.GetCounters().conflicts;
  }
  // 11. Object level.
  const std::vector<CheckState::Defect>& defects = check.defects;
  const CheckState& counters = check;
  if (levels.object != 0) {
    Inform(PhaseText(++phase, phases).c_str(), 0);
    result = CheckObjects(data, levels.object, check, report.File());
    if (progress != nullptr) progress->ActionPending(100);
    if (result < 0) {
      report.Close();
      return result;
    }
  }
  // 12. Listing of the data file.
  WriteListing(*this, report, areas, levels.record != 0 ? &analyser.GetCounters() : nullptr, dataLevel);
  // 13. Defect events.
  const bool wantRecords = InterestedListener(static_cast<unsigned long>(ZR_FAMILY_CORRUPTED_OBJECT_RECORD), 1ul) != 0;
  const bool wantBuffers = InterestedListener(static_cast<unsigned long>(ZR_FAMILY_CORRUPTED_BUFFER), 1ul) != 0;
  if (!defects.empty() && (wantRecords || wantBuffers)) {
    // The extent of the class registry names the object stored in each
    // defect's record, also where the record itself cannot be read.
    // Without a container the defects keep their own references; a
    // failing look-up leaves the events out.
    ZrIndexDataStreamContainer* found = nullptr;
    if (GetIndexDataStreams(found) < 0) found = nullptr;
    std::unique_ptr<ZrIndexDataStreamContainer> container(found);
    int lookedUp = 0;
    if (container != nullptr) {
      for (const CheckState::Defect& defect : defects) {
        if (defect.record == 0) continue;
        ZrRef record;
        record.id.base = defect.record;
        container->AddData(record, nullptr);
      }
      lookedUp = LookUpRecordReferences(container.get());
      if (lookedUp == kExtentNotComplete || lookedUp == ERR_ZR_RECORD_CHECKSUM) {
        ++check.extentDefects;
        lookedUp = 0;
      }
    }
    for (const CheckState::Defect& defect : defects) {
      if (lookedUp < 0) break;
      MemFile record(1024, 512);
      uint32_t length = 0;
      ZrRef ref = defect.ref;
      if (defect.record != 0) {
        {
          ZrAutoSync sync(data->GetMtObj());
          BlkMfRead(data->GetBlkh(), defect.record, length, &record, static_cast<uint8_t>(KindOf(data) | 4),
                    nullptr, nullptr, nullptr);
        }
        ZrRef key;
        key.id.base = defect.record;
        const ZrRef* entered = container != nullptr ? container->GetData(key) : nullptr;
        if (container != nullptr && entered == nullptr)
          ref = key;
        else if (entered != nullptr && !entered->IsInvalid())
          ref = *entered;
      }
      if (defect.code == kCorruptBuffer && wantBuffers) {
        // The event names the object's record by its id's base word.
        ZrRef named = ref;
        named.id.base = defect.record;
        ZrCorruptedBufferEvent event(base_, defect.code, named, &record);
        Dispatch(&event);
      } else if (wantRecords) {
        ZrCorruptedRecordEventO event(base_, defect.code, defect.record, ref, &record);
        Dispatch(&event);
      }
    }
  }
  // 14. Summary of the object counters.
  report.Write("");
  struct Counted {
    const char* label;
    uint32_t value;
  };
  const Counted lines[] = {{"total number of objects", counters.objects},
                           {"... defect objects", counters.defect},
                           {"... corrupt objects", counters.corrupt},
                           {"... ... with conflict", counters.corruptConflict},
                           {"... objects without class", counters.noClass},
                           {"... ... with conflict", counters.noClassConflict},
                           {"... objects without version", counters.noVersion},
                           {"... ... with conflict", counters.noVersionConflict},
                           {"... valid objects not in AllSet", counters.validNotInExtent},
                           {"... corrupt objects not in AllSet", counters.corruptNotInExtent}};
  auto summary = [&](const char* label, uint32_t value) {
    char text[256];
    std::snprintf(text, sizeof text, "%-33.33s : %lu", label, static_cast<unsigned long>(value));
    report.Result(text, result);
  };
  for (const Counted& line : lines)
    if (line.value != 0) summary(line.label, line.value);
  if (levels.record != 0 || levels.object != 0) {
    summary("total number of record conflicts",
            analyser.GetCounters().conflicts + analyser.GetCounters().recordsInConflict);
    summary("... possible fixable", counters.fixable);
    summary("... probably good", counters.good);
  }
  // 15. The index file: its block structure; the index services' own
  // checks of their trees answer through their status requests.
  if (result >= 0 && separateIndex) {
    if (levels.indexRecord != 0 || levels.index != 0) Inform("Checking the index file.", 0);
    BlkAnalyseObj indexAnalyser(0, levels.indexRecord & ~0x80000000u, index->GetMtObj(), nullptr);
    std::vector<BlkAnalyseItem> indexAreas;
    if (levels.indexRecord != 0) {
      Inform(PhaseText(++phase, phases).c_str(), 0);
      result = indexAnalyser.Analyse(index->GetBlkh());
      if (result < 0) return MapStorageCode(result);
      for (uint32_t n = 0; n < indexAnalyser.GetNum(); ++n) {
        BlkAnalyseItem item;
        indexAnalyser.Get(item, n);
        const uint32_t flags = CheckFlagsOf(item.kind);
        if ((flags & (kLeak | kDirtyLeak | kConflict | kCycle | kMergeable)) == 0) continue;
        indexAreas.emplace_back(item.first, item.count, flags, item.linked);
      }
      findings.conflicts += indexAnalyser.GetCounters().conflicts;
    }
    if (levels.index != 0 && base_ != nullptr && base_->IsDictionary() == 0) {
      Inform(PhaseText(++phase, phases).c_str(), 0);
      // The buckets of every application class are opened before the
      // services check the trees.
      ZrClassDict* dictionary = base_->GetDictionary();
      const int opened = dictionary != nullptr ? dictionary->OpenApplicationBuckets(base_, 2) : 0;
      if (opened < 0) {
        Inform(Printed("error %ld from OpenApplicationBuckets", static_cast<long>(opened)).c_str(), opened);
        return opened;
      }
      const int checked = WalkIndexTrees(*this, base_, ZR_INDEX_STATUS_CHECK, progress, findings.indexErrors);
      if (checked < 0) return checked;
      if (progress != nullptr) progress->ActionPending(100);
    }
    WriteListing(*this, report, indexAreas, levels.indexRecord != 0 ? &indexAnalyser.GetCounters() : nullptr,
                 levels.indexRecord);
  }
  // 16. The verdict.
  findings.areas = static_cast<uint32_t>(areas.size());
  findings.defectObjects = counters.defect;
  findings.extentDefects = counters.extentDefects;
  findings.validNotInExtent = counters.validNotInExtent;
  const std::string name = base_ != nullptr ? Text(base_->GetLogicalName()) : std::string();
  for (const ZrCheckLine& line : ZrCheckVerdict(findings, name.c_str(), result)) report.Line(line.text, line.value);
  // 17. The end event.
  if (phases > 0) {
    std::string text = "Database check finished.";
    int code = 0;
    if (result < 0)
      text = Printed("Database check finished with %d", static_cast<long>(result));
    else if (result > 0) {
      text = "Database check finished with ";
      code = result;
    }
    ZrTextMessageEvent finished{ZrString(text.c_str()), code};
    Dispatch(&finished);
  }
  report.Flush();
  return result;
}

namespace {

// The description of the record's own class version; null when the
// dictionary holds none that is a persistent class.
ZrMetaPersClass* StoredVersionClass(ZrBase* base, const ZrRecordHeader& header) {
  ZrClassDict* dictionary = base != nullptr ? base->GetDictionary() : nullptr;
  if (dictionary == nullptr) return nullptr;
  ZrMetaType* desc = nullptr;
  if (dictionary->FindDesc(desc, ZrClassId(header.classNumber, header.classVersion)) != 0 || desc == nullptr)
    return nullptr;
  ZrMetaPersClass* persClass = desc->Cast2ZrMetaPersClass();
  if (persClass == nullptr || persClass->GetClassId().version != header.classVersion) return nullptr;
  return persClass;
}

// The object scan: the start of every member of the stored image is read,
// from the last member to the first, by the description of the record's
// own class version, through `resource`. True when a start cannot be read
// or lies outside the image, or the image cannot be taken into a buffer.
// A record without the description of its version is not scanned.
bool MemberStartsFail(ZrBase* base, ZrTransactionResource* resource, MemFile& record, uint32_t prefix,
                      const ZrRecordHeader& header, const ZrRef& ref) {
  ZrMetaPersClass* persClass = StoredVersionClass(base, header);
  if (persClass == nullptr) return false;
  ZrPersClassBuffer buffer(resource, ZrDepthMode());
  if (ZrAdoptStoredRecord(buffer, record, prefix, ref.id) < 0) return true;
  bool failed = false;
  buffer.SetPos(0);
  ZrRecordHeader stored;
  if (buffer.ReadHeader(stored) != ZrRecordHeader::kSize) {
    failed = true;
  } else {
    // A passive view: it reads the table and leaves the image unchanged.
    ZrClassBuffer view(&buffer, persClass->GetVariableCount(), persClass->GetFixedTotal(), 1);
    for (uint32_t i = persClass->GetNumMemberParam(); i-- > 0 && !failed;) {
      ZrMemberParam* param = nullptr;
      if (persClass->GetMemberParam(param, static_cast<long>(i), ZrSTART) != 0 || param == nullptr) break;
      failed = view.ReadMemberStart(param->GetPosition()) < 0;
    }
  }
  ZrBufInfo* back = buffer.Abandon();
  if (back != nullptr && back->DecrementLinkCount() == 0) delete back;
  return failed;
}

// Whether the check walker finds a fault in the record's object, its
// values read through `resource`; an image that cannot be taken into a
// buffer is a fault too.
bool WalkFails(ZrBase* base, ZrTransactionResource* resource, MemFile& record, uint32_t prefix,
               const ZrRecordHeader& header, const ZrRef& ref) {
  ZrMetaPersClass* persClass = StoredVersionClass(base, header);
  if (persClass == nullptr) return false;
  ZrPersClassBuffer buffer(resource, ZrDepthMode());
  if (ZrAdoptStoredRecord(buffer, record, prefix, ref.id) < 0) return true;
  ZrCheckWalker walker(base);
  const int walked = walker(persClass, &buffer);
  ZrBufInfo* back = buffer.Abandon();
  if (back != nullptr && back->DecrementLinkCount() == 0) delete back;
  return walked < 0;
}

}  // namespace

int ZrLocalAdmin::CheckObjects(ADAM* data, uint32_t level, CheckState& counters, FILE* log) {
  std::vector<BlkAnalyseItem>& areas = counters.areas;
  std::vector<CheckState::Defect>& defects = counters.defects;
  blkh_t* blkh = data->GetBlkh();
  ZrClassDict* dictionary = base_ != nullptr ? base_->GetDictionary() : nullptr;
  ZrExcMgr* progress = base_ != nullptr ? base_->GetExcMgr(1) : nullptr;
  // From the system-index level on, every object is looked up in the extent
  // of its class through the class's bucket.
  ZrMgr* buckets = level >= ZR_CHECK_SYSTEM_INDEX ? GetZrMgr() : nullptr;
  BlkStateParam* state = nullptr;
  uint32_t total = 1;
  if (data->Status(nullptr, state) >= 0 && state != nullptr && data->Status(nullptr, state) >= 0)
    total = state->dataBlocks != 0 ? state->dataBlocks : 1;
  if (state != nullptr) data->FreeParam(state);
  // The object scan and walk read the images through the thread's
  // transaction resource of the database; without one, a transaction of
  // the check's own holds one for the object level.
  ZrTransactionResource* resource = nullptr;
  std::unique_ptr<ZrTransaction> own;
  if (level >= ZR_CHECK_OBJECT_SCAN && base_ != nullptr) {
    resource = base_->CurrentTransactionResource();
    if (resource == nullptr) {
      own.reset(new (std::nothrow) ZrTransaction());
      if (own == nullptr) return ERR_ZR_OUT_OF_MEMORY;
      const int registered = own->RegisterResource(base_, nullptr, nullptr);
      if (registered < 0) return registered;
      resource = own->GetResource(base_);
      if (resource == nullptr) return ERR_ZR_INTERNAL;
    }
  }
  ADAMIterator records(nullptr, data, KindOf(data));
  MemFile record(1024, 512);
  int reported = -1;
  uint32_t unreported = 0;
  uint32_t walked = 0;
  ZrThreadMgr* threads = base_ != nullptr ? base_->ThreadMgr() : nullptr;
  auto write = [&](const std::string& text, int value, bool withValue, bool lineBreak) {
    Inform(text.c_str(), value);
    if (log == nullptr) return;
    if (withValue)
      std::fprintf(log, "%s%s --> %d\n", lineBreak ? "\n" : "", text.c_str(), value);
    else
      std::fprintf(log, "%s\n", text.c_str());
  };
  for (;;) {
    int next = 0;
    {
      ZrAutoSync sync(data->GetMtObj());
      next = records.Next();
    }
    if (next == BKS_END_OF_FILE) return 0;
    if (next < 0) return MapStorageCode(next);
    if (++walked % 4 == 0) ZrReleaseControlTemporary(threads, "ObjectLevelAnalyse::Analyse");
    const uint32_t id = records.id;
    // Progress.
    const int percent = static_cast<int>(static_cast<uint64_t>(id) * 100 / total);
    if (percent != reported || ++unreported >= kUnreportedLimit) {
      reported = percent;
      unreported = 0;
      if (progress != nullptr && progress->ActionPending(static_cast<short>(percent > 100 ? 100 : percent)) != 0)
        return kStopped;
    }
    const bool internal = IsInternalRecord(id);
    uint32_t length = 0;
    int read = 0;
    {
      ZrAutoSync sync(data->GetMtObj());
      read = BlkMfRead(blkh, id, length, &record, KindOf(data), nullptr, nullptr, nullptr);
    }
    if (read == BKS_END_OF_FILE) return 0;
    const int code = read < 0 ? MapStorageCode(read == BLK_CHECKSUM ? ERR_ZR_RECORD_CHECKSUM : read) : 0;
    if (internal) {
      if (code == ERR_ZR_RECORD_CHECKSUM &&
          InterestedListener(static_cast<unsigned long>(ZR_FAMILY_CORRUPTED_INTERNAL_RECORD), 1ul) != 0) {
        ZrCorruptedRecordEvent event(base_, ERR_ZR_RECORD_CHECKSUM, id, 0, ZR_FAMILY_CORRUPTED_INTERNAL_RECORD,
                                     &record);
        Dispatch(&event);
      }
      continue;
    }
    // The record's own area, unless the analyser holds one with its block.
    uint32_t flags = 0x14;
    BlkAnalyseItem* held = nullptr;
    for (BlkAnalyseItem& area : areas)
      if (area.Contains(id)) held = &area;
    const bool conflicts = held != nullptr && (held->kind & kConflict) != 0;
    const bool distributed = records.GetTailNumCluster() != 0;
    ZrRef ref;
    bool finding = false;
    bool corrupt = false;
    // The extent entry: 0 not looked up, 1 in the extent, 2 under another
    // record (`elsewhere`), 3 with another class, 4 absent.
    int extent = 0;
    uint32_t elsewhere = 0;
    ZrRef entered;
    std::string className;
    const char* classKind = "no class";
    if (code < 0) {
      write(Printed("unable to read record : #%ld", static_cast<long>(id)), code, true, true);
      if (code == ERR_ZR_RECORD_CHECKSUM) flags |= kChecksum;
      ++counters.defect;
      defects.push_back(CheckState::Defect{id, ref, code});
      finding = true;
    } else {
      ++counters.objects;
      const uint32_t prefix = blkh->recHdSize;
      unsigned char image[ZrRecordHeader::kSize];
      if (static_cast<uint32_t>(record.GetSize()) < prefix + ZrRecordHeader::kSize ||
          record.Get(image, static_cast<int32_t>(prefix), ZrRecordHeader::kSize) != static_cast<int32_t>(ZrRecordHeader::kSize)) {
        flags |= kCorruptObject;
        corrupt = true;
        ++counters.corrupt;
        if (conflicts) ++counters.corruptConflict;
        ++counters.defect;
        defects.push_back(CheckState::Defect{id, ref, kCorruptBuffer});
        finding = true;
      } else {
        ZrRecordHeader header;
        ZrReadRecordHeader(&header, image);
        ref = header.GetRef();
        ZrBucket* holder = nullptr;
        ZrLocalBucket* bucket = nullptr;
        if (buckets != nullptr && buckets->GetBucket(header.GetRef().classId, holder, 1) >= 0)
          bucket = dynamic_cast<ZrLocalBucket*>(holder);
        if (bucket != nullptr) {
          entered = header.GetRef();
          if (bucket->RefreshObjRef(nullptr, entered) < 0) {
            extent = 4;
            flags |= kNotInExtent;
          } else if (entered.id.base != id) {
            extent = 2;
            elsewhere = entered.id.base;
            flags |= kWrongRecord;
          } else if (entered.classId.number != header.classNumber) {
            extent = 3;
            flags |= kWrongClassNumber;
          } else if (entered.classId.version != header.classVersion) {
            extent = 3;
            flags |= kWrongClassVersion;
          } else {
            extent = 1;
          }
          if (extent > 1) {
            ++counters.extentDefects;
            finding = true;
          }
        }
        ref.id.low = id;
        if (level >= ZR_CHECK_SCHEMA && dictionary != nullptr) {
          ZrMetaTypeHandle* handle = nullptr;
          int found = dictionary->GetClassDesc(handle, static_cast<unsigned long>(header.classNumber));
          if (found < 0 || handle == nullptr) {
            flags |= kNoClass;
            ++counters.noClass;
            if (conflicts) ++counters.noClassConflict;
            ++counters.defect;
            defects.push_back(CheckState::Defect{id, ref, found < 0 ? found : ERR_ZR_NO_CLASS});
            finding = true;
          } else {
            ZrMetaType* known = handle->GetClassDesc();
            if (known != nullptr) className = Text(known->GetName());
            ZrMetaType* exact = nullptr;
            if (dictionary->FindDesc(exact, ZrClassId(header.classNumber, header.classVersion)) != 0 ||
                exact == nullptr) {
              // The class number is known, this version of it is not.
              classKind = "no version :";
              flags |= kNoVersion;
              ++counters.noVersion;
              if (conflicts) ++counters.noVersionConflict;
              ++counters.defect;
              defects.push_back(CheckState::Defect{id, ref, ERR_ZR_NO_CLASS});
              finding = true;
            } else {
              classKind = "class :";
            }
          }
          if (std::strcmp(classKind, "class :") == 0) {
            // The object scan reads every member's start; the object walk
            // then reads the image member by member, both by the
            // description of the record's own class version.
            if (level >= ZR_CHECK_OBJECT_SCAN &&
                (MemberStartsFail(base_, resource, record, prefix, header, ref) ||
                 (level >= ZR_CHECK_OBJECT_WALK && WalkFails(base_, resource, record, prefix, header, ref)))) {
              flags |= kCorruptObject;
              corrupt = true;
              ++counters.corrupt;
              if (conflicts) ++counters.corruptConflict;
              ++counters.defect;
              defects.push_back(CheckState::Defect{id, ref, kCorruptBuffer});
              finding = true;
            }
          }
        }
      }
    }
    if (conflicts) finding = true;
    if (finding) {
      ZrString printed;
      ref.PrintToZrString(printed, nullptr);
      char line[512];
      std::snprintf(line, sizeof line, "%s, %s %s (v%d)", Text(printed).c_str(), classKind, className.c_str(),
                    static_cast<int>(ref.classId.version));
      write(line, code, false, false);
      std::string detail;
      auto add = [&](const char* part) {
        if (!detail.empty()) detail += ", ";
        detail += part;
      };
      if (conflicts) add("has conflicts");
      if (corrupt || code < 0) add("is corrupt");
      char text[128];
      switch (extent) {
        case 1: add("is in AllSet"); break;
        case 2:
          std::snprintf(text, sizeof text, "is in AllSet but with secid : %lu", static_cast<unsigned long>(elsewhere));
          add(text);
          break;
        case 3:
          std::snprintf(text, sizeof text, "is in AllSet but with class id : %uv%u",
                        static_cast<unsigned>(entered.classId.number), static_cast<unsigned>(entered.classId.version));
          add(text);
          break;
        case 4: add("is NOT in AllSet"); break;
        default: break;
      }
      const bool absent = extent == 4;
      // Absent from the extent or entered there under another record: a
      // corrupt or classless object counts among the corrupt ones.
      if (absent || extent == 2) {
        if (corrupt || (flags & kNoClass) != 0)
          ++counters.corruptNotInExtent;
        else
          ++counters.validNotInExtent;
      }
      if (absent && (conflicts || corrupt)) {
        ++counters.fixable;
        add("could be cleaned");
      } else if (extent != 0 && !absent && conflicts && !corrupt) {
        ++counters.good;
      }
      if (code < 0)
        write("    " + detail, code, true, false);
      else
        write("    " + detail, 0, false, false);
      if (held != nullptr) {
        held->kind |= flags;
      } else {
        BlkAnalyseItem area(id, records.GetNumCluster() - records.GetTailNumCluster(),
                            flags | (distributed ? kDistributed : kCompact), 0);
        size_t at = 0;
        while (at < areas.size() && areas[at].first < id) ++at;
        areas.insert(areas.begin() + static_cast<long>(at), area);
      }
    }
  }
}

int ZrLocalAdmin::Convert2DupTree() {
  if (base_ == nullptr) return ERR_ZR_NOT_OPEN;
  if (base_->IsDictionary() != 0) return 0;
  // The conversion rewrites every positional index: exclusive access only,
  // under the writer lock, with the trees of every application class open.
  if (base_->GetOpenMode() != 4) return ERR_ZR_MASTER_NOT_EXCLUSIVE;
  MTXChecker writer("ZrLocalAdmin::Convert2DupTree", 1, base_);
  ZrClassDict* dictionary = base_->GetDictionary();
  const int opened = dictionary != nullptr ? dictionary->OpenApplicationBuckets(base_, 2) : 0;
  if (opened < 0) {
    Inform(Printed("error %ld from OpenApplicationBuckets", static_cast<long>(opened)).c_str(), opened);
    return opened;
  }
  ZrRootBlock* root = GetRootBlock();
  int result = root != nullptr ? root->SetConvert2DupTree(1) : ERR_ZR_NOT_OPEN;
  if (result < 0) return result;
  CheckReport report(*this);
  report.Open();
  const std::string started = "Convert2DupTree started at " + NowText() + " ";
  report.Line(started, 0);
  ZrTextMessageEvent startEvent{ZrString(started.c_str()), 0};
  Dispatch(&startEvent);
  if (base_->GetExcept() != nullptr) base_->GetExcept()->ResetPending(0);
  ZrExcMgr* progress = base_->GetExcMgr(1);
  uint32_t errors = 0;
  result = WalkIndexTrees(*this, base_, ZR_INDEX_STATUS_CONVERT, progress, errors);
  const std::string finished = "Convert2DupTree finished at " + NowText() + " ";
  report.Line(finished, result);
  ZrTextMessageEvent endEvent{ZrString(finished.c_str()), result};
  Dispatch(&endEvent);
  if (progress != nullptr) progress->ActionPending(100);
  return result;
}
