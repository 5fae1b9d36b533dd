// The files that zrdaemon reads besides its configuration: the profile
// "zrdaemon.ini" and the records of the service table, any bytes. What is
// read is written again and reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "port/zrservicetable.h"
#include "zrmfccons.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x10000) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  ZrProfile profile;
  profile.Parse(text);
  profile.Get("ZarnServerConsole", "ScreenBufferSize", "102400");
  ZrProfile again;
  again.Parse(profile.Text());
  if (again.Text() != profile.Text()) __builtin_trap();

  zrservices::ServiceRecord record;
  zrservices::ParseRecord(text, record);
  if (record.pid < 0) __builtin_trap();
  std::string written;
  if (zrservices::FormatRecord(record, written)) {
    zrservices::ServiceRecord back;
    zrservices::ParseRecord(written, back);
    if (back.name != record.name || back.program != record.program || back.arguments != record.arguments ||
        back.type != record.type || back.pid != record.pid) {
      __builtin_trap();
    }
  }
  return 0;
}
