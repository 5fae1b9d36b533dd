// The natives of PrimaryDatabaseAdminMethods, ReplicaDatabaseInfoMethods,
// DatabaseInfoMethods and DatabaseMonitorMethods: thin calls of the
// utility library's administration classes, whose objects cross to Java
// as handles. A replica's handle belongs to the primary's administration
// and goes with its clear or its destruction, and so does the handle of the
// record the replica handed out; events and index descriptions belong to
// their iterator.
#include <mutex>
#include <new>
#include <unordered_map>

#include "adminhandles.h"
#include "com_zarn_rt_backend_zarn_DatabaseInfoMethods.h"
#include "com_zarn_rt_backend_zarn_DatabaseMonitorMethods.h"
#include "com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods.h"
#include "com_zarn_rt_backend_zarn_ReplicaDatabaseInfoMethods.h"
#include "zrbase.h"
#include "zrdbadmin.h"
#include "zrprocinfo.h"
#include "zrrepldesc.h"
#include "zrreplicaadmin.h"

using namespace zrjbind;

namespace {

const int kMissing = -2099;
const int kOutside = -2005;

// The database handle of each monitor, with which its iterators end too.
std::mutex monitorsLock;
std::unordered_map<const void*, jint> monitorDatabases;

jint DatabaseOf(const ZrDatabaseAdministration* monitor) {
  std::lock_guard<std::mutex> hold(monitorsLock);
  const auto found = monitorDatabases.find(monitor);
  return found != monitorDatabases.end() ? found->second : 0;
}

void SetDatabaseOf(const ZrDatabaseAdministration* monitor, jint database) {
  std::lock_guard<std::mutex> hold(monitorsLock);
  if (database != 0)
    monitorDatabases[monitor] = database;
  else
    monitorDatabases.erase(monitor);
}

void DeleteMonitor(ZrDatabaseAdministration* monitor, jint handle) {
  SetDatabaseOf(monitor, 0);
  ForgetHandle(handle);
  delete monitor;
}

// The handle of an iterator of the monitor; it ends with the monitor's
// database.
template <class Iterator>
jint IteratorHandle(Iterator* iterator, HandleKind kind, const ZrDatabaseAdministration* monitor) {
  const jint made = IssueHandle(iterator, kind);
  TrackWithHandles(iterator, {DatabaseOf(monitor)}, [iterator, made](JNIEnv*) {
    ForgetOwnedBy(made);
    ForgetHandle(made);
    delete iterator;
  });
  return made;
}
const uint32_t kInactive = 0x10000000;
const uint32_t kDefaultReplica = 0x10000;
const uint32_t kBuffering = 0x20000;

// This and the lookups below pair a handle kind with its C++ type in one place. The kind must be
// the one used in IssueHandle for that type, since the pointer is used as that type without a
// further test. They raise nothing; the caller decides what null means.
ZrPrimaryDatabaseAdmin* Primary(jint handle) { return Lookup<ZrPrimaryDatabaseAdmin>(handle, kPrimaryAdmin); }
ZrReplicaDatabaseInfo* Replica(jint handle) { return Lookup<ZrReplicaDatabaseInfo>(handle, kReplicaInfo); }
// Hands the record back as const, which restores what RecordHandle had to cast away.
const ZrDatabaseInfo* Record(jint handle) { return Lookup<const ZrDatabaseInfo>(handle, kDatabaseInfo); }
ZrDatabaseAdministration* Monitor(jint handle) { return Lookup<ZrDatabaseAdministration>(handle, kMonitor); }
ZrDatabaseEventIterator* Events(jint handle) { return Lookup<ZrDatabaseEventIterator>(handle, kEventIterator); }
ZrDatabaseEvent* Event(jint handle) { return Lookup<ZrDatabaseEvent>(handle, kEvent); }
ZrDBIndexInfoIterator* Indexes(jint handle) { return Lookup<ZrDBIndexInfoIterator>(handle, kIndexIterator); }
ZrDBIndexInfo* Index(jint handle) { return Lookup<ZrDBIndexInfo>(handle, kIndexInfo); }

// The handle of a record, owned by the handle of the object that handed
// it out.
jint RecordHandle(const ZrDatabaseInfo* info, jint owner) {
  // The handle table takes a pointer that is not const, hence the cast; the record itself is not
  // written. The owner ties the handle to the object that keeps the record, so ForgetOwnedBy on
  // that owner removes it.
  return IssueHandle(const_cast<ZrDatabaseInfo*>(info), kDatabaseInfo, owner);
}

// An event of the iterator as a handle: -2005 gives 0 without exception.
jint EventHandle(JNIEnv* env, jint iterator, int result, ZrDatabaseEvent* event) {
  // Has to come before CheckRuntime, which would raise the negative code as an exception.
  if (result == kOutside) return 0;
  if (!CheckRuntime(env, result, nullptr)) return 0;
  return IssueHandle(event, kEvent, iterator);
}

// Follows the same rule as EventHandle: 0 without an exception when the iterator has nothing more
// to give, 0 with an exception on another failure, otherwise a handle owned by the iterator.
jint IndexHandle(JNIEnv* env, jint iterator, int result, ZrDBIndexInfo* info) {
  if (result == kOutside) return 0;
  if (!CheckRuntime(env, result, nullptr)) return 0;
  return IssueHandle(info, kIndexInfo, iterator);
}

// Forgets the handles of the replicas (and of what they handed out) before
// the replicas go; the primary's own handles stay.
void ForgetReplicas(ZrPrimaryDatabaseAdmin& admin, jint primary) {
  // With nothing loaded there are no replica objects whose handles would have to go, so the
  // replicas are not asked for.
  if (admin.IsLoaded() == 0) return;
  unsigned short count = 0;
  admin.GetNumberOfReplica(count);
  for (unsigned short i = 0; i < count; ++i) {
    ZrReplicaDatabaseInfo* info = nullptr;
    // One replica that cannot be fetched is passed over, so the handles of the others are still
    // forgotten.
    if (admin.GetReplicaDatabaseInfo(i, info) != 0 || info == nullptr) continue;
    // Used here to find a handle, not to make one: it relies on IssueHandle giving back the number
    // a known pointer already has. A replica Java never asked for gets a number that is forgotten
    // two lines later.
    const jint replica = IssueHandle(info, kReplicaInfo, primary);
    // The records the replica handed out are reached through its handle, so they go before the
    // handle itself.
    ForgetOwnedBy(replica);
    ForgetHandle(replica);
  }
}

// Fills the start of target. A null or too short array is left as it is without an exception, so
// Java must pass arrays of the full length to receive the values.
void PutInts(JNIEnv* env, jintArray target, const jint* values, jsize count) {
  if (target != nullptr && env->GetArrayLength(target) >= count) env->SetIntArrayRegion(target, 0, count, values);
}

}  // namespace

extern "C" {

// ---- PrimaryDatabaseAdminMethods

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1construct(JNIEnv* env, jclass,
                                                                                          jint database) {
  ZrBase* base = Lookup<ZrBase>(database, HandleKind::Database);
  auto* admin = base != nullptr ? new (std::nothrow) ZrPrimaryDatabaseAdmin : nullptr;
  if (admin == nullptr) {
    ThrowRuntimeError(env, kMissing, nullptr);
    return 0;
  }
  admin->UseBase(base);
  const jint handle = IssueHandle(admin, kPrimaryAdmin);
  TrackWithHandles(admin, {database}, [admin, handle](JNIEnv*) {
    admin->ReleaseBase();
    ForgetReplicas(*admin, handle);
    ForgetOwnedBy(handle);
    ForgetHandle(handle);
    delete admin;
  });
  return handle;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1destruct(JNIEnv* env, jclass,
                                                                                         jint handle) {
  ZrPrimaryDatabaseAdmin* admin = Primary(handle);
  if (admin == nullptr) return;
  if (!CheckDatabase(env, admin->ReleaseBase(), nullptr)) return;
  Untrack(admin);
  ForgetReplicas(*admin, handle);
  ForgetOwnedBy(handle);
  ForgetHandle(handle);
  delete admin;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1addReplica(
    JNIEnv* env, jclass, jint handle, jstring server, jstring database, jint scenario, jint mode) {
  ZrPrimaryDatabaseAdmin* admin = Primary(handle);
  // An unknown handle is passed over without an exception here, while _removeReplica raises one.
  if (admin == nullptr) return;
  ZrString serverName, databaseName;
  // A 0 from either conversion ends the call. The second string is not converted after the first
  // has failed, so no further JNI work is done with an exception pending.
  if (JavaStringToNative(env, server, serverName) == 0 || JavaStringToNative(env, database, databaseName) == 0)
    return;
  ZrReplicatorDesc desc(0);
  // The agent name is fixed; Java chooses the server, the database, the scenario and the mode.
  desc.SetAgentName(ZrString("replicatorAgent"));
  desc.SetServerName(serverName);
  desc.SetBaseName(databaseName);
  desc.SetReplicationScenario(static_cast<uint32_t>(scenario));
  CheckDatabase(env, admin->AddReplica(desc, static_cast<ZrAddReplicaMode>(mode)), nullptr);
}

JNIEXPORT jshort JNICALL Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1getNumberOfReplica(JNIEnv* env,
                                                                                                     jclass,
                                                                                                     jint handle) {
  ZrPrimaryDatabaseAdmin* admin = Primary(handle);
  // -1 without an exception means an unknown handle; a count that could not be read gives 0 with
  // an exception.
  if (admin == nullptr) return -1;
  unsigned short count = 0;
  if (!CheckRuntime(env, admin->GetNumberOfReplica(count), nullptr)) return 0;
  return static_cast<jshort>(count);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1getReplicaDatabaseInfoHdl(
    JNIEnv* env, jclass, jint handle, jint index) {
  ZrPrimaryDatabaseAdmin* admin = Primary(handle);
  ZrReplicaDatabaseInfo* info = nullptr;
  // An unknown primary is given a result code of its own, so it takes the same way to an exception
  // as a failed call.
  const int result = admin != nullptr ? admin->GetReplicaDatabaseInfo(static_cast<unsigned short>(index), info)
                                      : kMissing;
  if (!CheckRuntime(env, result, nullptr)) return 0;
  // A good result without a replica is still an error for Java, since a handle must lead to an
  // object.
  if (info == nullptr) {
    ThrowRuntimeError(env, kMissing, nullptr);
    return 0;
  }
  // Owned by the primary's handle, so it stops working when the replicas are cleared or the
  // primary is destructed; Java then has to fetch a new one.
  return IssueHandle(info, kReplicaInfo, handle);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1clearReplicaDatabaseInfo(
    JNIEnv* env, jclass, jint handle) {
  ZrPrimaryDatabaseAdmin* admin = Primary(handle);
  if (admin == nullptr) return;
  // The replicas go, and with them every handle they handed out; the
  // primary's own record stays.
  ForgetReplicas(*admin, handle);
  // Comes after the handles are forgotten, because ForgetReplicas needs the living replica objects
  // to find them.
  CheckDatabase(env, admin->ClearReplicaDatabaseInfo(), nullptr);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1removeReplica(
    JNIEnv* env, jclass, jint handle, jint replica, jboolean flag) {
  ZrPrimaryDatabaseAdmin* admin = Primary(handle);
  ZrReplicaDatabaseInfo* info = Replica(replica);
  // Both handles must resolve before the call, as the replica is passed by reference and a null
  // pointer could not be.
  if (admin == nullptr || info == nullptr) return ThrowDatabaseError(env, kMissing, nullptr);
  CheckDatabase(env, admin->RemoveReplica(*info, flag ? 1 : 0), nullptr);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1primaryBufferingOffline(
    JNIEnv* env, jclass, jint handle, jint replica) {
  ZrPrimaryDatabaseAdmin* admin = Primary(handle);
  ZrReplicaDatabaseInfo* info = Replica(replica);
  if (admin == nullptr || info == nullptr) return ThrowDatabaseError(env, kMissing, nullptr);
  CheckDatabase(env, admin->PrimaryBufferingOffline(*info), nullptr);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1synchronizeReplicaOnline(
    JNIEnv* env, jclass, jint handle, jint replica) {
  ZrPrimaryDatabaseAdmin* admin = Primary(handle);
  ZrReplicaDatabaseInfo* info = Replica(replica);
  if (admin == nullptr || info == nullptr) return ThrowDatabaseError(env, kMissing, nullptr);
  CheckDatabase(env, admin->SynchronizeReplicaOnline(*info), nullptr);
}

JNIEXPORT jlong JNICALL Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1getPrimaryBufferSize(
    JNIEnv* env, jclass, jint handle, jint replica) {
  ZrPrimaryDatabaseAdmin* admin = Primary(handle);
  ZrReplicaDatabaseInfo* info = Replica(replica);
  if (admin == nullptr || info == nullptr) {
    ThrowRuntimeError(env, kMissing, nullptr);
    return 0;
  }
  // The call fills in two sizes, of which Java gets the total; remaining is there to satisfy the
  // signature.
  unsigned long total = 0, remaining = 0;
  if (!CheckRuntime(env, admin->GetPrimaryBufferSize(*info, total, remaining), nullptr)) return 0;
  // unsigned long is 32 or 64 bits wide depending on the platform. Going through uint32_t gives
  // the same result on both, and the step to jlong keeps it positive: 3000000000 stays 3000000000,
  // where a jint would show a negative number.
  return static_cast<jlong>(static_cast<uint32_t>(total));
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_PrimaryDatabaseAdminMethods__1retrieveDatabaseInfoHdl(
    JNIEnv* env, jclass, jint handle) {
  ZrPrimaryDatabaseAdmin* admin = Primary(handle);
  const ZrDatabaseInfo* info = nullptr;
  if (!CheckRuntime(env, admin != nullptr ? admin->RetrieveDatabaseInfo(info) : kMissing, nullptr)) return 0;
  if (info == nullptr) {
    ThrowRuntimeError(env, kMissing, nullptr);
    return 0;
  }
  // Owned by the primary and not by a replica, so the handle outlives _clearReplicaDatabaseInfo
  // and goes with _destruct.
  return RecordHandle(info, handle);
}

// ---- ReplicaDatabaseInfoMethods

JNIEXPORT jboolean JNICALL Java_com_zarn_rt_backend_zarn_ReplicaDatabaseInfoMethods__1isActive(JNIEnv*, jclass,
                                                                                            jint replica) {
  ZrReplicaDatabaseInfo* info = Replica(replica);
  // An unknown replica counts as not active. Flags of 0x30000, default replica and buffering
  // together, lie below 0x10000000 and give true; 0x10000000 itself gives false.
  return info != nullptr && info->GetFlags() < kInactive ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jstring JNICALL Java_com_zarn_rt_backend_zarn_ReplicaDatabaseInfoMethods__1getServerName(JNIEnv* env, jclass,
                                                                                                jint replica) {
  ZrReplicaDatabaseInfo* info = Replica(replica);
  // An unknown handle raises no exception in the three name getters; Java receives the fallback
  // string.
  return ZrStringToJava(env, info != nullptr ? info->GetServerName() : ZrString(""));
}

JNIEXPORT jstring JNICALL Java_com_zarn_rt_backend_zarn_ReplicaDatabaseInfoMethods__1getPhysicalServerName(
    JNIEnv* env, jclass, jint replica) {
  ZrReplicaDatabaseInfo* info = Replica(replica);
  return ZrStringToJava(env, info != nullptr ? info->GetPhysicalServerName() : ZrString(""));
}

JNIEXPORT jstring JNICALL Java_com_zarn_rt_backend_zarn_ReplicaDatabaseInfoMethods__1getDatabaseName(JNIEnv* env,
                                                                                                  jclass,
                                                                                                  jint replica) {
  ZrReplicaDatabaseInfo* info = Replica(replica);
  return ZrStringToJava(env, info != nullptr ? info->GetBaseName() : ZrString(""));
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ReplicaDatabaseInfoMethods__1getQualityOfService(JNIEnv*, jclass,
                                                                                                    jint replica) {
  ZrReplicaDatabaseInfo* info = Replica(replica);
  // Takes out the default-replica bit, which Java asks for through _isDefaultReplica, and keeps
  // the rest: flags of 0x30000 give 0x20000, so the buffering bit is still in the result.
  return info != nullptr ? static_cast<jint>(info->GetFlags() & ~kDefaultReplica) : 0;
}

JNIEXPORT jboolean JNICALL Java_com_zarn_rt_backend_zarn_ReplicaDatabaseInfoMethods__1isDefaultReplica(JNIEnv*, jclass,
                                                                                                    jint replica) {
  ZrReplicaDatabaseInfo* info = Replica(replica);
  return info != nullptr && (info->GetFlags() & kDefaultReplica) != 0 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_zarn_rt_backend_zarn_ReplicaDatabaseInfoMethods__1isBuffering(JNIEnv*, jclass,
                                                                                               jint replica) {
  ZrReplicaDatabaseInfo* info = Replica(replica);
  // Tests a single bit, so it is independent of the default-replica bit and of the threshold that
  // _isActive uses.
  return info != nullptr && (info->GetFlags() & kBuffering) != 0 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ReplicaDatabaseInfoMethods__1retrieveDatabaseInfoHdl(
    JNIEnv* env, jclass, jint replica, jboolean useLogicalServer) {
  ZrReplicaDatabaseInfo* info = Replica(replica);
  // An unknown replica gives 0 without an exception; a failed call or one that yields no record
  // gives 0 with one.
  if (info == nullptr) return 0;
  const ZrDatabaseInfo* record = nullptr;
  if (!CheckRuntime(env, info->RetrieveDatabaseInfo(record, useLogicalServer ? 1 : 0), nullptr)) return 0;
  if (record == nullptr) {
    ThrowRuntimeError(env, kMissing, nullptr);
    return 0;
  }
  // The record lives with the replica: its handle goes with the replica's.
  return RecordHandle(record, replica);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_ReplicaDatabaseInfoMethods__1checkStatus(JNIEnv* env, jclass,
                                                                                           jint replica) {
  ZrReplicaDatabaseInfo* info = Replica(replica);
  if (info == nullptr) return 0;
  int status = 0;
  // CheckStatus also fills in this value, which is not passed on to Java.
  unsigned long tolerated = 0;
  // A failed check returns 0 like an unknown replica, but with an exception pending, so Java must
  // look at the exception before it trusts a 0.
  if (!CheckRuntime(env, info->CheckStatus(status, tolerated), nullptr)) return 0;
  return status;
}

// ---- DatabaseInfoMethods

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_DatabaseInfoMethods__1getTransactionId(JNIEnv*, jclass,
                                                                                         jint handle) {
  // The record is kept by the primary or the replica that handed it out. Once that one is gone its
  // handle no longer resolves, and this getter and the next two answer 0 or false.
  const ZrDatabaseInfo* info = Record(handle);
  return info != nullptr ? static_cast<jint>(info->GetTransactionId()) : 0;
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_DatabaseInfoMethods__1getOperationId(JNIEnv*, jclass,
                                                                                       jint handle) {
  const ZrDatabaseInfo* info = Record(handle);
  return info != nullptr ? static_cast<jint>(info->GetOperationId()) : 0;
}

JNIEXPORT jboolean JNICALL Java_com_zarn_rt_backend_zarn_DatabaseInfoMethods__1isReplicationEnabled(JNIEnv*, jclass,
                                                                                                 jint handle) {
  const ZrDatabaseInfo* info = Record(handle);
  return info != nullptr && info->IsReplicationEnabled() != 0 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseInfoMethods__1getCreationTimeStamp(JNIEnv* env, jclass,
                                                                                             jint handle,
                                                                                             jintArray dateTime) {
  const ZrDatabaseInfo* info = Record(handle);
  // With an unknown record the array keeps what Java had in it, and nothing is raised; the same
  // holds for the modification time.
  if (info != nullptr) DateTimeToJava(env, info->GetCreationTimeStamp(), dateTime);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseInfoMethods__1getModificationTimeStamp(
    JNIEnv* env, jclass, jint handle, jintArray dateTime) {
  const ZrDatabaseInfo* info = Record(handle);
  if (info != nullptr) DateTimeToJava(env, info->GetModificationTimeStamp(), dateTime);
}

JNIEXPORT jlong JNICALL Java_com_zarn_rt_backend_zarn_DatabaseInfoMethods__1getHighestObjId(JNIEnv* env, jclass,
                                                                                         jint handle) {
  const ZrDatabaseInfo* info = Record(handle);
  // Raises an exception where the other getters of a record stay silent, so a returned 0 is not
  // taken for an object id.
  if (info == nullptr) {
    ThrowRuntimeError(env, kMissing, nullptr);
    return 0;
  }
  // The id has several words, which ObjectIdToJava packs into the one jlong; a plain cast of a
  // single word would lose the others.
  return ObjectIdToJava(info->GetHighestObjId());
}

// ---- DatabaseMonitorMethods

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1construct(JNIEnv* env, jclass,
                                                                                     jint database) {
  ZrBase* base = Lookup<ZrBase>(database, HandleKind::Database);
  auto* monitor = base != nullptr ? new (std::nothrow) ZrDatabaseAdministration : nullptr;
  if (monitor == nullptr) {
    ThrowRuntimeError(env, kMissing, nullptr);
    return 0;
  }
  monitor->UseBase(base);
  const jint handle = IssueHandle(monitor, kMonitor);
  SetDatabaseOf(monitor, database);
  TrackWithHandles(monitor, {database}, [monitor, handle](JNIEnv*) { DeleteMonitor(monitor, handle); });
  return handle;
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1destruct(JNIEnv*, jclass, jint handle) {
  ZrDatabaseAdministration* monitor = Monitor(handle);
  if (monitor == nullptr) return;
  Untrack(monitor);
  DeleteMonitor(monitor, handle);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getEventIterator(JNIEnv* env, jclass,
                                                                                            jint handle, jint start,
                                                                                            jint groups) {
  ZrDatabaseAdministration* monitor = Monitor(handle);
  if (monitor == nullptr) {
    ThrowRuntimeError(env, kMissing, nullptr);
    return 0;
  }
  auto* iterator = new (std::nothrow) ZrDatabaseEventIterator;
  if (iterator == nullptr) {
    ThrowRuntimeError(env, -2030, nullptr);
    return 0;
  }
  monitor->InitDatabaseEventIterator(*iterator, static_cast<uint32_t>(start), static_cast<uint32_t>(groups));
  return IteratorHandle(iterator, kEventIterator, monitor);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getClients(JNIEnv* env, jclass,
                                                                                      jint handle, jboolean all) {
  ZrDatabaseAdministration* monitor = Monitor(handle);
  if (monitor == nullptr) {
    ThrowRuntimeError(env, kMissing, nullptr);
    return 0;
  }
  auto* list = new (std::nothrow) ZrProcessInfoList;
  if (list == nullptr) {
    ThrowRuntimeError(env, -2030, nullptr);
    return 0;
  }
  // The list is filled before its handle is issued, so Java never sees an empty list that is still
  // being loaded.
  monitor->ListClients(*list, all ? 1 : 0);
  return IssueHandle(list, kProcessList);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getIndexInfos(JNIEnv* env, jclass,
                                                                                         jint handle,
                                                                                         jboolean userOnly) {
  ZrDatabaseAdministration* monitor = Monitor(handle);
  if (monitor == nullptr) {
    ThrowRuntimeError(env, kMissing, nullptr);
    return 0;
  }
  auto* iterator = new (std::nothrow) ZrDBIndexInfoIterator;
  if (iterator == nullptr) {
    ThrowRuntimeError(env, -2030, nullptr);
    return 0;
  }
  monitor->InitDBIndexInfoIterator(*iterator, userOnly ? 1 : 0);
  return IteratorHandle(iterator, kIndexIterator, monitor);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1disposeEventIterator(JNIEnv*, jclass,
                                                                                                jint handle) {
  ZrDatabaseEventIterator* iterator = Events(handle);
  if (iterator == nullptr) return;
  Untrack(iterator);
  ForgetOwnedBy(handle);
  ForgetHandle(handle);
  iterator->Clear();
  delete iterator;
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1poll(JNIEnv* env, jclass, jint handle) {
  ZrDatabaseEventIterator* iterator = Events(handle);
  unsigned long count = 0;
  // An unknown iterator is turned into -2099 and raised, so a 0 without an exception means that
  // the poll itself reported none.
  if (!CheckRuntime(env, iterator != nullptr ? iterator->Poll(count) : kMissing, nullptr)) return 0;
  return static_cast<jint>(count);
}

// Writes the four moves, which differ only in the iterator method called. A result of 0 gives the
// event's handle, -2005 gives 0 quietly, and an unknown iterator gives -2099 and so an exception.
// Java can therefore walk the events until it gets 0 and then check for an exception.
#define ZR_EVENT_MOVE(name, call)                                                                                \
  JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1##name(JNIEnv* env, jclass,      \
                                                                                        jint handle) {            \
    ZrDatabaseEventIterator* iterator = Events(handle);                                                          \
    ZrDatabaseEvent* event = nullptr;                                                                            \
    const int result = iterator != nullptr ? iterator->call(event) : kMissing;                                  \
    return EventHandle(env, handle, result, event);                                                              \
  }
ZR_EVENT_MOVE(getFirstEvent, GetFirstEvent)
ZR_EVENT_MOVE(getLastEvent, GetLastEvent)
ZR_EVENT_MOVE(getNextEvent, GetNextEvent)
ZR_EVENT_MOVE(getPreviousEvent, GetPreviousEvent)
#undef ZR_EVENT_MOVE

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getEventId(JNIEnv*, jclass,
                                                                                      jint handle) {
  // The event lives in its iterator; after the dispose its handle no longer resolves, and the
  // numeric getters answer 0.
  ZrDatabaseEvent* event = Event(handle);
  return event != nullptr ? static_cast<jint>(event->GetEventId()) : 0;
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getEventGroup(JNIEnv*, jclass,
                                                                                         jint handle) {
  ZrDatabaseEvent* event = Event(handle);
  return event != nullptr ? static_cast<jint>(event->GetEventGroup()) : 0;
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getErrorCode(JNIEnv*, jclass,
                                                                                        jint handle) {
  ZrDatabaseEvent* event = Event(handle);
  return event != nullptr ? event->GetErrorCode() : 0;
}

JNIEXPORT jstring JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getErrorText(JNIEnv* env, jclass,
                                                                                           jint handle) {
  ZrDatabaseEvent* event = Event(handle);
  if (event == nullptr) return nullptr;
  // Takes the setting for null strings from the binding as a whole, since an event has no member
  // accessor to ask as _readString does.
  return ZrStringToJavaOrNull(env, event->GetErrorText(), NullStringsDisabled());
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1disposeIndexInfoIterator(JNIEnv*, jclass,
                                                                                                     jint handle) {
  ZrDBIndexInfoIterator* iterator = Indexes(handle);
  if (iterator == nullptr) return;
  Untrack(iterator);
  ForgetOwnedBy(handle);
  ForgetHandle(handle);
  delete iterator;
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getFirstIndexInfo(JNIEnv* env, jclass,
                                                                                             jint handle) {
  ZrDBIndexInfoIterator* iterator = Indexes(handle);
  ZrDBIndexInfo* info = nullptr;
  // Starts the walk that _getNextIndexInfo continues; in both an unknown iterator becomes -2099,
  // which IndexHandle raises.
  const int result = iterator != nullptr ? iterator->GetFirstDBIndexInfo(info) : kMissing;
  return IndexHandle(env, handle, result, info);
}

JNIEXPORT jint JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getNextIndexInfo(JNIEnv* env, jclass,
                                                                                            jint handle) {
  ZrDBIndexInfoIterator* iterator = Indexes(handle);
  ZrDBIndexInfo* info = nullptr;
  const int result = iterator != nullptr ? iterator->GetNextDBIndexInfo(info) : kMissing;
  return IndexHandle(env, handle, result, info);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1getIndexInfoData(
    JNIEnv* env, jclass, jint, jint handle, jobjectArray texts, jintArray numbers, jintArray firstWords,
    jintArray secondWords, jshortArray thirdWords) {
  // The first number from Java is ignored; the description is found through the second one. The
  // arrays are filled independently, so one that is null or too short is skipped and the others
  // still get their values.
  ZrDBIndexInfo* info = Index(handle);
  if (info == nullptr) return ThrowRuntimeError(env, kMissing, nullptr);
  if (texts != nullptr && env->GetArrayLength(texts) >= 4) {
    // GetState returns a value of its own, unlike the three names, which are fields. It is held in
    // a local so that the pointer in values stays valid through the loop.
    const ZrString state = info->GetState();
    const ZrString* values[] = {&info->setName, &info->indexName, &info->className, &state};
    for (jsize i = 0; i < 4; ++i) {
      jstring text = ZrStringToJava(env, *values[i]);
      env->SetObjectArrayElement(texts, i, text);
      // The array now holds the string, so the local reference is given back at once and the four
      // do not pile up until the native returns.
      if (text != nullptr) env->DeleteLocalRef(text);
    }
  }
  // Java gets the low 16 bits of the flags: 0x30002 arrives as 2. The number of the state goes
  // beside its text, which is in the fourth string.
  const jint three[] = {info->classNumber, static_cast<jint>(info->flags & 0xFFFF), static_cast<jint>(info->state)};
  PutInts(env, numbers, three, 3);
  jint first[4], second[4];
  jshort third[4];
  // Splits four object ids over three parallel arrays, so entry i of each array together makes up
  // id i. The high word has 16 bits and keeps them in the signed short: 65534 reaches Java as -2.
  for (int i = 0; i < 4; ++i) {
    first[i] = static_cast<jint>(info->ranges[i].base);
    second[i] = static_cast<jint>(info->ranges[i].low);
    third[i] = static_cast<jshort>(info->ranges[i].high);
  }
  PutInts(env, firstWords, first, 4);
  PutInts(env, secondWords, second, 4);
  // PutInts handles int arrays only, so the short array needs the same length test of its own.
  if (thirdWords != nullptr && env->GetArrayLength(thirdWords) >= 4) env->SetShortArrayRegion(thirdWords, 0, 4, third);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1changeIndexInfoState(JNIEnv* env, jclass,
                                                                                                jint handle,
                                                                                                jint state,
                                                                                                jstring text) {
  ZrDBIndexInfo* info = Index(handle);
  if (info == nullptr) return ThrowRuntimeError(env, kMissing, nullptr);
  int result = 0;
  // A text wins over the number: state is read only when text is null, so Java passes null to set
  // the state by number.
  if (text != nullptr) {
    ZrString stateText;
    // The text could not be converted; the description keeps its state.
    if (JavaStringToNative(env, text, stateText) == 0) return;
    result = info->ChangeState(stateText);
  } else {
    result = info->ChangeState(static_cast<uint32_t>(state));
  }
  // Both ways of changing the state end in one result, so a refused change reaches Java as an
  // exception in either case.
  CheckRuntime(env, result, nullptr);
}

JNIEXPORT void JNICALL Java_com_zarn_rt_backend_zarn_DatabaseMonitorMethods__1changeIndexInfoIteratorState(
    JNIEnv* env, jclass, jint monitorHandle, jint iteratorHandle) {
  ZrDatabaseAdministration* monitor = Monitor(monitorHandle);
  ZrDBIndexInfoIterator* iterator = Indexes(iteratorHandle);
  // Both handles are needed: the monitor does the update, and the iterator says which index
  // descriptions it covers. _changeIndexInfoState, in contrast, works on a single description and
  // needs no monitor.
  if (monitor == nullptr || iterator == nullptr) return ThrowRuntimeError(env, kMissing, nullptr);
  CheckRuntime(env, monitor->UpdateDBIndexInfo(*iterator, 0), nullptr);
}

}  // extern "C"
