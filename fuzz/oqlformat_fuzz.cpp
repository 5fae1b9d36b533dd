// The literal-format rule over any text: validation against each record, a
// set that must keep the old text on refusal and take the new one on
// acceptance, and a reset back to the default.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zroqlformats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  // The first byte chooses the record; the rest is the text.
  ZrOqlFormatRecord* records[] = {&ZrOqlDateFormat(), &ZrOqlTimeFormat(), &ZrOqlDateTimeFormat(),
                                  &ZrOqlIntervalFormat()};
  ZrOqlFormatRecord& record = *records[data[0] % 4];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.c_str();  // the text ends at its first NUL, as callers pass it
  std::string before = ZrOqlCurrentFormat(record);
  int result = record.Set(text.c_str());
  if (result < 0 || result > 3) std::abort();
  std::string after = ZrOqlCurrentFormat(record);
  if (result == 0 ? after != text : after != before) std::abort();
  if (ZrOqlDirectiveCount(after.c_str()) != record.GetDirectiveCount()) std::abort();
  record.Reset();
  if (std::strcmp(ZrOqlCurrentFormat(record), record.Default().StrGet()) != 0) std::abort();
  return 0;
}
