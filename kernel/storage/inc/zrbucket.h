// The bucket of one persistent class in one open database: here only what
// the bucket registry relies on (a servable object that closes its indexes
// and is deleted with the registry); the store of the class's objects with
// its extent, indexes, locks and watches joins with the bucket layer.
#ifndef ZRBUCKET_H
#define ZRBUCKET_H

#include "zrcomreg.h"

class ZrBucket : public ZrComReg {
 public:
  static const unsigned short kRegistration = 0xAA40;
  explicit ZrBucket(ZrBase* base) : ZrComReg(base, kRegistration) {}
  ~ZrBucket() override;
  // Closes every open index of the bucket; 0 here.
  virtual int CloseIndexes();
  // The registration number of the communication side is dropped when a
  // bucket moves to another registry.
  void ClearRegistrationNumber() { registrationNumber_ = 0; }
};

#endif
