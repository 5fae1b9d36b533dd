// ZrCommunication: the base of the objects that exchange request, reply and
// event jobs over one transport pipe, on the client and on the server. It
// makes jobs on the calling thread's logical pipe, sends them through the
// optional channel cipher, waits for replies while handing event jobs that
// arrive meanwhile to its event handler, and frees them.
// ZrClientServerComm adds the database-management operations that the
// client and server communications supply.
#ifndef ZRCOMMUNICATION_H
#define ZRCOMMUNICATION_H

#include <cstdint>

#include "communication.h"
#include "zrstring.h"
#include "zrthread.h"
#include "zrzarncomjob.h"

class Communication;
class Condition;
class ZrActionCallback;
class ZrBase;
class ZrExceptionCallback;
class ZrReplicatorTargetInterface;
class ZrClientId;
class ZrCommJob;
class ZrConfig;
class ZrEventDispatcher;
class ZrLockFileInfo;
class ZrParameterSet;
class ZrProcess;
class ZrReplicatorDesc;
class ZrRestoreDesc;
class ZrSecurity;
class ZrTypeMgr;

namespace zrcomm {
constexpr uint16_t kProtocolVersion = 2390;  // 0x956, what this library announces
constexpr uint16_t kSecondVersion = 0;       // the second protocol value of this build
constexpr uint32_t kHeaderSize = 40;
// The cipher produced more bytes in place than it was given.
constexpr int kEncryptionFault = -2642;  // "Encryption implementation does not work correctly."
constexpr int kEmptyPacket = -2505;      // PollJob found nothing
// Roles.
constexpr int kRoleBase = 0;
constexpr int kRoleClient = 1;
constexpr int kRoleServer = 2;
// The async argument of NewJob: a reply is awaited; none is, and the
// transport deletes the job once sent; none is, but the sender waits until
// the job left this process (it is written to the link), so that it reaches
// the peer should this process end at once.
constexpr uint32_t kAwaitsReply = 0;
constexpr uint32_t kNoReply = 1;
constexpr uint32_t kNoReplyWritten = 2;
}  // namespace zrcomm

class ZrCommunication : public ZrCommUser, public ZrCommPartner {
 public:
  ZrCommunication(ZrTypeMgr* typeMgr, ZrBase* base);
  ZrCommunication(const ZrCommunication&) = delete;
  ZrCommunication& operator=(const ZrCommunication&) = delete;

  // ---- Virtual operations in slot order.
  // Placeholders of the transport user's operations: an assertion, 0.
  int FlushAllPipes() override;
  int HandleEvent() override;
  // Deletes the secure-communication endpoint first.
  ~ZrCommunication() override;
  virtual int ReceiveReply(ZrZarnComJob*& codec, uint16_t* pipeId) = 0;
  // The job's return code (sign-extended); the pointer becomes null.
  virtual int FreeJob(ZrZarnComJob*& codec);
  // A request job in state ZrCS_WRITE on the thread's pipe of this
  // communication (or the pipe id given); -2501 without a pipe.
  virtual int NewJob(ZrZarnComJob*& codec, uint32_t* pipeId, uint32_t secondId, uint32_t async);
  // A reply job on the pipe of the request, which stays the caller's to
  // free; -2501 without a pipe.
  virtual int NewReplyJob(ZrZarnComJob* request, ZrZarnComJob*& codec);
  // Both free the caller's job and clear its pointer whatever the result.
  virtual int SendJob(ZrZarnComJob*& codec, int16_t ret, int unused = 0);
  virtual int SendReply(ZrZarnComJob*& codec, int16_t ret, int unused = 0);
  virtual int FindRegistration(uint32_t objRid, class ZrComReg*& service) = 0;
  virtual int GetRegistration(uint16_t kind, const ZrString& name, uint32_t& number) = 0;
  uint16_t ServerVersion() override = 0;
  virtual uint16_t SecondVersion() = 0;
  // The local host name, "unknown_host" when it cannot be found.
  virtual int GetHostname(char* buffer, int size);
  virtual int ReservedOperation() = 0;

  // ---- Other operations.
  ZrBase* GetBase() override { return base_; }
  // Takes a job that has arrived on the pipe without waiting; -2505 when
  // none has.
  int PollJob(ZrZarnComJob*& codec, uint16_t* pipeId);
  // With a non-zero id it becomes the calling thread's last job id on this
  // communication; the address of that value.
  uint32_t* LastID(uint32_t id);
  // Nothing when timeout is -1; else the socket's keep-alive (useOS) or the
  // pipe's properties 5, 6 and 4.
  int SetKeepAlive(int32_t interval, int32_t timeout, int useOS);
  int GetKeepAlive(int32_t& interval, int32_t& timeout);
  bool IsConnected();

  // Also changes the database id of the thread's current job.
  void SetDatabaseId(int16_t id);
  int16_t GetDatabaseId() const { return databaseId_; }
  void SetCheckSums(uint16_t on) { checkSums_ = on; }
  uint16_t GetCheckSums() const { return checkSums_; }
  // The endpoint is owned from here on (null ends secure communication).
  void SetSecurity(ZrSecurity* security);
  ZrSecurity* GetSecurity() const { return security_; }
  void SetEventHandler(ZrEventDispatcher* handler) { eventHandler_ = handler; }
  ZrEventDispatcher* GetEventHandler() const { return eventHandler_; }
  // The pipe is not owned; its user becomes this communication.
  void SetPipe(Communication* pipe);
  Communication* GetPipe() const { return pipe_; }
  ZrTypeMgr* GetTypeMgr() const { return typeMgr_; }
  int GetRole() const { return role_; }

  // The calling thread's current job (the one it made or received last).
  static ZrCommJob* CurrentJob();
  // Replaces the thread's current job without freeing it; the previous.
  static ZrCommJob* ExchangeCurrentJob(ZrCommJob* job);
  // The calling thread's completion condition.
  static Condition* ThreadCondition();

  // Channel cipher over the body: encrypting (1) or decrypting (0). Inline:
  // every request and reply asks, and most channels have no cipher.
  int Crypt(ZrCommJob* job, int encrypt) { return security_ != nullptr ? CryptWith(job, encrypt) : 0; }

 protected:
  // A job made to receive on the pipe id, the thread's current job.
  int NewReceiveJob(ZrZarnComJob*& codec, uint32_t pipeId, uint32_t secondId);
  int Send(ZrZarnComJob*& codec, int16_t ret, bool request);
  bool PipeAlive();
  // Crypt on a channel with a security object.
  int CryptWith(ZrCommJob* job, int encrypt);
  // The thread's last job id on this communication, unless it is the
  // asynchronous one.
  void RememberId(uint32_t id);
  // The same into the slot LastID gave for this communication on this
  // thread (slots stay where they are), without looking it up again.
  void RememberIdIn(uint32_t* slot, uint32_t id);
  // Records a communication error as the session's last error.
  void RecordError(int code, bool onlyInSession);

  ZrTypeMgr* typeMgr_;
  ZrBase* base_;
  uint32_t headerSize_ = zrcomm::kHeaderSize;
  int16_t databaseId_ = -1;
  uint16_t checkSums_ = 0;
  ZrSecurity* security_ = nullptr;
  ZrEventDispatcher* eventHandler_ = nullptr;
  Communication* pipe_ = nullptr;
  int role_ = zrcomm::kRoleBase;
  // Tells this communication apart in the threads' last job ids.
  const uint64_t serial_;
};

class ZrClientServerComm : public ZrCommunication {
 public:
  ZrClientServerComm(ZrTypeMgr* typeMgr, ZrBase* base);
  ~ZrClientServerComm() override;

  // The client's wait for the reply on the pipe id; event jobs (class 3)
  // that arrive first go to the event handler.
  int ReceiveReply(ZrZarnComJob*& codec, uint16_t* pipeId) override;

  // Placeholders: an assertion and -1, unless told otherwise.
  virtual int Connect(const ZrString& clientName, const ZrString& host, const ZrString& service,
                      const ZrString& protocol, int32_t timeOut, uint16_t checkSums);
  virtual int OpenDatabase(const ZrString& name, int16_t& databaseId, unsigned short openMode,
                           const ZrString& physicalName, uint32_t requestFlags, unsigned short runningMode,
                           const ZrString* dictionaryName, const ZrParameterSet* parameters);
  virtual int CloseDatabase(int16_t databaseId);
  virtual int DeleteDatabase(const ZrString& name, const ZrParameterSet* parameters);
  virtual int ConvertDatabase(const ZrString& name, const ZrParameterSet* parameters);
  virtual int RecoverDatabase(const ZrString& name, const ZrParameterSet* parameters);
  virtual int DefragmentDatabase(const ZrString& name, const ZrParameterSet* parameters);
  virtual int ReorgDatabase(const ZrString& name, const ZrParameterSet* parameters);
  virtual int UpdateDatabase(const ZrString& name, const ZrParameterSet* parameters);
  virtual int ReIndexDatabase(const ZrString& name, const ZrParameterSet* parameters);
  virtual int VersAllDatabase(const ZrString& name, const ZrParameterSet* parameters);
  virtual int CopyDatabase(const ZrString& name, const ZrString& target, const ZrParameterSet* parameters);
  virtual int MapDatabaseName(const ZrString& logical, ZrString& physical);
  virtual int ExternalBackup(const ZrString& name, const ZrString& directory, const ZrString& file,
                             unsigned short mode);
  virtual unsigned short IsZARNFile(const ZrString& physicalName);
  virtual int GetLFInfo(const ZrString& physicalName, unsigned short dictionary, ZrLockFileInfo& info);
  virtual int RemoveLF(const ZrString& physicalName, unsigned short dictionary);
  virtual int GetNumClients(int& count);
  virtual int GetClientName(ZrString& name, ZrClientId& id, short index);
  virtual int AdjustServerThreads(short change);
  // A reference to an empty process pointer here.
  virtual ZrProcess*& GetCurrentProcess();
  // -2998 without an assertion here.
  virtual int GetServerConfiguration(ZrConfig* config);
  virtual int SetServerConfiguration(const ZrConfig* config);
  virtual int DatabaseProperties(uint32_t request, char type, const ZrParameterSet* in, ZrParameterSet*& out);
  virtual int ForceNoRecovery(const ZrString& name);
  virtual int RestoreBackup(const ZrString& name, ZrRestoreDesc* description);
  virtual int ForceDisableReplication(const ZrString& name);
  virtual int CreateReplica(ZrBase* base, ZrReplicatorDesc* description, const ZrParameterSet* parameters,
                            ZrActionCallback* progress, ZrExceptionCallback* messages,
                            ZrReplicatorTargetInterface* target);
  // 0 here.
  virtual int IsSecureCommunicationStarted();
  virtual int StartSecureCommunication(const ZrString& module, const ZrString& type,
                                       const ZrParameterSet* parameters);
  virtual int EndSecureCommunication();
};

// The client's asynchronous watcher: a thread "ZrClientAsynWatcher" of the
// thread group "Client" that waits for jobs on the pipe's asynchronous
// identifier and hands each to the communication's event handler. When the
// wait fails the loop ends, and a negative last error of a connected or
// open session goes to the session's callback hub. Deleting the watcher
// waits for its end.
class ZrClientAsynWatcher : public ZrThread {
 public:
  explicit ZrClientAsynWatcher(ZrClientServerComm* communication);
  ~ZrClientAsynWatcher() override;
  void Init(void* argument) override;
  void* Work(void* argument) override;
  // Frees the thread's current job.
  void Cleanup(void* argument) override;
  // True on a watcher's thread.
  static bool IsWatcherThread();

 private:
  ZrClientServerComm* communication_;
};

// The transport's time-out callback of a client pipe: -2510 to the Error
// operation of the session's callback hub; the answers 2 to 5 give 1 (abort
// the waiting jobs), any other answer and a session without hub 0.
int ZrClientTimeoutHandler(Communication* pipe, int direction);

#endif
