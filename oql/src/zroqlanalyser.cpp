// The OQL analyser's frame (see zroqlanalyser.h): construction, the
// handler table, dispatch by node kind, the query program, plain and
// filter analysis, the kernel query and the delivery of the result. The
// translation rules are in zroqlanalysel.cpp (select, from, declarations),
// zroqlanalycond.cpp (conditions), zroqlanalypath.cpp (paths, identifiers,
// element()) and zroqlanalyval.cpp (literals and arithmetic).
#include "zroqlanalyser.h"

#include <algorithm>
#include <new>

#include "zrallset.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrconfiglookup.h"
#include "zrgenquery.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrnoclass.h"
#include "zrondset.h"
#include "zrobjset.h"
#include "zroqlanalyint.h"
#include "zroqlcalc.h"
#include "zroqlerror.h"
#include "zroqlhandle.h"
#include "zroqlstack.h"
#include "zroqltree.h"
#include "zroqltype.h"
#include "zrquerycreator.h"
#include "zrsymtab.h"
#include "zrtypemgr.h"

// ---- Associations.
ZrSymbolAssoc* ZrSymbolAssocList::Find(const ZrSymbol* variable) const {
  // A null variable matches nothing. Level() and OuterScope() rely on this: their walk ends here
  // when an association has no source.
  if (variable == nullptr) return nullptr;
  for (const auto& a : items_)
    if (a->variable == variable) return a.get();
  return nullptr;
}

// The list owns the new association and frees it with its items. Duplicates are not checked, and
// Find() returns the earliest match, so a second association for the same variable stays hidden
// behind the first. Null means the allocation failed.
ZrSymbolAssoc* ZrSymbolAssocList::Add(ZrSymbol* variable, ZrSymbol* source, ZrOqlTreeNode* declaration) {
  auto* a = new (std::nothrow) ZrSymbolAssoc;
  if (a == nullptr) return nullptr;
  a->variable = variable;
  a->source = source;
  a->declaration = declaration;
  items_.emplace_back(a);
  return a;
}

// ---- Construction.
ZrOqlAnalyser::ZrOqlAnalyser(ZrBase* base, ZrOqlTree* tree, ZrOqlTypeSys* typeSystem, ZrOqlErrorMgr* errors,
                             uint16_t runMode, ZrQueryCreator* creator)
    : base_(base), tree_(tree), typeSystem_(typeSystem), errors_(errors), runMode_(runMode) {
  // A creator passed in becomes the analyser's own: the destructor deletes creator_ whichever way
  // it came, so the caller must not delete it as well.
  creator_ = creator != nullptr ? creator : new ZrQueryCreator(base, typeSystem, errors, nullptr);
  calculator_ = new ZrOqlCalculator(base);
  associations_ = new ZrSymbolAssocList;
  if (tree != nullptr) node_ = tree->Root();
  // Dispatch() answers a null entry with -3001, so a new node kind needs a line in this table
  // before any query using it can be analysed.
  handlers_[kNodeQueryProg] = &ZrOqlAnalyser::QueryProgram;
  for (int kind : {kNodeDsf, kNodeDsfg, kNodeDsfw, kNodeDsfwg, kNodeSf, kNodeSfg, kNodeSfw, kNodeSfwg})
    handlers_[kind] = &ZrOqlAnalyser::Select;
  handlers_[kNodeFrom] = &ZrOqlAnalyser::From;
  handlers_[kNodeVariableDecl] = &ZrOqlAnalyser::VariableDecl;
  handlers_[kNodeIn] = &ZrOqlAnalyser::Membership;
  for (int kind : {kNodeDiff, kNodeEqualFt, kNodeEqual, kNodeGreaterEqual, kNodeGreaterThen, kNodeLessEqual,
                   kNodeLike, kNodeLessThen, kNodeNotLike})
    handlers_[kind] = &ZrOqlAnalyser::Comparison;
  for (int kind : {kNodeAnd, kNodeNot, kNodeOr}) handlers_[kind] = &ZrOqlAnalyser::BooleanOp;
  handlers_[kNodeCount] = &ZrOqlAnalyser::Count;
  handlers_[kNodeExists] = &ZrOqlAnalyser::Exists;
  handlers_[kNodeForAll] = &ZrOqlAnalyser::ForAll;
  handlers_[kNodePathExpr] = &ZrOqlAnalyser::PathExpr;
  handlers_[kNodeId] = &ZrOqlAnalyser::Identifier;
  handlers_[kNodeElement] = &ZrOqlAnalyser::Element;
  for (int kind : {kNodeChar, kNodeFalse, kNodeFloat, kNodeInt, kNodeString, kNodeTrue})
    handlers_[kind] = &ZrOqlAnalyser::Literal;
  handlers_[kNodeCreate] = &ZrOqlAnalyser::Constructor;
  handlers_[kNodeSort] = &ZrOqlAnalyser::Sort;
  for (int kind : {kNodeSortAsc, kNodeSortDesc}) handlers_[kind] = &ZrOqlAnalyser::SortKey;
  handlers_[kNodeDefine] = &ZrOqlAnalyser::Define;
  handlers_[kNodeDefineExtent] = &ZrOqlAnalyser::DefineExtent;
  for (int kind : {kNodeDiv, kNodeMinus, kNodeMod, kNodeMult, kNodePlus, kNodeUnaryMinus, kNodeUnaryPlus})
    handlers_[kind] = &ZrOqlAnalyser::Arithmetic;
}

// The creator goes before the defined sources because it can still refer to one of them (see
// GetSources in DeliverResult). Reset() keeps the same order. The tree, type system, error manager
// and base are borrowed and stay alive.
ZrOqlAnalyser::~ZrOqlAnalyser() {
  delete associations_;
  delete calculator_;
  delete creator_;
  for (ZrOnDemandSet* set : definedSources_) delete set;
}

// Drops everything one analysis left behind, but keeps the tree, the current node and the run
// mode. Clearing the creator has to come before the defined sources are deleted, since it may
// still refer to one.
void ZrOqlAnalyser::Reset() {
  creator_->Clear();
  for (ZrOnDemandSet* set : definedSources_) delete set;
  definedSources_.clear();
  definedAliases_.clear();
  creator_->SetCountCondition(1, 5, 0);
  associations_->Clear();
  currentScope_ = nullptr;
  scope_ = nullptr;
  query_ = nullptr;
  projection_ = nullptr;
  mode_ = IdleMode;
  depth_ = 0;
}

// Only the tree and the current node change. Associations, scopes and the query of an earlier
// analysis still refer to the old tree's symbols until Reset() is called.
void ZrOqlAnalyser::SetTree(ZrOqlTree* tree) {
  tree_ = tree;
  node_ = tree != nullptr ? tree->Root() : nullptr;
}

void ZrOqlAnalyser::SetDeliveryKind(int32_t kind) { creator_->SetDeliveryKind(kind); }

// Hands the code back so that a rule can record an error and return it in one statement. Without
// an error manager the code is still returned.
int ZrOqlAnalyser::Fail(int code, const ZrString& text) {
  if (errors_ != nullptr) errors_->AddError(ZrOqlError(code, text));
  return code;
}

int ZrOqlAnalyser::Fail(int code, const char* text) {
  if (errors_ == nullptr) return code;
  // A null text records the bare code, as the -3017 failures of the kernel query do.
  if (text == nullptr)
    errors_->AddError(code);
  else
    errors_->AddError(ZrOqlError(code, text));
  return code;
}

uint16_t ZrOqlAnalyser::DefaultCompareOption() {
  // Set once per process; every thread computes the same value.
  static const uint16_t option = [] {
    unsigned short odmg12 = 0;
    ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
    // Without a configuration object the switch stays 0 and the option becomes 0x10. A later
    // change of the entry has no effect on a running process, because the result is kept in a
    // static.
    if (config != nullptr) config->Get("oqlODMG12", odmg12, nullptr);
    return static_cast<uint16_t>(odmg12 == 0 ? 0x10 : 0);
  }();
  return option;
}

// Three answers: 1 for true, 0 for false, -1 for anything that is not a boolean value. The type id
// is tested before the byte is read. Only the byte value 1 counts as true. The handle stays the
// caller's.
int ZrOqlAnalyser::GetConstantBoolean(ZrOqlHandle* handle) {
  if (handle == nullptr) return -1;
  const void* value = handle->GetVoidPtr();
  if (value == nullptr || handle->GetTypeId() != kZrTypeBoolean) return -1;
  return *static_cast<const unsigned char*>(value) == 1 ? 1 : 0;
}

// ---- Dispatch.
int ZrOqlAnalyser::Dispatch(ZrOqlHandle*& slot, ZrOqlTreeNode* node) {
  if (node == nullptr) return Fail(-3007, "oql parsetree corrupted");
  int32_t kind = node->Kind();
  // The range test protects the table index; a kind outside it is reported like one without a
  // rule.
  Rule rule = kind >= 0 && kind < kOqlNodeKinds ? handlers_[kind] : nullptr;
  if (rule == nullptr) return Fail(-3001, ZrOqlNodeDescription(kind));
  // Each level of the tree is a level of this recursion.
  if (ZrOqlStackLow()) return Fail(kZrOqlStackOverflow, kZrOqlStackOverflowText);
  // Rules receive only the slot and find their node in node_. The caller's node is put back
  // afterwards, on failure too, because the calling rule may go on reading node_ after its child
  // returns.
  ZrOqlTreeNode* saved = node_;
  node_ = node;
  int rc = (this->*rule)(slot);
  node_ = saved;
  return rc;
}

int ZrOqlAnalyser::QueryProgram(ZrOqlHandle*& slot) {
  ZrOqlTreeNode* program = node_;
  bool selectSeen = false;
  // The order of the children is checked before any is translated, so a refused program leaves no
  // half-built query. A select followed by an ordering node gives -3003; a plain condition
  // followed by an ordering node passes.
  for (ZrOqlTreeNode* c = program->FirstChild(); c != nullptr; c = c->NextSibling()) {
    if (ZrOqlTree::IsSelect(c->Kind()))
      selectSeen = true;
    else if (selectSeen && oqlanaly::IsOrdering(c->Kind()))
      return -3003;
  }
  int rc = 0;
  // The children share one slot and run in source order, so a definition is handled before the
  // select that uses it. The first negative code stops the loop.
  for (ZrOqlTreeNode* c = program->FirstChild(); c != nullptr; c = c->NextSibling()) {
    rc = Dispatch(slot, c);
    if (rc < 0) break;
  }
  return rc;
}

// ---- Entries.
int ZrOqlAnalyser::Analyse(ZrOqlHandle*& slot, ZrMetaClass* classDesc) {
  ZrOqlTreeNode* root = tree_ != nullptr ? tree_->Root() : nullptr;
  if (root == nullptr) return Fail(-3007, "oql parsetree corrupted");
  ZrOqlTreeNode* first = root->FirstChild();
  if (first == nullptr) return Fail(-3003, "empty OQL string not supported");
  // The first child decides the path. A select or count runs as a whole program even when a class
  // is known; any other string with a class is a filter on that class. Without a class even a bare
  // condition goes through Dispatch().
  if (classDesc == nullptr || ZrOqlTree::IsSelect(first->Kind()) || first->Kind() == kNodeCount)
    return Dispatch(slot, root);
  return FilterAnalysis(slot, classDesc);
}

int ZrOqlAnalyser::AnalyseForAllSet(ZrOqlHandle*& slot, ZrAllSet* allSet, const ZrClassId& classId,
                                    void* target) {
  creator_->SetAllSetReceiver(allSet, classId);
  creator_->SetTarget(target);
  ZrMetaClass* cls = nullptr;
  ZrClassDict* dict = base_ != nullptr ? base_->GetDictionary() : nullptr;
  // The class is looked up only when there is a set or a valid class id. If the lookup fails, cls
  // stays null and Analyse() treats the string as a complete program instead of a filter.
  if (dict != nullptr && (allSet != nullptr || !ZrSameClassId(classId, ZrInvalidClassId()))) {
    ZrMetaType* desc = nullptr;
    if (dict->GetDesc(desc, classId) == 0 && desc != nullptr) cls = desc->Cast2ZrMetaClass();
  }
  return Analyse(slot, cls);
}

int ZrOqlAnalyser::AnalyseForObjectSet(ZrOqlHandle*& slot, ZrObjectSet* objectSet, void* target) {
  creator_->SetObjectSetReceiver(objectSet);
  creator_->SetTarget(target);
  ZrMetaClass* cls = nullptr;
  ZrClassDict* dict = base_ != nullptr ? base_->GetDictionary() : nullptr;
  if (dict != nullptr && objectSet != nullptr) {
    ZrMetaType* desc = nullptr;
    // The set's descriptor identifier is first turned into the unique class id, which GetDesc()
    // then resolves. A failure leaves cls null, as in AnalyseForAllSet().
    if (dict->GetDesc(desc, dict->GetUnique(objectSet->GetDescIdentifier())) == 0 && desc != nullptr) cls = desc->Cast2ZrMetaClass();
  }
  return Analyse(slot, cls);
}

// ---- Scopes.
int32_t ZrOqlAnalyser::Level(ZrSymbol* symbol) {
  // Counts the association steps from the symbol outwards and stores the number in the symbol.
  // With y associated to x, and x to nothing, y gets 1 and x gets 0. The limit of 64 ends the walk
  // if associations form a cycle.
  if (symbol == nullptr) return 0;
  int32_t level = 0;
  ZrSymbol* s = symbol;
  for (ZrSymbolAssoc* a = associations_->Find(s); a != nullptr && level < 64; a = associations_->Find(s)) {
    ++level;
    s = a->source;
  }
  symbol->SetLevel(level);
  return level;
}

ZrSymbol* ZrOqlAnalyser::OuterScope(ZrSymbol* symbol) const {
  // Follows the same chain as Level() but returns the symbol at its end. A symbol without an
  // association is its own outer scope; an association without a source makes the result null.
  ZrSymbol* s = symbol;
  int guard = 0;
  for (ZrSymbolAssoc* a = associations_->Find(s); a != nullptr && guard < 64; a = associations_->Find(s), ++guard)
    s = a->source;
  return s;
}

// Tries the condition as a constant. Returns a negative error, 1 when no constant came out, 2 for
// constant false and 3 for constant true; FilterAnalysis() stores this number as the root's
// condition state.
int ZrOqlAnalyser::PreEvaluate(ZrOqlTreeNode* condition, bool countDepth) {
  oqlanaly::Restore<uint16_t> run(runMode_, 1);
  oqlanaly::Restore<int32_t> mode(mode_, ConstantFoldingMode);
  // The delivery kind lives in the creator, outside the reach of the Restore guards, so it is put
  // back by hand before the first return.
  int32_t delivery = creator_->GetDeliveryKind();
  creator_->SetDeliveryKind(0);
  if (countDepth) ++depth_;
  ZrOqlHandle* handle = nullptr;
  int rc = Dispatch(handle, condition);
  if (countDepth) --depth_;
  creator_->SetDeliveryKind(delivery);
  int state = 1;
  // No handle means the condition depends on objects and state stays 1. A handle that is not
  // boolean cannot be a condition and gives -3002.
  if (rc >= 0 && handle != nullptr) {
    int b = GetConstantBoolean(handle);
    if (b < 0)
      rc = -3002;
    else
      state = b != 0 ? 3 : 2;
  }
  delete handle;
  return rc < 0 ? rc : state;
}

int ZrOqlAnalyser::FilterAnalysis(ZrOqlHandle*& slot, ZrMetaClass* classDesc) {
  ZrOqlTreeNode* root = tree_->Root();
  ZrOqlTreeNode* condition = root->FirstChild();
  ZrOqlTreeNode* ordering = condition != nullptr ? condition->NextSibling() : nullptr;
  // 1. The result set of the receiver's class.
  int rc = creator_->CreateResultSet(classDesc->GetName(), classDesc, nullptr);
  if (rc < 0) return rc;
  // 2. `this` stands for the object.
  ZrSymbol* self = tree_->SymTab() != nullptr ? tree_->SymTab()->Find("this", 0) : nullptr;
  if (self == nullptr) return Fail(-3003, "The query string must contain 'this'");
  ZrOqlTreeNode* selfNode = tree_->MakeLeaf(kNodeId, "this", self->GetType());
  if (selfNode == nullptr) return -3099;
  oqlanaly::Restore<ZrOqlTreeNode*> projection(projection_, selfNode);
  self->SetLevel(0);
  root->scope = self;
  // 3. and 4. The condition state, from the constant pre-evaluation.
  root->conditionState = 3;
  // Without a condition the state stays 3, constant true, so every object of the receiver
  // qualifies.
  if (condition != nullptr) {
    root->conditionState = 1;
    int state = PreEvaluate(condition, true);
    if (state < 0) {
      root->conditionState = 3;
      return state;
    }
    root->conditionState = state;
  }
  // 5. The condition regrouped by variable scope.
  if (root->conditionState == 1) {
    bool added = false;
    rc = Organise(root, nullptr, condition, ordering, added);
    if (rc < 0) return rc;
    // Organise() may have rearranged the root's children, so both pointers are read again before
    // use.
    condition = root->FirstChild();
    ordering = condition != nullptr ? condition->NextSibling() : nullptr;
  }
  // 6. The ordering clause.
  oqlanaly::Restore<int32_t> mode(mode_, ConditionMode);
  if (ordering != nullptr) {
    if (!oqlanaly::IsOrdering(ordering->Kind())) return -3003;
    oqlanaly::Restore<ZrSymbol*> scope(currentScope_, root->scope);
    creator_->PushBoolOp(1, currentScope_);
    ZrOqlHandle* handle = nullptr;
    rc = Dispatch(handle, ordering);
    // The translation leaves its effect in the creator; the handle is not needed and is freed
    // before the error test so that a failure does not leak it.
    delete handle;
    if (rc < 0) return rc;
  }
  // 7. The condition.
  int constant = -1;
  if (root->conditionState == 1) {
    oqlanaly::Restore<ZrSymbol*> scope(currentScope_, root->scope);
    ++depth_;
    ZrOqlHandle* handle = nullptr;
    rc = Dispatch(handle, condition);
    --depth_;
    delete handle;
    if (rc < 0) return rc;
  } else {
    // State 3 becomes constant 1 and state 2 constant 0. For example, a condition folded to false
    // gives state 2, and BuildKernelQuery(0) then fixes the query to 0.
    constant = root->conditionState == 3 ? 1 : 0;
  }
  // 8. The kernel query and the result.
  if (scope_ != nullptr) return runMode_ != 0 ? -3003 : 0;
  SetOuterScope(root->scope);
  rc = BuildKernelQuery(constant);
  if (rc < 0) return rc;
  return DeliverResult(slot);
}

int ZrOqlAnalyser::BuildKernelQuery(int constant) {
  if (scope_ == nullptr) return -3002;
  int error = 0;
  ZrGenericQuery* query = creator_->GetQuery(scope_, error);
  // A constant condition may have produced no query for the scope. Null without an error therefore
  // means "create it and look again"; null with an error fails below.
  if (query == nullptr && error == 0) {
    int rc = creator_->EnsureQuery(scope_);
    if (rc < 0) return rc;
    query = creator_->GetQuery(scope_, error);
  }
  if (query == nullptr) return Fail(-3017, nullptr);
  query_ = query;
  // The value -1 means the condition was translated, so the query is left as it is.
  if (constant == 0 || constant == 1) {
    int rc = query->SetConstant(static_cast<unsigned short>(constant));
    if (rc < 0) return rc;
  }
  return 0;
}

int ZrOqlAnalyser::DeliverResult(ZrOqlHandle*& slot) {
  if (runMode_ != 0) {
    ZrObjectSet* objects = nullptr;
    ZrOnDemandSet* source = nullptr;
    creator_->GetSources(objects, source);
    int rc = creator_->RunQuery(scope_);
    // A source that became the result is the result's from now on.
    ZrOnDemandSet* left = nullptr;
    creator_->GetSources(objects, left);
    // A source the creator held before the run and no longer holds now belongs to the result. It
    // must leave definedSources_, or Reset() and the destructor would delete it a second time.
    // This happens before rc is tested, so it covers failed runs too.
    if (source != nullptr && left == nullptr)
      definedSources_.erase(std::remove(definedSources_.begin(), definedSources_.end(), source), definedSources_.end());
    if (rc < 0) return rc;
    // The result passes to the caller through the slot, and the handle that was there is deleted
    // first. Without a result the slot keeps its old content.
    if (ZrOqlHandle* result = creator_->TakeResult()) {
      delete slot;
      slot = result;
    }
    return rc;
  }
  // Only compiled: the query stays the creator's until the next Reset.
  int error = 0;
  ZrGenericQuery* query = creator_->GetQuery(scope_, error);
  if (query == nullptr) return Fail(-3017, nullptr);
  query_ = query;
  return 0;
}
