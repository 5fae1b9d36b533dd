// The receiver of a database's change stream: the agent interface that
// backup, replication and trace agents implement (and the inlets of a
// replica or restore), the backup and versioning interfaces, the agents'
// quality-of-service flags with the static rules that apply them to an
// error, and the multiplexer through which the replicator switch talks to
// every loaded agent of its database.
#ifndef ZRREPLINT_H
#define ZRREPLINT_H

#include <cstdint>

#include "zrdate.h"
#include "zrobjid.h"
#include "zrstring.h"

class MemFile;
class ZrDBIdxDescList;
class ZrIndexDataStream;
class ZrInlet;
class ZrParameterSet;
class ZrReplicatorDesc;
class ZrReplicatorSwitch;
class ZrRestoreDesc;
class ZrBase;
class ZrTransaction;
class ZrTransactionChangeSet;

// Quality-of-service flags of an agent's descriptor.
const uint32_t ZR_QOS_IGNORE_OPEN = 0x1;           // errors while the agent is opened
const uint32_t ZR_QOS_IGNORE_ORDER = 0x2;          // order errors (-2654)
const uint32_t ZR_QOS_IGNORE_RESOURCE = 0x4;       // missing resources (-2655, disk full -2034)
const uint32_t ZR_QOS_IGNORE_ALL = 0x8;            // every other error
const uint32_t ZR_QOS_LOW_BITS = 0xFFFF;
const uint32_t ZR_QOS_DEFAULT_RECONNECT = 0x10000; // the replica is the database's reconnect target
const uint32_t ZR_QOS_NO_REOPEN = 0x20000;         // forbids ZR_QOS_REOPEN
const uint32_t ZR_QOS_REINITIALISED = 0x80000;     // on the descriptor of a re-initialisation
const uint32_t ZR_QOS_CLOSE = 0x1000000;           // close the agent on an error not ignored
const uint32_t ZR_QOS_DISABLE = 0x2000000;         // disable it permanently
const uint32_t ZR_QOS_CLOSE_OPENING = 0x4000000;   // with ZR_QOS_CLOSE: also while opening
const uint32_t ZR_QOS_REOPEN = 0x8000000;          // ignore now, re-open at the end of the transaction
const uint32_t ZR_QOS_DISCARD = 0x40000000;        // discard the agent when re-initialisation fails
const uint32_t ZR_QOS_DISABLED = 0x80000000;       // the agent is disabled

// Codes of the replication core.
const int ZR_REPL_ORDER_ERROR = -2654;
const int ZR_REPL_RESOURCE_ERROR = -2655;
const int ZR_REPL_AGENT_FAILED = -2665;
const int ZR_REPL_DISK_FULL = -2034;
const int ZR_REPL_REPLICATING = -2650;
const int ZR_REPL_NOT_ALLOWED = -2993;
const int ZR_REPL_DEFAULT_RECONNECT_CHANGED = 2682;

class ZrReplicatorInterface {
 public:
  ZrReplicatorInterface() = default;
  // 0
  virtual ~ZrReplicatorInterface();
  // 1: with null deletes this object inside the module that made it; with
  // an object nothing is to be done (0).
  virtual int CallDestructor(void* object);
  // 2: null here.
  virtual class ZrBackupInterface* cast2ZrBackupInterface();
  // 3: opens the agent. Mode bits: 0x1 switched on now, 0x2 and 0x4 of the
  // add type, 0x40000000 opened only to be disabled, 0x80000000 recovery
  // of the replica enabled.
  virtual int Init(ZrReplicatorSwitch* replicatorSwitch, ZrReplicatorDesc* descriptor, uint32_t tid, uint32_t sid,
                   const ZrDateTime& creation, const ZrDateTime& modification, uint32_t mode, uint32_t flags) = 0;
  virtual int Deinit() = 0;                                         // 4
  virtual int Reinit(ZrReplicatorDesc* descriptor) = 0;             // 5
  virtual int Started(uint32_t tid, uint32_t sid) = 0;              // 6
  virtual int StartCommitting(uint32_t tid, uint32_t sid) = 0;      // 7
  virtual int Committed(uint32_t tid, uint32_t sid) = 0;            // 8
  virtual int Aborted(uint32_t tid, uint32_t sid) = 0;              // 9
  virtual int StoreBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, MemFile* image, uint32_t length) = 0;  // 10
  virtual int DeleteBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, int depthMode) = 0;                  // 11
  virtual int IndexMember(uint32_t tid, uint32_t sid, const ZrRef& ref, const ZrString& indexName,
                          ZrIndexDataStream* keys, ZrIndexDataStream* data) = 0;                             // 12
  virtual int UnIndexMember(uint32_t tid, uint32_t sid, const ZrRef& ref, const ZrString& indexName,
                            ZrIndexDataStream* data) = 0;                                                    // 13
  virtual int RepairUpdate(uint32_t tid, uint32_t sid, const ZrRef& ref, MemFile* image, uint32_t length) = 0; // 14
  virtual int RepairDelete(uint32_t tid, uint32_t sid, const ZrRef& ref) = 0;                                 // 15
  virtual int UpdateDBIdxDescList(uint32_t tid, uint32_t sid, ZrDBIdxDescList* list, uint32_t options) = 0;   // 16
  virtual int SetFirstUserSurr(uint32_t tid, uint32_t sid, const ZrObjId& id) = 0;                            // 17
  virtual int StoreInternalRecord(uint32_t tid, uint32_t sid, uint16_t recordType, MemFile* image,
                                  uint32_t length) = 0;                                                      // 18
  virtual int SetModifyStamp(uint32_t tid, uint32_t sid, const ZrDateTime& time) = 0;                         // 19
  // 20: -2999.
  virtual int GetModifyStamp(uint32_t& tid, uint32_t& sid, ZrDateTime& time);
  // 21: -2999.
  virtual int SwitchBackup(ZrString& newName, ZrString& secondName, uint32_t& number);
  // 22: 0.
  virtual int GetUserState(ZrReplicatorDesc* descriptor, ZrParameterSet* parameters);
  // 23, 24: 0.
  virtual int DisablePermanent(ZrReplicatorDesc* descriptor);
  virtual int DisablePermanent();

  // Whether the QoS flags absorb an error. `kind` 0: an error of the running
  // stream; else the one QoS bit that may absorb it (1 while opening). An
  // error of 0 or more comes back unchanged; an absorbed one gives 0 with the
  // absorbing flag in `reason`; one that stands comes back with reason 0.
  static int handleErrQos(int error, uint32_t qos, uint32_t kind, uint32_t& reason);
  // For an error that stands: disable permanently (0x2000000, not while
  // opening) or close (0x1000000, while opening only with 0x4000000); the
  // result is then 0 and the reason grows by what was done.
  static int handleDisableQos(int error, uint32_t qos, uint32_t kind, uint32_t& reason, int& disable,
                              int& disablePermanently);

 private:
  ZrReplicatorInterface(const ZrReplicatorInterface&) = delete;
  ZrReplicatorInterface& operator=(const ZrReplicatorInterface&) = delete;
};

class ZrBackupInterface : public ZrReplicatorInterface {
 public:
  ~ZrBackupInterface() override;
  ZrBackupInterface* cast2ZrBackupInterface() override { return this; }
  int SwitchBackup(ZrString& newName, ZrString& secondName, uint32_t& number) override = 0;
  // Replays the agent's backup files into the inlet.
  virtual int RestoreBackup(ZrRestoreDesc* description, ZrInlet* inlet) = 0;
};

// The interfaces of online versioning; the replica manager module
// implements their operations.
class ZrVersionTransactionInterface {
 public:
  ZrVersionTransactionInterface() = default;
  virtual ~ZrVersionTransactionInterface();
  // Converts the changes of one replayed transaction inside `transaction`.
  virtual int VersionTransaction(ZrTransactionChangeSet* changes, ZrTransaction* transaction) = 0;
};

class ZrVersionDatabaseInterface {
 public:
  ZrVersionDatabaseInterface() = default;
  virtual ~ZrVersionDatabaseInterface();
  // Converts the database inside `transaction`.
  virtual int VersionDatabase(ZrBase* base, ZrTransaction* transaction) = 0;
};

// What a versioning module's "OnlineVersioningFactory" makes.
class ZrOnlineVersioningInterface {
 public:
  ZrOnlineVersioningInterface() = default;
  virtual ~ZrOnlineVersioningInterface();
  // May fill the parameter set ("noImplicitLoading" only).
  virtual int Init(ZrParameterSet& parameters, const ZrString& databaseName) = 0;
  virtual ZrVersionDatabaseInterface* GetVersionDatabase(int& result) = 0;
  virtual int ReleaseVersionDatabase(ZrVersionDatabaseInterface* versioner) = 0;
  virtual ZrVersionTransactionInterface* GetVersionTransaction(int& result) = 0;
  virtual int ReleaseVersionTransaction(ZrVersionTransactionInterface* versioner) = 0;
  virtual int Terminate() = 0;
};

// One agent of the multiplexer.
struct ZrRpMpxTable {
  static constexpr uint32_t kActive = 0x1;
  static constexpr uint32_t kReported = 0x2;  // an ignored error was reported
  static constexpr uint32_t kRemoved = 0x4;   // the slot is free
  static constexpr uint32_t kFailed = 0x8;    // failed in the running transaction
  static constexpr uint32_t kReopen = 0x10;   // waits to be re-opened

  ZrReplicatorDesc* descriptor = nullptr;  // private copy, owned
  ZrReplicatorInterface* agent = nullptr;  // owned, freed by CallDestructor(null)
  uint32_t flags = kActive;
};

// Forwards every call to the active agents, from the last entry to the
// first, and applies each agent's quality of service to its errors.
class ZrReplAgentMultiplexer : public ZrReplicatorInterface {
 public:
  static constexpr uint32_t kSomeReopen = 0x10;  // some entry waits to be re-opened
  static constexpr const char* kCaller = "ZrReplAgentMultiplexer::handleErr";

  explicit ZrReplAgentMultiplexer(ZrReplicatorSwitch* replicatorSwitch);
  ~ZrReplAgentMultiplexer() override;

  // One entry per configured descriptor (only while there are none).
  int Init(ZrReplicatorSwitch* replicatorSwitch, ZrReplicatorDesc* descriptor, uint32_t tid, uint32_t sid,
           const ZrDateTime& creation, const ZrDateTime& modification, uint32_t mode, uint32_t flags) override;
  int Deinit() override;
  // -2993.
  int Reinit(ZrReplicatorDesc* descriptor) override;
  int Started(uint32_t tid, uint32_t sid) override;
  // -2665 after an entry failed in the transaction.
  int StartCommitting(uint32_t tid, uint32_t sid) override;
  int Committed(uint32_t tid, uint32_t sid) override;
  int Aborted(uint32_t tid, uint32_t sid) override;
  int StoreBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, MemFile* image, uint32_t length) override;
  int DeleteBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, int depthMode) override;
  int IndexMember(uint32_t tid, uint32_t sid, const ZrRef& ref, const ZrString& indexName, ZrIndexDataStream* keys,
                  ZrIndexDataStream* data) override;
  int UnIndexMember(uint32_t tid, uint32_t sid, const ZrRef& ref, const ZrString& indexName,
                    ZrIndexDataStream* data) override;
  int RepairUpdate(uint32_t tid, uint32_t sid, const ZrRef& ref, MemFile* image, uint32_t length) override;
  int RepairDelete(uint32_t tid, uint32_t sid, const ZrRef& ref) override;
  // Never fails.
  int UpdateDBIdxDescList(uint32_t tid, uint32_t sid, ZrDBIdxDescList* list, uint32_t options) override;
  int SetFirstUserSurr(uint32_t tid, uint32_t sid, const ZrObjId& id) override;
  int StoreInternalRecord(uint32_t tid, uint32_t sid, uint16_t recordType, MemFile* image, uint32_t length) override;
  int SetModifyStamp(uint32_t tid, uint32_t sid, const ZrDateTime& time) override;
  // The first active backup agent from the end; 0 without one.
  int SwitchBackup(ZrString& newName, ZrString& secondName, uint32_t& number) override;

  // ---- Entries.
  int IsEntryActive(int index) const;
  ZrReplicatorInterface* GetEntryAgent(int index) const;
  int HasActiveEntry() const;
  int GetEntryCount() const { return count_; }
  const ZrRpMpxTable* GetEntry(int index) const;
  uint32_t GetFlags() const { return flags_; }
  // Takes the descriptor and the agent over; the index of the entry.
  int AddEntry(ZrReplicatorDesc* descriptor, ZrReplicatorInterface* agent);
  // -2002 with index -1 when no entry has it.
  int FindEntry(uint32_t agentId, int& index) const;
  int FindEntryByNames(const ZrString& baseName, const ZrString& serverName, int& index) const;
  // 1 when the entry had no agent, else 0.
  int CloseEntry(int index, int disable);
  int RemoveEntry(int index, int disable);
  int DisableEntry(int index);
  // -2993 without an agent. The agent's re-initialisation works on
  // `descriptor` itself: what it changes there (its buffering and
  // synchronisation bits, the discard bit of a failed start of buffering)
  // is what the entry and the caller keep.
  int ReinitEntry(int index, ZrReplicatorDesc& descriptor);
  // The end of a transaction: the entries waiting to be re-opened go to the
  // switch's ModReplicationAgent.
  int ReopenAgents();

  // Error handling of one agent error (steps 1 to 7).
  int HandleError(uint32_t tid, uint32_t sid, int error, int index, int opening);

 protected:
  // The configured descriptors and the agent factory (the agent
  // configuration layer): none here.
  virtual int GetDirectoryCount() { return 0; }
  virtual ZrReplicatorDesc* GetDirectoryDescriptor(int) { return nullptr; }
  virtual ZrReplicatorInterface* CreateAgent(const ZrString& agentName, int& result);
  // Updates the directory's copy of a descriptor, and writes the directory
  // when `write` is set: nothing to do without a directory, 0.
  virtual int UpdateDirectory(const ZrReplicatorDesc& descriptor, int write);

 private:
  template <typename Call>
  int Forward(uint32_t tid, uint32_t sid, Call call);
  ZrRpMpxTable* Slot(int index) const;
  void DispatchEvent(uint32_t tid, uint32_t sid, int error, uint32_t reason, const ZrRpMpxTable& entry);

  ZrReplicatorSwitch* switch_;
  ZrRpMpxTable* entries_ = nullptr;  // owned
  int count_ = 0;
  uint32_t flags_ = 0;
};

#endif
