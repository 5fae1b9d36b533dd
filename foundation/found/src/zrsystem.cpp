// The local and universal date and time with the process-wide hour offset,
// the time-zone offset (taken once, from the local time's offset at that
// moment, in every zone), and the server's priority-boost setting. The
// clock is the platform door's, so tests can set it.
#include "zrsystem.h"

#include <atomic>
#include <ctime>

#include "zrconfiglookup.h"
#include "zrport.h"

namespace {

// Set by one thread while others read the time.
std::atomic<int8_t> hourOffset{0};

void FillTime(const std::tm& when, btime* time) {
  time->hour = static_cast<uint8_t>(when.tm_hour + hourOffset.load());
  time->minute = static_cast<uint8_t>(when.tm_min);
  time->second = static_cast<uint8_t>(when.tm_sec);
}

void FillDate(const std::tm& when, bdate* date) {
  date->year = static_cast<int16_t>(when.tm_year + 1900);
  date->month = static_cast<uint8_t>(when.tm_mon + 1);
  date->day = static_cast<uint8_t>(when.tm_mday);
}

// The calendar time of now; all fields 0 when it cannot be read.
std::tm Reading(bool local) {
  std::tm when{};
  std::time_t now = zrport::Now();
  bool read = local ? zrport::LocalTime(now, when) : zrport::UniversalTime(now, when);
  if (!read) when = std::tm{};
  return when;
}

}  // namespace

int32_t ZrOffsetHours(int32_t hours) { return hourOffset.exchange(static_cast<int8_t>(hours)); }

void bksgetdate(bdate* date) { FillDate(Reading(true), date); }

void bksgettime(btime* time) {
  FillTime(Reading(true), time);
  int32_t offset = bksgettimezone();
  time->timeZone = offset == ERR_ZR_NO_TIMEZONE ? 0 : offset;
}

void bksgetsystemtime(btime* time, bdate* date) {
  std::tm universal = Reading(false);
  FillTime(universal, time);
  time->timeZone = 0;
  FillDate(universal, date);
}

// Both values are taken by the first caller; threads that ask meanwhile
// wait for it and get the same answer.
int32_t bksgettimezone() {
  static const int32_t zone = [] {
    std::tm local{};
    return zrport::LocalTime(zrport::Now(), local) ? static_cast<int32_t>(local.tm_gmtoff / 60)
                                                   : ERR_ZR_NO_TIMEZONE;
  }();
  return zone;
}

unsigned short GetDisableWin32PriorityBoost() {
  static const unsigned short setting = [] {
    unsigned short value = 0;
    if (ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1))) {
      const char* section[] = {"servers", "zrserver", nullptr};
      config->Get("disableWin32PriorityBoost", value, section);
    }
    return static_cast<unsigned short>(value != 0 ? 1 : 0);
  }();
  return setting;
}
