// The statement's symbol table and the symbol values.
#include "zrsymtab.h"

#include <cstring>
#include <new>

#include "zrassert.h"
#include "zristring.h"
#include "zroqlerror.h"
#include "zroqltype.h"

namespace {
// Stores a statement's symbols by name and scope, together with the string and raw byte values
// defined here. Each symbol sits in two lists at once: a hash bucket chain that Find searches, and
// an insertion-order list that NextClassSymbol and Clear walk. Insert and Remove must therefore
// update both. The table owns its symbols, and a symbol owns its tag, value and handle but not its
// type.
const char kFile[] = "src\\zrsymtab";
}

// Ids 20 and 21 read their text through their own string classes; any other id is read as a
// ZrString, so callers must pass only string values. Returns null for a null value or a failed
// allocation.
ZrOqlStringValue* ZrOqlStringValue::FromTypeValue(char typeId, const void* value) {
  if (value == nullptr) return nullptr;
  if (typeId == 20 || typeId == 21) {
    const char* text = typeId == 20 ? static_cast<const ZrIString*>(value)->StrGet()
                                    : static_cast<const ZrCaseIString*>(value)->StrGet();
    return new (std::nothrow) ZrOqlStringValue(ZrString(text != nullptr ? text : ""));
  }
  return new (std::nothrow) ZrOqlStringValue(*static_cast<const ZrString*>(value));
}

ZrOqlDirectValue::ZrOqlDirectValue(const void* data, int32_t size)
    : data_(new unsigned char[size > 0 ? size : 1]), size_(size > 0 ? size : 0) {
  if (size_ > 0) std::memcpy(data_, data, size_);
}

ZrOqlDirectValue::~ZrOqlDirectValue() { delete[] data_; }

// Takes over the tag, which must come from new[] because the destructor frees it with delete[].
ZrSymbol::ZrSymbol(ZrSymTab* table, char* tag, ZrOqlType* type, int32_t scope)
    : tag_(tag), type_(type), scope_(scope), table_(table) {
  if (tag_ == nullptr) ZARN_assert("(this->tag != 0)", kFile, __LINE__);
}

ZrSymbol::~ZrSymbol() {
  delete[] tag_;
  delete value_;
  delete handle_;
  list_.Clear(true);
}

void ZrSymbol::SetType(ZrOqlType* type) {
  if (type == nullptr) {
    ZARN_assert("(this->type != 0)", kFile, __LINE__);
    return;
  }
  type_ = type;
}

void ZrSymbol::SetValue(ZrOqlValue* value) {
  // Setting the same pointer again must not delete the value that stays in use.
  if (value == value_) return;
  delete value_;
  value_ = value;
}

void ZrSymbol::SetValueHandle(ZrOqlValueHandle* handle) {
  if (handle == handle_) return;
  delete handle_;
  handle_ = handle;
}

ZrSymTab::ZrSymTab(ZrOqlTypeSys* typeSys, ZrOqlErrorMgr* errors) : typeSys_(typeSys), errors_(errors) {}

ZrSymTab::~ZrSymTab() { Clear(); }

int ZrSymTab::Hash(const char* name) {
  // Each step doubles the sum and keeps its 14 low bits, so a byte 14 or
  // more places before the end has been shifted out: the last 14 bytes
  // alone give the hash. A path's name grows by a member at each step;
  // hashing all of it each time would make a long path cost the square
  // of its length.
  const size_t length = std::strlen(name);
  const char* p = name + (length > 14 ? length - 14 : 0);
  int h = 0;
  for (; *p != '\0'; ++p) h = ((h * 2) ^ static_cast<signed char>(*p)) & 0x3FFF;
  return h % kBuckets;
}

int ZrSymTab::Bucket(const char* name, int32_t scope) {
  // Every member step of a path has its own scope and the member's name:
  // in the name's chain alone, a name's symbol of scope 0 would sit behind
  // all its member symbols, each looked at for every new step. The scope
  // spreads them over the chains; scope 0 keeps the name's own chain.
  return static_cast<int>((static_cast<uint32_t>(Hash(name)) + static_cast<uint32_t>(scope) % kBuckets) % kBuckets);
}

ZrSymbol* ZrSymTab::Find(const char* name, int32_t scope) const {
  if (name == nullptr) return nullptr;
  for (ZrSymbol* s = buckets_[Bucket(name, scope)]; s != nullptr; s = s->chainNext_)
    if (s->scope_ == scope && std::strcmp(s->tag_, name) == 0) return s;
  return nullptr;
}

ZrSymbol* ZrSymTab::Insert(const char* name, ZrOqlType* type, int32_t scope, bool force) {
  if (name == nullptr) name = "";
  if (!force) {
    ZrSymbol* existing = Find(name, scope);
    if (existing != nullptr) return existing;
  }
  size_t length = std::strlen(name);
  char* tag = new (std::nothrow) char[length + 1];
  ZrSymbol* symbol = nullptr;
  if (tag != nullptr) {
    std::memcpy(tag, name, length + 1);
    symbol = new (std::nothrow) ZrSymbol(this, tag, type, scope);
    if (symbol == nullptr) delete[] tag;
  }
  if (symbol == nullptr) {
    if (errors_ != nullptr) errors_->AddError(ZrOqlError(-3099, "could not allocate new symboltable entry"));
    return nullptr;
  }
  const int bucket = Bucket(name, scope);
  symbol->bucket_ = bucket;
  symbol->chainNext_ = buckets_[bucket];
  buckets_[bucket] = symbol;
  if (last_ != nullptr)
    last_->orderNext_ = symbol;
  else
    first_ = symbol;
  symbol->orderPrevious_ = last_;
  last_ = symbol;
  ++count_;
  return symbol;
}

int ZrSymTab::Remove(const char* name, int32_t scope) {
  ZrSymbol* symbol = Find(name, scope);
  if (symbol == nullptr) {
    if (errors_ != nullptr) {
      ZrString text("removing symbol ");
      text << (name != nullptr ? name : "") << " from symboltable";
      errors_->AddError(ZrOqlError(-3013, text));
    }
    return -3013;
  }
  ZrSymbol** link = &buckets_[symbol->bucket_];
  while (*link != symbol) link = &(*link)->chainNext_;
  *link = symbol->chainNext_;
  ZrSymbol* before = symbol->orderPrevious_;
  if (before != nullptr)
    before->orderNext_ = symbol->orderNext_;
  else
    first_ = symbol->orderNext_;
  if (symbol->orderNext_ != nullptr) symbol->orderNext_->orderPrevious_ = before;
  if (last_ == symbol) last_ = before;
  --count_;
  delete symbol;
  return 0;
}

void ZrSymTab::Clear() {
  // Every chained symbol is in the insertion order too: emptying the
  // chains of the symbols held empties them all, where a statement's few
  // dozen symbols would otherwise pay for all the table's chains.
  ZrSymbol* s = first_;
  while (s != nullptr) {
    ZrSymbol* next = s->orderNext_;
    buckets_[s->bucket_] = nullptr;
    delete s;
    s = next;
  }
  first_ = last_ = nullptr;
  count_ = 0;
  scope_ = 0;
}

// Pass null to start, then the last result to continue; untyped symbols are skipped.
ZrSymbol* ZrSymTab::NextClassSymbol(const ZrSymbol* after) const {
  for (ZrSymbol* s = after != nullptr ? after->orderNext_ : first_; s != nullptr; s = s->orderNext_)
    if (s->type_ != nullptr && s->type_->IsClass()) return s;
  return nullptr;
}

ZrOqlType* ZrSymTab::FindTypeSymbol(const ZrString& name, int scope) {
  ZrSymbol* symbol = Find(name.StrGet(), scope);
  return symbol != nullptr ? symbol->GetType() : nullptr;
}

int ZrSymTab::EnterTypeSymbol(const ZrString& name, ZrOqlType* type, int scope) {
  ZrSymbol* symbol = Insert(name.StrGet(), type, scope, false);
  if (symbol == nullptr) return -3099;
  // Insert leaves an existing symbol's type alone, so it is replaced here; a null type keeps the
  // old one.
  if (type != nullptr) symbol->SetType(type);
  return 0;
}
