// ZrBlob, the binary value of the type table (type 18): a run of bytes owned
// through a small body object, copied with the blob; a blob without body is
// the null value. Also its type-table routines: the stored image (one total,
// then a length and the bytes per blob), BlobCompare, the hash, translation
// and the memory routines.
#ifndef ZRBLOB_H
#define ZRBLOB_H

#include <cstdint>

class MemFile;
class ZrString;
class ZrIdxBounds;

// The longest blob: its image (total, length, bytes) must stay within a
// signed 32-bit byte count, so that no total is stored negative. Anything
// that would make a blob longer is refused and leaves the blob as it was.
constexpr int32_t kZrBlobMaxLength = INT32_MAX - 8;

// The body: a heap block of the general allocator and its length. An
// exhausted heap goes to the memory handler with the size asked for; the
// body is then left without bytes.
class ZrBlobData {
 public:
  ZrBlobData() = default;
  ~ZrBlobData() { Destroy(); }
  ZrBlobData(const ZrBlobData&) = delete;
  ZrBlobData& operator=(const ZrBlobData&) = delete;

  void Clear();
  // Overwrites the bytes in place when n <= length <= n + 128, else takes a
  // new block of n bytes (none for n 0). Lengths beyond kZrBlobMaxLength
  // are refused here and in Allocate and Resize: the body stays as it was.
  void Set(const void* p, int32_t n);
  // A new block of n bytes, contents undefined.
  void Allocate(int32_t n);
  // 0 frees the block; a larger n moves the bytes into a new block; a
  // smaller n only sets the length.
  void Resize(int32_t n);
  void Destroy();

  char* Bytes() const { return bytes_; }
  int32_t Length() const { return length_; }

 private:
  // A block of n bytes, or null after reporting to the memory handler.
  static char* NewBlock(int32_t n);

  char* bytes_ = nullptr;
  int32_t length_ = 0;
};

struct ZrBlobConversions;

class ZrBlob {
 public:
  // An empty blob: a body without bytes (not null).
  ZrBlob();
  // A body of n bytes, contents undefined; n outside 0 to kZrBlobMaxLength
  // gives an empty body.
  explicit ZrBlob(long n);
  // A copy of n bytes at p.
  ZrBlob(const void* p, int32_t n);
  ZrBlob(const ZrBlob& b);
  ZrBlob& operator=(const ZrBlob& b);
  ~ZrBlob();

  // Takes other's body (this blob's own is freed); other, when it had a
  // body, is left with an empty one.
  void Destroy(ZrBlob& other);

  // ---- Access and editing; offsets and lengths are signed 32-bit.
  int32_t Length() const;
  // Byte pos when n is not 0 and pos + n <= Length(); else null.
  char* Seek(int32_t pos, int32_t n) const;
  // Nothing for n <= 0, nor when the blob would pass kZrBlobMaxLength.
  ZrBlob& Append(const void* p, int32_t n);
  ZrBlob& Append(const ZrBlob& b);
  ZrBlob& operator+=(const ZrBlob& b) { return Append(b); }
  // A new body of n bytes that keeps the first min(n, Length()); nothing for
  // n beyond kZrBlobMaxLength.
  ZrBlob& Expand(int32_t n);
  void Resize(uint32_t n);
  ZrBlob& SetTo(const void* p, int32_t n);
  ZrBlob& Cut(int32_t pos, int32_t n);
  ZrBlob CopyFrom(int32_t pos, int32_t n) const;
  // The first n bytes of source at offset pos, cut to both lengths.
  ZrBlob& CopyTo(const ZrBlob& source, int32_t pos, int32_t n);
  // The first offset of pattern's bytes, 0xFFFF when none.
  int32_t Search(const ZrBlob& pattern) const;

  int operator==(const ZrBlob& b) const;
  // An ordering: 0 equal (both null too); -2 only this null, 2 only b null;
  // else the first differing byte (unsigned, -1 / 1), then the shorter first.
  int operator!=(const ZrBlob& b) const;

  int IsNullValue() const { return body_ == nullptr; }
  int SetNullValue();

 private:
  friend struct ZrBlobConversions;

  // The type manager's conversions (through ZrBlobConversions): the printed
  // number or the text with its zero byte, a string's buffer (null for a
  // null string), and an image of a 32-bit length (format 1) followed by the
  // bytes.
  explicit ZrBlob(int value);
  explicit ZrBlob(short value);
  explicit ZrBlob(unsigned long value);
  explicit ZrBlob(double value);
  explicit ZrBlob(const char* text);
  explicit ZrBlob(const ZrString& s);
  ZrBlob& operator=(const char* image);
  // The bytes read as a number text; 0 for the null blob.
  operator int() const;
  operator short() const;
  operator long() const;
  operator double() const;

  void SetText(const char* text);
  // The bytes as a terminated text, cut to the buffer.
  void ReadText(char* buffer, uint32_t size) const;
  static ZrBlobData* NewBody();

  ZrBlobData* body_;
};

// ---- Type-table routines of type 18.
void* BlobCreate(uint32_t count);
int BlobDelete(void* values, uint32_t count);
// The stored image's size (4 + total); 0, with nothing written, for blobs
// whose image would pass INT32_MAX bytes. The in-memory size of BlobSizeGet
// is 0 for them too.
uint32_t BlobStore(void* image, const void* blobs, unsigned char format, uint32_t count);
uint32_t BlobLoad(void* blobs, const void* image, unsigned char format, uint32_t count);
// 4 whatever the count.
uint32_t BlobNullSizeGet(uint32_t count);
uint32_t BlobSizeGet(const void* data, unsigned char where, unsigned char format, uint32_t count);
// 4 + the total at the file's position; 0 when fewer than four bytes are there.
uint32_t BlobSizeGetFromMemFile(MemFile* file, unsigned char format, uint32_t count);
int32_t BlobCompare(unsigned char format, uint32_t len1, const void* data1, uint32_t len2,
                    const void* data2, unsigned short op, uint32_t count, int& status);
// The constant 1.0.
float BlobEvalAndBound(ZrIdxBounds* bounds, unsigned short& flags, const void* value,
                       unsigned char format, uint32_t count, ZrIdxBounds* output);
uint32_t BlobHash(unsigned char format, uint32_t length, const void* values, uint32_t count,
                  int& status);
void BlobConstruct(void* values, uint32_t count, int flag);
void BlobDestruct(void* values, uint32_t count, int flag);
void BlobAssign(void* destination, const void* source, uint32_t count, int fill);
void BlobCopy(void* destination, const void* source, uint32_t count, int fill);
uint32_t BlobTranslate(void* destination, unsigned char destinationFormat,
                       uint32_t destinationLength, const void* source, unsigned char sourceFormat,
                       uint32_t sourceLength, uint32_t count);
int BlobIsNull(const void* value);
int BlobSetNull(void* value);

// Reads count blobs from an image of `available` bytes: the bytes read, or
// -7103 when the image needs more than it has or a length is below -1; the
// blob it stopped at is left null.
int32_t BlobLoadBounded(void* blobs, const void* image, uint32_t available, unsigned char format,
                        uint32_t count);

#endif
