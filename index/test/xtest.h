// The fixture of the B+-tree engine's tests: an index block file in a fresh
// temporary directory (either byte order, optionally under a file
// transaction manager), its file and tree descriptors with 8-byte keys
// compared as unsigned bytes, the tree's node cache and its TM, a recording
// event sink, and helpers that make keys from numbers and read raw records.
#ifndef XTEST_H
#define XTEST_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adam.h"
#include "blk.h"
#include "ftrans.h"
#include "idxerrcodes.h"
#include "tempdir.h"
#include "tm.h"
#include "xfile.h"
#include "xobj.h"
#include "xobjmgr.h"
#include "zrimage.h"
#include "zrstorageevents.h"
#include "zrtypemgr.h"

// Records what reaches the sink.
class RecordingSink : public ZrEventCallback {
 public:
  int ReportEvent(const ZrEvent& event) override {
    families.push_back(event.GetFamily());
    texts.push_back(event.GetMessageText());
    if (auto* corrupted = dynamic_cast<const XCorruptedRecordEvent*>(&event)) {
      codes.push_back(corrupted->GetCode());
      blocks.push_back(corrupted->GetBlockId());
      marks.push_back(corrupted->GetMark());
      recordLengths.push_back(static_cast<uint32_t>(corrupted->GetRecord().GetSize()));
    }
    return 0;
  }
  int ReportText(const ZrString&, int32_t) override { return 0; }
  int IsEnabled(uint32_t eventClass, uint32_t mask) override {
    asked.push_back({eventClass, mask});
    return enabled ? 1 : 0;
  }

  bool enabled = true;
  std::vector<uint32_t> families;
  std::vector<std::string> texts;
  std::vector<int32_t> codes;
  std::vector<uint32_t> blocks;
  std::vector<uint16_t> marks;
  std::vector<uint32_t> recordLengths;
  std::vector<std::pair<uint32_t, uint32_t>> asked;
};

struct TreeSetup {
  uint8_t format = BLK_FORMAT_LITTLE;  // byte-order code of the block file
  uint8_t keyLength = 8;
  uint8_t dataLength = 4;
  uint16_t flags = 0;
  uint16_t nodeSize = 498;
  uint16_t dupNodeSize = 498;
  uint32_t limit = 64;
  bool transactions = false;
  uint16_t treeId = 7;
};

// A tree with duplicates and data values of `dataLength` bytes.
inline TreeSetup WithDuplicates(uint8_t dataLength) {
  TreeSetup setup;
  setup.dataLength = dataLength;
  setup.flags = X_TREE_FLAG_DUPLICATES;
  return setup;
}

class IndexFile {
 public:
  explicit IndexFile(const std::string& path) : path_(path) {}
  ~IndexFile() { Close(); }

  int Create(const TreeSetup& setup) {
    setup_ = setup;
    if (setup.transactions) manager_ = std::make_unique<FileTransactionManager>();
    BlkCreateParam param;
    param.mode = BLK_READ | BLK_WRITE;
    param.storageFormat = setup.format;
    BlkCreateParam* block = &param;
    adam_ = std::make_unique<ADAM>();
    int result = adam_->Create(path_.c_str(), block, manager_.get());
    if (result < 0) return result;
    return Attach();
  }
  int Open(const TreeSetup& setup, uint32_t root) {
    setup_ = setup;
    if (setup.transactions) manager_ = std::make_unique<FileTransactionManager>();
    BlkOpenParam param;
    param.mode = BLK_READ | BLK_WRITE;
    BlkOpenParam* block = &param;
    adam_ = std::make_unique<ADAM>();
    int result = adam_->Open(path_.c_str(), block, manager_.get());
    if (result < 0) return result;
    result = Attach();
    tree.root = root;
    return result;
  }
  void Close() {
    tm.reset();
    cache.reset();
    if (adam_ != nullptr) adam_->Close();
    adam_.reset();
    manager_.reset();
  }

  blkh_t* Handle() const { return adam_->GetBlkh(); }
  ADAM* Adam() const { return adam_.get(); }
  FileTransactionManager* Manager() const { return manager_.get(); }

  // The raw node image of a record (without the record header).
  std::string Image(uint32_t id, uint16_t size) {
    std::vector<unsigned char> buffer(file.recHdSize + size);
    uint32_t got = 0;
    int result = BlkCRead(Handle(), id, static_cast<uint32_t>(buffer.size()), buffer.data(), got, BLK_KIND_USER,
                          nullptr);
    if (result < 0) return "<" + std::to_string(result) + ">";
    return std::string(reinterpret_cast<char*>(buffer.data()) + file.recHdSize, size);
  }

  filemgm_t file;
  idxmgm_t tree;
  std::unique_ptr<XObjMgr> cache;
  std::unique_ptr<TM> tm;
  RecordingSink sink;
  ZrTypeMgr types{5};
  membdsc_t member{};

 private:
  int Attach() {
    int result = XFileInit(file, adam_.get(), nullptr);
    if (result < 0) return result;
    file.events = &sink;
    XTreeInit(tree, &file, setup_.treeId, setup_.keyLength, setup_.dataLength, setup_.flags, setup_.nodeSize,
              setup_.dupNodeSize);
    member = XMember(&types, 10, setup_.keyLength, 0, setup_.keyLength);  // ZrByte x key length
    tree.members = &member;
    tree.memberCount = 1;
    tree.types = &types;
    cache = std::make_unique<XObjMgr>(&file, &tree, setup_.limit);
    tree.cache = cache.get();
    tm = std::make_unique<TM>(&tree);
    return 0;
  }

  std::string path_;
  TreeSetup setup_;
  std::unique_ptr<FileTransactionManager> manager_;
  std::unique_ptr<ADAM> adam_;
};

// An 8-byte key whose byte order is the number order.
inline std::string Key(uint32_t number, uint8_t length = 8) {
  std::string key(length, '\0');
  for (int i = 0; i < 4 && i < length; ++i) key[length - 1 - i] = static_cast<char>((number >> (8 * i)) & 0xFF);
  return key;
}
inline uint32_t Number(const unsigned char* key, uint8_t length = 8) {
  uint32_t number = 0;
  for (int i = 0; i < 4 && i < length; ++i) number |= static_cast<uint32_t>(key[length - 1 - i]) << (8 * i);
  return number;
}
inline const unsigned char* Bytes(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// A number as a u16 / u32 image in a byte order.
inline uint16_t Short(const std::string& image, size_t at, uint8_t format) {
  uint16_t value = 0;
  ShortStore(&value, image.data() + at, XByteOrder(format), 1);
  return value;
}
inline uint32_t Long(const std::string& image, size_t at, uint8_t format) {
  uint32_t value = 0;
  LongStore(&value, image.data() + at, XByteOrder(format), 1);
  return value;
}

// A 10-byte duplicate value whose duplicate order is `number` (bytes 4 to
// 9, most significant at 9) with `noise` in bytes 0 to 3; and back.
const uint8_t kDupValueLength = 10;
inline std::string Value(uint32_t number, uint32_t noise = 0) {
  std::string value(kDupValueLength, '\0');
  for (int i = 0; i < 4; ++i) value[i] = static_cast<char>((noise >> (8 * i)) & 0xFF);
  for (int i = 0; i < 4; ++i) value[4 + i] = static_cast<char>((number >> (8 * i)) & 0xFF);
  return value;
}
inline uint32_t Order(const unsigned char* value) {
  uint32_t number = 0;
  for (int i = 0; i < 4; ++i) number |= static_cast<uint32_t>(value[4 + i]) << (8 * i);
  return number;
}

class IndexTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name = "objects.idx") const { return dir_ / name; }
  TempDir dir_;
};

#endif
