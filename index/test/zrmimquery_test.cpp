// The service's query and estimate: Query over 10,000 entries with
// duplicates against a brute-force filter (bounds inclusive and not, with
// and without upper key, several bounds into one list keyed by reference),
// the filter tree on the key, source lists with their not-compared entries,
// derived classes, the trace and statistics texts, progress ending with
// -2000, the empty tree; EvaluateIndex; the status kinds 2, 4 to 7; extent
// indexes; and the module reached through the kernel's loader.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "blk.h"
#include "tempdir.h"
#include "testconfig.h"
#include "zrbase.h"
#include "zrconsole.h"
#include "zridxmod.h"
#include "zridxstatus.h"
#include "zridxstr.h"
#include "zrindexmp.h"
#include "zrfactab.h"
#include "zrmember.h"
#include "zrmimidx.h"
#include "zrobjid.h"
#include "zrqrecords.h"
#include "zrqoptim.h"
#include "zrqtree.h"
#include "zrroot.h"
#include "stubresource.h"
#include "zrtrares.h"
#include "zrtypemgr.h"
#include "xobjmgr.h"
#include "zrtypeeval.h"
#include "zrtypeimage.h"

namespace {

// The logical name is the one the settings test uses in its section paths (databases\people\...),
// and the physical name is the directory where the service puts its objects.idx.
class TestBase : public ZrBase {
 public:
  explicit TestBase(const std::string& directory) {
    logicalName_ = "people";
    SetPhysicalName(ZrString(directory.c_str()));
  }
};

// Builds an 8-byte key: four zero bytes, then the number with its highest byte first, so that a
// bytewise comparison orders keys as their numbers do. 500 (0x1F4) becomes 00 00 00 00 00 00 01
// F4.
std::string Key(uint32_t number) {
  std::string key(8, '\0');
  for (int i = 0; i < 4; ++i) key[7 - i] = static_cast<char>((number >> (8 * i)) & 0xFF);
  return key;
}

// Inverse of Key: reads bytes 4 to 7 and ignores the first four, so the caller must have at least
// 8 bytes.
uint32_t Number(const unsigned char* key) {
  uint32_t n = 0;
  for (int i = 4; i < 8; ++i) n = (n << 8) | key[i];
  return n;
}

// The object number goes into the middle part of the identifier, which the tests read back as
// id.low.
ZrRef RefOf(uint32_t object, uint16_t classNumber = 7) {
  return ZrRef(ZrObjId(0, object, 0), 1, ZrClassId(classNumber, 0));
}

// Matches keys whose number is not a multiple of `skip` (0: every key);
// counts its activations.
class KeyFilter : public ZrQTree {
 public:
  explicit KeyFilter(uint32_t skip) : skip_(skip) {}
  // Returns 1 for a match, 0 for none, and -2099 for a comparison that is not an index key or is
  // too short for Number. The cast pointer is used only after Kind has been checked.
  int Match(ZrQueryComparison* comparison, void*) override {
    auto* args = static_cast<ZrQTXCmpArgs*>(comparison);
    if (comparison->Kind() != ZR_CMPARGS_INDEX_KEY || args->length < 8) return -2099;
    // skip_ is tested against 0 first, which keeps the modulo from dividing by zero. Key 0 is a
    // multiple of every other skip and is therefore dropped whenever skip_ is set.
    return skip_ == 0 || Number(args->key) % skip_ != 0 ? 1 : 0;
  }
  void PrintText(std::string& out, uint32_t) const override { out += "KeyFilter"; }
  int ToQuery(ZrQuery*) override { return 0; }
  // Keeps the values in call order, so a test can tell switching on (1) from switching off (0) and
  // see that neither happened twice.
  void SetCovered(unsigned short covered) override { covered_.push_back(covered); }
  std::vector<unsigned short> covered_;

 private:
  uint32_t skip_;
};

class Progress : public ZrQProgress {
 public:
  int SetTotal(unsigned long value) override {
    total = value;
    return 0;
  }
  int SetProgress(unsigned long position) override {
    reported.push_back(position);
    return stopAt != 0 && position >= stopAt ? 1 : 0;
  }
  // With `every`, only the positions that are multiples of it report:
  // the others are quiet, and the last quiet one taken is kept.
  bool Quiet(unsigned long position) override {
    if (every == 0 || position % every == 0) return false;
    lastQuiet = position;
    return true;
  }
  unsigned long QuietAhead(unsigned long position) const override {
    return every == 0 ? 0 : (every - position % every) % every;
  }
  unsigned long total = 0;
  unsigned long stopAt = 0;
  unsigned long every = 0;
  unsigned long lastQuiet = 0;
  std::vector<unsigned long> reported;  // the positions reported
};

// Collects what reaches the console.
class Capture : public _smp_io {
 public:
  // A ZrString may give a null pointer, which must not be appended to a std::string. The parameter
  // hides the member of the same name, hence this->.
  void writeOutput(const ZrString& text) override { this->text += text.StrGet() != nullptr ? text.StrGet() : ""; }
  // A negative length means that the characters end with a zero byte; otherwise exactly length
  // characters are taken.
  void writeOutput(const char* chars, int length) override {
    text += length < 0 ? std::string(chars) : std::string(chars, static_cast<size_t>(length));
  }
  std::string text;
};

class QueryTest : public ::testing::Test {
 protected:
  // The session has to be open before the index is created, and the key length of 8 has to agree
  // with what Key builds. The second argument 1 of the session context creates the file; the
  // module test passes 0 to open an existing one.
  void SetUp() override {
    path.SetKeyLengthValue(8);
    ZrIndexSessionContext creating(&base, 1);
    ASSERT_EQ(service.OpenSession(&creating), 0);
    ZrIndexOpenContext open(&path, 14, 20);
    ASSERT_EQ(service.CreateIndex(ZrString("scan"), &open, spec), 0);
  }
  // Runs even when an assertion in SetUp failed, so spec can still be null here. The index is
  // closed before its session.
  void TearDown() override {
    if (spec != nullptr) service.CloseIndex(spec);
    service.CloseSession(nullptr);
  }

  // Keys 0, 2, ..., 1998 with 10 objects each; object n of class 7 + n % 3.
  void Fill(uint32_t count) {
    // 7919 shares no factor with 1000, so 1000 consecutive n hit 1000 different keys in scattered
    // order: n = 1 gives 919 * 2 = 1838. Up to 1000 objects therefore have distinct keys, and
    // 10,000 objects give ten per key. The largest product, about 79 million, fits into 32 bits.
    for (uint32_t n = 0; n < count; ++n) Insert((n * 7919) % 1000 * 2, n);
  }
  // Stores one reference under a key and notes the pair in the oracle. A failed assertion leaves
  // this method before the oracle is changed, so the oracle holds just what the index accepted.
  void Insert(uint32_t key, uint32_t object) {
    std::string image = Key(key);
    unsigned char stored[16];
    ZrRef ref = RefOf(object, static_cast<uint16_t>(7 + object % 3));
    // Store writes the reference as bytes and returns their number, which is the length the data
    // stream must be given.
    const uint32_t length = ZrRef::Store(stored, &ref, 0, 1);
    ZrSimpleIndexDataStream keys(1, &image[0], 8), data(1, stored, length);
    ASSERT_EQ(service.InsertData(spec, &keys, &data), 0);
    oracle.emplace(key, object);
  }

  // One bound: -1 for none.
  static void AddRange(ZrIdxTreeArgs& args, int64_t lower, uint16_t lowerKind, int64_t upper, uint16_t upperKind,
                       ZrQTree* element = nullptr) {
    ZrTreeBounds range;
    // Both strings are built even for a bound of -1, but are then not handed on. They are declared
    // outside the conditions so that their bytes live until the range has been appended.
    std::string low = Key(static_cast<uint32_t>(lower)), high = Key(static_cast<uint32_t>(upper));
    if (lower >= 0) range.SetLower(low.data(), 8, lowerKind);
    if (upper >= 0) range.SetUpper(high.data(), 8, upperKind);
    // The optional condition belongs to this one range, unlike the filter of the query, which
    // applies to the whole scan.
    range.element = element;
    ASSERT_EQ(args.AppendRange(range), 0);
  }
  // Builds a query for class 7 that has no range yet; the caller adds at least one. The query
  // keeps just a pointer to the results, so the list must outlive the search. Without a derived
  // list the class does not narrow the result: the tests expect objects of classes 8 and 9 as
  // well.
  std::unique_ptr<ZrQSpec> Spec(ZrQList& results) {
    std::unique_ptr<ZrQSpec> query(new ZrQSpec(base.GetTypeMgr(), 0, nullptr, ZrClassId(7, 0)));
    query->treeArgs = new ZrIdxTreeArgs(nullptr, 1, 10, 8);
    query->results = &results;
    return query;
  }
  // A set hides repeated objects, which is why the tests also compare the length of the list with
  // the size of the expected set.
  std::set<uint32_t> Objects(const ZrQList& list) {
    std::set<uint32_t> objects;
    for (unsigned long i = 0; i < list.GetNum(); ++i) objects.insert(list.Get(i)->ref.id.low);
    return objects;
  }

  // The order of these members matters: base takes its path from dir, and members are destroyed in
  // reverse, so the service goes before the base and the base before its directory.
  TempDir dir;
  TestBase base{dir.path()};
  ZrBPlusTreeIndexService service;
  ZrIndexTypeMP path{nullptr, nullptr, 0};
  ZrIndexSpec* spec = nullptr;
  // What the index should contain, as key number to object number. Expected results are computed
  // from it without using the index.
  std::multimap<uint32_t, uint32_t> oracle;
};

}  // namespace

TEST_F(QueryTest, BoundsMatchABruteForceFilter) {
  Fill(10000);
  const uint16_t in = ZR_BOUND_KIND_INCLUSIVE;
  // Bounds of -1 are left out. With ten objects per key, 100 to 200 exclusive leaves keys 102 to
  // 198, 490 objects; 101 to 201 falls between the even keys and finds 102 to 200, 500 objects;
  // above 1500 without multiples of 4 leaves 125 keys, 1250 objects; above 1998, the largest key,
  // nothing remains.
  struct Case {
    int64_t lower;
    uint16_t lowerKind;
    int64_t upper;
    uint16_t upperKind;
    uint32_t skip;  // the filter drops keys that are multiples of it
  } cases[] = {
      {-1, 0, -1, 0, 0},
      {100, in | ZR_BOUND_KIND_GREATER, 200, in | ZR_BOUND_KIND_LESS, 0},
      {100, ZR_BOUND_KIND_GREATER, 200, ZR_BOUND_KIND_LESS, 0},  // every value of both equal keys skipped
      {101, in, 201, in, 0},
      {1500, ZR_BOUND_KIND_GREATER, -1, 0, 4},
      {-1, 0, 10, in, 0},
      {1998, ZR_BOUND_KIND_GREATER, -1, 0, 0},
      {0, in, 1998, in, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lower) + ".." + std::to_string(c.upper));
    ZrQList results(base.GetTypeMgr(), 100);
    auto query = Spec(results);
    AddRange(*query->treeArgs, c.lower, c.lowerKind, c.upper, c.upperKind);
    KeyFilter filter(c.skip);
    query->filter = &filter;
    Progress progress;
    query->progress = &progress;
    // The range limits the keys that are read and the filter then decides on those keys, so the
    // result must satisfy both.
    ASSERT_EQ(service.Query(spec, query.get()), 0);
    std::set<uint32_t> expected;
    for (const auto& entry : oracle) {
      // Widened to a signed 64-bit number so that it compares correctly with the bounds, which use
      // -1 as a marker.
      const int64_t k = entry.first;
      // Only the inclusive bit matters here: the side is known from the field, so a kind with or
      // without the less or greater bit means the same.
      if (c.lower >= 0 && (k < c.lower || (k == c.lower && !(c.lowerKind & in)))) continue;
      if (c.upper >= 0 && (k > c.upper || (k == c.upper && !(c.upperKind & in)))) continue;
      if (c.skip != 0 && k % c.skip == 0) continue;
      expected.insert(entry.second);
    }
    EXPECT_EQ(Objects(results), expected);
    // Object numbers are unique in the oracle, so equal counts show that no object was delivered
    // twice.
    EXPECT_EQ(results.GetNum(), expected.size());
    // The final state is 3 for a scan without warnings, also when nothing was found; other tests
    // see 2 for warnings and -1 for a scan that was broken off.
    EXPECT_EQ(query->scanState, 3);
    // The total is the number of entries in the whole index, not in the range, so it is the same
    // for all cases.
    EXPECT_EQ(progress.total, 10000u);
  }
}

TEST_F(QueryTest, SeveralBoundsKeepAnObjectOnceAndActivateTheirPreconditions) {
  Fill(1000);
  ZrQList results(base.GetTypeMgr(), 100);
  // Keyed by reference, the list recognises an object that arrives through a second range and
  // keeps it once.
  results.flags = ZrQList::kByReference;
  auto query = Spec(results);
  // Both accept every key, so they leave the result unchanged and serve to record when the scan
  // switches them on and off.
  KeyFilter first(0), second(0);
  // Overlapping ranges: the keys 100 to 120 come twice.
  AddRange(*query->treeArgs, 0, ZR_BOUND_KIND_INCLUSIVE, 120, ZR_BOUND_KIND_INCLUSIVE, &first);
  AddRange(*query->treeArgs, 100, ZR_BOUND_KIND_INCLUSIVE, 200, ZR_BOUND_KIND_INCLUSIVE, &second);
  Capture capture;
  smp_io console(&capture);
  // Console installs the new console and returns the one before it, which may be null. The local
  // one must be taken out again before this test returns.
  smp_io* previous = Console(&console);
  query->traceLevel = 4;
  // The result is kept and asserted only after the console has been restored. An assertion here
  // would leave the test at once, with the global console pointing at a dead local object.
  const int result = service.Query(spec, query.get());
  // Console(nullptr) only reads: without a console before, none is put
  // back in place of the test's, which goes out of scope.
  if (previous != nullptr) Console(previous);
  else TakeConsole();
  // Detaches the writer, which is a local object of this test.
  console.SetWriter(nullptr);
  ASSERT_EQ(result, 0);
  std::set<uint32_t> expected;
  for (const auto& entry : oracle)
    if (entry.first <= 200) expected.insert(entry.second);
  EXPECT_EQ(Objects(results), expected);
  EXPECT_EQ(results.GetNum(), expected.size());
  // The overlap covers keys 100, 102, ..., 120. These are 11 keys, and with 1000 objects each key
  // has one object, so the second range meets 11 objects already in the list.
  EXPECT_NE(capture.text.find("(11 duplicates)"), std::string::npos) << capture.text;
  EXPECT_NE(capture.text.find("Index-Precondition :\n"), std::string::npos);
  EXPECT_NE(capture.text.find("Precondition of boundary 1 :\n"), std::string::npos);
  // Each range's condition is switched on for its bound and off after it.
  EXPECT_EQ(first.covered_, (std::vector<unsigned short>{1, 0}));
  EXPECT_EQ(second.covered_, (std::vector<unsigned short>{1, 0}));
}

// Compares fragments of the trace, not the whole text, so that other lines may change without
// breaking the test.
TEST_F(QueryTest, TraceAndStatisticsTexts) {
  Fill(100);
  ZrQList results(base.GetTypeMgr(), 100);
  auto query = Spec(results);
  // Greater together with inclusive is what the statistics print as ">= "; the missing upper bound
  // appears as <nil>.
  AddRange(*query->treeArgs, 10, ZR_BOUND_KIND_GREATER | ZR_BOUND_KIND_INCLUSIVE, -1, 0);
  KeyFilter filter(0);
  query->filter = &filter;
  query->traceLevel = 5;
  Capture capture;
  smp_io console(&capture);
  smp_io* previous = Console(&console);
  const int result = service.Query(spec, query.get());
  // Console(nullptr) only reads: without a console before, none is put
  // back in place of the test's, which goes out of scope.
  if (previous != nullptr) Console(previous);
  else TakeConsole();
  console.SetWriter(nullptr);
  ASSERT_EQ(result, 0);
  // Of the first 100 objects, object 0 has key 0 and object 37 has key 6 (37 * 7919 = 293003,
  // remainder 3, doubled); the others lie at 10 or above. So 98 entries are found.
  const unsigned long found = results.GetNum();
  const std::string& text = capture.text;
  // Entries below the lower bound are not read, so the checked count is 98 of 100. The filter
  // accepts every key, so hits and compares are equal.
  for (const std::string& expected :
       {std::string("QTree :\nKeyFilter"), std::string("BoundsNum : 1\n"), std::string("Query uses Index :scan"),
        "MIMService::Query statistic : err = 0\n    checked     : " + std::to_string(found) + " of 100",
        "\n    num of hits : " + std::to_string(found) + " of " + std::to_string(found) + " compares",
        std::string("\n    .. of warns : 0"), std::string("\n    lower bound : >= "),
        std::string("\n    upper bound :  <nil>"), std::string("\n    source list : NO with 0 entries"),
        "MIMService::Query found " + std::to_string(found) + " results\n"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n--- in ---\n" << text;
  // The duplicate count is left out of the text when no object came twice.
  EXPECT_EQ(text.find("duplicates"), std::string::npos);

  // Level 2 traces nothing.
  ZrQList quiet(base.GetTypeMgr(), 100);
  // A new query with its own list, so that neither results nor trace level carry over from the
  // first.
  auto second = Spec(quiet);
  AddRange(*second->treeArgs, -1, 0, -1, 0);
  second->traceLevel = 2;
  Capture none;
  smp_io silent(&none);
  previous = Console(&silent);
  EXPECT_EQ(service.Query(spec, second.get()), 0);
  // Console(nullptr) only reads: without a console before, none is put
  // back in place of the test's, which goes out of scope.
  if (previous != nullptr) Console(previous);
  else TakeConsole();
  silent.SetWriter(nullptr);
  EXPECT_EQ(none.text, "");
}

// A source list limits the result to its own entries, and the derived list limits it by class; an
// object must pass both.
TEST_F(QueryTest, SourceListsDerivedClassesAndWarnings) {
  Fill(300);  // keys 0..598, 1 object each at most... objects n of class 7 + n % 3
  ZrQList source(base.GetTypeMgr(), 10);
  // Objects 0..29 are candidates; those below 10 could not be compared.
  for (uint32_t n = 0; n < 30; ++n) {
    // The reference carries the same class as the one Insert stored, 7 + n % 3, so that list entry
    // and index entry agree.
    ZrQListEntry entry(nullptr, RefOf(n, static_cast<uint16_t>(7 + n % 3)));
    // Clearing the flags also clears bit 1, which marks an entry as compared.
    if (n < 10) entry.flags = 0;
    ASSERT_EQ(source.Add(entry), 0);
  }
  ZrDerivedList derived;
  // The query's own class 7 counts without being listed. Objects with n % 3 == 2 are of class 9
  // and drop out.
  derived.Add(ZrClassId(8, 0));  // class 9 is out of scope
  ZrQList results(base.GetTypeMgr(), 10);
  auto query = Spec(results);
  AddRange(*query->treeArgs, -1, 0, -1, 0);
  query->sourceList = &source;
  query->derived = &derived;
  ASSERT_EQ(service.Query(spec, query.get()), 0);
  std::set<uint32_t> expected;
  // Of the 30 candidates 20 are of class 7 or 8. Below 10, objects 2, 5 and 8 drop out by class,
  // which leaves 7 warnings.
  unsigned long warned = 0;
  for (uint32_t n = 0; n < 30; ++n)
    if (n % 3 != 2) {
      expected.insert(n);
      if (n < 10) ++warned;
    }
  EXPECT_EQ(Objects(results), expected);
  // The list's count field holds the number of entries with warnings, while GetNum gives the
  // number of entries.
  EXPECT_EQ(results.count, warned);
  EXPECT_EQ(query->scanState, 2);  // warnings
  // The compared bit must come through from the source entry to the result: clear for objects
  // below 10, set for the others.
  for (unsigned long i = 0; i < results.GetNum(); ++i)
    EXPECT_EQ(results.Get(i)->flags & 1, results.Get(i)->ref.id.low < 10 ? 0 : 1);
}

// Rows that need no tree to ask (no filter, no source list, no sort values)
// are taken as plain rows; they answer as the rows a filter true on every
// key lets through: the same entries in the same order with the same
// flags, the same count, state and answer, with and without classes out
// of scope, one bound or two that overlap, a list by reference (the
// overlap's rows duplicates) or not, a progress that stops the scan, no
// result list; a progress with quiet positions hears the same reports and
// is left at the same last quiet position, also when it stops the scan.
TEST_F(QueryTest, PlainRowsAnswerAsRowsThatPassAFilter) {
  Fill(3000);
  const uint16_t in = ZR_BOUND_KIND_INCLUSIVE;
  struct Case {
    const char* name;
    bool scoped;       // class 9 out of scope
    bool overlapping;  // a second bound over part of the first
    bool byReference;
    unsigned long stopAt;  // the progress stops the scan there (0: never)
    bool noList;
    unsigned long every = 0;  // the progress reports only at multiples of it (0: everywhere)
  } cases[] = {
      {"all in scope", false, false, false, 0, false},
      {"a class out of scope", true, false, false, 0, false},
      {"overlapping bounds by reference", true, true, true, 0, false},
      {"overlapping bounds kept twice", false, true, false, 0, false},
      {"stopped by the progress", true, false, false, 700, false},
      {"no result list", false, false, false, 0, true},
      {"quiet but every 97th position", false, false, false, 0, false, 97},
      {"quiet but every 97th, overlapping and scoped", true, true, true, 0, false, 97},
      {"quiet but every 97th, stopped", true, false, false, 700, false, 97},
      {"quiet but every 3rd, stopped", false, false, false, 301, false, 3},
  };
  struct Outcome {
    int answer;
    int16_t state;
    unsigned long count;
    std::vector<std::vector<uint32_t>> rows;  // low, class number, flags
    std::vector<unsigned long> reported;
    unsigned long lastQuiet;
  };
  auto run = [&](const Case& c, bool filtered) {
    ZrQList results(base.GetTypeMgr(), 100);
    if (c.byReference) results.flags |= ZrQList::kByReference;
    auto query = Spec(results);
    if (c.noList) query->results = nullptr;
    AddRange(*query->treeArgs, 100, in, 1500, ZR_BOUND_KIND_LESS);
    if (c.overlapping) AddRange(*query->treeArgs, 1000, in, 1800, in);
    ZrDerivedList derived;
    derived.Add(ZrClassId(8, 0));
    if (c.scoped) query->derived = &derived;
    KeyFilter every(0);
    if (filtered) query->filter = &every;
    Progress progress;
    progress.stopAt = c.stopAt;
    progress.every = c.every;
    query->progress = &progress;
    Outcome outcome;
    outcome.answer = service.Query(spec, query.get());
    outcome.state = query->scanState;
    outcome.count = results.count;
    outcome.reported = progress.reported;
    outcome.lastQuiet = progress.lastQuiet;
    for (unsigned long i = 0; i < results.GetNum(); ++i) {
      const ZrQListEntry* entry = results.Get(i);
      outcome.rows.push_back({entry->ref.id.low, entry->ref.classId.number, entry->flags});
    }
    return outcome;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome plain = run(c, false), filtered = run(c, true);
    EXPECT_EQ(plain.answer, filtered.answer);
    EXPECT_EQ(plain.state, filtered.state);
    EXPECT_EQ(plain.count, filtered.count);
    EXPECT_EQ(plain.rows, filtered.rows);
    EXPECT_EQ(plain.reported, filtered.reported);
    EXPECT_EQ(plain.lastQuiet, filtered.lastQuiet);
    if (c.every != 0) {
      EXPECT_NE(plain.lastQuiet, 0u);
    }
    if (c.stopAt == 0 && !c.noList) {
      EXPECT_FALSE(plain.rows.empty());
    }
  }
  // The rows of the first case are those of the bound, all of them exact.
  const Outcome all = run(cases[0], false);
  std::set<uint32_t> expected;
  for (const auto& entry : oracle)
    if (entry.first >= 100 && entry.first < 1500) expected.insert(entry.second);
  ASSERT_EQ(all.rows.size(), expected.size());
  for (const auto& row : all.rows) {
    EXPECT_EQ(expected.count(row[0]), 1u) << row[0];
    EXPECT_EQ(row[2], 1u);
  }
  // Out of scope: no row of class 9.
  for (const auto& row : run(cases[1], false).rows) EXPECT_NE(row[1], 9u);
}

TEST_F(QueryTest, EmptyTreeProgressStopAndRefusals) {
  ZrQList results(base.GetTypeMgr(), 10);
  auto query = Spec(results);
  AddRange(*query->treeArgs, -1, 0, -1, 0);
  // A scan of an empty tree is a success with state 3, not an error. The same query is used again
  // below, after the tree has been filled.
  ASSERT_EQ(service.Query(spec, query.get()), 0);
  EXPECT_EQ(query->scanState, 3);
  EXPECT_EQ(results.GetNum(), 0u);

  Fill(1000);
  Progress progress;
  // The scan stops at the first reported position of 1 or more. What was found by then stays in
  // the list, hence one result after the stop.
  progress.stopAt = 1;
  query->progress = &progress;
  EXPECT_EQ(service.Query(spec, query.get()), -2000);
  EXPECT_EQ(query->scanState, -1);
  EXPECT_EQ(results.GetNum(), 1u);

  // A filter that fails ends the scan with its error.
  struct Failing : KeyFilter {
    Failing() : KeyFilter(0) {}
    int Match(ZrQueryComparison*, void*) override { return -2999; }
  } failing;
  ZrQList other(base.GetTypeMgr(), 10);
  auto second = Spec(other);
  AddRange(*second->treeArgs, -1, 0, -1, 0);
  second->filter = &failing;
  EXPECT_EQ(service.Query(spec, second.get()), -2999);
  EXPECT_EQ(second->scanState, -1);

  // The two missing arguments have codes of their own: -2002 for the query, -5103 for the index.
  EXPECT_EQ(service.Query(spec, nullptr), -2002);
  EXPECT_EQ(service.Query(nullptr, query.get()), -5103);
}

// Checks the refusals, the empty tree and the limits of the estimate. The keys are plain bytes
// here, so no exact value is asked for; the test over numbers further down does that.
TEST_F(QueryTest, SelectivityEstimate) {
  float estimate = -1;
  EXPECT_EQ(service.EvaluateIndex(spec, nullptr, estimate), -5113);
  std::string value = Key(500);
  ZrIdxBounds bounds;
  // Describes the condition "key less than 500". The bounds object receives the range the service
  // derives from it.
  ZrEvalIndexSpec condition(kZrTypeByte, ZR_EVAL_LESS, value.data(), 0x81, 8, &bounds);
  EXPECT_EQ(service.EvaluateIndex(nullptr, &condition, estimate), -5103);
  // An empty tree: estimate 0.
  ASSERT_EQ(service.EvaluateIndex(spec, &condition, estimate), 0);
  EXPECT_EQ(estimate, 0.0f);
  Fill(1000);
  // Set back to a value no estimate may have, so that the checks below notice if nothing was
  // written.
  estimate = -1;
  ASSERT_EQ(service.EvaluateIndex(spec, &condition, estimate), 0);
  EXPECT_GE(estimate, 0.0f);
  EXPECT_LE(estimate, 1000.0f);
  // The result bounds get the operator flags: without less below, without greater above.
  EXPECT_EQ(bounds.lowerKind, ZR_EVAL_LESS & ~ZR_BOUND_KIND_LESS);
  EXPECT_EQ(bounds.upperKind, ZR_EVAL_LESS);
}

// GetStatus creates an object whose class depends on the kind and hands it to the caller, who
// deletes it before the pointer is used for the next request.
TEST_F(QueryTest, StatusKinds) {
  Fill(10);
  ZrIndexStatus* status = nullptr;
  ASSERT_EQ(service.GetStatus(spec, 2, status, nullptr), 0);
  auto* layout = dynamic_cast<ZrIndexLayoutStatus*>(status);
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->keyWidth, 8);
  EXPECT_TRUE(layout->componentWidths.empty());  // not a compound key
  delete status;

  // Kind 4: the trees of the file and, by position, one's name and number.
  ZrIndexOpenContext open(&path, 14, 20);
  ZrIndexSpec* other = nullptr;
  ASSERT_EQ(service.CreateIndex(ZrString("second"), &open, other), 0);
  ZrIndexStatusRequest request;
  // Positions count from 0 over the trees of the file: "scan" is at 0 and "second" at 1.
  request.number = 1;
  ASSERT_EQ(service.GetStatus(nullptr, 4, status, &request), 0);
  auto* trees = dynamic_cast<ZrIndexTreesStatus*>(status);
  ASSERT_NE(trees, nullptr);
  EXPECT_EQ(trees->treeCount, 2u);
  EXPECT_STREQ(trees->name, "second");
  EXPECT_EQ(trees->treeNumber, static_cast<ZrMIMIndexSpec*>(other)->tree);
  delete status;
  // A position behind the last tree is no error: the call returns 0, with an empty name and the
  // tree number -1.
  request.number = 2;  // out of range: the count only
  ASSERT_EQ(service.GetStatus(nullptr, 4, status, &request), 0);
  EXPECT_EQ(static_cast<ZrIndexTreesStatus*>(status)->treeCount, 2u);
  EXPECT_STREQ(static_cast<ZrIndexTreesStatus*>(status)->name, "");
  EXPECT_EQ(static_cast<ZrIndexTreesStatus*>(status)->treeNumber, -1);
  delete status;

  // Kind 5: the block file.
  ASSERT_EQ(service.GetStatus(nullptr, 5, status, nullptr), 0);
  EXPECT_EQ(static_cast<ZrIndexStorageStatus*>(status)->file, service.GetManager()->GetMIM().GetDataFile());
  EXPECT_NE(static_cast<ZrIndexStorageStatus*>(status)->file, nullptr);
  delete status;

  // Kinds 6 and 7 need a request with word 0.
  EXPECT_EQ(service.GetStatus(nullptr, 6, status, nullptr), -2998);
  request.word = 1;
  EXPECT_EQ(service.GetStatus(nullptr, 7, status, &request), -2998);
  request.word = 0;
  // For kinds 6 and 7 the number is a tree number, not a position as for kind 4.
  request.number = static_cast<uint32_t>(static_cast<ZrMIMIndexSpec*>(spec)->tree);
  for (unsigned short kind : {6, 7}) {
    ASSERT_EQ(service.GetStatus(nullptr, kind, status, &request), 0);
    EXPECT_EQ(static_cast<ZrIndexMaintenanceStatus*>(status)->result, 0) << kind;
    delete status;
  }
  // The call itself succeeds and the failure is in the status object, so a caller has to look at
  // both.
  request.number = 40;  // no such open tree
  ASSERT_EQ(service.GetStatus(nullptr, 6, status, &request), 0);
  EXPECT_EQ(static_cast<ZrIndexMaintenanceStatus*>(status)->result, -5105);
  delete status;
  EXPECT_EQ(service.GetNum(spec), 10);
  service.CloseIndex(other);

  // Without an open session these kinds are refused with -5101, whatever the request contains.
  ZrBPlusTreeIndexService closed;
  for (unsigned short kind : {4, 5, 6, 7}) EXPECT_EQ(closed.GetStatus(nullptr, kind, status, &request), -5101);
}

TEST_F(QueryTest, DuplicateListsBecomeTreesAndKeepTheirEntries) {
  // One key with many objects: its values fill a list of several nodes.
  for (uint32_t n = 0; n < 400; ++n) Insert(42, n);
  Insert(7, 1000);
  const int tree = static_cast<ZrMIMIndexSpec*>(spec)->tree;
  // The tree is printed and converted below the level of the service, so this test needs its tree
  // number and the manager's MIM.
  MIM& mim = service.GetManager()->GetMIM();
  // Joins the printed lines of the tree into one string, which serves as a fingerprint of its
  // structure before and after a conversion.
  auto print = [&]() {
    std::string text;
    // A lambda without captures converts to a plain function pointer, so the string reaches it
    // through the user argument.
    mim.OutTree(nullptr, tree, [](void* user, const char* line) {
      *static_cast<std::string*>(user) += line;
      return 0;
    }, &text);
    return text;
  };
  const std::string list = print();
  ASSERT_EQ(service.ConvertDupListToTree(tree, nullptr), 0);
  const std::string converted = print();
  EXPECT_NE(converted, list);  // the list's nodes now hang below inner nodes
  // Converting twice must be harmless: the second call succeeds and leaves the structure as it is.
  ASSERT_EQ(service.ConvertDupListToTree(tree, nullptr), 0);
  EXPECT_EQ(print(), converted);  // nothing left to convert
  EXPECT_EQ(service.CheckTree(tree, nullptr), 0);
  // 400 entries under key 42 and one under key 7; the conversion may not lose or add entries.
  EXPECT_EQ(service.GetNum(spec), 401);
  // Every object is still found under its key, in order.
  ZrQList results(base.GetTypeMgr(), 10);
  auto query = Spec(results);
  AddRange(*query->treeArgs, 42, ZR_BOUND_KIND_INCLUSIVE, 42, ZR_BOUND_KIND_INCLUSIVE);
  ASSERT_EQ(service.Query(spec, query.get()), 0);
  EXPECT_EQ(results.GetNum(), 400u);
  // Inserting and deleting goes on in the tree.
  Insert(42, 5000);
  std::string image = Key(42);
  unsigned char stored[16];
  // Deletion needs the data exactly as stored. Object 3 was inserted with class 7 + 3 % 3 = 7, so
  // these bytes name one of the 401 entries now under the key.
  ZrRef ref = RefOf(3, 7);
  const uint32_t length = ZrRef::Store(stored, &ref, 0, 1);
  ZrSimpleIndexDataStream keys(1, &image[0], 8), data(1, stored, length);
  ASSERT_EQ(service.DeleteData(spec, &keys, &data), 0);
  // One entry was added and one deleted since the last count, so it is 401 again.
  EXPECT_EQ(service.GetNum(spec), 401);
  EXPECT_EQ(service.CheckTree(tree, nullptr), 0);
}

// In an extent index the object identifier is the key and the class the data, so a reference has
// to be put together from both.
TEST(MimExtentIndex, KeysByObjectIdentifierWithClassData) {
  TempDir dir;
  TestBase base{dir.path()};
  ZrBPlusTreeIndexService service;
  ZrIndexSessionContext creating(&base, 1);
  ASSERT_EQ(service.OpenSession(&creating), 0);
  ZrTypeMember member(&base, nullptr, ZrNoSurrTuple);
  // An identifier as the member's type, together with the unique key, is the setup that IsExtent
  // is expected to recognise.
  member.SetTypeId(kZrTypeObjId);
  ZrIndexTypeMP path(nullptr, nullptr, 0);
  path.SetMember(&member);
  path.SetUnique();
  ZrIndexOpenContext open(&path, 4, 50);
  ZrIndexSpec* spec = nullptr;
  ASSERT_EQ(service.CreateIndex(ZrString("ZrObjId"), &open, spec), 0);
  EXPECT_TRUE(ZrBPlusTreeIndexService::IsExtent(spec));
  ZrIndexStatus* status = nullptr;
  ASSERT_EQ(service.GetStatus(spec, 0, status, nullptr), 0);
  EXPECT_EQ(static_cast<ZrIndexKeyStatus*>(status)->keyWidth, kZrObjIdImageSize);
  EXPECT_EQ(static_cast<ZrIndexKeyStatus*>(status)->type, kZrTypeObjId);
  delete status;
  for (uint32_t n = 1; n <= 5; ++n) {
    ZrObjId id(0, n, 0);
    // The class follows from the object, 21 for object 1 up to 25 for object 5, so a wrong pairing
    // of key and data would show.
    ZrClassId classId(static_cast<uint16_t>(20 + n), 0);
    unsigned char key[16], data[8];
    const uint32_t keyLength = ZrObjId::Store(key, &id, 0, 1), dataLength = ZrClassId::Store(data, &classId, 0, 1);
    ZrSimpleIndexDataStream keys(1, key, keyLength), values(1, data, dataLength);
    ASSERT_EQ(service.InsertData(spec, &keys, &values), 0);
  }
  // A lookup by identifier gives identifier and class back.
  ZrObjId three(0, 3, 0);
  unsigned char key[16];
  const uint32_t keyLength = ZrObjId::Store(key, &three, 0, 1);
  ZrSimpleIndexDataStream search(1, key, keyLength);
  // Filled from the key found and its data: object 3 must come back with class 20 + 3 = 23.
  ZrRef ref;
  ASSERT_EQ(service.SearchKey(spec, &search, ref), 0);
  EXPECT_EQ(ref.id.low, 3u);
  EXPECT_EQ(ref.classId.number, 23);
  EXPECT_EQ(service.SearchData(spec, &search, ZrRef()), 0);
  // Bulk deletion finds extent entries by identifier.
  ZrIndexDataStreamContainer* container = nullptr;
  ASSERT_EQ(service.MakeDataContainer(spec, container), 0);
  ASSERT_EQ(container->AddData(ZrRef(ZrObjId(0, 2, 0), 0, ZrClassId(22, 0)), nullptr), 0);
  ASSERT_EQ(service.DeleteKeys(spec, *container), 0);
  delete container;
  EXPECT_EQ(service.GetNum(spec), 4);
  // A query hands out the references rebuilt from key and data.
  ZrQList results(base.GetTypeMgr(), 10);
  ZrQSpec query(base.GetTypeMgr(), 0, nullptr, ZrClassId(21, 0));
  query.treeArgs = new ZrIdxTreeArgs(nullptr, 0, kZrTypeObjId, kZrObjIdImageSize);
  // A range without bounds covers the whole tree. The key type and width must fit the extent
  // index, not the 8-byte keys of the fixture.
  query.treeArgs->AppendRange(ZrTreeBounds());
  query.results = &results;
  ASSERT_EQ(service.Query(spec, &query), 0);
  // Objects 1, 3, 4 and 5 remain and arrive in key order, so the first has class 21 and the last
  // class 25.
  ASSERT_EQ(results.GetNum(), 4u);
  EXPECT_EQ(results.Get(0)->ref.id.low, 1u);
  EXPECT_EQ(results.Get(0)->ref.classId.number, 21);
  EXPECT_EQ(results.Get(3)->ref.classId.number, 25);
  service.CloseIndex(spec);
  service.CloseSession(nullptr);
}

// Settings per index and class, by the search order of the sections.
TEST(MimIndexSettings, CacheCountsFollowTheSearchOrder) {
  TempDir dir;
  TestBase base{dir.path()};
  TestConfig config;
  // Declared after config, so it is destroyed first and the settings are withdrawn while they
  // still exist.
  PublishedConfig published(&config);
  // Index and class section set the same name to different values, so the limit read below tells
  // which one was used. The node size stands only in the general section and must be found there.
  config.Set("databases\\people\\indexes\\byName", "indexCacheCount", "33");
  config.Set("databases\\people\\indexes\\byName\\classes\\", "indexCacheCount", "44");
  config.Set("", "indexNodeMinSize", "2000");
  ZrBPlusTreeIndexService service;
  ZrIndexSessionContext creating(&base, 1);
  ASSERT_EQ(service.OpenSession(&creating), 0);
  ZrIndexTypeMP path(nullptr, nullptr, 0);
  path.SetKeyLengthValue(8);
  ZrIndexOpenContext open(&path, 14, 20);
  ZrIndexSpec* spec = nullptr;
  ASSERT_EQ(service.CreateIndex(ZrString("byName"), &open, spec), 0);
  // The settings show in the open tree itself, so the test fetches it by its number.
  IM* im = service.GetManager()->GetMIM().Tree(static_cast<ZrMIMIndexSpec*>(spec)->tree);
  ASSERT_NE(im, nullptr);
  // The class section (class name empty here) wins over the index section.
  EXPECT_EQ(im->Cache()->GetLimit(), 44u);
  XTreeStatus status;
  uint32_t count = 0, nameLength = 0;
  ASSERT_GE(service.GetManager()->GetMIM().ImStatus(nullptr, static_cast<ZrMIMIndexSpec*>(spec)->tree, nameLength,
                                                    nullptr, status, count, nullptr, -1),
            0);
  // The setting is a minimum, so a larger node size is right too.
  EXPECT_GE(status.nodeSize, 2000);
  service.CloseIndex(spec);
  service.CloseSession(nullptr);
}

// The module as the kernel loads it: through its module name.
TEST(MimModule, LoadedThroughTheKernelsIndexServiceLoader) {
  TestConfig config;
  // The loader looks for the module in this directory, so the setting must be published before the
  // load.
  config.Set("", "defaultModulePath", ZR_INDEX_MODULE_DIR);
  PublishedConfig published(&config);
  TempDir dir;
  TestBase base{dir.path()};
  ZrRoot* root = new ZrRoot(nullptr);
  // ZARN returns a reference to the global root, which the test sets before the load and clears
  // again at the end.
  ZrBase::ZARN() = root;
  ZrIndexService* service = nullptr;
  ZrIndexServiceModule* module = nullptr;
  ASSERT_EQ(ZrLoadIndexService(ZrString(ZR_SERVICE_BTREE), service, module), 0);
  ASSERT_NE(service, nullptr);
  EXPECT_NE(dynamic_cast<ZrBPlusTreeIndexService*>(service), nullptr);
  EXPECT_FALSE(module->IsBuiltIn());

  // A missing context is refused with -5102, and the service can still open a session afterwards.
  EXPECT_EQ(service->OpenSession(nullptr), -5102);
  ZrIndexSessionContext creating(&base, 1);
  ASSERT_EQ(service->OpenSession(&creating), 0);
  const std::string file = dir / "objects.idx";
  struct stat info;
  EXPECT_EQ(stat(file.c_str(), &info), 0);
  ZrIndexStatus* status = nullptr;
  EXPECT_EQ(service->GetStatus(nullptr, 1, status, nullptr), -5114);
  ZrIndexTypeMP path(nullptr, nullptr, 0);
  path.SetKeyLengthValue(8);
  ZrIndexOpenContext open(&path, 14, 20);
  ZrIndexSpec* spec = nullptr;
  ASSERT_EQ(service->CreateIndex(ZrString("ix"), &open, spec), 0);
  ZrIndexSpec* again = nullptr;
  // The name is already taken in this file, so the second creation fails with -2036.
  EXPECT_EQ(service->CreateIndex(ZrString("ix"), &open, again), -2036);
  EXPECT_EQ(service->CloseIndex(spec), 0);
  ASSERT_EQ(service->CloseSession(nullptr), 0);
  // The file is removed after the session has been closed. A context with 0 does not create it
  // again, so opening must fail with -5121.
  unlink(file.c_str());
  ZrIndexSessionContext opening(&base, 0);
  EXPECT_EQ(service->OpenSession(&opening), -5121);

  // The order counts: the service is given back while its module's code is still loaded, then the
  // module is unloaded, and the root goes last.
  EXPECT_EQ(module->UngetService(service), 0);
  EXPECT_EQ(module->Unload(), 0);
  delete root;
  ZrBase::ZARN() = nullptr;
}

// A resource that may not change the database opens instead of creating.
TEST(MimReadOnlyResource, CreateOpensAndAMissingTreeIsNotWritable) {
  using Resource = StubResource;
  struct Service : ZrBPlusTreeIndexService {
    ZrTransactionResource* Resource() const override { return current; }
    ZrTransactionResource* current = nullptr;
  };
  TempDir dir;
  TestBase base{dir.path()};
  Service service;
  ZrIndexSessionContext creating(&base, 1);
  ASSERT_EQ(service.OpenSession(&creating), 0);
  ZrIndexTypeMP path(nullptr, nullptr, 0);
  path.SetKeyLengthValue(8);
  ZrIndexOpenContext open(&path, 14, 20);
  ZrIndexSpec* made = nullptr;
  ASSERT_EQ(service.CreateIndex(ZrString("there"), &open, made), 0);
  Resource reader;
  reader.SetAccess(1, 0);
  service.current = &reader;
  ZrIndexSpec* spec = nullptr;
  EXPECT_EQ(service.CreateIndex(ZrString("missing"), &open, spec), -2032);
  EXPECT_EQ(spec, nullptr);
  ASSERT_EQ(service.CreateIndex(ZrString("there"), &open, spec), 0);  // opened: no -2036
  EXPECT_EQ(static_cast<ZrMIMIndexSpec*>(spec)->tree, static_cast<ZrMIMIndexSpec*>(made)->tree);
  service.CloseIndex(spec);
  service.CloseIndex(made);
  service.current = nullptr;
  service.CloseSession(nullptr);
}

// The estimate over numbers: the share of the key range below a value.
TEST(MimEstimate, ShareOfTheKeyRangeTimesTheEntries) {
  TempDir dir;
  TestBase base{dir.path()};
  ZrBPlusTreeIndexService service;
  ZrIndexSessionContext creating(&base, 1);
  ASSERT_EQ(service.OpenSession(&creating), 0);
  ZrTypeMember member(&base, nullptr, ZrNoSurrTuple);
  member.SetTypeId(kZrTypeDWord);
  ZrIndexTypeMP path(nullptr, nullptr, 0);
  path.SetMember(&member);
  path.SetKeyLengthValue(4);
  ZrIndexOpenContext open(&path, 14, 20);
  ZrIndexSpec* spec = nullptr;
  ASSERT_EQ(service.CreateIndex(ZrString("numbers"), &open, spec), 0);
  const ZrTypeMgr* types = base.GetTypeMgr();
  const unsigned char keyForm = 0x81;  // index key form of a file with byte-order code 1
  // Turns a number into the form the index stores and returns the number of bytes written, which
  // has to be 4. Keys and the value of the condition must both pass through it to be comparable.
  auto image = [&](uint32_t number, unsigned char* out) {
    return types->Translate(kZrTypeDWord, out, keyForm, 4, &number, 0x08, 4, 1);
  };
  for (uint32_t n = 0; n < 1000; ++n) {
    unsigned char key[4], data[14] = {};
    ASSERT_EQ(image(n, key), 4u);
    // Puts the number into the data as well, so that the entries differ in their data too.
    std::memcpy(data + 4, &n, 4);
    ZrSimpleIndexDataStream keys(1, key, 4), values(1, data, 14);
    ASSERT_EQ(service.InsertData(spec, &keys, &values), 0);
  }
  unsigned char value[4];
  image(250, value);
  ZrIdxBounds bounds;
  ZrEvalIndexSpec condition(kZrTypeDWord, ZR_EVAL_LESS, value, keyForm, 1, &bounds);
  float estimate = 0;
  ASSERT_EQ(service.EvaluateIndex(spec, &condition, estimate), 0);
  // The keys run from 0 to 999, so 250 lies about a quarter up the range: 250 / 999 of 1000
  // entries is roughly 250. The tolerance leaves room for how the share is computed.
  EXPECT_NEAR(estimate, 250.0f, 5.0f);
  service.CloseIndex(spec);
  service.CloseSession(nullptr);
}

namespace {

// A comparison on the indexed member: relation bits against an 8-byte key.
ZrTypeElem* KeyCondition(ZrTypeMgr* types, unsigned short relations, uint32_t number) {
  auto* element = new ZrTypeElem(kZrKindType, 10.0f, nullptr);
  element->types = types;
  element->type = kZrTypeByte;
  element->count = 8;
  element->op = relations;
  element->flags |= kZrElemIndexed;
  std::string image = Key(number);
  // The element gets its own copy of the key, because the local string ends with this function.
  element->key = new unsigned char[8];
  std::memcpy(element->key, image.data(), 8);
  element->keyLength = 8;
  return element;
}

}  // namespace

// The optimiser's bounds of one index node run as one search: x > 100 and
// x < 200 as one range, x < 50 or x > 1900 as two ranges of one query; the
// node's condition filters the keys.
TEST_F(QueryTest, OptimisedBoundsRunAsOneSearch) {
  Fill(10000);
  {
    // The conditions decide on the keys themselves.
    std::unique_ptr<ZrQTElem> above(KeyCondition(base.GetTypeMgr(), 4, 100));
    std::string inside = Key(150), outside = Key(50), equal = Key(100);
    // Relation 4 is strictly greater than 100: 150 matches, while 50 and the equal key 100 do not.
    for (const auto& k : {std::make_pair(inside, 1), std::make_pair(outside, 0), std::make_pair(equal, 0)}) {
      ZrQTXCmpArgs args(reinterpret_cast<const unsigned char*>(k.first.data()), 8, nullptr, nullptr);
      // Errors come back here, apart from the match result, so a plain 0 for "no match" cannot
      // hide a failure.
      int status = 0;
      EXPECT_EQ(above->Match(&args, &status), k.second);
      EXPECT_EQ(status, 0);
    }
  }
  // An "and" cuts two half-open ranges down to one, while an "or" of separate ranges keeps both.
  // 100 < x < 200 gives keys 102 to 198, 490 objects; x = 10 or x = 12 gives two keys with 20
  // objects.
  struct Case {
    const char* name;
    bool both;  // and; else or
    unsigned short firstBits;
    uint32_t first;
    unsigned short secondBits;
    uint32_t second;
    long ranges;
  } cases[] = {
      {"x > 100 and x < 200", true, 4, 100, 2, 200, 1},
      {"x >= 100 and x <= 200", true, 5, 100, 3, 200, 1},
      {"x < 50 or x > 1900", false, 2, 50, 4, 1900, 2},
      {"x = 10 or x = 12", false, 1, 10, 1, 12, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two operator classes need a common pointer type in the conditional expression, hence the
    // cast.
    ZrBoolOpElem* op = c.both ? static_cast<ZrBoolOpElem*>(new ZrAndElem) : new ZrOrElem;
    std::unique_ptr<ZrQTElem> condition(op);
    op->SetOperands(KeyCondition(base.GetTypeMgr(), c.firstBits, c.first),
                    KeyCondition(base.GetTypeMgr(), c.secondBits, c.second));
    ZrIdxTrees trees(base.GetTypeMgr());
    ASSERT_EQ(ZrQCollectBounds(condition.get(), trees, nullptr, 1, kZrTypeByte, 8), 0);
    ASSERT_EQ(trees.GetNum(), 1);
    ZrQList results(base.GetTypeMgr(), 100);
    results.flags = ZrQList::kByReference;
    auto query = Spec(results);
    // Spec has already allocated empty arguments; they are freed before the collected bounds take
    // their place.
    delete query->treeArgs;
    query->treeArgs = trees.Get(0, 1);
    ASSERT_NE(query->treeArgs, nullptr);
    EXPECT_EQ(query->treeArgs->GetNum(), c.ranges);
    // The same condition that produced the ranges also checks the keys read from them, so bounds
    // and comparison must agree.
    query->filter = condition.get();
    ASSERT_EQ(service.Query(spec, query.get()), 0);
    // Evaluates the relation bits on plain numbers, independently of the element's own comparison.
    auto holds = [&](unsigned short bits, uint32_t value, int64_t k) {
      return (k == value && (bits & 1)) || (k < value && (bits & 2)) || (k > value && (bits & 4));
    };
    std::set<uint32_t> expected;
    for (const auto& entry : oracle) {
      const bool a = holds(c.firstBits, c.first, entry.first);
      const bool b = holds(c.secondBits, c.second, entry.first);
      if (c.both ? (a && b) : (a || b)) expected.insert(entry.second);
    }
    // Keeps a case from passing merely because both sides are empty.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(Objects(results), expected);
    EXPECT_EQ(results.GetNum(), expected.size());
  }
}

namespace {

// A comparison of the indexed number as the query's planner leaves it: its
// value in a key buffer longer than the number, marked as indexed.
ZrQTElem* NumberCompare(ZrTypeMgr* types, uint16_t op, int32_t value, bool negated = false) {
  auto* compare = new ZrTypeElem(kZrKindType, 0.0f, nullptr);
  compare->flags = kZrElemIndexed;
  compare->types = types;
  compare->type = kZrTypeLong;
  compare->count = 1;
  compare->op = op;
  compare->negated = negated ? 1 : 0;
  compare->keyLength = 8;
  compare->key = new unsigned char[8]();
  std::memcpy(compare->key, &value, sizeof value);
  return compare;
}

ZrQTElem* And(ZrQTElem* left, ZrQTElem* right) {
  auto* both = new ZrAndElem;
  both->SetOperands(left, right);
  return both;
}

}  // namespace

// An index of a signed 32-bit member, keys -50 .. 49 (every fourth with three
// objects), and filters of comparisons on the number: where the filter asks
// exactly what the bound gives (the same numbers, sides and inclusivity) it
// may go unasked; a filter narrower than the bound in any way (another
// number, another inclusivity, a further or a negated comparison) still
// decides. Either way the results are the keys of the bound that the filter
// accepts.
TEST(MimNumberIndex, AFilterDecidesUnlessTheBoundGivesExactlyItsComparisons) {
  TempDir dir;
  TestBase base{dir.path()};
  ZrTypeMgr* types = base.GetTypeMgr();
  ZrBPlusTreeIndexService service;
  ZrIndexSessionContext creating(&base, 1);
  ASSERT_EQ(service.OpenSession(&creating), 0);
  ZrTypeMember member(&base, nullptr, ZrNoSurrTuple);
  member.SetTypeId(kZrTypeLong);
  ZrIndexTypeMP path(nullptr, nullptr, 0);
  path.SetMember(&member);
  path.SetKeyLengthValue(4);
  ZrIndexOpenContext open(&path, 14, 50);
  ZrIndexSpec* spec = nullptr;
  ASSERT_EQ(service.CreateIndex(ZrString("byNumber"), &open, spec), 0);
  std::multimap<int32_t, uint32_t> oracle;
  uint32_t object = 0;
  for (int32_t k = -50; k < 50; ++k) {
    for (int v = 0; v < (k % 4 == 0 ? 3 : 1); ++v, ++object) {
      unsigned char key[4], stored[16];
      std::memcpy(key, &k, sizeof k);
      ZrRef ref = RefOf(object);
      const uint32_t length = ZrRef::Store(stored, &ref, 0, 1);
      ZrSimpleIndexDataStream keys(1, key, 4), data(1, stored, length);
      ASSERT_EQ(service.InsertData(spec, &keys, &data), 0);
      oracle.emplace(k, object);
    }
  }
  const uint16_t in = ZR_BOUND_KIND_INCLUSIVE, less = 2, greater = 4, equal = 1;
  const int32_t none = 1000;
  struct Case {
    const char* name;
    int32_t lower;  // none: no such bound
    uint16_t lowerKind;
    int32_t upper;
    uint16_t upperKind;
    std::function<ZrQTElem*()> filter;
    std::function<bool(int32_t)> accepts;
  } cases[] = {
      {"exactly the bound", -20, in | ZR_BOUND_KIND_GREATER, 30, ZR_BOUND_KIND_LESS,
       [&] { return And(NumberCompare(types, greater | equal, -20), NumberCompare(types, less, 30)); },
       [](int32_t) { return true; }},
      {"exactly the bound, open ends", -20, ZR_BOUND_KIND_GREATER, 30, in | ZR_BOUND_KIND_LESS,
       [&] { return And(NumberCompare(types, less | equal, 30), NumberCompare(types, greater, -20)); },
       [](int32_t) { return true; }},
      {"exactly an upper bound alone", none, 0, -1, in | ZR_BOUND_KIND_LESS,
       [&] { return NumberCompare(types, less | equal, -1); }, [](int32_t) { return true; }},
      {"a higher lower number", -20, in | ZR_BOUND_KIND_GREATER, 30, ZR_BOUND_KIND_LESS,
       [&] { return And(NumberCompare(types, greater | equal, -10), NumberCompare(types, less, 30)); },
       [](int32_t k) { return k >= -10; }},
      {"an upper end the bound includes", -20, in | ZR_BOUND_KIND_GREATER, 30, in | ZR_BOUND_KIND_LESS,
       [&] { return And(NumberCompare(types, greater | equal, -20), NumberCompare(types, less, 30)); },
       [](int32_t k) { return k < 30; }},
      {"a lower end the bound includes", -20, in | ZR_BOUND_KIND_GREATER, 30, ZR_BOUND_KIND_LESS,
       [&] { return And(NumberCompare(types, greater, -20), NumberCompare(types, less, 30)); },
       [](int32_t k) { return k > -20; }},
      {"a further comparison", -20, in | ZR_BOUND_KIND_GREATER, 30, ZR_BOUND_KIND_LESS,
       [&] {
         return And(And(NumberCompare(types, greater | equal, -20), NumberCompare(types, less, 30)),
                    NumberCompare(types, less | greater, 8));
       },
       [](int32_t k) { return k != 8; }},
      {"two lower comparisons", -20, in | ZR_BOUND_KIND_GREATER, none, 0,
       [&] { return And(NumberCompare(types, greater | equal, -20), NumberCompare(types, greater | equal, 12)); },
       [](int32_t k) { return k >= 12; }},
      {"a negated comparison", -20, in | ZR_BOUND_KIND_GREATER, 30, ZR_BOUND_KIND_LESS,
       [&] { return And(NumberCompare(types, greater | equal, -20), NumberCompare(types, less, 0, true)); },
       [](int32_t k) { return k >= 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZrQList results(types, 100);
    ZrQSpec query(types, 0, nullptr, ZrClassId(7, 0));
    query.treeArgs = new ZrIdxTreeArgs(nullptr, 1, kZrTypeLong, 4);
    query.results = &results;
    ZrTreeBounds range;
    unsigned char low[8] = {}, high[8] = {};
    std::memcpy(low, &c.lower, sizeof c.lower);
    std::memcpy(high, &c.upper, sizeof c.upper);
    if (c.lower != none) range.SetLower(low, sizeof low, c.lowerKind);
    if (c.upper != none) range.SetUpper(high, sizeof high, c.upperKind);
    ASSERT_EQ(query.treeArgs->AppendRange(range), 0);
    std::unique_ptr<ZrQTElem> filter(c.filter());
    query.filter = filter.get();
    ASSERT_EQ(service.Query(spec, &query), 0);
    std::set<uint32_t> expected, found;
    for (const auto& entry : oracle) {
      const int32_t k = entry.first;
      if (c.lower != none && (k < c.lower || (k == c.lower && !(c.lowerKind & in)))) continue;
      if (c.upper != none && (k > c.upper || (k == c.upper && !(c.upperKind & in)))) continue;
      if (c.accepts(k)) expected.insert(entry.second);
    }
    for (unsigned long i = 0; i < results.GetNum(); ++i) found.insert(results.Get(i)->ref.id.low);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(found, expected);
    EXPECT_EQ(results.GetNum(), expected.size());
  }
  service.CloseIndex(spec);
  service.CloseSession(nullptr);
}
