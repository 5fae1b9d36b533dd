// The client and server connection factories, the module entries that
// hand them out, and the client's base connection, which forwards the
// kernel's calls to its ZrCommClient and runs shell operations on the
// server.
#include "zrcomfactory.h"
#include "zrservadmin.h"
#include "zrservbucket.h"

#include <new>

#include "zrassert.h"
#include "zrcommclient.h"
#include "zrcommerrcodes.h"
#include "zrcommjob.h"
#include "zrcommtransmgr.h"
#include "zrremoteadmin.h"
#include "zrremoteshell.h"
#include "zrparset.h"
#include "zrshellops.h"
#include "zrevents.h"
#include "zrshoper.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"
#include "zrzarncomjob.h"

namespace {

const char kFile[] = "src\\zrcomfactory";
// First header value of the shell jobs that Execute builds. zrcommclient.cpp defines its own
// constant with the same value, so a change here does not reach the requests built there.
const uint16_t kConnectionKind = 0xAA10;

}  // namespace

// ---- Client factory

ZrClientCommFactory::~ZrClientCommFactory() = default;

// Null means that the connection object could not be allocated. A connection that was allocated
// may still lack its ZrCommClient, whose allocation is also non-throwing; its forwarded calls then
// answer ZR_COMM_LINK_BROKEN.
ZrBaseConnection* ZrClientCommFactory::MakeConnection(ZrBase* base) {
  return new (std::nothrow) ZrClientServerConnection(base);
}

ZrExcept* ZrClientCommFactory::MakeExcept(ZrBase* base) { return new (std::nothrow) ZrClientExcept(base); }

// The base must already have its connection, because the admin client is built on that connection
// and not on the base. A null base, a base without a connection and a failed allocation all give
// null, so the caller cannot tell them apart.
_ZrServerAdminClient* ZrClientCommFactory::MakeServerAdminClient(ZrBase* base) {
  ZrBaseConnection* connection = base != nullptr ? base->GetBaseConnection() : nullptr;
  if (connection == nullptr) return nullptr;
  return new (std::nothrow) _ZrRemoteServerAdminClient(connection);
}

// Unlike MakeServerAdminClient, this hands base and admin on without testing them, so null here
// means only that the allocation failed.
ZrDatabaseShell* ZrClientCommFactory::MakeDatabaseShell(ZrBase* base, ZrAdmin* admin) {
  return new (std::nothrow) ZrRemoteDatabaseShell(base, admin);
}

void ZrClientCommFactory::GetProtocolName(ZrString& name) { name = "ZARN"; }

// ---- Server factory

ZrServerCommFactory::~ZrServerCommFactory() = default;

// The server side makes no connections through its factory. The assertion reports such a call, and
// null is the answer if execution goes on after it.
ZrBaseConnection* ZrServerCommFactory::MakeConnection(ZrBase*) {
  ZARN_assert("0 && \"ZrServerCommFactory::MakeConnection not allowed\"", kFile, 0);
  return nullptr;
}

ZrServBucket* ZrServerCommFactory::MakeServBucket(ZrLocalBucket* bucket) {
  return new (std::nothrow) ZrServerBucket(bucket);
}

ZrAdmin* ZrServerCommFactory::MakeServAdmin(ZrBase* base, unsigned short bufferCacheCount) {
  return new (std::nothrow) ZrServAdmin(base, bufferCacheCount);
}

ZrExcept* ZrServerCommFactory::MakeExcept(ZrBase* base) { return new (std::nothrow) ZrServerExcept(base); }

void ZrServerCommFactory::GetProtocolName(ZrString& name) { name = "ZARN"; }

// ---- Entries. The kernel passes the protocol; the client factory's is
// always "ZARN".

extern "C" ZrConnectionFactory* GetClientCommFactory(const ZrString&) {
  // The protocol argument is not read, so a call with another name gets the client factory too.
  // Each call allocates a new factory, and null means the allocation failed.
  return new (std::nothrow) ZrClientCommFactory;
}

extern "C" ZrConnectionFactory* GetServerCommFactory() { return new (std::nothrow) ZrServerCommFactory; }

// ---- Base connection

// Forwards to the client, or -2506 after Disconnect.
#define ZR_FORWARD(call) return client_ != nullptr ? client_->call : ZR_COMM_LINK_BROKEN

// A failed allocation leaves client_ null, the same state as after Disconnect, so methods that
// need the client test it before use.
ZrClientServerConnection::ZrClientServerConnection(ZrBase* base)
    : client_(new (std::nothrow) ZrCommClient(base)) {}

// The connection owns its client. Deleting it runs the ZrCommClient destructor, which closes and
// releases the pipe; after Disconnect the pointer is null and the delete does nothing.
ZrClientServerConnection::~ZrClientServerConnection() { delete client_; }

int ZrClientServerConnection::Connect(const ZrString& clientName, const ZrString& host, const ZrString& service,
                                      const ZrString& protocol, int32_t timeOut, uint16_t checkSums) {
  // The macro contains the return statement, so nothing placed after it in a body would run. Work
  // that must also happen without a client belongs before it, as in Request.
  ZR_FORWARD(Connect(clientName, host, service, protocol, timeOut, checkSums));
}

// Setting client_ to null makes later calls answer ZR_COMM_LINK_BROKEN and keeps the destructor
// from deleting the client twice. Connect does not make a new client, so a disconnected object
// cannot be connected again. A second Disconnect also returns 0.
int ZrClientServerConnection::Disconnect() {
  delete client_;
  client_ = nullptr;
  return 0;
}

// Without a client the outputs databaseId and physicalName keep the values the caller put in.
int ZrClientServerConnection::OpenDatabase(const ZrString& name, int16_t& databaseId, unsigned short openMode,
                                           const ZrString& physicalName, uint32_t requestFlags,
                                           unsigned short runningMode, const ZrString* dictionaryName,
                                           const ZrParameterSet* parameters) {
  ZR_FORWARD(OpenDatabase(name, databaseId, openMode, physicalName, requestFlags, runningMode, dictionaryName,
                          parameters));
}
int ZrClientServerConnection::CloseDatabase(int16_t databaseId) { ZR_FORWARD(CloseDatabase(databaseId)); }
int ZrClientServerConnection::DeleteDatabase(const ZrString& name, const ZrParameterSet* parameters) {
  ZR_FORWARD(DeleteDatabase(name, parameters));
}
int ZrClientServerConnection::ConvertDatabase(const ZrString& name, const ZrParameterSet* parameters) {
  ZR_FORWARD(ConvertDatabase(name, parameters));
}
int ZrClientServerConnection::RecoverDatabase(const ZrString& name, const ZrParameterSet* parameters) {
  ZR_FORWARD(RecoverDatabase(name, parameters));
}
int ZrClientServerConnection::DefragmentDatabase(const ZrString& name, const ZrParameterSet* parameters) {
  ZR_FORWARD(DefragmentDatabase(name, parameters));
}
int ZrClientServerConnection::ReorgDatabase(const ZrString& name, const ZrParameterSet* parameters) {
  ZR_FORWARD(ReorgDatabase(name, parameters));
}
int ZrClientServerConnection::UpdateDatabase(const ZrString& name, const ZrParameterSet* parameters) {
  ZR_FORWARD(UpdateDatabase(name, parameters));
}
int ZrClientServerConnection::ReIndexDatabase(const ZrString& name, const ZrParameterSet* parameters) {
  ZR_FORWARD(ReIndexDatabase(name, parameters));
}
int ZrClientServerConnection::VersAllDatabase(const ZrString& name, const ZrParameterSet* parameters) {
  ZR_FORWARD(VersAllDatabase(name, parameters));
}
int ZrClientServerConnection::CopyDatabase(const ZrString& name, const ZrString& target,
                                           const ZrParameterSet* parameters) {
  ZR_FORWARD(CopyDatabase(name, target, parameters));
}
int ZrClientServerConnection::MapDatabaseName(const ZrString& logical, ZrString& physical) {
  ZR_FORWARD(MapDatabaseName(logical, physical));
}
int ZrClientServerConnection::ExternalBackup(const ZrString& name, const ZrString& directory, const ZrString& file,
                                             unsigned short mode) {
  ZR_FORWARD(ExternalBackup(name, directory, file, mode));
}
// ZR_FORWARD is not used because the return type is unsigned: -2506 would come out as 63030, a
// nonzero answer. Without a client the answer is 0.
unsigned short ZrClientServerConnection::IsZARNFile(const ZrString& physicalName) {
  return client_ != nullptr ? client_->IsZARNFile(physicalName) : 0;
}
int ZrClientServerConnection::GetLFInfo(const ZrString& physicalName, unsigned short dictionary,
                                        ZrLockFileInfo& info) {
  ZR_FORWARD(GetLFInfo(physicalName, dictionary, info));
}
int ZrClientServerConnection::RemoveLF(const ZrString& physicalName, unsigned short dictionary) {
  ZR_FORWARD(RemoveLF(physicalName, dictionary));
}
int ZrClientServerConnection::GetNumClients(int& count) { ZR_FORWARD(GetNumClients(count)); }
int ZrClientServerConnection::GetClientName(ZrString& name, ZrClientId& id, short index) {
  ZR_FORWARD(GetClientName(name, id, index));
}
int ZrClientServerConnection::AdjustServerThreads(short change) { ZR_FORWARD(AdjustServerThreads(change)); }
int ZrClientServerConnection::GetServerConfiguration(ZrConfig* config) {
  ZR_FORWARD(GetServerConfiguration(config));
}
int ZrClientServerConnection::SetServerConfiguration(const ZrConfig* config) {
  ZR_FORWARD(SetServerConfiguration(config));
}
void ZrClientServerConnection::CheckForEvent() {}
// Without a client the buffer gets an empty text, so a caller that ignores the result does not
// read old bytes. The null and size tests guard that one write, which needs room for one
// character.
int ZrClientServerConnection::GetHostname(char* buffer, int size) {
  if (client_ == nullptr) {
    if (buffer != nullptr && size > 0) buffer[0] = 0;
    return ZR_COMM_LINK_BROKEN;
  }
  return client_->GetHostname(buffer, size);
}
// Returns a code and not a truth value: 0 for a connected client, ZR_COMM_LINK_BROKEN otherwise.
// The detail output, if given, is set to null in both cases.
int ZrClientServerConnection::IsAlive(void** detail) {
  if (detail != nullptr) *detail = nullptr;
  return client_ != nullptr && client_->IsConnected() ? 0 : ZR_COMM_LINK_BROKEN;
}

// The transaction control requests for the transaction's resource of this
// connection's base; the transaction goes by the handle the connection
// issued for it, and every later request names the resource's server
// transaction, so that a transaction not current for the thread is the one
// the server begins, commits, aborts or deregisters.
ZrTransactionResource* ZrClientServerConnection::ResourceOf(ZrTransaction* transaction) const {
  // The transaction methods test client_ before they call this, so a null they get here means a
  // null transaction or one for which GetResource returned nothing.
  return transaction != nullptr && client_ != nullptr ? transaction->GetResource(client_->GetBase()) : nullptr;
}
int ZrClientServerConnection::RegisterTransaction(ZrTransaction* transaction) {
  if (client_ == nullptr) return ZR_COMM_LINK_BROKEN;
  return ZrSendRegisterTransaction(client_, transaction, ResourceOf(transaction), handles_.HandleOf(transaction));
}
// The result is kept first because the handle is forgotten after the request whatever the server
// answered. Forgetting it before the send would reverse the order in which the server and this
// table lose the transaction.
int ZrClientServerConnection::DeregisterTransaction(ZrTransaction* transaction) {
  if (client_ == nullptr) return ZR_COMM_LINK_BROKEN;
  const int result = ZrSendDeregisterTransaction(client_, ResourceOf(transaction));
  handles_.Forget(transaction);
  return result;
}
// The client transaction manager of the transaction's resource follows the
// levels begun on the server: from the second level on stores and deletes
// are held, and the outermost commit transmits them before the server
// commits its level.
ZrCommTransMgr* ZrClientServerConnection::ManagerOf(ZrTransaction* transaction) const {
  // The cast gives null when the internal transaction is missing or is of another type. The
  // callers then skip the local level handling and just send the request to the server.
  ZrTransactionResource* resource = ResourceOf(transaction);
  return resource != nullptr ? dynamic_cast<ZrCommTransMgr*>(resource->InternalTransaction()) : nullptr;
}
// The server begins first and the local manager follows only when that did not fail, so a refused
// begin leaves the local level as it was. Begun values above 0 count as success and are returned
// unchanged.
int ZrClientServerConnection::BeginTransaction(ZrTransaction* transaction) {
  if (client_ == nullptr) return ZR_COMM_LINK_BROKEN;
  const int begun = ZrSendBeginTransaction(client_, ResourceOf(transaction));
  if (begun < 0) return begun;
  if (ZrCommTransMgr* manager = ManagerOf(transaction)) manager->Begin(ResourceOf(transaction), 0, 1);
  return begun;
}
// The order is the reverse of BeginTransaction: the manager commits first because held stores and
// deletes must reach the server while its level is still open.
int ZrClientServerConnection::CommitTransaction(ZrTransaction* transaction) {
  if (client_ == nullptr) return ZR_COMM_LINK_BROKEN;
  ZrTransactionResource* resource = ResourceOf(transaction);
  if (ZrCommTransMgr* manager = ManagerOf(transaction)) {
    const int transmitted = manager->Commit(resource, 0, 1);
    // What was held did not reach the database: the server's level is
    // aborted, so that the stores sent at once before go with it.
    if (transmitted < 0 && manager->GetLevel() == 0) {
      // Reached when the outermost commit failed to transmit, with the manager back at level 0.
      // The result of the abort is dropped, so the caller sees why the transmission failed: a
      // transmitted value of -5 is returned as -5.
      ZrSendAbortTransaction(client_, resource);
      return transmitted;
    }
  }
  return ZrSendCommitTransaction(client_, resource);
}
// The local manager is aborted first and its result is not used. The server is asked in either
// case, and the return value is the server's answer alone.
int ZrClientServerConnection::AbortTransaction(ZrTransaction* transaction) {
  if (client_ == nullptr) return ZR_COMM_LINK_BROKEN;
  ZrTransactionResource* resource = ResourceOf(transaction);
  if (ZrCommTransMgr* manager = ManagerOf(transaction)) manager->Abort(resource, 0, 1);
  return ZrSendAbortTransaction(client_, resource);
}
// The cast to TransactionManager before the conversion to void* is needed because DeleteTransMgr
// casts back to that type; with several bases the two addresses could differ. The manager holds
// the raw client pointer, which stays valid only until Disconnect or the destructor.
void* ZrClientServerConnection::MakeTransMgr() {
  if (client_ == nullptr) return nullptr;
  return static_cast<TransactionManager*>(new (std::nothrow) ZrCommTransMgr(client_));
}
// Accepts just what MakeTransMgr returned, since the cast relies on the pointer type stored there.
// It needs no client, and null is allowed.
void ZrClientServerConnection::DeleteTransMgr(void* manager) { delete static_cast<TransactionManager*>(manager); }
// The admin is given this connection's client_ pointer without ownership, so it must not use it
// after Disconnect.
ZrAdmin* ZrClientServerConnection::MakeAdmin(ZrBase* base, unsigned short databaseId) {
  if (client_ == nullptr) return nullptr;
  return new (std::nothrow) ZrRemoteAdmin(base, databaseId, client_);
}
int ZrClientServerConnection::Request(uint32_t request, char type, const ZrParameterSet* in, ZrParameterSet*& out) {
  // Cleared before the macro returns, so that a broken link leaves the caller with null and not
  // with an old pointer.
  out = nullptr;
  ZR_FORWARD(DatabaseProperties(request, type, in, out));
}

// Runs one shell operation as one job: op code, length and the operation's own stream go out; a
// synchronous operation then reads its result and optional output back. The operation stays the
// caller's. The job belongs to this method until SendJob, so steps that fail before the send free
// it themselves.
int ZrClientServerConnection::Execute(ZrBase* base, ZrShellOperation* operation) {
  if (client_ == nullptr) return ZR_COMM_LINK_BROKEN;
  if (operation == nullptr) return ZR_COMM_NOT_IMPLEMENTED;
  // Step 1: without a session the operation runs through a remote shell of
  // this connection, which ships it back here.
  if (base == nullptr && !ZrRemoteDatabaseShell::Shipping()) return ZrExecuteWithConnection(operation, this);
  // Step 2.
  if (client_->ServerVersion() < zrexec::kMinServerVersion) return ZR_COMM_VERSION;
  // Step 3.
  const bool async = operation->IsAsynchronous() != 0;
  ZrZarnComJob* codec = nullptr;
  // A synchronous operation gives kAwaitsReply, an asynchronous one that waits until sent gives
  // kNoReplyWritten, and any other asynchronous one gives kNoReply. WaitsUntilSent is not asked of
  // a synchronous operation.
  const uint32_t kind = !async                       ? zrcomm::kAwaitsReply
                        : operation->WaitsUntilSent() ? zrcomm::kNoReplyWritten
                                                      : zrcomm::kNoReply;
  int result = client_->NewJob(codec, nullptr, 0, kind);
  if (result != 0) return result;
  // The async flag decides the job kind above, the request number here and the early return after
  // SendJob. The three must agree, or the client would wait for a reply to a job that was sent as
  // having none.
  codec->GetJob()->SetHeader(kConnectionKind, 1, async ? zrexec::kExecuteAsyncOperation : zrexec::kExecuteOperations);
  // Step 4: the parameter length is patched once the parameters are in.
  const uint32_t code = static_cast<uint32_t>(operation->OpCode());
  const uint32_t zero = 0;
  result = codec->PutData(&code, kZrTypeDWord, 1);
  // Taken before the placeholder is written, while start is taken after it, so the patched length
  // covers only what StreamW adds. If start is 24 and the position after StreamW is 64, the value
  // 40 is written at lengthAt.
  const uint32_t lengthAt = codec->GetPos();
  if (result == 0) result = codec->PutData(&zero, kZrTypeDWord, 1);
  const uint32_t start = codec->GetPos();
  if (result == 0) result = operation->StreamW(*codec, 0);
  if (result == 0) result = codec->Write(lengthAt, codec->GetPos() - start);
  // Nothing has been sent yet, so the job is freed here; the server never learns of an operation
  // whose parameters could not be streamed.
  if (result != 0) {
    client_->FreeJob(codec);
    return result;
  }
  // Step 5.
  result = client_->SendJob(codec, 0);
  if (result != 0 || async) return result;
  result = client_->ReceiveReply(codec, nullptr);
  if (result != 0) {
    // ReceiveReply takes the pointer by reference and may leave it null, hence the test before the
    // job is freed.
    if (codec != nullptr) client_->FreeJob(codec);
    return result;
  }
  int32_t operationResult = 0;
  uint32_t flag = 0;
  int read = codec->GetData(&operationResult, kZrTypeInt, 1);
  if (read == 0) read = codec->GetData(&flag, kZrTypeDWord, 1);
  // The flag tells whether output follows the result. With flag 0 the operation's StreamR is not
  // called and the operation keeps its fields as they were.
  if (read == 0 && flag != 0) read = operation->StreamR(*codec, 0);
  // Yields the reply's own code and ends the use of codec, so the values must have been read by
  // now.
  const int reply = client_->FreeJob(codec);
  // Step 6.
  if (read < 0) result = read;
  else if (reply < 0) result = reply;
  else if (read != 0) result = read;
  else result = reply != 0 ? reply : operationResult;
  // Errors come before positive codes, and the operation's own result counts only when read and
  // reply are both 0. With read 0, reply -3 and operationResult 5 the result is -3; with reply 0
  // it is 5. The mapping of ZR_COMM_NOT_IMPLEMENTED applies to results that got this far, not to
  // the earlier returns.
  return result == ZR_COMM_NOT_IMPLEMENTED ? ZR_COMM_NO_SERVICE : result;
}

int ZrClientServerConnection::ForceNoRecovery(const ZrString& name) { ZR_FORWARD(ForceNoRecovery(name)); }
int ZrClientServerConnection::RestoreBackup(const ZrString& name, ZrRestoreDesc* description) {
  ZR_FORWARD(RestoreBackup(name, description));
}
int ZrClientServerConnection::ForceDisableReplication(const ZrString& name) {
  ZR_FORWARD(ForceDisableReplication(name));
}
int ZrClientServerConnection::CreateReplica(ZrBase* base, ZrReplicatorDesc* description,
                                            const ZrParameterSet* parameters, ZrActionCallback* progress,
                                            ZrExceptionCallback* messages, ZrReplicatorTargetInterface* target) {
  ZR_FORWARD(CreateReplica(base, description, parameters, progress, messages, target));
}
// The answer is a state and not an error code, so a missing client gives 0; the macro's nonzero
// code would read as yes.
int ZrClientServerConnection::IsSecure() { return client_ != nullptr ? client_->IsSecureCommunicationStarted() : 0; }
int ZrClientServerConnection::StartSecureCommunication(const ZrString& module, const ZrString& type,
                                                       const ZrParameterSet* parameters) {
  ZR_FORWARD(StartSecureCommunication(module, type, parameters));
}
int ZrClientServerConnection::EndSecureCommunication() { ZR_FORWARD(EndSecureCommunication()); }
int ZrClientServerConnection::GetRegistration(unsigned short kind, const ZrString& name, uint32_t& id) {
  ZR_FORWARD(GetRegistration(kind, name, id));
}

// The server shell's load operation, run without a session: the module is
// the parameter "moduleName".
int ZrClientServerConnection::LoadOperation(uint32_t operation, const ZrParameterSet* parameters) {
  // A missing set or a missing "moduleName" leaves the module name empty, and the operation is run
  // all the same. The const_cast is there for calling Find on a const set.
  ZrString module;
  const ZrString* found = nullptr;
  if (parameters != nullptr &&
      const_cast<ZrParameterSet*>(parameters)->Find(ZrString("moduleName"), found) == 0 && found != nullptr)
    module = *found;
  ZrShellLoadOpOperation load(operation, module);
  // The null base sends Execute through its first step, the remote shell, unless an operation is
  // already being shipped. The operation object lives on this stack frame and ends with the call.
  return Execute(nullptr, &load);
}

int ZrClientServerConnection::ChangeOpenMode(int16_t databaseId, unsigned short openMode) {
  ZR_FORWARD(ChangeOpenMode(databaseId, openMode));
}

#undef ZR_FORWARD
