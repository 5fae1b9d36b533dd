// The candidates a condition tree is matched on, besides the index key of
// zrqrecords.h: the stored image of an object (kind 1), an object in memory
// (kind 4) and merged in-memory results (kind 8). Stored images and
// objects reach their members through a member access that the caller of
// the match supplies (the loops bind the class's member accessor); the
// comparison itself is the node's element compare with quantifier.
#ifndef ZRQCOMPARE_H
#define ZRQCOMPARE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "zrobjid.h"
#include "zrqrecords.h"
#include "zrstring.h"

class ZrMemberElem;
class ZrQRefLists;

const uint16_t ZR_CMPARGS_MERGED = 8;
const uint16_t ZR_CMPARGS_FULLTEXT = 0x8000;

// Warnings of one candidate (the match goes on, the candidate stays).
const int WARN_ZR_QUERY_NOT_COMPARED = 2101;  // "An object cannot be compared."
const int WARN_ZR_QUERY_PUT_ASIDE = 2102;     // "An object was not compared or a query was not running."
const int ERR_ZR_QUERY_SET_LIMIT = -2016;     // "A set has exceeded its RAM limitations."

class ZrQTElem;
class ZrSubClassElem;

// One element a sub-query node's member leads to: an embedded value (a
// candidate of its own, owned) or a reference to an object.
struct ZrQTSubElement {
  std::unique_ptr<ZrQueryComparison> embedded;
  ZrRef ref;
};

// What the query compare of a member description is handed as its
// argument: the node that tests the member and, for a comparison, the
// member's place on the candidate (its first element's bytes, the bytes
// the candidate holds from there, 0 unbounded, and its element count).
struct ZrQTMemberPlace {
  ZrMemberElem* node;
  const unsigned char* at;
  uint32_t available;
  uint32_t elements;
};

// Positions a candidate at a node's member: the first element's bytes,
// how many bytes the candidate holds from there (0: unbounded, for
// objects in memory) and the member's element count. 0 or an error.
class ZrQTMemberAccess {
 public:
  virtual ~ZrQTMemberAccess() = default;
  virtual int Locate(ZrQueryComparison* candidate, const ZrMemberElem& node, const unsigned char*& at,
                     uint32_t& available, uint32_t& elements) = 0;
  // Positions a stored image at its class's seal member (basic type 39):
  // 0, or an error; -2999 where the access cannot reach seals.
  virtual int LocateSeal(ZrQueryComparison* candidate, const unsigned char*& at, uint32_t& available);
  // The elements the sub-query node's member leads to on the candidate:
  // one for an embedded object or a single reference, N for a container.
  // 0, or an error; -2999 where the access cannot walk members.
  virtual int Walk(ZrQueryComparison* candidate, const ZrSubClassElem& node, std::vector<ZrQTSubElement>& elements);
  // The sub-tree's truth for the object a reference names, loaded under
  // the query's lock and watch; failures come back as warnings in
  // `status` (2017, 2041, 2201, 2310) with 0. -2999 where the access
  // cannot load objects.
  virtual int CompareThroughReference(const ZrRef& ref, ZrQTElem* subTree, int& status);
  // As above, while the sub-tree's sort members fill the sort values of
  // the candidate that holds the reference (`sortValues`, null: none).
  virtual int CompareThroughReference(const ZrRef& ref, ZrQTElem* subTree, int& status, ZrQSortValue* sortValues,
                                      const ZrQSortValueDesc* descs);
};

// The stored image of an object (values in stored format 1).
class ZrQTBufCmpArgs : public ZrQueryComparison {
 public:
  ZrQTBufCmpArgs(const unsigned char* image, uint32_t length, const ZrRef& ref, ZrQTMemberAccess* access)
      : image(image), length(length), ref(ref), access(access) {}
  uint16_t Kind() const override { return ZR_CMPARGS_BUFFER; }

  const unsigned char* image;
  uint32_t length;
  ZrRef ref;
  ZrQTMemberAccess* access;  // not owned; null: members cannot be reached
  ZrQListEntry* entry = nullptr;             // the result entry whose sort values are filled
  const ZrQSortValueDesc* sortDescs = nullptr;
  // Set for a stored value of a set walked by a sub-query: `image` holds
  // that value alone, and every member node of the sub-tree compares it.
  bool basicValue = false;
};

// An object in memory (values in memory format 8).
class ZrQTMemoryCmpArgs : public ZrQueryComparison {
 public:
  ZrQTMemoryCmpArgs(void* object, ZrQTMemberAccess* access) : object(object), access(access) {}
  uint16_t Kind() const override { return ZR_CMPARGS_MEMORY; }

  void* object;
  void* member = nullptr;    // the current member's address, set by the access
  ZrQTMemberAccess* access;  // not owned
  // Set for an embedded value: `object` is then a block of this class
  // rather than a ZrObject.
  ZrMetaClass* embeddedClass = nullptr;
  // Set for a basic value of a set walked by a sub-query: `object` is the
  // value itself, and every member node of the sub-tree compares it.
  bool basicValue = false;
  // The two-pass check of objects in memory (ZrQCheckInMemory): the
  // reference lists of the tree's sub-query elements (not owned; null:
  // references are followed at once), the pass (1 collects the references
  // and puts the object aside, 2 takes the resolved marks off the lists)
  // and the candidate's position among the objects checked.
  ZrQRefLists* refLists = nullptr;
  uint16_t refPass = 0;
  int32_t position = 0;
  ZrQListEntry* entry = nullptr;
  const ZrQSortValueDesc* sortDescs = nullptr;
};

// Results already in memory merged with a reference list: member, sort and
// seal nodes pass.
class ZrQTMemMergeArgs : public ZrQueryComparison {
 public:
  uint16_t Kind() const override { return ZR_CMPARGS_MERGED; }
};

// A boolean full-text expression being collected for the full-text index
// service: each full-text node gives its text, the operators combine the
// texts of their operands. The state says what the expression is so far:
// 0 false, 1 true, 2 the expression in the text.
class ZrQTFTCmpArgs : public ZrQueryComparison {
 public:
  enum FtVal : uint16_t { kFalse = 0, kTrue = 1, kText = 2 };
  ZrQTFTCmpArgs() : state(kText) {}
  ZrQTFTCmpArgs(const ZrString& text, FtVal state) : text(text), state(state) {}
  uint16_t Kind() const override { return ZR_CMPARGS_FULLTEXT; }
  virtual void AppendText(const ZrString& more);
  // The NOT form of `of` (true and false swap). The texts come from
  // queries of applications and peers: a text whose parentheses do not
  // balance would close its wrapper early and change what the expression
  // asks, so it is refused with -2104 and this argument is left without text.
  virtual int Negate(const ZrQTFTCmpArgs& of);
  // The operator `kind` (257 and, 258 or, 260 xor, 264 nxor) over two
  // operands. An operand that contributed no text (state 2, empty) leaves
  // the other one as it is. Unbalanced texts: -2104 as for Negate.
  virtual int Combine(uint16_t kind, const ZrQTFTCmpArgs& left, const ZrQTFTCmpArgs& right);
  // 1 when the parentheses of `text` outside its double-quoted parts
  // balance (and the quotes close).
  static int Balanced(const ZrString& text);
  // State 2 without text: no full-text node below contributed.
  bool Empty() const { return state == kText && text.Len() == 0; }

  ZrString text;
  FtVal state;
};

// 1 when the compare bits accept a comparison result: bit 0 equal, bit 1
// less (negative), bit 2 greater (positive).
inline int ZrQAccepts(unsigned short bits, int32_t compared) {
  if (compared == 0) return (bits & 1) != 0 ? 1 : 0;
  if (compared < 0) return (bits & 2) != 0 ? 1 : 0;
  return (bits & 4) != 0 ? 1 : 0;
}

#endif
