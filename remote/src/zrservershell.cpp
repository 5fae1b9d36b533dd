// The server-side database shell and server administration shell of a
// shell-operation request, and the extended open result.
#include "zrservershell.h"

#include <atomic>
#include <cstdio>
#include <new>

#include "zradmin.h"
#include "zrassert.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrchecker.h"
#include "zrclient.h"
#include "zrcommserver.h"
#include "zrconfig.h"
#include "zrconsole.h"
#include "zrencdesc.h"
#include "zrevents.h"
#include "zrerrcodes.h"
#include "zrinform.h"
#include "zrinternalclient.h"
#include "zrloadmod.h"
#include "zrmainserver.h"
#include "zrparset.h"
#include "zrprocinfo.h"
#include "zrreplint.h"
#include "zrreplmgr.h"
#include "zrroot.h"
#include "zrthread.h"
#include "zrthrmgr.h"
#include "zrtrares.h"
#include "zrtypemgr.h"
#include "zrwrkque.h"

namespace {

const char kFile[] = "src\\zrsshell";
// The two masks tell Synchronize whether the wrapped operation changes the database or reads it.
// Neither has bit 0 set, the bit that makes the administration shell's Synchronize lock the table.
const unsigned long kWriter = 0x80000000;
const unsigned long kReader = 0x40000000;
const int kPermissionDenied = -2310;
const int kNoClient = -2710;
const int kNotFound = -2999;
const int kNoReplica = -2670;
const int kNoDatabase = -2008;
const int kNoSuchDatabase = -2031;
const int kInternal = -2099;
// Positive, unlike the codes above: ExecuteOperationStream returns it when an asynchronous
// operation ended with a negative result, which itself travels in the reply.
const int kAsyncFailed = 2802;

// These four values are shared by the whole process, not held per shell, and are atomic because
// shells on several threads read them while a setter may change them.
std::atomic<ZrServerDatabaseShell::SyncHook> syncHook{nullptr};
// 7 means that the configuration has not been read yet; ConcurrentIndexing replaces it at its
// first call.
std::atomic<unsigned short> concurrentIndexing{7};
// While these two are null, Shutdown really sleeps and Broadcast really sends; a function set
// through SetTestDoors takes the place of the real step.
std::atomic<ZrRealServerAdminShell::SleepDoor> sleepDoor{nullptr};
std::atomic<ZrRealServerAdminShell::BroadcastDoor> broadcastDoor{nullptr};

// The data operation between the shell's Synchronize begin and end.
template <typename Call>
int Synchronized(ZrDatabaseShell* shell, unsigned long mask, const char* name, Call call) {
  // The results of both Synchronize calls are dropped, and the caller gets the result of the data
  // operation alone. The end call follows a failed operation too, so begin and end stay paired
  // with the same mask and name.
  shell->Synchronize(mask, ZrBegin, name);
  const int result = call();
  shell->Synchronize(mask, ZrEnd, name);
  return result;
}

// A dictionary session's object buffers are read under its critical
// sections 11 and then 1.
template <typename Call>
int DictionarySections(ZrBase* base, const char* name, Call call) {
  // Stays null for an ordinary database or a null base, and the call then runs without the two
  // sections.
  ZrThreadMgr* manager = base != nullptr && base->cast2ZrClassDict() != nullptr ? base->ThreadMgr() : nullptr;
  if (manager != nullptr) {
    // The manager section is entered before the loading section and left after it. Code that nests
    // both must keep this order, since two threads entering them in opposite orders could wait for
    // each other forever.
    manager->BeginCriticalSection(ZrThreadMgr::ZrCSZrMgr, name);
    manager->BeginCriticalSection(ZrThreadMgr::ZrCSLoadCD, name);
  }
  const int result = call();
  if (manager != nullptr) {
    manager->EndCriticalSection(ZrThreadMgr::ZrCSLoadCD, name);
    manager->EndCriticalSection(ZrThreadMgr::ZrCSZrMgr, name);
  }
  return result;
}

// Runs an indexing call, bracketed by the concurrency helper if concurrent indexing is configured.
// The helper's CalculateResult then has the last word on the result. In both modes -4103 is turned
// into -5162 before it reaches the caller, while other codes pass through.
template <typename Call>
int Indexing(Call call) {
  const bool concurrent = ZrServerDatabaseShell::ConcurrentIndexing() != 0;
  if (concurrent) ZrConcurrencyHelper::CalculateConcurrently();
  int result = call();
  if (concurrent) result = ZrConcurrencyHelper::CalculateResult(result);
  return result == -4103 ? -5162 : result;
}

// Null if the process has no root object. ConcurrentIndexing then falls back to its default of 1,
// while UserVersioning reports an internal error.
ZrConfig* ProcessConfig() {
  ZrRoot* root = ZrBase::ZARN();
  return root != nullptr ? root->GetConfig() : nullptr;
}

}  // namespace

// ---- ZrBaseOpenResultEx

void ZrBaseOpenResultEx::Set(ZrBase* base, int32_t kind) {
  // The base part is set even for a null base; the additional fields then keep the values they
  // had.
  ZrBaseOpenResult::Set(base, kind);
  if (base == nullptr) return;
  physicalName = base->GetPhysicalName();
  dictionaryName = base->GetLogicalDictName();
  // Without an administration the stamps, times and versions stay untouched, although both names
  // have already been set.
  if (ZrAdmin* admin = base->GetAdmin()) {
    ZrAdminStampData data;
    admin->GetAdminStampData(data);
    created = data.time1;
    modified = data.time2;
    // GetDatabaseInformation later hands this word out as the transaction stamp.
    stamp = data.word1;
    version = data.versions;
  }
}

// ---- ZrServerDatabaseShell

void ZrServerDatabaseShell::SetSyncHook(SyncHook hook) { syncHook = hook; }

// The hook runs before the local shell's own synchronization and sees both the begin and the end
// of an operation. It is loaded once into a local variable, so clearing it on another thread
// between the test and the call does no harm. The hook has no return value and cannot stop the
// operation.
int ZrServerDatabaseShell::Synchronize(unsigned long mask, ZrBeginEnd what, const char* name) {
  if (SyncHook hook = syncHook.load()) hook(mask, what, name);
  return ZrLocalDatabaseShell::Synchronize(mask, what, name);
}

// Reads the setting from the configuration at the first call and answers from the stored value
// afterwards. Two threads that both still find 7 would each read the configuration and store what
// they found.
unsigned short ZrServerDatabaseShell::ConcurrentIndexing() {
  unsigned short value = concurrentIndexing.load();
  if (value != 7) return value;
  // The default of 1, concurrent, holds if there is no configuration or the entry cannot be read.
  value = 1;
  if (ZrConfig* config = ProcessConfig()) {
    ZrString path[] = {ZrString("services"), ZrString("3rdParty"), ZrString("indexes"), ZrString("verity"),
                       ZrString()};
    // Read into a separate variable, so that a failed Get cannot disturb the default.
    unsigned short read = 0;
    if (config->Get(ZrString("concurrentIndexing"), read, path) == 0) value = read;
  }
  concurrentIndexing = value;
  return value;
}

// Puts the marker back, so the next call of ConcurrentIndexing reads the configuration again.
void ZrServerDatabaseShell::ResetConcurrentIndexing() { concurrentIndexing = 7; }

int ZrServerDatabaseShell::Test(ZrString&) { return 0; }
// Operations are not dispatched through this shell: the request stream goes through
// ExecuteOperationStream of the administration shell, which finds the handler by its code.
int ZrServerDatabaseShell::ExecuteOperation(ZrShellOperation*) { return kNotFound; }
int ZrServerDatabaseShell::ManageCallback(_ZrExecutableCollection*, int, const ZrWatchSpec*, int) {
  ZARN_assert("0 && \"ManageCallback not allowed on the server\"", kFile, 123);
  return 0;
}
// EvalLockWatch and PostDelete are refused outright on the server, without a Synchronize bracket,
// since no data is touched.
int ZrServerDatabaseShell::EvalLockWatch(const ZrLockSpec*&, const ZrWatchSpec*&) { return ERR_ZR_ILLEGAL_CALL; }
int ZrServerDatabaseShell::PostDelete(int, _ZrExecutableCollection*, int) { return ERR_ZR_ILLEGAL_CALL; }

int ZrServerDatabaseShell::LockWatch(_ZrExecutableCollection* collection, int behaviour, const ZrLockSpec* lock,
                                     const ZrWatchSpec* watch) {
  // Setting and removing locks or watches is announced as reading, because the mask is about the
  // stored data. The lambda may capture by reference, as it runs before Synchronized returns.
  return Synchronized(this, kReader, "LockWatch",
                      [&] { return ZrLocalDatabaseShell::LockWatch(collection, behaviour, lock, watch); });
}
int ZrServerDatabaseShell::UnlockWatch(_ZrExecutableCollection* collection, int behaviour, const ZrLockSpec* lock,
                                       const ZrWatchSpec* watch) {
  return Synchronized(this, kReader, "UnlockWatch",
                      [&] { return ZrLocalDatabaseShell::UnlockWatch(collection, behaviour, lock, watch); });
}
int ZrServerDatabaseShell::Delete(_ZrExecutableCollection* collection, int behaviour, ZrDepthMode depth,
                                  const ZrLockSpec* lock, const ZrWatchSpec* watch) {
  // Deleting changes stored data and is therefore announced with the writer mask.
  return Synchronized(this, kWriter, "Delete",
                      [&] { return ZrLocalDatabaseShell::Delete(collection, behaviour, depth, lock, watch); });
}
int ZrServerDatabaseShell::GetObjectBuffer(_ZrIndexedExecutableCollection* collection, const ZrLockSpec* lock,
                                           const ZrWatchSpec* watch, int behaviour, ZrPCBufCollection* buffers,
                                           int mode) {
  const char* name = "ZrServerDatabaseShell::GetObjectBuffer";
  // Two brackets are nested here: Synchronize is the outer one, and the critical sections, entered
  // for a dictionary alone, are the inner one. The hook thus runs before the sections are entered
  // and again after they are left.
  return Synchronized(this, kReader, name, [&] {
    return DictionarySections(base_, name, [&] {
      return ZrLocalDatabaseShell::GetObjectBuffer(collection, lock, watch, behaviour, buffers, mode);
    });
  });
}
int ZrServerDatabaseShell::PreLoad(_ZrIndexedExecutableCollection* collection, const ZrLockSpec* lock,
                                   const ZrWatchSpec* watch, int behaviour, ZrPCBufCollection* buffers,
                                   const ZrString* pattern, unsigned short force) {
  const char* name = "ZrServerDatabaseShell::PreLoad";
  // Needs the same nesting as GetObjectBuffer, because preloading fills object buffers too.
  return Synchronized(this, kReader, name, [&] {
    return DictionarySections(base_, name, [&] {
      return ZrLocalDatabaseShell::PreLoad(collection, lock, watch, behaviour, buffers, pattern, force);
    });
  });
}
int ZrServerDatabaseShell::IndexMember(_ZrIndexedExecutableCollection* collection, int behaviour,
                                       const ZrString* member) {
  // The concurrency helper works inside the writer bracket, so its final result is fetched before
  // the end of the operation is announced.
  return Synchronized(this, kWriter, "IndexMember", [&] {
    return Indexing([&] { return ZrLocalDatabaseShell::IndexMember(collection, behaviour, member); });
  });
}
int ZrServerDatabaseShell::UnIndexMember(_ZrIndexedExecutableCollection* collection, int behaviour,
                                         const ZrString* member) {
  return Synchronized(this, kWriter, "UnIndexMember", [&] {
    return Indexing([&] { return ZrLocalDatabaseShell::UnIndexMember(collection, behaviour, member); });
  });
}
int ZrServerDatabaseShell::GetCorruptedRecordIdentifiers(ZrRecordIdentifierList& list) {
  // Looking for damaged records and fetching their contents count as reading; storing a repaired
  // record or deleting one, further below, counts as writing.
  return Synchronized(this, kReader, "GetCorruptedRecordIdentifiers",
                      [&] { return ZrLocalDatabaseShell::GetCorruptedRecordIdentifiers(list); });
}
int ZrServerDatabaseShell::GetCorruptedRecord(unsigned long identifier, MemFile& file) {
  return Synchronized(this, kReader, "GetCorruptedRecord",
                      [&] { return ZrLocalDatabaseShell::GetCorruptedRecord(identifier, file); });
}
int ZrServerDatabaseShell::GetCorruptedRecordFromLog(unsigned long identifier, MemFile& file) {
  return Synchronized(this, kReader, "GetCorruptedRecordFromLog",
                      [&] { return ZrLocalDatabaseShell::GetCorruptedRecordFromLog(identifier, file); });
}
int ZrServerDatabaseShell::StoreRepairedRecord(unsigned long identifier, MemFile& file) {
  // The repaired contents come from the caller's file and are written under the given identifier,
  // hence the writer mask.
  return Synchronized(this, kWriter, "StoreRepairedRecord",
                      [&] { return ZrLocalDatabaseShell::StoreRepairedRecord(identifier, file); });
}
int ZrServerDatabaseShell::DeleteCorruptedRecord(unsigned long identifier) {
  return Synchronized(this, kWriter, "DeleteCorruptedRecord",
                      [&] { return ZrLocalDatabaseShell::DeleteCorruptedRecord(identifier); });
}
int ZrServerDatabaseShell::ControlRecovery(int on) {
  return Synchronized(this, kWriter, "ControlRecovery", [&] { return ZrLocalDatabaseShell::ControlRecovery(on); });
}
int ZrServerDatabaseShell::ConfigureRecovery(int on, ZrParameterSet* parameters) {
  // The mask follows the argument: a nonzero value is announced as a write, and 0 as a read.
  return Synchronized(this, on != 0 ? kWriter : kReader, "ConfigureRecovery",
                      [&] { return ZrLocalDatabaseShell::ConfigureRecovery(on, parameters); });
}
int ZrServerDatabaseShell::ScanEventLog(unsigned long startStamp, const ZrDateTime& start, const ZrDateTime& stop,
                                        unsigned long include, unsigned long exclude, int format,
                                        unsigned long& highestStamp, ZrDatabaseEventList* events) {
  return Synchronized(this, kReader, "ScanEventLog", [&] {
    return ZrLocalDatabaseShell::ScanEventLog(startStamp, start, stop, include, exclude, format, highestStamp,
                                              events);
  });
}
int ZrServerDatabaseShell::SetModificationStamps(const ZrDateTime& modified, unsigned long transactionStamp,
                                                 unsigned long storageStamp) {
  // The stamps are part of the stored database, so setting them is a write even though no object
  // changes.
  return Synchronized(this, kWriter, "SetModificationStamps", [&] {
    return ZrLocalDatabaseShell::SetModificationStamps(modified, transactionStamp, storageStamp);
  });
}
int ZrServerDatabaseShell::DatabaseTruncate(ZrParameterSet* parameters) {
  return Synchronized(this, kWriter, "DatabaseTruncate",
                      [&] { return ZrLocalDatabaseShell::DatabaseTruncate(parameters); });
}

int ZrServerDatabaseShell::CheckReplicationPeer() {
  // With an open database the local shell decides. Without one there is no database login to judge
  // by, so the client of the calling thread must have passed the server login; a thread whose
  // current process is not a client is refused.
  if (base_ != nullptr) return ZrLocalDatabaseShell::CheckReplicationPeer();
  auto* client = dynamic_cast<ZrClient*>(ZrGetCurrentProcess());
  return client != nullptr && client->PassedServerLogin() ? 0 : kPermissionDenied;
}

// ---- ZrRealServerAdminShell

void ZrRealServerAdminShell::SetTestDoors(SleepDoor sleep, BroadcastDoor broadcast) {
  // Passing null for either one brings back the real sleep or the real sending.
  sleepDoor = sleep;
  broadcastDoor = broadcast;
}

// False as well for a shell without a client, so a versioning thread's shell is refused by the
// methods that begin with this test.
bool ZrRealServerAdminShell::IsSuperuser() const {
  return client_ != nullptr && client_->GetType() == ZrProcess::kSuperuser;
}

int ZrRealServerAdminShell::Broadcast(int seconds) {
  char text[64];
  char number[16];
  std::snprintf(number, sizeof number, "%d", seconds);
  std::snprintf(text, sizeof text, "Server going down in %d seconds", seconds);
  server_->EnterCS("BroadcastAllClients");
  for (int slot = 0; slot < ZrServer::kProcessSlots; ++slot) {
    auto* client = dynamic_cast<ZrClient*>(server_->ProcessInSlot(slot));
    if (client == nullptr || client->GetType() != ZrProcess::kClient) continue;
    // The client's database stays open while its clients hear of the
    // shutdown.
    ZrClient::EntryUse use(*client);
    ZrClientDBEntry* entry = use.Entry();
    if (entry == nullptr || entry->base == nullptr) continue;
    ZrDBBroadcast broadcast(0, 5);
    broadcast.Set(2536, ZrString(text), ZrString(number));
    broadcast.ownText = "system";
    if (BroadcastDoor door = broadcastDoor.load()) {
      door(client, broadcast);
    } else if (class ZrCommServer* communication = client->GetCommServer()) {
      // To this client alone: the base's own broadcast would reach every
      // client of a shared database once per client of this loop.
      ZrExcept* except = entry->base->GetExcept();
      ZrServerExcept::SendAsync(
          communication, except != nullptr ? except->GetRegistrationNumber() : 1, zrevent::kBroadcast,
          [](ZrZarnComJob* codec, const void* sent) {
            return ZrPutBroadcastEvent(codec, *static_cast<const ZrDBBroadcast*>(sent));
          },
          &broadcast);
    }
  }
  server_->LeaveCS("BroadcastAllClients");
  return 0;
}

// Blocks the calling thread for the waiting time and then shuts the server down. With 0 or a
// negative number there is neither a broadcast nor a wait.
int ZrRealServerAdminShell::Shutdown(int seconds) {
  if (!IsSuperuser()) return kPermissionDenied;
  if (server_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  if (seconds > 0) {
    Broadcast(seconds);
    // Waits go in steps of at most 10 seconds: 7 gives one wait of 7, and 30 gives three waits of
    // 10 with the console showing 30, 20 and 10. Clients are told once, before the first wait.
    const int step = seconds < 10 ? seconds : 10;
    int remaining = seconds;
    for (int elapsed = 0; elapsed < seconds; elapsed += step) {
      if (smp_io* out = server_->Console()) *out << "Server going down in " << remaining << " seconds ..." << endl;
      if (SleepDoor door = sleepDoor.load()) door(step);
      else ZrSleep(step);
      remaining -= step;
    }
  }
  server_->ShutDown();
  return 0;
}

int ZrRealServerAdminShell::SetVerboseMode(int level) {
  if (!IsSuperuser()) return kPermissionDenied;
  if (server_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  server_->SetVerbose(level, 1);
  return 0;
}

// Reading the level needs no superuser, unlike setting it. Without a server the answer is 0.
int ZrRealServerAdminShell::GetVerboseMode() { return server_ != nullptr ? server_->GetVerbose() : 0; }

int ZrRealServerAdminShell::GetClientName(ZrString& name) {
  const char* text = client_ != nullptr ? client_->GetClientName() : nullptr;
  name = text != nullptr ? text : "unknown client name";
  return 0;
}

int ZrRealServerAdminShell::ListProcesses(short database, ZrProcessInfoList& list) {
  if (server_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  int result = 0;
  server_->EnterCS("ListProcesses");
  for (int slot = 0; slot < ZrServer::kProcessSlots && result == 0; ++slot) {
    ZrProcess* process = server_->ProcessInSlot(slot);
    if (process == nullptr) continue;
    auto* client = dynamic_cast<ZrClient*>(process);
    // The client's database stays open while it is listed.
    ZrClient::EntryUse use;
    if (client != nullptr) use.Take(*client);
    ZrClientDBEntry* entry = use.Entry();
    if (database != -1 && (entry == nullptr || entry->dbId != database)) continue;
    auto* item = new (std::nothrow) ZrProcessInfoItem;
    if (item == nullptr) {
      result = ERR_ZR_OUT_OF_MEMORY;
      break;
    }
    item->processId = process->GetPID();
    item->threads = process->ThreadCount();
    item->requestedThreads = process->RequestedThreadCount();
    item->messagesIn = process->GetMessagesR();
    item->messagesOut = process->GetMessagesS();
    if (entry != nullptr && entry->base != nullptr) item->database = entry->base->GetLogicalName();
    const char* info = process->GetProcessInfo(nullptr);
    if (info != nullptr) item->info = info;
    const char* host = process->NamePartnersHost();
    if (host != nullptr) item->origin = host;
    result = list.Append(item);
  }
  server_->LeaveCS("ListProcesses");
  return result;
}

int ZrRealServerAdminShell::KillProcess(unsigned long pid) {
  if (!IsSuperuser()) return kPermissionDenied;
  if (server_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // Whatever nonzero answer the server gives is reported as the one code for "no such client".
  return server_->ReallyKillProcess(static_cast<uint32_t>(pid)) != 0 ? kNoClient : 0;
}

// The count goes both ways: the caller passes the number wanted and gets back what
// AdjustThreadCount answered. For an unknown process id it stays as passed.
int ZrRealServerAdminShell::ChangeThreadCount(unsigned long pid, int& count) {
  if (!IsSuperuser()) return kPermissionDenied;
  if (server_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  int result = kNoClient;
  // Covers lookup and use together, so the process found cannot leave its slot before its thread
  // count has been adjusted.
  server_->EnterCS("ChangeThreadCount");
  ZrProcess* process = server_->SlotOf(static_cast<uint32_t>(pid)) >= 0
                           ? server_->GetProcess(static_cast<uint32_t>(pid)) : nullptr;
  if (process != nullptr) {
    count = process->AdjustThreadCount(static_cast<int16_t>(count));
    result = 0;
  }
  server_->LeaveCS("ChangeThreadCount");
  return result;
}

int ZrRealServerAdminShell::Debug(const ZrString& command) {
  // The text commands close other clients' databases, start backups and
  // write the system log: the superuser's.
  if (!IsSuperuser()) return kPermissionDenied;
  if (server_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // A copy, because the mapping to code set 1 changes the string and the caller's command is
  // const. A text already in code set 0 or 1 is passed on unmapped.
  ZrString text(command);
  if (text.GetCodeSet() > 1) text.MapToCodeSet(1);
  const char* chars = text.StrGet();
  return server_->Command(chars != nullptr ? chars : "", client_ != nullptr ? client_->GetClientNumber() : 0);
}

int ZrRealServerAdminShell::GetSystemTime(ZrDateTime& now) {
  now = ZrDateTime();
  return 0;
}

int ZrRealServerAdminShell::RegisterOperation(unsigned long code, ZrShellOperationCallback callback) {
  if (server_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // The table keeps the kernel's creator type; the callback is cast back to
  // its own type before every call (through the generic function type).
  return server_->Operations().RegisterOperation(
      static_cast<uint32_t>(code), reinterpret_cast<ZrShellOperationCreator>(reinterpret_cast<void (*)()>(callback)));
}

// The inverse of the cast in RegisterOperation. The ignored bit is cleared before the lookup, so a
// code finds the same handler with or without it. Null means that no operation is registered or
// that there is no server.
ZrShellOperationCallback ZrRealServerAdminShell::GetOperation(unsigned long code) {
  if (server_ == nullptr) return nullptr;
  return reinterpret_cast<ZrShellOperationCallback>(reinterpret_cast<void (*)()>(
      server_->Operations().GetOperation(static_cast<uint32_t>(code) & ~zrop::kIgnoredBit)));
}

// Runs one operation from a request stream. The request holds a code, the length of the parameters
// and the parameters; the reply holds the code if asynchronous, then the result, the length of the
// results and the results. The return value concerns the stream, while the operation's own result
// is in the reply. An operation that has to outlive the call is handed out through the last
// argument.
int ZrRealServerAdminShell::ExecuteOperationStream(ZrDatabaseShell* database, ZrJobAdapter& request,
                                                   ZrJobAdapter& reply, ZrShellOperation*& operation) {
  operation = nullptr;
  // Step 1.
  uint32_t code = 0;
  uint32_t length = 0;
  int codec = request.GetData(&code, kZrTypeDWord, 1);
  if (codec == 0) codec = request.GetData(&length, kZrTypeDWord, 1);
  // Without a readable head nothing is run, and nothing has been put into the reply yet.
  if (codec != 0) return codec;
  // Start of the parameters, needed below to work out how much of them has been consumed.
  const uint32_t parametersAt = request.GetPos();
  const bool async = (code & zrop::kAsynchronous) != 0;
  if (async) codec = reply.PutData(&code, kZrTypeDWord, 1);
  // Step 2.
  const int32_t placeholder = kInternal;
  const uint32_t none = 0;
  const uint32_t resultAt = reply.GetPos();
  if (codec == 0) codec = reply.PutData(&placeholder, kZrTypeInt, 1);
  const uint32_t lengthAt = reply.GetPos();
  if (codec == 0) codec = reply.PutData(&none, kZrTypeDWord, 1);
  if (codec != 0) return codec;
  const uint32_t resultsAt = reply.GetPos();
  // Steps 3 and 4.
  int result;
  ZrShellOperationCallback handler = GetOperation(code);
  if (handler == nullptr) {
    smp_io* out = server_ != nullptr ? server_->Console() : nullptr;
    // A non-null console implies a server, so the second test may use it without a check.
    if (out != nullptr && server_->GetVerbose() > 0) {
      char line[64];
      std::snprintf(line, sizeof line, "Operation 0x%x not found\n", code);
      *out << line;
    }
    result = kNotFound;
    const uint32_t read = request.GetPos() - parametersAt;
    // Moves past the parameters of an unknown operation, so that the stream stands at whatever
    // follows them: with a length of 40 and nothing read, 40 bytes are skipped.
    if (length > read) request.Skip(length - read);
  } else if (code == 0xC400003F || (code & zrop::kKeepInstance) != 0) {
    // Here the handler just makes the operation object, because it gets an address to store it in;
    // ExecuteOnServer then does the work. The object goes to the caller even if that execution
    // fails, so the caller has to dispose of it.
    ZrShellOperation* made = nullptr;
    const int answer = handler(code, this, database, request, reply, &made);
    if (answer == 0) {
      result = made != nullptr ? made->ExecuteOnServer(this, database, request, reply) : kInternal;
      operation = made;
    } else {
      // A handler may have stored an object and refused nevertheless; it must not leak, and the
      // caller sees no operation. Deleting null is allowed.
      delete made;
      result = answer;
    }
  } else {
    // With null in place of the address the handler makes, runs and disposes of what it needs by
    // itself, and nothing is handed out.
    result = handler(code, this, database, request, reply, nullptr);
  }
  // Step 5.
  codec = reply.Write(lengthAt, reply.GetPos() - resultsAt);
  // Overwrites the reserved fields. The length is the distance from the start of the results: if
  // they begin at 12 and the reply has reached 52, it is 40.
  if (codec == 0) codec = reply.Write(resultAt, static_cast<int32_t>(result));
  // Step 6.
  if (codec != 0) return codec;
  // A failed synchronous operation still returns 0, as its error is in the reply; just the
  // asynchronous case signals the failure here too.
  return async && result < 0 ? kAsyncFailed : 0;
}

int ZrRealServerAdminShell::GetReplicaManager(ZrReplicaManager*& manager) {
  manager = nullptr;
  ZrRoot* root = ZrBase::ZARN();
  if (root == nullptr) return ERR_ZR_ILLEGAL_CALL;
  const int result = root->GetReplicaManager(manager);
  // The manager gets this server's database table, on condition that the root delivered one and
  // the shell has a server.
  if (result >= 0 && manager != nullptr && server_ != nullptr) manager->SetServer(server_->DBMgr());
  return result;
}

int ZrRealServerAdminShell::GetReplica(ZrReplica*& replica) {
  replica = client_ != nullptr ? client_->GetReplica() : nullptr;
  return replica != nullptr ? 0 : kNoReplica;
}

// A versioning thread's shell (no client) works on the opening of its
// versioning client, which holds the replica database exclusively for
// writing meanwhile: opening lends it, closing gives it back.
ZrOVClientImpl* ZrRealServerAdminShell::VersioningClient() const {
  // A shell with a client yields null even if it was given a versioning object, so the client
  // takes precedence in the methods below. A null or differently typed object yields null too.
  return client_ == nullptr ? dynamic_cast<ZrOVClientImpl*>(versioning_) : nullptr;
}

int ZrRealServerAdminShell::OpenReplicaDB(const ZrString& name, ZrEncryptionDesc* encryption,
                                          ZrClientDBEntry*& entry, unsigned short disableReplication,
                                          unsigned short mode, ZrString& dictionaryName) {
  entry = nullptr;
  if (ZrOVClientImpl* versioning = VersioningClient()) {
    entry = versioning->LendEntry();
    if (entry != nullptr) {
      if (versioning->UsesDatabase(name) == 0) {
        entry = nullptr;
        return kNoDatabase;
      }
      if (entry->base != nullptr) dictionaryName = entry->base->GetLogicalDictName();
      return 0;
    }
    // Given back: the replica takes an opening of its own in the table,
    // which the primaries' shells close like theirs.
    ZrDBMgr* table = server_ != nullptr ? server_->DBMgr() : nullptr;
    return ZrClient::OpenTableEntry(table, name, encryption, entry, disableReplication, mode, dictionaryName);
  }
  if (client_ == nullptr) return kNotFound;
  return client_->OpenReplicaDB(name, encryption, entry, disableReplication, mode, dictionaryName);
}

int ZrRealServerAdminShell::CloseReplicaDB(ZrClientDBEntry*& entry) {
  if (ZrOVClientImpl* versioning = VersioningClient()) {
    if (entry == nullptr) return kNoSuchDatabase;
    // A lent opening goes back to the versioning client; an entry that OpenReplicaDB made itself
    // is closed in the table instead. Comparing the pointers is what tells them apart.
    if (entry == versioning->LendEntry()) {
      entry = nullptr;
      return versioning->GiveBack();
    }
    return ZrClient::CloseTableEntry(server_->DBMgr(), entry);
  }
  if (client_ == nullptr) {
    // Cleared even on this error path, so that the caller does not go on with an entry nobody here
    // can close.
    entry = nullptr;
    return kNotFound;
  }
  return client_->CloseReplicaDB(entry);
}

ZrBase* ZrRealServerAdminShell::GetReplicaBase(ZrClientDBEntry* entry) {
  return entry != nullptr ? entry->base : nullptr;
}

int ZrRealServerAdminShell::RegisterReplicaTxn(ZrTransaction*& transaction, ZrClientDBEntry* entry,
                                               unsigned long model) {
  transaction = nullptr;
  // The model flags are wrapped into a specification on the stack, which is lent to the call by
  // address.
  ZrODMG_ModellSpec spec(static_cast<uint32_t>(model), nullptr, nullptr);
  // A client registers through its own openings; the versioning path below is for shells without
  // one.
  if (client_ != nullptr) return client_->RegisterReplicaTxn(transaction, entry, &spec);
  if (ZrOVClientImpl* versioning = VersioningClient()) {
    // The client's own opening, or one the shell made after it was given
    // back.
    if (entry == nullptr || entry == versioning->LendEntry()) return versioning->RegisterReplicaTxn(transaction, &spec);
    return ZrClient::RegisterTableEntryTxn(server_->DBMgr(), transaction, entry, &spec);
  }
  return kNotFound;
}

int ZrRealServerAdminShell::ReleaseReplicaTxn(ZrTransaction*& transaction) {
  // The transaction alone is enough, so the same call serves transactions of a client, of a lent
  // opening and of a table opening.
  return ZrClient::ReleaseReplicaTxn(transaction);
}

int ZrRealServerAdminShell::SetReplica(ZrReplica* replica) {
  if (client_ == nullptr) return kNotFound;
  client_->SetReplica(replica);
  return 0;
}

int ZrRealServerAdminShell::SetConnectionOption(unsigned long option, unsigned long value) {
  if (client_ == nullptr) return kNotFound;
  return client_->SetConnectionOption(option, value);
}

int ZrRealServerAdminShell::BeginOnlineVersioning(ZrReplicaInterface* replica, ZrOVClient*& client) {
  // Cleared first, so that the caller finds null if there is no server.
  client = nullptr;
  if (server_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  return server_->BeginOnlineVersioning(replica, client);
}

int ZrRealServerAdminShell::EndOnlineVersioning(const ZrString& name) {
  if (server_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  return server_->EndOnlineVersioning(name);
}

ZrServerAdminShell* ZrRealServerAdminShell::CreateServerAdminShellWith(ZrOVClient* versioning) {
  // The new shell shares the server but has no client, which makes its replica methods work
  // through the versioning object. Null is returned if memory runs out.
  return new (std::nothrow) ZrRealServerAdminShell(nullptr, server_, versioning);
}

int ZrRealServerAdminShell::CheckReplicationPeer() {
  // A shell without a database takes the branch that judges the current client by its server
  // login, so the rule stays in one place.
  ZrServerDatabaseShell none(nullptr, nullptr);
  return none.CheckReplicationPeer();
}

int ZrRealServerAdminShell::CheckAdministration() {
  if (IsSuperuser()) return 0;
  if (client_ == nullptr) return versioning_ != nullptr ? 0 : kPermissionDenied;
  // The client's database stays open for the check.
  ZrClient::EntryUse use(*client_);
  ZrBase* base = use.Base();
  ZrAdmin* admin = base != nullptr ? base->GetAdmin() : nullptr;
  if (admin == nullptr) return kPermissionDenied;
  // Other clients' logins change the administration's lists meanwhile.
  MTXChecker guard("ZrRealServerAdminShell::CheckAdministration", 0, base);
  return admin->CheckAdministrationRight(client_);
}

int ZrRealServerAdminShell::GetDictionary(const ZrString& name, ZrClassDict*& dictionary) {
  dictionary = nullptr;
  ZrDBMgr* table = server_ != nullptr ? server_->DBMgr() : nullptr;
  if (table == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // The lock covers just the call into the table. The dictionary stays open after it and has to be
  // given back through UngetDictionary.
  table->Lock();
  const int result = table->OpenDictionary(name, dictionary);
  table->Unlock();
  return result;
}

int ZrRealServerAdminShell::UngetDictionary(ZrClassDict*& dictionary) {
  ZrDBMgr* table = server_ != nullptr ? server_->DBMgr() : nullptr;
  if (table == nullptr) return ERR_ZR_ILLEGAL_CALL;
  if (dictionary == nullptr) return 0;
  table->Lock();
  const int result = table->CloseBase(dictionary);
  table->Unlock();
  // The pointer is cleared after a successful close alone; after a failure the caller still has
  // it.
  if (result == 0) dictionary = nullptr;
  return result;
}

int ZrRealServerAdminShell::GetDatabaseInformation(const ZrString& name, const ZrEncryptionDesc* encryption,
                                                   ZrString& path, ZrDateTime& created,
                                                   unsigned long& transactionStamp, unsigned long& storageStamp,
                                                   ZrDateTime& modified, ZrDictVersInfo* version,
                                                   ZrString& schema, unsigned long& openCount) {
  transactionStamp = storageStamp = 0;
  openCount = 0;
  ZrDBMgr* table = server_ != nullptr ? server_->DBMgr() : nullptr;
  if (table == nullptr) return ERR_ZR_ILLEGAL_CALL;
  const ZrEncryptionDesc* cipher = encryption;
  if (cipher != nullptr && cipher->GetModule().Len() == 0 && cipher->GetType().Len() == 0 &&
      cipher->GetKey().GetLength() == 0)
    cipher = nullptr;
  ZrBaseOpenResultEx first, second, third;
  int16_t id = -1;
  // A first physical open of a database reads its master's list of
  // dictionaries under the master's lock, which a request may hold while it
  // asks the table's lock: the opens of the database run with the table's
  // lock let go (the release switch), as a client's open of a database
  // does, and take it again after.
  table->Lock();
  const int opened = table->Open(name, id, first, 0, ZR_MODE_RD, 0, nullptr, nullptr, cipher, nullptr, 0, 0, 1);
  table->Lock();
  ZrBaseOpenResultEx* source = &first;
  uint16_t openedMode = opened >= 0 ? ZR_MODE_RD : 0;
  int result = opened;
  if (opened < 0 && opened != -2031) {
    ZrParameterSet parameters;
    parameters.Set(ZrString("PreventReplication"), ZrString("true"));
    parameters.Set(ZrString("PreventScheduler"), ZrString("true"));
    id = -1;
    const int exclusive = table->Open(name, id, second, 0, ZR_MODE_EXCL, 1, nullptr, &parameters, cipher, nullptr,
                                      0, 0, 1);
    table->Lock();
    if (exclusive >= 0) {
      source = &second;
      openedMode = ZR_MODE_EXCL;
    } else {
      id = -1;
      const int dictionary = table->Open(name, id, third, ZR_DBOPEN_DICTIONARY, ZR_MODE_RD, 0, nullptr, nullptr,
                                         nullptr, nullptr, 0, 0, 0);
      if (dictionary >= 0) {
        source = &third;
        openedMode = ZR_MODE_RD;
        result = dictionary;
      }
    }
  }
  path = source->physicalName;
  created = source->created;
  modified = source->modified;
  transactionStamp = source->stamp;
  if (version != nullptr) *version = source->version;
  schema = source->dictionaryName;
  if (openedMode != 0) {
    openCount = static_cast<unsigned long>(table->GetOpenCount(id));
    table->Close(id, openedMode);
  }
  table->Unlock();
  return result;
}

ZrServCons* ZrRealServerAdminShell::GetConsole() {
  // Made at the first call and kept in the shell, which owns both objects; callers get a borrowed
  // pointer.
  if (console_ != nullptr) return console_.get();
  smp_io* stream = server_ != nullptr ? server_->Console() : nullptr;
  if (stream == nullptr) return nullptr;
  consoleWriter_.reset(new (std::nothrow) ZrStreamConsole(stream));
  if (consoleWriter_ == nullptr) return nullptr;
  // The console writes through the stream object, which therefore has to live as long as it does.
  // If this allocation fails, null is returned and the next call builds both again.
  console_.reset(new (std::nothrow) ZrServCons(consoleWriter_.get()));
  return console_.get();
}

int ZrRealServerAdminShell::GetClient(ZrClient*& client) {
  client = client_;
  return 0;
}

// Action 0 looks up which versioning module is configured for a database; 1, 3 and 5 are passed to
// TargetVersioning; 2 and 4 do nothing and succeed. Numbers above 5 are refused before the
// conversion flag is touched.
int ZrRealServerAdminShell::UserVersioning(const ZrString& base, const ZrEncryptionDesc* encryption,
                                           ZrString& module, unsigned long action, unsigned short& convert) {
  if (!IsSuperuser()) return kPermissionDenied;
  if (action > 5) return kNotFound;
  convert = 0;
  switch (action) {
    case 0: {
      ZrString path, schema;
      ZrDateTime created, modified;
      unsigned long transactionStamp = 0, storageStamp = 0, openCount = 0;
      ZrDictVersInfo version;
      const int information = GetDatabaseInformation(base, encryption, path, created, transactionStamp,
                                                     storageStamp, modified, &version, schema, openCount);
      if (information < 0) return information;
      // Without a schema name there is nothing to look up: success, with the module left as it was
      // passed.
      if (schema.Len() == 0) return 0;
      ZrConfig* config = ProcessConfig();
      if (config == nullptr) return kInternal;
      ZrString found;
      ZrString databasePath[] = {ZrString("databases"), base, ZrString("onlineVersioning"), ZrString()};
      // The entry of the database itself goes first. Just the answer -2751 leads on to the entry
      // of its schema; another error is returned as it is.
      int result = config->Get(ZrString("module"), found, databasePath);
      if (result == 0) {
        // The conversion flag comes from the same section as the module, so database and schema
        // settings are not mixed.
        config->Get(ZrString("convertDatabase"), convert, databasePath);
      } else if (result == -2751) {
        ZrString schemaPath[] = {ZrString("schemata"), schema, ZrString("onlineVersioning"), ZrString()};
        result = config->Get(ZrString("module"), found, schemaPath);
        config->Get(ZrString("convertDatabase"), convert, schemaPath);
      }
      // A module named by the caller is kept; the configured one fills in just an empty name.
      if (result == 0 && module.Len() == 0) module = found;
      return result;
    }
    case 1:
    case 3:
    case 5:
      // With no module named there is nothing to load, prepare or give back, which counts as
      // success.
      return module.Len() == 0 ? 0 : TargetVersioning(base, encryption, module, action);
    default:
      return 0;  // kinds 2 and 4
  }
}

namespace {

// The interface a versioning module made: terminated and deleted.
void DropVersioning(ZrOnlineVersioningInterface*& versioning) {
  // Null is accepted, and the pointer is cleared afterwards, so a second call does nothing.
  // Terminate has to come before the delete, as it needs the living object.
  if (versioning == nullptr) return;
  versioning->Terminate();
  delete versioning;
  versioning = nullptr;
}

}  // namespace

// Kind 1 loads the target module and keeps it loaded (one more load);
// kind 3 has its interface prepare the database, opened as a replica
// database, inside a replica transaction made current for the time;
// kind 5 gives the module's load back, which unloads it after the last.
int ZrRealServerAdminShell::TargetVersioning(const ZrString& base, const ZrEncryptionDesc* encryption,
                                             const ZrString& module, unsigned long action) {
  int result = 0;
  ZrLoadableModule* loaded = nullptr;
  ZrOnlineVersioningInterface* versioning =
      GetOnlineVersioningInterface(module, result, loaded, action == 1 ? 1 : 0);
  // Without an interface the call must not look successful: a result that is not negative is
  // replaced by "not found".
  if (versioning == nullptr) return result < 0 ? result : kNotFound;
  if (action == 1) {
    DropVersioning(versioning);
    return result;
  }
  if (action == 5) {
    // The interface goes before the module is given back, because its code lives in the module and
    // could be unloaded with it.
    DropVersioning(versioning);
    if (loaded != nullptr) UngetModule(loaded);
    return result;
  }
  ZrParameterSet parameters;
  // The parameters start empty and Init may fill them; PrepareWithVersioner looks for its loading
  // option among them.
  result = versioning->Init(parameters, base);
  ZrVersionDatabaseInterface* versioner = result >= 0 ? versioning->GetVersionDatabase(result) : nullptr;
  if (versioner != nullptr && result >= 0) result = PrepareWithVersioner(base, encryption, parameters, versioner);
  if (versioner != nullptr) {
    // The versioner is given back even if the preparation failed, and before its interface is
    // dropped. An error from this step is reported just if nothing failed earlier.
    const int released = versioning->ReleaseVersionDatabase(versioner);
    if (result >= 0 && released < 0) result = released;
  }
  DropVersioning(versioning);
  return result;
}

int ZrRealServerAdminShell::PrepareWithVersioner(const ZrString& base, const ZrEncryptionDesc* encryption,
                                                 ZrParameterSet& parameters, ZrVersionDatabaseInterface* versioner) {
  ZrClientDBEntry* entry = nullptr;
  ZrString dictionary;
  // A request carries an empty description for none, which is no
  // description here as in the information read of kind 0.
  if (encryption != nullptr && encryption->GetModule().Len() == 0 && encryption->GetType().Len() == 0 &&
      encryption->GetKey().GetLength() == 0)
    encryption = nullptr;
  // OpenReplicaDB takes a description it may change, and the caller's is const, so it gets a copy,
  // which is needed no longer than the opening.
  ZrEncryptionDesc* description = encryption != nullptr ? new (std::nothrow) ZrEncryptionDesc(*encryption) : nullptr;
  if (encryption != nullptr && description == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  int result = OpenReplicaDB(base, description, entry, 0, 4, dictionary);
  delete description;
  if (result < 0) return result;
  ZrBase* replica = GetReplicaBase(entry);
  unsigned short noImplicitLoading = 0;
  parameters.Find(ZrString("noImplicitLoading"), noImplicitLoading);
  // The option adds one bit: the model is 0xC0000030 without it and 0xC0000070 with it. If the
  // parameter is absent, the variable keeps its 0.
  const unsigned long model = 0xC0000030UL | (noImplicitLoading != 0 ? 0x40UL : 0UL);
  ZrTransaction* transaction = nullptr;
  // No early return from here on: an error just skips the next steps, so that the transaction is
  // still released and the entry closed below.
  if (replica == nullptr) result = kInternal;
  if (result >= 0) result = RegisterReplicaTxn(transaction, entry, model);
  if (result >= 0) {
    ZrRoot* root = ZrBase::ZARN();
    // The former current transaction is kept and put back after the preparation, whatever its
    // result.
    ZrTransaction* previous = root != nullptr ? root->SetCurrentTransaction(transaction) : nullptr;
    {
      // In write mode: the preparation stores through the base, whose own
      // write lock a read lock of this thread would refuse.
      MTXChecker guard("PerformUserVersioning", 1, replica);
      // The inner block ends the write lock right after this call, before the transaction is
      // released and the database closed.
      result = versioner->VersionDatabase(replica, transaction);
    }
    if (root != nullptr) root->SetCurrentTransaction(previous);
  }
  // Released before the close, since the transaction works on the opening that is closed next.
  if (transaction != nullptr) ReleaseReplicaTxn(transaction);
  const int closed = CloseReplicaDB(entry);
  // The first error wins: a failed preparation is returned even if the close fails too, and a
  // failed close counts just after a successful preparation.
  return result < 0 || closed >= 0 ? result : closed;
}

int ZrRealServerAdminShell::ControlFactoryModule(const ZrString& module, const ZrString& schema, int action) {
  if (!IsSuperuser()) return kPermissionDenied;
  // The superuser test is what this method adds; the inherited function does the work.
  return _ControlFactoryModule(module, schema, action);
}

int ZrRealServerAdminShell::Synchronize(unsigned long mask, ZrBeginEnd what, const char*) {
  ZrDBMgr* table = server_ != nullptr ? server_->DBMgr() : nullptr;
  // Bit 0 of the mask asks for the lock on the database table; masks without it do nothing here.
  // The lock is taken at the begin and given back at the end, so callers have to pair the two with
  // the same mask.
  if ((mask & 1) != 0 && table != nullptr) {
    if (what == ZrBegin) table->Lock();
    else table->Unlock();
  }
  return 0;
}
