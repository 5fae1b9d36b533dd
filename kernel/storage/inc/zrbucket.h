// The bucket of one persistent class in one open database, as every side
// of the system sees it: a servable object (kind 0xAA40) with the type
// handle of its class and a visited mark. The operations that the bucket
// of a local database answers itself (ZrLocalBucket) have their defaults
// here: an index counts as open, the object operations are not supported.
#ifndef ZRBUCKET_H
#define ZRBUCKET_H

#include <cstdint>

#include "zrcomreg.h"
#include "zrobjid.h"

class ZrMetaPersClass;
class ZrMetaTypeHandle;

class ZrBucket : public ZrComReg {
 public:
  static const unsigned short kRegistration = 0xAA40;
  explicit ZrBucket(ZrBase* base) : ZrComReg(base, kRegistration) {}
  // Takes the class description's own type handle.
  ZrBucket(ZrMetaPersClass* desc, ZrBase* base);
  ~ZrBucket() override;

  virtual unsigned short isVisited() { return visited_; }
  virtual void setVisitedFlag() { visited_ = 1; }
  virtual void clearVisitedFlag() { visited_ = 0; }
  // 1 here.
  virtual unsigned short IsIndexOpened(int16_t indexNumber);
  // -2999 here.
  virtual int Lookup();
  // Closes every open index of the bucket; 0 here.
  virtual int CloseIndexes();
  // The prepared description for objects of the bucket: -2092 without a
  // class handle, for another class number or without a persistent
  // description; with `exactVersion` another version is the dictionary's
  // description of that exact identifier.
  virtual int GetClassDesc(const ZrClassId& classId, ZrMetaPersClass*& desc, unsigned short exactVersion);
  // -2999 here.
  virtual int StoreObject();
  virtual int DeleteObject();
  virtual int GetObject();
  virtual int SearchExtent();

  ZrMetaTypeHandle* GetClassHandle() const { return handle_; }
  // The registration number of the communication side is dropped when a
  // bucket moves to another registry.
  void ClearRegistrationNumber() { registrationNumber_ = 0; }

 protected:
  ZrMetaTypeHandle* handle_ = nullptr;  // not owned
  uint16_t visited_ = 0;
};

#endif
