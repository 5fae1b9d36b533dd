// The four process-wide formats of date and time literals in query texts:
// date, time, date-time and interval. Each keeps its default text and an
// override the application may set; a new text is accepted only when it has
// as many directives as the default and uses the allowed characters. The
// texts are read by the value types' own date and time engines, never by
// printf.
#ifndef ZROQLFORMATS_H
#define ZROQLFORMATS_H

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>

#include "zrstring.h"

// Answers of ZrOqlValidateFormat.
const int ZR_OQL_FORMAT_ACCEPTED = 0;
const int ZR_OQL_FORMAT_COUNT_DIFFERS = 1;  // directive count differs from the default's
const int ZR_OQL_FORMAT_BAD_CHARACTER = 2;  // a character outside the allowed set
const int ZR_OQL_FORMAT_NO_DIRECTIVE = 3;   // the default itself has no directive

class ZrOqlFormatRecord {
 public:
  // The directive count is computed from the default.
  explicit ZrOqlFormatRecord(const char* defaultText);
  ~ZrOqlFormatRecord();

  // The override when set, else the default. Every override text stays
  // with the record, so that a text handed out outlives later sets and
  // resets in other threads.
  const ZrString& Current() const {
    const ZrString* text = overrideText_.load(std::memory_order_acquire);
    return text != nullptr ? *text : defaultText_;
  }
  const ZrString& Default() const { return defaultText_; }
  int32_t GetDirectiveCount() const { return directiveCount_; }
  void SetDirectiveCount(int32_t count) { directiveCount_ = count; }

  // ZrOqlValidateFormat, then on 0 the text becomes the override; any other
  // answer leaves the format as it was.
  int Set(const char* text);
  // Drops the override: the default applies again.
  void Reset();

 private:
  friend int ZrOqlValidateFormat(ZrOqlFormatRecord& record, const char* text);
  ZrOqlFormatRecord(const ZrOqlFormatRecord&) = delete;
  ZrOqlFormatRecord& operator=(const ZrOqlFormatRecord&) = delete;

  int32_t directiveCount_;
  ZrString defaultText_;
  std::atomic<const ZrString*> overrideText_{nullptr};  // one of texts_, or null
  std::mutex mutex_;                                    // guards Set and texts_
  std::list<ZrString> texts_;                           // every override text set, each once
};

// The records: date "%m/%d/%Y", time "%H:%M:%S", date-time
// "%m/%d/%Y %H:%M:%S", interval "%d %H:%M:%S".
ZrOqlFormatRecord& ZrOqlDateFormat();
ZrOqlFormatRecord& ZrOqlTimeFormat();
ZrOqlFormatRecord& ZrOqlDateTimeFormat();
ZrOqlFormatRecord& ZrOqlIntervalFormat();

// The current text of a record.
const char* ZrOqlCurrentFormat(const ZrOqlFormatRecord& record);
// The current text serving a type manager id: date for 12 and 22, time for
// 13 and 23, date-time for 19 and 24, interval for 25; null otherwise.
const char* ZrOqlFormatFor(char typeId);
// 0 for an empty (or null) text, else the number of "%" but at least 1.
int32_t ZrOqlDirectiveCount(const char* text);
// One of the answers above.
int ZrOqlValidateFormat(ZrOqlFormatRecord& record, const char* text);

#endif
