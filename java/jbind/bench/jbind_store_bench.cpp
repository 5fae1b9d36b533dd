// Stores and loads through the Java binding's natives (W1 and W3 of the
// side-by-side benchmarks): a Java virtual machine with the binding's
// classes and a local database of a class X {a (32-bit, drawn from
// [0, 1,000,000) by a fixed seed, index "byA"), payload (100 characters)}.
// W1 stores 200,000 new objects through the object writer (an identifier
// from _assignNewObjectId, _openForInsert, one typed write per member,
// _close) in one transaction with one durable _commit. W3 loads 500,000 of
// them at random by reference through _getAll (with the record's base word,
// as the reader hands it back once an object was read): from the object
// space, with every object loaded and held by its handle first (untimed),
// and from storage after the database was opened again, each call's handles
// released after it. Figures are key=value lines; when the peers program is
// named, LMDB's workloads run first in the same directory and the ratios
// are printed last. A benchmark, not a test.
#include <jni.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "com_zarn_rt_backend_zarn_DatabaseMethods.h"
#include "com_zarn_rt_backend_zarn_Library.h"
#include "com_zarn_rt_backend_zarn_ObjectReaderMethods.h"
#include "com_zarn_rt_backend_zarn_ObjectWriterMethods.h"
#include "com_zarn_rt_backend_zarn_TransactionMethods.h"
#include "jbindbench.h"
#include "slots.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zridxdesc.h"
#include "zrjbind.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrobject.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"

namespace {

// Measures object stores and random loads through the natives and relates the rates to those of
// the peer. PrepareBench creates the database, OpenDatabase yields a database handle and a running
// transaction, and the store loop fills a list of identifiers. Both calls of Loads draw from that
// list, the first in the storing session, the second after closing and reopening. A failed setup
// or store step ends the program at once, while a failed load is carried as a rate of -1 to the
// end, where it decides the exit code.
const char kProgram[] = "jbind_store_bench";

// Not constant, because main can replace both counts from the environment.
int kObjects = 200000;
int kLoads = 500000;
const int kLoadsPerCall = 1000;

// PrepareBench calls this while the dictionary is being modified and hands the result to AddDesc.
// The name "X" is the one main looks up later.
ZrMetaPersClass* XDesc(ZrClassDict* dict) {
  auto* desc = new ZrMetaPersClass(dict, nullptr, ZrNoSurrTuple);
  desc->SetName(ZrString("X"));
  const std::pair<const char*, char> members[] = {{"a", kZrTypeLong}, {"payload", kZrTypeString}};
  for (const auto& m : members) {
    auto* member = new ZrTypeMember(dict, nullptr, ZrNoSurrTuple);
    member->SetName(ZrString(m.first));
    member->SetTypeId(m.second);
    member->SetAccessMethod(ZR_BY_VALUE);
    desc->AppendMember(member);
  }
  // The index is built from the inside out: the key entry names the member, the definition holds
  // the key, and the index descriptor holds the definition. The names "X", "a" and "byA" tie the
  // parts together, so a renamed member or class has to be changed here too.
  auto* key = new ZrIdxMemberEntry(dict, nullptr, ZrNoSurrTuple);
  key->SetMemberName(ZrString("a"));
  auto* definition = new ZrIdxDesc(dict, nullptr, ZrNoSurrTuple);
  definition->SetClassName(ZrString("X"));
  definition->SetIndexName(ZrString("byA"));
  definition->AppendIdxEntry(key);
  auto* index = new ZrIndexDesc(dict, nullptr, ZrNoSurrTuple);
  index->SetIndexName(ZrString("byA"));
  index->SetDesc(definition);
  desc->AppendIdxDesc(index);
  return desc;
}

// Returns the database handle with a begun transaction in tx, or 0 when a step threw. When opening
// fails, tx keeps its former value.
jint OpenDatabase(JNIEnv* env, const std::string& name, jint& tx) {
  const jint db = Java_com_zarn_rt_backend_zarn_DatabaseMethods__1open(
      env, nullptr, env->NewStringUTF("LOCAL"), env->NewStringUTF(name.c_str()), 2, 0, nullptr, nullptr, nullptr, 0,
      nullptr, 0);
  if (Failed(env, kProgram, "open")) return 0;
  tx = Java_com_zarn_rt_backend_zarn_TransactionMethods__1construct(env, nullptr, db, 0, nullptr, -1, -1, JNI_FALSE,
                                                                    JNI_TRUE, JNI_FALSE, JNI_FALSE, nullptr, 0,
                                                                    nullptr, 0, JNI_FALSE, JNI_FALSE);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1begin(env, nullptr, tx);
  return Failed(env, kProgram, "begin") ? 0 : db;
}

// The order matters: the transaction is committed and destroyed while its database is still open.
// A failure is reported but does not change the caller's course.
void CloseDatabase(JNIEnv* env, jint db, jint tx) {
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1commit(env, nullptr, tx);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(env, nullptr, tx);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
  Failed(env, kProgram, "close");
}

// The handles of _getAll over the identifiers ids[first, first + n), in
// `out`; false when the call failed.
bool GetAll(JNIEnv* env, jint db, jint tx, const ZrObjId* ids, int n, jint classId, std::vector<jint>& out) {
  // Kept from call to call, as a Java program keeps its arrays: the bench
  // allocates nothing per call beside the Java arrays.
  static std::vector<jint> b, l, c;
  static std::vector<jshort> h;
  b.resize(n);
  l.resize(n);
  h.resize(n);
  c.assign(n, classId);
  for (int i = 0; i < n; ++i) {
    b[i] = static_cast<jint>(ids[i].base);
    l[i] = static_cast<jint>(ids[i].low);
    h[i] = static_cast<jshort>(ids[i].high);
  }
  jintArray bases = env->NewIntArray(n), lows = env->NewIntArray(n), classes = env->NewIntArray(n);
  jshortArray highs = env->NewShortArray(n);
  env->SetIntArrayRegion(bases, 0, n, b.data());
  env->SetIntArrayRegion(lows, 0, n, l.data());
  env->SetShortArrayRegion(highs, 0, n, h.data());
  env->SetIntArrayRegion(classes, 0, n, c.data());
  jintArray got =
      Java_com_zarn_rt_backend_zarn_TransactionMethods__1getAll(env, nullptr, bases, lows, highs, classes, db, tx);
  const bool right = !Failed(env, kProgram, "getAll") && got != nullptr;
  if (right) {
    out.resize(static_cast<size_t>(n));
    env->GetIntArrayRegion(got, 0, n, out.data());
  }
  for (jobject local : {static_cast<jobject>(bases), static_cast<jobject>(lows), static_cast<jobject>(classes),
                        static_cast<jobject>(highs), static_cast<jobject>(got)})
    if (local != nullptr) env->DeleteLocalRef(local);
  return right;
}

// False when the release failed.
bool Release(JNIEnv* env, jint db, jint tx, const std::vector<jint>& handles) {
  jintArray array = env->NewIntArray(static_cast<jsize>(handles.size()));
  env->SetIntArrayRegion(array, 0, static_cast<jsize>(handles.size()), handles.data());
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1releaseAllObjectHandles(env, nullptr, array, db, tx);
  env->DeleteLocalRef(array);
  return !Failed(env, kProgram, "release");
}

// The references as a Java program holds them once it has read its
// objects: the reader's _open hands back the record's base word where the
// reference had another (here the 0 of a new object's identifier), and the
// program keeps it. Without it every load would look the record up by the
// identifier first, which the registry's own benchmark does not do either.
// False when a read failed.
bool LearnRecords(JNIEnv* env, jint db, jint tx, jint reader, std::vector<ZrObjId>& ids, jint classId) {
  for (ZrObjId& id : ids) {
    const jint got = Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1open(
        env, nullptr, static_cast<jint>(id.base), static_cast<jint>(id.low), id.high, classId, db, tx, 0, reader);
    if (Failed(env, kProgram, "read")) return false;
    if (got != 0) id.base = static_cast<uint32_t>(got);
    Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1close(env, nullptr, reader, tx);
    if (Failed(env, kProgram, "read")) return false;
  }
  return true;
}

// Every object loaded once and held by its handle (the program's own
// objects in the object space); the handles, empty when a load failed.
std::vector<jint> Hold(JNIEnv* env, jint db, jint tx, const std::vector<ZrObjId>& ids, jint classId) {
  std::vector<jint> held, got;
  held.reserve(ids.size());
  for (size_t first = 0; first < ids.size(); first += kLoadsPerCall) {
    const int n = static_cast<int>(std::min<size_t>(kLoadsPerCall, ids.size() - first));
    if (!GetAll(env, db, tx, ids.data() + first, n, classId, got)) return {};
    for (jint handle : got)
      if (handle == 0) return {};
    held.insert(held.end(), got.begin(), got.end());
  }
  return held;
}

// W3: kLoads loads at random through _getAll, kLoadsPerCall references a
// call; the rate in loads/s, or -1 when a load failed. With `release` each
// call's handles are released after it, so that the objects leave the
// object space again (the loads from storage); without, the objects are
// held by the handles of Hold and every load finds its object loaded.
double Loads(JNIEnv* env, jint db, jint tx, const std::vector<ZrObjId>& ids, jint classId, bool release) {
  std::mt19937 random(7);
  std::vector<ZrObjId> drawn(kLoadsPerCall);
  std::vector<jint> handles;
  bool complete = true;
  const double start = Now();
  for (int done = 0; done < kLoads; done += kLoadsPerCall) {
    for (ZrObjId& id : drawn) id = ids[random() % ids.size()];
    if (!GetAll(env, db, tx, drawn.data(), kLoadsPerCall, classId, handles)) return -1;
    for (jint handle : handles) complete = complete && handle != 0;
    if (release && !Release(env, db, tx, handles)) return -1;
  }
  const double rate = kLoads / (Now() - start);
  return complete ? rate : -1;
}

}  // namespace

int main(int argc, char** argv) {
  // A smaller run for counting instructions under a profiler.
  if (const char* objects = std::getenv("ZR_BENCH_OBJECTS")) {
    kObjects = std::max(1000, std::atoi(objects));
    kLoads = std::max(kLoadsPerCall, kObjects / 2 * 5 / kLoadsPerCall * kLoadsPerCall);
  }
  std::map<std::string, double> peers;
  JNIEnv* env = nullptr;
  std::string dbName;
  if (const int failed = PrepareBench(argc, argv, kProgram, "lmdb", XDesc, peers, env, dbName)) return failed;
  jint tx = 0;
  const jint db = OpenDatabase(env, dbName, tx);
  if (db == 0) return 1;
  auto* base = zrjbind::Lookup<ZrBase>(db, zrjbind::HandleKind::Database);
  ZrMetaTypeHandle* handle = nullptr;
  int error = 0;
  ZrMetaClass* cls = base->GetDictionary()->GetClassDesc(handle, ZrString("X")) >= 0 && handle != nullptr
                         ? handle->GetClassPtr(error, 3)->Cast2ZrMetaClass()
                         : nullptr;
  if (cls == nullptr) return 1;
  const jint classId = static_cast<jint>((static_cast<uint32_t>(cls->GetClassId().version) << 16) |
                                         cls->GetClassId().number);
  const jint writer = PreparedSlots(env, kProgram, cls, base,
                                    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember,
                                    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1endPrepare);
  if (writer == 0) return 1;

  // W1: every object through the writer, one durable commit.
  const std::string tail(94, 'p');
  std::mt19937 random(42);
  std::vector<ZrObjId> ids;
  ids.reserve(kObjects);
  const double start = Now();
  for (int i = 0; i < kObjects; ++i) {
    const auto drawn = static_cast<uint64_t>(
        Java_com_zarn_rt_backend_zarn_TransactionMethods__1assignNewObjectId(env, nullptr, db, tx));
    const ZrObjId id(0, static_cast<uint32_t>(drawn), static_cast<uint16_t>(drawn >> 32));
    ids.push_back(id);
    const auto a = static_cast<jint>(random() % 1000000);
    char head[8];
    std::snprintf(head, sizeof head, "%06d", a);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(id.base),
                                                                      static_cast<jint>(id.low), id.high, classId, db,
                                                                      tx, writer);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeInt(env, nullptr, a, writer);
    jstring payload = env->NewStringUTF((head + tail).c_str());
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeString(env, nullptr, payload, writer);
    env->DeleteLocalRef(payload);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, writer);
    if (Failed(env, kProgram, "store")) return 1;
  }
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1commit(env, nullptr, tx);
  if (Failed(env, kProgram, "commit")) return 1;
  const double w1 = kObjects / (Now() - start);
  std::printf("peer=zr-java workload=W1 rate=%.0f unit=object/s\n", w1);
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, writer);

  // W3 from the object space of this session, then from storage, by the
  // references read back (untimed).
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1begin(env, nullptr, tx);
  if (Failed(env, kProgram, "begin")) return 1;
  const jint reader = PreparedSlots(env, kProgram, cls, base,
                                    Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1prepareMember,
                                    Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1endPrepare);
  if (reader == 0 || !LearnRecords(env, db, tx, reader, ids, classId)) return 1;
  Java_com_zarn_rt_backend_zarn_ObjectReaderMethods__1cleanup(env, nullptr, reader);
  const std::vector<jint> held = Hold(env, db, tx, ids, classId);
  const double cached = held.empty() ? -1 : Loads(env, db, tx, ids, classId, false);
  std::printf("peer=zr-java workload=W3 rate=%.0f unit=load/s\n", cached);
  if (!held.empty() && !Release(env, db, tx, held)) return 1;
  CloseDatabase(env, db, tx);
  jint freshTx = 0;
  const jint again = OpenDatabase(env, dbName, freshTx);
  if (again == 0) return 1;
  const double cold = Loads(env, again, freshTx, ids, classId, true);
  std::printf("peer=zr-java workload=W3-storage rate=%.0f unit=load/s\n", cold);
  CloseDatabase(env, again, freshTx);

  for (const auto& peer : peers) {
    const size_t slash = peer.first.find('/');
    const std::string name = peer.first.substr(0, slash), workload = peer.first.substr(slash + 1);
    if (name.compare(0, 4, "lmdb") != 0) continue;
    if (workload == "W1") std::printf("ratio=zr-java/%s workload=W1 value=%.3g target=1.0\n", name.c_str(), w1 / peer.second);
    if (workload == "W3") {
      std::printf("ratio=zr-java/%s workload=W3 value=%.3g target=1.0\n", name.c_str(), cached / peer.second);
      std::printf("ratio=zr-java/%s workload=W3-storage value=%.3g target=0.5\n", name.c_str(), cold / peer.second);
    }
  }
  std::system(("rm -rf " + std::string(argv[1]) + "/jbind").c_str());
  const bool right = cached >= 0 && cold >= 0;
  if (!right) std::fprintf(stderr, "jbind_store_bench: a load failed\n");
  return right ? 0 : 1;
}
