// Key searches over a list of keys through one cursor of a local bucket:
// each key is searched as a single key search does (through the cursor's
// filter when it has one), and the answers of the list are summed up.
#include "zrbuckl.h"

#include "zrerrcodes.h"

namespace {

constexpr int kNotFound = -2026;
constexpr int kSomeNotFound = 2026;

}  // namespace

int ZrLocalBucket::SearchKeys(ZrBucketCru* cursor, int16_t indexNumber, ZrSrchSpec* const* keys, uint32_t count,
                              short keyCount, unsigned short searchFlags, ZrRef* found, const ZrLockSpec* lock) {
  if (keys == nullptr || found == nullptr || count == 0) return ERR_ZR_INVALID_PARAMETER;
  uint32_t missing = 0;
  for (uint32_t i = 0; i < count; ++i) {
    found[i] = ZrRef();
    const int result = SearchCursor(cursor, indexNumber, keys[i], keyCount, searchFlags, found[i], lock);
    if (result == kNotFound) {
      // The cursor may stand on the next key: that entry is not this key's.
      found[i] = ZrRef();
      ++missing;
    } else if (result < 0) {
      found[i] = ZrRef();
      return result;
    }
  }
  return missing == 0 ? 0 : missing == count ? kNotFound : kSomeNotFound;
}
