// The class extent over a bucket cursor: preparation of bucket and cursor,
// seeks and loads through the bucket registry, counts, ordering by an
// index, ranges, lookups and class locks. Filters and filtered seeks are
// the query engine's (the bucket's answer is passed on); the remote cursor
// protocol with its read-ahead window and the reconnect of a cursor are
// the client/server side's.
#include "zrallset.h"

#include <new>
#include <optional>
#include <vector>

#include "zrassert.h"
#include "zrbase.h"
#include "zrbuckcru.h"
#include "zrbucket.h"
#include "zrbuckl.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrerrcodes.h"
#include "zrmetatypehandle.h"
#include "zrnoclass.h"
#include "zrobjreg.h"
#include "zrondemand.h"
#include "zrondset.h"
#include "zrqfilter.h"
#include "zrquery.h"
#include "zrbasiccont.h"
#include "zrsyslog.h"
#include "zrexcept.h"
#include "zrexcmgr.h"
#include "zrvarray.h"
#include "zrobjset.h"
#include "zrroot.h"
#include "zrsetaccess.h"
#include "zrsetcodes.h"
#include "zrsetquery.h"
#include "zrstring.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrthrmgr.h"
#include "zrtypemgr.h"

using namespace zrsetaccess;

namespace {

// The search flags that load the object found.
const unsigned short kSearchLoads = 0x800f;

}  // namespace

// The own section for a scope. An entry that must not wait (see EnterOwn)
// leaves the section untaken and keeps the error.
class ZrAllSet::OwnSection {
 public:
  OwnSection(ZrAllSet& set, bool mayFail) : set_(set), error_(set.EnterOwn(mayFail)) {}
  // An entry that failed has already given the section back inside EnterOwn, so leaving here as
  // well would unbalance both ownDepth_ and the section.
  ~OwnSection() {
    if (error_ == 0) set_.LeaveOwn();
  }
  OwnSection(const OwnSection&) = delete;
  OwnSection& operator=(const OwnSection&) = delete;
  // Stays 0 when the scope was made with mayFail false: EnterOwn then waits instead of giving up.
  int Error() const { return error_; }

 private:
  ZrAllSet& set_;
  int error_;
};

// Across a seek a release of the database's lock (a long filtered seek)
// leaves the own section and enters it again: another reader of the set
// may wait for it meanwhile, and the seek's re-taking of the lock would
// wait behind a writer that waits for that reader. The cursor stays the
// seek's: threads entering meanwhile wait outside (EnterOwn).
class ZrAllSet::SeekFrame : public ZrReleaseFrame {
 public:
  explicit SeekFrame(ZrAllSet& set) : set_(set) {}
  // Leave ends the section once, so a single entry is the one case in which that frees it. At
  // depth 2, for example a seek inside the caller's own BeginCriticalSection, the outer entry
  // still relies on the section.
  bool CanLeave() override { return set_.ownDepth_ == 1; }
  void Leave() override {
    // Both fields change while the section is still held. A thread that gets in next finds depth 0
    // with seekLeftOwn_ set and goes back to wait in EnterOwn instead of using the cursor in the
    // middle of the seek.
    set_.seekLeftOwn_ = true;
    set_.ownDepth_ = 0;
    set_.own_.EndCriticalSection();
  }
  void Enter() override {
    // Takes the section directly and not through EnterOwn, which would wait for seekLeftOwn_ to
    // clear, and it is this function that clears it.
    set_.own_.BeginCriticalSection();
    set_.ownDepth_ = 1;
    set_.seekLeftOwn_ = false;
  }

 private:
  ZrAllSet& set_;
};

// A range of a remote cursor kept for a reconnect: copies of both bounds,
// made and freed through the base's type manager (which lives as long as
// the base).
struct ZrAllSet::SavedRange {
  // Owns the copied values. They must go back to the same type manager that created them, so the
  // pointer is fixed at construction.
  explicit SavedRange(ZrTypeMgr* manager) : types(manager) {}
  SavedRange(const SavedRange&) = delete;
  SavedRange& operator=(const SavedRange&) = delete;
  ~SavedRange() {
    Free(low);
    Free(high);
  }
  // A component without a value owns no memory and is simply dropped; clearing the list afterwards
  // keeps a second call from freeing a value twice.
  void Free(std::vector<ZrSrchSpec>& specs) {
    for (ZrSrchSpec& spec : specs)
      if (spec.value != nullptr) types->Delete(spec.type, spec.value, spec.count);
    specs.clear();
  }
  // Copies `count` key components; false when a value cannot be made.
  bool Copy(const ZrSrchSpec* from, short count, std::vector<ZrSrchSpec>& to) {
    // Components are appended one by one, so after a false answer `to` holds those copied so far;
    // the destructor frees them.
    for (short i = 0; i < count; ++i) {
      ZrSrchSpec spec;
      spec.type = from[i].type;
      spec.count = from[i].count;
      // A component with no value or a count of 0 keeps its type and count and gets a null value,
      // which Free skips.
      if (from[i].value != nullptr && from[i].count != 0) {
        if (ZrTypeMgr::IsValidType(spec.type) == 0) return false;
        ZrTypeAssignFunc assign = types->AssignmentPtrGet(spec.type);
        // Looked up before Create, so that a type without an assignment function leaves no value
        // behind to free.
        if (assign == nullptr) return false;
        spec.value = types->Create(spec.type, spec.count);
        if (spec.value == nullptr) return false;
        assign(spec.value, from[i].value, spec.count, 0);
      }
      to.push_back(spec);
    }
    return true;
  }
  // A bound of no components is still a bound.
  ZrSrchSpec* Low() { return !hasLow ? nullptr : low.empty() ? &none : low.data(); }
  // Null means unbounded on this side. A bound with zero components has an empty vector, whose
  // data() may be null too, so `none` is handed out to keep the two cases apart.
  ZrSrchSpec* High() { return !hasHigh ? nullptr : high.empty() ? &none : high.data(); }

  ZrTypeMgr* types;
  std::vector<ZrSrchSpec> low, high;
  // Kept beside the vectors because an empty vector alone cannot tell an absent bound from one
  // with no components.
  bool hasLow = false, hasHigh = false;
  unsigned short lowInclusive = 0, highInclusive = 0;
  short keyCount = 0;
  ZrSrchSpec none;
};

// Without a base, PrepareCursor answers ERR_ZR_OBJECT_NOT_ASSIGNED, and the operations that start
// with it return that error.
ZrAllSet::ZrAllSet() : ZrObjectSet(ZrACCESS_POINTER, ZrSET_NONE, nullptr, 0, nullptr) {}

ZrAllSet::ZrAllSet(ZrBase* base, ZrTransaction* transaction)
    : ZrObjectSet(ZrACCESS_POINTER, ZrSET_NONE, base, 0, transaction) {}

// Reports through the assertion when it runs. Just the object set part is built from `other`; the
// fields of this class start from their defaults, so no cursor or bucket is shared.
ZrAllSet::ZrAllSet(const ZrAllSet& other) : ZrObjectSet(other) { ZARN_assert("0", "src\\zrallset", __LINE__); }

ZrAllSet::~ZrAllSet() {
  if ((lockMask_ != 0 || watchMask_ != 0) && bucket_ != nullptr && base_ != nullptr &&
      base_->GetState() == ZrBaseOpened) {
    // The extent's own class locks go in its transaction under every
    // behaviour: a destructor cannot be refused.
    TransactionSwitch frame(base_, GetTransaction(), true);
    MTXChecker guard("ZrAllSet::~ZrAllSet", 0, base_);
    for (int bit = 0; bit < 32; ++bit) {
      if ((lockMask_ & (1u << bit)) != 0) {
        ZrLockSpec lock;
        lock.Decode(1u << bit);
        bucket_->UnlockExtent(&lock, nullptr);
      }
      if ((watchMask_ & (1u << bit)) != 0) {
        ZrWatchSpec watch;
        watch.Decode(1u << bit);
        GetID(watch.watched);
        bucket_->UnlockExtent(nullptr, &watch);
      }
    }
  }
  ReleaseReadAhead();
  // A closed base has closed its buckets: the cursor is not given back.
  if (cursor_ != nullptr && bucket_ != nullptr && base_ != nullptr && base_->GetState() == ZrBaseOpened)
    GiveCursorBack();
  cursor_ = nullptr;
  delete[] window_;
  delete[] windowFlags_;
  if (ZrTransactionResource* resource = registeredIn_.GetTransactionResource()) resource->UnregisterExtent(this);
  if (ZrTransactionResource* resource = resource_.GetTransactionResource()) resource->UnregisterExtent(this);
}

void ZrAllSet::ReleaseBucket() {
  ReleaseReadAhead();
  if (cursor_ != nullptr && bucket_ != nullptr) GiveCursorBack();
  cursor_ = nullptr;
  bucket_ = nullptr;
  lockMask_ = 0;
  watchMask_ = 0;
  cursorReset_ = false;
}

void ZrAllSet::GiveCursorBack() {
  // A cursor marked reset names one of the server the base was connected
  // to before: on the new one its number may name another cursor.
  if (cursorReset_)
    delete cursor_;
  else
    bucket_->DeleteCursor(cursor_);
  cursor_ = nullptr;
}

void ZrAllSet::RejoinResource(ZrTransactionResource* resource) {
  // The extent works in the resource whose table holds it. The old item is
  // not read: with "destroyHandleItems" it is gone.
  resource_ = resource;
  registeredIn_ = resource;
}

// ---- Preparation

// Asked before a set's own section is entered: the master answers under
// its own lock.
ZrClassId ZrDatabaseClassOf(ZrBase* base, const ZrClassIdentifier& identifier) {
  // The class number differs between a dictionary that is the master and others: with a master the
  // identifier is translated to its unique id, in the remaining cases the local id is used as it
  // stands.
  ZrClassDict* dictionary = base != nullptr ? base->GetDictionary() : nullptr;
  if (dictionary == nullptr || dictionary->IsMasterDict() == 0) return identifier.GetLocalClassId();
  // A miss is recognised by the address of the shared invalid id. The result must therefore stay
  // bound by reference; a copy would have another address and the comparison would not match.
  const ZrClassId& unique = dictionary->GetUnique(identifier);
  return &unique == &ZrInvalidClassId() ? identifier.GetLocalClassId() : unique;
}

int ZrAllSet::PrepareCursor(unsigned short openCursor) {
  if (base_ == nullptr) return ERR_ZR_OBJECT_NOT_ASSIGNED;
  if (cursorReset_ && base_->GetState() == ZrBaseOpened) {
    // The resource the extent was entered in ended with the old
    // connection: the extent joins its transaction's new one.
    if (resource_.GetTransactionResource() == nullptr) {
      if (ZrTransactionResource* now = base_->CurrentTransactionResource()) {
        resource_ = now;
        if (now->RegisterExtent(this, 1) == 0) registeredIn_ = now;
      }
    }
    if (bucket_ != nullptr) return ReConnectBucketCru();
    cursor_ = nullptr;  // went with its bucket
    cursorReset_ = false;
  }
  if (bucket_ != nullptr && (cursor_ != nullptr || openCursor == 0)) return 0;
  if (bucket_ == nullptr) {
    // Entered in the resource's extent table once; a later preparation
    // finds it there already. An extent kept over a close of its base
    // works in its transaction's resource of the base opened again.
    if (resource_.GetTransactionResource() == nullptr && base_->GetState() == ZrBaseOpened) {
      if (ZrTransactionResource* now = base_->CurrentTransactionResource()) resource_ = now;
    }
    if (ZrTransactionResource* resource = resource_.GetTransactionResource()) {
      if (resource->RegisterExtent(this, 1) == 0) registeredIn_ = resource;
    }
    if (base_->GetState() != ZrBaseOpened) return ERR_ZR_NOT_OPEN;
    const ZrClassId element = ZrDatabaseClassOf(base_, GetDescIdentifier());
    OwnSection own(*this, true);
    if (own.Error() != 0) return own.Error();
    ZrObjectRegistry* registry = ZrGetObjectRegistry(base_);
    if (registry == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
    ZrBucket* bucket = nullptr;
    int result = registry->GetClassBucket(base_, element, bucket, 1);
    if (result < 0) return result;
    if (bucket == nullptr) return ERR_ZR_NO_INDEX;
    bucket_ = bucket;
  }
  if (openCursor == 0) return 0;
  int error = 0;
  ZrBucketCru* cursor = bucket_->CreateCursor(resource_.GetTransactionResource(), &error, index_);
  if (cursor == nullptr) {
    bucket_ = nullptr;
    if (error == 0) error = base_->GetLastBaseError(static_cast<unsigned short>(0));
    if (error >= 0) error = ERR_ZR_NO_INDEX;
    return error;
  }
  cursor_ = cursor;
  cursorReset_ = false;
  return 0;
}

// Rebuilds the cursor after the base was opened again, for an extent that still has its bucket: it
// clears the state tied to the old connection, creates a cursor for the same index, installs a
// saved range and walks back to the current reference. The own section is taken anew for the
// separate steps, and is not held while the cursor is created.
int ZrAllSet::ReConnectBucketCru() {
  // 1. Class locks did not survive; the watches are given up.
  {
    OwnSection own(*this, true);
    if (own.Error() != 0) return own.Error();
    // With the old bits left in the mask, a later Lock would be refused by Encode as already held
    // (-2048), although the lock is gone.
    lockMask_ = 0;
    if (watchMask_ != 0) {
      ZrObjectRegistry* registry = ZrGetObjectRegistry(base_);
      for (int bit = 0; bit < 32; ++bit) {
        if ((watchMask_ & (1u << bit)) == 0) continue;
        ZrWatchSpec watch;
        watch.Decode(1u << bit);
        // The registry orders watches by the watched reference first, so the entry can be found
        // only with this extent's identity filled in.
        GetID(watch.watched);
        if (registry != nullptr) registry->UnregisterWatchOf(watch, resource_.GetTransactionResource());
      }
      watchMask_ = 0;
    }
    ReleaseReadAhead();
    // 2. The old cursor names a cursor of the old server: it goes without
    // a request.
    delete cursor_;
    cursor_ = nullptr;
  }
  int error = 0;
  ZrBucketCru* cursor = bucket_->CreateCursor(resource_.GetTransactionResource(), &error, index_);
  if (cursor == nullptr) {
    // cursorReset_ stays set on this path. The next PrepareCursor finds no bucket, clears the flag
    // and starts from the registry lookup.
    bucket_ = nullptr;
    return error != 0 ? error : ERR_ZR_NO_INDEX;
  }
  cursor_ = cursor;
  cursorReset_ = false;
  // 3. and 4. The order stays with the extent; a range kept for the
  // reconnect is installed again (a remote cursor has no filter).
  ranged_ = false;
  // The class id is asked for before the own section is entered, the same order as in
  // PrepareCursor and SelectRange.
  if (savedRange_ != nullptr) {
    MTXChecker guard("ZrAllSet::ReConnectBucketCru", 0, base_);
    const ZrClassId classId = ZrDatabaseClassOf(base_, GetDescIdentifier());
    OwnSection own(*this, true);
    if (own.Error() != 0) return own.Error();
    const int installed = bucket_->SelectRange(cursor_, classId, savedRange_->Low(),
                                               savedRange_->High(), savedRange_->lowInclusive,
                                               savedRange_->highInclusive, savedRange_->keyCount);
    if (installed < 0) return installed;
    ranged_ = true;
  }
  // 5. Back on the current reference; not finding it counts as success.
  if (!current_.IsValid()) return 0;
  MTXChecker guard("ZrAllSet::ReConnectBucketCru", 0, base_);
  OwnSection own(*this, true);
  if (own.Error() != 0) return own.Error();
  // The new cursor stands on no entry, so the position is found by a walk: offset 0 from ZrSTART
  // reads the first entry, then offset 1 from ZrCURRENT the following ones. The cost grows with
  // the distance from the start.
  const ZrRef wanted = current_;
  ZrRef reached;
  int result = bucket_->SeekRd(cursor_, 0, ZrSTART, reached, nullptr, nullptr, 0, order_ == 1 ? 1 : 0);
  while (result == 0 && (reached == wanted) == 0)
    result = bucket_->SeekRd(cursor_, 1, ZrCURRENT, reached, nullptr, nullptr, 0, order_ == 1 ? 1 : 0);
  if (result == 0) return 0;
  // The entry is no longer reachable, so the extent has no current element and the next read has
  // to seek. Codes that mean the walk ran out become 0; other errors are passed on.
  current_ = ZrRef();
  return result == ERR_ZR_NOT_ALLOWED || result == ERR_ZR_INDEX_VALUE_NOT_FOUND || result > 0 ? 0 : result;
}

// A range is known from ranged_, a query filter only from a local cursor; for other cursors the
// cast gives null and ranged_ decides alone. GetNum and SetOrder depend on this answer.
bool ZrAllSet::IsFiltered() const {
  if (ranged_) return true;
  ZrLocalBucketCru* local = cursor_ != nullptr ? cursor_->cast2ZrLocalBucketCru() : nullptr;
  return local != nullptr && local->IsFilter() != 0;
}

// Gives back the objects the window holds and marks it empty, while the arrays stay for reuse.
// Callers that already hold the own section nest here. The entry cannot fail because mayFail is
// false, so the error is not looked at.
void ZrAllSet::ReleaseReadAhead() {
  OwnSection own(*this, false);
  for (int32_t slot = static_cast<int32_t>(windowCount_) - 1; slot >= 0; --slot) {
    if (window_ != nullptr && window_[slot] != nullptr) {
      window_[slot]->Forget(NoLock(), NoWatch());
      window_[slot] = nullptr;
      windowFlags_[slot] = 0;
    }
  }
  // Start and index -1 with a count of 0 describe an empty window; the arrays' size is kept in
  // readAhead_ and does not change here.
  windowStart_ = -1;
  windowIndex_ = -1;
  windowCount_ = 0;
}

// ---- The own section

int ZrAllSet::EnterOwn(bool mayFail) {
  // Answers 0 with the section held and ownDepth_ raised, or ERR_ZR_CALL_ORDER with the section
  // not held. In the second case the caller must not call LeaveOwn.
  own_.BeginCriticalSection();
  // A thread entering again holds the section: no seek has left it.
  while (ownDepth_ == 0 && seekLeftOwn_) {
    // The section has to be free while waiting, because the seek's Enter needs it to come back and
    // clear seekLeftOwn_.
    own_.EndCriticalSection();
    // The seek takes the reader lock again and then this section: a
    // single reader level is given up while waiting, so that a writer
    // waiting for it, and after it the seek, get in. More levels, or the
    // writer lock, would keep the seek out for as long as this waits.
    ZrThreadMgr* threads = base_ != nullptr ? base_->ThreadMgr() : nullptr;
    if (threads != nullptr && threads->HoldsOneReader()) {
      threads->EndReader("ZrAllSet::EnterOwn");
      ZrThreadSwitch();
      threads->BeginReader("ZrAllSet::EnterOwn");
    } else if (threads == nullptr || threads->HoldsNoReaderOrWriter() || !mayFail) {
      // Reached by a thread that holds no lock of the base, which cannot keep the seek out, and by
      // callers that may not fail, which go on waiting whatever they hold.
      ZrThreadSwitch();
    } else {
      // The section was given up at the top of the loop, so there is nothing to undo before
      // returning.
      return ERR_ZR_CALL_ORDER;
    }
    own_.BeginCriticalSection();
  }
  // Changed under the section, so a plain counter is enough. SeekFrame reads it to tell a single
  // entry from a nested one.
  ++ownDepth_;
  return 0;
}

void ZrAllSet::LeaveOwn() {
  // Lowered before the release: once the section is free, another thread may enter and count its
  // own depth.
  --ownDepth_;
  own_.EndCriticalSection();
}

// ---- Seeking and loading

int ZrAllSet::CursorSeek(long offset, ZrSeekMode mode) {
  // The one place where Seek, baseGet and odGet move the cursor. The caller has prepared the
  // cursor and holds the base's lock, which comes before the own section throughout the read
  // operations.
  OwnSection own(*this, true);
  if (own.Error() != 0) return own.Error();
  // The window belongs to the old position, so its objects are given back before the cursor moves.
  ReleaseReadAhead();
  // Declared after `own` and therefore destroyed before it: the frame is gone by the time the
  // section is left for good.
  SeekFrame frame(*this);
  ZrRef reached;
  int result = bucket_->SeekRd(cursor_, static_cast<int32_t>(offset), static_cast<int>(mode), reached, nullptr,
                               nullptr, 0, order_ == 1 ? 1 : 0);
  // A failed seek leaves the previous current reference in place, so a read at offset 0 from
  // ZrCURRENT still answers that entry.
  if (result == 0) current_ = reached;
  return result;
}

int ZrAllSet::Seek(long offset, ZrSeekMode mode) {
  TransactionSwitch frame(base_, GetTransaction());
  if (frame.Result() < 0) return frame.Result();
  int result = PrepareCursor(1);
  if (result != 0) return result;
  MTXChecker guard("ZrAllSet::Seek", 0, base_);
  return CursorSeek(offset, mode);
}

int ZrAllSet::baseGet(ZrObject** out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
                      const ZrWatchSpec* watch) {
  if (out != nullptr) *out = nullptr;
  TransactionSwitch frame(base_, GetTransaction());
  if (frame.Result() < 0) return frame.Result();
  int result = PrepareCursor(1);
  if (result != 0) return result;
  MTXChecker guard("ZrAllSet::baseGet", 0, base_);
  const ZrLockSpec* useLock = EffectiveLock(lock);
  const ZrWatchSpec* useWatch = EffectiveWatch(watch);
  if (!(offset == 0 && mode == ZrCURRENT && current_.IsValid())) {
    result = CursorSeek(offset, mode);
    if (result != 0) return result;
  }
  ZrRef ref;
  {
    OwnSection own(*this, true);
    if (own.Error() != 0) return own.Error();
    ref = current_;
  }
  if (!ref.IsValid()) return ERR_ZR_NOT_ALLOWED;
  ZrObjectRegistry* registry = ZrGetObjectRegistry(base_);
  if (registry == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  ZrObject* object = nullptr;
  result = registry->GetByRef(&object, ref, base_, OrNoLock(useLock),
                              OrNoWatch(useWatch), resource_.GetTransactionResource());
  if (result == 0 && out != nullptr) *out = object;
  return result;
}

int ZrAllSet::odGet(ZrOnDemand& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
                    const ZrWatchSpec* watch) {
  TransactionSwitch frame(base_, GetTransaction());
  if (frame.Result() < 0) return frame.Result();
  int result = PrepareCursor(1);
  if (result != 0) return result;
  // The application's hub is told the action starts and ends, and may
  // cancel it at either point, as may a stopped service.
  ZrSetQueryProgress progress(base_);
  if (progress.Starting() != 0) return ERR_ZR_ACTION_ABORTED;
  result = [&] {
    MTXChecker guard("ZrAllSet::odGet", 0, base_);
    if (!(offset == 0 && mode == ZrCURRENT && current_.IsValid())) {
      const int sought = CursorSeek(offset, mode);
      if (sought != 0) return sought;
    }
    ZrRef ref;
    {
      OwnSection own(*this, true);
      if (own.Error() != 0) return own.Error();
      ref = current_;
    }
    if (!ref.IsValid()) return ERR_ZR_NOT_ALLOWED;
    out.SetOwnHandle(resource_.GetTransactionResource());
    const int set = out.SetRef(ref);
    if (set < 0) return set;
    const ZrLockSpec* useLock = EffectiveLock(lock);
    const ZrWatchSpec* useWatch = EffectiveWatch(watch);
    if (useLock != nullptr || useWatch != nullptr) return out.Lock(OrNoLock(useLock), OrNoWatch(useWatch));
    return set;
  }();
  if (progress.Terminated() != 0) result = ERR_ZR_ACTION_ABORTED;
  return result;
}

int ZrAllSet::Unget(ZrObject* element, const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  // The counterpart of a read: lock and watch go through the same defaults as in baseGet, so a
  // call with the same arguments gives back what the read took. Null is accepted and does nothing.
  if (element == nullptr) return 0;
  const ZrLockSpec* useLock = EffectiveLock(lock);
  const ZrWatchSpec* useWatch = EffectiveWatch(watch);
  return element->Forget(OrNoLock(useLock), OrNoWatch(useWatch));
}

uint32_t ZrAllSet::GetNum() {
  TransactionSwitch frame(base_, GetTransaction());
  if (frame.Result() < 0) return 0xFFFFFFFFu;
  int result = PrepareCursor(1);
  if (result == ERR_ZR_NO_INDEX || result == -2032) return 0;
  if (result != 0) return 0xFFFFFFFFu;
  MTXChecker guard("ZrAllSet::GetNum", 0, base_);
  if (IsFiltered()) return 0xFFFFFFFFu;
  int error = 0;
  long count = bucket_->GetNum(resource_.GetTransactionResource(), &error, index_);
  if (error == ERR_ZR_NO_INDEX) return 0;
  return static_cast<uint32_t>(count);
}

int ZrAllSet::SetReadAhead(unsigned short count) {
  if ((count & 0x8000) != 0) return ERR_ZR_INVALID_PARAMETER;
  TransactionSwitch frame(base_, GetTransaction());
  if (frame.Result() < 0) return frame.Result();
  int result = PrepareCursor(1);
  if (result != 0) return result;
  MTXChecker guard("ZrAllSet::SetReadAhead", 0, base_);
  OwnSection own(*this, true);
  if (own.Error() != 0) return own.Error();
  if (count == readAhead_) return 0;
  ReleaseReadAhead();
  delete[] window_;
  delete[] windowFlags_;
  window_ = nullptr;
  windowFlags_ = nullptr;
  if (count > 0) {
    window_ = new (std::nothrow) ZrObject*[count]();
    windowFlags_ = new (std::nothrow) unsigned char[count]();
    if (window_ == nullptr || windowFlags_ == nullptr) {
      delete[] window_;
      delete[] windowFlags_;
      window_ = nullptr;
      windowFlags_ = nullptr;
      readAhead_ = 0;
      return ERR_ZR_OUT_OF_MEMORY;
    }
  }
  readAhead_ = count;
  return 0;
}

// ---- The extent changes only by storing and deleting.

int ZrAllSet::Insert(ZrOnDemand&) { return ERR_ZR_ILLEGAL_CALL; }
int ZrAllSet::Insert(ZrObject*, int) { return ERR_ZR_ILLEGAL_CALL; }
int ZrAllSet::Append(ZrOnDemand&) { return ERR_ZR_ILLEGAL_CALL; }
int ZrAllSet::Append(ZrObject*, int) { return ERR_ZR_ILLEGAL_CALL; }
int ZrAllSet::Put(ZrOnDemand&) { return ERR_ZR_ILLEGAL_CALL; }
int ZrAllSet::Put(ZrObject*, int) { return ERR_ZR_ILLEGAL_CALL; }
int ZrAllSet::Delete(int) { return ERR_ZR_ILLEGAL_CALL; }
int ZrAllSet::Clear() { return ERR_ZR_ILLEGAL_CALL; }
int ZrAllSet::GetCurrentPos() { return ERR_ZR_NOT_IMPLEMENTED; }

// The caller gets no answer, so this waits instead of failing. While it is held, a seek of the
// same thread enters at depth 2, and SeekFrame then refuses to give the section up.
void ZrAllSet::BeginCriticalSection() { EnterOwn(false); }
void ZrAllSet::EndCriticalSection() { LeaveOwn(); }

// ---- Finding and searching

int ZrAllSet::baseFind(ZrRef& reference) {
  TransactionSwitch frame(base_, GetTransaction());
  if (frame.Result() < 0) return frame.Result();
  int result = PrepareCursor(1);
  if (result != 0) return result;
  MTXChecker guard("ZrAllSet::baseFind", 0, base_);
  // The extent's own order walks the identifiers: a walk to the reference.
  OwnSection own(*this, true);
  if (own.Error() != 0) return own.Error();
  ReleaseReadAhead();
  ZrRef reached;
  result = bucket_->SeekRd(cursor_, 0, ZrSTART, reached, nullptr, nullptr, 0, order_ == 1 ? 1 : 0);
  while (result == 0) {
    if ((reached == reference) != 0) {
      current_ = reached;
      return 0;
    }
    result = bucket_->SeekRd(cursor_, 1, ZrCURRENT, reached, nullptr, nullptr, 0, order_ == 1 ? 1 : 0);
  }
  // The cursor stands behind the end: back on the current reference.
  if (current_.IsValid()) {
    ZrRef back;
    int again = bucket_->SeekRd(cursor_, 0, ZrSTART, back, nullptr, nullptr, 0, order_ == 1 ? 1 : 0);
    while (again == 0 && (back == current_) == 0)
      again = bucket_->SeekRd(cursor_, 1, ZrCURRENT, back, nullptr, nullptr, 0, order_ == 1 ? 1 : 0);
  }
  return result == ERR_ZR_NOT_ALLOWED || result > 0 ? ERR_ZR_INDEX_VALUE_NOT_FOUND : result;
}

int ZrAllSet::baseSearch(ZrObject** out, ZrSrchSpec* spec, unsigned short searchFlags, short keyCount,
                         const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  if (out != nullptr) *out = nullptr;
  TransactionSwitch frame(base_, GetTransaction());
  if (frame.Result() < 0) return frame.Result();
  int result = PrepareCursor(1);
  if (result != 0) return result;
  MTXChecker guard("ZrAllSet::baseSearch", 0, base_);
  const ZrLockSpec* useLock = EffectiveLock(lock);
  const ZrWatchSpec* useWatch = EffectiveWatch(watch);
  ZrRef found;
  {
    OwnSection own(*this, true);
    if (own.Error() != 0) return own.Error();
    result = bucket_->SearchCursor(cursor_, index_, spec, keyCount, searchFlags, found, OrNoLock(useLock));
    current_ = found;
    ReleaseReadAhead();
  }
  if (result == 0 && !found.IsValid()) result = ERR_ZR_NOT_ALLOWED;
  // A search that stopped on the next key hands that entry back as well:
  // a caller reads on from it (the dictionary's alias scan does).
  const bool stands = result == 0 || (result == ERR_ZR_INDEX_VALUE_NOT_FOUND && found.IsValid());
  if (stands && out != nullptr && (searchFlags & kSearchLoads) != 0) {
    ZrObjectRegistry* registry = ZrGetObjectRegistry(base_);
    if (registry == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
    // A remote base's server applied the lock with the search.
    const bool remote = base_->GetCommMode() == ZrCommRemote;
    ZrObject* object = nullptr;
    const int loaded = registry->GetByRef(&object, found, base_, remote ? NoLock() : OrNoLock(useLock),
                                          OrNoWatch(useWatch), resource_.GetTransactionResource());
    if (loaded < 0) return loaded;
    *out = object;
  }
  return result == ERR_ZR_NOT_ALLOWED ? ERR_ZR_INDEX_VALUE_NOT_FOUND : result;
}

int ZrAllSet::FindKey(char type, void* key, unsigned long length) {
  ZrSrchSpec spec;
  spec.type = type;
  spec.value = key;
  spec.count = static_cast<uint32_t>(length);
  // Positions the extent on a single key component and loads nothing; the key is borrowed through
  // `spec`, which lives just for this call.
  return baseSearch(nullptr, &spec, 16, 1, NoLock(), NoWatch());
}

int ZrAllSet::Lookup(uint32_t count, ZrSearchCriteria* criteria, ZrOnDemandSet* result) {
  TransactionSwitch frame(base_, GetTransaction());
  if (frame.Result() < 0) return frame.Result();
  int prepared = PrepareCursor(1);
  if (prepared != 0) return prepared;
  ZrRef* refs = new (std::nothrow) ZrRef[count > 0 ? count : 1];
  if (refs == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  int found;
  {
    MTXChecker guard("ZrLookup", 0, base_);
    // The bucket's searches move the cursor (and put it back).
    OwnSection own(*this, true);
    found = own.Error() != 0 ? own.Error() : bucket_->Lookup(cursor_, index_, criteria, count, refs);
  }
  if (found >= 0 && result != nullptr) {
    result->Clear();
    ZrTransactionResource* resource = resource_.GetTransactionResource();
    for (uint32_t i = 0; i < count; ++i) {
      ZrOnDemand element(resource, refs[i]);
      int appended = result->Append(element);
      if (appended < 0) {
        found = appended;
        break;
      }
    }
  }
  delete[] refs;
  return found;
}

// ---- Ordering and ranges

int ZrAllSet::SetOrder(int16_t indexNumber, ZrSortOp order) {
  // Changes the direction, the index, or both. For the same index the cursor and the current
  // reference are kept; another index needs a new cursor.
  int result = PrepareCursor(1);
  if (result != 0) return result;
  OwnSection own(*this, true);
  if (own.Error() != 0) return own.Error();
  if (indexNumber == index_) {
    ReleaseReadAhead();
    order_ = order;
    return 0;
  }
  // A range or filter lives in the old cursor and would be lost with it, so an index change is
  // refused. A mere change of direction was already answered above.
  if (IsFiltered()) return ERR_ZR_ILLEGAL_CALL;
  int error = 0;
  // The new cursor is made before the old one is deleted: if it cannot be made, the extent keeps
  // its cursor, index, order and position.
  ZrBucketCru* cursor = bucket_->CreateCursor(resource_.GetTransactionResource(), &error, indexNumber);
  if (cursor == nullptr) {
    if (error == 0) return ERR_ZR_NO_CURSOR;
    if (error == -5132 || error == -2506 || error == ERR_ZR_NO_CURSOR) return error;
    return ERR_ZR_NO_INDEX;
  }
  ReleaseReadAhead();
  bucket_->DeleteCursor(cursor_);
  cursor_ = cursor;
  index_ = indexNumber;
  order_ = order;
  // The new cursor has no position yet, so a read from ZrCURRENT must seek instead of reusing an
  // entry of the old order.
  current_ = ZrRef();
  return 0;
}

int ZrAllSet::SortBy(ZrSortOp order) {
  TransactionSwitch frame(base_, GetTransaction());
  if (frame.Result() < 0) return frame.Result();
  return SetOrder(-2, order);
}

int ZrAllSet::SortByName(const ZrString& name, unsigned short byIndexName, ZrSortOp order) {
  TransactionSwitch frame(base_, GetTransaction());
  if (frame.Result() < 0) return frame.Result();
  if (name.IsEmpty() != 0) return SetOrder(-2, order);
  int result = PrepareCursor(0);
  if (result != 0) return result;
  int16_t number = -1;
  result = bucket_->FindIndexForMember(name, byIndexName, number);
  if (result != 0) return ERR_ZR_NO_INDEX;
  return SetOrder(number, order);
}

// The flag tells the bucket how to read the name: 0 for a member, 1 for the name of an index.
int ZrAllSet::SortBy(const ZrString& member, ZrSortOp order) { return SortByName(member, 0, order); }
int ZrAllSet::SortByIndex(const ZrString& indexName, ZrSortOp order) { return SortByName(indexName, 1, order); }

int ZrAllSet::SelectRange(ZrSrchSpec* low, ZrSrchSpec* high, unsigned short lowInclusive, unsigned short highInclusive,
                          short keyCount) {
  TransactionSwitch frame(base_, GetTransaction());
  if (frame.Result() < 0) return frame.Result();
  int result = PrepareCursor(1);
  if (result != 0) return result;
  MTXChecker guard("ZrAllSet::SelectRange", 0, base_);
  const ZrClassId classId = ZrDatabaseClassOf(base_, GetDescIdentifier());
  OwnSection own(*this, true);
  if (own.Error() != 0) return own.Error();
  result = bucket_->SelectRange(cursor_, classId, low, high, lowInclusive,
                                highInclusive, keyCount);
  ReleaseReadAhead();
  if (result == 0) {
    ranged_ = low != nullptr || high != nullptr;
    SaveRange(low, high, lowInclusive, highInclusive, keyCount);
  }
  return result;
}

void ZrAllSet::SaveRange(const ZrSrchSpec* low, const ZrSrchSpec* high, unsigned short lowInclusive,
                         unsigned short highInclusive, short keyCount) {
  // The old copy goes first. If one of the conditions below then ends the function, a reconnect
  // cannot install bounds that are out of date.
  savedRange_.reset();
  if (low == nullptr && high == nullptr) return;
  // Copies are made for buckets that are not local, and further down only if the transaction's
  // model asks for it with ZR_MODEL_SAVE_FILTER.
  if (dynamic_cast<ZrLocalBucket*>(bucket_) != nullptr || base_ == nullptr || base_->GetTypeMgr() == nullptr) return;
  ZrTransactionResource* resource = resource_.GetTransactionResource();
  if (resource == nullptr) resource = base_->CurrentTransactionResource();
  if (resource == nullptr || (resource->GetModelFlags() & ZR_MODEL_SAVE_FILTER) == 0) return;
  std::unique_ptr<SavedRange> saved(new (std::nothrow) SavedRange(base_->GetTypeMgr()));
  if (saved == nullptr) return;
  // A negative count copies no components, while keyCount itself is kept as given, since the
  // reconnect passes it to the bucket again.
  const short components = keyCount > 0 ? keyCount : 0;
  saved->hasLow = low != nullptr;
  saved->hasHigh = high != nullptr;
  saved->lowInclusive = lowInclusive;
  saved->highInclusive = highInclusive;
  saved->keyCount = keyCount;
  // The range is already active at this point. If a value cannot be copied, the partial copy is
  // freed on return and the range works on, but it is not there to be installed after a reconnect.
  if ((low != nullptr && !saved->Copy(low, components, saved->low)) ||
      (high != nullptr && !saved->Copy(high, components, saved->high)))
    return;
  savedRange_ = std::move(saved);
}

int ZrAllSet::SetFilter(ZrBasicQuery* query, unsigned short flag, const ZrParameterSet*) {
  TransactionSwitch frame(base_, GetTransaction());
  if (frame.Result() < 0) return frame.Result();
  int result = PrepareCursor(1);
  if (result != 0) return result;
  MTXChecker guard("ZrAllSet::SetFilter", 0, base_);
  const ZrClassId classId = ZrDatabaseClassOf(base_, GetDescIdentifier());
  OwnSection own(*this, true);
  if (own.Error() != 0) return own.Error();
  ReleaseReadAhead();
  auto* local = dynamic_cast<ZrLocalBucket*>(bucket_);
  // The application's hub is told the filter's action starts once its
  // tree is built and that it ended; it may cancel at either point, as may
  // a stopped service.
  ZrSetQueryProgress progress(base_);
  // The flag asks that only the cursor's own index serve the filter, so
  // that the extent keeps its order; a sorting query is never allowed, as
  // the extent's moves could not walk it.
  const uint16_t settings = flag != 0 ? kZrFilterOwnIndexOnly : 0;
  if (query == nullptr) {
    // Removing a filter that was never installed succeeds.
    ranged_ = false;
    result = local != nullptr ? local->SetFilter(cursor_, classId, nullptr, classId, nullptr, settings) : 0;
  } else {
    if (local == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
    ZrQuery* kernelQuery = nullptr;
    result = query->GetQuery(kernelQuery, base_, classId);
    if (result < 0) return result;
    if (kernelQuery == nullptr) return ERR_ZR_INVALID_PARAMETER;
    if (progress.Starting() != 0) return ERR_ZR_ACTION_ABORTED;
    uint16_t sorts = 0;
    result = local->SetFilter(cursor_, classId, kernelQuery, kernelQuery->GetClassId(), &sorts, settings);
    current_ = ZrRef();
  }
  if (progress.Terminated() != 0) result = ERR_ZR_ACTION_ABORTED;
  return result;
}

int ZrAllSet::UnsetFilter() { return SetFilter(nullptr, 0, nullptr); }

// ---- Queries

namespace {

// The answer of a query when a progress call asks for it to stop.
const int kCancelled = -2000;
const int kNoResource = -2012;
// Objects are loaded in groups of up to this size, which also sizes the arrays on the stack: 65
// results are read as 30, 30 and 5.
const uint16_t kBatch = 30;

}  // namespace

int ZrAllSet::RunQuery(ZrBasicQuery* query, ZrSetQueryProgress& progress, const ZrClassIdentifier* resultClass,
                       const ZrLockSpec* lock, const ZrWatchSpec* watch, ZrLList& found,
                       ZrTransactionResource* resource) {
  MTXChecker guard("ZrAllSet::Query", 0, base_);
  int answer = PrepareCursor(1);
  if (answer != 0) return answer;
  if (progress.Starting() != 0) return kCancelled;
  const ZrClassId classId = ZrDatabaseClassOf(base_, GetDescIdentifier());
  ZrQuery* kernelQuery = nullptr;
  answer = query->GetQuery(kernelQuery, base_, classId);
  if (answer < 0) return answer;
  // A result set of a class derived from the extent's narrows the query;
  // one of no class leaves the query's class.
  ZrClassId queryClass = kernelQuery != nullptr ? kernelQuery->GetClassId() : classId;
  if (resultClass != nullptr) {
    const ZrClassId elements = ZrDatabaseClassOf(base_, *resultClass);
    if (elements.number != 0 && elements.IsUnset() == 0 && elements.number != classId.number) queryClass = elements;
  }
  if (bucket_ == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  answer = bucket_->Query(cursor_, classId, kernelQuery, queryClass, lock, watch, &found, resource);
  return answer == -2005 ? 0 : answer;
}

int ZrAllSet::Query(ZrBasicQuery* query, ZrObjectSet* result, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                    const ZrParameterSet*) {
  if (query == nullptr || result == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrTransactionResource* resource = resource_.GetTransactionResource();
  if (resource == nullptr) return kNoResource;
  TransactionSwitch frame(base_, GetTransaction());
  if (frame.Result() < 0) return frame.Result();
  ZrTransactionResource* theirs = result->GetTransactionResourceHandle().GetTransactionResource();
  if (theirs == nullptr) result->_Assign(resource);
  else if (theirs != resource && TransactionsInUse()) return ERR_ZR_OTHER_TRANSACTION;
  // Mode NONE and watch mode 0 ask for nothing; the receiving set is the
  // watch's origin and callback unless the request names its own.
  const bool locking = lock != nullptr && lock != NoLock() && lock->GetMode() != NONE;
  const bool watching = watch != nullptr && watch != NoWatch() && watch->watchMode != 0;
  ZrLockSpec lockCopy = locking ? *lock : ZrLockSpec();
  ZrWatchSpec watchCopy;
  if (watching) {
    watchCopy = *watch;
    result->GetID(watchCopy.watched);
    if (!watchCopy.methodRef.IsInstalled()) watchCopy.methodRef.Set(result);
  }
  const ZrLockSpec* useLock = locking ? &lockCopy : nullptr;
  const ZrWatchSpec* useWatch = watching ? &watchCopy : nullptr;
  ZrSetQueryProgress progress(base_);
  ZrLList found(static_cast<uint16_t>(sizeof(ZrRef)), 20);
  int answer = RunQuery(query, progress, &result->GetDescIdentifier(), useLock, useWatch, found, resource);
  if (answer < 0) return answer;
  // The objects were locked and watched by the query itself: the result
  // set does not apply its masks to them once more.
  uint32_t lockBits = 0;
  uint32_t watchBits = 0;
  if (useLock != nullptr) useLock->Encode(lockBits);
  if (useWatch != nullptr) useWatch->Encode(watchBits);
  const uint32_t lockMask = result->GetLockMask();
  const uint32_t watchMask = result->GetWatchMask();
  ZrMgr* mgr = base_->GetAdmin() != nullptr ? base_->GetAdmin()->GetZrMgr() : nullptr;
  if (useWatch != nullptr && (watchMask & watchBits) != watchBits && mgr != nullptr)
    mgr->RegisterWatch(*useWatch, resource);
  result->SetMasks(lockMask & ~lockBits, watchMask & ~watchBits);
  const uint32_t count = found.GetCount();
  int error = 0;
  int warning = answer;
  // The base's reader lock before the result set's section: the loads
  // below take the object space and the sets' sections under it.
  std::optional<MTXChecker> reader;
  reader.emplace("ZrAllSet::Query 2", 0, base_);
  result->BeginCriticalSection();
  result->SetMemorySize(result->GetNum() + count);
  int last = -1;
  // The resource the on-demand references take: the base's current one,
  // asked again after each progress report. A result set with locks or
  // watches of its own asks for each reference, as its lock requests may
  // call out.
  const bool plainElements = result->GetLockMask() == 0 && result->GetWatchMask() == 0;
  ZrTransactionResource* current = nullptr;
  // An on-demand set makes each element in its place.
  ZrOnDemandSet* onDemand = plainElements ? dynamic_cast<ZrOnDemandSet*>(result) : nullptr;
  for (uint32_t at = 0; at < count && error == 0;) {
    const int percent = static_cast<int>(static_cast<uint64_t>(at) * 100 / count) / 10;
    if (percent != last) {
      last = percent;
      MTXChecker guard("ZrAllSet::Query 3", 0, base_);
      if (progress.Pending(static_cast<short>(percent + 90)) != 0) {
        error = kCancelled;
        break;
      }
      current = base_->CurrentTransactionResource();
    }
    if (onDemand != nullptr && result->GetAccessMethod() != ZrACCESS_POINTER) {
      // The references up to the next progress step, read where the list
      // holds them one after the other: (at * 100 / count) / 10 changes
      // first at the least `at` with at * 100 >= (percent + 1) * 10 * count.
      const uint64_t next = ((static_cast<uint64_t>(last) + 1) * 10 * count + 99) / 100;
      const uint32_t end = next < count ? static_cast<uint32_t>(next) : count;
      const auto* refs = static_cast<const ZrRef*>(found.Element(at));
      const int appended = refs != nullptr ? onDemand->nts_AppendRefs(current, refs, end - at) : ERR_ZR_SET_RAM_LIMIT;
      if (appended < 0) error = appended;
      at = end;
      continue;
    }
    if (result->GetAccessMethod() != ZrACCESS_POINTER) {
      ZrRef ref;
      found.Get(at, &ref);
      int appended = 0;
      if (onDemand != nullptr) {
        appended = onDemand->nts_AppendRef(current, ref);
      } else {
        ZrOnDemand element = plainElements ? ZrOnDemand(current, ref) : ZrOnDemand(ref, base_);
        appended = result->nts_Append(element);
      }
      if (appended < 0) error = appended;
      ++at;
      continue;
    }
    const uint16_t n = static_cast<uint16_t>(count - at < kBatch ? count - at : kBatch);
    ZrRef refs[kBatch];
    ZrObject* objects[kBatch] = {};
    int results[kBatch] = {};
    for (uint16_t k = 0; k < n; ++k) found.Get(at + k, &refs[k]);
    if (mgr != nullptr) {
      ObjectAccess access("ZrAllSet::Query", 0, base_);
      mgr->QueryExtent(base_, n, refs, objects, results, nullptr, nullptr, nullptr, nullptr, resource);
    }
    for (uint16_t k = 0; k < n; ++k) {
      if (objects[k] == nullptr) {
        const int skipped = ZrSetQuerySkipWarning(results[k] < 0 ? results[k] : -2017);
        if (skipped != 0) warning = skipped;
        continue;
      }
      const int appended = error == 0 ? result->nts_Append(objects[k], 0) : 0;
      objects[k]->Forget(NoLock(), NoWatch());
      if (appended < 0) error = appended;
    }
    at += n;
  }
  result->EndCriticalSection();
  reader.reset();
  result->SetMasks(lockMask, watchMask);
  if (error == 0) {
    MTXChecker guard("ZrAllSet::Query 4", 0, base_);
    if (progress.Pending(100) != 0) error = kCancelled;
  }
  {
    MTXChecker guard("ZrAllSet::Query 5", 0, base_);
    if (progress.Terminated() != 0 && error == 0) error = kCancelled;
  }
  return error != 0 ? error : warning;
}

int ZrAllSet::Query(ZrBasicQuery* query, ZrBasicContainer* result, const ZrLockSpec*, const ZrWatchSpec*,
                    const ZrParameterSet*) {
  if (query == nullptr || result == nullptr) return ERR_ZR_INVALID_PARAMETER;
  TransactionSwitch frame(base_, GetTransaction());
  if (frame.Result() < 0) return frame.Result();
  ZrSetQueryProgress progress(base_);
  ZrLList found(static_cast<uint16_t>(sizeof(ZrRef)), 20);
  int answer = RunQuery(query, progress, nullptr, nullptr, nullptr, found, resource_.GetTransactionResource());
  if (answer < 0) return answer;
  // The results as on-demand references at the container's end.
  const uint32_t count = found.GetCount();
  result->SetExpectedSize(count);
  int error = 0;
  int last = -1;
  for (uint32_t i = 0; i < count && error == 0; ++i) {
    const int percent = static_cast<int>(static_cast<uint64_t>(i) * 100 / count) / 2;
    if (percent != last) {
      last = percent;
      MTXChecker guard("ZrAllSet::Query 3", 0, base_);
      if (progress.Pending(static_cast<short>(percent + 50)) != 0) {
        error = kCancelled;
        break;
      }
    }
    ZrRef ref;
    found.Get(i, &ref);
    void* data = nullptr;
    ZrBasicNode* node = nullptr;
    const int prepared = result->PrepareInsert(data, node, nullptr);
    if (prepared != 0 || data == nullptr) {
      error = prepared != 0 ? prepared : ERR_ZR_OUT_OF_MEMORY;
      break;
    }
    new (data) ZrOnDemand(ref, base_);
    result->PostInsert(node);
    result->IncrLength(1);
  }
  if (error == 0) {
    MTXChecker guard("ZrAllSet::Query 4", 0, base_);
    if (progress.Pending(100) != 0) error = kCancelled;
  }
  {
    MTXChecker guard("ZrAllSet::Query 5", 0, base_);
    if (progress.Terminated() != 0 && error == 0) error = kCancelled;
  }
  return error != 0 ? error : answer;
}

// ---- Class locks and watches

const ZrClassIdentifier& ZrAllSet::GetDescIdentifier() const { return ZrObject::ClassIdentifier; }

int ZrAllSet::Lock(const ZrLockSpec* lock, const ZrWatchSpec* watch) { return LockClass(lock, watch, true); }

int ZrAllSet::Unlock(const ZrLockSpec* lock, const ZrWatchSpec* watch) { return UnlockClass(lock, watch, true); }

int ZrAllSet::LockForTransaction(const ZrLockSpec* lock) { return LockClass(lock, NoWatch(), false); }

int ZrAllSet::UnlockForTransaction(const ZrLockSpec* lock) { return UnlockClass(lock, NoWatch(), false); }

int ZrAllSet::LockClass(const ZrLockSpec* lock, const ZrWatchSpec* watch, bool kept) {
  const ZrLockSpec* useLock = EffectiveLock(lock);
  const ZrWatchSpec* useWatch = EffectiveWatch(watch);
  if (useLock == nullptr && useWatch == nullptr) return 0;
  TransactionSwitch frame(base_, GetTransaction());
  if (frame.Result() < 0) return frame.Result();
  int result = PrepareCursor(1);
  if (result != 0) return result;
  if ((useLock != nullptr && useLock->GetDepth() != FLAT) || (useWatch != nullptr && useWatch->depthMode != FLAT))
    return ERR_ZR_INVALID_PARAMETER;
  uint32_t locks = lockMask_, watches = watchMask_;
  if (useLock != nullptr) {
    result = useLock->Encode(locks);
    if (result < 0) return result;
  }
  ZrWatchSpec watchCopy;
  if (useWatch != nullptr) {
    watchCopy = SetWatch(*useWatch);
    result = watchCopy.Encode(watches);
    if (result < 0) return result;
  }
  {
    MTXChecker guard("ZrAllSet::Lock", 0, base_);
    result = bucket_->LockExtent(useLock, useWatch != nullptr ? &watchCopy : nullptr);
  }
  if (result < 0) return result;
  if (kept) lockMask_ = locks;
  if (useWatch != nullptr) {
    if (ZrObjectRegistry* registry = ZrGetObjectRegistry(base_))
      registry->RegisterWatchOf(watchCopy, resource_.GetTransactionResource());
    watchMask_ = watches;
  }
  return result;
}

int ZrAllSet::UnlockClass(const ZrLockSpec* lock, const ZrWatchSpec* watch, bool kept) {
  const ZrLockSpec* useLock = EffectiveLock(lock);
  const ZrWatchSpec* useWatch = EffectiveWatch(watch);
  if (useLock == nullptr && useWatch == nullptr) return 0;
  uint32_t lockBits = 0, watchBits = 0;
  const uint32_t held = kept ? lockMask_ : ~0u;
  if (useLock != nullptr && (useLock->Encode(lockBits) < 0 || (lockBits & ~held) != 0))
    return ERR_ZR_DESC_NOT_LOCKED;
  ZrWatchSpec watchCopy;
  if (useWatch != nullptr) {
    watchCopy = SetWatch(*useWatch);
    if (watchCopy.Encode(watchBits) < 0 || (watchBits & ~watchMask_) != 0) return ERR_ZR_DESC_NOT_WATCHED;
  }
  TransactionSwitch frame(base_, GetTransaction());
  if (frame.Result() < 0) return frame.Result();
  int result = PrepareCursor(1);
  if (result != 0) return result;
  {
    MTXChecker guard("ZrAllSet::Unlock", 0, base_);
    result = bucket_->UnlockExtent(useLock, useWatch != nullptr ? &watchCopy : nullptr);
  }
  if (result < 0) return result;
  if (kept) lockMask_ &= ~lockBits;
  if (useWatch != nullptr) {
    if (ZrObjectRegistry* registry = ZrGetObjectRegistry(base_))
      result = registry->UnregisterWatchOf(watchCopy, resource_.GetTransactionResource());
    watchMask_ &= ~watchBits;
  }
  return result;
}
