// The inspection tool of index files: opening a file and all its trees
// through an index file manager of its own, the dictionary listing, the
// entry walk of one tree and the key search, each handing its results to
// the derived class's output operations; and the referenced-block marking
// built on the tool.
#include "zrmimuser.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "blk.h"
#include "idxerrcodes.h"
#include "mim.h"
#include "xnodeformat.h"
#include "zrbitstring.h"
#include "zrimage.h"
#include "zrobjid.h"
#include "zrthrmgr.h"
#include "zrtypemgr.h"

namespace {

const uint16_t kToolOpenMode = BLK_READ | BLK_WRITE | BLK_TOLERATE_INTERRUPTION;  // 0x103
const uint32_t kToolFlagWord = 1;
const uint32_t kToolCacheLimit = 1000;
// PrintTree goes on past the tree's own entry count until this many mismatches are reported. The
// check comes before the output, so at most 50 surplus entries can be listed; the 51st is reported
// and ends the walk.
const int kMostMismatches = 51;

// The stored length of a class identifier: the data length of an extent tree.
uint32_t ClassIdLength() {
  // Stores a default identifier in a scratch image just to get the returned length, so the width
  // follows Store itself and not a separate constant.
  unsigned char image[32];
  ZrClassId none;
  return ZrClassId::Store(image, &none, 0, 1);
}

bool IsStringType(uint8_t type) {
  return type == kZrTypeString || type == kZrTypeIString || type == kZrTypeCaseIString;
}

}  // namespace

ZrMimUser::ZrMimUser(const ZrTypeMgr* types, ZrThreadMgr* threads) : types_(types), threads_(threads) {}

// Covers callers that return before closing, as ZrGetReferencedBlksForIndex does when the last
// tree could not be opened.
ZrMimUser::~ZrMimUser() {
  if (mim_ != nullptr) CloseIndexFile();
}

// Hands the code back unchanged, so a caller can report and return in one statement. Text beyond
// 599 characters is cut. A code of 0 marks a remark after which the work goes on.
int ZrMimUser::Error(int code, const char* format, ...) {
  char text[600];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  OutputError(code, text);
  return code;
}

int ZrMimUser::OpenIndexFile(const char* path, ZrEncryption* encryption) {
  if (mim_ != nullptr) CloseIndexFile();
  mim_ = std::make_unique<MIM>(threads_);
  // The manager's default open parameters, with the tool's mode.
  BlkOpenParam* param = nullptr;
  uint32_t treeCount = 0;
  // With param null this call serves only to obtain the parameter block; its answer is not looked
  // at. If param stays null, the result below remains ERR_X_NO_MEMORY.
  mim_->Open(path, param, treeCount, types_, nullptr, nullptr, nullptr);
  int result = ERR_X_NO_MEMORY;
  if (param != nullptr) {
    param->mode = kToolOpenMode;
    param->behaviour = kToolFlagWord;
    param->encryption = encryption;
    result = mim_->Open(path, param, treeCount, types_, nullptr, nullptr, nullptr);
    BlkFreeParam(nullptr, param);
  }
  if (result < 0) {
    // Without a manager, Status answers ERR_X_NO_FILE and NumberOfEntries 0, so the tool stays
    // usable for another open.
    mim_.reset();
    return Error(result, "Cannot open IndexFile \"%s\"", path);
  }
  trees_ = static_cast<int>(treeCount > 0x7FFF ? 0x7FFF : treeCount);
  // Maps a position in the file to the tree number that ImOpen hands out; -1 marks a tree that is
  // not open.
  positions_.assign(static_cast<size_t>(trees_), -1);
  int last = 0;
  for (int position = 0; position < trees_; ++position) {
    XTreeStatus status;
    char name[kNameLength + 1] = {};
    membdsc_t members[kMembers] = {};
    uint32_t count = kMembers;
    int step = Status(position, status, name, count, members);
    int tree = -1;
    if (step >= 0) {
      // Status left the tree's member count here, so the array's capacity is put back before the
      // next call.
      count = kMembers;
      step = mim_->ImOpen(nullptr, position, nullptr, count, members, tree, kToolCacheLimit);
    }
    if (step < 0) {
      // A bad tree is skipped; the tool goes on.
      Error(step, "Cannot open IndexFile \"%s\"", path);
      tree = -1;
    }
    positions_[static_cast<size_t>(position)] = tree;
    // Only the last position's answer is returned. An earlier tree's failure shows in OutputError
    // and in its -1 entry.
    last = step;
  }
  return last;
}

int ZrMimUser::CloseIndexFile() {
  positions_.clear();
  trees_ = 0;
  if (mim_ != nullptr) mim_->Close();
  mim_.reset();
  return 0;
}

int ZrMimUser::TreeNumber(int position) const {
  return position >= 0 && position < trees_ ? positions_[static_cast<size_t>(position)] : -1;
}

// A closed file, a bad position and a tree that did not open all give 0, the same as an empty
// tree.
uint32_t ZrMimUser::NumberOfEntries(int position) {
  const int tree = TreeNumber(position);
  return mim_ != nullptr && tree >= 0 ? mim_->NumberOfEntries(nullptr, tree) : 0;
}

// Looks the tree up by position, with -1 as tree number, so it works before the tree is opened;
// OpenIndexFile relies on that. The caller's arrays must hold kNameLength + 1 characters and
// kMembers members, whatever memberCount says on entry.
int ZrMimUser::Status(int position, XTreeStatus& status, char* name, uint32_t& memberCount, membdsc_t* members) {
  if (mim_ == nullptr) return ERR_X_NO_FILE;
  uint32_t nameLength = kNameLength + 1;
  memberCount = kMembers;
  int result = mim_->ImStatus(nullptr, -1, nameLength, name, status, memberCount, members, position);
  name[kNameLength] = '\0';
  // Keeps later loops over the members inside the caller's array.
  if (memberCount > kMembers) memberCount = kMembers;
  return result;
}

int ZrMimUser::ListTreeDictionary() {
  int result = 0;
  for (int position = 0; position < trees_; ++position) {
    XTreeStatus status;
    char name[kNameLength + 1] = {};
    membdsc_t members[kMembers] = {};
    uint32_t count = kMembers;
    result = Status(position, status, name, count, members);
    if (result < 0) {
      Error(result, "Pos: %d", position);
      continue;
    }
    OutputDictionaryLine(position, static_cast<uint32_t>(std::strlen(name)), name, status, count, members);
  }
  return result;
}

// Has to run before the first Entry of a tree, because Entry and DataType() use what it sets. The
// data counts as a class identifier purely by its length; any other length is taken as a
// reference.
void ZrMimUser::Prepare(const XTreeStatus& status, const membdsc_t* members) {
  dataType_ = status.dataLength == ClassIdLength() ? kZrTypeClassId : kZrTypeRef;
  keyValued_ = false;
  keyType_ = members[0].type;
  keyWidth_ = members[0].width;
  // A key starting with a header member has no single value to load, so keyValued_ stays false and
  // entries go out with a null value.
  if ((keyType_ & X_MEMBER_HEADER) != 0) return;
  if (!ZrTypeMgr::IsValidType(static_cast<char>(keyType_)) || keyType_ >= kZrTypeIllegal) {
    OutputError(0, "invalid type");
    return;
  }
  keyValued_ = true;
}

int ZrMimUser::Entry(uint32_t ordinal, uint32_t memberCount, const membdsc_t* members, int tag) {
  const void* value = nullptr;
  int correction = 0;
  if (keyValued_ && types_ != nullptr) {
    const uint32_t count = members[0].parameter > 0 ? members[0].parameter : 1;
    const unsigned char format = static_cast<unsigned char>(XByteOrder(mim_->FileInfo().byteOrder) | kZrFormatKey);
    std::memset(keyValue_, 0, sizeof keyValue_);
    // A value too large for keyValue_, or one that fails to load, leaves value null; the entry is
    // still output with its raw key bytes.
    if (types_->MemLenGet(static_cast<char>(keyType_), count) <= sizeof keyValue_ &&
        types_->LoadBounded(static_cast<char>(keyType_), keyValue_, key_, keyWidth_, format, count) >= 0)
      value = keyValue_;
    if (IsStringType(keyType_)) {
      // Counts the zero bytes that pad a string key: "abc" in a width of 8 gives used 3 and
      // correction 5, and an all-zero key gives 8.
      uint32_t used = keyWidth_;
      while (used > 0 && key_[used - 1] == 0) --used;
      correction = static_cast<int>(keyWidth_ - used);
    }
  }
  return OutputEntry(ordinal, key_, data_, memberCount, members, value, correction, tag);
}

// Lists count entries from ordinal first; a negative count lists to the end. Returns 0 once the
// requested entries are out and X_AFTER_LAST when the tree ends sooner.
int ZrMimUser::PrintTree(int position, uint32_t first, int32_t count) {
  // 1. The status.
  XTreeStatus status;
  char name[kNameLength + 1] = {};
  membdsc_t members[kMembers] = {};
  uint32_t memberCount = kMembers;
  int result = Status(position, status, name, memberCount, members);
  if (result < 0) return Error(result, "Error in Status");
  // 2. The types; 3. the header.
  Prepare(status, members);
  const uint32_t entries = NumberOfEntries(position);
  OutputTreeHeader(position, name, entries);
  // 4. The walk, one entry at a time.
  const int tree = TreeNumber(position);
  if (tree < 0) return Error(ERR_X_NO_OPEN_TREE, "Error in Step");
  MimCursor cursor;
  uint32_t keyLength = sizeof key_, dataLength = sizeof data_;
  result = mim_->First(nullptr, tree, cursor, keyLength, key_, dataLength, data_);
  uint32_t ordinal = 0;
  int mismatches = 0;
  while (result == 0) {
    // 5. More entries than the tree counts.
    if (ordinal >= entries) {
      Error(0, "Number mismatch num=%ld, pos=%ld", static_cast<long>(entries), static_cast<long>(ordinal));
      if (++mismatches >= kMostMismatches) break;
    }
    if (ordinal >= first) {
      if (count == 0) return 0;  // no entry asked for
      Entry(ordinal, memberCount, members, ZR_MIM_ENTRY_LISTED);
      // With first 10 and count 3, the walk returns after ordinal 12, since 13 >= 13. The sum is
      // taken in 64 bits so that a large first cannot wrap around.
      if (count >= 0 && uint64_t{ordinal} + 1 >= uint64_t{first} + static_cast<uint32_t>(count)) return 0;
    }
    int32_t steps = 1;
    // The lengths go in as buffer sizes on every step, not as whatever the previous call left in
    // them.
    keyLength = sizeof key_;
    dataLength = sizeof data_;
    result = mim_->Step(nullptr, cursor, steps, keyLength, key_, dataLength, data_);
    ++ordinal;
  }
  // 6. The end of the tree (an empty tree too) is 1502.
  if (result == X_AFTER_LAST || result == X_BEFORE_FIRST || result == ERR_X_NOT_FOUND) return X_AFTER_LAST;
  if (result < 0) return Error(result, "Error in Step");
  return result;
}

// Outputs every entry with the searched key, then the one entry after them. A header key or a
// different key type gives -1 without a report.
int ZrMimUser::SearchKey(int position, int keyType, const unsigned char* key) {
  XTreeStatus status;
  char name[kNameLength + 1] = {};
  membdsc_t members[kMembers] = {};
  uint32_t memberCount = kMembers;
  int result = Status(position, status, name, memberCount, members);
  if (result < 0) return Error(result, "Error in Status");
  if ((members[0].type & X_MEMBER_HEADER) != 0 || keyType != members[0].type) return -1;
  Prepare(status, members);
  OutputTreeHeader(position, name, NumberOfEntries(position));
  const int tree = TreeNumber(position);
  if (tree < 0) return Error(ERR_X_NO_OPEN_TREE, "Error in Step");
  unsigned char searched[256] = {};
  // Reads the full member width from key, so the caller must pad a shorter string.
  std::memcpy(searched, key, members[0].width);
  MimCursor cursor;
  uint32_t dataLength = sizeof data_, keyLength = sizeof key_;
  result = mim_->SearchData(nullptr, tree, cursor, members[0].width, searched, dataLength, data_, 0, 0, 0, key_,
                            &keyLength);
  if (result != 0) return result;
  std::memcpy(key_, searched, members[0].width);
  uint32_t ordinal = 0;
  Entry(ordinal++, memberCount, members, ZR_MIM_ENTRY_FOUND);
  // For keys 5, 5, 7 and a search for 5, ordinals 0 and 1 are tagged found, 2 following, and the
  // result is 0. Ordinals count from the match, not from the start of the tree. If the tree ends
  // first, the answer of Step is returned.
  for (;;) {
    int32_t steps = 1;
    keyLength = sizeof key_;
    dataLength = sizeof data_;
    result = mim_->Step(nullptr, cursor, steps, keyLength, key_, dataLength, data_);
    if (result != 0) break;
    const bool same = std::memcmp(key_, searched, members[0].width) == 0;
    Entry(ordinal++, memberCount, members, same ? ZR_MIM_ENTRY_FOUND : ZR_MIM_ENTRY_FOLLOWING);
    if (!same) break;
  }
  return result;
}

// ---- Referenced blocks

namespace {

// Lists one tree into the bit string.
class ReferencedBlocks : public ZrMimUser {
 public:
  ReferencedBlocks(const ZrTypeMgr* types, ZrThreadMgr* threads, _ZrBitString& bits)
      : ZrMimUser(types, threads), bits_(bits) {}
  // Keeps the last failed Set, because PrintTree does not look at what Entry returns.
  int failure = 0;

 protected:
  int OutputDictionaryLine(int, uint32_t, const char*, const XTreeStatus&, uint32_t, const membdsc_t*) override {
    return 0;
  }
  // Runs once per PrintTree, before any entry, so the bits describe only the tree being listed and
  // earlier contents are lost.
  int OutputTreeHeader(int, const char*, uint32_t) override { return bits_.ResetAll(); }
  int OutputEntry(uint32_t, const unsigned char* key, const unsigned char* data, uint32_t, const membdsc_t*,
                  const void*, int, int) override {
    uint32_t block = 0;
    if (DataType() == kZrTypeClassId) {
      // An extent tree: the object identifier is the key.
      ZrObjId id;
      ZrObjId::Load(&id, key, 0, 1);
      block = id.low;
    } else {
      ZrRef ref;
      ZrRef::Load(&ref, data, 0, 1);
      block = ref.id.low;
    }
    const int set = bits_.Set(block);
    if (set < 0) {
      char text[64];
      std::snprintf(text, sizeof text, "can not set bit %lu", static_cast<unsigned long>(block));
      OutputError(set, text);
      failure = set;
    }
    return set;
  }
  // Reports are dropped; the caller learns of trouble from return codes and from failure.
  int OutputError(int, const char*) override { return 0; }

 private:
  _ZrBitString& bits_;
};

}  // namespace

// A walk to the end comes back from PrintTree as X_AFTER_LAST, so 0 is not the sign of a complete
// listing.
int ZrGetReferencedBlksForIndex(_ZrBitString& bits, const char* path, int position) {
  ZrTypeMgr types(5);
  // The tool's own thread manager lives as long as the process: the first
  // manager made becomes the process's main one and must not go away.
  static ZrThreadMgr* threads = new ZrThreadMgr();
  ReferencedBlocks tool(&types, threads, bits);
  int result = tool.OpenIndexFile(path, nullptr);
  if (result < 0) return result;
  result = tool.PrintTree(position, 0, -1);
  // The walk's own error takes precedence over a failed bit.
  if (tool.failure < 0 && result >= 0) result = tool.failure;
  const int closed = tool.CloseIndexFile();
  if (closed < 0 && result >= 0) result = closed;
  return result;
}
