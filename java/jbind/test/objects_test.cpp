// Java objects member by member in a real Java virtual machine: a class
// described to the reader and writer slot by slot, objects inserted with
// strings, dates, wrappers, arrays and blobs and read back after the
// database was closed and opened again; the refusals of preparation
// and of typed calls past the prepared slots; the class manager's view of
// the dictionary; memory blobs; reference collections and their queries.
#include <gtest/gtest.h>
#include <jni.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <algorithm>
#include <vector>

#include "com_zarn_rt_backend_zarn_BlobMethods.h"
#include "com_zarn_rt_backend_zarn_ClassManagerMethods.h"
#include "com_zarn_rt_backend_zarn_CollectionMethods.h"
#include "com_zarn_rt_backend_zarn_DatabaseMethods.h"
#include "com_zarn_rt_backend_zarn_EventManagerMethods.h"
#include "com_zarn_rt_backend_zarn_Library.h"
#include "com_zarn_rt_backend_zarn_ObjectReaderMethods.h"
#include "com_zarn_rt_backend_zarn_ObjectWriterMethods.h"
#include "com_zarn_rt_backend_zarn_TransactionMethods.h"
#include "dictmembers.h"
#include "jbindfixture.h"
#include "slots.h"
#include "tempdir.h"
#include "zrallset.h"
#include "zrbase.h"
#include "zrblob.h"
#include "zrclassdict.h"
#include "zrjbind.h"
#include "zrmember.h"
#include "zrmemberaccessor.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrobject.h"
#include "zrobjset.h"
#include "zrodmg.h"
#include "zrondemand.h"
#include "zrseal.h"
#include "zrset.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"

using namespace jbindtest;

namespace {

// Java-side names of the two aliased classes. The dictionary stores them as "Person" and "Trio",
// and CreateDatabase ties each to its Java name under the language "ZrJava".
const char* const kPerson = "com.example.Person";
const char* const kTrio = "com.example.Trio";

// One stored member for Describe. A negative type selects a container member, and other values go
// to SetTypeId through a cast to char, so they have to fit in one.
struct MemberSpec {
  const char* name;
  int type;              // basic type id, or -1 for a set of strings
};

// Person's members in stored order.
const MemberSpec kPersonMembers[] = {
    {"n", kZrTypeLong},   {"name", kZrTypeString}, {"age", kZrTypeNullLong}, {"born", kZrTypeDateTime},
    {"at", kZrTypeTime},  {"tags", -1},            {"small", kZrTypeShort},  {"kind", kZrTypeClassId},
    {"data", kZrTypeBlob}, {"serialized_refs_data", -1}};
const int kPersonCount = 10;

// Builds a class description on the heap and returns it for the caller to pass to AddDesc. Members
// are appended in the order of the vector, and that order fixes the slot numbers the tests rely
// on, such as slot 1 for "name" and slot 8 for "data" in Person.
ZrMetaPersClass* Describe(ZrClassDict* dict, const char* name, const std::vector<MemberSpec>& members) {
  auto* desc = new ZrMetaPersClass(dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString(name));
  for (const MemberSpec& spec : members) {
    ZrMember* member;
    // A container member refers to its set by the name "StringSet", so a dictionary that gets such
    // a class also needs the description of that name which CreateDatabase adds.
    if (spec.type < 0) {
      auto* container = new ZrContainerMember(dict, nullptr, ZrNoSurrTuple);
      container->SetLinkName(ZrString("StringSet"));
      member = container;
    } else {
      auto* typed = new ZrTypeMember(dict, nullptr, ZrNoSurrTuple);
      typed->SetTypeId(static_cast<char>(spec.type));
      member = typed;
    }
    member->SetName(ZrString(spec.name));
    member->SetAccessMethod(ZR_BY_VALUE);
    desc->AppendMember(member);
  }
  return desc;
}

class JbindObjects : public ::testing::Test {
 protected:
  // Each test gets a directory of its own, so no schema or database is carried from one test to
  // the next. ZRINIFILE is set before Env and _initialize run, so either of them finds it in the
  // environment.
  void SetUp() override {
    root = dir.path();
    dictName = root + "/schema";
    dbName = root + "/db";
    // Opening in append mode creates the file when it is missing and leaves the content of an
    // existing one as it is.
    std::ofstream(root + "/test.cfg", std::ios::app) << "";
    setenv("ZRINIFILE", (root + "/test.cfg").c_str(), 1);
    env = Env();
    ASSERT_NE(Java_com_zarn_rt_backend_zarn_Library__1initialize(env, nullptr), 0);
  }

  // The dictionary (Person, Trio, the set of strings, the Java aliases)
  // and a database over it, made through the kernel. The alias result is
  // kept: a fresh dictionary may refuse aliases.
  void CreateDatabase(bool withLink = false) {
    zrjbind::AcquireRuntime();
    {
      ZrClassDict dict;
      ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
      ASSERT_EQ(dict.Create(ZrString(dictName.c_str()), 4, 0, nullptr), 0);
      ASSERT_EQ(dict.BeginModify(), 0);
      auto* strings = new ZrMetaTypeSet(&dict, nullptr, ZrNoSurrTuple);
      strings->SetName(ZrString("StringSet"));
      strings->SetTypeId(kZrTypeString);
      strings->SetSetType(2);
      strings->SetItemAccessMethod(1);
      unsigned short flags = 0;
      ASSERT_EQ(dict.AddDesc(strings, flags, 0, nullptr), 0);
      std::vector<MemberSpec> person(std::begin(kPersonMembers), std::end(kPersonMembers));
      flags = 0;
      ASSERT_EQ(dict.AddDesc(Describe(&dict, "Person", person), flags, 0, nullptr), 0);
      flags = 0;
      ASSERT_EQ(dict.AddDesc(Describe(&dict, "Trio", {{"a", kZrTypeLong}, {"serialized_refs_x", -1}, {"b", kZrTypeString}}),
                             flags, 0, nullptr),
                0);
      flags = 0;
      ASSERT_EQ(dict.AddDesc(Describe(&dict, "Narrow", {{"c1", kZrTypeChar}, {"c2", kZrTypeChar}, {"w", kZrTypeWord}}),
                             flags, 0, nullptr),
                0);
      // ODMG dates, times and time stamps, each followed by a short.
      flags = 0;
      ASSERT_EQ(dict.AddDesc(Describe(&dict, "Stamped",
                                      {{"day", kZrTypeODMGDate}, {"after_day", kZrTypeShort},
                                       {"clock", kZrTypeODMGTime}, {"after_clock", kZrTypeShort},
                                       {"stamp", kZrTypeODMGTimestamp}, {"after_stamp", kZrTypeShort}}),
                             flags, 0, nullptr),
                0);
      // Sets of ODMG dates, times and time stamps.
      auto* stampedSets = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
      stampedSets->SetName(ZrString("StampedSets"));
      for (const auto& set : {std::make_tuple("OdmgDateSet", kZrTypeODMGDate, "days"),
                              std::make_tuple("OdmgTimeSet", kZrTypeODMGTime, "clocks"),
                              std::make_tuple("OdmgStampSet", kZrTypeODMGTimestamp, "stamps")}) {
        auto* desc = new ZrMetaTypeSet(&dict, nullptr, ZrNoSurrTuple);
        desc->SetName(ZrString(std::get<0>(set)));
        desc->SetTypeId(std::get<1>(set));
        desc->SetSetType(2);
        desc->SetItemAccessMethod(1);
        flags = 0;
        ASSERT_EQ(dict.AddDesc(desc, flags, 0, nullptr), 0);
        stampedSets->AppendMember(Linked<ZrContainerMember>(&dict, std::get<2>(set), std::get<0>(set)));
      }
      flags = 0;
      ASSERT_EQ(dict.AddDesc(stampedSets, flags, 0, nullptr), 0);
      // A class with a set of seals.
      auto* seals = new ZrMetaTypeSet(&dict, nullptr, ZrNoSurrTuple);
      seals->SetName(ZrString("SealSet"));
      seals->SetTypeId(kZrTypeSeal);
      seals->SetSetType(2);
      seals->SetItemAccessMethod(1);
      flags = 0;
      ASSERT_EQ(dict.AddDesc(seals, flags, 0, nullptr), 0);
      auto* sealed = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
      sealed->SetName(ZrString("Sealed"));
      sealed->AppendMember(Linked<ZrContainerMember>(&dict, "seals", "SealSet"));
      flags = 0;
      ASSERT_EQ(dict.AddDesc(sealed, flags, 0, nullptr), 0);
      if (withLink) {
        // An on-demand description and a class with a reference member.
        auto* od = new ZrMetaOnDemand(&dict, nullptr, ZrNoSurrTuple);
        od->SetName(ZrString("PersonOnDemand"));
        od->SetLinkName(ZrString("Person"));
        flags = 0;
        linkResult = dict.AddDesc(od, flags, 0, nullptr);
        // A set of references to Person.
        auto* friends = new ZrMetaOnDemandSet(&dict, nullptr, ZrNoSurrTuple);
        friends->SetName(ZrString("PersonOnDemandLSet"));
        friends->SetLinkName(ZrString("PersonOnDemand"));
        friends->SetSetType(ZrSET_L);
        friends->SetItemAccessMethod(ZrACCESS_ONDEMAND);
        flags = 0;
        if (linkResult == 0) linkResult = dict.AddDesc(friends, flags, 0, nullptr);
        auto* desc = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
        desc->SetName(ZrString("Link"));
        desc->AppendMember(Linked<ZrOnDemandMember>(&dict, "friend", "PersonOnDemand"));
        desc->AppendMember(Linked<ZrContainerMember>(&dict, "friends", "PersonOnDemandLSet"));
        flags = 0;
        if (linkResult == 0) linkResult = dict.AddDesc(desc, flags, 0, nullptr);
        // A persistent class under the name of a collection of objects, and
        // a class with a reference to one.
        flags = 0;
        if (linkResult == 0)
          linkResult = dict.AddDesc(Describe(&dict, "ZrListOfObject", {{"n", kZrTypeLong}}), flags, 0, nullptr);
        auto* listOd = new ZrMetaOnDemand(&dict, nullptr, ZrNoSurrTuple);
        listOd->SetName(ZrString("ListOnDemand"));
        listOd->SetLinkName(ZrString("ZrListOfObject"));
        flags = 0;
        if (linkResult == 0) linkResult = dict.AddDesc(listOd, flags, 0, nullptr);
        auto* rack = new ZrMetaPersClass(&dict, nullptr, ZrNoSurrTuple);
        rack->SetName(ZrString("Rack"));
        rack->AppendMember(Linked<ZrOnDemandMember>(&dict, "list", "ListOnDemand"));
        flags = 0;
        if (linkResult == 0) linkResult = dict.AddDesc(rack, flags, 0, nullptr);
      }
      int r = dict.Link();
      if (r == 0) r = dict.EndModify();
      if (withLink && linkResult == 0) linkResult = r;
      if (withLink && linkResult != 0) {
        dict.Close();
        zrjbind::ReleaseRuntime();
        return;
      }
      ASSERT_EQ(r, 0);
      ZrBase base;
      ASSERT_EQ(base.Connect(ZrString("LOCAL")), 0);
      ASSERT_EQ(base.Create(ZrString(dbName.c_str()), ZrString(""), &dict, nullptr), 0);
      ASSERT_EQ(base.Close(), 0);
      ASSERT_EQ(dict.Close(), 0);
    }
    {
      // The aliases in the dictionary opened again.
      ZrClassDict dict;
      ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
      aliasResult = dict.Open(ZrString(dictName.c_str()), 4, nullptr, 0);
      if (aliasResult == 0)
        aliasResult = dict.RegisterAliasClassName(ZrString("Person"), ZrString("ZrJava"), ZrString(kPerson));
      if (aliasResult == 0)
        aliasResult = dict.RegisterAliasClassName(ZrString("Trio"), ZrString("ZrJava"), ZrString(kTrio));
      dict.Close();
    }
    zrjbind::ReleaseRuntime();
  }

  // Opens the database with a begun transaction, for reading and writing
  // (mode 2) or for reading only (mode 1).
  void OpenWithTransaction(jint mode = 2) {
    db = Java_com_zarn_rt_backend_zarn_DatabaseMethods__1open(env, nullptr, J(env, "LOCAL"), J(env, dbName), mode, 0,
                                                             nullptr, nullptr, nullptr, 0, nullptr, 0);
    ASSERT_NE(db, 0) << Take(env).message;
    tx = Java_com_zarn_rt_backend_zarn_TransactionMethods__1construct(env, nullptr, db, 0, nullptr, -1, -1, JNI_FALSE,
                                                                      JNI_TRUE, JNI_FALSE, JNI_FALSE, nullptr, 0,
                                                                      nullptr, 0, JNI_FALSE, JNI_FALSE);
    ASSERT_NE(tx, 0) << Take(env).message;
    Java_com_zarn_rt_backend_zarn_TransactionMethods__1begin(env, nullptr, tx);
    ASSERT_FALSE(Take(env).any);
  }

  // Closes the writer (which stores its object) without an exception, lets
  // it go, and commits and closes the database.
  void StoreAndCommit(jint writer) {
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, writer);
    const Thrown t = Take(env);
    ASSERT_FALSE(t.any) << t.message;
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, writer);
    CommitAndClose();
  }

  // The number of elements of a set handle, or the code its use threw.
  jint ElementsOf(jint set) {
    const jint n = Java_com_zarn_rt_backend_zarn_CollectionMethods__1getNumElem(env, nullptr, tx, set);
    const Thrown t = Take(env);
    return t.any ? t.code : n;
  }

  // The Link class of the database opened with a begun transaction.
  ZrMetaClass* OpenedLink() {
    OpenWithTransaction();
    return Desc("Link");
  }

  // The reader's or writer's slots of Link: its reference and its set.
  const std::vector<std::pair<int, const char*>> linkSlots = {{40, nullptr}, {0x128, kPerson}};

  // A writer opened for the insert of a Link `id` with its reference and one
  // Person element in its set: the set's handle (0 on a failure).
  jint LinkWithOneElement(ZrMetaClass* link, const ZrObjId& id, jint& writer) {
    writer = PreparedTable(link, true, linkSlots);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(
        env, nullptr, static_cast<jint>(id.base), static_cast<jint>(id.low), id.high, JavaClassOf("Link"), db, tx,
        writer);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeReference(env, nullptr, 0, 0, 0, 0, writer, 0);
    const jint set = Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1getCollection(env, nullptr, writer);
    Java_com_zarn_rt_backend_zarn_CollectionMethods__1writeElement(env, nullptr, tx, 0, 77, 0, JavaClassOf("Person"),
                                                                   set);
    return Take(env).any ? 0 : set;
  }

  // The order matters: the transaction is committed, then destroyed, and only then is its database
  // closed. The checks are EXPECT, so a failed commit is reported and the handles are still given
  // back.
  void CommitAndClose() {
    Java_com_zarn_rt_backend_zarn_TransactionMethods__1commit(env, nullptr, tx);
    Thrown t = Take(env);
    EXPECT_FALSE(t.any) << t.message;
    Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(env, nullptr, tx);
    Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
    EXPECT_FALSE(Take(env).any);
  }

  // Opens the database with a begun transaction and makes a storage blob
  // in it, with the 100 bytes of `data` (made here) written.
  jint OpenWithWrittenStorageBlob(jbyteArray& data) {
    OpenWithTransaction();
    const jint storage = Java_com_zarn_rt_backend_zarn_BlobMethods__1construct(env, nullptr, tx, db, JNI_TRUE);
    EXPECT_NE(storage, 0) << Take(env).message;
    data = env->NewByteArray(100);
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1write(env, nullptr, tx, storage, 0, data), 100);
    return storage;
  }

  // Skips when the kernel refused the Java aliases.
  bool AliasesRefused() const { return aliasResult != 0; }

  // A storage blob handle on the storage of `ref` in the open database.
  jint StorageByRef(const ZrRef& ref) {
    const jint handle = Java_com_zarn_rt_backend_zarn_BlobMethods__1getStorageById(
        env, nullptr, static_cast<jint>(ref.id.base), static_cast<jint>(ref.id.low), ref.id.high,
        static_cast<jint>(ref.classId.number), db, tx);
    const Thrown t = Take(env);
    EXPECT_NE(handle, 0) << t.message;
    return handle;
  }

  // Opens the database again and expects the storage of `ref` to hold
  // exactly `bytes`.
  void ExpectStorageHolds(const ZrRef& ref, const std::vector<jbyte>& bytes) {
    OpenWithTransaction();
    const jint storage = StorageByRef(ref);
    const auto size = static_cast<jint>(bytes.size());
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1getSize(env, nullptr, tx, storage), size);
    jbyteArray got = env->NewByteArray(size);
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1read(env, nullptr, tx, storage, 0, got), size);
    std::vector<jbyte> read(bytes.size());
    env->GetByteArrayRegion(got, 0, size, read.data());
    EXPECT_TRUE(read == bytes);
    Java_com_zarn_rt_backend_zarn_BlobMethods__1dispose(env, nullptr, tx, storage);
    CommitAndClose();
  }

  // A new object identifier of the database.
  ZrObjId NewId() {
    // Lookup turns the integer handle that Java would hold into the kernel object, and it is told
    // the kind it expects.
    ZrBase* base = zrjbind::Lookup<ZrBase>(db, zrjbind::HandleKind::Database);
    // The scope lasts to the end of the function, so the UnAssign below still runs inside it.
    zrjbind::TransactionScope scope(zrjbind::Lookup<ZrTransaction>(tx, zrjbind::HandleKind::Transaction));
    ZrObject object;
    EXPECT_EQ(object.Assign(base, nullptr), 0);
    // Copied out before UnAssign. Nothing is stored here: the identifier is only reserved for a
    // writer that opens it later with _openForInsert.
    const ZrObjId id = object.GetObjectId();
    object.UnAssign();
    return id;
  }

  // The class's description in the open database's dictionary.
  // A writer's or reader's slot table over `cls` with one slot for each
  // (Java type code, element type) prepared in order.
  jint PreparedTable(ZrMetaClass* cls, bool writer, const std::vector<std::pair<int, const char*>>& slots) {
    const jint t = zrjbind::IssueHandle(
        new zrjbind::MemberSlotTable(cls, zrjbind::Lookup<ZrBase>(db, zrjbind::HandleKind::Database),
                                     static_cast<jint>(slots.size()), false),
        zrjbind::HandleKind::SlotTable);
    for (const auto& slot : slots) {
      (writer ? Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember
              : Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1prepareMember)(
          env, nullptr, J(env, "m"), slot.first, 0, slot.second != nullptr ? J(env, slot.second) : nullptr, t);
      const Thrown thrown = Take(env);
      EXPECT_FALSE(thrown.any) << slot.first << ": " << thrown.message;
    }
    return t;
  }

  // A writer of the class opened for the insert of a new object, and a
  // reader of the same slots attached to that object; their tables too.
  void WriterAndReader(ZrMetaClass* cls, const char* name, const std::vector<std::pair<int, const char*>>& slots,
                       jint& writer, jint& reader, zrjbind::MemberSlotTable*& w, zrjbind::MemberSlotTable*& r) {
    writer = PreparedTable(cls, true, slots);
    reader = PreparedTable(cls, false, slots);
    const ZrObjId id = NewId();
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(id.base),
                                                                      static_cast<jint>(id.low), id.high,
                                                                      JavaClassOf(name), db, tx, writer);
    ASSERT_FALSE(Take(env).any);
    w = zrjbind::Lookup<zrjbind::MemberSlotTable>(writer, zrjbind::HandleKind::SlotTable);
    r = zrjbind::Lookup<zrjbind::MemberSlotTable>(reader, zrjbind::HandleKind::SlotTable);
    ASSERT_TRUE(w != nullptr && r != nullptr && w->object != nullptr);
    r->AttachObject(w->object, false);
  }

  // The Java class identifier of the named class (number in the low 16
  // bits, version in the high 16), 0 without a description.
  jint JavaClassOf(const char* name) {
    ZrMetaClass* cls = Desc(name);
    if (cls == nullptr) return 0;
    const ZrClassId& id = cls->GetClassId();
    return static_cast<jint>((static_cast<uint32_t>(id.version) << 16) | id.number);
  }

  // The class's description in the open database's dictionary.
  ZrMetaClass* Desc(const char* name) {
    ZrBase* base = zrjbind::Lookup<ZrBase>(db, zrjbind::HandleKind::Database);
    ZrMetaTypeHandle* handle = nullptr;
    // Two failures give null: a negative result, and a result that is not negative but leaves the
    // handle empty.
    if (base->GetDictionary()->GetClassDesc(handle, ZrString(name)) < 0 || handle == nullptr) return nullptr;
    int error = 0;
    ZrMetaType* desc = handle->GetClassPtr(error, 3);
    // The pointer belongs to the dictionary of the database that is open now. After CommitAndClose
    // and a new OpenWithTransaction, the description has to be fetched again, as the test of the
    // narrow members does.
    return desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr;
  }

  // With the aliases refused by the kernel, the table that _beginPrepare
  // makes for the class is made here from its dictionary name.
  jint Begin(bool writer, jint slots) {
    // The table made here is issued as a SlotTable handle like the one from _beginPrepare, so the
    // later prepare, write, read and cleanup calls need not know which way was taken.
    if (AliasesRefused())
      return zrjbind::IssueHandle(new zrjbind::MemberSlotTable(Desc("Person"), zrjbind::Lookup<ZrBase>(db, zrjbind::HandleKind::Database), slots, false),
                                  zrjbind::HandleKind::SlotTable);
    return writer ? Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1beginPrepare(env, nullptr, J(env, kPerson),
                                                                                    J(env, "ZrJava"), slots, db)
                  : Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1beginPrepare(env, nullptr, J(env, kPerson),
                                                                                    J(env, "ZrJava"), slots, db);
  }

  // Returns Person's class id as one integer, from the alias when there is one and otherwise from
  // the description. Both ways have to give the same packing, because the result goes to the same
  // open calls.
  jint PersonClass() {
    if (AliasesRefused()) {
      const ZrClassId& id = Desc("Person")->GetClassId();
      // The version takes the upper 16 bits and the number the lower 16: version 1 and number 300
      // give 0x0001012C, which is 65836. The cast to uint32_t keeps the shift out of signed
      // arithmetic.
      return static_cast<jint>((static_cast<uint32_t>(id.version) << 16) | id.number);
    }
    const jint id = Java_com_zarn_rt_backend_zarn_ClassManagerMethods__1loadClassInfoByName(env, nullptr, J(env, kPerson),
                                                                                           J(env, "ZrJava"), db);
    Thrown t = Take(env);
    EXPECT_FALSE(t.any) << t.message;
    return id;
  }

  // A writer or reader of Person with every member prepared.
  jint PreparePerson(bool writer, jint slotCount = 9) {
    jint table = Begin(writer, slotCount);
    Thrown t = Take(env);
    EXPECT_NE(table, 0) << t.message;
    const struct {
      int code;
      const char* element;
    } codes[] = {{4, nullptr}, {7, nullptr}, {132, nullptr}, {11, nullptr}, {24, nullptr},
                 {0x107, "java.lang.String"}, {5, nullptr}, {4, nullptr}, {18, "java.lang.String"}};
    for (const auto& c : codes) {
      jstring element = c.element != nullptr ? J(env, c.element) : nullptr;
      if (writer)
        Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember(env, nullptr, J(env, "m"), c.code, 0, element, table);
      else
        Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1prepareMember(env, nullptr, J(env, "m"), c.code, 0, element, table);
      t = Take(env);
      EXPECT_FALSE(t.any) << c.code << ": " << t.message;
    }
    writer ? Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1endPrepare(env, nullptr, table)
           : Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1endPrepare(env, nullptr, table);
    return table;
  }

  void ReadBack();

  // Owns the test's directory. The paths below are strings of their own, and the read-back process
  // points them to another directory while this one stays unused.
  TempDir dir;
  // SetUp derives all three from the directory. They have to be changed together, since dictName
  // and dbName are not computed again from root.
  std::string root, dictName, dbName;
  JNIEnv* env = nullptr;
  // Integer handles as the Java side holds them, with 0 for none. Kernel calls need them resolved
  // through Lookup first.
  jint db = 0, tx = 0;
  // 0 lets Begin and PersonClass use the Java name; any other value sends them to the description
  // found by its dictionary name.
  int aliasResult = 0;
  // First error from adding or linking the reference member's classes; it stays 0 unless
  // CreateDatabase was called with true.
  int linkResult = 0;
};

jintArray Ints(JNIEnv* env, std::vector<jint> values) {
  jintArray a = env->NewIntArray(static_cast<jsize>(values.size()));
  env->SetIntArrayRegion(a, 0, static_cast<jsize>(values.size()), values.data());
  return a;
}

// A null array gives an empty vector, so a comparison with an empty list cannot tell null from an
// array of length 0.
std::vector<jint> Values(JNIEnv* env, jintArray a) {
  if (a == nullptr) return {};
  std::vector<jint> out(static_cast<size_t>(env->GetArrayLength(a)));
  env->GetIntArrayRegion(a, 0, static_cast<jsize>(out.size()), out.data());
  return out;
}

jobjectArray Strings(JNIEnv* env, std::vector<std::string> values) {
  jobjectArray a = env->NewObjectArray(static_cast<jsize>(values.size()), env->FindClass("java/lang/String"), nullptr);
  for (size_t i = 0; i < values.size(); ++i) env->SetObjectArrayElement(a, static_cast<jsize>(i), J(env, values[i]));
  return a;
}

// Null and a zero-length array both give an empty vector, so the checks for "no strings" accept
// either. A null element is passed to Text, and the property test expects it to appear as
// "<null>".
std::vector<std::string> StringValues(JNIEnv* env, jobjectArray a) {
  std::vector<std::string> out;
  if (a == nullptr) return out;
  for (jsize i = 0; i < env->GetArrayLength(a); ++i)
    out.push_back(Text(env, static_cast<jstring>(env->GetObjectArrayElement(a, i))));
  return out;
}

// The ids of the stored objects, passed to the second process.
std::string IdsFile(const std::string& root) { return root + "/ids"; }

// The variable that names the directory of the database to read back.
const char kReadBackRoot[] = "ZR_JBIND_READBACK_ROOT";

// Runs the read-back test in a fresh test program (a new process with a
// virtual machine of its own) over the database in `root`; true when it
// ran and passed.
bool ReadBackInAFreshProgram(const std::string& root) {
  // Has to spell the fixture and the test exactly. With a filter that matches nothing, gtest by
  // default runs no test and exits with 0, which would be taken for a pass below.
  std::string filter = "--gtest_filter=JbindObjects.DISABLED_ReadBackInAFreshProcess";
  // On Linux this path leads to the running program, so the child is the same test binary wherever
  // it was started from.
  char self[] = "/proc/self/exe";
  // The read-back test carries the DISABLED_ prefix so that an ordinary run passes over it;
  // without this flag the child would pass over it too.
  char also[] = "--gtest_also_run_disabled_tests";
  // posix_spawn needs a list that ends in a null pointer. The strings are arrays and not literals
  // because the list takes pointers to non-const char.
  char* argv[] = {self, filter.data(), also, nullptr};
  // The child inherits the variables through `environ`, so they are set before the spawn and
  // removed right after it. Without this one the child's test would skip itself, and a skipped
  // test also ends with exit code 0.
  setenv(kReadBackRoot, root.c_str(), 1);
  setenv("ZR_JBIND_ALONE", "1", 1);
  // Under ThreadSanitizer the virtual machine's own attach listener races
  // with its exit; that report of the machine's must not fail the child.
  const std::string suppressions = root + "/tsan.supp";
  std::ofstream(suppressions) << "race:listener_cleanup\n";
  const char* old = std::getenv("TSAN_OPTIONS");
  // The value is copied because the pointer from getenv may no longer be good once setenv has
  // changed the variable.
  const std::string saved = old != nullptr ? old : "";
  // The new option is added after the existing ones, separated by a space: "halt_on_error=1"
  // becomes "halt_on_error=1 suppressions=" followed by the file's path.
  setenv("TSAN_OPTIONS", (saved + " suppressions=" + suppressions).c_str(), 1);
  pid_t pid = 0;
  int status = -1;
  const bool started = posix_spawn(&pid, self, nullptr, nullptr, argv, environ) == 0;
  unsetenv("ZR_JBIND_ALONE");
  unsetenv(kReadBackRoot);
  // A variable that was set gets its old text back, and one that was absent is removed, so later
  // tests do not find an empty TSAN_OPTIONS.
  if (old != nullptr) {
    setenv("TSAN_OPTIONS", saved.c_str(), 1);
  } else {
    unsetenv("TSAN_OPTIONS");
  }
  // The tests run from left to right: the status is looked at only after waitpid has filled it in
  // for this child. A child ended by a signal fails WIFEXITED and counts as not passed, like one
  // with an exit code other than 0.
  return started && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// Two Person objects inserted member by member (one with values, one with
// the null forms) and committed; the database opened again reads them back,
// in this process and in a new Java process.
TEST_F(JbindObjects, InsertedObjectsReadBackFromTheReopenedDatabase) {
  CreateDatabase();
  OpenWithTransaction();
  const jint cls = PersonClass();
  ASSERT_NE(cls, 0);
  // One prepared table serves both objects. Opening the writer again starts it at the first slot,
  // so the second round needs no new preparation.
  const jint writer = PreparePerson(true);
  // One line for each object with the three words of its identifier. ReadBack reads them in the
  // same order, in this process and in the other.
  std::ofstream ids(IdsFile(root));
  for (int round = 0; round < 2; ++round) {
    const ZrObjId id = NewId();
    ids << id.base << ' ' << id.low << ' ' << id.high << '\n';
    // The identifier from NewId is passed as three separate words, with the packed class id after
    // them.
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(id.base),
                                                                      static_cast<jint>(id.low), id.high, cls, db, tx,
                                                                      writer);
    Thrown opened = Take(env);
    ASSERT_FALSE(opened.any) << opened.message;
    // The typed writes carry no member name. Each one goes to the slot at the counter and moves it
    // on, so the calls have to follow the stored order of the members exactly.
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeInt(env, nullptr, round == 0 ? 42 : -7, writer);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeString(env, nullptr, J(env, round == 0 ? "Ada Lovelace" : ""), writer);
    // The pair is the value and a null flag. {36, 0} stores 36; {5, 1} stores null, and the 5 is
    // lost: it reads back as {0, 1}.
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeIntWrappers(env, nullptr, Ints(env, round == 0 ? std::vector<jint>{36, 0} : std::vector<jint>{5, 1}), writer);
    if (round == 0) {
      // Out of range: refused with the class's name, the counter stays.
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeDate(env, nullptr, 32768, 1, 1, 0, 0, 0, writer);
      Thrown t = Take(env);
      EXPECT_EQ(t.message,
                "The year value 32768 for an instance of class Person is out of range. Allowed year values for "
                "ZrDate/ZrDateTime are -32768 <= year <= 32767");
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeDate(env, nullptr, 32767, 12, 10, 18, 30, 5, writer);
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeTime(env, nullptr, 7, 8, 9, writer);
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeStrings(env, nullptr, Strings(env, {"a", "bc", "def"}), 3, writer);
    } else {
      // The null forms: six zeros for the date, hour 99 for the time and a null array for the
      // strings. ReadBack expects the first two unchanged and the last as a list without entries.
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeDate(env, nullptr, 0, 0, 0, 0, 0, 0, writer);
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeTime(env, nullptr, 99, 0, 0, writer);
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeStrings(env, nullptr, nullptr, 0, writer);
    }
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeShort(env, nullptr, round == 0 ? -300 : 0, writer);
    // The member is a class id written through an int. In the packing used by PersonClass this
    // value is version 3 and number 0x123, which is 291.
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeInt(env, nullptr, 0x00030123, writer);
    // A blob is made in both rounds, but the second round passes handle 0 to _writeBlob instead.
    // That stores the null form, which reads back as a blob of size 0.
    jint blob = Java_com_zarn_rt_backend_zarn_BlobMethods__1construct(env, nullptr, tx, db, JNI_FALSE);
    jbyteArray bytes = env->NewByteArray(3);
    const jbyte three[3] = {1, 2, 3};
    env->SetByteArrayRegion(bytes, 0, 3, three);
    Java_com_zarn_rt_backend_zarn_BlobMethods__1write(env, nullptr, tx, blob, 0, bytes);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeBlob(env, nullptr, round == 0 ? blob : 0, writer);
    // Disposed of before the object is closed. ReadBack still finds a size of 3, so the writer
    // does not need the handle once _writeBlob has returned.
    Java_com_zarn_rt_backend_zarn_BlobMethods__1dispose(env, nullptr, tx, blob);
    // The tenth write fills serialized_refs_data, the slot that preparation added after "data".
    // Leaving it out would make the extra write below land in a valid slot.
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeStrings(env, nullptr, nullptr, 0, writer);
    Thrown t = Take(env);
    ASSERT_FALSE(t.any) << t.message;
    // One write more than prepared: refused, nothing touched.
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeInt(env, nullptr, 1, writer);
    EXPECT_EQ(Take(env).code, -2111);
    // The object is stored at _close, so errors of storing appear here and not at the single
    // writes.
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, writer);
    t = Take(env);
    ASSERT_FALSE(t.any) << t.message;
  }
  // Closing flushes the lines to the file, which both read-backs open by its name.
  ids.close();
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, writer);
  CommitAndClose();

  // The database opened again and the objects loaded from its files, in
  // this process and in a new one.
  ReadBack();
  // The second read-back runs in a separate process, so nothing that this one still has in memory
  // can stand in for the stored data.
  EXPECT_TRUE(ReadBackInAFreshProgram(root));
}

// The second process of the test above: its database is named by the
// environment; run only from there.
TEST_F(JbindObjects, DISABLED_ReadBackInAFreshProcess) {
  // Without the variable there is no database to read, so an ordinary run that includes disabled
  // tests skips this one.
  const char* stored = std::getenv(kReadBackRoot);
  if (stored == nullptr) GTEST_SKIP() << "run by InsertedObjectsReadBackFromTheReopenedDatabase";
  // SetUp has already pointed the paths to a new empty directory; they are turned to the directory
  // of the first process. CreateDatabase is not called, because the database exists there.
  root = stored;
  dictName = root + "/schema";
  dbName = root + "/db";
  ReadBack();
}

// The objects of the test above read back from the database opened again,
// the first also with no transaction current.
void JbindObjects::ReadBack() {
  OpenWithTransaction();
  if (HasFatalFailure()) return;
  const jint cls = PersonClass();
  const jint reader = PreparePerson(false);
  {
    // Transaction 0 reads with no transaction current.
    std::ifstream first(IdsFile(root));
    uint32_t base = 0, low = 0, high = 0;
    first >> base >> low >> high;
    Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1open(env, nullptr, static_cast<jint>(base),
                                                             static_cast<jint>(low), static_cast<jint>(high), cls, db,
                                                             0, 0, reader);
    Thrown t = Take(env);
    ASSERT_FALSE(t.any) << t.message;
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readInt(env, nullptr, reader), 42);
    Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1close(env, nullptr, reader, 0);
    t = Take(env);
    EXPECT_FALSE(t.any) << t.message;
  }
  std::ifstream ids(IdsFile(root));
  for (int round = 0; round < 2; ++round) {
    uint32_t base = 0, low = 0, high = 0;
    ids >> base >> low >> high;
    ZrTransaction* before = ZrBase::ZARN()->CurrentTransaction();
    // The result is 0 or the stored base word when it differs.
    Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1open(env, nullptr, static_cast<jint>(base), static_cast<jint>(low),
                                                             static_cast<jint>(high), cls, db, tx, 0, reader);
    Thrown t = Take(env);
    ASSERT_FALSE(t.any) << t.message;
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readInt(env, nullptr, reader), round == 0 ? 42 : -7);
    EXPECT_EQ(Text(env, Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readString(env, nullptr, reader)),
              round == 0 ? "Ada Lovelace" : "");
    EXPECT_EQ(Values(env, static_cast<jintArray>(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readIntWrappers(env, nullptr, reader))),
              (round == 0 ? std::vector<jint>{36, 0} : std::vector<jint>{0, 1}));
    jintArray date = env->NewIntArray(6);
    Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readDate(env, nullptr, reader, date);
    EXPECT_EQ(Values(env, date), (round == 0 ? std::vector<jint>{32767, 12, 10, 18, 30, 5} : std::vector<jint>{0, 0, 0, 0, 0, 0}));
    jintArray time = env->NewIntArray(3);
    Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readTime(env, nullptr, reader, time);
    EXPECT_EQ(Values(env, time), (round == 0 ? std::vector<jint>{7, 8, 9} : std::vector<jint>{99, 0, 0}));
    EXPECT_EQ(StringValues(env, static_cast<jobjectArray>(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readStrings(env, nullptr, reader))),
              (round == 0 ? std::vector<std::string>{"a", "bc", "def"} : std::vector<std::string>{}));
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readShort(env, nullptr, reader), round == 0 ? -300 : 0);
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readInt(env, nullptr, reader), 0x00030123);
    const jint blob = Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readBlob(env, nullptr, reader);
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1getSize(env, nullptr, tx, blob), round == 0 ? 3 : 0);
    Java_com_zarn_rt_backend_zarn_BlobMethods__1dispose(env, nullptr, tx, blob);
    EXPECT_EQ(StringValues(env, static_cast<jobjectArray>(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readStrings(env, nullptr, reader))),
              std::vector<std::string>{});
    t = Take(env);
    EXPECT_FALSE(t.any) << t.message;
    // A read past the prepared slots: refused before any memory is touched.
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readInt(env, nullptr, reader), 0);
    EXPECT_EQ(Take(env).code, -2111);
    EXPECT_EQ(ZrBase::ZARN()->CurrentTransaction(), zrjbind::Lookup<ZrTransaction>(tx, zrjbind::HandleKind::Transaction));
    Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1close(env, nullptr, reader, tx);
    EXPECT_EQ(ZrBase::ZARN()->CurrentTransaction(), before);
  }
  // A missing object: the reference form of the message, the previous
  // transaction current.
  ZrTransaction* before = ZrBase::ZARN()->CurrentTransaction();
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1open(env, nullptr, 1, 999999, 0, cls, db, tx, 0, reader), 0);
  Thrown t = Take(env);
  EXPECT_TRUE(t.code == -2201 || t.code == -2017) << t.code << " " << t.message;
  EXPECT_NE(t.message.find(" ZrRef:"), std::string::npos) << t.message;
  EXPECT_EQ(ZrBase::ZARN()->CurrentTransaction(), before);
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1cleanup(env, nullptr, reader);
  CommitAndClose();
}

// Preparation checks the Java type against the stored member: accepted and
// refused codes, one member past the class, a serialized field's extra
// slot, and a typed call on a full table.
TEST_F(JbindObjects, PreparationChecksJavaTypesAgainstStoredMembers) {
  CreateDatabase();
  OpenWithTransaction();
  // Codes for Person's members 0 to 5, then the case at member 6 or 7.
  const int prefix[] = {4, 7, 132, 11, 24, 0x107};
  // Only the last code of a case is judged by `expected`; the ones before it just lead to the
  // member in question.
  struct Case {
    const char* what;
    std::vector<int> codes;  // after the prefix
    int expected;            // code of the last call, 0 accepted
  } cases[] = {
      {"int over short", {4}, -2037},
      {"short over short", {5}, 0},
      {"int over ZrClassId", {5, 4}, 0},
      {"float over ZrClassId", {5, 8}, -2037},
      {"Integer wrapper over short", {132}, -2037},
      {"a reference over a short", {40}, -2037},
      {"a blob over the ZrBlob member", {5, 4, 12}, 0},
      {"a storage over the ZrBlob member", {5, 4, 26}, -2037},
  };
  for (const Case& c : cases) {
    // Each case starts on a fresh table, because accepted codes fill slots for good and would
    // shift the next case.
    const jint table = Begin(true, 9);
    for (int code : prefix) {
      // The element type is passed with each prefix code, also where the code is not an array.
      // Those calls are expected to succeed all the same.
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember(env, nullptr, J(env, "m"), code, 0,
                                                                        J(env, "java.lang.String"), table);
      ASSERT_FALSE(Take(env).any) << c.what;
    }
    Thrown t;
    for (int code : c.codes) {
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember(env, nullptr, J(env, "m"), code, 0, nullptr, table);
      // Overwritten on each pass, so after the loop it holds the outcome of the last code. An
      // earlier refusal would show in the counter check below.
      t = Take(env);
    }
    EXPECT_EQ(t.code, c.expected) << c.what << ": " << t.message;
    auto* slots = zrjbind::Lookup<zrjbind::MemberSlotTable>(table, zrjbind::HandleKind::SlotTable);
    // A refused member fills nothing.
    EXPECT_EQ(slots->counter, static_cast<int>(6 + c.codes.size()) - (c.expected != 0 ? 1 : 0)) << c.what;
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, table);
  }

  // A serialized field over data and serialized_refs_data: one slot more
  // than announced, every member of the class filled.
  jint table = PreparePerson(true);
  auto* slots = zrjbind::Lookup<zrjbind::MemberSlotTable>(table, zrjbind::HandleKind::SlotTable);
  // Nine slots were announced, and the serialized field added the tenth.
  EXPECT_EQ(slots->count, 10);
  EXPECT_EQ(slots->counter, 0);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, table);

  // One member more than the class has: -2111, nothing filled.
  table = Begin(true, 12);
  // Here 12 and 0x107 fill "data" and "serialized_refs_data" one by one, where the single code 18
  // fills both.
  for (int code : {4, 7, 132, 11, 24, 0x107, 5, 4, 12, 0x107}) {
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember(env, nullptr, J(env, "m"), code, 0,
                                                                      J(env, "java.lang.String"), table);
    ASSERT_FALSE(Take(env).any) << code;
  }
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember(env, nullptr, J(env, "m"), 4, 0, nullptr, table);
  EXPECT_EQ(Take(env).code, -2111);
  slots = zrjbind::Lookup<zrjbind::MemberSlotTable>(table, zrjbind::HandleKind::SlotTable);
  EXPECT_EQ(slots->counter, 10);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, table);

  // Every announced slot filled: the next preparation is refused.
  table = Begin(true, 1);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember(env, nullptr, J(env, "m"), 4, 0, nullptr, table);
  ASSERT_FALSE(Take(env).any);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember(env, nullptr, J(env, "m"), 7, 0, nullptr, table);
  EXPECT_EQ(Take(env).code, -2111);
  // A string array whose element type names another Java type: -2037.
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, table);
  // A new table, filled up to "at", so that the next preparation meets "tags", the set of strings.
  table = Begin(true, 9);
  for (int code : {4, 7, 132, 11, 24}) {
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember(env, nullptr, J(env, "m"), code, 0, nullptr, table);
    ASSERT_FALSE(Take(env).any);
  }
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember(env, nullptr, J(env, "m"), 0x104, 0, J(env, "int"), table);
  EXPECT_EQ(Take(env).code, -2037);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, table);
  // A handle of another kind is refused.
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember(env, nullptr, J(env, "m"), 4, 0, nullptr, db);
  EXPECT_TRUE(Take(env).any);
  CommitAndClose();
}

// Writes refused for their slot: a Java char above 0xFF over an 8-bit
// member is not cut, a storage handle into a ZrBlob member names
// "binaryType=ZrStorage", and a string read from a non-string slot.
TEST_F(JbindObjects, WritesOfTheWrongKindAreRefused) {
  CreateDatabase();
  OpenWithTransaction();
  const jint writer = PreparePerson(true);
  const ZrObjId id = NewId();
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(id.base),
                                                                    static_cast<jint>(id.low), id.high, PersonClass(),
                                                                    db, tx, writer);
  ASSERT_FALSE(Take(env).any);
  auto* slots = zrjbind::Lookup<zrjbind::MemberSlotTable>(writer, zrjbind::HandleKind::SlotTable);
  // Moves the counter by hand to slot 8, "data", so that the eight members before it need not be
  // written.
  slots->counter = 8;
  // JNI_TRUE asks for a storage instead of a memory blob, which is the wrong kind for a ZrBlob
  // member.
  const jint handle = Java_com_zarn_rt_backend_zarn_BlobMethods__1construct(env, nullptr, tx, db, JNI_TRUE);
  ASSERT_NE(handle, 0) << Take(env).message;
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeBlob(env, nullptr, handle, writer);
  Thrown t = Take(env);
  EXPECT_EQ(t.message,
            "Wrong type for backend implementation. Enter \"binaryType=ZrStorage\" in the "
            "[classes\\Person\\members\\data] section in your Korvex Java options file (see the Programmer's Guide).");
  Java_com_zarn_rt_backend_zarn_BlobMethods__1dispose(env, nullptr, tx, handle);
  // A string through the int slot.
  slots->counter = 0;
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeString(env, nullptr, J(env, "x"), writer);
  EXPECT_EQ(Take(env).code, -2037);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, writer);
  // Takes whatever _close may have thrown, without checking it, so that no exception is pending
  // for the calls that follow.
  Take(env);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, writer);
  // _close without a writer leaves no transaction current.
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, 0);
  EXPECT_EQ(ZrBase::ZARN()->CurrentTransaction(), nullptr);
  CommitAndClose();
}

// A typed call whose Java kind does not fit its slot's stored member (a
// date, a scalar, a wrapper pair, a blob or a boolean at a string, a set or
// a narrower member) is refused with -2037 and moves no byte of the object,
// so the members around it stay whole.
TEST_F(JbindObjects, TypedCallsOfAnotherKindLeaveTheObjectUntouched) {
  CreateDatabase();
  OpenWithTransaction();
  const jint writer = PreparePerson(true);
  const jint reader = PreparePerson(false);
  const ZrObjId id = NewId();
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(id.base),
                                                                    static_cast<jint>(id.low), id.high, PersonClass(),
                                                                    db, tx, writer);
  ASSERT_FALSE(Take(env).any);
  auto* w = zrjbind::Lookup<zrjbind::MemberSlotTable>(writer, zrjbind::HandleKind::SlotTable);
  auto* r = zrjbind::Lookup<zrjbind::MemberSlotTable>(reader, zrjbind::HandleKind::SlotTable);
  ASSERT_TRUE(w != nullptr && r != nullptr && w->object != nullptr);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeInt(env, nullptr, 7, writer);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeString(env, nullptr, J(env, "Ada"), writer);
  ASSERT_FALSE(Take(env).any);
  r->AttachObject(w->object, false);
  // The bytes of the image from the first member to the end of the blob.
  auto at = [&](const char* member) {
    void* address = nullptr;
    ZrMemberAccessor accessor(w->object, ZrString(member));
    EXPECT_GE(accessor._Get(address, 100), 0) << member;
    return static_cast<const unsigned char*>(address);
  };
  const unsigned char* first = at("n");
  const unsigned char* last = at("data") + sizeof(ZrBlob);
  ASSERT_TRUE(first != nullptr && last > first);
  const std::vector<unsigned char> before(first, last);
  const jint memory = Java_com_zarn_rt_backend_zarn_BlobMethods__1construct(env, nullptr, tx, db, JNI_FALSE);
  ASSERT_NE(memory, 0) << Take(env).message;
  jintArray pair = Ints(env, {5, 0});
  struct Case {
    const char* what;
    int slot;
    std::function<void()> call;
  } cases[] = {
      {"a date at the string", 1, [&] { Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeDate(env, nullptr, 2024, 5, 6, 7, 8, 9, writer); }},
      {"a date only at the string", 1, [&] { Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeDateOnly(env, nullptr, 2024, 5, 6, writer); }},
      {"a time at the set", 5, [&] { Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeTime(env, nullptr, 7, 8, 9, writer); }},
      {"an int at the string", 1, [&] { Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeInt(env, nullptr, -1, writer); }},
      {"a double at the set", 5, [&] { Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeDouble(env, nullptr, 1.5, writer); }},
      {"a long at the blob", 8, [&] { Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeLong(env, nullptr, -1, writer); }},
      {"a boolean at the string", 1, [&] { Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeBoolean(env, nullptr, JNI_TRUE, writer); }},
      {"an Integer pair at the 32-bit long", 0, [&] { Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeIntWrappers(env, nullptr, pair, writer); }},
      {"an Integer pair at the short", 6, [&] { Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeIntWrappers(env, nullptr, pair, writer); }},
      {"a memory blob at the string", 1, [&] { Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeBlob(env, nullptr, memory, writer); }},
      {"a date time at the time", 4, [&] { Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeDate(env, nullptr, 2024, 5, 6, 7, 8, 9, writer); }},
      {"a date read at the string", -1, [&] {
         r->counter = 1;
         Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readDate(env, nullptr, reader, Ints(env, {0, 0, 0, 0, 0, 0}));
       }},
      {"a blob read at the string", -1, [&] {
         r->counter = 1;
         EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readBlob(env, nullptr, reader), 0);
       }},
      {"a long read at the set", -1, [&] {
         r->counter = 5;
         EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readLong(env, nullptr, reader), 0);
       }},
      {"a Long pair read at the short", -1, [&] {
         r->counter = 6;
         EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readLongWrappers(env, nullptr, reader), nullptr);
       }},
  };
  for (const Case& c : cases) {
    if (c.slot >= 0) w->counter = c.slot;
    c.call();
    EXPECT_EQ(Take(env).code, -2037) << c.what;
    EXPECT_TRUE(std::vector<unsigned char>(first, last) == before) << c.what;
  }
  ZrMemberAccessor name(w->object, ZrString("name"));
  ZrString text;
  ASSERT_GE(name.Get(text), 0);
  EXPECT_STREQ(text.StrGet(), "Ada");
  r->AttachObject(nullptr, false);
  Java_com_zarn_rt_backend_zarn_BlobMethods__1dispose(env, nullptr, tx, memory);
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1cleanup(env, nullptr, reader);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, writer);
  Take(env);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, writer);
  CommitAndClose();
}

// A Java date written into an ODMG date, time or time stamp member is
// stored as that type at its own width: no byte after it changes (up to the
// next member, a short that keeps its value), the member holds the date's parts, and the date reads back
// (a date alone at midnight, a time alone on day zero, the null form as
// null).
TEST_F(JbindObjects, JavaDatesOverOdmgMembersKeepTheNextMember) {
  CreateDatabase();
  OpenWithTransaction();
  ZrMetaClass* stamped = Desc("Stamped");
  ASSERT_NE(stamped, nullptr);
  const std::vector<std::pair<int, const char*>> slots = {{11, nullptr}, {5, nullptr}, {11, nullptr},
                                                          {5, nullptr},  {11, nullptr}, {5, nullptr}};
  jint writer = 0, reader = 0;
  zrjbind::MemberSlotTable *w = nullptr, *r = nullptr;
  ASSERT_NO_FATAL_FAILURE(WriterAndReader(stamped, "Stamped", slots, writer, reader, w, r));
  auto at = [&](const char* member) {
    void* address = nullptr;
    ZrMemberAccessor accessor(w->object, ZrString(member));
    EXPECT_GE(accessor._Get(address, 100), 0) << member;
    return address;
  };
  const struct Case {
    const char* what;
    std::vector<jint> written;
    std::vector<jint> day, clock, stamp;  // read back from each member
  } cases[] = {
      {"a date and time", {2024, 5, 6, 7, 8, 9}, {2024, 5, 6, 0, 0, 0}, {0, 0, 0, 7, 8, 9}, {2024, 5, 6, 7, 8, 9}},
      {"the null form", {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const std::vector<jint>& v = c.written;
    // The bytes from each member's end to the next member marked, and the
    // shorts written first, so that a wider write over a date shows.
    const struct {
      const char* member;
      const char* next;
      size_t width;
    } spans[] = {{"day", "after_day", sizeof(d_Date)},
                 {"clock", "after_clock", sizeof(d_Time)},
                 {"stamp", "after_stamp", sizeof(d_Timestamp)}};
    for (const auto& span : spans)
      std::fill(static_cast<char*>(at(span.member)) + span.width, static_cast<char*>(at(span.next)), '\x5a');
    for (int slot : {1, 3, 5}) {
      w->counter = slot;
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeShort(env, nullptr, static_cast<jshort>(-(slot + 1) / 2), writer);
    }
    for (int slot : {0, 2, 4}) {
      w->counter = slot;
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeDate(env, nullptr, v[0], v[1], v[2], v[3], v[4], v[5],
                                                                    writer);
    }
    Thrown t = Take(env);
    ASSERT_FALSE(t.any) << c.what << ": " << t.message;
    for (const auto& span : spans) {
      const char* end = static_cast<const char*>(at(span.member)) + span.width;
      EXPECT_EQ(std::count(end, static_cast<const char*>(at(span.next)), '\x5a'),
                static_cast<const char*>(at(span.next)) - end)
          << c.what << ": " << span.member;
    }
    EXPECT_EQ(*static_cast<const int16_t*>(at("after_day")), -1) << c.what;
    EXPECT_EQ(*static_cast<const int16_t*>(at("after_clock")), -2) << c.what;
    EXPECT_EQ(*static_cast<const int16_t*>(at("after_stamp")), -3) << c.what;
    if (v[0] != 0) {
      const auto* day = static_cast<const d_Date*>(at("day"));
      EXPECT_EQ(std::vector<int>({day->year, day->month, day->day}), std::vector<int>({2024, 5, 6})) << c.what;
      const auto* clock = static_cast<const d_Time*>(at("clock"));
      EXPECT_EQ(std::vector<int>({clock->ClockHour(), clock->ClockMinute(), clock->second, clock->hundredths}),
                std::vector<int>({7, 8, 9, 0}))
          << c.what;
      const auto* stamp = static_cast<const d_Timestamp*>(at("stamp"));
      EXPECT_EQ(std::vector<int>({stamp->date.year, stamp->date.month, stamp->date.day, stamp->time.ClockHour(),
                                  stamp->time.ClockMinute(), stamp->time.second}),
                std::vector<int>({2024, 5, 6, 7, 8, 9}))
          << c.what;
    }
    r->counter = 0;
    std::vector<std::vector<jint>> read;
    for (int member = 0; member < 3; ++member) {
      jintArray date = Ints(env, {-5, -5, -5, -5, -5, -5});
      Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readDate(env, nullptr, reader, date);
      read.push_back(Values(env, date));
      Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readShort(env, nullptr, reader);
    }
    t = Take(env);
    ASSERT_FALSE(t.any) << c.what << ": " << t.message;
    EXPECT_EQ(read, (std::vector<std::vector<jint>>{c.day, c.clock, c.stamp})) << c.what;
  }
  r->AttachObject(nullptr, false);
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1cleanup(env, nullptr, reader);
  ASSERT_NO_FATAL_FAILURE(StoreAndCommit(writer));
}

// Java dates, dates only and times written into sets of ODMG dates, times
// and time stamps are stored as elements of that type, and read back as the
// single members are: a date alone at midnight, a time alone on day zero,
// the null form as null.
TEST_F(JbindObjects, JavaDateArraysOverOdmgSetsMoveElementsOfTheirOwnType) {
  CreateDatabase();
  OpenWithTransaction();
  ZrMetaClass* cls = Desc("StampedSets");
  ASSERT_NE(cls, nullptr);
  const std::vector<std::pair<int, const char*>> slots = {
      {0x10B, "java.util.Date"}, {0x10B, "java.util.Date"}, {0x10B, "java.util.Date"}};
  jint writer = 0, reader = 0;
  zrjbind::MemberSlotTable *w = nullptr, *r = nullptr;
  ASSERT_NO_FATAL_FAILURE(WriterAndReader(cls, "StampedSets", slots, writer, reader, w, r));
  // The parts of the first element of a member's set, and its size.
  auto stored = [&](const char* member, uint32_t& count) {
    ZrMemberAccessor accessor(w->object, ZrString(member));
    ZrSet* set = nullptr;
    EXPECT_GE(accessor.Get(set), 0) << member;
    count = set != nullptr ? set->GetNum() : 0;
    const void* first = count != 0 ? set->Element(0) : nullptr;
    if (first == nullptr) return std::vector<int>();
    if (std::strcmp(member, "days") == 0) {
      const auto* d = static_cast<const d_Date*>(first);
      return std::vector<int>({d->year, d->month, d->day});
    }
    if (std::strcmp(member, "clocks") == 0) {
      const auto* t = static_cast<const d_Time*>(first);
      return std::vector<int>({t->ClockHour(), t->ClockMinute(), t->second});
    }
    const auto* s = static_cast<const d_Timestamp*>(first);
    return std::vector<int>({s->date.year, s->date.month, s->date.day, s->time.ClockHour(), s->time.ClockMinute(),
                             s->time.second});
  };
  using Write = void (*)(JNIEnv*, jclass, jintArray, jint);
  using Read = jintArray (*)(JNIEnv*, jclass, jint);
  const Write dates = Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeDates;
  const Read readDates = Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readDates;
  const struct Case {
    const char* what;
    int slot;
    const char* member;
    Write write;
    Read read;
    std::vector<jint> written, read_back;
    std::vector<int> first;  // the parts of the first stored element
  } cases[] = {
      {"dates into d_Date", 0, "days", dates, readDates, {2024, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0},
       {2024, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {2024, 5, 6}},
      {"dates into d_Time", 1, "clocks", dates, readDates, {2024, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0},
       {0, 0, 0, 7, 8, 9, 0, 0, 0, 0, 0, 0}, {7, 8, 9}},
      {"dates into d_Timestamp", 2, "stamps", dates, readDates, {2024, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0},
       {2024, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0}, {2024, 5, 6, 7, 8, 9}},
      {"dates only into d_Date", 0, "days", Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeDatesOnly,
       Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readDatesOnly, {2023, 12, 31, 0, 0, 0},
       {2023, 12, 31, 0, 0, 0}, {2023, 12, 31}},
      {"times into d_Time", 1, "clocks", Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeTimes,
       Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readTimes, {23, 59, 58, 99, 0, 0}, {23, 59, 58, 99, 0, 0},
       {23, 59, 58}},
  };
  for (const Case& c : cases) {
    w->counter = c.slot;
    c.write(env, nullptr, Ints(env, c.written), writer);
    Thrown t = Take(env);
    ASSERT_FALSE(t.any) << c.what << ": " << t.message;
    uint32_t count = 0;
    EXPECT_EQ(stored(c.member, count), c.first) << c.what;
    EXPECT_EQ(count, 2u) << c.what;
    r->counter = c.slot;
    jintArray got = c.read(env, nullptr, reader);
    t = Take(env);
    ASSERT_FALSE(t.any) << c.what << ": " << t.message;
    ASSERT_NE(got, nullptr) << c.what;
    EXPECT_EQ(Values(env, got), c.read_back) << c.what;
  }
  r->AttachObject(nullptr, false);
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1cleanup(env, nullptr, reader);
  ASSERT_NO_FATAL_FAILURE(StoreAndCommit(writer));
}

// A Java string into an 8-bit string member gives the text that the
// 16-bit conversion and the member's code set give: ASCII, Latin-1, units
// above 0xFF, a text cut at its first zero unit, the empty and null forms.
TEST_F(JbindObjects, JavaStringsIntoAnEightBitMemberMatchTheWideConversion) {
  CreateDatabase();
  OpenWithTransaction();
  const jint writer = PreparePerson(true);
  auto* slots = zrjbind::Lookup<zrjbind::MemberSlotTable>(writer, zrjbind::HandleKind::SlotTable);
  ASSERT_NE(slots, nullptr);
  zrjbind::JavaMemberAccessor* name = slots->slots[1].get();  // "name", a ZrString member
  const std::vector<std::u16string> texts = {u"Ada Lovelace", u"caf\u00e9 \u00ff", u"a\u20acb\u0100x",
                                             std::u16string(u"ab\0cd", 5), u"\u00a0", std::u16string(300, u'q'),
                                             // the edges of the plain ASCII range and a zero unit first or last
                                             u"\u0001 \u007f", u"x\u0080", std::u16string(u"abc\0", 4),
                                             std::u16string(u"\0ab", 3)};
  for (const std::u16string& text : texts) {
    jstring java = env->NewString(reinterpret_cast<const jchar*>(text.data()), static_cast<jsize>(text.size()));
    ZrString got, expected;
    EXPECT_EQ(name->FromJava(env, java, got), 1);
    ASSERT_EQ(zrjbind::JavaStringToUnicode(env, java, expected), 1);
    expected.SetCodeSet(got.GetCodeSet());
    EXPECT_EQ(got.GetCodeSet(), 1);
    EXPECT_EQ(got.GetLanguage(), expected.GetLanguage());
    ASSERT_EQ(got.Len(), expected.Len()) << text.size();
    EXPECT_EQ(std::string(got.StrGet(), got.Len()), std::string(expected.StrGet(), expected.Len()));
    env->DeleteLocalRef(java);
  }
  for (jstring java : {static_cast<jstring>(nullptr), env->NewString(nullptr, 0)}) {
    ZrString got, expected;
    name->FromJava(env, java, got);
    zrjbind::JavaStringToUnicode(env, java, expected);
    EXPECT_EQ(got.GetLanguage(), expected.GetLanguage());
    EXPECT_EQ(got.Len(), expected.Len());
  }
  EXPECT_FALSE(Take(env).any);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, writer);
  CommitAndClose();
}

// The class manager's view of the dictionary.
TEST_F(JbindObjects, ClassManagerReportsMembersAndMapsNames) {
  CreateDatabase();
  OpenWithTransaction();
  auto classId = [&](const char* name) {
    const ZrClassId& id = Desc(name)->GetClassId();
    return static_cast<jint>((static_cast<uint32_t>(id.version) << 16) | id.number);
  };
  // Three members, one of them "serialized_refs_x": two reported in order.
  EXPECT_EQ(StringValues(env, Java_com_zarn_rt_backend_zarn_ClassManagerMethods__1getFieldNames(env, nullptr, classId("Trio"), db)),
            (std::vector<std::string>{"a", "b"}));
  jobjectArray names = env->NewObjectArray(2, env->FindClass("java/lang/String"), nullptr);
  jobjectArray types = env->NewObjectArray(2, env->FindClass("java/lang/String"), nullptr);
  jobjectArray third = env->NewObjectArray(2, env->FindClass("java/lang/String"), nullptr);
  jintArray flags = env->NewIntArray(2);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ClassManagerMethods__1getFields(env, nullptr, classId("Trio"), db, names, 0,
                                                                         types, 0, third, 0, flags),
            2);
  EXPECT_EQ(StringValues(env, types), (std::vector<std::string>{"int", "java.lang.String"}));
  const jint personId = classId("Person");
  jintArray shortFlags = env->NewIntArray(8);
  jobjectArray nine[3];
  for (auto& a : nine) a = env->NewObjectArray(9, env->FindClass("java/lang/String"), nullptr);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ClassManagerMethods__1getFields(env, nullptr, personId, db, nine[0], 0,
                                                                         nine[1], 0, nine[2], 0, shortFlags),
            0);
  EXPECT_EQ(Take(env).message, "incorrect usage");
  jintArray nineFlags = env->NewIntArray(9);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ClassManagerMethods__1getFields(env, nullptr, personId, db, nine[0], 0,
                                                                         nine[1], 0, nine[2], 0, nineFlags),
            9);
  EXPECT_EQ(StringValues(env, nine[1]),
            (std::vector<std::string>{"int", "java.lang.String", "unknown/unmappable base type", "java.util.Date",
                                      "com.zarn.jdo.Time", "java.lang.String[]", "short", "unknown/unmappable base type",
                                      "com.zarn.odmg.Blob"}));
  EXPECT_EQ(Values(env, nineFlags)[5], 256);
  // Missing descriptions and names.
  Java_com_zarn_rt_backend_zarn_ClassManagerMethods__1getFieldNames(env, nullptr, 999, db);
  EXPECT_EQ(Take(env).message, "no class description available for id 999");
  EXPECT_EQ(Text(env, Java_com_zarn_rt_backend_zarn_ClassManagerMethods__1loadClassDictNameByName(
                          env, nullptr, J(env, "java.lang.Object"), J(env, "ZrJava"), db)),
            "ZrObject");
  EXPECT_FALSE(Take(env).any);
  Java_com_zarn_rt_backend_zarn_ClassManagerMethods__1loadClassDictNameByName(env, nullptr, J(env, "no.Such"),
                                                                              J(env, "ZrJava"), db);
  EXPECT_EQ(Take(env).message, "Could not find Korvex class name for no.Such");
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1beginPrepare(env, nullptr, J(env, "no.Such"), J(env, "ZrJava"), 3, db);
  EXPECT_EQ(Take(env).message, "Could not find Korvex class name for no.Such");
  // Properties: the extent and an unknown name.
  jobjectArray properties = Strings(env, {"hasExtent", "colour"});
  jobjectArray values = Strings(env, {"x", "y"});
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ClassManagerMethods__1getClassProperties(env, nullptr, personId, db,
                                                                                  properties, 0, values),
            9);
  const std::vector<std::string> got = StringValues(env, values);
  EXPECT_EQ(got, (std::vector<std::string>{"true", "<null>"}));
  // A property name that cannot be converted ends the call with its
  // exception: the names before it are not looked at.
  properties = Strings(env, {"hasExtent", std::string(32767, 'p')});
  values = Strings(env, {"x", "y"});
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ClassManagerMethods__1getClassProperties(env, nullptr, personId, db,
                                                                                  properties, 0, values),
            0);
  EXPECT_EQ(Take(env).message, "Korvex can only handle strings with length less than 32767 characters !!");
  EXPECT_EQ(StringValues(env, values), (std::vector<std::string>{"x", "<null>"}));
  CommitAndClose();
}

// An extent watch names its class by the Java name and the alias kind, as
// the extent itself does: the Java alias of Person is watched and the
// watch removed again; a Java name without a class is refused with the
// class manager's text.
TEST_F(JbindObjects, AnExtentWatchFindsItsClassByTheJavaAlias) {
  CreateDatabase();
  if (AliasesRefused()) GTEST_SKIP() << "the kernel refused the Java aliases: " << aliasResult;
  OpenWithTransaction();
  jclass recorder = env->FindClass("com/zarn/rt/backend/zarn/RecordingCallbacks");
  ASSERT_NE(recorder, nullptr);
  jobject callback = env->NewObject(recorder, env->GetMethodID(recorder, "<init>", "(Ljava/lang/String;)V"), J(env, "u"));
  const jint watch = Java_com_zarn_rt_backend_zarn_EventManagerMethods__1watchExtent(env, nullptr, callback, 1,
                                                                                     J(env, kPerson), J(env, "ZrJava"), db);
  Thrown t = Take(env);
  ASSERT_NE(watch, 0) << t.message;
  EXPECT_FALSE(t.any) << t.message;
  Java_com_zarn_rt_backend_zarn_EventManagerMethods__1unwatch(env, nullptr, watch);
  t = Take(env);
  EXPECT_FALSE(t.any) << t.message;
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_EventManagerMethods__1watchExtent(env, nullptr, callback, 1,
                                                                            J(env, "com.example.Nobody"),
                                                                            J(env, "ZrJava"), db),
            0);
  EXPECT_EQ(Take(env).message, "Could not find Korvex class name for com.example.Nobody");
  CommitAndClose();
}

// The members of a class with a reference and a set of references: both
// are typed by the referenced class's Java name, the set as an array.
TEST_F(JbindObjects, ReferenceCollectionsAreTypedByTheReferencedClass) {
  CreateDatabase(true);
  if (linkResult != 0) GTEST_SKIP() << "the kernel refused the reference descriptions: " << linkResult;
  if (AliasesRefused()) GTEST_SKIP() << "the kernel refused the Java aliases: " << aliasResult;
  OpenWithTransaction();
  const jint link = JavaClassOf("Link");
  jobjectArray names = env->NewObjectArray(2, env->FindClass("java/lang/String"), nullptr);
  jobjectArray types = env->NewObjectArray(2, env->FindClass("java/lang/String"), nullptr);
  jobjectArray third = env->NewObjectArray(2, env->FindClass("java/lang/String"), nullptr);
  jintArray flags = env->NewIntArray(2);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ClassManagerMethods__1getFields(env, nullptr, link, db, names, 0, types, 0,
                                                                         third, 0, flags),
            2);
  const Thrown t = Take(env);
  EXPECT_FALSE(t.any) << t.message;
  EXPECT_EQ(StringValues(env, names), (std::vector<std::string>{"friend", "friends"}));
  EXPECT_EQ(StringValues(env, types), (std::vector<std::string>{std::string(kPerson), std::string(kPerson) + "[]"}));
  EXPECT_EQ(Values(env, flags), (std::vector<jint>{0, 256}));
  CommitAndClose();
}

// A Java long[] over a set of seals moves each seal in the Java form of a
// seal, as the seal member does (the 48-bit value), both ways: the values
// written come back whole in a later session.
TEST_F(JbindObjects, ALongArrayOverASetOfSealsMovesTheSealValues) {
  CreateDatabase();
  OpenWithTransaction();
  ZrMetaClass* sealed = Desc("Sealed");
  ASSERT_NE(sealed, nullptr);
  const jint cls = JavaClassOf("Sealed");
  auto table = [&](bool writer) { return PreparedTable(sealed, writer, {{0x106, "long"}}); };
  const std::vector<jlong> values = {5, 0x123456789ABLL, 0xFFFFFFFFFFFFLL};
  const ZrObjId id = NewId();
  const jint writer = table(true);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(id.base),
                                                                    static_cast<jint>(id.low), id.high, cls, db, tx,
                                                                    writer);
  jlongArray given = env->NewLongArray(3);
  env->SetLongArrayRegion(given, 0, 3, values.data());
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeLongs(env, nullptr, given, writer);
  ASSERT_NO_FATAL_FAILURE(StoreAndCommit(writer));
  Thrown t;

  OpenWithTransaction();
  sealed = Desc("Sealed");
  const jint reader = table(false);
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1open(env, nullptr, static_cast<jint>(id.base),
                                                           static_cast<jint>(id.low), id.high, cls, db, tx, 0, reader);
  t = Take(env);
  ASSERT_FALSE(t.any) << t.message;
  auto* got = static_cast<jlongArray>(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readLongs(env, nullptr, reader));
  t = Take(env);
  ASSERT_FALSE(t.any) << t.message;
  ASSERT_NE(got, nullptr);
  std::vector<jlong> read(static_cast<size_t>(env->GetArrayLength(got)));
  env->GetLongArrayRegion(got, 0, static_cast<jsize>(read.size()), read.data());
  EXPECT_EQ(read, values);
  {
    // The stored seals are those of the values.
    zrjbind::TransactionScope scope(zrjbind::Lookup<ZrTransaction>(tx, zrjbind::HandleKind::Transaction));
    auto* slots = zrjbind::Lookup<zrjbind::MemberSlotTable>(reader, zrjbind::HandleKind::SlotTable);
    ASSERT_TRUE(slots != nullptr && slots->object != nullptr);
    ZrMemberAccessor member(slots->object, ZrString("seals"));
    ZrSet* set = nullptr;
    ASSERT_GE(member.Get(set), 0);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->GetNum(), values.size());
    for (uint32_t i = 0; i < set->GetNum(); ++i) {
      ZrSeal expected;
      expected.ConvertFrom(zrjbind::JavaToInt64(values[i]));
      const auto* stored = static_cast<const ZrSeal*>(set->Element(i));
      ASSERT_NE(stored, nullptr);
      EXPECT_TRUE(*stored == expected) << i << ": " << stored->high << " " << stored->middle << " " << stored->low;
    }
  }
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1close(env, nullptr, reader, tx);
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1cleanup(env, nullptr, reader);
  CommitAndClose();
}

// An array call whose Java kind does not fit the set's elements (dates or
// times over a set of seals, numbers over a set of strings) is refused with
// -2037 and leaves the set as it was, instead of moving elements through a
// value too small for them.
TEST_F(JbindObjects, ArrayCallsOfAnotherKindLeaveTheSetAsItWas) {
  CreateDatabase();
  OpenWithTransaction();
  ZrMetaClass* sealed = Desc("Sealed");
  ZrMetaClass* person = Desc("Person");
  ASSERT_TRUE(sealed != nullptr && person != nullptr);
  const jint writer = PreparedTable(sealed, true, {{0x106, "long"}});
  const ZrObjId id = NewId();
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(id.base),
                                                                    static_cast<jint>(id.low), id.high,
                                                                    JavaClassOf("Sealed"), db, tx, writer);
  ASSERT_FALSE(Take(env).any);
  const std::vector<jlong> values = {5, 0x123456789ABLL, 0xFFFFFFFFFFFFLL};
  jlongArray given = env->NewLongArray(3);
  env->SetLongArrayRegion(given, 0, 3, values.data());
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeLongs(env, nullptr, given, writer);
  ASSERT_FALSE(Take(env).any);
  auto* w = zrjbind::Lookup<zrjbind::MemberSlotTable>(writer, zrjbind::HandleKind::SlotTable);
  ASSERT_TRUE(w != nullptr && w->object != nullptr);
  ZrSet* seals = nullptr;
  ASSERT_GE(ZrMemberAccessor(w->object, ZrString("seals")).Get(seals), 0);
  ASSERT_NE(seals, nullptr);
  // A writer of Person whose set of strings has an array accessor.
  const jint table = PreparePerson(true);
  const ZrObjId other = NewId();
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(other.base),
                                                                    static_cast<jint>(other.low), other.high,
                                                                    PersonClass(), db, tx, table);
  ASSERT_FALSE(Take(env).any);
  auto* strings = zrjbind::Lookup<zrjbind::MemberSlotTable>(table, zrjbind::HandleKind::SlotTable);
  ASSERT_TRUE(strings != nullptr && strings->object != nullptr);
  ZrObject* object = strings->object;
  strings->slots[5].reset(new zrjbind::JavaArrayAccessor(person, 5));
  strings->AttachObject(object, true);
  ZrSet* tags = nullptr;
  ASSERT_GE(ZrMemberAccessor(object, ZrString("tags")).Get(tags), 0);
  ASSERT_NE(tags, nullptr);
  ZrString tag("t");
  ASSERT_GE(tags->baseAppend(&tag), 0);

  struct Case {
    const char* what;
    ZrSet* set;
    uint32_t count;
    std::function<void()> call;
  } cases[] = {
      {"dates read from seals", seals, 3, [&] { EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readDates(env, nullptr, writer), nullptr); }},
      {"times read from seals", seals, 3, [&] { EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readTimes(env, nullptr, writer), nullptr); }},
      {"dates only read from seals", seals, 3, [&] { EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readDatesOnly(env, nullptr, writer), nullptr); }},
      {"dates written to seals", seals, 3, [&] { Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeDates(env, nullptr, Ints(env, {2024, 5, 6, 7, 8, 9}), writer); }},
      {"times written to seals", seals, 3, [&] { Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeTimes(env, nullptr, Ints(env, {7, 8, 9}), writer); }},
      {"ints read from strings", tags, 1, [&] { EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readInts(env, nullptr, table), nullptr); }},
      {"ints written to strings", tags, 1, [&] { Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeInts(env, nullptr, Ints(env, {1, 2}), table); }},
      {"Integer pairs written to strings", tags, 1, [&] { Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeIntWrappers(env, nullptr, Ints(env, {1, 0}), table); }},
  };
  for (const Case& c : cases) {
    w->counter = 0;
    strings->counter = 5;
    c.call();
    EXPECT_EQ(Take(env).code, -2037) << c.what;
    EXPECT_EQ(c.set->GetNum(), c.count) << c.what;
  }
  for (uint32_t i = 0; i < seals->GetNum(); ++i) {
    ZrSeal expected;
    expected.ConvertFrom(zrjbind::JavaToInt64(values[i]));
    EXPECT_TRUE(*static_cast<const ZrSeal*>(seals->Element(i)) == expected) << i;
  }
  EXPECT_STREQ(static_cast<const ZrString*>(tags->Element(0))->StrGet(), "t");
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, table);
  Take(env);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, table);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, writer);
  Take(env);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, writer);
  CommitAndClose();
}

// Memory blobs at offsets.
TEST_F(JbindObjects, MemoryBlobsReadAndGrowAtOffsets) {
  CreateDatabase();
  OpenWithTransaction();
  const jint blob = Java_com_zarn_rt_backend_zarn_BlobMethods__1construct(env, nullptr, tx, db, JNI_FALSE);
  jbyteArray ten = env->NewByteArray(10);
  const jbyte digits[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  env->SetByteArrayRegion(ten, 0, 10, digits);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1write(env, nullptr, tx, blob, 0, ten), 10);
  jbyteArray hundred = env->NewByteArray(100);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1read(env, nullptr, tx, blob, 10, hundred), -1);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1read(env, nullptr, tx, blob, 4, hundred), 6);
  jbyte first[6];
  env->GetByteArrayRegion(hundred, 0, 6, first);
  EXPECT_EQ(first[0], 4);
  EXPECT_EQ(first[5], 9);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1read(env, nullptr, tx, blob, 0, nullptr), 0);
  jbyteArray five = env->NewByteArray(5);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1write(env, nullptr, tx, blob, 20, five), 5);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1getSize(env, nullptr, tx, blob), 25);
  // A write that would end beyond the largest blob writes nothing.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1write(env, nullptr, tx, blob, INT32_MAX - 2, five), 0);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1getSize(env, nullptr, tx, blob), 25);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1write(env, nullptr, tx, blob, 0, nullptr), 0);
  const jint copy = Java_com_zarn_rt_backend_zarn_BlobMethods__1duplicate(env, nullptr, tx, blob);
  Java_com_zarn_rt_backend_zarn_BlobMethods__1setSize(env, nullptr, tx, blob, 3);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1getSize(env, nullptr, tx, copy), 25);
  // A cached handle survives _dispose until the flag is cleared.
  Java_com_zarn_rt_backend_zarn_BlobMethods__1setCached(env, nullptr, copy);
  Java_com_zarn_rt_backend_zarn_BlobMethods__1dispose(env, nullptr, tx, copy);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1getSize(env, nullptr, tx, copy), 25);
  Java_com_zarn_rt_backend_zarn_BlobMethods__1clearCached(env, nullptr, copy);
  Java_com_zarn_rt_backend_zarn_BlobMethods__1dispose(env, nullptr, tx, copy);
  Java_com_zarn_rt_backend_zarn_BlobMethods__1getSize(env, nullptr, tx, copy);
  EXPECT_TRUE(Take(env).any);
  // A memory blob has no storage for the storage natives.
  Java_com_zarn_rt_backend_zarn_BlobMethods__1getObjectId(env, nullptr, tx, blob);
  EXPECT_EQ(Take(env).message, "ZrStorage is null in getObjectId");
  Java_com_zarn_rt_backend_zarn_BlobMethods__1setReadAhead(env, nullptr, tx, blob, 3);
  EXPECT_EQ(Take(env).message, "ZrStorage is null in setReadAhead");
  Java_com_zarn_rt_backend_zarn_BlobMethods__1dispose(env, nullptr, tx, blob);
  CommitAndClose();
}

// Storage blobs: a persistent storage of the database read and written at
// offsets across a cluster border, its size and identifier; a duplicate
// and a handle got by the storage's reference reach the same storage; the
// read-ahead is one value for every storage handle, set to 5 by every
// storage blob made; a reference to no object is thrown with the
// reference; the storage is deleted.
TEST_F(JbindObjects, StorageBlobsReadWriteAndShareTheirReadAhead) {
  CreateDatabase();
  OpenWithTransaction();
  const jint storage = Java_com_zarn_rt_backend_zarn_BlobMethods__1construct(env, nullptr, tx, db, JNI_TRUE);
  Thrown t = Take(env);
  ASSERT_NE(storage, 0) << t.message;
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1getReadAhead(env, nullptr, tx, storage), 5);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1getSize(env, nullptr, tx, storage), 0);
  jbyteArray hundred = env->NewByteArray(100);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1read(env, nullptr, tx, storage, 0, hundred), -1);
  // 5000 bytes cross a cluster border.
  std::vector<jbyte> bytes(5000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<jbyte>(i * 7 + 1);
  jbyteArray data = env->NewByteArray(5000);
  env->SetByteArrayRegion(data, 0, 5000, bytes.data());
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1write(env, nullptr, tx, storage, 10, data), 5000);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1getSize(env, nullptr, tx, storage), 5010);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1read(env, nullptr, tx, storage, 4090, hundred), 100);
  std::vector<jbyte> got(100);
  env->GetByteArrayRegion(hundred, 0, 100, got.data());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + 4080));
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1read(env, nullptr, tx, storage, 4990, hundred), 20);
  Java_com_zarn_rt_backend_zarn_BlobMethods__1flush(env, nullptr, tx, storage);
  const jlong id = Java_com_zarn_rt_backend_zarn_BlobMethods__1getObjectId(env, nullptr, tx, storage);
  t = Take(env);
  ASSERT_FALSE(t.any) << t.message;
  EXPECT_NE(id, 0);

  const jint copy = Java_com_zarn_rt_backend_zarn_BlobMethods__1duplicate(env, nullptr, tx, storage);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1getSize(env, nullptr, tx, copy), 5010);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1getObjectId(env, nullptr, tx, copy), id);
  Java_com_zarn_rt_backend_zarn_BlobMethods__1setReadAhead(env, nullptr, tx, copy, 9);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1getReadAhead(env, nullptr, tx, storage), 9);

  auto* handle = zrjbind::Lookup<zrjbind::BlobHandle>(storage, zrjbind::HandleKind::Blob);
  ASSERT_NE(handle, nullptr);
  const ZrRef ref = handle->StorageRef();
  const jint byId = Java_com_zarn_rt_backend_zarn_BlobMethods__1getStorageById(
      env, nullptr, static_cast<jint>(ref.id.base), static_cast<jint>(ref.id.low), ref.id.high,
      static_cast<jint>(ref.classId.number), db, tx);
  t = Take(env);
  ASSERT_NE(byId, 0) << t.message;
  // Every storage blob made sets the read-ahead to 5 again: by reference as
  // by a duplicate.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1getReadAhead(env, nullptr, tx, storage), 5);
  Java_com_zarn_rt_backend_zarn_BlobMethods__1setReadAhead(env, nullptr, tx, storage, 7);
  const jint second = Java_com_zarn_rt_backend_zarn_BlobMethods__1duplicate(env, nullptr, tx, byId);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1getReadAhead(env, nullptr, tx, storage), 5);
  Java_com_zarn_rt_backend_zarn_BlobMethods__1dispose(env, nullptr, tx, second);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1getSize(env, nullptr, tx, byId), 5010);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1getObjectId(env, nullptr, tx, byId), id);
  // A reference that names no object.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1getStorageById(env, nullptr, static_cast<jint>(ref.id.base),
                                                                        static_cast<jint>(ref.id.low) + 1000,
                                                                        ref.id.high,
                                                                        static_cast<jint>(ref.classId.number), db, tx),
            0);
  t = Take(env);
  EXPECT_TRUE(t.any);
  EXPECT_NE(t.message.find(" ZrRef:"), std::string::npos) << t.message;

  Java_com_zarn_rt_backend_zarn_BlobMethods__1dispose(env, nullptr, tx, byId);
  Java_com_zarn_rt_backend_zarn_BlobMethods__1dispose(env, nullptr, tx, copy);
  Java_com_zarn_rt_backend_zarn_BlobMethods__1deleteStorage(env, nullptr, tx, storage);
  t = Take(env);
  EXPECT_FALSE(t.any) << t.message;
  Java_com_zarn_rt_backend_zarn_BlobMethods__1dispose(env, nullptr, tx, storage);
  CommitAndClose();
}

// A storage blob written, flushed and committed is read back by its
// reference after the database was closed and opened again.
TEST_F(JbindObjects, AStorageBlobIsReadBackAfterTheDatabaseWasOpenedAgain) {
  CreateDatabase();
  OpenWithTransaction();
  const jint storage = Java_com_zarn_rt_backend_zarn_BlobMethods__1construct(env, nullptr, tx, db, JNI_TRUE);
  Thrown t = Take(env);
  ASSERT_NE(storage, 0) << t.message;
  std::vector<jbyte> bytes(6000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<jbyte>(i * 13 + 5);
  jbyteArray data = env->NewByteArray(6000);
  env->SetByteArrayRegion(data, 0, 6000, bytes.data());
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1write(env, nullptr, tx, storage, 0, data), 6000);
  Java_com_zarn_rt_backend_zarn_BlobMethods__1flush(env, nullptr, tx, storage);
  auto* handle = zrjbind::Lookup<zrjbind::BlobHandle>(storage, zrjbind::HandleKind::Blob);
  ASSERT_NE(handle, nullptr);
  const ZrRef ref = handle->StorageRef();
  Java_com_zarn_rt_backend_zarn_BlobMethods__1dispose(env, nullptr, tx, storage);
  CommitAndClose();
  ExpectStorageHolds(ref, bytes);
}

// A storage blob that Java still holds when its database closes gives its
// storage back at the close and loads nothing afterwards: its size is 0, a
// read gives -1, a write 0, and disposing of it (also of a cached one, and
// of a duplicate made before the close) touches nothing of the closed
// database.
TEST_F(JbindObjects, StorageBlobsOutlivingTheirDatabaseTouchNothingOfIt) {
  CreateDatabase();
  jbyteArray data = nullptr;
  const jint storage = OpenWithWrittenStorageBlob(data);
  ASSERT_NE(storage, 0);
  Java_com_zarn_rt_backend_zarn_BlobMethods__1flush(env, nullptr, tx, storage);
  ASSERT_FALSE(Take(env).any);
  const jint copy = Java_com_zarn_rt_backend_zarn_BlobMethods__1duplicate(env, nullptr, tx, storage);
  const jint cached = Java_com_zarn_rt_backend_zarn_BlobMethods__1duplicate(env, nullptr, tx, storage);
  ASSERT_TRUE(copy != 0 && cached != 0);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1getSize(env, nullptr, tx, cached), 100);
  Java_com_zarn_rt_backend_zarn_BlobMethods__1setCached(env, nullptr, cached);
  CommitAndClose();
  for (const jint handle : {storage, copy, cached}) {
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1getSize(env, nullptr, 0, handle), 0) << handle;
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1read(env, nullptr, 0, handle, 0, data), -1) << handle;
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1write(env, nullptr, 0, handle, 0, data), 0) << handle;
    Take(env);
    Java_com_zarn_rt_backend_zarn_BlobMethods__1dispose(env, nullptr, 0, handle);
  }
  Java_com_zarn_rt_backend_zarn_BlobMethods__1clearCached(env, nullptr, cached);
  Java_com_zarn_rt_backend_zarn_BlobMethods__1dispose(env, nullptr, 0, cached);
  EXPECT_EQ(zrjbind::Lookup<zrjbind::BlobHandle>(cached, zrjbind::HandleKind::Blob), nullptr);
}

// A storage blob still held when its transaction is destroyed without a
// commit, before its database closes: the transaction freed the resource
// the loaded storage was read in, and ending the blob at the close forgets
// the storage without it. The blob then answers as any ended one.
TEST_F(JbindObjects, AStorageBlobOfATransactionDestroyedBeforeTheCloseEndsCleanly) {
  CreateDatabase();
  jbyteArray data = nullptr;
  const jint storage = OpenWithWrittenStorageBlob(data);
  ASSERT_NE(storage, 0);
  const jint copy = Java_com_zarn_rt_backend_zarn_BlobMethods__1duplicate(env, nullptr, tx, storage);
  ASSERT_NE(copy, 0);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1getSize(env, nullptr, tx, copy), 100);
  Take(env);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(env, nullptr, tx);
  Take(env);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
  EXPECT_FALSE(Take(env).any);
  for (const jint handle : {storage, copy}) {
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1getSize(env, nullptr, 0, handle), 0) << handle;
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1read(env, nullptr, 0, handle, 0, data), -1) << handle;
    Take(env);
    Java_com_zarn_rt_backend_zarn_BlobMethods__1dispose(env, nullptr, 0, handle);
    EXPECT_EQ(zrjbind::Lookup<zrjbind::BlobHandle>(handle, zrjbind::HandleKind::Blob), nullptr) << handle;
  }
}

// A storage blob whose changes cannot join the transaction says so at its
// flush: the kernel's failure is thrown instead of a return as if the
// changes were kept. Opened for reading only, the flush is refused (-2040)
// and the storage keeps what was committed; outside the transaction that
// loaded it, the flush is refused too.
TEST_F(JbindObjects, AStorageBlobWhoseChangesCannotBeKeptThrowsAtItsFlush) {
  CreateDatabase();
  OpenWithTransaction();
  const jint storage = Java_com_zarn_rt_backend_zarn_BlobMethods__1construct(env, nullptr, tx, db, JNI_TRUE);
  Thrown t = Take(env);
  ASSERT_NE(storage, 0) << t.message;
  jbyteArray data = env->NewByteArray(5000);
  const std::vector<jbyte> bytes(5000, 7);
  env->SetByteArrayRegion(data, 0, 5000, bytes.data());
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1write(env, nullptr, tx, storage, 0, data), 5000);
  Java_com_zarn_rt_backend_zarn_BlobMethods__1flush(env, nullptr, tx, storage);
  t = Take(env);
  ASSERT_FALSE(t.any) << t.message;
  const ZrRef ref = zrjbind::Lookup<zrjbind::BlobHandle>(storage, zrjbind::HandleKind::Blob)->StorageRef();
  // Changed bytes written and flushed through `handle`: the flush throws
  // `expected`; the transaction and the database go.
  const std::vector<jbyte> changed(5000, 9);
  env->SetByteArrayRegion(data, 0, 5000, changed.data());
  auto refusedFlush = [&](jint handle, int expected) {
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_BlobMethods__1write(env, nullptr, tx, handle, 0, data), 5000);
    Java_com_zarn_rt_backend_zarn_BlobMethods__1flush(env, nullptr, tx, handle);
    const Thrown thrown = Take(env);
    EXPECT_TRUE(thrown.any);
    EXPECT_EQ(thrown.code, expected) << thrown.message;
    Java_com_zarn_rt_backend_zarn_BlobMethods__1dispose(env, nullptr, tx, handle);
    Java_com_zarn_rt_backend_zarn_TransactionMethods__1abort(env, nullptr, tx);
    Take(env);
    Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(env, nullptr, tx);
    Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
    Take(env);
  };
  // Outside the transaction that loaded it.
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1commit(env, nullptr, tx);
  ASSERT_FALSE(Take(env).any);
  refusedFlush(storage, -4008);
  // Opened for reading only.
  OpenWithTransaction(1);
  refusedFlush(StorageByRef(ref), -2040);
  // The storage as committed.
  ExpectStorageHolds(ref, bytes);
}

// A Java char over an 8-bit char member and a Java boolean over a 16-bit
// ZrWord move exactly the member's width: the neighbouring member keeps its
// byte, the word reads back as 1; a char above 0xFF is refused with -2037.
TEST_F(JbindObjects, NarrowMembersAreWrittenAndReadAtTheirOwnWidth) {
  CreateDatabase();
  OpenWithTransaction();
  ZrMetaClass* narrow = Desc("Narrow");
  ASSERT_NE(narrow, nullptr);
  const jint cls = JavaClassOf("Narrow");
  auto table = [&](bool writer, std::initializer_list<int> codes) {
    std::vector<std::pair<int, const char*>> slots;
    for (int code : codes) slots.emplace_back(code, nullptr);
    return PreparedTable(narrow, writer, slots);
  };
  const jint writer = table(true, {3, 3, 10});  // char, char, boolean
  const ZrObjId id = NewId();
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(id.base),
                                                                    static_cast<jint>(id.low), id.high, cls, db, tx,
                                                                    writer);
  ASSERT_FALSE(Take(env).any);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeChar(env, nullptr, 0x141, writer);  // does not fit
  EXPECT_EQ(Take(env).code, -2037);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1resetSlotCounter(env, nullptr, writer);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeChar(env, nullptr, 'A', writer);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeChar(env, nullptr, 'B', writer);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeBoolean(env, nullptr, JNI_TRUE, writer);
  // The first member written again: a write wider than its byte would
  // reach into the second.
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1resetSlotCounter(env, nullptr, writer);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeChar(env, nullptr, 'Z', writer);
  ASSERT_NO_FATAL_FAILURE(StoreAndCommit(writer));
  Thrown t;

  OpenWithTransaction();
  narrow = Desc("Narrow");
  struct Read {
    std::initializer_list<int> codes;
    jint c1, c2, w;
  };
  // As Java chars and a boolean, then as Java bytes and a short.
  for (bool asChars : {true, false}) {
    const jint reader = asChars ? table(false, {3, 3, 10}) : table(false, {2, 2, 5});
    Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1open(env, nullptr, static_cast<jint>(id.base),
                                                             static_cast<jint>(id.low), id.high, cls, db, tx, 0, reader);
    t = Take(env);
    ASSERT_FALSE(t.any) << t.message;
    if (asChars) {
      EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readChar(env, nullptr, reader), 'Z');
      EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readChar(env, nullptr, reader), 'B');
      EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readBoolean(env, nullptr, reader), JNI_TRUE);
    } else {
      EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readByte(env, nullptr, reader), 'Z');
      EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readByte(env, nullptr, reader), 'B');
      EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readShort(env, nullptr, reader), 1);
    }
    t = Take(env);
    EXPECT_FALSE(t.any) << t.message;
    Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1close(env, nullptr, reader, tx);
    Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1cleanup(env, nullptr, reader);
  }
  CommitAndClose();
}

// The identifiers of _assignNewObjectId are new ones of the database over
// several blocks of surrogates, also beside the kernel's own assignments
// of the same transaction: each is given once, and an object inserted
// under each of them reads back after the database was opened again.
TEST_F(JbindObjects, NewIdentifiersAreFreshAcrossBlocksOfSurrogates) {
  CreateDatabase();
  OpenWithTransaction();
  const jint cls = JavaClassOf("Narrow");
  const jint writer = PreparedTable(Desc("Narrow"), true, {{3, nullptr}});
  std::vector<ZrObjId> drawn;
  std::set<std::pair<uint32_t, uint16_t>> seen;
  for (int i = 0; i < 300; ++i) {
    if (i % 3 == 2) {
      const ZrObjId assigned = NewId();
      EXPECT_TRUE(seen.insert({assigned.low, assigned.high}).second) << i;
      continue;
    }
    const jlong id = Java_com_zarn_rt_backend_zarn_TransactionMethods__1assignNewObjectId(env, nullptr, db, tx);
    ASSERT_FALSE(Take(env).any);
    ASSERT_NE(id, 0) << i;
    const ZrObjId next(0, static_cast<uint32_t>(id), static_cast<uint16_t>(static_cast<uint64_t>(id) >> 32));
    EXPECT_TRUE(seen.insert({next.low, next.high}).second) << i;
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, 0, static_cast<jint>(next.low),
                                                                      next.high, cls, db, tx, writer);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeChar(env, nullptr, 'A' + i % 26, writer);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, writer);
    const Thrown t = Take(env);
    ASSERT_FALSE(t.any) << i << ": " << t.message;
    drawn.push_back(next);
  }
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, writer);
  CommitAndClose();

  OpenWithTransaction();
  const jint reader = PreparedTable(Desc("Narrow"), false, {{3, nullptr}});
  for (size_t k = 0; k < drawn.size(); ++k) {
    const int i = static_cast<int>(k / 2 * 3 + k % 2);
    Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1open(env, nullptr, 0, static_cast<jint>(drawn[k].low),
                                                             drawn[k].high, cls, db, tx, 0, reader);
    Thrown t = Take(env);
    ASSERT_FALSE(t.any) << i << ": " << t.message;
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readChar(env, nullptr, reader), 'A' + i % 26) << i;
    Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1close(env, nullptr, reader, tx);
    t = Take(env);
    ASSERT_FALSE(t.any) << i << ": " << t.message;
  }
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1cleanup(env, nullptr, reader);
  CommitAndClose();
}

// What Java makes on the dictionary's handle ends with the database that
// the dictionary belongs to, as what it makes on the database's handle
// does: a member table prepared there loses its class at the close (its
// class descriptions go with the dictionary), a set made there ends, and so
// does the handle of an object loaded from the dictionary (issued under the
// dictionary's handle, as an element loaded from a set of it is).
TEST_F(JbindObjects, WhatIsMadeOnTheDictionaryHandleEndsWithTheDatabase) {
  CreateDatabase();
  OpenWithTransaction();
  const jint dict = Java_com_zarn_rt_backend_zarn_DatabaseMethods__1getDictionary(env, nullptr, db);
  ASSERT_NE(dict, 0);
  ZrBase* dictBase = zrjbind::Lookup<ZrBase>(dict, zrjbind::HandleKind::Database);
  ASSERT_NE(dictBase, nullptr);
  const jint table = zrjbind::IssueHandle(new zrjbind::MemberSlotTable(Desc("Person"), dictBase, 1, false),
                                          zrjbind::HandleKind::SlotTable);
  const ZrClassId& id = Desc("Person")->GetClassId();
  const jint cls = static_cast<jint>((static_cast<uint32_t>(id.version) << 16) | id.number);
  const jint set = Java_com_zarn_rt_backend_zarn_CollectionMethods__1constructSet(env, nullptr, dict, tx, cls);
  ASSERT_FALSE(Take(env).any);
  ASSERT_NE(set, 0);
  ZrObject* described = Desc("Person");
  const jint object = zrjbind::IssueHandle(described, zrjbind::HandleKind::Object, dict);
  CommitAndClose();
  EXPECT_EQ(zrjbind::Lookup<ZrObject>(object, zrjbind::HandleKind::Object), nullptr);
  EXPECT_EQ(zrjbind::HandleOf(described, zrjbind::HandleKind::Object), 0);
  auto* held = zrjbind::Lookup<zrjbind::MemberSlotTable>(table, zrjbind::HandleKind::SlotTable);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->cls, nullptr);
  EXPECT_EQ(held->base, nullptr);
  EXPECT_EQ(zrjbind::Lookup<ZrObjectSet>(set, zrjbind::HandleKind::Set), nullptr);
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1cleanup(env, nullptr, table);
  Java_com_zarn_rt_backend_zarn_CollectionMethods__1dispose(env, nullptr, 0, set);
  EXPECT_FALSE(Take(env).any);
}

// A table holds the class description of the dictionary it was prepared
// over: used on another dictionary's database it would make an object
// there by a description that dictionary does not hold, or read an
// object of that database by members that are not its own. Such a use is
// refused as a wrong handle (-2002) and nothing is attached; a database
// over the same dictionary, and the table's own, are served.
TEST_F(JbindObjects, ATableServesOnlyTheDatabasesOfItsDictionary) {
  CreateDatabase();
  const std::string otherDict = root + "/schema2", otherDb = root + "/db2", sameDb = root + "/db3";
  zrjbind::AcquireRuntime();
  {
    // Another dictionary whose "Person" has one string member, and a
    // second database over the first dictionary.
    ZrClassDict dict;
    ASSERT_EQ(dict.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(dict.Create(ZrString(otherDict.c_str()), 4, 0, nullptr), 0);
    ASSERT_EQ(dict.BeginModify(), 0);
    unsigned short flags = 0;
    ASSERT_EQ(dict.AddDesc(Describe(&dict, "Person", {{"label", kZrTypeString}}), flags, 0, nullptr), 0);
    ASSERT_EQ(dict.Link(), 0);
    ASSERT_EQ(dict.EndModify(), 0);
    ZrBase base;
    ASSERT_EQ(base.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(base.Create(ZrString(otherDb.c_str()), ZrString(""), &dict, nullptr), 0);
    ASSERT_EQ(base.Close(), 0);
    ASSERT_EQ(dict.Close(), 0);
    ZrClassDict first;
    ASSERT_EQ(first.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(first.Open(ZrString(dictName.c_str()), 4, nullptr, 0), 0);
    ZrBase same;
    ASSERT_EQ(same.Connect(ZrString("LOCAL")), 0);
    ASSERT_EQ(same.Create(ZrString(sameDb.c_str()), ZrString(""), &first, nullptr), 0);
    ASSERT_EQ(same.Close(), 0);
    ASSERT_EQ(first.Close(), 0);
  }
  zrjbind::ReleaseRuntime();
  OpenWithTransaction();
  const jint writer = PreparePerson(true);
  const jint reader = PreparePerson(false);
  auto* w = zrjbind::Lookup<zrjbind::MemberSlotTable>(writer, zrjbind::HandleKind::SlotTable);
  auto* r = zrjbind::Lookup<zrjbind::MemberSlotTable>(reader, zrjbind::HandleKind::SlotTable);
  ASSERT_TRUE(w != nullptr && r != nullptr);
  const jint first = db, firstTx = tx;
  // The other dictionary's database, with one Person of its own stored and
  // one attached to a writer of its own.
  dbName = otherDb;
  OpenWithTransaction();
  const jint other = db, otherTx = tx;
  const jint otherPerson = JavaClassOf("Person");
  const jint own = PreparedTable(Desc("Person"), true, {{7, nullptr}});
  const ZrObjId stored = NewId();
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(stored.base),
                                                                    static_cast<jint>(stored.low), stored.high,
                                                                    otherPerson, other, otherTx, own);
  ASSERT_FALSE(Take(env).any);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeString(env, nullptr, J(env, "theirs"), own);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, own);
  ASSERT_FALSE(Take(env).any);
  const ZrObjId attached = NewId();
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(attached.base),
                                                                    static_cast<jint>(attached.low), attached.high,
                                                                    otherPerson, other, otherTx, own);
  ASSERT_FALSE(Take(env).any);
  auto* ownTable = zrjbind::Lookup<zrjbind::MemberSlotTable>(own, zrjbind::HandleKind::SlotTable);
  ASSERT_TRUE(ownTable != nullptr && ownTable->object != nullptr);
  const jint held = zrjbind::IssueHandle(ownTable->object, zrjbind::HandleKind::Object, other);

  const ZrObjId fresh = NewId();
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(fresh.base),
                                                                    static_cast<jint>(fresh.low), fresh.high,
                                                                    otherPerson, other, otherTx, writer);
  EXPECT_EQ(Take(env).code, -2002) << "insert";
  EXPECT_EQ(w->object, nullptr);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForUpdate(env, nullptr, static_cast<jint>(stored.base),
                                                                    static_cast<jint>(stored.low), stored.high,
                                                                    otherPerson, other, otherTx, writer);
  EXPECT_EQ(Take(env).code, -2002) << "update";
  EXPECT_EQ(w->object, nullptr);
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1open(env, nullptr, static_cast<jint>(stored.base),
                                                           static_cast<jint>(stored.low), stored.high, otherPerson,
                                                           other, otherTx, 0, reader);
  EXPECT_EQ(Take(env).code, -2002) << "load";
  EXPECT_EQ(r->object, nullptr);
  // An object of the other database handed in, whatever database is named.
  for (const jint named : {other, first}) {
    Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1open(env, nullptr, 0, 0, 0, otherPerson, named,
                                                             named == other ? otherTx : firstTx, held, reader);
    EXPECT_EQ(Take(env).code, -2002) << "held";
    EXPECT_EQ(r->object, nullptr);
  }
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, own);
  ASSERT_FALSE(Take(env).any);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, own);
  CommitAndClose();

  // A database over the table's dictionary is served.
  dbName = sameDb;
  OpenWithTransaction();
  const ZrObjId there = NewId();
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(there.base),
                                                                    static_cast<jint>(there.low), there.high,
                                                                    PersonClass(), db, tx, writer);
  EXPECT_FALSE(Take(env).any);
  EXPECT_NE(w->object, nullptr);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, writer);
  Take(env);
  CommitAndClose();
  db = first;
  tx = firstTx;
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, writer);
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1cleanup(env, nullptr, reader);
  CommitAndClose();
}

// A table's count of slots is a limit only: the largest count Java can give
// makes a table whose members prepare and write as in one of their number
// (allocated whole, it ended the virtual machine by an uncaught allocation
// failure).
TEST_F(JbindObjects, AHugeSlotCountIsOnlyALimit) {
  CreateDatabase();
  OpenWithTransaction();
  const jint table = PreparePerson(true, INT32_MAX);
  auto* held = zrjbind::Lookup<zrjbind::MemberSlotTable>(table, zrjbind::HandleKind::SlotTable);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->counter, 0);
  EXPECT_NE(held->Peek(), nullptr);
  const ZrObjId id = NewId();
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(id.base),
                                                                    static_cast<jint>(id.low), id.high, PersonClass(),
                                                                    db, tx, table);
  ASSERT_FALSE(Take(env).any);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeInt(env, nullptr, 42, table);
  EXPECT_FALSE(Take(env).any);
  // Past the slots prepared: no member, however large the count.
  held->counter = 20;
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeInt(env, nullptr, 1, table);
  EXPECT_EQ(Take(env).code, -2111);
  held->counter = 1;
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, table);
  EXPECT_FALSE(Take(env).any);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, table);
  CommitAndClose();
}

// A set made for a class ends with its database: after the close its handle
// is refused as an unknown one (-2002) and its _dispose does nothing, instead
// of reaching the closed base through the set; a set disposed of before
// the close is gone at once.
TEST_F(JbindObjects, ConstructedSetsEndWithTheirDatabase) {
  CreateDatabase();
  OpenWithTransaction();
  const ZrClassId& id = Desc("Person")->GetClassId();
  const jint cls = static_cast<jint>((static_cast<uint32_t>(id.version) << 16) | id.number);
  const jint disposed = Java_com_zarn_rt_backend_zarn_CollectionMethods__1constructSet(env, nullptr, db, tx, cls);
  const jint kept = Java_com_zarn_rt_backend_zarn_CollectionMethods__1constructSet(env, nullptr, db, tx, cls);
  ASSERT_FALSE(Take(env).any);
  ASSERT_NE(disposed, 0);
  ASSERT_NE(kept, 0);
  Java_com_zarn_rt_backend_zarn_CollectionMethods__1writeElement(env, nullptr, tx, 0, 5, 0, cls, kept);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_CollectionMethods__1getNumElem(env, nullptr, tx, kept), 1);
  Java_com_zarn_rt_backend_zarn_CollectionMethods__1dispose(env, nullptr, tx, disposed);
  EXPECT_EQ(zrjbind::Lookup<ZrObjectSet>(disposed, zrjbind::HandleKind::Set), nullptr);
  ASSERT_FALSE(Take(env).any);
  CommitAndClose();
  EXPECT_EQ(zrjbind::Lookup<ZrObjectSet>(kept, zrjbind::HandleKind::Set), nullptr);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_CollectionMethods__1getNumElem(env, nullptr, 0, kept), 0);
  EXPECT_EQ(Take(env).code, -2002);
  Java_com_zarn_rt_backend_zarn_CollectionMethods__1dispose(env, nullptr, 0, kept);
  EXPECT_FALSE(Take(env).any);
}

// A reference set made for a class, written and read element by element,
// searched and queried.
TEST_F(JbindObjects, ReferenceSetsWrittenReadAndQueried) {
  CreateDatabase();
  OpenWithTransaction();
  const ZrClassId& id = Desc("Person")->GetClassId();
  const jint cls = static_cast<jint>((static_cast<uint32_t>(id.version) << 16) | id.number);
  const jint set = Java_com_zarn_rt_backend_zarn_CollectionMethods__1constructSet(env, nullptr, db, tx, cls);
  Thrown t = Take(env);
  ASSERT_NE(set, 0) << t.message;
  Java_com_zarn_rt_backend_zarn_CollectionMethods__1startWriting(env, nullptr, tx, set, 3);
  Java_com_zarn_rt_backend_zarn_CollectionMethods__1writeElement(env, nullptr, tx, 0, 5, 0, cls, set);
  Java_com_zarn_rt_backend_zarn_CollectionMethods__1writeElement(env, nullptr, tx, 0, 7, 0, cls, set);
  Java_com_zarn_rt_backend_zarn_CollectionMethods__1writeElement(env, nullptr, tx, 9, 9, 9, 0, set);
  t = Take(env);
  ASSERT_FALSE(t.any) << t.message;
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_CollectionMethods__1startReading(env, nullptr, tx, set), 3);
  std::vector<std::vector<jint>> seen;
  for (int i = 0; i < 3; ++i) {
    jintArray ref = env->NewIntArray(4);
    Java_com_zarn_rt_backend_zarn_CollectionMethods__1readElement(env, nullptr, tx, ref, set);
    seen.push_back(Values(env, ref));
  }
  EXPECT_EQ(seen[0], (std::vector<jint>{0, 5, 0, id.number}));
  EXPECT_EQ(seen[1], (std::vector<jint>{0, 7, 0, id.number}));
  EXPECT_EQ(seen[2], (std::vector<jint>{0, 0, 0, 0}));  // class 0: a null reference
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_CollectionMethods__1getIndexOf(env, nullptr, tx, set, 0, 7, 0), 1);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_CollectionMethods__1getIndexOf(env, nullptr, tx, set, 0, 1234, 0), -1);
  EXPECT_FALSE(Take(env).any);
  Java_com_zarn_rt_backend_zarn_CollectionMethods__1setReadAhead(env, nullptr, tx, -1, set);
  EXPECT_FALSE(Take(env).any);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_CollectionMethods__1query(env, nullptr, tx, J(env, "select from where ((("), set, 0), 0);
  t = Take(env);
  EXPECT_EQ(t.message.rfind("OQL error : ", 0), 0u) << t.message;
  // A class number the dictionary does not know is the lookup's failure.
  Java_com_zarn_rt_backend_zarn_CollectionMethods__1constructSet(env, nullptr, db, tx, 999);
  t = Take(env);
  EXPECT_EQ(t.className, "com.zarn.rt.backend.zarn.LibraryRuntimeException");
  EXPECT_EQ(t.code, -2003);
  EXPECT_EQ(t.message, "Cannot find a specific class description in the class dictionary. (-2003)");
  Java_com_zarn_rt_backend_zarn_CollectionMethods__1dispose(env, nullptr, tx, set);
  CommitAndClose();
}

// The class identifier of a set is that of its element class, whatever it
// holds: an empty set, one whose first element is a null reference, and an
// object's empty set of references all answer the referenced class.
TEST_F(JbindObjects, ASetAnswersTheClassOfItsElementType) {
  CreateDatabase(true);
  if (linkResult != 0) GTEST_SKIP() << "the kernel refused the reference descriptions: " << linkResult;
  OpenWithTransaction();
  const jint person = JavaClassOf("Person");
  ASSERT_NE(person, 0);
  auto made = [&] { return Java_com_zarn_rt_backend_zarn_CollectionMethods__1constructSet(env, nullptr, db, tx, person); };
  jint writer = 0;
  const struct {
    const char* what;
    std::function<jint()> set;
  } cases[] = {
      {"an empty set made for the class", made},
      {"a set whose first element is a null reference",
       [&] {
         const jint set = made();
         Java_com_zarn_rt_backend_zarn_CollectionMethods__1writeElement(env, nullptr, tx, 0, 0, 0, 0, set);
         Java_com_zarn_rt_backend_zarn_CollectionMethods__1writeElement(env, nullptr, tx, 0, 5, 0, person, set);
         return set;
       }},
      {"an object's empty set of references",
       [&] {
         writer = PreparedTable(Desc("Link"), true, linkSlots);
         const ZrObjId id = NewId();
         Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(
             env, nullptr, static_cast<jint>(id.base), static_cast<jint>(id.low), id.high, JavaClassOf("Link"), db, tx,
             writer);
         Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeReference(env, nullptr, 0, 0, 0, 0, writer, 0);
         return Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1getCollection(env, nullptr, writer);
       }},
  };
  for (const auto& c : cases) {
    const jint set = c.set();
    Thrown t = Take(env);
    ASSERT_NE(set, 0) << c.what << ": " << t.message;
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_CollectionMethods__1getClassId(env, nullptr, tx, set), person) << c.what;
    t = Take(env);
    EXPECT_FALSE(t.any) << c.what << ": " << t.message;
    Java_com_zarn_rt_backend_zarn_CollectionMethods__1dispose(env, nullptr, tx, set);
  }
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, writer);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, writer);
  CommitAndClose();
}

// _getIndexOf answers -1 only for an element the set does not hold (-2026);
// any other failure of the search, the end of the set (-2005) included, is
// thrown with a result of 0.
TEST_F(JbindObjects, AnIndexSearchAnswersMinusOneOnlyForAMissingElement) {
  CreateDatabase();
  OpenWithTransaction();
  // A set whose search answers the code given.
  struct Answering : ZrObjectSet {
    explicit Answering(ZrBase* base) : ZrObjectSet(ZrACCESS_ONDEMAND, ZrSET_L, base, 0, nullptr) {}
    int baseFind(ZrRef&) override { return answer; }
    int answer = 0;
  };
  Answering set(zrjbind::Lookup<ZrBase>(db, zrjbind::HandleKind::Database));
  const jint handle = zrjbind::IssueHandle(static_cast<ZrObjectSet*>(&set), zrjbind::HandleKind::Set);
  const struct {
    int answer;
    jint index;
    int thrown;  // 0 for none
  } cases[] = {{-2026, -1, 0}, {-2005, 0, -2005}, {-2201, 0, -2201}, {-2998, 0, -2998}};
  for (const auto& c : cases) {
    set.answer = c.answer;
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_CollectionMethods__1getIndexOf(env, nullptr, tx, handle, 0, 7, 0), c.index)
        << c.answer;
    const Thrown t = Take(env);
    EXPECT_EQ(t.any ? t.code : 0, c.thrown) << c.answer << ": " << t.message;
  }
  zrjbind::ForgetHandle(handle);
  CommitAndClose();
}

// A collection field over a reference to a persistent collection object
// holds a reference: _getCollection on its slot is refused with -2037 and
// loads nothing, so the object referred to is not held by the call, while
// the slot reads as the reference it is.
TEST_F(JbindObjects, ACollectionReferenceIsNotLoadedAsASet) {
  CreateDatabase(true);
  if (linkResult != 0) GTEST_SKIP() << "the kernel refused the reference descriptions: " << linkResult;
  OpenWithTransaction();
  const jint listClass = JavaClassOf("ZrListOfObject");
  const jint rackClass = JavaClassOf("Rack");
  ASSERT_NE(listClass, 0);
  ASSERT_NE(rackClass, 0);
  const ZrObjId list = NewId();
  const ZrObjId rack = NewId();
  jint writer = PreparedTable(Desc("ZrListOfObject"), true, {{4, nullptr}});
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(list.base),
                                                                    static_cast<jint>(list.low), list.high, listClass,
                                                                    db, tx, writer);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeInt(env, nullptr, 3, writer);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, writer);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, writer);
  writer = PreparedTable(Desc("Rack"), true, {{17, nullptr}});
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(rack.base),
                                                                    static_cast<jint>(rack.low), rack.high, rackClass,
                                                                    db, tx, writer);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeReference(
      env, nullptr, static_cast<jint>(list.base), static_cast<jint>(list.low), list.high, listClass, writer, 0);
  ASSERT_NO_FATAL_FAILURE(StoreAndCommit(writer));

  OpenWithTransaction();
  const jint reader = PreparedTable(Desc("Rack"), false, {{17, nullptr}});
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1open(env, nullptr, static_cast<jint>(rack.base),
                                                           static_cast<jint>(rack.low), rack.high, rackClass, db, tx, 0,
                                                           reader);
  Thrown t = Take(env);
  ASSERT_FALSE(t.any) << t.message;
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1getCollection(env, nullptr, reader), 0);
  EXPECT_EQ(Take(env).code, -2037);
  {
    // Loaded here, the list object has no link but this one.
    zrjbind::TransactionScope scope(zrjbind::Lookup<ZrTransaction>(tx, zrjbind::HandleKind::Transaction));
    ZrOnDemand od(zrjbind::MakeRef(static_cast<jint>(list.base), static_cast<jint>(list.low), list.high, listClass),
                  zrjbind::Lookup<ZrBase>(db, zrjbind::HandleKind::Database),
                  zrjbind::Lookup<ZrTransaction>(tx, zrjbind::HandleKind::Transaction));
    ZrObject* object = nullptr;
    ASSERT_GE(od.Get(object, nullptr, nullptr, 1), 0);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetLinkCount(), 1u);
    EXPECT_EQ(zrjbind::ForgetObject(object), 0);
  }
  zrjbind::Lookup<zrjbind::MemberSlotTable>(reader, zrjbind::HandleKind::SlotTable)->counter = 0;
  jintArray ref = env->NewIntArray(4);
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readReference(env, nullptr, ref, reader);
  t = Take(env);
  EXPECT_FALSE(t.any) << t.message;
  EXPECT_EQ(Values(env, ref), (std::vector<jint>{list.high, static_cast<jint>(list.low), static_cast<jint>(list.base),
                                                 listClass & 0xFFFF}));
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1close(env, nullptr, reader, tx);
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1cleanup(env, nullptr, reader);
  CommitAndClose();
}

// A reference member: written with class 0 it holds an empty reference
// whatever the identifier words say, written with a class it reads back.
TEST_F(JbindObjects, ReferenceMembersWrittenAndReadBack) {
  CreateDatabase(true);
  // Has to be checked before anything is opened, because CreateDatabase returns without a database
  // when it is not 0.
  const int r = linkResult;
  if (r == -7100) GTEST_SKIP() << "kernel fault: storing a ZrOnDemandMember fails -7100";
  ASSERT_EQ(r, 0);
  // A trial open, so that its error code can lead to a skip. Within OpenWithTransaction the same
  // refusal would be a failed assertion.
  db = Java_com_zarn_rt_backend_zarn_DatabaseMethods__1open(env, nullptr, J(env, "LOCAL"), J(env, dbName), 2, 0,
                                                           nullptr, nullptr, nullptr, 0, nullptr, 0);
  Thrown t = Take(env);
  if (db == 0 && t.code == -2006) GTEST_SKIP() << "kernel fault: reopening a dictionary holding a ZrMetaOnDemand fails -2006";
  ASSERT_NE(db, 0) << t.message;
  // Closes the trial handle before OpenWithTransaction opens the database again and overwrites
  // `db`.
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
  OpenWithTransaction();
  ZrMetaClass* link = Desc("Link");
  ASSERT_NE(link, nullptr);
  // One slot for the single member "friend"; the table is built from the description because Link
  // has no Java alias.
  const jint table = zrjbind::IssueHandle(
      new zrjbind::MemberSlotTable(link, zrjbind::Lookup<ZrBase>(db, zrjbind::HandleKind::Database), 1, false),
      zrjbind::HandleKind::SlotTable);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember(env, nullptr, J(env, "friend"), 40, 0, nullptr, table);
  ASSERT_FALSE(Take(env).any);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1endPrepare(env, nullptr, table);
  const ZrObjId id = NewId();
  const ZrClassId& cid = link->GetClassId();
  const jint linkClass = static_cast<jint>((static_cast<uint32_t>(cid.version) << 16) | cid.number);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(id.base),
                                                                    static_cast<jint>(id.low), id.high, linkClass, db,
                                                                    tx, table);
  ASSERT_FALSE(Take(env).any);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeReference(env, nullptr, 3, 4, 5, 0, table, 0);
  t = Take(env);
  ASSERT_FALSE(t.any) << t.message;
  // Stays valid for both objects, since the same table is used until _cleanup.
  auto* slots = zrjbind::Lookup<zrjbind::MemberSlotTable>(table, zrjbind::HandleKind::SlotTable);
  // Starts with values other than zero, so the zeros checked below must come from the slot and not
  // from the variable's first state.
  ZrRef held(ZrObjId(1, 1, 1), 1, ZrClassId(1, 1));
  ASSERT_EQ(slots->slots[0]->ReadReference(held), 0);
  EXPECT_EQ(held.id.low, 0u);
  EXPECT_EQ(held.classId.number, 0);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, table);
  EXPECT_FALSE(Take(env).any);
  // A second object referring to a Person: the reference reads back.
  const ZrObjId second = NewId();
  const ZrClassId& pid = Desc("Person")->GetClassId();
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(second.base),
                                                                    static_cast<jint>(second.low), second.high,
                                                                    linkClass, db, tx, table);
  // With a class number other than 0 the identifier words are kept. The reference is checked in
  // the slot, and no object with the low word 77 has to be created for it.
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeReference(env, nullptr, 0, 77, 0, pid.number, table, 0);
  t = Take(env);
  ASSERT_FALSE(t.any) << t.message;
  ASSERT_EQ(slots->slots[0]->ReadReference(held), 0);
  EXPECT_EQ(held.id.low, 77u);
  EXPECT_EQ(held.classId.number, pid.number);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, table);
  EXPECT_FALSE(Take(env).any);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, table);
  CommitAndClose();
}

// The set handle of an object's collection member ends with the object: its
// use after the writer's close, after the close of a reader that loaded the
// object, or after the release of the handle that held it is refused as that
// of an unknown handle (-2002), while a reader's close over an object Java
// still holds leaves the set usable.
TEST_F(JbindObjects, CollectionHandlesEndWithTheirObject) {
  CreateDatabase(true);
  if (linkResult != 0) GTEST_SKIP() << "the kernel refused the reference descriptions: " << linkResult;
  ZrMetaClass* link = OpenedLink();
  ASSERT_NE(link, nullptr);
  const jint linkClass = JavaClassOf("Link");
  const std::vector<std::pair<int, const char*>>& slots = linkSlots;
  // The writer's set, written with one element, ends at the close that
  // stores the object.
  jint writer = 0;
  const ZrObjId id = NewId();
  const jint written = LinkWithOneElement(link, id, writer);
  ASSERT_NE(written, 0);
  Thrown t;
  EXPECT_EQ(ElementsOf(written), 1);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, writer);
  t = Take(env);
  ASSERT_FALSE(t.any) << t.message;
  EXPECT_EQ(ElementsOf(written), -2002);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, writer);

  const jint reader = PreparedTable(link, false, slots);
  jint handle = 0;  // Java's handle of the object, 0 when the reader loads it
  auto open = [&] {
    Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1open(env, nullptr, static_cast<jint>(id.base),
                                                             static_cast<jint>(id.low), id.high, linkClass, db, tx,
                                                             handle, reader);
    zrjbind::Lookup<zrjbind::MemberSlotTable>(reader, zrjbind::HandleKind::SlotTable)->counter = 1;
    return Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1getCollection(env, nullptr, reader);
  };
  auto close = [&] { Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1close(env, nullptr, reader, tx); };
  const struct {
    const char* what;
    std::function<void()> before;  // gives Java a handle of the object or not
    int afterClose;                // ElementsOf(set) after the reader's close
    std::function<void()> end;     // what ends the object after the close
  } cases[] = {
      {"loaded by the reader", [&] { handle = 0; }, -2002, [] {}},
      {"held by Java",
       [&] {  // the object loaded as the element of a set made for its class
         const jint set = Java_com_zarn_rt_backend_zarn_CollectionMethods__1constructSet(env, nullptr, db, tx, linkClass);
         Java_com_zarn_rt_backend_zarn_CollectionMethods__1writeElement(
             env, nullptr, tx, static_cast<jint>(id.base), static_cast<jint>(id.low), id.high, linkClass, set);
         handle = Java_com_zarn_rt_backend_zarn_CollectionMethods__1readElementAt(env, nullptr, tx,
                                                                                env->NewIntArray(4), set, 0, JNI_TRUE);
         Java_com_zarn_rt_backend_zarn_CollectionMethods__1dispose(env, nullptr, tx, set);
       },
       1,
       [&] { Java_com_zarn_rt_backend_zarn_CollectionMethods__1forgetElement(env, nullptr, tx, handle); }},
  };
  for (const auto& c : cases) {
    c.before();
    const jint set = open();
    t = Take(env);
    ASSERT_NE(set, 0) << c.what << ": " << t.message;
    EXPECT_EQ(ElementsOf(set), 1) << c.what;
    close();
    ASSERT_FALSE(Take(env).any) << c.what;
    EXPECT_EQ(ElementsOf(set), c.afterClose) << c.what;
    c.end();
    ASSERT_FALSE(Take(env).any) << c.what;
    EXPECT_EQ(ElementsOf(set), -2002) << c.what;
  }
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1cleanup(env, nullptr, reader);
  CommitAndClose();
}

// The set handle of a collection member of an object that Java holds ends
// with the object's database: after the close its use is refused as that of
// an unknown handle (-2002) instead of reading through the freed class and
// base, while a transaction's destruct, which leaves the object to Java,
// leaves the set usable until Java gives the object back. Java's handle of
// the object, loaded as a set's element, ends with the database too.
TEST_F(JbindObjects, CollectionHandlesEndWithTheirDatabase) {
  CreateDatabase(true);
  if (linkResult != 0) GTEST_SKIP() << "the kernel refused the reference descriptions: " << linkResult;
  ZrMetaClass* link = OpenedLink();
  ASSERT_NE(link, nullptr);
  const jint linkClass = JavaClassOf("Link");
  jint writer = 0;
  const ZrObjId id = NewId();
  ASSERT_NE(LinkWithOneElement(link, id, writer), 0);
  StoreAndCommit(writer);

  jint held = 0;  // Java's handle of the object
  auto forget = [&] { Java_com_zarn_rt_backend_zarn_CollectionMethods__1forgetElement(env, nullptr, tx, held); };
  auto close = [&] { Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db); };
  auto destruct = [&] { Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(env, nullptr, tx); };
  const struct {
    const char* what;
    std::function<void()> end;  // the transaction's or the database's end
    int afterEnd;               // ElementsOf(set) then
    std::function<void()> rest;  // what gives the object back, and the session's end
  } cases[] = {
      {"the transaction's destruct", destruct, 1, [&] {
         forget();
         EXPECT_EQ(Take(env).code, 0);
         close();
       }},
      {"the database's close",
       [&] {
         Java_com_zarn_rt_backend_zarn_TransactionMethods__1commit(env, nullptr, tx);
         close();
       },
       -2002, [&] {
         destruct();
         forget();
         EXPECT_EQ(Take(env).code, -2002);
       }},
  };
  for (const auto& c : cases) {
    link = OpenedLink();  // the class descriptions of the database opened again
    ASSERT_NE(link, nullptr) << c.what;
    const jint reader = PreparedTable(link, false, linkSlots);
    // Java's handle of the object: the element of a set made for its class.
    const jint made = Java_com_zarn_rt_backend_zarn_CollectionMethods__1constructSet(env, nullptr, db, tx, linkClass);
    Java_com_zarn_rt_backend_zarn_CollectionMethods__1writeElement(
        env, nullptr, tx, static_cast<jint>(id.base), static_cast<jint>(id.low), id.high, linkClass, made);
    held = Java_com_zarn_rt_backend_zarn_CollectionMethods__1readElementAt(env, nullptr, tx, env->NewIntArray(4), made,
                                                                           0, JNI_TRUE);
    Java_com_zarn_rt_backend_zarn_CollectionMethods__1dispose(env, nullptr, tx, made);
    ASSERT_NE(held, 0) << c.what << ": " << Take(env).message;
    Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1open(env, nullptr, static_cast<jint>(id.base),
                                                             static_cast<jint>(id.low), id.high, linkClass, db, tx,
                                                             held, reader);
    zrjbind::Lookup<zrjbind::MemberSlotTable>(reader, zrjbind::HandleKind::SlotTable)->counter = 1;
    const jint set = Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1getCollection(env, nullptr, reader);
    Thrown t = Take(env);
    ASSERT_NE(set, 0) << c.what << ": " << t.message;
    Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1close(env, nullptr, reader, tx);
    Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1cleanup(env, nullptr, reader);
    ASSERT_FALSE(Take(env).any) << c.what;
    EXPECT_EQ(ElementsOf(set), 1) << c.what;
    c.end();
    t = Take(env);
    ASSERT_FALSE(t.any) << c.what << ": " << t.message;
    EXPECT_EQ(ElementsOf(set), c.afterEnd) << c.what;
    c.rest();
    ASSERT_FALSE(Take(env).any) << c.what;
    EXPECT_EQ(ElementsOf(set), -2002) << c.what;
  }
}

// An object inserted through the writer and committed; in a later session a
// second insert for its identifier is refused at `_close` with -2028 (the
// extent takes an identifier once) and nothing is written, while an update
// for the identifier changes the stored object, also one opened with
// transaction 0 (none current). Read back in a last session: the last
// update's values, and the class's extent holds the object once.
TEST_F(JbindObjects, AnInsertOverAStoredIdentifierIsRefusedAndAnUpdateChangesIt) {
  CreateDatabase();
  ZrObjId id;
  jint cls = 0;
  auto writer = [&]() {
    ZrMetaClass* narrow = Desc("Narrow");
    EXPECT_NE(narrow, nullptr);
    const ZrClassId& classId = narrow->GetClassId();
    cls = static_cast<jint>((static_cast<uint32_t>(classId.version) << 16) | classId.number);
    const jint t = zrjbind::IssueHandle(
        new zrjbind::MemberSlotTable(narrow, zrjbind::Lookup<ZrBase>(db, zrjbind::HandleKind::Database), 3, false),
        zrjbind::HandleKind::SlotTable);
    for (int code : {3, 3, 10})  // char, char, boolean
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember(env, nullptr, J(env, "m"), code, 0, nullptr, t);
    EXPECT_FALSE(Take(env).any);
    return t;
  };
  struct Step {
    const char* what;
    bool update;
    jchar c1, c2;
    int code;  // of the exception thrown at _close, 0 for none
    bool inTransaction = true;  // else opened with transaction 0
  };
  const Step kSteps[] = {
      {"first insert", false, 'A', 'B', 0},
      {"insert over the stored object", false, 'C', 'D', -2028},
      {"update of the stored object", true, 'E', 'F', 0},
      {"update with no transaction current", true, 'G', 'H', 0, false},
  };
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.what);
    OpenWithTransaction();
    const jint w = writer();
    if (&s == &kSteps[0]) id = NewId();
    auto open = s.update ? Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForUpdate
                         : Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert;
    open(env, nullptr, static_cast<jint>(id.base), static_cast<jint>(id.low), id.high, cls, db,
         s.inTransaction ? tx : 0, w);
    ASSERT_FALSE(Take(env).any);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeChar(env, nullptr, s.c1, w);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeChar(env, nullptr, s.c2, w);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeBoolean(env, nullptr, s.update ? JNI_FALSE : JNI_TRUE, w);
    ASSERT_FALSE(Take(env).any);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, w);
    const Thrown t = Take(env);
    EXPECT_EQ(t.any, s.code != 0) << t.message;
    if (s.code != 0) { EXPECT_EQ(t.code, s.code) << t.message; }
    // The writer is detached either way: a second close stores nothing.
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, w);
    EXPECT_FALSE(Take(env).any);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, w);
    CommitAndClose();
  }

  OpenWithTransaction();
  ZrMetaClass* narrow = Desc("Narrow");
  ASSERT_NE(narrow, nullptr);
  ZrBase* base = zrjbind::Lookup<ZrBase>(db, zrjbind::HandleKind::Database);
  const jint reader = zrjbind::IssueHandle(new zrjbind::MemberSlotTable(narrow, base, 3, false),
                                           zrjbind::HandleKind::SlotTable);
  for (int code : {3, 3, 10})
    Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1prepareMember(env, nullptr, J(env, "m"), code, 0, nullptr, reader);
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1open(env, nullptr, static_cast<jint>(id.base),
                                                           static_cast<jint>(id.low), id.high, cls, db, tx, 0, reader);
  Thrown t = Take(env);
  ASSERT_FALSE(t.any) << t.message;
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readChar(env, nullptr, reader), 'G');
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readChar(env, nullptr, reader), 'H');
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readBoolean(env, nullptr, reader), JNI_FALSE);
  t = Take(env);
  EXPECT_FALSE(t.any) << t.message;
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1close(env, nullptr, reader, tx);
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1cleanup(env, nullptr, reader);
  {
    zrjbind::TransactionScope scope(zrjbind::Lookup<ZrTransaction>(tx, zrjbind::HandleKind::Transaction));
    ZrMetaPersClass* persistent = narrow->Cast2ZrMetaPersClass();
    ASSERT_NE(persistent, nullptr);
    ZrAllSet* extent = persistent->MakeExtent(base);
    ASSERT_NE(extent, nullptr);
    EXPECT_EQ(extent->GetNum(), 1u);
    delete extent;
  }
  CommitAndClose();
}

// The transaction current before a writer's or reader's open comes back at
// its close only while it exists: one destroyed in between, from Java or
// by the program that embeds it (and another one made since, which may
// take its address), leaves no transaction current, instead of the freed
// one.
TEST_F(JbindObjects, ACloseRestoresTheSavedTransactionOnlyWhileItExists) {
  CreateDatabase();
  OpenWithTransaction();
  ZrMetaClass* narrow = Desc("Narrow");
  ASSERT_NE(narrow, nullptr);
  const ZrClassId& classId = narrow->GetClassId();
  const jint cls = static_cast<jint>((static_cast<uint32_t>(classId.version) << 16) | classId.number);
  ZrBase* base = zrjbind::Lookup<ZrBase>(db, zrjbind::HandleKind::Database);
  auto table = [&](bool writer) {
    const jint t = zrjbind::IssueHandle(new zrjbind::MemberSlotTable(narrow, base, 3, false),
                                        zrjbind::HandleKind::SlotTable);
    for (int code : {3, 3, 10}) {  // char, char, boolean
      if (writer)
        Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember(env, nullptr, J(env, "m"), code, 0, nullptr, t);
      else
        Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1prepareMember(env, nullptr, J(env, "m"), code, 0, nullptr, t);
    }
    EXPECT_FALSE(Take(env).any);
    return t;
  };
  auto transaction = [&]() {
    const jint made = Java_com_zarn_rt_backend_zarn_TransactionMethods__1construct(
        env, nullptr, db, 0, nullptr, -1, -1, JNI_FALSE, JNI_TRUE, JNI_FALSE, JNI_FALSE, nullptr, 0, nullptr, 0,
        JNI_FALSE, JNI_FALSE);
    EXPECT_NE(made, 0) << Take(env).message;
    return made;
  };
  const jint writer = table(true), reader = table(false);
  const ZrObjId id = NewId();
  struct Case {
    const char* what;
    bool writer;
    bool destroyed;  // the saved transaction, between the open and the close
    bool native;     // made and deleted by the program, unknown to Java
  };
  const Case kCases[] = {
      {"writer, saved transaction alive", true, false, false},
      {"writer, saved transaction destroyed", true, true, false},
      {"reader, saved transaction alive", false, false, false},
      {"reader, saved transaction destroyed", false, true, false},
      {"writer, program's transaction alive", true, false, true},
      {"writer, program's transaction deleted", true, true, true},
      {"reader, program's transaction alive", false, false, true},
      {"reader, program's transaction deleted", false, true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const jint saved = c.native ? 0 : transaction();
    ZrTransaction* savedTx =
        c.native ? new ZrTransaction() : zrjbind::Lookup<ZrTransaction>(saved, zrjbind::HandleKind::Transaction);
    ASSERT_NE(savedTx, nullptr);
    ZrTransaction* before = ZrBase::ZARN()->SetCurrentTransaction(savedTx);
    if (c.writer) {
      auto open = &c == &kCases[0] ? Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert
                                   : Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForUpdate;
      open(env, nullptr, static_cast<jint>(id.base), static_cast<jint>(id.low), id.high, cls, db, tx, writer);
      ASSERT_FALSE(Take(env).any);
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeChar(env, nullptr, 'P', writer);
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeChar(env, nullptr, 'Q', writer);
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeBoolean(env, nullptr, JNI_TRUE, writer);
    } else {
      Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1open(env, nullptr, static_cast<jint>(id.base),
                                                               static_cast<jint>(id.low), id.high, cls, db, tx, 0,
                                                               reader);
      ASSERT_FALSE(Take(env).any);
      EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readChar(env, nullptr, reader), 'P');
      EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1readChar(env, nullptr, reader), 'Q');
    }
    ASSERT_FALSE(Take(env).any);
    EXPECT_EQ(ZrBase::ZARN()->CurrentTransaction(), zrjbind::Lookup<ZrTransaction>(tx, zrjbind::HandleKind::Transaction));
    jint since = 0;
    ZrTransaction* nativeSince = nullptr;
    if (c.destroyed && c.native) {
      delete savedTx;
      nativeSince = new ZrTransaction();
    } else if (c.destroyed) {
      Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(env, nullptr, saved);
      since = transaction();
    }
    if (c.writer)
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, writer);
    else
      Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1close(env, nullptr, reader, tx);
    const Thrown t = Take(env);
    EXPECT_FALSE(t.any) << t.message;
    if (c.destroyed)
      EXPECT_EQ(ZrBase::ZARN()->CurrentTransaction(), nullptr);
    else
      EXPECT_EQ(ZrBase::ZARN()->CurrentTransaction(), savedTx);
    ZrBase::ZARN()->SetCurrentTransaction(before);
    if (c.native) {
      delete (c.destroyed ? nativeSince : savedTx);
      continue;
    }
    Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(env, nullptr, c.destroyed ? since : saved);
    EXPECT_FALSE(Take(env).any);
  }
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, writer);
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1cleanup(env, nullptr, reader);
  CommitAndClose();
}

// The element count that _writeBooleans and _writeBooleanWrappers take
// limits the Java array and never reaches past it: a count of values whose
// Java elements (two per wrapper) lie beyond the largest int takes the whole
// array, as a count at or above its length does, instead of running the
// process out of memory; a smaller count takes that many values and a
// negative one the whole array.
TEST_F(JbindObjects, ABooleanCountIsALimitOnTheArray) {
  CreateDatabase();
  OpenWithTransaction();
  ZrMetaClass* sealed = Desc("Sealed");
  ASSERT_NE(sealed, nullptr);
  const jint writer = PreparedTable(sealed, true, {{0x106, "long"}});
  const ZrObjId id = NewId();
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(id.base),
                                                                    static_cast<jint>(id.low), id.high,
                                                                    JavaClassOf("Sealed"), db, tx, writer);
  ASSERT_FALSE(Take(env).any);
  auto* w = zrjbind::Lookup<zrjbind::MemberSlotTable>(writer, zrjbind::HandleKind::SlotTable);
  ASSERT_TRUE(w != nullptr && w->object != nullptr);
  ZrSet* seals = nullptr;
  ASSERT_GE(ZrMemberAccessor(w->object, ZrString("seals")).Get(seals), 0);
  ASSERT_NE(seals, nullptr);
  const std::vector<jboolean> bits = {JNI_TRUE, JNI_FALSE, JNI_TRUE, JNI_FALSE, JNI_TRUE, JNI_FALSE};
  jbooleanArray given = env->NewBooleanArray(static_cast<jsize>(bits.size()));
  env->SetBooleanArrayRegion(given, 0, static_cast<jsize>(bits.size()), bits.data());
  const struct {
    bool wrappers;
    jint count;
    uint32_t stored;  // set elements afterwards
  } cases[] = {
      {false, 2, 2},          {false, 6, 6},          {false, 7, 6},          {false, -1, 6},
      {false, INT32_MAX, 6},  {true, 2, 2},           {true, 3, 3},           {true, 4, 3},
      {true, -1, 3},          {true, 0x40000000, 3},  {true, 0x7FFFFFFF, 3},  {true, 0x50000001, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.wrappers ? "wrappers" : "booleans") + ", count " + std::to_string(c.count));
    w->counter = 0;
    if (c.wrappers)
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeBooleanWrappers(env, nullptr, given, c.count, writer);
    else
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeBooleans(env, nullptr, given, c.count, writer);
    const Thrown t = Take(env);
    EXPECT_FALSE(t.any) << t.message;
    EXPECT_EQ(seals->GetNum(), c.stored);
  }
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, writer);
  Take(env);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, writer);
  CommitAndClose();
}
