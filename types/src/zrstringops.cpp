// Comparison and hashing of ZrString values in memory and on their stored
// images: StringCompare and StringHash of the current table, StringCompareOld
// and StringHashOld of the old one. Images may be cut by their caller's
// length (index keys cut at the key length); the compare then limits the
// string comparison to what is there and reports 2101 when that did not
// decide, and ordering-form keys carry the truncation mark 0x80 in their
// language byte.
#include <algorithm>
#include <cstdint>

#include "zrerrcodes.h"
#include "zrfixedvalue.h"
#include "zrstring.h"
#include "zrstringview.h"
#include "zrtypecmp.h"
#include "zrtypehash.h"

namespace {

const unsigned char kOrderingCodeSet = 254;
const unsigned char kTruncationMark = 0x80;
// A cut image with this many character bytes or more is not compared.
const uint32_t kLongestCutCompare = 254;
// A cut image leaving more than this many character bytes is not hashed.
const uint32_t kLongestCutHash = 253;
// An element step that leaves this many bytes or fewer ends an array compare.
const uint64_t kShortestNextImage = 4;

bool Wildcards(unsigned short cmpOp) { return (cmpOp & (ZR_CMP_NO_WILDCARDS | ZR_CMP_PLAIN)) == 0; }

// A whole current image of 8-bit characters carries its own 0x00 right
// behind them: the comparison reads the characters where they lie, as it
// would read a terminated copy of them.
bool TerminatedInPlace(const ZrStringView& v) {
  return v.cut == 0 && !v.old && v.Width() == 1 && v.bytes > 0 && v.text != nullptr && v.text[v.bytes] == 0;
}

// Steps 4 to 7: one pair of strings, both read into terminated texts.
int32_t CompareOne(const ZrStringView& a, const char* text1, const ZrStringView& b,
                   const char* text2, unsigned short cmpOp, unsigned char byteOrder, int& status) {
  unsigned char language1 = a.language;
  unsigned char language2 = b.language;
  int cut = (a.cut != 0 ? 1 : 0) | (b.cut != 0 ? 2 : 0);
  if (a.codeSet == kOrderingCodeSet && (language1 & kTruncationMark) != 0) {
    language1 &= ~kTruncationMark;
    status = kZrNotComparable;
  }
  if (b.codeSet == kOrderingCodeSet && (language2 & kTruncationMark) != 0) {
    language2 &= ~kTruncationMark;
    status = kZrNotComparable;
    if (Wildcards(cmpOp)) cut |= 2;
  }
  const uint32_t chars1 = a.Characters();
  const uint32_t chars2 = b.Characters();
  const bool blind = (cmpOp & ZR_CMP_IGNORE_BLANKS) != 0;
  int32_t limit = -1;
  if (cut != 0) {
    int star = -1;
    if (Wildcards(cmpOp)) {
      int offset = 0;
      star = WildcardPosition(b.codeSet, language2, text2, 1, static_cast<int>(chars2), offset,
                              byteOrder);
    }
    if (star >= 0) {
      const uint32_t m = static_cast<uint32_t>(star);
      limit = static_cast<int32_t>(std::min(chars1, m));
      const bool trailingStar = cut <= 1 && !blind && m + 1 == chars2 && chars1 >= m;
      if (!trailingStar) status = kZrNotComparable;
    } else if (cut == 1) {
      limit = static_cast<int32_t>(chars1);
      if (chars2 >= chars1 || blind) status = kZrNotComparable;
    } else if (cut == 2) {
      limit = static_cast<int32_t>(chars2);
      if (chars1 >= chars2 || blind) status = kZrNotComparable;
    } else {
      limit = static_cast<int32_t>(std::min(chars1, chars2));
      status = kZrNotComparable;
    }
  }
  int32_t result;
  int partial = 0;
  if (chars1 == 0 || chars2 == 0) {
    // An operand without characters orders first; two such are equal.
    result = chars1 == chars2 ? 0 : (chars1 == 0 ? -1 : 1);
  } else {
    result = ZrStrCmp(a.codeSet, language1, text1, b.codeSet, language2, text2, cmpOp,
                      static_cast<short>(limit), byteOrder, &partial);
  }
  if (cut != 0 && result == 0) {
    // A tie within the limit of strings of different lengths.
    if (cut == 1 && limit == static_cast<int32_t>(chars2) && a.FullCharacters() != chars2)
      result = 1;
    else if (cut == 2 && limit == static_cast<int32_t>(chars1) && b.FullCharacters() != chars1)
      result = -1;
  }
  if (cut != 0 && blind) result = partial;
  return result;
}

// One pair of views, compared where their texts lie when both are closed
// there (or in memory), else from terminated copies; false when no copy
// could be made (status set).
bool ComparePair(const ZrStringView& a, const ZrStringView& b, bool inMemory, unsigned short cmpOp,
                 unsigned char byteOrder, int& status, int32_t& result) {
  if (inMemory || (TerminatedInPlace(a) && TerminatedInPlace(b))) {
    result = CompareOne(a, a.text, b, b.text, cmpOp, byteOrder, status);
    return true;
  }
  ZrScratchText text1(a.text, a.bytes);
  ZrScratchText text2(b.text, b.bytes);
  if (text1.Text() == nullptr || text2.Text() == nullptr) {
    status = ERR_ZR_OUT_OF_MEMORY;
    result = 0;
    return false;
  }
  result = CompareOne(a, text1.Text(), b, text2.Text(), cmpOp, byteOrder, status);
  return true;
}

int32_t CompareStrings(unsigned char format, uint32_t len1, const void* data1, uint32_t len2,
                       const void* data2, unsigned short cmpOp, uint32_t count, int& status,
                       bool cutIsOld) {
  status = 0;
  if (count == 0) return 0;
  if (cmpOp == ZR_CMP_DEFAULT) cmpOp = ZrString::GetDefaultCmpOp();
  int32_t result = 0;
  // The common stored case, one whole current string on each side, read
  // without the operand readers.
  ZrStringView a;
  ZrStringView b;
  if (count == 1 && ZrStringOperand::ReadWholeCurrent(data1, len1, format, a) &&
      ZrStringOperand::ReadWholeCurrent(data2, len2, format, b)) {
    ComparePair(a, b, false, cmpOp, format & kZrFormatIntOrderMask, status, result);
    return result;
  }
  ZrStringOperand one(data1, len1, format, cutIsOld);
  ZrStringOperand two(data2, len2, format, cutIsOld);
  for (uint32_t i = 1;; ++i) {
    if (!one.Read(a) || !two.Read(b)) {
      status = kZrNotComparable;
      break;
    }
    if ((a.cut != 0 && a.bytes >= kLongestCutCompare) ||
        (b.cut != 0 && b.bytes >= kLongestCutCompare)) {
      status = ERR_ZR_NOT_IMPLEMENTED;
      return -1;
    }
    if (!ComparePair(a, b, one.InMemory(), cmpOp, one.ByteOrder(), status, result)) return 0;
    if (result != 0 || status != 0 || i == count) break;
    one.Next();
    two.Next();
    if (one.Remaining() <= kShortestNextImage || two.Remaining() <= kShortestNextImage) {
      status = kZrNotComparable;
      break;
    }
  }
  return result;
}

uint32_t HashStrings(unsigned char format, uint32_t length, const void* values, uint32_t count,
                     int& code, bool cutIsOld) {
  code = 0;
  uint32_t h = 0;
  ZrStringOperand operand(values, length, format, cutIsOld);
  const unsigned char byteOrder = operand.ByteOrder();
  for (uint32_t i = 0; i < count; ++i, operand.Next()) {
    ZrStringView v;
    if (!operand.Read(v)) {
      code = kZrNotComparable;
      break;
    }
    unsigned char language = v.language;
    if (v.codeSet == kOrderingCodeSet) language &= ~kTruncationMark;
    if (operand.InMemory()) {
      h ^= HashString(v.codeSet, language, v.text, -1, byteOrder);
      continue;
    }
    if (v.cut == 2 && v.bytes > kLongestCutHash) {
      code = ERR_ZR_NOT_IMPLEMENTED;
      return 0;
    }
    ZrScratchText text(v.text, v.bytes);
    if (text.Text() == nullptr) {
      code = ERR_ZR_OUT_OF_MEMORY;
      return 0;
    }
    // A whole image (its 0x00 inside) is hashed to its end; a cut one over
    // the characters inside.
    const bool whole = v.cut == 0 || (v.cut == 1 && !v.old);
    const short n = whole ? -1 : static_cast<short>(v.Characters());
    h ^= HashString(v.codeSet, language, text.Text(), n, byteOrder);
  }
  return h * kZrHashMultiplier;
}

}  // namespace

ZR_COMPARE_ROUTINE(StringCompare) {
  return CompareStrings(format, len1, data1, len2, data2, cmpOp, count, status, false);
}

ZR_COMPARE_ROUTINE(StringCompareOld) {
  return CompareStrings(format, len1, data1, len2, data2, cmpOp, count, status, true);
}

ZR_HASH_ROUTINE(StringHash) { return HashStrings(format, length, values, count, code, false); }

ZR_HASH_ROUTINE(StringHashOld) { return HashStrings(format, length, values, count, code, true); }
