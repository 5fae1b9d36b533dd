// Tests of the object spy over the object space of a real local database's
// transaction resource: positions counted from the last loaded object,
// reading an object with a link for the caller, finding one by reference,
// and an empty space; what a spy's Unget asks of the object door, and a
// batch that takes the spy's objects.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "bufresource.h"
#include "localdb.h"
#include "trfixture.h"
#include "zrexcoll.h"
#include "zrmgr.h"
#include "zrobjspace.h"
#include "zrroot.h"
#include "zrsysclass.h"
#include "zrtransaction.h"

namespace {

class SpyDatabase : public DatabaseDirectory {
 protected:
  void SetUp() override {
    DatabaseDirectory::SetUp();
    if (ZrBase::ZARN() == nullptr) {
      root_ = new ZrRoot(nullptr);
      ZrBase::ZARN() = root_;
    }
    ASSERT_EQ(mkdir(Path("dict").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("db").c_str(), 0700), 0);
    dictionary_.reset(new DictionarySession(Path("dict"), "dict", 2));
    ASSERT_EQ(dictionary_->Open(nullptr, 1), 0);
    db_.reset(new DatabaseSession(Path("db"), "db", 2));
    ASSERT_EQ(db_->Open(dictionary_->GetBase(), 1), 0);
    resource_.reset(new BufResource(db_->GetBase(), 0));
    ASSERT_EQ(transaction_.AttachResource(resource_.get()), 0);
    behaviour_ = ZrBase::ZARN()->GetTransactionBehavior();
    ZrBase::ZARN()->SetTransactionBehavior(ZrSingleTransaction);
    previous_ = ZrBase::ZARN()->CurrentTransaction();
    ZrBase::ZARN()->SetCurrentTransaction(&transaction_);
  }
  void TearDown() override {
    ZrObjectSpace& space = Space();
    for (ZrObject* object : objects_) {
      space.Remove(object->GetObjectId(), object);
      object->Forget(nullptr, nullptr);
    }
    if (ZrBase::ZARN() != nullptr) {
      ZrBase::ZARN()->SetCurrentTransaction(previous_);
      ZrBase::ZARN()->SetTransactionBehavior(behaviour_);
    }
    if (resource_ != nullptr && transaction_.DeregisterResource(db_->GetBase()) == 0) resource_.release();
    resource_.reset();
    if (db_ != nullptr) db_->Close();
    db_.reset();
    if (dictionary_ != nullptr) dictionary_->Close();
    dictionary_.reset();
    if (root_ != nullptr) {
      delete root_;
      ZrBase::ZARN() = nullptr;
    }
    DatabaseDirectory::TearDown();
  }
  ZrObjectSpace& Space() { return db_->Admin()->GetZrMgr()->GetObjectSpace(resource_.get()); }
  // Objects entered into the object space, held by the test.
  void Load(int count) {
    for (int i = 0; i < count; ++i) {
      auto* object = new ZrObject;
      object->SetObjectId(ZrObjId(0, 1000u + static_cast<uint32_t>(i), 0));
      ZrObjId* out = nullptr;
      ASSERT_EQ(Space().Add(object->GetObjectId(), object, out), 0);
      objects_.push_back(object);
    }
  }

  std::unique_ptr<DictionarySession> dictionary_;
  std::unique_ptr<DatabaseSession> db_;
  std::unique_ptr<BufResource> resource_;
  ZrTransaction transaction_;
  ZrTransaction* previous_ = nullptr;
  ZrTransactionBehavior behaviour_ = ZrNoTransactionBehavior;
  ZrRoot* root_ = nullptr;
  std::vector<ZrObject*> objects_;
};

}  // namespace

TEST_F(SpyDatabase, PositionsFromTheEndReadingAndFinding) {
  ZrObjectSpy spy(db_->GetBase());
  ASSERT_EQ(spy.IsAssigned(), 1);
  EXPECT_EQ(spy.GetNum(), 0u);
  EXPECT_EQ(spy.Seek(0, ZrEND), -2005);
  // A failed ASSERT inside Load returns only from Load; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(Load(3));
  ASSERT_EQ(spy.GetNum(), 3u);
  EXPECT_EQ(spy.Seek(0, ZrEND), 0);
  EXPECT_EQ(spy.GetCurrentPos(), 2);
  // From the end the position is count - 1 - offset: 3 - 1 - 1 = 1, while offset 3 gives -1 and is
  // refused.
  EXPECT_EQ(spy.Seek(1, ZrEND), 0);
  EXPECT_EQ(spy.GetCurrentPos(), 1);
  EXPECT_EQ(spy.Seek(3, ZrEND), -2005);  // outside: the position stays
  EXPECT_EQ(spy.GetCurrentPos(), 1);
  EXPECT_EQ(spy.Seek(1, ZrCURRENT), 0);
  EXPECT_EQ(spy.GetCurrentPos(), 2);
  // Offsets from the current position are added with their sign: 2 - 3 = -1, so this is refused
  // too.
  EXPECT_EQ(spy.Seek(-3, ZrCURRENT), -2005);
  EXPECT_EQ(spy.Seek(0, ZrSTART), 0);

  ZrObject* last = Space().GetNth(2);
  ZrObject* out = nullptr;
  ASSERT_EQ(spy.baseGet(&out, 0, ZrEND, nullptr, nullptr), 0);
  EXPECT_EQ(out, last);
  // One link is the test's own from Load, the other was added by baseGet for the caller; Unget
  // takes back only the latter.
  EXPECT_EQ(out->GetLinkCount(), 2u);
  EXPECT_EQ(spy.Unget(out, nullptr, nullptr), 0);
  EXPECT_EQ(last->GetLinkCount(), 1u);

  ZrRef first;
  first.id = Space().GetNth(0)->GetObjectId();
  EXPECT_EQ(spy.baseFind(first), 0);
  EXPECT_EQ(spy.GetCurrentPos(), 0);
  ZrRef missing;
  // Identifier 5 lies outside the loaded 1000 to 1002, so the search fails and the position stays
  // at 0.
  missing.id = ZrObjId(0, 5, 0);
  EXPECT_EQ(spy.baseFind(missing), -2005);
  EXPECT_EQ(spy.GetCurrentPos(), 0);
  // Nothing changes through the spy.
  EXPECT_EQ(spy.Append(objects_[0]), -2998);
  EXPECT_EQ(spy.GetNum(), 3u);
}

// The spy's Get takes no lock, so its Unget gives back the link and
// nothing else, even where the resource has a default lock.
TEST_F(SpyDatabase, UngetReleasesNoDefaultLock) {
  ASSERT_NO_FATAL_FAILURE(Load(1));
  objects_[0]->Bind(resource_.get());
  const ZrLockSpec lock(READvWRITE, FLAT);
  resource_->SetLockSpec(&lock);
  ZrObjectSpy spy(db_->GetBase());
  TestRegistry registry;
  ZrObject* out = nullptr;
  ASSERT_EQ(spy.baseGet(&out, 0, ZrSTART, nullptr, nullptr), 0);
  ASSERT_EQ(out, objects_[0]);
  EXPECT_EQ(out->GetLinkCount(), 2u);
  EXPECT_EQ(spy.Unget(out, nullptr, nullptr), 0);
  EXPECT_EQ(objects_[0]->GetLinkCount(), 1u);
  EXPECT_EQ(registry.calls, std::vector<std::string>{});
  resource_->SetLockSpec(nullptr);
}

// A batch takes every loaded object of a spy at once, as object elements.
TEST_F(SpyDatabase, ABatchTakesTheObjectsOfASpy) {
  ASSERT_NO_FATAL_FAILURE(Load(3));
  ZrObjectSpy spy(db_->GetBase());
  ZrExecutableCollection batch(db_->GetBase(), nullptr);
  ASSERT_EQ(batch.GetCtrErr(), 0);
  EXPECT_EQ(batch.AddElementsOf(spy), 0);
  EXPECT_EQ(batch.GetNum(), 3ul);
  for (ZrObject* object : objects_) {
    EXPECT_EQ(batch.IsElement(object), 1);
    EXPECT_EQ(object->GetLinkCount(), 1u);
  }
}
