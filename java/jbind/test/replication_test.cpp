// The replication, database information, monitor and server
// administration natives in the test program's virtual machine: the
// replicas of a local primary added, read and removed through their
// handles, the flag words of a replica, the records of databases, the
// monitor's iterators past their ends, and the administration of a real
// server in a child process (its process list shows this client, an
// unreachable server throws and gives no handle).
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "adminhandles.h"
#include "com_zarn_rt_backend_zarn_DatabaseInfoMethods.h"
#include "com_zarn_rt_backend_zarn_DatabaseMonitorMethods.h"
#include "com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods.h"
#include "com_zarn_rt_backend_zarn_ReplicaDatabaseInfoMethods.h"
#include "com_zarn_rt_backend_zarn_ServerAdminMethods.h"
#include "jvmfixture.h"
#include "ownprocess.h"
#include "serverchild.h"
#include "zrreplicaadmin.h"

using jvmtest::TakeCode;
using Replication = jvmtest::OpenDatabase;

namespace {

// Null becomes "<null>" so that it differs from an empty string; a check for "" below fails if a
// native answers null. The characters are copied before the release, after which the pointer must
// not be used.
std::string Text(JNIEnv* env, jstring text) {
  if (text == nullptr) return "<null>";
  const char* chars = env->GetStringUTFChars(text, nullptr);
  std::string out = chars;
  env->ReleaseStringUTFChars(text, chars);
  return out;
}

// A slot that was never filled reads as "<null>". The cast is unchecked, so the array must hold
// strings.
std::string Element(JNIEnv* env, jobjectArray array, jsize i) {
  return Text(env, static_cast<jstring>(env->GetObjectArrayElement(array, i)));
}

// Copies the array as it is at the time of the call. Later writes by a native do not show in the
// vector, so the array is read again after each one.
std::vector<jint> Ints(JNIEnv* env, jintArray array) {
  std::vector<jint> values(static_cast<size_t>(env->GetArrayLength(array)));
  env->GetIntArrayRegion(array, 0, static_cast<jsize>(values.size()), values.data());
  return values;
}

const jint kBuffered = 0xD000000;

}  // namespace

// Handles build on each other here: the database gives the primary's administration, and that
// gives the replica's handle and the database record. A clear ends the replica's handle, while the
// record lives until the administration is destroyed.
TEST_F(Replication, ReplicasOfAPrimaryThroughTheirHandles) {
  // A 0 handle: -1 without exception, nothing added, nothing cleared.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1getNumberOfReplica(env, nullptr, 0), -1);
  EXPECT_EQ(TakeCode(env), 0);
  Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1addReplica(env, nullptr, 0, env->NewStringUTF("h"),
                                                                        env->NewStringUTF("d"), 0, 0);
  Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1clearReplicaDatabaseInfo(env, nullptr, 0);
  EXPECT_EQ(TakeCode(env), 0);
  // Handle 0 is not treated alike everywhere: counting, adding and clearing pass over it in
  // silence, while construct and removeReplica throw -2099.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1construct(env, nullptr, 0), 0);
  EXPECT_EQ(TakeCode(env), -2099);
  Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1removeReplica(env, nullptr, 0, 0, JNI_TRUE);
  EXPECT_EQ(TakeCode(env), -2099);

  const jint primary = Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1construct(env, nullptr, db);
  ASSERT_NE(primary, 0) << TakeCode(env);
  // The count starts at 0, so the 1 found later comes from the add below and not from an earlier
  // state of the database.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1getNumberOfReplica(env, nullptr, primary), 0);
  Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1addReplica(
      env, nullptr, primary, env->NewStringUTF("replicahost"), env->NewStringUTF("copy"), kBuffered, 0);
  // The add succeeds although the replica is not reached; the agent buffers for it instead.
  ASSERT_EQ(TakeCode(env), 0);
  // Mode 3 is no add mode.
  Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1addReplica(
      env, nullptr, primary, env->NewStringUTF("replicahost"), env->NewStringUTF("third"), kBuffered, 3);
  EXPECT_EQ(TakeCode(env), -2002);
  // A clear drops what was read about the replicas, not the replicas themselves: the count after
  // it is still 1, from the first add, as the refused mode 3 added nothing.
  Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1clearReplicaDatabaseInfo(env, nullptr, primary);
  ASSERT_EQ(Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1getNumberOfReplica(env, nullptr, primary), 1);
  const jint replica =
      Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1getReplicaDatabaseInfoHdl(env, nullptr, primary, 0);
  ASSERT_NE(replica, 0) << TakeCode(env);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1getReplicaDatabaseInfoHdl(env, nullptr,
                                                                                                  primary, 1),
            0);
  // Positions run from 0 to the count less one. With one replica, position 1 is already outside
  // and gives 0 with -2005.
  EXPECT_EQ(TakeCode(env), -2005);
  EXPECT_EQ(Text(env, Java_com_zarn_rt_backend_zarn_ReplicaDatabaseInfoMethods__1getServerName(env, nullptr, replica)),
            "replicahost");
  EXPECT_EQ(Text(env, Java_com_zarn_rt_backend_zarn_ReplicaDatabaseInfoMethods__1getDatabaseName(env, nullptr,
                                                                                                 replica)),
            "copy");
  EXPECT_TRUE(Java_com_zarn_rt_backend_zarn_ReplicaDatabaseInfoMethods__1isActive(env, nullptr, replica));
  // The agent that does not reach its replica buffers.
  EXPECT_NE(Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1getPrimaryBufferSize(env, nullptr, primary,
                                                                                             replica),
            0xFFFFFFFFLL);
  EXPECT_EQ(TakeCode(env), 0);

  // The primary's record.
  const jint record =
      Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1retrieveDatabaseInfoHdl(env, nullptr, primary);
  ASSERT_NE(record, 0) << TakeCode(env);
  // The native fills an array that the caller provides, six fields with the year first.
  jintArray created = env->NewIntArray(6);
  Java_com_zarn_rt_backend_zarn_DatabaseInfoMethods__1getCreationTimeStamp(env, nullptr, record, created);
  // The date varies from run to run, so only a lower bound is checked; it is enough to catch a
  // time that came back as zeros.
  EXPECT_GE(Ints(env, created)[0], 2024);
  EXPECT_TRUE(Java_com_zarn_rt_backend_zarn_DatabaseInfoMethods__1isReplicationEnabled(env, nullptr, record));
  // The identifier itself is not looked at. What counts is that a valid record throws nothing,
  // against the -2099 that record 0 gives below.
  Java_com_zarn_rt_backend_zarn_DatabaseInfoMethods__1getHighestObjId(env, nullptr, record);
  EXPECT_EQ(TakeCode(env), 0);
  // A 0 record: zeros and nothing filled; the object identifier throws.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_DatabaseInfoMethods__1getTransactionId(env, nullptr, 0), 0);
  EXPECT_FALSE(Java_com_zarn_rt_backend_zarn_DatabaseInfoMethods__1isReplicationEnabled(env, nullptr, 0));
  jintArray untouched = env->NewIntArray(6);
  // A new Java array is already all zeros, so zeros could not show whether the native wrote
  // anything. Sevens can: they must all still be there after the call on record 0.
  const jint seven[] = {7, 7, 7, 7, 7, 7};
  env->SetIntArrayRegion(untouched, 0, 6, seven);
  Java_com_zarn_rt_backend_zarn_DatabaseInfoMethods__1getModificationTimeStamp(env, nullptr, 0, untouched);
  EXPECT_EQ(Ints(env, untouched), std::vector<jint>(6, 7));
  Java_com_zarn_rt_backend_zarn_DatabaseInfoMethods__1getHighestObjId(env, nullptr, 0);
  EXPECT_EQ(TakeCode(env), -2099);

  // Removed by its handle; a clear forgets the replica's handle, the
  // primary's record stays.
  Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1removeReplica(env, nullptr, primary, replica, JNI_TRUE);
  // The removal names the replica by its handle, so it has to come before the clear that ends this
  // handle.
  EXPECT_EQ(TakeCode(env), 0);
  Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1clearReplicaDatabaseInfo(env, nullptr, primary);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1getNumberOfReplica(env, nullptr, primary), 0);
  // A forgotten handle answers like handle 0, with an empty string and no exception. It is not
  // null, which Text would show as "<null>".
  EXPECT_EQ(Text(env, Java_com_zarn_rt_backend_zarn_ReplicaDatabaseInfoMethods__1getServerName(env, nullptr, replica)),
            "");
  // The record came from the same administration but is no replica information, so the clear
  // passes it by.
  EXPECT_NE(zrjbind::LookupHandle(record, zrjbind::kDatabaseInfo), nullptr);
  Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1destruct(env, nullptr, primary);
  EXPECT_EQ(TakeCode(env), 0);
  EXPECT_EQ(zrjbind::LookupHandle(primary, zrjbind::kPrimaryAdmin), nullptr);
  // Destroying the administration takes the record with it; Java must not use the record's handle
  // after that, though it never disposed of it itself.
  EXPECT_EQ(zrjbind::LookupHandle(record, zrjbind::kDatabaseInfo), nullptr);
}

TEST_F(Replication, TheFlagWordOfAReplica) {
  // In these rows the default flag follows bit 0x00010000 and the quality of service is the word
  // without that bit: 0x0D030000 gives 0x0D020000. Bit 0x00020000 goes with buffering and stays in
  // the quality of service. The last two rows have a bit above the lower 28 set and are not
  // active.
  const struct {
    uint32_t flags;
    bool active, isDefault, buffering;
    jint qos;
  } cases[] = {
      {0x0000000F, true, false, false, 0xF},         {0x00010003, true, true, false, 0x3},
      {0x00020000, true, false, true, 0x20000},      {0x0D030000, true, true, true, 0xD020000},
      {0x0FFFFFFF, true, true, true, 0x0FFEFFFF},    {0x10000000, false, false, false, 0x10000000},
      {0x40010000, false, true, false, 0x40000000},
  };
  for (const auto& one : cases) {
    ZrReplicaDatabaseInfo info;
    info.SetFlags(one.flags);
    // The handle leads to an object on the stack, so it must be forgotten before the pass ends, or
    // it would outlive what it points to.
    const jint handle = zrjbind::IssueHandle(&info, zrjbind::kReplicaInfo);
    // A jboolean is a small number, so the comparison with JNI_TRUE turns it into a bool and also
    // demands exactly 1 for true.
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ReplicaDatabaseInfoMethods__1isActive(env, nullptr, handle) == JNI_TRUE,
              one.active)
        << std::hex << one.flags;
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ReplicaDatabaseInfoMethods__1isDefaultReplica(env, nullptr, handle) ==
                  JNI_TRUE,
              one.isDefault)
        << std::hex << one.flags;
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ReplicaDatabaseInfoMethods__1isBuffering(env, nullptr, handle) == JNI_TRUE,
              one.buffering)
        << std::hex << one.flags;
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ReplicaDatabaseInfoMethods__1getQualityOfService(env, nullptr, handle),
              one.qos)
        << std::hex << one.flags;
    // The base class compares nothing.
    EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ReplicaDatabaseInfoMethods__1checkStatus(env, nullptr, handle), 0);
    // The result 0 alone does not tell a failure from an answer: here it comes with -2998, while
    // handle 0 below gives the same 0 without an exception.
    EXPECT_EQ(TakeCode(env), -2998);
    // Forgets the number only. The object is a local variable and ends by itself with the pass.
    zrjbind::ForgetHandle(handle);
  }
  // A 0 handle gives false, 0 and the empty text.
  EXPECT_FALSE(Java_com_zarn_rt_backend_zarn_ReplicaDatabaseInfoMethods__1isActive(env, nullptr, 0));
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ReplicaDatabaseInfoMethods__1getQualityOfService(env, nullptr, 0), 0);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ReplicaDatabaseInfoMethods__1checkStatus(env, nullptr, 0), 0);
  EXPECT_EQ(Text(env, Java_com_zarn_rt_backend_zarn_ReplicaDatabaseInfoMethods__1getPhysicalServerName(env, nullptr,
                                                                                                      0)),
            "");
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ReplicaDatabaseInfoMethods__1retrieveDatabaseInfoHdl(env, nullptr, 0,
                                                                                               JNI_TRUE),
            0);
  // One check covers all the calls on handle 0 above, since an exception from any of them would
  // still be pending here.
  EXPECT_EQ(TakeCode(env), 0);
}

// The administration objects and iterators made on a database end with its
// close: afterwards their natives find no handle (-2099) instead of working
// on the closed database, and releasing them does nothing.
TEST_F(Replication, AdministrationHandlesEndWithTheirDatabase) {
  const jint primary = Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1construct(env, nullptr, db);
  const jint monitor = Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1construct(env, nullptr, db);
  ASSERT_NE(primary, 0) << TakeCode(env);
  ASSERT_NE(monitor, 0) << TakeCode(env);
  const jint events =
      Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getEventIterator(env, nullptr, monitor, 1, 0x3F);
  const jint indexes =
      Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getIndexInfos(env, nullptr, monitor, JNI_TRUE);
  ASSERT_NE(events, 0);
  ASSERT_NE(indexes, 0);
  ASSERT_EQ(TakeCode(env), 0);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
  db = 0;
  ASSERT_EQ(TakeCode(env), 0);
  const struct {
    const char* native;
    std::function<void()> call;
  } afterClose[] = {
      {"_getReplicaDatabaseInfoHdl",
       [&] { Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1getReplicaDatabaseInfoHdl(env, nullptr, primary, 0); }},
      {"_retrieveDatabaseInfoHdl",
       [&] { Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1retrieveDatabaseInfoHdl(env, nullptr, primary); }},
      {"_getClients",
       [&] { Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getClients(env, nullptr, monitor, JNI_FALSE); }},
      {"_getIndexInfos",
       [&] { Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getIndexInfos(env, nullptr, monitor, JNI_TRUE); }},
      {"_getEventIterator",
       [&] { Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getEventIterator(env, nullptr, monitor, 1, 0x3F); }},
      {"_poll", [&] { Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1poll(env, nullptr, events); }},
      {"_getNextEvent", [&] { Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getNextEvent(env, nullptr, events); }},
      {"_getFirstIndexInfo",
       [&] { Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getFirstIndexInfo(env, nullptr, indexes); }},
  };
  for (const auto& c : afterClose) {
    c.call();
    EXPECT_EQ(TakeCode(env), -2099) << c.native;
  }
  Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1disposeEventIterator(env, nullptr, events);
  Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1disposeIndexInfoIterator(env, nullptr, indexes);
  Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1destruct(env, nullptr, monitor);
  Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1destruct(env, nullptr, primary);
  EXPECT_EQ(TakeCode(env), 0);
}

TEST_F(Replication, MonitorIteratorsEndWithoutExceptions) {
  const jint monitor = Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1construct(env, nullptr, db);
  ASSERT_NE(monitor, 0) << TakeCode(env);
  const jint events = Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getEventIterator(env, nullptr, monitor,
                                                                                             1, 0x3F);
  // An iterator without events is still a real handle; 0 would mean that none was made.
  ASSERT_NE(events, 0);
  // Nothing read: past the last event is 0 and no exception, both ways.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getFirstEvent(env, nullptr, events), 0);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getNextEvent(env, nullptr, events), 0);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getPreviousEvent(env, nullptr, events), 0);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getLastEvent(env, nullptr, events), 0);
  // The four moves share this check. They start from an iterator that has not been moved yet and
  // go on past its end in both directions.
  EXPECT_EQ(TakeCode(env), 0);
  // An iterator refused its start answers -2998 to a move, which throws.
  const jint refused = Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getEventIterator(env, nullptr, monitor,
                                                                                              2, 0x3F);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getNextEvent(env, nullptr, refused), 0);
  // The move returns 0 at the end of the events and also on a failure, so only the exception tells
  // the two apart.
  EXPECT_EQ(TakeCode(env), -2998);
  // The refused iterator is disposed of like the other one: its handle exists even though it never
  // started.
  Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1disposeEventIterator(env, nullptr, refused);
  Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1disposeEventIterator(env, nullptr, events);
  EXPECT_EQ(zrjbind::LookupHandle(events, zrjbind::kEventIterator), nullptr);
  // A 0 event reads as zeros and null.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getEventId(env, nullptr, 0), 0);
  // The error text of event 0 is null, whereas the texts of a 0 replica are empty strings.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getErrorText(env, nullptr, 0), nullptr);

  // Index descriptions of user classes: none in a dictionary without
  // classes; writing nothing back is no error.
  const jint indexes = Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getIndexInfos(env, nullptr, monitor,
                                                                                           JNI_TRUE);
  ASSERT_NE(indexes, 0);
  // The index iterator follows the same pattern as the events: 0 past the end and no exception.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getFirstIndexInfo(env, nullptr, indexes), 0);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getNextIndexInfo(env, nullptr, indexes), 0);
  // The iterator is handed back to the monitor together with its own handle, so it must still be
  // alive here and is disposed of only afterwards.
  Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1changeIndexInfoIteratorState(env, nullptr, monitor, indexes);
  EXPECT_EQ(TakeCode(env), 0);
  Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1disposeIndexInfoIterator(env, nullptr, indexes);

  // An index description's data: the texts, the numbers and the four
  // ranges split into their words.
  ZrDBIndexInfo info;
  info.setName = ZrString("AllSet");
  info.indexName = ZrString("");
  info.className = ZrString("Person");
  info.classNumber = 101;
  // The top bit is set on purpose: the flags come back as 0x301 (769), without it.
  info.flags = 0x80000301;
  info.state = 0;
  // Every word of every range has its own value, range 2 being 12, 22 and 32, so a mixed-up range
  // or word shows in the checks below.
  for (uint32_t i = 0; i < 4; ++i) info.ranges[i] = ZrObjId(10 + i, 20 + i, static_cast<uint16_t>(30 + i));
  const jint described = zrjbind::IssueHandle(&info, zrjbind::kIndexInfo);
  // The caller makes all the arrays in the sizes the native fills: four texts, three numbers, and
  // one element per range in each of the three word arrays.
  jobjectArray texts = env->NewObjectArray(4, env->FindClass("java/lang/String"), nullptr);
  jintArray numbers = env->NewIntArray(3), first = env->NewIntArray(4), second = env->NewIntArray(4);
  jshortArray third = env->NewShortArray(4);
  Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getIndexInfoData(env, nullptr, 0, described, texts, numbers,
                                                                         first, second, third);
  ASSERT_EQ(TakeCode(env), 0);
  EXPECT_EQ(Element(env, texts, 0), "AllSet");
  EXPECT_EQ(Element(env, texts, 2), "Person");
  // The state's text is compared with what the description itself gives, passed through the same
  // conversion, so its wording is not fixed here.
  EXPECT_EQ(Element(env, texts, 3), Text(env, zrjbind::ZrStringToJava(env, info.GetState())));
  EXPECT_EQ(Ints(env, numbers), (std::vector<jint>{101, 0x301, 0}));
  // The ranges come back by word and not by range: element i of the three arrays together makes up
  // range i, so range 0 is 10, 20 and 30.
  EXPECT_EQ(Ints(env, first), (std::vector<jint>{10, 11, 12, 13}));
  EXPECT_EQ(Ints(env, second), (std::vector<jint>{20, 21, 22, 23}));
  // Read by hand, since Ints takes only int arrays.
  std::vector<jshort> highs(4);
  env->GetShortArrayRegion(third, 0, 4, highs.data());
  EXPECT_EQ(highs, (std::vector<jshort>{30, 31, 32, 33}));
  // The description is a local variable, so its handle goes before the function ends.
  zrjbind::ForgetHandle(described);

  // The clients of the database: a list that the server natives free;
  // freeing 0 does nothing.
  const jint clients = Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getClients(env, nullptr, monitor,
                                                                                        JNI_FALSE);
  ASSERT_NE(clients, 0);
  // The monitor's list is an ordinary process list to the server natives. It may be empty for a
  // local database, so 0 is accepted.
  EXPECT_GE(Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1numGet(env, nullptr, clients), 0);
  Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1disposeProcessList(env, nullptr, clients);
  Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1disposeProcessList(env, nullptr, 0);
  EXPECT_EQ(zrjbind::LookupHandle(clients, zrjbind::kProcessList), nullptr);
  EXPECT_EQ(TakeCode(env), 0);
  Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1destruct(env, nullptr, monitor);
}

// A server in a child process, started before this process starts its
// runtime, and this process's client through the natives.
TEST(ServerAdministration, ARunningServerListsThisClientAndAnUnreachableOneThrows) {
  IN_OWN_PROCESS();
  TempDir dir;
  ServerChild server(dir, kPlainServer);
  ASSERT_TRUE(server.Ready()) << server.Console();
  // The client is given only a host below, so it takes the server's port from this file. File and
  // variable must be in place before the first native looks for them.
  std::ofstream(dir / "client.cfg") << "service = " << server.port << "\n";
  setenv("ZRINIFILE", (dir / "client.cfg").c_str(), 1);
  JNIEnv* env = jvmtest::SharedEnv();
  jstring host = env->NewStringUTF("127.0.0.1");
  const jint client =
      Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1construct(env, nullptr, host, nullptr, 0, nullptr, 0);
  // The server's console is added to the message, as a failed connection may have its cause on
  // that side.
  ASSERT_NE(client, 0) << TakeCode(env) << server.Console();
  // The client holds no user of the runtime.
  EXPECT_EQ(zrjbind::UserCount(), 0);

  const jint list = Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1listAllProcesses(env, nullptr, client);
  ASSERT_NE(list, 0) << TakeCode(env);
  const jint count = Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1numGet(env, nullptr, list);
  ASSERT_GE(count, 1);
  // This client is the one process the server has, reached from 127.0.0.1.
  jint pid = -1;
  // The same arrays are filled anew for each item, so after the loop they hold the data of the
  // last one.
  jintArray numbers = env->NewIntArray(5), time = env->NewIntArray(6);
  jobjectArray texts = env->NewObjectArray(3, env->FindClass("java/lang/String"), nullptr);
  for (jint i = 0; i < count; ++i) {
    const jint item = Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1elementByPos(env, nullptr, list, i);
    ASSERT_NE(item, 0);
    Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1getProcessInfo(env, nullptr, item, numbers, time, texts);
    // The second text holds the address and the first number the process id. An id of -1 left
    // after the loop means that no item came from this address.
    if (Element(env, texts, 1).find("127.0.0.1") != std::string::npos) pid = Ints(env, numbers)[0];
  }
  EXPECT_NE(pid, -1) << Element(env, texts, 0) << "|" << Element(env, texts, 1) << "|" << Element(env, texts, 2);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1elementByPos(env, nullptr, list, count), 0);
  // The position equal to the count is the first one outside the list: 0 with -2005, as with the
  // replicas of a primary.
  EXPECT_EQ(TakeCode(env), -2005);
  // The same process asked for alone: an item of Java's own.
  const jint item = Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1listProcess(env, nullptr, client, pid);
  ASSERT_NE(item, 0) << TakeCode(env);
  Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1getProcessInfo(env, nullptr, item, numbers, time, texts);
  // The arrays still hold the last item of the loop until the call above overwrites them, so the
  // id is compared again with the one asked for.
  EXPECT_EQ(Ints(env, numbers)[0], pid);
  Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1disposeProcessInfo(env, nullptr, item);
  EXPECT_EQ(zrjbind::LookupHandle(item, zrjbind::kProcessItem), nullptr);
  // A list's item is no item of Java's: it stays with its list.
  const jint element = Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1elementByPos(env, nullptr, list, 0);
  Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1disposeProcessInfo(env, nullptr, element);
  // The kind of the handle decides who owns it: disposeProcessInfo ends items that were fetched
  // alone and leaves those of a list untouched.
  EXPECT_NE(zrjbind::LookupHandle(element, zrjbind::kProcessListItem), nullptr);
  Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1disposeProcessList(env, nullptr, list);
  // The list takes its items with it, so an element's handle must not be used once the list is
  // disposed of.
  EXPECT_EQ(zrjbind::LookupHandle(element, zrjbind::kProcessListItem), nullptr);

  // Verbosity and the server's clock.
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1setVerbose(env, nullptr, client, -1), 0);
  Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1getSystemTime(env, nullptr, client, time);
  // The year alone is checked, against a lower bound, since the clock moves on.
  EXPECT_GE(Ints(env, time)[0], 2024);
  Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1killProcess(env, nullptr, client, 0xFFFFF0);
  // The refusal of the process number 0xFFFFF0 reaches Java as an exception, because the native
  // returns nothing that could carry it.
  EXPECT_EQ(TakeCode(env), -2710);
  // The second call finds nothing pending, as the first one has cleared the exception. Without
  // that, the checks after the destruct would see the old code.
  EXPECT_EQ(TakeCode(env), 0);
  Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1destruct(env, nullptr, client);
  EXPECT_EQ(TakeCode(env), 0);
  // Calls on a client that is gone throw.
  Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1shutDown(env, nullptr, client, 0);
  // The number of a destroyed client is refused like handle 0, with -2099, and the running server
  // is not shut down by it.
  EXPECT_EQ(TakeCode(env), -2099);

  // Once the server has ended it cannot be reached: the connection failure
  // is thrown and no handle comes back.
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_EQ(Java_com_zarn_rt_backend_zarn_ServerAdminMethods__1construct(env, nullptr, host, nullptr, 0, nullptr, 0),
            0);
  // Which code a failed connection gives is left open; it only has to be an error, and those are
  // negative.
  EXPECT_LT(TakeCode(env), 0);
  EXPECT_EQ(zrjbind::UserCount(), 0);
}

// The six fields a server's time fills in: a null time (what a server
// without a clock answers) and the "never" time give six zeros; an array
// shorter than six stays as it was.
TEST(ServerAdministration, ATimeFillsSixFieldsAndANullTimeSixZeros) {
  // No server or database is needed here: the conversion is called directly with times built by
  // hand.
  JNIEnv* env = jvmtest::SharedEnv();
  ZrDateTime null;
  null.SetNullValue();
  // Starts as a copy of the "never" time and then gets all six fields, so the shared value that
  // the second case uses stays unchanged.
  ZrDateTime set = ZrDateTime::Null();
  set.date.year = 2026;
  set.date.month = 12;
  set.date.day = 28;
  set.time.hour = 14;
  set.time.minute = 30;
  set.time.second = 5;
  const struct {
    const char* name;
    const ZrDateTime* time;
    std::vector<jint> fields;
  } cases[] = {
      {"null", &null, {0, 0, 0, 0, 0, 0}},
      {"never", &ZrDateTime::Null(), {0, 0, 0, 0, 0, 0}},
      {"set", &set, {2026, 12, 28, 14, 30, 5}},
  };
  // Sevens beforehand show that a null time really writes its zeros and does not just leave a new
  // array as it was.
  const jint sevens[] = {7, 7, 7, 7, 7, 7};
  for (const auto& one : cases) {
    jintArray fields = env->NewIntArray(6);
    env->SetIntArrayRegion(fields, 0, 6, sevens);
    zrjbind::DateTimeToJava(env, *one.time, fields);
    // The order is year, month, day, hour, minute, second: the "set" case gives 2026, 12, 28, 14,
    // 30, 5.
    EXPECT_EQ(Ints(env, fields), one.fields) << one.name;
  }
  jintArray shorter = env->NewIntArray(5);
  env->SetIntArrayRegion(shorter, 0, 5, sevens);
  // The time is valid, so only the length can stop the writing. All five sevens must remain: the
  // array is not filled as far as it would go, with 2026 in front.
  zrjbind::DateTimeToJava(env, set, shorter);
  EXPECT_EQ(Ints(env, shorter), std::vector<jint>(5, 7));
}
