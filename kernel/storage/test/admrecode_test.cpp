// Tests of re-encoding the records of a database over a real database file
// whose ciphers come from the encryption module through the base's
// encryption and recoding descriptions: a full run leaves every record
// readable under the new key alone; a run stopped at 50 percent (by the
// progress callback, or by a child killed there) resumes behind the last
// committed record, and what a session between the two runs writes reads
// back and is re-encoded with the rest; corrupted records are kept, deleted
// or stop the run.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adam.h"
#include "bksport.h"
#include "localdb.h"
#include "sessionroot.h"
#include "zrdbevents.h"
#include "zrencdesc.h"
#include "zrexcmgr.h"
#include "zrstoragecodes.h"

namespace {

// Old and new description name the same cipher, so the keys alone decide whether a record can be
// read.
const char* kCipher = "KEYED-XOR";
const int kRecords = 60;

// Whole pieces are appended until the text has at least 150 + 7 * i bytes, so records differ in
// both content and length. For i = 0 the piece "record 0;" has 9 bytes and 17 of them give 153;
// for i = 59 the minimum is 563 and 57 pieces of 10 bytes give 570.
std::string Payload(int i) {
  std::string text;
  while (text.size() < 150 + static_cast<size_t>(i) * 7) text += "record " + std::to_string(i) + ";";
  return text;
}

// The re-encoding actions and corrupted-record events dispatched.
class Seen : public ZrEventListener {
 public:
  // The lists are shared with the fixture, which can read them without keeping a pointer to the
  // listener it handed to the dispatcher.
  explicit Seen(std::shared_ptr<std::vector<int>> actions, std::shared_ptr<std::vector<uint32_t>> corrupted)
      : actions_(std::move(actions)), corrupted_(std::move(corrupted)) {}
  // One class serves both registrations made in Run; the casts sort the events, and an event of
  // another type is ignored.
  int Notify(const ZrEvent* event) override {
    if (auto* reorg = dynamic_cast<const ZrReorgActionEvent*>(event))
      actions_->push_back(static_cast<ZrReorgLoggable*>(reorg->GetLoggable())->action);
    if (auto* record = dynamic_cast<const ZrCorruptedRecordEvent*>(event)) corrupted_->push_back(record->GetBlockId());
    return 0;
  }

 private:
  std::shared_ptr<std::vector<int>> actions_;
  std::shared_ptr<std::vector<uint32_t>> corrupted_;
};

// Records the percentages and asks to stop from `stopAt` percent on; with
// `kill` the process dies there instead.
class Progress : public ZrActionCallback {
 public:
  int ActionPending(int percent) override {
    if (percents.empty() && first) first();
    percents.push_back(percent);
    if (stopAt >= 0 && percent >= stopAt) {
      if (kill) ::kill(getpid(), SIGKILL);
      return 1;
    }
    return 0;
  }
  std::vector<int> percents;
  // At the first report: once the first record is re-encoded.
  std::function<void()> first;
  int stopAt = -1;
  bool kill = false;
};

struct Counters {
  uint32_t recoded = 0, deleted = 0, corrupted = 0;
  ZrString message;
};

class Recoding : public DatabaseDirectory {
 protected:
  void SetUp() override {
    DatabaseDirectory::SetUp();
    // The module path is set before the session root and the first session exist, since the
    // ciphers are taken from a module.
    SetText("defaultModulePath", ZR_TEST_MODULE_DIR);
    root_.reset(new SessionRoot);
    ASSERT_EQ(mkdir(Path("dict").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("db").c_str(), 0700), 0);
    dictionary_.reset(new DictionarySession(Path("dict"), "dict", 2));
    ASSERT_EQ(dictionary_->Open(nullptr, 1), 0);
  }
  void TearDown() override {
    // The pointer can still be null, because the framework calls TearDown even after a failed
    // assertion in SetUp. The dictionary is closed and released before the root and the directory
    // it lives in.
    if (dictionary_ != nullptr) dictionary_->Close();
    dictionary_.reset();
    root_.reset();
    DatabaseDirectory::TearDown();
  }

  // A session of the database with the given keys (none: no description).
  std::unique_ptr<DatabaseSession> Session(const char* oldKey, const char* newKey, unsigned short create,
                                           int& result) {
    // The descriptions have to be in place before Open, which decides by them whether the file can
    // be used. A failed session is returned as well, with the code in result, so callers must
    // check that first.
    std::unique_ptr<DatabaseSession> db(new DatabaseSession(Path("db"), "db", 2));
    if (oldKey != nullptr) {
      // EXPECT is used because the fatal ASSERT macros return without a value, which a function
      // returning a pointer does not allow.
      EXPECT_EQ(db->GetBase()->AddEncryptionDesc("", kCipher, oldKey, std::strlen(oldKey), nullptr), 0);
    }
    if (newKey != nullptr) {
      EXPECT_EQ(db->GetBase()->AddRecodingDesc("", kCipher, newKey, std::strlen(newKey), nullptr), 0);
    }
    result = db->Open(dictionary_->GetBase(), create);
    return db;
  }

  // The database created under `key` with kRecords records.
  void Create(const char* key) {
    int opened = 0;
    auto db = Session(key, nullptr, 1, opened);
    ASSERT_EQ(opened, 0);
    ASSERT_EQ(db->Admin()->SetDBDictionary("dict", "", ZrDateTime::Null()), 0);
    FileTransactionManager* manager = db->GetBase()->InternalTransaction();
    ASSERT_GE(manager->Begin(nullptr, 0, 1), 0);
    // Each image begins with h bytes of room for the record head and the text follows behind it,
    // so all lengths here include h: payload 0 needs h + 153 bytes.
    const uint32_t h = Data(*db)->GetRecordHeaderSize();
    for (int i = 0; i < kRecords; ++i) {
      const std::string text = Payload(i);
      MemFile image;
      ASSERT_EQ(image.SizeSet(static_cast<int32_t>(h + text.size())), 0);
      image.Put(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int32_t>(h), static_cast<int32_t>(text.size()));
      uint32_t id = 0;
      ASSERT_EQ(db->Switch()->NewRecord(nullptr, id, static_cast<uint32_t>(h + text.size()), &image), 0);
      // Position i in ids_ belongs to Payload(i). Create only appends, so a test that creates more
      // than once has to empty the list in between.
      ids_.push_back(id);
    }
    ASSERT_GE(manager->Commit(nullptr, 0, 1), 0);
    ASSERT_EQ(db->Close(), 0);
  }

  static ADAM* Data(DatabaseSession& db) { return db.Switch()->GetDataFile(); }

  // The record's text, or the read's failure as text.
  static std::string Read(DatabaseSession& db, uint32_t id) {
    MemFile image;
    uint32_t length = 0;
    int result = db.Switch()->ReadRecord(nullptr, id, length, &image, nullptr);
    // A failure comes back as text so that a comparison prints it; no payload starts with "error",
    // so the two cannot be confused.
    if (result < 0) return "error " + std::to_string(result);
    const uint32_t h = Data(db)->GetRecordHeaderSize();
    // The length that was read covers the head too, so h is taken off before the text is sized and
    // copied.
    std::string text(length - h, '\0');
    image.Get(reinterpret_cast<unsigned char*>(&text[0]), static_cast<int32_t>(h), static_cast<int32_t>(length - h));
    return text;
  }

  // Every record reads back under the new key alone.
  void ExpectReadableUnder(const char* key) {
    int opened = 0;
    auto db = Session(key, nullptr, 0, opened);
    ASSERT_EQ(opened, 0);
    EXPECT_EQ(Data(*db)->IsEncrypted(), 1);
    // A last recoded id of 0 means that no interrupted run is waiting to be resumed; after a
    // stopped run it is greater than 0.
    EXPECT_EQ(Data(*db)->GetLastRecodedSecId(), 0u);
    for (int i = 0; i < kRecords; ++i) EXPECT_EQ(Read(*db, ids_[i]), Payload(i)) << i;
    EXPECT_EQ(db->Close(), 0);
  }

  // The records of the data file (internal ones included).
  static uint32_t CountRecords(DatabaseSession& db) {
    ADAMIterator records(nullptr, Data(db), static_cast<uint8_t>((Data(db)->GetFlags() & 0x30) | 0x04));
    uint32_t count = 0;
    while (records.Next() == 0) ++count;
    // The loop ends at the first answer other than 0. Internal records are counted too, so tests
    // compare against this count and not against kRecords.
    return count;
  }

  // The run over an open session with the events and the progress watched.
  int Run(DatabaseSession& db, Counters& counters, uint32_t cacheLimit = 16384u * 1024u, int stop = 0, int del = 0) {
    // The listeners belong to the dispatcher of this one session, so every session that is run
    // needs its own registration; the lists they fill are the fixture's and carry over between
    // sessions.
    EXPECT_EQ(db.Admin()->GetDispatcher()->RegisterListener(0xF, ZR_FAMILY_REORG_ACTION, new Seen(actions_, corrupt_)),
              0);
    EXPECT_EQ(db.Admin()->GetDispatcher()->RegisterListener(0xF, ZR_FAMILY_CORRUPTED_OBJECT_RECORD,
                                                            new Seen(actions_, corrupt_)),
              0);
    ZrExcMgr* hub = db.GetBase()->GetExcMgr(1);
    ZrActionCallback* previous = hub->ChangeActionCallback(&progress_);
    int result = db.Admin()->RecodeDatabase(Data(db), nullptr, 1, counters.message, cacheLimit, stop, del,
                                            counters.recoded, counters.deleted, counters.corrupted);
    // The hub gets its former callback back, so that it no longer points to the fixture's progress
    // object once the run is over.
    hub->ChangeActionCallback(previous);
    return result;
  }

  std::unique_ptr<SessionRoot> root_;
  std::unique_ptr<DictionarySession> dictionary_;
  std::vector<uint32_t> ids_;
  std::shared_ptr<std::vector<int>> actions_ = std::make_shared<std::vector<int>>();
  std::shared_ptr<std::vector<uint32_t>> corrupt_ = std::make_shared<std::vector<uint32_t>>();
  Progress progress_;
};

}  // namespace

TEST_F(Recoding, AFullRunRewritesEveryRecordUnderTheNewKey) {
  Create("old key");
  {
    int opened = 0;
    auto db = Session("old key", "new key", 0, opened);
    ASSERT_EQ(opened, 0);
    const uint32_t records = CountRecords(*db);
    Counters counters;
    ASSERT_EQ(Run(*db, counters), 0);
    EXPECT_STREQ(counters.message.StrGet(), "starting encryption of database");
    EXPECT_EQ(counters.recoded, records);
    EXPECT_EQ(counters.deleted, 0u);
    EXPECT_EQ(counters.corrupted, 0u);
    // The action numbers tell how a run began and ended: 25 opens a fresh run and 26 a resumed
    // one, 28 closes a finished run and 27 one that stopped early.
    EXPECT_EQ(*actions_, (std::vector<int>{25, 28}));
    ASSERT_FALSE(progress_.percents.empty());
    EXPECT_EQ(progress_.percents.back(), 100);
    // Reported on change, or at the latest after 32 records.
    for (size_t i = 1; i < progress_.percents.size(); ++i) EXPECT_GE(progress_.percents[i], progress_.percents[i - 1]);
    // The new cipher replaced the pair; the records read back in the session.
    EXPECT_EQ(dynamic_cast<ZrEncryptionPair*>(db->Admin()->GetEncryption()), nullptr);
    // The data file and the administration object must hold the very same cipher object after the
    // exchange, not two equal ones.
    EXPECT_EQ(Data(*db)->GetEncryption(), db->Admin()->GetEncryption());
    EXPECT_EQ(Data(*db)->GetLastRecodedSecId(), 0u);
    for (int i = 0; i < kRecords; ++i) EXPECT_EQ(Read(*db, ids_[i]), Payload(i)) << i;
    EXPECT_EQ(db->Close(), 0);
  }
  ExpectReadableUnder("new key");
  // The old key no longer deciphers the file.
  int opened = 0;
  auto db = Session("old key", nullptr, 0, opened);
  // Either outcome is accepted: the open may already fail with the old key, or it succeeds and
  // then the record must not read back as its text.
  if (opened == 0) {
    EXPECT_NE(Read(*db, ids_[0]), Payload(0));
    db->Close();
  }
}

TEST_F(Recoding, APlainDatabaseIsEncrypted) {
  Create(nullptr);
  {
    int opened = 0;
    auto db = Session(nullptr, "new key", 0, opened);
    ASSERT_EQ(opened, 0);
    EXPECT_EQ(Data(*db)->IsEncrypted(), 0);
    // The pair is made for a plain file as well; its empty first half stands for records that are
    // not enciphered yet.
    auto* pair = dynamic_cast<ZrEncryptionPair*>(db->Admin()->GetEncryption());
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->GetFirst(), nullptr);
    Counters counters;
    ASSERT_EQ(Run(*db, counters), 0);
    EXPECT_EQ(*actions_, (std::vector<int>{25, 28}));
    EXPECT_EQ(Data(*db)->IsEncrypted(), 1);
    EXPECT_EQ(db->Close(), 0);
  }
  ExpectReadableUnder("new key");
  // Without a cipher the file is refused now.
  int opened = 0;
  auto db = Session(nullptr, nullptr, 0, opened);
  // Only a negative result is required here, not a particular code.
  EXPECT_LT(opened, 0);
}

TEST_F(Recoding, AStoppedRunResumesBehindTheLastCommittedRecord) {
  Create("old key");
  uint32_t records = 0, first = 0, last = 0;
  {
    int opened = 0;
    auto db = Session("old key", "new key", 0, opened);
    ASSERT_EQ(opened, 0);
    records = CountRecords(*db);
    progress_.stopAt = 50;
    Counters counters;
    EXPECT_EQ(Run(*db, counters), -2000);
    EXPECT_EQ(*actions_, (std::vector<int>{25, 27}));
    // Stopped halfway: earlier reports lay below 50 percent.
    ASSERT_GE(progress_.percents.size(), 2u);
    EXPECT_LT(progress_.percents.front(), 50);
    EXPECT_GE(progress_.percents.back(), 50);
    // Kept for the sum at the end: the records of the stopped and of the resumed run must add up
    // to the full count, which shows that none was done twice or left out.
    first = counters.recoded;
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, records);
    last = Data(*db)->GetLastRecodedSecId();
    EXPECT_GT(last, 0u);
    EXPECT_EQ(db->Close(), 0);
  }
  {
    // Without the recoding description the half-done file is refused.
    int opened = 0;
    // The refused open in between must not disturb the stored position, which is compared with
    // last again below.
    auto db = Session("old key", nullptr, 0, opened);
    EXPECT_EQ(opened, ERR_ZR_RECODING_CANCELED);
  }
  // The shared list is emptied and not replaced, and a new Progress turns the stop at 50 percent
  // off again; otherwise the second run would stop as well.
  actions_->clear();
  progress_ = Progress();
  int opened = 0;
  auto db = Session("old key", "new key", 0, opened);
  ASSERT_EQ(opened, 0);
  EXPECT_EQ(Data(*db)->GetLastRecodedSecId(), last);
  // The records already re-encoded read back through the pair.
  for (int i = 0; i < kRecords; ++i) EXPECT_EQ(Read(*db, ids_[i]), Payload(i)) << i;
  Counters counters;
  ASSERT_EQ(Run(*db, counters), 0);
  EXPECT_EQ(*actions_, (std::vector<int>{26, 28}));
  EXPECT_EQ(first + counters.recoded, records);
  ASSERT_FALSE(progress_.percents.empty());
  // A resumed run reports its share of the whole database, so it goes on from about where the
  // first one stopped instead of starting at 0.
  EXPECT_GE(progress_.percents.front(), 50);
  EXPECT_EQ(db->Close(), 0);
  ExpectReadableUnder("new key");
}

TEST_F(Recoding, ARunKilledHalfwayResumesAndFinishes) {
  Create("old key");
  uint32_t records = 0;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves only through the signal or _exit, so it never runs the fixture's TearDown on
  // the directory it shares with the parent. The exit codes 3 and 4 tell a failed open from a run
  // that was not killed.
  if (child == 0) {
    int opened = 0;
    auto db = Session("old key", "new key", 0, opened);
    if (opened != 0) _exit(3);
    progress_.stopAt = 50;
    progress_.kill = true;
    Counters counters;
    // A cache limit of 0 commits before every record.
    Run(*db, counters, 0);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  {
    int opened = 0;
    auto db = Session("old key", "new key", 0, opened);
    // The open after a kill may give a positive result, so anything not negative is accepted.
    ASSERT_GE(opened, 0);
    records = CountRecords(*db);
    EXPECT_GT(Data(*db)->GetLastRecodedSecId(), 0u);
    Counters counters;
    ASSERT_EQ(Run(*db, counters), 0);
    EXPECT_EQ(*actions_, (std::vector<int>{26, 28}));
    // The child's counters died with it, so the exact sum of the other test is not possible; fewer
    // records than the total is enough to prove a resume.
    EXPECT_LT(counters.recoded, records);
    EXPECT_EQ(db->Close(), 0);
  }
  ExpectReadableUnder("new key");
}

// A database without a recovery file whose run is cut in the middle of its
// commits (a failed write, or a power loss tearing a write or at a sync,
// from the first record on): a run that answered success left every record
// under the new key alone; after any other, reopened with both keys every
// record reads back, and the resumed run finishes with every record under
// the new key alone.
TEST_F(Recoding, ARunCutInTheMiddleOfACommitLeavesEveryRecordReadable) {
  struct Fault {
    const char* name;
    bksport::Call call;
    bksport::Fault fault;
    long value;
  } faults[] = {
      {"EIO at a write", bksport::Call::kWrite, bksport::Fault::kFail, EIO},
      {"a power loss tearing a write", bksport::Call::kWrite, bksport::Fault::kPowerLoss, 100},
      {"a power loss at a sync", bksport::Call::kSync, bksport::Fault::kPowerLoss, 0},
  };
  Create("old key");
  const std::string saved = Path("saved");
  ASSERT_EQ(std::system(("cp -a '" + Path("db") + "' '" + saved + "'").c_str()), 0);
  const std::vector<uint32_t> ids = ids_;
  for (const Fault& fault : faults) {
    // The run in a child, the nth call of the fault's kind meeting it (0:
    // none); the calls of the kind it made, or -1 when the child failed,
    // and the run's answer.
    int answer = 0;
    auto cut = [&](long nth) -> long {
      std::string command = "rm -rf '" + Path("db") + "' && cp -a '" + saved + "' '" + Path("db") + "'";
      if (std::system(command.c_str()) != 0) return -1;
      int pipes[2];
      if (pipe(pipes) != 0) return -1;
      pid_t child = fork();
      if (child < 0) return -1;
      if (child == 0) {
        close(pipes[0]);
        int opened = 0;
        auto db = Session("old key", "new key", 0, opened);
        if (opened != 0) _exit(3);
        if (fault.fault == bksport::Fault::kPowerLoss) bksport::RecordWrites(true);
        long before = -1;
        progress_ = Progress();
        progress_.first = [&] {
          before = bksport::CallCount(fault.call);
          if (nth > 0) bksport::InjectFault(fault.call, static_cast<int>(nth), fault.fault, fault.value);
        };
        Counters counters;
        // A cache limit of 0 commits before every record.
        const long ran = Run(*db, counters, 0);
        const long used = before < 0 ? -1 : bksport::CallCount(fault.call) - before;
        bksport::ClearFaults();
        if (fault.fault == bksport::Fault::kPowerLoss) bksport::DropUnsyncedWrites();
        const long words[2] = {used, ran};
        if (write(pipes[1], words, sizeof words) != static_cast<ssize_t>(sizeof words)) _exit(5);
        _exit(0);
      }
      close(pipes[1]);
      long words[2] = {-1, 0};
      if (read(pipes[0], words, sizeof words) != static_cast<ssize_t>(sizeof words)) words[0] = -1;
      const long used = words[0];
      answer = static_cast<int>(words[1]);
      close(pipes[0]);
      int status = 0;
      waitpid(child, &status, 0);
      return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? used : -1;
    };
    const long calls = cut(0);
    ASSERT_GT(calls, 0) << fault.name;
    ASSERT_EQ(answer, 0) << fault.name;
    {
      // The recovery file of the run went with it.
      int opened = 0;
      auto db = Session("new key", nullptr, 0, opened);
      ASSERT_EQ(opened, 0);
      EXPECT_EQ(db->GetBase()->InternalTransaction()->GetRecoveryMode() & FileTransactionManager::RECOVERY_ON, 0);
      EXPECT_EQ(db->Close(), 0);
    }
    const long stride = calls > 24 ? calls / 24 : 1;
    for (long nth = 1; nth <= calls; nth += nth < 8 ? 1 : stride) {
      SCOPED_TRACE(std::string(fault.name) + " at call " + std::to_string(nth) + " of " + std::to_string(calls));
      ASSERT_GE(cut(nth), 0) << "the child failed";
      if (answer != 0) {
        int opened = 0;
        auto db = Session("old key", "new key", 0, opened);
        ASSERT_GE(opened, 0);
        for (int i = 0; i < kRecords; ++i) EXPECT_EQ(Read(*db, ids[i]), Payload(i)) << i;
        progress_ = Progress();
        Counters counters;
        EXPECT_EQ(Run(*db, counters), 0);
        EXPECT_EQ(db->Close(), 0);
      }
      ExpectReadableUnder("new key");
      if (HasFailure()) return;
    }
  }
}

TEST_F(Recoding, CorruptedRecordsAreKeptDeletedOrStopTheRun) {
  // The stop case expects a corrupted count of 0, although the event for the record is still
  // dispatched: the run ends with the checksum error before the record is counted.
  struct Case {
    int stop, del;
    int result;
    uint32_t deleted, corrupted;
    std::vector<int> actions;
  } cases[] = {
      {0, 0, 0, 0, 1, {25, 28}},
      {0, 1, 0, 1, 1, {25, 28}},
      {1, 0, BLK_CHECKSUM, 0, 0, {25, 27}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stop) + "/" + std::to_string(c.del));
    // Every case needs its own database, because the run before has changed both the key and
    // possibly the number of records.
    std::string command = "rm -rf '" + Path("db") + "' && mkdir '" + Path("db") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ids_.clear();
    actions_->clear();
    corrupt_->clear();
    progress_ = Progress();
    Create("old key");
    // Record 30 of 60 lies in the middle, so the run meets intact records both before and after
    // it.
    const uint32_t broken = ids_[kRecords / 2];
    {
      int opened = 0;
      auto db = Session("old key", nullptr, 0, opened);
      ASSERT_EQ(opened, 0);
      FileTransactionManager* manager = db->GetBase()->InternalTransaction();
      ASSERT_GE(manager->Begin(nullptr, 0, 1), 0);
      ASSERT_EQ(BlkInvalidateCrc(Data(*db)->GetBlkh(), broken, nullptr), 0);
      ASSERT_GE(manager->Commit(nullptr, 0, 1), 0);
      // Confirms the damage before the run, so that a later checksum error can be traced to this
      // record and not to a wrong key.
      EXPECT_EQ(Read(*db, broken), "error " + std::to_string(BLK_CHECKSUM));
      ASSERT_EQ(db->Close(), 0);
    }
    int opened = 0;
    auto db = Session("old key", "new key", 0, opened);
    ASSERT_EQ(opened, 0);
    const uint32_t records = CountRecords(*db);
    Counters counters;
    EXPECT_EQ(Run(*db, counters, 16384u * 1024u, c.stop, c.del), c.result);
    EXPECT_EQ(*actions_, c.actions);
    EXPECT_EQ(*corrupt_, (std::vector<uint32_t>{broken}));
    EXPECT_EQ(counters.deleted, c.deleted);
    EXPECT_EQ(counters.corrupted, c.corrupted);
    if (c.stop != 0) {
      EXPECT_LT(counters.recoded, records);
      EXPECT_EQ(db->Close(), 0);
      continue;
    }
    // The broken record counts as recoded whether it is kept or deleted, so the number equals the
    // full count in both cases.
    EXPECT_EQ(counters.recoded, records);
    EXPECT_EQ(db->Close(), 0);
    auto after = Session("new key", nullptr, 0, opened);
    ASSERT_EQ(opened, 0);
    for (int i = 0; i < kRecords; ++i) {
      if (ids_[i] == broken) continue;
      EXPECT_EQ(Read(*after, ids_[i]), Payload(i)) << i;
    }
    // Kept with an invalid checksum, or gone.
    if (c.del != 0) {
      const std::string gone = Read(*after, broken);
      // A search limited to position 0 tests for the prefix: the read must fail, and the next
      // check demands a code other than the checksum error, which would mean that the record is
      // still there.
      EXPECT_EQ(gone.rfind("error ", 0), 0u) << gone;
      EXPECT_NE(gone, "error " + std::to_string(BLK_CHECKSUM));
    } else {
      EXPECT_EQ(Read(*after, broken), "error " + std::to_string(BLK_CHECKSUM));
    }
    EXPECT_EQ(CountRecords(*after), c.del != 0 ? records - 1 : records);
    EXPECT_EQ(after->Close(), 0);
  }
}

// A session over a run stopped halfway (it holds both descriptions, the
// only way such a database opens) changes a record on each side of the
// resume point and adds one: all read back in the session, after a
// reopen, and under the new key alone once the resumed run is done.
TEST_F(Recoding, RecordsWrittenBetweenTwoRunsReadBackAndAreReEncoded) {
  Create("old key");
  {
    int opened = 0;
    auto db = Session("old key", "new key", 0, opened);
    ASSERT_EQ(opened, 0);
    progress_.stopAt = 50;
    Counters counters;
    ASSERT_EQ(Run(*db, counters), -2000);
    EXPECT_EQ(db->Close(), 0);
  }
  std::vector<std::string> expected;
  for (int i = 0; i < kRecords; ++i) expected.push_back(Payload(i));
  uint32_t added = 0;
  const std::string text = "written between the two runs";
  auto readBack = [&](DatabaseSession& db) {
    for (int i = 0; i < kRecords; ++i) EXPECT_EQ(Read(db, ids_[i]), expected[i]) << i;
    EXPECT_EQ(Read(db, added), text);
  };
  {
    int opened = 0;
    auto db = Session("old key", "new key", 0, opened);
    ASSERT_EQ(opened, 0);
    const uint32_t last = Data(*db)->GetLastRecodedSecId();
    ASSERT_LT(ids_[1], last);
    ASSERT_GT(ids_[kRecords - 2], last);
    FileTransactionManager* manager = db->GetBase()->InternalTransaction();
    ASSERT_GE(manager->Begin(nullptr, 0, 1), 0);
    const uint32_t h = Data(*db)->GetRecordHeaderSize();
    const uint32_t length = static_cast<uint32_t>(h + text.size());
    // The store may encipher the image it is given in place: one per write.
    auto image = [&](MemFile& file) {
      ASSERT_EQ(file.SizeSet(static_cast<int32_t>(length)), 0);
      file.Put(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int32_t>(h),
               static_cast<int32_t>(text.size()));
    };
    for (int i : {1, kRecords - 2}) {
      MemFile file;
      image(file);
      ASSERT_GE(db->Switch()->UpdateRecord(nullptr, ids_[i], length, &file, nullptr), 0);
      expected[i] = text;
    }
    MemFile file;
    image(file);
    ASSERT_EQ(db->Switch()->NewRecord(nullptr, added, length, &file), 0);
    ASSERT_GE(manager->Commit(nullptr, 0, 1), 0);
    readBack(*db);
    EXPECT_EQ(db->Close(), 0);
  }
  int opened = 0;
  auto db = Session("old key", "new key", 0, opened);
  ASSERT_EQ(opened, 0);
  readBack(*db);
  progress_ = Progress();
  Counters counters;
  ASSERT_EQ(Run(*db, counters), 0);
  EXPECT_EQ(db->Close(), 0);
  auto after = Session("new key", nullptr, 0, opened);
  ASSERT_EQ(opened, 0);
  readBack(*after);
  EXPECT_EQ(after->Close(), 0);
}

// The run over an index store, nested in the database's run and its
// transaction, commits whenever the cached data passes the cache limit
// too: a run stopped halfway and then undone keeps what it committed.
TEST_F(Recoding, TheIndexRunCommitsAtTheCacheLimit) {
  Create("old key");
  int opened = 0;
  auto db = Session("old key", "new key", 0, opened);
  ASSERT_EQ(opened, 0);
  FileTransactionManager* manager = db->GetBase()->InternalTransaction();
  ASSERT_GE(manager->Begin(nullptr, 0, 0), 0);
  ZrExcMgr* hub = db->GetBase()->GetExcMgr(1);
  ZrActionCallback* previous = hub->ChangeActionCallback(&progress_);
  progress_.stopAt = 50;
  Counters counters;
  // The data store walked as an index run: with a cache limit of 0.
  EXPECT_EQ(db->Admin()->RecodeDatabase(Data(*db), nullptr, 0, counters.message, 0, 0, 0, counters.recoded,
                                        counters.deleted, counters.corrupted),
            -2000);
  hub->ChangeActionCallback(previous);
  EXPECT_STREQ(counters.message.StrGet(), "starting encryption of index");
  ASSERT_GT(counters.recoded, 1u);
  const uint32_t last = Data(*db)->GetLastRecodedSecId();
  ASSERT_GT(last, 0u);
  manager->Abort(nullptr, 0, 0);
  // Every record but the last one re-encoded was committed before it.
  EXPECT_GT(Data(*db)->GetLastRecodedSecId(), 0u);
  EXPECT_LE(Data(*db)->GetLastRecodedSecId(), last);
  for (int i = 0; i < kRecords; ++i) EXPECT_EQ(Read(*db, ids_[i]), Payload(i)) << i;
  EXPECT_EQ(db->Close(), 0);
}
