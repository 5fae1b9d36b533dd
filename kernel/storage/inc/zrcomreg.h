// ZrComReg: the base of the objects of a session that the other side of a
// client/server connection can address (the administration object, buckets,
// cursors, the exception object). Each carries its registration kind; on a
// remote or server-side base the communication side registers it and hands
// it request jobs through Serve. A local base registers nothing.
#ifndef ZRCOMREG_H
#define ZRCOMREG_H

#include <cstdint>

class ZrBase;
class ZrString;
class ZrTransaction;
class job;

class ZrComReg {
 public:
  ZrComReg(ZrBase* base, unsigned short registration);

  // The object's name for the communication side; empty here.
  virtual void GetName1(ZrString& name);
  // With null destroys and frees this object; with another object of the
  // same kind runs that object's destructor without freeing its memory.
  virtual void CallDestructor(void* object);
  virtual ~ZrComReg();
  // A request job for this object: nothing serves it here (-2998).
  virtual int Serve(ZrTransaction* transaction, job*& request, int& result);

  unsigned short GetRegistration() const { return registration_; }
  uint32_t GetRegistrationNumber() const { return registrationNumber_; }
  ZrBase* GetRegisteredBase() const { return registeredBase_; }

 protected:
  ZrComReg(const ZrComReg&) = delete;
  ZrComReg& operator=(const ZrComReg&) = delete;

  ZrBase* registeredBase_;
  unsigned short registration_;
  uint32_t registrationNumber_ = 0;  // given by the communication side; 0 locally
};

#endif
