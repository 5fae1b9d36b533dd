// Member paths, the lookup of a member in a class and its bases, the
// resolution of dotted member names, and the predicate test of access
// patterns with its per-parameter cache.
#include "zrmemberpath.h"

#include <algorithm>
#include <cassert>
#include <new>
#include <vector>

#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zrerrcodes.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrtypemgr.h"

// ---- ZrMemberPath

ZrMemberPath::ZrMemberPath() : elements_(sizeof(ZrMember*), 4) {}

ZrMemberPath::ZrMemberPath(const ZrMemberPath& other)
    : elements_(sizeof(ZrMember*), other.elements_.GetCount()) {
  *this = other;
}

ZrMemberPath& ZrMemberPath::operator=(const ZrMemberPath& other) {
  if (this == &other) return *this;
  start_ = other.start_;
  // At answers null past the last element, and that null is what ends the copy.
  for (unsigned long i = 0;; ++i) {
    ZrMember* member = other.At(i);
    if (member == nullptr) break;
    Append(member);
  }
  return *this;
}

ZrMemberPath::~ZrMemberPath() = default;

ZrMember* ZrMemberPath::At(unsigned long i) const {
  if (i >= elements_.GetCount()) return nullptr;
  ZrMember* member = nullptr;
  const_cast<ZrLList&>(elements_).Get(static_cast<uint32_t>(i), &member);
  return member;
}

// The list stores the pointer itself, so it is handed the pointer's address. The path never
// deletes its members, so they must outlive it.
int ZrMemberPath::Append(ZrMember* member) { return elements_.Insert(elements_.GetCount(), &member); }

unsigned long ZrMemberPath::GetNumElements() { return elements_.GetCount(); }

ZrMember* ZrMemberPath::GetElement(unsigned long i) { return At(i); }

int ZrMemberPath::GetElementName(unsigned long i, ZrString& out) {
  ZrMember* member = At(i);
  if (member == nullptr) return ERR_ZR_NOT_ALLOWED;
  out = member->GetName();
  return 0;
}

// A member with a type id is named through the type manager, any other member by its link name.
// When the type manager is absent or knows no name, the call still succeeds and gives "unknown
// type".
int ZrMemberPath::GetElementTypeName(unsigned long i, ZrString& out) {
  ZrMember* member = At(i);
  if (member == nullptr) return ERR_ZR_NOT_ALLOWED;
  if (ZrTypeMember* typed = member->Cast2ZrTypeMember()) {
    char buffer[64] = {};
    ZrTypeMgr* types = DefaultTypeMgr(nullptr);
    const char* name = types != nullptr ? types->NameGet(typed->GetTypeId(), buffer) : nullptr;
    out = ZrString(name != nullptr ? name : "unknown type");
    return 0;
  }
  out = member->GetLinkName();
  return 0;
}

ZrMetaType* ZrMemberPath::GetElementType(unsigned long i) {
  ZrMember* member = At(i);
  return member != nullptr ? member->GetLinkedDesc() : nullptr;
}

// typeId is written only when the answer is 1; a missing element and a member without a type id
// both leave it alone.
unsigned short ZrMemberPath::ElementIsBasicType(unsigned long i, char& typeId) {
  ZrMember* member = At(i);
  ZrTypeMember* typed = member != nullptr ? member->Cast2ZrTypeMember() : nullptr;
  if (typed == nullptr) return 0;
  typeId = typed->GetTypeId();
  return 1;
}

// Resolves the name afresh from cls and compares the two paths. ResolveMember makes the class that
// holds the first member the start class, so a path that begins with an inherited member answers 0
// when asked with the derived class.
unsigned short ZrMemberPath::IsSameAs(const ZrString& name, ZrMetaClass* cls) {
  if (cls == nullptr || cls != start_) return 0;
  ZrMemberPath other;
  if (cls->ResolveMember(name, other, 0, nullptr) != 0) return 0;
  return (other == *this) ? 1 : 0;
}

// Members are compared by address, not by name: two paths are equal only when they run through the
// very same member objects from the same start class.
int ZrMemberPath::operator==(const ZrMemberPath& other) const {
  if (start_ != other.start_) return 0;
  const uint32_t count = elements_.GetCount();
  if (count != other.elements_.GetCount()) return 0;
  for (uint32_t i = count; i-- > 0;)
    if (At(i) != other.At(i)) return 0;
  return 1;
}

// ---- FindMember

ZrMetaType* BaseDescOf(ZrInherit* inherit, ZrClassDict* dict) {
  // ZrObject ends the walk up the bases. A null answer also covers a base that cannot be found or
  // loaded, because the error of GetClassPtr is dropped; callers simply go on to the next base.
  if (inherit->GetBaseName() == ZrString("ZrObject")) return nullptr;
  ZrMetaTypeHandle* handle = inherit->GetBaseHandle();
  if (handle == nullptr && dict != nullptr) dict->GetClassDesc(handle, inherit->GetBaseName());
  if (handle == nullptr) return nullptr;
  int error = 0;
  return handle->GetClassPtr(error, 1);
}

namespace {

// `searched` holds the classes already searched on this lookup: the
// inheritance of classes made by applications may lead back to a class on
// the walk, and a class searched twice has the same members.
ZrMember* FindMemberIn(const ZrString& name, ZrMetaType* type, ZrClassDict* dict, ZrMetaType*& foundIn,
                       long& position, std::vector<ZrMetaClass*>& searched) {
  // position counts within the members of the class that holds the match, not across the bases, so
  // it means something only together with foundIn.
  position = 0;
  foundIn = type;
  if (type == nullptr) return nullptr;
  ZrMetaClass* cls = type->Cast2ZrMetaClass();
  if (cls == nullptr) return nullptr;
  // The class is noted before its bases are walked. Noted later, an inheritance loop back to it
  // would recurse without end.
  searched.push_back(cls);
  for (long i = 0;; ++i) {
    ZrMember* member = nullptr;
    if (cls->GetMember(member, i, ZrSTART) != 0 || member == nullptr) break;
    if (member->GetName() == name) {
      position = i;
      return member;
    }
  }
  // The class's own members were tried first, so they hide base members of the same name. The
  // bases follow depth first, in the order they are declared.
  for (long i = 0;; ++i) {
    ZrInherit* inherit = nullptr;
    if (cls->GetInherit(inherit, i, ZrSTART) != 0 || inherit == nullptr) break;
    ZrMetaType* base = BaseDescOf(inherit, dict);
    // foundIn moves with the search, so after a failed lookup it holds the last base tried, or
    // null. It may be relied on only when a member was returned.
    foundIn = base;
    if (base == nullptr) continue;
    ZrMetaClass* baseClass = base->Cast2ZrMetaClass();
    // With D a base of both B and C, D is searched on the way through B and passed over on the way
    // through C.
    if (baseClass != nullptr && std::find(searched.begin(), searched.end(), baseClass) != searched.end()) continue;
    ZrMember* member = FindMemberIn(name, base, dict, foundIn, position, searched);
    if (member != nullptr) return member;
  }
  position = 0;
  return nullptr;
}

}  // namespace

ZrMember* FindMember(const ZrString& name, ZrMetaType* type, ZrClassDict* dict, ZrMetaType*& foundIn,
                     long& position) {
  std::vector<ZrMetaClass*> searched;
  return FindMemberIn(name, type, dict, foundIn, position, searched);
}

// ---- ResolveMember

namespace {

// The first separator: the earlier of "." and "::" ("." at the same
// place); -1 when there is none.
long FirstSeparator(const ZrString& text, bool& isScope) {
  const char* chars = text.StrGet() != nullptr ? text.StrGet() : "";
  for (long i = 0; chars[i] != '\0'; ++i) {
    if (chars[i] == '.') {
      isScope = false;
      return i;
    }
    // A single colon is not a separator. For "a.b::c" the answer is 1 with isScope false, for
    // "a::b" it is 1 with isScope true; without a separator isScope keeps its value.
    if (chars[i] == ':' && chars[i + 1] == ':') {
      isScope = true;
      return i;
    }
  }
  return -1;
}

}  // namespace

// Walks the name one part at a time. For "address.city" it finds "address" from this class,
// appends it, looks up the class that member links to, and finds "city" there. Members are
// appended to the path as they are found, so a failure at a later part leaves the earlier ones in
// it.
int ZrMetaClass::ResolveMember(const ZrString& name, ZrMemberPath& path, int followContainers, ZrClassDict* dict) {
  if (name.Len() == 0) return ERR_ZR_INVALID_PARAMETER;
  if (dict == nullptr) dict = GetDictionary();
  ZrString text = name;
  // A leading dot carries no meaning: ".city" resolves like "city".
  if (text.StrGet()[0] == '.') text = text.Copy(1, -1);
  ZrMetaType* current = this;
  int result = 0;
  while (result == 0 && text.Len() != 0) {
    bool isScope = false;
    const long at = FirstSeparator(text, isScope);
    ZrMetaType* foundIn = nullptr;
    long position = 0;
    if (at >= 0) {
      if (isScope) {
        result = ERR_ZR_MEMBER_NOT_FOUND;
        break;
      }
      ZrString head = text.Left(static_cast<short>(at));
      text = text.Copy(static_cast<short>(at + 1), -1);
      ZrMember* member = FindMember(head, current, dict, foundIn, position);
      current = foundIn;
      if (member == nullptr) {
        result = ERR_ZR_MEMBER_NOT_FOUND;
        break;
      }
      // The start is the class the first member was found in, which may be a base of this one.
      // Later parts leave it alone once it is set.
      if (path.GetStartClass() == nullptr && current != nullptr) path.SetStartClass(current->Cast2ZrMetaClass());
      path.Append(member);
      ZrMetaType* next = nullptr;
      result = dict != nullptr ? dict->Get(&next, member->GetLinkName()) : ERR_ZR_NO_DICTIONARY;
      current = next;
      // An on-demand type is replaced by the type it links to in every case, a container only when
      // followContainers asks for it. Otherwise the next part is looked up in the container class
      // itself.
      if (result == 0 && next != nullptr &&
          (next->Cast2ZrMetaOnDemand() != nullptr || (followContainers != 0 && next->Cast2ZrMetaContainer() != nullptr)))
        current = next->GetLinkDesc();
    } else {
      ZrMember* member = FindMember(text, current, dict, foundIn, position);
      current = foundIn;
      if (member != nullptr) {
        if (path.GetStartClass() == nullptr && current != nullptr) path.SetStartClass(current->Cast2ZrMetaClass());
        result = path.Append(member);
      } else {
        result = ERR_ZR_MEMBER_NOT_FOUND;
      }
      // Emptying the text ends the loop after the last part.
      text = ZrString();
    }
    if (path.GetStartClass() == nullptr && current != nullptr) path.SetStartClass(current->Cast2ZrMetaClass());
  }
  // Even a failed resolution leaves the path with a start class.
  if (path.GetStartClass() == nullptr) path.SetStartClass(this);
  return result;
}

// ---- The predicate cache and test

// One cached pattern: its number and the steps that apply, published whole.
struct ZrMemberAccessPatternSpec {
  uint16_t pattern = 0;
  std::vector<ZrMemberAccessPatternStep> steps;
  // Readers walk this chain without a lock, so neither the steps nor this link may change once the
  // entry is published.
  ZrMemberAccessPatternSpec* next = nullptr;
};

ZrAccessPatternStepSource::~ZrAccessPatternStepSource() = default;

namespace {

ZrMemberAccessPatternSpec* FindSpec(ZrMemberAccessPatternSpec* head, uint16_t pattern) {
  for (; head != nullptr; head = head->next)
    if (head->pattern == pattern) return head;
  return nullptr;
}

// A step depth of 0 fits any depth; otherwise it is an upper bound, so 2 covers depths 0 to 2 and
// not 3. A range whose end lies before its start covers every position, and 1 to 3 includes both
// ends. The last element also matches a range with both ends at ZR_PATTERN_LAST_ELEMENT, whatever
// its position.
bool Applies(const ZrMemberAccessPatternStep& step, uint16_t depth, uint32_t position, int last) {
  if (step.depth != 0 && step.depth < depth) return false;
  if (step.rangeEnd < step.rangeStart) return true;
  if (step.rangeStart <= position && position <= step.rangeEnd) return true;
  return last != 0 && step.rangeStart == ZR_PATTERN_LAST_ELEMENT && step.rangeEnd == ZR_PATTERN_LAST_ELEMENT;
}

}  // namespace

ZrMemberParam::~ZrMemberParam() {
  ZrMemberAccessPatternSpec* spec = predicates_.load();
  while (spec != nullptr) {
    ZrMemberAccessPatternSpec* next = spec->next;
    delete spec;
    spec = next;
  }
}

// Answers from the cached steps of the pattern and fills the cache on first use. Numbers below
// ZR_FIRST_PATTERN_NUMBER never apply and are not cached.
int ZrMemberParam::VisitMemberPredicate(ZrClassDict* dict, uint16_t pattern, uint16_t depth, uint32_t position,
                                        int last, uint16_t& applies, ZrMetaClass* cls, ZrMember* member) {
  assert(dict != nullptr);
  applies = 0;
  if (pattern < ZR_FIRST_PATTERN_NUMBER) return 0;
  int result = 0;
  ZrMemberAccessPatternSpec* spec = FindSpec(predicates_.load(std::memory_order_acquire), pattern);
  if (spec == nullptr) {
    CSChecker guard("ZrMember::VisitMemberPredicate", 21, dict);
    // Another thread may have published the pattern while this one waited for the guard; without
    // the second look it would be entered twice.
    spec = FindSpec(predicates_.load(std::memory_order_acquire), pattern);
    if (spec == nullptr) {
      spec = new (std::nothrow) ZrMemberAccessPatternSpec;
      if (spec == nullptr) return ERR_ZR_OUT_OF_MEMORY;
      spec->pattern = pattern;
      auto* source = static_cast<ZrAccessPatternStepSource*>(dict->GetAccessPatternDir());
      // Without a source the entry is cached with no steps, so the pattern does not apply and the
      // next call finds that at once.
      if (source != nullptr) {
        result = source->ForEachStep(cls, member, pattern, dict, [spec](const ZrMemberAccessPatternStep& step) {
          try {
            spec->steps.push_back(step);
          } catch (const std::bad_alloc&) {
            return ERR_ZR_OUT_OF_MEMORY;
          }
          return 0;
        });
        assert(result == 0 || result == ERR_ZR_OUT_OF_MEMORY);
      }
      // The entry is published with what it could take.
      spec->next = predicates_.load(std::memory_order_relaxed);
      // The release store pairs with the acquire loads above: a thread that sees the entry also
      // sees its steps and its link.
      predicates_.store(spec, std::memory_order_release);
    }
    if (result < 0) return result;
  }
  for (const ZrMemberAccessPatternStep& step : spec->steps) {
    if (Applies(step, depth, position, last)) {
      applies = 1;
      break;
    }
  }
  return result;
}

ZrIndexMP* ZrMemberParam::MakeIndexMP(ZrMetaClass* cls, ZrIndexMP* parent, int flag) {
  return member_ != nullptr ? member_->MakeIndexMP(cls, parent, position_, flag) : nullptr;
}

// result must point to a uint16_t. The member is tested as the sole step of a path, at depth 0 and
// position 0 and not as the last element, so a step for positions 1 to 3 does not apply here. A
// member that is not among the parameters of cls gives ERR_ZR_NOT_ALLOWED.
int ZrMember::VisitMemberPredicate(ZrMetaClass* cls, unsigned long pattern, void* result) {
  if (cls == nullptr || result == nullptr) return ERR_ZR_INVALID_PARAMETER;
  auto& applies = *static_cast<uint16_t*>(result);
  applies = 0;
  ZrMemberParam* param = nullptr;
  for (long i = 0;; ++i) {
    if (cls->GetMemberParam(param, i, ZrSTART) != 0 || param == nullptr) return ERR_ZR_NOT_ALLOWED;
    if (param->GetMember() == this) break;
  }
  ZrClassDict* dict = cls->GetDictionary();
  if (dict == nullptr) return ERR_ZR_NO_DICTIONARY;
  return param->VisitMemberPredicate(dict, static_cast<uint16_t>(pattern), 0, 0, 0, applies, cls, this);
}
