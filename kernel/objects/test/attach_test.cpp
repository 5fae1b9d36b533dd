// Tests of what attaching and detaching a resource does with its base: the
// server's registration of a remote base's transaction, the stamps of a
// local database, the repair resource made by the administration object,
// and the stored record read into a buffer of a resource through the
// administration object (its bucket, class, header and version checks, and
// the conversion of an older version).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bufresource.h"
#include "dictfixture.h"
#include "trfixture.h"
#include "zrbucket.h"
#include "zrbuf.h"
#include "zrmgr.h"
#include "zrobjcodes.h"
#include "zrreptrares.h"

namespace {

using Log = std::vector<std::string>;

// The server refuses or takes the registration; detaching tells it.
TEST(ResourceAttach, RemoteBasesRegisterWithTheServer) {
  TestRoot root{ZrSingleTransaction};
  Log log;
  LogConnection connection("c", &log);
  AuthAdmin admin(false);
  OpenBase base(ZrCommRemote, &admin);
  base.SetConnection(&connection);
  {
    ZrTransaction transaction;
    connection.registerAnswer = -2502;
    EXPECT_EQ(transaction.RegisterResource(&base, nullptr, nullptr), -2502);
    EXPECT_EQ(transaction.GetResource(&base), nullptr);
    EXPECT_EQ(base.GetNumTransactionResources(), 0);
    EXPECT_EQ(log, (Log{"c register"}));  // never registered, so never deregistered
    log.clear();
    connection.registerAnswer = 0;
    EXPECT_EQ(transaction.RegisterResource(&base, nullptr, nullptr), 0);
    EXPECT_NE(transaction.GetResource(&base), nullptr);
    EXPECT_EQ(transaction.DeregisterResource(&base), 0);
    EXPECT_EQ(log, (Log{"c register", "c deregister"}));
  }
  // A closed remote base is not asked to deregister.
  log.clear();
  ZrTransaction transaction;
  ASSERT_EQ(transaction.RegisterResource(&base, nullptr, nullptr), 0);
  base.SetState(ZrBaseConnected);
  EXPECT_EQ(transaction.DeregisterResource(&base), 0);
  EXPECT_EQ(log, (Log{"c register"}));
  base.SetState(ZrBaseOpened);
}

class StampAdmin : public AuthAdmin {
 public:
  StampAdmin() : AuthAdmin(false) { nextSurr_ = ZrObjId(0, 77, 0); }
  int MakeRepairResource(ZrTransactionResource*& resource, ZrBase* base, ZrObjectSpace*) override {
    ++repairs;
    resource = repairAnswer == 0 ? new LevelResource(base, "repair") : nullptr;
    return repairAnswer;
  }
  int repairs = 0;
  int repairAnswer = 0;
};

// A local database gives the stamps that the model asks for when the
// resource is attached.
TEST(ResourceAttach, LocalStampsFollowTheModel) {
  TestRoot root{ZrSingleTransaction};
  StampAdmin admin;
  OpenBase base(ZrCommLocal, &admin);
  ZrInt64 stamp(5);
  {
    ZrTransaction plain;
    ASSERT_EQ(plain.RegisterResource(&base, nullptr, nullptr), 0);
    EXPECT_EQ(plain.GetStartStamp(stamp), -4020);
    EXPECT_EQ(plain.GetTimeStamp(stamp), -4020);
  }
  ZrTransactionModelSpec model(0x20000 | 0x40000);
  ZrTransaction stamped(&model);
  ASSERT_EQ(stamped.RegisterResource(&base, nullptr, nullptr), 0);
  EXPECT_EQ(stamped.GetStartStamp(stamp), 0);
  EXPECT_TRUE(stamp == ZrInt64(77, 0));
  EXPECT_EQ(stamped.GetTimeStamp(stamp), 0);
  EXPECT_TRUE(ZrInt64(0) < stamp);
}

// A repair transaction takes its resource from the administration object.
TEST(ResourceAttach, RepairResourceFromTheAdministration) {
  TestRoot root{ZrSingleTransaction};
  StampAdmin admin;
  OpenBase base(ZrCommLocal, &admin);
  ZrTransaction transaction;
  transaction.SetFlags(ZrTransaction::kRepair);
  admin.repairAnswer = -2310;
  EXPECT_EQ(transaction.RegisterResource(&base, nullptr, nullptr), -2310);
  EXPECT_EQ(transaction.GetResource(&base), nullptr);
  admin.repairAnswer = 0;
  ASSERT_EQ(transaction.RegisterResource(&base, nullptr, nullptr), 0);
  EXPECT_EQ(admin.repairs, 2);
  auto* resource = dynamic_cast<LevelResource*>(transaction.GetResource(&base));
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(resource->GetTransaction(), &transaction);
  // The bucket registry's buffer settings reach it; a repair transaction's
  // buffers have the header length 14.
  EXPECT_EQ(resource->GetHeaderLength(), 14u);
  // The local administration object makes the repair resource of the
  // repair layer, with the repair bit in its flag word.
  AuthAdmin plainAdmin(false);
  OpenBase plain(ZrCommLocal, &plainAdmin);
  ZrTransaction other;
  other.SetFlags(ZrTransaction::kRepair);
  ASSERT_EQ(other.RegisterResource(&plain, nullptr, nullptr), 0);
  auto* repair = dynamic_cast<ZrRepairTransactionResource*>(other.GetResource(&plain));
  ASSERT_NE(repair, nullptr);
  EXPECT_EQ(repair->GetFlagWord() & 0x1000000u, 0x1000000u);
}

// The administration object reads a record: the header written into the
// buffer is the one the test chooses.
class RecordAdmin : public AuthAdmin {
 public:
  explicit RecordAdmin(ZrClassDict* dict) : AuthAdmin(false) { dict_ = dict; }
  int Get(ZrPersClassBuffer*& buffer, ZrRef& ref, Lock, Watch, unsigned short, unsigned short flag, void*,
          unsigned long, ZrRef*, int*, Lock, Watch, uint32_t, ZrBucket*& bucket) override {
    asked = ref;
    askedFlag = flag;
    askedBucket = bucket;
    if (answer < 0) return answer;
    unsigned short found = 0, exists = 0;
    ZrObjId id = ref.id;
    EXPECT_EQ(buffer->Register(found, id, exists, -1, 2, 0), 0);
    ZrRecordHeader header(stored);
    buffer->WriteHeader(header);
    return answer;
  }
  ZrMgr* Registry() { return mgr_; }

  ZrRef stored;
  int answer = 0;
  ZrRef asked;
  unsigned short askedFlag = 0;
  ZrBucket* askedBucket = nullptr;
};

// The dictionary's current description by class number (the last one
// listed), and the description of one version by class id.
class RecordDict : public TestDict {
 public:
  int GetDesc(ZrMetaType*& desc, unsigned long number) override {
    desc = nullptr;
    for (ZrMetaType* candidate : descs)
      if (candidate->GetClassId().number == number) desc = candidate;
    return desc != nullptr ? 0 : ERR_ZR_NO_CLASS;
  }
  int FindDesc(ZrMetaType*& desc, const ZrClassId& id) override {
    desc = nullptr;
    for (ZrMetaType* candidate : descs)
      if ((candidate->GetClassId() != id) == 0) desc = candidate;
    return desc != nullptr ? 0 : ERR_ZR_NO_CLASS;
  }
  using TestDict::GetDesc;
  std::vector<ZrMetaType*> descs;
};

TEST(ResourceObjectBuffer, ReadThroughTheAdministration) {
  TestRoot root{ZrSingleTransaction};
  RecordDict dict;
  auto* older = dict.Add<ZrMetaPersClass>("Item", ZrClassId(300, 1));
  auto* item = dict.Add<ZrMetaPersClass>("Item", ZrClassId(300, 2));
  auto* plain = dict.Add<ZrMetaNonPersClass>("Plain", ZrClassId(310, 0));
  dict.descs = {older, item, plain};
  RecordAdmin admin(&dict);
  OpenBase base(ZrCommLocal, &admin);
  BufResource resource(&base);
  ZrClassId itemId(300, 0), plainId(310, 0);
  auto* bucket = new ZrBucket(item, &base);
  auto* plainBucket = new ZrBucket(&base);
  ASSERT_EQ(admin.Registry()->RegisterBucket(itemId, bucket), 0);
  ASSERT_EQ(admin.Registry()->RegisterBucket(plainId, plainBucket), 0);

  struct Case {
    const char* name;
    ZrRef asked;
    unsigned short flag;
    int answer;
    ZrRef stored;
    int result;
  };
  const ZrRef wanted(ZrObjId(0, 40, 0), 0, ZrClassId(300, 0));
  const Case cases[] = {
      {"read", wanted, 1, 0, ZrRef(ZrObjId(0, 41, 0), 0, ZrClassId(300, 2)), 0},
      {"zero flag", wanted, 0, 0, ZrRef(), -2999},
      {"no bucket", ZrRef(ZrObjId(0, 40, 0), 0, ZrClassId(320, 0)), 1, 0, ZrRef(), -2090},
      {"not persistent", ZrRef(ZrObjId(0, 40, 0), 0, ZrClassId(310, 0)), 1, 0, ZrRef(), -2001},
      {"not stored", wanted, 1, -2017, ZrRef(), -2017},
      {"another class", wanted, 1, 0, ZrRef(ZrObjId(0, 40, 0), 0, ZrClassId(301, 2)), -2027},
      {"another version", wanted, 1, 0, ZrRef(ZrObjId(0, 41, 0), 0, ZrClassId(300, 1)), 0},
      {"an unknown version", wanted, 1, 0, ZrRef(ZrObjId(0, 40, 0), 0, ZrClassId(300, 3)), -2003},
  };
  for (const Case& c : cases) {
    admin.stored = c.stored;
    admin.answer = c.answer;
    admin.askedBucket = nullptr;
    ZrRef reference = c.asked;
    ZrPersClassBuffer* buffer = reinterpret_cast<ZrPersClassBuffer*>(1);
    EXPECT_EQ(resource.GetObjectBuffer(reference, buffer, c.flag), c.result) << c.name;
    if (c.result == 0) {
      ASSERT_NE(buffer, nullptr) << c.name;
      EXPECT_EQ(buffer->GetResource(), &resource);
      // The administration was asked with the description's class id, in
      // the class's bucket; the header's reference replaces the asked one.
      EXPECT_EQ(admin.asked.classId.version, 2);
      EXPECT_EQ(admin.askedFlag, 1);
      EXPECT_EQ(admin.askedBucket, bucket);
      EXPECT_EQ(reference.id.low, 41u);
      EXPECT_EQ(reference.classId.version, 2);
      // A record of an older version is handed out converted.
      ZrRecordHeader header;
      buffer->SetPos(0);
      buffer->ReadHeader(header);
      EXPECT_EQ(header.classVersion, 2) << c.name;
      resource.UngetObjectBuffer(buffer);
    }
    EXPECT_EQ(buffer, nullptr) << c.name;
  }
  EXPECT_EQ(resource.Find(ZrObjId(0, 41, 0)), nullptr);  // every buffer given back
}

}  // namespace
