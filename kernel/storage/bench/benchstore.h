// The store transaction of the storage benchmarks: objects of one class
// stored by `StoreBuffer` at level 0 in one file transaction with a durable
// commit, each with an 8-byte identity and `a` (drawn at random from
// [0, 1,000,000)) leading its payload.
#ifndef BENCHSTORE_H
#define BENCHSTORE_H

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bufresource.h"
#include "localdb.h"
#include "zrbuf.h"

// Stores records.size() objects of class `classNumber` with a payload of
// `payloadSize` bytes (at most 256): object n has the identity n + 1 and
// its record id goes to records[n]. 0, or the failure's code with `what`
// naming the step that failed.
inline int StoreBenchObjects(DatabaseSession* db, BufResource* resource, uint16_t classNumber, uint32_t payloadSize,
                             std::mt19937& random, std::vector<uint32_t>& records, const char*& what) {
  auto failed = [&what](const char* step, int code) {
    what = step;
    return code;
  };
  unsigned char payload[256];
  if (payloadSize > sizeof payload || payloadSize < sizeof(uint32_t)) return failed("the payload", -1);
  std::memset(payload, 'p', payloadSize);
  FileTransactionManager* files = db->GetBase()->InternalTransaction();
  int result = files->Begin(nullptr, 0, 1);
  if (result < 0) return failed("the transaction", result);
  for (uint32_t n = 0; n < records.size(); ++n) {
    ZrRef ref(ZrObjId(0, n + 1, 0), 0, ZrClassId(classNumber, 0));
    const uint32_t a = random() % 1000000;
    std::memcpy(payload, &a, sizeof a);
    ZrObjId id = ref.id;
    unsigned short exists = 0;
    ZrPersClassBuffer buffer(resource, id, 0, 0, exists, SHALLOW);
    ZrRecordHeader header(ref);
    buffer.WriteHeader(header);
    buffer.AddBlanks(payloadSize);
    std::memcpy(buffer.GetBufInfo()->ImageAt(ZrRecordHeader::kSize, payloadSize), payload, payloadSize);
    ZrBucket* bucket = nullptr;
    result = db->Admin()->StoreBuffer(resource, &buffer, ref, nullptr, nullptr, 0, 0, bucket);
    if (result < 0) return failed("a store", result);
    records[n] = ref.id.base;
  }
  if ((result = files->Commit(nullptr, 0, 1)) < 0) return failed("the commit", result);
  return 0;
}

#endif
