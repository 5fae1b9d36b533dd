// The optimiser of condition trees and plans, the index bounds of a tree,
// the tree visitor, the derived-class list and the guard of tree building.
// Transformations change one thing per pass and answer 2002; the entries
// run them to a fixed point.
#include "zrqoptim.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "zrclassdict.h"
#include "zrconsole.h"
#include "zrconfiglookup.h"
#include "zrerrcodes.h"
#include "zrimage.h"
#include "zrindexmp.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrport.h"
#include "zrbucket.h"
#include "zrqbucket.h"
#include "zrqexec.h"
#include "zrqprint.h"
#include "zrquerycodes.h"
#include "zrroot.h"
#include "zrthrmgr.h"
#include "zrtypemgr.h"

namespace {

// The bound functions take the operator kind as a short, so the kinds they compare with are
// narrowed once here.
constexpr short kKindAnd = static_cast<short>(kZrKindAnd);
constexpr short kKindCompound = static_cast<short>(kZrKindCompound);
constexpr int ERR_ZR_DERIVED_ENTRY = -2099;
// The answer that ends an enumeration by position, of index paths or derived classes. The loops
// below treat it as the normal end and not as a failure.
constexpr int ERR_ZR_END_OF_LIST = -2005;

// A constant element carries this bit in its kind. Which constant it is comes from
// cast2ZrTrueElem: where that gives null, TransformOperator takes the constant as false.
bool IsConstant(const ZrQTElem* element) { return (element->kind & 0x400) != 0; }

// An element counts as its own ancestor, because the walk starts at the element itself.
bool IsAncestor(const ZrQTElem* ancestor, const ZrQTElem* element) {
  for (const ZrQTElem* up = element; up != nullptr; up = up->parent)
    if (up == ancestor) return true;
  return false;
}

// Links `replacement` into the slot of `old` below its parent.
void LinkInPlace(ZrQTElem* old, ZrQTElem* replacement) {
  // Just the downward slot and the replacement's parent change; old->parent stays as it was. A
  // caller that keeps `old` has to give it a new parent or clear it.
  ZrQTElem* parent = old->parent;
  replacement->parent = parent;
  // A root has no slot above it, so the caller must update its own root pointer, as Transform does
  // through its reference parameter.
  if (parent == nullptr) return;
  if (ZrBoolOpElem* op = parent->cast2ZrBoolOpElem()) {
    if (op->left == old) op->left = replacement;
    else if (op->right == old) op->right = replacement;
  } else if (ZrSubClassElem* sub = parent->cast2ZrSubClassElem()) {
    if (sub->subTree == old) sub->subTree = replacement;
  }
}

// Exchanges two subtrees of which neither holds the other.
void SwapSubtrees(ZrQTElem* a, ZrQTElem* b) {
  // Both parents are read before any link changes. Both must be boolean operators, since the slot
  // helper uses the cast's result without testing it.
  ZrQTElem* pa = a->parent;
  ZrQTElem* pb = b->parent;
  // Below one operator there is nothing to gain, and after the first slot change both slots would
  // hold b, so the second lookup could not tell them apart.
  if (pa == pb) return;
  auto slot = [](ZrQTElem* parent, ZrQTElem* old, ZrQTElem* now) {
    ZrBoolOpElem* op = parent->cast2ZrBoolOpElem();
    if (op->left == old) op->left = now;
    else op->right = now;
  };
  slot(pa, a, b);
  slot(pb, b, a);
  a->parent = pb;
  b->parent = pa;
}

// Every boolean operator above an element computes its estimate anew.
void ResetAncestors(ZrQTElem* element) {
  // The walk starts at the element itself, so an operator passed in is computed anew before those
  // above it, up to the top of the tree.
  for (ZrQTElem* up = element; up != nullptr; up = up->parent)
    if (ZrBoolOpElem* op = up->cast2ZrBoolOpElem()) op->Reorder(0);
}

// Merging two conditions on one member needs this of both: "not p and not q" is not "not (p and
// q)", and a quantified condition speaks of a set and not of one value.
bool Unquantified(const ZrMemberElem* element) { return element->negated == 0 && element->quantMode == 0; }

// A key image against another, through the type manager where there is one.
int32_t CompareKeys(ZrTypeMgr* types, char type, const char* a, uint32_t aLength, const char* b, uint32_t bLength) {
  // A negative code means that the type manager could not compare the images; the byte comparison
  // below then decides as if there were no manager.
  if (types != nullptr) {
    int code = 0;
    const int32_t compared = types->Cmp(type, aLength, a, bLength, b, 0, 1, kZrFormatKey | 0x01, code);
    if (code >= 0) return compared;
  }
  // Bytes are compared over the common length, and at a tie the shorter key sorts first: "ab"
  // against "abc" gives -1, equal keys give 0.
  const uint32_t n = aLength < bLength ? aLength : bLength;
  const int bytes = std::memcmp(a, b, n);
  if (bytes != 0) return bytes;
  return aLength < bLength ? -1 : aLength > bLength ? 1 : 0;
}

// The optimiser's trace goes to the process console.
void Trace(const std::string& text) {
  // Without a console the text is dropped, so tracing never changes the result of an optimisation.
  smp_io* console = GetConsole();
  if (console != nullptr) *console << text.c_str();
}

uint16_t TraceLevel() { return ZrQueryExecSettings().traceLevel; }

std::string TreeText(ZrQTElem* element) {
  // A missing tree prints as an empty text, which lets the trace calls pass a task's condition
  // without testing it.
  std::string text;
  if (element != nullptr) element->PrintText(text, ZrPrintFlags(0, TraceLevel()));
  return text;
}

// The service names of the bucket door: "" stands for the B+-tree service.
std::string ServiceName(const char* name) {
  // Null and the empty name both become the default service's full name, so a comparison of two
  // ServiceName results treats the short and the spelled form as equal.
  if (name == nullptr || *name == '\0') return "MIM-Index-Service";
  return name;
}

}  // namespace

// ---------------------------------------------------------------- visitor

int ZrQTApplier::Apply(ZrQTElem* element) {
  // Pre runs before the elements below, Post after them. The answer is the largest one met, or the
  // first negative one, which ends the walk. With 0 from Pre, 1 and 3 from two operands and 2 from
  // Post the result is 3. A positive answer from Pre does not keep the walk out of the subtree.
  if (element == nullptr) return 0;
  int result = Pre(element);
  if (result < 0) return result;
  // Once an answer is negative the remaining operands are passed over; otherwise the larger answer
  // is kept.
  auto more = [&](ZrQTElem* below) {
    if (below == nullptr || result < 0) return;
    const int answer = Apply(below);
    if (answer < 0 || answer > result) result = answer;
  };
  if (ZrBoolOpElem* op = element->cast2ZrBoolOpElem()) {
    more(op->left);
    more(op->right);
  } else if (ZrSubClassElem* sub = element->cast2ZrSubClassElem()) {
    more(sub->subTree);
  } else if (element->kind == kZrKindCompound) {
    for (ZrQTElem* component : static_cast<ZrCompoundElem*>(element)->components) more(component);
  }
  // After a failure Post is not called, for this element or those above it. State that Pre pushes
  // and Post pops is then left unbalanced, so a visitor should be dropped after a negative answer.
  if (result < 0) return result;
  const int post = Post(element);
  if (post < 0 || post > result) result = post;
  return result;
}

// Plans the other comparisons on element_'s member for the same index and bucket, if they are
// joined to element_ through ancestor_. Elements that do not qualify answer 0, so the walk goes on
// past them.
int ZrQTApplierPrepareSame::Pre(ZrQTElem* element) {
  ZrMemberElem* member = element->cast2ZrMemberElem();
  if (member == nullptr || member == element_ || member->member == nullptr || member->member != element_->member)
    return 0;
  if (member->cast2ZrTypeElem() == nullptr) return 0;
  uint32_t kinds = 0;
  // The direct test is that the nearest common point is ancestor_. If it is not, the member still
  // qualifies when nothing but boolean operators lies between it and ancestor_.
  bool same = element_->FindCommonMember(member, kinds) == ancestor_;
  if (!same) {
    // Through boolean operators only up to the ancestor.
    ZrQTElem* up = member->parent;
    while (up != nullptr && up != ancestor_ && up->cast2ZrBoolOpElem() != nullptr) up = up->parent;
    same = up == ancestor_;
  }
  if (!same) return 0;
  // The index is set on the element before Plan is called with the same index and bucket.
  member->SetIndex(index_);
  const int result = member->Plan(base_, task_, 0, index_, bucket_);
  if (result < 0) return result;
  // The number of planned elements is kept here and not answered, since a positive answer would be
  // mixed into Apply's maximum.
  ++planned_;
  return 0;
}

// ---------------------------------------------------------------- optimiser

ZrQTreeOptimizer::ZrQTreeOptimizer(ZrBase* base, ZrTypeMgr* types, const char* indexService)
    : base_(base), types_(types), service_(indexService) {}

ZrQTreeOptimizer::~ZrQTreeOptimizer() = default;

// Must run before a subtree is deleted: plan nodes made for its elements are set to ignored and
// its members leave work_, where Exchange would otherwise meet dangling pointers. It covers
// whatever still hangs below `element`, so an operand that is to live on has to be detached first.
void ZrQTreeOptimizer::Forget(ZrQTElem* element) {
  struct Forgetter : ZrQTApplier {
    std::vector<ZrMemberElem*>* work;
    int Pre(ZrQTElem* e) override {
      // Only nodes the element does not own are marked here; a plan element owned by the element,
      // or one that is not a node, is left alone.
      if (e->planElem != nullptr && e->planElem->cast2ZrQPNode() != nullptr && (e->flags & kZrElemOwnsPlan) == 0)
        ZrQPlan::SetWeight(e->planElem, kZrWeightIgnored);
      if (ZrMemberElem* m = e->cast2ZrMemberElem()) work->erase(std::remove(work->begin(), work->end(), m), work->end());
      return 0;
    }
    int Post(ZrQTElem*) override { return 0; }
  } forgetter;
  forgetter.work = &work_;
  forgetter.Apply(element);
}

// Puts `replacement` in the place of `old` and deletes `old`. The caller must not touch `old`
// afterwards and must already have taken out of it the operands it wants to keep.
void ZrQTreeOptimizer::Replace(ZrQTElem* old, ZrQTElem* replacement) {
  LinkInPlace(old, replacement);
  // A replacement without a plan inherits the old element's, along with the ownership flag, and
  // the plan's condition is turned to the replacement. If the replacement has its own plan, the
  // old node stays with `old` and Forget sets it to ignored.
  if (replacement->planElem == nullptr && old->planElem != nullptr) {
    replacement->planElem = old->planElem;
    replacement->flags |= old->flags & kZrElemOwnsPlan;
    if (replacement->planElem->condition == old) replacement->planElem->condition = replacement;
    // Cleared before Forget runs, which would otherwise set the node just handed over to ignored.
    old->planElem = nullptr;
    old->flags &= ~kZrElemOwnsPlan;
  }
  Forget(old);
  old->parent = nullptr;
  delete old;
}

int ZrQTreeOptimizer::ReadyToPlanAgain(ZrQTElem* element, ZrQPTask* task) {
  // Passes over a bare tree have no task to plan for; the element then keeps the estimate and
  // bounds it has.
  if (task == nullptr) return 0;
  return element->Plan(base_, task, estimateOnly_, nullptr, task->bucket);
}

// One pass over the tree. It makes at most one change and answers ZR_QTREE_CHANGED at once, so
// callers repeat it until another answer comes. work_ starts empty each time, because the last
// change may have moved or deleted the members it held.
int ZrQTreeOptimizer::Transform(ZrQTElem*& element, ZrQPTask* task) {
  work_.clear();
  return TransformElement(element, task);
}

// `element` is a reference to the slot that holds the element: an operator's operand, a
// sub-query's tree or the caller's root variable. Assigning to it after a replacement keeps that
// slot right, and for a root it is the only link that is updated.
int ZrQTreeOptimizer::TransformElement(ZrQTElem*& element, ZrQPTask* task) {
  if (element == nullptr || element->kind == 0 || IsConstant(element)) return 0;
  if (element->cast2ZrBoolOpElem() != nullptr) return TransformOperator(element, task);
  ZrTypeElem* typed = element->cast2ZrTypeElem();
  // The low three relation bits are 1 for equal, 2 for less and 4 for greater. With all three set
  // the comparison holds whatever the value is, so it becomes true, or false when negated.
  if (typed != nullptr && typed->cast2ZrSortElem() == nullptr && typed->Relations() == 7 && typed->quantMode == 0) {
    ZrQTElem* constant = typed->negated != 0 ? static_cast<ZrQTElem*>(new (std::nothrow) ZrFalseElem)
                                             : static_cast<ZrQTElem*>(new (std::nothrow) ZrTrueElem);
    if (constant == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    Replace(element, constant);
    element = constant;
    return ZR_QTREE_CHANGED;
  }
  ZrMemberElem* member = element->cast2ZrMemberElem();
  // A nonzero answer is either a change or an error, and both end the pass here, since the tree
  // around the element may have another shape by now.
  if (member != nullptr && element->kind != kZrKindCompound) {
    const int exchanged = Exchange(member);
    if (exchanged != 0) return exchanged;
  }
  // An embedded sub-query is split before its tree is entered. Otherwise the pass goes on in the
  // sub-tree, whose slot is handed down by reference.
  if (ZrSubClassElem* sub = element->cast2ZrSubClassElem()) {
    const int distributed = DistributeEmbedded(element);
    if (distributed != 0) return distributed;
    return TransformElement(sub->subTree, task);
  }
  return 0;
}

// Operands come first, so an operator is simplified only when nothing changed below it in this
// pass.
int ZrQTreeOptimizer::TransformOperator(ZrQTElem*& element, ZrQPTask* task) {
  ZrBoolOpElem* op = element->cast2ZrBoolOpElem();
  int result = TransformElement(op->left, task);
  if (result != 0) return result;
  result = TransformElement(op->right, task);
  if (result != 0) return result;
  if (op->left == nullptr || op->right == nullptr) return 0;

  // Constants: x stands for the other operand.
  ZrQTElem* constant = IsConstant(op->left) ? op->left : IsConstant(op->right) ? op->right : nullptr;
  // Trace of the cases: "x and true" gives x, "x and false" gives false, "x or true" gives true,
  // "x or false" gives x, "x xor false" gives x and "x nxor true" gives x.
  if (constant != nullptr) {
    const bool isTrue = constant->cast2ZrTrueElem() != nullptr;
    ZrQTElem* other = op->GetOtherOperand(constant);
    ZrQTElem* kept = nullptr;  // null: unchanged
    switch (op->kind) {
      case kZrKindAnd: kept = isTrue ? other : constant; break;
      case kZrKindOr: kept = isTrue ? constant : other; break;
      // "x xor true" would be the negation of x, which this switch does not build, so the operator
      // stays; the same holds for nxor with false.
      case kZrKindXor: kept = isTrue ? nullptr : other; break;
      case kZrKindNXor: kept = isTrue ? other : nullptr; break;
      default: break;
    }
    if (kept != nullptr) {
      // The kept operand leaves the operator first, because Replace runs Forget over what the
      // operator still holds and then deletes it.
      op->ReplaceOperand(nullptr, kept);
      Replace(op, kept);
      element = kept;
      return ZR_QTREE_CHANGED;
    }
  }
  // The rules for two conditions on one member intersect them, which is right under and alone.
  if (op->kind == kZrKindAnd) return MergeSameMember(element, task);
  return 0;
}

// Looks at the two direct operands of an and; Exchange brings conditions on one member into that
// position first. The and ends as one joined sub-query, one comparison or the constant false, or
// both comparisons stay, in one case with a shared range.
int ZrQTreeOptimizer::MergeSameMember(ZrQTElem*& element, ZrQPTask* task) {
  ZrBoolOpElem* op = element->cast2ZrBoolOpElem();
  ZrMemberElem* first = op->left->cast2ZrMemberElem();
  ZrMemberElem* second = op->right->cast2ZrMemberElem();
  if (first == nullptr || second == nullptr || first->member == nullptr || first->member != second->member) return 0;

  // Two sub-queries through one reference become one.
  ZrSubClassElem* subA = first->cast2ZrSubClassElem();
  ZrSubClassElem* subB = second->cast2ZrSubClassElem();
  if (subA != nullptr && subB != nullptr) {
    // Both sub-queries must go to the same class and have a tree. Quantified ones stay apart
    // because different members of a set may satisfy the two conditions, and embedded ones because
    // DistributeEmbedded splits them in the other direction; joining them again would never come
    // to rest.
    if (((subA->flags | subB->flags) & kZrElemEmbedded) != 0 || !Unquantified(subA) || !Unquantified(subB) ||
        subA->subClassId.number != subB->subClassId.number || subA->subTree == nullptr || subB->subTree == nullptr)
      return 0;
    auto* joined = new (std::nothrow) ZrAndElem;
    if (joined == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    // SetSubTree(nullptr) hands back the tree that the element held, so each tree has left its
    // sub-query before the new and takes both. "r.(p) and r.(q)" becomes "r.(p and q)".
    joined->SetOperands(subA->SetSubTree(nullptr), subB->SetSubTree(nullptr));
    subA->SetSubTree(joined);
    // subA is taken out and survives; subB stays below the operator and goes with it in Replace.
    op->ReplaceOperand(nullptr, subA);
    Replace(op, subA);
    element = subA;
    if (TraceLevel() > 29) Trace("transformed:\n" + TreeText(subA));
    return ZR_QTREE_CHANGED;
  }

  ZrTypeElem* a = first->cast2ZrTypeElem();
  ZrTypeElem* b = second->cast2ZrTypeElem();
  if (a == nullptr || b == nullptr) return 0;
  // A comparison and an indexed sort member share the and as their range.
  if (a->cast2ZrSortElem() != nullptr || b->cast2ZrSortElem() != nullptr) return 0;
  if (!Unquantified(a) || !Unquantified(b)) return 0;
  // Wildcard patterns only share the index range.
  if (((a->op | b->op) & 0x8) != 0 || a->image == nullptr || b->image == nullptr) return 0;
  // The element's own type manager comes before the optimiser's. Without either the values cannot
  // be ordered, and both comparisons stay.
  ZrTypeMgr* types = a->types != nullptr ? a->types : types_;
  if (types == nullptr) return 0;
  int code = 0;
  // Compares the two values in native form; a negative result means that a's value is the smaller
  // one.
  const int32_t compared =
      types->Cmp(a->type, a->imageLength, a->image, b->imageLength, b->image, a->options, a->count, kZrFormatNative, code);
  // Values that cannot be compared prove nothing about each other, so the tree is left as it is.
  if (code < 0) return 0;
  const unsigned short ra = a->Relations();
  const unsigned short rb = b->Relations();
  ZrQTElem* kept = nullptr;
  bool none = false;
  if (compared == 0) {
    // With equal values the relations intersect bit by bit: "x <= 5" (3) and "x >= 5" (5) leave 1,
    // which is "x = 5"; "x < 5" (2) and "x > 5" (4) leave 0, which no value satisfies.
    const unsigned short both = ra & rb;
    if (both == 0) {
      none = true;
    } else {
      // Only the three relation bits are replaced; the other bits of op stay.
      a->op = static_cast<uint16_t>((a->op & ~7u) | both);
      // With the same relation on both sides a's bounds already fit and need no new evaluation.
      if (ra != rb) {
        // The bounds of the narrowed relation.
        a->bounds.~ZrIdxBounds();
        new (&a->bounds) ZrIdxBounds();
        // A local copy is passed, because EvalAndBound takes the operator by reference and a->op
        // must keep its value.
        unsigned short evaluated = static_cast<unsigned short>(a->op | a->options);
        types->EvalAndBound(a->type, nullptr, evaluated, a->image, kZrFormatNative, a->count, &a->bounds, nullptr);
      }
      kept = a;
    }
  } else {
    // From here on s is the comparison with the smaller value and l the one with the larger. The
    // examples below use 3 for s and 7 for l.
    ZrTypeElem* s = compared < 0 ? a : b;
    ZrTypeElem* l = compared < 0 ? b : a;
    const unsigned short rs = s->Relations();
    const unsigned short rl = l->Relations();
    // Nothing satisfies both when s does not reach upwards and l does not reach downwards, as in
    // "x <= 3 and x >= 7" or "x = 3 and x > 7", nor when both demand equality with different
    // values.
    if ((rs == 1 && rl == 1) || ((rs & 4) == 0 && (rl & 2) == 0)) {
      none = true;
    } else if ((rs & 4) != 0 && (rs & 2) == 0 && (rl & 2) != 0 && (rl & 4) == 0) {
      // One range: the smaller value bounds it from below, the larger from above.
      zrport::Free(s->bounds.upper);
      // Set to null at once, so that a failed allocation below does not leave a pointer to freed
      // memory in s.
      s->bounds.upper = nullptr;
      s->bounds.upperLength = 0;
      // A null upper bound of l means there is none to take over, and s then stays open above.
      if (l->bounds.upper != nullptr) {
        // s gets its own copy, as l stays in the tree with its bound. At least one byte is
        // requested, so a bound of length 0 still has a pointer and differs from no bound.
        s->bounds.upper = static_cast<char*>(zrport::Allocate(l->bounds.upperLength != 0 ? l->bounds.upperLength : 1));
        if (s->bounds.upper == nullptr) return ERR_ZR_OUT_OF_MEMORY;
        std::memcpy(s->bounds.upper, l->bounds.upper, l->bounds.upperLength);
        s->bounds.upperLength = l->bounds.upperLength;
      }
      s->bounds.upperInclusive = l->bounds.upperInclusive;
      s->bounds.upperKind = l->bounds.upperKind;
      // The range lies inside both conditions, so the smaller of the two estimates is the closer
      // one.
      if (l->estimate < s->estimate) s->estimate = l->estimate;
      // Both comparisons stay, as in "x > 3 and x <= 7". The answer must be 0 although s was
      // altered: the next pass would find the same pair again, and answering a change would keep
      // the loop running for ever.
      return 0;
    } else if ((rs & 4) != 0 && (rl & 2) == 0) {
      // Everything above the larger value is above the smaller one: L
      // implies S.
      kept = l;
    } else if ((rl & 2) != 0 && (rs & 4) == 0) {
      // Everything up to the smaller value is below the larger one: S
      // implies L.
      kept = s;
    } else {
      // Neither implies the other (an inequality beside another
      // comparison): both stay.
      return 0;
    }
  }
  if (none) {
    // The contradiction becomes a constant, which the next pass folds into the operator above it.
    auto* nothing = new (std::nothrow) ZrFalseElem;
    if (nothing == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    Replace(op, nothing);
    element = nothing;
    return ZR_QTREE_CHANGED;
  }
  op->ReplaceOperand(nullptr, kept);
  Replace(op, kept);
  element = kept;
  // The surviving comparison may have a new relation and a new place, so it is planned again when
  // there is a task. A planning error takes precedence over the answer that the tree changed.
  const int planned = ReadyToPlanAgain(kept, task);
  return planned < 0 ? planned : ZR_QTREE_CHANGED;
}

namespace {

// Whether the element's operand partner compares the same member already.
bool Paired(const ZrMemberElem* element) {
  // The casts and GetOtherOperand are not const, hence the const_casts; nothing is modified here.
  const ZrBoolOpElem* op = element->parent != nullptr ? element->parent->cast2ZrBoolOpElem() : nullptr;
  if (op == nullptr) return false;
  const ZrQTElem* partner = op->GetOtherOperand(const_cast<ZrMemberElem*>(element));
  const ZrMemberElem* member = partner != nullptr ? const_cast<ZrQTElem*>(partner)->cast2ZrMemberElem() : nullptr;
  return member != nullptr && member->member == element->member;
}

}  // namespace

// Brings two conditions on one member below one operator, so that MergeSameMember or
// MergeSameIndex can treat them as a pair. work_ holds the members this pass has already met, and
// the element is compared with each of them.
int ZrQTreeOptimizer::Exchange(ZrMemberElem* element) {
  if (element->member == nullptr) return 0;
  for (ZrMemberElem* other : work_) {
    if (other == element || other->member != element->member) continue;
    // Pairs once made stay together (a third condition does not split them).
    if (other->parent == element->parent || Paired(other) || Paired(element)) continue;
    uint32_t kinds = 0;
    if (element->FindCommonMember(other, kinds) == nullptr) continue;
    // The low half of `kinds` tells the operators between the two members. Operands may change
    // places only if the whole way is and, or the whole way is or; a mixed way would change the
    // meaning of the tree. Anything in the high half rules the pair out as well.
    const uint32_t operators = kinds & 0xFFFF;
    if ((kinds >> 16) != 0 || (operators != kZrKindAnd && operators != kZrKindOr)) continue;
    ZrBoolOpElem* home = other->parent != nullptr ? other->parent->cast2ZrBoolOpElem() : nullptr;
    ZrBoolOpElem* mine = element->parent != nullptr ? element->parent->cast2ZrBoolOpElem() : nullptr;
    if (home == nullptr || mine == nullptr) continue;
    ZrQTElem* sibling = home->GetOtherOperand(other);
    // In "other and (x and element)" the sibling of `other` contains `element`, so those two
    // cannot be swapped. `other` changes places with x instead, which gives "x and (other and
    // element)".
    if (IsAncestor(sibling, element)) {
      SwapSubtrees(other, mine->GetOtherOperand(element));
    } else {
      // The plain case: in "(other and y) and element" the element changes places with y, which
      // gives "(other and element) and y".
      SwapSubtrees(element, sibling);
    }
    // The walk up from the element covers its new operator and those above it, whose estimates
    // were made for other operands.
    ResetAncestors(element);
    if (TraceLevel() > 29) {
      ZrQTElem* root = element;
      while (root->parent != nullptr) root = root->parent;
      Trace("exchanged:\n" + TreeText(root));
    }
    return ZR_QTREE_CHANGED;
  }
  // No partner yet: the element is remembered for the members that follow in this pass, and just
  // once.
  if (std::find(work_.begin(), work_.end(), element) == work_.end()) work_.push_back(element);
  return 0;
}

// Turns an embedded "m.(p op q)" into "m.(p) op m.(q)". One operator is moved out per call;
// operators deeper down follow in later passes, as the two new sub-queries are visited in turn.
int ZrQTreeOptimizer::DistributeEmbedded(ZrQTElem*& element) {
  ZrSubClassElem* sub = element->cast2ZrSubClassElem();
  if ((sub->flags & kZrElemEmbedded) == 0 || sub->subTree == nullptr) return 0;
  ZrBoolOpElem* op = sub->subTree->cast2ZrBoolOpElem();
  if (op == nullptr || op->left == nullptr || op->right == nullptr) return 0;
  // A copy of the sub-query element without its tree takes the right operand.
  ZrQTElem* right = op->right;
  // The right operand is held in a local variable while the pieces are taken apart; the error path
  // puts it back.
  op->right = nullptr;
  int error = 0;
  // The tree is detached before Clone, so the copy is of the sub-query element alone. The detached
  // tree is still reachable through op.
  ZrQTElem* cloned = sub->SetSubTree(nullptr) != nullptr ? sub->Clone(error) : nullptr;
  // On failure the operand and the tree go back to where they were, so the caller keeps a complete
  // condition.
  if (cloned == nullptr || error != 0) {
    delete cloned;
    op->right = right;
    sub->SetSubTree(op);
    return error != 0 ? error : ERR_ZR_OUT_OF_MEMORY;
  }
  ZrSubClassElem* copy = cloned->cast2ZrSubClassElem();
  // From here on nothing can fail: the left operand goes below the original element and the right
  // one below the copy.
  sub->SetSubTree(op->left);
  copy->SetSubTree(right);
  op->left = nullptr;
  // The operator takes the sub-query element's place.
  LinkInPlace(sub, op);
  // Comes after LinkInPlace, which needs sub->parent to still name the place that the operator is
  // to take over.
  op->SetOperands(sub, copy);
  element = op;
  return ZR_QTREE_CHANGED;
}

namespace {

// The sub-query elements the operators of the rewritten tree lead to: one
// reference list each when a set is reduced in memory.
int16_t CountSubQueries(const ZrQTElem* element) {
  // The count stops at a sub-query element and does not enter its tree: "s1 and (x or s2)" gives
  // 2, however many sub-queries s1 holds itself.
  if (element == nullptr) return 0;
  ZrQTElem* self = const_cast<ZrQTElem*>(element);
  if (self->cast2ZrSubClassElem() != nullptr) return 1;
  ZrBoolOpElem* op = self->cast2ZrBoolOpElem();
  if (op == nullptr) return 0;
  return static_cast<int16_t>(CountSubQueries(op->left) + CountSubQueries(op->right));
}

}  // namespace

int ZrQTreeOptimizer::OptimizeSet(ZrQTElem*& tree, int16_t& subQueries) {
  // Planning here yields estimates and no task. The setting stays with the optimiser, so a later
  // OptimizeTree or OptimizePlan on the same object passes it on too.
  estimateOnly_ = 1;
  subQueries = 0;
  int result = tree != nullptr ? tree->Plan(base_, nullptr, 1, nullptr, nullptr) : 0;
  // The loop body is empty because the condition does the work: each Transform makes one change,
  // and any other answer ends the loop.
  while (result >= 0 && (result = Transform(tree, nullptr)) == ZR_QTREE_CHANGED) {
  }
  // The tree belongs to the caller, who may delete it after the return, so no pointers into it are
  // kept.
  work_.clear();
  if (result == ZR_QTREE_CHANGED) result = 0;
  // Counted after the rewriting: joined sub-queries share one list.
  if (result >= 0) subQueries = CountSubQueries(tree);
  return result;
}

// As OptimizeSet, without the count and with the estimate setting the object has at the time. A
// null tree answers 0.
int ZrQTreeOptimizer::OptimizeTree(ZrQTElem*& tree) {
  int result = tree != nullptr ? tree->Plan(base_, nullptr, estimateOnly_, nullptr, nullptr) : 0;
  while (result >= 0 && (result = Transform(tree, nullptr)) == ZR_QTREE_CHANGED) {
  }
  work_.clear();
  return result == ZR_QTREE_CHANGED ? 0 : result;
}

int ZrQTreeOptimizer::OptimizePlan(ZrQPlan* plan) {
  if (plan == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // plan_ is set while the tasks are optimised, so that MakeCompound and OptimizeTask can move the
  // plan's root when the final task's condition changes; it is null again before the return.
  plan_ = plan;
  ZrQPTask* final = plan->GetFinalTask();
  ZrQTElem* root = plan->GetRoot();
  int result = 0;
  // The first run works on the bare tree without a task, so no index is planned for conditions
  // that are about to be merged or dropped.
  while ((result = Transform(root, nullptr)) == ZR_QTREE_CHANGED) {
  }
  // The plan owns its root: a replaced root is handed over without
  // deleting the tree twice.
  auto setRoot = [&](ZrQTElem* now) {
    if (plan->GetRoot() == now) return;
    plan->SetRoot(now);
  };
  setRoot(root);
  const uint16_t level = TraceLevel();
  if (result >= 0 && level > 9) Trace("optimized unprepared Tree :\n" + ZrQPrintPlan(plan, level, nullptr));
  if (result >= 0 && final != nullptr && root != nullptr) {
    // The final task answers the whole query, so its condition is the root. The tree is then
    // planned for the task and transformed again, this time with comparisons that survive a merge
    // being planned anew.
    final->condition = root;
    result = root->Plan(base_, final, estimateOnly_, nullptr, final->bucket);
    if (result >= 0) {
      while ((result = Transform(root, final)) == ZR_QTREE_CHANGED) {
      }
      setRoot(root);
      // The second run may have replaced the root again, so the plan and the final task both
      // follow it.
      final->condition = root;
    }
  }
  if (result >= 0 && level > 2) Trace("@Optimizer: Optimize Plan ...\n\n");
  if (result >= 0 && level > 9 && plan->GetNumValidTasks() >= 2)
    Trace("pre-optimized QueryTree :\n" + TreeText(plan->GetRoot()) + "pre-optimized QueryPlan :\n" +
          ZrQPrintPlan(plan, level, nullptr));
  // Goes through the tasks in list order and stops at the first error. A task that is switched off
  // is passed over and keeps its weight.
  for (ZrQPTask* task = plan->GetFirstTask(); result >= 0 && task != nullptr;
       task = static_cast<ZrQPTask*>(task->Next())) {
    if (task->weight == kZrWeightOff) continue;
    result = OptimizeTask(task);
  }
  if (result >= 0 && level > 2) Trace("@Optimizer: Plan optimized.\n\n");
  work_.clear();
  plan_ = nullptr;
  return result == ZR_QTREE_CHANGED ? 0 : result;
}

// Finds two valid nodes on the same index and bucket whose conditions are the two operands of one
// operator, and puts one node for the operator in their place. One pair is merged per call;
// `changed` is set and never cleared here, so the caller can tell afterwards whether anything was
// merged.
int ZrQTreeOptimizer::MergeSameIndex(ZrQPTask* task, unsigned short& changed) {
  for (ZrQPNode* a = task->FirstNode(); a != nullptr; a = static_cast<ZrQPNode*>(a->Next())) {
    if (!a->IsValid() || a->condition == nullptr || a->index == nullptr) continue;
    for (ZrQPNode* b = static_cast<ZrQPNode*>(a->Next()); b != nullptr; b = static_cast<ZrQPNode*>(b->Next())) {
      if (!b->IsValid() || b->condition == nullptr || b->index != a->index || b->bucket != a->bucket) continue;
      ZrQTElem* parent = a->condition->parent;
      if (parent == nullptr || parent != b->condition->parent || parent->cast2ZrBoolOpElem() == nullptr) continue;
      // An operator that already has a plan element keeps it. This also prevents a pair from being
      // merged a second time.
      if (parent->planElem != nullptr) continue;
      ZrMemberElem* ma = a->condition->cast2ZrMemberElem();
      ZrMemberElem* mb = b->condition->cast2ZrMemberElem();
      // Both conditions must be plain member conditions; a quantified one keeps its own node.
      if (ma == nullptr || mb == nullptr || ma->quantMode != 0 || mb->quantMode != 0) continue;
      auto* node = new (std::nothrow) ZrQPNode(task, parent, a->bucket, a->index);
      if (node == nullptr) return ERR_ZR_OUT_OF_MEMORY;
      node->number = task->plan != nullptr ? task->plan->NextNodeNumber() : 0;
      // The joint node has to test the entries one by one if either of its parts had to, and in
      // any case for or.
      if ((a->flags & kZrPlanCheckEach) != 0 || (b->flags & kZrPlanCheckEach) != 0 || parent->kind == kZrKindOr)
        node->flags |= kZrPlanCheckEach;
      node->dependsOn = a->dependsOn != nullptr ? a->dependsOn : b->dependsOn;
      // The larger of the two weights and the first dependency found carry over to the joint node.
      node->weight = a->weight > b->weight ? a->weight : b->weight;
      parent->planElem = node;
      parent->flags |= kZrElemIndexed;
      // The new node first, so that the task keeps a valid one.
      task->InsertNodeAfter(node, a);
      // The two old nodes stay in the task's list and are set to ignored, so the loops that test
      // IsValid pass them by.
      ZrQPlan::SetWeight(a, kZrWeightIgnored);
      ZrQPlan::SetWeight(b, kZrWeightIgnored);
      // The operators from `parent` upwards get new estimates, which the later ordering of the
      // nodes relies on.
      ResetAncestors(parent);
      changed = 1;
      return ZR_QTREE_CHANGED;  // the search starts again
    }
  }
  return 0;
}

namespace {

// A comparison a compound index may answer: plain (not negated, not
// quantified), with a member, not yet a component.
bool CompoundCandidate(ZrQTElem* element) {
  // A keyPart below zero means that the comparison is no component yet. The compound flag is what
  // keeps SearchCompound from picking the same comparison again in the next round.
  ZrTypeElem* typed = element->cast2ZrTypeElem();
  return typed != nullptr && typed->cast2ZrSortElem() == nullptr && typed->member != nullptr &&
         Unquantified(typed) && typed->keyPart < 0 && (typed->flags & kZrElemCompoundPlanned) == 0;
}

// The comparisons joined to `element` by and only (the and-chain above it).
std::vector<ZrTypeElem*> JoinedByAnd(ZrTypeElem* element) {
  // Climbs to the highest and of an unbroken chain and goes down again through ands alone. For a
  // in "a and (b and (c or d))" the result is b: the or is not opened, since its operands need not
  // hold for a hit.
  ZrQTElem* top = element;
  while (top->parent != nullptr && top->parent->kind == kZrKindAnd) top = top->parent;
  std::vector<ZrTypeElem*> joined;
  std::vector<ZrQTElem*> open{top};
  while (!open.empty()) {
    ZrQTElem* at = open.back();
    open.pop_back();
    if (at->kind == kZrKindAnd) {
      ZrBoolOpElem* op = at->cast2ZrBoolOpElem();
      // The right operand is pushed first, so the left one is popped first and the result runs
      // from left to right.
      if (op->right != nullptr) open.push_back(op->right);
      if (op->left != nullptr) open.push_back(op->left);
    } else if (at != element && CompoundCandidate(at)) {
      joined.push_back(at->cast2ZrTypeElem());
    }
  }
  return joined;
}

ZrIndexMP* ComponentOf(ZrIndexCompoundMP* path, long k) {
  ZrIndexMP* component = nullptr;
  // A failed lookup gives null, which callers must test; SearchCompound counts such a component as
  // not covered.
  return path->GetComponent(component, k, ZrSTART) == 0 ? component : nullptr;
}

}  // namespace

// Makes at most one compound element per call and answers a change for it; the caller repeats the
// call until no further compound index fits.
int ZrQTreeOptimizer::SearchCompound(ZrQPTask* task) {
  struct Gather : ZrQTApplier {
    std::vector<ZrTypeElem*> found;
    int Pre(ZrQTElem* e) override {
      // The positive answer does not keep Apply out of the sub-tree, which is why Outside filters
      // the elements before they reach this method.
      if (CompoundCandidate(e)) found.push_back(e->cast2ZrTypeElem());
      // Sub-query trees belong to their own tasks.
      return e->cast2ZrSubClassElem() != nullptr ? 1 : 0;
    }
    int Post(ZrQTElem*) override { return 0; }
  };
  Gather gather;
  if (task->condition == nullptr) return 0;
  // The visitor goes into sub-query trees; their elements are left out here.
  struct Outside : ZrQTApplier {
    Gather* gather;
    int Pre(ZrQTElem* e) override {
      // An element with a sub-query element anywhere above it is left out.
      for (ZrQTElem* up = e->parent; up != nullptr; up = up->parent)
        if (up->cast2ZrSubClassElem() != nullptr) return 0;
      return gather->Pre(e) < 0 ? -1 : 0;
    }
    int Post(ZrQTElem*) override { return 0; }
  } outside;
  outside.gather = &gather;
  const int walked = outside.Apply(task->condition);
  if (walked < 0) return walked;
  for (ZrTypeElem* element : gather.found) {
    ZrMetaPersClass* cls = nullptr;
    ZrQueryBucket* bucket = nullptr;
    int result = element->PlanBucket(task, cls, bucket);
    if (result < 0) return result;
    // Without a bucket there is no index to ask for, so the comparison keeps the plan it has.
    if (bucket == nullptr) continue;
    const std::vector<ZrTypeElem*> joined = JoinedByAnd(element);
    // The best index whose first component is the element's member.
    ZrIndexMP* best = nullptr;
    ZrIndexCompoundMP* bestCompound = nullptr;
    uint32_t bestScore = 0, bestFree = 0;
    // The number of index paths is not known beforehand: the loop ends with the end-of-list answer
    // or with a null path.
    for (long i = 0;; ++i) {
      ZrIndexMP* path = nullptr;
      result = bucket->GetIndexPath(cls, i, path);
      if (result == ERR_ZR_END_OF_LIST || (result >= 0 && path == nullptr)) break;
      if (result < 0) return result;
      // With a service set in the context, indexes of other services are not considered.
      if (service_ != nullptr && ServiceName(bucket->IndexService(path).c_str()) != ServiceName(service_)) continue;
      ZrIndexCompoundMP* compound = path->cast2ZrIndexCompoundMP();
      uint32_t score = 0, free = 0;
      if (compound != nullptr) {
        ZrIndexMP* first = ComponentOf(compound, 0);
        // Keys of a compound index are ordered by their first component, so without a condition on
        // that member the index cannot narrow the search.
        if (first == nullptr || first->GetMember() != element->member) continue;
        // score counts the components that have a comparison, free those without. For an index on
        // (A, B, C) with comparisons on A and C the score is 2 and free is 1.
        score = 1;
        const uint32_t components = compound->GetNumComponents();
        for (uint32_t k = 1; k < components; ++k) {
          ZrIndexMP* component = ComponentOf(compound, static_cast<long>(k));
          bool covered = false;
          for (ZrTypeElem* other : joined) covered = covered || (component != nullptr && other->member == component->GetMember());
          if (covered) ++score;
          else ++free;
        }
      } else {
        // A single-member index competes with score 1 and nothing free.
        if (path->GetMember() != element->member) continue;
        score = 1;
      }
      bool better = score > bestScore;
      // At equal score the index with fewer free components wins. With a comparison on A alone, an
      // index on A (score 1, free 0) beats one on (A, B) (score 1, free 1), whichever comes first.
      if (!better && score == bestScore && best != nullptr) {
        if (compound != nullptr) better = free < bestFree;
        else better = bestScore == 1 && bestFree > 0;
      }
      if (better) {
        best = path;
        bestCompound = compound;
        bestScore = score;
        bestFree = free;
      }
    }
    // Where a single-member index won, bestCompound is null and the search goes on with the next
    // comparison. The return also matters because MakeCompound rebuilds the tree that `found` and
    // `joined` were taken from.
    if (bestCompound != nullptr) return MakeCompound(task, element, bestCompound, joined, bucket);
  }
  return 0;
}

int ZrQTreeOptimizer::MakeCompound(ZrQPTask* task, ZrTypeElem* element, ZrIndexCompoundMP* path,
                                   const std::vector<ZrTypeElem*>& joined, ZrQueryBucket* bucket) {
  // The unique_ptr owns the new element until it is linked into the tree; release() gives the
  // ownership up after that.
  std::unique_ptr<ZrCompoundElem> made(new (std::nothrow) ZrCompoundElem(element->meta));
  if (made == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  ZrCompoundElem* compound = made.get();
  compound->classId = element->classId;
  compound->types = element->types;
  compound->member = element->member;
  compound->memberNumber = element->memberNumber;
  compound->index = path;
  // Read before the links change. If the comparison was the whole condition, the task has to be
  // turned to the compound element later on.
  const bool wasRoot = task->condition == element;
  LinkInPlace(element, compound);
  made.release();
  // Each component: the joined comparison on its member, else a leak.
  auto take = [&](ZrTypeElem* part, long k) -> int {
    // The component is searched through the compound's node, so its own node is set to ignored.
    if (part->planElem != nullptr && part->planElem->IsValid()) ZrQPlan::SetWeight(part->planElem, kZrWeightIgnored);
    compound->AddComponent(part, static_cast<int16_t>(k));
    part->flags |= kZrElemCompoundPlanned;
    // The component refers to its part of the compound index, and MakeKey then builds its key for
    // that bucket.
    part->SetIndex(ComponentOf(path, k));
    return part->MakeKey(bucket);
  };
  int result = take(element, 0);
  const uint32_t components = path->GetNumComponents();
  // A comparison fills at most one component, so it is struck from this copy when taken. A second
  // comparison on the same member stays in the tree as a condition beside the compound element.
  std::vector<ZrTypeElem*> unused = joined;
  for (uint32_t k = 1; result >= 0 && k < components; ++k) {
    ZrIndexMP* component = ComponentOf(path, static_cast<long>(k));
    ZrTypeElem* part = nullptr;
    for (auto at = unused.begin(); at != unused.end(); ++at)
      if (component != nullptr && (*at)->member == component->GetMember()) {
        part = *at;
        unused.erase(at);
        break;
      }
    // A component without a comparison must still take up its width, so that later components
    // stand at their right place in the key. The width comes from the component itself, or from
    // the bucket's largest key length if that is 0.
    if (part == nullptr) {
      auto* leak = new (std::nothrow) ZrLeakElem(element->meta);
      if (leak == nullptr) return ERR_ZR_OUT_OF_MEMORY;
      const uint32_t width = ZrQComponentWidth(component);
      leak->componentLength = width != 0 ? width : bucket->GetMaxKeyLength(component);
      leak->index = component;
      compound->AddComponent(leak, static_cast<int16_t>(k));
      leak->flags |= kZrElemCompoundPlanned;
      continue;
    }
    // The comparison leaves its and: the and's other operand takes its place.
    ZrBoolOpElem* op = part->parent->cast2ZrBoolOpElem();
    // `part` came from JoinedByAnd, so its parent is an and. With an index on (a, b), "(a and b)
    // and c" first becomes "(K and b) and c", with K the compound element, and then "K and c".
    ZrQTElem* other = op->GetOtherOperand(part);
    // Both operands are detached before Forget and delete, so that neither `part` nor `other` is
    // touched when the and goes.
    op->left = op->right = nullptr;
    // If the and was the task's whole condition, its other operand now is; otherwise the task
    // would point to a deleted element.
    if (task->condition == op) task->condition = other;
    LinkInPlace(op, other);
    part->parent = nullptr;
    Forget(op);
    delete op;
    result = take(part, static_cast<long>(k));
  }
  if (result < 0) return result;
  if (wasRoot) task->condition = compound;
  // The compound element's estimate is its components' smallest; one node
  // searches the compound index.
  compound->estimate = -1.0f;
  // The components must hold together, so the smallest estimate is the closest: 400 and 25 give
  // 25. Leak elements carry no condition and are passed over; the -1 set above marks that no
  // estimate was found yet.
  for (ZrQTElem* part : compound->components)
    if (part->kind != kZrKindLeak && (compound->estimate < 0.0f || part->estimate < compound->estimate))
      compound->estimate = part->estimate;
  if (compound->estimate < 0.0f) compound->estimate = 0.0f;
  compound->flags |= kZrElemIndexed;
  // Comes after the components and the estimate are complete, as the node is made from this
  // element.
  result = compound->CreateNode(task, bucket, 0);
  if (result < 0) return result;
  ResetAncestors(compound);
  // In the final task the plan's root must follow the changed tree. The climb to the top is there
  // because the task's condition need not be the topmost element.
  if ((task->flags & kZrPlanFinal) != 0 && plan_ != nullptr && plan_->GetRoot() != task->condition) {
    ZrQTElem* root = task->condition;
    while (root->parent != nullptr) root = root->parent;
    plan_->SetRoot(root);
  }
  return ZR_QTREE_CHANGED;
}

// The steps build on each other: compound indexes first, then nodes on one index are merged, then
// useless nodes are ignored, and the rest is ordered by estimate. `changed` gathers whether the
// plan was altered and governs the traces.
int ZrQTreeOptimizer::OptimizeTask(ZrQPTask* task) {
  if (task == nullptr) return ERR_ZR_ILLEGAL_CALL;
  const bool final = (task->flags & kZrPlanFinal) != 0;
  const uint16_t level = TraceLevel();
  const std::string number = std::to_string(task->number);
  if (level > 2) Trace("\n@Optimizer: Optimizing Task-" + number + " ... \n");
  // 1. A task that gained a valid node becomes plannable.
  if (level > 2) Trace("@Optimizer: Searching for indexes ...\n");
  if (level > 30) Trace("pre-optimized QueryPlan of Task-" + number + "\n" + ZrQPrintTask(task, level, nullptr));
  int searched = 0;
  // Ends because the comparisons put into a compound element no longer qualify for the next
  // search.
  while ((searched = SearchCompound(task)) == ZR_QTREE_CHANGED) {
  }
  if (searched < 0) return searched;
  // The search may have given a node to a task that had none; a task that was switched off stays
  // off.
  if (!task->IsValid() && task->HasValidNode() != 0 && task->weight != kZrWeightOff) task->weight = kZrWeightNew;
  if (level > 9) Trace("QueryTree with existing indexes:\n" + TreeText(task->condition));
  if (level > 29)
    Trace("QueryPlan with existing indexes for Task-" + number + "\n" + ZrQPrintTask(task, level, nullptr));
  // 2. Index queries on one index below one operator become one.
  if (level > 2) Trace("@Optimizer: Build maximum query for the same index ...\n");
  unsigned short changed = 0;
  int result = 0;
  while ((result = MergeSameIndex(task, changed)) == ZR_QTREE_CHANGED) {
  }
  if (result < 0) return result;
  if (changed != 0 && level > 29)
    Trace("QueryPlan-Task with maximized index usage\n" + ZrQPrintTask(task, level, nullptr));
  // 3. Index usage: elements that help no search, the context's service,
  // sort members below operators.
  if (level > 2) Trace("@Optimizer: Optimize index usage ...\n");
  // Marks from the top of the task's condition downwards, before the nodes are examined below.
  if (task->condition != nullptr) {
    uint32_t word = 0;
    task->condition->MarkUnused(word, 0);
  }
  ZrQueryTry2Filter();
  if (final && service_ != nullptr) {
    // The final task keeps to the context's index service.
    for (ZrQPNode* node = task->FirstNode(); node != nullptr; node = static_cast<ZrQPNode*>(node->Next())) {
      // Nodes without an index or bucket have no service to compare and stay as they are.
      if (!node->IsValid() || node->index == nullptr || node->bucket == nullptr) continue;
      if (ServiceName(node->bucket->IndexService(node->index).c_str()) == ServiceName(service_)) continue;
      ZrQPlan::Ignore(node);
      changed = 1;
      // The condition must no longer count as answered by an index once its node is ignored.
      if (node->condition != nullptr) node->condition->flags &= ~kZrElemIndexed;
    }
  }
  for (ZrQPNode* node = task->FirstNode(); node != nullptr; node = static_cast<ZrQPNode*>(node->Next())) {
    if (!node->IsValid() || node->condition == nullptr) continue;
    ZrSortElem* sort = node->condition->cast2ZrSortElem();
    if (sort == nullptr) continue;
    // Below a boolean operator a sort index would deliver the entries of one operand and not of
    // the whole condition, so its node is not used.
    bool belowOperator = false;
    for (ZrQTElem* up = sort->parent; up != nullptr; up = up->parent)
      if (up->cast2ZrBoolOpElem() != nullptr) belowOperator = true;
    // In a sub-query's task whose whole condition is the sort member, the sort index is dropped if
    // it yields more entries than the nearest enclosing sub-query element expects. With 5000
    // sorted entries against an estimate of 200 the node is ignored.
    bool costly = false;
    if (!final && task->condition == sort)
      for (ZrQTElem* up = sort->parent; up != nullptr; up = up->parent)
        if (up->cast2ZrSubClassElem() != nullptr) {
          costly = sort->estimate > up->estimate;
          break;
        }
    if (belowOperator || costly) {
      ZrQPlan::SetWeight(node, kZrWeightIgnored);
      changed = 1;
      if (level > 1) Trace(std::string("ignored(#000") + (belowOperator ? "3" : "2") + "):\n" +
                           ZrQPrintNode(node, level, nullptr));
    }
  }
  // 4. The valid nodes in ascending order of estimate; ties keep their order.
  if (task->condition != nullptr)
    if (ZrBoolOpElem* op = task->condition->cast2ZrBoolOpElem()) op->Reorder(0);
  // Only valid nodes are sorted; the original order is kept for the comparison below.
  std::vector<ZrQPNode*> valid;
  for (ZrQPNode* node = task->FirstNode(); node != nullptr; node = static_cast<ZrQPNode*>(node->Next()))
    if (node->IsValid()) valid.push_back(node);
  std::vector<ZrQPNode*> ordered = valid;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const ZrQPNode* x, const ZrQPNode* y) { return x->CompareEstimate(y) < 0; });
  // The list is relinked only if the order differs. All valid nodes are taken out before the first
  // goes back in, so that each is inserted behind its predecessor in the new order.
  if (ordered != valid) {
    changed = 1;
    for (ZrQPNode* node : ordered) task->RemoveItem(node);
    ZrQPNode* after = nullptr;
    for (ZrQPNode* node : ordered) {
      if (after == nullptr) task->InsertNodeFirst(node, nullptr);
      else task->InsertNodeAfter(node, after);
      after = node;
    }
  }
  // 5. A lone index query may run as a filter.
  if (ZrQueryTry2Filter() > 0 && ordered.size() == 1) task->TryFilterMode();
  // 6. The final task's condition is the plan's root.
  if (final && plan_ != nullptr && task->condition != nullptr && plan_->GetRoot() != task->condition)
    plan_->SetRoot(task->condition);
  // A sub-task without a usable node is ignored as a whole; the final task keeps its weight
  // because it delivers the result.
  if (task->HasValidNode() == 0 && !final) ZrQPlan::SetWeight(task, kZrWeightIgnored);
  if (changed != 0 && level > 19)
    Trace("QueryPlan-Task with optimized index usage\n" + ZrQPrintTask(task, level, nullptr));
  if (level > 2) Trace("@Optimizer: Task-" + number + " optimized\n\n");
  return 0;
}

namespace {

// The nearest enclosing boolean operator other than and, above `from`.
ZrQTElem* EnclosingNotAnd(ZrQTElem* from) {
  // The search starts above `from`, so calling it with an operator finds the next one further out.
  // Null means that nothing but ands lies above.
  for (ZrQTElem* up = from != nullptr ? from->parent : nullptr; up != nullptr; up = up->parent)
    if (up->cast2ZrBoolOpElem() != nullptr && up->kind != kZrKindAnd) return up;
  return nullptr;
}

}  // namespace

// A sort member inside an or, or any other operator than and, orders the whole result only if the
// operator holds a matching sort member as well. Such pairs share one position. "(x sorted 1 or x
// sorted 2) and y sorted 3" gets the positions 1, 1 and 2, and `sorts` becomes 2.
int ZrQTreeOptimizer::UnifySorts(ZrQTElem* tree, unsigned short& sorts) {
  struct Slot {
    ZrSortElem* sort;
    // The nearest operator other than and that still has to be matched; null once the sort member
    // holds for the whole tree.
    ZrQTElem* op;
    int partner = -1;  // the slot whose position this one takes
  };
  struct Gather : ZrQTApplier {
    std::vector<Slot> slots;
    int Pre(ZrQTElem* e) override {
      if (ZrSortElem* sort = e->cast2ZrSortElem()) slots.push_back({sort, EnclosingNotAnd(sort)});
      return 0;
    }
    int Post(ZrQTElem*) override { return 0; }
  } gather;
  const int gathered = gather.Apply(tree);
  if (gathered < 0) return gathered;
  std::vector<Slot>& slots = gather.slots;
  // In ascending order of position a partner stands before the slot that refers to it, and the
  // numbering below depends on that.
  std::stable_sort(slots.begin(), slots.end(),
                   [](const Slot& a, const Slot& b) { return a.sort->position < b.sort->position; });
  // One pair is made per round and the search starts again, because the first slot moves out to
  // the next enclosing operator and may find a partner there. It ends since every further round
  // uses up one slot.
  for (bool paired = true; paired;) {
    paired = false;
    for (size_t i = 0; i < slots.size() && !paired; ++i) {
      if (slots[i].partner >= 0 || slots[i].op == nullptr) continue;
      for (size_t j = i + 1; j < slots.size(); ++j) {
        Slot& first = slots[i];
        Slot& second = slots[j];
        if (second.partner >= 0 || second.op != first.op) continue;
        // Members that differ in member, type or order are different criteria and cannot share a
        // position.
        if (second.sort->member != first.sort->member || second.sort->type != first.sort->type ||
            second.sort->order != first.sort->order)
          continue;
        second.partner = static_cast<int>(i);
        first.op = EnclosingNotAnd(first.op);
        paired = true;
        break;
      }
    }
  }
  // A sort member left unmatched inside such an operator would order only some of the results, so
  // the query is refused.
  for (const Slot& slot : slots)
    if (slot.partner < 0 && slot.op != nullptr) return ERR_ZR_QUERY_SYNTAX;
  std::vector<uint16_t> numbers(slots.size(), 0);
  uint16_t next = slots.empty() ? 0 : slots.front().sort->position;
  const uint16_t start = next;
  for (size_t i = 0; i < slots.size(); ++i) {
    // A matched slot takes its partner's number, which is already set as the partner has the lower
    // index; the others get consecutive numbers from the first position on.
    numbers[i] = slots[i].partner >= 0 ? numbers[static_cast<size_t>(slots[i].partner)] : next++;
    slots[i].sort->position = numbers[i];
  }
  sorts = static_cast<unsigned short>(next - start);
  return 0;
}

// ---------------------------------------------------------------- bounds

int ZrIdxTreeArgs::AddBounds(ZrTreeBounds& range, short kind, unsigned short same, ZrTypeMgr* types) {
  // The components of a compound element must all hold, so their ranges are treated like those of
  // an and.
  if (kind == kKindCompound) kind = kKindAnd;
  // A range inside an embedded member path belongs to the outermost
  // embedded sub-query element.
  if (range.element != nullptr)
    if (ZrQTElem* element = range.element->cast2ZrQTElem())
      for (ZrQTElem* up = element->parent; up != nullptr; up = up->parent)
        if (up->cast2ZrSubClassElem() != nullptr && (up->flags & kZrElemEmbedded) != 0) range.element = up;
  if (ranges_.empty() || kind != kKindAnd || same == 0) return AppendRange(range);
  // Ranges joined by and are intersected in the last entry: the larger lower bound and the smaller
  // upper bound win. [3, open) followed by (open, 7] gives [3, 7], and a further [5, open) gives
  // [5, 7]. A null bound means open on that side.
  ZrTreeBounds& last = *ranges_.back();
  if (range.lower != nullptr &&
      (last.lower == nullptr ||
       CompareKeys(types, keyType_, range.lower, range.lowerLength, last.lower, last.lowerLength) > 0)) {
    if (last.SetLower(range.lower, range.lowerLength, range.lowerKind) != 0) return ERR_ZR_OUT_OF_MEMORY;
    last.lowerInclusive = range.lowerInclusive;
  }
  if (range.upper != nullptr &&
      (last.upper == nullptr ||
       CompareKeys(types, keyType_, range.upper, range.upperLength, last.upper, last.upperLength) < 0)) {
    if (last.SetUpper(range.upper, range.upperLength, range.upperKind) != 0) return ERR_ZR_OUT_OF_MEMORY;
    last.upperInclusive = range.upperInclusive;
  }
  // Also called when neither bound moved, since the estimate depends on the two conditions and not
  // on the keys.
  CorrectAndEstimate(last.element, range.element);
  return 0;
}

// Two conditions on one index joined by and: of the index's N entries at
// least (a + b - N) satisfy both, so when the operands' estimates a and b
// add up to more than N that is the better estimate of the and.
void ZrIdxTreeArgs::CorrectAndEstimate(ZrQTree* first, ZrQTree* second) {
  // With 1000 entries and estimates of 700 and 600, at least 300 entries satisfy both, so the and
  // gets 300. With 300 and 400 the sum stays below 1000 and the estimate is left alone.
  if (bucket_ == nullptr || first == nullptr || second == nullptr) return;
  ZrQTElem* a = first->cast2ZrQTElem();
  ZrQTElem* b = second->cast2ZrQTElem();
  if (a == nullptr || b == nullptr) return;
  ZrQTElem* joint = nullptr;
  // Finds the nearest element above a that also has b below it. It must be an and, otherwise the
  // reasoning does not hold.
  for (ZrQTElem* up = a->parent; up != nullptr && joint == nullptr; up = up->parent)
    if (IsAncestor(up, b)) joint = up;
  ZrBoolOpElem* op = joint != nullptr ? joint->cast2ZrBoolOpElem() : nullptr;
  if (op == nullptr || op->cast2ZrAndElem() == nullptr || op->left == nullptr || op->right == nullptr) return;
  int error = 0;
  const long entries = bucket_->GetNum(nullptr, &error, index_);
  // If the count cannot be had, the present estimate stays; this is an improvement and not a
  // required step.
  if (error < 0 || entries < 0) return;
  const float n = static_cast<float>(entries);
  const float sum = op->left->estimate + op->right->estimate;
  if (n < sum) op->estimate = sum - n;
}

ZrIdxTreeArgs* ZrIdxTrees::Mark(ZrIdxTreeArgs* args) {
  // The flag is passed on when an entry is handed out as well, because the list may become mixed
  // after the entry was made.
  if (args != nullptr && (flags_ & kMixed) != 0) args->flags |= kMixed;
  return args;
}

short ZrIdxTrees::SetOperator(short kind) {
  if (kind == kKindCompound) kind = kKindAnd;
  // Any operator other than and begins a new group: with kindMet_ at 0 the next range is appended
  // and not intersected with one from another operand.
  if (kind != kKindAnd) kindMet_ = 0;
  operator_ = kind;
  return kind;
}

// Files a range under its index. kindMet_ is 0 before the first range of a group, then the group's
// operator, and -1 once mixed; indexMet_ is -1 before the first range and -2 after several
// indexes. For "p and q" on one index p is appended with same 0, and q arrives with same 1 and is
// intersected with it.
int ZrIdxTrees::Add(ZrBucket* bucket, short index, char keyType, unsigned long keyLength, short kind,
                    ZrTreeBounds& range, uint8_t flag) {
  if (kind == kKindCompound) kind = kKindAnd;
  if (indexMet_ == -1) {
    indexMet_ = index;
  } else if (indexMet_ != index) {
    // After a group of another kind, an and range on a further index is not added at all; the
    // answer 0 is no error.
    if (kindMet_ != 0 && kindMet_ != kKindAnd && kind == kKindAnd) return 0;
    kindMet_ = -1;
    indexMet_ = -2;
    flags_ |= kMixed;
  }
  unsigned short same = 0;
  if (kindMet_ == 0) {
    kindMet_ = kind;
  } else if (kindMet_ == kind) {
    same = 1;
  } else if (kindMet_ != -1) {
    kindMet_ = -1;
    flags_ |= kMixed;
    // In strict mode an and range that meets a group of another kind is left out.
    if ((flags_ & kStrict) != 0 && kind == kKindAnd) return 0;
  }
  ZrIdxTreeArgs* args = nullptr;
  // There is one entry per index; a new index gets its own below.
  for (auto& held : args_)
    if (held->GetIndex() == index) args = held.get();
  if (args == nullptr) {
    std::unique_ptr<ZrIdxTreeArgs> made(new (std::nothrow) ZrIdxTreeArgs(bucket, index, keyType, keyLength));
    if (made == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    // The flag counts only when the entry is made; later calls for the same index do not alter it.
    if ((flag & 0x1) != 0) made->flags |= 0x1;
    args = made.get();
    args_.push_back(std::move(made));
  }
  Mark(args);
  return args->AddBounds(range, kind, same, types_);
}

// With `remove` set the entry leaves the list and the caller owns it. The following entries move
// down by one, so a caller that empties the list keeps asking for position 0. Without it the list
// stays the owner.
ZrIdxTreeArgs* ZrIdxTrees::Get(long i, unsigned short remove) {
  if (i < 0 || i >= GetNum()) return nullptr;
  ZrIdxTreeArgs* args = Mark(args_[static_cast<size_t>(i)].get());
  if (remove != 0) {
    // Released before the erase, which would otherwise delete the entry that is being returned.
    args_[static_cast<size_t>(i)].release();
    args_.erase(args_.begin() + i);
  }
  return args;
}

ZrIdxTreeArgs* ZrIdxTrees::Find(short index) {
  // The result still belongs to the list, and null means that no range was filed for the index.
  for (auto& held : args_)
    if (held->GetIndex() == index) return Mark(held.get());
  return nullptr;
}

// Walks the condition and files one range per comparison, with the innermost enclosing operator as
// its kind. Ranges are added from left to right, the order Add's grouping depends on.
int ZrQCollectBounds(ZrQTElem* condition, ZrIdxTrees& trees, ZrBucket* bucket, short index, char keyType,
                     unsigned long keyLength) {
  struct Collector : ZrQTApplier {
    ZrIdxTrees* trees;
    ZrBucket* bucket;
    short index;
    char keyType;
    unsigned long keyLength;
    // The bottom entry stands for "no operator", so back() is valid for a condition that is a
    // single comparison.
    std::vector<short> kinds{0};
    int Pre(ZrQTElem* e) override {
      if (ZrBoolOpElem* op = e->cast2ZrBoolOpElem()) {
        // The stack takes the kind as SetOperator returns it, so it holds the same form that Add
        // compares with.
        kinds.push_back(trees->SetOperator(static_cast<short>(op->kind)));
        return 0;
      }
      ZrTypeElem* typed = e->cast2ZrTypeElem();
      // Sort members and hidden elements do not restrict the keys and contribute no range.
      if (typed == nullptr || typed->cast2ZrSortElem() != nullptr || (e->flags & kZrElemHidden) != 0) return 0;
      // Of a compound index only the first component bounds the keys; the
      // later ones are tested on their part of each key in that range.
      if (e->parent != nullptr && e->parent->kind == kZrKindCompound && e->keyPart > 0) return 0;
      const ZrIdxBounds& own = typed->bounds;
      ZrTreeBounds range;
      const uint16_t relations = typed->Relations();
      // A kind recorded with the bound comes first. Otherwise it follows from the relation, with
      // the less bit taken out for the lower side and the greater bit for the upper side.
      const uint16_t lowerKind =
          own.lowerKind != 0 ? own.lowerKind : static_cast<uint16_t>(relations & ~ZR_BOUND_KIND_LESS);
      const uint16_t upperKind =
          own.upperKind != 0 ? own.upperKind : static_cast<uint16_t>(relations & ~ZR_BOUND_KIND_GREATER);
      if (range.SetLower(own.lower, own.lowerLength, lowerKind) != 0 ||
          range.SetUpper(own.upper, own.upperLength, upperKind) != 0)
        return ERR_ZR_OUT_OF_MEMORY;
      // The inclusive marks are taken only from bounds that exist; an open side keeps its default.
      if (own.lower != nullptr) range.lowerInclusive = own.lowerInclusive;
      if (own.upper != nullptr) range.upperInclusive = own.upperInclusive;
      if (own.lower == nullptr && own.upper == nullptr && typed->key != nullptr) {
        // Without bounds from the index's estimate the key of the value
        // bounds the side its relation opens: the value's own key, not the
        // zeros after it in the buffer, which as the next components of a
        // compound key would end the range before every key that goes on
        // beyond the value (the scan compares a shorter bound as a prefix).
        const uint32_t length = typed->valueKeyLength != 0 ? typed->valueKeyLength : typed->keyLength;
        const uint16_t inclusive = relations & ZR_BOUND_KIND_INCLUSIVE;
        const bool greater = (relations & ZR_BOUND_KIND_GREATER) != 0;
        const bool less = (relations & ZR_BOUND_KIND_LESS) != 0;
        // Equality bounds both sides with the same key, greater only the lower side and less only
        // the upper. An inequality sets neither, because its values lie on both sides of the key.
        int set = 0;
        if (relations == ZR_BOUND_KIND_INCLUSIVE || (greater && !less))
          set = range.SetLower(typed->key, length,
                               static_cast<uint16_t>(ZR_BOUND_KIND_GREATER | inclusive));
        if (set == 0 && (relations == ZR_BOUND_KIND_INCLUSIVE || (less && !greater)))
          set = range.SetUpper(typed->key, length, static_cast<uint16_t>(ZR_BOUND_KIND_LESS | inclusive));
        if (set != 0) return ERR_ZR_OUT_OF_MEMORY;
      }
      // The range remembers its element, which AddBounds needs for embedded paths and for the
      // estimate.
      range.element = e;
      // A range without any bound is filed too; below an or it stands for an operand that the
      // index cannot narrow.
      return trees->Add(bucket, index, keyType, keyLength, kinds.back(), range, 0);
    }
    int Post(ZrQTElem* e) override {
      if (e->cast2ZrBoolOpElem() != nullptr) {
        // Leaving an operator brings its outer one back, so that comparisons which follow are
        // grouped under the right kind.
        kinds.pop_back();
        trees->SetOperator(kinds.back());
      }
      return 0;
    }
  } collector;
  collector.trees = &trees;
  collector.bucket = bucket;
  collector.index = index;
  collector.keyType = keyType;
  collector.keyLength = keyLength;
  return collector.Apply(condition);
}

// ---------------------------------------------------------------- derived classes

void ZrDerivedList::Add(const ZrClassId& classId) { answers_[classId.number] = 1; }

// Storing in the map may throw for lack of memory; the exception becomes an error code here and
// does not reach the callers.
int ZrDerivedList::Enter(uint32_t number, uint16_t answer) {
  try {
    answers_[number] = answer;
  } catch (...) {
    return ERR_ZR_DERIVED_ENTRY;
  }
  return 0;
}

int ZrDerivedList::BuildDerivedClassesFrom(ZrMetaClass* meta) {
  if (meta == nullptr) return ERR_ZR_DERIVED_ENTRY;
  // The first class given becomes the root that IsDerivedFrom answers for. Later calls, among them
  // those of the recursion below, only enter further classes, so another root needs Clear first.
  if (!hasRoot_) {
    root_ = meta;
    // References carry the database's class numbers: under a master its
    // unique ones, which only the master resolves.
    dict_ = meta->GetDictionary() != nullptr ? meta->GetDictionary()->GetDictionary() : nullptr;
    rootNumber_ = meta->GetDatabaseClassId().number;
    hasRoot_ = true;
  }
  return Enter(meta->GetDatabaseClassId().number, 1);
}

// Enters the class and then, depth first, those derived from it. The class is entered before its
// descendants are visited, which lets the test on answers_ end repeated paths.
int ZrDerivedList::BuildCompleteDerivedClassesFrom(ZrMetaClass* meta) {
  int result = BuildDerivedClassesFrom(meta);
  if (result < 0) return result;
  for (long i = 0;; ++i) {
    ZrMetaTypeHandle* handle = nullptr;
    result = meta->GetDerived(handle, i);
    // The end of the enumeration is the success exit, for a class without descendants as well.
    if (result == ERR_ZR_END_OF_LIST || (result >= 0 && handle == nullptr)) return 0;
    if (result < 0) return result;
    int error = 0;
    ZrMetaType* loaded = handle->GetClassPtr(error, 0);
    ZrMetaClass* derived = loaded != nullptr ? loaded->Cast2ZrMetaClass() : nullptr;
    if (error < 0) return error;
    // If D derives from both B and C, it is entered on the way through B and passed over at C. A
    // type that is not a class is skipped too.
    if (derived == nullptr || answers_.count(derived->GetDatabaseClassId().number) != 0) continue;
    result = BuildCompleteDerivedClassesFrom(derived);
    if (result < 0) return result;
  }
}

// Asks the cheapest source first: the root's number, then the known answers, then the dictionary.
// Negative answers are remembered as well, so a class is looked up at most once when its answer
// can be stored.
unsigned short ZrDerivedList::IsDerivedFrom(const ZrClassId& classId) const {
  if (hasRoot_ && classId.number == rootNumber_) return 1;
  auto held = answers_.find(classId.number);
  if (held != answers_.end()) return held->second;
  if (dict_ == nullptr || root_ == nullptr) return 0;
  ZrMetaType* desc = nullptr;
  // An unknown class answers 0 without being remembered, so a later call asks the dictionary
  // again.
  if (dict_->FindDesc(desc, classId) != 0 || desc == nullptr || desc->Cast2ZrMetaClass() == nullptr) return 0;
  ZrClassId rootId = root_->GetDatabaseClassId();
  const uint16_t answer = desc->Cast2ZrMetaClass()->IsDerivedFrom(rootId, 0) > 0 ? 1 : 0;
  try {
    // A failed store only costs another lookup later; the answer itself is known, so the exception
    // is swallowed.
    answers_[classId.number] = answer;
  } catch (...) {
  }
  return answer;
}

void ZrDerivedList::Clear() {
  // Answers hold for one root only, so they go together with it. The next build call then sets a
  // new root and dictionary.
  answers_.clear();
  root_ = nullptr;
  dict_ = nullptr;
  hasRoot_ = false;
  rootNumber_ = 0;
}

// ---------------------------------------------------------------- guard

namespace {

// The build guard of processes with one kernel section.
std::recursive_mutex& BuildMutex() {
  // Recursive, so a thread that builds a tree while it already holds a guard does not block
  // itself. As a local static it is constructed on first use.
  static std::recursive_mutex mutex;
  return mutex;
}

}  // namespace

ZrQBuildGuard::ZrQBuildGuard(ZrThreadMgr* manager) : manager_(manager) { Take(); }

ZrQBuildGuard::ZrQBuildGuard() : manager_(ZrRoot::ThreadMgr()) { Take(); }

// There are three cases: a manager with a single kernel section, a manager with separate sections,
// and no manager. own_ records that the mutex was taken, which is what the destructor goes by.
void ZrQBuildGuard::Take() {
  if (manager_ != nullptr && manager_->HasOneCS() != 0) {
    // Never wait for the guard while holding the kernel section.
    manager_->EndCriticalSection(ZrThreadMgr::ZrCSBuildQTree, "ZrQBuildGuard");
    // The order is mutex first, kernel section second. Waiting here with the section held could
    // block the mutex's owner when it wants the section back. The section must be held on entry,
    // since it is ended before it is begun again.
    BuildMutex().lock();
    own_ = true;
    manager_->BeginCriticalSection(ZrThreadMgr::ZrCSBuildQTree, "ZrQBuildGuard");
    return;
  }
  // With separate sections the build section itself is the guard. own_ is not set, so the
  // destructor ends that section.
  if (manager_ != nullptr) {
    manager_->BeginCriticalSection(ZrThreadMgr::ZrCSBuildQTree, "ZrQBuildGuard");
    return;
  }
  // Without a thread manager the process-wide mutex alone keeps builders apart.
  BuildMutex().lock();
  own_ = true;
}

ZrQBuildGuard::~ZrQBuildGuard() {
  // In the case of one kernel section just the mutex is given back; the section stays held, as it
  // was when the guard was made.
  if (own_) {
    BuildMutex().unlock();
    return;
  }
  if (manager_ != nullptr) manager_->EndCriticalSection(ZrThreadMgr::ZrCSBuildQTree, "ZrQBuildGuard");
}
