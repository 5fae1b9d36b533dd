// Object indexing through a recording index service: the key image a store
// builds from an object buffer, the index calls a re-store makes only for
// changed keys (single values, arrays by their difference, compound keys
// as a whole, full text by its digest, embedded objects element by element
// or as one array), deletes, failed stores, key lookups from a buffer or a
// key image, the "fulltext" trace, and the hash difference list.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bufresource.h"
#include "configfixture.h"
#include "dictfixture.h"
#include "ownprocess.h"
#include "testconfig.h"
#include "zradminl.h"
#include "zrbuckl.h"
#include "zrbuf.h"
#include "zrhashdiff.h"
#include "zridxdesc.h"
#include "zridxserv.h"
#include "zridxstr.h"
#include "zridxstub.h"
#include "zrkeyext.h"
#include "zrimage.h"
#include "zrindexmp.h"
#include "zrinherit.h"
#include "zrmember.h"
#include "zrmemberpath.h"
#include "zrmemfile.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrtypemgr.h"

namespace {

// An open index the bucket's checks accept.
class ValidSpec : public ZrStubIndexSpec {
 public:
  using ZrStubIndexSpec::ZrStubIndexSpec;
  // The inherited answer is 0, which would make the bucket treat the index as unusable.
  unsigned short IsValid() override { return 1; }
};

// Notes every key insert and delete as "+index" or "-index" with the key
// bytes; `failInsert` is the answer of the next insert, `failAnswer` that
// of the next insert into the index `failOn` (the calls noted before it
// are the first `failedAt`).
class RecordingService : public ZrStubIndexService {
 public:
  RecordingService() : ZrStubIndexService(ZR_STUB_MODE_STUB) {}
  struct Call {
    std::string op;
    std::string key;
    bool operator==(const Call& other) const { return op == other.op && key == other.key; }
  };
  int OpenIndex(const ZrString& name, ZrIndexOpenContext*, ZrIndexSpec*& spec) override {
    opens.push_back(std::string("open ") + name.StrGet());
    if (missing) return -2020;
    return Made(name, spec);
  }
  int CreateIndex(const ZrString& name, ZrIndexOpenContext*, ZrIndexSpec*& spec) override {
    opens.push_back(std::string("create ") + name.StrGet());
    missing = false;
    return Made(name, spec);
  }
  int InsertData(ZrIndexSpec* spec, ZrIndexDataStream* keys, ZrIndexDataStream* data) override {
    lastData = Bytes(data);
    if (failInsert != 0) {
      int answer = failInsert;
      failInsert = 0;
      return answer;
    }
    if (!failOn.empty() && names[spec] == failOn) {
      failOn.clear();
      failedAt = calls.size();
      return failAnswer;
    }
    calls.push_back({"+" + names[spec], Bytes(keys)});
    return 0;
  }
  int DeleteData(ZrIndexSpec* spec, ZrIndexDataStream* keys, ZrIndexDataStream*) override {
    calls.push_back({"-" + names[spec], Bytes(keys)});
    return 0;
  }
  std::vector<Call> calls;
  std::vector<std::string> opens;
  std::string lastData;
  int failInsert = 0;
  std::string failOn;
  int failAnswer = 0;
  size_t failedAt = 0;
  bool missing = false;

 private:
  int Made(const ZrString& name, ZrIndexSpec*& spec) {
    // The handle is made with this service as its own, which also makes its IsOpen answer 1.
    spec = new ValidSpec(this);
    // "00123_byName": the index name after the class number.
    names[spec] = std::string(name.StrGet()).substr(6);
    return 0;
  }
  // Reads only value 0 of the stream. That is enough because a compound key arrives as one value
  // with its components joined. A null stream, a failed Get and an empty value all give "".
  static std::string Bytes(ZrIndexDataStream* stream) {
    void* data = nullptr;
    uint32_t length = 0;
    if (stream == nullptr || stream->Get(data, length, 0) != 0 || data == nullptr) return "";
    return std::string(static_cast<const char*>(data), length);
  }
  // Keyed by the address of the handle, since the calls name an index only by its handle.
  std::map<const ZrIndexSpec*, std::string> names;
};

class ServiceAdmin : public ZrLocalAdmin {
 public:
  // The service is borrowed from the fixture and never deleted here.
  ServiceAdmin(ZrBase* base, RecordingService* service) : ZrLocalAdmin(base, 0), service_(service) {}
  // Gives out the recording service whatever name is asked for, so no module is loaded and every
  // index call of the bucket ends up in one list.
  int AcquireIndexService(const ZrString&, unsigned short, ZrIndexService*& service, unsigned short& loaded) override {
    service = service_;
    loaded = 0;
    return 0;
  }
  // Nothing was taken from a loader, so there is nothing to give back.
  int ReleaseIndexService(const ZrString&) override { return 0; }

 private:
  RecordingService* service_;
};

class IndexDict : public TestDict {
 public:
  IndexDict() { logicalName_ = "people"; }
  // Opens up a member of the base. The base deletes the admin, so it must have been created with
  // new.
  void SetAdmin(ZrAdmin* admin) { admin_ = admin; }
};

// A compare routine that cannot compare anything.
int cannotCompareCalls = 0;
int32_t CannotCompare(unsigned char, uint32_t, const void*, uint32_t, const void*, unsigned short, uint32_t,
                      int& code) {
  ++cannotCompareCalls;
  // The result 0 on its own would look like a match. The caller has to look at the code first to
  // learn that nothing was compared.
  code = 2101;
  return 0;
}

// The values of one Person object.
struct Person {
  std::string name;
  int32_t age;
  std::vector<int32_t> tags;
  std::string text;
  int32_t zip;                // the embedded address
  std::vector<int32_t> zips;  // the set of embedded addresses
};

class IndexingTest : public ::testing::Test {
 protected:
  IndexingTest() {
    dict_.SetAdmin(admin_);
    person_ = dict_.Add<ZrMetaPersClass>("Person", ZrClassId(123, 0), 1);
    ZrMetaTypeHandle* handle = nullptr;
    dict_.GetHandle(handle, ZrClassId(123, 0));
    person_->SetOwnHandle(handle);
    tagSet_ = dict_.Add<ZrMetaTypeSet>("longCSet", ZrClassId(124, 0), 1);
    tagSet_->SetSetType(1);
    tagSet_->SetTypeId(kZrTypeLong);
    name_ = Typed("name", kZrTypeString);
    age_ = Typed("age", kZrTypeLong);
    auto* tags = new ZrContainerMember(&dict_, nullptr, ZrNoSurrTuple);
    tags->SetAccessMethod(ZR_BY_VALUE);
    tags->SetResolvedType(tagSet_->GetOwnHandle());
    tags_ = Prepared(tags, "tags");
    text_ = Typed("text", kZrTypeString);
    address_ = dict_.Add<ZrMetaNonPersClass>("Address", ZrClassId(125, 0), 1);
    zip_ = Typed("zip", kZrTypeLong, address_);
    auto* home = new ZrNonPersClassMember(&dict_, nullptr, ZrNoSurrTuple);
    home->SetAccessMethod(ZR_BY_VALUE);
    home->SetResolvedType(address_->GetOwnHandle());
    home_ = Prepared(home, "home");
    auto* addressSet = dict_.Add<ZrMetaNonPersClassSet>("AddressCSet", ZrClassId(126, 0), 1);
    addressSet->SetSetType(1);
    EXPECT_EQ(addressSet->SetElementDesc(address_), 0);
    auto* homes = new ZrContainerMember(&dict_, nullptr, ZrNoSurrTuple);
    homes->SetAccessMethod(ZR_BY_VALUE);
    homes->SetResolvedType(addressSet->GetOwnHandle());
    homes_ = Prepared(homes, "homes");
    EXPECT_EQ(person_->Prepare(), 0);
    for (const char* index : {"byName", "byAge", "byTag", "byNameAge", "byText", "byZip", "byZips", "byZipSet"})
      AddIndexDesc(index);
    Path<ZrIndexTypeMP>(name_, "byName", 1, 16);
    Path<ZrIndexTypeMP>(age_, "byAge", 2, 0);
    Path<ZrIndexTypeMP>(tags_, "byTag", 3, 0);
    auto* compound = new ZrIndexCompoundMP(person_, nullptr);
    compound->SetIdxEntry(Entry("byNameAge"));
    compound->SetLogicalIndexNumber(4);
    compound->AddSubPath(Component<ZrIndexTypeMP>(compound, name_, 16));
    compound->AddSubPath(Component<ZrIndexTypeMP>(compound, age_, 0));
    person_->InsertIndexMP(compound);
    Path<ZrIndexFulltextMP>(text_, "byText", 5, 0);
    ClassPath(home_, "byZip", 6, 0);
    ClassPath(homes_, "byZips", 7, 0);
    ClassPath(homes_, "byZipSet", 8, ZrIndexClassMP::kAsArray);
    bucket_ = new ZrLocalBucket(person_, &dict_);
    ZrClassId id(123, 0);
    admin_->GetZrMgr()->RegisterBucket(id, bucket_);
    object_.SetObjectId(ZrObjId(0, 77, 0));
    object_.SetMetaTypeHandle(handle);
  }
  ~IndexingTest() override {
    admin_->GetZrMgr()->SetFlags(ZrMgr::kKeepBuckets);
    bucket_->CloseIndexes();
    delete bucket_;
    for (ZrIdxMemberEntry* entry : entries_) delete entry;
  }

  // `member` named `name` and linked, appended to `cls` (Person when
  // null).
  ZrMember* Prepared(ZrMember* member, const char* name, ZrMetaClass* cls = nullptr) {
    member->SetName(ZrString(name));
    member->SetLinkState(ZR_MEMBER_LINKED);
    (cls != nullptr ? cls : person_)->AppendMember(member);
    return member;
  }
  ZrMember* Typed(const char* name, char type, ZrMetaClass* cls = nullptr) {
    auto* member = new ZrTypeMember(&dict_, nullptr, ZrNoSurrTuple);
    member->SetTypeId(type);
    member->SetAccessMethod(ZR_BY_VALUE);
    member->SetNumArrItems(1);
    return Prepared(member, name, cls);
  }
  void AddIndexDesc(const char* index) {
    auto* key = new ZrIdxMemberEntry(&dict_, nullptr, ZrNoSurrTuple);
    auto* definition = new ZrIdxDesc(&dict_, nullptr, ZrNoSurrTuple);
    definition->AppendIdxEntry(key);
    definition->SetClassName(person_->GetName());
    definition->SetIndexName(ZrString(index));
    auto* desc = new ZrIndexDesc(&dict_, nullptr, ZrNoSurrTuple);
    desc->SetIndexName(ZrString(index));
    desc->SetDesc(definition);
    person_->AppendIdxDesc(desc);
  }
  ZrIdxMemberEntry* Entry(const char* index) {
    auto* entry = new ZrIdxMemberEntry;
    entry->SetIndexName(ZrString(index));
    entries_.push_back(entry);
    return entry;
  }
  template <typename T>
  T* Component(ZrIndexMP* parent, ZrMember* member, uint32_t keyLength) {
    auto* path = new T(person_, parent, 0);
    path->SetIdxEntry(parent != nullptr ? parent->GetIdxEntry() : nullptr);
    path->SetLogicalIndexNumber(parent != nullptr ? parent->GetLogicalIndexNumber() : -1);
    EXPECT_EQ(path->Link(person_, member), 0);
    EXPECT_EQ(path->SetKeyLength(keyLength), 0);
    return path;
  }
  template <typename T>
  T* Path(ZrMember* member, const char* index, int16_t number, uint32_t keyLength) {
    auto* path = new T(person_, nullptr, 0);
    path->SetIdxEntry(Entry(index));
    path->SetLogicalIndexNumber(number);
    EXPECT_EQ(path->Link(person_, member), 0);
    EXPECT_EQ(path->SetKeyLength(keyLength), 0);
    person_->InsertIndexMP(path);
    return path;
  }
  // A class path over an address member with the zip inside as sub-path.
  void ClassPath(ZrMember* member, const char* index, int16_t number, uint32_t maintenance) {
    auto* path = new ZrIndexClassMP(person_, nullptr, 0);
    path->SetIdxEntry(Entry(index));
    path->SetLogicalIndexNumber(number);
    path->SetMaintenance(maintenance);
    auto* inner = new ZrIndexTypeMP(address_, path, 0);
    inner->SetIdxEntry(path->GetIdxEntry());
    inner->SetLogicalIndexNumber(number);
    EXPECT_EQ(inner->Link(address_, zip_), 0);
    EXPECT_EQ(inner->SetKeyLength(0), 0);
    EXPECT_EQ(path->AddSubPath(inner), 0);
    EXPECT_EQ(path->Link(person_, member), 0);
    EXPECT_EQ(path->SetKeyLength(4), 0);
    person_->InsertIndexMP(path);
  }
  // Employee (class 127) derives from Person and adds the string member
  // "dept"; not yet prepared.
  ZrMetaPersClass* Employee(ZrMember*& dept, ZrMetaTypeHandle*& handle) {
    auto* employee = dict_.Add<ZrMetaPersClass>("Employee", ZrClassId(127, 0), 1);
    dict_.GetHandle(handle, ZrClassId(127, 0));
    employee->SetOwnHandle(handle);
    ZrMetaTypeHandle* base = nullptr;
    dict_.GetHandle(base, ZrClassId(123, 0));
    auto* inherit = new ZrInherit(&dict_, nullptr, ZrNoSurrTuple);
    inherit->SetBaseName(ZrString("Person"));
    inherit->SetBaseHandle(base);
    employee->AppendInherit(inherit);
    dept = Typed("dept", kZrTypeString, employee);
    return employee;
  }
  uint32_t PositionOf(ZrMember* member, ZrMetaClass* cls = nullptr) {
    if (cls == nullptr) cls = person_;
    for (uint32_t i = 0; i < cls->GetNumMemberParam(); ++i) {
      ZrMemberParam* param = nullptr;
      cls->GetMemberParam(param, static_cast<long>(i), ZrSTART);
      if (param->GetMember() == member) return param->GetPosition();
    }
    return 0;
  }

  // A fresh record of `values` in a buffer of its own, in the layout of
  // `cls` (Person or a class derived from it); `extra` is a string member
  // of its own written as `extraValue`.
  std::unique_ptr<ZrPersClassBuffer> Record(const Person& values, ZrMetaClass* cls = nullptr,
                                            ZrMember* extra = nullptr, const char* extraValue = "") {
    if (cls == nullptr) cls = person_;
    // Each record gets the next number as its id, so two records in one test never share a buffer.
    ZrObjId id(0, ++records_, 0);
    unsigned short exists = 0;
    auto buffer = std::make_unique<ZrPersClassBuffer>(&resource_, id, cls->GetVariableCount(),
                                                      cls->GetFixedTotal(), exists, FLAT);
    {
      // The view lives in an inner block, so it is closed before the finished buffer is handed
      // out.
      ZrClassBuffer view(buffer.get(), cls->GetVariableCount(), cls->GetFixedTotal(), 0);
      ZrString name(values.name.c_str()), text(values.text.c_str());
      view.WriteMemberStart(PositionOf(name_, cls));
      view.Put(&name, kZrTypeString, 1);
      view.WriteMemberStart(PositionOf(age_, cls));
      view.Put(&values.age, kZrTypeLong, 1);
      view.WriteMemberStart(PositionOf(tags_, cls));
      // A container is stored as a count followed by its elements. An empty one is just the count
      // 0, with no elements after it.
      uint32_t count = static_cast<uint32_t>(values.tags.size());
      view.Put(&count, kZrTypeDWord, 1);
      for (int32_t tag : values.tags) view.Put(&tag, kZrTypeLong, 1);
      view.WriteMemberStart(PositionOf(text_, cls));
      view.Put(&text, kZrTypeString, 1);
      view.WriteMemberStart(PositionOf(home_, cls));
      // An embedded object is a small record of its own inside the member.
      WriteAddress(&view, values.zip);
      view.WriteMemberStart(PositionOf(homes_, cls));
      count = static_cast<uint32_t>(values.zips.size());
      view.Put(&count, kZrTypeDWord, 1);
      for (int32_t zip : values.zips) WriteAddress(&view, zip);
      if (extra != nullptr) {
        ZrString more(extraValue);
        view.WriteMemberStart(PositionOf(extra, cls));
        view.Put(&more, kZrTypeString, 1);
      }
      view.WriteEnd();
    }
    return buffer;
  }
  // Writes at the current position of the outer buffer. The caller must have started the member
  // first and, for a set, written the count.
  void WriteAddress(ZrBuffer* at, int32_t zip) {
    ZrClassBuffer address(at, address_->GetVariableCount(), address_->GetFixedTotal(), 0);
    address.WriteMemberStart(PositionOf(zip_, address_));
    address.Put(&zip, kZrTypeLong, 1);
    address.WriteEnd();
  }
  int Store(const Person& values) {
    // Clears the list so that it holds the index calls of this store alone. The list of opens is
    // kept, since an index is opened only once.
    service_.calls.clear();
    auto buffer = Record(values);
    // The buffer is new each time and gone on return. What ties one store to the next is the key
    // image kept by object_, against which the new keys are compared.
    return bucket_->IndexBuffer(&resource_, nullptr, buffer.get(), &object_);
  }

  // The keys as the type manager writes them in the plain index form.
  std::string LongKey(int32_t value) {
    unsigned char key[4] = {};
    // The type manager writes the expected key too, so the tests do not spell out the byte order
    // of the stored form.
    types_.Translate(kZrTypeLong, key, ZR_KEY_FORM_PLAIN, 4, &value, kZrFormatInMemory, 4, 1);
    return std::string(reinterpret_cast<char*>(key), 4);
  }
  std::string NameKey(const char* value) {
    unsigned char key[16] = {};
    ZrString text(value);
    types_.Translate(kZrTypeString, key, ZR_KEY_FORM_PLAIN, 16, &text, kZrFormatInMemory,
                     types_.MemLenGet(kZrTypeString, 1), 1);
    // All 16 bytes are compared, including what follows a short name such as "Ann".
    return std::string(reinterpret_cast<char*>(key), 16);
  }
  std::vector<RecordingService::Call> Calls(const char* index) {
    std::vector<RecordingService::Call> found;
    // Drops the sign and compares the whole remaining name, so "byZip" does not also pick up
    // "byZips" and "byZipSet".
    for (const auto& call : service_.calls)
      if (call.op.substr(1) == index) found.push_back(call);
    return found;
  }

  ZrTypeMgr types_{5};
  IndexDict dict_;
  RecordingService service_;
  ServiceAdmin* admin_ = new ServiceAdmin(&dict_, &service_);  // the base deletes it
  BufResource resource_{&dict_};
  ZrMetaPersClass* person_;
  ZrMetaTypeSet* tagSet_;
  ZrMember* name_;
  ZrMember* age_;
  ZrMember* tags_;
  ZrMember* text_;
  ZrMetaNonPersClass* address_;
  ZrMember* zip_;
  ZrMember* home_;
  ZrMember* homes_;
  ZrLocalBucket* bucket_;
  ZrObject object_;
  std::vector<ZrIdxMemberEntry*> entries_;
  // Counts the records made so far and supplies their ids.
  uint32_t records_ = 0;
};

// The starting point of nearly every test: each change below is a difference from these values,
// with two tags and two addresses in the sets.
const Person kAnn{"Ann", 30, {1, 2}, "red apple", 1000, {2000, 3000}};

}  // namespace

TEST_F(IndexingTest, FirstStoreInsertsEveryKeyAndKeepsTheKeyImage) {
  ASSERT_EQ(Store(kAnn), 0);
  using Call = RecordingService::Call;
  // Eleven inserts from eight paths: the tags and both paths over the set of addresses give two
  // each. The full text goes to the service in full, while the key image keeps only its digest.
  const std::vector<Call> expected = {
      {"+byName", NameKey("Ann")},         {"+byAge", LongKey(30)},
      {"+byTag", LongKey(1)},              {"+byTag", LongKey(2)},
      {"+byNameAge", NameKey("Ann") + LongKey(30)}, {"+byText", "red apple"},
      {"+byZip", LongKey(1000)},           {"+byZips", LongKey(2000)},
      {"+byZips", LongKey(3000)},          {"+byZipSet", LongKey(2000)},
      {"+byZipSet", LongKey(3000)},
  };
  EXPECT_EQ(service_.calls, expected);
  // The data of every key is the object's stored reference.
  ZrSecRef ref;
  ref.Init(&types_, ZrRef(ZrObjId(0, 77, 0), 0, ZrClassId(123, 0)));
  // The stored form of the reference is 14 bytes long. It names object 77 and class 123.
  EXPECT_EQ(service_.lastData, std::string(reinterpret_cast<const char*>(ref.GetImage()), 14));
  EXPECT_NE(object_.GetIndexFlags() & ZrObject::kIndexesChanged, 0u);
  EXPECT_NE(object_.GetIndexFlags() & ZrObject::kHasKeyImage, 0u);
  // One part per path in path-set order: 16 + 4 + (4 + 2 x 4) + (16 + 4) + 8,
  // then 4 for the address and (4 + 2 x 4) twice for the set of them.
  ASSERT_NE(object_.GetKeyImage(), nullptr);
  EXPECT_EQ(object_.GetKeyImage()->GetSize(), 16 + 4 + 12 + 20 + 8 + 4 + 12 + 12);
  // Every index was opened by its service-side name.
  EXPECT_EQ(service_.opens.size(), 8u);
  EXPECT_EQ(service_.opens[0], "open 00123_byName");
}

// A store of an object without an old key image, whose keys go in
// through the thread's scratch image and no object: the calls and data of
// a first store of an object with that identifier, store after store (a
// longer image, then shorter ones, each gives its own keys and nothing of
// an earlier one's).
TEST_F(IndexingTest, KeysOfAStoreWithoutAKeyImageAreThoseOfAFirstStore) {
  const Person kLong{"Christopher", 52, {4, 5, 6, 7, 8}, "a long green pear", 1500, {2500, 3500, 4500}};
  const Person kBob{"Bob", 41, {7}, "blue", 1200, {}};
  const ZrObjId id(0, 77, 0);
  for (const Person* values : {&kAnn, &kLong, &kBob, &kAnn}) {
    SCOPED_TRACE(values->name);
    ZrObject first;
    first.SetObjectId(id);
    auto buffer = Record(*values);
    service_.calls.clear();
    ASSERT_EQ(bucket_->IndexBuffer(&resource_, nullptr, buffer.get(), &first), 0);
    const auto expected = service_.calls;
    const std::string expectedData = service_.lastData;
    ASSERT_FALSE(expected.empty());
    buffer = Record(*values);
    service_.calls.clear();
    service_.lastData.clear();
    ASSERT_EQ(bucket_->InsertBufferKeys(&resource_, nullptr, buffer.get(), id), 0);
    EXPECT_EQ(service_.calls, expected);
    EXPECT_EQ(service_.lastData, expectedData);
  }
}

TEST_F(IndexingTest, UnchangedRestoreMakesNoIndexCall) {
  ASSERT_EQ(Store(kAnn), 0);
  // A store only sets this flag and never clears it, so without this line the check below would
  // see the flag of the first store.
  object_.ClearIndexFlags(ZrObject::kIndexesChanged);
  // Only the address is kept for a comparison. The file itself is replaced by the second store and
  // must not be read afterwards.
  MemFile* first = object_.GetKeyImage();
  ASSERT_EQ(Store(kAnn), 0);
  EXPECT_TRUE(service_.calls.empty());
  EXPECT_EQ(object_.GetIndexFlags() & ZrObject::kIndexesChanged, 0u);
  EXPECT_NE(object_.GetKeyImage(), first);  // replaced by the new image
}

TEST_F(IndexingTest, ChangedKeysAreDeletedAndInserted) {
  using Call = RecordingService::Call;
  struct Case {
    const char* what;
    Person after;
    const char* index;
    std::vector<Call> calls;
  };
  // The two paths over addresses show the difference best. From 2000, 3000 to 3000, 4000, 5000,
  // element by element means 2000 becomes 3000, 3000 becomes 4000 and 5000 is added: five calls.
  // As one array, 3000 is on both sides, so 2000 goes and 4000 and 5000 come: three calls. Changed
  // full text is inserted without a delete before it.
  const Case cases[] = {
      {"array [a, b] to [b, c]", {"Ann", 30, {2, 3}, "red apple", 1000, {2000, 3000}}, "byTag",
       {{"-byTag", LongKey(1)}, {"+byTag", LongKey(3)}}},
      {"array emptied", {"Ann", 30, {}, "red apple", 1000, {2000, 3000}}, "byTag", {{"-byTag", LongKey(1)}, {"-byTag", LongKey(2)}}},
      {"array reordered", {"Ann", 30, {2, 1}, "red apple", 1000, {2000, 3000}}, "byTag", {}},
      {"single value", {"Ann", 31, {1, 2}, "red apple", 1000, {2000, 3000}}, "byAge", {{"-byAge", LongKey(30)}, {"+byAge", LongKey(31)}}},
      {"second component of a compound", {"Ann", 31, {1, 2}, "red apple", 1000, {2000, 3000}}, "byNameAge",
       {{"-byNameAge", NameKey("Ann") + LongKey(30)}, {"+byNameAge", NameKey("Ann") + LongKey(31)}}},
      {"first component of a compound", {"Bob", 30, {1, 2}, "red apple", 1000, {2000, 3000}}, "byNameAge",
       {{"-byNameAge", NameKey("Ann") + LongKey(30)}, {"+byNameAge", NameKey("Bob") + LongKey(30)}}},
      {"full text replaced", {"Ann", 30, {1, 2}, "green pear", 1000, {2000, 3000}}, "byText",
       {{"+byText", "green pear"}}},
      {"embedded object", {"Ann", 30, {1, 2}, "red apple", 1001, {2000, 3000}}, "byZip",
       {{"-byZip", LongKey(1000)}, {"+byZip", LongKey(1001)}}},
      {"embedded objects element by element", {"Ann", 30, {1, 2}, "red apple", 1000, {3000, 4000, 5000}}, "byZips",
       {{"-byZips", LongKey(2000)}, {"+byZips", LongKey(3000)}, {"-byZips", LongKey(3000)},
        {"+byZips", LongKey(4000)}, {"+byZips", LongKey(5000)}}},
      {"embedded objects shrunk", {"Ann", 30, {1, 2}, "red apple", 1000, {2000}}, "byZips",
       {{"-byZips", LongKey(3000)}}},
      {"embedded objects as one array", {"Ann", 30, {1, 2}, "red apple", 1000, {3000, 4000, 5000}}, "byZipSet",
       {{"-byZipSet", LongKey(2000)}, {"+byZipSet", LongKey(4000)}, {"+byZipSet", LongKey(5000)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a key image the next store counts as a first one and inserts every key, so no case
    // depends on the one before it.
    object_.SetKeyImage(nullptr);
    ASSERT_EQ(Store(kAnn), 0);
    object_.ClearIndexFlags(ZrObject::kIndexesChanged);
    ASSERT_EQ(Store(c.after), 0);
    // Only the index of the case is compared, because one change may touch several: a new age
    // changes both "byAge" and "byNameAge".
    EXPECT_EQ(Calls(c.index), c.calls);
    // The flag covers all indexes of the object. The reordered array leaves it clear, which shows
    // that no other index was touched either.
    EXPECT_EQ((object_.GetIndexFlags() & ZrObject::kIndexesChanged) != 0, !c.calls.empty());
  }
}

// Employee derives from Person and adds a string member of its own, so
// its records lay the inherited members out differently. The paths it takes
// over from Person walk Employee's records and keep Person's bucket as the
// owner of their indexes: the keys of an Employee go into Person's indexes
// with the Employee's reference, and a re-store changes only what changed.
TEST_F(IndexingTest, PathsTakenOverFromTheBaseIndexTheInheritedMembersOfDerivedObjects) {
  ZrMember* dept = nullptr;
  ZrMetaTypeHandle* handle = nullptr;
  ZrMetaPersClass* employee = Employee(dept, handle);
  ASSERT_EQ(employee->Prepare(), 0);
  ASSERT_EQ(employee->GetNumIndexMPs(), person_->GetNumIndexMPs());
  ASSERT_NE(employee->GetVariableCount(), person_->GetVariableCount());
  ZrLocalBucket* bucket = new ZrLocalBucket(employee, &dict_);
  ZrClassId id(127, 0);
  admin_->GetZrMgr()->RegisterBucket(id, bucket);
  ZrObject clerk;
  clerk.SetObjectId(ZrObjId(0, 88, 0));
  clerk.SetMetaTypeHandle(handle);

  using Call = RecordingService::Call;
  service_.calls.clear();
  auto first = Record(kAnn, employee, dept, "sales");
  ASSERT_EQ(bucket->IndexBuffer(&resource_, employee, first.get(), &clerk), 0);
  const std::vector<Call> inserted = {
      {"+byName", NameKey("Ann")},         {"+byAge", LongKey(30)},
      {"+byTag", LongKey(1)},              {"+byTag", LongKey(2)},
      {"+byNameAge", NameKey("Ann") + LongKey(30)}, {"+byText", "red apple"},
      {"+byZip", LongKey(1000)},           {"+byZips", LongKey(2000)},
      {"+byZips", LongKey(3000)},          {"+byZipSet", LongKey(2000)},
      {"+byZipSet", LongKey(3000)},
  };
  EXPECT_EQ(service_.calls, inserted);
  // Person's indexes ("00123_..."), the data naming the Employee.
  for (const std::string& open : service_.opens) EXPECT_EQ(open.substr(0, 11), "open 00123_") << open;
  ZrSecRef ref;
  ref.Init(&types_, ZrRef(ZrObjId(0, 88, 0), 0, ZrClassId(127, 0)));
  EXPECT_EQ(service_.lastData, std::string(reinterpret_cast<const char*>(ref.GetImage()), 14));
  ZrIndexMP* path = nullptr;
  ASSERT_EQ(employee->GetIndexMP(path, 0), 0);
  EXPECT_EQ(path->GetClass(), employee);
  EXPECT_EQ(path->GetOwningClass(), person_);

  service_.calls.clear();
  Person older = kAnn;
  older.age = 31;
  older.tags = {2, 3};
  auto second = Record(older, employee, dept, "audit");
  ASSERT_EQ(bucket->IndexBuffer(&resource_, employee, second.get(), &clerk), 0);
  const std::vector<Call> updated = {
      {"-byAge", LongKey(30)},  {"+byAge", LongKey(31)},
      {"-byTag", LongKey(1)},   {"+byTag", LongKey(3)},
      {"-byNameAge", NameKey("Ann") + LongKey(30)}, {"+byNameAge", NameKey("Ann") + LongKey(31)},
  };
  EXPECT_EQ(service_.calls, updated);

  // The key of one index read back from the Employee's key image and from
  // its record.
  unsigned char key[16] = {};
  uint32_t length = sizeof(key);
  ASSERT_EQ(bucket->IndexObject(&resource_, employee, 2, 123, length, key, nullptr, &clerk), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), length), LongKey(31));
  length = sizeof(key);
  ASSERT_EQ(bucket->IndexObject(&resource_, employee, 2, 123, length, key, second.get(), nullptr), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(key), length), LongKey(31));

  service_.calls.clear();
  ASSERT_EQ(bucket->IndexStoredObject(&resource_, employee, &clerk), 0);
  EXPECT_EQ(service_.calls.size(), 11u);
  admin_->GetZrMgr()->SetFlags(ZrMgr::kKeepBuckets);
  bucket->CloseIndexes();
  delete bucket;
}

// The paths Employee takes over from Person walk Employee's records once
// its first object is indexed, but their indexes stay Person's: Employee's
// bucket maps none of Person's index names to a number nor finds their
// paths from the root, before that first object as after it, while
// Person's bucket does both for its own.
TEST_F(IndexingTest, ADerivedBucketMapsNoIndexNameOfItsBase) {
  ZrMember* dept = nullptr;
  ZrMetaTypeHandle* handle = nullptr;
  ZrMetaPersClass* employee = Employee(dept, handle);
  ASSERT_EQ(employee->Prepare(), 0);
  ZrLocalBucket* bucket = new ZrLocalBucket(employee, &dict_);
  ZrClassId id(127, 0);
  admin_->GetZrMgr()->RegisterBucket(id, bucket);
  ZrObject clerk;
  clerk.SetObjectId(ZrObjId(0, 88, 0));
  clerk.SetMetaTypeHandle(handle);
  struct Case {
    const char* name;
    bool derived;
    int result;
    int16_t id;
  } cases[] = {
      {"00127_byName", true, -2020, -1}, {"00123_byName", true, -2020, -1},
      {"00127_byNameAge", true, -2020, -1}, {"00127_byZipSet", true, -2020, -1},
      {"00123_byName", false, 0, 1},     {"00123_byZipSet", false, 0, 8},
  };
  auto check = [&](const char* when) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(when) + " " + c.name + (c.derived ? " of Employee" : " of Person"));
      int16_t number = 77;
      EXPECT_EQ((c.derived ? bucket : bucket_)->GetLogicalIndexId(ZrString(c.name), ZrString(""), number), c.result);
      EXPECT_EQ(number, c.id);
    }
    // From the root only the paths a class owns are found.
    for (int16_t number : {1, 4, 8}) {
      SCOPED_TRACE(std::string(when) + " index " + std::to_string(number));
      ZrIndexMP* found = nullptr;
      EXPECT_EQ(bucket->GetIndexMP(found, number, 1), -2020);
      EXPECT_EQ(found, nullptr);
      EXPECT_EQ(bucket_->GetIndexMP(found, number, 1), 0);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->GetLogicalIndexNumber(), number);
    }
  };
  check("before the first object");
  auto first = Record(kAnn, employee, dept, "sales");
  ASSERT_EQ(bucket->IndexBuffer(&resource_, employee, first.get(), &clerk), 0);
  ZrIndexMP* path = nullptr;
  ASSERT_EQ(employee->GetIndexMP(path, 0), 0);
  ASSERT_EQ(path->GetClass(), employee);
  check("after the first object");
  admin_->GetZrMgr()->SetFlags(ZrMgr::kKeepBuckets);
  bucket->CloseIndexes();
  delete bucket;
}

// A path whose member is still to be found by name (member flag 0x2)
// finds it in the class at link, marks the class (attribute 0x80), and
// then indexes the member's stored value.
TEST_F(IndexingTest, LinkFindsAMemberByNameAndMarksTheClass) {
  struct Case {
    const char* name;
    int linked;
  };
  const Case cases[] = {{"age", 0}, {"salary", -2105}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only a carrier of the name to look for; it is never appended to Person.
    ZrTypeMember named(&dict_, nullptr, ZrNoSurrTuple);
    named.SetTypeId(kZrTypeLong);
    named.SetName(ZrString(c.name));
    // A local path that is never inserted into the class, so it takes no part in the class's own
    // path set.
    ZrIndexTypeMP path(person_, nullptr, 0);
    path.SetMemberFlags(ZrIndexMemberMP::kByName);
    // Cleared in each round so that the mark seen below can only come from this link.
    person_->SetClassAttributes(0);
    ASSERT_EQ(path.Link(person_, &named), c.linked);
    // A failed search leaves both the path and the class unmarked.
    if (c.linked != 0) {
      EXPECT_EQ(path.GetMemberFlags() & ZrIndexMemberMP::kFoundByName, 0);
      EXPECT_EQ(person_->GetClassAttributes() & 0x80, 0);
      continue;
    }
    // The path has exchanged the carrier for Person's own member, whose position it now uses.
    EXPECT_EQ(path.GetMember(), age_);
    EXPECT_EQ(path.GetMemberFlags() & (ZrIndexMemberMP::kByName | ZrIndexMemberMP::kFoundByName),
              ZrIndexMemberMP::kFoundByName);
    EXPECT_NE(person_->GetClassAttributes() & 0x80, 0);
    EXPECT_EQ(path.GetAccessPath(), PositionOf(age_));
    // The key image part is the stored age.
    ASSERT_EQ(path.SetKeyLength(0), 0);
    auto buffer = Record(kAnn);
    // The path is called directly and not through the bucket, so the test prepares the buffer's
    // header itself.
    buffer->SetHeaderSize();
    MemFile file;
    ZrKeyImage image(&file);
    ASSERT_EQ(path.WriteKeyImage(&resource_, buffer.get(), image), 0);
    ASSERT_EQ(file.GetSize(), 4);
    // Writing leaves the image at its end; the key is read from the start.
    image.Rewind();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.Read(4)), 4), LongKey(30));
  }
  // The mark is taken off Person again.
  person_->SetClassAttributes(0);
}

TEST_F(IndexingTest, KeysTheTypeManagerCannotCompareAreReplacedWhenTheirBytesDiffer) {
  // From here on each compare of two longs fails, until the former routine is put back below.
  ZrTypeCmpFunc previous = types_.ExchangeZrTypeCmpFunc(kZrTypeLong, CannotCompare);
  cannotCompareCalls = 0;
  ASSERT_EQ(Store(kAnn), 0);
  Person older = kAnn;
  older.age = 31;
  // The result is kept and checked later, because a failing ASSERT would leave the test before the
  // former routine is back.
  const int result = Store(older);
  // Copied now, since the next store clears the list.
  std::vector<RecordingService::Call> age = Calls("byAge");
  Store(older);
  std::vector<RecordingService::Call> again = Calls("byAge");
  types_.ExchangeZrTypeCmpFunc(kZrTypeLong, previous);
  ASSERT_EQ(result, 0);
  EXPECT_GT(cannotCompareCalls, 0);  // the type manager was asked and could not tell
  using Call = RecordingService::Call;
  EXPECT_EQ(age, (std::vector<Call>{{"-byAge", LongKey(30)}, {"+byAge", LongKey(31)}}));
  EXPECT_TRUE(again.empty());  // equal bytes need no compare
}

TEST_F(IndexingTest, FullTextInNestedTransactionIsNotTouchedButTheDigestFollows) {
  // The first store runs at the outer level and puts the text into the index, so a digest exists
  // to compare with.
  ASSERT_EQ(Store(kAnn), 0);
  resource_.SetLevel(2);
  Person changed = kAnn;
  changed.text = "green pear";
  ASSERT_EQ(Store(changed), 0);
  EXPECT_TRUE(Calls("byText").empty());
  // The digest already is that of the new text: storing it again at the
  // outer level changes nothing, another text is inserted.
  resource_.SetLevel(1);
  ASSERT_EQ(Store(changed), 0);
  // Had the nested store kept the old digest, "green pear" would differ from it and be inserted
  // here.
  EXPECT_TRUE(Calls("byText").empty());
  changed.text = "blue plum";
  ASSERT_EQ(Store(changed), 0);
  EXPECT_EQ(Calls("byText"), (std::vector<RecordingService::Call>{{"+byText", "blue plum"}}));
}

TEST_F(IndexingTest, FulltextTraceNamesTheObjectAndEachTextPiece) {
  IN_OWN_PROCESS();  // "fulltext" of section "debug" is read once per process
  // The setting has to be in place before the first store, which is when it is read; changing it
  // later would have no effect.
  TestConfig config;
  config.Set("debug", "fulltext", "1");
  PublishedConfig published(&config);
  // Installed before the first store, so that its lines are caught as well.
  ConsoleCapture& console = ConsoleCapture::Install();
  ASSERT_EQ(Store(kAnn), 0);
  ASSERT_EQ(Store(kAnn), 0);
  Person changed = kAnn;
  changed.text = "pear";
  resource_.SetLevel(2);
  ASSERT_EQ(Store(changed), 0);
  resource_.SetLevel(1);
  changed.text = "plum";
  ASSERT_EQ(Store(changed), 0);
  // One group of lines for each of the four stores: first insert, no change, nested transaction,
  // changed text. The number in brackets is the length of the piece, 9 for "red apple" and 4 for
  // "plum". The two stores that touch nothing name no piece and say why.
  EXPECT_EQ(console.Lines(), (std::vector<std::string>{
                                 "<<Indexing as fulltext: (0:0-77#0, 123)",
                                 "0: [9] red apple",
                                 ">>Fulltext Indexing done",
                                 "<<ReIndexing as fulltext: (0:0-77#0, 123)",
                                 ">>Fulltext ReIndexing done (nothing changed)",
                                 "<<ReIndexing as fulltext: (0:0-77#0, 123)",
                                 ">>Fulltext ReIndexing done (nested txn)",
                                 "<<ReIndexing as fulltext: (0:0-77#0, 123)",
                                 "0: [4] plum",
                                 ">>Fulltext ReIndexing done",
                             }));
}

TEST_F(IndexingTest, ExplicitPathsTakeNoPartAndNoKeysAtStore) {
  auto* path = new ZrIndexFulltextMP(person_, nullptr, 0);
  path->SetIdxEntry(Entry("byWords"));
  path->SetLogicalIndexNumber(9);
  // Marks the path as one that is served only on request.
  path->SetMaintenance(ZrIndexMP::kExplicit);
  ASSERT_EQ(path->Link(person_, text_), 0);
  ASSERT_EQ(path->SetKeyLength(0), 0);
  person_->InsertIndexMP(path);
  ASSERT_EQ(Store(kAnn), 0);
  EXPECT_TRUE(Calls("byWords").empty());
  // The same 88 bytes as without this path: it adds no part of its own to the key image.
  EXPECT_EQ(object_.GetKeyImage()->GetSize(), 16 + 4 + 12 + 20 + 8 + 4 + 12 + 12);
  uint32_t remaining = 8;
  unsigned char key[8];
  unsigned char* output = key;
  // The path gives no key and still succeeds, even with neither buffer nor key image. An ordinary
  // path answers -2998 in that case.
  EXPECT_EQ(path->GetKeyValue(&resource_, 9, remaining, output, nullptr, nullptr), 0);
  ZrIndexDataStream* stream = nullptr;
  EXPECT_EQ(path->BuildKeyStream(&object_, stream, nullptr), -2099);  // no key extractor
  EXPECT_EQ(stream, nullptr);
}

// An extractor whose stream names where it came from and the first member
// of the member path it was given.
class NamingExtractor : public ZrIndexKeyExtractor {
 public:
  NamingExtractor() : ZrIndexKeyExtractor(ZrString("naming")) {}
  int FillKeyStream(ZrPersClassBuffer*, ZrMetaTypeHandle*, ZrMemberPath* path, ZrIndexDataStream& stream,
                    ZrParameterSet&, const ZrParameterSet*) override {
    // The prefix shows in the key which of the two overloads was called.
    return Fill("buffer:", path, stream);
  }
  int FillKeyStream(ZrObject*, ZrMetaTypeHandle*, ZrMemberPath* path, ZrIndexDataStream& stream, ZrParameterSet&,
                    const ZrParameterSet*) override {
    return Fill("object:", path, stream);
  }
  // The base answers 0 to both questions; without these answers the extractor would count as
  // unable to fill anything.
  int CanFillFromBuffer() const override { return 1; }
  int CanFillFromObject() const override { return 1; }

 private:
  int Fill(const char* from, ZrMemberPath* path, ZrIndexDataStream& stream) {
    std::string text = from;
    if (path != nullptr && path->GetElement(0) != nullptr) text += path->GetElement(0)->GetName().StrGet();
    // The text is a local string, so this works only with a stream that copies what it is given,
    // as the one from the base's CreateKeyStream does.
    return stream.Append(const_cast<char*>(text.data()), static_cast<uint32_t>(text.size()));
  }
};

class ExplicitIndexingTest : public IndexingTest {
 protected:
  ExplicitIndexingTest() {
    // The functions that index by member name take the transaction resource from the object; an
    // unbound object is refused with -2099.
    object_.Bind(&resource_);
    for (const char* index : {"byWords", "byTerms", "byLetters", "bySound"}) AddIndexDesc(index);
    // The bucket's index list takes the new indexes in.
    bucket_->DeinitBkIdxSpecs(1);
    // Must succeed before a test uses one of the four new indexes, since the list made with the
    // bucket does not contain them.
    EXPECT_EQ(bucket_->InitBkIdxSpecs(1), 0);
  }
  // An explicit full-text path over `member` for index `index`.
  ZrIndexFulltextMP* Explicit(ZrMember* member, const char* index, int16_t number) {
    auto* path = new ZrIndexFulltextMP(person_, nullptr, 0);
    path->SetIdxEntry(Entry(index));
    path->SetLogicalIndexNumber(number);
    path->SetMaintenance(ZrIndexMP::kExplicit);
    path->SetExtractor(&extractor_);
    path->SetParameters(&results_);
    // Allocated for the path and handed over below; the test does not delete it.
    auto* over = new ZrMemberPath;
    // Resolves the member by its name, so that the path can be matched with a request for the same
    // member.
    EXPECT_EQ(person_->ResolveMember(member->GetName(), *over, 1, nullptr), 0);
    path->SetMemberPath(over);
    EXPECT_EQ(path->Link(person_, member), 0);
    EXPECT_EQ(path->SetKeyLength(0), 0);
    person_->InsertIndexMP(path);
    return path;
  }
  // Shared by all explicit paths of a test, which only point at it.
  NamingExtractor extractor_;
  ZrParameterSet results_;
};

TEST_F(ExplicitIndexingTest, IndexMemberByNameInsertsAndRemovesTheStreamOfEachExplicitIndexOverTheMember) {
  Explicit(text_, "byWords", 9);
  Explicit(text_, "byWords", 9);  // the same index twice: one stream
  Explicit(text_, "byTerms", 10);
  Explicit(name_, "byLetters", 11);
  using Call = RecordingService::Call;
  service_.calls.clear();
  // Walks the paths over "text" in their order and makes one insert per index: the second path for
  // "byWords" is skipped, and "byLetters" is left alone because it covers the name. The prefix
  // shows that the object was the source.
  ASSERT_EQ(IndexMemberByName(ZrString("text"), nullptr, &object_), 0);
  EXPECT_EQ(service_.calls, (std::vector<Call>{{"+byWords", "object:text"}, {"+byTerms", "object:text"}}));
  ZrSecRef ref;
  ref.Init(&types_, ZrRef(ZrObjId(0, 77, 0), 0, ZrClassId(123, 0)));
  EXPECT_EQ(service_.lastData, std::string(reinterpret_cast<const char*>(ref.GetImage()), 14));
  service_.calls.clear();
  ASSERT_EQ(UnIndexMemberByName(ZrString("text"), nullptr, &object_), 0);
  // A removal carries no key, because the entry is identified by the object's reference alone.
  EXPECT_EQ(service_.calls, (std::vector<Call>{{"-byWords", ""}, {"-byTerms", ""}}));
  // No explicit index over the member: nothing, and success.
  service_.calls.clear();
  EXPECT_EQ(IndexMemberByName(ZrString("age"), nullptr, &object_), 0);
  EXPECT_EQ(UnIndexMemberByName(ZrString("age"), nullptr, &object_), 0);
  EXPECT_TRUE(service_.calls.empty());
  // An unknown member, and an object without transaction resource.
  EXPECT_EQ(IndexMemberByName(ZrString("salary"), nullptr, &object_), -2105);
  ZrObject loose;
  loose.SetObjectId(ZrObjId(0, 78, 0));
  // The object gets a class, so the missing resource is the only reason left for the refusal.
  loose.SetMetaTypeHandle(object_.GetMetaTypeHandle());
  EXPECT_EQ(IndexMemberByName(ZrString("text"), nullptr, &loose), -2099);
  EXPECT_EQ(UnIndexMemberByName(ZrString("text"), nullptr, &loose), -2099);
}

TEST_F(ExplicitIndexingTest, BuildMemberKeyStreamNeedsOneExplicitIndexOverTheMember) {
  Explicit(name_, "byLetters", 11);
  // A second path for the same index does not make the request ambiguous; what counts is how many
  // different indexes there are.
  Explicit(name_, "byLetters", 11);
  ZrIndexDataStream* stream = nullptr;
  ASSERT_EQ(BuildMemberKeyStream(ZrString("name"), nullptr, stream, &object_), 0);
  ASSERT_NE(stream, nullptr);
  void* data = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(stream->Get(data, length, 0), 0);
  EXPECT_EQ(std::string(static_cast<char*>(data), length), "object:name");  // the path's member path
  delete stream;
  // The pointer still holds the address of the deleted stream. The call has to set it to null even
  // though no index covers the age and it succeeds.
  EXPECT_EQ(BuildMemberKeyStream(ZrString("age"), nullptr, stream, &object_), 0);
  EXPECT_EQ(stream, nullptr);
  Explicit(name_, "bySound", 12);
  // Now two different indexes cover the name, and the call cannot tell which stream is wanted.
  EXPECT_EQ(BuildMemberKeyStream(ZrString("name"), nullptr, stream, &object_), -5131);
  EXPECT_EQ(stream, nullptr);
  // Building a stream never reaches the index service.
  EXPECT_TRUE(service_.calls.empty());
}

TEST_F(ExplicitIndexingTest, ThePathSetWalksAnObjectBufferOverTheMember) {
  ZrIndexFulltextMP* words = Explicit(text_, "byWords", 9);
  Explicit(text_, "byWords", 9);
  Explicit(text_, "byTerms", 10);
  // A copy of the path's own member path serves as the request, so it matches the text and nothing
  // else.
  ZrMemberPath member(*words->GetMemberPath());
  ZrSecRef ref;
  ref.Init(&types_, ZrRef(ZrObjId(0, 77, 0), 0, ZrClassId(123, 0)));
  auto buffer = Record(kAnn);
  using Call = RecordingService::Call;
  service_.calls.clear();
  // Works from a class, a buffer and a reference without any object, hence the prefix "buffer:".
  // Inserts still go once to each index.
  ASSERT_EQ(IndexExplicitMembers(person_, member, nullptr, &resource_, buffer.get(), ref), 0);
  EXPECT_EQ(service_.calls, (std::vector<Call>{{"+byWords", "buffer:text"}, {"+byTerms", "buffer:text"}}));
  service_.calls.clear();
  // Removal deletes through every explicit path over the member.
  ASSERT_EQ(UnIndexExplicitMembers(person_, member, &resource_, ref), 0);
  // Unlike UnIndexMemberByName, this walk does not skip the second path for "byWords", so that
  // index gets two deletes.
  EXPECT_EQ(service_.calls, (std::vector<Call>{{"-byWords", ""}, {"-byWords", ""}, {"-byTerms", ""}}));
  EXPECT_EQ(IndexExplicitMembers(person_, member, nullptr, nullptr, buffer.get(), ref), -2099);
}

TEST_F(IndexingTest, FailedStoreKeepsThePreviousKeyImage) {
  ASSERT_EQ(Store(kAnn), 0);
  MemFile* before = object_.GetKeyImage();
  Person older = kAnn;
  older.age = 31;
  // The name has not changed, so the first insert of the next store is that of the age, and this
  // failure strikes there, after the old age has been deleted.
  service_.failInsert = -2028;
  EXPECT_EQ(Store(older), -2028);
  // The image describes the last store that succeeded. Replacing it after a failure would make the
  // retry believe the new age was already indexed.
  EXPECT_EQ(object_.GetKeyImage(), before);
  // The retry compares with the old keys again.
  ASSERT_EQ(Store(older), 0);
  using Call = RecordingService::Call;
  // The retry repeats the delete of 30, which the failed store had already made.
  EXPECT_EQ(Calls("byAge"), (std::vector<Call>{{"-byAge", LongKey(30)}, {"+byAge", LongKey(31)}}));
}

// A store whose key one index refuses (-2028, as a unique index answers
// for a key another object holds), with the index changes noted, takes
// back what the paths changed before the refusal, whichever path refuses:
// a simple path's old key deleted before its new one was refused, an
// array's keys, a compound key, an embedded object's key and the elements
// of a set of them changed one after the other, and the changes of every
// path before. Each key inserted goes and each one deleted comes again,
// last first, and a full-text document replaced takes the text of the
// stored image again; the object keeps its old key image.
TEST_F(IndexingTest, ARefusedKeyTakesBackTheIndexChangesOfEveryPath) {
  using Call = RecordingService::Call;
  const Person kChanged{"Bob", 31, {2, 3}, "green pear", 1001, {3000, 4000}};
  for (const char* index : {"byName", "byAge", "byTag", "byNameAge", "byText", "byZip", "byZips", "byZipSet"}) {
    SCOPED_TRACE(index);
    object_.SetKeyImage(nullptr);
    ASSERT_EQ(Store(kAnn), 0);
    MemFile* before = object_.GetKeyImage();
    auto stored = Record(kAnn);
    auto buffer = Record(kChanged);
    service_.calls.clear();
    service_.failOn = index;
    service_.failAnswer = -2028;
    {
      ZrIndexChanges changes;
      EXPECT_EQ(bucket_->IndexBuffer(&resource_, nullptr, buffer.get(), &object_), -2028);
      EXPECT_EQ(changes.TakeBack(&resource_, stored.get()), 0);
    }
    EXPECT_TRUE(service_.failOn.empty());
    EXPECT_EQ(object_.GetKeyImage(), before);
    ASSERT_LE(service_.failedAt, service_.calls.size());
    const std::vector<Call> made(service_.calls.begin(), service_.calls.begin() + service_.failedAt);
    std::vector<Call> undone;
    bool text = false;
    for (auto call = made.rbegin(); call != made.rend(); ++call) {
      if (call->op == "+byText") {
        text = true;
        continue;
      }
      undone.push_back({(call->op[0] == '+' ? "-" : "+") + call->op.substr(1), call->key});
    }
    if (text) undone.push_back({"+byText", "red apple"});
    EXPECT_EQ(std::vector<Call>(service_.calls.begin() + service_.failedAt, service_.calls.end()), undone);
    // The refusing path, unless it is the full text's, had deleted an old
    // key before its insert was refused.
    ASSERT_FALSE(made.empty());
    if (std::string(index) != "byText") {
      EXPECT_EQ(made.back().op, std::string("-") + index);
    }
  }
}

TEST_F(IndexingTest, DeleteRemovesTheKeysOfTheKeyImage) {
  // Without a key image the old keys are unknown, so the delete is refused before any index is
  // touched.
  EXPECT_EQ(bucket_->IndexStoredObject(&resource_, nullptr, &object_), -2017);
  ASSERT_EQ(Store(kAnn), 0);
  service_.calls.clear();
  ASSERT_EQ(bucket_->IndexStoredObject(&resource_, nullptr, &object_), 0);
  using Call = RecordingService::Call;
  // The keys come from the key image alone; no record is passed in. For full text the image holds
  // only a digest, so the delete carries an empty key and relies on the reference.
  const std::vector<Call> expected = {
      {"-byName", NameKey("Ann")}, {"-byAge", LongKey(30)},
      {"-byTag", LongKey(1)},      {"-byTag", LongKey(2)},
      {"-byNameAge", NameKey("Ann") + LongKey(30)}, {"-byText", ""},
      {"-byZip", LongKey(1000)},   {"-byZips", LongKey(2000)},
      {"-byZips", LongKey(3000)},  {"-byZipSet", LongKey(2000)},
      {"-byZipSet", LongKey(3000)},
  };
  EXPECT_EQ(service_.calls, expected);
  // The image goes with the keys, so that a later store counts as a first one and inserts
  // everything again.
  EXPECT_EQ(object_.GetKeyImage(), nullptr);
  EXPECT_EQ(object_.GetIndexFlags() & ZrObject::kHasKeyImage, 0u);
}

TEST_F(IndexingTest, BuildKeyImageTouchesNoIndex) {
  // The state of an object whose keys have yet to be collected.
  object_.SetIndexFlags(ZrObject::kKeyImagePending);
  auto buffer = Record(kAnn);
  ASSERT_EQ(bucket_->BuildKeyImage(&resource_, nullptr, buffer.get(), &object_), 0);
  EXPECT_TRUE(service_.calls.empty());
  // The call replaces the pending mark by the mark for an existing image; the two must not be set
  // together.
  EXPECT_EQ(object_.GetIndexFlags() & (ZrObject::kHasKeyImage | ZrObject::kKeyImagePending), ZrObject::kHasKeyImage);
  // A store of the loaded values then changes nothing.
  ASSERT_EQ(Store(kAnn), 0);
  EXPECT_TRUE(service_.calls.empty());
}

TEST_F(IndexingTest, IndexObjectReadsAKeyFromTheBufferOrTheKeyImage) {
  ASSERT_EQ(Store(kAnn), 0);
  auto buffer = Record(kAnn);
  // Each index is read from the record and from the key image, and both have to give the same key.
  // With sets, only the first of several keys comes back.
  struct Case {
    int16_t index;
    bool fromBuffer;
    std::string key;
  } cases[] = {
      {2, true, LongKey(30)},
      {2, false, LongKey(30)},
      {3, true, LongKey(1)},  // a container gives its first element
      {3, false, LongKey(1)},
      {4, false, NameKey("Ann") + LongKey(30)},
      {4, true, NameKey("Ann") + LongKey(30)},
      {6, true, LongKey(1000)},  // through the embedded object, past the full text
      {6, false, LongKey(1000)},
      {8, true, LongKey(2000)},
      {8, false, LongKey(2000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    unsigned char key[64] = {};
    uint32_t length = sizeof key;
    ASSERT_EQ(bucket_->IndexObject(&resource_, nullptr, c.index, 123, length, key, c.fromBuffer ? buffer.get() : nullptr,
                                   &object_),
              0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), length), c.key);
  }
  unsigned char key[2];
  uint32_t length = sizeof key;
  // The key of the age needs 4 bytes and only 2 are offered. The call refuses instead of giving a
  // shortened key.
  EXPECT_EQ(bucket_->IndexObject(&resource_, nullptr, 2, 123, length, key, buffer.get(), &object_), -2016);
  // No path has number 9 in this fixture.
  EXPECT_EQ(bucket_->IndexObject(&resource_, nullptr, 9, 123, length, key, buffer.get(), &object_), -2020);
  ZrIndexMP* path = nullptr;
  ASSERT_EQ(person_->GetIndexMP(path, 1), 0);
  uint32_t remaining = 4;
  unsigned char* output = key;
  // With neither a buffer nor a key image there is no source for a key, which is an error for a
  // path that is kept up to date at store.
  EXPECT_EQ(path->GetKeyValue(&resource_, 2, remaining, output, nullptr, nullptr), -2998);
}

// A key over a member of several values holds all of them, in the key
// image a store writes as in the key read back from the record; a path
// over one value of the same member class keys the first value alone.
TEST_F(IndexingTest, AKeyOverAnArrayMemberHoldsEveryValue) {
  auto* grid = dict_.Add<ZrMetaPersClass>("Grid", ZrClassId(128, 0), 1);
  ZrMetaTypeHandle* handle = nullptr;
  dict_.GetHandle(handle, ZrClassId(128, 0));
  grid->SetOwnHandle(handle);
  struct Case {
    const char* name;
    uint32_t items;
  } cases[] = {{"one", 1}, {"three", 3}};
  std::vector<ZrMember*> members;
  for (const Case& c : cases) {
    auto* member = new ZrTypeMember(&dict_, nullptr, ZrNoSurrTuple);
    member->SetTypeId(kZrTypeLong);
    member->SetAccessMethod(ZR_BY_VALUE);
    member->SetNumArrItems(c.items);
    member->SetName(ZrString(c.name));
    member->SetLinkState(ZR_MEMBER_LINKED);
    grid->AppendMember(member);
    members.push_back(member);
  }
  ASSERT_EQ(grid->Prepare(), 0);
  const int32_t values[3] = {-7, 40000, 12};
  ZrObjId id(0, 99, 0);
  unsigned short exists = 0;
  ZrPersClassBuffer buffer(&resource_, id, grid->GetVariableCount(), grid->GetFixedTotal(), exists, FLAT);
  {
    ZrClassBuffer view(&buffer, grid->GetVariableCount(), grid->GetFixedTotal(), 0);
    for (size_t i = 0; i < members.size(); ++i) {
      view.WriteMemberStart(PositionOf(members[i], grid));
      view.Put(values, kZrTypeLong, static_cast<int>(cases[i].items));
    }
    view.WriteEnd();
  }
  for (size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    std::string expected;
    for (uint32_t n = 0; n < cases[i].items; ++n) expected += LongKey(values[n]);
    ZrIndexTypeMP path(grid, nullptr, 0);
    path.SetLogicalIndexNumber(1);
    ASSERT_EQ(path.Link(grid, members[i]), 0);
    ASSERT_EQ(path.SetKeyLength(0), 0);
    ASSERT_EQ(path.GetKeyLength(), expected.size());
    MemFile file;
    ZrKeyImage image(&file);
    buffer.SetHeaderSize();
    ASSERT_EQ(path.WriteKeyImage(&resource_, &buffer, image), 0);
    const unsigned char* written = image.At(0, static_cast<uint32_t>(expected.size()));
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(file.GetSize(), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(written), expected.size()), expected);
    unsigned char key[64] = {};
    uint32_t remaining = sizeof key;
    unsigned char* output = key;
    buffer.SetHeaderSize();
    ASSERT_EQ(path.GetKeyValue(&resource_, 1, remaining, output, &buffer, nullptr), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), static_cast<size_t>(output - key)), expected);
  }
}

TEST_F(IndexingTest, PrepareCreatesAMissingIndex) {
  ZrIndexMP* path = nullptr;
  ASSERT_EQ(person_->GetIndexMP(path, 0), 0);
  // The first open will fail, as for a class whose index has never been created.
  service_.missing = true;
  ASSERT_EQ(path->Prepare(&dict_, bucket_), 0);
  // The index is created only after an open has failed, so an existing one is never replaced.
  EXPECT_EQ(service_.opens, (std::vector<std::string>{"open 00123_byName", "create 00123_byName"}));
  EXPECT_EQ(bucket_->IsIndexOpened(1), 1);
  EXPECT_EQ(path->Prepare(&dict_, bucket_), 0);
  // The second Prepare finds the index open and asks the service for nothing.
  EXPECT_EQ(service_.opens.size(), 2u);
}

TEST(FulltextDigest, FoldsTheStoredImage) {
  // In each row w0 is w1 combined with the length by exclusive or. For 4 bytes it is 11 ^ 4 = 15,
  // for a single byte 0 ^ 1 = 1. An empty image would give 0 ^ 0 = 0, which is raised to 1, so w0
  // is never 0 in these rows.
  struct Case {
    std::vector<unsigned char> image;
    uint32_t w0, w1;
  } cases[] = {
      {{}, 1, 0},                                // nothing hashed; a zero word becomes 1
      {{7}, 1, 0},                               // shorter than 2: nothing hashed
      {{1, 2, 3, 4}, 11 ^ 4, 11},                // h = 2 + 9 x 1
      {{0xFF, 0, 0}, 0xFFFFFFFFu ^ 3, 0xFFFFFFFFu},  // bytes count signed
  };
  for (const Case& c : cases) {
    uint32_t w0 = 0, w1 = 0;
    ZrIndexFulltextMP::Digest(w0, w1, c.image.data(), static_cast<uint32_t>(c.image.size()));
    EXPECT_EQ(w0, c.w0);
    EXPECT_EQ(w1, c.w1);
  }
}

// Both sides hold 2 and 5, so the difference has to be 1 on the left and 3 on the right, although
// 2 stands in different positions.
TEST(HashDiffList, InsertFindsTheExistingEntryAndRemovedElementsCountDown) {
  const int32_t before[] = {1, 2, 5};
  const int32_t after[] = {2, 3, 5};
  MemFile a, b;
  a.Put(reinterpret_cast<const unsigned char*>(before), 0, sizeof before);
  b.Put(reinterpret_cast<const unsigned char*>(after), 0, sizeof after);
  // The files are read as three elements of 4 bytes each. The containers refer to the files and
  // the iterators to the containers, so they are declared in that order.
  ZrMemFileContainer left(&a, 4, 3), right(&b, 4, 3);
  ZrMemFileIterator walkLeft(&left), walkRight(&right);
  ZrTypeMgr types(5);
  ZrVContainerHashDiffer differ(&types, kZrTypeLong, 1, 0);
  // The width has to be set before the elements are compared; it is the size of one long.
  differ.List().SetKeyWidth(4);
  // Takes the place of a real target container and notes the elements handed over as differences.
  struct Collect : ZrVContainer {
    Collect() : ZrVContainer(4, 0) {}
    int InsertElement(const ZrVIterator* source, ZrVParameter*, uint16_t, ZrVParameter*) override {
      int status = 0;
      // The source iterator stands on the element to insert, and its key is the value itself.
      values.push_back(*static_cast<const int32_t*>(source->GetKey(status, nullptr)));
      return status;
    }
    std::vector<int32_t> values;
  } onlyLeft, onlyRight;
  EXPECT_EQ(differ.Diff(&walkLeft, &walkRight, &onlyLeft, &onlyRight, 0.1), 1);
  EXPECT_EQ(onlyLeft.values, std::vector<int32_t>({1}));
  EXPECT_EQ(onlyRight.values, std::vector<int32_t>({3}));

  // Through the iterator: a second insert of an element is found in the
  // search; a removal counts -1.
  ZrHashDiffList list(&types, kZrTypeLong, 1, 0);
  list.SetKeyWidth(4);
  ZrHashDiffListIterator iterator(&list);
  ZrMemFileIterator source(&left);
  ASSERT_EQ(source.First(), 0);
  // Passed along with an insert, this marks the element as a removal, so its counter goes down and
  // not up.
  ZrVParameter removed;
  // The search fails with -510 before the insert and succeeds after it, on the same element 1.
  EXPECT_EQ(iterator.SearchElement(&source, nullptr, 0, &removed), -510);
  EXPECT_EQ(iterator.InsertElement(&source, nullptr, 0, &removed), 0);
  EXPECT_EQ(*iterator.GetCounter(), -1);
  EXPECT_EQ(iterator.SearchElement(&source, nullptr, 0, &removed), 0);
  EXPECT_EQ(list.GetCount(), 1u);
  EXPECT_EQ(iterator.First(), 0);
  // There is one entry, so the next step runs past the end. This answer differs from the -521 of
  // First on an empty list.
  EXPECT_EQ(iterator.Next(), -522);
  // The step above left the iterator past the end, so it has to be placed on the entry again
  // before the delete.
  ASSERT_EQ(iterator.First(), 0);
  EXPECT_EQ(iterator.DeleteElement(0, nullptr), 0);
  EXPECT_EQ(iterator.First(), -521);
}
