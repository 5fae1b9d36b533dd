// A condition tree compiled into a flat program over the stored image of
// one class: each comparison of a basic-type member becomes a step that
// knows the member's place in the class image, the type's reading and the
// constant already read, joined by and, or, xor and nxor as the tree joins
// them. A step runs without virtual call or allocation. The program covers
// the integers of up to 32 bits, float and double, and the strings without
// code set that compare byte by byte; a tree holding any other form is not
// compiled and keeps the general evaluator. An image the program cannot
// decide exactly as the general evaluator would (another object or class
// version, a member outside the record, an old, odd or null string image,
// a string with a code set) answers kUndecided, and the general evaluator
// decides it.
#ifndef ZRQIMAGECHECK_H
#define ZRQIMAGECHECK_H

#include <cstdint>
#include <vector>

#include "zrobjid.h"

class ZrMember;
class ZrMemberParam;
class ZrMetaPersClass;
class ZrQTElem;

class ZrQImageCheck {
 public:
  static constexpr int kUndecided = -1;
  // The member's parameter in the class whose images are checked.
  using ParamLookup = ZrMemberParam* (*)(void* context, ZrMember* member);
  // A lookup over the parameters of the class `cls` (a ZrMetaPersClass*)
  // that finds the member itself; null when the class has it not.
  static ZrMemberParam* ClassParam(void* cls, ZrMember* member);

  // Compiles `condition` for images of `cls` (the class image behind the
  // record header); false, and an empty program, for a tree it does not
  // cover. Sort members are taken as true: the program answers only where
  // no sort value is asked for.
  bool Compile(ZrQTElem* condition, ZrMetaPersClass* cls, ParamLookup lookup, void* context);
  void Clear();
  bool Ready() const { return !steps_.empty(); }
  ZrQTElem* Condition() const { return condition_; }
  ZrMetaPersClass* Class() const { return cls_; }
  // 1 or 0 for the record data of `length` bytes read for `ref` (its
  // record header first), or kUndecided; only an image of that object and
  // of the class's version is decided.
  int Run(const ZrRef& ref, const unsigned char* image, uint32_t length) const {
    if (steps_.empty() || image == nullptr || length < kHeaderSize) return kUndecided;
    // The record header as stored: object number low and high word, class
    // number and version, least significant byte first.
    if (Read32(image) != ref.id.low || Read16(image + 4) != ref.id.high || Read16(image + 6) != classNumber_ ||
        Read16(image + 8) != classVersion_)
      return kUndecided;
    return Evaluate(image, length);
  }

  // One step of the program: an operator over two later-numbered
  // operands, a constant, or a comparison of one member.
  enum Kind : uint8_t { kTrue, kFalse, kAnd, kOr, kXor, kNXor, kInteger, kFloating, kBytes };
  struct Step {
    Kind kind = kTrue;
    uint8_t truth[3] = {};  // the answer for the member below, equal to, above the constant
    uint8_t width = 0;     // number bytes
    bool isSigned = false;
    bool variable = false;  // the place comes from the image's offset table
    uint32_t position = 0;  // the slot in the table, else the offset in the class image
    uint32_t left = 0, right = 0;  // operand steps
    int64_t value = 0;             // integer constant
    double real = 0.0;             // floating-point constant
    const unsigned char* text = nullptr;  // the constant's characters (in texts_)
    uint32_t textBytes = 0;               // up to its first 0x00
    uint32_t characters = 0;              // all it holds
    uint64_t head = 0;                    // its first 8 bytes, 0x00 behind the text
    uint64_t mask = 0;                    // the bytes of head the text fills
    uint32_t textAt = 0;                  // its place in texts_
  };

 private:
  static constexpr uint32_t kHeaderSize = 12;
  static uint32_t Read32(const unsigned char* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
  }
  static uint32_t Read16(const unsigned char* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8;
  }
  int Evaluate(const unsigned char* image, uint32_t length) const;
  int Add(ZrQTElem* element);
  bool AddComparison(ZrQTElem* element, Step& step);

  std::vector<Step> steps_;
  std::vector<unsigned char> texts_;  // the string constants, one after the other
  ZrQTElem* condition_ = nullptr;
  ZrMetaPersClass* cls_ = nullptr;
  uint32_t table_ = 0;  // bytes of the offset table
  uint16_t classNumber_ = 0;
  uint16_t classVersion_ = 0;
  ParamLookup lookup_ = nullptr;
  void* context_ = nullptr;
  bool failed_ = false;
};

#endif
