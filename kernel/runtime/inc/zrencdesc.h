// Encryption of records and channels as the kernel sees it: the key, the
// description of an encryption (module, type, key, parameters, a chain of
// further descriptions), the pair of ciphers of a re-encryption, the table
// of session information, the description manager and the two ends of a
// secure channel, the reading of descriptions from the configuration and
// the factory that asks the encryption module for objects. The ciphers
// themselves live in modules; whatever a module makes it frees again.
#ifndef ZRENCDESC_H
#define ZRENCDESC_H

#include <cstdint>
#include <vector>

#include "zrencbuffer.h"
#include "zrencrypt.h"
#include "zrhash.h"
#include "zrrawbuffer.h"
#include "zrstring.h"

class ZrConfig;
class ZrParameterSet;

class ZrEncryptionKeyInterface {
 public:
  virtual ~ZrEncryptionKeyInterface();
  virtual ZrEncryptionKeyInterface* Clone() const = 0;
  virtual const void* GetBuffer() const = 0;
  virtual uint32_t GetLength() const = 0;
  // Copies the bytes into the key: 0, or the buffer's error.
  virtual int Set(const void* data, uint32_t length) = 0;
};

// Key bytes are wiped before their storage is freed.
class ZrEncryptionKey : public ZrEncryptionKeyInterface {
 public:
  ZrEncryptionKey();
  ZrEncryptionKey(const void* data, uint32_t length);
  ZrEncryptionKey(const ZrEncryptionKey& other);
  ZrEncryptionKey& operator=(const ZrEncryptionKey& other);
  ~ZrEncryptionKey() override;

  ZrEncryptionKeyInterface* Clone() const override;
  const void* GetBuffer() const override;
  uint32_t GetLength() const override;
  int Set(const void* data, uint32_t length) override;

  // The common prefix bytewise, then the lengths (shorter first); 0 when
  // equal.
  int Compare(const ZrEncryptionKey& other) const;

  uint32_t& GetKeyLenRef() { return keyLength_; }
  ZrRawBuffer& GetRawBufferRef() { return raw_; }

 private:
  uint32_t keyLength_ = 0;
  ZrRawBuffer raw_;
};

// Two ciphers acting as one (either may be absent): the property bits say
// which applies. Buffers a member made are released through that member.
class ZrEncryptionPair : public ZrEncryption {
 public:
  static const int32_t kPairFlag = static_cast<int32_t>(0x80000000u);

  ZrEncryptionPair(ZrEncryption* first, ZrEncryption* second);
  ~ZrEncryptionPair() override;

  // With null releases both members and the pair itself.
  int Release(ZrEncryptionBufferInterface* buffer) override;
  // The members keep their keys: 0.
  int SetKey(ZrEncryptionKeyInterface* key) override;
  int Encrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t properties) override;
  int Decrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t properties) override;

  ZrEncryption* GetFirst() const { return first_; }
  ZrEncryption* GetSecond() const { return second_; }
  // Gives up the second member (the caller owns it from now on).
  ZrEncryption* TakeSecond() {
    ZrEncryption* second = second_;
    second_ = nullptr;
    return second;
  }

 private:
  int Run(bool encrypt, ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t properties);

  struct Made {
    ZrEncryptionBufferInterface* buffer;
    ZrEncryption* maker;
  };
  ZrEncryption* first_;
  ZrEncryption* second_;
  std::vector<Made> made_;
};

// Session information by a 4-byte key; the table keeps clones of the values.
class ZrSessionInfoHashTable : public ZrHashTable {
 public:
  ZrSessionInfoHashTable();
  ~ZrSessionInfoHashTable() override;

  // -2025 for a key that is not 4 bytes long.
  int Insert(const ZrEncryptionKeyInterface* key, const ZrEncryptionKeyInterface* value);
  // Copies the stored bytes into `value`: -2026 when absent.
  int GetValue(const ZrEncryptionKeyInterface* key, ZrEncryptionKeyInterface* value);
  int Delete(const ZrEncryptionKeyInterface* key);
  using ZrHashTable::GetValue;
  using ZrHashTable::Delete;

 private:
  void DestroyValues();
};

// Supplies the encryption of a database; made by the encryption module.
class ZrEncryptionDescManager {
 public:
  virtual ~ZrEncryptionDescManager();
  virtual int Release(ZrEncryptionDescManager* manager) = 0;
  // Module, type, key bytes, key length and parameters of the database.
  virtual int GetDesc(ZrString& module, ZrString& type, void*& key, uint32_t& keyLength,
                      ZrParameterSet*& parameters) = 0;
  virtual int FreeKey(void* key, uint32_t keyLength) = 0;
};

// One end of a secure channel.
class ZrSecurity {
 public:
  ZrSecurity();
  // Releases the encryption through its module.
  virtual ~ZrSecurity();
  virtual int Release(ZrSecurity* security) = 0;
  // -2633 without an encryption.
  virtual int Encrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t properties);
  virtual int Decrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t properties);

  // The channel's encryption through the encryption factory: its error.
  int CreateEncryption(const ZrString& module, const ZrString& type, const ZrParameterSet* parameters);
  // -2633 without an encryption, else the encryption's SetKey.
  int SetKey(void* data, unsigned long length);
  ZrEncryption* GetEncryption() const { return encryption_; }
  // Flags bit 0: the endpoint is active. The property word goes to every
  // Encrypt and Decrypt of a channel.
  uint32_t GetFlags() const { return flags_; }
  void SetFlags(uint32_t flags) { flags_ = flags; }
  uint32_t GetProperties() const { return word_; }
  void SetProperties(uint32_t properties) { word_ = properties; }
  // True when the channel's key came through a verified TLS key service
  // (the only kind that counts as a secure channel for secrets on it).
  virtual bool IsKeyedOverTls() const { return false; }

 protected:
  ZrSecurity(const ZrSecurity&) = delete;
  ZrSecurity& operator=(const ZrSecurity&) = delete;

  uint32_t flags_ = 0;
  ZrEncryption* encryption_ = nullptr;
  uint32_t word_ = 0;
};

class ZrClientSecurity : public ZrSecurity {
 public:
  // The secure session for a server name over a connection; the module
  // implements it.
  virtual int StartSecureSession(const ZrString& server, void* connection) = 0;
  // Agrees on the channel key with the server named and fills the
  // identification that travels with "SetSecureSessionInfo"; -2999 here.
  virtual int Handshake(const ZrString& server, ZrEncryptionKey& identification);
  // The longest wait, in seconds, of each connect, read and write that the
  // key agreement makes (-1: no limit): that of the connection it serves.
  void SetTimeLimit(int32_t seconds) { timeLimit_ = seconds; }
  int32_t GetTimeLimit() const { return timeLimit_; }

 protected:
  int32_t timeLimit_ = -1;
};

class ZrServerSecurity : public ZrSecurity {
 public:
  virtual int StartSecureSession(const ZrString& server, void* connection) = 0;
  // Keys the channel from the identification a client sent; -2999 here.
  virtual int Handshake(const ZrEncryptionKey* identification);
};

// The description of an encryption, copied and compared as a value.
class ZrEncryptionDesc {
 public:
  ZrEncryptionDesc();
  // Copies the key bytes and the parameter set.
  ZrEncryptionDesc(const ZrString& module, const ZrString& type, const void* key, unsigned long keyLength,
                   const ZrParameterSet* parameters);
  // Copies key, parameters, flags and the whole chain.
  ZrEncryptionDesc(const ZrEncryptionDesc& other);
  ZrEncryptionDesc& operator=(const ZrEncryptionDesc& other);
  ~ZrEncryptionDesc();

  // Takes ownership; frees the previous set.
  void SetParameterSet(ZrParameterSet* parameters);
  // Takes ownership; frees the previous chain.
  void SetNext(ZrEncryptionDesc* next);
  // Module, type and key equal, parameter sets both absent or equal, and
  // the chains equal element by element.
  int operator==(const ZrEncryptionDesc& other) const;
  int operator!=(const ZrEncryptionDesc& other) const { return !(*this == other); }

  const ZrString& GetModule() const { return module_; }
  const ZrString& GetType() const { return type_; }
  const ZrEncryptionKey& GetKey() const { return key_; }
  ZrEncryptionKey& GetKey() { return key_; }
  const ZrParameterSet* GetParameterSet() const { return parameters_; }
  uint32_t GetFlags() const { return flags_; }
  void SetFlags(uint32_t flags) { flags_ = flags; }
  ZrEncryptionDesc* GetNext() const { return next_; }

 private:
  void CopyFrom(const ZrEncryptionDesc& other);
  void Clear();

  ZrString module_;
  ZrString type_;
  ZrEncryptionKey key_;
  ZrParameterSet* parameters_ = nullptr;  // owned
  uint32_t flags_ = 0;                    // bit 0: the database is encrypted with it
  ZrEncryptionDesc* next_ = nullptr;      // owned
};

// Selection bits of GetEncryptionDesc.
const unsigned short ZR_ENCDESC_MODULE = 0x1;     // module, type and the parameter set
const unsigned short ZR_ENCDESC_MANDATORY = 0x2;  // "mandatory"
const unsigned short ZR_ENCDESC_END_AFTER_OPEN = 0x4;  // "endSecureCommunicationAfterOpen"

// The description section named by the switch key of section \ name: 1
// when one is configured (its parts as selected), else 0. The parameter set
// is the caller's.
int GetEncryptionDesc(ZrConfig* config, const ZrString& section, const ZrString& name,
                      const ZrString& descriptionKey, const ZrString& switchKey, unsigned short selection,
                      ZrString& module, ZrString& type, ZrParameterSet*& parameters,
                      unsigned short& mandatory, unsigned short& endAfterOpen);

// Objects of the encryption module ("" and "KorvexEncryption" name the
// built-in module cipher): none on failure, the reason in `err`.
class ZrEncryptionFactory {
 public:
  static ZrEncryption* CreateEncryption(const ZrString& module, const ZrString& type,
                                        const ZrParameterSet* parameters, int& err);
  static ZrEncryptionDescManager* CreateEncryptionDescManager(const ZrString& module, const ZrString& type,
                                                              const ZrString& server, const ZrString& database,
                                                              const ZrParameterSet* parameters, int& err);
  static ZrServerSecurity* CreateServerSecurity(const ZrString& module, const ZrString& type,
                                                const ZrParameterSet* parameters, int& err);
  static ZrClientSecurity* CreateClientSecurity(const ZrString& module, const ZrString& type,
                                                const ZrParameterSet* parameters, int& err);
};

// The entries of the encryption module.
using ZrEncryptionFactoryEntry = ZrEncryption* (*)(const ZrString& type, const ZrParameterSet* parameters,
                                                   int& err);
using ZrEncryptionDescManagerFactoryEntry = ZrEncryptionDescManager* (*)(const ZrString& type,
                                                                         const ZrString& server,
                                                                         const ZrString& database,
                                                                         const ZrParameterSet* parameters,
                                                                         int& err);
using ZrServerSecurityFactoryEntry = ZrServerSecurity* (*)(const ZrString& type, const ZrParameterSet* parameters,
                                                           int& err);
using ZrClientSecurityFactoryEntry = ZrClientSecurity* (*)(const ZrString& type, const ZrParameterSet* parameters,
                                                           int& err);

#endif
