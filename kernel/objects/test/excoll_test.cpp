// Tests of reference collections and batches: the element code rule, the
// index, the walkers, the iterator, and batches of lock and unlock
// operations whose hooks and shell calls are recorded, under both error
// behaviours and the transaction checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "trfixture.h"
#include "zrdbshell.h"
#include "recjob.h"
#include "zrexcoll.h"
#include "zrobjcodes.h"
#include "zrondemand.h"
#include "zrdictcodes.h"
#include "zrshcollop.h"
#include "zrshopreg.h"
#include "zrsyslog.h"

namespace {

// References built here differ only in their number, so the tests can name elements by id.low. The
// same class 200 comes back from Locked's GetID, which makes Ref(7) and an object numbered 7 name
// the same thing.
ZrRef Ref(uint32_t low) { return ZrRef(ZrObjId(0, low, 0), 1, ZrClassId(200, 0)); }

// An administration object whose database shell is the local shell over
// it, and whose reference locks are recorded.
class ShellAdmin : public AuthAdmin {
 public:
  ShellAdmin() : AuthAdmin(false) {}
  // Base and operations under test find their shell through this pointer, so a test can put a
  // shell of its own under a batch without building another base.
  ZrDatabaseShell* GetDatabaseShell() override { return shell; }
  // Declaring this overload hides the inherited ones of the same name; the using declarations
  // below bring them back. Nothing is locked, the log line is the only effect, and the answer 0
  // lets the batch go on.
  int LockWatch(ZrRef& ref, Lock, Watch) override {
    log.push_back("lock " + std::to_string(ref.id.low));
    return 0;
  }
  int UnlockWatch(ZrRef& ref, Lock, Watch, ZrCollectList*) override {
    log.push_back("unlock " + std::to_string(ref.id.low));
    return 0;
  }
  using ZrLocalAdmin::LockWatch;
  using ZrLocalAdmin::UnlockWatch;
  // Not owned, and null until the fixture's constructor or a test sets it. Whoever points it at a
  // shell of shorter life has to put it back before the next use.
  ZrDatabaseShell* shell = nullptr;
  std::vector<std::string>* logTarget = nullptr;
  std::vector<std::string> log;
};

// An object whose hooks write their calls to a shared log, so a test can check the order of calls
// across several objects. The log is borrowed: it is declared before the objects in each test and
// outlives them. A negative preAnswer or refreshAnswer makes the object refuse the operation.
class Locked : public ZrObject {
 public:
  Locked(uint32_t low, std::vector<std::string>* log) : log_(log) { SetObjectId(ZrObjId(0, low, 0)); }
  ZrRef& GetID(ZrRef& out) override {
    out = Ref(GetObjectId().low);
    return out;
  }
  int PreLock(const ZrLockSpec*, const ZrWatchSpec*, void**) override {
    log_->push_back("pre " + std::to_string(GetObjectId().low));
    return preAnswer;
  }
  void PostLock(int result, const ZrLockSpec*, const ZrWatchSpec*, void*) override {
    log_->push_back("post " + std::to_string(GetObjectId().low) + " " + std::to_string(result));
  }
  int PreUnlock(const ZrLockSpec*, const ZrWatchSpec*, void**) override {
    log_->push_back("pre unlock");
    return 0;
  }
  // Unlike the lock and unlock hooks this one logs nothing; a refused refresh shows only in the
  // element's code.
  int PreRefresh(const ZrLockSpec*, const ZrWatchSpec*, void**) override { return refreshAnswer; }
  int preAnswer = 0;
  int refreshAnswer = 0;

 private:
  std::vector<std::string>* log_;
};

// One open base with the shell admin, a transaction with its resource,
// current for the thread.
struct Batch : ::testing::Test {
  // The checks here are EXPECT and not ASSERT, because a fatal gtest assertion returns from its
  // function and cannot be used in a constructor.
  Batch() {
    admin.shell = &shell;
    EXPECT_EQ(transaction.AttachResource(new LevelResource(&base, "r")), 0);
    root->SetCurrentTransaction(&transaction);
  }
  // The body of a destructor runs before the members are destroyed, so the thread lets go of the
  // transaction while it still exists.
  ~Batch() override { root->SetCurrentTransaction(nullptr); }
  // Elements are reached through the collection's body, the count through the collection itself.
  // The codes become strings so that one comparison shows the whole batch, such as "-4103", "-1",
  // "-4103".
  std::vector<std::string> Codes(ZrExecutableCollection& collection) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < collection.GetNum(); ++i)
      out.push_back(std::to_string(collection.GetBody()->ExecElement(i)->GetErrCode()));
    return out;
  }
  // The order of these members matters: the base is handed the admin, and the shell both of them,
  // so each is built after what it points to and destroyed before it.
  TestRoot root{ZrSingleTransaction};
  ShellAdmin admin;
  OpenBase base{ZrCommLocal, &admin};
  ZrLocalDatabaseShell shell{&base, &admin};
  ZrTransaction transaction;
};

}  // namespace

TEST(ExecutableReference, CodeIsReplacedOnlyByAStrongerOne) {
  // The sign decides: 0 gives way to any code, a positive code gives way only to a negative one,
  // and a negative code stays. So 5 given 7 stays 5, 5 given -1 becomes -1, and -1 given -2 stays
  // -1.
  struct Case {
    int held, given, expected;
  } cases[] = {{0, 5, 5}, {0, -1, -1}, {5, 7, 5}, {5, 0, 5}, {5, -1, -1}, {-1, -2, -1}, {-1, 5, -1}, {-1, 0, -1}};
  for (const Case& c : cases) {
    _ZrExecutableReference element(Ref(1), c.held);
    element.SetErrCode(c.given);
    EXPECT_EQ(element.GetErrCode(), c.expected) << c.held << " <- " << c.given;
  }
  _ZrExecutableReference element(Ref(1), 0);
  EXPECT_EQ(element.Apply(nullptr), -2999);
}

TEST_F(Batch, IndexEntersTheFirstOfTwoEqualReferences) {
  _ZrIndexedExecutableCollection collection(&base, nullptr);
  // A constructor cannot return a code, so its outcome is kept and asked for before the collection
  // is used.
  ASSERT_EQ(collection.GetCtrErr(), 0);
  ASSERT_EQ(collection.Add(Ref(7)), 0);
  ASSERT_EQ(collection.Add(Ref(7)), 0);
  ASSERT_EQ(collection.Add(Ref(8)), 0);
  // The answer tells whether the index holds anything and is not the number of entries: here it is
  // 1 although two entries stand for three elements, and further down it is 0 once no element
  // qualifies.
  EXPECT_EQ(collection.ReIndex(1), 1);
  EXPECT_EQ(collection.GetNumEntries(), 2u);
  EXPECT_EQ(collection.Find(Ref(7), nullptr), collection.ExecElement(0));
  // The search goes by the value of the reference and not by the element's identity, so asking
  // with the second 7 gives the first.
  EXPECT_EQ(collection.FindByReference(collection.ExecElement(1), nullptr), collection.ExecElement(0));
  EXPECT_EQ(collection.Find(Ref(9), nullptr), nullptr);

  // ReIndex(0) leaves out negative pre-call or error codes.
  collection.ExecElement(0)->SetErrCode(-1);
  collection.ExecElement(2)->SetPreErrCode(-5);
  EXPECT_EQ(collection.ReIndex(0), 1);
  // With the first 7 left out, its duplicate takes the entry. The 8 is missing although its error
  // code is still 0, since its pre-call code of -5 alone keeps it out.
  EXPECT_EQ(collection.Find(Ref(7), nullptr), collection.ExecElement(1));
  EXPECT_EQ(collection.Find(Ref(8), nullptr), nullptr);
  collection.ExecElement(1)->SetErrCode(-1);
  EXPECT_EQ(collection.ReIndex(0), 0);
  EXPECT_EQ(collection.GetNumEntries(), 0u);
}

// The index follows the list: an element deleted is no longer found, an
// element added is found once the index is built again.
TEST_F(Batch, TheIndexAndTheListChangeTogether) {
  std::vector<std::string> log;
  Locked object(9, &log);
  ZrRef nine;
  object.GetRef(nine);
  struct Case {
    const char* change;
    // A plain function pointer, which only lambdas without captures convert to; that is why each
    // change is handed the collection and the object, even where it uses just one of them.
    int (*apply)(_ZrIndexedExecutableCollection&, ZrObject*);
    uint32_t count;
    bool has7, has8, has9;
  } cases[] = {
      {"delete by reference", [](_ZrIndexedExecutableCollection& c, ZrObject*) { return c.Delete(Ref(8), 1); }, 2,
       true, false, true},
      {"delete by pointer", [](_ZrIndexedExecutableCollection& c, ZrObject* o) { return c.Delete(o, 1); }, 2, true,
       true, false},
      {"delete all", [](_ZrIndexedExecutableCollection& c, ZrObject*) { return c.DeleteAllElements(); }, 0, false,
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    _ZrIndexedExecutableCollection collection(&base, nullptr);
    ASSERT_EQ(collection.Add(Ref(7)), 0);
    ASSERT_EQ(collection.Add(Ref(8)), 0);
    ASSERT_EQ(collection.Add(&object), 0);
    ASSERT_EQ(collection.ReIndex(1), 1);
    ASSERT_EQ(collection.GetNumEntries(), 3u);
    EXPECT_EQ(c.apply(collection, &object), 0);
    EXPECT_EQ(collection.GetCount(), c.count);
    // What the index still hands out is an element of the list.
    for (const ZrRef& ref : {Ref(7), Ref(8), nine}) {
      _ZrExecutableReference* found = collection.Find(ref, nullptr);
      bool held = false;
      // Between a change and the next ReIndex both null and a listed element pass. Only the
      // pointers are compared, so an entry left behind for a removed element would be noticed here
      // without being read.
      for (uint32_t i = 0; i < collection.GetCount(); ++i) held = held || collection.ExecElement(i) == found;
      EXPECT_TRUE(found == nullptr || held) << ref.id.low;
    }
    collection.ReIndex(1);
    EXPECT_EQ(collection.Find(Ref(7), nullptr) != nullptr, c.has7);
    EXPECT_EQ(collection.Find(Ref(8), nullptr) != nullptr, c.has8);
    EXPECT_EQ(collection.Find(nine, nullptr) != nullptr, c.has9);
    ASSERT_EQ(collection.Add(Ref(10)), 0);
    // Adding does not touch the index. The new element goes to the end of the list: after a delete
    // that leaves two elements it is element 2, after deleting all it is element 0.
    EXPECT_EQ(collection.Find(Ref(10), nullptr), nullptr);
    collection.ReIndex(1);
    EXPECT_EQ(collection.Find(Ref(10), nullptr), collection.ExecElement(collection.GetCount() - 1));
  }
}

TEST_F(Batch, DeleteAndSearchByReferenceLookOnlyAtPlainReferences) {
  std::vector<std::string> log;
  Locked object(7, &log);
  _ZrExecutableCollection collection(&base, nullptr);
  ASSERT_EQ(collection.Add(&object), 0);
  EXPECT_EQ(collection.IsElement(Ref(7)), 0);
  EXPECT_EQ(collection.Delete(Ref(7), 1), -2005);
  // The cast picks the pointer overload. A null pointer is a bad argument, -2002, while a
  // reference that no element carries is -2005 as above.
  EXPECT_EQ(collection.Delete(static_cast<void*>(nullptr), 1), -2002);
  ASSERT_EQ(collection.Add(Ref(7)), 0);
  // Two elements now name number 7. Deleting by reference takes the plain one and leaves the
  // object, which goes only when it is deleted by its pointer.
  EXPECT_EQ(collection.Delete(Ref(7), 1), 0);
  EXPECT_EQ(collection.GetCount(), 1u);
  EXPECT_EQ(collection.Delete(&object, 1), 0);
  EXPECT_EQ(collection.IsEmpty(), 1);
  EXPECT_EQ(collection.Add(static_cast<ZrObject*>(nullptr)), -2002);
}

TEST_F(Batch, EmptySourcesAndWalkers) {
  _ZrExecutableCollection empty(&base, nullptr);
  _ZrExecutableCollection target(&base, nullptr);
  EXPECT_EQ(target.AddElementsOf(empty), 4101);
  EXPECT_EQ(target.DeleteElementsOf(empty), 4101);
  EXPECT_EQ(target.IsEmpty(), 1);

  // A walker that answers from a list of steps, starting over when the list is used up, and counts
  // its calls. A positive step moves on to the next element, a negative one moves back, and 0
  // breaks the walk off.
  struct Walker : _ZrReferenceCollectionWalker {
    explicit Walker(std::vector<int> steps) : steps_(steps) {}
    int Walk(_ZrReference*) override { return steps_[calls++ % steps_.size()]; }
    std::vector<int> steps_;
    size_t calls = 0;
  };
  Walker none({1});
  EXPECT_EQ(empty.Apply(&none), 4101);
  EXPECT_EQ(none.calls, 0u);
  ASSERT_EQ(target.Add(Ref(1)), 0);
  ASSERT_EQ(target.Add(Ref(2)), 0);
  Walker back({-1});
  // A step back from the first element leaves the list at its front. That is an ordinary end with
  // 0, as is running off the far end below, so one call is made for two elements.
  EXPECT_EQ(target.Apply(&back), 0);
  EXPECT_EQ(back.calls, 1u);
  Walker forward({1});
  EXPECT_EQ(target.Apply(&forward), 0);
  EXPECT_EQ(forward.calls, 2u);
  Walker cancel({1, 0});
  // The first call moves on and the second, on the last element, answers 0. The cancelled walk
  // gives -4101, which differs from the 4101 of an empty collection only by its sign.
  EXPECT_EQ(target.Apply(&cancel), -4101);

  // Copying the other batch's elements by kind.
  _ZrExecutableCollection copy(&base, nullptr);
  EXPECT_EQ(copy.AddElementsOf(target), 0);
  EXPECT_EQ(copy.GetCount(), 2u);
  EXPECT_EQ(copy.IsElement(Ref(2)), 1);
  EXPECT_EQ(copy.DeleteElementsOf(target), 0);
  EXPECT_EQ(copy.IsEmpty(), 1);

  // A batch given itself: its elements twice, then none.
  EXPECT_EQ(copy.AddElementsOf(target), 0);
  // Source and target are one list, which grows while it is read. The copy covers the two elements
  // present at the start, giving 4, and does not run on over those it has just added.
  EXPECT_EQ(copy.AddElementsOf(copy), 0);
  EXPECT_EQ(copy.GetCount(), 4u);
  std::vector<std::string> log;
  Locked object(3, &log);
  ASSERT_EQ(copy.Add(&object), 0);
  EXPECT_EQ(copy.DeleteElementsOf(copy), 0);
  EXPECT_EQ(copy.IsEmpty(), 1);
  EXPECT_EQ(copy.DeleteElementsOf(copy), 4101);
}

TEST_F(Batch, ApplyOnAnEmptyBatchCallsNoHook) {
  ZrExecutableCollection collection(&base, nullptr);
  ZrLockSpec lock(READvWRITE, FLAT);
  ZrLockOperation operation(&lock, nullptr);
  EXPECT_EQ(collection.Apply(&operation), 4101);
  EXPECT_TRUE(admin.log.empty());
}

TEST_F(Batch, AFailingHookUnderBothErrorBehaviours) {
  for (ZrErrorBehavior behaviour : {ZrStopOnError, ZrContinueOnError}) {
    SCOPED_TRACE(behaviour);
    // A log and objects of their own for each turn, so the hook calls of one behaviour do not show
    // up under the other. The admin belongs to the fixture and is shared, hence the clear further
    // down.
    std::vector<std::string> log;
    Locked first(1, &log), second(2, &log), third(3, &log);
    second.preAnswer = -1;
    ZrExecutableCollection collection(&base, nullptr);
    for (Locked* object : {&first, &second, &third}) ASSERT_EQ(collection.Add(object), 0);
    ZrLockSpec lock(READvWRITE, FLAT);
    ZrLockOperation operation(&lock, nullptr, behaviour);
    admin.log.clear();
    const int result = collection.Apply(&operation);
    if (behaviour == ZrStopOnError) {
      // The refusal of object 2 ends the round of pre-calls, so object 3 is never asked and the
      // shell never called. Object 1 had agreed and is told of the cancellation by PostLock with
      // -4103; object 2 keeps its own -1 and gets no PostLock.
      EXPECT_EQ(result, -4102);
      EXPECT_TRUE(admin.log.empty());
      EXPECT_EQ(Codes(collection), (std::vector<std::string>{"-4103", "-1", "-4103"}));
      EXPECT_EQ(log, (std::vector<std::string>{"pre 1", "pre 2", "post 1 -4103"}));
    } else {
      // The positive 4102 says that the batch ran but not every element succeeded. Object 2 is
      // left out of the shell call and of the post calls, while 1 and 3 are locked as if it were
      // not there.
      EXPECT_EQ(result, 4102);
      EXPECT_EQ(admin.log, (std::vector<std::string>{"lock 1", "lock 3"}));
      EXPECT_EQ(Codes(collection), (std::vector<std::string>{"0", "-1", "0"}));
      EXPECT_EQ(log, (std::vector<std::string>{"pre 1", "pre 2", "pre 3", "post 1 0", "post 3 0"}));
    }
  }
}

TEST_F(Batch, OperationsWithoutRollbackRefuseStopOnError) {
  std::vector<std::string> log;
  Locked object(1, &log);
  ZrExecutableCollection collection(&base, nullptr);
  ASSERT_EQ(collection.Add(&object), 0);
  ZrLockSpec lock(READvWRITE, FLAT);
  ZrUnlockOperation unlock(&lock, nullptr, ZrStopOnError);
  EXPECT_EQ(collection.Apply(&unlock), -4110);
  ZrRefreshOperation refresh(&lock, nullptr, ZrStopOnError);
  EXPECT_EQ(collection.Apply(&refresh), -4110);
  // Tested before the next Apply, because the accepted unlock calls PreUnlock, which writes to
  // this same log. The two refusals came before any hook.
  EXPECT_TRUE(log.empty());
  ZrUnlockOperation unlockAll(&lock, nullptr);
  EXPECT_EQ(collection.Apply(&unlockAll), 0);
  EXPECT_EQ(admin.log, (std::vector<std::string>{"unlock 1"}));
  // The refresh runs as its shell operation: the object is bound, and the
  // local shell's buffer read through the administration is the element's
  // code (the test database has no bucket of class 200).
  ZrRefreshOperation refreshAll(&lock, nullptr);
  // The only element fails and the batch still answers 4102, not the element's code; the cause has
  // to be read from the element.
  EXPECT_EQ(collection.Apply(&refreshAll), 4102);
  EXPECT_EQ(Codes(collection), (std::vector<std::string>{"-2090"}));
  EXPECT_EQ(unlockAll.ExecuteCheckParameter(nullptr), -2002);
}

// A fail-over refresh with the remember flag holds each object by one more
// link for the batch and gives it back, also for an object whose
// PreRefresh refuses it and so gets no PostRefresh.
TEST_F(Batch, AFailoverRefreshGivesBackTheLinkOfARefusedObject) {
  std::vector<std::string> log;
  Locked refused(1, &log), refreshed(2, &log);
  refused.refreshAnswer = -1;
  ZrExecutableCollection collection(&base, nullptr);
  for (Locked* object : {&refused, &refreshed}) ASSERT_EQ(collection.Add(object), 0);
  ZrFailoverRefreshOperation operation(nullptr, nullptr, 1);
  EXPECT_EQ(collection.Apply(&operation), 4102);
  EXPECT_EQ(Codes(collection)[0], "-1");
  // A link still held for the batch would show as 2 here. Both ways out are covered: object 1
  // stops at its PreRefresh, object 2 goes on to the shell.
  EXPECT_EQ(refused.GetLinkCount(), 1u);
  EXPECT_EQ(refreshed.GetLinkCount(), 1u);
}

TEST_F(Batch, IteratorSearchesAndNext) {
  ZrExecutableCollection collection(&base, nullptr);
  for (uint32_t low : {1, 2, 3, 4}) ASSERT_EQ(collection.Add(Ref(low)), 0);
  _ZrExecutableCollection* body = collection.GetBody();
  body->ExecElement(1)->SetErrCode(-4103);
  body->ExecElement(3)->SetErrCode(2001);
  ZrExecutableCollectionIterator iterator(collection);
  // The elements hold 0, -4103, 0 and 2001. With the argument 1 the search passes over -4103, and
  // as there is no other negative code it finds nothing; with 0 the same element counts as an
  // error.
  EXPECT_EQ(iterator.SetToFirstError(1), -2005);
  EXPECT_EQ(iterator.SetToFirstError(0), 0);
  EXPECT_EQ(iterator.CurrentErrCode(), -4103);
  EXPECT_EQ(iterator.SetToFirstWarning(), 0);
  EXPECT_EQ(iterator.CurrentErrCode(), 2001);
  // Passing over -4103 again leads to 2001 on the last element, so the advance that follows has
  // nowhere left to go.
  EXPECT_EQ(iterator.SetToFirstNonZero(1), 0);
  EXPECT_EQ(iterator.CurrentErrCode(), 2001);
  EXPECT_EQ(iterator.AdvanceNonZero(0), -2005);

  // Reset stands on the first element and Next moves before it reads. The four elements therefore
  // give three answers, for 2, 3 and 4, and the fourth call is -2005.
  iterator.Reset();
  const ZrReference* reference = nullptr;
  int code = 0;
  // Starts as a pointer that is not null, so the null expected below can only have been written by
  // Next.
  void* result = reinterpret_cast<void*>(1);
  ASSERT_EQ(iterator.Next(reference, code, result), 0);
  ZrRef ref;
  ASSERT_NE(reference, nullptr);
  EXPECT_EQ(reference->IsZrRef(), 1);
  EXPECT_EQ(reference->GetZrRef(ref), 0);
  EXPECT_EQ(ref.id.low, 2u);  // the second element
  EXPECT_EQ(code, -4103);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(iterator.Next(reference, code, result), 0);
  EXPECT_EQ(iterator.Next(reference, code, result), 0);
  EXPECT_EQ(iterator.Next(reference, code, result), -2005);
  EXPECT_EQ(iterator.IsFinished(), 1);
}

// Behaviour 2: a transaction argument and no current one.
TEST(BatchTransactions, AnObjectOfAnotherTransactionIsRefused) {
  TestRoot root(ZrMultipleTransactions);
  ShellAdmin admin;
  OpenBase base(ZrCommLocal, &admin);
  ZrTransaction mine, other;
  ASSERT_EQ(mine.AttachResource(new LevelResource(&base, "mine")), 0);
  ASSERT_EQ(other.AttachResource(new LevelResource(&base, "other")), 0);
  std::vector<std::string> log;
  Locked object(1, &log);
  // The object is tied to the other transaction's resource while the collection is made for mine,
  // and Add compares the two. A refused object is not entered, so the collection stays empty.
  object.SetTransactionResource(other.GetResource(&base));
  ZrExecutableCollection collection(&base, &mine);
  ASSERT_EQ(collection.GetCtrErr(), 0);
  EXPECT_EQ(collection.Add(&object), -4008);
  EXPECT_EQ(collection.IsEmpty(), 1);
  object.SetTransactionResource(nullptr);

  // The behaviour wants a transaction argument; without one -4009, and
  // every later call answers it.
  ZrExecutableCollection wrong(&base, nullptr);
  EXPECT_EQ(wrong.GetCtrErr(), -4009);
  EXPECT_EQ(wrong.Add(Ref(1)), -4009);
  // A transaction without a resource for the base.
  ZrTransaction bare;
  ZrExecutableCollection none(&base, &bare);
  EXPECT_EQ(none.GetCtrErr(), -4004);
}

namespace {

// The buffer read of each object is counted and answered from a table.
class FetchShell : public ZrLocalDatabaseShell {
 public:
  FetchShell(ZrBase* base, ZrLocalAdmin* admin) : ZrLocalDatabaseShell(base, admin) {}
  std::vector<std::string> log;
  // Looked up by the reference's number and not by the order of calls, so entry 0 is a filler for
  // tests that count from 1. The access is unchecked: the table must reach up to the highest
  // number fetched.
  std::vector<int> answers;

 protected:
  int FetchBuffer(ZrTransactionResource*, ZrRef& ref, const ZrLockSpec*, const ZrWatchSpec*, ZrPCBufCollection*,
                  unsigned flags) override {
    log.push_back("fetch " + std::to_string(ref.id.low) + " " + std::to_string(flags));
    return answers[ref.id.low];
  }
  int LockWatchRef(ZrRef& ref, const ZrLockSpec*, const ZrWatchSpec*) override {
    log.push_back("lock " + std::to_string(ref.id.low));
    return 0;
  }
  int UnlockWatchRef(ZrRef& ref, const ZrLockSpec*, const ZrWatchSpec*) override {
    log.push_back("unlock " + std::to_string(ref.id.low));
    return 0;
  }
};

}  // namespace

TEST_F(Batch, ObjectBufferOfAnObjectNamedTwiceIsFetchedOnce) {
  FetchShell fetch(&base, &admin);
  fetch.answers = {0, 2017, -5};
  _ZrIndexedExecutableCollection collection(&base, nullptr);
  for (uint32_t low : {1, 1, 2}) ASSERT_EQ(collection.Add(Ref(low)), 0);
  EXPECT_EQ(fetch.GetObjectBuffer(&collection, nullptr, nullptr, 0, nullptr, 2), 4102);
  // The second naming of 1 costs a lock in place of another fetch and takes over the code 2017.
  // That positive code is no failure; the 4102 above comes from reference 2 with its -5.
  EXPECT_EQ(fetch.log, (std::vector<std::string>{"fetch 1 12", "lock 1", "fetch 2 12"}));
  EXPECT_EQ(collection.ExecElement(0)->GetErrCode(), 2017);
  EXPECT_EQ(collection.ExecElement(1)->GetErrCode(), 2017);  // the first one's code
  EXPECT_EQ(collection.ExecElement(2)->GetErrCode(), -5);

  // Stop mode: the failing reference stops the batch; the earlier ones
  // give their locks back and get -4103.
  FetchShell stop(&base, &admin);
  stop.answers = {0, 0, -5, 0};
  _ZrIndexedExecutableCollection second(&base, nullptr);
  for (uint32_t low : {1, 2, 3}) ASSERT_EQ(second.Add(Ref(low)), 0);
  EXPECT_EQ(stop.GetObjectBuffer(&second, nullptr, nullptr, 1, nullptr, 0), -4102);
  EXPECT_EQ(stop.log, (std::vector<std::string>{"fetch 1 8", "fetch 2 8", "unlock 1"}));
  // Reference 3 was never fetched and gets -4103 just like reference 1, whose lock was given back.
  // Only the reference that failed keeps its own code.
  EXPECT_EQ(Codes(*second.GetAPIObj()), (std::vector<std::string>{"-4103", "-5", "-4103"}));

  // Mode 5: a deleted object is marked 4103 and counts as no failure.
  FetchShell probe(&base, &admin);
  probe.answers = {0, -2017};
  _ZrIndexedExecutableCollection third(&base, nullptr);
  ASSERT_EQ(third.Add(Ref(1)), 0);
  EXPECT_EQ(probe.GetObjectBuffer(&third, nullptr, nullptr, 0, nullptr, 5), 0);
  // The read's negative -2017 becomes the positive 4103 on the element, which is why the batch
  // answers 0 and not 4102.
  EXPECT_EQ(third.ExecElement(0)->GetErrCode(), 4103);
  EXPECT_EQ(probe.log, (std::vector<std::string>{"fetch 1 128"}));
}

// A pre-load through an on-demand reference is a batch of that one
// reference: a read that succeeds gives 0 (a warning too), a failing read
// gives the element's own code, the force flag picks the read mode, and an
// invalid or unbound reference is refused before any batch.
TEST_F(Batch, APreLoadThroughAReferenceAnswersWithItsElementsCode) {
  ZrTransactionResource* resource = transaction.GetResource(&base);
  ASSERT_NE(resource, nullptr);
  const ZrString pattern("");
  struct Case {
    int read;
    unsigned short force;
    int expected;
    const char* fetched;
  };
  // Each read answer comes back with its sign and value, 2017 and -2017 alike, and not as the 4102
  // of a batch. Without force the read flags are 4, with force they are 12.
  for (Case c : {Case{0, 0, 0, "fetch 1 4"}, Case{0, 1, 0, "fetch 1 12"}, Case{2017, 0, 2017, "fetch 1 4"},
                 Case{-2017, 0, -2017, "fetch 1 4"}, Case{-2025, 1, -2025, "fetch 1 12"}}) {
    SCOPED_TRACE(c.read);
    FetchShell fetch(&base, &admin);
    fetch.answers = {0, c.read};
    admin.shell = &fetch;
    ZrOnDemand od(resource, ZrRef(ZrObjId(0, 1, 0), 0, ZrClassId(200, 0)));
    EXPECT_EQ(od.PreLoad(pattern, nullptr, nullptr, c.force), c.expected);
    EXPECT_EQ(fetch.log, (std::vector<std::string>{c.fetched}));
  }
  // The shells of the loop are gone by now and the admin still points at the last of them, so the
  // fixture's own shell is put back.
  admin.shell = &shell;
  ZrOnDemand invalid(resource);
  EXPECT_EQ(invalid.PreLoad(pattern, nullptr, nullptr, 0), ERR_ZR_INVALID_REFERENCE);
  // The reverse of the case before: a proper reference but no resource to load it through. The
  // cast settles which constructor the null pointer goes to.
  ZrOnDemand unbound(static_cast<const ZrTransactionResource*>(nullptr), ZrRef(ZrObjId(0, 1, 0), 0, ZrClassId(200, 0)));
  EXPECT_EQ(unbound.PreLoad(pattern, nullptr, nullptr, 0), ERR_ZR_OBJECT_NOT_ASSIGNED);
}

// The batch's shell operation as a request and as a server execution.
TEST_F(Batch, LockWatchRequestAndServerExecution) {
  _ZrExecutableCollection collection(&base, nullptr);
  ASSERT_EQ(collection.Add(Ref(5)), 0);
  ASSERT_EQ(collection.Add(Ref(6)), 0);
  ZrLockSpec lock(READvWRITE, SHALLOW);
  ZrShellLockWatchOperation operation(ZrContinueOnError, &collection, &lock, nullptr);
  RecordingJob request;
  ASSERT_EQ(operation.StreamW(request, 0), 0);
  // The references are preceded by their number, and a watch that was not given is still sent, as
  // zeros, so the reader finds the same three parts in every request.
  EXPECT_EQ(request.values, (std::vector<std::string>{"refs 2 5 6", "lock 2100 1", "watch 0 0"}));

  // The server's execute mode over the local shell of this base.
  ZrShellOperationReg* registration = ZrShellOperations();
  // The registrations form a list that ends in null. An operation that was never registered leaves
  // the loop with null, which the assertion below catches before the callback is fetched.
  while (registration != nullptr && registration->GetOperationCode() != 0x40000004)
    registration = registration->GetNext();
  ASSERT_NE(registration, nullptr);
  RecordingJob in, out;
  // The server reads exactly what the request wrote, so this also checks that both sides agree on
  // the format. The answer carries one code per reference, in the order of the request.
  in.input = {request.values.begin(), request.values.end()};
  ZrLocalServerAdminShell server;
  EXPECT_EQ(registration->GetCallback()(0x40000004, &server, &shell, in, out, nullptr), 0);
  EXPECT_EQ(admin.log, (std::vector<std::string>{"lock 5", "lock 6"}));
  EXPECT_EQ(out.values, (std::vector<std::string>{"codes 0 0"}));
}

TEST_F(Batch, VerboseTracePrintsEveryValueFromModeEight) {
  class Writer : public _ZrServCons {
   public:
    void write(const ZrString& text) override { out += text.StrGet(); }
    // A negative length means that the text runs up to its terminating zero.
    void write(const char* text, int length) override { out.append(text, length < 0 ? std::strlen(text) : length); }
    void terminateLine() override { out += "\n"; }
    void flush() override {}
    std::string out;
  };
  class Server : public ZrLocalServerAdminShell {
   public:
    ZrServCons* GetConsole() override { return &console; }
    int GetVerboseMode() override { return 8; }
    // Declared before the console, which is handed its address when it is built.
    Writer writer;
    ZrServCons console{&writer};
  } server;
  // Left empty on purpose of the call: ExecuteOnServer fills the collection and both specs from
  // the input, and the trace shows the values read, such as shallow for the lock's 1.
  _ZrExecutableCollection collection(&base, nullptr);
  ZrLockSpec lock;
  ZrWatchSpec watch;
  ZrShellLockWatchOperation operation(ZrContinueOnError, &collection, &lock, &watch);
  RecordingJob in, out;
  in.input = {"refs 1 5", "lock 2100 1", "watch 3 0"};
  EXPECT_EQ(operation.ExecuteOnServer(&server, &shell, in, out), 0);
  EXPECT_EQ(server.writer.out.substr(0, 23), " [LockWatch ref_col(ref");
  EXPECT_NE(server.writer.out.find(") ls(RvW,shallow,transient) ws(StoreUpdate,flat)]\n"), std::string::npos)
      << server.writer.out;
  EXPECT_NE(server.writer.out.find(" [LockWatch res_col{res.coll[1] 0} -> 0]"), std::string::npos) << server.writer.out;
}

// The seal check of a list of pairs runs as one shell operation of the
// base's database shell; its results are there only after it ran.
TEST_F(Batch, SealVerificationOfPairs) {
  ZrLockSpec write(WRITEvWRITE, FLAT);
  ZrVerifySealOperation verify(2, &write, reinterpret_cast<const ZrLockSpec*>(-1));
  const ZrSeal seal;
  EXPECT_EQ(verify.Add(Ref(1), seal, 0x3), -2002);
  EXPECT_EQ(verify.Add(Ref(1), seal, 0x6), -2002);
  EXPECT_EQ(verify.Add(Ref(1), seal, 0x5), 0);
  // The two refused pairs, with flags 0x3 and 0x6, leave no entry behind. Entry 0 is therefore the
  // pair with 0x5, and index 1 is already past the end.
  EXPECT_EQ(verify.GetNum(), 1u);
  ZrRef ref;
  ZrSeal got;
  unsigned short flags = 0;
  EXPECT_EQ(verify.GetEntry(0, ref, got, flags), 0);
  EXPECT_EQ(ref.id.low, 1u);
  EXPECT_EQ(flags, 0x5);
  EXPECT_EQ(verify.GetEntry(1, ref, got, flags), -2005);
  int result = 0;
  // Before the run both the answer and the result are -4103. After it the two part: the answer 0
  // says that a result exists, and the result holds the entry's own -2090.
  EXPECT_EQ(verify.GetResult(0, result), -4103);
  EXPECT_EQ(result, -4103);
  EXPECT_EQ(verify.Execute(static_cast<ZrBase*>(nullptr)), -2002);
  // The local shell checks the entry through the administration: its
  // fetch fails (no bucket of class 200), one result, the batch's 4102.
  EXPECT_EQ(verify.Execute(&base), 4102);
  EXPECT_EQ(verify.GetResult(0, result), 0);
  EXPECT_EQ(result, -2090);
  // An index past the end gives -4103 here, the same as an operation that has not run, whereas
  // GetEntry answers -2005 for it.
  EXPECT_EQ(verify.GetResult(1, result), -4103);
  ZrExecutableCollection collection(&base, nullptr);
  // The list brings its own references, so it runs on a base; handing it a collection is refused
  // as a bad argument.
  EXPECT_EQ(verify.Execute(&collection), -2002);
  // An empty list does not reach the shell.
  ZrVerifySealOperation empty(0, nullptr, nullptr);
  EXPECT_EQ(empty.Execute(&base), 0);
}
