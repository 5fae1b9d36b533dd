// Tests of transactions and their resources: the level rules over all
// resources, rollbacks of a failed begin, the vote, registering, the
// checkpoint counter, the validator, the optimistic mapping, stamps,
// buffer-cache values and the authorization bits of model words.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "ownprocess.h"
#include "testconfig.h"
#include "trfixture.h"
#include "zrallset.h"
#include "zrobjcodes.h"
#include "zrclientid.h"
#include "zrparset.h"
#include "zridxserv.h"
#include "zrtransidx.h"
#include "zrunchecked.h"

namespace {

using Log = std::vector<std::string>;

// Stands in for an application's validator. An answer of 1 makes a commit fail and 0 lets it
// through; calls shows how often it was asked, and seen keeps the resource of the latest call
// only.
struct Rejecting : ZrTransactionValidatorInterface {
  int Validate(ZrTransactionChangeSet& changes) override {
    ++calls;
    seen = changes.GetResource();
    return answer;
  }
  int answer = 1;
  int calls = 0;
  ZrTransactionResource* seen = nullptr;
};

}  // namespace

// Without a resource Begin fails and the level stays 0, and at level 0 the calls that end or save
// a level all answer -4011. Prepare gives no error code here but 1, the same value as a vote of
// no.
TEST(Transaction, LevelZeroAndNoResource) {
  TestRoot root;
  ZrTransaction transaction;
  EXPECT_EQ(transaction.Begin(), -4004);
  EXPECT_EQ(transaction.GetLevel(), 0);
  EXPECT_EQ(transaction.Commit(), -4011);
  EXPECT_EQ(transaction.Abort(), -4011);
  EXPECT_EQ(transaction.CheckPoint(), -4011);
  EXPECT_EQ(transaction.Prepare(), 1);
}

// Begin answers the level just opened, Commit and Abort the level that remains: 1, 2, then 1, then
// 0. An inner commit may be followed by an outer abort.
TEST(Transaction, NestingWithShadowIndexes) {
  TestRoot root;
  OpenBase base;
  ZrTransaction transaction;
  // An attached resource is handed over to the transaction, so the tests allocate it with new and
  // do not delete it.
  ASSERT_EQ(transaction.AttachResource(new LevelResource(&base, "r")), 0);
  EXPECT_EQ(transaction.Begin(), 1);
  EXPECT_EQ(transaction.Begin(), 2);
  EXPECT_EQ(transaction.GetLevel(), 2);
  EXPECT_EQ(transaction.SetUseShadowIndexes(0), -4001);  // a level is open
  EXPECT_EQ(transaction.SetRefreshOnAbort(1), -4001);
  EXPECT_EQ(transaction.Commit(), 1);
  EXPECT_EQ(transaction.Abort(), 0);
}

// Switching the kind at level 0 replaces every resource by one of the
// other kind, which takes over the old one's state.
TEST(Transaction, SwitchingTheKindReplacesResources) {
  TestRoot root;
  OpenBase base;
  ZrTransaction transaction;
  auto* old = new LevelResource(&base, "r");
  // The swap-out count is a percentage of the size: 200 x 20 / 100 = 40, the number the replacing
  // resource must still report below.
  old->SetAccessPatternBufferCache(200, 20);
  old->SetServerTransactionId(42);
  // The extent is declared after the transaction and is therefore destroyed first; the test
  // unregisters it before that happens.
  ZrAllSet extent;
  ASSERT_EQ(old->RegisterExtent(&extent, 0), 0);
  ASSERT_EQ(transaction.AttachResource(old), 0);
  // 1 is the value already in force, so no resource is exchanged and the same pointer comes back.
  EXPECT_EQ(transaction.SetUseShadowIndexes(1), 0);  // unchanged
  EXPECT_EQ(transaction.GetResource(&base), old);
  // From this call on the test works only with the resource it looks up again, not with `old`.
  ASSERT_EQ(transaction.SetUseShadowIndexes(0), 0);
  ZrTransactionResource* made = transaction.GetResource(&base);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetKind(), ZrTransactionResource::kBatch);
  EXPECT_EQ(made->GetTransaction(), &transaction);
  EXPECT_EQ(made->GetBufferCacheSize(), 200);
  EXPECT_EQ(made->GetSwapOutCount(), 40);
  EXPECT_EQ(made->GetServerTransactionId(), 42u);
  // The extents working in the resource go with it.
  EXPECT_EQ(made->IsExtentRegistered(&extent), 1);
  EXPECT_EQ(made->GetNumExtents(), 1u);
  EXPECT_EQ(made->UnregisterExtent(&extent), 1);
  // One resource at the base and one in the transaction show that the new one took the old one's
  // place and was not added beside it.
  EXPECT_EQ(base.GetNumTransactionResources(), 1);
  EXPECT_EQ(transaction.GetResources().GetCount(), 1u);
}

// With shadow indexes off a transaction has one level only. The refused second Begin leaves level
// 1 open, and the commit still ends it normally.
TEST(Transaction, SecondBeginRefusedWithoutShadowIndexes) {
  TestRoot root;
  OpenBase base;
  ZrTransaction transaction;
  ASSERT_EQ(transaction.SetUseShadowIndexes(0), 0);  // no resource yet: only the value
  EXPECT_EQ(transaction.GetUseShadowIndexes(), 0);
  // The resource is made of the batch kind to agree with the value set just above.
  ASSERT_EQ(transaction.AttachResource(new LevelResource(&base, "r", nullptr, ZrTransactionResource::kBatch)), 0);
  EXPECT_EQ(transaction.Begin(), 1);
  EXPECT_EQ(transaction.Begin(), -4013);
  EXPECT_EQ(transaction.GetLevel(), 1);
  EXPECT_EQ(transaction.Commit(), 0);
}

// Begin goes through the resources in the order they were attached. When one fails, those already
// begun are aborted in reverse order and the transaction stays at level 0.
TEST(Transaction, FailedBeginAbortsEarlierResourcesLastFirst) {
  TestRoot root;
  OpenBase a, b, c;
  Log log;
  ZrTransaction transaction;
  // The pointer is kept so that the answer of the third resource can be changed between the two
  // attempts.
  auto* failing = new LevelResource(&c, "c", &log);
  ASSERT_EQ(transaction.AttachResource(new LevelResource(&a, "a", &log)), 0);
  ASSERT_EQ(transaction.AttachResource(new LevelResource(&b, "b", &log)), 0);
  ASSERT_EQ(transaction.AttachResource(failing), 0);
  // c fails to begin, so it has no level to undo: only b and a are aborted.
  failing->beginAnswer = -2008;
  EXPECT_EQ(transaction.Begin(), -2008);
  EXPECT_EQ(transaction.GetLevel(), 0);
  EXPECT_EQ(log, (Log{"a begin", "b begin", "c begin", "b abort", "a abort"}));

  // A resource that answers another level counts as -4005 and is aborted
  // at once.
  log.clear();
  // The expected answer is 1. With 7 the resource did begin, though at the wrong level, so unlike
  // in the first attempt its own abort comes before those of b and a.
  failing->beginAnswer = 7;
  EXPECT_EQ(transaction.Begin(), -4005);
  EXPECT_EQ(log, (Log{"a begin", "b begin", "c begin", "c abort", "b abort", "a abort"}));
}

// A transaction holds at most one resource for a base. Registering builds one, of the shadow kind
// by default, while attaching takes one the caller made; both refuse a second for the same base
// with -4003.
TEST(Transaction, RegisteringResources) {
  TestRoot root;
  OpenBase base, other;
  ZrTransaction transaction;
  EXPECT_EQ(transaction.RegisterResource(&base, nullptr, nullptr), 0);
  ZrTransactionResource* made = transaction.GetResource(&base);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetKind(), ZrTransactionResource::kShadow);
  EXPECT_EQ(made->GetTransaction(), &transaction);
  EXPECT_EQ(base.GetNumTransactionResources(), 1);
  EXPECT_EQ(transaction.RegisterResource(&base, nullptr, nullptr), -4003);
  // It can live on the stack only because the attach is refused; an accepted resource would pass
  // to the transaction.
  LevelResource twin(&base, "twin");  // a refused resource stays the caller's
  EXPECT_EQ(transaction.AttachResource(&twin), -4003);
  EXPECT_EQ(transaction.AttachResource(nullptr), -4004);
  // This base was never opened, which is why registering it fails.
  ZrBase closed;
  EXPECT_EQ(transaction.RegisterResource(&closed, nullptr, nullptr), -2031);
  EXPECT_EQ(transaction.DeregisterResource(&other), -4004);
  // Deregistering removes the link on both sides: the base counts no resource and the transaction
  // finds none.
  EXPECT_EQ(transaction.DeregisterResource(&base), 0);
  EXPECT_EQ(base.GetNumTransactionResources(), 0);
  EXPECT_EQ(transaction.GetResource(&base), nullptr);
}

// A resource that joins late is begun once for each level already open, so that a later commit
// finds it at the transaction's level. Only the late one writes to the log, hence exactly two
// entries.
TEST(Transaction, ResourceAttachedAtLevelTwoIsBegunTwice) {
  TestRoot root;
  OpenBase a, b;
  Log log;
  ZrTransaction transaction;
  ASSERT_EQ(transaction.AttachResource(new LevelResource(&a, "a")), 0);
  ASSERT_EQ(transaction.Begin(), 1);
  ASSERT_EQ(transaction.Begin(), 2);
  auto* late = new LevelResource(&b, "b", &log);
  EXPECT_EQ(transaction.AttachResource(late), 0);
  EXPECT_EQ(log, (Log{"b begin", "b begin"}));
  EXPECT_EQ(late->GetLevel(), 2);
  EXPECT_EQ(transaction.Commit(), 1);
  EXPECT_EQ(transaction.Commit(), 0);
}

// The server's transaction number is kept per resource, and 0 is the answer for a base that has
// none in this transaction.
TEST(Transaction, ServerTransactionAndClientId) {
  TestRoot root;
  OpenBase base, other;
  ZrTransaction transaction;
  auto* resource = new LevelResource(&base, "r");
  resource->SetServerTransactionId(0x1234);
  ASSERT_EQ(transaction.AttachResource(resource), 0);
  EXPECT_EQ(transaction.GetServerTransaction(&base), 0x1234u);
  EXPECT_EQ(transaction.GetServerTransaction(&other), 0u);
  ZrClientId id(7, 9);
  // GetClientId works on the id passed in. For a base without a resource the 9 stays; for the
  // other base the second part becomes 0x1234 and the first part that of the base's own client id.
  EXPECT_EQ(transaction.GetClientId(&other, id).GetTransaction(), 9u);  // no resource: unchanged
  EXPECT_EQ(transaction.GetClientId(&base, id).GetTransaction(), 0x1234u);
  EXPECT_EQ(id.GetFirst(), base.GetClientId().GetFirst());
}

// A stamp has a meaning within one database only. A single resource without a stamp gives -4020;
// as soon as a second base joins the answer is -4019, even though the first resource still has its
// 77.
TEST(Transaction, StampsOfOneDatabaseOnly) {
  TestRoot root;
  OpenBase a, b;
  ZrTransaction transaction;
  ZrInt64 stamp;
  auto* first = new LevelResource(&a, "a");
  ASSERT_EQ(transaction.AttachResource(first), 0);
  EXPECT_EQ(transaction.GetStartStamp(stamp), -4020);
  first->SetStartStamp(ZrInt64(77));
  EXPECT_EQ(transaction.GetStartStamp(stamp), 0);
  EXPECT_EQ(stamp, ZrInt64(77));
  ASSERT_EQ(transaction.AttachResource(new LevelResource(&b, "b")), 0);
  EXPECT_EQ(transaction.GetStartStamp(stamp), -4019);
  EXPECT_EQ(transaction.GetTimeStamp(stamp), -4019);
}

// After a no-vote every resource is aborted, the one that voted no too.
TEST(Transaction, PrepareAbortsEveryResourceAfterANo) {
  TestRoot root;
  OpenBase a, b, c;
  Log log;
  ZrTransaction transaction;
  auto* no = new LevelResource(&b, "b", &log);
  ASSERT_EQ(transaction.AttachResource(new LevelResource(&a, "a", &log)), 0);
  ASSERT_EQ(transaction.AttachResource(no), 0);
  ASSERT_EQ(transaction.AttachResource(new LevelResource(&c, "c", &log)), 0);
  ASSERT_EQ(transaction.Begin(), 1);
  // Drops the entries of Begin, so that the log shows the vote alone.
  log.clear();
  // A vote of 1 is a no. It ends the asking, so c is never asked, yet c is aborted with the
  // others. The aborts run in the order of attaching, not last first as after a failed Begin.
  no->vote = 1;
  EXPECT_EQ(transaction.Prepare(), 1);
  EXPECT_EQ(log, (Log{"a prepare", "b prepare", "a abort", "b abort", "c abort"}));
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(transaction.GetResources().At(i)->GetLevel(), 0);

  // Votes other than 2 pass through; all yes gives 2.
  no->vote = 2;
  // The cast holds because each resource attached in this test is a LevelResource.
  for (uint32_t i = 0; i < 3; ++i) static_cast<LevelResource*>(transaction.GetResources().At(i))->vote = 2;
  EXPECT_EQ(transaction.Prepare(), 2);
  // a and c still vote 2, so the 0 of b alone decides the result.
  no->vote = 0;
  EXPECT_EQ(transaction.Prepare(), 0);
}

// The model flag 0x10000 turns the resource answers -2017 and -2040 into -2043 at commit. Without
// the flag -2017 is passed on, and with it an error such as -2008 stays as it is.
TEST(Transaction, CommitClearsErrorDetailsAndMapsOptimisticConflicts) {
  TestRoot root;
  OpenBase base;
  const int cases[][3] = {
      // model flags, resource answer, commit result
      {0, -2017, -2017},
      {0x10000, -2017, -2043},
      {0x10000, -2040, -2043},
      {0x10000, -2008, -2008},
  };
  for (const auto& c : cases) {
    // Each case starts with a new transaction, since the model and the commit answer belong to its
    // resource; only the base is shared.
    ZrTransaction transaction;
    auto* resource = new LevelResource(&base, "r");
    ZrTransactionModelSpec model(static_cast<uint32_t>(c[0]));
    resource->SetModelSpec(&model);
    ASSERT_EQ(transaction.AttachResource(resource), 0);
    ASSERT_EQ(transaction.Begin(), 1);
    // The detail is put into the thread's list in advance, so the count of 0 below proves that
    // Commit emptied it, although each of these commits fails.
    ZrErrorDetails::GetTLSErrorDetails()->AddErrorDetail(new ZrErrorDetail(-1, ZrRef()));
    resource->commitAnswer = c[1];
    EXPECT_EQ(transaction.Commit(), c[2]) << c[0] << " " << c[1];
    // A failed commit closes the level all the same.
    EXPECT_EQ(transaction.GetLevel(), 0);
    EXPECT_EQ(ZrErrorDetails::GetTLSErrorDetails()->GetCount(), 0u);
  }
}

// In the single-transaction mode a thread works with one current transaction. Once first has
// begun, second is refused with -4007 although its own resource is ready.
TEST(Transaction, NotTheCurrentTransaction) {
  TestRoot root(ZrSingleTransaction);
  OpenBase a, b;
  ZrTransaction first, second;
  ASSERT_EQ(first.AttachResource(new LevelResource(&a, "a")), 0);
  ASSERT_EQ(second.AttachResource(new LevelResource(&b, "b")), 0);
  ASSERT_EQ(first.Begin(), 1);  // the thread's first transaction becomes current
  EXPECT_EQ(second.Begin(), -4007);
  EXPECT_EQ(first.Commit(), 0);
}

// In the multiple-transactions mode a call on another transaction is allowed. It becomes current
// for the length of the call, and first is current again afterwards.
TEST(Transaction, BehaviourTwoSwitchesForTheCall) {
  TestRoot root(ZrMultipleTransactions);
  OpenBase a, b;
  ZrTransaction first, second;
  ASSERT_EQ(first.AttachResource(new LevelResource(&a, "a")), 0);
  ASSERT_EQ(second.AttachResource(new LevelResource(&b, "b")), 0);
  root->SetCurrentTransaction(&first);
  EXPECT_EQ(second.Begin(), 1);
  EXPECT_EQ(root->CurrentTransaction(), &first);
  EXPECT_EQ(second.Abort(), 0);
  // Both transactions are destroyed before the root, so the root must not keep pointing at one of
  // them.
  root->SetCurrentTransaction(nullptr);
}

// With a count of 3 the first two operations only raise the counter, to 2. The third makes the
// checkpoint, answers 9002 and sets the counter back to 0, so the fourth counts from the start.
TEST(TransactionResource, CheckpointCountThree) {
  TestRoot root;
  OpenBase base;
  ZrTransaction transaction;
  ASSERT_EQ(transaction.SetCheckPoint(3), 0);
  auto* resource = new LevelResource(&base, "r");
  ASSERT_EQ(transaction.AttachResource(resource), 0);
  // The resource has a count of its own. Like the transaction's, it can be set only while no level
  // is open; after Begin both setters answer -4001.
  resource->SetCheckPointCount(3);
  ASSERT_EQ(transaction.Begin(), 1);
  EXPECT_EQ(transaction.SetCheckPoint(4), -4001);
  EXPECT_EQ(resource->SetCheckPointCount(4), -4001);
  EXPECT_EQ(resource->CountOperation(), 0);
  EXPECT_EQ(resource->CountOperation(), 0);
  EXPECT_EQ(resource->GetLevelCounter(), 2u);
  EXPECT_EQ(resource->CountOperation(), 9002);
  EXPECT_EQ(resource->checkpoints, 1);
  EXPECT_EQ(resource->GetLevelCounter(), 0u);
  EXPECT_EQ(resource->CountOperation(), 0);
  EXPECT_EQ(transaction.Commit(), 0);
}

TEST(TransactionResource, ValidatorRejectsOnceAtTheOutermostLevel) {
  TestRoot root;
  // A validator is accepted only for a base in server mode; the local base at the end shows the
  // refusal.
  OpenBase base(ZrCommServer);
  Log log;
  Rejecting validator;
  ZrTransaction transaction;
  auto* resource = new LevelResource(&base, "r", &log);
  ASSERT_EQ(transaction.AttachResource(resource), 0);
  ASSERT_EQ(transaction.SetValidator(&validator), 0);
  ASSERT_EQ(transaction.Begin(), 1);
  log.clear();
  // The validator is asked before the resource commits. Its answer of 1 becomes -4018, and the log
  // holds an abort and no commit.
  EXPECT_EQ(transaction.Commit(), -4018);
  EXPECT_EQ(log, (Log{"r abort"}));
  EXPECT_EQ(validator.calls, 1);
  EXPECT_EQ(validator.seen, resource);
  EXPECT_EQ(resource->GetLevel(), 0);

  // Nested levels do not validate; a vote asks the validator of level 1.
  ASSERT_EQ(transaction.Begin(), 1);
  ASSERT_EQ(transaction.Begin(), 2);
  // Going from level 2 to level 1 does not ask the validator, so calls stays at 1.
  EXPECT_EQ(transaction.Commit(), 1);
  EXPECT_EQ(validator.calls, 1);
  EXPECT_EQ(transaction.Prepare(), 1);
  EXPECT_EQ(validator.calls, 2);
  EXPECT_EQ(resource->GetLevel(), 0);  // the vote aborted the resource
  // The refused vote ended the resource's level but not the transaction's, which still needs its
  // own Abort to return to 0.
  EXPECT_EQ(transaction.Abort(), 0);
  // Called in this level already: the commit goes through.
  ASSERT_EQ(transaction.Begin(), 1);
  // With an answer of 0 the validator lets the commit pass; it is asked again for this level, so
  // calls goes from 2 to 3.
  validator.answer = 0;
  EXPECT_EQ(transaction.Commit(), 0);
  EXPECT_EQ(validator.calls, 3);

  // Only bases of comm mode 2 take a validator.
  OpenBase local(ZrCommLocal);
  ZrTransaction other;
  ASSERT_EQ(other.AttachResource(new LevelResource(&local, "l")), 0);
  EXPECT_EQ(other.SetValidator(&validator), -2502);
}

// Three inputs must be told apart: null means the resource's own spec, a real pointer means that
// spec, and the pointer value -1 means none at all. A spec of mode NONE, or a watch of mode 0, is
// also reduced to null.
TEST(TransactionResource, EffectiveSpecs) {
  OpenBase base;
  LevelResource resource(&base, "r");
  const ZrLockSpec none(NONE, FLAT), exclusive(EXCLUSIVE, FLAT);
  const ZrWatchSpec silent(0, FLAT), store(0x1, FLAT);
  // This is a marker compared by its value and does not point to an object, so it must never be
  // dereferenced.
  auto* noLock = reinterpret_cast<const ZrLockSpec*>(-1);
  auto* noWatch = reinterpret_cast<const ZrWatchSpec*>(-1);
  EXPECT_EQ(resource.GetEffectiveLockSpec(nullptr), nullptr);
  EXPECT_EQ(resource.GetEffectiveLockSpec(&exclusive), &exclusive);
  EXPECT_EQ(resource.GetEffectiveLockSpec(&none), nullptr);
  EXPECT_EQ(resource.GetEffectiveLockSpec(noLock), nullptr);
  EXPECT_EQ(resource.GetEffectiveWatchSpec(&silent), nullptr);
  EXPECT_EQ(resource.GetEffectiveWatchSpec(&store), &store);
  EXPECT_EQ(resource.GetEffectiveWatchSpec(noWatch), nullptr);
  resource.SetLockSpec(&exclusive);
  resource.SetWatchSpec(&store);
  ASSERT_NE(resource.GetEffectiveLockSpec(nullptr), nullptr);
  EXPECT_EQ(resource.GetEffectiveLockSpec(nullptr)->GetMode(), EXCLUSIVE);
  EXPECT_EQ(resource.GetEffectiveWatchSpec(nullptr)->watchMode, 0x1);
  // The marker wins over the lock the resource now has as its default, where null would have
  // fallen back to it.
  EXPECT_EQ(resource.GetEffectiveLockSpec(noLock), nullptr);
}

TEST(TransactionResource, BufferCacheValues) {
  struct Case {
    // The first two fields are what is passed in, the last two what the resource must report.
    int32_t size, percent, cacheSize, swapOut;
  };
  const Case cases[] = {
      {200, -1, 200, -2},  // 200 x -1 / 100
      {200, 20, 200, 40},
      {3, 20, 3, 1},       // 0 becomes 1
      {0, 20, 0, -1},      // no cache: no swap-out count
      {-2, 20, -2, -1},
      {-5, 20, -1, -1},    // refused: left unset
  };
  OpenBase base;
  for (const Case& c : cases) {
    // A new resource for each case keeps the values of one from showing in the next; the refused
    // size -5 must leave both at the unset -1.
    LevelResource resource(&base, "r");
    resource.SetAccessPatternBufferCache(c.size, c.percent);
    EXPECT_EQ(resource.GetBufferCacheSize(), c.cacheSize) << c.size << " " << c.percent;
    EXPECT_EQ(resource.GetSwapOutCount(), c.swapOut) << c.size << " " << c.percent;
  }
}

// The size arrives as text in the parameter set. No percentage is given, so it stays at -1 and the
// swap-out count is 200 x -1 / 100 = -2.
TEST(TransactionResource, BufferCacheFromParameterSet) {
  TestRoot root;
  OpenBase base;
  ZrTransaction transaction;
  ZrParameterSet parameters;
  parameters.Set(ZrString("accessPatternBufferCacheSize"), ZrString("200"));
  ASSERT_EQ(transaction.RegisterResource(&base, nullptr, &parameters), 0);
  ZrTransactionResource* resource = transaction.GetResource(&base);
  EXPECT_EQ(resource->GetBufferCacheSize(), 200);
  EXPECT_EQ(resource->GetSwapOutCount(), -2);
}

// Without a size key in the configuration, -2 becomes 50 with the
// default percentage 20.
TEST(TransactionResource, MinusTwoBecomesFiftyWithoutConfiguration) {
  // The configuration is read once per process, so the defaults can be seen only where no earlier
  // test has had other keys read.
  IN_OWN_PROCESS();
  OpenBase base;
  LevelResource resource(&base, "r");
  resource.SetAccessPatternBufferCache(-2, -1);
  // The -2 is resolved here and not when it was set: the size becomes 50 and the swap-out count 50
  // x 20 / 100 = 10. The third argument, 20, is the header length checked below.
  ASSERT_EQ(resource.InitBufferCollection(4, 8, 20, 0), 0);
  EXPECT_EQ(resource.GetBufferCacheSize(), 50);
  EXPECT_EQ(resource.GetSwapOutCount(), 10);
  EXPECT_EQ(resource.GetHeaderLength(), 20u);
}

// The two highest bits of a model word can free a resource from the authorization check, so a word
// built by an application must not carry them in. Only the resource's own methods set them.
TEST(TransactionResource, AuthorizationBitsBelongToTheKernel) {
  AuthAdmin admin(true);
  OpenBase base(ZrCommLocal, &admin);
  // An application's word loses 0x40000000 and 0x80000000.
  ZrTransactionModelSpec application(0xC0000030u);
  EXPECT_EQ(application.GetFlags(), 0x30u);
  ZrODMG_ModellSpec odmg(0x40000000u, nullptr, nullptr);
  EXPECT_EQ(odmg.GetFlags(), 0u);
  LevelResource resource(&base, "r");
  resource.SetOpenAccessMode(516);
  // The word had its high bits removed when it was built, so 0x30 is all that reaches the
  // resource.
  resource.SetModelSpec(&application);
  EXPECT_EQ(resource.GetModelFlags(), 0x30u);
  EXPECT_EQ(resource.NeedsAuthorization(), 1);  // the administration decides
  AuthAdmin off(false);
  OpenBase open(ZrCommLocal, &off);
  LevelResource unchecked(&open, "u");
  EXPECT_EQ(unchecked.NeedsAuthorization(), 0);

  // The kernel's own resource: 516 with 0x80000000, 0x20 and 0x10.
  resource.ChangeModelBits(ZR_MODEL_KERNEL, true);
  EXPECT_EQ(resource.NeedsAuthorization(), 0);
  EXPECT_EQ(resource.GetModelFlags(), 0xC0000030u);
  // Both the authorized mark and the kernel bits are taken back before the check applies again;
  // after that MarkAuthorized alone is enough to lift it.
  resource.ClearAuthorized();
  resource.ChangeModelBits(ZR_MODEL_KERNEL, false);
  EXPECT_EQ(resource.NeedsAuthorization(), 1);
  resource.MarkAuthorized();
  EXPECT_EQ(resource.NeedsAuthorization(), 0);
  // Resource flags 0x10000 and 0x1000000 exempt.
  LevelResource flagged(&base, "f");
  flagged.SetFlags(0x1000000);
  EXPECT_EQ(flagged.NeedsAuthorization(), 0);
}

// The kernel's own reads through a user's resource (while it tests an
// object against the user's attribute rights) go unchecked on the reading
// thread only: another thread that uses the same resource meanwhile, and
// another resource on the reading thread, stay checked; an inner scope
// gives the outer one back when it ends.
TEST(TransactionResource, AnUncheckedScopeExemptsItsOwnThreadOnly) {
  AuthAdmin admin(true);
  OpenBase base(ZrCommLocal, &admin);
  LevelResource resource(&base, "r");
  LevelResource other(&base, "o");
  {
    ZrUncheckedScope scope(&resource);
    EXPECT_EQ(resource.NeedsAuthorization(), 0);
    EXPECT_EQ(other.NeedsAuthorization(), 1);
    unsigned short seen = 0;
    std::thread([&] { seen = resource.NeedsAuthorization(); }).join();
    EXPECT_EQ(seen, 1);
    {
      ZrUncheckedScope inner(&other);
      EXPECT_EQ(other.NeedsAuthorization(), 0);
    }
    EXPECT_EQ(other.NeedsAuthorization(), 1);
    EXPECT_EQ(resource.NeedsAuthorization(), 0);
    EXPECT_EQ(resource.GetFlagWord() & ZrTransactionResource::kInternal, 0u);
  }
  EXPECT_EQ(resource.NeedsAuthorization(), 1);
}

TEST(TransactionResource, CollectingStoresAndDeletes) {
  TestRoot root;
  OpenBase base;
  // A minimal object whose identifier is chosen by the test, so that the order of the list can be
  // foreseen.
  struct Plain : ZrObject {
    explicit Plain(uint32_t low) { SetObjectId(ZrObjId(0, low, 0)); }
  };
  auto* a = new Plain(5);
  auto* b = new Plain(3);
  {
    LevelResource batch(&base, "b", nullptr, ZrTransactionResource::kBatch);
    EXPECT_EQ(batch.RegisterStore(a), 0);
    EXPECT_EQ(batch.RegisterStore(b), 0);
    // Registering the same object twice adds neither an entry nor a link, so the list has two
    // entries and a has two links: its own and the list's.
    EXPECT_EQ(batch.RegisterStore(a), 0);
    EXPECT_EQ(a->GetLinkCount(), 2u);  // one link for the list
    ASSERT_EQ(batch.GetStoreList().GetCount(), 2u);
    EXPECT_EQ(batch.GetStoreList().At(0), b);  // ascending by identifier
    // The delete takes a off the store list and gives that link back, 2 to 1. The delete list
    // names the object without holding a link to it.
    EXPECT_EQ(batch.RegisterDelete(a), 0);
    EXPECT_EQ(a->GetLinkCount(), 1u);
    EXPECT_EQ(batch.GetStoreList().GetCount(), 1u);
    EXPECT_EQ(batch.GetDeleteList().GetCount(), 1u);
    EXPECT_EQ(batch.RegisterStore(a), 0);  // a store takes it off the delete list
    EXPECT_EQ(batch.GetDeleteList().GetCount(), 0u);

    // The shadow kind writes through outside a shadow batch.
    LevelResource shadow(&base, "s");
    // The answer 4001 means that nothing was collected and the caller has to write at once.
    EXPECT_EQ(shadow.RegisterStore(a), 4001);
    EXPECT_EQ(shadow.RegisterDelete(a), 4001);
    EXPECT_EQ(shadow.RegisterDeleteRef(ZrRef()), 4001);
    shadow.SetShadowBatch();
    // Now the object is kept: one link from its creation, one from the batch list and one from
    // this list make 3. The end of the block destroys both resources and brings it back to 1.
    EXPECT_EQ(shadow.RegisterStore(a), 0);
    EXPECT_EQ(a->GetLinkCount(), 3u);
  }
  // The lists gave their links back.
  EXPECT_EQ(a->GetLinkCount(), 1u);
  EXPECT_EQ(b->GetLinkCount(), 1u);
  // Each object still has the link it was created with, and the test has to give that up itself.
  a->Forget(nullptr, nullptr);
  b->Forget(nullptr, nullptr);
}

// The answer is the index of the set, and kinds 0 and 1 are crossed: kind 1 goes to set 0 and kind
// 0 to set 1. The known kinds without a set give -1, while values outside the list, such as 6 or
// -1, give the error -2999.
TEST(TransactionChangeSet, QueuedKindsSortIntoTheThreeSets) {
  const int kinds[][2] = {{1, 0}, {0, 1}, {2, 2}, {3, -1}, {4, -1}, {5, -1}, {128000, -1}, {6, -2999}, {-1, -2999}};
  for (const auto& k : kinds) EXPECT_EQ(ZrTransactionChangeSet::SortKind(k[0]), k[1]) << k[0];
}

// The configuration's keys, read once per process: the cache values for a
// resource without its own, the model bits taken as 16-bit signed values
// (65537 is 1 and sets, 65535 is -1 and leaves the bit), and storage
// clustering of a server's database unless the pattern is "none".
TEST(TransactionResource, ConfigurationKeys) {
  IN_OWN_PROCESS();
  // The configuration is declared before the object that publishes its address, so it outlives it.
  // It must be published before the first resource is initialised, which is when the keys are
  // read.
  TestConfig config;
  config.Set("", "accessPatternBufferCacheSize", "10")
      .Set("", "accessPatternBufferCacheSwapOutPercentage", "50")
      .Set("", "disableImplicitTransactionNesting", "65537")
      .Set("", "disableShadowIndices", "65535")
      .Set("", "storageClusteringPattern", "byClass");
  PublishedConfig published(&config);
  OpenBase server(ZrCommServer);
  LevelResource resource(&server, "r");
  ZrTransactionModelSpec model(0x20);
  resource.SetModelSpec(&model);
  ASSERT_EQ(resource.InitBufferCollection(4, 8, 20, 0), 0);
  // This resource had no size of its own, so it takes 10 from the configuration, and 10 x 50 / 100
  // gives the 5 below.
  EXPECT_EQ(resource.GetBufferCacheSize(), 10);
  EXPECT_EQ(resource.GetSwapOutCount(), 5);
  // 0x20 comes from the model. 0x10 turns up for the local resource below as well, while 0x80000
  // is seen only for the server's.
  EXPECT_EQ(resource.GetModelFlags(), 0x20u | 0x10u | 0x80000u);
  EXPECT_EQ(resource.IsStorageClustering(), 1);
  // A local database does not cluster; the parameter set's size stays.
  OpenBase local(ZrCommLocal);
  LevelResource other(&local, "o");
  other.SetAccessPatternBufferCache(200, 10);
  ASSERT_EQ(other.InitBufferCollection(4, 8, 20, 0), 0);
  EXPECT_EQ(other.GetBufferCacheSize(), 200);
  // The percentage set on the resource is kept too: 200 x 10 / 100 = 20, where the configured 50
  // would have given 100.
  EXPECT_EQ(other.GetSwapOutCount(), 20);
  EXPECT_EQ(other.GetModelFlags(), 0x10u);
}

// The model is turned into the transaction's own flags: 0x1 becomes 0x8, a lock gives 0x2 and a
// watch with a mode gives 0x4, so both together make 0x6.
TEST(Transaction, ModelSpecsOfTheTransaction) {
  TestRoot root;
  OpenBase base;
  const ZrLockSpec flat(READvWRITE, FLAT), deep(READvWRITE, DEEP), exclusive(EXCLUSIVE, FLAT);
  const ZrWatchSpec watch(0x1, FLAT), deepWatch(0x1, DEEP), silent(0, FLAT);
  struct Case {
    uint32_t flags;
    const ZrLockSpec* lock;
    const ZrWatchSpec* watch;
    uint32_t transactionFlags;
    int registered;
  };
  const Case cases[] = {
      {0x1, nullptr, nullptr, 0x8, 0},
      {0, &flat, &watch, 0x2 | 0x4, 0},
      {0, nullptr, &silent, 0, 0},  // a watch of mode 0 is not kept
      {0, &deep, nullptr, 0x2, -2002},
      {0, &exclusive, nullptr, 0x2, -2002},
      {0, nullptr, &deepWatch, 0x4, -2002},
  };
  for (const Case& c : cases) {
    ZrODMG_ModellSpec spec(c.flags, c.lock, c.watch);
    // The constructor accepts each of these specs. A deep or exclusive lock, or a deep watch, is
    // refused only when a resource is registered, with -2002.
    ZrTransaction transaction("t", &spec);
    EXPECT_EQ(transaction.GetName(), ZrString("t"));
    EXPECT_EQ(transaction.GetFlags(), c.transactionFlags) << c.flags;
    EXPECT_EQ(transaction.RegisterResource(&base, nullptr, nullptr), c.registered) << c.transactionFlags;
  }
}

// During an open level the kind changes only for "appCMS" or a model with
// 0x80: resources are marked for a shadow batch at their next level.
TEST(Transaction, ShadowModeDuringAnOpenLevel) {
  TestRoot root;
  OpenBase a, b;
  // The 0x80 in this model is what permits the switch while a level is open; otherwise the answer
  // would be -4001.
  ZrODMG_ModellSpec spec(0x80, nullptr, nullptr);
  ZrTransaction transaction("t", &spec);
  auto* first = new LevelResource(&a, "a");
  auto* second = new LevelResource(&b, "b");
  ASSERT_EQ(transaction.AttachResource(first), 0);
  ASSERT_EQ(transaction.AttachResource(second), 0);
  ASSERT_EQ(transaction.Begin(), 1);
  // Puts the second resource into a shadow batch by hand, so that the two resources start from
  // different states.
  second->SetShadowState(2);
  // Only the resource not yet in a batch is marked, with 1; the one at state 2 is left as it is.
  EXPECT_EQ(transaction.SetUseShadowIndexes(0), 0);
  EXPECT_EQ(first->GetShadowState(), 1);
  EXPECT_EQ(second->GetShadowState(), 2);
  // Switching back removes the mark from the first resource, 1 to 0, but cannot undo a batch
  // already running. The call therefore reports an error and has still changed the first one.
  EXPECT_EQ(transaction.SetUseShadowIndexes(1), -4001);  // one is in a shadow batch
  EXPECT_EQ(first->GetShadowState(), 0);
  EXPECT_EQ(transaction.Abort(), 0);
}

// A base answers for a transaction with the resource it holds now: asked
// again and again on one thread, the answer follows every registration,
// replacement and deregistration, on that base and not on another one,
// and a second thread gets the same answers.
TEST(Transaction, ABaseFindsTheResourceOfATransactionAfterEveryChange) {
  TestRoot root;
  OpenBase base, other;
  ZrTransaction first, second;
  auto resourceOf = [](ZrBase& db, ZrTransaction& transaction) {
    ZrTransactionResource* found = db.TransactionResourceOf(&transaction);
    EXPECT_EQ(db.TransactionResourceOf(&transaction), found);  // asked twice
    ZrTransactionResource* elsewhere = nullptr;
    std::thread([&] { elsewhere = db.TransactionResourceOf(&transaction); }).join();
    EXPECT_EQ(elsewhere, found);
    return found;
  };
  // Each change comes right after the base was asked for the transaction
  // it changes.
  struct Step {
    const char* what;
    ZrBase* changed;
    ZrTransaction* of;
    std::function<void()> change;
  } steps[] = {
      {"nothing registered", &base, &first, [] {}},
      {"the first registers the base", &base, &first,
       [&] { ASSERT_EQ(first.RegisterResource(&base, nullptr, nullptr), 0); }},
      {"the second registers the base", &base, &second,
       [&] { ASSERT_EQ(second.RegisterResource(&base, nullptr, nullptr), 0); }},
      {"the first registers the other base", &other, &first,
       [&] { ASSERT_EQ(first.RegisterResource(&other, nullptr, nullptr), 0); }},
      {"the first's resources are replaced", &base, &first, [&] { ASSERT_EQ(first.SetUseShadowIndexes(0), 0); }},
      {"the second deregisters the base", &base, &second, [&] { ASSERT_EQ(second.DeregisterResource(&base), 0); }},
      {"the first deregisters the base", &base, &first, [&] { ASSERT_EQ(first.DeregisterResource(&base), 0); }},
  };
  for (const Step& step : steps) {
    step.changed->TransactionResourceOf(step.of);
    step.change();
    EXPECT_EQ(resourceOf(*step.changed, *step.of), step.of->GetResource(step.changed)) << step.what;
    EXPECT_EQ(resourceOf(base, first), first.GetResource(&base)) << step.what;
    EXPECT_EQ(resourceOf(base, second), second.GetResource(&base)) << step.what;
    EXPECT_EQ(resourceOf(other, first), first.GetResource(&other)) << step.what;
    EXPECT_EQ(resourceOf(other, second), nullptr) << step.what;
  }
  EXPECT_EQ(first.GetResource(&base), nullptr);
  EXPECT_NE(first.GetResource(&other), nullptr);
}

namespace {

// A thread that keeps running, so that what it keeps per thread lasts from
// one step to the next; Run hands it one step and waits for its end.
class StepThread {
 public:
  StepThread() : thread_([this] { Loop(); }) {}
  ~StepThread() {
    Run(nullptr);
    thread_.join();
  }
  void Run(std::function<void()> step) {
    std::unique_lock<std::mutex> lock(mutex_);
    step_ = std::move(step);
    stop_ = !step_;
    pending_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !pending_; });
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return pending_; });
      if (stop_) break;
      step_();
      pending_ = false;
      changed_.notify_all();
    }
    pending_ = false;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> step_;
  bool pending_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// What the base's resource in the calling thread's current transaction is,
// read from the transaction's own list.
ZrTransactionResource* ResourceOfCurrent(ZrBase& base) {
  ZrTransaction* current = base.CurrentTransaction();
  return current != nullptr ? current->GetResource(&base) : nullptr;
}

}  // namespace

// Each thread asks for the base's resource in its current transaction and
// gets the resource of its own one: another thread that switches, begins,
// ends or remakes a transaction in between changes the first thread's
// answer only where the first thread's own transaction changed.
TEST(Transaction, TheCurrentResourceFollowsTheCallingThreadsTransaction) {
  TestRoot root(ZrMultipleTransactions);
  OpenBase base;
  ZrTransaction mine, theirs, third;
  ASSERT_EQ(mine.AttachResource(new LevelResource(&base, "mine")), 0);
  ASSERT_EQ(theirs.AttachResource(new LevelResource(&base, "theirs")), 0);
  alignas(ZrTransaction) unsigned char place[sizeof(ZrTransaction)];
  ZrTransaction* remade = new (place) ZrTransaction;
  ASSERT_EQ(remade->AttachResource(new LevelResource(&base, "remade")), 0);
  StepThread other;
  ZrTransactionResource* otherAnswer = nullptr;
  ZrTransactionResource* otherTruth = nullptr;
  // Each step runs on the other thread, which then asks twice.
  struct Step {
    const char* what;
    ZrTransaction* own;  // the first thread's current transaction
    std::function<void()> change;
  } steps[] = {
      {"the other makes its transaction current", &mine, [&] { root->SetCurrentTransaction(&theirs); }},
      {"the other switches to a transaction without the base", &mine,
       [&] { root->SetCurrentTransaction(&third); }},
      {"the other begins a transaction with the base", &mine,
       [&] {
         ASSERT_EQ(third.AttachResource(new LevelResource(&base, "third")), 0);
         ASSERT_EQ(third.Begin(), 1);
       }},
      {"the first switches to the other's transaction", &third, [] {}},
      {"the other ends it and leaves the base", &third,
       [&] {
         ASSERT_EQ(third.Commit(), 0);
         ASSERT_EQ(third.DeregisterResource(&base), 0);
       }},
      {"the first switches to a transaction the other remakes", remade, [] {}},
      {"the other remakes it without the base", remade,
       [&] {
         remade->~ZrTransaction();
         remade = new (place) ZrTransaction;
         root->SetCurrentTransaction(remade);
       }},
      {"the other gives the remade one the base", remade,
       [&] { ASSERT_EQ(remade->AttachResource(new LevelResource(&base, "again")), 0); }},
      {"the other has no current transaction", &mine, [&] { root->SetCurrentTransaction(nullptr); }},
  };
  for (const Step& step : steps) {
    root->SetCurrentTransaction(step.own);
    ZrTransactionResource* before = base.CurrentTransactionResource();
    EXPECT_EQ(before, ResourceOfCurrent(base)) << step.what;
    other.Run([&] {
      base.CurrentTransactionResource();
      step.change();
      otherAnswer = base.CurrentTransactionResource();
      EXPECT_EQ(base.CurrentTransactionResource(), otherAnswer) << step.what;
      otherTruth = ResourceOfCurrent(base);
    });
    EXPECT_EQ(otherAnswer, otherTruth) << step.what;
    EXPECT_EQ(base.CurrentTransactionResource(), ResourceOfCurrent(base)) << step.what;
    EXPECT_EQ(base.CurrentTransactionResource(), step.own->GetResource(&base)) << step.what;
  }
  root->SetCurrentTransaction(nullptr);
  EXPECT_EQ(base.CurrentTransactionResource(), nullptr);
  remade->~ZrTransaction();
}

namespace {

// An index service that only counts the calls of the resource's list and,
// at its commit, takes a service out of the list.
class CountingService : public ZrIndexService {
 public:
  int commits = 0;
  int aborts = 0;
  ZrTransIndexServiceList* list = nullptr;
  ZrIndexService* leaving = nullptr;  // removed from `list` at the commit

  int CommitTransaction(ZrTransactionResource*) override {
    ++commits;
    if (list != nullptr && leaving != nullptr) list->Remove(leaving);
    return commits == 1 ? 0 : 7;
  }
  int AbortTransaction(ZrTransactionResource*) override { return ++aborts, 0; }
  int DeleteTransaction(ZrTransactionResource*) override { return 0; }
  unsigned short HasTransactions() const override { return 1; }

  int OpenSession(ZrIndexSessionContext*) override { return 0; }
  int CloseSession(ZrIndexSessionContext*) override { return 0; }
  int CreateIndex(const ZrString&, ZrIndexOpenContext*, ZrIndexSpec*&) override { return 0; }
  int DeleteIndex(const ZrString&, unsigned short) override { return 0; }
  int DeleteIndex(ZrIndexSpec*&) override { return 0; }
  int OpenIndex(const ZrString&, ZrIndexOpenContext*, ZrIndexSpec*&) override { return 0; }
  int CloseIndex(ZrIndexSpec*&) override { return 0; }
  int IsIndexChanged(const ZrString&, ZrIndexUpdateContext*, unsigned short&) override { return 0; }
  unsigned short IsSessionOpen() const override { return 0; }
  unsigned short IsIndexOpen(const ZrIndexSpec*) const override { return 0; }
  int GetNum(const ZrIndexSpec*) const override { return 0; }
  int SetStatus() override { return 0; }
  int GetStatus(const ZrIndexSpec*, unsigned short, ZrIndexStatus*&, ZrIndexStatusRequest*) const override {
    return 0;
  }
  int InsertData(ZrIndexSpec*, ZrIndexDataStream*, ZrIndexDataStream*) override { return 0; }
  int DeleteData(ZrIndexSpec*, ZrIndexDataStream*, ZrIndexDataStream*) override { return 0; }
  int SearchKey(const ZrIndexSpec*, const ZrIndexDataStream*, ZrRef&) override { return 0; }
  int SearchData(const ZrIndexSpec*, const ZrIndexDataStream*, const ZrRef&) override { return 0; }
  int CompareKeys(const ZrIndexSpec*, const ZrIndexDataStream*, const ZrIndexDataStream*) override { return 0; }
  int EvaluateIndex(const ZrIndexSpec*, ZrEvalIndexSpec*, float&) override { return 0; }
  int Flush() override { return 0; }
  int Query(const ZrIndexSpec*, ZrQSpec*) override { return 0; }
  int DeleteKeys(ZrIndexSpec*, ZrIndexDataStreamContainer&) override { return 0; }
  int FindKeys(ZrIndexDataStreamContainer&) override { return 0; }
  int MakeDataContainer(const ZrIndexSpec*, ZrIndexDataStreamContainer*&) override { return 0; }
  int BeginTransaction(ZrTransactionResource*) override { return 0; }
  int PrepareTransaction(ZrTransactionResource*) override { return 0; }
  unsigned short HasNestedTransaction() const override { return 0; }
  unsigned short HasTransactionCommit() const override { return 0; }
  unsigned short CanCollect() const override { return 0; }
};

}  // namespace

// Every service listed when the commit began is called once, in list order,
// also when a service takes another (or itself) out of the list during its
// call, for a few services and for many; the first non-zero answer is the
// list's, and the list then holds the rest.
TEST(TransIndexServiceList, TheCommitCallsEveryServiceListedAtItsStartOnce) {
  for (size_t count : {size_t{4}, size_t{8}, size_t{9}, size_t{20}}) {
    SCOPED_TRACE(count);
    std::vector<CountingService> services(count);
    ZrTransIndexServiceList list;
    for (CountingService& service : services) ASSERT_EQ(list.Add(&service), 0);
    ASSERT_EQ(list.Add(&services[0]), 0);  // listed once
    ASSERT_EQ(list.GetNum(), count);
    // The first takes the last out, the second itself.
    services[0].list = services[1].list = &list;
    services[0].leaving = &services[count - 1];
    services[1].leaving = &services[1];
    EXPECT_EQ(list.Commit(nullptr), 0);
    for (const CountingService& service : services) EXPECT_EQ(service.commits, 1);
    ASSERT_EQ(list.GetNum(), count - 2);
    EXPECT_EQ(list.Get(0), &services[0]);
    EXPECT_EQ(list.Get(1), &services[2]);
    // The second commit answers the first service's 7; every one left is
    // called.
    EXPECT_EQ(list.Commit(nullptr), 7);
    EXPECT_EQ(services[1].commits, 1);
    EXPECT_EQ(services[count - 1].commits, 1);
    for (size_t i = 2; i + 1 < count; ++i) EXPECT_EQ(services[i].commits, 2) << i;
    EXPECT_EQ(list.Abort(nullptr), 0);
    for (size_t i = 2; i + 1 < count; ++i) EXPECT_EQ(services[i].aborts, 1) << i;
  }
}
