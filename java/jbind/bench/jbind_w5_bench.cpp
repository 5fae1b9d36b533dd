// Predicate counts through the Java binding's query natives (W5 of the
// side-by-side benchmarks): a Java virtual machine with the binding's
// classes, a local database of 200,000 objects of a class X {a (32-bit,
// drawn from [0, 1,000,000) by a fixed seed), payload (100 characters)}
// stored through the object writer natives, and five counts through
// _execute of the objects with a < 142857 (one in seven, a full scan of the
// class: a has no index), in the session that stored them and in a fresh
// session of the database. Figures are key=value lines; when the peers
// program is named, SQLite's W5 runs first in the same directory and the
// ratio is printed last. A benchmark, not a test.
#include <jni.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "com_zarn_rt_backend_zarn_DatabaseMethods.h"
#include "com_zarn_rt_backend_zarn_Library.h"
#include "com_zarn_rt_backend_zarn_ObjectWriterMethods.h"
#include "com_zarn_rt_backend_zarn_QueryMethods.h"
#include "com_zarn_rt_backend_zarn_TransactionMethods.h"
#include "jbindbench.h"
#include "slots.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrjbind.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrobject.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"

namespace {

// Control runs straight through main: PrepareBench yields the virtual machine and an empty
// database, the store loop fills it while tallying in `below` how many values lie under the bound,
// and the `counts` lambda then checks each query result against that tally. The tally is the only
// expected value, so both sessions are measured against the same number. A mismatch turns the rate
// into -1, which decides the exit code at the end.
const char kProgram[] = "jbind_w5_bench";

const int kObjects = 200000;
// A divisor of kObjects (200000 / 50000 = 4 commits), so the last commit falls on the last stored
// object and lies within the timed store.
const int kCommitEvery = 50000;
const int kCounts = 5;

// The order of the members matters: PreparedSlots names both slots "m" and tells them apart only
// by the type codes 4 and 7, in that order, and the store loop writes the integer first and the
// string second.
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
  return desc;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, double> peers;
  JNIEnv* env = nullptr;
  std::string dbName;
  // A nonzero result is already the exit code, with the reason printed. The peers program, when
  // named, has finished by the time this returns, so its load does not overlap the timings below.
  if (const int failed = PrepareBench(argc, argv, kProgram, "sqlite", XDesc, peers, env, dbName)) return failed;
  const jint db = Java_com_zarn_rt_backend_zarn_DatabaseMethods__1open(
      env, nullptr, env->NewStringUTF("LOCAL"), env->NewStringUTF(dbName.c_str()), 2, 0, nullptr, nullptr, nullptr, 0,
      nullptr, 0);
  if (Failed(env, kProgram, "open")) return 1;
  const jint tx = Java_com_zarn_rt_backend_zarn_TransactionMethods__1construct(
      env, nullptr, db, 0, nullptr, -1, -1, JNI_FALSE, JNI_TRUE, JNI_FALSE, JNI_FALSE, nullptr, 0, nullptr, 0,
      JNI_FALSE, JNI_FALSE);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1begin(env, nullptr, tx);
  if (Failed(env, kProgram, "begin")) return 1;
  auto* base = zrjbind::Lookup<ZrBase>(db, zrjbind::HandleKind::Database);
  ZrMetaTypeHandle* handle = nullptr;
  int error = 0;
  // A negative result or a handle left null means that the class was not found, and the run ends
  // before anything is stored.
  ZrMetaClass* cls = base->GetDictionary()->GetClassDesc(handle, ZrString("X")) >= 0 && handle != nullptr
                         ? handle->GetClassPtr(error, 3)->Cast2ZrMetaClass()
                         : nullptr;
  if (cls == nullptr) return 1;
  // Version in the high 16 bits, number in the low 16, the layout of the class word in a Java
  // reference: version 1 and number 5 give 0x00010005, or 65541.
  const jint classId = static_cast<jint>((static_cast<uint32_t>(cls->GetClassId().version) << 16) |
                                         cls->GetClassId().number);
  // One slot table serves every object of the store loop and is cleaned up only after the first
  // session's counts.
  const jint writer = PreparedSlots(env, kProgram, cls, base,
                                    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1prepareMember,
                                    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1endPrepare);
  if (writer == 0) return 1;
  // The 94 characters follow the six digits of `head`, which makes the payload 100 characters
  // long.
  const std::string tail(94, 'p');
  std::mt19937 random(42);
  long below = 0;
  double t = Now();
  for (int i = 0; i < kObjects; ++i) {
    // Declared outside the block because the identifier is used after the object and the
    // transaction scope are gone.
    ZrObjId id;
    {
      // Makes the transaction current on this thread for the direct kernel calls, and the end of
      // the block puts the previous one back before the natives run.
      zrjbind::TransactionScope scope(zrjbind::Lookup<ZrTransaction>(tx, zrjbind::HandleKind::Transaction));
      ZrObject object;
      object.Assign(base, nullptr);
      id = object.GetObjectId();
      object.UnAssign();
    }
    const auto a = static_cast<jint>(random() % 1000000);
    if (a < 142857) ++below;
    // Six digits and the terminating null take 7 of the 8 bytes; 42 becomes "000042".
    char head[8];
    std::snprintf(head, sizeof head, "%06d", a);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1openForInsert(env, nullptr, static_cast<jint>(id.base),
                                                                      static_cast<jint>(id.low), id.high, classId, db,
                                                                      tx, writer);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeInt(env, nullptr, a, writer);
    jstring payload = env->NewStringUTF((head + tail).c_str());
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1writeString(env, nullptr, payload, writer);
    // No Java frame returns here to free local references, so without this 200,000 strings would
    // stay referenced until the end.
    env->DeleteLocalRef(payload);
    Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1close(env, nullptr, writer);
    if (Failed(env, kProgram, "store")) return 1;
    // Tests i + 1, so the first commit comes after object 50,000 (i = 49,999). The begin follows
    // at once, since the next store, or after the last object the first count, needs a begun
    // transaction.
    if ((i + 1) % kCommitEvery == 0) {
      Java_com_zarn_rt_backend_zarn_TransactionMethods__1commit(env, nullptr, tx);
      Java_com_zarn_rt_backend_zarn_TransactionMethods__1begin(env, nullptr, tx);
      if (Failed(env, kProgram, "commit")) return 1;
    }
  }
  std::printf("peer=zr-java workload=W5-store rate=%.0f unit=object/s\n", kObjects / (Now() - t));
  // The bound must equal the one tested in the store loop, or no count would match `below`.
  jstring count = env->NewStringUTF("select count(p) from p in XExtent where p.a < 142857");
  // Five counts in the session that stored the objects, then five in a
  // fresh session of the same database.
  auto counts = [&](jint database, jint transaction, const char* workload) {
    bool same = true;
    const double start = Now();
    for (int c = 0; c < kCounts; ++c) {
      const jint result = Java_com_zarn_rt_backend_zarn_QueryMethods__1execute(env, nullptr, transaction, count, database);
      if (Failed(env, kProgram, "count")) return -1.0;
      const jint type = Java_com_zarn_rt_backend_zarn_QueryMethods__1getResultType(env, nullptr, transaction, result);
      // The result's type selects the reader, and both branches widen to long so that one
      // comparison serves either.
      const long counted =
          type == 26 ? static_cast<long>(Java_com_zarn_rt_backend_zarn_QueryMethods__1readLong(env, nullptr, result))
                     : static_cast<long>(Java_com_zarn_rt_backend_zarn_QueryMethods__1readInt(env, nullptr, result));
      same = same && counted == below;
      Java_com_zarn_rt_backend_zarn_QueryMethods__1cleanUp(env, nullptr, transaction, result);
    }
    const double spent = Now() - start;
    // Rows of the class, not matches: 5 counts over 200,000 objects are 1,000,000 rows, so 2
    // seconds give 500,000 row/s.
    const double rate = static_cast<double>(kCounts) * kObjects / spent;
    std::printf("peer=zr-java workload=%s rate=%.0f unit=row/s queries=%.2f/s counted=%ld\n", workload, rate,
                kCounts / spent, below);
    // A wrong count and a thrown exception both give -1, so callers need only test for a negative
    // rate.
    return same ? rate : -1.0;
  };
  const double rate = counts(db, tx, "W5");
  // The writer goes first, then the transaction, then the database, so nothing is released after
  // what it was made on.
  Java_com_zarn_rt_backend_zarn_ObjectWriterMethods__1cleanup(env, nullptr, writer);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1commit(env, nullptr, tx);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(env, nullptr, tx);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, db);
  if (Failed(env, kProgram, "close")) return 1;
  const jint again = Java_com_zarn_rt_backend_zarn_DatabaseMethods__1open(
      env, nullptr, env->NewStringUTF("LOCAL"), env->NewStringUTF(dbName.c_str()), 2, 0, nullptr, nullptr, nullptr, 0,
      nullptr, 0);
  if (Failed(env, kProgram, "open again")) return 1;
  const jint fresh = Java_com_zarn_rt_backend_zarn_TransactionMethods__1construct(
      env, nullptr, again, 0, nullptr, -1, -1, JNI_FALSE, JNI_TRUE, JNI_FALSE, JNI_FALSE, nullptr, 0, nullptr, 0,
      JNI_FALSE, JNI_FALSE);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1begin(env, nullptr, fresh);
  if (Failed(env, kProgram, "begin again")) return 1;
  const double freshRate = counts(again, fresh, "W5-fresh-session");
  const bool right = rate >= 0 && freshRate >= 0;
  for (const auto& peer : peers) {
    // Keys have the form "peer/workload": "sqlite/W5" splits into "sqlite" and "W5". Without a
    // peers program the map is empty and no ratio is printed.
    const size_t slash = peer.first.find('/');
    const std::string name = peer.first.substr(0, slash), workload = peer.first.substr(slash + 1);
    if (name.compare(0, 6, "sqlite") == 0 && workload == "W5") {
      std::printf("ratio=zr-java/%s workload=W5 value=%.3g target=1.0\n", name.c_str(), rate / peer.second);
      std::printf("ratio=zr-java/%s workload=W5-fresh-session value=%.3g target=1.0\n", name.c_str(),
                  freshRate / peer.second);
    }
  }
  if (!right) std::fprintf(stderr, "jbind_w5_bench: a count differs from %ld\n", below);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1commit(env, nullptr, fresh);
  Java_com_zarn_rt_backend_zarn_TransactionMethods__1destruct(env, nullptr, fresh);
  Java_com_zarn_rt_backend_zarn_DatabaseMethods__1close(env, nullptr, again);
  // Runs after the database is closed and removes its directory with the dictionary and
  // configuration; "DIR/peers" stays.
  std::system(("rm -rf " + std::string(argv[1]) + "/jbind").c_str());
  return right ? 0 : 1;
}
