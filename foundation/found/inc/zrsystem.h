// Helpers over operating-system services: string values in the product's
// registry branch (HKEY_LOCAL_MACHINE "SOFTWARE\\Zarn Software\\Korvex"),
// the local and universal date and time with the process-wide hour offset
// and the time-zone offset, and the server's priority-boost setting.
#ifndef ZRSYSTEM_H
#define ZRSYSTEM_H

#include <cstdint>

#include "zrerrcodes.h"

// ---- Registry. `path` is a null-terminated array: the subkeys below the
// branch, then the value name. The key path (branch, "\\", subkeys) is at
// most 259 characters; a longer one, or a name the registry refuses, gives
// -1 as a key that cannot be opened. A null argument or len 0 gives -2530.

// Reads the value into `data` (room for len - 1 bytes and a terminating
// zero); len receives the number of bytes read. 0, or -1 when the key or
// the value cannot be read or the value does not fit.
int ZrGetRegistryEntry(const char** path, char* data, int32_t& len);
// Replaces the value by the string `data` (strlen(data) bytes, without the
// terminator), making the subkeys as needed. 0 or -1.
int ZrSetRegistryEntry(const char** path, char* data, int32_t& len);
// Deletes the value. 0 or -1.
int ZrDeleteRegistryEntry(const char** path);

// ---- Date and time.
struct bdate {
  int16_t year;
  uint8_t month;  // 1 to 12
  uint8_t day;
};

struct btime {
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  int32_t timeZone;  // minutes east of universal time, 0 when unknown
};

// Sets the hour offset (kept in 8 bits) and returns the previous one.
int32_t ZrOffsetHours(int32_t hours);
void bksgetdate(bdate* date);
// The local time; hour = local hour + offset as an 8-bit sum (no wrap into
// 0 to 23, no date change); time zone = bksgettimezone(), 0 for -2171.
void bksgettime(btime* time);
// The universal time and date, the hour offset added the same way; the time
// zone of a universal time is 0.
void bksgetsystemtime(btime* time, bdate* date);
// Minutes east of universal time at the first call, kept for the life of the
// process; -2171 when the local time cannot be read.
int32_t bksgettimezone();

// ---- Server setting: 1 when "disableWin32PriorityBoost" in section
// servers\zrserver is true, read at the first call; 0 for the life of the
// process when no configuration is published then. Nothing on Linux applies
// the answer: its threads have no priority boost.
unsigned short GetDisableWin32PriorityBoost();

#endif
