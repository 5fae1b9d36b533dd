// The security support layer over OpenSSL: the account file, the handle
// table and the three messages of the exchange.
//   client first token:  'N', the user name
//   server answer:       'C', iteration count (4 bytes, little-endian), 16
//                        salt bytes, 32 random challenge bytes
//   client last token:   'A', HMAC-SHA256 of the challenge under the PBKDF2
//                        key (32 bytes), the user name
// A name without account gets a fresh random salt, so that the refusal
// comes with the last message like any wrong password.
#include "zrsecport.h"

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "zrcommserver.h"
#include "zrpwhash.h"

namespace {

const size_t kSalt = 16;
const size_t kKey = 32;
const size_t kChallenge = 32;
// The parts add up to 1 + 4 + 16 + 32 = 53 bytes. The client accepts the server's answer only at
// exactly this length, so both sides have to change the layout together.
const size_t kChallengeToken = 1 + 4 + kSalt + kChallenge;
// 512 - 1 - 32 = 479 bytes: the longest name that still fits the last client token, which carries
// the MAC as well. Acquire and Accept both enforce it.
const size_t kMaxName = ZR_SEC_MAX_TOKEN - 1 - kKey;

int failLoad = 0;

// Salt and key have no initial value, so they mean something only after FindAccount has returned
// true. For an unknown name Accept fills in the iteration count and salt itself.
struct Account {
  unsigned iterations = 0;
  unsigned char salt[kSalt];
  unsigned char key[kKey];
};

// The account of `name` in the file that ZRAUTHFILE names; false without
// the variable, for a file that is not a regular 0600 file of this
// process's user, or without a line of the name.
bool FindAccount(const std::string& name, Account& account) {
  const char* path = std::getenv("ZRAUTHFILE");
  if (path == nullptr || *path == '\0' || name.empty()) return false;
  struct stat info;
  // The mask 07777 takes in the set-id and sticky bits, so 04600 fails just as 0640 does. stat
  // follows symbolic links, so the rule applies to the file a link leads to.
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & 07777) != 0600 ||
      info.st_uid != geteuid())
    return false;
  std::ifstream file(path);
  std::string line;
  bool found = false;
  while (!found && std::getline(file, line)) {
    const size_t gap = line.find_first_of(" \t");
    // The part before the first blank must equal the whole name: "ann" does not match a line for
    // "anna". A line that starts with a blank has an empty name and matches nobody.
    if (gap == std::string::npos || line.compare(0, gap, name) != 0 || gap != name.size()) continue;
    const size_t start = line.find_first_not_of(" \t", gap);
    if (start == std::string::npos) continue;
    // Carriage returns and spaces at the end are cut off before parsing, so a file with CRLF line
    // ends works too.
    std::string stored = line.substr(start);
    while (!stored.empty() && (stored.back() == '\r' || stored.back() == ' ')) stored.pop_back();
    // A line of the right name that does not parse leaves `found` false, so the search goes on and
    // a later line of the same name can still count.
    found = ZrPasswordStore::Parse(stored, account.iterations, account.salt, account.key) == 0;
    // OPENSSL_cleanse is used because the compiler may drop a plain memset on memory that is about
    // to be released.
    OPENSSL_cleanse(&stored[0], stored.size());
  }
  OPENSSL_cleanse(&line[0], line.size());
  return found;
}

// An outbound credential holds either a password or a stored key, told apart by `haveKey`; an
// inbound one holds only its use. The destructor wipes both secrets, so deleting the object is
// enough on each path.
struct Credential {
  uint32_t use = 0;
  std::string user;
  std::string password;  // outbound with an explicit identity
  bool haveKey = false;  // outbound for the process's user: its stored key
  Account own;
  ~Credential() {
    OPENSSL_cleanse(&password[0], password.size());
    OPENSSL_cleanse(&own, sizeof own);
  }
};

// The state of one conversation, on either side. It names its credential by handle number and not
// by pointer, which lets FreeCredential find the contexts that belong to it.
struct Context {
  uint32_t credential = 0;
  // Both sides step from 0 to 1 to 2. The server goes to 2 when it begins to check the last token,
  // although it sends nothing then.
  int phase = 0;  // messages this side has produced
  std::string user;
  bool known = false;
  Account account;
  unsigned char challenge[kChallenge];
  ~Context() {
    OPENSSL_cleanse(&account, sizeof account);
    OPENSSL_cleanse(challenge, sizeof challenge);
  }
};

// The table of issued handles and the connection each belongs to.
struct Table {
  // Guards the counter, both maps and the objects they point to. The context calls hold it from
  // lookup to return, so no other thread can delete an object while it is in use.
  std::mutex lock;
  uint32_t next = 1;
  std::map<uint32_t, std::pair<const void*, Credential*>> credentials;
  std::map<uint32_t, std::pair<const void*, Context*>> contexts;
  // Conversations that were abandoned half-way end with the process.
  ~Table() {
    for (auto& entry : contexts) delete entry.second.second;
    for (auto& entry : credentials) delete entry.second.second;
  }
};

Table& Handles() {
  static Table table;
  return table;
}

const void* Connection() { return ZrGetCurrentProcess(); }

// Frees the credentials of a connection that `match` accepts, with their
// contexts; the table's lock is held.
template <typename Match>
void FreeCredentials(Table& table, const void* connection, Match match) {
  for (auto it = table.credentials.begin(); it != table.credentials.end();) {
    if (it->second.first != connection || !match(*it->second.second)) {
      ++it;
      continue;
    }
    const uint32_t number = it->first;
    for (auto at = table.contexts.begin(); at != table.contexts.end();) {
      if (at->second.second->credential == number) {
        delete at->second.second;
        at = table.contexts.erase(at);
      } else {
        ++at;
      }
    }
    delete it->second.second;
    it = table.credentials.erase(it);
  }
}

// The caller holds the table's lock. After 0xffffffff the counter goes on with 1, so the number 0
// of a default ZrSecHandle is not issued.
uint32_t Issue(Table& table) {
  uint32_t number = table.next++;
  if (table.next == 0) table.next = 1;
  return number;
}

// Gives null for a null handle, a nonzero `high`, an unknown number and a number issued to another
// connection; callers answer all of these with the same status. The caller holds the lock.
Credential* FindCredential(Table& table, const ZrSecHandle* handle) {
  if (handle == nullptr || handle->high != 0) return nullptr;
  auto it = table.credentials.find(handle->low);
  return it != table.credentials.end() && it->second.first == Connection() ? it->second.second : nullptr;
}

Context* FindContext(Table& table, const ZrSecHandle* handle) {
  if (handle == nullptr || handle->high != 0) return nullptr;
  auto it = table.contexts.find(handle->low);
  return it != table.contexts.end() && it->second.first == Connection() ? it->second.second : nullptr;
}

void Put32(unsigned char* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Each byte is widened to 32 bits before the shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit.
uint32_t Get32(const unsigned char* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
         static_cast<uint32_t>(in[3]) << 24;
}

// Writes its 32 bytes straight to `out`, so the caller must have checked the room. Initialize
// passes a place inside the output token.
bool Mac(const unsigned char key[kKey], const unsigned char* challenge, unsigned char out[kKey]) {
  unsigned int length = 0;
  return HMAC(EVP_sha256(), key, static_cast<int>(kKey), challenge, kChallenge, out, &length) != nullptr &&
         length == kKey;
}

int32_t QueryPackage(const char* package, ZrSecPackageInfo** info) {
  if (info == nullptr) return ZR_SEC_E_NOT_SUPPORTED;
  *info = nullptr;
  if (package == nullptr || std::strcmp(package, "NTLM") != 0) return ZR_SEC_E_PACKAGE_UNKNOWN;
  *info = new ZrSecPackageInfo{ZR_SEC_MAX_TOKEN, "NTLM"};
  return ZR_SEC_OK;
}

// The pointer must come from QueryPackage, because the cast to ZrSecPackageInfo decides what is
// deleted. Null does nothing.
int32_t FreeBuffer(void* buffer) {
  delete static_cast<ZrSecPackageInfo*>(buffer);
  return ZR_SEC_OK;
}

int32_t Acquire(const char*, const char* package, uint32_t use, const ZrSecIdentity* identity,
                ZrSecHandle* handle) {
  if (handle == nullptr || package == nullptr || std::strcmp(package, "NTLM") != 0) return ZR_SEC_E_PACKAGE_UNKNOWN;
  auto* credential = new Credential;
  credential->use = use;
  if (use == ZR_SEC_OUTBOUND) {
    if (identity != nullptr && identity->user != nullptr) {
      credential->user = identity->user;
      credential->password = identity->password != nullptr ? identity->password : "";
    } else {
      // The process's user proves itself by the stored key of its line.
      struct passwd* entry = getpwuid(geteuid());
      if (entry != nullptr) credential->user = entry->pw_name;
      credential->haveKey = FindAccount(credential->user, credential->own);
      if (!credential->haveKey) {
        delete credential;
        return ZR_SEC_E_NO_CREDENTIALS;
      }
    }
    if (credential->user.empty() || credential->user.size() > kMaxName) {
      delete credential;
      return ZR_SEC_E_NO_CREDENTIALS;
    }
  }
  Table& table = Handles();
  std::lock_guard<std::mutex> guard(table.lock);
  // A connection's server side runs one conversation at a time: a new one
  // ends the handles of one it left unfinished, so that only the handles
  // of its latest step continue and a client cannot pile up abandoned ones.
  if (use == ZR_SEC_INBOUND)
    FreeCredentials(table, Connection(), [](const Credential& held) { return held.use == ZR_SEC_INBOUND; });
  handle->low = Issue(table);
  handle->high = 0;
  table.credentials[handle->low] = {Connection(), credential};
  return ZR_SEC_OK;
}

// A context for a new conversation, or the existing one; null for a
// foreign handle.
Context* ContextFor(Table& table, uint32_t credential, ZrSecHandle* context, ZrSecHandle* newContext) {
  if (context != nullptr) {
    Context* held = FindContext(table, context);
    if (held == nullptr || held->credential != credential) return nullptr;
    if (newContext != nullptr) *newContext = *context;
    return held;
  }
  // The new context stays in the table even if the calling step fails afterwards. It ends with
  // DeleteContext, with its credential or with the table.
  auto* fresh = new Context;
  fresh->credential = credential;
  ZrSecHandle issued;
  issued.low = Issue(table);
  table.contexts[issued.low] = {Connection(), fresh};
  if (newContext != nullptr) *newContext = issued;
  return fresh;
}

// Called twice: first without a context, to name the user, then with the server's answer, to prove
// the key. `input` is looked at only in the second call.
int32_t Initialize(ZrSecHandle* credentialHandle, ZrSecHandle* contextHandle, const char*, uint32_t, uint32_t,
                   const ZrSecBuffer* input, ZrSecHandle* newContext, ZrSecBuffer* output) {
  Table& table = Handles();
  std::lock_guard<std::mutex> guard(table.lock);
  Credential* credential = FindCredential(table, credentialHandle);
  if (credential == nullptr || credential->use != ZR_SEC_OUTBOUND) return ZR_SEC_E_INVALID_HANDLE;
  if (output == nullptr || output->data == nullptr) return ZR_SEC_E_INVALID_TOKEN;
  Context* context = ContextFor(table, credentialHandle->low, contextHandle, newContext);
  if (context == nullptr) return ZR_SEC_E_INVALID_HANDLE;
  if (context->phase == 0) {
    // `length` is read as the capacity here and then overwritten with the token's size: the name
    // "anna" needs 5 bytes.
    if (output->length < 1 + credential->user.size()) return ZR_SEC_E_INVALID_TOKEN;
    output->data[0] = 'N';
    std::memcpy(output->data + 1, credential->user.data(), credential->user.size());
    output->length = static_cast<uint32_t>(1 + credential->user.size());
    context->phase = 1;
    return ZR_SEC_CONTINUE_NEEDED;
  }
  if (context->phase != 1 || input == nullptr || input->data == nullptr || input->length != kChallengeToken ||
      input->data[0] != 'C')
    return ZR_SEC_E_INVALID_TOKEN;
  const unsigned iterations = Get32(input->data + 1);
  // The count comes from the peer and decides how long the key derivation runs, so it is bounded
  // before use.
  if (iterations == 0 || iterations > ZrPasswordStore::kMaxIterations) return ZR_SEC_E_INVALID_TOKEN;
  const unsigned char* salt = input->data + 5;
  const unsigned char* challenge = salt + kSalt;
  if (output->length < 1 + kKey + credential->user.size()) return ZR_SEC_E_INVALID_TOKEN;
  unsigned char key[kKey];
  // A stored key is used as it is; the salt and count just received do not enter into it. The
  // proof therefore fits only if the server's account holds the same key.
  if (credential->haveKey) {
    std::memcpy(key, credential->own.key, kKey);
  } else if (PKCS5_PBKDF2_HMAC(credential->password.data(), static_cast<int>(credential->password.size()), salt,
                               static_cast<int>(kSalt), static_cast<int>(iterations), EVP_sha256(),
                               static_cast<int>(kKey), key) != 1) {
    return ZR_SEC_E_NO_MEMORY;
  }
  const bool made = Mac(key, challenge, output->data + 1);
  OPENSSL_cleanse(key, sizeof key);
  if (!made) return ZR_SEC_E_NO_MEMORY;
  output->data[0] = 'A';
  std::memcpy(output->data + 1 + kKey, credential->user.data(), credential->user.size());
  output->length = static_cast<uint32_t>(1 + kKey + credential->user.size());
  context->phase = 2;
  return ZR_SEC_OK;
}

int32_t Accept(ZrSecHandle* credentialHandle, ZrSecHandle* contextHandle, const ZrSecBuffer* input, uint32_t,
               uint32_t, ZrSecHandle* newContext, ZrSecBuffer* output) {
  Table& table = Handles();
  std::lock_guard<std::mutex> guard(table.lock);
  Credential* credential = FindCredential(table, credentialHandle);
  if (credential == nullptr || credential->use != ZR_SEC_INBOUND) return ZR_SEC_E_INVALID_HANDLE;
  if (input == nullptr || input->data == nullptr || input->length == 0 || output == nullptr ||
      output->data == nullptr)
    return ZR_SEC_E_INVALID_TOKEN;
  Context* context = ContextFor(table, credentialHandle->low, contextHandle, newContext);
  if (context == nullptr) return ZR_SEC_E_INVALID_HANDLE;
  if (context->phase == 0) {
    if (input->data[0] != 'N' || input->length < 2 || input->length - 1 > kMaxName ||
        output->length < kChallengeToken)
      return ZR_SEC_E_INVALID_TOKEN;
    context->user.assign(reinterpret_cast<const char*>(input->data + 1), input->length - 1);
    context->known = FindAccount(context->user, context->account);
    if (!context->known) {
      context->account.iterations = ZrPasswordStore::kIterations;
      if (RAND_bytes(context->account.salt, static_cast<int>(kSalt)) != 1) return ZR_SEC_E_NO_MEMORY;
    }
    // Each conversation draws its own challenge, so the last token of one does not fit another.
    if (RAND_bytes(context->challenge, static_cast<int>(kChallenge)) != 1) return ZR_SEC_E_NO_MEMORY;
    output->data[0] = 'C';
    Put32(output->data + 1, context->account.iterations);
    std::memcpy(output->data + 5, context->account.salt, kSalt);
    std::memcpy(output->data + 5 + kSalt, context->challenge, kChallenge);
    output->length = static_cast<uint32_t>(kChallengeToken);
    context->phase = 1;
    return ZR_SEC_CONTINUE_NEEDED;
  }
  if (context->phase != 1 || input->data[0] != 'A' || input->length < 1 + kKey) return ZR_SEC_E_INVALID_TOKEN;
  // Set before the proof is checked, so a context allows one attempt; after a refusal the client
  // has to start over with a new challenge.
  context->phase = 2;
  const std::string user(reinterpret_cast<const char*>(input->data + 1 + kKey), input->length - 1 - kKey);
  unsigned char expected[kKey];
  if (!Mac(context->account.key, context->challenge, expected)) return ZR_SEC_E_NO_MEMORY;
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so the timing does not tell how
  // much of the proof was right.
  const bool same = CRYPTO_memcmp(expected, input->data + 1, kKey) == 0;
  OPENSSL_cleanse(expected, sizeof expected);
  // Unknown name, changed name and wrong proof share one status, and all are judged only after the
  // MAC has been computed.
  if (!context->known || user != context->user || !same) return ZR_SEC_E_LOGON_DENIED;
  output->length = 0;
  return ZR_SEC_OK;
}

// The exchange has no token left to complete. Success says only that the handle names a context of
// this connection, not that the logon went through.
int32_t Complete(ZrSecHandle* context, ZrSecBuffer*) {
  Table& table = Handles();
  std::lock_guard<std::mutex> guard(table.lock);
  return FindContext(table, context) != nullptr ? ZR_SEC_OK : ZR_SEC_E_INVALID_HANDLE;
}

int32_t DeleteContext(ZrSecHandle* handle) {
  Table& table = Handles();
  std::lock_guard<std::mutex> guard(table.lock);
  Context* context = FindContext(table, handle);
  if (context == nullptr) return ZR_SEC_E_INVALID_HANDLE;
  table.contexts.erase(handle->low);
  delete context;
  return ZR_SEC_OK;
}

int32_t FreeCredential(ZrSecHandle* handle) {
  Table& table = Handles();
  std::lock_guard<std::mutex> guard(table.lock);
  Credential* credential = FindCredential(table, handle);
  if (credential == nullptr) return ZR_SEC_E_INVALID_HANDLE;
  // Contexts of an abandoned conversation go with their credential.
  FreeCredentials(table, Connection(), [credential](const Credential& held) { return &held == credential; });
  return ZR_SEC_OK;
}

// The order follows the fields of ZrSecurityFunctionTable. DeleteContext and FreeCredential have
// the same type, so the compiler would not notice if they were swapped.
ZrSecurityFunctionTable functions = {QueryPackage, FreeBuffer, Acquire,       Initialize,
                                     Accept,       Complete,   DeleteContext, FreeCredential};

}  // namespace

void ZrSecPortEndConnection(const void* connection) {
  Table& table = Handles();
  std::lock_guard<std::mutex> guard(table.lock);
  FreeCredentials(table, connection, [](const Credential&) { return true; });
}

ZrSecurityFunctionTable* ZrInitSecurityInterface() { return failLoad != 0 ? nullptr : &functions; }

void ZrSecPortFailLoad(int fail) { failLoad = fail; }
