// ZrClassNameAlias: one alias of a class name, stored in the dictionary:
// the dictionary's own class name, the key naming the environment the alias
// belongs to, and the class name in that environment. The dictionary keeps
// two indexes on these objects (own name and key, alias name and key).
#ifndef ZRCLASSALIAS_H
#define ZRCLASSALIAS_H

#include "zrobject.h"
#include "zrstring.h"

class ZrClassNameAlias : public ZrObject {
 public:
  static const ZrClassIdentifier ClassIdentifier;  // system class 52

  ZrClassNameAlias();
  ZrClassNameAlias(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple);
  ~ZrClassNameAlias() override;
  const ZrClassIdentifier& GetClassIdentifier() const override;

  const ZrString& GetClassName() const { return zarnClassName_; }
  void SetClassName(const ZrString& name) { zarnClassName_ = name; }
  const ZrString& GetKey() const { return zarnKey_; }
  void SetKey(const ZrString& key) { zarnKey_ = key; }
  const ZrString& GetAliasName() const { return aliasClassName_; }
  void SetAliasName(const ZrString& name) { aliasClassName_ = name; }

 protected:
  friend struct ZrDescLayout;
  ZrString zarnClassName_;   // stored "zarnClassName"
  ZrString zarnKey_;         // stored "zarnKey"
  ZrString aliasClassName_;  // stored "aliasClassName"
};

#endif
