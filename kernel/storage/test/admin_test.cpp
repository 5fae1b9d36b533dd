// Tests of the administration object: the fresh state, the answers the base
// class gives, the combination of dispatch results and the listener test,
// the stamp data, the reconnect server, the local bodies that need no
// further layer, and the I/O router's forwarding to the exception object.
#include <gtest/gtest.h>

#include <string>

#include "zradminl.h"
#include "zrbase.h"
#include "zrdbshell.h"
#include "zrevent.h"
#include "zrexcept.h"
#include "zrsessioncodes.h"
#include "zrtempsurrs.h"
#include "zrwatch.h"

namespace {

// A null StrGet() becomes an empty text here, because building a std::string from a null pointer
// is undefined; a null and an empty ZrString therefore compare alike in these tests.
std::string TextOf(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }

// Remembers what reaches it.
class RecordingExcept : public ZrLocalExcept {
 public:
  // Each override below answers with its own number, 1 to 4, so a router test can tell from the
  // return value alone which of them was reached, and that the router passes the value on
  // unchanged.
  RecordingExcept() : ZrLocalExcept(nullptr) {}
  int ActionStarting() override { return calls += "starting ", 1; }
  int ActionPending(short percent) override { return calls += "pending" + std::to_string(percent) + " ", 2; }
  int ActionTerminated() override { return calls += "terminated ", 3; }
  // The two texts are joined by a slash even when the second is empty, so a message without one is
  // noted as "information0:message/ ".
  int Information(ZrInformation& information) override {
    calls += "information" + std::to_string(information.code) + ":" + TextOf(information.text) + "/" +
             TextOf(information.text2) + " ";
    return 4;
  }
  std::string calls;
};

// Serves as something to register: the tests here ask the dispatcher whether anyone is interested
// and do not look at what is delivered.
class CountingListener : public ZrEventListener {
 public:
  int Notify(const ZrEvent*) override { return 0; }
};

// A remote base with a server, for the reconnect server.
class RemoteBase : public ZrBase {
 public:
  // Mode and server are set directly in the inherited members, so the base counts as remote
  // without being opened.
  RemoteBase() {
    commMode_ = ZrCommRemote;
    server_ = "far";
  }
  // This body runs before the destructor of ZrBase, which therefore finds a base without a
  // communication mode rather than a remote one that was never opened.
  ~RemoteBase() override { commMode_ = ZrCommNone; }
};

}  // namespace

TEST(Admin, FreshState) {
  ZrLocalAdmin admin(nullptr, 0);
  EXPECT_EQ(admin.GetKind(), 0xAA30);
  EXPECT_EQ(admin.GetRemainingSurrs(), -1);
  EXPECT_EQ(admin.GetSurrBlockSize(), 100);
  EXPECT_EQ(admin.GetUserId(), -3);
  EXPECT_EQ(admin.GetState(), 0);
  EXPECT_EQ(admin.GetFlags(), 0);
  EXPECT_EQ(admin.GetStateWord(), 0);
  EXPECT_EQ(admin.GetCurrentSurr(), ZrObjId());
  // The user limit ends directly below the temporary surrogates: 0xFFEFFFFF + 1 is 0xFFF00000, the
  // low part of StartOfTempSurrs(), and both have the high part 0xFFFF. Moving one bound means
  // moving the other.
  EXPECT_EQ(admin.GetUserSurrLimit().low, 0xFFEFFFFFu);
  EXPECT_EQ(admin.GetUserSurrLimit().high, 0xFFFF);
  EXPECT_EQ(StartOfTempSurrs().low, 0xFFF00000u);
  EXPECT_EQ(StartOfTempSurrs().high, 0xFFFF);
  EXPECT_EQ(admin.AuthorizationEnabled(), 0);
  // The name starts with a text so that finding it empty shows that GetName1 cleared it.
  ZrString name("x");
  admin.GetName1(name);
  EXPECT_TRUE(name.IsEmpty());
  short id = 0;
  EXPECT_EQ(admin.GetCurrentUser(name, id), 0);
  // The id went in as 0, so -3 shows that the call succeeds and overwrites it with the same user
  // id that GetUserId gives.
  EXPECT_EQ(id, -3);
  EXPECT_EQ(admin.SetCurrentUser(name, 0), ERR_ZR_AUTHORIZATION_OFF);
  EXPECT_EQ(admin.GetUserId(), -3);
}

TEST(Admin, BaseClassAnswers) {
  ZrLocalAdmin admin(nullptr, 0);
  // A pointer that is not null and is not dereferenced here; finding null afterwards shows that
  // the base class resets the output even though it answers 0.
  ZrIndexService* service = reinterpret_cast<ZrIndexService*>(1);
  // The qualified name switches off virtual dispatch, so this and the similar calls below run the
  // body of ZrAdmin and not an override of ZrLocalAdmin.
  EXPECT_EQ(admin.ZrAdmin::GetIndexService("s", service), 0);
  EXPECT_EQ(service, nullptr);
  EXPECT_EQ(admin.Sync(nullptr), 0);
  EXPECT_EQ(admin.ZrAdmin::BeginSessionCollect() + admin.ZrAdmin::EndSessionCollect() +
                admin.ZrAdmin::CancelSessionCollect(),
            0);
  EXPECT_EQ(admin.ZrAdmin::ForceNoRecovery(), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(admin.ZrAdmin::IsReplicationEnabled(), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(admin.ZrAdmin::AllocateSurrogatesVia(nullptr), ERR_ZR_ILLEGAL_CALL);
  // The id starts with nonzero parts to show that a refused fetch still clears its output.
  ZrObjId next(1, 2, 3);
  EXPECT_EQ(admin.ZrAdmin::FetchLocalSurrs(next, 5), ERR_ZR_ILLEGAL_CALL);
  EXPECT_EQ(next, ZrObjId());
  EXPECT_EQ(admin.PreventTidSidModChange(1), 0);
  EXPECT_EQ(admin.IsStored(nullptr, ZrRef()), 0);
  ZrString server("x");
  EXPECT_EQ(admin.GetDictionaryServer(server), 0);
  EXPECT_EQ(TextOf(server), "x");  // nothing without a base
  EXPECT_EQ(admin.CloseBase(), ERR_ZR_NOT_INITIALISED);

  // The local bodies.
  ZrRef ref;
  EXPECT_EQ(admin.LinkDictionary(), 0);
  EXPECT_EQ(admin.MakeReadConsistent(nullptr, nullptr), 0);
  EXPECT_EQ(admin.Refresh(ref, nullptr, nullptr), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(admin.LockBaseDirectory(1), 0);
  EXPECT_EQ(admin.Begin(0), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(admin.AbortModify(0), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(admin.Store(ref, nullptr, nullptr), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(admin.PreLoad(ref, nullptr, nullptr), ERR_ZR_NOT_IMPLEMENTED);
  EXPECT_EQ(admin.ActivateAccessPattern(nullptr, ""), 0);
  // The database shell is the local one, made once.
  ZrDatabaseShell* shell = admin.GetDatabaseShell();
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(shell->IsLocal(), 1);
  // Callers may compare or keep the pointer while the administration object lives, since a second
  // call gives the same shell.
  EXPECT_EQ(admin.GetDatabaseShell(), shell);
  // Neither a lock nor a watch with a mode: nothing to do.
  ZrWatchSpec quiet;
  EXPECT_EQ(admin.LockWatch(ref, nullptr, &quiet), 0);
  EXPECT_EQ(admin.LockWatch(nullptr, 3, nullptr, nullptr), 0);
  ZrWatchSpec watching;
  watching.watchMode = 1;
  // A watch with a mode on a reference that names nothing.
  EXPECT_EQ(admin.LockWatch(ref, nullptr, &watching), -2023);
}

TEST(Admin, DispatchResultsCombine) {
  // The cases fix an order of precedence: a negative own result wins, then a negative process
  // result, then a nonzero own result, and last the process result. So 3 with -5 gives -5, 3 with
  // 4 gives 3, and -1 with -2 keeps -1.
  struct Case { int own; int process; int result; } cases[] = {
      {0, -5, -5}, {3, -5, -5}, {3, 4, 3}, {-1, 4, -1}, {0, 0, 0}, {0, 7, 7}, {-1, -2, -1}, {3, 0, 3}};
  for (const Case& c : cases)
    EXPECT_EQ(ZrAdmin::CombineDispatch(c.own, c.process), c.result) << c.own << "/" << c.process;
}

TEST(Admin, InterestedListenerAsksTheAdminsDispatcherThenTheProcesss) {
  ZrLocalAdmin admin(nullptr, 0);
  // With no listener registered yet the answer is 0, which makes the later answers attributable to
  // the registrations.
  EXPECT_EQ(admin.InterestedListener(-5, 0x1ul), 0);
  // A data family is not among the families of codes (1, 4, 2).
  ASSERT_EQ(admin.GetDispatcher()->RegisterListener(0x8, ZR_FAMILY_FIRST_DATA, new CountingListener), 0);
  EXPECT_EQ(admin.InterestedListener(-5, 0x8ul), 0);
  ASSERT_EQ(admin.GetDispatcher()->RegisterListener(0x1, 1, new CountingListener), 0);
  // The listener of family 1 and type 0x1 is found for negative, zero and positive codes alike;
  // the types 0x2 and 0x4 miss it whatever the code.
  struct Case { int code; unsigned long type; int interested; } cases[] = {
      {-5, 0x1, 1}, {0, 0x1, 1}, {5, 0x1, 1}, {-5, 0x2, 0}, {5, 0x4, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(admin.InterestedListener(c.code, c.type), c.interested) << c.code << " " << c.type;
  // The cast to unsigned long selects the overload that takes a family instead of a code, and that
  // one does find the data listener which the code overload passed over above.
  EXPECT_EQ(admin.InterestedListener(static_cast<unsigned long>(ZR_FAMILY_FIRST_DATA), 0x8ul), 1);

  // The process dispatcher answers what the admin's does not.
  auto* process = new ZrEventMessageDispatcher;
  ZrEventMessageDispatcher* previous = ZrEventMessageDispatcher::SetDispatcher(process);
  ASSERT_EQ(process->RegisterListener(0x2, 4, new CountingListener), 0);
  // The admin's own dispatcher holds listeners for 0x8 and 0x1 only, so a 1 for type 0x2 can come
  // only from the process dispatcher.
  EXPECT_EQ(admin.InterestedListener(0, 0x2ul), 1);
  EXPECT_EQ(admin.InterestedListener(0, 0x4ul), 0);
  // The previous dispatcher goes back before the delete; otherwise the process would keep a
  // pointer to a destroyed object and later tests would use it.
  ZrEventMessageDispatcher::SetDispatcher(previous);
  delete process;
}

TEST(Admin, StampDataAndVersionsAreCopied) {
  ZrLocalAdmin admin(nullptr, 0);
  ZrDictVersInfo info;
  EXPECT_TRUE(info == ZrDictVersInfo());
  info.version1 = 1;
  info.version3 = 3;
  info.time2.Now();
  EXPECT_FALSE(info == ZrDictVersInfo());
  ASSERT_EQ(admin.SetDictVersInfo(info), 0);
  ZrDictVersInfo back;
  ASSERT_EQ(admin.GetDictVersInfo(back), 0);
  EXPECT_TRUE(back == info);

  ZrAdminStampData data;
  admin.GetAdminStampData(data);
  // The versions set through SetDictVersInfo show up inside the stamp data, so both accessors work
  // on the same state.
  EXPECT_TRUE(data.versions == info);
  data.word1 = 11;
  data.word2 = 22;
  data.objectId = ZrObjId(0, 5, 0);
  admin.SetZrAdminStampData(data);
  // Read through the pointer accessor, the values prove that the setter changed the object's own
  // data and not just the local structure.
  EXPECT_EQ(admin.GetAdminStampDataPtr()->word1, 11u);
  EXPECT_EQ(admin.GetAdminStampDataPtr()->word2, 22u);
  EXPECT_EQ(admin.GetAdminStampDataPtr()->objectId, ZrObjId(0, 5, 0));
}

TEST(Admin, ReconnectServerOfARemoteBaseDefaultsToItsServer) {
  RemoteBase base;
  ZrLocalAdmin admin(&base, 0);
  // No reconnect server has been set yet, so the answer falls back to the server of the base; once
  // one is set, it takes precedence.
  EXPECT_EQ(TextOf(admin.GetReconnectServer()), "far");
  ASSERT_EQ(admin.SetReconnectServer("near", 0), 0);
  EXPECT_EQ(TextOf(admin.GetReconnectServer()), "near");
  ZrLocalAdmin local(nullptr, 0);
  EXPECT_TRUE(local.GetReconnectServer().IsEmpty());
}

TEST(Admin, IsZARNFileOfNamesThatAreNoDatabase) {
  EXPECT_EQ(ZrAdmin::IsZARNFile(""), 1);  // the name cannot be resolved
  EXPECT_EQ(ZrAdmin::IsZARNFile("/nonexistent/objects.dat"), 0);
}

TEST(IORouter, ForwardsToTheExceptionObjectAndAnswersQueries) {
  RecordingExcept except;
  ZrLocalAdmin admin(nullptr, 0);
  // The router is declared after the two objects it is given and is therefore destroyed before
  // them.
  ZrIORouter router(&except, &admin);
  EXPECT_EQ(router.Enter(), 1);
  EXPECT_EQ(router.Progress(42), 2);
  EXPECT_EQ(router.Leave(), 3);
  EXPECT_EQ(router.Report(5, "text", "step"), 4);
  // A plain message travels the same way as a report, through Information, but with code 0 and no
  // second text.
  EXPECT_EQ(router.TextMessage("message"), 4);
  EXPECT_EQ(router.Query(), -1);
  EXPECT_EQ(router.Pause(), 0);  // no base, no hub
  EXPECT_EQ(except.calls, "starting pending42 terminated information5:text/step information0:message/ ");
  // Without an exception object and an administration object the calls have nowhere to go and
  // answer 0, also for null texts and a null event.
  ZrIORouter silent(nullptr, nullptr);
  EXPECT_EQ(silent.Enter() + silent.Report(1, nullptr, nullptr) + silent.Event(nullptr), 0);
}
