// Index key evaluation of ZrString conditions: the value (or its prefix
// before the first wildcard) becomes the key images that bound the scan,
// the upper one raised above every string that begins with a prefix and
// both normalized to the case and accent rules of the compare operation;
// the selectivity compares sort numbers of the value and the range bounds
// after the characters they share. StringEvalAndBoundOld reads and builds
// the old images of the old table.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "zrassert.h"
#include "zrevalrange.h"
#include "zrfixedvalue.h"
#include "zrimage.h"
#include "zrmemory.h"
#include "zrport.h"
#include "zrstring.h"
#include "zrstringforms.h"
#include "zrstringkey.h"
#include "zrstriter.h"
#include "zrtypeeval.h"
#include "zrtypeimage.h"
#include "zrtypetrans.h"

namespace {

const unsigned char kOrderingCodeSet = 254;
const unsigned char kTruncationMark = 0x80;
const unsigned short kRaisedOrder = 0xFFFE;
const unsigned char kRaisedByte = 0xFF;
// Scripts from this number on have no case or accent bits to normalize.
const unsigned char kFirstPlainScript = 20;
// Letter weights: bit 14 set, bit 15 clear; accent bits 7 to 11, case 12, 13.
const unsigned short kCaseBits = 0x3000;
const unsigned short kAccentBits = 0x0F80;
// The orders of a text that its sort number is built from.
const int kEstimateOrders = 16;
// A bound of this many bytes under 0x80 or 0x200 is widened.
const uint32_t kMinimalBound = 6;
// Room for one bound key and its widening.
const uint32_t kKeyRoom = ZrINDEX_MAX_KEYLEN + 2;

// A string loaded from an image: whole (length 0), or within length bytes
// of a possibly cut key.
ZrString Load(const void* image, uint32_t length, unsigned char format, bool old) {
  ZrString s;
  if (length == 0)
    StringLoad(&s, image, format, 1);
  else if (old)
    StringTranslateOld(&s, kZrFormatInMemory, 0, image, format & 0x0F, length, 1);
  else
    StringTranslate(&s, kZrFormatInMemory, 0, image, format | kZrFormatKey, length, 1);
  return s;
}

// One bound: the key (or, for code set 0, 254 and old strings, the image)
// of a string, with whether it got its closing bytes.
struct Bound {
  unsigned char key[kKeyRoom + 2] = {};
  uint32_t length = 0;
  bool whole = false;
  bool ordering = false;  // a key of ordering values
};

void BuildBound(Bound& b, const ZrString& s, unsigned char format, uint32_t room, bool old) {
  const unsigned char keyFormat = format | kZrFormatKey;
  const unsigned char codeSet = ZrResolveKeyCodeSet(s.GetCodeSet(), keyFormat);
  if (!old && codeSet != 0 && codeSet != kOrderingCodeSet) {
    bool whole = false;
    b.length = ZrWriteStringKey(b.key, room, s.StrGet(), codeSet, s.GetLanguage(),
                                kZrFormatInMemory, false, keyFormat, &whole);
    b.whole = whole;
    b.ordering = true;
    return;
  }
  const uint32_t full = old ? StringSizeGetOld(&s, kZrFormatInMemory, format, 1)
                            : StringSizeGet(&s, kZrFormatInMemory, format & ~kZrFormatKey, 1);
  b.length = old ? StringTranslateOld(b.key, keyFormat, room, &s, kZrFormatInMemory, 0, 1)
                 : StringTranslate(b.key, keyFormat, room, &s, kZrFormatInMemory, 0, 1);
  b.whole = b.length == full;
  b.ordering =
      !old && b.length > kZrStringImageCodeSet && b.key[kZrStringImageCodeSet] == kOrderingCodeSet;
}

// Sets L to the bound's length (the old image counts the same way).
void UpdateLength(Bound& b, unsigned char format) {
  ZrWriteShort(b.key, static_cast<uint16_t>(b.length - 2), format);
}

// Raises the end of an upper bound above every string that begins with it:
// the closing (or last) order value becomes 0xFFFE, and without a code set
// the byte after the characters (or the last one) becomes 0xFF; a bound
// without any becomes one character longer for it.
void Raise(Bound& b, unsigned char format, bool old) {
  const uint32_t header = old ? kZrOldStringImageTexts : kZrStringImageText;
  const uint32_t width = b.ordering ? 2 : 1;
  uint32_t at;
  if (b.ordering || !b.whole) {
    if (b.length >= header + width) {
      at = b.length - width;
    } else {
      at = b.length;
      b.length += width;
    }
  } else {
    // A whole plain image: its 0x00 after the characters (before the 0xFF
    // of a current image).
    at = old ? b.length - 1 : b.length - 2;
  }
  if (b.ordering)
    ZrWriteShort(b.key + at, kRaisedOrder, format);
  else
    b.key[at] = kRaisedByte;
  UpdateLength(b, format);
}

// A minimal bound under 0x80 or 0x200 takes one more raised character.
void Widen(Bound& b, unsigned char format) {
  if (b.ordering) {
    ZrWriteShort(b.key + b.length, kRaisedOrder, format);
    b.length += 2;
  } else {
    b.key[b.length++] = kRaisedByte;
    b.key[b.length++] = kRaisedByte;
  }
  UpdateLength(b, format);
}

// The letters of a key of a language below 20 take the case and accent
// bits that the operation ignores at their least (lower bound) or most
// (upper bound), so that the scan covers every variant.
void Normalize(Bound& b, unsigned short cmpOp, unsigned char format, bool upper) {
  if (!b.ordering) return;
  if ((b.key[kZrStringImageLanguage] & ~kTruncationMark) >= kFirstPlainScript) return;
  const unsigned short mask = ((cmpOp & ZR_CMP_IGNORE_CASE) != 0 ? kCaseBits : 0) |
                              ((cmpOp & ZR_CMP_IGNORE_ACCENTS) != 0 ? kAccentBits : 0);
  if (mask == 0) return;
  for (uint32_t at = kZrStringImageText; at + 2 <= b.length; at += 2) {
    uint16_t w = ZrReadShort(b.key + at, format);
    if ((w & 0xC000) != 0x4000) continue;
    w = upper ? (w | mask) : (w & ~mask);
    ZrWriteShort(b.key + at, w, format);
  }
}

// Records the bound as the lower or upper image, in a block of even size.
void Record(char*& image, uint8_t& length, const Bound& b) {
  if (b.length > ZrINDEX_MAX_KEYLEN) {
    ZARN_assert("ZrINDEX_MAX_KEYLEN", "src\\zrtypevl", __LINE__);
    return;
  }
  const size_t bytes = (b.length + 1) & ~size_t{1};
  char* block = static_cast<char*>(zrport::Allocate(bytes));
  if (block == nullptr) {
    ZrCallMemoryHandler(bytes);
    return;
  }
  std::memset(block, 0, bytes);
  std::memcpy(block, b.key, b.length);
  image = block;
  length = static_cast<uint8_t>(b.length);
}

// ---- Selectivity

bool Plain(const ZrString& s) { return s.GetCodeSet() == 0; }

ZrStringIterator IteratorOf(const ZrString& s) {
  return ZrStringIterator(s.StrGet(), s.GetCodeSet(), s.GetLanguage(), kZrFormatInMemory);
}

// The characters (bytes without a code set, orders with one) that the
// three strings share from their start.
int Shared(const ZrString& a, const ZrString& b, const ZrString& c) {
  if (Plain(a) != Plain(b) || Plain(a) != Plain(c)) return 0;
  int shared = 0;
  if (Plain(a)) {
    const char* x = a.StrGet();
    const char* y = b.StrGet();
    const char* z = c.StrGet();
    while (x[shared] != 0 && x[shared] == y[shared] && x[shared] == z[shared]) ++shared;
    return shared;
  }
  ZrStringIterator x = IteratorOf(a);
  ZrStringIterator y = IteratorOf(b);
  ZrStringIterator z = IteratorOf(c);
  for (;;) {
    const unsigned short w = x.GetNextOrder(1);
    if (w == 0 || w != y.GetNextOrder(1) || w != z.GetNextOrder(1)) return shared;
    ++shared;
  }
}

// The sort number of a string after its first `skip` characters.
double Estimate(const ZrString& s, int skip) {
  ZrStringIterator it = IteratorOf(s);
  for (int i = 0; i < skip; ++i) {
    if (Plain(s))
      ++it;
    else
      it.GetNextOrder(1);
  }
  return StringPositionEstimate(it, kEstimateOrders);
}

int Compared(const ZrString& a, const ZrString& b, unsigned short cmpOp) {
  return ZrStrCmp(a.GetCodeSet(), a.GetLanguage(), a.StrGet(), b.GetCodeSet(), b.GetLanguage(),
                  b.StrGet(), cmpOp, -1, kZrFormatInMemory, nullptr);
}

bool Matches(const ZrString& a, const ZrString& b, unsigned short cmpOp) { return Compared(a, b, cmpOp) == 0; }

// Whether a key of the range may satisfy the operator by the exact
// comparison: the sort numbers weigh only a few characters, and strings
// that differ further on get one number.
bool Reachable(const ZrString& value, const ZrString& lower, const ZrString& upper, unsigned short op,
               unsigned short cmpOp) {
  if ((op & ZR_EVAL_PREFIX) != 0) return false;
  if ((op & ZR_EVAL_GREATER) != 0 && Compared(value, upper, cmpOp) < 0) return true;
  if ((op & ZR_EVAL_LESS) != 0 && Compared(value, lower, cmpOp) > 0) return true;
  return (op & ZR_EVAL_EQUAL) != 0 && Compared(lower, value, cmpOp) <= 0 && Compared(value, upper, cmpOp) <= 0;
}

float Selectivity(const ZrIdxBounds* range, unsigned short op, unsigned short cmpOp,
                  const ZrString& value, unsigned char format, bool old) {
  const ZrString lower = Load(range->lower, range->lowerLength, format, old);
  const ZrString upper = Load(range->upper, range->upperLength, format, old);
  const int shared = Shared(value, lower, upper);
  const double v = Estimate(value, shared);
  const double lo = Estimate(lower, shared);
  const double hi = Estimate(upper, shared);
  const double step = Plain(value) ? 0x80 : 0x100000;
  double measure = RangeMeasure(op, v, v, lo, hi, step);
  if (measure == 0 && (Matches(value, lower, cmpOp) || Matches(value, upper, cmpOp))) {
    if (((op & ZR_EVAL_LESS) && v <= lo) || ((op & ZR_EVAL_GREATER) && v <= hi) ||
        ((op & ZR_EVAL_EQUAL) && lo < v && v < hi))
      measure = step;
  }
  // A possible match never weighs 0, which reads as an empty range.
  if (measure == 0 && Reachable(value, lower, upper, op, cmpOp)) measure = step;
  return ZrSelectivity(measure, hi - lo + step - 1, false);
}

float EvalString(ZrIdxBounds* range, unsigned short& flags, const void* value, unsigned char format,
                 ZrIdxBounds* scanBounds, bool old) {
  unsigned short op = flags & ZR_EVAL_OPERATOR_MASK;
  const unsigned short cmpOp = flags & ZR_EVAL_CMPOP_MASK;
  const ZrString v = Load(value, 0, format, old);
  // The prefix: the characters before the first wildcard, or all of a key
  // that was cut when it was built.
  int prefix = -1;
  if ((cmpOp & ZR_CMP_NO_WILDCARDS) == 0) {
    int offset = 0;
    prefix = WildcardPosition(v.GetCodeSet(), v.GetLanguage(), v.StrGet(), 0, -1, offset,
                              kZrFormatInMemory);
  }
  if (v.GetCodeSet() == kOrderingCodeSet && (v.GetLanguage() & kTruncationMark) != 0 &&
      (v.GetLanguage() & ~kTruncationMark) != 1)
    prefix = v.Len();
  if (prefix >= 0) {
    op |= ZR_EVAL_PREFIX;
    flags |= ZR_EVAL_PREFIX;
  }
  if (scanBounds == nullptr) return 0.0f;
  const ZrString p = prefix < 0    ? v
                     : prefix == 0 ? ZrString(v.GetCodeSet(), v.GetLanguage())
                                   : v.Copy(0, static_cast<short>(prefix));
  const bool widen = (cmpOp & (ZR_CMP_IGNORE_BLANKS | ZR_CMP_IGNORE_SYMBOLS)) != 0;
  if (scanBounds->lower == nullptr && !(op & ZR_EVAL_LESS)) {
    Bound b;
    BuildBound(b, p, format, ZrINDEX_MAX_KEYLEN, old);
    Normalize(b, cmpOp, format, false);
    Record(scanBounds->lower, scanBounds->lowerLength, b);
  }
  if (scanBounds->upper == nullptr && !(op & ZR_EVAL_GREATER)) {
    Bound b;
    BuildBound(b, p, format, ZrINDEX_MAX_KEYLEN, old);
    // A prefix (a leading wildcard too) and the blank- or symbol-blind
    // conditions reach up to every string that begins with the bound.
    if (prefix >= 0 || widen) Raise(b, format, old);
    if (widen && b.length == kMinimalBound) Widen(b, format);
    Normalize(b, cmpOp, format, true);
    Record(scanBounds->upper, scanBounds->upperLength, b);
  }
  if (range == nullptr || range->lower == nullptr || range->upper == nullptr) return 0.0f;
  // A pattern that begins with a wildcard selects the whole range.
  if (prefix == 0) return 1.0f;
  return Selectivity(range, op, cmpOp, prefix < 0 ? v : p, format, old);
}

}  // namespace

float StringEvalAndBound(ZrIdxBounds* range, unsigned short& flags, const void* value,
                         unsigned char format, uint32_t count, ZrIdxBounds* scanBounds, bool old) {
  (void)count;
  return EvalString(range, flags, value, format, scanBounds, old);
}

ZR_EVAL_ROUTINE(StringEvalAndBound) {
  return StringEvalAndBound(range, flags, value, format, count, scanBounds, false);
}

ZR_EVAL_ROUTINE(StringEvalAndBoundOld) {
  return StringEvalAndBound(range, flags, value, format, count, scanBounds, true);
}
