// Lookups of a session in the process configuration: string, 16-bit and
// 32-bit keys of a section path (false when absent or without a
// configuration), shared by the connection and the open of a base.
#ifndef ZRBASECONFIG_H
#define ZRBASECONFIG_H

#include <cstdint>

#include "zrconfiglookup.h"
#include "zrstring.h"

namespace zrbasecfg {

inline const char* Text(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }

inline ZrConfigLookup* Config() { return DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)); }

inline bool GetText(const char* key, const char* const* path, ZrString& value) {
  ZrConfigLookup* config = Config();
  if (config == nullptr) return false;
  char buffer[1025] = "";
  const char* text = buffer;
  if (config->Get(key, text, const_cast<const char**>(path)) != 0) return false;
  value = buffer;
  return true;
}

inline bool GetFlag(const char* key, const char* const* path, unsigned short& value) {
  ZrConfigLookup* config = Config();
  return config != nullptr && config->Get(key, value, const_cast<const char**>(path)) == 0;
}

inline bool GetLong(const char* key, const char* const* path, int32_t& value) {
  ZrConfigLookup* config = Config();
  return config != nullptr && config->Get(key, value, const_cast<const char**>(path)) == 0;
}

}  // namespace zrbasecfg

#endif
