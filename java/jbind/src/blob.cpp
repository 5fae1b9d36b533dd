// The natives of BlobMethods over blob handles. A memory blob is read and
// written at offsets and grows as it is written; the persistent storage
// kind needs the kernel's storage class, which this build does not have,
// so its natives answer -2999.
#include <vector>

#include "com_zarn_rt_backend_zarn_BlobMethods.h"
#include "slots.h"
#include "zrjbind.h"

using namespace zrjbind;

namespace {

const int kNotBuilt = -2999;

BlobHandle* Blob(JNIEnv* env, jint handle) {
  auto* blob = Lookup<BlobHandle>(handle, HandleKind::Blob);
  if (blob == nullptr) ThrowRuntimeError(env, -2002, nullptr);
  return blob;
}

// The storage natives: a memory blob has no storage to work on.
void NoStorage(JNIEnv* env, jint handle) {
  if (Blob(env, handle) != nullptr) ThrowRuntimeError(env, kNotBuilt, nullptr);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1construct(JNIEnv* env, jclass, jint, jint,
                                                                           jboolean storage) {
  if (storage) {
    ThrowRuntimeError(env, kNotBuilt, nullptr);
    return 0;
  }
  return IssueHandle(new BlobHandle, HandleKind::Blob);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1duplicate(JNIEnv* env, jclass, jint,
                                                                           jint handle) {
  BlobHandle* blob = Blob(env, handle);
  if (blob == nullptr) return 0;
  return IssueHandle(new BlobHandle(*blob->MemoryBlob()), HandleKind::Blob);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1getSize(JNIEnv* env, jclass, jint, jint handle) {
  BlobHandle* blob = Blob(env, handle);
  return blob != nullptr ? blob->Size() : 0;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1setSize(JNIEnv* env, jclass, jint, jint handle,
                                                                         jint size) {
  BlobHandle* blob = Blob(env, handle);
  if (blob != nullptr) blob->SetSize(size);
}

JNIEXPORT jlong JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1getObjectId(JNIEnv* env, jclass, jint,
                                                                              jint handle) {
  NoStorage(env, handle);
  return 0;
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1getStorageById(JNIEnv* env, jclass, jint, jint,
                                                                                jint, jint, jint, jint) {
  ThrowRuntimeError(env, kNotBuilt, nullptr);
  return 0;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1deleteStorage(JNIEnv* env, jclass, jint,
                                                                               jint handle) {
  NoStorage(env, handle);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1setReadAhead(JNIEnv* env, jclass, jint,
                                                                              jint handle, jint) {
  NoStorage(env, handle);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1getReadAhead(JNIEnv* env, jclass, jint,
                                                                              jint handle) {
  NoStorage(env, handle);
  return 0;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1flush(JNIEnv* env, jclass, jint, jint handle) {
  Blob(env, handle);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1read(JNIEnv* env, jclass, jint, jint handle,
                                                                      jint offset, jbyteArray buffer) {
  BlobHandle* blob = Blob(env, handle);
  if (blob == nullptr || buffer == nullptr) return 0;
  const jsize length = env->GetArrayLength(buffer);
  std::vector<jbyte> bytes(static_cast<size_t>(length));
  const int n = blob->Read(offset, length, bytes.data());
  if (n > 0) env->SetByteArrayRegion(buffer, 0, n, bytes.data());
  return n;
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1write(JNIEnv* env, jclass, jint, jint handle,
                                                                       jint offset, jbyteArray buffer) {
  if (buffer == nullptr) return 0;
  BlobHandle* blob = Blob(env, handle);
  if (blob == nullptr) return 0;
  const jsize length = env->GetArrayLength(buffer);
  std::vector<jbyte> bytes(static_cast<size_t>(length));
  env->GetByteArrayRegion(buffer, 0, length, bytes.data());
  return blob->Write(offset, length, bytes.data());
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1dispose(JNIEnv*, jclass, jint, jint handle) {
  auto* blob = Lookup<BlobHandle>(handle, HandleKind::Blob);
  if (blob == nullptr || blob->cached) return;
  ForgetHandle(handle);
  delete blob;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1setCached(JNIEnv*, jclass, jint handle) {
  auto* blob = Lookup<BlobHandle>(handle, HandleKind::Blob);
  if (blob != nullptr) blob->cached = true;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_BlobMethods__1clearCached(JNIEnv*, jclass, jint handle) {
  auto* blob = Lookup<BlobHandle>(handle, HandleKind::Blob);
  if (blob != nullptr) blob->cached = false;
}

}  // extern "C"
