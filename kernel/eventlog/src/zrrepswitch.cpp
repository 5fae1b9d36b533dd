// The replicator switch: the store path (each change stamped, numbered and
// offered to the agents before it is written), the surrogate blocks, the
// modification stamp, the transaction events, the runtime record, the
// opening checks of the root block, the internal-record reader and writer
// with their format gates and the locked record access of the data file.
#include "zrrepswitch.h"

#include <cstdio>
#include <new>

#include "adam.h"
#include "bkserrcodes.h"
#include "ftrans.h"
#include "tbheader.h"
#include "zradminl.h"
#include "zrbase.h"
#include "zrbuf.h"
#include "zrclassdict.h"
#include "zrcrits.h"
#include "zrdbevents.h"
#include "zrdictvers.h"
#include "zrerrcodes.h"
#include "zrerrdetail.h"
#include "zrimage.h"
#include "zrinlet.h"
#include "zrmemfile.h"
#include "zrrbaccess.h"
#include "zrrepldir.h"
#include "zrreplint.h"
#include "zrstorageevents.h"
#include "zrrootblk.h"
#include "zrrootformat.h"
#include "zrthrmgr.h"
#include "zrtrares.h"
#include "zrexcept.h"

namespace {

// Returned where the runtime record or an internal-record type does not fit the file's format.
// GetModificationStamps and SetModificationStamps also give it when the switch has no runtime_,
// which is the state LoadRuntime leaves behind for a format below ZR_FORMAT_REPLICATION.
const int kNoRuntime = -2038;         // the file's format is too old for the record
const int kTypeOutOfRange = -2002;
const int kTypeAboveNine = -2601;
// Negative when it comes from the stamp, the agents or the local administration. ReplicateDelete
// hands it to its caller with the sign turned, as 2017, so that an object already gone does not
// count as an error.
const int kObjectGone = -2017;
const int kObjectChanged = -2043;
const int kNoAccess = -2040;
const int kCorruptedInternal = -2611;
const int kNoSwitch = -2099;
const uint32_t kIndexListMark = 0x80000000;
// Both marks contain the bit 0x80000000, so a test against kIndexListMark finds either of them.
// StoreInternalRecord and TransactionStartCommitting rely on that bit to let the index-list
// transaction through.
const uint32_t kIndexListMarkAll = 0xC0000000;

// Running mode bits of the base.
const unsigned short kRunProbe = 0x4;
const unsigned short kRunCreate = 0x10;
// Tested as a mask, so one of the three bits is enough to skip the state checks of Open.
// kRunRestore (0x3001) contains 0x1000 and therefore skips them too.
const unsigned short kRunNoStateCheck = 0x2 | 0x40 | 0x1000;
const unsigned short kRunUpdateAllowed = 0x200;
// Compared for equality in Open and not as a mask: a mode with further bits set is refused on a
// file that carries the versioning mark. kRunRestore is compared the same way in
// SetModificationStamps.
const unsigned short kRunVersioningAllowed = 0x4080;
const unsigned short kRunAnyInternalRecord = 0x800;
const unsigned short kRunRestore = 0x3001;

// Open flag of the root block: the file is being created.
const uint32_t kOpenCreated = 0x8;

// The highest internal-record type a file format may write.
uint16_t WritableTypes(uint32_t format) { return format <= 1296 ? 5 : format <= 2323 ? 7 : 9; }

// Whether a file format may read the type.
bool Readable(uint32_t format, uint16_t type) {
  // For formats above 1279 these gates agree with WritableTypes: 1296 reads and writes up to type
  // 5, 1297 up to 7, 2324 up to 9. A new type needs an entry in both functions, otherwise it can
  // be written but not read back, or the reverse.
  switch (type) {
    case 0: return true;
    case 1: return format > 8;
    case 2: case 3: return format >= 11;
    case 4: case 5: return format > 1279;
    case 6: case 7: return format > 1296;
    case 8: case 9: return format > 2323;
    default: return false;
  }
}

// The kind of the switch's records: a user record of the file's record
// class, as every kernel record of the data file.
uint8_t KindOf(ADAM* dataFile) { return dataFile->GetRecordKind(); }

}  // namespace

ZrSwitchRootBlock::~ZrSwitchRootBlock() = default;

// ---- The runtime record

ZrRBRuntime::ZrRBRuntime(ZrReplicatorSwitch* owner) : owner_(owner), image_(kRecordLength, 8) {}

// Takes records shorter and longer than kRecordLength. A longer one is read up to kRecordLength
// and its tail ignored; a shorter one leaves zeros in the rest of the local buffer. The fields are
// assigned only after the length checks, so a record refused here leaves the object as it was.
int ZrRBRuntime::Load(MemFile& record, uint32_t length, unsigned char byteOrder) {
  unsigned char bytes[kRecordLength] = {};
  const uint32_t wanted = length < kRecordLength ? length : kRecordLength;
  if (length < kStampOffset || record.GetSize() < static_cast<int32_t>(wanted) ||
      record.Get(bytes, 0, static_cast<int32_t>(wanted)) != static_cast<int32_t>(wanted))
    return kCorruptedInternal;
  uint16_t level = 0;
  ShortStore(&level, bytes + kLevelOffset, byteOrder, 1);
  // The commit stamp belongs to the layout from level 2 on and takes four more bytes. A record
  // that claims level 2 but ends at kStampOffset would otherwise yield a stamp made of the
  // buffer's zeros.
  if (level >= 2 && length < kStampOffset + 4) return kCorruptedInternal;
  level_ = level;
  LongStore(&tid_, bytes + kTidOffset, byteOrder, 1);
  LongStore(&sid_, bytes + kSidOffset, byteOrder, 1);
  commitStamp_ = 0;
  if (level_ >= 2) LongStore(&commitStamp_, bytes + kStampOffset, byteOrder, 1);
  hasBeforeAborts_ = 0;
  // The block about the position before the aborts counts only if the record reaches its end,
  // carries the mark and repeats the record's own tid and sid. A block whose copies differ from
  // tid_ and sid_ belongs to another position and is ignored.
  if (wanted >= kBeforeAbortsEnd) {
    uint16_t mark = 0;
    uint32_t ownTid = 0;
    uint32_t ownSid = 0;
    ShortStore(&mark, bytes + kBeforeAbortsOffset, byteOrder, 1);
    LongStore(&ownTid, bytes + kBeforeOwnTidOffset, byteOrder, 1);
    LongStore(&ownSid, bytes + kBeforeOwnSidOffset, byteOrder, 1);
    if (mark == kBeforeAbortsMark && ownTid == tid_ && ownSid == sid_) {
      LongStore(&beforeAbortsTid_, bytes + kBeforeTidOffset, byteOrder, 1);
      LongStore(&beforeAbortsSid_, bytes + kBeforeSidOffset, byteOrder, 1);
      hasBeforeAborts_ = 1;
    }
  }
  // What was just read equals what is on disk, so WriteRuntimeIfChanged writes nothing until a
  // value moves.
  changed_ = 0;
  return 0;
}

// Builds the full record in the file's byte order: zeros up to kOffset, kFill behind it, then the
// fields on top. The result is the member image_, so the reference is overwritten by the next call
// and ends with the runtime object.
MemFile& ZrRBRuntime::Store(unsigned char byteOrder) {
  unsigned char bytes[kRecordLength];
  for (uint32_t at = 0; at < kOffset; ++at) bytes[at] = 0;
  for (uint32_t at = kOffset; at < kRecordLength; ++at) bytes[at] = kFill;
  ShortStore(bytes + kLevelOffset, &level_, byteOrder, 1);
  LongStore(bytes + kTidOffset, &tid_, byteOrder, 1);
  LongStore(bytes + kSidOffset, &sid_, byteOrder, 1);
  // Below level 2 the stamp's place keeps its zeros or filling, matching Load, which takes the
  // stamp as 0 for such a record.
  if (level_ >= 2) LongStore(bytes + kStampOffset, &commitStamp_, byteOrder, 1);
  if (hasBeforeAborts_ != 0) {
    const uint16_t mark = kBeforeAbortsMark;
    ShortStore(bytes + kBeforeAbortsOffset, &mark, byteOrder, 1);
    LongStore(bytes + kBeforeTidOffset, &beforeAbortsTid_, byteOrder, 1);
    LongStore(bytes + kBeforeSidOffset, &beforeAbortsSid_, byteOrder, 1);
    // The current tid and sid are repeated inside the block because Load accepts the block only if
    // these copies equal the record's own position.
    LongStore(bytes + kBeforeOwnTidOffset, &tid_, byteOrder, 1);
    LongStore(bytes + kBeforeOwnSidOffset, &sid_, byteOrder, 1);
  }
  image_.SizeSet(kRecordLength);
  image_.Put(bytes, 0, kRecordLength);
  return image_;
}

// The sequence number starts over at 0 with a new transaction, so a change is identified by the
// pair of tid and sid and not by the sid alone. The Started event takes the first number after 0.
void ZrRBRuntime::NextTransaction() { Set(After(tid_), 0); }

uint32_t ZrRBRuntime::NextSequence() {
  Set(tid_, After(sid_));
  return sid_;
}

// The level only rises. The same level changes nothing and does not mark the record, a higher one
// marks it for writing, and a lower one is refused, since a record of a higher level must not be
// rewritten in an older layout.
int ZrRBRuntime::SetMaximum(uint16_t level) {
  if (level < level_) return kTypeAboveNine;
  if (level > level_) {
    level_ = level;
    changed_ = 1;
  }
  return 0;
}

// ---- The transaction callback

ReplicTransactionCallback::ReplicTransactionCallback(TransactionCallback* next, ZrReplicatorSwitch* owner)
    : owner_(owner) {
  SetNext(next);
}

ReplicTransactionCallback::~ReplicTransactionCallback() {
  // The callback and the switch hold plain pointers to each other, and whichever goes first tells
  // the other: the callback through ForgetCallback, the switch through RemoveReferenceTo in its
  // destructor. Without this the survivor would call into a destroyed object.
  if (owner_ != nullptr) owner_->ForgetCallback();
}

int ReplicTransactionCallback::Started(ZrTransactionContext* context) {
  if (owner_ != nullptr) owner_->TransactionStarted(context);
  return TransactionCallback::Started(context);
}

int ReplicTransactionCallback::StartCommitting(ZrTransactionContext* context, int result) {
  // The chained callback is asked first, but the switch's step runs whatever it answered. A
  // negative answer of the chain wins; otherwise the switch's own result decides, so a refusal
  // such as kNoAccess reaches the transaction.
  const int next = TransactionCallback::StartCommitting(context, result);
  const int own = owner_ != nullptr ? owner_->TransactionStartCommitting(context) : 0;
  return next < 0 ? next : own;
}

int ReplicTransactionCallback::Committed(ZrTransactionContext* context) {
  // The switch hears of the outcome before the rest of the chain. Neither result is passed on:
  // committed, aborted and terminated are notices of something already decided, and the three
  // methods return 0.
  if (owner_ != nullptr) owner_->TransactionCommitted(context);
  TransactionCallback::Committed(context);
  return 0;
}

int ReplicTransactionCallback::Aborted(ZrTransactionContext* context) {
  if (owner_ != nullptr) owner_->TransactionAborted(context);
  TransactionCallback::Aborted(context);
  return 0;
}

int ReplicTransactionCallback::Terminated(ZrTransactionContext* context) {
  if (owner_ != nullptr) owner_->TransactionTerminated(context);
  TransactionCallback::Terminated(context);
  return 0;
}

bool ReplicTransactionCallback::AnnouncesCommit(ZrTransactionContext* context) {
  // One interested party is enough. The switch is asked first, and the chain only if the switch
  // has no active agents to announce the commit to.
  return (owner_ != nullptr && owner_->AnnouncesCommits()) || TransactionCallback::AnnouncesCommit(context);
}

void ReplicTransactionCallback::RemoveReferenceTo(void* object) {
  // After this the events just travel down the chain, since each of them tests owner_ first. The
  // object is passed on as well, because a later callback may refer to it too.
  if (object == owner_) owner_ = nullptr;
  TransactionCallback::RemoveReferenceTo(object);
}

// ---- Surrogate ranges

int ZrSurrogateRange::Merge(ZrObjId& first, int32_t count) {
  // Gives surrogates back to the range if they lie directly below its start. With a range of 20
  // from 500, a return of 10 from 490 ends at 500, so the range becomes 30 from 490. The result is
  // 0 either way; the caller sees by first, cleared on success and untouched otherwise, whether
  // the block was taken.
  if (count <= 0) return 0;
  ZrObjId end = first;
  for (int32_t left = count; left > 0;) {
    // The identifier is advanced in steps that fit a short: a count of 40000 is added as 32767 and
    // then 7233. A direct cast of the whole count would turn it negative.
    const short step = static_cast<short>(left > 0x7FFF ? 0x7FFF : left);
    end += step;
    left -= step;
  }
  if ((end == start_) == 0) return 0;
  count_ += count;
  start_ = first;
  first = ZrObjId();
  return 0;
}

// ---- The record checker

ZrADAMChecker::ZrADAMChecker(const ZrObjId& id, uint16_t classId, uint16_t first, uint16_t second)
    : id_(id), classId_(classId), first_(first), second_(second) {}

ZrADAMChecker::~ZrADAMChecker() = default;

uint32_t ZrADAMChecker::WantedLength() { return HeaderLength(); }

uint32_t ZrADAMChecker::HeaderLength() { return ZrRecordHeader::kSize; }

// Hands out a reference to one static variable, so an assignment through it changes the footprint
// class for each checker in the process.
uint16_t& ZrADAMChecker::FootprintClassId() {
  // The persistent footprint is the kernel's system class 99 in every
  // dictionary; a footprint written over a moved object's record, and read
  // back in its place, is of that class.
  static uint16_t id = 99;
  return id;
}

// Confirms that the record read is the object asked for: -2025 for an image shorter than the
// header, -2018 for another object's identifier, -2027 for another class. properties_ is set
// before the comparisons, so it holds the record's properties even when the check then fails.
int ZrADAMChecker::Check(const unsigned char* image, uint32_t length) {
  if (image == nullptr || length < HeaderLength()) return -2025;
  ZrRecordHeader header;
  ZrRecordHeader::Load(&header, image, kZrFormatNative, 1);
  properties_ = header.properties;
  if (header.low != id_.low || header.high != id_.high) return -2018;
  const uint16_t footprint = FootprintClassId();
  // Class 0 or 1 in the checker accepts a record of whatever class, and the footprint class is
  // accepted from either side. A checker for class 200 thus takes a record of class 200 or 99 and
  // refuses 201.
  if (header.classNumber != classId_ && classId_ != 0 && classId_ != 1 && header.classNumber != footprint &&
      classId_ != footprint)
    return -2027;
  return 0;
}

// ---- The switch

// The local administration is found once: every record write goes through
// it, and the administration outlives its switch.
ZrReplicatorSwitch::ZrReplicatorSwitch(ZrAdmin* admin)
    : admin_(admin), localAdmin_(dynamic_cast<ZrLocalAdmin*>(admin)) {}

ZrReplicatorSwitch::~ZrReplicatorSwitch() {
  // The callback is detached and not deleted, because it was registered with the root block and
  // may still receive events. This comes first, so that no event reaches the switch while its
  // parts are being deleted.
  if (callback_ != nullptr) callback_->RemoveReferenceTo(this);
  delete multiplexer_;
  delete directory_;
  delete runtime_;
  delete rootBlock_;
}

ZrLocalAdmin* ZrReplicatorSwitch::GetLocalAdmin() const { return localAdmin_; }

ZrBase* ZrReplicatorSwitch::GetBase() const { return admin_ != nullptr ? admin_->GetBase() : nullptr; }

ZrTransactionResource* ZrReplicatorSwitch::CurrentResource() const {
  ZrBase* base = GetBase();
  return base != nullptr ? base->CurrentTransactionResource() : nullptr;
}

FileTransactionManager* ZrReplicatorSwitch::GetInternalTransaction() {
  // The manager is looked up on first use and kept. A null answer is not kept: the lookup is
  // repeated at the next call, and callers have to test the result.
  if (internalTransaction_ == nullptr && GetBase() != nullptr) internalTransaction_ = GetBase()->InternalTransaction();
  return internalTransaction_;
}

ZrDateTime ZrReplicatorSwitch::GetCreationTime() const {
  return rootBlock_ != nullptr ? rootBlock_->GetCreationTime() : ZrDateTime::Null();
}

ADAM* ZrReplicatorSwitch::GetDataFile() const { return rootBlock_ != nullptr ? rootBlock_->GetDataFile() : nullptr; }

ZrEncryption* ZrReplicatorSwitch::GetEncryption() const {
  ADAM* dataFile = GetDataFile();
  return dataFile != nullptr ? dataFile->GetEncryption() : nullptr;
}

int ZrReplicatorSwitch::WriteRootBlock() { return rootBlock_ != nullptr ? rootBlock_->Write() : 0; }

void ZrReplicatorSwitch::SetMultiplexer(ZrReplAgentMultiplexer* multiplexer) {
  // The switch owns its multiplexer, so the previous one is deleted when another, or null, takes
  // its place. Setting the same pointer again must not delete it, hence the comparison.
  if (multiplexer_ != multiplexer) delete multiplexer_;
  multiplexer_ = multiplexer;
}

namespace {

const char* const kBackupAgentName = "backupAgent";
const int kNoMatchingStamp = 2650;

// Results of the closing steps: a close error, or the close result in
// place of a plain success.
int Merge(int result, int closed) { return (result == 0 || closed < 0) ? closed : result; }

}  // namespace

int ZrReplicatorSwitch::RestoreBackup(ZrRestoreDesc& description) {
  ZrBase* base = GetBase();
  // 1. Outside an exclusive open the caller's writer lock is given up
  //    while the backup is replayed.
  const bool exclusive = base != nullptr && base->GetOpenMode() == 4;
  ZrThreadMgr* threads = (!exclusive && base != nullptr) ? base->ThreadMgr() : nullptr;
  // 2.
  if (directory_ == nullptr) return ZR_REPL_NO_DIRECTORY;
  if (base != nullptr && base->GetExcept() != nullptr) base->GetExcept()->ResetPending(0);
  // From here IsReplicating answers no, so the changes replayed from the backup are not offered to
  // the agents, and SetModificationStamps does not refuse on account of replication. The value is
  // not put back in this method.
  replicating_ = 0;
  // 3. The backup being written is not restored into its own database.
  ZrReplicatorDesc* backup = nullptr;
  for (int index = 0; index < directory_->GetCount(); ++index) {
    ZrReplicatorDesc* descriptor = nullptr;
    if (directory_->GetDescriptor(index, descriptor) == 0 && descriptor != nullptr &&
        descriptor->GetAgentName() == ZrString(kBackupAgentName)) {
      backup = descriptor;
      break;
    }
  }
  if (backup != nullptr && backup->GetBaseName() == description.GetName()) return ERR_ZR_INVALID_PARAMETER;
  // 4.
  if (description.GetLogNumber() == -1) description.SetLogNumber(backup != nullptr ? backup->GetLogNumber() : 0);
  // 5. The inlet, opened where the database stands.
  ZrReplicatorDesc descriptor(description);
  auto* inlet = new (std::nothrow)
      ZrRestoreInlet(this, static_cast<uint32_t>(description.GetReplicationScenario()));
  if (inlet == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  // The position and the two times are captured once, before the replay moves them. The inlet, the
  // backup agent and the agent's later reopening are all given this starting point.
  const uint32_t tid = runtime_ != nullptr ? runtime_->GetTid() : 0;
  const uint32_t sid = runtime_ != nullptr ? runtime_->GetSid() : 0;
  const ZrDateTime creation = rootBlock_ != nullptr ? rootBlock_->GetCreationTime() : ZrDateTime::Null();
  const ZrDateTime modification = rootBlock_ != nullptr ? rootBlock_->GetModificationTime() : ZrDateTime::Null();
  int result = inlet->Init(this, &descriptor, tid, sid, creation, modification, 0, 0);
  // 6. The backup agent.
  ZrReplicatorInterface* agent = nullptr;
  if (result >= 0) {
    agent = MakeAgent(ZrString(kBackupAgentName), result);
    if (agent == nullptr && result >= 0) result = ZR_REPL_NOT_ALLOWED;
  }
  if (agent != nullptr) result = agent->Init(this, &descriptor, tid, sid, creation, modification, 0, 0);
  int32_t scanned = 0;
  uint32_t restored = 0;
  if (agent != nullptr && result >= 0) {
    ZrBackupInterface* backupInterface = agent->cast2ZrBackupInterface();
    if (backupInterface == nullptr) {
      // 7.
      result = ZR_REPL_NOT_ALLOWED;
    } else {
      // 8. No stamps of the switch's own while the backup is replayed.
      flags_ |= kStampWritten;
      // The notices at the end are differences: the log number in the description and the
      // runtime's tid are noted before the replay and subtracted afterwards. A log number that
      // goes from 3 to 7 is reported as 4 scanned files.
      const int32_t logBefore = description.GetLogNumber();
      const uint32_t tidBefore = runtime_ != nullptr ? runtime_->GetTid() : 0;
      if (threads != nullptr) threads->EndWriter("RestoreBackup", 0);
      result = backupInterface->RestoreBackup(&description, inlet);
      // The lock is taken back as soon as the replay returns and whatever its result was, because
      // the rest of the method changes the directory and the root block again under the caller's
      // lock.
      if (threads != nullptr) threads->BeginWriter("RestoreBackup", 0);
      scanned = description.GetLogNumber() - logBefore;
      restored = (runtime_ != nullptr ? runtime_->GetTid() : 0) - tidBefore;
      // A replay that ended without error but left the inlet inactive found no place to start. The
      // positive 2650 keeps this a warning: it passes the tests for negative results and still
      // brings out the notices.
      if (result == 0 && !inlet->IsActive()) result = kNoMatchingStamp;
    }
  }
  // 9.
  if (agent != nullptr) result = Merge(result, agent->Deinit());
  // 10. The backup agent goes on behind the restored files.
  if ((result == 0 || (result > 0 && result != kNoMatchingStamp)) && backup != nullptr &&
      backup->GetLogNumber() != description.GetLogNumber()) {
    backup->SetLogNumber(description.GetLogNumber());
    ZrReplicatorDesc updated(*backup);
    if (directory_->ModDescriptor(updated, 1) >= 0 && rootBlock_ != nullptr &&
        (rootBlock_->GetFlags() & ZR_RB_REPLICATION) != 0 && agent != nullptr) {
      // The agent was closed above, so it is opened once more with the updated descriptor and
      // closed again at once. A failure here does not change the result of the restore.
      if (agent->Init(this, &updated, tid, sid, creation, modification, 0x1, 0) >= 0) agent->Deinit();
    }
  }
  // 11.
  if (agent != nullptr) agent->CallDestructor(nullptr);
  // Merge keeps a meaningful result over a plain success: 2650 with a close result of 0 stays
  // 2650, 0 with a close result of 5 becomes 5, and a negative close result replaces whatever was
  // there.
  result = Merge(result, inlet->Deinit());
  // With the flag gone the next change goes through EnsureModificationStamp in full and takes a
  // new stamp above the restored one.
  flags_ &= ~kStampWritten;
  delete inlet;
  // 12. The notices.
  if (result >= 0) {
    if (base != nullptr && base->GetExcept() != nullptr) base->GetExcept()->ActionPending(100);
    ZrLocalAdmin* admin = GetLocalAdmin();
    if (admin != nullptr) {
      char text[96];
      if (result == kNoMatchingStamp) admin->Inform("Warning: no matching time stamp found", result);
      snprintf(text, sizeof text, "Number of scanned Logfiles      : %ld", static_cast<long>(scanned));
      admin->Inform(text, result);
      snprintf(text, sizeof text, "Number of restored Transactions : %ld", static_cast<long>(restored));
      admin->Inform(text, result);
    }
  }
  return result;
}

int ZrReplicatorSwitch::SwitchBackup(ZrString& medium, ZrString& name, uint16_t) {
  if (!IsReplicating()) return ZR_REPL_NOT_REPLICATING;
  uint32_t number = 0;
  return multiplexer_->SwitchBackup(medium, name, number);
}

// Counts registered agents, active or not, whereas IsReplicationActive wants an active one. A
// positive answer also guarantees that multiplexer_ is not null, which is why callers use the
// pointer without testing it again.
int ZrReplicatorSwitch::IsReplicating() const {
  return replicating_ != 0 && multiplexer_ != nullptr && multiplexer_->GetEntryCount() > 0;
}

int ZrReplicatorSwitch::IsReplicationActive() const {
  return replicating_ != 0 && multiplexer_ != nullptr && multiplexer_->HasActiveEntry();
}

bool ZrReplicatorSwitch::IsReplicated(const ZrTransactionResource* resource) const {
  // Without a current resource the change counts as replicated. During an internal write the
  // answer is no whatever the resource says, which keeps the switch's own transactions away from
  // the agents.
  return (flags_ & kInternalWrite) == 0 && (resource == nullptr || resource->IsReplicable());
}

bool ZrReplicatorSwitch::ReplicatedTransaction() const { return IsReplicated(CurrentResource()); }

void ZrReplicatorSwitch::PreventTidSidModChange(unsigned short prevent) {
  // Works by making EnsureModificationStamp believe the stamp is current: it returns at once and
  // takes neither a new time nor a sequence number. Clearing the flag makes the next change stamp
  // again, even if a stamp had been committed before.
  if (prevent != 0) flags_ |= kStampWritten;
  else flags_ &= ~kStampWritten;
}

// ---- The modification stamp

int ZrReplicatorSwitch::GetModificationStamps(ZrDateTime& time, uint32_t& tid, uint32_t& sid) {
  // NextStamp ignores the return code and relies on the null time filled in here, so the three
  // outputs must be set on this path too.
  if (runtime_ == nullptr || rootBlock_ == nullptr) {
    time = ZrDateTime::Null();
    tid = 0;
    sid = 0;
    return kNoRuntime;
  }
  time = rootBlock_->GetModificationTime();
  tid = runtime_->GetTid();
  sid = runtime_->GetSid();
  return 0;
}

int ZrReplicatorSwitch::SetModificationStamps(const ZrDateTime& time, uint32_t tid, uint32_t sid) {
  if (IsReplicating()) return ZR_REPL_REPLICATING;
  ZrBase* base = GetBase();
  // The running mode must be exactly kRunRestore; the bits in combination with others are not
  // enough. Setting the position by hand could otherwise move it behind changes already numbered.
  if (base == nullptr || base->GetRunningMode() != kRunRestore) return ZR_REPL_NOT_ALLOWED;
  if (runtime_ == nullptr || rootBlock_ == nullptr) return kNoRuntime;
  rootBlock_->SetModificationTime(time);
  runtime_->Set(tid, sid);
  return rootBlock_->Write();
}

ZrDateTime ZrReplicatorSwitch::NextStamp() {
  ZrDateTime stamp;
  ZrDateTime previous;
  uint32_t tid = 0;
  uint32_t sid = 0;
  GetModificationStamps(previous, tid, sid);
  // Stamps rise strictly, even if two fall into the same second or the clock was set back. A
  // previous stamp of 12:00:05 against a time of 12:00:03 gives 12:00:06.
  if (previous.Compare(stamp) >= 0) {
    stamp = previous;
    stamp.AddSeconds(1);
  }
  return stamp;
}

// Puts the stamp into the root block in memory and marks the block as changed; nothing is written
// here. The copy in the administration's stamp data is kept equal, so readers there see the same
// time.
void ZrReplicatorSwitch::PutStamp(const ZrDateTime& stamp) {
  if (rootBlock_ != nullptr) {
    rootBlock_->SetModificationTime(stamp);
    rootBlock_->SetChanged();
  }
  if (admin_ != nullptr && admin_->GetAdminStampDataPtr() != nullptr) admin_->GetAdminStampDataPtr()->time2 = stamp;
}

int ZrReplicatorSwitch::EnsureModificationStamp() {
  // 1. Already current.
  if ((flags_ & (kStampWritten | kStampSet)) != 0) return 0;
  // 2. Not while the switch writes its own records.
  const bool replicating = IsReplicating() != 0;
  if ((flags_ & kInternalWrite) != 0 && replicating) return ERR_ZR_ILLEGAL_CALL;
  // 3. At least a second after the previous stamp.
  const ZrDateTime stamp = NextStamp();
  // 4. The agents first.
  if (replicating) {
    // An agent can only take a change inside a transaction that was announced to it, so depth_
    // must have been raised by TransactionStarted. The same test stands before the other calls
    // that hand a change to the multiplexer.
    if (depth_ <= 0) return ERR_ZR_ILLEGAL_CALL;
    // The stamp is a change of its own with its own number. The store or delete that caused it
    // draws the next one, so the agents see the stamp before the change it belongs to.
    const uint32_t sid = runtime_ != nullptr ? runtime_->NextSequence() : 0;
    const int result = multiplexer_->SetModifyStamp(runtime_ != nullptr ? runtime_->GetTid() : 0, sid, stamp);
    // Returning before PutStamp leaves flags and root block untouched, so the next change tries to
    // stamp again.
    if (result < 0) return result;
  }
  // 5. The root block and the stamp data.
  PutStamp(stamp);
  // Valid for the running transaction. TransactionCommitted turns the flag into kStampWritten,
  // after which no further stamps are taken; TransactionAborted clears it, so the next change
  // stamps anew.
  flags_ |= kStampSet;
  return 0;
}

// ---- The store path

int ZrReplicatorSwitch::RecordError(int result, const ZrRef& ref) {
  // Returns the result it was given, so it can stand in a return statement. A success and
  // kObjectChanged are not noted. The others leave one detail per object in the thread's list: if
  // the reference is already there, the earlier entry stays, which keeps the first cause when the
  // error passes through several levels.
  if (result >= 0 || result == kObjectChanged) return result;
  ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails();
  if (details == nullptr) return result;
  for (uint32_t index = 0; index < details->GetCount(); ++index) {
    const ZrErrorDetail* detail = details->Get(index);
    if (detail != nullptr && detail->ref == ref) return result;
  }
  details->AddErrorDetail(new ZrErrorDetail(result, ref));
  return result;
}

// The order is stamp, agents, file. An agent that refuses the change therefore stops it before the
// record is touched. A missing resource is treated like the outermost level; nested levels and
// resources that are not replicable go to the write without stamp or number.
int ZrReplicatorSwitch::ReplicateStore(ZrTransactionResource* resource, ZrPersClassBuffer* buffer, ZrRef& ref,
                                       const ZrLockSpec* lock, const ZrWatchSpec* watch, int operation,
                                       uint32_t flags, ZrBucket*& bucket) {
  ZrLocalAdmin* admin = GetLocalAdmin();
  if (admin == nullptr) return kNoSwitch;
  // 1. Nested levels and resources the agents do not see go straight on.
  if (resource == nullptr || (resource->GetLevelCount() == 0 && resource->IsReplicable())) {
    // 2. The stamp.
    int result = EnsureModificationStamp();
    if (result < 0) return RecordError(result, ref);
    // 3. The agents.
    if (IsReplicating()) {
      if (depth_ < 1) return RecordError(ERR_ZR_ILLEGAL_CALL, ref);
      MemFile* image = buffer != nullptr ? buffer->GetBIData() : nullptr;
      const ZrBufInfo* info = buffer != nullptr ? buffer->GetBufInfo() : nullptr;
      const uint32_t length = info != nullptr ? info->prefixLength + info->dataLength : 0;
      const int32_t size = image != nullptr ? image->GetSize() : 0;
      // The image may be larger than the record, so its logical size is set to prefix plus data
      // for the agents: a prefix of 24 and 100 bytes of data show 124 bytes of a 512-byte image.
      if (image != nullptr) image->SetLogicalSize(static_cast<int32_t>(length));
      const uint32_t sid = runtime_ != nullptr ? runtime_->NextSequence() : 0;
      result = multiplexer_->StoreBuffer(runtime_ != nullptr ? runtime_->GetTid() : 0, sid, ref, image, length);
      // Put back before the result is tested, so the buffer has its old size on the error path as
      // well as for the write below.
      if (image != nullptr) image->SetLogicalSize(size);
      // 4. The agents' error ends the store.
      if (result < 0) return RecordError(result, ref);
    }
  }
  // 5. The write.
  const int written = admin->WriteObjectBuffer(resource, buffer, ref, lock, watch, operation, flags, bucket);
  return written >= 0 ? written : RecordError(written, ref);
}

// Runs in the same order as ReplicateStore, but kObjectGone from the stamp or the agents does not
// end it: the local delete is still tried, and its answer decides.
int ZrReplicatorSwitch::ReplicateDelete(ZrTransactionResource* resource, ZrRef& ref, int depthMode,
                                        const ZrLockSpec* lock, const ZrWatchSpec* watch, int operation,
                                        uint32_t flags, ZrBucket*& bucket) {
  ZrLocalAdmin* admin = GetLocalAdmin();
  if (admin == nullptr) return kNoSwitch;
  if (resource == nullptr || (resource->GetLevelCount() == 0 && resource->IsReplicable())) {
    int result = EnsureModificationStamp();
    if (result < 0 && result != kObjectGone) return RecordError(result, ref);
    if (IsReplicating()) {
      if (depth_ < 1) return RecordError(ERR_ZR_ILLEGAL_CALL, ref);
      const uint32_t sid = runtime_ != nullptr ? runtime_->NextSequence() : 0;
      result = multiplexer_->DeleteBuffer(runtime_ != nullptr ? runtime_->GetTid() : 0, sid, ref, depthMode);
      if (result < 0 && result != kObjectGone) return RecordError(result, ref);
    }
  }
  const int deleted = admin->DeleteObjectBuffer(resource, ref, depthMode, lock, watch, operation, flags, bucket);
  if (deleted == kObjectGone) return -kObjectGone;
  return deleted >= 0 ? deleted : RecordError(deleted, ref);
}

// Unlike ReplicateStore it does not look at the resource's level, so nested changes are stamped
// and offered as well, and an error is returned without an entry in the thread's error details.
// UnIndexMember follows the same pattern.
int ZrReplicatorSwitch::IndexMember(ZrRef& ref, const ZrString& indexName, ZrIndexDataStream* keys,
                                    ZrIndexDataStream* data) {
  ZrLocalAdmin* admin = GetLocalAdmin();
  if (admin == nullptr) return kNoSwitch;
  int result = EnsureModificationStamp();
  if (result < 0) return result;
  if (IsReplicating()) {
    if (depth_ <= 0) return ERR_ZR_ILLEGAL_CALL;
    const uint32_t sid = runtime_ != nullptr ? runtime_->NextSequence() : 0;
    result = multiplexer_->IndexMember(runtime_ != nullptr ? runtime_->GetTid() : 0, sid, ref, indexName, keys, data);
    if (result < 0) return result;
  }
  return admin->Index(ref, indexName, keys, data);
}

int ZrReplicatorSwitch::UnIndexMember(ZrRef& ref, const ZrString& indexName, ZrIndexDataStream* data) {
  ZrLocalAdmin* admin = GetLocalAdmin();
  if (admin == nullptr) return kNoSwitch;
  int result = EnsureModificationStamp();
  if (result < 0) return result;
  if (IsReplicating()) {
    if (depth_ <= 0) return ERR_ZR_ILLEGAL_CALL;
    const uint32_t sid = runtime_ != nullptr ? runtime_->NextSequence() : 0;
    result = multiplexer_->UnIndexMember(runtime_ != nullptr ? runtime_->GetTid() : 0, sid, ref, indexName, data);
    if (result < 0) return result;
  }
  return admin->Unindex(ref, indexName, data);
}

int ZrReplicatorSwitch::UpdateDBIdxDescList(ZrDBIdxDescList* list, uint32_t options) {
  ZrLocalAdmin* admin = GetLocalAdmin();
  if (admin == nullptr) return kNoSwitch;
  // 1. The resource's mark.
  ZrTransactionResource* resource = CurrentResource();
  const uint32_t mark = (options & 0x1) != 0 ? kIndexListMark : kIndexListMarkAll;
  // The mark stays on the resource while the list is applied. It lets the commit pass in
  // TransactionStartCommitting where the access mode would refuse it, and lets StoreInternalRecord
  // write without replication while agents are registered.
  if (resource != nullptr) resource->SetFlagBits(mark);
  // 2. The internal transaction.
  FileTransactionManager* manager = GetInternalTransaction();
  int result = manager != nullptr ? manager->Begin(resource, 0, 0) : 0;
  // A positive result of Begin is not an error and must not be taken for one further down; the
  // commit result is levelled to 0 in the same way.
  if (result > 0) result = 0;
  // 3. The agents.
  if (result >= 0 && (options & 0x1) != 0) {
    // Only a call with option 0x1 is stamped and offered to the agents. Without it the list is
    // changed locally and the resource carries the wider mark kIndexListMarkAll.
    result = EnsureModificationStamp();
    if (result >= 0 && IsReplicating()) {
      if (depth_ <= 0) {
        result = ERR_ZR_ILLEGAL_CALL;
      } else {
        const uint32_t sid = runtime_ != nullptr ? runtime_->NextSequence() : 0;
        result = multiplexer_->UpdateDBIdxDescList(runtime_ != nullptr ? runtime_->GetTid() : 0, sid, list, options);
      }
    }
  }
  // 4. The list, inside the transaction.
  if (result >= 0) result = admin->ApplyDBIdxDescList(list, options);
  if (manager != nullptr) {
    if (result < 0) {
      manager->Abort(resource, 0, 0);
    } else {
      const int committed = manager->Commit(resource, 0, 0);
      result = committed < 0 ? committed : 0;
    }
  }
  // 5. The mark goes.
  if (resource != nullptr) resource->ClearFlagBits(mark);
  return result;
}

// The agents are given the object's reference, the file its record number. The record is then
// written directly through UpdateRecord and not through the administration's object path.
int ZrReplicatorSwitch::ReplicateRepairUpdate(ZrTransactionContext* context, uint32_t recordId, const ZrRef& ref,
                                              MemFile* image, uint32_t length, BlkAppChecker* checker) {
  int result = EnsureModificationStamp();
  if (result < 0) return result;
  if (IsReplicating()) {
    if (depth_ <= 0) return ERR_ZR_ILLEGAL_CALL;
    const uint32_t sid = runtime_ != nullptr ? runtime_->NextSequence() : 0;
    result = multiplexer_->RepairUpdate(runtime_ != nullptr ? runtime_->GetTid() : 0, sid, ref, image, length);
    if (result < 0) return result;
  }
  return UpdateRecord(context, recordId, length, image, checker);
}

int ZrReplicatorSwitch::ReplicateRepairDelete(ZrTransactionContext* context, uint32_t recordId, const ZrRef& ref,
                                              BlkAppChecker* checker) {
  int result = EnsureModificationStamp();
  if (result < 0) return result;
  if (IsReplicating()) {
    if (depth_ <= 0) return ERR_ZR_ILLEGAL_CALL;
    const uint32_t sid = runtime_ != nullptr ? runtime_->NextSequence() : 0;
    result = multiplexer_->RepairDelete(runtime_ != nullptr ? runtime_->GetTid() : 0, sid, ref);
    if (result < 0) return result;
  }
  return DeleteRecord(context, recordId, checker);
}

// With replicate set, the record is stamped and offered to the agents before it is written.
// Without it, the write is refused while agents are registered, because they would miss the
// change, except in the cases tested below.
int ZrReplicatorSwitch::StoreInternalRecord(MemFile* image, uint32_t length, uint16_t recordType, int replicate) {
  if (replicate != 0) {
    const int stamped = EnsureModificationStamp();
    if (stamped < 0) return stamped;
  }
  if (IsReplicating()) {
    if (replicate != 0) {
      if (depth_ <= 0) return ERR_ZR_ILLEGAL_CALL;
      const uint32_t sid = runtime_ != nullptr ? runtime_->NextSequence() : 0;
      const int result = multiplexer_->StoreInternalRecord(runtime_ != nullptr ? runtime_->GetTid() : 0, sid,
                                                           recordType, image, length);
      if (result < 0) return result;
    } else {
      // Two cases pass without the agents: a resource that is not replicable, and one that carries
      // the index-list mark set by UpdateDBIdxDescList. With no resource at all neither can be
      // shown, so the write is refused.
      const ZrTransactionResource* resource = CurrentResource();
      if (resource == nullptr || (resource->IsReplicable() && (resource->GetFlagWord() & kIndexListMark) == 0))
        return ZR_REPL_REPLICATING;
    }
  }
  return WriteInternalRecord(image, length, recordType);
}

// ---- Surrogates

int ZrReplicatorSwitch::FetchSurrogates(ZrObjId& id, int16_t count) {
  // 1. Nothing to hand out.
  if (count <= 0) return ERR_ZR_ILLEGAL_CALL;
  // 2. A new block: the high-water mark goes to disk first. The next
  // surrogate stays where it is: only the mark moves. The block behind the
  // reserve joins it once the commit of its mark is on disk; otherwise the
  // mark is written and synchronised now.
  if (reserve_.GetCount() < count && ahead_ > 0 && AheadOnDisk()) {
    // The block ahead begins where the reserve ends, so joining them only adds the counts: 2 left
    // from 1098 and 100 ahead become 102 from 1098.
    reserve_.Set(reserve_.GetStart(), reserve_.GetCount() + ahead_);
    ahead_ = 0;
  }
  if (reserve_.GetCount() < count) {
    // The block ahead is given up here. Nothing of it has been handed out, so the new mark can be
    // counted from the reserve's start again.
    ahead_ = 0;
    const int16_t reserve = count < 100 ? 100 : count;
    // With 3 surrogates left from 1000 and 5 wanted, the block is 100 and the mark 1100. The
    // reserve then runs from 1000 to 1099, so the 3 left over are used and not skipped.
    ZrObjId mark = reserve_.GetStart();
    mark += reserve;
    const int result = StoreHighWaterMark(mark);
    // On failure the reserve is as it was and nothing is handed out. The reserve grows only after
    // the mark is stored, otherwise surrogates could be used that a later opening would hand out
    // again.
    if (result < 0) return result;
    reserve_.Set(reserve_.GetStart(), reserve);
  }
  // 3. The surrogates.
  id = reserve_.GetStart();
  id.base = 0;
  ZrObjId next = reserve_.GetStart();
  next += count;
  // In the example above the caller gets 1000 to 1004, and the reserve goes on with 95 from 1005.
  reserve_.Set(next, reserve_.GetCount() - count);
  // 4. When the next fetch of as many would need a new block, its mark goes
  // into the recovery file now with the commit of the objects these
  // surrogates are drawn for, whose synchronisation takes it to the disk:
  // that fetch then finds it there and writes nothing. Only where commits
  // meet for a common entry; a mark that cannot be written so leaves the
  // fetch to write its own. Inside a running file transaction the mark
  // would be that transaction's, which may still abort and whose ticket is
  // not yet known: the next fetch then writes its mark itself.
  if (ahead_ == 0 && reserve_.GetCount() < count) {
    const int16_t block = count < 100 ? 100 : count;
    ZrObjId mark = reserve_.GetStart();
    // Here the mark has to cover the rest of the reserve as well as the new block. After a fetch
    // of 5 that leaves 2 from 1098, it is 1098 + 2 + 100 = 1200.
    mark += reserve_.GetCount() + block;
    FileTransactionManager* manager = GetInternalTransaction();
    if (manager != nullptr && manager->CommitsMeetPending() && manager->GetTransactionLevel() == 0 &&
        StoreHighWaterMark(mark, true) >= 0) {
      // Set only once the mark has been accepted. The ticket must be read straight after that
      // write: AheadOnDisk asks for its durability, and the ticket of a later commit would answer
      // for the wrong one.
      ahead_ = block;
      aheadTicket_ = manager->LastTicket();
    }
  }
  return 0;
}

bool ZrReplicatorSwitch::AheadOnDisk() {
  FileTransactionManager* manager = GetInternalTransaction();
  return manager != nullptr && manager->TicketDurable(aheadTicket_);
}

// The mark moves (and is written at once); the next surrogate does not.
int ZrReplicatorSwitch::StoreHighWaterMark(const ZrObjId& id, bool coveredLater) {
  // The store of the mark behind FetchSurrogates and SetFirstUserSurr. It offers the mark to the
  // agents, or keeps it for the next transaction, writes the root block and remembers the value in
  // storedHighWaterMark_. The reserve is left to the caller.
  ZrTransactionResource* resource = CurrentResource();
  if (resource != nullptr && resource->MatchesOpenAccessMode() == 0) return kNoAccess;
  ZrObjId mark = id;
  mark.base = 0;
  FileTransactionManager* manager = GetInternalTransaction();
  ZrBase* base = GetBase();
  const bool replicating = IsReplicating() != 0;
  // A transaction is opened here only if there are agents to tell, none is running and the base is
  // a server. depth_ is tested again after Begin, because a Started event in between raises it.
  const bool own =
      replicating && depth_ == 0 && base != nullptr && base->GetCommMode() == ZrCommServer && manager != nullptr;
  int result = own ? manager->Begin(resource, 0, 0) : 0;
  if (result > 0) result = 0;
  if (result >= 0 && replicating) {
    if (depth_ < 1) {
      // Outside a transaction the agents cannot take the mark. It waits in pendingFirstUserSurr_
      // and TransactionStarted sends it with the next transaction; a later mark simply replaces
      // it, since only the highest matters.
      pendingFirstUserSurr_ = mark;
    } else {
      result = EnsureModificationStamp();
      if (result < 0) {
        pendingFirstUserSurr_ = mark;
      } else {
        const uint32_t sid = runtime_ != nullptr ? runtime_->NextSequence() : 0;
        result = multiplexer_->SetFirstUserSurr(runtime_ != nullptr ? runtime_->GetTid() : 0, sid, mark);
        if (result >= 0) pendingFirstUserSurr_ = ZrObjId();
      }
    }
  }
  if (result >= 0 && rootBlock_ != nullptr) {
    // On disk before any surrogate below it is used; a failed write keeps
    // the previous mark.
    const ZrObjId before = rootBlock_->GetHighestSurr();
    rootBlock_->SetHighestSurr(mark);
    result = coveredLater ? rootBlock_->WriteCoveredLater() : rootBlock_->Write();
    if (result < 0) rootBlock_->SetHighestSurr(before);
    // Inside a running file transaction the mark reaches the disk only
    // with its commit; an abort takes it back (TransactionAborted).
    if (result >= 0 && manager != nullptr && manager->GetTransactionLevel() > 0) flags_ |= kMarkInTransaction;
  }
  // Kept without the base part, so SetFirstUserSurr can start the reserve from it directly.
  if (result >= 0) storedHighWaterMark_ = mark;
  if (own) {
    if (result < 0) {
      manager->Abort(resource, 0, 0);
    } else {
      result = manager->Commit(resource, 0, 0);
      if (result > 0) result = 0;
    }
  }
  return result;
}

int ZrReplicatorSwitch::SetFirstUserSurr(const ZrObjId& id) {
  const int result = StoreHighWaterMark(id);
  // Here the next surrogate moves along with the mark, unlike in FetchSurrogates. The reserve is
  // emptied, so the next fetch begins at the given number and writes a new mark first.
  if (result >= 0) ResetReserve(storedHighWaterMark_);
  return result;
}

void ZrReplicatorSwitch::ResetReserve(const ZrObjId& next) {
  ZrObjId start = next;
  start.base = 0;
  // An empty reserve forces the next fetch to store a mark before it hands anything out. The block
  // ahead must go too, as it was adjacent to the old reserve and not to the new start.
  reserve_.Set(start, 0);
  ahead_ = 0;
}

// Works on the root block's first user surrogate, a value separate from the high-water mark that
// the reserve is measured against. Neither the reserve nor the agents are involved.
int ZrReplicatorSwitch::UpdateSurrogateCounter(const ZrObjId& id) {
  if (rootBlock_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ZrObjId before;
  rootBlock_->GetFirstUserSurr(before);
  int result = rootBlock_->SetFirstUserSurr(id);
  if (result >= 0) result = rootBlock_->Write();
  // The old value goes back into memory if setting or writing failed, so the root block does not
  // go on with a counter that was not stored.
  if (result < 0) rootBlock_->SetFirstUserSurr(before);
  return result;
}

int ZrReplicatorSwitch::GetSurrogateCounter(ZrObjId& id) const {
  return rootBlock_ != nullptr ? rootBlock_->GetFirstUserSurr(id) : ERR_ZR_ILLEGAL_CALL;
}

// Sets the mark directly: no agent is told and the access mode is not tested, unlike in
// StoreHighWaterMark. On success the reserve restarts at the mark; on failure the root block keeps
// the previous mark and the reserve is not touched.
int ZrReplicatorSwitch::UpdateHighWaterMark(const ZrObjId& id) {
  if (rootBlock_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ZrObjId mark = id;
  mark.base = 0;
  const ZrObjId before = rootBlock_->GetHighestSurr();
  rootBlock_->SetHighestSurr(mark);
  const int result = rootBlock_->Write();
  if (result < 0) {
    rootBlock_->SetHighestSurr(before);
    return result;
  }
  storedHighWaterMark_ = mark;
  ResetReserve(mark);
  return result;
}

int ZrReplicatorSwitch::GetHighWaterMark(ZrObjId& id) const {
  if (rootBlock_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  id = rootBlock_->GetHighestSurr();
  return 0;
}

int ZrReplicatorSwitch::SetRootFirstUserSurr(const ZrObjId& id) {
  const ZrTransactionResource* resource = CurrentResource();
  if (resource != nullptr && resource->MatchesOpenAccessMode() == 0) return kNoAccess;
  // Changes the value in the root block without calling Write, in contrast to
  // UpdateSurrogateCounter. The access mode of the current resource is tested first.
  return rootBlock_ != nullptr ? rootBlock_->SetFirstUserSurr(id) : ERR_ZR_ILLEGAL_CALL;
}

int ZrReplicatorSwitch::GetRootFirstUserSurr(ZrObjId& id) {
  return rootBlock_ != nullptr ? rootBlock_->GetFirstUserSurr(id) : ERR_ZR_ILLEGAL_CALL;
}

// ---- The transaction events

int ZrReplicatorSwitch::TransactionStarted(ZrTransactionContext*) {
  const bool replicated = ReplicatedTransaction();
  if (!replicated || !IsReplicating() || !multiplexer_->HasActiveEntry()) {
    ++depth_;
    // Without active agents a transaction normally gets no number of its own. With kAgentRemoved
    // set it still takes a new tid and a new stamp; the flag stays until a replicated transaction
    // commits, so an aborted one does not use it up.
    if ((flags_ & kAgentRemoved) != 0 && replicated) {
      if (runtime_ != nullptr) runtime_->NextTransaction();
      PutStamp(NextStamp());
      flags_ |= kStampSet;
    }
    return 0;
  }
  int result = 0;
  if (runtime_ != nullptr) runtime_->NextTransaction();
  const uint32_t tid = runtime_ != nullptr ? runtime_->GetTid() : 0;
  const uint32_t sid = runtime_ != nullptr ? runtime_->NextSequence() : 0;
  result = multiplexer_->Started(tid, sid);
  // Raised even if an agent refused the start, because commit and abort each lower it once. It
  // must also precede the next step: EnsureModificationStamp refuses to offer a stamp at depth 0.
  ++depth_;
  // A mark stored outside a transaction is sent now, once per transaction thanks to
  // kSurrogateSent. The value itself is dropped only at the commit. An abort clears just the flag,
  // so the next transaction sends the mark again.
  if (result >= 0 && pendingFirstUserSurr_ != ZrObjId() && (flags_ & kSurrogateSent) == 0) {
    result = EnsureModificationStamp();
    if (result >= 0) {
      const uint32_t next = runtime_ != nullptr ? runtime_->NextSequence() : 0;
      result = multiplexer_->SetFirstUserSurr(tid, next, pendingFirstUserSurr_);
      if (result >= 0) flags_ |= kSurrogateSent;
    }
  }
  return result;
}

int ZrReplicatorSwitch::WriteRuntimeIfChanged() {
  if (runtime_ == nullptr || !runtime_->IsChanged() || rootBlock_ == nullptr) return 0;
  MemFile& image = runtime_->Store(rootBlock_->GetByteOrder());
  const int result = WriteInternalRecord(&image, ZrRBRuntime::kRecordLength, ZR_INTERNAL_RUNTIME);
  // The mark of change is taken away only after a successful write, so a failed one is repeated at
  // the next commit.
  if (result >= 0) runtime_->ClearChanged();
  return result;
}

bool ZrReplicatorSwitch::AnnouncesCommits() {
  return IsReplicating() && multiplexer_->HasActiveEntry() && ReplicatedTransaction();
}

int ZrReplicatorSwitch::TransactionStartCommitting(ZrTransactionContext* context) {
  ZrTransactionResource* resource = context != nullptr ? context->cast2ZrTransactionResource() : nullptr;
  if (resource == nullptr) resource = CurrentResource();
  ZrBase* base = GetBase();
  const bool writable = base == nullptr || (base->GetOpenMode() & (0x2 | 0x4)) != 0;
  // This is the bit of kIndexListMark. A resource that carries it may commit even when the open
  // mode or the resource itself does not allow modification.
  const bool negative = resource != nullptr && (resource->GetFlagWord() & 0x80000000) != 0;
  if ((!writable || (resource != nullptr && resource->MayModify() == 0)) && !negative) return kNoAccess;
  const bool replicating = AnnouncesCommits();
  uint32_t sid = 0;
  if (replicating && runtime_ != nullptr) {
    // Two numbers are drawn before the runtime record is written: one for the announcement, one
    // kept for the Committed or Aborted event. The record that goes to disk with the commit thus
    // already includes the last number the transaction will use.
    sid = runtime_->NextSequence();
    reservedSequence_ = runtime_->NextSequence();
  }
  // The objects the commit leaves in the root class's extent, which the
  // open compares with the extent; a reorganisation's copy counts nothing.
  ZrLocalAdmin* local = GetLocalAdmin();
  // Kept for TransactionAborted, which puts this count back if the transaction fails after the new
  // one has gone into the record.
  if (runtime_ != nullptr) countBefore_ = runtime_->GetCommitStamp();
  // The count is taken at the outermost level only, and only for records of level 2 or above, as
  // Store leaves the stamp out of older ones. If counting fails, the previous stamp stays.
  if (runtime_ != nullptr && runtime_->GetLevel() >= 2 && resource != nullptr && resource->GetLevelCount() == 0 &&
      local != nullptr && !local->HasSecondRootBlock()) {
    uint32_t objects = 0;
    if (local->CountObjects(resource, objects) == 0) runtime_->SetCommitStamp(objects);
  }
  // Must be read before the write, which clears the mark of change. kRuntimeWritten then tells
  // TransactionAborted that the record went into a transaction that did not last.
  const bool written = runtime_ != nullptr && runtime_->IsChanged();
  int result = WriteRuntimeIfChanged();
  if (result < 0) return result;
  if (written) flags_ |= kRuntimeWritten;
  if (replicating) result = multiplexer_->StartCommitting(runtime_ != nullptr ? runtime_->GetTid() : 0, sid);
  return result;
}

int ZrReplicatorSwitch::TransactionCommitted(ZrTransactionContext*) {
  const bool replicated = ReplicatedTransaction();
  int result = 0;
  if (replicated && IsReplicating() && multiplexer_->HasActiveEntry()) {
    // Uses the number reserved in TransactionStartCommitting and draws no new one, since a new
    // number would be missing from the runtime record just committed.
    result = multiplexer_->Committed(runtime_ != nullptr ? runtime_->GetTid() : 0, reservedSequence_);
    reservedSequence_ = 0;
  }
  if (result >= 0) {
    // The stamp is now on disk and holds for the following transactions: EnsureModificationStamp
    // returns at once while kStampWritten is set. If an agent reported an error for the commit,
    // the flags and the pending mark stay as they are.
    if ((flags_ & kStampSet) != 0) flags_ = (flags_ & ~kStampSet) | kStampWritten;
    if ((flags_ & kSurrogateSent) != 0) pendingFirstUserSurr_ = ZrObjId();
    flags_ &= ~kSurrogateSent;
  }
  flags_ &= ~kRuntimeWritten;
  // A nested commit leaves the mark to the outer transaction, which may
  // still abort.
  FileTransactionManager* manager = GetInternalTransaction();
  if (manager == nullptr || manager->GetTransactionLevel() == 0) flags_ &= ~kMarkInTransaction;
  if (replicated) flags_ &= ~kAgentRemoved;
  --depth_;
  if (admin_ != nullptr && admin_->GetAdminStampDataPtr() != nullptr && runtime_ != nullptr)
    admin_->GetAdminStampDataPtr()->word1 = runtime_->GetTid();
  return result;
}

int ZrReplicatorSwitch::TransactionAborted(ZrTransactionContext*) {
  int result = 0;
  if (ReplicatedTransaction() && IsReplicating() && multiplexer_->HasActiveEntry()) {
    // If the commit had been announced, the abort answers with the number reserved for it. With 7
    // used for the announcement and 8 reserved, the abort goes out as 8 and the position then
    // moves to 9, where a commit would have left it at 8.
    const uint32_t sid = reservedSequence_ != 0 ? reservedSequence_ : runtime_ != nullptr ? runtime_->NextSequence() : 0;
    result = multiplexer_->Aborted(runtime_ != nullptr ? runtime_->GetTid() : 0, sid);
    // The abort took the number the commit would have taken: the position
    // moves one further, so that a replica left with the transaction in
    // doubt tells an abort from a commit by where the next init starts.
    if (reservedSequence_ != 0 && runtime_ != nullptr) runtime_->NextSequence();
    reservedSequence_ = 0;
  }
  --depth_;
  // kStampWritten is not touched, because a stamp committed by an earlier transaction still
  // stands. Only what the aborted transaction itself had set or sent is taken back.
  flags_ &= ~(kStampSet | kSurrogateSent);
  // The record written in the aborted transaction is not on disk, and the
  // objects it counted are not stored: the next commit writes it again,
  // with the count from before unless it counts anew.
  if ((flags_ & kRuntimeWritten) != 0 && runtime_ != nullptr) {
    runtime_->SetCommitStamp(countBefore_);
    runtime_->MarkChanged();
  }
  flags_ &= ~kRuntimeWritten;
  // A high-water mark written in the aborted transaction is not on disk:
  // neither the reserve below it nor the administration object's block
  // taken from it is handed out; the next surrogate reserves anew, above
  // everything handed out so far, and writes its mark first.
  if ((flags_ & kMarkInTransaction) != 0) {
    flags_ &= ~kMarkInTransaction;
    ResetReserve(reserve_.GetStart());
    if (admin_ != nullptr) admin_->DropSurrBlock();
  }
  return result;
}

int ZrReplicatorSwitch::TransactionTerminated(ZrTransactionContext*) {
  // Agents are reopened after the transaction is over, and not after the switch's own internal
  // writes. The number of entries is not asked, so this also runs when none is registered.
  if (replicating_ != 0 && multiplexer_ != nullptr && (flags_ & kInternalWrite) == 0)
    return multiplexer_->ReopenAgents();
  return 0;
}

// ---- The runtime record

int ZrReplicatorSwitch::LoadRuntime() {
  // Three outcomes are possible: no runtime object for an old format, in which case callers pass 0
  // for tid and sid; a fresh one if the file has no record yet; and one filled from the record.
  // The old object goes first, so the method may be called again.
  delete runtime_;
  runtime_ = nullptr;
  if (rootBlock_ == nullptr || rootBlock_->GetFileFormat() < ZR_FORMAT_REPLICATION) return 0;
  runtime_ = new ZrRBRuntime(this);
  if (rootBlock_->GetInternalRecordId(ZR_INTERNAL_RUNTIME) == 0) return 0;
  MemFile record(ZrRBRuntime::kRecordLength, 8);
  uint32_t length = 0;
  int result = ReadInternalRecord(&record, length, ZR_INTERNAL_RUNTIME);
  if (result >= 0 && length != 0) result = runtime_->Load(record, length, rootBlock_->GetByteOrder());
  return result;
}

int ZrReplicatorSwitch::CloseRuntime() {
  if (runtime_ == nullptr) return 0;
  // Raising the level marks the record as changed, so a file with an older record gets it
  // rewritten in the current layout. If the level is already current and nothing else moved, the
  // write below does nothing. A record of a higher level is refused and left alone.
  const int result = runtime_->SetMaximum(ZrRBRuntime::kCurrentLevel);
  if (result < 0) return result;
  return WriteRuntime();
}

int ZrReplicatorSwitch::WriteRuntime() {
  // The previous state of the flag is saved and put back, so a call from within another internal
  // write does not end that one early. While the flag is set, the transaction events of this write
  // count as not replicated.
  const uint32_t internal = flags_ & kInternalWrite;
  flags_ |= kInternalWrite;
  const int result = WriteRuntimeIfChanged();
  flags_ = (flags_ & ~kInternalWrite) | internal;
  return result;
}

// ---- Opening and release

int ZrReplicatorSwitch::Open(ZrSwitchRootBlock* rootBlock, ZrSwitchRootBlock* probe, ZrBase* templateBase,
                             int create, uint32_t openFlags) {
  // Takes over both root blocks. The probe is deleted on each path; the other is deleted if the
  // probe fails and otherwise kept as rootBlock_, even when a later step fails. The caller must
  // not delete either.
  ZrBase* base = GetBase();
  const unsigned short running = base != nullptr ? base->GetRunningMode() : 0;
  FileTransactionManager* manager = GetInternalTransaction();
  // 1. The probe.
  if ((running & kRunProbe) != 0 && probe != nullptr) {
    const int probed = probe->Open(openFlags, manager);
    delete probe;
    // For the probe, 333 is no error but turns the opening into a creation. Other results that are
    // not negative go on with the normal open.
    if (probed == 333) {
      if (base != nullptr) base->SetRunningMode(kRunCreate);
      create = 1;
    } else if (probed < 0) {
      delete rootBlock;
      return probed;
    }
  } else {
    delete probe;
  }
  // 2. The root block.
  delete rootBlock_;
  rootBlock_ = rootBlock;
  if (rootBlock_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // The mode is asked again instead of using running, because the probe step may just have
  // switched it to creation. The later state checks use the older value on purpose of their
  // position: they compare running as read at entry.
  if (base != nullptr && (base->GetRunningMode() & kRunCreate) != 0) openFlags |= kOpenCreated;
  ZrLocalAdmin* admin = GetLocalAdmin();
  // 3. Create or open, and the event log.
  int result = 0;
  int recovered = 0;
  if (create != 0) {
    ZrRootBlockCreateSettings settings;
    if (templateBase != nullptr && templateBase->GetAdmin() != nullptr)
      settings.slotValue = templateBase->GetAdmin()->GetSurrBlockSize();
    settings.flags = openFlags;
    if (base != nullptr) settings.databaseName = base->GetDbName();
    result = rootBlock_->Create(settings, manager);
    if (result >= 0 && admin != nullptr) admin->OpenFileLog();
  } else {
    result = rootBlock_->Open(openFlags, manager);
    // A result of 2252 counts as success but is remembered, because the recovery is to be
    // reported. The report has to wait until the event log is open and the root block has been
    // read.
    if (result == 2252) {
      recovered = 1;
      result = 0;
    }
    if (result >= 0 && admin != nullptr) admin->OpenFileLog();
    if (result >= 0) result = rootBlock_->Read();
    if (result >= 0 && recovered != 0 && admin != nullptr) {
      ADAM* dataFile = rootBlock_->GetDataFile();
      ZrDateTime point;
      if (dataFile != nullptr && dataFile->GetBlkh() != nullptr) {
        const TbStamp stamp = BlkGetModificationStamp(dataFile->GetBlkh());
        point.date.year = static_cast<int16_t>(stamp.year);
        point.date.month = static_cast<signed char>(stamp.month);
        point.date.day = static_cast<signed char>(stamp.day);
        point.time.hour = static_cast<signed char>(stamp.hour);
        point.time.minute = static_cast<signed char>(stamp.minute);
        point.time.second = static_cast<signed char>(stamp.second);
      }
      ZrRecoveryActionEvent event(point);
      admin->Dispatch(&event);
    }
  }
  if (result < 0) return result;
  // 4. The transaction callback and the surrogates.
  callback_ = new ReplicTransactionCallback(nullptr, this);
  // Registered only after the create or open has succeeded, so the transactions of those steps do
  // not raise depth_ or reach the agents.
  rootBlock_->RegisterTransactionCallback(callback_);
  if (admin != nullptr && rootBlock_->GetDataFile() != nullptr) rootBlock_->GetDataFile()->SetIOCallback(admin->GetIORouter());
  ResetReserve(rootBlock_->GetHighestSurr());
  storedHighWaterMark_ = reserve_.GetStart();
  // 5. The kind of database.
  const uint16_t flags = rootBlock_->GetFlags();
  const bool asMaster = base != nullptr && base->IsMasterDict() != 0;
  const bool asDictionary = base != nullptr && base->IsDictionary() != 0;
  // The same code stands for the same finding in the three branches: -2801 the file is a master
  // dictionary, -2095 it is an ordinary dictionary, -2816 it is not the dictionary that was asked
  // for. The master question comes first, so a base that answers yes to both is checked as a
  // master.
  if (asMaster) {
    if ((flags & ZR_RB_MASTER_DICTIONARY) == 0) result = (flags & ZR_RB_DICTIONARY) != 0 ? -2095 : -2816;
  } else if (asDictionary) {
    if ((flags & ZR_RB_MASTER_DICTIONARY) != 0) result = -2801;
    else if ((flags & ZR_RB_DICTIONARY) == 0) result = -2816;
  } else {
    if ((flags & ZR_RB_MASTER_DICTIONARY) != 0) result = -2801;
    else if ((flags & ZR_RB_DICTIONARY) != 0) result = -2095;
  }
  // 6. The state of the file.
  if (result >= 0 && (running & kRunNoStateCheck) == 0) {
    // The first mark found decides the error. An update mark is accepted if the mode contains
    // kRunUpdateAllowed, a versioning mark only if the mode equals kRunVersioningAllowed.
    if ((flags & ZR_RB_REORG_CANCELLED) != 0) {
      result = -7008;
      if ((flags & ZR_RB_MAY_DROP_REORG_MARK) != 0) {
        // The mark may be dropped here, but this opening still fails, with -7007 instead of -7008.
        // Since the flag is written away, the next opening is no longer stopped by it.
        rootBlock_->SetFlags(static_cast<uint16_t>(flags & ~ZR_RB_REORG_CANCELLED));
        rootBlock_->Write();
        result = -7007;
      }
    } else if ((flags & ZR_RB_REINDEX_CANCELLED) != 0) {
      result = -7009;
    } else if ((flags & ZR_RB_UPDATE_CANCELLED) != 0 && (running & kRunUpdateAllowed) == 0) {
      result = -7010;
    } else if ((flags & ZR_RB_VERSIONING_CANCELLED) != 0 && running != kRunVersioningAllowed) {
      result = -7050;
    }
  }
  // 7. Replicating follows the root block.
  replicating_ = (flags & ZR_RB_REPLICATION) != 0 ? 1 : 0;
  if (result < 0) return result;
  // The runtime record of a database (not a dictionary) of a new format.
  if ((flags & (ZR_RB_DICTIONARY | ZR_RB_MASTER_DICTIONARY)) == 0) {
    // The record must be loaded before the agents resume below, because their events and numbers
    // are drawn from it.
    const int loaded = LoadRuntime();
    if (loaded < 0) return loaded;
  }
  // The agent directory of a file that has one; with replication on its
  // agents resume (they are not switched on afresh).
  if (rootBlock_->GetFileFormat() >= ZR_FORMAT_REPLICATION && directory_ == nullptr) {
    directory_ = new ZrReplicatorDirectory(this);
    const int loaded = directory_->Load();
    if (loaded < 0) return loaded;
    if (resumeAgents_ && replicating_ != 0 && multiplexer_ == nullptr && directory_->GetCount() > 0) {
      const int started = CheckReplicaState(0);
      if (started < 0) return started;
    }
  }
  if (admin_ != nullptr && admin_->GetAdminStampDataPtr() != nullptr) {
    // The administration's copy is filled once here. Afterwards PutStamp keeps time2 current and
    // TransactionCommitted keeps word1.
    ZrAdminStampData* data = admin_->GetAdminStampDataPtr();
    data->versions = rootBlock_->GetDictVersInfo();
    data->objectId = rootBlock_->GetHighestSurr();
    data->time1 = rootBlock_->GetCreationTime();
    data->time2 = rootBlock_->GetModificationTime();
    data->word1 = runtime_ != nullptr ? runtime_->GetTid() : 0;
  }
  return result;
}

int ZrReplicatorSwitch::Open(ZrClassDict*, unsigned short create, const ZrBaseLocation& location,
                             ZrEncryption* encryption) {
  ZrRootBlockAccess* access =
      new ZrRootBlockAccess(new ZrRootBlock(GetBase()), &location, encryption, kZrRootFormatWritten);
  const int result = Open(access, nullptr, nullptr, create, 0);
  // The access object stays with the switch as rootBlock_, while the location belongs to the
  // caller and may be gone after the return. The pointer can be used here even after a failed
  // Open: no probe was given, and only a failed probe deletes the root block.
  access->ForgetLocation();
  return result;
}

int ZrReplicatorSwitch::Close() { return rootBlock_ != nullptr ? rootBlock_->CloseDataFile() : 0; }

int ZrReplicatorSwitch::ReleaseAgents() {
  // The agents are closed first, while the data file is still open, and the objects are deleted
  // only after the file is closed. Afterwards the switch has no root block, and methods that need
  // one answer with an error or a neutral value. The result is that of closing the file.
  if (multiplexer_ != nullptr) multiplexer_->Deinit();
  int result = 0;
  if (rootBlock_ != nullptr) {
    result = rootBlock_->CloseDataFile();
    delete rootBlock_;
    rootBlock_ = nullptr;
  }
  delete multiplexer_;
  multiplexer_ = nullptr;
  delete directory_;
  directory_ = nullptr;
  delete runtime_;
  runtime_ = nullptr;
  replicating_ = 0;
  return result;
}

// ---- Internal records

int ZrReplicatorSwitch::IsInternalRecord(uint32_t recordId) const {
  // A slot without a record holds 0, so a record number of 0 would match an empty slot; it is
  // ruled out before the search.
  if (rootBlock_ == nullptr || recordId == 0) return 0;
  for (uint16_t type = 0; type < rootBlock_->NumInternalRecord(); ++type)
    if (rootBlock_->GetInternalRecordId(type) == recordId) return 1;
  return 0;
}

uint16_t ZrReplicatorSwitch::NumInternalRecord() const {
  return rootBlock_ != nullptr ? rootBlock_->NumInternalRecord() : 0;
}

uint32_t ZrReplicatorSwitch::GetInternalRecordId(uint16_t type) const {
  return rootBlock_ != nullptr ? rootBlock_->GetInternalRecordId(type) : 0;
}

// Writes one internal record, creating it on first use and updating it later under the same record
// number. It tells no agent; replicated writes come through StoreInternalRecord.
int ZrReplicatorSwitch::WriteInternalRecord(MemFile* image, uint32_t length, uint16_t type) {
  if (rootBlock_ == nullptr || image == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // The gates: the file's format and the number of slots.
  ZrBase* base = GetBase();
  const bool anyType = base != nullptr && (base->GetRunningMode() & kRunAnyInternalRecord) != 0;
  // Type 6 in a file of format 1296 is refused here, as that format may write up to type 5. A
  // running mode with kRunAnyInternalRecord skips this gate but not the test of the slots below.
  if (!anyType && type > WritableTypes(rootBlock_->GetFileFormat())) return kNoRuntime;
  if (type >= rootBlock_->NumInternalRecord()) return kTypeOutOfRange;
  // A transaction of its own when none is open.
  FileTransactionManager* manager = GetInternalTransaction();
  ZrTransactionResource* resource = CurrentResource();
  const bool own = manager != nullptr && manager->GetTransactionLevel() == 0;
  int result = 0;
  if (own) {
    // Set before Begin and cleared after the commit or abort, so the start and end of this
    // transaction are not announced to the agents. Inside a running transaction the flag is left
    // as it is.
    flags_ |= kInternalWrite;
    result = manager->Begin(resource, 0, 0);
    if (result > 0) result = 0;
  }
  if (result >= 0) {
    uint32_t id = rootBlock_->GetInternalRecordId(type);
    if (id != 0) {
      result = UpdateRecord(resource, id, length, image, nullptr);
    } else {
      result = NewRecord(resource, id, length, image);
      // The new number is entered in the root block within the same transaction and the block
      // marked as changed; otherwise the record would exist without anything pointing to it.
      if (result == 0) {
        rootBlock_->SetInternalRecordId(type, id);
        rootBlock_->SetChanged();
      }
    }
  }
  if (own) {
    // In a transaction of its own a result other than 0 leads to an abort, a positive one
    // included. Inside an outer transaction the result goes back to the caller, who decides about
    // the abort.
    if (result != 0) {
      manager->Abort(resource, 0, 0);
    } else {
      const int committed = manager->Commit(resource, 0, 0);
      result = committed < 0 ? committed : 0;
    }
    flags_ &= ~kInternalWrite;
  }
  return result;
}

int ZrReplicatorSwitch::ReadInternalRecord(MemFile* image, uint32_t& length, uint16_t type) {
  length = 0;
  if (rootBlock_ == nullptr || image == nullptr) return ERR_ZR_ILLEGAL_CALL;
  if (type >= rootBlock_->NumInternalRecord()) return kTypeOutOfRange;
  if (type > ZR_INTERNAL_HIGHEST_TYPE) return kTypeAboveNine;
  if (!Readable(rootBlock_->GetFileFormat(), type)) return kNoRuntime;
  const uint32_t id = rootBlock_->GetInternalRecordId(type);
  // No record of this type was written yet. That is a success with length 0, so callers such as
  // LoadRuntime have to look at the length and not only at the result.
  if (id == 0) return 0;
  const int result = ReadRecord(CurrentResource(), id, length, image, nullptr);
  if (result == BLK_CHECKSUM && admin_ != nullptr &&
      admin_->InterestedListener(static_cast<unsigned long>(ZR_FAMILY_CORRUPTED_INTERNAL_RECORD), 1ul) != 0) {
    // The event is built only if a listener has shown interest. The checksum error is returned in
    // either case.
    ZrCorruptedRecordEventInt event(GetBase(), kCorruptedInternal, id, type, image);
    admin_->Dispatch(&event);
  }
  return result;
}

// ---- Locked access to the data file

int ZrReplicatorSwitch::ReadRecord(ZrTransactionContext* context, uint32_t recordId, uint32_t& length, MemFile* image,
                                   BlkAppChecker* checker) {
  ADAM* dataFile = GetDataFile();
  if (dataFile == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // The data file's lock is held until the method returns, so it covers the whole call. The other
  // record methods below work the same way, the two prefetches excepted.
  ZrAutoSync sync(dataFile->GetMtObj());
  return BlkMfRead(dataFile->GetBlkh(), recordId, length, image, KindOf(dataFile), checker, nullptr, context);
}

int ZrReplicatorSwitch::ReadRecords(ZrTransactionContext* context, const uint32_t* recordIds, uint32_t count,
                                    BlkRecordBatch& batch) {
  ADAM* dataFile = GetDataFile();
  if (dataFile == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // One lock covers the whole batch, in place of one per record as with repeated calls of
  // ReadRecord.
  ZrAutoSync sync(dataFile->GetMtObj());
  return BlkReadRecords(dataFile->GetBlkh(), recordIds, count, KindOf(dataFile), batch, context);
}

int ZrReplicatorSwitch::VisitRecords(ZrTransactionContext* context, const uint32_t* recordIds, uint32_t count,
                                     BlkRecordBatch& batch, BlkRecordVisitor& visitor) {
  ADAM* dataFile = GetDataFile();
  if (dataFile == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // The lock is held for the whole visit, so other threads wait for the data file as long as the
  // visitor works.
  ZrAutoSync sync(dataFile->GetMtObj());
  return BlkVisitRecords(dataFile->GetBlkh(), recordIds, count, KindOf(dataFile), batch, visitor, context);
}

void ZrReplicatorSwitch::PrefetchRecord(uint32_t recordId) {
  // A hint that reads nothing: the data file's lock is not taken for it.
  ADAM* dataFile = GetDataFile();
  if (dataFile == nullptr) return;
  BlkPrefetchRecord(dataFile->GetBlkh(), recordId);
}

void ZrReplicatorSwitch::PrefetchRecordEntry(uint32_t recordId) {
  ADAM* dataFile = GetDataFile();
  if (dataFile == nullptr) return;
  BlkPrefetchRecordEntry(dataFile->GetBlkh(), recordId);
}

int ZrReplicatorSwitch::NewRecord(ZrTransactionContext* context, uint32_t& recordId, uint32_t length, MemFile* image) {
  ADAM* dataFile = GetDataFile();
  if (dataFile == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ZrAutoSync sync(dataFile->GetMtObj());
  return BlkMfNew(dataFile->GetBlkh(), recordId, length, image, KindOf(dataFile), context);
}

int ZrReplicatorSwitch::UpdateRecord(ZrTransactionContext* context, uint32_t recordId, uint32_t length, MemFile* image,
                                     BlkAppChecker* checker) {
  ADAM* dataFile = GetDataFile();
  if (dataFile == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ZrAutoSync sync(dataFile->GetMtObj());
  return BlkMfUpd(dataFile->GetBlkh(), recordId, length, image, KindOf(dataFile), checker, nullptr, context);
}

int ZrReplicatorSwitch::DeleteRecord(ZrTransactionContext* context, uint32_t recordId, BlkAppChecker* checker) {
  ADAM* dataFile = GetDataFile();
  if (dataFile == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ZrAutoSync sync(dataFile->GetMtObj());
  return BlkDelet(dataFile->GetBlkh(), recordId, checker, nullptr, context);
}

int ZrReplicatorSwitch::FlushDataFile() {
  ADAM* dataFile = GetDataFile();
  // Without a data file there is nothing to flush, which counts as success; GetFileError likewise
  // reports no error then.
  if (dataFile == nullptr) return 0;
  ZrAutoSync sync(dataFile->GetMtObj());
  return BlkFlush(dataFile->GetBlkh());
}

int ZrReplicatorSwitch::GetFileError() {
  ADAM* dataFile = GetDataFile();
  if (dataFile == nullptr) return 0;
  ZrAutoSync sync(dataFile->GetMtObj());
  return BlkErr(dataFile->GetBlkh());
}

int ZrReplicatorSwitch::BeginStorageCluster(ZrTransactionContext* context, uint32_t blocks) {
  ADAM* dataFile = GetDataFile();
  if (dataFile == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // The lock covers only this call and is not held until EndStorageCluster, so other threads can
  // use the file in between.
  ZrAutoSync sync(dataFile->GetMtObj());
  return BlkBeginStorageCluster(dataFile->GetBlkh(), blocks, context);
}

int ZrReplicatorSwitch::EndStorageCluster(ZrTransactionContext* context) {
  ADAM* dataFile = GetDataFile();
  if (dataFile == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ZrAutoSync sync(dataFile->GetMtObj());
  return BlkEndStorageCluster(dataFile->GetBlkh(), context);
}

int ZrReplicatorSwitch::GetReplicaNames(ZrString& first, ZrString& second) const {
  return rootBlock_ != nullptr ? rootBlock_->GetReplicaNames(first, second) : ERR_ZR_ILLEGAL_CALL;
}

int ZrReplicatorSwitch::SetReplicaNames(const ZrString& first, const ZrString& second) {
  return rootBlock_ != nullptr ? rootBlock_->SetReplicaNames(first, second) : ERR_ZR_ILLEGAL_CALL;
}

uint32_t ZrReplicatorSwitch::GetFileFormat() const { return rootBlock_ != nullptr ? rootBlock_->GetFileFormat() : 0; }

int ZrReplicatorSwitch::GetDictVersInfo(ZrDictVersInfo& info) const {
  if (rootBlock_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  info = rootBlock_->GetDictVersInfo();
  ZrBase* base = GetBase();
  // A dictionary without a time of its own is reported with the creation time of its file. Only
  // the caller's copy is filled in; the root block keeps the null time.
  if (base != nullptr && base->IsDictionary() != 0 && info.time1.Compare(ZrDateTime::Null()) == 0)
    info.time1 = rootBlock_->GetCreationTime();
  return 0;
}

int ZrReplicatorSwitch::ConvertIndexes() {
  return rootBlock_ != nullptr ? rootBlock_->ConvertIndexes(this, (flags_ & kStampWritten) != 0) : 0;
}

int ZrReplicatorSwitch::WriteStampOfOpening() {
  // Nothing to do unless kStampWritten is set, which a commit with a new stamp does, and
  // PreventTidSidModChange as well.
  if (rootBlock_ == nullptr || (flags_ & kStampWritten) == 0) return 0;
  // The switch's own write: it reaches no agent.
  rootBlock_->SetChanged();
  flags_ |= kInternalWrite;
  const int result = rootBlock_->Write();
  flags_ &= ~kInternalWrite;
  return result;
}

// ---- Root-block values

int ZrReplicatorSwitch::SetDBDictionary(const ZrString& name, const ZrString& path, const ZrDateTime& time) {
  if (IsReplicating()) return ZR_REPL_REPLICATING;
  if (rootBlock_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  rootBlock_->SetDBDictionary(name, path);
  ZrDictVersInfo info = rootBlock_->GetDictVersInfo();
  info.time1 = time;
  rootBlock_->SetDictVersInfo(info);
  // The values are only marked as changed and reach the disk with a later write of the root block.
  // SetDictVersInfo and SetParentBase write at once.
  rootBlock_->SetChanged();
  return 0;
}

int ZrReplicatorSwitch::SetDictVersInfo(const ZrDictVersInfo& info) {
  if (IsReplicating()) return ZR_REPL_REPLICATING;
  if (rootBlock_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  rootBlock_->SetDictVersInfo(info);
  return rootBlock_->Write();
}

int ZrReplicatorSwitch::SetParentBase(const ZrString& name, const ZrDateTime& time) {
  if (IsReplicating()) return ZR_REPL_REPLICATING;
  if (rootBlock_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  rootBlock_->SetParentBase(name, time);
  return rootBlock_->Write();
}

int ZrReplicatorSwitch::SetFileSizeLimit(int32_t limit) {
  if (IsReplicating()) return ZR_REPL_REPLICATING;
  // A limit of 0 means no change and succeeds before the data file is looked for.
  if (limit == 0) return 0;
  ADAM* dataFile = GetDataFile();
  if (dataFile == nullptr) return ERR_ZR_ILLEGAL_CALL;
  ZrAutoSync sync(dataFile->GetMtObj());
  return BlkSetFileSizeLimit(dataFile->GetBlkh(), static_cast<uint32_t>(limit));
}

// The new version information is made (and, for a database, confirmed by
// its dictionary) before anything is written; the given logs are merged
// into the stored ones and written back (update entries without a revision
// take `revision` before the merge, so giving the same entries again
// replaces them); then the root block takes the version information.
int ZrReplicatorSwitch::SetVersions(uint16_t revision, uint16_t second, uint16_t third, void* revisionLogs,
                                    void* updateLogs) {
  if (IsReplicating()) return ZR_REPL_REPLICATING;
  ZrBase* base = GetBase();
  ADAM* dataFile = GetDataFile();
  ZrTypeMgr* types = base != nullptr ? base->GetTypeMgr() : nullptr;
  if (rootBlock_ == nullptr || admin_ == nullptr || dataFile == nullptr || types == nullptr)
    return ERR_ZR_ILLEGAL_CALL;
  const auto* givenRevisions = static_cast<const ZrRevisionLogs*>(revisionLogs);
  // A copy, because the entries are changed below; the caller's log stays as it was given.
  ZrUpdateLogs givenUpdates;
  if (updateLogs != nullptr) givenUpdates = *static_cast<const ZrUpdateLogs*>(updateLogs);
  for (ZrUpdateLogEntry& entry : givenUpdates.entries)
    if (entry.revision == -1) entry.revision = static_cast<int16_t>(revision);
  // 1. The version information: the words, and the time of the last given
  // revision unless it came from an imported schema.
  ZrDictVersInfo info = rootBlock_->GetDictVersInfo();
  info.version1 = revision;
  info.version2 = second;
  info.version3 = third;
  if (givenRevisions != nullptr && !givenRevisions->entries.empty() &&
      givenRevisions->entries.back().second != ZR_REV_IMPORTED)
    info.time2 = givenRevisions->entries.back().time;
  if (base->IsDictionary() != 0) {
    if (info.time1.Compare(ZrDateTime::Null()) == 0) info.time1 = rootBlock_->GetCreationTime();
  } else {
    ZrClassDict* dictionary = base->GetDictionary();
    ZrAdmin* dictAdmin = dictionary != nullptr ? dictionary->GetAdmin() : nullptr;
    if (dictAdmin != nullptr) {
      // The dictionary is asked with a copy, so whatever it changes in the answer does not get
      // into the information stored below. A refusal ends the method before anything is written.
      ZrDictVersInfo asked = info;
      const int confirmed = dictAdmin->ExamineRevLog(asked, 0);
      if (confirmed < 0) return confirmed;
    }
  }
  // 2. The stored logs and the given ones merged.
  ZrRevisionLogs storedRevisions;
  ZrUpdateLogs storedUpdates;
  int result = admin_->GetRevision(0, storedRevisions, storedUpdates);
  if (result < 0) return result;
  ZrRevisionLogs revisions;
  ZrUpdateLogs updates;
  MergeRevisionLogs(storedRevisions, givenRevisions, revisions);
  MergeUpdateLogs(storedUpdates, &givenUpdates, updates);
  // 3. Written as internal records 2 and 4 after the record header.
  uint32_t header = 0;
  {
    // The inner block ends the lock here. The writes below take it themselves in NewRecord or
    // UpdateRecord.
    ZrAutoSync sync(dataFile->GetMtObj());
    header = BlkRecHdSize(dataFile->GetBlkh());
  }
  const unsigned char order = rootBlock_->GetByteOrder();
  MemFile image;
  const uint32_t format = rootBlock_->GetFileFormat();
  int32_t length = ZrStoreRevisionLog(revisions, header, types, order, format, image);
  // The length doubles as the result: a negative value is an error code, so it must be tested
  // before the cast to unsigned. The same image serves both logs, which works because the first is
  // written before the second is built.
  if (length < 0) return length;
  result = WriteInternalRecord(&image, static_cast<uint32_t>(length), ZR_INTERNAL_REVISION_LOGS);
  if (result < 0) return result;
  length = ZrStoreUpdateLog(updates, header, types, order, format, image);
  if (length < 0) return length;
  result = WriteInternalRecord(&image, static_cast<uint32_t>(length), ZR_INTERNAL_UPDATE_LOGS);
  if (result < 0) return result;
  // Comes last, so the root block names the new versions only after both logs are stored. With no
  // transaction open, each log is committed by itself, and an error in the second leaves the first
  // one written.
  rootBlock_->SetDictVersInfo(info);
  return rootBlock_->Write();
}

uint16_t ZrReplicatorSwitch::GetRootBlockFlags() const { return rootBlock_ != nullptr ? rootBlock_->GetFlags() : 0; }

int ZrReplicatorSwitch::SetRootBlockFlag(uint16_t flag, int set) {
  if (rootBlock_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  const uint16_t flags = rootBlock_->GetFlags();
  // With flags 0x5, clearing 0x4 leaves 0x1 and setting 0x2 gives 0x7. The result is cast back
  // because the operators work on int.
  rootBlock_->SetFlags(static_cast<uint16_t>(set != 0 ? flags | flag : flags & ~flag));
  if (flag == ZR_RB_UPDATE_CANCELLED && set != 0) rootBlock_->SetChanged();
  // Only this flag is written at once. For the others the method returns without a write, so the
  // change needs a later write of the root block to last.
  if (flag == ZR_RB_NO_RECOVERY) return rootBlock_->Write();
  return 0;
}

int GenerateDatabaseEventLogEntry(ZrBase* base, const ZrString& text, int32_t value) {
  if (base == nullptr || base->GetState() != ZrBaseOpened) return -2008;
  // Open mode 1 has neither of the bits that TransactionStartCommitting asks for, so nothing could
  // be committed to the log in that mode.
  if (base->GetOpenMode() == 1) return -2032;
  ZrAdmin* admin = base->GetAdmin();
  if (admin == nullptr) return -2008;
  ZrTextMessageEvent event(text, value);
  return admin->Dispatch(&event);
}

// Storage management's switch of the stamp.
int ZrPreventTidSidModChange(ZrLocalAdmin* admin, unsigned short prevent) {
  ZrReplicatorSwitch* replicatorSwitch = admin != nullptr ? admin->GetReplicatorSwitch() : nullptr;
  if (replicatorSwitch == nullptr) return kNoSwitch;
  replicatorSwitch->PreventTidSidModChange(prevent);
  return 0;
}
