// The extents of the kernel's persistent properties (the persistent locks
// and the check-out properties of a database) and the typed queries of the
// kernel's persistent classes: properties by their object, persistent
// locks, check-out and deleted-object properties, and workspace records.
// Each setter appends one member condition (value, comparison operator:
// 1 equal, 2 less, 4 greater), each SortBy one sort member.
#ifndef ZRPROPQUERY_H
#define ZRPROPQUERY_H

#include "zrallset.h"
#include "zrgenquery.h"
#include "zrsysclass.h"

class ZrBase;
class ZrOnDemand;

// The extent of the persistent locks (class 65 of ZrPersistentLock).
class ZrPersistentLockAllSet : public ZrAllSet {
 public:
  explicit ZrPersistentLockAllSet(ZrBase* base) : ZrAllSet(base, nullptr) {}
  const ZrClassIdentifier& GetClassIdentifier() const override;
  const ZrClassIdentifier& GetDescIdentifier() const override;
  int Get(ZrPersistentLock*& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock, const ZrWatchSpec* watch);
};

// The extent of the check-out properties (class 63 of ZrCheckOutProperty).
class ZrCheckOutPropertyAllSet : public ZrAllSet {
 public:
  explicit ZrCheckOutPropertyAllSet(ZrBase* base) : ZrAllSet(base, nullptr) {}
  const ZrClassIdentifier& GetClassIdentifier() const override;
  const ZrClassIdentifier& GetDescIdentifier() const override;
  int Get(ZrCheckOutProperty*& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
          const ZrWatchSpec* watch);
};

// The extent of the deleted-object properties (class 61 of
// ZrDeletedProperty).
class ZrDeletedPropertyAllSet : public ZrAllSet {
 public:
  explicit ZrDeletedPropertyAllSet(ZrBase* base) : ZrAllSet(base, nullptr) {}
  const ZrClassIdentifier& GetClassIdentifier() const override;
  const ZrClassIdentifier& GetDescIdentifier() const override;
  int Get(ZrDeletedProperty*& out, long offset, ZrSeekMode mode, const ZrLockSpec* lock, const ZrWatchSpec* watch);
};

// A query on the persistent properties: `Setobj` appends the condition
// "obj equals" (member 0 of ZrPersistentProperty, comparison 1), so that
// it selects a property of any kind by its object. Built from a base and
// the queried class (its type handle or class id; the persistent
// properties when none is given).
class ZrPersistentPropertyQuery : public ZrGenericQuery {
 public:
  ZrPersistentPropertyQuery(ZrBase* base, ZrQueryType type);
  ZrPersistentPropertyQuery(ZrBase* base, ZrMetaTypeHandle* handle, ZrQueryType type);
  ZrPersistentPropertyQuery(ZrBase* base, const ZrClassId* classId, ZrQueryType type);
  const ZrClassIdentifier& GetClassIdentifier() const override;
  int Setobj(const ZrRef& ref);
  int Setobj(const ZrOnDemand& object);
  int Setobj(const ZrObject* object);

 protected:
  // "member equals ref" of class `cls`.
  int SetReference(const ZrClassIdentifier& cls, unsigned short member, const ZrRef& ref);
};

// Persistent locks (class 66): mode 0, userId 1, userName 2, clientName 3,
// origin 4, depth 5, each condition naming the persistent-lock class.
class ZrPersistentLockQuery : public ZrPersistentPropertyQuery {
 public:
  // The queried class given by its type handle or class id.
  using ZrPersistentPropertyQuery::ZrPersistentPropertyQuery;
  ZrPersistentLockQuery(ZrBase* base, ZrQueryType type);
  const ZrClassIdentifier& GetClassIdentifier() const override;
  int Setmode(unsigned short mode, unsigned short op);
  int SortBymode(ZrSortOp order);
  int SetuserId(short userId, unsigned short op);
  int SortByuserId(ZrSortOp order);
  int SetuserName(const ZrString& userName, unsigned short op);
  int SortByuserName(ZrSortOp order);
  int SetclientName(const ZrString& clientName, unsigned short op);
  int SortByclientName(ZrSortOp order);
  // Always "origin equals".
  int Setorigin(const ZrRef& ref);
  int Setorigin(const ZrOnDemand& object);
  int Setorigin(const ZrObject* object);
  int Setdepth(ZrDepthMode depth, unsigned short op);
  int SortBydepth(ZrSortOp order);
};

// Check-out properties (class 64): workspaceId 0, userName 1, pPersLock 2.
class ZrCheckOutPropertyQuery : public ZrPersistentPropertyQuery {
 public:
  // The queried class given by its type handle or class id.
  using ZrPersistentPropertyQuery::ZrPersistentPropertyQuery;
  ZrCheckOutPropertyQuery(ZrBase* base, ZrQueryType type);
  const ZrClassIdentifier& GetClassIdentifier() const override;
  int SetworkspaceId(const ZrDateTime& workspaceId, unsigned short op);
  int SortByworkspaceId(ZrSortOp order);
  int SetuserName(const ZrString& userName, unsigned short op);
  int SortByuserName(ZrSortOp order);
  // The lock of the check-out: a sub-query on the member (the lock query
  // joins this query's chain of sub-queries, which FreeSubQueries
  // destroys), or the identifier of one lock object. A null argument: -2002.
  int SetpPersLock(const ZrPersistentLockQuery* locks);
  int SetpPersLock(const ZrPersistentLock* lock);
};

// Deleted-object properties (class 62): no members of their own.
class ZrDeletedPropertyQuery : public ZrPersistentPropertyQuery {
 public:
  // The queried class given by its type handle or class id.
  using ZrPersistentPropertyQuery::ZrPersistentPropertyQuery;
  ZrDeletedPropertyQuery(ZrBase* base, ZrQueryType type);
  const ZrClassIdentifier& GetClassIdentifier() const override;
};

// Workspace records (class 60): workspaceId 0, workspaceName 1,
// workspaceServer 2, creatorName 3.
class ZrPersistentWorkspaceQuery : public ZrGenericQuery {
 public:
  ZrPersistentWorkspaceQuery(ZrBase* base, ZrQueryType type);
  ZrPersistentWorkspaceQuery(ZrBase* base, ZrMetaTypeHandle* handle, ZrQueryType type);
  ZrPersistentWorkspaceQuery(ZrBase* base, const ZrClassId* classId, ZrQueryType type);
  const ZrClassIdentifier& GetClassIdentifier() const override;
  int SetworkspaceId(const ZrDateTime& workspaceId, unsigned short op);
  int SortByworkspaceId(ZrSortOp order);
  int SetworkspaceName(const ZrString& workspaceName, unsigned short op);
  int SortByworkspaceName(ZrSortOp order);
  int SetworkspaceServer(const ZrString& workspaceServer, unsigned short op);
  int SortByworkspaceServer(ZrSortOp order);
  int SetcreatorName(const ZrString& creatorName, unsigned short op);
  int SortBycreatorName(ZrSortOp order);
};

// The properties in `extent` that belong to `ref`, found through a
// ZrPersistentPropertyQuery: their count, and up to `room` of them in
// `found`, each with one link the caller forgets. 0 or the query's error.
int ZrFindPersistentProperties(ZrAllSet& extent, const ZrRef& ref, ZrPersistentProperty** found, int room,
                               int& count);

#endif
