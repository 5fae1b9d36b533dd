// libFuzzer target of the marshalled request of an administration
// operation (check, truncation, re-encoding, recovery, event-log scans,
// modification stamps, processes, surrogates, user versioning, factory
// modules, database and server information, the tests): the first input
// byte selects the operation, the rest is a received job body, read and
// executed through the operation's registry callback for a client without
// the administration right. Whatever the body, no operation that needs
// the right reaches the database or the server behind it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzzjob.h"
#include "fuzzshellop.h"
#include "zradmop.h"
#include "zrdbshell.h"
#include "zrparset.h"
#include "zrstring.h"
#include "zrtypemgr.h"
#include "zrzarncomjob.h"

namespace {

const int kNoRight = -2310;


class Partner : public ZrCommPartner {
 public:
  uint16_t ServerVersion() override { return 0xFFFF; }
  ZrBase* GetBase() override { return nullptr; }
};

// The database shell of a client without the administration right: every
// operation behind the right ends the run.
class Database : public ZrLocalDatabaseShell {
 public:
  Database() : ZrLocalDatabaseShell(nullptr, nullptr) {}
  int CheckAdministration() override { return kNoRight; }
  int Test(ZrString&) override { return 0; }
  int Synchronize(unsigned long, ZrBeginEnd, const char*) override { return 0; }
  int DatabaseCheck(ZrParameterSet* parameters) override { return Reached(parameters); }
  int DatabaseTruncate(ZrParameterSet* parameters) override { return Reached(parameters); }
  int DatabaseRecoding(ZrParameterSet* parameters) override { return Reached(parameters); }
  int ControlRecovery(int) override { return Reached(nullptr); }
  int ConfigureRecovery(int, ZrParameterSet* parameters) override { return Reached(parameters); }
  int ScanEventLog(unsigned long, const ZrDateTime&, const ZrDateTime&, unsigned long, unsigned long, int,
                   unsigned long&, ZrDatabaseEventList*) override {
    return Reached(nullptr);
  }
  int SetModificationStamps(const ZrDateTime&, unsigned long, unsigned long) override { return Reached(nullptr); }

 private:
  [[noreturn]] static int Reached(ZrParameterSet*) { std::abort(); }
};

// The server administration shell of the same client.
class Server : public ZrServerAdminShell {
 public:
  unsigned long GetVersion() override { return 2; }
  int GetVerboseMode() override { return 0; }
  int GetClientName(ZrString&) override { return 0; }
  int IsServer() override { return 1; }
  int CheckAdministration() override { return kNoRight; }
  int ListProcesses(short, ZrProcessInfoList&) override { return 0; }
  int GetDatabaseInformation(const ZrString&, const ZrEncryptionDesc*, ZrString&, ZrDateTime&, unsigned long&,
                             unsigned long&, ZrDateTime&, ZrDictVersInfo*, ZrString&, unsigned long&) override {
    std::abort();
  }
  int UserVersioning(const ZrString&, const ZrEncryptionDesc*, ZrString&, unsigned long, unsigned short&) override {
    std::abort();
  }
  int ControlFactoryModule(const ZrString&, const ZrString&, int) override { std::abort(); }
};

const unsigned long kCodes[] = {
    ZrShellTestOperation::kCode,
    ZrShellTestAsyncOperation::kCode,
    ZrShellDatabaseCheckOperation::kCode,
    ZrShellDatabaseTruncateOperation::kCode,
    ZrShellDatabaseRecodingOperation::kCode,
    ZrShellControlRecoveryOperation::kCode,
    ZrShellConfigureRecoveryOperation::kCode,
    ZrShellScanEventLogOperation::kCode,
    ZrShellScanEventLogOperationV0::kCode,
    ZrShellSetModificationStampsOperation::kCode,
    ZrShellListProcessesOperation::kCode,
    ZrShellFetchSurrogatesOperation::kCode,
    ZrShellUserVersioningOperation::kCode,
    ZrShellControlFactoryModuleOperation::kCode,
    ZrShellGetDBInfoOperation::kCode,
    ZrShellServerInfoOperation::kCode};

ZrTypeMgr& typeMgr() {
  static ZrTypeMgr manager(5);
  return manager;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned long code = kCodes[data[0] % (sizeof kCodes / sizeof kCodes[0])];
  ++data;
  --size;
  Partner partner;
  ZrCommJob* job = ReceivedBody(data, static_cast<uint32_t>(size));
  auto* request = new ZrZarnComJob(job, &typeMgr(), &partner);
  auto* replyJob = new ZrCommJob(nullptr, ZrCommJob::kSendSize);
  replyJob->StartWriting(zrjobheader::kHeaderSize);
  auto* reply = new ZrZarnComJob(replyJob, &typeMgr(), &partner);
  Server server;
  Database database;
  Registered(code)(code, &server, &database, *request, *reply, nullptr);
  delete request;  // the jobs with them
  delete reply;
  return 0;
}
