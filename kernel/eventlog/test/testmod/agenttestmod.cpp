// An agent module for the tests of the agent configuration, built by the
// suite: its "CreateAgent" gives an agent that accepts every call and
// counts its lives in the process environment of the module (with the mode
// of its last opening), and whose
// re-initialisation changes the descriptor as a synchronisation does. Built as a
// replication agent and, with ZR_TEST_BACKUP_AGENT, as a backup agent.
#include <cstdlib>
#include <string>

#include "zrrepldesc.h"
#include "zrreplint.h"

namespace {

template <typename Base>
class TestAgent : public Base {
 public:
  TestAgent() { Count("ZR_TEST_AGENTS_MADE"); }
  int CallDestructor(void* object) override {
    if (object == nullptr) delete this;
    return 0;
  }
  int Init(ZrReplicatorSwitch*, ZrReplicatorDesc*, uint32_t, uint32_t, const ZrDateTime&, const ZrDateTime&,
           uint32_t mode, uint32_t) override {
    Count(mode == 0x40000000 ? "ZR_TEST_AGENTS_NOTIFIED" : "ZR_TEST_AGENTS_OPENED");
    setenv("ZR_TEST_AGENTS_MODE", std::to_string(mode).c_str(), 1);
    return 0;
  }
  int Deinit() override { return 0; }
  // Asked to synchronise (0x40000), it ends buffering and synchronising as
  // the replication agent does once its replica is online.
  int Reinit(ZrReplicatorDesc* descriptor) override {
    if (descriptor != nullptr && (descriptor->GetFlags() & 0x40000) != 0)
      descriptor->SetFlags(descriptor->GetFlags() & ~0x60000u);
    return 0;
  }
  int Started(uint32_t, uint32_t) override { return 0; }
  int StartCommitting(uint32_t, uint32_t) override { return 0; }
  int Committed(uint32_t, uint32_t) override { return 0; }
  int Aborted(uint32_t, uint32_t) override { return 0; }
  int StoreBuffer(uint32_t, uint32_t, const ZrRef&, MemFile*, uint32_t) override { return 0; }
  int DeleteBuffer(uint32_t, uint32_t, const ZrRef&, int) override { return 0; }
  int IndexMember(uint32_t, uint32_t, const ZrRef&, const ZrString&, ZrIndexDataStream*,
                  ZrIndexDataStream*) override {
    return 0;
  }
  int UnIndexMember(uint32_t, uint32_t, const ZrRef&, const ZrString&, ZrIndexDataStream*) override { return 0; }
  int RepairUpdate(uint32_t, uint32_t, const ZrRef&, MemFile*, uint32_t) override { return 0; }
  int RepairDelete(uint32_t, uint32_t, const ZrRef&) override { return 0; }
  int UpdateDBIdxDescList(uint32_t, uint32_t, ZrDBIdxDescList*, uint32_t) override { return 0; }
  int SetFirstUserSurr(uint32_t, uint32_t, const ZrObjId&) override { return 0; }
  int StoreInternalRecord(uint32_t, uint32_t, uint16_t, MemFile*, uint32_t) override { return 0; }
  int SetModifyStamp(uint32_t, uint32_t, const ZrDateTime&) override { return 0; }
  int SwitchBackup(ZrString&, ZrString&, uint32_t&) override { return 0; }
  int DisablePermanent() override {
    Count("ZR_TEST_AGENTS_DISABLED");
    return 0;
  }
  using Base::DisablePermanent;

 private:
  static void Count(const char* name) {
    const char* value = std::getenv(name);
    // An unset or non-numeric variable counts as 0, so the first call stores "1" and a value of
    // "2" becomes "3". The last argument makes setenv replace an existing value; with 0 the
    // counter would stay at its first value. Counts continue until someone resets the variable.
    setenv(name, std::to_string((value != nullptr ? std::atoi(value) : 0) + 1).c_str(), 1);
  }
};

#ifdef ZR_TEST_BACKUP_AGENT
class Agent : public TestAgent<ZrBackupInterface> {
 public:
  int RestoreBackup(ZrRestoreDesc*, ZrInlet*) override { return 0; }
};
#else
using Agent = TestAgent<ZrReplicatorInterface>;
#endif

}  // namespace

extern "C" {

// Accepts whatever number the caller passes.
int ZrCheckDll(int) { return 0; }

// C linkage keeps the exported name unmangled, so it can be looked up as plain text. The caller
// receives a new agent on each call and gives it back through CallDestructor(nullptr).
ZrReplicatorInterface* CreateAgent() { return new Agent; }
}
