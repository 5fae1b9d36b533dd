// What the query language asks of the database while it types a statement:
// class descriptions by name, the mapping of a name under a naming key
// (the extent key "ZrExtentKey" or a schema such as "ODMG30") to a class
// name, the last error of such a mapping, the type manager and the null
// value convention. ZrOqlBaseSchema answers from an open base and its
// dictionary; tests and embedders may put another one in its place.
#ifndef ZROQLSCHEMA_H
#define ZROQLSCHEMA_H

#include "zrstring.h"

class ZrBase;
class ZrClassDict;
class ZrMetaClass;
class ZrTypeMgr;

class ZrOqlSchema {
 public:
  virtual ~ZrOqlSchema() = default;
  // The class description of that name: 0, or -2003 when there is none.
  virtual int FindClass(const ZrString& name, ZrMetaClass*& desc) = 0;
  // The class name that `name` maps to under `key`: 0, or a negative code
  // (-2026 no mapping, -2506 the link is broken).
  virtual int MapName(const ZrString& name, const ZrString& key, ZrString& className) = 0;
  // The code of the last mapping asked for (0 before any).
  virtual int LastBaseError() = 0;
  // The type manager values are scanned, printed and made with.
  virtual ZrTypeMgr* TypeMgr() = 0;
  // 1 while the runtime uses the old null values.
  virtual unsigned short UsesOldNullValues() = 0;
};

class ZrOqlBaseSchema : public ZrOqlSchema {
 public:
  // The base is not owned; it may be a dictionary itself, or null.
  explicit ZrOqlBaseSchema(ZrBase* base) : base_(base) {}

  int FindClass(const ZrString& name, ZrMetaClass*& desc) override;
  // The dictionary keeps no name mappings yet: -2026 for every name.
  int MapName(const ZrString& name, const ZrString& key, ZrString& className) override;
  int LastBaseError() override { return lastError_; }
  // The base's type manager, else the process default, else one of the
  // format a new base starts with.
  ZrTypeMgr* TypeMgr() override;
  // The runtime's "useOldNullValues" switch.
  unsigned short UsesOldNullValues() override;

  ZrClassDict* Dictionary() const;

 private:
  ZrBase* base_;
  int lastError_ = 0;
};

#endif
