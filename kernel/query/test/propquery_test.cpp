// The typed queries of the kernel's persistent classes: each setter writes
// one member condition with the class, member number, type and comparison
// of its member, each SortBy one sort member, the lock of a check-out a
// sub-query or an object identifier; and run over the extents of a real
// database, each condition selects exactly the stored records that carry
// the value, and a sort member orders them by that member.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kerneldb.h"
#include "runtimechild.h"
#include "zrerrcodes.h"
#include "zrpropquery.h"
#include "zrsysclass.h"
#include "zrwkspstore.h"

namespace {

// A char argument widens to long, so a member type of 17 prints as "17" and not as a character;
// enums and bools go through the same way.
std::string N(long value) { return std::to_string(value); }
// StrGet may answer null, and building a std::string from a null pointer is undefined, so null
// becomes the empty string.
std::string Text(const ZrString& s) { return s.StrGet() != nullptr ? std::string(s.StrGet()) : std::string(); }

// The one operation a setter wrote: "member class/number/type/count/compare"
// or "sort class/number/type/count/order", or the reader's error.
std::string OnlyOperation(ZrQuery& query) {
  // Reading must start at the first operation, wherever the setter left the position in the
  // stream.
  query.Rewind();
  ZrOpId op = ZrOpEnd;
  int result = query.NextOperation(op);
  if (result != 0) return "error " + N(result);
  ZrClassId cls;
  unsigned short member = 0, count = 0;
  char type = 0;
  std::string text;
  if (op == ZrOpMember) {
    unsigned short compare = 0, quantMode = 0;
    uint32_t quantCount = 0;
    // GetMember hands back a buffer that the caller owns. It starts as null so that the delete[]
    // below is harmless when the read fails before making one.
    void* value = nullptr;
    result = query.GetMember(cls, member, type, count, &value, compare, quantCount, quantMode);
    delete[] static_cast<unsigned char*>(value);
    // The value and the class version are left out of the text. Setmode(4116, 4) on a lock
    // therefore reads "member 66/0/5/1/4": class 66, member 0, type 5, one value, comparison 4.
    text = "member " + N(cls.number) + "/" + N(member) + "/" + N(type) + "/" + N(count) + "/" + N(compare);
  } else if (op == ZrOpSortMember) {
    ZrSortOp order = ZrAscending;
    short used = 0, max = 0;
    unsigned short options = 0;
    result = query.GetSortMember(cls, member, type, count, order, used, max, options);
    // The order prints as its enum number, 0 for ascending and 1 for descending. The lengths and
    // options are read because the call needs them, but they do not enter the text.
    text = "sort " + N(cls.number) + "/" + N(member) + "/" + N(type) + "/" + N(count) + "/" + N(order);
  } else {
    text = "op " + N(op);
  }
  // Covers both readers above. For any other kind of operation, result is still 0 from
  // NextOperation and the "op" text stands.
  if (result != 0) return "error " + N(result);
  // The stream has to end after the one operation. A second operation, or an error while looking
  // for it, marks the text so that it cannot equal an expected string.
  if (query.NextOperation(op) != 0 || op != ZrOpEnd) text += " and more";
  return text;
}

// One row of the table: write returns the setter's own result code, while the text to compare with
// expected travels through `written`.
struct StreamCase {
  const char* name;
  std::function<int(ZrBase*)> write;  // writes into a query it makes, gives its
                                      // one operation in `written`
  const char* expected;
};

// Carries the text out of Write, whose return value is taken by the setter's result. The loop over
// the cases clears it first, so a row cannot pass on the text of the row before.
std::string written;

// Query is named by the caller and Body is deduced from the lambda. The query lives only inside
// this call, so its stream is turned into text before it returns; that happens even when the
// setter fails.
template <typename Query, typename Body>
int Write(ZrBase* base, Body body) {
  Query query(base, ZrInfixQuery);
  const int result = body(query);
  written = OnlyOperation(query);
  return result;
}

// Now changes the object it is called on, so the time is made here and returned, which lets the
// caller keep it const.
ZrDateTime SomeTime() {
  ZrDateTime time;
  time.Now();
  return time;
}

}  // namespace

TEST(SystemClassQueries, EachSetterAndSortWritesItsMemberOfItsClass) {
  // The reference, the text and the time are mere fillers: OnlyOperation drops the values, so
  // their content does not affect any expected string.
  const ZrRef ref(ZrObjId(0, 77, 0), 0, ZrClassId(60, 0));
  const ZrString text("x");
  const ZrDateTime time = SomeTime();
  using Lock = ZrPersistentLockQuery;
  using CheckOut = ZrCheckOutPropertyQuery;
  using Workspace = ZrPersistentWorkspaceQuery;
  // Setobj and Setorigin take no comparison and are expected to write 1. The sort rows end in the
  // order instead, so "sort 66/0/5/1/1" is lock member 0, descending.
  const StreamCase cases[] = {
      {"property obj",
       [&](ZrBase* b) { return Write<ZrPersistentPropertyQuery>(b, [&](auto& q) { return q.Setobj(ref); }); },
       "member 69/0/17/1/1"},
      {"lock mode", [&](ZrBase* b) { return Write<Lock>(b, [&](auto& q) { return q.Setmode(4116, 4); }); },
       "member 66/0/5/1/4"},
      {"lock userId", [&](ZrBase* b) { return Write<Lock>(b, [&](auto& q) { return q.SetuserId(-3, 2); }); },
       "member 66/1/1/1/2"},
      {"lock userName", [&](ZrBase* b) { return Write<Lock>(b, [&](auto& q) { return q.SetuserName(text, 1); }); },
       "member 66/2/11/1/1"},
      {"lock clientName", [&](ZrBase* b) { return Write<Lock>(b, [&](auto& q) { return q.SetclientName(text, 3); }); },
       "member 66/3/11/1/3"},
      {"lock origin", [&](ZrBase* b) { return Write<Lock>(b, [&](auto& q) { return q.Setorigin(ref); }); },
       "member 66/4/17/1/1"},
      {"lock depth", [&](ZrBase* b) { return Write<Lock>(b, [&](auto& q) { return q.Setdepth(DEEP, 1); }); },
       "member 66/5/5/1/1"},
      // The object of a lock query's property names the property class.
      {"lock obj", [&](ZrBase* b) { return Write<Lock>(b, [&](auto& q) { return q.Setobj(ref); }); },
       "member 69/0/17/1/1"},
      {"sort lock mode", [&](ZrBase* b) { return Write<Lock>(b, [&](auto& q) { return q.SortBymode(ZrDescending); }); },
       "sort 66/0/5/1/1"},
      {"sort lock userId",
       [&](ZrBase* b) { return Write<Lock>(b, [&](auto& q) { return q.SortByuserId(ZrAscending); }); },
       "sort 66/1/1/1/0"},
      {"sort lock userName",
       [&](ZrBase* b) { return Write<Lock>(b, [&](auto& q) { return q.SortByuserName(ZrAscending); }); },
       "sort 66/2/11/1/0"},
      {"sort lock clientName",
       [&](ZrBase* b) { return Write<Lock>(b, [&](auto& q) { return q.SortByclientName(ZrDescending); }); },
       "sort 66/3/11/1/1"},
      {"sort lock depth",
       [&](ZrBase* b) { return Write<Lock>(b, [&](auto& q) { return q.SortBydepth(ZrAscending); }); },
       "sort 66/5/5/1/0"},
      {"check-out workspaceId",
       [&](ZrBase* b) { return Write<CheckOut>(b, [&](auto& q) { return q.SetworkspaceId(time, 1); }); },
       "member 64/0/19/1/1"},
      {"check-out userName",
       [&](ZrBase* b) { return Write<CheckOut>(b, [&](auto& q) { return q.SetuserName(text, 5); }); },
       "member 64/1/11/1/5"},
      {"check-out obj", [&](ZrBase* b) { return Write<CheckOut>(b, [&](auto& q) { return q.Setobj(ref); }); },
       "member 69/0/17/1/1"},
      {"sort check-out workspaceId",
       [&](ZrBase* b) { return Write<CheckOut>(b, [&](auto& q) { return q.SortByworkspaceId(ZrAscending); }); },
       "sort 64/0/19/1/0"},
      {"sort check-out userName",
       [&](ZrBase* b) { return Write<CheckOut>(b, [&](auto& q) { return q.SortByuserName(ZrDescending); }); },
       "sort 64/1/11/1/1"},
      {"deleted obj",
       [&](ZrBase* b) { return Write<ZrDeletedPropertyQuery>(b, [&](auto& q) { return q.Setobj(ref); }); },
       "member 69/0/17/1/1"},
      {"workspace workspaceId",
       [&](ZrBase* b) { return Write<Workspace>(b, [&](auto& q) { return q.SetworkspaceId(time, 1); }); },
       "member 60/0/19/1/1"},
      {"workspace workspaceName",
       [&](ZrBase* b) { return Write<Workspace>(b, [&](auto& q) { return q.SetworkspaceName(text, 1); }); },
       "member 60/1/11/1/1"},
      {"workspace workspaceServer",
       [&](ZrBase* b) { return Write<Workspace>(b, [&](auto& q) { return q.SetworkspaceServer(text, 6); }); },
       "member 60/2/11/1/6"},
      {"workspace creatorName",
       [&](ZrBase* b) { return Write<Workspace>(b, [&](auto& q) { return q.SetcreatorName(text, 1); }); },
       "member 60/3/11/1/1"},
      {"sort workspace workspaceId",
       [&](ZrBase* b) { return Write<Workspace>(b, [&](auto& q) { return q.SortByworkspaceId(ZrDescending); }); },
       "sort 60/0/19/1/1"},
      {"sort workspace workspaceName",
       [&](ZrBase* b) { return Write<Workspace>(b, [&](auto& q) { return q.SortByworkspaceName(ZrAscending); }); },
       "sort 60/1/11/1/0"},
      {"sort workspace workspaceServer",
       [&](ZrBase* b) { return Write<Workspace>(b, [&](auto& q) { return q.SortByworkspaceServer(ZrAscending); }); },
       "sort 60/2/11/1/0"},
      {"sort workspace creatorName",
       [&](ZrBase* b) { return Write<Workspace>(b, [&](auto& q) { return q.SortBycreatorName(ZrDescending); }); },
       "sort 60/3/11/1/1"},
  };
  for (const StreamCase& c : cases) {
    written.clear();
    // The base is null for every row: a setter must find its class, member number and type without
    // a database.
    EXPECT_EQ(c.write(nullptr), 0) << c.name;
    EXPECT_EQ(written, c.expected) << c.name;
  }
}

// The class a query is for can differ from the class its condition names: the deleted property
// query answers 62 here, while its Setobj writes member 0 of class 69.
TEST(SystemClassQueries, EachQueryAnswersItsOwnClass) {
  EXPECT_EQ(ZrPersistentPropertyQuery(nullptr, ZrInfixQuery).GetClassIdentifier().GetLocalClassId().number, 69);
  EXPECT_EQ(ZrPersistentLockQuery(nullptr, ZrInfixQuery).GetClassIdentifier().GetLocalClassId().number, 66);
  EXPECT_EQ(ZrCheckOutPropertyQuery(nullptr, ZrInfixQuery).GetClassIdentifier().GetLocalClassId().number, 64);
  EXPECT_EQ(ZrDeletedPropertyQuery(nullptr, ZrInfixQuery).GetClassIdentifier().GetLocalClassId().number, 62);
  EXPECT_EQ(ZrPersistentWorkspaceQuery(nullptr, ZrInfixQuery).GetClassIdentifier().GetLocalClassId().number, 60);
}

// The lock of a check-out: a lock query becomes a sub-query on member 2
// whose queried class is the persistent lock and which joins the chain; a
// lock object its identifier; nothing given is refused.
TEST(SystemClassQueries, TheLockOfACheckOutIsASubQueryOrAnObjectIdentifier) {
  // Allocated with new because the check-out query takes it into its chain; FreeSubQueries below
  // ends its use, and the pointer must not be touched after that.
  auto* locks = new ZrPersistentLockQuery(nullptr, ZrInfixQuery);
  ZrCheckOutPropertyQuery query(nullptr, ZrInfixQuery);
  ASSERT_EQ(query.SetpPersLock(locks), 0);
  query.Rewind();
  ZrOpId op = ZrOpEnd;
  ASSERT_EQ(query.NextOperation(op), 0);
  ASSERT_EQ(op, ZrOpSubQuery);
  ZrClassId subClass, memberClass;
  unsigned short member = 0, quantMode = 0;
  ZrQuery* sub = nullptr;
  uint32_t quantCount = 0;
  // The first class is the one the sub-query runs over, the second the one that holds the member:
  // lock 66 and check-out property 64.
  ASSERT_EQ(query.GetSubQuery(subClass, memberClass, member, sub, quantCount, quantMode), 0);
  EXPECT_EQ(subClass.number, 66);
  EXPECT_EQ(memberClass.number, 64);
  EXPECT_EQ(member, 2);
  // Reading the record back must lead to the very object that was passed in, not to a copy.
  EXPECT_EQ(sub, locks);
  EXPECT_EQ(query.GetNext(), locks);
  query.FreeSubQueries();

  ZrCheckOutPropertyQuery byObject(nullptr, ZrInfixQuery);
  ZrString none("");
  ZrRef obj;
  // The lock is never assigned to a base or stored. Passing the object must still write a member
  // condition in place of a sub-query.
  ZrPersistentLock lock(obj, 4116, none, 1, none);
  ASSERT_EQ(byObject.SetpPersLock(&lock), 0);
  byObject.Rewind();
  ASSERT_EQ(byObject.NextOperation(op), 0);
  EXPECT_EQ(op, ZrOpMember);

  ZrCheckOutPropertyQuery refused(nullptr, ZrInfixQuery);
  // The casts choose between the overload for a query and the one for a lock object; a bare
  // nullptr would fit both.
  EXPECT_EQ(refused.SetpPersLock(static_cast<const ZrPersistentLockQuery*>(nullptr)), ERR_ZR_INVALID_PARAMETER);
  EXPECT_EQ(refused.SetpPersLock(static_cast<const ZrPersistentLock*>(nullptr)), ERR_ZR_INVALID_PARAMETER);
  // Neither refused call may leave a partial record behind.
  EXPECT_EQ(refused.IsEmpty(), 1);
}

namespace {

// Assigns the object to the base, stores it and gives up the caller's hold on it, on failure as
// well, so the caller must not use the pointer afterwards. The reference is read after the store
// and before Forget. A negative result means failure; zero and above count as success.
int Keep(ZrObject* object, ZrBase* base, ZrRef* ref = nullptr) {
  int result = object->Assign(base, nullptr);
  if (result >= 0) result = object->Store(DEEP, nullptr, nullptr);
  if (ref != nullptr) object->GetRef(*ref);
  object->Forget(nullptr, nullptr);
  return result;
}

// What the query selects from the extent, each match named by `name`, in
// the result's order; or the query's error.
template <typename Element>
std::string Selected(ZrAllSet& extent, ZrQuery& query, std::function<std::string(Element*)> name) {
  // The result set uses the base of the extent, so matches are loaded from the same database that
  // was queried.
  ZrObjectSet matches(ZrACCESS_POINTER, ZrSET_L, extent.GetBase(), 0, nullptr);
  const int result = extent.Query(&query, &matches, nullptr, nullptr, nullptr);
  // Comes before the error check so that sub-queries are released on both paths.
  query.FreeSubQueries();
  if (result < 0) return "error " + N(result);
  std::string text;
  for (uint32_t i = 0; i < matches.GetNum(); ++i) {
    ZrObject* object = nullptr;
    // A match that cannot be loaded is skipped, so it shows as a missing name in the answer.
    if (matches.baseGet(&object, static_cast<long>(i), ZrSTART, nullptr, nullptr) != 0) continue;
    // An object of another class appears as "?" rather than being dropped, which makes a wrong
    // match visible.
    auto* element = dynamic_cast<Element*>(object);
    text += (text.empty() ? "" : " ") + (element != nullptr ? name(element) : std::string("?"));
    // Pairs with baseGet. The name has been copied into text by now, so nothing refers to the
    // object any more.
    matches.Unget(object, nullptr, nullptr);
  }
  return text;
}

}  // namespace

// Workspace records, persistent locks, check-out and deleted properties
// stored in a database; each condition of the typed queries picks the
// records with that value of its member, the sort members order them.
TEST(SystemClassQueries, QueriesOverStoredSystemObjectsAnswerTheRecordsWithTheValue) {
  // Failures inside the lambda are returned as text, since the ASSERT macros work only in
  // functions that return void. The comparison at the end then prints the message in place of the
  // answers.
  const std::string out = InRuntime([&](const std::string& dir) {
    KernelDatabase db(dir);
    if (db.result != 0) return "open " + N(db.result);
    ZrBase* base = &db.base;
    // Three workspace records, each member different from the others'.
    struct Record {
      const char* name;
      const char* server;
      const char* creator;
      int seconds;
    };
    // Stored in the order b, a, c, which differs from descending time (a b c) and from descending
    // server (c b a), so those sorts cannot pass by storage order. Two records share the creator
    // "ann" to give a condition with two matches.
    const Record records[] = {{"b", "S2", "ann", 20}, {"a", "S1", "bob", 30}, {"c", "S3", "ann", 10}};
    ZrDateTime start;
    // The clock is read once and each record adds its own offset, so the distances of 20, 30 and
    // 10 seconds are exact.
    start.Now();
    ZrDateTime times[3];
    ZrRef refs[3];
    for (int i = 0; i < 3; ++i) {
      times[i] = start;
      times[i].AddSeconds(records[i].seconds);
      auto* record = new ZrPersistentWorkspace(times[i], ZrString(records[i].name), ZrString(records[i].server),
                                               ZrString(records[i].creator));
      // The reference outlives the object, which Keep forgets; the locks, the properties and the
      // conditions below are built from it.
      const int kept = Keep(record, base, &refs[i]);
      if (kept < 0) return "store " + N(kept);
      // Properties name their object without its record id.
      refs[i].id.base = 0;
    }
    // Locks on records 0 and 1 (the second with record 2 as its origin),
    // a check-out property of record 0 with its lock, and a deleted
    // property of record 2.
    auto* lock0 = new ZrPersistentLock(refs[0], 4116, ZrString("u0"), 5, ZrString("c0"));
    // Unlike lock0, this one is given a depth and an origin, so the conditions on those members
    // can tell the two locks apart.
    auto* lock1 = new ZrPersistentLock(refs[1], 4100, DEEP, refs[2], ZrString("u1"), 7, ZrString("c1"));
    int kept = Keep(lock1, base);
    // The check-out carries the time of record 0 as its workspace id: a condition on times[0]
    // finds it, one on times[1] does not.
    ZrDateTime checkOut = times[0];
    auto* property = new ZrCheckOutProperty(refs[0], checkOut, ZrString("co"), lock0);
    // The property has to be built first, as it takes the lock over. lock0 is not stored by
    // itself; it reaches the lock extent through the deep store of the property.
    lock0->Forget(nullptr, nullptr);
    // Once a step has failed the following ones are skipped, so the code reported is that of the
    // first failure.
    if (kept >= 0) kept = Keep(property, base);
    if (kept >= 0) kept = Keep(new ZrDeletedProperty(refs[2]), base);
    if (kept < 0) return "store properties " + N(kept);

    // Declared as std::function and not as a plain lambda because Selected deduces Element from
    // this parameter, and deduction does not look through a lambda.
    std::function<std::string(ZrPersistentWorkspace*)> workspace = [](ZrPersistentWorkspace* w) {
      return Text(w->GetWorkspaceName());
    };
    std::function<std::string(ZrPersistentLock*)> lock = [](ZrPersistentLock* l) { return Text(l->GetUserName()); };
    std::function<std::string(ZrCheckOutProperty*)> checkedOut = [](ZrCheckOutProperty* p) {
      return Text(p->GetUserName());
    };
    // A deleted property has no name to show, so it answers 1 when it refers to record 2 and 0
    // otherwise.
    std::function<std::string(ZrDeletedProperty*)> deleted = [&](ZrDeletedProperty* p) {
      return N(p->GetObjRef().id.low == refs[2].id.low);
    };
    std::string text;
    // Each answer becomes "label=answer;", so one string comparison covers all queries and an
    // empty answer stays visible.
    auto add = [&](const char* label, const std::string& answer) { text += std::string(label) + "=" + answer + ";"; };
    {
      ZrPersistentWorkspaceAllSet extent(base, nullptr);
      ZrPersistentWorkspaceQuery byName(base, ZrInfixQuery);
      byName.SetworkspaceName(ZrString("a"), 1);
      add("name", Selected(extent, byName, workspace));
      ZrPersistentWorkspaceQuery byServer(base, ZrInfixQuery);
      byServer.SetworkspaceServer(ZrString("S3"), 1);
      add("server", Selected(extent, byServer, workspace));
      ZrPersistentWorkspaceQuery byCreator(base, ZrInfixQuery);
      byCreator.SetcreatorName(ZrString("ann"), 1);
      // Condition and sort member work together in one query: "ann" selects b and c, and the sort
      // fixes their order as "b c".
      byCreator.SortByworkspaceName(ZrAscending);
      add("creator", Selected(extent, byCreator, workspace));
      ZrPersistentWorkspaceQuery byId(base, ZrInfixQuery);
      byId.SetworkspaceId(times[0], 1);
      add("id", Selected(extent, byId, workspace));
      ZrPersistentWorkspaceQuery later(base, ZrInfixQuery);
      // Comparison 4 selects the later times: measured from record 0 at 20 seconds, a at 30
      // matches, while b itself and c at 10 do not.
      later.SetworkspaceId(times[0], 4);
      add("later", Selected(extent, later, workspace));
      ZrPersistentWorkspaceQuery byIdOrder(base, ZrInfixQuery);
      // Descending offsets 30, 20, 10 give "a b c".
      byIdOrder.SortByworkspaceId(ZrDescending);
      add("id order", Selected(extent, byIdOrder, workspace));
      ZrPersistentWorkspaceQuery byServerOrder(base, ZrInfixQuery);
      byServerOrder.SortByworkspaceServer(ZrDescending);
      add("server order", Selected(extent, byServerOrder, workspace));
    }
    {
      ZrPersistentLockAllSet extent(base);
      ZrPersistentLockQuery byMode(base, ZrInfixQuery);
      byMode.Setmode(4100, 1);
      add("mode", Selected(extent, byMode, lock));
      ZrPersistentLockQuery byUser(base, ZrInfixQuery);
      // Comparison 2 selects the smaller values: with 6 as the limit, user id 5 of u0 matches and
      // 7 of u1 does not.
      byUser.SetuserId(6, 2);
      add("user", Selected(extent, byUser, lock));
      ZrPersistentLockQuery byUserName(base, ZrInfixQuery);
      byUserName.SetuserName(ZrString("u1"), 1);
      add("user name", Selected(extent, byUserName, lock));
      ZrPersistentLockQuery byClient(base, ZrInfixQuery);
      byClient.SetclientName(ZrString("c0"), 1);
      add("client", Selected(extent, byClient, lock));
      ZrPersistentLockQuery byOrigin(base, ZrInfixQuery);
      byOrigin.Setorigin(refs[2]);
      add("origin", Selected(extent, byOrigin, lock));
      ZrPersistentLockQuery byDepth(base, ZrInfixQuery);
      byDepth.Setdepth(DEEP, 1);
      add("depth", Selected(extent, byDepth, lock));
      ZrPersistentLockQuery byObj(base, ZrInfixQuery);
      // The condition names the property class 69, while the extent holds locks; it must still
      // apply to the member that locks inherit.
      byObj.Setobj(refs[0]);
      add("obj", Selected(extent, byObj, lock));
      ZrPersistentLockQuery byModeOrder(base, ZrInfixQuery);
      // Mode 4100 of u1 sorts before 4116 of u0, the reverse of the user names.
      byModeOrder.SortBymode(ZrAscending);
      add("mode order", Selected(extent, byModeOrder, lock));
    }
    {
      ZrCheckOutPropertyAllSet extent(base);
      ZrCheckOutPropertyQuery byWorkspace(base, ZrInfixQuery);
      byWorkspace.SetworkspaceId(times[0], 1);
      add("check-out id", Selected(extent, byWorkspace, checkedOut));
      ZrCheckOutPropertyQuery otherWorkspace(base, ZrInfixQuery);
      otherWorkspace.SetworkspaceId(times[1], 1);
      // Expected to be empty. A failed query would read "error" and a code, so this shows a query
      // that ran and matched nothing.
      add("other id", Selected(extent, otherWorkspace, checkedOut));
      ZrCheckOutPropertyQuery byUserName(base, ZrInfixQuery);
      byUserName.SetuserName(ZrString("co"), 1);
      add("check-out user", Selected(extent, byUserName, checkedOut));
    }
    {
      ZrDeletedPropertyAllSet extent(base);
      ZrDeletedPropertyQuery byObj(base, ZrInfixQuery);
      byObj.Setobj(refs[2]);
      add("deleted", Selected(extent, byObj, deleted));
    }
    return text;
  });
  // Adjacent literals join into one string, so the break inside "user name" is mere line wrapping.
  // The order must follow the add calls above.
  EXPECT_EQ(out,
            "name=a;server=c;creator=b c;id=b;later=a;id order=a b c;server order=c b a;"
            "mode=u1;user=u0;user "
            "name=u1;client=u0;origin=u1;depth=u1;obj=u0;mode order=u1 u0;"
            "check-out id=co;other id=;check-out user=co;"
            "deleted=1;");
}
