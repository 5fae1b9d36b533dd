// The index file and tree descriptors: filled from the block file's status,
// the leaf data width of a tree, the key compare over member descriptors,
// and the corrupted-record event of a damaged node.
#include "xfile.h"

#include <cstdio>
#include <cstring>

#include "adam.h"
#include "blk.h"
#include "idxerrcodes.h"
#include "xnodeformat.h"
#include "zrimage.h"
#include "zrobjid.h"
#include "zrthrmgr.h"
#include "zrtypecmp.h"
#include "zrtypeimage.h"

// Sets up the file and tree descriptors and compares keys member by member on top of them.
// XFileInit has to run before a compare, because XCompareKeys takes the byte order through
// tree.file. XTreeInit does not touch the type manager or the member array, so these are attached
// separately; XMember builds one array entry and looks up its compare function. Apart from that
// path, a damaged record is copied into an event and handed to the file's callback.
ZrEventCallback::~ZrEventCallback() = default;

XCorruptedRecordEvent::XCorruptedRecordEvent(int32_t code, uint32_t blockId, uint16_t mark,
                                             const unsigned char* bytes, uint32_t length)
    : ZrEvent(code, X_EVENT_CLASS_ERROR, X_FAMILY_CORRUPTED_INDEX_RECORD),
      code_(code),
      blockId_(blockId),
      mark_(mark),
      record_(512, 512) {
  // Put runs only once SizeSet has made room for the whole record. With null bytes, zero length or
  // a failed SizeSet the event still carries its text, just no record bytes.
  if (bytes != nullptr && length > 0 && record_.SizeSet(static_cast<int32_t>(length)) == 0)
    record_.Put(bytes, 0, static_cast<int32_t>(length));
  std::snprintf(text_, sizeof text_, "Corrupted record blk: %lu %s", static_cast<unsigned long>(blockId),
                mark == X_MARK_EXISTING_NODE ? "index node" : "index record");
}

XCorruptedRecordEvent::~XCorruptedRecordEvent() = default;

const char* XCorruptedRecordEvent::GetMessageText() const { return text_; }

int XCorruptedRecordEvent::Dump(ZrLogDestination*) const { return 0; }

void XReportCorrupted(filemgm_t* file, uint32_t blockId, uint16_t mark, const unsigned char* bytes,
                      uint32_t length) {
  // Asking the callback first avoids building the event, and copying the record, when nobody
  // listens.
  if (file->events == nullptr || !file->events->IsEnabled(X_EVENT_CLASS_ERROR, X_FAMILY_CORRUPTED_INDEX_RECORD))
    return;
  XCorruptedRecordEvent event(X_CORRUPTED_RECORD_EVENT, blockId, mark, bytes, length);
  // The event is a local, so a callback must not keep a reference to it after ReportEvent returns.
  file->events->ReportEvent(event);
}

membdsc_t XMember(const ZrTypeMgr* types, uint8_t type, uint8_t width, uint8_t flags, uint8_t parameter) {
  membdsc_t member{};
  // Without a type manager the function stays null, and XCompareKeys then takes two non-empty
  // values of this member as equal.
  member.compare = types != nullptr ? types->CmpFuncPtrGet(static_cast<char>(type)) : nullptr;
  member.width = width;
  member.type = type;
  member.flags = flags;
  member.parameter = parameter;
  return member;
}

int XFileInit(filemgm_t& file, ADAM* adam, ZrTransactionContext* context) {
  BlkStateParam state;
  BlkStateParam* block = &state;
  int result = adam->Status(context, block);
  // Nothing is assigned before this point, so a failed status call leaves the descriptor as it
  // was.
  if (result < 0) return result;
  file.adam = adam;
  file.byteOrder = state.storageFormat;
  file.recHdSize = state.recHdSize;
  file.multiThread = ZrIsSingleThreaded() ? 0 : 1;
  return 0;
}

void XTreeInit(idxmgm_t& tree, filemgm_t* file, uint16_t treeId, uint8_t keyLength, uint8_t dataLength,
               uint16_t flags, uint16_t nodeSize, uint16_t dupNodeSize) {
  tree.file = file;
  tree.treeId = treeId;
  tree.keyLength = keyLength;
  tree.dataLength = dataLength;
  tree.flags = flags;
  tree.nodeSize = nodeSize;
  tree.dupNodeSize = dupNodeSize;
  tree.leafDataWidth = XLeafDataWidth(dataLength, tree.Duplicates());
}

namespace {

// The compared length of one side of a member: its width, or the stored
// length of a variable-length value bounded by the width; then bounded by
// the bytes the side has left.
uint32_t SideLength(const idxmgm_t& tree, const membdsc_t& member, const unsigned char* at, uint32_t left,
                    unsigned char format) {
  if (left == 0) return 0;
  uint32_t length = member.width;
  if ((member.flags & X_MEMBER_VARIABLE) && tree.types != nullptr) {
    uint32_t stored = tree.types->DiskLenGet(static_cast<char>(member.type), at, format, 1, format);
    if (stored < length) length = stored;
  }
  // With width 20, a stored length of 7 and 5 bytes left, the result is 5.
  return length < left ? length : left;
}

}  // namespace

uint32_t XHeaderMembers(const membdsc_t* members, uint32_t count) {
  if (count == 0) return 0;
  const uint32_t following = count - 1;
  const uint32_t described = members[0].flags;
  if (described == following) return following;
  const uint32_t governed = described > 0 ? described - 1 : 0;
  return governed < following ? governed : following;
}

uint32_t XComparedMembers(const membdsc_t* members, uint32_t count) {
  if (count == 0) return 0;
  const uint32_t following = count - 1;
  // The tree's own order: its entries were placed, and keys equal but for
  // the last member merged, by the compare of the header's count read
  // with the header itself.
  if (members[0].flags == following) return following > 0 ? following - 1 : 0;
  return XHeaderMembers(members, count);
}

XKeyCompare::XKeyCompare(const idxmgm_t& tree) : tree_(&tree), members_(tree.members) {
  uint32_t count = tree.memberCount;
  if (members_ == nullptr || count == 0) {
    members_ = nullptr;
    return;
  }
  if (members_[0].type & X_MEMBER_HEADER) {
    count = XComparedMembers(members_, count);
    ++members_;
  } else {
    count = 1;
  }
  count_ = count;
  format_ = static_cast<unsigned char>(tree.file->byteOrder | kZrFormatKey);
  mode_ = tree.types != nullptr && tree.types->GetVersion() < 5 ? 256 : 16;
  // The members' loop below answers as CompareSingle for such a key.
  const membdsc_t& member = members_[0];
  if (count_ != 1 || member.parameter != 1 || (member.flags & X_MEMBER_VARIABLE)) return;
  descending_ = (member.flags & X_MEMBER_DESCENDING) != 0;
  if (member.width == 4 && member.compare == &LongCompare) {
    single_ = kLongKey;
    swap_ = (format_ & kZrFormatIntOrderMask) == kZrFormatMsbFirst;
  } else if (member.width == kZrObjIdImageSize && member.compare == &ZrObjId::Compare &&
             (format_ & kZrFormatIntOrderMask) != kZrFormatInMemory) {
    single_ = kObjIdKey;
    low_ = static_cast<uint8_t>(kZrObjIdImageLow);
  }
  width_ = member.width;
}

namespace {

// A whole 32-bit signed member read in place, as the type's compare reads it.
int32_t LongAt(const unsigned char* at, unsigned char format) {
  uint32_t bits = 0;
  std::memcpy(&bits, at, sizeof bits);
  if ((format & kZrFormatIntOrderMask) == kZrFormatMsbFirst) bits = __builtin_bswap32(bits);
  int32_t value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

int XKeyCompare::CompareMembers(const unsigned char* left, uint32_t leftLength, const unsigned char* right,
                                uint32_t rightLength, bool prefix) const {
  if (members_ == nullptr) return 0;
  for (uint32_t m = 0; m < count_ && (leftLength > 0 || rightLength > 0); ++m) {
    const membdsc_t& member = members_[m];
    uint32_t l = SideLength(*tree_, member, left, leftLength, format_);
    uint32_t r = SideLength(*tree_, member, right, rightLength, format_);
    int result = 0;
    if (l == 4 && r == 4 && member.parameter == 1 && member.compare == &LongCompare) {
      // One whole 32-bit number on each side (an index on a long member):
      // compared in place, with the answer of the type's compare.
      const int32_t a = LongAt(left, format_), b = LongAt(right, format_);
      result = a < b ? -1 : (b < a ? 1 : 0);
      if (member.flags & X_MEMBER_DESCENDING) result = -result;
    } else if (l == kZrObjIdImageSize && r == kZrObjIdImageSize && member.parameter == 1 &&
               (format_ & kZrFormatIntOrderMask) != kZrFormatInMemory && member.compare == &ZrObjId::Compare) {
      // One whole object identifier image on each side (a class extent):
      // its surrogate's bytes from the last down, as the type compares them.
      for (uint32_t i = kZrObjIdImageSize; i-- > kZrObjIdImageLow;) {
        if (left[i] != right[i]) {
          result = left[i] < right[i] ? -1 : 1;
          break;
        }
      }
      if (member.flags & X_MEMBER_DESCENDING) result = -result;
    } else if (l != 0 && r != 0) {
      int code = 0;
      if (member.compare != nullptr)
        result = member.compare(format_, l, left, r, right, mode_, member.parameter, code);
      if (result != 0) result = result < 0 ? -1 : 1;
      if (member.flags & X_MEMBER_DESCENDING) result = -result;
    } else if (l != 0 || r != 0) {
      result = l != 0 ? 1 : -1;
      if (prefix) result = -result;
    }
    if (result != 0) return result;
    left += member.width;
    right += member.width;
    leftLength = leftLength > member.width ? leftLength - member.width : 0;
    rightLength = rightLength > member.width ? rightLength - member.width : 0;
  }
  return 0;
}

int XCompareKeys(const idxmgm_t& tree, const unsigned char* left, uint32_t leftLength,
                 const unsigned char* right, uint32_t rightLength, bool prefix) {
  return XKeyCompare(tree)(left, leftLength, right, rightLength, prefix);
}
