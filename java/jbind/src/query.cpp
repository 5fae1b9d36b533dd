// The natives of QueryMethods: a query-language statement run under its
// transaction against a database, the type code of its result, the result's
// deletion, the object sets of a result for the collection natives, and
// the readers of single values, of value sets as Java arrays and of
// nullable values as [value, null flag] pairs, which read the values in
// memory at the Java type's width.
#include <cstring>
#include <vector>

#include "com_zarn_rt_backend_zarn_QueryMethods.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrint64.h"
#include "zrdate.h"
#include "zrboolean.h"
#include "zrmetatype.h"
#include "zrnullable.h"
#include "zrobject.h"
#include "zrondemand.h"
#include "zrondset.h"
#include "zrallset.h"
#include "zrset.h"
#include "zrjbind.h"
#include "zroql.h"
#include "zroqlhandle.h"
#include "zrtransaction.h"

using namespace zrjbind;

namespace {

const int kBadHandle = -2002;
const int kTypeMismatch = -2037;
const int kStringType = 11;
// The three result kinds start at 1000 to stay clear of the basic type ids 0 to 40, which
// `_getResultType` returns through the same jint.
const int kObjectResult = 1000;
const int kObjectSetResult = 1001;
const int kValueSetResult = 1002;

// Results share the handle table under a kind of their own.
const HandleKind kQueryResult = static_cast<HandleKind>(0x51);

// A result of a single value points into the values of its query: the
// query lives as long as its result.
struct QueryResult {
  // `result` stays null until a query fills it, so an entry whose query failed can be deleted like
  // any other.
  explicit QueryResult(ZrBase* base) : oql(base) {}
  // The destructor body runs before the members are destroyed, so the result goes while `oql`,
  // whose values it may point into, is still alive. Moving the delete elsewhere must keep that
  // order.
  ~QueryResult() { delete result; }
  // The entry owns `result` through a raw pointer; a copy would delete it a second time.
  QueryResult(const QueryResult&) = delete;
  QueryResult& operator=(const QueryResult&) = delete;
  ZrOql oql;
  ZrOqlResult* result = nullptr;
};

QueryResult* Entry(jint handle) { return Lookup<QueryResult>(handle, kQueryResult); }
// Null covers both an unknown handle and an entry without a result, so callers need one check
// only.
ZrOqlResult* Result(jint handle) {
  QueryResult* entry = Entry(handle);
  return entry != nullptr ? entry->result : nullptr;
}

// Reads sizeof(T) bytes straight from the result's value, without asking for its type: the Java
// side has to pick the reader that fits `_getResultType`. A missing result or value gives zero,
// which the caller can't tell from a stored zero.
template <class T>
T ReadValue(jint handle) {
  ZrOqlResult* result = Result(handle);
  const void* value = result != nullptr ? result->GetVoidPtr() : nullptr;
  T out{};
  if (value != nullptr) std::memcpy(&out, value, sizeof out);
  return out;
}

// Null for a bad handle as well as for a result that is no value set; `CopySet` turns either into
// a null array.
ZrSet* ValueSet(jint handle) {
  ZrOqlResult* result = Result(handle);
  return result != nullptr ? result->cast2ZrSet() : nullptr;
}

// The basic type id of a value set's elements, -1 when they have none.
int ElementType(ZrOqlResult* result) {
  ZrMetaType* desc = result->GetDesc();
  // The id is found in two ways: a set descriptor carries it itself, otherwise it comes from the
  // linked element descriptor when that one is a basic type.
  if (desc == nullptr) return -1;
  // Going through unsigned char keeps an id from turning negative where char is signed: the byte
  // 0xFF comes out as 255 and so can't be mistaken for the -1 of "no basic type".
  if (ZrMetaTypeSet* typed = desc->Cast2ZrMetaTypeSet()) return static_cast<unsigned char>(typed->GetTypeId());
  ZrMetaType* element = desc->GetLinkDesc();
  ZrMetaBasicType* basic = element != nullptr ? element->Cast2ZrMetaBasicType() : nullptr;
  return basic != nullptr ? static_cast<unsigned char>(basic->GetTypeId()) : -1;
}

// The Java array types the readers make.
template <class J> struct JavaArray;
// Each specialization binds a Java primitive to its array type and to the JNI calls that create
// and fill it, which lets `CopySet` and `Wrappers` be written once. A primitive without a line
// below fails to compile, since the primary template has no body.
#define ZR_JAVA_ARRAY(J, A, New, Set)                                                        \
  template <> struct JavaArray<J> {                                                          \
    using Array = A;                                                                         \
    static A Make(JNIEnv* env, jsize n) { return env->New(n); }                              \
    static void Put(JNIEnv* env, A a, jsize at, jsize n, const J* v) { env->Set(a, at, n, v); } \
  };
ZR_JAVA_ARRAY(jbyte, jbyteArray, NewByteArray, SetByteArrayRegion)
ZR_JAVA_ARRAY(jshort, jshortArray, NewShortArray, SetShortArrayRegion)
ZR_JAVA_ARRAY(jchar, jcharArray, NewCharArray, SetCharArrayRegion)
ZR_JAVA_ARRAY(jint, jintArray, NewIntArray, SetIntArrayRegion)
ZR_JAVA_ARRAY(jlong, jlongArray, NewLongArray, SetLongArrayRegion)
ZR_JAVA_ARRAY(jfloat, jfloatArray, NewFloatArray, SetFloatArrayRegion)
ZR_JAVA_ARRAY(jdouble, jdoubleArray, NewDoubleArray, SetDoubleArrayRegion)
ZR_JAVA_ARRAY(jboolean, jbooleanArray, NewBooleanArray, SetBooleanArrayRegion)
#undef ZR_JAVA_ARRAY

template <class T>
T At(const void* p) {
  // Copying the bytes avoids reading a T through a pointer that may not be aligned for it. It also
  // means T must be a type that can be copied bytewise; strings are therefore read through
  // `Element` in `_readStringArray` instead.
  T out{};
  std::memcpy(&out, p, sizeof out);
  return out;
}

// Copies a value set element by element into a new Java array of `width`
// Java values per element, `convert(element bytes, values)` making them.
// With `fromStart` the copy begins at the first element, else at the
// set's position. A failed element read throws its code and gives null;
// a warning is made after the copy.
template <class J, class Convert>
typename JavaArray<J>::Array CopySet(JNIEnv* env, ZrSet* set, bool fromStart, jsize width, Convert convert) {
  using Traits = JavaArray<J>;
  // A null set gives null without an exception, whereas an empty set gives an array of length 0.
  if (set == nullptr) return nullptr;
  const uint32_t n = set->GetNum();
  // The length counts Java values, not elements: 3 elements at width 2 make an array of 6.
  typename Traits::Array array = Traits::Make(env, static_cast<jsize>(n) * width);
  if (array == nullptr) {
    ThrowOutOfMemory(env);
    return nullptr;
  }
  // Without this the copy depends on where earlier calls left the set. The loop moves the position
  // on, so a second read that doesn't seek won't start where the first did.
  if (fromStart) set->Seek(0, ZrSTART);
  // One buffer serves all elements, so `convert` must take what it needs before the next read
  // overwrites it.
  std::vector<unsigned char> element(set->GetElemSize() + 16, 0);
  // The values are gathered here and handed to Java in a single region call rather than one JNI
  // call per element. For jboolean this is a vector of bytes, not of packed bits, so `data()`
  // works for it too.
  std::vector<J> values(static_cast<size_t>(n) * static_cast<size_t>(width));
  int warning = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const int r = set->baseGet(element.data());
    // Negative codes are failures and end the copy; the half-filled array is dropped so that Java
    // sees the exception and no partial data.
    if (r < 0) {
      env->DeleteLocalRef(array);
      ThrowRuntimeError(env, r, set->GetBase());
      return nullptr;
    }
    // Codes from 2000 up are warnings that come with a usable element. Only the last one is kept,
    // so a set with many of them reports once.
    if (r >= 2000) warning = r;
    // Element i starts at i * width: at width 2, element 2 writes slots 4 and 5.
    convert(element.data(), &values[static_cast<size_t>(i) * static_cast<size_t>(width)]);
    // The position is advanced here by hand after each `baseGet`, so this step has to stay last in
    // the loop.
    set->Seek(1, ZrCURRENT);
  }
  // An empty vector has no element to point at, so the region call is left out for an empty set.
  if (!values.empty()) Traits::Put(env, array, 0, static_cast<jsize>(values.size()), values.data());
  if (warning >= 2000) MakeWarning(env, warning, set->GetBase());
  return array;
}

// Reads element bytes of type T as the Java type J.
template <class T, class J>
void Plain(const void* p, J* out) {
  // T is the width in memory and J the Java type; naming the wrong T would read the wrong number
  // of bytes even where the cast to J compiles.
  out[0] = static_cast<J>(At<T>(p));
}

// A nullable value's [value, null flag].
template <class T, class J>
void NullablePair(const void* p, J* pair) {
  const auto v = At<ZrNullValue<T, 0>>(p);
  // The value of a null element is replaced by zero, so leftover bytes never reach Java: a null
  // gives [0, 1] and a stored 7 gives [7, 0].
  pair[0] = v.isNull != 0 ? J() : static_cast<J>(v.value);
  pair[1] = v.isNull != 0 ? J(1) : J();
}

void BooleanPair(const void* p, jboolean* pair) {
  const auto v = At<ZrBoolean>(p);
  // A null or any state other than kTrue gives false in the first slot; the second slot then tells
  // them apart: false is [false, false], null is [false, true].
  pair[0] = v.IsNullValue() == 0 && v.GetState() == ZrBoolean::kTrue ? JNI_TRUE : JNI_FALSE;
  pair[1] = v.IsNullValue() != 0 ? JNI_TRUE : JNI_FALSE;
}

// `NullablePair` can't serve here, as the 64-bit value is a ZrInt64 that goes through
// `Int64ToJava` instead of a plain cast.
void LongPair(const void* p, jlong* pair) {
  const auto v = At<ZrNull_ZrInt64>(p);
  pair[0] = v.isNull != 0 ? 0 : Int64ToJava(v.value);
  pair[1] = v.isNull != 0 ? 1 : 0;
}

// The wrappers of a value set from its position onward, or of a single
// nullable value.
template <class J>
typename JavaArray<J>::Array Wrappers(JNIEnv* env, jint handle, void (*pairOf)(const void*, J*)) {
  ZrOqlResult* result = Result(handle);
  if (result == nullptr) return nullptr;
  // The set is tried first; every element then takes two slots, so Java finds element i at 2 * i
  // and its flag at 2 * i + 1.
  if (ZrSet* set = result->cast2ZrSet()) return CopySet<J>(env, set, false, 2, pairOf);
  typename JavaArray<J>::Array array = JavaArray<J>::Make(env, 2);
  if (array == nullptr) {
    ThrowOutOfMemory(env);
    return nullptr;
  }
  // The pair starts out as null, [0, 1], and is overwritten only if the result has a value. A
  // result without one thus reads as a null value, not as a zero.
  J pair[2] = {J(), J(1)};
  const void* value = result->GetVoidPtr();
  if (value != nullptr) pairOf(value, pair);
  JavaArray<J>::Put(env, array, 0, 2, pair);
  return array;
}

// A null date becomes 0, 0, 0; month and day 0 occur in no real date, so Java can recognise it.
void DateOnlyToInts(const ZrDate& d, jint* out) {
  const bool null = d.IsNullValue() != 0;
  out[0] = null ? 0 : d.year;
  out[1] = null ? 0 : d.month;
  out[2] = null ? 0 : d.day;
}

void TimeToInts(const ZrTime& t, jint* out) {
  const bool null = t.IsNullValue() != 0;
  // Midnight is 0, 0, 0 and a valid time, so a null time needs another mark: hour 99.
  out[0] = null ? 99 : t.hour;
  out[1] = null ? 0 : t.minute;
  out[2] = null ? 0 : t.second;
}

// Null is tested for the value as a whole and gives six zeros. The hour is 0 here, not the 99 of
// `TimeToInts`; the zero month and day already mark the null.
void DateTimeToInts(const ZrDateTime& v, jint* out) {
  const bool null = v.IsNullValue() != 0;
  out[0] = null ? 0 : v.date.year;
  out[1] = null ? 0 : v.date.month;
  out[2] = null ? 0 : v.date.day;
  out[3] = null ? 0 : v.time.hour;
  out[4] = null ? 0 : v.time.minute;
  out[5] = null ? 0 : v.time.second;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1execute(JNIEnv* env, jclass, jint transaction,
                                                                          jstring query, jint database) {
  ZrBase* base = Lookup<ZrBase>(database, HandleKind::Database);
  if (base == nullptr) {
    ThrowRuntimeError(env, kBadHandle, nullptr);
    return 0;
  }
  TransactionScope scope(Lookup<ZrTransaction>(transaction, HandleKind::Transaction));
  ZrString text;
  if (JavaStringToUnicode(env, query, text) == 0) return 0;
  text.SetLanguage(ZrString::GetDefaultLanguage());
  auto* entry = new QueryResult(base);
  const int r = entry->oql.Query(text, entry->result);
  const bool oqlError = r <= -3000 && r >= -3999;
  if (oqlError) {
    ZrClassDict* dictionary = base->GetDictionary();
    if (dictionary != nullptr && dictionary->GetLastBaseError(static_cast<unsigned short>(1)) == -2506) {
      delete entry;
      ThrowRuntimeError(env, -2506, base);
      return 0;
    }
  }
  if (r >= 0) {
    if (r >= 2000) MakeWarning(env, r, base);
    const jint handle = IssueHandle(entry, kQueryResult);
    // The result ends with the database its query ran on.
    TrackWithHandles(entry, {database}, [entry, handle](JNIEnv*) {
      ForgetOwnedBy(handle);
      ForgetHandle(handle);
      delete entry;
    });
    return handle;
  }
  if (oqlError) {
    ZrString message;
    ThrowQueryError(env, r, entry->oql.GetOqlErrMsg(message), base);
  } else {
    ThrowRuntimeError(env, r, base);
  }
  delete entry;
  return 0;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1setAutoDelete(JNIEnv*, jclass, jint transaction,
                                                                                jint result, jboolean flag) {
  ZrOqlResult* found = Result(result);
  if (found == nullptr) return;
  TransactionScope scope(Lookup<ZrTransaction>(transaction, HandleKind::Transaction));
  // The flag is passed on as 1 or 0 and concerns the result's value; the entry itself still has to
  // go through `_cleanUp`.
  found->AutoDeleteResultValue(flag ? 1 : 0);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1getResultType(JNIEnv*, jclass, jint,
                                                                                jint result) {
  ZrOqlResult* found = Result(result);
  if (found == nullptr) return -1;
  // An on-demand reference counts as an object, so Java treats both alike; `_readReference` later
  // handles each in its own way.
  if (found->isZrObject() != 0 || found->isZrOnDemand() != 0) return kObjectResult;
  // Object sets of all three sorts share one code, and `_getCollection` does the telling apart.
  // They are tested before the plain value set.
  if (found->isZrObjectSet() != 0 || found->isZrAllSet() != 0 || found->isZrOnDemandSet() != 0)
    return kObjectSetResult;
  if (found->isZrSet() != 0) return kValueSetResult;
  if (found->isBaseType() != 0) {
    const int type = found->GetTypeId();
    // Only ids 0 to 40 pass; a type of 41 falls through to -1, the answer for an unknown result.
    if (type >= 0 && type <= 40) return type;
  }
  return -1;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1cleanUp(JNIEnv*, jclass, jint transaction,
                                                                          jint result) {
  QueryResult* found = Entry(result);
  if (found == nullptr) return;
  TransactionScope scope(Lookup<ZrTransaction>(transaction, HandleKind::Transaction));
  Untrack(found);
  ForgetOwnedBy(result);
  ForgetHandle(result);
  delete found;
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1getSetBaseType(JNIEnv*, jclass, jint transaction,
                                                                                 jint result) {
  ZrOqlResult* found = Result(result);
  // -1 stands for a result that is no value set as well as for a set whose elements have no basic
  // type.
  if (found == nullptr || found->isZrSet() == 0) return -1;
  TransactionScope scope(Lookup<ZrTransaction>(transaction, HandleKind::Transaction));
  return ElementType(found);
}

// The result's object set for the collection natives; it belongs to the
// result, and its handle goes with the result's.
JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1getCollection(JNIEnv*, jclass, jint transaction,
                                                                                jint result) {
  ZrOqlResult* found = Result(result);
  if (found == nullptr) return 0;
  TransactionScope scope(Lookup<ZrTransaction>(transaction, HandleKind::Transaction));
  ZrObjectSet* set = nullptr;
  // Each cast is assigned to the common ZrObjectSet pointer in its own branch, so the compiler
  // adjusts the pointer to the base type before it goes into the table as an untyped handle of
  // kind Set.
  if (ZrOnDemandSet* od = found->cast2ZrOnDemandSet()) set = od;
  else if (ZrAllSet* extent = found->cast2ZrAllSet()) set = extent;
  else set = found->cast2ZrObjectSet();
  // Passing `result` as the owner is what lets `ForgetOwnedBy` in `_cleanUp` find this handle. A
  // result without an object set gives 0.
  return set != nullptr ? IssueHandle(set, HandleKind::Set, result) : 0;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readReference(JNIEnv* env, jclass,
                                                                                jint transaction, jintArray target,
                                                                                jint result) {
  ZrOqlResult* found = Result(result);
  if (found == nullptr || target == nullptr || env->GetArrayLength(target) < 4) return;
  TransactionScope scope(Lookup<ZrTransaction>(transaction, HandleKind::Transaction));
  ZrRef ref;
  if (ZrOnDemand* od = found->cast2ZrOnDemand()) {
    ref = od->GetRef();
  } else if (ZrObject* object = found->cast2ZrObject()) {
    object->GetRef(ref);
  } else {
    return;
  }
  RefToJava(env, target, ref);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readDate(JNIEnv* env, jclass, jint result,
                                                                           jintArray target) {
  ZrOqlResult* found = Result(result);
  const void* value = found != nullptr ? found->GetVoidPtr() : nullptr;
  // With no value the target keeps its old contents and nothing is thrown, while a null date does
  // write six zeros. The value is read in place as a ZrDateTime, so the result must be of that
  // type.
  if (value == nullptr || target == nullptr || env->GetArrayLength(target) < 6) return;
  jint fields[6];
  DateTimeToInts(*static_cast<const ZrDateTime*>(value), fields);
  env->SetIntArrayRegion(target, 0, 6, fields);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readDateOnly(JNIEnv* env, jclass, jint result,
                                                                               jintArray target) {
  ZrOqlResult* found = Result(result);
  const void* value = found != nullptr ? found->GetVoidPtr() : nullptr;
  if (value == nullptr || target == nullptr || env->GetArrayLength(target) < 3) return;
  jint fields[3];
  // The value is taken as a ZrDate of three fields; a combined date and time has its own reader,
  // `_readDate`.
  DateOnlyToInts(*static_cast<const ZrDate*>(value), fields);
  env->SetIntArrayRegion(target, 0, 3, fields);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readTime(JNIEnv* env, jclass, jint result,
                                                                           jintArray target) {
  ZrOqlResult* found = Result(result);
  const void* value = found != nullptr ? found->GetVoidPtr() : nullptr;
  if (value == nullptr || target == nullptr || env->GetArrayLength(target) < 3) return;
  jint fields[3];
  // A null time arrives as hour 99, but a missing value leaves the target alone, so the caller
  // can't rely on 99 for both.
  TimeToInts(*static_cast<const ZrTime*>(value), fields);
  env->SetIntArrayRegion(target, 0, 3, fields);
}

JNIEXPORT jobjectArray JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readStringArray(JNIEnv* env, jclass,
                                                                                          jint result) {
  ZrOqlResult* found = Result(result);
  ZrSet* set = found != nullptr ? found->cast2ZrSet() : nullptr;
  if (set == nullptr) return nullptr;
  const uint32_t n = set->GetNum();
  jobjectArray array = NewStringArray(env, static_cast<jsize>(n));
  if (array == nullptr) {
    ThrowOutOfMemory(env);
    return nullptr;
  }
  if (ElementType(found) != kStringType) {
    env->DeleteLocalRef(array);
    ThrowRuntimeError(env, kTypeMismatch, set->GetBase());
    return nullptr;
  }
  const unsigned short nullsDisabled = NullStringsDisabled();
  for (uint32_t i = 0; i < n; ++i) {
    const auto* text = static_cast<const ZrString*>(set->Element(i));
    if (text == nullptr) break;
    jstring s = ZrStringToJavaOrNull(env, *text, nullsDisabled);
    env->SetObjectArrayElement(array, static_cast<jsize>(i), s);
    if (s != nullptr) env->DeleteLocalRef(s);
  }
  return array;
}

// Arrays of primitive values: every read starts at the first element.
JNIEXPORT jshortArray JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readShortArray(JNIEnv* env, jclass,
                                                                                        jint result) {
  return CopySet<jshort>(env, ValueSet(result), true, 1, Plain<int16_t, jshort>);
}
JNIEXPORT jcharArray JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readCharArray(JNIEnv* env, jclass,
                                                                                      jint result) {
  return CopySet<jchar>(env, ValueSet(result), true, 1, Plain<uint16_t, jchar>);
}
JNIEXPORT jintArray JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readIntArray(JNIEnv* env, jclass,
                                                                                    jint result) {
  return CopySet<jint>(env, ValueSet(result), true, 1, Plain<int32_t, jint>);
}
JNIEXPORT jdoubleArray JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readDoubleArray(JNIEnv* env, jclass,
                                                                                          jint result) {
  return CopySet<jdouble>(env, ValueSet(result), true, 1, Plain<double, jdouble>);
}
JNIEXPORT jfloatArray JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readFloatArray(JNIEnv* env, jclass,
                                                                                        jint result) {
  return CopySet<jfloat>(env, ValueSet(result), true, 1, Plain<float, jfloat>);
}
JNIEXPORT jbyteArray JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readByteArray(JNIEnv* env, jclass,
                                                                                      jint result) {
  return CopySet<jbyte>(env, ValueSet(result), true, 1, Plain<int8_t, jbyte>);
}
JNIEXPORT jlongArray JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readLongArray(JNIEnv* env, jclass,
                                                                                      jint result) {
  return CopySet<jlong>(env, ValueSet(result), true, 1,
                        [](const void* p, jlong* out) { out[0] = Int64ToJava(At<ZrInt64>(p)); });
}
JNIEXPORT jbooleanArray JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readBooleanArray(JNIEnv* env, jclass,
                                                                                            jint result) {
  return CopySet<jboolean>(env, ValueSet(result), true, 1, [](const void* p, jboolean* out) {
    // Only the byte 1 counts as true; 0, 2 or any other value gives false, the same rule as in
    // `_readBoolean`.
    out[0] = At<uint8_t>(p) == 1 ? JNI_TRUE : JNI_FALSE;
  });
}

// Arrays of dates and times from the set's position onward.
JNIEXPORT jintArray JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readDateTimeArray(JNIEnv* env, jclass,
                                                                                         jint result) {
  return CopySet<jint>(env, ValueSet(result), false, 6,
                       [](const void* p, jint* out) { DateTimeToInts(At<ZrDateTime>(p), out); });
}
JNIEXPORT jintArray JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readDateOnlyArray(JNIEnv* env, jclass,
                                                                                         jint result) {
  return CopySet<jint>(env, ValueSet(result), false, 3,
                       [](const void* p, jint* out) { DateOnlyToInts(At<ZrDate>(p), out); });
}
JNIEXPORT jintArray JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readTimeArray(JNIEnv* env, jclass,
                                                                                     jint result) {
  return CopySet<jint>(env, ValueSet(result), false, 3,
                       [](const void* p, jint* out) { TimeToInts(At<ZrTime>(p), out); });
}

// Wrappers: [value, null flag] per element or for the single value.
JNIEXPORT jbooleanArray JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readBooleanWrappers(JNIEnv* env, jclass,
                                                                                               jint result) {
  // A single nullable value comes back as an array of two, the same shape as a set of one element,
  // so Java can unpack both with the same code.
  return Wrappers<jboolean>(env, result, BooleanPair);
}
JNIEXPORT jbyteArray JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readByteWrappers(JNIEnv* env, jclass,
                                                                                         jint result) {
  return Wrappers<jbyte>(env, result, NullablePair<signed char, jbyte>);
}
JNIEXPORT jcharArray JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readCharWrappers(JNIEnv* env, jclass,
                                                                                         jint result) {
  return Wrappers<jchar>(env, result, NullablePair<uint16_t, jchar>);
}
JNIEXPORT jshortArray JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readShortWrappers(JNIEnv* env, jclass,
                                                                                           jint result) {
  return Wrappers<jshort>(env, result, NullablePair<int16_t, jshort>);
}
JNIEXPORT jintArray JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readIntWrappers(JNIEnv* env, jclass,
                                                                                       jint result) {
  return Wrappers<jint>(env, result, NullablePair<int32_t, jint>);
}
JNIEXPORT jlongArray JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readLongWrappers(JNIEnv* env, jclass,
                                                                                         jint result) {
  return Wrappers<jlong>(env, result, LongPair);
}
JNIEXPORT jfloatArray JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readFloatWrappers(JNIEnv* env, jclass,
                                                                                           jint result) {
  return Wrappers<jfloat>(env, result, NullablePair<float, jfloat>);
}
JNIEXPORT jdoubleArray JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readDoubleWrappers(JNIEnv* env, jclass,
                                                                                             jint result) {
  return Wrappers<jdouble>(env, result, NullablePair<double, jdouble>);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readInt(JNIEnv*, jclass, jint result) {
  return ReadValue<int32_t>(result);
}
JNIEXPORT jshort JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readShort(JNIEnv*, jclass, jint result) {
  return ReadValue<int16_t>(result);
}
JNIEXPORT jchar JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readChar(JNIEnv*, jclass, jint result) {
  return ReadValue<uint16_t>(result);
}
JNIEXPORT jbyte JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readByte(JNIEnv*, jclass, jint result) {
  return ReadValue<int8_t>(result);
}
JNIEXPORT jfloat JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readFloat(JNIEnv*, jclass, jint result) {
  return ReadValue<float>(result);
}
JNIEXPORT jdouble JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readDouble(JNIEnv*, jclass, jint result) {
  return ReadValue<double>(result);
}
JNIEXPORT jlong JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readLong(JNIEnv*, jclass, jint result) {
  ZrOqlResult* found = Result(result);
  const auto* value = found != nullptr ? static_cast<const ZrInt64*>(found->GetVoidPtr()) : nullptr;
  return value != nullptr ? Int64ToJava(*value) : 0;
}
JNIEXPORT jboolean JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readBoolean(JNIEnv*, jclass, jint result) {
  return ReadValue<uint8_t>(result) == 1 ? JNI_TRUE : JNI_FALSE;
}
// Only a single string value is read as one: the value of any other result
// (a number, an object, a set) is no string, and is refused with -2037.
JNIEXPORT jstring JNICALL Java_com_zarn_rt_backend_zarn_QueryMethods__1readString(JNIEnv* env, jclass, jint result) {
  ZrOqlResult* found = Result(result);
  if (found == nullptr) return nullptr;
  if (found->isBaseType() == 0 || found->GetTypeId() != kStringType) {
    ThrowRuntimeError(env, kTypeMismatch, nullptr);
    return nullptr;
  }
  const auto* value = static_cast<const ZrString*>(found->GetVoidPtr());
  return value != nullptr ? ZrStringToJavaOrNull(env, *value, NullStringsDisabled()) : nullptr;
}

}  // extern "C"
