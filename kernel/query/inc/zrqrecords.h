// What the query engine hands an index service for one index query and
// for a selectivity estimate, as far as the services read and write it:
// the query request ZrQSpec (type manager, sort values, class,
// filter tree, trace level, source list, derived-class list, the index
// bounds ZrIdxTreeArgs with their ranges ZrTreeBounds, the result list and
// the progress object; the service leaves a scan state in it), the result
// list ZrQList, the derived-class list ZrDerivedList, the index-key compare
// argument ZrQTXCmpArgs (the estimate request is zrevalidx.h).
//
// Result lists hold their entries in insertion order, ordered by sort
// values or keyed by reference, and two lists merge as union, intersection
// or difference. Of the bounds, ranges are appended one by one and of the
// pre-trees of a range only the first (the range's condition element) is
// computed; the combination of bounds over and/or and the climb for the
// other pre-trees belong to the optimiser.
#ifndef ZRQRECORDS_H
#define ZRQRECORDS_H

#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "zrevalidx.h"
#include "zridxbounds.h"
#include "zrobjid.h"
#include "zrqvalues.h"

class ZrBucket;
class ZrClassDict;
class ZrMetaClass;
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
  // Range i itself (null when there is none), for reading without a copy.
  const ZrTreeBounds* Range(long i) const {
    return i >= 0 && i < GetNum() ? ranges_[static_cast<size_t>(i)].get() : nullptr;
  }
  // The pre-trees that CalcPreQTrees computed last.
  void GetPreQTrees(ZrQTree*& first, ZrQTree*& second, ZrQTree*& third) const;
  // The pre-trees of range i: the first is the range's condition element
  // (none without). Over mixed ranges the second is where the climb from
  // the element through valid embedded sub-query elements ends, and the
  // third the nearest element it shares with a following range (null when
  // none stopped the climb). -2005 without range i.
  int CalcPreQTrees(long i);
  // Adds a range joined by the operator `kind` (257 and, 258 or; a
  // compound element counts as and): a new range unless an and joins it
  // to the last one of the same kind (`same`), whose bounds it narrows.
  int AddBounds(ZrTreeBounds& range, short kind, unsigned short same, ZrTypeMgr* types = nullptr);

  ZrBucket* GetBucket() const { return bucket_; }
  short GetIndex() const { return index_; }
  char GetKeyType() const { return keyType_; }
  unsigned long GetKeyLength() const { return keyLength_; }
  // Flag 0x2: the ranges are joined by both and and or.
  uint8_t flags = 0;

 private:
  void CorrectAndEstimate(ZrQTree* first, ZrQTree* second);

  ZrBucket* bucket_;
  short index_;
  char keyType_;
  unsigned long keyLength_;
  std::vector<std::unique_ptr<ZrTreeBounds>> ranges_;
  ZrQTree* pre_[3] = {nullptr, nullptr, nullptr};
};

// The classes in a query's scope: a root class and the classes below it.
// Answers (1 derived or equal, 0 not) are kept per class number; a class
// not yet asked about is looked up once in the root's dictionary.
class ZrDerivedList {
 public:
  ZrDerivedList() = default;
  // Enters a class number with the answer 1.
  void Add(const ZrClassId& classId);
  // Remembers the root (and its dictionary) on first use and enters it;
  // -2099 when the entry cannot be made.
  int BuildDerivedClassesFrom(ZrMetaClass* meta);
  // The same, then every derived class, loaded and entered recursively.
  int BuildCompleteDerivedClassesFrom(ZrMetaClass* meta);
  // 1 for the root and the classes derived from it, else 0.
  unsigned short IsDerivedFrom(const ZrClassId& classId) const;
  // Empties the table and forgets the root.
  void Clear();
  // Answers held in the table (tests).
  size_t GetNumEntries() const { return answers_.size(); }

 private:
  int Enter(uint32_t number, uint16_t answer);
  ZrMetaClass* root_ = nullptr;
  ZrClassDict* dict_ = nullptr;
  bool hasRoot_ = false;
  uint32_t rootNumber_ = 0;
  mutable std::unordered_map<uint32_t, uint16_t> answers_;  // class number -> answer
};

// The progress object of a query run; a non-zero answer stops the run.
class ZrQProgress {
 public:
  virtual ~ZrQProgress();
  virtual int SetTotal(unsigned long total);
  virtual int SetProgress(unsigned long position);
  // SetProgress at `position` where it would answer 0 and report
  // nothing: true, the position taken as it takes it; false, nothing
  // done, where it may report (the caller then calls it).
  virtual bool Quiet(unsigned long position);
  // How many positions from `position` on, one after the other, Quiet
  // would take (0: `position` may report), as far as it can tell with
  // nothing taken meanwhile; the caller takes the last one through Quiet.
  virtual unsigned long QuietAhead(unsigned long position) const;
  virtual int EnterNextSection();
  virtual int JoinSection();
  virtual int Step();
};

// The fields of a sort value description as the result lists read them:
// the basic type, the element count (0: the key is skipped), the order
// (ZrSortOp: 0 ascending, 1 descending), the key length used and the
// maximal key length (positive: keys are cut to it) and the options (bit 0
// the alternate key form). The compare function comes from the list's
// type manager for the basic type.
void ZrQSortDescSet(ZrQSortValueDesc& desc, char type, uint16_t count, uint8_t order, int16_t lengthUsed,
                    int16_t maxLength, uint16_t options);
inline char ZrQSortDescType(const ZrQSortValueDesc& d) { return static_cast<char>(d.word1); }
inline uint16_t ZrQSortDescCount(const ZrQSortValueDesc& d) { return static_cast<uint16_t>(d.half1); }
inline uint8_t ZrQSortDescOrder(const ZrQSortValueDesc& d) { return d.flag; }
inline int16_t ZrQSortDescLengthUsed(const ZrQSortValueDesc& d) { return d.field1; }
inline int16_t ZrQSortDescMaxLength(const ZrQSortValueDesc& d) { return d.field2; }
inline uint16_t ZrQSortDescOptions(const ZrQSortValueDesc& d) { return static_cast<uint16_t>(d.half2); }

// Compare modes of a result container.
const uint16_t ZR_QLIST_INSERTION = 0;
const uint16_t ZR_QLIST_BY_SORT_VALUES = 1;
const uint16_t ZR_QLIST_BY_REFERENCE = 2;

// One entry as a container holds it: the entry, its own sort values and
// its insertion number (the order of insertion-ordered entries).
struct ZrQListItem {
  ZrQListItem(const ZrRef& ref) : entry(nullptr, ref) {}
  ZrQListEntry entry;
  std::unique_ptr<ZrQSortValue[]> sorts;
  uint64_t sequence = 0;
};

// The entries of one result list, in the order of the compare mode: the
// sort value descriptions (not owned) and their number, the number of sort
// values present in the first entry, the type manager and the mode.
class ZrQListResultContainer {
 public:
  ZrQListResultContainer(ZrTypeMgr* types) : types(types) {}
  virtual ~ZrQListResultContainer();
  // 1 list container, 2 tree container.
  virtual int GetKind() const = 0;
  // A new item for the reference (null without memory) and its end: a
  // container may carve its items from blocks of its own.
  virtual ZrQListItem* NewItem(const ZrRef& ref);
  virtual void DeleteItem(ZrQListItem* item);
  // Takes the item (one of NewItem) in the order of the mode; `unique`: an
  // equal entry held already keeps the item out (answer 1).
  virtual int Insert(ZrQListItem* item, bool unique) = 0;
  virtual unsigned long GetNum() const = 0;
  // The item at position i in order, or null.
  virtual ZrQListItem* At(unsigned long i) const = 0;
  // The references of up to `count` entries from position `first` on, in
  // order, copied to `refs` one behind the other; the number copied.
  virtual unsigned long CopyRefs(unsigned long first, unsigned long count, ZrRef* refs) const;
  // An equal entry under the compare mode, or null.
  virtual ZrQListItem* Search(const ZrQListEntry& entry) const = 0;
  virtual void Erase(ZrQListItem* item) = 0;
  virtual void EraseAt(unsigned long i) = 0;
  // Puts the entries in the order of a changed compare mode (stable).
  virtual void Reorder() = 0;
  virtual void Clear() = 0;
  // Mode 0: always 0; mode 1: sort values, then references; mode 2: references.
  int Compare(const ZrQListEntry& a, const ZrQListEntry& b) const;
  // Sort values only (mode 1 without the references).
  int CompareSortValues(const ZrQListEntry& a, const ZrQListEntry& b) const;
  void SetCompareMode(uint16_t mode);

  ZrQSortValueDesc* descs = nullptr;  // not owned
  uint16_t numDescs = 0;
  uint16_t presentInFirst = 0;
  ZrTypeMgr* types;
  uint16_t compareMode = ZR_QLIST_INSERTION;
  uint64_t nextSequence = 0;
};

class ZrQList;

// An iterator over a list: first, next, previous, last, get and delete;
// moving past either end gives -2005. Delete removes the current entry;
// the next Next takes the entry behind it.
class ZrQListIterator : public ZrQListResultIterator {
 public:
  explicit ZrQListIterator(ZrQList* list) : list_(list) {}
  int First() override;
  int Next() override;
  int Previous() override;
  int Last() override;
  int Get(ZrQListEntry*& entry) override;
  int Delete() override;
  // Gives the current entry `count` empty sort values that the list owns;
  // null without a current entry or memory.
  ZrQSortValue* OwnSortValues(unsigned short count);

 private:
  ZrQList* list_;
  long position_ = -1;
  bool deleted_ = false;
};

// A result list: its entries in a container of the kind `queryResultListImpl`
// chooses (1 the list container, else the tree container), flags (0x80:
// keyed by reference, each reference once) and the count of entries that
// could not be compared. Entries and their sort values are owned.
class ZrQList {
 public:
  static constexpr uint16_t kByReference = 0x80;

  ZrQList(ZrTypeMgr* types, unsigned long size);
  // An empty list with other's container kind, room, type manager, sort
  // value descriptions, counts, compare mode and flags.
  ZrQList(const ZrQList& other);
  ~ZrQList();
  ZrQList& operator=(const ZrQList&) = delete;

  // Copies the entry with the list's number of sort values (`sortCount`
  // when the list has no descriptions). A list keyed by reference answers
  // 1 for a reference it holds already and adds nothing.
  int Add(const ZrQListEntry& entry, unsigned short sortCount = 0);
  // Adds `count` entries as Add adds each, in order: references without
  // sort values, each with `flags`; the number whose add answered 0 (the
  // rest answered otherwise). An index's plain rows come by the stretch.
  uint32_t AddRows(const ZrRef* refs, uint32_t count, uint16_t flags, unsigned short sortCount = 0);
  // The entry of the reference, or null with status -2005.
  ZrQListEntry* Find(const ZrRef& ref, int& status) const;
  // The merge of two lists into this one (flags: 0x8000 required, 1
  // intersection, 2 prefer the exact entry of `second`, 4 leave common
  // entries out, 0x10 not supported); 0, -2998 or -2999.
  int AddFrom(const ZrQList* first, const ZrQList* second, unsigned short flags);
  unsigned long GetNum() const { return container_->GetNum(); }
  ZrQListEntry* Get(unsigned long i) const {
    ZrQListItem* item = container_->At(i);
    return item != nullptr ? &item->entry : nullptr;
  }
  // The references of up to `count` entries from position `first` on, in
  // order, copied to `refs`; the number copied.
  unsigned long CopyRefs(unsigned long first, unsigned long count, ZrRef* refs) const {
    return container_->CopyRefs(first, count, refs);
  }
  // Removes the entry at position i (its sort values freed); -2005 none.
  int Remove(unsigned long i);
  // Removes every entry.
  void Clear();
  ZrTypeMgr* GetTypeMgr() const { return container_->types; }
  ZrQListResultContainer* GetContainer() const { return container_.get(); }
  void SetSortValueDescs(ZrQSortValueDesc* descs, uint16_t count) {
    container_->descs = descs;
    container_->numDescs = count;
  }
  uint16_t GetCompareMode() const { return container_->compareMode; }
  void SetCompareMode(uint16_t mode) { container_->SetCompareMode(mode); }
  // Puts the entries in sort value order in place (mode 1).
  void SortInPlace();

  uint16_t flags = 0;
  unsigned long count = 0;  // entries that could not be compared

 private:
  unsigned long size_;
  std::unique_ptr<ZrQListResultContainer> container_;
};

// The container kind of new lists (read once per process); the tests set
// it back to unread.
int ZrQueryResultListImpl();
void ZrResetQueryResultListImpl();

class ZrQSpec {
 public:
  ZrQSpec(ZrTypeMgr* types, unsigned short sortCount, ZrQSortValueDesc* descs, const ZrClassId& classId);
  // Destroys the index bounds.
  ~ZrQSpec();
  ZrQSpec(const ZrQSpec&) = delete;
  ZrQSpec& operator=(const ZrQSpec&) = delete;

  // Forwarded to the progress object; 0 without one.
  int SetTotalOfSection(unsigned long total);
  // Inline: an index scan reports every entry it checks.
  int SetProgressOfSection(unsigned long position) {
    return progress != nullptr ? progress->SetProgress(position) : 0;
  }
  int EnterNextSection();
  // With `notCompared` the entry's exact bit is cleared and the result
  // list's count raised; then the list's Add (non-zero: a duplicate).
  // -2002 without result list. Inline: an index scan adds every match.
  int Add(ZrQListEntry& entry, int notCompared) {
    if (results == nullptr) return -2002;
    if (notCompared != 0) {
      entry.flags &= static_cast<uint16_t>(~1u);
      ++results->count;
    }
    return results->Add(entry, sortCount);
  }
  // Entries of `count` references without sort values, each with `flags`,
  // added as Add adds them when compared; the number answered 0, or none
  // without result list.
  uint32_t AddRows(const ZrRef* refs, uint32_t count, uint16_t flags) {
    return results != nullptr ? results->AddRows(refs, count, flags, sortCount) : 0;
  }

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

#endif
