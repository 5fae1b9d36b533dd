// The index data streams that carry keys and data to the index services:
// ZrSimpleIndexDataStream holds one value, ZrMultipleIndexDataStream a list
// of values, each a run of bytes in plain memory or at an offset inside a
// MemFile. A borrowing stream points at the caller's bytes; an owning one
// keeps copies in value blocks of its own. A value block carries a count of
// its holders, so that a stream and its Copy may share it: the last holder
// frees it. Also the base of the data stream containers of the services.
#ifndef ZRIDXSTR_H
#define ZRIDXSTR_H

#include <cstdint>

#include "zridxstream.h"

class MemFile;
class ZrIndexSpec;
class ZrRef;

// Offset word of a value that lies in plain memory (its own block, or the
// caller's bytes); any other offset is one inside the MemFile the data
// pointer names.
const uint32_t ZR_STREAM_PLAIN = 0xFFFFFFFFu;

// One value 1..n-1 of a multiple stream, as the stream's record MemFile
// holds it at offset (i - 1) x ZR_STREAM_RECORD_SIZE. Memory only, never
// stored; the pointer makes it 16 bytes on this platform.
struct ZrStreamRecord {
  void* data;       // the bytes, or the MemFile that holds them; null when empty
  uint32_t offset;  // ZR_STREAM_PLAIN, or the offset inside the MemFile
  uint32_t length;  // bytes of the value
};
const uint32_t ZR_STREAM_RECORD_SIZE = sizeof(ZrStreamRecord);
static_assert(ZR_STREAM_RECORD_SIZE == 16, "a stream record is pointer, offset and length");

// The record MemFile of a multiple stream: made on the second append.
const int32_t ZR_STREAM_RECORDS_INITIAL = 192;
const int32_t ZR_STREAM_RECORDS_SEGMENT = 128;

// Value blocks. An owning stream copies its values into these; a caller
// that hands bytes to a borrowing stream and then makes it responsible
// (SetResponsible) allocates them here too, since the stream frees them.
// New blocks have one holder; null when there is no memory (or length 0).
void* ZrStreamBlockNew(uint32_t length);
// A new block with a copy of `length` bytes.
void* ZrStreamBlockCopy(const void* bytes, uint32_t length);
// One more holder of the block (null is ignored).
void ZrStreamBlockHold(void* block);
// One holder less; the last one frees the block (null is ignored).
void ZrStreamBlockRelease(void* block);
// The number of holders of a block (0 for null).
int32_t ZrStreamBlockHolders(const void* block);

class ZrSimpleIndexDataStream : public ZrIndexDataStream {
 public:
  explicit ZrSimpleIndexDataStream(uint16_t owner);
  ZrSimpleIndexDataStream(uint16_t owner, void* data, uint32_t length);
  ZrSimpleIndexDataStream(uint16_t owner, MemFile* file, uint32_t offset, uint32_t length);
  ~ZrSimpleIndexDataStream() override;

  // Value 0 only (-2099 for another index). An empty stream gives null and 0;
  // a value in a MemFile that no longer holds its bytes gives -2099.
  int Get(void*& data, uint32_t& length, uint32_t index) const override;
  int Set(MemFile* file, uint32_t offset, uint32_t length, uint32_t index) override;
  int Set(void* data, uint32_t length, uint32_t index) override;
  int SetLength(uint32_t length, uint32_t index) override;
  int Append(ZrIndexDataStream* stream) override;
  // -2099 when a value is held already; an owner keeps a copy (-2030).
  int Append(MemFile* file, uint32_t offset, uint32_t length) override;
  int Append(void* data, uint32_t length) override;
  uint32_t GetCount() const override;
  ZrIndexDataStream* GetNextDataStream(ZrString* name) override;
  void SetName(ZrString* name) override;
  ZrString* GetName() const override;
  uint16_t Responsible() const override;
  // A simple stream that owns the value: an owning source shares its block
  // with the copy (both hold it), other bytes are copied. This stream's
  // owner flag is cleared, the copy's set. Null without memory.
  ZrIndexDataStream* Copy() override;

 protected:
  ZrSimpleIndexDataStream(const ZrSimpleIndexDataStream&) = delete;
  ZrSimpleIndexDataStream& operator=(const ZrSimpleIndexDataStream&) = delete;

  // Whether the stream releases its values: it owns them, or it gave up
  // its owner flag to a copy but still holds the blocks it had.
  bool Holds() const { return owner_ != 0 || holder_ != 0; }
  // The address and length of a value triple; -2099 when a MemFile no
  // longer holds the bytes.
  static int Resolve(void* data, uint32_t offset, uint32_t length, void*& bytes);
  // Makes the triple the stream's own: a holding stream keeps a block copy
  // (-2030), a borrowing one takes the triple as it is.
  int Take(void*& data, uint32_t& offset, uint32_t length) const;
  // Frees a value that a holding stream has (block released, MemFile deleted).
  void Drop(void* data, uint32_t offset) const;
  // Appends value `source` of a stream being copied to `copy`: shared when
  // this stream holds a plain block, else copied into a block of the copy.
  int CopyValueTo(ZrSimpleIndexDataStream& copy, void* data, uint32_t offset, uint32_t length) const;
  // Appends an already owned block as the next value, taking its holder.
  virtual int AdoptBlock(void* block, uint32_t length);
  // Ends a Copy: the copy owns, this stream keeps holding what it held.
  void HandOver(ZrSimpleIndexDataStream& copy);

  void* data_ = nullptr;
  uint32_t offset_ = ZR_STREAM_PLAIN;
  uint32_t length_ = 0;
  uint16_t holder_ = 0;  // still holds its blocks after its owner flag went to a copy
  bool present_ = false;  // value 0 is set (it may be empty)
};

class ZrMultipleIndexDataStream : public ZrSimpleIndexDataStream {
 public:
  explicit ZrMultipleIndexDataStream(uint16_t owner);
  ZrMultipleIndexDataStream(uint16_t owner, void* data, uint32_t length);
  ZrMultipleIndexDataStream(uint16_t owner, MemFile* file, uint32_t offset, uint32_t length);
  ~ZrMultipleIndexDataStream() override;

  // -2005 at or past the count; value 0 as the simple stream; a record
  // that cannot be reached gives -2099.
  int Get(void*& data, uint32_t& length, uint32_t index) const override;
  int Set(MemFile* file, uint32_t offset, uint32_t length, uint32_t index) override;
  int Set(void* data, uint32_t length, uint32_t index) override;
  int SetLength(uint32_t length, uint32_t index) override;
  // The first value is value 0, later ones records (-2030 when the record
  // MemFile, a copy or the record cannot be written).
  int Append(MemFile* file, uint32_t offset, uint32_t length) override;
  int Append(void* data, uint32_t length) override;
  using ZrSimpleIndexDataStream::Append;
  uint32_t GetCount() const override;
  // A multiple stream that owns every value, as the simple stream's Copy.
  ZrIndexDataStream* Copy() override;

  // The record MemFile (null before the second value).
  const MemFile* GetRecords() const { return records_; }

 protected:
  int AdoptBlock(void* block, uint32_t length) override;

 private:
  // Record i - 1 of value i; -2099 when it cannot be reached.
  int ReadRecord(uint32_t index, ZrStreamRecord& record) const;
  // Writes record i - 1; -2030 when short.
  int WriteRecord(uint32_t index, const ZrStreamRecord& record);
  // Appends a triple that is the stream's own already.
  int AppendOwned(void* data, uint32_t offset, uint32_t length);

  MemFile* records_ = nullptr;  // owned
  uint32_t count_ = 0;
};

// The base of the containers of index data streams that a service makes
// for bulk key operations (MakeDataContainer); the base provides nothing.
class ZrIndexDataStreamContainer {
 public:
  virtual ~ZrIndexDataStreamContainer();
  virtual int AddData(const ZrRef& ref, ZrIndexDataStream* stream);
  virtual int RemoveData(const ZrRef& ref, ZrIndexDataStream*& stream);
  virtual int FindData(const ZrRef& ref, ZrIndexDataStream*& stream);
  virtual ZrRef* GetData(unsigned long position) const;
  virtual ZrRef* GetData(const ZrRef& ref) const;
  virtual unsigned long GetNumData() const;
  virtual const ZrIndexSpec* GetIndexSpec() const;
};

#endif
