// What a bucket batch (0x4014 CStore, 0x4018 Transmit Collection) asks of
// the bucket service that an entry names by its registration id: one
// store or one delete of an object within the client's transaction
// resource, reading the rest of the entry from the request itself. Only a
// bucket (registration kind 0xAA40) serves batch entries.
#ifndef ZRBUCKETBATCH_H
#define ZRBUCKETBATCH_H

class ZrComReg;
class ZrRef;
class ZrTransactionResource;
class ZrZarnComJob;

class ZrBatchEntryService {
 public:
  virtual ~ZrBatchEntryService();
  // Reads the reference and the object buffer and stores it; the store's
  // result in `result`, its reference in `ref`. The result is the codec's.
  virtual int StoreEntry(ZrTransactionResource* resource, ZrZarnComJob* job, ZrRef* ref, int* result) = 0;
  // Reads the reference and the depth mode and deletes the object.
  virtual int DeleteEntry(ZrTransactionResource* resource, ZrZarnComJob* job, int* result) = 0;
};

// The batch entry service of a registered object: the object itself, or
// the server bucket of a local bucket; none for an object of another kind
// than 0xAA40 or without one.
ZrBatchEntryService* ZrBatchServiceOf(ZrComReg* object);

#endif
