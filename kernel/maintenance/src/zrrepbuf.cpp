// The read-only object buffer over a stored record; see zrrepbuf.h.
#include "zrrepbuf.h"

#include <vector>

#include "zrimage.h"
#include "zrmemfile.h"
#include "zrtypemgr.h"

namespace {

const int kCorrupted = -2025;
const unsigned char kStoredFormat = 1;

}  // namespace

// The buffer keeps a pointer to the record, not a copy, so data must outlive it.
ZrRepairPCBuf::ZrRepairPCBuf(ZrTransactionResource* resource, ZrDatabaseRepair* repair, const ZrRef& nominal,
                             MemFile& data, uint32_t prefix)
    : ZrBuffer(resource, ZrDepthMode()), repair_(repair), nominal_(nominal), data_(&data), prefix_(prefix) {
  ResetPosition();
}

ZrRepairPCBuf::~ZrRepairPCBuf() = default;

// Makes the current position the origin that SetPos and Resize count from. GoodBye puts the origin
// back to the record header but leaves position_ and limit_ as they are.
void ZrRepairPCBuf::Hello() { start_ = position_; }

void ZrRepairPCBuf::GoodBye() { start_ = 0; }

// An offset into the whole record, prefix included, whereas position_ and start_ count from behind
// the prefix. A limit_ of 0 means the record's own size is the end.
uint32_t ZrRepairPCBuf::End() const {
  const auto size = static_cast<uint32_t>(data_->GetSize());
  return limit_ != 0 && limit_ < size ? limit_ : size;
}

// With start_ 100, prefix_ 8 and n 50 the end becomes 158. In a record of 150 bytes that does not
// fit, so limit_ is 0 and reads run to the record's end, as they do for n 0.
void ZrRepairPCBuf::Resize(unsigned long n) {
  const uint64_t limit = uint64_t{start_} + prefix_ + n;
  limit_ = n != 0 && limit <= static_cast<uint64_t>(data_->GetSize()) ? static_cast<uint32_t>(limit) : 0;
}

// Reads at the prefix whatever the position, origin or limit; on a short record it returns 0 and
// leaves a default header.
uint32_t ZrRepairPCBuf::ReadHeader(ZrRecordHeader& header) {
  header = ZrRecordHeader();
  unsigned char bytes[ZrRecordHeader::kSize];
  if (static_cast<uint64_t>(data_->GetSize()) < uint64_t{prefix_} + ZrRecordHeader::kSize ||
      data_->Get(bytes, static_cast<int32_t>(prefix_), ZrRecordHeader::kSize) !=
          static_cast<int32_t>(ZrRecordHeader::kSize))
    return 0;
  ZrReadRecordHeader(&header, bytes);
  return ZrRecordHeader::kSize;
}

int ZrRepairPCBuf::SetPos(unsigned long n) {
  const uint64_t position = uint64_t{start_} + n;
  // A position exactly at the end is accepted; the next read there returns 0. A refused position
  // leaves position_ unchanged.
  if (prefix_ + position > End()) return kCorrupted;
  position_ = static_cast<uint32_t>(position);
  return 0;
}

// Position 0 is the record header, so reading starts just behind it.
void ZrRepairPCBuf::ResetPosition() { position_ = ZrRecordHeader::kSize; }

int ZrRepairPCBuf::GetRecordRef(ZrRef& ref) {
  ZrRecordHeader header;
  const uint32_t read = ReadHeader(header);
  // Assigned on failure too, then from the default header.
  ref = header.GetRef();
  return read != 0 ? 0 : kCorrupted;
}

// The result points into the record or into copy, so the caller must keep copy alive while using
// it. An empty copy tells GetPtr that the bytes lie in the record itself.
const unsigned char* ZrRepairPCBuf::Bytes(uint32_t& available, std::vector<unsigned char>& copy) const {
  available = 0;
  const uint64_t at = uint64_t{prefix_} + position_;
  const uint32_t end = End();
  if (at >= end) return nullptr;
  uint32_t length = end - static_cast<uint32_t>(at);
  uint32_t want = length;
  const unsigned char* bytes = data_->GetPtr(static_cast<int32_t>(at), &want);
  if (bytes == nullptr) {
    // Not in one piece: a copy of what is left.
    copy.resize(length);
    if (data_->Get(copy.data(), static_cast<int32_t>(at), static_cast<int32_t>(length)) !=
        static_cast<int32_t>(length))
      return nullptr;
    bytes = copy.data();
  }
  available = length;
  return bytes;
}

// The stored length of count values, or 0 when they cannot be measured or a fixed length exceeds
// what is available.
uint32_t ZrRepairPCBuf::Measure(const unsigned char* bytes, uint32_t available, char type, int count) const {
  ZrTypeMgr* types = GetTypeMgr();
  if (types == nullptr || bytes == nullptr || count <= 0) return 0;
  if (types->IsFixed(type) != 0) {
    const uint32_t length =
        types->DiskLenGet(type, nullptr, kStoredFormat, static_cast<uint32_t>(count), kZrFormatInMemory);
    return length <= available ? length : 0;
  }
  // A variable-length image is measured by reading it within its bounds.
  void* scratch = types->Create(type, static_cast<uint32_t>(count));
  // The scratch values exist only to learn the length and are deleted with the same type and count
  // they were created with.
  if (scratch == nullptr) return 0;
  const int32_t length =
      types->LoadBounded(type, scratch, bytes, available, kStoredFormat, static_cast<uint32_t>(count));
  types->Delete(type, scratch, static_cast<uint32_t>(count));
  return length > 0 ? static_cast<uint32_t>(length) : 0;
}

uint32_t ZrRepairPCBuf::Get(void* value, char type, int count) {
  if (count <= 0) return 0;
  std::vector<unsigned char> copy;
  uint32_t available = 0;
  const unsigned char* bytes = Bytes(available, copy);
  if (bytes == nullptr) return 0;
  uint32_t length = 0;
  if (value == nullptr) {
    // Without a value the stored values are passed over.
    length = Measure(bytes, available, type, count);
  } else {
    ZrTypeMgr* types = GetTypeMgr();
    const int32_t loaded =
        types != nullptr ? types->LoadBounded(type, value, bytes, available, kStoredFormat, static_cast<uint32_t>(count))
                         : 0;
    length = loaded > 0 ? static_cast<uint32_t>(loaded) : 0;
  }
  // A failed read has length 0, so the position stays and the caller can try again from the same
  // place.
  position_ += length;
  return length;
}

uint32_t ZrRepairPCBuf::GetPtr(char type, int count, void*& image) {
  image = nullptr;
  std::vector<unsigned char> copy;
  uint32_t available = 0;
  const unsigned char* bytes = Bytes(available, copy);
  // Only an image that lies in one piece in the record can be pointed at.
  if (bytes == nullptr || !copy.empty()) return 0;
  const uint32_t length = Measure(bytes, available, type, count);
  if (length == 0) return 0;
  // The const is dropped only to fit the signature; the pointer refers to the record's own bytes,
  // so writing through it would change the record.
  image = const_cast<unsigned char*>(bytes);
  position_ += length;
  return length;
}

// Nothing is written and the position stays; 0 is the length put.
uint32_t ZrRepairPCBuf::Put(const void*, char, int) { return 0; }

uint32_t ZrRepairPCBuf::AddBlanks(unsigned long) { return 0; }
