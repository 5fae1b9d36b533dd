// The lists on which the query creator collects the pieces of a kernel
// query while the analyser walks a condition: constants waiting for their
// member, compare operations, boolean operators, the kernel query of each
// variable, and the sets the creator makes or receives (extents, object
// sets, on-demand sets, containers). A set entry owns its set until the
// set is handed over to a result; a query entry owns its query.
#ifndef ZROQLCONDLIST_H
#define ZROQLCONDLIST_H

#include <cstdint>

#include "zrobjid.h"
#include "zroqlvlist.h"

// Number and version both equal.
inline bool ZrSameClassId(const ZrClassId& a, const ZrClassId& b) {
  return a.number == b.number && a.version == b.version;
}

class ZrAllSet;
class ZrBasicContainer;
class ZrGenericQuery;
class ZrObjectSet;
class ZrOnDemandSet;
class ZrOqlValue;
class ZrSymbol;

// ---- Condition elements.
class StackObj : public VListObj {};

// A constant waiting for its member.
class ZrQCondValue : public StackObj {
 public:
  ZrQCondValue(char type, const void* value, ZrOqlValue* source, uint16_t level)
      : type(type), value(value), source(source), level(level) {}
  char type;
  const void* value;    // not owned
  ZrOqlValue* source;   // the value object it came from; not owned
  uint16_t level;
};

// A compare operation waiting for its member.
class ZrQCondCmpOp : public StackObj {
 public:
  ZrQCondCmpOp(uint16_t operation, uint16_t level) : operation(operation), level(level) {}
  uint16_t operation;
  uint16_t level;
};

// A boolean operator (1 and, 2 or, 0x10 not) waiting for its query.
class ZrQCondBoolOp : public VListObj {
 public:
  ZrQCondBoolOp(uint8_t operation, uint16_t level, ZrSymbol* scope)
      : operation(operation), level(level), scope(scope) {}
  uint8_t operation;
  uint16_t level;
  ZrSymbol* scope;  // not owned
};

// ---- Set and query entries.
class ZrQCListObj : public VListObj {
 public:
  explicit ZrQCListObj(uint16_t level, uint16_t handedOver = 0) : handedOver(handedOver), level(level) {}
  // The class identifier of what the entry holds; zero without it.
  virtual ZrClassId GetClassId() const = 0;
  uint16_t handedOver;
  uint16_t level;
};

class ZrAllSetListObj : public ZrQCListObj {
 public:
  // classId: the class the extent is of (the all-set does not answer it
  // before it is bound to its class).
  ZrAllSetListObj(ZrAllSet* set, const ZrClassId& classId, uint16_t level, uint16_t handedOver = 0)
      : ZrQCListObj(level, handedOver), set(set), classId(classId) {}
  ~ZrAllSetListObj() override;
  ZrClassId GetClassId() const override { return set != nullptr ? classId : ZrClassId(); }
  ZrAllSet* set;
  ZrClassId classId;
};

class ZrObjectSetListObj : public ZrQCListObj {
 public:
  // classId: the class of the set's elements.
  ZrObjectSetListObj(ZrObjectSet* set, const ZrClassId& classId, uint16_t level, uint16_t handedOver = 0)
      : ZrQCListObj(level, handedOver), set(set), classId(classId) {}
  ~ZrObjectSetListObj() override;
  ZrClassId GetClassId() const override { return set != nullptr ? classId : ZrClassId(); }
  ZrObjectSet* set;
  ZrClassId classId;
};

class ZrOnDemandSetListObj : public ZrQCListObj {
 public:
  ZrOnDemandSetListObj(ZrOnDemandSet* set, const ZrClassId& classId, uint16_t level)
      : ZrQCListObj(level), set(set), classId(classId) {}
  ~ZrOnDemandSetListObj() override;
  ZrClassId GetClassId() const override { return set != nullptr ? classId : ZrClassId(); }
  ZrOnDemandSet* set;
  ZrClassId classId;
};

class ZrBasicContainerListObj : public ZrQCListObj {
 public:
  ZrBasicContainerListObj(ZrBasicContainer* set, const ZrClassId& elementClass, uint16_t level,
                          uint16_t handedOver = 0)
      : ZrQCListObj(level, handedOver), set(set), elementClass(elementClass) {}
  ~ZrBasicContainerListObj() override;
  ZrClassId GetClassId() const override { return set != nullptr ? elementClass : ZrClassId(); }
  ZrBasicContainer* set;
  ZrClassId elementClass;
};

class ZrQueryListObj : public VListObj {
 public:
  ZrQueryListObj(ZrGenericQuery* query, ZrSymbol* symbol, uint16_t level, int32_t scopeLevel)
      : query(query), symbol(symbol), level(level), scopeLevel(scopeLevel) {}
  ~ZrQueryListObj() override;
  ZrClassId GetClassId() const;
  ZrGenericQuery* query;  // owned
  ZrSymbol* symbol;       // not owned
  uint16_t used = 0;
  uint16_t level;
  int32_t scopeLevel;
};

// ---- Lists and their lookups.
class ZrValueStack : public VList {};
class ZrCmpOpStack : public VList {};
class ZrBoolOpList : public VList {};

class ZrQCList : public VList {
 public:
  ~ZrQCList() override { Clear(true); }
  // The first entry of that level and class (number and version), or null.
  ZrQCListObj* Find(const ZrClassId& classId, uint16_t level) const;
  // Its entry's handedOver set; the entry, or null.
  ZrQCListObj* Mark(const ZrClassId& classId, uint16_t level);
  // Every entry forgets its set (the entries then delete nothing).
  void ClearSets();
};

class ZrQueryList : public VList {
 public:
  ~ZrQueryList() override { Clear(true); }
  // The entry of the symbol at that level made at the symbol's current
  // scope level; a used entry is not returned and error becomes -3047.
  ZrQueryListObj* Find(const ZrSymbol* symbol, uint16_t level, int& error) const;
  // The entry at that position, null beyond the end.
  ZrQueryListObj* At(uint16_t position) const;
};

#endif
