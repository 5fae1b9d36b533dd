// Tests of recovery, replication and repair through the local
// administration object over a real database: the recovery keys reach the
// file transaction manager (defaults and the three places), a second
// enable reports nothing, disabling and configuring report their outcome;
// the answers without a file transaction manager; the forced
// form of disabling replication; the data-safety names; the repair
// resource with authorization on; the check-log defect letters.
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "localdb.h"
#include "zrdbevents.h"
#include "zrevent.h"
#include "zrparset.h"
#include "zrrepldesc.h"
#include "zrreptrares.h"
#include "zrstorageevents.h"

namespace {

// Recorders put "action " before the text of events of this family and "text " before the text of
// any other family.
const uint32_t kActionFamily = 0x10004;

// Records family and text of each event it is told of.
class Recorder : public ZrEventListener {
 public:
  // The vector is borrowed, not owned. It has to outlive the dispatcher that holds the recorder,
  // so TearDown resets db_ itself: seen_ is declared last in the fixture and would otherwise be
  // destroyed before db_.
  explicit Recorder(std::vector<std::string>* seen) : seen_(seen) {}
  int Notify(const ZrEvent* event) override {
    const char* text = event->GetMessageText();
    // A null text becomes an empty one, because a std::string must not be built from a null
    // pointer. An action without text is thus recorded as just "action ".
    seen_->push_back((event->GetFamily() == kActionFamily ? "action " : "text ") +
                     std::string(text != nullptr ? text : ""));
    return 0;
  }

 private:
  std::vector<std::string>* seen_;
};

std::string Value(ZrParameterSet& set, const char* name) {
  const ZrString* value = nullptr;
  if (set.Find(ZrString(name), value) != 0 || value == nullptr) return "<none>";
  return value->StrGet() != nullptr ? value->StrGet() : "";
}

class AdminRecovery : public DatabaseDirectory {
 protected:
  // The dictionary is opened first because the database is opened on its base. The listeners come
  // last, so nothing reported while opening lands in seen_.
  void SetUp() override {
    DatabaseDirectory::SetUp();
    ASSERT_EQ(mkdir(Path("dict").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("db").c_str(), 0700), 0);
    dictionary_.reset(new DictionarySession(Path("dict"), "dict", 2));
    ASSERT_EQ(dictionary_->Open(nullptr, 1), 0);
    db_.reset(new DatabaseSession(Path("db"), "db", 2));
    ASSERT_EQ(db_->Open(dictionary_->GetBase(), 1), 0);
    ZrEventMessageDispatcher* dispatcher = db_->Admin()->GetDispatcher();
    // Both recorders write to the same vector, so seen_ keeps the order of events across the two
    // families.
    ASSERT_EQ(dispatcher->RegisterListener(0xFFFFFFFF, kActionFamily, new Recorder(&seen_)), 0);
    ASSERT_EQ(dispatcher->RegisterListener(0xFFFFFFFF, ZrTextMessageEvent::kFamily, new Recorder(&seen_)), 0);
  }
  // Closes in the reverse order of SetUp. The null checks matter because TearDown also runs after
  // an ASSERT in SetUp has failed, when either session may not exist yet.
  void TearDown() override {
    if (db_ != nullptr) db_->Close();
    db_.reset();
    if (dictionary_ != nullptr) dictionary_->Close();
    dictionary_.reset();
    DatabaseDirectory::TearDown();
  }
  ZrLocalAdmin* Admin() const { return db_->Admin(); }
  // The recovery state as the manager keeps it: init, max, txn threshold,
  // memory threshold, user flag.
  std::string State() {
    // The call also fills the actual size and the two paths. They are left out of the text, which
    // lets the tests compare it with fixed strings.
    uint32_t init = 0, max = 0, act = 0, txn = 0, memory = 0;
    uint16_t user = 0;
    char path[BKS_MAX_PATH] = "", redirection[BKS_MAX_PATH] = "";
    int result = db_->GetBase()->InternalTransaction()->RecoveryState(init, max, act, path, redirection, txn, memory,
                                                                     user);
    // A negative answer becomes part of the text, so "off -2257" proves both that recovery is off
    // and which code says so.
    if (result < 0) return "off " + std::to_string(result);
    return std::to_string(init) + " " + std::to_string(max) + " " + std::to_string(txn) + " " +
           std::to_string(memory) + " " + std::to_string(user);
  }

  std::unique_ptr<DictionarySession> dictionary_;
  std::unique_ptr<DatabaseSession> db_;
  std::vector<std::string> seen_;
};

}  // namespace

TEST_F(AdminRecovery, EnablingWithoutKeysPassesTheDefaultsAndASecondEnableReportsNothing) {
  EXPECT_EQ(Admin()->EnableRecovery(), 0);
  // With no key set these are the defaults, in the order of State: init 512, max 0, transaction
  // threshold 0, memory threshold 1024, user flag 0.
  EXPECT_EQ(State(), "512 0 0 1024 0");
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].rfind("action ", 0), 0u) << seen_[0];

  // The refused second enable has its own code, and the count below stays at 1: neither an action
  // nor a failure text is sent.
  EXPECT_EQ(Admin()->EnableRecovery(), -2258);
  EXPECT_EQ(seen_.size(), 1u);

  ZrParameterSet out(8);
  EXPECT_EQ(Admin()->GetRecoveryConfiguration(&out), 0);
  EXPECT_EQ(Value(out, "initSize"), "512");
  EXPECT_EQ(Value(out, "maxSize"), "0");
  EXPECT_EQ(Value(out, "transactionThreshold"), "0");
  EXPECT_EQ(Value(out, "memoryThreshold"), "1024");
  EXPECT_EQ(Value(out, "includeUserTransactions"), "false");
  // Only the presence of the actual size is checked, since its value is not fixed by anything the
  // test sets.
  EXPECT_NE(Value(out, "actSize"), "<none>");

  EXPECT_EQ(Admin()->DisableRecovery(), 0);
  EXPECT_EQ(State(), "off -2257");
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[1].rfind("action ", 0), 0u);
  // Disabling what is off fails and says so.
  EXPECT_LT(Admin()->DisableRecovery(), 0);
  ASSERT_EQ(seen_.size(), 3u);
  // The whole text is compared, so anything added after "because" would fail here.
  EXPECT_EQ(seen_[2], "text Disable recovery failed because");
}

TEST_F(AdminRecovery, KeysComeFromTheDatabaseThenItsDictionaryThenTheTop) {
  // A key set without a section name is at the top, the last place looked at. Traced: init 128 is
  // found only there; the memory threshold is 4096 there but 2048 under "db", and the database's
  // own value wins; the transaction threshold 7 comes from "dict"; the user flag 1 from "db"; max
  // is set nowhere and stays 0.
  Set("recoveryInitSize", 128);
  Set("recoveryMemoryThreshold", 4096);
  Set("recoveryMemoryThreshold", 2048, "db");
  Set("recoveryTransactionThreshold", 7, "dict");
  Set("recoveryIncludeUserTransactions", 1, "db");
  // Gives the base the name of its dictionary, which is the section name under which the
  // transaction threshold was set above.
  db_->GetBase()->SetDictNameAll(ZrString("dict"), ZrString("dict"), ZrString(Path("dict").c_str()));
  EXPECT_EQ(Admin()->EnableRecovery(), 0);
  EXPECT_EQ(State(), "128 0 7 2048 1");
}

TEST_F(AdminRecovery, ConfiguringReplacesTheGivenValuesAndReportsTheOutcome) {
  ASSERT_EQ(Admin()->EnableRecovery(), 0);
  // Drops the action of the enabling, so that the count below covers the configuring alone.
  seen_.clear();
  ZrParameterSet in(4);
  // Max and memory threshold are left out on purpose: the state goes from "512 0 0 1024 0" to "256
  // 0 5 1024 1", so the values not given are kept. The flag is given as "true", kept as 1 and
  // reported as "true" again.
  in.Append(ZrString("initSize"), ZrString("256"), 0);
  in.Append(ZrString("transactionThreshold"), ZrString("5"), 0);
  in.Append(ZrString("includeUserTransactions"), ZrString("true"), 0);
  EXPECT_EQ(Admin()->ConfigureRecovery(in), 0);
  EXPECT_EQ(State(), "256 0 5 1024 1");
  ZrParameterSet out(8);
  ASSERT_EQ(Admin()->GetRecoveryConfiguration(&out), 0);
  ASSERT_EQ(seen_.size(), 1u);
  // The path lies in the test's own directory, so the expected text takes it from the
  // configuration just read.
  EXPECT_EQ(seen_[0], "text Configure recovery succeeded. Parameters: init 256 max 0 path " + Value(out, "path") +
                          " txn threshold 5 memory threshold 1024 user txn true.");
  // Without recovery the configuration fails and says so.
  ASSERT_EQ(Admin()->DisableRecovery(), 0);
  seen_.clear();
  EXPECT_LT(Admin()->ConfigureRecovery(in), 0);
  ASSERT_EQ(seen_.size(), 1u);
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // check; the rest of the text is left open and printed on failure.
  EXPECT_EQ(seen_[0].rfind("text Configure recovery failed.", 0), 0u) << seen_[0];
}

TEST_F(AdminRecovery, ForcedOffReportsAction21AndDisablingReplicationNeedsTheForcingMode) {
  ASSERT_EQ(Admin()->EnableRecovery(), 0);
  seen_.clear();
  EXPECT_EQ(Admin()->ForceNoRecovery(), 0);
  // The forced way ends in the same state as DisableRecovery, with the same -2257.
  EXPECT_EQ(State(), "off -2257");
  ASSERT_EQ(seen_.size(), 1u);
  seen_.clear();
  // Without the forcing bit the call is refused with -2996, before the switch gives its own
  // answer.
  EXPECT_EQ(Admin()->DisableReplication(), -2996);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0], "text Disable replication failed because");
  // With the forcing bit the switch does the work (replication was never
  // switched on in the root block: -2651) and the forced text is reported.
  seen_.clear();
  db_->GetBase()->SetRunning(0x2000);
  EXPECT_EQ(Admin()->DisableReplication(), -2651);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0], "text Force disable replication failed because");
  EXPECT_EQ(Admin()->IsReplicationEnabled(), 0);
}

TEST_F(AdminRecovery, ARepairResourceIsOnlyForTheAdministratorWhenAuthorizationIsOn) {
  // The address 1 is never dereferenced. It is a non-null start value, so that the null check
  // after the refusal proves the call cleared the pointer.
  ZrTransactionResource* resource = reinterpret_cast<ZrTransactionResource*>(1);
  // The bit is added to the flags already set, which stay as they are.
  Admin()->SetFlags(static_cast<uint16_t>(Admin()->GetFlags() | ZR_ADMIN_AUTHORIZATION));
  ZrString name("someone");
  // The qualified name calls the version of ZrLocalAdmin itself, even if the object's class
  // overrides it.
  Admin()->ZrLocalAdmin::SetCurrentUser(name, 5);
  EXPECT_EQ(Admin()->MakeRepairResource(resource, db_->GetBase(), nullptr), -2310);
  EXPECT_EQ(resource, nullptr);
  ZrString administrator("KELVOSU");
  Admin()->ZrLocalAdmin::SetCurrentUser(administrator, -1);
  // The administrator gets a repair resource of the base, with the repair
  // bit in its flag word.
  ASSERT_EQ(Admin()->MakeRepairResource(resource, db_->GetBase(), nullptr), 0);
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(resource->GetBase(), db_->GetBase());
  // Only the repair bit is masked out and compared; other bits of the flag word may be set.
  EXPECT_EQ(resource->GetFlagWord() & 0x1000000u, 0x1000000u);
  EXPECT_NE(dynamic_cast<ZrRepairTransactionResource*>(resource), nullptr);
  // The resource belongs to the caller, who has to delete it.
  delete resource;
}

TEST(AdminRecoveryLeast, WithoutFileTransactionManagerTheAnswerIs2099) {
  ZrLocalAdmin admin(nullptr, 0);
  ZrParameterSet parameters(1);
  EXPECT_EQ(admin.EnableRecovery(), -2099);
  EXPECT_EQ(admin.DisableRecovery(), -2099);
  EXPECT_EQ(admin.ForceNoRecovery(), -2099);
  EXPECT_EQ(admin.ConfigureRecovery(parameters), -2099);
  EXPECT_EQ(admin.GetRecoveryConfiguration(&parameters), -2099);
  // The switch is made with the administration object; without an open
  // data file it has no agent directory (-2038) and a size limit needs the
  // data file.
  EXPECT_EQ(admin.EnableReplication(), -2038);
  EXPECT_EQ(admin.IsReplicationEnabled(), 0);
  // A limit of 10 fails for want of a data file, while a limit of 0 is accepted without one.
  EXPECT_EQ(admin.SetFileSizeLimit(10, 0), -2998);
  EXPECT_EQ(admin.SetFileSizeLimit(0, 0), 0);
  EXPECT_EQ(admin.TruncateFileLog(), -2998);
  // The two calls differ only in the fifth argument: 3 is refused with -2002, 2 is answered with 0
  // although there is nothing to scan.
  EXPECT_EQ(admin.ScanEventLog(-1, ZrDateTime(), 0, 0, 3, 0, nullptr), -2002);
  EXPECT_EQ(admin.ScanEventLog(-1, ZrDateTime(), 0, 0, 2, 0, nullptr), 0);
  // The refused lengths are tested at both edges: 65280 and 65284 give -2099, their neighbours
  // 65279 and 65285 give 0.
  struct Case {
    uint16_t length;
    int expected;
  } cases[] = {{65279, 0}, {65280, -2099}, {65282, -2099}, {65284, -2099}, {65285, 0}, {12, 0}};
  for (const Case& c : cases) EXPECT_EQ(ZrLocalAdmin::CorruptedRecordLength(c.length), c.expected) << c.length;
}

TEST(AdminRecoveryLeast, DataSafetyNamesAndUnknownValues) {
  // The whole value has to match, not single bits: 0x5000000 has a name, 0x5000001 has none.
  struct Case {
    uint32_t value;
    const char* name;
  } cases[] = {{0, "StrictDataSafety"},
               {0x100000, "LazyDataSafety"},
               {0x10FFFF, "ReaderScalability"},
               {0x5000000, "HighAvailability"},
               {0x5100000, "DeferredAvailability"},
               {0x5200000, "ConfirmedDeferredAvailability"},
               {0xD000000, "BufferedHighAvailability"},
               {0xD200000, "BufferedConfirmedDeferredAvailability"},
               {1, "Unknown"},
               {0x5000001, "Unknown"},
               {0xFFFFFFFF, "Unknown"}};
  for (const Case& c : cases) EXPECT_STREQ(ZrLocalAdmin::DataSafetyName(c.value), c.name) << c.value;
}

TEST(AdminRecoveryLeast, DefectLettersOverwriteTheirPositionsALaterMatchWinning) {
  // In the last row each bit fills a position of its own: 0x1000000 gives X, 0x2000000 D, 0x100000
  // C, 0x80000000 the second C, 0x40000000 M and 0x4 U.
  struct Case {
    uint32_t flags;
    const char* expected;
  } cases[] = {
      {0, "------"},
      {0x8000000, "K-----"},
      {0x8000000 | 0x4000, "c-----"},        // "c" is tested after "K"
      {0x20000000 | 0x10000000, "l-----"},   // "l" after "L"
      {0x4000000 | 0x2000000, "-D----"},
      {0x100000 | 0x800000, "--V---"},
      {0x400000 | 0x200000, "--n---"},
      {0x80000000, "---C--"},
      {0x40000000 | 0x100, "----B-"},
      {0x200, "----b-"},
      {0x4 | 0x8, "-----u"},
      {0x1 | 0x2, "-----i"},
      {0x4 | 0x1, "-----f"},
      {0x1000000 | 0x2000000 | 0x100000 | 0x80000000 | 0x40000000 | 0x4, "XDCCMU"},
  };
  for (const Case& c : cases) {
    // Every case starts again from six dashes, because only positions with a matching flag are
    // written. The seventh char holds the terminator.
    char code[7] = "------";
    ZrLocalAdmin::MarkDefectCode(c.flags, code);
    EXPECT_STREQ(code, c.expected) << std::hex << c.flags;
  }
}

TEST_F(AdminRecovery, LeavingOpenMode516LetsTheStampsChangeAgain) {
  ZrReplicatorSwitch* held = db_->Switch();
  // The mark goes only when 516 is left for 2 or 4. Going from 516 to 1 or 0x10 keeps it, and so
  // does a change to 4 that starts from 2.
  struct Case {
    unsigned short previous, mode;
    bool prevented;
  } cases[] = {{516, 2, false}, {516, 4, false}, {516, 1, true}, {2, 4, true}, {516, 0x10, true}};
  for (const Case& c : cases) {
    // Set anew in each round, since an earlier case may have cleared the mark.
    EXPECT_EQ(Admin()->PreventTidSidModChange(1), 0);
    EXPECT_EQ(Admin()->SetOpenMode(c.previous, c.mode), 0);
    EXPECT_EQ((held->GetFlags() & ZrReplicatorSwitch::kStampWritten) != 0, c.prevented) << c.previous << " " << c.mode;
  }
  EXPECT_EQ(Admin()->PreventTidSidModChange(0), 0);
}
