// Simple and multiple index data streams, their value blocks with the
// count of holders, and the base of the data stream containers. A value is
// a triple (data, offset, length): data is the bytes themselves for offset
// ZR_STREAM_PLAIN, else the MemFile that holds them at the offset.
#include "zridxstr.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "zrassert.h"
#include "zrerrcodes.h"
#include "zrmemfile.h"
#include "zrstring.h"

namespace {

const char kFile[] = "zridxstr";

// What precedes the bytes of a value block; 16 bytes keep the bytes aligned.
struct alignas(16) BlockHeader {
  // Counts the streams and callers that share the block; the release that takes it from 1 to 0
  // frees the memory.
  std::atomic<int32_t> holders;
  // The length asked for at allocation. It stays fixed when a stream shortens its value, so
  // SetLength can later grow the value again up to this limit.
  uint32_t size;
};

// Valid only for pointers returned by ZrStreamBlockNew or ZrStreamBlockCopy. The header takes 16
// bytes, so a block at 0x1010 has its header at 0x1000, which is also the address malloc gave.
BlockHeader* HeaderOf(const void* block) {
  return reinterpret_cast<BlockHeader*>(const_cast<unsigned char*>(static_cast<const unsigned char*>(block)) -
                                        sizeof(BlockHeader));
}

}  // namespace

// ---- Value blocks

void* ZrStreamBlockNew(uint32_t length) {
  // An empty value has no block at all. Callers must therefore test the length too before they
  // read a null result as lack of memory.
  if (length == 0) return nullptr;
  void* raw = std::malloc(sizeof(BlockHeader) + static_cast<size_t>(length));
  if (raw == nullptr) return nullptr;
  BlockHeader* header = new (raw) BlockHeader;
  // The caller starts as the only holder and owes one ZrStreamBlockRelease.
  header->holders.store(1);
  header->size = length;
  return static_cast<unsigned char*>(raw) + sizeof(BlockHeader);
}

// With null bytes the block is still allocated, but its contents are not set.
void* ZrStreamBlockCopy(const void* bytes, uint32_t length) {
  void* block = ZrStreamBlockNew(length);
  if (block != nullptr && bytes != nullptr) std::memcpy(block, bytes, length);
  return block;
}

void ZrStreamBlockHold(void* block) {
  if (block != nullptr) HeaderOf(block)->holders.fetch_add(1);
}

void ZrStreamBlockRelease(void* block) {
  if (block == nullptr) return;
  BlockHeader* header = HeaderOf(block);
  // fetch_sub returns the count before the subtraction. With two holders the first release sees 2
  // and returns, and the second sees 1 and goes on to free the block.
  if (header->holders.fetch_sub(1) != 1) return;
  header->~BlockHeader();
  std::free(header);
}

int32_t ZrStreamBlockHolders(const void* block) {
  return block != nullptr ? HeaderOf(block)->holders.load() : 0;
}

// ---- ZrSimpleIndexDataStream

ZrSimpleIndexDataStream::ZrSimpleIndexDataStream(uint16_t owner) : ZrIndexDataStream(owner) {}

ZrSimpleIndexDataStream::ZrSimpleIndexDataStream(uint16_t owner, void* data, uint32_t length)
    : ZrIndexDataStream(owner) {
  // The qualified call names this class's Append, since overrides of a derived class do not run
  // during construction. The result is not passed on: after a failure the stream has no value and
  // GetCount gives 0.
  ZrSimpleIndexDataStream::Append(data, length);
}

ZrSimpleIndexDataStream::ZrSimpleIndexDataStream(uint16_t owner, MemFile* file, uint32_t offset, uint32_t length)
    : ZrIndexDataStream(owner) {
  ZrSimpleIndexDataStream::Append(file, offset, length);
}

ZrSimpleIndexDataStream::~ZrSimpleIndexDataStream() {
  if (present_ && Holds()) Drop(data_, offset_);
}

// Turns a triple into a direct pointer without copying. Plain data comes back unchanged; otherwise
// GetPtr finds the offset in the MemFile. A null from GetPtr is an error only when the length is
// not 0.
int ZrSimpleIndexDataStream::Resolve(void* data, uint32_t offset, uint32_t length, void*& bytes) {
  bytes = nullptr;
  if (offset == ZR_STREAM_PLAIN || data == nullptr) {
    bytes = data;
    return 0;
  }
  uint32_t want = length;
  unsigned char* at = static_cast<MemFile*>(data)->GetPtr(static_cast<int32_t>(offset), &want);
  if (at == nullptr && length != 0) return ERR_ZR_INTERNAL;
  bytes = at;
  return 0;
}

// Prepares a value for storing. A stream that holds its values gets a block of its own, and data
// and offset are rewritten to describe it. Otherwise the triple stays as it is and points to the
// caller's memory, which must outlive its use by the stream.
int ZrSimpleIndexDataStream::Take(void*& data, uint32_t& offset, uint32_t length) const {
  if (!Holds()) return 0;
  void* bytes = nullptr;
  int result = Resolve(data, offset, length, bytes);
  if (result != 0) return result;
  void* block = ZrStreamBlockCopy(bytes, length);
  if (block == nullptr && length != 0) return ERR_ZR_OUT_OF_MEMORY;
  data = block;
  offset = ZR_STREAM_PLAIN;
  return 0;
}

// The offset decides how to free: a plain value gives up one hold on its block, while with any
// other offset data is a whole MemFile that is deleted. Call it only for values the stream holds.
void ZrSimpleIndexDataStream::Drop(void* data, uint32_t offset) const {
  if (offset == ZR_STREAM_PLAIN) ZrStreamBlockRelease(data);
  else delete static_cast<MemFile*>(data);
}

// A plain value this stream holds is shared: the block gains a holder and no bytes are copied.
// Other values lie in memory the stream does not own, so their bytes go into a new block. Either
// way the copy receives one hold that it must release.
int ZrSimpleIndexDataStream::CopyValueTo(ZrSimpleIndexDataStream& copy, void* data, uint32_t offset,
                                         uint32_t length) const {
  if (Holds() && offset == ZR_STREAM_PLAIN) {
    ZrStreamBlockHold(data);
    return copy.AdoptBlock(data, length);
  }
  void* bytes = nullptr;
  int result = Resolve(data, offset, length, bytes);
  if (result != 0) return result;
  void* block = ZrStreamBlockCopy(bytes, length);
  if (block == nullptr && length != 0) return ERR_ZR_OUT_OF_MEMORY;
  return copy.AdoptBlock(block, length);
}

// Takes over the caller's hold on the block in every case. If a value is already present, the
// block is released here, so the caller must not release it again after an error.
int ZrSimpleIndexDataStream::AdoptBlock(void* block, uint32_t length) {
  if (present_) {
    ZrStreamBlockRelease(block);
    return ERR_ZR_INTERNAL;
  }
  data_ = block;
  offset_ = ZR_STREAM_PLAIN;
  length_ = length;
  present_ = true;
  return 0;
}

// Makes the copy the owner. Holds() must be read before owner_ is cleared, because holder_ records
// whether this stream held its values up to now.
void ZrSimpleIndexDataStream::HandOver(ZrSimpleIndexDataStream& copy) {
  holder_ = Holds() ? 1 : 0;
  owner_ = 0;
  copy.owner_ = 1;
  copy.holder_ = 0;
}

int ZrSimpleIndexDataStream::Get(void*& data, uint32_t& length, uint32_t index) const {
  if (index != 0) return ERR_ZR_INTERNAL;
  length = length_;
  int result = Resolve(data_, offset_, length_, data);
  if (result != 0) length = 0;
  return result;
}

int ZrSimpleIndexDataStream::Set(MemFile* file, uint32_t offset, uint32_t length, uint32_t index) {
  if (index != 0) return ERR_ZR_INTERNAL;
  void* data = file;
  // The new value is taken before the old one is dropped. A failed copy then leaves the stream
  // unchanged, and the new bytes may even come from the block being replaced.
  int result = Take(data, offset, length);
  if (result != 0) return result;
  if (present_ && Holds()) Drop(data_, offset_);
  data_ = data;
  offset_ = offset;
  length_ = length;
  present_ = true;
  return 0;
}

int ZrSimpleIndexDataStream::Set(void* data, uint32_t length, uint32_t index) {
  // The cast only carries the pointer through the MemFile overload; ZR_STREAM_PLAIN keeps it from
  // being used as a MemFile.
  return Set(static_cast<MemFile*>(data), ZR_STREAM_PLAIN, length, index);
}

int ZrSimpleIndexDataStream::SetLength(uint32_t length, uint32_t index) {
  if (index != 0) return ERR_ZR_INTERNAL;
  // A block of the stream's own is never read past its end.
  if (Holds() && offset_ == ZR_STREAM_PLAIN && length > (data_ != nullptr ? HeaderOf(data_)->size : 0))
    return ERR_ZR_INTERNAL;
  // For values the stream does not hold, the length is stored unchecked, so the caller must know
  // that the memory is long enough.
  length_ = length;
  return 0;
}

// Links the stream at the end of the chain without copying it. Streams in the chain must derive
// from ZrSimpleIndexDataStream, because next_ is read through a cast to that class.
int ZrSimpleIndexDataStream::Append(ZrIndexDataStream* stream) {
  if (stream == nullptr) return ERR_ZR_INTERNAL;
  ZrSimpleIndexDataStream* last = this;
  for (;;) {
    if (last == stream) return ERR_ZR_INTERNAL;  // already in the chain: no cycle
    auto* next = static_cast<ZrSimpleIndexDataStream*>(last->next_);
    if (next == nullptr) break;
    last = next;
  }
  last->next_ = stream;
  return 0;
}

int ZrSimpleIndexDataStream::Append(MemFile* file, uint32_t offset, uint32_t length) {
  // This class stores one value; a second Append is refused, and replacing the value takes Set.
  if (present_) return ERR_ZR_INTERNAL;
  void* data = file;
  int result = Take(data, offset, length);
  if (result != 0) return result;
  data_ = data;
  offset_ = offset;
  length_ = length;
  present_ = true;
  return 0;
}

int ZrSimpleIndexDataStream::Append(void* data, uint32_t length) {
  return ZrSimpleIndexDataStream::Append(static_cast<MemFile*>(data), ZR_STREAM_PLAIN, length);
}

uint32_t ZrSimpleIndexDataStream::GetCount() const { return present_ ? 1 : 0; }

// A null name gives the direct successor. Otherwise the search starts behind this stream, compares
// names by content and skips streams without a name; this stream's own name is not tested.
ZrIndexDataStream* ZrSimpleIndexDataStream::GetNextDataStream(ZrString* name) {
  if (name == nullptr) return next_;
  for (ZrIndexDataStream* stream = next_; stream != nullptr; stream = stream->GetNextDataStream(nullptr)) {
    ZrString* own = stream->GetName();
    if (own != nullptr && *own == *name) return stream;
  }
  return nullptr;
}

// Only the pointer is kept and the destructor does not free it, so the string must outlive its use
// here.
void ZrSimpleIndexDataStream::SetName(ZrString* name) { name_ = name; }

ZrString* ZrSimpleIndexDataStream::GetName() const { return name_; }

uint16_t ZrSimpleIndexDataStream::Responsible() const { return owner_; }

ZrIndexDataStream* ZrSimpleIndexDataStream::Copy() {
  // The copy starts with the opposite owner flag; HandOver sets the final flags once the value has
  // been copied.
  auto* copy = new (std::nothrow) ZrSimpleIndexDataStream(owner_ != 0 ? 0 : 1);
  if (copy == nullptr) return nullptr;
  if (present_ && CopyValueTo(*copy, data_, offset_, length_) != 0) {
    delete copy;
    return nullptr;
  }
  HandOver(*copy);
  return copy;
}

// ---- ZrMultipleIndexDataStream

ZrMultipleIndexDataStream::ZrMultipleIndexDataStream(uint16_t owner) : ZrSimpleIndexDataStream(owner) {}

ZrMultipleIndexDataStream::ZrMultipleIndexDataStream(uint16_t owner, void* data, uint32_t length)
    : ZrSimpleIndexDataStream(owner) {
  ZrMultipleIndexDataStream::Append(data, length);
}

ZrMultipleIndexDataStream::ZrMultipleIndexDataStream(uint16_t owner, MemFile* file, uint32_t offset,
                                                     uint32_t length)
    : ZrSimpleIndexDataStream(owner) {
  ZrMultipleIndexDataStream::Append(file, offset, length);
}

ZrMultipleIndexDataStream::~ZrMultipleIndexDataStream() {
  if (Holds()) {
    // Starts at 1 because value 0 lives in the base class fields and is dropped by the base
    // destructor. The records must be read before records_ is deleted.
    for (uint32_t i = 1; i < count_; ++i) {
      ZrStreamRecord record{};
      if (ReadRecord(i, record) == 0) Drop(record.data, record.offset);
    }
  }
  delete records_;
}

// Value 0 has no record, so value 1 is at the start of records_ and value 3 begins after two
// records, at 2 * ZR_STREAM_RECORD_SIZE.
int ZrMultipleIndexDataStream::ReadRecord(uint32_t index, ZrStreamRecord& record) const {
  if (records_ == nullptr || index == 0) return ERR_ZR_INTERNAL;
  uint32_t want = ZR_STREAM_RECORD_SIZE;
  const unsigned char* at = records_->GetPtr(static_cast<int32_t>((index - 1) * ZR_STREAM_RECORD_SIZE), &want);
  if (at == nullptr) return ERR_ZR_INTERNAL;
  std::memcpy(&record, at, ZR_STREAM_RECORD_SIZE);
  return 0;
}

// Needs an existing records_ and an index of at least 1. Put reports the bytes written, and a
// short count is treated as lack of memory.
int ZrMultipleIndexDataStream::WriteRecord(uint32_t index, const ZrStreamRecord& record) {
  int32_t written = records_->Put(reinterpret_cast<const unsigned char*>(&record),
                                  static_cast<int32_t>((index - 1) * ZR_STREAM_RECORD_SIZE),
                                  static_cast<int32_t>(ZR_STREAM_RECORD_SIZE));
  return written < static_cast<int32_t>(ZR_STREAM_RECORD_SIZE) ? ERR_ZR_OUT_OF_MEMORY : 0;
}

int ZrMultipleIndexDataStream::Get(void*& data, uint32_t& length, uint32_t index) const {
  if (index >= count_) return ERR_ZR_NOT_ALLOWED;
  if (index == 0) return ZrSimpleIndexDataStream::Get(data, length, 0);
  ZrStreamRecord record{};
  int result = ReadRecord(index, record);
  if (result != 0) return result;
  length = record.length;
  result = Resolve(record.data, record.offset, record.length, data);
  if (result != 0) length = 0;
  return result;
}

// Stores a triple without copying its data. The first value goes into the base fields, later ones
// into records_, which is created on demand. On failure the data still belongs to the caller,
// which has to drop it.
int ZrMultipleIndexDataStream::AppendOwned(void* data, uint32_t offset, uint32_t length) {
  if (count_ == 0) {
    data_ = data;
    offset_ = offset;
    length_ = length;
    present_ = true;
    count_ = 1;
    return 0;
  }
  if (records_ == nullptr) {
    records_ = new (std::nothrow) MemFile(ZR_STREAM_RECORDS_INITIAL, ZR_STREAM_RECORDS_SEGMENT);
    if (records_ == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  }
  int result = WriteRecord(count_, ZrStreamRecord{data, offset, length});
  if (result != 0) return result;
  // Counted only after the record is written, so indexes below count_ refer to stored values.
  ++count_;
  return 0;
}

int ZrMultipleIndexDataStream::Append(MemFile* file, uint32_t offset, uint32_t length) {
  // The record file is created before Take, so that lack of memory for it shows up before any
  // bytes are copied.
  if (count_ != 0 && records_ == nullptr) {
    records_ = new (std::nothrow) MemFile(ZR_STREAM_RECORDS_INITIAL, ZR_STREAM_RECORDS_SEGMENT);
    if (records_ == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  }
  void* data = file;
  int result = Take(data, offset, length);
  if (result != 0) return result;
  result = AppendOwned(data, offset, length);
  if (result != 0 && Holds()) Drop(data, offset);
  return result;
}

int ZrMultipleIndexDataStream::Append(void* data, uint32_t length) {
  return Append(static_cast<MemFile*>(data), ZR_STREAM_PLAIN, length);
}

// Like the base version it uses up the caller's hold even on failure, but it accepts further
// values instead of just one.
int ZrMultipleIndexDataStream::AdoptBlock(void* block, uint32_t length) {
  int result = AppendOwned(block, ZR_STREAM_PLAIN, length);
  if (result != 0) ZrStreamBlockRelease(block);
  return result;
}

int ZrMultipleIndexDataStream::Set(MemFile* file, uint32_t offset, uint32_t length, uint32_t index) {
  if (index >= count_) return ERR_ZR_NOT_ALLOWED;
  if (index == 0) return ZrSimpleIndexDataStream::Set(file, offset, length, 0);
  ZrStreamRecord old{};
  // The old record is read first, because writing the new one overwrites the only pointer through
  // which the old value can be freed.
  if (ReadRecord(index, old) != 0) {
    ZARN_assert("old != 0", kFile, __LINE__);
    return ERR_ZR_INTERNAL;
  }
  void* data = file;
  int result = Take(data, offset, length);
  if (result != 0) return result;
  result = WriteRecord(index, ZrStreamRecord{data, offset, length});
  if (result != 0) {
    // The old record stays the valid one here, so only the newly taken value is given back.
    if (Holds()) Drop(data, offset);
    return result;
  }
  if (Holds()) Drop(old.data, old.offset);
  return 0;
}

int ZrMultipleIndexDataStream::Set(void* data, uint32_t length, uint32_t index) {
  return Set(static_cast<MemFile*>(data), ZR_STREAM_PLAIN, length, index);
}

int ZrMultipleIndexDataStream::SetLength(uint32_t length, uint32_t index) {
  if (index >= count_) return ERR_ZR_NOT_ALLOWED;
  if (index == 0) return ZrSimpleIndexDataStream::SetLength(length, 0);
  ZrStreamRecord record{};
  if (ReadRecord(index, record) != 0) return ERR_ZR_NOT_ALLOWED;
  // The same limit as for value 0: a held block of 100 bytes cut to 40 may grow back to 100, but
  // not to 101. A null block allows only length 0.
  if (Holds() && record.offset == ZR_STREAM_PLAIN &&
      length > (record.data != nullptr ? HeaderOf(record.data)->size : 0))
    return ERR_ZR_INTERNAL;
  record.length = length;
  return WriteRecord(index, record) != 0 ? ERR_ZR_NOT_ALLOWED : 0;
}

uint32_t ZrMultipleIndexDataStream::GetCount() const { return count_; }

ZrIndexDataStream* ZrMultipleIndexDataStream::Copy() {
  auto* copy = new (std::nothrow) ZrMultipleIndexDataStream(owner_ != 0 ? 0 : 1);
  if (copy == nullptr) return nullptr;
  for (uint32_t i = 0; i < count_; ++i) {
    // Loads value 0 from the base fields; for later values ReadRecord overwrites the triple.
    ZrStreamRecord value{data_, offset_, length_};
    int result = i == 0 ? 0 : ReadRecord(i, value);
    if (result == 0) result = CopyValueTo(*copy, value.data, value.offset, value.length);
    if (result != 0) {
      // Earlier rounds may already have given the copy blocks to hold. HandOver has not run yet,
      // so the flag is set here for the destructor to release them.
      copy->owner_ = 1;  // frees what it took so far
      delete copy;
      return nullptr;
    }
  }
  HandOver(*copy);
  return copy;
}

// ---- ZrIndexDataStreamContainer

ZrIndexDataStreamContainer::~ZrIndexDataStreamContainer() = default;
// Defaults for containers that do not support an operation. The stream reference of RemoveData and
// FindData is left untouched, so callers must go by the result.
int ZrIndexDataStreamContainer::AddData(const ZrRef&, ZrIndexDataStream*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrIndexDataStreamContainer::RemoveData(const ZrRef&, ZrIndexDataStream*&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrIndexDataStreamContainer::FindData(const ZrRef&, ZrIndexDataStream*&) { return ERR_ZR_NOT_IMPLEMENTED; }
ZrRef* ZrIndexDataStreamContainer::GetData(unsigned long) const { return nullptr; }
ZrRef* ZrIndexDataStreamContainer::GetData(const ZrRef&) const { return nullptr; }
unsigned long ZrIndexDataStreamContainer::GetNumData() const { return 0; }
const ZrIndexSpec* ZrIndexDataStreamContainer::GetIndexSpec() const { return nullptr; }
