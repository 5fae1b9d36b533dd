// The server's bucket service: the server bucket of one local bucket of a
// served database. It answers the bucket requests (0x4001 to 0x4023) that
// a client's remote bucket sends: each handler reads the request, frees it,
// runs the local bucket's operation (or the session administration's)
// under the session lock the operation needs, within the client's
// server-side transaction, and replies. It also serves the stores and
// deletes of the client object's bucket batches. Cursor numbers in a body
// resolve only to cursors of this bucket that one of the requesting
// client's transactions registered.
#ifndef ZRSERVBUCKET_H
#define ZRSERVBUCKET_H

#include <cstdint>

#include "zrbucketbatch.h"
#include "zrcomregmgr.h"
#include "zrcomregtable.h"

class ZrBase;
class ZrBucketCru;
class ZrClient;

class ZrLocalBucket;
class ZrRef;
class ZrTransaction;
class ZrTransactionResource;
class ZrZarnComJob;

class ZrServerBucket : public ZrServBucket, public ZrBatchEntryService {
 public:
  explicit ZrServerBucket(ZrLocalBucket* bucket) : bucket_(bucket) {}
  // Frees the calling thread's reference array.
  ~ZrServerBucket() override;
  ZrServerBucket(const ZrServerBucket&) = delete;
  ZrServerBucket& operator=(const ZrServerBucket&) = delete;

  // The calling thread's current process slot of the transport.
  ZrProcess*& GetCurrentProcess() override;
  // Returns the thread's current process; sets it unless `process` is the
  // value -1.
  ZrProcess* SetCurrentProcess(ZrProcess* process);
  // The request switch: -2516 without a reply for a code it does not
  // serve (the batches 0x4014 and 0x4018 among them). The result is the
  // communication's; `error` the kernel result the reply carried.
  int Serve(ZrTransaction* transaction, job*& request, int& error) override;

  // One store and one delete of a bucket batch, in the caller's resource.
  int StoreEntry(ZrTransactionResource* resource, ZrZarnComJob* job, ZrRef* ref, int* result) override;
  int DeleteEntry(ZrTransactionResource* resource, ZrZarnComJob* job, int* result) override;

  ZrLocalBucket* GetLocalBucket() const { return bucket_; }

  // The calling thread's reference array, shared by the reading handlers:
  // grown to a request's count when it holds fewer, never for a count of 1.
  static ZrRef* ThreadRefs(uint16_t count);
  static uint16_t ThreadRefsCapacity();
  static void FreeThreadRefs();

  // Test instrumentation: called on the serving thread once a handler
  // holds the cursor (or the source bucket of a conversion) that it found
  // in the registry, before it uses it. None by default.
  using FoundHook = void (*)(const ZrComReg* object);
  static void SetFoundHook(FoundHook hook);

  struct Call;

 private:
  int OpenIndexFile(Call& call, ZrZarnComJob*& job, int& ret);
  int OpenIndexTree(Call& call, ZrZarnComJob*& job, int& ret);
  int SeekRd(Call& call, ZrZarnComJob*& job, int& ret);
  int Store(Call& call, ZrZarnComJob*& job, int& ret);
  int Delete(Call& call, ZrZarnComJob*& job, int& ret);
  int Query(Call& call, ZrZarnComJob*& job, int& ret);
  int SubQuery(Call& call, ZrZarnComJob*& job, int& ret);
  int RefreshObjRef(Call& call, ZrZarnComJob*& job, int& ret);
  int SeekGet(Call& call, ZrZarnComJob*& job, int& ret);
  int Get(Call& call, ZrZarnComJob*& job, int& ret);
  int IndexEntry(Call& call, ZrZarnComJob*& job, int& ret, bool insert);
  int CreateCRU(Call& call, ZrZarnComJob*& job, int& ret);
  int DeleteCRU(Call& call, ZrZarnComJob*& job, int& ret);
  int GetNum(Call& call, ZrZarnComJob*& job, int& ret);
  int SearchGet(Call& call, ZrZarnComJob*& job, int& ret);
  int SearchIndex(Call& call, ZrZarnComJob*& job, int& ret);
  int SelectRange(Call& call, ZrZarnComJob*& job, int& ret);
  int SubRefQuery(Call& call, ZrZarnComJob*& job, int& ret);
  int LockWatch(Call& call, ZrZarnComJob*& job, int& ret, bool lock);
  int SetFilter(Call& call, ZrZarnComJob*& job, int& ret);
  int Lookup(Call& call, ZrZarnComJob*& job, int& ret);
  int Convert(Call& call, ZrZarnComJob*& job, int& ret);
  int FootPrint(Call& call, ZrZarnComJob*& job, int& ret);
  int CheckOut(Call& call, ZrZarnComJob*& job, int& ret);
  int UnCheck(Call& call, ZrZarnComJob*& job, int& ret);

  // The cursor of a number, held in `use` (its deletion waits while the
  // handler uses it): -2516 for an unknown number, for an object that is
  // no cursor of this bucket and for a cursor that none of the client's
  // transactions registered.
  int FindCursor(Call& call, uint32_t number, ZrBucketCru*& cursor, ZrComRegTable::Use& use);
  ZrBase* Base() const;

  ZrLocalBucket* bucket_;  // not owned
};

#endif
