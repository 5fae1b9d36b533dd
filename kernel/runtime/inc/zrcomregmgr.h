// What the kernel asks of the client/server communication side for the
// objects it serves: the registry of communication objects of a base's
// communication (reached through ZrBase::GetZrCRMgr, null on a local base)
// and the server-side counterpart of a local bucket, which the communication
// module's factory makes (ZrConnectionFactory::MakeServBucket) and which
// answers the bucket requests by calling the local bucket.
#ifndef ZRCOMREGMGR_H
#define ZRCOMREGMGR_H

#include <cstdint>

class ZrComReg;
class ZrProcess;
class ZrTransaction;
class job;

class ZrComRegMgr {
 public:
  virtual ~ZrComRegMgr();
  // Enters a communication object (a bucket, a bucket cursor, the
  // administration object, the exception object): 0 or an error.
  virtual int RegisterService(ZrComReg* object) = 0;
  // Removes it: 0 or an error.
  virtual int UnRegisterService(ZrComReg* object) = 0;
};

// The bucket requests a served bucket answers.
const uint32_t ZR_BUCKET_REQUEST_FIRST = 0x4001;  // "OpenIndexFile"
const uint32_t ZR_BUCKET_REQUEST_LAST = 0x4023;   // "UnCheck"

class ZrServBucket {
 public:
  virtual ~ZrServBucket();
  // The slot of the server process on whose behalf the bucket currently
  // works; locks are taken for that process.
  virtual ZrProcess*& GetCurrentProcess() = 0;
  // A bucket request of a client (0x4001 to 0x4023) for the local bucket:
  // -2998 here, also in `error`.
  virtual int Serve(ZrTransaction* transaction, job*& request, int& error);
};

#endif
