// ZrOqlAnalyser: the last stage of the OQL pipeline. It walks the typed
// parse tree of one statement and turns it into a kernel query, built step
// by step through the query creator, and a result handle. Whatever can be
// evaluated before the query runs (literals, arithmetic, comparisons and
// boolean operators of constants, count and exists over known collections,
// element()) is folded by the value calculator; a constant condition makes
// the kernel query constant. One analyser serves every statement of its
// owner; Reset clears it in between.
#ifndef ZROQLANALYSER_H
#define ZROQLANALYSER_H

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "zrmemberaccessor.h"
#include "zrobjid.h"

class ZrAllSet;
class ZrBase;
class ZrMetaClass;
class ZrObject;
class ZrObjectSet;
class ZrOnDemandSet;
class ZrOqlCalculator;
class ZrOqlErrorMgr;
class ZrOqlHandle;
struct ZrOqlMemberWalk;
class ZrOqlTree;
class ZrOqlTreeNode;
class ZrOqlTypeSys;
class ZrQuery;
class ZrQueryCreator;
class ZrString;
class ZrSymbol;

// One variable that ranges over a path of another variable.
struct ZrSymbolAssoc {
  ZrSymbol* variable = nullptr;
  ZrSymbol* source = nullptr;           // the first symbol of the iterated path
  ZrOqlTreeNode* declaration = nullptr;  // the path (or declaration) node
  uint32_t countValue = 1;
  uint16_t countOperator = 5;
  uint16_t countActive = 0;
};

class ZrSymbolAssocList {
 public:
  ZrSymbolAssoc* Find(const ZrSymbol* variable) const;
  ZrSymbolAssoc* Add(ZrSymbol* variable, ZrSymbol* source, ZrOqlTreeNode* declaration);
  void Clear() { items_.clear(); }
  int Count() const { return static_cast<int>(items_.size()); }
  ZrSymbolAssoc* At(int i) const { return i >= 0 && i < Count() ? items_[i].get() : nullptr; }

 private:
  std::vector<std::unique_ptr<ZrSymbolAssoc>> items_;
};

class ZrOqlTreeOrganizer;

class ZrOqlAnalyser {
 public:
  enum Mode {
    IdleMode = 0,
    ConditionMode = 1,
    ProjectionScopeMode = 2,
    ProjectionMode = 3,
    DeclarationMode = 4,
    FullTextMemberMode = 6,
    ConstantFoldingMode = 7,
    ExtentDeclarationMode = 8
  };
  using Rule = int (ZrOqlAnalyser::*)(ZrOqlHandle*& slot);

  // creator: the query creator to use (owned; null: a new one over base,
  // typeSystem and errors without result descriptions).
  ZrOqlAnalyser(ZrBase* base, ZrOqlTree* tree, ZrOqlTypeSys* typeSystem, ZrOqlErrorMgr* errors,
                uint16_t runMode, ZrQueryCreator* creator = nullptr);
  ~ZrOqlAnalyser();
  ZrOqlAnalyser(const ZrOqlAnalyser&) = delete;
  ZrOqlAnalyser& operator=(const ZrOqlAnalyser&) = delete;

  void Reset();
  void SetTree(ZrOqlTree* tree);
  void SetDeliveryKind(int32_t kind);
  int Analyse(ZrOqlHandle*& slot, ZrMetaClass* classDesc);
  int AnalyseForAllSet(ZrOqlHandle*& slot, ZrAllSet* allSet, const ZrClassId& classId, void* target);
  int AnalyseForObjectSet(ZrOqlHandle*& slot, ZrObjectSet* objectSet, void* target);
  int Dispatch(ZrOqlHandle*& slot, ZrOqlTreeNode* node);

  ZrQuery* GetQuery() const { return query_; }
  ZrQueryCreator* Creator() const { return creator_; }
  int32_t GetMode() const { return mode_; }
  uint16_t GetRunMode() const { return runMode_; }

  // The constant boolean of a handle: 1, 0, or -1 when it holds none.
  static int GetConstantBoolean(ZrOqlHandle* handle);
  // The process-wide compare option added to =, !=, <, <=, >, >= (0x10
  // unless the configuration value "oqlODMG12" is set); read once.
  static uint16_t DefaultCompareOption();

 private:
  // ---- Frame.
  int Fail(int code, const ZrString& text);
  int Fail(int code, const char* text);
  int QueryProgram(ZrOqlHandle*& slot);
  int FilterAnalysis(ZrOqlHandle*& slot, ZrMetaClass* classDesc);
  ZrSymbol* OuterScope(ZrSymbol* symbol) const;
  // The analyser's scope becomes the outermost variable of the symbol (its
  // associations followed to their sources).
  void SetOuterScope(ZrSymbol* symbol) { scope_ = OuterScope(symbol); }
  int BuildKernelQuery(int constant);
  int DeliverResult(ZrOqlHandle*& slot);
  int32_t Level(ZrSymbol* symbol);
  // Pre-evaluates a condition: 1 open, 2 false, 3 true, or a negative code.
  int PreEvaluate(ZrOqlTreeNode* condition, bool countDepth);
  // After a condition was translated: reconciles the current scope with
  // the statement's scope and links the path between them.
  // The nearest variable on both association chains.
  ZrSymbol* MergeScopes(ZrSymbol* a, ZrSymbol* b) const;

  // ---- Reorganisation of a condition by variable scope (zroqlorganize.cpp).
  friend class ZrOqlTreeOrganizer;
  // owner: the select, quantifier or filter root whose child `where` is
  // (null: none); declarations: the from clause or the one declaration;
  // order: the ordering clause that stays the owner's last child. The
  // conjuncts are grouped along the variables' nesting, and every
  // collection variable that nothing names gets an existence condition
  // (added is set then). -3099 for a missing node or an unknown scope.
  int Organise(ZrOqlTreeNode* owner, ZrOqlTreeNode* declarations, ZrOqlTreeNode* where, ZrOqlTreeNode* order,
               bool& added);

  // ---- Select statements, from clauses, variable declarations.
  int Select(ZrOqlHandle*& slot);
  int From(ZrOqlHandle*& slot);
  int VariableDecl(ZrOqlHandle*& slot);
  int Membership(ZrOqlHandle*& slot);
  int QuantifierBody(ZrOqlHandle*& slot, ZrOqlTreeNode* node, bool& raised);
  int LinkPath(ZrOqlTreeNode* path, ZrSymbol* tail);
  // The variable's query linked along its declaration path up to the
  // current scope (nothing for the current scope or a variable without
  // association).
  int LinkScope(ZrSymbol* variable);

  // ---- Conditions.
  int Comparison(ZrOqlHandle*& slot);
  int BooleanOp(ZrOqlHandle*& slot);
  int Count(ZrOqlHandle*& slot);
  int Exists(ZrOqlHandle*& slot);
  int ForAll(ZrOqlHandle*& slot);

  // ---- Paths and identifiers.
  int PathExpr(ZrOqlHandle*& slot);
  int Identifier(ZrOqlHandle*& slot);
  int IdentifierAsSource(ZrOqlHandle*& slot, ZrOqlTreeNode* node, int extent);
  // The member condition of a path or identifier; linked: the path to
  // link into the sub-queries afterwards.
  int PutMemberCondition(ZrOqlTreeNode* node, ZrOqlTreeNode*& linked);
  int QueryPart(ZrOqlTreeNode* node);
  int ProjectMembers(ZrOqlHandle*& slot, ZrOqlTreeNode* path);
  // Reads the projected member of one object along the accessors (without
  // an object: only the kind of its handle); 3003 for a null reference.
  // The walk holds what the handle refers to until the element is done.
  int AccessMember(std::vector<ZrMemberAccessor>& accessors, ZrObject* object, const char* name, ZrOqlHandle*& out,
                   ZrOqlMemberWalk& walk);
  int Element(ZrOqlHandle*& slot);

  // ---- Ordering, define and extent definitions.
  int Sort(ZrOqlHandle*& slot);
  int SortKey(ZrOqlHandle*& slot);
  // -3002 with the ORDER BY text when owner or member is a collection.
  int SortCollectionCheck(ZrSymbol* owner, ZrSymbol* member);
  int Define(ZrOqlHandle*& slot);
  int DefineExtent(ZrOqlHandle*& slot);

  // ---- Literals and arithmetic.
  int Literal(ZrOqlHandle*& slot);
  int Constructor(ZrOqlHandle*& slot);
  int Arithmetic(ZrOqlHandle*& slot);
  // The node's value pushed onto the value stack when its value-operand
  // flag is raised in ConditionMode.
  int PushIfOperand(ZrOqlTreeNode* node);
  // Stores the bytes as the node's constant value; a handle over them.
  ZrOqlHandle* SetConstant(ZrOqlTreeNode* node, const void* bytes, int32_t length, char type, const char* name);
  ZrOqlHandle* ConstantHandle(ZrOqlTreeNode* node, char type, const char* name);
  // A node that already has a constant value gives a handle of it: 1, or
  // 0 when the node has none (a negative code when no handle was made).
  int TakeConstant(ZrOqlHandle*& slot, ZrOqlTreeNode* node, char type, const char* name);
  // A quantifier decided by its result: the boolean constant for the caller.
  int Decide(ZrOqlHandle*& slot, ZrOqlTreeNode* node, int decided, const char* name);
  // Dispatches two operands (either may be null) in that order.
  int DispatchPair(ZrOqlTreeNode* first, ZrOqlHandle*& firstOut, ZrOqlTreeNode* second, ZrOqlHandle*& secondOut);

  ZrBase* base_;
  ZrOqlTree* tree_;
  ZrOqlTypeSys* typeSystem_;
  ZrOqlErrorMgr* errors_;
  ZrQueryCreator* creator_;
  ZrOqlCalculator* calculator_;
  int32_t mode_ = IdleMode;
  ZrSymbol* scope_ = nullptr;
  ZrOqlTreeNode* node_ = nullptr;
  int32_t depth_ = 0;
  ZrQuery* query_ = nullptr;
  uint16_t runMode_;
  ZrSymbolAssocList* associations_;
  ZrSymbol* currentScope_ = nullptr;
  ZrOqlTreeNode* projection_ = nullptr;  // the node standing for `this` or the projection
  // The sets of references that selects over defined names run over, owned
  // until a statement's result takes one or the next statement starts.
  std::vector<ZrOnDemandSet*> definedSources_;
  // A name defined as another defined name refers to that name's result,
  // which the other name keeps owning: the owner of each such name.
  std::vector<std::pair<ZrSymbol*, ZrSymbol*>> definedAliases_;
  // The symbol owning the result a defined name refers to (the name's own
  // symbol unless it was defined as another name).
  ZrSymbol* DefinedOwner(ZrSymbol* symbol) const;
  Rule handlers_[105] = {};
};

#endif
