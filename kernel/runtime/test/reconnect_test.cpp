// Tests of the reconnect of a base: the stamp comparison of the old
// server's saved stamps against the target's (one case per row of the
// verification table), and the state checks of Reconnect on local, closed
// and unconnected bases, which leave the base as it was.
#include <gtest/gtest.h>

#include <string>

#include "runtimechild.h"
#include "zrbase.h"
#include "zrbaseimpl.h"
#include "zrclassdict.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrreconnect.h"
#include "zrroot.h"
#include "zrtransaction.h"

namespace {

std::string N(long value) { return std::to_string(value); }

ZrDateTime Day(long day) {
  ZrDateTime time;
  time.date = ZrDate(2460311 + day);
  time.time = ZrTime(0L);
  return time;
}

ZrAdminStampData Stamps() {
  ZrAdminStampData stamps;
  stamps.time1 = Day(1);
  stamps.time2 = Day(2);
  stamps.versions.time2 = Day(4);
  stamps.word1 = 10;
  stamps.time3 = Day(3);
  stamps.word2 = 20;
  return stamps;
}

}  // namespace

TEST(Reconnect, TheTargetsStampsAreComparedRowByRow) {
  const ZrObjId surrogate(0, 100, 0);
  const struct {
    const char* change;
    int base;
    int dictionary;
  } cases[] = {
      {"same", 0, 0},
      {"ahead", 0, 0},             // the target went on: newer stamps and counters
      {"versions", -2683, -2688},
      {"versions modified later", 0, 0},
      {"versions modified before", -2683, -2688},
      {"created", -2687, -2689},
      {"surrogate", -2684, 0},
      {"modified", -2685, 0},
      {"transaction", -2686, 0},
      {"last", 2681, 0},
      {"counter", 2681, 0},
  };
  for (const auto& c : cases) {
    ZrAdminStampData target = Stamps();
    ZrObjId targetSurrogate = surrogate;
    const std::string change = c.change;
    if (change == "ahead") {
      target.time2 = Day(5), target.word1 = 11, target.time3 = Day(6), target.word2 = 21;
      targetSurrogate = ZrObjId(0, 200, 0);
    }
    if (change == "versions") target.versions.version1 = 7;
    if (change == "versions modified later") target.versions.time2 = Day(7);
    if (change == "versions modified before") target.versions.time2 = Day(-7);
    if (change == "created") target.time1 = Day(9);
    if (change == "surrogate") targetSurrogate = ZrObjId(0, 99, 0);
    if (change == "modified") target.time2 = Day(1);
    if (change == "transaction") target.word1 = 9;
    if (change == "last") target.time3 = Day(2);
    if (change == "counter") target.word2 = 19;
    EXPECT_EQ(ZrCompareReconnectStamps(Stamps(), surrogate, target, targetSurrogate, false), c.base) << c.change;
    EXPECT_EQ(ZrCompareReconnectStamps(Stamps(), surrogate, target, targetSurrogate, true), c.dictionary)
        << c.change;
  }
}

TEST(Reconnect, OnlyAnOpenRemoteBaseReconnects) {
  std::string out = InRuntime([](const std::string& dir) {
    ZrBase unconnected;
    std::string text = "unconnected " + N(unconnected.Reconnect());
    ZrClassDict dict;
    dict.Connect(ZrString("LOCAL"));
    text += " dict " + N(dict.baseOpen(ZrString((dir + "/dict").c_str()), 4, 1, &dict, nullptr));
    ZrBase base;
    base.Connect(ZrString("LOCAL"));
    const ZrString name((dir + "/db").c_str());
    text += " create " + N(base.Create(name, ZrString(""), &dict, nullptr));
    // A created base is closed twice, as in the open tests.
    base.Close();
    base.Close();
    text += " closed " + N(base.GetState()) + " " + N(base.Reconnect());
    text += " open " + N(base.Open(name, 2, &dict, 0));
    text += " local " + N(base.Reconnect()) + " " + N(base.Reconnect(ZrString("LOCAL")));
    text += " state " + N(base.GetState()) + " mode " + N(base.GetReconnectMode());
    text += " close " + N(base.Close());
    dict.ZrBase::Close();
    return text;
  });
  EXPECT_EQ(out, "unconnected -2008 dict 0 create 0 closed 1 -2008 open 0 local -2993 -2993 state 2 mode 0 close 0");
}

// A context the reconnect made belongs to the base in reconnect mode; one
// its creator handed in stays the creator's: destroying it ends reconnect
// mode, and neither the base nor a later replacement deletes it again.
TEST(Reconnect, AHandedInContextStaysItsCreatorsInReconnectMode) {
  std::string out = InRuntime([](const std::string&) {
    std::string text;
    ZrBase base;
    {
      ZrBaseReConnectContext handed(&base);
      handed.mode = ZrBaseReConnectContext::kReconnecting;
      base.GetBaseImpl()->SetReconnectContext(&handed, false);
      text += "mode " + N(base.GetReconnectMode());
      // Replaced by a context the base owns, then handed in again.
      auto* made = new ZrBaseReConnectContext(&base);
      made->mode = ZrBaseReConnectContext::kFailover;
      base.GetBaseImpl()->SetReconnectContext(made, true);
      text += " " + N(base.GetReconnectMode());
      base.GetBaseImpl()->SetReconnectContext(&handed, false);  // deletes `made`
      text += " " + N(base.GetReconnectMode());
      handed.mode = ZrBaseReConnectContext::kIdle;
    }
    text += " after " + N(base.GetReconnectMode()) + " " + N(base.GetBaseImpl()->GetReconnectContext() == nullptr);
    return text;
  });
  EXPECT_EQ(out, "mode 1 3 1 after 0 1");
}

// The context holds one more link on the dictionary it saves. When the
// context is its last holder, its destruction gives the link back through
// the root, which closes the dictionary and no longer lists it as open; a
// context that saves another dictionary gives the first one back the same
// way.
TEST(Reconnect, TheContextsDictionaryLinkGoesBackThroughTheRoot) {
  std::string out = InRuntime(ZrSingleTransaction, [](const std::string& dir) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString first((dir + "/first").c_str());
    const ZrString second((dir + "/second").c_str());
    const ZrString server("LOCAL");
    std::string text;
    for (const ZrString* name : {&first, &second}) {
      ZrClassDict made;
      made.Connect(server);
      text += "create " + N(made.Create(*name, 4, 0, nullptr)) + " ";
      made.Close();
      made.Disconnect();
    }
    ZrRoot* root = ZrBase::ZARN();
    const auto listed = [&](const ZrString& name) { return N(root->IsOpen(server, name, ZR_KIND_DICTIONARY, nullptr)); };
    ZrBase base;
    for (bool replaced : {false, true}) {
      ZrClassDict* dict = nullptr;
      ZrClassDict* other = nullptr;
      text += "| get " + N(root->GetDictionary(server, first, 0, dict, 1, nullptr));
      text += " " + N(root->GetDictionary(server, second, 0, other, 1, nullptr));
      auto* context = new ZrBaseReConnectContext(&base);
      context->Prepare(dict, nullptr);
      text += " links " + N(dict->GetLinkCount());
      text += " unget " + N(root->UngetDictionary(dict)) + " listed " + listed(first);
      if (replaced) context->Prepare(other, nullptr);
      text += " unget " + N(root->UngetDictionary(other));
      if (replaced) text += " listed " + listed(first);
      delete context;
      text += " listed " + listed(first) + " " + listed(second) + " ";
    }
    ZrSetObjectRegistry(nullptr);
    return text;
  });
  EXPECT_EQ(out,
            "create 0 create 0 "
            "| get 1 1 links 2 unget 1 listed 1 unget 0 listed 0 0 "
            "| get 1 1 links 2 unget 1 listed 1 unget 1 listed 0 listed 0 0 ");
}

namespace {

// Reaches the detach a reconnect runs before the old connection closes.
struct Detacher : ZrBase {
  static void Detach(ZrBase& base, ZrBaseReConnectContext& context) {
    (base.*(&Detacher::DetachForReconnect))(context);
  }
};

// The context's records of that transaction: all of them, and those that
// keep a resource for it.
std::string Listing(const ZrBaseReConnectContext& context, const void* transaction) {
  size_t all = 0, kept = 0;
  for (const auto& txn : context.transactions) {
    if (txn->transaction != transaction) continue;
    ++all;
    if (txn->kept) ++kept;
  }
  return N(static_cast<long>(all)) + "/" + N(static_cast<long>(kept));
}

}  // namespace

// A base left in reconnect mode lists a second transaction, with the
// resource it keeps for it (a dictionary keeps none); the application then
// destroys that transaction. The transaction and its kept resource leave
// the context, so that a close or a reconnect that follows enters only
// live transactions (under the address checker, a transaction left listed
// is entered after its destruction), and the default transaction's record
// stays.
TEST(Reconnect, ATransactionDestroyedInReconnectModeLeavesTheContextsThatListIt) {
  struct Case {
    bool dictionary;
    const char* then;
    const char* expected;
  };
  const Case cases[] = {
      {false, "close", "open 0 register 0 second 1/1 default 1/1 destroyed 0/0 default 1/1 close -2008 mode 1"},
      {true, "close", "open 0 register 0 second 1/0 default 0/0 destroyed 0/0 default 0/0 close -2008 mode 1"},
      {true, "reconnect", "open 0 register 0 second 1/0 default 0/0 destroyed 0/0 default 0/0 reconnect -7003 mode 1"},
  };
  for (const Case& c : cases) {
    const std::string then = c.then;
    std::string out = InRuntime([&](const std::string& dir) {
      ZrClassDict dict;
      dict.Connect(ZrString("LOCAL"));
      std::string text = "open " + N(dict.baseOpen(ZrString((dir + "/dict").c_str()), 4, 1, &dict, nullptr));
      ZrBase base;
      const ZrString name((dir + "/db").c_str());
      if (!c.dictionary) {
        base.Connect(ZrString("LOCAL"));
        base.Create(name, ZrString(""), &dict, nullptr);
        base.Close();
        base.Close();
        text = "open " + N(base.Open(name, 2, &dict, 0));
      }
      ZrBase& subject = c.dictionary ? static_cast<ZrBase&>(dict) : base;
      auto* second = new ZrTransaction;
      const void* secondAt = second;
      text += " register " + N(second->RegisterResource(&subject, nullptr, nullptr));
      ZrTransaction* byDefault = subject.GetDefaultTransaction();
      // The detach, then the state a failed reopen leaves: connected, with
      // the context held in failover mode.
      auto* context = new ZrBaseReConnectContext(&subject);
      context->Prepare(c.dictionary ? nullptr : &dict, subject.GetAdmin());
      Detacher::Detach(subject, *context);
      text += " second " + Listing(*context, secondAt) + " default " + Listing(*context, byDefault);
      subject.Disconnect();
      subject.Connect(ZrString("LOCAL"));
      context->mode = ZrBaseReConnectContext::kFailover;
      subject.GetBaseImpl()->SetReconnectContext(context, true);
      delete second;
      text += " destroyed " + Listing(*context, secondAt) + " default " + Listing(*context, byDefault);
      // The reopen of a local dictionary fails: the base stays in
      // reconnect mode either way.
      if (then == "close")
        text += " close " + N(subject.Close());
      else
        text += " reconnect " + N(subject.Reconnect(ZrString("LOCAL")));
      text += " mode " + N(subject.GetReconnectMode() != ZrBaseReConnectContext::kIdle);
      if (subject.GetReconnectMode() != ZrBaseReConnectContext::kIdle) subject.GetBaseImpl()->SetReconnectContext(nullptr);
      if (base.GetState() == ZrBaseOpened) base.Close();
      if (dict.GetState() == ZrBaseOpened) dict.ZrBase::Close();
      return text;
    });
    EXPECT_EQ(out, c.expected) << c.dictionary << " " << then;
  }
}
