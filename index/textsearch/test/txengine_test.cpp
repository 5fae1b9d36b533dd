// The own text-search engine on its own: visibility at squeeze, searches
// and scores, batches of hits, documents read through the gateway,
// deletes and replacements, purge and removal, collections reopened in a
// new process and after a write cut short, the collection lock (one that
// cannot be had, one held by another process), and the collection file format.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bksport.h"
#include "engine/zrtxengine.h"
#include "engine/zrtxfile.h"
#include "tempdir.h"
#include "vdktest.h"

namespace {

// A gateway over texts by document key; each piece at most `piece` bytes.
struct Texts {
  std::map<std::string, std::string> byKey;
  // Small on purpose, so that words are split across pieces and the engine has to join them.
  size_t piece = 7;
  int reads = 0;
};
// One open stream with its own copy of the text, so a later change to the map does not disturb a
// read in progress.
struct Reading {
  Texts* texts;
  std::string text;
  size_t at = 0;
};

// Finds the text by its key, unlike the service's gateway, which goes by order. An unknown key
// answers 254, which a submission reports as ZR_TX_ERR_GATEWAY.
int StreamNew(void* session, const char* key, void*& out) {
  auto* texts = static_cast<Texts*>(session);
  auto found = texts->byKey.find(key);
  if (found == texts->byKey.end()) return 254;
  out = new Reading{texts, found->second};
  return 0;
}
// Counts the end read too: the 22 bytes of "the cat sat on the mat" take pieces of 7, 7, 7 and 1
// bytes and a fifth read for the end.
int StreamRead(void* handle, ZrTxPiece& piece) {
  auto* reading = static_cast<Reading*>(handle);
  ++reading->texts->reads;
  if (reading->at >= reading->text.size()) {
    piece.end = true;
    return 0;
  }
  piece.bytes = reading->text.data() + reading->at;
  piece.length = static_cast<uint32_t>(std::min(reading->texts->piece, reading->text.size() - reading->at));
  reading->at += piece.length;
  return 0;
}
int StreamFree(void* handle) {
  delete static_cast<Reading*>(handle);
  return 0;
}
// The session is the Texts object itself. Nothing is allocated, which is why SetUp leaves out a
// function to free it.
int SessionNew(void* userData, ZrTxHandle, const char*, void*& out) {
  out = userData;
  return 0;
}

class EngineTest : public ::testing::Test {
 protected:
  // A session of the engine with the gateway over `texts`.
  ZrTxGateway Attach(ZrLocalTextEngine& on, ZrTxHandle& in) {
    ZrTxSessionRecord record;
    EXPECT_EQ(on.CreateSession(record, in), 0);
    ZrTxGateway gateway;
    gateway.userData = &texts;
    gateway.sessionNew = &SessionNew;
    gateway.streamNew = &StreamNew;
    gateway.streamRead = &StreamRead;
    gateway.streamFree = &StreamFree;
    EXPECT_EQ(on.DefineGateway(in, gateway), 0);
    return gateway;
  }
  void SetUp() override {
    const ZrTxGateway gateway = Attach(engine, session);
    EXPECT_EQ(engine.DefineGateway(session, gateway), ZR_TX_ERR_USAGE);  // once per session
    collection = Open(true);
    ASSERT_NE(collection, 0u);
  }
  void TearDown() override { engine.FreeSession(session); }

  ZrTxHandle Open(bool create, ZrLocalTextEngine* on = nullptr, ZrTxHandle in = 0) {
    ZrTxOpenRecord record;
    record.path = path.c_str();
    record.create = create;
    ZrTxHandle handle = 0;
    (on != nullptr ? on : &engine)->OpenCollection(in != 0 ? in : session, record, handle);
    return handle;
  }
  int Count(ZrTxHandle handle, ZrLocalTextEngine* on = nullptr) {
    std::vector<ZrTxInfoValue> info;
    if ((on != nullptr ? on : &engine)->CollectionInfo(handle, info) != 0) return -1;
    for (const ZrTxInfoValue& value : info)
      if (value.name == "VdkNumberDocuments") return std::atoi(value.value.c_str());
    return -1;
  }
  int Pending(ZrTxHandle handle, ZrLocalTextEngine* on = nullptr) {
    std::vector<ZrTxInfoValue> info;
    if ((on != nullptr ? on : &engine)->CollectionInfo(handle, info) != 0) return -1;
    for (const ZrTxInfoValue& value : info)
      if (value.name == "VdkNumberPending") return std::atoi(value.value.c_str());
    return -1;
  }
  void Add(const std::string& key, const std::string& text) {
    texts.byKey[key] = text;
    ASSERT_EQ(engine.Submit(collection, ZR_TX_SUBMIT_INSERT, {key}), 0);
  }
  // The collection made again from nothing, with the document "kept"
  // ("red") squeezed into it.
  void MakeAgainWithKept() {
    ASSERT_EQ(engine.CloseCollection(collection), 0);
    ASSERT_EQ(std::system(("rm -rf '" + path + "'").c_str()), 0);
    collection = Open(true);
    ASSERT_NE(collection, 0u);
    Add("kept", "red");
    ASSERT_EQ(engine.Squeeze(session, collection, ZR_TX_SQUEEZE), 0);
  }
  // A purge while a directory stands where the collection's lock file
  // belongs, which the lock cannot be had on; the directory goes after it.
  void PurgeWithoutTheLock() {
    const std::string lock = path + "/" + ZR_TX_LOCK_NAME;
    ASSERT_EQ(unlink(lock.c_str()), 0);
    ASSERT_EQ(mkdir(lock.c_str(), 0700), 0);
    EXPECT_EQ(engine.Purge(session, collection, ZR_TX_PURGE_ALL), ZR_TX_ERR_LOCKED);
    ASSERT_EQ(rmdir(lock.c_str()), 0);
  }
  // The collection opened by another engine, in a session `in` of its own.
  ZrTxHandle OpenOnAnother(ZrLocalTextEngine& other, ZrTxHandle& in) {
    Attach(other, in);
    return Open(false, &other, in);
  }
  // Score and key of every hit.
  std::vector<std::pair<std::string, std::string>> Find(const char* text, int32_t threshold = 0) {
    ZrTxSearchRecord record;
    record.text = text;
    record.threshold = threshold;
    record.collections.push_back(collection);
    ZrTxHandle search = 0;
    std::vector<std::pair<std::string, std::string>> hits;
    EXPECT_EQ(engine.Search(session, record, search), 0) << text;
    ZrTxSearchInfo info;
    EXPECT_EQ(engine.SearchInfo(search, info), 0);
    for (uint32_t first = 0; first < info.hits; first += ZR_TX_MAX_BATCH) {
      ZrTxBatchRecord batch;
      batch.search = search;
      batch.first = first;
      batch.count = ZR_TX_MAX_BATCH;
      batch.columns = {"SCORE", "VdkVgwKey"};
      ZrTxBatch rows;
      EXPECT_EQ(engine.ReadBatch(session, batch, rows), 0);
      for (uint32_t r = 0; r < rows.numRows; ++r) hits.emplace_back(rows.At(r, 0), rows.At(r, 1));
    }
    engine.FreeSearch(search);
    return hits;
  }

  TempDir dir;
  // Built from dir, so it has to be declared after it.
  std::string path = dir / "books";
  ZrLocalTextEngine engine;
  Texts texts;
  ZrTxHandle session = 0;
  ZrTxHandle collection = 0;
};

}  // namespace

TEST(TextWords, LettersAndDigitsFoldedToLowerCase) {
  struct Case {
    const char* text;
    std::set<std::string> words;
  } cases[] = {
      {"The Cat sat", {"the", "cat", "sat"}},
      {"cat,CAT;  cAt", {"cat"}},
      {"x1 2y\tz\n", {"x1", "2y", "z"}},
      {"", {}},
      {"--;;", {}},
  };
  for (const Case& c : cases) {
    std::set<std::string> words;
    ZrTxWords(c.text, std::strlen(c.text), words);
    EXPECT_EQ(words, c.words) << c.text;
  }
  std::set<std::string> words;
  // A word of 300 letters comes out as a single word cut to ZR_TX_MAX_WORD.
  const std::string longWord(300, 'a');
  ZrTxWords(longWord.data(), longWord.size(), words);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words.begin()->size(), ZR_TX_MAX_WORD);
}

// A submission alone changes neither the count nor a search, not even the one for all documents;
// the squeeze makes both documents visible together.
TEST_F(EngineTest, SubmissionsAreCountedAndFoundOnlyAfterASqueeze) {
  Add("1-1,1", "the cat sat on the mat");
  Add("1-2,1", "a dog");
  EXPECT_EQ(Count(collection), 0);
  EXPECT_TRUE(Find("cat").empty());
  EXPECT_TRUE(Find("?*").empty());
  ASSERT_EQ(engine.Squeeze(session, collection, ZR_TX_SQUEEZE), 0);
  EXPECT_EQ(Count(collection), 2);
  EXPECT_EQ(Find("cat"), (std::vector<std::pair<std::string, std::string>>{{"100", "1-1,1"}}));
  EXPECT_GT(texts.reads, 3);  // the text came in pieces of 7 bytes
}

// The score is the share of the query's words a document holds: for "cat dog", k2 has both and
// gets 100, k1 has one of two and gets 50, and k3 has none and is no hit. Higher scores come
// first. The threshold is inclusive: 50 keeps k1, 60 drops it.
TEST_F(EngineTest, SearchesScoresAndThresholds) {
  Add("k1", "cat");
  Add("k2", "cat dog");
  Add("k3", "bird");
  ASSERT_EQ(engine.Squeeze(session, collection, ZR_TX_SQUEEZE), 0);
  using Hits = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* text;
    int32_t threshold;
    Hits hits;
  } cases[] = {
      {"?*", 0, {{"100", "k1"}, {"100", "k2"}, {"100", "k3"}}},
      {"  ?*  ", 0, {{"100", "k1"}, {"100", "k2"}, {"100", "k3"}}},
      {"Cat", 0, {{"100", "k1"}, {"100", "k2"}}},
      {"CAT", 0, {{"100", "k1"}, {"100", "k2"}}},
      {"cat dog", 0, {{"100", "k2"}, {"50", "k1"}}},
      {"cat dog", 60, {{"100", "k2"}}},
      {"cat dog", 50, {{"100", "k2"}, {"50", "k1"}}},
      {"fish", 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Find(c.text, c.threshold), c.hits) << c.text << " " << c.threshold;

  ZrTxSearchRecord record;
  // Only separators, so there is no word to search. The call must fail without leaving a handle or
  // an open search behind, since a caller such as Query frees only a handle other than 0.
  record.text = " ;; ";
  record.collections.push_back(collection);
  ZrTxHandle search = 0;
  EXPECT_EQ(engine.Search(session, record, search), ZR_TX_ERR_QUERY);
  EXPECT_EQ(search, 0u);
  EXPECT_EQ(engine.OpenSearches(), 0u);
}

TEST_F(EngineTest, HitsComeInBatchesOfAtMost500) {
  // Larger than each text here, so a document needs one piece and the end read.
  texts.piece = 1000;
  std::vector<std::string> keys;
  // Not a multiple of 500, so that the last batch is a partial one.
  for (int i = 0; i < 1234; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "0-%d,1", i);
    keys.push_back(key);
    texts.byKey[key] = "word";
  }
  ASSERT_EQ(engine.Submit(collection, ZR_TX_SUBMIT_INSERT, keys), 0);
  ASSERT_EQ(engine.Squeeze(session, collection, ZR_TX_SQUEEZE), 0);
  ZrTxSearchRecord record;
  record.text = "word";
  record.collections.push_back(collection);
  ZrTxHandle search = 0;
  ASSERT_EQ(engine.Search(session, record, search), 0);
  ZrTxSearchInfo info;
  ASSERT_EQ(engine.SearchInfo(search, info), 0);
  EXPECT_EQ(info.hits, 1234u);
  EXPECT_EQ(info.processed, 1234u);
  std::vector<uint32_t> sizes;
  // Together with the batch sizes this shows that no hit is repeated or left out: 1234 rows give
  // 1234 different keys.
  std::set<std::string> seen;
  for (uint32_t first = 0; first < info.hits; first += 500) {
    ZrTxBatchRecord batch;
    batch.search = search;
    batch.first = first;
    batch.count = 500;
    batch.columns = {"SCORE", "VdkVgwKey"};
    ZrTxBatch rows;
    ASSERT_EQ(engine.ReadBatch(session, batch, rows), 0);
    EXPECT_EQ(rows.numColumns, 2);
    sizes.push_back(rows.numRows);
    for (uint32_t r = 0; r < rows.numRows; ++r) {
      EXPECT_EQ(rows.At(r, 0), "100");
      seen.insert(rows.At(r, 1));
    }
  }
  EXPECT_EQ(sizes, (std::vector<uint32_t>{500, 500, 234}));
  EXPECT_EQ(seen, std::set<std::string>(keys.begin(), keys.end()));
  ZrTxBatchRecord tooMany;
  tooMany.search = search;
  // One more than the limit is refused outright, not cut down to 500.
  tooMany.count = 501;
  tooMany.columns = {"SCORE"};
  ZrTxBatch rows;
  EXPECT_EQ(engine.ReadBatch(session, tooMany, rows), ZR_TX_ERR_USAGE);
  EXPECT_EQ(engine.FreeSearch(search), 0);
  // The handle is dead after the first call, and a second one is reported as misuse.
  EXPECT_EQ(engine.FreeSearch(search), ZR_TX_ERR_USAGE);
}

TEST_F(EngineTest, DeletesReplacementsDocumentKeysAndPurge) {
  Add("a", "red");
  Add("b", "green");
  ASSERT_EQ(engine.Squeeze(session, collection, ZR_TX_SQUEEZE), 0);
  Add("a", "blue");  // replaces by key
  // Queued beside the replacement of "a", so one squeeze has to apply both: two documents become
  // one.
  ASSERT_EQ(engine.Submit(collection, ZR_TX_SUBMIT_DELETE, {"b"}), 0);
  ASSERT_EQ(engine.Squeeze(session, collection, ZR_TX_SQUEEZE), 0);
  EXPECT_EQ(Count(collection), 1);
  EXPECT_TRUE(Find("red").empty());
  EXPECT_EQ(Find("blue").size(), 1u);
  std::string key;
  // Document numbers start at 1; with one document left, 2 is already out of range.
  EXPECT_EQ(engine.DocumentKey(collection, 1, key), 0);
  EXPECT_EQ(key, "a");
  EXPECT_EQ(engine.DocumentKey(collection, 2, key), ZR_TX_ERR_BAD_KEY);
  // The test gateway has no text for this key, so its failure has to come through as the
  // submission's result.
  EXPECT_EQ(engine.Submit(collection, ZR_TX_SUBMIT_INSERT, {"missing"}), ZR_TX_ERR_GATEWAY);
  EXPECT_EQ(engine.Submit(collection, 4, {"a"}), ZR_TX_ERR_USAGE);
  ASSERT_EQ(engine.Purge(session, collection, ZR_TX_PURGE_ALL), 0);
  EXPECT_EQ(Count(collection), 0);
  // A squeeze after the purge must not bring documents back from submissions already folded in.
  ASSERT_EQ(engine.Squeeze(session, collection, ZR_TX_SQUEEZE), 0);
  EXPECT_EQ(Count(collection), 0);
}

// A purge that fails, whichever of its calls fails, leaves the collection's
// files as they were: a new engine's handle on them sees the squeezed
// document and the submission still pending, as the handle does, and the
// next squeeze folds that submission in. Only the failed sync of the
// directory after both renames answers the failure with the files purged
// (renamed, but not known to last).
TEST_F(EngineTest, AFailedPurgeLeavesTheFilesAsTheyWereAndTheHandleShowingThem) {
  using bksport::Call;
  struct Case {
    const char* name;
    Call call;         // the kind of the call that fails
    const char* file;  // its calls on that file counted; null: all of the kind
    int nth;           // 0: the lock cannot be had
    bool purged;       // what the files hold afterwards
  } cases[] = {
      {"lock", Call::kLock, nullptr, 0, false},
      {"pending write", Call::kWrite, "pending.tmp", 1, false},
      {"pending sync", Call::kSync, "pending.tmp", 1, false},
      {"documents write", Call::kWrite, "documents.tmp", 1, false},
      {"documents sync", Call::kSync, "documents.tmp", 1, false},
      {"pending rename", Call::kName, nullptr, 1, false},
      {"directory sync after the pending rename", Call::kSync, nullptr, 3, false},
      {"documents rename", Call::kName, nullptr, 2, false},
      {"directory sync after the documents rename", Call::kSync, nullptr, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(MakeAgainWithKept());
    Add("new", "green");
    if (c.nth == 0) {
      ASSERT_NO_FATAL_FAILURE(PurgeWithoutTheLock());
    } else {
      if (c.file != nullptr) {
        bksport::InjectFaultOnFile(c.call, c.nth, bksport::Fault::kFail, EIO, c.file);
      } else {
        bksport::FailCall(c.call, c.nth, EIO);
      }
      EXPECT_EQ(engine.Purge(session, collection, ZR_TX_PURGE_ALL), ZR_TX_ERR_PERMISSION);
      EXPECT_EQ(bksport::LastFaultMet(), c.call);
      bksport::ClearFaults();
    }
    const int kept = c.purged ? 0 : 1;
    ZrLocalTextEngine other;
    ZrTxHandle s = 0;
    ZrTxHandle fresh = OpenOnAnother(other, s);
    ASSERT_NE(fresh, 0u);
    EXPECT_EQ(Count(fresh, &other), kept);
    EXPECT_EQ(Pending(fresh, &other), kept);
    EXPECT_EQ(Count(collection), kept);
    EXPECT_EQ(Pending(collection), kept);
    EXPECT_EQ(Find("red").size(), static_cast<size_t>(kept));
    ASSERT_EQ(engine.Squeeze(session, collection, ZR_TX_SQUEEZE), 0);
    EXPECT_EQ(Count(collection), 2 * kept);
    EXPECT_EQ(Count(fresh, &other), 2 * kept);
    EXPECT_EQ(Find("red").size(), static_cast<size_t>(kept));
    EXPECT_EQ(Find("green").size(), static_cast<size_t>(kept));
  }
}

// The power lost at any call of a purge leaves, once the writes not yet
// lasting are undone, the collection as it was, purged, or, lost after the
// pending file was renamed into place and before the documents file was,
// its documents as last squeezed without the submission since. Never the
// submission without the documents; a purge that answered success left it
// purged.
TEST_F(EngineTest, APowerLossInAPurgeLeavesNoHalfPurgedCollection) {
  using State = std::pair<int, int>;  // documents and pending a new engine sees
  const State old{1, 1}, squeezed{1, 0}, purged{0, 0};
  std::set<State> states;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    ASSERT_NO_FATAL_FAILURE(MakeAgainWithKept());
    Add("new", "green");
    bksport::RecordWrites(true);
    bksport::InjectFault(bksport::Call::kAny, n, bksport::Fault::kPowerLoss, 0);
    const int answer = engine.Purge(session, collection, ZR_TX_PURGE_ALL);
    const bool lost = bksport::PowerLost();
    bksport::ClearFaults();
    bksport::DropUnsyncedWrites();
    bksport::RecordWrites(false);
    ZrLocalTextEngine other;
    ZrTxHandle s = 0;
    ZrTxHandle fresh = OpenOnAnother(other, s);
    ASSERT_NE(fresh, 0u);
    const State state{Count(fresh, &other), Pending(fresh, &other)};
    EXPECT_TRUE(state == old || state == squeezed || state == purged) << state.first << " " << state.second;
    if (answer == 0) {
      EXPECT_EQ(state, purged);
    }
    states.insert(state);
    if (!lost) break;
  }
  EXPECT_EQ(states, (std::set<State>{old, squeezed, purged}));
}

// A rebuild removes the collection's files after its purge, failed or not,
// and submits to the collection made again: the purged documents do not come
// back with the first submission, also where the handle read them between
// the failed purge and the removal (a count or search of another thread).
TEST_F(EngineTest, ACollectionRemovedAfterAFailedPurgeGetsNoPurgedDocumentBack) {
  struct Case {
    const char* name;
    bool readBetween;
  } cases[] = {{"nothing read between", false}, {"a count and a search between", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(MakeAgainWithKept());
    ASSERT_NO_FATAL_FAILURE(PurgeWithoutTheLock());
    if (c.readBetween) {
      EXPECT_EQ(Count(collection), 1);
      EXPECT_EQ(Find("red").size(), 1u);
    }
    ZrTxHandle removal = 0;
    ASSERT_EQ(engine.BeginRemoval(session, path.c_str(), removal), 0);
    ASSERT_EQ(engine.EndRemoval(removal), 0);
    EXPECT_EQ(Count(collection), 0);
    EXPECT_TRUE(Find("red").empty());
    Add("again", "blue");
    ASSERT_EQ(engine.Squeeze(session, collection, ZR_TX_SQUEEZE), 0);
    EXPECT_EQ(Count(collection), 1);
    EXPECT_TRUE(Find("red").empty());
    EXPECT_EQ(Find("blue").size(), 1u);
    ZrLocalTextEngine other;
    ZrTxHandle s = 0;
    ZrTxHandle fresh = OpenOnAnother(other, s);
    ASSERT_NE(fresh, 0u);
    EXPECT_EQ(Count(fresh, &other), 1);
  }
}

TEST_F(EngineTest, OpenCreateCloseAndRemoval) {
  ZrTxOpenRecord record;
  const std::string missing = dir / "nothing";
  record.path = missing.c_str();
  ZrTxHandle handle = 0;
  // The path does not exist and creation was not asked for; the handle must stay 0.
  EXPECT_NE(engine.OpenCollection(session, record, handle), 0);
  EXPECT_EQ(handle, 0u);
  const std::string unmakeable = dir / "no/such/parent";
  record.path = unmakeable.c_str();
  record.create = true;
  // Creation does not make missing parent directories, and a failed attempt leaves nothing behind.
  EXPECT_EQ(engine.OpenCollection(session, record, handle), ZR_TX_NOT_AVAILABLE);
  EXPECT_FALSE(PathExists(unmakeable));

  EXPECT_EQ(engine.CloseCollection(collection), 0);
  EXPECT_EQ(engine.CloseCollection(collection), ZR_TX_ERR_USAGE);
  ZrTxHandle removal = 0;
  // Removal takes two steps: the first only yields a handle and the files stay, the second deletes
  // them and uses the handle up.
  ASSERT_EQ(engine.BeginRemoval(session, path.c_str(), removal), 0);
  EXPECT_TRUE(PathExists(path));
  ASSERT_EQ(engine.EndRemoval(removal), 0);
  EXPECT_FALSE(PathExists(path));
  EXPECT_EQ(engine.EndRemoval(removal), ZR_TX_ERR_USAGE);
  collection = 0;
}

TEST_F(EngineTest, AReopenedCollectionInANewProcessHoldsWhatWasSqueezed) {
  Add("k1", "apple");
  Add("k2", "pear");
  ASSERT_EQ(engine.Squeeze(session, collection, ZR_TX_SQUEEZE), 0);
  Add("k3", "plum");  // submitted, not squeezed
  // The child inherits the parent's memory but works with a new engine, so it can know only what
  // is in the files.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // No gateway is defined on this engine. The squeeze in the child still succeeds, so the words
    // must have been stored when the document was submitted.
    ZrLocalTextEngine fresh;
    ZrTxSessionRecord record;
    ZrTxHandle s = 0;
    fresh.CreateSession(record, s);
    ZrTxHandle c = Open(false, &fresh, s);
    int code = Count(c, &fresh) == 2 ? 0 : 1;
    // The pending submission survives and becomes visible at the squeeze.
    if (code == 0 && (fresh.Squeeze(s, c, ZR_TX_SQUEEZE) != 0 || Count(c, &fresh) != 3)) code = 2;
    // Leaves without running destructors or the test framework's exit handling, which belong to
    // the parent. Code 1 means a wrong count after opening, code 2 a failed or wrong squeeze.
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

namespace {
// Ends the process once half of a large file is written. Files of up to 8192 bytes pass whole, so
// the cut hits only the big write. Exit code 0 thus means that the cut took place.
void CutHalfway(size_t written, size_t total) {
  if (total > 8192 && written >= total / 2) _exit(0);
}
}  // namespace

TEST_F(EngineTest, AWriteCutInTheMiddleReopensInTheLastSqueezedState) {
  texts.piece = 1000;
  std::vector<std::string> keys;
  // These 100 are squeezed and form the state that must survive; the 2000 below are only pending
  // when the write is cut.
  for (int i = 0; i < 100; ++i) {
    keys.push_back("old" + std::to_string(i));
    texts.byKey[keys.back()] = "old text number " + std::to_string(i);
  }
  ASSERT_EQ(engine.Submit(collection, ZR_TX_SUBMIT_INSERT, keys), 0);
  ASSERT_EQ(engine.Squeeze(session, collection, ZR_TX_SQUEEZE), 0);
  keys.clear();
  for (int i = 0; i < 2000; ++i) {
    keys.push_back("new" + std::to_string(i));
    texts.byKey[keys.back()] = "new text number " + std::to_string(i);
  }
  ASSERT_EQ(engine.Submit(collection, ZR_TX_SUBMIT_INSERT, keys), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Set in the child only, so the parent's later squeeze writes undisturbed.
    ZrTxSetWriteHook(&CutHalfway);
    engine.Squeeze(session, collection, ZR_TX_SQUEEZE);
    _exit(3);  // the squeeze should not have ended
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The new state is written to a file of its own, so the unfinished one does not harm the
  // squeezed documents.
  EXPECT_TRUE(PathExists(path + "/documents.tmp"));  // cut short

  ZrLocalTextEngine fresh;
  ZrTxSessionRecord record;
  ZrTxHandle s = 0;
  ASSERT_EQ(fresh.CreateSession(record, s), 0);
  ZrTxHandle c = Open(false, &fresh, s);
  ASSERT_NE(c, 0u);
  // The leftover file is not taken for a valid state: 100 documents, not 2100 and not an error.
  EXPECT_EQ(Count(c, &fresh), 100);
  ASSERT_EQ(fresh.Squeeze(s, c, ZR_TX_SQUEEZE), 0);
  // The pending submissions outlived the cut, and repeating the squeeze adds all 2000 to the 100.
  EXPECT_EQ(Count(c, &fresh), 2100);
}

TEST_F(EngineTest, TwoEnginesOnOneCollectionKeepEachOthersSubmissions) {
  ZrLocalTextEngine other;
  ZrTxHandle s = 0;
  ZrTxHandle c = OpenOnAnother(other, s);
  ASSERT_NE(c, 0u);
  Add("mine", "red");
  texts.byKey["theirs"] = "blue";
  ASSERT_EQ(other.Submit(c, ZR_TX_SUBMIT_INSERT, {"theirs"}), 0);
  ASSERT_EQ(engine.Squeeze(session, collection, ZR_TX_SQUEEZE), 0);
  EXPECT_EQ(Count(collection), 2);
  EXPECT_EQ(Count(c, &other), 2);  // the other engine sees the squeeze
  EXPECT_EQ(Find("blue").size(), 1u);
  ASSERT_EQ(other.Submit(c, ZR_TX_SUBMIT_DELETE, {"mine"}), 0);
  ASSERT_EQ(other.Squeeze(s, c, ZR_TX_SQUEEZE), 0);
  EXPECT_EQ(Count(collection), 1);
  EXPECT_TRUE(Find("red").empty());
  ASSERT_EQ(engine.Squeeze(session, collection, ZR_TX_SQUEEZE), 0);  // nothing left to fold in twice
  EXPECT_EQ(Count(collection), 1);
}

// A squeeze that cannot read the documents another engine squeezed since
// answers the read's failure and leaves them as they are: folding its own
// submissions into the documents it read earlier would write the other
// engine's squeezed documents away.
TEST_F(EngineTest, ASqueezeThatCannotReadTheOtherEnginesDocumentsKeepsThem) {
  ZrLocalTextEngine other;
  ZrTxHandle s = 0;
  ASSERT_NO_FATAL_FAILURE(Attach(other, s));
  Add("first", "red");
  ASSERT_EQ(engine.Squeeze(session, collection, ZR_TX_SQUEEZE), 0);
  ZrTxHandle c = Open(false, &other, s);
  ASSERT_NE(c, 0u);
  Add("second", "green");
  ASSERT_EQ(engine.Squeeze(session, collection, ZR_TX_SQUEEZE), 0);
  texts.byKey["theirs"] = "blue";
  ASSERT_EQ(other.Submit(c, ZR_TX_SUBMIT_INSERT, {"theirs"}), 0);
  bksport::InjectFaultOnFile(bksport::Call::kRead, 1, bksport::Fault::kFail, EIO, ZR_TX_DOCUMENTS_NAME);
  EXPECT_NE(other.Squeeze(s, c, ZR_TX_SQUEEZE), 0);
  bksport::ClearFaults();
  EXPECT_EQ(Find("green").size(), 1u);
  // Once the documents read again, the submission is folded in.
  ASSERT_EQ(other.Squeeze(s, c, ZR_TX_SQUEEZE), 0);
  EXPECT_EQ(Count(collection), 3);
  EXPECT_EQ(Find("green").size(), 1u);
  EXPECT_EQ(Find("blue").size(), 1u);
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// A directory where the collection's lock file belongs: the lock cannot be
// had, so every operation that reads or writes the collection's files
// answers the lock error and leaves them as they were.
TEST_F(EngineTest, NoOperationGoesOnWithoutTheCollectionLock) {
  Add("kept", "red");
  ASSERT_EQ(engine.Squeeze(session, collection, ZR_TX_SQUEEZE), 0);
  texts.byKey["new"] = "green";
  ASSERT_EQ(engine.Submit(collection, ZR_TX_SUBMIT_INSERT, {"new"}), 0);
  const std::string lock = path + "/" + ZR_TX_LOCK_NAME;
  ASSERT_EQ(unlink(lock.c_str()), 0);
  ASSERT_EQ(mkdir(lock.c_str(), 0700), 0);
  const std::string documents = FileBytes(path + "/" + ZR_TX_DOCUMENTS_NAME);
  const std::string pending = FileBytes(path + "/" + ZR_TX_PENDING_NAME);

  texts.byKey["more"] = "blue";
  EXPECT_EQ(engine.Submit(collection, ZR_TX_SUBMIT_INSERT, {"more"}), ZR_TX_ERR_LOCKED);
  EXPECT_EQ(engine.Submit(collection, ZR_TX_SUBMIT_DELETE, {"kept"}), ZR_TX_ERR_LOCKED);
  EXPECT_EQ(engine.Squeeze(session, collection, ZR_TX_SQUEEZE), ZR_TX_ERR_LOCKED);
  EXPECT_EQ(engine.Purge(session, collection, ZR_TX_PURGE_ALL), ZR_TX_ERR_LOCKED);
  for (bool create : {false, true}) {
    ZrTxOpenRecord record;
    record.path = path.c_str();
    record.create = create;
    ZrTxHandle handle = 7;
    EXPECT_EQ(engine.OpenCollection(session, record, handle), ZR_TX_ERR_LOCKED) << create;
    EXPECT_EQ(handle, 0u);
  }
  EXPECT_EQ(FileBytes(path + "/" + ZR_TX_DOCUMENTS_NAME), documents);
  EXPECT_EQ(FileBytes(path + "/" + ZR_TX_PENDING_NAME), pending);

  // With the lock file back, the collection goes on from the same files.
  ASSERT_EQ(rmdir(lock.c_str()), 0);
  ZrTxHandle again = Open(false);
  ASSERT_NE(again, 0u);
  ASSERT_EQ(engine.Squeeze(session, again, ZR_TX_SQUEEZE), 0);
  EXPECT_EQ(Count(again), 2);
}

// A lock held by another process is waited for: the submission is written
// only once the holder lets go, and then in full.
TEST_F(EngineTest, ALockHeldByAnotherProcessIsWaitedFor) {
  const std::string lock = path + "/" + ZR_TX_LOCK_NAME;
  int held[2], release[2];
  ASSERT_EQ(pipe(held), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open(lock.c_str(), O_RDWR);
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_len = 1;
    const char ok = fd >= 0 && fcntl(fd, F_OFD_SETLK, &range) == 0 ? 'y' : 'n';
    if (write(held[1], &ok, 1) != 1) _exit(2);
    char go = 0;
    if (read(release[0], &go, 1) != 1) _exit(3);
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(read(held[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  const std::string pending = FileBytes(path + "/" + ZR_TX_PENDING_NAME);
  texts.byKey["waited"] = "plum";
  std::atomic<bool> done{false};
  int submitted = -1;
  std::thread writer([&] {
    submitted = engine.Submit(collection, ZR_TX_SUBMIT_INSERT, {"waited"});
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done.load());
  EXPECT_EQ(FileBytes(path + "/" + ZR_TX_PENDING_NAME), pending);
  const char go = 'g';
  EXPECT_EQ(write(release[1], &go, 1), 1);
  writer.join();
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {held[0], held[1], release[0], release[1]}) close(fd);
  EXPECT_EQ(submitted, 0);
  ASSERT_EQ(engine.Squeeze(session, collection, ZR_TX_SQUEEZE), 0);
  EXPECT_EQ(Find("plum").size(), 1u);
}

// Writes two entries to an image and reads them back, then checks that a wrong file kind, a
// shortened image and altered bytes are all refused.
TEST(TextFiles, ImagesRoundTripAndDamageIsRefused) {
  ZrTxEntry insert{ZR_TX_SUBMIT_INSERT, "2-5,7", {"cat", "mat"}};
  // A delete carries only a key, so its word set is empty.
  ZrTxEntry remove{ZR_TX_SUBMIT_DELETE, "1-1,1", {}};
  const std::string image = ZrTxImageFile(ZR_TX_FILE_PENDING, {&insert, &remove});
  // "ZRTX", format 1, kind 2, two entries.
  EXPECT_EQ(image.substr(0, 12), std::string("ZRTX\x01\x00\x02\x00\x02\x00\x00\x00", 12));
  std::vector<ZrTxEntry> entries;
  // Returns a pointer into the string, which has to live on while the parser reads it.
  auto bytes = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  ASSERT_EQ(ZrTxParseFile(bytes(image), image.size(), ZR_TX_FILE_PENDING, entries), 0);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].key, "2-5,7");
  EXPECT_EQ(entries[0].words, (std::set<std::string>{"cat", "mat"}));
  EXPECT_EQ(entries[1].mode, ZR_TX_SUBMIT_DELETE);
  // A documents file holds no deletes; every cut and every changed byte is refused.
  EXPECT_EQ(ZrTxParseFile(bytes(image), image.size(), ZR_TX_FILE_DOCUMENTS, entries), ZR_TX_ERR_SICK);
  // Starts at length 0, so an empty file counts as damaged too.
  for (size_t length = 0; length < image.size(); ++length)
    EXPECT_EQ(ZrTxParseFile(bytes(image), length, ZR_TX_FILE_PENDING, entries), ZR_TX_ERR_SICK) << length;
  for (size_t at = 0; at < image.size(); ++at) {
    std::string damaged = image;
    // Flips a single bit, so the byte is sure to differ, wherever in the image it lies.
    damaged[at] = static_cast<char>(damaged[at] ^ 0x40);
    EXPECT_EQ(ZrTxParseFile(bytes(damaged), damaged.size(), ZR_TX_FILE_PENDING, entries), ZR_TX_ERR_SICK) << at;
  }
}
