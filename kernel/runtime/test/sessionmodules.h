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
#include <string>
#include <vector>

#include "zrcomfac.h"
#include "zrencdesc.h"
#include "zrexcept.h"
#include "zridserver.h"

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
    calls += "no-recovery " + TextOf(name) + ";";
    return 0;
  }
  int ForceDisableReplication(const ZrString& name) override {
    calls += "no-replication " + TextOf(name) + ";";
    return 0;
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
  ZrBaseConnection* MakeConnection(ZrBase*) override { return new RecordingConnection; }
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

class TestDescManager : public ZrEncryptionDescManager {
 public:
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
    return 0;
  }
  int FreeKey(void*, uint32_t) override { return 0; }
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

class TestIdSession : public ZrIdServerSessionInterface {
 public:
  explicit TestIdSession(const ZrString& registry) : address(TextOf(registry)) {}
  int Release(ZrIdServerSessionInterface* session) override {
    delete (session != nullptr ? session : this);
    return 0;
  }
  int Test() override { return 7; }
  int SetCounters(uint32_t, uint32_t, uint32_t) override { return 0; }
  int NewClassId(ZrClassId&) override { return 0; }
  int NextClassId(const ZrClassId&, ZrClassId&) override { return 0; }
  int GetTimeStamp(ZrDateTime&) override { return 0; }
  int GetCounters(uint32_t, uint32_t&, uint32_t&, uint32_t&) override { return 0; }
  int Operation9() override { return 0; }
  int Operation10() override { return 0; }
  int Operation11() override { return 0; }
  std::string address;
};

class TestIdAdmin : public ZrIdServerAdminInterface {
 public:
  explicit TestIdAdmin(const ZrString& registry) : address(TextOf(registry)) {}
  int Release(ZrIdServerAdminInterface* admin) override {
    delete (admin != nullptr ? admin : this);
    return 0;
  }
  int RegisterDictionary(const ZrString&, ZrString&) override { return 0; }
  int RenameDictionary(const ZrString&, const ZrString&) override { return 0; }
  int UnregisterDictionary(const ZrString&) override { return 0; }
  int GetDictionaryId(const ZrString&, ZrString&) override { return 0; }
  int GetAddress(ZrString& text) override {
    text = address.c_str();
    return 0;
  }
  int Test() override { return 0; }
  int Operation9() override { return 0; }
  std::string address;
};

#endif
