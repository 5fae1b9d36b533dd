// The index dictionary (ID) and the file header record: their codecs over
// the layouts of xdictformat.h, their reads and writes through memory files
// with the mapping of the block file's answers, the dictionary's entry
// operations and the generation compare of the header's trees.
#include "id.h"

#include <cstring>

#include "adam.h"
#include "blk.h"
#include "bkserrcodes.h"
#include "idxerrcodes.h"
#include "xnodeformat.h"
#include "zrassert.h"
#include "zrcrits.h"
#include "zrimage.h"

namespace {

// Positions in the dictionary count from the end of the record header, so buffer access adds
// recHdSize to them, while counts and ids go through converters for the file's byte order. A
// dictionary is brought into memory by Create, Read or Load, its entries are found by walking
// their stored lengths, and changed entries are laid out again in the same buffer. WriteBack then
// saves a changed buffer, copies the dictionary's details into the caller's XFileHeader and marks
// the header dirty; a successful header write clears that mark. Header and dictionary records
// share the same read and write helpers, which hold the file's mutex around the block call.
const char kSource[] = "src\\identry";
const char kCorrupted[] = "pos < this->_idDataBuf.SizeGet() && \"index dictionary corrupted\"";

uint8_t Kind(const filemgm_t& file) { return static_cast<uint8_t>(file.mode | BLK_KIND_USER); }

// The same ShortStore call serves reading and writing, because turning the bytes round twice
// restores them; only source and destination change places in SetShort. GetLong and SetLong pair
// up the same way.
uint16_t GetShort(const unsigned char* at, unsigned char order) {
  uint16_t value = 0;
  ShortStore(&value, at, order, 1);
  return value;
}
uint32_t GetLong(const unsigned char* at, unsigned char order) {
  uint32_t value = 0;
  LongStore(&value, at, order, 1);
  return value;
}
void SetShort(unsigned char* at, uint16_t value, unsigned char order) { ShortStore(at, &value, order, 1); }
void SetLong(unsigned char* at, uint32_t value, unsigned char order) { LongStore(at, &value, order, 1); }

// Reads a record whole into a memory file (record header first); the
// answers common to both records.
int ReadRecord(filemgm_t& file, ZrTransactionContext* context, uint32_t id, MemFile& record, uint16_t mark) {
  uint32_t length = 0;
  int result;
  {
    // The lock covers the block call alone; the corruption report further down runs after it has
    // been released.
    ZrAutoSync sync(file.adam->GetMtObj());
    result = BlkMfRead(file.adam->GetBlkh(), id, length, &record, Kind(file), nullptr, nullptr, context);
  }
  if (result == BKS_NO_MEMORY) return ERR_X_NO_MEMORY;
  if (result == BLK_CHECKSUM) {
    uint32_t size = static_cast<uint32_t>(record.GetSize());
    // On a checksum failure the report gets the bytes that were read. GetPtr may lower size to
    // what it can hand over in one piece, and an empty record is reported with no bytes and length
    // 0.
    unsigned char* bytes = size > 0 ? record.GetPtr(0, &size) : nullptr;
    XReportCorrupted(&file, id, mark, bytes, bytes != nullptr ? size : 0);
    return ERR_X_DAMAGED;
  }
  return result;
}

// Writes a record from a memory file: an update, or a new record when `id` is 0.
int WriteRecord(filemgm_t& file, ZrTransactionContext* context, uint32_t& id, MemFile& record) {
  const uint32_t length = static_cast<uint32_t>(record.GetSize());
  ZrAutoSync sync(file.adam->GetMtObj());
  // A zero id asks for a new record, and BlkMfNew hands the new id back through the reference.
  // Results are raw block codes here, so callers pass them through XMapRecordWrite.
  if (id == 0) return BlkMfNew(file.adam->GetBlkh(), id, length, &record, Kind(file), context);
  return BlkMfUpd(file.adam->GetBlkh(), id, length, &record, Kind(file), nullptr, nullptr, context);
}

}  // namespace

// Turns block file codes into index codes for writes and deletes. Success values and codes not
// listed pass through unchanged, so callers can still test for a negative result afterwards.
int XMapRecordWrite(int result) {
  switch (result) {
    case BLK_NEARLY_FULL:
      return X_DICTIONARY_WARNING;
    case BLK_BAD_LENGTH:
    case BLK_CORRUPT:
      return ERR_X_BAD_RECORD;
    case BKS_NO_MEMORY:
      return ERR_X_NO_MEMORY;
    case BKS_LOCK_VIOLATION:
      return ERR_X_FILE_LOCKED;
    case BKS_DISK_FULL:
      return ERR_X_NO_SPACE;
    case BKS_ACCESS_DENIED:
      return ERR_X_FILE_ACCESS;
    default:
      return result;
  }
}

// ---- The file header record.

XTreeCounts* XFileHeader::Find(uint16_t treeId) {
  // A linear search in which the first matching tree id wins. The pointer returned leads into the
  // vector, so it holds only until trees is resized.
  for (XTreeCounts& tree : trees)
    if (tree.treeId == treeId) return &tree;
  return nullptr;
}

XTreeCounts* XFileHeader::FindSlot(uint16_t treeId, size_t& slot) {
  XTreeCounts* found = Find(treeId);
  // The slot is the entry's index in trees, the same index XHeaderEncodeTreeInto uses to find the
  // entry's bytes. When the id is absent, slot keeps the caller's value.
  if (found != nullptr) slot = static_cast<size_t>(found - trees.data());
  return found;
}

namespace {

// A header field in the file's byte order, stored in place (the header is
// written at every commit that changed a tree's counts).
template <typename Word>
inline void PutField(unsigned char* at, Word value, bool reversed) {
  // Handles words of two or four bytes only. With reversed set, 0x1234 becomes 0x3412 before the
  // copy, so a little-endian machine stores the bytes 12 34. The copy goes through memcpy because
  // the field need not be aligned.
  if (reversed) value = sizeof(Word) == 2 ? static_cast<Word>(__builtin_bswap16(static_cast<uint16_t>(value)))
                                          : static_cast<Word>(__builtin_bswap32(static_cast<uint32_t>(value)));
  std::memcpy(at, &value, sizeof(Word));
}

// One tree's entry of the header data at `at`.
inline void PutTree(const XTreeCounts& tree, bool wide, bool reversed, unsigned char* at) {
  // The two layouts order their fields differently, and the older one has no room for dupValues
  // and dupKeys, so those counts are not kept in it.
  if (wide) {
    PutField<uint16_t>(at + XH_N_TREE_ID, tree.treeId, reversed);
    PutField<uint16_t>(at + XH_N_GENERATION, tree.generation, reversed);
    PutField<uint32_t>(at + XH_N_ENTRIES, tree.entries, reversed);
    PutField<uint32_t>(at + XH_N_DUP_VALUES, tree.dupValues, reversed);
    PutField<uint32_t>(at + XH_N_DUP_KEYS, tree.dupKeys, reversed);
    at[XH_N_RECOUNT] = tree.recount;
  } else {
    PutField<uint16_t>(at + XH_O_TREE_ID, tree.treeId, reversed);
    PutField<uint32_t>(at + XH_O_ENTRIES, tree.entries, reversed);
    PutField<uint16_t>(at + XH_O_GENERATION, tree.generation, reversed);
    at[XH_O_RECOUNT] = tree.recount;
  }
}

}  // namespace

// The caller must provide at least XHeaderLength bytes for this format and number of trees.
// Formats from XH_NEW_FORMAT on use the wide layout with a prefix in front; lower ones start
// directly with the dictionary fields.
void XHeaderEncodeInto(const XFileHeader& header, uint8_t byteOrder, unsigned char* out) {
  const bool reversed = (XByteOrder(byteOrder) & kZrFormatIntOrderMask) == kZrFormatMsbFirst;
  const bool wide = header.format >= XH_NEW_FORMAT;
  // Clearing first gives bytes that no field covers a fixed value, so the same header encodes to
  // the same bytes even in a reused buffer.
  std::memset(out, 0, XHeaderLength(header.format, static_cast<uint32_t>(header.trees.size())));
  unsigned char* at = out;
  if (wide) {
    // The format is written twice because XHeaderDecode takes the data for the wide layout only
    // when both words agree and reach XH_NEW_FORMAT.
    PutField<uint32_t>(at + XH_FORMAT, header.format, reversed);
    PutField<uint32_t>(at + XH_FORMAT_AGAIN, header.format, reversed);
    at += XH_FORMAT_BYTES;
  }
  PutField<uint32_t>(at + XH_DICTIONARY, header.dictionary, reversed);
  PutField<uint16_t>(at + XH_DICT_LENGTH, header.dictLength, reversed);
  PutField<uint16_t>(at + XH_DICT_CHANGES, header.dictChanges, reversed);
  PutField<uint16_t>(at + XH_RESERVED, header.reserved, reversed);
  PutField<uint16_t>(at + XH_TREE_COUNT, static_cast<uint16_t>(header.trees.size()), reversed);
  at += XH_TREES;
  const uint32_t entry = wide ? XH_N_ENTRY : XH_O_ENTRY;
  for (const XTreeCounts& tree : header.trees) {
    PutTree(tree, wide, reversed, at);
    at += entry;
  }
}

// Rewrites one tree's entry inside data already encoded by XHeaderEncodeInto, leaving the rest
// alone. The data must have the same format, byte order and tree order, and slot must be below
// trees.size(), as it is not checked here.
void XHeaderEncodeTreeInto(const XFileHeader& header, size_t slot, uint8_t byteOrder, unsigned char* out) {
  const bool reversed = (XByteOrder(byteOrder) & kZrFormatIntOrderMask) == kZrFormatMsbFirst;
  const bool wide = header.format >= XH_NEW_FORMAT;
  const size_t entry = wide ? XH_N_ENTRY : XH_O_ENTRY;
  // The entry starts after the optional format prefix and the fixed fields. Slot 2, for example,
  // lies two whole entries past the first one.
  PutTree(header.trees[slot], wide, reversed, out + (wide ? XH_FORMAT_BYTES : 0) + XH_TREES + slot * entry);
}

std::vector<unsigned char> XHeaderEncode(const XFileHeader& header, uint8_t byteOrder) {
  std::vector<unsigned char> data(XHeaderLength(header.format, static_cast<uint32_t>(header.trees.size())));
  XHeaderEncodeInto(header, byteOrder, data.data());
  return data;
}

// Starts from a fresh header, so fields the older layout lacks keep their defaults. A failure can
// leave the header partly filled; callers should use it only when the answer is 0.
int XHeaderDecode(const unsigned char* data, uint32_t length, uint8_t byteOrder, XFileHeader& header) {
  const unsigned char order = XByteOrder(byteOrder);
  header = XFileHeader();
  if (length >= XH_FORMAT_BYTES) {
    uint32_t first = GetLong(data + XH_FORMAT, order), second = GetLong(data + XH_FORMAT_AGAIN, order);
    // Unless both words match and name a new enough format, the data is read as the older layout
    // without a prefix, and format keeps its default.
    if (first == second && first >= XH_NEW_FORMAT) header.format = first;
  }
  const bool wide = header.format >= XH_NEW_FORMAT;
  const unsigned char* at = data + (wide ? XH_FORMAT_BYTES : 0);
  // This cannot wrap: the wide layout is chosen only after length has been found to cover the
  // prefix.
  uint32_t left = length - (wide ? XH_FORMAT_BYTES : 0);
  if (left < static_cast<uint32_t>(XH_TREES)) return ERR_X_DAMAGED;
  header.dictionary = GetLong(at + XH_DICTIONARY, order);
  header.dictLength = GetShort(at + XH_DICT_LENGTH, order);
  header.dictChanges = GetShort(at + XH_DICT_CHANGES, order);
  header.reserved = GetShort(at + XH_RESERVED, order);
  const uint32_t count = GetShort(at + XH_TREE_COUNT, order);
  const uint32_t entry = wide ? XH_N_ENTRY : XH_O_ENTRY;
  // The fixed part was checked just before, so the subtraction stays at zero or above. The count
  // comes from a 16-bit field, which keeps the product small. Checking before the resize means a
  // damaged count neither allocates entries nor reads past the data.
  if (left - XH_TREES < count * entry) return ERR_X_DAMAGED;
  at += XH_TREES;
  header.trees.resize(count);
  for (XTreeCounts& tree : header.trees) {
    if (wide) {
      tree.treeId = GetShort(at + XH_N_TREE_ID, order);
      tree.generation = GetShort(at + XH_N_GENERATION, order);
      tree.entries = GetLong(at + XH_N_ENTRIES, order);
      tree.dupValues = GetLong(at + XH_N_DUP_VALUES, order);
      tree.dupKeys = GetLong(at + XH_N_DUP_KEYS, order);
      tree.recount = at[XH_N_RECOUNT];
    } else {
      tree.treeId = GetShort(at + XH_O_TREE_ID, order);
      tree.entries = GetLong(at + XH_O_ENTRIES, order);
      tree.generation = GetShort(at + XH_O_GENERATION, order);
      tree.recount = at[XH_O_RECOUNT];
    }
    at += entry;
  }
  return 0;
}

int XHeaderRead(filemgm_t& file, ZrTransactionContext* context, uint32_t id, XFileHeader& header) {
  MemFile record(512, 9);
  int result = ReadRecord(file, context, id, record, X_MARK_HEADER);
  if (result < 0) return result;
  uint32_t size = static_cast<uint32_t>(record.GetSize());
  // A record shorter than its own header must be refused here, since the data length is found by
  // subtracting recHdSize from it.
  if (size < file.recHdSize) return ERR_X_DAMAGED;
  unsigned char* bytes = size > 0 ? record.GetPtr(0, &size) : nullptr;
  if (bytes == nullptr) return ERR_X_DAMAGED;
  return XHeaderDecode(bytes + file.recHdSize, size - file.recHdSize, file.byteOrder, header);
}

// Serves a single write with a temporary buffer; callers that write repeatedly use the overload
// that takes their own.
int XHeaderWrite(filemgm_t& file, ZrTransactionContext* context, uint32_t& id, const XFileHeader& header) {
  MemFile record;
  return XHeaderWrite(file, context, id, header, record);
}

namespace {

// The header record of `dataLength` bytes of data, which `fill` writes,
// put together in `record` and written.
template <typename Fill>
int WriteHeaderRecord(filemgm_t& file, ZrTransactionContext* context, uint32_t& id, uint32_t dataLength,
                      MemFile& record, Fill fill) {
  const int32_t length = static_cast<int32_t>(file.recHdSize + dataLength);
  if (record.SizeSetDontShrink(length) != 0) return ERR_X_NO_MEMORY;
  uint32_t have = static_cast<uint32_t>(length);
  unsigned char* bytes = record.GetPtr(0, &have);
  // The fill function writes straight through this pointer, so the whole record must be available
  // in one contiguous piece.
  if (bytes == nullptr || have < static_cast<uint32_t>(length)) return ERR_X_NO_MEMORY;
  // A reused buffer still holds the bytes of its last use, so the record header is cleared; the
  // data behind it is left to fill.
  std::memset(bytes, 0, file.recHdSize);
  fill(bytes + file.recHdSize);
  int result = XMapRecordWrite(WriteRecord(file, context, id, record));
  // The mark is cleared only after a successful write. On failure it stays as it was, so a header
  // still waiting to be written remains marked.
  if (result >= 0) file.headerDirty = 0;
  return result;
}

}  // namespace

// The record is put together in `record`, whose memory a caller that writes
// the header again and again keeps: the same bytes as a fresh one, with no
// allocation once it has grown to the record's blocks.
int XHeaderWrite(filemgm_t& file, ZrTransactionContext* context, uint32_t& id, const XFileHeader& header,
                 MemFile& record) {
  const uint32_t data = XHeaderLength(header.format, static_cast<uint32_t>(header.trees.size()));
  return WriteHeaderRecord(file, context, id, data, record,
                           [&](unsigned char* out) { XHeaderEncodeInto(header, file.byteOrder, out); });
}

// Writes data that is already encoded, such as an image kept up to date with
// XHeaderEncodeTreeInto. The bytes are copied as they are, so format and byte order must already
// suit the file.
int XHeaderWriteData(filemgm_t& file, ZrTransactionContext* context, uint32_t& id, const unsigned char* data,
                     uint32_t dataLength, MemFile& record) {
  return WriteHeaderRecord(file, context, id, dataLength, record,
                           [&](unsigned char* out) { std::memcpy(out, data, dataLength); });
}

uint16_t XLaterGeneration(uint16_t a, uint16_t b) {
  const uint16_t larger = a > b ? a : b, smaller = a > b ? b : a;
  // Generations are 16-bit counters that wrap. When one is in the upper half and the other below
  // 0x4000, the small one is taken to have wrapped and counts as later: 0xFFFE against 0x0003
  // gives 0x0003. Otherwise the larger wins, so 0x9000 against 0x5000 gives 0x9000.
  if ((larger & 0x8000) != 0 && smaller < 0x4000) return smaller;
  return larger;
}

// ---- The index dictionary.

ID::ID(filemgm_t* file) : file_(file), _idDataBuf(512, 9) {}
ID::~ID() = default;

// Gives the length behind the record header, and 0 for an empty buffer or one no longer than that
// header, so the subtraction never wraps.
uint32_t ID::DataSize() const {
  const uint32_t size = static_cast<uint32_t>(_idDataBuf.GetSize());
  return size > file_->recHdSize ? size - file_->recHdSize : 0;
}

// Drops the bytes together with any unsaved changes. The record id and change count stay, which
// lets DeleteRecord empty the buffer first and still know what to delete.
void ID::Empty() {
  _idDataBuf.SizeSet(0);
  changed_ = false;
}

bool ID::Check(uint32_t position) {
  // With a record header of 8 bytes and a buffer of 20, position 11 is the last one accepted; 12
  // raises the assertion and answers false.
  if (position + file_->recHdSize < static_cast<uint32_t>(_idDataBuf.GetSize())) return true;
  ZARN_assert(kCorrupted, kSource, __LINE__);
  return false;
}

unsigned char* ID::At(uint32_t position, uint32_t length) {
  // Checking the first and the last byte covers the whole range. The pointer returned leads into
  // the buffer, so it must not be used after a call that resizes it.
  if (length == 0 || !Check(position) || !Check(position + length - 1)) return nullptr;
  uint32_t got = length;
  unsigned char* at = _idDataBuf.GetPtr(static_cast<int32_t>(position + file_->recHdSize), &got);
  return at != nullptr && got >= length ? at : nullptr;
}

uint16_t ID::Short(uint32_t position) {
  unsigned char bytes[2] = {0, 0};
  // Only the field's last byte needs checking. If it lies outside the data the bytes stay zero and
  // the answer is 0, which the entry walk and Resize then refuse as a length that is too small.
  if (Check(position + 1)) _idDataBuf.Get(bytes, static_cast<int32_t>(position + file_->recHdSize), 2);
  return GetShort(bytes, XByteOrder(file_->byteOrder));
}

uint32_t ID::Long(uint32_t position) {
  unsigned char bytes[4] = {0, 0, 0, 0};
  if (Check(position + 3)) _idDataBuf.Get(bytes, static_cast<int32_t>(position + file_->recHdSize), 4);
  return GetLong(bytes, XByteOrder(file_->byteOrder));
}

void ID::PutShort(uint32_t position, uint16_t value) {
  unsigned char bytes[2];
  SetShort(bytes, value, XByteOrder(file_->byteOrder));
  // A field that does not fit is not written at all, and the caller gets no answer about it beyond
  // the assertion in Check.
  if (Check(position + 1)) _idDataBuf.Put(bytes, static_cast<int32_t>(position + file_->recHdSize), 2);
}

void ID::PutLong(uint32_t position, uint32_t value) {
  unsigned char bytes[4];
  SetLong(bytes, value, XByteOrder(file_->byteOrder));
  if (Check(position + 3)) _idDataBuf.Put(bytes, static_cast<int32_t>(position + file_->recHdSize), 4);
}

// A buffer too short for the fixed part counts as having no entries, which keeps an unloaded
// dictionary from raising the assertion.
uint16_t ID::EntryCount() { return DataSize() >= XI_ENTRIES ? Short(XI_COUNT) : 0; }
uint16_t ID::NextId() { return DataSize() >= XI_ENTRIES ? Short(XI_NEXT_ID) : 0; }

template <typename Visit>
int ID::Walk(Visit visit) {
  const uint32_t size = DataSize();
  const uint32_t count = EntryCount();
  uint32_t position = XI_ENTRIES;
  for (uint32_t i = 0; i < count; ++i) {
    // The fixed part must fit before its length field can be relied on.
    if (position + XDE_DESCRIPTORS > size) return ERR_X_DAMAGED;
    const uint32_t length = Short(position + XDE_LENGTH);
    // An entry shorter than its fixed part or running past the data is damage.
    if (length < static_cast<uint32_t>(XDE_DESCRIPTORS) || position + length > size) return ERR_X_DAMAGED;
    // A visitor ends the walk by returning true, and the walk then answers 0. Running through all
    // entries gives ERR_X_READ_RANGE, which the searches use as "not found". The size and count
    // were taken at the start, so a visitor must not change the dictionary.
    if (visit(position)) return 0;
    position += length;
  }
  return ERR_X_READ_RANGE;
}

int ID::Create(ZrTransactionContext* context, uint32_t& id) {
  Empty();
  const int32_t length = static_cast<int32_t>(file_->recHdSize + XI_ENTRIES);
  if (_idDataBuf.SizeSet(length) != 0) return ERR_X_NO_MEMORY;
  _idDataBuf.InitializeWith(0, 0);
  PutShort(XI_COUNT, 0);
  // Tree ids start at 1; AddEntry treats a stored next id of 0 as 1.
  PutShort(XI_NEXT_ID, 1);
  // Zero makes WriteRecord create a record. The object's id and the caller's are set only once
  // that has succeeded.
  uint32_t newId = 0;
  int result = XMapRecordWrite(WriteRecord(*file_, context, newId, _idDataBuf));
  if (result < 0) {
    Empty();
    return result;
  }
  id_ = id = newId;
  changes_ = 0;
  return result;
}

// The unnamed length argument is not used; the size comes from the record itself. Success returns
// the number of entries, and the change count passed in is the one later edits go on from.
int ID::Read(ZrTransactionContext* context, uint32_t id, uint32_t, uint16_t changes) {
  Empty();
  int result = ReadRecord(*file_, context, id, _idDataBuf, X_MARK_DICTIONARY);
  switch (result) {
    case BLK_BUFFER_SHORT:
      result = ERR_X_BUFFER_SHORT;
      break;
    case BLK_CORRUPT:
      result = ERR_X_BAD_RECORD;
      break;
    case BKS_LOCK_VIOLATION:
      result = ERR_X_FILE_LOCKED;
      break;
    case BLK_BUFFER_LONGER:
      result = 0;
      break;
    default:
      break;
  }
  if (result >= 0 && DataSize() < static_cast<uint32_t>(XI_ENTRIES)) result = ERR_X_DAMAGED;
  if (result < 0) {
    Empty();
    return result;
  }
  id_ = id;
  changes_ = changes;
  return EntryCount();
}

// Takes dictionary data without a record header and leaves a cleared header in front of it.
// Neither id_ nor changes_ is set, and WriteBack writes nothing until an entry operation marks the
// dictionary changed.
int ID::Load(const unsigned char* data, uint32_t length) {
  Empty();
  if (length < static_cast<uint32_t>(XI_ENTRIES)) return ERR_X_DAMAGED;
  const int32_t h = file_->recHdSize;
  if (_idDataBuf.SizeSet(static_cast<int32_t>(h + length)) != 0) return ERR_X_NO_MEMORY;
  _idDataBuf.InitializeWith(0, 0);
  _idDataBuf.Put(data, h, static_cast<int32_t>(length));
  return EntryCount();
}

int ID::Entries(std::vector<uint32_t>& positions) {
  positions.clear();
  int result = Walk([&](uint32_t at) {
    positions.push_back(at);
    return false;
  });
  // Reaching the end is the normal outcome here, so it becomes 0. On damage the positions gathered
  // before the bad entry remain in the vector.
  return result == ERR_X_READ_RANGE ? 0 : result;
}

int ID::FindById(uint16_t treeId, uint32_t& position) {
  return Walk([&](uint32_t at) {
    // The position is stored for each entry visited, so it means something only when the answer is
    // 0; after a miss it holds the last entry looked at.
    position = at;
    return Short(at + XDE_TREE_ID) == treeId;
  });
}

int ID::FindByName(const char* name, uint32_t& position) {
  char wanted[XDE_NAME_BYTES] = {};
  // Only the first XI_NAME_SIGNIFICANT characters take part, so longer names that agree that far
  // are the same name. A null name searches as an empty one.
  if (name != nullptr) std::memcpy(wanted, name, strnlen(name, XI_NAME_SIGNIFICANT));
  return Walk([&](uint32_t at) {
    position = at;
    const unsigned char* stored = At(at + XDE_NAME, XDE_NAME_BYTES);
    return stored != nullptr && std::strncmp(reinterpret_cast<const char*>(stored), wanted, XI_NAME_SIGNIFICANT) == 0;
  });
}

int ID::ReadEntry(uint32_t position, XTreeStatus& status, membdsc_t* members, uint32_t& count) {
  const unsigned char* entry = At(position, XDE_DESCRIPTORS);
  if (entry == nullptr) return ERR_X_DAMAGED;
  const unsigned char order = XByteOrder(file_->byteOrder);
  const uint32_t length = GetShort(entry + XDE_LENGTH, order);
  status.treeId = GetShort(entry + XDE_TREE_ID, order);
  status.nodeSize = GetShort(entry + XDE_NODE_SIZE, order);
  status.dupNodeSize = GetShort(entry + XDE_DUP_NODE_SIZE, order);
  status.memberCount = GetShort(entry + XDE_MEMBERS, order);
  status.root = GetLong(entry + XDE_ROOT, order);
  status.reserved = GetLong(entry + XDE_RESERVED, order);
  std::memcpy(status.name, entry + XDE_NAME, XDE_NAME_BYTES);
  // The stored name may fill its field completely, so the last byte is forced to end the string.
  status.name[XDE_NAME_BYTES - 1] = '\0';
  status.flags = entry[XDE_FLAGS];
  status.dataLength = entry[XDE_DATA_LENGTH];
  if (length < XEntryLength(status.memberCount) || position + length > DataSize()) return ERR_X_DAMAGED;
  // On entry count is the room in members, on return the number needed. Status is already filled
  // at this point, so a caller can ask with no room, allocate and call again.
  if (count < status.memberCount || (members == nullptr && status.memberCount > 0)) {
    count = status.memberCount;
    return ERR_X_BUFFER_SHORT;
  }
  count = status.memberCount;
  if (count == 0) return 0;
  const unsigned char* stored = At(position + XDE_DESCRIPTORS, XM_SIZE * count);
  if (stored == nullptr) return ERR_X_DAMAGED;
  for (uint32_t m = 0; m < count; ++m, stored += XM_SIZE) {
    const uint8_t type = stored[XM_TYPE];
    // Headers (type bit 7) have no compare routine of their own.
    members[m] = XMember((type & X_MEMBER_HEADER) == 0 ? file_->types : nullptr, type, stored[XM_WIDTH],
                         stored[XM_FLAGS], stored[XM_PARAMETER]);
  }
  return 0;
}

// Callers size the buffer first; an entry that does not fit is silently not written. The member
// count comes from the count argument, not from status.memberCount.
void ID::PutEntry(uint32_t position, const XTreeStatus& status, uint32_t count, const membdsc_t* members) {
  const uint32_t length = XEntryLength(count);
  unsigned char* entry = At(position, length);
  if (entry == nullptr) return;
  const unsigned char order = XByteOrder(file_->byteOrder);
  SetShort(entry + XDE_LENGTH, static_cast<uint16_t>(length), order);
  SetShort(entry + XDE_TREE_ID, status.treeId, order);
  SetShort(entry + XDE_NODE_SIZE, status.nodeSize, order);
  SetShort(entry + XDE_DUP_NODE_SIZE, status.dupNodeSize, order);
  SetShort(entry + XDE_MEMBERS, static_cast<uint16_t>(count), order);
  SetLong(entry + XDE_ROOT, status.root, order);
  SetLong(entry + XDE_RESERVED, status.reserved, order);
  // The field is cleared before the copy, so a shorter name leaves no characters of the previous
  // one behind.
  std::memset(entry + XDE_NAME, 0, XDE_NAME_BYTES);
  std::memcpy(entry + XDE_NAME, status.name, strnlen(status.name, XI_NAME_SIGNIFICANT));
  entry[XDE_FLAGS] = status.flags;
  entry[XDE_DATA_LENGTH] = status.dataLength;
  unsigned char* stored = entry + XDE_DESCRIPTORS;
  for (uint32_t m = 0; m < count; ++m, stored += XM_SIZE) {
    stored[XM_TYPE] = members[m].type;
    stored[XM_WIDTH] = members[m].width;
    stored[XM_FLAGS] = members[m].flags;
    stored[XM_PARAMETER] = members[m].parameter;
  }
}

int ID::AddEntry(XTreeStatus& status, uint32_t count, const membdsc_t* members) {
  if (DataSize() < static_cast<uint32_t>(XI_ENTRIES)) return ERR_X_DAMAGED;
  uint32_t position = 0;
  int result = FindByName(status.name, position);
  if (result == 0) return ERR_X_NAME_EXISTS;
  // Not finding the name is the wanted outcome; any other answer, such as damage, stops the
  // addition before anything changes.
  if (result != ERR_X_READ_RANGE) return result;
  const uint16_t entries = EntryCount();
  if (entries >= XI_MAX_ENTRIES) return ERR_X_DICTIONARY_FULL;
  // The next tree id, raised past every id in use.
  uint16_t treeId = NextId();
  if (treeId == 0) treeId = 1;
  // There are fewer than XI_MAX_ENTRIES entries, so trying one more id than that limit is sure to
  // meet a free one. Past 0xFFFF the search goes on at 1, skipping 0.
  for (uint32_t tries = 0; tries <= XI_MAX_ENTRIES && FindById(treeId, position) == 0; ++tries)
    treeId = static_cast<uint16_t>(treeId == 0xFFFF ? 1 : treeId + 1);
  const uint32_t end = DataSize();
  // The old end is kept before growing, because it is where the new entry goes. The counters are
  // untouched until the space exists, so running out of memory leaves them as they were.
  if (_idDataBuf.SizeSet(static_cast<int32_t>(file_->recHdSize + end + XEntryLength(count))) != 0)
    return ERR_X_NO_MEMORY;
  status.treeId = treeId;
  status.reserved = 0;
  status.memberCount = static_cast<uint16_t>(count);
  PutEntry(end, status, count, members);
  PutShort(XI_COUNT, static_cast<uint16_t>(entries + 1));
  // After id 0xFFFF this stores 0, which the next addition reads as 1.
  PutShort(XI_NEXT_ID, static_cast<uint16_t>(treeId + 1));
  ++changes_;
  changed_ = true;
  return 0;
}

// Moves everything behind the entry to fit its new length. Positions of later entries obtained
// earlier, for example from Entries, are stale afterwards.
int ID::Resize(uint32_t position, uint32_t length) {
  const uint32_t stored = Short(position + XDE_LENGTH);
  const uint32_t size = DataSize();
  if (stored < static_cast<uint32_t>(XDE_DESCRIPTORS) || position + stored > size) return ERR_X_DAMAGED;
  if (stored == length) return 0;
  const int32_t h = file_->recHdSize;
  const int32_t tailFrom = static_cast<int32_t>(position + stored) + h;
  const int32_t tail = static_cast<int32_t>(size - position - stored);
  if (length > stored) {
    // Growing needs the space before the tail can move. An entry at 10 growing from 40 to 48 bytes
    // in 100 bytes of data makes it 108 and moves the 50 bytes at 50 to 58.
    if (_idDataBuf.SizeSet(static_cast<int32_t>(h + size + (length - stored))) != 0) return ERR_X_NO_MEMORY;
    _idDataBuf.Copy(static_cast<int32_t>(position + length) + h, tailFrom, tail);
  } else {
    // Shrinking moves the tail down before cutting the buffer, or the cut would lose the tail's
    // last bytes.
    if (tail > 0) _idDataBuf.Copy(static_cast<int32_t>(position + length) + h, tailFrom, tail);
    _idDataBuf.SizeSet(static_cast<int32_t>(h + size - (stored - length)));
  }
  // With length 0 the entry is gone and this position belongs to the next entry or the end of the
  // data, so no length may be written there.
  if (length > 0) PutShort(position + XDE_LENGTH, static_cast<uint16_t>(length));
  return 0;
}

int ID::ReplaceEntry(uint32_t position, const XTreeStatus& status, uint32_t count, const membdsc_t* members) {
  if (!Check(position)) return ERR_X_DAMAGED;
  int result = Resize(position, XEntryLength(count));
  if (result < 0) return result;
  PutEntry(position, status, count, members);
  ++changes_;
  changed_ = true;
  return 0;
}

int ID::DeleteEntry(uint32_t position) {
  if (!Check(position)) return ERR_X_DAMAGED;
  int result = Resize(position, 0);
  if (result < 0) return result;
  const uint16_t entries = EntryCount();
  // Resize removes only the bytes, so the count is lowered here to keep later walks from running
  // past the last entry. The next id is left alone.
  PutShort(XI_COUNT, static_cast<uint16_t>(entries > 0 ? entries - 1 : 0));
  ++changes_;
  changed_ = true;
  return 0;
}

int ID::WriteBack(ZrTransactionContext* context, XFileHeader& header) {
  int result = 0;
  if (changed_) {
    uint32_t id = id_;
    const uint32_t length = DataSize();
    result = XMapRecordWrite(WriteRecord(*file_, context, id, _idDataBuf));
    if (result >= 0) {
      header.dictionary = id_;
      // These values reach only the caller's header object. Marking the header dirty records that
      // it still has to be written.
      header.SetDictLength(length);
      header.dictChanges = changes_;
      file_->headerDirty = 1;
    }
  }
  // The buffer is emptied even when the write failed, so the edits are gone and the dictionary
  // must be read again before further use.
  Empty();
  return result;
}

int ID::DeleteRecord(ZrTransactionContext* context) {
  Empty();
  if (id_ == 0) return 0;
  int result;
  {
    ZrAutoSync sync(file_->adam->GetMtObj());
    result = BlkDelet(file_->adam->GetBlkh(), id_, nullptr, nullptr, context);
  }
  // Forgetting the id after a successful delete makes a second call answer 0 without touching the
  // block file; after a failure the id stays for another try.
  if (result >= 0) id_ = 0;
  return XMapRecordWrite(result);
}
