// ZrBlob and its body: the block rules of set, allocate and resize, the
// editing operations, the ordering, and the type-table routines of type 18
// (image, compare, hash, translate, memory). Every new block is made before
// the old one is freed, so the bytes given may lie in the blob itself.
#include "zrblob.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "zrerrcodes.h"
#include "zrimage.h"
#include "zrmemfile.h"
#include "zrmemory.h"
#include "zrport.h"
#include "zrstring.h"
#include "zrtypearray.h"
#include "zrtypeimage.h"

namespace {

const int32_t kReuseSlack = 128;      // set keeps a block that is at most this much larger
const int32_t kNotFound = 0xFFFF;     // Search without a match
const uint32_t kHashMultiplier = 1103515245u;
const uint32_t kNumberTextSize = 512;  // printed numbers and number texts read back

bool InMemory(unsigned char format) { return (format & kZrFormatInMemory) != 0; }

int32_t ReadWord(const unsigned char* at, unsigned char format) {
  int32_t value = 0;
  LongStore(&value, at, format, 1);
  return value;
}

void WriteWord(unsigned char* at, int32_t value, unsigned char format) {
  LongStore(at, &value, format, 1);
}

uint32_t BodyBytes(int32_t length) { return length > 0 ? static_cast<uint32_t>(length) : 0; }

}  // namespace

// ---- ZrBlobData

char* ZrBlobData::NewBlock(int32_t n) {
  char* block = static_cast<char*>(zrport::Allocate(static_cast<size_t>(n)));
  if (block == nullptr) ZrCallMemoryHandler(static_cast<unsigned long>(n));
  return block;
}

void ZrBlobData::Clear() {
  bytes_ = nullptr;
  length_ = 0;
}

void ZrBlobData::Set(const void* p, int32_t n) {
  if (n < 0) n = 0;
  if (n > kZrBlobMaxLength) return;
  if (bytes_ != nullptr && n <= length_ && n + kReuseSlack >= length_) {
    if (n > 0) std::memmove(bytes_, p, static_cast<size_t>(n));
    length_ = n;
    return;
  }
  char* block = nullptr;
  if (n > 0) {
    block = NewBlock(n);
    if (block != nullptr) std::memcpy(block, p, static_cast<size_t>(n));
  }
  zrport::Free(bytes_);
  bytes_ = block;
  length_ = block != nullptr ? n : 0;
}

void ZrBlobData::Allocate(int32_t n) {
  if (n > kZrBlobMaxLength) return;
  zrport::Free(bytes_);
  Clear();
  if (n <= 0) return;
  bytes_ = NewBlock(n);
  if (bytes_ != nullptr) length_ = n;
}

void ZrBlobData::Resize(int32_t n) {
  if (n <= 0) {
    Destroy();
    return;
  }
  if (n > kZrBlobMaxLength) return;
  if (n > length_) {
    char* block = NewBlock(n);
    if (block == nullptr) {
      Destroy();
      return;
    }
    if (length_ > 0) std::memcpy(block, bytes_, static_cast<size_t>(length_));
    zrport::Free(bytes_);
    bytes_ = block;
  }
  length_ = n;
}

void ZrBlobData::Destroy() {
  zrport::Free(bytes_);
  Clear();
}

// ---- ZrBlob: construction

ZrBlobData* ZrBlob::NewBody() {
  ZrBlobData* body = new (std::nothrow) ZrBlobData;
  if (body == nullptr) ZrCallMemoryHandler(sizeof(ZrBlobData));
  return body;
}

ZrBlob::ZrBlob() : body_(NewBody()) {}

ZrBlob::ZrBlob(long n) : body_(NewBody()) {
  if (body_ != nullptr && n > 0 && n <= kZrBlobMaxLength) body_->Allocate(static_cast<int32_t>(n));
}

ZrBlob::ZrBlob(const void* p, int32_t n) : body_(NewBody()) {
  if (body_ != nullptr) body_->Set(p, n);
}

ZrBlob::ZrBlob(const ZrBlob& b) : body_(nullptr) {
  if (b.body_ == nullptr) return;
  body_ = NewBody();
  if (body_ != nullptr) body_->Set(b.body_->Bytes(), b.body_->Length());
}

ZrBlob& ZrBlob::operator=(const ZrBlob& b) {
  if (&b == this) return *this;
  if (b.body_ == nullptr) {
    SetNullValue();
  } else if (body_ == nullptr) {
    body_ = NewBody();
    if (body_ != nullptr) body_->Set(b.body_->Bytes(), b.body_->Length());
  } else {
    body_->Set(b.body_->Bytes(), b.body_->Length());
  }
  return *this;
}

ZrBlob::~ZrBlob() { delete body_; }

void ZrBlob::Destroy(ZrBlob& other) {
  if (&other == this) return;
  delete body_;
  body_ = other.body_;
  other.body_ = body_ != nullptr ? NewBody() : nullptr;
}

int ZrBlob::SetNullValue() {
  delete body_;
  body_ = nullptr;
  return 0;
}

// ---- Access and editing

int32_t ZrBlob::Length() const { return body_ != nullptr ? body_->Length() : 0; }

// Negative offsets and lengths would point outside the bytes: none.
char* ZrBlob::Seek(int32_t pos, int32_t n) const {
  if (body_ == nullptr || n <= 0 || pos < 0) return nullptr;
  if (int64_t{pos} + n > Length()) return nullptr;
  return body_->Bytes() + pos;
}

ZrBlob& ZrBlob::Append(const void* p, int32_t n) {
  if (n <= 0) return *this;
  if (body_ == nullptr) return SetTo(p, n);
  const int32_t length = Length();
  if (int64_t{length} + n > kZrBlobMaxLength) return *this;
  ZrBlobData* grown = NewBody();
  if (grown == nullptr) return *this;
  grown->Allocate(length + n);
  if (grown->Bytes() != nullptr) {
    if (length > 0) std::memcpy(grown->Bytes(), body_->Bytes(), static_cast<size_t>(length));
    std::memcpy(grown->Bytes() + length, p, static_cast<size_t>(n));
  }
  delete body_;
  body_ = grown;
  return *this;
}

ZrBlob& ZrBlob::Append(const ZrBlob& b) {
  if (b.Length() > 0) Append(b.body_->Bytes(), b.Length());
  return *this;
}

ZrBlob& ZrBlob::Expand(int32_t n) {
  if (n < 0) n = 0;
  if (n > kZrBlobMaxLength) return *this;
  ZrBlobData* expanded = NewBody();
  if (expanded == nullptr) return *this;
  expanded->Allocate(n);
  const int32_t kept = std::min(n, Length());
  if (kept > 0 && expanded->Bytes() != nullptr)
    std::memcpy(expanded->Bytes(), body_->Bytes(), static_cast<size_t>(kept));
  delete body_;
  body_ = expanded;
  return *this;
}

void ZrBlob::Resize(uint32_t n) {
  const int32_t length = static_cast<int32_t>(n) < 0 ? 0 : static_cast<int32_t>(n);
  if (body_ == nullptr) {
    body_ = NewBody();
    if (body_ != nullptr) body_->Allocate(length);
    return;
  }
  body_->Resize(length);
}

ZrBlob& ZrBlob::SetTo(const void* p, int32_t n) {
  if (body_ == nullptr) body_ = NewBody();
  if (body_ != nullptr) body_->Set(p, n);
  return *this;
}

ZrBlob& ZrBlob::Cut(int32_t pos, int32_t n) {
  const int32_t length = Length();
  if (body_ == nullptr || pos < 0 || pos > length || n <= 0) return *this;
  n = std::min(n, length - pos);
  const int32_t rest = length - n;
  if (rest == 0) {
    body_->Destroy();
    return *this;
  }
  ZrBlobData* cut = NewBody();
  if (cut == nullptr) return *this;
  cut->Allocate(rest);
  if (cut->Bytes() != nullptr) {
    std::memcpy(cut->Bytes(), body_->Bytes(), static_cast<size_t>(pos));
    std::memcpy(cut->Bytes() + pos, body_->Bytes() + pos + n, static_cast<size_t>(rest - pos));
  }
  delete body_;
  body_ = cut;
  return *this;
}

// A null blob gives a null blob; an offset outside the bytes or a length
// that is not positive gives an empty blob.
ZrBlob ZrBlob::CopyFrom(int32_t pos, int32_t n) const {
  ZrBlob copy;
  if (body_ == nullptr) {
    copy.SetNullValue();
    return copy;
  }
  const int32_t length = Length();
  if (pos < 0 || pos > length || n <= 0) return copy;
  n = std::min(n, length - pos);
  if (pos == 0 && n == length) return *this;
  copy.SetTo(body_->Bytes() + pos, n);
  return copy;
}

ZrBlob& ZrBlob::CopyTo(const ZrBlob& source, int32_t pos, int32_t n) {
  const int32_t length = Length();
  if (body_ == nullptr || pos < 0 || pos > length || n <= 0) return *this;
  n = std::min({n, length - pos, source.Length()});
  if (n > 0) std::memmove(body_->Bytes() + pos, source.body_->Bytes(), static_cast<size_t>(n));
  return *this;
}

int32_t ZrBlob::Search(const ZrBlob& pattern) const {
  if (body_ == nullptr) return kNotFound;
  const int32_t length = Length();
  const int32_t patternLength = pattern.Length();
  for (int32_t i = 0; i + patternLength <= length; ++i) {
    if (patternLength == 0 ||
        std::memcmp(body_->Bytes() + i, pattern.body_->Bytes(), static_cast<size_t>(patternLength)) == 0)
      return i;
  }
  return kNotFound;
}

int ZrBlob::operator==(const ZrBlob& b) const { return (*this != b) == 0; }

int ZrBlob::operator!=(const ZrBlob& b) const {
  if (body_ == nullptr || b.body_ == nullptr) {
    if (body_ == b.body_) return 0;
    return body_ == nullptr ? -2 : 2;
  }
  const int32_t length = Length();
  const int32_t otherLength = b.Length();
  const int32_t common = std::min(length, otherLength);
  if (common > 0) {
    const int order = std::memcmp(body_->Bytes(), b.body_->Bytes(), static_cast<size_t>(common));
    if (order != 0) return order < 0 ? -1 : 1;
  }
  if (length == otherLength) return 0;
  return length < otherLength ? -1 : 1;
}

// ---- The type manager's conversions

void ZrBlob::SetText(const char* text) {
  if (text == nullptr) return;
  const size_t length = std::strlen(text) + 1;
  if (length <= static_cast<size_t>(kZrBlobMaxLength)) SetTo(text, static_cast<int32_t>(length));
}

ZrBlob::ZrBlob(int value) : body_(NewBody()) {
  char text[kNumberTextSize];
  std::snprintf(text, sizeof text, "%d", value);
  SetText(text);
}

ZrBlob::ZrBlob(short value) : body_(NewBody()) {
  char text[kNumberTextSize];
  std::snprintf(text, sizeof text, "%hd", value);
  SetText(text);
}

ZrBlob::ZrBlob(unsigned long value) : body_(NewBody()) {
  char text[kNumberTextSize];
  std::snprintf(text, sizeof text, "%lu", value);
  SetText(text);
}

ZrBlob::ZrBlob(double value) : body_(NewBody()) {
  char text[kNumberTextSize];
  std::snprintf(text, sizeof text, "%lf", value);
  SetText(text);
}

ZrBlob::ZrBlob(const char* text) : body_(NewBody()) { SetText(text); }

ZrBlob::ZrBlob(const ZrString& s) : body_(nullptr) {
  if (s.IsNullValue()) return;
  body_ = NewBody();
  if (body_ != nullptr && s.GetSize() > 0) body_->Set(s.StrGet(), s.GetSize());
}

ZrBlob& ZrBlob::operator=(const char* image) {
  SetNullValue();
  if (image == nullptr) return *this;
  const int32_t length = ReadWord(reinterpret_cast<const unsigned char*>(image), kZrFormatNative);
  if (length >= 0) SetTo(image + kZrBlobEntryBytes, length);
  return *this;
}

// The bytes need not end in a zero byte: they are read from a terminated
// copy, cut to the buffer.
void ZrBlob::ReadText(char* buffer, uint32_t size) const {
  const uint32_t length = std::min(BodyBytes(Length()), size - 1);
  if (length > 0) std::memcpy(buffer, body_->Bytes(), length);
  buffer[length] = '\0';
}

ZrBlob::operator int() const {
  char text[kNumberTextSize];
  ReadText(text, sizeof text);
  return std::atoi(text);
}

ZrBlob::operator short() const {
  char text[kNumberTextSize];
  ReadText(text, sizeof text);
  return static_cast<short>(std::atoi(text));
}

ZrBlob::operator long() const {
  char text[kNumberTextSize];
  ReadText(text, sizeof text);
  return std::atol(text);
}

ZrBlob::operator double() const {
  char text[kNumberTextSize];
  ReadText(text, sizeof text);
  return std::atof(text);
}

// ---- Type-table routines

void* BlobCreate(uint32_t count) { return ZrTypeArray<ZrBlob>::Create(count); }

int BlobDelete(void* values, uint32_t count) { return ZrTypeArray<ZrBlob>::Delete(values, count); }

namespace {

// 4 + the total of the image of count blobs, 0 when that passes INT32_MAX.
uint32_t ImageSize(const ZrBlob* blobs, uint32_t count) {
  uint64_t size = kZrBlobImageHeader;
  for (uint32_t i = 0; i < count; ++i) {
    size += kZrBlobEntryHeader + BodyBytes(blobs[i].Length());
    if (size > INT32_MAX) return 0;
  }
  return static_cast<uint32_t>(size);
}

}  // namespace

uint32_t BlobStore(void* image, const void* blobs, unsigned char format, uint32_t count) {
  auto* to = static_cast<unsigned char*>(image);
  const auto* from = static_cast<const ZrBlob*>(blobs);
  if (ImageSize(from, count) == 0) return 0;
  uint32_t total = 0;
  unsigned char* entry = to + kZrBlobImageFirst;
  for (uint32_t i = 0; i < count; ++i) {
    const ZrBlob& blob = from[i];
    const int32_t length = blob.IsNullValue() ? kZrBlobNullLength : blob.Length();
    WriteWord(entry + kZrBlobEntryLength, length, format);
    const uint32_t bytes = BodyBytes(length);
    if (bytes > 0) std::memcpy(entry + kZrBlobEntryBytes, blob.Seek(0, length), bytes);
    entry += kZrBlobEntryHeader + bytes;
    total += kZrBlobEntryHeader + bytes;
  }
  WriteWord(to + kZrBlobImageTotal, static_cast<int32_t>(total), format);
  return kZrBlobImageHeader + total;
}

uint32_t BlobLoad(void* blobs, const void* image, unsigned char format, uint32_t count) {
  const auto* from = static_cast<const unsigned char*>(image);
  auto* to = static_cast<ZrBlob*>(blobs);
  const uint32_t total = static_cast<uint32_t>(ReadWord(from + kZrBlobImageTotal, format));
  const unsigned char* entry = from + kZrBlobImageFirst;
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t length = ReadWord(entry + kZrBlobEntryLength, format);
    if (length == kZrBlobNullLength) {
      to[i].SetNullValue();
    } else {
      to[i].SetTo(entry + kZrBlobEntryBytes, std::max(length, 0));
    }
    entry += kZrBlobEntryHeader + BodyBytes(length);
  }
  return kZrBlobImageHeader + total;
}

int32_t BlobLoadBounded(void* blobs, const void* image, uint32_t available, unsigned char format,
                        uint32_t count) {
  const auto* from = static_cast<const unsigned char*>(image);
  auto* to = static_cast<ZrBlob*>(blobs);
  const int32_t corrupted = ERR_ZR_VALUE_CORRUPTED;
  if (available < kZrBlobImageHeader) {
    if (count > 0) to[0].SetNullValue();
    return corrupted;
  }
  const int32_t total = ReadWord(from + kZrBlobImageTotal, format);
  if (total < 0 || static_cast<uint32_t>(total) > available - kZrBlobImageHeader) {
    if (count > 0) to[0].SetNullValue();
    return corrupted;
  }
  uint32_t left = static_cast<uint32_t>(total);
  const unsigned char* entry = from + kZrBlobImageFirst;
  for (uint32_t i = 0; i < count; ++i) {
    if (left < kZrBlobEntryHeader) {
      to[i].SetNullValue();
      return corrupted;
    }
    const int32_t length = ReadWord(entry + kZrBlobEntryLength, format);
    if (length < kZrBlobNullLength || BodyBytes(length) > left - kZrBlobEntryHeader) {
      to[i].SetNullValue();
      return corrupted;
    }
    if (length == kZrBlobNullLength) {
      to[i].SetNullValue();
    } else {
      to[i].SetTo(entry + kZrBlobEntryBytes, length);
    }
    entry += kZrBlobEntryHeader + BodyBytes(length);
    left -= kZrBlobEntryHeader + BodyBytes(length);
  }
  return static_cast<int32_t>(kZrBlobImageHeader + static_cast<uint32_t>(total));
}

uint32_t BlobNullSizeGet(uint32_t) { return kZrBlobImageHeader; }

uint32_t BlobSizeGet(const void* data, unsigned char where, unsigned char format, uint32_t count) {
  if (InMemory(where)) return ImageSize(static_cast<const ZrBlob*>(data), count);
  const int32_t total = ReadWord(static_cast<const unsigned char*>(data), format);
  return kZrBlobImageHeader + BodyBytes(total);
}

uint32_t BlobSizeGetFromMemFile(MemFile* file, unsigned char format, uint32_t) {
  uint32_t length = kZrBlobImageHeader;
  const unsigned char* at = file->GetPtr(file->GetPosition(), &length);
  if (at == nullptr) return 0;
  return kZrBlobImageHeader + BodyBytes(ReadWord(at, format));
}

// Images: each side has len - 4 bytes behind its total (its own total when
// len is 0); a length word or a body is never read past what is left.
int32_t BlobCompare(unsigned char format, uint32_t len1, const void* data1, uint32_t len2,
                    const void* data2, unsigned short, uint32_t count, int& status) {
  status = 0;
  int32_t result = 0;
  if ((format & kZrFormatIntOrderMask) == kZrFormatInMemory) {
    const auto* first = static_cast<const ZrBlob*>(data1);
    const auto* second = static_cast<const ZrBlob*>(data2);
    for (uint32_t i = 0; i < count && result == 0; ++i) result = first[i] != second[i];
    return result;
  }
  struct Side {
    const unsigned char* at;
    uint32_t left;
  };
  auto open = [format](const void* data, uint32_t len) {
    const auto* image = static_cast<const unsigned char*>(data);
    uint32_t left = 0;
    if (len == 0) {
      left = BodyBytes(ReadWord(image + kZrBlobImageTotal, format));
    } else if (len > kZrBlobImageHeader) {
      left = len - kZrBlobImageHeader;
    }
    return Side{image + kZrBlobImageFirst, left};
  };
  Side a = open(data1, len1);
  Side b = open(data2, len2);
  for (uint32_t i = 0; i < count && result == 0; ++i) {
    if (a.left < kZrBlobEntryHeader || b.left < kZrBlobEntryHeader) break;
    const int32_t lengthA = ReadWord(a.at + kZrBlobEntryLength, format);
    const int32_t lengthB = ReadWord(b.at + kZrBlobEntryLength, format);
    const uint32_t bytesA = std::min(BodyBytes(lengthA), a.left - kZrBlobEntryHeader);
    const uint32_t bytesB = std::min(BodyBytes(lengthB), b.left - kZrBlobEntryHeader);
    const bool nullA = lengthA == kZrBlobNullLength;
    const bool nullB = lengthB == kZrBlobNullLength;
    if (nullA || nullB) {
      result = nullA && nullB ? 0 : nullA ? -2 : 2;
    } else {
      const uint32_t common = std::min(bytesA, bytesB);
      const int order = common > 0 ? std::memcmp(a.at + kZrBlobEntryBytes, b.at + kZrBlobEntryBytes, common) : 0;
      if (order != 0) {
        result = order < 0 ? -1 : 1;
      } else if (lengthA != lengthB) {
        result = lengthA < lengthB ? -1 : 1;
      }
    }
    a.at += kZrBlobEntryHeader + bytesA;
    a.left -= kZrBlobEntryHeader + bytesA;
    b.at += kZrBlobEntryHeader + bytesB;
    b.left -= kZrBlobEntryHeader + bytesB;
  }
  return result;
}

float BlobEvalAndBound(ZrIdxBounds*, unsigned short&, const void*, unsigned char, uint32_t,
                       ZrIdxBounds*) {
  return 1.0f;
}

// In memory the lengths, in an image the stored sizes of the blobs, so that
// one blob hashes as its total; the image is walked within length (its own
// total when length is 0).
uint32_t BlobHash(unsigned char format, uint32_t length, const void* values, uint32_t count,
                  int& status) {
  status = 0;
  uint32_t h = 0;
  if ((format & kZrFormatIntOrderMask) == kZrFormatInMemory) {
    const auto* blobs = static_cast<const ZrBlob*>(values);
    for (uint32_t i = 0; i < count; ++i) h ^= static_cast<uint32_t>(blobs[i].Length());
    return h * kHashMultiplier;
  }
  const auto* image = static_cast<const unsigned char*>(values);
  uint32_t left = 0;
  if (length == 0) {
    left = BodyBytes(ReadWord(image + kZrBlobImageTotal, format));
  } else if (length > kZrBlobImageHeader) {
    left = length - kZrBlobImageHeader;
  }
  const unsigned char* entry = image + kZrBlobImageFirst;
  for (uint32_t i = 0; i < count && left >= kZrBlobEntryHeader; ++i) {
    const uint32_t bytes = BodyBytes(ReadWord(entry + kZrBlobEntryLength, format));
    h ^= kZrBlobEntryHeader + bytes;
    const uint32_t step = kZrBlobEntryHeader + std::min(bytes, left - kZrBlobEntryHeader);
    entry += step;
    left -= step;
  }
  return h * kHashMultiplier;
}

void BlobConstruct(void* values, uint32_t count, int flag) {
  ZrTypeArray<ZrBlob>::Construct(values, count, flag);
}

void BlobDestruct(void* values, uint32_t count, int flag) {
  ZrTypeArray<ZrBlob>::Destruct(values, count, flag);
}

void BlobAssign(void* destination, const void* source, uint32_t count, int fill) {
  ZrTypeArray<ZrBlob>::Assign(destination, source, count, fill);
}

void BlobCopy(void* destination, const void* source, uint32_t count, int fill) {
  ZrTypeArray<ZrBlob>::Copy(destination, source, count, fill);
}

// An image destination is filled up to its length (0: as large as the
// image); an image source is read within its length (0: its own total).
uint32_t BlobTranslate(void* destination, unsigned char destinationFormat,
                       uint32_t destinationLength, const void* source, unsigned char sourceFormat,
                       uint32_t sourceLength, uint32_t count) {
  const bool toMemory = InMemory(destinationFormat);
  const bool fromMemory = InMemory(sourceFormat);
  if (toMemory && fromMemory) {
    BlobAssign(destination, source, count, 0);
    return count * static_cast<uint32_t>(sizeof(ZrBlob));
  }
  if (toMemory) {
    if (sourceLength == 0) return BlobLoad(destination, source, sourceFormat, count);
    const int32_t read = BlobLoadBounded(destination, source, sourceLength, sourceFormat, count);
    return read < 0 ? 0 : static_cast<uint32_t>(read);
  }
  if (fromMemory) {
    const uint32_t needed = BlobSizeGet(source, kZrFormatInMemory, destinationFormat, count);
    if (destinationLength == 0 || needed <= destinationLength)
      return BlobStore(destination, source, destinationFormat, count);
    auto* image = static_cast<unsigned char*>(zrport::Allocate(needed));
    if (image == nullptr) {
      ZrCallMemoryHandler(needed);
      return 0;
    }
    BlobStore(image, source, destinationFormat, count);
    std::memcpy(destination, image, destinationLength);
    zrport::Free(image);
    return destinationLength;
  }
  if (destinationLength >= sourceLength) std::memset(destination, 0, destinationLength);
  const uint32_t copied = std::min(destinationLength, sourceLength);
  std::memcpy(destination, source, copied);
  return copied;
}

int BlobIsNull(const void* value) { return static_cast<const ZrBlob*>(value)->IsNullValue(); }

int BlobSetNull(void* value) { return static_cast<ZrBlob*>(value)->SetNullValue(); }
