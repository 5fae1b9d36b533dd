// ZrCommServer: the server's communication with one client. It receives the
// client's requests on worker threads, answers with the client's protocol
// version, finds the services that requests address in the registry of the
// connection's database, and carries the error of a transfer that failed
// after its request had been answered. Also the current process of the
// calling thread: the client process whose request the thread executes.
//
// The kernel's communication modes have an enumerator of this name, so
// translation units that see both write "class ZrCommServer".
#ifndef ZRCOMMSERVER_H
#define ZRCOMMSERVER_H

#include <cstdint>
#include <mutex>

#include "zrcommunication.h"
#include "zrcomregtable.h"

class ZrServerEventDispatcher;

class ZrCommServer : public ZrClientServerComm {
 public:
  // The pipe is the client's connection; role 2; an own server event
  // dispatcher.
  ZrCommServer(ZrTypeMgr* typeMgr, Communication* pipe);
  // Deletes the event dispatcher.
  ~ZrCommServer() override;

  // When no job is current on the calling thread, a job that has arrived
  // goes to the event dispatcher; 0.
  int FlushAllPipes() override;
  // The server's receipt of a request (ReceiveRequest).
  int ReceiveReply(ZrZarnComJob*& codec, uint16_t* pipeId) override;
  // -2506 without a base or registry; else the registry's answer.
  int FindRegistration(uint32_t objRid, ZrComReg*& service) override;
  // As FindRegistration; the service found is held in `use` while the
  // request serves it. The base and its registry are read and the hold
  // taken under the base's lock of the communication, which SetBase takes:
  // once the close of the database has let the communication's base go,
  // no request is between reading the registry and holding its object, and
  // the close waits for the holds before the registry goes.
  int UseRegistration(uint32_t objRid, ZrComRegTable::Use& use);
  int GetRegistration(uint16_t kind, const ZrString& name, uint32_t& number) override;
  // The client's protocol version, cached once asked.
  uint16_t ServerVersion() override;
  // The client's second version number, 1 when it sent none.
  uint16_t SecondVersion() override;
  int ReservedOperation() override;
  ZrProcess*& GetCurrentProcess() override;

  // A request on the pipe id (0: any). The reader stands behind the header,
  // except for 0xAA60 jobs (at the job's start). The first checksummed
  // request switches checksums on for the connection.
  int ReceiveRequest(ZrZarnComJob*& codec, uint16_t pipeId);
  void SetBase(ZrBase* base);
  // Test instrumentation: called with 1 when UseRegistration has read the
  // registry, before it holds the object, and with 2 when SetBase waits for
  // such a lookup. None by default.
  using LookupHook = void (*)(int phase);
  static void SetLookupHook(LookupHook hook);
  // What the client announced when it connected (its process sets them).
  void SetClientVersion(uint16_t version) { clientVersion_ = version; }
  void SetClientSecondVersion(uint16_t second) { clientSecondVersion_ = second; }
  int32_t GetTransferError() const { return transferError_; }
  void SetTransferError(int32_t error) { transferError_ = error; }

 private:
  uint16_t cachedVersion_ = 0;
  uint16_t clientVersion_ = 0;
  int32_t clientSecondVersion_ = -1;  // -1: none sent
  int32_t transferError_ = 0;
  ZrServerEventDispatcher* dispatcher_;
  std::mutex baseLock_;  // base_ for the registry's lookups (UseRegistration)
};

// The calling thread's current server process (read and write); none on
// threads that serve no client.
ZrProcess*& ZrGetCurrentProcess();

#endif
