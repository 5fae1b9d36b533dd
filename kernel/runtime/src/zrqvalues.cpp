// Default states of the query value records and the forwarding iterator.
#include "zrqvalues.h"

#include <cstdlib>
#include <cstring>

ZrQSortValue::~ZrQSortValue() {
  std::free(value);
  value = nullptr;
  length = 0;
  flags = 0;
}

// Both arrays need at least count elements. Each copied value gets its own malloc block, matching
// the free in the destructor.
void ZrQCopySortValues(ZrQSortValue* to, const ZrQSortValue* from, unsigned short count) {
  for (unsigned short i = 0; i < count; ++i) {
    // A value held and extracted stays.
    if (to[i].value != nullptr && (to[i].flags & 1) != 0) continue;
    std::free(to[i].value);
    to[i].value = nullptr;
    to[i].length = 0;
    if (from[i].value != nullptr && from[i].length > 0 && (to[i].value = std::malloc(from[i].length)) != nullptr) {
      std::memcpy(to[i].value, from[i].value, from[i].length);
      to[i].length = from[i].length;
    }
    to[i].flags = from[i].flags;
  }
}

int ZrQListEntry::Assign(const ZrQListEntry& other, unsigned short count) {
  // Taken before ref changes, because the flag merge below still needs the old answer.
  const bool invalid = ref.IsInvalid() != 0;
  if (invalid) {
    ref = other.ref;
  } else if (ref.id.low < 2 && ref.id.high != 0) {
    // Only the low half is taken over; high, database and classId stay.
    ref.id.low = other.ref.id.low;
  }
  if (sortValues != nullptr && other.sortValues != nullptr) ZrQCopySortValues(sortValues, other.sortValues, count);
  uint16_t bits = 0;
  // A valid entry keeps a bit only if both sides have it: flags 3 with other 1 gives 1. An invalid
  // one takes the other's bits.
  for (uint16_t bit = 1; bit <= 2; bit = static_cast<uint16_t>(bit << 1))
    if ((other.flags & bit) != 0 && ((flags & bit) != 0 || invalid)) bits |= bit;
  flags = static_cast<uint16_t>((flags & ~3u) | bits);
  return 0;
}

// The wrapper owns the wrapped iterator.
ZrQIteratorWrapper::~ZrQIteratorWrapper() { delete wrapped_; }

int ZrQIteratorWrapper::First() { return wrapped_->First(); }
int ZrQIteratorWrapper::Next() { return wrapped_->Next(); }
int ZrQIteratorWrapper::Previous() { return wrapped_->Previous(); }
int ZrQIteratorWrapper::Last() { return wrapped_->Last(); }
int ZrQIteratorWrapper::Get(ZrQListEntry*& entry) { return wrapped_->Get(entry); }
int ZrQIteratorWrapper::Delete() { return wrapped_->Delete(); }
