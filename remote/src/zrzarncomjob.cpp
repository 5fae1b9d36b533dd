// The codec's reading and writing rules (state, remaining bytes, growth and
// the scratch area), the absolute reads and writes that patch counts, and
// the members over the basic values and the value records of the runtime:
// parameter sets, depth modes, lock and watch requests, client ids, memory
// files, raw buffers, index data streams, lists, dictionary version
// information, encryption keys and descriptions. Object buffers and the
// records of lists are in zrzarncomrecords.cpp.
#include "zrzarncomjob.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "zrbuf.h"
#include "zrclientid.h"
#include "zrcommerrcodes.h"
#include "zrcommjob.h"
#include "zrcomreg.h"
#include "zrdictvers.h"
#include "zrencdesc.h"
#include "zridxstr.h"
#include "zrimage.h"
#include "zrmemfile.h"
#include "zrobjid.h"
#include "zrobject.h"
#include "zrparset.h"
#include "zrrawbuffer.h"
#include "zrsecurechannel.h"
#include "zrstring.h"
#include "zrtypeimage.h"
#include "zrtypemgr.h"
#include "zrvarray.h"
#include "zrwatch.h"

namespace {

// Sizing and storing share this one format, so the length PutData reserves with DiskLenGet matches
// what Store then fills.
const unsigned char kFormat = kZrFormatNative;
// The smallest stored string: length, code set, language, 00 FF.
const uint32_t kEmptyStringSize = 6;

// The stored width of one value of a basic integer type whose image in the
// codec's format is its memory bytes as they stand (least significant
// first, as the processor keeps them; the same entries in both type
// tables); 0 for any other type or count. Header words, counts and codes
// move through this without the type manager.
uint32_t PlainWidth(char type, uint32_t count) {
  static_assert(kFormat == kZrFormatNative && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
                "plain integer images are the processor's bytes");
  if (count != 1) return 0;
  switch (type) {
    case kZrTypeShort:
    case kZrTypeWord: return 2;
    case kZrTypeLong:
    case kZrTypeDWord:
    case kZrTypeInt: return 4;
    default: return 0;
  }
}

// The image routines of one object identifier or one reference, the
// fixed-width identities that nearly every request and reply carries: the
// type table holds these same routines for both types in both tables, so
// they are called straight, without the type manager's dispatch. Null for
// any other type or count.
struct Identity {
  uint32_t width;
  uint32_t (*load)(void*, const void*, unsigned char, uint32_t);
  uint32_t (*store)(void*, const void*, unsigned char, uint32_t);
};

const Identity* IdentityOf(char type, uint32_t count) {
  static const Identity objId{kZrObjIdImageSize, &ZrObjId::Load, &ZrObjId::Store};
  static const Identity ref{kZrRefImageSize, &ZrRef::Load, &ZrRef::Store};
  if (count != 1) return nullptr;
  if (type == kZrTypeObjId) return &objId;
  if (type == kZrTypeRef) return &ref;
  return nullptr;
}

}  // namespace

ZrCommPartner::~ZrCommPartner() = default;

// The codec takes ownership of the job and links itself into it; the destructor undoes both. A
// null job is accepted, and the checks below then report an error instead of reading or writing.
ZrZarnComJob::ZrZarnComJob(ZrCommJob* job, ZrTypeMgr* typeMgr, ZrCommPartner* partner)
    : job_(job), typeMgr_(typeMgr), partner_(partner) {
  if (job_ != nullptr) job_->codec_ = this;
}

job::~job() = default;

ZrZarnComJob::~ZrZarnComJob() {
  if (job_ != nullptr) {
    // Both links are cut before the delete, so nothing that runs while the job is destroyed can
    // reach this half-destroyed codec through codec_.
    ZrCommJob* job = job_;
    job_ = nullptr;
    job->codec_ = nullptr;
    delete job;
  }
}

// Without a partner the version is 0, so the comparisons below choose the oldest wire form. Reader
// and writer must see the same version, or they disagree on field sizes.
uint16_t ZrZarnComJob::PeerVersion() const { return partner_ != nullptr ? partner_->ServerVersion() : 0; }

ZrBase* ZrZarnComJob::GetBase() { return partner_ != nullptr ? partner_->GetBase() : nullptr; }

uint16_t ZrZarnComJob::SetHeader(const ZrComReg& object, uint16_t sc) {
  return job_ != nullptr ? job_->SetHeader(object.GetKind(), object.GetRegistrationNumber(), sc) : sc;
}

// ---- The rules of reading and writing

int ZrZarnComJob::CanRead(uint32_t count) const {
  if (job_ == nullptr || job_->GetData() == nullptr || job_->jobState != ZrCS_READ) return ZR_COMM_PROTOCOL;
  // An empty read succeeds even at the end of the body, but only after the state test, so it still
  // fails on a job that is not being read.
  if (count == 0) return 0;
  // A body that is used up gives a protocol error, while one that is merely too short gives data
  // lost: asking for 4 bytes with 0 left is the first case, with 3 left the second.
  if (job_->length == 0) return ZR_COMM_PROTOCOL;
  const uint64_t held = static_cast<uint64_t>(job_->GetData()->GetSize());
  // Two limits apply: the bytes the body still claims and the bytes the file really holds. The sum
  // is taken in 64 bits because a 32-bit one could wrap, as 0xFFFFFFF0 + 0x20 would give 0x10 and
  // pass.
  if (count > job_->length || uint64_t{job_->cursor} + count > held) return ZR_COMM_DATA_LOST;
  return 0;
}

int ZrZarnComJob::CanWrite() const {
  if (job_ == nullptr || job_->GetData() == nullptr || job_->jobState != ZrCS_WRITE) return ZR_COMM_PROTOCOL;
  return 0;
}

// Tests a count from the wire before anything is allocated or looped over: that many entries, at
// their smallest, must fit in the bytes left. Callers pass 32-bit counts, so the 64-bit product
// cannot overflow. A minimum of 0 counts as 1. Passing does not promise that the entries are
// complete; each read still checks itself.
int ZrZarnComJob::CheckCount(uint64_t count, uint32_t entryMinimum) const {
  if (job_ == nullptr) return ZR_COMM_PROTOCOL;
  if (count * std::max<uint32_t>(entryMinimum, 1) > job_->length) return ZR_COMM_DATA_LOST;
  return 0;
}

// The file's position is set past the stretch at once, where Advance would
// set it: the one call finds the stretch and moves the position.
unsigned char* ZrZarnComJob::Reserve(uint32_t count) {
  MemFile* file = job_->GetData();
  const uint64_t end = uint64_t{job_->cursor} + count;
  if (end > INT32_MAX) return nullptr;
  if (end > static_cast<uint64_t>(file->GetSize()) && file->SizeSetDontShrink(static_cast<int32_t>(end)) != 0)
    return nullptr;
  unsigned char* past = file->Seek(static_cast<int32_t>(end), 0, nullptr);
  return past != nullptr ? past - count : nullptr;
}

void ZrZarnComJob::Advance(uint32_t count) {
  Passed(count);
  job_->GetData()->Seek(static_cast<int32_t>(job_->cursor), 0, nullptr);
}

void ZrZarnComJob::Passed(uint32_t count) {
  job_->cursor += count;
  if (job_->jobState == ZrCS_READ) job_->length -= std::min(count, job_->length);
  else job_->length += count;
}

namespace {

// A plain integer's bytes, copied at a width the compiler knows.
void CopyPlain(void* to, const void* from, uint32_t width) {
  if (width == 2) std::memcpy(to, from, 2);
  else std::memcpy(to, from, 4);
}

// Raw bytes; the single flag and mark bytes of every request move without
// a library call.
void CopyBytes(void* to, const void* from, uint32_t count) {
  if (count == 1) *static_cast<unsigned char*>(to) = *static_cast<const unsigned char*>(from);
  else std::memcpy(to, from, count);
}

}  // namespace

uint32_t ZrZarnComJob::GetPos() {
  return job_ != nullptr && job_->GetData() != nullptr ? job_->cursor : 0;
}

int ZrZarnComJob::GetData(void* values, char type, uint32_t count) {
  int result = CanRead(count != 0 ? 1 : 0);
  if (result != 0 || count == 0) return result;
  MemFile* file = job_->GetData();
  uint32_t available = std::min<uint32_t>(job_->length, static_cast<uint32_t>(file->GetSize()) - job_->cursor);
  if (const uint32_t width = PlainWidth(type, count)) {
    // As the type manager's bounded load: too few bytes left is lost data.
    // The file holds a byte (CanRead), so it has its block: the position
    // set past the value gives the value's bytes.
    if (width > available) return ZR_COMM_DATA_LOST;
    const unsigned char* past = file->Seek(static_cast<int32_t>(job_->cursor + width), 0, nullptr);
    if (past == nullptr) return ZR_COMM_DATA_LOST;
    CopyPlain(values, past - width, width);
    Passed(width);
    return 0;
  }
  if (const Identity* identity = IdentityOf(type, count)) {
    // The type manager's bounded load of a fixed-width type: too few bytes
    // left is lost data, else the image is loaded whole.
    if (identity->width > available) return ZR_COMM_DATA_LOST;
    const unsigned char* past = file->Seek(static_cast<int32_t>(job_->cursor + identity->width), 0, nullptr);
    if (past == nullptr) return ZR_COMM_DATA_LOST;
    identity->load(values, past - identity->width, kFormat, 1);
    Passed(identity->width);
    return 0;
  }
  const unsigned char* image = file->GetPtr(static_cast<int32_t>(job_->cursor), &available);
  if (image == nullptr) return ZR_COMM_DATA_LOST;
  const int32_t used = typeMgr_->LoadBounded(type, values, image, available, kFormat, count);
  if (used < 0) return ZR_COMM_DATA_LOST;
  Advance(static_cast<uint32_t>(used));
  return 0;
}

int ZrZarnComJob::PutData(const void* values, char type, uint32_t count) {
  int result = CanWrite();
  if (result != 0) return result;
  // A plain integer is its bytes; any other value takes the type's own
  // size and store routines, looked up once for both.
  const uint32_t width = PlainWidth(type, count);
  const Identity* identity = width == 0 ? IdentityOf(type, count) : nullptr;
  const ZrTypeDescriptor* descriptor = width == 0 && identity == nullptr ? typeMgr_->Descriptor(type) : nullptr;
  const uint32_t size = width != 0          ? width
                        : identity != nullptr ? identity->width
                                              : descriptor->sizeGet(values, kZrFormatInMemory, kFormat, count);
  auto store = [&](unsigned char* image) {
    if (width != 0) CopyPlain(image, values, width);
    else if (identity != nullptr) identity->store(image, values, kFormat, 1);
    else descriptor->store(image, values, kFormat, count);
  };
  unsigned char* target = Reserve(size);
  if (target != nullptr) {
    store(target);
    Passed(size);
    return 0;
  }
  // No stretch of the file: small values through the scratch area.
  if (size > kScratchSize) return ZR_COMM_VALUE_TOO_LARGE;
  store(scratch_);
  if (job_->GetData()->Put(scratch_, static_cast<int32_t>(job_->cursor), static_cast<int32_t>(size)) !=
      static_cast<int32_t>(size))
    return ZR_COMM_VALUE_TOO_LARGE;
  Advance(size);
  return 0;
}

int ZrZarnComJob::GetData(void* bytes, uint32_t count) {
  int result = CanRead(count);
  if (result != 0 || count == 0) return result;
  // The bytes are there (CanRead): the position set past them gives them.
  const unsigned char* past = job_->GetData()->Seek(static_cast<int32_t>(job_->cursor + count), 0, nullptr);
  if (past == nullptr) return ZR_COMM_DATA_LOST;
  CopyBytes(bytes, past - count, count);
  Passed(count);
  return 0;
}

int ZrZarnComJob::PutData(const void* bytes, uint32_t count) {
  int result = CanWrite();
  if (result != 0 || count == 0) return result;
  unsigned char* target = Reserve(count);
  if (target != nullptr) {
    CopyBytes(target, bytes, count);
    Passed(count);
    return 0;
  }
  if (count > kScratchSize) return ZR_COMM_VALUE_TOO_LARGE;
  std::memcpy(scratch_, bytes, count);
  if (job_->GetData()->Put(scratch_, static_cast<int32_t>(job_->cursor), static_cast<int32_t>(count)) !=
      static_cast<int32_t>(count))
    return ZR_COMM_VALUE_TOO_LARGE;
  Advance(count);
  return 0;
}

// ---- Runs of values

namespace {

// How a value of a run moves: its stored width (0: the run goes value by
// value) and, for an identity, its image routines (a plain integer's image
// is its bytes).
struct RunStep {
  uint32_t width;
  const Identity* identity;
};

const int kLongestRun = 8;

// The step of one value of the type, by type number; width 0 for a type
// without one.
RunStep RunStepOf(char type) {
  switch (type) {
    case kZrTypeShort:
    case kZrTypeWord: return {2, nullptr};
    case kZrTypeLong:
    case kZrTypeDWord:
    case kZrTypeInt: return {4, nullptr};
    case kZrTypeObjId:
    case kZrTypeRef: {
      const Identity* identity = IdentityOf(type, 1);
      return {identity->width, identity};
    }
    default: return {0, nullptr};
  }
}

}  // namespace

int ZrZarnComJob::PutValues(const PutValue* values, int count) {
  RunStep steps[kLongestRun];
  uint64_t total = 0;
  bool whole = count <= kLongestRun && CanWrite() == 0;
  for (int i = 0; whole && i < count; ++i) {
    steps[i] = values[i].type == kRawBytes ? RunStep{values[i].bytes, nullptr} : RunStepOf(values[i].type);
    whole = steps[i].width != 0 || values[i].type == kRawBytes;
    total += steps[i].width;
  }
  // Within the file's room the stretch needs no growth that could fail, so
  // raw bytes of any length move as they would one call at a time.
  MemFile* file = whole && total > 0 ? job_->GetData() : nullptr;
  if (file != nullptr && uint64_t{job_->cursor} + total <= static_cast<uint64_t>(file->GetCapacity())) {
    unsigned char* at = Reserve(static_cast<uint32_t>(total));
    if (at != nullptr) {
      for (int i = 0; i < count; ++i) {
        const uint32_t width = steps[i].width;
        if (steps[i].identity != nullptr) steps[i].identity->store(at, values[i].value, kFormat, 1);
        else if (values[i].type != kRawBytes) CopyPlain(at, values[i].value, width);
        else if (width != 0) CopyBytes(at, values[i].value, width);
        at += width;
      }
      Passed(static_cast<uint32_t>(total));
      return 0;
    }
  }
  for (int i = 0; i < count; ++i) {
    const PutValue& v = values[i];
    const int result = v.type == kRawBytes ? PutData(v.value, v.bytes) : PutData(v.value, v.type, 1);
    if (result != 0) return result;
  }
  return 0;
}

int ZrZarnComJob::GetValues(const GetValue* values, int count) {
  RunStep steps[kLongestRun];
  uint32_t total = 0;
  bool whole = count <= kLongestRun;
  for (int i = 0; whole && i < count; ++i) {
    steps[i] = RunStepOf(values[i].type);
    whole = steps[i].width != 0;
    total += steps[i].width;
  }
  // Each value is there when the whole run is (the body's length and the
  // file's bytes from the cursor).
  if (whole && total > 0 && CanRead(total) == 0) {
    const unsigned char* past = job_->GetData()->Seek(static_cast<int32_t>(job_->cursor + total), 0, nullptr);
    if (past != nullptr) {
      const unsigned char* at = past - total;
      for (int i = 0; i < count; ++i) {
        if (steps[i].identity != nullptr) steps[i].identity->load(values[i].value, at, kFormat, 1);
        else CopyPlain(values[i].value, at, steps[i].width);
        at += steps[i].width;
      }
      Passed(total);
      return 0;
    }
  }
  for (int i = 0; i < count; ++i) {
    const int result = GetData(values[i].value, values[i].type, 1);
    if (result != 0) return result;
  }
  return 0;
}

namespace {

// The stored width and image routines of one fixed-width value, by type
// when compiled: a plain integer's image is its bytes, an identity's is
// made by its type's own routines (those that IdentityOf names).
template <char Type>
struct FixedImage;
template <uint32_t Width>
struct PlainImage {
  static constexpr uint32_t kWidth = Width;
  static void Load(void* value, const unsigned char* image) { std::memcpy(value, image, Width); }
  static void Store(unsigned char* image, const void* value) { std::memcpy(image, value, Width); }
};
template <>
struct FixedImage<kZrTypeShort> : PlainImage<2> {};
template <>
struct FixedImage<kZrTypeWord> : PlainImage<2> {};
template <>
struct FixedImage<kZrTypeLong> : PlainImage<4> {};
template <>
struct FixedImage<kZrTypeDWord> : PlainImage<4> {};
template <>
struct FixedImage<kZrTypeInt> : PlainImage<4> {};
template <>
struct FixedImage<kZrTypeObjId> {
  static constexpr uint32_t kWidth = kZrObjIdImageSize;
  static void Load(void* value, const unsigned char* image) { ZrObjId::Load(value, image, kFormat, 1); }
  static void Store(unsigned char* image, const void* value) { ZrObjId::Store(image, value, kFormat, 1); }
};
template <>
struct FixedImage<kZrTypeRef> {
  static constexpr uint32_t kWidth = kZrRefImageSize;
  static void Load(void* value, const unsigned char* image) { ZrRef::Load(value, image, kFormat, 1); }
  static void Store(unsigned char* image, const void* value) { ZrRef::Store(image, value, kFormat, 1); }
};

}  // namespace

// PutValues' stretch within the file's room, else PutValues itself.
template <char... Types, typename... Values>
int ZrZarnComJob::PutRun(const Values*... values) {
  static_assert(sizeof...(Types) == sizeof...(Values) && sizeof...(Types) <= kLongestRun, "one type per value");
  constexpr uint32_t total = (FixedImage<Types>::kWidth + ...);
  MemFile* file = CanWrite() == 0 ? job_->GetData() : nullptr;
  if (file != nullptr && uint64_t{job_->cursor} + total <= static_cast<uint64_t>(file->GetCapacity())) {
    if (unsigned char* at = Reserve(total)) {
      ((FixedImage<Types>::Store(at, values), at += FixedImage<Types>::kWidth), ...);
      Passed(total);
      return 0;
    }
  }
  const PutValue run[] = {{values, Types, 0}...};
  return PutValues(run, static_cast<int>(sizeof...(Types)));
}

// GetValues' stretch when the run is there whole, else GetValues itself.
template <char... Types, typename... Values>
int ZrZarnComJob::GetRun(Values*... values) {
  static_assert(sizeof...(Types) == sizeof...(Values) && sizeof...(Types) <= kLongestRun, "one type per value");
  constexpr uint32_t total = (FixedImage<Types>::kWidth + ...);
  if (CanRead(total) == 0) {
    if (const unsigned char* past = job_->GetData()->Seek(static_cast<int32_t>(job_->cursor + total), 0, nullptr)) {
      const unsigned char* at = past - total;
      ((FixedImage<Types>::Load(values, at), at += FixedImage<Types>::kWidth), ...);
      Passed(total);
      return 0;
    }
  }
  const GetValue run[] = {{values, Types}...};
  return GetValues(run, static_cast<int>(sizeof...(Types)));
}

template <char... Types, typename... Values>
int ZrZarnComJob::GetRunAndZeroDWord(bool& passed, Values*... values) {
  using Tail = FixedImage<kZrTypeDWord>;
  constexpr uint32_t total = (FixedImage<Types>::kWidth + ...);
  passed = false;
  if (CanRead(total + Tail::kWidth) == 0) {
    const int32_t end = static_cast<int32_t>(job_->cursor + total + Tail::kWidth);
    if (const unsigned char* past = job_->GetData()->Seek(end, 0, nullptr)) {
      uint32_t tail = 1;
      Tail::Load(&tail, past - Tail::kWidth);
      if (tail == 0) {
        const unsigned char* at = past - Tail::kWidth - total;
        ((FixedImage<Types>::Load(values, at), at += FixedImage<Types>::kWidth), ...);
        Passed(total + Tail::kWidth);
        passed = true;
        return 0;
      }
    }
  }
  return GetRun<Types...>(values...);
}

// GetRun and GetDataBuf one after the other, in one run where the peer
// sends the buffer's identifier and the head and the buffer's head are
// there whole: their values, then the image as GetDataBuf takes it.
template <char... Types, typename... Values>
int ZrZarnComJob::GetRunAndBuf(ZrPersClassBuffer& buffer, Values*... values) {
  using Word = FixedImage<kZrTypeDWord>;
  using Id = FixedImage<kZrTypeObjId>;
  constexpr uint32_t total = (FixedImage<Types>::kWidth + ...) + Word::kWidth + Id::kWidth + Word::kWidth;
  ZrBufInfo* info = buffer.GetBufInfo();
  MemFile* body = job_ != nullptr && job_->jobState == ZrCS_READ ? job_->GetData() : nullptr;
  // CanRead of the whole run.
  if (info != nullptr && info->data != nullptr && body != nullptr && total <= job_->length &&
      uint64_t{job_->cursor} + total <= static_cast<uint64_t>(body->GetSize()) &&
      PeerVersion() >= zrpeer::kBufferObjId) {
    uint32_t want = total;
    if (const unsigned char* at = body->GetPtr(static_cast<int32_t>(job_->cursor), &want)) {
      ((FixedImage<Types>::Load(values, at), at += FixedImage<Types>::kWidth), ...);
      uint32_t word = 0;
      ZrObjId id = info->objectId;
      uint32_t length = 0;
      Word::Load(&word, at);
      Id::Load(&id, at + Word::kWidth);
      Word::Load(&length, at + Word::kWidth + Id::kWidth);
      job_->cursor += total;
      job_->length -= total;
      return TakeImage(buffer, *info, &word, id, length);
    }
  }
  const int result = GetRun<Types...>(values...);
  return result != 0 ? result : GetDataBuf(buffer);
}

// The buffer's head behind the run, then its image, in one stretch: the
// stretch and the checks that PutValuesAndBuf and PutValues make for that
// run, the values' images by their fixed routines.
template <char... Types, typename... Values>
int ZrZarnComJob::PutRunAndBuf(ZrPersClassBuffer& buffer, const Values*... values) {
  using Word = FixedImage<kZrTypeDWord>;
  using Id = FixedImage<kZrTypeObjId>;
  static_assert(sizeof...(Types) == sizeof...(Values) && sizeof...(Types) <= kLongestHead, "one type per value");
  constexpr uint32_t head = (FixedImage<Types>::kWidth + ...) + Word::kWidth + Id::kWidth + Word::kWidth;
  ZrBufInfo* info = buffer.GetBufInfo();
  MemFile* file = CanWrite() == 0 ? job_->GetData() : nullptr;
  if (file != nullptr && info != nullptr && info->data != nullptr && PeerVersion() >= zrpeer::kBufferObjId) {
    const uint32_t length = info->dataLength;
    uint32_t want = length;
    const unsigned char* source =
        length == 0 ? nullptr
                    : info->data->GetPtr(static_cast<int32_t>(std::min<uint32_t>(info->prefixLength, INT32_MAX)), &want);
    const uint64_t total = uint64_t{head} + length;
    if ((length == 0 || source != nullptr) &&
        uint64_t{job_->cursor} + total <= static_cast<uint64_t>(file->GetCapacity())) {
      if (unsigned char* at = Reserve(static_cast<uint32_t>(total))) {
        ((FixedImage<Types>::Store(at, values), at += FixedImage<Types>::kWidth), ...);
        const uint32_t word = BufferWord(info);
        const ZrObjId id = info->objectId;
        Word::Store(at, &word);
        Id::Store(at + Word::kWidth, &id);
        Word::Store(at + Word::kWidth + Id::kWidth, &length);
        if (length != 0) CopyBytes(at + Word::kWidth + Id::kWidth + Word::kWidth, source, length);
        Passed(static_cast<uint32_t>(total));
        return 0;
      }
    }
  }
  const PutValue run[] = {{values, Types, 0}...};
  return PutValuesAndBuf(run, static_cast<int>(sizeof...(Types)), buffer);
}

// The load request as written (flags, reference, the empty tail as a zero
// dword) and as read (flags and reference with the empty tail, or the
// reference alone from an older peer), the reply's head (reference, class
// number) and an object buffer's head (buffer word, identifier, length).
template int ZrZarnComJob::PutRun<kZrTypeDWord, kZrTypeRef, kZrTypeDWord>(const uint32_t*, const ZrRef*,
                                                                          const uint32_t*);
template int ZrZarnComJob::GetRun<kZrTypeRef, kZrTypeShort>(ZrRef*, int16_t*);
template int ZrZarnComJob::GetRun<kZrTypeDWord, kZrTypeRef>(uint32_t*, ZrRef*);
template int ZrZarnComJob::GetRunAndZeroDWord<kZrTypeDWord, kZrTypeRef>(bool&, uint32_t*, ZrRef*);
template int ZrZarnComJob::GetRun<kZrTypeRef>(ZrRef*);
template int ZrZarnComJob::GetRun<kZrTypeDWord, kZrTypeObjId, kZrTypeDWord>(uint32_t*, ZrObjId*, uint32_t*);
template int ZrZarnComJob::GetRunAndBuf<kZrTypeRef, kZrTypeShort>(ZrPersClassBuffer&, ZrRef*, int16_t*);
template int ZrZarnComJob::PutRunAndBuf<kZrTypeRef, kZrTypeShort>(ZrPersClassBuffer&, const ZrRef*, const uint16_t*);

// ---- Absolute reads and writes, skipping

namespace {

// Finds the four bytes at an absolute position, without regard to the cursor or the job's state.
// Positions above INT32_MAX are refused because GetPtr takes a signed offset.
unsigned char* At(ZrCommJob* job, uint32_t position) {
  if (job == nullptr || job->GetData() == nullptr || position > INT32_MAX) return nullptr;
  uint32_t want = 4;
  return job->GetData()->GetPtr(static_cast<int32_t>(position), &want);
}

}  // namespace

int ZrZarnComJob::Read(uint32_t position, int32_t& value) {
  const unsigned char* image = At(job_, position);
  if (image == nullptr) return ZR_COMM_DATA_LOST;
  typeMgr_->Load(kZrTypeInt, &value, image, kFormat, 1);
  return 0;
}

int ZrZarnComJob::Read(uint32_t position, uint32_t& value) {
  const unsigned char* image = At(job_, position);
  if (image == nullptr) return ZR_COMM_DATA_LOST;
  typeMgr_->Load(kZrTypeDWord, &value, image, kFormat, 1);
  return 0;
}

// Overwrites four bytes in place. Cursor and length stay unchanged because these bytes were
// counted when first written, so a placeholder can be filled in after the entries behind it are
// known.
int ZrZarnComJob::Write(uint32_t position, int32_t value) {
  unsigned char* image = At(job_, position);
  if (image == nullptr) return ZR_COMM_DATA_LOST;
  typeMgr_->Store(kZrTypeInt, image, &value, kFormat, 1);
  return 0;
}

int ZrZarnComJob::Write(uint32_t position, uint32_t value) {
  unsigned char* image = At(job_, position);
  if (image == nullptr) return ZR_COMM_DATA_LOST;
  typeMgr_->Store(kZrTypeDWord, image, &value, kFormat, 1);
  return 0;
}

// Moves over bytes the file already holds; it does not grow the file. When reading, the remaining
// length shrinks with it and stops at 0, so skipping 12 with 10 left gives 0. When writing, length
// is not raised, unlike in Advance.
int ZrZarnComJob::Skip(uint32_t count) {
  if (job_ == nullptr || job_->GetData() == nullptr) return ZR_COMM_NOT_ALLOWED;
  if (uint64_t{job_->cursor} + count > static_cast<uint64_t>(job_->GetData()->GetSize())) return ZR_COMM_NOT_ALLOWED;
  job_->cursor += count;
  if (job_->jobState == ZrCS_READ) job_->length -= std::min(count, job_->length);
  job_->GetData()->Seek(static_cast<int32_t>(job_->cursor), 0, nullptr);
  return 0;
}

// ---- Parameter sets, depth modes, lock and watch requests

int ZrZarnComJob::GetData(ZrParameterSet& parameters) {
  uint32_t count = 0;
  int result = ReadDWord(count);
  // Each pair takes at least two empty strings, 12 bytes, so a count of 100 with 1000 bytes left
  // fails here (1200 > 1000) before any pair is read.
  if (result == 0) result = CheckCount(count, 2 * kEmptyStringSize);
  for (uint32_t i = 0; result == 0 && i < count; ++i) {
    ZrString name;
    ZrString value;
    result = GetData(&name, kZrTypeString, 1);
    if (result == 0) result = GetData(&value, kZrTypeString, 1);
    // Pairs are appended as they arrive, so a failure part way leaves the earlier ones in the set.
    if (result == 0) result = parameters.Append(name, value, 1);
  }
  return result;
}

// Writes the count, then name and value of each pair in index order, the order in which the reader
// appends them.
int ZrZarnComJob::PutData(ZrParameterSet& parameters) {
  const uint32_t count = parameters.GetNum();
  int result = WriteDWord(count);
  for (uint32_t i = 0; result == 0 && i < count; ++i) {
    const ZrString* name = nullptr;
    const ZrString* value = nullptr;
    result = parameters.Element(i, name, value);
    if (result == 0) result = PutData(name, kZrTypeString, 1);
    if (result == 0) result = PutData(value, kZrTypeString, 1);
  }
  return result;
}

// The width on the wire depends on the partner: an enum before kDepthWord, a word from then on.
// The caller's value changes only after a successful read.
int ZrZarnComJob::GetData(ZrDepthMode& depth) {
  if (PeerVersion() < zrpeer::kDepthWord) {
    int32_t value = 0;
    const int result = GetData(&value, kZrTypeEnum, 1);
    if (result == 0) depth = static_cast<ZrDepthMode>(value);
    return result;
  }
  uint16_t value = 0;
  const int result = ReadWord(value);
  if (result == 0) depth = static_cast<ZrDepthMode>(value);
  return result;
}

// Must choose the width by the same version test as the reader; a mismatch would shift every field
// that follows.
int ZrZarnComJob::PutData(ZrDepthMode depth) {
  if (PeerVersion() < zrpeer::kDepthWord) {
    const int32_t value = depth;
    return PutData(&value, kZrTypeEnum, 1);
  }
  return WriteWord(static_cast<uint16_t>(depth));
}

// Toward partners before 0x605 the target travels as the low word of its
// object identifier alone; read back it has no database (0xFFFF).
int ZrZarnComJob::WriteWatchTarget(const ZrRef& target) {
  if (PeerVersion() >= zrpeer::kWatchReference) return PutData(&target, kZrTypeRef, 1);
  return WriteDWord(target.id.low);
}

int ZrZarnComJob::ReadWatchTarget(ZrRef& target) {
  if (PeerVersion() >= zrpeer::kWatchReference) return GetData(&target, kZrTypeRef, 1);
  uint32_t low = 0;
  const int result = ReadDWord(low);
  if (result == 0) {
    // The target is reset first, so no field of an earlier reference survives. A low word of 1234
    // becomes the identifier (0, 1234, 0) in database 0xFFFF.
    target = ZrRef();
    target.id = ZrObjId(0, low, 0);
    target.database = 0xFFFF;
  }
  return result;
}

// Here the depth is a word at every version, so it is read directly and not through the
// ZrDepthMode overload, which would expect an enum from old partners. Only the target's form
// varies.
int ZrZarnComJob::GetData(ZrWatchSpec& watch) {
  uint16_t mode = 0;
  uint16_t depth = 0;
  int result = ReadWord(mode);
  if (result == 0) result = ReadWord(depth);
  if (result == 0) {
    // Mode and depth are stored before the target is read, so a failure on the target leaves the
    // request partly changed.
    watch.watchMode = mode;
    watch.depthMode = static_cast<ZrDepthMode>(depth);
    result = ReadWatchTarget(watch.watched);
  }
  return result;
}

int ZrZarnComJob::PutData(const ZrWatchSpec& watch) {
  int result = WriteWord(watch.watchMode);
  if (result == 0) result = WriteWord(static_cast<uint16_t>(watch.depthMode));
  if (result == 0) result = WriteWatchTarget(watch.watched);
  return result;
}

// Lock requests: the mode as a word, then the depth (an enum toward partners
// before 10, a word from 10) and, from 51 or inside the lock-and-watch
// pair, whether the lock is the user's (a char).
int ZrZarnComJob::WriteLock(const ZrLockSpec& lock, bool withUserMark) {
  int result = WriteWord(lock.GetMode());
  if (result == 0) result = PutData(lock.GetDepth());
  if (result == 0 && withUserMark) {
    const char user = lock.IsUserLock();
    result = PutData(&user, kZrTypeChar, 1);
  }
  return result;
}

// Collects the fields in locals and builds the lock only when all of them arrived, so a failed
// read leaves the caller's lock alone.
int ZrZarnComJob::ReadLock(ZrLockSpec& lock) {
  uint16_t mode = 0;
  ZrDepthMode depth = FLAT;
  char user = 0;
  int result = ReadWord(mode);
  if (result == 0) result = GetData(depth);
  // For a partner below kLockThird the mark is not read and stays 0, which yields a plain lock.
  if (result == 0 && PeerVersion() >= zrpeer::kLockThird) result = GetData(&user, kZrTypeChar, 1);
  if (result == 0) lock = user != 0 ? ZrUserLockSpec::Make(mode, depth) : ZrLockSpec(mode, depth);
  return result;
}

int ZrZarnComJob::GetData(ZrLockSpec& lock) { return ReadLock(lock); }

int ZrZarnComJob::PutData(const ZrLockSpec& lock) {
  return WriteLock(lock, PeerVersion() >= zrpeer::kLockThird);
}

// The pair: a flags byte, bit 0 a lock request follows, bit 1 a watch request.
// The lock request carries its user mark at every version; it is read from 51
// on. The reader fills the requests the caller provides.
int ZrZarnComJob::GetData(ZrLockSpec*& lock, ZrWatchSpec*& watch) {
  unsigned char flags = 0;
  int result = ReadByte(flags);
  if (result != 0) return result;
  // The pointers work both ways: on entry they name storage to fill, on return null says the
  // request was not sent. Flags of 2 set lock to null and read only the watch; a set bit without
  // storage to fill is a protocol error.
  if ((flags & 0x1) == 0) lock = nullptr;
  else if (lock == nullptr) return ZR_COMM_PROTOCOL;
  else result = ReadLock(*lock);
  if (result != 0) return result;
  if ((flags & 0x2) == 0) {
    watch = nullptr;
    return 0;
  }
  if (watch == nullptr) return ZR_COMM_PROTOCOL;
  return GetData(*watch);
}

// A null pointer means the request is absent. Both present give flags of 3, and the lock goes
// first because the reader takes them in that order.
int ZrZarnComJob::PutData(const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  const unsigned char flags = (lock != nullptr ? 0x1 : 0x0) | (watch != nullptr ? 0x2 : 0x0);
  int result = WriteByte(flags);
  if (result == 0 && lock != nullptr) result = WriteLock(*lock, true);
  if (result == 0 && watch != nullptr) result = PutData(*watch);
  return result;
}

// ---- Client ids, dictionary version information

int ZrZarnComJob::GetDataCID(ZrClientId& id) {
  uint32_t first = 0;
  // Partners below kClientIdFirst send only the transaction, and the first part then stays 0.
  uint32_t transaction = 0;
  int result = 0;
  if (PeerVersion() >= zrpeer::kClientIdFirst) result = ReadDWord(first);
  if (result == 0) result = ReadDWord(transaction);
  if (result == 0) id = ZrClientId(first, transaction);
  return result;
}

int ZrZarnComJob::PutDataCID(const ZrClientId& id) {
  int result = 0;
  if (PeerVersion() >= zrpeer::kClientIdFirst) result = WriteDWord(id.GetFirst());
  if (result == 0) result = WriteDWord(id.GetTransaction());
  return result;
}

// The words travel first, third, second; then both date-times.
int ZrZarnComJob::GetDataDictVersInfo(ZrDictVersInfo& info) {
  // Fields go straight into the caller's structure, so those read before a failure keep their new
  // values.
  int result = ReadWord(info.version1);
  if (result == 0) result = ReadWord(info.version3);
  if (result == 0) result = ReadWord(info.version2);
  if (result == 0) result = GetData(&info.time1, kZrTypeDateTime, 1);
  if (result == 0) result = GetData(&info.time2, kZrTypeDateTime, 1);
  return result;
}

// Keeps the reader's order of words, 1, 3, 2. All three have the same width, so swapping two would
// raise no error and only mix up the versions.
int ZrZarnComJob::PutDataDictVersInfo(const ZrDictVersInfo& info) {
  int result = WriteWord(info.version1);
  if (result == 0) result = WriteWord(info.version3);
  if (result == 0) result = WriteWord(info.version2);
  if (result == 0) result = PutData(&info.time1, kZrTypeDateTime, 1);
  if (result == 0) result = PutData(&info.time2, kZrTypeDateTime, 1);
  return result;
}

// ---- Memory files

// Copies the body's next `count` bytes into the file at `position`.
int ZrZarnComJob::CopyOut(MemFile& file, uint32_t count, uint32_t position) {
  const int result = CanRead(count);
  if (result != 0) return result;
  return CopyOutReadable(file, count, position);
}

int ZrZarnComJob::CopyOutReadable(MemFile& file, uint32_t count, uint32_t position) {
  if (count == 0) return 0;
  uint32_t want = count;
  const unsigned char* source = job_->GetData()->GetPtr(static_cast<int32_t>(job_->cursor), &want);
  if (source == nullptr || position > static_cast<uint32_t>(INT32_MAX) - count) return ZR_COMM_DATA_LOST;
  // The file only takes the copy's end as its size: room made for it
  // before (a buffer's ReserveData) is kept, not refitted.
  const auto end = static_cast<int32_t>(position + count);
  uint32_t room = count;
  unsigned char* target = end <= file.GetSize() || file.SizeSetDontShrink(end) == 0
                              ? file.GetPtr(static_cast<int32_t>(position), &room)
                              : nullptr;
  if (target == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  std::memmove(target, source, count);
  Advance(count);
  return 0;
}

// Reads a count and copies that many bytes into the file at position. The caller's length is set
// only on success.
int ZrZarnComJob::GetDataMf(MemFile& file, uint32_t& length, uint32_t position) {
  uint32_t count = 0;
  int result = ReadDWord(count);
  if (result == 0) result = CheckCount(count, 1);
  if (result == 0) result = CopyOut(file, count, position);
  if (result == 0) length = count;
  return result;
}

int ZrZarnComJob::PutDataMf(MemFile& file, uint32_t length, uint32_t position) {
  int result = CanWrite();
  if (result != 0) return result;
  uint32_t want = length;
  // The source is looked up before the count is written, so an unavailable range fails without
  // leaving a count in the body that no bytes follow.
  const unsigned char* source =
      length == 0 ? nullptr : file.GetPtr(static_cast<int32_t>(std::min<uint32_t>(position, INT32_MAX)), &want);
  if (length != 0 && source == nullptr) return ZR_COMM_NOT_ALLOWED;
  result = WriteDWord(length);
  if (result == 0) result = PutData(source, length);
  return result;
}

// Gets the same data as GetDataMf at position 0, but swaps the files instead of copying when the
// data is all that is left. The target must be empty, because the swap hands its contents to the
// job.
int ZrZarnComJob::StealDataMf(MemFile& file, uint32_t& length) {
  if (file.GetSize() != 0) return ZR_COMM_NOT_IN_CONTEXT;
  uint32_t count = 0;
  int result = ReadDWord(count);
  if (result == 0) result = CheckCount(count, 1);
  if (result != 0) return result;
  // Only a count equal to the remaining length may take the file; otherwise later fields would
  // vanish with it, so the bytes are copied.
  if (count == 0 || count != job_->length) {
    result = CopyOut(file, count, 0);
    if (result == 0) length = count;
    return result;
  }
  // The bytes are the rest of the job: take the job's memory file and drop
  // what lies before them.
  MemFile* data = job_->GetData();
  data->Exchange(&file);
  // Must run before the cursor is reset, as the cursor tells how much precedes the data. With the
  // cursor at 20 and 500 bytes left in a file of 520, the first 20 go and the caller holds exactly
  // 500.
  file.Delete(0, job_->cursor);
  file.Seek(0, 0, nullptr);
  length = count;
  // The job now has the empty file, so its cursor and length must be zero too; a later read of one
  // byte or more then fails with a protocol error.
  job_->cursor = 0;
  job_->length = 0;
  return 0;
}

// ---- Raw buffers and encryption

int ZrZarnComJob::GetRawBuffer(ZrRawBuffer& buffer) {
  uint32_t count = 0;
  int result = ReadDWord(count);
  if (result == 0) result = CheckCount(count, 1);
  if (result != 0 || count == 0) return result;
  // The capacity asked for cannot exceed the bytes left in the body, because CheckCount came
  // first.
  result = buffer.EnsureCapacity(count);
  if (result == 0) result = GetData(buffer.GetBuf(), count);
  return result;
}

int ZrZarnComJob::PutRawBuffer(const ZrRawBuffer& buffer) {
  int result = WriteDWord(buffer.GetBufLen());
  if (result == 0 && buffer.GetBufLen() != 0) result = PutData(buffer.GetBuf(), buffer.GetBufLen());
  return result;
}

// The key's length, then its bytes as a raw buffer. A key length beyond its
// bytes would let later users read past them: a protocol error.
int ZrZarnComJob::GetEncryptionKey(ZrEncryptionKey& key) {
  uint32_t keyLength = 0;
  uint32_t count = 0;
  int result = ReadDWord(keyLength);
  if (result == 0) result = ReadDWord(count);
  if (result == 0) result = CheckCount(count, 1);
  // CheckCount compares only with the claimed length. The bytes are taken by pointer below, so
  // CanRead must also confirm that the file holds them.
  if (result == 0) result = CanRead(count);
  if (result != 0) return result;
  if (keyLength > count) return ZR_COMM_PROTOCOL;
  // Set before the key bytes go in, so the buffer is already marked for wiping when it receives
  // them.
  key.GetRawBufferRef().SetWipe(true);
  uint32_t want = count;
  const unsigned char* source =
      count == 0 ? nullptr : job_->GetData()->GetPtr(static_cast<int32_t>(job_->cursor), &want);
  result = key.Set(source, count);
  if (result != 0) return result;
  // The key may be shorter than its buffer: a length of 5 with 8 bytes is valid and keeps 5 as the
  // length. This follows Set so that the length from the wire is the one that stays.
  key.GetKeyLenRef() = keyLength;
  Advance(count);
  return 0;
}

// Puts two lengths before the bytes, the key's own and the buffer's, as GetEncryptionKey expects.
// The cast only serves to reach GetRawBufferRef; the buffer is passed on as const.
int ZrZarnComJob::PutEncryptionKey(const ZrEncryptionKey& key) {
  int result = WriteDWord(key.GetLength());
  if (result == 0) result = PutRawBuffer(const_cast<ZrEncryptionKey&>(key).GetRawBufferRef());
  return result;
}

// One description after its presence byte: module, type, key, the
// parameter set behind its own presence byte, the flags word.
int ZrZarnComJob::ReadOneDesc(ZrEncryptionDesc& desc) {
  ZrString module;
  ZrString type;
  ZrEncryptionKey key;
  key.GetRawBufferRef().SetWipe(true);
  unsigned char hasSet = 0;
  uint16_t flags = 0;
  std::unique_ptr<ZrParameterSet> parameters;
  int result = GetData(&module, kZrTypeString, 1);
  if (result == 0) result = GetData(&type, kZrTypeString, 1);
  if (result == 0) result = GetEncryptionKey(key);
  if (result == 0) result = ReadByte(hasSet);
  if (result == 0 && hasSet != 0) {
    parameters.reset(new (std::nothrow) ZrParameterSet());
    result = parameters != nullptr ? GetData(*parameters) : ERR_ZR_OUT_OF_MEMORY;
  }
  if (result == 0) result = ReadWord(flags);
  if (result != 0) return result;
  // The peer names the module that will make the cipher: only as a module
  // code, never as a file or path of its choosing.
  if (!ZrPeerEncryptionModule(module)) return ERR_ZR_COULD_NOT_LOAD_MODULE;
  desc = ZrEncryptionDesc(module, type, key.GetBuffer(), key.GetLength(), nullptr);
  desc.SetParameterSet(parameters.release());
  desc.SetFlags(flags);
  return 0;
}

// The chain is read in a loop, at most kMaxDescChain descriptions.
int ZrZarnComJob::ReadDescChain(ZrEncryptionDesc& first) {
  ZrEncryptionDesc* current = nullptr;
  for (int count = 0;; ++count) {
    unsigned char present = 0;
    int result = ReadByte(present);
    if (result != 0 || present == 0) return result;
    // Tested after the presence byte, so a chain of exactly kMaxDescChain descriptions may still
    // end with its zero byte; one more description is refused.
    if (count == kMaxDescChain) return ZR_COMM_PROTOCOL;
    if (current == nullptr) {
      result = ReadOneDesc(first);
      current = &first;
    } else {
      auto* next = new (std::nothrow) ZrEncryptionDesc();
      if (next == nullptr) return ERR_ZR_OUT_OF_MEMORY;
      // The new description is linked before it is read, so it stays reachable from first if
      // reading it fails.
      current->SetNext(next);
      current = next;
      result = ReadOneDesc(*current);
    }
    if (result != 0) return result;
  }
}

// Resets the caller's description first, so a lone zero presence byte yields an empty one and not
// leftovers.
int ZrZarnComJob::GetEncryptionDesc(ZrEncryptionDesc& desc) {
  desc = ZrEncryptionDesc();
  return ReadDescChain(desc);
}

// Writes a 1 before each description and a 0 after the last, so a null desc is sent as a single
// zero byte. No limit is applied here, but ReadDescChain refuses more than kMaxDescChain.
int ZrZarnComJob::PutEncryptionDesc(const ZrEncryptionDesc* desc) {
  int result = 0;
  for (const ZrEncryptionDesc* d = desc; result == 0 && d != nullptr; d = d->GetNext()) {
    result = WriteByte(1);
    if (result == 0) result = PutData(&d->GetModule(), kZrTypeString, 1);
    if (result == 0) result = PutData(&d->GetType(), kZrTypeString, 1);
    if (result == 0) result = PutEncryptionKey(d->GetKey());
    ZrParameterSet* parameters = const_cast<ZrParameterSet*>(d->GetParameterSet());
    if (result == 0) result = WriteByte(parameters != nullptr ? 1 : 0);
    if (result == 0 && parameters != nullptr) result = PutData(*parameters);
    if (result == 0) result = WriteWord(static_cast<uint16_t>(d->GetFlags()));
  }
  if (result == 0) result = WriteByte(0);
  return result;
}

// ---- Index data streams: a word (2 a stream follows, 0 none), the count of
// pieces, per piece its size and bytes. The reader makes a multiple-key
// stream that owns copies of its pieces.

namespace {

const uint16_t kStreamFollows = 2;
const uint16_t kNoStream = 0;
// A piece is at least its size word.
const uint32_t kPieceMinimum = 4;

}  // namespace

// The caller's pointer is null unless the whole stream was read. The stream is held in made until
// then, so an error in any piece frees it together with the pieces before it.
int ZrZarnComJob::GetDataStream(ZrIndexDataStream*& stream) {
  stream = nullptr;
  uint16_t marker = 0;
  int result = ReadWord(marker);
  if (result != 0 || marker == kNoStream) return result;
  if (marker != kStreamFollows) return ZR_COMM_PROTOCOL;
  uint32_t count = 0;
  result = ReadDWord(count);
  // Ten pieces need at least 40 bytes for their size words alone, so a larger claim fails before
  // the stream is made.
  if (result == 0) result = CheckCount(count, kPieceMinimum);
  if (result != 0) return result;
  std::unique_ptr<ZrMultipleIndexDataStream> made(new (std::nothrow) ZrMultipleIndexDataStream(1));
  if (made == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t size = 0;
    result = ReadDWord(size);
    if (result == 0) result = CheckCount(size, 1);
    // The piece is taken by pointer from the job's file, so its bytes must be confirmed here. An
    // empty piece passes and is appended as null with size 0.
    if (result == 0) result = CanRead(size);
    if (result != 0) return result;
    uint32_t want = size;
    void* piece = size == 0 ? nullptr : job_->GetData()->GetPtr(static_cast<int32_t>(job_->cursor), &want);
    if (size != 0 && piece == nullptr) return ZR_COMM_DATA_LOST;
    result = made->Append(piece, size);
    if (result != 0) return result;
    // The cursor moves only after Append has taken the piece, leaving it at the next size word.
    Advance(size);
  }
  stream = made.release();
  return 0;
}

// A null stream is just the word 0, which the reader returns as null. A stream without pieces is
// different: it sends the word 2 and a count of 0.
int ZrZarnComJob::PutDataStream(ZrIndexDataStream* stream) {
  int result = WriteWord(stream != nullptr ? kStreamFollows : kNoStream);
  if (result != 0 || stream == nullptr) return result;
  const uint32_t count = stream->GetCount();
  result = WriteDWord(count);
  for (uint32_t i = 0; result == 0 && i < count; ++i) {
    void* data = nullptr;
    uint32_t size = 0;
    result = stream->Get(data, size, i);
    if (result != 0) break;
    result = WriteDWord(size);
    if (result == 0 && size != 0) result = PutData(data, size);
  }
  return result;
}

// ---- Lists: the count, then each element through StreamW / StreamR

// A basic value takes its fixed size (an empty string 6 bytes); the records
// that a list reads into itself take the sum of their fields.
uint32_t ZrZarnComJob::ElementMinimum(unsigned short kind) const {
  // The sums give 24 bytes for a record identifier, 43 for a process info item and 22 for seal
  // data. They must not exceed the smallest real encoding, or CheckCount would refuse valid lists;
  // a value too low only weakens the check.
  const uint32_t dword = 4, word = 2, ref = 14, dateTime = 7, seal = 6;
  if (kind < 256) {
    const char type = static_cast<char>(kind);
    if (typeMgr_->IsFixed(type)) return typeMgr_->Descriptor(type)->nullSize(1);
    return kind == kZrTypeString ? kEmptyStringSize : 1;
  }
  switch (kind) {
    case zrstream::kRecordIdentifier: return dword + word + ref + dword;
    case zrstream::kProcessInfoItem: return word + 4 * dword + dateTime + 3 * kEmptyStringSize;
    case zrstream::kSealVerifyData: return ref + seal + word;
    default: return 1;
  }
}

// Appends to whatever the list already holds. Basic kinds, below 256, are read into slots prepared
// here; for other kinds StreamR gets the list itself and adds the element.
int ZrZarnComJob::GetDataLList(ZrLList& list, unsigned short kind) {
  uint32_t count = 0;
  int result = ReadDWord(count);
  if (result != 0) return result;
  const bool basic = kind < 256;
  // A basic element is read into its slot, which must hold the value.
  if (basic && list.GetElementSize() < typeMgr_->MemLenGet(static_cast<char>(kind), 1)) return ERR_ZR_ILLEGAL_CALL;
  result = CheckCount(count, ElementMinimum(kind));
  if (result != 0) return result;
  // Room for all basic elements is made once, on top of the existing ones, and only after the
  // count was checked against the bytes left.
  if (basic && count != 0 && list.SizeSet(list.GetCount() + count) != 0) return ERR_ZR_OUT_OF_MEMORY;
  for (uint32_t i = 0; result == 0 && i < count; ++i) {
    if (!basic) {
      result = StreamR(kind, &list, nullptr);
      continue;
    }
    void* slot = list.PrepareInsert(list.GetCount());
    if (slot == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    ZrTypeConstructFunc construct = typeMgr_->ConstructorPtrGet(static_cast<char>(kind));
    // A slot is raw storage, and types with a constructor, if the manager has one for this kind,
    // must be set up before StreamR reads a value into them.
    if (construct != nullptr) construct(slot, 1, 0);
    result = StreamR(kind, slot, nullptr);
  }
  return result;
}

// Needs no split between basic and record kinds, since StreamW gets a pointer to the element in
// both cases. The kind is not sent, so the reader must be called with the same one.
int ZrZarnComJob::PutDataLList(ZrLList& list, unsigned short kind) {
  const uint32_t count = list.GetCount();
  int result = WriteDWord(count);
  for (uint32_t i = 0; result == 0 && i < count; ++i) result = StreamW(kind, list.Element(i), nullptr);
  return result;
}
