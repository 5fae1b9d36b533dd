// Values of internal records in the type manager's stored form 1: a writer
// that appends them to a byte vector and a reader that takes them from
// bytes it never reads past (a value that does not fit is refused). The
// records of the base directory and the class map are built from these.
#ifndef ZRSTOREDVALUES_H
#define ZRSTOREDVALUES_H

#include <cstdint>
#include <vector>

#include "zrimage.h"
#include "zrtypemgr.h"

class ZrStoredValueWriter {
 public:
  ZrStoredValueWriter(std::vector<unsigned char>& out, ZrTypeMgr* types) : out_(out), types_(types) {}
  void Put(char type, const void* value) {
    uint32_t length = types_->DiskLenGet(type, value, kFormat, 1, kZrFormatInMemory);
    size_t at = out_.size();
    out_.resize(at + length);
    types_->Store(type, out_.data() + at, value, kFormat, 1);
  }
  // The bytes the value takes in the stored form.
  uint32_t Length(char type, const void* value) const {
    return types_->DiskLenGet(type, value, kFormat, 1, kZrFormatInMemory);
  }

 protected:
  static const unsigned char kFormat = 1;
  std::vector<unsigned char>& out_;
  ZrTypeMgr* types_;
};

class ZrStoredValueReader {
 public:
  ZrStoredValueReader(const unsigned char* bytes, uint32_t length, ZrTypeMgr* types)
      : bytes_(bytes), length_(length), types_(types) {}
  bool Get(char type, void* value) {
    if (at_ >= length_) return false;
    int32_t read = types_->LoadBounded(type, value, bytes_ + at_, length_ - at_, kFormat, 1);
    if (read <= 0 || static_cast<uint32_t>(read) > length_ - at_) return false;
    at_ += static_cast<uint32_t>(read);
    return true;
  }
  uint32_t Left() const { return length_ - at_; }
  bool AtEnd() const { return at_ == length_; }

 protected:
  static const unsigned char kFormat = 1;
  const unsigned char* bytes_;
  uint32_t length_;
  ZrTypeMgr* types_;
  uint32_t at_ = 0;
};

#endif
