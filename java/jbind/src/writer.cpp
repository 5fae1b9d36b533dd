// The natives of ObjectWriterMethods: an open makes the in-memory object of
// the writer's class for an identifier and attaches the writer's table to
// it, one typed write per slot sets its members from Java values, and the
// close stores and forgets it and puts the thread's previous transaction
// back.
#include "com_zarn_rt_backend_zarn_ObjectWriterMethods.h"
#include "slots.h"

#include <cstdlib>

#include "zrbase.h"
#include "zrdate.h"
#include "zrjbind.h"
#include "zrmetatype.h"
#include "zrobject.h"
#include "zrobjset.h"
#include "zrobjspace.h"
#include "zrondemand.h"
#include "zrroot.h"
#include "zrset.h"
#include "zrtransaction.h"
#include "zrtrares.h"

using namespace zrjbind;

namespace {

// ZR_NO_SPEC_MARK is cast to the pointer type, so no ZrLockSpec stands behind the result: hand it
// on, but do not read through it. _close passes it to both Store and Forget.
const ZrLockSpec* Unchanged() { return reinterpret_cast<const ZrLockSpec*>(ZR_NO_SPEC_MARK); }
// The same mark under the watch type, because Store and Forget take the lock and the watch
// specification as separate arguments.
const ZrWatchSpec* UnchangedWatch() { return reinterpret_cast<const ZrWatchSpec*>(ZR_NO_SPEC_MARK); }

// Takes the next slot of the table. A successful call moves the table on by one, so the writes
// have to come in the order in which the slots were prepared. A null result means that the handle
// gave no table or the table no accessor; the callers then return without writing.
JavaMemberAccessor* Slot(JNIEnv* env, jint writer) {
  MemberSlotTable* table = TableOf(env, writer);
  return table != nullptr ? table->Next(env) : nullptr;
}

// Reports the result of a member write with no database attached. _close calls CheckRuntime
// itself, since it has a base to pass.
void Classify(JNIEnv* env, int result) { CheckRuntime(env, result, nullptr); }

// J fixes the number of bytes handed on and typeId tells the accessor what they are, so the two
// have to agree; the natives below pair them by hand. _writeShort, for example, passes 2 bytes
// with id 1 and _writeLong 8 bytes with id 26.
template <class J>
void WriteScalar(JNIEnv* env, jint writer, char typeId, J value) {
  JavaMemberAccessor* accessor = Slot(env, writer);
  if (accessor != nullptr) Classify(env, accessor->WriteScalar(typeId, &value, sizeof(J)));
}

void Open(JNIEnv* env, jint b, jint l, jint h, jint database, jint transaction, jint writer, bool update) {
  MemberSlotTable* table = TableOf(env, writer);
  if (table == nullptr) return;
  ZrBase* base = Lookup<ZrBase>(database, HandleKind::Database);
  // Transaction 0 makes no transaction current; a number that names none is refused.
  auto* tx = Lookup<ZrTransaction>(transaction, HandleKind::Transaction);
  // A table prepared over another dictionary's class would make the object
  // in this database by a description its dictionary does not hold (under
  // a number that may name another class there): refused as a wrong handle.
  if (base == nullptr || (transaction != 0 && tx == nullptr) || !table->Serves(base)) {
    ThrowRuntimeError(env, -2002, nullptr);
    return;
  }
  EnsureThread();
  ZrTransaction* previous = ZrBase::ZARN()->SetCurrentTransaction(tx);
  ZrMetaPersClass* cls = table->cls != nullptr ? table->cls->Cast2ZrMetaPersClass() : nullptr;
  if (cls == nullptr) {
    ZrBase::ZARN()->SetCurrentTransaction(previous);
    ZrString text("expected persistent class during update ");  // for an insert too
    if (table->cls != nullptr) text << table->cls->GetName();
    ThrowText(env, kRuntimeException, text.StrGet());
    return;
  }
  ZrObjId id(static_cast<uint32_t>(b), static_cast<uint32_t>(l), static_cast<uint16_t>(h));
  ZrPtr2SurrTuple* entry = nullptr;
  // Java classes have no compiled maker: the generic one builds the image.
  void* made = cls->_Make(base, &id, entry, nullptr, 1);
  auto* object = made != nullptr ? static_cast<ZrObject*>(cls->GetZrObjectAddress(made)) : nullptr;
  if (object == nullptr) {
    ZrBase::ZARN()->SetCurrentTransaction(previous);
    ZrString text("could not make object of class ");
    text << cls->GetName();
    ThrowText(env, kRuntimeException, text.StrGet());
    return;
  }
  if (update && entry != nullptr) entry->flags |= 0x80;
  table->AttachObject(object, true);
  table->SaveTransaction(previous);
}

// "<class>\members\<member>" for the blob-kind texts.
ZrString Where(MemberSlotTable* table, JavaMemberAccessor* accessor) {
  ZrString where;
  // Without a class the text begins at the backslash. With class Vault and member box it is
  // Vault\members\box.
  if (table->cls != nullptr) where << table->cls->GetName();
  ZrString member;
  accessor->GetMemberName(member);
  where << "\\members\\" << member;
  return where;
}

// The slot is taken before the array is written, so a failed write has used it up all the same.
// The default count of -1 stands where the native passes none; the two boolean array natives do
// pass one.
void WriteArray(JNIEnv* env, jint writer, jarray values, ArrayKind kind, jint count = -1) {
  JavaMemberAccessor* accessor = Slot(env, writer);
  if (accessor == nullptr) return;
  // A failure arrives either as a Java exception that is already pending or as a bare negative
  // code. Only the bare code is turned into an exception here, because JNI does not allow a throw
  // on top of a pending one.
  const int r = accessor->WriteArray(env, values, kind, count);
  // A single wrapper member leaves its negative code to the native.
  if (r < 0 && !env->ExceptionCheck()) ThrowRuntimeError(env, r, nullptr);
}

}  // namespace

extern "C" {

// The two prepares differ in the last argument alone: false for a table of whole objects, true for
// one of embedded objects. The handle returned is the table that the member prepares, _endPrepare
// and later the writes work on.
JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1beginPrepare(JNIEnv* env, jclass,
                                                                                      jstring name, jstring kind,
                                                                                      jint slots, jint database) {
  return BeginPrepare(env, name, kind, slots, database, false);
}
JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1beginPrepareEmbedded(
    JNIEnv* env, jclass, jstring name, jstring kind, jint slots, jint database) {
  return BeginPrepare(env, name, kind, slots, database, true);
}
// No slot number is passed, so the order of these calls decides which slot a member gets, and the
// writes must follow the same order.
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember(JNIEnv* env, jclass,
                                                                                       jstring name, jint code,
                                                                                       jint flags, jstring element,
                                                                                       jint table) {
  PrepareMember(env, name, code, flags, element, table);
}
// The name from Java is not used. The call links the table of the embedded object to the outer
// table, and it takes its turn among the _prepareMember calls.
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareEmbeddedMember(JNIEnv* env, jclass,
                                                                                               jstring, jint table,
                                                                                               jint embedded) {
  PrepareEmbeddedMember(env, table, embedded);
}
JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1endPrepare(JNIEnv* env, jclass,
                                                                                    jint table) {
  return EndPrepare(env, table);
}
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1resetSlotCounter(JNIEnv* env, jclass,
                                                                                          jint writer) {
  MemberSlotTable* table = TableOf(env, writer);
  // Goes back to the first slot and leaves the attached object alone, so the same object can be
  // written again from the start, for instance after refused writes that used up their slots.
  if (table != nullptr) table->counter = 0;
}

// The unnamed jint is ignored: the class of the object comes from the table.
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForUpdate(JNIEnv* env, jclass, jint b,
                                                                                       jint l, jint h, jint,
                                                                                       jint database, jint tx,
                                                                                       jint writer) {
  Open(env, b, l, h, database, tx, writer, true);
}
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(JNIEnv* env, jclass, jint b,
                                                                                       jint l, jint h, jint,
                                                                                       jint database, jint tx,
                                                                                       jint writer) {
  Open(env, b, l, h, database, tx, writer, false);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openEmbeddedNonPers(JNIEnv* env, jclass,
                                                                                             jint database,
                                                                                             jint transaction,
                                                                                             jint writer) {
  MemberSlotTable* table = TableOf(env, writer);
  if (table == nullptr) return;
  ZrBase* base = Lookup<ZrBase>(database, HandleKind::Database);
  auto* tx = Lookup<ZrTransaction>(transaction, HandleKind::Transaction);
  if (base == nullptr || tx == nullptr) {
    ThrowRuntimeError(env, -2002, nullptr);
    return;
  }
  ZrMetaNonPersClass* cls = table->cls != nullptr ? table->cls->Cast2ZrMetaNonPersClass() : nullptr;
  if (cls == nullptr) {
    ZrString text("expected non-persistent class during insert ");
    if (table->cls != nullptr) text << table->cls->GetName();
    ThrowText(env, kRuntimeException, text.StrGet());
    return;
  }
  // An instance left attached by an earlier open is given back first.
  table->ReleaseMade();
  const uint32_t size = cls->GetInstanceSize();
  void* memory = std::calloc(size != 0 ? size : 1, 1);
  ZrPtr2SurrTuple* entry = nullptr;
  void* made = memory != nullptr ? cls->Make(base, nullptr, entry, memory) : nullptr;
  if (made == nullptr) {
    std::free(memory);
    ZrString text("could not make object of class ");
    text << cls->GetName();
    ThrowText(env, kRuntimeException, text.StrGet());
    return;
  }
  table->madeHere = made;
  table->AttachEmbedded(made, tx->GetResource(base), made);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(JNIEnv* env, jclass, jint writer) {
  auto* table = Lookup<MemberSlotTable>(writer, HandleKind::SlotTable);
  if (table == nullptr) {
    EnsureThread();
    ZrBase::ZARN()->SetCurrentTransaction(nullptr);
    return;
  }
  ZrTransaction* restore = table->TakeSaved();
  int stored = 0, forgot = 0;
  ZrBase* base = nullptr;
  bool any = false;
  if (table->object != nullptr) {
    ZrObject* object = table->object;
    base = table->base;
    table->AttachObject(nullptr, false);
    stored = object->Store(FLAT, Unchanged(), UnchangedWatch());
    forgot = ForgetObject(object);
    any = true;
  }
  ZrBase::ZARN()->SetCurrentTransaction(restore);
  if (!any) return;
  if (stored < 0) {
    ThrowRuntimeError(env, stored, base);
    return;
  }
  if (stored >= 2000) MakeWarning(env, stored, base);
  CheckRuntime(env, forgot, base);
}

// Gives back what _openEmbeddedNonPers made and nothing else. An unknown handle is ignored without
// an exception.
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1closeEmbedded(JNIEnv*, jclass,
                                                                                       jint writer) {
  auto* table = Lookup<MemberSlotTable>(writer, HandleKind::SlotTable);
  if (table != nullptr) table->ReleaseMade();
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(JNIEnv*, jclass, jint writer) {
  Cleanup(writer);
}

// The embedded object was written through its own table, which does not move the outer one. This
// call takes the outer table past the embedded member; without it the next outer write would meet
// that member's slot. The first jint is not used.
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1afterWriteEmbeddedObject(JNIEnv* env,
                                                                                                   jclass, jint,
                                                                                                   jint writer) {
  MemberSlotTable* table = TableOf(env, writer);
  // The counter stops at count: with four slots it goes from 3 to 4 and stays there.
  if (table != nullptr && table->counter < table->count) ++table->counter;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeByte(JNIEnv* env, jclass, jint v,
                                                                                   jint w) {
  // The value arrives as an int and keeps its low 8 bits: 200 is written as -56.
  WriteScalar<jbyte>(env, w, 10, static_cast<jbyte>(v));
}
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeShort(JNIEnv* env, jclass, jint v,
                                                                                    jint w) {
  // Narrowed to 16 bits with a sign: 40000 is written as -25536.
  WriteScalar<jshort>(env, w, 1, static_cast<jshort>(v));
}
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeInt(JNIEnv* env, jclass, jint v,
                                                                                  jint w) {
  WriteScalar<jint>(env, w, 2, v);
}
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeChar(JNIEnv* env, jclass, jint v,
                                                                                   jint w) {
  // jchar has no sign, so 65535 keeps its value here, where a jshort would make it -1.
  WriteScalar<jchar>(env, w, 5, static_cast<jchar>(v));
}
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeFloat(JNIEnv* env, jclass, jfloat v,
                                                                                    jint w) {
  WriteScalar<jfloat>(env, w, 4, v);
}
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeDouble(JNIEnv* env, jclass,
                                                                                     jdouble v, jint w) {
  WriteScalar<jdouble>(env, w, 3, v);
}
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeLong(JNIEnv* env, jclass, jlong v,
                                                                                   jint w) {
  WriteScalar<jlong>(env, w, 26, v);
}
// Does not go through WriteScalar, because the accessor takes a bool. Any value other than
// JNI_FALSE counts as true, not just 1.
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeBoolean(JNIEnv* env, jclass,
                                                                                      jboolean v, jint w) {
  JavaMemberAccessor* accessor = Slot(env, w);
  if (accessor != nullptr) Classify(env, accessor->WriteBoolean(v != JNI_FALSE));
}

// Converts the text before it takes the slot: Peek gives the accessor without moving on, so after
// a failed conversion the same member can be written again.
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeString(JNIEnv* env, jclass,
                                                                                     jstring value, jint writer) {
  MemberSlotTable* table = TableOf(env, writer);
  if (table == nullptr) return;
  JavaMemberAccessor* accessor = table->Peek();
  // Peek gets no env and cannot throw, so the error for a table at its end is raised here.
  if (accessor == nullptr) {
    ThrowRuntimeError(env, -2111, nullptr);
    return;
  }
  ZrString text;
  // A result of 0 is not an error by itself; it ends the write only together with a pending
  // exception.
  if (accessor->FromJava(env, value, text) == 0 && env->ExceptionCheck()) return;  // the counter stays
  // Only moves the counter: the accessor is the one Peek already gave.
  table->Next(env);
  Classify(env, accessor->WriteString(text));
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeDate(JNIEnv* env, jclass, jint year,
                                                                                   jint month, jint day, jint hour,
                                                                                   jint minute, jint second,
                                                                                   jint writer) {
  MemberSlotTable* table = TableOf(env, writer);
  if (table == nullptr) return;
  // Checked before Next, so a refused year does not use up the slot. The limits are those of the
  // 16-bit year field, where 32768 would turn into -32768.
  if (year > 32767 || year < -32768) {
    ZrString text("The year value ");
    text << static_cast<long>(year) << " for an instance of class ";
    if (table->cls != nullptr) text << table->cls->GetName();
    text << " is out of range. Allowed year values for ZrDate/ZrDateTime are " << "-32768" << " <= year <= "
         << "32767";
    ThrowText(env, kRuntimeException, text.StrGet());
    return;
  }
  JavaMemberAccessor* accessor = table->Next(env);
  if (accessor == nullptr) return;
  // Starts from the null value, so a field that is not set below keeps its null content.
  ZrDateTime value(ZrDateTime::Null());
  value.date.year = static_cast<int16_t>(year);
  value.date.month = static_cast<unsigned char>(month);
  value.date.day = static_cast<unsigned char>(day);
  value.time.hour = static_cast<unsigned char>(hour);
  value.time.minute = static_cast<unsigned char>(minute);
  value.time.second = static_cast<unsigned char>(second);
  // Six zeros from Java mean no date, unless old null values are in use; then the zeros are
  // written as they are. The or is 0 only if all six are 0, so a single 1 for the day is enough to
  // keep the value.
  if ((year | month | day | hour | minute | second) == 0 && ZrRoot::UsesOldNullValues() == 0) value.SetNullValue();
  Classify(env, accessor->WriteDate(value));
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeDateOnly(JNIEnv* env, jclass,
                                                                                       jint year, jint month,
                                                                                       jint day, jint writer) {
  JavaMemberAccessor* accessor = Slot(env, writer);
  if (accessor == nullptr) return;
  ZrDate value = ZrDateTime::Null().date;
  value.year = static_cast<int16_t>(year);
  value.month = static_cast<unsigned char>(month);
  value.day = static_cast<unsigned char>(day);
  // The rule of _writeDate on three numbers: 0, 0, 0 becomes the null value, while 2000, 0, 0 does
  // not.
  if ((year | month | day) == 0 && ZrRoot::UsesOldNullValues() == 0) value.SetNullValue();
  Classify(env, accessor->WriteDateOnly(value));
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeTime(JNIEnv* env, jclass, jint hour,
                                                                                   jint minute, jint second,
                                                                                   jint writer) {
  JavaMemberAccessor* accessor = Slot(env, writer);
  if (accessor == nullptr) return;
  ZrTime value = ZrDateTime::Null().time;
  value.hour = static_cast<unsigned char>(hour);
  value.minute = static_cast<unsigned char>(minute);
  value.second = static_cast<unsigned char>(second);
  // Three zeros are midnight here, a real time, so the null value is marked by hour 99 with minute
  // and second 0. The mask compares the byte that value.hour keeps: 355 is 256 + 99 and counts as
  // 99 too.
  if ((hour & 0xFF) == 99 && minute == 0 && second == 0 && ZrRoot::UsesOldNullValues() == 0) value.SetNullValue();
  Classify(env, accessor->WriteTime(value));
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeReference(JNIEnv* env, jclass, jint b,
                                                                                        jint l, jint h, jint c,
                                                                                        jint writer, jint) {
  MemberSlotTable* table = TableOf(env, writer);
  if (table == nullptr) return;
  JavaMemberAccessor* accessor = table->Next(env);
  if (accessor == nullptr) return;
  // With c at 0 the reference is an empty one, whatever b, l and h hold. The last jint of the call
  // is not used.
  const ZrRef ref = c == 0 ? ZrRef() : MakeRef(b, l, h, c);
  ZrOnDemand od(table->resource, ref);
  Classify(env, accessor->WriteReference(od));
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeBlob(JNIEnv* env, jclass, jint blob,
                                                                                   jint writer) {
  MemberSlotTable* table = TableOf(env, writer);
  if (table == nullptr) return;
  BlobHandle* handle = nullptr;
  // 0 is allowed and goes on as a null handle. Any other number must belong to a blob; if not,
  // -2002 is thrown before Next and the slot stays free.
  if (blob != 0 && (handle = Lookup<BlobHandle>(blob, HandleKind::Blob)) == nullptr) {
    ThrowRuntimeError(env, -2002, nullptr);
    return;
  }
  JavaMemberAccessor* accessor = table->Next(env);
  // WriteBlob gets env and its result is not looked at here. The text from Where names the member
  // in its message.
  if (accessor != nullptr) accessor->WriteBlob(env, handle, Where(table, accessor));
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1getCollection(JNIEnv* env, jclass,
                                                                                       jint writer) {
  MemberSlotTable* table = TableOf(env, writer);
  if (table == nullptr) return 0;
  JavaMemberAccessor* accessor = table->Next(env);
  if (accessor == nullptr) return 0;
  ZrObjectSet* set = nullptr;
  int r = accessor->GetCollection(set);
  if (r >= 0 && set != nullptr) r = set->Assign(table->base, nullptr);
  if (r < 0 || set == nullptr) {
    ThrowRuntimeError(env, r < 0 ? r : -2037, nullptr);
    return 0;
  }
  return IssueSetOf(set, HandleKind::Set, table);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1getCollectionOfEmbeddedNonPers(
    JNIEnv* env, jclass, jint writer) {
  MemberSlotTable* table = TableOf(env, writer);
  if (table == nullptr) return 0;
  JavaMemberAccessor* accessor = table->Next(env);
  if (accessor == nullptr) return 0;
  ZrSet* set = nullptr;
  const int r = accessor->GetCollectionOfEmbeddedNonPers(set);
  if (r >= 0 && set != nullptr) set->Assign(table->base);
  if (r < 0 || set == nullptr) {
    ThrowRuntimeError(env, r < 0 ? r : -2037, nullptr);
    return 0;
  }
  return IssueSetOf(set, HandleKind::EmbeddedSet, table);
}

#define ZR_WRITE_ARRAY(Name, JType, Kind)                                                                        \
  JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1##Name(JNIEnv* env, jclass,         \
                                                                                   JType values, jint w) {        \
    WriteArray(env, w, values, ArrayKind::Kind);                                                                 \
  }
ZR_WRITE_ARRAY(writeBytes, jbyteArray, Bytes)
ZR_WRITE_ARRAY(writeShorts, jshortArray, Shorts)
ZR_WRITE_ARRAY(writeInts, jintArray, Ints)
ZR_WRITE_ARRAY(writeLongs, jlongArray, Longs)
ZR_WRITE_ARRAY(writeFloats, jfloatArray, Floats)
ZR_WRITE_ARRAY(writeDoubles, jdoubleArray, Doubles)
ZR_WRITE_ARRAY(writeChars, jcharArray, Chars)
ZR_WRITE_ARRAY(writeDates, jintArray, Dates)
ZR_WRITE_ARRAY(writeTimes, jintArray, Times)
ZR_WRITE_ARRAY(writeDatesOnly, jintArray, DatesOnly)
ZR_WRITE_ARRAY(writeByteWrappers, jbyteArray, ByteWrappers)
ZR_WRITE_ARRAY(writeCharWrappers, jcharArray, CharWrappers)
ZR_WRITE_ARRAY(writeShortWrappers, jshortArray, ShortWrappers)
ZR_WRITE_ARRAY(writeIntWrappers, jintArray, IntWrappers)
ZR_WRITE_ARRAY(writeLongWrappers, jlongArray, LongWrappers)
ZR_WRITE_ARRAY(writeFloatWrappers, jfloatArray, FloatWrappers)
ZR_WRITE_ARRAY(writeDoubleWrappers, jdoubleArray, DoubleWrappers)
#undef ZR_WRITE_ARRAY

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeBooleans(JNIEnv* env, jclass,
                                                                                       jbooleanArray values,
                                                                                       jint count, jint w) {
  // Hands on the count from Java in place of the default -1.
  WriteArray(env, w, values, ArrayKind::Booleans, count);
}
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeBooleanWrappers(
    JNIEnv* env, jclass, jbooleanArray values, jint count, jint w) {
  WriteArray(env, w, values, ArrayKind::BooleanWrappers, count);
}
// The unnamed jint is not used; WriteArray runs with its default count.
JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeStrings(JNIEnv* env, jclass,
                                                                                      jobjectArray values, jint,
                                                                                      jint w) {
  WriteArray(env, w, values, ArrayKind::Strings);
}

}  // extern "C"
