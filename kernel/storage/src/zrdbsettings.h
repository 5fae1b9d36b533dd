// The settings of one database: a key is looked up in the database's own
// section (the subsection of "databases" named by its logical name), then
// in the further places the caller names, then at the top level.
#ifndef ZRDBSETTINGS_H
#define ZRDBSETTINGS_H

#include <cstdint>
#include <string>

#include "zrconfiglookup.h"
#include "zrstring.h"

namespace zrdb {

inline std::string Text(const ZrString& s) { return s.StrGet() != nullptr ? std::string(s.StrGet()) : std::string(); }

// Where a key is looked for.
enum Places : unsigned {
  kOwn = 0x1,         // "databases"\<database>
  kDictionary = 0x2,  // "databases"\<the database's dictionary>
  kTop = 0x4,         // the top level
};

class Settings {
 public:
  Settings(const ZrString& database, const ZrString& dictionary = ZrString())
      : database_(Text(database)), dictionary_(Text(dictionary)) {}

  // 0 when found in one of the places (in the order own, dictionary, top),
  // else -2751 and `value` unchanged.
  int Get(const char* key, int32_t& value, unsigned places = kOwn | kTop) const {
    return Walk(places, [&](const char** path) { return Config()->Get(key, value, path); });
  }
  int Get(const char* key, unsigned short& value, unsigned places = kOwn | kTop) const {
    return Walk(places, [&](const char** path) { return Config()->Get(key, value, path); });
  }
  int Get(const char* key, std::string& value, unsigned places = kOwn | kTop) const {
    char buffer[1025];
    const char* text = buffer;
    int result = Walk(places, [&](const char** path) { return Config()->Get(key, text, path); });
    if (result == 0) value = text;
    return result;
  }

 private:
  static ZrConfigLookup* Config() { return DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)); }
  template <typename Lookup>
  int Walk(unsigned places, Lookup lookup) const {
    const int missing = -2751;
    if (Config() == nullptr) return missing;
    const char* own[] = {"databases", database_.c_str(), nullptr};
    const char* dictionary[] = {"databases", dictionary_.c_str(), nullptr};
    if ((places & kOwn) && !database_.empty() && lookup(own) == 0) return 0;
    if ((places & kDictionary) && !dictionary_.empty() && lookup(dictionary) == 0) return 0;
    if ((places & kTop) && lookup(nullptr) == 0) return 0;
    return missing;
  }

  std::string database_;
  std::string dictionary_;
};

}  // namespace zrdb

#endif
