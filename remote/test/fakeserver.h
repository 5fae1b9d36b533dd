// A scripted server for the client's database requests: the client end a
// test communication on a base of its own, the server end a thread that
// receives every request, records its header and body, and answers it as
// the test's script says. What went out on the wire is seen at the
// transport's send observer: a request block carries its service kind and
// operation code side by side in the job header (replies carry no kind).
#ifndef FAKESERVER_H
#define FAKESERVER_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "buftest.h"
#include "commtest.h"
#include "port/netport.h"
#include "zradminrequests.h"
#include "zrcommtransmgr.h"
#include "zrmemfile.h"

namespace fakeserver {

// One request as the server received it.
struct Request {
  uint16_t kind = 0;
  uint16_t op = 0;
  uint32_t objRid = 0;
  uint32_t transId = 0;
  std::vector<unsigned char> body;
};

// The script's answer that sends no reply.
constexpr int kNoReply = 0x10000;
// The operation that ends the server thread.
constexpr uint16_t kStop = 0x7FFF;

// Blocks seen at the send observer.
inline std::mutex& SentLock() {
  static std::mutex lock;
  return lock;
}
inline std::vector<std::string>& SentBlocks() {
  static std::vector<std::string> sent;
  return sent;
}
inline void RecordSend(const void* data, size_t length) {
  std::lock_guard<std::mutex> hold(SentLock());
  SentBlocks().emplace_back(static_cast<const char*>(data), length);
}
// Request blocks for the service kind and operation that went out.
inline int SentRequests(uint16_t kind, uint16_t op) {
  const char pattern[] = {static_cast<char>(kind & 0xff), static_cast<char>(kind >> 8),
                          static_cast<char>(op & 0xff), static_cast<char>(op >> 8)};
  std::lock_guard<std::mutex> hold(SentLock());
  int count = 0;
  for (const std::string& block : SentBlocks())
    if (block.find(std::string(pattern, 4)) != std::string::npos) ++count;
  return count;
}

// Reads an object buffer as the codec writes it: the buffer word and the
// object identifier (for the versions that send them), then the image.
inline int ReadBuffer(ZrZarnComJob* codec, uint16_t v, ZrObjId& id, std::vector<unsigned char>& image) {
  uint32_t word = 0;
  int result = 0;
  if (v >= zrpeer::kBufferWord) result = codec->GetData(&word, kZrTypeDWord, 1);
  if (result == 0 && v >= zrpeer::kBufferObjId) result = codec->GetData(&id, kZrTypeObjId, 1);
  MemFile file(0, 64);
  uint32_t length = 0;
  if (result == 0) result = codec->GetDataMf(file, length, 0);
  image.assign(length, 0);
  if (result == 0 && length > 0) file.Get(image.data(), 0, static_cast<int32_t>(length));
  return result;
}

class FakeServerTest : public commtest::CommTest {
 protected:
  using Script = std::function<int(const Request&, ZrZarnComJob* request, ZrZarnComJob* reply)>;

  void SetUp() override {
    commtest::CommTest::SetUp();
    root->SetCurrentTransaction(&session.transaction);
    {
      std::lock_guard<std::mutex> hold(lock);
      received.clear();
    }
    {
      std::lock_guard<std::mutex> hold(SentLock());
      SentBlocks().clear();
    }
    netport::ObserveSends(&RecordSend);
  }
  void TearDown() override {
    Stop();
    netport::ObserveSends(nullptr);
    delete remote;
    remote = nullptr;
    root->SetCurrentTransaction(nullptr);
    commtest::CommTest::TearDown();
  }

  // The client communication of a remote base at the server version, and
  // the server thread that answers with the script.
  void Start(uint16_t version, Script answer) {
    script = std::move(answer);
    remote = new commtest::TestComm(&session.base, clientPipe, version);
    server->SetClientVersion(version);
    serverThread = std::thread([this] { Serve(); });
  }
  void Stop() {
    if (!serverThread.joinable()) return;
    ZrZarnComJob* codec = nullptr;
    if (remote->NewJob(codec, nullptr, 0, 0) == 0) {
      codec->GetJob()->SetHeader(0xAA30, 1, kStop);
      remote->SendJob(codec, 0);
    }
    serverThread.join();
  }
  std::vector<Request> Received() {
    std::lock_guard<std::mutex> hold(lock);
    return received;
  }
  // Every block that went out carrying a request of the kind and operation.
  int Sent(uint16_t kind, uint16_t op) { return SentRequests(kind, op); }

  // A connection that registers every transaction without a request.
  // Its transaction manager is the client one on the communication given.
  struct QuietConnection : ZrBaseConnection {
    int RegisterTransaction(ZrTransaction*) override { return 0; }
    int DeregisterTransaction(ZrTransaction*) override { return 0; }
    int GetRegistration(unsigned short, const ZrString&, uint32_t& id) override {
      id = 7;
      return 0;
    }
    void* MakeTransMgr() override {
      return comm != nullptr ? static_cast<TransactionManager*>(new ZrCommTransMgr(comm)) : nullptr;
    }
    void DeleteTransMgr(void* manager) override { delete static_cast<TransactionManager*>(manager); }
    ZrClientServerComm* comm = nullptr;
  };
  // A remote base whose administration object the test gives.
  struct RemoteBase : OpenBase {
    RemoteBase() : OpenBase(ZrCommRemote) { SetConnection(&connection); }
    void SetAdmin(ZrAdmin* admin) { admin_ = admin; }
    QuietConnection connection;
  };
  // The client session: a remote base whose current transaction (of the
  // fixture's root) holds a buffer resource.
  struct RemoteSession {
    RemoteSession() : resource(new BufResource(&base, 0)) { EXPECT_EQ(transaction.AttachResource(resource), 0); }
    // A buffer of the resource holding the reference's header and a word.
    std::unique_ptr<ZrPersClassBuffer> Filled(const ZrRef& ref, uint16_t word) {
      return codectest::FilledBuffer(resource, ref, word);
    }
    RemoteBase base;
    ZrTransaction transaction;
    BufResource* resource;  // owned by the transaction
  };

  // A transaction beside the session's one, holding a buffer resource of
  // the base that the server numbered `id` (0: never numbered).
  struct OtherTransaction {
    OtherTransaction(ZrBase* base, uint32_t id) : resource(new BufResource(base, 0)) {
      EXPECT_EQ(transaction.AttachResource(resource), 0);
      resource->SetServerTransactionId(id);
    }
    ZrTransaction transaction;
    BufResource* resource;  // owned by the transaction
  };

  // One request of a table and the header the server sees for it.
  struct HeaderCase {
    const char* name;
    std::function<int()> send;
    uint16_t op;
    uint32_t transId;
  };
  // Sends the table's requests in order (each answering 0 when
  // `eachSucceeds`), then stops the server: it saw each of them, with its
  // operation and transaction id.
  void SendAndCheckHeaders(const std::vector<HeaderCase>& cases, bool eachSucceeds) {
    for (const HeaderCase& c : cases) {
      const int result = c.send();
      if (eachSucceeds) {
        EXPECT_EQ(result, 0) << c.name;
      }
    }
    Stop();
    const std::vector<Request> seen = Received();
    std::string ops;
    for (const Request& one : seen) ops += std::to_string(one.op) + ":" + std::to_string(one.transId) + " ";
    ASSERT_EQ(seen.size(), cases.size()) << ops;
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      EXPECT_EQ(seen[i].op, cases[i].op);
      EXPECT_EQ(seen[i].transId, cases[i].transId);
    }
  }

  RemoteSession session;
  commtest::TestComm* remote = nullptr;
  Script script;

 private:
  void Serve() {
    for (;;) {
      ZrZarnComJob* request = nullptr;
      if (server->ReceiveRequest(request, 0) != 0) {
        if (request != nullptr) server->FreeJob(request);
        return;
      }
      ZrCommJob* job = request->GetJob();
      Request seen;
      seen.kind = job->clrId;
      seen.op = job->sc;
      seen.objRid = job->objRid;
      seen.transId = job->transId;
      seen.body.assign(job->length, 0);
      if (job->length > 0) job->GetData()->Get(seen.body.data(), static_cast<int32_t>(job->cursor),
                                               static_cast<int32_t>(job->length));
      if (seen.op == kStop) {
        server->FreeJob(request);
        return;
      }
      {
        std::lock_guard<std::mutex> hold(lock);
        received.push_back(seen);
      }
      ZrZarnComJob* reply = nullptr;
      server->NewReplyJob(request, reply);
      const int code = script ? script(seen, request, reply) : 0;
      server->FreeJob(request);
      if (code == kNoReply) server->FreeJob(reply);
      else server->SendReply(reply, static_cast<int16_t>(code));
    }
  }

  std::mutex lock;
  std::vector<Request> received;
  std::thread serverThread;
};

}  // namespace fakeserver

#endif
