// The service requests of a connected client: the echo test, the server's
// configuration, database property operations, shell operations of the
// server administration shell, the transfer of recovery-file transaction
// blocks and the secure channel.
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "zradminl.h"
#include "zrbase.h"
#include "zrchecker.h"
#include "zrclient.h"
#include "zrcommerrcodes.h"
#include "zrcommjob.h"
#include "zrcommserver.h"
#include "zrconfig.h"
#include "zrconsole.h"
#include "zrdbmgr.h"
#include "zrencdesc.h"
#include "zrerrcodes.h"
#include "zrlists.h"
#include "zrmainserver.h"
#include "zrmemfile.h"
#include "zrparset.h"
#include "zrroot.h"
#include "zrsecurechannel.h"
#include "zrservershell.h"
#include "zrset.h"
#include "zrshoper.h"
#include "zrtransaction.h"
#include "zrtypemgr.h"
#include "zrzarncomjob.h"
#include "ftrans.h"

namespace {

const uint16_t kAsyncKind = 0xAA60;
const uint16_t kOperationError = 0x6006;
const int kPermissionDenied = -2310;
const int kInternal = -2099;
const int kAsyncFailed = 2802;
const int kNotOpen = -2008;
const uint32_t kCompactSetLimit = 63999;

// Shared by all connections of the process and atomic because it may be set while clients are
// served. Null selects ZrEncryptionFactory in StartSecureCommunication.
std::atomic<ZrClient::SecurityFactory> securityFactory{nullptr};

// Gives null as long as no root exists. The callers test for that: the two configuration requests
// then answer kInternal, and the secure channel keeps the client's description unchanged.
ZrConfig* ProcessConfig() {
  ZrRoot* root = ZrBase::ZARN();
  return root != nullptr ? root->GetConfig() : nullptr;
}

// Compares the whole name after folding A to Z by hand, so the result does not depend on the
// locale: "Debug" and "DEBUG" match, "debug2" does not.
bool IsDebugSection(const ZrString& name) {
  const char* text = name.StrGet();
  if (text == nullptr) return false;
  const std::string lower = [&] {
    std::string s(text);
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
  }();
  return lower == "debug";
}

// Copies the tuples and sections of `from` below the path into `to`; at the
// top level the section "debug" is left out when `skipDebug` (or only it is
// copied when `onlyDebug`).
int CopyTree(ZrConfigTree& from, ZrConfigTree& to, std::vector<ZrString>& path, bool skipDebug, bool onlyDebug) {
  // The tree calls take the path as an array closed by a default-constructed ZrString, so a path
  // of two sections becomes three elements. The top level is addressed by a null pointer instead.
  std::vector<ZrString> components(path);
  components.push_back(ZrString());
  const ZrString* at = path.empty() ? nullptr : components.data();
  int result = 0;
  // When just the debug section is wanted, the loose tuples of the top level must not be copied
  // along. Otherwise ReplaceConfiguration would write the old ones back over the received ones.
  if (!(onlyDebug && path.empty())) {
    int tuples = 0;
    from.GetTupleNumber(at, tuples);
    for (int i = 0; i < tuples && result == 0; ++i) {
      ZrString key, value;
      // A tuple that cannot be read is passed over, while a failing Set ends the copy and becomes
      // the result.
      if (from.GetTuple(at, i, key, value) == 0) result = to.Set(key, value, at);
    }
  }
  int children = 0;
  from.GetChildNumber(at, children);
  for (int i = 0; i < children && result == 0; ++i) {
    ZrString name;
    if (from.GetChildName(at, i, name) != 0) continue;
    if (path.empty() && skipDebug && IsDebugSection(name)) continue;
    if (path.empty() && onlyDebug && !IsDebugSection(name)) continue;
    path.push_back(name);
    // The switches count at the top level alone, so the recursion passes false for both and a
    // chosen section is copied whole. The path vector is shared by all levels; the push and the
    // pop around the call must stay paired.
    result = CopyTree(from, to, path, false, false);
    path.pop_back();
  }
  return result;
}

// Copies the secrets of `from` below the path into `to`, each where `to`
// has no tuple of its key in that section.
int CopySecrets(ZrConfigTree& from, ZrConfigTree& to, std::vector<ZrString>& path) {
  std::vector<ZrString> components(path);
  components.push_back(ZrString());
  const ZrString* at = path.empty() ? nullptr : components.data();
  int result = 0;
  int tuples = 0;
  from.GetTupleNumber(at, tuples);
  for (int i = 0; i < tuples && result == 0; ++i) {
    ZrString key, value;
    if (from.GetTuple(at, i, key, value) != 0 || !ZrIsSecretSetting(key, value)) continue;
    bool present = false;
    int held = 0;
    to.GetTupleNumber(at, held);
    for (int j = 0; j < held && !present; ++j) {
      ZrString otherKey, otherValue;
      present = to.GetTuple(at, j, otherKey, otherValue) == 0 && otherKey.EqualsIgnoreLanguage(key) != 0;
    }
    if (!present) result = to.Set(key, value, at);
  }
  int children = 0;
  from.GetChildNumber(at, children);
  for (int i = 0; i < children && result == 0; ++i) {
    ZrString name;
    if (from.GetChildName(at, i, name) != 0) continue;
    path.push_back(name);
    result = CopySecrets(from, to, path);
    path.pop_back();
  }
  return result;
}

// Replaces the configuration's existing trees by the received ones: a tree
// id the configuration does not have is skipped (its content read and
// dropped), the received names are never used, and section "debug" of a
// tree stays as it is. A client never reads the secrets (the channel's
// shared secrets, stored passwords): those the received tree does not set
// stay as they are.
int ReplaceConfiguration(ZrConfig* config, SmartMemQueue& queue) {
  short trees = 0;
  int result = queue.Get(trees);
  for (int i = 0; result == 0 && i <= trees; ++i) {
    short id = 0;
    ZrString fileName, path;
    result = queue.Get(id);
    if (result == 0) result = queue.Get(fileName);
    if (result == 0) result = queue.Get(path);
    if (result != 0) break;
    ZrConfigMemoryTree received(nullptr, config);
    result = received.FromMemQueue(&queue);
    if (result != 0) break;
    ZrConfigTree* existing = config->GetConfigTree(static_cast<int>(id));
    if (existing == nullptr) continue;
    ZrConfigMemoryTree kept(nullptr, config), secrets(nullptr, config);
    std::vector<ZrString> top;
    result = CopyTree(*existing, kept, top, false, true);
    if (result == 0) result = CopySecrets(*existing, secrets, top);
    if (result == 0) result = existing->Empty();
    if (result == 0) result = CopyTree(received, *existing, top, true, false);
    if (result == 0) result = CopyTree(kept, *existing, top, false, false);
    if (result == 0) result = CopySecrets(secrets, *existing, top);
  }
  return result;
}

// The configuration as a client may read it: a copy of every tree without
// the secrets (the secure channel's shared secrets, stored passwords),
// which stay on the server.
int PublicConfiguration(ZrConfig& config, ZrTypeMgr* types, SmartMemQueue& queue) {
  SmartMemQueue whole(types);
  int result = config.ToMemQueue(&whole);
  if (result != 0) return result;
  whole.Seek(0, 0, nullptr);
  ZrConfig copy;
  result = copy.FromMemQueue(&whole);
  if (result != 0) return result;
  ZrRemoveSecretSettings(copy);
  return copy.ToMemQueue(&queue);
}

// A set of n values of the type, in memory up to 63999 bytes, else large.
ZrSet* MakeValueSet(ZrTypeMgr* types, char type, uint32_t count, ZrBase* base) {
  const uint16_t size = types->MemLenGet(type, 1);
  if (size == 0) return nullptr;
  ZrSet* set;
  // The product is formed in 64 bits, since in 32 bits a count of 0x80000000 with two-byte values
  // would wrap to 0 and pick the compact set. With eight-byte values, 7999 of them (63992 bytes)
  // are compact and 8000 (64000 bytes) are large.
  if (static_cast<uint64_t>(count) * size <= kCompactSetLimit) set = new (std::nothrow) ZrCSet(size, 0, base, 0);
  else set = new (std::nothrow) ZrLSet(size, 0, base, 0);
  if (set != nullptr) set->SetupForType(type);
  return set;
}

}  // namespace

// Takes effect with the next StartSecureCommunication of any connection; sessions already made
// keep their security object. Passing null restores the default factory.
void ZrClient::SetSecurityFactory(SecurityFactory factory) { securityFactory = factory; }

bool ZrClient::IsSuperuserConnection() const { return GetType() == ZrProcess::kSuperuser; }

// ---- Echo (0x0002)

int ZrClient::Echo(ZrZarnComJob*& job, int& ret) {
  MemFile file(0, 64);
  uint32_t length = 0;
  int result = job->GetDataMf(file, length, 0);
  file.Seek(0, 0, nullptr);
  // The data has been copied into the file by now, so the request can go before the reply is made.
  // NewJob would free it anyway, as the thread's current job.
  comm_->FreeJob(job);
  if (result != 0) return result;
  if (smp_io* out = Trace(2)) *out << "Size=" << static_cast<unsigned long>(length);
  ZrZarnComJob* reply = nullptr;
  result = comm_->NewJob(reply, nullptr, 0, 0);
  if (result != 0) return result;
  result = reply->PutDataMf(file, length, 0);
  if (result != 0) {
    comm_->FreeJob(reply);
    return result;
  }
  // Two results are kept apart here and in the other services: the return value tells whether the
  // traffic worked, while ret is the outcome of the request itself. On the early returns above no
  // reply was sent and ret is untouched.
  ret = 0;
  return comm_->SendReply(reply, 0);
}

// ---- Configuration (0x3071, 0x3072)

int ZrClient::GetConfiguration(ZrZarnComJob*& job, int& ret) {
  comm_->FreeJob(job);
  ZrZarnComJob* reply = nullptr;
  int result = comm_->NewJob(reply, nullptr, 0, 0);
  if (result != 0) return result;
  SmartMemQueue queue(comm_->GetTypeMgr());
  ZrConfig* config = ProcessConfig();
  int serialised = config != nullptr ? PublicConfiguration(*config, comm_->GetTypeMgr(), queue) : kInternal;
  if (serialised == 0) queue.Seek(0, 0, nullptr);
  result = reply->PutDataMf(queue, static_cast<uint32_t>(queue.GetSize()), 0);
  if (result != 0) {
    comm_->FreeJob(reply);
    return result;
  }
  ret = serialised;
  return comm_->SendReply(reply, static_cast<int16_t>(serialised));
}

int ZrClient::SetConfiguration(ZrZarnComJob*& job, int& ret) {
  // Replacing and writing the server's configuration file is the
  // superuser's.
  if (!IsSuperuserConnection()) return Refuse(job, kPermissionDenied, ret);
  SmartMemQueue queue(comm_->GetTypeMgr());
  uint32_t length = 0;
  int result = job->GetDataMf(queue, length, 0);
  queue.Seek(0, 0, nullptr);
  // The queue holds the received configuration from here on, so the request is released before the
  // trees are replaced. If reading it failed, the method returns without touching the
  // configuration.
  comm_->FreeJob(job);
  if (result != 0) return result;
  ZrConfig* config = ProcessConfig();
  int replaced = config != nullptr ? ReplaceConfiguration(config, queue) : kInternal;
  // Commit runs once, after all trees were replaced without error, so a broken request does not
  // reach the stored configuration. The outcome of either step is what the client receives as
  // status.
  if (replaced == 0) replaced = config->Commit();
  ret = replaced;
  return ReplyEmpty(replaced);
}

// ---- Properties (0x1070)

int ZrClient::CheckOperation(uint32_t code, char type, ZrSet* set, char& outType, ZrSet*& outSet) {
  // The defaults serve the operations that return no values: the index checks leave the set null,
  // so the reply carries a count of 0 with the type that was received.
  outType = type;
  outSet = nullptr;
  const char* name = code == 0x1071 ? "echo" : code == 0x1072 ? "check index" : code == 0x1073 ? "check index service"
                                                                                             : "unknown";
  if (smp_io* out = Trace(2)) *out << name << " ";
  ZrBase* base = CurrentBase();
  const uint32_t count = set != nullptr ? set->GetNum() : 0;
  switch (code) {
    case 0x1071:
      // Echo hands back the caller's own set, not a copy. DatabaseProperties compares the two
      // pointers before it deletes the answer.
      outSet = set;
      return 0;
    case 0x1072: {
      // The type and count are tested before the elements are cast to ZrString; with another type
      // or fewer than two values the casts below would read foreign memory.
      if (type != kZrTypeString || count != 2 || base == nullptr) return ERR_ZR_ILLEGAL_CALL;
      return base->CheckIndexAvailability(*static_cast<ZrString*>(set->Element(0)),
                                          *static_cast<ZrString*>(set->Element(1)));
    }
    case 0x1073:
      if (type != kZrTypeString || count != 1 || base == nullptr) return ERR_ZR_ILLEGAL_CALL;
      return base->CheckIndexServiceAvailability(*static_cast<ZrString*>(set->Element(0)));
    default:
      return ZR_COMM_NO_SERVICE;
  }
}

int ZrClient::DatabaseProperties(ZrZarnComJob*& job, int& ret) {
  // Step 1. A close of another worker waits until the request is done
  // with the base.
  int result = kInternal;
  EntryUse use(*this);
  ZrBase* base = use.Base();
  ZrTypeMgr* types = base != nullptr && base->GetTypeMgr() != nullptr ? base->GetTypeMgr() : comm_->GetTypeMgr();
  // Step 2: the set grows as values arrive; the count alone sizes nothing.
  uint32_t code = 0, count = 0;
  char type = 0;
  int read = job->GetData(&code, kZrTypeDWord, 1);
  if (read == 0) read = job->GetData(&count, kZrTypeDWord, 1);
  if (read == 0) read = job->GetData(&type, kZrTypeByte, 1);
  std::unique_ptr<ZrSet> set;
  if (read == 0 && count != 0) {
    if (types == nullptr || ZrTypeMgr::IsValidType(type) == 0 || type >= 100 || types->MemLenGet(type, 1) == 0) {
      read = ERR_ZR_ILLEGAL_CALL;
    } else {
      set.reset(MakeValueSet(types, type, count, base));
      if (set == nullptr) read = ERR_ZR_OUT_OF_MEMORY;
      for (uint32_t i = 0; read == 0 && i < count; ++i) {
        // A constructed element (strings, dates) to read into.
        void* slot = set->baseAppend(nullptr) == 0 ? set->Element(set->GetNum() - 1) : nullptr;
        if (slot == nullptr) {
          read = ERR_ZR_OUT_OF_MEMORY;
          break;
        }
        read = job->GetData(slot, type, 1);
      }
    }
  }
  // Step 3.
  comm_->FreeJob(job);
  ZrSet* answer = nullptr;
  char answerType = type;
  uint32_t answerCount = 0;
  if (read != 0) {
    result = read;
  } else if (base != nullptr) {
    MTXChecker guard("DatabaseProperties", 1, base);
    result = CheckOperation(code, type, set.get(), answerType, answer);
    answerCount = answer != nullptr ? answer->GetNum() : 0;
  } else {
    result = kNotOpen;
  }
  // Step 4.
  ZrZarnComJob* reply = nullptr;
  int traffic = comm_->NewJob(reply, nullptr, 0, 0);
  if (traffic == 0) traffic = reply->PutData(&answerCount, kZrTypeDWord, 1);
  if (traffic == 0) traffic = reply->PutData(&answerType, kZrTypeByte, 1);
  for (uint32_t i = 0; traffic == 0 && i < answerCount; ++i) {
    void* value = answer->Element(i);
    traffic = value != nullptr ? reply->PutData(value, answerType, 1) : kInternal;
  }
  if (answer != nullptr && answer != set.get()) delete answer;
  if (traffic != 0) {
    if (reply != nullptr) comm_->FreeJob(reply);
    return traffic;
  }
  ret = result;
  return comm_->SendReply(reply, static_cast<int16_t>(result));
}

// ---- Shell operations (0x1074, 0x1078)

int ZrClient::SendOperationFailure(int error, uint32_t jobId, uint32_t code) {
  // The current job is detached first, because NewJob frees whatever job the thread still has as
  // its current one. The last id is set to 0 both before and after, so this extra message leaves
  // no id behind for the next exchange.
  ZrCommunication::ExchangeCurrentJob(nullptr);
  *comm_->LastID(0) = 0;
  ZrZarnComJob* job = nullptr;
  uint32_t asyncPipe = comm_->GetPipe() != nullptr ? comm_->GetPipe()->AsyncID() : 0;
  int result = comm_->NewJob(job, &asyncPipe, 0, 1);
  if (result == 0) {
    job->GetJob()->SetHeader(kAsyncKind, 1, kOperationError);
    const int32_t value = error;
    // The request's id comes first, then the operation code and the error, so that the receiver
    // can tell which request the message belongs to. This order is part of the protocol.
    result = job->PutData(&jobId, kZrTypeDWord, 1);
    if (result == 0) result = job->PutData(&code, kZrTypeDWord, 1);
    if (result == 0) result = job->PutData(&value, kZrTypeInt, 1);
    if (result == 0) result = comm_->SendJob(job, static_cast<int16_t>(error));
  }
  *comm_->LastID(0) = 0;
  if (job != nullptr) comm_->FreeJob(job);
  return result;
}

int ZrClient::ExecuteOperations(uint16_t op, ZrZarnComJob*& job, int& ret) {
  // Step 1. The shells work on the base until the operation's server
  // work is through: a close of another worker waits for it.
  EntryUse use(*this);
  ZrBase* base = use.Base();
  const uint32_t jobId = job->GetJob()->jobId;
  const bool async = op == 0x1078;
  // Step 2.
  ZrZarnComJob* reply = nullptr;
  int result;
  if (!async) {
    result = comm_->NewReplyJob(job, reply);
  } else {
    // A new job frees the thread's current one, which is the request.
    ZrCommunication::ExchangeCurrentJob(nullptr);
    *comm_->LastID(0) = 0;
    uint32_t asyncPipe = comm_->GetPipe() != nullptr ? comm_->GetPipe()->AsyncID() : 0;
    result = comm_->NewJob(reply, &asyncPipe, 0, 1);
    if (result == 0) {
      reply->GetJob()->SetHeader(kAsyncKind, 1, kOperationError);
      result = reply->PutData(&jobId, kZrTypeDWord, 1);
    }
  }
  // Step 3.
  if (result != 0) {
    if (reply != nullptr) comm_->FreeJob(reply);
    comm_->FreeJob(job);
    ret = result;
    return ReplyEmpty(result);
  }
  // Step 4.
  ZrRealServerAdminShell server(this, mainServer_);
  ZrServerDatabaseShell database(base, base != nullptr ? dynamic_cast<ZrLocalAdmin*>(base->GetAdmin()) : nullptr);
  ZrCommunication::ExchangeCurrentJob(nullptr);
  ZrShellOperation* operation = nullptr;
  result = server.ExecuteOperationStream(&database, *job, *reply, operation);
  comm_->FreeJob(job);
  // Step 5.
  if (!async || result == kAsyncFailed) {
    // The request's own result (2802 included) travels in the reply; what
    // counts from here on is the traffic.
    ret = result;
    result = comm_->SendReply(reply, static_cast<int16_t>(result));
    if (operation != nullptr) {
      const int work = operation->Execute(&server, &database);
      if (work < 0) result = SendOperationFailure(work, jobId, static_cast<uint32_t>(operation->OpCode()));
    }
  } else {
    // Step 6.
    comm_->FreeJob(reply);
    ret = result;
  }
  delete operation;
  return result;
}

// ---- Transaction blocks (0x1079)

int ZrClient::ReceiveTBChunk(ZrZarnComJob*& job, int& ret) {
  // The transfer writes raw blocks into the database's files: only on a
  // connection that opened its current database exclusively. The blocks
  // are written after the reply: a close of another worker waits for it.
  // The open mode is read with the entry, under the table's lock, under
  // which Change Open Mode writes it.
  uint16_t mode = 0;
  EntryUse use;
  use.Take(*this, [&] { mode = openMode_; });
  ZrBase* base = use.Base();
  if (base == nullptr || (mode & ZR_MODE_EXCL) == 0) return Refuse(job, kPermissionDenied, ret);
  // Step 1.
  uint32_t index = 0, block = 0, length = 0;
  MemFile data;
  int result = job->GetData(&index, kZrTypeDWord, 1);
  if (result == 0) result = job->GetData(&block, kZrTypeDWord, 1);
  if (result == 0) result = job->StealDataMf(data, length);
  comm_->FreeJob(job);
  if (smp_io* out = Trace(5)) {
    char line[96];
    std::snprintf(line, sizeof line, "i=%lu tb=%lu bytes=%lu", static_cast<unsigned long>(index),
                  static_cast<unsigned long>(block), static_cast<unsigned long>(length));
    *out << line;
  }
  // Step 2.
  if (result == 0 && comm_->GetTransferError() < 0) {
    result = comm_->GetTransferError();
    comm_->SetTransferError(0);
  }
  ret = result;
  const int sent = ReplyEmpty(result);
  // Step 3. One transfer at a time on the base: the next chunk is answered
  // while this one is written.
  if (sent != 0 || result < 0) return sent;
  MTXChecker guard("ZrClient::ReceiveTBChunk", 1, base);
  FileTransactionManager* files = base->InternalTransaction();
  ZrTransaction* transaction = base->GetDefaultTransaction();
  ZrTransactionResource* resource = transaction != nullptr ? transaction->GetResource(base) : nullptr;
  if (resource == nullptr) resource = base->CurrentTransactionResource();
  int outcome;
  if (files == nullptr || resource == nullptr) {
    outcome = ERR_ZR_ILLEGAL_CALL;
  } else {
    const int level = files->Begin(resource, 1, 0);
    outcome = level < 0 ? level : 0;
    if (outcome == 0) {
      const int32_t fileIndex = static_cast<int32_t>(index);
      if (fileIndex == -6) {
        base->DisableRecovery();
        outcome = files->ControlCompleteMarker(0);
      } else if (fileIndex == -2) {
        outcome = files->ControlCompleteMarker(1);
        base->EnableRecovery();
      } else {
        uint32_t available = length;
        const unsigned char* bytes = length > 0 ? data.GetPtr(0, &available) : nullptr;
        if (length > 0 && (bytes == nullptr || available < length)) {
          // A chunk spread over segments is written from one copy.
          std::vector<unsigned char> copy(length);
          data.Get(copy.data(), 0, static_cast<int32_t>(length));
          outcome = ChunkWriter()(files, index, block, copy.data(), length);
        } else {
          outcome = ChunkWriter()(files, index, block, bytes, length);
        }
      }
      if (outcome < 0) {
        files->Abort(resource, 1, 0);
      } else {
        const int committed = files->Commit(resource, 1, 0);
        outcome = committed < 0 ? committed : 0;
      }
    }
  }
  // Step 4.
  if (outcome < 0) comm_->SetTransferError(outcome);
  return 0;
}

namespace {
std::atomic<ZrClient::TBWriter> tbWriter{nullptr};
int DefaultTBWriter(FileTransactionManager* files, uint32_t index, uint32_t block, const void* bytes,
                    uint32_t length) {
  return files->WriteToTB(index, block, bytes, length);
}
}  // namespace

ZrClient::TBWriter ZrClient::ChunkWriter() {
  // The pointer is loaded once and then tested and returned from the local, so a concurrent
  // SetChunkWriter cannot turn it into null in between.
  TBWriter writer = tbWriter.load();
  return writer != nullptr ? writer : DefaultTBWriter;
}
void ZrClient::SetChunkWriter(TBWriter writer) { tbWriter = writer; }

// ---- Secure channel (0x1080 to 0x1082)

int ZrClient::StartSecureCommunication(ZrZarnComJob*& job, int& ret) {
  ZrEncryptionDesc description;
  int result = job->GetEncryptionDesc(description);
  // A module the client names other than by its module code was refused as
  // the description was read: the answer says so.
  const bool refused = result == ERR_ZR_COULD_NOT_LOAD_MODULE;
  if (refused) result = 0;
  ZrServerSecurity* security = nullptr;
  int made = refused ? ERR_ZR_COULD_NOT_LOAD_MODULE : result;
  if (result == 0 && !refused) {
    if (ZrConfig* config = ProcessConfig()) {
      ZrString module, type;
      ZrParameterSet* parameters = nullptr;
      unsigned short mandatory = 0, endAfterOpen = 0;
      const int found = GetEncryptionDesc(config, ZrString("servers"), ZrString("zrserver"), ZrString("securities"),
                                          ZrString("useSecurity"), ZR_ENCDESC_MODULE | ZR_ENCDESC_END_AFTER_OPEN,
                                          module, type, parameters, mandatory, endAfterOpen);
      if (found == 1) {
        const ZrEncryptionKey& key = description.GetKey();
        ZrEncryptionDesc replaced(module, type, key.GetBuffer(), key.GetLength(), nullptr);
        replaced.SetParameterSet(parameters);
        parameters = nullptr;
        replaced.SetFlags(endAfterOpen != 0 ? description.GetFlags() | 0x2 : description.GetFlags() & ~0x2u);
        description = replaced;
      }
      delete parameters;
    }
    made = 0;
    SecurityFactory factory = securityFactory.load();
    security = factory != nullptr
                   ? factory(description.GetModule(), description.GetType(), description.GetParameterSet(), made)
                   : ZrEncryptionFactory::CreateServerSecurity(description.GetModule(), description.GetType(),
                                                               description.GetParameterSet(), made);
    if (security != nullptr) {
      security->SetFlags(security->GetFlags() & ~1u);
      comm_->SetSecurity(security);
    }
  }
  comm_->FreeJob(job);
  if (result != 0) return result;
  ZrZarnComJob* reply = nullptr;
  result = comm_->NewJob(reply, nullptr, 0, 0);
  if (result == 0) {
    // The channel's shared secrets stay on the server.
    ZrEncryptionDesc answer(description);
    answer.SetParameterSet(ZrPublicChannelParameters(description.GetParameterSet()));
    result = reply->PutEncryptionDesc(&answer);
  }
  if (result != 0) {
    if (reply != nullptr) comm_->FreeJob(reply);
    return result;
  }
  ret = made;
  return comm_->SendReply(reply, static_cast<int16_t>(made));
}

int ZrClient::SetSecureSessionInfo(ZrZarnComJob*& job, int& ret) {
  ZrEncryptionKey key;
  int result = job->GetEncryptionKey(key);
  ZrSecurity* security = comm_->GetSecurity();
  if (result == 0) {
    // A server security keys the channel from the client's identification
    // (its handshake); another session object takes the bytes as its key.
    auto* server = dynamic_cast<ZrServerSecurity*>(security);
    // A key without a preceding StartSecureCommunication finds no security object and is answered
    // as out of context.
    result = security == nullptr  ? ZR_COMM_NOT_IN_CONTEXT
             : server != nullptr ? server->Handshake(&key)
                                 : security->SetKey(const_cast<void*>(key.GetBuffer()), key.GetLength());
  }
  comm_->FreeJob(job);
  ret = result;
  // The answer is sent before the flag is raised, so it still goes out under the old state. A
  // failed send or a negative result then removes the security altogether, and the client has to
  // start again.
  const int sent = ReplyEmpty(result);
  if (sent != 0 || result < 0) comm_->SetSecurity(nullptr);
  else if (security != nullptr) security->SetFlags(security->GetFlags() | 1u);
  return sent;
}

int ZrClient::EndSecureCommunication(ZrZarnComJob*& job, int& ret) {
  // Removed before the reply is sent, so the answer to this request already travels without the
  // security.
  comm_->SetSecurity(nullptr);
  comm_->FreeJob(job);
  ret = 0;
  return ReplyEmpty(0);
}
