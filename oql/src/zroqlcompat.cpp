// Type compatibility: whether a type fits where another is expected, the
// comparison test that also knows the operator and nil, the field
// containment of structs and the class behind a collection.
#include <utility>
#include <vector>

#include "zroqlerror.h"
#include "zroqlschema.h"
#include "zroqltree.h"
#include "zroqltype.h"
#include "zroqltypesys.h"
#include "zrtypemgr.h"

namespace {

// Both element types exist and the first takes the second.
int ElementsCompatible(const ZrOqlType* a, const ZrOqlType* b) {
  // Only the first element type is compared, and a missing one on either side means no fit.
  const ZrOqlType* ea = a->ElementType(0);
  const ZrOqlType* eb = b->ElementType(0);
  return ea != nullptr && eb != nullptr ? ea->IsCompatible(eb) : 0;
}

// Alike means the same id or the same family, so two different arithmetic types match, but a
// string and a number do not.
bool BothBasicAndAlike(const ZrOqlType* a, const ZrOqlType* b) {
  return a->GetId() == b->GetId() || (a->IsString() && b->IsString()) || (a->IsArithmetic() && b->IsArithmetic()) ||
         (a->IsBoolean() && b->IsBoolean());
}

// The pairs of structs whose fields this thread is comparing. A class that
// reaches itself through its members (a member of its own class) meets the
// same pair again below; that pair is taken as compatible, so its other
// fields decide.
thread_local std::vector<std::pair<const ZrOqlType*, const ZrOqlType*>> comparing;

class ComparingFields {
 public:
  ComparingFields(const ZrOqlType* a, const ZrOqlType* b) : pair_(a, b) {
    for (const auto& open : comparing)
      if (open == pair_) again_ = true;
    if (!again_) comparing.push_back(pair_);
  }
  ~ComparingFields() {
    if (!again_) comparing.pop_back();
  }
  ComparingFields(const ComparingFields&) = delete;
  ComparingFields& operator=(const ComparingFields&) = delete;
  bool Again() const { return again_; }

 private:
  std::pair<const ZrOqlType*, const ZrOqlType*> pair_;
  bool again_ = false;
};

void Record(ZrOqlTree& tree, int code, const char* text) {
  if (tree.Errors() != nullptr) tree.Errors()->AddError(ZrOqlError(code, text));
}

}  // namespace

int ZrOqlType::IsCompatible(const ZrOqlType* other) const {
  const ZrOqlType* a = this;
  const ZrOqlType* b = other;
  // 1.
  if (b == nullptr) return 0;
  if (a == b) return 1;
  // 2.
  if (a->IsBasic() && b->IsBasic()) return BothBasicAndAlike(a, b) ? 1 : 0;
  // 3.
  if ((a->IsCollection() && b->IsCollection() && a->Kind() == b->Kind()) ||
      (a->Kind() == kCollection && b->Kind() >= kCollection) || (a->IsTuple() && b->IsTuple()))
    return ElementsCompatible(a, b);
  // 4. Field types by position; names are not compared.
  if (a->IsStruct() && b->IsStruct()) {
    const int n = a->NumBaseTypes();
    if (n != b->NumBaseTypes()) return 0;
    ComparingFields fields(a, b);
    if (fields.Again()) return 1;
    for (int i = 0; i < n; ++i) {
      const ZrOqlType* fa = a->ElementType(i);
      const ZrOqlType* fb = b->ElementType(i);
      if (fa == nullptr || fb == nullptr || !fa->IsCompatible(fb)) return 0;
    }
    return 1;
  }
  // 5. A collection against the basic type of its elements.
  if (!a->IsObjIdOrRef() && !b->IsObjIdOrRef()) {
    if (!a->IsCollection() && !b->IsCollection()) return 0;
    if (a->IsCollection() && a->ElementType(0) != nullptr && b->IsBasic()) return a->ElementType(0)->IsCompatible(b);
    if (!b->IsCollection()) return 0;
    if (b->ElementType(0) == nullptr || !a->IsBasic()) return 0;
    return b->ElementType(0)->IsCompatible(a);
  }
  // 6. An identity or reference against what may hold one.
  const ZrOqlType* c = a->IsObjIdOrRef() ? b : a;
  return c->IsObjIdOrRef() || c->IsClass() || c->IsCollection() ? 1 : 0;
}

// Unlike IsCompatible(), this records an error when nil is refused. A plain type mismatch just
// returns 0 and is left to the caller to report.
int ZrOqlType::CompareCompatible(const ZrOqlType* other, ZrOqlTree& tree, int32_t operatorKind) const {
  const ZrOqlType* a = this;
  const ZrOqlType* b = other;
  // 1.
  if (b == nullptr) return 0;
  if (a == b) return 1;
  // 2.
  if (!a->IsVoid() && !b->IsVoid()) {
    if (a->IsBasic() && b->IsBasic() && BothBasicAndAlike(a, b)) return 1;
    return a->IsCompatible(b);
  }
  // 3. One side is nil.
  const ZrOqlType* t = a->IsVoid() ? b : a;
  ZrOqlSchema* schema = tree.Schema();
  if (schema != nullptr && schema->UsesOldNullValues() != 0) {
    const int32_t id = t->GetId();
    if (t->IsClass() || id == kOqlZrDateTime || id == kOqlZrDate || id == kOqlZrTime) return 1;
  } else {
    // From here t is the element type, so nil against a set<int> asks whether int supports null.
    if (t->IsCollection() && t->ElementType(0) != nullptr) t = t->ElementType(0);
    if (operatorKind != kNodeEqual && operatorKind != kNodeDiff && operatorKind != kNodeGreaterThen &&
        operatorKind != kNodeGreaterEqual) {
      Record(tree, -3022, "type error: illegal compare operator with NIL");
      return 0;
    }
    // Types that are not basic take nil without asking the type manager.
    if (!t->IsBasic()) return 1;
    ZrOqlStaticTypes* statics = ZrOqlStaticTypes::Current();
    ZrTypeMgr* manager = tree.TypeMgr();
    char id = 100;
    if (statics != nullptr && manager != nullptr && statics->ToTypeId(t, id) == 0 && manager->SupportsNullValue(id))
      return 1;
  }
  Record(tree, -3001, "type error: type does not support NIL");
  return 0;
}

// bag<C> gives the class C, while bag<int> gives back the bag itself.
ZrOqlType* ZrOqlType::ClassOrSelf() {
  if (!IsCollection()) return this;
  ZrOqlType* element = ElementType(0);
  return element != nullptr && element->IsClass() ? element : this;
}

// Fields are matched by name and type at any position, and extra fields here do no harm: {a: int,
// b: string} contains {b: string}. A struct without fields is contained in any other.
int ZrOqlStruct::ContainsFieldsOf(const ZrOqlType* other) const {
  if (other == nullptr) return 0;
  const int fields = other->NumBaseTypes();
  for (int i = 0; i < fields; ++i) {
    const ZrOqlTuple* f = other->ElementType(i) != nullptr ? other->ElementType(i)->AsTuple() : nullptr;
    if (f == nullptr) return 0;
    bool partner = false;
    for (int j = 0; j < NumBaseTypes() && !partner; ++j) {
      const ZrOqlTuple* g = ElementType(j) != nullptr ? ElementType(j)->AsTuple() : nullptr;
      // The other struct's field is the expected side, so its type must accept the one found here.
      partner = g != nullptr && g->FieldName() == f->FieldName() && f->IsCompatible(g);
    }
    if (!partner) return 0;
  }
  return 1;
}
