// The natives of BlobMethods over blob handles of two kinds: a memory blob,
// read and written at offsets and grown as it is written, and a storage
// blob over a persistent ZrStorage of a database, loaded on demand by its
// reference. The read-ahead of storages is one value of the process.
#include <vector>

#include "com_zarn_rt_backend_zarn_BlobMethods.h"
#include "slots.h"
#include "zrbase.h"
#include "zrjbind.h"
#include "zrondemand.h"
#include "zrstorage.h"
#include "zrtransaction.h"

using namespace zrjbind;

namespace {

// Each native turns integer handles from Java into native objects, opens a TransactionScope where
// it works on a blob's data, and forwards the call to the BlobHandle or to the storage behind it.
// Handles start in the construct, duplicate and getStorageById natives and end in dispose, unless
// the blob is marked cached. Operations that both kinds of blob support go through BlobHandle,
// while those that need a persistent storage go through StorageOf. Failures mostly surface as
// pending Java exceptions beside a neutral return value, though read and write hand the blob's own
// result back to Java.
const int kBadHandle = -2002;
// The one negative result of Assign that construct accepts, because the new storage then already
// belongs to the database.
const int kAssigned = -2013;

ZrTransaction* Transaction(jint handle) { return Lookup<ZrTransaction>(handle, HandleKind::Transaction); }

// A null result means that a Java exception is already pending, so callers return at once without
// throwing again.
BlobHandle* Blob(JNIEnv* env, jint handle) {
  auto* blob = Lookup<BlobHandle>(handle, HandleKind::Blob);
  if (blob == nullptr) ThrowRuntimeError(env, kBadHandle, nullptr);
  return blob;
}

// The storage of a storage handle; a handle without one (a memory blob, or
// a storage that cannot be loaded) throws "ZrStorage is null in <native>".
ZrStorage* StorageOf(JNIEnv* env, jint handle, const char* native) {
  BlobHandle* blob = Blob(env, handle);
  // Blob has thrown for the bad handle here; only a valid handle without a storage gets the
  // message below.
  if (blob == nullptr) return nullptr;
  ZrStorage* storage = blob->Storage();
  if (storage == nullptr) {
    ZrString text("ZrStorage is null in ");
    text << native;
    ThrowText(env, kRuntimeException, text.StrGet());
  }
  return storage;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1construct(JNIEnv* env, jclass, jint tx,
                                                                           jint database, jboolean storage) {
  // A memory blob needs neither database nor transaction, so both of those handles are ignored and
  // may be invalid.
  if (!storage) return IssueHandle(new BlobHandle, HandleKind::Blob);
  ZrBase* base = Lookup<ZrBase>(database, HandleKind::Database);
  if (base == nullptr) {
    ThrowRuntimeError(env, kBadHandle, nullptr);
    return 0;
  }
  EnsureThread();
  // The scope lasts until the native returns, so the assignment and the reading of the reference
  // both run inside it.
  TransactionScope scope(Transaction(tx));
  // Made for the database, so that its cluster set belongs to it too; the
  // object is assigned to the database already when it got an identifier.
  ZrPtr2SurrTuple* entry = nullptr;
  auto* made = new ZrStorage(base, nullptr, entry);
  const int assigned = made->Assign(base, nullptr);
  // Zero, positive results and -2013 go on to issue a handle; any other negative value, such as
  // -2002, ends in an exception.
  if (assigned < 0 && assigned != kAssigned) {
    // No handle owns the storage yet, so it is given up here before the error is reported.
    made->Forget(nullptr, nullptr);
    ThrowRuntimeError(env, assigned, base);
    return 0;
  }
  // The reference is read only after the assignment succeeded; the handle keeps it beside the
  // pointer so that the storage can be found again by reference.
  ZrRef ref;
  made->GetRef(ref);
  return IssueHandle(new BlobHandle(ref, base, made), HandleKind::Blob);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1duplicate(JNIEnv* env, jclass, jint,
                                                                           jint handle) {
  BlobHandle* blob = Blob(env, handle);
  if (blob == nullptr) return 0;
  // The duplicate gets a handle number of its own and needs its own dispose.
  return IssueHandle(blob->Duplicate(), HandleKind::Blob);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1getSize(JNIEnv* env, jclass, jint tx,
                                                                         jint handle) {
  BlobHandle* blob = Blob(env, handle);
  if (blob == nullptr) return 0;
  TransactionScope scope(Transaction(tx));
  return blob->Size();
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1setSize(JNIEnv* env, jclass, jint tx,
                                                                         jint handle, jint size) {
  BlobHandle* blob = Blob(env, handle);
  if (blob == nullptr) return;
  TransactionScope scope(Transaction(tx));
  blob->SetSize(size);
}

JNIEXPORT jlong JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1getObjectId(JNIEnv* env, jclass, jint tx,
                                                                              jint handle) {
  TransactionScope scope(Transaction(tx));
  ZrStorage* storage = StorageOf(env, handle, "getObjectId");
  return storage != nullptr ? ObjectIdToJava(storage->GetObjectId()) : 0;
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1getStorageById(JNIEnv* env, jclass, jint b,
                                                                                jint l, jint h, jint c,
                                                                                jint database, jint tx) {
  ZrBase* base = Lookup<ZrBase>(database, HandleKind::Database);
  if (base == nullptr) {
    ThrowRuntimeError(env, kBadHandle, nullptr);
    return 0;
  }
  EnsureThread();
  ZrTransaction* transaction = Transaction(tx);
  TransactionScope scope(transaction);
  const ZrRef ref = MakeRef(b, l, h, c);
  ZrOnDemand od(ref, base, transaction);
  ZrObject* object = nullptr;
  const int got = od.Get(object, nullptr, nullptr, 1);
  // A successful code with no object still counts as a failure and is reported as -2017; a
  // negative code is reported as it is.
  if (got < 0 || object == nullptr) {
    ThrowReferenceError(env, got < 0 ? got : -2017, ref, nullptr);
    return 0;
  }
  // The reference may name an object of another class. GetAddressPoint then yields null, which is
  // reported as -2037 after the object has been given back.
  auto* storage = static_cast<ZrStorage*>(object->GetAddressPoint(ZrStorage::Identifier()));
  if (storage == nullptr) {
    od.Unget(object, nullptr, nullptr);
    ThrowReferenceError(env, -2037, ref, nullptr);
    return 0;
  }
  // Remember must come before Unget: it gives the storage a reference that outlasts the on-demand
  // access, without which the object could go away before the handle holds it.
  storage->Remember();
  const int released = od.Unget(object, nullptr, nullptr);
  if (released < 0) {
    // No handle will be issued, so the reference taken by Remember is dropped again.
    storage->Forget(nullptr, nullptr);
    ThrowReferenceError(env, released, ref, nullptr);
    return 0;
  }
  // The handle takes over the remembered reference and uses the base the storage itself reports,
  // not the one looked up from the argument.
  const jint handle = IssueHandle(new BlobHandle(ref, storage->GetBase(), storage), HandleKind::Blob);
  // Results from 2000 up are warnings, not failures: 2001 would still return the handle and leave
  // a warning, while 0 passes silently.
  if (released >= 2000) MakeWarning(env, released, nullptr);
  return handle;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1deleteStorage(JNIEnv* env, jclass, jint tx,
                                                                               jint handle) {
  TransactionScope scope(Transaction(tx));
  ZrStorage* storage = StorageOf(env, handle, "deleteStorage");
  if (storage == nullptr) return;
  int r = storage->SetSize(0xffffffffUL);
  if (r >= 0) {
    // ZR_NO_SPEC_MARK is a marker value cast to a pointer type, not the address of a
    // specification, so it must not be dereferenced.
    const auto* unchanged = reinterpret_cast<const ZrLockSpec*>(ZR_NO_SPEC_MARK);
    const auto* unchangedWatch = reinterpret_cast<const ZrWatchSpec*>(ZR_NO_SPEC_MARK);
    r = storage->Delete(static_cast<ZrDepthMode>(0), unchanged, unchangedWatch);
  }
  // One check covers both steps, since Delete runs only when SetSize succeeded and otherwise r
  // still holds the SetSize error.
  if (r < 0) ThrowRuntimeError(env, r, nullptr);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1setReadAhead(JNIEnv* env, jclass, jint tx,
                                                                              jint handle, jint value) {
  TransactionScope scope(Transaction(tx));
  // The handle only has to name a storage; the value set applies to all storages of the process.
  if (StorageOf(env, handle, "setReadAhead") != nullptr) ZrStorage::ReadAhead() = static_cast<unsigned short>(value);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1getReadAhead(JNIEnv* env, jclass, jint tx,
                                                                              jint handle) {
  TransactionScope scope(Transaction(tx));
  return StorageOf(env, handle, "getReadAhead") != nullptr ? static_cast<jint>(ZrStorage::ReadAhead()) : 0;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1flush(JNIEnv* env, jclass, jint tx, jint handle) {
  BlobHandle* blob = Blob(env, handle);
  if (blob == nullptr) return;
  TransactionScope scope(Transaction(tx));
  // A flush that fails leaves the storage's changes out of the transaction:
  // the caller is told, as a member write of the storage tells it.
  const int r = blob->Flush();
  if (r < 0) ThrowRuntimeError(env, r, blob->StorageBase());
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1read(JNIEnv* env, jclass, jint tx, jint handle,
                                                                      jint offset, jbyteArray buffer) {
  BlobHandle* blob = Blob(env, handle);
  if (blob == nullptr || buffer == nullptr) return 0;
  TransactionScope scope(Transaction(tx));
  const jsize length = env->GetArrayLength(buffer);
  std::vector<jbyte> bytes(static_cast<size_t>(length));
  const int n = blob->Read(offset, length, bytes.data());
  // Only the bytes actually read are copied: with a 100-byte array and n of 30, elements 30 to 99
  // keep their old content. Zero or a negative result leaves the array untouched.
  if (n > 0) env->SetByteArrayRegion(buffer, 0, n, bytes.data());
  return n;
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1write(JNIEnv* env, jclass, jint tx, jint handle,
                                                                       jint offset, jbyteArray buffer) {
  // Tested before the handle, so a null buffer returns 0 without an exception even when the handle
  // is bad.
  if (buffer == nullptr) return 0;
  BlobHandle* blob = Blob(env, handle);
  if (blob == nullptr) return 0;
  TransactionScope scope(Transaction(tx));
  const jsize length = env->GetArrayLength(buffer);
  std::vector<jbyte> bytes(static_cast<size_t>(length));
  env->GetByteArrayRegion(buffer, 0, length, bytes.data());
  return blob->Write(offset, length, bytes.data());
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1dispose(JNIEnv*, jclass, jint tx, jint handle) {
  // Looked up directly instead of through Blob, so disposing an unknown or already disposed handle
  // does nothing and throws nothing.
  auto* blob = Lookup<BlobHandle>(handle, HandleKind::Blob);
  if (blob == nullptr) return;
  TransactionScope scope(Transaction(tx));
  blob->Release();
  // A cached blob has been released but keeps its object and its handle number, so Java can go on
  // using the same handle.
  if (blob->cached) return;
  // The number is withdrawn before the object is deleted, so that it never resolves to freed
  // memory.
  ForgetHandle(handle);
  delete blob;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1setCached(JNIEnv*, jclass, jint handle) {
  auto* blob = Lookup<BlobHandle>(handle, HandleKind::Blob);
  if (blob != nullptr) blob->cached = true;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1clearCached(JNIEnv*, jclass, jint handle) {
  auto* blob = Lookup<BlobHandle>(handle, HandleKind::Blob);
  // Clearing the mark frees nothing by itself; after setCached, dispose and clearCached, another
  // dispose is needed to delete the blob.
  if (blob != nullptr) blob->cached = false;
}

}  // extern "C"
