// The conversion of an infix query stream into prefix order: the leaves
// and nodes of the small expression tree the parser builds, and the
// process-wide conversion stack (one frame per query being converted, the
// main query and each sub-query met) with the list of the target queries
// made on the way. Callers hold critical section 4 (ZrCSBuildQTree) for a
// whole conversion.
#ifndef ZRPREFIX_H
#define ZRPREFIX_H

#include <cstdint>

#include "zrobjid.h"
#include "zrquery.h"

// A leaf's content; writes itself into a prefix target query.
class ZrPrefContent {
 public:
  virtual ~ZrPrefContent() = default;
  virtual int Put(ZrQuery* target) = 0;

  ZrClassId classId;
  unsigned short member = 0;
  uint16_t word = 0;  // the sub-query node's quantifier mode
};

class ZrPrefConst : public ZrPrefContent {
 public:
  int Put(ZrQuery* target) override { return target->SetConstant(value); }
  uint16_t value = 1;
};

// A member comparison or full-text argument carried as its raw record.
class ZrPrefMemb : public ZrPrefContent {
 public:
  ~ZrPrefMemb() override { delete[] bytes; }
  int Put(ZrQuery* target) override { return target->PutRawOperand(bytes, length, id); }
  ZrOpId id = ZrOpMember;
  unsigned char* bytes = nullptr;  // owned
  uint32_t length = 0;
};

class ZrPrefSortMemb : public ZrPrefContent {
 public:
  int Put(ZrQuery* target) override {
    return target->PutSortMember(classId, member, type, count, order, lengthUsed, maxLength, options);
  }
  char type = 100;
  unsigned short count = 1;
  ZrSortOp order = ZrAscending;
  short lengthUsed = 1;
  short maxLength = 1;
  unsigned short options = 0;
};

class ZrPrefSubQuery : public ZrPrefContent {
 public:
  int Put(ZrQuery* target) override {
    return target->PutSubQuery(classId, member, query, quantCount, word, &subClass);
  }
  ZrQuery* query = nullptr;  // the converted target, owned by the conversion list
  uint32_t quantCount = 0;
  ZrClassId subClass;
};

// An expression node: operator 0 for a leaf (with content), 16 NOT over
// the left child, else a binary operator over both.
class ZrPrefTree {
 public:
  ~ZrPrefTree() {
    delete content;
    delete left;
    delete right;
  }
  // Writes the subtree in prefix order; the first write error stops it.
  int Write(ZrQuery* target) const;

  unsigned char op = 0;
  ZrPrefContent* content = nullptr;  // owned
  ZrPrefTree* left = nullptr;        // owned
  ZrPrefTree* right = nullptr;       // owned
};

// The parser's stack holds at most this many entries.
constexpr int kZrPrefixStackLimit = 150;

// Releases the conversion stack, destroys every query of the conversion
// list and empties both (the end of every ConvertToQTree).
void ReleaseQueryConversion();
// Frames on the conversion stack and queries in the list (tests).
int QueryConversionDepth();
int QueryConversionListSize();

#endif
