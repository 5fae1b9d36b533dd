// The shared pieces of the Java binding's native runtime: the handle table
// through which kernel objects cross JNI, the start and release of the
// database runtime, the call frame that makes a transaction current, the
// string and value conversions, the mapping of kernel codes to Java
// exceptions and warnings, the class cache and the callbacks into Java.
#ifndef ZRJBIND_H
#define ZRJBIND_H

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>

#include "zrint64.h"
#include "zrobjid.h"
#include "zrstring.h"

class ZrBase;
class ZrCheckedListItem;
class ZrDateTime;
class ZrParameterSet;
class ZrTransaction;

namespace zrjbind {

// ---- Handles: a number of the table stands for a kernel object in Java.
enum class HandleKind : int32_t { Database = 1, Transaction = 2, Object = 3, Descriptor = 4, SlotTable = 5, Blob = 6, Set = 7, EmbeddedSet = 8 };
// The number of the object (the same number while the entry lives); an entry
// made with an owner goes when the owner's entry goes through ForgetOwnedBy.
jint IssueHandle(void* object, HandleKind kind, jint owner = 0);
// The object, or null for 0, a number the table did not issue or one issued
// for another kind.
void* LookupHandle(jint handle, HandleKind kind);
template <class T>
T* Lookup(jint handle, HandleKind kind) {
  return static_cast<T*>(LookupHandle(handle, kind));
}
void ForgetHandle(jint handle);
// The number the object of that kind has, 0 when it has none (nothing is
// issued).
jint HandleOf(const void* object, HandleKind kind);
// IssueHandle for each of `n` objects under one lock of the table; a null
// object gets 0. With `known`, known[i] tells whether objects[i] had its
// number already (from an earlier issue or earlier in `objects`).
void IssueHandles(void* const* objects, size_t n, HandleKind kind, jint owner, jint* numbers, bool* known = nullptr);
// For each of `n` numbers, the object (null as for LookupHandle) with its
// entry forgotten, under one lock of the table; a number that comes twice
// gives its object once.
void TakeHandles(const jint* numbers, size_t n, HandleKind kind, void** objects);
void ForgetOwnedBy(jint owner);
// Whether the database handle names a base that _open made (and not a
// dictionary or another handle that an owner entry holds).
bool OwnsDatabase(jint handle);
// Whether the handle was issued with `owner` as its owner.
bool HasOwner(jint handle, jint owner);
// Objects that Java holds and that work on a database or in a transaction
// (watch and progress bindings, administration objects, iterators,
// cursors, results) end with the handles they were made on: `end` runs
// when one of those handles closes (EndTracked, while its object still
// exists), unless the object was untracked by its own release first.
// Ended objects no longer touch the database; a later release of theirs
// frees what is left, or finds no handle. Handles 0 are left out.
void TrackWithHandles(const void* object, std::initializer_list<jint> handles, std::function<void(JNIEnv*)> end);
void Untrack(const void* object);
void EndTracked(JNIEnv* env, jint handle);

// ---- The runtime (start, users, call frame).
// False when a key or value could not be converted: the Java exception is
// pending and nothing was acquired.
bool StartRuntime(JNIEnv* env, jobjectArray keys, jobjectArray values, jstring server);
void AcquireRuntime();
void ReleaseRuntime();
void AppendJavaParameters(ZrParameterSet& set, JNIEnv* env, jobjectArray keys, jobjectArray values);
int StartResult();
// The start-result check of the natives that started the runtime: a
// failure is thrown (and the runtime released), a warning made; false
// after throwing.
bool StartedWell(JNIEnv* env);
int UserCount();
// How often this library started the runtime (InitZARN calls).
int RuntimeStarts();
// Whether the last start handed "languageBinding" = "10" to InitZARN.
bool LastStartHadLanguageBinding();
unsigned short NullStringsDisabled();
// A native entered on a thread the runtime does not know attaches it; the
// thread's end detaches it again.
void EnsureThread();

// Makes the transaction (or none) the thread's current one for a scope and
// puts the previous one back on every path, while it exists: one destroyed
// within the scope (the default transaction of a base that is closed and
// deleted there) leaves none current.
class TransactionScope {
 public:
  explicit TransactionScope(const ZrTransaction* transaction);
  ~TransactionScope();

 private:
  TransactionScope(const TransactionScope&) = delete;
  TransactionScope& operator=(const TransactionScope&) = delete;
  ZrTransaction* previous_ = nullptr;
  // The previous transaction's life mark and its serial (never read).
  const ZrCheckedListItem* previousMark_ = nullptr;
  uint64_t previousSerial_ = 0;
  bool set_ = false;
};

// ---- Strings and values.
int JavaStringToZrString(JNIEnv* env, jstring text, ZrString& target, int unicode);
inline int JavaStringToUnicode(JNIEnv* env, jstring text, ZrString& target) {
  return JavaStringToZrString(env, text, target, 1);
}
inline int JavaStringToNative(JNIEnv* env, jstring text, ZrString& target) {
  return JavaStringToZrString(env, text, target, 0);
}
// Null when the conversion threw.
ZrString* JavaStringToNativeCopy(JNIEnv* env, jstring text);
jstring ZrStringToJava(JNIEnv* env, const ZrString& text);
jstring ZrStringToJavaOrNull(JNIEnv* env, const ZrString& text, unsigned short nullStringsDisabled);
inline jlong Int64ToJava(const ZrInt64& value) {
  return static_cast<jlong>((static_cast<uint64_t>(static_cast<uint32_t>(value.GetHigh())) << 32) |
                            value.GetLow());
}
inline ZrInt64 JavaToInt64(jlong value) {
  const auto bits = static_cast<uint64_t>(value);
  return ZrInt64(static_cast<uint32_t>(bits), static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)));
}
// The four reference words of Java: base, low, high (low 16 bits), class
// (number low 16 bits, version high 16 bits); database number 0.
ZrRef MakeRef(jint base, jint low, jint high, jint classId);
// A reference read out of the kernel into a Java int[4]: the high word's
// low 16 bits, the low word, the base word and the class number; nothing
// for a null or shorter array.
void RefToJava(JNIEnv* env, jintArray target, const ZrRef& ref);
// Low word in bits 0..31, the high word's low 16 bits in 32..47.
inline jlong ObjectIdToJava(const ZrObjId& id) {
  return static_cast<jlong>((static_cast<uint64_t>(id.high) << 32) | id.low);
}
// Year, month, day, hour, minute, second into a Java int[6] (all 0 for null).
void DateTimeToJava(JNIEnv* env, const ZrDateTime& value, jintArray target);

// ---- Exceptions and warnings.
ZrString ErrorMessage(int code);
void ThrowDatabaseError(JNIEnv* env, int code, ZrBase* base);
// The database rule for a failed start of the runtime: the thread's details
// (the configuration file's) come along although there is no database.
void ThrowStartError(JNIEnv* env, int code);
void ThrowRuntimeError(JNIEnv* env, int code, ZrBase* base);
void ThrowReferenceError(JNIEnv* env, int code, const ZrRef& ref, ZrBase* base);
void ThrowQueryError(JNIEnv* env, int code, const ZrString& text, ZrBase* base);
void ThrowClassError(JNIEnv* env, const char* className, const ZrString& text, int code, ZrBase* base);
void ThrowText(JNIEnv* env, const char* className, const char* text);
void MakeWarning(JNIEnv* env, int code, ZrBase* base);
void ThrowOutOfMemory(JNIEnv* env);
[[noreturn]] void FatalNativeError(JNIEnv* env, const char* expression, const char* file, int line);
// The database rule of a kernel result: true to go on (a warning made for
// 2000 and above), false after throwing a negative code.
bool CheckDatabase(JNIEnv* env, int result, ZrBase* base);
bool CheckRuntime(JNIEnv* env, int result, ZrBase* base);

extern const char* const kRuntimeException;  // "com/zarn/rt/backend/zarn/LibraryRuntimeException"

// ---- Class cache and callbacks.
struct JavaClassCache {
  jclass stringClass;
  jclass loginCallbackClass;
  jclass loginInfoClass;
  jclass watchClass;
  jclass progressClass;
  jmethodID getLoginInfo;
  jmethodID getUserName;
  jmethodID getPassword;
  jmethodID watchDispatch;
  jmethodID progressDispatch;
  JavaVM* vm;
};
JavaClassCache* GetJavaClassCache(JNIEnv* env);
jobjectArray NewStringArray(JNIEnv* env, jsize length);
bool AskJavaLogin(JNIEnv* env, jobject callback, ZrString& user, ZrString& password);
void InstallLoginCallback(JNIEnv* env, jobject callback);
void DispatchWatch(jobject callback, const ZrRef& ref, int event);
int DispatchProgress(jobject callback, int a, int b, const ZrString& text1, const ZrString& text2, int c);

// ---- Security descriptors.
int ApplySecurityDescriptors(JNIEnv* env, jintArray descriptors, ZrBase* base);

}  // namespace zrjbind

#endif
