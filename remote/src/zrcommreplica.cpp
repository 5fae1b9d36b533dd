// The client's replica creation: the local database of a base is copied
// into a new database on the server in chunks of transaction blocks while
// the local files are in external backup mode, so that the local database
// stays usable and the copy is the state at the moment backup mode began.
#include "zrcommclient.h"

#include <cstring>
#include <new>
#include <vector>

#include "ftrans.h"
#include "zrbase.h"
#include "zrcallbk.h"
#include "zrclassdict.h"
#include "zrcommerrcodes.h"
#include "zrcommjob.h"
#include "zrconfig.h"
#include "zrdbrequests.h"
#include "zrerrcodes.h"
#include "zrinform.h"
#include "zrmemfile.h"
#include "zropqueue.h"
#include "zrrepldesc.h"
#include "zrroot.h"
#include "zrthread.h"
#include "zrthrmgr.h"
#include "zrtypemgr.h"
#include "zrzarncomjob.h"

namespace {

const uint16_t kConnectionKind = 0xAA10;
const uint16_t kTransmitTBChunk = 0x1079;
const int kResourceMissing = -2655;  // "The agent could not perfom the requested operation because a resource ..."
const char kLockName[] = "ZrCommClient::CreateReplica";

// The copy's settings, from "databases"\<logical name>, else the top level.
struct ReplicaSettings {
  int32_t sleepMilliseconds = 100;
  uint32_t chunkBytes = 1024 * 1024;
  bool synchronised = true;
  bool verbose = false;
};

ReplicaSettings ReadReplicaSettings(ZrBase* base) {
  ReplicaSettings settings;
  ZrRoot* root = ZrBase::ZARN();
  ZrConfig* config = root != nullptr ? root->GetConfig() : nullptr;
  if (config == nullptr) return settings;
  const ZrString section[] = {ZrString("databases"), base->GetLogicalName(), ZrString()};
  auto number = [&](const char* key, int32_t& value) {
    return config->Get(ZrString(key), value, section) == 0 || config->Get(ZrString(key), value, nullptr) == 0;
  };
  auto flag = [&](const char* key, unsigned short& value) {
    return config->Get(ZrString(key), value, section) == 0 || config->Get(ZrString(key), value, nullptr) == 0;
  };
  int32_t value = 0;
  if (number("addReplicaSleepMilliSecs", value) && value >= 0 && value <= 2000) settings.sleepMilliseconds = value;
  if (number("addReplicaChunkInKB", value) && value >= 1 && value <= 2048)
    settings.chunkBytes = static_cast<uint32_t>(value) * 1024;
  // The calling thread runs the copy at the configured priority.
  if (number("addReplicaThreadPriority", value) && value >= -3 && value <= 2)
    ZrThreadPriority(long2ZrThreadPriority(value));
  unsigned short on = 0;
  if (flag("addReplicaSynchronizeTransmit", on)) settings.synchronised = on != 0;
  if (flag("addReplicaVerbose", on)) settings.verbose = on == 1;
  return settings;
}

// The lock that keeps the local database still: the process's single
// critical section when the thread manager runs with one, else the base's
// writer lock for the switch into and out of backup mode and its reader
// lock for a chunk's read.
class ReplicaLock {
 public:
  ReplicaLock(ZrThreadMgr* manager, bool exclusive) : manager_(manager), exclusive_(exclusive) {
    if (manager_ == nullptr) return;
    if (manager_->HasOneCS()) manager_->BeginCriticalSection(0, kLockName);
    else if (exclusive_) manager_->BeginWriter(kLockName, 0);
    else manager_->BeginReader(kLockName);
  }
  ~ReplicaLock() {
    if (manager_ == nullptr) return;
    if (manager_->HasOneCS()) manager_->EndCriticalSection(0, kLockName);
    else if (exclusive_) manager_->EndWriter(kLockName, 0);
    else manager_->EndReader(kLockName);
  }
  ReplicaLock(const ReplicaLock&) = delete;
  ReplicaLock& operator=(const ReplicaLock&) = delete;

 private:
  ZrThreadMgr* manager_;
  bool exclusive_;
};

}  // namespace

int ZrCommClient::CreateReplica(ZrBase* base, ZrReplicatorDesc* description, const ZrParameterSet* parameters,
                                ZrActionCallback* progress, ZrExceptionCallback* messages,
                                ZrReplicatorTargetInterface* target) {
  if (base == nullptr || description == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // 1.
  const ReplicaSettings settings = ReadReplicaSettings(base);
  ZrThreadMgr* threads = base->ThreadMgr();
  int result = 0;
  int reported = 0;
  auto report = [&](int percent) {
    reported = percent;
    if (progress == nullptr || result < 0) return;
    const int answer = progress->ActionPending(percent);
    if (answer < 0) result = answer;
  };
  auto inform = [&](const char* text) {
    if (!settings.verbose || messages == nullptr) return;
    ZrInformation information(result, ZrString(text), ZrString());
    messages->Information(information);
  };
  auto setState = [&](int state) { return target != nullptr ? target->SetState(state) : 0; };
  auto transmit = [&](uint32_t index, uint32_t block, const void* bytes, uint32_t length) {
    ZrZarnComJob* codec = nullptr;
    int sent = NewJob(codec, nullptr, 0, 0);
    if (sent != 0) return sent;
    codec->GetJob()->SetHeader(kConnectionKind, 1, kTransmitTBChunk);
    MemFile data;
    if (length > 0) data.Put(static_cast<const unsigned char*>(bytes), 0, static_cast<int32_t>(length));
    sent = codec->PutData(&index, kZrTypeDWord, 1);
    if (sent == 0) sent = codec->PutData(&block, kZrTypeDWord, 1);
    if (sent == 0) sent = codec->PutDataMf(data, length, 0);
    if (sent != 0) {
      FreeJob(codec);
      return sent;
    }
    return SendAndReceive(codec);
  };

  // 2.
  report(0);
  const ZrString replicaName = description->GetBaseName();
  ZrClassDict* dictionary = base->GetDictionary();
  const ZrString dictionaryName = dictionary != nullptr ? dictionary->GetLogicalName() : base->GetLogicalDictName();
  int16_t replicaId = -1;
  bool opened = false;
  if (result >= 0) {
    ZrString physical;
    result = OpenDatabase(replicaName, replicaId, 4, physical, 1, 0, &dictionaryName, parameters);
    opened = result >= 0;
    if (opened) report(9);
  }
  // 3.
  FileTransactionManager* files = base->InternalTransaction();
  bool backup = false;
  if (result >= 0) {
    {
      ReplicaLock lock(threads, true);
      result = files != nullptr ? files->ExternalBackup(1) : ERR_ZR_ILLEGAL_CALL;
      if (result < 0) {
        setState(ZrReplicatorTargetInterface::kDisabled);
      } else {
        backup = true;
        // From here on the primary's changes go to the buffer log, led by
        // the init operation stamped with the last change the copy holds.
        result = setState(ZrReplicatorTargetInterface::kBuffering);
        if (result >= 0 && target != nullptr) result = target->SendPendingInit();
      }
    }
    inform("Database in external backup mode");
  }
  // 4.
  if (result >= 0) {
    report(10);
    if (result >= 0) result = transmit(ZR_TBCHUNK_START, 0, nullptr, 0);
  }
  // 5.
  std::vector<unsigned char> buffer;
  bool heldBack = false;
  if (result >= 0) {
    buffer.resize(settings.chunkBytes);
    const uint32_t chunks = files->CalculateNumberOfTBChunks(settings.chunkBytes);
    uint32_t sent = 0;
    for (uint32_t i = files->AttachedCount(); i-- > 0 && result >= 0;) {
      uint32_t block = 1;
      while (result >= 0) {
        const uint32_t first = block;
        int32_t got;
        if (settings.synchronised) {
          ReplicaLock lock(threads, false);
          got = files->ReadFromTB(i, block, buffer.data(), settings.chunkBytes);
        } else {
          got = files->ReadFromTB(i, block, buffer.data(), settings.chunkBytes);
        }
        if (got < 0) {
          setState(ZrReplicatorTargetInterface::kDisabled);
          result = got;
          break;
        }
        if (got == 0) break;
        if (target != nullptr && target->IsStopRequested() != 0) {
          result = kResourceMissing;
          break;
        }
        // The first chunk of the first file goes last: until it arrives the
        // replica does not hold a whole database.
        if (i == 0 && first == 1 && static_cast<uint32_t>(got) == settings.chunkBytes) {
          heldBack = true;
          continue;
        }
        if (settings.sleepMilliseconds > 0) ZrThreadSwitchWithDelay(settings.sleepMilliseconds);
        result = transmit(i, first, buffer.data(), static_cast<uint32_t>(got));
        if (result < 0) break;
        ++sent;
        const int percent = chunks > 0 ? static_cast<int>(10 + (80 * sent) / chunks) : 90;
        if (percent != reported) report(percent);
      }
    }
  }
  // 6.
  if (result >= 0 && heldBack) {
    uint32_t block = 1;
    int32_t got;
    {
      ReplicaLock lock(threads, false);
      got = files->ReadFromTB(0, block, buffer.data(), settings.chunkBytes);
    }
    result = got < 0 ? got : transmit(0, 1, buffer.data(), static_cast<uint32_t>(got));
  }
  // 7. The end marker also after a failed transfer: the server leaves its
  // transfer state.
  if (opened) {
    const int ended = transmit(ZR_TBCHUNK_END, 0, nullptr, 0);
    if (result >= 0 && ended < 0) result = ended;
  }
  // 8.
  if (opened) {
    inform("Before end external backup");
    if (backup) {
      ReplicaLock lock(threads, true);
      const int ended = files->ExternalBackup(0);
      if (result >= 0 && ended < 0) result = ended;
    }
    if (result < 0) setState(ZrReplicatorTargetInterface::kDisabled);
    inform("After end external backup");
    if (result >= 0) report(reported + 2);
  }
  // 9.
  if (opened) {
    const int closed = CloseDatabase(replicaId);
    if (result >= 0 && closed < 0) result = closed;
    inform("After closing replica database");
  }
  // 10.
  if (result < 0 && opened) DeleteDatabase(replicaName, nullptr);
  return result;
}
