// The parse tree of one statement: the scanner asks it for leaves, the
// grammar actions for inner nodes and path steps. Every node has a symbol
// of the tree's symbol table carrying its static type; the tree owns every
// node it made and is reset before each parse. Static types come from one
// checker hook (the type checker fills it; until then nodes are "unknown").
#ifndef ZROQLTREE_H
#define ZROQLTREE_H

#include <cstdint>
#include <vector>

#include "zroqlvlist.h"
#include "zrstring.h"

class ZrOqlConsole;
class ZrOqlErrorMgr;
class ZrOqlTree;
class ZrOqlType;
class ZrOqlTypeSys;
class ZrSymbol;
class ZrSymTab;

// The node kinds of the grammar (0 to 104).
enum ZrOqlNodeKind : int32_t {
  kNodeAbs = 1, kNodeActualParameters = 2, kNodeAll = 3, kNodeAnd = 4, kNodeAny = 5, kNodeArgument = 6,
  kNodeArray = 7, kNodeArrayRange = 8, kNodeAvg = 9, kNodeBag = 10, kNodeCast = 11, kNodeChar = 12,
  kNodeCompareParams = 13, kNodeCount = 14, kNodeCreateArg = 15, kNodeCreate = 16, kNodeCreateNoArg = 17,
  kNodeDefine = 18, kNodeDereference = 19, kNodeDiff = 20, kNodeDistinct = 21, kNodeDiv = 22, kNodeDsf = 23,
  kNodeDsfg = 24, kNodeDsfw = 25, kNodeDsfwg = 26, kNodeElement = 27, kNodeEmptyArray = 28,
  kNodeEmptyBag = 29, kNodeEmptyList = 30, kNodeEmptySet = 31, kNodeEmptyQuery = 32, kNodeEqualFt = 33,
  kNodeEqual = 34, kNodeExcept = 35, kNodeExists = 36, kNodeDefineExtent = 37, kNodeFalse = 38,
  kNodeFieldDecl = 39, kNodeFields = 40, kNodeFirst = 41, kNodeFlatten = 42, kNodeFloat = 43,
  kNodeForAll = 44, kNodeFrom = 45, kNodeGreaterEqual = 46, kNodeGroupHavingOrder = 47,
  kNodeGroupHaving = 48, kNodeGroupOrder = 49, kNodeGroup = 50, kNodeGreaterThen = 51, kNodeHaving = 52,
  kNodeHavingOrder = 53, kNodeId = 55, kNodeIn = 56, kNodeInt = 57, kNodeIntersect = 58, kNodeIth = 59,
  kNodeLast = 60, kNodeLessEqual = 61, kNodeLike = 62, kNodeList = 63, kNodeListoset = 64,
  kNodeListRange = 65, kNodeLessThen = 66, kNodeMax = 67, kNodeMethodCall = 68, kNodeMin = 69,
  kNodeMinus = 70, kNodeMod = 71, kNodeMult = 72, kNodeNil = 73, kNodeNotLike = 74, kNodeNot = 75,
  kNodeOr = 76, kNodePathExpr = 77, kNodePath = 78, kNodePlus = 79, kNodeProjection = 80,
  kNodeAliased = 81, kNodeQueryList = 82, kNodeQueryProg = 83, kNodeSet = 84, kNodeSf = 85, kNodeSfg = 86,
  kNodeSfw = 87, kNodeSfwg = 88, kNodeSome = 89, kNodeSort = 90, kNodeSortAsc = 91, kNodeSortDesc = 92,
  kNodeString = 93, kNodeStruct = 94, kNodeSublist = 95, kNodeSum = 96, kNodeThis = 97, kNodeTrue = 98,
  kNodeTupleObj = 99, kNodeUnaryMinus = 100, kNodeUnaryPlus = 101, kNodeUnion = 102, kNodeUnique = 103,
  kNodeVariableDecl = 104
};
const int kOqlNodeKinds = 105;

// The kind's short name and description ("" for a kind without one).
const char* ZrOqlNodeShortName(int kind);
const char* ZrOqlNodeDescription(int kind);

class ZrOqlTreeNode : public VListObj {
 public:
  ~ZrOqlTreeNode() override;

  int32_t Kind() const { return kind_; }
  void SetKind(int32_t kind) { kind_ = kind; }
  ZrSymbol* Symbol() const { return symbol_; }
  ZrOqlTreeNode* Parent() const { return parent_; }
  // The node's children in creation order (not owned by the node).
  const VList& Children() const { return children_; }
  int32_t ChildCount() const { return children_.Count(); }
  ZrOqlTreeNode* Child(int i) const { return static_cast<ZrOqlTreeNode*>(children_.Get(i)); }
  // The static type is the symbol's type.
  ZrOqlType* Type() const;
  void SetType(ZrOqlType* type);
  uint16_t Options() const { return options_; }
  void SetOptions(uint16_t options) { options_ = options; }
  int32_t word1 = 0;
  int32_t word2 = 0;

 private:
  friend class ZrOqlTree;
  ZrOqlTreeNode(int32_t kind, ZrSymbol* symbol) : kind_(kind), symbol_(symbol) {}
  void AppendChild(ZrOqlTreeNode* child);

  ZrOqlTreeNode* parent_ = nullptr;
  VList children_;
  int32_t kind_;
  ZrSymbol* symbol_;
  uint16_t options_ = 0;
};

// Computes a node's static type from its kind and children (count 0 to 4).
using ZrOqlTypeChecker = ZrOqlType* (*)(ZrOqlTree& tree, int32_t kind, ZrOqlTreeNode* const* children,
                                        int count);

class ZrOqlTree {
 public:
  ZrOqlTree(void* base, ZrOqlTypeSys* typeSys, ZrOqlErrorMgr* errors);
  virtual ~ZrOqlTree();

  // Deletes every node, clears the symbol table and the flags; the node
  // counter restarts at 0.
  void Reset();

  // Leaves (scanner) and inner nodes (grammar actions). Null after a
  // recorded failure.
  ZrOqlTreeNode* MakeLeaf(int32_t kind, const char* name, ZrOqlType* type);
  ZrOqlTreeNode* MakeNode(int32_t kind, ZrOqlTreeNode* c1 = nullptr, ZrOqlTreeNode* c2 = nullptr,
                          ZrOqlTreeNode* c3 = nullptr, ZrOqlTreeNode* c4 = nullptr);
  // A path step "from . name" (from a query, "this" or a path).
  ZrOqlTreeNode* PathStep(ZrOqlTreeNode* from, ZrOqlTreeNode* name);
  // The iterator declaration "x in e".
  ZrOqlTreeNode* Iterator(ZrOqlTreeNode* variable, ZrOqlTreeNode* collection);
  // The sort key of a direction kind (sortAsc or sortDesc) over its path.
  ZrOqlTreeNode* SortKey(int32_t direction, ZrOqlTreeNode* path);
  // The first node becomes root and last; a later one the last's child.
  int InsertRoot(ZrOqlTreeNode* node);
  // Recomputes the static types of a subtree (children first).
  ZrOqlType* Recheck(ZrOqlTreeNode* node);

  // One node, or the node and its subtree, as the debug dump writes them.
  void DumpNode(ZrOqlConsole& console, const ZrOqlTreeNode* node, int indent) const;
  void Dump(ZrOqlConsole& console, const ZrOqlTreeNode* node) const;

  static bool IsSelect(int32_t kind);
  static bool IsClause(int32_t kind);
  // 46 and 61, 51 and 66 exchanged; other kinds unchanged.
  static int32_t Mirrored(int32_t kind);

  ZrOqlTreeNode* Root() const { return root_; }
  ZrOqlTreeNode* StarLeaf() const { return star_; }
  ZrSymTab* SymTab() const { return symtab_; }
  ZrOqlErrorMgr* Errors() const { return errors_; }
  ZrOqlTypeSys* TypeSys() const { return typeSys_; }
  void* Base() const { return base_; }
  ZrOqlType* ExpectedResultType() const { return expected_; }
  void SetExpectedResultType(ZrOqlType* type) { expected_ = type; }
  bool ErrorsSeen() const { return errorsSeen_ != 0; }
  void SetErrorsSeen(bool seen) { errorsSeen_ = seen ? 1 : 0; }
  bool DefiniteError() const { return definite_; }
  // The static "unknown" type (null without static types).
  ZrOqlType* Unknown() const;

  void SetUnicode(bool unicode, unsigned char codeSet, unsigned char language);
  bool IsUnicode() const { return unicode_ != 0; }
  unsigned char CodeSet() const { return codeSet_; }
  unsigned char Language() const { return language_; }
  void SetConsole(ZrOqlConsole* console) { console_ = console; }
  ZrOqlConsole* Console() const { return console_; }
  void SetDebugFlags(uint32_t flags) { debug_ = flags; }
  uint32_t DebugFlags() const { return debug_; }

  // The checker every node's type comes from; null restores the default,
  // which gives every node the static unknown type.
  static void SetTypeChecker(ZrOqlTypeChecker checker);

 private:
  ZrOqlTree(const ZrOqlTree&) = delete;
  ZrOqlTree& operator=(const ZrOqlTree&) = delete;

  ZrOqlType* Check(int32_t kind, ZrOqlTreeNode* c1, ZrOqlTreeNode* c2 = nullptr, ZrOqlTreeNode* c3 = nullptr,
                   ZrOqlTreeNode* c4 = nullptr);
  ZrOqlTreeNode* Register(ZrOqlTreeNode* node);
  ZrOqlTreeNode* InnerNode(int32_t kind, ZrOqlType* type, ZrOqlTreeNode* const* children, int count);
  void Fail(const char* text, bool definite);
  ZrOqlType* RecheckOne(ZrOqlTreeNode* node);

  uint16_t unicode_ = 0;
  unsigned char codeSet_ = 0;
  unsigned char language_ = 0;
  int32_t counter_ = 0;
  ZrOqlTreeNode* root_ = nullptr;
  ZrOqlTreeNode* last_ = nullptr;
  std::vector<ZrOqlTreeNode*> registry_;  // every node of the statement, owned
  uint16_t errorsSeen_ = 0;
  bool definite_ = false;
  ZrOqlType* expected_ = nullptr;
  ZrSymTab* symtab_ = nullptr;  // owned
  void* base_;
  ZrOqlTypeSys* typeSys_;
  ZrOqlErrorMgr* errors_;
  ZrOqlTreeNode* star_ = nullptr;
  ZrOqlConsole* console_ = nullptr;
  uint32_t debug_ = 0;
};

// The subtree of a node; a tree from its root (nothing without a root).
ZrOqlConsole& operator<<(ZrOqlConsole& console, const ZrOqlTree& tree);

// Parses one statement into the tree (reset by the caller): 0 accepted, 1
// after a syntax error, 2 when the parser stack overflowed. The caller
// holds the query language's lock.
int ZrOqlParseStatement(ZrOqlTree& tree, const char* text);

#endif
