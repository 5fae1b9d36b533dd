// The parse tree of one statement: the scanner asks it for leaves, the
// grammar actions for inner nodes and path steps. Every node has a symbol
// of the tree's symbol table carrying its static type; the tree owns every
// node it made and is reset before each parse. Each node is typed by the
// type checker as it is built; names (paths, implicit members, extents,
// class and basic type names, option words, typed literals) are resolved
// here, against the schema of the statement's base.
#ifndef ZROQLTREE_H
#define ZROQLTREE_H

#include <cstdint>
#include <vector>

#include "zroqlvlist.h"
#include "zrstring.h"

class ZrBase;
class ZrOqlConsole;
class ZrOqlErrorMgr;
class ZrOqlSchema;
class ZrOqlTree;
class ZrOqlType;
class ZrOqlTypeSys;
class ZrOqlValue;
class ZrSymbol;
class ZrSymTab;
class ZrTypeMgr;
class ZrString;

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
  // The i-th child (counted along the list; walk with the siblings).
  ZrOqlTreeNode* Child(int i) const { return static_cast<ZrOqlTreeNode*>(children_.Get(i)); }
  ZrOqlTreeNode* FirstChild() const { return static_cast<ZrOqlTreeNode*>(children_.First()); }
  ZrOqlTreeNode* LastChild() const { return static_cast<ZrOqlTreeNode*>(children_.Last()); }
  ZrOqlTreeNode* NextSibling() const { return static_cast<ZrOqlTreeNode*>(Next()); }
  ZrOqlTreeNode* PrevSibling() const { return static_cast<ZrOqlTreeNode*>(Prev()); }
  // The static type is the symbol's type.
  ZrOqlType* Type() const;
  void SetType(ZrOqlType* type);
  uint16_t Options() const { return options_; }
  void SetOptions(uint16_t options) { options_ = options; }
  // The levels of the node's subtree: 1 for a leaf, else one more than its
  // deepest child's (counted as children are added).
  int32_t Depth() const { return depth_; }
  int32_t word1 = 0;
  int32_t word2 = 0;
  // The analyser's marks: raised on the value side of a comparison; the
  // condition state of a statement node (0 until first analysed, 1 open, 2
  // constant false, 3 constant true); the variable the node depends on.
  uint16_t valueOperand = 0;
  int32_t conditionState = 0;
  ZrSymbol* scope = nullptr;
  // Unlinks a child (the tree keeps owning it).
  void RemoveChild(ZrOqlTreeNode* child);

 private:
  friend class ZrOqlTree;
  ZrOqlTreeNode(int32_t kind, ZrSymbol* symbol) : kind_(kind), symbol_(symbol) {}
  void AppendChild(ZrOqlTreeNode* child);

  ZrOqlTreeNode* parent_ = nullptr;
  VList children_;
  int32_t kind_;
  ZrSymbol* symbol_;
  uint16_t options_ = 0;
  int32_t depth_ = 1;
};

// Computes a node's static type from its kind (which a comparison may
// replace) and its operands, null where there is none.
using ZrOqlTypeChecker = ZrOqlType* (*)(ZrOqlTree& tree, int32_t& kind, ZrOqlTreeNode* operand1,
                                        ZrOqlTreeNode* operand2, ZrOqlTreeNode* operand3,
                                        ZrOqlTreeNode* operand4);

// The type checker: the static type of a node of that kind over its
// operands; failures record "type error: " texts and give typeerror. Null
// while no static types exist.
ZrOqlType* ZrOqlTypeOf(ZrOqlTree& tree, int32_t& kind, ZrOqlTreeNode* operand1, ZrOqlTreeNode* operand2,
                       ZrOqlTreeNode* operand3, ZrOqlTreeNode* operand4);

class ZrOqlTree {
 public:
  // The deepest node a statement may build: as deep as the parser stack
  // may nest, which bounds every walk over a statement's tree.
  static const int32_t kMaxDepth = 10000;

  // The base (null, a dictionary or an open database) answers the class
  // lookups through a ZrOqlBaseSchema until another schema is set.
  ZrOqlTree(ZrBase* base, ZrOqlTypeSys* typeSys, ZrOqlErrorMgr* errors);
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
  // Nodes of a reorganised condition: an operator node (and, or) of
  // boolean type without children, and a leaf over an existing symbol.
  // Null after a recorded failure.
  ZrOqlTreeNode* MakeBooleanNode(int32_t kind);
  ZrOqlTreeNode* MakeSymbolLeaf(int32_t kind, ZrSymbol* symbol);
  // The child becomes the parent's last child (taken from its old parent).
  static void Adopt(ZrOqlTreeNode* parent, ZrOqlTreeNode* child);
  // The first node becomes root and last; a later one the last's child.
  int InsertRoot(ZrOqlTreeNode* node);
  // Recomputes the static types of a subtree (children first).
  ZrOqlType* Recheck(ZrOqlTreeNode* node);

  // ---- Name resolution.
  // The class of that name as the type of "this"; 0, or -1 when there is
  // no such class.
  int SetExpectedResultType(const char* className);
  // The symbol of a class (scope 0) and its type; null when the schema has
  // no class of that name, also after mapping it through `schema`.
  ZrSymbol* ClassType(const char* name, ZrOqlType** type = nullptr, const char* schema = nullptr);
  // The static type of a type manager type name (ODMG and Java names
  // mapped): 0, or 1 when there is none.
  int BasicType(const char* name, ZrOqlType*& type);
  // An identifier used without a variable: its type from the members of
  // the variables, extents and classes of the statement. 0 found, else 1.
  int ImplicitMember(ZrOqlTreeNode* identifier);
  // An identifier naming a class extent becomes a bag of the class: 0, -1,
  // or -2506 when the schema's link is broken.
  int ExtentName(ZrOqlTreeNode* identifier);
  // The comparison kind after the option words: equal_ft for full-text
  // words; the option bits go to the outermost word node.
  int32_t OptionWords(ZrOqlTreeNode* words, int32_t kind);
  // Converts a literal text into a value of the target type for the node:
  // 0, 1 (nothing to convert) or -1 (error recorded).
  int ConvertLiteral(const ZrString& text, ZrOqlTreeNode* node, ZrOqlType* target);
  // The literal conversions of a comparison's two operands: constructor
  // literals, then string literals compared with value-typed operands.
  int ConvertComparisonLiterals(ZrOqlTreeNode* operand1, ZrOqlTreeNode* operand2);
  // The constructor literal conversion alone.
  int ConvertConstructorLiterals(ZrOqlTreeNode* operand1, ZrOqlTreeNode* operand2);
  // The node becomes a constant (kind create) with a symbol of its own
  // holding the type and the value (owned by the symbol).
  void MakeConstant(ZrOqlTreeNode* node, ZrOqlType* type, ZrOqlValue* value);
  // The "*" symbol leaves the table; its leaves stand for the variable of
  // that symbol. 0, or negative when there is no "*".
  int BindStar(ZrSymbol* symbol);
  // Replaces a cast (class, path) by its path typed as the class.
  ZrOqlTreeNode* RewriteCast(ZrOqlTreeNode* cast);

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
  ZrBase* Base() const { return base_; }
  // The schema class lookups go to (not owned when set from outside).
  ZrOqlSchema* Schema() const { return schema_; }
  void SetSchema(ZrOqlSchema* schema);
  ZrTypeMgr* TypeMgr() const;
  ZrOqlType* ExpectedResultType() const { return expected_; }
  void SetExpectedResultType(ZrOqlType* type) { expected_ = type; }
  bool ErrorsSeen() const { return errorsSeen_ != 0; }
  void SetErrorsSeen(bool seen) { errorsSeen_ = seen ? 1 : 0; }
  bool DefiniteError() const { return definite_; }
  // Sets the definite-error flag (and errors seen).
  void SetDefiniteError() {
    errorsSeen_ = 1;
    definite_ = true;
  }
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

  // The checker every node's type comes from; null restores the type
  // checker.
  static void SetTypeChecker(ZrOqlTypeChecker checker);

  // Runs the checker over a node kind and its operands.
  ZrOqlType* Check(int32_t& kind, ZrOqlTreeNode* c1, ZrOqlTreeNode* c2 = nullptr, ZrOqlTreeNode* c3 = nullptr,
                   ZrOqlTreeNode* c4 = nullptr);
  // Every node of the statement in creation order.
  const std::vector<ZrOqlTreeNode*>& Nodes() const { return registry_; }

 private:
  ZrOqlTree(const ZrOqlTree&) = delete;
  ZrOqlTree& operator=(const ZrOqlTree&) = delete;

  ZrOqlType* CheckKind(int32_t kind, ZrOqlTreeNode* c1, ZrOqlTreeNode* c2 = nullptr,
                       ZrOqlTreeNode* c3 = nullptr, ZrOqlTreeNode* c4 = nullptr) {
    return Check(kind, c1, c2, c3, c4);
  }
  ZrOqlTreeNode* Register(ZrOqlTreeNode* node);
  ZrOqlTreeNode* InnerNode(int32_t kind, ZrOqlType* type, ZrOqlTreeNode* const* children, int count);
  void Fail(const char* text, bool definite);
  // Records an error of that code and text.
  void Record(int code, const ZrString& text);
  // A node over a symbol of its own choosing.
  ZrOqlTreeNode* SymbolNode(int32_t kind, ZrSymbol* symbol, ZrOqlTreeNode* const* children, int count);
  ZrSymbol* ClassLookup(const char* name, ZrOqlType** type, const char* schema, bool* inserted);
  // Appends a member to a path expression (rule 119).
  void ContinuePath(ZrOqlTreeNode* path, ZrOqlTreeNode* member);
  // The member leaf gets a symbol of its own scope with that type.
  void GiveMemberScope(ZrOqlTreeNode* member, ZrOqlType* type);
  void ShowPath(const char* title, ZrOqlTreeNode* node);
  // A variable declaration exists in the statement.
  bool VariablesDeclared() const;
  // Notes a variable_decl or define_extent node.
  void NoteDeclaration(ZrOqlTreeNode* node);
  ZrOqlType* RecheckOne(ZrOqlTreeNode* node);

  uint16_t unicode_ = 0;
  unsigned char codeSet_ = 0;
  unsigned char language_ = 0;
  int32_t counter_ = 0;
  ZrOqlTreeNode* root_ = nullptr;
  ZrOqlTreeNode* last_ = nullptr;
  std::vector<ZrOqlTreeNode*> registry_;  // every node of the statement, owned
  std::vector<ZrOqlTreeNode*> declarations_;  // its variable_decl and define_extent nodes, in order
  uint16_t errorsSeen_ = 0;
  bool definite_ = false;
  ZrOqlType* expected_ = nullptr;
  ZrSymTab* symtab_ = nullptr;  // owned
  ZrBase* base_;
  ZrOqlSchema* schema_ = nullptr;
  ZrOqlSchema* ownSchema_ = nullptr;  // owned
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
