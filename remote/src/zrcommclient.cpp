// The client communication: connecting and the version, keep-alive and
// login exchange of Connect, the process identity and connection handle of
// the process, opening, closing and the open mode of the session's
// database on the server, and the requests' shared send-and-read steps.
#include "zrcommclient.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <vector>
#include <string>
#include <memory>

#include "communication.h"
#include "zrauth.h"
#include "zrbase.h"
#include "zrbaseimpl.h"
#include "zrclient.h"
#include "zrcommerrcodes.h"
#include "zrcommjob.h"
#include "zrconfig.h"
#include "zrdbrequests.h"
#include "zrdictcodes.h"
#include "zrerrcodes.h"
#include "zrimage.h"
#include "zrlists.h"
#include "zrmemfile.h"
#include "zrrepldesc.h"
#include "zrevents.h"
#include "zrparset.h"
#include "zrroot.h"
#include "zrset.h"
#include "zrtypemgr.h"
#include "zrzarncomjob.h"

namespace {

const uint16_t kConnectionKind = 0xAA10;

// Null when there is no root or the root has no configuration, so callers test it. They use the
// object without owning it.
ZrConfig* ProcessConfig() {
  ZrRoot* root = ZrBase::ZARN();
  return root != nullptr ? root->GetConfig() : nullptr;
}

// One section's keep-alive keys; false when the section ends the lookup of
// the keys after the time-out.
void ReadKeepAliveSection(ZrConfig* config, const char* const* path, ZrClientKeepAlive& settings) {
  double seconds = 0;
  // A negative time-out is stored as -1 and ends the lookup, because ReadKeepAliveSettings goes on
  // only while timeout is 0. A time-out of 0 changes nothing, so it acts like a missing key and
  // the next section is asked.
  if (ZrConfigSeconds(config, "keepAliveTimeOut", path, seconds) == 0) {
    if (seconds < 0) {
      settings.timeout = -1;
      return;
    }
    if (seconds > 0) settings.timeout = static_cast<int32_t>(ZrSecondsToMs(seconds));
  }
  // The interval and the useOSKeepAlive key are taken only from the section that supplied the
  // time-out. An interval in a section without a usable time-out is passed over, so settings of
  // two sections do not mix.
  if (settings.timeout == 0 || settings.timeout == -1) return;
  if (ZrConfigSeconds(config, "keepAliveInterval", path, seconds) == 0 && seconds > 0)
    settings.interval = static_cast<int32_t>(ZrSecondsToMs(seconds));
  // Holds at most two path names, with the last element left empty to end the path. A longer path
  // would run over the array; the callers pass two names or null.
  ZrString section[3];
  int count = 0;
  for (; path != nullptr && path[count] != nullptr; ++count) section[count] = ZrString(path[count]);
  int32_t useOS = 0;
  // Without a path, Get receives null and not an array that starts with an empty name. The default
  // is kept unless the key is found.
  if (config->Get(ZrString("useOSKeepAlive"), useOS, count > 0 ? section : nullptr) == 0) settings.useOS = useOS;
}

}  // namespace

// Looks first under the server's name, then under the host's, then without a section, and stops at
// the first section that sets a nonzero time-out. If the server's section says 30, the host's is
// not read; if it says -1, the search ends too and keep-alive stays at -1. Without a configuration
// the defaults remain.
void ReadKeepAliveSettings(const ZrString& serverName, const char* host, ZrClientKeepAlive& settings) {
  settings = ZrClientKeepAlive();
  ZrConfig* config = ProcessConfig();
  if (config == nullptr) return;
  const char* byServer[] = {"servers", serverName.StrGet(), nullptr};
  const char* byHost[] = {"servers", host != nullptr ? host : "", nullptr};
  if (settings.timeout == 0 && !serverName.IsEmpty()) ReadKeepAliveSection(config, byServer, settings);
  if (settings.timeout == 0 && host != nullptr && *host != 0) ReadKeepAliveSection(config, byHost, settings);
  if (settings.timeout == 0) ReadKeepAliveSection(config, nullptr, settings);
}

// ---- Process identity and connection handle

namespace {
std::once_flag identityOnce;
uint32_t identity = 0xFFFFFFFF;
bool identityComputed = false;
// Only its address matters: it differs from thread to thread and goes into the identity below.
thread_local int threadBlock = 0;

// Folds both halves of an address into 32 bits: 0x0000000100000005 gives 0x00000004. Widening to
// 64 bits first keeps the shift by 32 defined where addresses have 32 bits; the upper half is then
// 0.
uint32_t Fold(uintptr_t address) {
  const uint64_t value = static_cast<uint64_t>(address);
  return static_cast<uint32_t>(value) ^ static_cast<uint32_t>(value >> 32);
}
}  // namespace

// Computed once per process, also when threads race for the first call. The configuration has to
// be in place before that call, because the answer "not a server" is kept just as a computed
// identity is.
uint32_t ZrProcessIdentity() {
  std::call_once(identityOnce, [] {
    unsigned short server = 0;
    const char* section[] = {"debug", nullptr};
    ZrConfig* config = ProcessConfig();
    if (config != nullptr && config->Get("iAmZarnObjectServer", server, section) == 0 && server != 0) {
      // The block serves as a source of variation: its heap address and the random number in its
      // first word go into the mix, and it is freed right after.
      auto* block = new uint32_t[2];
      block[0] = static_cast<uint32_t>(std::rand());
      uint32_t mixed = block[0] ^ Fold(reinterpret_cast<uintptr_t>(block));
      mixed ^= static_cast<uint32_t>(std::time(nullptr));
      mixed ^= Fold(reinterpret_cast<uintptr_t>(&threadBlock));
      mixed ^= Fold(reinterpret_cast<uintptr_t>(&identityComputed));
      delete[] block;
      // 0xFFFFFFFF stands for "not a server".
      identity = mixed == 0xFFFFFFFF ? 0xFFFFFFFE : mixed;
    }
    identityComputed = true;
  });
  return identity;
}

// The test for 0xFFFFFFFF is needed because processes that are not servers share that value;
// without it two of them would take each other for the same process.
int ZrIsOwnProcessIdentity(uint32_t value) {
  return value != 0xFFFFFFFF && value == ZrProcessIdentity() ? 1 : 0;
}

namespace {
// Guards connectionHandle, which both functions below read or write only under this lock.
std::mutex connectionHandleMutex;
int16_t connectionHandle = 0;
}  // namespace

// Zero stands for "none chosen yet", so the first call draws a number and later calls return the
// same one. The draw is cut to 16 bits and may turn negative: 40000 becomes -25536.
int16_t ZrConnectionHandle() {
  std::lock_guard<std::mutex> guard(connectionHandleMutex);
  if (connectionHandle == 0) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    connectionHandle = static_cast<int16_t>(std::rand());
  }
  return connectionHandle;
}

// Connect stores the handle that the server answered with, so later connections of this process
// present that one. Setting 0 makes the next ZrConnectionHandle call draw a new number.
void ZrSetConnectionHandle(int16_t handle) {
  std::lock_guard<std::mutex> guard(connectionHandleMutex);
  connectionHandle = handle;
}

// ---- ZrCommClient

ZrCommClient::ZrCommClient(ZrBase* base)
    : ZrClientServerComm(base != nullptr ? base->GetTypeMgr() : nullptr, base),
      dispatcher_(new ZrClientEventDispatcher) {
  role_ = zrcomm::kRoleClient;
  // The dispatcher is owned here but also registered as the event handler, so the destructor has
  // to unregister it before deleting it.
  SetEventHandler(dispatcher_);
}

// The order matters. The pipe is closed while the watcher still exists, the watcher is deleted
// before the pipe is released so that it cannot work on a released pipe, and the handler is
// cleared before the dispatcher it refers to goes away.
ZrCommClient::~ZrCommClient() {
  Communication* pipe = pipe_;
  if (pipe != nullptr) pipe->ForceClose();
  delete watcher_;
  watcher_ = nullptr;
  if (pipe != nullptr) {
    // The link back to this client is cleared before the release, so that a pipe that lives on no
    // longer refers to a destroyed object.
    pipe->SetUser(nullptr);
    pipe->Release();
    pipe_ = nullptr;
  }
  SetEventHandler(nullptr);
  delete dispatcher_;
}

// Takes at most one job waiting under the pipe's asynchronous id and passes it to the dispatcher.
// It does nothing while a job is current or without a pipe, and it returns 0 in either case, so a
// failing poll is not reported.
int ZrCommClient::FlushAllPipes() {
  if (CurrentJob() != nullptr || pipe_ == nullptr) return 0;
  ZrZarnComJob* codec = nullptr;
  uint16_t asyncId = static_cast<uint16_t>(pipe_->AsyncID());
  if (PollJob(codec, &asyncId) == 0 && codec != nullptr) dispatcher_->Dispatch(codec);
  return 0;
}

// The client has no registrations to look up, so any id is answered with ZR_COMM_PROTOCOL and a
// null service.
int ZrCommClient::FindRegistration(uint32_t, ZrComReg*& service) {
  service = nullptr;
  return ZR_COMM_PROTOCOL;
}

int ZrCommClient::GetRegistration(uint16_t kind, const ZrString& name, uint32_t& number) {
  // Cleared first, so a failed request does not leave an old number with the caller.
  number = 0;
  ZrZarnComJob* codec = nullptr;
  int result = NewJob(codec, nullptr, 0, 0);
  if (result != 0) return result;
  codec->GetJob()->SetHeader(0xAA20, 1, 0x2001);
  result = codec->PutData(&kind, kZrTypeWord, 1);
  if (result == 0) result = codec->PutData(&name, kZrTypeString, 1);
  const ZrString empty("");
  // Servers before version 1544 are sent one more string in this request. It goes out empty, after
  // the name, because the fields are told apart by position alone.
  if (result == 0 && serverVersion_ < 1544) result = codec->PutData(&empty, kZrTypeString, 1);
  if (result == 0) result = SendJob(codec, 0);
  if (result == 0) result = ReceiveReply(codec, nullptr);
  // Remembers that a reply arrived before its values are read. Finish needs this to tell a
  // refusal, whose values are missing, from a failed transmission.
  const bool replied = result == 0;
  if (result == 0) result = codec->GetData(&number, kZrTypeDWord, 1);
  return Finish(codec, result, replied);
}

// Common end of a request: frees the job and merges the local step's result with the reply's code.
// If reading the values failed with -2 and the reply's code is -7, the caller gets -7, the
// server's reason. Other combinations go to ZrDbRequestResult.
int ZrCommClient::Finish(ZrZarnComJob*& codec, int step, bool replied) {
  // FreeJob returns the reply's code. A null codec means that no job is left, and the code counts
  // as 0.
  const int reply = codec != nullptr ? FreeJob(codec) : 0;
  // A refusal comes as an empty reply: its values are missing, its code
  // is the answer.
  if (replied && step < 0 && reply < 0) return reply;
  return ZrDbRequestResult(step, reply);
}

// For requests whose whole answer is the reply's code. It takes over the codec, so callers must
// not free it afterwards. Since no values are read, step is 0 whenever a reply arrived, and false
// can be passed for replied.
int ZrCommClient::SendAndReceive(ZrZarnComJob*& codec) {
  int result = SendJob(codec, 0);
  if (result == 0) result = ReceiveReply(codec, nullptr);
  return Finish(codec, result, false);
}

// Opens the pipe, sends request 0x1001 with this process's identity and settings, and applies what
// the server answers. Negative results are failures; 2308 leads to Login. If a step after SetPipe
// fails, the pipe stays with this object and is closed by the destructor.
int ZrCommClient::Connect(const ZrString& clientName, const ZrString& host, const ZrString& service,
                          const ZrString& protocol, int32_t timeOut, uint16_t checkSums) {
  // Step 1.
  Communication* pipe = nullptr;
  const ZrString serverName = base_ != nullptr ? base_->GetServer() : ZrString("");
  int result = Communication::Connect(host.StrGet(), service.StrGet(), protocol.StrGet(), &pipe,
                                      serverName.IsEmpty() ? nullptr : serverName.StrGet(), 0);
  if (result != 0) return result;
  // Step 2.
  if (base_ != nullptr && base_->IsDictionary() != 0) pipe->SetProperty(9, nullptr, 1);
  SetPipe(pipe);
  pipe->SetTimeoutHandler(&ZrClientTimeoutHandler);
  // Step 3.
  if (timeOut < -2) timeOut = -1;
  // Values below -2 have become -1 by now, so -7 is applied as -1, while -2, -1 and 30 pass
  // unchanged. The member keeps the same value that the pipe is given.
  appliedTimeout_ = timeOut;
  Communication::SetDefaultTimeout(pipe, timeOut);
  SetCheckSums(checkSums);
  // Step 4.
  ZrZarnComJob* codec = nullptr;
  result = NewJob(codec, nullptr, 0, 0);
  if (result != 0) return result;
  codec->GetJob()->SetHeader(kConnectionKind, 1, 0x1001);
  ZrConnectRequest request;
  request.clientName = clientName;
  request.connectionHandle = ZrConnectionHandle();
  request.processId = ZrProcessIdentity();
  ZrClientKeepAlive keepAlive;
  ReadKeepAliveSettings(serverName, host.StrGet(), keepAlive);
  // The signed settings travel as unsigned words: a time-out of -1 goes out as 0xFFFFFFFF and is
  // turned back by the opposite cast when the reply's values are used.
  request.keepAliveInterval = static_cast<uint32_t>(keepAlive.interval);
  request.keepAliveTimeout = static_cast<uint32_t>(keepAlive.timeout);
  request.systemKeepAlive = static_cast<uint32_t>(keepAlive.useOS);
  result = ZrPutConnectRequest(codec, request);
  // Step 5.
  if (result == 0) result = SendJob(codec, 0);
  ZrConnectReply reply;
  // Preset values for fields that the reply may not bring. The time-out 0xFFFFFFFF becomes -1 in
  // step 6, and the second version stays what it was.
  reply.secondVersion = secondVersion_;
  reply.keepAliveInterval = 0;
  reply.keepAliveTimeout = 0xFFFFFFFF;
  if (result == 0) result = ReceiveReply(codec, nullptr);
  bool replied = result == 0;
  if (result == 0) {
    result = ZrGetConnectReply(codec, reply);
    // Later requests choose their fields by this version, so it has to be stored before any of
    // them is built.
    serverVersion_ = reply.serverVersion;
    secondVersion_ = reply.secondVersion;
    // The server's handle replaces the one drawn locally only from version 55 on; with older
    // servers the process keeps its own.
    if (reply.serverVersion > 54) ZrSetConnectionHandle(static_cast<int16_t>(reply.connectionHandle));
    // The server requires secure communication: the session starts it
    // once it is connected.
    ZrBaseImpl* impl = base_ != nullptr ? base_->GetBaseImpl() : nullptr;
    if (reply.secure != 0 && impl != nullptr) impl->SetFlags(impl->GetFlags() | ZR_BASEIMPL_SECURE_ON_CONNECT);
  }
  result = Finish(codec, result, replied);
  // Step 6.
  if (result >= 0) {
    // Only a negative answer replaces result, so that a positive code of the reply, such as 2308,
    // survives until step 8.
    const int set = SetKeepAlive(static_cast<int32_t>(reply.keepAliveInterval),
                                 static_cast<int32_t>(reply.keepAliveTimeout), static_cast<int>(reply.systemKeepAlive));
    if (set < 0) result = set;
  }
  // Step 7.
  if (result >= 0) {
    // Versions appear in hexadecimal here and in decimal elsewhere: 0x600 is 1536 and 0x604 is
    // 1540. A server at 1535 is refused, one at 1538 passes without property 1, and one at 1540
    // gets it. The refusal replaces a 2308 as well, so no login is tried.
    if (serverVersion_ < 0x600) result = ZR_COMM_VERSION;
    else if (serverVersion_ >= 0x604) pipe->SetProperty(1, nullptr, 1);
  }
  // Step 8.
  if (serverVersion_ >= 0x505 && result == 2308) result = Login();
  // Step 9.
  if (result < 0) return result;
  // A client that is connected again keeps its watcher. If none can be allocated, Connect still
  // succeeds and the client runs without one.
  if (watcher_ == nullptr) {
    watcher_ = new (std::nothrow) ZrClientAsynWatcher(this);
    if (watcher_ != nullptr) watcher_->Start(nullptr);
  }
  return result;
}

// Attach decides first: 0 is turned into a refused login, 2308 starts the exchange, and any other
// code is returned as it is. Once the exchange has started, each way out of the loop goes through
// break so that Detach is reached.
int ZrCommClient::Login() {
  int result = ZrAuth::Attach();
  if (result == 0) return ERR_ZR_LOGIN_REFUSED;
  if (result != 2308) return result;
  ZrBlob blob;
  int32_t done = 0;
  ZrTypeMgr* types = typeMgr_;
  while (done == 0) {
    // Each round turns the blob into the client's next message. The server's answer overwrites the
    // same blob, which is then the input of the following round; in the first round it is empty.
    result = ZrAuth::ClientStep(types, nullptr, nullptr, nullptr, blob, done);
    if (result != 0) break;
    ZrZarnComJob* codec = nullptr;
    result = NewJob(codec, nullptr, 0, 0);
    if (result != 0) break;
    codec->GetJob()->SetHeader(kConnectionKind, 1, 0x1060);
    result = ZrPutAuthenticate(codec, blob, static_cast<uint32_t>(done));
    if (result == 0) result = SendJob(codec, 0);
    if (result == 0) result = ReceiveReply(codec, nullptr);
    const bool replied = result == 0;
    uint32_t serverDone = 0;
    if (result == 0) result = ZrGetAuthenticate(codec, blob, serverDone);
    result = Finish(codec, result, replied);
    // The server's word ends the loop, not the client's: if ClientStep set done to 1 but the
    // server answers 0, another round follows. If no answer could be read, done becomes 0 and the
    // negative result ends the loop.
    done = static_cast<int32_t>(serverDone);
    if (result < 0) break;
  }
  ZrAuth::Detach();
  return result;
}

// Sends the open request and applies the reply to the session. databaseId is both input and
// output: SetDatabaseId receives its current value on the failure paths as well, so the client's
// stored id follows the caller's variable.
int ZrCommClient::OpenDatabase(const ZrString& name, int16_t& databaseId, unsigned short openMode,
                               const ZrString& physicalName, uint32_t requestFlags, unsigned short runningMode,
                               const ZrString* dictionaryName, const ZrParameterSet* parameters) {
  ZrZarnComJob* codec = nullptr;
  int result = NewJob(codec, nullptr, 0, 0);
  if (result != 0) {
    SetDatabaseId(databaseId);
    return result;
  }
  codec->GetJob()->SetHeader(kConnectionKind, 1, 0x1003);
  ZrOpenRequest request;
  request.name = name;
  // Only the low eight bits of requestFlags are sent: 0x1FF goes out as 0xFF.
  request.flags = static_cast<unsigned char>(requestFlags);
  request.mode = openMode;
  request.runningMode = runningMode;
  if (dictionaryName != nullptr) request.dictionaryName = *dictionaryName;
  request.parameters = const_cast<ZrParameterSet*>(parameters);
  if (base_ != nullptr && base_->GetBaseImpl() != nullptr) {
    request.encryption = base_->GetBaseImpl()->GetEncryptionDesc();
    request.recoding = base_->GetBaseImpl()->GetRecodingDesc();
  }
  const uint16_t v = serverVersion_;
  result = ZrPutOpenRequest(codec, v, request);
  if (result == 0) result = SendJob(codec, 0);
  if (result == 0) result = ReceiveReply(codec, nullptr);
  const bool replied = result == 0;
  ZrOpenReply reply;
  ZrParameterSet* baseParameters = nullptr;
  if (result == 0) {
    // A set for the base parameters is provided only from server version 2386 on. For older
    // servers the null pointer leaves no place to read them into.
    reply.baseParameters = v >= 2386 ? (baseParameters = new ZrParameterSet) : nullptr;
    result = ZrGetOpenReply(codec, v, reply);
    databaseId = reply.id;
    // Only the values that the reply carried are applied: the empty reply
    // of a refused open leaves the session's as they were. The base's
    // signature hands the physical name back through a const reference.
    if (v >= 6 && reply.taken >= ZrOpenReply::kPhysicalName)
      const_cast<ZrString&>(physicalName) = reply.physicalName;
    if (base_ != nullptr) {
      // Both tests are needed: v tells whether a server of this version sends the field, and taken
      // how far the reply was read. With v at 55 the client id and the dictionary names can be
      // applied, but not the time stamp, which starts at 58.
      if (v >= 54 && reply.taken >= ZrOpenReply::kClientId) base_->GetNonConstClientId() = reply.clientId;
      if (v >= 55 && reply.taken >= ZrOpenReply::kDictNames)
        base_->SetDictNameAll(reply.dictName, reply.logicalDictName, reply.physicalDictName);
      if (v >= 58 && reply.taken >= ZrOpenReply::kDictTimeStamp) base_->SetDictTimeStamp(reply.dictTimeStamp);
    }
    // A reply that ended early may have left the set half filled. It is dropped, and the null
    // pointer keeps the block after Finish from storing it in the session.
    if (baseParameters != nullptr && reply.taken < ZrOpenReply::kAll) {
      delete baseParameters;
      baseParameters = nullptr;
    }
  }
  result = Finish(codec, result, replied);
  if (baseParameters != nullptr) {
    const ZrString* value = nullptr;
    ZrConfig* config = ProcessConfig();
    if (config != nullptr && baseParameters->Find(ZrString("disableNewCrossDatabaseReferences"), value) == 0 &&
        value != nullptr) {
      // The path ends with an empty name. The setting goes into the process configuration under
      // this database, where CloseDatabase deletes it again.
      ZrString path[] = {ZrString("databases"), name, ZrString()};
      config->Set(ZrString("disableNewCrossDatabaseReferences"), *value, path);
    }
    // SetBaseParams takes the set over, so it is deleted here only when there is no base
    // implementation to hold it.
    if (base_ != nullptr && base_->GetBaseImpl() != nullptr) base_->GetBaseImpl()->SetBaseParams(baseParameters);
    else delete baseParameters;
  }
  SetDatabaseId(databaseId);
  return result;
}

// Sends the close and, once it has gone out, undoes what OpenDatabase set up from the base
// parameters. That clean-up comes before the reply is read, so it also happens when the server
// then answers with an error.
int ZrCommClient::CloseDatabase(int16_t databaseId) {
  ZrZarnComJob* codec = nullptr;
  int result = NewJob(codec, nullptr, 0, 0);
  if (result != 0) return result;
  codec->GetJob()->SetHeader(kConnectionKind, 1, 0x1004);
  result = ZrPutCloseRequest(codec, databaseId);
  if (result == 0) result = SendJob(codec, 0);
  if (result == 0 && serverVersion_ >= 2386 && base_ != nullptr && base_->GetBaseImpl() != nullptr) {
    ZrParameterSet* parameters = base_->GetBaseImpl()->GetBaseParams();
    const ZrString* value = nullptr;
    // The configuration entry and the stored set are removed only if the base parameters contain
    // this key, the same condition under which OpenDatabase wrote the entry.
    if (parameters != nullptr && parameters->Find(ZrString("disableNewCrossDatabaseReferences"), value) == 0) {
      if (ZrConfig* config = ProcessConfig()) {
        ZrString path[] = {ZrString("databases"), base_->GetLogicalName(), ZrString()};
        config->DeleteTuple(ZrString("disableNewCrossDatabaseReferences"), path);
      }
      // Must come last in this block: parameters and value point into the stored set and are not
      // to be used once it is replaced.
      base_->GetBaseImpl()->SetBaseParams(nullptr);
    }
  }
  if (result == 0) result = ReceiveReply(codec, nullptr);
  return Finish(codec, result, false);
}

// A request that could not be written is freed here and never sent. After that, SendAndReceive
// ends the job and returns the merged result.
int ZrCommClient::ChangeOpenMode(int16_t databaseId, uint16_t mode) {
  ZrZarnComJob* codec = nullptr;
  int result = NewJob(codec, nullptr, 0, 0);
  if (result != 0) return result;
  codec->GetJob()->SetHeader(kConnectionKind, 1, 0x1016);
  result = ZrPutChangeModeRequest(codec, databaseId, mode);
  if (result != 0) {
    FreeJob(codec);
    return result;
  }
  return SendAndReceive(codec);
}

// ---- Database maintenance: one request each, the reply's names block
// applied to the session.

int ZrCommClient::Maintain(uint16_t op, const ZrString& name, const ZrParameterSet* parameters) {
  const uint16_t v = serverVersion_;
  int result = 0;
  // Zero means that this request is not sent to a server of this version; result then holds the
  // answer to give. The test comes before NewJob, so there is no job to free.
  if (ZrDbRequestSent(op, v, 0, result) == 0) return result;
  ZrZarnComJob* codec = nullptr;
  result = NewJob(codec, nullptr, 0, 0);
  if (result != 0) return result;
  codec->GetJob()->SetHeader(kConnectionKind, 1, op);
  ZrMaintenanceRequest body;
  body.name = name;
  body.parameters = const_cast<ZrParameterSet*>(parameters);
  if (base_ != nullptr) {
    // The dictionary name, pending rate and encryption come from the session and not from the
    // caller. Without a base they keep the defaults of the request structure.
    body.second = base_->GetDictName();
    body.pendingRate = static_cast<uint32_t>(base_->GetPendingRate());
    if (base_->GetBaseImpl() != nullptr) body.encryption = base_->GetBaseImpl()->GetEncryptionDesc();
  }
  result = ZrPutMaintenanceRequest(codec, op, v, body);
  // Only a request that could not be written is freed here. Once SendJob has been called, a
  // failure returns without touching the job again.
  if (result == 0) result = SendJob(codec, 0);
  else FreeJob(codec);
  if (result != 0) return result;
  result = ReceiveReply(codec, nullptr);
  const bool replied = result == 0;
  // Whether a names block follows depends on the operation number. The block is applied to the
  // session only after it was read completely, so a broken reply does not change half of the
  // names.
  if (result == 0 && ZrMaintenanceReplyHasNames(op)) {
    ZrNamesBlock names;
    result = ZrGetNamesBlock(codec, v, names, true);
    if (result == 0) ZrApplyNamesBlock(base_, v, names, true);
  }
  return Finish(codec, result, replied);
}

// The caller's parameter set is not sent: Maintain gets null in its place.
int ZrCommClient::DeleteDatabase(const ZrString& name, const ZrParameterSet*) {
  return Maintain(0x1020, name, nullptr);
}
// The kernel passes no dictionary: the session's dictionary name goes as
// the second name (empty for the database's own), with flags 0.
int ZrCommClient::ConvertDatabase(const ZrString& name, const ZrParameterSet* parameters) {
  return Maintain(0x1023, name, parameters);
}
// As with DeleteDatabase, the parameter set of the call is left unread.
int ZrCommClient::RecoverDatabase(const ZrString& name, const ZrParameterSet*) {
  return Maintain(0x1021, name, nullptr);
}
int ZrCommClient::DefragmentDatabase(const ZrString& name, const ZrParameterSet* parameters) {
  return Maintain(0x102A, name, parameters);
}
int ZrCommClient::ReorgDatabase(const ZrString& name, const ZrParameterSet* parameters) {
  return Maintain(0x1022, name, parameters);
}
int ZrCommClient::UpdateDatabase(const ZrString& name, const ZrParameterSet* parameters) {
  return Maintain(0x1024, name, parameters);
}
int ZrCommClient::ReIndexDatabase(const ZrString& name, const ZrParameterSet* parameters) {
  return Maintain(0x1025, name, parameters);
}
int ZrCommClient::VersAllDatabase(const ZrString& name, const ZrParameterSet* parameters) {
  return Maintain(0x1026, name, parameters);
}

int ZrCommClient::CopyDatabase(const ZrString& name, const ZrString& target, const ZrParameterSet* parameters) {
  const uint16_t v = serverVersion_;
  int result = 0;
  if (ZrDbRequestSent(0x1033, v, 0, result) == 0) return result;
  ZrZarnComJob* codec = nullptr;
  result = NewJob(codec, nullptr, 0, 0);
  if (result != 0) return result;
  codec->GetJob()->SetHeader(kConnectionKind, 1, 0x1033);
  // Stands in when the caller gives no parameters. From version 2308 on the request has a place
  // for the set, so an empty one is written there and the field is not left out; older servers get
  // the two names alone.
  ZrParameterSet empty;
  result = codec->PutData(&name, kZrTypeString, 1);
  if (result == 0) result = codec->PutData(&target, kZrTypeString, 1);
  if (result == 0 && v >= 2308)
    result = codec->PutData(parameters != nullptr ? *const_cast<ZrParameterSet*>(parameters) : empty);
  if (result != 0) {
    FreeJob(codec);
    return result;
  }
  return SendAndReceive(codec);
}

int ZrCommClient::MapDatabaseName(const ZrString& name, ZrString& mapped) {
  int result = 0;
  if (ZrDbRequestSent(0x1030, serverVersion_, 0, result) == 0) return result;
  ZrZarnComJob* codec = nullptr;
  result = NewJob(codec, nullptr, 0, 0);
  if (result != 0) return result;
  codec->GetJob()->SetHeader(kConnectionKind, 1, 0x1030);
  result = codec->PutData(&name, kZrTypeString, 1);
  if (result == 0) result = SendJob(codec, 0);
  else FreeJob(codec);
  if (result != 0) return result;
  result = ReceiveReply(codec, nullptr);
  const bool replied = result == 0;
  // The caller's string is written only after a reply arrived. With a failed send or a refused
  // request its old content is not to be taken for a mapping.
  if (result == 0) result = codec->GetData(&mapped, kZrTypeString, 1);
  return Finish(codec, result, replied);
}

// The two strings of the reply go to the caller's outputs, which the
// kernel's signature hands over as const references.
int ZrCommClient::ExternalBackup(const ZrString& name, const ZrString& directory, const ZrString& file,
                                 unsigned short mode) {
  const uint16_t v = serverVersion_;
  int result = 0;
  if (ZrDbRequestSent(0x1027, v, 0, result) == 0) return result;
  ZrZarnComJob* codec = nullptr;
  result = NewJob(codec, nullptr, 0, 0);
  if (result != 0) return result;
  codec->GetJob()->SetHeader(kConnectionKind, 1, 0x1027);
  // Widened because the value is written as a kZrTypeDWord: the variable must have the size that
  // the type code announces.
  const uint32_t action = mode;
  result = codec->PutData(&name, kZrTypeString, 1);
  if (result == 0) result = codec->PutData(&action, kZrTypeDWord, 1);
  if (result == 0) result = SendJob(codec, 0);
  else FreeJob(codec);
  if (result != 0) return result;
  result = ReceiveReply(codec, nullptr);
  const bool replied = result == 0;
  // Servers before version 1553 send no strings back, and the caller's directory and file then
  // stay as they were. The order of the two reads is the order on the wire.
  if (result == 0 && v >= 1553) {
    result = codec->GetData(&const_cast<ZrString&>(directory), kZrTypeString, 1);
    if (result == 0) result = codec->GetData(&const_cast<ZrString&>(file), kZrTypeString, 1);
  }
  return Finish(codec, result, replied);
}

// ---- Lock-file requests and the database-file question.
int ZrCommClient::GetLFInfo(const ZrString& name, unsigned short dictionary, ZrLockFileInfo& info) {
  return LockFileRequest(0x1040, name, dictionary, &info);
}
// The null info is what tells LockFileRequest that no list of applications is expected in the
// reply.
int ZrCommClient::RemoveLF(const ZrString& name, unsigned short dictionary) {
  return LockFileRequest(0x1041, name, dictionary, nullptr);
}

// Shared by both lock-file requests, which differ in the operation number and in whether info is
// given. The session's encryption description is sent along, or null without a base
// implementation.
int ZrCommClient::LockFileRequest(uint16_t op, const ZrString& name, unsigned short dictionary,
                                  ZrLockFileInfo* info) {
  const uint16_t v = serverVersion_;
  int result = 0;
  if (ZrDbRequestSent(op, v, 0, result) == 0) return result;
  ZrZarnComJob* codec = nullptr;
  result = NewJob(codec, nullptr, 0, 0);
  if (result != 0) return result;
  codec->GetJob()->SetHeader(kConnectionKind, 1, op);
  const ZrEncryptionDesc* encryption =
      base_ != nullptr && base_->GetBaseImpl() != nullptr ? base_->GetBaseImpl()->GetEncryptionDesc() : nullptr;
  // Flag bit 1: the name is a dictionary's.
  const unsigned char flags = dictionary != 0 ? 2 : 0;
  result = ZrPutLockFileRequest(codec, v, name, flags, encryption);
  if (result == 0) result = SendJob(codec, 0);
  else FreeJob(codec);
  if (result != 0) return result;
  result = ReceiveReply(codec, nullptr);
  const bool replied = result == 0;
  if (result == 0) {
    ZrNamesBlock names;
    // The names block precedes the application list, so it must be read first even by a caller
    // interested only in info. A failure here skips the list, since the read position would no
    // longer be known.
    result = ZrGetNamesBlock(codec, v, names, true);
    if (result == 0) ZrApplyNamesBlock(base_, v, names, true);
    if (result == 0 && info != nullptr) result = ZrGetLockFileApps(codec, info);
  }
  return Finish(codec, result, replied);
}
// The reply's code is the answer.
unsigned short ZrCommClient::IsZARNFile(const ZrString& name) {
  int result = 0;
  // Codes are cut to 16 unsigned bits on the way out, here and below: a code of -1 reaches the
  // caller as 65535.
  if (ZrDbRequestSent(0x1032, serverVersion_, 0, result) == 0) return static_cast<unsigned short>(result);
  ZrZarnComJob* codec = nullptr;
  result = NewJob(codec, nullptr, 0, 0);
  if (result != 0) return static_cast<unsigned short>(result);
  codec->GetJob()->SetHeader(kConnectionKind, 1, 0x1032);
  result = codec->PutData(&name, kZrTypeString, 1);
  if (result != 0) {
    FreeJob(codec);
    return static_cast<unsigned short>(result);
  }
  return static_cast<unsigned short>(SendAndReceive(codec));
}

// The request has no body, so the job is sent as soon as its header is set. count is written only
// when the number was read; otherwise it keeps the caller's value.
int ZrCommClient::GetNumClients(int& count) {
  int result = 0;
  if (ZrDbRequestSent(0x1028, serverVersion_, 0, result) == 0) return result;
  ZrZarnComJob* codec = nullptr;
  result = NewJob(codec, nullptr, 0, 0);
  if (result != 0) return result;
  codec->GetJob()->SetHeader(kConnectionKind, 1, 0x1028);
  result = SendJob(codec, 0);
  if (result != 0) return result;
  result = ReceiveReply(codec, nullptr);
  const bool replied = result == 0;
  // The count travels as a 16-bit number, so it is read into a variable of that size and widened
  // afterwards. Reading straight into the int would fill only part of it.
  int16_t number = 0;
  if (result == 0) result = codec->GetData(&number, kZrTypeShort, 1);
  if (result == 0) count = number;
  return Finish(codec, result, replied);
}

int ZrCommClient::GetClientName(ZrString& name, ZrClientId& id, short index) {
  int result = 0;
  if (ZrDbRequestSent(0x1029, serverVersion_, 0, result) == 0) return result;
  ZrZarnComJob* codec = nullptr;
  result = NewJob(codec, nullptr, 0, 0);
  if (result != 0) return result;
  codec->GetJob()->SetHeader(kConnectionKind, 1, 0x1029);
  const int16_t position = index;
  result = codec->PutData(&position, kZrTypeShort, 1);
  if (result == 0) result = SendJob(codec, 0);
  else FreeJob(codec);
  if (result != 0) return result;
  result = ReceiveReply(codec, nullptr);
  const bool replied = result == 0;
  // The name comes before the id. If reading the id fails, name already holds the new value, so
  // the outputs count only when the result is not negative.
  if (result == 0) result = codec->GetData(&name, kZrTypeString, 1);
  if (result == 0) result = codec->GetDataCID(id);
  return Finish(codec, result, replied);
}
// The reply's code is this connection's new requested worker count.
int ZrCommClient::AdjustServerThreads(short change) {
  int result = 0;
  if (ZrDbRequestSent(0x1050, serverVersion_, 0, result) == 0) return result;
  ZrZarnComJob* codec = nullptr;
  result = NewJob(codec, nullptr, 0, 0);
  if (result != 0) return result;
  codec->GetJob()->SetHeader(kConnectionKind, 1, 0x1050);
  // A negative change keeps its bit pattern in the unsigned word: -1 is sent as 0xFFFF and 2 as
  // 0x0002.
  const uint16_t word = static_cast<uint16_t>(change);
  result = codec->PutData(&word, kZrTypeWord, 1);
  if (result != 0) {
    FreeJob(codec);
    return result;
  }
  return SendAndReceive(codec);
}

// The server's configuration travels as a memory queue; a failing load
// of it is the result, else the request's.
int ZrCommClient::GetServerConfiguration(ZrConfig* config) {
  int result = 0;
  if (ZrDbRequestSent(0x3071, serverVersion_, 0, result) == 0) return result;
  ZrZarnComJob* codec = nullptr;
  result = NewJob(codec, nullptr, 0, 0);
  if (result != 0) return result;
  codec->GetJob()->SetHeader(kConnectionKind, 1, 0x3071);
  result = SendJob(codec, 0);
  if (result != 0) return result;
  result = ReceiveReply(codec, nullptr);
  if (result != 0) {
    if (codec != nullptr) FreeJob(codec);
    return result;
  }
  SmartMemQueue queue(typeMgr_);
  uint32_t length = 0;
  result = codec->GetDataMf(queue, length, 0);
  // The job is freed only after the queue has been filled from it, and the reply's code is known
  // from here on.
  const int reply = FreeJob(codec);
  // If the data could not be read, a negative reply code is the better answer: a refused request
  // brings no configuration, and its code says why.
  if (result != 0) return reply < 0 ? reply : result;
  // Filling the queue moved its position, so it goes back to the start before FromMemQueue reads
  // it.
  queue.Seek(0, 0, nullptr);
  // A null config or a negative reply loads nothing, and the reply's code is returned. If the load
  // gives -4 and the reply is 0, the caller gets -4.
  const int loaded = config != nullptr && reply >= 0 ? config->FromMemQueue(&queue) : 0;
  return loaded != 0 ? loaded : reply;
}

int ZrCommClient::SetServerConfiguration(const ZrConfig* config) {
  int result = 0;
  if (ZrDbRequestSent(0x3072, serverVersion_, 0, result) == 0) return result;
  if (config == nullptr) return ERR_ZR_INVALID_PARAMETER;
  SmartMemQueue queue(typeMgr_);
  // The configuration is written to the queue before a job exists, so a failure up to this point
  // needs no FreeJob.
  result = config->ToMemQueue(&queue);
  if (result != 0) return result;
  // Back to the start, because the whole size of the queue is put into the job next.
  queue.Seek(0, 0, nullptr);
  ZrZarnComJob* codec = nullptr;
  result = NewJob(codec, nullptr, 0, 0);
  if (result != 0) return result;
  codec->GetJob()->SetHeader(kConnectionKind, 1, 0x3072);
  result = codec->PutDataMf(queue, static_cast<uint32_t>(queue.GetSize()), 0);
  if (result != 0) {
    FreeJob(codec);
    return result;
  }
  return SendAndReceive(codec);
}
// The kernel's connection hands parameter sets, whose values are texts:
// they travel as strings in the set's order (another type id gives -2998
// before anything is sent), and the answer's strings come back in a new
// set under the names of the input entries at their places (the place's
// number where the input had none). `out` stays null without an answer.
int ZrCommClient::DatabaseProperties(uint32_t request, char type, const ZrParameterSet* in, ZrParameterSet*& out) {
  out = nullptr;
  if (type != kZrTypeString) return ERR_ZR_ILLEGAL_CALL;
  auto* given = const_cast<ZrParameterSet*>(in);
  const uint32_t count = given != nullptr ? given->GetNum() : 0;
  ZrTypeMgr* types = GetTypeMgr();
  // The element size of the temporary set comes from the type manager. Without one it stays 0, and
  // the call ends before a set of elements without size is made.
  const uint16_t size = types != nullptr ? types->MemLenGet(kZrTypeString, 1) : 0;
  if (size == 0) return ERR_ZR_INTERNAL;
  ZrCSet values(size, 0, base_, count);
  // Gives the set the functions for strings. This has to happen before the first append, because
  // each new element is assigned to as a string below.
  values.SetupForType(kZrTypeString);
  std::vector<ZrString> names;
  for (uint32_t i = 0; i < count; ++i) {
    const ZrString* name = nullptr;
    const ZrString* value = nullptr;
    // A null value fails the whole call before anything is sent. A null name is accepted and kept
    // as an empty string, so names and values stay in step by index.
    if (given->Element(i, name, value) != 0 || value == nullptr || values.baseAppend(nullptr) != 0)
      return ERR_ZR_INVALID_PARAMETER;
    *static_cast<ZrString*>(values.Element(values.GetNum() - 1)) = *value;
    names.push_back(name != nullptr ? *name : ZrString());
  }
  ZrSet* answer = nullptr;
  // The type of answer selects the overload for plain sets, which does the exchange with the
  // server. Without input entries it gets null and sends a count of 0.
  int result = DatabaseProperties(request, type, count != 0 ? &values : nullptr, answer);
  // Deletes the answer on each way out. The temporary input set is left out because it lives on
  // the stack and must not be deleted through this pointer.
  std::unique_ptr<ZrSet> held(answer != &values ? answer : nullptr);
  if (answer == nullptr || answer == &values) return result;
  // Only a set of strings has the strings' copy function.
  if (answer->GetElementFunctions().copy != types->CopyPtrGet(kZrTypeString))
    return result < 0 ? result : ZR_COMM_PROTOCOL;
  auto* set = new (std::nothrow) ZrParameterSet(answer->GetNum());
  if (set == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  for (uint32_t i = 0; i < answer->GetNum(); ++i) {
    // The answer may have more entries than the input. With input names "a" and an empty one and
    // three answers, the new set has the names "a", "1" and "2".
    const ZrString name = i < names.size() && names[i].Len() != 0 ? names[i] : ZrString(std::to_string(i).c_str());
    set->Append(name, *static_cast<ZrString*>(answer->Element(i)), 1);
  }
  // Reached also when result is not 0 but the reply brought strings, so the caller has to take
  // care of the set whatever code is returned.
  out = set;
  return result;
}

// The input set's values by index with the given type (none without a
// set); the reply's values go into a new set for `out`, which stays as it
// was when the reply brings none.
int ZrCommClient::DatabaseProperties(uint32_t request, char type, ZrSet* in, ZrSet*& out) {
  int result = 0;
  if (ZrDbRequestSent(0x1070, serverVersion_, 0, result) == 0) return result;
  ZrZarnComJob* codec = nullptr;
  result = NewJob(codec, nullptr, 0, 0);
  if (result != 0) return result;
  codec->GetJob()->SetHeader(kConnectionKind, 1, 0x1070);
  // The count and the type go ahead of the values because the values follow without any marker of
  // their own.
  const uint32_t count = in != nullptr ? in->GetNum() : 0;
  result = codec->PutData(&request, kZrTypeDWord, 1);
  if (result == 0) result = codec->PutData(&count, kZrTypeDWord, 1);
  if (result == 0) result = codec->PutData(&type, kZrTypeChar, 1);
  // The loop stops at the first failure. A null element gives ERR_ZR_INVALID_PARAMETER, and the
  // job is then freed below instead of being sent with fewer values than its count says.
  for (uint32_t i = 0; result == 0 && i < count; ++i) {
    void* value = in->Element(i);
    result = value != nullptr ? codec->PutData(value, type, 1) : ERR_ZR_INVALID_PARAMETER;
  }
  if (result == 0) result = SendJob(codec, 0);
  else FreeJob(codec);
  if (result != 0) return result;
  result = ReceiveReply(codec, nullptr);
  const bool replied = result == 0;
  if (result == 0) result = ZrGetPropertiesReply(codec, out);
  return Finish(codec, result, replied);
}
// Goes through Maintain without parameters, so the version test and the handling of a names block
// follow from the operation number.
int ZrCommClient::ForceNoRecovery(const ZrString& name) { return Maintain(0x1075, name, nullptr); }
// The restore description travels as a memory block of its stored form.
int ZrCommClient::RestoreBackup(const ZrString& name, ZrRestoreDesc* description) {
  const uint16_t v = serverVersion_;
  int result = 0;
  if (ZrDbRequestSent(0x1076, v, 0, result) == 0) return result;
  if (description == nullptr) return ERR_ZR_INVALID_PARAMETER;
  MemFile data;
  // Stored before a job is made, so the early return has nothing to free. Only negative codes stop
  // the request; positive ones count as success.
  result = description->StoreToData(data, kZrFormatNative);
  if (result < 0) return result;
  ZrZarnComJob* codec = nullptr;
  result = NewJob(codec, nullptr, 0, 0);
  if (result != 0) return result;
  codec->GetJob()->SetHeader(kConnectionKind, 1, 0x1076);
  const ZrEncryptionDesc* encryption =
      base_ != nullptr && base_->GetBaseImpl() != nullptr ? base_->GetBaseImpl()->GetEncryptionDesc() : nullptr;
  result = codec->PutData(&name, kZrTypeString, 1);
  if (result == 0) result = codec->PutDataMf(data, static_cast<uint32_t>(data.GetSize()), 0);
  // The encryption description is appended from server version 2054 on. It comes last, so what
  // precedes it has the same layout for older servers.
  if (result == 0 && v >= 2054) result = codec->PutEncryptionDesc(encryption);
  if (result != 0) {
    FreeJob(codec);
    return result;
  }
  return SendAndReceive(codec);
}
int ZrCommClient::ForceDisableReplication(const ZrString& name) { return Maintain(0x1077, name, nullptr); }
