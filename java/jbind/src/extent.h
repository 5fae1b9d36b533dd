// The Java handles of the extent natives: a cursor over a class extent,
// a set of search keys (typed key values) and a list of search criteria.
#ifndef JBIND_EXTENT_H
#define JBIND_EXTENT_H

#include <cstdint>
#include <vector>

#include "zrallset.h"
#include "zrjbind.h"

class ZrObject;

namespace zrjbind {

const HandleKind kExtentCursor = static_cast<HandleKind>(0x45);
const HandleKind kSearchSpec = static_cast<HandleKind>(0x46);
const HandleKind kSearchCriteriaList = static_cast<HandleKind>(0x47);
const HandleKind kExtentResult = static_cast<HandleKind>(0x48);

struct ExtentCursor {
  ZrAllSet* set = nullptr;  // owned
  jint database = 0;        // the handle the extent was made on; it ends with it
  int32_t readAhead = -1;   // -1: moves load no object
  ZrObject* current = nullptr;  // one use held
};

// A fixed number of key entries; every value is owned by the key set.
class SearchSpec {
 public:
  explicit SearchSpec(int capacity);
  ~SearchSpec();
  SearchSpec(const SearchSpec&) = delete;
  SearchSpec& operator=(const SearchSpec&) = delete;
  // The new count, or -1 when the key set is full (the value is then freed).
  template <class T>
  int Add(char type, T* value) {
    if (count_ >= static_cast<int>(entries_.size())) {
      delete value;
      return -1;
    }
    entries_[count_].type = type;
    entries_[count_].value = value;
    entries_[count_].count = 1;
    freers_[count_] = [](void* p) { delete static_cast<T*>(p); };
    return ++count_;
  }
  ZrSrchSpec* Entries() { return entries_.data(); }
  int Count() const { return count_; }
  int Capacity() const { return static_cast<int>(entries_.size()); }

 private:
  std::vector<ZrSrchSpec> entries_;
  std::vector<void (*)(void*)> freers_;
  int count_ = 0;
};

struct SearchCriteriaList {
  explicit SearchCriteriaList(int capacity)
      : specs(static_cast<size_t>(capacity > 0 ? capacity : 0)),
        firsts(specs.size()),
        seconds(specs.size()) {}
  ~SearchCriteriaList();
  std::vector<SearchSpec*> specs;  // owned
  std::vector<int32_t> firsts;
  std::vector<int16_t> seconds;
  int count = 0;
};

}  // namespace zrjbind

#endif
