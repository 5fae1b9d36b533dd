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

constexpr unsigned char kNullLanguage = 254;
// The eight-byte string compare reads the first character into the low byte.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a little-endian host");

uint32_t Read32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

uint32_t Read16(const unsigned char* at) { return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8; }

// An integer of `width` bytes, least significant first, as the compare
// routines read the stored form.
int64_t ReadInteger(const unsigned char* at, uint8_t width, bool isSigned) {
  switch (width) {
    case 1: return isSigned ? static_cast<int64_t>(static_cast<int8_t>(at[0])) : at[0];
    case 2: {
      const uint16_t v = static_cast<uint16_t>(Read16(at));
      return isSigned ? static_cast<int64_t>(static_cast<int16_t>(v)) : v;
    }
    default: {
      const uint32_t v = Read32(at);
      return isSigned ? static_cast<int64_t>(static_cast<int32_t>(v)) : v;
    }
  }
}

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

// The low `bytes` bytes (at most 8) of a word.
uint64_t Mask(uint32_t bytes) { return bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1; }

int Sign(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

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

// The member's bytes in the image, placed as the general evaluator places
// them: false where it would find the image corrupt.
inline bool Locate(const Step& step, uint32_t table, const unsigned char* image, uint32_t length,
                   const unsigned char*& at, uint32_t& left) {
  const uint32_t start = ZrRecordHeader::kSize;
  uint32_t offset = step.position;
  if (step.variable) {
    if (static_cast<uint64_t>(start) + step.position + 4 > length) return false;
    offset = Read32(image + start + step.position);
  }
  if (offset < table || static_cast<uint64_t>(start) + offset >= length) return false;
  at = image + start + offset;
  left = length - start - offset;
  return true;
}

inline int Integer(const Step& step, uint32_t table, const unsigned char* image, uint32_t length) {
  const unsigned char* at = nullptr;
  uint32_t left = 0;
  if (!Locate(step, table, image, length, at, left) || left < step.width) return ZrQImageCheck::kUndecided;
  return step.truth[Sign(ReadInteger(at, step.width, step.isSigned), step.value) + 1];
}

inline int Floating(const Step& step, uint32_t table, const unsigned char* image, uint32_t length) {
  const unsigned char* at = nullptr;
  uint32_t left = 0;
  if (!Locate(step, table, image, length, at, left) || left < step.width) return ZrQImageCheck::kUndecided;
  return step.truth[FloatingOrder(ReadFloating(at, step.width), step.real) + 1];
}

inline int Bytes(const Step& step, uint32_t table, const unsigned char* image, uint32_t length) {
  const unsigned char* at = nullptr;
  uint32_t left = 0;
  if (!Locate(step, table, image, length, at, left) || left < 2) return ZrQImageCheck::kUndecided;
  // A whole current image inside the record, 8-bit characters without
  // code set, not null; anything else is measured and read by the
  // general evaluator.
  const uint32_t l = Read16(at);
  if (l < kZrStringImageLengthOverhead || l + 2 > left || at[l + 1] == 0) return ZrQImageCheck::kUndecided;
  const uint32_t codeSetAndLanguage = Read16(at + kZrStringImageCodeSet);
  if ((codeSetAndLanguage & 0xFF) != 0 || (codeSetAndLanguage >> 8) == kNullLanguage)
    return ZrQImageCheck::kUndecided;
  const uint32_t characters = l - kZrStringImageLengthOverhead;
  const unsigned char* text = at + kZrStringImageText;
  int order = 0;
  if (characters == 0 || step.characters == 0) {
    // A string without characters orders first.
    order = characters == step.characters ? 0 : (characters == 0 ? -1 : 1);
  } else {
    // Both compared as terminated texts of unsigned bytes; the constant
    // ends at its first 0x00, the member's text too.
    const uint32_t k = step.textBytes;
    const uint32_t both = std::min(characters, k);
    int bytes = 0;
    if (both <= 8 && left >= kZrStringImageText + 8) {
      // Up to eight bytes at once: the image has them (its 00 FF and what
      // follows inside the record), those past `both` masked off.
      uint64_t a = 0;
      std::memcpy(&a, text, 8);
      const uint64_t mask = both == k ? step.mask : Mask(both);
      a = __builtin_bswap64(a & mask);
      const uint64_t b = __builtin_bswap64(step.head & mask);
      bytes = a == b ? 0 : (a < b ? -1 : 1);
    } else if (both != 0) {
      bytes = std::memcmp(text, step.text, both);
    }
    if (bytes != 0) order = bytes < 0 ? -1 : 1;
    else if (characters == k) order = 0;
    else if (characters < k) order = -1;
    else order = text[k] == 0 ? 0 : 1;
  }
  return step.truth[order + 1];
}

int Eval(const Step* steps, const Step& step, uint32_t table, const unsigned char* image, uint32_t length) {
  switch (step.kind) {
    case ZrQImageCheck::kInteger: return Integer(step, table, image, length);
    case ZrQImageCheck::kFloating: return Floating(step, table, image, length);
    case ZrQImageCheck::kBytes: return Bytes(step, table, image, length);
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

int ZrQImageCheck::Evaluate(const unsigned char* image, uint32_t length) const {
  // A lone comparison, the common condition, is run here directly.
  const Step& root = steps_.front();
  if (root.kind == kBytes) return Bytes(root, table_, image, length);
  if (root.kind == kInteger) return Integer(root, table_, image, length);
  return Eval(steps_.data(), root, table_, image, length);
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
    step.value = ReadInteger(typed->image, step.width, step.isSigned);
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
  if (image[kZrStringImageCodeSet] != 0 || image[kZrStringImageLanguage] == kNullLanguage) return false;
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

