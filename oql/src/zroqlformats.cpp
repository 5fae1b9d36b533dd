// The literal formats: their records, the choice of a format by type id and
// the rule that accepts or refuses a new text.
#include "zroqlformats.h"

#include <cstring>

#include "zrtypemgr.h"

namespace {

// The characters a format text may hold.
const char kAllowed[] = " %-./:HMSTYdemty";

}  // namespace

ZrOqlFormatRecord::ZrOqlFormatRecord(const char* defaultText)
    : directiveCount_(ZrOqlDirectiveCount(defaultText)), defaultText_(defaultText) {}

ZrOqlFormatRecord::~ZrOqlFormatRecord() = default;

int ZrOqlFormatRecord::Set(const char* text) {
  std::lock_guard<std::mutex> guard(mutex_);
  int result = ZrOqlValidateFormat(*this, text);
  if (result != ZR_OQL_FORMAT_ACCEPTED) return result;
  // A text set before is taken again; a new one is kept for good.
  const ZrString* kept = nullptr;
  for (const ZrString& known : texts_)
    if (std::strcmp(known.StrGet(), text) == 0) kept = &known;
  if (kept == nullptr) kept = &texts_.emplace_back(text);
  overrideText_.store(kept, std::memory_order_release);
  return result;
}

void ZrOqlFormatRecord::Reset() { overrideText_.store(nullptr, std::memory_order_release); }

ZrOqlFormatRecord& ZrOqlDateFormat() {
  static ZrOqlFormatRecord record("%m/%d/%Y");
  return record;
}

ZrOqlFormatRecord& ZrOqlTimeFormat() {
  static ZrOqlFormatRecord record("%H:%M:%S");
  return record;
}

ZrOqlFormatRecord& ZrOqlDateTimeFormat() {
  static ZrOqlFormatRecord record("%m/%d/%Y %H:%M:%S");
  return record;
}

ZrOqlFormatRecord& ZrOqlIntervalFormat() {
  static ZrOqlFormatRecord record("%d %H:%M:%S");
  return record;
}

const char* ZrOqlCurrentFormat(const ZrOqlFormatRecord& record) { return record.Current().StrGet(); }

const char* ZrOqlFormatFor(char typeId) {
  switch (typeId) {
    case kZrTypeDate:
    case kZrTypeODMGDate:
      return ZrOqlCurrentFormat(ZrOqlDateFormat());
    case kZrTypeTime:
    case kZrTypeODMGTime:
      return ZrOqlCurrentFormat(ZrOqlTimeFormat());
    case kZrTypeDateTime:
    case kZrTypeODMGTimestamp:
      return ZrOqlCurrentFormat(ZrOqlDateTimeFormat());
    case kZrTypeODMGInterval:
      return ZrOqlCurrentFormat(ZrOqlIntervalFormat());
    default:
      return nullptr;
  }
}

int32_t ZrOqlDirectiveCount(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  int32_t count = 0;
  for (const char* c = text; *c != '\0'; ++c)
    if (*c == '%') ++count;
  return count == 0 ? 1 : count;
}

int ZrOqlValidateFormat(ZrOqlFormatRecord& record, const char* text) {
  // Step 1: the record's own count, recomputed when it was never set.
  if (record.directiveCount_ < 1) record.directiveCount_ = ZrOqlDirectiveCount(record.defaultText_.StrGet());
  if (record.directiveCount_ < 1) return ZR_OQL_FORMAT_NO_DIRECTIVE;
  // Step 2: as many directives as the default.
  if (ZrOqlDirectiveCount(text) != record.directiveCount_) return ZR_OQL_FORMAT_COUNT_DIFFERS;
  // Step 3: only the allowed characters.
  for (const char* c = text; *c != '\0'; ++c)
    if (std::strchr(kAllowed, *c) == nullptr) return ZR_OQL_FORMAT_BAD_CHARACTER;
  return ZR_OQL_FORMAT_ACCEPTED;
}
