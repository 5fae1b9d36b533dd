// The server's bucket service: the request switch of a served local
// bucket and its handlers, the batch entries, the thread's reference
// array, the statistics and the traces.
#include "zrservbucket.h"

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "zradminl.h"
#include "zradminrequests.h"
#include "zrallset.h"
#include "zrbase.h"
#include "zrbucketrequests.h"
#include "zrbuckcru.h"
#include "zrbuckl.h"
#include "zrbuf.h"
#include "zrbuflst.h"
#include "zrchecker.h"
#include "zrclient.h"
#include "zrclienttxlist.h"
#include "zrcommerrcodes.h"
#include "zrcommjob.h"
#include "zrcommserver.h"
#include "zrcommunication.h"
#include "zrcomregtable.h"
#include "zrconsole.h"
#include "zrexcmgr.h"
#include "zrfootprint.h"
#include "zridxdesc.h"
#include "zridxstr.h"
#include "zrmainserver.h"
#include "zrmetatype.h"
#include "zrqbucketops.h"
#include "zrquery.h"
#include "zrservbracket.h"
#include "zrstatistics.h"
#include "zrtransaction.h"
#include "zrthrmgr.h"
#include "zrtrares.h"
#include "zrtypemgr.h"
#include "zrzarncomjob.h"

namespace {

// Answered when the request has no transaction, or its transaction has no resource for the base.
// Store, Delete and the batch entries answer it too when the base's administration is not a
// ZrLocalAdmin.
const int kNoTransaction = -4004;  // "An associated transaction resource could not be found."
const int kNoIndex = -2039;        // "An index could not be opened. Please reorganize the database."
const int kObjectDeleted = -2017;
// Not a plain failure in SearchGet: the cursor then stands on the next key, and the references
// read from there are still sent with this code.
const int kNotFound = -2026;
// A bit in the model flags of the transaction resource. When it is set, BucketBracket opens no
// nested level and leaves the operation in the client's open level.
const uint32_t kNoImplicitNesting = 0x10;
const uint16_t kNestingClients = 0x03F;  // clients above it get the nested bracket
// Gates what Get writes back: from this client version on, the reply carries the reference, the
// further references and one result per reference. kGetArgument has the same value but gates the
// request side, so the two must be kept apart when either changes.
const uint16_t kGetResults = 0x503;
const uint16_t kGetArgument = 0x503;

// The calling thread's reference array.
struct ThreadArray {
  // Null exactly when capacity is 0, apart from an array made for a count of 0. The destructor
  // runs when the thread ends, so a thread that never calls FreeThreadRefs still gives its array
  // back.
  ZrRef* refs = nullptr;
  uint16_t capacity = 0;
  ~ThreadArray() { delete[] refs; }
};
// Called by FindCursor and Convert with the registered object while its registration is held. It
// is atomic because workers read it while SetFoundHook may change it; null means no call.
std::atomic<ZrServerBucket::FoundHook> foundHook{nullptr};

// One array per thread, so no lock is needed. The other side of this is that two users on the same
// thread share it: a pointer from ThreadRefs must not be kept across a call that may ask for more
// room.
ThreadArray& Refs() {
  static thread_local ThreadArray array;
  return array;
}

// Gives the console only when the verbose level is strictly above the argument, so Trace(6) prints
// from level 7 on. One null test at the caller covers both a missing server and a level that is
// too low.
smp_io* Trace(int above) {
  ZrMainServer* server = ZrMainServer::GetZrMainServerContext();
  if (server == nullptr || server->GetVerbose() <= above) return nullptr;
  return server->Console();
}

const char* DepthSuffix(int depth) {
  switch (depth) {
    case SHALLOW: return ";SHALLOW";
    case NO_ONDEMAND: return ";NO_ONDEMAND";
    case DEEP: return ";DEEP";
    default: return "";
  }
}

// The class number is printed only when it is not 0. With high 0, low 1234, base 1, class 305 and
// suffix ";DEEP" the text is "[0-1234#1,305;DEEP] "; with class 0 it is "[0-1234#1;DEEP] ".
void PrintRef(smp_io* out, const ZrRef& ref, const char* suffix = "") {
  char line[96];
  const int high = ref.id.high;
  const long low = static_cast<long>(ref.id.low), base = static_cast<long>(ref.id.base);
  if (ref.classId.number != 0)
    std::snprintf(line, sizeof line, "[%d-%ld#%ld,%d%s] ", high, low, base, ref.classId.number, suffix);
  else
    std::snprintf(line, sizeof line, "[%d-%ld#%ld%s] ", high, low, base, suffix);
  *out << line;
}

void TraceRef(int above, const ZrRef& ref, const char* suffix = "") {
  if (smp_io* out = Trace(above)) PrintRef(out, ref, suffix);
}

void TraceRefs(int above, const ZrRef* refs, int count) {
  if (smp_io* out = Trace(above))
    for (int i = 0; i < count; ++i) PrintRef(out, refs[i]);
}

// The pending rate of a request goes into the session's exception manager.
void TakeRate(ZrBase* base, uint32_t rate) {
  // The query handlers pass this function to their decoders as a callback, and Convert calls it
  // directly. The cast keeps the sign of the rate: 0xFFFFFFFF from the wire becomes -1. Without a
  // base or a manager the rate is dropped.
  ZrExcMgr* manager = base != nullptr ? base->GetExcMgr(1) : nullptr;
  if (manager != nullptr) manager->SetPendingRate(static_cast<int32_t>(rate));
}

// The references a reading handler works with: one of its own for a
// count of 1 or less, else the thread's array.
struct RefRoom {
  // refs can point into the object itself, so a copied RefRoom would still refer to the original's
  // `one`. For larger counts refs is null when the thread's array could not be made, and the
  // handlers test for that before they use it.
  explicit RefRoom(int16_t count) {
    refs = count <= 1 ? &one : ZrServerBucket::ThreadRefs(static_cast<uint16_t>(count));
  }
  ZrRef one;
  ZrRef* refs;
};

// A buffer of the resource for the reference's object.
struct ObjectBuffer {
  // The id, found and exists members are handed to the buffer's constructor, so they are set
  // before the body runs and live as long as the buffer does. The allocation does not throw: a
  // null buffer is the sign of failure and each user has to test for it.
  ObjectBuffer(ZrTransactionResource* resource, const ZrRef& ref, unsigned short mode) : id(ref.id) {
    buffer = new (std::nothrow) ZrPersClassBuffer(found, resource, id, exists, mode, DEEP);
  }
  ~ObjectBuffer() { delete buffer; }
  ObjectBuffer(const ObjectBuffer&) = delete;
  ObjectBuffer& operator=(const ObjectBuffer&) = delete;
  ZrObjId id;
  unsigned short found = 0;
  unsigned short exists = 0;
  ZrPersClassBuffer* buffer;
};

// Reads the number from the stored header, not from a reference the client sent, and narrows it to
// the 16 bits that the reply carries.
int16_t ClassNumberOf(ZrPersClassBuffer& buffer) {
  ZrRecordHeader header;
  buffer.ReadHeader(header);
  return static_cast<int16_t>(header.GetRef().classId.number);
}

// The stored size of the objects a collection delivers to a client of
// version v: the collection's estimate with each object's header.
unsigned long DeliveredSpace(ZrPCBufCollection& collection, uint16_t v) {
  // 12 bytes stand for the object id and the class number written before each buffer. A client
  // that reaches both versions below gets 12 + 4 + 10 = 26 bytes per object. The sum only sizes
  // the reply in advance; the written length comes from the writing itself.
  unsigned long perObject = 10 + 2;
  if (v >= zrbucketv::kBufferWord) perObject += 4;
  if (v >= zrbucketv::kIndexChange) perObject += 10;
  return collection.CalculateSpace(perObject);
}

// Writes the collection's buffers as delivered objects (object id, class
// number, buffer), each taken out of it; its end ends them.
int PutDeliveredBuffers(ZrZarnComJob* reply, ZrTransactionResource* resource, ZrPCBufCollection& collection) {
  int r = 0;
  for (unsigned long at = 0; r == 0; ++at) {
    ZrPersClassBuffer buffer(resource, DEEP);
    const int taken = collection.Get_Del(at, buffer);
    if (taken == ZR_COMM_NOT_ALLOWED) break;  // the end of the collection
    // Any other failure leaves a half-written reply. The code goes back through the writer to
    // Call::Reply, which frees that job instead of sending it.
    if (taken != 0) return taken;
    ZrBufInfo* info = buffer.GetBufInfo();
    // An entry without buffer information has no object id to send, so it is passed over and the
    // loop goes on with the next one.
    if (info == nullptr) continue;
    const int16_t classNumber = ClassNumberOf(buffer);
    if (smp_io* out = Trace(6)) {
      ZrRecordHeader header;
      buffer.ReadHeader(header);
      PrintRef(out, header.GetRef());
    }
    r = ZrPutDeliveredObject(reply, info->objectId, classNumber, buffer);
  }
  return r;
}

}  // namespace

// What a handler needs to know of one request. Serve builds it on its stack for the length of the
// call, and the pointers in it are borrowed. The base may be null, so handlers that use it
// directly test it first.
struct ZrServerBucket::Call {
  ZrTransaction* transaction;
  ZrClient* client;
  class ZrCommServer* comm;
  uint16_t v;
  ZrBase* base;
  // Null both without a transaction and when the transaction has no resource for this base. A
  // result that is not null therefore proves that the transaction is there, which BucketBracket
  // relies on.
  ZrTransactionResource* Resource() const {
    return transaction != nullptr ? transaction->GetResource(base) : nullptr;
  }
  // Clears the caller's pointer as well, so a second call does nothing. The job parameter of the
  // handlers is a reference to Serve's variable, which is how Serve can tell its own caller that
  // the request is gone.
  void Free(ZrZarnComJob*& job) {
    if (job != nullptr) comm->FreeJob(job);
    job = nullptr;
  }
  // The reply: NewJob, the values, SendReply with `ret`.
  int Reply(int ret, const std::function<int(ZrZarnComJob*)>& write = nullptr) {
    ZrZarnComJob* reply = nullptr;
    const int made = comm->NewJob(reply, nullptr, 0, 0);
    // ZR_COMM_NOT_ALLOWED does not end the reply by itself: if a job was made all the same, it is
    // written and sent. Without a job the code is returned and nothing goes out.
    if (made != 0 && made != ZR_COMM_NOT_ALLOWED) return made;
    if (reply == nullptr) return made;
    const int written = write != nullptr ? write(reply) : 0;
    // A writer that fails must not leave a partial body on its way to the client, so the job is
    // freed here. On the other path SendReply takes the job over, and the handler does not touch
    // it again.
    if (written != 0) {
      comm->FreeJob(reply);
      return written;
    }
    // The operation's result travels in 16 signed bits. The codes of this service, such as -4004,
    // fit; a result outside -32768 to 32767 would reach the client changed.
    return comm->SendReply(reply, static_cast<int16_t>(ret));
  }
};

namespace {

// A request whose body the checks refuse (a key beyond the key area, a
// type the type manager does not know, a count the body cannot hold, a
// body that ends early) is answered with the code at once, so that the
// client does not wait for its time-out.
int Refuse(ZrServerBucket::Call& call, int result, int& ret) {
  // There are two results: ret is the operation's outcome, which Serve reports as its error, and
  // the return value tells how the handling went. A failure to send outranks the refusal code in
  // the return value, while ret keeps the refusal in either case.
  ret = result;
  const int sent = call.Reply(result);
  return sent != 0 ? sent : result;
}

}  // namespace

// ---- The thread's reference array.

ZrRef* ZrServerBucket::ThreadRefs(uint16_t count) {
  // The array only grows. With a capacity of 20, a request for 50 frees the old array and makes a
  // new one, and a later request for 30 gets the same 50 again. The old contents are not carried
  // over, and earlier pointers of this thread become invalid on growth.
  ThreadArray& array = Refs();
  if (array.capacity < count) {
    delete[] array.refs;
    array.refs = new (std::nothrow) ZrRef[count];
    // A failed allocation must leave the capacity at 0. Otherwise the next smaller request would
    // take the null pointer for an array that is large enough.
    array.capacity = array.refs != nullptr ? count : 0;
  }
  return array.refs;
}

uint16_t ZrServerBucket::ThreadRefsCapacity() { return Refs().capacity; }

void ZrServerBucket::FreeThreadRefs() {
  ThreadArray& array = Refs();
  delete[] array.refs;
  array.refs = nullptr;
  array.capacity = 0;
}

ZrServerBucket::~ZrServerBucket() {
  // Frees the array of the thread that destroys the bucket, whichever bucket it was last used for.
  // Other threads keep theirs, and references taken from ThreadRefs on this thread are invalid
  // afterwards.
  if (ThreadRefsCapacity() > 0) FreeThreadRefs();
}

void ZrServerBucket::SetFoundHook(FoundHook hook) { foundHook = hook; }

ZrProcess*& ZrServerBucket::GetCurrentProcess() { return ZrGetCurrentProcess(); }

ZrProcess* ZrServerBucket::SetCurrentProcess(ZrProcess* process) {
  ZrProcess*& slot = ZrGetCurrentProcess();
  ZrProcess* previous = slot;
  // The pointer value -1 asks for the current process without changing it. Null is a real value
  // and empties the slot. The return value lets the caller put the previous process back later.
  if (process != reinterpret_cast<ZrProcess*>(-1)) slot = process;
  return previous;
}

ZrBase* ZrServerBucket::Base() const { return bucket_ != nullptr ? bucket_->GetRegisteredBase() : nullptr; }

// ---- The switch.

int ZrServerBucket::Serve(ZrTransaction* transaction, job*& request, int& error) {
  error = 0;
  // This cast is not checked at run time: the caller has to pass a job that really is a
  // ZrZarnComJob. The client, in contrast, is looked up through dynamic_cast, and a process of
  // another kind is refused below.
  auto* codec = static_cast<ZrZarnComJob*>(request);
  auto* client = dynamic_cast<ZrClient*>(ZrGetCurrentProcess());
  // Nothing has been read or freed at this point, so on this refusal the request still belongs to
  // the caller. No reply is sent either.
  if (codec == nullptr || client == nullptr || client->GetCommServer() == nullptr || bucket_ == nullptr) {
    error = ZR_COMM_NO_SERVICE;
    return ZR_COMM_NO_SERVICE;
  }
  Call call{transaction, client, client->GetCommServer(), client->ClientVersion(), Base()};
  int result;
  // Each handler gets the codec by reference and normally frees it as soon as the body is read,
  // before the work begins. It sends its own reply, and sets `error` to the operation's result.
  switch (codec->GetJob()->sc) {
    case zrbucketop::kOpenIndexFile: result = OpenIndexFile(call, codec, error); break;
    case zrbucketop::kOpenIndexTree: result = OpenIndexTree(call, codec, error); break;
    case zrbucketop::kSeekRd: result = SeekRd(call, codec, error); break;
    case zrbucketop::kStore: result = Store(call, codec, error); break;
    case zrbucketop::kDelete: result = Delete(call, codec, error); break;
    case zrbucketop::kQuery: result = Query(call, codec, error); break;
    case zrbucketop::kSubQuery: result = SubQuery(call, codec, error); break;
    case zrbucketop::kRefreshRef: result = RefreshObjRef(call, codec, error); break;
    case zrbucketop::kSeekGet: result = SeekGet(call, codec, error); break;
    case zrbucketop::kGet: result = Get(call, codec, error); break;
    case zrbucketop::kInsertIndex: result = IndexEntry(call, codec, error, true); break;
    case zrbucketop::kDeleteIndex: result = IndexEntry(call, codec, error, false); break;
    case zrbucketop::kCreateCru: result = CreateCRU(call, codec, error); break;
    case zrbucketop::kDeleteCru: result = DeleteCRU(call, codec, error); break;
    case zrbucketop::kGetNum: result = GetNum(call, codec, error); break;
    case zrbucketop::kSearchGet: result = SearchGet(call, codec, error); break;
    case zrbucketop::kSearchIndex: result = SearchIndex(call, codec, error); break;
    case zrbucketop::kSelectRange: result = SelectRange(call, codec, error); break;
    case zrbucketop::kSubRefQuery: result = SubRefQuery(call, codec, error); break;
    case zrbucketop::kLockWatch: result = LockWatch(call, codec, error, true); break;
    case zrbucketop::kUnLockWatch: result = LockWatch(call, codec, error, false); break;
    case zrbucketop::kSetFilter: result = SetFilter(call, codec, error); break;
    case zrbucketop::kLookup: result = Lookup(call, codec, error); break;
    case zrbucketop::kConvert: result = Convert(call, codec, error); break;
    case zrbucketop::kFootPrint: result = FootPrint(call, codec, error); break;
    case zrbucketop::kCheckOut: result = CheckOut(call, codec, error); break;
    case zrbucketop::kUnCheck: result = UnCheck(call, codec, error); break;
    default:
      // The batches are the client object's; 0x401A to 0x401F are no
      // bucket requests.
      error = ZR_COMM_NO_SERVICE;
      result = ZR_COMM_NO_SERVICE;
      break;
  }
  // Hands the handler's view of the job back: null when the handler freed it, the untouched job
  // when no case matched. A caller that ignored this would free a request twice.
  request = codec;
  return result;
}

// Turns a number from the client into a cursor of this bucket and holds it through `use`. On
// success the cursor may be used only while that hold lasts; on failure cursor is null and nothing
// is held. The checks run from ownership through the hold to the kind and the bucket.
int ZrServerBucket::FindCursor(Call& call, uint32_t number, ZrBucketCru*& cursor, ZrComRegTable::Use& use) {
  cursor = nullptr;
  use.Release();
  auto* registry = call.base != nullptr ? dynamic_cast<ZrComRegTable*>(call.base->GetZrCRMgr()) : nullptr;
  if (registry == nullptr) return ZR_COMM_LINK_BROKEN;
  // A cursor registered in one of the client's own transactions: the
  // registry's numbers are shared by every client. Asked before the cursor
  // is held, so that no hold waits for the client's transaction list.
  const uintptr_t bound = registry->BoundTransaction(number);
  // A number that is bound to no transaction belongs to no client, so it gets the same answer as a
  // cursor of somebody else. The client cannot tell the two cases apart.
  if (bound == 0) return ZR_COMM_NO_SERVICE;
  // The transaction of the request is compared first, which is the cheap case. Only when it does
  // not match is the client's transaction list searched; bound values are compared as addresses
  // and not followed.
  bool own = bound == reinterpret_cast<uintptr_t>(call.transaction) && call.transaction != nullptr;
  ZrClientTransactionList* transactions = call.client->Transactions();
  if (!own && transactions != nullptr) {
    const uint32_t count = transactions->Count();
    // The positions of the list start at 1, so the last one is count itself.
    for (uint32_t at = 1; at <= count && !own; ++at)
      own = reinterpret_cast<uintptr_t>(transactions->TransactionAt(at)) == bound;
  }
  if (!own) return ZR_COMM_NO_SERVICE;
  // Held from here on: another worker that ends its transaction or deletes
  // it waits until the handler is done with it.
  int result = registry->UseRegistration(number, use);
  if (result != 0) return result;
  ZrComReg* object = use.Object();
  // The binding is asked for a second time because the number was not held during the first check:
  // the cursor may have gone meanwhile and the number may stand for another registration. The kind
  // has to be tested before the static_cast below, which relies on it.
  if (object == nullptr || object->GetKind() != ZR_COMREG_BUCKET_CRU || registry->BoundTransaction(number) != bound) {
    use.Release();
    return ZR_COMM_NO_SERVICE;
  }
  auto* position = static_cast<ZrPositionSpec*>(object)->cast2ZrLocalBucketCru();
  // A cursor of the same client but of another bucket is refused as well, since the handlers pass
  // it straight to bucket_.
  if (position == nullptr || position->bucket != bucket_) {
    use.Release();
    return ZR_COMM_NO_SERVICE;
  }
  cursor = position;
  // The hook is loaded once into a local, so a change to null between the test and the call cannot
  // lead to a null call.
  if (FoundHook hook = foundHook.load()) hook(object);
  return 0;
}

// ---- Index files and trees.

int ZrServerBucket::OpenIndexFile(Call& call, ZrZarnComJob*& job, int& ret) {
  uint8_t flag = 0;
  int result = job->GetData(&flag, kZrTypeByte, 1);
  call.Free(job);
  if (result != 0) return Refuse(call, result, ret);
  {
    // The block ends the section before the reply is written and sent. The other handlers use the
    // same pattern with their guards: a slow connection then does not keep other workers from the
    // base.
    CSChecker section("ZrServBucket::OpenIndexFile", 7, call.base);
    bucket_->RegisterIndexService(nullptr);  // not reported
  }
  ret = 0;
  return call.Reply(ret, [&](ZrZarnComJob* reply) {
    // Clients from this version on get an empty body. Older ones expect a word and a short, and
    // are given 0 and -1; leaving them out would make their reading of the reply fail.
    if (call.v >= zrbucketv::kNoIndexFileReply) return 0;
    const uint16_t word = 0;
    const int16_t none = -1;
    int r = reply->PutData(&word, kZrTypeWord, 1);
    if (r == 0) r = reply->PutData(&none, kZrTypeShort, 1);
    return r;
  });
}

int ZrServerBucket::OpenIndexTree(Call& call, ZrZarnComJob*& job, int& ret) {
  ZrOpenIndexTreeRequest body;
  int result = ZrGetOpenIndexTree(job, call.v, body);
  call.Free(job);
  if (result != 0) return Refuse(call, result, ret);
  int16_t number = -1;
  uint16_t tree = 0;
  {
    CSChecker section("ZrServBucket::OpenIndexTree", 7, call.base);
    ret = bucket_->GetLogicalIndexId(body.indexName, body.serviceName, number);
    // The tree is opened whatever GetLogicalIndexId returned, and its result does not enter ret.
    // The client sees it only when the request's flag is 1, cut to 16 bits.
    tree = static_cast<uint16_t>(bucket_->OpenIndexTree());
  }
  return call.Reply(ret, [&](ZrZarnComJob* reply) {
    int r = reply->PutData(&number, kZrTypeShort, 1);
    if (r == 0 && body.flag == 1) r = reply->PutData(&tree, kZrTypeWord, 1);
    return r;
  });
}

// ---- Reading through a cursor.

int ZrServerBucket::SeekRd(Call& call, ZrZarnComJob*& job, int& ret) {
  ZrSeekRdRequest body;
  int result = ZrGetSeekRd(job, call.v, body);
  call.Free(job);
  if (result != 0) return Refuse(call, result, ret);
  // Zeroed first, so that the area holds no leftover stack bytes when the search writes a shorter
  // key or none.
  unsigned char area[ZR_BUCKET_KEY_AREA] = {};
  uint32_t keyLength = body.keyCapacity;
  ZrRef ref;
  ZrBucketCru* cursor = nullptr;
  {
    MTXChecker guard("ZrServBucket::SeekRd", 0, call.base);
    // Found and held under the base's lock (the hold ends first): a worker
    // that deletes the cursor meanwhile waits for the handler.
    ZrComRegTable::Use held;
    ret = FindCursor(call, body.cursor, cursor, held);
    if (ret == 0) {
      // keyLength goes in as the room the client offers and comes out as the length of the key.
      // With a capacity of 0 both pointers are null, which asks for no key.
      ret = bucket_->SeekRd(cursor, body.offset, body.mode, ref, body.keyCapacity != 0 ? &keyLength : nullptr,
                            body.keyCapacity != 0 ? area : nullptr, body.option,
                            static_cast<unsigned short>(body.direction));
    }
  }
  // The length that goes into the reply must not exceed what the client asked for. With a capacity
  // of 32, a returned length of 40 becomes 32. Any result other than 0, a positive one too, gives
  // length 0.
  if (ret != 0 || keyLength > body.keyCapacity) keyLength = ret != 0 ? 0 : body.keyCapacity;
  return call.Reply(ret, [&](ZrZarnComJob* reply) {
    return ZrPutSeekRdReply(reply, ref, body.keyCapacity, keyLength, area);
  });
}

int ZrServerBucket::SeekGet(Call& call, ZrZarnComJob*& job, int& ret) {
  // Step 1.
  ZrSeekGetRequest body;
  int result = ZrGetSeekGet(job, call.v, body);
  // Step 2.
  call.Free(job);
  if (result != 0) return Refuse(call, result, ret);
  // Step 3.
  const int16_t wanted = body.count > 0 ? body.count : 0;
  // A negative count from the client was turned into 0 above. For 0 or 1 the room is on the stack;
  // for 50 it is the thread's array, which stays in use until the reply has been written.
  RefRoom room(wanted);
  if (room.refs == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  uint16_t count = static_cast<uint16_t>(wanted);
  // Step 4.
  ZrBucketCru* cursor = nullptr;
  ZrTransactionResource* resource = call.Resource();
  // Step 5.
  ZrPCBufCollection collection(wanted > 0 ? static_cast<unsigned long>(wanted) : 1);
  // Step 6.
  {
    MTXChecker guard("ZrServBucket::SeekGet", 0, call.base);
    // Found and held under the base's lock (the hold ends first): a worker
    // that deletes the cursor meanwhile waits for the handler.
    ZrComRegTable::Use held;
    // Without a transaction the cursor is not looked up at all, and the 0 given here turns into
    // kNoTransaction below. With a transaction but no resource, a failed cursor lookup is reported
    // before the missing resource.
    ret = call.transaction != nullptr ? FindCursor(call, body.cursor, cursor, held) : 0;
    if (ret == 0 && (call.transaction == nullptr || resource == nullptr))
      ret = kNoTransaction;
    else if (ret == 0)
      ret = bucket_->SeekGet(cursor, body.offset, body.mode, body.option, &count, room.refs, body.first.lock,
                             body.first.watch, &collection, body.delivered.lock, body.delivered.watch);
  }
  // A positive result is a warning and keeps its references; a negative one sends none. The next
  // line caps the count at what was asked for, because the writer must not read beyond the room.
  if (ret != 0 && ret < 0) count = 0;
  if (count > static_cast<uint16_t>(wanted)) count = static_cast<uint16_t>(wanted);
  // Steps 7 to 11.
  const uint32_t delivered = static_cast<uint32_t>(collection.GetCount());
  result = call.Reply(ret, [&](ZrZarnComJob* reply) {
    // Grown once to what follows.
    unsigned long size = (call.v >= zrbucketv::kSeekModeWord ? 2 : 0) + 14ul * (count > 0 ? count : 1);
    // For three references and a client with the mode word the size is 2 + 14 * 3 = 44 bytes
    // before the objects. With no reference, 14 bytes for one are still counted. Objects are added
    // only when they will be written.
    if (ret >= 0) size += DeliveredSpace(collection, call.v);
    ZrCommJob* target = reply->GetJob();
    // Counted from the cursor, because the job already holds bytes before the body. Growing once
    // avoids repeated growth while many objects are appended.
    target->GetData()->SizeSetDontShrink(static_cast<int32_t>(target->cursor + size));
    int r = ZrPutRefCountReply(reply, call.v, static_cast<int16_t>(count), room.refs);
    // References are listed at the verbose levels 4 to 6. From level 7 on PutDeliveredBuffers
    // prints each object as it is written, and this list would repeat them.
    if (r == 0 && count > 0 && Trace(3) != nullptr && Trace(6) == nullptr) TraceRefs(3, room.refs, count);
    if (r != 0 || ret < 0) return r;
    Statistics()->AddDeliveredObjects(static_cast<int32_t>(delivered));
    return PutDeliveredBuffers(reply, resource, collection);
  });
  // Runs after the reply, since the writer still takes buffers out of the collection. What is
  // left, for example after a negative result or a failed reply, is given back through the
  // resource; without one only FastClear is possible.
  if (resource != nullptr) collection.Clear(resource);
  else collection.FastClear();
  return result;
}

int ZrServerBucket::SearchGet(Call& call, ZrZarnComJob*& job, int& ret) {
  // The request body is built with the job's type manager, so it has to come before call.Free,
  // which sets job to null. SelectRange and Lookup depend on the same order.
  ZrSearchGetRequest body(job->GetTypeMgr());
  int result = ZrGetSearchGet(job, body);
  call.Free(job);
  if (result != 0) return Refuse(call, result, ret);
  const int16_t wanted = body.count > 0 ? body.count : 0;
  RefRoom room(wanted);
  if (room.refs == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  uint16_t count = 0;
  ZrBucketCru* cursor = nullptr;
  ZrTransactionResource* resource = call.Resource();
  // Objects are read into the collection only when the flags ask for them.
  const bool delivers = (body.flags & ZR_SEARCH_DELIVERS) != 0;
  ZrPCBufCollection collection(wanted > 0 ? static_cast<unsigned long>(wanted) : 1);
  {
    // A dictionary base takes the guard with 1, the value that Store and Delete pass, even though
    // this handler only reads. Other bases take it with 0 like the other cursor handlers.
    const bool dictionary = call.base != nullptr && call.base->IsDictionary() != 0;
    MTXChecker guard("ZrServBucket::SearchGet", dictionary ? 1 : 0, call.base);
    // Found and held under the base's lock (the hold ends first): a worker
    // that deletes the cursor meanwhile waits for the handler.
    ZrComRegTable::Use held;
    ret = FindCursor(call, body.cursor, cursor, held);
    if (ret == 0) {
      if (resource == nullptr) {
        ret = kNoTransaction;
      } else {
        // The search positions the cursor on the first entry at or after the
        // key (-2026 on the next key); the references, and with them the
        // objects, are read from there on.
        ZrLocalBucketCru* position = cursor->cast2ZrLocalBucketCru();
        ZrRef found;
        ret = bucket_->SearchCursor(cursor, position->indexNumber, body.read.Data(),
                                    static_cast<short>(body.read.Size()), body.flags, found, body.pair.lock);
        // With keys 10 and 20 in the index, a search for 15 gives -2026 and leaves the cursor on
        // 20. The references are then read from 20 on, and the client gets them together with
        // -2026.
        if ((ret == 0 || ret == kNotFound) && wanted > 0) {
          count = static_cast<uint16_t>(wanted);
          const int read = bucket_->SeekGet(cursor, 0, 1, 0, &count, room.refs, body.pair.lock, body.pair.watch,
                                            delivers ? &collection : nullptr, body.pair.lock, body.pair.watch);
          // Only a failure of the reading replaces the search's result. A positive reading result
          // is dropped, so that -2026 or 0 from the search still reaches the client.
          if (read < 0) ret = read;
          if (count > static_cast<uint16_t>(wanted)) count = static_cast<uint16_t>(wanted);
        }
      }
    }
  }
  // The next key's entries (-2026) are answered as references; objects
  // come only with a result that is not negative.
  if (ret < 0 && ret != kNotFound) count = 0;
  TraceRefs(2, room.refs, count);
  const uint32_t delivered = static_cast<uint32_t>(collection.GetCount());
  result = call.Reply(ret, [&](ZrZarnComJob* reply) {
    unsigned long size = 2 + 14ul * count;
    if (delivers && ret >= 0) size += DeliveredSpace(collection, call.v);
    ZrCommJob* target = reply->GetJob();
    target->GetData()->SizeSetDontShrink(static_cast<int32_t>(target->cursor + size));
    const int16_t number = static_cast<int16_t>(count);
    int r = reply->PutData(&number, kZrTypeShort, 1);
    if (r == 0 && count > 0) r = reply->PutData(room.refs, kZrTypeRef, static_cast<uint32_t>(count));
    // On -2026 the reply ends after the references, even if objects were read into the collection.
    // They are released by the clearing after the reply.
    if (r != 0 || !delivers || ret < 0) return r;
    Statistics()->AddDeliveredObjects(static_cast<int32_t>(delivered));
    return PutDeliveredBuffers(reply, resource, collection);
  });
  if (resource != nullptr) collection.Clear(resource);
  else collection.FastClear();
  return result;
}

int ZrServerBucket::SearchIndex(Call& call, ZrZarnComJob*& job, int& ret) {
  ZrSearchIndexRequest body;
  int result = ZrGetSearchIndex(job, body);
  call.Free(job);
  if (result != 0) return Refuse(call, result, ret);
  ZrRef ref;
  ZrBucketCru* cursor = nullptr;
  {
    MTXChecker guard("ZrServBucket::SearchIndex", 0, call.base);
    // Found and held under the base's lock (the hold ends first): a worker
    // that deletes the cursor meanwhile waits for the handler.
    ZrComRegTable::Use held;
    ret = FindCursor(call, body.cursor, cursor, held);
    if (ret == 0) {
      // The resource is only tested here, not passed on: the search works through the cursor, but
      // a request without a transaction resource still gets kNoTransaction. On any failure the
      // reference is sent as it stands.
      ret = call.Resource() == nullptr ? kNoTransaction
                                       : bucket_->SearchIndex(cursor, body.mode, body.keyLength, body.key, &ref);
    }
  }
  return call.Reply(ret, [&](ZrZarnComJob* reply) { return reply->PutData(&ref, kZrTypeRef, 1); });
}

int ZrServerBucket::SelectRange(Call& call, ZrZarnComJob*& job, int& ret) {
  ZrSelectRangeRequest body(job->GetTypeMgr());
  int result = ZrGetSelectRange(job, body);
  call.Free(job);
  if (result != 0) return Refuse(call, result, ret);
  ZrBucketCru* cursor = nullptr;
  {
    MTXChecker guard("ZrServBucket::SelectRange", 0, call.base);
    // Found and held under the base's lock (the hold ends first): a worker
    // that deletes the cursor meanwhile waits for the handler.
    ZrComRegTable::Use held;
    ret = FindCursor(call, body.cursor, cursor, held);
    if (ret == 0) {
      // A bound that the flags do not name is passed as null instead of the empty read area, so
      // the bucket can tell a missing bound from one that was given.
      ret = bucket_->SelectRange(cursor, body.first, (body.flags & zrrange::kLower) != 0 ? body.lowRead.Data() : nullptr,
                                 (body.flags & zrrange::kUpper) != 0 ? body.highRead.Data() : nullptr,
                                 (body.flags & zrrange::kFirstSwitch) != 0 ? 1 : 0,
                                 (body.flags & zrrange::kSecondSwitch) != 0 ? 1 : 0, body.components);
    }
  }
  return call.Reply(ret);
}

int ZrServerBucket::Lookup(Call& call, ZrZarnComJob*& job, int& ret) {
  ZrLookupRequest body(job->GetTypeMgr());
  int result = ZrGetLookup(job, body);
  call.Free(job);
  if (result != 0) return Refuse(call, result, ret);
  const uint32_t groups = body.read.Size();
  // One reference per key group, each in its initial state before the lookup. The reply therefore
  // has `groups` references even when the cursor was refused, and the client has to look at the
  // result first.
  std::vector<ZrRef> refs(groups);
  ZrBucketCru* cursor = nullptr;
  {
    MTXChecker guard("ZrServBucket::Lookup", 0, call.base);
    // Found and held under the base's lock (the hold ends first): a worker
    // that deletes the cursor meanwhile waits for the handler.
    ZrComRegTable::Use held;
    ret = FindCursor(call, body.cursor, cursor, held);
    if (ret == 0) {
      // For an empty request the pointer is set to null explicitly, because data() of an empty
      // vector may or may not be null.
      ret = bucket_->Lookup(cursor, body.mode, body.read.Data(), groups, groups != 0 ? refs.data() : nullptr);
    }
  }
  TraceRefs(2, refs.data(), static_cast<int>(groups));
  return call.Reply(ret, [&](ZrZarnComJob* reply) { return ZrPutRefList(reply, groups, refs.data()); });
}

// ---- Queries.

int ZrServerBucket::Query(Call& call, ZrZarnComJob*& job, int& ret) {
  ZrQueryRequest body;
  int result = ZrGetQuery(job, call.v, body, call.base, TakeRate);
  call.Free(job);
  if (result != 0) return Refuse(call, result, ret);
  ZrBucketCru* cursor = nullptr;
  // An unknown cursor leaves the query without one. The local bucket's
  // query does not read the cursor, so it is not held across the query,
  // which takes the base's lock itself.
  if (call.v >= zrbucketv::kFilter) {
    ZrComRegTable::Use held;
    if (FindCursor(call, body.cursor, cursor, held) != 0) cursor = nullptr;
  }
  ZrLList found(static_cast<uint16_t>(sizeof(ZrRef)));
  found.SizeSet(20);
  ret = bucket_->Query(cursor, body.first, body.read.First(), body.second, body.pair.lock, body.pair.watch, &found,
                       call.Resource());
  // Counts each query that got as far as the bucket, whether it succeeded or not. SubQuery and
  // SubRefQuery do not add to this number.
  Statistics()->IncQueries();
  return call.Reply(ret, [&](ZrZarnComJob* reply) { return ZrPutRefList(reply, found); });
}

int ZrServerBucket::SubQuery(Call& call, ZrZarnComJob*& job, int& ret) {
  ZrSubQueryRequest body;
  int result = ZrGetSubQuery(job, body, call.base, TakeRate);
  call.Free(job);
  if (result != 0) return Refuse(call, result, ret);
  ZrLList source(static_cast<uint16_t>(sizeof(ZrRef)));
  // Inserting at the current count appends, so the source list keeps the order in which the client
  // sent the references.
  for (const ZrRef& ref : body.refs) source.Insert(source.GetCount(), &ref);
  ZrLList found(static_cast<uint16_t>(sizeof(ZrRef)));
  found.SizeSet(20);
  ret = bucket_->SubQuery(&source, body.first, body.read.First(), body.second, body.pair.lock, body.pair.watch,
                          &found, call.Resource());
  return call.Reply(ret, [&](ZrZarnComJob* reply) { return ZrPutRefList(reply, found); });
}

int ZrServerBucket::SubRefQuery(Call& call, ZrZarnComJob*& job, int& ret) {
  ZrSubRefQueryRequest body;
  int result = ZrGetSubRefQuery(job, body, call.base, TakeRate);
  call.Free(job);
  if (result != 0) return Refuse(call, result, ret);
  // The list is input and output at once: it starts with the client's references, QRefQuery works
  // on it, and the reply is written from the same list with the flags of its entries.
  ZrQRefList list(static_cast<int>(body.refs.size()));
  for (const ZrRef& ref : body.refs) {
    ZrQRef entry;
    entry.ref = ref;
    list.Append(entry);
  }
  ret = bucket_->QRefQuery(list, body.classId, body.read.First(), nullptr, body.pair.lock, body.pair.watch, 1,
                           static_cast<uint16_t>(body.from), static_cast<uint16_t>(body.to), call.Resource());
  return call.Reply(ret, [&](ZrZarnComJob* reply) {
    const uint32_t count = static_cast<uint32_t>(list.GetNum());
    int r = reply->PutData(&count, kZrTypeDWord, 1);
    for (uint32_t at = 0; at < count && r == 0; ++at) {
      ZrQRef entry;
      if (list.Get(entry, static_cast<long>(at), 0) != 0) break;
      ZrQRefReplyEntry out;
      out.flags = entry.flags;
      out.ref = entry.ref;
      r = ZrPutQRefReplyEntry(reply, out);
    }
    return r;
  });
}

int ZrServerBucket::SetFilter(Call& call, ZrZarnComJob*& job, int& ret) {
  ZrSetFilterRequest body;
  int result = ZrGetSetFilter(job, body, call.base, TakeRate);
  call.Free(job);
  if (result != 0) return Refuse(call, result, ret);
  ZrBucketCru* cursor = nullptr;
  {
    MTXChecker guard("ZrServBucket::SetFilter", 0, call.base);
    // Found and held under the base's lock (the hold ends first): a worker
    // that deletes the cursor meanwhile waits for the handler.
    ZrComRegTable::Use held;
    ret = FindCursor(call, body.cursor, cursor, held);
    if (ret == 0) {
      // The bucket wants a place for the number of sort entries. The value is not part of the
      // reply and ends with this block.
      uint16_t sortCount = 0;
      ret = bucket_->SetFilter(cursor, body.first, body.read.First(), body.second, &sortCount, body.word);
    }
  }
  return call.Reply(ret);
}

// ---- Objects.

int ZrServerBucket::RefreshObjRef(Call& call, ZrZarnComJob*& job, int& ret) {
  ZrRef ref;
  int result = job->GetData(&ref, kZrTypeRef, 1);
  call.Free(job);
  if (result != 0) return Refuse(call, result, ret);
  {
    MTXChecker guard("ZrServBucket::RefreshObjRef", 0, call.base);
    ZrTransactionResource* resource = call.Resource();
    ret = resource == nullptr ? kNoTransaction : bucket_->RefreshObjRef(resource, ref);
  }
  // The reference goes back as the bucket left it, in the form that suits the client's version. It
  // is written on failure too, next to the result.
  return call.Reply(ret, [&](ZrZarnComJob* reply) { return ZrPutRefreshReply(reply, call.v, ref); });
}

int ZrServerBucket::IndexEntry(Call& call, ZrZarnComJob*& job, int& ret, bool insert) {
  ZrIndexEntryRequest body;
  ZrSecRef secRef;
  int result = ZrGetIndexEntry(job, call.v, body, secRef);
  call.Free(job);
  if (result != 0) return Refuse(call, result, ret);
  {
    MTXChecker guard(insert ? "ZrServBucket::InsertIndex" : "ZrServBucket::DeleteIndex", 1, call.base);
    ZrTransactionResource* resource = call.Resource();
    if (resource == nullptr) ret = kNoTransaction;
    else if (insert) ret = bucket_->InsertIndex(resource, body.indexNumber, body.key, secRef);
    else ret = bucket_->DeleteIndex(resource, body.indexNumber, body.key, secRef);
  }
  return call.Reply(ret);
}

namespace {

// The bracket of a single store or delete of a client.
ZrServBracket::Kind BucketBracket(ZrTransaction* transaction, ZrTransactionResource* resource, uint16_t v) {
  // Called only after a resource was found, so the transaction is not null. At level 0 the
  // internal transaction is used. At level 2 a client of version 0x40 with model flags 0 gets a
  // nested level; with flag 0x10 set, or with version 0x3F, the operation runs directly in the
  // open level.
  const int32_t depth = transaction->GetLevel();
  if (depth == 0) return ZrServBracket::kInternal;
  const uint32_t model = resource != nullptr ? resource->GetModelFlags() : 0;
  if (v > kNestingClients && (model & kNoImplicitNesting) == 0) return ZrServBracket::kNested;
  return ZrServBracket::kDirect;
}

}  // namespace

// Unlike the other handlers this one keeps the job under the base's lock: the object's bytes
// follow the reference and can be read only into a buffer made from the resource and that
// reference. Each path therefore has to free the job itself.
int ZrServerBucket::Store(Call& call, ZrZarnComJob*& job, int& ret) {
  ZrRef ref;
  int result = job->GetData(&ref, kZrTypeRef, 1);
  if (result == 0) TraceRef(2, ref);
  if (result != 0) {
    call.Free(job);
    return Refuse(call, result, ret);
  }
  {
    MTXChecker guard("ZrServBucket::Store", 1, call.base);
    ZrTransactionResource* resource = call.Resource();
    auto* admin = call.base != nullptr ? dynamic_cast<ZrLocalAdmin*>(call.base->GetAdmin()) : nullptr;
    if (resource == nullptr || admin == nullptr) {
      call.Free(job);
      ret = kNoTransaction;
    } else {
      ObjectBuffer object(resource, ref, 2);
      result = object.buffer == nullptr ? ERR_ZR_OUT_OF_MEMORY : job->GetDataBuf(*object.buffer);
      call.Free(job);
      if (result != 0) ret = result;
      ZrServBracket bracket(call.transaction, resource, admin);
      // ret is still 0 from Serve unless the body could not be read. The bracket is opened only
      // after the whole object has been read, so a broken body opens no transaction level. If
      // Begin fails nothing is open, and End must not be called.
      if (ret == 0) ret = bracket.Begin(BucketBracket(call.transaction, resource, call.v));
      if (ret == 0 && result == 0) {
        ZrBucket* bucket = bucket_;
        ret = admin->Store(object.buffer, ref, nullptr, nullptr, bucket);
        // Anything but 0, a warning too, aborts the bracket.
        const int closed = bracket.End(ret == 0);
        // The failure of the store itself is what the client should see; the result of closing
        // counts only after a good store. With a store of -2017 and any closing result, the answer
        // stays -2017.
        if (ret == 0) ret = closed;
      }
    }
  }
  // Carries the reference as the administration left it, so the client receives whatever Store
  // wrote into it.
  return call.Reply(ret, [&](ZrZarnComJob* reply) { return reply->PutData(&ref, kZrTypeRef, 1); });
}

int ZrServerBucket::Delete(Call& call, ZrZarnComJob*& job, int& ret) {
  ZrBkDeleteRequest body;
  int result = ZrGetBkDelete(job, call.v, body);
  call.Free(job);
  if (result != 0) return Refuse(call, result, ret);
  TraceRef(2, body.ref, DepthSuffix(body.depth));
  {
    MTXChecker guard("ZrServBucket::Delete", 1, call.base);
    ZrTransactionResource* resource = call.Resource();
    auto* admin = call.base != nullptr ? dynamic_cast<ZrLocalAdmin*>(call.base->GetAdmin()) : nullptr;
    if (resource == nullptr || admin == nullptr) {
      ret = kNoTransaction;
    } else {
      ZrServBracket bracket(call.transaction, resource, admin);
      // Here the body was read completely before the lock, so the bracket needs no check of a
      // reading result. Begin, Delete and End stay under the same guard.
      ret = bracket.Begin(BucketBracket(call.transaction, resource, call.v));
      if (ret == 0) {
        ZrBucket* bucket = bucket_;
        ret = admin->Delete(body.ref, body.depth, nullptr, nullptr, body.argument, bucket);
        const int closed = bracket.End(ret == 0);
        if (ret == 0) ret = closed;
      }
    }
  }
  return call.Reply(ret);
}

int ZrServerBucket::Get(Call& call, ZrZarnComJob*& job, int& ret) {
  ZrRef ref;
  ZrLockWatchPair first, further;
  int16_t n = 0;
  uint32_t argument = 0;
  int result = job->GetData(&ref, kZrTypeRef, 1);
  if (result == 0) result = first.Get(job);
  // Older clients send just the reference and the first lock and watch. Reading the further pair
  // from them would run past the end of their body.
  if (result == 0 && call.v >= zrbucketv::kSeekModeWord) {
    result = further.Get(job);
    if (result == 0) result = job->GetData(&n, kZrTypeShort, 1);
    // The argument is in the body only when the further watch is present with a mode other than 0.
    // The condition has to match what the client wrote, since the references are read from the
    // position after it.
    if (result == 0 && further.watch != nullptr && further.watch->watchMode != 0 && call.v >= kGetArgument)
      result = job->GetData(&argument, kZrTypeDWord, 1);
  }
  // A negative count is treated as 0. The largest, 32767, fits the 16 bits that ThreadRefs takes.
  const uint32_t count = n > 0 ? static_cast<uint32_t>(n) : 0;
  // The references the request announces must be in it before room is made.
  if (result == 0 && count > 0) result = job->CheckCount(count, 14);
  ZrRef* refs = nullptr;
  if (result == 0 && count > 0) {
    refs = ThreadRefs(static_cast<uint16_t>(count));
    result = refs == nullptr ? ERR_ZR_OUT_OF_MEMORY : job->GetData(refs, kZrTypeRef, count);
  }
  TraceRef(2, ref);
  if (result == 0 && count > 0) TraceRefs(3, refs, static_cast<int>(count));
  call.Free(job);
  if (result != 0) return Refuse(call, result, ret);
  ZrTransactionResource* resource = call.Resource();
  if (resource == nullptr) {
    ret = kNoTransaction;
    return 0;
  }
  auto* admin = call.base != nullptr ? dynamic_cast<ZrLocalAdmin*>(call.base->GetAdmin()) : nullptr;
  std::vector<int> results(count, 0);
  ZrPCBufCollection collected(4);
  // Declared outside the locked block because the reply, written after the lock is released, still
  // reads the buffer.
  std::unique_ptr<ObjectBuffer> object;
  {
    MTXChecker guard("ZrServBucket::Get", 0, call.base);
    const bool dictionary = call.base->IsDictionary() != 0;
    ZrThreadMgr* threads = dictionary ? call.base->ThreadMgr() : nullptr;
    if (threads != nullptr) {
      // For a dictionary base two more sections are entered inside the base's lock, 11 before 1,
      // and left in the reverse order below. For other bases threads is null and both steps are
      // skipped.
      threads->BeginCriticalSection(11, "ZrServBucket::Get");
      threads->BeginCriticalSection(1, "ZrServBucket::Get");
    }
    object.reset(new (std::nothrow) ObjectBuffer(resource, ref, 4));
    // A buffer that could not be made and a missing local administration are both answered as a
    // deleted object, unlike in Store and Delete, which answer kNoTransaction for the
    // administration. The sections below are still left on this path.
    if (object == nullptr || object->buffer == nullptr || admin == nullptr) {
      ret = kObjectDeleted;
    } else {
      ZrBucket* bucket = bucket_;
      // The pointer to the results is null for clients that would not receive them and for
      // requests without further references. ref and refs are passed on directly and are also what
      // the reply sends back.
      ret = admin->Get(object->buffer, ref, first.lock, first.watch, 1, 0, &collected, count, refs,
                       count > 0 && call.v >= kGetResults ? results.data() : nullptr, further.lock, further.watch,
                       argument, bucket);
    }
    if (threads != nullptr) {
      threads->EndCriticalSection(1, "ZrServBucket::Get");
      threads->EndCriticalSection(11, "ZrServBucket::Get");
    }
  }
  result = call.Reply(ret, [&](ZrZarnComJob* reply) {
    int r = 0;
    if (call.v >= kGetResults) {
      // From version 0x503 on this part is sent for failures as well, so the client can read the
      // result of each further reference. An older client gets the reference only with -2027, and
      // no further references or results.
      r = reply->PutData(&ref, kZrTypeRef, 1);
      if (r == 0 && count > 0) r = reply->PutData(refs, kZrTypeRef, count);
      if (r == 0 && count > 0) r = reply->PutData(results.data(), kZrTypeInt, count);
    } else if (ret == -2027) {
      r = reply->PutData(&ref, kZrTypeRef, 1);
    }
    // The object itself follows only a result that is not negative. The client decides by the
    // result whether to read a class number and a buffer here.
    if (r == 0 && ret >= 0 && object != nullptr && object->buffer != nullptr) {
      const int16_t classNumber = static_cast<int16_t>(ref.classId.number);
      r = reply->PutData(&classNumber, kZrTypeShort, 1);
      if (r == 0) r = reply->PutDataBuf(*object->buffer);
    }
    // The rest of the collection as delivered objects; the first is the
    // object just sent when the load gave 0.
    for (unsigned long at = ret == 0 ? 1 : 0; r == 0 && ret >= 0; ++at) {
      ZrPersClassBuffer buffer(resource, DEEP);
      const int taken = collected.Get_Del(at, buffer);
      // Any code other than 0 ends the delivery without making the reply fail, whereas
      // PutDeliveredBuffers passes on codes other than the end of the collection.
      if (taken != 0) break;
      ZrBufInfo* info = buffer.GetBufInfo();
      if (info == nullptr) continue;
      r = ZrPutDeliveredObject(reply, info->objectId, ClassNumberOf(buffer), buffer);
    }
    return r;
  });
  Statistics()->AddDeliveredObjects(static_cast<int32_t>(collected.GetCount()));
  collected.Clear(resource);
  return result;
}

// ---- Cursors and counts.

int ZrServerBucket::CreateCRU(Call& call, ZrZarnComJob*& job, int& ret) {
  int16_t indexNumber = 0;
  int result = job->GetData(&indexNumber, kZrTypeShort, 1);
  call.Free(job);
  if (result != 0) return Refuse(call, result, ret);
  // 0 stands for no cursor, and it is what the client receives when the creation fails. A real
  // number is what later requests send and FindCursor looks up.
  uint32_t number = 0;
  {
    MTXChecker guard("ZrServBucket::CreateCRU", 0, call.base);
    ZrTransactionResource* resource = call.Resource();
    if (resource == nullptr) {
      ret = kNoTransaction;
    } else {
      ZrBucketCru* cursor = bucket_->CreateCursor(resource, &ret, indexNumber);
      if (cursor != nullptr) cursor = cursor->cast2ZrBucketCru();
      number = cursor != nullptr ? cursor->GetRegistrationNumber() : 0;
      // A missing cursor without an error code would look like success, so for index numbers of 0
      // or less it becomes -2039. For positive index numbers the result of CreateCursor stands.
      if (cursor == nullptr && ret >= 0 && indexNumber <= 0) ret = kNoIndex;
    }
  }
  // The matching DecExtents is in DeleteCRU, so the statistic follows the cursors that are open
  // through this service.
  if (ret >= 0) Statistics()->IncExtents();
  if (smp_io* out = Trace(9)) {
    char line[64];
    std::snprintf(line, sizeof line, "    CreateCru(%ld:0x%lx) -> %d ", static_cast<long>(indexNumber),
                  static_cast<unsigned long>(number), ret);
    *out << line;
  }
  return call.Reply(ret, [&](ZrZarnComJob* reply) { return reply->PutData(&number, kZrTypeDWord, 1); });
}

int ZrServerBucket::DeleteCRU(Call& call, ZrZarnComJob*& job, int& ret) {
  uint32_t number = 0;
  int result = job->GetData(&number, kZrTypeDWord, 1);
  call.Free(job);
  if (result != 0) return result;  // a forget is not answered
  {
    MTXChecker guard("ZrServBucket::DeleteCRU", 0, call.base);
    auto* registry = call.base != nullptr ? dynamic_cast<ZrComRegTable*>(call.base->GetZrCRMgr()) : nullptr;
    ZrBucketCru* cursor = nullptr;
    ZrComRegTable::Use held;
    // The checks go from the transaction to the registry to the cursor. FindCursor also makes sure
    // that a client can remove only cursors of its own transactions and of this bucket.
    if (call.Resource() == nullptr) {
      ret = kNoTransaction;
    } else if (registry == nullptr) {
      ret = ZR_COMM_LINK_BROKEN;
    } else if ((ret = FindCursor(call, number, cursor, held)) == 0) {
      // The removal waits for the other workers' holds of the cursor; this
      // thread's own goes once it is removed.
      ZrComReg* object = nullptr;
      ret = registry->FindRegistration(number, object, 1);
      // The hold has to end before DeleteCursor below destroys the object it refers to.
      held.Release();
      if (ret == 0) {
        if (smp_io* out = Trace(9)) {
          char line[48];
          std::snprintf(line, sizeof line, "    DeleteCRU( 0x%lx ) ", static_cast<unsigned long>(number));
          *out << line;
        }
        // The cursor is deleted only if the registry returned the very object found before and its
        // registration number is 0, that is, it is no longer registered. Otherwise other workers
        // could still find it by its number.
        if (object == cursor && object->GetKind() == ZR_COMREG_BUCKET_CRU && object->GetRegistrationNumber() == 0) {
          bucket_->DeleteCursor(cursor);  // not reported
          Statistics()->DecExtents();
        }
      }
    }
  }
  // Whether a deletion is answered depends on the client's version. An answer to a client that
  // does not expect one would be taken for the reply to another request. ret still reaches Serve's
  // caller.
  if (!ZrForgetAnswered(call.v, zrcomm::kSecondVersion)) return 0;
  return call.Reply(ret);
}

int ZrServerBucket::GetNum(Call& call, ZrZarnComJob*& job, int& ret) {
  int16_t indexNumber = 0;
  int result = job->GetData(&indexNumber, kZrTypeShort, 1);
  call.Free(job);
  if (result != 0) return Refuse(call, result, ret);
  uint32_t count = 0;
  {
    MTXChecker guard("ZrServBucket::GetNum", 0, call.base);
    // No cursor is passed, so the count is asked for by index number alone. It is cut to the 32
    // bits of the reply and sent along even when ret reports a failure.
    count = static_cast<uint32_t>(bucket_->GetNum(nullptr, &ret, indexNumber));
  }
  return call.Reply(ret, [&](ZrZarnComJob* reply) { return reply->PutData(&count, kZrTypeDWord, 1); });
}

// ---- Class-wide operations.

int ZrServerBucket::LockWatch(Call& call, ZrZarnComJob*& job, int& ret, bool lock) {
  // Either half of the pair may be null, which means that the client asked for a lock alone or a
  // watch alone. The same pair is read for locking and unlocking; `lock` picks the bucket's
  // method.
  ZrLockWatchPair pair;
  int result = pair.Get(job);
  call.Free(job);
  if (result != 0) return Refuse(call, result, ret);
  if (smp_io* out = Trace(3)) {
    char line[32];
    std::snprintf(line, sizeof line, "[%u]", static_cast<unsigned>(bucket_->GetDesc() != nullptr
                                                                      ? bucket_->GetDesc()->GetClassId().number
                                                                      : 0));
    *out << line;
    if (lock) *out << (pair.lock != nullptr ? (pair.watch != nullptr ? " Lock+Watch" : " Lock") : " Watch");
    else *out << (pair.lock != nullptr ? (pair.watch != nullptr ? " ULk+UWtch" : " ULk") : " UWtch");
  }
  // The transaction's resource is looked up before the base's lock: the
  // transaction's section comes first, as in its level operations.
  const bool noResource = call.Resource() == nullptr;
  {
    MTXChecker guard(lock ? "ZrServBucket::LockWatch" : "ZrServBucket::UnLockWatch", 1, call.base);
    if (noResource) ret = kNoTransaction;
    else if (lock) ret = bucket_->LockWatchClass(pair.lock, pair.watch);
    else ret = bucket_->UnlockWatchClass(pair.lock, pair.watch);
  }
  return call.Reply(ret);
}

int ZrServerBucket::Convert(Call& call, ZrZarnComJob*& job, int& ret) {
  uint32_t source = 0, rate = 0;
  int result = job->GetData(&source, kZrTypeDWord, 1);
  if (result == 0) result = job->GetData(&rate, kZrTypeDWord, 1);
  // The rate belongs to the session's exception manager and has to be there before ConvertClass
  // runs.
  TakeRate(call.base, rate);
  call.Free(job);
  if (result != 0) return Refuse(call, result, ret);
  auto* registry = call.base != nullptr ? dynamic_cast<ZrComRegTable*>(call.base->GetZrCRMgr()) : nullptr;
  // The source bucket is held while its class's name is taken from it:
  // another worker that deletes it meanwhile waits. The conversion needs
  // only the name.
  ZrString className;
  {
    ZrComRegTable::Use held;
    ret = registry != nullptr ? registry->UseRegistration(source, held) : ZR_COMM_LINK_BROKEN;
    ZrComReg* object = held.Object();
    // Only a bucket is a source of a conversion.
    auto* from = ret == 0 && object != nullptr && object->GetKind() == ZR_COMREG_BUCKET
                     ? dynamic_cast<ZrLocalBucket*>(object)
                     : nullptr;
    // A failure of the registry is kept as it is. Only when the number was found does a wrong kind
    // of object, or a bucket without a class description, become ZR_COMM_NO_SERVICE.
    if (ret == 0 && (from == nullptr || from->GetDesc() == nullptr)) ret = ZR_COMM_NO_SERVICE;
    if (ret == 0) {
      if (FoundHook hook = foundHook.load()) hook(object);
      className = from->GetDesc()->GetName();
    }
  }
  if (ret == 0) {
    // The hold on the source bucket ended with the block above, so it does not last while this
    // thread waits for the base's lock.
    MTXChecker guard("ZrServBucket::Convert", 1, call.base);
    // Declared after the guard and therefore destroyed before it: the extent is released while the
    // base's lock is still held.
    std::unique_ptr<ZrAllSet> extent(ZrAllSet::Make(call.base, className));
    ret = bucket_->ConvertClass(extent.get());
  }
  return call.Reply(ret);
}

int ZrServerBucket::FootPrint(Call& call, ZrZarnComJob*& job, int& ret) {
  ZrFootPrintList list;
  int result = ZrGetFootPrints(job, list);
  call.Free(job);
  if (result != 0) return Refuse(call, result, ret);
  {
    MTXChecker guard("ZrServBucket::FootPrint", 1, call.base);
    ret = bucket_->ConvertFootPrints(&list);
  }
  return call.Reply(ret);
}

int ZrServerBucket::CheckOut(Call& call, ZrZarnComJob*& job, int& ret) {
  ZrRef ref;
  ZrLockSpec lock;
  ZrCheckOutRecord record;
  // The three parts lie one behind the other in the body, so each is read only if the one before
  // succeeded. Nothing is checked out until all of them have been read.
  int result = job->GetData(&ref, kZrTypeRef, 1);
  if (result == 0) result = ZrGetCheckOutLock(job, lock);
  if (result == 0) result = ZrGetCheckOutRecord(job, record);
  call.Free(job);
  if (result != 0) return Refuse(call, result, ret);
  {
    MTXChecker guard("ZrServBucket::CheckOut", 1, call.base);
    // The bucket takes the workspace's name, the record's first string.
    ret = bucket_->CheckOutObject(ref, &lock, record.first);
  }
  return call.Reply(ret);
}

int ZrServerBucket::UnCheck(Call& call, ZrZarnComJob*& job, int& ret) {
  ZrFootPrintList list;
  ZrLockSpec lock;
  ZrCheckOutRecord record;
  // The body starts with a list of foot prints where CheckOut has a single reference; the lock and
  // the record follow in the same order. The bucket gets the whole record here, not just its first
  // string.
  int result = ZrGetFootPrints(job, list);
  if (result == 0) result = ZrGetCheckOutLock(job, lock);
  if (result == 0) result = ZrGetCheckOutRecord(job, record);
  call.Free(job);
  if (result != 0) return Refuse(call, result, ret);
  {
    MTXChecker guard("ZrServBucket::UnCheck", 1, call.base);
    ret = bucket_->UnCheck(&list, &lock, &record);
  }
  return call.Reply(ret);
}

// ---- Bucket batch entries.

int ZrServerBucket::StoreEntry(ZrTransactionResource* resource, ZrZarnComJob* job, ZrRef* ref, int* result) {
  // The return value tells whether the entry could be read, and *result what the store gave. After
  // a reading failure the position in the job no longer fits the next entry. The job, the lock and
  // the transaction bracket are left to the caller: this method neither frees, locks nor opens
  // anything.
  int read = job->GetData(ref, kZrTypeRef, 1);
  if (read != 0) return read;
  TraceRef(2, *ref);
  ObjectBuffer object(resource, *ref, 2);
  if (object.buffer == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  read = job->GetDataBuf(*object.buffer);
  if (read != 0) return read;
  ZrBase* base = Base();
  auto* admin = base != nullptr ? dynamic_cast<ZrLocalAdmin*>(base->GetAdmin()) : nullptr;
  ZrBucket* bucket = bucket_;
  const int stored = admin != nullptr ? admin->Store(object.buffer, *ref, nullptr, nullptr, bucket) : kNoTransaction;
  // A store that failed still returns 0 from this method, because the entry was read completely
  // and the next one can follow. The caller may pass null if it does not want the result.
  if (result != nullptr) *result = stored;
  return 0;
}

int ZrServerBucket::DeleteEntry(ZrTransactionResource*, ZrZarnComJob* job, int* result) {
  ZrRef ref;
  ZrDepthMode depth = FLAT;
  int read = job->GetData(&ref, kZrTypeRef, 1);
  // The depth is read by its own overload of GetData, which takes the variable by reference. The
  // trace comes after the test, so a half-read entry is not printed.
  if (read == 0) read = job->GetData(depth);
  if (read != 0) return read;
  TraceRef(2, ref, DepthSuffix(depth));
  ZrBase* base = Base();
  auto* admin = base != nullptr ? dynamic_cast<ZrLocalAdmin*>(base->GetAdmin()) : nullptr;
  ZrBucket* bucket = bucket_;
  // A batch entry carries no argument for the deletion, so 0 is passed where Delete hands on the
  // value from its request. As in StoreEntry, the outcome goes into *result and does not end the
  // batch.
  const int deleted = admin != nullptr ? admin->Delete(ref, depth, nullptr, nullptr, 0, bucket) : kNoTransaction;
  if (result != nullptr) *result = deleted;
  return 0;
}
