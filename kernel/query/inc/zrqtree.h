// The condition tree of a kernel query: typed elements built from a prefix
// stream (comparisons, constants, and/or/xor and their negations, full-text
// arguments, sort members, sub-queries), with negations pushed into the
// relations, operands ordered (an indexed operand first in an AND, the
// larger estimate first in an OR) and 32-bit float estimates of how many
// objects each element lets through. Planning chooses indexes through the
// bucket of the class and creates the plan's nodes.
#ifndef ZRQTREE_H
#define ZRQTREE_H

#include <cstdint>
#include <string>
#include <vector>

#include "zridxbounds.h"
#include "zrobjid.h"
#include "zrqplan.h"
#include "zrquery.h"
#include "zrstring.h"

class ZrBase;
class ZrIndexMP;
class ZrMember;
class ZrMetaClass;
class ZrMetaPersClass;
class ZrMetaTypeHandle;
class ZrParameterSet;
class ZrQList;
class ZrQueryComparison;
class ZrTypeMgr;

class ZrQTElem;
class ZrQTSpecialElem;
class ZrBoolOpElem;
class ZrAndElem;
class ZrOrElem;
class ZrXorElem;
class ZrNXorElem;
class ZrMemberElem;
class ZrTypeElem;
class ZrSortElem;
class ZrFullTextElem;
class ZrSubClassElem;
class ZrTrueElem;
class ZrFalseElem;
struct ZrQTMemberPlace;
class ZrContainerMember;

// The index key forms of a comparison's key buffer: plain, and through a
// code set's ordering.
constexpr unsigned char kZrKeyFormat = 161;
constexpr unsigned char kZrKeyFormatCodeSet = 193;

// Kinds (stored and compared as such).
constexpr uint16_t kZrKindTrue = 1026;
constexpr uint16_t kZrKindFalse = 1025;
constexpr uint16_t kZrKindAnd = 257;
constexpr uint16_t kZrKindOr = 258;
constexpr uint16_t kZrKindXor = 260;
constexpr uint16_t kZrKindNXor = 264;
constexpr uint16_t kZrKindType = 513;
constexpr uint16_t kZrKindSubClass = 514;
constexpr uint16_t kZrKindSort = 516;
constexpr uint16_t kZrKindCompound = 520;
constexpr uint16_t kZrKindLeak = 528;
constexpr uint16_t kZrKindFullText = 33280;

// Flags of an element.
constexpr uint32_t kZrElemIndexed = 0x1;
constexpr uint32_t kZrElemCovered = 0x2;
constexpr uint32_t kZrElemFlag4 = 0x4;
constexpr uint32_t kZrElemHidden = 0x10;
constexpr uint32_t kZrElemOwnsPlan = 0x8;
constexpr uint32_t kZrElemNothing = 0x20;
constexpr uint32_t kZrElemSortTree = 0x40;
constexpr uint32_t kZrElemEmbedded = 0x100;
constexpr uint32_t kZrElemOnDemand = 0x200;
constexpr uint32_t kZrElemSet = 0x400;
constexpr uint32_t kZrElemCheck = 0x800;
constexpr uint32_t kZrElemCompoundPlanned = 0x1000;

// The print flags of a trace: bits 0 to 7 the indentation depth, bits 8 to
// 15 the trace level, and the bits below.
constexpr uint32_t kZrPrintDepth = 0xFF;
constexpr uint32_t kZrPrintLevelShift = 8;
constexpr uint32_t kZrPrintNoBranch = 0x10000000;  // no branch marker
constexpr uint32_t kZrPrintLinks = 0x20000000;     // show plan element links
constexpr uint32_t kZrPrintNoIndent = 0x40000000;  // the caller wrote the indentation
constexpr uint32_t kZrPrintNameOnly = 0x80000000;  // member elements: the name alone
// The depth below which operators still print their operands.
constexpr uint32_t kZrPrintDepthLimit = 250;
inline uint32_t ZrPrintFlags(uint32_t depth, uint16_t level, uint32_t bits = 0) {
  return (depth & kZrPrintDepth) | (static_cast<uint32_t>(level > 0xFF ? 0xFF : level) << kZrPrintLevelShift) | bits;
}

// The base that the comparison code and the filters see.
class ZrQTree {
 public:
  virtual ~ZrQTree() = default;
  // Evaluates the condition on one candidate: 1 true, 0 false or a
  // negative error; `argument` is the int status (warnings 2101, 2102 and
  // those of references), passed in and handed back. -2999 for elements
  // that cannot be matched.
  virtual int Match(ZrQueryComparison* comparison, void* argument);
  // Appends the element's trace text (the subtree below it) under the
  // print flags; a string is cut at its length limit, deep trees print
  // into the unbounded text of PrintText.
  void Print(ZrString& out, uint32_t flags = 0) const;
  virtual void PrintText(std::string& out, uint32_t flags) const;
  // Appends the subtree to an operation stream.
  virtual int ToQuery(ZrQuery* query) = 0;
  virtual ZrQTElem* cast2ZrQTElem() { return nullptr; }
  virtual ZrQTSpecialElem* cast2ZrQTSpecialElem() { return nullptr; }
  virtual void SetCovered(unsigned short covered) = 0;
  // Sets or clears the element flag 0x10 (hidden: true without looking at
  // the candidate); special elements have no flags.
  void Hide(int hide);
};

// Virtual operations after those of ZrQTree in slot order; the result
// combination of execution and the index bounds of the optimiser join
// with those layers.
class ZrQTElem : public ZrQTree {
 public:
  ZrQTElem(uint16_t kind, float estimate);
  // Deletes the plan element it owns (flag 0x8), else unlinks it.
  ~ZrQTElem() override;
  ZrQTElem* cast2ZrQTElem() override { return this; }
  void SetCovered(unsigned short covered) override;
  // Which nodes of the subtree stay useful for the optimiser: 1 when the
  // subtree helps no index search (its nodes ignored), else 0. `word`
  // carries the kinds of the operators above (bit 31 or, 30 xor, 29 nxor)
  // and bit 0, set by an and whose other operand narrows the search.
  virtual unsigned short MarkUnused(uint32_t& word, unsigned short ignore);
  // A deep copy of the subtree without plan elements; error 0.
  virtual ZrQTElem* Clone(int& error) = 0;
  virtual void SetFlag4(unsigned short set);
  virtual int Plan(ZrBase* base, ZrQPTask* task, unsigned short estimateOnly, ZrIndexMP* candidate,
                   ZrQueryBucket* bucket);
  // The persistent class of the index the element's node searches, or null.
  virtual ZrMetaPersClass* GetMetaClass();
  virtual ZrMemberElem* cast2ZrMemberElem() { return nullptr; }
  virtual ZrTypeElem* cast2ZrTypeElem() { return nullptr; }
  virtual ZrSortElem* cast2ZrSortElem() { return nullptr; }
  virtual ZrFullTextElem* cast2ZrFullTextElem() { return nullptr; }
  virtual ZrSubClassElem* cast2ZrSubClassElem() { return nullptr; }
  virtual ZrBoolOpElem* cast2ZrBoolOpElem() { return nullptr; }
  virtual ZrTrueElem* cast2ZrTrueElem() { return nullptr; }
  virtual ZrFalseElem* cast2ZrFalseElem() { return nullptr; }
  // Flag 0x40: every branch below consists of sort elements.
  virtual void MarkSortTree();

  // The fields every element copies (not parent nor plan element).
  void CopyFrom(const ZrQTElem& other);
  // The indentation of the depth with the branch marker of the element's
  // place below its parent.
  void PrintIndent(std::string& out, uint32_t flags) const;
  // What the element is for the plan: index, estimate, plan element and
  // sort-tree flag, in parentheses.
  void PrintSuffix(std::string& out, uint32_t flags) const;

  ZrQTElem* parent = nullptr;
  ZrQPlanElem* planElem = nullptr;
  ZrMember* member = nullptr;
  float estimate;
  uint32_t flags = 0;
  int16_t keyPart = -1;
  uint16_t kind;
};

class ZrTrueElem : public ZrQTElem {
 public:
  ZrTrueElem() : ZrQTElem(kZrKindTrue, 100.0f) {}
  ZrTrueElem* cast2ZrTrueElem() override { return this; }
  int Match(ZrQueryComparison*, void*) override { return 1; }
  void PrintText(std::string& out, uint32_t flags) const override;
  int ToQuery(ZrQuery* query) override { return query->SetConstant(1); }
  unsigned short MarkUnused(uint32_t&, unsigned short) override { return 1; }
  ZrQTElem* Clone(int& error) override;
  int Plan(ZrBase* base, ZrQPTask* task, unsigned short estimateOnly, ZrIndexMP* candidate,
           ZrQueryBucket* bucket) override;
};

class ZrFalseElem : public ZrQTElem {
 public:
  ZrFalseElem() : ZrQTElem(kZrKindFalse, 0.0f) {}
  ZrFalseElem* cast2ZrFalseElem() override { return this; }
  void PrintText(std::string& out, uint32_t flags) const override;
  int Match(ZrQueryComparison*, void*) override { return (flags & kZrElemHidden) != 0 ? 1 : 0; }
  int ToQuery(ZrQuery* query) override { return query->SetConstant(0); }
  unsigned short MarkUnused(uint32_t&, unsigned short) override { return 1; }
  ZrQTElem* Clone(int& error) override;
};

class ZrBoolOpElem : public ZrQTElem {
 public:
  ZrBoolOpElem(uint16_t kind) : ZrQTElem(kind, 0.0f) {}
  ~ZrBoolOpElem() override;
  ZrBoolOpElem* cast2ZrBoolOpElem() override { return this; }
  // Sideways: the left operand above, the operator, the right operand
  // below; past the depth limit only " TRUNCATED @ 250 ".
  void PrintText(std::string& out, uint32_t flags) const override;
  // and, or, xor or nxor of the operands by the element's kind.
  int Match(ZrQueryComparison* comparison, void* argument) override;
  int ToQuery(ZrQuery* query) override;
  unsigned short MarkUnused(uint32_t& word, unsigned short ignore) override;
  ZrQTElem* Clone(int& error) override;
  int Plan(ZrBase* base, ZrQPTask* task, unsigned short estimateOnly, ZrIndexMP* candidate,
           ZrQueryBucket* bucket) override;
  void SetFlag4(unsigned short set) override;
  void MarkSortTree() override;
  virtual ZrAndElem* cast2ZrAndElem() { return nullptr; }
  virtual ZrOrElem* cast2ZrOrElem() { return nullptr; }
  virtual ZrXorElem* cast2ZrXorElem() { return nullptr; }
  virtual ZrNXorElem* cast2ZrNXorElem() { return nullptr; }

  // Operand order, flag 0x1 and estimate; deeply: nested operators first.
  void Reorder(unsigned short deep);
  ZrQTElem* ReplaceOperand(ZrQTElem* operand, ZrQTElem* old);
  ZrQTElem* ReplaceOperandSwapped(ZrQTElem* operand, ZrQTElem* old);
  ZrQTElem* GetOtherOperand(ZrQTElem* operand) const;
  void SetOperands(ZrQTElem* leftOperand, ZrQTElem* rightOperand);

  ZrQTElem* left = nullptr;   // owned
  ZrQTElem* right = nullptr;  // owned
};

class ZrAndElem : public ZrBoolOpElem {
 public:
  ZrAndElem() : ZrBoolOpElem(kZrKindAnd) {}
  ZrAndElem* cast2ZrAndElem() override { return this; }
};
class ZrOrElem : public ZrBoolOpElem {
 public:
  ZrOrElem() : ZrBoolOpElem(kZrKindOr) {}
  ZrOrElem* cast2ZrOrElem() override { return this; }
};
class ZrXorElem : public ZrBoolOpElem {
 public:
  ZrXorElem() : ZrBoolOpElem(kZrKindXor) {}
  ZrXorElem* cast2ZrXorElem() override { return this; }
};
class ZrNXorElem : public ZrBoolOpElem {
 public:
  ZrNXorElem() : ZrBoolOpElem(kZrKindNXor) {}
  ZrNXorElem* cast2ZrNXorElem() override { return this; }
};

class ZrMemberElem : public ZrQTElem {
 public:
  ZrMemberElem(uint16_t kind, float estimate, ZrMetaClass* context) : ZrQTElem(kind, estimate), meta(context) {}
  ZrMemberElem* cast2ZrMemberElem() override { return this; }
  unsigned short MarkUnused(uint32_t& word, unsigned short ignore) override;
  virtual void SetIndex(ZrIndexMP* chosen) { index = chosen; }
  // For two elements on the same member: the nearest ancestor they share
  // (through operators and sub-query elements), with the kinds of the
  // operators passed in the low 16 bits of `kinds` and those of other
  // ancestors in the high 16 bits; null and 0 otherwise.
  ZrQTElem* FindCommonMember(ZrMemberElem* other, uint32_t& kinds);
  // Stores and normalises the quantifier.
  void SetQuantifier(uint32_t count, uint16_t mode);
  // With kZrPrintNameOnly the member's name ("???" when unknown); else
  // the negation, the quantifier and the element suffix.
  void PrintMember(std::string& out, uint32_t flags) const;
  // A node for the element in the task (weight 0 keeps 5).
  int CreateNode(ZrQPTask* task, ZrQueryBucket* bucket, uint16_t weight);

  ZrClassId classId;                // the declaring class of the member
  ZrMetaClass* meta;                // the class the member was resolved in
  ZrTypeMgr* types = nullptr;
  ZrIndexMP* index = nullptr;
  uint16_t memberNumber = 0;
  uint16_t negated = 0;
  uint32_t quantCount = 1;
  uint16_t quantMode = 0;
  ZrQTElem* representative = nullptr;

  // Resolves the member number in the declaring class; -2105 out of range.
  int ResolveMember();
  // The persistent class holding the member and the bucket that plans it
  // in the task (-2003 without class).
  int PlanBucket(ZrQPTask* task, ZrMetaPersClass*& cls, ZrQueryBucket*& bucket) {
    return PlanContext(task, nullptr, cls, bucket);
  }

 protected:
  // The fields of a member element a copy takes.
  void CopyMember(const ZrMemberElem& other);
  // The class's description and bucket for planning (-2003 without).
  int PlanContext(ZrQPTask* task, ZrQueryBucket* given, ZrMetaPersClass*& cls, ZrQueryBucket*& bucket);
  // The embedded-parent rule: the index stays only when its parent path is
  // the parent sub-query element's member.
  void CheckEmbeddedParent();
  // Planning shared by comparisons and sort members.
  int PlanTyped(ZrBase* base, ZrQPTask* task, unsigned short estimateOnly, ZrQueryBucket* given,
                unsigned short relations, bool sort);
};

class ZrTypeElem : public ZrMemberElem {
 public:
  ZrTypeElem(uint16_t kind, float estimate, ZrMetaClass* context) : ZrMemberElem(kind, estimate, context) {}
  ~ZrTypeElem() override;
  ZrTypeElem* cast2ZrTypeElem() override { return this; }
  int Match(ZrQueryComparison* comparison, void* argument) override;
  void PrintText(std::string& out, uint32_t flags) const override;
  int ToQuery(ZrQuery* query) override;
  ZrQTElem* Clone(int& error) override;
  // The value fields a copy takes (image and loaded value copied).
  int CopyValue(const ZrTypeElem& other);
  int Plan(ZrBase* base, ZrQPTask* task, unsigned short estimateOnly, ZrIndexMP* candidate,
           ZrQueryBucket* bucket) override;
  void SetIndex(ZrIndexMP* chosen) override;
  // Reads the comparison from the stream (op 2).
  int Read(ZrQuery* query);
  // The key buffer for the index: at least the index's key length, the
  // value in key format 161 (193 through a code set).
  int MakeKey(ZrQueryBucket* bucket);
  // The three relation bits of the operator.
  unsigned short Relations() const { return op & 7; }
  // The member's `elements` elements at `at` (bounded by `available`
  // bytes, 0 unbounded) against the node's value with the quantifier;
  // 1 or 0, the status set on failure. With `inSet` the member is a set of
  // basic values: in memory `at` is the set and its elements are taken
  // from it in order (under its critical section, up to its end); a stored
  // set lies as its `elements` elements one after the other.
  virtual int CompareElements(ZrQueryComparison* comparison, unsigned short inSet, uint32_t elements,
                              int& status, const unsigned char* at, uint32_t available);
  // The member's on-demand references at the place, compared as their
  // reference images (stored images as they lie).
  int CompareReferences(ZrQueryComparison* comparison, const ZrQTMemberPlace& place, int& status);
  // A container member at the place: the elements of a set of basic
  // values, or the references of a set of objects or on-demand references
  // in memory; any other container gives -2999.
  int CompareContainer(ZrQueryComparison* comparison, ZrContainerMember* container, const ZrQTMemberPlace& place,
                       int& status);

  unsigned char* image = nullptr;  // the value's stored image (owned)
  uint32_t imageLength = 0;
  void* loaded = nullptr;          // the value loaded from the image (owned)
  unsigned char* key = nullptr;    // the value in the index's key form (owned)
  uint32_t keyLength = 0;
  uint32_t valueKeyLength = 0;     // the bytes of `key` the value's own key takes
  ZrIdxBounds bounds;
  uint16_t count = 0;
  char type = 0;
  uint16_t op = 0;       // operator: relation bits, 8 wildcard, 0x8000 negation kept outside
  uint16_t options = 0;  // the compare options (bits 4 to 14)
};

class ZrSortElem : public ZrTypeElem {
 public:
  explicit ZrSortElem(ZrMetaClass* context) : ZrTypeElem(kZrKindSort, 100.0f, context) {}
  ZrSortElem* cast2ZrSortElem() override { return this; }
  void PrintText(std::string& out, uint32_t flags) const override;
  // Extracts the candidate's sort key into its entry; always true.
  int Match(ZrQueryComparison* comparison, void* argument) override;
  int CompareElements(ZrQueryComparison* comparison, unsigned short inSet, uint32_t elements, int& status,
                      const unsigned char* at, uint32_t available) override;
  int ToQuery(ZrQuery* query) override;
  ZrQTElem* Clone(int& error) override;
  int Plan(ZrBase* base, ZrQPTask* task, unsigned short estimateOnly, ZrIndexMP* candidate,
           ZrQueryBucket* bucket) override;
  void MarkSortTree() override { flags |= kZrElemSortTree; }
  // Reads the sort member (op 4) at sort position `position`.
  int Read(ZrQuery* query, uint16_t position);

  ZrSortOp order = ZrAscending;
  uint16_t position = 0;
  int16_t lengthUsed = -1;
  int16_t maxLength = -1;
};

class ZrFullTextElem : public ZrMemberElem {
 public:
  explicit ZrFullTextElem(ZrMetaClass* context) : ZrMemberElem(kZrKindFullText, 0.0f, context) {}
  ~ZrFullTextElem() override;
  ZrFullTextElem* cast2ZrFullTextElem() override { return this; }
  void PrintText(std::string& out, uint32_t flags) const override;
  int Match(ZrQueryComparison* comparison, void* argument) override;
  int ToQuery(ZrQuery* query) override;
  unsigned short MarkUnused(uint32_t& word, unsigned short ignore) override;
  ZrQTElem* Clone(int& error) override;
  int Plan(ZrBase* base, ZrQPTask* task, unsigned short estimateOnly, ZrIndexMP* candidate,
           ZrQueryBucket* bucket) override;

  ZrString text;
  ZrParameterSet* parameters = nullptr;  // owned
  // The hits the full-text index service delivered for the node, once its
  // index query ran (not owned; null before).
  const ZrQList* hits = nullptr;
};

class ZrSubClassElem : public ZrMemberElem {
 public:
  explicit ZrSubClassElem(ZrMetaClass* context) : ZrMemberElem(kZrKindSubClass, 10.0f, context) {}
  ~ZrSubClassElem() override;
  ZrSubClassElem* cast2ZrSubClassElem() override { return this; }
  void PrintText(std::string& out, uint32_t flags) const override;
  int ToQuery(ZrQuery* query) override;
  unsigned short MarkUnused(uint32_t& word, unsigned short ignore) override;
  ZrQTElem* Clone(int& error) override;
  int Plan(ZrBase* base, ZrQPTask* task, unsigned short estimateOnly, ZrIndexMP* candidate,
           ZrQueryBucket* bucket) override;
  void SetFlag4(unsigned short set) override;
  void MarkSortTree() override;
  ZrQTElem* SetSubTree(ZrQTElem* root);
  // True when the sub-tree holds for the member's elements under the
  // quantifier: embedded values are matched directly, references through
  // the sub-query's results or by loading the object.
  int Match(ZrQueryComparison* comparison, void* argument) override;
  // The walk over the elements the member leads to on the candidate (the
  // candidate's member access lists them), under the quantifier: 1 or 0,
  // the status set on failure.
  int CompareSubQuery(ZrQueryComparison* comparison, int& status);
  // The sub-query's task when its weight is 2 or more.
  ZrQPTask* GetValidSubTask() const { return subTask != nullptr && subTask->IsValid() ? subTask : nullptr; }

  ZrQTElem* subTree = nullptr;  // owned
  ZrQPTask* subTask = nullptr;
  ZrClassId subClassId;
  ZrMetaClass* subMeta = nullptr;
  int16_t compoundCounter = -1;
  // The results of the sub-query's task once it ran (not owned; null
  // before): a reference matches exactly when it is among them.
  const ZrQList* subResults = nullptr;
  // Set by the last walk that put its candidate aside (its references
  // collected for a later resolution): the element is then true, negated
  // or not.
  bool putAside = false;
};

// The conditions that one compound index answers together: one component
// element per key component in the index's order (a ZrLeakElem where the
// query does not constrain the component). On an index key each component
// reads its own part of the key.
class ZrCompoundElem : public ZrMemberElem {
 public:
  explicit ZrCompoundElem(ZrMetaClass* context) : ZrMemberElem(kZrKindCompound, 0.0f, context) {}
  ~ZrCompoundElem() override;
  int Match(ZrQueryComparison* comparison, void* argument) override;
  void PrintText(std::string& out, uint32_t flags) const override;
  // The constrained components joined by and.
  int ToQuery(ZrQuery* query) override;
  ZrQTElem* Clone(int& error) override;
  // Plans every component; the estimate is the smallest of theirs.
  int Plan(ZrBase* base, ZrQPTask* task, unsigned short estimateOnly, ZrIndexMP* candidate,
           ZrQueryBucket* bucket) override;
  // Appends a component (owned) as key part `part`.
  void AddComponent(ZrQTElem* component, int16_t part);

  std::vector<ZrQTElem*> components;  // owned, in key order
};

// The width of the keys of a component of a compound index (its part of
// the index's key); 0 for a path that is no such component or whose key
// length is not known yet.
uint32_t ZrQComponentWidth(ZrIndexMP* index);

// A component of a compound index that the query does not constrain:
// always true; on an index key it only steps over its part of the key.
class ZrLeakElem : public ZrMemberElem {
 public:
  explicit ZrLeakElem(ZrMetaClass* context) : ZrMemberElem(kZrKindLeak, 100.0f, context) {}
  int Match(ZrQueryComparison* comparison, void* argument) override;
  void PrintText(std::string& out, uint32_t flags) const override;
  int ToQuery(ZrQuery* query) override { return query->SetConstant(1); }
  unsigned short MarkUnused(uint32_t&, unsigned short) override { return 1; }
  ZrQTElem* Clone(int& error) override;

  uint32_t componentLength = 0;  // the bytes of its part of the key
};

// Special elements of the class and seal comparison.
class ZrQTSpecialElem : public ZrQTree {
 public:
  ZrQTSpecialElem* cast2ZrQTSpecialElem() override { return this; }
  virtual class ZrQTSealCheckElem* cast2ZrQTSealCheckElem() { return nullptr; }
};

class ZrQTSealCheckElem : public ZrQTSpecialElem {
 public:
  ZrQTSealCheckElem(ZrTypeMgr* types, uint32_t value) : types_(types), value_(value) {}
  ~ZrQTSealCheckElem() override;
  ZrQTSealCheckElem* cast2ZrQTSealCheckElem() override { return this; }
  int Match(ZrQueryComparison* comparison, void* argument) override;
  void SetCovered(unsigned short) override {}
  int ToQuery(ZrQuery*) override { return -2999; }
  // Stores a seal's stored image into the element's value (made on first use).
  int SetValue(const void* image);
  uint32_t GetWord() const { return value_; }
  void* GetValue() const { return seal_; }

 private:
  ZrTypeMgr* types_;
  uint32_t value_;
  void* seal_ = nullptr;            // a value of basic type 39, owned
  unsigned char* image_ = nullptr;  // its stored image, owned
  uint32_t imageLength_ = 0;
};

// Builds the tree of a prefix query in the context of class `meta`: 0, a
// warning (2104) or an error, when no tree is returned. `sorts` counts
// the sort members met.
int BuildQTree(ZrMetaClass* meta, ZrQuery* query, uint16_t negated, unsigned short& sorts, ZrQTree*& root,
               ZrQTElem* parent);
// One element and its operands from the stream, at `depth`.
int BuildQTElem(ZrMetaClass* meta, ZrQuery* query, uint16_t negated, unsigned short& sorts, ZrQTElem*& out,
                ZrQTElem* parent, uint32_t depth);
// The depth limit of tree building (read once per process).
uint32_t ZrQueryDepthLimit();
// Makes the limit be read again (tests).
void ZrResetQueryDepthLimit();

#endif
