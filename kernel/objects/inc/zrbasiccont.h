// The interface of the kernel's basic containers (list, tree, array), which
// hold the elements of a persistent container in memory as opaque data
// blocks of one element size, with their iterators and nodes: the virtual
// operations in their order, the kind and the assigned base. This is the
// part that storing and loading a persistent container works with; the
// three containers themselves join with the kernel's containers. The
// base answers: no node, no element, count 0, and -2999 where a container
// must act.
#ifndef ZRBASICCONT_H
#define ZRBASICCONT_H

#include <cstdint>

#include "zrcrits.h"
#include "zrobjid.h"

class ZrBase;
class ZrBasicContainer;
class ZrQuery;

class ZrBasicNode {
 public:
  virtual ~ZrBasicNode() = default;
};

class ZrBasicIterator {
 public:
  virtual ~ZrBasicIterator() = default;
  // 0 when moved, 1 when it could not.
  virtual int Next() = 0;
  virtual int Prev() = 0;
  virtual int Reset() = 0;
  // The current element's data block.
  virtual void* Current() = 0;
  virtual int NotDone() = 0;
  virtual int Advance(long steps) = 0;
  virtual long Difference(ZrBasicIterator* a, ZrBasicIterator* b) = 0;
  virtual ZrBasicIterator* Clone() = 0;
  // The container's object lock.
  virtual void BeginCriticalSection(const char* name);
  virtual void EndCriticalSection();

 protected:
  virtual ZrBasicNode* CurrentNode() = 0;
  virtual ZrBasicContainer* AssociatedContainer() = 0;
};

class ZrBasicContainer : public ZrMTObj {
 public:
  // 1 list, 2 tree, 3 array.
  explicit ZrBasicContainer(int32_t kind) : kind_(kind) {}

  // ---- Virtual operations in slot order.
  ~ZrBasicContainer() override;
  virtual int PrepareInsert(void*& data, ZrBasicIterator*& at, ZrBasicIterator* position);
  // A zero-filled element and its node, placed as the container places
  // it; non-zero when none can be had.
  virtual int PrepareInsert(void*& data, ZrBasicNode*& node, ZrBasicNode* position);
  // Completes an insertion; null here.
  virtual ZrBasicNode* PostInsert(ZrBasicNode* node);
  virtual int Delete(ZrBasicIterator* at);
  virtual int Delete(ZrBasicNode* node);
  virtual void* Get(ZrBasicIterator* at);
  virtual void* Get(ZrBasicNode* node);
  virtual uint32_t GetNum();
  // Room for that many elements; 0 and nothing here.
  virtual int SetExpectedSize(unsigned long count);
  // Counts elements placed (the array's part of an insertion); nothing here.
  virtual void IncrLength(unsigned long count);
  virtual int Clear();
  // New iterators the caller deletes; null here.
  virtual ZrBasicIterator* Begin();
  virtual ZrBasicIterator* End();
  virtual int Query(ZrBase* base, ZrQuery* query, ZrBasicContainer* result, ZrClassId classId);
  virtual void Assign(ZrBase* base);
  virtual ZrBase* GetBase();

  int32_t GetKind() const { return kind_; }

 protected:
  int32_t kind_;
  ZrBase* base_ = nullptr;  // not owned
};

#endif
