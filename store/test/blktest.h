// Helpers of the block store's tests: a block file in a fresh temporary
// directory, created and reopened through the public calls, with readers of
// its bytes on disk (store header fields, record headers, root entries).
#ifndef BLKTEST_H
#define BLKTEST_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "blk.h"
#include "blkinternal.h"
#include "storetest.h"
#include "tempdir.h"
#include "zrimage.h"
#include "zrmemfile.h"

class BlockFile : public ::testing::Test {
 protected:
  ~BlockFile() override {
    if (blkh_ != nullptr) BlkClose(blkh_);
  }

  std::string Path(const std::string& name = "objects.dat") const { return dir_ / name; }

  // A file created with `param` (defaults when null) and `mode` (read and write).
  blkh_t* Create(BlkCreateParam* param = nullptr, uint16_t mode = BLK_READ | BLK_WRITE,
                 TransactionManager* manager = nullptr) {
    BlkCreateParam defaults;
    if (param == nullptr) param = &defaults;
    param->mode = mode;
    int result = BlkGen(blkh_, Path().c_str(), param, manager);
    EXPECT_GE(result, 0);
    return blkh_;
  }
  int Open(uint16_t mode = BLK_READ | BLK_WRITE, TransactionManager* manager = nullptr, blkh_t** into = nullptr) {
    BlkOpenParam param;
    param.mode = mode;
    BlkOpenParam* block = &param;
    return BlkOpen(into != nullptr ? *into : blkh_, Path().c_str(), block, manager);
  }
  void Close() {
    ASSERT_GE(BlkClose(blkh_), 0);
  }
  void Reopen(uint16_t mode = BLK_READ | BLK_WRITE) {
    Close();
    ASSERT_EQ(Open(mode), 0);
  }

  // ---- Records.
  std::string Data(uint32_t length, char seed = 'd') const {
    std::string data(length, ' ');
    for (uint32_t i = 0; i < length; ++i) data[i] = static_cast<char>(seed + i % 23);
    return data;
  }
  // Data that makes a record of exactly `blocks` blocks.
  std::string Blocks(uint32_t blocks, char seed = 'r') const {
    return Data(blocks * blkh_->blockSize - BlkRecHdSize(blkh_), seed);
  }
  int Delete(uint32_t id) { return BlkDelet(blkh_, id, nullptr, nullptr, nullptr); }
  uint32_t New(const std::string& data, uint8_t kind = 0, int expect = 0) {
    MemFile file;
    Put(file, data);
    uint32_t id = 0;
    EXPECT_EQ(BlkMfNew(blkh_, id, static_cast<uint32_t>(data.size()) + BlkRecHdSize(blkh_), &file, kind, nullptr),
              expect);
    return id;
  }
  int Update(uint32_t id, const std::string& data, uint8_t kind = 0) {
    MemFile file;
    Put(file, data);
    return BlkMfUpd(blkh_, id, static_cast<uint32_t>(data.size()) + BlkRecHdSize(blkh_), &file, kind, nullptr,
                    nullptr, nullptr);
  }
  int Read(uint32_t id, std::string& data, uint8_t kind = 0, BlkAppChecker* checker = nullptr) {
    MemFile file;
    uint32_t length = 0;
    int result = BlkMfRead(blkh_, id, length, &file, kind, checker, nullptr, nullptr);
    data.clear();
    if (result >= 0) {
      std::vector<unsigned char> bytes(length);
      file.Get(bytes.data(), 0, static_cast<int32_t>(length));
      data.assign(reinterpret_cast<const char*>(bytes.data()) + BlkRecHdSize(blkh_), length - BlkRecHdSize(blkh_));
    }
    return result;
  }
  std::string ReadBack(uint32_t id) {
    std::string data;
    EXPECT_EQ(Read(id, data), 0) << id;
    return data;
  }
  void Put(MemFile& file, const std::string& data) const {
    std::string room(BlkRecHdSize(blkh_), '\0');
    std::string all = room + data;
    file.SizeSet(static_cast<int32_t>(all.size()));
    file.Put(reinterpret_cast<const unsigned char*>(all.data()), 0, static_cast<int32_t>(all.size()));
  }

  // ---- Bytes on disk (after a close or a flush of the store header).
  std::string Bytes() const { return ReadFile(Path()); }
  uint32_t Word(const std::string& bytes, size_t at, uint8_t format = BLK_FORMAT_LITTLE) const {
    uint32_t value = 0;
    LongStore(&value, bytes.data() + at, BlkFormatOrder(format), 1);
    return value;
  }
  void PutWord(std::string& bytes, size_t at, uint32_t value, uint8_t format = BLK_FORMAT_LITTLE) const {
    LongStore(&bytes[at], &value, BlkFormatOrder(format), 1);
  }
  // Writes the store header now, as a commit or a close would.
  void FlushHeader() { ASSERT_EQ(blk::WriteStoreHeader(blkh_, nullptr), 0); }

  TempDir dir_;
  blkh_t* blkh_ = nullptr;
};

#endif
