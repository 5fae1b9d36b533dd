// The agent directory of a database (internal record 7), the checks before
// an agent joins it, and the agent factory over the process module manager.
// Record 7 comes from the data file and is read as outside input: every
// count and value is checked against the bytes that remain.
#include "zrrepldir.h"

#include <new>
#include <vector>

#include "zragentname.h"
#include "zrbase.h"
#include "zrchecker.h"
#include "zrerrcodes.h"
#include "zrimage.h"
#include "zrmemfile.h"
#include "zrmodule.h"
#include "zrrepswitch.h"
#include "zrroot.h"
#include "zrthrmgr.h"

namespace {

const int kCorruptedRecord = -2611;
// The same value the description loaders give when the remaining bytes do not hold a value.
const int kTruncated = -7103;
const int kGrowth = 2;
// The flag bits that make a descriptor no candidate for the default target.
const uint32_t kTargetBits = 0x3FFFF;

using AgentMaker = ZrReplicatorInterface* (*)();

// Reads one word at the position and moves behind it. The limit is the caller's length, not the
// size of the memory file: at position 97 with a length of 100, the word would end at 101 and is
// refused.
bool GetLongAt(MemFile& record, uint32_t length, uint32_t& value) {
  uint32_t want = 4;
  const int32_t at = record.GetPosition();
  if (static_cast<uint32_t>(at) + 4 > length) return false;
  unsigned char* bytes = record.Seek(at, 0, &want);
  if (bytes == nullptr || want < 4) return false;
  LongStore(&value, bytes, ZrReplicatorDirectory::kFormat, 1);
  record.Seek(at + 4, 0, nullptr);
  return true;
}

// The position is moved by hand after a full write of four bytes, so that the next word or
// descriptor follows directly.
int PutLongAt(MemFile& record, uint32_t value) {
  unsigned char bytes[4];
  LongStore(bytes, &value, ZrReplicatorDirectory::kFormat, 1);
  const int32_t at = record.GetPosition();
  if (record.Put(bytes, at, 4) != 4) return ERR_ZR_OUT_OF_MEMORY;
  record.Seek(at + 4, 0, nullptr);
  return 0;
}

}  // namespace

ZrReplicatorAgentModule::~ZrReplicatorAgentModule() = default;

// Counterpart of CreateAgent: agents are ended through their own CallDestructor, not with delete.
// Null is accepted, so callers can pass on a failed creation.
void ZrDeleteAgent(ZrReplicatorInterface* agent) {
  if (agent != nullptr) agent->CallDestructor(nullptr);
}

// Maps the agent name to a module, loads the module if needed and calls its "CreateAgent" entry.
// The caller owns the agent and must end it with ZrDeleteAgent; when null is returned, result
// tells why.
ZrReplicatorInterface* ZrReplicatorAgentFactory::CreateAgent(const ZrString& agentName, int& result) {
  DllNameClass module;
  MapAgentName(agentName, module);
  const ZrString name(module.GetDllName());
  if (name.IsEmpty()) {
    result = ERR_ZR_COULD_NOT_LOAD_MODULE;
    return nullptr;
  }
  ZrDllManager* manager = ZrBase::ZARN() != nullptr ? ZrBase::ZARN()->GetDllMgr() : nullptr;
  if (manager == nullptr) {
    result = ERR_ZR_INTERNAL;
    return nullptr;
  }
  void* entry = nullptr;
  ZrLoadableModule* loadable = nullptr;
  {
    // Lookup, registration and loading happen under one critical section. Otherwise two threads
    // could both miss the same module and register it twice. The block ends before the agent is
    // made, so the module's code for that runs outside the section.
    CSChecker guard("CreateAgent", ZrThreadMgr::ZrCSRootObject, ZrRoot::ThreadMgr());
    loadable = manager->GetLoadable(name);
    if (loadable == nullptr) {
      loadable = new (std::nothrow) ZrReplicatorAgentModule(name);
      if (loadable == nullptr) {
        result = ERR_ZR_OUT_OF_MEMORY;
        return nullptr;
      }
      manager->RegisterDll(loadable);
    }
    // Called for a module that was already registered as well, not just for a new one.
    result = loadable->Load(0);
    if (result < 0) return nullptr;
    result = loadable->GetEntry("CreateAgent", entry);
  }
  // A lookup that reports success but gives no address is turned into an error of its own, since
  // the address is called next.
  if (result != 0 || entry == nullptr) {
    if (result == 0) result = ERR_ZR_COULD_NOT_GET_ENTRY;
    return nullptr;
  }
  ZrReplicatorInterface* agent = reinterpret_cast<AgentMaker>(entry)();
  result = agent != nullptr ? 0 : ERR_ZR_OUT_OF_MEMORY;
  return agent;
}

// ---- The directory

ZrReplicatorDirectory::ZrReplicatorDirectory(ZrReplicatorSwitch* owner) : owner_(owner) {}

ZrReplicatorDirectory::~ZrReplicatorDirectory() {
  Clear();
  delete[] list_;
}

// Deletes the descriptors but keeps the array and its capacity for the next load; the destructor
// frees the array itself.
void ZrReplicatorDirectory::Clear() {
  for (int index = 0; index < count_; ++index) delete list_[index];
  count_ = 0;
}

// The directory owns the descriptor only when 0 is returned; on failure the caller must delete it.
// When the array is full, a larger one is filled before the old one is released, so an error
// leaves the list as it was.
int ZrReplicatorDirectory::Append(ZrReplicatorDesc* descriptor) {
  if (count_ == capacity_) {
    auto** grown = new (std::nothrow) ZrReplicatorDesc*[capacity_ + kGrowth];
    if (grown == nullptr) return ERR_ZR_OUT_OF_MEMORY;
    for (int index = 0; index < count_; ++index) grown[index] = list_[index];
    delete[] list_;
    list_ = grown;
    capacity_ += kGrowth;
  }
  list_[count_++] = descriptor;
  return 0;
}

ZrReplicatorInterface* ZrReplicatorDirectory::CreateAgent(const ZrString& agentName, int& result) {
  return ZrReplicatorAgentFactory::CreateAgent(agentName, result);
}

// Without an owner or its database the name is empty. ValidateDescriptor compares it with a
// descriptor's base name.
ZrString ZrReplicatorDirectory::LogicalName() const {
  ZrBase* base = owner_ != nullptr ? owner_->GetBase() : nullptr;
  return base != nullptr ? base->GetLogicalName() : ZrString();
}

// Starts by emptying the directory, so an error leaves no descriptors and a counter of 0. Behind
// kOffset the record holds version, counter and count, then the descriptors.
int ZrReplicatorDirectory::LoadImage(MemFile& record, uint32_t length) {
  Clear();
  counter_ = 0;
  // The reported length may exceed what the memory file holds; the smaller of the two bounds all
  // that follows.
  if (length > static_cast<uint32_t>(record.GetSize())) length = static_cast<uint32_t>(record.GetSize());
  record.Seek(kOffset, 0, nullptr);
  if (record.GetPosition() != static_cast<int32_t>(kOffset)) return kTruncated;
  uint32_t version = 0;
  uint32_t counter = 0;
  uint32_t count = 0;
  if (!GetLongAt(record, length, version) || !GetLongAt(record, length, counter) ||
      !GetLongAt(record, length, count))
    return kTruncated;
  if (version != kVersion) return kCorruptedRecord;
  // A descriptor takes at least its three words and three string lengths.
  if (count > (length - static_cast<uint32_t>(record.GetPosition())) / 18) return kTruncated;
  // The descriptors are read from a copy that holds exactly the bytes up to length. Their loaders
  // measure what remains by the size of the memory file, and in the record itself that could reach
  // beyond length. The count was bounded before: with 40 bytes left, 40 / 18 allows 2 descriptors
  // and a count of 3 is refused.
  MemFile values;
  const uint32_t rest = length - static_cast<uint32_t>(record.GetPosition());
  if (values.SizeSet(static_cast<int32_t>(rest)) != 0) return ERR_ZR_OUT_OF_MEMORY;
  record.Get(&values, rest, 0);
  values.Seek(0, 0, nullptr);
  int result = 0;
  for (uint32_t index = 0; index < count && result == 0; ++index) {
    auto* descriptor = new (std::nothrow) ZrReplicatorDesc(1);
    if (descriptor == nullptr) {
      result = ERR_ZR_OUT_OF_MEMORY;
      break;
    }
    result = descriptor->LoadFromData(values, kFormat);
    if (result == 0) result = Append(descriptor);
    // A descriptor that failed to load or to be appended is not in the list, so the Clear below
    // would not free it.
    if (result != 0) delete descriptor;
  }
  if (result != 0) {
    Clear();
    return result;
  }
  counter_ = counter;
  return 0;
}

// Builds the layout LoadImage reads: kOffset zero bytes, version, counter, count, descriptors. The
// length stays 0 unless the whole image was built.
int ZrReplicatorDirectory::StoreImage(MemFile& record, uint32_t& length) const {
  length = 0;
  if (record.SizeSet(static_cast<int32_t>(kOffset)) != 0) return ERR_ZR_OUT_OF_MEMORY;
  const unsigned char zero[kOffset] = {};
  record.Put(zero, 0, kOffset);
  record.Seek(kOffset, 0, nullptr);
  int result = PutLongAt(record, kVersion);
  if (result == 0) result = PutLongAt(record, counter_);
  if (result == 0) result = PutLongAt(record, static_cast<uint32_t>(count_));
  for (int index = 0; index < count_ && result == 0; ++index) {
    result = list_[index]->StoreToData(record, kFormat);
  }
  if (result != 0) return result;
  const int32_t end = record.GetPosition();
  // The image is at least kImageSize long. A shorter one is padded with kFill from the end of the
  // descriptors, a longer one keeps its own size.
  const int32_t size = end > static_cast<int32_t>(kImageSize) ? end : static_cast<int32_t>(kImageSize);
  if (record.SizeSet(size) != 0) return ERR_ZR_OUT_OF_MEMORY;
  record.InitializeWith(kFill, end);
  length = static_cast<uint32_t>(size);
  return 0;
}

int ZrReplicatorDirectory::Load() {
  if (owner_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  MemFile record(kImageSize, 8);
  uint32_t length = 0;
  int result = owner_->ReadInternalRecord(&record, length, ZR_INTERNAL_AGENT_DIRECTORY);
  // A record without bytes is not an error: the read's result is returned and the directory stays
  // as it is.
  if (result < 0 || length == 0) return result;
  return LoadImage(record, length);
}

// Writes the whole directory as one record, whichever descriptor was changed.
int ZrReplicatorDirectory::Store() {
  if (owner_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  MemFile record(kImageSize, 8);
  uint32_t length = 0;
  int result = StoreImage(record, length);
  if (result == 0) result = owner_->WriteInternalRecord(&record, length, ZR_INTERNAL_AGENT_DIRECTORY);
  return result;
}

int ZrReplicatorDirectory::ValidateDescriptor(ZrReplicatorDesc& descriptor, int skipBackupCheck) {
  int result = 0;
  ZrReplicatorInterface* agent = CreateAgent(descriptor.GetAgentName(), result);
  if (agent == nullptr) return result < 0 ? result : ERR_ZR_COULD_NOT_LOAD_MODULE;
  result = 0;
  bool changed = false;
  bool targetExists = false;
  if (agent->cast2ZrBackupInterface() != nullptr) {
    for (int index = 0; index < count_ && result == 0 && skipBackupCheck == 0; ++index) {
      if (list_[index]->GetAgentId() == descriptor.GetAgentId()) continue;
      int made = 0;
      ZrReplicatorInterface* other = CreateAgent(list_[index]->GetAgentName(), made);
      if (other != nullptr && other->cast2ZrBackupInterface() != nullptr) result = ZR_REPL_AGENT_EXISTS;
      ZrDeleteAgent(other);
    }
  } else {
    const bool claims = (descriptor.GetFlags() & ZR_QOS_DEFAULT_RECONNECT) != 0;
    // The targets that the new descriptor takes over lose their bit only
    // when the descriptor is accepted.
    std::vector<ZrReplicatorDesc*> formerTargets;
    for (int index = 0; index < count_ && result == 0; ++index) {
      ZrReplicatorDesc* stored = list_[index];
      const bool storedTarget = (stored->GetFlags() & ZR_QOS_DEFAULT_RECONNECT) != 0;
      if (stored->GetAgentId() == descriptor.GetAgentId()) {
        if (storedTarget != claims) changed = true;
        if (storedTarget && claims) targetExists = true;
        continue;
      }
      if (!stored->GetServerName().IsEmpty() && stored->GetServerName() == descriptor.GetServerName() &&
          stored->GetBaseName() == descriptor.GetBaseName()) {
        result = ZR_REPL_AGENT_EXISTS;
        break;
      }
      if (storedTarget) {
        if (claims) {
          formerTargets.push_back(stored);
          changed = true;
        } else {
          targetExists = true;
        }
      }
    }
    if (result == 0)
      for (ZrReplicatorDesc* former : formerTargets) former->SetFlags(former->GetFlags() & ~ZR_QOS_DEFAULT_RECONNECT);
    if (result == 0 && !targetExists && (descriptor.GetFlags() & kTargetBits) == 0 &&
        descriptor.GetBaseName() == LogicalName()) {
      descriptor.SetFlags(descriptor.GetFlags() | ZR_QOS_DEFAULT_RECONNECT);
      changed = true;
    }
  }
  ZrDeleteAgent(agent);
  if (result == 0 && changed) result = ZR_REPL_DEFAULT_RECONNECT_CHANGED;
  return result;
}

int ZrReplicatorDirectory::AddDescriptor(ZrReplicatorDesc& descriptor) {
  const int checked = ValidateDescriptor(descriptor, 0);
  if (checked < 0) return checked;
  // Copied only after the check, which may have set the default target flag on the descriptor.
  auto* copy = new (std::nothrow) ZrReplicatorDesc(descriptor);
  if (copy == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  int result = Append(copy);
  if (result != 0) {
    delete copy;
    return result;
  }
  result = Store();
  return result < 0 ? result : checked;
}

// The raised counter is stored before the id is handed out, so an id is not given again after a
// reload. From 7 it stores and returns 8; if the write fails, the counter goes back to 7 and 0 is
// returned.
uint32_t ZrReplicatorDirectory::NextAgentId(int& result) {
  ++counter_;
  result = Store();
  if (result < 0) {
    --counter_;
    return 0;
  }
  return counter_;
}

int ZrReplicatorDirectory::ModDescriptor(ZrReplicatorDesc& descriptor, int write) {
  int index = -1;
  int result = FindDescriptor(descriptor.GetAgentId(), index);
  if (result < 0) return result;
  // The backup check is skipped, as the entry is already in the directory. Validation adds and
  // removes no entries, so the index found above still holds.
  const int checked = ValidateDescriptor(descriptor, 1);
  if (checked < 0) return checked;
  *list_[index] = descriptor;
  // With write 0 the change stays in memory until a later Store.
  result = write != 0 ? Store() : 0;
  return result < 0 ? result : checked;
}

int ZrReplicatorDirectory::DeleteDescriptor(uint32_t agentId, int notify) {
  int index = -1;
  int result = FindDescriptor(agentId, index);
  if (result < 0) return result;
  ZrReplicatorDesc* descriptor = list_[index];
  // The agent must be told before the descriptor is deleted, because Init receives the pointer to
  // it. If the agent cannot be made, the entry is removed all the same.
  if (notify != 0) {
    int made = 0;
    ZrReplicatorInterface* agent = CreateAgent(descriptor->GetAgentName(), made);
    if (agent != nullptr) {
      ZrSwitchRootBlock* rootBlock = owner_ != nullptr ? owner_->GetRootBlock() : nullptr;
      const ZrDateTime creation = rootBlock != nullptr ? rootBlock->GetCreationTime() : ZrDateTime::Null();
      const ZrDateTime modification =
          rootBlock != nullptr ? rootBlock->GetModificationTime() : ZrDateTime::Null();
      agent->Init(owner_, descriptor, 0, 0, creation, modification, 0x40000000, 0);
      agent->DisablePermanent();
      ZrDeleteAgent(agent);
    }
  }
  // Read now, as the descriptor is gone on the next line; the flag decides the return value.
  const bool target = (descriptor->GetFlags() & ZR_QOS_DEFAULT_RECONNECT) != 0;
  delete descriptor;
  // Closes the gap and keeps the order: removing index 1 of 4 moves entries 2 and 3 to 1 and 2.
  for (int at = index + 1; at < count_; ++at) list_[at - 1] = list_[at];
  --count_;
  result = Store();
  if (result < 0) return result;
  // Reports that the default target is gone; no other entry is given the role here.
  return target ? ZR_REPL_DEFAULT_RECONNECT_CHANGED : 0;
}

int ZrReplicatorDirectory::DisableAll() {
  for (int index = 0; index < count_; ++index) list_[index]->SetFlags(list_[index]->GetFlags() | ZR_QOS_DISABLED);
  return Store();
}

// On a miss the index is -1 and must not be used; the callers test the result first.
int ZrReplicatorDirectory::FindDescriptor(uint32_t agentId, int& index) const {
  for (index = 0; index < count_; ++index)
    if (list_[index]->GetAgentId() == agentId) return 0;
  index = -1;
  return ZR_REPL_UNKNOWN_AGENT;
}

// Hands out the directory's own object, not a copy. The pointer ends with the entry, so it must
// not be kept across a delete or a reload.
int ZrReplicatorDirectory::GetDescriptor(int index, ZrReplicatorDesc*& descriptor) const {
  descriptor = index >= 0 && index < count_ ? list_[index] : nullptr;
  return descriptor != nullptr ? 0 : ZR_REPL_UNKNOWN_AGENT;
}

// An empty directory has no enabled descriptor and gives 0.
int ZrReplicatorDirectory::HasEnabledDescriptor() const {
  for (int index = 0; index < count_; ++index)
    if ((list_[index]->GetFlags() & ZR_QOS_DISABLED) == 0) return 1;
  return 0;
}

int ZrReplicatorDirectory::HasDescriptorWithId(uint32_t agentId) const {
  int index = -1;
  return FindDescriptor(agentId, index) == 0 ? 1 : 0;
}

// ---- The multiplexer over the directory

ZrReplicatorDesc* ZrDirectoryMultiplexer::GetDirectoryDescriptor(int index) {
  ZrReplicatorDesc* descriptor = nullptr;
  if (directory_ != nullptr) directory_->GetDescriptor(index, descriptor);
  // Null without a directory or for an index out of range, which lets a caller count up until
  // null.
  return descriptor;
}

ZrReplicatorInterface* ZrDirectoryMultiplexer::CreateAgent(const ZrString& agentName, int& result) {
  if (directory_ == nullptr) return ZrReplicatorAgentFactory::CreateAgent(agentName, result);
  return directory_->MakeAgent(agentName, result);
}

// Overwrites the stored entry directly, without the checks of ModDescriptor. Without a directory
// or with an unknown agent id nothing happens and 0 is returned, so 0 does not prove that an entry
// was updated.
int ZrDirectoryMultiplexer::UpdateDirectory(const ZrReplicatorDesc& descriptor, int write) {
  if (directory_ == nullptr) return 0;
  int index = -1;
  if (directory_->FindDescriptor(descriptor.GetAgentId(), index) < 0) return 0;
  *directory_->list_[index] = descriptor;
  return write != 0 ? directory_->Store() : 0;
}
