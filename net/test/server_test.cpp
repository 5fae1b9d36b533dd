// The listening server and the database server on 127.0.0.1: the packed
// socket array, accepting through the loop, the process slots and PIDs,
// commands, thread counts, refused names and ports, the run loop's end, and
// the module's entries.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <pthread.h>
#include <thread>

#include "freeport.h"
#include "pipetestfixture.h"
#include "zrserver.h"

// Runs the listening server and the database server inside the test program against real loopback
// connections, and checks return codes, process slots and the console text caught by the fixture's
// writer. Most tests have no loop thread: a client connects, then one ForceActiveCommunication
// call on the same thread serves it, so slots may be looked at only after that call. Where Run is
// used, a pending shutdown request is what lets it return. The last tests call the module's C
// entries and depend on the communication layer's start count, which their fixture clears
// afterwards.
extern "C" int ___ZrCommContext(int flag);
extern "C" const char* GetZrProtocol(const char** text);
extern "C" void GETZRDRIVERINFO(const char** toolchainName, int* toolchainVersion, const char** driver,
                                const char** buildDate, const char** module);

namespace {

// Frees what it is given and returns null, so an accepted client leaves nothing behind but the
// count.
class CountingServer : public Server {
 public:
  explicit CountingServer(smp_io* console) : Server(console) {}
  Communication* OnAccept(Connection* connection, void*) override {
    ++accepts;
    Connection::FreeConnection(&connection);
    return nullptr;
  }
  int accepts = 0;
};

// A database server whose processes have one worker thread each, as the
// main server's have.
class TestServer : public ZrServer {
 public:
  TestServer(const char* name, smp_io* console) : ZrServer(name, console) {}
  ZrProcess* MakeNewProcess(Communication* communication, uint32_t pid, int32_t type) override {
    ZrProcess* process = ZrServer::MakeNewProcess(communication, pid, type);
    // The base may give no process, and then there is no thread to count. The one counted here is
    // the starting point of the thread arithmetic in the slot test.
    if (process != nullptr) process->IncThreadCount();
    return process;
  }
  // Gives -1 once the PID has no slot.
  int Slot(uint32_t pid) { return SlotOf(pid); }
  // The index is not checked, so it must lie within the slot array; a free slot reads as null.
  ZrProcess* At(int slot) { return slots_[slot]; }
};

class ServerTest : public PipeTest {
 protected:
  void SetUp() override {
    PipeTest::SetUp();
    writer_ = new CaptureWriter;
    console_.reset(new smp_io(writer_));
  }
  // A client pipe to the port, accepted by the server's loop.
  Communication* Client(ZrServer& server, const std::string& port) {
    Communication* client = nullptr;
    // The connect completes from the listening queue before anything accepts, which is why one
    // thread can connect first and run the loop afterwards. The caller must Release the returned
    // end.
    EXPECT_EQ(Communication::Connect("127.0.0.1", port.c_str(), "tcp", &client, nullptr, 0), 0);
    EXPECT_EQ(server.ForceActiveCommunication(2), 0);
    return client;
  }

  CaptureWriter* writer_ = nullptr;
  std::unique_ptr<smp_io> console_;
};

TEST_F(ServerTest, SocketArrayStaysPacked) {
  CountingServer server(console_.get());
  // These addresses point at no socket; the test relies on the array only storing and comparing
  // them.
  Socket* sockets[3] = {reinterpret_cast<Socket*>(0x10), reinterpret_cast<Socket*>(0x20),
                        reinterpret_cast<Socket*>(0x30)};
  for (Socket* socket : sockets) EXPECT_EQ(server.InsertSocket(socket), 1);
  EXPECT_EQ(server.RemoveSocket(sockets[0]), 1);
  EXPECT_EQ(server.SocketCount(), 2);
  // The last entry fills the hole: 0x10, 0x20, 0x30 becomes 0x30, 0x20.
  EXPECT_EQ(server.SocketAt(0), sockets[2]);
  EXPECT_EQ(server.RemoveSocket(sockets[0]), 0);
  // Starts at 2 because two entries remain. The same pointer goes in again each time, so
  // duplicates are accepted.
  for (int i = 2; i < Server::kSocketArraySize; ++i) EXPECT_EQ(server.InsertSocket(sockets[1]), 1);
  EXPECT_EQ(server.InsertSocket(sockets[1]), 0);  // full
  EXPECT_EQ(server.DoListen("0", "tcp", nullptr, 0), -2030);
  // One call takes out one entry, so the duplicates need a loop; it ends at the first 0, with only
  // sockets[2] left.
  while (server.RemoveSocket(sockets[1]) == 1) {
  }
  EXPECT_EQ(server.SocketCount(), 1);
  EXPECT_EQ(server.RemoveSocket(sockets[2]), 1);
}

TEST_F(ServerTest, LoopAcceptsThroughTheHookAndTimesOutWithoutClients) {
  CountingServer server(console_.get());
  ASSERT_EQ(server.DoListen("0", "tcp", nullptr, 0), 0);
  EXPECT_EQ(server.SocketCount(), 1);
  // With no client the wait runs out with -2510 and the hook is not called.
  EXPECT_EQ(server.ForceActiveCommunication(2), -2510);
  EXPECT_EQ(server.accepts, 0);
  RawSocket client;
  // Service "0" lets the system choose the port, so it has to be asked of the listening socket.
  ASSERT_TRUE(client.Connect(PortOf(server.SocketAt(0))));
  EXPECT_EQ(server.ForceActiveCommunication(2), 0);
  EXPECT_EQ(server.accepts, 1);
  EXPECT_EQ(server.DoDisconnect(nullptr), 1);
  EXPECT_EQ(server.DoShutdownListeners(), 1);
  EXPECT_EQ(server.SocketCount(), 0);
}

TEST_F(ServerTest, ProcessesTakeSlotsAndPids) {
  // Two neighbouring ports are needed, since the superuser service listens on the one after the
  // ordinary service.
  const std::string port = FreePair();
  TestServer server(port.c_str(), console_.get());
  ASSERT_EQ(server.ShutdownCount(), 0);
  EXPECT_EQ(server.Capacity(), 1024);
  ZrCommInfo* infos = nullptr;
  ASSERT_EQ(server.GetCommInfos(&infos), 1);
  EXPECT_STREQ(infos[0].protocol, "tcp");
  EXPECT_STREQ(infos[0].service, port.c_str());
  EXPECT_EQ(server.ForceActiveCommunication(2), -2510);

  Communication* first = Client(server, port);
  ZrProcess* process = server.At(0);
  ASSERT_NE(process, nullptr);
  // The first PID is read, not assumed; later ones are checked relative to it.
  const uint32_t pid = process->GetPID();
  EXPECT_EQ(process->GetType(), ZrProcess::kClient);
  Communication* second = Client(server, port);
  ASSERT_NE(server.At(1), nullptr);
  EXPECT_EQ(server.At(1)->GetPID(), pid + 1);
  EXPECT_EQ(server.KillProcess(pid), 0);
  EXPECT_EQ(server.At(0), nullptr);
  EXPECT_EQ(server.KillProcess(pid), -2002);
  Communication* third = Client(server, port);
  ASSERT_NE(server.At(0), nullptr);
  // Slots are reused but PIDs run on: the third client gets the freed slot 0 with pid + 2, so the
  // old PID cannot reach the new process.
  EXPECT_EQ(server.At(0)->GetPID(), pid + 2);
  EXPECT_EQ(server.ReallyKillProcess(pid), -1);

  // The superuser service is the next port.
  Communication* super = Client(server, std::to_string(std::stoi(port) + 1));
  ASSERT_NE(server.At(2), nullptr);
  EXPECT_EQ(server.At(2)->GetType(), ZrProcess::kSuperuser);
  EXPECT_NE(writer_->Text().find("Superuser from tcp:127.0.0.1"), std::string::npos);

  ZrProcess* worker = server.At(1);
  EXPECT_STREQ(worker->GetProcessInfo(nullptr), "Generic User");
  EXPECT_STREQ(worker->GetProcessInfo("terminatable"), "<N/A>");
  // The count is kept within 1 to 255: 1 + 2 = 3, 3 - 5 is raised to 1, 1 + 300 is cut to 255, 255
  // - 254 = 1, and 1 + 2 = 3 again.
  EXPECT_EQ(worker->AdjustThreadCount(2), 3);
  EXPECT_EQ(worker->AdjustThreadCount(-5), 1);
  EXPECT_EQ(worker->AdjustThreadCount(300), 255);
  EXPECT_EQ(worker->AdjustThreadCount(-254), 1);
  EXPECT_EQ(worker->AdjustThreadCount(2), 3);
  // One worker was counted and three are wanted. No thread starts in between, so the calls
  // themselves use up the difference of two, and the third finds nothing to do.
  EXPECT_EQ(worker->HowToAdjustThreadCount(), 1);
  EXPECT_EQ(worker->HowToAdjustThreadCount(), 1);
  EXPECT_EQ(worker->HowToAdjustThreadCount(), 0);

  server.KillAllProcesses();
  // The client ends belong to the test, so killing the server's processes does not release them.
  for (Communication* client : {first, second, third, super}) client->Release();
}

TEST_F(ServerTest, CommandsMatchWholeTextsAndShutdownEndsRun) {
  const std::string port = FreePair();
  TestServer server(port.c_str(), console_.get());
  Communication* first = Client(server, port);
  Communication* second = Client(server, port);
  const uint32_t pid = server.At(1)->GetPID();
  // Case counts, and the trailing blank in the next command is not trimmed.
  EXPECT_EQ(server.Command("KeepAlive", pid), -1);
  EXPECT_EQ(server.Command("shutdown ", pid), -1);
  EXPECT_EQ(server.Command("dontKeepAlive", pid), 0);
  EXPECT_EQ(GetKeepAliveCloseMode(), kKeepAliveSwitchOff);
  // The mode is global, not the server's own, so the test leaves it at kKeepAliveClose.
  EXPECT_EQ(server.Command("keepAlive", pid), 0);
  EXPECT_EQ(GetKeepAliveCloseMode(), kKeepAliveClose);
  EXPECT_EQ(server.ShutdownCount(), 0);
  std::thread loop([&] { server.Run(); });
  // It does not matter whether the loop has started yet: a request made before Run ends it as
  // well.
  EXPECT_EQ(server.Command("shutdown", pid), 0);
  loop.join();
  EXPECT_EQ(server.Slot(pid), -1);
  EXPECT_EQ(server.At(0), nullptr);  // all killed at the end of the run
  // Read after the join, when the loop has written its last line.
  const std::string text = writer_->Text();
  EXPECT_NE(text.find("Disabling keepAlive\n"), std::string::npos);
  EXPECT_NE(text.find("Re-enabling keepAlive\n"), std::string::npos);
  EXPECT_NE(text.find("Shutdown server.\n"), std::string::npos);
  first->Release();
  second->Release();
}

TEST_F(ServerTest, RefusedNamesAndTakenPortsEndTheRunAtOnce) {
  const std::string port = FreePair();
  TestServer server(port.c_str(), console_.get());
  EXPECT_EQ(server.ListenFailure(), 0);
  {
    // Made while the first server still listens on the port. The constructor reports the failure
    // through the shutdown count and ListenFailure, so Run below has to return without serving.
    TestServer again(port.c_str(), console_.get());
    EXPECT_EQ(again.ShutdownCount(), 1);
    EXPECT_EQ(again.ListenFailure(), -2532);
    EXPECT_NE(writer_->Text().find("Could not listen on " + port + "/tcp:"), std::string::npos);
    EXPECT_NE(writer_->Text().find("(-2532)"), std::string::npos);
    again.Run();
  }
  const std::string longName(63, 'a');
  TestServer refused(longName.c_str(), console_.get());
  EXPECT_EQ(refused.ShutdownCount(), 1);
  EXPECT_EQ(refused.ListenFailure(), -2530);
  // The name was turned down without leaving a listening socket in the array.
  EXPECT_EQ(refused.SocketCount(), 0);
  EXPECT_NE(writer_->Text().find(std::string("Korvex Server : ") + Communication::ErrorString(-2530)),
            std::string::npos);
}

// The ordinary service is free but the superuser service (the next port)
// is taken: the server does not serve and says why.
TEST_F(ServerTest, ATakenSuperuserServiceIsAListenFailure) {
  const std::string port = FreePair();
  const int taken = BindLoopback(std::stoi(port) + 1);
  ASSERT_GE(taken, 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  {
    TestServer server(port.c_str(), console_.get());
    EXPECT_EQ(server.ShutdownCount(), 1);
    EXPECT_EQ(server.ListenFailure(), -2532);
    // The superuser service is named with a leading underscore: for port 5000 the text has
    // "_5000/tcp".
    EXPECT_NE(writer_->Text().find("Could not listen on _" + port + "/tcp:"), std::string::npos) << writer_->Text();
  }
  ::close(taken);
}

TEST_F(ServerTest, AbortRequestAsksTheRunToEnd) {
  const std::string port = FreePair();
  TestServer server(port.c_str(), console_.get());
  EXPECT_EQ(server.OnAbortRequest(), 1);
  EXPECT_EQ(server.ShutdownCount(), 1);
  EXPECT_NE(writer_->Text().find("Control-C caught, aborting.\n"), std::string::npos);
  server.Run();  // returns at once
  EXPECT_NE(writer_->Text().find("Shutdown server.\n"), std::string::npos);
  EXPECT_EQ(server.OnDebugRequest(), 0);  // no debug bit is on
}

// A Ctrl-C taken by an idle thread of the process while a server is being
// made: its hook is called only once the server is complete, as the run
// starts, and that run ends at once.
class InterruptedServer : public TestServer {
 public:
  InterruptedServer(const char* name, smp_io* console, pthread_t idle) : TestServer(name, console) {
    // The TestServer part is built by now, so a hook called from here on reaches the override
    // below. SIGINT must already be handled, as its default action would end the test program.
    pthread_kill(idle, SIGINT);
    // Set after the signal, so that a hook called in between counts as early.
    complete_ = true;
  }
  int OnAbortRequest() override {
    if (!complete_) ++early;
    return TestServer::OnAbortRequest();
  }
  int early = 0;

 private:
  bool complete_ = false;
};

TEST_F(ServerTest, CtrlCWhileTheServerIsMadeReachesItWhenItRuns) {
  std::atomic<bool> done{false};
  std::thread idle([&] {
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  {
    InterruptedServer server(FreePair().c_str(), console_.get(), idle.native_handle());
    server.Run();  // ends through the Ctrl-C alone
    EXPECT_EQ(server.early, 0);
    EXPECT_EQ(server.ShutdownCount(), 1);
  }
  // The idle thread must outlive the server's constructor, which signals it through its handle.
  done = true;
  idle.join();
  const std::string text = writer_->Text();
  const size_t caught = text.find("Control-C caught, aborting.\n");
  ASSERT_NE(caught, std::string::npos) << text;
  // The hook's message appears exactly once, so the held signal is not delivered twice.
  EXPECT_EQ(text.find("Control-C caught, aborting.\n", caught + 1), std::string::npos) << text;
  EXPECT_LT(caught, text.find("Shutdown server.\n")) << text;
}

TEST_F(ServerTest, HeapReportGivesTotals) {
  TestServer server(FreePair().c_str(), console_.get());
  // Starting at -1 makes the checks on blocks and used fail if the call leaves them untouched.
  int32_t blocks = -1, freeBytes = -1, used = -1;
  EXPECT_EQ(server.HeapFunc(2, nullptr, &blocks, &freeBytes, &used), 0);
  EXPECT_GE(blocks, 0);
  EXPECT_GE(used, 0);  // the sanitizers' allocators report no statistics
  char line[128];
  // Built from the returned values, so the printed line must carry the same numbers.
  std::snprintf(line, sizeof line, "HeapWalk: %d Blocks, FREE %d, USED %d Bytes\n", blocks, freeBytes, used);
  EXPECT_NE(writer_->Text().find(std::string("HeapWalk request ")), std::string::npos);
  EXPECT_NE(writer_->Text().find(line), std::string::npos);
  char path[] = "/tmp/zrheapXXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(server.HeapFunc(4, path, &blocks, &freeBytes, &used), 0);
  FILE* file = std::fopen(path, "r");
  ASSERT_NE(file, nullptr);
  char text[256] = "";
  // Reads at most 255 bytes, leaving room for the terminator; only the start of the report is
  // checked.
  const size_t length = std::fread(text, 1, sizeof text - 1, file);
  text[length] = '\0';
  std::fclose(file);
  ::unlink(path);
  // Searching backwards from position 0 matches only at the very start.
  EXPECT_EQ(std::string(text).rfind("Timestamp: 0x", 0), 0u);
  EXPECT_NE(std::string(text).find("\nHeapWalk: "), std::string::npos);
  EXPECT_NE(writer_->Text().find("HeapMin request") , 0u);
  EXPECT_EQ(server.HeapFunc(1, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_NE(writer_->Text().find("HeapMin request\n"), std::string::npos);
  EXPECT_EQ(server.HeapFunc(5, nullptr, nullptr, nullptr, nullptr), 1);
}

class EntryTest : public NetTest {
 protected:
  void TearDown() override {
    // Runs before the base's teardown, so that a test which stops halfway leaves no start count to
    // the next one.
    Communication::DeInit();
    NetTest::TearDown();
  }
};

TEST_F(EntryTest, ContextCountsStartsAndStops) {
  ASSERT_FALSE(Communication::IsInitialized());
  ___ZrCommContext(1);
  ___ZrCommContext(1);
  // The count goes 1, 2, 1 and the layer stays up; only the stop that brings it to 0 takes it
  // down.
  ___ZrCommContext(0);
  EXPECT_TRUE(Communication::IsInitialized());
  ___ZrCommContext(0);
  EXPECT_FALSE(Communication::IsInitialized());
  EXPECT_EQ(Communication::InitCount(), 0);
}

TEST_F(EntryTest, ProtocolsAndDriverText) {
  const char* text = nullptr;
  EXPECT_STREQ(GetZrProtocol(&text), "tcp");
  EXPECT_STREQ(text, "tcp");
  const char* driver = nullptr;
  // Each result is optional: a null pointer leaves it out.
  GETZRDRIVERINFO(nullptr, nullptr, &driver, nullptr, nullptr);
  // The blank at the end is part of the text.
  EXPECT_STREQ(driver, "Korvex Windows Sockets 9.5.23.262.0 ");
}

}  // namespace
