// The database's file information: the status of the data file and of a
// separate index file copied into the caller's information objects as far
// as their revisions reach, the root block's part, and the root block's
// property word. The separate index file is the block file of the first
// index service that answers the storage request, when it is not the data
// file itself.
#include "zrfileinfo.h"

#include "adam.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrexcept.h"
#include "zridxserv.h"
#include "zridxservlist.h"
#include "zridxstatus.h"
#include "zrrepswitch.h"
#include "zrrootblk.h"
#include "zrsessioncodes.h"
#include "zrstoragecodes.h"

namespace {

// Returned when an information object of kind 2 has a revision below 4 and so cannot take the
// extended status.
const int kWrongRevision = -2002;
// Added to the cluster bytes when the file size is computed in Fill.
const uint32_t kHeaderArea = 512;

// An empty stamp gives the null date instead of a date made of zeros.
ZrDateTime DateOf(const TbStamp& stamp) {
  ZrDateTime time = ZrDateTime::Null();
  if (stamp.IsEmpty()) return time;
  time.date.year = stamp.year;
  time.date.month = stamp.month;
  time.date.day = stamp.day;
  time.time.hour = stamp.hour;
  time.time.minute = stamp.minute;
  time.time.second = stamp.second;
  return time;
}

// Fills `info` from the store's status: the first call allocates the
// block (331), the second fills it.
int FillFromStatus(ADAM* store, ZrFileInfo* info) {
  BlkStateParam* state = nullptr;
  int result = store->Status(nullptr, state);
  // A negative first result is an error only if no block came back.
  if (result < 0 && state == nullptr) return result;
  if (state == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  result = store->Status(nullptr, state);
  if (result >= 0) {
    info->Fill(*state);
    // The kind decides the static_cast below, so an object that reports kind 2 must really be a
    // ZrFileInfoExtended.
    if (info->Kind() == 2) {
      if (info->GetRevision() < 4) {
        result = kWrongRevision;
      } else {
        BlkStateExtParam* extended = nullptr;
        // The same two steps as for the plain status: one call to obtain the block, one to fill
        // it.
        result = store->StatusExtended(nullptr, extended);
        if (extended != nullptr) {
          result = store->StatusExtended(nullptr, extended);
          if (result >= 0) static_cast<ZrFileInfoExtended*>(info)->FillExtended(*extended);
          store->FreeParam(extended);
        }
      }
    }
  }
  store->FreeParam(state);
  return result < 0 ? result : 0;
}

}  // namespace

ZrFileInfo::~ZrFileInfo() = default;

// The revision says how far the caller's object reaches, so later fields are written only if it
// has them. Revision 3, for example, gets the store version, the header format and the dates, but
// not the free-store kind or the flags.
void ZrFileInfo::Fill(const BlkStateParam& state) {
  status = state.mode;
  usedClusters = state.highest;
  freeClusters = state.freeBlocks;
  totalClusters = state.dataBlocks;
  clusterSize = state.blockSize;
  // 100 clusters of 4096 bytes give 409600 + 512 = 410112.
  fileSize = totalClusters * clusterSize + kHeaderArea;
  if (GetRevision() >= 1) storeVersion = state.version;
  if (GetRevision() >= 2) {
    headerFormat = state.headerVersion;
    // With a header format below 3 both dates keep the values they had before the call.
    if (state.headerVersion >= 3) {
      created = DateOf(state.created);
      modified = DateOf(state.modified);
    }
  }
  if (GetRevision() >= 4) {
    freeStoreKind = state.fspKind;
    storeFlags = state.storeFlags;
  }
}

// The position is the only key to each value, from the nodes at 0 to the free blocks at 8, so the
// order of the list must not change.
void ZrFileInfoExtended::FillExtended(const BlkStateExtParam& state) {
  const uint32_t values[9] = {state.nodes,      state.nodeBlocks,  state.userRecords,
                              state.distributedRecords, state.distributedWithRoom, state.userBlocks,
                              state.freeAreas,  state.adjacentFreeAreas, state.freeBlocks};
  for (int i = 0; i < 9; ++i) extended[i] = values[i];
}

// The modification time is passed in because DatabaseFileInfo gets it from the replication switch,
// not from the root block.
void ZrFileInfoRootBlock::FillRootBlock(const ZrRootBlock& root, const ZrDateTime& lastModified) {
  root.GetDataFileStatus(dataClusterSize, recordHeaderSize);
  neededBuild = root.GetBuild();
  highWater = root.GetHighestSurr();
  rootCreated = root.GetCreationTime();
  rootConverted = root.GetConversionTime();
  rootModified = lastModified;
  name = root.GetPhysicalName();
  root.GetDictionaryNames(dictionaryName, dictionaryServer);
  properties = root.GetFlags();
  typeMgrVersion = root.GetTypeMgrVersion();
  dictionaryVersion = root.GetDictVersInfo();
  if (GetRevision() >= 3) convert2DupTree = root.GetConvert2DupTree();
}

// The split works on 16-bit parts, which are then widened into the caller's integers.
void ZrFileInfoRootBlock::GetNeededBuild(int& a, int& b, int& c, int& d) const {
  uint16_t parts[4] = {0, 0, 0, 0};
  ZrRootBlock::SplitBuildNumber(neededBuild, parts[0], parts[1], parts[2], parts[3]);
  a = parts[0], b = parts[1], c = parts[2], d = parts[3];
}

// A null `index` with result 0 is a normal outcome, meaning there is no separate index file;
// callers must test the pointer as well as the code. Only a failing status request gives an error.
int ZrLocalAdmin::FindIndexFile(ADAM*& index) {
  index = nullptr;
  ZrRootBlock* root = GetRootBlock();
  ADAM* data = root != nullptr ? root->GetDataFile() : nullptr;
  if (indexServices_ == nullptr) return 0;
  for (uint32_t n = 0; n < indexServices_->GetNum(); ++n) {
    ZrIndexService* service = indexServices_->GetService(n);
    // Services without an open session are passed over, not treated as errors.
    if (service == nullptr || service->IsSessionOpen() == 0) continue;
    ZrIndexStatus* status = nullptr;
    const int result = service->GetStatus(nullptr, ZR_INDEX_STATUS_STORAGE, status, nullptr);
    if (result < 0) {
      delete status;
      return result;
    }
    // A status object of another type gives null here, and the search moves on to the next
    // service.
    auto* storage = dynamic_cast<ZrIndexStorageStatus*>(status);
    // The pointer is copied out first because the status object is deleted on the next line.
    ADAM* file = storage != nullptr ? storage->file : nullptr;
    delete status;
    if (file == nullptr) continue;
    // The first service that names a file ends the search, even if that file is the data file;
    // `index` then stays null.
    if (file != data) index = file;
    return 0;
  }
  return 0;
}

// Either object may be null if its part is not wanted. The index file is looked up before anything
// is filled, so a failure there leaves both objects untouched.
int ZrLocalAdmin::DatabaseFileInfo(ZrFileInfo* data, ZrFileInfo* index) {
  ADAM* indexFile = nullptr;
  if (index != nullptr) {
    const int found = FindIndexFile(indexFile);
    if (found < 0) {
      if (base_ != nullptr && base_->GetExcept() != nullptr) base_->GetExcept()->ResetPending(0);
      return found;
    }
  }
  ZrRootBlock* root = GetRootBlock();
  ADAM* dataFile = root != nullptr ? root->GetDataFile() : nullptr;
  int result = 0;
  if (dataFile != nullptr && data != nullptr) {
    result = FillFromStatus(dataFile, data);
    if (result < 0) return result;
    // As with kind 2 above, kind 5 promises the type that the static_cast below relies on.
    if (data->Kind() == 5) {
      // The modification stamp and the two values of the replication
      // run-time block (the transaction and operation identifiers).
      ZrDateTime modified = ZrDateTime::Null();
      uint32_t tid = 0, sid = 0;
      // Without a switch the modification time stays null and both identifiers stay 0.
      if (switch_ != nullptr) switch_->GetModificationStamps(modified, tid, sid);
      auto* block = static_cast<ZrFileInfoRootBlock*>(data);
      block->FillRootBlock(*root, modified);
      block->replication[0] = tid;
      block->replication[1] = sid;
    }
  }
  if (result == 0 && indexFile != nullptr && index != nullptr) result = FillFromStatus(indexFile, index);
  return result;
}

// Without a root block the word is 0, so every property reads as not set.
unsigned short ZrLocalAdmin::GetRootBlockDBProperties() {
  ZrRootBlock* root = GetRootBlock();
  return root != nullptr ? root->GetFlags() : 0;
}

// One matching bit is enough: flags 0x2 with mask 0x6 give 1.
unsigned short ZrLocalAdmin::IsRootBlockDBPropertySet(unsigned short mask) {
  return (GetRootBlockDBProperties() & mask) != 0 ? 1 : 0;
}

int ZrLocalAdmin::SetDBPropertyRecoverySuppressed() { return SetRecoverySuppressed(1); }

int ZrLocalAdmin::ClrDBPropertyRecoverySuppressed() { return SetRecoverySuppressed(0); }
