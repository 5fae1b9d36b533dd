// Key searches over a list of keys through one cursor of a local bucket:
// each key is searched as a single key search does (through the cursor's
// filter when it has one), and the answers of the list are summed up. The
// lookup of a class extent is such a list, searched without moving the
// extent's cursor.
#include "zrbuckl.h"

#include "zrallset.h"
#include "zrbuckcru.h"
#include "zrerrcodes.h"

namespace {

constexpr int kNotFound = -2026;
constexpr int kPastTheEnd = -2005;
constexpr int kSomeNotFound = 2026;
constexpr int kNoCursor = -2039;

}  // namespace

int ZrLocalBucket::SearchKeys(ZrBucketCru* cursor, int16_t indexNumber, const ZrSearchCriteria* criteria,
                              uint32_t count, unsigned short searchFlags, ZrRef* found, const ZrLockSpec* lock) {
  if (criteria == nullptr || found == nullptr || count == 0) return ERR_ZR_INVALID_PARAMETER;
  uint32_t missing = 0;
  for (uint32_t i = 0; i < count; ++i) {
    found[i] = ZrRef();
    const int result =
        SearchCursor(cursor, indexNumber, criteria[i].keys, criteria[i].keyCount, searchFlags, found[i], lock);
    if (result == kNotFound || result == kPastTheEnd) {
      // The cursor may stand on the next key, or behind the last one: no
      // entry of this key either way.
      found[i] = ZrRef();
      ++missing;
    } else if (result < 0) {
      found[i] = ZrRef();
      return result;
    }
  }
  return missing == 0 ? 0 : missing == count ? kNotFound : kSomeNotFound;
}

int ZrLocalBucket::Lookup(ZrBucketCru* cursor, int16_t indexNumber, ZrSearchCriteria* criteria, uint32_t count,
                          ZrRef* refs) {
  ZrLocalBucketCru* position = cursor != nullptr ? cursor->cast2ZrLocalBucketCru() : nullptr;
  if (position == nullptr) return kNoCursor;
  // The searches move the cursor; a copy keeps its place, which it takes
  // back afterwards: a lookup answers through the references alone, and
  // the extent's current object stays the one under its cursor.
  int error = 0;
  ZrBucketCru* saved = CreateCursor(nullptr, &error, position->indexNumber);
  if (saved == nullptr) return error != 0 ? error : kNoCursor;
  int result = CopyCursor(saved, cursor);
  if (result == 0) {
    // A filter on the cursor keeps its position as well.
    ZrCursorFilter* filter = position->GetFilter();
    if (filter != nullptr) ++filter->keepsPosition;
    result = SearchKeys(cursor, indexNumber, criteria, count, 0, refs, nullptr);
    if (filter != nullptr) --filter->keepsPosition;
    const int back = CopyCursor(cursor, saved);
    if (back != 0 && result >= 0) result = back;
  }
  DeleteCursor(saved);
  return result;
}
