// The type-table routines of ZrDate (type 12), ZrTime (type 13) and ZrSeal
// (type 39) beside their classes' own: compare, hash, translate and index
// estimate of their images, the memory, null, conversion and default
// routines, and the text slots of the seal. In date images the second
// operand's year 0xFFFF and month and day 0xFF are wildcards unless the
// compare operation has 0x10.
#include <cstdint>
#include <cstring>

#include "zrconvertwalk.h"
#include "zrconvtext.h"
#include "zrdate.h"
#include "zrevalrange.h"
#include "zrfixedvalue.h"
#include "zrint64.h"
#include "zrseal.h"
#include "zrstring.h"
#include "zrtypearray.h"
#include "zrtypecmp.h"
#include "zrtypeconvert.h"
#include "zrtypeeval.h"
#include "zrtypehash.h"
#include "zrtypeimage.h"
#include "zrtypememory.h"
#include "zrtypemgr.h"
#include "zrtypetext.h"
#include "zrtypetrans.h"
#include "zrvaluewalk.h"

namespace {

// The type table reaches these routines with arrays that are either values in memory or byte
// images, and format tells which. Small helpers turn image bytes into the same signed numbers that
// the classes hold, so that a value and its image hash alike. The shared walks handle the arrays,
// while the lambdas here supply the step for one element. Conversions write a date as its day
// number, a time as its seconds and a seal as its printed text, and the default routines reuse the
// conversions from text.
const unsigned char kAnyPart = 0xFF;
// The signed reading of 0xFFFF, since Year returns a signed short. kAnyPart stays unsigned because
// it is compared with raw image bytes.
const int16_t kAnyYear = -1;

int16_t Year(const unsigned char* image, unsigned char format) {
  return static_cast<int16_t>(ZrReadShort(image + kZrDateImageYear, format));
}

// The signed parameters matter: a byte 0xFF counts as -1 and sorts below every real month or day.
int32_t Bytes(signed char a, signed char b) { return ZrThreeWay(a, b); }

// One pair of date images.
int32_t CompareDateImages(const unsigned char* a, const unsigned char* b, unsigned char format,
                          unsigned short cmpOp) {
  // Wildcards are looked for in the second operand only, so exchanging the operands can change the
  // result.
  const bool wildcards = (cmpOp & ZR_CMP_NO_WILDCARDS) == 0;
  int32_t result = ZrThreeWay(Year(a, format), Year(b, format));
  // A wildcard year lets the comparison go on to month and day. 2024-05-17 against any year, month
  // 5, any day gives 0; with wildcards switched off, the year alone decides, as 2024 is above -1.
  if (result != 0 && !(wildcards && Year(b, format) == kAnyYear)) return result;
  const auto month1 = static_cast<signed char>(a[kZrDateImageMonth]);
  const auto month2 = static_cast<signed char>(b[kZrDateImageMonth]);
  const auto day1 = static_cast<signed char>(a[kZrDateImageDay]);
  const auto day2 = static_cast<signed char>(b[kZrDateImageDay]);
  // With the month open, the day alone decides, or nothing does when it is open too. This must
  // come before the plain month comparison, which would take 0xFF as -1.
  if (wildcards && b[kZrDateImageMonth] == kAnyPart)
    return b[kZrDateImageDay] == kAnyPart ? 0 : Bytes(day1, day2);
  if (wildcards && b[kZrDateImageDay] == kAnyPart) return Bytes(month1, month2);
  result = Bytes(month1, month2);
  return result != 0 ? result : Bytes(day1, day2);
}

// The parts are widened with their sign and then multiplied as unsigned numbers, so a negative
// part wraps in a defined way instead of overflowing.
uint32_t DateKey(int16_t year, signed char month, signed char day) {
  return static_cast<uint32_t>(static_cast<int32_t>(year)) * 65536u +
         static_cast<uint32_t>(static_cast<int32_t>(month)) * 256u +
         static_cast<uint32_t>(static_cast<int32_t>(day));
}

// The hour takes the place of the year: 01:02:03 gives 65536 + 512 + 3 = 66051.
uint32_t TimeKey(signed char hour, signed char minute, signed char second) {
  return DateKey(hour, minute, second);
}

// A date of its image, for its day number.
ZrDate DateOf(const void* image, unsigned char format) {
  const auto* bytes = static_cast<const unsigned char*>(image);
  // Starting from 0L avoids the clock reading of the default constructor; the three fields are
  // overwritten right after.
  ZrDate date(0L);
  date.year = Year(bytes, format);
  date.month = static_cast<signed char>(bytes[kZrDateImageMonth]);
  date.day = static_cast<signed char>(bytes[kZrDateImageDay]);
  return date;
}

// Seconds since midnight, so 01:02:05 gives 3725. The format is not needed because each part is a
// single byte.
double SecondsOf(const void* image, unsigned char) {
  const auto* t = static_cast<const signed char*>(image);
  return t[kZrTimeImageHour] * 3600.0 + t[kZrTimeImageMinute] * 60.0 + t[kZrTimeImageSecond];
}

// The numeric estimate with step 1; 0 without a range.
template <typename Number>
float EvalWithRange(ZrIdxBounds* range, unsigned short op, const void* value, unsigned char format,
                    uint32_t count, ZrIdxBounds* scanBounds, uint32_t imageSize, Number number) {
  // Without usable range bounds there is nothing to measure the value against. The scan bounds are
  // still recorded, so the scan keeps its limits although the estimate is 0.
  if (!ZrRangeHolds(range, imageSize)) {
    RecordScanBounds(scanBounds, value, op, count * imageSize);
    return 0.0f;
  }
  return ZrEvalByNumber(range, op, value, format, count, scanBounds, imageSize, number);
}

}  // namespace

// ---- ZrDate

ZR_COMPARE_ROUTINE(DateCompare) {
  // Values and images differ in element size as well as in layout, so each has its own walk. The
  // compare operation is not handed to the walk over values.
  if (ZrValuesInMemory(format)) {
    return ZrCompareElements(len1, data1, len2, data2, count, sizeof(ZrDate), sizeof(ZrDate),
                             status, [](const char* a, const char* b) {
                               const int order = ZrValueOrder<ZrDate>(a, b);
                               // The order is cut to -1, 0 or 1, since the date's own != returns
                               // plain differences of any size.
                               return order < 0 ? -1 : (order > 0 ? 1 : 0);
                             });
  }
  return ZrCompareElements(len1, data1, len2, data2, count, kZrDateImageSize, kZrDateImageSize,
                           status, [format, cmpOp](const char* a, const char* b) {
                             return CompareDateImages(ZrBytes(a), ZrBytes(b), format, cmpOp);
                           });
}

ZR_HASH_ROUTINE(DateHash) {
  return ZrHashWalk<ZrDate>(
      format, length, values, count, code, kZrDateImageSize,
      [](const ZrDate& d) { return DateKey(d.year, d.month, d.day); },
      [format](const unsigned char* image) {
        // The parts go through the same signed types as the fields of ZrDate, which keeps the hash
        // of an image equal to that of its value.
        return DateKey(Year(image, format), static_cast<signed char>(image[kZrDateImageMonth]),
                       static_cast<signed char>(image[kZrDateImageDay]));
      });
}

ZR_TRANSLATE_ROUTINE(DateTranslate) {
  return ZrTranslateWalk<ZrDate>(destination, destinationFormat, destinationSize, source,
                                 sourceFormat, sourceSize, count, DateStore, DateLoad);
}

ZR_EVAL_ROUTINE(DateEvalAndBound) {
  // Only the operator bits of flags are passed on. The number measured is the day number, so
  // distances between dates are real days across months and years.
  return EvalWithRange(range, flags & ZR_EVAL_OPERATOR_MASK, value, format, count, scanBounds,
                       kZrDateImageSize, [](const void* image, unsigned char f) {
                         return static_cast<double>(static_cast<long>(DateOf(image, f)));
                       });
}

// ---- ZrTime

ZR_COMPARE_ROUTINE(TimeCompare) {
  (void)cmpOp;
  // Times have no wildcard parts, which is why the compare operation plays no role in either
  // branch.
  if (ZrValuesInMemory(format)) {
    return ZrCompareElements(len1, data1, len2, data2, count, sizeof(ZrTime), sizeof(ZrTime),
                             status, ZrValueOrder<ZrTime>);
  }
  return ZrCompareElements(len1, data1, len2, data2, count, kZrTimeImageSize, kZrTimeImageSize,
                           status, [](const char* a, const char* b) {
                             // The first differing byte decides, which gives the order in time
                             // only because the image runs from hour to second.
                             for (uint32_t i = 0; i < kZrTimeImageSize; ++i) {
                               const int32_t r = Bytes(static_cast<signed char>(a[i]),
                                                       static_cast<signed char>(b[i]));
                               if (r != 0) return r;
                             }
                             return 0;
                           });
}

ZR_HASH_ROUTINE(TimeHash) {
  return ZrHashWalk<ZrTime>(
      format, length, values, count, code, kZrTimeImageSize,
      [](const ZrTime& t) { return TimeKey(t.hour, t.minute, t.second); },
      [](const unsigned char* image) {
        return TimeKey(static_cast<signed char>(image[kZrTimeImageHour]),
                       static_cast<signed char>(image[kZrTimeImageMinute]),
                       static_cast<signed char>(image[kZrTimeImageSecond]));
      });
}

ZR_TRANSLATE_ROUTINE(TimeValueTranslate) {
  return ZrTranslateWalk<ZrTime>(destination, destinationFormat, destinationSize, source,
                                 sourceFormat, sourceSize, count, TimeStore, TimeLoad);
}

ZR_EVAL_ROUTINE(TimeEvalAndBound) {
  // The low four bits hold the operator; the rest of flags is left out.
  return EvalWithRange(range, flags & 0x000F, value, format, count, scanBounds, kZrTimeImageSize,
                       SecondsOf);
}

// ---- ZrSeal

ZR_HASH_ROUTINE(SealHash) {
  // high is widened before the XOR so that the three parts meet in 32 bits. The image is first
  // loaded into a seal, so both forms use the same expression.
  return ZrHashWalk<ZrSeal>(
      format, length, values, count, code, kZrSealImageSize,
      [](const ZrSeal& s) { return uint32_t{s.high} ^ s.middle ^ s.low; },
      [](const unsigned char* image) {
        ZrSeal s;
        SealLoad(&s, image, 0, 1);
        return uint32_t{s.high} ^ s.middle ^ s.low;
      });
}

ZR_TRANSLATE_ROUTINE(SealTranslate) {
  return ZrTranslateWalk<ZrSeal>(destination, destinationFormat, destinationSize, source,
                                 sourceFormat, sourceSize, count, SealStore, SealLoad);
}

ZR_PRINT_ROUTINE(SealPrint) {
  (void)format, (void)count;
  // Exactly one seal is printed, in its own fixed form, whatever format and count say.
  return static_cast<const ZrSeal*>(value)->PrintToZrString(out);
}

ZR_SCAN_ROUTINE(SealScan) {
  (void)format, (void)count;
  // A null target is answered with null before the text is looked at.
  if (value == nullptr) return nullptr;
  static_cast<ZrSeal*>(value)->ScanFromZrString(ZrEightBitText(text));
  return value;
}

// ---- Memory, null, conversion and default routines

void* DateCreate(uint32_t count) { return ZrTypeArray<ZrDate>::Create(count); }
int DateDelete(void* values, uint32_t count) { return ZrTypeArray<ZrDate>::Delete(values, count); }
int DateIsNull(const void* value) { return static_cast<const ZrDate*>(value)->IsNullValue(); }
int DateSetNull(void* value) { return static_cast<ZrDate*>(value)->SetNullValue(); }
void* TimeCreate(uint32_t count) { return ZrTypeArray<ZrTime>::Create(count); }
int TimeDelete(void* values, uint32_t count) { return ZrTypeArray<ZrTime>::Delete(values, count); }
int TimeIsNull(const void* value) { return static_cast<const ZrTime*>(value)->IsNullValue(); }
int TimeSetNull(void* value) { return static_cast<ZrTime*>(value)->SetNullValue(); }

// A date travels as its day number in decimal, 2000-01-01 as 2451545, and a null date as a null
// string.
ZrTypeConvertData* DateConvertTo(const void* values, uint32_t count) {
  return ZrStringsOf(count, [values](uint32_t i, ZrString& s) {
    const ZrDate& d = static_cast<const ZrDate*>(values)[i];
    if (d.IsNullValue())
      s.SetNullValue();
    else
      s = ZrString(static_cast<long>(d));
  });
}

// Reverses DateConvertTo: the number is held to the 32-bit range before dateabs rebuilds the date,
// and a missing or null string gives a null date.
void* DateConvertFrom(ZrTypeConvertData* data, uint32_t count) {
  return ZrValuesFrom<ZrDate>(data, count, DateCreate, [](ZrDate& d, const ZrString* s) {
    if (s != nullptr)
      d.dateabs(ZrLongText<int32_t>::From(*s));
    else
      d.SetNullValue();
  });
}

// The text is the count of seconds since midnight, so 01:02:05 becomes 3725.
ZrTypeConvertData* TimeConvertTo(const void* values, uint32_t count) {
  return ZrStringsOf(count, [values](uint32_t i, ZrString& s) {
    const ZrTime& t = static_cast<const ZrTime*>(values)[i];
    if (t.IsNullValue())
      s.SetNullValue();
    else
      s = ZrString(static_cast<long>(t));
  });
}

// The constructor does not wrap at a day, so a count of 86400 or more gives an hour above 23.
void* TimeConvertFrom(ZrTypeConvertData* data, uint32_t count) {
  return ZrValuesFrom<ZrTime>(data, count, TimeCreate, [](ZrTime& t, const ZrString* s) {
    if (s != nullptr)
      t = ZrTime(static_cast<long>(ZrLongText<int32_t>::From(*s)));
    else
      t.SetNullValue();
  });
}

// Unlike dates and times, a seal has no null case here; each one is printed.
ZrTypeConvertData* SealConvertTo(const void* values, uint32_t count) {
  return ZrStringsOf(count, [values](uint32_t i, ZrString& s) {
    static_cast<const ZrSeal*>(values)[i].PrintToZrString(s);
  });
}

void* SealConvertFrom(ZrTypeConvertData* data, uint32_t count) {
  return ZrValuesFrom<ZrSeal>(data, count, SealCreate, [](ZrSeal& seal, const ZrString* s) {
    // The seal is reset before scanning, so a missing string leaves a default seal and not what
    // the new element held.
    seal = ZrSeal();
    if (s != nullptr) seal.ScanFromZrString(*s);
  });
}

// A conversion called without a carrier treats each string as missing. It can therefore supply
// defaults without any text: null dates and times, and default-constructed seals.
ZR_DEFAULT_ROUTINE(DateDefault) { return ZrDefaultValues(count, flag, DateConvertFrom); }
ZR_DEFAULT_ROUTINE(TimeDefault) { return ZrDefaultValues(count, flag, TimeConvertFrom); }
ZR_DEFAULT_ROUTINE(SealDefault) { return ZrDefaultValues(count, flag, SealConvertFrom); }
