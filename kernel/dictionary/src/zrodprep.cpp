// Preparing descriptions: the base step that every kind runs first, the
// gathering of a class's member parameters (inherited ones first), the
// stored positions and memory offsets of its members, the instance sizes
// of generic classes and of the reference, set and basic kinds, the seal
// parameter and the index step of persistent classes.
#include <cstring>
#include <set>
#include <utility>

#include "zrassert.h"
#include "zrcanon.h"
#include "zrclassdict.h"
#include "zrdicset.h"
#include "zrdictcodes.h"
#include "zridxdesc.h"
#include "zrindexmp.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrtypemgr.h"

namespace {

const char kSealName[] = "_zr_seal";
const char kSealType = 39;
// Class attribute bits read here.
const uint16_t kJoinSharedBases = 0x40;   // a base reached twice is taken once
const uint16_t kInheritedAttribute = 0x80;
// Inherit kind bit: the base's members are not taken over.
const int32_t kInheritNoMembers = 0x1;

// State 4 marks a type whose base step is done while the rest is under way, state 2 one that is
// finished. Counting both as prepared ends the recursion when types lead back to each other: the
// inner call returns 0 at once, so its caller may see a type whose sizes are not set yet.
bool StatePrepared(int32_t state) { return state == 2 || state == 4; }

// The class a base entry leads to, null when it has none.
ZrMetaClass* BaseClass(ZrInherit* inherit) {
  ZrMetaTypeHandle* handle = inherit != nullptr ? inherit->GetBaseHandle() : nullptr;
  ZrMetaType* desc = handle != nullptr ? handle->GetClassDesc() : nullptr;
  return desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr;
}

using OwnerKey = std::pair<uint16_t, uint16_t>;
OwnerKey KeyOf(const ZrClassIdentifier& id) { return {id.GetLocalClassId().number, id.GetLocalClassId().version}; }

// Skips the runs of parameters whose owning class was already taken
// through another base.
class SharedBaseFilter {
 public:
  explicit SharedBaseFilter(bool active) : active_(active) {}
  // 1 when the parameter is to be left out.
  bool Skip(ZrMember* member) {
    // Parameters of one owning class stand next to each other, so the set is asked only where the
    // owner changes and the answer holds for the whole run. With bases B and C both built on A, B
    // brings the run A and then its own; when C brings A again, the insert fails and every
    // parameter of that run is left out.
    if (!active_ || member == nullptr) return false;
    OwnerKey key = KeyOf(member->GetDeclaringClass());
    if (!started_ || key != previous_) {
      started_ = true;
      previous_ = key;
      skipping_ = !taken_.insert(key).second;
    }
    return skipping_;
  }
  // Forgets the current run between two bases. If one base ends with parameters of A and the next
  // begins with A, the second run would otherwise pass as a continuation of the first and be taken
  // twice.
  void NextBase() { started_ = false; }

 private:
  bool active_;
  bool started_ = false;
  bool skipping_ = false;
  OwnerKey previous_{0, 0};
  std::set<OwnerKey> taken_;
};

// The memory size of one member of a class without compiled layout.
uint32_t GenericMemorySize(ZrMember* member) {
  // Containers that hold a set and on-demand members take their size from the canonical sizes,
  // times the array count. A container without a set description falls through to the later cases.
  if (ZrContainerMember* container = member->Cast2ZrContainerMember()) {
    ZrMetaContainer* desc = container->GetDesc();
    ZrMetaSet* set = desc != nullptr ? desc->Cast2ZrMetaSet() : nullptr;
    if (set != nullptr) return static_cast<uint32_t>(set->GetCanonicalSize()) * member->GetNumArrItems();
  }
  if (member->Cast2ZrOnDemandMember() != nullptr)
    return static_cast<uint32_t>(ZrCanonicTable().onDemand) * member->GetNumArrItems();
  return member->GetMemorySize();
}

}  // namespace

// ---- The base step

int ZrMetaType::Prepare() {
  // In states 1, 2, 4 and 5 no link is made; the state just goes to 4. An override that finishes
  // its work must therefore set state 2 itself afterwards.
  int32_t state = GetLinkState();
  if (state == 1 || state == 2 || state == 4 || state == 5) {
    SetLinkState(4);
    return 0;
  }
  int result = Link(0);
  // Callers can tell only two failures apart: a broken link keeps its code, any other negative
  // result becomes "not linked". Positive results of Link count as success.
  if (result < 0) return result == ERR_ZR_LINK_BROKEN ? ERR_ZR_LINK_BROKEN : ERR_ZR_NOT_LINKED;
  SetLinkState(4);
  return 0;
}

void ZrMetaType::MeasureObjectOffset(ZrMetaClass* targetClass) {
  if (cast_ == nullptr) return;
  // A null class does not stop the measuring; only a known class without the object offset
  // attribute does.
  if (targetClass != nullptr && (targetClass->GetClassAttributes() & ZR_CLASS_OBJECT_OFFSET) == 0) return;
  // The sample is made in state 1, and the former state is put back before the null check, so a
  // failed Make leaves the state unchanged.
  int32_t state = GetLinkState();
  SetLinkState(1);
  void* sample = Make(nullptr, nullptr, ZrNoSurrTuple, nullptr);
  SetLinkState(state);
  if (sample == nullptr) return;
  // The offset is the distance from the address cast_ gives to the start of the sample, so it can
  // only be measured on a live object, which is destroyed right after.
  objectOffset_ = static_cast<int16_t>(static_cast<char*>(sample) - static_cast<char*>(cast_(sample)));
  DestroyObject(sample);
}

// ---- Classes

int ZrMetaClass::GatherMemberParams() {
  if (GetLinkState() == 2 || memberParams_.GetNum() != 0) return 0;
  // A gathering cut short leaves nothing behind: a set that is not empty
  // counts as gathered, and would give the class the layout of the
  // parameters found before the error.
  int result = GatherAllMemberParams();
  if (result != 0) memberParams_.Clear();
  return result;
}

int ZrMetaClass::GatherAllMemberParams() {
  ZrClassDict* dict = GetDictionary();
  const uint32_t word = ZrDWordDiskLen(dict);
  storedForm_ = ZR_FORM_FIXED;
  storedLength_ = word;
  fixedTotal_ = 0;
  variableCount_ = 0;

  auto count = [&](ZrMemberParam* param) {
    if (param->GetStoredForm() == ZR_FORM_FIXED) {
      fixedTotal_ += param->GetStoredSize();
      storedLength_ += param->GetStoredSize();
    } else if (param->GetStoredForm() == ZR_FORM_VARIABLE) {
      ++variableCount_;
      storedForm_ = ZR_FORM_VARIABLE;
    }
  };

  const uint32_t bases = GetNumInherit();
  SharedBaseFilter filter(bases > 1 && (classAttr_ & kJoinSharedBases) != 0);
  for (uint32_t i = 0; i < bases; ++i) {
    ZrInherit* inherit = nullptr;
    GetInherit(inherit, static_cast<long>(i), ZrSTART);
    ZrMetaClass* base = BaseClass(inherit);
    if (base == nullptr) return ERR_ZR_NOT_LINKED;
    int result = base->Prepare();
    if (result != 0) return result;
    if ((inherit->GetKind() & kInheritNoMembers) == 0) {
      filter.NextBase();
      const uint32_t params = base->GetNumMemberParam();
      for (uint32_t p = 0; p < params; ++p) {
        ZrMemberParam* param = nullptr;
        if (base->GetMemberParam(param, static_cast<long>(p), ZrSTART) != 0 || param == nullptr) break;
        if (filter.Skip(param->GetMember())) continue;
        ZrMemberParam* copy = param->Copy();
        if (copy == nullptr) return ERR_ZR_OUT_OF_MEMORY;
        result = memberParams_.Append(copy);
        if (result != 0) {
          delete copy;
          return result;
        }
        count(copy);
      }
    }
    classAttr_ |= static_cast<uint16_t>(base->GetClassAttributes() & kInheritedAttribute);
  }
  firstOwnParam_ = static_cast<uint16_t>(memberParams_.GetNum());

  if (GetBase() == nullptr || GetBase()->IsDictionary() == 0)
    ZARN_assert("this->GetBase()!=0 && this->GetBase()->IsDictionary()", "src\\zrodprep", __LINE__);
  const ZrClassIdentifier owner(classId_.version, classId_.number, nullptr);
  const uint32_t members = GetNumMember();
  for (uint32_t i = 0; i < members; ++i) {
    ZrMember* member = nullptr;
    if (GetMember(member, static_cast<long>(i), ZrSTART) != 0 || member == nullptr) break;
    member->SetDeclaringClass(owner);
    if (member->GetStorageClass() == ZR_STORAGE_STATIC || (member->GetModifier() & ZR_MOD_TRANSIENT) != 0)
      continue;
    int result = member->Prepare();
    if (result != 0) return result;
    auto* param = new (std::nothrow) ZrMemberParam(member);
    if (param == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    result = memberParams_.Append(param);
    if (result != 0) {
      delete param;
      return result;
    }
    count(param);
  }
  if (storedForm_ == ZR_FORM_VARIABLE) storedLength_ = 0;
  PublishGathered();
  return 0;
}

int ZrMetaClass::ComputeOffsets() {
  ZrClassDict* dict = GetDictionary();
  if ((classAttr_ & ZR_CLASS_INSTANTIABLE) == 0 && (classAttr_ & ZR_CLASS_OBJECT_OFFSET) != 0 &&
      (dict == nullptr || dict->AllowsGenericAccess() == 0))
    return 0;
  // A generic class is laid out again from the size it had before its
  // first layout, unless that size was changed since: growing from the
  // end of the last layout would move every member.
  if (offsets_ == nullptr) {
    if (laidOut_ && instanceSize_ == layoutEnd_)
      instanceSize_ = layoutStart_;
    else
      layoutStart_ = instanceSize_;
    laidOut_ = true;
  }
  const uint32_t word = ZrDWordDiskLen(dict);
  uint32_t fixedPosition = word * (variableCount_ + 1u);
  uint32_t variablePosition = 0;

  void* sample = nullptr;
  if ((classAttr_ & ZR_CLASS_OBJECT_OFFSET) != 0 && dict != nullptr && dict->IsGeneric() == 0 &&
      make_ != nullptr) {
    sample = make_(nullptr, nullptr, ZrNoSurrTuple, nullptr);
    if (sample != nullptr && cast_ != nullptr)
      objectOffset_ = static_cast<int16_t>(static_cast<char*>(sample) - static_cast<char*>(cast_(sample)));
  }

  int result = 0;
  int run = 0;
  OwnerKey previous{0xFFFF, 0xFFFF};
  bool first = true;
  const uint32_t params = memberParams_.GetNum();
  for (uint32_t i = 0; i < params && result == 0; ++i) {
    ZrMemberParam* param = nullptr;
    if (GetMemberParam(param, static_cast<long>(i), ZrSTART) != 0 || param == nullptr) break;
    ZrMember* md = param->GetMember();
    if (md == nullptr) {
      ZARN_assert("md!=0", "src\\zrodprep", __LINE__);
      continue;
    }
    if (offsets_ != nullptr) {
      const ZrClassIdentifier& owner = md->GetDeclaringClass();
      OwnerKey key = KeyOf(owner);
      run = (!first && key == previous) ? run + 1 : 0;
      first = false;
      previous = key;
      // ZrObject's own members have no place that a class's offsets
      // function could give (see ZR_PARAM_OBJECT_PART).
      const ZrClassId& declaring = owner.GetLocalClassId();
      const ZrClassId& root = ZrObject::ClassIdentifier.GetLocalClassId();
      if (declaring.number == root.number && declaring.version == root.version) {
        param->SetFlags(param->GetFlags() | ZR_PARAM_OBJECT_PART);
        param->SetOffset(0);
      } else {
        param->SetFlags(param->GetFlags() & ~ZR_PARAM_OBJECT_PART);
        int offset = offsets_(&owner, 0, run, sample);
        param->SetOffset(static_cast<uint32_t>(offset));
        if (param->GetOffset() == static_cast<uint32_t>(-1))
          ZARN_assert("mp->memoffset != (ZrDWord) -1", "src\\zrodprep", __LINE__);
      }
    } else {
      int32_t state = GetLinkState();
      if (state != 1 && state != 4) {
        result = ERR_ZR_INTERNAL;
        break;
      }
      uint32_t offset = (instanceSize_ + 7u) & ~7u;
      param->SetOffset(offset);
      if (offset >= instanceSize_) instanceSize_ = offset + GenericMemorySize(md);
    }
    if (param->GetStoredForm() == ZR_FORM_FIXED) {
      param->SetPosition(fixedPosition);
      fixedPosition += param->GetStoredSize();
    } else if (param->GetStoredForm() == ZR_FORM_VARIABLE) {
      param->SetPosition(variablePosition);
      variablePosition += word;
    }
  }
  if (result == 0 && offsets_ == nullptr)
    instanceSize_ += static_cast<uint32_t>(CanonicPadding(static_cast<int>(instanceSize_)));
  layoutEnd_ = instanceSize_;
  if (sample != nullptr) DestroyObject(sample);
  return result;
}

// Order matters: linking first, then the parameters, then their offsets. No state is set at the
// end, so the class stays in state 4 and the overrides decide when it is finished.
int ZrMetaClass::Prepare() {
  int result = ZrMetaType::Prepare();
  if (result == 0) result = GatherMemberParams();
  if (result == 0) result = ComputeOffsets();
  return result;
}

int ZrMetaNonPersClass::Prepare() {
  if (GetDictionary() == nullptr) return ERR_ZR_NOT_ASSIGNED;
  if (StatePrepared(GetLinkState())) return 0;
  int result = ZrMetaType::Prepare();
  if (result == 0) result = GatherMemberParams();
  if (result == 0) result = ComputeOffsets();
  // State 1 after a failure is not taken as prepared, so the next call goes through the steps
  // again.
  SetLinkState(result == 0 ? 2 : 1);
  return result;
}

int ZrMetaPersClass::PrepareIndexes() {
  // The bases' index member paths are taken over, then every index
  // description prepares itself for this class. Preparing the paths
  // themselves joins with the object indexing layer.
  int result = 0;
  // Taking over the bases' paths; with several bases joined once, a path
  // whose owning class came through another base already is left out.
  const bool joinShared = GetNumInherit() > 1 && (GetAttributes() & kJoinSharedBases) != 0;
  std::set<OwnerKey> taken;
  for (uint32_t i = 0; i < GetNumInherit() && result == 0; ++i) {
    ZrInherit* inherit = nullptr;
    GetInherit(inherit, static_cast<long>(i), ZrSTART);
    ZrMetaClass* base = BaseClass(inherit);
    if (base == nullptr) {
      result = ERR_ZR_NOT_LINKED;
      break;
    }
    result = base->Prepare();
    if (result != 0) break;
    ZrMetaPersClass* persistent = base->Cast2ZrMetaPersClass();
    if ((inherit->GetKind() & kInheritNoMembers) != 0 || persistent == nullptr) continue;
    // Owners met in this base are collected apart and join the taken set only after the whole base
    // is done. Two paths of class A in the first base are thus both kept, while those of A in a
    // second base are left out.
    std::set<OwnerKey> fresh;
    for (long n = 0; result == 0 && n < static_cast<long>(persistent->GetNumIndexMPs()); ++n) {
      ZrIndexMP* path = nullptr;
      if (persistent->GetIndexMP(path, n) != 0 || path == nullptr) break;
      if (joinShared && path->GetClass() != nullptr) {
        const ZrClassId& owner = path->GetClass()->GetClassId();
        OwnerKey key{owner.number, owner.version};
        if (taken.count(key) != 0) continue;
        fresh.insert(key);
      }
      ZrIndexMP* copy = path->Clone(nullptr);
      result = copy != nullptr ? indexMPs_.Append(copy) : ERR_ZR_OUT_OF_MEMORY;
      if (result != 0) delete copy;
    }
    taken.insert(fresh.begin(), fresh.end());
  }
  for (uint32_t i = 0; result == 0 && i < GetNumIdxDescs(); ++i) {
    ZrIndexDesc* index = nullptr;
    result = GetIdxDesc(index, static_cast<long>(i), ZrSTART);
    if (result == 0 && index != nullptr) result = index->Prepare(this);
    // These two results concern a single index and do not stop the class; the loop goes on with
    // the next index.
    if (result == ERR_ZR_NO_CLASS || result == -2105) result = 0;
  }
  if (result == 0) {
    SetLinkState(2);
    return 0;
  }
  // With the list emptied, the next Prepare finds no paths and enters this step again instead of
  // going straight to state 2.
  if (result < 0) indexMPs_.Clear();
  SetLinkState(1);
  return result;
}

int ZrMetaPersClass::Prepare() {
  if (GetDictionary() == nullptr) return ERR_ZR_NOT_ASSIGNED;
  if (StatePrepared(GetLinkState())) return 0;
  sealParam_ = nullptr;
  int result = ZrMetaType::Prepare();
  if (result == 0) result = GatherMemberParams();
  if (result == 0) result = ComputeOffsets();
  if (result != 0) {
    // Linked but not prepared: the next preparation tries again.
    if (GetLinkState() == 4) SetLinkState(1);
    if (result == -5109 || result == -2807 || result == ERR_ZR_LINK_BROKEN) return result;
    return ERR_ZR_NOT_LINKED;
  }
  const uint32_t params = GetNumMemberParam();
  for (uint32_t i = 0; i < params && sealParam_ == nullptr; ++i) {
    ZrMemberParam* param = nullptr;
    if (GetMemberParam(param, static_cast<long>(i), ZrSTART) != 0 || param == nullptr) break;
    ZrMember* member = param->GetMember();
    ZrTypeMember* typed = member != nullptr ? member->Cast2ZrTypeMember() : nullptr;
    if (typed != nullptr && typed->GetTypeId() == kSealType && std::strcmp(member->GetName().StrGet(), kSealName) == 0)
      sealParam_ = param;
  }
  if (GetNumIndexMPs() == 0) return PrepareIndexes();
  SetLinkState(2);
  return 0;
}

int ZrMetaPersContainer::Prepare() {
  if (GetDictionary() == nullptr) return ERR_ZR_NOT_ASSIGNED;
  if (StatePrepared(GetLinkState())) return 0;
  int result = ZrMetaPersClass::Prepare();
  if (result == ERR_ZR_NOT_LINKED) return 0;
  if (result != 0) return result;
  if (offsets_ != nullptr) {
    containerOffset_ = 0;
  } else {
    const ZrCanonicSizes& sizes = ZrCanonicTable();
    containerOffset_ = instanceSize_;
    int representation = setType_ == 1 ? sizes.list : setType_ == 2 ? sizes.tree : setType_ == 3 ? sizes.array : 0;
    instanceSize_ += static_cast<uint32_t>(CanonicPadding(static_cast<int>(instanceSize_)) + representation);
    layoutEnd_ = instanceSize_;
  }
  storedForm_ = ZR_FORM_VARIABLE;
  storedLength_ = 0;
  SetLinkState(2);
  ZrMetaType* element = GetLinkDesc();
  return element != nullptr ? element->Prepare() : 0;
}

// ---- References, sets, basic types

int ZrMetaOnDemand::Prepare() {
  int result = ZrMetaType::Prepare();
  if (result < 0) return result;
  // A size that is already set stays, which also makes repeated calls harmless, as this method has
  // no check for a prepared state.
  if (instanceSize_ == 0) instanceSize_ = static_cast<uint32_t>(ZrCanonicTable().onDemand);
  storedForm_ = ZR_FORM_FIXED;
  storedLength_ = ZrRefDiskLen(GetDictionary(), 1);
  SetLinkState(2);
  ZrMetaType* target = GetLinkDesc();
  // Only the target's class attributes are looked at; the target itself is not prepared from here.
  MeasureObjectOffset(target != nullptr ? target->Cast2ZrMetaClass() : nullptr);
  return 0;
}

int ZrMetaSet::Prepare() {
  if (StatePrepared(GetLinkState())) return 0;
  int result = ZrMetaType::Prepare();
  if (result == ERR_ZR_NOT_LINKED) return 0;
  if (result != 0) return result;
  if (instanceSize_ == 0) instanceSize_ = static_cast<uint32_t>(GetCanonicalSize());
  storedForm_ = ZR_FORM_VARIABLE;
  storedLength_ = 0;
  SetLinkState(2);
  ZrMetaType* element = GetLinkDesc();
  ZrMetaClass* elementClass = element != nullptr ? element->Cast2ZrMetaClass() : nullptr;
  // For a set of references the class lies one link further on, behind the on-demand element. For
  // elements that lead to no class, null is passed and the offset is measured all the same.
  if (element != nullptr && elementClass == nullptr && element->Cast2ZrMetaOnDemand() != nullptr) {
    ZrMetaType* target = element->GetLinkDesc();
    elementClass = target != nullptr ? target->Cast2ZrMetaClass() : nullptr;
  }
  MeasureObjectOffset(elementClass);
  return 0;
}

int ZrMetaBasicType::Prepare() {
  int result = ZrMetaType::Prepare();
  if (result != 0) return result;
  // The type manager of the dictionary supplies the memory length for the type id, but only where
  // no size was set before.
  if (instanceSize_ == 0) instanceSize_ = ZrDictTypeMgr(GetDictionary())->MemLenGet(typeId_, 1);
  storedForm_ = ZR_FORM_VARIABLE;
  storedLength_ = 0;
  SetLinkState(2);
  return 0;
}
