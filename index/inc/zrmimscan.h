// The index range scan behind the service's query: for each bound of a
// query the tree is walked in the transaction's view from the lower key (a
// non-inclusive one skips every value of an equal key) to the upper key,
// every entry checked against the caller's filter and added to its results.
// It reports progress, stops on the caller's request or when the service is
// stopping (-2000), yields every `indexedQueryConcurrency` entries, and
// leaves the scan state -1 (error), 2 (warnings) or 3.
#ifndef ZRMIMSCAN_H
#define ZRMIMSCAN_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class TransactionMIM;
class XWalkHold;
class ZrTransactionResource;

// Flags of a bound key.
const uint16_t ZR_BOUND_INCLUSIVE = 0x1;
const uint16_t ZR_BOUND_LESS = 0x2;
const uint16_t ZR_BOUND_GREATER = 0x4;
// The answer of a stopped scan.
const int ZR_SCAN_STOPPED = -2000;
// The compare warning of a source-list entry.
const int ZR_SCAN_WARNING = 2101;

struct ZrMimScanBound {
  const unsigned char* lower = nullptr;  // null: from the first entry
  uint32_t lowerLength = 0;
  uint16_t lowerFlags = 0;
  const unsigned char* upper = nullptr;  // null: to the last entry
  uint32_t upperLength = 0;
  uint16_t upperFlags = 0;
};

// What the query supplies.
struct ZrMimScanStats;
// Entries one after the other: the first key and value, their strides
// (0: the one key throughout) and widths, and their number.
struct ZrMimScanStretch {
  const unsigned char* key;
  size_t keyStride;
  uint32_t keyLength;
  const unsigned char* data;
  size_t stride;
  uint32_t dataLength;
  uint32_t count;
};
class ZrMimScanSink {
 public:
  virtual ~ZrMimScanSink();
  // The number of entries of the tree.
  virtual void Total(uint32_t count);
  // Entries checked so far; non-zero stops the scan.
  virtual int Progress(uint32_t count);
  // Before the first entry of bound `index` is looked at.
  virtual void BeginBound(size_t index);
  // Whether the entry is a candidate (source list, class) and matches the
  // filter: 0 not a candidate, 1 a candidate that does not match, 2 a
  // match; negative: an error that ends the scan.
  virtual int Match(const unsigned char* key, uint32_t keyLength, const unsigned char* data, uint32_t dataLength);
  // Adds a result; non-zero: a duplicate. `warning` may be set to 2101.
  virtual int Add(const unsigned char* key, uint32_t keyLength, const unsigned char* data, uint32_t dataLength,
                  int& warning) = 0;
  // After bound `index` ended with `result` (the counters so far).
  virtual void EndBound(size_t index, int result, const ZrMimScanStats& stats);
  // Lets other threads run.
  virtual void Yield();
  // One entry within the upper key, counted in `stats`: the progress
  // report and the stop checks, the check and the add (ZrMimScanTake); 0
  // goes on, else the answer that ends the scan. A sink of a final type
  // may take it through ZrMimScanTake over its own type, so that the
  // calls of one entry are one.
  virtual int Take(const unsigned char* key, uint32_t keyLength, const unsigned char* data, uint32_t dataLength,
                   ZrMimScanStats& stats);
  // The entries of a stretch within the upper key, each taken as Take
  // takes it (ZrMimScanTakeRun): `visited` the entries taken, the last
  // one included; 0 goes on, else the answer of the entry that ends the
  // scan. `due` is set where the entries checked reach a yield
  // (`checked & mask` is 0), which ends the stretch there.
  virtual int TakeRun(const ZrMimScanStretch& stretch, uint32_t mask, uint32_t& visited, bool& due,
                      ZrMimScanStats& stats);
  // Whether the takes of the current bound (keys of `keyLength`) call
  // nothing outside the index and the results but Progress, and that one
  // outside the walk's hold (XWalkHold::Outside over `walkHold`) where it
  // may reach the application: the walk then holds the tree's node cache
  // and file throughout, so that its node reads take no lock each.
  virtual bool TakesHeld(uint32_t keyLength) const;

  // The walk's hold while takes run inside a held walk; else null.
  XWalkHold* walkHold = nullptr;
};

// Match answers.
const int ZR_SCAN_NO_CANDIDATE = 0;
const int ZR_SCAN_NO_MATCH = 1;
const int ZR_SCAN_MATCH = 2;

struct ZrMimScanStats {
  uint32_t total = 0;
  uint32_t checked = 0;
  uint32_t compares = 0;
  uint32_t hits = 0;
  uint32_t duplicates = 0;
  uint32_t warnings = 0;
  uint32_t yields = 0;
  int16_t scanState = 0;
};

int ZrMimIndexScan(TransactionMIM& manager, ZrTransactionResource* resource, int tree,
                   const std::vector<ZrMimScanBound>& bounds, ZrMimScanSink& sink, ZrMimScanStats& stats);

// The top-level setting "indexedQueryConcurrency" (default 512), read once.
uint32_t ZrMimQueryConcurrency();

// The service's stop flag: set on a server stop, or by SIGTERM once the
// handler is installed.
bool ZARN_Service_hasStopped();
// The same inline, for a scan that asks it for every entry.
extern std::atomic<bool> zrMimServiceStopped;
inline bool ZrMimServiceStopped() { return zrMimServiceStopped.load(); }
void ZrMimSetServiceStopped(bool stopped);
// Installs a SIGTERM handler that sets the stop flag (and then runs the
// handler that was there before, when it was a function).
void ZrMimStopOnSigterm();

// The scan's take of one entry within the upper key over `sink`.
template <typename Sink>
inline int ZrMimScanTake(Sink& sink, const unsigned char* key, uint32_t keyLength, const unsigned char* data,
                         uint32_t dataLength, ZrMimScanStats& stats) {
  if (sink.Progress(stats.checked) != 0 || ZrMimServiceStopped()) return ZR_SCAN_STOPPED;
  ++stats.checked;
  const int match = sink.Match(key, keyLength, data, dataLength);
  if (match < 0) return match;
  if (match != ZR_SCAN_NO_CANDIDATE) ++stats.compares;
  if (match == ZR_SCAN_MATCH) {
    int warning = 0;
    if (sink.Add(key, keyLength, data, dataLength, warning) != 0) {
      ++stats.duplicates;
    } else {
      ++stats.hits;
      if (warning == ZR_SCAN_WARNING) ++stats.warnings;
    }
  }
  return 0;
}

// The scan's take of a stretch within the upper key over `sink`.
template <typename Sink>
inline int ZrMimScanTakeRun(Sink& sink, const ZrMimScanStretch& stretch, uint32_t mask, uint32_t& visited, bool& due,
                            ZrMimScanStats& stats) {
  for (uint32_t i = 0; i < stretch.count; ++i) {
    visited = i + 1;
    const int taken = ZrMimScanTake(sink, stretch.key + i * stretch.keyStride, stretch.keyLength,
                                    stretch.data + i * stretch.stride, stretch.dataLength, stats);
    if (taken != 0) return taken;
    if ((stats.checked & mask) == 0) {
      due = true;
      return 0;
    }
  }
  return 0;
}

#endif
