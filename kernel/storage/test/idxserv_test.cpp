// The index service interface from the kernel's side: the built-in service
// in its two modes with its traces, open-index handles and their list,
// and loading services by name through modules that the suite builds (or
// that are missing), with the fallbacks to the built-in service.
#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <string>
#include <vector>

#include "sessionstandins.h"
#include "testconfig.h"
#include "zrevent.h"
#include "zridxmod.h"
#include "zridxserv.h"
#include "zridxstr.h"
#include "zridxstub.h"
#include "zrobjid.h"

namespace {

// Directory the build puts the suite's loadable modules in. The loader gets it as
// "defaultModulePath" and CallModule builds full library paths from it, so both look at the same
// files.
const std::string kModuleDir = ZR_TEST_MODULE_DIR;

// StrGet may return null, from which a std::string must not be built, so null reads as "". Cases
// expecting no file name can then compare with "".
std::string TextOf(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }

// Counts the destructions of its open-index handles.
class CountedSpec : public ZrIndexSpec {
 public:
  // Takes the counter by reference, so the counter has to outlive every handle. The list test
  // declares it outside the list's scope for that reason.
  CountedSpec(int& deaths, unsigned short number) : ZrIndexSpec(nullptr, number), deaths_(deaths) {}
  ~CountedSpec() override { ++deaths_; }

 private:
  int& deaths_;
};

// One row per operation of the built-in service: what it answers in mode
// "stub" and in mode "fake".
struct Answer {
  const char* operation;
  // Calls that also check an output parameter fold that check into their answer: they return 1
  // when the parameter is wrong, and none of those rows expects 1. Rows that do expect 1, such as
  // "GetNum", return the service's plain answer.
  std::function<int(ZrIndexService&)> call;
  int stub;
  int fake;
};

// The arguments shared by the rows are static because the lambdas use them without capturing them,
// and run after this function has returned.
std::vector<Answer> Answers() {
  static ZrString name("ix");
  static ZrRef ref;
  static ZrIndexDataStreamContainer container;
  static ZrSimpleIndexDataStream key(0, const_cast<char*>("k"), 1);
  // Opens an index and hands back its handle, dropping the answer of OpenIndex, which has a row of
  // its own. Opening answers 0 in both modes, so even the fake service gives a handle to work on.
  auto spec = [](ZrIndexService& s) {
    ZrIndexSpec* opened = nullptr;
    s.OpenIndex(name, nullptr, opened);
    return opened;
  };
  // Wraps an operation that needs an open handle: open, call, close, and return only the answer of
  // the call in between. Both lambdas are captured by value since the wrapper outlives this scope.
  // The operation must leave the handle open, as it is closed here.
  auto withSpec = [spec](std::function<int(ZrIndexService&, ZrIndexSpec*)> f) {
    return [spec, f](ZrIndexService& s) {
      ZrIndexSpec* opened = spec(s);
      int result = f(s, opened);
      s.CloseIndex(opened);
      return result;
    };
  };
  return {
      {"OpenSession", [](ZrIndexService& s) { ZrIndexSessionContext c(nullptr, 0); return s.OpenSession(&c); }, 0, -5115},
      {"CloseSession", [](ZrIndexService& s) { ZrIndexSessionContext c(nullptr, 0); return s.CloseSession(&c); }, 0, 0},
      {"CreateIndex", [](ZrIndexService& s) {
         ZrIndexSpec* made = nullptr;
         int result = s.CreateIndex(name, nullptr, made);
         // Success has to come with a handle and failure without one. Mode "fake" answers -5115
         // and must leave the pointer null.
         bool expected = result == 0 ? made != nullptr : made == nullptr;
         // The created handle belongs to the caller. In the failing mode the pointer is null and
         // the delete does nothing.
         delete made;
         return expected ? result : 1;
       }, 0, -5115},
      {"DeleteIndex by name", [](ZrIndexService& s) { return s.DeleteIndex(name, 1); }, 0, -5115},
      {"DeleteIndex by spec", [spec](ZrIndexService& s) {
         ZrIndexSpec* opened = spec(s);
         int result = s.DeleteIndex(opened);
         return opened == nullptr ? result : 1;  // the caller's pointer becomes null
       }, 0, -5115},
      {"OpenIndex and CloseIndex", [](ZrIndexService& s) {
         ZrIndexSpec* opened = nullptr;
         int result = s.OpenIndex(name, nullptr, opened);
         if (opened == nullptr || opened->IsOpen() != 1) return 1;
         // Adding the two answers lets a nonzero one from either call show in the row's result.
         result += s.CloseIndex(opened);
         return opened == nullptr ? result : 1;
       }, 0, 0},
      {"IsIndexChanged", [](ZrIndexService& s) {
         // Starts at 7 so that a 0 afterwards proves that the call wrote it.
         unsigned short changed = 7;
         int result = s.IsIndexChanged(name, nullptr, changed);
         return changed == 0 ? result : 1;
       }, 0, 0},
      {"IsSessionOpen", [](ZrIndexService& s) { return int{s.IsSessionOpen()}; }, 1, 1},
      {"IsIndexOpen without spec", [](ZrIndexService& s) { return int{s.IsIndexOpen(nullptr)}; }, 0, 0},
      {"GetNum", withSpec([](ZrIndexService& s, ZrIndexSpec* p) { return s.GetNum(p); }), 1, 1},
      {"SetStatus", [](ZrIndexService& s) { return s.SetStatus(); }, 0, 0},
      {"GetStatus", withSpec([](ZrIndexService& s, ZrIndexSpec* p) {
         ZrIndexStatus* status = nullptr;
         int result = s.GetStatus(p, 3, status, nullptr);
         return status == nullptr ? result : 1;
       }), -5105, -5105},
      {"InsertData", withSpec([](ZrIndexService& s, ZrIndexSpec* p) { return s.InsertData(p, &key, &key); }), 0, -5115},
      {"DeleteData", withSpec([](ZrIndexService& s, ZrIndexSpec* p) { return s.DeleteData(p, &key, &key); }), 0, -5115},
      {"SearchKey", withSpec([](ZrIndexService& s, ZrIndexSpec* p) { return s.SearchKey(p, &key, ref); }), -2026, -5115},
      {"SearchData", withSpec([](ZrIndexService& s, ZrIndexSpec* p) { return s.SearchData(p, &key, ref); }), -2026, -5115},
      {"CompareKeys", withSpec([](ZrIndexService& s, ZrIndexSpec* p) { return s.CompareKeys(p, &key, &key); }), -1, -5115},
      {"EvaluateIndex", withSpec([](ZrIndexService& s, ZrIndexSpec* p) {
         float estimate = 0;
         int result = s.EvaluateIndex(p, nullptr, estimate);
         // The estimate is compared bit for bit, through a copy that keeps its representation.
         // Only an answer of 0 is checked this way: the -5115 of mode "fake" passes through
         // whatever the estimate holds.
         uint32_t bits = 0;
         std::memcpy(&bits, &estimate, sizeof bits);
         return result == 0 && bits != 0x3F7FF972 ? 1 : result;
       }), 0, -5115},
      {"Flush", [](ZrIndexService& s) { return s.Flush(); }, 0, -5115},
      {"Query", withSpec([](ZrIndexService& s, ZrIndexSpec* p) { return s.Query(p, nullptr); }), 0, -5115},
      {"DeleteKeys", withSpec([](ZrIndexService& s, ZrIndexSpec* p) { return s.DeleteKeys(p, container); }), -2999, -2999},
      {"FindKeys", [](ZrIndexService& s) { return s.FindKeys(container); }, -2999, -2999},
      {"MakeDataContainer", withSpec([](ZrIndexService& s, ZrIndexSpec* p) {
         // Starts at a real container, so null afterwards shows that the call clears the pointer
         // even though it answers -2999.
         ZrIndexDataStreamContainer* made = &container;
         int result = s.MakeDataContainer(p, made);
         return made == nullptr ? result : 1;
       }), -2999, -2999},
      {"BeginTransaction", [](ZrIndexService& s) { return s.BeginTransaction(nullptr); }, 0, 0},
      {"PrepareTransaction", [](ZrIndexService& s) { return s.PrepareTransaction(nullptr); }, 0, 0},
      {"CommitTransaction", [](ZrIndexService& s) { return s.CommitTransaction(nullptr); }, 0, 0},
      {"AbortTransaction", [](ZrIndexService& s) { return s.AbortTransaction(nullptr); }, 0, 0},
      {"DeleteTransaction", [](ZrIndexService& s) { return s.DeleteTransaction(nullptr); }, 0, 0},
      {"HasTransactions", [](ZrIndexService& s) { return int{s.HasTransactions()}; }, 0, 0},
      {"HasNestedTransaction", [](ZrIndexService& s) { return int{s.HasNestedTransaction()}; }, 0, 0},
      {"HasTransactionCommit", [](ZrIndexService& s) { return int{s.HasTransactionCommit()}; }, 0, 0},
      {"CanCollect", [](ZrIndexService& s) { return int{s.CanCollect()}; }, 1, 1},
      {"casts", [](ZrIndexService& s) {
         return s.cast2ZrPositionalIndexService() == nullptr && s.cast2ZrStreamIndexService() == nullptr ? 0 : 1;
       }, 0, 0},
  };
}

// Hears the debug events of the built-in service.
class Recorder : public ZrGenericListener {
 public:
  explicit Recorder(std::vector<std::string>& heard) : heard_(heard) {}
  int Notify(const ZrEvent* event) override {
    // Stores the text as a string of its own, so nothing here refers to the event once Notify
    // returns.
    heard_.push_back(event->GetMessageText());
    return 0;
  }

 private:
  std::vector<std::string>& heard_;
};

// The process debugger, one made and installed when there is none. Asked
// anew at each call: a runtime started and stopped by another test deletes
// the debugger it finds and leaves none behind.
smp_debug* TestDebugger() {
  if (smp_debug* present = GetDebugger()) return present;
  auto* made = new smp_debug(0);
  Debugger(made);
  return made;
}

class StubTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixture's dispatcher takes the place of the process-wide one, so the recorder hears what
    // is dispatched during the test. The previous one is kept for TearDown.
    previous_ = ZrEventMessageDispatcher::SetDispatcher(&dispatcher_);
    dispatcher_.RegisterListener(0xF, 0xa00, new Recorder(heard_));
    debugger_ = TestDebugger();
    flags_ = debugger_->flags;
    // Assigned rather than or-ed in: trace bits that were already set would otherwise let other
    // messages into the list, which the test compares as a whole.
    debugger_->flags = static_cast<int32_t>(ZR_TRACE_INDEX_STUB);
  }
  // Both settings are process-wide. The dispatcher in particular is a member of this fixture and
  // must be replaced before the fixture is destroyed.
  void TearDown() override {
    debugger_->flags = flags_;
    ZrEventMessageDispatcher::SetDispatcher(previous_);
  }
  ZrEventMessageDispatcher dispatcher_;
  ZrEventMessageDispatcher* previous_ = nullptr;
  std::vector<std::string> heard_;
  smp_debug* debugger_ = nullptr;
  int32_t flags_ = 0;
};

// Formats a pointer through an event, as the traces do, so expected lines need no knowledge of the
// width or digits the event class writes.
std::string PointerText(const void* pointer) {
  ZrSimpleEvent event(0, 0, 0);
  event << const_cast<void*>(pointer);
  return event.GetMessageText();
}

// A test configuration published for the test, with the suite's modules
// found through "defaultModulePath", and a process root.
class ServiceLoadTest : public ::testing::Test {
 protected:
  // The body runs after the members are made, so the configuration is already published and the
  // root exists when the path is set. Configure likewise changes the live configuration, and must
  // be called before the load that depends on it.
  ServiceLoadTest() { config_.Set("", "defaultModulePath", kModuleDir); }
  void Configure(const std::string& service, const std::string& key, const std::string& value) {
    // For example, service "stub" with key "loadModule" is set in section
    // "services\3rdParty\indexes\stub".
    config_.Set("services\\3rdParty\\indexes\\" + service, key, value);
  }
  // Calls an entry of a module that is already in the process, to ask the module for its own
  // counts. "zr95ktestidx" becomes "libzr95ktestidx.so" in the module directory. The answer is -1
  // when the module is not loaded or lacks the entry.
  int CallModule(const char* module, const char* entry) {
    // RTLD_NOLOAD yields a handle only for a library that is already resident, so asking never
    // loads the module and cannot disturb what the test observes.
    void* handle = dlopen((kModuleDir + "/lib" + module + ".so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return -1;
    auto function = reinterpret_cast<int (*)()>(dlsym(handle, entry));
    int answer = function != nullptr ? function() : -1;
    // Gives back the reference that dlopen added; otherwise the library would stay resident after
    // the kernel unloads it.
    dlclose(handle);
    return answer;
  }
  // Declaration order matters: destruction runs backwards, so the root goes first, then the
  // publication, and last the configuration that the publication points to.
  TestConfig config_;
  PublishedConfig published_{&config_};
  RootScope root_;
};

}  // namespace

TEST(StubIndexService, AnswersOfEachOperationInBothModes) {
  for (const Answer& answer : Answers()) {
    // Each row gets fresh services, so no row depends on what an earlier one did to them.
    ZrStubIndexService stub(ZR_STUB_MODE_STUB);
    ZrStubIndexService fake(ZR_STUB_MODE_FAKE);
    EXPECT_EQ(answer.call(stub), answer.stub) << answer.operation << " (stub)";
    EXPECT_EQ(answer.call(fake), answer.fake) << answer.operation << " (fake)";
  }
}

TEST(StubIndexService, EstimateIsTheFloatOfItsBits) {
  float estimate = 0;
  // Copies the representation. Converting the integer would give its numeric value instead of the
  // float those bits stand for.
  std::memcpy(&estimate, &ZR_STUB_ESTIMATE_BITS, sizeof estimate);
  EXPECT_FLOAT_EQ(estimate, 0.9999f);
}

TEST(IndexSpec, CopyKeepsServiceNumberAndFlagsButNoOwner) {
  ZrStubIndexService service(ZR_STUB_MODE_STUB);
  ZrIndexSpec spec(&service, 5);
  // A negative value with only the top bit of 16 set, so a copy that lost the sign or narrowed the
  // flags would compare unequal.
  spec.SetFlags(-0x8000);
  // Just a non-null marker that must not be dereferenced. It makes the null in the copy
  // meaningful: the owner was set and not carried over.
  spec.SetOwnerEntry(reinterpret_cast<ZrBkIdxSpecEntry*>(&spec));
  ZrIndexSpec copy(spec);
  EXPECT_EQ(copy.GetService(), &service);
  EXPECT_EQ(copy.GetIndexNumber(), 5);
  EXPECT_EQ(copy.GetFlags(), -0x8000);
  EXPECT_EQ(copy.GetOwnerEntry(), nullptr);
  EXPECT_EQ(copy.IsValid(), 0);
  EXPECT_EQ(copy.IsOpen(), 1);
  // Without a service a handle does not count as open, while the copy above, which has one, does.
  ZrIndexSpec orphan(nullptr, 1);
  EXPECT_EQ(orphan.IsOpen(), 0);
  ZrStubIndexSpec stubSpec(&service);
  EXPECT_EQ(stubSpec.GetIndexNumber(), 0);
  EXPECT_EQ(stubSpec.IsValid(), 0);
}

TEST(IndexSpecList, OwnsItsOpenIndexHandlesExceptThoseTakenOut) {
  int deaths = 0;
  {
    ZrIndexSpecList list;
    auto* a = new CountedSpec(deaths, 1);
    auto* b = new CountedSpec(deaths, 2);
    auto* c = new CountedSpec(deaths, 3);
    ASSERT_EQ(list.Append(a), 0);
    ASSERT_EQ(list.Append(b), 0);
    ASSERT_EQ(list.Append(c), 0);
    // The cast selects removal by handle, as opposed to the removal by position used further down.
    EXPECT_EQ(list.Delete(static_cast<const ZrIndexSpec*>(b)), 0);  // taken out, not deleted
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(list.Delete(static_cast<const ZrIndexSpec*>(b)), -502);
    EXPECT_EQ(list.GetCount(), 2u);
    auto* d = new CountedSpec(deaths, 4);
    // The list holds a and c here; afterwards it holds d and c.
    ASSERT_EQ(list.Update(0, &d), 0);  // replaces a, which goes
    EXPECT_EQ(deaths, 1);
    auto* e = new CountedSpec(deaths, 5);
    // With two entries, position 9 is not filled in with gaps: e lands at position 2, behind d and
    // c.
    ASSERT_EQ(list.Update(9, &e), 0);  // past the end: appended
    EXPECT_EQ(list.GetCount(), 3u);
    EXPECT_EQ(list.At(2), e);
    // Removal by position with 1 as second argument destroys the entry, unlike the removal by
    // handle above. d and e remain.
    EXPECT_EQ(list.Delete(1, 1), 0);  // c goes
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(list.Delete(5, 0), -502);
    // Once taken out, b belongs to the test again. The count of 3 is a, c and b.
    delete b;
    EXPECT_EQ(deaths, 3);
  }
  EXPECT_EQ(deaths, 5);  // d and e with the list
}

TEST_F(StubTraceTest, EachCallIsTracedUnderTheFamilyBit) {
  TestBase base;
  base.SetLogicalName("people");
  // Made with new so that it can be destroyed, and its last trace heard, before the lines are
  // compared.
  auto* service = new ZrStubIndexService(ZR_STUB_MODE_FAKE);
  // The second argument decides between "for creation" (1) and "from open" (0). The context
  // without a base has no name to show, hence the two spaces in the expected CloseSession line.
  ZrIndexSessionContext creating(&base, 1);
  ZrIndexSessionContext opening(nullptr, 0);
  service->OpenSession(&creating);
  service->CloseSession(&opening);
  service->DeleteIndex(ZrString("ix"), 1);
  service->DeleteIndex(ZrString("iy"), 0);
  service->IsSessionOpen();
  ZrIndexStatus* status = nullptr;
  service->GetStatus(nullptr, 3, status, nullptr);
  ZrIndexSpec* spec = nullptr;
  service->OpenIndex(ZrString("ix"), nullptr, spec);
  // Taken while the handle is open, because CloseIndex sets the caller's pointer to null.
  const std::string specText = PointerText(spec);
  spec->IsValid();
  service->CloseIndex(spec);
  const std::string serviceText = PointerText(service);
  delete service;

  // The order is part of the check: the handle's destructor line follows the CloseIndex line,
  // which shows that closing deletes the handle.
  std::vector<std::string> expected = {
      "IndexStub::IndexStub fake --> " + serviceText,
      "IndexStub::OpenSession people for creation --> -5115",
      "IndexStub::CloseSession  from open <-- 0",
      "IndexStub::DeleteIndex ix for update <-- -5115",
      "IndexStub::DeleteIndex iy <-- -5115",
      "IndexStub::IsSessionOpen --> 1",
      "IndexStub::GetStatus 00000000 --> not impl",
      "IndexStubSpec::IndexStubSpec --> " + specText,
      "IndexStub::OpenIndex ix --> 0",
      "IndexStubSpec::IsValid " + specText + " --> 0",
      "IndexStub::CloseIndex " + specText + " <-- 0",
      "IndexStubSpec::~IndexStubSpec <-- " + specText,
      "IndexStub::~IndexStub <-- " + serviceText,
  };
  EXPECT_EQ(heard_, expected);

  heard_.clear();
  // With no trace bit set, neither the construction nor the call may be heard. TearDown puts the
  // saved flags back.
  TestDebugger()->flags = 0;
  ZrStubIndexService quiet(ZR_STUB_MODE_STUB);
  quiet.IsSessionOpen();
  EXPECT_TRUE(heard_.empty());
}

TEST_F(ServiceLoadTest, ModuleFileNamesOfServiceNames) {
  Configure("stub", "loadModule", "ktestidx");
  Configure("third", "loadLibrary", "/opt/indexes/libthird.so");
  // "third" has both keys, and "loadLibrary" wins: its path is used as it stands, without the
  // "zr95" prefix that module names get.
  Configure("third", "loadModule", "ignored");
  // A module name that contains a path is refused with -5002 and leaves the file name empty.
  Configure("bad", "loadModule", "../evil");
  // Two names resolve without any configuration here, "MIM-Index-Service" and "verity". An
  // unconfigured name like "other" gives -2751, as does a service name that itself contains a
  // path.
  struct Case {
    const char* service;
    int result;
    const char* file;
  } cases[] = {
      {"MIM-Index-Service", 0, "zr95index"},  {"verity", 0, "zr95textsearch"}, {"stub", 0, "zr95ktestidx"},
      {"third", 0, "/opt/indexes/libthird.so"}, {"bad", -5002, ""},            {"x/../y", -2751, ""},
      {"other", -2751, ""},
  };
  for (const Case& c : cases) {
    ZrString file;
    EXPECT_EQ(ZrIndexServiceFileName(c.service, file), c.result) << c.service;
    EXPECT_EQ(TextOf(file), c.file) << c.service;
  }
}

TEST_F(ServiceLoadTest, StubWithAMissingModuleFallsBackToTheBuiltInService) {
  Configure("stub", "loadModule", "notinstalled");
  ZrIndexService* service = nullptr;
  ZrIndexServiceModule* module = nullptr;
  ASSERT_EQ(ZrLoadIndexService("stub", service, module), 0);
  ASSERT_NE(module, nullptr);
  EXPECT_TRUE(module->IsBuiltIn());
  // The fallback counts as a successful load: the module object reports 0 although its file is
  // missing.
  EXPECT_EQ(module->GetLastLoadResult(), 0);
  auto* stub = dynamic_cast<ZrStubIndexService*>(service);
  ASSERT_NE(stub, nullptr);
  EXPECT_EQ(stub->GetMode(), ZR_STUB_MODE_STUB);
  ZrIndexSessionContext context(nullptr, 0);
  EXPECT_EQ(service->OpenSession(&context), 0);
  EXPECT_EQ(module->UngetService(service), 0);  // deleted (the sanitizer build sees a leak otherwise)
  EXPECT_EQ(module->Unload(), 0);
}

TEST_F(ServiceLoadTest, MissingFullTextModuleWithSuppressLoadErrorGivesTheFakeService) {
  Configure("verity", "loadModule", "textsearchnone");  // the built module would be found
  // This setting makes the difference: the same missing module without it gives -5002 and no
  // service, as the test of failed loads shows.
  Configure("verity", "suppressLoadError", "true");
  ZrIndexService* service = nullptr;
  ZrIndexServiceModule* module = nullptr;
  ASSERT_EQ(ZrLoadIndexService("verity", service, module), 0);
  auto* fake = dynamic_cast<ZrStubIndexService*>(service);
  ASSERT_NE(fake, nullptr);
  EXPECT_EQ(fake->GetMode(), ZR_STUB_MODE_FAKE);
  ZrIndexSessionContext context(nullptr, 0);
  EXPECT_EQ(service->OpenSession(&context), -5115);
  ZrIndexSpec* spec = nullptr;
  EXPECT_EQ(service->CreateIndex("ix", nullptr, spec), -5115);
  // The fake service refuses to create an index but does open one, so there is a handle that has
  // to be closed.
  EXPECT_EQ(service->OpenIndex("ix", nullptr, spec), 0);
  EXPECT_EQ(service->CloseIndex(spec), 0);
  EXPECT_EQ(service->IsSessionOpen(), 1);
  module->UngetService(service);
}

TEST_F(ServiceLoadTest, FailedLoadsGiveTheLoadersErrorAndNoService) {
  // Unlike the missing module "notinstalled", which lets "stub" fall back to the built-in service,
  // this one makes the load fail with -5109.
  Configure("stub", "loadModule", "ktestidxnone");
  Configure("verity", "loadModule", "textsearchnone");  // the built module would be found
  struct Case {
    const char* service;
    int result;
  } cases[] = {{"verity", -5002}, {"x/../y", -2751}, {"stub", -5109}};
  for (const Case& c : cases) {
    // Both pointers start at a non-null address that is never dereferenced, so null afterwards
    // proves that a failed load clears them.
    ZrIndexService* service = reinterpret_cast<ZrIndexService*>(this);
    ZrIndexServiceModule* module = reinterpret_cast<ZrIndexServiceModule*>(this);
    EXPECT_EQ(ZrLoadIndexService(c.service, service, module), c.result) << c.service;
    EXPECT_EQ(service, nullptr) << c.service;
    EXPECT_EQ(module, nullptr) << c.service;
  }
  // A refused service name leaves nothing registered, whereas a module that failed to load stays
  // registered under its file name and keeps its error.
  EXPECT_EQ(root_->GetDllMgr()->GetLoadable("x/../y"), nullptr);
  auto* verity = dynamic_cast<ZrIndexServiceModule*>(root_->GetDllMgr()->GetLoadable("zr95textsearchnone"));
  ASSERT_NE(verity, nullptr);
  EXPECT_EQ(verity->GetLastLoadResult(), -5002);
  EXPECT_FALSE(verity->IsBuiltIn());
}

TEST_F(ServiceLoadTest, ModuleServicesAreMadeSharedAndReleasedThroughTheEntries) {
  Configure("mine", "loadModule", "ktestidx");
  ZrIndexService* first = nullptr;
  ZrIndexService* second = nullptr;
  ZrIndexServiceModule* module = nullptr;
  ZrIndexServiceModule* again = nullptr;
  ASSERT_EQ(ZrLoadIndexService("mine", first, module), 0);
  ASSERT_EQ(ZrLoadIndexService("mine", second, again), 0);
  // Both loads share one module object, which counts 2, yet each load makes a service of its own.
  EXPECT_EQ(again, module);
  EXPECT_FALSE(module->IsBuiltIn());
  EXPECT_EQ(module->GetCount(), 2);
  EXPECT_NE(first, second);
  EXPECT_EQ(CallModule("zr95ktestidx", "TestServicesMade"), 2);

  ZrIndexStatus* status = nullptr;
  ASSERT_EQ(first->GetStatus(nullptr, ZR_INDEX_STATUS_KEY_LAYOUT, status, nullptr), 0);
  auto* layout = dynamic_cast<ZrIndexKeyStatus*>(status);
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->maxKeyLength, 40);
  // `layout` points to the same object, so this single delete ends both. The caller owns the
  // status it was given.
  delete status;

  EXPECT_EQ(module->UngetService(first), 0);
  EXPECT_EQ(module->UngetService(second), 0);
  // Has to be asked before the unloads, since CallModule answers -1 once the library is gone.
  EXPECT_EQ(CallModule("zr95ktestidx", "TestServicesReleased"), 2);
  // One Unload for each of the two loads; the module is expected to be gone after the second.
  EXPECT_EQ(module->Unload(), 0);
  EXPECT_EQ(module->Unload(), 0);
  EXPECT_FALSE(module->IsLoaded());
}

TEST_F(ServiceLoadTest, ModuleWithoutUngetServiceHasTheServiceDeletedByTheKernel) {
  Configure("mine", "loadModule", "ktestidxnounget");
  ZrIndexService* service = nullptr;
  ZrIndexServiceModule* module = nullptr;
  ASSERT_EQ(ZrLoadIndexService("mine", service, module), 0);
  EXPECT_EQ(module->UngetService(service), -5003);  // the lookup's answer; the service is gone
  // Comes after the service is gone, because the code of a module's service lives in the module.
  module->Unload();
}
