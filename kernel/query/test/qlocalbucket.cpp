// The list bucket's cursor: a position in the test's list, moved from the
// first, the current or the last entry.
#include "qlocalbucket.h"

#include "zrbuckcru.h"

namespace {

struct QueryListCursor : ZrLocalBucketCru {
  QueryListCursor(ZrBase* base, int16_t index) : ZrLocalBucketCru(base, index) {}
  size_t at = 0;
};

}  // namespace

ZrBucketCru* QueryListBucket::CreateCursor(ZrTransactionResource*, int* error, int16_t index) {
  if (error != nullptr) *error = 0;
  auto* cursor = new QueryListCursor(base_, index);
  cursor->bucket = this;
  return cursor;
}

int QueryListBucket::DeleteCursor(ZrBucketCru* cursor) {
  delete cursor;
  return 0;
}

long QueryListBucket::GetNum(ZrTransactionResource*, int* error, int16_t) {
  if (error != nullptr) *error = 0;
  return static_cast<long>(extent.size());
}

int QueryListBucket::SeekRd(ZrBucketCru* cursor, int32_t offset, int mode, ZrRef& ref, uint32_t*, void*, uint32_t,
                       unsigned short) {
  auto* list = static_cast<QueryListCursor*>(cursor);
  // A filter that moves its cursor seeks through it, as on a real bucket.
  if (ZrCursorFilter* filter = list->GetFilter(); filter != nullptr && filter->MovesCursor() != 0)
    return filter->Seek(list, offset, mode, 1, ref);
  // Mode 0 from the first entry, 1 from the current one, 2 from the last.
  const long base = mode == 0 ? 0 : (mode == 2 ? static_cast<long>(extent.size()) - 1 : static_cast<long>(list->at));
  const long at = base + offset;
  if (at < 0 || at >= static_cast<long>(extent.size())) return -2005;
  list->at = static_cast<size_t>(at);
  ref = extent[list->at];
  return 0;
}
