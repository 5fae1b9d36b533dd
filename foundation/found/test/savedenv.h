// Keeps the values of some environment variables and puts them back when it
// goes, set or unset as they were, so that a test may change them freely.
#ifndef SAVEDENV_H
#define SAVEDENV_H

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

class SavedEnvironment {
 public:
  SavedEnvironment(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = std::getenv(name);
      saved_.push_back({name, value != nullptr, value != nullptr ? value : ""});
    }
  }
  ~SavedEnvironment() {
    for (const Saved& variable : saved_) {
      if (variable.set) setenv(variable.name.c_str(), variable.value.c_str(), 1);
      else unsetenv(variable.name.c_str());
    }
  }
  SavedEnvironment(const SavedEnvironment&) = delete;
  SavedEnvironment& operator=(const SavedEnvironment&) = delete;

 private:
  struct Saved {
    std::string name;
    bool set;
    std::string value;
  };
  std::vector<Saved> saved_;
};

#endif
