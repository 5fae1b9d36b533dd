// Forgetting cycles of objects: ZrObject::ForgetCycle releases the objects
// reachable from one object that only the group itself references. Three
// walks over the in-memory object graph: the first discounts every
// reference from inside the group and marks what it reaches, the second
// clears the marks and gives the counts back to everything reachable from
// an object still referenced from outside, the third deletes the objects
// left at count 0. A run that fails before anything is deleted puts every
// count and mark back as it found them.
#include <map>
#include <vector>

#include "zrdictcodes.h"
#include "zrerrcodes.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrobjset.h"
#include "zrondemand.h"
#include "zrset.h"
#include "zrwalker.h"

namespace {

const uint32_t kMark = 0x80000000u;
const int32_t kLinkCountZero = -2096;

}  // namespace

// The collector of one phase and the friend of ZrObject that changes the
// state words of the group.
class ZrCycleCollector {
 public:
  // Visits the objects a walked object references.
  class Visitor : public ZrObjectWalker {
   public:
    Visitor(ZrCycleCollector* owner, ZrDepthMode depth, bool second)
        : owner_(owner), depth_(depth), second_(second) {}
    ZrObject* current = nullptr;

    int HandleBaseType(void*, char, unsigned long) override { return 0; }
    int HandleTypeSet(ZrSet*, ZrMetaTypeSet*) override { return 0; }
    int HandleZrObjectPtr(ZrObject** object, ZrMetaPersClass*) override {
      if (object == nullptr || *object == nullptr) return 0;
      return Visit(*object);
    }
    int HandleOnDemand(ZrOnDemand* reference, ZrMetaOnDemand*) override {
      if (depth_ != DEEP || reference == nullptr) return 0;
      if (reference->GetRef().IsInvalid() || !reference->IsResponsible() || !reference->IsInMemory()) return 0;
      ZrObject* object = nullptr;
      int result = reference->Get(object, nullptr, nullptr, 0);
      if (result < 0) return result;
      if (object == nullptr) return 0;
      // The count is tested as the fetch left it; the link the fetch took
      // is given back at once, so that a group whose counts the discount
      // brought to 0 is still visited in the later phases.
      if (object->GetLinkCount() == 0) return kLinkCountZero;
      --object->state_;
      return Visit(object);
    }
    int HandlePersClassSet(ZrObjectSet* set, ZrMetaPersClassSet*) override {
      if (set == nullptr || set->GetElementStore() == nullptr) return 0;
      ZrSet* store = set->GetElementStore();
      for (uint32_t i = 0; i < store->GetNum(); ++i) {
        auto* slot = static_cast<ZrObject**>(set->ElementAt(i));
        if (slot == nullptr || *slot == nullptr) continue;
        int result = Visit(*slot);
        if (result < 0) return result;
      }
      return 0;
    }
    int HandleOnDemandSet(ZrObjectSet* set, ZrMetaOnDemandSet* desc) override {
      if (depth_ != DEEP || set == nullptr) return 0;
      ZrMetaTypeHandle* handle = desc != nullptr ? desc->GetElementHandle() : nullptr;
      ZrMetaType* element = handle != nullptr ? handle->GetClassDesc() : nullptr;
      ZrMetaOnDemand* onDemand = element != nullptr ? element->Cast2ZrMetaOnDemand() : nullptr;
      if (onDemand == nullptr) return ERR_ZR_NOT_LINKED;
      ZrSet* store = set->GetElementStore();
      for (uint32_t i = 0; store != nullptr && i < store->GetNum(); ++i) {
        int result = HandleOnDemand(static_cast<ZrOnDemand*>(set->ElementAt(i)), onDemand);
        if (result < 0) return result;
      }
      return 0;
    }

   private:
    int Visit(ZrObject* object) {
      return second_ ? owner_->VisitSecond(current, object) : owner_->Visit(current, object);
    }
    ZrCycleCollector* owner_;
    ZrDepthMode depth_;
    bool second_;
  };

  // Clears what the released objects hold so that deleting them touches
  // no other object of the group.
  class Releaser : public ZrObjectWalker {
   public:
    explicit Releaser(ZrDepthMode depth) : depth_(depth) {}
    int HandleBaseType(void*, char, unsigned long) override { return 0; }
    int HandleTypeSet(ZrSet*, ZrMetaTypeSet*) override { return 0; }
    int HandleZrObjectPtr(ZrObject** object, ZrMetaPersClass*) override {
      if (object != nullptr) *object = nullptr;
      return 0;
    }
    int HandleOnDemand(ZrOnDemand* reference, ZrMetaOnDemand*) override {
      if (depth_ == DEEP && reference != nullptr) reference->SetFlags(reference->GetFlags() & ~ZrOnDemand::kPinned);
      return 0;
    }
    int HandlePersClassSet(ZrObjectSet* set, ZrMetaPersClassSet* desc) override {
      if (set != nullptr && desc != nullptr && desc->GetItemAccessMethod() == ZR_BY_POINTER &&
          set->GetElementStore() != nullptr)
        set->GetElementStore()->Clear();
      return 0;
    }
    int HandleOnDemandSet(ZrObjectSet* set, ZrMetaOnDemandSet*) override {
      if (depth_ == DEEP && set != nullptr && set->GetElementStore() != nullptr) set->GetElementStore()->Clear();
      return 0;
    }

   private:
    ZrDepthMode depth_;
  };

  enum Phase { kDiscount, kRestore, kDelete };

  explicit ZrCycleCollector(ZrDepthMode depth) : depth_(depth), visitor_(this, depth, false), second_(this, depth, true) {}

  // One phase driven from the start object.
  int Run(Phase phase, ZrObject* start) {
    phase_ = phase;
    stack_.clear();
    secondStack_.clear();
    int result = Visit(nullptr, start);
    while (result >= 0 && !stack_.empty()) {
      ZrObject* object = stack_.back();
      stack_.pop_back();
      result = Process(object);
    }
    if (result < 0) return result;
    if (phase == kRestore) {
      while (!secondStack_.empty()) {
        ZrObject* object = secondStack_.back();
        secondStack_.pop_back();
        result = Walk(second_, object);
        if (result < 0) return result;
      }
    }
    return result < 0 ? result : 0;
  }

  // Deletes the objects the third phase collected, last first.
  void DeleteCollected() {
    Releaser releaser(depth_);
    while (!secondStack_.empty()) {
      ZrObject* object = secondStack_.back();
      secondStack_.pop_back();
      Walk(releaser, object);
      delete object;
    }
  }

  // Puts back every state word the run changed.
  void Restore() {
    for (auto& kept : original_) kept.first->state_ = kept.second;
  }

  void Keep(ZrObject* object) { original_.emplace(object, object->state_); }

  int Visit(ZrObject* referencing, ZrObject* object) {
    switch (phase_) {
      case kDiscount: {
        if (referencing != nullptr && (object->GetBase() == nullptr || !object->HasObjectId())) {
          int result = object->Assign(referencing->GetBase(), nullptr);
          if (result < 0) return result;
        }
        if (object->GetLinkCount() == 0) return kLinkCountZero;
        Keep(object);
        --object->state_;
        if ((object->state_ & kMark) != 0) return 0;
        object->state_ ^= kMark;
        stack_.push_back(object);
        return 0;
      }
      case kRestore:
        if ((object->state_ & kMark) == 0) return 0;
        object->state_ ^= kMark;
        stack_.push_back(object);
        return 0;
      case kDelete:
        if (object->GetLinkCount() != 0 || (object->state_ & kMark) != 0) return 0;
        Keep(object);
        object->state_ |= kMark;
        stack_.push_back(object);
        return 0;
    }
    return 0;
  }

  // The second walker of the restore phase: every object reachable from a
  // live one gets its count back.
  int VisitSecond(ZrObject*, ZrObject* object) {
    const bool wasZero = object->GetLinkCount() == 0;
    ++object->state_;
    if (wasZero) secondStack_.push_back(object);
    return 0;
  }

  static uint32_t CountOf(const ZrObject* object) { return object->state_ & ~kMark; }

 private:
  int Process(ZrObject* object) {
    if (phase_ == kRestore && object->GetLinkCount() != 0) secondStack_.push_back(object);
    if (phase_ == kDelete) secondStack_.push_back(object);
    return Walk(visitor_, object);
  }

  static int Walk(ZrObjectWalker& walker, ZrObject* object) {
    ZrMetaType* type = object->GetMetaType();
    ZrMetaClass* cls = type != nullptr ? type->Cast2ZrMetaClass() : nullptr;
    if (cls == nullptr) return ERR_ZR_NOT_LINKED;
    if (auto* visitor = dynamic_cast<Visitor*>(&walker)) visitor->current = object;
    return walker(cls, object);
  }

  ZrDepthMode depth_;
  Phase phase_ = kDiscount;
  Visitor visitor_;
  Visitor second_;
  std::vector<ZrObject*> stack_;
  std::vector<ZrObject*> secondStack_;
  std::map<ZrObject*, uint32_t> original_;  // the state word before the run
};

int ZrObject::ForgetCycle(ZrDepthMode depth) {
  // Step 1 and 2.
  if (depth == FLAT)
    return Forget(reinterpret_cast<const ZrLockSpec*>(-1), reinterpret_cast<const ZrWatchSpec*>(-1));
  if (depth != NO_ONDEMAND && depth != DEEP) return ERR_ZR_INVALID_PARAMETER;
  ZrMetaType* type = GetMetaType();
  if (type == nullptr || type->Cast2ZrMetaClass() == nullptr) return ERR_ZR_NOT_LINKED;
  if (GetBase() == nullptr) return ERR_ZR_NOT_ASSIGNED;
  ZrCycleCollector collector(depth);
  // Steps 3 and 4.
  int result = collector.Run(ZrCycleCollector::kDiscount, this);
  if (result >= 0) result = collector.Run(ZrCycleCollector::kRestore, this);
  // Step 5.
  const uint32_t count = ZrCycleCollector::CountOf(this);
  // Step 6.
  if (result >= 0) result = collector.Run(ZrCycleCollector::kDelete, this);
  if (result < 0) {
    collector.Restore();
    return result;
  }
  collector.DeleteCollected();
  return static_cast<int>(count);
}
