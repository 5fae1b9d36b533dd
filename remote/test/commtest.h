// The fixture of the communication tests: the transport started around
// each test and two test communications joined by a loopback pipe, the
// client end a test subclass of ZrClientServerComm and the server end a
// ZrCommServer; sessions whose callback hubs record what reaches them; a
// client process for the server's event paths; a cipher that changes the
// body's length.
#ifndef COMMTEST_H
#define COMMTEST_H

#include <atomic>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "codectest.h"
#include "pipetestfixture.h"
#include "trfixture.h"
#include "zrcallbk.h"
#include "zrcommjob.h"
#include "zrcommserver.h"
#include "zrcommunication.h"
#include "zrcomregtable.h"
#include "zrencbuffer.h"
#include "zrencdesc.h"
#include "zrevents.h"
#include "zrexcmgr.h"
#include "zrserver.h"

namespace commtest {

// The client end: no registry, a fixed partner version.
class TestComm : public ZrClientServerComm {
 public:
  TestComm(ZrBase* base, Communication* pipe, uint16_t version = 0x956)
      : ZrClientServerComm(&codectest::TypeMgr(), base), version_(version) {
    SetPipe(pipe);
    role_ = zrcomm::kRoleClient;
  }
  int FindRegistration(uint32_t, ZrComReg*& service) override {
    service = nullptr;
    return -2516;
  }
  int GetRegistration(uint16_t, const ZrString&, uint32_t& number) override {
    number = 0;
    return -2516;
  }
  uint16_t ServerVersion() override { return version_; }
  uint16_t SecondVersion() override { return 0; }
  int ReservedOperation() override { return 0; }

 private:
  uint16_t version_;
};

// What reaches a session's callback hub.
struct Recorder : public ZrActionCallback, public ZrExceptionCallback {
  int ActionPending(int count) override {
    pendings.push_back(count);
    if (beforeAnswer) beforeAnswer();
    return pendingAnswer;
  }
  std::function<void()> beforeAnswer;
  int Error(int code) override {
    errors.push_back(code);
    if (onError) onError();
    return errorAnswer;
  }
  std::function<void()> onError;
  int Information(ZrInformation& information) override {
    informations.push_back(information.code);
    return 0;
  }
  std::vector<int> pendings;
  std::vector<int> errors;
  std::vector<int> informations;
  int pendingAnswer = 0;
  int errorAnswer = 0;
};

// An open base with an exception object and a registry of its own choice.
class Session : public OpenBase {
 public:
  Session() {
    GetExcMgr(0)->SetActionCallback(&recorder);
    GetExcMgr(0)->SetExceptionCallback(&recorder);
  }
  ~Session() override {
    delete except_;
    except_ = nullptr;
    registrationMgr_ = nullptr;
  }
  void SetExcept(ZrExcept* except) {
    delete except_;
    except_ = except;
  }
  void SetRegistry(ZrComRegMgr* registry) { registrationMgr_ = registry; }
  ZrExcMgr* Hub() { return GetExcMgr(0); }

  Recorder recorder;
};

// A client process of the server with its communication.
class TestProcess : public ZrProcess, public ZrEventClient {
 public:
  TestProcess(class ZrCommServer* communication, uint32_t number)
      : ZrProcess(nullptr, nullptr, number, kClient), communication_(communication), number_(number) {}
  class ZrCommServer* GetCommServer() override { return communication_; }
  const char* GetClientName() override { return "tester"; }
  uint32_t GetClientNumber() override { return number_; }
  uint32_t ClientTransactionId(const ZrTransaction*) override { return 0; }

 private:
  class ZrCommServer* communication_;
  uint32_t number_;
};

// Makes the process the calling thread's current one for its scope.
struct CurrentProcess {
  explicit CurrentProcess(ZrProcess* process) { ZrGetCurrentProcess() = process; }
  ~CurrentProcess() { ZrGetCurrentProcess() = nullptr; }
};

// A cipher that changes the body's length by `change` bytes, in place or
// into a buffer of its own.
class TestSecurity : public ZrSecurity {
 public:
  TestSecurity(int change, bool inPlace) : change_(change), inPlace_(inPlace) { SetFlags(1); }
  int Release(ZrSecurity*) override { return 0; }
  int Encrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t properties) override {
    ++calls;
    seenProperties = properties;
    auto* data = dynamic_cast<ZrEncryptionBuffer*>(input);
    const uint32_t length = static_cast<uint32_t>(static_cast<unsigned char*>(data->GetReserveBuf()) -
                                                  static_cast<unsigned char*>(data->GetBuf()));
    const uint32_t outLength = static_cast<uint32_t>(static_cast<int>(length) + change_);
    if (inPlace_) {
      output = new ZrEncryptionBuffer(data->GetBuf(), outLength, 0, ZrRawBufferBorrow);
    } else {
      std::vector<unsigned char> bytes(outLength, 0xEE);
      output = new ZrEncryptionBuffer(bytes.data(), outLength, 0, ZrRawBufferCopy);
    }
    return 0;
  }
  int calls = 0;
  uint32_t seenProperties = 0;

 private:
  int change_;
  bool inPlace_;
};

class CommTest : public PipeTest {
 protected:
  void SetUp() override {
    PipeTest::SetUp();
    PipePair(&clientPipe, &serverPipe);
    client = new TestComm(&clientSession, clientPipe);
    server = new class ZrCommServer(&codectest::TypeMgr(), serverPipe);
    server->SetClientVersion(0x956);
  }
  void TearDown() override {
    delete client;
    delete server;
    PipeTest::TearDown();
  }

  // A request from the client: header, one int, sent.
  int SendRequest(uint16_t kind, uint32_t objRid, uint16_t code, int32_t value, uint32_t* pipeId = nullptr) {
    ZrZarnComJob* codec = nullptr;
    int result = client->NewJob(codec, pipeId, 0, 0);
    if (result != 0) return result;
    codec->GetJob()->SetHeader(kind, objRid, code);
    codec->PutData(&value, kZrTypeInt, 1);
    return client->SendJob(codec, 0);
  }
  // The server's reply on the request's pipe with a return code.
  int Reply(ZrZarnComJob*& request, int16_t code) {
    ZrZarnComJob* reply = nullptr;
    int result = server->NewReplyJob(request, reply);
    server->FreeJob(request);
    if (result != 0) return result;
    return server->SendReply(reply, code);
  }

  MXPipe* clientPipe = nullptr;
  MXPipe* serverPipe = nullptr;
  TestRoot root;
  Session clientSession;
  TestComm* client = nullptr;
  class ZrCommServer* server = nullptr;
};

}  // namespace commtest

#endif
