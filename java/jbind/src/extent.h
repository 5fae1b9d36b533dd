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
    if (count_ >= capacity_) {
      delete value;
      return -1;
    }
    ZrSrchSpec& entry = entries_[static_cast<size_t>(count_)];
    entry.type = type;
    entry.value = value;
    entry.count = 1;
    freers_.push_back([](void* p) { delete static_cast<T*>(p); });
    entries_.emplace_back();
    return ++count_;
  }
  ZrSrchSpec* Entries() { return entries_.data(); }
  int Count() const { return count_; }
  int Capacity() const { return capacity_; }

 private:
  // The entries grow as values come, up to the capacity: a capacity from
  // Java is only a limit, never allocated whole. An empty entry (type 255)
  // always follows the last one, so that a key set of some capacity hands
  // the kernel an array also while it is empty.
  std::vector<ZrSrchSpec> entries_;
  std::vector<void (*)(void*)> freers_;
  int capacity_ = 0;
  int count_ = 0;
};

// The arrays grow as criteria come, up to the capacity, as a key set's do.
struct SearchCriteriaList {
  explicit SearchCriteriaList(int capacity) : capacity(capacity > 0 ? capacity : 0) {}
  ~SearchCriteriaList();
  std::vector<SearchSpec*> specs;  // owned
  std::vector<int32_t> firsts;
  std::vector<int16_t> seconds;
  int capacity = 0;
  int count = 0;
};

}  // namespace zrjbind

#endif
