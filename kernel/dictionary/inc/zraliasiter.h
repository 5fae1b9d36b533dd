// ZrClassDictAliasIterator: the class name aliases of one class, found by
// a query on the alias extent of the class's dictionary for the entries
// whose own class name is the class name, or the class name followed by
// "=strong" or "=weak" (the strong and weak variants that weak-reference
// bindings register under the key "ZrJWeak").
#ifndef ZRALIASITER_H
#define ZRALIASITER_H

#include <cstdint>

#include "zrset.h"
#include "zrstring.h"

class ZrAllSet;
class ZrClassNameAlias;
class ZrLockSpec;
class ZrMetaClass;
class ZrObjectSet;
class ZrWatchSpec;

class ZrClassDictAliasIterator {
 public:
  // Over the alias extent of the class's dictionary.
  explicit ZrClassDictAliasIterator(ZrMetaClass* cls);
  // Over the given alias extent (not owned).
  ZrClassDictAliasIterator(ZrMetaClass* cls, ZrAllSet* extent);
  // Deletes the result set; releases the alias the string form kept.
  ~ZrClassDictAliasIterator();
  ZrClassDictAliasIterator(const ZrClassDictAliasIterator&) = delete;
  ZrClassDictAliasIterator& operator=(const ZrClassDictAliasIterator&) = delete;

  // -2005 when the dictionary holds no alias, else the query's result.
  int GetStatus() const { return status_; }
  // The alias at the position of the result set (a negative status is
  // returned instead).
  int Get(ZrClassNameAlias*& alias, long position, ZrSeekMode mode, const ZrLockSpec* lock,
          const ZrWatchSpec* watch);
  // The three strings of the alias at the position, in stored order. They
  // stay valid until the next Get or the iterator's end.
  int Get(const ZrString*& name, const ZrString*& key, const ZrString*& aliasName, long position,
          ZrSeekMode mode);

  static const ZrString& GetKeyWeak();          // "ZrJWeak"
  static const ZrString& GetAliasSuffixWeak();  // "=weak"

 private:
  void Run(ZrMetaClass* cls, ZrAllSet* extent);
  void ReleaseLast();

  ZrObjectSet* result_ = nullptr;  // owned
  int32_t status_ = 0;
  ZrClassNameAlias* last_ = nullptr;  // the alias the string form handed out
};

#endif
