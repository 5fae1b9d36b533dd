// The extent natives over a class Item (a 32-bit long "n" and a string
// "name", the index "byN" over n and the compound index "byNName" over n
// and name) with five stored objects: cursor moves with and without
// loading, counting and finding, the key types of the indexes, the search
// specifications' values and capacity, searches that find the object
// with the key, ranges, lookups and query errors.
#include <gtest/gtest.h>
#include <jni.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "com_zarn_rt_backend_zarn_CollectionMethods.h"
#include "com_zarn_rt_backend_zarn_DatabaseMethods.h"
#include "com_zarn_rt_backend_zarn_EventManagerMethods.h"
#include "com_zarn_rt_backend_zarn_ExtentMethods.h"
#include "com_zarn_rt_backend_zarn_Library.h"
#include "com_zarn_rt_backend_zarn_ObjectWriterMethods.h"
#include "com_zarn_rt_backend_zarn_TransactionMethods.h"
#include "extent.h"
#include "jbindfixture.h"
#include "slots.h"
#include "tempdir.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zridxdesc.h"
#include "zrjbind.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrnullable.h"
#include "zrobject.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"

using namespace jbindtest;

namespace {

// One object to store, with the values of its two members.
struct Stored {
  int32_t n;
  const char* name;
};
// The order is deliberately not sorted by n, so a walk giving 10, 20, 30, 40, 50 can only come
// from an index and not from the order of storing. The position matters too: ids[i] belongs to
// kItems[i], so ids[1] is the object with n 10 and ids[3] the one with 50.
const Stored kItems[] = {{30, "c"}, {10, "a"}, {20, "b"}, {50, "e"}, {40, "d"}};

// Builds an index in two layers: the definition holds the class name, the index name and the key
// entry, and the index descriptor holds the definition under the same name. The entry is either a
// single Key or a compound of several. Nothing is deleted here; the objects are handed on to their
// parents.
ZrIndexDesc* Index(ZrClassDict* dict, const char* name, ZrIdxEntry* entry) {
  auto* definition = new ZrIdxDesc(dict, nullptr, ZrNoSurrTuple);
  definition->SetClassName(ZrString("Item"));
  definition->SetIndexName(ZrString(name));
  definition->AppendIdxEntry(entry);
  auto* index = new ZrIndexDesc(dict, nullptr, ZrNoSurrTuple);
  index->SetIndexName(ZrString(name));
  index->SetDesc(definition);
  return index;
}

// A key refers to its member by name only. Each index gets its own entry, so n has one for "byN"
// and another inside "byNName".
ZrIdxMemberEntry* Key(ZrClassDict* dict, const char* member) {
  auto* key = new ZrIdxMemberEntry(dict, nullptr, ZrNoSurrTuple);
  key->SetMemberName(ZrString(member));
  return key;
}

// Describes class Item. The order of the members, n before name, is also the order in which the
// tests prepare and write them through the object writer.
ZrMetaPersClass* ItemDesc(ZrClassDict* dict) {
  auto* desc = new ZrMetaPersClass(dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString("Item"));
  const std::pair<const char*, char> members[] = {{"n", kZrTypeLong}, {"name", kZrTypeString}};
  for (const auto& m : members) {
    auto* typed = new ZrTypeMember(dict, nullptr, ZrNoSurrTuple);
    typed->SetName(ZrString(m.first));
    typed->SetTypeId(m.second);
    typed->SetAccessMethod(ZR_BY_VALUE);
    desc->AppendMember(typed);
  }
  desc->AppendIdxDesc(Index(dict, "byN", Key(dict, "n")));
  // The order of the appends is the order of the keys: n first, then name.
  // SetIndexReportsTheKeyTypes expects the types back in that order, as {2, 11}.
  auto* compound = new ZrIdxCompoundEntry(dict, nullptr, ZrNoSurrTuple);
  compound->Append(Key(dict, "n"));
  compound->Append(Key(dict, "name"));
  desc->AppendIdxDesc(Index(dict, "byNName", compound));
  return desc;
}

// Gives each test its own directory with a new schema and database, an open database handle, a
// begun transaction and the five items already stored and committed. Tests that close the database
// or destroy the transaction themselves must set db or tx to 0, because TearDown acts on whatever
// is not 0.
class ExtentNatives : public ::testing::Test {
 protected:
  // Works in two stages: the schema and the empty database are made with the library's own
  // classes, then everything is opened again through the natives under test.
  void SetUp() override {
    // The environment variable has to name the empty configuration file before the library is
    // initialized below.
    std::ofstream(dir.path() + "/test.cfg") << "";
    setenv("ZRINIFILE", (dir.path() + "/test.cfg").c_str(), 1);
    env = Env();
    ASSERT_NE(Java_com_zarn_rt_backend_zarn_Library__1initialize(env, nullptr), 0);
    // Acquire and release bracket the direct use of the library's classes. The inner block makes
    // dict and base go out of scope before the runtime is released.
    zrjbind::AcquireRuntime();
    {
      ZrClassDict dict;
      ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
      ASSERT_EQ(dict.Create(ZrString((dir / "schema").c_str()), 4, 0, nullptr), 0);
      // The description is added and linked between BeginModify and EndModify, and the database is
      // then created from this dictionary.
      ASSERT_EQ(dict.BeginModify(), 0);
      unsigned short flags = 0;
      ASSERT_EQ(dict.AddDesc(ItemDesc(&dict), flags, 0, nullptr), 0);
      ASSERT_EQ(dict.Link(), 0);
      ASSERT_EQ(dict.EndModify(), 0);
      ZrBase base;
      ASSERT_EQ(base.Connect(ZrString("LOCAL")), 0);
      ASSERT_EQ(base.Create(ZrString((dir / "db").c_str()), ZrString(""), &dict, nullptr), 0);
      // Both are closed here because the native open below opens the same database anew.
      ASSERT_EQ(base.Close(), 0);
      ASSERT_EQ(dict.Close(), 0);
    }
    zrjbind::ReleaseRuntime();
    db = Java_com_zarn_rt_backend_zarn_DatabaseMethods__1open(env, nullptr, J(env, "LOCAL"), J(env, dir / "db"), 2, 0,
                                                             nullptr, nullptr, nullptr, 0, nullptr, 0);
    ASSERT_NE(db, 0) << Take(env).message;
    tx = Java_com_zarn_rt_backend_zarn_TransactionMethods__1construct(env, nullptr, db, 0, nullptr, -1, -1, JNI_FALSE,
                                                                      JNI_TRUE, JNI_FALSE, JNI_FALSE, nullptr, 0,
                                                                      nullptr, 0, JNI_FALSE, JNI_FALSE);
    // The message of the pending exception is taken only when the check fails, and then explains
    // why no handle came back.
    ASSERT_NE(tx, 0) << Take(env).message;
    Java_com_zarn_rt_backend_zarn_TransactionMethods__1begin(env, nullptr, tx);
    ASSERT_FALSE(Take(env).any);
    // An ASSERT that fails inside Store returns from Store only, but it counts as a fatal failure
    // of SetUp, so googletest skips the test body and still runs TearDown.
    Store();
  }

  // Ends the transaction before the database it belongs to. A test may have closed the database
  // and left tx set; whatever the commit then raises is taken and dropped, so that the destruct
  // runs with no exception pending.
  void TearDown() override {
    if (tx != 0) {
      Java_com_zarn_rt_backend_zarn_TransactionMethods__1commit(env, nullptr, tx);
      Take(env);
      Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(env, nullptr, tx);
    }
    if (db != 0) Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
    Take(env);
  }

  // Resolves the handle anew on each call, so it follows the current value of db.
  ZrBase* Base() { return zrjbind::Lookup<ZrBase>(db, zrjbind::HandleKind::Database); }

  // Looks Item up in the open database's dictionary, first as a type handle and then as the class
  // behind it. Gives null when either step finds nothing, which callers check with an ASSERT.
  ZrMetaClass* Desc() {
    ZrMetaTypeHandle* handle = nullptr;
    if (Base()->GetDictionary()->GetClassDesc(handle, ZrString("Item")) < 0 || handle == nullptr) return nullptr;
    int error = 0;
    ZrMetaType* desc = handle->GetClassPtr(error, 3);
    return desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr;
  }

  // Obtains an identifier by assigning an object in the test's transaction and letting go of it
  // again. Only the identifier is wanted: the object itself is written later by _openForInsert
  // under that identifier.
  ZrObjId NewId() {
    zrjbind::TransactionScope scope(zrjbind::Lookup<ZrTransaction>(tx, zrjbind::HandleKind::Transaction));
    ZrObject object;
    EXPECT_EQ(object.Assign(Base(), nullptr), 0);
    // Copied out by value, as the object is unassigned before the identifier is returned.
    const ZrObjId id = object.GetObjectId();
    object.UnAssign();
    return id;
  }

  // The items through the object writer; their identifiers in `ids`.
  void Store() {
    ZrMetaClass* cls = Desc();
    ASSERT_NE(cls, nullptr);
    const ZrClassId& id = cls->GetClassId();
    // Packs the class identifier into one Java int, the version in the upper 16 bits and the
    // number in the lower. Version 4 with number 100 gives 4 * 65536 + 100 = 262244. The cast to
    // unsigned comes before the shift, so a large version does not overflow a signed int.
    classId = static_cast<jint>((static_cast<uint32_t>(id.version) << 16) | id.number);
    // The writer works on a slot table for Item; the 2 matches the two members prepared next.
    const jint writer = zrjbind::IssueHandle(new zrjbind::MemberSlotTable(cls, Base(), 2, false),
                                             zrjbind::HandleKind::SlotTable);
    // One call for each member in the order of ItemDesc, 4 for the int n and 7 for the string
    // name. The writes below must come in the same order.
    for (int code : {4, 7}) Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember(env, nullptr, J(env, "m"), code, 0, nullptr, writer);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1endPrepare(env, nullptr, writer);
    ASSERT_FALSE(Take(env).any);
    for (const Stored& item : kItems) {
      const ZrObjId oid = NewId();
      // Pushed once for each item in the order of kItems, which NOf relies on to get from an
      // identifier back to n.
      ids.push_back(oid);
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(oid.base),
                                                                        static_cast<jint>(oid.low), oid.high, classId, db,
                                                                        tx, writer);
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeInt(env, nullptr, item.n, writer);
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeString(env, nullptr, J(env, item.name), writer);
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, writer);
      // One check covers the open, both writes and the close of this item, so a failure names the
      // item's own error and stops the loop.
      Thrown t = Take(env);
      ASSERT_FALSE(t.any) << t.message;
    }
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, writer);
    // The extent holds what is stored.
    Java_com_zarn_rt_backend_zarn_TransactionMethods__1commit(env, nullptr, tx);
    // The commit ends the transaction's work but not its handle: tx is begun again and serves the
    // test body.
    Java_com_zarn_rt_backend_zarn_TransactionMethods__1begin(env, nullptr, tx);
    Thrown t = Take(env);
    ASSERT_FALSE(t.any) << t.message;
  }

  // Opens a cursor over the extent of Item in the test's transaction, by class number and not by
  // name. The handle must be above 1, not just different from 0. The test that calls this disposes
  // of the cursor.
  jint Open() {
    const jint cursor = Java_com_zarn_rt_backend_zarn_ExtentMethods__1initNumeric(env, nullptr, tx, classId, db, JNI_FALSE);
    Thrown t = Take(env);
    EXPECT_FALSE(t.any) << t.message;
    EXPECT_GT(cursor, 1);
    return cursor;
  }

  // Reaches the native cursor behind the handle, so that tests can look at state that Java does
  // not see, such as `current` and `readAhead`. Gives null once the cursor is disposed.
  zrjbind::ExtentCursor* CursorOf(jint cursor) {
    return zrjbind::Lookup<zrjbind::ExtentCursor>(cursor, zrjbind::kExtentCursor);
  }

  // The low word of the element the cursor stands on (0 after an error).
  uint32_t CurrentLow(jint cursor) {
    // A new Java int array is filled with zeros, so a _get that writes nothing leaves the low word
    // at 0. The low word is the second of the four.
    jintArray ref = env->NewIntArray(4);
    Java_com_zarn_rt_backend_zarn_ExtentMethods__1get(env, nullptr, tx, ref, cursor);
    jint words[4];
    env->GetIntArrayRegion(ref, 0, 4, words);
    return static_cast<uint32_t>(words[1]);
  }

  // The n values of the objects in walking order, through their ids.
  std::vector<int32_t> Walk(jint cursor) {
    std::vector<int32_t> out;
    // _seek takes an offset and an origin: origin 0 counts from the start, 1 from the current
    // element. The walk goes to offset 0 from the start and then one step at a time. With five
    // objects the fifth step answers false and ends it, so each Walk starts over wherever the
    // cursor stood.
    for (bool on = Java_com_zarn_rt_backend_zarn_ExtentMethods__1seek(env, nullptr, tx, 0, 0, cursor); on;
         on = Java_com_zarn_rt_backend_zarn_ExtentMethods__1seek(env, nullptr, tx, 1, 1, cursor))
      out.push_back(NOf(CurrentLow(cursor)));
    return out;
  }

  // Turns a low word back into the n the object was stored with. It compares low words only, which
  // is enough as long as the five identifiers differ there. Anything else, including the 0 of an
  // empty reference, gives -1. The answer comes from kItems and not from the database, so a later
  // update does not change it.
  int32_t NOf(uint32_t low) {
    for (size_t i = 0; i < ids.size(); ++i)
      if (ids[i].low == low) return kItems[i].n;
    return -1;
  }

  // Reads a whole result set into n values. Each call begins with _startReading, so the same set
  // can be read again after it was narrowed. The values are sorted because the order within a set
  // is not under test; an empty element becomes -1 and so comes first.
  std::vector<int32_t> SetNs(jint set) {
    std::vector<int32_t> out;
    const jint n = Java_com_zarn_rt_backend_zarn_CollectionMethods__1startReading(env, nullptr, tx, set);
    for (jint i = 0; i < n; ++i) {
      jintArray ref = env->NewIntArray(4);
      Java_com_zarn_rt_backend_zarn_CollectionMethods__1readElement(env, nullptr, tx, ref, set);
      jint words[4];
      env->GetIntArrayRegion(ref, 0, 4, words);
      out.push_back(NOf(static_cast<uint32_t>(words[1])));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir;
  JNIEnv* env = nullptr;
  // For db and tx, 0 means there is nothing to end.
  jint db = 0, tx = 0, classId = 0;
  std::vector<ZrObjId> ids;
};

// Copies a Java array into a vector. A null array gives an empty vector, so a native that failed
// shows up as an unequal comparison and not as a crash on the null reference.
std::vector<jint> Values(JNIEnv* env, jintArray a) {
  if (a == nullptr) return {};
  std::vector<jint> out(static_cast<size_t>(env->GetArrayLength(a)));
  env->GetIntArrayRegion(a, 0, static_cast<jsize>(out.size()), out.data());
  return out;
}

}  // namespace

// A fresh cursor asked whether it stands on an element answers false
// without preparing the extent; the walk sees every object once and stops
// past the last without an exception; finding by identifier.
TEST_F(ExtentNatives, CursorWalksCountsAndFinds) {
  const jint cursor = Open();
  ASSERT_NE(CursorOf(cursor), nullptr);
  // Offset 0 from the current element asks whether there is one, without moving.
  EXPECT_FALSE(Java_com_zarn_rt_backend_zarn_ExtentMethods__1seek(env, nullptr, tx, 0, 1, cursor));
  EXPECT_EQ(CursorOf(cursor)->set->GetCursor(), nullptr);  // no request reached the database
  EXPECT_FALSE(Take(env).any);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ExtentMethods__1cardinality(env, nullptr, tx, cursor), 5);
  std::vector<int32_t> walked = Walk(cursor);
  // This cursor has no index chosen, so only the set of values is checked and not their order.
  std::sort(walked.begin(), walked.end());
  EXPECT_EQ(walked, (std::vector<int32_t>{10, 20, 30, 40, 50}));
  EXPECT_FALSE(Take(env).any);
  // Offset 7 from the start lies beyond the five objects: the answer is false, not an exception.
  EXPECT_FALSE(Java_com_zarn_rt_backend_zarn_ExtentMethods__1seek(env, nullptr, tx, 7, 0, cursor));
  EXPECT_FALSE(Take(env).any);
  // Moves without read-ahead load nothing.
  EXPECT_EQ(CursorOf(cursor)->current, nullptr);
  // The fourth item stored, the one with n 50.
  const ZrObjId& fifty = ids[3];
  EXPECT_TRUE(Java_com_zarn_rt_backend_zarn_ExtentMethods__1findObjectId(env, nullptr, tx, static_cast<jint>(fifty.base),
                                                                          static_cast<jint>(fifty.low), fifty.high, cursor));
  EXPECT_EQ(CurrentLow(cursor), fifty.low);
  // The same question that a fresh cursor answered with false is now true, since the find left the
  // cursor on an element.
  EXPECT_TRUE(Java_com_zarn_rt_backend_zarn_ExtentMethods__1seek(env, nullptr, tx, 0, 1, cursor));
  // An identifier that was not stored: the low word is replaced by one far from those in use. Not
  // finding it is an answer, not an error.
  EXPECT_FALSE(Java_com_zarn_rt_backend_zarn_ExtentMethods__1findObjectId(env, nullptr, tx, static_cast<jint>(fifty.base),
                                                                           0x7ffffff0, 0, cursor));
  EXPECT_FALSE(Take(env).any);
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1dispose(env, nullptr, tx, cursor);
  EXPECT_EQ(CursorOf(cursor), nullptr);
}

// A positive read-ahead loads the object under the cursor and holds it;
// -1 returns to moves that load nothing.
TEST_F(ExtentNatives, ReadAheadDecidesWhetherMovesLoad) {
  const jint cursor = Open();
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1setReadAhead(env, nullptr, tx, 2, cursor);
  ASSERT_FALSE(Take(env).any);
  EXPECT_EQ(CursorOf(cursor)->readAhead, 2);
  // Offset 1 from the start is the second element, and with read-ahead on, the move also leaves an
  // object in `current`.
  ASSERT_TRUE(Java_com_zarn_rt_backend_zarn_ExtentMethods__1seek(env, nullptr, tx, 1, 0, cursor));
  ZrObject* loaded = CursorOf(cursor)->current;
  ASSERT_NE(loaded, nullptr);
  ZrRef ref;
  // The object held must be the very one the cursor stands on, not a neighbour fetched ahead of
  // it.
  EXPECT_EQ(loaded->GetRef(ref).id.low, CurrentLow(cursor));
  ASSERT_TRUE(Java_com_zarn_rt_backend_zarn_ExtentMethods__1seek(env, nullptr, tx, 1, 1, cursor));
  // The next move replaces the held object. The old pointer is only compared here, not followed,
  // since the cursor may have let go of what it points to.
  EXPECT_NE(CursorOf(cursor)->current, loaded);
  // Drops the held object on request, without any move of the cursor.
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1forgetCurrent(env, nullptr, tx, cursor);
  EXPECT_FALSE(Take(env).any);
  EXPECT_EQ(CursorOf(cursor)->current, nullptr);
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1setReadAhead(env, nullptr, tx, -1, cursor);
  EXPECT_EQ(CursorOf(cursor)->readAhead, -1);
  // With read-ahead back at -1 a successful move leaves `current` null.
  ASSERT_TRUE(Java_com_zarn_rt_backend_zarn_ExtentMethods__1seek(env, nullptr, tx, 0, 0, cursor));
  EXPECT_EQ(CursorOf(cursor)->current, nullptr);
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1dispose(env, nullptr, tx, cursor);
}

// The key types of the extent's own order, a simple and a compound index;
// an unknown name is -2020. The chosen index orders the walk.
TEST_F(ExtentNatives, SetIndexReportsTheKeyTypes) {
  const jint cursor = Open();
  // No index name selects the extent's own order, whose single key has type 15, the id that
  // _addSearchObject stores in a search specification.
  EXPECT_EQ(Values(env, Java_com_zarn_rt_backend_zarn_ExtentMethods__1setIndex(env, nullptr, tx, nullptr, cursor, JNI_FALSE)),
            (std::vector<jint>{15}));
  EXPECT_EQ(Values(env, Java_com_zarn_rt_backend_zarn_ExtentMethods__1setIndex(env, nullptr, tx, J(env, "byNName"), cursor,
                                                                               JNI_FALSE)),
            (std::vector<jint>{2, 11}));
  // Nothing was taken since Open, so this covers both _setIndex calls above.
  Thrown t = Take(env);
  EXPECT_FALSE(t.any) << t.message;
  EXPECT_EQ(Values(env, Java_com_zarn_rt_backend_zarn_ExtentMethods__1setIndex(env, nullptr, tx, J(env, "byN"), cursor,
                                                                               JNI_FALSE)),
            (std::vector<jint>{2}));
  EXPECT_EQ(Walk(cursor), (std::vector<int32_t>{10, 20, 30, 40, 50}));
  // The last argument turns the order around: the same index now runs from 50 down to 10. The walk
  // starts over by itself, so the cursor needs no reset between the two.
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1setIndex(env, nullptr, tx, J(env, "byN"), cursor, JNI_TRUE);
  EXPECT_EQ(Walk(cursor), (std::vector<int32_t>{50, 40, 30, 20, 10}));
  // A name that no index has gives a null array and not an empty one, together with the exception.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ExtentMethods__1setIndex(env, nullptr, tx, J(env, "noSuchIndex"), cursor, JNI_FALSE),
            nullptr);
  EXPECT_EQ(Take(env).code, -2020);
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1dispose(env, nullptr, tx, cursor);
}

// Every add stores its type id and value; a full key set answers -1.
TEST_F(ExtentNatives, SearchSpecificationsHoldTypedValues) {
  // Room for three values. Each add answers the count after it, so 1, 2, 3, and the fourth gets
  // -1.
  const jint spec = Java_com_zarn_rt_backend_zarn_ExtentMethods__1initSearchSpec(env, nullptr, 3);
  // Marked as null, so the 77 is not kept: the entry reads value 0 with the null flag set, under
  // the type 32 that was passed.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchInt(env, nullptr, spec, 77, 32, JNI_TRUE), 1);
  // The value needs more than 32 bits: 0x100000002 is 4294967298, and cut to an int it would read
  // as 2. The type passed is 2, but the entry is stored as 26.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchLong(env, nullptr, spec, 0x100000002LL, 2, JNI_FALSE), 2);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchString(env, nullptr, spec, J(env, "xy")), 3);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchInt(env, nullptr, spec, 1, 2, JNI_FALSE), -1);
  auto* held = zrjbind::Lookup<zrjbind::SearchSpec>(spec, zrjbind::kSearchSpec);
  ASSERT_NE(held, nullptr);
  ASSERT_EQ(held->Count(), 3);
  // The entries are read as the library would get them. Each value is an untyped pointer, so the
  // cast has to match the entry's type: a nullable int for 32, a 64-bit integer for 26 and a
  // string for 11.
  const ZrSrchSpec* e = held->Entries();
  EXPECT_EQ(e[0].type, 32);
  EXPECT_EQ(static_cast<ZrNull_int*>(e[0].value)->value, 0);
  EXPECT_EQ(static_cast<ZrNull_int*>(e[0].value)->isNull, 1);
  EXPECT_EQ(e[1].type, 26);
  EXPECT_EQ(zrjbind::Int64ToJava(*static_cast<ZrInt64*>(e[1].value)), 0x100000002LL);
  EXPECT_EQ(e[2].type, 11);
  EXPECT_EQ(Text(env, zrjbind::ZrStringToJava(env, *static_cast<ZrString*>(e[2].value))), "xy");
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1deinitSearchSpec(env, nullptr, spec);

  // The type id each add stores.
  const jint all = Java_com_zarn_rt_backend_zarn_ExtentMethods__1initSearchSpec(env, nullptr, 14);
  // The type passed is kept here, 28 for the byte and 1 for the short below.
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchByte(env, nullptr, all, 5, 28, JNI_FALSE);
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchShort(env, nullptr, all, 5, 1, JNI_FALSE);
  // For a float the type 2 is replaced by 4, while the 36 in the next call is kept and carries the
  // null flag.
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchFloat(env, nullptr, all, 1.5f, 2, JNI_FALSE);
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchFloat(env, nullptr, all, 1.5f, 36, JNI_TRUE);
  // The double, the char and the boolean are given type 0 and are stored as 3, 5 and 27.
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchDouble(env, nullptr, all, 2.5, 0, JNI_FALSE);
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchChar(env, nullptr, all, 'q', 0, JNI_FALSE);
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchBoolean(env, nullptr, all, JNI_TRUE, 0, JNI_FALSE);
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchDate(env, nullptr, all, 2001, 2, 3, 4, 5, 6);
  // A date of 0, 0, 0 and, in the next call, an hour of 99 are no real date or time. Both are
  // still added, as null values of types 12 and 13.
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchDateOnly(env, nullptr, all, 0, 0, 0);
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchTime(env, nullptr, all, 99, 0, 0);
  // The class value is packed as in Store, version 4 above number 100, and must come apart again
  // into those two in the stored reference.
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchReference(env, nullptr, all, 1, 2, 3, (4 << 16) | 100);
  // The twelfth add, so the answer 12 also shows that none of the eleven before it was refused.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchObject(env, nullptr, all, 1, 2, 3), 12);
  held = zrjbind::Lookup<zrjbind::SearchSpec>(all, zrjbind::kSearchSpec);
  // The expected types in the order of the adds above; the index printed on a failure is the
  // position of the add.
  const std::vector<int> types = {28, 1, 4, 36, 3, 5, 27, 19, 12, 13, 17, 15};
  for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(held->Entries()[i].type, types[i]) << i;
  EXPECT_EQ(static_cast<ZrNull_char*>(held->Entries()[0].value)->value, 5);
  EXPECT_EQ(static_cast<ZrNull_char*>(held->Entries()[0].value)->isNull, 0);
  EXPECT_EQ(static_cast<ZrNull_float*>(held->Entries()[3].value)->isNull, 1);
  EXPECT_EQ(static_cast<ZrDateTime*>(held->Entries()[7].value)->time.second, 6);
  EXPECT_TRUE(static_cast<ZrDate*>(held->Entries()[8].value)->IsNullValue());
  EXPECT_TRUE(static_cast<ZrTime*>(held->Entries()[9].value)->IsNullValue());
  const ZrRef* ref = static_cast<ZrRef*>(held->Entries()[10].value);
  EXPECT_EQ(ref->id.low, 2u);
  EXPECT_EQ(ref->classId.number, 100);
  EXPECT_EQ(ref->classId.version, 4);
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1deinitSearchSpec(env, nullptr, all);
  // Only the sign is checked for unequal strings: "abc" sorts before "abd".
  EXPECT_LT(Java_com_zarn_rt_backend_zarn_ExtentMethods__1stringCompare(env, nullptr, J(env, "abc"), J(env, "abd")), 0);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ExtentMethods__1stringCompare(env, nullptr, J(env, "abc"), J(env, "abc")), 0);
}

// A capacity is a limit only: the largest one Java can give makes a key set
// and a criteria list that take values as any other (allocated whole, they
// ended the virtual machine by an uncaught allocation failure).
TEST_F(ExtentNatives, HugeCapacitiesAreOnlyLimits) {
  const jint spec = Java_com_zarn_rt_backend_zarn_ExtentMethods__1initSearchSpec(env, nullptr, INT32_MAX);
  ASSERT_NE(spec, 0);
  EXPECT_FALSE(Take(env).any);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchInt(env, nullptr, spec, 20, 2, JNI_FALSE), 1);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchString(env, nullptr, spec, J(env, "b")), 2);
  auto* held = zrjbind::Lookup<zrjbind::SearchSpec>(spec, zrjbind::kSearchSpec);
  ASSERT_NE(held, nullptr);
  // The capacity is reported as given, although only two values were added.
  EXPECT_EQ(held->Capacity(), INT32_MAX);
  EXPECT_EQ(held->Entries()[0].type, 2);
  // Type 2 holds a plain 32-bit int, unlike type 32, whose value carries a null flag.
  EXPECT_EQ(*static_cast<int32_t*>(held->Entries()[0].value), 20);
  EXPECT_EQ(held->Entries()[1].type, 11);
  // The entry after the last value carries type 0xFF. The cast to char makes the comparison work
  // whether char is signed or not.
  EXPECT_EQ(held->Entries()[2].type, static_cast<char>(0xFF));  // empty, as an unused entry reads
  const jint list = Java_com_zarn_rt_backend_zarn_ExtentMethods__1initSearchCriteria(env, nullptr, INT32_MAX);
  ASSERT_NE(list, 0);
  EXPECT_FALSE(Take(env).any);
  // The 2 is the number of keys in the specification; the specifications with one key further down
  // pass 1.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchCriteria(env, nullptr, list, spec, 2, 0), 1);
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1deinitSearchCriteria(env, nullptr, list);
  // Capacities of 0 and below take nothing.
  for (const jint capacity : {0, -1, INT32_MIN}) {
    const jint none = Java_com_zarn_rt_backend_zarn_ExtentMethods__1initSearchSpec(env, nullptr, capacity);
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchInt(env, nullptr, none, 1, 2, JNI_FALSE), -1)
        << capacity;
    const jint empty = Java_com_zarn_rt_backend_zarn_ExtentMethods__1initSearchCriteria(env, nullptr, capacity);
    const jint one = Java_com_zarn_rt_backend_zarn_ExtentMethods__1initSearchSpec(env, nullptr, 1);
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchCriteria(env, nullptr, empty, one, 1, 0), -1)
        << capacity;
    // The list refused this specification, so it is released on its own. Where a list accepted a
    // specification, these tests release only the list.
    Java_com_zarn_rt_backend_zarn_ExtentMethods__1deinitSearchSpec(env, nullptr, one);
    Java_com_zarn_rt_backend_zarn_ExtentMethods__1deinitSearchCriteria(env, nullptr, empty);
    Java_com_zarn_rt_backend_zarn_ExtentMethods__1deinitSearchSpec(env, nullptr, none);
  }
}

// Exact searches stand on the object with the key or answer false; a
// lookup holds the objects of the keys found; a range is installed and
// removed.
TEST_F(ExtentNatives, SearchesAndRangesFindTheMatchingObjects) {
  const jint cursor = Open();
  // The index comes first because the keys are compared with it: "byN" has one int key, which is
  // what the specifications below hold.
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1setIndex(env, nullptr, tx, J(env, "byN"), cursor, JNI_FALSE);
  ASSERT_FALSE(Take(env).any);
  const jint twenty = Java_com_zarn_rt_backend_zarn_ExtentMethods__1initSearchSpec(env, nullptr, 1);
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchInt(env, nullptr, twenty, 20, 2, JNI_FALSE);
  EXPECT_TRUE(Java_com_zarn_rt_backend_zarn_ExtentMethods__1search(env, nullptr, tx, twenty, JNI_TRUE, cursor));
  Thrown t = Take(env);
  EXPECT_FALSE(t.any) << t.message;
  EXPECT_EQ(NOf(CurrentLow(cursor)), 20);
  const jint missing = Java_com_zarn_rt_backend_zarn_ExtentMethods__1initSearchSpec(env, nullptr, 1);
  // 25 lies between the stored 20 and 30, so an exact search has nothing to stand on.
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchInt(env, nullptr, missing, 25, 2, JNI_FALSE);
  EXPECT_FALSE(Java_com_zarn_rt_backend_zarn_ExtentMethods__1search(env, nullptr, tx, missing, JNI_TRUE, cursor));
  EXPECT_FALSE(Take(env).any);

  // A lookup of 20, 25 and 50: the element of 25 is empty.
  const jint list = Java_com_zarn_rt_backend_zarn_ExtentMethods__1initSearchCriteria(env, nullptr, 3);
  const jint fifty = Java_com_zarn_rt_backend_zarn_ExtentMethods__1initSearchSpec(env, nullptr, 1);
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchInt(env, nullptr, fifty, 50, 2, JNI_FALSE);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchCriteria(env, nullptr, list, twenty, 1, 0), 1);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchCriteria(env, nullptr, list, missing, 1, 0), 2);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchCriteria(env, nullptr, list, fifty, 1, 0), 3);
  // The list has room for three, so the fourth add is refused, even though its specification is
  // already in the list.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchCriteria(env, nullptr, list, fifty, 1, 0), -1);
  const jint found = Java_com_zarn_rt_backend_zarn_ExtentMethods__1lookup(env, nullptr, tx, list, cursor);
  t = Take(env);
  EXPECT_FALSE(t.any) << t.code << " " << t.message;
  ASSERT_NE(found, 0);
  // The count includes the empty element for 25, which SetNs then shows as -1.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_CollectionMethods__1getNumElem(env, nullptr, tx, found), 3);
  EXPECT_EQ(SetNs(found), (std::vector<int32_t>{-1, 20, 50}));
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1cleanUp(env, nullptr, tx, found);
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1deinitSearchCriteria(env, nullptr, list);

  // The range [20, 30].
  const jint low = Java_com_zarn_rt_backend_zarn_ExtentMethods__1initSearchSpec(env, nullptr, 1);
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchInt(env, nullptr, low, 20, 2, JNI_FALSE);
  const jint high = Java_com_zarn_rt_backend_zarn_ExtentMethods__1initSearchSpec(env, nullptr, 1);
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchInt(env, nullptr, high, 30, 2, JNI_FALSE);
  // The two flags say whether the lower and the upper bound belong to the range. With both set, 20
  // and 30 are included.
  EXPECT_TRUE(Java_com_zarn_rt_backend_zarn_ExtentMethods__1selectRange(env, nullptr, tx, low, high, JNI_TRUE, JNI_TRUE,
                                                                         cursor));
  t = Take(env);
  EXPECT_FALSE(t.any) << t.message;
  EXPECT_EQ(CursorOf(cursor)->set->GetNum(), 0xFFFFFFFFu);  // a ranged extent has no known count
  // The walk meets the objects of the range, from its first key on.
  EXPECT_EQ(Walk(cursor), (std::vector<int32_t>{20, 30}));
  EXPECT_FALSE(Take(env).any);
  // Lower bound left out: the range starts after it.
  EXPECT_TRUE(Java_com_zarn_rt_backend_zarn_ExtentMethods__1selectRange(env, nullptr, tx, low, high, JNI_FALSE, JNI_TRUE,
                                                                         cursor));
  EXPECT_FALSE(Take(env).any);
  // Of 20 and 30 only 30 is left. The new range replaced the one before it and needed no removal
  // in between.
  EXPECT_EQ(Walk(cursor), (std::vector<int32_t>{30}));
  // An upper bound of fewer keys than the lower one is refused before
  // either is read; the range stays.
  const jint twoKeys = Java_com_zarn_rt_backend_zarn_ExtentMethods__1initSearchSpec(env, nullptr, 2);
  // This lower bound has two keys, 20 and 0, against the single key of `high`.
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchInt(env, nullptr, twoKeys, 20, 2, JNI_FALSE);
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1addSearchInt(env, nullptr, twoKeys, 0, 2, JNI_FALSE);
  EXPECT_FALSE(Java_com_zarn_rt_backend_zarn_ExtentMethods__1selectRange(env, nullptr, tx, twoKeys, high, JNI_TRUE,
                                                                          JNI_TRUE, cursor));
  t = Take(env);
  EXPECT_TRUE(t.any);
  EXPECT_EQ(t.code, -2002) << t.message;
  // Still the range set before the refused call, which leaves out 20.
  EXPECT_EQ(Walk(cursor), (std::vector<int32_t>{30}));
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1deinitSearchSpec(env, nullptr, twoKeys);
  // Without bounds: the range is removed.
  EXPECT_TRUE(Java_com_zarn_rt_backend_zarn_ExtentMethods__1selectRange(env, nullptr, tx, 0, 0, JNI_TRUE, JNI_TRUE, cursor));
  EXPECT_FALSE(Take(env).any);
  EXPECT_EQ(CursorOf(cursor)->set->GetNum(), 5u);
  EXPECT_EQ(Walk(cursor), (std::vector<int32_t>{10, 20, 30, 40, 50}));
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1deinitSearchSpec(env, nullptr, low);
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1deinitSearchSpec(env, nullptr, high);
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1dispose(env, nullptr, tx, cursor);
}

// A filter on "this" comes and goes; a query of the extent gives the
// objects whose members match, and its result set queried as a collection
// keeps those its own query matches; a query with a syntax error carries the
// query's text; the class name of an unknown class and an unknown class
// number are refused.
TEST_F(ExtentNatives, QueriesAndFiltersOfTheExtent) {
  const jint cursor = Open();
  // A filter on "this" is installed (the extent's count is then unknown)
  // and removed.
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1setFilter(env, nullptr, tx, J(env, "this.n > 20"), cursor, 0);
  Thrown filtered = Take(env);
  EXPECT_FALSE(filtered.any) << filtered.message;
  EXPECT_EQ(CursorOf(cursor)->set->GetNum(), 0xFFFFFFFFu);
  // A null filter text removes the filter.
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1setFilter(env, nullptr, tx, nullptr, cursor, 0);
  Thrown unset = Take(env);
  EXPECT_FALSE(unset.any) << unset.message;
  EXPECT_EQ(CursorOf(cursor)->set->GetNum(), 5u);
  EXPECT_EQ(Walk(cursor).size(), 5u);
  // A query of the extent: its result set for the collection natives.
  const jint found = Java_com_zarn_rt_backend_zarn_ExtentMethods__1query(env, nullptr, tx, J(env, "this.n < 30"), cursor);
  Thrown queried = Take(env);
  ASSERT_NE(found, 0) << queried.message;
  // Of the five, only 10 and 20 are below 30.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_CollectionMethods__1getNumElem(env, nullptr, tx, found), 2);
  EXPECT_EQ(SetNs(found), (std::vector<int32_t>{10, 20}));
  // The result set queried in turn as a collection: reduced in place to the
  // objects its own query matches.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_CollectionMethods__1query(env, nullptr, tx, J(env, "this.n > 10"), found, 0),
            found);
  // The call answered the handle it was given, so the set has changed under that handle: 10 fails
  // "n > 10" and goes, 20 stays.
  Thrown narrowed = Take(env);
  EXPECT_FALSE(narrowed.any) << narrowed.message;
  EXPECT_EQ(SetNs(found), (std::vector<int32_t>{20}));
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1cleanUp(env, nullptr, tx, found);
  // No result set comes back for a text that does not parse.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ExtentMethods__1query(env, nullptr, tx, J(env, "select from ("), cursor), 0);
  Thrown t = Take(env);
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(t.message.rfind("OQL error : ", 0), 0u) << t.message;
  EXPECT_LE(t.code, -3000);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ExtentMethods__1init(env, nullptr, tx, J(env, "com.example.None"), J(env, "ZrJava"),
                                                               db, JNI_FALSE),
            0);
  EXPECT_EQ(Take(env).message, "Could not find Korvex class name for com.example.None");
  // "java.lang.Object" without an alias is the extent of every object.
  const jint all = Java_com_zarn_rt_backend_zarn_ExtentMethods__1init(env, nullptr, tx, J(env, "java.lang.Object"),
                                                                      J(env, "ZrJava"), db, JNI_FALSE);
  t = Take(env);
  EXPECT_NE(all, 0) << t.message;
  EXPECT_FALSE(t.any) << t.message;
  // The check above does not stop the test when it fails, so the handle is tested before it is
  // used.
  if (all != 0) Java_com_zarn_rt_backend_zarn_ExtentMethods__1dispose(env, nullptr, tx, all);
  // A class number the dictionary does not know is the lookup's failure.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ExtentMethods__1initNumeric(env, nullptr, tx, 4242, db, JNI_FALSE), 0);
  t = Take(env);
  EXPECT_EQ(t.className, "com.zarn.rt.backend.zarn.LibraryRuntimeException");
  EXPECT_EQ(t.code, -2003);
  EXPECT_EQ(t.message, "Cannot find a specific class description in the class dictionary. (-2003)");
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1dispose(env, nullptr, tx, cursor);
}

#include "com_zarn_rt_backend_zarn_QueryMethods.h"

using QueryResults = ExtentNatives;

namespace {

// Runs a query and takes its exception, so that the next Take in a test reports only what that
// test did afterwards. A failed query is recorded with its text, but the test goes on with result
// 0.
jint Execute(JNIEnv* env, jint tx, jint db, const char* text) {
  const jint result = Java_com_zarn_rt_backend_zarn_QueryMethods__1execute(env, nullptr, tx, J(env, text), db);
  Thrown t = Take(env);
  EXPECT_NE(result, 0) << text << ": " << t.message;
  return result;
}

// For results whose order the query does not fix.
std::vector<jint> Sorted(JNIEnv* env, jintArray a) {
  std::vector<jint> out = Values(env, a);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// The extent answers 1001 and hands its object set to the collection
// natives; the set's handle goes with the result.
TEST_F(QueryResults, AnExtentQueryGivesItsObjectSet) {
  const jint result = Execute(env, tx, db, "select x from x in ItemExtent");
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_QueryMethods__1getResultType(env, nullptr, tx, result), 1001);
  // A set of objects has no value type, which is answered with -1.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_QueryMethods__1getSetBaseType(env, nullptr, tx, result), -1);
  const jint set = Java_com_zarn_rt_backend_zarn_QueryMethods__1getCollection(env, nullptr, tx, result);
  ASSERT_NE(set, 0);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_CollectionMethods__1getNumElem(env, nullptr, tx, set), 5);
  EXPECT_EQ(SetNs(set), (std::vector<int32_t>{10, 20, 30, 40, 50}));
  // Its elements are of the extent's class.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_CollectionMethods__1getClassId(env, nullptr, tx, set), classId);
  // The extent natives free only their own result sets.
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1cleanUp(env, nullptr, tx, set);
  // The set is still there after the call above, so its count is unchanged.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_CollectionMethods__1getNumElem(env, nullptr, tx, set), 5);
  Java_com_zarn_rt_backend_zarn_QueryMethods__1cleanUp(env, nullptr, tx, result);
  // Called only for its exception: releasing the result has ended the handle of its set as well.
  Java_com_zarn_rt_backend_zarn_CollectionMethods__1getNumElem(env, nullptr, tx, set);
  EXPECT_EQ(Take(env).code, -2002);
}

// A single object: 1000, no set base type, no collection, its reference.
TEST_F(QueryResults, AnObjectResultGivesItsReference) {
  // element() turns the one match into a single object, here ids[1], stored with n 10.
  const jint result = Execute(env, tx, db, "element(select x from x in ItemExtent where x.n = 10)");
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_QueryMethods__1getResultType(env, nullptr, tx, result), 1000);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_QueryMethods__1getSetBaseType(env, nullptr, tx, result), -1);
  // A single object has no set to hand out, which is answered with handle 0.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_QueryMethods__1getCollection(env, nullptr, tx, result), 0);
  jintArray ref = env->NewIntArray(4);
  Java_com_zarn_rt_backend_zarn_QueryMethods__1readReference(env, nullptr, tx, ref, result);
  const std::vector<jint> words = Values(env, ref);
  EXPECT_EQ(static_cast<uint32_t>(words[1]), ids[1].low);
  // classId carries the version in its upper 16 bits, so they are masked off before comparing.
  EXPECT_EQ(words[3], classId & 0xFFFF);  // the class number alone
  Java_com_zarn_rt_backend_zarn_QueryMethods__1cleanUp(env, nullptr, tx, result);
}

// Value sets: 1002 and the element type; every array read starts at the
// first element; strings only from a set of strings (-2037 else).
TEST_F(QueryResults, ValueSetsAreReadAsArrays) {
  const jint numbers = Execute(env, tx, db, "select x.n from x in ItemExtent");
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_QueryMethods__1getResultType(env, nullptr, tx, numbers), 1002);
  // The base type is that of the member selected: 2 for the int n, and 11 for the names further
  // down.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_QueryMethods__1getSetBaseType(env, nullptr, tx, numbers), 2);
  const std::vector<jint> first = Sorted(env, Java_com_zarn_rt_backend_zarn_QueryMethods__1readIntArray(env, nullptr, numbers));
  EXPECT_EQ(first, (std::vector<jint>{10, 20, 30, 40, 50}));
  // Read a second time from the same result, the array must be complete again and not empty.
  EXPECT_EQ(Sorted(env, Java_com_zarn_rt_backend_zarn_QueryMethods__1readIntArray(env, nullptr, numbers)), first);
  EXPECT_FALSE(Take(env).any);
  // The result is a value set but not one of strings, so null comes back with -2037.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_QueryMethods__1readStringArray(env, nullptr, numbers), nullptr);
  EXPECT_EQ(Take(env).code, -2037);
  Java_com_zarn_rt_backend_zarn_QueryMethods__1cleanUp(env, nullptr, tx, numbers);

  const jint names = Execute(env, tx, db, "select x.name from x in ItemExtent");
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_QueryMethods__1getSetBaseType(env, nullptr, tx, names), 11);
  jobjectArray texts = Java_com_zarn_rt_backend_zarn_QueryMethods__1readStringArray(env, nullptr, names);
  // The loop below works on the array, so the test stops here when there is none.
  ASSERT_NE(texts, nullptr) << Take(env).message;
  std::vector<std::string> got;
  for (jsize i = 0; i < env->GetArrayLength(texts); ++i)
    got.push_back(Text(env, static_cast<jstring>(env->GetObjectArrayElement(texts, i))));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  Java_com_zarn_rt_backend_zarn_QueryMethods__1cleanUp(env, nullptr, tx, names);
}

// A single string value is read as a Java string; a result that holds no
// string (a number, an object, a set) is refused with -2037 and gives null,
// its value not taken for a string.
TEST_F(QueryResults, OnlyAStringResultIsReadAsAString) {
  const jint name = Execute(env, tx, db, "element(select x.name from x in ItemExtent where x.n = 10)");
  // A single value answers with its own type id, 11 for a string, where an object answers 1000 and
  // a set 1001 or 1002.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_QueryMethods__1getResultType(env, nullptr, tx, name), 11);
  EXPECT_EQ(Text(env, Java_com_zarn_rt_backend_zarn_QueryMethods__1readString(env, nullptr, name)), "a");
  EXPECT_FALSE(Take(env).any);
  Java_com_zarn_rt_backend_zarn_QueryMethods__1cleanUp(env, nullptr, tx, name);
  // The four other shapes of a result: a single number, a single object, a set of numbers and a
  // set of objects.
  const char* const others[] = {
      "element(select x.n from x in ItemExtent where x.n = 10)",
      "element(select x from x in ItemExtent where x.n = 10)",
      "select x.n from x in ItemExtent",
      "select x from x in ItemExtent",
  };
  for (const char* text : others) {
    const jint result = Execute(env, tx, db, text);
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_QueryMethods__1readString(env, nullptr, result), nullptr) << text;
    EXPECT_EQ(Take(env).code, -2037) << text;
    Java_com_zarn_rt_backend_zarn_QueryMethods__1cleanUp(env, nullptr, tx, result);
  }
}

// An object watch set through the event manager (outside any Java
// transaction) hears a change that a Java transaction stores and commits:
// one note, naming the object and its class.
TEST_F(ExtentNatives, AnObjectWatchHearsAnotherTransactionsChange) {
  jclass cls = env->FindClass("com/zarn/rt/backend/zarn/RecordingCallbacks");
  jobject callback = env->NewObject(cls, env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V"), J(env, "u"));
  // The object stored with n 10.
  const ZrObjId target = ids[1];
  const jint watch = Java_com_zarn_rt_backend_zarn_EventManagerMethods__1watchObject(
      env, nullptr, callback, 0x7, static_cast<jint>(target.base), static_cast<jint>(target.low), target.high,
      classId, db);
  ASSERT_NE(watch, 0) << Take(env).message;
  // Setting the watch calls nothing, so the single call counted later can only come from the
  // change.
  EXPECT_EQ(env->GetIntField(callback, env->GetFieldID(cls, "calls", "I")), 0);
  ZrMetaClass* desc = Desc();
  ASSERT_NE(desc, nullptr);
  // The writer is prepared as in Store, but the object is opened for update under its existing
  // identifier.
  const jint writer = zrjbind::IssueHandle(new zrjbind::MemberSlotTable(desc, Base(), 2, false),
                                           zrjbind::HandleKind::SlotTable);
  for (int code : {4, 7})
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember(env, nullptr, J(env, "m"), code, 0, nullptr,
                                                                      writer);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1endPrepare(env, nullptr, writer);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForUpdate(env, nullptr, static_cast<jint>(target.base),
                                                                    static_cast<jint>(target.low), target.high,
                                                                    classId, db, tx, writer);
  // Both prepared members are written, n changing from 10 to 11. NOf would still answer 10 for
  // this object.
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeInt(env, nullptr, 11, writer);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeString(env, nullptr, J(env, "changed"), writer);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, writer);
  Thrown t = Take(env);
  ASSERT_FALSE(t.any) << t.message;
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, writer);
  // The callback's fields are read after this commit and the begin, without any waiting, so the
  // note must have arrived by then.
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1commit(env, nullptr, tx);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1begin(env, nullptr, tx);
  t = Take(env);
  ASSERT_FALSE(t.any) << t.message;
  // One note, as an update heard by a watcher other than the storing
  // transaction (its own store would be 0x1).
  EXPECT_EQ(env->GetIntField(callback, env->GetFieldID(cls, "calls", "I")), 1);
  EXPECT_EQ(env->GetIntField(callback, env->GetFieldID(cls, "event", "I")), 3);
  // The note identifies the object by the low word and the class by the same packed value the
  // watch was set with.
  EXPECT_EQ(static_cast<uint32_t>(env->GetIntField(callback, env->GetFieldID(cls, "low", "I"))), target.low);
  EXPECT_EQ(env->GetIntField(callback, env->GetFieldID(cls, "classValue", "I")), classId);
  // The watch is ended while its database is still open; TearDown closes that afterwards.
  Java_com_zarn_rt_backend_zarn_EventManagerMethods__1unwatch(env, nullptr, watch);
  EXPECT_FALSE(Take(env).any);
}

// A cursor, a result set of its extent and a query result end with the
// close of their database: afterwards their natives find no cursor or set
// (-2002) and no result (type -1) instead of reading what the close freed,
// and freeing them does nothing.
TEST_F(QueryResults, CursorsAndResultsEndWithTheirDatabase) {
  const jint cursor = Open();
  const jint found = Java_com_zarn_rt_backend_zarn_ExtentMethods__1query(env, nullptr, tx, J(env, "this.n < 30"), cursor);
  ASSERT_NE(found, 0) << Take(env).message;
  // A query without any extent, so its result is a plain value and not tied to the cursor or the
  // set.
  const jint result = Java_com_zarn_rt_backend_zarn_QueryMethods__1execute(env, nullptr, tx, J(env, "3 + 4"), db);
  ASSERT_NE(result, 0) << Take(env).message;
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1commit(env, nullptr, tx);
  ASSERT_FALSE(Take(env).any);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
  // Keeps TearDown from closing a second time. tx stays set, and TearDown still destroys the
  // transaction.
  db = 0;
  ASSERT_FALSE(Take(env).any);
  // From here on the natives are called with transaction 0, and the count of a cursor that has
  // ended is 0 along with the exception.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ExtentMethods__1cardinality(env, nullptr, 0, cursor), 0);
  EXPECT_EQ(Take(env).code, -2002);
  EXPECT_FALSE(Java_com_zarn_rt_backend_zarn_ExtentMethods__1seek(env, nullptr, 0, 0, ZrSTART, cursor));
  EXPECT_EQ(Take(env).code, -2002);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_CollectionMethods__1getNumElem(env, nullptr, 0, found), 0);
  EXPECT_EQ(Take(env).code, -2002);
  // Unlike the cursor and the set, the missing result raises nothing; the Take at the end covers
  // this call too.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_QueryMethods__1getResultType(env, nullptr, 0, result), -1);
  // All three handles are already dead, and releasing them must raise nothing.
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1cleanUp(env, nullptr, 0, found);
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1dispose(env, nullptr, 0, cursor);
  Java_com_zarn_rt_backend_zarn_QueryMethods__1cleanUp(env, nullptr, 0, result);
  EXPECT_FALSE(Take(env).any);
}

// A cursor ends with the transaction it was made in, whose resource its
// extent uses: afterwards it is no cursor (-2002) instead of an extent over
// a freed resource; one made outside a transaction serves on.
TEST_F(QueryResults, ACursorEndsWithItsTransaction) {
  // The two cursors differ only in the transaction given, tx here and 0 for the other, so what
  // happens to them below depends on that alone.
  const jint inTransaction = Open();
  const jint outside =
      Java_com_zarn_rt_backend_zarn_ExtentMethods__1initNumeric(env, nullptr, 0, classId, db, JNI_FALSE);
  ASSERT_GT(outside, 1) << Take(env).message;
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1commit(env, nullptr, tx);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(env, nullptr, tx);
  // The transaction is already destroyed, so TearDown must not commit or destroy it again.
  tx = 0;
  ASSERT_FALSE(Take(env).any);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ExtentMethods__1cardinality(env, nullptr, 0, inTransaction), 0);
  EXPECT_EQ(Take(env).code, -2002);
  // Disposing of the ended cursor raises nothing; the last Take of the test covers this call.
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1dispose(env, nullptr, 0, inTransaction);
  // The cursor made without a transaction still counts all five objects, as the database is open.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ExtentMethods__1cardinality(env, nullptr, 0, outside), 5);
  Java_com_zarn_rt_backend_zarn_ExtentMethods__1dispose(env, nullptr, 0, outside);
  EXPECT_FALSE(Take(env).any);
}
