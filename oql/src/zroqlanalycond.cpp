// The analyser's condition rules: comparisons (a member compared with a
// value becomes one member comparison of the kernel query; two known
// values are compared by the calculator), boolean operators with the
// folding of constant operands, count conditions and the quantifiers
// exists and for all, joined to their sub-queries by a count condition.
#include <new>
#include <string>

#include "zrallset.h"
#include "zrobjset.h"
#include "zroqlanalyint.h"
#include "zroqlanalyser.h"
#include "zroqlcalc.h"
#include "zroqlerror.h"
#include "zroqlhandle.h"
#include "zrquerycreator.h"
#include "zrtypemgr.h"

using oqlanaly::Restore;

namespace {

const char kQuantifierCompared[] = "forall or exists can not be used in a comparison expression";
const char kTruthCompared[] = "true or false can not be used in a comparison expression";

// Goes by the node's kind alone, so a path or identifier counts as path-like whether or not its
// symbol holds a value; IsOpenQuantity, in contrast, drops nodes with a value.
bool IsPathLike(const ZrOqlTreeNode* node) {
  return node != nullptr && (node->Kind() == kNodePathExpr || node->Kind() == kNodeId);
}

// A node is a known constant once its symbol holds a value. ConstantHandle dereferences both
// without a check, so this test has to come first.
bool HasValue(const ZrOqlTreeNode* node) {
  return node != nullptr && node->Symbol() != nullptr && node->Symbol()->GetValue() != nullptr;
}

bool IsOpenQuantity(const ZrOqlTreeNode* node) {
  if (node == nullptr || HasValue(node)) return false;
  return node->Kind() == kNodeCount || node->Kind() == kNodeExists || node->Kind() == kNodeForAll;
}

// The creator's result slot is set aside while a count or quantifier
// runs its nested select (whose result set would take the slot) and put
// back when the rule is done.
class KeptResult {
 public:
  explicit KeptResult(ZrQueryCreator* creator) : creator_(creator), saved_(creator->TakeResult()) {}
  ~KeptResult() { creator_->RestoreResult(saved_); }
  KeptResult(const KeptResult&) = delete;
  KeptResult& operator=(const KeptResult&) = delete;

 private:
  ZrQueryCreator* creator_;
  ZrOqlHandle* saved_;
};

bool IsTruth(const ZrOqlTreeNode* node) {
  return node != nullptr && (node->Kind() == kNodeTrue || node->Kind() == kNodeFalse);
}

// The kernel compare operation of a comparison kind; 0 for another kind.
uint16_t CompareOperation(int32_t kind, uint16_t options, uint16_t defaults) {
  // The low numbers run equal 1, less 2, less-equal 3, greater 4, greater-equal 5, different 6.
  // Like and not like reuse 1 and 6 but leave out the defaults, and the full-text kind ignores
  // both options and defaults. Since no known kind yields 0, the caller can read 0 as an
  // unsupported kind.
  switch (kind) {
    case kNodeDiff: return defaults | options | 6;
    case kNodeEqualFt: return 1;
    case kNodeEqual: return defaults | options | 1;
    case kNodeGreaterEqual: return defaults | options | 5;
    case kNodeGreaterThen: return defaults | options | 4;
    case kNodeLessEqual: return defaults | options | 3;
    case kNodeLike: return options | 1;
    case kNodeLessThen: return defaults | options | 2;
    case kNodeNotLike: return options | 6;
    default: return 0;
  }
}

}  // namespace

// Precondition: the node has a symbol with a value. The handle is built on the value's own data
// pointer, and the result is null when memory runs out.
ZrOqlHandle* ZrOqlAnalyser::ConstantHandle(ZrOqlTreeNode* node, char type, const char* name) {
  ZrOqlValue* value = node->Symbol()->GetValue();
  return new (std::nothrow) ZrOqlBaseTypeHandle(const_cast<void*>(value->Data()), type, base_, name, 0);
}

// Three outcomes: 0 means no constant, with the slot untouched and the rule carrying on; 1 means
// the slot now holds the constant and the rule is done; otherwise the handle could not be
// allocated and the slot is null. Callers turn the 1 into their own success code 0.
int ZrOqlAnalyser::TakeConstant(ZrOqlHandle*& slot, ZrOqlTreeNode* node, char type, const char* name) {
  if (!HasValue(node)) return 0;
  delete slot;
  slot = ConstantHandle(node, type, name);
  return slot != nullptr ? 1 : kZrOqlNoMemory;
}

// A negative decision means still open: the slot is emptied and 0 returned, so the node stays as
// it is. With 0 or 1 the node becomes a boolean constant and loses its scope, because a constant
// no longer depends on a variable.
int ZrOqlAnalyser::Decide(ZrOqlHandle*& slot, ZrOqlTreeNode* node, int decided, const char* name) {
  delete slot;
  slot = nullptr;
  if (decided < 0) return 0;
  unsigned char value = static_cast<unsigned char>(decided);
  slot = SetConstant(node, &value, 1, kZrTypeBoolean, name);
  node->scope = nullptr;
  return slot != nullptr ? 0 : kZrOqlNoMemory;
}

// The second node is visited only if the first succeeded, and null nodes are skipped, which lets a
// one-operand rule use it too. The caller owns both handles, including one already set when the
// second dispatch fails.
int ZrOqlAnalyser::DispatchPair(ZrOqlTreeNode* first, ZrOqlHandle*& firstOut, ZrOqlTreeNode* second,
                                ZrOqlHandle*& secondOut) {
  int rc = first != nullptr ? Dispatch(firstOut, first) : 0;
  if (rc >= 0 && second != nullptr) rc = Dispatch(secondOut, second);
  return rc;
}

int ZrOqlAnalyser::Comparison(ZrOqlHandle*& slot) {
  ZrOqlTreeNode* node = node_;
  // Saved before an operand is dispatched, because a count or quantifier below can change the
  // count condition and raise the level. Every exit goes through finish, which puts the condition
  // back and lowers the level to where it started.
  const uint32_t countValue = creator_->GetCountValue();
  const uint16_t countOperator = creator_->GetCountOperator(), countActive = creator_->IsCountActive();
  const uint16_t level = creator_->GetLevel();
  auto finish = [&](int code) {
    creator_->SetCountCondition(countValue, countOperator, countActive);
    while (creator_->GetLevel() > level) creator_->LowerLevel();
    if (code < 0) Fail(code, "handling comparison");
    return code;
  };
  // 1. A constant node.
  if (int done = TakeConstant(slot, node, kZrTypeBoolean, "compop")) return finish(done < 0 ? done : 0);
  ZrOqlTreeNode* left = node->Child(0);
  ZrOqlTreeNode* right = node->Child(1);
  ZrOqlTreeNode* options = node->Child(2);
  if (left == nullptr || right == nullptr) return finish(-3008);
  int rc = 0;
  if (mode_ == ConditionMode) {
    // 2. The member side and the value side.
    ZrOqlTreeNode* member = left;
    ZrOqlTreeNode* value = right;
    int32_t kind = node->Kind();
    // The member may stand on either side. For 5 < p.age the right side is a path, so p.age
    // becomes the member, 5 the value, and the kind is mirrored to keep the meaning. The operation
    // must therefore be computed after this swap, from the local kind and not from the node's.
    if (IsPathLike(right) || IsOpenQuantity(right)) {
      member = right;
      value = left;
      kind = ZrOqlTree::Mirrored(kind);
    }
    uint16_t operation = CompareOperation(kind, options != nullptr ? options->Options() : 0, DefaultCompareOption());
    if (operation == 0) return finish(-3022);
    // The value side can be path-like only after a swap, when the left is a path and the right a
    // path or an open quantity. The specific text is recorded here; finish then adds the name of
    // the rule.
    if (member->Kind() == kNodeExists || member->Kind() == kNodeForAll || IsPathLike(value)) {
      Fail(-3025, kQuantifierCompared);
      return finish(-3025);
    }
    // Both orders are tested, since the swap above does not move a literal or a nested comparison
    // to a fixed side.
    if ((oqlanaly::IsComparisonKind(member->Kind()) && IsTruth(value)) ||
        (oqlanaly::IsComparisonKind(value->Kind()) && IsTruth(member))) {
      Fail(-3025, kTruthCompared);
      return finish(-3025);
    }
    // Only a path, an identifier or a count without a value gets a kernel compare operation. For
    // other members nothing is pushed and the two sides are merely dispatched.
    const bool memberCompared = IsPathLike(member) || (member->Kind() == kNodeCount && !HasValue(member));
    if (memberCompared) {
      // The order matters: first the operation, then the value side, and the member side last,
      // when the creator already has what the member is compared with.
      rc = creator_->PushCompareOp(operation);
      if (rc < 0) return finish(rc);
      value->valueOperand = 1;
    }
    ZrOqlHandle* handle = nullptr;
    rc = Dispatch(handle, value);
    // Reset before the return code is looked at, so the mark does not stay on the node after a
    // failure.
    value->valueOperand = 0;
    delete handle;
    if (rc < 0) return finish(rc);
    // Only the member side of a full-text comparison is visited in the full-text mode; for other
    // kinds the guard sets the mode to what it already is.
    Restore<int32_t> mode(mode_, kind == kNodeEqualFt ? static_cast<int32_t>(FullTextMemberMode) : mode_);
    handle = nullptr;
    rc = Dispatch(handle, member);
    delete handle;
    if (rc < 0) return finish(rc);
  } else {
    // 3. Both sides evaluated.
    oqlanaly::HandlePair sides;
    // The right side is evaluated before the left. The pair owns both handles, so the early
    // returns below need no deletes.
    rc = DispatchPair(right, sides.right, left, sides.left);
    if (rc < 0) return finish(rc);
    // Outside constant folding, two sides that both depend on a variable are refused. During
    // folding they pass, and the node takes the left side's scope.
    if (left->scope != nullptr && right->scope != nullptr && mode_ != ConstantFoldingMode) {
      std::string text = "the expression \"" + oqlanaly::NameOf(left) + "\" can only be compared to a literal or parameter";
      Fail(-3025, text.c_str());
      return finish(-3025);
    }
    node->scope = left->scope != nullptr ? left->scope : right->scope;
    // 4. Two known values.
    ZrOqlHandle* leftHandle = sides.left;
    ZrOqlHandle* rightHandle = sides.right;
    // With just one side known there is nothing to compute: the node stays open and no constant is
    // set.
    if (leftHandle != nullptr && rightHandle != nullptr) {
      if (leftHandle->GetVoidPtr() == nullptr || rightHandle->GetVoidPtr() == nullptr) return finish(-3002);
      calculator_->Prepare(leftHandle, rightHandle);
      ZrOqlHandle* result = nullptr;
      switch (node->Kind()) {
        // Between two known values like and not like are plain equality and inequality. The
        // full-text kind has no case here and ends in -3022.
        case kNodeEqual: case kNodeLike: result = calculator_->Equal(); break;
        case kNodeDiff: case kNodeNotLike: result = calculator_->NotEqual(); break;
        case kNodeLessThen: result = calculator_->Less(); break;
        case kNodeLessEqual: result = calculator_->LessEqual(); break;
        case kNodeGreaterThen: result = calculator_->Greater(); break;
        case kNodeGreaterEqual: result = calculator_->GreaterEqual(); break;
        default: return finish(-3022);
      }
      // A null result signals failure. The calculator's own error is reported when it has one,
      // -3042 otherwise.
      if (result == nullptr) {
        int code = calculator_->Error() != 0 ? calculator_->Error() : -3042;
        Fail(code, nullptr);
        return finish(code);
      }
      // The returned handle only shows success; the one-byte truth value is read from the
      // calculator itself.
      delete result;
      delete slot;
      slot = SetConstant(node, calculator_->Result(), 1, kZrTypeBoolean, "compop");
      if (slot == nullptr) return finish(kZrOqlNoMemory);
    }
  }
  // 5. The node's own value.
  rc = PushIfOperand(node);
  return finish(rc);
}

int ZrOqlAnalyser::BooleanOp(ZrOqlHandle*& slot) {
  ZrOqlTreeNode* node = node_;
  const int32_t kind = node->Kind();
  auto finish = [&](int code) {
    if (code < 0) Fail(code, "handling boolean operator");
    return code;
  };
  // 1. A constant node.
  if (int done = TakeConstant(slot, node, kZrTypeBoolean, "boolop")) return finish(done < 0 ? done : 0);
  ZrOqlTreeNode* left = node->Child(0);
  ZrOqlTreeNode* right = kind != kNodeNot ? node->Child(1) : nullptr;
  int rc = 0;
  if (mode_ != ConditionMode) {
    // 2. Folding of constant operands.
    oqlanaly::HandlePair operands;
    rc = DispatchPair(left, operands.left, right, operands.right);
    if (rc < 0) return finish(rc);
    ZrOqlHandle* leftHandle = operands.left;
    ZrOqlHandle* rightHandle = operands.right;
    ZrSymbol* a = left != nullptr ? left->scope : nullptr;
    ZrSymbol* b = right != nullptr ? right->scope : nullptr;
    node->scope = a == nullptr ? b : b == nullptr ? a : MergeScopes(a, b);
    unsigned char result = 0;
    bool decided = false;
    if (kind == kNodeNot) {
      // The negated constant; an open operand leaves the node unchanged.
      if (leftHandle != nullptr) {
        int value = GetConstantBoolean(leftHandle);
        if (value < 0) return finish(-3002);
        result = value != 0 ? 0 : 1;
        decided = true;
      }
    } else if (kind != kNodeAnd && kind != kNodeOr) {
      return finish(-3022);
    } else if (leftHandle != nullptr && rightHandle != nullptr) {
      int l = GetConstantBoolean(leftHandle), r = GetConstantBoolean(rightHandle);
      if (l < 0 || r < 0) return finish(-3002);
      result = (kind == kNodeAnd ? (l != 0 && r != 0) : (l != 0 || r != 0)) ? 1 : 0;
      decided = true;
    } else if (leftHandle != nullptr || rightHandle != nullptr) {
      ZrOqlTreeNode* constant = leftHandle != nullptr ? left : right;
      ZrOqlTreeNode* open = leftHandle != nullptr ? right : left;
      int value = GetConstantBoolean(leftHandle != nullptr ? leftHandle : rightHandle);
      if (value < 0) return finish(-3002);
      if ((kind == kNodeAnd && value == 0) || (kind == kNodeOr && value == 1)) {
        node->RemoveChild(open);
        result = static_cast<unsigned char>(value);
        decided = true;
      } else {
        node->RemoveChild(constant);
      }
    }
    if (decided) {
      delete slot;
      slot = SetConstant(node, &result, 1, kZrTypeBoolean, "boolop");
      if (slot == nullptr) return finish(kZrOqlNoMemory);
      // A constant depends on no variable (as a decided quantifier).
      node->scope = nullptr;
    }
  } else {
    // 3. The kernel boolean operator.
    uint8_t op = kind == kNodeAnd ? 1 : kind == kNodeNot ? 0x10 : kind == kNodeOr ? 2 : 0;
    if (op == 0) return finish(-3023);
    ZrSymbol* saved = currentScope_;
    Restore<ZrSymbol*> current(currentScope_, node->scope != nullptr ? node->scope : currentScope_);
    left = node->Child(0);
    right = node->Child(1);
    if (left != nullptr && (right != nullptr || kind == kNodeNot)) creator_->PushBoolOp(op, currentScope_);
    ZrOqlHandle* handle = nullptr;
    if (left != nullptr) rc = Dispatch(handle, left);
    delete handle;
    handle = nullptr;
    if (rc >= 0 && right != nullptr) rc = Dispatch(handle, right);
    delete handle;
    if (rc < 0) return finish(rc);
    // A node over a variable nested below the caller's: that variable's
    // query becomes a sub-query along its declaration path.
    ZrSymbol* own = currentScope_;
    if (saved != nullptr && own != nullptr && own != saved && Level(saved) < Level(own)) {
      currentScope_ = saved;
      rc = LinkScope(own);
      if (rc < 0) return finish(rc);
    }
  }
  // 4. The node's own value.
  return finish(PushIfOperand(node));
}

ZrSymbol* ZrOqlAnalyser::MergeScopes(ZrSymbol* a, ZrSymbol* b) const {
  // The nearest variable on both association chains.
  int guardA = 0;
  // For each variable from a outwards the whole chain of b is searched, so the first hit is the
  // one nearest to a. With chains y, x and z, x the result is x. The limit of 64 steps ends the
  // walk on a cyclic chain; without a common variable only a decides the fallback.
  for (ZrSymbol* x = a; x != nullptr && guardA < 64; ++guardA) {
    int guardB = 0;
    for (ZrSymbol* y = b; y != nullptr && guardB < 64; ++guardB) {
      if (x == y) return x;
      ZrSymbolAssoc* assoc = associations_->Find(y);
      y = assoc != nullptr ? assoc->source : nullptr;
    }
    ZrSymbolAssoc* assoc = associations_->Find(x);
    x = assoc != nullptr ? assoc->source : nullptr;
  }
  return OuterScope(a);
}

int ZrOqlAnalyser::Count(ZrOqlHandle*& slot) {
  ZrOqlTreeNode* node = node_;
  KeptResult kept(creator_);
  auto finish = [&](int code) {
    if (code < 0) Fail(code, "handling count operator");
    return code;
  };
  ZrOqlTreeNode* child = node->Child(0);
  if (child == nullptr) return finish(-3008);
  // A counted node compared with a member is the compared value.
  if (int done = TakeConstant(slot, node, kZrTypeInt, "count")) return finish(done < 0 ? done : PushIfOperand(node));
  int rc = 0;
  if (mode_ == ConditionMode) {
    rc = creator_->TakeCountCondition();
    if (rc < 0) return finish(rc);
  }
  ZrOqlHandle* handle = nullptr;
  rc = Dispatch(handle, child);
  int32_t counted = -1;
  if (rc >= 0 && handle != nullptr) {
    if (handle->isBaseType() != 0 && GetConstantBoolean(handle) == 0)
      counted = 0;
    else if (handle->isCollection() != 0)
      counted = static_cast<int32_t>(handle->GetNum());
    if (counted >= 0) {
      delete slot;
      slot = SetConstant(node, &counted, 4, kZrTypeInt, "count");
      if (slot == nullptr) rc = kZrOqlNoMemory;
    }
  }
  delete handle;
  // A counted node depends on no variable (the variable of a counted
  // select is the select's own).
  if (mode_ == ConstantFoldingMode) node->scope = counted >= 0 ? nullptr : child->scope;
  if (rc < 0) return finish(rc);
  return finish(PushIfOperand(node));
}

int ZrOqlAnalyser::Exists(ZrOqlHandle*& slot) {
  ZrOqlTreeNode* node = node_;
  KeptResult kept(creator_);
  auto finish = [&](int code) {
    if (code < 0) Fail(code, "handling exists operator");
    return code;
  };
  if (int done = TakeConstant(slot, node, kZrTypeBoolean, "exists")) return finish(done < 0 ? done : 0);
  if (node->ChildCount() == 0) return finish(-3008);
  if (mode_ == ConditionMode) creator_->SetCountCondition(1, 5, 1);
  ZrOqlHandle* handle = nullptr;
  int rc = 0;
  bool raised = false;
  if (node->ChildCount() == 1) {
    rc = Dispatch(handle, node->Child(0));
    node->scope = node->Child(0)->scope;
  } else {
    rc = QuantifierBody(handle, node, raised);
  }
  if (rc >= 0 && handle != nullptr) {
    int decided = -1;
    if (handle->isBaseType() != 0) {
      if (GetConstantBoolean(handle) == 0) decided = 0;
    } else if (handle->isCollection() != 0) {
      decided = handle->GetNum() > 0 ? 1 : 0;
    }
    delete handle;
    handle = nullptr;
    rc = Decide(slot, node, decided, "exists");
  }
  delete handle;
  if (raised) creator_->LowerLevel();
  if (rc < 0) return finish(rc);
  return finish(PushIfOperand(node));
}

int ZrOqlAnalyser::ForAll(ZrOqlHandle*& slot) {
  ZrOqlTreeNode* node = node_;
  KeptResult kept(creator_);
  auto finish = [&](int code) {
    if (code < 0) Fail(code, "handling for all operator");
    return code;
  };
  if (int done = TakeConstant(slot, node, kZrTypeBoolean, "for all")) return finish(done < 0 ? done : 0);
  if (node->ChildCount() < 2) return finish(-3008);
  if (mode_ == ConditionMode) creator_->SetCountCondition(static_cast<uint32_t>(-1), 1, 1);
  ZrOqlHandle* handle = nullptr;
  bool raised = false;
  int rc = QuantifierBody(handle, node, raised);
  if (rc >= 0 && handle != nullptr) {
    if (handle->isBaseType() != 0) {
      rc = -3001;
    } else if (handle->isCollection() != 0) {
      long matching = handle->GetNum();
      // The number of objects of the declared variable's class.
      ZrOqlTreeNode* declaration = node->Child(0);
      ZrOqlTreeNode* variable = declaration != nullptr ? declaration->Child(0) : nullptr;
      ZrOqlType* type = variable != nullptr ? variable->Type() : nullptr;
      ZrOqlClass* cls = type != nullptr ? type->AsClass() : nullptr;
      ZrObjectSet* all = cls != nullptr ? creator_->FindSetForClass(cls->ClassId()) : nullptr;
      if (all == nullptr) {
        rc = -3045;
      } else {
        delete handle;
        handle = nullptr;
        rc = Decide(slot, node, static_cast<long>(all->GetNum()) == matching ? 1 : 0, "for all");
      }
    }
  }
  delete handle;
  if (raised) creator_->LowerLevel();
  if (rc < 0) return finish(rc);
  return finish(PushIfOperand(node));
}
