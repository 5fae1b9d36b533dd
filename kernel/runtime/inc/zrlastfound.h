// A thread's last answer of a lookup that is asked again and again (a
// store asks for its resource and its class's bucket several times per
// object): the answer is given again while nothing the lookup reads has
// changed since, which a process-wide change count tells.
#ifndef ZRLASTFOUND_H
#define ZRLASTFOUND_H

#include <atomic>
#include <cstdint>

// Counts the changes of what a lookup reads. A change is counted after it
// is made, inside the section that guards the lookup's table; the lookup
// reads the count inside the same section before it searches.
class ZrChangeCount {
 public:
  void Changed() { count_.fetch_add(1, std::memory_order_acq_rel); }
  uint64_t Now() const { return count_.load(std::memory_order_acquire); }

 private:
  std::atomic<uint64_t> count_{1};
};

// The answer `value` of the lookup of `key` in `owner`, found under the
// count `changes`.
template <typename Owner, typename Key, typename Value>
struct ZrLastFound {
  const Owner* owner = nullptr;
  Key key{};
  Value value{};
  uint64_t changes = 0;

  bool Holds(const Owner* of, const Key& asked, const ZrChangeCount& count) const {
    return owner == of && key == asked && changes == count.Now();
  }
};

#endif
