// The accessors of the Java binding: how one stored member maps to one Java
// value. The scalar accessor moves primitives, wrappers as [value, null
// flag] pairs, dates and times and memory blobs at the member's address;
// the string, reference and array accessors move strings with their code
// set, on-demand references and embedded sets as Java arrays; the seal
// accessor a Java long as a seal; the embedded accessor attaches the table
// of an embedded object; the storage accessors reach a storage by
// reference, by pointer or embedded by value.
#include "slots.h"

#include <cstring>
#include <string>

#include "zrbase.h"
#include "zrblob.h"
#include "zrassert.h"
#include "zrboolean.h"
#include "zrchar.h"
#include "zrcanonops.h"
#include "zrdate.h"
#include "zrjbind.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrnullable.h"
#include "zrobjset.h"
#include "zrodmg.h"
#include "zrondemand.h"
#include "zrroot.h"
#include "zrseal.h"
#include "zrint64.h"
#include "zrset.h"
#include "zrstorage.h"
#include "zrtypemgr.h"
#include "zrwatch.h"

namespace zrjbind {

namespace {

// The answer when a member's stored type does not suit the Java value asked for. Some methods only
// return it and leave the throwing to their caller, others throw it themselves, so check which
// before adding a throw.
const int kWrongType = -2037;
// The answer of the embedded accessors for operations they do not offer.
const int kNotBuilt = -2999;
// Texts of up to this many units are narrowed on the stack.
const size_t kShortText = 256;

// The lock and watch a storage keeps when it is given back.
const ZrLockSpec* UnchangedLock() { return reinterpret_cast<const ZrLockSpec*>(ZR_NO_SPEC_MARK); }
// Both marks are constants cast to pointers, to be passed on to Forget and not to be read through.
const ZrWatchSpec* UnchangedWatch() { return reinterpret_cast<const ZrWatchSpec*>(ZR_NO_SPEC_MARK); }

// The width in bytes of a stored basic type that a Java primitive may sit
// on (0 for the others).
int StoredWidth(char type) {
  // Types that are missing here give 0, which ReadScalar and WriteScalar turn into kWrongType. The
  // nullable types (28 and up) are left out on purpose of the switch: they go through Locate and
  // their own classes instead.
  switch (type) {
    case 0: case 10: case 27: return 1;
    case 1: case 5: return 2;
    case 2: case 4: case 6: case 7: case 8: case 9: case 16: return 4;
    case 3: case 26: return 8;
    default: return 0;
  }
}

// Whether a value of basic type `op` may be moved at a member stored as
// `stored`: a date, time, blob or nullable value only over its own stored
// types, so that no operation writes or reads past a member of another
// kind (a string, a reference, a set, an embedded object).
bool Fits(char op, char stored) {
  // An example: a date operation (19) over a member stored as 12 is refused, because writing a
  // whole ZrDateTime there would run past the ZrDate. Types 28 and 29, and 32 and 34, are paired
  // since each pair shares one layout.
  switch (op) {
    case 19: return stored == 19 || stored == 22 || stored == 23 || stored == 24;
    case 28: return stored == 28 || stored == 29;
    case 32: return stored == 32 || stored == 34;
    case 12: case 13: case 18: case 27: case 30: case 31: case 36: case 37: case 38: return stored == op;
    default: return StoredWidth(stored) != 0;
  }
}

}  // namespace

// ---- Blob handles

BlobHandle::BlobHandle() : blob_(new ZrBlob) {}
// A memory blob handle has a ZrBlob of its own, is not tied to a database handle and so is not
// tracked.
BlobHandle::BlobHandle(const ZrBlob& blob) : blob_(new ZrBlob(blob)) {}
// Every storage blob made sets the process's storage read-ahead to 5.
// A storage blob ends with its database's handle: the storage is given back
// while the database still exists, and the blob loads nothing afterwards.
BlobHandle::BlobHandle(const ZrRef& ref, ZrBase* base, ZrStorage* loaded)
    : storage(true), ref_(ref), base_(base), loaded_(loaded) {
  // The setting is shared by the whole process, so it also affects storages that were not opened
  // through a handle.
  ZrStorage::ReadAhead() = kStorageReadAhead;
  // The callback captures this, so the destructor has to untrack the handle before the object
  // goes. With both loaded_ and base_ null afterwards, Storage() answers null and the methods fall
  // back to their results for a missing storage.
  TrackWithHandles(this, {HandleOf(base, HandleKind::Database)}, [this](JNIEnv*) {
    Release();
    base_ = nullptr;
  });
}
// Untracking comes first, so that the database's end cannot call back into a handle that is being
// destroyed. Release does nothing if that end has already given the storage back.
BlobHandle::~BlobHandle() {
  if (storage) Untrack(this);
  Release();
}

// Gives back the one link this handle holds, whether Storage() loaded it or the constructor was
// given it. The lock and watch stay as they are.
void BlobHandle::Release() {
  if (loaded_ == nullptr) return;
  // loaded_ is cleared before the call to Forget, so a second Release finds nothing to give back
  // and the link is never returned twice.
  ZrStorage* held = loaded_;
  loaded_ = nullptr;
  held->Forget(UnchangedLock(), UnchangedWatch());
}

// Loads the storage on first use and keeps it in loaded_ until Release. Null means a memory blob,
// an ended database, a failed load or an object that is not a storage. A failure is not
// remembered: the next call tries again.
ZrStorage* BlobHandle::Storage() {
  if (!storage) return nullptr;
  if (loaded_ == nullptr && base_ != nullptr) {
    ZrOnDemand od(ref_, base_);
    ZrObject* object = nullptr;
    // On success the hold that Get took is not returned here, it becomes the handle's own and
    // Release ends it.
    if (od.Get(object, nullptr, nullptr, 1) >= 0 && object != nullptr) {
      loaded_ = static_cast<ZrStorage*>(object->GetAddressPoint(ZrStorage::Identifier()));
      // The object was loaded but will not be kept, so its hold is returned at once.
      if (loaded_ == nullptr) od.Unget(object, nullptr, nullptr);  // not a storage
    }
  }
  return loaded_;
}

// The copy of a storage handle starts with nothing loaded and fetches the storage by reference on
// first use, so each handle holds and gives back its own link. The caller owns the new handle.
BlobHandle* BlobHandle::Duplicate() const {
  if (storage) return new BlobHandle(ref_, base_, nullptr);
  return new BlobHandle(*blob_);
}

// A storage that cannot be loaded counts as size 0, so 0 does not prove that the storage is empty.
int32_t BlobHandle::Size() {
  if (storage) {
    ZrStorage* s = Storage();
    return s != nullptr ? static_cast<int32_t>(s->GetSize()) : 0;
  }
  return blob_->Length();
}

// A negative size is taken as 0. If the storage cannot be loaded, nothing happens and nothing is
// reported.
void BlobHandle::SetSize(int32_t size) {
  const uint32_t n = static_cast<uint32_t>(size < 0 ? 0 : size);
  if (storage) {
    if (ZrStorage* s = Storage()) s->SetSize(n);
    return;
  }
  blob_->Resize(n);
}

// Returns 0 both for a memory blob, which has nothing to flush, and for a storage that cannot be
// loaded. Code that must tell these apart uses FlushedStorage, which reports a missing storage as
// an error.
int BlobHandle::Flush() {
  ZrStorage* s = Storage();
  return s != nullptr ? s->Flush() : 0;
}

// Returns the number of bytes read, or a negative value: -1 at or past the end, for a negative
// offset, for a length of 0 or less and for a missing storage, or the storage's own error code. A
// short count is normal near the end.
int BlobHandle::Read(int32_t offset, int32_t length, void* target) {
  if (storage) {
    ZrStorage* s = Storage();
    if (s == nullptr || offset < 0 || length <= 0) return -1;
    unsigned long n = 0;
    const int r = s->ReadAt(static_cast<unsigned long>(offset), target, static_cast<unsigned long>(length), &n);
    if (r < 0) return r;
    // Zero bytes read means the end, given as -1 so that a reader that loops until a negative
    // result stops.
    return n == 0 ? -1 : static_cast<int>(n);
  }
  const int32_t size = blob_->Length();
  if (offset < 0 || offset >= size || length <= 0) return -1;
  // With a size of 10, an offset of 8 and a length of 5, only 2 bytes are left, so n is 2.
  // Comparing with size - offset avoids the sum offset + length, which could overflow 32 bits.
  const int32_t n = length < size - offset ? length : size - offset;
  std::memcpy(target, blob_->Seek(offset, n), static_cast<size_t>(n));
  return n;
}

// Returns the number of bytes written, with 0 for every failure, unlike Read, which answers
// failures with a negative value. A storage's error code is therefore not passed on.
int BlobHandle::Write(int32_t offset, int32_t length, const void* source) {
  if (source == nullptr || length <= 0 || offset < 0) return 0;
  if (storage) {
    ZrStorage* s = Storage();
    if (s == nullptr) return 0;
    unsigned long n = 0;
    const int r = s->WriteAt(static_cast<unsigned long>(offset), source, static_cast<unsigned long>(length), &n);
    return r < 0 ? 0 : static_cast<int>(n);
  }
  // A blob holds at most INT32_MAX bytes: a write that would end beyond
  // that, or a growth that was not made, writes nothing.
  const int64_t end = int64_t{offset} + length;
  // The sum is made in 64 bits: offset 2147483000 plus length 1000 gives 2147484000, above
  // INT32_MAX, where a 32-bit sum would have overflowed.
  if (end > INT32_MAX) return 0;
  // The blob only grows here: a write inside it keeps its length. Writing 5 bytes at offset 8 of a
  // 10-byte blob resizes it to 13.
  if (blob_->Length() < end) blob_->Resize(static_cast<uint32_t>(end));
  // The address is fetched after the resize, because growing may move the bytes; an address taken
  // earlier could point at the old place.
  char* target = blob_->Seek(offset, length);
  if (target == nullptr) return 0;
  std::memcpy(target, source, static_cast<size_t>(length));
  return length;
}

// ---- JavaMemberAccessor

JavaMemberAccessor::JavaMemberAccessor(ZrMetaClass* cls, long position) : ZrMemberAccessor(cls, position) {
  // The accessors of this file test the stored type themselves, through StoredWidth, Fits or the
  // type code they pass to _Get.
  typeCheck_ = 0;
}
JavaMemberAccessor::~JavaMemberAccessor() = default;

// Moves raw bytes between the member and the Java value without converting between number kinds.
// The result of _Get is handed back as it is, so a positive code reaches the caller; on failure
// `value` is left untouched.
int JavaMemberAccessor::ReadScalar(char typeId, void* value, int javaWidth) {
  void* address = nullptr;
  const int r = _Get(address, typeId);
  if (r < 0) return r;
  int width = StoredWidth(GetTypeId());
  if (width == 0) return kWrongType;
  // Never more than the Java value has room for, whatever the member's width.
  if (width > javaWidth) width = javaWidth;
  // Clearing the whole Java value first makes the bytes above a narrower member 0, which is
  // already the right answer for unsigned types.
  std::memset(value, 0, static_cast<size_t>(javaWidth));
  std::memcpy(value, address, static_cast<size_t>(width));
  // A narrower signed member keeps its sign in the Java value.
  if (width < javaWidth && (GetTypeId() == 0 || GetTypeId() == 1) && typeId != 5) {
    // A type 0 member holding -2 is the byte 0xFE. Read as a 4-byte Java int it first gives
    // 0x000000FE; the top byte is negative, so the other three bytes become 0xFF and the result is
    // 0xFFFFFFFE, again -2. A Java char (typeId 5) has no sign and is left out.
    const auto* bytes = static_cast<const signed char*>(address);
    if (bytes[width - 1] < 0) std::memset(static_cast<char*>(value) + width, 0xFF, static_cast<size_t>(javaWidth - width));
  }
  return r;
}

// The counterpart of ReadScalar, again moving bytes only. A refusal returns before the copy, so
// the member keeps its old value.
int JavaMemberAccessor::WriteScalar(char typeId, const void* value, int javaWidth) {
  void* address = nullptr;
  const int r = _Get(address, typeId);
  if (r < 0) return r;
  int width = StoredWidth(GetTypeId());
  if (width == 0) return kWrongType;
  if (width > javaWidth) width = javaWidth;
  // A Java char over an 8-bit member: refused rather than cut.
  if (typeId == 5 && width == 1 && *static_cast<const uint16_t*>(value) > 0xFF) return kWrongType;
  std::memcpy(address, value, static_cast<size_t>(width));
  return r;
}

// Uses the width test and not Fits, so a Java boolean may sit on any type StoredWidth knows, not
// only on 27.
int JavaMemberAccessor::ReadBoolean(bool& value) {
  void* address = nullptr;
  const int r = _Get(address, 27);
  if (r < 0) return r;
  if (StoredWidth(GetTypeId()) == 0) return kWrongType;
  // Only the value 1 is true: 0, a null value and any other number read as false. For type 5 both
  // bytes are compared, so 0x0101 is not mistaken for 1.
  value = GetTypeId() == 5 ? *static_cast<const uint16_t*>(address) == 1 : *static_cast<const signed char*>(address) == 1;
  return r;
}

int JavaMemberAccessor::WriteBoolean(bool value) {
  void* address = nullptr;
  const int r = _Get(address, 27);
  if (r < 0) return r;
  if (StoredWidth(GetTypeId()) == 0) return kWrongType;
  // A two-byte member of type 5 is written whole, so that its high byte cannot keep an old value
  // and make ReadBoolean answer false.
  if (GetTypeId() == 5)
    *static_cast<uint16_t*>(address) = value ? 1 : 0;
  else
    *static_cast<ZrBoolean*>(address) = ZrBoolean(value ? 1L : 0L);
  return r;
}

namespace {
// The member's address for a value of that type; -2037 when the member is
// stored as another kind.
int Locate(JavaMemberAccessor& accessor, char typeId, void*& address) {
  // An error from _Get goes first and is returned unchanged; the kind is tested only when an
  // address was obtained. Callers must not use `address` when the result is negative.
  const int r = accessor._Get(address, typeId);
  if (r >= 0 && !Fits(typeId, accessor.StoredType())) return kWrongType;
  return r;
}
// T must be the class that belongs to typeId, as 12 with ZrDate and 13 with ZrTime: the cast is
// checked by nothing but Fits. On failure `value` is left as it was.
template <class T>
int ReadAt(JavaMemberAccessor& accessor, char typeId, T& value) {
  void* address = nullptr;
  const int r = Locate(accessor, typeId, address);
  if (r >= 0) value = *static_cast<const T*>(address);
  return r;
}
// The same pairing of T and typeId holds here, and a wrong pair would overwrite the neighbours of
// the member.
template <class T>
int WriteAt(JavaMemberAccessor& accessor, char typeId, const T& value) {
  void* address = nullptr;
  const int r = Locate(accessor, typeId, address);
  if (r >= 0) *static_cast<T*>(address) = value;
  return r;
}
// The clock time of an ODMG time (its zone taken off), the null parts kept.
ZrTime ClockTime(const d_Time& t) {
  // Only hour and minute are taken through the clock methods, the second is copied directly.
  ZrTime time(0L);
  time.hour = static_cast<signed char>(t.ClockHour());
  time.minute = static_cast<signed char>(t.ClockMinute());
  time.second = t.second;
  return time;
}
// The fields are copied one by one, since d_Date stores them at other widths than ZrDateTime's
// date.
void SetDate(const d_Date& date, ZrDateTime& value) {
  value.date.year = date.year;
  value.date.month = static_cast<signed char>(date.month);
  value.date.day = static_cast<signed char>(date.day);
}
bool IsOdmg(char type) {
  return type == kZrTypeODMGDate || type == kZrTypeODMGTime || type == kZrTypeODMGTimestamp;
}

// A Java date over a d_Date, d_Time or d_Timestamp (a member or a set's
// element) moves that type at its own width: it is narrower than a
// ZrDateTime, or laid out otherwise. `stored` is the stored type at
// `address`.
void DateTimeFrom(char stored, const void* address, ZrDateTime& value) {
  // A stored time of 14:30 gives the date 0/0/0 with 14:30. The null test follows in the date and
  // time cases because one half has just been filled with zeros: without it a null date would come
  // out as a null date with a real midnight.
  switch (stored) {
    case kZrTypeODMGDate:
      // A date alone reads at midnight, a time alone on day zero; a null
      // one reads as the null date and time.
      SetDate(*static_cast<const d_Date*>(address), value);
      value.time = ZrTime(0L);
      if (value.date.IsNullValue()) value.SetNullValue();
      break;
    case kZrTypeODMGTime:
      value.time = ClockTime(*static_cast<const d_Time*>(address));
      value.date.year = value.date.month = value.date.day = 0;
      if (value.time.IsNullValue()) value.SetNullValue();
      break;
    case kZrTypeODMGTimestamp:
      SetDate(static_cast<const d_Timestamp*>(address)->date, value);
      value.time = ClockTime(static_cast<const d_Timestamp*>(address)->time);
      break;
    default: value = *static_cast<const ZrDateTime*>(address);
  }
}
// The reverse direction leaves the conversion to the assignment operators of the ODMG types.
// `address` must have room for the stored type, not for a ZrDateTime.
void DateTimeTo(char stored, const ZrDateTime& value, void* address) {
  switch (stored) {
    case kZrTypeODMGDate: *static_cast<d_Date*>(address) = value; break;
    case kZrTypeODMGTime: *static_cast<d_Time*>(address) = value; break;
    case kZrTypeODMGTimestamp: *static_cast<d_Timestamp*>(address) = value; break;
    default: *static_cast<ZrDateTime*>(address) = value;
  }
}
}  // namespace

// Locate has already limited the stored type to 19, 22, 23 and 24, so the default branch of
// DateTimeFrom can only meet a real ZrDateTime.
int JavaMemberAccessor::ReadDate(ZrDateTime& value) {
  void* address = nullptr;
  const int r = Locate(*this, 19, address);
  if (r >= 0) DateTimeFrom(StoredType(), address, value);
  return r;
}
int JavaMemberAccessor::WriteDate(const ZrDateTime& value) {
  void* address = nullptr;
  const int r = Locate(*this, 19, address);
  if (r >= 0) DateTimeTo(StoredType(), value, address);
  return r;
}
// Times and dates alone have no ODMG variant here: Fits accepts only the exact types 13 and 12, so
// a d_Time member is reached through ReadDate.
int JavaMemberAccessor::ReadTime(ZrTime& value) { return ReadAt(*this, 13, value); }
int JavaMemberAccessor::WriteTime(const ZrTime& value) { return WriteAt(*this, 13, value); }
int JavaMemberAccessor::ReadDateOnly(ZrDate& value) { return ReadAt(*this, 12, value); }
int JavaMemberAccessor::WriteDateOnly(const ZrDate& value) { return WriteAt(*this, 12, value); }

// The base answers for strings, references and collections refuse without throwing. The accessors
// below override those that suit their members.
int JavaMemberAccessor::ReadString(ZrString*&) { return kWrongType; }
int JavaMemberAccessor::WriteString(ZrString&) { return kWrongType; }
// The general conversion to a Unicode text. JavaStringAccessor replaces it with a faster one for
// its narrow code set and comes back here for the rest.
int JavaMemberAccessor::FromJava(JNIEnv* env, jstring value, ZrString& text) {
  return JavaStringToUnicode(env, value, text);
}
// Asking a member that is no string for this setting is an error, thrown to Java; the 0 returned
// carries no meaning then.
unsigned short JavaMemberAccessor::NullStringsDisabled(JNIEnv* env) {
  ThrowRuntimeError(env, kWrongType, nullptr);
  return 0;
}
int JavaMemberAccessor::ReadReference(ZrRef&) { return kWrongType; }
int JavaMemberAccessor::WriteReference(ZrOnDemand&) { return kWrongType; }
int JavaMemberAccessor::GetCollection(ZrObjectSet*&) { return kWrongType; }
int JavaMemberAccessor::GetCollectionOfEmbeddedNonPers(ZrSet*&) { return kWrongType; }

// The caller gets a new handle to own, holding its own ZrBlob built from the member's. Changes
// made through it reach the member only by WriteBlob. Errors are returned, not thrown, and
// `handle` is then untouched.
int JavaMemberAccessor::ReadBlob(JNIEnv*, BlobHandle*& handle) {
  void* address = nullptr;
  const int r = Locate(*this, 18, address);
  if (r < 0) return r;
  handle = new BlobHandle(*static_cast<const ZrBlob*>(address));
  return r;
}

namespace {
// `kind` is the kind of the handle that was given, not the one the member expects: it tells the
// user which setting would make the member take it. With kind ZrStorage and a `where` of Order the
// text asks for binaryType=ZrStorage in the section [classes\Order].
void WrongBlobKind(JNIEnv* env, const char* kind, const ZrString& where) {
  ZrString text("Wrong type for backend implementation. Enter \"binaryType=");
  text << kind << "\" in the [classes\\" << where
       << "] section in your Korvex Java options file (see the Programmer's Guide).";
  ThrowText(env, kRuntimeException, text.StrGet());
}
}  // namespace

// Throws its errors itself, unlike ReadBlob, so a caller must not throw again on a negative
// result. A null handle stores an empty blob. The kind is tested before the member is touched.
int JavaMemberAccessor::WriteBlob(JNIEnv* env, BlobHandle* handle, const ZrString& where) {
  if (handle != nullptr && handle->storage) {
    WrongBlobKind(env, "ZrStorage", where);
    return kWrongType;
  }
  void* address = nullptr;
  const int r = Locate(*this, 18, address);
  if (r < 0) {
    ThrowRuntimeError(env, r, nullptr);
    return r;
  }
  *static_cast<ZrBlob*>(address) = handle != nullptr ? *handle->MemoryBlob() : ZrBlob();
  return 0;
}

namespace {

// The Java primitive arrays by element type.
template <class J>
struct JArray;
// Ties each Java element type to its array class and its New, Set and Get calls, so that the
// templates below can be written once. Put and Take move n elements from index 0 and expect the
// array to be at least that long.
#define ZR_JARRAY(J, A, Name)                                                                            \
  template <>                                                                                          \
  struct JArray<J> {                                                                                   \
    using Array = A;                                                                                   \
    static A New(JNIEnv* env, jsize n) { return env->New##Name##Array(n); }                            \
    static void Put(JNIEnv* env, A a, jsize n, const J* v) { env->Set##Name##ArrayRegion(a, 0, n, v); } \
    static void Take(JNIEnv* env, A a, jsize n, J* v) { env->Get##Name##ArrayRegion(a, 0, n, v); }     \
  };
// A type without a line here does not compile in ReadPair, WritePair, ReadNumbers or WriteNumbers,
// as the general JArray is only declared.
ZR_JARRAY(jbyte, jbyteArray, Byte)
ZR_JARRAY(jshort, jshortArray, Short)
ZR_JARRAY(jint, jintArray, Int)
ZR_JARRAY(jlong, jlongArray, Long)
ZR_JARRAY(jfloat, jfloatArray, Float)
ZR_JARRAY(jdouble, jdoubleArray, Double)
ZR_JARRAY(jchar, jcharArray, Char)
ZR_JARRAY(jboolean, jbooleanArray, Boolean)
#undef ZR_JARRAY

template <class J, class V>
J ToJ(const V& v) { return static_cast<J>(v); }
// ZrInt64 goes through its own conversion functions in both directions, all other value types
// through a plain cast.
template <>
jlong ToJ<jlong, ZrInt64>(const ZrInt64& v) { return Int64ToJava(v); }
template <class V, class J>
V FromJ(J v) { return static_cast<V>(v); }
template <>
ZrInt64 FromJ<ZrInt64, jlong>(jlong v) { return JavaToInt64(v); }

// One nullable member as a Java pair [value, null flag].
template <class J, class N>
jarray ReadPair(JNIEnv* env, JavaMemberAccessor& accessor, char typeId) {
  // N must be the nullable class stored for typeId. For 27 the ZrBoolean branch is used and N
  // serves only to let the other branch compile.
  void* address = nullptr;
  const int r = Locate(accessor, typeId, address);
  if (r < 0) {
    ThrowRuntimeError(env, r, nullptr);
    return nullptr;
  }
  // Both places start at 0, so a null member gives [0, 1] and a member holding 7 gives [7, 0].
  // Java code has to look at the flag, since the value alone does not tell null from 0.
  J pair[2] = {J(), J()};
  if (typeId == 27) {
    const auto& b = *static_cast<const ZrBoolean*>(address);
    pair[1] = static_cast<J>(b.IsNullValue() ? 1 : 0);
    pair[0] = static_cast<J>(!b.IsNullValue() && b == 1L ? 1 : 0);
  } else {
    const auto& v = *static_cast<const N*>(address);
    if (v.IsNullValue()) {
      pair[1] = static_cast<J>(1);
    } else {
      pair[0] = ToJ<J>(v.value);
    }
  }
  // The array is made after the member was read, so a wrong type costs no allocation.
  auto array = JArray<J>::New(env, 2);
  if (array == nullptr) {
    ThrowOutOfMemory(env);
    return nullptr;
  }
  JArray<J>::Put(env, array, 2, pair);
  return array;
}

template <class J, class N>
int WritePair(JNIEnv* env, JavaMemberAccessor& accessor, jarray values, char typeId) {
  // A null array leaves the member as it is and counts as success. To store a null value the
  // caller passes a pair with its flag set. This differs from the set accessors, where a null
  // array empties the set.
  if (values == nullptr) return 0;
  // Getting two elements from a shorter array would raise a Java exception, so it is refused
  // first. Errors are only returned here, while ReadPair throws them.
  if (env->GetArrayLength(values) < 2) return kWrongType;
  J pair[2];
  JArray<J>::Take(env, static_cast<typename JArray<J>::Array>(values), 2, pair);
  void* address = nullptr;
  const int r = Locate(accessor, typeId, address);
  if (r < 0) return r;
  // Any flag other than 0 means null, and the value beside it is then ignored.
  const bool null = pair[1] != J();
  if (typeId == 27) {
    ZrBoolean b(pair[0] != J() ? 1L : 0L);
    if (null) b.SetNullValue();
    *static_cast<ZrBoolean*>(address) = b;
  } else {
    // A null starts from 0 before it is marked, so whatever stood in pair[0] never reaches the
    // member.
    N v(FromJ<decltype(N().value)>(null ? J() : pair[0]));
    if (null) v.SetNullValue();
    *static_cast<N*>(address) = v;
  }
  return r;
}

// The nullable 32-bit member: ZrNull_long (34) and ZrNull_int (32) share a
// layout; the byte wrapper's 28 and 29 do too.
using NullInt = ZrNull_long;
using NullByte = ZrNull_char;

}  // namespace

// A scalar member offers only the wrapper kinds. Plain arrays, dates and strings end in the
// default branch, which throws; the array accessors below override this method for them.
jarray JavaMemberAccessor::ReadArray(JNIEnv* env, ArrayKind kind) {
  switch (kind) {
    case ArrayKind::BooleanWrappers: return ReadPair<jboolean, ZrNull_char>(env, *this, 27);
    case ArrayKind::ByteWrappers: return ReadPair<jbyte, NullByte>(env, *this, 28);
    case ArrayKind::CharWrappers: return ReadPair<jchar, ZrNull_ushort>(env, *this, 31);
    case ArrayKind::ShortWrappers: return ReadPair<jshort, ZrNull_short>(env, *this, 30);
    case ArrayKind::IntWrappers: return ReadPair<jint, NullInt>(env, *this, 32);
    case ArrayKind::LongWrappers: return ReadPair<jlong, ZrNull_ZrInt64>(env, *this, 38);
    case ArrayKind::FloatWrappers: return ReadPair<jfloat, ZrNull_float>(env, *this, 36);
    case ArrayKind::DoubleWrappers: return ReadPair<jdouble, ZrNull_double>(env, *this, 37);
    default:
      ThrowRuntimeError(env, kWrongType, nullptr);
      return nullptr;
  }
}

// The codes must match those in ReadArray, or a pair written would not be read back. The count is
// ignored: one member is one pair.
int JavaMemberAccessor::WriteArray(JNIEnv* env, jarray values, ArrayKind kind, jint) {
  switch (kind) {
    case ArrayKind::BooleanWrappers: return WritePair<jboolean, ZrNull_char>(env, *this, values, 27);
    case ArrayKind::ByteWrappers: return WritePair<jbyte, NullByte>(env, *this, values, 28);
    case ArrayKind::CharWrappers: return WritePair<jchar, ZrNull_ushort>(env, *this, values, 31);
    case ArrayKind::ShortWrappers: return WritePair<jshort, ZrNull_short>(env, *this, values, 30);
    case ArrayKind::IntWrappers: return WritePair<jint, NullInt>(env, *this, values, 32);
    case ArrayKind::LongWrappers: return WritePair<jlong, ZrNull_ZrInt64>(env, *this, values, 38);
    case ArrayKind::FloatWrappers: return WritePair<jfloat, ZrNull_float>(env, *this, values, 36);
    case ArrayKind::DoubleWrappers: return WritePair<jdouble, ZrNull_double>(env, *this, values, 37);
    default:
      ThrowRuntimeError(env, kWrongType, nullptr);
      return kWrongType;
  }
}

// ---- JavaStringAccessor

JavaStringAccessor::JavaStringAccessor(ZrMetaClass* cls, long position, bool unicode)
    : JavaMemberAccessor(cls, position),
      codeSet_(unicode ? 253 : 1),
      language_(ZrString::GetDefaultLanguage()),
      nullStringsDisabled_(zrjbind::NullStringsDisabled()) {}

// Hands out the address of the member itself, not a copy, so a change through `value` changes the
// stored object and the pointer is good only while that object stays in memory.
int JavaStringAccessor::ReadString(ZrString*& value) {
  void* address = nullptr;
  const int r = _Get(address, 11);
  if (r < 0) return r;
  if (address == nullptr) return kWrongType;
  value = static_cast<ZrString*>(address);
  return r;
}

int JavaStringAccessor::WriteString(ZrString& value) {
  void* address = nullptr;
  const int r = _Get(address, 11);
  if (r < 0) return r;
  // The value is labelled before it is handed over, so that the member takes its text together
  // with the code set and language of this accessor. The caller's string is changed by this.
  Label(value);
  static_cast<ZrString*>(address)->Destruct(value);
  return r;
}

// Converts a Java string to the accessor's code set. For code set 253 no length is asked, n stays
// 0 and the general path does the work; the rest of the method serves the narrow code set only.
int JavaStringAccessor::FromJava(JNIEnv* env, jstring value, ZrString& text) {
  const jsize n = value != nullptr && codeSet_ != 253 ? env->GetStringLength(value) : 0;
  // Null, empty and over-long strings take the general path and its answers.
  if (n == 0 || (static_cast<uint32_t>(n) + 1) * 2 > kZrStringMaxSize)
    return JavaMemberAccessor::FromJava(env, value, text);
  // The units are copied out of the Java string and narrowed in buffers on
  // the stack for the common short texts.
  const size_t count = static_cast<size_t>(n);
  // Neither stack buffer is terminated: the length travels separately. Texts of 257 units and more
  // use the vectors, which must live as long as `units` and `bytes` point into them.
  jchar unitsHere[kShortText];
  char bytesHere[kShortText];
  std::vector<jchar> unitsHeap;
  std::vector<char> bytesHeap;
  jchar* units = unitsHere;
  char* bytes = bytesHere;
  if (count > kShortText) {
    unitsHeap.resize(count);
    bytesHeap.resize(count);
    units = unitsHeap.data();
    bytes = bytesHeap.data();
  }
  env->GetStringRegion(value, 0, n, units);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    text = ZrString("");
    return 1;
  }
  // The text ends at its first zero unit, as a converted 16-bit text does.
  Narrow(0);  // makes the table of units 0 to 255
  const char* table = narrow_;
  size_t length = 0;
  // A text of units 1 to 0x7F, which the code set keeps as they are, is
  // narrowed by copying the low bytes (one pass that tests every unit, one
  // that copies), the same bytes as the table gives.
  bool plain = asciiSame_;
  if (plain) {
    unsigned outside = 0;
    // Subtracting 1 as unsigned lets one comparison catch both ends: unit 0 becomes 0xFFFFFFFF and
    // 0x80 becomes 0x7F, both outside, while 1 to 0x7F become 0 to 0x7E. The results are collected
    // without leaving the loop early. A text with a zero unit thus goes to the slower loop, which
    // stops there.
    for (size_t i = 0; i < count; ++i) outside |= static_cast<unsigned>(units[i] - 1u) >= 0x7Fu ? 1u : 0u;
    plain = outside == 0;
  }
  if (plain) {
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(units[i]);
    length = count;
  } else {
    for (; length < count; ++length) {
      const jchar unit = units[length];
      if (unit == 0) break;
      // Units up to 0xFF come from the table, others are mapped one at a time, so each unit gives
      // exactly one byte.
      bytes[length] = unit <= 0xFF ? table[unit] : Narrow(unit);
    }
  }
  ZrString narrowed(bytes, static_cast<unsigned short>(length));
  // The bytes are already in codeSet_, and the label must say so before the text is passed on.
  narrowed.SetCodeSetCode(codeSet_);
  text.Destruct(narrowed);
  return 1;
}

// Maps one UTF-16 unit to a byte of the accessor's code set. The table is made once per accessor,
// on the first unit up to 0xFF; larger units are mapped afresh each time.
char JavaStringAccessor::Narrow(jchar unit) {
  const auto map = [this](jchar u) {
    return static_cast<char>(ZrChar(reinterpret_cast<const char*>(&u), 253, 0, 1).MapTo(codeSet_).Value());
  };
  if (unit > 0xFF) return map(unit);
  if (!narrowMade_) {
    for (jchar u = 0; u <= 0xFF; ++u) narrow_[u] = map(u);
    asciiSame_ = true;
    // Tests whether 1 to 0x7F keep their values in the code set. Unit 0 is left out as it ends a
    // text and is never copied. A single difference turns the quick copy in FromJava off.
    for (jchar u = 1; u < 0x80; ++u) asciiSame_ = asciiSame_ && narrow_[u] == static_cast<char>(u);
    narrowMade_ = true;
  }
  return narrow_[unit];
}

// Languages 254 and 255 are kept as the value has them; any other is replaced by the default
// language read when the accessor was made.
void JavaStringAccessor::Label(ZrString& value) const {
  value.SetCodeSet(codeSet_);
  if (value.GetLanguage() != 255 && value.GetLanguage() != 254) value.SetLanguage(language_);
}

// The setting was read once in the constructor, so a later change of it does not reach this
// accessor.
unsigned short JavaStringAccessor::NullStringsDisabled(JNIEnv*) { return nullStringsDisabled_; }

// ---- JavaReferenceAccessor

int JavaReferenceAccessor::ReadReference(ZrRef& value) { return GetReference(value); }

// Stores the on-demand reference straight at the member's address, found with type code 100. On
// failure the member is unchanged.
int JavaReferenceAccessor::WriteReference(ZrOnDemand& value) {
  void* address = nullptr;
  const int r = _Get(address, 100);
  if (r < 0) return r;
  *static_cast<ZrOnDemand*>(address) = value;
  return r;
}

// ---- JavaArrayAccessor

char ContainerElementType(ZrMember* member) {
  // Tells the element type of a set member from its schema description. A typed set names it
  // directly, another container through its linked description. Whatever has no basic element type
  // gives 100, which neither Numeric nor Temporal accepts, so such a set ends in kWrongType.
  ZrContainerMember* container = member != nullptr ? member->Cast2ZrContainerMember() : nullptr;
  ZrMetaType* desc = container != nullptr ? container->GetLinkedDesc() : nullptr;
  if (desc == nullptr) return 100;
  if (ZrMetaTypeSet* typed = desc->Cast2ZrMetaTypeSet()) return typed->GetTypeId();
  ZrMetaType* element = desc->GetLinkDesc();
  ZrMetaBasicType* basic = element != nullptr ? element->Cast2ZrMetaBasicType() : nullptr;
  return basic != nullptr ? basic->GetTypeId() : 100;
}

namespace {

// A set element of a basic type as a 64-bit integer or a double.
struct Element {
  // Only one of the two numbers is in use, chosen by IsReal for the set's type; the other stays 0.
  // A 64-bit integer is kept apart from the double because a double cannot hold all of its values
  // exactly.
  int64_t integer = 0;
  double real = 0;
  bool null = false;
};

// Load, Store, ToJava and FromJava must agree with this list: a type that fills `real` but is
// missing here would be read as 0.
bool IsReal(char type) { return type == 3 || type == 4 || type == 36 || type == 37; }

// A seal in its Java form, the 48-bit value as a long, and back.
jlong SealToJava(const ZrSeal& seal) {
  ZrInt64 wide;
  seal.ConvertTo(wide);
  return Int64ToJava(wide);
}

// Used for both set elements and single members, so a seal has the same Java form in either place.
ZrSeal JavaToSeal(jlong value) {
  ZrSeal seal;
  seal.ConvertFrom(JavaToInt64(value));
  return seal;
}

// Widens a stored element without loss, the unsigned types without a sign. `p` must be aligned for
// the type, which the callers' room ensures. A null element leaves its number at 0, and an unknown
// type gives 0 without an error, so Numeric has to be asked first.
Element Load(char type, const void* p) {
  Element e;
  switch (type) {
    case 0: e.integer = *static_cast<const signed char*>(p); break;
    case 10: e.integer = *static_cast<const unsigned char*>(p); break;
    case 1: e.integer = *static_cast<const int16_t*>(p); break;
    case 5: e.integer = *static_cast<const uint16_t*>(p); break;
    case 2: case 7: case 9: e.integer = *static_cast<const int32_t*>(p); break;
    case 6: case 8: e.integer = *static_cast<const uint32_t*>(p); break;
    case 26: std::memcpy(&e.integer, p, 8); break;
    case 39: e.integer = SealToJava(*static_cast<const ZrSeal*>(p)); break;
    case 3: e.real = *static_cast<const double*>(p); break;
    case 4: e.real = *static_cast<const float*>(p); break;
    case 27: {
      const auto& b = *static_cast<const ZrBoolean*>(p);
      e.null = b.IsNullValue() != 0;
      e.integer = !e.null && b == 1L ? 1 : 0;
      break;
    }
    case 28: case 29: { const auto& v = *static_cast<const ZrNull_char*>(p); e.null = v.IsNullValue(); e.integer = e.null ? 0 : v.value; break; }
    case 30: { const auto& v = *static_cast<const ZrNull_short*>(p); e.null = v.IsNullValue(); e.integer = e.null ? 0 : v.value; break; }
    case 31: { const auto& v = *static_cast<const ZrNull_ushort*>(p); e.null = v.IsNullValue(); e.integer = e.null ? 0 : v.value; break; }
    case 32: case 34: { const auto& v = *static_cast<const ZrNull_long*>(p); e.null = v.IsNullValue(); e.integer = e.null ? 0 : v.value; break; }
    case 36: { const auto& v = *static_cast<const ZrNull_float*>(p); e.null = v.IsNullValue(); e.real = e.null ? 0 : v.value; break; }
    case 37: { const auto& v = *static_cast<const ZrNull_double*>(p); e.null = v.IsNullValue(); e.real = e.null ? 0 : v.value; break; }
    case 38: { const auto& v = *static_cast<const ZrNull_ZrInt64*>(p); e.null = v.IsNullValue(); if (!e.null) e.integer = Int64ToJava(v.value); break; }
    default: break;
  }
  return e;
}

// Fills `p` (room for any basic element) from the Java value.
void Store(char type, const Element& e, void* p) {
  switch (type) {
    case 0: *static_cast<signed char*>(p) = static_cast<signed char>(e.integer); break;
    case 10: *static_cast<unsigned char*>(p) = static_cast<unsigned char>(e.integer); break;
    case 1: *static_cast<int16_t*>(p) = static_cast<int16_t>(e.integer); break;
    case 5: *static_cast<uint16_t*>(p) = static_cast<uint16_t>(e.integer); break;
    case 2: case 7: case 9: *static_cast<int32_t*>(p) = static_cast<int32_t>(e.integer); break;
    case 6: case 8: *static_cast<uint32_t*>(p) = static_cast<uint32_t>(e.integer); break;
    case 26: std::memcpy(p, &e.integer, 8); break;
    case 39: *static_cast<ZrSeal*>(p) = JavaToSeal(e.integer); break;
    case 3: *static_cast<double*>(p) = e.real; break;
    case 4: *static_cast<float*>(p) = static_cast<float>(e.real); break;
    case 27: { ZrBoolean b(e.integer != 0 ? 1L : 0L); if (e.null) b.SetNullValue(); *static_cast<ZrBoolean*>(p) = b; break; }
#define ZR_NULL_STORE(N, field)                 \
  {                                             \
    N v(static_cast<decltype(N().value)>(e.null ? 0 : e.field)); \
    if (e.null) v.SetNullValue();               \
    *static_cast<N*>(p) = v;                    \
    break;                                      \
  }
    case 28: case 29: ZR_NULL_STORE(ZrNull_char, integer)
    case 30: ZR_NULL_STORE(ZrNull_short, integer)
    case 31: ZR_NULL_STORE(ZrNull_ushort, integer)
    case 32: case 34: ZR_NULL_STORE(ZrNull_long, integer)
    case 36: ZR_NULL_STORE(ZrNull_float, real)
    case 37: ZR_NULL_STORE(ZrNull_double, real)
#undef ZR_NULL_STORE
    case 38: {
      ZrNull_ZrInt64 v;
      // A null needs no value: v stays as its default constructor made it.
      if (!e.null) v = ZrNull_ZrInt64(JavaToInt64(e.integer));
      *static_cast<ZrNull_ZrInt64*>(p) = v;
      break;
    }
    default: break;
  }
}

// The Java element type need not match the stored one: a stored 3.7 read into an int array gives
// 3. The cast does not report a value that does not fit.
template <class J>
J ToJava(const Element& e, char type) {
  return IsReal(type) ? static_cast<J>(e.real) : static_cast<J>(e.integer);
}
// Keeps the number in the field Store will read for that type, so a Java double written to an
// integer set loses its fraction here.
template <class J>
void FromJava(J value, char type, Element& e) {
  if (IsReal(type))
    e.real = static_cast<double>(value);
  else
    e.integer = static_cast<int64_t>(value);
}

char ElementType(ZrMember* member) { return ContainerElementType(member); }

// The room a number array's element is read into or appended from.
const size_t kElementRoom = 32;

// Whether the elements of a set of that type and size are moved as Java
// numbers: a basic type that Load and Store convert, within the room.
bool Numeric(char type, const ZrSet* set) {
  // The cases are the same as those of Load and Store and have to be extended together with them:
  // a type added only here would be read as zeros. The size test protects the fixed room that
  // baseGet and baseAppend work on.
  switch (type) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10:
    case 26: case 27: case 28: case 29: case 30: case 31: case 32: case 34: case 36: case 37: case 38: case 39:
      return set->GetElemSize() <= kElementRoom;
    default:
      return false;
  }
}

// Whether the elements of a set of that type fit the date, date-only or
// time value (`size` bytes) they are read into or appended from; ODMG
// elements are moved through the room of their own type.
bool Temporal(char type, const ZrSet* set, size_t size) {
  switch (type) {
    case 12: case 13: case 19: return set->GetElemSize() <= size;
    case 22: case 23: case 24: return set->GetElemSize() <= kElementRoom;
    default: return false;
  }
}

// A set whose elements an array operation cannot move: -2037 thrown, the
// set left as it is.
int Unfit(JNIEnv* env) {
  ThrowRuntimeError(env, kWrongType, nullptr);
  return kWrongType;
}

template <class J>
jarray ReadNumbers(JNIEnv* env, ZrSet* set, char type, int per) {
  // `per` is 1 for primitives and 2 for wrappers, where each element takes a value and a null
  // flag. With per 2 the elements 5 and null become [5, 0, 0, 1]; with per 1 the null just reads
  // as 0.
  if (!Numeric(type, set)) {
    Unfit(env);
    return nullptr;
  }
  const auto n = static_cast<jsize>(set->GetNum());
  auto array = JArray<J>::New(env, n * per);
  if (array == nullptr) {
    ThrowOutOfMemory(env);
    return nullptr;
  }
  std::vector<J> values(static_cast<size_t>(n * per));
  // Aligned so that Load may read any basic type at its start.
  alignas(16) unsigned char room[kElementRoom];
  set->Seek(0, ZrSTART);
  int warning = 0;
  for (jsize i = 0; i < n; ++i) {
    // An element is usually smaller than the room, and clearing it keeps bytes of the one before
    // from showing.
    std::memset(room, 0, sizeof room);
    const int r = set->baseGet(room);
    if (r < 0) {
      // The values read so far are put into the array before the throw, because JNI does not allow
      // such calls while an exception is pending. A wrapper read gives up its array, a primitive
      // one returns it with zeros after the failure.
      JArray<J>::Put(env, array, n * per, values.data());
      ThrowRuntimeError(env, r, nullptr);
      return per == 2 ? nullptr : array;
    }
    // Codes from 2000 up are warnings. Only the last one is kept and raised once, after the array
    // is filled.
    if (r >= 2000) warning = r;
    const Element e = Load(type, room);
    values[static_cast<size_t>(i * per)] = ToJava<J>(e, type);
    if (per == 2) values[static_cast<size_t>(i * 2 + 1)] = static_cast<J>(e.null ? 1 : 0);
    // baseGet reads at the set's cursor and this step moves it on, so the cursor starts at 0 above
    // and moves once per element.
    set->Seek(1, ZrCURRENT);
  }
  JArray<J>::Put(env, array, n * per, values.data());
  if (warning != 0) MakeWarning(env, warning, nullptr);
  return array;
}

template <class J>
int WriteNumbers(JNIEnv* env, ZrSet* set, char type, jarray values, int per, jint count) {
  // The type is tested before Clear, so an unfit set keeps its elements. After that the old
  // content is gone: a null array leaves the set empty, and a failing append leaves the elements
  // added so far.
  if (!Numeric(type, set)) return Unfit(env);
  set->Clear();
  if (values == nullptr) return 0;
  jsize n = env->GetArrayLength(values);
  // The count of values limits the Java elements taken (two per wrapper);
  // counted in 64 bits, so that a large count cannot wrap below the array.
  if (count >= 0 && int64_t{count} * per < n) n = static_cast<jsize>(int64_t{count} * per);
  std::vector<J> items(static_cast<size_t>(n));
  JArray<J>::Take(env, static_cast<typename JArray<J>::Array>(values), n, items.data());
  alignas(16) unsigned char room[kElementRoom];
  // The test with i + per drops an incomplete pair: with 5 values and per 2 the elements start at
  // 0 and 2, and the fifth value is ignored.
  for (jsize i = 0; i + per <= n; i += per) {
    Element e;
    FromJava(items[static_cast<size_t>(i)], type, e);
    if (per == 2) {
      e.null = items[static_cast<size_t>(i + 1)] != J();
      // The value given beside a null flag is dropped, so no stray number gets into the set.
      if (e.null) e.integer = 0, e.real = 0;
    }
    std::memset(room, 0, sizeof room);
    Store(type, e, room);
    const int r = set->baseAppend(room);
    if (r < 0) {
      ThrowRuntimeError(env, r, nullptr);
      return r;
    }
    if (r >= 2000) MakeWarning(env, r, nullptr);
  }
  return 0;
}

// Dates, dates only and times as 6, 3 or 3 ints per element.
// The bytes of the value a date (19), date-only (12) or time (13) element
// is moved through.
size_t TemporalSize(char type) {
  // Must match the target that ReadTemporal chooses for the same type, since it is the limit for
  // what baseGet writes there.
  return type == 19 ? sizeof(ZrDateTime) : type == 12 ? sizeof(ZrDate) : sizeof(ZrTime);
}

// `type` is the form Java wants (19, 12 or 13) and `stored` what the set really holds. They may
// differ, as when a set of d_Date is read as full dates: six ints per element, the last three 0.
jarray ReadTemporal(JNIEnv* env, ZrSet* set, char type, int per, char stored) {
  if (!Temporal(stored, set, TemporalSize(type))) {
    Unfit(env);
    return nullptr;
  }
  const auto n = static_cast<jsize>(set->GetNum());
  jintArray array = env->NewIntArray(n * per);
  if (array == nullptr) {
    ThrowOutOfMemory(env);
    return nullptr;
  }
  std::vector<jint> values(static_cast<size_t>(n * per), 0);
  alignas(16) unsigned char room[kElementRoom];
  set->Seek(0, ZrSTART);
  for (jsize i = 0; i < n; ++i) {
    // Starts each element as null, so nothing carries over from the one before.
    ZrDateTime dt(ZrDateTime::Null());
    int r = 0;
    jint* v = &values[static_cast<size_t>(i * per)];
    if (IsOdmg(stored)) {
      std::memset(room, 0, sizeof room);
      r = set->baseGet(room);
      // The ODMG element is read in its own layout first and then converted, as baseGet would
      // otherwise write it over a ZrDateTime laid out differently.
      if (r >= 0) DateTimeFrom(stored, room, dt);
    } else {
      r = set->baseGet(type == 19 ? static_cast<void*>(&dt)
                                  : type == 12 ? static_cast<void*>(&dt.date) : static_cast<void*>(&dt.time));
    }
    // A null date stays at the zeros of the vector. A null time gets hour 99 instead, because 0,
    // 0, 0 is midnight, a real time. WriteTemporal reads both marks back.
    if (type == 19) {
      if (r >= 0 && !dt.IsNullValue()) {
        v[0] = dt.date.year, v[1] = dt.date.month, v[2] = dt.date.day;
        v[3] = dt.time.hour, v[4] = dt.time.minute, v[5] = dt.time.second;
      }
    } else if (type == 12) {
      if (r >= 0 && !dt.date.IsNullValue()) v[0] = dt.date.year, v[1] = dt.date.month, v[2] = dt.date.day;
    } else {
      if (r >= 0 && !dt.time.IsNullValue())
        v[0] = dt.time.hour, v[1] = dt.time.minute, v[2] = dt.time.second;
      else
        v[0] = 99;
    }
    // On failure the whole array is given up, unlike in ReadNumbers with one value per element.
    if (r < 0) {
      ThrowRuntimeError(env, r, nullptr);
      return nullptr;
    }
    set->Seek(1, ZrCURRENT);
  }
  env->SetIntArrayRegion(array, 0, n * per, values.data());
  return array;
}

int WriteTemporal(JNIEnv* env, ZrSet* set, char type, jarray values, int per, char stored) {
  // As in WriteNumbers, the test comes before Clear, and a null array empties the set.
  if (!Temporal(stored, set, TemporalSize(type))) return Unfit(env);
  set->Clear();
  if (values == nullptr) return 0;
  const jsize n = env->GetArrayLength(values);
  std::vector<jint> items(static_cast<size_t>(n));
  env->GetIntArrayRegion(static_cast<jintArray>(values), 0, n, items.data());
  // With old null values in use, neither all zeros nor hour 99 is turned into a null: the numbers
  // are stored as they were given.
  const bool old = ZrRoot::UsesOldNullValues() != 0;
  alignas(16) unsigned char room[kElementRoom];
  // Only full groups count: 14 ints with per 6 give two elements, and the last two ints are
  // ignored.
  for (jsize i = 0; i + per <= n; i += per) {
    const jint* v = &items[static_cast<size_t>(i)];
    ZrDateTime dt(ZrDateTime::Null());
    void* element;
    if (type == 19) {
      dt.date.year = static_cast<int16_t>(v[0]), dt.date.month = static_cast<unsigned char>(v[1]);
      dt.date.day = static_cast<unsigned char>(v[2]), dt.time.hour = static_cast<unsigned char>(v[3]);
      dt.time.minute = static_cast<unsigned char>(v[4]), dt.time.second = static_cast<unsigned char>(v[5]);
      // Every part must be 0: 0, 0, 0, 0, 0, 1 stays a value. This is the mark ReadTemporal leaves
      // for a null date.
      if (!old && v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0 && v[4] == 0 && v[5] == 0) dt.SetNullValue();
      element = &dt;
    } else if (type == 12) {
      dt.date.year = static_cast<int16_t>(v[0]), dt.date.month = static_cast<unsigned char>(v[1]);
      dt.date.day = static_cast<unsigned char>(v[2]);
      if (!old && v[0] == 0 && v[1] == 0 && v[2] == 0) dt.date.SetNullValue();
      element = &dt.date;
    } else {
      dt.time.hour = static_cast<unsigned char>(v[0]), dt.time.minute = static_cast<unsigned char>(v[1]);
      dt.time.second = static_cast<unsigned char>(v[2]);
      // The full triple 99, 0, 0 is needed, and 0, 0, 0 is stored as midnight.
      if (!old && v[0] == 99 && v[1] == 0 && v[2] == 0) dt.time.SetNullValue();
      element = &dt.time;
    }
    if (IsOdmg(stored)) {
      std::memset(room, 0, sizeof room);
      // Converted into the room so that baseAppend finds an element of the set's own type behind
      // the pointer, not a ZrDateTime.
      DateTimeTo(stored, dt, room);
      element = room;
    }
    const int r = set->baseAppend(element);
    if (r < 0) {
      ThrowRuntimeError(env, r, nullptr);
      return r;
    }
  }
  return 0;
}

}  // namespace

// Both give the set inside the object itself, not a copy, so changes to it are changes to the
// member.
int JavaArrayAccessor::GetCollectionOfEmbeddedNonPers(ZrSet*& set) { return Get(set); }
int JavaArrayAccessor::GetCollection(ZrObjectSet*& set) { return Get(set); }

// Finds the embedded set and its element type, then lets the kind pick the Java type. Kind and
// stored type are checked against each other only in ReadNumbers and ReadTemporal, which throw for
// a mismatch. Strings are left to JavaStringArrayAccessor.
jarray JavaArrayAccessor::ReadArray(JNIEnv* env, ArrayKind kind) {
  ZrSet* set = nullptr;
  const int r = Get(set);
  if (r < 0 || set == nullptr) {
    // A null set without an error code still has to fail, hence the substitute kWrongType.
    ThrowRuntimeError(env, r < 0 ? r : kWrongType, nullptr);
    return nullptr;
  }
  const char type = ElementType(GetMemberDesc());
  switch (kind) {
    case ArrayKind::Bytes: return ReadNumbers<jbyte>(env, set, type, 1);
    case ArrayKind::Shorts: return ReadNumbers<jshort>(env, set, type, 1);
    case ArrayKind::Ints: return ReadNumbers<jint>(env, set, type, 1);
    case ArrayKind::Longs: return ReadNumbers<jlong>(env, set, type, 1);
    case ArrayKind::Floats: return ReadNumbers<jfloat>(env, set, type, 1);
    case ArrayKind::Doubles: return ReadNumbers<jdouble>(env, set, type, 1);
    case ArrayKind::Chars: return ReadNumbers<jchar>(env, set, type, 1);
    case ArrayKind::Booleans: return ReadNumbers<jboolean>(env, set, type, 1);
    case ArrayKind::Dates: return ReadTemporal(env, set, 19, 6, type);
    case ArrayKind::DatesOnly: return ReadTemporal(env, set, 12, 3, type);
    case ArrayKind::Times: return ReadTemporal(env, set, 13, 3, type);
    case ArrayKind::BooleanWrappers: return ReadNumbers<jboolean>(env, set, type, 2);
    case ArrayKind::ByteWrappers: return ReadNumbers<jbyte>(env, set, type, 2);
    case ArrayKind::CharWrappers: return ReadNumbers<jchar>(env, set, type, 2);
    case ArrayKind::ShortWrappers: return ReadNumbers<jshort>(env, set, type, 2);
    case ArrayKind::IntWrappers: return ReadNumbers<jint>(env, set, type, 2);
    case ArrayKind::LongWrappers: return ReadNumbers<jlong>(env, set, type, 2);
    case ArrayKind::FloatWrappers: return ReadNumbers<jfloat>(env, set, type, 2);
    case ArrayKind::DoubleWrappers: return ReadNumbers<jdouble>(env, set, type, 2);
    case ArrayKind::Strings: break;
  }
  ThrowRuntimeError(env, kWrongType, nullptr);
  return nullptr;
}

// `count` is passed on for the two boolean kinds alone; all others send -1 and take the whole
// array. Errors are thrown before the return, so callers need not throw them again.
int JavaArrayAccessor::WriteArray(JNIEnv* env, jarray values, ArrayKind kind, jint count) {
  ZrSet* set = nullptr;
  const int r = Get(set);
  if (r < 0 || set == nullptr) {
    ThrowRuntimeError(env, r < 0 ? r : kWrongType, nullptr);
    return r < 0 ? r : kWrongType;
  }
  const char type = ElementType(GetMemberDesc());
  switch (kind) {
    case ArrayKind::Bytes: return WriteNumbers<jbyte>(env, set, type, values, 1, -1);
    case ArrayKind::Shorts: return WriteNumbers<jshort>(env, set, type, values, 1, -1);
    case ArrayKind::Ints: return WriteNumbers<jint>(env, set, type, values, 1, -1);
    case ArrayKind::Longs: return WriteNumbers<jlong>(env, set, type, values, 1, -1);
    case ArrayKind::Floats: return WriteNumbers<jfloat>(env, set, type, values, 1, -1);
    case ArrayKind::Doubles: return WriteNumbers<jdouble>(env, set, type, values, 1, -1);
    case ArrayKind::Chars: return WriteNumbers<jchar>(env, set, type, values, 1, -1);
    case ArrayKind::Booleans: return WriteNumbers<jboolean>(env, set, type, values, 1, count);
    case ArrayKind::Dates: return WriteTemporal(env, set, 19, values, 6, type);
    case ArrayKind::DatesOnly: return WriteTemporal(env, set, 12, values, 3, type);
    case ArrayKind::Times: return WriteTemporal(env, set, 13, values, 3, type);
    case ArrayKind::BooleanWrappers: return WriteNumbers<jboolean>(env, set, type, values, 2, count);
    case ArrayKind::ByteWrappers: return WriteNumbers<jbyte>(env, set, type, values, 2, -1);
    case ArrayKind::CharWrappers: return WriteNumbers<jchar>(env, set, type, values, 2, -1);
    case ArrayKind::ShortWrappers: return WriteNumbers<jshort>(env, set, type, values, 2, -1);
    case ArrayKind::IntWrappers: return WriteNumbers<jint>(env, set, type, values, 2, -1);
    case ArrayKind::LongWrappers: return WriteNumbers<jlong>(env, set, type, values, 2, -1);
    case ArrayKind::FloatWrappers: return WriteNumbers<jfloat>(env, set, type, values, 2, -1);
    case ArrayKind::DoubleWrappers: return WriteNumbers<jdouble>(env, set, type, values, 2, -1);
    case ArrayKind::Strings: break;
  }
  ThrowRuntimeError(env, kWrongType, nullptr);
  return kWrongType;
}

// ---- JavaStringArrayAccessor

JavaStringArrayAccessor::JavaStringArrayAccessor(ZrMetaClass* cls, long position, bool unicode)
    : JavaMemberAccessor(cls, position),
      codeSet_(unicode ? 253 : 1),
      language_(ZrString::GetDefaultLanguage()),
      nullStringsDisabled_(zrjbind::NullStringsDisabled()) {}

// Like the one of JavaStringAccessor, fixed when the accessor is made.
unsigned short JavaStringArrayAccessor::NullStringsDisabled(JNIEnv*) { return nullStringsDisabled_; }

// Other kinds go to the scalar base class, not to JavaArrayAccessor, so numbers and dates are
// refused for a string set.
jarray JavaStringArrayAccessor::ReadArray(JNIEnv* env, ArrayKind kind) {
  if (kind != ArrayKind::Strings) return JavaMemberAccessor::ReadArray(env, kind);
  ZrSet* set = nullptr;
  int r = Get(set);
  if (r >= 0 && set == nullptr) r = kWrongType;
  if (r < 0) {
    ThrowRuntimeError(env, r, nullptr);
    return nullptr;
  }
  const auto n = static_cast<jsize>(set->GetNum());
  jobjectArray array = NewStringArray(env, n);
  if (array == nullptr) {
    ThrowOutOfMemory(env);
    return nullptr;
  }
  const char type = ElementType(GetMemberDesc());
  // The type is tested before any element is touched, as Element's result is cast to ZrString
  // without a check.
  if (type != 11 && type != 20 && type != 21) {
    ThrowRuntimeError(env, kWrongType, nullptr);
    return nullptr;
  }
  for (jsize i = 0; i < n; ++i) {
    auto* element = static_cast<ZrString*>(set->Element(static_cast<uint32_t>(i)));
    // Ends the loop quietly; the Java array keeps its full length, its remaining elements as
    // NewStringArray made them.
    if (element == nullptr) break;
    jstring text = ZrStringToJavaOrNull(env, *element, nullStringsDisabled_);
    // Stops at once, since storing into the array with an exception pending is not allowed in JNI.
    if (env->ExceptionCheck()) return nullptr;
    env->SetObjectArrayElement(array, i, text);
    // Each string makes a local reference that would otherwise last until the native call returns;
    // a large set could fill the table of local references.
    if (text != nullptr) env->DeleteLocalRef(text);
  }
  return array;
}

int JavaStringArrayAccessor::WriteArray(JNIEnv* env, jarray values, ArrayKind kind, jint count) {
  if (kind != ArrayKind::Strings) return JavaMemberAccessor::WriteArray(env, values, kind, count);
  ZrSet* set = nullptr;
  int r = Get(set);
  if (r >= 0 && set == nullptr) r = kWrongType;
  if (r < 0) {
    ThrowRuntimeError(env, r, nullptr);
    return r;
  }
  // From here the old strings are gone. A failure further down leaves the set with the strings
  // appended so far.
  set->Clear();
  if (values == nullptr) return 0;
  const jsize n = env->GetArrayLength(values);
  for (jsize i = 0; i < n; ++i) {
    auto text = static_cast<jstring>(env->GetObjectArrayElement(static_cast<jobjectArray>(values), i));
    ZrString value;
    // A result of 0 alone is no failure, it counts only with an exception pending. That exception
    // is left for Java and no second one is thrown.
    if (JavaStringToUnicode(env, text, value) == 0 && env->ExceptionCheck()) return -1;
    if (text != nullptr) env->DeleteLocalRef(text);
    // The same labelling rule as in JavaStringAccessor::Label, applied to each element before it
    // is appended.
    value.SetCodeSet(codeSet_);
    if (value.GetLanguage() != 255 && value.GetLanguage() != 254) value.SetLanguage(language_);
    r = set->baseAppend(&value);
    if (r < 0) {
      ThrowRuntimeError(env, r, nullptr);
      return r;
    }
  }
  return 0;
}

// ---- Seal accessor: the 48-bit seal moved as a Java long.

int JavaSealAccessor::ReadScalar(char typeId, void* value, int javaWidth) {
  // Only a Java long can carry the 48 bits. Any other request goes to the base method, where
  // StoredWidth(39) is 0 and a seal is thus refused.
  if (typeId != 26 || javaWidth != static_cast<int>(sizeof(jlong)))
    return JavaMemberAccessor::ReadScalar(typeId, value, javaWidth);
  void* address = nullptr;
  const int r = _Get(address, 39);
  if (r < 0) return r;
  const jlong result = SealToJava(*static_cast<const ZrSeal*>(address));
  // Copied as bytes because `value` is an untyped pointer.
  std::memcpy(value, &result, sizeof(result));
  return r;
}

int JavaSealAccessor::WriteScalar(char typeId, const void* value, int javaWidth) {
  // Same rule as for reading: int or short values never reach the seal.
  if (typeId != 26 || javaWidth != static_cast<int>(sizeof(jlong)))
    return JavaMemberAccessor::WriteScalar(typeId, value, javaWidth);
  void* address = nullptr;
  const int r = _Get(address, 39);
  if (r < 0) return r;
  jlong given = 0;
  std::memcpy(&given, value, sizeof(given));
  *static_cast<ZrSeal*>(address) = JavaToSeal(given);
  return r;
}

// ---- Embedded accessor: the embedded object's table follows the outer one.

int JavaEmbeddedAccessor::ReadReference(ZrRef&) { return kNotBuilt; }
int JavaEmbeddedAccessor::WriteReference(ZrOnDemand&) { return kNotBuilt; }

// The inner table is kept as a handle and looked up on each use, so a result of null has to be
// expected.
MemberSlotTable* JavaEmbeddedAccessor::Embedded() {
  return Lookup<MemberSlotTable>(embedded_, HandleKind::SlotTable);
}

// Carries a new binding of the outer object over to the inner table, which then works at the
// embedded object's address with the same resource and holder. Without an inner table there is
// nothing to do.
void JavaEmbeddedAccessor::Bound(ZrTransactionResource* resource, int form, const void* holder) {
  MemberSlotTable* inner = Embedded();
  if (inner == nullptr) return;
  void* address = nullptr;
  if (_Get(address, 100) < 0 || address == nullptr) {
    static const char* const kTexts[] = {"Offset extraction for embedded member failed (1).",
                                         "Offset extraction for embedded member failed (2).",
                                         "Offset extraction for embedded member failed (3)."};
    // `form` only picks the text: 3 gives the third, and a value outside 1 to 3 gives the first,
    // so the index stays within the table.
    ZARN_assert(kTexts[form >= 1 && form <= 3 ? form - 1 : 0], "src\\MemberAccessor", __LINE__);
    // Detached on failure, so that the inner table does not go on using the address of an object
    // bound earlier.
    inner->AttachEmbedded(nullptr, nullptr, nullptr);
    return;
  }
  inner->AttachEmbedded(address, resource, holder);
}

// ---- Storage accessors: an on-demand reference to a storage, a pointer to
// one, or one embedded by value.

namespace {

// The storage a handle holds, flushed: null with the failure thrown.
ZrStorage* FlushedStorage(JNIEnv* env, BlobHandle* handle, int& r) {
  // `handle` must not be null. The flush comes first so that a copy or reference made next takes
  // in what was written through the handle. On null the error is already thrown and stands in `r`,
  // so callers return it without calling Report.
  ZrStorage* storage = handle->Storage();
  r = storage != nullptr ? storage->Flush() : ERR_ZR_NO_CURRENT_OBJECT;
  if (r < 0) {
    ThrowRuntimeError(env, r, handle->StorageBase());
    return nullptr;
  }
  return storage;
}

// A new storage blob handle on a loaded storage object, which it holds with
// one more link.
int StorageHandle(ZrObject* object, BlobHandle*& handle) {
  auto* storage = object != nullptr ? static_cast<ZrStorage*>(object->GetAddressPoint(ZrStorage::Identifier())) : nullptr;
  if (storage == nullptr) return kWrongType;
  // This link belongs to the new handle, and BlobHandle::Release gives it back. It is taken only
  // once the object has proved to be a storage, so a refusal leaves no link behind.
  storage->Remember();
  ZrRef ref;
  storage->GetRef(ref);
  handle = new BlobHandle(ref, storage->GetBase(), storage);
  return 0;
}

// The common end of the WriteBlob methods: -2037 is thrown and returned, 2005 raises a warning and
// becomes 0, and a smaller positive code becomes 0 silently.
int Report(JNIEnv* env, int r) {
  if (r < 0) {
    ThrowRuntimeError(env, r, nullptr);
    return r;
  }
  if (r >= 2000) MakeWarning(env, r, nullptr);
  return 0;
}

}  // namespace

// For a moment the storage is held twice, by the on-demand load and by the new handle. After Unget
// only the handle's link remains.
int JavaStorageReferenceAccessor::ReadBlob(JNIEnv*, BlobHandle*& handle) {
  ZrOnDemand od;
  int r = Get(od);
  if (r < 0) return r;
  // `handle` stays as the caller set it, so it should come in as null to make a missing storage
  // visible.
  if (od.GetRef().IsInvalid()) return 0;  // no storage: no handle
  ZrObject* object = nullptr;
  r = od.Get(object, nullptr, nullptr, 1);
  if (r < 0) return r;
  const int made = StorageHandle(object, handle);
  // Given back before `made` is looked at, so the hold of the load also ends when the object was
  // no storage.
  const int released = od.Unget(object, nullptr, nullptr);
  if (made < 0) return made;
  return released < 0 ? released : r;
}

// Only storage handles fit here, the opposite of JavaMemberAccessor::WriteBlob. A null handle
// stores an empty on-demand reference.
int JavaStorageReferenceAccessor::WriteBlob(JNIEnv* env, BlobHandle* handle, const ZrString& where) {
  if (handle != nullptr && !handle->storage) {
    WrongBlobKind(env, "ZrBlob", where);
    return kWrongType;
  }
  ZrOnDemand od;
  if (handle != nullptr) {
    int r = 0;
    ZrStorage* storage = FlushedStorage(env, handle, r);
    // Already thrown by FlushedStorage; Report would throw a second time.
    if (storage == nullptr) return r;
    od = ZrOnDemand(storage, 1);
  }
  return Report(env, Set(od));
}

int JavaStorageReferenceAccessor::ReadReference(ZrRef& value) { return GetReference(value); }

// Replaces the reference in place, as JavaReferenceAccessor does, without loading the storage.
int JavaStorageReferenceAccessor::WriteReference(ZrOnDemand& value) {
  void* address = nullptr;
  const int r = _Get(address, 100);
  if (r < 0) return r;
  *static_cast<ZrOnDemand*>(address) = value;
  return r;
}

// A null pointer is no error: the result is not negative and `handle` is untouched, so callers
// must test the handle too.
int JavaStoragePointerAccessor::ReadBlob(JNIEnv*, BlobHandle*& handle) {
  ZrObject* object = nullptr;
  const int r = Get(object);
  if (r < 0 || object == nullptr) return r;
  const int made = StorageHandle(object, handle);
  return made < 0 ? made : r;
}

int JavaStoragePointerAccessor::WriteBlob(JNIEnv* env, BlobHandle* handle, const ZrString& where) {
  if (handle != nullptr && !handle->storage) {
    WrongBlobKind(env, "ZrBlob", where);
    return kWrongType;
  }
  ZrStorage* storage = nullptr;
  if (handle != nullptr) {
    // The storage has to be loaded, because the member takes a pointer to the object, not a
    // reference. A null handle sets the pointer to null.
    storage = handle->Storage();
    if (storage == nullptr) return Report(env, ERR_ZR_NO_CURRENT_OBJECT);
  }
  return Report(env, Set(storage, static_cast<ZrDepthMode>(0)));
}

int JavaStoragePointerAccessor::ReadReference(ZrRef& value) { return GetReference(value); }

// A pointer member needs the object in memory, so the reference is loaded just for the call to
// Set. The hold is returned whether Set worked or not, and it is Set's result that counts.
int JavaStoragePointerAccessor::WriteReference(ZrOnDemand& value) {
  ZrObject* object = nullptr;
  int r = value.Get(object, nullptr, nullptr, 1);
  if (r < 0) return r;
  r = Set(object, static_cast<ZrDepthMode>(2));
  value.Unget(object, nullptr, nullptr);
  return r;
}

// Reading a storage embedded by value as a handle is not offered, nor are references to it; only
// WriteBlob works on this kind of member.
int JavaEmbeddedStorageAccessor::ReadBlob(JNIEnv*, BlobHandle*&) { return kNotBuilt; }
int JavaEmbeddedStorageAccessor::ReadReference(ZrRef&) { return kNotBuilt; }
int JavaEmbeddedStorageAccessor::WriteReference(ZrOnDemand&) { return kNotBuilt; }

// Copies the storage's own fields into the member's image. All tests on the member come before the
// handle's storage is loaded and flushed, so an unfit member causes no writing.
int JavaEmbeddedStorageAccessor::WriteBlob(JNIEnv* env, BlobHandle* handle, const ZrString& where) {
  if (handle != nullptr && !handle->storage) {
    WrongBlobKind(env, "ZrBlob", where);
    return kWrongType;
  }
  void* address = nullptr;
  int r = _Get(address, 100);
  ZrMember* member = GetMemberDesc();
  ZrMetaType* desc = member != nullptr ? member->GetLinkedDesc() : nullptr;
  // A missing address or description is turned into an error even if _Get succeeded, since the
  // walker needs both.
  if (r >= 0 && (address == nullptr || desc == nullptr)) r = kWrongType;
  if (r < 0) return Report(env, r);
  // The storage's stored fields (its cluster set and size) are copied whole
  // into the embedded image; an empty storage for no handle.
  ZrStorage empty;
  // `empty` has to live until the walker is done, as `source` may point to it.
  ZrStorage* source = &empty;
  if (handle != nullptr) {
    source = FlushedStorage(env, handle, r);
    // The failure was thrown by FlushedStorage, so it is returned directly.
    if (source == nullptr) return r;
  }
  // The embedded image has the storage class's members at their places but
  // is no constructed object of its own: its members are assigned one by
  // one from the source's.
  ZrCanonicAssignment walker(handle != nullptr ? handle->StorageBase() : nullptr, address, source->GetBaseAddress());
  // The linked description decides which members are visited. The walker reads them from the
  // source's base address and assigns them at the member's address.
  return Report(env, desc->ApplyWalker(source->GetBaseAddress(), &walker));
}

}  // namespace zrjbind
