// The descriptions of the replication core: which backup a restore takes
// and with which replication scenario (ZrRestoreDesc), one configured agent
// as the agent directory keeps it (ZrReplicatorDesc), the state an agent
// reports (ZrReplicatorStatus), and the replica records a replica manager
// lists (ZrReplicaInfoList). The first two store themselves into memory
// files for the client/server layer and the directory.
#ifndef ZRREPLDESC_H
#define ZRREPLDESC_H

#include <cstdint>

#include "zrparamobj.h"
#include "zrstring.h"
#include "zrvarray.h"

class MemFile;
class ZrParameterSet;

// The replication scenarios: the scenario part of a flag word (the word
// with bits 16 to 19 and 28 to 31 cleared) for the usual combinations of the
// agents' quality-of-service flags; 0x100000 marks a lazy stream, 0x200000 a
// confirmed one.
enum ZrReplicationScenario : uint32_t {
  ZrStrictDataSafety = 0,
  ZrLazyDataSafety = 0x100000,
  ZrReaderScalability = 0x10FFFF,
  ZrHighAvailability = 0x5000000,
  ZrDeferredAvailability = 0x5100000,
  ZrConfirmedDeferredAvailability = 0x5200000,
  ZrBufferedHighAvailability = 0xD000000,
  ZrBufferedConfirmedDeferredAvailability = 0xD200000
};

// The answer of GetReplicationScenario for a flag word outside the table.
const int32_t ZR_NO_REPLICATION_SCENARIO = 128000;
// The bits of a flag word that are no part of its scenario.
const uint32_t ZR_SCENARIO_IGNORED_BITS = 0xF00F0000;

// "StrictDataSafety" ... ; "Unknown" for any value outside the table.
const char* ZrReplicationScenarioName(uint32_t scenario);

class ZrRestoreDesc : public ZrParamObject {
 public:
  static const int kType = 8;

  // Empty name, log number -1 (continue at the backup agent's number),
  // scenario 0, no parameters.
  explicit ZrRestoreDesc(int32_t revision);
  ZrRestoreDesc(const ZrRestoreDesc& other);
  ZrRestoreDesc& operator=(const ZrRestoreDesc& other);
  ~ZrRestoreDesc() override;

  virtual int GetType() const { return kType; }

  void SetReplicationScenario(uint32_t scenario) { scenario_ = scenario; }
  // The scenario part of the word when it is a value of the table, else
  // ZR_NO_REPLICATION_SCENARIO.
  int32_t GetReplicationScenario() const;
  // The whole word: an agent's flags, a restore's flags (bit 1 accepts
  // backup files whose switch time goes back).
  uint32_t GetFlags() const { return scenario_; }
  void SetFlags(uint32_t flags) { scenario_ = flags; }
  const ZrString& GetName() const { return name_; }
  void SetName(const ZrString& name) { name_ = name; }
  int32_t GetLogNumber() const { return logNumber_; }
  void SetLogNumber(int32_t number) { logNumber_ = number; }
  // Null when there are none; the description keeps its own copy.
  ZrParameterSet* GetParameters() const { return parameters_; }
  int SetParameters(const ZrParameterSet* parameters);

  // Stored form, at the memory file's position, which moves behind it:
  //   scenario (32-bit), log number (32-bit), name (string), parameter
  //   count (32-bit), then per parameter its name and value (strings).
  // 32-bit values as LongStore writes them and strings as StringStore
  // writes them, in the byte order `format` names (the agent directory:
  // least significant byte first). 0, or the memory file's error.
  virtual int StoreToData(MemFile& data, unsigned char format);
  // Reads the same form; -7103 when the data end inside it, or a failure of
  // the parameter set. A count of 0 leaves the description without
  // parameters.
  virtual int LoadFromData(MemFile& data, unsigned char format);

 protected:
  ZrString name_;
  int32_t logNumber_;
  uint32_t scenario_;              // the agents' flag word for descriptors
  ZrParameterSet* parameters_;     // owned, or null
};

// One configured agent. The base's name is the replica's database name (a
// backup agent's: its backup), the base's log number the agent's current
// log file number and the base's scenario word its flags.
class ZrReplicatorDesc : public ZrRestoreDesc {
 public:
  static const int kType = 4;

  // As the base, flags 0, agent id 0, empty agent and server names,
  // replica id 0.
  explicit ZrReplicatorDesc(int32_t revision);
  ZrReplicatorDesc(const ZrReplicatorDesc& other);
  // Name, log number, scenario (as flags) and parameters of the restore
  // description; the agent fields empty.
  explicit ZrReplicatorDesc(const ZrRestoreDesc& restore);
  ZrReplicatorDesc& operator=(const ZrReplicatorDesc& other);
  ~ZrReplicatorDesc() override;

  int GetType() const override { return kType; }

  // Type code, agent id, flags, log number, agent name, server name, base
  // name and parameters (a missing set equals an empty one); the replica
  // id is not compared.
  bool operator==(const ZrReplicatorDesc& other) const;
  bool operator!=(const ZrReplicatorDesc& other) const { return !(*this == other); }

  uint32_t GetAgentId() const { return agentId_; }
  void SetAgentId(uint32_t id) { agentId_ = id; }
  const ZrString& GetAgentName() const { return agentName_; }
  void SetAgentName(const ZrString& name) { agentName_ = name; }
  const ZrString& GetServerName() const { return serverName_; }
  void SetServerName(const ZrString& name) { serverName_ = name; }
  const ZrString& GetBaseName() const { return name_; }
  void SetBaseName(const ZrString& name) { name_ = name; }
  uint32_t GetReplicaId() const { return replicaId_; }
  void SetReplicaId(uint32_t id) { replicaId_ = id; }

  // Stored form: agent id, flags, log number (32-bit each), agent name,
  // server name, base name (strings), parameter count, then the name and
  // value pairs. The replica id is neither stored nor loaded.
  int StoreToData(MemFile& data, unsigned char format) override;
  int LoadFromData(MemFile& data, unsigned char format) override;

 private:
  uint32_t agentId_ = 0;   // given by the agent directory
  ZrString agentName_;     // selects the agent's module
  ZrString serverName_;    // the replica's server
  uint32_t replicaId_ = 0;
};

// A descriptor that an agent fills with its state.
class ZrReplicatorStatus : public ZrReplicatorDesc {
 public:
  static const int kType = 6;

  explicit ZrReplicatorStatus(int32_t revision) : ZrReplicatorDesc(revision) {}
  ZrReplicatorStatus(const ZrReplicatorStatus& other) = default;
  ZrReplicatorStatus& operator=(const ZrReplicatorStatus& other) = default;
  ~ZrReplicatorStatus() override;

  int GetType() const override { return kType; }
  const ZrString& GetStatusText() const { return statusText_; }
  void SetStatusText(const ZrString& text) { statusText_ = text; }

 private:
  ZrString statusText_;
};

// What a replica reports of itself, in the order the replica fills it.
class ZrReplicaInfo {
 public:
  ZrReplicaInfo() = default;
  ZrReplicaInfo(const ZrReplicaInfo& other) = default;
  ZrReplicaInfo& operator=(const ZrReplicaInfo& other) = default;
  virtual ~ZrReplicaInfo();

  uint32_t identifier = 0;
  ZrString databaseName;
  ZrString physicalName;        // "<closed>" while the database is not open
  ZrString logName;
  uint32_t logSize = 0;
  uint32_t loggedTransactions = 0;
  uint32_t lastTid = 0;
  uint32_t lastSid = 0;
  ZrString modeText;            // "online" or "logging"
  ZrString primaryName;
  uint32_t agentIdentifier = 0;
  int32_t reserved = 0;
};

// The records of a replica listing; the list owns them.
class ZrReplicaInfoList : public ZrLList {
 public:
  ZrReplicaInfoList();
  ZrReplicaInfoList(const ZrReplicaInfoList&) = delete;
  ZrReplicaInfoList& operator=(const ZrReplicaInfoList&) = delete;
  ~ZrReplicaInfoList() override;

  uint32_t GetNum() const { return GetCount(); }
  // Takes the record over and puts it at the end; the list's error, the
  // record then still the caller's.
  int Append(ZrReplicaInfo* info);
  // -2005 and null for an index outside the list or an empty slot.
  int Get(uint32_t index, ZrReplicaInfo*& info);
  using ZrLList::Get;
  // Deletes every record.
  int Clear() override;
};

#endif
