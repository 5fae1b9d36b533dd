// The agent configuration of a database: the directory of agent
// descriptors that the replicator switch keeps in internal record 7, the
// factory that loads an agent's module through the process module manager
// and makes the agent, and the multiplexer that draws its entries from the
// directory and the factory.
//
// Record 7 (after the 14 bytes of record header room), stored values least
// significant byte first:
//   offset 14  version (32-bit, 1)
//   offset 18  agent id counter (32-bit, the last id handed out)
//   offset 22  number of descriptors (32-bit)
//   offset 26  each descriptor's stored form
//   to 511     "I" (byte 73)
#ifndef ZRREPLDIR_H
#define ZRREPLDIR_H

#include <cstdint>

#include "zrloadmod.h"
#include "zrrepldesc.h"
#include "zrreplint.h"

class MemFile;
class ZrReplicatorSwitch;

const int ZR_REPL_NO_DIRECTORY = -2038;
const int ZR_REPL_NOT_REPLICATING = -2651;
const int ZR_REPL_AGENT_EXISTS = -2652;
const int ZR_REPL_IS_REPLICA = -2656;
const int ZR_REPL_UNKNOWN_AGENT = -2002;

// The loadable module of an agent.
class ZrReplicatorAgentModule : public ZrLoadableModule {
 public:
  explicit ZrReplicatorAgentModule(const ZrString& name) : ZrLoadableModule(name) {}
  ~ZrReplicatorAgentModule() override;
};

class ZrReplicatorAgentFactory {
 public:
  // The agent of the name from its module's "CreateAgent" export; null
  // with the loader's or the lookup's error in `result`. A name that does
  // not map to a module (see MapAgentName) gives -5002 and loads nothing.
  static ZrReplicatorInterface* CreateAgent(const ZrString& agentName, int& result);
};

// Frees an agent inside the module that made it.
void ZrDeleteAgent(ZrReplicatorInterface* agent);

class ZrReplicatorDirectory {
 public:
  static constexpr uint32_t kImageSize = 512;
  static constexpr uint32_t kOffset = 14;
  static constexpr uint32_t kVersion = 1;
  static constexpr unsigned char kFill = 'I';
  static constexpr unsigned char kFormat = 1;  // least significant byte first

  explicit ZrReplicatorDirectory(ZrReplicatorSwitch* owner);
  ZrReplicatorDirectory(const ZrReplicatorDirectory&) = delete;
  ZrReplicatorDirectory& operator=(const ZrReplicatorDirectory&) = delete;
  virtual ~ZrReplicatorDirectory();

  // The image of record 7 into the directory, replacing what it held:
  // -7103 for a record that ends inside its values, -2611 for another
  // version; the directory is empty after a failure.
  int LoadImage(MemFile& record, uint32_t length);
  // The image of the directory (at least 512 bytes, "I" behind the values).
  int StoreImage(MemFile& record, uint32_t& length) const;
  // Reads record 7 through the switch (no record: empty), writes it.
  int Load();
  int Store();

  // Steps 1 to 5 of the check before an add or a change: 0, the warning
  // 2682 when the default reconnect target moved, or an error.
  int ValidateDescriptor(ZrReplicatorDesc& descriptor, int skipBackupCheck);
  // Validates and keeps a copy; the directory is written.
  int AddDescriptor(ZrReplicatorDesc& descriptor);
  // The counter plus one, stored; 0 when the write fails (result).
  uint32_t NextAgentId(int& result);
  int ModDescriptor(ZrReplicatorDesc& descriptor, int write);
  // Opens the agent once more to disable it permanently when `notify` is
  // set, removes the descriptor and writes the directory; 2682 when it was
  // the default reconnect target.
  int DeleteDescriptor(uint32_t agentId, int notify);
  // Flag 0x80000000 on every descriptor; the directory written.
  int DisableAll();
  int FindDescriptor(uint32_t agentId, int& index) const;
  int GetDescriptor(int index, ZrReplicatorDesc*& descriptor) const;
  int HasEnabledDescriptor() const;
  int HasDescriptorWithId(uint32_t agentId) const;
  // The agent of a name through the directory's factory.
  ZrReplicatorInterface* MakeAgent(const ZrString& agentName, int& result) { return CreateAgent(agentName, result); }
  int GetCount() const { return count_; }
  uint32_t GetAgentIdCounter() const { return counter_; }

 protected:
  // The agent of a name; the factory here, a stand-in in tests.
  virtual ZrReplicatorInterface* CreateAgent(const ZrString& agentName, int& result);
  // The database's logical name (the default reconnect target's base name).
  virtual ZrString LogicalName() const;

 private:
  friend class ZrDirectoryMultiplexer;
  int Append(ZrReplicatorDesc* descriptor);
  void Clear();

  ZrReplicatorSwitch* owner_;
  uint32_t counter_ = 0;
  ZrReplicatorDesc** list_ = nullptr;  // owned, with their descriptors
  int count_ = 0;
  int capacity_ = 0;
};

// The multiplexer of a switch with an agent directory: one entry per
// configured descriptor, agents made by the directory's factory, and the
// descriptors it changes written back.
class ZrDirectoryMultiplexer : public ZrReplAgentMultiplexer {
 public:
  ZrDirectoryMultiplexer(ZrReplicatorSwitch* replicatorSwitch, ZrReplicatorDirectory* directory)
      : ZrReplAgentMultiplexer(replicatorSwitch), directory_(directory) {}

 protected:
  int GetDirectoryCount() override { return directory_ != nullptr ? directory_->GetCount() : 0; }
  ZrReplicatorDesc* GetDirectoryDescriptor(int index) override;
  ZrReplicatorInterface* CreateAgent(const ZrString& agentName, int& result) override;
  int UpdateDirectory(const ZrReplicatorDesc& descriptor, int write) override;

 private:
  ZrReplicatorDirectory* directory_;
};

#endif
