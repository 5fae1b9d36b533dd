// The string operand reader and the scratch text of the string routines.
#include "zrstringview.h"

#include <cstring>

#include "zrfixedvalue.h"
#include "zrimage.h"
#include "zrmemory.h"
#include "zrport.h"
#include "zrstring.h"
#include "zrtypeimage.h"

ZrStringOperand::ZrStringOperand(const void* data, uint32_t length, unsigned char format,
                                 bool cutIsOld)
    : data_(static_cast<const char*>(data)),
      end_(length != 0 ? uint64_t{length} : UINT64_MAX),
      position_(0),
      step_(0),
      oldEnd_(0),
      format_(format),
      byteOrder_(format & kZrFormatIntOrderMask),
      inMemory_((format & kZrFormatIntOrderMask) == kZrFormatInMemory),
      cutIsOld_(cutIsOld),
      decided_(false),
      old_(false) {}

uint16_t ZrStringOperand::ReadLength(uint64_t at) const { return ZrReadShort(data_ + at, format_); }

uint64_t ZrStringOperand::Remaining() const {
  if (inMemory_ || end_ == UINT64_MAX) return UINT64_MAX;
  return position_ < end_ ? end_ - position_ : 0;
}

bool ZrStringOperand::Read(ZrStringView& view) {
  view = ZrStringView();
  if (inMemory_) {
    const ZrString& s = reinterpret_cast<const ZrString*>(data_)[position_];
    view.codeSet = s.GetCodeSet();
    view.language = s.GetLanguage();
    view.text = s.StrGet();
    const uint32_t size = s.GetSize();
    view.bytes = size == 0 ? 0 : size - s.Width();
    view.fullBytes = view.bytes;
    step_ = 1;
    return true;
  }
  if (!decided_) {
    // The first element decides the kind of the whole image.
    if (!Inside(position_ + 1)) return false;
    const uint16_t first = ReadLength(position_);
    const uint64_t last = position_ + kZrOldStringImageTexts + first - 1;
    const bool whole = end_ >= uint64_t{first} + kZrOldStringImageTexts;
    // An L of 0 is no old image but an empty current one.
    if ((format_ & kZrFormatKey) == 0 && first != 0) {
      if (whole)
        old_ = data_[last] == 0;
      else
        old_ = cutIsOld_;
    }
    decided_ = true;
    if (old_) {
      oldEnd_ = uint64_t{first} + kZrOldStringImageTexts;
      position_ = kZrOldStringImageTexts;
    }
  }
  if (old_) {
    // A text of the old image: up to its 0x00, within the image and the data.
    const uint64_t end = oldEnd_ < end_ ? oldEnd_ : end_;
    if (position_ >= end) return false;
    const char* text = data_ + position_;
    const uint64_t room = end - position_;
    const void* zero = std::memchr(text, 0, room);
    view.old = true;
    view.text = text;
    if (zero != nullptr) {
      view.bytes = static_cast<uint32_t>(static_cast<const char*>(zero) - text);
      view.fullBytes = view.bytes;
      step_ = view.bytes + 1;
    } else {
      // Cut: the length ends inside the text (or the image lacks its 0x00).
      view.bytes = static_cast<uint32_t>(room);
      view.fullBytes = oldEnd_ > position_ ? static_cast<uint32_t>(oldEnd_ - position_ - 1) : 0;
      if (view.fullBytes < view.bytes) view.fullBytes = view.bytes;
      view.cut = end_ < oldEnd_ ? 2 : 0;
      step_ = room;
    }
    return true;
  }
  // A current image.
  if (!Inside(position_ + 1)) return false;
  const uint16_t length = ReadLength(position_);
  const uint64_t at = position_;
  if (length >= 1 && Inside(at + kZrStringImageCodeSet))
    view.codeSet = static_cast<unsigned char>(data_[at + kZrStringImageCodeSet]);
  if (length >= 2 && Inside(at + kZrStringImageLanguage))
    view.language = static_cast<unsigned char>(data_[at + kZrStringImageLanguage]);
  // An L below 4 holds no characters: the element is an empty string.
  view.fullBytes =
      length >= kZrStringImageLengthOverhead ? length - kZrStringImageLengthOverhead : 0;
  view.text = data_ + at + kZrStringImageText;
  const uint64_t image = uint64_t{length} + kZrOldStringImageTexts;
  const uint64_t inside = end_ - at;
  if (inside >= image) {
    view.cut = 0;
  } else if (inside + 1 == image && length >= kZrStringImageLengthOverhead) {
    view.cut = 1;
  } else {
    view.cut = 2;
  }
  uint64_t available = inside > kZrStringImageText ? inside - kZrStringImageText : 0;
  view.bytes = static_cast<uint32_t>(available < view.fullBytes ? available : view.fullBytes);
  // A crafted L may cover a part of a 16-bit unit: only whole units count,
  // as the load takes them.
  view.fullBytes -= view.fullBytes % view.Width();
  view.bytes -= view.bytes % view.Width();
  step_ = image;
  return true;
}

bool ZrStringOperand::ReadWholeCurrent(const void* data, uint32_t length, unsigned char format,
                                       ZrStringView& view) {
  if ((format & kZrFormatIntOrderMask) == kZrFormatInMemory || (format & kZrFormatKey) != 0) return false;
  const uint64_t end = length != 0 ? uint64_t{length} : UINT64_MAX;
  if (end < kZrOldStringImageTexts) return false;
  const char* bytes = static_cast<const char*>(data);
  const uint16_t l = ZrReadShort(bytes, format);
  // Whole, with characters room, and not an old image (its last byte 0x00).
  if (l < kZrStringImageLengthOverhead || end < uint64_t{l} + kZrOldStringImageTexts ||
      bytes[l + kZrOldStringImageTexts - 1] == 0)
    return false;
  view = ZrStringView();
  view.codeSet = static_cast<unsigned char>(bytes[kZrStringImageCodeSet]);
  view.language = static_cast<unsigned char>(bytes[kZrStringImageLanguage]);
  view.text = bytes + kZrStringImageText;
  const uint32_t characters = l - kZrStringImageLengthOverhead;
  view.fullBytes = characters - characters % view.Width();
  view.bytes = view.fullBytes;
  return true;
}

void ZrStringOperand::Next() {
  position_ += step_;
  step_ = 0;
}

ZrScratchText::ZrScratchText(const char* text, uint32_t bytes) : text_(stack_), heap_(false) {
  // Whole 16-bit units and a 16-bit terminator for any count: an odd count
  // gets its last unit completed with a zero byte.
  const size_t room = size_t{bytes} + (bytes % 2) + 2;
  if (room > kStackBytes) {
    text_ = static_cast<char*>(zrport::Allocate(room));
    if (text_ == nullptr) {
      ZrCallMemoryHandler(static_cast<uint32_t>(room));
      return;
    }
    heap_ = true;
  }
  if (bytes != 0) std::memcpy(text_, text, bytes);
  std::memset(text_ + bytes, 0, room - bytes);
}

ZrScratchText::~ZrScratchText() {
  if (heap_) zrport::Free(text_);
}
