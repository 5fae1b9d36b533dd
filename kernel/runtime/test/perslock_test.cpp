// Persistent locks and persistent foot prints in a real database, each
// step in a process of its own with the runtime started: an object checked
// out under a user lock keeps its lock, its check-out property and the two
// marks of its record after the process ended, the next process finds it
// locked when it loads it, a check-in removes all of it; a moved object's
// foot print is stored and answers a later load with its new place.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "child.h"
#include "tempdir.h"
#include "zradmin.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrbucket.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrfootprint.h"
#include "zrinit.h"
#include "zrlockdesc.h"
#include "zrmgr.h"
#include "zrobjdesc.h"
#include "zrobjmgr.h"
#include "zrobjreg.h"
#include "zrpropquery.h"
#include "zrsysclass.h"
#include "zrtransaction.h"

namespace {

std::string N(long value) { return std::to_string(value); }
std::string Text(const ZrString& s) { return s.StrGet() != nullptr ? std::string(s.StrGet()) : std::string(); }

// The texts of the calls in the order they are given (the operands of a +
// chain are evaluated in no fixed order).
std::string InOrder(std::initializer_list<std::function<std::string()>> parts) {
  std::string text;
  for (const auto& part : parts) text += " " + part();
  return text;
}

// One step in a child process with the runtime started over `dir`.
template <typename Body>
std::string Step(const std::string& dir, Body body) {
  return InChild([&] {
    unsetenv("ZRPATH");
    unsetenv("ZARNDEBUG");
    std::ofstream(dir + "/test.cfg") << "";
    setenv("ZRINIFILE", (dir + "/test.cfg").c_str(), 1);
    if (InitZARN(ZrNoTransactionBehavior, "app", 0) < 0) return std::string("<no runtime>");
    std::string text = body();
    DeinitZARN();
    return text;
  });
}

// A dictionary with the kernel's internal classes and a database on it.
struct Database {
  Database(const std::string& dir, bool create) {
    ZrSetObjectRegistry(ZrMgr::ObjectDoor());
    const ZrString dictName((dir + "/dict").c_str()), name((dir + "/db").c_str());
    result = dict.Connect(ZrString("LOCAL"));
    if (result == 0) result = create ? dict.Create(dictName, 4, 0, nullptr) : dict.Open(dictName, 4, nullptr, 0);
    if (result == 0) result = base.Connect(ZrString("LOCAL"));
    if (result == 0 && create) result = base.Create(name, ZrString(""), &dict, nullptr);
    if (result == 0 && create) result = base.Close();
    if (result == 0) result = base.Open(name, 2, &dict, 0);
  }
  ~Database() {
    if (base.GetState() == ZrBaseOpened) base.Close();
    if (dict.GetState() == ZrBaseOpened) dict.Close();
  }
  ZrMgr* Mgr() { return base.GetAdmin()->GetZrMgr(); }
  // A load under the base's reader guard, which the class extent and the
  // other callers of the object door take before the object space's lock.
  int Get(ZrObject*& object, ZrRef& ref) {
    MTXChecker reader("PersistentLocks::Get", 0, &base);
    return Mgr()->Get(&object, ref, &base, nullptr, nullptr, nullptr, nullptr, 0);
  }
  ZrLocalAdmin* Local() { return dynamic_cast<ZrLocalAdmin*>(base.GetAdmin()); }
  ZrBucket* Bucket(const ZrRef& ref) {
    ZrBucket* bucket = nullptr;
    return Mgr()->GetBucket(ref.classId, bucket, 1) >= 0 ? bucket : nullptr;
  }
  ZrClassDict dict;
  ZrBase base;
  int result = 0;
};

// A stored object of a kernel class (a workspace record) and its
// reference as "low" in the text.
int StoreObject(ZrBase* base, const char* name, ZrRef& ref) {
  ZrDateTime id;
  id.Now();
  auto* record = new ZrPersistentWorkspace(id, ZrString(name), ZrString("LOCAL"), ZrString("someone"));
  int result = record->Assign(base, nullptr);
  if (result >= 0) result = record->Store(DEEP, nullptr, nullptr);
  record->GetRef(ref);
  record->Forget(nullptr, nullptr);
  return result;
}

// The reference (with its record id) written as four words, and read back.
std::string Words(const ZrRef& ref) {
  return N(ref.id.base) + " " + N(ref.id.low) + " " + N(ref.id.high) + " " + N(ref.classId.number);
}
ZrRef FromWords(const std::string& text) {
  unsigned long record = 0, low = 0, high = 0, number = 0;
  std::sscanf(text.c_str(), "%lu %lu %lu %lu", &record, &low, &high, &number);
  return ZrRef(ZrObjId(static_cast<uint32_t>(record), static_cast<uint32_t>(low), static_cast<uint16_t>(high)), 0,
               ZrClassId(static_cast<uint16_t>(number), 0));
}

// The stored persistent locks: "mode/user/client/origin-matches" each.
std::string StoredLocks(ZrBase* base, const ZrRef& ref) {
  std::string text = "[";
  ZrPersistentLockAllSet extent(base);
  ZrPersistentLock* lock = nullptr;
  int r = extent.Get(lock, 0, ZrSTART, nullptr, nullptr);
  for (; r == 0; r = extent.Get(lock, 1, ZrCURRENT, nullptr, nullptr)) {
    if (lock != nullptr) {
      text += N(lock->GetMode()) + "/" + N(lock->GetUserId()) + "/" + Text(lock->GetClientName()) + "/" +
              N(lock->GetObjRef().id.low == ref.id.low) + N(lock->GetOrigin().id.low == ref.id.low);
    }
    extent.Unget(lock, nullptr, nullptr);
  }
  return text + "]";
}

// The stored check-out properties: "user/has-lock" each.
std::string StoredCheckOuts(ZrBase* base) {
  std::string text = "[";
  ZrCheckOutPropertyAllSet extent(base);
  ZrCheckOutProperty* property = nullptr;
  int r = extent.Get(property, 0, ZrSTART, nullptr, nullptr);
  for (; r == 0; r = extent.Get(property, 1, ZrCURRENT, nullptr, nullptr)) {
    if (property != nullptr) {
      ZrPersistentLock* lock = nullptr;
      property->GetPersLock(lock);
      text += N(lock != nullptr ? lock->GetMode() : 0);
      property->UngetPersLock();
    }
    extent.Unget(property, nullptr, nullptr);
  }
  return text + "]";
}

// The locks the object manager holds on the object: "mode/user/userLock".
std::string HeldLocks(Database& db, const ZrRef& ref) {
  std::string text = "{";
  ZrObjectDesc* desc = nullptr;
  if (db.Local()->GetObjMgr()->FindDescriptor(ref, desc) == 0 && desc != nullptr)
    for (const ZrLockListEntry* entry : desc->GetLocks())
      text += N(entry->mode) + "/" + N(entry->user) + "/" + N(entry->userLock) + (entry->owner == nullptr ? "" : "t");
  return text + "}";
}

// The property marks of the object's stored record.
std::string Marks(Database& db, ZrRef ref) {
  ZrPersClassBuffer buffer(db.base.CurrentTransactionResource(), FLAT);
  ZrBucket* bucket = nullptr;
  const int read = db.Local()->GetObjectBuffer(db.base.CurrentTransactionResource(), &buffer, ref, nullptr,
                                               nullptr, 0, 0, nullptr, 0x2, bucket, 0, 0);
  if (read < 0) return "m" + N(read);
  ZrRecordHeader header;
  buffer.SetPos(0);
  buffer.ReadHeader(header);
  return "m" + N(header.properties & 0x3);
}

// A lock of `mode` asked for by another transaction of this process.
int OtherLocks(Database& db, ZrRef ref, unsigned short mode) {
  ZrTransaction other;
  int result = other.RegisterResource(&db.base, nullptr, nullptr);
  ZrTransaction* previous = db.base.SetCurrentTransaction(&other);
  const ZrLockSpec lock(mode, FLAT);
  if (result == 0) result = db.base.GetAdmin()->LockWatch(ref, &lock, nullptr);
  if (result >= 0) db.base.GetAdmin()->UnlockWatch(ref, &lock, nullptr, nullptr);
  db.base.SetCurrentTransaction(previous);
  return result;
}

}  // namespace

// The lock outlives the process that checked the object out: the next
// process finds it on the object when it loads it, and a check-out from
// there answers -2412; the check-in deletes the stored lock and its
// property and clears the marks, so that a third process loads the object
// without lock and can check it out again. Without authorisation the
// lock's user is any user (-3), whose lock lets the transactions of every
// user through.
TEST(PersistentLocks, ACheckedOutObjectIsFoundLockedByTheNextProcessUntilItIsCheckedIn) {
  TempDir dir;
  const ZrLockSpec userLock = ZrUserLockSpec::Make(WRITEvWRITE, FLAT);
  const std::string out = Step(dir.path(), [&] {
    Database db(dir.path(), true);
    if (db.result != 0) return "open " + N(db.result);
    ZrRef ref;
    const int stored = StoreObject(&db.base, "w", ref);
    if (stored < 0) return "store " + N(stored);
    ZrRef asked = ref;
    std::string text = "out " + N(db.Bucket(ref)->CheckOutObject(asked, &userLock, ZrString("ws1")));
    asked = ref;
    text += " again " + N(db.Bucket(ref)->CheckOutObject(asked, &userLock, ZrString("ws2")));
    text += InOrder({[&] { return HeldLocks(db, ref); }, [&] { return StoredLocks(&db.base, ref); },
                     [&] { return StoredCheckOuts(&db.base); }, [&] { return Marks(db, ref); }});
    return Words(ref) + "|" + text;
  });
  const size_t bar = out.find('|');
  ASSERT_NE(bar, std::string::npos) << out;
  const std::string words = out.substr(0, bar);
  EXPECT_EQ(out.substr(bar + 1), "out 0 again -2412 {4116/-3/1} [4116/-3/ws1/11] [4116] m3");
  const std::string loaded = Step(dir.path(), [&] {
    Database db(dir.path(), false);
    if (db.result != 0) return "open " + N(db.result);
    ZrRef ref = FromWords(words);
    ZrObject* object = nullptr;
    std::string text = "get " + N(db.Get(object, ref));
    if (object != nullptr) object->Forget(nullptr, nullptr);
    text += InOrder({[&] { return HeldLocks(db, ref); }, [&] { return "other " + N(OtherLocks(db, ref, WRITEvWRITE)); },
                     [&] { return Marks(db, ref); }});
    ZrRef asked = ref;
    text += " again " + N(db.Bucket(ref)->CheckOutObject(asked, &userLock, ZrString("ws2")));
    // The check-in through the bucket of the object's class.
    ZrFootPrintList prints;
    prints.Append(ZrFootPrint(ref, ref));
    text += " | in " + N(db.Bucket(ref)->UnCheck(&prints, &userLock, nullptr));
    text += InOrder({[&] { return HeldLocks(db, ref); }, [&] { return StoredLocks(&db.base, ref); },
                     [&] { return StoredCheckOuts(&db.base); }, [&] { return Marks(db, ref); }});
    return text;
  });
  EXPECT_EQ(loaded, "get 0 {4116/-3/1} other 0 m3 again -2412 | in 0 {} [] [] m0");
  const std::string after = Step(dir.path(), [&] {
    Database db(dir.path(), false);
    if (db.result != 0) return "open " + N(db.result);
    ZrRef ref = FromWords(words);
    ZrObject* object = nullptr;
    std::string text = "get " + N(db.Get(object, ref));
    if (object != nullptr) object->Forget(nullptr, nullptr);
    text += InOrder({[&] { return HeldLocks(db, ref); }, [&] { return Marks(db, ref); }});
    ZrRef asked = ref;
    text += " out " + N(db.Bucket(ref)->CheckOutObject(asked, &userLock, ZrString("ws3")));
    return text + InOrder({[&] { return StoredLocks(&db.base, ref); }, [&] { return Marks(db, ref); }});
  });
  EXPECT_EQ(after, "get 0 {} m0 out 0 [4116/-3/ws3/11] m3");
}

// A move leaves a persistent foot print at each old place: after a reopen
// a load of the old reference answers -2204 and the reference names the
// new place (another database's object and one of this database), while
// an object that did not move loads as before.
TEST(PersistentFootPrints, AMovedObjectIsFoundAtItsNewPlaceAfterAReopen) {
  TempDir dir;
  const std::string out = Step(dir.path(), [&] {
    Database db(dir.path(), true);
    if (db.result != 0) return "open " + N(db.result);
    ZrRef refs[3];
    for (ZrRef& ref : refs) {
      const int stored = StoreObject(&db.base, "w", ref);
      if (stored < 0) return "store " + N(stored);
    }
    ZrFootPrintList prints;
    prints.Append(ZrFootPrint(refs[0], ZrRef(ZrObjId(0, 7001, 0), 3, refs[0].classId)));
    prints.Append(ZrFootPrint(refs[1], ZrRef(ZrObjId(0, refs[2].id.low, refs[2].id.high), 0, refs[2].classId)));
    const int moved = db.Mgr()->MoveObject(&prints);
    return Words(refs[0]) + "|" + Words(refs[1]) + "|" + Words(refs[2]) + "|moved " + N(moved);
  });
  std::vector<std::string> parts;
  for (size_t from = 0, bar; from <= out.size(); from = bar + 1) {
    bar = out.find('|', from);
    if (bar == std::string::npos) bar = out.size();
    parts.push_back(out.substr(from, bar - from));
  }
  ASSERT_EQ(parts.size(), 4u) << out;
  EXPECT_EQ(parts[3], "moved 0");
  const std::string loaded = Step(dir.path(), [&] {
    Database db(dir.path(), false);
    if (db.result != 0) return "open " + N(db.result);
    std::string text;
    for (int i = 0; i < 3; ++i) {
      ZrRef ref = FromWords(parts[static_cast<size_t>(i)]);
      ZrObject* object = nullptr;
      const int got = db.Get(object, ref);
      text += (i > 0 ? " | " : "") + N(got) + " " + N(object != nullptr) + " " + N(ref.id.low) + " " +
              N(ref.database) + " " + N(ref.classId.number);
      if (object != nullptr) object->Forget(nullptr, nullptr);
    }
    return text;
  });
  const ZrRef third = FromWords(parts[2]);
  const std::string where = N(third.id.low) + " 0 60";
  EXPECT_EQ(loaded, "-2204 0 7001 3 60 | -2204 0 " + where + " | 0 1 " + where);
}

namespace {

// The stored properties of the class found for the object by the property
// query: their count.
template <typename Extent>
int Found(ZrBase* base, const ZrRef& ref) {
  Extent extent(base);
  ZrPersistentProperty* found[2] = {nullptr, nullptr};
  int count = -1;
  const int result = ZrFindPersistentProperties(extent, ref, found, 2, count);
  for (ZrPersistentProperty* property : found)
    if (property != nullptr) property->Forget(nullptr, nullptr);
  return result < 0 ? result : count;
}

// One more property of the object stored beside the check-out's.
int StoreProperty(ZrBase* base, ZrPersistentProperty* property) {
  int result = property->Assign(base, nullptr);
  if (result >= 0) result = property->Store(DEEP, nullptr, nullptr);
  property->Forget(nullptr, nullptr);
  return result;
}

}  // namespace

// The store answers 2702 once both marks are set and -2053 without the
// object's one lock; the release answers 2703 without marks and -2054
// unless exactly one check-out property is stored (the marks stay). The
// property query selects the properties of one object. A load of an object
// whose stored locks are two answers -2055.
TEST(PersistentLocks, StoreReleaseAndRestoreAnswerByTheMarksAndTheStoredProperties) {
  TempDir dir;
  const ZrLockSpec userLock = ZrUserLockSpec::Make(WRITEvWRITE, FLAT);
  const std::string out = Step(dir.path(), [&] {
    Database db(dir.path(), true);
    if (db.result != 0) return "open " + N(db.result);
    ZrRef a, b, c;
    for (ZrRef* ref : {&a, &b, &c})
      if (StoreObject(&db.base, "w", *ref) < 0) return std::string("store");
    std::string text = "release " + N(ZrAdmin::ReleasePersistentLock(a, &db.base, nullptr));
    text += " store " + N(ZrAdmin::StorePersistentLock(a, &db.base, nullptr, nullptr));
    ZrRef asked = a;
    text += " | out " + N(db.Bucket(a)->CheckOutObject(asked, &userLock, ZrString("ws")));
    asked = b;
    text += N(db.Bucket(b)->CheckOutObject(asked, &userLock, ZrString("ws")));
    ZrObjectDesc* desc = nullptr;
    db.Local()->GetObjMgr()->FindDescriptor(a, desc);
    text += " store " + N(ZrAdmin::StorePersistentLock(a, &db.base, desc, nullptr));
    text += " | locks ";
    for (const ZrRef* ref : {&a, &b, &c}) text += N(Found<ZrPersistentLockAllSet>(&db.base, *ref));
    text += " check-outs ";
    for (const ZrRef* ref : {&a, &c}) text += N(Found<ZrCheckOutPropertyAllSet>(&db.base, *ref));
    // A second lock of a and a second check-out property of b.
    ZrRef object = a;
    text += " | more " + N(StoreProperty(&db.base, new ZrPersistentLock(object, READvWRITE, ZrString("u"), 5,
                                                                      ZrString("other"))));
    ZrDateTime now;
    object = b;
    text += N(StoreProperty(&db.base, new ZrCheckOutProperty(object, now, ZrString("u"), nullptr)));
    text += " locks " + N(Found<ZrPersistentLockAllSet>(&db.base, a));
    text += " release " + N(ZrAdmin::ReleasePersistentLock(b, &db.base, nullptr));
    text += " " + Marks(db, b);
    return Words(a) + "|" + Words(b) + "|" + Words(c) + "|" + text;
  });
  std::vector<std::string> parts;
  for (size_t from = 0, bar; from <= out.size(); from = bar + 1) {
    bar = out.find('|', from);
    if (bar == std::string::npos) bar = out.size();
    parts.push_back(out.substr(from, bar - from));
  }
  ASSERT_GE(parts.size(), 4u) << out;
  std::string text;
  for (size_t i = 3; i < parts.size(); ++i) text += (i > 3 ? "|" : "") + parts[i];
  EXPECT_EQ(text, "release 2703 store -2053 | out 00 store 2702 | locks 110 check-outs 10"
                  " | more 00 locks 2 release -2054 m3");
  const std::string loaded = Step(dir.path(), [&] {
    Database db(dir.path(), false);
    if (db.result != 0) return "open " + N(db.result);
    std::string text;
    for (int i = 0; i < 3; ++i) {
      ZrRef ref = FromWords(parts[static_cast<size_t>(i)]);
      ZrObject* object = nullptr;
      const int got = db.Get(object, ref);
      text += (i > 0 ? " | " : "") + N(got) + " " + HeldLocks(db, ref);
      if (object != nullptr) object->Forget(nullptr, nullptr);
    }
    return text;
  });
  EXPECT_EQ(loaded, "-2055 {} | 0 {4116/-3/1} | 0 {}");
}

// Deleting a checked-out object takes its check-out property and its
// persistent lock with its record; those of another object stay.
TEST(PersistentLocks, DeletingACheckedOutObjectDeletesItsPropertyAndLock) {
  TempDir dir;
  const std::string out = Step(dir.path(), [&] {
    Database db(dir.path(), true);
    if (db.result != 0) return "open " + N(db.result);
    ZrRef a, b;
    for (ZrRef* ref : {&a, &b})
      if (StoreObject(&db.base, "w", *ref) < 0) return std::string("store");
    const ZrLockSpec userLock = ZrUserLockSpec::Make(WRITEvWRITE, FLAT);
    std::string text = "out";
    for (ZrRef* ref : {&a, &b}) {
      ZrRef asked = *ref;
      text += " " + N(db.Bucket(*ref)->CheckOutObject(asked, &userLock, ZrString(ref == &a ? "wa" : "wb")));
    }
    // The object deletes itself, under the base's writer guard.
    ZrRef deleted = a;
    ZrObject* object = nullptr;
    text += " | delete " + N(db.Get(object, deleted));
    if (object != nullptr) {
      text += N(object->Delete(FLAT, nullptr, nullptr));
      object->Forget(nullptr, nullptr);
    }
    text += InOrder({[&] { return StoredLocks(&db.base, b); }, [&] { return StoredCheckOuts(&db.base); },
                     [&] { return N(Found<ZrCheckOutPropertyAllSet>(&db.base, a)); }});
    return text;
  });
  EXPECT_EQ(out, "out 0 0 | delete 00 [4116/-3/wb/11] [4116] 0");
}
