// ZrComReg: the base of the objects of a session that the other side of a
// client/server connection can address (the administration object, buckets,
// bucket cursors, the exception object). Each carries its registration
// kind; on a base with a communication registry it registers there, the
// base connection gives it the number under which requests address it, and
// request jobs reach it through Serve. A local base has neither: then
// registering does nothing.
#ifndef ZRCOMREG_H
#define ZRCOMREG_H

#include <cstdint>

class ZrBase;
class ZrString;
class ZrTransaction;
class job;

// Registration kinds of the served classes.
const unsigned short ZR_COMREG_ADMIN = 0xAA30;       // ZrAdmin
const unsigned short ZR_COMREG_BUCKET = 0xAA40;      // ZrBucket
const unsigned short ZR_COMREG_BUCKET_CRU = 0xAA50;  // ZrBucketCru
const unsigned short ZR_COMREG_EXCEPT = 0xAA60;      // ZrExcept

class ZrComReg {
 public:
  ZrComReg(ZrBase* base, unsigned short kind);

 protected:
  // The object's registration name for the communication side; empty here
  // (the derived classes give theirs).
  virtual void GetName1(ZrString& name);

 public:
  // With null destroys and frees this object; with a place destroys the
  // ZrComReg part of the object there without freeing its memory.
  virtual void CallDestructor(void* place);
  // Leaves base null, kind 0xFFFF and the registration -1.
  virtual ~ZrComReg();
  // A request job for this object: nothing serves it here (-2998, also in
  // `error`).
  virtual int Serve(ZrTransaction* transaction, job*& request, int& error);

  // The registration name (GetName1) for the server's name table.
  void GetRegistrationName(ZrString& name) { GetName1(name); }
  unsigned short GetKind() const { return kind_; }
  uint32_t GetRegistrationNumber() const { return registrationNumber_; }
  ZrBase* GetRegisteredBase() const { return registeredBase_; }
  // The number a server's registry gives the object when it enters it.
  void SetRegistrationNumber(uint32_t number) { registrationNumber_ = number; }

 protected:
  ZrComReg(const ZrComReg&) = delete;
  ZrComReg& operator=(const ZrComReg&) = delete;

  // Enters the object in the base's communication registry: its answer, 0
  // without a base or registry.
  int Register();
  // Removes an object that has a registration number from the registry:
  // its answer, 0 otherwise (the registry is not asked).
  int UnRegister();
  // Asks the base connection to register the kind and the name; the
  // connection writes the number. Client side only, on a base with a
  // connection: the connection's answer.
  int GetRegistration();

  ZrBase* registeredBase_;
  unsigned short kind_;
  uint32_t registrationNumber_ = 0;  // from the base connection; 0 until then
};

#endif
