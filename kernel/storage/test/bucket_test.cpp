// The local bucket's index list over a class of a dictionary held in
// memory: the names and open contexts it gives the index service for the
// all-set and member indexes, the service it acquires and releases, the
// entries it makes from the class's index descriptions, and the lookups
// by number, by service-side name and for the class description.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dictfixture.h"
#include "zradminl.h"
#include "zrbuckl.h"
#include "zridxdesc.h"
#include "zridxserv.h"
#include "zridxservlist.h"
#include "zridxstub.h"
#include "zrindexmp.h"
#include "zrconfig.h"
#include "zrloadmod.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrroot.h"

namespace {

// The built-in service, noting every open and create with its context;
// `answer` is the result of the next open or create.
class NotingService : public ZrStubIndexService {
 public:
  NotingService() : ZrStubIndexService(ZR_STUB_MODE_STUB) {}
  struct Call {
    std::string what, name;
    uint16_t dataLength, cacheCount;
  };
  // Opens and creates share Note, so the call list keeps their true order; tests of the fallback
  // from open to create rely on that.
  int OpenIndex(const ZrString& name, ZrIndexOpenContext* context, ZrIndexSpec*& spec) override {
    return Note("open", name, context, spec);
  }
  int CreateIndex(const ZrString& name, ZrIndexOpenContext* context, ZrIndexSpec*& spec) override {
    return Note("create", name, context, spec);
  }
  // A maximum of 0 stands for a service that cannot tell its key length and gives -5105. Otherwise
  // the status object is newly allocated and not kept here, so it passes to the caller.
  int GetStatus(const ZrIndexSpec*, unsigned short kind, ZrIndexStatus*& status, ZrIndexStatusRequest*) const override {
    status = nullptr;
    if (maximum == 0 || kind != ZR_INDEX_STATUS_KEY_LAYOUT) return -5105;
    auto* layout = new ZrIndexKeyStatus(kind);
    layout->maxKeyLength = maximum;
    status = layout;
    return 0;
  }
  std::vector<Call> calls;
  int answer = 0;
  std::vector<int> queue;  // answers taken before `answer`, first to last
  // Makes a failing open leave an index spec behind as well, to test that the bucket disposes of
  // it and still reports the failure.
  bool specOnFailure = false;
  uint16_t maximum = 0;

 private:
  int Note(const char* what, const ZrString& name, ZrIndexOpenContext* context, ZrIndexSpec*& spec) {
    calls.push_back({what, name.StrGet(), context->dataLength, context->cacheCount});
    spec = nullptr;
    spec = new ZrStubIndexSpec(this);
    // The single answer is used up by this call even when the queue supplies the result. With
    // answer -2020 and an empty queue, the open fails and the create that follows gets 0.
    int result = answer;
    answer = 0;
    if (!queue.empty()) {
      result = queue.front();
      queue.erase(queue.begin());
    }
    // A failed call normally hands back no spec, so the one made above is deleted unless the test
    // asked for it to stay.
    if (result != 0 && !specOnFailure) {
      delete spec;
      spec = nullptr;
    }
    return result;
  }
};

// An administration object handing out the test's service, noting what
// it acquires ("+name", loaded here) and releases ("-name").
class ServiceAdmin : public ZrLocalAdmin {
 public:
  ServiceAdmin(ZrBase* base, NotingService* service) : ZrLocalAdmin(base, 0), service_(service) {}
  int AcquireIndexService(const ZrString& name, unsigned short, ZrIndexService*& service,
                          unsigned short& loaded) override {
    log.push_back(std::string("+") + name.StrGet());
    // A database whose index service cannot be had: no service, answer 0.
    service = missing ? nullptr : service_;
    loaded = missing ? 0 : 1;
    return 0;
  }
  int ReleaseIndexService(const ZrString& name) override {
    log.push_back(std::string("-") + name.StrGet());
    return 0;
  }
  // Replaces the whole flag word. The all-set test uses bit 1, under which the index name changes
  // from "ZrObjId" to one made of class number and class name.
  void SetFlagWord(uint16_t flags) { flags_ = flags; }
  std::vector<std::string> log;
  bool missing = false;

 private:
  NotingService* service_;
};

// Opens up the state of the base that the bucket and the administration object read: whether it is
// a dictionary, which administration object it has and its running mode.
class BucketDict : public TestDict {
 public:
  BucketDict() { logicalName_ = "people"; }
  void SetAdmin(ZrAdmin* admin) { admin_ = admin; }
  unsigned short IsDictionary() override { return dictionary; }
  void SetRunning(unsigned short mode) { runningMode_ = mode; }
  unsigned short dictionary = 0;
};

class BucketTest : public ::testing::Test {
 protected:
  BucketTest() {
    dict_.SetAdmin(admin_);
    person_ = Class("Person", 123);
  }
  ~BucketTest() override {
    for (ZrIdxMemberEntry* entry : entries_) delete entry;
  }
  // The class has to be added first, because its handle is then looked up by the same class id and
  // given back to it.
  ZrMetaPersClass* Class(const char* name, uint32_t number) {
    ZrMetaPersClass* cls = dict_.Add<ZrMetaPersClass>(name, ZrClassId(number, 0));
    ZrMetaTypeHandle* handle = nullptr;
    dict_.GetHandle(handle, ZrClassId(number, 0));
    cls->SetOwnHandle(handle);
    return cls;
  }
  // An index description named `index` in `service` and its member path
  // with logical number `number`.
  void AddIndex(ZrMetaPersClass* cls, const char* index, int16_t number, const char* service = "",
                bool unique = false) {
    // First half, the index description: the ZrIndexDesc hung on the class holds a ZrIdxDesc,
    // which holds the key entry for the member "name". The bucket makes its list entries from
    // these, with the service name and the unique mark.
    auto* key = new ZrIdxMemberEntry(cls->GetBase(), nullptr, ZrNoSurrTuple);
    key->SetMemberName(ZrString("name"));
    if (unique) key->SetUnique();
    auto* definition = new ZrIdxDesc(cls->GetBase(), nullptr, ZrNoSurrTuple);
    definition->SetClassName(cls->GetName());
    definition->SetIndexName(ZrString(index));
    definition->SetServiceName(ZrString(service));
    definition->AppendIdxEntry(key);
    auto* desc = new ZrIndexDesc(cls->GetBase(), nullptr, ZrNoSurrTuple);
    desc->SetIndexName(ZrString(index));
    desc->SetDesc(definition);
    cls->AppendIdxDesc(desc);
    // Second half, the member path that carries the logical number. It is tied to the description
    // just by having the same index name, so both halves must be given the same one; GetIndexMP
    // finds the path by number or by name.
    auto* pathEntry = new ZrIdxMemberEntry;
    pathEntry->SetIndexName(ZrString(index));
    pathEntry->SetServiceName(ZrString(service));
    entries_.push_back(pathEntry);
    auto* path = new ZrIndexTypeMP(cls, nullptr, 0);
    path->SetIdxEntry(pathEntry);
    path->SetLogicalIndexNumber(number);
    cls->InsertIndexMP(path);
  }

  std::vector<ZrIdxMemberEntry*> entries_;  // freed after the dictionary
  BucketDict dict_;
  NotingService service_;
  ServiceAdmin* admin_ = new ServiceAdmin(&dict_, &service_);  // the base deletes it
  ZrMetaPersClass* person_;
};

}  // namespace

TEST_F(BucketTest, IndexFileNameIsTheRegistrationName) {
  struct Case {
    unsigned short dictionary;
    const char* name;
  } cases[] = {{0, "00123.idx"}, {1, "_00123.idx"}};
  for (const Case& c : cases) {
    dict_.dictionary = c.dictionary;
    ZrLocalBucket bucket(person_, &dict_);
    ZrString name;
    bucket.GetName1(name);
    EXPECT_STREQ(name.StrGet(), c.name);
    EXPECT_EQ(bucket.GetKind(), 0xAA40);
  }
}

// The all-set opens with data length 4 in each row. The cache count is 50 for Person and 200 for
// class number 1, and flag bit 1 replaces the common name "ZrObjId" with "_00123_Person".
TEST_F(BucketTest, AllSetOpensWithItsNameDataLengthAndCache) {
  struct Case {
    const char* cls;
    uint32_t number;
    uint16_t flags;
    unsigned short create;
    const char* what;
    const char* name;
    uint16_t cache;
  } cases[] = {
      {"Person", 123, 0, 0, "open", "ZrObjId", 50},
      {"Person", 123, 0, 1, "create", "ZrObjId", 50},
      {"ZrObject", 1, 0, 0, "open", "ZrObjId", 200},
      {"Person", 123, 1, 0, "open", "_00123_Person", 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.calls.clear();
    admin_->SetFlagWord(c.flags);
    // The fixture has already added Person to the dictionary, so only the other class is added
    // here.
    ZrMetaPersClass* cls = c.number == 123 ? person_ : Class(c.cls, c.number);
    ZrLocalBucket bucket(cls, &dict_);
    ASSERT_EQ(bucket.OpenIndexFile(c.create), 0);
    ASSERT_EQ(service_.calls.size(), 1u);
    EXPECT_EQ(service_.calls[0].what, c.what);
    EXPECT_EQ(service_.calls[0].name, c.name);
    EXPECT_EQ(service_.calls[0].dataLength, 4);
    EXPECT_EQ(service_.calls[0].cacheCount, c.cache);
    ZrBkIdxSpecEntry* entry = bucket.GetIdxSpec(0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetIndexNumber(), 0);
    ASSERT_NE(entry->GetIndexSpec(), nullptr);
    // The all-set goes by two numbers: its list entry says 0, the index spec behind it -2, seen as
    // 65534 in the unsigned type. Lookups accept either and must give the same entry.
    EXPECT_EQ(entry->GetIndexSpec()->GetIndexNumber(), static_cast<uint16_t>(-2));
    EXPECT_EQ(bucket.GetIdxSpec(-2), entry);
    EXPECT_EQ(bucket.IsIndexOpened(-2), 1);
    EXPECT_EQ(bucket.CloseIndexes(), 0);
    // Closing keeps the entry in the list and sets its number to -1, which is why the pointer
    // taken before is still usable and a lookup by 0 no longer counts as open.
    EXPECT_EQ(entry->GetIndexNumber(), -1);
    EXPECT_EQ(bucket.IsIndexOpened(0), 0);
  }
}

TEST_F(BucketTest, ServiceStaysAcquiredAfterASuccessfulOpenAndGoesBackOnce) {
  ZrLocalBucket bucket(person_, &dict_);
  ASSERT_EQ(bucket.OpenIndexFile(0), 0);
  EXPECT_EQ(admin_->log, std::vector<std::string>({"+MIM-Index-Service"}));
  EXPECT_EQ(bucket.CloseIndexTree(), 0);
  // The service goes back once over the three closes: the log ends with a single "-" entry, so the
  // second CloseIndexFile has nothing left to release.
  EXPECT_EQ(bucket.CloseIndexFile(), 0);
  EXPECT_EQ(bucket.CloseIndexFile(), 0);
  EXPECT_EQ(admin_->log, std::vector<std::string>({"+MIM-Index-Service", "-MIM-Index-Service"}));
}

// A log of two entries means the service was acquired and given back within the failed open. After
// -2020 just the acquire is there, as a create is expected to follow and needs the service. The
// rows also show codes being mapped: -305 comes out as -2032 and -332 as -2039.
TEST_F(BucketTest, FailedAllSetOpenGivesTheServiceBackAtOnce) {
  struct Case {
    int answer;
    bool specOnFailure;
    int result;
    size_t logSize;
  } cases[] = {
      {-2031, false, -2031, 2},
      {-2031, true, -2031, 2},  // the open-index handle of the failed open is closed, the failure stays
      {-305, false, -2032, 2},         // initial error mapping
      {-332, false, -2039, 2},
      {-2020, false, -2020, 1},        // kept for the retry with creation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    admin_->log.clear();
    service_.answer = c.answer;
    service_.specOnFailure = c.specOnFailure;
    ZrLocalBucket bucket(person_, &dict_);
    EXPECT_EQ(bucket.OpenIndexFile(0), c.result);
    EXPECT_EQ(admin_->log.size(), c.logSize);
    if (c.logSize == 2) {
      EXPECT_EQ(admin_->log[1], "-MIM-Index-Service");
    }
    // The list still has its all-set element after the failure, but without a spec, and the lookup
    // by number does not return it. Code that walks the list must expect a null spec.
    EXPECT_EQ(bucket.IndexList().Element(0)->GetIndexSpec(), nullptr);
    EXPECT_EQ(bucket.GetIdxSpec(0), nullptr);
  }
}

TEST_F(BucketTest, ClassWithoutExtentHasNoAllSetAndTouchesNoService) {
  // Attribute bit 0x4 marks a class without an extent. Its list stays empty, and opening with
  // create reports success without a service being asked for.
  person_->SetClassAttributes(0x4);
  ZrLocalBucket bucket(person_, &dict_);
  EXPECT_EQ(bucket.IndexList().GetNum(), 0u);
  EXPECT_EQ(bucket.OpenIndexFile(1), 0);
  EXPECT_TRUE(admin_->log.empty());
  EXPECT_TRUE(service_.calls.empty());
  EXPECT_EQ(bucket.CloseIndexFile(), 0);
  EXPECT_TRUE(admin_->log.empty());
}

// Element 0 is the all-set, with an empty name and unique; the described indexes follow in the
// order they were added. The default service's name is stored as empty, so "byName" given with it
// looks the same as "byAge" given without one.
TEST_F(BucketTest, EntriesFromIndexDescriptionsKeepAnEmptyDefaultService) {
  AddIndex(person_, "byName", 1, "MIM-Index-Service", true);
  AddIndex(person_, "byText", 2, "FullText");
  AddIndex(person_, "byAge", 3, "");
  ZrLocalBucket bucket(person_, &dict_);
  ASSERT_EQ(bucket.IndexList().GetNum(), 4u);
  struct Case {
    const char* name;
    const char* service;
    uint32_t unique;
  } cases[] = {{"", "", 1}, {"byName", "", 1}, {"byText", "FullText", 0}, {"byAge", "", 0}};
  for (uint32_t i = 0; i < 4; ++i) {
    ZrDBIdxDescEntry* d = bucket.IndexList().Element(i)->GetDescription();
    EXPECT_EQ(d->GetClassNumber(), 123u);
    // An unset string may come back as null, which EXPECT_STREQ holds to differ from "", so null
    // is turned into "" first.
    EXPECT_STREQ(d->GetIndexName().StrGet() ? d->GetIndexName().StrGet() : "", cases[i].name);
    EXPECT_STREQ(d->GetServiceName().StrGet() ? d->GetServiceName().StrGet() : "", cases[i].service);
    EXPECT_EQ(d->GetUnique(), cases[i].unique);
    EXPECT_EQ(bucket.IndexList().Element(i)->GetFlags() & 0x1, 1);  // no database list: owned
  }
}

TEST_F(BucketTest, MemberIndexOpensAndCreatesUnderTheClassNumberPrefix) {
  AddIndex(person_, "byName", 1);
  ZrLocalBucket bucket(person_, &dict_);
  ZrIndexMP* path = nullptr;
  ASSERT_EQ(bucket.GetIndexMP(path, 1, 0), 0);
  int16_t number = 1;
  ASSERT_EQ(bucket.OpenMemberIndex(ZrString("byName"), ZrString(""), path, number, 1), 0);
  ASSERT_EQ(service_.calls.size(), 1u);
  EXPECT_EQ(service_.calls[0].what, "create");
  EXPECT_EQ(service_.calls[0].name, "00123_byName");
  // A create passes data length 14, while the open on demand further down passes 0 for the same
  // index; the cache count is 100 both times.
  EXPECT_EQ(service_.calls[0].dataLength, 14);
  EXPECT_EQ(service_.calls[0].cacheCount, 100);
  EXPECT_EQ(bucket.GetIdxSpec(1)->GetIndexNumber(), 1);
  EXPECT_EQ(bucket.CloseIndexTree(), 0);

  // Opening on demand through the list.
  service_.calls.clear();
  ZrBkIdxSpecEntry* entry = nullptr;
  int error = 0;
  // The third argument asks for the index to be opened if it is not open yet; the service side
  // then sees the same prefixed name as in the create.
  EXPECT_NE(bucket.GetIdxSpecs(1, entry, 1, error), nullptr);
  EXPECT_EQ(error, 0);
  ASSERT_EQ(service_.calls.size(), 1u);
  EXPECT_EQ(service_.calls[0].what, "open");
  EXPECT_EQ(service_.calls[0].name, "00123_byName");
  EXPECT_EQ(service_.calls[0].dataLength, 0);
  EXPECT_EQ(service_.calls[0].cacheCount, 100);
  EXPECT_EQ(bucket.CloseIndexTree(), 0);
}

// An index whose state is not kOk turns the failures -2032 and -2020 into -5132. The same -2032 in
// state kOk stays as it is, and so does -2031 in state kUpdate, so both code and state decide.
TEST_F(BucketTest, FailedCreationOfAnIndexNotInStateOkIsIncomplete) {
  struct Case {
    int answer;
    uint32_t state;
    int result;
  } cases[] = {
      {-2032, ZrDBIdxDescEntry::kUpdate, -5132},
      {-2020, ZrDBIdxDescEntry::kConstructing, -5132},
      {-2032, ZrDBIdxDescEntry::kOk, -2032},
      {-2031, ZrDBIdxDescEntry::kUpdate, -2031},
  };
  AddIndex(person_, "byName", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ZrLocalBucket bucket(person_, &dict_);
    bucket.GetIdxSpec(1);
    uint32_t position = 0;
    ZrBkIdxSpecEntry* entry = bucket.IndexList().Find(ZrString("byName"), position);
    ASSERT_NE(entry, nullptr);
    // The state is set on this bucket's own entry. Each row builds a new bucket, so a state does
    // not carry over to the next one.
    entry->GetDescription()->SetState(c.state);
    service_.answer = c.answer;
    int16_t number = 1;
    EXPECT_EQ(bucket.OpenMemberIndex(ZrString("byName"), ZrString(""), nullptr, number, 1), c.result);
    EXPECT_EQ(entry->GetIndexSpec(), nullptr);
  }
}

// A disabled index gives success without a call to the service. Result 0 therefore does not
// promise a spec: the all-set's entry is found under number 0, yet its spec is null.
TEST_F(BucketTest, DisabledIndexIsNeverOpened) {
  AddIndex(person_, "byName", 1);
  ZrLocalBucket bucket(person_, &dict_);
  for (uint32_t i = 0; i < bucket.IndexList().GetNum(); ++i)
    bucket.IndexList().Element(i)->GetDescription()->SetState(ZrDBIdxDescEntry::kDisabled);
  EXPECT_EQ(bucket.OpenIndexFile(0), 0);
  int16_t number = 1;
  EXPECT_EQ(bucket.OpenMemberIndex(ZrString("byName"), ZrString(""), nullptr, number, 0), 0);
  EXPECT_TRUE(service_.calls.empty());
  EXPECT_EQ(bucket.GetIdxSpec(0)->GetIndexNumber(), 0);
  EXPECT_EQ(bucket.GetIdxSpec(0)->GetIndexSpec(), nullptr);
}

TEST_F(BucketTest, AllSetIsCreatedOnDemandWhenItDoesNotExist) {
  service_.answer = -2020;
  ZrLocalBucket bucket(person_, &dict_);
  ZrBkIdxSpecEntry* entry = nullptr;
  int error = 0;
  // The one prepared answer, -2020, goes to the open; the create after it gets 0. The caller sees
  // no error from the first attempt.
  ZrIndexSpec* spec = bucket.GetIdxSpecs(-2, entry, 1, error);
  EXPECT_EQ(error, 0);
  ASSERT_NE(spec, nullptr);
  ASSERT_EQ(service_.calls.size(), 2u);
  EXPECT_EQ(service_.calls[0].what, "open");
  EXPECT_EQ(service_.calls[1].what, "create");
  // With the third argument 0 nothing would be opened, so getting the same spec under number 0
  // shows that the index is already open and that 0 and -2 name the same one.
  EXPECT_EQ(bucket.GetIdxSpecs(0, entry, 0, error), spec);
  EXPECT_EQ(bucket.CloseIndexTree(), 0);
  EXPECT_EQ(bucket.CloseIndexFile(), 0);
}

// 254 is the answer while the index is closed, for a number the bucket does not have, and when the
// service cannot tell. Once the service reports 40 the next call returns 40, so the earlier 254
// was not kept.
TEST_F(BucketTest, MaxKeyLengthComesFromTheServiceElse254) {
  ZrLocalBucket bucket(person_, &dict_);
  EXPECT_EQ(bucket.GetMaxKeyLength(0), 254u);
  EXPECT_EQ(bucket.GetMaxKeyLength(7), 254u);
  ASSERT_EQ(bucket.OpenIndexFile(0), 0);
  EXPECT_EQ(bucket.GetMaxKeyLength(0), 254u);
  service_.maximum = 40;
  EXPECT_EQ(bucket.GetMaxKeyLength(0), 40u);
  EXPECT_EQ(bucket.CloseIndexTree(), 0);
}

// The service-side name is the five-digit class number, an underscore and the index name:
// "00123_byName" is looked up as "byName". The service has to match too, so "byText" is not found
// under the default one. Names too short to hold a prefix give -2020.
TEST_F(BucketTest, LogicalIndexIdFromTheServiceSideName) {
  AddIndex(person_, "byName", 1);
  AddIndex(person_, "byText", 4, "FullText");
  ZrLocalBucket bucket(person_, &dict_);
  struct Case {
    const char* name;
    const char* service;
    int result;
    int16_t id;
  } cases[] = {
      {"00123_byName", "", 0, 1},
      {"99999_byName", "", 0, 1},  // the prefix is not compared
      {"00123_byText", "FullText", 0, 4},
      {"00123_byText", "", -2020, -1},
      {"00123_byAge", "", -2020, -1},
      {"abc", "", -2020, -1},
      {"", "", -2020, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at a value no row expects, so a failure has to write -1 and cannot just leave the id
    // alone.
    int16_t id = 77;
    EXPECT_EQ(bucket.GetLogicalIndexId(ZrString(c.name), ZrString(c.service), id), c.result);
    EXPECT_EQ(id, c.id);
  }
}

TEST_F(BucketTest, IndexPathLookupByNumber) {
  AddIndex(person_, "byName", 1);
  ZrLocalBucket bucket(person_, &dict_);
  ZrIndexMP* path = nullptr;
  EXPECT_EQ(bucket.GetIndexMP(path, 1, 0), 0);
  EXPECT_NE(path, nullptr);
  EXPECT_EQ(bucket.GetIndexMP(path, ZrString("byName"), 1), 0);
  // 0 and -2 stand for the all-set, which has no member path, and 5 is not defined. The path found
  // by the calls above must be reset to null, so a caller cannot go on with the old one.
  for (int16_t number : {0, -2, 5}) {
    EXPECT_EQ(bucket.GetIndexMP(path, number, 0), -2020);
    EXPECT_EQ(path, nullptr);
  }
}

TEST_F(BucketTest, ClassDescriptionOfTheBucket) {
  ZrLocalBucket bucket(person_, &dict_);
  ZrMetaPersClass* desc = nullptr;
  EXPECT_EQ(bucket.GetClassDesc(ZrClassId(123, 0), desc, 0), 0);
  EXPECT_EQ(desc, person_);
  EXPECT_EQ(bucket.GetClassDesc(ZrClassId(124, 0), desc, 0), -2092);
  EXPECT_EQ(desc, nullptr);
  // A bucket without a class refuses an id that the dictionary does know: the answer depends on
  // the bucket's own class.
  ZrLocalBucket orphan(nullptr, &dict_);
  EXPECT_EQ(orphan.GetClassDesc(ZrClassId(123, 0), desc, 0), -2092);
}

// Version 5 of class 123 is not in the dictionary. Asked for by version it gives -2092 and a null
// description, even when the caller passed in the description of version 0, so a record is not
// read with the wrong layout.
TEST_F(BucketTest, RecordOfAnUnknownClassVersionGivesAnErrorNotAStop) {
  ZrLocalBucket bucket(person_, &dict_);
  struct Case {
    ZrClassId id;
    unsigned short byVersion;
    bool start;  // with the bucket's description passed in
    int result;
    ZrMetaPersClass* desc;
  } cases[] = {
      {ZrClassId(123, 0), 0, false, 0, person_},
      {ZrClassId(123, 0), 1, true, 0, person_},
      {ZrClassId(123, 5), 1, false, -2092, nullptr},
      {ZrClassId(123, 5), 1, true, -2092, nullptr},
      {ZrClassId(999, 0), 0, false, -2092, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id.version);
    ZrRef ref;
    ref.classId = c.id;
    ZrMetaPersClass* desc = c.start ? person_ : nullptr;
    EXPECT_EQ(bucket.GetClassDesc(ref, desc, c.byVersion), c.result);
    EXPECT_EQ(desc, c.desc);
  }
}

// The base class holds no index list: it calls any index opened and closes with success, while
// looking up and storing give -2999. A derived bucket has to override what it supports.
TEST(Bucket, BaseDefaults) {
  ZrBucket bucket(nullptr);
  EXPECT_EQ(bucket.IsIndexOpened(3), 1);
  EXPECT_EQ(bucket.isVisited(), 0);
  bucket.setVisitedFlag();
  EXPECT_EQ(bucket.isVisited(), 1);
  bucket.clearVisitedFlag();
  EXPECT_EQ(bucket.isVisited(), 0);
  EXPECT_EQ(bucket.Lookup(), -2999);
  EXPECT_EQ(bucket.StoreObject(), -2999);
  EXPECT_EQ(bucket.CloseIndexes(), 0);
}

// A plain open registers the bucket without touching the service; create or running mode 0x2 or
// 0x200 makes it open the all-set. With 0x200 a -2020 leads to a create, and an update also
// creates after -2031. When the last attempt fails, no bucket is registered.
TEST_F(BucketTest, OpenAndUpdateBucketRegisterTheNewBucket) {
  struct Case {
    const char* name;
    bool update;
    unsigned short create;
    unsigned short running;
    std::vector<int> answers;  // of the service's opens and creates in turn
    int result;
    std::vector<std::string> calls;
  } cases[] = {
      {"open without extent work", false, 0, 0, {}, 0, {}},
      {"open creating", false, 1, 0, {}, 0, {"create"}},
      {"open in running mode 0x2", false, 0, 0x2, {}, 0, {"open"}},
      {"open in running mode 0x200, created on -2020", false, 0, 0x200, {-2020}, 0, {"open", "create"}},
      {"open failing", false, 1, 0, {-2031}, -2031, {"create"}},
      {"update", true, 0, 0, {}, 0, {"open"}},
      {"update created on -2031", true, 0, 0, {-2031}, 0, {"open", "create"}},
      {"update created on -305 (-2039 after mapping)", true, 0, 0, {-332}, 0, {"open", "create"}},
      {"update failing", true, 0, 0, {-2031, -2031}, -2031, {"open", "create"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.calls.clear();
    dict_.SetRunning(c.running);
    // The queue serves the open first and the create second: {-2031} fails the open and leaves the
    // create with 0, {-2031, -2031} fails both.
    service_.queue = c.answers;
    int result = c.update ? admin_->UpdateBucket(person_) : admin_->OpenBucket(person_, c.create);
    EXPECT_EQ(result, c.result);
    std::vector<std::string> calls;
    for (const auto& call : service_.calls) calls.push_back(call.what);
    EXPECT_EQ(calls, c.calls);
    ZrBucket* bucket = nullptr;
    admin_->GetZrMgr()->GetBucket(ZrClassId(123, 0), bucket, 0);
    EXPECT_EQ(bucket != nullptr, c.result == 0);
    // A second open of a registered class is success and keeps the first.
    if (bucket != nullptr) {
      EXPECT_EQ(admin_->OpenBucket(person_, 0), 0);
      ZrBucket* again = nullptr;
      admin_->GetZrMgr()->GetBucket(ZrClassId(123, 0), again, 0);
      EXPECT_EQ(again, bucket);
    }
    // Empties the manager for the next row. With the class still registered, that row's open would
    // succeed at once and make none of the calls it expects.
    admin_->GetZrMgr()->CloseBuckets();
  }
}

// A store asks for the all-set at every object; without an index service
// the bucket asks for the service once and answers the failure again until
// a service could have come. Each way one can come makes the next lookup
// ask again, and a service there by then is found and opened.
TEST_F(BucketTest, AnAllSetWithoutItsServiceAsksAgainOnlyAfterAServiceCouldHaveCome) {
  admin_->missing = true;
  ZrLocalBucket bucket(person_, &dict_);
  // One lookup of the all-set that would open it on demand, as a store does. The entry has to come
  // back even when the service is missing and the spec is null.
  auto lookup = [&](int expectedError) {
    ZrBkIdxSpecEntry* entry = nullptr;
    int error = 0;
    ZrIndexSpec* spec = bucket.GetIdxSpecs(0, entry, 1, error);
    EXPECT_EQ(error, expectedError);
    EXPECT_NE(entry, nullptr);  // the all-set's entry all the same
    return spec;
  };
  const std::vector<std::string> once{"+MIM-Index-Service"};
  // Three failing lookups, but one "+" in the log: the second and third repeat the remembered
  // -5103 without asking for the service.
  for (int round = 0; round < 3; ++round) EXPECT_EQ(lookup(-5103), nullptr) << round;
  EXPECT_EQ(admin_->log, once);

  ZrDllManager modules;
  ZrConfig configuration;
  struct Change {
    const char* what;
    std::function<void()> make;
  } changes[] = {
      {"a module registered", [&] { modules.RegisterDll(new ZrLoadableModule(ZrString("zr95nosuchindex"))); }},
      {"a configuration written",
       [&] {
         const ZrString path[] = {"services", "3rdParty", "indexes", "MIM-Index-Service", ""};
         configuration.Set(ZrString("loadModule"), ZrString("index"), path);
       }},
      {"the bucket's index file closed", [&] { bucket.CloseIndexFile(); }},
      {"a service listed by the database",
       [&] { admin_->GetIndexServiceList()->Append(ZrString("other"), nullptr, nullptr); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    change.make();
    admin_->log.clear();  // a close gives its service back
    // The first lookup after the change asks again, the second takes the remembered failure, so
    // the log holds exactly one new "+".
    EXPECT_EQ(lookup(-5103), nullptr);
    EXPECT_EQ(lookup(-5103), nullptr);
    EXPECT_EQ(admin_->log, once);
  }

  // Another process runtime: asked again too.
  admin_->log.clear();
  // The remembered failure belongs to the process runtime it was seen under. The lookup under the
  // new runtime asks, and so does the one after switching back, which makes two entries. The old
  // runtime is put back before the new one is deleted, so the global pointer never names a freed
  // object.
  ZrRoot* previous = ZrBase::ZARN();
  ZrRoot* runtime = new ZrRoot(nullptr);
  ZrBase::ZARN() = runtime;
  EXPECT_EQ(lookup(-5103), nullptr);
  ZrBase::ZARN() = previous;
  delete runtime;
  EXPECT_EQ(lookup(-5103), nullptr);
  EXPECT_EQ(admin_->log, (std::vector<std::string>{"+MIM-Index-Service", "+MIM-Index-Service"}));

  // The service is there once a module is registered: found and opened.
  admin_->missing = false;
  admin_->log.clear();
  // The service being there is not enough, as the bucket still remembers the failure; registering
  // a module is what makes the next lookup ask.
  modules.RegisterDll(new ZrLoadableModule(ZrString("zr95index")));
  ZrIndexSpec* spec = lookup(0);
  ASSERT_NE(spec, nullptr);
  ASSERT_EQ(service_.calls.size(), 1u);
  EXPECT_EQ(service_.calls[0].what, "open");
  EXPECT_EQ(service_.calls[0].name, "ZrObjId");
  // Once opened, the spec comes straight from the list: no second open and no second acquire.
  EXPECT_EQ(lookup(0), spec);
  EXPECT_EQ(admin_->log, once);
  EXPECT_EQ(bucket.CloseIndexTree(), 0);
  EXPECT_EQ(bucket.CloseIndexFile(), 0);
}
