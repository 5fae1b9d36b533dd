// The replication descriptions: their copies, the scenario table and the
// stored forms. Loading reads data that came from a peer or a stored
// record, so every value is checked against the bytes that remain before
// it is taken.
#include "zrrepldesc.h"

#include <cstring>
#include <new>

#include "zrerrcodes.h"
#include "zrimage.h"
#include "zrmemfile.h"
#include "zrparset.h"
#include "zrtypeimage.h"
#include "zrtypemgr.h"

namespace {

// The type number GetString passes to the type manager when it loads a string image.
const char kStringType = 11;
// The smallest image of a string: its length word.
const uint32_t kSmallestString = 2;

// This table answers two questions: IsScenario tests membership and ZrReplicationScenarioName
// looks up the text. A scenario that is not listed here reads as ZR_NO_REPLICATION_SCENARIO and is
// named "Unknown", so a new one needs a row.
const struct {
  uint32_t value;
  const char* name;
} kScenarios[] = {
    {ZrStrictDataSafety, "StrictDataSafety"},
    {ZrLazyDataSafety, "LazyDataSafety"},
    {ZrReaderScalability, "ReaderScalability"},
    {ZrHighAvailability, "HighAvailability"},
    {ZrDeferredAvailability, "DeferredAvailability"},
    {ZrConfirmedDeferredAvailability, "ConfirmedDeferredAvailability"},
    {ZrBufferedHighAvailability, "BufferedHighAvailability"},
    {ZrBufferedConfirmedDeferredAvailability, "BufferedConfirmedDeferredAvailability"},
};

bool IsScenario(uint32_t value) {
  for (const auto& scenario : kScenarios)
    if (scenario.value == value) return true;
  return false;
}

// ---- Writing at the memory file's position, which moves behind the bytes.

int PutBytes(MemFile& data, const unsigned char* bytes, uint32_t length) {
  const int32_t at = data.GetPosition();
  // Computed in 64 bits, because position plus length can exceed what the 32-bit position holds;
  // such a write is refused before anything changes.
  const int64_t end = int64_t{at} + length;
  if (end > INT32_MAX) return ERR_ZR_MEMFILE_NO_MEMORY;
  // The file grows only when the bytes reach past its end. At position 100 with 20 bytes, a size
  // of 110 is raised to 120, while a size of 200 stays and the bytes overwrite what was there.
  if (end > data.GetSize()) {
    const int grown = data.SizeSetDontShrink(static_cast<int32_t>(end));
    if (grown != 0) return grown;
  }
  data.Put(bytes, at, static_cast<int32_t>(length));
  data.Seek(static_cast<int32_t>(end), 0, nullptr);
  return 0;
}

// Stores the word in the byte order of the given format; it takes exactly four bytes, which
// GetLong relies on.
int PutLong(MemFile& data, uint32_t value, unsigned char format) {
  unsigned char image[4];
  LongStore(image, &value, format, 1);
  return PutBytes(data, image, sizeof image);
}

// Works in two passes: StringSizeGet gives the size of the temporary buffer, then StringStore
// fills it and reports how many bytes really go to the file.
int PutString(MemFile& data, const ZrString& text, unsigned char format) {
  const uint32_t size = StringSizeGet(&text, kZrFormatInMemory, format, 1);
  unsigned char* image = new (std::nothrow) unsigned char[size];
  if (image == nullptr) return ERR_ZR_MEMFILE_NO_MEMORY;
  const uint32_t stored = StringStore(image, &text, format, 1);
  const int result = PutBytes(data, image, stored);
  delete[] image;
  return result;
}

// Writes the count first and then name and value of each pair, the order LoadParameters expects. A
// null set is written as a count of 0.
int StoreParameters(MemFile& data, ZrParameterSet* parameters, unsigned char format) {
  const uint32_t count = parameters != nullptr ? parameters->GetNum() : 0;
  int result = PutLong(data, count, format);
  const ZrString empty;
  for (uint32_t i = 0; i < count && result == 0; ++i) {
    const ZrString* name = nullptr;
    const ZrString* value = nullptr;
    // An element that cannot be fetched is written as a pair of empty strings. The count is
    // already in the file, so leaving the pair out would make the reader take the following bytes
    // for parameters.
    if (parameters->Element(i, name, value) != 0 || name == nullptr || value == nullptr) {
      name = &empty;
      value = &empty;
    }
    result = PutString(data, *name, format);
    if (result == 0) result = PutString(data, *value, format);
  }
  return result;
}

// ---- Reading from the position; a value that the remaining bytes do not
// hold gives -7103 and leaves the position where the value starts.

uint32_t Remaining(const MemFile& data) {
  // The subtraction is signed, so a position behind the end gives a negative number, which counts
  // as 0 instead of turning into a huge unsigned value.
  const int32_t left = data.GetSize() - data.GetPosition();
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

int GetLong(MemFile& data, uint32_t& value, unsigned char format) {
  if (Remaining(data) < 4) return ERR_ZR_VALUE_CORRUPTED;
  uint32_t length = 4;
  const unsigned char* image = data.GetPtr(data.GetPosition(), &length);
  if (image == nullptr) return ERR_ZR_VALUE_CORRUPTED;
  // Here the stored bytes are the source and the variable is the target, the reverse of PutLong.
  // The position moves only after that.
  LongStore(&value, image, format, 1);
  data.Seek(4, 1, nullptr);
  return 0;
}

// Takes over the bit pattern unchanged: a stored word of 0xFFFFFFFF becomes -1, the log number of
// a fresh description. On failure the caller's value is not touched.
int GetLong(MemFile& data, int32_t& value, unsigned char format) {
  uint32_t word = 0;
  const int result = GetLong(data, word, format);
  if (result == 0) std::memcpy(&value, &word, sizeof value);
  return result;
}

// Loads into a local string first, so the caller's text changes only when the whole image was
// good. LoadBounded gets the number of remaining bytes as its limit and returns the bytes it used,
// by which the position then advances.
int GetString(MemFile& data, ZrString& text, unsigned char format) {
  ZrTypeMgr* manager = DefaultTypeMgr(nullptr);
  if (manager == nullptr) return ERR_ZR_NOT_IMPLEMENTED;
  uint32_t available = Remaining(data);
  if (available < kSmallestString) return ERR_ZR_VALUE_CORRUPTED;
  const unsigned char* image = data.GetPtr(data.GetPosition(), &available);
  if (image == nullptr) return ERR_ZR_VALUE_CORRUPTED;
  ZrString loaded;
  const int32_t read = manager->LoadBounded(kStringType, &loaded, image, available, format, 1);
  if (read < 0) return ERR_ZR_VALUE_CORRUPTED;
  data.Seek(read, 1, nullptr);
  text = loaded;
  return 0;
}

// The count, then the pairs into a new set. With a count of 0 the
// description is left without parameters, so that it is what was stored.
int LoadParameters(MemFile& data, ZrParameterSet*& parameters, unsigned char format) {
  uint32_t count = 0;
  int result = GetLong(data, count, format);
  if (result != 0) return result;
  if (count == 0) {
    delete parameters;
    parameters = nullptr;
    return 0;
  }
  // Every pair takes two string images at least.
  if (count > Remaining(data) / (2 * kSmallestString)) return ERR_ZR_VALUE_CORRUPTED;
  // The bound above keeps a bad count from driving this allocation: a pair needs at least 2 * 2 =
  // 4 bytes, so with 40 bytes left a count of 10 passes and 11 is refused.
  ZrParameterSet* loaded = new (std::nothrow) ZrParameterSet(count);
  if (loaded == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  // Only a negative result ends the loop. A positive one from Append lets it go on, and the result
  // of the last pair is what the caller gets.
  for (uint32_t i = 0; i < count && result >= 0; ++i) {
    ZrString name;
    ZrString value;
    result = GetString(data, name, format);
    if (result == 0) result = GetString(data, value, format);
    if (result == 0) result = loaded->Append(name, value, 0);
  }
  if (result < 0) {
    delete loaded;
    return result;
  }
  // The old set is released only now that the new one is complete; a failure above leaves the
  // description with the parameters it had.
  delete parameters;
  parameters = loaded;
  return result;
}

// The caller owns the copy. Null means either that there was no source or that memory ran out;
// SetParameters tells the two apart by its own argument.
ZrParameterSet* CopyOf(const ZrParameterSet* parameters) {
  return parameters != nullptr ? new (std::nothrow) ZrParameterSet(*parameters) : nullptr;
}

// A missing set counts as an empty one.
bool SameParameters(ZrParameterSet* a, ZrParameterSet* b) {
  const uint32_t countA = a != nullptr ? a->GetNum() : 0;
  const uint32_t countB = b != nullptr ? b->GetNum() : 0;
  // Behind this line both pointers are set, so the sets can be dereferenced. When either count is
  // 0 the two are equal only if the other is 0 too.
  if (countA == 0 || countB == 0) return countA == countB;
  return (*a == *b) != 0;
}

}  // namespace

// Compares the value as given, without masking ZR_SCENARIO_IGNORED_BITS first. The text is a
// constant that the caller must not free.
const char* ZrReplicationScenarioName(uint32_t scenario) {
  for (const auto& entry : kScenarios)
    if (entry.value == scenario) return entry.name;
  return "Unknown";
}

// ---- ZrRestoreDesc

ZrRestoreDesc::ZrRestoreDesc(int32_t revision)
    : ZrParamObject(revision), logNumber_(-1), scenario_(0), parameters_(nullptr) {}

// The parameters are duplicated and not shared, because each description deletes its own set in
// the destructor.
ZrRestoreDesc::ZrRestoreDesc(const ZrRestoreDesc& other)
    : ZrParamObject(other),
      name_(other.name_),
      logNumber_(other.logNumber_),
      scenario_(other.scenario_),
      parameters_(CopyOf(other.parameters_)) {}

ZrRestoreDesc& ZrRestoreDesc::operator=(const ZrRestoreDesc& other) {
  if (this == &other) return *this;
  ZrParamObject::operator=(other);
  name_ = other.name_;
  logNumber_ = other.logNumber_;
  scenario_ = other.scenario_;
  SetParameters(other.parameters_);
  return *this;
}

ZrRestoreDesc::~ZrRestoreDesc() { delete parameters_; }

// Removes the ignored bits before the lookup, so the result is either a value from the table or
// ZR_NO_REPLICATION_SCENARIO, whatever scenario_ was loaded with.
int32_t ZrRestoreDesc::GetReplicationScenario() const {
  const uint32_t scenario = scenario_ & ~ZR_SCENARIO_IGNORED_BITS;
  return IsScenario(scenario) ? static_cast<int32_t>(scenario) : ZR_NO_REPLICATION_SCENARIO;
}

// The description keeps its own copy and the caller keeps the argument; null removes the
// parameters. The copy is made before the old set is deleted, so running out of memory leaves the
// old set in place.
int ZrRestoreDesc::SetParameters(const ZrParameterSet* parameters) {
  if (parameters == parameters_) return 0;
  ZrParameterSet* copy = CopyOf(parameters);
  if (parameters != nullptr && copy == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  delete parameters_;
  parameters_ = copy;
  return 0;
}

// Scenario, log number, name, parameters: LoadFromData must read them in this same order, as the
// stored form carries no field marks.
int ZrRestoreDesc::StoreToData(MemFile& data, unsigned char format) {
  int result = PutLong(data, scenario_, format);
  if (result == 0) result = PutLong(data, static_cast<uint32_t>(logNumber_), format);
  if (result == 0) result = PutString(data, name_, format);
  if (result == 0) result = StoreParameters(data, parameters_, format);
  return result;
}

// Loads straight into the members. If the name fails, for instance, scenario and log number
// already hold new values, so after an error the object should not be used as a description.
int ZrRestoreDesc::LoadFromData(MemFile& data, unsigned char format) {
  int result = GetLong(data, scenario_, format);
  if (result == 0) result = GetLong(data, logNumber_, format);
  if (result == 0) result = GetString(data, name_, format);
  if (result == 0) result = LoadParameters(data, parameters_, format);
  return result;
}

// ---- ZrReplicatorDesc

ZrReplicatorDesc::ZrReplicatorDesc(int32_t revision) : ZrRestoreDesc(revision) {}

ZrReplicatorDesc::ZrReplicatorDesc(const ZrReplicatorDesc& other) = default;

// Takes over only the part the two classes share: scenario, log number, name and parameters. Agent
// id, agent name and server name do not come from the restore description.
ZrReplicatorDesc::ZrReplicatorDesc(const ZrRestoreDesc& restore) : ZrRestoreDesc(restore) {}

ZrReplicatorDesc& ZrReplicatorDesc::operator=(const ZrReplicatorDesc& other) = default;

ZrReplicatorDesc::~ZrReplicatorDesc() = default;

// Compares scenario_ whole, including the bits GetReplicationScenario ignores, so two descriptions
// with the same scenario can still differ.
bool ZrReplicatorDesc::operator==(const ZrReplicatorDesc& other) const {
  return GetType() == other.GetType() && agentId_ == other.agentId_ && scenario_ == other.scenario_ &&
         logNumber_ == other.logNumber_ && agentName_ == other.agentName_ &&
         serverName_ == other.serverName_ && name_ == other.name_ &&
         SameParameters(parameters_, other.parameters_);
}

// Writes its own layout instead of extending the base one: the agent id comes first, and agent
// name and server name stand between log number and name. A base description therefore cannot read
// this form.
int ZrReplicatorDesc::StoreToData(MemFile& data, unsigned char format) {
  int result = PutLong(data, agentId_, format);
  if (result == 0) result = PutLong(data, scenario_, format);
  if (result == 0) result = PutLong(data, static_cast<uint32_t>(logNumber_), format);
  if (result == 0) result = PutString(data, agentName_, format);
  if (result == 0) result = PutString(data, serverName_, format);
  if (result == 0) result = PutString(data, name_, format);
  if (result == 0) result = StoreParameters(data, parameters_, format);
  return result;
}

// Mirrors StoreToData field by field. As in the base class, members read before an error keep
// their new values; the directory deletes such a descriptor.
int ZrReplicatorDesc::LoadFromData(MemFile& data, unsigned char format) {
  int result = GetLong(data, agentId_, format);
  if (result == 0) result = GetLong(data, scenario_, format);
  if (result == 0) result = GetLong(data, logNumber_, format);
  if (result == 0) result = GetString(data, agentName_, format);
  if (result == 0) result = GetString(data, serverName_, format);
  if (result == 0) result = GetString(data, name_, format);
  if (result == 0) result = LoadParameters(data, parameters_, format);
  return result;
}

ZrReplicatorStatus::~ZrReplicatorStatus() = default;

// ---- Replica records

ZrReplicaInfo::~ZrReplicaInfo() = default;

namespace {
const uint32_t kListGrowth = 4;
}

// The elements are pointers to records, and the list starts without slots, so the first Append has
// to grow it.
ZrReplicaInfoList::ZrReplicaInfoList() : ZrLList(sizeof(ZrReplicaInfo*), 0) {}

ZrReplicaInfoList::~ZrReplicaInfoList() { Clear(); }

// On success the list owns the record and Clear will delete it; on an error it still belongs to
// the caller. Room is added four slots at a time whenever count and maximum are equal.
int ZrReplicaInfoList::Append(ZrReplicaInfo* info) {
  if (GetCount() == GetCurMaxCount()) {
    const int grown = SizeSet(GetCurMaxCount() + kListGrowth);
    if (grown != 0) return grown;
  }
  return Insert(GetCount(), &info);
}

// The record stays owned by the list. On an index out of range or an empty slot, info is null.
int ZrReplicaInfoList::Get(uint32_t index, ZrReplicaInfo*& info) {
  info = nullptr;
  void** slot = index < GetCount() ? PtrElement(index) : nullptr;
  if (slot == nullptr || *slot == nullptr) return ERR_ZR_NOT_ALLOWED;
  info = static_cast<ZrReplicaInfo*>(*slot);
  return 0;
}

// The records have to go first: once the base class drops the slots, nothing points to them any
// more.
int ZrReplicaInfoList::Clear() {
  for (uint32_t i = 0; i < GetCount(); ++i) {
    void** slot = PtrElement(i);
    if (slot != nullptr) delete static_cast<ZrReplicaInfo*>(*slot);
  }
  return ZrLList::Clear();
}
