// The full-text index service with every file call of its engine failed
// in turn: a commit of a store, an update and a delete with the squeeze
// after it, the reopen of a collection with submissions pending, a rebuild
// and the creation of an index, each followed by a power loss and a
// reopen that searches every word.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "bksport.h"
#include "engine/zrtxfile.h"
#include "filecalls.h"
#include "sanitizers.h"
#include "testconfig.h"
#include "vdktest.h"

namespace {

const char* const kWords[] = {"red", "green", "yellow", "apple", "pear", "cherry"};

// A service over a fresh engine on the collections of `base`, as a new
// process has it.
struct Opened {
  explicit Opened(ZrBase& base) : service(new ZrVerityIndexService(&engine)) {
    ZrIndexSessionContext context(&base, 0);
    session = service->OpenSession(&context);
  }
  ~Opened() {
    if (spec != nullptr) service->CloseIndex(spec);
    service.reset();
  }
  int Insert(const char* text, uint32_t low) {
    std::unique_ptr<ZrIndexDataStream> keys(TextStream({text})), ref(RefStream(low, 0, 7));
    return service->InsertData(spec, keys.get(), ref.get());
  }
  int Delete(uint32_t low) {
    std::unique_ptr<ZrIndexDataStream> keys(TextStream({"x"})), ref(RefStream(low, 0, 7));
    return service->DeleteData(spec, keys.get(), ref.get());
  }
  // Each word with the keys a search for it answers.
  std::string Found() {
    std::string text;
    for (const char* word : kWords) {
      text += std::string(word) + ":";
      const ZrTxHandle collection = static_cast<ZrVerityIndexSpec*>(spec)->collection;
      for (const std::string& key : engine.Keys(engine.lastSession, collection, word)) text += " " + key;
      text += ";";
    }
    return text;
  }

  RecordingEngine engine;
  std::unique_ptr<ZrVerityIndexService> service;
  ZrIndexSpec* spec = nullptr;
  int session = 0;
};

class TextFaultTest : public ::testing::Test {
 protected:
  void SetUp() override { DefaultConfig(&config); }
  void TearDown() override {
    bksport::ClearFaults();
    bksport::RecordWrites(false);
    DefaultConfig(nullptr);
  }
  // Each case on a database of its own.
  void Fresh() {
    home = dir / ("case" + std::to_string(++cases));
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    base.reset(new VdkTestBase(home + "/base.pdb"));
    commit = 0;
    count = 0;
  }

  // Three objects squeezed, then a commit that stores one, updates one and
  // deletes one; with `squeeze` the count after it folds it in.
  void Prepare(bool squeeze) {
    Opened first(*base);
    ASSERT_EQ(first.session, 0);
    ASSERT_EQ(first.service->CreateIndex(ZrString("text"), nullptr, first.spec), 0);
    ASSERT_EQ(first.Insert("red apple", 1), 0);
    ASSERT_EQ(first.Insert("green pear", 2), 0);
    ASSERT_EQ(first.Insert("red cherry", 3), 0);
    ASSERT_EQ(first.service->GetNum(first.spec), 3);
    if (!squeeze) {
      ASSERT_EQ(Commit(first, false), "");
      ASSERT_EQ(commit, 0);
    }
  }
  // The commit; the offending answers as text.
  std::string Commit(Opened& opened, bool squeeze) {
    std::string text;
    if (opened.service->BeginTransaction(nullptr) != 0) return " begin failed";
    int stored = opened.Insert("green apple", 4);
    int updated = opened.Insert("yellow pear", 2);
    int deleted = opened.Delete(3);
    if (stored != 0 || updated != 0 || deleted != 0) text += " held submission failed";
    commit = opened.service->CommitTransaction(nullptr);
    if (squeeze) count = opened.service->GetNum(opened.spec);
    return text;
  }
  // The collection after a power loss and a reopen: its files, the open's
  // answer and what the searches find.
  std::string Reopened(std::string& found) {
    found.clear();
    bksport::ClearFaults();
    bksport::DropUnsyncedWrites();
    bksport::RecordWrites(false);
    std::string text;
    const std::string collection = home + "/verity/base.pdb/text";
    std::vector<ZrTxEntry> entries;
    for (auto file : {std::make_pair(ZR_TX_DOCUMENTS_NAME, ZR_TX_FILE_DOCUMENTS),
                      std::make_pair(ZR_TX_PENDING_NAME, ZR_TX_FILE_PENDING)}) {
      int status = ZrTxReadFile(collection + "/" + file.first, file.second, entries);
      // A missing pending file holds no submissions.
      if (status != ZR_TX_OK && !(status == ZR_TX_ERR_NO_FILE && file.second == ZR_TX_FILE_PENDING))
        text += " " + std::string(file.first) + " unreadable " + std::to_string(status);
    }
    Opened again(*base);
    int open = again.service->OpenIndex(ZrString("text"), nullptr, again.spec);
    if (again.session != 0 || open != 0) return text + " reopen failed " + std::to_string(open);
    if (again.service->GetNum(again.spec) == 0) text += " squeeze after reopen failed";
    found = again.Found();
    return text;
  }

  TestConfig config;
  TempDir dir;
  std::string home;
  int cases = 0;
  std::unique_ptr<VdkTestBase> base;
  int commit = 0;
  int count = 0;
};

const char kBefore[] = "red: 0-1,7 0-3,7;green: 0-2,7;yellow:;apple: 0-1,7;pear: 0-2,7;cherry: 0-3,7;";
const char kAfter[] = "red: 0-1,7;green: 0-4,7;yellow: 0-2,7;apple: 0-1,7 0-4,7;pear: 0-2,7;cherry:;";

// The inserts of the commit without its delete.
const char kInsertsOnly[] = "red: 0-1,7 0-3,7;green: 0-4,7;yellow: 0-2,7;apple: 0-1,7 0-4,7;pear: 0-2,7;cherry: 0-3,7;";

// The delete of the commit without its inserts.
const char kDeleteOnly[] = "red: 0-1,7;green: 0-2,7;yellow:;apple: 0-1,7;pear: 0-2,7;cherry:;";

std::string Label(const std::string& found) {
  return found == kBefore         ? "the state before"
         : found == kAfter        ? "the state after"
         : found == kInsertsOnly  ? "the inserts only"
         : found == kDeleteOnly   ? "the delete only"
                                  : found;
}

// The commit submits its inserts and then its deletes, each a write of the
// pending file: a commit whose deletes fail after its inserts are written
// is answered with an error and keeps the inserts. A write whose directory
// sync fails after the rename is answered with an error too, and its file
// stands once a later write syncs the directory. A write whose collection
// lock cannot be had (the lock file's open or lock failed) is answered with
// the lock error, -5162, and writes nothing.
const char kCommitFaults[] =
    "commit open 4: commit -5162 count 0 found the inserts only\n"
    "commit open 5: commit -5161 count 0 found the inserts only\n"
    "commit open 6: commit -5161 count 0 found the inserts only\n"
    "commit close 5: commit -5161 count 0 found the inserts only\n"
    "commit read 3: commit -5161 count 0 found the inserts only\n"
    "commit read 4: commit -5161 count 0 found the inserts only\n"
    "commit write 2: commit -5161 count 0 found the inserts only\n"
    "commit sync 3: commit -5161 count 0 found the inserts only\n"
    "commit sync 4: commit -5161 count 0 found the inserts only\n"
    "commit lock 2: commit -5162 count 0 found the inserts only\n"
    "commit name 2: commit -5161 count 0 found the inserts only\n"
    "commit query 2: commit -5161 count 0 found the inserts only\n"
    "commit+squeeze open 4: commit -5162 count 4 found the inserts only\n"
    "commit+squeeze open 5: commit -5161 count 4 found the inserts only\n"
    "commit+squeeze open 6: commit -5161 count 4 found the inserts only\n"
    "commit+squeeze close 5: commit -5161 count 4 found the inserts only\n"
    "commit+squeeze read 3: commit -5161 count 4 found the inserts only\n"
    "commit+squeeze read 4: commit -5161 count 4 found the inserts only\n"
    "commit+squeeze write 2: commit -5161 count 4 found the inserts only\n"
    "commit+squeeze sync 2: commit -5161 count 4 found the inserts only\n"
    "commit+squeeze sync 3: commit -5161 count 4 found the inserts only\n"
    "commit+squeeze sync 4: commit -5161 count 3 found the state after\n"
    "commit+squeeze lock 2: commit -5162 count 4 found the inserts only\n"
    "commit+squeeze name 2: commit -5161 count 4 found the inserts only\n"
    "commit+squeeze query 2: commit -5161 count 4 found the inserts only\n"
    "commit power loss open 4: commit -5162 count 0 found the inserts only\n"
    "commit power loss open 5: commit -5161 count 0 found the inserts only\n"
    "commit power loss open 6: commit -5161 count 0 found the inserts only\n"
    "commit power loss close 3: commit -5162 count 0 found the inserts only\n"
    "commit power loss close 4: commit -5161 count 0 found the inserts only\n"
    "commit power loss close 5: commit -5161 count 0 found the inserts only\n"
    "commit power loss read 3: commit -5161 count 0 found the inserts only\n"
    "commit power loss read 4: commit -5161 count 0 found the inserts only\n"
    "commit power loss write 2: commit -5161 count 0 found the inserts only\n"
    "commit power loss sync 3: commit -5161 count 0 found the inserts only\n"
    "commit power loss sync 4: commit -5161 count 0 found the inserts only\n"
    "commit power loss lock 2: commit -5162 count 0 found the inserts only\n"
    "commit power loss name 2: commit -5161 count 0 found the inserts only\n"
    "commit power loss dir 3: commit -5162 count 0 found the inserts only\n"
    "commit power loss dir 4: commit -5161 count 0 found the inserts only\n"
    "commit power loss query 2: commit -5161 count 0 found the inserts only\n"
    "commit+squeeze power loss open 4: commit -5162 count 0 found the inserts only\n"
    "commit+squeeze power loss open 5: commit -5161 count 0 found the inserts only\n"
    "commit+squeeze power loss open 6: commit -5161 count 0 found the inserts only\n"
    "commit+squeeze power loss close 3: commit -5162 count 0 found the inserts only\n"
    "commit+squeeze power loss close 4: commit -5161 count 0 found the inserts only\n"
    "commit+squeeze power loss close 5: commit -5161 count 0 found the inserts only\n"
    "commit+squeeze power loss read 3: commit -5161 count 0 found the inserts only\n"
    "commit+squeeze power loss read 4: commit -5161 count 0 found the inserts only\n"
    "commit+squeeze power loss write 2: commit -5161 count 0 found the inserts only\n"
    "commit+squeeze power loss sync 3: commit -5161 count 0 found the inserts only\n"
    "commit+squeeze power loss sync 4: commit -5161 count 0 found the inserts only\n"
    "commit+squeeze power loss lock 2: commit -5162 count 0 found the inserts only\n"
    "commit+squeeze power loss name 2: commit -5161 count 0 found the inserts only\n"
    "commit+squeeze power loss dir 3: commit -5162 count 0 found the inserts only\n"
    "commit+squeeze power loss dir 4: commit -5161 count 0 found the inserts only\n"
    "commit+squeeze power loss query 2: commit -5161 count 0 found the inserts only\n";
const char kReopenFaults[] = "";

std::string Name(const std::string& road, const FileCallKind& kind, int n) {
  return road + " " + kind.name + " " + std::to_string(n) + ":";
}

}  // namespace

// A commit answered with success is found whole after the power loss; one
// answered with an error leaves the collection as before it. A squeeze
// that fails is answered and the next one brings the commit in. The
// commit alone and with the squeeze of the count after it, each call
// failing alone or with the power (a write torn after its first bytes).
TEST_F(TextFaultTest, ACommitWithEachFileCallFailedInTurnIsFoundWholeOrNotAtAll) {
  ZR_SKIP_FILE_CALL_SWEEP();
  std::string failures;
  for (int variant = 0; variant < 4; ++variant) {
    const bool squeeze = (variant & 1) != 0;
    const bool power = (variant & 2) != 0;
    const std::string road = std::string(squeeze ? "commit+squeeze" : "commit") + (power ? " power loss" : "");
    failures += SweepFileCalls([&](const FileCallKind& kind, int n, long& calls) -> std::string {
      Fresh();
      Prepare(true);
      if (::testing::Test::HasFatalFailure()) return Name(road, kind, n) + " not prepared\n";
      std::string text;
      {
        Opened opened(*base);
        if (opened.service->OpenIndex(ZrString("text"), nullptr, opened.spec) != 0)
          return Name(road, kind, n) + " no open\n";
        bksport::RecordWrites(true);
        const long start = bksport::CallCount(kind.call);
        if (n > 0) bksport::InjectFault(kind.call, n, power ? bksport::Fault::kPowerLoss : bksport::Fault::kFail, EIO);
        text = Commit(opened, squeeze);
        if (n == 0) calls = bksport::CallCount(kind.call) - start;
        bksport::ClearFaults();
      }
      std::string found;
      text += Reopened(found);
      const std::string wanted = commit == 0 ? kAfter : kBefore;
      if (found != wanted)
        text += " commit " + std::to_string(commit) + " count " + std::to_string(count) + " found " + Label(found);
      if (n == 0 && (commit != 0 || count != (squeeze ? 3 : 0)))
        text += " no fault: commit " + std::to_string(commit) + " count " + std::to_string(count);
      return text.empty() ? "" : Name(road, kind, n) + text + "\n";
    });
  }
  EXPECT_EQ(failures, kCommitFaults);
}

// The reopen of a collection whose commit is still pending, with each file
// call failed in turn: an open that fails is answered, and after the power
// loss a clean reopen finds the commit whole.
TEST_F(TextFaultTest, AReopenWithEachFileCallFailedInTurnLosesNoCommittedSubmission) {
  ZR_SKIP_FILE_CALL_SWEEP();
  std::string found;
  std::string failures = SweepFileCalls([&](const FileCallKind& kind, int n, long& calls) -> std::string {
    Fresh();
    Prepare(false);
    if (::testing::Test::HasFatalFailure()) return Name("reopen", kind, n) + " not prepared\n";
    std::string text;
    {
      bksport::RecordWrites(true);
      const long start = bksport::CallCount(kind.call);
      if (n > 0) bksport::FailCall(kind.call, n, EIO);
      Opened opened(*base);
      int open = opened.session != 0 ? opened.session
                                     : opened.service->OpenIndex(ZrString("text"), nullptr, opened.spec);
      int counted = open == 0 ? opened.service->GetNum(opened.spec) : 0;
      std::string seen = open == 0 ? opened.Found() : "";
      if (n == 0) calls = bksport::CallCount(kind.call) - start;
      bksport::ClearFaults();
      // A squeeze answered is of the collection the searches find.
      if (counted != 0 && seen != kAfter)
        text += " counted " + std::to_string(counted) + " but found " + Label(seen);
      if (n == 0 && (open != 0 || counted != 3))
        text += " no fault: open " + std::to_string(open) + " count " + std::to_string(counted);
    }
    text += Reopened(found);
    if (found != kAfter) text += " found " + Label(found);
    return text.empty() ? "" : Name("reopen", kind, n) + text + "\n";
  });
  EXPECT_EQ(failures, kReopenFaults);
}

// A rebuild: the collection opened in a rebuilding mode starts afresh and
// takes one store, alone and with the squeeze of a count after it. Every
// step answered with success leaves the rebuilt collection after the power
// loss; a failed one leaves a collection that opens, as before the rebuild,
// empty or rebuilt.
TEST_F(TextFaultTest, ARebuildWithEachFileCallFailedInTurnLeavesACollectionThatOpens) {
  ZR_SKIP_FILE_CALL_SWEEP();
  const char empty[] = "red:;green:;yellow:;apple:;pear:;cherry:;";
  const char rebuilt[] = "red: 0-5,7;green:;yellow:;apple:;pear:;cherry:;";
  std::string failures;
  for (bool squeeze : {false, true}) {
    const std::string road = squeeze ? "rebuild+squeeze" : "rebuild";
    failures += SweepFileCalls([&](const FileCallKind& kind, int n, long& calls) -> std::string {
      Fresh();
      Prepare(true);
      if (::testing::Test::HasFatalFailure()) return Name(road, kind, n) + " not prepared\n";
      std::string text;
      bool whole = false;
      {
        Opened opened(*base);
        bksport::RecordWrites(true);
        const long start = bksport::CallCount(kind.call);
        if (n > 0) bksport::FailCall(kind.call, n, EIO);
        base->SetRunningMode(0x2);
        int open = opened.service->OpenIndex(ZrString("text"), nullptr, opened.spec);
        int stored = opened.spec != nullptr ? opened.Insert("red plum", 5) : -1;
        int counted = squeeze && stored == 0 ? opened.service->GetNum(opened.spec) : 1;
        base->ResetRunningMode(0x2);
        if (n == 0) calls = bksport::CallCount(kind.call) - start;
        bksport::ClearFaults();
        whole = open == 0 && stored == 0 && counted != 0;
        if (n == 0 && !whole)
          text += " no fault: open " + std::to_string(open) + " store " + std::to_string(stored) + " count " +
                  std::to_string(counted);
      }
      std::string found;
      text += Reopened(found);
      if (whole ? found != rebuilt : found != kBefore && found != empty && found != rebuilt)
        text += std::string(whole ? " answered success but found " : " found ") +
                (found == empty ? "the collection empty" : Label(found));
      return text.empty() ? "" : Name(road, kind, n) + text + "\n";
    });
  }
  EXPECT_EQ(failures, "");
}

// The creation of an index and its first store, with the squeeze of a
// count after it. Every step answered with success leaves the collection
// with the object after the power loss; a failed one leaves no index, or
// one that opens empty or with the object.
TEST_F(TextFaultTest, ACreationWithEachFileCallFailedInTurnLeavesNoIndexOrOneThatOpens) {
  ZR_SKIP_FILE_CALL_SWEEP();
  const char empty[] = "red:;green:;yellow:;apple:;pear:;cherry:;";
  const char stored[] = "red: 0-1,7;green:;yellow:;apple: 0-1,7;pear:;cherry:;";
  std::string failures = SweepFileCalls([&](const FileCallKind& kind, int n, long& calls) -> std::string {
    Fresh();
    std::string text;
    bool whole = false;
    {
      bksport::RecordWrites(true);
      const long start = bksport::CallCount(kind.call);
      if (n > 0) bksport::FailCall(kind.call, n, EIO);
      Opened opened(*base);
      int made = opened.session != 0 ? opened.session
                                     : opened.service->CreateIndex(ZrString("text"), nullptr, opened.spec);
      int insert = made == 0 ? opened.Insert("red apple", 1) : -1;
      int counted = insert == 0 ? opened.service->GetNum(opened.spec) : 0;
      if (n == 0) calls = bksport::CallCount(kind.call) - start;
      bksport::ClearFaults();
      whole = made == 0 && insert == 0 && counted != 0;
      if (n == 0 && !whole)
        text += " no fault: create " + std::to_string(made) + " store " + std::to_string(insert) + " count " +
                std::to_string(counted);
    }
    std::string found;
    std::string reopened = Reopened(found);
    // No index: no collection directory, or one without its documents file.
    const std::string missing = " documents unreadable " + std::to_string(ZR_TX_ERR_NO_FILE);
    const bool none = reopened == " reopen failed -2020" || reopened == missing + " reopen failed -2020";
    if (whole || !none) text += reopened;
    if (whole ? found != stored : !none && found != empty && found != stored)
      text += std::string(whole ? " answered success but found " : " found ") + found;
    return text.empty() ? "" : Name("create", kind, n) + text + "\n";
  });
  EXPECT_EQ(failures, "");
}
