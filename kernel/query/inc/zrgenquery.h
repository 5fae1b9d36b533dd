// ZrGenericQuery: a query stream built by member names. A name is looked
// up in the query's class and its base classes; the value, reference or
// sub-query given must fit the member (type and dimension, and the kind of
// comparison the member allows) before the operation is written with the
// declaring class's id and the member's number there.
#ifndef ZRGENQUERY_H
#define ZRGENQUERY_H

#include "zrquery.h"

class ZrMember;
class ZrMetaClass;
class ZrClassDict;

class ZrGenericQuery : public ZrQuery {
 public:
  ZrGenericQuery(ZrMetaClass* meta, ZrQueryType type, uint32_t id);
  ZrGenericQuery(ZrMetaTypeHandle* handle, ZrQueryType type, uint32_t id);
  ZrGenericQuery(ZrBase* base, ZrMetaTypeHandle* handle, ZrQueryType type, uint32_t id);
  ZrGenericQuery(ZrBase* base, const ZrString& className, ZrQueryType type, uint32_t id);
  ZrGenericQuery(ZrBase* base, const ZrClassId* classId, ZrQueryType type, uint32_t id);
  // A copy of `other` (its chain too, each copied alone, with `withChain`).
  ZrGenericQuery(ZrQuery* other, unsigned short withChain);

  int GetQuery(ZrQuery*& out, ZrBase* base, const ZrClassId& classId) override;
  ZrGenericQuery* cast2ZrGenericQuery() override { return this; }
  virtual int SetValue(char type, unsigned short count, const void* value, unsigned short compare,
                       uint32_t quantCount, unsigned short quantMode);

  int SetClassDesc(ZrMetaTypeHandle* handle);
  int SetClassDesc(ZrBase* base, const ZrClassId& classId);
  int SetClassDesc(ZrBase* base, const ZrString& className);

  int SetMember(const ZrString& name);
  int Set(const ZrString& name, const ZrOnDemand& ref, uint32_t quantCount, unsigned short quantMode);
  int Set(const ZrString& name, const ZrObject* object, uint32_t quantCount, unsigned short quantMode);
  int Set(const ZrString& name, ZrQuery* sub, uint32_t quantCount, unsigned short quantMode);
  int SetArgument(const ZrString& name, const ZrString& text, const ZrParameterSet* options);
  int SortBy(const ZrString& name, ZrSortOp order, short lengthUsed, short maxLength, unsigned short options);
  int Count(const ZrString& name, uint32_t quantCount, unsigned short quantMode);

  ZrMember* GetCurrentMember() const { return member_; }
  unsigned short GetCurrentMemberNumber() const { return memberNumber_; }

 private:
  // The kinds of operation the member check knows.
  enum Kind { kComparison, kSort, kSub };
  bool TypeFits(char type, unsigned short count) const;
  bool OperationFits(Kind kind, unsigned short compare, unsigned short quantMode) const;
  // The checks of a reference comparison on the named member.
  int CheckReference(const ZrString& name, unsigned short quantMode);
  const ZrClassId& DeclaringClassId();

  ZrMetaClass* declaring_ = nullptr;  // the class that declares the current member
  ZrMember* member_ = nullptr;
  unsigned short memberNumber_ = 0;
};

// A member by name among the class's own members (its number: the
// position), then in its base classes, depth first. 0 or -2121.
int ZrFindQueryMember(const ZrString& name, ZrMetaClass* cls, ZrClassDict* dict, ZrMetaClass*& declaring,
                      ZrMember*& member, unsigned short& number);

#endif
