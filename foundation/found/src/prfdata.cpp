// The runtime statistics and their publication. The publisher (Enable)
// holds a machine-wide lock, makes the shared block anew and fills its
// headers and definitions from the counter map and the registered indexes;
// every count then adds to the local and the published value atomically.
// The collector maps the block read-only and trusts none of its lengths.
#include "prfdata.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "prfformat.h"
#include "prfmap.h"
#include "prfregistry.h"
#include "zrimage.h"
#include "zrport.h"
#include "zrstatistics.h"

namespace {

using namespace prf;
using zrport::registry::Hive;
using zrport::registry::Key;
using zrport::registry::Status;

const uint32_t kMoreData = 234;

ZrStatistics statistics;

// Where the published values lie, by counter (writer only).
int32_t* published[kKorvexCounters] = {};
zrport::SharedBlock writerBlock;
bool lockHeld = false;
std::mutex enableMutex;

// The block opened by a monitoring process; unmapped when zr95found unloads.
struct ReaderMapping {
  zrport::SharedBlock block;
  ~ReaderMapping() { zrport::CloseSharedBlock(block); }
} reader;

void Put32(unsigned char* at, uint32_t value) { UnsignedStore(at, &value, kZrFormatNative, 1); }

uint32_t Get32(const unsigned char* at) {
  uint32_t value = 0;
  UnsignedLoad(&value, at, kZrFormatNative, 1);
  return value;
}

// Counters of the object at row `objectRow`: the counter rows up to the
// next object or the end.
uint32_t CountersOf(int objectRow) {
  uint32_t count = 0;
  for (int row = objectRow + 1; kCounterMap[row].kind == kCounter; ++row) ++count;
  return count;
}

uint32_t ObjectSize(uint32_t counters) {
  return kObjHeaderSize + counters * kDefSize + kBlockHeaderSize + counters * kCounterSlotSize;
}

void AssertionBox(int line, const char* text) {
  char message[256];
  std::snprintf(message, sizeof message, "File %s, line %d : %s", "src\\prfdata", line, text);
  zrport::MessageBox("Assertion Failed", message, 0x00000010u);
  zrport::DebugBreak();
}

// The indexes and the switch of the service's registration.
struct Registration {
  uint32_t firstCounter = 0;
  uint32_t firstHelp = 0;
  uint32_t lastCounter = 0;
  uint32_t lastHelp = 0;
};

// Open step 1 and the reads of step 3: the key must exist and the counters
// must not be disabled.
bool ReadRegistration(Registration& registration) {
  Key key;
  if (zrport::registry::OpenKey(Hive::kLocalMachine, ServiceKeyPath(kCounterMap[0].name), key) !=
      Status::kOk) {
    return false;
  }
  uint32_t disabled = 1;
  if (!ReadDword(key, "Disable Performance Counters", disabled) || disabled != 0) return false;
  return ReadDword(key, "First Counter", registration.firstCounter) &&
         ReadDword(key, "First Help", registration.firstHelp) &&
         ReadDword(key, "Last Counter", registration.lastCounter) &&
         ReadDword(key, "Last Help", registration.lastHelp);
}

// Writes headers and definitions of every object; title and help indexes
// follow the rows from the registered first ones, +2 per row.
void FillBlock(unsigned char* base, const Registration& registration) {
  uint32_t title = registration.firstCounter;
  uint32_t help = registration.firstHelp;
  uint32_t offset = 0;
  for (int row = 0; kCounterMap[row].kind != kEnd; ++row) {
    const MapRow& object = kCounterMap[row];
    if (object.kind != kObject) continue;
    uint32_t counters = CountersOf(row);
    uint32_t definitionLength = kObjHeaderSize + counters * kDefSize;
    unsigned char* header = base + offset;
    Put32(header + kObjTotalByteLength, ObjectSize(counters));
    Put32(header + kObjDefinitionLength, definitionLength);
    Put32(header + kObjHeaderLength, kObjHeaderSize);
    Put32(header + kObjNameTitleIndex, title);
    Put32(header + kObjHelpTitleIndex, help);
    Put32(header + kObjDetailLevel, object.detailLevel);
    Put32(header + kObjNumCounters, counters);
    int32_t defaultIndex = -1;
    for (uint32_t k = 0; k < counters; ++k) {
      if (kCounterMap[row + 1 + k].id == object.defaultCounter) defaultIndex = static_cast<int32_t>(k);
    }
    Put32(header + kObjDefaultCounter, static_cast<uint32_t>(defaultIndex));
    Put32(header + kObjNumInstances, static_cast<uint32_t>(object.maxInstances));
    for (uint32_t k = 0; k < counters; ++k) {
      const MapRow& counter = kCounterMap[row + 1 + k];
      title += 2;
      help += 2;
      unsigned char* definition = header + kObjHeaderSize + k * kDefSize;
      Put32(definition + kDefByteLength, kDefSize);
      Put32(definition + kDefNameTitleIndex, title);
      Put32(definition + kDefHelpTitleIndex, help);
      Put32(definition + kDefDefaultScale, static_cast<uint32_t>(counter.defaultScale));
      Put32(definition + kDefDetailLevel, counter.detailLevel);
      Put32(definition + kDefCounterType, counter.counterType);
      Put32(definition + kDefCounterSize, 4);
      Put32(definition + kDefCounterOffset, kBlockHeaderSize + k * kCounterSlotSize);
    }
    Put32(header + definitionLength + kBlockByteLength,
          kBlockHeaderSize + counters * kCounterSlotSize);
    title += 2;
    help += 2;
    offset += ObjectSize(counters);
  }
}

// Opening as the writer: registration, the publisher lock, a new block.
bool OpenAsWriter() {
  Registration registration;
  if (!ReadRegistration(registration)) return false;
  if (!lockHeld) {
    if (!zrport::TakeSharedLock(LockName().c_str())) return false;
    lockHeld = true;  // kept for the life of the process
  }
  if (writerBlock.address == nullptr) {
    if (!zrport::CreateSharedBlock(BlockName().c_str(), BlockSize(), writerBlock)) return false;
    FillBlock(static_cast<unsigned char*>(writerBlock.address), registration);
  }
  unsigned char* base = static_cast<unsigned char*>(writerBlock.address);
  for (int k = 0; k < kKorvexCounters; ++k) {
    int32_t offset = CounterValueOffset(kKorvexObject, kFirstKorvexCounter + k);
    published[k] = offset < 0 ? nullptr : reinterpret_cast<int32_t*>(base + offset);
  }
  return true;
}

// Checks the object at `offset` against the block and its own lengths;
// its total length, or 0 when anything is out of place.
uint32_t CheckedObjectLength(const unsigned char* block, size_t size, size_t offset) {
  if (offset > size || size - offset < kObjHeaderSize) return 0;
  const unsigned char* object = block + offset;
  uint64_t total = Get32(object + kObjTotalByteLength);
  uint64_t definition = Get32(object + kObjDefinitionLength);
  uint64_t header = Get32(object + kObjHeaderLength);
  uint64_t counters = Get32(object + kObjNumCounters);
  if (total > size - offset || header < kObjHeaderSize || header > definition ||
      header + counters * kDefSize > definition || definition + kBlockHeaderSize > total) {
    return 0;
  }
  uint64_t counterBlock = Get32(object + definition + kBlockByteLength);
  if (counterBlock < kBlockHeaderSize || definition + counterBlock > total) return 0;
  return static_cast<uint32_t>(total);
}

bool IsGlobal(const wchar_t* name) {
  static const char kGlobal[] = "global";
  for (int i = 0; i < 6; ++i) {
    wchar_t c = name[i];
    if (c >= L'A' && c <= L'Z') c = c - L'A' + L'a';
    if (c != static_cast<wchar_t>(kGlobal[i])) return false;
  }
  return name[6] == 0;
}

// Whether `index` occurs in a blank-separated list of decimal numbers.
bool ListHolds(const wchar_t* list, uint32_t index) {
  const wchar_t* at = list;
  while (*at != 0) {
    while (*at == L' ') ++at;
    if (*at == 0) break;
    uint64_t number = 0;
    bool digits = true;
    bool any = false;
    for (; *at != 0 && *at != L' '; ++at) {
      if (*at < L'0' || *at > L'9') digits = false;
      else if (number <= 0xFFFFFFFFu) number = number * 10 + static_cast<uint64_t>(*at - L'0');
      any = true;
    }
    if (any && digits && number == index) return true;
  }
  return false;
}

}  // namespace

namespace prf {

uint32_t BlockSize() {
  uint32_t size = 0;
  for (int row = 0; kCounterMap[row].kind != kEnd; ++row) {
    if (kCounterMap[row].kind == kObject) size += ObjectSize(CountersOf(row));
  }
  return size;
}

int32_t CounterValueOffset(int32_t objectId, int32_t counterId) {
  uint32_t offset = 0;
  for (int row = 0; kCounterMap[row].kind != kEnd; ++row) {
    if (kCounterMap[row].kind != kObject) continue;
    uint32_t counters = CountersOf(row);
    if (kCounterMap[row].id == objectId) {
      for (uint32_t k = 0; k < counters; ++k) {
        if (kCounterMap[row + 1 + k].id == counterId) {
          return static_cast<int32_t>(offset + kObjHeaderSize + counters * kDefSize +
                                      kBlockHeaderSize + k * kCounterSlotSize);
        }
      }
      return -1;
    }
    offset += ObjectSize(counters);
  }
  AssertionBox(__LINE__, "Object ID Not in list");
  return -1;
}

std::string BlockName() { return Narrowed(kCounterMap[0].name); }
std::string LockName() { return BlockName() + "_mt"; }

}  // namespace prf

void ZrStatistics::Enable() {
  std::lock_guard<std::mutex> guard(enableMutex);
  if (Enabled() || !OpenAsWriter()) return;
  for (int k = 0; k < kCounters; ++k) counters_[k].store(0, std::memory_order_relaxed);
  enabled_.store(1, std::memory_order_release);
}

void ZrStatistics::Clear() {
  bool enabled = Enabled();
  for (int k = 0; k < kCounters; ++k) {
    counters_[k].store(0, std::memory_order_relaxed);
    if (enabled && published[k] != nullptr) __atomic_store_n(published[k], 0, __ATOMIC_RELAXED);
  }
}

void ZrStatistics::Count(int counterId, int32_t n) {
  int k = counterId - kFirstKorvexCounter;
  counters_[k].fetch_add(n, std::memory_order_relaxed);
  if (Enabled() && published[k] != nullptr) __atomic_fetch_add(published[k], n, __ATOMIC_RELAXED);
}

int32_t ZrStatistics::Value(int counterId) const {
  int k = counterId - kFirstKorvexCounter;
  if (k < 0 || k >= kCounters) return 0;
  return counters_[k].load(std::memory_order_relaxed);
}

ZrStatistics* Statistics() { return &statistics; }

extern "C" uint32_t PrfData_Open(const wchar_t*) {
  if (reader.block.address != nullptr) return 0;
  Registration registration;
  if (ReadRegistration(registration)) zrport::OpenSharedBlock(BlockName().c_str(), reader.block);
  return 0;
}

extern "C" uint32_t PrfData_Collect(const wchar_t* valueName, void** data, uint32_t* totalBytes,
                                    uint32_t* numObjects) {
  const unsigned char* block = static_cast<const unsigned char*>(reader.block.address);
  size_t size = reader.block.size;
  bool global = valueName == nullptr || IsGlobal(valueName);

  // Steps 1 and 2: select the objects and sum their sizes; a block that
  // does not hold together is a fault (step 4).
  uint64_t needed = 0;
  uint32_t selected = 0;
  bool fault = block == nullptr;
  for (size_t offset = 0, row = 0; !fault && kCounterMap[row].kind != kEnd; ++row) {
    if (kCounterMap[row].kind != kObject) continue;
    uint32_t length = CheckedObjectLength(block, size, offset);
    if (length == 0) {
      fault = true;
    } else if (global || ListHolds(valueName, Get32(block + offset + kObjNameTitleIndex))) {
      needed += length;
      ++selected;
    }
    offset += length;
  }
  if (fault) {
    *totalBytes = 0;
    *numObjects = 0;
    return 0;
  }
  if (needed > *totalBytes) {
    *totalBytes = 0;
    *numObjects = 0;
    return kMoreData;
  }

  // Step 3: copy the selected objects and advance the caller's pointer.
  unsigned char* out = static_cast<unsigned char*>(*data);
  for (size_t offset = 0, row = 0; kCounterMap[row].kind != kEnd; ++row) {
    if (kCounterMap[row].kind != kObject) continue;
    uint32_t length = CheckedObjectLength(block, size, offset);
    if (global || ListHolds(valueName, Get32(block + offset + kObjNameTitleIndex))) {
      std::memcpy(out, block + offset, length);
      out += length;
    }
    offset += length;
  }
  *data = out;
  *totalBytes = static_cast<uint32_t>(needed);
  *numObjects = selected;
  return 0;
}

extern "C" uint32_t PrfData_Close() { return 0; }
