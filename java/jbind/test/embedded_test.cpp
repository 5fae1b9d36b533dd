// Embedded members of Java objects in a real Java virtual machine: an
// object of a non-persistent class embedded in a persistent one, a
// collection of such embedded objects, a seal kept under a Java long, and
// storages held by pointer or embedded by value, written through the
// writer and read back after the database was opened again.
#include <gtest/gtest.h>
#include <jni.h>

#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "com_zarn_rt_backend_zarn_BlobMethods.h"
#include "com_zarn_rt_backend_zarn_CollectionMethods.h"
#include "com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods.h"
#include "com_zarn_rt_backend_zarn_DatabaseMethods.h"
#include "com_zarn_rt_backend_zarn_Library.h"
#include "com_zarn_rt_backend_zarn_ObjectReaderMethods.h"
#include "com_zarn_rt_backend_zarn_ObjectWriterMethods.h"
#include "com_zarn_rt_backend_zarn_TransactionMethods.h"
#include "dictmembers.h"
#include "jbindfixture.h"
#include "slots.h"
#include "tempdir.h"
#include "zrbase.h"
#include "zrcanonops.h"
#include "zrclassdict.h"
#include "zrjbind.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrobject.h"
#include "zrset.h"
#include "zrstorage.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"

using namespace jbindtest;

namespace {

class JbindEmbedded : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path();
    // Append mode creates the file if it is absent and would keep any content it had.
    std::ofstream(root + "/test.cfg", std::ios::app) << "";
    // Set before _initialize runs. The final 1 replaces the value left by an earlier test, whose
    // temporary directory was another one.
    setenv("ZRINIFILE", (root + "/test.cfg").c_str(), 1);
    env = Env();
    ASSERT_NE(Java_com_zarn_rt_backend_zarn_Library__1initialize(env, nullptr), 0);
  }

  // Inner {x, s}, a set of Inner by value, Outer {n, in: Inner, items: set
  // of Inner, seal}, Holder {items: set of Inner}, Shell {h: Holder}, a set
  // of Holder by value, Shelf {hs: set of Holder}; with `vault` also Vault {box: ZrStorage by value, ptr:
  // ZrStorage by pointer}. The dictionary's result is kept.
  int CreateDatabase(bool vault) {
    zrjbind::AcquireRuntime();
    int r = 0;
    {
      ZrClassDict dict;
      r = dict.Connect(ZrString("LOCAL"));
      if (r == 0) r = dict.Create(ZrString((root + "/schema").c_str()), 4, 0, nullptr);
      if (r == 0) r = dict.BeginModify();
      auto add = [&](ZrMetaType* desc) {
        unsigned short flags = 0;
        if (r == 0) r = dict.AddDesc(desc, flags, 0, nullptr);
      };
      auto* inner = new ZrMetaNonPersClass(&dict, nullptr, ZrNoSurrTuple);
      inner->SetName(ZrString("Inner"));
      inner->AppendMember(Typed(&dict, "x", kZrTypeLong));
      inner->AppendMember(Typed(&dict, "s", kZrTypeString));
      add(inner);
      auto addSet = [&](const char* name, const char* of) {  // a set of `of` by value
        auto* items = new ZrMetaNonPersClassSet(&dict, nullptr, ZrNoSurrTuple);
        items->SetName(ZrString(name));
        items->SetLinkName(ZrString(of));
        items->SetSetType(2);
        items->SetItemAccessMethod(ZR_BY_VALUE);
        add(items);
      };
      addSet("InnerSet", "Inner");
      auto* outer = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
      outer->SetName(ZrString("Outer"));
      outer->AppendMember(Typed(&dict, "n", kZrTypeLong));
      outer->AppendMember(Linked<ZrNonPersClassMember>(&dict, "in", "Inner", ZR_BY_VALUE));
      outer->AppendMember(Linked<ZrContainerMember>(&dict, "items", "InnerSet", ZR_BY_VALUE));
      outer->AppendMember(Typed(&dict, "seal", 39));
      add(outer);
      auto* holder = new ZrMetaNonPersClass(&dict, nullptr, ZrNoSurrTuple);
      holder->SetName(ZrString("Holder"));
      holder->AppendMember(Linked<ZrContainerMember>(&dict, "items", "InnerSet", ZR_BY_VALUE));
      add(holder);
      auto* shell = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
      shell->SetName(ZrString("Shell"));
      shell->AppendMember(Linked<ZrNonPersClassMember>(&dict, "h", "Holder", ZR_BY_VALUE));
      add(shell);
      addSet("HolderSet", "Holder");
      auto* shelf = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
      shelf->SetName(ZrString("Shelf"));
      shelf->AppendMember(Linked<ZrContainerMember>(&dict, "hs", "HolderSet", ZR_BY_VALUE));
      add(shelf);
      if (vault) {
        auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
        desc->SetName(ZrString("Vault"));
        desc->AppendMember(Linked<ZrPersClassMember>(&dict, "box", "ZrStorage", ZR_BY_VALUE));
        desc->AppendMember(Linked<ZrPersClassMember>(&dict, "ptr", "ZrStorage", ZR_BY_POINTER));
        add(desc);
      }
      if (r == 0) r = dict.Link();
      if (r == 0) r = dict.EndModify();
      ZrBase base;
      if (r == 0) r = base.Connect(ZrString("LOCAL"));
      if (r == 0) r = base.Create(ZrString((root + "/db").c_str()), ZrString(""), &dict, nullptr);
      if (r == 0) r = base.Close();
      dict.Close();
    }
    zrjbind::ReleaseRuntime();
    return r;
  }

  // Fills db and tx for the helpers and tests that follow. The transaction needs the database
  // handle, so the order is fixed.
  void OpenWithTransaction() {
    db = Java_com_zarn_rt_backend_zarn_DatabaseMethods__1open(env, nullptr, J(env, "LOCAL"), J(env, root + "/db"), 2,
                                                             0, nullptr, nullptr, nullptr, 0, nullptr, 0);
    // The streamed part is evaluated only if the assertion fails, so Take is called here only when
    // there is no handle to go on with.
    ASSERT_NE(db, 0) << Take(env).message;
    tx = Java_com_zarn_rt_backend_zarn_TransactionMethods__1construct(env, nullptr, db, 0, nullptr, -1, -1, JNI_FALSE,
                                                                      JNI_TRUE, JNI_FALSE, JNI_FALSE, nullptr, 0,
                                                                      nullptr, 0, JNI_FALSE, JNI_FALSE);
    ASSERT_NE(tx, 0) << Take(env).message;
    Java_com_zarn_rt_backend_zarn_TransactionMethods__1begin(env, nullptr, tx);
    ASSERT_FALSE(Take(env).any);
  }

  void CommitAndClose() {
    Java_com_zarn_rt_backend_zarn_TransactionMethods__1commit(env, nullptr, tx);
    Thrown t = Take(env);
    // An expectation and not an assertion: even after a failed commit the transaction is
    // destructed and the database closed. The transaction goes first, as it was made on that
    // database.
    EXPECT_FALSE(t.any) << t.message;
    Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(env, nullptr, tx);
    Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
    EXPECT_FALSE(Take(env).any);
  }

  // Turns the handle back into the kernel's object, for helpers that ask the kernel directly.
  ZrBase* Base() { return zrjbind::Lookup<ZrBase>(db, zrjbind::HandleKind::Database); }

  // Searches the dictionary of the open database, so it works only between OpenWithTransaction and
  // CommitAndClose. An unknown name and a type that is not a class both give null.
  ZrMetaClass* Desc(const char* name) {
    ZrMetaTypeHandle* handle = nullptr;
    if (Base()->GetDictionary()->GetClassDesc(handle, ZrString(name)) < 0 || handle == nullptr) return nullptr;
    int error = 0;
    ZrMetaType* desc = handle->GetClassPtr(error, 3);
    return desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr;
  }

  // Packs the class id into one int, with the version in the upper 16 bits and the number below:
  // version 1 and number 5 give 65541. The version is widened to unsigned first, so a large one is
  // not shifted into a sign bit.
  jint ClassValue(const char* name) {
    const ZrClassId& id = Desc(name)->GetClassId();
    return static_cast<jint>((static_cast<uint32_t>(id.version) << 16) | id.number);
  }

  // A table of the class's description with that many slots, as
  // _beginPrepare or _beginPrepareEmbedded makes it.
  jint Table(const char* name, jint slots, bool embedded) {
    ZrMetaClass* cls = Desc(name);
    EXPECT_NE(cls, nullptr) << name;
    // A table of whole objects needs a persistent class, which is also what Open in the writer
    // asks for. The check for null is repeated because the expectation above does not stop the
    // helper.
    if (!embedded && cls != nullptr) cls = cls->Cast2ZrMetaPersClass();
    // The handle stands for the table from here on; the tests end its life with _cleanup.
    return zrjbind::IssueHandle(new zrjbind::MemberSlotTable(cls, Base(), slots, embedded),
                                zrjbind::HandleKind::SlotTable);
  }

  // Gives an identifier with no object stored under it. The local object is assigned only to
  // obtain one, which is copied before UnAssign. The scope makes tx current during this time.
  ZrObjId NewId() {
    zrjbind::TransactionScope scope(zrjbind::Lookup<ZrTransaction>(tx, zrjbind::HandleKind::Transaction));
    ZrObject object;
    EXPECT_EQ(object.Assign(Base(), nullptr), 0);
    const ZrObjId id = object.GetObjectId();
    object.UnAssign();
    return id;
  }

  // The Outer table and its embedded tables (the member's and the
  // collection elements'), prepared for the writer or the reader.
  struct OuterTables {
    // in and element are both tables of Inner but get their instance in different ways: in from
    // the outer object it lies in, element from an open or a read for each element of the
    // collection.
    jint outer, in, element;
  };
  OuterTables PrepareOuter(bool writer) {
    // The slot counts match the members: four for Outer and two for each table of Inner.
    OuterTables t{Table("Outer", 4, false), Table("Inner", 2, true), Table("Inner", 2, true)};
    // The name m is the same for all members, since the order of the calls and not the name
    // decides which member a slot gets.
    auto member = [&](jint table, jint code) {
      if (writer)
        Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember(env, nullptr, J(env, "m"), code, 0, nullptr,
                                                                          table);
      else
        Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1prepareMember(env, nullptr, J(env, "m"), code, 0, nullptr,
                                                                          table);
      Thrown thrown = Take(env);
      EXPECT_FALSE(thrown.any) << code << ": " << thrown.message;
    };
    // Both tables of Inner get x and then s. This is done before the outer table is told of t.in
    // below.
    for (jint inner : {t.in, t.element}) {
      member(inner, 4);
      member(inner, 7);
    }
    // From here to the code 6 below the calls follow the order of Outer's members: n, the embedded
    // in, items, seal. The embedded member has a native of its own, so it interrupts the row of
    // member calls.
    member(t.outer, 4);
    if (writer)
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareEmbeddedMember(env, nullptr, J(env, "in"), t.outer, t.in);
    else
      Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1prepareEmbeddedMember(env, nullptr, J(env, "in"), t.outer, t.in);
    Thrown thrown = Take(env);
    EXPECT_FALSE(thrown.any) << thrown.message;
    // Code 22 prepares the collection and code 6 the seal, the last two of the four slots.
    member(t.outer, 22);
    member(t.outer, 6);
    for (jint table : {t.outer, t.in, t.element})
      writer ? Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1endPrepare(env, nullptr, table)
             : Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1endPrepare(env, nullptr, table);
    return t;
  }

  // Opens the writer's table for the insert of an Outer of that identifier.
  void InsertOuter(jint writer, const ZrObjId& id) {
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(id.base),
                                                                      static_cast<jint>(id.low), id.high,
                                                                      ClassValue("Outer"), db, tx, writer);
  }

  // Fills a writer's table with members of those type codes and ends its
  // preparation.
  void PrepareWriter(jint table, std::initializer_list<jint> codes) {
    for (jint code : codes)
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember(env, nullptr, J(env, "m"), code, 0, nullptr,
                                                                        table);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1endPrepare(env, nullptr, table);
  }

  // An embedded set's elements, or the code its use threw.
  jint Used(jint set) {
    const jint n = Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1startReading(env, nullptr, tx, set);
    const Thrown t = Take(env);
    return t.any ? t.code : n;
  }

  // The embedded set of a table's next slot, or the code its use threw.
  jint SetThrough(jint table, bool writer) {
    const jint set =
        writer ? Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1getCollectionOfEmbeddedNonPers(env, nullptr, table)
               : Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1getCollectionOfEmbeddedNonPers(env, nullptr, table);
    const Thrown t = Take(env);
    return t.any ? t.code : set;
  }

  // writer must have the value that PrepareOuter was given, so that the tables go back through the
  // natives of the side that prepared them.
  void Cleanup(const OuterTables& t, bool writer) {
    for (jint table : {t.outer, t.in, t.element})
      writer ? Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, table)
             : Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1cleanup(env, nullptr, table);
  }

  TempDir dir;
  std::string root;
  JNIEnv* env = nullptr;
  // 0 means no handle: _open and _construct return it when they fail.
  jint db = 0, tx = 0;
};

// Wider than an int on purpose of the check: cut to 32 bits it would read back as 0x56789ABC and
// fail the comparison.
const jlong kSeal = 0x123456789ABCLL;  // 48 bits: kept whole by a seal

}  // namespace

// An Outer object written member by member: its embedded Inner through the
// embedded writer, three Inner elements of its collection through
// _openEmbeddedNonPers and _writeElement, a seal from a Java long. The
// database opened again reads every value back through the embedded readers,
// and reading past the collection's last element is refused with its text;
// the collection's handles end with the writer's and the reader's object.
TEST_F(JbindEmbedded, EmbeddedObjectsAndTheirCollectionsReadBackAfterAReopen) {
  ASSERT_EQ(CreateDatabase(false), 0);
  OpenWithTransaction();
  const jint cls = ClassValue("Outer");
  const OuterTables w = PrepareOuter(true);
  const ZrObjId id = NewId();
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(id.base),
                                                                    static_cast<jint>(id.low), id.high, cls, db, tx,
                                                                    w.outer);
  Thrown t = Take(env);
  ASSERT_FALSE(t.any) << t.message;
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeInt(env, nullptr, 7, w.outer);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeInt(env, nullptr, 11, w.in);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeString(env, nullptr, J(env, "inner"), w.in);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1afterWriteEmbeddedObject(env, nullptr, w.in, w.outer);
  const jint set = Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1getCollectionOfEmbeddedNonPers(env, nullptr, w.outer);
  t = Take(env);
  ASSERT_NE(set, 0) << t.message;
  Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1startWriting(env, nullptr, tx, set, 3);
  for (int i = 0; i < 3; ++i) {
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openEmbeddedNonPers(env, nullptr, db, tx, w.element);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeInt(env, nullptr, 100 + i, w.element);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeString(env, nullptr, J(env, "e" + std::to_string(i)),
                                                                    w.element);
    Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1writeElement(env, nullptr, tx, w.element, set);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1closeEmbedded(env, nullptr, w.element);
    t = Take(env);
    ASSERT_FALSE(t.any) << i << ": " << t.message;
  }
  Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1endWriting(env, nullptr, tx, set);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeLong(env, nullptr, kSeal, w.outer);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, w.outer);
  t = Take(env);
  ASSERT_FALSE(t.any) << t.message;
  // The collection's handle ended with the stored object.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1startReading(env, nullptr, tx, set), 0);
  EXPECT_EQ(Take(env).code, -2002);
  Cleanup(w, true);
  CommitAndClose();

  OpenWithTransaction();
  const OuterTables r = PrepareOuter(false);
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1open(env, nullptr, static_cast<jint>(id.base),
                                                           static_cast<jint>(id.low), id.high, cls, db, tx, 0, r.outer);
  t = Take(env);
  ASSERT_FALSE(t.any) << t.message;
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readInt(env, nullptr, r.outer), 7);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readInt(env, nullptr, r.in), 11);
  EXPECT_EQ(Text(env, Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readString(env, nullptr, r.in)), "inner");
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1afterReadEmbeddedObject(env, nullptr, r.in, r.outer);
  const jint got = Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1getCollectionOfEmbeddedNonPers(env, nullptr, r.outer);
  t = Take(env);
  ASSERT_NE(got, 0) << t.message;
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1startReading(env, nullptr, tx, got), 3);
  for (int i = 0; i < 3; ++i) {
    Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1readElement(env, nullptr, tx, db, r.element, got);
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readInt(env, nullptr, r.element), 100 + i);
    EXPECT_EQ(Text(env, Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readString(env, nullptr, r.element)),
              "e" + std::to_string(i));
    Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1closeEmbedded(env, nullptr, r.element);
    t = Take(env);
    EXPECT_FALSE(t.any) << i << ": " << t.message;
  }
  Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1readElement(env, nullptr, tx, db, r.element, got);
  EXPECT_EQ(Take(env).message, "could not read embedded element in set");
  Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1endReading(env, nullptr, tx, got);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readLong(env, nullptr, r.outer), kSeal);
  t = Take(env);
  EXPECT_FALSE(t.any) << t.message;
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1close(env, nullptr, r.outer, tx);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1startReading(env, nullptr, tx, got), 0);
  EXPECT_EQ(Take(env).code, -2002);
  Cleanup(r, false);
  CommitAndClose();
}

// The set handle of a collection in an embedded instance ends with what the
// instance lives in: the embedded writer's own instance at its
// _closeEmbedded, an embedded member's instance and an element of an
// object's collection with their object at the writer's close. Its use is
// refused then (-2002) instead of reading freed memory.
TEST_F(JbindEmbedded, CollectionHandlesOfEmbeddedInstancesEndWithWhatHoldsThem) {
  ASSERT_EQ(CreateDatabase(false), 0);
  OpenWithTransaction();
  const jint own = Table("Holder", 1, true);
  PrepareWriter(own, {22});
  const jint shell = Table("Shell", 1, false);
  const jint member = Table("Holder", 1, true);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareEmbeddedMember(env, nullptr, J(env, "h"), shell, member);
  PrepareWriter(member, {22});
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1endPrepare(env, nullptr, shell);
  const jint shelf = Table("Shelf", 1, false);
  PrepareWriter(shelf, {22});
  const jint element = Table("Holder", 1, true);
  PrepareWriter(element, {22});
  ASSERT_FALSE(Take(env).any);
  const ZrObjId id = NewId(), shelfId = NewId();
  const struct {
    const char* what;
    jint table;                  // the table whose set is taken
    std::function<void()> open;  // attaches it
    std::function<void()> end;   // lets its instance go
  } cases[] = {
      {"the embedded writer's instance", own,
       [&] { Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openEmbeddedNonPers(env, nullptr, db, tx, own); },
       [&] { Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1closeEmbedded(env, nullptr, own); }},
      {"an embedded member's instance", member,
       [&] {
         Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(id.base),
                                                                           static_cast<jint>(id.low), id.high,
                                                                           ClassValue("Shell"), db, tx, shell);
       },
       [&] { Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, shell); }},
      {"an element of an object's collection", element,
       [&] {  // one Holder written into the Shelf's set, and read back into `element`
         Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(
             env, nullptr, static_cast<jint>(shelfId.base), static_cast<jint>(shelfId.low), shelfId.high,
             ClassValue("Shelf"), db, tx, shelf);
         const jint items =
             Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1getCollectionOfEmbeddedNonPers(env, nullptr, shelf);
         Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1startWriting(env, nullptr, tx, items, 1);
         Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openEmbeddedNonPers(env, nullptr, db, tx, own);
         Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1writeElement(env, nullptr, tx, own, items);
         Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1closeEmbedded(env, nullptr, own);
         EXPECT_EQ(Used(items), 1);
         Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1readElement(env, nullptr, tx, db, element, items);
       },
       [&] { Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, shelf); }},
  };
  for (const auto& c : cases) {
    c.open();
    Thrown t = Take(env);
    ASSERT_FALSE(t.any) << c.what << ": " << t.message;
    const jint set = Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1getCollectionOfEmbeddedNonPers(env, nullptr,
                                                                                                       c.table);
    t = Take(env);
    ASSERT_NE(set, 0) << c.what << ": " << t.message;
    EXPECT_EQ(Used(set), 0) << c.what;
    c.end();
    t = Take(env);
    ASSERT_FALSE(t.any) << c.what << ": " << t.message;
    EXPECT_EQ(Used(set), -2002) << c.what;
  }
  for (jint table : {own, shell, member, shelf, element})
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, table);
  CommitAndClose();
}

// What lives in the elements of an embedded collection goes when they go: a
// _startWriting that clears the collection, or a _writeElement that moves
// its elements to a larger block (also one that copies an element of the
// collection into it). The table reading an element lets go of
// it (a call through it finds no object, -2112) and the set handle taken
// through that table is refused (-2002) instead of reaching the freed
// element; the collection itself stays usable, also one that starts its
// instance's memory (Holder's only member) across its own clearing.
TEST_F(JbindEmbedded, HandlesIntoAnEmbeddedCollectionsElementsEndWhenTheElementsGo) {
  ASSERT_EQ(CreateDatabase(false), 0);
  OpenWithTransaction();
  const jint shelf = Table("Shelf", 1, false), own = Table("Holder", 1, true), element = Table("Holder", 1, true),
             inner = Table("Inner", 2, true);
  PrepareWriter(shelf, {22});
  PrepareWriter(own, {22});
  PrepareWriter(element, {22});
  PrepareWriter(inner, {4, 7});
  ASSERT_FALSE(Take(env).any);
  auto append = [&](jint set, int n) {  // n Holders from the embedded writer's own instance
    for (int i = 0; i < n; ++i) {
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openEmbeddedNonPers(env, nullptr, db, tx, own);
      Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1writeElement(env, nullptr, tx, own, set);
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1closeEmbedded(env, nullptr, own);
    }
  };
  auto moving = [&](jint items, const std::function<void()>& step) {  // a step that moves the elements
    auto* set = zrjbind::Lookup<ZrSet>(items, zrjbind::HandleKind::EmbeddedSet);
    void* first = set->Element(0);
    step();
    EXPECT_NE(set->Element(0), first) << "the elements did not move";
  };
  const struct {
    const char* what;
    std::function<void(jint)> change;  // lets the elements of the Shelf's collection go
  } cases[] = {
      {"cleared", [&](jint items) {
         Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1startWriting(env, nullptr, tx, items, 0);
       }},
      {"moved by its growth", [&](jint items) { moving(items, [&] { append(items, 16); }); }},
      {"moved by the copy of an element into it", [&](jint items) {
         // The element's own table is the writer: the copy is taken from
         // the element where the growth moved it.
         moving(items, [&] {
           Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1writeElement(env, nullptr, tx, element, items);
         });
         EXPECT_EQ(Used(items), 2);
       }},
  };
  for (const auto& c : cases) {
    const ZrObjId id = NewId();
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(id.base),
                                                                      static_cast<jint>(id.low), id.high,
                                                                      ClassValue("Shelf"), db, tx, shelf);
    const jint items = SetThrough(shelf, true);
    ASSERT_GT(items, 0) << c.what;
    Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1startWriting(env, nullptr, tx, items, 1);
    append(items, 1);
    ASSERT_EQ(Used(items), 1) << c.what;
    Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1readElement(env, nullptr, tx, db, element, items);
    const jint held = SetThrough(element, true);
    Thrown t = Take(env);
    ASSERT_GT(held, 0) << c.what << ": " << t.message;
    EXPECT_EQ(Used(held), 0) << c.what;
    c.change(items);
    t = Take(env);
    ASSERT_FALSE(t.any) << c.what << ": " << t.message;
    EXPECT_EQ(Used(held), -2002) << c.what;
    EXPECT_EQ(SetThrough(element, true), -2112) << c.what;
    // The collection itself goes on: an element read again gives a set again.
    EXPECT_GE(Used(items), 0) << c.what;
    append(items, 1);
    EXPECT_GT(Used(items), 0) << c.what;
    Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1readElement(env, nullptr, tx, db, element, items);
    EXPECT_EQ(Used(SetThrough(element, true)), 0) << c.what;
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, shelf);
    t = Take(env);
    EXPECT_FALSE(t.any) << c.what << ": " << t.message;
  }
  // A collection at the start of the embedded writer's instance is cleared
  // by its _startWriting and is written afterwards.
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openEmbeddedNonPers(env, nullptr, db, tx, own);
  const jint first = SetThrough(own, true);
  ASSERT_GT(first, 0);
  Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1startWriting(env, nullptr, tx, first, 2);
  for (int i = 0; i < 2; ++i) {
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openEmbeddedNonPers(env, nullptr, db, tx, inner);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeInt(env, nullptr, i, inner);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeString(env, nullptr, J(env, "i"), inner);
    Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1writeElement(env, nullptr, tx, inner, first);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1closeEmbedded(env, nullptr, inner);
  }
  Thrown t = Take(env);
  EXPECT_FALSE(t.any) << t.message;
  EXPECT_EQ(Used(first), 2);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1closeEmbedded(env, nullptr, own);
  for (jint table : {shelf, own, element, inner})
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, table);
  CommitAndClose();
}

// A table lets go of what it was attached to when that goes, and so do the
// tables attached through it: the table of an embedded member at the
// writer's close that stores and gives back the object, at the close of a
// reader that loaded the object and when Java gives back the object a
// reader was opened over; the table reading an element of an object's
// collection, and the object's own table, at the object's close. A call
// through them then finds no object (-2112) instead of reaching the freed
// object.
TEST_F(JbindEmbedded, EmbeddedTablesLetGoOfTheirObjectWhenItGoes) {
  ASSERT_EQ(CreateDatabase(false), 0);
  OpenWithTransaction();
  // Shell {h: Holder} and Shelf {hs: set of Holder}, each with its Holder
  // table, for the writer and for the reader.
  struct Tables {
    jint shell, member, shelf, element;
  };
  auto prepare = [&](bool writer) {
    Tables t{Table("Shell", 1, false), Table("Holder", 1, true), Table("Shelf", 1, false), Table("Holder", 1, true)};
    auto member = [&](jint table, jint code) {
      (writer ? Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember
              : Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1prepareMember)(env, nullptr, J(env, "m"), code, 0,
                                                                                   nullptr, table);
    };
    (writer ? Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareEmbeddedMember
            : Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1prepareEmbeddedMember)(env, nullptr, J(env, "h"),
                                                                                         t.shell, t.member);
    for (jint table : {t.member, t.shelf, t.element}) member(table, 22);
    for (jint table : {t.shell, t.member, t.shelf, t.element})
      (writer ? Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1endPrepare
              : Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1endPrepare)(env, nullptr, table);
    EXPECT_FALSE(Take(env).any);
    return t;
  };
  const Tables w = prepare(true), r = prepare(false);
  const jint own = Table("Holder", 1, true);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1endPrepare(env, nullptr, own);
  const ZrObjId shellId = NewId(), shelfId = NewId();
  auto open = [&](jint table, const ZrObjId& id, const char* cls) {
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(id.base),
                                                                      static_cast<jint>(id.low), id.high,
                                                                      ClassValue(cls), db, tx, table);
  };
  auto read = [&](jint table, const ZrObjId& id, const char* cls, jint object) {
    Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1open(env, nullptr, static_cast<jint>(id.base),
                                                             static_cast<jint>(id.low), id.high, ClassValue(cls), db,
                                                             tx, object, table);
  };
  jint held = 0;  // Java's handle of the stored Shell
  const struct {
    const char* what;
    std::vector<jint> tables;  // the tables probed after the end
    bool writer;
    std::function<void()> open, end;
  } cases[] = {
      {"an embedded member's table at the writer's close", {w.member}, true, [&] { open(w.shell, shellId, "Shell"); },
       [&] { Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, w.shell); }},
      {"an element's table and the object's at the writer's close", {w.element, w.shelf}, true,
       [&] {
         open(w.shelf, shelfId, "Shelf");
         const jint items = SetThrough(w.shelf, true);
         Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1startWriting(env, nullptr, tx, items, 1);
         Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openEmbeddedNonPers(env, nullptr, db, tx, own);
         Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1writeElement(env, nullptr, tx, own, items);
         Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1closeEmbedded(env, nullptr, own);
         Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1readElement(env, nullptr, tx, db, w.element,
                                                                                 items);
       },
       [&] { Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, w.shelf); }},
      {"an embedded member's table at the close of the reader that loaded the object", {r.member}, false,
       [&] { read(r.shell, shellId, "Shell", 0); },
       [&] { Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1close(env, nullptr, r.shell, tx); }},
      {"an element's table and the object's at the close of the reader that loaded the object", {r.element, r.shelf}, false,
       [&] {
         read(r.shelf, shelfId, "Shelf", 0);
         const jint items = SetThrough(r.shelf, false);
         Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1startReading(env, nullptr, tx, items);
         Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1readElement(env, nullptr, tx, db, r.element,
                                                                                 items);
       },
       [&] { Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1close(env, nullptr, r.shelf, tx); }},
      {"an embedded member's table when Java gives back the object it was opened over", {r.member}, false,
       [&] {  // the Shell loaded as the element of a set made for its class
         const jint set =
             Java_com_zarn_rt_backend_zarn_CollectionMethods__1constructSet(env, nullptr, db, tx, ClassValue("Shell"));
         Java_com_zarn_rt_backend_zarn_CollectionMethods__1writeElement(env, nullptr, tx, static_cast<jint>(shellId.base),
                                                                        static_cast<jint>(shellId.low), shellId.high,
                                                                        ClassValue("Shell"), set);
         held = Java_com_zarn_rt_backend_zarn_CollectionMethods__1readElementAt(env, nullptr, tx, env->NewIntArray(4),
                                                                               set, 0, JNI_TRUE);
         Java_com_zarn_rt_backend_zarn_CollectionMethods__1dispose(env, nullptr, tx, set);
         read(r.shell, shellId, "Shell", held);
       },
       [&] { Java_com_zarn_rt_backend_zarn_CollectionMethods__1forgetElement(env, nullptr, tx, held); }},
  };
  for (const auto& c : cases) {
    c.open();
    Thrown t = Take(env);
    ASSERT_FALSE(t.any) << c.what << ": " << t.message;
    for (jint table : c.tables) {  // the collection slot, taken before and after the end
      auto* slots = zrjbind::Lookup<zrjbind::MemberSlotTable>(table, zrjbind::HandleKind::SlotTable);
      slots->counter = 0;
      EXPECT_GT(SetThrough(table, c.writer), 0) << c.what;
      slots->counter = 0;
    }
    c.end();
    t = Take(env);
    ASSERT_FALSE(t.any) << c.what << ": " << t.message;
    for (jint table : c.tables) EXPECT_EQ(SetThrough(table, c.writer), -2112) << c.what;
  }
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1close(env, nullptr, r.shell, tx);
  EXPECT_FALSE(Take(env).any);
  for (jint table : {w.shell, w.member, w.shelf, w.element, own})
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, table);
  for (jint table : {r.shell, r.member, r.shelf, r.element})
    Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1cleanup(env, nullptr, table);
  CommitAndClose();
}

// A set read past its last element reads again once it is written anew.
// (The mark of a set whose handle ended goes too, so that a set made later
// at the same address does not start past its end.)
TEST_F(JbindEmbedded, ASetWrittenAnewReadsFromItsFirstElement) {
  ASSERT_EQ(CreateDatabase(false), 0);
  OpenWithTransaction();
  const jint shelf = Table("Shelf", 1, false), own = Table("Holder", 1, true), element = Table("Holder", 1, true);
  PrepareWriter(shelf, {22});
  PrepareWriter(own, {22});
  PrepareWriter(element, {22});
  ASSERT_FALSE(Take(env).any);
  const ZrObjId id = NewId();
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(id.base),
                                                                    static_cast<jint>(id.low), id.high,
                                                                    ClassValue("Shelf"), db, tx, shelf);
  const jint items = SetThrough(shelf, true);
  ASSERT_GT(items, 0);
  auto write = [&] {  // the set anew, with one element
    Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1startWriting(env, nullptr, tx, items, 1);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openEmbeddedNonPers(env, nullptr, db, tx, own);
    Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1writeElement(env, nullptr, tx, own, items);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1closeEmbedded(env, nullptr, own);
  };
  auto read = [&] {
    Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1readElement(env, nullptr, tx, db, element, items);
    return Take(env);
  };
  write();
  ASSERT_FALSE(Take(env).any);
  EXPECT_FALSE(read().any);
  EXPECT_EQ(read().message, "could not read embedded element in set");
  write();
  ASSERT_FALSE(Take(env).any);
  const Thrown again = read();
  EXPECT_FALSE(again.any) << again.message;
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, shelf);
  ASSERT_FALSE(Take(env).any);
  for (jint table : {shelf, own, element}) Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, table);
  CommitAndClose();
}

// A table still attached when its database is closed lets go there: the
// object and the class it was bound to go with the database, and a call
// through the table (or the embedded table it attached), both prepared on
// that database, then finds no member (-2111) instead of reaching them.
TEST_F(JbindEmbedded, TablesLetGoOfTheirObjectAtTheDatabasesClose) {
  ASSERT_EQ(CreateDatabase(false), 0);
  OpenWithTransaction();
  const OuterTables w = PrepareOuter(true);
  const ZrObjId id = NewId();
  InsertOuter(w.outer, id);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeInt(env, nullptr, 7, w.outer);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, w.outer);
  Thrown t = Take(env);
  ASSERT_FALSE(t.any) << t.message;
  Cleanup(w, true);
  const OuterTables r = PrepareOuter(false);
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1open(env, nullptr, static_cast<jint>(id.base),
                                                           static_cast<jint>(id.low), id.high, ClassValue("Outer"), db,
                                                           tx, 0, r.outer);
  t = Take(env);
  ASSERT_FALSE(t.any) << t.message;
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readInt(env, nullptr, r.outer), 7);
  // Closed with the reader still open over the object it loaded.
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(env, nullptr, tx);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
  Take(env);
  for (jint table : {r.outer, r.in}) {
    zrjbind::Lookup<zrjbind::MemberSlotTable>(table, zrjbind::HandleKind::SlotTable)->counter = 0;
    Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readInt(env, nullptr, table);
    EXPECT_EQ(Take(env).code, -2111) << table;
  }
  Cleanup(r, false);
}

// A table outlives the database it was prepared on: the class description
// it was prepared from goes with that database's close, and the table is
// then one without a class. In the database opened again, preparing its
// remaining members finds no member (-2111), an insert or an update into it
// is refused as for a class that is not persistent, a reader opened over a
// stored object reads no member (-2111), and an embedded writer makes no
// instance; the instance it had made was given back at the close, while
// its class still existed.
TEST_F(JbindEmbedded, TablesOfAClosedDatabaseKeepNoneOfItsClasses) {
  ASSERT_EQ(CreateDatabase(false), 0);
  OpenWithTransaction();
  const ZrObjId id = NewId();
  const OuterTables w = PrepareOuter(true);
  InsertOuter(w.outer, id);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeInt(env, nullptr, 7, w.outer);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, w.outer);
  Thrown t = Take(env);
  ASSERT_FALSE(t.any) << t.message;
  const OuterTables r = PrepareOuter(false);
  const jint partial = Table("Outer", 4, false);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember(env, nullptr, J(env, "n"), 4, 0, nullptr, partial);
  const jint own = Table("Inner", 2, true);
  PrepareWriter(own, {4, 7});
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openEmbeddedNonPers(env, nullptr, db, tx, own);
  t = Take(env);
  ASSERT_FALSE(t.any) << t.message;
  CommitAndClose();
  auto* made = zrjbind::Lookup<zrjbind::MemberSlotTable>(own, zrjbind::HandleKind::SlotTable);
  EXPECT_EQ(made->madeHere, nullptr);
  EXPECT_EQ(made->address, nullptr);

  OpenWithTransaction();
  auto update = [&] {
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForUpdate(env, nullptr, static_cast<jint>(id.base),
                                                                      static_cast<jint>(id.low), id.high,
                                                                      ClassValue("Outer"), db, tx, w.outer);
  };
  auto read = [&] {
    Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1open(env, nullptr, static_cast<jint>(id.base),
                                                             static_cast<jint>(id.low), id.high, ClassValue("Outer"),
                                                             db, tx, 0, r.outer);
    Thrown opened = Take(env);
    EXPECT_FALSE(opened.any) << opened.message;
    Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readInt(env, nullptr, r.outer);
  };
  const struct {
    const char* what;
    std::function<void()> use;
    int code;             // of the exception, when it has one
    const char* message;  // of a LibraryRuntimeException, else null
  } cases[] = {
      {"the rest of a preparation",
       [&] {
         Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember(env, nullptr, J(env, "in"), 4, 0, nullptr,
                                                                           partial);
       },
       -2111, nullptr},
      {"an insert", [&] { InsertOuter(w.outer, NewId()); }, 0, "expected persistent class during update "},
      {"an update", update, 0, "expected persistent class during update "},
      {"a read of the stored object", read, -2111, nullptr},
      {"an embedded instance",
       [&] { Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openEmbeddedNonPers(env, nullptr, db, tx, own); }, 0,
       "expected non-persistent class during insert "},
  };
  for (const auto& c : cases) {
    c.use();
    t = Take(env);
    ASSERT_TRUE(t.any) << c.what;
    if (c.message != nullptr)
      EXPECT_EQ(t.message, c.message) << c.what;
    else
      EXPECT_EQ(t.code, c.code) << c.what << ": " << t.message;
  }
  EXPECT_EQ(zrjbind::Lookup<zrjbind::MemberSlotTable>(w.outer, zrjbind::HandleKind::SlotTable)->object, nullptr);
  EXPECT_EQ(made->madeHere, nullptr);
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1close(env, nullptr, r.outer, tx);
  EXPECT_FALSE(Take(env).any);
  Cleanup(w, true);
  Cleanup(r, false);
  for (jint table : {partial, own}) Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, table);
  CommitAndClose();
}

// The refusals around embedded objects: _openEmbeddedNonPers on a table of a
// persistent class and _openForInsert and _openForUpdate on one of a
// non-persistent class, a reference read from an embedded member's slot
// (-2999), an embedded member prepared past the class's members (-2111),
// an element written from a writer with nothing attached (-2112), and the
// close of an embedded writer that its outer table attached.
TEST_F(JbindEmbedded, EmbeddedObjectsRefuseWhatDoesNotFitThem) {
  ASSERT_EQ(CreateDatabase(false), 0);
  OpenWithTransaction();
  const jint persistent = Table("Outer", 1, false);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openEmbeddedNonPers(env, nullptr, db, tx, persistent);
  EXPECT_EQ(Take(env).message, "expected non-persistent class during insert Outer");
  // And the other way round: a non-persistent class opened as an object,
  // with the same text for an insert as for an update.
  const jint embedded = Table("Inner", 2, true);
  const ZrObjId some = NewId();
  for (bool update : {false, true}) {
    (update ? Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForUpdate
            : Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert)(
        env, nullptr, static_cast<jint>(some.base), static_cast<jint>(some.low), some.high, 0, db, tx, embedded);
    EXPECT_EQ(Take(env).message, "expected persistent class during update Inner") << update;
  }

  const OuterTables r = PrepareOuter(false);
  const ZrObjId id = NewId();
  const OuterTables w = PrepareOuter(true);
  InsertOuter(w.outer, id);
  ASSERT_FALSE(Take(env).any);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeInt(env, nullptr, 1, w.outer);
  // The embedded member's slot holds no reference.
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeReference(env, nullptr, 1, 2, 0, 5, w.outer, 0);
  EXPECT_EQ(Take(env).code, -2999);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, w.outer);
  Take(env);

  const jint full = Table("Outer", 5, false);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember(env, nullptr, J(env, "n"), 4, 0, nullptr, full);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareEmbeddedMember(env, nullptr, J(env, "in"), full, r.in);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember(env, nullptr, J(env, "items"), 22, 0, nullptr, full);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember(env, nullptr, J(env, "seal"), 6, 0, nullptr, full);
  EXPECT_FALSE(Take(env).any);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareEmbeddedMember(env, nullptr, J(env, "extra"), full, r.in);
  EXPECT_EQ(Take(env).code, -2111);

  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(id.base),
                                                                    static_cast<jint>(id.low) + 1, id.high,
                                                                    ClassValue("Outer"), db, tx, w.outer);
  ASSERT_FALSE(Take(env).any);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeInt(env, nullptr, 1, w.outer);
  // The embedded writer attached to the member lies inside the object:
  // closing it destroys nothing (only what _openEmbeddedNonPers made).
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeInt(env, nullptr, 5, w.in);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1closeEmbedded(env, nullptr, w.in);
  EXPECT_FALSE(Take(env).any);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1afterWriteEmbeddedObject(env, nullptr, w.in, w.outer);
  const jint items = Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1getCollectionOfEmbeddedNonPers(env, nullptr, w.outer);
  ASSERT_NE(items, 0) << Take(env).message;
  Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1writeElement(env, nullptr, tx, w.element, items);
  EXPECT_EQ(Take(env).code, -2112);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeLong(env, nullptr, 1, w.outer);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, w.outer);
  EXPECT_FALSE(Take(env).any);
  for (jint table : {persistent, full}) Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, table);
  Cleanup(w, true);
  Cleanup(r, false);
  CommitAndClose();
}

// An embedded writer's instance appended to a collection whose elements are
// of another class is refused with -2037 (the object is not of the set's
// class), larger or smaller than the elements, and the collection is left
// as it was; the object holding it is stored all the same.
TEST_F(JbindEmbedded, AnEmbeddedInstanceOfAnotherClassIsNotAppended) {
  ASSERT_EQ(CreateDatabase(false), 0);
  OpenWithTransaction();
  const OuterTables outer = PrepareOuter(true);
  const jint shelf = Table("Shelf", 1, false), holder = Table("Holder", 1, true), inner = Table("Inner", 2, true);
  PrepareWriter(shelf, {22});
  PrepareWriter(holder, {22});
  PrepareWriter(inner, {4, 7});
  ASSERT_FALSE(Take(env).any);
  const struct {
    const char* what;
    jint object, writer;  // the object's table, the embedded writer appended
    const char* cls;
    int32_t slot;  // of the collection in the object's table
  } cases[] = {
      {"a Holder into Outer's set of Inner", outer.outer, holder, "Outer", 2},
      {"an Inner into Shelf's set of Holder", shelf, inner, "Shelf", 0},
  };
  for (const auto& c : cases) {
    const ZrObjId id = NewId();
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(id.base),
                                                                      static_cast<jint>(id.low), id.high,
                                                                      ClassValue(c.cls), db, tx, c.object);
    ASSERT_FALSE(Take(env).any) << c.what;
    zrjbind::Lookup<zrjbind::MemberSlotTable>(c.object, zrjbind::HandleKind::SlotTable)->counter = c.slot;
    const jint items = SetThrough(c.object, true);
    ASSERT_GT(items, 0) << c.what;
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openEmbeddedNonPers(env, nullptr, db, tx, c.writer);
    ASSERT_FALSE(Take(env).any) << c.what;
    Java_com_zarn_rt_backend_zarn_CollectionOfEmbeddedMethods__1writeElement(env, nullptr, tx, c.writer, items);
    EXPECT_EQ(Take(env).code, -2037) << c.what;
    EXPECT_EQ(Used(items), 0) << c.what;
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1closeEmbedded(env, nullptr, c.writer);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, c.object);
    const Thrown t = Take(env);
    EXPECT_FALSE(t.any) << c.what << ": " << t.message;
  }
  Cleanup(outer, true);
  for (jint table : {shelf, holder, inner}) Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, table);
  CommitAndClose();
}

// Storage members of Vault: a storage blob written into the storage embedded
// by value is copied into it whole (its size and clusters, kept through a
// store and a reopen), a memory blob is
// refused there and in the pointer member with the "binaryType=ZrBlob" text,
// and reading a blob from the embedded storage fails with -2999 while the
// pointer member hands back a storage blob on the same storage.
TEST_F(JbindEmbedded, StoragesByPointerAndEmbeddedByValue) {
  const int created = CreateDatabase(true);
  ASSERT_EQ(created, 0);
  OpenWithTransaction();
  // JNI_TRUE makes a blob kept in a storage; the one made with JNI_FALSE below is the memory blob
  // that both members refuse.
  const jint storage = Java_com_zarn_rt_backend_zarn_BlobMethods__1construct(env, nullptr, tx, db, JNI_TRUE);
  Thrown t = Take(env);
  ASSERT_NE(storage, 0) << t.message;
  // Large enough to need two clusters, which embeddedHolds counts later.
  std::vector<jbyte> bytes(5000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<jbyte>(i * 3 + 1);
  jbyteArray data = env->NewByteArray(5000);
  env->SetByteArrayRegion(data, 0, 5000, bytes.data());
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1write(env, nullptr, tx, storage, 0, data), 5000);
  const jint memory = Java_com_zarn_rt_backend_zarn_BlobMethods__1construct(env, nullptr, tx, db, JNI_FALSE);

  const jint writer = Table("Vault", 2, false);
  // box and ptr are prepared with the same code; what sets them apart is the access method in the
  // class.
  for (int i = 0; i < 2; ++i)
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember(env, nullptr, J(env, "m"), 26, 0, nullptr, writer);
  t = Take(env);
  ASSERT_FALSE(t.any) << t.message;
  const ZrObjId id = NewId();
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(id.base),
                                                                    static_cast<jint>(id.low), id.high,
                                                                    ClassValue("Vault"), db, tx, writer);
  t = Take(env);
  ASSERT_FALSE(t.any) << t.message;
  // A refused write has still used its slot, so the first round meets box and the second ptr, and
  // the text must name each in turn.
  for (const char* member : {"box", "ptr"}) {
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeBlob(env, nullptr, memory, writer);
    EXPECT_EQ(Take(env).message, std::string("Wrong type for backend implementation. Enter \"binaryType=ZrBlob\" in the "
                                             "[classes\\Vault\\members\\") +
                                     member +
                                     "] section in your Korvex Java options file (see the Programmer's Guide).");
  }
  // The two refusals left the counter at 2, the end of the table. The reset lets both members of
  // the same object be written again.
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1resetSlotCounter(env, nullptr, writer);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeBlob(env, nullptr, storage, writer);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeBlob(env, nullptr, storage, writer);
  t = Take(env);
  ASSERT_FALSE(t.any) << t.message;
  // The embedded storage of the attached object holds the storage's size
  // and its two clusters.
  auto embeddedHolds = [&](jint handle) {
    auto* table = zrjbind::Lookup<zrjbind::MemberSlotTable>(handle, zrjbind::HandleKind::SlotTable);
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->object, nullptr);
    // Index 0 is box. An accessor of its own is used, so the table's counter does not move and the
    // reads after the check still begin at box.
    zrjbind::JavaMemberAccessor box(table->cls, 0);
    box.Bind(table->object);
    void* address = nullptr;
    ASSERT_EQ(box._Get(address, 100), 0);
    ZrStorage copy;
    ZrMetaType* storageDesc = box.GetMemberDesc()->GetLinkedDesc();
    ASSERT_NE(storageDesc, nullptr);
    // Copies the embedded storage member by member into a local one, guided by the description of
    // its class, so the questions below are put to the copy and the object stays as it is.
    ZrCanonicAssignment walker(Base(), copy.GetBaseAddress(), address);
    ASSERT_EQ(storageDesc->ApplyWalker(address, &walker), 0);
    EXPECT_EQ(copy.GetSize(), 5000u);
    EXPECT_EQ(copy.GetClusters().Num(), 2u);
  };
  // Checked while the object is still attached, since the table lets go of it on close.
  embeddedHolds(writer);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, writer);
  t = Take(env);
  ASSERT_FALSE(t.any) << t.message;
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, writer);
  // Fetched while the blob's handle is still valid, for the comparison after the reopen.
  const jlong storageId = Java_com_zarn_rt_backend_zarn_BlobMethods__1getObjectId(env, nullptr, tx, storage);
  Java_com_zarn_rt_backend_zarn_BlobMethods__1dispose(env, nullptr, tx, memory);
  Java_com_zarn_rt_backend_zarn_BlobMethods__1dispose(env, nullptr, tx, storage);
  EXPECT_FALSE(Take(env).any);
  CommitAndClose();

  OpenWithTransaction();
  const jint reader = Table("Vault", 2, false);
  for (int i = 0; i < 2; ++i)
    Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1prepareMember(env, nullptr, J(env, "m"), 26, 0, nullptr, reader);
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1open(env, nullptr, static_cast<jint>(id.base),
                                                           static_cast<jint>(id.low), id.high, ClassValue("Vault"), db,
                                                           tx, 0, reader);
  t = Take(env);
  ASSERT_FALSE(t.any) << t.message;
  embeddedHolds(reader);  // stored and loaded again with the object
  // Refused with 0, yet slot 0 is used up, so the next call reaches ptr at slot 1.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readBlob(env, nullptr, reader), 0);
  EXPECT_EQ(Take(env).code, -2999);
  const jint pointed = Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readBlob(env, nullptr, reader);
  t = Take(env);
  ASSERT_NE(pointed, 0) << t.message;
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1getSize(env, nullptr, tx, pointed), 5000);
  // The same identifier as before the reopen shows that ptr refers to the original storage and not
  // to a copy, unlike box.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1getObjectId(env, nullptr, tx, pointed), storageId);
  Java_com_zarn_rt_backend_zarn_BlobMethods__1dispose(env, nullptr, tx, pointed);
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1close(env, nullptr, reader, tx);
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1cleanup(env, nullptr, reader);
  EXPECT_FALSE(Take(env).any);
  CommitAndClose();
}

// _verifySeals checks objects a program holds against expected seals in one
// batch: each checked entry gets the kernel's outcome (Outer's seal member
// was never written: 0 passes, 1 is a conflict; an object never stored is
// not found), the result counts the failures; 0 references build nothing and arrays shorter than the low
// words are refused before anything is read.
TEST_F(JbindEmbedded, SealsOfStoredObjectsAreVerifiedInABatch) {
  ASSERT_EQ(CreateDatabase(false), 0);
  OpenWithTransaction();
  const OuterTables w = PrepareOuter(true);
  const ZrObjId id = NewId();
  InsertOuter(w.outer, id);
  ASSERT_FALSE(Take(env).any);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, w.outer);
  ASSERT_FALSE(Take(env).any);
  Cleanup(w, true);
  CommitAndClose();
  OpenWithTransaction();
  // The object is held, as a program that read it holds it before it
  // checks its seal.
  const OuterTables r = PrepareOuter(false);
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1open(env, nullptr, static_cast<jint>(id.base),
                                                           static_cast<jint>(id.low), id.high, ClassValue("Outer"), db,
                                                           tx, 0, r.outer);
  ASSERT_FALSE(Take(env).any);

  const ZrObjId missing = NewId();
  auto ints = [&](std::vector<jint> v) {
    jintArray a = env->NewIntArray(static_cast<jsize>(v.size()));
    env->SetIntArrayRegion(a, 0, static_cast<jsize>(v.size()), v.data());
    return a;
  };
  jintArray bases = ints({static_cast<jint>(id.base), static_cast<jint>(id.base), static_cast<jint>(missing.base)});
  jintArray lows = ints({static_cast<jint>(id.low), static_cast<jint>(id.low), static_cast<jint>(missing.low)});
  jshortArray highs = env->NewShortArray(3);
  const jshort high[3] = {static_cast<jshort>(id.high), static_cast<jshort>(id.high), static_cast<jshort>(missing.high)};
  env->SetShortArrayRegion(highs, 0, 3, high);
  jlongArray seals = env->NewLongArray(3);
  const jlong expected[3] = {0, 1, 0};
  env->SetLongArrayRegion(seals, 0, 3, expected);
  jbyteArray kinds = env->NewByteArray(3);
  const jbyte kind[3] = {1, 1, 2};
  env->SetByteArrayRegion(kinds, 0, 3, kind);
  // A results array longer than the references: the rest is preset too.
  jintArray results = ints({7, 7, 7, 7});
  const jint failed = Java_com_zarn_rt_backend_zarn_TransactionMethods__1verifySeals(
      env, nullptr, bases, lows, highs, seals, kinds, results, 0, 0, db, tx);
  Thrown t = Take(env);
  EXPECT_FALSE(t.any) << t.code << " " << t.message;
  std::vector<jint> got(4);
  env->GetIntArrayRegion(results, 0, 4, got.data());
  EXPECT_EQ(got, (std::vector<jint>{0, -2043, -2017, -4103}));
  got.resize(3);
  EXPECT_EQ(failed, 2);
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1close(env, nullptr, r.outer, tx);
  Cleanup(r, false);

  jintArray none = env->NewIntArray(0);
  jintArray untouched = ints({7, 7});
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_TransactionMethods__1verifySeals(env, nullptr, none, none, nullptr, nullptr,
                                                                           nullptr, untouched, 0, 0, db, tx),
            0);
  EXPECT_FALSE(Take(env).any);
  env->GetIntArrayRegion(untouched, 0, 2, got.data());
  EXPECT_EQ(std::vector<jint>(got.begin(), got.begin() + 2), (std::vector<jint>{-4103, -4103}));
  jintArray preset = ints({7, 7, 7});
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_TransactionMethods__1verifySeals(env, nullptr, bases, lows, highs, seals,
                                                                           env->NewByteArray(1), preset, 0, 0, db, tx),
            0);
  EXPECT_EQ(Take(env).code, -2002);
  env->GetIntArrayRegion(preset, 0, 3, got.data());
  EXPECT_EQ(got, (std::vector<jint>{-4103, -4103, -4103}));
  CommitAndClose();
}
