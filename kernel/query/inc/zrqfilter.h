// The filters of bucket cursors: a cursor over a class extent may carry a
// key range of one positional index (ZrSelectRangeData) or a whole query
// (ZrFilterData), so that moving it only stops on objects that satisfy the
// condition. A query filter walks the ranges its index bounds give, tests
// each entry on the index key first and loads the object only when the key
// cannot decide (the filtered index seek); without bounds it walks the
// extent. The walks, the object test and the lock are reached through
// ZrFilterSeekDoor, which the local bucket fills in over its index
// services and tests fill in over lists of their own.
#ifndef ZRQFILTER_H
#define ZRQFILTER_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zrbuckcru.h"
#include "zrobjid.h"
#include "zrqvalues.h"

class ZrBucketCru;
class ZrDerivedList;
class ZrFilterData;
class ZrIdxTrees;
class ZrLocalBucket;
class ZrMetaClass;
class ZrQPlan;
class ZrQProgress;
class ZrQTElem;
class ZrQTree;
class ZrSelectRangeData;
class ZrTreeBounds;
class ZrTypeMgr;

// `filteredSeekConcurrency` (top level, default 128), read once per
// process: the lock is given up whenever the entry counter ANDed with the
// value minus one is 0. Tests set it back to unread.
int32_t ZrFilteredSeekConcurrency();
void ZrResetFilterSettings();

// Settings word of a filter.
constexpr uint16_t kZrFilterSortingAllowed = 0x1;
constexpr uint16_t kZrFilterOwnIndexOnly = 0x8;
constexpr uint16_t kZrFilterRangeSelection = 0x10;
// Flag of ZrFilterData: the condition tree is not owned.
constexpr uint16_t kZrFilterTreeBorrowed = 0x10;

// Modes of a filtered seek.
constexpr int kZrSeekFromStart = 0;
constexpr int kZrSeekFromCurrent = 1;
constexpr int kZrSeekFromEnd = 2;

// One entry reached by a walk: the key bytes (empty on the extent) and the
// object's reference.
struct ZrFilterEntry {
  std::vector<unsigned char> key;
  ZrRef ref;
};

// What a filtered seek needs of the bucket that serves it. Index -2 is the
// extent (its entries carry no key).
class ZrFilterSeekDoor {
 public:
  virtual ~ZrFilterSeekDoor();
  // Positions the walk of `index` on the first entry whose key is not below
  // `key` (null: the first entry, or with `backwards` the last) and reads
  // it: 0, or -2005 when there is none.
  virtual int Position(int16_t index, const unsigned char* key, uint32_t length, int backwards,
                       ZrFilterEntry& entry) = 0;
  // One entry further in the direction: 0 or -2005.
  virtual int Step(int16_t index, int backwards, ZrFilterEntry& entry) = 0;
  // Puts the walk back onto an entry it reached before: 0 or -2005. The
  // default positions on the key and steps to the reference.
  virtual int Resume(int16_t index, const ZrFilterEntry& at, ZrFilterEntry& entry);
  // Drops the walk's cursor of the index.
  virtual void Drop(int16_t index);
  // The index's key order: below 0, 0 or above 0.
  virtual int CompareKeys(int16_t index, const unsigned char* left, uint32_t leftLength, const unsigned char* right,
                          uint32_t rightLength) = 0;
  // Loads the entry's object and evaluates `tree` on it (no lock, no
  // watch): `matched` 1 or 0; the answer is 0, a warning or an error.
  virtual int TestObject(ZrQTElem* tree, ZrQListEntry& entry, int& matched) = 0;
  // The objects a walk of the index may visit (the extent's count for -2).
  virtual uint32_t Count(int16_t index, int& error) = 0;
  // Gives the database lock up for a moment.
  virtual void ReleaseControlTemporary(const char* label) = 0;
  // A percent value of a long seek without progress object; non-zero
  // cancels.
  virtual int ActionPending(int16_t percent);
  virtual unsigned short HasStopped();
  // The name of an index and of a class for the traces.
  virtual std::string IndexName(int16_t index);
  virtual std::string ClassName(const ZrClassId& classId);
  virtual ZrTypeMgr* Types();
};

// What a filter records about its seeks: the compares, hits and hits with
// warnings, the total, and the texts of the first range's bounds.
class ZrQFilterStatistic {
 public:
  ZrQFilterStatistic(uint16_t level, std::string indexName) : level(level), index(std::move(indexName)) {}
  // The bounds as texts (at trace level 3 or below "???" for both).
  void SetBounds(const ZrTreeBounds& bounds, ZrTypeMgr* types, char keyType);
  // "    compares    : " compares " of " total "\n    num of hits : " ...
  std::string Print() const;

  uint16_t level;
  std::string index;
  std::string lower = "<nil>";
  std::string upper = "<nil>";
  unsigned long total = 0;
  unsigned long compares = 0;
  unsigned long hits = 0;
  unsigned long warnings = 0;
};

// The text of one bound: the key through the type manager (or "<nil>"),
// then "<", ">" or "=" for its kind and " ".
std::string ZrQBoundText(const unsigned char* key, uint32_t length, uint16_t kind, ZrTypeMgr* types, char keyType);

// The base of the filter records a cursor owns.
class ZrBaseFilterData : public ZrCursorFilter {
 public:
  ZrBaseFilterData(ZrLocalBucketCru* cursor, uint16_t settings);
  ~ZrBaseFilterData() override;
  virtual ZrSelectRangeData* cast2ZrSelectRangeData() { return nullptr; }
  virtual ZrFilterData* cast2ZrFilterData() { return nullptr; }
  // The filter's class is the extent's, narrowed to `queryClass` when
  // that is another class (the derived-class list is built then, through
  // `door`'s bucket when given).
  void Narrow(const ZrClassId& extentClass, const ZrClassId& queryClass, ZrMetaClass* queryMeta);
  // 1 when the reference is valid and its class in the filter's scope.
  unsigned short InScope(const ZrRef& ref) const;

  ZrLocalBucketCru* cursor;
  ZrClassId classId;
  std::unique_ptr<ZrDerivedList> derived;
  ZrLocalBucket* bucket = nullptr;
  uint16_t settings;
  uint32_t stamp = 0;
};

// A key range selected on the cursor's own index. The index service walks
// the range with both bounds included; an exclusive bound is kept here,
// and the record then moves the cursor past the keys equal to it.
class ZrSelectRangeData : public ZrBaseFilterData {
 public:
  ZrSelectRangeData(ZrLocalBucketCru* cursor, uint16_t settings);
  ~ZrSelectRangeData() override;
  ZrSelectRangeData* cast2ZrSelectRangeData() override { return this; }
  unsigned short MovesCursor() const override { return !lowerExcluded.empty() || !upperExcluded.empty() ? 1 : 0; }
  unsigned short SelectsRange() const override { return 1; }
  // Mode 0 from the first entry of the range, 1 from the current one, 2
  // from the last; -2005 outside the range.
  int Seek(ZrLocalBucketCru* cursor, int32_t offset, int mode, int step, ZrRef& ref) override;

  uint32_t word1 = 0;
  uint32_t word2 = 0;
  std::vector<unsigned char> lowerExcluded;  // the key of an exclusive lower bound
  std::vector<unsigned char> upperExcluded;  // the key of an exclusive upper bound
  // The bounds are leading components of a compound key, each as wide as
  // its component: every key that begins with a bound equals it.
  bool leadingComponents = false;
};

// Where the last successful seek stopped.
struct ZrFilterSeekState {
  bool valid = false;
  long index = 0;  // of the bounds' indexes
  long range = 0;  // of that index's ranges
  ZrFilterEntry at;
  uint16_t keyLengths[2] = {0, 0};
  char keyType = 0;
  int16_t keyLimit = -1;
};

class ZrFilterData : public ZrBaseFilterData {
 public:
  ZrFilterData(ZrLocalBucketCru* cursor, uint16_t settings);
  ~ZrFilterData() override;
  ZrFilterData* cast2ZrFilterData() override { return this; }

  // Takes the tree (owned unless `borrowed`) and, when its root is
  // answered by an index, the bounds collected into `bounds` (null: the
  // extent is walked). The total becomes what the filter may visit.
  int Install(ZrQTElem* root, std::unique_ptr<ZrIdxTrees> bounds, unsigned short borrowed,
              std::unique_ptr<ZrFilterSeekDoor> door, uint16_t trace);

  // Moves the owning cursor: the bucket's seek with match flag 1.
  int Seek(ZrLocalBucketCru* cursor, int32_t offset, int mode, int step, ZrRef& ref) override;
  // An entry a key search found: its object decides on the whole tree.
  int PassesFound(const ZrRef& ref) override;
  // A key search left the owning cursor on an object that passes: the
  // seek's position becomes the entry the filter's walk delivers that
  // object at, so that the next move goes on from it.
  int Reached(ZrLocalBucketCru* cursor, const unsigned char* key, uint32_t keyLength, const ZrRef& ref) override;

  // The filtered seek: the entry `count` matches away from the start
  // (mode 0), the current entry (1) or the end (2), in `entry`. 0, -2005
  // at the end, -2000 when cancelled, or an error; a warning of the match
  // (2017, 2041) with the entry.
  int FilteredSeek(int32_t count, int mode, ZrQListEntry& entry, unsigned short matchFlag, unsigned short planFlag,
                   ZrQProgress* progress, ZrQFilterStatistic* statistic);

  // The match of one entry with its key.
  int match(ZrQTree* first, ZrQTree* last, ZrQTree* covering, ZrQListEntry& entry, const unsigned char* key,
            uint32_t keyLength, int& error, unsigned short flag);
  static int _match(ZrFilterSeekDoor* door, ZrQTree* first, ZrQTree* last, ZrQTree* covering, ZrQTElem* root,
                    ZrQListEntry& entry, const unsigned char* key, uint32_t keyLength, const ZrBaseFilterData* scope,
                    int& error, uint16_t sortCount, const ZrQSortValueDesc* descs, unsigned short flag);

  ZrFilterSeekDoor* Door() const { return door_.get(); }
  ZrIdxTrees* Bounds() const { return bounds_.get(); }
  ZrQTElem* Tree() const { return tree_; }
  const ZrFilterSeekState& State() const { return state_; }

  uint16_t flags = 0;
  uint16_t trace = 0;
  uint16_t sortCount = 0;
  ZrQSortValueDesc* sortDescs = nullptr;  // not owned
  std::unique_ptr<ZrQPlan> plan;          // the plan that optimised the tree (its root detached)
  uint32_t total = 0;                     // objects the filter may visit
  uint32_t position = 0;                  // where the last seek stopped
  unsigned long entriesExamined = 0;      // every entry a seek looked at (the lock's counter)

 private:
  class Walk;
  ZrQTElem* tree_ = nullptr;
  std::unique_ptr<ZrIdxTrees> bounds_;
  std::unique_ptr<ZrFilterSeekDoor> door_;
  ZrFilterSeekState state_;
  void Place(long i, long r, const ZrFilterEntry& at);
  // While set (an object's identity), a seek matches only the entries of
  // that object: the walk that finds where the filter delivers it.
  uint64_t seekTarget_ = 0;
  std::vector<unsigned char> keyBuffer_;
  // Over several indexes joined by or, the objects whose keys lie in the
  // ranges of the indexes before index i (earlier_[i]), gathered when a
  // seek first reaches index i: an object is delivered by the first index
  // that holds it, once.
  std::vector<std::unordered_set<uint64_t>> earlier_;
  int GatherEarlier(long i);
  // Over an index that holds several keys of one object (a member holding
  // many values), the entry each object is delivered at: the first of its
  // entries, in the order of a forward walk, whose key does not rule it
  // out (deliveredAt_[i], gathered when a seek first reaches index i). Its
  // other entries are passed over, so that the object comes once either
  // way and at the same place.
  struct FirstEntry {
    long range;
    std::vector<unsigned char> key;
  };
  std::map<long, std::unordered_map<uint64_t, FirstEntry>> deliveredAt_;
  int GatherFirst(long i, unsigned short matchFlag, unsigned short planFlag);
  bool DeliveredElsewhere(long i, long r, const ZrFilterEntry& entry) const;
};

#endif
