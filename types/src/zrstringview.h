// How the compare, hash and eval-and-bound routines read ZrString operands:
// strings in memory, current images (L, code set, language, characters,
// 00 FF) and old images (one length, terminated 8-bit texts), each possibly
// cut by the length its caller gives. A view tells what one element holds
// and how much of it lies inside; nothing is read beyond the given bytes.
// The scratch text copies characters and closes them with two zero bytes.
// Character bytes of 16-bit code sets count in whole units only.
#ifndef ZRSTRINGVIEW_H
#define ZRSTRINGVIEW_H

#include <cstdint>

class ZrString;

// One string element of an operand.
struct ZrStringView {
  unsigned char codeSet = 0;
  unsigned char language = 0;
  const char* text = nullptr;  // the characters (not terminated in an image)
  uint32_t bytes = 0;          // character bytes inside the data
  uint32_t fullBytes = 0;      // character bytes the image claims
  int cut = 0;                 // 0 whole; 1 only the closing 0xFF missing; 2 characters missing
  bool old = false;            // an element of an old image (code set and language 0)
  uint16_t Width() const { return codeSet > 224 ? 2 : 1; }
  uint32_t Characters() const { return bytes / Width(); }
  uint32_t FullCharacters() const { return fullBytes / Width(); }
};

// The elements of a string operand in turn. In memory (format nibble 8)
// they are ZrString values; otherwise one image of `length` bytes (0:
// unbounded) in the format's byte order. The first element decides between
// the current and the old image: the key form (0x80) is current; otherwise
// an image is old when it is whole and the last byte its L covers is 0x00,
// or, with cutIsOld, when the length cuts it.
class ZrStringOperand {
 public:
  ZrStringOperand(const void* data, uint32_t length, unsigned char format, bool cutIsOld);

  // The element at the position; false when no byte of it is inside.
  bool Read(ZrStringView& view);
  // The view that Read gives of an image holding one whole current string
  // at its start (not in memory, not a key); false for any other image,
  // which is left to a reader.
  static bool ReadWholeCurrent(const void* data, uint32_t length, unsigned char format, ZrStringView& view);
  // Moves past the element just read.
  void Next();
  // Bytes left from the position; unbounded operands give UINT64_MAX.
  uint64_t Remaining() const;
  bool InMemory() const { return inMemory_; }
  bool Old() const { return old_; }
  // The byte order of 16-bit characters for ZrStrCmp and the iterators.
  unsigned char ByteOrder() const { return byteOrder_; }

 private:
  uint16_t ReadLength(uint64_t at) const;
  bool Inside(uint64_t at) const { return at < end_; }

  const char* data_;
  uint64_t end_;       // bytes inside the data
  uint64_t position_;  // byte offset, or element index in memory
  uint64_t step_;      // bytes of the element just read
  uint64_t oldEnd_;    // end of an old image's texts
  unsigned char format_;
  unsigned char byteOrder_;
  bool inMemory_;
  bool cutIsOld_;
  bool decided_;
  bool old_;
};

// The characters of a view copied and closed with two zero bytes (three
// for an odd count, so that 16-bit units and terminator are whole): on the
// stack up to 254 bytes, from the heap above (an exhausted heap goes to the
// memory handler and leaves Text() null).
class ZrScratchText {
 public:
  ZrScratchText(const char* text, uint32_t bytes);
  ~ZrScratchText();
  ZrScratchText(const ZrScratchText&) = delete;
  ZrScratchText& operator=(const ZrScratchText&) = delete;
  char* Text() { return text_; }

 private:
  static constexpr uint32_t kStackBytes = 256;
  char stack_[kStackBytes];
  char* text_;
  bool heap_;
};

#endif
