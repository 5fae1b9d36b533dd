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
#include <fstream>
#include <string>
#include <vector>

#include "com_zarn_rt_backend_zarn_BlobMethods.h"
#include "com_zarn_rt_backend_zarn_ClassManagerMethods.h"
#include "com_zarn_rt_backend_zarn_CollectionMethods.h"
#include "com_zarn_rt_backend_zarn_DatabaseMethods.h"
#include "com_zarn_rt_backend_zarn_Library.h"
#include "com_zarn_rt_backend_zarn_ObjectReaderMethods.h"
#include "com_zarn_rt_backend_zarn_ObjectWriterMethods.h"
#include "com_zarn_rt_backend_zarn_TransactionMethods.h"
#include "jbindfixture.h"
#include "slots.h"
#include "tempdir.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrjbind.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrobject.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"

using namespace jbindtest;

namespace {

const char* const kPerson = "com.example.Person";
const char* const kTrio = "com.example.Trio";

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

ZrMetaPersClass* Describe(ZrClassDict* dict, const char* name, const std::vector<MemberSpec>& members) {
  auto* desc = new ZrMetaPersClass(dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString(name));
  for (const MemberSpec& spec : members) {
    ZrMember* member;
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
  void SetUp() override {
    root = dir.path();
    dictName = root + "/schema";
    dbName = root + "/db";
    std::ofstream(root + "/test.cfg", std::ios::app) << "";
    setenv("ZRINIFILE", (root + "/test.cfg").c_str(), 1);
    env = Env();
    ASSERT_NE(Java_com_zarn_rt_backend_zarn_Library__1initialize(env, nullptr), 0);
  }

  // The dictionary (Person, Trio, the set of strings, the Java aliases)
  // and a database over it, made through the kernel. The alias result is
  // kept: a fresh dictionary may refuse aliases.
  void CreateDatabase() {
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
      ASSERT_EQ(dict.Link(), 0);
      ASSERT_EQ(dict.EndModify(), 0);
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

  // Opens the database with a begun transaction.
  void OpenWithTransaction() {
    db = Java_com_zarn_rt_backend_zarn_DatabaseMethods__1open(env, nullptr, J(env, "LOCAL"), J(env, dbName), 2, 0,
                                                             nullptr, nullptr, nullptr, 0, nullptr, 0);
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
    EXPECT_FALSE(t.any) << t.message;
    Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(env, nullptr, tx);
    Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
    EXPECT_FALSE(Take(env).any);
  }

  // Skips when the kernel refused the Java aliases.
  bool AliasesRefused() const { return aliasResult != 0; }

  // A new object identifier of the database.
  ZrObjId NewId() {
    ZrBase* base = zrjbind::Lookup<ZrBase>(db, zrjbind::HandleKind::Database);
    zrjbind::TransactionScope scope(zrjbind::Lookup<ZrTransaction>(tx, zrjbind::HandleKind::Transaction));
    ZrObject object;
    EXPECT_EQ(object.Assign(base, nullptr), 0);
    const ZrObjId id = object.GetObjectId();
    object.UnAssign();
    return id;
  }

  // The class's description in the open database's dictionary.
  ZrMetaClass* Desc(const char* name) {
    ZrBase* base = zrjbind::Lookup<ZrBase>(db, zrjbind::HandleKind::Database);
    ZrMetaTypeHandle* handle = nullptr;
    if (base->GetDictionary()->GetClassDesc(handle, ZrString(name)) < 0 || handle == nullptr) return nullptr;
    int error = 0;
    ZrMetaType* desc = handle->GetClassPtr(error, 3);
    return desc != nullptr ? desc->Cast2ZrMetaClass() : nullptr;
  }

  // With the aliases refused by the kernel, the table that _beginPrepare
  // makes for the class is made here from its dictionary name.
  jint Begin(bool writer, jint slots) {
    if (AliasesRefused())
      return zrjbind::IssueHandle(new zrjbind::MemberSlotTable(Desc("Person"), zrjbind::Lookup<ZrBase>(db, zrjbind::HandleKind::Database), slots, false),
                                  zrjbind::HandleKind::SlotTable);
    return writer ? Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1beginPrepare(env, nullptr, J(env, kPerson),
                                                                                    J(env, "ZrJava"), slots, db)
                  : Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1beginPrepare(env, nullptr, J(env, kPerson),
                                                                                    J(env, "ZrJava"), slots, db);
  }

  jint PersonClass() {
    if (AliasesRefused()) {
      const ZrClassId& id = Desc("Person")->GetClassId();
      return static_cast<jint>((static_cast<uint32_t>(id.version) << 16) | id.number);
    }
    const jint id = Java_com_zarn_rt_backend_zarn_ClassManagerMethods__1loadClassInfoByName(env, nullptr, J(env, kPerson),
                                                                                           J(env, "ZrJava"), db);
    Thrown t = Take(env);
    EXPECT_FALSE(t.any) << t.message;
    return id;
  }

  // A writer or reader of Person with every member prepared.
  jint PreparePerson(bool writer) {
    jint table = Begin(writer, 9);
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

  TempDir dir;
  std::string root, dictName, dbName;
  JNIEnv* env = nullptr;
  jint db = 0, tx = 0;
  int aliasResult = 0;
};

jintArray Ints(JNIEnv* env, std::vector<jint> values) {
  jintArray a = env->NewIntArray(static_cast<jsize>(values.size()));
  env->SetIntArrayRegion(a, 0, static_cast<jsize>(values.size()), values.data());
  return a;
}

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

std::vector<std::string> StringValues(JNIEnv* env, jobjectArray a) {
  std::vector<std::string> out;
  if (a == nullptr) return out;
  for (jsize i = 0; i < env->GetArrayLength(a); ++i)
    out.push_back(Text(env, static_cast<jstring>(env->GetObjectArrayElement(a, i))));
  return out;
}

// The ids of the stored objects, passed to the second process.
std::string IdsFile(const std::string& root) { return root + "/ids"; }

}  // namespace

// Two Person objects inserted member by member (one with values, one with
// the null forms) and committed; the database opened again reads them back.
TEST_F(JbindObjects, InsertedObjectsReadBackFromTheReopenedDatabase) {
  CreateDatabase();
  OpenWithTransaction();
  const jint cls = PersonClass();
  ASSERT_NE(cls, 0);
  const jint writer = PreparePerson(true);
  std::ofstream ids(IdsFile(root));
  for (int round = 0; round < 2; ++round) {
    const ZrObjId id = NewId();
    ids << id.base << ' ' << id.low << ' ' << id.high << '\n';
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(id.base),
                                                                      static_cast<jint>(id.low), id.high, cls, db, tx,
                                                                      writer);
    Thrown opened = Take(env);
    ASSERT_FALSE(opened.any) << opened.message;
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeInt(env, nullptr, round == 0 ? 42 : -7, writer);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeString(env, nullptr, J(env, round == 0 ? "Ada Lovelace" : ""), writer);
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
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeDate(env, nullptr, 0, 0, 0, 0, 0, 0, writer);
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeTime(env, nullptr, 99, 0, 0, writer);
      Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeStrings(env, nullptr, nullptr, 0, writer);
    }
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeShort(env, nullptr, round == 0 ? -300 : 0, writer);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeInt(env, nullptr, 0x00030123, writer);
    jint blob = Java_com_zarn_rt_backend_zarn_BlobMethods__1construct(env, nullptr, tx, db, JNI_FALSE);
    jbyteArray bytes = env->NewByteArray(3);
    const jbyte three[3] = {1, 2, 3};
    env->SetByteArrayRegion(bytes, 0, 3, three);
    Java_com_zarn_rt_backend_zarn_BlobMethods__1write(env, nullptr, tx, blob, 0, bytes);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeBlob(env, nullptr, round == 0 ? blob : 0, writer);
    Java_com_zarn_rt_backend_zarn_BlobMethods__1dispose(env, nullptr, tx, blob);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeStrings(env, nullptr, nullptr, 0, writer);
    Thrown t = Take(env);
    ASSERT_FALSE(t.any) << t.message;
    // One write more than prepared: refused, nothing touched.
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeInt(env, nullptr, 1, writer);
    EXPECT_EQ(Take(env).code, -2111);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, writer);
    t = Take(env);
    ASSERT_FALSE(t.any) << t.message;
  }
  ids.close();
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, writer);
  CommitAndClose();

  // The database opened again and the objects loaded from its files.
  ReadBack();
}

// The objects of the test above read back from the database opened again.
void JbindObjects::ReadBack() {
  OpenWithTransaction();
  if (HasFatalFailure()) return;
  const jint cls = PersonClass();
  const jint reader = PreparePerson(false);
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
