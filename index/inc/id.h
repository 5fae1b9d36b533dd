// The two records that describe the trees of an index file: ID, the index
// dictionary (one entry per tree: id, name, node sizes, flags, data length,
// root and key member descriptors), and the file header record with its
// dictionary pointer and per-tree generations, statistics and recount flags.
// Both are read and written whole through memory files.
#ifndef ID_H
#define ID_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "xdictformat.h"
#include "xfile.h"
#include "zrmemfile.h"

class ZrTransactionContext;

// ---- The file header record.
struct XTreeCounts {
  uint16_t treeId = 0;
  uint16_t generation = 0;
  uint32_t entries = 0;    // key/value pairs
  uint32_t dupValues = 0;  // values held in duplicate lists or trees
  uint32_t dupKeys = 0;    // keys with duplicates
  uint8_t recount = 0;     // nonzero: the counts are not trusted
};

struct XFileHeader {
  uint32_t format = 0;        // 0: the old format; 1536 and above: with the format words
  uint32_t dictionary = 0;    // block id of the dictionary record
  uint16_t dictLength = 0;    // data length of the dictionary (0 above 0xFFFF)
  uint16_t dictChanges = 0;
  uint16_t reserved = 0;      // kept as read
  std::vector<XTreeCounts> trees;

  // The stored dictionary length: 0 when above 0xFFFF.
  void SetDictLength(uint32_t length) { dictLength = length > 0xFFFF ? 0 : static_cast<uint16_t>(length); }
  XTreeCounts* Find(uint16_t treeId);
  // The same, looking at entry `slot` first; `slot` then holds the entry
  // found. A slot kept per tree finds the tree at once from then on.
  XTreeCounts* Find(uint16_t treeId, size_t& slot) {
    if (slot < trees.size() && trees[slot].treeId == treeId) return &trees[slot];
    return FindSlot(treeId, slot);
  }

 private:
  XTreeCounts* FindSlot(uint16_t treeId, size_t& slot);
};

// Encodes the header's data (XHeaderLength bytes) under a byte-order code.
std::vector<unsigned char> XHeaderEncode(const XFileHeader& header, uint8_t byteOrder);
// The same into `out`, which has room for XHeaderLength bytes.
void XHeaderEncodeInto(const XFileHeader& header, uint8_t byteOrder, unsigned char* out);
// The entry of tree `slot` alone into header data `out` (XHeaderLength
// bytes) encoded under the same format, tree count and byte-order code.
void XHeaderEncodeTreeInto(const XFileHeader& header, size_t slot, uint8_t byteOrder, unsigned char* out);
// Decodes header data; -1513 when the data is shorter than its tree count asks.
int XHeaderDecode(const unsigned char* data, uint32_t length, uint8_t byteOrder, XFileHeader& header);
// Reads the header record `id`: -322 -1001; -336 -1513 after the
// corrupted-record event with the mark 0xFF03.
int XHeaderRead(filemgm_t& file, ZrTransactionContext* context, uint32_t id, XFileHeader& header);
// Writes the header record; `id` 0 makes a new record and gives its id back.
int XHeaderWrite(filemgm_t& file, ZrTransactionContext* context, uint32_t& id, const XFileHeader& header);
// The same through a memory file of the caller's, reused from one write to the next.
int XHeaderWrite(filemgm_t& file, ZrTransactionContext* context, uint32_t& id, const XFileHeader& header,
                 MemFile& record);

// The same from header data encoded already (`dataLength` bytes).
int XHeaderWriteData(filemgm_t& file, ZrTransactionContext* context, uint32_t& id, const unsigned char* data,
                     uint32_t dataLength, MemFile& record);

// The later of two 16-bit generations: the larger, unless it has its top bit
// set and the smaller lies in the lowest quarter of the range (it wrapped).
uint16_t XLaterGeneration(uint16_t a, uint16_t b);

// Maps a block file answer of a write or a create of either record.
int XMapRecordWrite(int result);

// ---- The index dictionary.

// The in-memory form of one dictionary entry.
struct XTreeStatus {
  uint16_t treeId = 0;
  uint16_t nodeSize = 498;
  uint16_t dupNodeSize = 498;
  uint16_t memberCount = 0;
  uint32_t root = 0;
  uint32_t reserved = 0;
  char name[XDE_NAME_BYTES] = {};
  uint8_t flags = 0;
  uint8_t dataLength = 0;
};

class ID {
 public:
  explicit ID(filemgm_t* file);
  ~ID();
  ID(const ID&) = delete;
  ID& operator=(const ID&) = delete;

  // A new dictionary record: entry count 0, next tree id 1; `id` gets its block id.
  int Create(ZrTransactionContext* context, uint32_t& id);
  // Reads the record; the entry count, or an error (the memory file is then emptied).
  int Read(ZrTransactionContext* context, uint32_t id, uint32_t dataLength, uint16_t changes);
  // Takes a record's data as read (without the block file's record header).
  int Load(const unsigned char* data, uint32_t length);
  // The positions of all entries; -1513 for an entry that does not fit.
  int Entries(std::vector<uint32_t>& positions);
  // Positions of entries (offsets in the data); -1511 when absent.
  int FindById(uint16_t treeId, uint32_t& position);
  int FindByName(const char* name, uint32_t& position);
  // Fills status and descriptors; -1004 with the needed count in `count`
  // when the array is short.
  int ReadEntry(uint32_t position, XTreeStatus& status, membdsc_t* members, uint32_t& count);
  // Appends an entry under a new tree id (given back in the status); -1703
  // for an existing name, -1713 at 0xFFFF entries.
  int AddEntry(XTreeStatus& status, uint32_t count, const membdsc_t* members);
  int ReplaceEntry(uint32_t position, const XTreeStatus& status, uint32_t count, const membdsc_t* members);
  int DeleteEntry(uint32_t position);
  // When changed: rewrites the record, gives data length, entry count and
  // change count to the header, then empties the memory file.
  int WriteBack(ZrTransactionContext* context, XFileHeader& header);
  // The record as read is written again by the next WriteBack.
  void Touch() { changed_ = true; }
  int DeleteRecord(ZrTransactionContext* context);

  uint32_t GetId() const { return id_; }
  uint16_t EntryCount();
  uint16_t NextId();
  uint16_t Changes() const { return changes_; }
  bool Changed() const { return changed_; }
  // The data part's size (0 when the memory file is empty).
  uint32_t DataSize() const;

 private:
  // Every access to the data goes through this check.
  bool Check(uint32_t position);
  uint16_t Short(uint32_t position);
  uint32_t Long(uint32_t position);
  void PutShort(uint32_t position, uint16_t value);
  void PutLong(uint32_t position, uint32_t value);
  unsigned char* At(uint32_t position, uint32_t length);
  // Walks the entries; calls `visit` with each position until it answers true.
  template <typename Visit>
  int Walk(Visit visit);
  int Resize(uint32_t position, uint32_t length);
  void PutEntry(uint32_t position, const XTreeStatus& status, uint32_t count, const membdsc_t* members);
  void Empty();

  filemgm_t* file_;
  MemFile _idDataBuf;  // the record: block file header, then the data
  uint32_t id_ = 0;
  uint16_t changes_ = 0;
  bool changed_ = false;
};

#endif
