// ZrQueryCreator: the workbench on which the analyser assembles the kernel
// query of an OQL statement. The analyser pushes constants, compare
// operations and boolean operators while it walks a condition; at a member
// the creator puts the member comparison into the kernel query of the
// variable that owns the member (made on first use), links the queries of
// nested variables as sub-queries, adds sort members, keeps the receivers
// and source sets, and finally runs the outermost query into a result set
// that it hands to a result handle. Result sets belong to their list
// entries until the query ran; then to the result handle. One creator
// serves every statement of its analyser; Clear empties it in between.
#ifndef ZRQUERYCREATOR_H
#define ZRQUERYCREATOR_H

#include <cstdint>

#include "zrobjid.h"
#include "zroqlcondlist.h"
#include "zrstring.h"

class ZrBase;
class ZrBasicContainer;
class ZrClassDict;
class ZrGenericQuery;
class ZrMetaClass;
class ZrMetaOnDemandSet;
class ZrMetaPersClass;
class ZrMetaPersClassSet;
class ZrMetaPersContainer;
class ZrOqlDescDict;
class ZrOqlErrorMgr;
class ZrOqlHandle;
class ZrOqlType;
class ZrOqlTypeSys;
class ZrOqlValue;
class ZrQuery;
class ZrAllSet;
class ZrObjectSet;
class ZrOnDemandSet;
class ZrSymbol;

class ZrQueryCreator {
 public:
  // Delivery kinds of the result.
  enum Delivery { kOnDemandSet = 0, kObjectSet = 1, kContainer = 2, kCompileOnly = 3 };

  // descs: the dictionary operations of the result set descriptions (not
  // owned; null: every description answers -3015).
  ZrQueryCreator(ZrBase* base, ZrOqlTypeSys* typeSystem, ZrOqlErrorMgr* errors, ZrOqlDescDict* descs);
  virtual ~ZrQueryCreator();

  // Empties the condition lists, the queries, extents, object sets and
  // on-demand sets; the containers, receivers and target stay.
  void Clear();

  // ---- Receivers and sources.
  void SetObjectSetReceiver(ZrObjectSet* receiver);
  void SetAllSetReceiver(ZrAllSet* receiver, const ZrClassId& classId);
  void SetTarget(void* target) { target_ = target; }
  void SetDeliveryKind(int32_t kind) { deliveryKind_ = kind; }
  int32_t GetDeliveryKind() const { return deliveryKind_; }
  // type: a collection type (or a class type) whose element is a
  // persistent class; its extent is registered once per level.
  int AddClassReceiver(ZrOqlType* type);
  int SetSource(ZrOqlHandle* handle);

  // ---- Sets by class at the current level.
  ZrAllSet* GetExtent(const ZrClassId& id) const;
  ZrObjectSet* GetObjectSet(const ZrClassId& id) const;
  ZrOnDemandSet* GetOnDemandSet(const ZrClassId& id) const;
  ZrBasicContainer* GetContainer(const ZrClassId& id) const;
  void MarkExtent(const ZrClassId& id, int flag) { Mark(extents_, id, flag); }
  void MarkObjectSet(const ZrClassId& id, int flag) { Mark(objectSets_, id, flag); }
  void MarkOnDemandSet(const ZrClassId& id, int flag) { Mark(onDemandSets_, id, flag); }
  void MarkContainer(const ZrClassId& id, int flag) { Mark(containers_, id, flag); }
  ZrObjectSet* FindSetForClass(const ZrClassId& id) const;
  ZrBasicContainer* FindContainerForClass(const ZrClassId& id) const;

  // ---- Condition pieces.
  // value: the OQL value of a literal, parameter or constant, of OQL type
  // `type`.
  int PushValue(ZrOqlValue* value, ZrOqlType* type);
  int PushCompareOp(uint16_t operation);
  int PushBoolOp(uint8_t op, ZrSymbol* scope);
  int TakeCountCondition();

  // ---- Queries.
  int EnsureQuery(ZrSymbol* symbol);
  ZrGenericQuery* GetQuery(ZrSymbol* symbol, int& error);
  ZrGenericQuery* GetQueryForSubQuery(ZrSymbol* symbol, int& error);
  int ApplyBoolOps(ZrSymbol* symbol);
  int LinkSubQuery(ZrSymbol* owner, ZrSymbol* member, ZrSymbol* memberSymbol);
  int PutMember(ZrSymbol* owner, ZrSymbol* member, int fullText);
  int PutSortMember(ZrSymbol* owner, ZrSymbol* member, int direction);
  ZrGenericQuery* GetScopeQuery(ZrSymbol* scope, int& error, uint16_t markUsed);
  int IsDerivedFrom(const ZrClassId& a, const ZrClassId& b);

  // ---- Result sets and the run.
  int CreateResultSet(const ZrString& className, ZrMetaClass* classDesc, ZrBasicContainer* targetContainer);
  int PrepareResultSet(ZrSymbol* symbol);
  int RunQuery(ZrSymbol* scope);
  // The statement's result; the caller takes it over.
  ZrOqlHandle* TakeResult();
  // Gives the result slot back to a result taken before; a result left in
  // it since then is deleted.
  void RestoreResult(ZrOqlHandle* saved);
  // The queries of top's chain leave their entries: the caller owns them.
  void ReleaseQueries(ZrQuery* top);

  void RaiseLevel() { ++level_; }
  void LowerLevel() {
    if (level_ > 0) --level_;
  }
  uint16_t GetLevel() const { return level_; }
  uint32_t GetCountValue() const { return countValue_; }
  uint16_t GetCountOperator() const { return countOperator_; }
  uint16_t IsCountActive() const { return countActive_; }
  void SetCountCondition(uint32_t value, uint16_t op, uint16_t active) {
    countValue_ = value;
    countOperator_ = op;
    countActive_ = active;
  }
  // The source sets given by a declaration of the current select; the
  // analyser saves, clears and restores them around a select.
  void GetSources(ZrObjectSet*& objects, ZrOnDemandSet*& onDemand) const {
    objects = sourceObjectSet_;
    onDemand = sourceOnDemandSet_;
  }
  void SetSources(ZrObjectSet* objects, ZrOnDemandSet* onDemand) {
    sourceObjectSet_ = objects;
    sourceOnDemandSet_ = onDemand;
  }
  ZrOqlHandle* GetResultSlot() const { return result_; }
  const ZrValueStack& Values() const { return values_; }
  const ZrQueryList& Queries() const { return queries_; }
  ZrQCList& Extents() { return extents_; }
  ZrQCList& ObjectSets() { return objectSets_; }
  ZrQCList& Containers() { return containers_; }

 protected:
  // The makers of queries and sets; tests and other bases put theirs here.
  virtual ZrGenericQuery* NewQuery(ZrMetaClass* cls);
  virtual ZrAllSet* MakeExtent(ZrMetaPersClass* cls);
  virtual ZrObjectSet* MakeObjectSet(ZrMetaPersClassSet* desc);
  // The on-demand set class has no maker in the object layer yet: null.
  virtual ZrOnDemandSet* MakeOnDemandSet(ZrMetaOnDemandSet* desc);
  virtual ZrBasicContainer* MakeContainer(ZrMetaPersContainer* desc);

 private:
  ZrQueryCreator(const ZrQueryCreator&) = delete;
  ZrQueryCreator& operator=(const ZrQueryCreator&) = delete;

  void Mark(ZrQCList& list, const ZrClassId& id, int flag);
  int Record(int code, const ZrString& text);
  void ResetCount();
  // The member of `owner`'s class named by `member`: the class id of its
  // declaring class, its number, its type character, and whether it is a
  // collection. -3009 when there is none.
  int LookupMember(ZrSymbol* owner, ZrSymbol* member, ZrClassId& classId, unsigned short& number, char& type,
                   bool& collection, bool& reference);
  // The pending value and compare operation of the current level; -3024
  // when one of them is of another level.
  int Pending(ZrQCondValue*& value, ZrQCondCmpOp*& op);

  ZrBase* base_;
  ZrOqlTypeSys* typeSystem_;
  ZrOqlErrorMgr* errors_;
  ZrOqlDescDict* descs_;
  ZrValueStack values_;
  ZrCmpOpStack compareOps_;
  ZrBoolOpList boolOps_;
  ZrObjectSet* objectSetReceiver_ = nullptr;
  ZrAllSet* allSetReceiver_ = nullptr;
  void* target_ = nullptr;
  ZrClassId receiverClass_;
  int32_t deliveryKind_ = kObjectSet;
  ZrQueryList queries_;
  ZrQCList extents_;
  ZrQCList objectSets_;
  ZrQCList onDemandSets_;
  ZrQCList containers_;
  ZrObjectSet* sourceObjectSet_ = nullptr;
  ZrOnDemandSet* sourceOnDemandSet_ = nullptr;
  ZrOqlHandle* result_ = nullptr;
  uint16_t level_ = 0;
  ZrClassDict* dictionary_ = nullptr;
  uint32_t countValue_ = 1;
  uint16_t countOperator_ = 5;
  uint16_t countActive_ = 0;
};

#endif
