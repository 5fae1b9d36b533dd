// The server administration's handlers of the database's state: revision
// logs and versions, internal records and the base directory, parent and
// creation time, surrogate settings, whole-database locks, forgets and the
// collected sync of a client, replication switches and the dictionary's
// class mapping. Each reads the request, releases it, runs the local
// operation under the base's lock and replies on the same job.
#include "zrservadmin.h"

#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "zradminrequests.h"
#include "zrbase.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrclient.h"
#include "zrcommerrcodes.h"
#include "zrcommjob.h"
#include "zrerrcodes.h"
#include "zrsessioncodes.h"
#include "zrcommserver.h"
#include "zrconsole.h"
#include "zrdbidxlist.h"
#include "zrdictvers.h"
#include "zrfileinfo.h"
#include "zrparset.h"
#include "zrmainserver.h"
#include "zrmaintenance.h"
#include "zrmemfile.h"
#include "zrobjstate.h"
#include "zrondemand.h"
#include "zrremoteadmin.h"
#include "zrrepldesc.h"
#include "zrupdatelog.h"
#include "zrtransaction.h"
#include "zrtrares.h"
#include "zrtypemgr.h"
#include "zrwatch.h"
#include "zrzarncomjob.h"

namespace {

// The code sent back when an access pattern is activated without a resource. The forget and the
// sync do not use it: without a resource they simply have nothing to do.
const int kNoTransaction = -4004;  // "An associated transaction resource could not be found."
// The one failure of reading a sync request that is answered to the client instead of ending the
// handler.
const int kBadSyncKind = -2515;
// The record selected when the request carries no selector, as with 0x300e, 0x300f and 0x3401.
const uint16_t kClassMappingRecord = 3;

// Whether an agent of the name is the backup agent, whose base name is the
// directory its backup files go to on this server (its key, or its module
// code named straight).
bool IsBackupAgent(const ZrString& agentName) {
  return agentName == ZrString("backupAgent") || agentName == ZrString("incback");
}

// The server's superuser connection names files anywhere.
bool IsSuperuser(const ZrClient* client) { return client != nullptr && client->GetType() == ZrProcess::kSuperuser; }

// Reads one value of the given type code; 0 means it was read. The callers pair T with the code by
// hand, uint16_t with kZrTypeWord for example, so a changed variable type needs its code checked
// too.
template <typename T>
int Read(ZrZarnComJob* codec, T& value, char type) {
  return codec->GetData(&value, type, 1);
}
template <typename T>
int Write(ZrZarnComJob* codec, const T& value, char type) {
  return codec->PutData(&value, type, 1);
}

// Gives the console only when the verbosity is greater than `above`: Trace(3) is null at level 3
// and writes from level 4 on. It is also null without a main server, so each caller tests the
// result before writing.
smp_io* Trace(int above) {
  ZrMainServer* server = ZrMainServer::GetZrMainServerContext();
  if (server == nullptr || server->GetVerbose() <= above) return nullptr;
  return server->Console();
}

// One request of the table: its communication, the client's protocol
// version and transaction, and the reply.
struct Call {
  class ZrCommServer* comm;
  uint16_t v;
  // May be null; the cases that need a resource test it first and then go on without one.
  ZrTransaction* transaction;
  // Releases the request and hands the read result through, so a case can release and test in one
  // line. The release happens on a failed read as well, which is why the cases can return right
  // after it without leaking the job. Nothing may be read from the job after this.
  int Free(ZrZarnComJob*& job, int read) {
    comm->FreeJob(job);
    return read;
  }
  // The reply, its values written by `write`, with `ret` as its code.
  template <typename Writer>
  int Reply(int ret, Writer write) {
    // Three outcomes: no job could be made, and its error is returned; the writer failed, and the
    // half-filled reply is freed unsent; or the reply goes out. In the first two the client gets
    // no reply from here, and the error is the handler's own result.
    ZrZarnComJob* reply = nullptr;
    int result = comm->NewJob(reply, nullptr, 0, 0);
    if (result != 0) return result;
    const int written = write(reply);
    if (written != 0) {
      comm->FreeJob(reply);
      return written;
    }
    // The code travels as a signed 16-bit number, so a code must lie between -32768 and 32767;
    // -4004 fits.
    return comm->SendReply(reply, static_cast<int16_t>(ret));
  }
  // A reply that carries its code and no values.
  int Reply(int ret) {
    return Reply(ret, [](ZrZarnComJob*) { return 0; });
  }
};

}  // namespace

// Serve calls this for the codes its own switch does not know. Two results leave it: `ret` is the
// outcome of the database operation, which the reply carries, while the return value tells whether
// reading and answering worked. A failed operation therefore still returns 0 once its reply is
// sent. The client and its communication server are used without a test here, since Serve has
// checked both. Most cases hold the guard in an inner block, so that the base's lock is gone
// before the reply is sent.
int ZrServAdmin::ServeState(ZrTransaction* transaction, ZrZarnComJob*& job, int& ret, bool& served) {
  served = true;
  auto* client = ZrAsClient(ZrGetCurrentProcess());
  Call call{client->GetCommServer(), client->ClientVersion(), transaction};
  ZrBase* base = GetBase();
  // Cleared first because some cases set it only on a condition: a forget without a resource
  // leaves it at 0 and counts as done.
  ret = 0;
  int result = 0;
  // Kept in a local because the cases still branch on it after they have released the job.
  const uint16_t code = job->GetJob()->sc;
  switch (code) {
    case 0x3004:
    case 0x3022: {
      // A forget: with a resource the object leaves the client's
      // transaction on the server.
      ZrRef ref;
      ZrLockSpec lockSpace;
      ZrWatchSpec watchSpace;
      ZrLockSpec* lock = &lockSpace;
      ZrWatchSpec* watch = &watchSpace;
      result = Read(job, ref, kZrTypeRef);
      // Every further read depends on the one before having given 0, so `result` keeps the first
      // error and nothing is read past it. The other cases chain their reads the same way.
      if (result == 0 && code == 0x3022) result = job->GetData(lock, watch);
      if (call.Free(job, result) != 0) return result;
      if (ZrTransactionResource* resource = transaction != nullptr ? transaction->GetResource(base) : nullptr) {
        MTXChecker guard("ZrServAdmin::ForgetObject", 0, base);
        ret = ReallyForget(resource, ref, nullptr, nullptr, nullptr);
      }
      // Whether a forget is answered depends on the client's version and the connection's second
      // version. When it is not, the handler ends with 0 and sends nothing, whatever the forget
      // gave.
      if (!ZrForgetAnswered(call.v, call.comm->SecondVersion())) return 0;
      return call.Reply(ret);
    }
    case 0x3005:
    case 0x3006:
    case 0x3007:
    case 0x3008: {
      // One object's lock or watch alone.
      const bool locks = code == 0x3005 || code == 0x3006;
      const bool sets = code == 0x3005 || code == 0x3007;
      ZrObjectLockRequest body;
      result = locks ? ZrGetObjectLockRequest(job, call.v, body) : ZrGetObjectWatchRequest(job, call.v, body);
      if (call.Free(job, result) != 0) return result;
      // Indexed by the code less 0x3005, so the order must follow the codes: 0x3007 gives 2, the
      // label for setting a watch.
      static const char* const labels[] = {"ZrServAdmin::LockObject", "ZrServAdmin::UnlockObject",
                                           "ZrServAdmin::WatchObject", "ZrServAdmin::UnsetWatchObject"};
      {
        MTXChecker guard(labels[code - 0x3005], 0, base);
        if (locks) {
          // A user lock is made only when the flag is set and the client's version knows the flag;
          // otherwise the same mode and depth make a plain lock.
          ZrLockSpec lock = body.lockFlag != 0 && call.v >= zradmin::kLockFlag ? ZrUserLockSpec::Make(body.mode, body.depth)
                                                                               : ZrLockSpec(body.mode, body.depth);
          ret = sets ? ZrLocalAdmin::LockWatch(body.ref, &lock, nullptr) : UnlockWatch(body.ref, &lock, nullptr, nullptr);
        } else {
          ZrWatchSpec watch(body.mode, body.depth);
          watch.watched = body.watchRef;
          ret = sets ? ZrLocalAdmin::LockWatch(body.ref, nullptr, &watch) : UnlockWatch(body.ref, nullptr, &watch, nullptr);
        }
      }
      return call.Reply(ret);
    }
    // A client's collected forgets, locks and watches, carried out in the order they were sent and
    // answered with at most one reply.
    case 0x3009: {
      std::vector<ZrSyncEntry> entries;
      result = ZrGetSyncRequest(job, call.v, entries);
      // Moved from `result` to `ret`, the error passes the test after the release and reaches the
      // client: a non-zero `ret` is answered at the end even if nothing else asks for a reply.
      if (result == kBadSyncKind) {
        ret = result;
        result = 0;
      }
      if (call.Free(job, result) != 0) return result;
      // Starts with the rule for single forgets; one entry of another kind then makes the whole
      // batch answered. Three forgets from a client that expects no answer end silently, but the
      // same three with one lock among them get a reply.
      bool answered = ZrForgetAnswered(call.v, call.comm->SecondVersion());
      ZrTransactionResource* resource = transaction != nullptr ? transaction->GetResource(base) : nullptr;
      // This guard has no inner block: it covers the whole loop, so the batch runs under one hold
      // of the lock, and it lasts until the reply has been sent.
      MTXChecker guard("ZrServAdmin::sync", 0, base);
      smp_io* refs = Trace(3);
      smp_io* labels = Trace(4);
      for (ZrSyncEntry& entry : entries) {
        // Tested before the resource, so a batch with a lock in it is answered even when there is
        // no resource and its entries are passed over.
        if (entry.kind != 1) answered = true;
        if (resource == nullptr) continue;
        if (refs != nullptr) {
          char line[64];
          std::snprintf(line, sizeof line, "%lu:%lu; ", static_cast<unsigned long>(entry.ref.id.high),
                        static_cast<unsigned long>(entry.ref.id.low));
          *refs << line;
        }
        int step = 0;
        const ZrDepthMode depth = static_cast<ZrDepthMode>(entry.depth);
        switch (entry.kind) {
          // The result of a forget is dropped, so it can neither become the batch's code nor force
          // a reply.
          case 1:
            step = ReallyForget(resource, entry.ref, nullptr, nullptr, nullptr);
            step = 0;
            break;
          // Kind 2 locks and kind 3 unlocks, each with the lock alone and no watch.
          case 2:
          case 3: {
            ZrLockSpec lock = entry.lockFlag != 0 && call.v >= zradmin::kLockFlag
                                  ? ZrUserLockSpec::Make(entry.mode, depth)
                                  : ZrLockSpec(entry.mode, depth);
            if (labels != nullptr) *labels << (entry.kind == 2 ? "Lk " : "ULk ");
            step = entry.kind == 2 ? ZrLocalAdmin::LockWatch(entry.ref, &lock, nullptr)
                                   : UnlockWatch(entry.ref, &lock, nullptr, nullptr);
            break;
          }
          // Kind 4 sets a watch; what else comes here removes one.
          default: {
            ZrWatchSpec watch(entry.mode, depth);
            watch.watched = entry.watchRef;
            if (labels != nullptr) *labels << (entry.kind == 4 ? "Wtch " : "UWtch ");
            step = entry.kind == 4 ? ZrLocalAdmin::LockWatch(entry.ref, nullptr, &watch)
                                   : UnlockWatch(entry.ref, nullptr, &watch, nullptr);
            break;
          }
        }
        // The first non-zero result stays and the loop goes on, so one failure does not stop the
        // later entries. Results of 0, -2017 and -4004 give -2017. A bad kind noted before the
        // loop is not replaced either.
        if (ret == 0 && step != 0) ret = step;
      }
      // Silence is right only if no entry wanted an answer and nothing went wrong.
      if (!answered && ret == 0) return 0;
      return call.Reply(ret);
    }
    case 0x300a:
    case 0x300e:
    case 0x3040: {
      // Preset for 0x300e, whose request holds the record alone; 0x300a and 0x3040 send a selector
      // ahead of it, which replaces this value.
      uint16_t selector = kClassMappingRecord;
      MemFile file;
      uint32_t length = 0;
      if (code != 0x300e) result = Read(job, selector, kZrTypeWord);
      if (result == 0) result = job->GetDataMf(file, length, 0);
      if (call.Free(job, result) != 0) return result;
      {
        MTXChecker guard(code == 0x300a ? "ZrServAdmin::StoreBaseDir" : "ZrServAdmin::StoreInternalRecord", 1, base);
        // The qualified names run the local administration's versions, whatever this class
        // overrides.
        ret = code == 0x300a ? ZrLocalAdmin::StoreBaseDirectory(&file, selector)
                             : ZrLocalAdmin::StoreInternalRecord(&file, selector);
      }
      return call.Reply(ret);
    }
    case 0x300b:
    case 0x300f:
    case 0x3041:
    case 0x3401: {
      uint16_t selector = kClassMappingRecord;
      // Only these two codes send a selector. The other two have no body to read and keep the
      // class mapping's number.
      if (code == 0x300b || code == 0x3041) result = Read(job, selector, kZrTypeWord);
      if (call.Free(job, result) != 0) return result;
      MemFile file;
      {
        MTXChecker guard(code == 0x300b ? "ZrServAdmin::LoadBaseDir" : "ZrServAdmin::LoadInternalRecord", 0, base);
        if (code == 0x300b) {
          ret = ZrLocalAdmin::LoadBaseDirectory(&file, selector);
        } else if (code == 0x3401) {
          // The class mapping lives in the dictionary database.
          ZrClassDict* dictionary = base->GetDictionary();
          // A missing dictionary or one without an administration is not a failure of the request:
          // the client gets the not-open code in a normal reply.
          ZrAdmin* admin = dictionary != nullptr ? dictionary->GetAdmin() : nullptr;
          ret = admin != nullptr ? admin->LoadInternalRecord(&file, selector) : ERR_ZR_NOT_OPEN;
        } else {
          ret = ZrLocalAdmin::LoadInternalRecord(&file, selector);
        }
      }
      // The writer captures locals by reference. That holds because Reply calls it before
      // returning, while they still exist; it must not be stored for later.
      return call.Reply(ret, [&](ZrZarnComJob* reply) { return ZrPutInternalRecordReply(reply, ret, file); });
    }
    case 0x300c: {
      uint16_t mode = 0;
      result = Read(job, mode, kZrTypeWord);
      if (call.Free(job, result) != 0) return result;
      {
        MTXChecker guard("ZrServAdmin::LockBaseDir", 0, base);
        ret = LockBaseDirectory(mode);
      }
      return call.Reply(ret);
    }
    case 0x3010: {
      // The request has no values, so it is released at once with 0 standing for a good read.
      call.Free(job, 0);
      {
        MTXChecker guard("ZrServAdmin::DictLink", 1, base);
        ret = LinkDictionary();
      }
      return call.Reply(ret);
    }
    case 0x3013: {
      ZrObjId first;
      result = Read(job, first, kZrTypeObjId);
      if (call.Free(job, result) != 0) return result;
      {
        CSChecker section("ZrServAdmin::SetFirstUserSurr", 13, base);
        ret = SetFirstUserSurr(first);
      }
      return call.Reply(ret);
    }
    case 0x3014:
    case 0x3016: {
      call.Free(job, 0);
      ZrString name;
      ZrDateTime time{ZrDate(), ZrTime()};
      {
        MTXChecker guard(code == 0x3014 ? "ZrServAdmin::GetParent" : "ZrServAdmin::GetCreationTime", 0, base);
        ret = code == 0x3014 ? GetParentBase(name, time) : GetCreationTime(time);
      }
      // The name goes ahead of the time only for 0x3014. For 0x3016 nothing is written before the
      // time, so the client must read by the code it sent.
      return call.Reply(ret, [&](ZrZarnComJob* reply) {
        int w = code == 0x3014 ? Write(reply, name, kZrTypeString) : 0;
        return w != 0 ? w : Write(reply, time, kZrTypeDateTime);
      });
    }
    case 0x3015: {
      ZrString name;
      ZrDateTime time{ZrDate(), ZrTime()};
      result = Read(job, name, kZrTypeString);
      if (result == 0) result = Read(job, time, kZrTypeDateTime);
      if (call.Free(job, result) != 0) return result;
      {
        MTXChecker guard("ZrServAdmin::SetParent", 1, base);
        ret = SetParentBase(name, time);
      }
      return call.Reply(ret);
    }
    case 0x300d: {
      // The report of the kind asked: of the named object, or the walk's
      // index-th object (of one client's transaction when its id says so).
      ZrRef ref;
      int32_t kind = 0;
      int32_t index = 0;
      ZrClientId id;
      result = Read(job, ref, kZrTypeRef);
      if (result == 0) result = Read(job, kind, kZrTypeLong);
      // If a read failed before this, `kind` is still 0 and no walk is assumed. The index and the
      // client id are in the request only when the flag is set.
      const bool walk = (kind & zradminop::kObjectInfoWalk) != 0;
      if (result == 0 && walk) result = Read(job, index, kZrTypeLong);
      if (result == 0 && walk) result = job->GetDataCID(id);
      std::unique_ptr<ZrObjectState> state;
      // The low 16 bits choose the report object that the operation fills. It is made before the
      // request is released, and the unique_ptr frees it on each early return.
      switch (kind & 0xFFFF) {
        // The nothrow form turns a lack of memory into a null pointer, which becomes an error code
        // after the switch instead of an exception through the handler.
        case ZR_OBJSTATE_MAXLOCK: state.reset(new (std::nothrow) ZrObjStateMaxLock); break;
        case ZR_OBJSTATE_OBJECTINFO: {
          auto* info = new (std::nothrow) ZrObjStateObjectInfo;
          // This report is given its object beforehand, as a reference on demand into this base.
          if (info != nullptr) info->object = ZrOnDemand(ref, base);
          state.reset(info);
          break;
        }
        case ZR_OBJSTATE_LOCKLIST: state.reset(new (std::nothrow) ZrObjStateLockList); break;
        case ZR_OBJSTATE_WATCHLIST: state.reset(new (std::nothrow) ZrObjStateWatchList); break;
        default:
          // An earlier read error is kept. An unknown kind ends the request here without a reply,
          // as the handler's own result.
          if (result == 0) result = ZR_COMM_NOT_IMPLEMENTED;
          break;
      }
      // An unknown kind has set `result` already, so a null state with a result of 0 can only be a
      // failed allocation.
      if (result == 0 && state == nullptr) result = ERR_ZR_OUT_OF_MEMORY;
      if (call.Free(job, result) != 0) return result;
      {
        MTXChecker guard("ZrServAdmin::GetObjInfo", 0, base);
        // Without the walk flag the named object is reported in whatever kind was asked. A walk
        // works with the object info alone; another kind is answered as an invalid parameter.
        if (!walk) ret = ZrLocalAdmin::GetObjectInfo(ref, state.get());
        else if (state->GetType() != ZR_OBJSTATE_OBJECTINFO) ret = ERR_ZR_INVALID_PARAMETER;
        else ret = ZrLocalAdmin::GetObjectInfo(state.get(), index, &id);
      }
      // The report follows only a good code. After a failure the reply is the code alone, so the
      // client must look at the code before it reads on.
      return call.Reply(ret, [&](ZrZarnComJob* reply) { return ret >= 0 ? reply->PutDataOStat(*state) : 0; });
    }
    case 0x3017: {
      call.Free(job, 0);
      unsigned short a = 0, b = 0, c = 0;
      {
        MTXChecker guard("ZrServAdmin::GetVersions", 0, base);
        ret = GetVersions(a, b, c);
      }
      return call.Reply(ret, [&](ZrZarnComJob* reply) {
        int w = Write(reply, a, kZrTypeWord);
        if (w == 0) w = Write(reply, b, kZrTypeWord);
        if (w == 0) w = Write(reply, c, kZrTypeWord);
        return w;
      });
    }
    case 0x3018: {
      ZrSetVersionsRead body;
      result = ZrGetSetVersionsRequest(job, call.v, body);
      if (call.Free(job, result) != 0) return result;
      {
        MTXChecker guard("ZrServAdmin::SetVersions", 1, base);
        // A log that the request did not carry goes in as a null pointer, which keeps it distinct
        // from one that was sent empty.
        ret = SetVersions(body.versions[0], body.versions[1], body.versions[2],
                          body.hasRevisions ? &body.revisions : nullptr, body.hasUpdates ? &body.updates : nullptr);
      }
      return call.Reply(ret);
    }
    case 0x3019: {
      uint16_t number = 0;
      result = Read(job, number, kZrTypeWord);
      if (call.Free(job, result) != 0) return result;
      ZrRevisionLogs revisions;
      ZrUpdateLogs updates;
      {
        MTXChecker guard("ZrServAdmin::GetRevision", 1, base);
        ret = GetRevision(number, revisions, updates);
      }
      // Both logs are written in the form of the client's version, revisions first. They are sent
      // after a failure too, as GetRevision left them.
      return call.Reply(ret, [&](ZrZarnComJob* reply) {
        const int w = ZrPutRevisionLogs(reply, call.v, revisions, false);
        return w != 0 ? w : ZrPutUpdateLogs(reply, call.v, updates, false);
      });
    }
    case 0x301b: {
      ZrObjId first, last;
      result = Read(job, first, kZrTypeObjId);
      if (result == 0) result = Read(job, last, kZrTypeObjId);
      if (call.Free(job, result) != 0) return result;
      {
        MTXChecker guard("ZrServAdmin::InitializeObjectIdSettings", 1, base);
        // The base's lock is taken before section 13, as in the other cases here that take both.
        // Two threads taking them in opposite orders could each wait for the other.
        CSChecker section("ZrServAdmin::InitializeObjectIdSettings", 13, base);
        ret = InitializeObjectIdSettings(first, last);
      }
      return call.Reply(ret);
    }
    case 0x301c: {
      call.Free(job, 0);
      ZrObjId first, last;
      {
        MTXChecker guard("ZrServAdmin::GetCurrentObjectIdSettings", 0, base);
        CSChecker section("ZrServAdmin::GetCurrentObjectIdSettings", 13, base);
        ret = GetCurrentObjectIdSettings(first, last);
      }
      return call.Reply(ret, [&](ZrZarnComJob* reply) {
        const int w = Write(reply, first, kZrTypeObjId);
        return w != 0 ? w : Write(reply, last, kZrTypeObjId);
      });
    }
    case 0x3020:
    case 0x3021: {
      uint16_t mode = 0;
      ZrDepthMode depth = FLAT;
      char flag = 0;
      result = Read(job, mode, kZrTypeWord);
      if (result == 0) result = job->GetData(depth);
      if (result == 0) result = Read(job, flag, kZrTypeChar);
      if (call.Free(job, result) != 0) return result;
      // The flag is always in this request, so unlike the lock of a single object no version is
      // compared.
      ZrLockSpec lock = flag != 0 ? ZrUserLockSpec::Make(mode, depth) : ZrLockSpec(mode, depth);
      ret = code == 0x3020 ? LockAll(&lock) : UnlockAll(&lock);
      return call.Reply(ret);
    }
    case 0x3050: {
      ZrDictVersInfo info;
      result = job->GetDataDictVersInfo(info);
      if (call.Free(job, result) != 0) return result;
      {
        MTXChecker guard("ZrServAdmin::ExamineRevLog", 0, base);
        ret = ExamineRevLog(info, 0);
      }
      return call.Reply(ret);
    }
    case 0x3075: {
      ZrObjId surrogate;
      result = Read(job, surrogate, kZrTypeObjId);
      if (call.Free(job, result) != 0) return result;
      // The outcome of the comparison is the answer itself and travels as the reply's code.
      ret = CompareSurrOfClientWithServer(surrogate);
      return call.Reply(ret);
    }
    case 0x3200:
    case 0x3201:
    case 0x3202: {
      call.Free(job, 0);
      {
        // Asking for the state only reads, so 0x3200 takes the lock in read mode (0); switching
        // replication on or off takes it in write mode (1).
        MTXChecker guard(code == 0x3200 ? "ZrServAdmin::IsReplicationEnabled"
                                        : code == 0x3201 ? "ZrServAdmin::EnableReplication"
                                                         : "ZrServAdmin::DisableReplication",
                         code == 0x3200 ? 0 : 1, base);
        // Whether replication is enabled comes back as the reply's code; there is no body.
        ret = code == 0x3200 ? IsReplicationEnabled() : code == 0x3201 ? EnableReplication() : DisableReplication();
      }
      return call.Reply(ret);
    }
    case 0x3203:
    case 0x3204: {
      // The description in its stored form and the data-safety mode (a
      // client sends it to servers from 0x804 on, as this one is).
      MemFile file;
      uint32_t length = 0;
      uint32_t mode = 0;
      result = job->GetDataMf(file, length, 0);
      if (result == 0) result = Read(job, mode, kZrTypeDWord);
      if (call.Free(job, result) != 0) return result;
      ZrReplicatorDesc description(1);
      // Rewinds the file that was just filled, so that loading begins at its first byte.
      file.Seek(0, 0, &length);
      ret = description.LoadFromData(file, 1);
      // An ordinary connection puts no backup outside the database
      // directory, as for the maintenance requests.
      if (ret >= 0 && IsBackupAgent(description.GetAgentName()))
        ret = ZrCheckMaintenanceName(description.GetBaseName(), IsSuperuser(client));
      // Reached with a good code only if the description loaded and, for a backup agent, its
      // directory name was accepted; otherwise the failure goes straight to the reply.
      if (ret >= 0) {
        MTXChecker guard(code == 0x3203 ? "ZrServAdmin::AddReplicationAgent" : "ZrServAdmin::ModReplicationAgent", 1,
                         base);
        ret = code == 0x3203 ? AddReplicationAgent(description, mode) : ModReplicationAgent(description, mode);
      }
      if (code == 0x3204) return call.Reply(ret);
      // Read after the add, so a number that the add puts into the description is the one the
      // client gets. A modification is answered by its code alone.
      const uint32_t agent = description.GetAgentId();
      return call.Reply(ret, [&](ZrZarnComJob* reply) { return Write(reply, agent, kZrTypeDWord); });
    }
    case 0x3205: {
      uint32_t agent = 0;
      uint32_t second = 0;
      result = Read(job, agent, kZrTypeDWord);
      if (result == 0) result = Read(job, second, kZrTypeDWord);
      if (call.Free(job, result) != 0) return result;
      {
        MTXChecker guard("ZrServAdmin::DelReplicationAgent", 1, base);
        ret = DelReplicationAgent(agent, second);
      }
      return call.Reply(ret);
    }
    case 0x3206: {
      uint32_t agent = 0;
      uint32_t kind = 0;
      MemFile given;
      uint32_t length = 0;
      result = Read(job, agent, kZrTypeDWord);
      // The kind and a status's description: sent to servers from 0x801
      // and 0x902 on.
      if (result == 0) result = Read(job, kind, kZrTypeDWord);
      // The kind decides how the rest of the request is read: only a status request carries a
      // stored description behind it.
      const bool status = kind == static_cast<uint32_t>(ZrReplicatorStatus::kType);
      if (result == 0 && status) result = job->GetDataMf(given, length, 0);
      if (call.Free(job, result) != 0) return result;
      // A kind-6 request asks for the agent's status in place of its
      // description.
      ZrReplicatorDesc plain(1);
      ZrReplicatorStatus state(1);
      // One reference stands for either object, so loading, filling and storing below are written
      // once. The status object is also kept by its own name, because the status text is asked of
      // it directly.
      ZrReplicatorDesc& description = status ? static_cast<ZrReplicatorDesc&>(state) : plain;
      // An empty file means nothing was given, and the object goes to the lookup as constructed.
      if (status && given.GetSize() > 0) {
        given.Seek(0, 0, &length);
        ret = description.LoadFromData(given, 1);
      }
      unsigned long number = agent;
      if (ret >= 0) {
        MTXChecker guard("ZrServAdmin::GetReplicationAgent", 0, base);
        ret = GetReplicationAgent(number, description);
      }
      MemFile file;
      // The result is stored to the file before the reply is begun, so a failure to store can
      // still become the reply's code. A positive result of storing does not replace `ret`.
      if (ret >= 0) {
        const int stored = description.StoreToData(file, 1);
        if (stored < 0) ret = stored;
      }
      // Taken after the lookup, so the reply names the agent as the lookup left the number, cut to
      // the 32 bits it has in the reply.
      const uint32_t replied = static_cast<uint32_t>(number);
      const ZrString text = status ? state.GetStatusText() : ZrString();
      return call.Reply(ret, [&](ZrZarnComJob* reply) {
        int put = Write(reply, replied, kZrTypeDWord);
        if (put == 0) put = reply->PutDataMf(file, static_cast<uint32_t>(file.GetSize()), 0);
        // Sent to each client whose version knows the agent kind, also for a plain description,
        // where the text is empty. Leaving it out then would shift what such a client reads.
        if (put == 0 && call.v >= zradmin::kAgentKind) put = Write(reply, text, kZrTypeString);
        return put;
      });
    }
    case 0x3011: {
      ZrString name, server, path;
      ZrParameterSet parameters;
      result = Read(job, name, kZrTypeString);
      if (result == 0) result = Read(job, server, kZrTypeString);
      if (result == 0) result = Read(job, path, kZrTypeString);
      // Older clients send no parameters. The creation then gets a null pointer and not an empty
      // set.
      const bool withParameters = call.v >= zradmin::kCreateParameters;
      if (result == 0 && withParameters) result = job->GetData(parameters);
      if (call.Free(job, result) != 0) return result;
      // An ordinary connection names no file outside the database
      // directory, as for the maintenance requests.
      const bool superuser = IsSuperuser(client);
      // Name and path are checked in turn, and the first refusal is both the reply's code and the
      // reason the creation is skipped.
      ret = ZrCheckMaintenanceName(name, superuser);
      if (ret == 0) ret = ZrCheckMaintenanceName(path, superuser);
      if (ret == 0) {
        // The dictionary's creation writes: in read mode its own write lock
        // would be a propagation, which the mutex reports as a fault.
        MTXChecker guard("ZrServAdmin::CreateDatabase", 1, base);
        // Databases are made through a dictionary; the kernel asserts on
        // any other base, which a client's request must not reach.
        ret = base == nullptr || !base->IsDictionary()
                  ? ERR_ZR_INVALID_PARAMETER
                  : CreateDatabase(name, server, path, withParameters ? &parameters : nullptr);
      }
      return call.Reply(ret);
    }
    case 0x301a: {
      ZrString name, server;
      ZrDateTime time{ZrDate(), ZrTime()};
      result = Read(job, name, kZrTypeString);
      if (result == 0) result = Read(job, server, kZrTypeString);
      if (result == 0) result = Read(job, time, kZrTypeDateTime);
      if (call.Free(job, result) != 0) return result;
      {
        MTXChecker guard("ZrServAdmin::SetDictionary", 1, base);
        CSChecker section("ZrServAdmin::SetDictionary", 13, base);
        ret = SetDBDictionary(name, server, time);
      }
      // A failure is the handler's result: no reply.
      if (ret < 0) return ret;
      // Only results from 0 upward get here, so a positive one reaches the client as the code.
      return call.Reply(ret);
    }
    case 0x3073: {
      ZrString name;
      result = Read(job, name, kZrTypeString);
      if (call.Free(job, result) != 0) return result;
      ZrTransactionResource* resource = transaction != nullptr ? transaction->GetResource(base) : nullptr;
      uint16_t id = 0;
      if (resource == nullptr) {
        // Unlike a forget, an activation has nothing to fall back on without a resource, so this
        // is answered as an error.
        ret = kNoTransaction;
      } else {
        MTXChecker guard("ZrServAdmin::ActivateAccessPattern", 0, base);
        ret = ActivateAccessPattern(resource, name);
        // Asked after the activation, so it is the number of the pattern then active. It is sent
        // only if the activation did not fail.
        id = resource->GetActiveAccessPatternId();
      }
      return call.Reply(ret, [&](ZrZarnComJob* reply) { return ret >= 0 ? Write(reply, id, kZrTypeWord) : 0; });
    }
    case 0x3074: {
      uint32_t data = 0, index = 0;
      result = Read(job, data, kZrTypeDWord);
      if (result == 0) result = Read(job, index, kZrTypeDWord);
      if (call.Free(job, result) != 0) return result;
      {
        MTXChecker guard("ZrServAdmin::SetFileSizeLimit", 1, base);
        ret = SetFileSizeLimit(static_cast<long>(data), static_cast<long>(index));
      }
      return call.Reply(ret);
    }
    case 0x3208: {
      uint16_t flag = 0;
      result = Read(job, flag, kZrTypeWord);
      if (call.Free(job, result) != 0) return result;
      ZrString from, to;
      {
        MTXChecker guard("ZrServAdmin::SwitchBackup", 1, base);
        // Only a flag of exactly 1 passes on 1; a flag of 2, for example, counts as 0.
        ret = SwitchBackup(from, to, flag == 1 ? 1 : 0);
      }
      return call.Reply(ret, [&](ZrZarnComJob* reply) {
        const int w = Write(reply, from, kZrTypeString);
        return w != 0 ? w : Write(reply, to, kZrTypeString);
      });
    }
    case 0x3030: {
      uint32_t selector = 0;
      result = Read(job, selector, kZrTypeDWord);
      if (call.Free(job, result) != 0) return result;
      ZrFileInfoAsk asked[2];
      // One selector can ask for two reports. A selector that does not decode leaves `ret`
      // negative, which skips the making, the lookup and the body, and the reply holds the code
      // alone.
      ret = ZrDecodeFileInfoSelector(selector, call.v, asked[0], asked[1]);
      std::unique_ptr<ZrFileInfo> made[2];
      for (int i = 0; i < 2 && ret >= 0; ++i) {
        // A report not asked for stays null, and the lookup gets that null in its place.
        if (!asked[i].given) continue;
        const int32_t revision = asked[i].revision;
        if (asked[i].kind == ZrFileInfoExtendedKind) made[i].reset(new ZrFileInfoExtended(revision));
        else if (asked[i].kind == ZrFileInfoRootBlockKind) made[i].reset(new ZrFileInfoRootBlock(revision));
        else made[i].reset(new ZrFileInfo(revision));
      }
      if (ret >= 0) {
        MTXChecker guard("ZrServAdmin::DatabaseFileInfo", 0, base);
        ret = DatabaseFileInfo(made[0].get(), made[1].get());
      }
      return call.Reply(ret, [&](ZrZarnComJob* reply) {
        int w = 0;
        // Reports go out in the order of the two slots with no mark for a missing one: if only the
        // second was asked for, the body holds just that one.
        for (int i = 0; i < 2 && w == 0 && ret >= 0; ++i)
          if (made[i] != nullptr) w = ZrPutFileInfo(reply, call.v, *made[i]);
        return w;
      });
    }
    case 0x3300: {
      call.Free(job, 0);
      MemFile file;
      {
        MTXChecker guard("ZrServAdmin::FillDBIdxDescList", 0, base);
        ZrDBIdxDescList list;
        ret = FillDBIdxDescList(list);
        if (ret >= 0) {
          // The list is turned into its stored form while the lock is held, so the reply can be
          // written from the file after the lock is gone.
          const int stored = list.StoreToMemFile(this, &file, 1);
          if (stored < 0) ret = stored;
        }
      }
      return call.Reply(ret, [&](ZrZarnComJob* reply) {
        return reply->PutDataMf(file, static_cast<uint32_t>(file.GetSize()), 0);
      });
    }
    case 0x3301: {
      uint32_t flags = 0;
      MemFile file;
      uint32_t length = 0;
      // Clients before this version send no flags, and the update runs with 0.
      if (call.v >= zradmin::kIndexUpdateFlags) result = Read(job, flags, kZrTypeDWord);
      if (result == 0) result = job->GetDataMf(file, length, 0);
      if (call.Free(job, result) != 0) return result;
      {
        MTXChecker guard("ZrServAdmin::UpdateDBIdxDescList", 1, base);
        ZrDBIdxDescList list;
        file.Seek(0, 0, &length);
        // The index list is updated only if the sent one loaded whole; a load error is answered
        // and leaves the database's list as it was.
        ret = list.LoadFromMemFile(this, &file, 1);
        if (ret >= 0) ret = UpdateDBIdxDescList(list, flags);
      }
      return call.Reply(ret);
    }
    default:
      // The only way out that leaves the job unreleased, as nothing of it was read. Serve sees the
      // flag and sets its error code to the same no-service value.
      served = false;
      return ZR_COMM_NO_SERVICE;
  }
}
