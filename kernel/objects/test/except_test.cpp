// Tests of the exception hub of a local base and of the notes it hands on:
// which pending steps reach the application at an interval, the stop answer
// that stays until the next start, delivery switched off, broadcasts by
// their flags and kinds, the kinds of the notes and the trigger questions
// of a watch note.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trfixture.h"
#include "zrcallbk.h"
#include "zrcond.h"
#include "zrexcept.h"
#include "zrexcmgr.h"
#include "zrinform.h"
#include "zrobjnote.h"
#include "zrversinfo.h"

namespace {

// Counts the pending steps that reach it and answers from a script (0 once
// the script is used up).
class ScriptedActions : public ZrActionCallback {
 public:
  int ActionStarting() override {
    ++starts;
    return 0;
  }
  int ActionPending(int percent) override {
    seen.push_back(percent);
    const size_t call = seen.size() - 1;
    return call < answers.size() ? answers[call] : 0;
  }
  int ActionTerminated() override {
    ++ends;
    return 0;
  }
  std::vector<int> seen;
  std::vector<int> answers;
  int starts = 0;
  int ends = 0;
};

// Records the informations that reach it.
class RecordingExceptions : public ZrExceptionCallback {
 public:
  int Information(ZrInformation& information) override {
    kinds.push_back(information.GetID());
    texts.push_back(information.text.StrGet());
    return answer;
  }
  std::vector<int> kinds;
  std::vector<std::string> texts;
  int answer = 0;
};

// An administration object that keeps the broadcast texts it is handed.
class BroadcastAdmin : public AuthAdmin {
 public:
  BroadcastAdmin() : AuthAdmin(false) {}
  int HandleBroadcast(const ZrString& text) override {
    texts.push_back(text.StrGet());
    return 0;
  }
  std::vector<std::string> texts;
};

// A local base whose client id can be set.
class ClientBase : public OpenBase {
 public:
  explicit ClientBase(ZrAdmin* admin = nullptr) : OpenBase(ZrCommLocal, admin) {}
  void SetClientFirst(uint32_t first) { clientId_.SetFirst(first); }
};

// The steps of one action at an interval: which of seven pending calls
// reached the application.
std::vector<int> PendingAtInterval(int32_t interval) {
  TestRoot root;
  OpenBase base;
  ZrExcMgr* hub = base.GetExcMgr(1);
  ScriptedActions actions;
  hub->SetActionCallback(&actions);
  hub->SetPendingRate(interval);
  ZrLocalExcept except(&base);
  EXPECT_EQ(except.ActionStarting(), 0);
  for (short step = 1; step <= 7; ++step) EXPECT_EQ(except.ActionPending(step), 0);
  EXPECT_EQ(except.ActionTerminated(), 0);
  EXPECT_EQ(actions.starts, 1);
  EXPECT_EQ(actions.ends, 1);
  hub->SetActionCallback(nullptr);
  return actions.seen;
}

}  // namespace

TEST(LocalExcept, PendingStepsReachTheApplicationAtTheHubsInterval) {
  EXPECT_EQ(PendingAtInterval(3), (std::vector<int>{1, 4, 7}));
  EXPECT_EQ(PendingAtInterval(1), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(PendingAtInterval(0), (std::vector<int>{}));
  EXPECT_EQ(PendingAtInterval(7), (std::vector<int>{1}));
}

TEST(LocalExcept, TheStopAnswerStaysUntilTheNextActionStarts) {
  TestRoot root;
  OpenBase base;
  ZrExcMgr* hub = base.GetExcMgr(1);
  ScriptedActions actions;
  actions.answers = {0, 4};
  hub->SetActionCallback(&actions);
  ZrLocalExcept except(&base);
  ASSERT_EQ(except.ActionStarting(), 0);
  EXPECT_EQ(except.GetPendingInterval(), 1u);
  EXPECT_EQ(except.ActionPending(10), 0);
  EXPECT_EQ(except.ActionPending(20), 4);
  // Asked no more: 4 again and again.
  EXPECT_EQ(except.ActionPending(30), 4);
  EXPECT_EQ(except.ActionPending(40), 4);
  EXPECT_EQ(actions.seen, (std::vector<int>{10, 20}));
  EXPECT_EQ(hub->GetPendingState(), 4);
  // A new action asks again.
  EXPECT_EQ(except.ActionStarting(), 0);
  EXPECT_EQ(hub->GetPendingState(), 0);
  EXPECT_EQ(except.ActionPending(50), 0);
  EXPECT_EQ(actions.seen, (std::vector<int>{10, 20, 50}));
  // Any other answer is handed back once and not kept.
  actions.answers = {0, 0, 0, 2};
  EXPECT_EQ(except.ActionPending(60), 2);
  EXPECT_EQ(except.ActionPending(70), 0);
  hub->SetActionCallback(nullptr);
}

TEST(LocalExcept, ResetAndTheCounterOfTheIntervalTest) {
  TestRoot root;
  OpenBase base;
  ZrExcMgr* hub = base.GetExcMgr(1);
  hub->SetPendingRate(2);
  hub->SetPendingState(4);
  ZrLocalExcept except(&base);
  EXPECT_EQ(except.GetPendingInterval(), 0u);  // read at the first reset
  EXPECT_EQ(except.TestIfPending(), 0);
  except.ResetPending(17);
  EXPECT_EQ(hub->GetPendingState(), 0);
  EXPECT_EQ(except.GetResetValue(), 17u);
  EXPECT_EQ(except.GetPendingInterval(), 2u);
  const unsigned short expected[] = {1, 0, 1, 0, 1};
  for (unsigned short answer : expected) EXPECT_EQ(except.TestIfPending(), answer);
  EXPECT_EQ(except.GetPendingCounter(), 5u);
  except.ResetPending(0);
  EXPECT_EQ(except.GetPendingCounter(), 0u);
  // Without event source the switches answer 0.
  EXPECT_EQ(except.DisableFurtherEvents(), 0);
  EXPECT_EQ(except.EnableFurtherEvents(), 0);
}

TEST(LocalExcept, EventSourceIsStoppedAndResumed) {
  OpenBase base;
  ZrLocalExcept except(&base);
  auto* source = new ZrLockableResourceWatcher;
  except.SetEventSource(source);
  EXPECT_EQ(except.DisableFurtherEvents(), 0);
  EXPECT_EQ(source->IncrementCounter(), -1);  // closed: nothing counts
  EXPECT_EQ(except.EnableFurtherEvents(), 0);
  EXPECT_EQ(source->IncrementCounter(), 1);
  source->DecrementCounter();
}

TEST(LocalExcept, NothingIsDeliveredWhileDeliveryIsOff) {
  TestRoot root;
  BroadcastAdmin admin;
  OpenBase base(ZrCommLocal, &admin);
  ZrExcMgr* hub = base.GetExcMgr(1);
  ScriptedActions actions;
  actions.answers = {9, 9, 9};
  RecordingExceptions exceptions;
  exceptions.answer = 5;
  hub->SetActionCallback(&actions);
  hub->SetExceptionCallback(&exceptions);
  ZrLocalExcept except(&base);
  except.SetFlags(0);
  ZrInformation information(3, ZrString("text"), ZrString(""));
  ZrDBBroadcast broadcast(0x1 | 0x4, 1);
  broadcast.text = "moved";
  EXPECT_EQ(except.ActionStarting(), 0);
  EXPECT_EQ(except.ActionPending(1), 0);
  EXPECT_EQ(except.ActionTerminated(), 0);
  EXPECT_EQ(except.Information(information), 0);
  EXPECT_EQ(except.Broadcast(broadcast), 0);
  EXPECT_EQ(except.Watch(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(actions.starts + actions.ends + static_cast<int>(actions.seen.size()), 0);
  EXPECT_TRUE(exceptions.kinds.empty());
  EXPECT_TRUE(admin.texts.empty());
  // Switched on, the information reaches the exception callback.
  except.SetFlags(ZrExcept::kDeliveryOn);
  EXPECT_EQ(except.Information(information), 5);
  EXPECT_EQ(exceptions.kinds, (std::vector<int>{2}));
  hub->SetActionCallback(nullptr);
  hub->SetExceptionCallback(nullptr);
}

TEST(LocalExcept, BroadcastsByFlagsAndKinds) {
  struct Case {
    const char* name;
    uint32_t flags;
    uint32_t kind;
    int callbackAnswer;
    int result;
    int32_t codeAfter;
    size_t adminTexts;
    size_t deliveries;  // informations reaching the callback hub
  } cases[] = {
      {"kind 1 is handed to the administration object", 0x1, 1, 0, 0, 0, 1, 0},
      {"flag 0x2: handled, not delivered", 0x1 | 0x2 | 0x4 | 0x8, 1, 0, 0, 0, 1, 0},
      {"kind 0 does nothing", 0x1, 0, 0, 0, 0, 0, 0},
      {"another kind marks the broadcast", 0x1 | 0x4, 7, 0, 0, -2002, 0, 1},
      {"not handled without flag 0x1", 0x4, 7, 0, 0, 0, 0, 1},
      {"to the base's callbacks", 0x4, 1, 3, 0, 0, 0, 1},
      {"a negative answer of the base's callbacks", 0x4 | 0x8, 1, -7, -7, 0, 0, 1},
      {"to every transaction", 0x8, 1, 0, 0, 0, 0, 2},
      {"a negative answer stops the transactions", 0x8, 1, -3, -3, 0, 0, 1},
      {"both", 0x4 | 0x8, 0, 0, 0, 0, 0, 3},
  };
  for (const Case& c : cases) {
    TestRoot root;
    BroadcastAdmin admin;
    OpenBase base(ZrCommLocal, &admin);
    ZrTransaction first;
    ZrTransaction second;
    ASSERT_EQ(first.AttachResource(new LevelResource(&base, "first")), 0);
    ASSERT_EQ(second.AttachResource(new LevelResource(&base, "second")), 0);
    RecordingExceptions exceptions;
    exceptions.answer = c.callbackAnswer;
    base.GetExcMgr(0)->SetExceptionCallback(&exceptions);
    ZrLocalExcept except(&base);
    ZrDBBroadcast broadcast(c.flags, c.kind);
    broadcast.text = "server moved";
    root->SetCurrentTransaction(&second);
    EXPECT_EQ(except.Broadcast(broadcast), c.result) << c.name;
    EXPECT_EQ(broadcast.code, c.codeAfter) << c.name;
    EXPECT_EQ(admin.texts.size(), c.adminTexts) << c.name;
    EXPECT_EQ(exceptions.kinds.size(), c.deliveries) << c.name;
    for (int kind : exceptions.kinds) EXPECT_EQ(kind, 4) << c.name;
    if (c.adminTexts > 0) {
      EXPECT_EQ(admin.texts[0], "server moved") << c.name;
    }
    // The current transaction is the one before.
    EXPECT_EQ(root->CurrentTransaction(), &second) << c.name;
    base.GetExcMgr(0)->SetExceptionCallback(nullptr);
    root->SetCurrentTransaction(nullptr);
    first.DeregisterResource(&base);
    second.DeregisterResource(&base);
  }
}

// Each transaction's part of a base has a callback hub of its own: a
// broadcast to every transaction (flag 0x8) reaches each transaction's
// exception callback once; a hub without handlers passes on to the base's.
TEST(LocalExcept, EachTransactionResourceHasItsOwnCallbackHub) {
  TestRoot root;
  BroadcastAdmin admin;
  OpenBase base(ZrCommLocal, &admin);
  ZrTransaction first;
  ZrTransaction second;
  ZrTransaction third;
  for (ZrTransaction* transaction : {&first, &second, &third})
    ASSERT_EQ(transaction->AttachResource(new LevelResource(&base, "t")), 0);
  RecordingExceptions forBase, forFirst, forSecond;
  base.GetExcMgr(0)->SetExceptionCallback(&forBase);
  root->SetCurrentTransaction(&first);
  ZrExcMgr* firstHub = base.GetExcMgr(1);
  ASSERT_NE(firstHub, nullptr);
  EXPECT_NE(firstHub, base.GetExcMgr(0));
  firstHub->SetExceptionCallback(&forFirst);
  root->SetCurrentTransaction(&second);
  ZrExcMgr* secondHub = base.GetExcMgr(1);
  EXPECT_NE(secondHub, firstHub);
  secondHub->SetExceptionCallback(&forSecond);
  root->SetCurrentTransaction(nullptr);
  // Without a current transaction the base's hub.
  EXPECT_EQ(base.GetExcMgr(1), base.GetExcMgr(0));

  ZrLocalExcept except(&base);
  ZrDBBroadcast broadcast(0x8, 1);
  broadcast.text = "to every transaction";
  EXPECT_EQ(except.Broadcast(broadcast), 0);
  EXPECT_EQ(forFirst.kinds, (std::vector<int>{4}));
  EXPECT_EQ(forSecond.kinds, (std::vector<int>{4}));
  // The third transaction's hub has no callback: the base's takes it.
  EXPECT_EQ(forBase.kinds, (std::vector<int>{4}));

  firstHub->SetExceptionCallback(nullptr);
  secondHub->SetExceptionCallback(nullptr);
  base.GetExcMgr(0)->SetExceptionCallback(nullptr);
  for (ZrTransaction* transaction : {&first, &second, &third}) transaction->DeregisterResource(&base);
}

TEST(Notes, KindsAndDefaults) {
  ZrObjectNote note;
  ZrInformation information;
  ZrDBBroadcast broadcast(0x5, 1);
  ZrVersionInfo version;
  const ZrNote* notes[] = {&note, &information, &version, &broadcast};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(notes[i]->GetID(), i + 1);
  EXPECT_EQ(note.trigger, nullptr);
  EXPECT_EQ(note.action, 0);
  EXPECT_EQ(information.code, 0);
  EXPECT_EQ(information.value, 0);
  EXPECT_TRUE(information.text.IsEmpty());
  EXPECT_TRUE(information.text2.IsEmpty());
  EXPECT_EQ(broadcast.flags, 0x5u);
  EXPECT_EQ(broadcast.kind, 1u);
  EXPECT_EQ(broadcast.code, 0);
  EXPECT_TRUE(broadcast.text.IsEmpty());
  EXPECT_TRUE(broadcast.ownText.IsEmpty());
  EXPECT_EQ(version.storedClass, nullptr);
  EXPECT_EQ(version.targetClass, nullptr);
  EXPECT_EQ(version.answer, 0);
  EXPECT_EQ(version.reserved[0] | version.reserved[1], 0u);
}

TEST(Notes, TriggerOfAWatchNote) {
  TestRoot root;
  ClientBase base;
  base.SetClientFirst(21);
  ZrTransaction acting;
  ZrTransaction other;
  auto* resource = new LevelResource(&base, "acting");
  ASSERT_EQ(acting.AttachResource(resource), 0);
  ZrRef ref(ZrObjId(0, 77, 0), 0, ZrClassId(300, 0));
  ZrOnDemand object(resource, ref);
  ZrObjectNote note(object, object, 1, FLAT, NONE);
  EXPECT_EQ(note.object.GetRef().id.low, 77u);

  EXPECT_EQ(note.TriggeredBySameClient(), -2999);
  EXPECT_EQ(note.TriggeredBySameTransaction(&acting), -2999);
  ZrNoteTrigger trigger;
  trigger.clientId = ZrClientId(21, 0);
  note.trigger = &trigger;
  EXPECT_EQ(note.TriggeredBySameClient(), -2509);
  EXPECT_EQ(note.TriggeredBySameTransaction(&acting), -2509);
  trigger.transaction = &acting;
  EXPECT_EQ(note.TriggeredBySameClient(), 1);
  EXPECT_EQ(note.TriggeredBySameTransaction(&acting), 1);
  EXPECT_EQ(note.TriggeredBySameTransaction(&other), 0);
  // Null asks about the base's current transaction.
  root->SetCurrentTransaction(&acting);
  EXPECT_EQ(note.TriggeredBySameTransaction(nullptr), 1);
  root->SetCurrentTransaction(&other);
  EXPECT_EQ(note.TriggeredBySameTransaction(nullptr), 0);
  root->SetCurrentTransaction(nullptr);
  // Another client: never the same transaction.
  trigger.clientId = ZrClientId(22, 0);
  EXPECT_EQ(note.TriggeredBySameClient(), 0);
  EXPECT_EQ(note.TriggeredBySameTransaction(&acting), 0);
  acting.DeregisterResource(&base);
}
