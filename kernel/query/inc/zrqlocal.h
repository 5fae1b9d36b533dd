// The query door of a class extent in a database opened in this process:
// the bucket's object count and its extent cursor for the full sequential
// loop, the objects loaded through the bucket registry under the query's
// lock and watch, their members reached in memory by the class's member
// accessor, and the results appended to the caller's list of references.
// A class extent of a local bucket also answers with the bucket's member
// indexes: their counts and estimates for the plan, the index query of a
// plan node through the index's service and the seek of the objects that
// refer to a target through a reference index.
//
// An object that is not in memory and that the query neither locks nor
// watches is checked on its stored image when the condition consists of
// comparisons and sort members of the class's own basic-type members
// (and sub-queries over its sets of fixed-length basic values) joined by
// and, or, xor and nxor: its record is read into one buffer of
// the run and no object is made; the full loop reads the records of a
// batch of such objects in one read of the data file and checks each
// where the read left it. An object with a descriptor is
// registered with it as a load registers and read while the descriptor is
// occupied, and only when the descriptor knows the record as it stands
// (stored, not deleted, the same record and class version). Every other
// object, and every image that the check cannot decide cleanly, goes the
// loading way. A condition of integer and plain string comparisons is
// compiled once a loop into a flat check of the image (ZrQImageCheck);
// the tree evaluates what that check does not decide.
#ifndef ZRQLOCAL_H
#define ZRQLOCAL_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "blk.h"
#include "zrqbucket.h"
#include "zrqbucketops.h"
#include "zrqcompare.h"
#include "zrqexec.h"
#include "zrqimagecheck.h"

class ADAM;
class ZrBase;
class ZrBucket;
class ZrIndexSpec;
class ZrLocalAdmin;
class ZrLocalBucket;
class ZrQLocalBucketHost;
class ZrLList;
class ZrMember;
class ZrMemberParam;
class ZrMetaPersClass;
class ZrObject;
class ZrMgr;
class ZrObjMgr;
class ZrReplicatorSwitch;
class MemFile;
class ZrTransactionResource;
class ZrTypeMgr;

// The warning that skips an object whose load failed with `failure` so
// that the query goes on: 2310 refused rights, 2201 unresolved foreign
// references, 2041 locked objects, 2017 every other failure; -2204 (moved)
// and -2027 (another class in the record) stay errors for the caller.
int ZrQReferenceWarning(int failure);

// The two-pass check of objects in memory against `tree`, as a set in
// memory is reduced: the first pass checks each object and collects the
// references that the tree's sub-query elements lead to, putting the
// object aside (2102) instead of loading what they name; each element's
// list is then resolved on the stored objects by the bucket of its
// sub-query's class (every entry marked matching or not); the second
// pass, from the last object to the first, decides the objects put aside
// by those marks. `access` reaches the objects' members (null: the local
// door of `base`). `matched` gets 1 or 0 per object; the answer is 0, the
// first warning, or an error. References into other databases (marked
// 0x4 by the resolution) count as not matching.
int ZrQCheckInMemory(ZrBase* base, ZrTransactionResource* resource, ZrQTElem* tree,
                     const std::vector<ZrObject*>& objects, ZrQTMemberAccess* access, std::vector<int>& matched);

// The same check step by step, for a caller that walks its own objects
// (a set reduced in place): First on each object in ascending positions,
// Resolve once, then Second on each object left, from the last position
// to the first. The positions are the caller's; an object that First
// dropped must not be asked again.
class ZrQMemoryPasses {
 public:
  // `subQueries` lists are prepared (the tree's own sub-query elements
  // are counted when it is 0); `access` null: the local door of `base`.
  ZrQMemoryPasses(ZrBase* base, ZrTransactionResource* resource, ZrQTElem* tree, uint16_t subQueries,
                  ZrQTMemberAccess* access);
  ~ZrQMemoryPasses();
  ZrQMemoryPasses(const ZrQMemoryPasses&) = delete;
  ZrQMemoryPasses& operator=(const ZrQMemoryPasses&) = delete;

  // The first pass on `object`: 1 it stays (matched, or put aside until
  // the second pass), 0 it fails, or an error. A warning is left in
  // `warning` when it holds none yet. With `entry` the sort values are
  // filled as `descs` describes them.
  int First(ZrObject* object, int32_t position, ZrQListEntry* entry, const ZrQSortValueDesc* descs, int& warning);
  // Whether any object waits for the resolved lists.
  bool AnyAside() const { return aside_; }
  // Resolves the lists from the last to the first on the stored objects
  // of each sub-query's class, each reference in its own database: 0, the
  // first warning, or an error.
  int Resolve();
  // The second pass on `object` with the resolved marks: 1 or 0, or an
  // error.
  int Second(ZrObject* object, int32_t position, int& warning);
  uint16_t Lists() const;

 private:
  // The entries of one database, resolved there; `at` their places in
  // the element's list.
  int ResolveIn(ZrQRefList& list, uint16_t database, std::vector<long>& at, long total, long& done,
                std::vector<std::pair<uint16_t, std::vector<long>>>& further);
  int Check(ZrObject* object, int32_t position, uint16_t pass, ZrQListEntry* entry, const ZrQSortValueDesc* descs,
            int& warning);

  ZrBase* base_;
  ZrTransactionResource* resource_;
  ZrQTElem* tree_;
  std::unique_ptr<ZrQLocalBucketHost> door_;
  ZrQTMemberAccess* access_;
  std::unique_ptr<ZrQRefLists> lists_;
  bool aside_ = false;
};

class ZrQLocalBucketHost : public ZrQueryBucket, public ZrQExecHost, public ZrQTMemberAccess, public ZrQRefHost {
 public:
  // `results` (references, may be null) receives what the run delivers.
  ZrQLocalBucketHost(ZrBucket* bucket, ZrBase* base, ZrTransactionResource* resource, ZrLList* results);
  ~ZrQLocalBucketHost() override;

  // ---- What the plan asks of the bucket.
  uint32_t CountObjects(int& error) override;
  unsigned short HasIndexes(ZrMetaPersClass* cls) override;
  int FindIndexForMember(ZrMetaPersClass* cls, ZrIndexMP*& index, ZrMember* member,
                         const ZrString& service) override;
  uint32_t GetIndexCount(ZrIndexMP* index, int& error) override;
  int SearchIndex(ZrIndexMP* index, char type, unsigned short& op, const void* value, uint16_t count,
                  float& estimate) override;
  uint32_t GetMaxKeyLength(ZrIndexMP* index) override;
  unsigned short UsesCodeSet(ZrIndexMP* index) override;
  int GetIndexPath(ZrMetaPersClass* cls, long i, ZrIndexMP*& path) override;
  std::string IndexService(ZrIndexMP* index) override;
  // A derived class is answered by this extent with the class scope test.
  int GetBucket(const ZrClassId& classId, ZrQueryBucket*& bucket) override;

  // ---- The run's door. The index query hands the node's ranges of its
  // index (the whole index without any) to the index's service; -5103
  // for an index without its service.
  int IndexQuery(ZrQPNode* node, ZrQSpec& spec) override;
  int SeekReferring(ZrQPNode* node, const ZrRef& target, std::vector<ZrRef>& referring) override;
  int ListObjects(ZrQPTask* task, std::vector<ZrRef>& objects) override;
  int ListObjectsInPieces(ZrQPTask* task, std::unique_ptr<ZrQObjectListing>& listing) override;
  int CompareThroughReference(ZrQPTask* task, ZrQTElem* condition, ZrQListEntry& entry, unsigned short sortCount,
                              int& matched) override;
  void ReleaseControlTemporary(const char* label) override;
  void ExpectResults(ZrQPTask* task, unsigned long count) override;
  int Deliver(ZrQPTask* task, const ZrRef& ref) override;
  // All at once into the room at the list's end when it has the room,
  // else one Deliver each.
  int DeliverRefs(ZrQPTask* task, const ZrRef* refs, size_t count, size_t& delivered) override;
  ZrThreadMgr* ThreadManager() override;
  // Kept for the next stored-image check, whose descriptor lookup fetches
  // the upcoming object's slot.
  void Upcoming(const ZrRef& ref) override {
    upcoming_ = ref;
    hasUpcoming_ = true;
  }
  // Reads the stored images of the batch's objects that are neither in
  // memory nor described by a descriptor in one read of the data file and
  // checks them: such an object whose image does not match is marked
  // unmatched, and when the loop asks about one that matches, the answer
  // and its sort values come from its image as the batch read it; the
  // other objects are checked singly as before. Only a query without lock
  // and watch is read ahead.
  void ReadAhead(ZrQPTask* task, ZrQTElem* condition, const ZrRef* refs, size_t count, uint8_t* unmatched) override;

  // ---- Members of a loaded object.
  int Locate(ZrQueryComparison* candidate, const ZrMemberElem& node, const unsigned char*& at, uint32_t& available,
             uint32_t& elements) override;
  // The seal member's image in a stored image of the bucket's class (the
  // rest of the record behind it available); -2105 for a class without
  // seal member, -2999 for a candidate that is not a stored image.
  int LocateSeal(ZrQueryComparison* candidate, const unsigned char*& at, uint32_t& available) override;
  // The references of an on-demand member (one) or of a set member (in
  // the set's order, read inside the set's section); other kinds -2999.
  int Walk(ZrQueryComparison* candidate, const ZrSubClassElem& node, std::vector<ZrQTSubElement>& elements) override;
  // Loads the referenced object and evaluates the sub-tree on it: 1 or 0;
  // a failure leaves its warning in `status` and the object is skipped.
  int CompareThroughReference(const ZrRef& ref, ZrQTElem* subTree, int& status) override;
  int CompareThroughReference(const ZrRef& ref, ZrQTElem* subTree, int& status, ZrQSortValue* sortValues,
                              const ZrQSortValueDesc* descs) override;
  // The task's class name; "ZrObject" when it cannot be found.
  std::string ClassName(ZrQPTask* task) override;

  // ---- Reference lists (no lock, no watch).
  int CompareThroughReference(ZrQTElem* tree, const ZrRef& ref, ZrRef& reached) override;

  // Objects loaded for a comparison, and objects checked on their stored
  // image without loading.
  unsigned long Loads() const { return loads_; }
  unsigned long ImageChecks() const { return imageChecks_; }
  // The query's lock and watch, under which the objects that references
  // lead to are loaded (none by default).
  void SetLockWatch(const ZrLockSpec* lock, const ZrWatchSpec* watch) {
    lock_ = lock;
    watch_ = watch;
  }

 protected:
  // Reloads the class descriptions from the dictionary after a comparison
  // found a member missing or of another type: 1 when the description of
  // `classId`'s class is no longer `used` (another one or another
  // version), 0 when it stayed, an error of the reload.
  virtual int ReloadClassDesc(const ZrClassId& classId, ZrMetaType* used);

 private:
  // Drops what was learnt of the bucket's class for stored images.
  void ForgetClassDesc();
  // `condition` matched on a loaded object.
  int MatchLoaded(ZrQTElem* condition, ZrObject* object, ZrQListEntry* entry, const ZrQSortValueDesc* descs,
                  int& status);
  // The bucket as a local one (null for another kind: no indexes then).
  ZrLocalBucket* Local() const;
  // The class of the stored image being checked, else the bucket's.
  ZrMetaPersClass* ImageClass() const;
  // The class asked about, the bucket's own for null.
  ZrMetaPersClass* ClassOf(ZrMetaPersClass* cls) const;
  // The open index of a path with its service; null with -2020 or -5103.
  ZrIndexSpec* OpenIndex(ZrIndexMP* index, int& error);
  // Loads the object of `ref` and evaluates `condition` on it: 1 or 0 in
  // `matched`; 0, a warning or an error. A moved object is followed to its
  // new place in this database; a place in another database answers 2201
  // with that place in `reached` (and in the entry).
  int Evaluate(ZrQTElem* condition, const ZrRef& ref, const ZrLockSpec* lock, const ZrWatchSpec* watch,
               ZrQListEntry* entry, const ZrQSortValueDesc* descs, int& matched, ZrRef* reached = nullptr);
  // What the checks on stored images reach in the base; StoredReady
  // fills it and answers whether images of the bucket's class may decide
  // `condition` at all.
  struct StoredAccess {
    ZrMetaPersClass* cls = nullptr;
    ZrMgr* mgr = nullptr;
    ZrObjMgr* objects = nullptr;
    ZrReplicatorSwitch* files = nullptr;
    ADAM* file = nullptr;
  };
  bool StoredReady(ZrQTElem* condition, StoredAccess& access);
  // `condition` on the data of a record read for `ref`: true with
  // `matched` when the image is the object's, of the class's version, and
  // the check answered cleanly.
  // The compiled check answers where no sort value is asked for; what it
  // cannot decide goes to the general evaluator.
  bool MatchImage(ZrQTElem* condition, const ZrRef& ref, ZrMetaPersClass* cls, const unsigned char* image,
                  uint32_t imageLength, ZrQListEntry* entry, const ZrQSortValueDesc* descs, int& matched) {
    if ((entry == nullptr || entry->sortValues == nullptr) && check_.Condition() == condition &&
        check_.Class() == cls) {
      const int decided = check_.Run(ref, image, imageLength);
      if (decided != ZrQImageCheck::kUndecided) {
        matched = decided;
        return true;
      }
    }
    return MatchTree(condition, ref, cls, image, imageLength, entry, descs, matched);
  }
  // The general evaluator of MatchImage.
  bool MatchTree(ZrQTElem* condition, const ZrRef& ref, ZrMetaPersClass* cls, const unsigned char* image,
                 uint32_t imageLength, ZrQListEntry* entry, const ZrQSortValueDesc* descs, int& matched);
  // The records of the batch's objects refs[0..n) (at place[i] of the
  // loop's batch, at i without places) checked by the compiled check as
  // they are read, where no sort value is asked for: each decided object
  // marked in `unmatched`, the others left to their own reads.
  void CheckAsRead(ZrQTElem* condition, StoredAccess& access, const ZrRef* refs, const uint32_t* place, size_t n,
                   uint8_t* unmatched);
  // Compiles `condition` for images of `cls` at the first batch of a
  // loop; a tree the compiled check does not cover leaves it empty.
  void PrepareCheck(ZrQTElem* condition, ZrMetaPersClass* cls);
  // The answer of the read-ahead batch for `ref`: true with `matched`
  // (and the entry's sort values) when its image decided.
  bool DecidedAhead(ZrQTElem* condition, const ZrRef& ref, ZrQListEntry* entry, const ZrQSortValueDesc* descs,
                    int& matched);
  // The check of `condition` on the stored image of the object: true with
  // `matched` when it decided, false when the object goes the loading way.
  bool EvaluateStored(ZrQTElem* condition, const ZrRef& ref, ZrQListEntry* entry, const ZrQSortValueDesc* descs,
                      int& matched);
  // Whether `condition` can be decided on stored images of the bucket's
  // class (kept per tree for the run).
  bool StoredCondition(ZrQTElem* condition);
  bool StoredElement(ZrQTElem* element, ZrMetaPersClass* cls);
  // The member's parameter in the bucket's class: the member itself, else
  // the last one of its name (as in memory); null when it has none.
  ZrMemberParam* StoredParam(ZrMember* member);
  // Positions a stored image of the bucket's class at a member.
  // `types` reads a set's values (null: the node's).
  int LocateStored(ZrQueryComparison* candidate, const ZrMemberElem& node, const unsigned char*& at,
                   uint32_t& available, uint32_t& elements, ZrTypeMgr* types = nullptr);
  // The values of a stored set of basic values of a fixed length, each a
  // candidate of its own for a sub-query's tree.
  int WalkStoredValues(ZrQueryComparison* candidate, const ZrSubClassElem& node,
                       std::vector<ZrQTSubElement>& elements);
  // Whether a sub-query's tree compares nothing but the values of type
  // `type` it is handed.
  static bool StoredValueTree(ZrQTElem* element, char type);

  ZrBucket* bucket_;
  ZrLocalBucket* local_;  // bucket_ as a local one, cast once
  ZrBase* base_;
  ZrTransactionResource* resource_;
  ZrLList* results_;
  unsigned long loads_ = 0;
  unsigned long imageChecks_ = 0;
  std::map<ZrQTElem*, bool> storedConditions_;
  std::map<ZrMember*, ZrMemberParam*> storedParams_;
  // The last answers of StoredCondition and StoredParam: a run asks the
  // same ones for every object.
  ZrQTElem* lastCondition_ = nullptr;
  bool lastUsable_ = false;
  ZrMember* lastMember_ = nullptr;
  ZrMemberParam* lastParam_ = nullptr;
  std::unique_ptr<MemFile> record_;  // the stored image being checked
  ZrLocalAdmin* admin_ = nullptr;    // the base's, once asked
  ADAM* headerFile_ = nullptr;       // the data file whose record header size is known
  uint32_t headerSize_ = 0;
  ZrMetaPersClass* imageClass_ = nullptr;  // while a stored image is matched
  ZrQImageCheck check_;  // the condition compiled for the loop's class
  // What check_ was last compiled from in the running loop (also when
  // the compile left it empty).
  ZrQTElem* compiledFor_ = nullptr;
  ZrMetaPersClass* compiledClass_ = nullptr;
  const ZrLockSpec* lock_ = nullptr;
  const ZrWatchSpec* watch_ = nullptr;
  ZrRef upcoming_;
  bool hasUpcoming_ = false;
  // The batch read ahead: its objects of the bucket's class in the loop's
  // order with what was found of each, the records read, the condition
  // and the class they were checked with, the next one to be asked.
  static constexpr uint8_t kAheadUndecided = 0;
  static constexpr uint8_t kAheadNoMatch = 1;
  static constexpr uint8_t kAheadMatch = 2;
  static constexpr uint8_t kAheadMatchKept = 3;  // its record kept for its sort values
  struct Ahead {
    std::vector<ZrRef> refs;
    std::vector<uint32_t> place;     // of each in the loop's batch
    std::vector<uint8_t> single;     // 1: has a descriptor or is in memory
    std::vector<uint8_t> outcome;
    std::vector<uint32_t> image;     // the record's entry in `records`
    std::vector<uint32_t> ids;
    std::vector<uint32_t> keep;      // the records whose data outlives the batch's check
    std::vector<uint32_t> of;        // the entry in refs of each id
    // The records the compiled check left to the general evaluator: the
    // entry in refs, the place of the copy in `copies` and its length.
    struct Copy {
      uint32_t ref, at, length;
    };
    std::vector<Copy> undecided;
    std::vector<unsigned char> copies;
    BlkRecordBatch records;
    ZrQTElem* condition = nullptr;
    ZrMetaPersClass* cls = nullptr;
    size_t next = 0;
  } ahead_;
};

#endif
