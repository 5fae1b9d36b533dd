// Shell operations, text commands and service requests over a running
// server on 127.0.0.1 (the superuser service on port + 1): the rights of
// ordinary and superuser connections, the replies of unknown and
// asynchronous operations, the shutdown's countdown, broadcast and
// synchronous reply, the text commands' console and system-log output,
// echo, properties, configuration, transaction-block transfer and the
// secure channel with the modules a client may name, and their wait for a
// database's login; and the administration client against a server in
// another process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "openhold.h"
#include "servtest.h"
#include "zradmop.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrclienttxlist.h"
#include "zrcommerrcodes.h"
#include "zrconfig.h"
#include "zrencbuffer.h"
#include "zrencdesc.h"
#include "zrencrypt.h"
#include "zrerror.h"
#include "zrevents.h"
#include "zrinform.h"
#include "zrlists.h"
#include "zrmemfile.h"
#include "zrmodule.h"
#include "zrport.h"
#include "zrprocinfo.h"
#include "zrpwhash.h"
#include "zrsadmcl.h"
#include "zrservershell.h"
#include "zrshellops.h"
#include "zrshopreg.h"
#include "zrthrmgr.h"

namespace {

// Registration nodes of the nine operations of the server process, made
// here where the library makes none of its own.
bool HasRegistration(unsigned long code) {
  for (ZrShellOperationReg* node = ZrShellOperations(); node != nullptr; node = node->GetNext())
    if (node->GetOperationCode() == code) return true;
  return false;
}
int AddRegistration(unsigned long code, ZrShellOperationCallback callback) {
  // The node stays linked for the life of the process.
  new ZrShellOperationReg(code, callback);
  return 0;
}
const int kRegistered = HasRegistration(0x88000002) ? 0 : ZrInstallServerShellOperations(AddRegistration);

const char kConfig[] = "enableNativeAuth = 0\n";

// The operation's reply: the request's return code, the operation's result
// and the length of its results.
struct ShellReply {
  int ret = 0;
  int32_t result = 0;
  uint32_t length = 0;
};

// One shell operation through request 0x1074 (code given: another code
// with the operation's parameters and `extra` bytes behind them).
ShellReply Shell(RawClient& raw, ZrShellOperation& operation, uint32_t code = 0, uint32_t extra = 0) {
  ShellReply reply;
  if (code == 0) code = static_cast<uint32_t>(operation.OpCode());
  reply.ret = raw.Call(
      0xAA10, 1, 0x1074, 0,
      [&](ZrZarnComJob* job) {
        uint32_t length = 0;
        int r = job->PutData(&code, kZrTypeDWord, 1);
        const uint32_t lengthAt = job->GetPos();
        if (r == 0) r = job->PutData(&length, kZrTypeDWord, 1);
        const uint32_t start = job->GetPos();
        if (r == 0) r = operation.StreamW(*job, 0);
        for (uint32_t i = 0; r == 0 && i < extra; ++i) r = job->PutData(&i, kZrTypeDWord, 1);
        if (r == 0) r = job->Write(lengthAt, job->GetPos() - start);
        return r;
      },
      [&](ZrZarnComJob* job) {
        // Asynchronous codes stand in front of the result.
        uint32_t echoed = 0;
        if ((code & 0x08000000) != 0) job->GetData(&echoed, kZrTypeDWord, 1);
        job->GetData(&reply.result, kZrTypeInt, 1);
        job->GetData(&reply.length, kZrTypeDWord, 1);
        if (reply.length != 0) operation.StreamR(*job, 0);
      });
  return reply;
}

// Sends an operation through request 0x1078, which has no reply; the job
// id of the request.
uint32_t SendAsync(RawClient& raw, ZrShellOperation& operation) {
  ZrCommClient& client = raw.Client();
  ZrZarnComJob* job = nullptr;
  if (client.NewJob(job, nullptr, 0, 1) != 0) return 0;
  job->GetJob()->SetHeader(0xAA10, 1, 0x1078);
  const uint32_t code = static_cast<uint32_t>(operation.OpCode());
  uint32_t length = 0;
  job->PutData(&code, kZrTypeDWord, 1);
  const uint32_t lengthAt = job->GetPos();
  job->PutData(&length, kZrTypeDWord, 1);
  const uint32_t start = job->GetPos();
  operation.StreamW(*job, 0);
  job->Write(lengthAt, job->GetPos() - start);
  const uint32_t id = job->GetJob()->jobId;
  client.SendJob(job, 0);
  return id;
}

int ConnectSuperuser(RawClient& raw, ZrMainServer& server) {
  const std::string service = std::string("_") + server.Name();
  return raw.Client().Connect(ZrString("super"), ZrString("127.0.0.1"), ZrString(service.c_str()),
                              ZrString("tcp"), 10, 0);
}

// The first ordinary client of the server.
ZrClient* FirstClient(ZrMainServer& server) {
  ZrClient* found = nullptr;
  server.EnterCS("FirstClient");  // the table changes as clients come and go
  for (int slot = 0; slot < ZrServer::kProcessSlots && found == nullptr; ++slot) {
    auto* client = dynamic_cast<ZrClient*>(server.ProcessInSlot(slot));
    if (client != nullptr && client->GetType() == ZrProcess::kClient) found = client;
  }
  server.LeaveCS("FirstClient");
  return found;
}

// The asynchronous jobs a client receives: header code, return code and
// the first three values of the body.
struct AsyncRecord {
  uint16_t code;
  int ret;
  uint32_t jobId;
  uint32_t opCode;
  int32_t error;
};
class AsyncRecorder : public ZrEventDispatcher {
 public:
  int Dispatch(ZrZarnComJob*& job) override {
    AsyncRecord record{job->GetJob()->sc, job->GetJob()->ret, 0, 0, 0};
    job->GetData(&record.jobId, kZrTypeDWord, 1);
    job->GetData(&record.opCode, kZrTypeDWord, 1);
    job->GetData(&record.error, kZrTypeInt, 1);
    std::lock_guard<std::mutex> hold(lock);
    records.push_back(record);
    return 0;
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(lock);
    return records.size();
  }
  bool WaitFor(size_t count) {
    for (int i = 0; i < 500 && Count() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Count() >= count;
  }
  std::mutex lock;
  std::vector<AsyncRecord> records;
};

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

}  // namespace

TEST(ServerShellRequests, RightsOfOrdinaryAndSuperuserConnections) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir& dir) {
    RawClient plain;
    std::string text = plain.ConnectAndOpen(server, dir);
    RawClient super;
    text += " su=" + N(ConnectSuperuser(super, server));
    server.EnterCS("FirstClientPid");  // the client object is the server's
    ZrClient* client = FirstClient(server);
    const uint32_t pid = client != nullptr ? client->GetPID() : 0;
    server.LeaveCS("FirstClientPid");
    // Ordinary connection: the server's own actions are refused.
    ZrShellKillProcessOperation killPlain(pid);
    text += " | kill=" + N(Shell(plain, killPlain).result);
    ZrShellVerboseOperation setPlain(3);
    ShellReply r = Shell(plain, setPlain);
    text += " verbose=" + N(r.result) + "/" + N(setPlain.value_);
    ZrShellChangeThreadCountOperation countPlain(pid, 1);
    text += " count=" + N(Shell(plain, countPlain).result);
    ZrShellDebugServerOperation closePlain(ZrString("close=0"));
    text += " close=" + N(Shell(plain, closePlain).result);
    ZrShellLoadOpOperation loadPlain(0x80000070, ZrString("ops"));
    text += " load=" + N(Shell(plain, loadPlain).result);
    // The dictionary in slot 0: the client's opening and the database's.
    text += " open=" + N(server.DBMgr()->GetOpenCount(0));
    // Superuser connection.
    ZrShellVerboseOperation set(7);
    r = Shell(super, set);
    text += " | verbose7=" + N(r.result) + "/" + N(set.value_) + "/" + N(server.GetVerbose());
    ZrShellVerboseOperation read(-1);
    Shell(super, read);
    text += " read=" + N(read.value_);
    ZrShellTestOpOperation test(0x90000030);
    Shell(super, test);
    ZrShellTestOpOperation missing(0x80000070);
    Shell(super, missing);
    text += " test=" + N(test.available_) + N(missing.available_);
    ZrShellLoadOpOperation loadKnown(0x8000002F, ZrString("ops"));
    ZrShellLoadOpOperation loadPath(0x80000070, ZrString("../x"));
    text += " load=" + N(Shell(super, loadKnown).result) + "," + N(Shell(super, loadPath).result);
    ZrShellChangeThreadCountOperation count(pid, 0);
    r = Shell(super, count);
    ZrShellChangeThreadCountOperation countNone(0xFFFFF0, 0);
    text += " count=" + N(r.result) + "/" + N(count.num_) + "," + N(Shell(super, countNone).result);
    // An unknown code: -2999, results length 0, and the connection reads
    // its next request as before.
    ZrShellVerboseOperation probe(5);
    r = Shell(super, probe, 0x80000077, 3);
    ZrShellVerboseOperation after(-1);
    Shell(super, after);
    text += " unknown=" + N(r.ret) + "/" + N(r.result) + "/" + N(r.length) + " next=" + N(after.value_);
    ZrShellGetSystemTimeOperation time;
    r = Shell(super, time);
    text += " time=" + N(r.result) + "/" + N(static_cast<long>(time.systime_.date) >= 2460311);
    ZrShellKillProcessOperation killNone(0xFFFFF0);
    ZrShellKillProcessOperation kill(pid);
    text += " kill=" + N(Shell(super, killNone).result) + "," + N(Shell(super, kill).result);
    // The killed client's connection is gone.
    text += " after=" + N(plain.Call(0x1006, 0) < 0);
    return text;
  });
  EXPECT_EQ(out,
            "0,0 su=0 | kill=-2310 verbose=0/-2310 count=-2310 close=-2310 load=-2310 open=2"
            " | verbose7=0/0/7 read=7 test=10 load=0,-5002 count=0/1,-2710 unknown=0/-2999/0 next=7"
            " time=0/1 kill=-2710,0 after=1");
}

namespace {
AsyncRecorder plainEvents;
AsyncRecorder superEvents;
}  // namespace

TEST(ServerShellRequests, AsynchronousOperationsReportOnlyFailures) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir& dir) {
    RawClient plain;
    std::string text = plain.ConnectAndOpen(server, dir);
    plain.Client().SetEventHandler(&plainEvents);
    RawClient super;
    text += " su=" + N(ConnectSuperuser(super, server));
    super.Client().SetEventHandler(&superEvents);
    // A failing asynchronous operation: a 0x6006 job with 2802 whose body
    // starts with the request's job id, then the code and the result.
    ZrShellDebugServerOperation debug(ZrString("verbose"));
    const uint32_t id = SendAsync(plain, debug);
    text += " wait=" + N(plainEvents.WaitFor(1));
    if (plainEvents.Count() >= 1) {
      const AsyncRecord& record = plainEvents.records[0];
      text += " job=" + Hex(record.code) + "/" + N(record.ret) + "/" + N(record.jobId == id) + "/" +
              Hex(record.opCode) + "/" + N(record.error);
    }
    // A succeeding one sends nothing; a request behind it proves it ran.
    ZrShellDebugServerOperation good(ZrString("verbose=4"));
    SendAsync(super, good);
    ZrShellVerboseOperation read(-1);
    Shell(super, read);
    text += " level=" + N(read.value_) + " super-events=" + N(superEvents.Count());
    // The second half of a synchronous shutdown runs after the reply; its
    // refusal comes as a 0x6006 job with the code and the error.
    ZrShellShutdownOperation sync(0, 0);
    ShellReply reply = Shell(plain, sync);
    text += " sync=" + N(reply.ret) + "/" + N(reply.result) + " wait=" + N(plainEvents.WaitFor(2));
    if (plainEvents.Count() >= 2) {
      const AsyncRecord& record = plainEvents.records[1];
      text += " job=" + Hex(record.code) + "/" + N(record.ret) + "/" + Hex(record.opCode) + "/" + N(record.error);
    }
    text += " down=" + N(server.ShutdownCount());
    plain.Client().SetEventHandler(nullptr);
    super.Client().SetEventHandler(nullptr);
    return text;
  });
  EXPECT_EQ(out,
            "0,0 su=0 wait=1 job=0x6006/2802/1/0x88000032/-2310 level=4 super-events=0"
            " sync=0/0 wait=1 job=0x6006/-2310/0x82000002/-2310 down=0");
}

namespace {
std::vector<int> sleeps;
std::vector<std::string> broadcasts;
void RecordSleep(int seconds) { sleeps.push_back(seconds); }
int RecordBroadcast(ZrClient*, ZrDBBroadcast& broadcast) {
  broadcasts.push_back(std::string(broadcast.text.StrGet()) + "|" + broadcast.text2.StrGet() + "|" +
                       N(broadcast.code) + "|" + broadcast.ownText.StrGet() + "|" + N(broadcast.kind));
  return 0;
}

// Waits (bounded) for the server to be asked to shut down.
bool WaitDown(ZrMainServer& server) {
  for (int i = 0; i < 500 && server.ShutdownCount() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return server.ShutdownCount() > 0;
}
}  // namespace

TEST(ServerShellRequests, ShutdownCountdownBroadcastAndSynchronousReply) {
  struct Case {
    int seconds;
    int16_t async;
    const char* expected;
  };
  const Case cases[] = {
      {25, 1,
       "down=1 sleeps=10,10,10, broadcasts=Server going down in 25 seconds|25|2536|system|5; countdown=25,15,5,"},
      {0, 1, "down=1 sleeps= broadcasts= countdown="},
      {0, 0, "reply=0/0 down=1 sleeps= broadcasts= countdown="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    std::string out = WithServer(kConfig, [&](ZrMainServer& server, const TempDir& dir) {
      ZrRealServerAdminShell::SetTestDoors(RecordSleep, RecordBroadcast);
      RawClient plain;
      plain.ConnectAndOpen(server, dir);
      RawClient super;
      ConnectSuperuser(super, server);
      std::string text;
      ZrShellShutdownOperation shutdown(c.seconds, c.async);
      if (c.async != 0) {
        SendAsync(super, shutdown);
      } else {
        // The reply leaves before the server goes down.
        ShellReply reply = Shell(super, shutdown);
        text += "reply=" + N(reply.ret) + "/" + N(reply.result) + " ";
      }
      text += "down=" + N(WaitDown(server)) + " sleeps=";
      for (int s : sleeps) text += N(s) + ",";
      text += " broadcasts=";
      for (const std::string& b : broadcasts) text += b + ";";
      text += " countdown=";
      const std::string console = ReadFile(dir / "console.txt");
      for (size_t at = 0; (at = console.find("Server going down in ", at)) != std::string::npos;) {
        at += std::strlen("Server going down in ");
        const size_t end = console.find(" seconds ...", at);
        if (end == std::string::npos) break;
        text += console.substr(at, end - at) + ",";
      }
      ZrRealServerAdminShell::SetTestDoors(nullptr, nullptr);
      return text;
    });
    EXPECT_EQ(out, c.expected);
  }
}

namespace {
std::vector<std::string> logEntries;
void RecordLog(const char*, int, uint32_t, const char* text, void*) { logEntries.push_back(text); }
}  // namespace

TEST(ServerTextCommands, ConsoleOutputLogAndResults) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir& dir) {
    zrport::SetEventWriter(RecordLog, nullptr);
    server.SetVerbose(3, 0);
    struct Row {
      const char* command;
      int result;
      const char* console;  // what the command adds to the console
      int level;            // the verbose level afterwards
    };
    const Row rows[] = {
        {"log=verbose", 0, "Verbose mode is 3.\n", 3},
        {"a=b message=c", 0, "\nb message=c\n", 3},
        {"message=", 0, "\n\n", 3},
        {"verbose=0x20", 0, "Verbose mode is now 32.\n", 32},
        {"verbose=-1", 0, "Verbose mode is now -1.\n", -1},
        {"verbose=3", 0, "Verbose mode is now 3.\n", 3},
        {"bases ", 1, "Command 'bases ' is not supported, use 'help'.\n", 3},
        {"message", 1, "Command 'message' is not supported, use 'help'.\n", 3},
        {"log=", 0, "", 3},
        {"log=x\ny\x7f", 0, "", 3},
        {"heapdump", 0, "OK - end of heap\n", 3},
        {"test=99999", 0, "test=99999 succeeded\n", 3},
    };
    std::string text;
    for (const Row& row : rows) {
      const size_t before = ReadFile(dir / "console.txt").size();
      const int result = server.Command(row.command, 0);
      const std::string added = ReadFile(dir / "console.txt").substr(before);
      if (result != row.result || added != row.console || server.GetVerbose() != row.level)
        text += std::string("[") + row.command + "] " + N(result) + " '" + added + "' " + N(server.GetVerbose()) +
                "\n";
    }
    // The help text, one line each; the heap summary's state first.
    size_t before = ReadFile(dir / "console.txt").size();
    server.Command("help", 0);
    std::string added = ReadFile(dir / "console.txt").substr(before);
    text += "help=" + N(added.find("valid commands :\n    verbose\n    verbose=xxx\n    debug\n") == 0) +
            N(added.find("    heapdump - dump C-Runtime heap\n") != std::string::npos);
    before = ReadFile(dir / "console.txt").size();
    server.Command("heap", 0);
    added = ReadFile(dir / "console.txt").substr(before);
    text += " heap=" + N(added.find("OK:\t") == 0) + N(added.find(" used bytes in ") != std::string::npos);
    text += " log=" + N(static_cast<long>(logEntries.size()));
    for (const std::string& entry : logEntries)
      text += " " + N(entry.find("MANUALLY ENTERED: x y ") != std::string::npos);
    zrport::SetEventWriter(nullptr, nullptr);
    return text;
  });
  EXPECT_EQ(out, "help=11 heap=11 log=1 1");
}

namespace {

// The block writes of transaction-block transfers: a chunk for block 7
// fails.
std::mutex chunkLock;
std::vector<std::string> chunks;
int RecordChunk(FileTransactionManager*, uint32_t index, uint32_t block, const void*, uint32_t length) {
  if (block == 7) return -2113;
  std::lock_guard<std::mutex> hold(chunkLock);
  chunks.push_back(N(index) + ":" + N(block) + ":" + N(length));
  return 0;
}
// Block writes are recorded from now on, none so far.
void RecordChunks() {
  {
    std::lock_guard<std::mutex> hold(chunkLock);
    chunks.clear();
  }
  ZrClient::SetChunkWriter(RecordChunk);
}
std::string Chunks() {
  std::lock_guard<std::mutex> hold(chunkLock);
  std::string text;
  for (const std::string& chunk : chunks) text += chunk + ";";
  return text;
}

int Chunk(RawClient& raw, uint32_t index, uint32_t block) {
  return raw.Call(0xAA10, 1, 0x1079, 0, [&](ZrZarnComJob* job) {
    MemFile data;
    const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    data.Put(bytes, 0, 8);
    int r = job->PutData(&index, kZrTypeDWord, 1);
    if (r == 0) r = job->PutData(&block, kZrTypeDWord, 1);
    if (r == 0) r = job->PutDataMf(data, 8, 0);
    return r;
  });
}

// A property request: code, count, type and string values; the answer's
// count, type and values in `answer`.
int Properties(RawClient& raw, uint32_t code, char type, const std::vector<std::string>& values,
               std::string& answer) {
  return raw.Call(
      0xAA10, 1, 0x1070, 0,
      [&](ZrZarnComJob* job) {
        const uint32_t count = static_cast<uint32_t>(values.size());
        int r = job->PutData(&code, kZrTypeDWord, 1);
        if (r == 0) r = job->PutData(&count, kZrTypeDWord, 1);
        if (r == 0) r = job->PutData(&type, kZrTypeByte, 1);
        for (const std::string& value : values) {
          ZrString text(value.c_str());
          if (r == 0) r = job->PutData(&text, kZrTypeString, 1);
        }
        return r;
      },
      [&](ZrZarnComJob* job) {
        uint32_t count = 99;
        char type = 99;
        job->GetData(&count, kZrTypeDWord, 1);
        job->GetData(&type, kZrTypeByte, 1);
        answer = N(count) + "/" + N(type);
        for (uint32_t i = 0; i < count && type == kZrTypeString; ++i) {
          ZrString text;
          if (job->GetData(&text, kZrTypeString, 1) == 0) answer += std::string("/") + text.StrGet();
        }
      });
}

}  // namespace

TEST(ServiceRequests, EchoPropertiesConfigurationAndTransfer) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir& dir) {
    ZrClient::SetChunkWriter(RecordChunk);
    RawClient plain;
    std::string text = plain.ConnectAndOpen(server, dir);
    // Echo of an empty memory file and of three bytes.
    for (uint32_t size : {0u, 3u}) {
      uint32_t length = 99;
      std::string back;
      const int ret = plain.Call(
          0xAA10, 1, 0x0002, 0,
          [&](ZrZarnComJob* job) {
            MemFile file;
            file.Put(reinterpret_cast<const unsigned char*>("abc"), 0, static_cast<int32_t>(size));
            return job->PutDataMf(file, size, 0);
          },
          [&](ZrZarnComJob* job) {
            MemFile file;
            if (job->GetDataMf(file, length, 0) == 0 && length > 0) {
              back.resize(length);
              file.Get(reinterpret_cast<unsigned char*>(&back[0]), 0, static_cast<int32_t>(length));
            }
          });
      text += " echo=" + N(ret) + "/" + N(length) + back;
    }
    // Properties.
    std::string answer;
    int ret = Properties(plain, 0x1071, kZrTypeString, {}, answer);
    text += " | echo0=" + N(ret) + ":" + answer;
    ret = Properties(plain, 0x1071, kZrTypeString, {"a", "b"}, answer);
    text += " echo2=" + N(ret) + ":" + answer;
    ret = Properties(plain, 0x1072, kZrTypeString, {"a", "b", "c"}, answer);
    text += " index3=" + N(ret);
    ret = Properties(plain, 0x1073, kZrTypeString, {"a", "b"}, answer);
    text += " service2=" + N(ret);
    ret = Properties(plain, 0x1075, kZrTypeString, {}, answer);
    text += " other=" + N(ret);
    ret = Properties(plain, 0x1071, 41, {"a"}, answer);
    text += " badtype=" + N(ret);
    RawClient bare;
    bare.Connect(server);
    ret = Properties(bare, 0x1071, kZrTypeString, {}, answer);
    text += " nodb=" + N(ret);
    // The configuration: an ordinary client may read it but not replace it.
    const std::string before = ReadFile(dir / "test.cfg");
    ret = plain.Call(0xAA10, 1, 0x3071, 0, nullptr, nullptr);
    text += " | get=" + N(ret);
    ret = plain.Call(0xAA10, 1, 0x3072, 0, [](ZrZarnComJob* job) {
      MemFile file;
      file.Put(reinterpret_cast<const unsigned char*>("\0\0\0\0"), 0, 4);
      return job->PutDataMf(file, 4, 0);
    });
    text += " set=" + N(ret) + " file=" + N(ReadFile(dir / "test.cfg") == before);
    // Transaction blocks: refused where the connection did not open its
    // database exclusively; on an exclusive opening a failed write shows
    // in the next reply, whose chunk is not written.
    const int refused = Chunk(plain, 1, 5);
    text += " | tb-plain=" + N(refused) + " chunks=" + Chunks();
    RawClient exclusive;
    exclusive.Connect(server);
    int16_t id = -1;
    ZrString physical, dict((dir / "dict").c_str());
    text += " excl=" + N(exclusive.Client().OpenDatabase(ZrString((dir / "db2").c_str()), id, ZR_MODE_EXCL,
                                                         physical, 0, 0, &dict, nullptr));
    const int failing = Chunk(exclusive, 1, 7);
    const int reporting = Chunk(exclusive, 1, 8);
    const int written = Chunk(exclusive, 1, 9);
    text += " tb=" + N(failing) + "," + N(reporting) + "," + N(written);
    // The work follows the reply: a request behind it has the connection's
    // worker finish it first.
    exclusive.Call(0xAA10, 1, 0x0002, 0, [](ZrZarnComJob* job) {
      MemFile file;
      return job->PutDataMf(file, 0, 0);
    });
    text += " written=" + Chunks();
    ZrClient::SetChunkWriter(nullptr);
    return text;
  });
  EXPECT_EQ(out,
            "0,0 echo=0/0 echo=0/3abc | echo0=0:0/11 echo2=0:2/11/a/b index3=-2998 service2=-2998 other=-2516"
            " badtype=-2998 nodb=-2008 | get=0 set=-2310 file=1 | tb-plain=-2310 chunks= excl=0 tb=0,-2113,0"
            " written=1:9:8;");
}

namespace {

// Holds the first request that takes its use of the client's database
// after arming until released, and notes that a close waits for the
// requests that use it.
std::atomic<bool> useArmed{false};
std::atomic<bool> useHeld{false};
std::atomic<bool> useRelease{false};
std::atomic<bool> closeWaits{false};
void HoldAUse(int phase) {
  if (phase == 3) closeWaits = true;
  if (phase != 2 || !useArmed.exchange(false)) return;
  useHeld = true;
  for (int i = 0; i < 2000 && !useRelease; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
bool Await(const std::atomic<bool>& flag) {
  for (int i = 0; i < 1000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return flag;
}

// Runs `request` on a thread, held where it took its use of a client's
// database, and then `close` on another: whether the request was held,
// whether the close waits for it and has not answered meanwhile. Both have
// ended on return; the close's result in `closed`.
std::string CloseWhileAUseIsHeld(const std::function<void()>& request, const std::function<int()>& close,
                                 int& closed) {
  useHeld = false;
  useRelease = false;
  closeWaits = false;
  ZrClient::SetRequestHook(&HoldAUse);
  useArmed = true;
  std::thread requester(request);
  std::string text = Await(useHeld) ? " held" : " not-held";
  std::atomic<int> answer{1};
  std::thread closer([&] { answer = close(); });
  text += Await(closeWaits) ? " waiting" : " not-waiting";
  text += answer == 1 ? " pending" : " answered";
  useRelease = true;
  requester.join();
  closer.join();
  ZrClient::SetRequestHook(nullptr);
  closed = answer;
  return text;
}

}  // namespace

// A Close of the client's database from another of its workers while a
// request works on the database without a transaction (properties, a shell
// operation, an external backup query, a transaction-block transfer, a
// maintenance request on its own opening, here the lock file's reading,
// -2704 without one): the close waits until the request is through, the
// request answers as it does alone, and the close then closes the
// database (or finds the maintenance's opening closed by the maintenance
// itself). The close once took the base away under the
// request.
TEST(ServiceRequests, ACloseWaitsForTheRequestsWorkingOnTheDatabase) {
  struct Case {
    const char* name;
    uint16_t mode;  // of the client's opening
    std::function<std::string(RawClient&, const TempDir&)> request;
    const char* expected;
  } cases[] = {
      {"properties", ZR_MODE_RDWR,
       [](RawClient& raw, const TempDir&) {
         std::string answer;
         const int ret = Properties(raw, 0x1071, kZrTypeString, {"a"}, answer);
         return N(ret) + ":" + answer;
       },
       "0 threads=2 held waiting pending request=0:1/11/a close=0 event=0"},
      {"shell operation", ZR_MODE_RDWR,
       [](RawClient& raw, const TempDir&) {
         ZrShellGetSystemTimeOperation time;
         const ShellReply reply = Shell(raw, time);
         return N(reply.ret) + "/" + N(reply.result);
       },
       "0 threads=2 held waiting pending request=0/0 close=0 event=0"},
      {"external backup", ZR_MODE_RDWR,
       [](RawClient& raw, const TempDir&) {
         return N(raw.Call(0xAA10, 1, 0x1027, 0, [](ZrZarnComJob* job) {
           ZrString name("");
           uint32_t action = 2;
           int r = job->PutData(&name, kZrTypeString, 1);
           if (r == 0) r = job->PutData(&action, kZrTypeDWord, 1);
           return r;
         }));
       },
       "0 threads=2 held waiting pending request=0 close=0 event=0"},
      {"transaction block", ZR_MODE_EXCL,
       [](RawClient& raw, const TempDir&) {
         const int ret = Chunk(raw, 1, 5);
         // The block is written after the reply, before the worker's next
         // request.
         raw.Call(0x1006, 0);
         return N(ret) + ":" + Chunks();
       },
       "0 threads=2 held waiting pending request=0:1:5:8; close=0 event=0"},
      {"maintenance", ZR_MODE_RDWR,
       [](RawClient& raw, const TempDir& dir) { return N(raw.Call(0xAA10, 1, 0x1040, 0, NameFlagsBody(dir / "db"))); },
       "0 threads=2 held waiting pending request=-2704 close=-2031 event=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = WithServer(kConfig, [&](ZrMainServer& server, const TempDir& dir) {
      RecordChunks();
      RawClient raw;
      raw.Connect(server);
      int16_t dbid = -1;
      ZrString physical, dict((dir / "dict").c_str());
      std::string text =
          N(raw.Client().OpenDatabase(ZrString((dir / "db").c_str()), dbid, c.mode, physical, 0, 0, &dict, nullptr));
      text += " threads=" + N(AddWorker(raw));
      std::string answered = "<none>";
      int closed = 1;
      text += CloseWhileAUseIsHeld(
          [&] { answered = c.request(raw, dir); },
          [&] {
            // The database the request works on: a maintenance request
            // opened its own. Nothing changes the entry while it is held.
            server.EnterCS("CurrentEntry");
            ZrClient* client = FirstClient(server);
            const int16_t closing =
                client != nullptr && client->CurrentEntry() != nullptr ? client->CurrentEntry()->dbId : -1;
            server.LeaveCS("CurrentEntry");
            return CloseRequest(raw, closing);
          },
          closed);
      ZrClient::SetChunkWriter(nullptr);
      text += " request=" + answered + " close=" + N(closed);
      text += " event=" + N(raw.Call(0x1006, 0));
      return text;
    });
    EXPECT_EQ(out, c.expected);
  }
}

// The process list of the server, asked for by a client without a
// database while another client closes its own: the close waits until the
// list has read that client's database, which the list names. The list
// once read the other client's entry while its close deleted it.
TEST(ServerShellRequests, TheProcessListReadsADatabaseThatAnotherClientCloses) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir& dir) {
    RawClient lister, holder;
    int16_t dbid = -1;
    std::string text = N(lister.Connect(server)) + " " + holder.ConnectAndOpen(server, dir, "db", 10, &dbid);
    ZrProcessInfoList list;
    int listed = 1, closed = 1;
    text += CloseWhileAUseIsHeld(
        [&] {
          ZrShellListProcessesOperation operation(-1, &list);
          const ShellReply reply = Shell(lister, operation);
          listed = reply.ret != 0 ? reply.ret : reply.result;
        },
        [&] { return holder.Client().CloseDatabase(dbid); }, closed);
    int named = 0;
    for (uint32_t i = 0;; ++i) {
      ZrProcessInfoItem* item = nullptr;
      if (list.ElementByPos(i, item) != 0 || item == nullptr) break;
      if (std::string(item->database.StrGet() != nullptr ? item->database.StrGet() : "") == dir / "db") ++named;
    }
    text += " list=" + N(listed) + " named=" + N(named) + " close=" + N(closed);
    return text;
  });
  EXPECT_EQ(out, "0 0,0 held waiting pending list=0 named=1 close=0");
}

// The operator's dictionary test ("test=" and a client's process id) on a
// client without a dictionary while that client closes its database: the
// close waits until the test has read the client's database, and the test
// answers as it does alone. The test once read the other client's entry
// while its close deleted it.
TEST(ServerTextCommands, TheDictionaryTestReadsADatabaseThatItsClientCloses) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir& dir) {
    RawClient holder;
    int16_t dbid = -1;
    std::string text = holder.ConnectAndOpen(server, dir, "db", 10, &dbid);
    ZrClient* client = FirstClient(server);
    const std::string command = "test=" + N(client != nullptr ? client->GetPID() : 0);
    const size_t before = ReadFile(dir / "console.txt").size();
    int tested = 1, closed = 1;
    text += CloseWhileAUseIsHeld([&] { tested = server.Command(command.c_str(), 0); },
                                 [&] { return holder.Client().CloseDatabase(dbid); }, closed);
    const std::string added = ReadFile(dir / "console.txt").substr(before);
    text += " test=" + N(tested) + " answer=" + N(added == "No dictionary specified.\n" + command + " succeeded\n") +
            " close=" + N(closed);
    return text;
  });
  EXPECT_EQ(out, "0,0 held waiting pending test=0 answer=1 close=0");
}

// The operator's dictionary test closes and opens again the dictionary
// that its client has open as its database only while that client alone
// has it. With a second client on the same dictionary the test leaves it
// open, answers as "close=" does for an opening others own, and the second
// client keeps its administration service; closed under it, the second
// client's transactions lost their resources on the dictionary and its
// administration and buckets were deleted while it still addressed them.
// Alone again, the client has its dictionary closed and opened again, and
// its opening stays usable (opened again with the process's factories,
// which a server lacks, the dictionary stayed closed: the client found no
// administration service and its close answered -2008).
TEST(ServerTextCommands, TheDictionaryTestClosesADictionaryOnlyForItsOnlyClient) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir& dir) {
    RawClient a, b;
    auto open = [&](RawClient& raw, int16_t& id) {
      ZrString physical;
      const int connected = raw.Connect(server);
      const int opened = raw.Client().OpenDatabase(ZrString((dir / "dict").c_str()), id, ZR_MODE_RD, physical,
                                                   ZR_DBOPEN_DICTIONARY, 0, nullptr, nullptr);
      return N(connected) + "," + N(opened);
    };
    int16_t ida = -1, idb = -1;
    std::string text = open(a, ida);
    ZrClient* client = FirstClient(server);
    const std::string command = "test=" + N(client != nullptr ? client->GetPID() : 0);
    text += " " + open(b, idb);
    const uint32_t adminB = AdminNumber(b);
    const std::string dict = "dict=" + (dir / "dict");
    const std::string refused =
        " close failed with -2032 (" + std::string(ZrError(nullptr, nullptr, -2032, 1)) + ")\n";
    size_t before = ReadFile(dir / "console.txt").size();
    text += " shared=" + N(server.Command(command.c_str(), 0));
    std::string added = ReadFile(dir / "console.txt").substr(before);
    text += added == dict + refused + command + " succeeded\n" ? " refused" : " '" + added + "'";
    text += " kept=" + N(adminB != 0 && AdminNumber(b) == adminB);
    text += " login=" + N(DatabaseLogin(b, "nobody", "none"));
    text += " closeb=" + N(b.Client().CloseDatabase(idb));
    before = ReadFile(dir / "console.txt").size();
    text += " alone=" + N(server.Command(command.c_str(), 0));
    added = ReadFile(dir / "console.txt").substr(before);
    text += added == dict + command + " succeeded\n" ? " reopened" : " '" + added + "'";
    // Opened again as the server opens it, the client's opening goes on:
    // its administration service answers and its close succeeds.
    text += " admin=" + N(AdminNumber(a) != 0) + " logina=" + N(DatabaseLogin(a, "nobody", "none"));
    text += " closea=" + N(a.Client().CloseDatabase(ida));
    return text;
  });
  EXPECT_EQ(out, "0,0 0,0 shared=0 refused kept=1 login=-2020 closeb=0 alone=0 reopened admin=1 logina=-2020 closea=0");
}

// The dictionary test closes the dictionary while the client's other
// worker sends a request to its administration, which holds the
// administration from the request switch on, before the handler takes the
// dictionary's lock: the test waits for the hold before it closes, the
// request answers as it does alone, and the test closes and opens the
// dictionary again, which then serves the client (before, the close waited
// under the dictionary's lock for the hold, in the administration's
// deletion, and the request for that lock: neither ever went on).
TEST(ServerTextCommands, TheDictionaryTestAndARequestOfItsClientDoNotWaitForEachOther) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir& dir) {
    RawClient a;
    int16_t id = -1;
    ZrString physical;
    std::string text = N(a.Connect(server));
    text += "," + N(a.Client().OpenDatabase(ZrString((dir / "dict").c_str()), id, ZR_MODE_RD, physical,
                                            ZR_DBOPEN_DICTIONARY, 0, nullptr, nullptr));
    ZrClient* client = FirstClient(server);
    const std::string command = "test=" + N(client != nullptr ? client->GetPID() : 0);
    text += " worker=" + N(AddWorker(a));
    text += " alone=" + N(DatabaseLogin(a, "nobody", "none"));
    const size_t before = ReadFile(dir / "console.txt").size();
    text += RequestWhileClosing(
        ZR_COMREG_ADMIN, [&] { return server.Command(command.c_str(), 0); },
        [&] { return " held=" + N(DatabaseLogin(a, "nobody", "none")); },
        "a request holding the administration of its dictionary and the dictionary test");
    const std::string added = ReadFile(dir / "console.txt").substr(before);
    text += added == "dict=" + (dir / "dict") + command + " succeeded\n" ? " reopened" : " '" + added + "'";
    text += " admin=" + N(AdminNumber(a) != 0) + " login=" + N(DatabaseLogin(a, "nobody", "none"));
    text += " closed=" + N(a.Client().CloseDatabase(id));
    return text;
  });
  EXPECT_EQ(out, "0,0 worker=2 alone=-2020 held=-2020 waited close=0 reopened admin=1 login=-2020 closed=0");
}

// "close=" closes only an opening that nobody owns: the database a client
// works on, and the dictionary its entry holds, stay open for it. Closed
// from the command, the client's next request found its base gone and its
// connection was dropped.
TEST(ServerTextCommands, CloseTakesOnlyAnOpeningThatNobodyOwns) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir& dir) {
    RawClient holder;
    int16_t dbid = -1;
    std::string text = holder.ConnectAndOpen(server, dir, "db", 10, &dbid);
    // The dictionary's entry: another opening of it that nobody owns.
    ZrClassDict* dictionary = nullptr;
    text += " preload=" + N(server.PreloadDictionary(ZrString((dir / "dict").c_str()), dictionary));
    const int16_t dictid = dictionary != nullptr ? dictionary->GetDBid() : -1;
    const std::string refused = "close failed with -2032 (" + std::string(ZrError(nullptr, nullptr, -2032, 1)) + ")\n";
    struct Row {
      int16_t id;
      std::string console;
    };
    const Row rows[] = {
        {dbid, refused},
        {dictid, ""},  // the preloaded opening
        {dictid, refused},
        {dbid, refused},
    };
    for (const Row& row : rows) {
      const std::string command = "close=" + N(row.id);
      const size_t before = ReadFile(dir / "console.txt").size();
      const int result = server.Command(command.c_str(), 0);
      const std::string added = ReadFile(dir / "console.txt").substr(before);
      if (result != 0 || added != row.console) text += " [" + command + "] " + N(result) + " '" + added + "'";
    }
    text += " registration=" + N(AdminNumber(holder) != 0);
    text += " close=" + N(holder.Client().CloseDatabase(dbid));
    return text;
  });
  EXPECT_EQ(out, "0,0 preload=0 registration=1 close=0");
}

// Owned too are the opening that a master dictionary's administration makes
// of its sub-dictionary and an opening made for a replica: "close=" leaves
// both; closed from the command, the master's class descriptions and the
// replica's database would go while their holders still use them. The
// preloaded master's own opening, which nobody holds, closes, and its
// sub-dictionary with it.
TEST(ServerTextCommands, CloseLeavesTheOpeningsOfAMastersAdministrationAndOfAReplica) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir& dir) {
    const ZrString masterName((dir / "M").c_str());
    const int made = MakeImportingMaster(dir / "s1", dir / "M");
    std::string text = "made=" + N(made);
    ZrClassDict* dictionary = nullptr;
    text += " preload=" + N(server.PreloadDictionary(masterName, dictionary));
    const int16_t masterId = dictionary != nullptr ? dictionary->GetDBid() : -1;
    ZrDBMgr* table = server.DBMgr();
    // The sub-dictionary: the other entry the preload made.
    int16_t subId = -1;
    for (int16_t id = 0; id < 16 && subId < 0; ++id) {
      const ZrBase* base = nullptr;
      int32_t held = 0;
      if (id != masterId && table->Openings(id, base, held) > 0) subId = id;
    }
    // A replica opening, as the replica manager's objects make it.
    ZrClientDBEntry* replica = nullptr;
    ZrString replicaDictionary;
    text += " replica=" + N(ZrClient::OpenTableEntry(table, ZrString((dir / "db2").c_str()), nullptr, replica, 0,
                                                     ZR_MODE_RD, replicaDictionary));
    const int16_t replicaId = replica != nullptr ? replica->dbId : -1;
    const std::string refused = "close failed with -2032 (" + std::string(ZrError(nullptr, nullptr, -2032, 1)) + ")\n";
    struct Row {
      int16_t id;
      std::string console;
      int32_t openings;  // of the entry afterwards
    };
    const Row rows[] = {
        {subId, refused, 1},
        {replicaId, refused, 1},
        {masterId, "", 0},
    };
    for (const Row& row : rows) {
      const std::string command = "close=" + N(row.id);
      const size_t before = ReadFile(dir / "console.txt").size();
      const int result = server.Command(command.c_str(), 0);
      const std::string added = ReadFile(dir / "console.txt").substr(before);
      const int32_t left = table->GetOpenCount(row.id);
      if (result != 0 || added != row.console || left != row.openings)
        text += " [" + command + "] " + N(result) + " '" + added + "' " + N(left);
    }
    text += " sub=" + N(table->GetOpenCount(subId));
    text += " close=" + N(ZrClient::CloseTableEntry(table, replica));
    return text;
  });
  EXPECT_EQ(out, "made=0 preload=0 replica=0 sub=0 close=0");
}

namespace {

// Holds the next physical open of the table, once armed, until the test
// releases it (openhold.h's flags).
std::atomic<bool> openArmed{false};
void HoldTheArmedOpen() {
  if (openArmed.exchange(false)) HoldOpen();
}

}  // namespace

// A replica opening on a connection (the replica manager's) while another
// worker of the connection opens its own database exclusively: the
// connection keeps the mode of its own opening, so that its
// transaction-block transfer, which needs the exclusive mode, is written.
// The replica opening once put back the mode it had found before its
// open, none.
TEST(ServiceRequests, AReplicaOpeningLeavesTheConnectionsOwnOpeningAlone) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir& dir) {
    RecordChunks();
    RawClient raw;
    std::string text = N(raw.Connect(server));
    ZrClient* client = FirstClient(server);
    if (client == nullptr) return text + " no client";
    openHeld = false;
    openRelease = false;
    openArmed = true;
    ZrDBdsc::SetOpenHook(&HoldTheArmedOpen);
    // A replica opening, as the replica manager's objects make it.
    ZrClientDBEntry* replica = nullptr;
    ZrString dictionaryName;
    std::atomic<int> opened{1};
    std::thread opener([&] {
      opened = client->OpenReplicaDB(ZrString((dir / "db2").c_str()), nullptr, replica, 0, ZR_MODE_RDWR,
                                     dictionaryName);
    });
    text += Await(openHeld) ? " held" : " not-held";
    int16_t dbid = -1;
    ZrString physical, dict((dir / "dict").c_str());
    text += " open=" +
            N(raw.Client().OpenDatabase(ZrString((dir / "db").c_str()), dbid, ZR_MODE_EXCL, physical, 0, 0, &dict,
                                        nullptr));
    openRelease = true;
    opener.join();
    ZrDBdsc::SetOpenHook(nullptr);
    text += " replica=" + N(opened.load()) + N(replica != nullptr && replica->base != nullptr);
    text += " chunk=" + N(Chunk(raw, 1, 5));
    // The block is written after the reply, before the worker's next
    // request.
    raw.Call(0x1006, 0);
    text += " written=" + Chunks();
    text += " closes=" + N(client->CloseReplicaDB(replica)) + N(raw.Client().CloseDatabase(dbid));
    ZrClient::SetChunkWriter(nullptr);
    return text;
  });
  EXPECT_EQ(out, "0 held open=0 replica=01 chunk=0 written=1:5:8; closes=00");
}

namespace {

// The table's report line of the database's entry, from " OPENED=" to the
// mode's name.
std::string EntryStatus(ZrMainServer& server, const TempDir& dir, const std::string& db) {
  const size_t before = ReadFile(dir / "console.txt").size();
  server.DBMgr()->PrintStatus();
  const std::string report = ReadFile(dir / "console.txt").substr(before);
  const size_t name = report.find("    NAME=" + db + "\n");
  const size_t line = name != std::string::npos ? report.rfind(" OPENED=", name) : std::string::npos;
  if (line == std::string::npos) return "<no entry>";
  return report.substr(line + 1, report.find(" PROPS=", line) - line - 1);
}

}  // namespace

// A replica opening on the database of a connection that opened it for
// reading is closed with the mode the replica was opened with, mode 0 (a
// write-class opening the table names "UNKNOWN") included, and without
// the bit of the name's mapping, as the table registered it: the
// connection's own reading opening stays registered, and another
// connection's exclusive open is refused (-2032). The close of a replica
// opened with mode 0 once gave back a reading opening in its place,
// leaving the table without the connection's opening and with no mode, so
// that an exclusive open got in.
TEST(ServiceRequests, AReplicaOpeningClosesWithItsOwnMode) {
  struct Case {
    uint16_t mode;
    const char* expected;
  } cases[] = {
      {0, "open=0 replica=0 OPENED=2x (RD=1, WR=1) MODE=UNKNOWN close=0 OPENED=1x (RD=1, WR=0) MODE=RD excl=-2032"},
      {ZR_MODE_RD, "open=0 replica=0 OPENED=2x (RD=2, WR=0) MODE=RD close=0 OPENED=1x (RD=1, WR=0) MODE=RD excl=-2032"},
      {ZR_MODE_RDWR,
       "open=0 replica=0 OPENED=2x (RD=1, WR=1) MODE=RDWR close=0 OPENED=1x (RD=1, WR=0) MODE=RD excl=-2032"},
      // Reading, with the bit that only concerns the mapping of the name.
      {0x401, "open=0 replica=0 OPENED=2x (RD=2, WR=0) MODE=RD close=0 OPENED=1x (RD=1, WR=0) MODE=RD excl=-2032"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::string out = WithServer(kConfig, [&](ZrMainServer& server, const TempDir& dir) {
      const std::string db = dir / "db";
      RawClient raw;
      raw.Connect(server);
      int16_t dbid = -1;
      ZrString physical, dict((dir / "dict").c_str());
      std::string text = "open=" + N(raw.Client().OpenDatabase(ZrString(db.c_str()), dbid, ZR_MODE_RD, physical, 0,
                                                               0, &dict, nullptr));
      ZrClient* client = FirstClient(server);
      if (client == nullptr) return text + " no client";
      // A replica opening, as the replica manager's objects make it.
    ZrClientDBEntry* replica = nullptr;
      ZrString dictionaryName;
      text += " replica=" + N(client->OpenReplicaDB(ZrString(db.c_str()), nullptr, replica, 0, c.mode, dictionaryName));
      text += " " + EntryStatus(server, dir, db);
      text += " close=" + N(client->CloseReplicaDB(replica));
      text += " " + EntryStatus(server, dir, db);
      RawClient other;
      other.Connect(server);
      int16_t otherId = -1;
      text += " excl=" + N(other.Client().OpenDatabase(ZrString(db.c_str()), otherId, ZR_MODE_EXCL, physical, 0, 0,
                                                        &dict, nullptr));
      return text;
    });
    EXPECT_EQ(out, c.expected);
  }
}

// A transaction-block transfer of one worker while another worker of the
// connection changes its open mode from exclusive to read-write: the
// transfer works with the mode that it read with the database, and its
// block is written; the next transfer is refused. The transfer once read
// the mode apart from the database while the change wrote it.
TEST(ServiceRequests, ATransferReadsTheOpenModeWithItsDatabase) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir& dir) {
    RecordChunks();
    RawClient raw;
    raw.Connect(server);
    int16_t dbid = -1;
    ZrString physical, dict((dir / "dict").c_str());
    std::string text = N(
        raw.Client().OpenDatabase(ZrString((dir / "db").c_str()), dbid, ZR_MODE_EXCL, physical, 0, 0, &dict, nullptr));
    text += " threads=" + N(AddWorker(raw));
    useHeld = false;
    useRelease = false;
    ZrClient::SetRequestHook(&HoldAUse);
    useArmed = true;
    std::string transferred = "<none>";
    std::thread transfer([&] {
      const int ret = Chunk(raw, 1, 5);
      raw.Call(0x1006, 0);
      // The block is written after the transfer's reply, by the worker that
      // took the transfer; the connection's other worker may answer the
      // next request first.
      for (int i = 0; i < 1000 && ret == 0 && Chunks().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      transferred = N(ret) + ":" + Chunks();
    });
    text += Await(useHeld) ? " held" : " not-held";
    text += " mode=" + N(raw.Client().ChangeOpenMode(dbid, ZR_MODE_RDWR));
    useRelease = true;
    transfer.join();
    ZrClient::SetRequestHook(nullptr);
    text += " transfer=" + transferred + " next=" + N(Chunk(raw, 1, 6));
    ZrClient::SetChunkWriter(nullptr);
    return text;
  });
  EXPECT_EQ(out, "0 threads=2 held mode=0 transfer=0:1:5:8; next=-2310");
}

namespace {

// A block write of a transfer held until released: the transfer writes
// under its exclusive hold of the base.
std::atomic<bool> blockHeld{false};
std::atomic<bool> blockRelease{false};
int HoldTheBlock(FileTransactionManager* files, uint32_t index, uint32_t block, const void* bytes,
                 uint32_t length) {
  blockHeld = true;
  for (int i = 0; i < 2000 && !blockRelease; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return RecordChunk(files, index, block, bytes, length);
}

// Whether a thread waits for the base's exclusive hold, as the status of
// the base's thread manager tells: a writer waits for the reader-writer
// mutex, or for the writer lock that comes before it.
bool ExclusiveHoldAwaited(ZrBase* base, const TempDir& dir) {
  const size_t before = ReadFile(dir / "console.txt").size();
  base->ThreadMgr()->PrintStatus();
  const std::string status = ReadFile(dir / "console.txt").substr(before);
  for (const char* waiting : {"wait_wr #", "wait count: "})
    for (size_t at = status.find(waiting); at != std::string::npos; at = status.find(waiting, at + 1)) {
      const char count = status[at + std::strlen(waiting)];
      if (count >= '1' && count <= '9') return true;
    }
  return false;
}

}  // namespace

// A Close and a Change Open Mode of the client's database wait while
// another request works on the base: while a transfer writes its block
// (after its reply, on another worker of the connection), or while a
// request of another connection reads the base (here the test's own
// reader hold). Meanwhile the client's transaction is still there, its
// locks and watches untouched; each request answers as it does alone once
// the base is free. The mode change once changed the open mode under the
// block being written, and the close cleaned and deleted the client's
// transactions while the base was in other hands.
TEST(ServiceRequests, ACloseAndAModeChangeWaitForTheBaseInOtherHands) {
  enum Holder { kBlockWrite, kReader };
  struct Case {
    const char* name;
    uint16_t mode;  // of the client's opening
    Holder holder;
    std::function<int(RawClient&, int16_t)> request;
    const char* expected;
  } cases[] = {
      {"mode change during a block write", ZR_MODE_EXCL, kBlockWrite,
       [](RawClient& raw, int16_t dbid) { return raw.Client().ChangeOpenMode(dbid, ZR_MODE_RDWR); },
       "0 register=0 held waiting transactions=1 request=0 written=1:5:8; next=-2310"},
      {"mode change while the base is read", ZR_MODE_RDWR, kReader,
       [](RawClient& raw, int16_t dbid) { return raw.Client().ChangeOpenMode(dbid, ZR_MODE_RD); },
       "0 register=0 held waiting transactions=1 request=0 written= next=-2310"},
      {"close while the base is read", ZR_MODE_RDWR, kReader,
       [](RawClient& raw, int16_t dbid) { return raw.Client().CloseDatabase(dbid); },
       "0 register=0 held waiting transactions=1 request=0 written= next=-2310"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = WithServer(kConfig, [&](ZrMainServer& server, const TempDir& dir) {
      RecordChunks();
      blockHeld = false;
      blockRelease = false;
      ZrString physical, dict((dir / "dict").c_str());
      RawClient raw;
      raw.Connect(server);
      // Another connection keeps the database open under the test's own
      // hold: the base outlives the client's close while the test lets it go.
      RawClient other;
      int16_t otherId = -1;
      if (c.holder == kReader) {
        other.Connect(server);
        other.Client().OpenDatabase(ZrString((dir / "db").c_str()), otherId, ZR_MODE_RD, physical, 0, 0, &dict,
                                    nullptr);
      }
      int16_t dbid = -1;
      std::string text = N(
          raw.Client().OpenDatabase(ZrString((dir / "db").c_str()), dbid, c.mode, physical, 0, 0, &dict, nullptr));
      uint32_t transaction = 0;
      text += " register=" + N(raw.Register(transaction));
      ZrClient* client = FirstClient(server);
      ZrBase* base = client != nullptr && client->CurrentEntry() != nullptr ? client->CurrentEntry()->base : nullptr;
      if (base == nullptr || base->ThreadMgr() == nullptr) return text + " <no base>";
      std::unique_ptr<MTXChecker> reader;
      std::thread transfer;
      if (c.holder == kBlockWrite) {
        AddWorker(raw);
        ZrClient::SetChunkWriter(HoldTheBlock);
        transfer = std::thread([&] { Chunk(raw, 1, 5); });
        text += Await(blockHeld) ? " held" : " not-held";
      } else {
        reader.reset(new MTXChecker("another request", 0, base));
        text += " held";
      }
      std::atomic<int> answered{1};
      std::thread request([&] { answered = c.request(raw, dbid); });
      bool waiting = false;
      for (int i = 0; i < 1000 && answered == 1 && !(waiting = ExclusiveHoldAwaited(base, dir)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      text += waiting && answered == 1 ? " waiting" : " answered";
      text += " transactions=" + N(client->Transactions()->Count());
      blockRelease = true;
      reader.reset();
      request.join();
      if (transfer.joinable()) transfer.join();
      // The block is written after the transfer's reply.
      for (int i = 0; i < 1000 && c.holder == kBlockWrite && Chunks().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ZrClient::SetChunkWriter(RecordChunk);
      text += " request=" + N(answered.load()) + " written=" + Chunks();
      // No exclusive opening any more: a transfer is refused.
      text += " next=" + N(Chunk(raw, 1, 6));
      ZrClient::SetChunkWriter(nullptr);
      return text;
    });
    EXPECT_EQ(out, c.expected);
  }
}

// On a database that asks for a login the requests that work on it wait
// for the Login as its services do (-2308): the transaction-block
// transfer, Change Open Mode, Properties, External Backup and the shell
// operations; what the kernel's open needs before its Login (registering
// its transaction) passes. After the Login all of them run.
TEST(ServiceRequests, RequestsOnADatabaseThatAsksForALoginWaitForIt) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir& dir) {
    if (EnableAuthorization(dir) != 0) return std::string("<no authorisation>");
    ZrClient::SetChunkWriter(RecordChunk);
    RawClient raw;
    raw.Connect(server);
    int16_t id = -1;
    ZrString physical, dict((dir / "dict").c_str());
    std::string text = "open=" + N(raw.Client().OpenDatabase(ZrString((dir / "db2").c_str()), id, ZR_MODE_EXCL,
                                                             physical, 0, 0, &dict, nullptr));
    auto requests = [&] {
      std::string answer, codes;
      ZrString directory, file;
      ZrShellGetSystemTimeOperation time;
      uint32_t transaction = 0;
      codes += " chunk=" + N(Chunk(raw, 1, 5));
      codes += " mode=" + N(raw.Client().ChangeOpenMode(id, ZR_MODE_EXCL));
      codes += " properties=" + N(Properties(raw, 0x1071, kZrTypeString, {"a"}, answer));
      codes += " backup=" + N(raw.Client().ExternalBackup(ZrString(""), directory, file, 2));
      codes += " shell=" + N(Shell(raw, time).ret);
      codes += " register=" + N(raw.Register(transaction));
      // A request behind the chunk has the worker finish its write first.
      raw.Call(0x1006, 0);
      return codes + " written=" + Chunks();
    };
    text += " |" + requests();
    text += " | login=" + N(DatabaseLogin(raw, "KELVOSU", "secret"));
    text += " |" + requests();
    ZrClient::SetChunkWriter(nullptr);
    return text;
  });
  EXPECT_EQ(out,
            "open=2308 | chunk=-2308 mode=-2308 properties=-2308 backup=-2308 shell=-2308 register=0 written="
            " | login=0 | chunk=0 mode=0 properties=0 backup=0 shell=0 register=0 written=1:5:8;");
}

namespace {

// A cipher that turns every byte with 0x5A, in place; the key "bad" is
// refused, and so is every encryption while `refuseEncryption` is set.
std::atomic<int> enciphered{0};
std::atomic<bool> refuseEncryption{false};
class XorEncryption : public ZrEncryption {
 public:
  int Release(ZrEncryptionBufferInterface* buffer) override {
    if (buffer == nullptr) delete this;
    return 0;
  }
  int SetKey(ZrEncryptionKeyInterface* key) override {
    const char* bytes = static_cast<const char*>(key->GetBuffer());
    return key->GetLength() == 3 && std::memcmp(bytes, "bad", 3) == 0 ? -2639 : 0;
  }
  int Encrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t) override {
    if (refuseEncryption) return zrcomm::kEncryptionFault;
    return Turn(input, output);
  }
  int Decrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t) override {
    return Turn(input, output);
  }

 private:
  int Turn(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output) {
    auto* buffer = static_cast<ZrEncryptionBuffer*>(input);
    auto* begin = static_cast<unsigned char*>(buffer->GetBuf());
    auto* end = static_cast<unsigned char*>(buffer->GetReserveBuf());
    for (unsigned char* p = begin; p < end; ++p) *p ^= 0x5A;
    ++enciphered;
    output = buffer;
    return 0;
  }
};

class XorSecurity : public ZrServerSecurity {
 public:
  explicit XorSecurity(uint32_t flags) {
    encryption_ = new XorEncryption;
    flags_ = flags;
  }
  int Release(ZrSecurity*) override { return 0; }
  int StartSecureSession(const ZrString&, void*) override { return 0; }
  // The identification the client sent is the key.
  int Handshake(const ZrEncryptionKey* identification) override {
    return SetKey(const_cast<void*>(identification->GetBuffer()), identification->GetLength());
  }
};

ZrServerSecurity* MakeXor(const ZrString&, const ZrString&, const ZrParameterSet*, int& err) {
  err = 0;
  return new XorSecurity(0);
}

int Start(RawClient& raw, std::string& module) {
  return raw.Call(
      0xAA10, 1, 0x1080, 0,
      [](ZrZarnComJob* job) {
        ZrEncryptionDesc description(ZrString("xormodule"), ZrString("xor"), nullptr, 0, nullptr);
        return job->PutEncryptionDesc(&description);
      },
      [&](ZrZarnComJob* job) {
        ZrEncryptionDesc back;
        if (job->GetEncryptionDesc(back) == 0) module = back.GetModule().StrGet();
      });
}

int Key(RawClient& raw, const char* key) {
  return raw.Call(0xAA10, 1, 0x1081, 0, [&](ZrZarnComJob* job) {
    return job->PutEncryptionKey(ZrEncryptionKey(key, static_cast<uint32_t>(std::strlen(key))));
  });
}

int EchoThree(RawClient& raw, std::string& back) {
  back.clear();
  return raw.Call(
      0xAA10, 1, 0x0002, 0,
      [](ZrZarnComJob* job) {
        MemFile file;
        file.Put(reinterpret_cast<const unsigned char*>("xyz"), 0, 3);
        return job->PutDataMf(file, 3, 0);
      },
      [&](ZrZarnComJob* job) {
        MemFile file;
        uint32_t length = 0;
        if (job->GetDataMf(file, length, 0) == 0 && length == 3) {
          back.resize(3);
          file.Get(reinterpret_cast<unsigned char*>(&back[0]), 0, 3);
        }
      });
}

}  // namespace

TEST(ServiceRequests, SecureChannelStates) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir& dir) {
    ZrClient::SetSecurityFactory(MakeXor);
    RawClient raw;
    std::string text = raw.ConnectAndOpen(server, dir);
    // A rejected key: the session goes, the channel stays plain.
    std::string module, back;
    int ret = Start(raw, module);
    // The session is made but not active: the reply and the next request
    // travel in plain.
    text += " start=" + N(ret) + ":" + module;
    ret = Key(raw, "bad");
    text += " bad=" + N(ret);
    ret = EchoThree(raw, back);
    text += " echo=" + N(ret) + ":" + back + ":" + N(enciphered.load());
    // A good key: every later body is enciphered both ways.
    Start(raw, module);
    ret = Key(raw, "good");
    text += " good=" + N(ret);
    raw.Client().SetSecurity(new XorSecurity(1));
    ret = EchoThree(raw, back);
    text += " echo=" + N(ret) + ":" + back + ":" + N(enciphered.load() >= 4);
    ZrClient::SetSecurityFactory(nullptr);
    return text;
  });
  EXPECT_EQ(out, "0,0 start=0:xormodule bad=-2639 echo=0:xyz:0 good=0 echo=0:xyz:1");
}

// A request that arrives with a checksum error gets an empty reply with
// that code, and the worker goes on; when that reply cannot be sent (here
// the channel's cipher fails), the client's process is removed and its
// connection closed: the client learns of it at once instead of waiting
// for a reply that never comes.
namespace {

// The PIDs of the server's processes.
std::vector<uint32_t> Processes(ZrMainServer& server) {
  std::vector<uint32_t> pids;
  server.EnterCS("Processes");
  for (uint32_t pid = 1; pid < 256; ++pid)
    if (server.SlotOf(pid) >= 0) pids.push_back(pid);
  server.LeaveCS("Processes");
  return pids;
}

}  // namespace

TEST(ServiceRequests, AnErrorReplyThatCannotBeSentEndsTheClient) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir& dir) {
    ZrClient::SetSecurityFactory(MakeXor);
    RawClient raw;
    std::string text = raw.ConnectAndOpen(server, dir, "db", 5);
    auto flawed = [&] {
      ZrCommClient& client = raw.Client();
      ZrZarnComJob* codec = nullptr;
      int result = client.NewJob(codec, nullptr, 0, 0);
      if (result != 0) return result;
      codec->GetJob()->SetHeader(0xAA10, 1, 0x0002);
      result = client.SendJob(codec, ZR_COMM_CHECKSUM);
      if (result != 0) return result;
      result = client.ReceiveReply(codec, nullptr);
      client.FreeJob(codec);
      return result;
    };
    std::string back, module;
    text += " plain=" + N(flawed());
    text += " echo=" + N(EchoThree(raw, back)) + ":" + back;
    Start(raw, module);
    text += " key=" + N(Key(raw, "good"));
    // From here the server enciphers its replies; the client's requests
    // that follow are refused before the server would decipher them.
    refuseEncryption = true;
    const std::vector<uint32_t> before = Processes(server);
    text += " refused=" + N(flawed());
    text += " after=" + N(EchoThree(raw, back));
    const std::vector<uint32_t> left = Processes(server);
    text += " processes=" + N(before.size()) + ">" + N(left.size());
    // A process left behind is ended here, so that the server can end.
    for (uint32_t pid : left) server.KillProcess(pid);
    refuseEncryption = false;
    ZrClient::SetSecurityFactory(nullptr);
    return text;
  });
  EXPECT_EQ(out, "0,0 plain=-2535 echo=0:xyz key=0 refused=-2506 after=-2506 processes=1>0");
}

// A server without a security setting of its own makes the channel of the
// module the client names, and loads it only as the built-in module or a
// module code: a file name or a directory would let any client make the
// server load any library on its disk. A refused name is answered as a
// module that cannot be made.
TEST(ServiceRequests, TheServerLoadsOnlyAModuleCodeThatTheClientNames) {
  const std::string library =
      zrport::LibraryDirectoryOf(reinterpret_cast<const void*>(&ZrIsModuleCode)) + "/libzr95cipher.so";
  std::string out = WithServer(kConfig, [&](ZrMainServer& server, const TempDir&) {
    RawClient raw;
    std::string text = N(raw.Connect(server));
    for (const std::string& module : {std::string(""), std::string("KorvexEncryption"), std::string("zr95cipher"),
                                      library, std::string("libzr95cipher.so")}) {
      text += " " + N(raw.Call(0xAA10, 1, 0x1080, 0, [&](ZrZarnComJob* job) {
        ZrEncryptionDesc description(ZrString(module.c_str()), ZrString("COMM-XOR"), nullptr, 0, nullptr);
        return job->PutEncryptionDesc(&description);
      }));
    }
    return text;
  });
  EXPECT_EQ(out, "0 0 0 0 -5002 -5002");
}

// The administration client against a server in another process: rights
// of an ordinary and of a superuser connection, verbose level, the process
// list, the server's time and its configuration.
TEST(ServerAdminClient, AgainstARunningServer) {
  TempDir dir;
  ServerChild server(dir, kPlainServer);
  ASSERT_TRUE(server.Ready()) << server.Console();
  const std::string port = server.port;
  std::string out = AsClient(dir, "", [&] {
    ZrServerAdminClient admin;
    std::string text = "connect=" + N(admin.Connect(ZrString("127.0.0.1"), ZrString(port.c_str()), ZrString("tcp")));
    int first = admin.SetVerbose(-1);
    int second = admin.SetVerbose(3);
    int third = admin.SetVerbose(-1);
    text += " verbose=" + N(first) + "," + N(second) + "," + N(third);
    ZrProcessInfoItem item;
    item.processId = 4242;
    first = admin.ListProcess(0xFFFFF0, item);
    text += " list=" + N(first) + ":" + N(item.processId);
    ZrProcessInfoList list;
    first = admin.ListAllProcesses(list);
    text += " all=" + N(first) + ":" + N(list.GetCount() >= 1);
    ZrDateTime now{ZrDate(0L), ZrTime()};
    first = admin.GetSystemTime(now);
    text += " time=" + N(first) + ":" + N(static_cast<long>(now.date) >= 2460311);
    text += " kill=" + N(admin.KillProcess(0xFFFFF0));
    text += " count=" + N(admin.ChangeThreadCount(0xFFFFF0, 1));
    text += " debug=" + N(admin.Debug(ZrString("verbose")));
    // The server's configuration comes to the client, and a key added to
    // it is there when it is read again.
    ZrConfig read;
    first = admin.GetServerConfiguration(read);
    ZrString auth;
    read.Get(ZrString("enableNativeAuth"), auth, nullptr);
    text += " config=" + N(first) + ":" + (auth.StrGet() != nullptr ? auth.StrGet() : "<none>");
    const ZrString services[] = {ZrString("services"), ZrString()};
    read.Set(ZrString("added"), ZrString("yes"), services);
    text += "," + N(admin.SetServerConfiguration(read));
    ZrConfig again;
    ZrString added;
    text += "," + N(admin.GetServerConfiguration(again));
    again.Get(ZrString("added"), added, services);
    text += std::string(":") + (added.StrGet() != nullptr ? added.StrGet() : "<none>");
    text += " down=" + N(admin.ShutDown(0));
    return text;
  });
  EXPECT_EQ(out,
            "connect=0 verbose=0,0,3 list=-2710:4242 all=0:1 time=0:1 kill=-2710 count=-2710 debug=0 "
            "config=0:0,0,0:yes down=0");
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_NE(server.Console().find("Verbose mode is 3."), std::string::npos);
}

// A superuser's configuration replaces the server's trees but leaves their
// section "debug" as it is.
TEST(ServiceRequests, SuperuserConfigurationKeepsTheDebugSection) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir&) {
    ZrConfig* config = ZrBase::ZARN()->GetConfig();
    const ZrString debug[] = {ZrString("debug"), ZrString()};
    const ZrString services[] = {ZrString("services"), ZrString()};
    config->Set(ZrString("stopAfter"), ZrString("kept"), debug);
    // The set sent: another debug value and a new key.
    ZrConfig sent;
    sent.Set(ZrString("stopAfter"), ZrString("replaced"), debug);
    sent.Set(ZrString("newKey"), ZrString("1"), services);
    SmartMemQueue queue(nullptr);
    std::string text = "queue=" + N(sent.ToMemQueue(&queue));
    RawClient super;
    text += " su=" + N(ConnectSuperuser(super, server));
    const int ret = super.Call(0xAA10, 1, 0x3072, 0, [&](ZrZarnComJob* job) {
      return job->PutDataMf(queue, static_cast<uint32_t>(queue.GetSize()), 0);
    });
    ZrString stop, added;
    config->Get(ZrString("stopAfter"), stop, debug);
    config->Get(ZrString("newKey"), added, services);
    text += " set=" + N(ret) + " debug=" + stop.StrGet() + " new=" + added.StrGet();
    return text;
  });
  EXPECT_EQ(out, "queue=0 su=0 set=0 debug=kept new=1");
}

// The client communication's configuration and worker requests: an
// ordinary connection reads the configuration into its own and may not
// replace it; the superuser may; a worker more makes two.
TEST(ServiceRequests, TheClientReadsAndTheSuperuserReplacesTheConfiguration) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir&) {
    ZrConfig* config = ZrBase::ZARN()->GetConfig();
    const ZrString services[] = {ZrString("services"), ZrString()};
    config->Set(ZrString("shown"), ZrString("yes"), services);
    RawClient plain, super;
    std::string text = N(plain.Connect(server)) + " su=" + N(ConnectSuperuser(super, server));
    ZrConfig read;
    text += " get=" + N(plain.Client().GetServerConfiguration(&read));
    ZrString shown;
    read.Get(ZrString("shown"), shown, services);
    text += std::string(":") + shown.StrGet();
    ZrConfig sent;
    sent.Set(ZrString("added"), ZrString("1"), services);
    text += " plain=" + N(plain.Client().SetServerConfiguration(&sent));
    text += " super=" + N(super.Client().SetServerConfiguration(&sent));
    ZrString added;
    config->Get(ZrString("added"), added, services);
    text += std::string(":") + added.StrGet();
    text += " threads=" + N(plain.Client().AdjustServerThreads(1));
    return text;
  });
  EXPECT_EQ(out, "0 su=0 get=0:yes plain=-2310 super=0:1 threads=2");
}

// The configuration leaves the server without its secrets: the secure
// channel's shared secrets and a value in the stored password form are
// in no reply, for an ordinary or a superuser connection, while the rest
// of their section is; a superuser's replacement, which cannot hold them,
// leaves them on the server, unless it sets a key of its own.
TEST(ServiceRequests, TheConfigurationTravelsWithoutItsSecrets) {
  const std::string stored = ZrPasswordStore::Make("transformed");
  ASSERT_FALSE(stored.empty());
  const std::string config = std::string(kConfig) +
                             "[servers\\zrserver]\nuseSecurity = chan\n"
                             "[servers\\zrserver\\securities\\chan]\ntype = COMM-XOR\n"
                             "parameters = channelKey,identification\n"
                             "channelKey = TOPSECRETKEY0123\nidentification = IDENT-0123\n"
                             "[accounts]\nkept = " + stored + "\nshown = yes\n";
  std::string out = WithServer(config, [&](ZrMainServer& server, const TempDir& dir) {
    const ZrString chan[] = {ZrString("servers"), ZrString("zrserver"), ZrString("securities"), ZrString("chan"),
                             ZrString()};
    const ZrString accounts[] = {ZrString("accounts"), ZrString()};
    auto value = [](ZrConfig& in, const char* key, const ZrString* path) {
      ZrString found;
      return in.Get(ZrString(key), found, path) == 0 ? std::string(found.StrGet()) : std::string("<none>");
    };
    auto secrets = [&](const std::string& bytes) {
      return N(bytes.find("TOPSECRETKEY0123") != std::string::npos) +
             N(bytes.find("IDENT-0123") != std::string::npos) + N(bytes.find(stored) != std::string::npos);
    };
    RawClient plain, super;
    std::string text = N(plain.Connect(server)) + " su=" + N(ConnectSuperuser(super, server));
    for (RawClient* client : {&plain, &super}) {
      std::string bytes;
      const int got = client->Call(0xAA10, 1, 0x3071, 0, nullptr, [&](ZrZarnComJob* job) {
        MemFile file;
        uint32_t length = 0;
        if (job->GetDataMf(file, length, 0) == 0 && length > 0) {
          bytes.resize(length);
          file.Get(reinterpret_cast<unsigned char*>(&bytes[0]), 0, static_cast<int32_t>(length));
        }
      });
      ZrConfig read;
      client->Client().GetServerConfiguration(&read);
      text += " | get=" + N(got) + " secrets=" + secrets(bytes) + " type=" + value(read, "type", chan) +
              " parameters=" + value(read, "parameters", chan) + " key=" + value(read, "channelKey", chan) +
              " identification=" + value(read, "identification", chan) + " kept=" + value(read, "kept", accounts) +
              " shown=" + value(read, "shown", accounts);
    }
    // The superuser sends back what it read: the secrets stay, in the
    // server's configuration and in its file.
    ZrConfig* own = ZrBase::ZARN()->GetConfig();
    ZrConfig read;
    super.Client().GetServerConfiguration(&read);
    // Into the tree of the server's file, which holds the sections.
    ZrConfigTree* file = read.GetNextConfigTree(nullptr);
    if (file == nullptr) return text + " <no file tree>";
    file->Set(ZrString("added"), ZrString("1"), accounts);
    text += " | set=" + N(super.Client().SetServerConfiguration(&read));
    text += " added=" + value(*own, "added", accounts) + " key=" + value(*own, "channelKey", chan) +
            " identification=" + value(*own, "identification", chan) + " file=" + secrets(ReadFile(dir / "test.cfg"));
    // A key it sets replaces the server's.
    file->Set(ZrString("channelKey"), ZrString("NEWKEY"), chan);
    text += " | set=" + N(super.Client().SetServerConfiguration(&read));
    text += " key=" + value(*own, "channelKey", chan) + " identification=" + value(*own, "identification", chan);
    return text;
  });
  EXPECT_EQ(out,
            "0 su=0"
            " | get=0 secrets=000 type=COMM-XOR parameters=channelKey,identification key=<none>"
            " identification=<none> kept=<none> shown=yes"
            " | get=0 secrets=000 type=COMM-XOR parameters=channelKey,identification key=<none>"
            " identification=<none> kept=<none> shown=yes"
            " | set=0 added=1 key=TOPSECRETKEY0123 identification=IDENT-0123 file=111"
            " | set=0 key=NEWKEY identification=IDENT-0123");
}

// A worker asked for just before the client goes is counted from its
// start: the process and its pipe outlive it (AddressSanitizer saw the
// starting worker read a freed pipe), and the server goes on serving.
TEST(ServiceRequests, AWorkerStartedAsItsClientLeavesFindsItsPipe) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir&) {
    int adjusted = 0;
    for (int i = 0; i < 20; ++i) {
      RawClient client;
      if (client.Connect(server) != 0) continue;
      // The worker's next turn starts the second worker and meets the
      // client's leaving at once.
      if (client.Client().AdjustServerThreads(1) == 2) ++adjusted;
    }
    RawClient last;
    std::string text = "adjusted=" + N(adjusted) + " connect=" + N(last.Connect(server));
    text += " threads=" + N(last.Client().AdjustServerThreads(0));
    return text;
  });
  EXPECT_EQ(out, "adjusted=20 connect=0 threads=1");
}

// The administration shell's database information, dictionary access and
// user versioning on the server's side.
TEST(ServerAdminShell, DatabaseInformationDictionariesAndVersioning) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir& dir) {
    RawClient super;
    std::string text = "su=" + N(ConnectSuperuser(super, server));
    ZrClient* superClient = nullptr;
    server.EnterCS("SuperClient");
    for (int slot = 0; slot < ZrServer::kProcessSlots && superClient == nullptr; ++slot) {
      auto* client = dynamic_cast<ZrClient*>(server.ProcessInSlot(slot));
      if (client != nullptr && client->GetType() == ZrProcess::kSuperuser) superClient = client;
    }
    server.LeaveCS("SuperClient");
    ZrRealServerAdminShell plain(nullptr, &server);
    ZrRealServerAdminShell shell(superClient, &server);
    ZrString path, schema, module;
    ZrDateTime created, modified;
    unsigned long transactionStamp = 9, storageStamp = 9, openCount = 9;
    ZrDictVersInfo version;
    const ZrString name((dir / "db").c_str());
    int result = plain.GetDatabaseInformation(name, nullptr, path, created, transactionStamp, storageStamp,
                                              modified, &version, schema, openCount);
    text += " info=" + N(result) + ":" + N(path.Len() > 0) + ":" + N(schema.Len() > 0) + ":" + N(openCount) +
            " open-after=" + N(server.DBMgr()->GetOpenCount(0));
    result = plain.GetDatabaseInformation(ZrString("../db"), nullptr, path, created, transactionStamp,
                                          storageStamp, modified, &version, schema, openCount);
    text += " dotdot=" + N(result);
    ZrClassDict* dictionary = nullptr;
    result = plain.GetDictionary(ZrString((dir / "dict").c_str()), dictionary);
    text += " dict=" + N(result) + ":" + N(dictionary != nullptr);
    result = plain.UngetDictionary(dictionary);
    text += " unget=" + N(result) + ":" + N(dictionary == nullptr);
    unsigned short convert = 7;
    result = plain.UserVersioning(name, nullptr, module, 0, convert);
    text += " | versioning-plain=" + N(result);
    result = shell.UserVersioning(name, nullptr, module, 0, convert);
    text += " kind0=" + N(result) + ":" + N(convert);
    result = shell.UserVersioning(name, nullptr, module, 2, convert);
    text += " kind2=" + N(result);
    result = shell.UserVersioning(name, nullptr, module, 6, convert);
    text += " kind6=" + N(result);
    result = plain.ControlFactoryModule(ZrString("a"), ZrString("Schema_a"), 0);
    text += " factory-plain=" + N(result);
    ZrString client;
    plain.GetClientName(client);
    text += std::string(" name=") + client.StrGet() + " version=" + N(static_cast<long>(shell.GetVersion()));
    // The superuser's client object is the server's: its worker deletes it
    // under the server's section once `super` disconnects, so the test's
    // last use of it comes before that section is entered again.
    server.EnterCS("SuperClientDone");
    server.LeaveCS("SuperClientDone");
    return text;
  });
  EXPECT_EQ(out,
            "su=0 info=0:1:1:1 open-after=0 dotdot=-2031 dict=0:1 unget=0:1 | versioning-plain=-2310 kind0=-2751:0"
            " kind2=0 kind6=-2999 factory-plain=-2310 name=unknown client name version=2");
}

#ifdef ZR_TEST_VERSIONING_MODULE
namespace {

// Whether the test versioning module is loaded in this process, and what
// its database versioner was given.
bool VersioningModuleLoaded() {
  void* handle = dlopen(ZR_TEST_VERSIONING_MODULE, RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}
std::string VersioningModuleSays(const char* entry) {
  void* handle = dlopen(ZR_TEST_VERSIONING_MODULE, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return "unloaded";
  auto* says = reinterpret_cast<const char* (*)()>(dlsym(handle, entry));
  std::string text = says != nullptr ? says() : "no entry";
  dlclose(handle);
  return text;
}

}  // namespace

// User versioning with a target module from a superuser connection: kind
// 1 loads the module and keeps it, kind 3 has its versioner prepare the
// database opened as a replica inside the current replica transaction
// (closed again afterwards), kind 5 unloads it; without a target the kinds
// do nothing, and a module that cannot be loaded gives the loader's code.
TEST(ServerAdminShell, UserVersioningWithATargetLoadsPreparesAndUnloadsItsModule) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir& dir) {
    RawClient super;
    std::string text = "su=" + N(ConnectSuperuser(super, server));
    ZrClient* superClient = nullptr;
    server.EnterCS("SuperClient");
    for (int slot = 0; slot < ZrServer::kProcessSlots && superClient == nullptr; ++slot) {
      auto* client = dynamic_cast<ZrClient*>(server.ProcessInSlot(slot));
      if (client != nullptr && client->GetType() == ZrProcess::kSuperuser) superClient = client;
    }
    server.LeaveCS("SuperClient");
    ZrRealServerAdminShell shell(superClient, &server);
    const ZrString name((dir / "db").c_str());
    unsigned short convert = 7;
    ZrString none;
    for (unsigned long kind : {1, 3, 5}) {
      const int result = shell.UserVersioning(name, nullptr, none, kind, convert);
      text += " empty" + N(kind) + "=" + N(result);
    }
    text += " loaded=" + N(VersioningModuleLoaded());
    ZrString missing((dir / "nosuchmodule.so").c_str());
    const int failed = shell.UserVersioning(name, nullptr, missing, 1, convert);
    text += " missing=" + N(failed);
    ZrString module(ZR_TEST_VERSIONING_MODULE);
    // Each call comes before the reads of its effects.
    int result = shell.UserVersioning(name, nullptr, module, 1, convert);
    text += " | kind1=" + N(result);
    text += " loaded=" + N(VersioningModuleLoaded()) + " calls=" + VersioningModuleSays("TestVersioningCalls");
    ZrTransaction* before = ZrBase::ZARN()->CurrentTransaction();
    result = shell.UserVersioning(name, nullptr, module, 3, convert);
    text += " | kind3=" + N(result);
    text += " calls=" + VersioningModuleSays("TestVersioningCalls") +
            " prepared=" + VersioningModuleSays("TestVersioningPrepared") +
            " restored=" + N(ZrBase::ZARN()->CurrentTransaction() == before) +
            " open-after=" + N(server.DBMgr()->GetOpenCount(0));
    result = shell.UserVersioning(name, nullptr, module, 5, convert);
    text += " | kind5=" + N(result);
    text += " loaded=" + N(VersioningModuleLoaded()) + " convert=" + N(convert);
    server.EnterCS("SuperClientDone");
    server.LeaveCS("SuperClientDone");
    return text;
  });
  EXPECT_EQ(out,
            "su=0 empty1=0 empty3=0 empty5=0 loaded=0 missing=-5002 | kind1=0 loaded=1 calls=Terminate  "
            "| kind3=0 calls=Terminate Init VersionDatabase Terminate  prepared=base txn current restored=1 "
            "open-after=0 | kind5=0 loaded=0 convert=0");
}

// The kernel's user versioning of a database through a connection to the
// server: phase 0 reads the module from the server's configuration (into
// an empty module text), phase 3 has the module's versioner prepare the
// database on the server (the gate file marks that it ran there), and the
// database is closed again afterwards. An ordinary connection is refused
// in phase 0; a database without a versioning entry ends the run there.
TEST(UserVersioning, ADatabaseIsVersionedByTheModuleTheServersConfigurationNames) {
  TempDir dir;
  const std::string database = dir / "db";
  const std::string gate = dir / "gate";
  std::ofstream(gate) << "";
  setenv("ZR_TEST_VERSIONING_GATE", gate.c_str(), 1);
  ServerChild server(dir, std::string(kPlainServer) + "[databases\\\"" + database +
                              "\"\\onlineVersioning]\nmodule = " + ZR_TEST_VERSIONING_MODULE + "\n");
  unsetenv("ZR_TEST_VERSIONING_GATE");
  ASSERT_TRUE(server.Ready()) << server.Console();
  const std::string port = server.port;
  const std::string reached = gate + ".reached";
  std::string out = AsClient(dir, "", [&] {
    std::string text;
    {
      ZrBase unconnected;
      ZrString module;
      text += "unconnected=" + N(unconnected.UserVersioning(ZrString(database.c_str()), module, 0));
    }
    {
      ZrBase plain;
      ZrString module;
      int result = plain.Connect(ZrString(("127.0.0.1:" + port).c_str()));
      if (result == 0) result = plain.UserVersioning(ZrString(database.c_str()), module, 0);
      text += " plain=" + N(result) + ":" + N(module.Len()) + ":" + N(std::ifstream(reached).good());
      plain.Disconnect();
    }
    ZrServerAdminClient admin;
    text += " su=" + N(admin.Connect(ZrString("127.0.0.1"), ZrString(port.c_str()), ZrString("tcp")));
    ZrBase& base = admin.GetBase();
    struct Case {
      std::string name;
      std::string expected;
    } cases[] = {
        {dir / "db2", "-2751::0"},
        {database, std::string("0:") + ZR_TEST_VERSIONING_MODULE + ":1"},
    };
    for (const Case& c : cases) {
      ZrString module;
      const int result = base.UserVersioning(ZrString(c.name.c_str()), module, 0);
      const std::string got = N(result) + ":" + (module.Len() > 0 ? module.StrGet() : "") + ":" +
                              N(std::ifstream(reached).good());
      if (got != c.expected) text += " " + c.name + "=" + got;
    }
    admin.Disconnect();
    // The server gave the database back: it opens exclusively afterwards.
    ZrClassDict dict;
    ZrBase db;
    const ZrString at(("127.0.0.1:" + port).c_str());
    int result = dict.Connect(at);
    ZrString module;
    text += " dictionary=" + N(dict.UserVersioning(ZrString((dir / "dict").c_str()), module, 0));
    if (result == 0) result = dict.Open(ZrString((dir / "dict").c_str()), 1, nullptr, 0);
    if (result == 0) result = db.Connect(at);
    if (result == 0) result = db.Open(ZrString(database.c_str()), 4, &dict, 0);
    text += " reopen=" + N(result);
    if (db.GetState() == ZrBaseOpened) db.Close();
    if (dict.GetState() == ZrBaseOpened) dict.Close();
    return text;
  });
  EXPECT_EQ(out, "unconnected=-2010 plain=-2310:0:0 su=0 dictionary=-2002 reopen=0");
  EXPECT_EQ(server.Stop(), 0);
  if (HasFailure()) std::cout << server.Console();
}
#endif

// The administration shell hands out the server's console as the kernel's
// console object: what an operation's trace writes reaches the server's
// console; the same object on every call; none without a main server.
TEST(ServerAdminShell, TheConsoleIsTheServersConsole) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir& dir) {
    ZrRealServerAdminShell shell(nullptr, &server);
    ZrServCons* console = shell.GetConsole();
    if (console == nullptr) return std::string("no console");
    const size_t before = ReadFile(dir / "console.txt").size();
    console->printf("[op 0x%x", 0x40000004u) << " -> " << 0L << "]";
    console->terminateLine().flush();
    std::string text = "same=" + N(shell.GetConsole() == console);
    text += " added='" + ReadFile(dir / "console.txt").substr(before) + "'";
    ZrRealServerAdminShell alone(nullptr, nullptr);
    text += " alone=" + N(alone.GetConsole() == nullptr);
    return text;
  });
  EXPECT_EQ(out, "same=1 added='[op 0x40000004 -> 0]\n' alone=1");
}

// The transfer's start and end markers, each answered before it is carried
// out: after the start marker -6 alone the database refuses an ordinary
// open (-2212), the end marker -2 makes it whole again; a database whose
// recovery was off keeps it off (switching recovery on needs its settings,
// and its result is not the marker's).
TEST(ServiceRequests, TransferMarkersBracketTheBlocksOfATransfer) {
  struct Case {
    std::vector<int32_t> markers;
    const char* expected;
  };
  const Case cases[] = {
      {{}, "open=0 close=0 state=-2257"},
      {{-6}, "open=0 -6:0,0 close=0 state=<open -2212>"},
      {{-2}, "open=0 -2:0,0 close=0 state=-2257"},
      {{-6, -2}, "open=0 -6:0,0 -2:0,0 close=0 state=-2257"},
  };
  for (const Case& c : cases) {
    std::string out = WithServer(kConfig, [&](ZrMainServer& server, const TempDir& dir) {
      const std::string db = dir / "db2";
      // The recovery state of the database opened on its own.
      auto state = [&] {
        ZrClassDict dict;
        ZrBase base;
        int r = dict.Connect(ZrString("LOCAL"));
        if (r == 0) r = dict.Open(ZrString((dir / "dict").c_str()), 1, nullptr, 0);
        if (r == 0) r = base.Connect(ZrString("LOCAL"));
        if (r == 0) r = base.Open(ZrString(db.c_str()), 1, &dict, 0);
        if (r != 0) return "<open " + N(r) + ">";
        ZrParameterSet parameters;
        const int recovery = base.RecoveryState(parameters);
        base.Close();
        dict.Close();
        return N(recovery);
      };
      RawClient exclusive;
      exclusive.Connect(server);
      int16_t id = -1;
      ZrString physical, dict((dir / "dict").c_str());
      std::string text = "open=" + N(exclusive.Client().OpenDatabase(ZrString(db.c_str()), id, ZR_MODE_EXCL,
                                                                      physical, 0, 0, &dict, nullptr));
      for (int32_t marker : c.markers) {
        const int sent = Chunk(exclusive, static_cast<uint32_t>(marker), 0);
        // The next request is served once the marker's work is done.
        const int next = exclusive.Call(0xAA10, 1, 0x0002, 0, [](ZrZarnComJob* job) {
          MemFile file;
          return job->PutDataMf(file, 0, 0);
        });
        text += " " + N(marker) + ":" + N(sent) + "," + N(next);
      }
      text += " close=" + N(exclusive.Client().CloseDatabase(id));
      text += " state=" + state();
      return text;
    });
    EXPECT_EQ(out, c.expected);
  }
}

namespace {

// The block writer of two transfers at once: the write of block 20 waits
// (bounded) for another write to come in meanwhile; the blocks as their
// writes end.
std::atomic<int> writing{0};
std::atomic<bool> overlapped{false};
int OverlappingChunk(FileTransactionManager*, uint32_t, uint32_t block, const void*, uint32_t) {
  if (++writing > 1) overlapped = true;
  for (int i = 0; block == 20 && i < 200 && !overlapped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  {
    std::lock_guard<std::mutex> hold(chunkLock);
    chunks.push_back(N(block));
  }
  --writing;
  return 0;
}

}  // namespace

// Two transaction blocks sent one after the other to a connection with two
// workers: each is answered before it is written, so the second arrives
// while the first is written. The writes into the database's files go one
// at a time on the base, the second after the first; they once ran at
// once in the same file transaction.
TEST(ServiceRequests, BlocksOfATransferAreWrittenOneAtATime) {
  std::string out = WithServer(kConfig, [](ZrMainServer& server, const TempDir& dir) {
    ZrClient::SetChunkWriter(OverlappingChunk);
    RawClient exclusive;
    exclusive.Connect(server);
    int16_t id = -1;
    ZrString physical, dict((dir / "dict").c_str());
    std::string text = "open=" + N(exclusive.Client().OpenDatabase(ZrString((dir / "db2").c_str()), id,
                                                                    ZR_MODE_EXCL, physical, 0, 0, &dict, nullptr));
    text += " threads=" + N(AddWorker(exclusive));
    const int first = Chunk(exclusive, 1, 20);
    const int second = Chunk(exclusive, 1, 21);
    text += " tb=" + N(first) + "," + N(second);
    // The close waits for both writes.
    text += " close=" + N(exclusive.Client().CloseDatabase(id));
    ZrClient::SetChunkWriter(nullptr);
    // Which of the two workers takes the base first is the scheduler's
    // choice: the writes are told in block order.
    std::string written = Chunks();
    if (written == "21;20;") written = "20;21;";
    text += " overlapped=" + N(overlapped.load()) + " written=" + written;
    return text;
  });
  EXPECT_EQ(out, "open=0 threads=2 tb=0,0 close=0 overlapped=0 written=20;21;");
}
