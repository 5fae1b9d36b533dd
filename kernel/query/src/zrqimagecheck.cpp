// The flat check of a condition on stored images. Each step reproduces
// what the general evaluator does on the same image: the member placed
// through the class image's offset table or at its fixed position and
// measured within the record, the type's compare routine (integers read
// least significant byte first, strings without code set compared as
// terminated bytes, a constant pattern without wildcard characters
// matching as a plain comparison), the relation bits and the negation.
// Wherever the general evaluator would end with an error or a warning,
// the step answers kUndecided instead.
#include "zrqimagecheck.h"

#include <algorithm>
#include <cstring>

#include "zrbuf.h"
#include "zrimage.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrqcompare.h"
#include "zrqtree.h"
#include "zrstring.h"
#include "zrtypecmp.h"
#include "zrtypeimage.h"
#include "zrtypemgr.h"

namespace {

// The integer routines the program knows, with their width and sign.
bool IntegerRoutine(ZrTypeCmpFunc routine, uint8_t& width, bool& isSigned) {
  struct Known {
    ZrTypeCmpFunc routine;
    uint8_t width;
    bool isSigned;
  };
  static const Known known[] = {
      {CharCompare, 1, true},     {ByteCompare, 1, false},     {ShortCompare, 2, true},
      {WordCompare, 2, false},    {IntCompare, 4, true},       {LongCompare, 4, true},
      {UnsignedCompare, 4, false}, {DwordCompare, 4, false},
  };
  for (const Known& k : known)
    if (k.routine == routine) {
      width = k.width;
      isSigned = k.isSigned;
      return true;
    }
  return false;
}

// A float or double least significant byte first, as stored.
double ReadFloating(const unsigned char* at, uint8_t width) {
  if (width == 4) {
    float value;
    std::memcpy(&value, at, sizeof value);
    return value;
  }
  double value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The order of the floating-point compare routines: -1 unless a >= b, so
// that a NaN on either side orders first.
int FloatingOrder(double a, double b) {
  if (!(a >= b)) return -1;
  return a > b ? 1 : 0;
}

}  // namespace

namespace {

using Step = ZrQImageCheck::Step;

inline int Floating(const Step& step, uint32_t table, const unsigned char* image, uint32_t length) {
  const unsigned char* at = nullptr;
  uint32_t left = 0;
  if (!ZrQImageCheck::Locate(step, table, image, length, at, left) || left < step.width)
    return ZrQImageCheck::kUndecided;
  return step.truth[FloatingOrder(ReadFloating(at, step.width), step.real) + 1];
}

int Eval(const Step* steps, const Step& step, uint32_t table, const unsigned char* image, uint32_t length) {
  switch (step.kind) {
    case ZrQImageCheck::kInteger: return ZrQImageCheck::IntegerStep(step, table, image, length);
    case ZrQImageCheck::kFloating: return Floating(step, table, image, length);
    case ZrQImageCheck::kBytes: return ZrQImageCheck::BytesStep(step, table, image, length);
    case ZrQImageCheck::kTrue: return 1;
    case ZrQImageCheck::kFalse: return 0;
    case ZrQImageCheck::kAnd: {
      const int left = Eval(steps, steps[step.left], table, image, length);
      if (left <= 0) return left;
      return Eval(steps, steps[step.right], table, image, length);
    }
    case ZrQImageCheck::kOr: {
      const int left = Eval(steps, steps[step.left], table, image, length);
      if (left != 0) return left;
      return Eval(steps, steps[step.right], table, image, length);
    }
    case ZrQImageCheck::kXor:
    case ZrQImageCheck::kNXor: {
      const int left = Eval(steps, steps[step.left], table, image, length);
      if (left < 0) return left;
      const int right = Eval(steps, steps[step.right], table, image, length);
      if (right < 0) return right;
      return (left != right) == (step.kind == ZrQImageCheck::kXor) ? 1 : 0;
    }
  }
  return ZrQImageCheck::kUndecided;
}

}  // namespace

ZrMemberParam* ZrQImageCheck::ClassParam(void* context, ZrMember* member) {
  auto* cls = static_cast<ZrMetaPersClass*>(context);
  for (uint32_t i = 0; cls != nullptr && i < cls->GetNumMemberParam(); ++i) {
    ZrMemberParam* param = nullptr;
    if (cls->GetMemberParam(param, static_cast<long>(i), ZrSTART) == 0 && param != nullptr &&
        param->GetMember() == member)
      return param;
  }
  return nullptr;
}

void ZrQImageCheck::Clear() {
  steps_.clear();
  texts_.clear();
  condition_ = nullptr;
  cls_ = nullptr;
}

bool ZrQImageCheck::Compile(ZrQTElem* condition, ZrMetaPersClass* cls, ParamLookup lookup, void* context) {
  Clear();
  if (condition == nullptr || cls == nullptr || lookup == nullptr) return false;
  lookup_ = lookup;
  context_ = context;
  table_ = 4u * (static_cast<uint32_t>(cls->GetVariableCount()) + 1u);
  failed_ = false;
  Add(condition);
  if (failed_) {
    Clear();
    return false;
  }
  for (Step& step : steps_)
    if (step.kind == kBytes) step.text = texts_.data() + step.textAt;
  condition_ = condition;
  cls_ = cls;
  classNumber_ = cls->GetDatabaseClassId().number;
  classVersion_ = cls->GetClassId().version;
  return true;
}

static_assert(ZrRecordHeader::kSize == 12, "the record header the check reads");

int ZrQImageCheck::EvaluateSteps(const unsigned char* image, uint32_t length) const {
  return Eval(steps_.data(), steps_.front(), table_, image, length);
}

int ZrQImageCheck::Add(ZrQTElem* element) {
  const uint32_t at = static_cast<uint32_t>(steps_.size());
  steps_.emplace_back();
  if (element == nullptr) return static_cast<int>(at);  // an absent operand is true
  if ((element->flags & kZrElemCovered) != 0) {
    failed_ = true;
    return static_cast<int>(at);
  }
  if (element->cast2ZrTrueElem() != nullptr) return static_cast<int>(at);
  if (element->cast2ZrFalseElem() != nullptr) {
    steps_[at].kind = (element->flags & kZrElemHidden) != 0 ? kTrue : kFalse;
    return static_cast<int>(at);
  }
  if ((element->flags & kZrElemHidden) != 0) {
    // Hidden operators, comparisons and sort members are true.
    if (element->cast2ZrBoolOpElem() == nullptr && element->cast2ZrTypeElem() == nullptr) failed_ = true;
    return static_cast<int>(at);
  }
  if (ZrBoolOpElem* op = element->cast2ZrBoolOpElem()) {
    Kind kind = kAnd;
    switch (op->kind) {
      case kZrKindAnd: kind = kAnd; break;
      case kZrKindOr: kind = kOr; break;
      case kZrKindXor: kind = kXor; break;
      case kZrKindNXor: kind = kNXor; break;
      default: failed_ = true; return static_cast<int>(at);
    }
    const uint32_t left = static_cast<uint32_t>(Add(op->left));
    const uint32_t right = static_cast<uint32_t>(Add(op->right));
    steps_[at].kind = kind;
    steps_[at].left = left;
    steps_[at].right = right;
    return static_cast<int>(at);
  }
  // A sort member only fills the sort values of a result entry.
  if (element->cast2ZrSortElem() != nullptr) return static_cast<int>(at);
  Step step;
  if (element->cast2ZrTypeElem() == nullptr || !AddComparison(element, step)) {
    failed_ = true;
    return static_cast<int>(at);
  }
  steps_[at] = step;
  return static_cast<int>(at);
}

bool ZrQImageCheck::AddComparison(ZrQTElem* element, Step& step) {
  ZrTypeElem* typed = element->cast2ZrTypeElem();
  if (typed->kind != kZrKindType || typed->member == nullptr || typed->types == nullptr || typed->image == nullptr)
    return false;
  // One value against one element.
  if (typed->quantMode != 0 || typed->count != 1 || typed->member->Cast2ZrTypeMember() == nullptr ||
      typed->member->GetNumArrItems() > 1)
    return false;
  ZrMemberParam* param = lookup_(context_, typed->member);
  ZrMember* own = param != nullptr ? param->GetMember() : nullptr;
  ZrTypeMember* stored = own != nullptr ? own->Cast2ZrTypeMember() : nullptr;
  if (stored == nullptr || own->Cast2ZrContainerMember() != nullptr || stored->GetTypeId() != typed->type)
    return false;
  step.position = param->GetPosition();
  step.variable = step.position < table_;
  // The relation bits and the negation, applied to each order at once.
  for (int order = -1; order <= 1; ++order) {
    const int accepted = ZrQAccepts(typed->op, order);
    step.truth[order + 1] = static_cast<uint8_t>(typed->negated != 0 ? 1 - accepted : accepted);
  }
  ZrTypeMgr* types = typed->types;
  const char type = typed->type;
  const ZrTypeCmpFunc routine = types->CmpFuncPtrGet(type);
  if (IntegerRoutine(routine, step.width, step.isSigned)) {
    if (types->IsFixed(type) == 0 ||
        types->DiskLenGet(type, nullptr, kZrFormatNative, 1, kZrFormatInMemory) != step.width ||
        typed->imageLength < step.width)
      return false;
    step.kind = kInteger;
    step.value = ZrQImageCheck::ReadInteger(typed->image, step.width, step.isSigned);
    return true;
  }
  if (routine == FloatCompare || routine == DoubleCompare) {
    step.width = routine == FloatCompare ? 4 : 8;
    if (types->IsFixed(type) == 0 ||
        types->DiskLenGet(type, nullptr, kZrFormatNative, 1, kZrFormatInMemory) != step.width ||
        typed->imageLength < step.width)
      return false;
    step.kind = kFloating;
    step.real = ReadFloating(typed->image, step.width);
    return true;
  }
  if (routine != StringCompare || types->LoadPtrGet(type) != StringLoad || types->IsFixed(type) != 0) return false;
  // The constant: one whole current image of 8-bit characters without
  // code set, not null.
  const unsigned char* image = typed->image;
  const uint32_t length = typed->imageLength;
  if (length < 2) return false;
  const uint32_t l = Read16(image);
  if (l < kZrStringImageLengthOverhead || length < l + 2 || image[l + 1] == 0) return false;
  if (image[kZrStringImageCodeSet] != 0 || image[kZrStringImageLanguage] == kZrStringNullLanguage) return false;
  const unsigned char* text = image + kZrStringImageText;
  step.characters = l - kZrStringImageLengthOverhead;
  const void* end = std::memchr(text, 0, step.characters);
  step.textBytes = end != nullptr ? static_cast<uint32_t>(static_cast<const unsigned char*>(end) - text)
                                  : step.characters;
  // A pattern is compared as plain bytes only without wildcard characters.
  const unsigned short options = typed->options;
  if ((options & (ZR_CMP_NO_WILDCARDS | ZR_CMP_PLAIN)) == 0 &&
      (std::memchr(text, '*', step.textBytes) != nullptr || std::memchr(text, '?', step.textBytes) != nullptr))
    return false;
  step.kind = kBytes;
  unsigned char head[8] = {};
  std::memcpy(head, text, std::min<uint32_t>(step.textBytes, 8));
  std::memcpy(&step.head, head, 8);
  step.mask = Mask(step.textBytes);
  // Its place in texts_ for now; Compile turns it into the address.
  step.textAt = static_cast<uint32_t>(texts_.size());
  texts_.insert(texts_.end(), text, text + step.textBytes);
  return true;
}

