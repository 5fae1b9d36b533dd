// A local bucket whose extent is a list the test keeps (the test
// databases open no extent index for their class), over real records.
// Its cursor lives in qlocalbucket.cpp, apart from the query headers.
#ifndef QLOCALBUCKET_H
#define QLOCALBUCKET_H

#include <vector>

#include "zrbuckl.h"

class QueryListBucket : public ZrLocalBucket {
 public:
  QueryListBucket(ZrMetaPersClass* desc, ZrBase* base) : ZrLocalBucket(desc, base), base_(base) {}
  ZrBucketCru* CreateCursor(ZrTransactionResource* resource, int* error, int16_t index) override;
  int DeleteCursor(ZrBucketCru* cursor) override;
  long GetNum(ZrTransactionResource* resource, int* error, int16_t index) override;
  int SeekRd(ZrBucketCru* cursor, int32_t offset, int mode, ZrRef& ref, uint32_t* keyLength, void* keyBuffer,
             uint32_t serviceFlag, unsigned short direction) override;
  std::vector<ZrRef> extent;

 private:
  ZrBase* base_;
};

#endif
