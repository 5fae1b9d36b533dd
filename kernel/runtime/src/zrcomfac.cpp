// The kernel's bodies of the connection factory and the base connection,
// and the loader that finds the factory of a protocol in its module.
#include "zrcomfac.h"

#include <new>

#include "zrassert.h"
#include "zrerrdetail.h"
#include "zrloadmod.h"
#include "zrmodule.h"
#include "zrsessioncodes.h"

namespace {

// Handed to each assertion below as the place it comes from.
const char kFile[] = "src\\zrcomfac";

}  // namespace

// ---- Connection factory

ZrConnectionFactory::~ZrConnectionFactory() = default;

// A factory that can serve buckets needs its own body. This one raises the assertion and, should
// that return, hands back null, so callers still have to test the pointer.
ZrServBucket* ZrConnectionFactory::MakeServBucket(ZrLocalBucket*) {
  ZARN_assert("0 && \"unimplemented ZrConnectionFactory::MakeServBucket called\"", kFile, 0);
  return nullptr;
}

ZrAdmin* ZrConnectionFactory::MakeServAdmin(ZrBase*, unsigned short) {
  ZARN_assert("0 && \"unimplemented ZrConnectionFactory::MakeServAdmin called\"", kFile, 0);
  return nullptr;
}

// Null comes back here without an assertion, unlike the neighbouring makers, so asking a factory
// that has no such client is an ordinary case.
_ZrServerAdminClient* ZrConnectionFactory::MakeServerAdminClient(ZrBase*) { return nullptr; }

ZrDatabaseShell* ZrConnectionFactory::MakeDatabaseShell(ZrBase*, ZrAdmin*) {
  ZARN_assert("0 && \"unimplemented ZrConnectionFactory::MakeDatabaseShell called\"", kFile, 0);
  return nullptr;
}

// ---- Base connection

ZrBaseConnection::ZrBaseConnection() = default;
ZrBaseConnection::~ZrBaseConnection() = default;

// The operations of the base connection share one pattern: arguments are ignored and
// ERR_ZR_NOT_IMPLEMENTED is returned, so a derived connection needs bodies only for what it
// supports. Results that are not error codes, such as pointers and yes/no answers, come back as
// null or 0 instead.
int ZrBaseConnection::Connect(const ZrString&, const ZrString&, const ZrString&, const ZrString&, int32_t,
                              uint16_t) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrBaseConnection::Disconnect() { return ERR_ZR_NOT_IMPLEMENTED; }
// The int16_t reference is not written, so after this error the caller must not take it for the
// number of an open database.
int ZrBaseConnection::OpenDatabase(const ZrString&, int16_t&, unsigned short, const ZrString&, uint32_t,
                                   unsigned short, const ZrString*, const ZrParameterSet*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrBaseConnection::CloseDatabase(int16_t) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBaseConnection::DeleteDatabase(const ZrString&, const ZrParameterSet*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBaseConnection::ConvertDatabase(const ZrString&, const ZrParameterSet*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBaseConnection::RecoverDatabase(const ZrString&, const ZrParameterSet*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBaseConnection::DefragmentDatabase(const ZrString&, const ZrParameterSet*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrBaseConnection::ReorgDatabase(const ZrString&, const ZrParameterSet*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBaseConnection::UpdateDatabase(const ZrString&, const ZrParameterSet*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBaseConnection::ReIndexDatabase(const ZrString&, const ZrParameterSet*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBaseConnection::VersAllDatabase(const ZrString&, const ZrParameterSet*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBaseConnection::CopyDatabase(const ZrString&, const ZrString&, const ZrParameterSet*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
// The output name keeps whatever the caller had in it; the result code alone tells that no mapping
// took place.
int ZrBaseConnection::MapDatabaseName(const ZrString&, ZrString&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBaseConnection::ExternalBackup(const ZrString&, const ZrString&, const ZrString&, unsigned short) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
// The result is an answer and not an error code, so a 0 from here cannot be told apart from a real
// "no".
unsigned short ZrBaseConnection::IsZARNFile(const ZrString&) { return 0; }
int ZrBaseConnection::GetLFInfo(const ZrString&, unsigned short, ZrLockFileInfo&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBaseConnection::RemoveLF(const ZrString&, unsigned short) { return ERR_ZR_NOT_IMPLEMENTED; }
// The count is left as it was; callers have to look at the result before they use it.
int ZrBaseConnection::GetNumClients(int&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBaseConnection::GetClientName(ZrString&, ZrClientId&, short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBaseConnection::AdjustServerThreads(short) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBaseConnection::GetServerConfiguration(ZrConfig*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBaseConnection::SetServerConfiguration(const ZrConfig*) { return ERR_ZR_NOT_IMPLEMENTED; }
// With no result to report through, doing nothing lets a caller poll a connection that has no
// events.
void ZrBaseConnection::CheckForEvent() {}
int ZrBaseConnection::GetHostname(char* buffer, int size) {
  // An empty string is left behind for callers that print the name without looking at the result.
  // The size test keeps the terminator out of a buffer of length 0.
  if (buffer != nullptr && size > 0) buffer[0] = 0;
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrBaseConnection::RegisterTransaction(ZrTransaction*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBaseConnection::DeregisterTransaction(ZrTransaction*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBaseConnection::BeginTransaction(ZrTransaction*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBaseConnection::CommitTransaction(ZrTransaction*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBaseConnection::AbortTransaction(ZrTransaction*) { return ERR_ZR_NOT_IMPLEMENTED; }
// Null stands for "no transaction manager", and DeleteTransMgr accepts it and does nothing. A
// connection that makes a real manager must replace both, because the base body frees nothing.
void* ZrBaseConnection::MakeTransMgr() { return nullptr; }
void ZrBaseConnection::DeleteTransMgr(void*) {}
ZrAdmin* ZrBaseConnection::MakeAdmin(ZrBase*, unsigned short) { return nullptr; }
int ZrBaseConnection::Request(uint32_t, char, const ZrParameterSet*, ZrParameterSet*& out) {
  // Cleared before the error is returned, so a caller that tests or releases the parameter set
  // does not meet an old pointer.
  out = nullptr;
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrBaseConnection::Execute(ZrBase*, ZrShellOperation*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBaseConnection::ForceNoRecovery(const ZrString&) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBaseConnection::RestoreBackup(const ZrString&, ZrRestoreDesc*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBaseConnection::ForceDisableReplication(const ZrString&) { return ERR_ZR_NOT_IMPLEMENTED; }
void ZrBaseConnection::Reserved40() {}
int ZrBaseConnection::IsAlive(void**) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBaseConnection::CreateReplica(ZrBase*, ZrReplicatorDesc*, const ZrParameterSet*, ZrActionCallback*,
                                    ZrExceptionCallback*, ZrReplicatorTargetInterface*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
// The answer agrees with StartSecureCommunication, which cannot succeed in this class.
int ZrBaseConnection::IsSecure() { return 0; }
int ZrBaseConnection::StartSecureCommunication(const ZrString&, const ZrString&, const ZrParameterSet*) {
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrBaseConnection::EndSecureCommunication() { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBaseConnection::GetRegistration(unsigned short, const ZrString&, uint32_t& id) {
  // The id gets a defined value even though the call fails, unlike the outputs of OpenDatabase and
  // GetNumClients.
  id = 0;
  return ERR_ZR_NOT_IMPLEMENTED;
}
int ZrBaseConnection::LoadOperation(uint32_t, const ZrParameterSet*) { return ERR_ZR_NOT_IMPLEMENTED; }
int ZrBaseConnection::ChangeOpenMode(int16_t, unsigned short) { return ERR_ZR_NOT_IMPLEMENTED; }

// ---- Loader

ZrConnectionFactory* ZrLoadConnectionFactory(const ZrString& protocol, int& result) {
  // Step 1: the module of the protocol.
  const bool native = protocol == ZrString("ZARN");
  // Protocol "ZARN" leads to module code "remote" and entry GetClientCommFactory; any other
  // protocol, an unknown one included, leads to "gateway" and GetGatewayClientFactory. The gateway
  // factory therefore gets the protocol string itself and has to decide whether it knows it.
  const char* code = native ? "remote" : "gateway";
  const char* entryName = native ? "GetClientCommFactory" : "GetGatewayClientFactory";
  const char* description = native ? "Korvex client/server communication" : "Korvex SQL Object Factory";
  DllNameClass name(code);
  // Steps 2 to 4: found or registered, loaded (counted), the entry resolved.
  void* entry = nullptr;
  // Kept apart from result so that a module that failed to load can be told from a failure at
  // another step; the error detail naming the module is added for the first case alone.
  int loadResult = 0;
  result = LoadModuleEntry(ZrString(name.GetDllName()), entryName, "ZrLoadConnectionFactory", true, entry,
                           &loadResult);
  if (loadResult != 0) {
    // A thread may have no error details; the load failure is then reported through result alone.
    if (ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails())
      details->AddErrorDetail(new (std::nothrow) ZrErrorDetail(ZrString(code), ZrString(description)));
    return nullptr;
  }
  if (result != 0) return nullptr;
  // A call that reported success but left no entry gets its own code, otherwise the caller would
  // see a null factory together with result 0.
  if (entry == nullptr) {
    result = ERR_ZR_COULD_NOT_GET_ENTRY;
    return nullptr;
  }
  // Step 5.
  ZrConnectionFactory* factory = reinterpret_cast<ZrConnectionFactoryEntry>(entry)(protocol);
  // At this point result is still 0, so a null factory needs an error set here. The entry gives no
  // reason of its own, and lack of memory is what gets reported.
  if (factory == nullptr) result = ERR_ZR_OUT_OF_MEMORY;
  return factory;
}
