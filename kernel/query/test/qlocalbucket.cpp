// The list bucket's cursor: a position in the test's list.
#include "qlocalbucket.h"

#include "zrbuckcru.h"

namespace {

struct QueryListCursor : ZrBucketCru {
  explicit QueryListCursor(ZrBase* base) : ZrBucketCru(base) {}
  size_t at = 0;
};

}  // namespace

ZrBucketCru* QueryListBucket::CreateCursor(ZrTransactionResource*, int* error, int16_t) {
  if (error != nullptr) *error = 0;
  return new QueryListCursor(base_);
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
  list->at = mode == 0 ? static_cast<size_t>(offset) : list->at + static_cast<size_t>(offset);
  if (list->at >= extent.size()) return -2005;
  ref = extent[list->at];
  return 0;
}
