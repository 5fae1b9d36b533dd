// The query door of a local class extent, the bucket's query entries that
// run the bucket query operations over it, and the filters the bucket
// installs on its cursors (a query's tree optimised once, walked through
// the bucket's own cursors by the filtered seek).
#include "zrqlocal.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <map>
#include <memory>
#include <string>

#include "zradmin.h"
#include "zrallset.h"
#include "adam.h"
#include "zradminl.h"
#include "zrbuf.h"
#include "zrchecker.h"
#include "zrcrits.h"
#include "zrimage.h"
#include "zrmemfile.h"
#include "zrset.h"
#include "zrmetatypehandle.h"
#include "zrobjmgr.h"
#include "zrobjspace.h"
#include "zrrepswitch.h"
#include "zrroot.h"
#include "zrtrares.h"
#include "zrthrmgr.h"
#include "zrtypemgr.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrbuckcru.h"
#include "zrbuflst.h"
#include "zrbuckl.h"
#include "zrconsole.h"
#include "zridxserv.h"
#include "zridxstatus.h"
#include "zridxstr.h"
#include "zrdbidxlist.h"
#include "zridxdesc.h"
#include "zrindexmp.h"
#include "zrerrcodes.h"
#include "zrexcept.h"
#include "zrexcmgr.h"
#include "zrsessioncodes.h"
#include "zrmember.h"
#include "zrmemberaccessor.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrobject.h"
#include "zrobjreg.h"
#include "zrobjset.h"
#include "zrondemand.h"
#include "zrqexec.h"
#include "zrqfilter.h"
#include "zrqoptim.h"
#include "zrqplan.h"
#include "zrqrecords.h"
#include "zrqtree.h"
#include "zrquery.h"
#include "zrquerycodes.h"
#include "zrmgrcodes.h"
#include "zrvarray.h"

namespace {

// Stands for a lookup without a match as well as for the end of a walk: FindIndexForMember and
// GetIndexPath return it when nothing fits, while SeekReferring and ListObjects take it as the
// regular end and answer 0.
const int kNoEntry = -2005;
// Means that there is no bucket or class description to work on, which is different from an extent
// that is there but empty.
const int kNoClass = -2003;
const int kInexact = -2026;          // a seek that stopped on the next key
const int kUnusable = -2020;         // an index that cannot be used
const int kNoIndexSpec = -5103;      // an index without its service
const int kNotPositional = -5115;    // a service without cursors
const int kNoCursorOpen = -2099;     // no cursor on the index
const int kCorruptImage = -2025;     // a member that the stored image cannot hold

// Passes a null on at each step, so a base without an administration object gives null too.
// Evaluate must test the result before it can load anything.
ZrMgr* MgrOf(ZrBase* base) {
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  return admin != nullptr ? admin->GetZrMgr() : nullptr;
}

}  // namespace

// The cast is done once here. For a null bucket, or one that is not a local extent, local_ stays
// null; the index methods then answer with their error or 0, and EvaluateStored declines, which
// leaves loading as the one way to test an object.
ZrQLocalBucketHost::ZrQLocalBucketHost(ZrBucket* bucket, ZrBase* base, ZrTransactionResource* resource,
                                       ZrLList* results)
    : bucket_(bucket),
      local_(dynamic_cast<ZrLocalBucket*>(bucket)),
      base_(base),
      resource_(resource),
      results_(results) {}

ZrQLocalBucketHost::~ZrQLocalBucketHost() = default;

// Index number -2 stands for the extent itself. A negative count becomes 0, so a caller can tell
// an empty extent from a failed count only by looking at error.
uint32_t ZrQLocalBucketHost::CountObjects(int& error) {
  error = 0;
  const long count = bucket_ != nullptr ? bucket_->GetNum(resource_, &error, -2) : 0;
  return count > 0 ? static_cast<uint32_t>(count) : 0;
}

ZrLocalBucket* ZrQLocalBucketHost::Local() const { return local_; }

// While EvaluateStored compares a record, imageClass_ names the class whose layout the image
// follows. Outside such a comparison the bucket's own class is the answer, and null when the
// bucket is not local.
ZrMetaPersClass* ZrQLocalBucketHost::ImageClass() const {
  if (imageClass_ != nullptr) return imageClass_;
  return local_ != nullptr ? local_->GetDesc() : nullptr;
}

ZrMetaPersClass* ZrQLocalBucketHost::ClassOf(ZrMetaPersClass* cls) const {
  if (cls != nullptr) return cls;
  ZrLocalBucket* local = Local();
  return local != nullptr ? local->GetDesc() : nullptr;
}

// Asking for description 0 is enough, since the descriptions are numbered from 0 without gaps as
// far as the walk in FindIndexForMember reads them.
unsigned short ZrQLocalBucketHost::HasIndexes(ZrMetaPersClass* cls) {
  ZrMetaPersClass* owner = ClassOf(cls);
  ZrIndexMP* path = nullptr;
  return Local() != nullptr && owner != nullptr && owner->GetIndexMP(path, 0) == 0 && path != nullptr ? 1 : 0;
}

namespace {

// The service name of an index entry, the default service spelt out.
std::string ServiceNameOf(const ZrString& name) {
  // A null and an empty name both become the default name. An index entry that names no service
  // therefore matches a request that spells the default out, and the other way round.
  const char* text = name.StrGet();
  return text != nullptr && *text != 0 ? text : "MIM-Index-Service";
}

}  // namespace

// An index fits when its description is for this very member object, not just one of the same
// name, and its outer entry names the wanted service. When several fit, the one described last
// wins because the list is read backwards. On failure index is null and the result is kNoEntry.
int ZrQLocalBucketHost::FindIndexForMember(ZrMetaPersClass* cls, ZrIndexMP*& index, ZrMember* member,
                                           const ZrString& service) {
  index = nullptr;
  ZrMetaPersClass* owner = ClassOf(cls);
  if (Local() == nullptr || owner == nullptr || member == nullptr) return kNoEntry;
  const std::string wanted = ServiceNameOf(service);
  // From the last description to the first.
  std::vector<ZrIndexMP*> paths;
  ZrIndexMP* path = nullptr;
  // The number of descriptions is not asked for: the first failing or null answer ends the walk.
  // They are collected first because they are read by rising number but tested in falling order.
  for (long i = 0; owner->GetIndexMP(path, i) == 0 && path != nullptr; ++i) paths.push_back(path);
  for (auto at = paths.rbegin(); at != paths.rend(); ++at) {
    ZrIdxEntry* entry = (*at)->GetOuterIdxEntry();
    if ((*at)->GetMember() != member || entry == nullptr) continue;
    if (ServiceNameOf(entry->GetServiceName()) != wanted) continue;
    index = *at;
    return 0;
  }
  return kNoEntry;
}

// Gives back either a description whose service is set or null with a non-zero error, so
// IndexQuery and SeekReferring may use GetService() without a test of their own. When the bucket
// reports no error itself, a missing description counts as kUnusable and a missing service as
// kNoIndexSpec.
ZrIndexSpec* ZrQLocalBucketHost::OpenIndex(ZrIndexMP* index, int& error) {
  error = 0;
  ZrLocalBucket* local = Local();
  if (local == nullptr || index == nullptr) {
    error = kNoIndexSpec;
    return nullptr;
  }
  ZrBkIdxSpecEntry* entry = nullptr;
  ZrIndexSpec* spec = local->GetIdxSpecs(index->GetLogicalIndexNumber(), entry, 1, error);
  if (spec == nullptr || spec->GetService() == nullptr) {
    if (error == 0) error = spec == nullptr ? kUnusable : kNoIndexSpec;
    return nullptr;
  }
  return spec;
}

// Every negative error of the count is reported as kUnusable, whatever its cause. Any error that
// is left, even a positive one, forces the count to 0, so an estimate is not built on a doubtful
// number.
uint32_t ZrQLocalBucketHost::GetIndexCount(ZrIndexMP* index, int& error) {
  error = 0;
  ZrLocalBucket* local = Local();
  if (local == nullptr || index == nullptr) {
    error = kUnusable;
    return 0;
  }
  const long count = local->GetNum(resource_, &error, index->GetLogicalIndexNumber());
  if (error < 0) error = kUnusable;
  return count > 0 && error == 0 ? static_cast<uint32_t>(count) : 0;
}

int ZrQLocalBucketHost::SearchIndex(ZrIndexMP* index, char type, unsigned short& op, const void* value,
                                    uint16_t count, float& estimate) {
  estimate = 0;
  ZrLocalBucket* local = Local();
  if (local == nullptr || index == nullptr) return ERR_ZR_QUERY_NO_PERMISSION;
  // The value is the comparison's key buffer, in the index's key form as
  // the index's own first and last keys are. The scan bounds the type
  // builds are not kept (the comparison makes its own), but the string
  // type weighs the range only while it builds them and answers 0 without
  // any, which the plan takes for an empty range.
  uint16_t flags = op;
  const unsigned char format = UsesCodeSet(index) != 0 ? kZrKeyFormatCodeSet : kZrKeyFormat;
  ZrIdxBounds scratch;
  const int result = local->EvaluateIndexBounds(resource_, index->GetLogicalIndexNumber(), type, flags, value,
                                                format, count, &scratch, &estimate);
  // A path a derived class took over from its base names an index of the
  // base's bucket, which this bucket does not hold: the comparison is
  // checked on the objects instead.
  if (result == kUnusable) return ERR_ZR_QUERY_INDEX_UNUSABLE;
  if (result < 0) return result;
  op = flags;
  return 0;
}

// Answers 0 when there is no local bucket or no index. Callers that size a buffer with it must be
// ready for that, as SeekReferring is when it raises the length to that of the reference.
uint32_t ZrQLocalBucketHost::GetMaxKeyLength(ZrIndexMP* index) {
  ZrLocalBucket* local = Local();
  return local != nullptr && index != nullptr ? local->GetMaxKeyLength(index->GetLogicalIndexNumber()) : 0;
}

unsigned short ZrQLocalBucketHost::UsesCodeSet(ZrIndexMP* index) {
  return index != nullptr && index->KeyForm() == ZR_KEY_FORM_CODESET ? 1 : 0;
}

// Meant for counting i up from 0 until kNoEntry comes back. path is cleared on failure as well as
// at the start, so whatever the class left in it does not reach the caller.
int ZrQLocalBucketHost::GetIndexPath(ZrMetaPersClass* cls, long i, ZrIndexMP*& path) {
  path = nullptr;
  ZrMetaPersClass* owner = ClassOf(cls);
  if (Local() == nullptr || owner == nullptr || owner->GetIndexMP(path, i) != 0 || path == nullptr) {
    path = nullptr;
    return kNoEntry;
  }
  return 0;
}

// Unlike ServiceNameOf, this does not fill in the default: an index without a service name gives
// an empty string, and the caller has to treat that as the default service if it compares names.
std::string ZrQLocalBucketHost::IndexService(ZrIndexMP* index) {
  ZrIdxEntry* entry = index != nullptr ? index->GetOuterIdxEntry() : nullptr;
  const char* text = entry != nullptr ? entry->GetServiceName().StrGet() : nullptr;
  return text != nullptr ? text : "";
}

// Success with a null bucket is the answer for every class id, so the caller must test the pointer
// and not just the result.
int ZrQLocalBucketHost::GetBucket(const ZrClassId&, ZrQueryBucket*& bucket) {
  bucket = nullptr;
  return 0;
}

int ZrQLocalBucketHost::IndexQuery(ZrQPNode* node, ZrQSpec& spec) {
  if (node == nullptr) return ERR_ZR_INVALID_PARAMETER;
  int error = 0;
  ZrIndexSpec* index = OpenIndex(node->index, error);
  if (index == nullptr) return kNoIndexSpec;
  // The ranges of this index that the node's condition adds up to; none
  // (a sort or a condition without bounds) walks the whole index.
  const int16_t number = node->index->GetLogicalIndexNumber();
  if (spec.treeArgs == nullptr) {
    ZrTypeElem* typed = node->condition != nullptr ? node->condition->cast2ZrTypeElem() : nullptr;
    const char keyType = typed != nullptr ? typed->type : node->index->GetTypeId();
    const uint32_t keyLength = GetMaxKeyLength(node->index);
    ZrBase* base = base_ != nullptr ? base_ : Local()->GetRegisteredBase();
    ZrIdxTrees trees(base != nullptr ? base->GetTypeMgr() : nullptr);
    if (node->condition != nullptr) {
      error = ZrQCollectBounds(node->condition, trees, bucket_, number, keyType, keyLength);
      if (error < 0) return error;
    }
    for (long i = 0; i < trees.GetNum() && spec.treeArgs == nullptr; ++i)
      if (trees.Get(i, 0)->GetIndex() == number) spec.treeArgs = trees.Get(i, 1);
    if (spec.treeArgs == nullptr) {
      spec.treeArgs = new (std::nothrow) ZrIdxTreeArgs(bucket_, number, keyType, keyLength);
      if (spec.treeArgs == nullptr || spec.treeArgs->AppendRange(ZrTreeBounds()) != 0) return ERR_ZR_OUT_OF_MEMORY;
    }
  }
  // An object found through two ranges, or through several keys of a
  // member that holds many values (a set, an array), is kept once.
  if ((spec.treeArgs->GetNum() > 1 || node->index->IsMultiValued() != 0) && spec.results != nullptr &&
      spec.results->GetNum() == 0) {
    spec.results->SetCompareMode(ZR_QLIST_BY_REFERENCE);
    spec.results->flags |= ZrQList::kByReference;
  }
  const int result = index->GetService()->Query(index, &spec);
  delete spec.treeArgs;
  spec.treeArgs = nullptr;
  return result;
}

// Appends to referring the objects whose index key is the reference target. It seeks the key, then
// steps value by value and compares the key at each place, until the key changes or the index
// ends. Both ends are the regular outcome and give 0, also when nothing was found. Entries
// gathered before an error stay in the vector.
int ZrQLocalBucketHost::SeekReferring(ZrQPNode* node, const ZrRef& target, std::vector<ZrRef>& referring) {
  if (node == nullptr) return ERR_ZR_INVALID_PARAMETER;
  int error = 0;
  ZrIndexSpec* index = OpenIndex(node->index, error);
  if (index == nullptr) return kNoIndexSpec;
  ZrPositionalIndexService* service = index->GetService()->cast2ZrPositionalIndexService();
  if (service == nullptr) return kNotPositional;
  ZrLocalBucket* local = Local();
  ZrBase* base = base_ != nullptr ? base_ : local->GetRegisteredBase();
  ZrTypeMgr* types = base != nullptr ? base->GetTypeMgr() : nullptr;
  if (types == nullptr) return kNoIndexSpec;
  // The key: the target's reference in the index's key form, in a buffer
  // of the index's key length; the seek compares the reference's bytes.
  uint32_t length = GetMaxKeyLength(node->index);
  // own is the length of the reference in key form, while the buffer takes the larger of that and
  // the index's key length. The rest stays zero. Only the first own bytes are sought and compared,
  // so padding in the stored keys does not matter.
  const uint32_t own = types->DiskLenGet(kZrTypeRef, &target, node->index->KeyForm(), 1, kZrFormatInMemory);
  if (own > length) length = own;
  if (own == 0 || length > ZR_BUCKET_DEFAULT_MAX_KEY) return ERR_ZR_INVALID_PARAMETER;
  std::vector<unsigned char> key(length, 0);
  types->Translate(kZrTypeRef, key.data(), node->index->KeyForm(), own, &target, kZrFormatInMemory,
                   types->MemLenGet(kZrTypeRef, 1), 1);
  ZrBucketCru* cursor = local->CreateCursor(resource_, &error, node->index->GetLogicalIndexNumber());
  if (cursor == nullptr) return kNoCursorOpen;
  ZrLocalBucketCru* position = cursor->cast2ZrLocalBucketCru();
  ZrSimpleIndexDataStream stream(0, key.data(), own);
  ZrRef ref;
  int result = service->SeekKey(index, position, &stream, ref);
  // An inexact seek leaves the cursor on the next key, which counts only
  // when it is the target's; the further entries of the key are its
  // duplicates, reached value by value.
  bool first = true;
  // On an exact hit the first round stores ref as the seek returned it. After an inexact seek the
  // first round does not move but reads the key under the cursor, which also sets result to 0 so
  // that the loop can go on. Each later round moves one value on, reads the key and compares it
  // before the reference is stored.
  while (result == 0 || (first && result == kInexact)) {
    if (!first || result == kInexact) {
      if (!first) {
        ZrSimpleIndexDataStream moved(1), data(1);
        result = service->MoveCursorByValue(index, position, 1, ZrCURRENT, &moved, &data);
        if (result != 0) break;
      }
      ZrSimpleIndexDataStream at(1);
      result = service->GetCursorKey(index, position, &at, ref);
      if (result != 0) break;
      void* bytes = nullptr;
      uint32_t size = 0;
      // A key shorter than the reference cannot be equal and would be read past its end by the
      // comparison, so the size is tested first. Leaving here has result 0 and counts as the end
      // of the duplicates.
      if (at.Get(bytes, size, 0) != 0 || size < own || std::memcmp(bytes, key.data(), own) != 0) break;
    }
    first = false;
    referring.push_back(ref);
  }
  local->DeleteCursor(cursor);
  // An inexact seek that led to another key and a walk that ran off the index both mean that there
  // are no more referring objects, not that something failed.
  return result == kNoEntry || result == kInexact || result == 0 ? 0 : result;
}

namespace {

// The extent read on from its cursor a piece at a time (ListObjects takes
// it as one piece): the first object by a seek to the start, the rest in
// one reading of a local extent where its service can (else by steps of
// one). The cursor goes once the end or an error is met, or with the
// listing.
class ExtentListing final : public ZrQObjectListing {
 public:
  ExtentListing(ZrBucket* bucket, ZrLocalBucket* local, ZrBucketCru* cursor, uint64_t expected)
      : bucket_(bucket), local_(local), cursor_(cursor), expected_(expected) {}
  ~ExtentListing() override { Close(); }
  int Next(std::vector<ZrRef>& objects, size_t most) override {
    objects.clear();
    if (cursor_ == nullptr || most == 0) return 0;
    ZrRef ref;
    int result = 0;
    if (!started_) {
      started_ = true;
      result = bucket_->SeekRd(cursor_, 0, ZrSTART, ref, nullptr, nullptr, 0, 0);
      if (result == 0) objects.push_back(ref);
    }
    if (result == 0 && readsOn_ && local_ != nullptr) {
      result = local_->ReadOn(cursor_, objects, most);
      if (result == ERR_ZR_NOT_IMPLEMENTED) {
        readsOn_ = false;
        result = 0;
      } else if (result == 0 && objects.size() < most) {
        result = kNoEntry;
      }
    }
    while (result == 0 && objects.size() < most) {
      result = bucket_->SeekRd(cursor_, 1, ZrCURRENT, ref, nullptr, nullptr, 0, 0);
      if (result == 0) objects.push_back(ref);
    }
    if (result != 0) Close();
    return result == kNoEntry ? 0 : result;
  }
  uint64_t Expected() const override { return expected_; }

 private:
  void Close() {
    if (cursor_ != nullptr) bucket_->DeleteCursor(cursor_);
    cursor_ = nullptr;
  }
  ZrBucket* bucket_;
  ZrLocalBucket* local_;
  ZrBucketCru* cursor_;
  uint64_t expected_;
  bool started_ = false;
  bool readsOn_ = true;
};

}  // namespace

int ZrQLocalBucketHost::ListObjects(ZrQPTask*, std::vector<ZrRef>& objects) {
  if (bucket_ == nullptr) return kNoClass;
  int error = 0;
  // -2: the extent in its own order.
  ZrBucketCru* cursor = bucket_->CreateCursor(resource_, &error, -2);
  if (cursor == nullptr) return error < 0 ? error : ERR_ZR_NO_INDEX;
  ZrLocalBucket* local = Local();
  if (local != nullptr) {
    // Room for the whole extent at once: growing by doubling would copy
    // the list over and over.
    int counted = 0;
    const uint32_t expected = CountObjects(counted);
    if (counted == 0 && expected > objects.capacity()) objects.reserve(expected);
  }
  // The whole extent as one piece.
  ExtentListing whole(bucket_, local, cursor, 0);
  return whole.Next(objects, SIZE_MAX);
}

int ZrQLocalBucketHost::ListObjectsInPieces(ZrQPTask* task, std::unique_ptr<ZrQObjectListing>& listing) {
  // Pieces need the count of the objects ahead, for the progress; without
  // it (or without a local extent) the whole list is the one piece.
  int counted = 0;
  const uint32_t expected = bucket_ != nullptr ? CountObjects(counted) : 0;
  ZrLocalBucket* local = Local();
  if (bucket_ == nullptr || local == nullptr || counted != 0) return ZrQExecHost::ListObjectsInPieces(task, listing);
  int error = 0;
  ZrBucketCru* cursor = bucket_->CreateCursor(resource_, &error, -2);
  if (cursor == nullptr) {
    listing = std::make_unique<ExtentListing>(bucket_, local, nullptr, 0);
    return error < 0 ? error : ERR_ZR_NO_INDEX;
  }
  listing = std::make_unique<ExtentListing>(bucket_, local, cursor, expected);
  return 0;
}

namespace {

// Whether any of the n bytes is not 0, eight at a time.
bool AnyMarked(const uint8_t* bytes, size_t n) {
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, bytes + i, sizeof word);
    any |= word;
  }
  for (; i < n; ++i) any |= bytes[i];
  return any != 0;
}

// A lock specification of mode NONE counts like none at all. Evaluate may read the stored image
// only if both this and the watch test hold, since that way sets neither a lock nor a watch for
// the caller.
bool NoLockAsked(const ZrLockSpec* lock) { return lock == nullptr || lock->GetMode() == NONE; }
bool NoWatchAsked(const ZrWatchSpec* watch) { return watch == nullptr || watch->watchMode == 0; }

// Puts the number together byte by byte, lowest first, so it needs no aligned address and gives
// the same value on any machine. The bytes 10 01 00 00 (hexadecimal) give 0x110, that is 272.
uint32_t Read32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

}  // namespace

// Finds the place of a member in the bucket's own class. The same member object ends the search at
// once; one of the same name is only remembered, so a later one of that name replaces it. A miss
// is kept as null like a hit, and the last answer is held apart from the map because a query asks
// for the same member object after object.
ZrMemberParam* ZrQLocalBucketHost::StoredParam(ZrMember* member) {
  if (member != nullptr && member == lastMember_) return lastParam_;
  auto known = storedParams_.find(member);
  if (known != storedParams_.end()) {
    lastMember_ = member;
    lastParam_ = known->second;
    return known->second;
  }
  ZrLocalBucket* local = Local();
  ZrMetaPersClass* cls = local != nullptr ? local->GetDesc() : nullptr;
  ZrMemberParam* found = nullptr;
  for (uint32_t i = 0; cls != nullptr && member != nullptr && i < cls->GetNumMemberParam(); ++i) {
    ZrMemberParam* param = nullptr;
    if (cls->GetMemberParam(param, static_cast<long>(i), ZrSTART) != 0 || param == nullptr) break;
    ZrMember* own = param->GetMember();
    if (own == member) {
      found = param;
      break;
    }
    if (own != nullptr && own->GetName() == member->GetName()) found = param;
  }
  storedParams_[member] = found;
  lastMember_ = member;
  lastParam_ = found;
  return found;
}

// Tells whether the element and everything below it can be answered from the stored record alone.
// One part that cannot makes the whole tree unfit, because the image is compared in a single
// Match. A null element is refused, but an operator may lack a side. The answer depends on the
// class, not on an object, which lets StoredCondition keep it.
bool ZrQLocalBucketHost::StoredElement(ZrQTElem* element, ZrMetaPersClass* cls) {
  if (element == nullptr || (element->flags & kZrElemCovered) != 0) return false;
  if (element->cast2ZrTrueElem() != nullptr || element->cast2ZrFalseElem() != nullptr) return true;
  if (ZrBoolOpElem* op = element->cast2ZrBoolOpElem()) {
    const uint16_t kind = op->kind;
    // Only operators that join the answers of their sides are accepted. Any other kind sends the
    // tree to the loading way, so a newly added kind stays correct without a change here.
    if (kind != kZrKindAnd && kind != kZrKindOr && kind != kZrKindXor && kind != kZrKindNXor) return false;
    return (op->left == nullptr || StoredElement(op->left, cls)) &&
           (op->right == nullptr || StoredElement(op->right, cls));
  }
  // A sub-query over a set of basic values of a fixed length whose tree
  // compares those values alone.
  if (ZrSubClassElem* sub = element->cast2ZrSubClassElem()) {
    // A sub-query that already has results of its own is not decided by the values of the set, so
    // it is refused before the member is looked at.
    if (sub->member == nullptr || sub->subResults != nullptr) return false;
    ZrMemberParam* param = StoredParam(sub->member);
    ZrMember* own = param != nullptr ? param->GetMember() : nullptr;
    ZrContainerMember* container = own != nullptr ? own->Cast2ZrContainerMember() : nullptr;
    ZrMetaContainer* desc = container != nullptr && container->GetAccessMethod() == ZR_BY_VALUE ? container->GetDesc()
                                                                                              : nullptr;
    ZrMetaTypeSet* values = desc != nullptr ? desc->Cast2ZrMetaTypeSet() : nullptr;
    ZrTypeMgr* types = base_ != nullptr ? base_->GetTypeMgr() : nullptr;
    // The length must be fixed because WalkStoredValues finds the values by dividing the stored
    // bytes evenly, and the sub-tree must compare values of exactly the type the set holds.
    return values != nullptr && types != nullptr && types->IsFixed(values->GetTypeId()) != 0 &&
           sub->subTree != nullptr && StoredValueTree(sub->subTree, values->GetTypeId());
  }
  // A comparison or a sort member of a basic-type member of the class
  // itself; other sub-queries, full-text and compound elements load the
  // object.
  ZrTypeElem* typed = element->cast2ZrTypeElem();
  if (typed == nullptr) return false;
  const bool sort = element->cast2ZrSortElem() != nullptr;
  // A typed element must be of the plain kind for its role, sorting or comparing. Elements derived
  // from these carry another kind and need more than the bytes of one member.
  if (sort ? typed->kind != kZrKindSort : typed->kind != kZrKindType) return false;
  if (typed->member == nullptr || typed->types == nullptr) return false;
  // From here on the member is judged as the bucket's class describes it, found by StoredParam,
  // and not as the query names it, because the record is laid out by that class.
  ZrMemberParam* param = StoredParam(typed->member);
  ZrMember* own = param != nullptr ? param->GetMember() : nullptr;
  if (own == nullptr) return false;
  // A comparison on a set of basic values of a fixed length, stored as its
  // count and its elements.
  if (!sort && typed->member->Cast2ZrContainerMember() != nullptr) {
    ZrContainerMember* container = own->Cast2ZrContainerMember();
    ZrMetaContainer* desc = container != nullptr && container->GetAccessMethod() == ZR_BY_VALUE ? container->GetDesc()
                                                                                              : nullptr;
    ZrMetaTypeSet* values = desc != nullptr ? desc->Cast2ZrMetaTypeSet() : nullptr;
    return values != nullptr && values->GetTypeId() == typed->type && typed->types->IsFixed(typed->type) != 0;
  }
  if (typed->member->Cast2ZrTypeMember() == nullptr) return false;
  ZrTypeMember* stored = own->Cast2ZrTypeMember();
  // The image is read as the node's type: the member must be stored so.
  return stored != nullptr && stored->GetTypeId() == typed->type;
}

// The counterpart of StoredElement for the tree below a set of basic values. There the candidate
// is the value itself, so a comparison may not name a member, must be of the type of the set, must
// not sort and must have no quantifier.
bool ZrQLocalBucketHost::StoredValueTree(ZrQTElem* element, char type) {
  if (element == nullptr || (element->flags & kZrElemCovered) != 0) return false;
  if (element->cast2ZrTrueElem() != nullptr || element->cast2ZrFalseElem() != nullptr) return true;
  if (ZrBoolOpElem* op = element->cast2ZrBoolOpElem()) {
    const uint16_t kind = op->kind;
    if (kind != kZrKindAnd && kind != kZrKindOr && kind != kZrKindXor && kind != kZrKindNXor) return false;
    return (op->left == nullptr || StoredValueTree(op->left, type)) &&
           (op->right == nullptr || StoredValueTree(op->right, type));
  }
  ZrTypeElem* typed = element->cast2ZrTypeElem();
  return typed != nullptr && element->cast2ZrSortElem() == nullptr && typed->kind == kZrKindType &&
         typed->member == nullptr && typed->types != nullptr && typed->type == type && typed->quantMode == 0;
}

// Turns a stored set into one candidate for each value, without loading the object. LocateStored
// has already checked that count values lie inside the record, so the addresses formed here stay
// within it. An empty set adds no elements and still succeeds.
int ZrQLocalBucketHost::WalkStoredValues(ZrQueryComparison* candidate, const ZrSubClassElem& node,
                                         std::vector<ZrQTSubElement>& elements) {
  ZrContainerMember* container = node.member != nullptr ? node.member->Cast2ZrContainerMember() : nullptr;
  ZrMetaContainer* desc = container != nullptr ? container->GetDesc() : nullptr;
  ZrMetaTypeSet* values = desc != nullptr ? desc->Cast2ZrMetaTypeSet() : nullptr;
  ZrTypeMgr* types = base_ != nullptr ? base_->GetTypeMgr() : nullptr;
  if (values == nullptr || types == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  const unsigned char* at = nullptr;
  uint32_t available = 0;
  uint32_t count = 0;
  // The type manager is handed over because a sub-query element is not relied on to carry one; for
  // other callers LocateStored falls back to that of the node.
  const int located = LocateStored(candidate, node, at, available, count, types);
  if (located < 0) return located;
  // LocateStored returns count times the length of one value, so the division gives that length
  // back exactly. Three values in 12 bytes give 4, and the candidates begin at 0, 4 and 8. The
  // test for 0 guards the division for an empty set.
  const uint32_t each = count > 0 ? available / count : 0;
  auto* stored = static_cast<ZrQTBufCmpArgs*>(candidate);
  for (uint32_t i = 0; i < count; ++i) {
    auto args = std::make_unique<ZrQTBufCmpArgs>(at + static_cast<size_t>(i) * each, each, stored->ref, this);
    args->basicValue = true;
    elements.emplace_back();
    elements.back().embedded = std::move(args);
  }
  return 0;
}

// The tree is examined once and the verdict kept under the address of its root, because the
// question comes up for each object tested. A condition must therefore outlive its use with this
// host: another tree built at the same address would inherit the verdict. ForgetClassDesc drops
// the verdicts when the class changes.
bool ZrQLocalBucketHost::StoredCondition(ZrQTElem* condition) {
  if (condition != nullptr && condition == lastCondition_) return lastUsable_;
  auto known = storedConditions_.find(condition);
  if (known != storedConditions_.end()) {
    lastCondition_ = condition;
    lastUsable_ = known->second;
    return known->second;
  }
  ZrLocalBucket* local = Local();
  ZrMetaPersClass* cls = local != nullptr ? local->GetDesc() : nullptr;
  // A class that is neither linked nor prepared is refused before its members are asked about, and
  // that refusal is kept like any other verdict.
  const bool usable = cls != nullptr && cls->IsLinkedOrPrepared() != 0 && StoredElement(condition, cls);
  storedConditions_[condition] = usable;
  lastCondition_ = condition;
  lastUsable_ = usable;
  return usable;
}

bool ZrQLocalBucketHost::StoredReady(ZrQTElem* condition, StoredAccess& access) {
  if (condition == nullptr || base_ == nullptr || resource_ == nullptr) return false;
  ZrLocalBucket* local = Local();
  access.cls = local != nullptr ? local->GetDesc() : nullptr;
  if (access.cls == nullptr || !StoredCondition(condition)) return false;
  // The base's administration object, looked up once for the run.
  if (admin_ == nullptr) admin_ = dynamic_cast<ZrLocalAdmin*>(base_->GetAdmin());
  ZrLocalAdmin* admin = admin_;
  access.mgr = admin != nullptr ? admin->GetZrMgr() : nullptr;
  access.objects = admin != nullptr ? admin->GetObjMgr() : nullptr;
  access.files = admin != nullptr ? admin->GetReplicatorSwitch() : nullptr;
  access.file = access.files != nullptr ? access.files->GetDataFile() : nullptr;
  if (access.mgr == nullptr || access.objects == nullptr || access.file == nullptr) return false;
  // A bucket that fetches its objects itself, a resource that defers
  // loading or reads without its buffers set up: the loading way decides.
  return local->GetObject() == ERR_ZR_NOT_IMPLEMENTED && resource_->GetBufferCollection() != nullptr &&
         (resource_->GetModelFlags() & ZR_MODEL_NO_IMPLICIT_LOADING) == 0;
}

bool ZrQLocalBucketHost::MatchTree(ZrQTElem* condition, const ZrRef& ref, ZrMetaPersClass* cls,
                                   const unsigned char* image, uint32_t imageLength, ZrQListEntry* entry,
                                   const ZrQSortValueDesc* descs, int& matched) {
  matched = 0;
  if (image == nullptr || imageLength < ZrRecordHeader::kSize) return false;
  ZrRecordHeader header;
  ZrReadRecordHeader(&header, image);
  // Only an image of the class's own version is laid out as its members say.
  if (header.low != ref.id.low || header.high != ref.id.high ||
      header.classNumber != cls->GetDatabaseClassId().number || header.classVersion != cls->GetClassId().version)
    return false;
  ZrQTBufCmpArgs args(image, imageLength, ref, this);
  args.entry = entry;
  args.sortDescs = descs;
  int status = 0;
  // The members are located in the image by the class just checked.
  ZrMetaPersClass* const outer = imageClass_;
  imageClass_ = cls;
  const int answer = condition->Match(&args, &status);
  imageClass_ = outer;
  // Anything but a clean answer is left to the loading way, which reports
  // it as it always does.
  if (answer < 0 || status != 0) return false;
  matched = answer > 0 ? 1 : 0;
  return true;
}

void ZrQLocalBucketHost::PrepareCheck(ZrQTElem* condition, ZrMetaPersClass* cls) {
  const auto lookup = [](void* host, ZrMember* member) {
    return static_cast<ZrQLocalBucketHost*>(host)->StoredParam(member);
  };
  // Compiled once for the loop's condition and class: the batches of a
  // run check with the same program.
  if (compiledFor_ == condition && compiledClass_ == cls) return;
  if (!check_.Compile(condition, cls, lookup, this)) check_.Clear();
  compiledFor_ = condition;
  compiledClass_ = cls;
}

namespace {

// The identifier as its == compares it (low and high words), the database
// and the class number.
bool SameRef(const ZrRef& a, const ZrRef& b) {
  return a.id.low == b.id.low && a.id.high == b.id.high && a.database == b.database &&
         a.classId.number == b.classId.number;
}

}  // namespace

void ZrQLocalBucketHost::ReadAhead(ZrQPTask* task, ZrQTElem* condition, const ZrRef* refs, size_t count,
                                   uint8_t* unmatched) {
  ahead_.refs.clear();
  ahead_.place.clear();
  ahead_.next = 0;
  ahead_.condition = condition;
  if (count == 0) {
    // The loop ended: its next one compiles its own condition.
    compiledFor_ = nullptr;
    compiledClass_ = nullptr;
    return;
  }
  if (task == nullptr || !NoLockAsked(task->lock) || !NoWatchAsked(task->watch)) return;
  StoredAccess access;
  if (!StoredReady(condition, access)) return;
  PrepareCheck(condition, access.cls);
  ZrLocalBucket* local = Local();
  // The access test of the class that every read takes first, once for
  // the batch: a refusal leaves each object to its own read.
  void* rights = nullptr;
  if (local->TestAccess(resource_, 0, &rights, nullptr) != 0) return;
  const uint16_t classNumber = access.cls->GetDatabaseClassId().number;
  // Without sort values a match needs nothing more of its object (lock
  // and watch were excluded above): the compiled check decides the
  // records as they are read.
  const bool plain = task->plan != nullptr && task->plan->GetNumSorts() == 0;
  const bool visiting = plain && unmatched != nullptr && check_.Ready() && check_.Condition() == condition &&
                        check_.Class() == access.cls;
  // There a batch of stored objects of the class alone is taken as it
  // stands; else its objects of the class are listed with their places.
  bool whole = visiting;
  if (whole) {
    // The record ids of such a batch are listed in the same pass that
    // tells whether it is one, the whole batch looked at without a branch
    // and four references a step: any other class number leaves a bit in
    // `other`, and `least` is the lowest record id.
    ahead_.ids.resize(count);
    uint32_t* ids = ahead_.ids.data();
    uint32_t other = 0, least = UINT32_MAX;
    const auto take = [&](size_t i) {
      const uint32_t base = refs[i].id.base;
      ids[i] = base;
      other |= static_cast<uint32_t>(refs[i].classId.number ^ classNumber);
      least = std::min(least, base);
    };
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
      take(i);
      take(i + 1);
      take(i + 2);
      take(i + 3);
    }
    for (; i < count; ++i) take(i);
    whole = other == 0 && least >= 2;
  }
  if (!whole) {
    ahead_.refs.reserve(count);
    ahead_.place.reserve(count);
    for (size_t i = 0; i < count; ++i)
      if (refs[i].classId.number == classNumber && refs[i].id.base >= 2) {
        ahead_.refs.push_back(refs[i]);
        ahead_.place.push_back(static_cast<uint32_t>(i));
      }
  }
  const ZrRef* batch = whole ? refs : ahead_.refs.data();
  const size_t n = whole ? count : ahead_.refs.size();
  if (n == 0) return;
  // An object with a descriptor (deleted, moved, locked or not written yet
  // at an open level) and one in memory (possibly changed since it was
  // stored) are decided one by one as before; each question is asked of
  // the whole batch under one hold of its lock.
  ahead_.single.resize(n);
  access.objects->HasDescriptors(batch, n, ahead_.single.data());
  {
    ZrObjectSpace& space = access.mgr->GetObjectSpace(resource_);
    space.Lock();
    // An empty space holds none of them.
    for (size_t i = 0; space.nts_GetNum() != 0 && i < n; ++i) {
      ZrPtr2SurrTuple* tuple = nullptr;
      int found = 0;
      space.nts_IsInList(batch[i].id, tuple, found);
      if (found != 0) ahead_.single[i] = 1;
    }
    space.Unlock();
  }
  // The records read together: every object not decided one by one (a
  // whole batch has all its ids listed already).
  if (!whole || AnyMarked(ahead_.single.data(), n)) {
    ahead_.ids.resize(n);
    size_t listed = 0;
    for (size_t i = 0; i < n; ++i) {
      ahead_.ids[listed] = batch[i].id.base;
      listed += ahead_.single[i] == 0 ? 1 : 0;
    }
    ahead_.ids.resize(listed);
  }
  // The listed objects' answers, all undecided until their records say.
  ahead_.outcome.assign(ahead_.refs.size(), kAheadUndecided);
  if (ahead_.ids.empty()) return;
  if (visiting) {
    CheckAsRead(condition, access, batch, whole ? nullptr : ahead_.place.data(), n, unmatched);
    return;
  }
  if (access.files->ReadRecords(resource_, ahead_.ids.data(), static_cast<uint32_t>(ahead_.ids.size()),
                                ahead_.records) != 0)
    return;
  ahead_.cls = access.cls;
  ahead_.image.resize(n);
  // The records may lie in the file's cache pages, held only while the
  // batch is checked: a match whose sort values are taken later keeps a
  // copy of its record.
  ahead_.keep.clear();
  for (size_t i = 0, read = 0; i < n; ++i) {
    if (ahead_.single[i] != 0) continue;
    const uint32_t at = static_cast<uint32_t>(read++);
    const BlkRecordBatch::Entry& record = ahead_.records.At(at);
    int matched = 0;
    if (record.result == 0 &&
        MatchImage(condition, ahead_.refs[i], access.cls, record.data, record.length, nullptr, nullptr, matched)) {
      ahead_.outcome[i] = matched > 0 ? kAheadMatch : kAheadNoMatch;
      ahead_.image[i] = at;
      if (unmatched != nullptr && (matched == 0 || plain)) {
        // The loop takes these answers without asking again.
        unmatched[ahead_.place[i]] = matched == 0 ? kBatchNoMatch : kBatchMatch;
        ++imageChecks_;
      }
      if (matched > 0 && !plain) {
        ahead_.keep.push_back(at);
        ahead_.outcome[i] = kAheadMatchKept;
      }
    }
  }
  ahead_.records.Release(ahead_.keep.data(), ahead_.keep.size());
}

namespace {

// The answers of a root step of the kind kRoot for a run of records read
// for refs[of[k]] (refs[k] without `of`): each one decided is marked at
// its place in the loop's batch, any other goes to undecided(i, answer,
// data, length); the number marked. The root is a copy of its own, which
// the marks written cannot touch.
template <int kRoot, typename Undecided>
unsigned long CheckRun(const ZrQImageCheck::Root root, const BlkVisitedRecord* records, uint32_t count,
                       const ZrRef* refs, const uint32_t* of, const uint32_t* place, uint8_t* unmatched,
                       Undecided undecided) {
  unsigned long decided = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const BlkVisitedRecord& record = records[k];
    const uint32_t i = of != nullptr ? of[record.i] : record.i;
    const int answer = root.Run<kRoot>(refs[i], record.data, record.length);
    if (answer < 0) {
      undecided(i, answer, record.data, record.length);
      continue;
    }
    unmatched[place != nullptr ? place[i] : i] = answer == 0 ? ZrQExecHost::kBatchNoMatch : ZrQExecHost::kBatchMatch;
    ++decided;
  }
  return decided;
}

// CheckRun for a root with a step of its own (Root::ShortText and
// Root::FixedInteger) over a run read for refs[k], each record marked at
// its own place: step(ref, data, length) answers as the root's Run, and
// its answers 0 and 1 become the marks kBatchNoMatch and kBatchMatch by
// one addition. With kSkipMarked a record that holds a mark already
// keeps it and counts as decided.
template <bool kSkipMarked = false, typename Step, typename Undecided>
unsigned long CheckOwnRun(const BlkVisitedRecord* records, uint32_t count, const ZrRef* refs, uint8_t* unmatched,
                          Step step, Undecided undecided) {
  static_assert(ZrQExecHost::kBatchNoMatch == 1 && ZrQExecHost::kBatchMatch == 2, "marks of the answers 0 and 1");
  // The records left undecided are counted, off the common path.
  unsigned long left = 0;
  for (const BlkVisitedRecord* record = records; record != records + count; ++record) {
    const uint32_t i = record->i;
    if (kSkipMarked && unmatched[i] != 0) continue;
    const int answer = step(refs[i], record->data, record->length);
    if (answer < 0) {
      undecided(i, answer, record->data, record->length);
      ++left;
      continue;
    }
    unmatched[i] = static_cast<uint8_t>(answer + 1);
  }
  return count - left;
}

// The common records of the run are decided first by a loop that calls
// nothing, each other one keeping its mark 0; those are then decided
// through every test, in the same order.
template <bool kVariable, typename Undecided>
unsigned long CheckShortTexts(const ZrQImageCheck::Root root, const BlkVisitedRecord* records, uint32_t count,
                              const ZrRef* refs, uint8_t* unmatched, Undecided undecided) {
  static_assert(ZrQExecHost::kBatchNoMatch == 1 && ZrQExecHost::kBatchMatch == 2, "marks of the answers 0 and 1");
  bool others = false;
  for (const BlkVisitedRecord* record = records; record != records + count; ++record) {
    const uint32_t i = record->i;
    const int answer = root.ShortTextCommon<kVariable>(refs[i], record->data, record->length);
    if (answer == ZrQImageCheck::Root::kNotCommon) {
      others = true;
      continue;
    }
    unmatched[i] = static_cast<uint8_t>(answer + 1);
  }
  if (!others) return count;
  return CheckOwnRun<true>(
      records, count, refs, unmatched,
      [&root](const ZrRef& ref, const unsigned char* data, uint32_t length) {
        return root.ShortTextExact<kVariable>(ref, data, length);
      },
      undecided);
}

template <uint8_t kWidth, bool kSigned, typename Undecided>
unsigned long CheckFixedIntegers(const ZrQImageCheck::Root root, const BlkVisitedRecord* records, uint32_t count,
                                 const ZrRef* refs, uint8_t* unmatched, Undecided undecided) {
  return CheckOwnRun(
      records, count, refs, unmatched,
      [&root](const ZrRef& ref, const unsigned char* data, uint32_t length) {
        return root.FixedInteger<kWidth, kSigned>(ref, data, length);
      },
      undecided);
}

}  // namespace

void ZrQLocalBucketHost::CheckAsRead(ZrQTElem* condition, StoredAccess& access, const ZrRef* refs,
                                     const uint32_t* place, size_t n, uint8_t* unmatched) {
  // The records read for ids[k] belong to refs[of[k]] (refs[k] when every
  // one is read), at place[of[k]] of the loop's batch (the same without
  // places).
  const bool every = ahead_.ids.size() == n;
  ahead_.of.clear();
  for (size_t i = 0; !every && i < n; ++i)
    if (ahead_.single[i] == 0) ahead_.of.push_back(static_cast<uint32_t>(i));
  ahead_.undecided.clear();
  ahead_.copies.clear();
  // The compiled check runs on each record where the read finds it, under
  // the data file's lock (it takes no lock itself); a record it cannot
  // decide is copied and given to the general evaluator once the lock is
  // left. A record the read refused stays undecided: its single read
  // reports it.
  // The program's root kind is fixed for the visit: a lone string or
  // integer comparison runs without asking for it per record. Its answers
  // are counted apart and added once the visit ends.
  struct Check : BlkRecordVisitor {
    ZrQLocalBucketHost& host;
    const ZrRef* refs;
    const uint32_t* of;
    const uint32_t* place;
    uint8_t* unmatched;
    unsigned long decided = 0;
    // The program's root step, taken out once for the visit.
    const ZrQImageCheck::Root root;
    Check(ZrQLocalBucketHost& h, const ZrRef* r, const uint32_t* o, const uint32_t* p, uint8_t* u)
        : host(h), refs(r), of(o), place(p), unmatched(u), root(h.check_.CopyRoot()) {}
    // The record kept for the general evaluator: off the common path.
    __attribute__((noinline)) void Keep(uint32_t i, const unsigned char* data, uint32_t length) {
      Ahead& ahead = host.ahead_;
      ahead.undecided.push_back({i, static_cast<uint32_t>(ahead.copies.size()), length});
      ahead.copies.insert(ahead.copies.end(), data, data + length);
    }
    void Answer(uint32_t i, int answer, const unsigned char* data, uint32_t length) {
      if (answer == ZrQImageCheck::kUndecided) {
        Keep(i, data, length);
        return;
      }
      unmatched[place != nullptr ? place[i] : i] = answer == 0 ? kBatchNoMatch : kBatchMatch;
      ++decided;
    }
  };
  // One visitor for each root kind (a local class holds no template); a
  // run of records is checked by CheckRun with a copy of the root step.
  struct CheckBytes final : Check {
    // Whether each record is marked at its own place and the root has a
    // step of its own.
    const bool shortText;
    CheckBytes(ZrQLocalBucketHost& h, const ZrRef* r, const uint32_t* o, const uint32_t* p, uint8_t* u)
        : Check(h, r, o, p, u), shortText(o == nullptr && p == nullptr && root.ShortText()) {}
    void Record(uint32_t k, const unsigned char* data, uint32_t length, int result) override {
      if (result != 0) return;
      const uint32_t i = of != nullptr ? of[k] : k;
      const int answer = !shortText ? host.check_.RunAs<ZrQImageCheck::kBytes>(refs[i], data, length)
                         : root.step.variable ? root.ShortText<true>(refs[i], data, length)
                                              : root.ShortText<false>(refs[i], data, length);
      if (answer == ZrQImageCheck::kLongText) return Long(i, data, length);
      Answer(i, answer, data, length);
    }
    void Records(const BlkVisitedRecord* records, uint32_t count) override {
      // Long and Keep count what they decide themselves.
      const auto undecided = [this](uint32_t i, int answer, const unsigned char* data, uint32_t length) {
        if (answer == ZrQImageCheck::kLongText) return Long(i, data, length);
        Keep(i, data, length);
      };
      unsigned long marked = 0;
      if (shortText)
        marked = root.step.variable
                     ? CheckShortTexts<true>(root, records, count, refs, unmatched, undecided)
                     : CheckShortTexts<false>(root, records, count, refs, unmatched, undecided);
      else
        marked = CheckRun<ZrQImageCheck::kBytes>(root, records, count, refs, of, place, unmatched, undecided);
      decided += marked;
    }
    // A text compared by memcmp: the whole program, off the common path.
    __attribute__((noinline)) void Long(uint32_t i, const unsigned char* data, uint32_t length) {
      Answer(i, host.check_.Run(refs[i], data, length), data, length);
    }
  };
  struct CheckInteger final : Check {
    using Check::Check;
    void Record(uint32_t k, const unsigned char* data, uint32_t length, int result) override {
      if (result != 0) return;
      const uint32_t i = of != nullptr ? of[k] : k;
      Answer(i, host.check_.RunAs<ZrQImageCheck::kInteger>(refs[i], data, length), data, length);
    }
    void Records(const BlkVisitedRecord* records, uint32_t count) override {
      const auto undecided = [this](uint32_t i, int, const unsigned char* data, uint32_t length) {
        Keep(i, data, length);
      };
      unsigned long marked = 0;
      if (of != nullptr || place != nullptr || !root.FixedInteger())
        marked = CheckRun<ZrQImageCheck::kInteger>(root, records, count, refs, of, place, unmatched, undecided);
      else if (root.step.width == 4)
        marked = root.step.isSigned ? CheckFixedIntegers<4, true>(root, records, count, refs, unmatched, undecided)
                                    : CheckFixedIntegers<4, false>(root, records, count, refs, unmatched, undecided);
      else if (root.step.width == 2)
        marked = root.step.isSigned ? CheckFixedIntegers<2, true>(root, records, count, refs, unmatched, undecided)
                                    : CheckFixedIntegers<2, false>(root, records, count, refs, unmatched, undecided);
      else
        marked = root.step.isSigned ? CheckFixedIntegers<1, true>(root, records, count, refs, unmatched, undecided)
                                    : CheckFixedIntegers<1, false>(root, records, count, refs, unmatched, undecided);
      decided += marked;
    }
  };
  struct CheckSteps final : Check {
    using Check::Check;
    void Record(uint32_t k, const unsigned char* data, uint32_t length, int result) override {
      if (result != 0) return;
      const uint32_t i = of != nullptr ? of[k] : k;
      Answer(i, host.check_.RunAs<ZrQImageCheck::kAnd>(refs[i], data, length), data, length);
    }
  };
  const uint32_t* const listed = every ? nullptr : ahead_.of.data();
  // Only the visitor of the root's kind is made: each takes a copy of the
  // root step.
  int read = 0;
  const auto visit = [&](Check& check) {
    read = access.files->VisitRecords(resource_, ahead_.ids.data(), static_cast<uint32_t>(ahead_.ids.size()),
                                      ahead_.records, check);
    imageChecks_ += check.decided;
  };
  switch (check_.RootKind()) {
    case ZrQImageCheck::kBytes: {
      CheckBytes bytes(*this, refs, listed, place, unmatched);
      visit(bytes);
      break;
    }
    case ZrQImageCheck::kInteger: {
      CheckInteger integer(*this, refs, listed, place, unmatched);
      visit(integer);
      break;
    }
    default: {
      CheckSteps steps(*this, refs, listed, place, unmatched);
      visit(steps);
      break;
    }
  }
  ahead_.records.Release();
  if (read != 0) return;
  for (const Ahead::Copy& copy : ahead_.undecided) {
    int matched = 0;
    if (!MatchTree(condition, refs[copy.ref], access.cls, ahead_.copies.data() + copy.at, copy.length, nullptr,
                   nullptr, matched))
      continue;
    unmatched[place != nullptr ? place[copy.ref] : copy.ref] = matched == 0 ? kBatchNoMatch : kBatchMatch;
    ++imageChecks_;
  }
}

bool ZrQLocalBucketHost::DecidedAhead(ZrQTElem* condition, const ZrRef& ref, ZrQListEntry* entry,
                                      const ZrQSortValueDesc* descs, int& matched) {
  matched = 0;
  if (condition != ahead_.condition || ahead_.next >= ahead_.refs.size()) return false;
  // The loop asks about the batch's objects in its order, leaving some out.
  size_t i = ahead_.next;
  while (i < ahead_.refs.size() && !SameRef(ahead_.refs[i], ref)) ++i;
  if (i == ahead_.refs.size()) return false;
  ahead_.next = i + 1;
  ZrLocalBucket* local = Local();
  // A class description reloaded since the batch was read decides anew.
  if (ahead_.outcome[i] == kAheadUndecided || local == nullptr || local->GetDesc() != ahead_.cls) return false;
  if (ahead_.outcome[i] == kAheadNoMatch) return true;
  // A match takes its sort values from the image where the batch holds it.
  if (entry == nullptr || descs == nullptr || entry->sortValues == nullptr) {
    matched = 1;
    return true;
  }
  // Only a kept record is still there to read them from.
  const BlkRecordBatch::Entry& record = ahead_.records.At(ahead_.image[i]);
  if (ahead_.outcome[i] != kAheadMatchKept || record.data == nullptr) return false;
  return MatchImage(condition, ref, ahead_.cls, record.data, record.length, entry, descs, matched);
}

bool ZrQLocalBucketHost::EvaluateStored(ZrQTElem* condition, const ZrRef& ref, ZrQListEntry* entry,
                                        const ZrQSortValueDesc* descs, int& matched) {
  matched = 0;
  if (condition == nullptr || ref.id.base < 2) return false;
  if (DecidedAhead(condition, ref, entry, descs, matched)) {
    hasUpcoming_ = false;
    ++imageChecks_;
    return true;
  }
  StoredAccess access;
  if (!StoredReady(condition, access)) return false;
  ZrMetaPersClass* cls = access.cls;
  ZrLocalBucket* local = Local();
  if (ref.classId.number != cls->GetDatabaseClassId().number) return false;
  const uint16_t classVersion = cls->GetClassId().version;
  ZrObjMgr* objects = access.objects;
  // An object in memory (possibly changed since it was stored) is the
  // loading way's.
  {
    ZrObjectSpace& space = access.mgr->GetObjectSpace(resource_);
    space.Lock();
    ZrPtr2SurrTuple* tuple = nullptr;
    int found = 0;
    space.nts_IsInList(ref.id, tuple, found);
    space.Unlock();
    if (found != 0) return false;
  }
  // A store or delete of the object queued at an open level is what a
  // load finds, not the record, which holds the committed image until the
  // outermost commit.
  if (resource_->GetLevelCount() > 0)
    if (ZrStoreDeleteQueue* queue = resource_->GetStoreDeleteQueue())
      if (queue->NewestOfObject(ref.id) != nullptr) return false;
  // The access test of the class that every read takes first (class locks
  // of other transactions, the client's rights).
  void* rights = nullptr;
  if (local->TestAccess(resource_, 0, &rights, nullptr) != 0) return false;
  // The object's descriptor, when it has one, decides what a read finds
  // (a deletion, a moved record, a record not written yet): the resource
  // registers as a load registers it and reads while it occupies the
  // descriptor, and only a descriptor that knows the record as it stands
  // is taken; any other state is the loading way's.
  ZrObjectDesc* desc = nullptr;
  int occupied = -1;
  const int looked = hasUpcoming_ ? objects->FindDescriptor(ref, desc, upcoming_) : objects->FindDescriptor(ref, desc);
  hasUpcoming_ = false;
  if (looked == 0 && desc != nullptr) {
    ZrLockDesc* lockDesc = nullptr;
    ZrWatchDesc* watchDesc = nullptr;
    ZrClientInfo* client = nullptr;
    const int registered =
        objects->RegisterClient(resource_, nullptr, &occupied, ref, desc, lockDesc, watchDesc, 0, 0, 0, 1, local, client);
    if (registered < 0 || desc == nullptr) {
      if (desc != nullptr && occupied == 0) desc->Release(nullptr);
      return false;
    }
  }
  struct Vacate {
    ZrObjectDesc* desc;
    int occupied;
    ~Vacate() {
      if (desc != nullptr && occupied == 0) desc->Release(nullptr);
    }
  } vacate{desc, occupied};
  if (desc != nullptr && (desc->IsDeleted() || !desc->HasStateFlags(ZR_DESC_STORED) ||
                          desc->GetRecordId() != ref.id.base || desc->GetRef().classId.number != ref.classId.number ||
                          desc->GetStoredVersion() != classVersion))
    return false;
  // The record as it stands.
  if (record_ == nullptr) record_.reset(new (std::nothrow) MemFile(0, 8));
  if (record_ == nullptr) return false;
  // The record's own header is checked below (the object's identity and
  // class), so the read needs no checker of it.
  uint32_t length = 0;
  if (access.files->ReadRecord(resource_, ref.id.base, length, record_.get(), nullptr) < 0) return false;
  // The data file's record header size, asked again only of another file.
  if (access.file != headerFile_) {
    headerSize_ = access.file->GetRecordHeaderSize();
    headerFile_ = access.file;
  }
  const uint32_t prefix = headerSize_;
  if (length < prefix) return false;
  const uint32_t imageLength = length - prefix;
  uint32_t want = imageLength;
  const unsigned char* image = record_->GetPtr(static_cast<int32_t>(prefix), &want);
  if (image == nullptr || want < imageLength) return false;
  if (!MatchImage(condition, ref, cls, image, imageLength, entry, descs, matched)) return false;
  ++imageChecks_;
  return true;
}

// Finds the seal of a stored image. Only a buffer candidate has one here; an object in memory gets
// ERR_ZR_NOT_IMPLEMENTED. The seal's own length is not measured: available reaches to the end of
// the record, and the reader has to find the end within it.
int ZrQLocalBucketHost::LocateSeal(ZrQueryComparison* candidate, const unsigned char*& at, uint32_t& available) {
  at = nullptr;
  available = 0;
  if (candidate == nullptr || candidate->Kind() != ZR_CMPARGS_BUFFER) return ERR_ZR_NOT_IMPLEMENTED;
  auto* args = static_cast<ZrQTBufCmpArgs*>(candidate);
  ZrMetaPersClass* cls = ImageClass();
  ZrMemberParam* param = cls != nullptr ? cls->GetSealParam() : nullptr;
  if (param == nullptr || param->GetMember() == nullptr || args->image == nullptr) return ERR_ZR_NO_MEMBER_DESC;
  // As a member's image: a variable-length one through its start offset.
  const uint32_t start = ZrRecordHeader::kSize;
  const uint32_t table = 4u * (static_cast<uint32_t>(cls->GetVariableCount()) + 1u);
  const uint32_t position = param->GetPosition();
  uint32_t offset = position;
  // A position inside the offset table means a variable-length member, whose real offset is read
  // from that slot. The sum is formed in 64 bits so that it cannot wrap around and pass the test.
  if (position < table) {
    if (static_cast<uint64_t>(start) + position + 4 > args->length) return kCorruptImage;
    offset = Read32(args->image + start + position);
  }
  // An offset inside the table would read offsets as data. Because an offset equal to the
  // remaining length is refused too, at least one byte is available when the method succeeds.
  if (offset < table || static_cast<uint64_t>(start) + offset >= args->length) return kCorruptImage;
  at = args->image + start + offset;
  available = args->length - start - offset;
  return 0;
}

// Translates a member into a place in the stored image. On success at points to the first value,
// elements tells how many there are, and available is their length in bytes, checked against the
// end of the record. For a set at is moved behind the count and elements is the number of values
// stored; for other members elements is the array size of the member.
int ZrQLocalBucketHost::LocateStored(ZrQueryComparison* candidate, const ZrMemberElem& node,
                                     const unsigned char*& at, uint32_t& available, uint32_t& elements,
                                     ZrTypeMgr* setTypes) {
  auto* args = static_cast<ZrQTBufCmpArgs*>(candidate);
  ZrMetaPersClass* cls = ImageClass();
  ZrMemberParam* param = StoredParam(node.member);
  if (cls == nullptr || param == nullptr || args->image == nullptr) return ERR_ZR_NO_MEMBER_DESC;
  // The class image behind the record header: a start offset of each
  // variable-length member and the end offset, then the fixed-length
  // members at their positions.
  const uint32_t start = ZrRecordHeader::kSize;
  // Each slot has 4 bytes, and there is one more slot than variable-length members. With two such
  // members the table is 12 bytes long: positions 0 and 4 are slots whose content is the offset,
  // while a member at position 12 or above is fixed and lies there itself.
  const uint32_t table = 4u * (static_cast<uint32_t>(cls->GetVariableCount()) + 1u);
  const uint32_t position = param->GetPosition();
  uint32_t offset = position;
  if (position < table) {
    if (start + position + 4 > args->length) return kCorruptImage;
    offset = Read32(args->image + start + position);
  }
  if (offset < table || static_cast<uint64_t>(start) + offset >= args->length) return kCorruptImage;
  at = args->image + start + offset;
  const uint32_t left = args->length - start - offset;
  // A member that is no array reports 0 items and is counted as one value.
  elements = node.member->GetNumArrItems() > 0 ? node.member->GetNumArrItems() : 1;
  if (ZrContainerMember* container = param->GetMember() != nullptr ? param->GetMember()->Cast2ZrContainerMember()
                                                                    : nullptr) {
    // A set of basic values of a fixed length: its count, then as many
    // elements, all inside the record.
    ZrMetaContainer* desc = container->GetDesc();
    ZrMetaTypeSet* values = desc != nullptr ? desc->Cast2ZrMetaTypeSet() : nullptr;
    ZrTypeMgr* types = setTypes != nullptr ? setTypes : node.types;
    if (values == nullptr || types == nullptr || types->IsFixed(values->GetTypeId()) == 0)
      return ERR_ZR_NO_MEMBER_DESC;
    if (left < 4) return kCorruptImage;
    const uint32_t count = Read32(at);
    // The length on disk of a single value. It is not taken from the size in memory, which can
    // differ.
    const uint32_t each = types->DiskLenGet(values->GetTypeId(), nullptr, kZrFormatNative, 1, kZrFormatInMemory);
    // Dividing the room that is left avoids a product that could overflow with a damaged count.
    // With 14 bytes left and values of 4 bytes, (14 - 4) / 4 allows two, so a count of 3 is
    // refused. A count of 0 passes and leaves available at 0.
    if (each == 0 || count > (left - 4) / each) return kCorruptImage;
    at += 4;
    elements = count;
    available = count * each;
    return 0;
  }
  // The member's whole image must lie inside the record, measured within
  // its bounds: the comparisons read lengths from it as they go.
  ZrTypeMember* member = param->GetMember() != nullptr ? param->GetMember()->Cast2ZrTypeMember() : nullptr;
  ZrTypeMgr* types = node.types;
  if (member == nullptr || types == nullptr) return ERR_ZR_NO_MEMBER_DESC;
  const char type = member->GetTypeId();
  uint32_t length = 0;
  if (types->IsFixed(type) != 0) {
    length = types->DiskLenGet(type, nullptr, kZrFormatNative, elements, kZrFormatInMemory);
  } else {
    // Measures a variable-length value while staying within left. A result of 0 or below means
    // that no complete value is there; it becomes length 0, which the test below reports as a
    // corrupt image.
    const int32_t read = types->MeasureBounded(type, at, left, kZrFormatNative, elements);
    length = read > 0 ? static_cast<uint32_t>(read) : 0;
  }
  if (length == 0 || length > left) return kCorruptImage;
  available = length;
  return 0;
}

namespace {

// A reference led into another database that the query could not resolve.
constexpr int kForeignPlace = 2201;

}  // namespace

int ZrQLocalBucketHost::Evaluate(ZrQTElem* condition, const ZrRef& ref, const ZrLockSpec* lock,
                                 const ZrWatchSpec* watch, ZrQListEntry* entry, const ZrQSortValueDesc* descs,
                                 int& matched, ZrRef* reached) {
  matched = 0;
  if (NoLockAsked(lock) && NoWatchAsked(watch) && EvaluateStored(condition, ref, entry, descs, matched)) return 0;
  ZrMgr* mgr = MgrOf(base_);
  if (mgr == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  // Each load takes a link of the object, which goes back once the object
  // is compared, without an unlock (not even of the resource's own lock
  // and watch): the lock and watch asked for stay with the object's
  // descriptor, and an object that was in memory before stays there with
  // the links its other users hold (a link kept for every comparison held
  // the objects of other transactions in memory for good).
  struct Linked {
    ZrMgr* mgr;
    ZrBase* base;
    ZrObject* object = nullptr;
    void Drop() {
      mgr->GiveBack(object, base);
      object = nullptr;
    }
    ~Linked() { Drop(); }
  } loaded{mgr, base_};
  ZrObject*& object = loaded.object;
  ZrRef wanted = ref;
  ++loads_;
  int result = mgr->Get(&object, wanted, base_, lock, watch, nullptr, resource_, 0);
  // A moved object left a foot print naming its new place, which the load
  // put into `wanted`: the reference becomes that place; in this database
  // the comparison runs there (a chain of moves is followed a few steps),
  // another database's object is not reached from here.
  constexpr int kMovesFollowed = 8;
  for (int moves = 0; result == ERR_ZR_OBJECT_MOVED && moves < kMovesFollowed; ++moves) {
    if (entry != nullptr) entry->ref = wanted;
    if (reached != nullptr) *reached = wanted;
    if (wanted.database != ref.database) return kForeignPlace;
    loaded.Drop();
    ++loads_;
    result = mgr->Get(&object, wanted, base_, lock, watch, nullptr, resource_, 0);
  }
  if (result < 0) return result;
  if (object == nullptr) return -2017;
  int status = 0;
  int answer = MatchLoaded(condition, object, entry, descs, status);
  // A member not found (-2105) or of another type (-2107) may come from a
  // description that changed since the class was taken: it is reloaded
  // once from the dictionary and, when it changed, the object is fetched
  // again and compared once more; a second such failure is reported.
  const auto stale = [](int code) { return code == ERR_ZR_QUERY_MEMBER_RANGE || code == ERR_ZR_QUERY_MEMBER_MISMATCH; };
  if (stale(answer) || stale(status)) {
    ZrMetaType* used = object->GetMetaType();
    if (ReloadClassDesc(wanted.classId, used) > 0) {
      ForgetClassDesc();
      loaded.Drop();
      ++loads_;
      result = mgr->Get(&object, wanted, base_, lock, watch, nullptr, resource_, 0);
      if (result < 0) return result;
      if (object == nullptr) return -2017;
      status = 0;
      answer = MatchLoaded(condition, object, entry, descs, status);
    }
  }
  matched = answer > 0 ? 1 : 0;
  if (status < 0) return status;
  if (answer < 0) return answer;
  return status > 0 ? status : (result > 0 ? result : 0);
}

// Builds the candidate afresh for each comparison, so the retry after a class reload does not see
// anything left from the first try. With entry and descs set, the sort values of the object can be
// gathered in the same pass.
int ZrQLocalBucketHost::MatchLoaded(ZrQTElem* condition, ZrObject* object, ZrQListEntry* entry,
                                    const ZrQSortValueDesc* descs, int& status) {
  ZrQTMemoryCmpArgs args(object, this);
  args.entry = entry;
  args.sortDescs = descs;
  return condition->Match(&args, &status);
}

// Returns 1 when the description of the class changed, 0 when it did not or cannot be found, and a
// negative error when the reload failed. Evaluate repeats its comparison only for a result above
// 0.
int ZrQLocalBucketHost::ReloadClassDesc(const ZrClassId& classId, ZrMetaType* used) {
  ZrClassDict* dict = base_ != nullptr ? base_->GetDictionary() : nullptr;
  if (dict == nullptr) return 0;
  // The id is copied before the reload. Afterwards used is only compared as an address and not
  // read, since the description behind it may have been replaced.
  const ZrClassId before = used != nullptr ? used->GetClassId() : ZrClassId();
  const int reloaded = dict->ReloadClassDescs();
  if (reloaded < 0) return reloaded;
  ZrMetaType* fresh = nullptr;
  // The lookup gives the class number with version 0 instead of the version in classId, so it is
  // not tied to the version that has just proved stale.
  if (dict->FindDesc(fresh, ZrClassId(classId.number, 0)) != 0 || fresh == nullptr) return 0;
  const ZrClassId after = fresh->GetClassId();
  return fresh != used || after.number != before.number || after.version != before.version ? 1 : 0;
}

void ZrQLocalBucketHost::ForgetClassDesc() {
  check_.Clear();
  compiledFor_ = nullptr;
  compiledClass_ = nullptr;
  storedConditions_.clear();
  storedParams_.clear();
  lastCondition_ = nullptr;
  lastUsable_ = false;
  lastMember_ = nullptr;
  lastParam_ = nullptr;
}

int ZrQLocalBucketHost::CompareThroughReference(ZrQPTask* task, ZrQTElem* condition, ZrQListEntry& entry,
                                                unsigned short sortCount, int& matched) {
  const ZrQSortValueDesc* descs =
      sortCount > 0 && task != nullptr && task->plan != nullptr ? task->plan->GetSortValueDescs() : nullptr;
  const int result = Evaluate(condition, entry.ref, task != nullptr ? task->lock : nullptr,
                              task != nullptr ? task->watch : nullptr, &entry, descs, matched);
  // An object the user may not read is skipped with the warning 2310 and
  // the query goes on, as in the full loop; other failures of the load
  // (a damaged record) end it.
  if (result != -2310) return result;
  matched = 0;
  return 2310;
}

// Gives 1 or 0 for the match in the result itself, so a warning of the evaluation has no place in
// it and is dropped. No lock and no watch are passed, which leaves the stored image open as the
// quick way. reached is written only when the object has moved.
int ZrQLocalBucketHost::CompareThroughReference(ZrQTElem* tree, const ZrRef& ref, ZrRef& reached) {
  int matched = 0;
  const int result = Evaluate(tree, ref, nullptr, nullptr, nullptr, nullptr, matched, &reached);
  // The owner of the reference list resolves a place in another database.
  if (result == kForeignPlace) return ERR_ZR_OBJECT_MOVED;
  return result < 0 ? result : matched;
}

// Gives the process's one section or the database's single reader level
// up for a moment (the runtime's shared release).
void ZrQLocalBucketHost::ReleaseControlTemporary(const char* label) {
  ::ZrReleaseControlTemporary(ThreadManager(), label);
}

// Sets the list up for elements the size of a reference, which is what Deliver inserts. A list
// that already holds entries is left as it is, so new results are added behind the old ones.
void ZrQLocalBucketHost::ExpectResults(ZrQPTask*, unsigned long count) {
  if (results_ != nullptr && results_->GetCount() == 0)
    results_->Init(static_cast<uint16_t>(sizeof(ZrRef)), static_cast<uint32_t>(count));
}

int ZrQLocalBucketHost::Deliver(ZrQPTask*, const ZrRef& ref) {
  if (results_ == nullptr) return 0;
  // A full list is given twice its room at once (a refusal leaves the
  // insert its own growth by one).
  const uint32_t count = results_->GetCount();
  if (count >= results_->GetCurMaxCount() && count < UINT32_MAX / 2) results_->SizeSet(count < 32 ? 64 : 2 * count);
  // The new last element takes the reference's bytes in its place: the
  // room at the end when there is some, else the insert that grows.
  void* slot = results_->PrepareAppend(1);
  if (slot == nullptr) slot = results_->PrepareInsert(count);
  if (slot == nullptr) return -2016;
  std::memcpy(slot, &ref, sizeof ref);
  return 0;
}

int ZrQLocalBucketHost::DeliverRefs(ZrQPTask* task, const ZrRef* refs, size_t count, size_t& delivered) {
  delivered = 0;
  if (results_ == nullptr) {
    delivered = count;
    return 0;
  }
  // Within the room one by one would not grow the list either: the same
  // bytes land in the same places.
  if (count > 0 && count <= results_->GetCurMaxCount() - results_->GetCount()) {
    if (void* room = results_->PrepareAppend(static_cast<uint32_t>(count))) {
      std::memcpy(room, refs, count * sizeof(ZrRef));
      delivered = count;
      return 0;
    }
  }
  return ZrQExecHost::DeliverRefs(task, refs, count, delivered);
}

ZrThreadMgr* ZrQLocalBucketHost::ThreadManager() { return base_ != nullptr ? base_->ThreadMgr() : nullptr; }

// Finds a member's value for a comparison, in the stored image or in memory as the candidate's
// kind demands. For memory, the address is the start of the object plus the member's offset in the
// object's class, and available stays 0 because no length is worked out; only LocateStored gives a
// checked length.
int ZrQLocalBucketHost::Locate(ZrQueryComparison* candidate, const ZrMemberElem& node, const unsigned char*& at,
                               uint32_t& available, uint32_t& elements) {
  if (candidate->Kind() == ZR_CMPARGS_BUFFER && node.member != nullptr)
    return LocateStored(candidate, node, at, available, elements);
  if (candidate->Kind() != ZR_CMPARGS_MEMORY || node.member == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  auto* memory = static_cast<ZrQTMemoryCmpArgs*>(candidate);
  // An embedded value is a block of its class, laid out from its start.
  ZrObject* object = memory->embeddedClass == nullptr ? static_cast<ZrObject*>(memory->object) : nullptr;
  // The member's laid-out place in the object: its parameter in the
  // object's class (the member itself, else the one of that name, the
  // last one winning as a derived class's member does).
  ZrMetaType* type = object != nullptr ? object->GetMetaType() : nullptr;
  // The class of the object itself goes before that of the node: an object of a derived class can
  // hold the member at another offset. node.meta serves only when the object has no description.
  ZrMetaClass* cls = memory->embeddedClass != nullptr ? memory->embeddedClass
                     : type != nullptr                 ? type->Cast2ZrMetaClass()
                                                       : node.meta;
  if (cls == nullptr) return ERR_ZR_NO_MEMBER_DESC;
  ZrMemberParam* found = nullptr;
  // Searched anew for every object, by the same rule as in StoredParam, because here the class can
  // change from one object to the next and the kept answers hold for the bucket's class alone.
  for (uint32_t i = 0; i < cls->GetNumMemberParam(); ++i) {
    ZrMemberParam* param = nullptr;
    if (cls->GetMemberParam(param, static_cast<long>(i), ZrSTART) != 0 || param == nullptr) break;
    ZrMember* member = param->GetMember();
    if (member == node.member) {
      found = param;
      break;
    }
    if (member != nullptr && member->GetName() == node.member->GetName()) found = param;
  }
  if (found == nullptr) return ERR_ZR_NO_MEMBER_DESC;
  ZrMetaPersClass* pers = cls->Cast2ZrMetaPersClass();
  // The offset counts from where the class's own data begins. For an embedded value that is the
  // block itself; for a persistent class it is asked from the description, as the object need not
  // start at the same address as its user class.
  char* start = object == nullptr  ? static_cast<char*>(memory->object)
                : pers != nullptr ? static_cast<char*>(pers->GetObjectAddress(object))
                                  : static_cast<char*>(object->GetBaseAddress());
  if (start == nullptr) return ERR_ZR_NO_MEMBER_DESC;
  at = reinterpret_cast<const unsigned char*>(start + found->GetOffset());
  available = 0;
  elements = node.member->GetNumArrItems() > 0 ? node.member->GetNumArrItems() : 1;
  return 0;
}

// Decides whether a reference that cannot be followed stops the query. A positive value is a
// warning and the query goes on; a negative one ends it. For example -2040 becomes 2041, an
// unlisted -2017 becomes 2017, while -2204 and -2027 come back unchanged and so remain errors.
// Values that are not negative pass through.
int ZrQReferenceWarning(int failure) {
  switch (failure) {
    case -2310: return 2310;
    case -2201: return 2201;
    case -2040:
    case -2041: return 2041;
    case -2204:
    case -2027: return failure;
    default: return failure < 0 ? 2017 : failure;
  }
}

// Lists what a sub-query has to test below a member. Each element is either a reference, whose
// object has to be fetched, or an embedded candidate that is compared where it lies in memory or
// in the record. The kind of member picks the branch; a kind without one gives
// ERR_ZR_NOT_IMPLEMENTED. Finding no elements is a success.
int ZrQLocalBucketHost::Walk(ZrQueryComparison* candidate, const ZrSubClassElem& node,
                             std::vector<ZrQTSubElement>& elements) {
  if (candidate->Kind() == ZR_CMPARGS_BUFFER && node.member != nullptr) return WalkStoredValues(candidate, node, elements);
  if (candidate->Kind() != ZR_CMPARGS_MEMORY || node.member == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  const unsigned char* at = nullptr;
  uint32_t available = 0;
  uint32_t count = 1;
  const int located = Locate(candidate, node, at, available, count);
  if (located < 0) return located;
  void* place = const_cast<unsigned char*>(at);
  if (node.member->Cast2ZrOnDemandMember() != nullptr) {
    // An array of on-demand references walks each of them.
    for (uint32_t i = 0; i < count; ++i) {
      elements.emplace_back();
      elements.back().ref = static_cast<ZrOnDemand*>(place)[i].GetRef();
    }
    return 0;
  }
  if (ZrNonPersClassMember* embedded = node.member->Cast2ZrNonPersClassMember()) {
    // Each embedded value of the member (an array has several, one
    // instance size apart) is compared where it lies.
    ZrMetaTypeHandle* handle = embedded->GetResolvedType();
    ZrMetaType* desc = handle != nullptr ? handle->GetClassDesc() : nullptr;
    ZrMetaClass* cls = desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr;
    if (cls == nullptr) return ERR_ZR_NO_CLASS;
    const uint32_t size = cls->GetInstanceSize();
    for (uint32_t i = 0; i < count; ++i) {
      // With an instance size of 24 and three values the candidates start at 0, 24 and 48.
      // embeddedClass must be set on each, because Locate would otherwise take the block for a
      // whole object and ask it for its description.
      auto args = std::make_unique<ZrQTMemoryCmpArgs>(static_cast<char*>(place) + static_cast<size_t>(i) * size, this);
      args->embeddedClass = cls;
      elements.emplace_back();
      elements.back().embedded = std::move(args);
    }
    return 0;
  }
  if (ZrPersClassMember* persistent = node.member->Cast2ZrPersClassMember()) {
    // Persistent objects held by the member, embedded (one instance size
    // apart) or pointed to: each is compared in memory as the object of
    // its own class, a derived one included. A null pointer leads to no
    // object and takes no part.
    ZrMetaType* linked = persistent->GetLinkedDesc();
    ZrMetaPersClass* cls = linked != nullptr ? linked->Cast2ZrMetaPersClass() : nullptr;
    if (cls == nullptr) return ERR_ZR_NO_CLASS;
    const bool byPointer = persistent->GetAccessMethod() == ZR_BY_POINTER;
    // Pointers lie one pointer size apart, embedded objects one instance size apart. A wrong
    // stride would make every element after the first point into the middle of another.
    const size_t stride = byPointer ? sizeof(void*) : cls->GetInstanceSize();
    for (uint32_t i = 0; i < count; ++i) {
      void* slot = static_cast<char*>(place) + i * stride;
      void* start = byPointer ? *static_cast<void**>(slot) : slot;
      if (start == nullptr) continue;
      // The comparison expects the address of the object, which may differ from where its user
      // class starts. If no such address is known the start itself is used.
      void* object = cls->GetZrObjectAddress(start);
      elements.emplace_back();
      elements.back().embedded = std::make_unique<ZrQTMemoryCmpArgs>(object != nullptr ? object : start, this);
    }
    return 0;
  }
  if (ZrContainerMember* container = node.member->Cast2ZrContainerMember()) {
    // Sets of persistent objects and of on-demand references are object
    // sets in memory; the values of a set of non-persistent structures or
    // of basic values are compared where they lie; other containers are
    // not walked here.
    ZrMetaContainer* desc = container->GetDesc();
    if (ZrMetaNonPersClassSet* values = desc != nullptr ? desc->Cast2ZrMetaNonPersClassSet() : nullptr) {
      ZrMetaType* element = values->GetLinkDesc();
      ZrMetaClass* cls = element != nullptr ? element->Cast2ZrMetaClass() : nullptr;
      auto* held = static_cast<ZrSet*>(values->Cast2ZrSet(place));
      if (cls == nullptr || held == nullptr) return ERR_ZR_NO_CLASS;
      // The number and the elements are read inside one critical section, so the set cannot change
      // between the two for others that use the section. The loop is left by break and not by
      // return, so that the section is ended in every case.
      held->BeginCriticalSection();
      const uint32_t n = held->GetNum();
      for (uint32_t i = 0; i < n; ++i) {
        void* value = held->Element(i);
        if (value == nullptr) break;
        auto args = std::make_unique<ZrQTMemoryCmpArgs>(value, this);
        args->embeddedClass = cls;
        elements.emplace_back();
        elements.back().embedded = std::move(args);
      }
      held->EndCriticalSection();
      return 0;
    }
    if (ZrMetaTypeSet* values = desc != nullptr ? desc->Cast2ZrMetaTypeSet() : nullptr) {
      // Each basic value of the set is a candidate of its own that the
      // sub-tree's comparisons read as they stand.
      (void)values;
      auto* held = static_cast<ZrSet*>(place);  // the set lies at the member
      held->BeginCriticalSection();
      const uint32_t n = held->GetNum();
      for (uint32_t i = 0; i < n; ++i) {
        void* slot = held->Element(i);
        if (slot == nullptr) break;
        // A set by value holds the values in its slots; any other set holds pointers to them. In
        // the second case the slot is followed once, so the candidate points to the value in both.
        void* value = held->GetAccMethod() == ZR_BY_VALUE ? slot : *static_cast<void**>(slot);
        auto args = std::make_unique<ZrQTMemoryCmpArgs>(value, this);
        // Marks the candidate as a bare value without members. The comparisons below the set name
        // no member and read the value directly.
        args->basicValue = true;
        elements.emplace_back();
        elements.back().embedded = std::move(args);
      }
      held->EndCriticalSection();
      return 0;
    }
    ZrObjectSet* set = nullptr;
    if (desc != nullptr) {
      // Both kinds of set are brought to a common object set, so that only references need to be
      // read from them. The description does the cast because place is an untyped address.
      if (ZrMetaPersClassSet* persSet = desc->Cast2ZrMetaPersClassSet())
        set = static_cast<ZrObjectSet*>(persSet->Cast2ZrObjectSet(place));
      else if (ZrMetaOnDemandSet* onDemandSet = desc->Cast2ZrMetaOnDemandSet())
        set = static_cast<ZrObjectSet*>(onDemandSet->Cast2ZrObjectSet(place));
    }
    if (set == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
    std::vector<ZrRef> refs;
    const int read = set->GetReferences(refs);
    if (read < 0) return read;
    for (const ZrRef& ref : refs) {
      elements.emplace_back();
      elements.back().ref = ref;
    }
    return 0;
  }
  return ERR_ZR_NOT_IMPLEMENTED;
}

int ZrQLocalBucketHost::CompareThroughReference(const ZrRef& ref, ZrQTElem* subTree, int& status) {
  return CompareThroughReference(ref, subTree, status, nullptr, nullptr);
}

int ZrQLocalBucketHost::CompareThroughReference(const ZrRef& ref, ZrQTElem* subTree, int& status,
                                                ZrQSortValue* sortValues, const ZrQSortValueDesc* descs) {
  if (subTree == nullptr) return 0;
  if (ref.IsValid() == 0) {
    if (status == 0) status = 2017;
    return 0;
  }
  int matched = 0;
  // The referenced object's sort members fill the holder's sort values;
  // the entry only lends them (a moved object rewrites its reference).
  ZrQListEntry sorted(sortValues, ref);
  const int result =
      Evaluate(subTree, ref, lock_, watch_, sortValues != nullptr ? &sorted : nullptr, descs, matched);
  if (result < 0) {
    const int warning = ZrQReferenceWarning(result);
    if (warning < 0) return warning;
    if (status == 0) status = warning;
    return 0;
  }
  if (result > 0 && status == 0) status = result;
  return matched;
}

// Falls back to "ZrObject" whenever the class cannot be named, so the caller gets a usable name in
// every case and no error.
std::string ZrQLocalBucketHost::ClassName(ZrQPTask* task) {
  if (task == nullptr) return "ZrObject";
  // The bucket's own class, else the dictionary's.
  auto* local = dynamic_cast<ZrLocalBucket*>(bucket_);
  ZrMetaType* desc = local != nullptr ? local->GetDesc() : nullptr;
  if (desc == nullptr || desc->GetDatabaseClassId().number != task->classId.number) {
    desc = nullptr;
    if (base_ == nullptr || ZrGetClassDescCached2(base_, task->classId, desc, nullptr) != 0 || desc == nullptr)
      return "ZrObject";
  }
  const char* name = desc->GetName().StrGet();
  return name != nullptr && *name != 0 ? name : "ZrObject";
}

// ---- The bucket's query entries

namespace {

// The class descriptions of a bucket query: the class and, when named,
// the query's class.
int Classes(ZrLocalBucket& bucket, const ZrClassId& classId, const ZrClassId& queryClassId, ZrMetaClass*& cls,
            ZrMetaClass*& queryClass) {
  ZrBase* base = bucket.GetRegisteredBase();
  ZrMetaType* desc = bucket.GetDesc();
  // The bucket's own description saves a dictionary lookup when it is of the class asked for. Only
  // the class number decides; the version is not compared.
  if (desc == nullptr || desc->GetDatabaseClassId().number != classId.number) {
    desc = nullptr;
    const int result = ZrGetClassDescCached2(base, classId, desc, nullptr);
    if (result < 0) return result;
  }
  cls = desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr;
  if (cls == nullptr) return kNoClass;
  queryClass = nullptr;
  // queryClass stays null when it is not named, is the class itself or cannot be found. The last
  // case is no error here, so callers have to take null as a query on cls.
  if (queryClassId.number != 0 && queryClassId.number != classId.number) {
    ZrMetaType* other = nullptr;
    if (ZrGetClassDescCached2(base, queryClassId, other, nullptr) == 0 && other != nullptr)
      queryClass = other->Cast2ZrMetaClass();
  }
  return 0;
}

// The fallback for callers that give no transaction resource: the one current for the base, or
// null without a base.
ZrTransactionResource* ResourceOf(ZrBase* base) {
  return base != nullptr ? base->CurrentTransactionResource() : nullptr;
}

}  // namespace

// Sets up a host for this single run and lets the bucket query work through it. The host is passed
// twice, once for the extent and its indexes and once for reading members. Matches reach result
// through the host's Deliver, so the host must outlive the run, as it does on this stack.
int ZrLocalBucket::Query(ZrBucketCru*, const ZrClassId& classId, ZrQuery* query, const ZrClassId& queryClassId,
                         const ZrLockSpec* lock, const ZrWatchSpec* watch, ZrLList* result,
                         ZrTransactionResource* resource) {
  ZrMetaClass* cls = nullptr;
  ZrMetaClass* queryClass = nullptr;
  int answer = Classes(*this, classId, queryClassId, cls, queryClass);
  if (answer < 0) return answer;
  ZrBase* base = GetRegisteredBase();
  ZrQLocalBucketHost host(this, base, resource != nullptr ? resource : ResourceOf(base), result);
  // Must be done before the run: references followed inside the condition take their lock and
  // watch from the host and not from the arguments of run.Query.
  host.SetLockWatch(lock, watch);
  ZrQBucketQuery run(base, base != nullptr ? base->GetTypeMgr() : nullptr, &host, &host,
                     base != nullptr ? base->GetExcept() : nullptr);
  return run.Query(cls, query, queryClass, lock, watch);
}

// Like Query, but only the objects named in source are tested. The references are copied out
// before the run starts, and a null source is treated as an empty list.
int ZrLocalBucket::SubQuery(ZrLList* source, const ZrClassId& classId, ZrQuery* query,
                            const ZrClassId& queryClassId, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                            ZrLList* result, ZrTransactionResource* resource) {
  ZrMetaClass* cls = nullptr;
  ZrMetaClass* queryClass = nullptr;
  int answer = Classes(*this, classId, queryClassId, cls, queryClass);
  if (answer < 0) return answer;
  std::vector<ZrRef> refs;
  if (source != nullptr) {
    refs.resize(source->GetCount());
    for (uint32_t i = 0; i < source->GetCount(); ++i) source->Get(i, &refs[i]);
  }
  ZrBase* base = GetRegisteredBase();
  ZrQLocalBucketHost host(this, base, resource != nullptr ? resource : ResourceOf(base), result);
  host.SetLockWatch(lock, watch);
  ZrQBucketQuery run(base, base != nullptr ? base->GetTypeMgr() : nullptr, &host, &host,
                     base != nullptr ? base->GetExcept() : nullptr);
  return run.SubQuery(refs, cls, query, queryClass, lock, watch);
}

namespace {

// The sub-query elements the tree's operators lead to: those the objects
// themselves are walked for (the sub-trees are checked on what they reach).
void SubQueryElements(ZrQTElem* element, std::vector<ZrSubClassElem*>& found) {
  // Stops at a sub-query and does not look into its sub-tree. A sub-query within another one is
  // therefore not counted, while those on both sides of an operator are, from left to right.
  if (element == nullptr) return;
  if (ZrSubClassElem* sub = element->cast2ZrSubClassElem()) {
    found.push_back(sub);
    return;
  }
  if (ZrBoolOpElem* op = element->cast2ZrBoolOpElem()) {
    SubQueryElements(op->left, found);
    SubQueryElements(op->right, found);
  }
}

}  // namespace

// Prepares a check of objects in memory that runs in two passes, with a list of set-aside
// references for each sub-query. Without an access from the caller it makes its own host. That
// host has no bucket, so referenced objects are loaded and not read from stored images.
ZrQMemoryPasses::ZrQMemoryPasses(ZrBase* base, ZrTransactionResource* resource, ZrQTElem* tree,
                                 uint16_t subQueries, ZrQTMemberAccess* access)
    : base_(base), resource_(resource != nullptr ? resource : ResourceOf(base)), tree_(tree), access_(access),
      lists_(new ZrQRefLists()) {
  if (access_ == nullptr) {
    door_.reset(new ZrQLocalBucketHost(nullptr, base_, resource_, nullptr));
    access_ = door_.get();
  }
  // Passing 0 means that the number is not known and is counted from the tree. A tree that joins
  // two sub-queries by an operator gets two lists; a tree without any gets none, and Check then
  // works without lists.
  if (subQueries == 0) {
    std::vector<ZrSubClassElem*> subs;
    SubQueryElements(tree, subs);
    subQueries = static_cast<uint16_t>(subs.size());
  }
  lists_->SetCount(subQueries);
}

ZrQMemoryPasses::~ZrQMemoryPasses() = default;

uint16_t ZrQMemoryPasses::Lists() const { return lists_->Count(); }

// Runs the tree on one object and returns 1, 0 or a negative error. A null object does not match
// and is no error. In the first pass a comparison may put references aside instead of following
// them; that only sets aside_ and is not reported as a warning. warning keeps the first one that
// was met.
int ZrQMemoryPasses::Check(ZrObject* object, int32_t position, uint16_t pass, ZrQListEntry* entry,
                           const ZrQSortValueDesc* descs, int& warning) {
  if (tree_ == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (object == nullptr) return 0;
  ZrQTMemoryCmpArgs args(object, access_);
  args.refLists = lists_->Count() > 0 ? lists_.get() : nullptr;
  args.refPass = pass;
  // The position ties what is put aside in the first pass to the object in the second, so both
  // passes must give the same number for the same object.
  args.position = position;
  args.entry = entry;
  args.sortDescs = descs;
  int status = 0;
  const int answer = tree_->Match(&args, &status);
  if (status < 0 || answer < 0) return status < 0 ? status : answer;
  if (status == WARN_ZR_QUERY_PUT_ASIDE && pass == 1)
    aside_ = true;
  else if (status > 0 && warning == 0)
    warning = status;
  return answer > 0 ? 1 : 0;
}

int ZrQMemoryPasses::First(ZrObject* object, int32_t position, ZrQListEntry* entry, const ZrQSortValueDesc* descs,
                           int& warning) {
  return Check(object, position, 1, entry, descs, warning);
}

// To be called after Resolve, when the marks on the set-aside references are in place. It gathers
// no sort values, so whoever needs them has to keep those of the first pass.
int ZrQMemoryPasses::Second(ZrObject* object, int32_t position, int& warning) {
  return Check(object, position, 2, nullptr, nullptr, warning);
}

// Resolves the entries of one list that lie in one database. They are copied into a list of their
// own, tested together by the bucket of their class, and the marks are written back to the places
// named in at. Entries found to lead on into another database are returned in further instead of
// being settled.
int ZrQMemoryPasses::ResolveIn(ZrQRefList& list, uint16_t database, std::vector<long>& at, long total, long& done,
                               std::vector<std::pair<uint16_t, std::vector<long>>>& further) {
  // The base of the entries' database: this one for 0.
  ZrBase* target = base_;
  if (database != 0) {
    int error = 0;
    target = base_ != nullptr ? base_->GetBaseById(static_cast<short>(database), error) : nullptr;
    if (target == nullptr) return error < 0 ? error : ERR_ZR_NOT_IMPLEMENTED;
  }
  // A sub-query that names no class takes that of the first entry copied, and the bucket for the
  // whole group is chosen by it.
  ZrClassId classId = list.element->subClassId;
  ZrQRefList part;
  for (long i : at) {
    ZrQRef entry;
    if (list.Get(entry, i, ZrSTART) != 0) return ERR_ZR_ILLEGAL_CALL;
    // The copy starts without marks, so what is found in the flags afterwards comes from this run
    // alone.
    entry.flags = 0;
    if (classId.number == 0) classId = entry.ref.classId;
    const int appended = part.Append(entry);
    if (appended < 0) return appended;
  }
  ZrObjectRegistry* registry = ZrGetObjectRegistry(target);
  ZrBucket* bucket = nullptr;
  const int found = registry != nullptr ? registry->GetClassBucket(target, classId, bucket, 1) : ERR_ZR_NOT_IMPLEMENTED;
  if (found < 0) return found;
  auto* local = dynamic_cast<ZrLocalBucket*>(bucket);
  if (local == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  // Resolving fills the first half of a progress of 100, hence the division by 2. With 200 entries
  // in total, 50 done and 100 in this group, from is 12 and to is 37, both rounded down.
  const uint16_t from = static_cast<uint16_t>(total > 0 ? done * 100 / total / 2 : 0);
  done += static_cast<long>(at.size());
  const uint16_t to = static_cast<uint16_t>(total > 0 ? done * 100 / total / 2 : 0);
  // The transaction resource belongs to this base. For another base null is passed, and QRefQuery
  // then takes the resource current there.
  const int resolved = local->QRefQuery(part, classId, nullptr, list.element->subTree, nullptr, nullptr, 1, from, to,
                                        target == base_ ? resource_ : nullptr);
  if (resolved < 0) return resolved;
  // The marks go back to the element's list; entries that lead into
  // another database wait there for its turn.
  for (size_t k = 0; k < at.size(); ++k) {
    ZrQRef marked;
    if (part.Get(marked, static_cast<long>(k), ZrSTART) != 0) break;
    // 0x4 marks an entry that leads into another database. The bit is taken off before the entry
    // is written back. If the entry still names the database just searched it gets 0x2 and is
    // closed, since asking there again would change nothing; otherwise its place is queued under
    // the new number.
    if ((marked.flags & 0x4) != 0) {
      marked.flags = static_cast<uint8_t>(marked.flags & ~0x4);
      if (marked.ref.database == database) {
        marked.flags |= 0x2;  // no way on from here
      } else {
        auto next = std::find_if(further.begin(), further.end(),
                                 [&](const auto& group) { return group.first == marked.ref.database; });
        if (next == further.end()) next = further.insert(further.end(), {marked.ref.database, {}});
        next->second.push_back(at[k]);
      }
    }
    // The position has to be set for each entry, because Put writes to the current place and the
    // places of a group need not be neighbours.
    list.SetPosition(at[k]);
    list.Put(marked);
  }
  return resolved;
}

// Settles what the first pass put aside, list by list and within a list database by database. It
// has to run between the first and the second pass. The first error ends it; otherwise the first
// warning, or 0, is returned.
int ZrQMemoryPasses::Resolve() {
  int warning = 0;
  long total = 0, done = 0;
  for (uint16_t i = 0; i < lists_->Count(); ++i) total += lists_->At(i)->GetNum();
  for (uint16_t i = lists_->Count(); i-- > 0;) {
    ZrQRefList* list = lists_->At(i);
    if (list == nullptr || list->element == nullptr || list->GetNum() == 0) continue;
    // Entries without a database number first, then each database in
    // the order it was met.
    std::vector<std::pair<uint16_t, std::vector<long>>> groups(1);
    for (long k = 0; k < list->GetNum(); ++k) {
      ZrQRef entry;
      if (list->Get(entry, k, ZrSTART) != 0) break;
      auto group = std::find_if(groups.begin(), groups.end(),
                                [&](const auto& g) { return g.first == entry.ref.database; });
      if (group == groups.end()) group = groups.insert(groups.end(), {entry.ref.database, {}});
      group->second.push_back(k);
    }
    // Walked by index because groups can grow inside the loop, which would make iterators and
    // references into it invalid. For the same reason the places are copied before they are used.
    for (size_t g = 0; g < groups.size(); ++g) {
      if (groups[g].second.empty()) continue;
      std::vector<std::pair<uint16_t, std::vector<long>>> further;
      std::vector<long> at = groups[g].second;
      const int resolved = ResolveIn(*list, groups[g].first, at, total, done, further);
      if (resolved < 0) return resolved;
      if (resolved > 0 && warning == 0) warning = resolved;
      for (auto& more : further) {
        // Only groups still to come are searched. An entry that leads on to database 5 joins that
        // group if its turn is ahead; if it has passed, a new group for 5 is added at the end, so
        // the entry is not left behind.
        auto same = std::find_if(groups.begin() + static_cast<long>(g) + 1, groups.end(),
                                 [&](const auto& other) { return other.first == more.first; });
        if (same != groups.end()) same->second.insert(same->second.end(), more.second.begin(), more.second.end());
        else groups.push_back(std::move(more));
      }
    }
  }
  return warning;
}

// Tests objects that are already in memory, one answer in matched for each object in the same
// order. Returns a negative error or the first warning. After an error matched holds only the
// answers reached so far.
int ZrQCheckInMemory(ZrBase* base, ZrTransactionResource* resource, ZrQTElem* tree,
                     const std::vector<ZrObject*>& objects, ZrQTMemberAccess* access, std::vector<int>& matched) {
  matched.assign(objects.size(), 0);
  if (tree == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrQMemoryPasses passes(base, resource, tree, 0, access);
  int warning = 0;
  for (size_t i = 0; i < objects.size(); ++i) {
    const int answer = passes.First(objects[i], static_cast<int32_t>(i), nullptr, nullptr, warning);
    if (answer < 0) return answer;
    matched[i] = answer;
  }
  // Without references put aside the first answers are final, and the second pass would only
  // repeat them.
  if (!passes.AnyAside()) return warning;
  const int resolved = passes.Resolve();
  if (resolved < 0) return resolved;
  if (resolved > 0 && warning == 0) warning = resolved;
  for (size_t i = objects.size(); i-- > 0;) {
    // A first answer of 0 is settled. The second pass can only take a match back, not add one, so
    // an undecided object has to come out of the first pass as a match.
    if (matched[i] == 0) continue;
    const int answer = passes.Second(objects[i], static_cast<int32_t>(i), warning);
    if (answer < 0) return answer;
    matched[i] = answer;
  }
  return warning;
}

// Tests the references of a list and leaves the marks in the list itself, which is why the host
// gets no result list. from and to are the part of the progress that this run covers.
int ZrLocalBucket::QRefQuery(ZrQRefList& list, const ZrClassId& classId, ZrQuery* query, ZrQTElem* tree,
                             const ZrLockSpec*, const ZrWatchSpec*, uint16_t keepAll, uint16_t from, uint16_t to,
                             ZrTransactionResource* resource) {
  ZrMetaClass* cls = nullptr;
  ZrMetaClass* queryClass = nullptr;
  // The class is needed only to build a tree from query. With a finished tree cls stays null and
  // the class is not looked up.
  if (tree == nullptr) {
    const int answer = Classes(*this, classId, ZrClassId(0, 0), cls, queryClass);
    if (answer < 0) return answer;
  }
  ZrBase* base = GetRegisteredBase();
  ZrQLocalBucketHost host(this, base, resource != nullptr ? resource : ResourceOf(base), nullptr);
  ZrQBucketQuery run(base, base != nullptr ? base->GetTypeMgr() : nullptr, &host, &host,
                     base != nullptr ? base->GetExcept() : nullptr);
  return run.QRefQuery(list, cls, query, tree, host, keepAll, from, to);
}

// ---- Filters of the bucket's cursors

namespace {

const int kNoQueryFilter = -2998;
const int kNotAllowed = -2002;
const int kNoCursor = -2099;

// The walks of a query filter over the bucket's own cursors (one per
// index, the filter's own cursors, deleted through the bucket), the
// object test through the local query door and the extent's count.
class BucketFilterDoor : public ZrFilterSeekDoor {
 public:
  BucketFilterDoor(ZrLocalBucket* bucket, ZrTransactionResource* resource)
      : bucket_(bucket),
        resource_(resource),
        host_(bucket, bucket->GetRegisteredBase(), resource, nullptr) {}
  // The cursors belong to the bucket's service and can only be deleted through it, so the door has
  // to go before the bucket does.
  ~BucketFilterDoor() override {
    for (auto& own : cursors_) bucket_->DeleteCursor(own.second);
  }
  ZrQLocalBucketHost& Host() { return host_; }

  int Position(int16_t index, const unsigned char* key, uint32_t length, int backwards,
               ZrFilterEntry& entry) override {
    // A fresh cursor: the service's key seek from a cursor that stands on
    // an entry of the key lands on a later value of it.
    Drop(index);
    ZrBucketCru* cursor = nullptr;
    int result = CursorOf(index, cursor);
    if (result != 0) return result;
    if (key == nullptr || index <= 0) return Read(index, cursor, 0, backwards != 0 ? 2 : 0, entry);
    ZrPositionalIndexService* service = nullptr;
    ZrIndexSpec* spec = Spec(index, service);
    if (spec == nullptr) return -5115;
    // The bound is zero-padded to the index's key length limit; the seek
    // takes the key at the width the index's entries have, since a longer
    // key sorts after every entry of its own value.
    const uint32_t width = KeyWidth(index, spec);
    if (width != 0 && width < length) length = width;
    ZrSimpleIndexDataStream stream(0, const_cast<unsigned char*>(key), length);
    ZrRef ref;
    result = service->SeekKey(spec, cursor->cast2ZrLocalBucketCru(), &stream, ref);
    // Without an entry of the key itself the cursor stands on the next key
    // (or past the last), which is the entry asked for.
    if (result != 0 && result != ERR_ZR_INDEX_VALUE_NOT_FOUND) return result;
    return Read(index, cursor, 0, 1, entry);
  }
  int Step(int16_t index, int backwards, ZrFilterEntry& entry) override {
    ZrBucketCru* cursor = nullptr;
    int result = CursorOf(index, cursor);
    if (result != 0) return result;
    if (index <= 0) return Read(index, cursor, backwards != 0 ? -1 : 1, 1, entry);
    // One entry on, the further values of a key too (the bucket's cursor
    // steps from key to key).
    ZrPositionalIndexService* service = nullptr;
    ZrIndexSpec* spec = Spec(index, service);
    if (spec == nullptr) return -5115;
    ZrSimpleIndexDataStream moved(1), data(1);
    result = service->MoveCursorByValue(spec, cursor->cast2ZrLocalBucketCru(), backwards != 0 ? -1 : 1, ZrCURRENT,
                                        &moved, &data);
    if (result != 0) {
      last_.erase(index);
      return result;
    }
    return Read(index, cursor, 0, 1, entry);
  }
  // The cursor still stands where the last seek left it: nothing to walk.
  int Resume(int16_t index, const ZrFilterEntry& at, ZrFilterEntry& entry) override {
    auto last = last_.find(index);
    if (cursors_.count(index) != 0 && last != last_.end() && last->second == at.ref) {
      entry = at;
      return 0;
    }
    if (index > 0 || !at.ref.IsValid()) return ZrFilterSeekDoor::Resume(index, at, entry);
    // The extent is keyed by the identifier: straight onto the entry.
    ZrBucketCru* cursor = nullptr;
    int result = CursorOf(index, cursor);
    if (result != 0) return result;
    ZrObjId id = at.ref.id;
    ZrSrchSpec spec;
    spec.type = kZrTypeObjId;
    spec.value = &id;
    spec.count = 1;
    ZrRef found;
    result = bucket_->SearchCursor(cursor, 0, &spec, 1, 0, found, nullptr);
    if (result == ERR_ZR_INDEX_VALUE_NOT_FOUND) result = -2005;
    if (result == 0) result = Read(index, cursor, 0, 1, entry);
    if (result != 0) last_.erase(index);
    return result;
  }
  void Drop(int16_t index) override {
    last_.erase(index);
    auto found = cursors_.find(index);
    if (found == cursors_.end()) return;
    bucket_->DeleteCursor(found->second);
    cursors_.erase(found);
  }
  int CompareKeys(int16_t index, const unsigned char* left, uint32_t leftLength, const unsigned char* right,
                  uint32_t rightLength) override {
    ZrPositionalIndexService* service = nullptr;
    ZrIndexSpec* spec = Spec(index, service);
    ZrSimpleIndexDataStream a(0, const_cast<unsigned char*>(left), leftLength);
    ZrSimpleIndexDataStream b(0, const_cast<unsigned char*>(right), rightLength);
    if (spec != nullptr) return service->CompareKeys(spec, &a, &b);
    const int compared = std::memcmp(left, right, leftLength < rightLength ? leftLength : rightLength);
    return compared != 0 ? compared : static_cast<int>(leftLength) - static_cast<int>(rightLength);
  }
  int TestObject(ZrQTElem* tree, ZrQListEntry& entry, int& matched) override {
    ZrRef reached;
    const int result = host_.CompareThroughReference(tree, entry.ref, reached);
    matched = result > 0 ? 1 : 0;
    return result < 0 ? result : 0;
  }
  uint32_t Count(int16_t index, int& error) override {
    const long count = bucket_->GetNum(resource_, &error, index);
    return count > 0 ? static_cast<uint32_t>(count) : 0;
  }
  void ReleaseControlTemporary(const char* label) override { host_.ReleaseControlTemporary(label); }
  unsigned short HasStopped() override { return host_.HasStopped(); }
  // The percents of a cursor move reach the application's hub (through
  // the base's exception object when it has one), which may cancel it.
  int ActionPending(int16_t percent) override {
    ZrBase* base = bucket_->GetRegisteredBase();
    if (base == nullptr) return 0;
    if (ZrExcept* except = base->GetExcept()) return except->ActionPending(percent);
    ZrExcMgr* hub = base->GetExcMgr(1);
    return hub != nullptr ? hub->ActionPending(percent) : 0;
  }
  ZrTypeMgr* Types() override {
    ZrBase* base = bucket_->GetRegisteredBase();
    return base != nullptr ? base->GetTypeMgr() : nullptr;
  }
  std::string ClassName(const ZrClassId& classId) override {
    ZrMetaType* desc = nullptr;
    if (ZrGetClassDescCached2(bucket_->GetRegisteredBase(), classId, desc, nullptr) != 0 || desc == nullptr)
      return "ZrObject";
    const char* name = desc->GetName().StrGet();
    return name != nullptr ? name : "ZrObject";
  }

 private:
  // Each index has at most one cursor, made when first needed and kept until Drop or the end of
  // the door. A failed creation leaves nothing in the map, so the next call tries again.
  int CursorOf(int16_t index, ZrBucketCru*& cursor) {
    auto found = cursors_.find(index);
    if (found != cursors_.end()) {
      cursor = found->second;
      return 0;
    }
    int error = 0;
    cursor = bucket_->CreateCursor(resource_, &error, index);
    if (cursor == nullptr) return error != 0 ? error : kNoCursor;
    cursors_[index] = cursor;
    return 0;
  }
  // Returns a description only together with a positional service. Callers can test the
  // description alone and then use service.
  ZrIndexSpec* Spec(int16_t index, ZrPositionalIndexService*& service) {
    service = nullptr;
    ZrBkIdxSpecEntry* entry = nullptr;
    int error = 0;
    ZrIndexSpec* spec = bucket_->GetIdxSpecs(index, entry, 1, error);
    if (spec == nullptr || spec->GetService() == nullptr) return nullptr;
    service = spec->GetService()->cast2ZrPositionalIndexService();
    return service != nullptr ? spec : nullptr;
  }
  // The width of the keys of an index from its layout, 0 when the service
  // reports none.
  uint32_t KeyWidth(int16_t index, ZrIndexSpec* spec) {
    // A width of 0 is kept too, so a service that reports none is asked only once for each index.
    auto known = widths_.find(index);
    if (known != widths_.end()) return known->second;
    uint32_t width = 0;
    ZrIndexStatus* status = nullptr;
    if (spec->GetService()->GetStatus(spec, ZR_INDEX_STATUS_LAYOUT, status, nullptr) == 0) {
      auto* layout = dynamic_cast<ZrIndexKeyStatus*>(status);
      if (layout != nullptr) width = layout->keyWidth;
    }
    delete status;
    widths_[index] = width;
    return width;
  }
  // Every read that succeeds records the entry in last_, and every one that fails removes it;
  // Resume depends on this. The reference and the key are delivered together in entry.
  int Read(int16_t index, ZrBucketCru* cursor, int32_t offset, int mode, ZrFilterEntry& entry) {
    unsigned char key[ZR_BUCKET_DEFAULT_MAX_KEY + 2];
    uint32_t length = sizeof key;
    const int result = bucket_->SeekRd(cursor, offset, mode, entry.ref, &length, key, 0, 0);
    if (result != 0) {
      last_.erase(index);
      return result;
    }
    last_[index] = entry.ref;
    // The extent has no keys, so whatever is in the buffer is not taken for one.
    if (index <= 0) length = 0;
    // The length comes back from the read and may name more than the buffer holds, so it is cut to
    // the buffer's size before the bytes are copied.
    entry.key.assign(key, key + (length < sizeof key ? length : sizeof key));
    return 0;
  }

  ZrLocalBucket* bucket_;
  ZrTransactionResource* resource_;
  ZrQLocalBucketHost host_;
  std::map<int16_t, ZrBucketCru*> cursors_;
  // Holds an entry only for cursors whose place is certain. Position, Step and Drop keep it in
  // line with cursors_.
  std::map<int16_t, ZrRef> last_;  // the entry each cursor stands on
  std::map<int16_t, uint32_t> widths_;
};

// Gives the cursor's filter only if it is a query filter with a tree in place. No cursor, no
// filter and a filter of another kind all give null, which the filtered seeks report as
// kNoQueryFilter.
ZrFilterData* QueryFilterOf(ZrBucketCru* holder) {
  ZrLocalBucketCru* cursor = holder != nullptr ? holder->cast2ZrLocalBucketCru() : nullptr;
  ZrBaseFilterData* base = cursor != nullptr ? dynamic_cast<ZrBaseFilterData*>(cursor->GetFilter()) : nullptr;
  ZrFilterData* filter = base != nullptr ? base->cast2ZrFilterData() : nullptr;
  return filter != nullptr && filter->Tree() != nullptr ? filter : nullptr;
}

uint16_t FilterTrace() { return ZrQueryExecSettings().traceLevel; }

// Whether every object that `element` lets through lies in the ranges of
// the task's valid nodes on the index `number` (`indexes` gives each
// node's condition its index): a node's own condition, either operand of
// an and, both operands of an or.
bool Covers(ZrQTElem* element, int16_t number, const std::map<ZrQTElem*, int16_t>& indexes) {
  if (element == nullptr) return false;
  auto found = indexes.find(element);
  if (found != indexes.end()) return found->second == number;
  ZrBoolOpElem* op = element->cast2ZrBoolOpElem();
  if (op == nullptr) return false;
  if (op->cast2ZrAndElem() != nullptr)
    return Covers(op->left, number, indexes) || Covers(op->right, number, indexes);
  if (op->cast2ZrOrElem() != nullptr) return Covers(op->left, number, indexes) && Covers(op->right, number, indexes);
  return false;
}

// The first index, in the order of the tree, whose valid nodes alone cover
// the whole condition `root` (the others joined to it by and only narrow
// it); -1 when there is none.
int16_t CoveringIndex(ZrQTElem* root, ZrQPTask* task) {
  std::map<ZrQTElem*, int16_t> indexes;
  for (ZrQPNode* node = task->FirstNode(); node != nullptr; node = static_cast<ZrQPNode*>(node->Next()))
    if (node->IsValid() != 0 && node->index != nullptr && node->condition != nullptr)
      indexes[node->condition] = node->index->GetLogicalIndexNumber();
  struct InTreeOrder : ZrQTApplier {
    const std::map<ZrQTElem*, int16_t>* indexes;
    std::vector<int16_t> met;
    int Pre(ZrQTElem* e) override {
      auto found = indexes->find(e);
      if (found != indexes->end() && std::find(met.begin(), met.end(), found->second) == met.end())
        met.push_back(found->second);
      return 0;
    }
    int Post(ZrQTElem*) override { return 0; }
  } order;
  order.indexes = &indexes;
  if (order.Apply(root) < 0) return -1;
  for (int16_t number : order.met)
    if (Covers(root, number, indexes)) return number;
  return -1;
}

}  // namespace

int ZrLocalBucket::SetFilter(ZrBucketCru* holder, const ZrClassId& classId, ZrQuery* query,
                             const ZrClassId& queryClassId, uint16_t* sortCount, uint16_t settings) {
  if (sortCount != nullptr) *sortCount = 0;
  ZrLocalBucketCru* cursor = holder != nullptr ? holder->cast2ZrLocalBucketCru() : nullptr;
  if (cursor == nullptr) return kNoCursor;
  if (query == nullptr) {
    // Removal: the cursor walks its whole index again.
    cursor->SetFilter(nullptr);
    int error = 0;
    const long count = GetNum(nullptr, &error, cursor->indexNumber);
    cursor->total = static_cast<int32_t>(count);
    cursor->current = 0;
    return error;
  }
  ZrMetaClass* cls = nullptr;
  ZrMetaClass* queryClass = nullptr;
  int answer = Classes(*this, classId, queryClassId, cls, queryClass);
  if (answer < 0) return answer;
  ZrBase* base = GetRegisteredBase();
  auto door = std::make_unique<BucketFilterDoor>(this, ResourceOf(base));
  auto plan = std::make_unique<ZrQPlan>(classId, &door->Host());
  const uint16_t trace = FilterTrace();
  ZrQTElem* root = nullptr;
  unsigned short sorts = 0;
  {
    // The tree is built and optimised under the build guard.
    ZrQBuildGuard guard(door->Host().ThreadManager());
    ZrQTree* built = nullptr;
    answer = query->ConvertToQTree(base, queryClass != nullptr ? queryClass : cls, sorts, built);
    root = built != nullptr ? built->cast2ZrQTElem() : nullptr;
    if (root == nullptr) delete built;
    if (answer < 0 || root == nullptr) {
      delete root;
      return answer < 0 ? answer : kNoQueryFilter;
    }
    if (sorts != 0 && (settings & kZrFilterSortingAllowed) == 0) {
      delete root;
      return kNotAllowed;
    }
    ZrQTreeOptimizer optimiser(base, base != nullptr ? base->GetTypeMgr() : nullptr, nullptr);
    if (answer == WARN_ZR_QUERY_SORT_CRITERIA) {
      answer = optimiser.UnifySorts(root, sorts);
      if (answer < 0) {
        delete root;
        return answer;
      }
    }
    plan->SetRoot(root);
    plan->SetNumSorts(sorts);
    answer = optimiser.OptimizePlan(plan.get());
    root = plan->GetRoot();
    // The filter takes the optimised tree over; the plan keeps none.
    plan->SetRoot(nullptr);
    if (answer < 0) {
      delete root;
      return answer;
    }
  }
  if (trace > 0) {
    ZrString text;
    root->Print(text);
    smp_io* console = GetConsole();
    if (console != nullptr) *console << "optimized Tree :\n" << (text.StrGet() != nullptr ? text.StrGet() : "") << "\n";
  }
  answer = SetFilterRange(cursor, classId, root, queryClassId, nullptr, sorts, settings, plan.get(), std::move(door));
  if (answer < 0) return answer;
  if (ZrFilterData* filter = QueryFilterOf(cursor)) filter->plan = std::move(plan);
  if (sortCount != nullptr) *sortCount = sorts;
  return answer;
}

int ZrLocalBucket::SetFilterRange(ZrBucketCru* holder, const ZrClassId& classId, ZrQTElem* root,
                                  const ZrClassId& queryClassId, ZrQSortValueDesc* descs, uint16_t sortCount,
                                  uint16_t settings, ZrQPlan* plan, std::unique_ptr<ZrFilterSeekDoor> door) {
  ZrLocalBucketCru* cursor = holder != nullptr ? holder->cast2ZrLocalBucketCru() : nullptr;
  if (cursor == nullptr || root == nullptr) {
    delete root;
    return cursor == nullptr ? kNoCursor : kNoQueryFilter;
  }
  auto* filter = new ZrFilterData(cursor, settings);
  cursor->SetFilter(filter);
  ZrMetaClass* cls = nullptr;
  ZrMetaClass* queryClass = nullptr;
  Classes(*this, classId, queryClassId, cls, queryClass);
  filter->Narrow(classId, queryClassId, queryClass);
  filter->bucket = this;
  // Step 2: the bounds of the indexes the plan's nodes search.
  ZrBase* base = GetRegisteredBase();
  ZrTypeMgr* types = base != nullptr ? base->GetTypeMgr() : nullptr;
  std::unique_ptr<ZrIdxTrees> bounds;
  int answer = 0;
  if ((root->flags & kZrElemIndexed) != 0 && plan != nullptr && plan->GetFinalTask() != nullptr) {
    bounds = std::make_unique<ZrIdxTrees>(types, ZrIdxTrees::kStrict);
    // An index that covers the whole condition is the only one walked: the
    // ranges of another index joined to it by and would give every object
    // that passes once more.
    const int16_t covering = CoveringIndex(root, plan->GetFinalTask());
    for (ZrQPNode* node = plan->GetFinalTask()->FirstNode(); node != nullptr && answer >= 0;
         node = static_cast<ZrQPNode*>(node->Next())) {
      if (node->IsValid() == 0 || node->index == nullptr || node->condition == nullptr) continue;
      ZrTypeElem* typed = node->condition->cast2ZrTypeElem();
      const int16_t number = node->index->GetLogicalIndexNumber();
      if (covering >= 0 && number != covering) continue;
      answer = ZrQCollectBounds(node->condition, *bounds, this, number, typed != nullptr ? typed->type : 0,
                                GetMaxKeyLength(number));
    }
    if (answer == 2000) answer = 0;
    const long used = bounds->GetNum();
    if (answer >= 0 && used > 0 && (settings & kZrFilterOwnIndexOnly) != 0) {
      ZrIdxTreeArgs* only = bounds->Get(0, 0);
      if (used != 1 || only->GetIndex() != cursor->indexNumber || only->GetNum() > 1) bounds.reset();
    }
    if (answer >= 0 && bounds != nullptr && bounds->GetNum() > 0) {
      ZrBkIdxSpecEntry* entry = nullptr;
      int error = 0;
      ZrIndexSpec* spec = GetIdxSpecs(bounds->Get(0, 0)->GetIndex(), entry, 1, error);
      if (spec == nullptr || spec->GetService() == nullptr ||
          spec->GetService()->cast2ZrPositionalIndexService() == nullptr)
        answer = kNotAllowed;
    }
  }
  if (answer < 0) {
    cursor->SetFilter(nullptr);
    return answer;
  }
  // Steps 3 and 4: without bounds the extent is walked; the total is what
  // the filter may visit.
  if (door == nullptr) door = std::make_unique<BucketFilterDoor>(this, ResourceOf(base));
  answer = filter->Install(root, std::move(bounds), 0, std::move(door), FilterTrace());
  filter->sortDescs = descs;
  filter->sortCount = sortCount;
  if (answer < 0) {
    cursor->SetFilter(nullptr);
    return answer;
  }
  cursor->total = static_cast<int32_t>(filter->total);
  cursor->current = 0;
  return 0;
}

// The seek behind FilteredSeek, for callers that bring their own entry and want progress or
// statistics. The reference is cleared first, so after a failure no earlier object is taken for a
// hit. The cursor's current number follows the filter only when the seek succeeds.
int ZrLocalBucket::_FilteredSeek(ZrBucketCru* holder, int32_t count, int mode, ZrQListEntry& entry,
                                 unsigned short matchFlag, unsigned short planFlag, ZrQProgress* progress,
                                 ZrQFilterStatistic* statistic) {
  entry.ref = ZrRef();
  ZrFilterData* filter = QueryFilterOf(holder);
  if (filter == nullptr) return kNoQueryFilter;
  const int answer = filter->FilteredSeek(count, mode, entry, matchFlag, planFlag, progress, statistic);
  if (answer >= 0) holder->cast2ZrLocalBucketCru()->current = static_cast<int32_t>(filter->position);
  return answer;
}

int ZrLocalBucket::FilteredSeek(ZrBucketCru* holder, int32_t count, int mode, ZrRef& ref, unsigned short flag) {
  ref = ZrRef();
  ZrFilterData* filter = QueryFilterOf(holder);
  if (filter == nullptr) return kNoQueryFilter;
  // A filter that sorts returns objects in an order the caller may not expect, so the caller has
  // to agree to it with a flag that is not 0.
  if (filter->sortCount != 0 && flag == 0) return kNotAllowed;
  // A tree that was reduced to false cannot match, so the answer is given without visiting an
  // object.
  if (filter->Tree()->kind == kZrKindFalse) return kNoEntry;
  std::unique_ptr<ZrQSortValue[]> values;
  // The array is declared before the entry that points to it, so it is destroyed after it. Without
  // sorting the pointer stays null.
  if (filter->sortCount != 0) values.reset(new ZrQSortValue[filter->sortCount]);
  ZrQListEntry entry(values.get(), ZrRef());
  const int answer = _FilteredSeek(holder, count, mode, entry, 1, 0, nullptr, nullptr);
  if (answer >= 0) ref = entry.ref;
  return answer;
}

namespace {

// The key lengths of the components of a compound index, in order; none
// for another index.
std::vector<uint32_t> ComponentWidths(ZrLocalBucket& bucket, int16_t indexNumber) {
  std::vector<uint32_t> widths;
  ZrIndexMP* path = nullptr;
  if (indexNumber <= 0 || bucket.GetIndexMP(path, indexNumber, 0) != 0 || path == nullptr) return widths;
  ZrIndexCompoundMP* compound = path->cast2ZrIndexCompoundMP();
  ZrIndexMP* component = nullptr;
  for (long n = 0; compound != nullptr && compound->GetComponent(component, n, ZrSTART) == 0 && component != nullptr;
       ++n)
    widths.push_back(component->GetKeyLength());
  return widths;
}

// The key image of a bound: its components one after the other in the
// index key form, each in the room of its component of a compound key
// (`widths`: cut there, or filled with zeros, as the stored keys are);
// false when a component cannot be stored.
bool BoundKey(ZrTypeMgr* types, const ZrSrchSpec* components, short count, const std::vector<uint32_t>& widths,
              std::vector<unsigned char>& key) {
  key.clear();
  unsigned char image[ZR_BUCKET_DEFAULT_MAX_KEY + 2];
  for (short i = 0; i < (count < 1 ? 1 : count); ++i) {
    const ZrSrchSpec& part = components[i];
    if (part.value == nullptr) return false;
    // The type and count may be a client's: the image is measured before
    // it is made, and one longer than any key is refused.
    const uint32_t needed = types->DiskLenGet(part.type, part.value, 0x01, part.count, kZrFormatInMemory);
    if (needed == 0 || needed > ZR_BUCKET_DEFAULT_MAX_KEY) return false;
    uint32_t length = types->Store(part.type, image, part.value, kZrFormatKey | 0x01, part.count);
    if (length == 0 || length > sizeof image) return false;
    const size_t at = key.size();
    const bool placed = static_cast<size_t>(i) < widths.size() && widths[i] != 0;
    if (placed && length > widths[i]) length = widths[i];
    if (at + (placed ? widths[i] : length) > ZR_BUCKET_DEFAULT_MAX_KEY) return false;
    key.insert(key.end(), image, image + length);
    if (placed) key.resize(at + widths[i], 0);
  }
  return true;
}

}  // namespace

int ZrLocalBucket::SelectRange(ZrBucketCru* holder, const ZrClassId& classId, ZrSrchSpec* low, ZrSrchSpec* high,
                               unsigned short lowInclusive, unsigned short highInclusive, short keyCount) {
  ZrLocalBucketCru* cursor = holder != nullptr ? holder->cast2ZrLocalBucketCru() : nullptr;
  if (cursor == nullptr) return kNoCursor;
  cursor->SetFilter(nullptr);
  cursor->word1 = cursor->word2 = 0;
  ZrBkIdxSpecEntry* entry = nullptr;
  int error = 0;
  ZrIndexSpec* spec = GetIdxSpecs(cursor->indexNumber, entry, 1, error);
  ZrPositionalIndexService* service = spec != nullptr && spec->GetService() != nullptr
                                          ? spec->GetService()->cast2ZrPositionalIndexService()
                                          : nullptr;
  if (low == nullptr && high == nullptr) {
    // The service keeps the bounds of a range with the cursor: they go
    // when the cursor takes the state of a fresh one of its index (the
    // position was given up above anyway).
    if (service != nullptr) {
      ZrBucketCru* fresh = CreateCursor(nullptr, &error, cursor->indexNumber);
      if (fresh == nullptr) return error != 0 ? error : kNoCursor;
      const int copied = CopyCursor(cursor, fresh);
      DeleteCursor(fresh);
      if (copied != 0) return copied;
    }
    const long count = GetNum(nullptr, &error, cursor->indexNumber);
    cursor->total = static_cast<int32_t>(count);
    cursor->current = 0;
    return error;
  }
  ZrBase* base = GetRegisteredBase();
  static ZrTypeMgr ownTypes(1);
  ZrTypeMgr* types = base != nullptr && base->GetTypeMgr() != nullptr ? base->GetTypeMgr() : &ownTypes;
  std::vector<unsigned char> lower, upper;
  const std::vector<uint32_t> widths = ComponentWidths(*this, cursor->indexNumber);
  if ((low != nullptr && !BoundKey(types, low, keyCount, widths, lower)) ||
      (high != nullptr && !BoundKey(types, high, keyCount, widths, upper)))
    return ERR_ZR_INVALID_PARAMETER;
  auto* range = new ZrSelectRangeData(cursor, kZrFilterRangeSelection);
  cursor->SetFilter(range);
  ZrMetaClass* cls = nullptr;
  ZrMetaClass* queryClass = nullptr;
  ZrMetaPersClass* const classDesc = GetDesc();
  const ZrClassId bucketId = classDesc != nullptr ? classDesc->GetDatabaseClassId() : classId;
  Classes(*this, bucketId, classId, cls, queryClass);
  range->Narrow(bucketId, classId, queryClass);
  range->bucket = this;
  cursor->total = static_cast<int32_t>(GetNum(nullptr, &error, -2));
  cursor->current = 0;
  if (service == nullptr) {
    cursor->SetFilter(nullptr);
    return -5103;
  }
  ZrSimpleIndexDataStream lowerStream(0, lower.data(), static_cast<uint32_t>(lower.size()));
  ZrSimpleIndexDataStream upperStream(0, upper.data(), static_cast<uint32_t>(upper.size()));
  const int answer = service->SelectRange(spec, cursor, low != nullptr ? &lowerStream : nullptr,
                                          high != nullptr ? &upperStream : nullptr);
  if (answer != 0) {
    cursor->SetFilter(nullptr);
    return answer;
  }
  if (low != nullptr && lowInclusive == 0) range->lowerExcluded = lower;
  if (high != nullptr && highInclusive == 0) range->upperExcluded = upper;
  range->leadingComponents = !widths.empty();
  return 0;
}
