// The query operation stream as it travels between the query writers, the
// client/server layer and the kernel: a sequence of operations, each a
// 4-byte operation id followed by its values. All integers are least
// significant byte first; a class id is its stored image (number, then
// version); strings are ZrString stored images (format 1).
#ifndef ZRQFORMAT_H
#define ZRQFORMAT_H

#include <cstdint>

// ---- Operation ids (4 bytes, the enum basic type in format 1).
enum ZrOpId : int32_t {
  ZrOpEnd = 0,         // end of the stream (reader only, never stored)
  ZrOpMember = 2,      // member record, then value length and value
  ZrOpArgument = 3,    // full-text argument record
  ZrOpSortMember = 4,  // sort record
  ZrOpSubQuery = 5,    // sub-query record
  ZrOpBoolOp = 6,      // 1 byte: the operator
  ZrOpOpen = 7,        // open bracket, no values
  ZrOpClose = 8,       // close bracket, no values
  ZrOpConstant = 9     // 1 byte: 0 false, 1 true
};
constexpr uint32_t kZrOpIdSize = 4;

// ---- Boolean operators (the byte after id 6). Bit 0x10 of a binary
// operator negates its result.
constexpr unsigned char kZrQueryAnd = 1;
constexpr unsigned char kZrQueryOr = 2;
constexpr unsigned char kZrQueryXor = 4;
constexpr unsigned char kZrQueryNot = 16;
constexpr unsigned char kZrQueryNand = 17;
constexpr unsigned char kZrQueryNor = 18;
constexpr unsigned char kZrQueryNxor = 20;
constexpr unsigned char kZrQueryNegated = 0x10;

// ---- Member record (after id 2). L counts itself and the fields up to the
// quantifier mode (21 bytes); the value length and the value follow it.
//   offset size field
constexpr uint32_t kZrMemberLength = 0;       // 4  record length L (21)
constexpr uint32_t kZrMemberClass = 4;        // 4  class id of the declaring class
constexpr uint32_t kZrMemberNumber = 8;       // 2  member number within that class
constexpr uint32_t kZrMemberType = 10;        // 1  basic type id of the member
constexpr uint32_t kZrMemberCount = 11;       // 2  element count of the value
constexpr uint32_t kZrMemberCompare = 13;     // 2  compare code (bits 0-2 equal/less/greater,
                                              //    bit 3 wildcard, bit 15 negation kept outside)
constexpr uint32_t kZrMemberQuantCount = 15;  // 4  quantifier count (0xFFFFFFFF every element)
constexpr uint32_t kZrMemberQuantMode = 19;   // 2  quantifier mode (bits 0-2; 0 whole value)
constexpr uint32_t kZrMemberFixed = 21;       //    the value of L
constexpr uint32_t kZrMemberValueLength = 21; // 2  value length V (0: no value)
constexpr uint32_t kZrMemberValue = 23;       // V  stored image of `count` values
constexpr uint32_t kZrMemberHeader = 23;      //    bytes before the value

// ---- Full-text argument record (after id 3); L counts the whole record.
constexpr uint32_t kZrArgLength = 0;   // 4    record length
constexpr uint32_t kZrArgClass = 4;    // 4    class id of the declaring class
constexpr uint32_t kZrArgNumber = 8;   // 2    member number
constexpr uint32_t kZrArgText = 10;    // var  the search expression, a ZrString image
                                       // 4    number N of option parameters
                                       // var  N pairs of ZrString images: name, value
constexpr uint32_t kZrArgFixed = 14;   //      the record without texts and pairs

// ---- Sort record (after id 4), 23 bytes; an old peer's record ends after
// the sort order (17 bytes).
constexpr uint32_t kZrSortLength = 0;      // 4  record length (23)
constexpr uint32_t kZrSortClass = 4;       // 4  class id of the declaring class
constexpr uint32_t kZrSortNumber = 8;      // 2  member number
constexpr uint32_t kZrSortType = 10;       // 1  basic type id
constexpr uint32_t kZrSortCount = 11;      // 2  element count
constexpr uint32_t kZrSortOrder = 13;      // 4  sort order (0 ascending, 1 descending)
constexpr uint32_t kZrSortLengthUsed = 17; // 2  signed: key length used, -1 not set
constexpr uint32_t kZrSortMaxLength = 19;  // 2  signed: maximal key length, -1 not set
constexpr uint32_t kZrSortOptions = 21;    // 2  bit 0: alternate key image of strings
constexpr uint32_t kZrSortSize = 23;
constexpr uint32_t kZrSortOldSize = 17;

// ---- Sub-query record (after id 5), 24 bytes.
constexpr uint32_t kZrSubLength = 0;       // 4  record length (24)
constexpr uint32_t kZrSubClass = 4;        // 4  class id of the sub-query's class
constexpr uint32_t kZrSubMemberClass = 8;  // 4  class id of the declaring class
constexpr uint32_t kZrSubNumber = 12;      // 2  member number of the reference or collection
constexpr uint32_t kZrSubId = 14;          // 4  identifier of the sub-query in the chain, 0 none
constexpr uint32_t kZrSubQuantCount = 18;  // 4  quantifier count
constexpr uint32_t kZrSubQuantMode = 22;   // 2  quantifier mode
constexpr uint32_t kZrSubSize = 24;

// ---- Flags of a query (32 bits).
constexpr uint32_t kZrQueryPrefix = 0x1;     // prefix order
constexpr uint32_t kZrQueryOldFormat = 0x2;  // written by a peer of an older protocol level
constexpr uint32_t kZrQueryHasOps = 0x4;     // boolean operators or brackets present

#endif
