// The fixture of the tests of the server's object services: a main server
// on a thread of the test's child over 127.0.0.1, and a raw client that
// sends request jobs value by value and reads the replies, as a client of
// any protocol version.
#ifndef SERVTEST_H
#define SERVTEST_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "serverchild.h"
#include "zradmin.h"
#include "zradminrequests.h"
#include "zrcommclient.h"
#include "zrcommjob.h"
#include "zrcommserver.h"
#include "zrcomregtable.h"
#include "zrdbmgr.h"
#include "zrencdesc.h"
#include "zrint64.h"
#include "zrparset.h"
#include "zrtypemgr.h"

namespace {

// The test's child runs a server on a thread; `body` talks to it. The
// console goes to "console.txt" of the directory, or to `console` when one
// is given.
template <typename Body>
std::string WithServer(const std::string& config, Body body, _smp_io* console = nullptr) {
  TempDir dir;
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir / "test.cfg") << config;
    setenv("ZRINIFILE", (dir / "test.cfg").c_str(), 1);
    if (StartServerRuntime() < 0) return std::string("<no runtime>");
    if (MakeDatabase(dir.path()) != 0) return std::string("<no database>");
    ___ZrCommContext(1);
    FileConsole* writer = console == nullptr ? new FileConsole(dir / "console.txt") : nullptr;
    _smp_io* previous = GetConsole()->SetWriter(console != nullptr ? console : writer);
    std::string text;
    {
      ZrMainServer server(FreePair().c_str());
      std::thread loop([&] { server.Run(); });
      text = body(server, dir);
      server.ShutDown();
      loop.join();
    }
    GetConsole()->SetWriter(previous);
    delete writer;
    ___ZrCommContext(0);
    DeinitZARN();
    return text;
  });
}

// A client that writes request bodies itself.
class RawClient {
 public:
  RawClient() : client_(&session_) {}

  // Connect and open "db" of `dir`; the result of each as "c,o".
  // `timeout` in seconds bounds the wait for a reply; `openedId`, when
  // given, receives the server's id of the opening.
  std::string ConnectAndOpen(ZrMainServer& server, const TempDir& dir, const char* db = "db", int timeout = 10,
                             int16_t* openedId = nullptr) {
    const int connected = client_.Connect(ZrString("raw"), ZrString("127.0.0.1"), ZrString(server.Name()),
                                          ZrString("tcp"), timeout, 0);
    int16_t id = -1;
    ZrString physical, dict((dir / "dict").c_str());
    const int opened = client_.OpenDatabase(ZrString((dir / db).c_str()), id, ZR_MODE_RDWR, physical, 0, 0,
                                            &dict, nullptr);
    if (openedId != nullptr) *openedId = id;
    return N(connected) + "," + N(opened);
  }
  int Connect(ZrMainServer& server) {
    return client_.Connect(ZrString("raw"), ZrString("127.0.0.1"), ZrString(server.Name()), ZrString("tcp"), 10,
                           0);
  }

  // The server takes this client for one of version v from now on.
  int SetVersion(uint16_t v) {
    ZrConnectRequest request;
    request.version = v;
    request.clientName = "raw";
    request.processId = 0xFFFFFFFF;
    request.keepAliveTimeout = 0xFFFFFFFF;
    return Call(0xAA10, 1, 0x1001, 0, [&](ZrZarnComJob* job) { return ZrPutConnectRequest(job, request); });
  }

  // One request: the body written by `write`, the reply read by `read`;
  // the reply's code, or the traffic's failure (-2510 for no reply).
  int Call(uint16_t kind, uint32_t rid, uint16_t op, uint32_t transaction,
           const std::function<int(ZrZarnComJob*)>& write,
           const std::function<void(ZrZarnComJob*)>& read = nullptr) {
    ZrZarnComJob* codec = nullptr;
    int result = client_.NewJob(codec, nullptr, 0, 0);
    if (result != 0) return result;
    codec->GetJob()->SetHeader(kind, rid, op);
    codec->GetJob()->transId = transaction;
    if (write != nullptr && (result = write(codec)) != 0) {
      client_.FreeJob(codec);
      return result;
    }
    result = client_.SendJob(codec, 0);
    if (result != 0) return result;
    result = client_.ReceiveReply(codec, nullptr);
    if (result != 0) return result;
    if (read != nullptr) read(codec);
    return client_.FreeJob(codec);
  }
  int Call(uint16_t op, uint32_t transaction) { return Call(0xAA10, 1, op, transaction, nullptr, nullptr); }

  // Register Transaction with handle 7, flags 0 and the model word (a
  // lock mode and a watch mode follow for its bits 0x4 and 0x8); the id in
  // `id`, the number of 64-bit stamps that follow the last-change stamp in
  // `stamps`.
  int Register(uint32_t& id, uint32_t model = 0, int* stamps = nullptr) {
    id = 0;
    return Call(
        0xAA10, 1, 0x1013, 0,
        [&](ZrZarnComJob* job) {
          uint32_t handle = 7, flags = 0;
          uint16_t mode = 1;
          int r = job->PutData(&handle, kZrTypeDWord, 1);
          if (r == 0) r = job->PutData(&flags, kZrTypeDWord, 1);
          if (r == 0) r = job->PutData(&model, kZrTypeDWord, 1);
          if (r == 0 && (model & 0x4) != 0) r = job->PutData(&mode, kZrTypeWord, 1);
          if (r == 0 && (model & 0x8) != 0) r = job->PutData(&mode, kZrTypeWord, 1);
          return r;
        },
        [&](ZrZarnComJob* job) {
          job->GetData(&id, kZrTypeDWord, 1);
          if (stamps == nullptr) return;
          ZrDateTime time{ZrDate(), ZrTime()};
          uint32_t log = 0;
          *stamps = -1;
          if (job->GetData(&time, kZrTypeDateTime, 1) != 0 || job->GetData(&log, kZrTypeDWord, 1) != 0) return;
          *stamps = 0;
          ZrInt64 stamp;
          while (*stamps < 3 && job->GetData(&stamp, kZrTypeInt64, 1) == 0) ++*stamps;
        });
  }
  int Deregister(uint32_t id) { return Call(0x1014, id); }

  ZrCommClient& Client() { return client_; }
  ZrBase& Session() { return session_; }

 private:
  ZrBase session_;
  ZrCommClient client_;
};

// Switches user authorisation on for "db2" of the directory, with the
// administrator's password "secret".
inline int EnableAuthorization(const TempDir& dir) {
  ZrClassDict dict;
  ZrBase base;
  int result = dict.Connect(ZrString("LOCAL"));
  if (result == 0) result = dict.Open(ZrString((dir / "dict").c_str()), 4, nullptr, 0);
  if (result == 0) result = base.Connect(ZrString("LOCAL"));
  if (result == 0) result = base.Open(ZrString((dir / "db2").c_str()), 2, &dict, 0);
  if (result == 0) result = base.EnableAuthorization(ZrString("secret"), 1, 0, 0);
  if (base.GetState() == ZrBaseOpened) base.Close();
  if (dict.GetState() == ZrBaseOpened) dict.Close();
  return result;
}

// The registration number of the administration service of the client's
// database.
inline uint32_t AdminNumber(RawClient& raw) {
  uint32_t number = 0;
  raw.Client().GetRegistration(0xAA30, ZrString(""), number);
  return number;
}

// Login (0x3012) to the client's database with the login form of the
// password; the reply's code.
inline int DatabaseLogin(RawClient& raw, const char* user, const char* password, int16_t userId = 0) {
  return raw.Call(0xAA30, AdminNumber(raw), 0x3012, 0, [&](ZrZarnComJob* job) {
    ZrLoginRequest body;
    body.user = user;
    ZrString clear(password);
    body.password = ZrAdmin::Crypt(clear);
    body.userId = userId;
    return ZrPutLoginRequest(job, zrcomm::kProtocolVersion, body);
  });
}

// One more server worker for the client (0x1050): the reply's code.
inline int AddWorker(RawClient& raw) {
  return raw.Call(0xAA10, 1, 0x1050, 0, [](ZrZarnComJob* job) {
    int16_t more = 1;
    return job->PutData(&more, kZrTypeShort, 1);
  });
}

// Close of Database (0x1004) of the database `dbid`: the reply's code.
inline int CloseRequest(RawClient& raw, int16_t dbid) {
  return raw.Call(0xAA10, 1, 0x1004, 0, [&](ZrZarnComJob* job) { return job->PutData(&dbid, kZrTypeShort, 1); });
}

// A close started from a request's own thread once the request switch
// holds the first object of the armed kind (before the object's handler
// takes the base's lock); the request goes on once the close waits for a
// hold, or is done.
std::mutex closeLock;
std::condition_variable closeChanged;
std::function<int()> closeWhileHeld;
std::thread closer;
std::atomic<uint16_t> closeArmed{0};
bool closeWaited = false;
bool closeEnded = false;
int closeAnswer = 1;

inline void CloseWaited(const ZrComReg*) {
  std::lock_guard<std::mutex> hold(closeLock);
  closeWaited = true;
  closeChanged.notify_all();
}

// Starts the close on a thread of its own, which notes its answer and its
// end.
inline void StartCloser() {
  closer = std::thread([] {
    const int answer = closeWhileHeld();
    std::lock_guard<std::mutex> hold(closeLock);
    closeAnswer = answer;
    closeEnded = true;
    closeChanged.notify_all();
  });
}

// Starts the close and lets the calling request go on once the close waits
// (for a hold or a lookup) or is done.
inline void StartCloseAndWait() {
  StartCloser();
  std::unique_lock<std::mutex> hold(closeLock);
  closeChanged.wait(hold, [] { return closeWaited || closeEnded; });
}

inline void CloseWhileHeld(const ZrComReg* object) {
  uint16_t kind = closeArmed.load();
  if (object == nullptr || kind == 0 || object->GetKind() != kind || !closeArmed.compare_exchange_strong(kind, 0))
    return;
  StartCloseAndWait();
}

// Ends the test's child when it is still running two minutes on: its
// threads wait for each other (the child's normal end ends the watch).
inline void WatchForDeadlock(const char* what) {
  std::thread([what] {
    std::this_thread::sleep_for(std::chrono::minutes(2));
    std::fprintf(stderr, "deadlock: %s\n", what);
    _exit(3);
  }).detach();
}

// Runs `request` with `close` ready for the armed hook (the caller sets
// the hook that starts it): the request's text, whether the close waited
// and the close's answer.
inline std::string RunWithClose(const std::function<int()>& close, const std::function<std::string()>& request,
                                const char* what) {
  {
    std::lock_guard<std::mutex> hold(closeLock);
    closeWaited = closeEnded = false;
    closeAnswer = 1;
  }
  closeWhileHeld = close;
  ZrComRegTable::SetUseWaitHook(&CloseWaited);
  WatchForDeadlock(what);
  std::string text = request();
  if (closer.joinable()) closer.join();
  ZrComRegTable::SetUseWaitHook(nullptr);
  return text + (closeWaited ? " waited" : " not-waited") + " close=" + N(closeAnswer);
}

// Runs `request` with `close` started from the request's thread once the
// request switch holds an object of `kind` for it: the request's text,
// whether the close waited for a hold and the close's answer.
inline std::string RequestWhileClosing(uint16_t kind, const std::function<int()>& close,
                                       const std::function<std::string()>& request, const char* what) {
  ZrComRegTable::SetUseTakenHook(&CloseWhileHeld);
  closeArmed = kind;
  std::string text = RunWithClose(close, request, what);
  closeArmed = 0;
  ZrComRegTable::SetUseTakenHook(nullptr);
  return text;
}

// A close started from a request's own thread once the request switch has
// read the registry of the client's database and before it holds the
// object the request addresses; the request goes on once the close waits
// for the lookup (or for a hold), or is done.
std::atomic<bool> lookupArmed{false};

inline void CloseAtLookup(int phase) {
  if (phase == 2) {
    CloseWaited(nullptr);
    return;
  }
  if (phase != 1 || !lookupArmed.exchange(false)) return;
  StartCloseAndWait();
}

// Runs `request` with `close` started from the request's thread between its
// lookup of the registry and its hold: the request's text, whether the
// close waited and the close's answer.
inline std::string RequestWhileLookingUp(const std::function<int()>& close,
                                         const std::function<std::string()>& request, const char* what) {
  ZrCommServer::SetLookupHook(&CloseAtLookup);
  lookupArmed = true;
  std::string text = RunWithClose(close, request, what);
  lookupArmed = false;
  ZrCommServer::SetLookupHook(nullptr);
  return text;
}

// The body of a maintenance request that carries a database name, flags 0
// and no encryption description (Recover, GetLockFileInfo and the like).
inline std::function<int(ZrZarnComJob*)> NameFlagsBody(const std::string& name) {
  return [name](ZrZarnComJob* job) {
    ZrString text(name.c_str());
    unsigned char flags = 0;
    ZrEncryptionDesc none;
    int r = job->PutData(&text, kZrTypeString, 1);
    if (r == 0) r = job->PutData(&flags, kZrTypeByte, 1);
    if (r == 0) r = job->PutEncryptionDesc(&none);
    return r;
  };
}

// Open Database (0x1003) of `db` of `dir` with the dictionary, read-write,
// as a client of this version sends it: the reply's code.
inline int OpenRequest(RawClient& raw, const TempDir& dir, const char* db) {
  return raw.Call(0xAA10, 1, 0x1003, 0, [&](ZrZarnComJob* job) {
    ZrOpenRequest body;
    body.name = (dir / db).c_str();
    body.dictionaryName = (dir / "dict").c_str();
    body.mode = ZR_MODE_RDWR;
    return ZrPutOpenRequest(job, zrcomm::kProtocolVersion, body);
  });
}

// The server's client object of the connection named `name`, or none.
inline ZrClient* ServerClient(ZrMainServer& server, const char* name) {
  ZrClient* found = nullptr;
  server.EnterCS("test");
  for (int slot = 0; slot < ZrServer::kProcessSlots && found == nullptr; ++slot) {
    auto* client = dynamic_cast<ZrClient*>(server.ProcessInSlot(slot));
    if (client != nullptr && std::string(client->GetClientName()) == name) found = client;
  }
  server.LeaveCS("test");
  return found;
}

// A dictionary `sub` and a master dictionary `master` that imports it.
inline int MakeImportingMaster(const std::string& sub, const std::string& master) {
  int result = 0;
  {
    ZrClassDict dict;
    result = dict.Connect(ZrString("LOCAL"));
    if (result == 0) result = dict.Create(ZrString(sub.c_str()), 4, 0, nullptr);
    if (result == 0) result = dict.BeginModify();
    if (result == 0) result = dict.Link();
    if (result == 0) result = dict.EndModify();
    const int closed = dict.Close();
    if (result == 0) result = closed;
  }
  ZrMasterDict made;
  if (result == 0) result = made.Connect(ZrString("LOCAL"));
  ZrParameterSet parameters;
  parameters.Append(ZrString("Import"), ZrString(sub.c_str()), 0);
  if (result == 0) result = made.Create(ZrString(master.c_str()), 4, 0, &parameters);
  const int closed = made.Close();
  return result != 0 ? result : closed;
}

}  // namespace

#endif
