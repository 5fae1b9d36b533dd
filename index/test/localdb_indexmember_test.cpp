// Member indexing of stored objects of a real local database: class Aged's
// index byAge over age is explicit, so stores leave it alone. The key the
// index-member call computes from a loaded object goes through the
// administration into the B+-tree service, where a key search finds the
// object; unindexing takes the entry out under the key of the stored
// record.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "agedfixture.h"
#include "zrbuckl.h"
#include "zrdbshell.h"
#include "zrimage.h"
#include "zridxserv.h"
#include "zridxstr.h"
#include "zrindexmp.h"
#include "zridxmop.h"
#include "zrrefer.h"

namespace {

class MemberIndexing : public AgedDatabase {
 protected:
  void Configure() override { SetText("defaultModulePath", ZR_INDEX_MODULE_DIR); }
  void AddIndexes() override {
    ZrMemberParam* age = nullptr;
    ASSERT_EQ(cls_->GetMemberParam(age, 0, ZrSTART), 0);
    path_ = AddMemberIndex(cls_, Dict(), age->GetMember(), "byAge", 1, pathEntry_);
    ASSERT_NE(path_, nullptr);
    path_->SetMaintenance(ZrIndexMP::kExplicit);
  }
  void OpenBucket() override {
    ASSERT_EQ(db_->Admin()->OpenBucket(cls_, 1), 0);
    ZrBucket* bucket = nullptr;
    ZrClassId id(kAged, 0);
    ASSERT_EQ(Mgr()->GetBucket(id, bucket, 0), 0);
    bucket_ = dynamic_cast<ZrLocalBucket*>(bucket);
    ASSERT_NE(bucket_, nullptr);
    int16_t number = 1;
    ASSERT_EQ(bucket_->OpenMemberIndex(ZrString("byAge"), ZrString(""), path_, number, 1), 0);
  }
  void Listed(const ZrRef& ref) override { refs_[ref.id.low] = ref; }

  // The key of an age as the index keeps it.
  std::string Key(int32_t age) {
    unsigned char key[4] = {};
    Base()->GetTypeMgr()->Translate(kZrTypeLong, key, path_->KeyForm(), 4, &age, kZrFormatInMemory, 4, 1);
    return std::string(reinterpret_cast<char*>(key), 4);
  }
  // The object the index holds under an age: 0 and its number, else the
  // service's answer.
  int Indexed(int32_t age, uint32_t& object) {
    object = 0;
    ZrBkIdxSpecEntry* entry = bucket_->GetIdxSpec(1);
    ZrIndexSpec* spec = entry != nullptr ? entry->GetIndexSpec() : nullptr;
    if (spec == nullptr) return -1;
    std::string key = Key(age);
    ZrSimpleIndexDataStream stream(0, key.data(), 4);
    ZrRef ref;
    const int result = spec->GetService()->SearchKey(spec, &stream, ref);
    if (result == 0) object = ref.id.low;
    return result;
  }
  long Entries() {
    int error = 0;
    const long count = bucket_->GetNum(resource_.get(), &error, 1);
    return error == 0 ? count : error;
  }
  // The reference in its stored form, as the database shell passes it.
  static std::unique_ptr<ZrSimpleIndexDataStream> RefStream(const ZrRef& ref) {
    unsigned char image[14];
    ZrRef copy = ref;
    ZrRef::Store(image, &copy, 1, 1);
    std::unique_ptr<ZrSimpleIndexDataStream> stream(new ZrSimpleIndexDataStream(1));
    stream->Append(image, sizeof image);
    return stream;
  }
  // The key stream of the loaded object `low`, as the index-member call
  // computes it.
  int Extract(uint32_t low, const char* member, std::unique_ptr<ZrIndexDataStream>& stream) {
    ZrObject* object = nullptr;
    ZrRef ref = refs_[low];
    int result = Mgr()->Get(&object, ref, Base(), nullptr, nullptr, nullptr, resource_.get(), 0);
    if (result != 0) return result;
    ZrIndexDataStream* made = nullptr;
    result = ZrIndexCompoundMP::ExtractParameter(bucket_, ZrString(member), nullptr, made, object);
    stream.reset(made);
    return result;
  }
  // Index or unindex member `member` of object `low` in one file
  // transaction.
  int Change(bool enter, uint32_t low, const char* member, ZrIndexDataStream* key) {
    FileTransactionManager* files = Base()->InternalTransaction();
    if (files->Begin(nullptr, 0, 1) < 0) return -1;
    ZrRef ref = refs_.count(low) != 0 ? refs_[low] : ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(kAged, 0));
    auto refs = RefStream(ref);
    const int result = enter ? db_->Admin()->IndexMember(ref, ZrString(member), key, refs.get())
                             : db_->Admin()->UnIndexMember(ref, ZrString(member), refs.get());
    if (result < 0) {
      files->Abort(nullptr, 0, 1);
      return result;
    }
    return files->Commit(nullptr, 0, 1) < 0 ? -2 : result;
  }

  std::unique_ptr<ZrIdxMemberEntry> pathEntry_;
  ZrIndexTypeMP* path_ = nullptr;    // the class's list owns it
  ZrLocalBucket* bucket_ = nullptr;  // owned by the registry
  std::map<uint32_t, ZrRef> refs_;
};

TEST_F(MemberIndexing, AnIndexedMemberIsFoundByItsKeyAndGoneAfterUnindexing) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 20));  // ages 0..19
  EXPECT_EQ(Entries(), 0);                          // the store keeps no explicit index
  uint32_t object = 0;
  EXPECT_NE(Indexed(5, object), 0);
  for (uint32_t low : {1003u, 1005u, 1007u}) {
    std::unique_ptr<ZrIndexDataStream> key;
    ASSERT_EQ(Extract(low, "age", key), 0) << low;
    ASSERT_NE(key, nullptr);
    void* bytes = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(key->Get(bytes, length, 0), 0);
    EXPECT_EQ(std::string(static_cast<char*>(bytes), length), Key(static_cast<int32_t>(low - 1000)));
    ASSERT_EQ(Change(true, low, "age", key.get()), 0) << low;
    ForgetLoaded();
  }
  EXPECT_EQ(Entries(), 3);
  const struct {
    int32_t age;
    bool found;
    uint32_t object;
  } before[] = {{3, true, 1003}, {5, true, 1005}, {7, true, 1007}, {4, false, 0}, {6, false, 0}};
  for (const auto& key : before) {
    EXPECT_EQ(Indexed(key.age, object) == 0, key.found) << key.age;
    EXPECT_EQ(object, key.object) << key.age;
  }
  // Unindexing finds the key in the stored record.
  ASSERT_EQ(Change(false, 1005, "age", nullptr), 0);
  EXPECT_EQ(Entries(), 2);
  EXPECT_NE(Indexed(5, object), 0);
  ASSERT_EQ(Indexed(7, object), 0);
  EXPECT_EQ(object, 1007u);
}

TEST_F(MemberIndexing, AMemberWithoutIndexChangesNothingAndUnknownClassesAndMembersAreRefused) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 4));
  std::unique_ptr<ZrIndexDataStream> key;
  ASSERT_EQ(Extract(1002, "age", key), 0);
  std::unique_ptr<ZrIndexDataStream> none;
  EXPECT_EQ(Extract(1002, "serial", none), 0);  // no index over the member: no key
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(Extract(1002, "salary", none), -2105);  // no such member
  ZrIndexDataStream* stream = nullptr;
  EXPECT_EQ(ZrIndexCompoundMP::ExtractParameter(nullptr, ZrString("age"), nullptr, stream, nullptr), -2099);
  const struct {
    bool enter;
    const char* member;
    uint32_t low;
    int expected;
  } cases[] = {
      {true, "serial", 1002, 0},      {false, "serial", 1002, 0},     {true, "salary", 1002, -2105},
      {false, "salary", 1002, -2105}, {false, "age", 1009, -2017},    // a never stored object
      {true, "age", 1002, -2002},  // no key
  };
  for (const auto& c : cases)
    EXPECT_EQ(Change(c.enter, c.low, c.member, c.expected == -2002 ? nullptr : key.get()), c.expected)
        << c.member << " " << c.enter;
  // A class the dictionary does not hold.
  FileTransactionManager* files = Base()->InternalTransaction();
  ASSERT_GE(files->Begin(nullptr, 0, 1), 0);
  ZrRef stranger(ZrObjId(0, 1002, 0), 0, ZrClassId(999, 0));
  EXPECT_EQ(db_->Admin()->IndexMember(stranger, ZrString("age"), key.get(), nullptr), -2090);  // no bucket
  ASSERT_GE(files->Commit(nullptr, 0, 1), 0);
  EXPECT_EQ(Entries(), 0);
}

// The object's own index-member call: the batch computes the key from the
// object, the local shell indexes it in one storage transaction, and the
// unindexing call takes it out again.
TEST_F(MemberIndexing, TheObjectsIndexMemberCallIndexesItThroughTheShell) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 10));
  ZrObject* object = nullptr;
  ZrRef ref = refs_[1004];
  ASSERT_EQ(Mgr()->Get(&object, ref, Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
  ASSERT_EQ(object->IndexMember(ZrString("age"), nullptr), 0);
  uint32_t found = 0;
  ASSERT_EQ(Indexed(4, found), 0);
  EXPECT_EQ(found, 1004u);
  EXPECT_EQ(Entries(), 1);
  EXPECT_EQ(object->UnIndexMember(ZrString("age"), nullptr), 0);
  EXPECT_NE(Indexed(4, found), 0);
  EXPECT_EQ(Entries(), 0);
  EXPECT_EQ(object->IndexMember(ZrString("salary"), nullptr), -2105);
  ForgetLoaded();
}


// The executing side of an index-member batch over three objects whose
// second carries no key: in stop mode the storage transaction is aborted
// and no entry of the batch stays; going on, the other two are indexed.
TEST_F(MemberIndexing, AFailingObjectInStopModeLeavesNoEntryOfTheBatch) {
  ASSERT_NO_FATAL_FAILURE(StoreObjects(1000, 10));
  ZrDatabaseShell* shell = db_->Admin()->GetDatabaseShell();
  ASSERT_NE(shell, nullptr);
  const ZrString member("age");
  const struct {
    int behaviour;
    int answer;
    long entries;
  } cases[] = {{1, -4102, 0}, {0, 4102, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    _ZrIndexedExecutableCollection collection(Base(), nullptr);
    for (uint32_t low : {1001u, 1002u, 1003u}) {
      ZrObject* object = nullptr;
      ASSERT_EQ(Mgr()->Get(&object, refs_[low], Base(), nullptr, nullptr, nullptr, resource_.get(), 0), 0);
      ASSERT_EQ(collection.Add(object), 0);
      if (low == 1002) continue;
      std::unique_ptr<ZrIndexDataStream> key;
      ASSERT_EQ(Extract(low, "age", key), 0);
      auto* data = new ZrIndexKeyData;
      data->SetKey(key.release());
      collection.ExecElement(collection.GetCount() - 1)->SetData(data);
    }
    EXPECT_EQ(shell->IndexMember(&collection, c.behaviour, &member), c.answer);
    EXPECT_EQ(collection.ExecElement(1)->GetErrCode(), -2998);
    EXPECT_EQ(Entries(), c.entries);
    uint32_t found = 0;
    EXPECT_EQ(Indexed(1, found) == 0, c.entries != 0);
  }
  ForgetLoaded();
}

}  // namespace
