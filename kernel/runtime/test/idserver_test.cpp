// Tests of the identifier-server factory: the schemes of a registry address,
// the choice between the built-in session and the module's by what the
// dictionary's administration object knows, and the counters of the
// built-in session.
#include <gtest/gtest.h>

#include <string>

#include "sessionmodules.h"
#include "sessionroot.h"
#include "zradminl.h"
#include "zrclassdict.h"
#include "zridserver.h"
#include "zrmetaclasses.h"
#include "zrmetatype.h"
#include "zrsessioncodes.h"

namespace {

// An administration object that knows a registry identifier and address
// and hands out the counters C3, C2, C1.
class RegistryAdmin : public ZrLocalAdmin {
 public:
  RegistryAdmin(const char* registryId, const char* registryAddress)
      : ZrLocalAdmin(nullptr, 0), id(registryId), address(registryAddress) {}
  int GetDictId(ZrString& dictId, ZrString& dictAddress) override {
    dictId = id;
    dictAddress = address;
    return 0;
  }
  int GetVersions(unsigned short& c3, unsigned short& c2, unsigned short& c1) override {
    ++reads;
    c3 = 30;
    c2 = 20;
    c1 = 10;
    return 0;
  }
  const char* id;
  const char* address;
  int reads = 0;
};

// A dictionary over such an administration object.
class RegistryDict : public ZrClassDict {
 public:
  explicit RegistryDict(RegistryAdmin* registry) { admin_ = registry; }
  ~RegistryDict() override { admin_ = nullptr; }
};

}  // namespace

TEST(IdServerFactory, AdminForZrsrOrNoScheme) {
  SessionRoot root;
  SessionConfig settings;
  struct Case { const char* address; int err; } cases[] = {
      {"zrsr://r", 0}, {"r", 0}, {"://r", 0}, {"http://r", ERR_ZR_NOT_IMPLEMENTED}, {"ZRSR://r", ERR_ZR_NOT_IMPLEMENTED}};
  for (const Case& c : cases) {
    ZrString name;
    int err = 1;
    ZrIdServerAdminInterface* admin = ZrIdServerFactory::CreateIdServerAdmin(c.address, nullptr, name, err);
    EXPECT_EQ(err, c.err) << c.address;
    EXPECT_EQ(admin != nullptr, c.err == 0) << c.address;
    if (admin != nullptr) {
      EXPECT_EQ(static_cast<TestIdAdmin*>(admin)->address, c.address);
      EXPECT_EQ(TextOf(name), "test registry");
      admin->Release(nullptr);
    }
  }
}

TEST(IdServerFactory, AdminWithoutTheModule) {
  SessionRoot root;
  SessionConfig settings(false);
  ZrString name;
  int err = 0;
  EXPECT_EQ(ZrIdServerFactory::CreateIdServerAdmin("zrsr://r", nullptr, name, err), nullptr);
  EXPECT_EQ(err, ERR_ZR_COULD_NOT_LOAD_MODULE);
}

TEST(IdServerFactory, SessionByWhatTheDictionaryKnows) {
  SessionRoot root;
  SessionConfig settings;
  struct Case { const char* id; const char* address; int err; bool local; } cases[] = {
      {"", "", 0, true}, {"dict-7", "", ERR_ZR_ID_WITHOUT_REGISTRY, false},
      {"", "zrsr://r", ERR_ZR_REGISTRY_WITHOUT_ID, false}, {"dict-7", "zrsr://r", 0, false}};
  for (const Case& c : cases) {
    RegistryAdmin admin(c.id, c.address);
    RegistryDict dictionary(&admin);
    int err = 1;
    ZrIdServerSessionInterface* session = ZrIdServerFactory::CreateIdServerSession(&dictionary, 0, nullptr, err);
    EXPECT_EQ(err, c.err) << c.id << " " << c.address;
    if (c.err != 0) {
      EXPECT_EQ(session, nullptr);
      continue;
    }
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(dynamic_cast<ZrLocalIdServerSession*>(session) != nullptr, c.local);
    if (!c.local) {
      EXPECT_EQ(static_cast<TestIdSession*>(session)->address, c.address);
    }
    session->Release(nullptr);
  }
  // With local set the dictionary is not asked.
  RegistryAdmin admin("dict-7", "");
  RegistryDict dictionary(&admin);
  int err = 1;
  ZrIdServerSessionInterface* session = ZrIdServerFactory::CreateIdServerSession(&dictionary, 1, nullptr, err);
  EXPECT_EQ(err, 0);
  ASSERT_NE(dynamic_cast<ZrLocalIdServerSession*>(session), nullptr);
  session->Release(nullptr);
}

TEST(LocalIdServerSession, FirstUseCountsC1OnceAndKindsCountC2AndC3) {
  RegistryAdmin admin("", "");
  RegistryDict dictionary(&admin);
  ZrLocalIdServerSession session(&dictionary);
  EXPECT_EQ(session.IsLoaded(), 0);
  uint32_t c1 = 0, c2 = 0, c3 = 0;
  ASSERT_EQ(session.GetCounters(0, c1, c2, c3), 0);
  EXPECT_EQ(c1, 11u);
  EXPECT_EQ(c2, 20u);
  EXPECT_EQ(c3, 30u);
  ZrDateTime stamp;
  ASSERT_EQ(session.GetTimeStamp(stamp), 0);
  EXPECT_NE(stamp.Compare(ZrDateTime::Null()), 0);
  struct Case { uint32_t kind; uint32_t c2; uint32_t c3; } cases[] = {
      {0x00, 20, 30}, {0x04, 21, 30}, {0x02, 21, 31}, {0x10, 22, 32}, {0x20, 23, 33}, {0x01, 23, 33}, {0x06, 24, 34}};
  for (const Case& c : cases) {
    ASSERT_EQ(session.GetCounters(c.kind, c1, c2, c3), 0);
    EXPECT_EQ(c1, 11u) << c.kind;
    EXPECT_EQ(c2, c.c2) << c.kind;
    EXPECT_EQ(c3, c.c3) << c.kind;
  }
  EXPECT_EQ(admin.reads, 1);  // loaded once per session
  EXPECT_EQ(session.Test(), 0);
  EXPECT_EQ(session.Operation9() + session.Operation10() + session.Operation11(), 0);
}

TEST(LocalIdServerSession, SetCountersMarksThemLoaded) {
  RegistryAdmin admin("", "");
  RegistryDict dictionary(&admin);
  ZrLocalIdServerSession session(&dictionary);
  ASSERT_EQ(session.SetCounters(1, 2, 3), 0);
  uint32_t c1 = 0, c2 = 0, c3 = 0;
  ASSERT_EQ(session.GetCounters(0, c1, c2, c3), 0);
  EXPECT_EQ(c1, 2u);
  EXPECT_EQ(c2, 2u);
  EXPECT_EQ(c3, 3u);
  EXPECT_EQ(admin.reads, 0);
  ZrLocalIdServerSession lonely(nullptr);
  EXPECT_EQ(lonely.GetCounters(0, c1, c2, c3), ERR_ZR_NOT_OPEN);
}

// Class ids come from the dictionary: a fresh number for number 0 asked,
// else the same number with the next free version.
TEST(LocalIdServerSession, ClassIdsComeFromTheDictionary) {
  RegistryAdmin admin("", "");
  RegistryDict dictionary(&admin);
  auto* desc = new ZrMetaPersClass(&dictionary, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString("A"));
  desc->SetClassId(ZrClassId(100, 2));
  desc->SetLinkState(2);
  ASSERT_EQ(dictionary.GetClassList()->AddDesc(desc, nullptr, 0, 0), 0);
  ZrLocalIdServerSession session(&dictionary);
  struct Case { uint16_t number, version, nextNumber, nextVersion; } cases[] = {
      {100, 0, 100, 3},  // the newest stored version plus 1
      {150, 6, 150, 7},  // an unknown number: the given version plus 1
      {0, 0, 101, 0},    // a fresh number above the highest in use
  };
  for (const Case& c : cases) {
    ZrClassId next;
    ASSERT_EQ(session.NextClassId(ZrClassId(c.number, c.version), next), 0) << c.number;
    EXPECT_EQ(next.number, c.nextNumber) << c.number;
    EXPECT_EQ(next.version, c.nextVersion) << c.number;
  }
  ZrClassId fresh(0, 0);
  ASSERT_EQ(session.NewClassId(fresh), 0);
  EXPECT_EQ(fresh.number, 101);
  EXPECT_EQ(admin.reads, 1);
  // Without a dictionary nothing can be given.
  ZrLocalIdServerSession alone(nullptr);
  ASSERT_EQ(alone.SetCounters(1, 2, 3), 0);
  ZrClassId next;
  EXPECT_EQ(alone.NextClassId(ZrClassId(100, 0), next), -2008);
}
