// Comparison, hashing, translation and index key evaluation of the legacy
// strings ZrIString and ZrCaseIString: one header (marker, 16-bit total T)
// and terminated 8-bit texts, compared by the legacy collation of each
// class, the second operand a pattern unless the compare operation forbids
// wildcards. Key images hold the texts in the legacy collation form.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zrerrcodes.h"
#include "zrfixedtrans.h"
#include "zrfixedvalue.h"
#include "zristring.h"
#include "zrlegacyforms.h"
#include "zrstring.h"
#include "zrstringview.h"
#include "zrtypecmp.h"
#include "zrtypeeval.h"
#include "zrtypehash.h"
#include "zrtypeimage.h"
#include "zrtypemgr.h"
#include "zrtypescan.h"
#include "zrtypetrans.h"

namespace {

// A cut second operand of more bytes than this is not compared.
const uint32_t kLongestCutPattern = 253;
// The starting marker of a translated key image; WriteKeyImage adds the bits of a source image's
// own marker to it.
const unsigned char kKeyMarkerBits = 0xC0;

bool InMemory(unsigned char format) { return (format & kZrFormatInMemory) != 0; }

uint16_t ReadTotal(const unsigned char* image, unsigned char format) {
  return ZrReadShort(image + kZrLegacyImageTotal, format);
}

// One text of a legacy operand.
struct LegacyText {
  // Points into the operand's data and has no terminator when `cut` is true, which is why callers
  // copy it into a ZrScratchText before using it as a C string.
  const char* text = nullptr;
  uint32_t bytes = 0;       // bytes of the text inside the data
  bool cut = false;         // the data end inside the text
  unsigned char flags = 0;  // ZR_ISTRING_COLLATION_FORM when in collation form
};

// The texts of an operand: legacy values in memory, or an image whose texts
// are read within min(T, length - 3) bytes.
template <class Legacy>
class LegacyOperand {
 public:
  // A length of 0 means that the length is not known, and T alone then bounds the texts. A length
  // from 1 up to less than the header leaves nothing to read, so the first Read gives false. With
  // T = 20 and length 10 the texts end after 7 bytes.
  LegacyOperand(const void* data, uint32_t length, unsigned char format)
      : data_(static_cast<const char*>(data)), inMemory_(InMemory(format)) {
    if (inMemory_) return;
    const auto* image = reinterpret_cast<const unsigned char*>(data_);
    if (length != 0 && length < kZrLegacyImageHeader) {
      end_ = 0;
      return;
    }
    // One marker covers the whole image, so its form is worked out once here; values in memory
    // carry their own flags, which Read fetches for each.
    flags_ = (image[kZrLegacyImageMarker] & kZrLegacyMarkerCollation) != 0
                 ? ZR_ISTRING_COLLATION_FORM
                 : 0;
    const uint32_t total = ReadTotal(image, format);
    end_ = length != 0 ? std::min(total, length - kZrLegacyImageHeader) : total;
    position_ = 0;
  }

  // The text at the position; false when none of it is inside.
  bool Read(LegacyText& t) {
    t = LegacyText();
    if (inMemory_) {
      // In memory the position counts elements, in an image it counts bytes; step_ holds the
      // matching unit for Next. There is no end test on this path, so the caller must stop after
      // count values.
      const Legacy& value = reinterpret_cast<const Legacy*>(data_)[position_];
      // A value without a text pointer is read as an empty text, so callers can take a null from
      // ZrScratchText as a failed allocation.
      t.text = value.StrGet() != nullptr ? value.StrGet() : "";
      t.bytes = value.Len();
      t.flags = value.GetFormFlags();
      step_ = 1;
      return true;
    }
    if (position_ >= end_) return false;
    const char* text = data_ + kZrLegacyImageTexts + position_;
    // With end 6 over "abc", 0x00, "de", the first text has 3 bytes and a step of 4. The second
    // starts at 4, has 2 bytes and no terminator, and is marked cut.
    const void* zero = std::memchr(text, 0, end_ - position_);
    t.text = text;
    t.flags = flags_;
    if (zero != nullptr) {
      t.bytes = static_cast<uint32_t>(static_cast<const char*>(zero) - text);
      step_ = t.bytes + 1;
    } else {
      t.bytes = end_ - position_;
      t.cut = true;
      // No terminator is stepped over, so the position lands exactly on the end and the following
      // Read gives false.
      step_ = t.bytes;
    }
    return true;
  }
  // Relies on the step left by the last Read; without a Read in between it would move by the old
  // step again.
  void Next() { position_ += step_; }
  bool InMemoryValues() const { return inMemory_; }

 private:
  const char* data_;
  bool inMemory_;
  unsigned char flags_ = 0;
  uint32_t end_ = 0;
  uint32_t position_ = 0;
  uint32_t step_ = 0;
};

// The unnamed first parameter only selects the overload: CompareTexts passes a null pointer of the
// class, and it is not followed.
int Match(const ZrIString*, const char* pattern, const char* text, unsigned char patternFlags,
          unsigned char textFlags) {
  return IStringPatternMatch(pattern, text, patternFlags, textFlags);
}

int Match(const ZrCaseIString*, const char* pattern, const char* text, unsigned char patternFlags,
          unsigned char textFlags) {
  return CaseIStringPatternMatch(pattern, text, patternFlags, textFlags);
}

// The collation bytes of the first n characters of a text (n bytes of a
// text already in collation form).
template <class Legacy>
uint32_t CollationSteps(const char* text, uint32_t n, unsigned char flags) {
  if ((flags & ZR_ISTRING_COLLATION_FORM) != 0) return n;
  // CollationLength needs a terminated text, so the prefix is copied and closed. Its result is the
  // number of collation bytes, which need not equal n.
  std::vector<char> prefix(text, text + n);
  prefix.push_back(0);
  return Legacy::CollationLength(prefix.data());
}

// Reduces strcmp, whose result may be any negative or positive number, to -1, 0 or 1.
int32_t ByteOrder(const char* a, const char* b) {
  const int c = std::strcmp(a, b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Steps 2 and 3 for one pair of terminated texts.
template <class Legacy>
int32_t CompareTexts(const LegacyText& one, const char* text1, const LegacyText& two,
                     const char* text2, unsigned short cmpOp, int& status) {
  const bool cut = one.cut || two.cut;
  // A cut operand is compared over the collation bytes of what is there.
  uint32_t limit = 0;
  if (cut) {
    // A complete side gets UINT32_MAX so that the minimum picks the cut one: a first text cut
    // after 5 collation bytes against a complete second gives limit 5.
    const uint32_t a = one.cut ? CollationSteps<Legacy>(text1, one.bytes, one.flags) : UINT32_MAX;
    const uint32_t b = two.cut ? CollationSteps<Legacy>(text2, two.bytes, two.flags) : UINT32_MAX;
    // At least 1, because a limit of 0 is what two complete texts pass to Compare, and it stands
    // for no limit.
    limit = std::max<uint32_t>(1, std::min(a, b));
  }
  // Here the collation alone decides, with no byte comparison for ties. A cut operand still yields
  // an order, but the status tells the caller that it rests on a part of the text.
  if ((cmpOp & (ZR_CMP_NO_WILDCARDS | ZR_CMP_PLAIN)) != 0) {
    if (cut) status = kZrNotComparable;
    return Legacy::Compare(text1, text2, limit, one.flags, two.flags);
  }
  const int wildcard = FirstWildcardPosition(text2, two.flags);
  if (wildcard >= 0) {
    // A text already in collation form has no plain characters to set against the pattern. The
    // lone "*" is exempt, since it matches whatever the text holds.
    if ((one.flags & ZR_ISTRING_COLLATION_FORM) != 0 && std::strcmp(text2, "*") != 0)
      status = kZrNotComparable;
    if (cut) status = kZrNotComparable;
    if (Match(static_cast<const Legacy*>(nullptr), text2, text1, two.flags, one.flags)) return 0;
    // Without a match the order comes from the part before the first wildcard. Against "ab*" the
    // text "abc" matches, while one that differs within "ab" is ordered by that difference.
    const uint32_t steps =
        CollationSteps<Legacy>(text2, static_cast<uint32_t>(wildcard), two.flags);
    const int32_t order =
        steps == 0 ? 0 : Legacy::Compare(text1, text2, steps, one.flags, two.flags);
    // The prefixes agree but the pattern did not match; the result must not be 0, so the first
    // text counts as greater.
    return order != 0 ? order : 1;
  }
  if (cut) status = kZrNotComparable;
  const int32_t order = Legacy::Compare(text1, text2, limit, one.flags, two.flags);
  // Texts that the collation holds equal are told apart by their bytes, so 0 means identical texts
  // here. For cut texts the bytes are incomplete and the collation order stands.
  return order != 0 || cut ? order : ByteOrder(text1, text2);
}

template <class Legacy>
int32_t CompareLegacy(unsigned char format, uint32_t len1, const void* data1, uint32_t len2,
                      const void* data2, unsigned short cmpOp, uint32_t count, int& status) {
  status = 0;
  // Needed before the loop, which runs at least once and leaves at i == count: starting from 1 it
  // would not meet a count of 0.
  if (count == 0) return 0;
  // Resolved once, so all pairs of this call are compared under the same operation.
  if (cmpOp == ZR_CMP_DEFAULT) cmpOp = ZrString::GetDefaultCmpOp();
  LegacyOperand<Legacy> one(data1, len1, format);
  LegacyOperand<Legacy> two(data2, len2, format);
  int32_t result = 0;
  for (uint32_t i = 1;; ++i) {
    LegacyText a;
    LegacyText b;
    // An operand ran out before count texts were read. Earlier pairs were equal, or the loop would
    // have ended, so the result is still 0 and the status carries the message.
    if (!one.Read(a) || !two.Read(b)) {
      status = kZrNotComparable;
      break;
    }
    if (b.cut && b.bytes > kLongestCutPattern) {
      status = ERR_ZR_NOT_IMPLEMENTED;
      return -1;
    }
    // Terminated copies, because a cut text runs up to the end of the data without a 0x00.
    ZrScratchText text1(a.text, a.bytes);
    ZrScratchText text2(b.text, b.bytes);
    if (text1.Text() == nullptr || text2.Text() == nullptr) {
      status = ERR_ZR_OUT_OF_MEMORY;
      return 0;
    }
    result = CompareTexts<Legacy>(a, text1.Text(), b, text2.Text(), cmpOp, status);
    // The first pair that differs or sets a status decides; later texts are reached only while all
    // before them are equal.
    if (result != 0 || status != 0 || i == count) break;
    one.Next();
    two.Next();
  }
  return result;
}

// ---- Translation

// Into the key form: the texts in collation form, cut to the destination,
// closed with 0x00; the marker takes 0xC0.
template <class Legacy>
uint32_t WriteKeyImage(unsigned char* destination, uint32_t size, const void* source,
                       unsigned char sourceFormat, uint32_t sourceSize, unsigned char format,
                       uint32_t count) {
  // The smallest key image is the header and one terminator; with less room nothing is written and
  // 0 is returned.
  if (size < kZrLegacyImageHeader + 1) return 0;
  // Clears the bytes beyond the texts too. This happens before the source is read, so the source
  // must not overlap the destination.
  std::memset(destination, 0, size);
  unsigned char marker = kKeyMarkerBits;
  LegacyOperand<Legacy> operand(source, InMemory(sourceFormat) ? 0 : sourceSize, sourceFormat);
  // Bits that the source marker already has are kept beside the key bits.
  if (!InMemory(sourceFormat)) marker |= static_cast<const unsigned char*>(source)[0];
  // The room for texts keeps one byte for the closing 0x00.
  const uint32_t room = size - kZrLegacyImageHeader;
  uint32_t written = 0;
  for (uint32_t i = 0; i < count && written < room; ++i, operand.Next()) {
    LegacyText t;
    if (!operand.Read(t)) break;
    ZrScratchText text(t.text, t.bytes);
    if (text.Text() == nullptr) break;
    char* to = reinterpret_cast<char*>(destination) + kZrLegacyImageTexts + written;
    if ((t.flags & ZR_ISTRING_COLLATION_FORM) != 0) {
      // The terminator is copied with the text while there is room. With room 10, 6 bytes written
      // and a text of 5, n is min(6, 4) = 4 and the image is full.
      const uint32_t n = std::min(t.bytes + 1, room - written);
      std::memcpy(to, text.Text(), n);
      written += n;
    } else {
      written += Legacy::ToCollationForm(to, text.Text(), room - written);
    }
  }
  // A full image may have lost its last terminator, so the last byte is overwritten; in the case
  // of 4 copied bytes, 3 of the text remain.
  if (written == room) destination[kZrLegacyImageTexts + written - 1] = 0x00;
  destination[kZrLegacyImageMarker] = marker;
  ZrWriteShort(destination + kZrLegacyImageTotal, written, format);
  return written + kZrLegacyImageHeader;
}

// Chooses among four paths by the two formats: memory to memory, image to memory, anything to a
// key image, and otherwise to a plain image. The result is a byte count, and 0 also stands for a
// failed bounded load. The store, load and size routines are passed in because each class has its
// own.
template <class Legacy>
uint32_t TranslateLegacy(void* destination, unsigned char destinationFormat,
                         uint32_t destinationSize, const void* source, unsigned char sourceFormat,
                         uint32_t sourceSize, uint32_t count, ZrTypeStoreFunc store,
                         ZrTypeLoadFunc load, ZrTypeSizeGetFunc sizeGet,
                         int32_t (*loadBounded)(void*, const void*, uint32_t, unsigned char,
                                                uint32_t)) {
  auto* to = static_cast<unsigned char*>(destination);
  if (InMemory(destinationFormat)) {
    if (InMemory(sourceFormat)) {
      for (uint32_t i = 0; i < count; ++i)
        static_cast<Legacy*>(destination)[i] = static_cast<const Legacy*>(source)[i];
      return count * sizeof(Legacy);
    }
    // A size of 0 means unknown, so only the load without a bound can be used.
    if (sourceSize == 0) return load(destination, source, sourceFormat, count);
    const int32_t read = loadBounded(destination, source, sourceSize, sourceFormat, count);
    return read < 0 ? 0 : static_cast<uint32_t>(read);
  }
  if ((destinationFormat & kZrFormatKey) != 0)
    return WriteKeyImage<Legacy>(to, destinationSize, source, sourceFormat, sourceSize,
                                 destinationFormat, count);
  if (InMemory(sourceFormat)) {
    const uint32_t needed = sizeGet(source, kZrFormatInMemory, destinationFormat, count);
    // The store routine takes no size, so ZrStoreWithin receives the size needed beside the room
    // and runs the store through the callback.
    return ZrStoreWithin(to, destinationSize, needed, [&](unsigned char* image) {
      store(image, source, destinationFormat, count);
    });
  }
  // Image to image copies the bytes as they are. From 12 bytes into 20, 12 are copied, the other 8
  // are zero and 12 is returned; a smaller destination gets a cut image.
  const uint32_t n = std::min(destinationSize, sourceSize);
  if (destinationSize > sourceSize) std::memset(to, 0, destinationSize);
  std::memmove(to, source, n);
  return n;
}

// ---- Index key evaluation

// A number that grows with the order of the first four collation bytes.
double LegacyNumber(const unsigned char* form, uint32_t bytes, unsigned char fill) {
  // Reads four bytes as base 256 digits, with `fill` for those beyond the text. Bytes 0x41 0x42
  // give 1094844416 with fill 0 and 1094909951 with fill 0xFF. Values stay below 2^32, which a
  // double holds exactly.
  double value = 0;
  for (uint32_t i = 0; i < 4; ++i) value = value * 256 + (i < bytes ? form[i] : fill);
  return value;
}

// The collation form of a text (its first n characters).
template <class Legacy>
std::vector<char> CollationOf(const char* text, uint32_t n, unsigned char flags) {
  // The result ends with its terminator on both paths, so the caller takes size() - 1 as the
  // number of collation bytes.
  std::vector<char> plain(text, text + n);
  plain.push_back(0);
  if ((flags & ZR_ISTRING_COLLATION_FORM) != 0) return plain;
  std::vector<char> form(Legacy::CollationLength(plain.data()) + 1);
  // The buffer was sized for the whole form and its terminator just above, so 0 is passed in place
  // of a room.
  Legacy::ToCollationForm(form.data(), plain.data(), 0);
  return form;
}

// The collation bytes of the first text of a bound image (or null).
std::vector<char> BoundText(const char* image, uint32_t length) {
  std::vector<char> text;
  // A missing bound or one without text bytes gives an empty vector, which LegacyNumber turns into
  // 0. Unlike CollationOf, the result has no terminator.
  if (image == nullptr || length <= kZrLegacyImageHeader) return text;
  const char* at = image + kZrLegacyImageTexts;
  const uint32_t room = length - kZrLegacyImageHeader;
  const void* zero = std::memchr(at, 0, room);
  const uint32_t n =
      zero != nullptr ? static_cast<uint32_t>(static_cast<const char*>(zero) - at) : room;
  text.assign(at, at + n);
  return text;
}

// Uses only the first text of the value: it builds a key image from it for the scan, then
// estimates which share of the range the operator selects. The value is read with length 0, so an
// image is bounded by its T.
template <class Legacy>
float EvalLegacy(ZrIdxBounds* range, unsigned short& flags, const void* value, unsigned char format,
                 uint32_t, ZrIdxBounds* scanBounds) {
  const unsigned short op = flags & ZR_EVAL_OPERATOR_MASK;
  LegacyOperand<Legacy> operand(value, 0, format);
  LegacyText t;
  if (!operand.Read(t)) return 0.0f;
  ZrScratchText text(t.text, t.bytes);
  if (text.Text() == nullptr) return 0.0f;
  const int wildcard = FirstWildcardPosition(text.Text(), t.flags);
  // Only the characters before the first wildcard are fixed, so the bound is built from them
  // alone.
  const uint32_t n = wildcard >= 0 ? static_cast<uint32_t>(wildcard) : t.bytes;
  const std::vector<char> form = CollationOf<Legacy>(text.Text(), n, t.flags);
  const uint32_t formBytes = static_cast<uint32_t>(form.size()) - 1;
  // The bound: the key marker, T and the collation form, cut to the key
  // length and closed with 0x00.
  const uint32_t textBytes = std::min(formBytes + 1, ZrINDEX_MAX_KEYLEN - kZrLegacyImageHeader);
  std::vector<unsigned char> bound(kZrLegacyImageHeader + textBytes, 0);
  bound[kZrLegacyImageMarker] = kZrLegacyMarkerKey;
  ZrWriteShort(bound.data() + kZrLegacyImageTotal, textBytes, format);
  // One byte less than textBytes is copied; the last stays 0 from the vector's initial fill and
  // closes the text even when the form was cut.
  std::memcpy(bound.data() + kZrLegacyImageTexts, form.data(), textBytes - 1);
  // Recorded before the range is examined, so the scan gets its bound even when there is no range
  // to estimate from.
  RecordScanBounds(scanBounds, bound.data(), op, static_cast<uint32_t>(bound.size()));
  if (range == nullptr || range->lower == nullptr || range->upper == nullptr) return 0.0f;
  const std::vector<char> low = BoundText(range->lower, range->lowerLength);
  const std::vector<char> high = BoundText(range->upper, range->upperLength);
  const auto* f = reinterpret_cast<const unsigned char*>(form.data());
  // A prefix stands for every text that begins with it.
  const double a = LegacyNumber(f, formBytes, 0);
  // For a pattern, a and b enclose the numbers of texts with that prefix; without a wildcard they
  // are the same point.
  const double b = wildcard >= 0 ? LegacyNumber(f, formBytes, 0xFF) : a;
  const double lo = LegacyNumber(reinterpret_cast<const unsigned char*>(low.data()),
                                 static_cast<uint32_t>(low.size()), 0);
  const double hi = LegacyNumber(reinterpret_cast<const unsigned char*>(high.data()),
                                 static_cast<uint32_t>(high.size()), 0);
  const double measure = RangeMeasure(op, a, b, lo, hi, 1);
  // The added 1 makes the divisor 1 for a range whose two ends have the same number.
  return static_cast<float>(measure / (hi - lo + 1));
}

}  // namespace

ZR_COMPARE_ROUTINE(ZrIStringCompare) {
  return CompareLegacy<ZrIString>(format, len1, data1, len2, data2, cmpOp, count, status);
}

ZR_COMPARE_ROUTINE(ZrCaseIStringCompare) {
  return CompareLegacy<ZrCaseIString>(format, len1, data1, len2, data2, cmpOp, count, status);
}

// Every value gets hash 0, so equal hashes say nothing about equality and a comparison has to
// decide.
ZR_HASH_ROUTINE(IStringHash) {
  (void)format, (void)length, (void)values, (void)count;
  code = 0;
  return 0;
}

// The store, load and size routines must be those of the same class as the template argument,
// since they cast the untyped pointers to it.
ZR_TRANSLATE_ROUTINE(IStringTranslate) {
  return TranslateLegacy<ZrIString>(destination, destinationFormat, destinationSize, source,
                                    sourceFormat, sourceSize, count, IStringStore, IStringLoad,
                                    IStringSizeGet, IStringLoadBounded);
}

ZR_TRANSLATE_ROUTINE(CaseIStringTranslate) {
  return TranslateLegacy<ZrCaseIString>(
      destination, destinationFormat, destinationSize, source, sourceFormat, sourceSize, count,
      CaseIStringStore, CaseIStringLoad, CaseIStringSizeGet, CaseIStringLoadBounded);
}

ZR_EVAL_ROUTINE(IStringEvalAndBound) {
  return EvalLegacy<ZrIString>(range, flags, value, format, count, scanBounds);
}

// The count is handed on but not used, as the estimate rests on the first text.
ZR_EVAL_ROUTINE(CaseIStringEvalAndBound) {
  return EvalLegacy<ZrCaseIString>(range, flags, value, format, count, scanBounds);
}
