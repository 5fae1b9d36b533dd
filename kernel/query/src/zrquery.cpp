// ZrBasicQuery and the stream of ZrQuery: the writers with the infix id
// check, the readers with their read states and the bounded record reads,
// the sub-query chain, Add, and the rules for streams of older peers.
#include "zrquery.h"

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "zrassert.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrimage.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrnoclass.h"
#include "zrobject.h"
#include "zrondemand.h"
#include "zrparset.h"
#include "zrquerycodes.h"
#include "zrquerytypes.h"
#include "zrtrhandle.h"
#include "zrtypemgr.h"

namespace {

// Record fields, strings and values are written and read in this one format. Writer and reader
// have to agree on it, because the stream carries no format mark of its own.
constexpr unsigned char kFormat = kZrFormatNative;
constexpr char kTypeString = 11;
constexpr char kTypeObjId = 15;
constexpr char kTypeRef = 17;
constexpr uint32_t kValueBufferSize = 256;

// Atomic, so queries created on different threads draw different ids.
std::atomic<uint32_t> querySerial{0};

// Zero is skipped when the counter wraps: after 0xFFFFFFFF the sum is 0 and the loop draws again,
// giving 1. An id of 0 means "pick one" to Init and "no sub-query" in a sub-query record.
uint32_t NextSerial() {
  uint32_t id;
  do {
    id = querySerial.fetch_add(1) + 1;
  } while (id == 0);
  return id;
}

// Little-endian fields of a record image.
void Put16(unsigned char* at, uint16_t value) { ShortStore(at, &value, kFormat, 1); }
void Put32(unsigned char* at, uint32_t value) { LongStore(at, &value, kFormat, 1); }
uint16_t Get16(const unsigned char* at) {
  uint16_t value;
  ShortStore(&value, at, kFormat, 1);
  return value;
}
uint32_t Get32(const unsigned char* at) {
  uint32_t value;
  LongStore(&value, at, kFormat, 1);
  return value;
}
// A class id takes four bytes, the number first and the version two bytes later. GetClass relies
// on the same layout.
void PutClass(unsigned char* at, const ZrClassId& id) {
  Put16(at, id.number);
  Put16(at + 2, id.version);
}
ZrClassId GetClass(const unsigned char* at) { return ZrClassId(Get16(at), Get16(at + 2)); }

// The stream's own code for a failed Put is reduced to two answers: one code means full, and
// whatever else is not 0 counts as an I/O failure.
int MapWrite(int code) {
  if (code == 0) return 0;
  return code == -12002 ? ERR_ZR_QUERY_QUEUE_FULL : ERR_ZR_QUERY_QUEUE_IO;
}
// Two stream codes share the answer "empty", so a caller of the readers cannot tell them apart.
int MapRead(int code) {
  if (code == 0) return 0;
  return (code == -12001 || code == -12003) ? ERR_ZR_QUERY_QUEUE_EMPTY : ERR_ZR_QUERY_QUEUE_IO;
}

// These ids stand as operands in an infix stream. WriteId puts an AND between two of them when the
// caller gave no operator.
bool IsOperand(int32_t id) { return id == 2 || id == 3 || id == 4 || id == 5 || id == 9; }

// A string image read from a record: the bytes it took, or -2102.
int32_t LoadString(ZrTypeMgr* types, ZrString& out, const unsigned char* image, uint32_t available) {
  // The load is bounded by `available`, the bytes left in the record, and whatever negative code
  // comes back turns into the same answer as a truncated stream.
  int32_t used = types->LoadBounded(kTypeString, &out, image, available, kFormat, 1);
  return used < 0 ? ERR_ZR_QUERY_QUEUE_EMPTY : used;
}

}  // namespace

// ---------------------------------------------------------------- basic query

ZrBasicQuery::~ZrBasicQuery() { DestroyQuery(); }

// The base can be set once. Repeating the same base succeeds, while a different one, null
// included, is refused as soon as one is in place.
int ZrBasicQuery::SetBase(ZrBase* base) {
  if (base_ != nullptr && base_ != base) return ERR_ZR_ALREADY_ASSIGNED;
  base_ = base;
  return 0;
}

// Hands the held query to the caller, who owns it from then on because held_ is emptied. If
// nothing is held, GetQuery is asked first; when that leaves held_ empty, `out` keeps what
// GetQuery stored there and no ownership moves. For a ZrQuery that is the object itself.
int ZrBasicQuery::GiveQuery(ZrQuery*& out, ZrBase* base, const ZrClassId& classId) {
  if (held_ == nullptr) {
    int result = GetQuery(out, base, classId);
    if (result < 0) return result;
    if (held_ == nullptr) return 0;
  }
  out = held_;
  held_ = nullptr;
  return 0;
}

void ZrBasicQuery::DestroyQuery() {
  if (held_ == nullptr) return;
  ZrQuery* query = held_;
  // held_ is cleared before the deletion, so a nested call finds nothing left to destroy. The
  // sub-queries must be freed explicitly, since the ZrQuery destructor does not walk next_.
  held_ = nullptr;
  query->FreeSubQueries();
  delete query;
}

// ---------------------------------------------------------------- construction

ZrQuery::ZrQuery(ZrQueryType type, uint32_t id) : stream_(0), valueBuffer_(kValueBufferSize, 8) { Init(type, id); }

ZrQuery::ZrQuery(ZrBase* base, ZrQueryType type, uint32_t id) : stream_(0), valueBuffer_(kValueBufferSize, 8) {
  base_ = base;
  Init(type, id);
}

// Duplicates the stream together with its read position and read state, so the new query continues
// reading where the other one stands. It also keeps the other's id_. The next_ chain is not taken
// over, so GetSubQuery on the duplicate finds a sub-query only once it has been linked there.
ZrQuery::ZrQuery(ZrQuery* other) : stream_(other->stream_), valueBuffer_(kValueBufferSize, 8) {
  base_ = other->base_;
  flags_ = other->flags_;
  lastId_ = other->lastId_;
  readState_ = other->readState_;
  brackets_ = other->brackets_;
  implicitTrue_ = other->implicitTrue_;
  readPos_ = other->readPos_;
  id_ = other->id_;
  handle_ = other->handle_;
  classId_ = other->classId_;
}

// Copying by value is trapped by an assertion; the constructor taking a pointer is the one that
// duplicates a query.
ZrQuery::ZrQuery(const ZrQuery&) : ZrBasicQuery(), stream_(0) { ZARN_assert("0", "src\\zrquery", __LINE__); }

ZrQuery::~ZrQuery() = default;

// A prefix query carries kZrQueryHasOps from the start. An infix query gains it in WriteId with
// its first operator or opening bracket.
void ZrQuery::Init(ZrQueryType type, uint32_t id) {
  flags_ = type == ZrPrefixQuery ? (kZrQueryPrefix | kZrQueryHasOps) : 0;
  id_ = id != 0 ? id : NextSerial();
}

// A ZrQuery is its own result. held_ is emptied so that GiveQuery and DestroyQuery do not treat
// the query as something it holds.
int ZrQuery::GetQuery(ZrQuery*& out, ZrBase*, const ZrClassId&) {
  out = this;
  held_ = nullptr;
  return 0;
}

const ZrClassIdentifier& ZrQuery::GetClassIdentifier() const { return _ZrNoClassIdentifier; }


// Between operations, nothing has been read from the new position: an
// empty stream reads as its constant true again, so that a query runs
// the same every time.
void ZrQuery::Rewind() {
  readPos_ = 0;
  // State 0 goes back to 1, the state in which NextOperation answers an empty stream with the
  // constant. An operation whose operand is still due keeps its state.
  if (readState_ == 0) readState_ = 1;
}

// Resets the stream and the writing and reading state, but leaves id_, flags_, the base and the
// class handle as they are. The sub-queries are unlinked here, not deleted; FreeSubQueries is the
// call that deletes them.
void ZrQuery::Clear() {
  stream_.SizeSet(0);
  readPos_ = 0;
  lastId_ = 0;
  brackets_ = 0;
  readState_ = 1;
  implicitTrue_ = 0;
  next_ = nullptr;
}

// Appends to the end of the chain; null cuts the chain off after this query. A query already
// reachable, this one included, is left where it is, because linking it twice would close the
// chain into a loop. With A->B, SetNext(C) gives A->B->C, and SetNext(B) changes nothing.
void ZrQuery::SetNext(const ZrQuery* next) {
  if (next == nullptr) {
    next_ = nullptr;
    return;
  }
  ZrQuery* last = this;
  for (ZrQuery* q = this; q != nullptr; q = q->next_) {
    if (q == next) return;
    last = q;
  }
  last->next_ = const_cast<ZrQuery*>(next);
}

// Deletes the queries linked behind this one, so they must have been created with new. The chain
// is detached first, and each successor is read before its predecessor is deleted.
void ZrQuery::FreeSubQueries() {
  ZrQuery* q = next_;
  next_ = nullptr;
  while (q != nullptr) {
    ZrQuery* following = q->next_;
    q->next_ = nullptr;
    delete q;
    q = following;
  }
}

// ---------------------------------------------------------------- class

ZrTypeMgr* ZrQueryTypeMgr(ZrBase* base) {
  // Looks in order at the base, at the process default and at a private manager that is built on
  // first need. The result is therefore not null, and a query without a base can still measure and
  // store values.
  if (base != nullptr && base->GetTypeMgr() != nullptr) return base->GetTypeMgr();
  if (ZrTypeMgr* process = DefaultTypeMgr(nullptr)) return process;
  static ZrTypeMgr own(5);
  return &own;
}

ZrTypeMgr* ZrQuery::TypeMgr() const { return ZrQueryTypeMgr(base_); }

namespace {

// The handle of a class identifier in the base's dictionary. A master
// finds it in the sub-dictionary the identifier names (its local number
// is no unique number there); an identifier no sub-dictionary owns is
// taken by its number, as a dictionary of its own takes every identifier.
int HandleOf(ZrClassDict* dict, const ZrClassIdentifier& cls, ZrMetaTypeHandle*& handle) {
  // Clearing the handle first lets callers recognise a lookup that succeeds without finding a
  // handle. They test for both a negative code and null.
  handle = nullptr;
  if (dict->IsMasterDict() != 0 && dict->GetHandle(handle, cls) >= 0 && handle != nullptr) return 0;
  return dict->GetHandle(handle, cls.GetLocalClassId());
}

}  // namespace

// The result is cached, including a failed lookup, which is kept as the address of
// ZrNoMetaTypeHandle. Callers thus get a pointer that is not null, and a base set after the first
// call does not change the answer.
ZrMetaTypeHandle* ZrQuery::GetMetaTypeHandle() {
  if (handle_ != nullptr) return handle_;
  ZrClassDict* dict = base_ != nullptr ? base_->GetDictionary() : nullptr;
  ZrMetaTypeHandle* handle = nullptr;
  if (dict == nullptr || HandleOf(dict, GetClassIdentifier(), handle) < 0 || handle == nullptr)
    handle = &ZrNoMetaTypeHandle;
  handle_ = handle;
  return handle_;
}

ZrMetaPersClass* ZrQuery::GetMetaType() {
  ZrMetaTypeHandle* handle = GetMetaTypeHandle();
  // The placeholder handle stands for "class not found" and is turned into null here before its
  // description is asked for.
  if (handle == &ZrNoMetaTypeHandle) return nullptr;
  ZrMetaType* desc = handle->GetClassDesc();
  return desc != nullptr ? desc->Cast2ZrMetaPersClass() : nullptr;
}

// With a base or a cached handle, the id is the one the dictionary assigned; otherwise it is the
// identifier's local id. The reference points at classId_, which the next call writes again.
const ZrClassId& ZrQuery::GetClassId() {
  if (handle_ != nullptr || base_ != nullptr)
    classId_ = GetMetaTypeHandle()->GetDescId();
  else
    classId_ = GetClassIdentifier().GetLocalClassId();
  return classId_;
}

// Translates an identifier into the id written to records. Without a dictionary, or when the
// lookup yields no handle, the local id is used; a negative lookup code goes back to the caller,
// which then writes nothing.
int ZrQuery::ResolveClass(const ZrClassIdentifier& cls, ZrClassId& out) {
  ZrClassDict* dict = base_ != nullptr ? base_->GetDictionary() : nullptr;
  if (dict == nullptr) {
    out = cls.GetLocalClassId();
    return 0;
  }
  ZrMetaTypeHandle* handle = nullptr;
  int result = HandleOf(dict, cls, handle);
  if (result < 0) return result;
  out = handle != nullptr ? handle->GetDescId() : cls.GetLocalClassId();
  return 0;
}

// ---------------------------------------------------------------- writers

int ZrQuery::Write(const void* bytes, uint32_t length) {
  // An empty write succeeds without touching the stream, so a null pointer is fine when the length
  // is 0.
  if (length == 0) return 0;
  return MapWrite(stream_.Put(bytes, length));
}

// Starts an operation. In an infix stream it compares the new id with lastId_ and adds the AND
// that two neighbouring operands need. After one PutMember, a second one writes the operator id,
// the AND byte and the member id in a single Write, so the operator cannot end up in the stream
// without its right side. Prefix streams get the id as it is, since their operators come before
// the operands.
int ZrQuery::WriteId(ZrOpId id) {
  unsigned char bytes[2 * kZrOpIdSize + 1];
  uint32_t length = 0;
  if (!IsPrefix()) {
    // lastId_ is 0 for an empty stream, which is no operand, so no AND is put in front of the
    // first one. A closing bracket counts as an operand on the left and an opening one on the
    // right: `( a ) ( b )` becomes `( a ) AND ( b )`.
    const int32_t previous = lastId_;
    const bool operandBefore = IsOperand(previous) || previous == ZrOpClose;
    const bool operandNow = IsOperand(id) || id == ZrOpOpen;
    if (operandBefore && operandNow) {
      Put32(bytes, ZrOpBoolOp);
      bytes[4] = kZrQueryAnd;
      length = 5;
      flags_ |= kZrQueryHasOps;
    } else if ((previous == ZrOpSortMember && id == ZrOpBoolOp) ||
               (previous == ZrOpBoolOp && id == ZrOpSortMember)) {
      // A sort member and an operator may not stand next to each other, in either order. The
      // refusal comes before the Write, so the stream is unchanged.
      return ERR_ZR_QUERY_SYNTAX;
    }
    if (id == ZrOpBoolOp || id == ZrOpOpen) flags_ |= kZrQueryHasOps;
  }
  Put32(bytes + length, static_cast<uint32_t>(id));
  length += kZrOpIdSize;
  int result = Write(bytes, length);
  // lastId_ follows the stream only after a successful write; otherwise the next call would judge
  // its neighbour by an id that is not there.
  if (result == 0) lastId_ = id;
  return result;
}

int ZrQuery::SetConstant(unsigned short value) {
  int result = WriteId(ZrOpConstant);
  if (result != 0) return result;
  // Nonzero values are stored as 1, so a constant set as 7 reads back as 1.
  unsigned char byte = value != 0 ? 1 : 0;
  return Write(&byte, 1);
}

int ZrQuery::SetBoolOp(unsigned char op) {
  int result = WriteId(ZrOpBoolOp);
  if (result != 0) return result;
  return Write(&op, 1);
}

int ZrQuery::OpenBracket() {
  // Prefix order needs no brackets, so both bracket calls succeed there without writing and
  // brackets_ stays as it is.
  if (IsPrefix()) return 0;
  int result = WriteId(ZrOpOpen);
  if (result == 0) ++brackets_;
  return result;
}

int ZrQuery::CloseBracket() {
  if (IsPrefix()) return 0;
  // brackets_ counts the brackets opened and not yet closed through these two calls. At 0 there is
  // nothing to close, and the call is refused before it writes.
  if (brackets_ == 0) return ERR_ZR_ILLEGAL_CALL;
  int result = WriteId(ZrOpClose);
  if (result == 0) --brackets_;
  return result;
}

// Builds the whole record in valueBuffer_, a scratch buffer reused by later calls, and writes the
// id and the record only once it is complete. The record is the fixed fields, a 16-bit value
// length and the stored value. A null value or a count of 0 records a value length of 0, while the
// count is written as given.
int ZrQuery::PutMember(const ZrClassId& classId, unsigned short member, char type, unsigned short count,
                       const void* value, unsigned short compare, uint32_t quantCount, unsigned short quantMode) {
  // The value's stored image first: a value that cannot be recorded
  // leaves the stream as it was.
  uint32_t valueLength = 0;
  ZrTypeMgr* types = TypeMgr();
  if (count != 0 && value != nullptr) {
    if (types == nullptr) return ERR_ZR_ILLEGAL_CALL;
    valueLength = types->DiskLenGet(type, value, kFormat, count, kZrFormatInMemory);
    // The value length has a 16-bit field, so a stored image of 65535 bytes still fits and one of
    // 65536 is refused.
    if (valueLength > 0xFFFF) return ERR_ZR_INVALID_PARAMETER;
  }
  if (valueBuffer_.SizeSet(static_cast<int32_t>(kZrMemberHeader + valueLength)) != 0)
    return ERR_ZR_QUERY_QUEUE_FULL;
  uint32_t available = valueBuffer_.GetSize();
  unsigned char* record = valueBuffer_.GetPtr(0, &available);
  if (record == nullptr) return ERR_ZR_QUERY_QUEUE_FULL;
  if (valueLength != 0) {
    uint32_t stored = types->Store(type, record + kZrMemberValue, value, kFormat, count);
    // The bytes stored must match the length measured before. That length sized the buffer and is
    // what the reader uses to find the end of the record.
    if (stored != valueLength) return ERR_ZR_INVALID_PARAMETER;
  }
  // The length word covers the fixed fields and leaves out the value length and the value;
  // ReadRecord adds those itself. The other record kinds declare their full size.
  Put32(record + kZrMemberLength, kZrMemberFixed);
  PutClass(record + kZrMemberClass, classId);
  Put16(record + kZrMemberNumber, member);
  record[kZrMemberType] = static_cast<unsigned char>(type);
  Put16(record + kZrMemberCount, count);
  Put16(record + kZrMemberCompare, compare);
  Put32(record + kZrMemberQuantCount, quantCount);
  Put16(record + kZrMemberQuantMode, quantMode);
  Put16(record + kZrMemberValueLength, static_cast<uint16_t>(valueLength));
  int result = WriteId(ZrOpMember);
  if (result != 0) return result;
  return Write(record, kZrMemberHeader + valueLength);
}

int ZrQuery::PutMember(const ZrClassIdentifier& cls, unsigned short member, char type, unsigned short count,
                       const void* value, unsigned short compare, uint32_t quantCount, unsigned short quantMode) {
  ZrClassId id;
  int result = ResolveClass(cls, id);
  if (result < 0) return result;
  return PutMember(id, member, type, count, value, compare, quantCount, quantMode);
}

// Works in two passes: the first adds up the stored lengths, the second stores the text, the
// number of pairs and each name with its value. Both passes must count the same bytes, so
// kZrArgFixed has to include the four bytes of the pair count that follow the text. Without
// options, a pair count of 0 is written.
int ZrQuery::PutArgument(const ZrClassId& classId, unsigned short member, const ZrString& text,
                         const ZrParameterSet* options) {
  ZrTypeMgr* types = TypeMgr();
  if (types == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ZrParameterSet* params = const_cast<ZrParameterSet*>(options);
  const uint32_t pairs = params != nullptr ? params->GetNum() : 0;
  // The sum is kept in 64 bits so that many long strings cannot wrap it before the limit below is
  // checked. The limit itself comes from SizeSet, which takes a signed 32-bit size.
  uint64_t length = kZrArgFixed + types->DiskLenGet(kTypeString, &text, kFormat, 1, kZrFormatInMemory);
  for (uint32_t i = 0; i < pairs; ++i) {
    const ZrString* name = nullptr;
    const ZrString* value = nullptr;
    if (params->Element(i, name, value) < 0) return ERR_ZR_INVALID_PARAMETER;
    length += types->DiskLenGet(kTypeString, name, kFormat, 1, kZrFormatInMemory);
    length += types->DiskLenGet(kTypeString, value, kFormat, 1, kZrFormatInMemory);
  }
  if (length > 0x7FFFFFFF) return ERR_ZR_INVALID_PARAMETER;
  MemFile record(static_cast<int32_t>(length), 8);
  if (record.SizeSet(static_cast<int32_t>(length)) != 0) return ERR_ZR_QUERY_QUEUE_FULL;
  uint32_t available = record.GetSize();
  unsigned char* bytes = record.GetPtr(0, &available);
  if (bytes == nullptr) return ERR_ZR_QUERY_QUEUE_FULL;
  Put32(bytes + kZrArgLength, static_cast<uint32_t>(length));
  PutClass(bytes + kZrArgClass, classId);
  Put16(bytes + kZrArgNumber, member);
  uint32_t at = kZrArgText;
  at += types->Store(kTypeString, bytes + at, &text, kFormat, 1);
  Put32(bytes + at, pairs);
  at += 4;
  for (uint32_t i = 0; i < pairs; ++i) {
    const ZrString* name = nullptr;
    const ZrString* value = nullptr;
    params->Element(i, name, value);
    at += types->Store(kTypeString, bytes + at, name, kFormat, 1);
    at += types->Store(kTypeString, bytes + at, value, kFormat, 1);
  }
  int result = WriteId(ZrOpArgument);
  if (result != 0) return result;
  return Write(bytes, static_cast<uint32_t>(length));
}

int ZrQuery::PutArgument(const ZrClassIdentifier& cls, unsigned short member, const ZrString& text,
                         const ZrParameterSet* options) {
  ZrClassId id;
  int result = ResolveClass(cls, id);
  if (result < 0) return result;
  return PutArgument(id, member, text, options);
}

// The record has a fixed size and no variable part, so it is built on the stack. Signed lengths
// keep their bit pattern: -1 is stored as 0xFFFF and GetSortMember casts it back to -1.
int ZrQuery::PutSortMember(const ZrClassId& classId, unsigned short member, char type, unsigned short count,
                           ZrSortOp order, short lengthUsed, short maxLength, unsigned short options) {
  unsigned char record[kZrSortSize];
  Put32(record + kZrSortLength, kZrSortSize);
  PutClass(record + kZrSortClass, classId);
  Put16(record + kZrSortNumber, member);
  record[kZrSortType] = static_cast<unsigned char>(type);
  Put16(record + kZrSortCount, count);
  Put32(record + kZrSortOrder, static_cast<uint32_t>(order));
  Put16(record + kZrSortLengthUsed, static_cast<uint16_t>(lengthUsed));
  Put16(record + kZrSortMaxLength, static_cast<uint16_t>(maxLength));
  Put16(record + kZrSortOptions, options);
  int result = WriteId(ZrOpSortMember);
  if (result != 0) return result;
  return Write(record, kZrSortSize);
}

int ZrQuery::PutSortMember(const ZrClassIdentifier& cls, unsigned short member, char type, unsigned short count,
                           ZrSortOp order, short lengthUsed, short maxLength, unsigned short options) {
  ZrClassId id;
  int result = ResolveClass(cls, id);
  if (result < 0) return result;
  return PutSortMember(id, member, type, count, order, lengthUsed, maxLength, options);
}

int ZrQuery::PutValue(const ZrClassId& classId, unsigned short member, char type, const void* value,
                      unsigned short compare) {
  return PutMember(classId, member, type, 1, value, compare, 0, 0);
}

int ZrQuery::PutSortBy(const ZrClassId& classId, unsigned short member, char type, ZrSortOp order) {
  return PutSortMember(classId, member, type, 1, order, 0, 0, 0);
}

// Records a single reference; a count of 0 is also written as 1, and larger counts are refused.
// `ref` is passed by value, so the database number set below does not reach the caller's copy.
int ZrQuery::PutReference(const ZrClassId& classId, unsigned short member, unsigned short count, ZrRef ref,
                          ZrBase* owner, uint32_t quantCount, unsigned short quantMode) {
  if (count > 1) return ERR_ZR_NOT_IMPLEMENTED;
  // A reference owned by another base gets the database number under which this query's base knows
  // that owner. If either base is missing, or both are the same, the number stays as it came.
  if (owner != nullptr && base_ != nullptr && owner != base_) {
    short number = 0;
    int result = base_->GetDatabaseId(owner, number, 1);
    if (result < 0) return result;
    ref.database = static_cast<uint16_t>(number);
  }
  return PutMember(classId, member, kTypeRef, 1, &ref, 1, quantCount, quantMode);
}

int ZrQuery::PutObjId(const ZrClassId& classId, unsigned short member, unsigned short count,
                      const ZrObject* object, uint32_t quantCount, unsigned short quantMode) {
  ZrRef ref;
  // A null object leaves the reference default-constructed and passes no owner, so PutReference
  // does no database translation for it.
  if (object != nullptr) const_cast<ZrObject*>(object)->GetID(ref);
  return PutReference(classId, member, count, ref, object != nullptr ? object->GetBase() : nullptr, quantCount,
                      quantMode);
}

int ZrQuery::PutObjId(const ZrClassId& classId, unsigned short member, unsigned short count, const ZrOnDemand& ref,
                      uint32_t quantCount, unsigned short quantMode) {
  // The owner is taken from the handle stored in the on-demand reference, so the object itself is
  // not asked for here.
  return PutReference(classId, member, count, ref.GetRef(), ref.GetOwnHandle().GetBase(), quantCount, quantMode);
}

int ZrQuery::PutObjId(const ZrClassIdentifier& cls, unsigned short member, unsigned short count,
                      const ZrOnDemand& ref, uint32_t quantCount, unsigned short quantMode) {
  ZrClassId id;
  int result = ResolveClass(cls, id);
  if (result < 0) return result;
  return PutObjId(id, member, count, ref, quantCount, quantMode);
}

int ZrQuery::PutObjId(const ZrClassIdentifier& cls, unsigned short member, unsigned short count,
                      const ZrObject* object, uint32_t quantCount, unsigned short quantMode) {
  ZrClassId id;
  int result = ResolveClass(cls, id);
  if (result < 0) return result;
  return PutObjId(id, member, count, object, quantCount, quantMode);
}

// Writes the id of the sub-query instead of a pointer and links the query into the chain, where
// GetSubQuery finds it again by that id. The queried class is `subClass` if given, then the class
// of `sub`, then no class. A null `sub` is recorded with id 0.
int ZrQuery::PutSubQuery(const ZrClassId& classId, unsigned short member, ZrQuery* sub, uint32_t quantCount,
                         unsigned short quantMode, const ZrClassId* subClass) {
  ZrClassId queried = subClass != nullptr ? *subClass : sub != nullptr ? sub->GetClassId() : _ZrNoClassId;
  unsigned char record[kZrSubSize];
  Put32(record + kZrSubLength, kZrSubSize);
  PutClass(record + kZrSubClass, queried);
  PutClass(record + kZrSubMemberClass, classId);
  Put16(record + kZrSubNumber, member);
  Put32(record + kZrSubId, sub != nullptr ? sub->GetId() : 0);
  Put32(record + kZrSubQuantCount, quantCount);
  Put16(record + kZrSubQuantMode, quantMode);
  int result = WriteId(ZrOpSubQuery);
  if (result != 0) return result;
  result = Write(record, kZrSubSize);
  // Linked only after the record is in the stream, so a failed write leaves the chain alone. From
  // here on FreeSubQueries on this query deletes `sub`.
  if (result == 0 && sub != nullptr) SetNext(sub);
  return result;
}

int ZrQuery::PutSubQuery(const ZrClassIdentifier& cls, unsigned short member, ZrQuery* sub, uint32_t quantCount,
                         unsigned short quantMode, const ZrClassId* subClass) {
  ZrClassId id;
  int result = ResolveClass(cls, id);
  if (result < 0) return result;
  return PutSubQuery(id, member, sub, quantCount, quantMode, subClass);
}

// The counterpart of GetRawOperand, which returns a record without its id; that is why the id is a
// separate argument. The bytes go in as they are, while WriteId still adds an AND where two
// operands meet.
int ZrQuery::PutRawOperand(const unsigned char* bytes, uint32_t length, ZrOpId id) {
  int result = WriteId(id);
  if (result != 0) return result;
  return Write(bytes, length);
}

// Combines two queries of the same notation. Prefix streams A and B become `op A B`; infix streams
// become `A op ( B )`, where the brackets keep the operators of B together.
int ZrQuery::Add(unsigned char op, ZrQuery* other) {
  if (other == nullptr || IsPrefix() != other->IsPrefix()) return ERR_ZR_INVALID_PARAMETER;
  if (IsPrefix()) {
    // The operator belongs in front of what is already stored, so a new queue is filled and
    // exchanged at the end. An error on the way returns with this stream unchanged, and adding a
    // query to itself reads the old bytes twice.
    MemQueue joined(0);
    unsigned char head[kZrOpIdSize + 1];
    Put32(head, ZrOpBoolOp);
    head[kZrOpIdSize] = op;
    int result = MapWrite(joined.Put(head, sizeof head));
    uint32_t own = stream_.GetSize();
    uint32_t theirs = other->stream_.GetSize();
    if (result == 0 && own != 0) result = MapWrite(joined.Put(stream_.GetPtr(0, &own), own));
    if (result == 0 && theirs != 0) result = MapWrite(joined.Put(other->stream_.GetPtr(0, &theirs), theirs));
    if (result != 0) return result;
    stream_.Exchange(&joined);
    lastId_ = other->lastId_ != 0 ? other->lastId_ : ZrOpBoolOp;
  } else {
    // The other stream as it stands before this one grows: it may be this
    // very query.
    uint32_t theirs = other->stream_.GetSize();
    // A copy is needed because a pointer from GetPtr may no longer be valid once the stream grows,
    // and for a query added to itself the bytes would also include the new operator and bracket.
    std::vector<unsigned char> joined;
    if (theirs != 0) {
      const unsigned char* at = other->stream_.GetPtr(0, &theirs);
      joined.assign(at, at + theirs);
    }
    const int32_t theirLast = other->lastId_;
    const uint32_t theirOps = other->flags_ & kZrQueryHasOps;
    // An operator the stream refuses (after a sort member) is the answer,
    // with nothing written.
    int result = SetBoolOp(op);
    if (result != 0) return result;
    result = OpenBracket();
    if (result == 0 && !joined.empty()) {
      result = Write(joined.data(), static_cast<uint32_t>(joined.size()));
      // These bytes did not pass through WriteId, so lastId_ is set by hand to the last id they
      // contain.
      if (result == 0) lastId_ = theirLast;
    }
    if (result == 0) result = CloseBracket();
    if (result != 0) return result;
    flags_ |= theirOps;
  }
  // The copied sub-query records refer to their queries by id, so the other's sub-queries have to
  // be reachable from this chain too. `other` itself is not linked, and queries already present
  // are skipped by SetNext.
  for (ZrQuery* q = other->next_; q != nullptr;) {
    ZrQuery* following = q->next_;
    SetNext(q);
    q = following;
  }
  return 0;
}

// ---------------------------------------------------------------- readers

int ZrQuery::Read(void* bytes, uint32_t length) {
  // Reads the full length or nothing; readPos_ moves only on success. The bytes stay in the
  // stream, which lets Rewind start over.
  const uint32_t size = static_cast<uint32_t>(stream_.GetSize());
  if (readPos_ >= size) return MapRead(ERR_ZR_QUEUE_EMPTY);
  // Subtracting from the size, which is known to be larger than readPos_ here, avoids the overflow
  // that readPos_ + length could have with a large length.
  if (size - readPos_ < length) return MapRead(ERR_ZR_QUEUE_SHORT);
  if (length == 0) return 0;
  if (stream_.MemFile::Get(static_cast<unsigned char*>(bytes), static_cast<int32_t>(readPos_),
                           static_cast<int32_t>(length)) != static_cast<int32_t>(length))
    return MapRead(ERR_ZR_QUEUE_READ);
  readPos_ += length;
  return 0;
}

// readState_ drives the readers: 1 means nothing read yet, 0 means between operations, and another
// value is the id whose operand must be fetched before the next call. An empty stream first gives
// ZrOpConstant, GetConstant then returns 1 and sets state 0, and the following call gives ZrOpEnd.
int ZrQuery::NextOperation(ZrOpId& op) {
  if (readState_ != 0 && readState_ != 1) return ERR_ZR_ILLEGAL_CALL;
  if (readPos_ >= static_cast<uint32_t>(stream_.GetSize())) {
    if (readState_ == 1) {
      op = ZrOpConstant;
      readState_ = ZrOpConstant;
      implicitTrue_ = 1;
    } else {
      op = ZrOpEnd;
    }
    return 0;
  }
  unsigned char bytes[kZrOpIdSize];
  int result = Read(bytes, kZrOpIdSize);
  if (result != 0) return result;
  const uint32_t id = Get32(bytes);
  op = static_cast<ZrOpId>(id);
  // These ids have an operand that a getter must consume. Other ids leave the state alone, so
  // NextOperation can be called again at once.
  if ((id >= 2 && id <= 6) || id == 9) readState_ = static_cast<uint16_t>(id);
  return 0;
}

int ZrQuery::GetConstant(unsigned short& value) {
  if (readState_ != ZrOpConstant) return ERR_ZR_ILLEGAL_CALL;
  // The constant of an empty stream has no bytes behind it, so it is answered without a Read. The
  // flag is cleared so that a later constant comes from the stream.
  if (implicitTrue_ != 0) {
    implicitTrue_ = 0;
    value = 1;
    readState_ = 0;
    return 0;
  }
  unsigned char byte = 0;
  int result = Read(&byte, 1);
  if (result != 0) return result;
  value = byte;
  readState_ = 0;
  return 0;
}

int ZrQuery::GetBoolOp(unsigned char& op) {
  if (readState_ != ZrOpBoolOp) return ERR_ZR_ILLEGAL_CALL;
  int result = Read(&op, 1);
  // The state is released only after the byte has been read; on failure the operator is still due
  // and the call can be repeated.
  if (result == 0) readState_ = 0;
  return result;
}

// Reads the record of operation `id` whole into `record`, checked against
// its fixed fields and the bytes the stream holds; the read position moves
// only when the record is complete.
int ZrQuery::ReadRecord(ZrOpId id, MemFile& record, uint32_t& length) {
  const uint32_t start = readPos_;
  // Counted from the length word, as the declared length is, so the two can be compared directly.
  const uint32_t left = static_cast<uint32_t>(stream_.GetSize()) - start;
  unsigned char word[4];
  int result = Read(word, 4);
  if (result != 0) return result;
  const uint32_t declared = Get32(word);
  uint32_t minimum = 0;
  switch (id) {
    case ZrOpMember: minimum = kZrMemberFixed; break;
    case ZrOpArgument: minimum = kZrArgFixed; break;
    // Streams in the old format have a shorter sort record; GetSortMember fills in the fields it
    // lacks.
    case ZrOpSortMember: minimum = (flags_ & kZrQueryOldFormat) != 0 ? kZrSortOldSize : kZrSortSize; break;
    case ZrOpSubQuery: minimum = kZrSubSize; break;
    default: readPos_ = start; return ERR_ZR_ILLEGAL_CALL;
  }
  uint32_t total = declared;
  // The lower bound guarantees that the getters find their fixed fields inside the record, and the
  // upper bound that the stream holds what the length word promises.
  if (declared < minimum || declared > left) {
    readPos_ = start;
    return ERR_ZR_QUERY_QUEUE_EMPTY;
  }
  // With a declared length of 40 and a value of 4 bytes, the total is 40 + 2 + 4 = 46, and at
  // least 46 bytes must be left. The checks subtract from `left` step by step, so no sum can wrap.
  if (id == ZrOpMember) {
    // The value length and the value follow the counted fields.
    if (left - declared < 2) {
      readPos_ = start;
      return ERR_ZR_QUERY_QUEUE_EMPTY;
    }
    unsigned char v[2];
    stream_.MemFile::Get(v, static_cast<int32_t>(start + declared), 2);
    const uint32_t valueLength = Get16(v);
    if (left - declared - 2 < valueLength) {
      readPos_ = start;
      return ERR_ZR_QUERY_QUEUE_EMPTY;
    }
    total = declared + 2 + valueLength;
  }
  if (record.SizeSet(static_cast<int32_t>(total)) != 0) {
    readPos_ = start;
    return ERR_ZR_OUT_OF_MEMORY;
  }
  uint32_t available = total;
  unsigned char* bytes = record.GetPtr(0, &available);
  // The length word is read a second time as part of the record, because the field offsets used by
  // the getters count from it.
  readPos_ = start;
  result = Read(bytes, total);
  if (result != 0) {
    readPos_ = start;
    return result;
  }
  length = total;
  return 0;
}

// Checks that operation `id` is the one due and fetches its record. `bytes` points into `record`,
// so the caller must keep that buffer alive while decoding. readState_ is left set; the getters
// clear it once decoding has succeeded.
int ZrQuery::ReadDue(ZrOpId id, MemFile& record, const unsigned char*& bytes, uint32_t& total) {
  bytes = nullptr;
  if (readState_ != id) return ERR_ZR_ILLEGAL_CALL;
  int result = ReadRecord(id, record, total);
  if (result != 0) return result;
  uint32_t available = total;
  bytes = record.GetPtr(0, &available);
  return 0;
}

// Returns the record undecoded, without its operation id, for use with PutRawOperand. The caller
// owns the array and frees it with delete[]. On failure `bytes` is null and `length` is 0.
int ZrQuery::GetRawOperand(unsigned char*& bytes, uint32_t& length) {
  bytes = nullptr;
  length = 0;
  if (readState_ < ZrOpMember || readState_ > ZrOpSubQuery) return ERR_ZR_ILLEGAL_CALL;
  MemFile record(0, 8);
  uint32_t total = 0;
  int result = ReadRecord(static_cast<ZrOpId>(readState_), record, total);
  if (result != 0) return result;
  bytes = new (std::nothrow) unsigned char[total];
  if (bytes == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  uint32_t available = total;
  std::memcpy(bytes, record.GetPtr(0, &available), total);
  length = total;
  readState_ = 0;
  return 0;
}

// Passing null for `value` skips the value but still consumes the record. Otherwise the caller
// gets the stored image, not a decoded value, in an array to be freed with delete[], or null if
// the record has no value.
int ZrQuery::GetMember(ZrClassId& classId, unsigned short& member, char& type, unsigned short& count, void** value,
                       unsigned short& compare, uint32_t& quantCount, unsigned short& quantMode) {
  if (value != nullptr) *value = nullptr;
  MemFile record(0, 8);
  uint32_t total = 0;
  const unsigned char* bytes = nullptr;
  int result = ReadDue(ZrOpMember, record, bytes, total);
  if (result != 0) return result;
  const uint32_t fixed = Get32(bytes + kZrMemberLength);
  classId = GetClass(bytes + kZrMemberClass);
  member = Get16(bytes + kZrMemberNumber);
  type = static_cast<char>(bytes[kZrMemberType]);
  count = Get16(bytes + kZrMemberCount);
  compare = Get16(bytes + kZrMemberCompare);
  quantCount = Get32(bytes + kZrMemberQuantCount);
  quantMode = Get16(bytes + kZrMemberQuantMode);
  // The value is located by the length the record declares, not by kZrMemberFixed, so a record
  // with additional fixed fields is still read correctly.
  const uint32_t valueLength = Get16(bytes + fixed);
  const unsigned char* image = bytes + fixed + 2;
  lastValueLength_ = valueLength;
  if (value != nullptr && valueLength != 0) {
    uint32_t copyLength = valueLength;
    ZrTypeMgr* types = TypeMgr();
    // In old-format streams, object ids are widened to the size of a reference. If an id took 8
    // bytes and a reference 12, two ids would grow from 16 to 24 bytes: the second moves from
    // offset 8 to offset 12, and the 4 bytes after each id stay zero.
    const bool widen = (flags_ & kZrQueryOldFormat) != 0 && type == kTypeObjId && types != nullptr;
    uint32_t idSize = 0;
    uint32_t refSize = 0;
    if (widen) {
      idSize = types->DiskLenGet(kTypeObjId, nullptr, kFormat, 1, kZrFormatInMemory);
      refSize = types->DiskLenGet(kTypeRef, nullptr, kFormat, 1, kZrFormatInMemory);
      // The value must consist of exactly `count` ids. This keeps the copy loop inside the image,
      // and the 64-bit product cannot wrap.
      if (idSize == 0 || static_cast<uint64_t>(idSize) * count != valueLength) {
        return ERR_ZR_QUERY_QUEUE_EMPTY;
      }
      copyLength = refSize * count;
      // lastValueLength_ reports the length of the array handed out, which after widening differs
      // from the length in the record. When no value is asked for, it remains the recorded length.
      lastValueLength_ = copyLength;
    }
    unsigned char* copy = new (std::nothrow) unsigned char[copyLength];
    if (copy == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    if (widen) {
      std::memset(copy, 0, copyLength);
      for (uint32_t i = 0; i < count; ++i) std::memcpy(copy + i * refSize, image + i * idSize, idSize);
    } else {
      std::memcpy(copy, image, valueLength);
    }
    *value = copy;
  }
  readState_ = 0;
  return 0;
}

int ZrQuery::GetSortMember(ZrClassId& classId, unsigned short& member, char& type, unsigned short& count,
                           ZrSortOp& order, short& lengthUsed, short& maxLength, unsigned short& options) {
  MemFile record(0, 8);
  uint32_t total = 0;
  const unsigned char* bytes = nullptr;
  int result = ReadDue(ZrOpSortMember, record, bytes, total);
  if (result != 0) return result;
  classId = GetClass(bytes + kZrSortClass);
  member = Get16(bytes + kZrSortNumber);
  type = static_cast<char>(bytes[kZrSortType]);
  count = Get16(bytes + kZrSortCount);
  order = static_cast<ZrSortOp>(Get32(bytes + kZrSortOrder));
  // An old-format record may be too short for these three fields, so they are not read; both
  // lengths are reported as -1 and the options as 0.
  if ((flags_ & kZrQueryOldFormat) != 0) {
    lengthUsed = -1;
    maxLength = -1;
    options = 0;
  } else {
    lengthUsed = static_cast<short>(Get16(bytes + kZrSortLengthUsed));
    maxLength = static_cast<short>(Get16(bytes + kZrSortMaxLength));
    options = Get16(bytes + kZrSortOptions);
  }
  readState_ = 0;
  return 0;
}

int ZrQuery::GetSubQuery(ZrClassId& subClass, ZrClassId& memberClass, unsigned short& member, ZrQuery*& sub,
                         uint32_t& quantCount, unsigned short& quantMode) {
  sub = nullptr;
  MemFile record(0, 8);
  uint32_t total = 0;
  const unsigned char* bytes = nullptr;
  int result = ReadDue(ZrOpSubQuery, record, bytes, total);
  if (result != 0) return result;
  subClass = GetClass(bytes + kZrSubClass);
  memberClass = GetClass(bytes + kZrSubMemberClass);
  member = Get16(bytes + kZrSubNumber);
  const uint32_t id = Get32(bytes + kZrSubId);
  quantCount = Get32(bytes + kZrSubQuantCount);
  quantMode = Get16(bytes + kZrSubQuantMode);
  // The record has been consumed at this point, whether or not the query it names is found, so
  // reading can go on after either result.
  readState_ = 0;
  if (id == 0) return 0;
  // The search starts with this query and follows next_, so the sub-query must have been linked by
  // PutSubQuery, Add or SetNext. An id that matches nothing is reported as an internal error, with
  // the other fields already filled in.
  for (ZrQuery* q = this; q != nullptr; q = q->next_) {
    if (q->id_ == id) {
      sub = q;
      return 0;
    }
  }
  return ERR_ZR_INTERNAL;
}

// Name and value pairs are appended to the caller's set, or to a new one if `options` comes in
// null; the caller then owns the new set.
int ZrQuery::GetArgument(ZrClassId& classId, unsigned short& member, ZrString& text, ZrParameterSet*& options) {
  ZrTypeMgr* types = TypeMgr();
  MemFile record(0, 8);
  uint32_t total = 0;
  const unsigned char* bytes = nullptr;
  int result = ReadDue(ZrOpArgument, record, bytes, total);
  if (result != 0) return result;
  classId = GetClass(bytes + kZrArgClass);
  member = Get16(bytes + kZrArgNumber);
  uint32_t at = kZrArgText;
  int32_t used = LoadString(types, text, bytes + at, total - at);
  if (used < 0) return used;
  at += static_cast<uint32_t>(used);
  // Tested before the pair count is read, since the text may have used up the rest of the record.
  if (total - at < 4) return ERR_ZR_QUERY_QUEUE_EMPTY;
  const uint32_t pairs = Get32(bytes + at);
  at += 4;
  ZrParameterSet* made = nullptr;
  if (options == nullptr) {
    made = new (std::nothrow) ZrParameterSet(1);
    if (made == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    options = made;
  }
  // Each string is loaded within the bytes still left, so a pair count larger than the record can
  // supply ends in an error instead of reading past its end.
  for (uint32_t i = 0; i < pairs; ++i) {
    ZrString name;
    ZrString value;
    used = LoadString(types, name, bytes + at, total - at);
    if (used >= 0) {
      at += static_cast<uint32_t>(used);
      used = LoadString(types, value, bytes + at, total - at);
    }
    if (used < 0) {
      // Only a set created in this call is deleted and reset to null. A set supplied by the caller
      // stays and keeps the pairs appended before the failure.
      if (made != nullptr) {
        delete made;
        options = nullptr;
      }
      return used;
    }
    at += static_cast<uint32_t>(used);
    options->Append(name, value, 1);
  }
  readState_ = 0;
  return 0;
}
