// The collector's run: the address checked and split, the database opened,
// every object reachable from a root marked (the mark stack drained through
// the walker), every unmarked object of a weak class deleted in one
// transaction with checkpoints.
#include "zrjgc.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrerror.h"
#include "zrinherit.h"
#include "zrjapplication.h"
#include "zrjobjects.h"
#include "zrjstorage.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrobject.h"
#include "zrondemand.h"
#include "zrroot.h"
#include "zrtransaction.h"

namespace {

const int kEndOfSet = -2005;
const int kObjectGone = -2017;
const int kNoEntry = -2026;
const int kUnknownProtocol = -2503;
const int kInvariant = -2998;

std::string ErrorText(int code) {
  char buffer[ZR_ERROR_TEXT_SIZE];
  const char* text = ZrError(buffer, "", code, 1);
  return text != nullptr ? text : "";
}

std::string Printed(const ZrRef& reference) {
  ZrString text;
  reference.PrintToZrString(text, nullptr);
  return text.StrGet();
}

// The product word as a protocol, in any case: a text of bytes compares by
// its bytes alone, whatever the compare operation, so its case is folded
// here.
bool IsProductWord(const ZrString& protocol) {
  return protocol.Compare(ZrString("Korvex"), -1, 32) == 0 || strcasecmp(protocol.StrGet(), "Korvex") == 0;
}

bool EndsWith(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// The constructor records these rows before any class is judged, so IsWeak finds their names in
// the table and does not reach its test for classes of the system, which would make them strong.
// ZrName is the one strong row: its objects are roots.
const struct {
  const char* name;
  unsigned short weak;
} kPredefined[] = {{"ZrObject", 1},      {"ZrStorage", 1},         {"ZrCluster", 1},
                   {"ZrBagOfObject", 1}, {"ZrVArrayOfObject", 1},  {"ZrListOfObject", 1},
                   {"ZrSetOfObject", 1}, {"ZrMapOfObjectToObject", 1}, {"ZrMapOfStringToObject", 1},
                   {"ZrName", 0}};

}  // namespace

// A reference not null (the low word or the high word of its object number
// not 0) and not marked yet is marked.
void ZrJGCWalker::MarkIfNew(const ZrRef& ref) {
  if ((ref.id.low != 0 || ref.id.high != 0) && collector_.GetBitmap().IsMarked(ref) == 0) collector_.MarkOne(ref);
}

int ZrJGCWalker::HandleOnDemand(ZrOnDemand* reference, ZrMetaOnDemand*) {
  if (reference == nullptr) return 0;
  const ZrRef& ref = reference->GetRef();
  if (ref.id.low == 0 && ref.id.high == 0) return 0;
  if (holder_ == &collector_.GetBase() && ref.database == 0) {
    MarkIfNew(ref);
    return 0;
  }
  return collector_.MarkForeign(*reference);
}

int ZrJGCWalker::HandleTypeSet(ZrSet*, ZrMetaTypeSet*) { return 0; }

// An object held by pointer is as reachable as one held by reference: it is
// marked, not walked in place (the mark stack walks it, once).
int ZrJGCWalker::HandleZrObjectPtr(ZrObject** object, ZrMetaPersClass*) {
  if (object == nullptr || *object == nullptr) return 0;
  ZrBase* base = (*object)->GetBase();
  if (base != nullptr && base != &collector_.GetBase()) return collector_.MarkForeign(ZrOnDemand(*object, 0));
  ZrRef ref;
  (*object)->GetRef(ref);
  MarkIfNew(ref);
  return 0;
}

ZrJGarbageCollector::ZrJGarbageCollector() : stack_(*this), bitmap_(*this), walker_(*this) {
  for (const auto& row : kPredefined) Record(row.name, row.weak, 0);
}

ZrJGarbageCollector::~ZrJGarbageCollector() {
  // The swap space was given this object as its output and owner, so it is deleted while both
  // still stand. The base is still open here when Run left early, for example after a failed mark.
  delete storage_;
  if (base_.GetState() == ZrBaseOpened) base_.Close();
}

ZrJSwap* ZrJGarbageCollector::GetSwap(bool create) {
  if (storage_ == nullptr && create) {
    Info("\n");
    storage_ = new ZrJStorage(*this, this);
    Info("mark  \f");
  }
  return storage_;
}

void ZrJGarbageCollector::InvariantFailed(const char* text, int line) {
  Error(text, line);
  invariantFailed_ = true;
  SetStatus(kInvariant);
}

const ZrJGarbageCollector::WeakEntry* ZrJGarbageCollector::FindWeak(const std::string& name) const {
  auto found = weakIndex_.find(name);
  return found != weakIndex_.end() ? &weakClasses_[found->second] : nullptr;
}

void ZrJGarbageCollector::Record(const std::string& name, unsigned short weak, unsigned short origin) {
  if (FindWeak(name) != nullptr) return;
  // The index keeps positions, not pointers, since push_back may move the entries. For the same
  // reason a pointer from FindWeak holds only until the next Record.
  weakIndex_.emplace(name, weakClasses_.size());
  weakClasses_.push_back(WeakEntry{name, weak, origin});
}

unsigned short ZrJGarbageCollector::IsWeak(ZrMetaType* desc) {
  if (desc == nullptr) return 0;
  const std::string name = desc->GetName().StrGet();
  if (const WeakEntry* entry = FindWeak(name)) return entry->weak;
  ZrMetaClass* cls = desc->Cast2ZrMetaClass();
  if (cls != nullptr && cls->UserClassDesc() == 0) {
    Record(name, 0, 1);  // a class of the system
    return 0;
  }
  unsigned short weak = 1;
  ZrClassDict* dict = base_.GetDictionary();
  ZrString value;
  const int found = dict != nullptr ? dict->GetZARNClassName(desc->GetName(), ZrString("ZrJWeak"), value) : kNoEntry;
  if (found >= 0) {
    std::string text = value.StrGet();
    // A master dictionary names the sub-dictionary that answered behind an
    // "@"; the verdict stands before it.
    const size_t at = dict->IsMasterDict() != 0 ? text.rfind('@') : std::string::npos;
    if (at != std::string::npos) text.resize(at);
    if (EndsWith(text, "=strong")) weak = 0;
  }
  const unsigned short attributeWeak = weak;
  if (weak != 0 && cls != nullptr) {
    const uint32_t count = cls->GetNumInherit();
    for (uint32_t i = 0; i < count && weak != 0; ++i) {
      ZrInherit* inherit = nullptr;
      if (cls->GetInherit(inherit, static_cast<long>(i), ZrSTART) < 0 || inherit == nullptr) continue;
      // The base as the class was linked to it; its number is one of the
      // class's own dictionary, which a master dictionary numbers apart.
      ZrMetaType* baseDesc = nullptr;
      if (ZrMetaTypeHandle* handle = inherit->GetBaseHandle()) {
        int error = 0;
        baseDesc = handle->GetClassPtr(error, 1);
      }
      if (baseDesc == nullptr &&
          (dict == nullptr || dict->IsMasterDict() != 0 || dict->GetDesc(baseDesc, inherit->GetBaseClassId()) < 0))
        continue;
      if (IsWeak(baseDesc) == 0) weak = 0;
    }
  }
  Record(name, weak, attributeWeak != 0 ? 2 : 3);
  return weak;
}

unsigned short ZrJGarbageCollector::IsWeakRef(const ZrRef& reference) {
  ZrClassDict* dict = base_.GetDictionary();
  ZrMetaType* desc = nullptr;
  if (dict == nullptr || dict->GetDesc(desc, static_cast<unsigned long>(reference.classId.number)) < 0) return 0;
  return IsWeak(desc);
}

int32_t ZrJGarbageCollector::SwapStatus() const {
  if (bitmap_.GetSwapStatus() < 0) return bitmap_.GetSwapStatus();
  return storage_ != nullptr && storage_->GetStatus() < 0 ? storage_->GetStatus() : 0;
}

void ZrJGarbageCollector::MarkOne(const ZrRef& reference) {
  Info(VERBOSE_DETAIL, "Marking %s as reachable\n", Printed(reference).c_str());
  // Setting the bit at the push, not at the pop, keeps a second reference to a waiting object from
  // pushing it again. The result of Push is not looked at here: a failure shows in SwapStatus or
  // status_, which Drain tests before it returns 0.
  stack_.Push(reference);
  bitmap_.Mark(reference);
}

int ZrJGarbageCollector::MarkForeign(const ZrOnDemand& reference) {
  ZrOnDemand target(reference);
  if (target.OwnBase() == nullptr) {
    // Kept as the status as well: a walker that drops its handlers'
    // answers (that of an on-demand set) must not let the walk go on
    // without this object.
    const int opened = target.OpenForeignBase();
    if (opened < 0) {
      SetStatus(opened);
      return opened;
    }
    ZrBase* base = target.OwnBase();
    if (base != nullptr && base != &base_ &&
        std::find(foreignBases_.begin(), foreignBases_.end(), base) == foreignBases_.end())
      foreignBases_.push_back(base);
  }
  ZrBase* base = target.OwnBase();
  if (base == nullptr) return 0;
  ZrRef ref = target.GetRef();
  if (base == &base_ || base->GetLogicalName() == base_.GetLogicalName()) {
    ref.database = 0;
    if (bitmap_.IsMarked(ref) == 0) MarkOne(ref);
    return 0;
  }
  if (!foreignSeen_.emplace(base->GetLogicalName().StrGet(), ref.id.high, ref.id.low).second) return 0;
  Info(VERBOSE_DETAIL, "Marking %s of %s as reachable\n", Printed(ref).c_str(), base->GetLogicalName().StrGet());
  foreignPending_.push_back(target);
  return 0;
}

void ZrJGarbageCollector::Progress(uint32_t counter, uint32_t step, const char* prefix, bool& dots) {
  // With an estimate of 3200 objects the step is 100, so counters 0, 100, 200 and so on print a
  // dot. With 32 objects or fewer the step is so large that only counter 0 does.
  if (counter % step != 0) return;
  if (!dots) Info(prefix);
  dots = true;
  Info(".\f");
}

// Each open of a foreign reference listed the database it opened among the
// children of the reference's database, holding one link of it. The links
// among the collected database and those opened are dropped first, without
// a close (a foreign object may reference back into the collected database,
// which must not close with the database that references it); then each
// link is given back, and a database opened for the run alone closes and
// goes with its last one. One the application holds stays open.
void ZrJGarbageCollector::ReleaseForeignBases(ZrTransaction& transaction) {
  if (foreignBases_.empty()) return;
  for (ZrBase* base : foreignBases_) transaction.DeregisterResource(base);
  auto ours = [&](const ZrBase* base) {
    return base == &base_ || std::find(foreignBases_.begin(), foreignBases_.end(), base) != foreignBases_.end();
  };
  std::vector<ZrBase*> links;
  std::vector<ZrBase*> parents(foreignBases_.begin(), foreignBases_.end());
  parents.push_back(&base_);
  for (ZrBase* parent : parents) {
    MTXChecker guard("ZrJGarbageCollector::ReleaseForeignBases", 1, parent);
    ZrBaseList& children = parent->GetChildren();
    for (ZrBaseListEntry* entry = children.First(); entry != nullptr;) {
      ZrBaseListEntry* next = ZrBaseList::Next(entry);
      if (entry->base != nullptr && ours(entry->base)) {
        links.push_back(entry->base);
        children.Delete(entry);
      }
      entry = next;
    }
  }
  foreignBases_.clear();
  if (ZrRoot* root = ZrBase::ZARN())
    for (ZrBase* child : links) root->UngetBase(child);
}

// Loads the object and marks what it references; an object that no longer
// exists is skipped.
int ZrJGarbageCollector::WalkOne(ZrOnDemand& od, bool& gone) {
  ZrObject* object = nullptr;
  const int loaded = od.Get(object, nullptr, nullptr, 1);
  gone = loaded == kObjectGone;
  if (gone) return 0;
  if (loaded < 0) return loaded;
  ZrMetaType* type = object->GetMetaType();
  ZrMetaClass* cls = type != nullptr ? type->Cast2ZrMetaClass() : nullptr;
  walker_.SetHolder(object->GetBase());
  const int walked = cls != nullptr ? walker_(cls, object) : 0;
  od.Unget(object, nullptr, nullptr);
  return walked;
}

// The objects of this database from the stack first, then those of other
// databases, until neither has any left.
int ZrJGarbageCollector::Drain() {
  for (;;) {
    int walked = 0;
    if (stack_.IsEmpty() > 0) {
      ZrRef reference;
      if (!stack_.Pop(reference)) break;
      ZrOnDemand od(reference, &base_);
      bool gone = false;
      walked = WalkOne(od, gone);
      if (gone) ++vanished_;
    } else if (!foreignPending_.empty()) {
      ZrOnDemand od(foreignPending_.front());
      foreignPending_.pop_front();
      bool gone = false;
      walked = WalkOne(od, gone);
    } else {
      break;
    }
    if (walked < 0) return walked;
    if (SwapStatus() < 0) return SwapStatus();
    if (status_ < 0) return status_;
  }
  if (SwapStatus() < 0) return SwapStatus();
  return status_ < 0 ? status_ : 0;
}

int ZrJGarbageCollector::Mark() {
  ZrJObjectWalk walk(base_);
  objectCount_ = 0;
  vanished_ = 0;
  const uint32_t estimate = walk.GetEstimate();
  const uint32_t step = estimate > 32 ? estimate / 32 : 1073741824u;
  bool dots = false;
  int result = 0;
  ZrOnDemand element;
  while ((result = walk.Next(element)) >= 0) {
    if (stack_.IsEmpty() != 0) {
      InvariantFailed("src\\ZrJGarbageCollector(%d): ASSERT failed: !pending\n", 273);
      result = kInvariant;
      break;
    }
    const ZrRef reference = element.GetRef();
    if (bitmap_.IsMarked(reference) == 0 && IsWeakRef(reference) == 0) {
      Info(VERBOSE_DETAIL, "Found new Root Object %s\n", Printed(reference).c_str());
      MarkOne(reference);
      result = Drain();
      if (result < 0) break;
    }
    if (SwapStatus() < 0) {
      result = SwapStatus();
      break;
    }
    Progress(objectCount_++, step, "mark  ", dots);
  }
  if (dots) Info("\n");
  if (result == kEndOfSet) result = 0;
  return result;
}

int ZrJGarbageCollector::Sweep() {
  swept_ = 0;
  // Only the marks of objects that exist stand for objects of the walk.
  if (bitmap_.GetMarkedCount() - vanished_ == objectCount_) {
    if (objectCount_ != 0) Info("sweep not needed, all objects marked as reachable.\n");
    return 0;
  }
  ZrJObjectWalk walk(base_);
  const uint32_t step = objectCount_ > 32 ? objectCount_ / 32 : 1073741824u;
  bool dots = false;
  int result = 0;
  uint32_t counter = 0;
  ZrOnDemand element;
  while ((result = walk.Next(element)) >= 0) {
    const ZrRef reference = element.GetRef();
    if (bitmap_.IsMarked(reference) == 0 && SwapStatus() >= 0 && IsWeakRef(reference) != 0) {
      Info(VERBOSE_INFO, "Can be GC'd: %s\n", Printed(reference).c_str());
      if (deleteEnabled_ != 0) {
        ZrOnDemand victim(reference, &base_);
        const int deleted = victim.Delete(FLAT, nullptr, nullptr);
        if (deleted < 0) {
          result = deleted;
          break;
        }
      }
      ++swept_;
    }
    if (SwapStatus() < 0) {
      result = SwapStatus();
      break;
    }
    Progress(counter++, step, "sweep ", dots);
  }
  if (dots) Info("\n");
  if (result == kEndOfSet) result = 0;
  return result < 0 ? result : swept_;
}

int ZrJGarbageCollector::Run(const ZrString& url) {
  ZrString protocol, server("LOCAL"), database, empty;
  const std::time_t start = std::time(nullptr);
  status_ = 0;
  SplitURL(url, protocol, server, database);
  if (protocol.Len() == 1) {
    // A drive letter: the whole address names a database of this machine.
    protocol = ZrString("zarn");
    server = ZrString("");
    database = url;
  } else if (!protocol.IsEmpty() && !(protocol == ZrString("zarn")) && !IsProductWord(protocol)) {
    Error("Specified unknown protocol `%s' in URL `%s'; only `%s' is allowed.\n", protocol.StrGet(), url.StrGet(),
          "Korvex");
    SetStatus(kUnknownProtocol);
  }
  int code = base_.Connect(server);
  if (code < 0) {
    Error("Connect to server %s failed with error %d: %s.\n", server.StrGet(), code, ErrorText(code).c_str());
    SetStatus(code);
  }
  code = base_.Open(database, 4, nullptr, 0);
  if (code < 0) {
    Error("Opening base %s failed with error %d: %s.\n", database.StrGet(), code, ErrorText(code).c_str());
    SetStatus(code);
  }
  Info(VERBOSE_DETAIL,
       "Logical server name:      %s\nPhysical server name:     %s\nLogical database name:    %s\nPhysical database "
       "name:   %s\nLogical dictionary name:  %s\nPhysical dictionary name: %s\n",
       server.StrGet(), base_.GetPhysicalServer().StrGet(), database.StrGet(), base_.GetPhysicalName().StrGet(),
       base_.GetDictionary() != nullptr ? base_.GetDictionary()->GetLogicalName().StrGet() : "",
       base_.GetPhysicalDictName().StrGet());
  if (status_ < 0) return status_;

  ZrTransaction transaction("Korvex Garbage Collector", static_cast<ZrTransactionModelSpec*>(nullptr));
  code = transaction.SetRefreshOnAbort(0);
  if (code >= 0) code = transaction.SetUseShadowIndexes(0);
  if (code >= 0) code = transaction.SetCheckPoint(0);
  if (code >= 0) code = transaction.RegisterResource(&base_, nullptr, nullptr);
  if (code < 0) return status_ = code;
  ZrTransaction* previous = base_.SetCurrentTransaction(&transaction);
  auto finish = [&](int result) {
    // Foreign references left by a failed walk belong to this transaction.
    foreignPending_.clear();
    ReleaseForeignBases(transaction);
    base_.SetCurrentTransaction(previous);
    transaction.DeregisterResource(&base_);
    elapsed_ = static_cast<int32_t>(static_cast<double>(std::time(nullptr) - start) + 0.5);
    return result;
  };

  code = Mark();
  if (code < 0) {
    if (!invariantFailed_) Error("Mark() failed with error %d: %s.\n", code, ErrorText(code).c_str());
    SetStatus(code);
    return finish(status_);
  }
  code = transaction.SetCheckPoint(sweepCheckpoint);
  if (code >= 0) code = transaction.Begin();
  if (code < 0) {
    SetStatus(code);
    return finish(status_);
  }
  code = Sweep();
  if (code < 0) {
    Error("Sweep() failed with error %d: %s.\n", code, ErrorText(code).c_str());
    transaction.Abort();
    SetStatus(code);
    return finish(status_);
  }
  if (transaction.GetLevel() > 0) status_ = transaction.Commit();
  const int result = finish(status_);
  base_.Close();
  return result;
}
