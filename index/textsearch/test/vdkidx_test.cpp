// The full-text index service over a recording engine: module entries,
// sessions and their refusals, the collections directory, index names
// that would leave it, open, create, close and delete, counting,
// documents submitted through the gateway, transactions, the operations
// not offered, level words, messages and the mapping of engine results.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "savedenv.h"
#include "testconfig.h"
#include "vdktest.h"
#include "zridxmod.h"
#include "zrindexmp.h"
#include "zrroot.h"

namespace {

// Names found in a directory, without the two dot entries. A path that cannot be opened gives an
// empty set, the same as an empty directory, so a test that compares listings needs something in
// them to begin with.
std::set<std::string> Listing(const std::string& path) {
  std::set<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir))
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.insert(entry->d_name);
    closedir(dir);
  }
  return names;
}

// Each test gets its own configuration, temporary directory, recording engine and service. The
// service has no session yet; a test calls Open() first, unless it is about the refusals without
// one or makes a service of its own.
class VdkServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The configuration is published before the service is made, so that settings looked up from
    // here on come from this test's own object.
    DefaultConfig(&config);
    service.reset(new ZrVerityIndexService(&engine));
  }
  void TearDown() override {
    // The service goes first, while the engine it points to and the published configuration still
    // exist.
    service.reset();
    DefaultConfig(nullptr);
  }
  // The assertion ends only this helper, not the test that called it: a failed open shows up again
  // in the calls that follow.
  void Open() {
    ZrIndexSessionContext context(&base, 0);
    ASSERT_EQ(service->OpenSession(&context), 0);
  }
  // EXPECT and not ASSERT, since a function that returns a value cannot hold a fatal assertion.
  // After a failure spec may be null, so tests that go on to use the handle check it.
  ZrIndexSpec* Create(const char* name = "text") {
    ZrIndexSpec* spec = nullptr;
    EXPECT_EQ(service->CreateIndex(ZrString(name), nullptr, spec), 0);
    return spec;
  }
  // Stores one object whose text is the given values, one stream entry for each. The arguments run
  // low, high, class, but the document key reads high first: Insert(spec, {"the cat"}, 5, 2, 7)
  // gives "2-5,7". Both streams are freed on return, so a submission held in a transaction cannot
  // rely on them at the commit.
  int Insert(ZrIndexSpec* spec, std::vector<std::string> values, uint32_t low, uint16_t high = 0,
             uint16_t classNumber = 7) {
    std::unique_ptr<ZrIndexDataStream> text(TextStream(values)), ref(RefStream(low, high, classNumber));
    return service->InsertData(spec, text.get(), ref.get());
  }
  // The text "x" is only there because the call takes a text stream; it need not match what was
  // stored. The reference alone picks the document to remove.
  int Delete(ZrIndexSpec* spec, uint32_t low, uint16_t high = 0, uint16_t classNumber = 7) {
    std::unique_ptr<ZrIndexDataStream> text(TextStream({"x"})), ref(RefStream(low, high, classNumber));
    return service->DeleteData(spec, text.get(), ref.get());
  }
  // A session with the indexes "first" and "second", both counted empty.
  void OpenTwoEmpty(ZrIndexSpec*& first, ZrIndexSpec*& second) {
    Open();
    first = Create("first");
    second = Create("second");
    // An empty index is reported as 10, not 0. These counts also squeeze, so the tests start with
    // nothing pending from the creation of the indexes.
    ASSERT_EQ(service->GetNum(first), 10);
    ASSERT_EQ(service->GetNum(second), 10);
  }
  // The engine's handle behind an index, for asking the engine directly and so telling what it
  // holds from what the service reports. The cast is unchecked and fits only handles that a
  // ZrVerityIndexService gave out.
  ZrTxHandle Collection(ZrIndexSpec* spec) { return static_cast<ZrVerityIndexSpec*>(spec)->collection; }
  // Where the collections of a base at dir/base.pdb go: a directory named like the physical file,
  // under "verity" beside it. Each index is one entry in it.
  std::string Collections() const { return dir / "verity/base.pdb"; }

  TestConfig config;
  TempDir dir;
  // Built from dir, so dir must stay declared before it.
  VdkTestBase base{dir / "base.pdb"};
  RecordingEngine engine;
  // Declared after engine, whose address it holds, so that it would be destroyed first even
  // without the reset in TearDown.
  std::unique_ptr<ZrVerityIndexService> service;
};

}  // namespace

TEST(VdkModule, EntriesDescribeTheModuleAndMakeServices) {
  // The entries are looked up by their plain exported names. A renamed entry, or one that lost its
  // C linkage, still compiles and shows up only as a null pointer here.
  auto get = reinterpret_cast<ZrGetServiceEntry>(dlsym(RTLD_DEFAULT, "GetService"));
  auto unget = reinterpret_cast<ZrUngetServiceEntry>(dlsym(RTLD_DEFAULT, "UngetService"));
  ASSERT_NE(get, nullptr);
  ASSERT_NE(unget, nullptr);
  ZrIndexService* service = get(0);
  ASSERT_NE(service, nullptr);
  EXPECT_NE(dynamic_cast<ZrVerityIndexService*>(service), nullptr);
  EXPECT_EQ(service->cast2ZrStreamIndexService(), service);
  // The service offers the stream interface and not the positional one. The cast answers null
  // instead of a wrong object, so a caller can ask before using it.
  EXPECT_EQ(service->cast2ZrPositionalIndexService(), nullptr);
  EXPECT_EQ(service->IsSessionOpen(), 0);
  // What GetService made goes back through the module's own entry and is not deleted here. A null
  // service is accepted too.
  unget(service);
  unget(nullptr);

  using Info = void (*)(const char**, int*, const char**, const char**, const char**);
  // The type of this entry is known only from the alias above. The compiler cannot compare it with
  // the definition, so a changed parameter list must be changed here by hand.
  auto info = reinterpret_cast<Info>(dlsym(RTLD_DEFAULT, "GetZrVdkIndexServiceInfo"));
  ASSERT_NE(info, nullptr);
  const char* product = nullptr;
  const char* module = nullptr;
  // Null is passed for each value not wanted, and the entry has to skip those while still filling
  // the other two.
  info(nullptr, nullptr, &product, nullptr, &module);
  EXPECT_STREQ(module, "zr95textsearch");
  EXPECT_STREQ(product, "Korvex Fulltext Index Service 9.5.23.262.0 ");
  EXPECT_NE(dlsym(RTLD_DEFAULT, "___ZrVdkIndexContext"), nullptr);
  EXPECT_NE(dlsym(RTLD_DEFAULT, "ZrCheckDll"), nullptr);
}

// The module as the kernel loads it for the service name "verity".
TEST(VdkModule, LoadedThroughTheKernelsIndexServiceLoader) {
  TestConfig config;
  // Names the directory in which the loader looks for the library; the test depends on the module
  // having been built there.
  config.Set("", "defaultModulePath", ZR_TEXTSEARCH_MODULE_DIR);
  PublishedConfig published(&config);
  TempDir dir;
  VdkTestBase base{dir / "base.pdb"};
  ZrRoot* root = new ZrRoot(nullptr);
  // The loader runs with a root in place, so the root is published before the load. It is deleted
  // and the pointer set back to null at the end, so that later tests do not find a dead root.
  ZrBase::ZARN() = root;
  ZrIndexService* service = nullptr;
  ZrIndexServiceModule* module = nullptr;
  ASSERT_EQ(ZrLoadIndexService(ZrString(ZR_SERVICE_FULLTEXT), service, module), 0);
  ASSERT_NE(service, nullptr);
  EXPECT_NE(dynamic_cast<ZrVerityIndexService*>(service), nullptr);
  // Shows that the service came out of a loaded library and was not one linked into the kernel.
  EXPECT_FALSE(module->IsBuiltIn());
  ZrIndexSessionContext context(&base, 0);
  ASSERT_EQ(service->OpenSession(&context), 0);
  ZrIndexSpec* spec = nullptr;
  ASSERT_EQ(service->CreateIndex(ZrString("text"), nullptr, spec), 0);
  EXPECT_TRUE(PathExists(dir / "verity/base.pdb/text"));
  // Taken down from the inside out: the index, the service, then the module. The service's code
  // lives in the module, so unloading first would leave nothing to run its cleanup. The session is
  // still open when the service is returned, and that is accepted.
  EXPECT_EQ(service->CloseIndex(spec), 0);
  EXPECT_EQ(module->UngetService(service), 0);
  EXPECT_EQ(module->Unload(), 0);
  delete root;
  ZrBase::ZARN() = nullptr;
}

TEST(VdkMapping, EngineResultsBecomeKernelResults) {
  // Pairs of engine result and kernel result. Several engine codes may share one kernel code, as
  // -19, -16, -14 and -10 all give -5151. Codes without a kernel counterpart pass unchanged, such
  // as -15, -9 and 18. So do results already in kernel form: -5119 stays -5119, and mapping it
  // twice does no harm.
  const int cases[][2] = {
      {0, 0},         {1, 5100},      {10, 5101},     {17, 5108},     {-201, -5176},  {-200, -5002},
      {-101, -5168},  {-100, -5159},  {-92, -5174},   {-80, -5171},   {-40, -5169},   {-34, -5163},
      {-33, -5162},   {-29, -5158},   {-26, -5155},   {-25, -5154},   {-23, -2034},   {-22, -2030},
      {-21, -5150},   {-2, -5150},    {-20, -5152},   {-19, -5151},   {-16, -5151},   {-15, -15},
      {-14, -5151},   {-10, -5151},   {-9, -9},       {-5119, -5119}, {-2999, -2999}, {18, 18},
  };
  for (const auto& c : cases) EXPECT_EQ(ZrVdkMapResult(c[0]), c[1]) << c[0];
}

TEST(VdkLevels, LevelWordsAddTheirBitsWhenTheValueBeginsWithThem) {
  struct Case {
    const char* text;
    // Only a word at the start of the value counts: "Warn,Error" gives 4 for Warn and nothing for
    // Error. Basic is 1+2+4+8 = 15 and All adds 16 and 32 to make 63, which leaves out Debug's 64.
    // Case matters, so "error" gives 0, as do an empty and a null text.
    uint16_t level;
  } cases[] = {{"Error", 2},   {"Warn,Error", 4}, {"Fatal", 1}, {"Status", 8}, {"Info", 16}, {"Verbose", 32},
               {"Debug", 64},  {"Basic", 15},     {"All", 63},  {"None", 0},   {"No", 0},    {"", 0},
               {"error", 0},   {nullptr, 0}};
  for (const Case& c : cases) EXPECT_EQ(ZrVdkLevel(c.text), c.level) << (c.text != nullptr ? c.text : "null");
}

TEST(VdkKeys, KeysAreMadeAndReadBackWithinTheirFields) {
  // The key is made of the high word, the low word and the class number. The other parts of a
  // reference are dropped: in the second check the 9, the 4 and the class version leave no mark in
  // the key.
  EXPECT_EQ(ZrVdkDocumentKey(ZrRef(ZrObjId(0, 5, 2), 0, ZrClassId(7, 3))), "2-5,7");
  EXPECT_EQ(ZrVdkDocumentKey(ZrRef(ZrObjId(9, 0xFFFFFFFFu, 0xFFFF), 4, ZrClassId(0xFFFF, 0))),
            "65535-4294967295,65535");
  // The limits are those of the fields: 65535 for the high word and the class number, 4294967295
  // for the low word. One more in any of them is refused rather than wrapped to another object's
  // key. A sign, a leading blank, trailing characters or a missing class part are refused too.
  struct Case {
    const char* key;
    bool ok;
    uint16_t high;
    uint32_t low;
    uint16_t number;
  } cases[] = {
      {"2-5,7", true, 2, 5, 7},
      {"65535-4294967295,65535", true, 0xFFFF, 0xFFFFFFFFu, 0xFFFF},
      {"99999999999-1,1", false, 0, 0, 0},
      {"1-4294967296,1", false, 0, 0, 0},
      {"65536-1,1", false, 0, 0, 0},
      {"1-1,65536", false, 0, 0, 0},
      {"-1-1,1", false, 0, 0, 0},
      {"1-1,1x", false, 0, 0, 0},
      {"1-1", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {" 1-1,1", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // The reference starts with values that no good key in the table gives. A refused key that
    // still wrote something would change the low word from 77, and a good key has to set the
    // database back from 3 and the class version back from 77 to 0.
    ZrRef ref(ZrObjId(0, 77, 77), 3, ZrClassId(77, 77));
    EXPECT_EQ(ZrVdkParseKey(c.key, ref), c.ok) << c.key;
    if (!c.ok) {
      EXPECT_EQ(ref.id.low, 77u) << c.key;  // untouched
      continue;
    }
    EXPECT_EQ(ref.id.high, c.high);
    EXPECT_EQ(ref.id.low, c.low);
    EXPECT_EQ(ref.id.base, 0u);
    EXPECT_EQ(ref.database, 0);
    EXPECT_EQ(ref.classId.number, c.number);
    EXPECT_EQ(ref.classId.version, 0);
  }
  // The reference is a temporary that lives until the end of this statement, long enough for the
  // call.
  EXPECT_FALSE(ZrVdkParseKey(nullptr, *std::make_unique<ZrRef>()));
}

TEST_F(VdkServiceTest, SessionsAndTheirRefusals) {
  // No context and a context without a base are refused with the same code. Without a session,
  // closing, creating and opening all answer -5101.
  EXPECT_EQ(service->OpenSession(nullptr), -5102);
  ZrIndexSessionContext none(nullptr, 0);
  EXPECT_EQ(service->OpenSession(&none), -5102);
  EXPECT_EQ(service->CloseSession(nullptr), -5101);
  ZrIndexSpec* spec = nullptr;
  EXPECT_EQ(service->CreateIndex(ZrString("text"), nullptr, spec), -5101);
  EXPECT_EQ(service->OpenIndex(ZrString("text"), nullptr, spec), -5101);

  Open();
  EXPECT_EQ(service->IsSessionOpen(), 1);
  EXPECT_EQ(engine.OpenSessions(), 1u);
  EXPECT_EQ(service->GetCollectionsDirectory(), Collections());
  // The temporary directory was empty before, so opening the session is what made the collections
  // directory; no index has been created yet.
  EXPECT_TRUE(PathExists(Collections()));
  ASSERT_EQ(service->CloseSession(nullptr), 0);
  EXPECT_EQ(service->IsSessionOpen(), 0);
  EXPECT_EQ(engine.OpenSessions(), 0u);
  Open();  // the gateway can be defined again after the close
  ASSERT_EQ(service->CloseSession(nullptr), 0);

  // An engine older than the interface version leaves no session.
  engine.version = 623;
  // 623 is one below the 624 a session is opened with. The engine's own count is checked as well
  // as the service's flag, because a refusal that forgot to close the engine's session would show
  // only there.
  ZrIndexSessionContext context(&base, 0);
  EXPECT_EQ(service->OpenSession(&context), -5177);
  EXPECT_EQ(service->IsSessionOpen(), 0);
  EXPECT_EQ(engine.OpenSessions(), 0u);
}

TEST_F(VdkServiceTest, TheInstallationDirectoryComesFromHomeElseVdkhome) {
  // The cases set and unset VDKHOME for the whole process, so its value is saved around them for
  // the tests that run later.
  SavedEnvironment saved({"VDKHOME"});
  struct Case {
    const char* setting;  // null: none
    const char* environment;
    const char* home;
  } cases[] = {{nullptr, "/opt/vdk", "/opt/vdk"}, {"/srv/verity", "/opt/vdk", "/srv/verity"}, {nullptr, nullptr, ""}};
  // The three cases in turn: only the environment is set and is used; both are set and the
  // configured home wins; neither is set, the home is empty and the session still opens.
  for (const Case& c : cases) {
    // Lives for one case only, and so does the service made below it, which is destroyed before
    // it. The fixture's own service opens no session in this test.
    TestConfig own;
    if (c.setting != nullptr) own.Set("services\\3rdParty\\indexes\\verity", "home", c.setting);
    DefaultConfig(&own);
    if (c.environment != nullptr) setenv("VDKHOME", c.environment, 1);
    else unsetenv("VDKHOME");
    ZrVerityIndexService fresh(&engine);
    ZrIndexSessionContext context(&base, 0);
    ASSERT_EQ(fresh.OpenSession(&context), 0);
    ZrTxSessionInfo info;
    // Asks the engine what it was given, through the handle of the session opened last, since the
    // service is not asked for its home here.
    ASSERT_EQ(engine.SessionInfo(engine.lastSession, info), 0);
    EXPECT_EQ(info.home, c.home);
    EXPECT_EQ(info.version, 624);
    EXPECT_EQ(info.patch, 0);
  }
  // The configuration published in the last case is gone by now; the fixture's must be put back
  // before anything looks up a setting again.
  DefaultConfig(&config);
}

TEST_F(VdkServiceTest, ADirectoryAsPhysicalNameKeepsTheCollections) {
  VdkTestBase inDirectory{dir.path()};
  ZrIndexSessionContext context(&inDirectory, 0);
  ASSERT_EQ(service->OpenSession(&context), 0);
  // A base whose physical name is itself a directory uses that directory as it stands: no "verity"
  // level is added, and the index lies directly in it.
  EXPECT_EQ(service->GetCollectionsDirectory(), dir.path());
  ZrIndexSpec* spec = Create("text");
  ASSERT_NE(spec, nullptr);
  EXPECT_TRUE(PathExists(dir / "text"));
}

TEST_F(VdkServiceTest, CollectionsOpenCreateCloseAndDelete) {
  Open();
  ZrIndexSpec* spec = nullptr;
  // Opening does not create: a collection that is not there gives -2020 and leaves the handle
  // null.
  EXPECT_EQ(service->OpenIndex(ZrString("text"), nullptr, spec), -2020);
  EXPECT_EQ(spec, nullptr);
  spec = Create("text");
  ASSERT_NE(spec, nullptr);
  EXPECT_TRUE(PathExists(Collections() + "/text"));
  EXPECT_EQ(service->IsIndexOpen(spec), 1);
  EXPECT_EQ(service->GetOpenIndexes().GetCount(), 1u);
  // The handle is passed by reference and set to null by the close. The second close below
  // therefore passes a null handle and gets -5103, not a second close of the same collection.
  EXPECT_EQ(service->CloseIndex(spec), 0);
  EXPECT_EQ(spec, nullptr);
  EXPECT_EQ(service->GetOpenIndexes().GetCount(), 0u);
  EXPECT_EQ(service->CloseIndex(spec), -5103);

  ASSERT_EQ(service->OpenIndex(ZrString("text"), nullptr, spec), 0);
  // Deleting through an open handle closes the collection in the engine, removes it from disk and
  // clears the handle in one call.
  ASSERT_EQ(service->DeleteIndex(spec), 0);
  EXPECT_EQ(spec, nullptr);
  EXPECT_FALSE(PathExists(Collections() + "/text"));
  EXPECT_EQ(engine.OpenCollections(), 0u);

  spec = Create("other");
  ASSERT_EQ(service->CloseIndex(spec), 0);
  EXPECT_EQ(service->DeleteIndex(ZrString("other"), 1), 0);  // for an update: nothing done
  EXPECT_TRUE(PathExists(Collections() + "/other"));
  EXPECT_EQ(service->DeleteIndex(ZrString("other"), 0), 0);
  EXPECT_FALSE(PathExists(Collections() + "/other"));
  // A second delete finds nothing on disk and answers -2020, as an open would.
  EXPECT_EQ(service->DeleteIndex(ZrString("other"), 0), -2020);

  // A create the engine cannot make: the collections directory is a file now.
  ASSERT_EQ(service->CloseSession(nullptr), 0);
  TempDir other;
  VdkTestBase blocked{other / "x.pdb"};
  // A plain file takes the place where the collections directory x.pdb would be made, so that
  // directory cannot be created.
  ASSERT_EQ(mkdir((other / "verity").c_str(), 0700), 0);
  FILE* file = fopen((other / "verity/x.pdb").c_str(), "w");
  ASSERT_NE(file, nullptr);
  fclose(file);
  ZrIndexSessionContext context(&blocked, 0);
  // The session opens all the same, and the trouble appears only when an index is created: -5162,
  // which the mapping gives for the engine's -33.
  ASSERT_EQ(service->OpenSession(&context), 0);
  EXPECT_EQ(service->GetCollectionsDirectory(), other / "x.pdb");  // the physical name stays
  EXPECT_EQ(service->CreateIndex(ZrString("text"), nullptr, spec), -5162);
  EXPECT_EQ(spec, nullptr);
}

TEST_F(VdkServiceTest, IndexNamesThatWouldLeaveTheCollectionsDirectoryAreRefused) {
  Open();
  // One real index is made and closed first, so that the listings are not empty and a refused name
  // that did get through would have something to damage.
  ZrIndexSpec* keep = Create("keep");
  ASSERT_NE(keep, nullptr);
  ASSERT_EQ(service->CloseIndex(keep), 0);
  // Three levels are recorded because the names aim at different ones. From verity/base.pdb,
  // "../x" would land in verity, while ".", the empty name and "../base.pdb" all mean the
  // collections directory itself, so a delete would take every index with it. The backslash is
  // refused too, though it is an ordinary character in a file name here.
  const std::set<std::string> verity = Listing(dir / "verity");
  const std::set<std::string> top = Listing(dir.path());
  const std::set<std::string> collections = Listing(Collections());
  for (const char* name : {"../x", "a/b", "a\\b", ".", "", "..", "../base.pdb"}) {
    ZrIndexSpec* spec = nullptr;
    EXPECT_EQ(service->CreateIndex(ZrString(name), nullptr, spec), -5103) << name;
    EXPECT_EQ(spec, nullptr);
    EXPECT_EQ(service->OpenIndex(ZrString(name), nullptr, spec), -5103) << name;
    EXPECT_EQ(service->DeleteIndex(ZrString(name), 0), -5103) << name;
  }
  EXPECT_EQ(Listing(dir / "verity"), verity);
  EXPECT_EQ(Listing(dir.path()), top);
  EXPECT_EQ(Listing(Collections()), collections);
  EXPECT_TRUE(PathExists(Collections() + "/keep"));
}

TEST_F(VdkServiceTest, AStoredObjectBecomesADocumentReadThroughTheGateway) {
  Open();
  ZrIndexSpec* spec = Create();
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(service->GetNum(spec), 10);  // empty: reported as 10
  // Low word 5 and high word 2 come out as the key "2-5,7". The engine records both the key it was
  // handed and the text pieces it then read back for that key.
  ASSERT_EQ(Insert(spec, {"the cat"}, 5, 2, 7), 0);
  ASSERT_EQ(engine.submitted.back(), std::vector<std::string>{"2-5,7"});
  EXPECT_EQ(engine.pieces["2-5,7"], std::vector<std::string>{"the cat"});
  // A member with three text values is one document read in three pieces.
  ASSERT_EQ(Insert(spec, {"one ", "two ", "three"}, 6, 0, 7), 0);
  EXPECT_EQ(engine.pieces["0-6,7"], (std::vector<std::string>{"one ", "two ", "three"}));
  // This count also squeezes, which the searches below depend on. The search for "CAT" finds "the
  // cat", so case does not matter.
  EXPECT_EQ(service->GetNum(spec), 2);
  EXPECT_EQ(engine.Keys(engine.lastSession, Collection(spec), "CAT"), std::vector<std::string>{"2-5,7"});
  EXPECT_EQ(engine.Keys(engine.lastSession, Collection(spec), "two"), std::vector<std::string>{"0-6,7"});
  ASSERT_EQ(Delete(spec, 5, 2, 7), 0);
  EXPECT_EQ(service->GetNum(spec), 1);

  // Refusals of the data operations.
  std::unique_ptr<ZrIndexDataStream> text(TextStream({"x"})), ref(RefStream(1, 0, 7));
  EXPECT_EQ(service->InsertData(spec, nullptr, ref.get()), -5104);
  EXPECT_EQ(service->InsertData(spec, text.get(), nullptr), -5104);
  EXPECT_EQ(service->InsertData(nullptr, text.get(), ref.get()), -5103);
  // Three bytes are too few for a reference, and the stream is refused with the same code as a
  // missing one.
  std::unique_ptr<ZrIndexDataStream> shortRef(TextStream({"abc"}));
  EXPECT_EQ(service->InsertData(spec, text.get(), shortRef.get()), -5104);
  // A handle that the service never opened, with a collection number of its own. Data operations
  // answer -5105, but the count has no room for an error and answers 0.
  ZrVerityIndexSpec stray(service.get(), "x");
  stray.collection = 99;
  EXPECT_EQ(service->InsertData(&stray, text.get(), ref.get()), -5105);
  EXPECT_EQ(service->GetNum(&stray), 0);
}

TEST_F(VdkServiceTest, AnEngineThatNeverReadsGives5119) {
  Open();
  ZrIndexSpec* spec = Create();
  // The engine now takes submissions without fetching their text through the gateway. An insert
  // must not count as done then, whereas a delete needs only the key.
  engine.neverReads = true;
  EXPECT_EQ(Insert(spec, {"words"}, 1), -5119);
  EXPECT_EQ(Delete(spec, 1), 0);  // deletes read nothing
}

TEST_F(VdkServiceTest, TheTenthDocumentSinceTheLastSqueezeSqueezes) {
  Open();
  ZrIndexSpec* spec = Create();
  EXPECT_EQ(service->GetSqueezeThreshold(), 10u);
  // The counter starts at 1 and not 0, and the first count brings it down to 0. Without that count
  // the loop below would reach the threshold one insert early.
  EXPECT_EQ(service->GetSubmittedSinceSqueeze(), 1u);  // the first count squeezes
  EXPECT_EQ(service->GetNum(spec), 10);
  EXPECT_EQ(service->GetSubmittedSinceSqueeze(), 0u);
  for (uint32_t n = 1; n <= 9; ++n) ASSERT_EQ(Insert(spec, {"w"}, n), 0);
  // The engine's own count does not move until a squeeze: nine documents are submitted and it
  // still says 0. The tenth reaches the threshold, all ten come in at once and the counter starts
  // again.
  EXPECT_EQ(engine.Count(Collection(spec)), 0);
  EXPECT_EQ(service->GetSubmittedSinceSqueeze(), 9u);
  ASSERT_EQ(Insert(spec, {"w"}, 10), 0);
  EXPECT_EQ(engine.Count(Collection(spec)), 10);
  EXPECT_EQ(service->GetSubmittedSinceSqueeze(), 0u);
}

// The count of one index squeezes what was submitted to it even when the
// count of another index squeezed that one since: each index's documents
// are counted and found once submitted.
TEST_F(VdkServiceTest, ACountOfAnotherIndexLeavesNoSubmissionUnsqueezed) {
  ZrIndexSpec* first = nullptr;
  ZrIndexSpec* second = nullptr;
  // A fatal failure inside the helper ends only the helper. This wrapper ends the test as well,
  // before a null handle is used.
  ASSERT_NO_FATAL_FAILURE(OpenTwoEmpty(first, second));
  ASSERT_EQ(Insert(first, {"alpha"}, 1), 0);
  ASSERT_EQ(Insert(first, {"beta"}, 2), 0);
  // Two submissions to the first index are pending here. If this count simply cleared one counter
  // kept for the whole service, the next line would see an empty first index and answer 10 instead
  // of 2.
  EXPECT_EQ(service->GetNum(second), 10);  // empty
  EXPECT_EQ(service->GetNum(first), 2);
  EXPECT_EQ(engine.Keys(engine.lastSession, Collection(first), "beta"), std::vector<std::string>{"0-2,7"});
}

TEST_F(VdkServiceTest, MaxSqueezeZeroNeverSqueezesOnSubmission) {
  // Set before the service below is made; the fixture's own service already exists and is not used
  // here.
  config.Set("services\\3rdParty\\indexes\\verity", "maxSqueeze", "0");
  ZrVerityIndexService never(&engine);
  ZrIndexSessionContext context(&base, 0);
  ASSERT_EQ(never.OpenSession(&context), 0);
  ZrIndexSpec* spec = nullptr;
  ASSERT_EQ(never.CreateIndex(ZrString("t"), nullptr, spec), 0);
  // Twelve goes past the usual threshold of 10, and the engine still counts 0 afterwards. Only the
  // explicit count squeezes, and then finds all twelve. The streams are made by hand because
  // Insert() works on the fixture's service.
  for (uint32_t n = 1; n <= 12; ++n) {
    std::unique_ptr<ZrIndexDataStream> text(TextStream({"w"})), ref(RefStream(n, 0, 7));
    ASSERT_EQ(never.InsertData(spec, text.get(), ref.get()), 0);
  }
  EXPECT_EQ(engine.Count(static_cast<ZrVerityIndexSpec*>(spec)->collection), 0);
  EXPECT_EQ(never.GetNum(spec), 12);
}

TEST_F(VdkServiceTest, TransactionsHoldSubmissionsUntilTheCommit) {
  Open();
  ZrIndexSpec* spec = Create();
  ASSERT_EQ(service->GetNum(spec), 10);
  // Stands for any transaction resource that is not null. Its content does not matter, since the
  // calls given it are expected to refuse it with -2999; a commit or abort with none begun gets
  // the same code.
  ZrTransactionResource* some = reinterpret_cast<ZrTransactionResource*>(&engine);
  EXPECT_EQ(service->BeginTransaction(some), -2999);
  EXPECT_EQ(service->CommitTransaction(nullptr), -2999);
  EXPECT_EQ(service->AbortTransaction(nullptr), -2999);

  // Insert and delete of one object: the insert goes first, nothing is left.
  ASSERT_EQ(service->BeginTransaction(nullptr), 0);
  EXPECT_EQ(service->BeginTransaction(nullptr), -2999);
  // Both calls below only fill the batch, so the number of submissions stays the same until the
  // commit adds exactly two, the insert and then the delete. In the other order the document would
  // remain.
  const size_t before = engine.submitted.size();
  ASSERT_EQ(Insert(spec, {"kept"}, 3), 0);
  ASSERT_EQ(Delete(spec, 3), 0);
  EXPECT_EQ(engine.submitted.size(), before);  // held in the batch
  EXPECT_EQ(service->CommitTransaction(some), -2999);
  ASSERT_EQ(service->CommitTransaction(nullptr), 0);
  ASSERT_EQ(engine.submitted.size(), before + 2);
  EXPECT_EQ(service->GetNum(spec), 10);
  EXPECT_EQ(engine.Count(Collection(spec)), 0);

  // An abort leaves the collection as it was.
  ASSERT_EQ(Insert(spec, {"one"}, 1), 0);
  // This count squeezes "one" in before the transaction begins, so the engine's count after the
  // abort can be compared with it.
  ASSERT_EQ(service->GetNum(spec), 1);
  ASSERT_EQ(service->BeginTransaction(nullptr), 0);
  ASSERT_EQ(Insert(spec, {"two"}, 2), 0);
  ASSERT_EQ(Delete(spec, 1), 0);
  ASSERT_EQ(service->AbortTransaction(nullptr), 0);
  // Neither half of the batch got through: adding object 2 alone would give 2, and deleting object
  // 1 alone would empty the index, which is reported as 10.
  EXPECT_EQ(service->GetNum(spec), 1);
  EXPECT_EQ(engine.Count(Collection(spec)), 1);

  // A handle opened inside the transaction gets its batch there.
  ASSERT_EQ(service->BeginTransaction(nullptr), 0);
  // This index did not exist when the transaction began, so no batch could be made for it then. It
  // must still have exactly one, or its insert would bypass the transaction.
  ZrIndexSpec* late = Create("late");
  ASSERT_EQ(Insert(late, {"late"}, 9), 0);
  EXPECT_EQ(static_cast<ZrVerityIndexSpec*>(late)->batches.size(), 1u);
  ASSERT_EQ(service->CommitTransaction(nullptr), 0);
  EXPECT_EQ(service->GetNum(late), 1);
  // Prepare and delete answer 0 even with no transaction open, unlike commit and abort.
  EXPECT_EQ(service->PrepareTransaction(nullptr), 0);
  EXPECT_EQ(service->DeleteTransaction(nullptr), 0);
}

// An object taken out of the index and entered again within one transaction
// (a re-index of its text) keeps the text entered last: the commit submits
// the inserts before the deletes, so a delete queued before an insert of
// the same object must not take that insert away again.
TEST_F(VdkServiceTest, AnObjectDeletedAndEnteredAgainInOneTransactionKeepsItsLastText) {
  // One call on the object: an insert of the text, or a delete, for which the text is ignored.
  struct Step {
    bool insert;
    const char* text;
  };
  struct Case {
    std::vector<Step> steps;
    std::vector<std::string> found;    // words that find the object afterwards
    std::vector<std::string> missing;  // words that do not
  };
  // The object already holds "stale" in each case. In the second, submitting "first" and "second"
  // and then the queued delete would leave nothing, so the delete must not reach the last insert.
  // In the third the last step is the delete, and there it must win.
  const Case cases[] = {
      {{{false, ""}, {true, "fresh"}}, {"fresh"}, {"stale"}},
      {{{true, "first"}, {false, ""}, {true, "second"}}, {"second"}, {"stale", "first"}},
      {{{false, ""}, {true, "first"}, {false, ""}}, {}, {"stale", "first"}},
      {{{true, "first"}, {false, ""}}, {}, {"stale", "first"}},
  };
  Open();
  // Each case gets an index and object numbers of its own, ten apart, so that none sees what
  // another left behind.
  uint32_t low = 100;
  for (const Case& c : cases) {
    ZrIndexSpec* spec = Create(("t" + std::to_string(low)).c_str());
    ASSERT_EQ(Insert(spec, {"stale"}, low), 0);
    ASSERT_EQ(Insert(spec, {"other"}, low + 1), 0);  // an object the steps leave alone
    ASSERT_EQ(service->BeginTransaction(nullptr), 0);
    for (const Step& step : c.steps) ASSERT_EQ(step.insert ? Insert(spec, {step.text}, low) : Delete(spec, low), 0);
    ASSERT_EQ(service->CommitTransaction(nullptr), 0);
    service->GetNum(spec);  // squeezes
    const std::string key = "0-" + std::to_string(low) + ",7";
    // The comparison is with exactly one key, so an object entered twice under the same word would
    // fail as well as one that is missing.
    for (const std::string& word : c.found)
      EXPECT_EQ(engine.Keys(engine.lastSession, Collection(spec), word.c_str()), std::vector<std::string>{key})
          << word;
    for (const std::string& word : c.missing)
      EXPECT_TRUE(engine.Keys(engine.lastSession, Collection(spec), word.c_str()).empty()) << word;
    // The object beside it had no step in the transaction and must still be there, whatever was
    // done to its neighbour.
    EXPECT_EQ(engine.Keys(engine.lastSession, Collection(spec), "other").size(), 1u);
    low += 10;
  }
}

// A commit whose first index fails submits no other index's batch, and no
// batch outlives the transaction: the next transaction holds none of the
// earlier documents, neither to submit late at its commit nor to throw
// away at its abort.
TEST_F(VdkServiceTest, AFailedCommitHoldsNoDocumentOverIntoTheNextTransaction) {
  ZrIndexSpec* first = nullptr;
  ZrIndexSpec* second = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenTwoEmpty(first, second));
  // The same failure twice: the transaction after it is first committed, which would submit
  // leftovers, and then aborted, which would throw them away.
  for (bool commitNext : {true, false}) {
    ASSERT_EQ(service->BeginTransaction(nullptr), 0);
    ASSERT_EQ(Insert(first, {"one"}, 1), 0);
    ASSERT_EQ(Insert(second, {"two"}, 2), 0);
    // Taken after both inserts, which submitted nothing yet, so what is added later comes from the
    // commit alone.
    const size_t before = engine.submitted.size();
    engine.neverReads = true;  // the first index's submission fails
    EXPECT_EQ(service->CommitTransaction(nullptr), -5119);
    engine.neverReads = false;
    // The first failure ended the loop: the second index submitted nothing.
    ASSERT_EQ(engine.submitted.size(), before + 1);
    // The failing submission itself is recorded, which makes the one extra entry. Its key shows
    // that it belongs to the first index.
    EXPECT_EQ(engine.submitted.back(), std::vector<std::string>{"0-1,7"});
    EXPECT_TRUE(static_cast<ZrVerityIndexSpec*>(first)->batches.empty());
    EXPECT_TRUE(static_cast<ZrVerityIndexSpec*>(second)->batches.empty());

    ASSERT_EQ(service->BeginTransaction(nullptr), 0);
    for (ZrIndexSpec* spec : {first, second}) {
      // Null is the only transaction the service takes, so it also finds the batch. A new batch
      // exists for each open index as soon as the transaction begins, and it has to be empty.
      ZrVdkBatch* batch = static_cast<ZrVerityIndexSpec*>(spec)->FindBatch(nullptr);
      ASSERT_NE(batch, nullptr);
      EXPECT_TRUE(batch->inserts.empty() && batch->deletes.empty()) << commitNext;
    }
    EXPECT_EQ(commitNext ? service->CommitTransaction(nullptr) : service->AbortTransaction(nullptr), 0);
    EXPECT_EQ(engine.submitted.size(), before + 1) << commitNext;
    EXPECT_TRUE(engine.Keys(engine.lastSession, Collection(second), "two").empty()) << commitNext;
  }
}

TEST_F(VdkServiceTest, OperationsNotOfferedAnswerAsTheTableGivesThem) {
  Open();
  ZrIndexSpec* spec = Create();
  // This value, status and made all start out set, so that the calls are seen to clear them and
  // not just to leave them alone.
  unsigned short changed = 1;
  EXPECT_EQ(service->IsIndexChanged(ZrString("text"), nullptr, changed), -2999);
  EXPECT_EQ(changed, 0);
  // Any address that is not null will do; the pointer is only compared, never followed.
  ZrIndexStatus* status = reinterpret_cast<ZrIndexStatus*>(this);
  EXPECT_EQ(service->GetStatus(spec, 3, status, nullptr), 0);
  EXPECT_EQ(status, nullptr);
  ZrRef ref;
  EXPECT_EQ(service->SearchKey(spec, nullptr, ref), -2999);
  EXPECT_EQ(service->SearchData(spec, nullptr, ref), -2999);
  float estimate = 0;
  EXPECT_EQ(service->EvaluateIndex(spec, nullptr, estimate), 0);
  EXPECT_EQ(estimate, 1.0f);
  EXPECT_EQ(service->Flush(), 0);
  ZrIndexDataStreamContainer container;
  ZrIndexDataStreamContainer* made = &container;
  EXPECT_EQ(service->DeleteKeys(spec, container), -2999);
  EXPECT_EQ(service->FindKeys(container), -2999);
  EXPECT_EQ(service->MakeDataContainer(spec, made), -2999);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(service->SetStatus(), 0);
  // These three answer 0 although BeginTransaction(nullptr) and its commit work.
  EXPECT_EQ(service->HasTransactions(), 0);
  EXPECT_EQ(service->HasNestedTransaction(), 0);
  EXPECT_EQ(service->HasTransactionCommit(), 0);
  EXPECT_EQ(service->CanCollect(), 1);
}

TEST_F(VdkServiceTest, KitMessagesOfTheOutputLevelsAndDebugLines) {
  config.Set("services\\3rdParty\\indexes\\verity", "outLevel", "Error");
  config.Set("debug", "verity", "1");
  engine.messages = {{ZR_TX_LEVEL_ERROR, "disk trouble", 7}, {ZR_TX_LEVEL_WARN, "just a warning", 8}};
  ConsoleCapture console;
  // Made after the settings above, so that it sees them from the start; the fixture's service was
  // made before them.
  ZrVerityIndexService traced(&engine);
  ZrIndexSessionContext context(&base, 0);
  ASSERT_EQ(traced.OpenSession(&context), 0);
  // "Error" is level 2, and the same mask goes to the engine. The engine hands over both messages,
  // but only the one at that level reaches the console.
  EXPECT_EQ(traced.GetLevelMask(), 2);
  EXPECT_EQ(engine.outLevel, 2);
  EXPECT_TRUE(console.Has("Verity : disk trouble --> 7\n"));
  EXPECT_FALSE(console.Has("just a warning"));
  // 0x270 is 624, the interface version that a session is opened with.
  EXPECT_TRUE(console.Has("VerityIndexService : compiled=0x270 (patch 0x0) using=0x270 (patch 0x0)\n"));
  EXPECT_TRUE(console.Has("VerityIndexService : topics =NONE\n"));
  EXPECT_TRUE(console.Has("VdkGateWay::DefineGateway ok\n"));
  EXPECT_TRUE(console.Has("Verity: Debugging enabled\n"));
  EXPECT_TRUE(console.Has("VerityIndexService::OpenSession 2 --> 0\n"));
  ZrIndexSpec* spec = nullptr;
  EXPECT_EQ(traced.OpenIndex(ZrString("missing"), nullptr, spec), -2020);
  EXPECT_TRUE(console.Has("VerityIndexService::OpenIndex --> -2020\n"));
  ASSERT_EQ(traced.CreateIndex(ZrString("t"), nullptr, spec), 0);
  std::unique_ptr<ZrIndexDataStream> text(TextStream({"ab"})), ref(RefStream(1, 0, 7));
  ASSERT_EQ(traced.InsertData(spec, text.get(), ref.get()), 0);
  // One insert goes through the whole life of a gateway stream: it is opened, gives its two bytes,
  // reports the end and is freed. The checks ask only whether each line was written, not in which
  // order.
  EXPECT_TRUE(console.Has("VdkGateway::StreamNew() -> 0\n"));
  EXPECT_TRUE(console.Has("VdkGateway::StreamRead 'ab': 2\n"));
  EXPECT_TRUE(console.Has("VdkGateway::StreamRead 'EOS'\n"));
  EXPECT_TRUE(console.Has("VdkGateway::StreamFree\n"));
  EXPECT_TRUE(console.Has("VerityIndexService::InsertData --> 0\n"));
  // A name refused before the engine is involved is still traced with its result.
  EXPECT_EQ(traced.CreateIndex(ZrString("a/b"), nullptr, spec), -5103);
  EXPECT_TRUE(console.Has("VerityIndexService::CreateIndex --> -5103\n"));
  traced.CloseSession(nullptr);
  EXPECT_TRUE(console.Has("VdkGateway::SessionFree\n"));
}

TEST_F(VdkServiceTest, RebuildingModesStartANewCollectionAfresh) {
  Open();
  ZrIndexSpec* spec = Create();
  ASSERT_EQ(Insert(spec, {"old"}, 1), 0);
  ASSERT_EQ(service->GetNum(spec), 1);
  ASSERT_EQ(service->CloseIndex(spec), 0);
  // With this bit in the base's running mode, opening an index also empties it but hands back a
  // usable handle. The engine's count of 0 just below shows that "old" is gone.
  base.SetRunningMode(0x2);
  ASSERT_EQ(service->OpenIndex(ZrString("text"), nullptr, spec), 0);
  ASSERT_NE(spec, nullptr);  // the handle stays for the rebuild
  EXPECT_EQ(service->IsIndexOpen(spec), 1);
  EXPECT_EQ(engine.Count(Collection(spec)), 0);
  ASSERT_EQ(Insert(spec, {"new"}, 2), 0);
  // Only "new" is counted; had the old document survived, the count would be 2.
  EXPECT_EQ(service->GetNum(spec), 1);
  EXPECT_TRUE(PathExists(Collections() + "/text/documents"));
  base.ResetRunningMode(0x2);
}
