// The view of the process configuration that the foundation libraries use.
// The kernel's configuration derives from it and publishes itself through
// DefaultConfig; a missing configuration counts as a missing key.
#ifndef ZRCONFIGLOOKUP_H
#define ZRCONFIGLOOKUP_H

#include <cstdint>

class ZrConfigLookup {
 public:
  // Each Get looks `key` up in the section named by `sectionPath` (a
  // null-terminated list of at most 32 names; null or empty: top level) and
  // returns 0, or -2751 with `value` unchanged when the key is absent.
  virtual int Get(const char* key, int32_t& value, const char** sectionPath) = 0;
  // A 16-bit value, written as a number or as "true"/"false".
  virtual int Get(const char* key, unsigned short& value, const char** sectionPath) = 0;
  // A text copied into the caller's buffer that `value` points to (at most
  // 1024 characters and the terminator).
  virtual int Get(const char* key, const char*& value, const char** sectionPath) = 0;
  virtual ~ZrConfigLookup() = default;
};

// With (ZrConfigLookup*)-1 returns the published configuration unchanged;
// with any other value (null included) publishes it and returns it.
ZrConfigLookup* DefaultConfig(ZrConfigLookup* config);

#endif
