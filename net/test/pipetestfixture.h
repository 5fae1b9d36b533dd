// The fixture of the pipe tests: the transport started and stopped around
// each test, and a raw peer on 127.0.0.1 (plain POSIX sockets) that writes
// and reads block bytes exactly, so that the wire form can be checked.
#ifndef PIPETESTFIXTURE_H
#define PIPETESTFIXTURE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "communication.h"
#include "connection.h"
#include "job.h"
#include "mxpipe.h"
#include "nettestfixture.h"
#include "pipethreads.h"
#include "zrcond.h"
#include "zrconsole.h"
#include "zrcrits.h"
#include "zrmemfile.h"

// A console writer that keeps what it is given.
class CaptureWriter : public _smp_io {
 public:
  void writeOutput(const ZrString&) override {}
  void writeOutput(const char* text, int length) override {
    if (text == nullptr) return;
    std::lock_guard<std::mutex> guard(mutex_);
    text_ += length == -1 ? std::string(text) : std::string(text, static_cast<size_t>(length));
  }
  void flush() override {}
  std::string Text() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// What the tests look at inside a pipe.
struct PipeTestAccess {
  // The states of the receiver's partly received jobs.
  static std::vector<int32_t> PartJobStates(MXPipe* pipe) {
    std::vector<int32_t> states;
    pipe->ReadCS()->Begin();
    if (ZrReceiver* receiver = pipe->receiver_)
      for (ZrLinkedListItem* item = receiver->partJobs_->First(); item != nullptr; item = item->Next())
        states.push_back(static_cast<CommJob*>(item)->GetState());
    pipe->ReadCS()->Exit();
    return states;
  }
  // Who has the reading turn.
  enum Turn { kReceiver = MXPipe::kReceiverTurn, kCaller = MXPipe::kCallerTurn, kFree = MXPipe::kFreeTurn };
  static int TurnOf(MXPipe* pipe) {
    std::lock_guard<std::mutex> lock(pipe->turnLock_);
    return pipe->turn_;
  }
  // Until the turn is `turn`, at most 20 seconds; whether it came.
  static bool AwaitTurn(MXPipe* pipe, int turn) {
    for (int i = 0; i < 20000; ++i) {
      if (TurnOf(pipe) == turn) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // Until `count` callers wait for jobs of identifier `jobId`, at most 20
  // seconds; whether they came.
  static bool AwaitWaiters(MXPipe* pipe, uint32_t jobId, int count = 1) {
    for (int i = 0; i < 20000; ++i) {
      int waiting = 0;
      pipe->ReadCS()->Begin();
      for (ZrLinkedListItem* item = pipe->ReceiveList()->Waiting().First(); item != nullptr; item = item->Next()) {
        auto* job = static_cast<CommJob*>(item);
        if (job->jobId == jobId && job->GetState() == Job::kRunning) ++waiting;
      }
      pipe->ReadCS()->Exit();
      if (waiting >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  // A caller's try for the free turn as a blocking Receive makes it, under
  // "readCS": the receiver whose reading it takes over, else null.
  static ZrReceiver* TakeFreeTurn(MXPipe* pipe, const CommJob* job) {
    pipe->ReadCS()->Begin();
    ZrReceiver* receiver = pipe->TakeFreeTurn(job);
    pipe->ReadCS()->Exit();
    return receiver;
  }
  // Gives the turn to `turn` and wakes the receiver.
  static void GiveTurn(MXPipe* pipe, int turn) {
    {
      std::lock_guard<std::mutex> lock(pipe->turnLock_);
      pipe->turn_ = turn;
    }
    pipe->turnWake_.notify_all();
  }
  // Until when the receiver, looking at the free turn at `now`, keeps it
  // for a caller.
  static std::chrono::steady_clock::time_point FreeTurnKeptUntil(MXPipe* pipe,
                                                                 std::chrono::steady_clock::time_point now) {
    std::lock_guard<std::mutex> lock(pipe->turnLock_);
    return pipe->FreeTurnKeptUntil(now);
  }
  // A freed turn waits this long for a caller before the receiver reads;
  // a receiver waiting on a freed turn looks again at once.
  static void KeepFreedTurn(MXPipe* pipe, std::chrono::milliseconds kept) {
    {
      std::lock_guard<std::mutex> lock(pipe->turnLock_);
      pipe->turnKept_ = kept;
    }
    pipe->turnWake_.notify_all();
  }
};

// A plain socket of the test: a listener or one end of a connection.
class RawSocket {
 public:
  RawSocket() = default;
  explicit RawSocket(int fd) : fd_(fd) { Limit(); }
  ~RawSocket() { Close(); }
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  // Listens on 127.0.0.1 at a port the system picks; the port as text.
  std::string Listen() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 16) != 0) return "";
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    return std::to_string(ntohs(address.sin_port));
  }
  int Accept() { return ::accept(fd_, nullptr, nullptr); }
  bool Connect(const std::string& port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    Limit();
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  bool Write(const std::vector<unsigned char>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t sent = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      done += static_cast<size_t>(sent);
    }
    return true;
  }
  // Exactly `count` bytes, or fewer when the peer closes or 20 seconds pass.
  std::vector<unsigned char> Read(size_t count) {
    std::vector<unsigned char> bytes(count);
    size_t done = 0;
    while (done < count) {
      const ssize_t got = ::recv(fd_, bytes.data() + done, count - done, 0);
      if (got <= 0) break;
      done += static_cast<size_t>(got);
    }
    bytes.resize(done);
    return bytes;
  }
  // The next whole block: its first 128 bytes, then the rest that its
  // header announces (an extended one its length, a plain one 1400).
  std::vector<unsigned char> ReadBlock(BlockHeader* header) {
    std::vector<unsigned char> block = Read(MXPipe::kMinimumBlock);
    if (block.size() < static_cast<size_t>(MXPipe::kMinimumBlock)) return block;
    const int length = MXPipe::DecodeBlockHeader(block.data(), *header);
    const size_t whole = length == NET_BH_EXTENDED_SIZE ? header->length : 1400;
    if (whole > block.size()) {
      std::vector<unsigned char> rest = Read(whole - block.size());
      block.insert(block.end(), rest.begin(), rest.end());
    }
    return block;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int Fd() const { return fd_; }

 private:
  void Limit() {
    timeval limit = {20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  int fd_ = -1;
};

// The bytes of one block that the raw peer writes.
inline std::vector<unsigned char> RawBlock(BlockHeader header, const std::vector<unsigned char>& payload,
                                           size_t length) {
  std::vector<unsigned char> block(length, 0);
  const int headerLength = MXPipe::EncodeBlockHeader(header, block.data());
  if (!payload.empty()) std::memcpy(block.data() + headerLength + header.extra, payload.data(), payload.size());
  return block;
}

inline BlockHeader ExtendedHeader(uint32_t jobId, uint32_t secondId, uint32_t total, uint32_t sequence,
                                  uint32_t position, uint16_t length) {
  BlockHeader header;
  header.magic = netMagicExtendedWire;
  header.jobId = jobId;
  header.secondId = secondId;
  header.totalSize = total;
  header.sequence = sequence;
  header.position = position;
  header.length = length;
  return header;
}

// The four bytes a client may open its connection with.
inline std::vector<unsigned char> OpeningWord() {
  return {static_cast<unsigned char>(NET_OPENING_WORD), static_cast<unsigned char>(NET_OPENING_WORD >> 8),
          static_cast<unsigned char>(NET_OPENING_WORD >> 16), static_cast<unsigned char>(NET_OPENING_WORD >> 24)};
}

inline std::vector<unsigned char> Pattern(size_t size, unsigned seed) {
  std::vector<unsigned char> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>((i * 31 + seed * 7) & 0xFF);
  return bytes;
}

// A job with its own condition and data; deletes both.
class TestJob {
 public:
  TestJob(uint32_t jobId, uint32_t secondId, const std::vector<unsigned char>& bytes = {})
      : condition_(Condition::MakeCondition("test job")) {
    auto* data = new MemFile(0, 64);
    if (!bytes.empty()) data->Put(bytes.data(), 0, static_cast<int32_t>(bytes.size()));
    job_ = new CommJob(condition_, data);
    job_->jobId = jobId;
    job_->secondId = secondId;
  }
  ~TestJob() {
    delete job_->GetData();
    delete job_;
    delete condition_;
  }
  TestJob(const TestJob&) = delete;
  TestJob& operator=(const TestJob&) = delete;
  CommJob* operator->() const { return job_; }
  CommJob* get() const { return job_; }
  std::vector<unsigned char> Bytes() const {
    std::vector<unsigned char> bytes(static_cast<size_t>(job_->Size()));
    if (!bytes.empty()) job_->GetData()->Get(bytes.data(), 0, static_cast<int32_t>(bytes.size()));
    return bytes;
  }

 private:
  Condition* condition_;
  CommJob* job_;
};

// The raw end of a client pipe that answers its requests block by block.
class RawServer {
 public:
  explicit RawServer(RawSocket& socket) : socket_(socket) {}
  // The next request's job identifier.
  uint32_t Request() {
    BlockHeader header;
    socket_.ReadBlock(&header);
    return header.jobId;
  }
  // One block of `length` bytes of a job of `total` bytes carrying
  // `payload` from `position` (only the last block of a job may be of the
  // minimum length).
  std::vector<unsigned char> Block(uint32_t jobId, uint32_t total, uint32_t position,
                                   const std::vector<unsigned char>& payload, uint16_t length = 128) {
    return RawBlock(ExtendedHeader(jobId, 1, total, ++sequence_, position, length), payload, length);
  }
  std::vector<unsigned char> Reply(uint32_t jobId, const std::vector<unsigned char>& payload) {
    return Block(jobId, static_cast<uint32_t>(payload.size()), 0, payload);
  }

 private:
  RawSocket& socket_;
  uint32_t sequence_ = 0;
};

inline std::vector<unsigned char> Joined(std::initializer_list<std::vector<unsigned char>> parts) {
  std::vector<unsigned char> bytes;
  for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

// A caller on a thread of its own: sends a request and waits for its reply.
class Caller {
 public:
  Caller(MXPipe* pipe, unsigned seed, size_t requestSize = 10) : pipe_(pipe), id_(pipe->NextID()) {
    thread_ = std::thread([this, seed, requestSize] {
      TestJob request(id_, 1, Pattern(requestSize, seed));
      sent_ = pipe_->Send(request.get(), 1);
      if (sent_ != 0) return;
      TestJob reply(id_, 1);
      result_ = pipe_->Receive(reply.get(), 1);
      bytes_ = reply.Bytes();
    });
  }
  ~Caller() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  uint32_t Id() const { return id_; }
  int Sent() { Join(); return sent_; }
  int Result() { Join(); return result_; }
  std::vector<unsigned char> Bytes() { Join(); return bytes_; }

 private:
  MXPipe* pipe_;
  uint32_t id_;
  std::thread thread_;
  int sent_ = 1;
  int result_ = 1;
  std::vector<unsigned char> bytes_;
};

class PipeTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    Configure();  // before any transport thread runs
    ASSERT_EQ(Communication::Init(), 0);
    SetKeepAliveCloseMode(kKeepAliveClose);
  }
  void TearDown() override {
    Communication::DeInit();
    SetKeepAliveCloseMode(kKeepAliveClose);
    NetTest::TearDown();
  }

  virtual void Configure() {}

  // A client pipe to a raw peer: `peer` is the raw end.
  MXPipe* ClientToRaw(RawSocket& listener, std::unique_ptr<RawSocket>& peer) {
    const std::string port = listener.Listen();
    Communication* communication = nullptr;
    EXPECT_EQ(Communication::Connect("127.0.0.1", port.c_str(), "tcp", &communication, nullptr, 0), 0);
    peer.reset(new RawSocket(listener.Accept()));
    return static_cast<MXPipe*>(communication);
  }
  // A server pipe over a connection that a raw client opened.
  MXPipe* ServerFromRaw(RawSocket& client) {
    Connection* listening = nullptr;
    EXPECT_EQ(Connection::Listen("0", "tcp", &listening), 0);
    EXPECT_TRUE(client.Connect(PortOf(listening->ReadSocket())));
    Connection* accepted = nullptr;
    EXPECT_EQ(listening->Accept(&accepted), 0);
    Connection::FreeConnection(&listening);
    Communication* communication = nullptr;
    EXPECT_EQ(Communication::Use(accepted, &communication), 0);
    return static_cast<MXPipe*>(communication);
  }
  // Two pipes joined over one connection.
  void PipePair(MXPipe** client, MXPipe** server) {
    Connection* listening = nullptr;
    ASSERT_EQ(Connection::Listen("0", "tcp", &listening), 0);
    Communication* made = nullptr;
    ASSERT_EQ(Communication::Connect("127.0.0.1", PortOf(listening->ReadSocket()).c_str(), "tcp", &made, nullptr, 0), 0);
    *client = static_cast<MXPipe*>(made);
    Connection* accepted = nullptr;
    ASSERT_EQ(listening->Accept(&accepted), 0);
    Connection::FreeConnection(&listening);
    ASSERT_EQ(Communication::Use(accepted, &made), 0);
    *server = static_cast<MXPipe*>(made);
  }
};

#endif
