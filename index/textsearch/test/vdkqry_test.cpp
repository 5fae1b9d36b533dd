// Full-text queries through the service: the condition's text and its
// threshold marker, every document for an empty text, hits read in
// batches with the progress counted, candidates and derived classes as
// filters, keys that do not fit their fields, a stop by the progress
// object, the batch column check, the trace lines, and CompareKeys.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "testconfig.h"
#include "vdktest.h"
#include "zrassert.h"
#include "zrqrecords.h"
#include "zrqtree.h"

namespace {

// Records what the query reports and can end it: SetProgress answers 1 from position stopAt on,
// which asks for a stop. With stopAt at 0 it never does. The numbers add up over several queries,
// as nothing here resets them.
class Progress : public ZrQProgress {
 public:
  int SetTotal(unsigned long value) override {
    total = value;
    return 0;
  }
  int SetProgress(unsigned long position) override {
    last = position;
    ++calls;
    return stopAt != 0 && position >= stopAt ? 1 : 0;
  }
  unsigned long total = 0, last = 0, calls = 0, stopAt = 0;
};

// The recording engine with the sizes of the batches read, rows added to
// the first batch, and a column count to report.
class BatchEngine : public RecordingEngine {
 public:
  int ReadBatch(ZrTxHandle session, const ZrTxBatchRecord& record, ZrTxBatch& batch) override {
    // The recording engine reads first, and its row count is noted before anything is added, so
    // batches holds the real batch sizes. The extra rows go only into the batch starting at row 0,
    // or they would come back with each further batch. Each is two cells, score then key, and
    // numRows must grow with them for the reader to see them.
    int result = RecordingEngine::ReadBatch(session, record, batch);
    batches.push_back(batch.numRows);
    if (result == 0 && record.first == 0) {
      for (const auto& row : extraRows) {
        batch.cells.push_back(row.first);
        batch.cells.push_back(row.second);
        ++batch.numRows;
      }
    }
    if (columns != 0) batch.numColumns = columns;
    return result;
  }
  std::vector<uint32_t> batches;
  std::vector<std::pair<std::string, std::string>> extraRows;
  uint16_t columns = 0;
};

// Global because the callback is a plain function pointer with no place for an object; a test
// clears it before use.
std::vector<std::string> asserted;
void RecordAssertion(const char* expression, const char* file, int line) {
  asserted.push_back(std::string(expression) + "@" + file + ":" + std::to_string(line));
}

class VdkQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before the configuration is published and the service made, so that it holds from the
    // start.
    config.Set("debug", "assertMode", "1");
    DefaultConfig(&config);
    service.reset(new ZrVerityIndexService(&engine));
    ZrIndexSessionContext context(&base, 0);
    ASSERT_EQ(service->OpenSession(&context), 0);
    ASSERT_EQ(service->CreateIndex(ZrString("text"), nullptr, spec), 0);
  }
  void TearDown() override {
    service.reset();
    DefaultConfig(nullptr);
  }
  void Insert(const std::string& text, uint32_t low, uint16_t classNumber = 7) {
    std::unique_ptr<ZrIndexDataStream> t(TextStream({text})), r(RefStream(low, 0, classNumber));
    ASSERT_EQ(service->InsertData(spec, t.get(), r.get()), 0);
  }
  // Runs the condition text; the object id low words found.
  std::set<uint32_t> Run(const char* text, int expected = 0, uint16_t trace = 0) {
    // A null text means a query with no filter at all, while an empty text is a condition that
    // matches every document. The two give different results.
    condition.text = ZrString(text);
    query.filter = text != nullptr ? &condition : nullptr;
    query.traceLevel = trace;
    query.results = &results;
    query.progress = &progress;
    // The list is emptied but the query object is reused, so a scope, candidate list or progress
    // limit set by a test stays in force for its next Run().
    results.Clear();
    EXPECT_EQ(service->Query(spec, &query), expected) << (text != nullptr ? text : "null");
    std::set<uint32_t> found;
    for (unsigned long i = 0; i < results.GetNum(); ++i) found.insert(results.Get(i)->ref.id.low);
    return found;
  }

  TestConfig config;
  TempDir dir;
  VdkTestBase base{dir / "base.pdb"};
  BatchEngine engine;
  std::unique_ptr<ZrVerityIndexService> service;
  ZrIndexSpec* spec = nullptr;
  ZrFullTextElem condition{nullptr};
  // The 100 does not limit the list: one test collects 1234 hits in it.
  ZrQList results{nullptr, 100};
  Progress progress;
  ZrQSpec query{nullptr, 0, nullptr, ZrClassId(7, 0)};
};

}  // namespace

TEST_F(VdkQueryTest, ConditionTextsThresholdsAndTraces) {
  query.classNumber = 7;
  Insert("cat", 1);
  Insert("cat dog", 2);
  Insert("bird", 3);
  ASSERT_EQ(service->GetNum(spec), 3);
  ConsoleCapture console;
  // A document holding one of two words passes a threshold of 50 but not 60, so for "cat dog"
  // document 1 appears at 50 and drops out at 60. Values are held to 0 to 100: 150 becomes 100 and
  // -7 becomes 0, as do numbers too long for an integer. A marker without a number is not taken
  // off but searched as text.
  struct Case {
    const char* text;
    std::set<uint32_t> found;
    const char* line;
  } cases[] = {
      {"cat", {1, 2}, "VerityIndexService : query(cat) threshold(0)\n"},
      {"<THRESHOLD 150>cat", {1, 2}, "VerityIndexService : query(cat) threshold(100)\n"},
      {"<THRESHOLD 150>cat dog", {2}, "VerityIndexService : query(cat dog) threshold(100)\n"},
      {"<THRESHOLD 60>cat dog", {2}, "VerityIndexService : query(cat dog) threshold(60)\n"},
      {"<THRESHOLD 50>cat dog", {1, 2}, "VerityIndexService : query(cat dog) threshold(50)\n"},
      {"<THRESHOLD -7>bird", {3}, "VerityIndexService : query(bird) threshold(0)\n"},
      {"<THRESHOLD 99999999999999999999>cat dog", {2}, "threshold(100)\n"},
      {"<THRESHOLD -99999999999999999999>cat dog", {1, 2}, "VerityIndexService : query(cat dog) threshold(0)\n"},
      {"<THRESHOLD x>cat", {1, 2}, "VerityIndexService : query(<THRESHOLD x>cat) threshold(0)\n"},
      {"", {1, 2, 3}, "VerityIndexService : query(?*) threshold(0)\n"},
      {"?*", {1, 2, 3}, "VerityIndexService : query(?*) threshold(0)\n"},
      {nullptr, {}, "VerityIndexService : skip query\n"},
  };
  for (const Case& c : cases) {
    console.text.clear();
    EXPECT_EQ(Run(c.text, 0, 3), c.found) << (c.text != nullptr ? c.text : "null");
    EXPECT_TRUE(console.Has(c.line)) << console.text;
    EXPECT_EQ(query.scanState, 3);
  }
  console.text.clear();
  Run("cat", 0, 3);
  // The two numbers differ: all 3 documents were looked at and 2 were hits.
  EXPECT_TRUE(console.Has("VerityIndexService : found 2 results, processed 3\n")) << console.text;
  EXPECT_TRUE(console.Has("FT::Query found 2 results \n")) << console.text;
  EXPECT_FALSE(console.Has("QTree :"));
  console.text.clear();
  // Trace level 10 adds the query tree and a line for each hit, with score, tab and key; level 3
  // above must not show the tree.
  Run("cat", 0, 10);
  EXPECT_TRUE(console.Has("QTree :\n")) << console.text;
  EXPECT_TRUE(console.Has("100\t0-1,7\n")) << console.text;
}

// Objects stored, or committed in a transaction, are found by the next
// query, with no count of the index between to squeeze their submissions
// in; an aborted transaction's are not.
TEST_F(VdkQueryTest, SubmittedDocumentsAreFoundWithoutACountFirst) {
  // Brings the count of pending submissions down to 0, so that the query itself has to notice the
  // one insert that follows.
  ASSERT_EQ(service->GetNum(spec), 10);
  Insert("lonely", 1);
  EXPECT_EQ(Run("lonely"), std::set<uint32_t>{1});
  ASSERT_EQ(service->BeginTransaction(nullptr), 0);
  Insert("held", 2);
  ASSERT_EQ(service->CommitTransaction(nullptr), 0);
  EXPECT_EQ(Run("held"), std::set<uint32_t>{2});
  ASSERT_EQ(service->BeginTransaction(nullptr), 0);
  Insert("dropped", 3);
  ASSERT_EQ(service->AbortTransaction(nullptr), 0);
  EXPECT_TRUE(Run("dropped").empty());
  EXPECT_EQ(Run("?*"), (std::set<uint32_t>{1, 2}));
}

TEST_F(VdkQueryTest, AUnicodeConditionTextIsSearchedIn8BitCharacters) {
  Insert("cat", 1);
  Insert("dog", 2);
  ASSERT_EQ(service->GetNum(spec), 2);
  const unsigned short units[] = {'<', 'T', 'H', 'R', 'E', 'S', 'H', 'O', 'L', 'D', ' ', '9', '0', '>', 'C', 'a', 't', 0};
  ZrString wide(units);
  ASSERT_EQ(wide.SetCodeSetCode(253), 0);
  ASSERT_EQ(wide.GetCodeSet(), 253);
  condition.text = wide;
  // The condition must still hold the text in its 16-bit code set after the assignment; otherwise
  // the query would get plain characters and the conversion would go untested.
  ASSERT_EQ(condition.text.GetCodeSet(), 253);
  query.filter = &condition;
  query.results = &results;
  ConsoleCapture console;
  query.traceLevel = 3;
  ASSERT_EQ(service->Query(spec, &query), 0);
  // The marker is read although it arrived as wide characters, and it is cut off the text. "Cat"
  // keeps its capital in the trace and still finds "cat".
  EXPECT_TRUE(console.Has("VerityIndexService : query(Cat) threshold(90)\n")) << console.text;
  ASSERT_EQ(results.GetNum(), 1u);
  EXPECT_EQ(results.Get(0)->ref.id.low, 1u);
}

TEST_F(VdkQueryTest, HitsAreReadInBatchesOf500WithTheProgressCounted) {
  config.Set("services\\3rdParty\\indexes\\verity", "maxSqueeze", "0");
  for (uint32_t n = 1; n <= 1234; ++n) Insert("word", n);
  ASSERT_EQ(service->GetNum(spec), 1234);
  // Drops whatever was noted earlier, so that only the batches of the next query are compared.
  engine.batches.clear();
  const std::set<uint32_t> found = Run("word");
  EXPECT_EQ(found.size(), 1234u);
  // 1234 hits are read as 500 + 500 + 234, with no empty batch read after the short one. Progress
  // is still reported for each hit, not for each batch.
  EXPECT_EQ(engine.batches, (std::vector<uint32_t>{500, 500, 234}));
  EXPECT_EQ(progress.total, 1234u);
  EXPECT_EQ(progress.last, 1234u);
  EXPECT_EQ(progress.calls, 1234u);
  EXPECT_EQ(engine.OpenSearches(), 0u);  // freed at the end

  // The progress object stops the query.
  progress.stopAt = 700;
  // The stop comes at position 700 before that hit is added, so 699 remain in the list and the
  // query answers -2000. The engine's search must be freed on this way out too.
  EXPECT_EQ(Run("word", -2000).size(), 699u);
  EXPECT_EQ(query.scanState, -1);
  EXPECT_EQ(engine.OpenSearches(), 0u);
}

TEST_F(VdkQueryTest, CandidatesAndDerivedClassesFilterTheHits) {
  Insert("tree", 1, 7);
  Insert("tree", 2, 7);
  Insert("tree", 3, 8);
  Insert("tree", 4, 9);
  ASSERT_EQ(service->GetNum(spec), 4);
  query.classNumber = 7;

  ZrQList candidates(nullptr, 10);
  for (uint32_t n : {1u, 3u, 4u}) {
    // The class number has to match the stored object: 7 for object 1, then 3 + 5 = 8 and 4 + 5 =
    // 9 for the other two.
    ZrQListEntry entry(nullptr, ZrRef(ZrObjId(0, n, 0), 0, ZrClassId(static_cast<uint16_t>(n == 1 ? 7 : n + 5), 0)));
    ASSERT_EQ(candidates.Add(entry), 0);
  }
  query.sourceList = &candidates;
  // Objects 3 and 4 are found although the query names class 7: with a candidate list, membership
  // in it decides.
  EXPECT_EQ(Run("tree"), (std::set<uint32_t>{1, 3, 4}));  // 2 is not a candidate
  // The list is a local of this test while the query belongs to the fixture, so the pointer is
  // taken back before the list ends. The same goes for the derived classes below.
  query.sourceList = nullptr;

  ZrDerivedList derived;
  derived.Add(ZrClassId(7, 0));
  derived.Add(ZrClassId(8, 0));
  query.derived = &derived;
  EXPECT_EQ(Run("tree"), (std::set<uint32_t>{1, 2, 3}));  // class 9 is outside the scope
  query.derived = nullptr;
}

TEST_F(VdkQueryTest, KeysThatDoNotFitTheirFieldsAreDroppedNotCut) {
  Insert("tree", 1);
  ASSERT_EQ(service->GetNum(spec), 1);
  // Cut to 32 bits, the low word 4294967296 would become 0 and name a different object. Bad rows
  // are skipped one at a time: the good key after them is still read and adds object 2.
  engine.extraRows = {{"100", "99999999999-1,1"}, {"100", "1-4294967296,1"}, {"100", "garbage"}, {"100", "0-2,7"}};
  EXPECT_EQ(Run("tree"), (std::set<uint32_t>{1, 2}));
}

TEST_F(VdkQueryTest, ABatchWithAnotherColumnCountIsReportedAndStillRead) {
  Insert("tree", 1);
  ASSERT_EQ(service->GetNum(spec), 1);
  asserted.clear();
  // Catches the report in the list above instead of letting the usual handler act on it. The
  // previous handler is put back before the checks, so that it is in place whatever they find.
  ZrFatalErrorCallback previous = SetFatalErrorCallback(&RecordAssertion);
  engine.columns = 3;  // the rows are still two cells wide: only the report matters
  engine.extraRows.clear();
  std::set<uint32_t> found = Run("tree");
  SetFatalErrorCallback(previous);
  // Expression, file and line are compared as one text, so all three are part of what must stay
  // the same. There is one report for the one batch.
  EXPECT_EQ(asserted, std::vector<std::string>{"numCols == (ZrDWord)docReadBatchOut->numColumns@src\\zrvdkqry:227"});
  EXPECT_EQ(found.size(), 1u);
}

TEST_F(VdkQueryTest, RefusalsOfTheQuery) {
  EXPECT_EQ(service->Query(nullptr, &query), -5103);
  EXPECT_EQ(service->Query(spec, nullptr), -2002);
  ZrVerityIndexSpec stray(service.get(), "x");
  // As with the data operations, a collection number that the service did not open is refused with
  // -5105.
  stray.collection = 42;
  EXPECT_EQ(service->Query(&stray, &query), -5105);
}

TEST_F(VdkQueryTest, CompareKeysComparesTheJoinedTexts) {
  config.Set("debug", "verity", "1");
  ZrVerityIndexService traced(&engine);
  ZrIndexSessionContext context(&base, 0);
  ASSERT_EQ(traced.OpenSession(&context), 0);
  ZrIndexSpec* own = nullptr;
  ASSERT_EQ(traced.CreateIndex(ZrString("t"), nullptr, own), 0);
  // The values of a stream are joined before comparing, so "ab" and "c" equal "abc". In zero the
  // first value has four bytes but counts only up to its zero byte: "ab" and "c" give "abc" again.
  std::unique_ptr<ZrIndexDataStream> split(TextStream({"ab", "c"})), whole(TextStream({"abc"})),
      other(TextStream({"abd"})), zero(TextStream({std::string("ab\0x", 4), "c"}));
  ConsoleCapture console;
  // 1 means equal and 0 different, not the order that strcmp gives.
  EXPECT_EQ(traced.CompareKeys(own, split.get(), whole.get()), 1);
  EXPECT_EQ(traced.CompareKeys(own, zero.get(), whole.get()), 1);  // each value up to its zero byte
  EXPECT_EQ(traced.CompareKeys(own, other.get(), whole.get()), 0);
  EXPECT_TRUE(console.Has("VerityIndexService::CreateQueryString --> 0\n"));
  // A failure also answers 0, the same as different keys, so the caller cannot tell them apart
  // from the result. Only the trace line says which argument failed: 1 and 2 for the streams, 3
  // for the index.
  EXPECT_EQ(traced.CompareKeys(own, nullptr, whole.get()), 0);
  EXPECT_TRUE(console.Has("VerityIndexService::CompareKeys failed 1 --> -5104\n"));
  EXPECT_EQ(traced.CompareKeys(own, whole.get(), nullptr), 0);
  EXPECT_TRUE(console.Has("VerityIndexService::CompareKeys failed 2 --> -5104\n"));
  EXPECT_EQ(traced.CompareKeys(nullptr, whole.get(), whole.get()), 0);
  EXPECT_TRUE(console.Has("VerityIndexService::CompareKeys failed 3 --> -5103\n"));
}
