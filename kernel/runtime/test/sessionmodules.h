// What the session tests' modules make, shared by the modules and the
// tests: a connection factory that records the protocol it was made for, a
// base connection that records its Connect arguments (the host
// "unreachable" fails with -2506) and the forms a remote base forwards to
// it, a cipher that works in place or into a
// buffer of its own, and identifier-server objects that tell which module
// entry made them.
#ifndef SESSIONMODULES_H
#define SESSIONMODULES_H

#include <cstring>
#include <map>
#include <functional>
#include <string>
#include <vector>

#include "zradmin.h"
#include "zrbase.h"
#include "zrbaseimpl.h"
#include "zrcomfac.h"
#include "zrencdesc.h"
#include "zrexcept.h"
#include "zridserver.h"
#include "zrparset.h"

struct ConnectArguments {
  std::string client;
  std::string host;
  std::string service;
  std::string protocol;
  int32_t timeOut = 0;
  uint16_t checkSums = 0;
};

inline std::string TextOf(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }

class RecordingConnection : public ZrBaseConnection {
 public:
  // Runs as the connection ends, as a connection's own threads end there.
  std::function<void()> onEnd;
  ~RecordingConnection() override {
    if (onEnd) onEnd();
  }
  int Connect(const ZrString& client, const ZrString& host, const ZrString& service, const ZrString& protocol,
              int32_t timeOut, uint16_t checkSums) override {
    arguments.client = TextOf(client);
    arguments.host = TextOf(host);
    arguments.service = TextOf(service);
    arguments.protocol = TextOf(protocol);
    arguments.timeOut = timeOut;
    arguments.checkSums = checkSums;
    return arguments.host == "unreachable" ? -2506 : 0;
  }
  // The forms a remote base forwards: each call is noted as a line of
  // `calls`; a module named "refused" refuses the secure channel.
  int StartSecureCommunication(const ZrString& module, const ZrString& type, const ZrParameterSet*) override {
    calls += "start " + TextOf(module) + "/" + TextOf(type) + ";";
    if (TextOf(module) == "refused") return -2640;
    secure = 1;
    return 0;
  }
  int EndSecureCommunication() override {
    calls += "end;";
    secure = 0;
    return 0;
  }
  int IsSecure() override { return secure; }
  int ExternalBackup(const ZrString& name, const ZrString& directory, const ZrString& file,
                     unsigned short mode) override {
    calls += "backup '" + TextOf(name) + "' " + TextOf(directory) + " " + TextOf(file) + " " + std::to_string(mode) +
             ";";
    return mode == 2 ? 1 : 0;
  }
  int ForceNoRecovery(const ZrString& name) override {
    calls += "no-recovery " + TextOf(name) + Described() + ";";
    return 0;
  }
  int ForceDisableReplication(const ZrString& name) override {
    calls += "no-replication " + TextOf(name) + Described() + ";";
    return 0;
  }
  // The lock-file requests by physical name and dictionary flag.
  int GetLFInfo(const ZrString& physicalName, unsigned short dictionary, ZrLockFileInfo&) override {
    calls += "lockfile " + TextOf(physicalName) + " " + std::to_string(dictionary) + Described() + ";";
    return 0;
  }
  int RemoveLF(const ZrString& physicalName, unsigned short dictionary) override {
    calls += "remove " + TextOf(physicalName) + " " + std::to_string(dictionary) + Described() + ";";
    return 0;
  }
  // The maintenance requests by database name.
  int ReorgDatabase(const ZrString& name, const ZrParameterSet*) override { return Note("reorg", name); }
  int ReIndexDatabase(const ZrString& name, const ZrParameterSet*) override { return Note("reindex", name); }
  int UpdateDatabase(const ZrString& name, const ZrParameterSet*) override { return Note("update", name); }
  int ConvertDatabase(const ZrString& name, const ZrParameterSet*) override { return Note("convert", name); }
  int RecoverDatabase(const ZrString& name, const ZrParameterSet*) override { return Note("recover", name); }
  int DefragmentDatabase(const ZrString& name, const ZrParameterSet*) override { return Note("defragment", name); }
  int DeleteDatabase(const ZrString& name, const ZrParameterSet*) override { return Note("delete", name); }
  int RestoreBackup(const ZrString& name, ZrRestoreDesc*) override { return Note("restore", name); }
  int CopyDatabase(const ZrString& name, const ZrString& target, const ZrParameterSet*) override {
    calls += "copy " + TextOf(name) + ">" + TextOf(target) + Described() + ";";
    return 0;
  }
  int Note(const char* request, const ZrString& name) {
    calls += std::string(request) + " " + TextOf(name) + Described() + ";";
    return 0;
  }
  // The type of the encryption description the base holds as a request
  // would carry it, " [type]"; nothing without one.
  std::string Described() const {
    ZrBaseImpl* impl = base != nullptr ? base->GetBaseImpl() : nullptr;
    ZrEncryptionDesc* held = impl != nullptr ? impl->GetEncryptionDesc() : nullptr;
    return held != nullptr ? " [" + TextOf(held->GetType()) + "]" : "";
  }
  ZrBase* base = nullptr;
  // A version-all request: noted with the login it carries (the login
  // form of "secret" shown as "crypt(secret)"); only the user "alice" with
  // that form is let in (-2309 otherwise).
  int VersAllDatabase(const ZrString& name, const ZrParameterSet* parameters) override {
    const ZrString* user = nullptr;
    const ZrString* password = nullptr;
    auto* given = const_cast<ZrParameterSet*>(parameters);
    if (given != nullptr) {
      given->Find(ZrString("userName"), user);
      given->Find(ZrString("passWord"), password);
    }
    ZrString secret("secret");
    const std::string form = TextOf(ZrAdmin::Crypt(secret));
    const std::string sent = password != nullptr ? TextOf(*password) : "-";
    calls += "versall " + TextOf(name) + " " + (user != nullptr ? TextOf(*user) : "-") + "/" +
             (sent == form ? "crypt(secret)" : sent) + Described() + ";";
    return user != nullptr && TextOf(*user) == "alice" && sent == form ? 0 : -2309;
  }
  ConnectArguments arguments;
  std::string calls;
  int secure = 0;
};

class RecordingExcept : public ZrLocalExcept {
 public:
  explicit RecordingExcept(ZrBase* base) : ZrLocalExcept(base) {}
};

class RecordingFactory : public ZrConnectionFactory {
 public:
  explicit RecordingFactory(const ZrString& madeFor) : protocol(TextOf(madeFor)) {}
  ZrBaseConnection* MakeConnection(ZrBase* base) override {
    auto* connection = new RecordingConnection;
    connection->base = base;
    return connection;
  }
  ZrExcept* MakeExcept(ZrBase* base) override { return new RecordingExcept(base); }
  void GetProtocolName(ZrString& name) override { name = "TESTPROTOCOL"; }
  std::string protocol;  // the text the entry was called with
};

// XOR with 0x5A. In place it changes the input's bytes; otherwise it
// returns a buffer of its own with one reserve byte in use, a marker 0xEE.
class TestCipher : public ZrEncryption {
 public:
  explicit TestCipher(bool inPlace, const char* madeBy = "") : madeBy(madeBy) {
    if (inPlace) flags_ = ZR_ENCRYPTION_IN_PLACE;
  }
  int Release(ZrEncryptionBufferInterface* buffer) override {
    if (buffer == nullptr) {
      delete this;
      return 0;
    }
    ++releases;
    delete buffer;
    return 0;
  }
  int SetKey(ZrEncryptionKeyInterface* key) override {
    if (key == nullptr || key->GetLength() == 0 || key->GetBuffer() == nullptr) return -2633;
    keyLength = key->GetLength();
    return 0;
  }
  int Encrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t) override {
    return Transform(input, output);
  }
  int Decrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t) override {
    return Transform(input, output);
  }
  int failWith = 0;
  int releases = 0;
  uint32_t keyLength = 0;
  std::string madeBy;

 private:
  int Transform(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output) {
    if (failWith != 0) return failWith;
    auto* in = static_cast<ZrEncryptionBuffer*>(input);
    auto* bytes = static_cast<unsigned char*>(in->GetBuf());
    uint32_t length = static_cast<uint32_t>(static_cast<unsigned char*>(in->GetReserveBuf()) - bytes) +
                      in->GetReserveLen();
    if (flags_ & ZR_ENCRYPTION_IN_PLACE) {
      for (uint32_t i = 0; i < length; ++i) bytes[i] ^= 0x5A;
      output = in;
      return 0;
    }
    auto* made = new ZrEncryptionBuffer(nullptr, length, 1, ZrRawBufferCopy);
    made->EnsureReserve(1);
    auto* out = static_cast<unsigned char*>(made->GetBuf());
    for (uint32_t i = 0; i < length; ++i) out[i] = bytes[i] ^ 0x5A;
    out[length] = 0xEE;
    made->SetReserveLen(1);
    output = made;
    return 0;
  }
};

// An in-place cipher whose bytes depend on its key: each byte is XORed
// with the key's bytes in turn, so that two keys give different files.
class KeyedCipher : public ZrEncryption {
 public:
  KeyedCipher() { flags_ = ZR_ENCRYPTION_IN_PLACE; }
  int Release(ZrEncryptionBufferInterface* buffer) override {
    if (buffer == nullptr) delete this;
    return 0;
  }
  int SetKey(ZrEncryptionKeyInterface* key) override {
    if (key == nullptr || key->GetLength() == 0 || key->GetBuffer() == nullptr) return -2633;
    auto* bytes = static_cast<const unsigned char*>(key->GetBuffer());
    key_.assign(bytes, bytes + key->GetLength());
    return 0;
  }
  int Encrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t) override {
    return Transform(input, output);
  }
  int Decrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t) override {
    return Transform(input, output);
  }

 private:
  int Transform(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output) {
    auto* in = static_cast<ZrEncryptionBuffer*>(input);
    auto* bytes = static_cast<unsigned char*>(in->GetBuf());
    uint32_t length = static_cast<uint32_t>(static_cast<unsigned char*>(in->GetReserveBuf()) - bytes) +
                      in->GetReserveLen();
    for (uint32_t i = 0; i < length && !key_.empty(); ++i) bytes[i] ^= key_[i % key_.size()];
    output = in;
    return 0;
  }
  std::vector<unsigned char> key_;
};

// A parameter set that counts the sets alive (in the library that made it).
class CountedParameters : public ZrParameterSet {
 public:
  CountedParameters() { ++Alive(); }
  ~CountedParameters() override { --Alive(); }
  static int& Alive() {
    static int alive = 0;
    return alive;
  }
};

// With `withParameters` its description holds a new set of one parameter,
// the caller's as a description manager's sets are.
class TestDescManager : public ZrEncryptionDescManager {
 public:
  explicit TestDescManager(bool withParameters = false) : withParameters_(withParameters) {}
  int Release(ZrEncryptionDescManager* manager) override {
    delete (manager != nullptr ? manager : this);
    return 0;
  }
  int GetDesc(ZrString& module, ZrString& type, void*& key, uint32_t& length, ZrParameterSet*& parameters) override {
    module = "";
    type = "XOR";
    key = nullptr;
    length = 0;
    parameters = nullptr;
    if (withParameters_) {
      parameters = new CountedParameters;
      parameters->Append(ZrString("dummy"), ZrString("1"), 0);
    }
    return 0;
  }
  int FreeKey(void*, uint32_t) override { return 0; }

 private:
  bool withParameters_;
};

class TestClientSecurity : public ZrClientSecurity {
 public:
  int Release(ZrSecurity* security) override {
    delete (security != nullptr ? security : this);
    return 0;
  }
  int StartSecureSession(const ZrString&, void*) override { return 0; }
};

class TestServerSecurity : public ZrServerSecurity {
 public:
  int Release(ZrSecurity* security) override {
    delete (security != nullptr ? security : this);
    return 0;
  }
  int StartSecureSession(const ZrString&, void*) override { return 0; }
};

// The registry's session: the counters it is given, the revision counted
// up at the first use, class numbers above every number the registry
// knows (at least 100), versions one above the current one.
class TestIdSession : public ZrIdServerSessionInterface {
 public:
  explicit TestIdSession(const ZrString& registry) : address(TextOf(registry)) {}
  int Release(ZrIdServerSessionInterface* session) override {
    delete (session != nullptr ? session : this);
    return 0;
  }
  int Test() override { return 7; }
  int SetCounters(uint32_t c1, uint32_t c2, uint32_t c3) override {
    c1_ = c1;
    c2_ = c2;
    c3_ = c3;
    return 0;
  }
  int NewClassId(ZrClassId& id) override;
  int NextClassId(const ZrClassId& current, ZrClassId& next) override {
    Use();
    next = ZrClassId(current.number, static_cast<uint16_t>(current.version + 1));
    return 0;
  }
  int GetTimeStamp(ZrDateTime& time) override {
    Use();
    time = time_;
    return 0;
  }
  int GetCounters(uint32_t kind, uint32_t& c1, uint32_t& c2, uint32_t& c3) override {
    Use();
    if ((kind & ZR_IDKIND_C2) != 0) ++c2_;
    if ((kind & ZR_IDKIND_C3) != 0) ++c3_;
    c1 = c1_;
    c2 = c2_;
    c3 = c3_;
    return 0;
  }
  int Operation9() override { return 0; }
  int Operation10() override { return 0; }
  int Operation11() override { return 0; }
  std::string address;

 private:
  void Use() {
    if (used_) return;
    used_ = true;
    ++c1_;
    time_.Now();
  }
  bool used_ = false;
  uint32_t c1_ = 0, c2_ = 0, c3_ = 0;
  ZrDateTime time_;
};

// A registry that keeps its ids unique in memory: each first registration
// gets the next "dict-<n>", a class number keeps the name it was first
// registered with (another name: -7019), and what is registered counts
// only once committed.
class TestIdAdmin : public ZrIdServerAdminInterface {
 public:
  explicit TestIdAdmin(const ZrString& registry) : address(TextOf(registry)) {}
  int Release(ZrIdServerAdminInterface* admin) override {
    delete (admin != nullptr ? admin : this);
    return 0;
  }
  int RegisterDictionary(const ZrString&, const ZrDictVersInfo&, unsigned short, unsigned short, unsigned short,
                         ZrString& id) override {
    if (TextOf(id).empty()) id = ("dict-" + std::to_string(++Registry().dictionaries)).c_str();
    return 0;
  }
  int RegisterClass(const ZrString& name, const ZrClassId& id) override {
    auto known = Registry().classes.find(id.number);
    if (known != Registry().classes.end() && known->second != TextOf(name)) return -7019;
    pending[id.number] = TextOf(name);
    return 0;
  }
  int RegisterRevision(const ZrDateTime&, unsigned short revision, uint32_t, uint32_t, unsigned short,
                       unsigned short) override {
    ++revisions;
    (void)revision;
    return 0;
  }
  int Commit() override {
    for (const auto& entry : pending) Registry().classes[entry.first] = entry.second;
    pending.clear();
    return 0;
  }
  int Abort() override {
    pending.clear();
    return 0;
  }
  int Operation8() override { return 0; }
  int Operation9() override { return 0; }

  struct Kept {
    int dictionaries = 0;
    std::map<uint16_t, std::string> classes;
    uint16_t highest = 0;  // the last class number a session handed out
  };
  static Kept& Registry() {
    static Kept kept;
    return kept;
  }
  std::string address;
  std::map<uint16_t, std::string> pending;
  int revisions = 0;
};

inline int TestIdSession::NewClassId(ZrClassId& id) {
  Use();
  if (id.number != 0) return 0;
  TestIdAdmin::Kept& kept = TestIdAdmin::Registry();
  uint16_t number = kept.highest > 99 ? kept.highest : 99;
  if (!kept.classes.empty() && kept.classes.rbegin()->first > number) number = kept.classes.rbegin()->first;
  kept.highest = static_cast<uint16_t>(number + 1);
  id = ZrClassId(kept.highest, 0);
  return 0;
}

#endif
