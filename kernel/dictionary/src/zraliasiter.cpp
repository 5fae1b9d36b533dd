// The iterator over the class name aliases of one class.
#include "zraliasiter.h"

#include <string>

#include "zraliasset.h"
#include "zrclassalias.h"
#include "zrclassdict.h"
#include "zrerrcodes.h"
#include "zrgenquery.h"
#include "zrlookupname.h"
#include "zrmetatype.h"
#include "zrobjset.h"
#include "zrtypemgr.h"

namespace {

// The comparison code "equal" (relation bit 1) with the string compare
// option "no wildcards" (0x10), so that a class name is matched as it is,
// and the boolean operator "or".
const unsigned short kEqual = 0x11;
const unsigned char kOr = 2;
// Stands for "no lock" as the address -1, which differs from null. It is only passed on to baseGet
// and Forget and must not be dereferenced; kNoWatch works the same way.
const ZrLockSpec* const kNoLock = reinterpret_cast<const ZrLockSpec*>(-1);
const ZrWatchSpec* const kNoWatch = reinterpret_cast<const ZrWatchSpec*>(-1);

}  // namespace

const ZrString& ZrClassDictAliasIterator::GetKeyWeak() {
  static const ZrString key("ZrJWeak");
  return key;
}

const ZrString& ZrClassDictAliasIterator::GetAliasSuffixWeak() {
  static const ZrString suffix("=weak");
  return suffix;
}

// Searches the alias extent of the class's own dictionary. A null class, or one without a
// dictionary, leaves result_ unset and the error in status_, which Get reports later.
ZrClassDictAliasIterator::ZrClassDictAliasIterator(ZrMetaClass* cls) {
  ZrClassDict* dict = cls != nullptr ? cls->GetDictionary() : nullptr;
  if (dict == nullptr) {
    status_ = ERR_ZR_NOT_ALLOWED;
    return;
  }
  // The extent lives only until the constructor returns. That is enough because Run finishes the
  // query here and keeps the hits in result_.
  ZrClassNameAliasAllSet extent(dict, nullptr);
  Run(cls, &extent);
}

ZrClassDictAliasIterator::ZrClassDictAliasIterator(ZrMetaClass* cls, ZrAllSet* extent) { Run(cls, extent); }

ZrClassDictAliasIterator::~ZrClassDictAliasIterator() {
  // The kept alias was fetched through result_, so it is released before that set is deleted.
  ReleaseLast();
  delete result_;
}

// Fills result_ with the aliases whose class name is the plain name, the name with "=strong" or
// the name with the weak suffix. An empty extent is refused like a null argument, before a query
// is built.
void ZrClassDictAliasIterator::Run(ZrMetaClass* cls, ZrAllSet* extent) {
  if (cls == nullptr || extent == nullptr || extent->GetNum() == 0) {
    status_ = ERR_ZR_NOT_ALLOWED;
    return;
  }
  ZrBase* base = extent->GetBase();
  ZrGenericQuery query(GetMetaClass(base, ZrString("ZrClassNameAlias")), ZrPrefixQuery, 0);
  query.SetBase(base);
  const std::string name = cls->GetName().StrGet();
  const ZrString values[] = {ZrString(name.c_str()), ZrString((name + "=strong").c_str()),
                             ZrString((name + GetAliasSuffixWeak().StrGet()).c_str())};
  // In prefix form the operators precede their operands, so three comparisons need two ORs up
  // front. For a class "Part" the query reads: or, or, "Part", "Part=strong", "Part=weak". Another
  // value in the list needs another SetBoolOp.
  int result = query.SetBoolOp(kOr);
  if (result == 0) result = query.SetBoolOp(kOr);
  for (const ZrString& value : values) {
    if (result == 0) result = query.SetMember(ZrString("zarnClassName"));
    if (result == 0) result = query.SetValue(kZrTypeString, 1, &value, kEqual, 1, 0);
  }
  if (result != 0) {
    status_ = result;
    return;
  }
  // Owned by the iterator and deleted in its destructor. It stays allocated when the query fails,
  // but a negative status_ then keeps Get from reading it.
  result_ = new ZrObjectSet(ZrACCESS_POINTER, ZrSET_L, base, 0, nullptr);
  status_ = extent->Query(&query, result_, nullptr, nullptr, nullptr);
}

void ZrClassDictAliasIterator::ReleaseLast() {
  if (last_ != nullptr) last_->Forget(kNoLock, kNoWatch);
  last_ = nullptr;
}

// Hands out the alias object itself and does not record it in last_, so the iterator will not
// forget it. The alias stays null on an error, or when the object fetched is not a
// ZrClassNameAlias.
int ZrClassDictAliasIterator::Get(ZrClassNameAlias*& alias, long position, ZrSeekMode mode,
                                  const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  alias = nullptr;
  if (status_ < 0) return status_;
  if (result_ == nullptr) return ERR_ZR_NOT_ALLOWED;
  ZrObject* object = nullptr;
  int result = result_->baseGet(&object, position, mode, lock, watch);
  if (result < 0) return result;
  alias = dynamic_cast<ZrClassNameAlias*>(object);
  return result;
}

// Returns pointers into the alias object instead of copies. They hold until the next call of this
// overload or the end of the iterator, so a caller that needs them longer must copy the strings.
// All three are null on failure.
int ZrClassDictAliasIterator::Get(const ZrString*& name, const ZrString*& key, const ZrString*& aliasName,
                                  long position, ZrSeekMode mode) {
  name = key = aliasName = nullptr;
  ReleaseLast();
  ZrClassNameAlias* alias = nullptr;
  int result = Get(alias, position, mode, kNoLock, kNoWatch);
  if (result < 0) return result;
  if (alias == nullptr) return ERR_ZR_NOT_ALLOWED;
  // Kept until the next Get or the iterator's end: the strings live in it.
  last_ = alias;
  name = &alias->GetClassName();
  key = &alias->GetKey();
  aliasName = &alias->GetAliasName();
  return result;
}
