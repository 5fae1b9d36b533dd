// A configuration for tests: keys by section path ("debug\\memory" style),
// values as text, read back through the three typed getters.
#ifndef TESTCONFIG_H
#define TESTCONFIG_H

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "zrconfiglookup.h"

// Holds test settings in a map whose key joins section path, a bar and key name, so `Set` with
// "a\\b" is found by a path of "a", "b". `Set` returns the object for chaining. Each getter looks
// its text up through `Find`, converts it on every read, and on a missing key returns -2751 with
// the caller's value unchanged.
class TestConfig : public ZrConfigLookup {
 public:
  TestConfig& Set(const std::string& section, const std::string& key, const std::string& value) {
    values_[section + "|" + key] = value;
    return *this;
  }

  int Get(const char* key, int32_t& value, const char** path) override {
    const std::string* text = Find(key, path);
    if (text == nullptr) return -2751;
    // Base 0 lets the text choose its radix: "0x10" reads as 16, "010" as 8, and text without a
    // number as 0.
    value = static_cast<int32_t>(std::strtol(text->c_str(), nullptr, 0));
    return 0;
  }
  int Get(const char* key, unsigned short& value, const char** path) override {
    const std::string* text = Find(key, path);
    if (text == nullptr) return -2751;
    if (*text == "true") value = 1;
    else if (*text == "false") value = 0;
    else value = static_cast<unsigned short>(std::strtol(text->c_str(), nullptr, 0));
    return 0;
  }
  int Get(const char* key, const char*& value, const char** path) override {
    const std::string* text = Find(key, path);
    if (text == nullptr) return -2751;
    std::strcpy(const_cast<char*>(value), text->substr(0, 1024).c_str());
    return 0;
  }

 private:
  const std::string* Find(const char* key, const char** path) {
    // A null or empty path leaves the section empty, matching values set under "".
    std::string section;
    for (int i = 0; path != nullptr && path[i] != nullptr; ++i) {
      if (i > 0) section += "\\";
      section += path[i];
    }
    auto found = values_.find(section + "|" + key);
    return found == values_.end() ? nullptr : &found->second;
  }

  std::map<std::string, std::string> values_;
};

// Publishes a configuration for the length of a scope.
class PublishedConfig {
 public:
  explicit PublishedConfig(ZrConfigLookup* config) { DefaultConfig(config); }
  ~PublishedConfig() { DefaultConfig(nullptr); }
};

#endif
