// The condition tree: building each element from the prefix stream (with
// the depth limit, the negation rules and the sort-member checks of the
// boolean operators), ordering the operands and estimating them, writing
// a tree back into a stream, and planning it against the bucket of the
// class.
#include "zrqtree.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "zrassert.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrconfiglookup.h"
#include "zrgenquery.h"
#include "zrimage.h"
#include "zrindexmp.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrparset.h"
#include "zrqbucket.h"
#include "zrquerycodes.h"
#include "zrquerytypes.h"
#include "zrtypemgr.h"

namespace {

// The default is also the upper bound: 0x8000 is 32768, and ZrQueryDepthLimit clamps what the
// configuration says between 100 and this value.
constexpr uint32_t kDepthDefault = 0x8000;
constexpr uint32_t kDepthMinimum = 100;
constexpr char kTypeString = 11;
constexpr char kTypeSeal = 39;
const char* const kFullTextService = "verity";

// The limit read last, or -1 while none has been read. It is atomic because threads may ask for it
// at the same time; two that both find -1 each read the configuration and store what they got.
std::atomic<int64_t> depthLimit{-1};

// Without a class a null base is handed on, so a tree without class context still goes through the
// same lookup.
ZrTypeMgr* TypesOf(ZrMetaClass* meta) { return ZrQueryTypeMgr(meta != nullptr ? meta->GetBase() : nullptr); }

// Null answers three cases alike: no handle, the "no type" sentinel handle, and a type that is not
// a class. Callers need one null check.
ZrMetaClass* ClassOf(ZrMetaTypeHandle* handle) {
  if (handle == nullptr || handle == &ZrNoMetaTypeHandle) return nullptr;
  ZrMetaType* desc = handle->GetClassDesc();
  return desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr;
}

// The id queries name the class by: the one its database knows it by (a
// master's unique id).
const ZrClassId& IdOf(ZrMetaClass* cls) {
  return cls->GetOwnHandle() != nullptr ? cls->GetOwnHandle()->GetDescId() : cls->GetClassId();
}

// The class `id` among `meta` and its bases, else from the dictionary (the
// master of a sub-dictionary, which knows the unique ids).
ZrMetaClass* FindClass(ZrMetaClass* meta, const ZrClassId& id, int depth = 0) {
  // The bound of 64 levels ends the recursion even if the bases of a damaged dictionary lead back
  // to the class itself.
  if (meta == nullptr || depth > 64) return nullptr;
  // Number and version must both agree; the same class in another version is passed over and the
  // search goes on into the bases.
  if (IdOf(meta).number == id.number && IdOf(meta).version == id.version) return meta;
  const uint32_t bases = meta->GetNumInherit();
  for (uint32_t i = 0; i < bases; ++i) {
    ZrInherit* inherit = nullptr;
    // A base that cannot be read is skipped, not reported, so the search still covers the
    // remaining bases.
    if (meta->GetInherit(inherit, static_cast<long>(i), ZrSTART) < 0 || inherit == nullptr) continue;
    if (ZrMetaClass* found = FindClass(ClassOf(inherit->GetBaseHandle()), id, depth + 1)) return found;
  }
  // Asked at the outermost level alone, after the whole base hierarchy has failed. Without the
  // depth test each base visited on the way would search its dictionary before its siblings were
  // tried.
  if (depth == 0 && meta->GetDictionary() != nullptr) {
    ZrMetaType* desc = nullptr;
    if (meta->GetDictionary()->GetDictionary()->FindDesc(desc, id) == 0 && desc != nullptr)
      return desc->Cast2ZrMetaClass();
  }
  return nullptr;
}

bool IsSort(const ZrQTElem* e) { return e != nullptr && e->kind == kZrKindSort; }

// The stored length of an empty value of a type.
int32_t EmptyStoredLength(ZrTypeMgr* types, char type) {
  // Measured on a value made for the purpose, in the native stored format, and released again. The
  // sort elements add or subtract this length when they turn a character limit into a stored
  // length; 0 is returned if no value can be made.
  void* empty = types->Create(type, 1);
  if (empty == nullptr) return 0;
  const int32_t length = static_cast<int32_t>(types->DiskLenGet(type, empty, kZrFormatNative, 1, kZrFormatInMemory));
  types->Delete(type, empty, 1);
  return length;
}

}  // namespace

// Reads the configuration once and answers from the cached value afterwards. A missing
// configuration or entry gives 32768. Values outside the range are moved to its edge: 50 becomes
// 100, 40000 becomes 32768.
uint32_t ZrQueryDepthLimit() {
  int64_t limit = depthLimit.load();
  if (limit >= 0) return static_cast<uint32_t>(limit);
  int32_t value = static_cast<int32_t>(kDepthDefault);
  ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
  if (config == nullptr || config->Get("queryDepthLimit", value, nullptr) != 0) value = kDepthDefault;
  if (value < static_cast<int32_t>(kDepthMinimum)) value = kDepthMinimum;
  if (value > static_cast<int32_t>(kDepthDefault)) value = kDepthDefault;
  depthLimit.store(value);
  return static_cast<uint32_t>(value);
}

// Brings back the "not read yet" state, so that the next ZrQueryDepthLimit reads the configuration
// again. Trees that are already built are not checked anew.
void ZrResetQueryDepthLimit() { depthLimit.store(-1); }

// ---------------------------------------------------------------- base elements

int ZrQTree::Match(ZrQueryComparison*, void*) { return ERR_ZR_NOT_IMPLEMENTED; }
// The text comes from PrintText, which the element classes override, and is appended to what the
// string already holds.
void ZrQTree::Print(ZrString& out, uint32_t flags) const {
  std::string text;
  PrintText(text, flags);
  // Only what the string can hold (with its terminator).
  const size_t most = kZrStringMaxSize - 1u;
  const size_t room = out.Len() < most ? most - out.Len() : 0;
  // Text that does not fit is cut off without an error; if the string is already full, room is 0
  // and nothing is appended.
  if (text.size() > room) text.resize(room);
  out += ZrString(text.c_str());
}
void ZrQTree::PrintText(std::string&, uint32_t) const {}

// Tree nodes that are not elements carry no flags, so the call does nothing for them.
void ZrQTree::Hide(int hide) {
  ZrQTElem* element = cast2ZrQTElem();
  if (element == nullptr) return;
  if (hide != 0) element->flags |= kZrElemHidden;
  else element->flags &= ~kZrElemHidden;
}

ZrQTElem::ZrQTElem(uint16_t elementKind, float initial) : estimate(initial), kind(elementKind) {}

// The plan node outlives the element unless the element owns it. In that case it is deleted here;
// otherwise the node's back pointer is cleared, since it would lead to freed memory. A node whose
// condition has meanwhile been set to another element is left as it is.
ZrQTElem::~ZrQTElem() {
  if (planElem == nullptr) return;
  if ((flags & kZrElemOwnsPlan) != 0) {
    delete planElem;
  } else if (planElem->condition == this) {
    planElem->condition = nullptr;
  }
  planElem = nullptr;
}

void ZrQTElem::SetCovered(unsigned short covered) {
  if (covered != 0)
    flags |= kZrElemCovered;
  else
    flags &= ~kZrElemCovered;
}

// Elements without a plan of their own report success and keep the estimate they were built with.
int ZrQTElem::Plan(ZrBase*, ZrQPTask*, unsigned short, ZrIndexMP*, ZrQueryBucket*) { return 0; }

// The class is reached through the index of the plan node. Null means there is no node yet, the
// node is of another kind, or it has no index or class.
ZrMetaPersClass* ZrQTElem::GetMetaClass() {
  ZrQPNode* node = planElem != nullptr ? planElem->cast2ZrQPNode() : nullptr;
  if (node == nullptr || node->index == nullptr || node->index->GetClass() == nullptr) return nullptr;
  return node->index->GetClass()->Cast2ZrMetaPersClass();
}

void ZrQTElem::SetFlag4(unsigned short set) {
  if (set != 0)
    flags |= kZrElemFlag4;
  else
    flags &= ~kZrElemFlag4;
}

// A plain element clears the bit. The operators and sub-queries override this and derive the bit
// from what lies below them.
void ZrQTElem::MarkSortTree() { flags &= ~kZrElemSortTree; }

// A condition that is true for every object selects the whole extent, so the estimate is the
// object count. Without a task, or when only an estimate is asked for, the present value stays.
int ZrTrueElem::Plan(ZrBase*, ZrQPTask* task, unsigned short estimateOnly, ZrIndexMP*, ZrQueryBucket* bucket) {
  if (task == nullptr || estimateOnly != 0) return 0;
  // The bucket of the task goes before the one passed in, the same preference PlanContext has.
  ZrQueryBucket* counted = task->bucket != nullptr ? task->bucket : bucket;
  if (counted == nullptr) return 0;
  int error = 0;
  const uint32_t objects = counted->CountObjects(error);
  if (error < 0) return error;
  estimate = static_cast<float>(objects);
  return 0;
}

// ---------------------------------------------------------------- boolean operators

ZrBoolOpElem::~ZrBoolOpElem() {
  // An operator owns its operands, so deleting the root deletes the whole tree. An operand that is
  // to survive must be taken out first with one of the replace methods.
  delete left;
  delete right;
}

// Links both directions, parent to operand and back. Operands that were set before are
// overwritten, not deleted; the caller must still hold them or pass them in again, as BuildQTElem
// does with the left one.
void ZrBoolOpElem::SetOperands(ZrQTElem* leftOperand, ZrQTElem* rightOperand) {
  left = leftOperand;
  right = rightOperand;
  if (left != nullptr) left->parent = this;
  if (right != nullptr) right->parent = this;
}

// Writes prefix order: the operator, then the left and the right operand, each recursively. The
// operands appear in their present order, which Reorder may have changed since the tree was read.
// Any result other than 0, a warning included, ends the writing.
int ZrBoolOpElem::ToQuery(ZrQuery* query) {
  unsigned char op = kZrQueryAnd;
  if (kind == kZrKindOr) op = kZrQueryOr;
  if (kind == kZrKindXor) op = kZrQueryXor;
  if (kind == kZrKindNXor) op = kZrQueryNxor;
  int result = query->SetBoolOp(op);
  if (result == 0 && left != nullptr) result = left->ToQuery(query);
  if (result == 0 && right != nullptr) result = right->ToQuery(query);
  return result;
}

// Hands the value down the right side and clears the flag on the left. In (A and B) and C with set
// 1, C receives 1 while A and B receive 0, so at most the last leaf in order carries it.
void ZrBoolOpElem::SetFlag4(unsigned short set) {
  if (left != nullptr) left->SetFlag4(0);
  if (right != nullptr) right->SetFlag4(set);
}

// The operands go first because this element's bit is computed from theirs. An and or an or is a
// sort tree if both operands are; with an xor, an nxor or a missing operand the bit is cleared.
void ZrBoolOpElem::MarkSortTree() {
  if (left != nullptr) left->MarkSortTree();
  if (right != nullptr) right->MarkSortTree();
  const bool all = (kind == kZrKindAnd || kind == kZrKindOr) && left != nullptr && right != nullptr &&
                   (left->flags & kZrElemSortTree) != 0 && (right->flags & kZrElemSortTree) != 0;
  if (all)
    flags |= kZrElemSortTree;
  else
    flags &= ~kZrElemSortTree;
}

// Brings the operands into the order in which they are best evaluated and derives the element's
// own index flag and estimate from them. An incomplete operator is left alone, and so is one with
// a key part, whose place in a compound index must not change.
void ZrBoolOpElem::Reorder(unsigned short deep) {
  if (left == nullptr || right == nullptr || keyPart != -1) return;
  const bool andOp = kind == kZrKindAnd;
  const bool orOp = kind == kZrKindOr;
  // 1. Sort elements go right.
  if (IsSort(left) && !IsSort(right)) {
    ZrQTElem* moved = left;
    left = right;
    right = moved;
  } else if (!IsSort(right)) {
    // 2. Nested operators first, then indexed operands left, then by estimate.
    if (deep != 0) {
      // The index flags and estimates of nested operators feed the comparison below, so they must
      // be settled first. The tree of a sub-query is ordered as well, if an operator is its root.
      for (ZrQTElem* operand : {left, right}) {
        if (ZrBoolOpElem* nested = operand->cast2ZrBoolOpElem()) nested->Reorder(deep);
        if (ZrSubClassElem* sub = operand->cast2ZrSubClassElem())
          if (sub->subTree != nullptr)
            if (ZrBoolOpElem* nested = sub->subTree->cast2ZrBoolOpElem()) nested->Reorder(deep);
      }
    }
    // An indexed operand outranks an unindexed one whatever the estimates say; the estimates
    // decide between two operands that are alike in this.
    const bool leftIndexed = (left->flags & kZrElemIndexed) != 0;
    const bool rightIndexed = (right->flags & kZrElemIndexed) != 0;
    bool swap = false;
    if (leftIndexed == rightIndexed) {
      // An and puts the smaller operand left: with 500 on the left and 20 on the right they change
      // places. An or does the opposite and puts the larger one left. Equal estimates leave the
      // order as it is.
      if (andOp) swap = right->estimate < left->estimate;
      if (orOp) swap = right->estimate > left->estimate;
    } else {
      // Exactly one operand has an index here. It belongs on the left, so a swap is needed when it
      // is the right one.
      swap = rightIndexed;
    }
    if (swap) {
      ZrQTElem* moved = left;
      left = right;
      right = moved;
    }
  }
  // 3. Flag 0x1 and estimate.
  if (andOp) {
    // Objects that pass an and must pass the left operand, so its index and estimate stand for the
    // whole. With 20 on the left and 500 on the right the and is estimated at 20.
    flags = (flags & ~kZrElemIndexed) | (left->flags & kZrElemIndexed);
    estimate = left->estimate;
  } else if (orOp) {
    // One unindexed operand is enough to lose the flag for an or: objects that match just that
    // operand could not be found through the other one's index.
    const bool both = (left->flags & kZrElemIndexed) != 0 && (right->flags & kZrElemIndexed) != 0;
    flags = both ? (flags | kZrElemIndexed) : (flags & ~kZrElemIndexed);
    // The right operand counts three quarters: 400 on the left and 100 on the right give 475.
    estimate = 0.75f * right->estimate + left->estimate;
  } else {
    // Xor and nxor are not searched through an index, so the flag is cleared and the estimates are
    // simply added.
    flags &= ~kZrElemIndexed;
    estimate = left->estimate + right->estimate;
  }
}

// Puts an operand in the place of `old` and returns the one taken out, which then belongs to the
// caller and still has its old parent pointer. `old` must be one of the two operands, since
// anything other than the left one is taken for the right.
ZrQTElem* ZrBoolOpElem::ReplaceOperand(ZrQTElem* operand, ZrQTElem* old) {
  ZrQTElem* replaced;
  if (old == left) {
    replaced = left;
    left = operand;
  } else {
    replaced = right;
    right = operand;
  }
  if (operand != nullptr) operand->parent = this;
  return replaced;
}

// Here `old` stays and the operand opposite to it is replaced and returned. With A on the left and
// B on the right, passing X and A leaves A and X and returns B.
ZrQTElem* ZrBoolOpElem::ReplaceOperandSwapped(ZrQTElem* operand, ZrQTElem* old) {
  ZrQTElem* replaced;
  if (old == left) {
    replaced = right;
    right = operand;
  } else {
    replaced = left;
    left = operand;
  }
  if (operand != nullptr) operand->parent = this;
  return replaced;
}

// Null says that the element passed in is not an operand of this operator.
ZrQTElem* ZrBoolOpElem::GetOtherOperand(ZrQTElem* operand) const {
  if (operand == left) return right;
  if (operand == right) return left;
  return nullptr;
}

// Plans both operands before ordering them, because planning sets the index flags and estimates
// that Reorder compares. A failing left operand keeps the right one from being planned.
int ZrBoolOpElem::Plan(ZrBase* base, ZrQPTask* task, unsigned short estimateOnly, ZrIndexMP* candidate,
                       ZrQueryBucket* bucket) {
  int result = left != nullptr ? left->Plan(base, task, estimateOnly, candidate, bucket) : 0;
  if (result >= 0 && right != nullptr) result = right->Plan(base, task, estimateOnly, candidate, bucket);
  if (result < 0) return result;
  // Taken over before the reordering, thus from the operand that stands on the left at this
  // moment.
  if (left != nullptr) keyPart = left->keyPart;
  const int16_t kept = keyPart;
  // Reorder refuses an element that has a key part, so the part is set to -1 for the call and put
  // back afterwards. The shallow call is enough, since nested operators have ordered themselves in
  // their own Plan.
  keyPart = -1;
  Reorder(0);
  keyPart = kept;
  return result;
}

// ---------------------------------------------------------------- member elements

void ZrMemberElem::SetQuantifier(uint32_t count, uint16_t mode) {
  // Keeps the low four bits and bit 0x8000 of the mode, the same bits that a comparison operator
  // keeps.
  quantMode = mode & 0x800f;
  quantCount = count;
  // Without a mode the count has no meaning; 1 gives such elements one uniform value.
  if (quantMode == 0) quantCount = 1;
  // Mode 4 or 6 with count 0 is rewritten as mode 5 with count 1. That is the one quantifier
  // PlanTyped accepts from an index without a check on each object.
  if ((quantMode == 4 || quantMode == 6) && quantCount == 0) {
    quantMode = 5;
    quantCount = 1;
  }
}

// Finds the member by class id and number. Success does not promise a member: if the class is
// unknown the result is 0 and `member` keeps its value, so users have to test it.
int ZrMemberElem::ResolveMember() {
  ZrMetaClass* cls = FindClass(meta, classId);
  if (cls == nullptr) return 0;  // planning reports the missing class
  // The number comes out of the query stream and is checked against the class before it is used as
  // a position.
  if (memberNumber >= cls->GetNumMember()) return ERR_ZR_QUERY_MEMBER_RANGE;
  ZrMember* found = nullptr;
  if (cls->GetMember(found, memberNumber, ZrSTART) < 0 || found == nullptr) return ERR_ZR_QUERY_MEMBER_RANGE;
  member = found;
  return 0;
}

// Makes the plan node of this element and puts it into the task. The element does not set its
// owning flag, so its destructor merely detaches the node. A weight of 0 keeps the one the node
// was constructed with.
int ZrMemberElem::CreateNode(ZrQPTask* task, ZrQueryBucket* bucket, uint16_t weight) {
  if (task == nullptr) {
    ZARN_assert("pQPTask", "src\\qtree", __LINE__);
    return ERR_ZR_ILLEGAL_CALL;
  }
  ZrQueryBucket* searched = bucket != nullptr ? bucket : task->bucket;
  auto* node = new (std::nothrow) ZrQPNode(task, this, searched, index);
  if (node == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  // Numbers are given out by the plan; a task that belongs to none leaves the node's number as
  // constructed.
  if (task->plan != nullptr) node->number = task->plan->NextNodeNumber();
  if (weight != 0) node->weight = weight;
  task->InsertNodeAfter(node, nullptr);
  planElem = node;
  return 0;
}

// Settles which class and which bucket the planning works with. Callers must preset both to null,
// as one successful path returns before the bucket is set.
int ZrMemberElem::PlanContext(ZrQPTask* task, ZrQueryBucket* given, ZrMetaPersClass*& cls, ZrQueryBucket*& bucket) {
  ZrMetaClass* found = FindClass(meta, classId);
  cls = found != nullptr ? found->Cast2ZrMetaPersClass() : nullptr;
  // If the id leads to no persistent class, the class the tree was built for takes its place.
  if (cls == nullptr && meta != nullptr) cls = meta->Cast2ZrMetaPersClass();
  // The member is known although its class is not a persistent one: this succeeds with no class
  // and no bucket, and the callers then count 0 objects and look for no index.
  if (cls == nullptr && member != nullptr) return 0;
  if (cls == nullptr && meta == nullptr && member == nullptr) {
    // A tree built without class context (the sub-tree over a set of basic
    // values compares the values themselves): counts only.
  } else if (cls == nullptr) {
    return ERR_ZR_NO_CLASS;
  }
  bucket = task != nullptr && task->bucket != nullptr ? task->bucket : given;
  return 0;
}

// Inside an embedded sub-query an index fits if its path leads through the very member the
// sub-query is about. An index over home.city must not serve a condition on work.city, although
// both end in the same member of the same class.
void ZrMemberElem::CheckEmbeddedParent() {
  if (index == nullptr || parent == nullptr) return;
  ZrSubClassElem* sub = parent->cast2ZrSubClassElem();
  if (sub == nullptr || (sub->flags & kZrElemEmbedded) == 0) return;
  ZrIndexMP* path = index->GetParent();
  if (path == nullptr || path->GetMember() != sub->member) index = nullptr;
}

// Common planning of comparisons and sort members: choose an index, build the key, estimate the
// hits and create the plan node. `relations` holds the comparison's relation bits; a sort passes 0
// and sets `sort`.
int ZrMemberElem::PlanTyped(ZrBase*, ZrQPTask* task, unsigned short estimateOnly, ZrQueryBucket* given,
                            unsigned short relations, bool sort) {
  ZrMetaPersClass* cls = nullptr;
  ZrQueryBucket* bucket = nullptr;
  int result = PlanContext(task, given, cls, bucket);
  if (result < 0) return result;
  // When only an estimate is wanted, the context check is all that happens; index, node and the
  // present estimate are left untouched.
  if (estimateOnly != 0) return 0;
  const bool ranged = (relations & 6) != 0;
  int error = 0;
  const uint32_t objects = bucket != nullptr ? bucket->CountObjects(error) : 0;
  if (error < 0) return error;
  // Without an index a comparison with relation bit 2 or 4 is taken to hit all objects, and any
  // other one a hundredth of them. For 5000 objects that is 5000 or 50.
  const float withoutIndex = ranged ? static_cast<float>(objects) : static_cast<float>(objects) / 100.0f;
  if (task == nullptr) {
    estimate = withoutIndex;
    if (sort) estimate *= 100.0f;
    return 0;
  }
  // 1. The index: the element's own, else the bucket's for the member.
  const bool hadIndex = index != nullptr;
  ZrIndexMP* found = index;
  const bool classIndexed = bucket != nullptr && bucket->HasIndexes(cls) != 0;
  if (found == nullptr && classIndexed) {
    result = bucket->FindIndexForMember(cls, found, member, ZrString(""));
    // ERR_ZR_NOT_ALLOWED is no reason to give up the query: the element goes on without an index.
    // Other errors end the planning.
    if (result < 0 && result != ERR_ZR_NOT_ALLOWED) return result;
    if (result < 0) found = nullptr;
  }
  // A sort through a code set needs an index that compares through one.
  if (sort && found != nullptr && (flags & kZrElemCheck) != 0 && bucket->UsesCodeSet(found) == 0) found = nullptr;
  // 3. Whether the element takes it.
  // A comparison that keeps its negation (a quantifier, or bit 0x8000)
  // selects the objects outside the range the index would search: it is
  // checked on the objects instead.
  if (!hadIndex && found != nullptr) {
    // A sort takes any index that was found. A comparison declines if its relation bits are
    // exactly 6 or if it still carries a negation. An index that was set on the element beforehand
    // does not pass through this test.
    bool takes = sort || ((relations & 7) != 6 && negated == 0);
    if (takes) SetIndex(found);
  }
  // Must come after the choice and before the key is made, as it may take the index away again.
  CheckEmbeddedParent();
  // 2. A comparison with a value gets its key buffer.
  if (ZrTypeElem* typed = cast2ZrTypeElem(); typed != nullptr && !sort && index != nullptr) {
    // The format and width of the key depend on the index, so the key is made anew for the index
    // just settled.
    result = typed->MakeKey(bucket);
    if (result < 0) return result;
  }
  // 4. and 5. The estimate, through the index when there is one.
  bool used = false;
  if (index != nullptr && bucket != nullptr) {
    if (ZrTypeElem* typed = cast2ZrTypeElem(); typed != nullptr && !sort) {
      float counted = 0.0f;
      unsigned short op = static_cast<unsigned short>(typed->op | typed->options);
      result = bucket->SearchIndex(index, typed->type, op, typed->key, typed->count, counted);
      // An index that cannot serve the search, or that the user may not read, is dropped without
      // an error. `used` stays false and the estimate for a search without index applies.
      if (result == ERR_ZR_QUERY_INDEX_UNUSABLE || result == ERR_ZR_QUERY_NO_PERMISSION) {
        SetIndex(nullptr);
      } else if (result < 0) {
        return result;
      } else {
        // The word used for the search also holds the option bits; they are masked out before it
        // goes back into the operator.
        typed->op = op & 0x800f;
        estimate = counted;
        used = true;
      }
    } else {
      int countError = 0;
      // A sort has no value to search for, so it is estimated from the number of index entries. If
      // they cannot be counted the index is dropped.
      const uint32_t entries = bucket->GetIndexCount(index, countError);
      if (countError < 0) {
        SetIndex(nullptr);
      } else {
        estimate = ranged ? static_cast<float>(entries) : static_cast<float>(entries) / 100.0f;
        used = true;
      }
    }
  }
  if (used) {
    // The index finds single values and cannot count how many elements of an object match. With a
    // quantifier other than mode 5 and count 1 each hit must be checked on the object, so the task
    // changes from filtering to checking each one.
    if (quantMode != 0 && !(quantCount == 1 && quantMode == 5)) {
      flags |= kZrElemCheck;
      task->flags = static_cast<uint16_t>((task->flags | kZrPlanCheckEach) & ~kZrPlanFilter);
    }
    flags |= kZrElemIndexed;
    // The first indexed element becomes the representative, both of the task's condition and of
    // itself; one that is already set is kept.
    if (task->condition != nullptr && task->condition->cast2ZrMemberElem() != nullptr &&
        task->condition->cast2ZrMemberElem()->representative == nullptr)
      task->condition->cast2ZrMemberElem()->representative = this;
    if (representative == nullptr) representative = this;
  } else {
    estimate = withoutIndex;
  }
  // 6. A node for an indexed element outside compound indexes.
  if (index != nullptr && keyPart == -1 && planElem == nullptr) {
    // The parts of a compound index are skipped, since they have a key part. The test of planElem
    // keeps a second planning from adding another node.
    result = CreateNode(task, bucket, 0);
    if (result < 0) return result;
  }
  // 7.
  if (sort) estimate *= 100.0f;
  return 0;
}

// ---------------------------------------------------------------- comparisons

ZrTypeElem::~ZrTypeElem() {
  // The loaded value must go back to the type manager with the type and count it was created with.
  // The image belongs to the element too, also when it came from the query.
  if (loaded != nullptr && types != nullptr) types->Delete(type, loaded, count);
  delete[] image;
  delete[] key;
}

// A nonzero width says that the index is a component of a compound one; any other index, or none,
// gives 0.
uint32_t ZrQComponentWidth(ZrIndexMP* index) {
  ZrIndexMP* parent = index != nullptr ? index->GetParent() : nullptr;
  return parent != nullptr && parent->cast2ZrIndexCompoundMP() != nullptr ? index->GetKeyLength() : 0;
}

// Translates the loaded value into the key format of the index. The old key is dropped first, so
// every early return leaves no key and both lengths at 0. No value, index, bucket or type manager
// is not an error.
int ZrTypeElem::MakeKey(ZrQueryBucket* bucket) {
  delete[] key;
  key = nullptr;
  keyLength = valueKeyLength = 0;
  if (loaded == nullptr || types == nullptr || index == nullptr || bucket == nullptr) return 0;
  const unsigned char format = bucket->UsesCodeSet(index) != 0 ? kZrKeyFormatCodeSet : kZrKeyFormat;
  uint32_t length = types->DiskLenGet(type, loaded, format, count, kZrFormatInMemory);
  // A component of a compound index holds its part of the key, as wide as
  // the component's keys: a key of that width is compared with that part.
  const uint32_t component = ZrQComponentWidth(index);
  // `own` is what the value itself fills, `length` what is allocated. A value of 6 bytes with a
  // maximum key of 20 gives own 6 and length 20. A value of 30 gives own 20, and length 30 for a
  // plain index but 20 for a component.
  const uint32_t indexLength = component != 0 ? component : bucket->GetMaxKeyLength(index);
  const uint32_t own = indexLength != 0 && indexLength < length ? indexLength : length;
  if (component != 0 || indexLength > length) length = indexLength;
  if (length == 0) return 0;
  key = new (std::nothrow) unsigned char[length];
  if (key == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  // The part beyond the value must have a defined content, because keys are compared over their
  // whole width.
  std::memset(key, 0, length);
  types->Translate(type, key, format, length, loaded, kZrFormatInMemory, types->MemLenGet(type, count), count);
  keyLength = length;
  valueKeyLength = own;
  return 0;
}

// Bounds hold for one index, so any change, even from none to one, empties them by destroying and
// rebuilding the object in place. Setting the same index again keeps them.
void ZrTypeElem::SetIndex(ZrIndexMP* chosen) {
  if (chosen != index) {
    bounds.~ZrIdxBounds();
    new (&bounds) ZrIdxBounds();
  }
  index = chosen;
}

// Takes a comparison out of the stream: the value, the operator and the quantifier, then the
// member and the loaded form of the value. `negated` must be set before the call because it may be
// folded into the operator here.
int ZrTypeElem::Read(ZrQuery* query) {
  void* value = nullptr;
  unsigned short compare = 0;
  uint32_t qCount = 0;
  unsigned short qMode = 0;
  int result = query->GetMember(classId, memberNumber, type, count, &value, compare, qCount, qMode);
  if (result != 0) return result;
  // The element takes over the image and frees it in its destructor, also when a later step of
  // this method fails.
  image = static_cast<unsigned char*>(value);
  imageLength = image != nullptr ? query->GetLastValueLength() : 0;
  // One word carries two things: the operator in bits 0x800f and the options in bits 0x7ff0.
  op = compare & 0x800f;
  options = compare & 0x7ff0;
  SetQuantifier(qCount, qMode);
  // A negation without quantifier goes into the relations.
  if (negated != 0 && quantMode == 0 && (op & 0x8000) == 0) {
    // Negating flips the three relation bits and keeps the rest: relation 1 becomes 6, and 5
    // becomes 2. The flag is then cleared, since the condition would otherwise be negated twice.
    op = static_cast<uint16_t>((~op & 7) | (op & 0x7ff8));
    negated = 0;
  }
  result = ResolveMember();
  if (result < 0) return result;
  types = TypesOf(meta);
  if (image != nullptr) {
    // The value comes from outside: it is loaded bounded before use, and an
    // image of no element or of a type without values is refused.
    if (count == 0) return ERR_ZR_QUERY_QUEUE_EMPTY;
    // If loading fails the value stays attached to the element; BuildLeaf deletes the element, and
    // the destructor releases it.
    loaded = types->Create(type, count);
    if (loaded == nullptr || types->LoadBounded(type, loaded, image, imageLength, kZrFormatNative, count) < 0)
      return ERR_ZR_QUERY_QUEUE_EMPTY;
    unsigned short evaluated = static_cast<unsigned short>(op | options);
    // Works on the raw image, which is why it must follow the bounded load. The operator is then
    // read back from the word passed in.
    types->EvalAndBound(type, nullptr, evaluated, image, kZrFormatNative, count, &bounds, nullptr);
    op = evaluated & 0x800f;
  }
  return 0;
}

// A negation that could not be folded into the relations is written as a NOT in front of the
// member. Without an image the count is written as 0.
int ZrTypeElem::ToQuery(ZrQuery* query) {
  int result = 0;
  if (negated != 0) result = query->SetBoolOp(kZrQueryNot);
  if (result != 0) return result;
  return query->PutMember(classId, memberNumber, type, image != nullptr ? count : 0, loaded,
                          static_cast<unsigned short>(op | options), quantCount, quantMode);
}

int ZrTypeElem::Plan(ZrBase* base, ZrQPTask* task, unsigned short estimateOnly, ZrIndexMP*, ZrQueryBucket* bucket) {
  return PlanTyped(base, task, estimateOnly, bucket, Relations(), false);
}

// ---------------------------------------------------------------- sort members

int ZrSortElem::Read(ZrQuery* query, uint16_t sortPosition) {
  unsigned short sortOptions = 0;
  int result = query->GetSortMember(classId, memberNumber, type, count, order, lengthUsed, maxLength, sortOptions);
  if (result != 0) return result;
  // Option bit 1 asks for a sort through a code set. PlanTyped later uses this flag to turn down
  // an index that does not compare through one.
  if ((sortOptions & 1) != 0) flags |= kZrElemCheck;
  position = sortPosition;
  result = ResolveMember();
  if (result < 0) return result;
  types = TypesOf(meta);
  // A used length that is missing or larger than the maximum is set to the maximum: with a maximum
  // of 30, both 0 and 50 become 30.
  if (maxLength > 0 && (lengthUsed < 1 || lengthUsed > maxLength)) lengthUsed = maxLength;
  // The stream gives lengths of the content, while values of variable size are compared in stored
  // form. Fixed types need no conversion.
  if ((lengthUsed > 0 || maxLength > 0) && types != nullptr && types->IsFixed(type) == 0) {
    const int32_t emptyLength = EmptyStoredLength(types, type);
    for (int16_t* length : {&lengthUsed, &maxLength}) {
      if (*length <= 0) continue;
      // Calculated in 32 bits and then capped at 32767, as the result goes into a 16-bit field.
      // With an empty length of 5, a limit of 10 becomes 15, or 25 for a string sorted through a
      // code set.
      int32_t grown = *length;
      if ((flags & kZrElemCheck) != 0 && type == kTypeString) grown *= 2;
      grown += emptyLength;
      *length = static_cast<int16_t>(grown > 0x7fff ? 0x7fff : grown);
    }
  }
  return 0;
}

int ZrSortElem::ToQuery(ZrQuery* query) {
  int result = 0;
  if (negated != 0) result = query->SetBoolOp(kZrQueryNot);
  if (result != 0) return result;
  return query->PutSortMember(classId, memberNumber, type, count, order, lengthUsed, maxLength,
                              (flags & kZrElemCheck) != 0 ? 1 : 0);
}

int ZrSortElem::Plan(ZrBase* base, ZrQPTask* task, unsigned short estimateOnly, ZrIndexMP*, ZrQueryBucket* bucket) {
  int result = PlanTyped(base, task, estimateOnly, bucket, 0, true);
  // What follows concerns strings whose lengths were not yet doubled by Read, and then just with
  // an index that works through a code set.
  if (result < 0 || index == nullptr || (flags & kZrElemCheck) != 0 || type != kTypeString) return result;
  ZrQueryBucket* searched = task != nullptr && task->bucket != nullptr ? task->bucket : bucket;
  if (searched == nullptr || searched->UsesCodeSet(index) == 0 || types == nullptr) return result;
  // An index through a code set holds the alternate key image of strings:
  // the lengths count its 16-bit units.
  const int32_t emptyLength = EmptyStoredLength(types, type);
  for (int16_t* length : {&lengthUsed, &maxLength}) {
    if (*length <= 0) continue;
    // The length already includes the empty length once, and doubling would count it twice, so it
    // is taken off. With an empty length of 5, ten characters stand as 15 and become 25, the value
    // Read would have given with the flag set.
    int32_t grown = 2 * static_cast<int32_t>(*length) - emptyLength;
    *length = static_cast<int16_t>(grown > 0x7fff ? 0x7fff : grown);
  }
  // Also keeps a second planning from doubling the lengths again, as the test above returns once
  // the flag is set.
  flags |= kZrElemCheck;
  return result;
}

// ---------------------------------------------------------------- full text

ZrFullTextElem::~ZrFullTextElem() { delete parameters; }

int ZrFullTextElem::ToQuery(ZrQuery* query) {
  int result = 0;
  if (negated != 0) result = query->SetBoolOp(kZrQueryNot);
  if (result != 0) return result;
  return query->PutArgument(classId, memberNumber, text, parameters);
}

// Unlike a comparison, a full text condition cannot be tested without its index, so a missing one
// is an error and not a slower search.
int ZrFullTextElem::Plan(ZrBase*, ZrQPTask* task, unsigned short estimateOnly, ZrIndexMP*, ZrQueryBucket* given) {
  ZrMetaPersClass* cls = nullptr;
  ZrQueryBucket* bucket = nullptr;
  int result = PlanContext(task, given, cls, bucket);
  if (result < 0) return result;
  if (estimateOnly != 0) return ERR_ZR_ILLEGAL_CALL;
  if (task == nullptr) return 0;
  ZrIndexMP* found = index;
  if (found == nullptr && bucket != nullptr) {
    result = bucket->FindIndexForMember(cls, found, member, ZrString(kFullTextService));
    // Every failure of the lookup counts as "no index" and is reported below as ERR_ZR_NO_INDEX.
    if (result < 0) found = nullptr;
  }
  SetIndex(found);
  CheckEmbeddedParent();
  if (index == nullptr) return ERR_ZR_NO_INDEX;
  // The low fixed estimate lets Reorder put the element to the left of costlier indexed operands
  // of an and.
  estimate = 1.0f;
  flags |= kZrElemIndexed;
  if (representative == nullptr) representative = this;
  // The special weight marks the node as one the plan must use. A node that exists already is
  // kept.
  if (planElem == nullptr) return CreateNode(task, bucket, kZrWeightMust);
  return 0;
}

// ---------------------------------------------------------------- sub-queries

ZrSubClassElem::~ZrSubClassElem() { delete subTree; }

// The former tree is returned, not deleted, and belongs to the caller from then on.
ZrQTElem* ZrSubClassElem::SetSubTree(ZrQTElem* root) {
  ZrQTElem* old = subTree;
  subTree = root;
  if (root != nullptr) root->parent = this;
  return old;
}

void ZrSubClassElem::SetFlag4(unsigned short set) {
  if (subTree != nullptr) subTree->SetFlag4(set);
}

// The sub-tree computes its bit first and this element copies it; without a sub-tree the bit is
// cleared.
void ZrSubClassElem::MarkSortTree() {
  if (subTree != nullptr) subTree->MarkSortTree();
  if (subTree != nullptr && (subTree->flags & kZrElemSortTree) != 0)
    flags |= kZrElemSortTree;
  else
    flags &= ~kZrElemSortTree;
}

int ZrSubClassElem::ToQuery(ZrQuery* query) {
  int result = 0;
  if (negated != 0) result = query->SetBoolOp(kZrQueryNot);
  if (result != 0) return result;
  ZrGenericQuery* sub = nullptr;
  if (subTree != nullptr) {
    // The sub-query gets a prefix stream of its own, which the outer stream then refers to. If
    // writing the sub-tree fails, the stream is deleted before it has been handed over.
    sub = new (std::nothrow) ZrGenericQuery(query->GetBase(), &subClassId, ZrPrefixQuery, 0);
    if (sub == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    result = subTree->ToQuery(sub);
    if (result != 0) {
      delete sub;
      return result;
    }
  }
  return query->PutSubQuery(classId, memberNumber, sub, quantCount, quantMode, &subClassId);
}

// An embedded sub-query concerns the same stored object and is planned within the outer task. One
// over a referenced class searches another extent and gets a task of its own.
int ZrSubClassElem::Plan(ZrBase* base, ZrQPTask* task, unsigned short estimateOnly, ZrIndexMP* candidate,
                         ZrQueryBucket* given) {
  ZrMetaPersClass* cls = nullptr;
  ZrQueryBucket* bucket = nullptr;
  int result = PlanContext(task, given, cls, bucket);
  if (result < 0) return result;
  const bool embedded = (flags & kZrElemEmbedded) != 0;
  // No task is made here: the sub-tree is planned without one, so its elements give estimates and
  // create no nodes.
  if (estimateOnly != 0 || task == nullptr)
    return subTree != nullptr ? subTree->Plan(base, nullptr, estimateOnly, candidate, given) : 0;
  // The sub-query's task, made first in the plan when missing.
  ZrQueryBucket* subBucket = nullptr;
  if (bucket != nullptr) bucket->GetBucket(subClassId, subBucket);
  // A task made by an earlier planning is used again. The new one goes to the front of the plan
  // because its result is needed by the outer task.
  if (subTask == nullptr && !embedded && task->plan != nullptr) {
    subTask = new (std::nothrow) ZrQPTask(task->plan, subClassId, subTree, subBucket, nullptr, 0, nullptr, nullptr);
    if (subTask == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    task->plan->InsertFirst(subTask);
    subTask->owner = task;
    // Just one dependency is recorded here, that of the first sub-query planned; `owner` links
    // each sub-task to the outer task.
    if (task->dependsOn == nullptr) task->dependsOn = subTask;
    int error = 0;
    // A first estimate for the condition, the whole extent of the sub-class, which the planning
    // below may lower.
    if (subBucket != nullptr && subTask->condition != nullptr)
      subTask->condition->estimate = static_cast<float>(subBucket->CountObjects(error));
  }
  if (subTree != nullptr) {
    result = subTree->Plan(base, embedded ? task : subTask, 0, candidate, embedded ? given : subBucket);
    if (result < 0) return result;
  }
  // Without an index of the member: the extent's count times 10 (times 2
  // when an index helps the sub-query of a referenced class).
  int error = 0;
  const uint32_t objects = bucket != nullptr ? bucket->CountObjects(error) : 0;
  if (error < 0) return error;
  if (embedded && subTree != nullptr) {
    // The embedded condition is decided on the outer object, so its estimate, key part and index
    // flag hold for this element unchanged.
    estimate = subTree->estimate;
    keyPart = subTree->keyPart;
    flags = (flags & ~kZrElemIndexed) | (subTree->flags & kZrElemIndexed);
  } else {
    // For 1000 objects this gives 10000, or 20000 if the sub-query has an index. Such high figures
    // make Reorder move the sub-query to the right in an and, behind cheaper conditions.
    float factor = 10.0f;
    if (subTree != nullptr && (subTree->flags & kZrElemIndexed) != 0) factor *= 2.0f;
    estimate = static_cast<float>(objects) * factor;
  }
  // A sub-task in which no node is usable is taken out of consideration.
  if (subTask != nullptr && !subTask->HasValidNode()) ZrQPlan::Ignore(subTask);
  return 0;
}

// ---------------------------------------------------------------- seal check

ZrQTSealCheckElem::~ZrQTSealCheckElem() {
  if (seal_ != nullptr && types_ != nullptr) types_->Delete(kTypeSeal, seal_, 1);
  std::free(image_);
}

// Keeps the expected seal twice, loaded and as a stored image. It may be called again with another
// seal. The image must be a complete native one, since its length is worked out from its content.
int ZrQTSealCheckElem::SetValue(const void* sealImage) {
  if (types_ == nullptr || sealImage == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (seal_ == nullptr) seal_ = types_->Create(kTypeSeal, 1);
  if (seal_ == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  types_->Load(kTypeSeal, seal_, sealImage, kZrFormatNative, 1);
  const uint32_t length = types_->DiskLenGet(kTypeSeal, sealImage, kZrFormatNative, 1, kZrFormatNative);
  // At least one byte is requested, because malloc may return null for 0 and that would look like
  // a lack of memory.
  auto* copy = static_cast<unsigned char*>(std::malloc(length != 0 ? length : 1));
  if (copy == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  std::memcpy(copy, sealImage, length);
  // The former image is freed after the new copy exists, so a failed allocation leaves the old
  // image in place.
  std::free(image_);
  image_ = copy;
  imageLength_ = length;
  return 0;
}

// ---------------------------------------------------------------- copies

void ZrQTElem::CopyFrom(const ZrQTElem& other) {
  member = other.member;
  estimate = other.estimate;
  // The copy has no plan node, so it must not claim to own one or to be covered by one. Parent and
  // node are not copied either; whoever attaches the copy sets the parent.
  flags = other.flags & ~(kZrElemOwnsPlan | kZrElemCovered);
  keyPart = other.keyPart;
}

ZrQTElem* ZrTrueElem::Clone(int& error) {
  error = 0;
  auto* copy = new (std::nothrow) ZrTrueElem;
  if (copy == nullptr) error = ERR_ZR_OUT_OF_MEMORY;
  else copy->CopyFrom(*this);
  return copy;
}

ZrQTElem* ZrFalseElem::Clone(int& error) {
  error = 0;
  auto* copy = new (std::nothrow) ZrFalseElem;
  if (copy == nullptr) error = ERR_ZR_OUT_OF_MEMORY;
  else copy->CopyFrom(*this);
  return copy;
}

// Copies the whole tree below as well. A failure anywhere returns null with the error set, and
// nothing of the partial copy remains.
ZrQTElem* ZrBoolOpElem::Clone(int& error) {
  error = 0;
  ZrBoolOpElem* copy = nullptr;
  switch (kind) {
    case kZrKindAnd: copy = new (std::nothrow) ZrAndElem; break;
    case kZrKindOr: copy = new (std::nothrow) ZrOrElem; break;
    case kZrKindXor: copy = new (std::nothrow) ZrXorElem; break;
    default: copy = new (std::nothrow) ZrNXorElem; break;
  }
  if (copy == nullptr) {
    error = ERR_ZR_OUT_OF_MEMORY;
    return nullptr;
  }
  copy->CopyFrom(*this);
  ZrQTElem* leftCopy = left != nullptr ? left->Clone(error) : nullptr;
  // Not started once the left copy has failed, so that the first error is kept.
  ZrQTElem* rightCopy = error == 0 && right != nullptr ? right->Clone(error) : nullptr;
  // Attached before the error is looked at, so that deleting the copy also frees an operand that
  // was cloned successfully.
  copy->SetOperands(leftCopy, rightCopy);
  if (error != 0) {
    delete copy;
    return nullptr;
  }
  return copy;
}

// The index is shared with the original, not owned. The representative and the plan node are not
// taken over, because they belong to the planning of the original.
void ZrMemberElem::CopyMember(const ZrMemberElem& other) {
  CopyFrom(other);
  classId = other.classId;
  types = other.types;
  index = other.index;
  memberNumber = other.memberNumber;
  negated = other.negated;
  quantCount = other.quantCount;
  quantMode = other.quantMode;
}

// Duplicates the image and loads the value anew from it, so both elements can free their own. Key
// and bounds are not copied; planning with an index makes the key again. After a failure the
// destructor clears up what was already set.
int ZrTypeElem::CopyValue(const ZrTypeElem& other) {
  CopyMember(other);
  count = other.count;
  type = other.type;
  op = other.op;
  options = other.options;
  if (other.image != nullptr) {
    image = new (std::nothrow) unsigned char[other.imageLength];
    if (image == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    std::memcpy(image, other.image, other.imageLength);
    imageLength = other.imageLength;
    if (other.loaded != nullptr && types != nullptr) {
      loaded = types->Create(type, count);
      if (loaded == nullptr) return ERR_ZR_OUT_OF_MEMORY;
      types->Load(type, loaded, image, kZrFormatNative, count);
    }
  }
  return 0;
}

ZrQTElem* ZrTypeElem::Clone(int& error) {
  auto* copy = new (std::nothrow) ZrTypeElem(kind, estimate, meta);
  error = copy == nullptr ? ERR_ZR_OUT_OF_MEMORY : copy->CopyValue(*this);
  if (error != 0) {
    delete copy;
    return nullptr;
  }
  return copy;
}

ZrQTElem* ZrSortElem::Clone(int& error) {
  auto* copy = new (std::nothrow) ZrSortElem(meta);
  error = copy == nullptr ? ERR_ZR_OUT_OF_MEMORY : copy->CopyValue(*this);
  if (error != 0) {
    delete copy;
    return nullptr;
  }
  // The lengths are copied as they stand. They have been converted to stored lengths already, and
  // a copy does not go through Read.
  copy->order = order;
  copy->position = position;
  copy->lengthUsed = lengthUsed;
  copy->maxLength = maxLength;
  return copy;
}

ZrQTElem* ZrFullTextElem::Clone(int& error) {
  error = 0;
  auto* copy = new (std::nothrow) ZrFullTextElem(meta);
  if (copy == nullptr) {
    error = ERR_ZR_OUT_OF_MEMORY;
    return nullptr;
  }
  copy->CopyMember(*this);
  copy->text = text;
  if (parameters != nullptr) {
    // The destructor deletes the parameters, so the copy needs a set of its own.
    copy->parameters = new (std::nothrow) ZrParameterSet(*parameters);
    if (copy->parameters == nullptr) {
      error = ERR_ZR_OUT_OF_MEMORY;
      delete copy;
      return nullptr;
    }
  }
  return copy;
}

ZrQTElem* ZrSubClassElem::Clone(int& error) {
  error = 0;
  auto* copy = new (std::nothrow) ZrSubClassElem(meta);
  if (copy == nullptr) {
    error = ERR_ZR_OUT_OF_MEMORY;
    return nullptr;
  }
  // The task of the sub-query is not copied; planning the copy makes a new one in the plan
  // concerned.
  copy->CopyMember(*this);
  copy->subClassId = subClassId;
  copy->subMeta = subMeta;
  copy->compoundCounter = compoundCounter;
  if (subTree != nullptr) {
    ZrQTElem* tree = subTree->Clone(error);
    if (error != 0) {
      delete copy;
      return nullptr;
    }
    copy->SetSubTree(tree);
  }
  return copy;
}

// ---------------------------------------------------------------- unused nodes

namespace {

// Bits of the word that MarkUnused passes through the tree. The upper three tell an element which
// operators stand above it; the lowest one reports that an and is already narrowed by one operand.
constexpr uint32_t kWordOr = 0x80000000u;
constexpr uint32_t kWordXor = 0x40000000u;
constexpr uint32_t kWordNXor = 0x20000000u;
constexpr uint32_t kWordNarrowed = 0x1;

bool HasValidNode(const ZrQTElem* e) { return e->planElem != nullptr && e->planElem->IsValid(); }

}  // namespace

// The answer 1 means that the element offers no usable index node, 0 that it does. Elements
// without a node have nothing to mark.
unsigned short ZrQTElem::MarkUnused(uint32_t&, unsigned short) { return 1; }

// On `ignore` the node is dropped and the element counts as unusable. Below an or or an xor the
// node stays in use but is demoted.
unsigned short ZrMemberElem::MarkUnused(uint32_t& word, unsigned short ignore) {
  if (!HasValidNode(this)) return 1;
  if (ignore != 0) {
    ZrQPlan::Ignore(planElem);
    return 1;
  }
  if ((word & (kWordOr | kWordXor)) != 0) ZrQPlan::Demote(planElem);
  return 0;
}

// The answer is 0 even on `ignore`, because a full text condition cannot do without its index; its
// node is marked instead of dropped.
unsigned short ZrFullTextElem::MarkUnused(uint32_t&, unsigned short ignore) {
  if (ignore != 0 && planElem != nullptr) planElem->flags |= kZrPlanByReference;
  return 0;
}

// Three cases in turn: a node of its own is treated like that of any member, an embedded sub-query
// passes the question to its tree, and a sub-query with its own task marks that task and reports
// itself unusable.
unsigned short ZrSubClassElem::MarkUnused(uint32_t& word, unsigned short ignore) {
  if (HasValidNode(this)) return ZrMemberElem::MarkUnused(word, ignore);
  if ((flags & kZrElemEmbedded) != 0 && subTree != nullptr) return subTree->MarkUnused(word, ignore);
  if (subTask != nullptr) subTask->flags |= kZrPlanSubUnused | kZrPlanByReference;
  return 1;
}

unsigned short ZrBoolOpElem::MarkUnused(uint32_t& word, unsigned short ignore) {
  // An operator that has a node answers for its operands, which are not visited.
  if (HasValidNode(this)) {
    if (ignore != 0) {
      ZrQPlan::Ignore(planElem);
      return 1;
    }
    return 0;
  }
  if (left == nullptr || right == nullptr) return 1;
  // Both operands work on this copy, so the bits of this operator do not reach the caller. What
  // the left operand adds to it is seen by the right one.
  uint32_t passed = word;
  if (kind == kZrKindOr) passed |= kWordOr;
  if (kind == kZrKindXor) passed |= kWordXor;
  if (kind == kZrKindNXor) passed |= kWordNXor;
  // If the caller drops this branch, an and has already narrowed the search, or the operator is an
  // nxor, the nodes below are of no use and both operands are told to drop theirs.
  const bool forced = ignore != 0 || kind == kZrKindNXor || (word & kWordNarrowed) != 0;
  const unsigned short leftAnswer = left->MarkUnused(passed, forced ? 1 : 0) & 0xFFFF;
  const unsigned short rightAnswer = right->MarkUnused(passed, forced ? 1 : 0) & 0xFFFF;
  if (forced) return 1;
  if (leftAnswer == 0 && rightAnswer == 0) return 0;
  // An and stays usable with one indexed operand, as the other condition is tested on the objects
  // found.
  if (kind == kZrKindAnd) {
    // The other operand's index still narrows the search.
    word |= kWordNarrowed;
    return 0;
  }
  // An or or xor needs both sides. In "A or B" with an index for A alone, the right answer is 1,
  // so A's node is dropped too; searching through it would miss the objects that match just B.
  if (leftAnswer != 0) right->MarkUnused(passed, 1);
  if (rightAnswer != 0) left->MarkUnused(passed, 1);
  return 1;
}

// ---------------------------------------------------------------- common members

ZrQTElem* ZrMemberElem::FindCommonMember(ZrMemberElem* other, uint32_t& kinds) {
  // Looks for the nearest element above both conditions, provided they concern the same member.
  // `kinds` collects what lies between them and it; null with 0 means another member or no common
  // element.
  kinds = 0;
  if (other == nullptr || member == nullptr || other->member != member) return nullptr;
  // This side climbs one step at a time and is compared with all ancestors of the other, so the
  // first match is the lowest common one.
  for (ZrQTElem* mine = parent; mine != nullptr; mine = mine->parent) {
    for (ZrQTElem* theirs = other->parent; theirs != nullptr; theirs = theirs->parent) {
      if (theirs != mine) continue;
      uint32_t word = 0;
      // The kinds on both paths are combined by or: operators in the low 16 bits, other elements
      // such as sub-queries in the high 16. The common element is added after the loop.
      for (ZrMemberElem* side : {this, other}) {
        for (ZrQTElem* up = side->parent; up != nullptr && up != mine; up = up->parent) {
          if (up->cast2ZrBoolOpElem() != nullptr)
            word |= up->kind & 0xFFFF;
          else
            word |= static_cast<uint32_t>(up->kind) << 16;
        }
      }
      if (mine->cast2ZrBoolOpElem() != nullptr)
        word |= mine->kind & 0xFFFF;
      else
        word |= static_cast<uint32_t>(mine->kind) << 16;
      kinds = word;
      return mine;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------- building

namespace {

// Sub-queries being built, outermost first: a sub-query that names one of
// them again (a cycle) is refused, and nesting stays within the bound the
// conversion's parser keeps for infix streams.
std::vector<const ZrQuery*> building;
constexpr size_t kSubQueryNesting = 148;

int BuildQTreeAt(ZrMetaClass* meta, ZrQuery* query, uint16_t negated, unsigned short& sorts, ZrQTree*& root,
                 ZrQTElem* parent, uint32_t depth);

// Op 6 after its byte: the element of the operator's family, with the
// negation its operands receive. Null with `known` false for a byte that
// builds nothing.
ZrBoolOpElem* MakeOperator(unsigned char d, uint16_t negated, uint16_t& passed, bool& known) {
  // Negations are not kept on operators but moved down to the operands. For a nand without outer
  // negation neg becomes 1, so an or is built and both operands are negated: not (A and B) is (not
  // A) or (not B).
  uint16_t neg = negated;
  if ((d & kZrQueryNegated) != 0) neg = neg != 0 ? 0 : 1;
  passed = neg;
  known = true;
  const unsigned char family = d & static_cast<unsigned char>(~kZrQueryNegated);
  if (family == kZrQueryXor) {
    if (neg != 0) {
      // A negated xor is an nxor over the plain operands. Passing the negation on as well would
      // change the meaning again.
      passed = 0;
      return new (std::nothrow) ZrNXorElem;
    }
    return new (std::nothrow) ZrXorElem;
  }
  if (d == kZrQueryAnd || d == kZrQueryNand) {
    return neg != 0 ? static_cast<ZrBoolOpElem*>(new (std::nothrow) ZrOrElem)
                    : static_cast<ZrBoolOpElem*>(new (std::nothrow) ZrAndElem);
  }
  if (d == kZrQueryOr || d == kZrQueryNor) {
    return neg != 0 ? static_cast<ZrBoolOpElem*>(new (std::nothrow) ZrAndElem)
                    : static_cast<ZrBoolOpElem*>(new (std::nothrow) ZrOrElem);
  }
  known = false;
  return nullptr;
}

// The checks after both operands: a missing operand, sort members outside
// an and; then order and estimate. Deletes the element on failure.
int FinishOperator(ZrBoolOpElem* element, unsigned short before, unsigned short afterLeft, unsigned short sorts) {
  // An operand is null when the stream held an operation that builds nothing in its place.
  if (element->left == nullptr || element->right == nullptr) {
    delete element;
    return ERR_ZR_QUERY_SYNTAX;
  }
  int result = 0;
  if (sorts != before && element->kind != kZrKindAnd) {
    // The counter values give the sort members on each side. Before 0, after the left 1 and now 2
    // means one on each side, which an or accepts with a warning. With 0, 1 and 1 the sides differ
    // and the query is refused.
    const unsigned short leftSorts = afterLeft - before;
    const unsigned short rightSorts = sorts - afterLeft;
    if (element->kind == kZrKindOr && leftSorts == rightSorts) {
      result = WARN_ZR_QUERY_SORT_CRITERIA;
    } else {
      delete element;
      return ERR_ZR_QUERY_SYNTAX;
    }
  }
  // A shallow call is enough, because nested operators were finished and ordered before this one.
  element->Reorder(0);
  return result;
}

// Op 5: the sub-query element and the tree of its sub-query.
int BuildSubClass(ZrMetaClass* meta, ZrQuery* query, uint16_t negated, unsigned short& sorts, ZrSubClassElem* e,
                  uint32_t depth) {
  ZrQuery* sub = nullptr;
  uint32_t qCount = 0;
  unsigned short qMode = 0;
  if (query->GetSubQuery(e->subClassId, e->classId, e->memberNumber, sub, qCount, qMode) != 0)
    return ERR_ZR_QUERY_QUEUE_IO;
  e->SetQuantifier(qCount, qMode);
  int result = e->ResolveMember();
  if (result < 0) return result;
  if (e->member != nullptr) {
    // These flags steer planning and negation: a sub-query over a referenced object gets a task of
    // its own, an embedded one is planned with the outer object.
    if (e->member->Cast2ZrOnDemandMember() != nullptr) e->flags |= kZrElemOnDemand;
    if (e->member->Cast2ZrClassMember() != nullptr) e->flags |= kZrElemEmbedded;
    if (ZrContainerMember* container = e->member->Cast2ZrContainerMember()) {
      e->flags |= kZrElemSet;
      ZrMetaContainer* desc = container->GetDesc();
      if (desc != nullptr && desc->Cast2ZrMetaOnDemandSet() != nullptr)
        e->flags |= kZrElemOnDemand;
      else
        e->flags |= kZrElemEmbedded;
    }
  }
  // Without quantifier a NOT over a member that leads to one element is
  // the sub-query of the negated condition. Over a set or an array it
  // stays outside: no element matching is not some element failing.
  const bool single =
      e->member == nullptr || ((e->flags & kZrElemSet) == 0 && e->member->GetNumArrItems() <= 1);
  uint16_t subNegated = 0;
  // The negation goes either into the sub-query or onto this element, not to both.
  if (negated != 0 && e->quantMode == 0 && single) {
    subNegated = 1;
    e->negated = 0;
  } else {
    e->negated = negated;
  }
  if (sub == nullptr) return ERR_ZR_QUERY_SYNTAX;
  ZrMetaClass* subMeta = meta;
  // For a single embedded object the outer class stays the context, and the members below are
  // looked up from there. Sets and referenced objects need the class of the sub-query itself.
  if ((e->flags & kZrElemEmbedded) == 0 || (e->flags & kZrElemSet) != 0)
    subMeta = meta != nullptr ? FindClass(meta, e->subClassId) : nullptr;
  e->subMeta = subMeta;
  // Sort members of the sub-query sort the query's own objects: they take
  // their positions from the query's one counter.
  ZrQTree* root = nullptr;
  // One level deeper, so nesting through sub-queries counts towards the same depth limit as
  // nesting through operators.
  result = BuildQTreeAt(subMeta, sub, subNegated, sorts, root, e, depth + 1);
  if (result < 0) return result;
  if (root == nullptr || root->cast2ZrQTElem() == nullptr) {
    delete root;
    return ERR_ZR_QUERY_SYNTAX;
  }
  e->SetSubTree(root->cast2ZrQTElem());
  return result;
}

// An element that is not an operator, from operation `op`.
int BuildLeaf(ZrOpId op, ZrMetaClass* meta, ZrQuery* query, uint16_t negated, unsigned short& sorts,
              ZrQTElem*& out, ZrQTElem* parent, uint32_t depth) {
  out = nullptr;
  ZrQTElem* element = nullptr;
  int result = 0;
  switch (op) {
    case ZrOpMember: {
      auto* e = new (std::nothrow) ZrTypeElem(kZrKindType, 0.0f, meta);
      if (e == nullptr) return ERR_ZR_OUT_OF_MEMORY;
      // Set before Read, which folds the negation into the comparison and clears it.
      e->negated = negated;
      element = e;
      result = e->Read(query);
      break;
    }
    case ZrOpArgument: {
      auto* e = new (std::nothrow) ZrFullTextElem(meta);
      if (e == nullptr) return ERR_ZR_OUT_OF_MEMORY;
      e->negated = negated;
      element = e;
      result = query->GetArgument(e->classId, e->memberNumber, e->text, e->parameters);
      if (result == 0) result = e->ResolveMember();
      break;
    }
    case ZrOpSortMember: {
      auto* e = new (std::nothrow) ZrSortElem(meta);
      if (e == nullptr) return ERR_ZR_OUT_OF_MEMORY;
      e->negated = negated;
      element = e;
      // The position is the counter before it is raised, so the first sort member of the whole
      // query gets 0.
      result = e->Read(query, sorts);
      ++sorts;
      break;
    }
    case ZrOpSubQuery: {
      auto* e = new (std::nothrow) ZrSubClassElem(meta);
      if (e == nullptr) return ERR_ZR_OUT_OF_MEMORY;
      element = e;
      e->parent = parent;
      result = BuildSubClass(meta, query, negated, sorts, e, depth);
      break;
    }
    case ZrOpConstant: {
      unsigned short value = 0;
      result = query->GetConstant(value);
      if (result != 0) return result;
      // Under an odd number of negations the constant turns over.
      const bool truth = (value != 0) != (negated != 0);
      element = truth ? static_cast<ZrQTElem*>(new (std::nothrow) ZrTrueElem)
                      : static_cast<ZrQTElem*>(new (std::nothrow) ZrFalseElem);
      if (element == nullptr) return ERR_ZR_OUT_OF_MEMORY;
      break;
    }
    // `out` stays null with result 0; the missing element is then refused by FinishOperator or by
    // the end check of BuildQTreeAt.
    default:
      return 0;  // any other operation builds nothing
  }
  // Covers elements that are half read, too: their destructors free what was already attached.
  // Warnings are positive and keep the element.
  if (result < 0) {
    delete element;
    return result;
  }
  element->parent = parent;
  out = element;
  return result;
}

int BuildQTreeAt(ZrMetaClass* meta, ZrQuery* query, uint16_t negated, unsigned short& sorts, ZrQTree*& root,
                 ZrQTElem* parent, uint32_t depth) {
  root = nullptr;
  if (query == nullptr) return ERR_ZR_INVALID_PARAMETER;
  for (const ZrQuery* outer : building)
    if (outer == query) return ERR_ZR_QUERY_SYNTAX;
  // Bounds the recursion through sub-queries, which unlike operators do use the call stack.
  if (building.size() >= kSubQueryNesting) return ERR_ZR_QUERY_QUEUE_FULL;
  building.push_back(query);
  // Reading starts at the beginning, so one query can be built into a tree more than once.
  query->Rewind();
  ZrQTElem* element = nullptr;
  int result = BuildQTElem(meta, query, negated, sorts, element, parent, depth);
  // Taken off before any return, on success and failure alike, so that the list matches the
  // sub-queries really open.
  building.pop_back();
  // A stream is one condition: one that builds none (an unknown operation,
  // a NOT with nothing after it) or holds more after it is damaged.
  if (result >= 0 && (element == nullptr || query->AtEnd() == 0)) result = ERR_ZR_QUERY_SYNTAX;
  if (result < 0) {
    delete element;
    return result;
  }
  root = element;
  return result;
}

}  // namespace

// The operators are kept on a list of their own rather than on the call
// stack, so that deep nesting up to the depth limit needs no deep stack.
int BuildQTElem(ZrMetaClass* meta, ZrQuery* query, uint16_t negated, unsigned short& sorts, ZrQTElem*& out,
                ZrQTElem* parent, uint32_t depth) {
  out = nullptr;
  // An operator whose operands are still being read. `passed` and `depth` restore the state for
  // the right operand, while `before` and `afterLeft` hold the sort counter for FinishOperator.
  struct Pending {
    ZrBoolOpElem* element;
    uint16_t passed;  // the negation both operands receive
    uint32_t depth;
    unsigned short before;
    unsigned short afterLeft;
    bool leftDone;
  };
  std::vector<Pending> pending;
  int warning = 0;
  uint16_t neg = negated;
  uint32_t d = depth;
  ZrQTElem* par = parent;
  const uint32_t limit = ZrQueryDepthLimit();
  for (;;) {
    ZrQTElem* built = nullptr;
    int result = 0;
    // Checked before each element: with a limit of 100 the levels 0 to 99 are allowed.
    if (limit != 0 && d >= limit) {
      result = ERR_ZR_QUERY_QUEUE_FULL;
    } else {
      ZrOpId op = ZrOpEnd;
      result = query->NextOperation(op);
      if (result == 0 && op == ZrOpBoolOp) {
        unsigned char byte = 0;
        result = query->GetBoolOp(byte);
        if (result == 0 && byte == kZrQueryNot) {
          // A NOT builds no element: it turns the negation for the next operand and goes a level
          // deeper, so a long chain of NOTs also meets the limit. Two in a row cancel out.
          neg = neg != 0 ? 0 : 1;
          ++d;
          continue;
        }
        if (result == 0) {
          uint16_t passed = 0;
          bool known = false;
          ZrBoolOpElem* element = MakeOperator(byte, neg, passed, known);
          // An unknown operator byte is not an error yet: result stays 0 with nothing built, and
          // the missing operand is found later.
          if (known && element == nullptr) {
            result = ERR_ZR_OUT_OF_MEMORY;
          } else if (element != nullptr) {
            element->parent = par;
            try {
              // Growing the list may throw. The operator is on no list at that moment, so it is
              // deleted here and the failure goes on as an error code.
              pending.push_back(Pending{element, passed, d, sorts, 0, false});
            } catch (...) {
              delete element;
              result = ERR_ZR_OUT_OF_MEMORY;
            }
            if (result == 0) {
              // The loop goes on with the left operand, which starts with the negation this
              // operator hands down.
              neg = passed;
              d = d + 1;
              par = element;
              continue;
            }
          }
        }
      } else if (result == 0) {
        result = BuildLeaf(op, meta, query, neg, sorts, built, par, d);
      }
    }
    // Hand the element (or the failure) to the innermost open operator.
    for (;;) {
      if (result < 0) {
        delete built;
        // An open operator is not yet linked into the one below it on the list, so each must be
        // deleted on its own. Finished left operands go with their operator.
        while (!pending.empty()) {
          delete pending.back().element;
          pending.pop_back();
        }
        return result;
      }
      // The first warning is kept for the return value; building goes on.
      if (result > 0 && warning == 0) warning = result;
      // With no operator open the element is the root of the condition.
      if (pending.empty()) {
        out = built;
        return warning;
      }
      Pending& open = pending.back();
      if (!open.leftDone) {
        open.element->left = built;
        open.leftDone = true;
        open.afterLeft = sorts;
        // The left operand may have changed negation, depth and parent, for example through NOTs;
        // the right one starts from the operator's own values again.
        neg = open.passed;
        d = open.depth + 1;
        par = open.element;
        break;  // now the right operand
      }
      ZrBoolOpElem* element = open.element;
      // Copied out because `open` refers to the list entry that the next step removes.
      const unsigned short before = open.before;
      const unsigned short afterLeft = open.afterLeft;
      pending.pop_back();
      element->SetOperands(element->left, built);
      result = FinishOperator(element, before, afterLeft, sorts);
      // The finished operator is itself an operand of the next open one. For "and A or B C" the or
      // is completed with C, becomes the right operand of the and, and completes that in turn.
      // After a failure FinishOperator has already deleted the element.
      built = result < 0 ? nullptr : element;
    }
  }
}

int BuildQTree(ZrMetaClass* meta, ZrQuery* query, uint16_t negated, unsigned short& sorts, ZrQTree*& root,
               ZrQTElem* parent) {
  // Called for its effect: the limit is read and cached before building starts.
  ZrQueryDepthLimit();
  const uint32_t depth = 0;
  return BuildQTreeAt(meta, query, negated, sorts, root, parent, depth);
}

// ---------------------------------------------------------------- compound index

ZrCompoundElem::~ZrCompoundElem() {
  // The components belong to this element, as operands belong to an operator.
  for (ZrQTElem* component : components) delete component;
}

// Setting the key part is what keeps PlanTyped from making a separate node for the component.
void ZrCompoundElem::AddComponent(ZrQTElem* component, int16_t part) {
  component->parent = this;
  component->keyPart = part;
  components.push_back(component);
}

// Writes the components as one chain of ands in prefix order. Three constrained components need
// two operators: and, and, A, B, C. Components of the leak kind constrain nothing and are left
// out; if no others exist the condition is the constant true.
int ZrCompoundElem::ToQuery(ZrQuery* query) {
  std::vector<ZrQTElem*> constrained;
  for (ZrQTElem* component : components)
    if (component->kind != kZrKindLeak) constrained.push_back(component);
  if (constrained.empty()) return query->SetConstant(1);
  for (size_t i = 1; i < constrained.size(); ++i) {
    const int result = query->SetBoolOp(kZrQueryAnd);
    if (result != 0) return result;
  }
  for (ZrQTElem* component : constrained) {
    const int result = component->ToQuery(query);
    if (result != 0) return result;
  }
  return 0;
}

ZrQTElem* ZrCompoundElem::Clone(int& error) {
  error = 0;
  auto* copy = new (std::nothrow) ZrCompoundElem(meta);
  if (copy == nullptr) {
    error = ERR_ZR_OUT_OF_MEMORY;
    return nullptr;
  }
  copy->CopyMember(*this);
  for (ZrQTElem* component : components) {
    ZrQTElem* part = component->Clone(error);
    if (part == nullptr) {
      delete copy;
      if (error == 0) error = ERR_ZR_OUT_OF_MEMORY;
      return nullptr;
    }
    // AddComponent sets the parent and repeats the key part, so the order within the compound key
    // is the same in the copy.
    copy->AddComponent(part, component->keyPart);
  }
  return copy;
}

int ZrCompoundElem::Plan(ZrBase* base, ZrQPTask* task, unsigned short estimateOnly, ZrIndexMP* candidate,
                         ZrQueryBucket* bucket) {
  bool first = true;
  for (ZrQTElem* component : components) {
    if (component->kind == kZrKindLeak) continue;
    const int result = component->Plan(base, task, estimateOnly, candidate, bucket);
    if (result < 0) return result;
    // An object must pass all components, so the most selective one sets the estimate: 300, 40 and
    // 90 give 40. If all are leaks the present estimate stays.
    if (first || component->estimate < estimate) estimate = component->estimate;
    first = false;
  }
  return 0;
}

ZrQTElem* ZrLeakElem::Clone(int& error) {
  error = 0;
  auto* copy = new (std::nothrow) ZrLeakElem(meta);
  if (copy == nullptr) {
    error = ERR_ZR_OUT_OF_MEMORY;
    return nullptr;
  }
  // Copies the member data and, below, the width this part takes in the compound key; a leak has
  // no value to duplicate.
  copy->CopyMember(*this);
  copy->componentLength = componentLength;
  return copy;
}
