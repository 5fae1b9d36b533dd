// The index range scan: positioning on the lower key, the walk to the upper
// key with filter, progress, stop and yield, and the scan state.
#include "zrmimscan.h"

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "idxerrcodes.h"
#include "tmim.h"
#include "xfile.h"
#include "xobjmgr.h"
#include "zrconfig.h"

namespace {

const uint32_t kMaxKey = 254;
const uint32_t kDefaultConcurrency = 512;

struct sigaction previous {};

void OnSigterm(int signal) {
  zrMimServiceStopped.store(true);
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr)
    previous.sa_handler(signal);
}

}  // namespace

ZrMimScanSink::~ZrMimScanSink() = default;
void ZrMimScanSink::Total(uint32_t) {}
int ZrMimScanSink::Progress(uint32_t) { return 0; }
void ZrMimScanSink::BeginBound(size_t) {}
int ZrMimScanSink::Match(const unsigned char*, uint32_t, const unsigned char*, uint32_t) { return ZR_SCAN_MATCH; }
void ZrMimScanSink::EndBound(size_t, int, const ZrMimScanStats&) {}
void ZrMimScanSink::Yield() {}
int ZrMimScanSink::Take(const unsigned char* key, uint32_t keyLength, const unsigned char* data, uint32_t dataLength,
                        ZrMimScanStats& stats) {
  return ZrMimScanTake(*this, key, keyLength, data, dataLength, stats);
}
bool ZrMimScanSink::TakesHeld(uint32_t) const { return false; }
int ZrMimScanSink::TakeRun(const ZrMimScanStretch& stretch, uint32_t mask, uint32_t& visited, bool& due,
                           ZrMimScanStats& stats) {
  return ZrMimScanTakeRun(*this, stretch, mask, visited, due, stats);
}

std::atomic<bool> zrMimServiceStopped{false};

bool ZARN_Service_hasStopped() { return ZrMimServiceStopped(); }

void ZrMimSetServiceStopped(bool value) { zrMimServiceStopped.store(value); }

void ZrMimStopOnSigterm() {
  struct sigaction action {};
  action.sa_handler = OnSigterm;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, &previous);
}

uint32_t ZrMimQueryConcurrency() {
  static const uint32_t value = [] {
    ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
    if (config == nullptr) return kDefaultConcurrency;
    char buffer[1025] = "";
    const char* text = buffer;
    const char* top[] = {nullptr};
    if (config->Get("indexedQueryConcurrency", text, top) != 0) return kDefaultConcurrency;
    const long parsed = std::atol(buffer);
    return parsed > 0 ? static_cast<uint32_t>(parsed) : kDefaultConcurrency;
  }();
  return value;
}

int ZrMimIndexScan(TransactionMIM& manager, ZrTransactionResource* resource, int tree,
                   const std::vector<ZrMimScanBound>& bounds, ZrMimScanSink& sink, ZrMimScanStats& stats) {
  stats = ZrMimScanStats();
  stats.scanState = 1;
  IM* im = manager.GetMIM().Tree(tree);
  if (im == nullptr) {
    stats.scanState = -1;
    return ERR_X_TREE_NUMBER;
  }
  const idxmgm_t& layout = *im->Tree();
  const uint32_t keyWidth = layout.keyLength;
  const uint32_t firstWidth =
      layout.memberCount > 1 && (layout.members[0].type & X_MEMBER_HEADER) ? layout.members[1].width : keyWidth;
  const uint32_t dataWidth = layout.dataLength;
  const uint32_t mask = ZrMimQueryConcurrency() - 1;
  // The tree's own compare, as the manager's compare of keys takes it.
  const XKeyCompare* keys = im->Keys();
  stats.total = manager.NumberOfEntries(resource, tree);
  sink.Total(stats.total);
  int result = 0;
  unsigned char key[256], data[256];
  XWalkHold hold;
  for (size_t j = 0; j < bounds.size(); ++j) {
    const ZrMimScanBound& bound = bounds[j];
    sink.BeginBound(j);
    const bool held = sink.TakesHeld(keyWidth);
    transaction_cru_t cursor;
    uint32_t keyLength = sizeof key, dataLength = sizeof data;
    int at;
    if (bound.lower != nullptr) {
      unsigned char lower[kMaxKey] = {};
      uint32_t lowerLength = bound.lowerLength > keyWidth ? keyWidth : bound.lowerLength;
      std::memcpy(lower, bound.lower, lowerLength);
      if (lowerLength < firstWidth) lowerLength = keyWidth;  // zero-padded
      uint32_t found = sizeof data;
      at = manager.SearchData(resource, tree, cursor, lowerLength, lower, found, data, 0, 0, 0);
      if (at == 0 || at == ERR_X_NOT_FOUND) {
        const bool equal = at == 0;
        keyLength = sizeof key;
        dataLength = sizeof data;
        at = manager.GetKey(cursor, keyLength, key);
        if (at == 0) {
          dataLength = static_cast<uint32_t>(cursor.data.size());
          std::memcpy(data, cursor.data.data(), dataLength);
        }
        // Not inclusive: every value of an equal key is skipped.
        while (at == 0 && equal && (bound.lowerFlags & ZR_BOUND_INCLUSIVE) == 0 &&
               manager.GetMIM().CompareKeys(tree, keyLength, key, lowerLength, lower, 0) == 0) {
          int32_t steps = 1;
          keyLength = sizeof key, dataLength = sizeof data;
          at = manager.Step(resource, cursor, steps, keyLength, key, dataLength, data);
        }
      }
    } else {
      at = manager.First(resource, tree, cursor, keyLength, key, dataLength, data);
    }
    // One entry: 0 goes on, 1 ends the bound before it (beyond the upper
    // key), else the answer that ends the scan.
    auto beyond = [&](const unsigned char* entryKey, uint32_t entryKeyLength) {
      if (bound.upper == nullptr) return false;
      int order = keys != nullptr
                      ? (*keys)(entryKey, entryKeyLength, bound.upper, bound.upperLength, true)
                      : manager.GetMIM().CompareKeys(tree, entryKeyLength, entryKey, bound.upperLength, bound.upper, 1);
      return order > 0 || (order == 0 && (bound.upperFlags & ZR_BOUND_INCLUSIVE) == 0);
    };
    auto take = [&](const unsigned char* entryKey, uint32_t entryKeyLength, const unsigned char* entryData,
                    uint32_t entryDataLength) {
      if (beyond(entryKey, entryKeyLength)) return 1;
      return sink.Take(entryKey, entryKeyLength, entryData, entryDataLength, stats);
    };
    // Entries are read on leaf by leaf while the tree allows it; the walk
    // stops for every yield, which lets other threads change the tree.
    bool walking = true;
    int taken = 0;
    bool due = false;
    // Whether a whole key of one member is compared with the whole upper
    // key: the same for every stretch of the bound.
    const bool wholeUpper = bound.upper != nullptr && XKeyCompare(layout).WholeFor(keyWidth, bound.upperLength);
    const XValueVisitor walked = [&](const XValueRun& run, uint32_t& visited) {
      // Where a whole key of one member is compared with a whole upper
      // key, the compare is the tree's own order: when the stretch's last
      // key is within the upper key, so is every key before it. A stretch
      // of a key's list has the one key throughout, and a stretch of one
      // entry (a key between two keys with lists) is checked on that entry,
      // as its take would check it: it joins the sink's stretches too.
      bool within = bound.upper == nullptr;
      if (!within && run.count > 0 && (run.count == 1 || run.keyStride == 0 || wholeUpper))
        within = !beyond(run.key + static_cast<size_t>(run.count - 1) * run.keyStride, keyWidth);
      if (within) {
        const ZrMimScanStretch stretch{run.key, run.keyStride, keyWidth, run.value, run.stride, dataWidth, run.count};
        bool reached = false;
        taken = sink.TakeRun(stretch, mask, visited, reached, stats);
        if (taken != 0) return false;
        due = reached;
        return !reached;
      }
      for (uint32_t i = 0; i < run.count; ++i) {
        visited = i + 1;
        const unsigned char* entryKey = run.key + static_cast<size_t>(i) * run.keyStride;
        const unsigned char* entryValue = run.value + static_cast<size_t>(i) * run.stride;
        taken = take(entryKey, keyWidth, entryValue, dataWidth);
        if (taken != 0) return false;
        due = (stats.checked & mask) == 0;
        if (due) return false;
      }
      return true;
    };
    while (at == 0) {
      if ((taken = take(key, keyLength, data, dataLength)) != 0) break;
      due = (stats.checked & mask) == 0;
      for (;;) {
        if (due) {
          ++stats.yields;
          sink.Yield();
        }
        if (!walking) break;
        due = false;
        sink.walkHold = held ? &hold : nullptr;
        const int read = manager.WalkValues(resource, cursor, walked, sink.walkHold);
        sink.walkHold = nullptr;
        if (taken != 0) break;
        if (read == ERR_ZR_NOT_IMPLEMENTED) walking = false;
        if (read != 0) {
          if (read != ERR_ZR_NOT_IMPLEMENTED) at = read;
          break;
        }
        // Stopped for a yield, or before a key with a list of values.
        if (!due) break;
      }
      if (taken != 0 || at != 0) break;
      int32_t steps = 1;
      keyLength = sizeof key, dataLength = sizeof data;
      at = manager.Step(resource, cursor, steps, keyLength, key, dataLength, data);
    }
    if (taken < 0) at = taken;
    // The end of the tree (or a start beyond it) ends the bound without error.
    const int ended = at < 0 && at != ERR_X_NOT_FOUND ? at : 0;
    sink.EndBound(j, ended, stats);
    if (ended < 0) {
      result = ended;
      break;
    }
  }
  stats.scanState = result < 0 ? -1 : stats.warnings != 0 ? 2 : 3;
  return result;
}
