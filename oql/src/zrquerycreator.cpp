// The query creator (see zrquerycreator.h).
#include "zrquerycreator.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "zrallset.h"
#include "zrbase.h"
#include "zrbasiccont.h"
#include "zrclassdict.h"
#include "zrgenquery.h"
#include "zrinherit.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrobjid.h"
#include "zrobjset.h"
#include "zrondset.h"
#include "zroqlconv.h"
#include "zroqlerror.h"
#include "zroqlhandle.h"
#include "zroqlresdesc.h"
#include "zroqltype.h"
#include "zroqltypesys.h"
#include "zrsymtab.h"
#include "zrtypemgr.h"

namespace {

// The codes are negative because callers tell failure from success by the sign in several places,
// such as RunQuery and PrepareResultSet.
constexpr int kNotSupported = -2999;
constexpr int kNoSet = -2014;
constexpr int kDictFailure = -2506;
constexpr int kBadType = -3002;
constexpr int kNoMember = -3009;
constexpr int kNoArgument = -3010;
constexpr int kDescFailure = -3015;
constexpr int kNoAllSet = -3016;
constexpr int kNoQuery = -3017;
constexpr int kNoExtent = -3018;
constexpr int kNoObjectSet = -3019;
constexpr int kNoOnDemandSet = -3020;
constexpr int kNothingToRun = -3021;
constexpr int kWrongLevel = -3024;
constexpr int kBadSource = -3036;
constexpr int kAmbiguous = -3046;
constexpr int kUsedQuery = -3047;
constexpr int kBadFullTextCount = -3049;

// Compare operation of a member test without a value.
constexpr uint16_t kNoValueCompare = 7;
// Sort type of a reference member.
constexpr char kReferenceSort = 17;
// Type character of a class identifier in the kernel's type table.
constexpr char kNoBasicType = 100;

ZrOqlClass* ClassOf(ZrOqlType* type) { return type != nullptr ? type->AsClass() : nullptr; }

ZrOqlClass* ClassOf(ZrSymbol* symbol) { return symbol != nullptr ? ClassOf(symbol->GetType()) : nullptr; }

// The element class of a collection type (the innermost element).
ZrOqlClass* ElementClassOf(ZrOqlType* type) {
  // The guard ends the descent after 16 levels, so a collection type that contains itself cannot
  // loop forever. A set of lists of Person gives Person after two steps.
  for (int guard = 0; type != nullptr && guard < 16; ++guard) {
    if (ZrOqlClass* cls = type->AsClass()) return cls;
    ZrOqlCollection* collection = type->AsCollection();
    if (collection == nullptr) return nullptr;
    type = collection->ElementType(0);
  }
  return nullptr;
}

// A null text becomes an empty one, so that messages can be put together without a test at each
// piece.
std::string Text(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }

// ---- Comparisons of an integer member with a value its type cannot hold.

// The values an integer member type holds.
bool IntegerRange(char type, int64_t& least, int64_t& most) {
  // False tells FoldComparison that the member is no integer and the comparison is left alone.
  // Long is taken as 32 bits here, whatever the platform's long is, and ReadCompared reads it with
  // the same width.
  switch (type) {
    case kZrTypeChar: least = INT8_MIN; most = INT8_MAX; return true;
    case kZrTypeByte: least = 0; most = UINT8_MAX; return true;
    case kZrTypeShort: least = INT16_MIN; most = INT16_MAX; return true;
    case kZrTypeWord: least = 0; most = UINT16_MAX; return true;
    case kZrTypeLong: case kZrTypeInt: least = INT32_MIN; most = INT32_MAX; return true;
    case kZrTypeDWord: case kZrTypeUnsigned: least = 0; most = UINT32_MAX; return true;
    case kZrTypeInt64:
      least = std::numeric_limits<int64_t>::min();
      most = std::numeric_limits<int64_t>::max();
      return true;
    default: return false;
  }
}

// A compared value read exactly: an integer, or a double.
struct Compared {
  // When this is true the value stands in number, otherwise in real; the other field keeps its
  // zero.
  bool integral = true;
  int64_t number = 0;
  double real = 0;
};

// The bytes are copied out instead of read through a cast pointer, so the value's buffer needs no
// particular alignment. Integer cases return at once, while the two floating types leave the
// switch and are marked as not integral below.
bool ReadCompared(char type, const void* value, Compared& out) {
  switch (type) {
    case kZrTypeChar: { int8_t v; std::memcpy(&v, value, 1); out.number = v; return true; }
    case kZrTypeByte: { uint8_t v; std::memcpy(&v, value, 1); out.number = v; return true; }
    case kZrTypeShort: { int16_t v; std::memcpy(&v, value, 2); out.number = v; return true; }
    case kZrTypeWord: { uint16_t v; std::memcpy(&v, value, 2); out.number = v; return true; }
    case kZrTypeLong: case kZrTypeInt: { int32_t v; std::memcpy(&v, value, 4); out.number = v; return true; }
    case kZrTypeDWord: case kZrTypeUnsigned: { uint32_t v; std::memcpy(&v, value, 4); out.number = v; return true; }
    case kZrTypeInt64: std::memcpy(&out.number, value, 8); return true;
    case kZrTypeDouble: std::memcpy(&out.real, value, 8); break;
    case kZrTypeFloat: { float v; std::memcpy(&v, value, 4); out.real = v; break; }
    default: return false;
  }
  out.integral = false;
  return true;
}

// A comparison of an integer member of memberType with a value outside the
// type (a fraction, or a number beyond the type's range) is decided here
// instead of on the value the conversion would make of it: it becomes the
// equivalent comparison with a bound the type holds (m < 2.5 is m < 3),
// and one that holds for every member value, or for none, becomes m >= or
// m < the type's least value. False when the type holds the value: the
// comparison stays as it is.
bool FoldComparison(char valueType, const void* value, char memberType, uint16_t& compare, int64_t& bound) {
  int64_t least = 0, most = 0;
  Compared v;
  if (value == nullptr || !IntegerRange(memberType, least, most) || !ReadCompared(valueType, value, v)) return false;
  // The largest int64 has no exact double, so the upper test is against 2^63 with "at least". The
  // lower limit, -2^63, is itself an int64, and only values below it are out of reach.
  constexpr double kBeyond = 9223372036854775808.0;  // 2^63
  // Below or above every 64-bit integer, or the integers next to the value
  // (the value itself when it is one).
  bool below = false, above = false, unordered = false, exact = v.integral;
  int64_t lower = v.number, upper = v.number;
  if (!v.integral) {
    // NaN has to be caught first: each ordered comparison with it is false, so it would pass the
    // two range tests and reach the casts, which are undefined for it.
    if (std::isnan(v.real)) {
      unordered = true;
    } else if (v.real >= kBeyond) {
      above = true;
    } else if (v.real < -kBeyond) {
      below = true;
    } else {
      // The range tests above make both casts defined. 2.5 gives 2 and 3, -2.5 gives -3 and -2,
      // and 3.0 gives 3 twice, which makes it exact.
      lower = static_cast<int64_t>(std::floor(v.real));
      upper = static_cast<int64_t>(std::ceil(v.real));
      exact = lower == upper;
    }
  }
  // An exact value inside the range needs no folding, so 3.0 against a short is left to the
  // conversion. 300 against a byte is exact too, but goes on because it is above 255.
  if (exact && !below && !above && !unordered && lower >= least && lower <= most) return false;
  // The low three bits hold the operator, read here as 1 equal, 2 less, 3 less or equal, 4
  // greater, 5 greater or equal and 6 not equal. The bits above them are options and are put back
  // at the end.
  const uint16_t op = compare & 7;
  int result = -1;  // 1 always, 0 never, -1 by the bound
  uint16_t fold = op;
  if (unordered || op == 1 || op == 6) {
    result = op == 6 ? 1 : 0;  // the type holds no value equal to it (nor ordered with NaN)
  } else if (op == 2 || op == 5) {
    // m < v is m < upper; m >= v is m >= upper.
    const bool less = op == 2;
    // For a short, m < 40000 always holds and m >= 40000 never does, as 40000 is above 32767. For
    // a byte and -0.5 the upper neighbour is 0, the least value, so m < -0.5 never holds and m >=
    // -0.5 always does.
    if (above || (!below && upper > most))
      result = less ? 1 : 0;
    else if (below || upper <= least)
      result = less ? 0 : 1;
    else
      bound = upper;
  } else if (op == 3 || op == 4) {
    // m <= v is m <= lower; m > v is m > lower.
    const bool less = op == 3;
    // The test includes equality because m <= most already holds for every value: for a signed
    // char, m <= 127.5 has the lower neighbour 127 and is always true. For a byte, m <= -0.5 has
    // the lower neighbour -1 and is never true.
    if (above || (!below && lower >= most))
      result = less ? 1 : 0;
    else if (below || lower < least)
      result = less ? 0 : 1;
    else
      bound = lower;
  } else {
    // Operators 0 and 7 are no comparisons with a value, so the caller's compare operation stays
    // untouched.
    return false;
  }
  if (result >= 0) {
    // Member at least the least value holds for the whole type, and member below it for nothing. A
    // byte compared as m = 300 thus becomes m < 0, and m != 300 becomes m >= 0.
    fold = result != 0 ? 5 : 2;
    bound = least;
  }
  // Only the operator is exchanged, and the option bits of the caller's operation are kept.
  compare = static_cast<uint16_t>((compare & ~7u) | fold);
  return true;
}

}  // namespace

ZrQueryCreator::ZrQueryCreator(ZrBase* base, ZrOqlTypeSys* typeSystem, ZrOqlErrorMgr* errors, ZrOqlDescDict* descs)
    : base_(base), typeSystem_(typeSystem), errors_(errors), descs_(descs) {
  // Without a base there is no dictionary either, and the methods that use it test for null.
  dictionary_ = base != nullptr ? base->GetDictionary() : nullptr;
}

ZrQueryCreator::~ZrQueryCreator() {
  // Clear leaves the containers alone, so they stay listed from one statement to the next and go
  // only here. It has to run first, because an untaken result may still refer to an entry of that
  // list.
  Clear();
  containers_.Clear(true);
}

// The state of one statement is dropped and the level returns to 0. The containers and the target
// are not touched.
void ZrQueryCreator::Clear() {
  // A result nobody took goes first, while its entry is still listed, so
  // that its set is deleted once.
  delete result_;
  result_ = nullptr;
  values_.Clear(true);
  compareOps_.Clear(true);
  boolOps_.Clear(true);
  queries_.Clear(true);
  extents_.Clear(true);
  objectSets_.Clear(true);
  onDemandSets_.Clear(true);
  sourceObjectSet_ = nullptr;
  sourceOnDemandSet_ = nullptr;
  level_ = 0;
  // The receiver stays registered for the next statement.
  if (objectSetReceiver_ != nullptr) SetObjectSetReceiver(objectSetReceiver_);
}

// The list entries of all queries chained to top lose their pointer, so the lists no longer refer
// to queries that somebody else now holds. The entries themselves stay listed.
void ZrQueryCreator::ReleaseQueries(ZrQuery* top) {
  for (VListObj* e = queries_.First(); e != nullptr; e = e->Next()) {
    auto* entry = static_cast<ZrQueryListObj*>(e);
    for (ZrQuery* q = top; q != nullptr && entry->query != nullptr; q = q->GetNext()) {
      if (static_cast<ZrQuery*>(entry->query) == q) entry->query = nullptr;
      // The chain may end in null or close into a ring. This test ends the walk when the next
      // query is the first one again.
      if (q->GetNext() == top) break;
    }
  }
}

// The code is handed back unchanged, so a failing method can record and return in one statement.
// Without an error manager only the code is left.
int ZrQueryCreator::Record(int code, const ZrString& text) {
  if (errors_ != nullptr) errors_->AddError(ZrOqlError(code, text));
  return code;
}

// A count of at least 1 (operator 5) is the default, which means that some element of the
// collection meets the condition.
void ZrQueryCreator::ResetCount() {
  countValue_ = 1;
  countOperator_ = 5;
  countActive_ = 0;
}

// ---- Receivers and sources.
void ZrQueryCreator::SetObjectSetReceiver(ZrObjectSet* receiver) {
  // A null receiver ends the registration for later statements, while an entry already listed
  // stays until Clear.
  objectSetReceiver_ = receiver;
  if (receiver == nullptr) return;
  // Registered with the class identifier the receiver names as its own.
  ZrClassId id;
  if (dictionary_ != nullptr) id = dictionary_->GetUnique(receiver->GetDescIdentifier());
  auto* entry = new (std::nothrow) ZrObjectSetListObj(receiver, id, 0, 1);
  if (entry == nullptr) return;
  // As an extent entry that is handed over from the start: never deleted here.
  extents_.Add(entry);
}

// The class is kept because RunQuery looks up the receiving container by it and not by the class
// of the scope.
void ZrQueryCreator::SetAllSetReceiver(ZrAllSet* receiver, const ZrClassId& classId) {
  allSetReceiver_ = receiver;
  receiverClass_ = classId;
}

int ZrQueryCreator::AddClassReceiver(ZrOqlType* type) {
  ZrOqlClass* element = ElementClassOf(type);
  ZrMetaClass* desc = element != nullptr ? element->ClassDesc() : nullptr;
  if (desc == nullptr) return kBadType;
  ZrClassId id = element->ClassId();
  // An extent listed for this class at the current level is used again, so repeated calls add
  // nothing.
  if (extents_.Find(id, level_) != nullptr) return 0;
  ZrMetaPersClass* cls = desc->Cast2ZrMetaPersClass();
  // Only a persistent class has an extent. Any other class leaves the set null and ends in the
  // error below, as does a lack of memory.
  ZrAllSet* set = cls != nullptr ? MakeExtent(cls) : nullptr;
  auto* entry = set != nullptr ? new (std::nothrow) ZrAllSetListObj(set, id, level_) : nullptr;
  // The set belongs to nobody until the entry exists, so it is deleted here; deleting null does
  // nothing.
  if (entry == nullptr) {
    delete set;
    return Record(kNoAllSet, ZrString(("cannot create AllSet for class " + Text(desc->GetName()) +
                                       ", perhaps declared as _persistent ?")
                                          .c_str()));
  }
  extents_.Add(entry);
  return 0;
}

// The source may be an object set or an on-demand set, and an extent is refused as not supported.
// On success the creator holds the set, and a different one set before is deleted.
int ZrQueryCreator::SetSource(ZrOqlHandle* handle) {
  if (handle == nullptr || handle->GetDesc() == nullptr) {
    if (handle != nullptr && handle->isZrAllSet()) return kNotSupported;
    return kBadType;
  }
  if (handle->isZrAllSet()) return kNotSupported;
  if (ZrObjectSet* set = handle->cast2ZrObjectSet()) {
    // The same set given twice must not be deleted, as it is about to be stored again.
    if (sourceObjectSet_ != set) delete sourceObjectSet_;
    sourceObjectSet_ = set;
    return 0;
  }
  if (ZrOnDemandSet* set = handle->cast2ZrOnDemandSet()) {
    if (sourceOnDemandSet_ != set) delete sourceOnDemandSet_;
    sourceOnDemandSet_ = set;
    return 0;
  }
  return kBadSource;
}

// ---- Sets by class.
ZrAllSet* ZrQueryCreator::GetExtent(const ZrClassId& id) const {
  // An entry counts only for the current level, so a nested query does not see the sets of the one
  // around it. A missing entry is null and passes through the casts as null.
  ZrQCListObj* entry = extents_.Find(id, level_);
  if (auto* extent = dynamic_cast<ZrAllSetListObj*>(entry)) return extent->set;
  // The receiver's entry: the extent that a filter runs over.
  auto* receiver = dynamic_cast<ZrObjectSetListObj*>(entry);
  // The receiver may be an ordinary object set, and then the cast gives null: only an extent can
  // be run over.
  return receiver != nullptr ? dynamic_cast<ZrAllSet*>(receiver->set) : nullptr;
}

ZrObjectSet* ZrQueryCreator::GetObjectSet(const ZrClassId& id) const {
  auto* entry = dynamic_cast<ZrObjectSetListObj*>(objectSets_.Find(id, level_));
  return entry != nullptr ? entry->set : nullptr;
}

ZrOnDemandSet* ZrQueryCreator::GetOnDemandSet(const ZrClassId& id) const {
  auto* entry = dynamic_cast<ZrOnDemandSetListObj*>(onDemandSets_.Find(id, level_));
  return entry != nullptr ? entry->set : nullptr;
}

ZrBasicContainer* ZrQueryCreator::GetContainer(const ZrClassId& id) const {
  auto* entry = dynamic_cast<ZrBasicContainerListObj*>(containers_.Find(id, level_));
  return entry != nullptr ? entry->set : nullptr;
}

// A marked entry has its set in the hands of a result, so the list must no longer delete it. If no
// entry exists for the class at this level, nothing happens.
void ZrQueryCreator::Mark(ZrQCList& list, const ZrClassId& id, int flag) {
  if (ZrQCListObj* entry = list.Find(id, level_)) entry->handedOver = flag != 0 ? 1 : 0;
}

ZrObjectSet* ZrQueryCreator::FindSetForClass(const ZrClassId& id) const {
  if (ZrAllSet* extent = GetExtent(id)) return extent;
  // An on-demand result set is no object set in this build's object layer.
  return GetObjectSet(id);
}

// A target container supplied from outside wins whatever the class is, and only without one is the
// list searched.
ZrBasicContainer* ZrQueryCreator::FindContainerForClass(const ZrClassId& id) const {
  if (target_ != nullptr) return static_cast<ZrBasicContainer*>(target_);
  return GetContainer(id);
}

// ---- Condition pieces.
int ZrQueryCreator::PushValue(ZrOqlValue* value, ZrOqlType* type) {
  static const ZrString kText("putting value for query condition on value stack");
  if (value == nullptr) return Record(kNoArgument, kText);
  if (type == nullptr || type->AsBasic() == nullptr) return Record(kBadType, kText);
  char id = kNoBasicType;
  ZrOqlStaticTypes* statics = ZrOqlStaticTypes::Current();
  // A value needs a basic type with a character in the kernel's table. The class identifier's
  // character is refused as well, since it serves here as the mark for no basic type.
  if (statics == nullptr || statics->ToTypeId(type, id) != 0 || id == kNoBasicType) return Record(kBadType, kText);
  // The entry keeps the bytes for comparisons and the value object for the full-text condition,
  // which reads its string. The level lets Pending refuse a value that belongs to another nesting.
  auto* entry = new (std::nothrow) ZrQCondValue(id, value->Data(), value, level_);
  if (entry == nullptr) return Record(kZrOqlNoMemory, kText);
  values_.Add(entry);
  return 0;
}

// The operation is kept with its option bits. PutMember passes them on, and TakeCountCondition
// strips them.
int ZrQueryCreator::PushCompareOp(uint16_t operation) {
  auto* entry = new (std::nothrow) ZrQCondCmpOp(operation, level_);
  if (entry == nullptr) return kZrOqlNoMemory;
  compareOps_.Add(entry);
  return 0;
}

// The scope is stored so that ApplyBoolOps can tell which operators belong to a symbol and which
// to a scope further out.
int ZrQueryCreator::PushBoolOp(uint8_t op, ZrSymbol* scope) {
  auto* entry = new (std::nothrow) ZrQCondBoolOp(op, level_, scope);
  if (entry != nullptr) boolOps_.Add(entry);
  return 0;
}

// Only the last value and the last operation are looked at, and neither is removed. Both may be
// null when nothing was pushed, but an entry of another level means that the pieces do not belong
// together.
int ZrQueryCreator::Pending(ZrQCondValue*& value, ZrQCondCmpOp*& op) {
  value = static_cast<ZrQCondValue*>(values_.Last());
  op = static_cast<ZrQCondCmpOp*>(compareOps_.Last());
  if ((value != nullptr && value->level != level_) || (op != nullptr && op->level != level_)) return kWrongLevel;
  return 0;
}

// The pending value and operation become the count condition that the next collection member takes
// in LinkSubQuery or PutMember. What is not pending keeps its present setting.
int ZrQueryCreator::TakeCountCondition() {
  ZrQCondValue* value = nullptr;
  ZrQCondCmpOp* op = nullptr;
  int rc = Pending(value, op);
  if (rc != 0) return rc;
  // An entry without bytes cannot be converted to a number.
  if (value != nullptr && value->value == nullptr) return kWrongLevel;
  uint16_t compare = op != nullptr ? op->operation : countOperator_;
  if (value != nullptr) {
    // A number no count equals (a fraction, a negative number, one beyond
    // 32 bits) compares through the equivalent bound a count can be.
    int64_t bound = 0;
    // A count above 2.5 becomes a count above 2, and a count different from -1 becomes a count of
    // at least 0, which always holds.
    const bool folded = FoldComparison(value->type, value->value, kZrTypeDWord, compare, bound);
    unsigned char* converted = nullptr;
    uint32_t length = 0;
    const char from = folded ? static_cast<char>(kZrTypeInt64) : value->type;
    const void* bytes = folded ? static_cast<const void*>(&bound) : value->value;
    // The bound from folding is an int64 and is converted as such; an unfolded value is converted
    // from its own type.
    rc = ConvertValue(from, kZrTypeDWord, bytes, converted, length);
    uint32_t count = 0;
    // No buffer means that nothing had to be converted. The bytes are then read directly, provided
    // they already have the count's type.
    if (converted != nullptr) std::memcpy(&count, converted, sizeof count);
    else if (from == kZrTypeDWord) std::memcpy(&count, bytes, sizeof count);
    // The buffer is freed before the result is tested, so a failed conversion does not leave it
    // behind.
    delete[] converted;
    // On failure the value and the operation stay on their stacks, and the former count condition
    // remains in force.
    if (rc < 0) return rc;
    countValue_ = count;
    // The entry leaves the list before it is deleted, as the list would otherwise keep a dangling
    // pointer.
    values_.Unlink(value);
    delete value;
  }
  if (op != nullptr) {
    // The count compares by the operator alone (1 to 6); the comparison's
    // option bits apply to member values.
    countOperator_ = static_cast<uint16_t>(compare & 7);
    compareOps_.Unlink(op);
    delete op;
  }
  countActive_ = 1;
  return 0;
}

// ---- Queries.
ZrGenericQuery* ZrQueryCreator::NewQuery(ZrMetaClass* cls) {
  return new (std::nothrow) ZrGenericQuery(cls, ZrPrefixQuery, 0);
}

ZrAllSet* ZrQueryCreator::MakeExtent(ZrMetaPersClass* cls) { return cls->MakeExtent(base_); }

ZrObjectSet* ZrQueryCreator::MakeObjectSet(ZrMetaPersClassSet*) {
  return new (std::nothrow) ZrObjectSet(ZrACCESS_POINTER, ZrSET_L, base_, 0, nullptr);
}

ZrOnDemandSet* ZrQueryCreator::MakeOnDemandSet(ZrMetaOnDemandSet*) {
  return new (std::nothrow) ZrOnDemandSet(ZrSET_L, base_, 0);
}

ZrBasicContainer* ZrQueryCreator::MakeContainer(ZrMetaPersContainer*) {
  return new (std::nothrow) ZrBasicContainer(0);
}

int ZrQueryCreator::EnsureQuery(ZrSymbol* symbol) {
  if (symbol == nullptr) return kNoArgument;
  int error = 0;
  // A symbol has one query per level, so repeated calls find the first one again and only refresh
  // its base. A new query gets its base when GetQuery or a similar method hands it out.
  if (ZrQueryListObj* entry = queries_.Find(symbol, level_, error)) {
    if (base_ != nullptr) entry->query->SetBase(base_);
    return 0;
  }
  // This tells a failed search from one that merely found nothing; only the latter leads to a new
  // query.
  if (error != 0) return error;
  // A collection of objects (a path standing alone, a counted member) is
  // queried over its element class.
  ZrOqlClass* cls = ClassOf(symbol);
  // For a symbol of type set of Person the query is made over Person.
  if (cls == nullptr) cls = ElementClassOf(symbol->GetType());
  if (cls == nullptr || cls->ClassDesc() == nullptr) {
    ZrOqlType* type = symbol->GetType();
    std::string text = std::string("trying to create query object for symbol '") + symbol->GetName() +
                       "' of type '" + (type != nullptr ? Text(type->GetName()) : "") + "'";
    return Record(kBadType, ZrString(text.c_str()));
  }
  ZrGenericQuery* query = NewQuery(cls->ClassDesc());
  if (query == nullptr) return kZrOqlNoMemory;
  auto* entry = new (std::nothrow) ZrQueryListObj(query, symbol, level_, symbol->GetScope());
  if (entry == nullptr) {
    // The query is not yet listed, so nobody else would delete it.
    delete query;
    return kZrOqlNoMemory;
  }
  queries_.Add(entry);
  return 0;
}

// Null with the error still 0 means that no query exists, which callers turn into kNoQuery. The
// caller must therefore set the error to 0 beforehand.
ZrGenericQuery* ZrQueryCreator::GetQuery(ZrSymbol* symbol, int& error) {
  if (symbol == nullptr) return nullptr;
  ZrQueryListObj* entry = queries_.Find(symbol, level_, error);
  if (entry == nullptr) return nullptr;
  if (base_ != nullptr) entry->query->SetBase(base_);
  return entry->query;
}

ZrGenericQuery* ZrQueryCreator::GetQueryForSubQuery(ZrSymbol* symbol, int& error) {
  if (symbol == nullptr) return nullptr;
  ZrQueryListObj* entry = queries_.Find(symbol, level_, error);
  if (entry == nullptr) return nullptr;
  if (base_ != nullptr) entry->query->SetBase(base_);
  // The mark keeps GetScopeQuery from taking this query as the scope's own one. Without it a
  // linked subquery would count as a second candidate and be reported as an ambiguity.
  entry->used = 1;
  return entry->query;
}

// Operators are applied in the order in which they were pushed. The first failure is returned, but
// the loop goes on so that the remaining operators of this scope are taken off the list as well.
int ZrQueryCreator::ApplyBoolOps(ZrSymbol* symbol) {
  if (symbol == nullptr) return kNoArgument;
  int first = 0;
  VListObj* next = nullptr;
  for (VListObj* e = boolOps_.First(); e != nullptr; e = next) {
    // The successor is read first, because the entry may be deleted before the loop moves on.
    next = e->Next();
    auto* op = static_cast<ZrQCondBoolOp*>(e);
    // An operator without a scope counts as scope 0. For a symbol in scope 2, operators of scope 2
    // and 3 are applied, and one of scope 1 waits for its own symbol.
    int32_t opScope = op->scope != nullptr ? op->scope->GetScope() : 0;
    if (opScope < symbol->GetScope()) continue;  // an outer scope's operator stays
    // The operation is copied out because the entry is gone by the time the query needs it.
    uint8_t operation = op->operation;
    boolOps_.Unlink(op);
    delete op;
    int error = 0;
    ZrGenericQuery* query = GetQuery(symbol, error);
    int rc = query != nullptr ? query->SetBoolOp(operation) : (error != 0 ? error : kNoQuery);
    if (rc < 0 && first == 0) first = rc;
  }
  return first;
}

// The class identifier returned is that of the declaring class, and the number is the member's
// index within it, so an inherited member is addressed through its base. The type describes the
// innermost element of a collection.
int ZrQueryCreator::LookupMember(ZrSymbol* owner, ZrSymbol* member, ZrClassId& classId, unsigned short& number,
                                 char& type, bool& collection, bool& reference) {
  ZrOqlClass* cls = ClassOf(owner);
  if (cls == nullptr || member == nullptr) return kNoMember;
  ZrClassId own;
  int32_t index = -1;
  // A field can be found and still have no dictionary index; the query could not address it, so it
  // counts as no member.
  if (cls->FindMember(member->GetName(), own, classId, index) < 0 || index < 0) return kNoMember;
  number = static_cast<unsigned short>(index);
  ZrOqlType* memberType = member->GetType();
  collection = false;
  reference = false;
  // A member that the checker retyped as the reference or object identity
  // it is compared with keeps its own type as its compare type: it is
  // compared as the reference (or set of references) that it is.
  if (memberType != nullptr && memberType->IsObjIdOrRef() && member->GetWord() != nullptr)
    memberType = static_cast<ZrOqlType*>(member->GetWord());
  // A collection of collections: the inner element decides.
  for (int guard = 0; memberType != nullptr && memberType->AsCollection() != nullptr && guard < 16; ++guard) {
    // The flag says only that the member holds several values; its callers use it to decide
    // whether a count condition applies.
    collection = true;
    memberType = memberType->AsCollection()->ElementType(0);
  }
  // A type without a character is not an error here. PutSortMember refuses it, while other callers
  // go on with it.
  type = kNoBasicType;
  if (memberType != nullptr && memberType->AsClass() != nullptr) {
    reference = true;
    type = kReferenceSort;
  } else if (ZrOqlStaticTypes* statics = ZrOqlStaticTypes::Current()) {
    // A failed lookup sets the mark again, so the type does not depend on what ToTypeId may have
    // written.
    if (statics->ToTypeId(memberType, type) != 0) type = kNoBasicType;
  }
  return 0;
}

// The condition on a member's objects is built as a query of its own and is hung here under the
// owner's query at that member.
int ZrQueryCreator::LinkSubQuery(ZrSymbol* owner, ZrSymbol* member, ZrSymbol* memberSymbol) {
  if (owner == nullptr || member == nullptr || memberSymbol == nullptr) return kNoArgument;
  ZrClassId classId;
  unsigned short number = 0;
  char type = 0;
  bool collection = false, reference = false;
  if (LookupMember(owner, member, classId, number, type, collection, reference) != 0) return kNoMember;
  int error = 0;
  ZrGenericQuery* ownerQuery = GetQuery(owner, error);
  if (ownerQuery == nullptr) return error != 0 ? error : kNoQuery;
  ZrGenericQuery* sub = GetQueryForSubQuery(memberSymbol, error);
  if (sub == nullptr) return error != 0 ? error : kNoQuery;
  // Both symbols can lead to the same query, and a query must not be linked below itself.
  if (sub == ownerQuery) return 0;
  // A single reference goes with operator 0, that is without a count condition. A collection takes
  // the current one.
  uint32_t countValue = 1;
  uint16_t countOperator = 0;
  if (collection) {
    countValue = countValue_;
    countOperator = countOperator_;
    // The condition is used up by this member. Without the reset, "count > 3" would also apply to
    // the next collection in the statement.
    ResetCount();
  }
  return ownerQuery->PutSubQuery(classId, number, sub, countValue, countOperator, nullptr);
}

// The pending value and operation are compared with the member, or its text is searched when
// fullText is set. All returns before the query call leave the pending pieces on their stacks;
// after the call they are removed.
int ZrQueryCreator::PutMember(ZrSymbol* owner, ZrSymbol* member, int fullText) {
  if (owner == nullptr || member == nullptr) return kNoArgument;
  ZrClassId classId;
  unsigned short number = 0;
  char type = kNoBasicType;
  bool collection = false, reference = false;
  if (LookupMember(owner, member, classId, number, type, collection, reference) != 0) return kNoMember;
  ZrQCondValue* value = nullptr;
  ZrQCondCmpOp* op = nullptr;
  int rc = Pending(value, op);
  if (rc != 0) return rc;
  const void* address = nullptr;
  // This stays in place when no value is pending, and the query then gets a null address with it.
  uint16_t compare = kNoValueCompare;
  unsigned char* converted = nullptr;
  int64_t bound = 0;
  // An object identity compared with a reference member: the reference to
  // that object in this database (read by the query's PutMember below).
  ZrRef identified;
  if (value != nullptr && fullText == 0) {
    if (op != nullptr) compare = op->operation;
    // A value that an integer member cannot hold compares through the
    // equivalent bound that it can.
    const bool folded = op != nullptr && FoldComparison(value->type, value->value, type, compare, bound);
    // A folded value is read from the bound as an int64, otherwise the value's own bytes and type
    // are used.
    char from = folded ? static_cast<char>(kZrTypeInt64) : value->type;
    const void* bytes = folded ? static_cast<const void*>(&bound) : value->value;
    if (reference && from == kZrTypeObjId) {
      identified = *static_cast<const ZrObjId*>(bytes);
      bytes = &identified;
      // The value now has the same type as the reference member, so ConvertValue sees two equal
      // types.
      from = kReferenceSort;
    }
    uint32_t length = 0;
    rc = ConvertValue(from, type, bytes, converted, length);
    if (rc < 0) {
      delete[] converted;
      return rc;
    }
    // The address can point into the converted buffer, the bound, the reference or the pending
    // value. All four must stay alive until the query's PutMember has returned, which is why the
    // value is removed only at the end.
    address = converted != nullptr ? converted : bytes;
  }
  int error = 0;
  ZrGenericQuery* query = GetQuery(owner, error);
  if (query == nullptr) {
    // Each way out after the conversion has to free this buffer.
    delete[] converted;
    return error != 0 ? error : kNoQuery;
  }
  uint32_t countValue = 1;
  uint16_t countOperator = 0;
  // Taking the count condition also resets it, so it applies to this one collection only.
  if (collection) {
    countValue = countValue_;
    countOperator = countOperator_;
    ResetCount();
  }
  if (fullText == 0) {
    rc = query->PutMember(classId, number, type, 1, address, compare, countValue, countOperator);
  } else {
    // A full-text search in a collection can only ask whether some element matches. The accepted
    // forms all say that: different from 0, greater than 0 and at least 1. Any other count is
    // refused.
    if (collection && !((countOperator == 6 && countValue == 0) || (countOperator == 4 && countValue == 0) ||
                        (countOperator == 5 && countValue == 1))) {
      delete[] converted;
      return kBadFullTextCount;
    }
    // The full-text condition's text: the pending string constant.
    auto* string = value != nullptr ? dynamic_cast<ZrOqlStringValue*>(value->source) : nullptr;
    const char* text = string != nullptr ? string->Text().StrGet() : nullptr;
    rc = query->PutArgument(classId, number, ZrString(text != nullptr ? text : ""), nullptr);
  }
  delete[] converted;
  // The value and the compare operation are consumed by their member.
  if (value != nullptr) {
    // This happens even when the query refused the condition; its code is still returned below. A
    // piece left behind would be taken for the next member.
    values_.Unlink(value);
    delete value;
  }
  if (op != nullptr) {
    compareOps_.Unlink(op);
    delete op;
  }
  return rc;
}

int ZrQueryCreator::PutSortMember(ZrSymbol* owner, ZrSymbol* member, int direction) {
  if (owner == nullptr || member == nullptr) return kNoArgument;
  ZrClassId classId;
  unsigned short number = 0;
  char type = kNoBasicType;
  bool collection = false, reference = false;
  if (LookupMember(owner, member, classId, number, type, collection, reference) != 0) return kNoMember;
  // A collection has no single value to sort by, and a member without a type character has no
  // order known here.
  if (collection || type == kNoBasicType) return kBadType;
  int error = 0;
  ZrGenericQuery* query = GetQuery(owner, error);
  if (query == nullptr) return error != 0 ? error : kNoQuery;
  // Any direction other than 0 sorts descending. A reference member is sorted under the reference
  // type.
  return query->PutSortMember(classId, number, reference ? kReferenceSort : type, 1,
                              direction != 0 ? ZrDescending : ZrAscending, 0, 0, 0);
}

// The scope may have just one unused query at the current level. Null with the error untouched
// means that there is no condition, and RunQuery then takes the whole source as the result.
ZrGenericQuery* ZrQueryCreator::GetScopeQuery(ZrSymbol* scope, int& error, uint16_t markUsed) {
  ZrQueryListObj* found = nullptr;
  for (VListObj* e = queries_.First(); e != nullptr; e = e->Next()) {
    auto* entry = static_cast<ZrQueryListObj*>(e);
    // Queries already run or linked as subqueries are marked as used and are no candidates, nor
    // are those of another nesting level.
    if (entry->level != level_ || entry->used != 0) continue;
    if (found != nullptr) {
      auto typeName = [](ZrSymbol* s) {
        return s != nullptr && s->GetType() != nullptr ? Text(s->GetType()->GetName()) : std::string();
      };
      std::string text = std::string("a query ambiguity has been detected between the identifiers '") +
                         found->symbol->GetName() + "' of type '" + typeName(found->symbol) + "' and '" +
                         entry->symbol->GetName() + "' of type '" + typeName(entry->symbol) +
                         "'. Please try to formulate the OQL query in a different way.";
      error = Record(kAmbiguous, ZrString(text.c_str()));
      return nullptr;
    }
    found = entry;
  }
  if (found == nullptr) return nullptr;
  if (base_ != nullptr) found->query->SetBase(base_);
  // The caller chooses the mark: 1 takes the query out of later searches, and 0 leaves it to be
  // found again.
  found->used = markUsed;
  ZrOqlClass* cls = ClassOf(scope);
  if (scope != nullptr) {
    ZrClassId scopeId = cls != nullptr ? cls->ClassId() : ZrClassId();
    ZrClassId queryId = found->GetClassId();
    // Either class may be the more general one: a query over a base class fits a scope of a
    // derived class and the other way round. Only unrelated classes are refused.
    if (cls == nullptr || (!IsDerivedFrom(queryId, scopeId) && !IsDerivedFrom(scopeId, queryId))) {
      error = kBadType;
      return nullptr;
    }
  }
  return found->query;
}

// The search climbs from a through its base classes and tests each against b, and a class counts
// as derived from itself. With C below B and B below A, asking for C and A goes through B to a
// match. An identifier that the dictionary does not know as a class gives 0.
int ZrQueryCreator::IsDerivedFrom(const ZrClassId& a, const ZrClassId& b) {
  if (ZrSameClassId(a, b)) return 1;
  if (dictionary_ == nullptr) return 0;
  ZrMetaType* desc = nullptr;
  if (dictionary_->GetDesc(desc, a) != 0 || desc == nullptr || desc->Cast2ZrMetaClass() == nullptr) return 0;
  ZrMetaClass* cls = desc->Cast2ZrMetaClass();
  // The loop has no limit of its own and ends when the dictionary has no further base to give.
  for (long i = 0;; ++i) {
    ZrInherit* inherit = nullptr;
    if (cls->GetInherit(inherit, i, ZrSTART) != 0 || inherit == nullptr) break;
    ZrMetaTypeHandle* handle = inherit->GetBaseHandle();
    if (handle != nullptr && IsDerivedFrom(handle->GetDescId(), b)) return 1;
  }
  return 0;
}

// ---- Result sets and the run.
int ZrQueryCreator::CreateResultSet(const ZrString& className, ZrMetaClass* classDesc,
                                    ZrBasicContainer* targetContainer) {
  ZrClassId id = classDesc != nullptr && classDesc->GetOwnHandle() != nullptr
                     ? classDesc->GetOwnHandle()->GetDescId()
                     : ZrClassId();
  int rc = 0;
  VList* list = nullptr;
  VListObj* entry = nullptr;
  ZrOqlHandle* handle = nullptr;
  if (descs_ == nullptr) return kDescFailure;
  // Each branch goes the same way: description, set, list entry, association and handle. The set
  // is listed before the handle is made, so from then on the list answers for it if a later step
  // fails. A given target container wins over the delivery kind.
  if (targetContainer != nullptr || deliveryKind_ == kContainer) {
    ZrMetaPersContainer* desc = nullptr;
    rc = GetContainerDesc(descs_, desc, ZrString("d_Ref < d_Object >"), targetContainer);
    if (rc != 0) {
      delete desc;  // a new description the dictionary did not take
      // A dictionary failure keeps its own code, and any other failure is reported as a
      // description failure.
      return rc == kDictFailure ? rc : kDescFailure;
    }
    ZrBasicContainer* set = targetContainer != nullptr ? targetContainer : MakeContainer(desc);
    if (set == nullptr) return kNoSet;
    // A container that came from the caller is marked as handed over at once, so the list never
    // deletes it. One made here belongs to the list until RunQuery marks it.
    auto* e = new (std::nothrow) ZrBasicContainerListObj(set, id, level_, targetContainer != nullptr ? 1 : 0);
    if (e == nullptr) {
      // Only a container made here may be deleted, because the target still belongs to the caller.
      if (targetContainer == nullptr) delete set;
      return kZrOqlNoMemory;
    }
    containers_.Add(e);
    list = &containers_;
    entry = e;
    // The association ties the handle to the list entry of its set. It is deleted by hand only if
    // no handle was made to take it.
    auto* association = new (std::nothrow) ZrQueryCreatorAssociation(list, entry);
    handle = association != nullptr
                 ? new (std::nothrow) ZrOqlBasicContainerHandle(set, desc, base_, 1, association)
                 : nullptr;
    if (handle == nullptr) delete association;
  } else if (deliveryKind_ == kObjectSet) {
    ZrMetaPersClassSet* desc = nullptr;
    rc = GetPersClassSetDesc(descs_, desc, className);
    if (rc != 0) {
      delete desc;  // a new description the dictionary did not take
      return rc == kDictFailure ? rc : kDescFailure;
    }
    ZrObjectSet* set = MakeObjectSet(desc);
    if (set == nullptr) return kNoSet;
    // The entry starts without the mark, so the list owns the set until a run delivers it.
    auto* e = new (std::nothrow) ZrObjectSetListObj(set, id, level_);
    if (e == nullptr) {
      delete set;
      return kZrOqlNoMemory;
    }
    objectSets_.Add(e);
    list = &objectSets_;
    entry = e;
    auto* association = new (std::nothrow) ZrQueryCreatorAssociation(list, entry);
    handle = association != nullptr
                 ? new (std::nothrow) ZrOqlObjectSetHandle(set, desc, set->GetBase(), 1, association)
                 : nullptr;
    if (handle == nullptr) delete association;
  } else if (deliveryKind_ == kOnDemandSet || deliveryKind_ == kCompileOnly) {
    // Compiling only, a filter of an extent still needs its receiver's
    // result set for the analysis; it is never filled.
    ZrMetaOnDemandSet* desc = nullptr;
    rc = GetOnDemandSetDesc(descs_, desc, className);
    if (rc != 0) {
      delete desc;  // a new description the dictionary did not take
      return rc == kDictFailure ? rc : kDescFailure;
    }
    ZrOnDemandSet* set = MakeOnDemandSet(desc);
    if (set == nullptr) return kNoSet;
    auto* e = new (std::nothrow) ZrOnDemandSetListObj(set, id, level_);
    if (e == nullptr) {
      delete set;
      return kZrOqlNoMemory;
    }
    onDemandSets_.Add(e);
    list = &onDemandSets_;
    entry = e;
    auto* association = new (std::nothrow) ZrQueryCreatorAssociation(list, entry);
    handle = association != nullptr
                 ? new (std::nothrow) ZrOqlOnDemandSetHandle(set, desc, base_, 1, association)
                 : nullptr;
    if (handle == nullptr) delete association;
  } else {
    return kDescFailure;
  }
  // The set stays in its list in this case and is not deleted here. The former result is
  // untouched, since it is replaced only after this test.
  if (handle == nullptr) return kZrOqlNoMemory;
  // A result of an earlier step of the statement that was not taken.
  delete result_;
  result_ = handle;
  return 0;
}

// A result set is made once per class and level for the delivery kind; a second call finds it and
// returns 0. Compiling only, nothing is prepared.
int ZrQueryCreator::PrepareResultSet(ZrSymbol* symbol) {
  ZrOqlClass* cls = ClassOf(symbol);
  if (cls == nullptr) cls = symbol != nullptr ? ElementClassOf(symbol->GetType()) : nullptr;
  if (cls == nullptr || cls->ClassDesc() == nullptr) return kBadType;
  ZrClassId id = cls->ClassId();
  int rc = 0;
  const char* text = nullptr;
  switch (deliveryKind_) {
    case kOnDemandSet:
      if (onDemandSets_.Find(id, level_) != nullptr) return 0;
      text = "creating ondemand set as result set";
      break;
    case kObjectSet:
      if (objectSets_.Find(id, level_) != nullptr) return 0;
      text = "creating object set as result set";
      break;
    case kContainer:
      // A target supplied from outside already is the result container, so none is made.
      if (target_ != nullptr || containers_.Find(id, level_) != nullptr) return 0;
      text = "creating container as result set";
      break;
    case kCompileOnly:
      return 0;
    default:
      return kBadType;
  }
  // The null target makes CreateResultSet build a set of its own. A failure is recorded with the
  // text chosen above and returned as well.
  rc = CreateResultSet(cls->ClassDesc()->GetName(), cls->ClassDesc(), nullptr);
  if (rc < 0) Record(rc, ZrString(text));
  return rc;
}

// The run checks that a source and a result set exist, takes the scope's query, and sends it to
// the source. Only after a successful query is the result set marked as handed over.
int ZrQueryCreator::RunQuery(ZrSymbol* scope) {
  if (allSetReceiver_ == nullptr) {
    if (extents_.Count() == 0 && onDemandSets_.Count() == 0 && objectSets_.Count() == 0 &&
        containers_.Count() == 0 && target_ == nullptr && sourceOnDemandSet_ == nullptr)
      return kNothingToRun;
  } else if (containers_.Count() == 0 || deliveryKind_ != kContainer) {
    // An extent given as receiver delivers into a container only, so another delivery kind or an
    // empty container list leaves nothing to run.
    return kNothingToRun;
  }
  ZrOqlClass* cls = ClassOf(scope);
  if (cls == nullptr) return kBadType;
  ZrClassId id = cls->ClassId();
  ZrAllSet* extent = nullptr;
  ZrObjectSet* objectResult = nullptr;
  ZrBasicContainer* containerResult = nullptr;
  // With an on-demand source no extent is needed, and the result goes into an on-demand set
  // whatever the delivery kind says.
  if (sourceOnDemandSet_ == nullptr) {
    extent = GetExtent(id);
    // A missing extent is an error only if no receiver can take its place as the source.
    if (extent == nullptr && allSetReceiver_ == nullptr) return kNoExtent;
    switch (deliveryKind_) {
      case kOnDemandSet:
        if (GetOnDemandSet(id) == nullptr) return kNoOnDemandSet;
        break;
      case kObjectSet:
        objectResult = GetObjectSet(id);
        if (objectResult == nullptr) return kNoObjectSet;
        break;
      case kContainer:
        containerResult = FindContainerForClass(id);
        if (containerResult == nullptr) return kNoObjectSet;
        break;
      default:
        return kBadType;
    }
  } else if (GetOnDemandSet(id) == nullptr) {
    return kNoOnDemandSet;
  }
  int error = 0;
  ZrGenericQuery* query = GetScopeQuery(scope, error, 1);
  // The error has to be tested before the null query, since null is also the regular answer for a
  // statement without a condition.
  if (error != 0) return error;
  if (query == nullptr) {
    // No condition: the extent itself is the result.
    if (extent != nullptr) {
      // The extent passes to the result handle, so the list must let go of it. If the handle
      // cannot be made, the mark is taken back and the list owns the extent as before.
      MarkExtent(id, 1);
      // The receiver's own set belongs to the caller, so its handle is made with 0 and must not
      // own it.
      bool receiver = static_cast<ZrObjectSet*>(extent) == objectSetReceiver_;
      auto* handle = new (std::nothrow) ZrOqlAllSetHandle(extent, base_, receiver ? 0 : 1, nullptr);
      if (handle == nullptr) {
        MarkExtent(id, 0);
        return kZrOqlNoMemory;
      }
      delete result_;
      result_ = handle;
      return 0;
    }
    // No extent but an on-demand source: the source itself is the result,
    // which from now on owns it.
    ZrMetaOnDemandSet* desc = nullptr;
    int rc = GetOnDemandSetDesc(descs_, desc, cls->ClassDesc() != nullptr ? cls->ClassDesc()->GetName() : ZrString());
    if (rc != 0) {
      delete desc;  // a new description the dictionary did not take
      return rc == kDictFailure ? rc : kDescFailure;
    }
    auto* handle = new (std::nothrow) ZrOqlOnDemandSetHandle(sourceOnDemandSet_, desc, base_, 1, nullptr);
    if (handle == nullptr) return kZrOqlNoMemory;
    // The handle owns the set from here on. Had the pointer stayed, the next SetSource would
    // delete the set under the handle.
    sourceOnDemandSet_ = nullptr;
    delete result_;
    result_ = handle;
    return 0;
  }
  int rc = 0;
  // The order of these cases matters: a receiver comes first and an on-demand source second. The
  // remaining cases use the extent, which the checks above have shown to exist for them.
  if (allSetReceiver_ != nullptr) {
    ZrBasicContainer* into = FindContainerForClass(receiverClass_);
    rc = into != nullptr ? allSetReceiver_->Query(query, into, nullptr, nullptr, nullptr) : kNothingToRun;
  } else if (sourceOnDemandSet_ != nullptr) {
    rc = sourceOnDemandSet_->Query(query, GetOnDemandSet(id), nullptr, nullptr, nullptr);
  } else if (deliveryKind_ == kContainer) {
    rc = extent->Query(query, containerResult, nullptr, nullptr, nullptr);
  } else if (deliveryKind_ == kObjectSet) {
    rc = extent->Query(query, objectResult, nullptr, nullptr, nullptr);
  } else {
    rc = extent->Query(query, GetOnDemandSet(id), nullptr, nullptr, nullptr);
  }
  // After a failed query nothing is marked, so the result set still belongs to its list.
  if (rc < 0) return rc;
  if (sourceOnDemandSet_ != nullptr) {
    // This return comes before the switch because the result is an on-demand set here, even if the
    // delivery kind names another.
    MarkOnDemandSet(id, 1);
    return rc;
  }
  switch (deliveryKind_) {
    case kOnDemandSet: MarkOnDemandSet(id, 1); break;
    case kObjectSet: MarkObjectSet(id, 1); break;
    case kContainer: MarkContainer(id, 1); break;
    default: return kBadType;
  }
  return rc;
}

// Ownership passes to the caller. The pointer is cleared so that neither Clear nor a later result
// deletes the handle; a second call gives null.
ZrOqlHandle* ZrQueryCreator::TakeResult() {
  ZrOqlHandle* handle = result_;
  result_ = nullptr;
  return handle;
}

// The creator takes the saved handle back and deletes a result made in the meantime. If both are
// the same handle it is kept, and null just removes the present result.
void ZrQueryCreator::RestoreResult(ZrOqlHandle* saved) {
  if (result_ != saved) delete result_;
  result_ = saved;
}
