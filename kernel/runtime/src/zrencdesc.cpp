// Keys, descriptions, the cipher pair, the session table, the secure channel
// ends, the reading of descriptions from the configuration and the factory
// functions of the encryption module. Key bytes never reach a trace or an
// error text.
#include "zrencdesc.h"

#include <cstring>
#include <new>

#include "zrconfig.h"
#include "zrloadmod.h"
#include "zrmodule.h"
#include "zrparset.h"
#include "zrsessioncodes.h"

// ---- Keys

ZrEncryptionKeyInterface::~ZrEncryptionKeyInterface() = default;

// The other constructors delegate to this one, so the wipe setting is in place before any key
// bytes enter the buffer.
ZrEncryptionKey::ZrEncryptionKey() : raw_(nullptr, 0, ZrRawBufferCopy) { raw_.SetWipe(true); }

// A constructor cannot return the code of Set; if the buffer cannot be had, the key ends up with
// length 0.
ZrEncryptionKey::ZrEncryptionKey(const void* data, uint32_t length) : ZrEncryptionKey() { Set(data, length); }

ZrEncryptionKey::ZrEncryptionKey(const ZrEncryptionKey& other) : ZrEncryptionKey() {
  Set(other.GetBuffer(), other.GetLength());
}

ZrEncryptionKey& ZrEncryptionKey::operator=(const ZrEncryptionKey& other) {
  // Self-assignment has to be skipped: Set clears the buffer before it copies, so the key would be
  // replaced by zeros.
  if (this != &other) Set(other.GetBuffer(), other.GetLength());
  return *this;
}

ZrEncryptionKey::~ZrEncryptionKey() {
  // Clears the whole buffer, not just the current key length.
  if (raw_.GetBuf() != nullptr) std::memset(raw_.GetBuf(), 0, raw_.GetBufLen());
}

ZrEncryptionKeyInterface* ZrEncryptionKey::Clone() const { return new (std::nothrow) ZrEncryptionKey(*this); }

const void* ZrEncryptionKey::GetBuffer() const { return raw_.GetBuf(); }

uint32_t ZrEncryptionKey::GetLength() const { return keyLength_; }

// Null data counts as length 0 and empties the key. The data must not lie in this key's own
// buffer, which is cleared before the copy.
int ZrEncryptionKey::Set(const void* data, uint32_t length) {
  if (data == nullptr) length = 0;
  // Clearing comes before EnsureCapacity, while the old bytes are still reachable, and spans the
  // full buffer so that a shorter key leaves no tail of a longer one. With the length at 0 from
  // here on, a failed allocation leaves an empty key.
  if (raw_.GetBuf() != nullptr) std::memset(raw_.GetBuf(), 0, raw_.GetBufLen());
  keyLength_ = 0;
  if (length == 0) return 0;
  int result = raw_.EnsureCapacity(length);
  if (result != 0) return result;
  std::memcpy(raw_.GetBuf(), data, length);
  keyLength_ = length;
  return 0;
}

// Orders by the common bytes first and by length second: 01 02 comes before 01 02 03 with -1, but
// 02 comes after 01 03. Two empty keys are equal.
int ZrEncryptionKey::Compare(const ZrEncryptionKey& other) const {
  uint32_t common = keyLength_ < other.keyLength_ ? keyLength_ : other.keyLength_;
  // Keeps memcmp away from the buffer of an empty key, which may be null.
  if (common > 0) {
    int bytes = std::memcmp(GetBuffer(), other.GetBuffer(), common);
    if (bytes != 0) return bytes;
  }
  if (keyLength_ == other.keyLength_) return 0;
  return keyLength_ < other.keyLength_ ? -1 : 1;
}

// ---- The pair of ciphers

namespace {

bool InPlaceOrAbsent(const ZrEncryption* member) {
  return member == nullptr || (member->GetFlags() & ZR_ENCRYPTION_IN_PLACE) != 0;
}

}  // namespace

// Takes over both members, either of which may be null; Release(nullptr) later releases them. The
// pair counts as working in place only if no present member needs a buffer of its own.
ZrEncryptionPair::ZrEncryptionPair(ZrEncryption* first, ZrEncryption* second) : first_(first), second_(second) {
  flags_ = kPairFlag;
  if (InPlaceOrAbsent(first) && InPlaceOrAbsent(second)) flags_ |= ZR_ENCRYPTION_IN_PLACE;
}

ZrEncryptionPair::~ZrEncryptionPair() = default;

// Has two uses: with a buffer it gives that one back to the member that made it, with null it ends
// the pair and all it holds. A buffer that is not recorded in made_ is refused.
int ZrEncryptionPair::Release(ZrEncryptionBufferInterface* buffer) {
  if (buffer != nullptr) {
    for (auto it = made_.begin(); it != made_.end(); ++it) {
      if (it->buffer == buffer) {
        // The maker is read out first because erase invalidates the iterator.
        ZrEncryption* maker = it->maker;
        made_.erase(it);
        return maker->Release(buffer);
      }
    }
    return ERR_ZR_ILLEGAL_CALL;
  }
  // Outstanding buffers go back while their makers still exist; the members are released after
  // that.
  for (const Made& made : made_) made.maker->Release(made.buffer);
  made_.clear();
  if (first_ != nullptr) first_->Release(nullptr);
  if (second_ != nullptr) second_->Release(nullptr);
  first_ = second_ = nullptr;
  // The pair must therefore come from new and must not be touched after Release(nullptr). The
  // destructor itself does not release the members.
  delete this;
  return 0;
}

// Reports success without passing the key on, so the members keep whatever keys they were given
// directly.
int ZrEncryptionPair::SetKey(ZrEncryptionKeyInterface*) { return 0; }

int ZrEncryptionPair::Encrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output,
                              uint32_t properties) {
  return Run(true, input, output, properties);
}

int ZrEncryptionPair::Decrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output,
                              uint32_t properties) {
  return Run(false, input, output, properties);
}

// The applying members in their order (encrypting: first, then second;
// decrypting the reverse), each on the previous one's result. A member that
// works in place leaves the buffer it got; one that does not hands back a
// buffer of its own, which the pair gives back to it when the next member
// has taken its bytes, or hands out and releases through it later.
int ZrEncryptionPair::Run(bool encrypt, ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output,
                          uint32_t properties) {
  ZrEncryption* order[2] = {first_, second_};
  uint32_t applies[2] = {ZR_ENCRYPTION_FIRST, ZR_ENCRYPTION_SECOND};
  if (!encrypt) {
    order[0] = second_;
    order[1] = first_;
    applies[0] = ZR_ENCRYPTION_SECOND;
    applies[1] = ZR_ENCRYPTION_FIRST;
  }
  // The output argument is read before it is written: on entry it must hold the buffer of the
  // input, or null.
  ZrEncryptionBuffer* inputBuffer = output;  // the caller's buffer of the input
  ZrEncryptionBufferInterface* current = input;
  ZrEncryptionBuffer* currentBuffer = inputBuffer;
  ZrEncryption* currentMaker = nullptr;
  for (int i = 0; i < 2; ++i) {
    ZrEncryption* member = order[i];
    // A member takes part only if its bit is set in the properties. If neither does, the caller
    // gets its own buffer back with code 0.
    if (member == nullptr || (properties & applies[i]) == 0) continue;
    // Preset to the current buffer, so that a pointer left unchanged tells that the member worked
    // in place.
    ZrEncryptionBuffer* result = currentBuffer;
    int code = encrypt ? member->Encrypt(current, result, properties) : member->Decrypt(current, result, properties);
    if (code < 0) {
      // An intermediate buffer of the earlier member is given back, and the caller sees its own
      // buffer again instead of a released one.
      if (currentMaker != nullptr) currentMaker->Release(currentBuffer);
      output = inputBuffer;
      return code;
    }
    if (result != currentBuffer && result != nullptr) {
      // Runs after the member has read the old buffer. When encrypting with two members that both
      // make buffers, first makes A, second makes B from A, then A goes back to first and B is
      // handed out.
      if (currentMaker != nullptr) currentMaker->Release(currentBuffer);
      currentBuffer = result;
      current = result;
      currentMaker = member;
    }
  }
  output = currentBuffer;
  // Remembers who made the buffer handed out, so that Release can find the maker. The caller's own
  // buffer is not recorded, as it has no maker here.
  if (currentMaker != nullptr) made_.push_back(Made{currentBuffer, currentMaker});
  return 0;
}

// ---- Session information

ZrSessionInfoHashTable::ZrSessionInfoHashTable() : ZrHashTable(4) {}

// The table owns the key objects behind its entries, so they are deleted here before the base
// class is destroyed.
ZrSessionInfoHashTable::~ZrSessionInfoHashTable() { DestroyValues(); }

void ZrSessionInfoHashTable::DestroyValues() {
  ZrHashIterator iterator;
  for (ZrHashEntry* entry = FirstEntry(iterator); entry != nullptr; entry = NextEntry(iterator))
    delete static_cast<ZrEncryptionKeyInterface*>(entry->value);
  // Until this call the entries still point to deleted objects, so nothing may look up a value
  // between the loop and here.
  EmptyTable(nullptr);
}

namespace {

// The table is built for keys of 4 bytes, so any other length, or no key, gives null, which the
// callers turn into ERR_ZR_INDEX_KEY_LENGTH.
const char* KeyBytes(const ZrEncryptionKeyInterface* key) {
  return key != nullptr && key->GetLength() == 4 ? static_cast<const char*>(key->GetBuffer()) : nullptr;
}

}  // namespace

// Stores a clone, so the caller keeps both of its objects. An existing value under the same key is
// replaced.
int ZrSessionInfoHashTable::Insert(const ZrEncryptionKeyInterface* key, const ZrEncryptionKeyInterface* value) {
  const char* bytes = KeyBytes(key);
  if (bytes == nullptr) return ERR_ZR_INDEX_KEY_LENGTH;
  if (value == nullptr) return ERR_ZR_INVALID_PARAMETER;
  ZrEncryptionKeyInterface* copy = value->Clone();
  if (copy == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  // Looked up before the change, which overwrites the pointer, but deleted only after the change
  // has succeeded.
  auto* previous = static_cast<ZrEncryptionKeyInterface*>(GetValueFast(bytes));
  int result = ChangeValue(bytes, copy, 1, 1, nullptr);
  if (result != 0) {
    delete copy;
    return result;
  }
  delete previous;
  return 0;
}

// Copies the stored bytes into the caller's object, so no pointer into the table gets out. An
// unknown key is reported before a null value object is.
int ZrSessionInfoHashTable::GetValue(const ZrEncryptionKeyInterface* key, ZrEncryptionKeyInterface* value) {
  const char* bytes = KeyBytes(key);
  if (bytes == nullptr) return ERR_ZR_INDEX_KEY_LENGTH;
  auto* stored = static_cast<ZrEncryptionKeyInterface*>(GetValueFast(bytes));
  if (stored == nullptr) return ERR_ZR_INDEX_VALUE_NOT_FOUND;
  if (value == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return value->Set(stored->GetBuffer(), stored->GetLength());
}

int ZrSessionInfoHashTable::Delete(const ZrEncryptionKeyInterface* key) {
  const char* bytes = KeyBytes(key);
  if (bytes == nullptr) return ERR_ZR_INDEX_KEY_LENGTH;
  // The removed pointer belongs to this method, which deletes it.
  auto* stored = static_cast<ZrEncryptionKeyInterface*>(Remove(bytes));
  if (stored == nullptr) return ERR_ZR_INDEX_VALUE_NOT_FOUND;
  delete stored;
  return 0;
}

// ---- Description manager and secure channels

ZrEncryptionDescManager::~ZrEncryptionDescManager() = default;

ZrSecurity::ZrSecurity() = default;

// Ends the cipher with Release(nullptr) instead of delete, the same way a replaced one is ended in
// CreateEncryption.
ZrSecurity::~ZrSecurity() {
  if (encryption_ != nullptr) encryption_->Release(nullptr);
}

int ZrSecurity::Encrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t properties) {
  if (encryption_ == nullptr) return ERR_ZR_NO_ENCRYPTION_DESC;
  return encryption_->Encrypt(input, output, properties);
}

int ZrSecurity::Decrypt(ZrEncryptionBufferInterface* input, ZrEncryptionBuffer*& output, uint32_t properties) {
  if (encryption_ == nullptr) return ERR_ZR_NO_ENCRYPTION_DESC;
  return encryption_->Decrypt(input, output, properties);
}

int ZrSecurity::CreateEncryption(const ZrString& module, const ZrString& type, const ZrParameterSet* parameters) {
  int err = 0;
  ZrEncryption* made = ZrEncryptionFactory::CreateEncryption(module, type, parameters, err);
  // The old cipher is released only once the new one exists; a failed attempt leaves it in use.
  if (made != nullptr) {
    if (encryption_ != nullptr) encryption_->Release(nullptr);
    encryption_ = made;
  }
  return err;
}

int ZrSecurity::SetKey(void* data, unsigned long length) {
  if (encryption_ == nullptr) return ERR_ZR_NO_ENCRYPTION_DESC;
  // The key object lives on the stack and is cleared on return, so a cipher that needs the key
  // later has to copy it during SetKey.
  ZrEncryptionKey key(data, static_cast<uint32_t>(length));
  return encryption_->SetKey(&key);
}

int ZrClientSecurity::Handshake(const ZrString&, ZrEncryptionKey&) { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrServerSecurity::Handshake(const ZrEncryptionKey*) { return ERR_ZR_NOT_IMPLEMENTED; }

// ---- Descriptions

ZrEncryptionDesc::ZrEncryptionDesc() = default;

ZrEncryptionDesc::ZrEncryptionDesc(const ZrString& module, const ZrString& type, const void* key,
                                   unsigned long keyLength, const ZrParameterSet* parameters)
    : module_(module), type_(type), key_(key, static_cast<uint32_t>(keyLength)) {
  // The set is copied, so the caller keeps its own. SetParameterSet differs: it takes over the
  // object it is given.
  if (parameters != nullptr) parameters_ = new ZrParameterSet(*parameters);
}

ZrEncryptionDesc::ZrEncryptionDesc(const ZrEncryptionDesc& other) { CopyFrom(other); }

ZrEncryptionDesc& ZrEncryptionDesc::operator=(const ZrEncryptionDesc& other) {
  if (this != &other) {
    // The old parameters and chain are freed first, as CopyFrom overwrites both pointers without
    // looking at them.
    Clear();
    CopyFrom(other);
  }
  return *this;
}

ZrEncryptionDesc::~ZrEncryptionDesc() { Clear(); }

void ZrEncryptionDesc::Clear() {
  delete parameters_;
  parameters_ = nullptr;
  // The destructor of the next description clears its own successor in turn, so this frees the
  // rest of the chain.
  delete next_;
  next_ = nullptr;
}

// Copies deeply, and through the copy constructor the whole chain behind other. Expects
// parameters_ and next_ to be null on entry.
void ZrEncryptionDesc::CopyFrom(const ZrEncryptionDesc& other) {
  module_ = other.module_;
  type_ = other.type_;
  key_ = other.key_;
  flags_ = other.flags_;
  if (other.parameters_ != nullptr) parameters_ = new ZrParameterSet(*other.parameters_);
  if (other.next_ != nullptr) next_ = new ZrEncryptionDesc(*other.next_);
}

void ZrEncryptionDesc::SetParameterSet(ZrParameterSet* parameters) {
  // Setting the same object again must do nothing, or the delete below would free the set that is
  // about to be stored.
  if (parameters == parameters_) return;
  delete parameters_;
  parameters_ = parameters;
}

// Takes over next and frees the former successor together with everything chained behind it.
void ZrEncryptionDesc::SetNext(ZrEncryptionDesc* next) {
  if (next == next_) return;
  delete next_;
  next_ = next;
}

// Compares two chains link by link. When one ends, the result is 1 only if the other ends there
// too, so a chain of two never equals a chain of three.
int ZrEncryptionDesc::operator==(const ZrEncryptionDesc& other) const {
  for (const ZrEncryptionDesc *a = this, *b = &other;; a = a->next_, b = b->next_) {
    if (a == nullptr || b == nullptr) return a == b;
    // The flags take no part in the comparison, although CopyFrom copies them.
    if (!(a->module_ == b->module_) || !(a->type_ == b->type_) || a->key_.Compare(b->key_) != 0) return 0;
    if ((a->parameters_ == nullptr) != (b->parameters_ == nullptr)) return 0;
    if (a->parameters_ != nullptr && !(*a->parameters_ == *b->parameters_)) return 0;
  }
}

// ---- Descriptions in the configuration

namespace {

const int kMaxPath = 8;

// Every key of the section, from the transient tree and each source tree
// (the first occurrence counts), with its value as the configuration
// gives it.
ZrParameterSet* SectionParameters(ZrConfig* config, ZrString* path) {
  auto* parameters = new (std::nothrow) ZrParameterSet;
  if (parameters == nullptr) return nullptr;
  auto collect = [&](ZrConfigTree* tree) {
    int count = 0;
    if (tree == nullptr || tree->GetTupleNumber(path, count) != 0) return;
    for (int i = 0; i < count; ++i) {
      ZrString key;
      ZrString value;
      const ZrString* known = nullptr;
      // Find answers 0 for a key that is already in the set, so a key present in several trees is
      // appended once.
      if (tree->GetTuple(path, i, key, value) != 0 || parameters->Find(key, known) == 0) continue;
      config->Get(key, value, path);
      parameters->Append(key, value, 0);
    }
  };
  collect(config->GetConfigTree(0));
  for (ZrConfigTree* tree = config->GetNextConfigTree(nullptr); tree != nullptr; tree = config->GetNextConfigTree(tree))
    collect(tree);
  return parameters;
}

}  // namespace

// Looks up in two steps: the switch key under section and name gives a value, and that value picks
// the description. If it is X, the path becomes section, name, descriptionKey, X. Returns 1 if a
// value was found, else 0 with the outputs reset.
int GetEncryptionDesc(ZrConfig* config, const ZrString& section, const ZrString& name,
                      const ZrString& descriptionKey, const ZrString& switchKey, unsigned short selection,
                      ZrString& module, ZrString& type, ZrParameterSet*& parameters,
                      unsigned short& mandatory, unsigned short& endAfterOpen) {
  module = "";
  type = "";
  parameters = nullptr;
  mandatory = 0;
  endAfterOpen = 0;
  if (config == nullptr) return 0;
  ZrString path[kMaxPath];
  path[0] = section;
  path[1] = name;
  path[2] = "";
  ZrString value;
  if (config->Get(switchKey, value, path) != 0 || value.IsEmpty()) return 0;
  path[2] = descriptionKey;
  path[3] = value;
  path[4] = "";
  // The selection bits decide which outputs are read; the others keep their reset values. The
  // parameter set made here passes to the caller.
  if ((selection & ZR_ENCDESC_MODULE) != 0) {
    config->Get(ZrString("module"), module, path);
    config->Get(ZrString("type"), type, path);
    parameters = SectionParameters(config, path);
  }
  if ((selection & ZR_ENCDESC_MANDATORY) != 0) config->Get(ZrString("mandatory"), mandatory, path);
  if ((selection & ZR_ENCDESC_END_AFTER_OPEN) != 0)
    config->Get(ZrString("endSecureCommunicationAfterOpen"), endAfterOpen, path);
  return 1;
}

// ---- The encryption module

namespace {

// The entry of the encryption module: the built-in module for "" and
// "KorvexEncryption", else the named one; null with the reason in err.
void* EncryptionEntry(const ZrString& module, const char* entryName, int& err) {
  ZrString name = module;
  if (module.IsEmpty() || module == ZrString("KorvexEncryption")) {
    DllNameClass builtIn("cipher");
    name = builtIn.GetDllName();
  }
  void* entry = nullptr;
  err = LoadModuleEntry(name, entryName, "ZrEncryptionFactory", true, entry, nullptr);
  if (err != 0) return nullptr;
  // A load that succeeds without giving an entry becomes an error, so the factory functions need
  // to test just the returned pointer.
  if (entry == nullptr) err = ERR_ZR_COULD_NOT_GET_ENTRY;
  return entry;
}

}  // namespace

ZrEncryption* ZrEncryptionFactory::CreateEncryption(const ZrString& module, const ZrString& type,
                                                    const ZrParameterSet* parameters, int& err) {
  void* entry = EncryptionEntry(module, "EncryptionFactory", err);
  if (entry == nullptr) return nullptr;
  // The entry name and the function type of the cast belong together: the compiler cannot check
  // that they match, so change them as one. The same holds for the three functions below.
  return reinterpret_cast<ZrEncryptionFactoryEntry>(entry)(type, parameters, err);
}

ZrEncryptionDescManager* ZrEncryptionFactory::CreateEncryptionDescManager(
    const ZrString& module, const ZrString& type, const ZrString& server, const ZrString& database,
    const ZrParameterSet* parameters, int& err) {
  void* entry = EncryptionEntry(module, "EncryptionDescManagerFactory", err);
  if (entry == nullptr) return nullptr;
  return reinterpret_cast<ZrEncryptionDescManagerFactoryEntry>(entry)(type, server, database, parameters, err);
}

ZrServerSecurity* ZrEncryptionFactory::CreateServerSecurity(const ZrString& module, const ZrString& type,
                                                            const ZrParameterSet* parameters, int& err) {
  void* entry = EncryptionEntry(module, "ServerSecurityFactory", err);
  if (entry == nullptr) return nullptr;
  return reinterpret_cast<ZrServerSecurityFactoryEntry>(entry)(type, parameters, err);
}

ZrClientSecurity* ZrEncryptionFactory::CreateClientSecurity(const ZrString& module, const ZrString& type,
                                                            const ZrParameterSet* parameters, int& err) {
  void* entry = EncryptionEntry(module, "ClientSecurityFactory", err);
  if (entry == nullptr) return nullptr;
  return reinterpret_cast<ZrClientSecurityFactoryEntry>(entry)(type, parameters, err);
}
