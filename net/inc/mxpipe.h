// The multiplexed pipe: a communication over one connection with one
// sender and one receiver thread, so that many jobs of one partner travel
// at once, block by block, matched by their two identifiers. Beside it the
// block header codec (host form to and from the wire form of netformat.h)
// and the keep-alive close mode of the process.
#ifndef MXPIPE_H
#define MXPIPE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "communication.h"
#include "netformat.h"

class BlockWriter;
class CommJobList;
class Condition;
class ZrCritSect;
class ZrReceiver;
class ZrSender;

// A block header in host form; the magic stays in wire form.
struct BlockHeader {
  uint32_t magic = 0;
  uint32_t jobId = 0;
  uint32_t secondId = 0;
  uint32_t totalSize = 0;
  uint32_t sequence = 0;
  uint32_t position = 0;
  uint16_t length = 0;
  uint8_t command = 0;
  uint8_t extra = 0;
};

// What a close time-out of the keep-alive thread does.
enum KeepAliveCloseMode : int32_t {
  kKeepAliveSwitchOff = 0,        // the pipe's keep-alive switch goes off, the pipe stays open
  kKeepAliveCloseUnlessDebugged = 1,  // close, unless a debugger is attached (then as 0)
  kKeepAliveClose = 2,            // the pipe is closed
};
void SetKeepAliveCloseMode(int32_t mode);
int32_t GetKeepAliveCloseMode();

class MXPipe : public Communication {
 public:
  // Who closes a pipe (MarkAsClosed).
  enum Closer : int { kBySender = 0, kByReceiver = 1, kByUser = 2, kByKeepAlive = 3 };
  static const int32_t kMinimumBlock = 128;
  static const int32_t kMaximumBlock = 0x3F00;
  static const int32_t kLargestBlock = 0xFF00;

  // Writes the header's wire form into `buffer` (28 bytes for the extended
  // magic, 24 for the plain one) and returns its length; 0 and nothing
  // written for any other magic.
  static int EncodeBlockHeader(const BlockHeader& header, unsigned char* buffer);
  // Reads a header from the first 28 bytes of `buffer` (24 suffice for a
  // plain one): 28 or 24, or 0 for a foreign magic. A plain header has
  // length, command and extra count 0.
  static int DecodeBlockHeader(const unsigned char* buffer, BlockHeader& header);

  // Makes a pipe over `connection` (owned from now on): with threads, its
  // lists, locks and sender and receiver; *error gets 0 or the failure.
  // The thread priority comes from the configuration: with a server name
  // (client side) under servers\<server name> or servers\<host>.
  MXPipe(Connection* connection, int32_t client, bool withThreads, const char* host,
         const char* serverName, int replication, int* error);
  ~MXPipe() override;

  int Release() override;
  int IsConnected() override;
  int Send(CommJob* job, int blocking) override;
  int Receive(CommJob* job, int blocking) override;
  int HasBeenReceived(uint32_t jobId, uint32_t secondId, int* flag) override;
  int ForceClose() override;
  int HandleNetworkInput() override;
  int SetProperty(int number, void* data, int32_t value) override;
  int GetProperty(int number, void* data, int32_t* value) override;
  uint32_t NextID() override;
  // Inline, so that the pipe's own checks of the asynchronous id make no
  // call.
  uint32_t AsyncID() final { return kAsyncId; }

  void MarkAsClosed(int who);
  // Minimum raised to 128, maximum cut to 0xFF00 and raised to the minimum.
  void GetBlockLimits(int32_t* minimum, int32_t* maximum, int32_t* extended);
  // One check of the keep-alive thread after `elapsed` milliseconds (-1:
  // woken without time-out); *interval is when this pipe wants its next
  // check, -1 for none. 0.
  int KeepAliveCheck(uint32_t elapsed, int32_t* interval);

  // ---- For the pipe's threads and the pipe table.
  CommJobList* ReceiveList() const { return receiveList_; }
  CommJobList* SendQueue() const { return sendQueue_; }
  ZrCritSect* ReadCS() const { return readCS_; }
  ZrCritSect* SendCS() const { return sendCS_; }
  Condition* JobsCond() const { return jobsCond_; }
  // Blocks reach the connection under the write lock only.
  std::mutex& WriteLock() { return writeLock_; }
  BlockWriter* Writer() const { return writer_; }
  // Aborts every queued job with -2510 (the send time-out's answer).
  void AbortQueuedJobs();
  bool HasThreads() const { return withThreads_; }
  void SetReferenceCount(int32_t count) { referenceCount_ = count; }
  // The destructor leaves the connection to the caller.
  void KeepConnection() { keepConnection_ = true; }
  // A pipe without threads is connected as soon as it is made.
  void ForceConnectedState() { state_ = kConnected; }
  void CountSentBlock() { ++sentBlocks_; }
  void CountReceivedBlock() { ++receivedBlocks_; }
  // No data block was written since the keep-alive thread last looked.
  bool NothingSentSinceCheck() const { return sentBlocks_.load() == sentSeen_.load(); }
  // Calls the time-out handler: 1 asks to abort the waiting jobs.
  int TimedOut(int direction);

  // ---- The reading turn. The receiver thread reads the connection, but
  // a caller that waits in a blocking Receive for a job of its own reads it
  // itself while the turn is free, and is so woken by the reply's arrival
  // instead of by the receiver after it.
  // The receiver before each block: waits until the turn is its own; false
  // when a caller's reading failed (the receiver ends, closing the pipe).
  bool AwaitReceiverTurn();
  // The receiver after a block whose job a waiter with job identifier
  // `takerId` took: leaves the turn free for a moment while no other caller
  // waits, so that the taker, coming back for its next job, reads it itself.
  void OfferTurn(int64_t takerId);

 private:
  void ReadPriority(const char* host, const char* serverName, int replication);
  int StartThreads();
  void AbortAllLists();
  // A blocking send of one block written by the caller itself while the
  // sender has nothing queued; false when the sender has to take it.
  // `tracing` holds the trace bits the send took.
  bool SendDirect(CommJob* job, int* result, uint32_t tracing);
  enum Turn : int { kReceiverTurn = 0, kCallerTurn = 1, kFreeTurn = 2 };
  // Under "readCS": a caller other than `except` waits for a job that is
  // not the asynchronous one (the receiver has to read for it).
  bool OthersWaiting(const CommJob* except);
  // Under "readCS": the free turn for a caller waiting for `job`, with the
  // receiver whose reading it takes over; null when the turn is not free.
  ZrReceiver* TakeFreeTurn(const CommJob* job);
  // A caller holding the turn reads until its job is no longer running,
  // then leaves the turn free or gives it back to the receiver; says
  // whether the job has ended and whether it was signalled then. The
  // blocks it reads are traced under `tracing`, the bits its receive read.
  enum ReadEnd : int { kStillRunning = 0, kEndedSignalled = 1, kEndedUnsignalled = 2 };
  ReadEnd ReadForOwnJob(CommJob* job, ZrReceiver* receiver, uint32_t tracing);
  // Under turnLock_, for a free turn that the receiver looks at `now`:
  // until when the turn is kept for a caller, turnKept_ from the receiver's
  // first look at this free turn.
  std::chrono::steady_clock::time_point FreeTurnKeptUntil(std::chrono::steady_clock::time_point now);

  std::mutex turnLock_;  // taken after "readCS", never before it
  std::condition_variable turnWake_;
  // Changed under turnLock_, except that a caller takes a free turn by an
  // exchange without it; the receiver leaves the free state by an exchange
  // as well, so that only one of them gets it.
  std::atomic<int> turn_{kReceiverTurn};
  std::atomic<bool> readerFailed_{false};  // set under turnLock_
  // How often the turn was left free: counted before the free state is
  // stored, by the receiver under turnLock_, by the caller that holds the
  // turn without it. A caller reads no clock: the receiver times a free
  // turn from its first look at it, which the count tells from an earlier
  // one.
  std::atomic<uint32_t> turnFrees_{0};
  uint32_t seenFrees_ = 0;                           // under turnLock_
  std::chrono::steady_clock::time_point seenFree_;  // under turnLock_
  // How long a freed turn waits for a caller: one that sends its next
  // request at once finds it free; otherwise the receiver reads again once
  // this has passed since it first found the turn free (it looks at a
  // caller's turn only now and then, since the caller leaves the turn free
  // without a signal).
  std::chrono::milliseconds turnKept_{1};  // under turnLock_

  CommJobList* receiveList_ = nullptr;
  ZrCritSect* readCS_ = nullptr;
  CommJobList* sendQueue_ = nullptr;
  ZrCritSect* sendCS_ = nullptr;
  Condition* jobsCond_ = nullptr;
  std::mutex writeLock_;
  BlockWriter* writer_ = nullptr;  // used under writeLock_
  std::atomic<ZrSender*> sender_{nullptr};      // changed under "sendCS"
  std::atomic<ZrReceiver*> receiver_{nullptr};  // changed under "readCS"
  bool withThreads_;
  bool keepConnection_ = false;
  int32_t priority_ = -3;
  std::atomic<int32_t> minBlock_{kMinimumBlock};
  std::atomic<int32_t> maxBlock_{kMaximumBlock};
  std::atomic<uint16_t> keepAlive_{0};
  std::atomic<int32_t> pingInterval_{0};  // milliseconds
  std::atomic<int32_t> closeTimeout_{0};  // milliseconds
  // Kept by the keep-alive thread, counted by the pipe's threads.
  uint32_t idleSending_ = 0;
  uint32_t idleReceiving_ = 0;
  std::atomic<uint32_t> sentSeen_{0};
  uint32_t receivedSeen_ = 0;
  std::atomic<uint32_t> sentBlocks_{1};
  std::atomic<uint32_t> receivedBlocks_{1};
  std::atomic<uint16_t> flags_{0};  // bit 0: the pipe serves a dictionary (property 9)

  friend struct PipeTestAccess;
};

#endif
