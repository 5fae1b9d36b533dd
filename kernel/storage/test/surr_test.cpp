// Tests of surrogate allocation over a real root block: the first
// surrogate, reservations ahead of use with the mark on disk first, a
// failed mark write, a process killed after the mark, blocks from the top
// of the user range, the counters' settings, returned blocks, the
// factories, unique ids, and the repair of the counters over a test index.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "adam.h"
#include "dbfixture.h"
#include "zradminl.h"
#include "zrbaseloc.h"
#include "zrcrits.h"
#include "zrexcept.h"
#include "zrimage.h"
#include "zrmemfile.h"
#include "zrrbaccess.h"
#include "zrrepswitch.h"
#include "zrrootblk.h"
#include "zrstoragecodes.h"
#include "zrsurrfac.h"
#include "zrsurrindex.h"
#include "zrtempsurrs.h"

namespace {

// Joins the 16 high bits and the 32 low bits into one 48-bit number, so the tests can do plain
// arithmetic on ids. The id's base is left out, so ids that differ only in base compare equal
// here.
uint64_t Value(const ZrObjId& id) { return (uint64_t{id.high} << 32) | id.low; }
// The inverse of Value for numbers below 2^48, with base 0; higher bits would be cut off by the
// cast. For example kLimit, 0xFFFFFFEFFFFF, splits into low 0xFFEFFFFF and high 0xFFFF.
ZrObjId IdOf(uint64_t value) { return ZrObjId(0, static_cast<uint32_t>(value), static_cast<uint16_t>(value >> 32)); }
const uint64_t kLimit = (uint64_t{1} << 48) - 0x100000 - 1;  // the user surrogate limit

// The high-water mark as the root record on disk holds it.
uint64_t StoredMark(ZrRootBlock& root) {
  // Reads the record through the data file instead of asking the root block, whose counter in
  // memory can differ from the stored one. Comparing the two is how the tests see whether a
  // reservation was really written.
  ADAM* file = root.GetDataFile();
  ZrAutoSync sync(file->GetMtObj());
  MemFile record;
  uint32_t length = 0;
  EXPECT_EQ(BlkMfRead(file->GetBlkh(), root.GetInternalRecordId(0), length, &record,
                      static_cast<uint8_t>(BLK_KIND_USER | BLK_KIND_CLASS_1), nullptr, nullptr, nullptr),
            0);
  unsigned char mark[10];
  // The mark starts eight bytes past the record header. The header's size is asked of the file, so
  // the offset follows the file's own format.
  record.Get(mark, static_cast<int32_t>(file->GetRecordHeaderSize() + 8), 10);
  ZrObjId id;
  ZrObjId::Load(&id, mark, kZrFormatNative, 1);
  return Value(id);
}

// Keeps the text of each information message, so that a test can compare the wording of what the
// repair of the counters reports.
class RecordingExcept : public ZrLocalExcept {
 public:
  RecordingExcept() : ZrLocalExcept(nullptr) {}
  int Information(ZrInformation& information) override {
    // A null text is noted as an empty one, because a std::string must not be built from a null
    // pointer.
    texts.push_back(information.text.StrGet() != nullptr ? information.text.StrGet() : "");
    return 0;
  }
  std::vector<std::string> texts;
};

// A database with its administration object, created or opened.
class Surrogates : public DatabaseDirectory {
 protected:
  void SetUp() override {
    DatabaseDirectory::SetUp();
    Open(1);
  }
  void TearDown() override {
    Close();
    DatabaseDirectory::TearDown();
  }
  // The order matters: the administration object is built on the base and attached to it before
  // the switch opens the file. The method returns void because the ASSERT macros compile only in
  // such a function.
  void Open(unsigned short create) {
    base_.reset(new LocalBase(dir_, "db", 2));
    admin_.reset(new ZrLocalAdmin(base_.get(), 0));
    base_->Attach(admin_.get());
    base_->SetExcept(&except_);
    ASSERT_EQ(Switch()->Open(nullptr, create, ZrBaseLocation()), 0);
    if (create != 0) {
      // A database names its dictionary; a root record without one opens
      // as a dictionary's.
      ASSERT_EQ(Root()->SetDictionaryNames("dict", ""), 0);
      // Setting the names changes the root block in memory; this write brings them to disk, where
      // a later Open(0) finds them.
      ASSERT_EQ(Switch()->WriteRootBlock(), 0);
    }
    // With no factory given, the administration object draws its blocks of 100 from its own
    // switch. Nothing is reserved yet: the mark of a new database still reads 1 after this call.
    ASSERT_EQ(admin_->AllocateSurrogatesVia(nullptr), 0);
  }
  void Close() {
    // Switch() goes through admin_, hence the check. The file is closed first, then the
    // administration object goes, and last the base it was built on. A second call finds both
    // pointers empty and does nothing, so TearDown may follow a Close made by the test.
    if (admin_ != nullptr) Switch()->Close();
    admin_.reset();
    base_.reset();
  }
  ZrReplicatorSwitch* Switch() const { return admin_->GetReplicatorSwitch(); }
  ZrRootBlock* Root() const { return static_cast<ZrRootBlockAccess*>(Switch()->GetRootBlock())->GetRootBlock(); }
  // The upper end of the range still free for use. Blocks taken from the top lower it, while the
  // mark rises from below; the two must not cross.
  uint64_t Upper() const {
    ZrObjId upper;
    Switch()->GetSurrogateCounter(upper);
    return Value(upper);
  }

  // Declared ahead of base_, which is given its address, so that it is destroyed after it.
  RecordingExcept except_;
  std::unique_ptr<LocalBase> base_;
  std::unique_ptr<ZrLocalAdmin> admin_;
};

}  // namespace

TEST_F(Surrogates, TheFirstSurrogateOfANewDatabaseIsOne) {
  EXPECT_EQ(StoredMark(*Root()), 1u);
  EXPECT_EQ(admin_->GetNextSurr(), ZrObjId(0, 1, 0));
  // The first request reserves 1 to 100 and writes 101, the first number not reserved. The second
  // request is served from memory, leaving 98 of the 100.
  EXPECT_EQ(StoredMark(*Root()), 101u);
  EXPECT_EQ(admin_->GetNextSurr(), ZrObjId(0, 2, 0));
  EXPECT_EQ(admin_->GetRemainingSurrs(), 98);
  EXPECT_EQ(admin_->GetLastSurrOfBlock(), ZrObjId(0, 100, 0));
  // Construction hands out without fetching; 0 is skipped.
  ZrLocalAdmin fresh(nullptr, 0);
  // Without a call of AllocateSurrogatesVia there is no block to count down: -1 stands for that,
  // and it stays -1 after a surrogate is handed out.
  EXPECT_EQ(fresh.GetRemainingSurrs(), -1);
  EXPECT_EQ(fresh.GetNextSurr(), ZrObjId(0, 1, 0));
  EXPECT_EQ(fresh.GetRemainingSurrs(), -1);
}

TEST_F(Surrogates, ReservationsAreWrittenBeforeTheyAreHandedOut) {
  // When the ask exceeds what is left, a new reservation starts at the next free number and covers
  // 100 or the ask, whichever is larger. With 3 left (98 to 100) and 7 asked, it covers 98 to 197:
  // the mark becomes 198, 98 to 104 are handed out and 93 remain. Asking for 250 reserves exactly
  // 250. Asking for just the 3 that are left writes no new mark.
  struct Case { short left, ask; uint64_t first, mark; short reserved; } cases[] = {
      {3, 7, 98, 198, 93}, {0, 250, 1, 251, 0}, {3, 3, 98, 101, 0}, {0, 100, 1, 101, 0}, {0, 1, 1, 101, 99}};
  for (const Case& c : cases) {
    Close();
    // Removing the file gives each case a new database whose mark is 1; the expected numbers
    // depend on it.
    std::remove(Path("objects.dat").c_str());
    Open(1);
    ZrObjId first;
    if (c.left > 0) {
      // The first fetch reserves 100, so taking 100 - left of them leaves the wanted remainder.
      // For left = 0 a new database already has an empty reserve.
      ASSERT_EQ(admin_->FetchSurrs(first, static_cast<short>(100 - c.left)), 0);
    }
    ASSERT_EQ(Switch()->GetReserved(), c.left);
    ASSERT_EQ(admin_->FetchSurrs(first, c.ask), 0) << c.left << " " << c.ask;
    EXPECT_EQ(Value(first), c.first) << c.left << " " << c.ask;
    EXPECT_EQ(StoredMark(*Root()), c.mark) << c.left << " " << c.ask;
    EXPECT_EQ(Switch()->GetReserved(), c.reserved) << c.left << " " << c.ask;
    EXPECT_EQ(Value(Switch()->GetNextReserved()), c.first + c.ask);
  }
  ZrObjId first(0, 7, 7);
  // A count of zero or less is refused, both by the administration object and by the switch below
  // it.
  EXPECT_EQ(admin_->FetchSurrs(first, 0), -2998);
  EXPECT_EQ(Switch()->FetchSurrogates(first, -1), -2998);
}

TEST_F(Surrogates, AFailedMarkWriteHandsOutNothing) {
  // Dictionary names without room make every root record write fail.
  Root()->SetDictionaryNames(std::string(300, 'n').c_str(), "");
  ZrObjId first(0, 5, 5);
  EXPECT_EQ(admin_->FetchSurrs(first, 7), -2076);
  // On failure the caller's id keeps its old value. The counters in memory are also as before, or
  // a later fetch could hand out numbers that no mark on disk covers.
  EXPECT_EQ(first, ZrObjId(0, 5, 5));
  EXPECT_EQ(Switch()->GetReserved(), 0);
  EXPECT_EQ(Value(Switch()->GetNextReserved()), 1u);
  EXPECT_EQ(Value(Root()->GetHighestSurr()), 1u);
  EXPECT_EQ(StoredMark(*Root()), 1u);
  // GetNextSurr has no result code, so a null id is its sign of failure.
  EXPECT_EQ(admin_->GetNextSurr(), ZrObjId());
  EXPECT_EQ(admin_->GetRemainingSurrs(), 0);
  Root()->SetDictionaryNames("", "");
  // Numbering resumes at 1: the failed attempts used nothing up.
  EXPECT_EQ(admin_->GetNextSurr(), ZrObjId(0, 1, 0));
}

TEST_F(Surrogates, AProcessKilledAfterTheMarkLeavesAGapNeverADuplicate) {
  // Closed before the fork, so that the child opens the database by itself and does not share the
  // parent's open file.
  Close();
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(channel[0]);
    LocalBase base(dir_, "db", 2);
    ZrLocalAdmin admin(&base, 0);
    // The child leaves through _exit, which skips the exit handlers and the test framework state
    // copied from the parent. The different codes tell which step failed.
    if (admin.GetReplicatorSwitch()->Open(nullptr, 0, ZrBaseLocation()) != 0) _exit(1);
    ZrObjId first;
    if (admin.FetchSurrs(first, 50) != 0) _exit(2);
    uint64_t got = Value(first);
    // Sent before the kill; what is in the pipe outlives the process that wrote it.
    if (write(channel[1], &got, sizeof got) != static_cast<ssize_t>(sizeof got)) _exit(3);
    // Killed before any of the block is stored.
    raise(SIGKILL);
    _exit(4);
  }
  // The parent must drop its own writing end. Otherwise the read below would wait forever for a
  // child that died before writing, since the pipe would never report its end.
  close(channel[1]);
  uint64_t childFirst = 0;
  ASSERT_EQ(read(channel[0], &childFirst, sizeof childFirst), static_cast<ssize_t>(sizeof childFirst));
  close(channel[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  Open(0);
  ZrObjId first;
  ASSERT_EQ(admin_->FetchSurrs(first, 10), 0);
  // The child got 1 to 50 out of a reservation of 1 to 100, with 101 on disk. The reopened
  // database therefore starts at 101, and 51 to 100 remain the gap.
  EXPECT_GE(Value(first), childFirst + 50);
  EXPECT_EQ(Value(first), 101u);
}

// A reservation made inside a file transaction that aborts is not on
// disk: what is handed out after the abort, from the reserve or from the
// administration object's block, lies below a mark on disk again, above
// everything handed out before.
TEST_F(Surrogates, AReservationTakenBackByAnAbortIsMadeAgain) {
  FileTransactionManager* manager = base_->InternalTransaction();
  // The field before is the highest number that may be in use when the abort comes. A fetch of 10
  // gives 1 to 10; a single GetNextSurr gives the administration object the whole block of 1 to
  // 100, so there it is 100.
  struct Case { const char* how; uint64_t before; bool nested; } cases[] = {
      {"fetch", 10, false}, {"block", 100, false}, {"fetch", 10, true}, {"block", 100, true}};
  for (const Case& c : cases) {
    Close();
    std::remove(Path("objects.dat").c_str());
    Open(1);
    // Asked for again in each round, because Open has replaced the base that supplies the manager.
    manager = base_->InternalTransaction();
    const bool fetch = std::string(c.how) == "fetch";
    ZrObjId first;
    ASSERT_GE(manager->Begin(nullptr, 0, 1), 0);
    // A nested transaction commits into the outer one, which aborts.
    if (c.nested) {
      ASSERT_GE(manager->Begin(nullptr, 1, 1), 0);
    }
    if (fetch) {
      ASSERT_EQ(admin_->FetchSurrs(first, 10), 0);
    } else {
      first = admin_->GetNextSurr();
    }
    ASSERT_EQ(Value(first), 1u) << c.how << c.nested;
    if (c.nested) {
      ASSERT_GE(manager->Commit(nullptr, 1, 1), 0);
    }
    manager->Abort(nullptr, 0, 1);
    // The abort of the outer transaction takes the mark back to 1 even where the nested one had
    // committed.
    EXPECT_EQ(StoredMark(*Root()), 1u) << c.how << c.nested;
    ZrObjId after;
    if (fetch) {
      ASSERT_EQ(admin_->FetchSurrs(after, 10), 0);
    } else {
      after = admin_->GetNextSurr();
    }
    EXPECT_GT(Value(after), c.before) << c.how << c.nested;
    // The mark must lie above the last number handed out. A fetch of 10 ends at after + 9, a
    // single surrogate at after itself.
    EXPECT_GT(StoredMark(*Root()), Value(after) + (fetch ? 9 : 0)) << c.how << c.nested;
  }
}

// An internal record made inside a file transaction whose root record was
// written there too (a reservation's mark), and that then aborts: the
// record's slot goes with the abort, and the record is made again.
// The same inside a nested transaction that commits into the outer one,
// which aborts, and with a nested transaction begun after them that aborts
// before the outer one.
TEST_F(Surrogates, AnInternalRecordMadeInAnAbortedTransactionIsMadeAgain) {
  MemFile image;
  image.SizeSet(600);
  unsigned char bytes[600] = {};
  bytes[100] = 1, bytes[101] = 2, bytes[102] = 3;  // past the record header
  image.Put(bytes, 0, 600);
  enum Nested { kNone, kCommitted, kAbortedAfter };
  for (Nested nested : {kNone, kCommitted, kAbortedAfter}) {
    Close();
    std::remove(Path("objects.dat").c_str());
    Open(1);
    FileTransactionManager* manager = base_->InternalTransaction();
    ASSERT_GE(manager->Begin(nullptr, 0, 1), 0);
    if (nested == kCommitted) {
      ASSERT_GE(manager->Begin(nullptr, 1, 1), 0);
    }
    // Creates internal record 2, whose id is then entered in the root block; an id of 0 means that
    // there is no such record.
    ASSERT_EQ(Switch()->WriteInternalRecord(&image, 600, 2), 0);
    ASSERT_NE(Root()->GetInternalRecordId(2), 0u);
    ZrObjId first;
    // The fetch needs a new reservation and so writes the root record, now naming the new internal
    // record, inside the same transaction.
    ASSERT_EQ(admin_->FetchSurrs(first, 10), 0);
    if (nested == kCommitted) {
      ASSERT_GE(manager->Commit(nullptr, 1, 1), 0);
    }
    if (nested == kAbortedAfter) {
      // This transaction begins after the record and the mark were made, so its abort undoes
      // neither; they must still go with the outer abort.
      ASSERT_GE(manager->Begin(nullptr, 1, 1), 0);
      manager->Abort(nullptr, 1, 1);
    }
    manager->Abort(nullptr, 0, 1);
    // The id in memory must be cleared as well. If it stayed, the next write would aim at a slot
    // that went with the abort.
    EXPECT_EQ(Root()->GetInternalRecordId(2), 0u) << nested;
    EXPECT_EQ(Switch()->WriteInternalRecord(&image, 600, 2), 0) << nested;
    // Reopening makes the check read the root record and the internal record from the file, not
    // from what memory still holds.
    Close();
    Open(0);
    MemFile back;
    uint32_t length = 0;
    EXPECT_EQ(Switch()->ReadInternalRecord(&back, length, 2), 0) << nested;
    EXPECT_EQ(length, 600u) << nested;
    unsigned char read[3] = {};
    back.Get(read, 100, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(read), 3), std::string("\1\2\3", 3)) << nested;
  }
}

TEST_F(Surrogates, BlocksFromTheTopMeetNeitherHandedOutNorReservedOnes) {
  ZrObjId first(0, 9, 9);
  EXPECT_EQ(admin_->FetchLocalSurrs(first, 0), -2998);
  // Unlike FetchSurrs, which leaves the caller's id alone when it fails, a refused local fetch
  // sets it to null.
  EXPECT_EQ(first, ZrObjId());
  ASSERT_EQ(Upper(), kLimit);
  ASSERT_EQ(admin_->FetchLocalSurrs(first, 10), 0);
  // The block is kLimit - 9 to kLimit; the lowest number is returned and the upper counter moves
  // to just below it.
  EXPECT_EQ(Value(first), kLimit - 9);
  EXPECT_EQ(Upper(), kLimit - 10);
  EXPECT_EQ(Value(admin_->GetUserSurrLimit()), kLimit - 10);
  // Handed out by the administration object above the mark.
  ZrObjId next = IdOf(5000);
  // The qualified call bypasses the override, which would also write the mark. Only the
  // administration object's own counter moves to 5000; the mark on disk is still 1.
  ASSERT_EQ(admin_->ZrAdmin::SetFirstUserSurr(next), 0);
  ASSERT_EQ(Switch()->UpdateSurrogateCounter(IdOf(5050)), 0);
  // Sixty numbers ending at 5050 would begin at 4991 and run over 5000, so the request is refused
  // and the upper counter stays.
  EXPECT_EQ(admin_->FetchLocalSurrs(first, 60), -2100);
  EXPECT_EQ(Upper(), 5050u);
  // Reserved below the mark (1 .. 100 after the first block).
  ASSERT_EQ(admin_->AllocateSurrogatesVia(nullptr), 0);
  EXPECT_EQ(admin_->GetNextSurr(), ZrObjId(0, 1, 0));
  ASSERT_EQ(StoredMark(*Root()), 101u);
  ASSERT_EQ(Switch()->UpdateSurrogateCounter(IdOf(150)), 0);
  // Sixty numbers ending at 150 would begin at 91, inside the reserved 1 to 100. Forty-nine begin
  // at 102 and fit.
  EXPECT_EQ(admin_->FetchLocalSurrs(first, 60), -2100);
  EXPECT_EQ(first, ZrObjId());
  EXPECT_EQ(Upper(), 150u);
  EXPECT_EQ(admin_->FetchLocalSurrs(first, 49), 0);
  EXPECT_EQ(Value(first), 102u);
  EXPECT_EQ(Upper(), 101u);
  // The counter is on disk.
  Close();
  Open(0);
  EXPECT_EQ(Upper(), 101u);
}

TEST_F(Surrogates, FirstUserSurrogateBelowTheLimit) {
  // The limit itself is already refused; one below it is the highest start accepted.
  struct Case { uint64_t value; int result; } cases[] = {
      {kLimit, -2100}, {kLimit + 1, -2100}, {kLimit - 1, 0}, {1, 0}};
  for (const Case& c : cases) {
    ZrLocalAdmin admin(nullptr, 0);
    // The base of 77 is there to show that it is cleared, also when the number is refused.
    ZrObjId id(77, static_cast<uint32_t>(c.value), static_cast<uint16_t>(c.value >> 32));
    EXPECT_EQ(admin.ZrAdmin::SetFirstUserSurr(id), c.result) << c.value;
    EXPECT_EQ(id.base, 0u);
    EXPECT_EQ(admin.GetRemainingSurrs(), 0);
    EXPECT_EQ(Value(admin.GetCurrentSurr()), c.result == 0 ? c.value : 0u);
  }
  ZrObjId atLimit = IdOf(kLimit);
  // This call goes to the override, which keeps the mark on disk in step: a refusal leaves it at
  // 1, while 500 is written at once. The first hand-out then reserves 500 to 599 and moves it to
  // 600.
  EXPECT_EQ(admin_->SetFirstUserSurr(atLimit), -2100);
  EXPECT_EQ(StoredMark(*Root()), 1u);
  ZrObjId from = IdOf(500);
  ASSERT_EQ(admin_->SetFirstUserSurr(from), 0);
  EXPECT_EQ(StoredMark(*Root()), 500u);
  EXPECT_EQ(admin_->GetNextSurr(), ZrObjId(0, 500, 0));
  EXPECT_EQ(StoredMark(*Root()), 600u);
}

TEST_F(Surrogates, AnUnusedBlockEndingAtTheReserveJoinsIt) {
  ZrObjId first;
  ASSERT_EQ(admin_->FetchSurrs(first, 60), 0);
  ASSERT_EQ(Switch()->GetReserved(), 40);
  // After 60 fetched numbers the reserve is 61 to 100. The block 30 to 39 does not end right
  // before 61, so it is not taken back; the call still returns 0 and leaves the id as it was.
  ZrObjId elsewhere = IdOf(30);
  EXPECT_EQ(admin_->Deinit(elsewhere, 10), 0);
  EXPECT_EQ(elsewhere, IdOf(30));
  EXPECT_EQ(Switch()->GetReserved(), 40);
  ZrObjId unused = IdOf(21);
  EXPECT_EQ(admin_->Deinit(unused, 0), 0);
  EXPECT_EQ(unused, IdOf(21));
  // The block 21 to 60 touches the reserve, which grows to 21 to 100. The id is set to null as the
  // sign that the block was taken back.
  EXPECT_EQ(admin_->Deinit(unused, 40), 0);
  EXPECT_EQ(unused, ZrObjId());
  EXPECT_EQ(Switch()->GetReserved(), 80);
  EXPECT_EQ(Value(Switch()->GetNextReserved()), 21u);
  ASSERT_EQ(admin_->FetchSurrs(first, 80), 0);
  EXPECT_EQ(Value(first), 21u);
  EXPECT_EQ(StoredMark(*Root()), 101u);  // no new reservation was needed
}

TEST_F(Surrogates, SettingsAndTheClientsHighestSurrogate) {
  ZrObjId next, upper;
  EXPECT_EQ(admin_->InitializeObjectIdSettings(IdOf(1), IdOf(5000)), -2002);  // not above the next reserved
  EXPECT_EQ(admin_->InitializeObjectIdSettings(IdOf(1000), IdOf(kLimit + 1)), -2002);
  ASSERT_EQ(admin_->InitializeObjectIdSettings(IdOf(1000), IdOf(5000)), 0);
  ASSERT_EQ(admin_->GetCurrentObjectIdSettings(next, upper), 0);
  EXPECT_EQ(Value(next), 1000u);
  EXPECT_EQ(Value(upper), 5000u);
  EXPECT_EQ(StoredMark(*Root()), 1000u);

  ZrObjId null;
  EXPECT_EQ(admin_->CompareSurrOfClientWithServer(null), 0);
  ZrObjId below = IdOf(10);
  EXPECT_EQ(admin_->CompareSurrOfClientWithServer(below), 0);
  EXPECT_EQ(StoredMark(*Root()), 1000u);
  ZrObjId highest = IdOf(2000);
  EXPECT_EQ(admin_->CompareSurrOfClientWithServer(highest), 0);
  // The mark goes 101 past the client's highest surrogate: 2000 + 1 + 100 = 2101. A null id or one
  // below the mark changes nothing.
  EXPECT_EQ(StoredMark(*Root()), 2101u);
  EXPECT_EQ(Value(Switch()->GetNextReserved()), 2101u);
  Close();
  Open(0);
  ASSERT_EQ(admin_->GetCurrentObjectIdSettings(next, upper), 0);
  EXPECT_EQ(Value(next), 2101u);
  EXPECT_EQ(Value(upper), 5000u);
}

TEST_F(Surrogates, UniqueIdsAndStamps) {
  ZrInt64 one, two;
  ASSERT_EQ(admin_->GenerateUniqueId(one), 0);
  ASSERT_EQ(admin_->GenerateUniqueId(two), 0);
  EXPECT_TRUE(one == ZrInt64(1u, 0));
  EXPECT_TRUE(two == ZrInt64(2u, 0));
  // The start stamp comes from the same counter as the unique ids and follows them as 3.
  ZrInt64 stamp = admin_->GetTransactionStartStamp();
  EXPECT_TRUE(stamp == ZrInt64(3u, 0));
  EXPECT_FALSE(admin_->GetTransactionTimeStamp() == ZrInt64(-1));
}

namespace {

// The factory makes its clients through a plain function pointer, so the test cannot reach the
// objects. The mode and the call log are therefore static, and calls must point to a live vector
// before a client is used.
class TestClient : public ZrSurrogateClient {
 public:
  static int mode;
  static std::vector<std::string>* calls;
  int Connect(const ZrString& server) override {
    calls->push_back(std::string("connect ") + server.StrGet());
    return 0;
  }
  int GetCommMode() const override { return mode; }
  int Disconnect() override {
    calls->push_back("disconnect");
    return 0;
  }
  int FetchSurrogates(const ZrString& database, short count, ZrObjId& first) override {
    calls->push_back(std::string("fetch ") + database.StrGet() + " " + std::to_string(count));
    first = IdOf(7000);
    return 0;
  }
};
int TestClient::mode = 3;
std::vector<std::string>* TestClient::calls = nullptr;
ZrSurrogateClient* MakeTestClient() { return new TestClient; }

}  // namespace

TEST_F(Surrogates, FactoriesByKind) {
  // Starts at 1 so that the 0 expected below must have been set by the call.
  int result = 1;
  std::unique_ptr<ZrSurrogateFactory> none(MakeSurrogateFactory(result, "", "db", nullptr));
  EXPECT_EQ(result, 0);
  ZrObjId first(0, 3, 3);
  EXPECT_EQ(none->Fetch(first, 5), -2100);
  EXPECT_EQ(first, ZrObjId());
  std::unique_ptr<ZrSurrogateFactory> dash(MakeSurrogateFactory(result, "-", "db", nullptr));
  ASSERT_NE(dash, nullptr);
  EXPECT_EQ(dash->Fetch(first, 5), -2100);
  EXPECT_EQ(MakeSurrogateFactory(result, "LOCAL", "db", nullptr), nullptr);
  EXPECT_EQ(result, -2993);
  EXPECT_EQ(MakeSurrogateFactory(result, "primary", "db", nullptr), nullptr);
  EXPECT_EQ(result, -2999);  // no administration client yet

  // Through the local factory, blocks come from the top of another base.
  std::unique_ptr<ZrSurrogateFactory> local(MakeSurrogateFactory(result, "LOCAL", "db", base_.get()));
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->Fetch(first, 0), -2998);
  ZrLocalAdmin replica(nullptr, 0);
  ASSERT_EQ(replica.AllocateSurrogatesVia(local.get()), 0);
  // The replica takes a block of 100 from the top of the fixture's database: kLimit - 99 to
  // kLimit, handed out from its lower end.
  EXPECT_EQ(Value(replica.GetNextSurr()), kLimit - 99);
  EXPECT_EQ(Upper(), kLimit - 100);
  ASSERT_EQ(replica.AllocateSurrogatesVia(dash.get()), 0);
  // Changing the factory drops the 99 numbers left of the earlier block; as the new factory
  // refuses, the result is null.
  EXPECT_EQ(replica.GetNextSurr(), ZrObjId());

  std::vector<std::string> calls;
  TestClient::calls = &calls;
  ZrSurrogateClientMaker previous = SetSurrogateClientMaker(MakeTestClient);
  TestClient::mode = 1;
  // Communication mode 1 is refused only after connecting, which is why the log begins with a
  // connect and a disconnect.
  EXPECT_EQ(MakeSurrogateFactory(result, "primary", "db", nullptr), nullptr);
  EXPECT_EQ(result, -2998);
  TestClient::mode = 3;
  std::unique_ptr<ZrSurrogateFactory> server(MakeSurrogateFactory(result, "primary", "db", nullptr));
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->Fetch(first, 40), 0);
  EXPECT_EQ(Value(first), 7000u);
  // Destroying the factory disconnects its client, so it must happen before the log is compared.
  // The former maker is put back for the tests that follow.
  server.reset();
  SetSurrogateClientMaker(previous);
  EXPECT_EQ(calls, (std::vector<std::string>{"connect primary", "disconnect", "connect primary", "fetch db 40",
                                             "disconnect"}));
}

namespace {

// Stored surrogates in a set.
class TestIndex : public ZrSurrogateIndex {
 public:
  // The set sorts the ids and drops duplicates; the searches below rely on that order.
  explicit TestIndex(std::vector<uint64_t> ids) : ids_(ids.begin(), ids.end()) {}
  int Count(uint32_t& objects) override {
    objects = static_cast<uint32_t>(ids_.size());
    return 0;
  }
  int Highest(ZrObjId& id) override {
    // -2026 is the answer when no stored surrogate fits; the id is then left unchanged.
    if (ids_.empty()) return -2026;
    id = IdOf(*ids_.rbegin());
    return 0;
  }
  int FirstAtOrAbove(const ZrObjId& from, ZrObjId& id) override {
    auto it = ids_.lower_bound(Value(from));
    if (it == ids_.end()) return -2026;
    id = IdOf(*it);
    return 0;
  }
  int NearestBelow(const ZrObjId& at, ZrObjId& id) override {
    // The element before upper_bound is the greatest one not above at, so an id equal to at is
    // itself returned. With 5 and 500 stored, 500 gives 500 and 499 gives 5. The check against
    // begin must come before the step back.
    auto it = ids_.upper_bound(Value(at));
    if (it == ids_.begin()) return -2026;
    id = IdOf(*--it);
    return 0;
  }
  int NearestAbove(const ZrObjId& at, ZrObjId& id) override {
    // Strictly above: an id equal to at is passed over.
    auto it = ids_.upper_bound(Value(at));
    if (it == ids_.end()) return -2026;
    id = IdOf(*it);
    return 0;
  }

 private:
  std::set<uint64_t> ids_;
};

}  // namespace

TEST_F(Surrogates, CountersAreRepairedFromTheStoredSurrogates) {
  // Nothing stored: nothing to do.
  TestIndex empty({});
  EXPECT_EQ(admin_->CheckUserSurrogates(&empty), 0);
  EXPECT_EQ(admin_->CheckUserSurrogates(), 0);
  // The mark (1) not above the highest stored surrogate.
  TestIndex stored({5, 500});
  EXPECT_EQ(admin_->CheckUserSurrogates(&stored), 0);
  // The repair puts the mark one past the highest stored surrogate, 500 + 1, on disk and in
  // memory, and reports the values it found.
  EXPECT_EQ(StoredMark(*Root()), 501u);
  EXPECT_EQ(Value(Switch()->GetNextReserved()), 501u);
  ASSERT_EQ(except_.texts.size(), 1u);
  EXPECT_EQ(except_.texts[0], "next surrogate (0-1#0) not greater than highest surrogate (0-500#0)");
  // Stored surrogates between the mark and the upper counter: a free range
  // between them is found.
  ASSERT_EQ(Switch()->UpdateSurrogateCounter(IdOf(1000)), 0);
  TestIndex crossing({50, 600, 700, 990});
  EXPECT_EQ(admin_->CheckUserSurrogates(&crossing), 0);
  ASSERT_EQ(except_.texts.size(), 2u);
  EXPECT_EQ(except_.texts[1], "user surrogate limit mismatch: next((0-501#0)), found((0-600#0)), last((0-1000#0))");
  const uint64_t mark = StoredMark(*Root());
  // Either of two free ranges is accepted: 701 to 989 between 700 and 990, or 601 to 699 between
  // 600 and 700. The mark becomes the first free number and the upper counter the last.
  EXPECT_TRUE((mark == 701 && Upper() == 989) || (mark == 601 && Upper() == 699)) << mark << " " << Upper();
  // Everything taken: no free range.
  ASSERT_EQ(Switch()->SetFirstUserSurr(IdOf(100)), 0);
  ASSERT_EQ(Switch()->UpdateSurrogateCounter(IdOf(110)), 0);
  TestIndex full({100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110});
  // The 11 numbers from the mark, 100, to the upper counter, 110, are taken, so no range can be
  // found.
  EXPECT_EQ(admin_->CheckUserSurrogates(&full), -2100);
  // A dictionary or a reorganisation checks nothing.
  base_->SetRunning(0x0002);
  // The same full index now gives 0 instead of -2100, which shows that the running state is looked
  // at before the surrogates.
  EXPECT_EQ(admin_->CheckUserSurrogates(&full), 0);
}
