// A table of whole-number keys to pointers by open addressing.
#ifndef ZRFLATTABLE_H
#define ZRFLATTABLE_H

#include <cstddef>
#include <cstdint>

#include "zrport.h"

// Linear probing in a table at most half full, each key beside its value
// in one slot: a lookup reads its slot and no node apart from it. A removal
// moves the slots behind the freed one up where they would be found past
// it, so that no probe runs into a hole. The slots come through the
// process's heap door, so that a failed growth can be tested.
template <typename Key, typename Value>
class ZrFlatTable {
 public:
  ZrFlatTable() = default;
  ZrFlatTable(const ZrFlatTable&) = delete;
  ZrFlatTable& operator=(const ZrFlatTable&) = delete;
  ~ZrFlatTable() { zrport::Free(slots_); }

  // The key's value, null for none.
  Value* Find(Key key) const { return count_ != 0 ? slots_[SlotOf(key)].value : nullptr; }
  // The key's value, entered as null when the key is new, for the caller
  // to set to a value at once; null when the table finds no memory to grow
  // (it stays as it was).
  Value** Place(Key key) {
    if (count_ != 0) {
      Slot& slot = slots_[SlotOf(key)];
      if (slot.value != nullptr) return &slot.value;
    }
    if ((slots_ == nullptr || 2 * (count_ + 1) > mask_ + 1) && !Grow()) return nullptr;
    Slot& slot = slots_[SlotOf(key)];
    slot.key = key;
    ++count_;
    return &slot.value;
  }
  // Removes the key; its value, null for none.
  Value* Erase(Key key) {
    if (count_ == 0) return nullptr;
    size_t hole = SlotOf(key);
    Value* erased = slots_[hole].value;
    if (erased == nullptr) return nullptr;
    for (size_t next = (hole + 1) & mask_; slots_[next].value != nullptr; next = (next + 1) & mask_) {
      const size_t home = Home(slots_[next].key);
      // The entry stays when its home lies cyclically in (hole, next].
      const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
      if (stays) continue;
      slots_[hole] = slots_[next];
      hole = next;
    }
    slots_[hole] = Slot{Key{}, nullptr};
    --count_;
    return erased;
  }
  size_t Count() const { return count_; }
  // Asks the processor for the key's home slot, where a lookup of it
  // starts; reads nothing itself.
  void Prefetch(Key key) const {
    if (count_ != 0) __builtin_prefetch(&slots_[Home(key)]);
  }
  // Calls `visit` (Value*) -> int with each value; the first negative
  // answer ends the walk and is answered.
  template <typename Visit>
  int ForEach(Visit&& visit) const {
    for (size_t i = 0; count_ != 0 && i <= mask_; ++i) {
      if (slots_[i].value == nullptr) continue;
      const int result = visit(slots_[i].value);
      if (result < 0) return result;
    }
    return 0;
  }

 private:
  struct Slot {
    Key key;
    Value* value;  // null for a free slot
  };
  size_t Home(Key key) const {
    return static_cast<size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  // The key's slot, or the free slot where it would go.
  size_t SlotOf(Key key) const {
    size_t slot = Home(key);
    while (slots_[slot].value != nullptr && slots_[slot].key != key) slot = (slot + 1) & mask_;
    return slot;
  }
  bool Grow() {
    const size_t size = slots_ == nullptr ? 16 : 2 * (mask_ + 1);
    auto* grown = static_cast<Slot*>(zrport::AllocateZeroed(size * sizeof(Slot)));
    if (grown == nullptr) return false;
    // A large table is written all over by the rehash below: its pages are
    // made present in one call, not at a fault each.
    if (size * sizeof(Slot) >= zrport::kHugePageBytes) zrport::PopulatePages(grown, size * sizeof(Slot));
    Slot* old = slots_;
    const size_t oldSize = old == nullptr ? 0 : mask_ + 1;
    slots_ = grown;
    mask_ = size - 1;
    shift_ = 64;
    for (size_t n = size; n > 1; n >>= 1) --shift_;
    for (size_t i = 0; i < oldSize; ++i)
      if (old[i].value != nullptr) slots_[SlotOf(old[i].key)] = old[i];
    zrport::Free(old);
    return true;
  }

  Slot* slots_ = nullptr;
  size_t mask_ = 0;
  unsigned shift_ = 64;
  size_t count_ = 0;
};

#endif  // ZRFLATTABLE_H
