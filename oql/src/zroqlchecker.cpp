// The type checker: the static type of one node from the types of its
// operands, by node kind. A rule gives a type or fails; a failure gives
// typeerror, sets the tree's error flags and records "type error: ", the
// kind's description and the rule's detail. Nothing stops the parse: the
// enclosing nodes meet typeerror as an operand.
#include <cstring>
#include <new>
#include <string>

#include "zrerror.h"
#include "zroqlerror.h"
#include "zroqlformats.h"
#include "zroqlschema.h"
#include "zroqltree.h"
#include "zroqltype.h"
#include "zroqltypesys.h"
#include "zrsymtab.h"
#include "zrtypemgr.h"

namespace {

// The schema used for class names in Cast(), and in DefineExtent() when the statement names none.
const char kDefaultSchema[] = "ODMG30";

// Checks one node and is then thrown away. Operands may be null, since many kinds have fewer than
// four. Rules do not only compute a type: several also write types, kinds or constants into the
// operands.
class Checker {
 public:
  Checker(ZrOqlTree& tree, int32_t& kind, ZrOqlTreeNode* o1, ZrOqlTreeNode* o2, ZrOqlTreeNode* o3,
          ZrOqlTreeNode* o4, ZrOqlStaticTypes* statics)
      : tree_(tree), kind_(kind), o1_(o1), o2_(o2), o3_(o3), o4_(o4), s_(statics), sys_(tree.TypeSys()) {}

  ZrOqlType* Run();

 private:
  // ---- Outcomes of a rule.
  ZrOqlType* Fail(const std::string& detail, bool definite = false, int code = -3005);
  // Quiet only in its wording: the error flags are set and an error is recorded as in Fail(), but
  // without a detail after the kind's description.
  ZrOqlType* FailQuietly(bool definite = false) { return Fail(std::string(), definite); }

  // ---- Operand access.
  static ZrOqlType* T(const ZrOqlTreeNode* n) { return n != nullptr && n->Symbol() != nullptr ? n->Symbol()->GetType() : nullptr; }
  // An operand without a symbol gives the empty string, so names can be put into messages without
  // a null test.
  static std::string N(const ZrOqlTreeNode* n) {
    return n != nullptr && n->Symbol() != nullptr ? n->Symbol()->GetName() : "";
  }
  static bool HasSymbol(const ZrOqlTreeNode* n) { return n != nullptr && n->Symbol() != nullptr; }
  // The question has a direction: t is asked whether it accepts x. Swapping the arguments may
  // change the answer. A null t never fits.
  static bool Fits(const ZrOqlType* t, const ZrOqlType* x) { return t != nullptr && t->IsCompatible(x); }
  static bool Is(const ZrOqlType* t, int32_t id) { return t != nullptr && t->GetId() == id; }
  // Null, unknown and typeerror all count as "no usable type yet"; Sort(), PathExpr() and
  // Compare() then try to resolve the name or report it.
  static bool Undetermined(const ZrOqlType* t) { return t == nullptr || Is(t, kOqlUnknown) || Is(t, kOqlTypeError); }
  static ZrOqlType* Element(const ZrOqlType* t) { return t != nullptr ? t->ElementType(0) : nullptr; }
  static bool ListOrArray(const ZrOqlType* t) { return t != nullptr && (t->IsList() || t->IsArray()); }
  static bool SetOrBag(const ZrOqlType* t) { return t != nullptr && (t->IsSet() || t->IsBag()); }

  // The four makers return null without a type system. Wrapping them in Made() turns that into a
  // recorded failure, so that no null type leaves the rule.
  ZrOqlType* Set(ZrOqlType* e) { return sys_ != nullptr ? sys_->MakeSet(e) : nullptr; }
  ZrOqlType* Bag(ZrOqlType* e) { return sys_ != nullptr ? sys_->MakeBag(e) : nullptr; }
  ZrOqlType* List(ZrOqlType* e) { return sys_ != nullptr ? sys_->MakeList(e) : nullptr; }
  ZrOqlType* Array(ZrOqlType* e) { return sys_ != nullptr ? sys_->MakeArray(e) : nullptr; }
  ZrOqlType* Made(ZrOqlType* t) { return t != nullptr ? t : FailQuietly(); }

  // ---- Rules of expressions.
  ZrOqlType* PassThrough(ZrOqlTreeNode* operand);
  ZrOqlType* Count();
  ZrOqlType* Aggregate();
  ZrOqlType* Flatten();
  ZrOqlType* SetOperator();
  ZrOqlType* Create();
  // ---- Rules of statements and declarations.
  ZrOqlType* QueryProgram();
  ZrOqlType* DefineExtent();
  ZrOqlType* Cast();
  ZrOqlType* Select();
  ZrOqlType* Sort();
  ZrOqlType* Projection();
  ZrOqlType* Fields();
  ZrOqlType* VariableDecl();
  ZrOqlType* PathExpr();
  ZrOqlType* Quantifier(const char* what);
  ZrOqlType* Compare();
  ZrOqlType* Membership();
  // A constant of that type in place of nil.
  void MakeConstant(ZrOqlTreeNode* node, ZrOqlType* type, char id, bool reference);

  ZrOqlTree& tree_;
  // A reference to the caller's kind: Compare() may change it from the option words, and the
  // caller sees the new value.
  int32_t& kind_;
  ZrOqlTreeNode* o1_;
  ZrOqlTreeNode* o2_;
  ZrOqlTreeNode* o3_;
  ZrOqlTreeNode* o4_;
  ZrOqlStaticTypes* s_;
  ZrOqlTypeSys* sys_;
};

// Returns typeerror, so a rule can end with "return Fail(...)". The definite flag is set in
// addition to the errors-seen flag, not instead of it.
ZrOqlType* Checker::Fail(const std::string& detail, bool definite, int code) {
  tree_.SetErrorsSeen(true);
  if (definite) tree_.SetDefiniteError();
  ZrString text("type error: ");
  // The general code is described by the node kind; any other code takes its text from the error
  // catalogue. kind_ is read at this moment, so a failure in Compare() after the option words
  // names the changed kind.
  if (code == -3005) {
    text << ZrOqlNodeDescription(kind_) << detail.c_str();
  } else {
    char buffer[ZR_ERROR_TEXT_SIZE] = {};
    const char* catalog = ZrError(buffer, "", code, 1);
    text << (catalog != nullptr ? catalog : "") << " " << detail.c_str();
  }
  if (tree_.Errors() != nullptr) tree_.Errors()->AddError(ZrOqlError(code, text));
  return s_->TypeError();
}

ZrOqlType* Checker::Run() {
  // These types are read once, before any rule runs. The separate rule methods read them again
  // because they can retype their operands on the way.
  ZrOqlType* t1 = T(o1_);
  ZrOqlType* t2 = T(o2_);
  ZrOqlType* t3 = T(o3_);
  ZrOqlType* boolean = s_->Boolean();
  ZrOqlType* integer = s_->Int();
  switch (kind_) {
    // Constructors and pass-through rules.
    case kNodeEmptyArray: return Made(Array(s_->Void()));
    case kNodeEmptyBag: return Made(Bag(s_->Void()));
    case kNodeEmptyList: return Made(List(s_->Void()));
    case kNodeEmptySet: return Made(Set(s_->Void()));
    case kNodeEmptyQuery: return s_->Void();
    case kNodeArray: return Made(Array(t1));
    case kNodeBag: return Made(Bag(t1));
    case kNodeList: return Made(List(t1));
    case kNodeSet: return Made(Set(t1));
    case kNodeAbs: case kNodeCreateNoArg: case kNodeDereference: case kNodeId: case kNodeStruct:
    case kNodeThis: case kNodeUnaryMinus: case kNodeUnaryPlus:
      return PassThrough(o1_);
    // A call has the type of its second operand, not of the first.
    case kNodeMethodCall: return PassThrough(o2_);
    // Functions of collections.
    case kNodeCount: return Count();
    case kNodeAvg: case kNodeMax: case kNodeMin: case kNodeSum: return Aggregate();
    // A collection whose element type is missing passes the test but fails in Made(), without the
    // detail text.
    case kNodeElement:
      if (t1 != nullptr && t1->IsCollection()) return Made(Element(t1));
      return Fail(": collection type argument expected");
    case kNodeFirst: case kNodeLast:
      if (ListOrArray(t1)) return Made(Element(t1));
      return Fail(": list or array type argument expected");
    // Only a list changes: list<int> becomes set<int>, while a bag or set keeps its type. An
    // operand without a type gives unknown instead of an error.
    case kNodeDistinct:
      if (t1 != nullptr && t1->IsList() && Element(t1) != nullptr) return Made(Set(Element(t1)));
      return t1 != nullptr ? t1 : s_->Unknown();
    // The result is the same set as for distinct on a list, but anything other than a list is
    // refused.
    case kNodeListoset:
      if (t1 == nullptr || !t1->IsList()) return Fail(": list type argument expected");
      if (Element(t1) == nullptr) return FailQuietly();
      return Made(Set(Element(t1)));
    case kNodeFlatten: return Flatten();
    // Indexing gives the element type, whereas a sublist below keeps the whole collection type:
    // for list<string> the results are string and list<string>.
    case kNodeIth:
      if (ListOrArray(t1) && Element(t1) != nullptr && Fits(t2, integer)) return Element(t1);
      return Fail(": list or array type with integer index expected");
    case kNodeSublist:
      if (ListOrArray(t1) && Fits(t2, integer) && Fits(t3, integer)) return t1;
      return Fail(": list or array type with integer indices expected");
    // Both bounds must be arithmetic and the left must accept the right; the left bound's type
    // becomes the element type.
    case kNodeListRange: case kNodeArrayRange:
      if (t1 != nullptr && t2 != nullptr && t1->IsArithmetic() && t2->IsArithmetic() && Fits(t1, t2))
        return Made(kind_ == kNodeListRange ? List(t1) : Array(t1));
      return Fail(": operands must be of the same scalar type");
    // Operators.
    case kNodeNot:
      if (Fits(t1, boolean)) return boolean;
      // The second argument marks the failure as definite on the tree. Sibling rules that leave it
      // out set only the errors-seen flag.
      return Fail(": boolean type argument expected", true);
    case kNodeAnd: case kNodeOr:
      if (Fits(t1, boolean) && Fits(t2, boolean)) return boolean;
      return Fail(": operands must be of boolean type", true);
    // The result takes the left operand's type, also where the right one is another numeric type
    // that the left accepts.
    case kNodePlus: case kNodeMinus: case kNodeMult: case kNodeDiv:
      if (t1 != nullptr && t2 != nullptr && t1->IsBasic() && t2->IsBasic() && t1->IsNumeric() && t2->IsNumeric() &&
          Fits(t1, t2))
        return t1;
      return Fail(": operands of basic arithmetic type expected", true);
    // Only the left operand is tested for being an integer; the right one is judged by whether the
    // left accepts it.
    case kNodeMod:
      if (t1 != nullptr && t1->IsInteger() && Fits(t1, t2)) return t1;
      return Fail(": operands of integer type expected", true);
    case kNodeUnion: case kNodeIntersect: case kNodeExcept: return SetOperator();
    // Structured constructors.
    case kNodeCreate: return Create();
    case kNodeTupleObj:
      if (t1 != nullptr && t2 != nullptr && t1->IsStruct() && t2->IsStruct() && t1->AsStruct()->ContainsFieldsOf(t2))
        return t1;
      return Fail(": operands must be of struct type");
    // Programs and definitions.
    case kNodeQueryProg: return QueryProgram();
    // The name must still be unknown. Defining it gives the identifier the query's type, so a
    // second definition of the same name fails here. The statement itself has no value and is
    // void.
    case kNodeDefine:
      if (Is(t1, kOqlUnknown) && t2 != nullptr) {
        o1_->SetType(t2);
        return s_->Void();
      }
      return Fail(": identifier " + N(o1_) + " is already typed", true);
    case kNodeDefineExtent: return DefineExtent();
    case kNodeCast: return Cast();
    case kNodeSf: case kNodeSfg: case kNodeSfw: case kNodeSfwg:
    case kNodeDsf: case kNodeDsfg: case kNodeDsfw: case kNodeDsfwg:
      return Select();
    case kNodeSort: case kNodeSortAsc: case kNodeSortDesc: return Sort();
    case kNodeGroup: return Fail(": GROUP BY clause is not supported yet", true);
    case kNodeHaving: return FailQuietly();
    case kNodeProjection: return Projection();
    // Declarations.
    case kNodeFieldDecl: {
      // A field becomes a tuple with one named member, and its identifier takes the value's type
      // as well. Fields() then joins these tuples into one struct.
      if (sys_ == nullptr || o1_ == nullptr) return FailQuietly();
      ZrOqlType* tuple = sys_->MakeTuple(t2, ZrString(N(o1_).c_str()));
      if (t2 != nullptr) o1_->SetType(t2);
      return Made(tuple);
    }
    case kNodeFields: return Fields();
    case kNodeActualParameters:
      if (o2_ == nullptr) return t1 != nullptr ? t1 : s_->Unknown();
      // A mismatch is not reported with a message: the second operand becomes typeerror, the
      // errors-seen flag is set, and the enclosing rule meets typeerror as its operand.
      if (!Fits(t1, t2)) {
        o2_->SetType(s_->TypeError());
        tree_.SetErrorsSeen(true);
      }
      return T(o2_);
    case kNodeFrom:
      if (o2_ == nullptr) return t1 != nullptr ? t1 : s_->Unknown();
      // The clause is void in both cases. A mismatch shows only in the second operand's type and
      // in the errors-seen flag.
      if (Fits(t1, s_->Void()) && Fits(t2, s_->Void())) return s_->Void();
      o2_->SetType(s_->TypeError());
      tree_.SetErrorsSeen(true);
      return s_->Void();
    case kNodeVariableDecl: return VariableDecl();
    // Paths, quantifiers, comparisons, membership.
    case kNodePathExpr: return PathExpr();
    case kNodeExists:
      // With one operand this is "exists (query)", which needs just a collection; with two it is a
      // quantifier whose second operand must be boolean.
      if (o2_ == nullptr) {
        if (t1 != nullptr && t1->IsCollection()) return boolean;
        return Fail(": 'exists (query)'; query must have a collection as result");
      }
      return Quantifier("exists x in e1:e2");
    case kNodeForAll: return Quantifier("for all x in e1:e2");
    case kNodeDiff: case kNodeEqual: case kNodeGreaterEqual: case kNodeGreaterThen: case kNodeLessEqual:
    case kNodeLike: case kNodeLessThen: case kNodeNotLike:
      return Compare();
    case kNodeIn: return Membership();
    default:
      // A kind without a rule is not an error but gets the unknown type, so a missing case for a
      // new kind goes unnoticed at this point.
      return s_->Unknown();
  }
}

ZrOqlType* Checker::PassThrough(ZrOqlTreeNode* operand) {
  // No symbol is a failure, whereas a symbol that has no type yet is merely unknown and may still
  // be resolved.
  if (!HasSymbol(operand)) return FailQuietly();
  ZrOqlType* t = T(operand);
  return t != nullptr ? t : s_->Unknown();
}

ZrOqlType* Checker::Count() {
  ZrOqlType* t1 = T(o1_);
  if (t1 == nullptr) {
    // Storing unknown in place of null lets later rules recognise the operand as unresolved. Count
    // of an unresolved name stays unknown; it becomes int only once the operand is known to be a
    // collection.
    if (HasSymbol(o1_)) o1_->SetType(s_->Unknown());
    return s_->Unknown();
  }
  if (t1->IsCollection()) return s_->Int();
  if (Is(t1, kOqlUnknown)) return s_->Unknown();
  return Fail(": collection type argument expected");
}

ZrOqlType* Checker::Aggregate() {
  // One collection<int> type is built and asked whether it accepts the operand, which leaves the
  // numeric rules to the type's own compatibility test. Without a type system every operand is
  // refused.
  ZrOqlType* numbers = sys_ != nullptr ? sys_->MakeCollection(s_->Int(), ZrString("collection")) : nullptr;
  if (numbers != nullptr && numbers->IsCompatible(T(o1_))) return s_->Int();
  return Fail(": collection<int> or collection<float> as argument expected");
}

ZrOqlType* Checker::Flatten() {
  ZrOqlType* t = T(o1_);
  ZrOqlType* e = t != nullptr && t->IsCollection() ? Element(t) : nullptr;
  if (e == nullptr || !e->IsCollection()) return Fail(": collection<collection>T>> type argument expected");
  // An inner set or bag is the result whatever the outer kind: list<set<int>> gives set<int>.
  if (SetOrBag(e)) return e;
  // With two ordered levels the inner kind decides: list<array<int>> gives array<int>, and
  // array<list<int>> gives list<int>.
  if (ListOrArray(t) && ListOrArray(e)) {
    ZrOqlType* x = Element(e);
    if (x == nullptr) return FailQuietly();
    return Made(e->IsList() ? List(x) : Array(x));
  }
  // An unordered outer level loses the inner order, so set<list<int>> and bag<list<int>> both give
  // set<int>.
  if (SetOrBag(t) && ListOrArray(e)) {
    ZrOqlType* x = Element(e);
    if (x == nullptr) return FailQuietly();
    return Made(Set(x));
  }
  return Fail(": illegal types in argument list");
}

ZrOqlType* Checker::SetOperator() {
  ZrOqlType* t1 = T(o1_);
  ZrOqlType* t2 = T(o2_);
  // Two sets give the left set's type. One bag is enough to make the result a bag: set<int> with
  // bag<int> returns the right operand's type. In each case the left element type must accept the
  // right one.
  if (SetOrBag(t1) && SetOrBag(t2)) {
    const bool fit = Fits(Element(t1), Element(t2));
    if (t1->IsSet() && t2->IsSet() && fit) return t1;
    if (fit && (t1->IsBag() || t2->IsBag())) return t1->IsBag() ? t1 : t2;
  }
  return Fail(": set or bag types expected as operands");
}

ZrOqlType* Checker::Create() {
  ZrOqlType* t1 = T(o1_);
  ZrOqlType* t2 = T(o2_);
  if (t1 != nullptr && t2 != nullptr) {
    // Two collections are accepted without comparing their element types. For structs the left one
    // must contain the fields of the right one.
    if (t1->IsCollection() && t2->IsCollection()) return t1;
    if (t1->IsStruct() && t2->IsStruct() && t1->AsStruct()->ContainsFieldsOf(t2)) return t1;
  }
  ZrOqlType* basic = nullptr;
  // If the operand types do not match, the first operand's name is tried as the name of a basic
  // type, where 0 means it was found.
  if (o1_ != nullptr && tree_.BasicType(N(o1_).c_str(), basic) == 0) return basic != nullptr ? basic : FailQuietly();
  return Fail(": operands must be of collection or struct type");
}

// ---- Programs and definitions

ZrOqlType* Checker::QueryProgram() {
  ZrOqlType* t1 = T(o1_);
  if (o2_ == nullptr) return t1 != nullptr ? t1 : s_->Unknown();
  // A failed first part makes the second part typeerror as well. Its type is read again below, so
  // the error becomes the type of the whole program.
  if (Fits(t1, s_->TypeError())) {
    o2_->SetType(s_->TypeError());
    tree_.SetDefiniteError();
  }
  if (!HasSymbol(o2_)) return FailQuietly();
  ZrOqlType* t2 = T(o2_);
  return t2 != nullptr ? t2 : s_->Unknown();
}

ZrOqlType* Checker::DefineExtent() {
  ZrOqlType* tc = T(o2_);
  // A class name may have been parsed as a path or still have no type, so it is looked up in the
  // schema named by the third operand, or in the default one. The type found is written back into
  // the operand.
  if (o2_ != nullptr && (o2_->Kind() == kNodePathExpr || tc == nullptr || Is(tc, kOqlUnknown))) {
    ZrOqlType* found = nullptr;
    tree_.ClassType(N(o2_).c_str(), &found, o3_ != nullptr ? N(o3_).c_str() : kDefaultSchema);
    if (found != nullptr) {
      tc = found;
      o2_->SetType(tc);
    }
  }
  if (!Is(T(o1_), kOqlUnknown)) return Fail(": identifier " + N(o1_) + " is already typed", true);
  if (tc == nullptr || Is(tc, kOqlUnknown)) return Fail(": identifier " + N(o2_) + " has unknown type", true);
  ZrOqlType* bag = Bag(tc);
  if (bag == nullptr) return FailQuietly();
  // The extent's name is typed as a bag of the class, so it can be used as a collection from here
  // on. The symbol exists, because the test above found the unknown type through it.
  o1_->SetType(bag);
  // Membership() accepts a name on the right of "in" only when this mark is not 0.
  o1_->Symbol()->SetExtent(1);
  return s_->Void();
}

ZrOqlType* Checker::Cast() {
  ZrOqlType* tt = T(o1_);
  ZrOqlType* t2 = T(o2_);
  // The target class is resolved as in DefineExtent(), but always in the default schema.
  if (o1_ != nullptr && (o1_->Kind() == kNodePathExpr || tt == nullptr || Is(tt, kOqlUnknown))) {
    ZrOqlType* found = nullptr;
    tree_.ClassType(N(o1_).c_str(), &found, kDefaultSchema);
    if (found != nullptr) {
      tt = found;
      o1_->SetType(tt);
    }
  }
  // Both directions are allowed, towards a base class and towards a derived one; unrelated classes
  // are refused. The result is the target type, not the operand's.
  if (tt != nullptr && t2 != nullptr && (tt->IsSuperclassOf(t2) || t2->IsSuperclassOf(tt))) return tt;
  std::string name = tt != nullptr && !tt->GetKindName().IsEmpty() ? tt->GetKindName().StrGet() : N(o1_);
  std::string kindName = t2 != nullptr ? t2->GetKindName().StrGet() : "";
  return Fail(": class '" + name + " ' must be superclass or subclass of class '" + kindName + "'", true);
}

ZrOqlType* Checker::Select() {
  ZrOqlType* t1 = T(o1_);
  // The projection must be resolved by now, because its type becomes the element type of the
  // result.
  if (t1 == nullptr || t1->IsCompatible(s_->Unknown()))
    return Fail(": identifier " + N(o1_) + " has unknown type", true);
  // Only these four kinds have a condition, and it is their third operand; the other kinds are not
  // tested for one.
  const bool where = kind_ == kNodeSfw || kind_ == kNodeSfwg || kind_ == kNodeDsfw || kind_ == kNodeDsfwg;
  if (where && !Fits(T(o3_), s_->Boolean())) return Fail(": 'where'-clause must be of boolean type");
  // The range test depends on the order of the node kinds: the distinct kinds must stay together
  // between kNodeDsf and kNodeDsfwg, with no other kind among them. Distinct gives set<T>, the
  // rest bag<T>.
  const bool distinct = kind_ >= kNodeDsf && kind_ <= kNodeDsfwg;
  return Made(distinct ? Set(t1) : Bag(t1));
}

ZrOqlType* Checker::Sort() {
  ZrOqlType* t1 = T(o1_);
  if (Undetermined(t1) && o1_ != nullptr) {
    // A key without a usable type may be a member written without its variable. Resolving it can
    // change the operand, so the type is read again before it is judged.
    tree_.ImplicitMember(o1_);
    t1 = T(o1_);
  }
  if (Undetermined(t1))
    return Fail(": identifier '" + N(o1_) + "' in ORDER BY clause is of an unknown type", true);
  if (t1->IsBasic() || t1->IsClass()) {
    // Each key keeps its own direction: the key's path takes the key's
    // kind, the list of keys leaves its keys as they are.
    if (kind_ != kNodeSort) o1_->SetKind(kind_);
    return t1;
  }
  return Fail(": identifier '" + N(o1_) + "' in ORDER BY clause must be of a basic or reference type (like string or int)",
              true);
}

ZrOqlType* Checker::Projection() {
  // A single operand is turned into an identifier of unknown type, which leaves its real type to a
  // later step.
  if (o1_ != nullptr && o2_ == nullptr) {
    o1_->SetKind(kNodeId);
    o1_->SetType(s_->Unknown());
    return s_->Unknown();
  }
  // With neither operand the failure uses its own code, so Fail() takes the text from the
  // catalogue instead of the kind's description.
  if (o1_ == nullptr && o2_ == nullptr) return Fail(": comma separated projections not supported yet", true, -2999);
  return FailQuietly();
}

ZrOqlType* Checker::Fields() {
  ZrOqlType* t1 = T(o1_);
  // The first field starts a new struct. Each later field is added to that same struct in place,
  // and the method returns it, so the whole list shares one type object.
  if (o2_ == nullptr) {
    if (t1 == nullptr || !t1->IsTuple()) return Fail(": tuple type expected");
    ZrOqlStruct* fields = sys_ != nullptr ? sys_->MakeStruct() : nullptr;
    if (fields == nullptr) return FailQuietly();
    fields->AddBaseType(t1, 0);
    return fields;
  }
  ZrOqlType* t2 = T(o2_);
  if (t1 != nullptr && t1->IsTuple() && t2 != nullptr && t2->IsStruct()) {
    // The list grows at its end while it is parsed and is typed from its
    // last field to its first when it is checked again: either way the
    // fields keep their source order.
    const bool appended = o2_->LastChild() == o1_;
    t2->AddBaseType(t1, appended ? 1 : 0);
  } else {
    o2_->SetType(s_->TypeError());
    tree_.SetErrorsSeen(true);
  }
  return T(o2_);
}

ZrOqlType* Checker::VariableDecl() {
  // With one operand there is no variable and that operand is the collection; with two, the first
  // is the variable.
  ZrOqlTreeNode* variable = o2_ != nullptr ? o1_ : nullptr;
  ZrOqlTreeNode* collection = o2_ != nullptr ? o2_ : o1_;
  if (collection == nullptr) return FailQuietly();
  // 1. The collection may name an extent.
  int r = tree_.ExtentName(collection);
  if (r < 0) {
    ZrString text(" \"");
    text << N(collection).c_str() << "\" extent could not be found";
    ZrOqlErrorMgr* errors = tree_.Errors();
    if (errors != nullptr) {
      // The code -2506 is reported as itself and counts as definite. Any other code is reported as
      // a type error, and a second entry keeps the original number.
      errors->AddError(ZrOqlError(r == -2506 ? -2506 : -3005, text));
      if (r != -2506) errors->AddError(ZrOqlError(r, "original error"));
    }
    return FailQuietly(r == -2506);
  }
  // 2. to 4.
  ZrOqlType* ct = T(collection);
  ZrOqlType* e = Element(ct);
  // A type that is known but is not a collection is used directly: the variable takes the type
  // itself. For a collection it takes the element type, so x over set<T> becomes T.
  if (ct != nullptr && !ct->IsCollection() && !Is(ct, kOqlUnknown)) {
    if (variable != nullptr)
      variable->SetType(ct);
    else
      e = ct;
  } else if (e != nullptr && variable != nullptr) {
    variable->SetType(e);
  }
  // 5. Select star.
  ZrSymTab* symbols = tree_.SymTab();
  // A "*" in the symbol table needs a type too. Without a variable it takes the element type found
  // above; with one it is bound to that variable's symbol.
  if (symbols != nullptr && symbols->Find("*", 0) != nullptr) {
    if (variable == nullptr) {
      if (e != nullptr) symbols->Find("*", 0)->SetType(e);
    } else {
      tree_.BindStar(variable->Symbol());
    }
  }
  // The declaration has the type of its collection, not of its variable; the variable's type is
  // already stored in its own node.
  return ct != nullptr ? ct : s_->Unknown();
}

// ---- Paths and quantifiers

ZrOqlType* Checker::PathExpr() {
  ZrOqlType* t1 = T(o1_);
  // Only an identifier in the first position of its parent is reported as undefined. Later parts
  // of a path are members and are judged by the lookup below.
  if (o1_ != nullptr && o1_->Kind() == kNodeId && o1_->Parent() != nullptr && o1_->Parent()->Child(0) == o1_ &&
      Undetermined(t1) && tree_.Errors() != nullptr) {
    // The start of the path names nothing (also when it is checked again
    // at its select statement).
    ZrString text("identifier \"");
    text << N(o1_).c_str() << "\" is not defined";
    tree_.Errors()->AddError(ZrOqlError(-3005, text));
  }
  ZrOqlType* owner = t1;
  // A path may step through a collection: the member is then looked up in the element type, so a
  // name after a set<T> is searched in T.
  if (owner != nullptr && owner->IsCollection() && Element(owner) != nullptr) owner = Element(owner);
  ZrOqlType* m = owner != nullptr ? owner->MemberType(N(o2_).c_str()) : nullptr;
  // An unknown member gives typeerror and the errors-seen flag, without going through Fail() and
  // therefore without a message here.
  if (m == nullptr) m = s_->TypeError();
  if (Is(m, kOqlTypeError)) tree_.SetErrorsSeen(true);
  // The member's node keeps its type, which Compare() later reads from the last element of a path.
  if (o2_ != nullptr) o2_->SetType(m);
  return m;
}

// The text passed in serves only the message; both quantifiers follow the same rule, a collection
// first and a boolean second.
ZrOqlType* Checker::Quantifier(const char* what) {
  ZrOqlType* t1 = T(o1_);
  if (t1 != nullptr && t1->IsCollection() && Fits(T(o2_), s_->Boolean())) return s_->Boolean();
  return Fail(std::string(": '") + what + "'; e1 must be of collection" + " type and e2 of boolean type");
}

// ---- Comparisons and membership

void Checker::MakeConstant(ZrOqlTreeNode* node, ZrOqlType* type, char id, bool reference) {
  ZrTypeMgr* manager = tree_.TypeMgr();
  // Without a type manager the node stays as it was, and no error is raised.
  if (manager == nullptr || node == nullptr) return;
  void* value = nullptr;
  // Schemas with old null values expect fixed values in place of a real null. References, dates
  // and times are therefore built from such values; every other type takes the default route
  // below.
  const bool old = tree_.Schema() != nullptr && tree_.Schema()->UsesOldNullValues() != 0;
  unsigned char time[3] = {99, 0, 0};
  if (old && reference) {
    value = manager->Create(id, 1);
    if (value != nullptr) manager->ScanFromZrString(id, value, ZrString("(0:0-0#0, 0)"), nullptr, 1);
  } else if (old && id == kZrTypeDateTime) {
    value = manager->Create(id, 1);
    // The format text comes from temporaries that live until the end of this statement, so the
    // pointer from StrGet() must not be stored for later use.
    if (value != nullptr)
      manager->ScanFromZrString(id, value, ZrString("00/00/0000 00:00:00"), ZrOqlDateTimeFormat().Default().StrGet(), 1);
  } else if (old && id == kZrTypeDate) {
    value = manager->Create(id, 1);
    if (value != nullptr)
      manager->ScanFromZrString(id, value, ZrString("00/00/0000"), ZrOqlDateFormat().Default().StrGet(), 1);
  } else if (!(old && id == kZrTypeTime)) {
    value = manager->DefaultValue(id, 1, 1);
    // A type without a default routine: a new value set to null.
    if (value == nullptr) {
      value = manager->Create(id, 1);
      if (value != nullptr) manager->SetNullValue(id, value);
    }
  }
  ZrOqlValue* constant = nullptr;
  // String-like types are built by FromTypeValue(); the others are taken as a block of MemLenGet()
  // bytes.
  if (old && id == kZrTypeTime)
    constant = new (std::nothrow) ZrOqlDirectValue(time, 3);
  else if (value != nullptr && (id == kZrTypeString || id == 20 || id == 21))
    constant = ZrOqlStringValue::FromTypeValue(id, value);
  else if (value != nullptr)
    constant = new (std::nothrow) ZrOqlDirectValue(value, manager->MemLenGet(id, 1));
  // The temporary value belongs to this method and is released through the type manager that
  // created it. This must come after the constant has been built from it.
  if (value != nullptr) manager->Delete(id, value, 1);
  tree_.MakeConstant(node, type, constant);
}

ZrOqlType* Checker::Compare() {
  // 1. An identifier nothing has typed is the member side.
  ZrOqlTreeNode* member = nullptr;
  ZrOqlTreeNode* other = nullptr;
  // The left side is looked at first. If both sides are identifiers without a type, only the left
  // one is resolved as an implicit member.
  if (o1_ != nullptr && o1_->Kind() == kNodeId && Undetermined(T(o1_))) {
    member = o1_;
    other = o2_;
  } else if (o2_ != nullptr && o2_->Kind() == kNodeId && Undetermined(T(o2_))) {
    member = o2_;
    other = o1_;
  }
  const bool chosen = member != nullptr;
  if (chosen) tree_.ImplicitMember(member);
  auto detailA = [&](ZrOqlTreeNode* m) {
    return ": member \"" + N(m) + "\" is not known or type can not be determined or is not correct";
  };
  // 2. Literals take the other operand's type.
  int r = tree_.ConvertConstructorLiterals(o1_, o2_);
  // The conversion has three outcomes that matter here: -1 ends with a format error, 1 means the
  // plain literals still have to be converted, and any other result skips that step.
  if (r == -1) return Fail(": format error", true);
  if (r == 1 && tree_.ConvertComparisonLiterals(o1_, o2_) == -1) {
    // If the member itself never got a type, this is the more useful message, since the failed
    // conversion merely follows from it.
    if (chosen && Undetermined(T(member))) return Fail(detailA(member), true);
    return Fail(": operands must be of the same basic types", true);
  }
  // 3.
  if (!chosen) {
    // With both sides typed, a path or identifier on the left is the member; otherwise the right
    // side is. In 5 < p.age the left is a literal, so p.age becomes the member and 5 the other
    // side.
    if (o1_ != nullptr && (o1_->Kind() == kNodeId || o1_->Kind() == kNodePathExpr)) {
      member = o1_;
      other = o2_;
    } else {
      member = o2_;
      other = o1_;
    }
  }
  // Read only now, because resolving the member and converting the literals may both have changed
  // the types.
  ZrOqlType* m = T(member);
  ZrOqlType* o = T(other);
  // 4. Option words.
  if (o3_ != nullptr) {
    // This writes to the caller's kind, so the node may end up as a different comparison from the
    // one that was parsed.
    kind_ = tree_.OptionWords(o3_, kind_);
    // For this kind a member that is not basic is accepted at once, without the compatibility test
    // below.
    if (kind_ == kNodeEqualFt && m != nullptr && !m->IsBasic()) return s_->Boolean();
  }
  // 5.
  if (m == nullptr || !m->CompareCompatible(o, tree_, kind_)) {
    if (Undetermined(m)) return Fail(detailA(member), true);
    return Fail(": member \"" + N(member) + "\" is not of type \"" + (o != nullptr ? o->GetName().StrGet() : ""),
                true);
  }
  // 6. nil becomes a null constant of the member's type.
  ZrOqlType* e = m->IsCollection() && Element(m) != nullptr ? Element(m) : m;
  char id = 100;
  // Classes are left out because their nil becomes a reference constant in the next step.
  if (o != nullptr && o->IsVoid() && !e->IsClass() && s_->ToTypeId(e, id) == 0) {
    MakeConstant(other, e, id, false);
  }
  // 7. A reference constant, and the last element compared as a reference.
  if (o != nullptr && (o->IsObjIdOrRef() || o->IsVoid()) && (m->IsClass() || m->IsCollection())) {
    // In a path the last child is the part being compared; a simple identifier has no children and
    // stands for itself. The member cannot be null here, since m was read from it and passed the
    // test above.
    ZrOqlTreeNode* last = member->ChildCount() > 0 ? member->LastChild() : member;
    if (last->Symbol() != nullptr) {
      // The type the element had is kept in the symbol's word before a reference type may replace
      // it below. Changing the order would lose it.
      last->Symbol()->SetWord(last->Symbol()->GetType());
      if (!o->IsVoid()) {
        last->SetType(o);
        // A reference written as a constructor (a bound ZrRef parameter)
        // takes its value now that the member compares as a reference.
        if (!(HasSymbol(other) && other->Symbol()->GetValue() != nullptr) &&
            tree_.ConvertConstructorLiterals(other, last) == -1)
          return Fail(": format error", true);
      } else if (m->IsClass()) {
        // A nil compared with a class: both sides become references, the element by its type and
        // the nil by a null reference constant.
        ZrOqlType* ref = s_->Get(kOqlZrRef);
        last->SetType(ref);
        MakeConstant(other, ref, kZrTypeRef, true);
      }
    }
  }
  return s_->Boolean();
}

ZrOqlType* Checker::Membership() {
  ZrOqlType* t1 = T(o1_);
  int r = o2_ != nullptr ? tree_.ExtentName(o2_) : -1;
  // The right side must resolve to a name that carries the extent mark. A missing operand counts
  // as a failed lookup.
  if (r < 0 || (HasSymbol(o2_) && o2_->Symbol()->GetExtent() == 0))
    return Fail(": the identifier \"" + N(o2_) + "\" in membership testing expression \"" + N(o1_) + " in " + N(o2_) +
                    "\" must be an identifier for an extent; other collection types not supported yet.",
                true);
  ZrOqlType* c = Element(T(o2_));
  // The tested type may be a base or a derived class of the extent's element type, because an
  // object of either may be in the extent.
  if (t1 != nullptr && c != nullptr && (t1->IsSuperclassOf(c) || c->IsSuperclassOf(t1))) return s_->Boolean();
  // In "not x in E" the operator "not" binds first, so the left operand arrives as a not node. The
  // message then points to the missing parentheses instead of to the types.
  if (o1_ != nullptr && o1_->Kind() == kNodeNot)
    return Fail(": the operator \"not\" has higher precedence than operator \"in\". "
                "Did you forget parenthesis in membership testing expression \"in " +
                    N(o2_) + "\"?",
                true);
  return Fail(": the type of the identifier \"" + N(o1_) + "\" in membership testing expression \"" + N(o1_) +
                  " in " + N(o2_) + "\" must be in the same inheritance graph as type \"" + N(o2_) + "\"",
              true);
}

}  // namespace

// The kind is passed in and out: a comparison with option words may change it, so the caller must
// use the value as it stands after the call.
ZrOqlType* ZrOqlTypeOf(ZrOqlTree& tree, int32_t& kind, ZrOqlTreeNode* operand1, ZrOqlTreeNode* operand2,
                       ZrOqlTreeNode* operand3, ZrOqlTreeNode* operand4) {
  ZrOqlStaticTypes* statics = ZrOqlStaticTypes::Current();
  // Null means that no static types are set up. It differs from a type error, which comes back as
  // the typeerror type.
  if (statics == nullptr) return nullptr;
  Checker checker(tree, kind, operand1, operand2, operand3, operand4, statics);
  return checker.Run();
}
