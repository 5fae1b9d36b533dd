// The threads of the multiplexed pipes: per pipe a sender that cuts the
// queued jobs into blocks and writes them interleaved, and a receiver that
// reads blocks and puts the jobs together again; per process one keep-alive
// thread that pings idle pipes and closes silent ones. Also the pipe table
// that the keep-alive thread walks.
#ifndef PIPETHREADS_H
#define PIPETHREADS_H

#include <atomic>
#include <cstdint>

#include "zrlinkedlist.h"
#include "zrthread.h"

class CommJob;
class Condition;
class MXPipe;
class ZrCritSect;
class ZrResourceWatcher;
class ZrTimer;

// Cuts jobs into blocks and writes them to the pipe's connection. The pipe
// owns one; its sender thread and a caller writing its own job (a blocking
// send of one block while the sender has nothing to do) use it in turn,
// each under the pipe's write lock, so blocks never mix on the wire and
// their sequence numbers stay in order.
class BlockWriter {
 public:
  explicit BlockWriter(MXPipe* pipe) : pipe_(pipe) {}
  ~BlockWriter() { delete[] buffer_; }
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Takes the block limits and makes the buffer (the sender, as it starts);
  // false without memory.
  bool Prepare(int32_t physical);
  bool Ready() const { return ready_.load(std::memory_order_acquire); }
  // Whether a job of `size` bytes goes out in one block.
  bool FitsOneBlock(int32_t size) const;
  // One block of the job's data from `position`, which moves past the
  // payload written. A caller writing its own job (`own`) gives the block
  // up with -2510 when the send time-out aborts the queued jobs, as its job
  // would have been aborted in the queue. `tracing` holds the trace bits
  // the caller read for this send.
  int WriteDataBlock(const CommJob& job, uint32_t& position, uint32_t tracing, bool own = false);
  int WritePing();

 private:
  // `tracing` as WriteDataBlock takes it.
  int WriteFully(const unsigned char* data, int32_t count, bool own, uint32_t tracing);

  MXPipe* pipe_;
  unsigned char* buffer_ = nullptr;
  std::atomic<bool> ready_{false};
  uint32_t blockCount_ = 0;
  int32_t extended_ = 0;
  int32_t minimum_ = 128;
  int32_t maximum_ = 0x3F00;
  int32_t physical_ = 0;
};

class ZrSender : public ZrThread {
 public:
  ZrSender(MXPipe* pipe, const char* description);
  ~ZrSender() override;
  void* Work(void* argument) override;
  void Init(void* argument) override;
  void Cleanup(void* argument) override;

  // Takes the queued jobs beyond the active list into internal jobs; under
  // "sendCS".
  int Refill(CommJob*& current);
  // The current job is written whole: it leaves both lists and its caller
  // is told; -1 when the send queue is out of step with the active list.
  int JobSent(CommJob*& current);

 private:
  // One block under the pipe's write lock.
  int WriteDataBlock(CommJob* job);
  int WritePing();
  void Next(CommJob*& current);

  MXPipe* pipe_;
  ZrLinkedList* active_ = nullptr;
  ZrLinkedList* free_ = nullptr;
};

class ZrReceiver : public ZrThread {
 public:
  ZrReceiver(MXPipe* pipe, const char* description);
  ~ZrReceiver() override;
  void* Work(void* argument) override;
  void Init(void* argument) override;
  void Cleanup(void* argument) override;

  // Exactly `count` bytes: first those read ahead, then from the connection.
  int ReadFully(unsigned char* buffer, int32_t count);
  // Partly received jobs go to state 4, waiting receives end with -2510.
  void TimeoutAllJobs();
  // A caller holding the pipe's reading turn reads blocks on its own
  // thread: 0 once its job is no longer running; 1 when nothing arrived
  // for a while or the pipe is no longer connected (the receiver reads on);
  // -1 when the reading failed as the receiver's does when it ends. The
  // data blocks it reads are traced under `tracing`, the bits that the
  // caller's receive read.
  int ReadFor(CommJob* job, uint32_t tracing);
  // The job of the last ReadFor was delivered by it without a signal.
  bool ReadForFinishedUnsignalled() const { return readForUnsignalled_; }
  // Bytes read ahead, or jobs partly received.
  bool HasPending() const { return aheadStart_ < aheadEnd_ || partJobs_->First() != nullptr; }

 private:
  // 0 to go on with the next block, else the receiver ends.
  int OpeningWord();
  int ReceiveBlock();
  // `first` holds the block's first part (the minimum block size).
  int ReceiveData(const struct BlockHeader& header, int headerLength, const unsigned char* first);
  int SkipBytes(uint32_t count);
  CommJob* FindPartJob(const struct BlockHeader& header);
  // Up to `count` bytes of those read ahead; how many.
  int32_t TakeAhead(unsigned char* buffer, int32_t count);

  MXPipe* pipe_;
  unsigned char* buffer_ = nullptr;
  int32_t bufferSize_ = 0;
  // Bytes read past what was wanted: [aheadStart_, aheadEnd_) of ahead_;
  // no reading ahead while aheadSize_ is 0.
  unsigned char* ahead_ = nullptr;
  int32_t aheadSize_ = 0;
  int32_t aheadStart_ = 0;
  int32_t aheadEnd_ = 0;
  ZrLinkedList* partJobs_ = nullptr;
  // A received job whose data a waiter took, kept with its empty file for
  // the next job; whoever holds the reading turn uses it.
  CommJob* spare_ = nullptr;
  uint32_t previous_ = 0;
  int32_t extended_ = 0;
  int32_t minimum_ = 128;
  int32_t maximum_ = 0x3F00;
  int32_t physical_ = 0;
  // The job identifier of the waiter that took the last complete job, -1
  // for none; whoever holds the reading turn sets it.
  int64_t lastTaker_ = -1;
  bool callerReading_ = false;  // a caller reads on its own thread
  uint32_t callerTracing_ = 0;  // the trace bits of that caller's receive
  // The job the caller reads for, and whether its delivery went unsignalled
  // (both the caller's own, while it holds the turn).
  const CommJob* readingFor_ = nullptr;
  bool readForUnsignalled_ = false;
  bool canOffer_ = false;       // the socket can wait for input with a limit

  friend struct PipeTestAccess;
};

class ZrKeepAliveThread : public ZrThread {
 public:
  // `wake` is the transport's "KeepAliveCond" (not owned: it outlives the
  // thread, which deletes itself when it ends).
  ZrKeepAliveThread(ZrResourceWatcher* watcher, Condition* wake);
  ~ZrKeepAliveThread() override;
  void* Work(void* argument) override;
  void Init(void* argument) override;
  void Cleanup(void* argument) override;

  std::atomic<int16_t> stop{0};

 private:
  Condition* wake_;
  ZrTimer* timer_;
};

// ---- The transport's process-wide state, kept by communication.cpp.
ZrCritSect* AllMXPipes();
MXPipe** PipeTable();
// Wakes the keep-alive thread (a pipe's keep-alive switch went on).
void WakeKeepAlive();

#endif
