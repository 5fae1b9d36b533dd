// The descriptors the B+-tree engine works under: the index file descriptor
// filemgm_t (the block file, its byte order, record-header length, mode,
// multi-thread flag and event sink), the tree descriptor idxmgm_t (the
// parameters that fix a tree's layout, its key members and its node cache),
// the key member descriptor membdsc_t, and the event sink of an index file
// with the corrupted-record event it receives.
#ifndef XFILE_H
#define XFILE_H

#include <cstdint>
#include <cstring>

#include "zrevent.h"
#include "zrmemfile.h"
#include "zrtypeimage.h"
#include "zrtypemgr.h"

class ADAM;
class XObjMgr;
class ZrString;
class ZrTransactionContext;
struct XReportSink;
struct filemgm_t;

// ---- The event sink of an index file (the index file manager's).
class ZrEventCallback {
 public:
  virtual ~ZrEventCallback();
  // An event of the file (a corrupted record, a text message).
  virtual int ReportEvent(const ZrEvent& event) = 0;
  // A text with a value.
  virtual int ReportText(const ZrString& text, int32_t value) = 0;
  // Nonzero when events of that class and family mask are wanted.
  virtual int IsEnabled(uint32_t eventClass, uint32_t mask) = 0;
};

// The event class and family of corrupted index records.
const uint32_t X_EVENT_CLASS_ERROR = 1;
const uint32_t X_FAMILY_CORRUPTED_INDEX_RECORD = 0x10007;
// Marks of the record that was read: an existing node of the tree, or another read.
const uint16_t X_MARK_EXISTING_NODE = 0xFF00;
const uint16_t X_MARK_OTHER_READ = 0xFF01;
const uint16_t X_MARK_DICTIONARY = 0xFF02;
const uint16_t X_MARK_HEADER = 0xFF03;

// Raises the corrupted-record event (-2611) of a damaged record when the
// file's sink wants it.
void XReportCorrupted(filemgm_t* file, uint32_t blockId, uint16_t mark, const unsigned char* bytes,
                      uint32_t length);

// A damaged node record: the code (-2611), the block id, the mark and the
// record's bytes as they were read.
class XCorruptedRecordEvent : public ZrEvent {
 public:
  XCorruptedRecordEvent(int32_t code, uint32_t blockId, uint16_t mark, const unsigned char* bytes,
                        uint32_t length);
  ~XCorruptedRecordEvent() override;
  // "Corrupted record blk: %lu %s" with the mark's name.
  const char* GetMessageText() const override;
  // Writes nothing.
  int Dump(ZrLogDestination* destination) const override;

  int32_t GetCode() const { return code_; }
  uint32_t GetBlockId() const { return blockId_; }
  uint16_t GetMark() const { return mark_; }
  const MemFile& GetRecord() const { return record_; }

 private:
  int32_t code_;
  uint32_t blockId_;
  uint16_t mark_;
  MemFile record_;
  char text_[80];
};

// ---- One key member: compared with its type's routine over `width` bytes.
// The first descriptor of a compound key is a header (type bit 7 set) whose
// flags byte holds the number of descriptors, the header included. In
// memory it holds its compare routine by pointer; the stored form is the
// index dictionary's.
struct membdsc_t {
  ZrTypeCmpFunc compare;  // the type manager's routine of the type
  uint8_t width;          // bytes of the member in the key
  uint8_t type;           // basic type number; bit 7: header descriptor
  uint8_t flags;          // bit 0 descending, bit 1 variable length; header: descriptor count
  uint8_t parameter;      // passed to the compare routine as its count
};
const uint8_t X_MEMBER_HEADER = 0x80;
const uint8_t X_MEMBER_DESCENDING = 0x01;
const uint8_t X_MEMBER_VARIABLE = 0x02;

// The members a compound key's header (members[0], of `count` descriptors)
// governs: its flags byte less the header itself, at most those that follow
// it. A header holding the number that follow it, as the index service
// wrote it into trees made before it counted the header, governs them all.
uint32_t XHeaderMembers(const membdsc_t* members, uint32_t count);
// The members of such a key that the tree compares: those its header
// governs, but for a tree made before the header counted itself all but
// the last, as that tree was made and ordered; a re-index makes it anew.
uint32_t XComparedMembers(const membdsc_t* members, uint32_t count);

// A member descriptor of a basic type with the type manager's compare routine.
membdsc_t XMember(const ZrTypeMgr* types, uint8_t type, uint8_t width, uint8_t flags = 0,
                  uint8_t parameter = 1);

// ---- The index file descriptor.
struct filemgm_t {
  ADAM* adam = nullptr;                  // the index file's block file
  uint8_t byteOrder = 1;                 // byte-order code of the block file's status (2: MSB first)
  uint8_t recHdSize = 14;                // record-header length, the block file's once it is open
  uint8_t mode = 0;                      // record class bits of the record calls (4 is added per call)
  uint8_t multiThread = 0;               // nonzero: node caches take their lock
  uint8_t headerDirty = 0;               // nonzero: the file header record must be written back
  uint16_t openMode = 0x303;             // the block file's open mode
  uint16_t blockSize = 512;              // the block file's block size
  int32_t convert2DupTree = 0;           // indexConvert2DupTree: list nodes walked before a list becomes a tree
  const ZrTypeMgr* types = nullptr;      // the type manager of the keys' members
  XReportSink* report = nullptr;         // the report sink of tree checks, null when none
  ZrEventCallback* events = nullptr;     // the file's event sink, null when none
  ZrTransactionContext* currentContext = nullptr;  // the file's current transaction context
};

// Fills byte order and record-header length from the block file's status
// and the multi-thread flag from the process's threading mode.
int XFileInit(filemgm_t& file, ADAM* adam, ZrTransactionContext* context);

// ---- Tree flags.
const uint16_t X_TREE_FLAG_EXTRA = 0x0001;       // balancing counts one more byte per brought-down key
const uint16_t X_TREE_FLAG_DUPLICATES = 0x0004;  // several data values per key
const uint16_t X_TREE_FLAG_EQUAL = 0x0008;       // equal values admitted under one key

// ---- The tree descriptor.
struct idxmgm_t {
  filemgm_t* file = nullptr;
  uint16_t treeId = 0;
  uint8_t keyLength = 0;
  uint8_t dataLength = 0;
  uint16_t flags = 0;
  uint16_t nodeSize = 498;
  uint16_t dupNodeSize = 498;
  uint8_t leafDataWidth = 0;         // XLeafDataWidth of data length and duplicates
  uint32_t root = 0;                 // block id of the root, 0 before the tree exists
  const membdsc_t* members = nullptr;
  uint8_t memberCount = 0;
  const ZrTypeMgr* types = nullptr;  // for variable-length members and the compare mode
  XObjMgr* cache = nullptr;          // the tree's node cache

  bool Duplicates() const { return (flags & X_TREE_FLAG_DUPLICATES) != 0; }
};

// Sets the leaf data width from data length and flags.
void XTreeInit(idxmgm_t& tree, filemgm_t* file, uint16_t treeId, uint8_t keyLength, uint8_t dataLength,
               uint16_t flags, uint16_t nodeSize, uint16_t dupNodeSize);

// The tree's key compare, left against right, each with its length; in
// prefix mode a key that runs out first matches the other's beginning.
int XCompareKeys(const idxmgm_t& tree, const unsigned char* left, uint32_t leftLength,
                 const unsigned char* right, uint32_t rightLength, bool prefix);

// The same compare with what every compare of one search shares (the key
// members, the image format and the compare mode) worked out once, for a
// node search that compares at each step of its bisection.
class XKeyCompare {
 public:
  explicit XKeyCompare(const idxmgm_t& tree);
  int operator()(const unsigned char* left, uint32_t leftLength, const unsigned char* right, uint32_t rightLength,
                 bool prefix) const {
    if (WholeFor(leftLength, rightLength)) return CompareSingle(left, right);
    return CompareMembers(left, leftLength, right, rightLength, prefix);
  }
  // Whether every compare of keys of these lengths takes the one-member
  // way: a search that knows it compares by `CompareWhole` alone.
  bool WholeFor(uint32_t leftLength, uint32_t rightLength) const {
    return single_ != kAnyKey && leftLength >= width_ && rightLength >= width_;
  }
  // The compare of two keys for which `WholeFor` holds.
  int CompareWhole(const unsigned char* left, const unsigned char* right) const { return CompareSingle(left, right); }
  // Whether `CompareWhole` orders two keys as their numbers (`Number`)
  // order, turned round for a descending member (`Descending`): a 32-bit
  // number, or an identifier image's surrogate.
  bool Numbered() const {
    return single_ == kLongKey ||
           (single_ == kObjIdKey && width_ == kZrObjIdImageSize && low_ == kZrObjIdImageLow);
  }
  bool Descending() const { return descending_; }
  bool LongNumbers() const { return single_ == kLongKey; }
  // The number of a 32-bit key (LongNumbers), or of an identifier image.
  int64_t LongNumber(const unsigned char* key) const {
    uint32_t bits = 0;
    std::memcpy(&bits, key, sizeof bits);
    if (swap_) bits = __builtin_bswap32(bits);
    return static_cast<int32_t>(bits);
  }
  static int64_t IdNumber(const unsigned char* key) { return static_cast<int64_t>(SurrogateNumber(key)); }

 private:
  // A key of one member that the general compare takes in place, whole on
  // both sides: a 32-bit number or an object identifier's image.
  enum SingleKey : uint8_t { kAnyKey, kLongKey, kObjIdKey };
  int CompareSingle(const unsigned char* left, const unsigned char* right) const {
    int result = 0;
    if (single_ == kLongKey) {
      uint32_t a = 0, b = 0;
      std::memcpy(&a, left, sizeof a);
      std::memcpy(&b, right, sizeof b);
      if (swap_) {
        a = __builtin_bswap32(a);
        b = __builtin_bswap32(b);
      }
      const auto signedA = static_cast<int32_t>(a), signedB = static_cast<int32_t>(b);
      result = signedA < signedB ? -1 : (signedB < signedA ? 1 : 0);
    } else if (width_ == kZrObjIdImageSize && low_ == kZrObjIdImageLow) {
      // The surrogate's bytes from the last down: the order of the number
      // they make with the last byte the most significant.
      const uint64_t a = SurrogateNumber(left), b = SurrogateNumber(right);
      result = a < b ? -1 : (b < a ? 1 : 0);
    } else {
      // The surrogate's bytes from the last down.
      for (uint32_t i = width_; i-- > low_;) {
        if (left[i] != right[i]) {
          result = left[i] < right[i] ? -1 : 1;
          break;
        }
      }
    }
    return descending_ ? -result : result;
  }
  // Bytes 4 to 9 of an identifier image as one number, byte 9 the most
  // significant.
  static uint64_t SurrogateNumber(const unsigned char* image) {
    uint32_t low = 0;
    uint16_t high = 0;
    std::memcpy(&low, image + kZrObjIdImageLow, sizeof low);
    std::memcpy(&high, image + kZrObjIdImageLow + sizeof low, sizeof high);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    low = __builtin_bswap32(low);
    high = __builtin_bswap16(high);
#endif
    return static_cast<uint64_t>(high) << 32 | low;
  }
  int CompareMembers(const unsigned char* left, uint32_t leftLength, const unsigned char* right,
                     uint32_t rightLength, bool prefix) const;

  const idxmgm_t* tree_;
  const membdsc_t* members_;
  uint32_t count_ = 0;
  unsigned char format_ = 0;
  unsigned short mode_ = 16;
  SingleKey single_ = kAnyKey;
  bool descending_ = false;
  bool swap_ = false;  // the number's bytes stand most significant first
  uint8_t width_ = 0;
  uint8_t low_ = 0;  // the first byte of an identifier image's surrogate
};

#endif
