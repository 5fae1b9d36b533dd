// The natives of ObjectReaderMethods: an object loaded by reference (or one
// Java already holds) with the reader's table attached to it, its members
// handed to Java one typed read per slot, and the close that forgets the
// loaded object and puts the thread's previous transaction back.
#include "com_zarn_rt_backend_zarn_ObjectReaderMethods.h"
#include "slots.h"
#include "zrbase.h"
#include "zrdate.h"
#include "zrjbind.h"
#include "zrmgr.h"
#include "zrobject.h"
#include "zrondemand.h"
#include "zrtransaction.h"
#include "zrtrares.h"

using namespace zrjbind;

namespace {

// The accessor of the next slot, the counter moved; null after an
// exception.
JavaMemberAccessor* Slot(JNIEnv* env, jint reader) {
  // A null table ends here quietly, so callers need just one null test for both a bad reader
  // handle and a slot that Next refused.
  MemberSlotTable* table = TableOf(env, reader);
  return table != nullptr ? table->Next(env) : nullptr;
}

// Turns a result code into go on or stop: when it gives false, the callers return their zero value
// at once.
bool Classify(JNIEnv* env, int result) { return CheckRuntime(env, result, nullptr); }

// One body for the numeric and char reads. J sets both the buffer and the size told to the
// accessor, so a caller's type number has to match its J: _readInt passes 2 with a 4-byte jint,
// _readLong passes 26 with an 8-byte jlong. Slot moves the counter before the read, so a read that
// fails has still used up its slot.
template <class J>
J ReadScalar(JNIEnv* env, jint reader, char typeId) {
  JavaMemberAccessor* accessor = Slot(env, reader);
  if (accessor == nullptr) return J();
  J value = J();
  if (!Classify(env, accessor->ReadScalar(typeId, &value, sizeof(J)))) return J();
  return value;
}

// Takes its slot as ReadScalar does, but there is no result code to classify: env goes into the
// accessor, which returns the Java array itself. A null from it is handed to Java as it is.
jarray ReadArray(JNIEnv* env, jint reader, ArrayKind kind) {
  JavaMemberAccessor* accessor = Slot(env, reader);
  return accessor != nullptr ? accessor->ReadArray(env, kind) : nullptr;
}

// Copies the values to the start of target and leaves further elements alone. A null or too short
// target stays untouched and raises nothing: a date or time needs at least 3 elements, a reference
// at least 4.
void Put(JNIEnv* env, jintArray target, std::initializer_list<jint> values) {
  if (target == nullptr || env->GetArrayLength(target) < static_cast<jsize>(values.size())) return;
  env->SetIntArrayRegion(target, 0, static_cast<jsize>(values.size()), values.begin());
}

}  // namespace

extern "C" {

// First step of preparing: the number returned is the table that the member calls and _endPrepare
// take. The last argument, false here and true in _beginPrepareEmbedded, is the one difference
// between the two natives.
JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1beginPrepare(JNIEnv* env, jclass,
                                                                                      jstring name, jstring kind,
                                                                                      jint slots, jint database) {
  return BeginPrepare(env, name, kind, slots, database, false);
}
JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1beginPrepareEmbedded(
    JNIEnv* env, jclass, jstring name, jstring kind, jint slots, jint database) {
  return BeginPrepare(env, name, kind, slots, database, true);
}
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1prepareMember(JNIEnv* env, jclass,
                                                                                       jstring name, jint code,
                                                                                       jint flags, jstring element,
                                                                                       jint table) {
  PrepareMember(env, name, code, flags, element, table);
}
// The member's name is accepted but not used. The embedded member is described by the second table
// number, so that table has to exist before this call.
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1prepareEmbeddedMember(JNIEnv* env, jclass,
                                                                                               jstring, jint table,
                                                                                               jint embedded) {
  PrepareEmbeddedMember(env, table, embedded);
}
JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1endPrepare(JNIEnv* env, jclass,
                                                                                    jint table) {
  return EndPrepare(env, table);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1open(JNIEnv* env, jclass, jint b, jint l,
                                                                              jint h, jint c, jint database,
                                                                              jint transaction, jint object,
                                                                              jint reader) {
  MemberSlotTable* table = TableOf(env, reader);
  if (table == nullptr) return 0;
  ZrBase* base = Lookup<ZrBase>(database, HandleKind::Database);
  // Transaction 0 makes no transaction current; a number that names none is refused.
  auto* tx = Lookup<ZrTransaction>(transaction, HandleKind::Transaction);
  // A table prepared over another dictionary's class would read the
  // object by members that are not its own: refused as a wrong handle.
  auto* held = object != 0 ? Lookup<ZrObject>(object, HandleKind::Object) : nullptr;
  ZrBase* of = held != nullptr && held->GetBase() != nullptr ? held->GetBase() : base;
  if (base == nullptr || (transaction != 0 && tx == nullptr) || !table->Serves(of)) {
    ThrowRuntimeError(env, -2002, nullptr);
    return 0;
  }
  EnsureThread();
  ZrTransaction* previous = ZrBase::ZARN()->SetCurrentTransaction(tx);
  if (object != 0) {
    if (held == nullptr) {
      ZrBase::ZARN()->SetCurrentTransaction(previous);
      ThrowRuntimeError(env, -2002, nullptr);
      return 0;
    }
    table->AttachObject(held, false);
    table->SaveTransaction(previous);
    return 0;
  }
  table->AttachObject(nullptr, false);
  const ZrRef ref = MakeRef(b, l, h, c);
  ZrOnDemand od(ref, base, tx);
  ZrObject* loaded = nullptr;
  const int r = od.Get(loaded, nullptr, nullptr, 1);
  if (r < 0 || loaded == nullptr) {
    ZrBase::ZARN()->SetCurrentTransaction(previous);
    ThrowReferenceError(env, r < 0 ? r : -2201, ref, base);
    return 0;
  }
  if (r >= 2000) MakeWarning(env, r, base);
  ZrRef got;
  loaded->GetID(got);
  const jint result = got.id.base == static_cast<uint32_t>(b) ? 0 : static_cast<jint>(got.id.base);
  table->AttachObject(loaded, true);
  table->SaveTransaction(previous);
  return result;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1openEmbedded(JNIEnv*, jclass, jint, jint,
                                                                                      jint, jint, jint) {}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1close(JNIEnv* env, jclass, jint reader,
                                                                               jint transaction) {
  auto* table = Lookup<MemberSlotTable>(reader, HandleKind::SlotTable);
  ZrTransaction* restore = table != nullptr ? table->TakeSaved() : nullptr;
  if (table != nullptr && table->object != nullptr) {
    auto* tx = Lookup<ZrTransaction>(transaction, HandleKind::Transaction);
    ZrObject* object = table->object;
    if (table->owned != 0 && tx != nullptr && object->GetTransactionResourceHandle().GetTransaction() == tx) {
      const int r = ForgetObject(object);
      if (r < 0) ThrowRuntimeError(env, r, nullptr);
    }
    table->AttachObject(nullptr, false);
  }
  ZrBase::ZARN()->SetCurrentTransaction(restore);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1closeEmbedded(JNIEnv*, jclass,
                                                                                       jint reader) {
  auto* table = Lookup<MemberSlotTable>(reader, HandleKind::SlotTable);
  if (table != nullptr && table->address != nullptr) table->AttachEmbedded(nullptr, nullptr, nullptr);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1cleanup(JNIEnv*, jclass, jint reader) {
  Cleanup(reader);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1afterReadEmbeddedObject(JNIEnv* env, jclass,
                                                                                                  jint, jint reader) {
  MemberSlotTable* table = TableOf(env, reader);
  // The embedded member takes up a slot here without a read through this table, so the counter is
  // stepped by hand. The test keeps it from passing count: with count 3 a counter of 2 becomes 3,
  // and a counter of 3 stays.
  if (table != nullptr && table->counter < table->count) ++table->counter;
}

JNIEXPORT jbyte JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readByte(JNIEnv* env, jclass, jint r) {
  return ReadScalar<jbyte>(env, r, 10);
}
JNIEXPORT jshort JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readShort(JNIEnv* env, jclass, jint r) {
  return ReadScalar<jshort>(env, r, 1);
}
JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readInt(JNIEnv* env, jclass, jint r) {
  return ReadScalar<jint>(env, r, 2);
}
JNIEXPORT jchar JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readChar(JNIEnv* env, jclass, jint r) {
  return ReadScalar<jchar>(env, r, 5);
}
JNIEXPORT jlong JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readLong(JNIEnv* env, jclass, jint r) {
  return ReadScalar<jlong>(env, r, 26);
}
JNIEXPORT jfloat JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readFloat(JNIEnv* env, jclass, jint r) {
  return ReadScalar<jfloat>(env, r, 4);
}
JNIEXPORT jdouble JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readDouble(JNIEnv* env, jclass,
                                                                                       jint r) {
  return ReadScalar<jdouble>(env, r, 3);
}
JNIEXPORT jboolean JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readBoolean(JNIEnv* env, jclass,
                                                                                         jint r) {
  // Does not go through ReadScalar, since the accessor fills a C++ bool, which is then mapped to
  // the JNI constants.
  JavaMemberAccessor* accessor = Slot(env, r);
  if (accessor == nullptr) return JNI_FALSE;
  bool value = false;
  if (!Classify(env, accessor->ReadBoolean(value))) return JNI_FALSE;
  return value ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jstring JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readString(JNIEnv* env, jclass,
                                                                                       jint reader) {
  MemberSlotTable* table = TableOf(env, reader);
  if (table == nullptr) return nullptr;
  // The slot is looked at before it is taken, because its accessor must first say whether null
  // strings are disabled. Peek takes no env and cannot raise anything, so running out of slots is
  // reported here with -2111.
  JavaMemberAccessor* next = table->Peek();
  if (next == nullptr) {
    ThrowRuntimeError(env, -2111, nullptr);
    return nullptr;
  }
  const unsigned short disabled = next->NullStringsDisabled(env);
  // Asking the accessor can leave an exception pending; returning before Next leaves the slot
  // unread.
  if (env->ExceptionCheck()) return nullptr;
  JavaMemberAccessor* accessor = table->Next(env);
  ZrString* value = nullptr;
  if (!Classify(env, accessor->ReadString(value)) || value == nullptr) return nullptr;
  return ZrStringToJavaOrNull(env, *value, disabled);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readDate(JNIEnv* env, jclass, jint r,
                                                                                  jintArray target) {
  JavaMemberAccessor* accessor = Slot(env, r);
  if (accessor == nullptr) return;
  ZrDateTime value(ZrDateTime::Null());
  if (!Classify(env, accessor->ReadDate(value))) return;
  DateTimeToJava(env, value, target);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readTime(JNIEnv* env, jclass, jint r,
                                                                                  jintArray target) {
  JavaMemberAccessor* accessor = Slot(env, r);
  if (accessor == nullptr) return;
  ZrTime value = ZrDateTime::Null().time;
  if (!Classify(env, accessor->ReadTime(value))) return;
  // A null time is sent as hour 99, which no clock shows, so Java can tell it from midnight, which
  // is {0, 0, 0}.
  if (value.IsNullValue())
    Put(env, target, {99, 0, 0});
  else
    Put(env, target, {value.hour, value.minute, value.second});
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readDateOnly(JNIEnv* env, jclass, jint r,
                                                                                      jintArray target) {
  JavaMemberAccessor* accessor = Slot(env, r);
  if (accessor == nullptr) return;
  ZrDate value = ZrDateTime::Null().date;
  if (!Classify(env, accessor->ReadDateOnly(value))) return;
  // Zeros mark the null date. There is no month 0 or day 0, so no real date looks the same.
  if (value.IsNullValue())
    Put(env, target, {0, 0, 0});
  else
    Put(env, target, {value.year, value.month, value.day});
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readReference(JNIEnv* env, jclass,
                                                                                       jintArray target, jint r) {
  JavaMemberAccessor* accessor = Slot(env, r);
  if (accessor == nullptr) return;
  ZrRef ref;
  if (!Classify(env, accessor->ReadReference(ref))) return;
  RefToJava(env, target, ref);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readBlob(JNIEnv* env, jclass, jint r) {
  JavaMemberAccessor* accessor = Slot(env, r);
  if (accessor == nullptr) return 0;
  BlobHandle* handle = nullptr;
  // A good result without a blob gives 0 and no exception; Java has to treat 0 as no blob.
  if (!Classify(env, accessor->ReadBlob(env, handle)) || handle == nullptr) return 0;
  return IssueHandle(handle, HandleKind::Blob);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1getCollection(JNIEnv* env, jclass,
                                                                                       jint r) {
  JavaMemberAccessor* accessor = Slot(env, r);
  if (accessor == nullptr) return 0;
  ZrObjectSet* set = nullptr;
  if (!Classify(env, accessor->GetCollection(set)) || set == nullptr) return 0;
  return IssueSetOf(set, HandleKind::Set, TableOf(env, r));
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1getCollectionOfEmbeddedNonPers(
    JNIEnv* env, jclass, jint r) {
  JavaMemberAccessor* accessor = Slot(env, r);
  if (accessor == nullptr) return 0;
  ZrSet* set = nullptr;
  if (!Classify(env, accessor->GetCollectionOfEmbeddedNonPers(set)) || set == nullptr) return 0;
  return IssueSetOf(set, HandleKind::EmbeddedSet, TableOf(env, r));
}

#define ZR_READ_ARRAY(Name, JType, Kind)                                                                  \
  JNIEXPORT JType JNICALL Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1##Name(JNIEnv* env, jclass, \
                                                                                    jint r) {             \
    return static_cast<JType>(ReadArray(env, r, ArrayKind::Kind));                                        \
  }
ZR_READ_ARRAY(readBytes, jbyteArray, Bytes)
ZR_READ_ARRAY(readShorts, jshortArray, Shorts)
ZR_READ_ARRAY(readInts, jintArray, Ints)
ZR_READ_ARRAY(readLongs, jlongArray, Longs)
ZR_READ_ARRAY(readFloats, jfloatArray, Floats)
ZR_READ_ARRAY(readDoubles, jdoubleArray, Doubles)
ZR_READ_ARRAY(readChars, jcharArray, Chars)
ZR_READ_ARRAY(readBooleans, jbooleanArray, Booleans)
ZR_READ_ARRAY(readStrings, jobjectArray, Strings)
ZR_READ_ARRAY(readDates, jintArray, Dates)
ZR_READ_ARRAY(readTimes, jintArray, Times)
ZR_READ_ARRAY(readDatesOnly, jintArray, DatesOnly)
ZR_READ_ARRAY(readBooleanWrappers, jbooleanArray, BooleanWrappers)
ZR_READ_ARRAY(readByteWrappers, jbyteArray, ByteWrappers)
ZR_READ_ARRAY(readCharWrappers, jcharArray, CharWrappers)
ZR_READ_ARRAY(readShortWrappers, jshortArray, ShortWrappers)
ZR_READ_ARRAY(readIntWrappers, jintArray, IntWrappers)
ZR_READ_ARRAY(readLongWrappers, jlongArray, LongWrappers)
ZR_READ_ARRAY(readFloatWrappers, jfloatArray, FloatWrappers)
ZR_READ_ARRAY(readDoubleWrappers, jdoubleArray, DoubleWrappers)
#undef ZR_READ_ARRAY

}  // extern "C"
