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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zrobjid.h"
#include "zrtypeimage.h"

class ZrMember;
class ZrMemberParam;
class ZrMetaPersClass;
class ZrQTElem;

// The eight-byte string compare reads the first character into the low byte.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a little-endian host");

class ZrQImageCheck {
 public:
  static constexpr int kUndecided = -1;
  // RunAs<kBytes>'s answer for a text it leaves to Run (one longer than
  // eight bytes against the constant, compared by memcmp).
  static constexpr int kLongText = -2;
  // The kinds of the program's steps (Step below).
  enum Kind : uint8_t { kTrue, kFalse, kAnd, kOr, kXor, kNXor, kInteger, kFloating, kBytes };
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
    if (steps_.empty() || !Stored(ref, image, length, classNumber_, classVersion_)) return kUndecided;
    return Evaluate(image, length);
  }
  // The root step's kind of a ready program.
  Kind RootKind() const { return steps_.front().kind; }
  // Run for a ready program whose root is of kind `kRoot` (kBytes and
  // kInteger run their step here, any other kind walks the steps); kBytes
  // answers kLongText where Run compares by memcmp, so that the caller's
  // common path claims no registers for the call.
  template <int kRoot>
  int RunAs(const ZrRef& ref, const unsigned char* image, uint32_t length) const {
    if (!Stored(ref, image, length, classNumber_, classVersion_)) return kUndecided;
    if (kRoot == kBytes) return BytesStep<false>(steps_.front(), table_, image, length);
    if (kRoot == kInteger) return IntegerStep(steps_.front(), table_, image, length);
    return EvaluateSteps(image, length);
  }
  struct Root;
  // The root step of a ready program with the class it checks, copied.
  Root CopyRoot() const;

  // One step of the program: an operator over two later-numbered
  // operands, a constant, or a comparison of one member.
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

  // The steps that read one member, each answering kUndecided wherever
  // the general evaluator would end with an error or a warning.
  static int IntegerStep(const Step& step, uint32_t table, const unsigned char* image, uint32_t length) {
    const unsigned char* at = nullptr;
    uint32_t left = 0;
    if (!Locate(step, table, image, length, at, left) || left < step.width) return kUndecided;
    return step.truth[Sign(ReadInteger(at, step.width, step.isSigned), step.value) + 1];
  }
  // Without kLong, kLongText where the texts are compared by memcmp.
  template <bool kLong = true>
  static int BytesStep(const Step& step, uint32_t table, const unsigned char* image, uint32_t length) {
    const unsigned char* at = nullptr;
    uint32_t left = 0;
    if (!Locate(step, table, image, length, at, left) || left < 2) return kUndecided;
    // A whole current image inside the record, 8-bit characters without
    // code set, not null; anything else is measured and read by the
    // general evaluator.
    const uint32_t l = Read16(at);
    if (l < kZrStringImageLengthOverhead || l + 2 > left || at[l + 1] == 0) return kUndecided;
    const uint32_t codeSetAndLanguage = Read16(at + kZrStringImageCodeSet);
    if ((codeSetAndLanguage & 0xFF) != 0 || (codeSetAndLanguage >> 8) == kZrStringNullLanguage) return kUndecided;
    const uint32_t characters = l - kZrStringImageLengthOverhead;
    const unsigned char* text = at + kZrStringImageText;
    int order = 0;
    if (characters == 0 || step.characters == 0) {
      // A string without characters orders first.
      order = characters == step.characters ? 0 : (characters == 0 ? -1 : 1);
    } else {
      // Both compared as terminated texts of unsigned bytes; the constant
      // ends at its first 0x00, the member's text too.
      const uint32_t k = step.textBytes;
      const uint32_t both = std::min(characters, k);
      int bytes = 0;
      if (both <= 8 && left >= kZrStringImageText + 8) {
        // Up to eight bytes at once: the image has them (its 00 FF and
        // what follows inside the record), those past `both` masked off.
        uint64_t a = 0;
        std::memcpy(&a, text, 8);
        const uint64_t mask = both == k ? step.mask : Mask(both);
        a = __builtin_bswap64(a & mask);
        const uint64_t b = __builtin_bswap64(step.head & mask);
        bytes = a == b ? 0 : (a < b ? -1 : 1);
      } else {
        // Longer texts off the common path, whose registers the call
        // would otherwise claim.
        if (!kLong) return kLongText;
        return LongBytesStep(step, text, characters, both);
      }
      order = TextOrder(bytes, text, characters, k);
    }
    return step.truth[order + 1];
  }
  // The order of a member's text against the constant of `k` bytes once
  // their first bytes compared as `bytes`.
  static int TextOrder(int bytes, const unsigned char* text, uint32_t characters, uint32_t k) {
    if (bytes != 0) return bytes < 0 ? -1 : 1;
    if (characters == k) return 0;
    if (characters < k) return -1;
    return text[k] == 0 ? 0 : 1;
  }
  // BytesStep's answer where `both` bytes are compared by memcmp.
  __attribute__((noinline)) static int LongBytesStep(const Step& step, const unsigned char* text,
                                                     uint32_t characters, uint32_t both) {
    const int bytes = both != 0 ? std::memcmp(text, step.text, both) : 0;
    return step.truth[TextOrder(bytes, text, characters, step.textBytes) + 1];
  }
  // The member's bytes in the image, placed as the general evaluator
  // places them: false where it would find the image corrupt.
  static bool Locate(const Step& step, uint32_t table, const unsigned char* image, uint32_t length,
                     const unsigned char*& at, uint32_t& left) {
    const uint32_t start = kHeaderSize;
    uint32_t offset = step.position;
    if (step.variable) {
      if (static_cast<uint64_t>(start) + step.position + 4 > length) return false;
      offset = Read32(image + start + step.position);
    }
    if (offset < table || static_cast<uint64_t>(start) + offset >= length) return false;
    at = image + start + offset;
    left = length - start - offset;
    return true;
  }
  // An integer of `width` bytes, least significant first, as the compare
  // routines read the stored form.
  static int64_t ReadInteger(const unsigned char* at, uint8_t width, bool isSigned) {
    switch (width) {
      case 1: return isSigned ? static_cast<int64_t>(static_cast<int8_t>(at[0])) : at[0];
      case 2: {
        const uint16_t v = static_cast<uint16_t>(Read16(at));
        return isSigned ? static_cast<int64_t>(static_cast<int16_t>(v)) : v;
      }
      default: {
        const uint32_t v = Read32(at);
        return isSigned ? static_cast<int64_t>(static_cast<int32_t>(v)) : v;
      }
    }
  }
  // Whether `image` (of `length` bytes) starts with the record header of
  // `ref`'s object in the class number and version given: as stored, the
  // object number's low and high word, class number and version, least
  // significant byte first.
  static bool Stored(const ZrRef& ref, const unsigned char* image, uint32_t length, uint16_t classNumber,
                     uint16_t classVersion) {
    if (image == nullptr || length < kHeaderSize) return false;
    // The first six bytes and the class number as one word.
    uint64_t head = 0;
    std::memcpy(&head, image, sizeof head);
    const uint64_t expected = ref.id.low | uint64_t{ref.id.high} << 32 | uint64_t{classNumber} << 48;
    return head == expected && Read16(image + 8) == classVersion;
  }
  // The low `bytes` bytes (at most 8) of a word.
  static uint64_t Mask(uint32_t bytes) { return bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1; }
  static int Sign(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

 private:
  static constexpr uint32_t kHeaderSize = 12;
  static uint32_t Read32(const unsigned char* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
  }
  static uint32_t Read16(const unsigned char* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8;
  }
  // A lone integer or string comparison, the common conditions, is run
  // here where the caller's loop is compiled; other programs walk their
  // steps.
  int Evaluate(const unsigned char* image, uint32_t length) const {
    const Step& root = steps_.front();
    if (root.kind == kBytes) return BytesStep(root, table_, image, length);
    if (root.kind == kInteger) return IntegerStep(root, table_, image, length);
    return EvaluateSteps(image, length);
  }
  int EvaluateSteps(const unsigned char* image, uint32_t length) const;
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

// A ready program's root step and the class whose images it checks, taken
// out of the program, so that a loop over many records holds what it reads
// in registers: Run<kRoot> answers as RunAs<kRoot> for a root of the kind
// kBytes or kInteger.
struct ZrQImageCheck::Root {
  Step step;
  uint32_t table = 0;
  uint16_t classNumber = 0;
  uint16_t classVersion = 0;
  // The constant's bytes of step.mask in the order they compare in.
  uint64_t key = 0;
  // The class number and version as the record header holds them.
  uint32_t classWord = 0;
  // The string image length L of a text as long as the constant's bytes.
  uint32_t shortest = 0;
  template <int kRoot>
  int Run(const ZrRef& ref, const unsigned char* image, uint32_t length) const {
    static_assert(kRoot == kBytes || kRoot == kInteger, "a root of one comparison");
    if (!Stored(ref, image, length, classNumber, classVersion)) return kUndecided;
    if (kRoot == kBytes) return BytesStep<false>(step, table, image, length);
    return IntegerStep(step, table, image, length);
  }
  // Whether the root compares an integer member of a fixed place behind
  // the offset table: FixedInteger answers for it.
  bool FixedInteger() const {
    return step.kind == kInteger && !step.variable && step.position >= table &&
           (step.width == 1 || step.width == 2 || step.width == 4);
  }
  // Run<kInteger> for a FixedInteger root of kWidth bytes, signed or not,
  // on the non-null image of a record read: the member's place needs one
  // test of the length.
  template <uint8_t kWidth, bool kSigned>
  int FixedInteger(const ZrRef& ref, const unsigned char* image, uint32_t length) const {
    if (length < uint64_t{kHeaderSize} + step.position + kWidth) return kUndecided;
    uint64_t head = 0;
    std::memcpy(&head, image, sizeof head);
    if (head != (ref.id.low | uint64_t{ref.id.high} << 32 | uint64_t{classNumber} << 48) ||
        Read16(image + 8) != classVersion)
      return kUndecided;
    const int64_t value = ReadInteger(image + kHeaderSize + step.position, kWidth, kSigned);
    return step.truth[Sign(value, step.value) + 1];
  }
  // Whether the root is a string comparison whose constant is not empty
  // and has one to eight bytes before its first 0x00, the common short
  // constant: ShortText answers for it.
  bool ShortText() const {
    return step.kind == kBytes && step.characters != 0 && step.textBytes >= 1 && step.textBytes <= 8;
  }
  // Run<kBytes> for a ShortText root whose member is variable-length
  // (kVariable) or not, on the non-null image of a record read: the same
  // answers, with what the constant fixes decided once.
  template <bool kVariable>
  int ShortText(const ZrRef& ref, const unsigned char* image, uint32_t length) const {
    const int common = ShortTextCommon<kVariable>(ref, image, length);
    return common != kNotCommon ? common : ShortTextExact<kVariable>(ref, image, length);
  }
  // ShortText's answer for the common record, decided by the fewest
  // tests: the object's own header, and a whole current string image of
  // at least the constant's bytes with eight bytes of the record behind
  // its characters' start. kNotCommon for any other record, which
  // ShortTextExact takes through every test in turn.
  static constexpr int kNotCommon = -3;
  template <bool kVariable>
  int ShortTextCommon(const ZrRef& ref, const unsigned char* image, uint32_t length) const {
    if (kVariable ? length < uint64_t{kHeaderSize} + step.position + 4 : length < kHeaderSize) return kNotCommon;
    // The header as Stored reads it: the object number's low and high
    // word (against the reference's eight bytes from its low word on,
    // those behind its high word shifted out), then the class number and
    // version as one word.
    constexpr size_t kLow = offsetof(ZrRef, id) + offsetof(ZrObjIdLayout, low);
    static_assert(offsetof(ZrObjIdLayout, high) == offsetof(ZrObjIdLayout, low) + 4 && kLow + 8 <= sizeof(ZrRef),
                  "the low and high words one after the other, eight bytes inside the reference");
    uint64_t head = 0, own = 0;
    std::memcpy(&head, image, sizeof head);
    std::memcpy(&own, reinterpret_cast<const unsigned char*>(&ref) + kLow, sizeof own);
    if (((head ^ own) << 16) != 0 || Read32(image + 6) != classWord) return kNotCommon;
    const uint32_t offset = kVariable ? Read32(image + kHeaderSize + step.position) : step.position;
    if (offset < table) return kNotCommon;
    // The record's bytes behind the image's L, negative when the image
    // starts behind the record's end: eight of the text's at least.
    const int64_t behind = int64_t{length} - kHeaderSize - 2 - offset;
    if (behind < kZrStringImageText - 2 + 8) return kNotCommon;
    const unsigned char* at = image + kHeaderSize + offset;
    const size_t l = Read16(at);
    // At least the constant's bytes, the image inside the record and
    // current, 8-bit characters without code set, not null.
    if (l < shortest || static_cast<int64_t>(l) > behind || at[l + 1] == 0 || at[kZrStringImageCodeSet] != 0 ||
        at[kZrStringImageLanguage] == kZrStringNullLanguage)
      return kNotCommon;
    const unsigned char* text = at + kZrStringImageText;
    uint64_t a = 0;
    std::memcpy(&a, text, 8);
    a = __builtin_bswap64(a & step.mask);
    if (a != key) return step.truth[a < key ? 0 : 2];
    if (l == shortest) return step.truth[1];
    return step.truth[text[step.textBytes] == 0 ? 1 : 2];
  }
  // ShortText through every test in turn.
  template <bool kVariable>
  __attribute__((noinline)) int ShortTextExact(const ZrRef& ref, const unsigned char* image, uint32_t length) const {
    // A variable member's slot in the offset table lies behind the header.
    if (kVariable ? uint64_t{kHeaderSize} + step.position + 4 > length : length < kHeaderSize) return kUndecided;
    uint64_t head = 0;
    std::memcpy(&head, image, sizeof head);
    if (head != (ref.id.low | uint64_t{ref.id.high} << 32 | uint64_t{classNumber} << 48) ||
        Read16(image + 8) != classVersion)
      return kUndecided;
    const uint32_t offset = kVariable ? Read32(image + kHeaderSize + step.position) : step.position;
    if (offset < table || uint64_t{kHeaderSize} + offset >= length) return kUndecided;
    const unsigned char* at = image + kHeaderSize + offset;
    const uint32_t left = length - kHeaderSize - offset;
    if (left < 2) return kUndecided;
    const uint32_t l = Read16(at);
    if (l < kZrStringImageLengthOverhead || l + 2 > left || at[l + 1] == 0) return kUndecided;
    if (at[kZrStringImageCodeSet] != 0 || at[kZrStringImageCodeSet + 1] == kZrStringNullLanguage) return kUndecided;
    const uint32_t characters = l - kZrStringImageLengthOverhead;
    // An empty text orders before the constant.
    if (characters == 0) return step.truth[0];
    if (left < kZrStringImageText + 8) return kLongText;
    const unsigned char* text = at + kZrStringImageText;
    const uint32_t k = step.textBytes;
    uint64_t a = 0;
    std::memcpy(&a, text, 8);
    uint64_t mask = step.mask, b = key;
    if (characters < k) {
      mask = Mask(characters);
      b = __builtin_bswap64(step.head & mask);
    }
    a = __builtin_bswap64(a & mask);
    if (a != b) return step.truth[a < b ? 0 : 2];
    if (characters == k) return step.truth[1];
    if (characters < k) return step.truth[0];
    return step.truth[text[k] == 0 ? 1 : 2];
  }
};

inline ZrQImageCheck::Root ZrQImageCheck::CopyRoot() const {
  Root root;
  root.step = steps_.front();
  root.table = table_;
  root.classNumber = classNumber_;
  root.classVersion = classVersion_;
  root.key = __builtin_bswap64(root.step.head & root.step.mask);
  root.classWord = uint32_t{root.classNumber} | uint32_t{root.classVersion} << 16;
  root.shortest = root.step.textBytes + kZrStringImageLengthOverhead;
  return root;
}

#endif
