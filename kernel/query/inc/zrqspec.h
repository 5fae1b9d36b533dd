// What the query engine hands an index service for one index query and
// for a selectivity estimate, as far as the services read and write it:
// the query specification ZrQSpec (type manager, sort values, class,
// filter tree, trace level, source list, derived-class list, the index
// bounds ZrIdxTreeArgs with their ranges ZrTreeBounds, the result list and
// the progress object; the service leaves a scan state in it), the result
// list ZrQList, the derived-class list ZrDerivedList, the index-key compare
// argument ZrQTXCmpArgs and the estimate request ZrEvalIndexSpec.
//
// These are the least the index services need: the result list keeps
// insertion order or one entry per reference, the bounds are appended
// range by range, and of the pre-trees of a range only the first (the
// range's condition element) is computed. Ordering by sort values, the
// merging of lists, the combination of bounds over and/or and the climb
// for the other pre-trees belong to the query engine's planner.
#ifndef ZRQSPEC_H
#define ZRQSPEC_H

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "zridxbounds.h"
#include "zrobjid.h"
#include "zrqvalues.h"

class ZrBucket;
class ZrQTree;
class ZrTypeMgr;

// Kinds of compare arguments (the candidate a filter tree is matched on).
const uint16_t ZR_CMPARGS_BUFFER = 1;
const uint16_t ZR_CMPARGS_INDEX_KEY = 2;
const uint16_t ZR_CMPARGS_MEMORY = 4;

// The candidate of ZrQTree::Match. Match answers 1 (true), 0 (false) or a
// negative error; its second argument is the `int` status (warnings).
class ZrQueryComparison {
 public:
  virtual ~ZrQueryComparison();
  virtual uint16_t Kind() const = 0;
};

// An index key as candidate, with the query's sort values to fill.
class ZrQTXCmpArgs : public ZrQueryComparison {
 public:
  ZrQTXCmpArgs(const unsigned char* key, uint32_t length, const ZrQSortValueDesc* descs, ZrQSortValue* values)
      : key(key), length(length), descs(descs), values(values) {}
  uint16_t Kind() const override { return ZR_CMPARGS_INDEX_KEY; }

  const unsigned char* key;
  uint32_t length;
  const ZrQSortValueDesc* descs;  // the query's sort descriptions (not owned)
  ZrQSortValue* values;           // the candidate's sort values (not owned)
};

// Bound kinds: bit 0 inclusive, bit 1 less, bit 2 greater; an empty lower
// bound is 5 (greater or equal anything), an empty upper bound 3.
const uint16_t ZR_BOUND_KIND_INCLUSIVE = 0x1;
const uint16_t ZR_BOUND_KIND_LESS = 0x2;
const uint16_t ZR_BOUND_KIND_GREATER = 0x4;
const uint16_t ZR_BOUND_KIND_EMPTY_LOWER = 5;
const uint16_t ZR_BOUND_KIND_EMPTY_UPPER = 3;

// One key range of an index: the bounds (a null image: no such bound; the
// kinds are the flags) and the condition element the range comes from.
class ZrTreeBounds : public ZrIdxBounds {
 public:
  ZrTreeBounds();
  // Frees the images and returns to the empty state.
  void Reset();
  // Copies the images (which it owns) and the kinds; the element is shared.
  int Assign(const ZrTreeBounds& other);
  // Sets one bound from an image; a null image clears it.
  int SetLower(const void* image, uint32_t length, uint16_t kind);
  int SetUpper(const void* image, uint32_t length, uint16_t kind);

  ZrQTree* element = nullptr;  // not owned
};

// The ranges of one index that a condition tree adds up to.
class ZrIdxTreeArgs {
 public:
  ZrIdxTreeArgs(ZrBucket* bucket, short index, char keyType, unsigned long keyLength);
  ~ZrIdxTreeArgs();
  ZrIdxTreeArgs(const ZrIdxTreeArgs&) = delete;
  ZrIdxTreeArgs& operator=(const ZrIdxTreeArgs&) = delete;

  // A copy of the range at the end; 0 or -2030.
  int AppendRange(const ZrTreeBounds& range);
  long GetNum() const { return static_cast<long>(ranges_.size()); }
  // Copies range i into `bounds`; -2005 when there is none.
  int Get(long i, ZrTreeBounds& bounds) const;
  // The pre-trees that CalcPreQTrees computed last.
  void GetPreQTrees(ZrQTree*& first, ZrQTree*& second, ZrQTree*& third) const;
  // The pre-trees of range i: the first is the range's condition element
  // (none without); the other two stay null here. -2005 without range i.
  int CalcPreQTrees(long i);

  ZrBucket* GetBucket() const { return bucket_; }
  short GetIndex() const { return index_; }
  char GetKeyType() const { return keyType_; }
  unsigned long GetKeyLength() const { return keyLength_; }
  // Flag 0x2: the ranges are joined by both and and or.
  uint8_t flags = 0;

 private:
  ZrBucket* bucket_;
  short index_;
  char keyType_;
  unsigned long keyLength_;
  std::vector<std::unique_ptr<ZrTreeBounds>> ranges_;
  ZrQTree* pre_[3] = {nullptr, nullptr, nullptr};
};

// The classes in a query's scope: the queried class and its derived ones.
class ZrDerivedList {
 public:
  ZrDerivedList() = default;
  void Add(const ZrClassId& classId);
  void Clear() { classes_.clear(); }
  // 1 when the class is in the list, else 0.
  unsigned short IsDerivedFrom(const ZrClassId& classId) const;

 private:
  std::set<uint32_t> classes_;  // class numbers
};

// The progress object of a query run; a non-zero answer stops the run.
class ZrQProgress {
 public:
  virtual ~ZrQProgress();
  virtual int SetTotal(unsigned long total);
  virtual int SetProgress(unsigned long position);
  virtual int EnterNextSection();
  virtual int JoinSection();
  virtual int Step();
};

// A result list: entries in insertion order, or (flag 0x80) one entry per
// reference. Entries and their sort values are owned by the list.
class ZrQList {
 public:
  static constexpr uint16_t kByReference = 0x80;

  ZrQList(ZrTypeMgr* types, unsigned long size);
  ~ZrQList();
  ZrQList(const ZrQList&) = delete;
  ZrQList& operator=(const ZrQList&) = delete;

  // Copies the entry (with `sortCount` sort values of it); a list keyed by
  // reference answers 1 for a reference it holds already and adds nothing.
  int Add(const ZrQListEntry& entry, unsigned short sortCount = 0);
  // The entry of the reference, or null with status -2005.
  ZrQListEntry* Find(const ZrRef& ref, int& status) const;
  unsigned long GetNum() const { return static_cast<unsigned long>(entries_.size()); }
  ZrQListEntry* Get(unsigned long i) const {
    return i < entries_.size() ? const_cast<ZrQListEntry*>(&entries_[i]) : nullptr;
  }
  ZrTypeMgr* GetTypeMgr() const { return types_; }

  uint16_t flags = 0;
  unsigned long count = 0;  // entries that could not be compared

 private:
  static uint64_t Key(const ZrRef& ref);
  ZrTypeMgr* types_;
  std::deque<ZrQListEntry> entries_;
  std::deque<std::unique_ptr<ZrQSortValue[]>> sorts_;  // the entries' sort values
  std::unordered_map<uint64_t, size_t> byRef_;         // reference -> position, while keyed by reference
};

class ZrQSpec {
 public:
  ZrQSpec(ZrTypeMgr* types, unsigned short sortCount, ZrQSortValueDesc* descs, const ZrClassId& classId);
  // Destroys the index bounds.
  ~ZrQSpec();
  ZrQSpec(const ZrQSpec&) = delete;
  ZrQSpec& operator=(const ZrQSpec&) = delete;

  // Forwarded to the progress object; 0 without one.
  int SetTotalOfSection(unsigned long total);
  int SetProgressOfSection(unsigned long position);
  int EnterNextSection();
  // With `notCompared` the entry's exact bit is cleared and the result
  // list's count raised; then the list's Add (non-zero: a duplicate).
  // -2002 without result list.
  int Add(ZrQListEntry& entry, int notCompared);

  ZrTypeMgr* types;
  unsigned short sortCount;
  ZrQSortValueDesc* sortDescs;  // not owned
  ZrClassId classId;
  ZrQTree* filter = nullptr;          // the condition element (not owned)
  uint16_t traceLevel = 0;
  ZrQList* sourceList = nullptr;      // not owned
  uint16_t classNumber = 0;
  ZrDerivedList* derived = nullptr;   // not owned
  ZrIdxTreeArgs* treeArgs = nullptr;  // owned
  ZrQList* results = nullptr;         // not owned
  ZrQProgress* progress = nullptr;    // not owned
  uint16_t state = 0;
  int16_t scanState = 0;  // left by the service: -1 error, 1 running, 2 warnings, 3 complete
};

// A selectivity request for one search value on an index: the value's
// basic type, the bound flags (operator bits, in and out), the value, its
// format, its element count and the bounds record that receives the scan
// bounds.
class ZrEvalIndexSpec {
 public:
  ZrEvalIndexSpec(char type, unsigned short flags, const void* value, uint8_t format, uint32_t count,
                  ZrIdxBounds* bounds)
      : type(type), flags(flags), value(value), format(format), count(count), bounds(bounds) {}

  char type;
  unsigned short flags;
  const void* value;
  uint8_t format;
  uint32_t count;
  ZrIdxBounds* bounds;  // not owned
};

#endif
