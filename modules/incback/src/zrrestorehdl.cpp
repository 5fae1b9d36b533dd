// Replaying a backup: the restore handler checks the chain of stamps of the
// backup files (creation time, modification times, switch times), hands
// every operation to the target with decrypted bodies, and reports the
// progress against the target's last tid.
#include <memory>
#include <new>

#include "zradmin.h"
#include "zrdbevents.h"
#include "zrdbidxlist.h"
#include "zrencbuffer.h"
#include "zrencrypt.h"
#include "zrerrcodes.h"
#include "zrincback.h"
#include "zrinlet.h"
#include "zrbase.h"
#include "zrexcept.h"
#include "zrrepldesc.h"
#include "zrrepswitch.h"
#include "zrmemfile.h"

namespace {

bool Differs(const ZrDateTime& a, const ZrDateTime& b) { return a.Compare(b) != 0; }

// While the percentage stands still, Progress still notifies on each 32nd call: a notification
// leaves counter_ at 1, and the 32nd call after it finds 32. The hook can thus stop a long restore
// even without a visible advance.
const int kReportEvery = 32;

}  // namespace

// The target is called without a null check, so it must be there for the whole scan. The
// encryption may be null; bodies then go through unchanged. switchTime_ stays null until a switch
// stamp is met.
ZrRestoreBackupHandler::ZrRestoreBackupHandler(ZrLogDestination* log, ZrReplicatorInterface* target, uint32_t flags,
                                               const ZrDateTime& creation, const ZrDateTime& modification,
                                               uint32_t referenceTid, uint32_t referenceSid,
                                               ZrEncryption* encryption)
    : ZrIncrementalBackupHandler(log, 1, 0),
      target_(target),
      flags_(flags),
      creation_(creation),
      modification_(modification),
      switchTime_(ZrDateTime::Null()),
      referenceTid_(referenceTid),
      referenceSid_(referenceSid),
      encryption_(encryption) {
  // An entity the restore cannot apply stops it: passed over, a commit
  // whose type word was damaged would drop its transaction unnoticed.
  TakeEveryType();
}

ZrRestoreBackupHandler::~ZrRestoreBackupHandler() = default;

// The default takes any new modification time. An override refuses one with a negative code, which
// Failed then reports.
int ZrRestoreBackupHandler::CheckModificationStamp(const ZrDateTime&) { return 0; }

// The default lets the restore go on; a negative result from an override keeps the pending commit
// or abort from the target.
int ZrRestoreBackupHandler::NotifyProgress(int) { return 0; }

void ZrRestoreBackupHandler::Report(const ZrString&, int) {}

// Hands the code back unchanged so that callers can report and return in one statement. The text
// is the same for each code, so only the code tells the cases apart.
int ZrRestoreBackupHandler::Failed(int code) {
  lastReport_ = ZrString("RestoreBackupHandler ");
  lastReport_ << "Inconsistent time stamp sequence of backup file " << ".";
  Report(lastReport_, code);
  return code;
}

// Whole percent, rounded down and capped: tid 199 of 200 gives 99, and tid 250 of 200 gives 125,
// returned as 100.
int ZrRestoreBackupHandler::Percentage(uint32_t tid, uint32_t referenceTid) {
  // A fresh target has no reference: nothing can be measured against it.
  if (referenceTid == 0) return 0;
  // The product needs 64 bits: tid 50000000 times 100 is already beyond 32 bits.
  const uint64_t percent = static_cast<uint64_t>(tid) * 100u / referenceTid;
  return percent > 100 ? 100 : static_cast<int>(percent);
}

int ZrRestoreBackupHandler::Progress(uint32_t tid) {
  const int percent = Percentage(tid, referenceTid_);
  int result = 0;
  if (percent != lastPercent_ || counter_ >= kReportEvery) {
    counter_ = 0;
    result = NotifyProgress(percent);
  }
  // Counted after the reset above, and also when the hook asked to stop, so the call that notified
  // is the first of the next round.
  ++counter_;
  lastPercent_ = percent;
  return result;
}

// The creation time must match exactly, since it never changes during a restore. A different
// modification time is put to CheckModificationStamp and, once taken, becomes the one that later
// entities are compared with.
int ZrRestoreBackupHandler::CheckCreationAndModification(const ZrDateTime& creation,
                                                         const ZrDateTime& modification) {
  if (Differs(creation, creation_)) return Failed(ZR_BACKUP_CREATION_STAMP);
  if (Differs(modification, modification_)) {
    const int result = CheckModificationStamp(modification);
    if (result < 0) return Failed(result);
    modification_ = modification;
  }
  return 0;
}

int ZrRestoreBackupHandler::HandleUnknownEntity(const zr_log_entity_header_t&) {
  return Failed(ZR_BACKUP_UNKNOWN_ENTITY);
}

// output is read as well as written: a file passed in there receives the plain bytes, while null
// means that input itself is overwritten. With no cipher or an empty body nothing is decrypted and
// output becomes input, even if the caller had passed another file. On an error output keeps its
// value.
int ZrDecryptBackupBody(ZrEncryption* encryption, MemFile* input, MemFile*& output) {
  if (encryption == nullptr || input == nullptr || input->GetSize() == 0) {
    output = input;
    return 0;
  }
  // The cipher works on a copy, so the file is untouched until decryption has succeeded, and input
  // can then be its own destination.
  const uint32_t length = static_cast<uint32_t>(input->GetSize());
  std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[length]);
  if (!bytes) return ERR_ZR_OUT_OF_MEMORY;
  input->Get(bytes.get(), 0, static_cast<int32_t>(length));
  uint32_t properties = static_cast<uint32_t>(encryption->GetFlags());
  if ((properties & ZR_ENCRYPTION_IN_PLACE) != 0) properties |= ZR_ENCRYPTION_ACCEPT_INPUT;
  ZrEncryptionBuffer buffer(bytes.get(), length, 0, ZrRawBufferBorrow);
  // Decrypt may leave this pointer on the local buffer or set it to another one. The length check
  // and the release below depend on which it was.
  ZrEncryptionBuffer* result = &buffer;
  const int code = encryption->Decrypt(&buffer, result, properties);
  if (code < 0) return code;
  if (result == nullptr) return ZR_BACKUP_CIPHER_LENGTH;
  const unsigned char* start = static_cast<unsigned char*>(result->GetBuf());
  // The plain length runs from the start of the buffer to the end of its reserve part: a reserve
  // part at offset 16 with 4 bytes makes 20.
  const uint32_t made = start == nullptr
                            ? 0
                            : static_cast<uint32_t>(static_cast<const unsigned char*>(result->GetReserveBuf()) - start) +
                                  result->GetReserveLen();
  // A result still in the local buffer cannot be longer than the bytes allocated for it; a larger
  // length would make Put read past them. A buffer from the cipher has its own size and is not
  // held to this.
  if (result == &buffer && made > length) return ZR_BACKUP_CIPHER_LENGTH;
  MemFile* target = output != nullptr ? output : input;
  target->SizeSet(static_cast<int32_t>(made));
  if (made != 0) target->Put(start, 0, static_cast<int32_t>(made));
  // Only after Put, because start points into this buffer. The local buffer is not the cipher's to
  // release.
  if (result != &buffer) encryption->Release(result);
  output = target;
  return 0;
}

int ZrRestoreBackupHandler::Decrypt(MemFile* input, MemFile*& output) {
  return ZrDecryptBackupBody(encryption_, input, output);
}

int ZrRestoreBackupHandler::HandleLoggable(const ZrReplicationBackupFileHeader& entity) {
  const int checked = CheckCreationAndModification(entity.creation, entity.modification);
  if (checked < 0) return checked;
  // state_ is 1 after a switch stamp and 2 after an accepted header or init. In state 0, or
  // without a switch time in the header, there is nothing to compare. Otherwise the header must
  // not be older than the last switch: after a switch at 10:00, headers with 10:00 or 11:00 pass,
  // and one with 09:00 passes only with kAcceptOlderSwitch.
  const bool accepted = state_ == 0 || !entity.switchMedium.IsDaTime() ||
                        (state_ != 2 && !Differs(entity.switchMedium, switchTime_)) ||
                        entity.switchMedium.Compare(switchTime_) >= 0 || (flags_ & kAcceptOlderSwitch) != 0;
  if (!accepted) return Failed(ZR_BACKUP_NOT_LAST_FILE);
  state_ = 2;
  return 0;
}

int ZrRestoreBackupHandler::HandleLoggable(const ZrReplicationInitLoggable& entity) {
  const int checked = CheckCreationAndModification(entity.creation, entity.modification);
  if (checked < 0) return checked;
  // An init entity may only open the chain; after a header, a switch stamp or another init it is
  // refused.
  if (state_ != 0) return Failed(ZR_BACKUP_SECOND_INIT);
  state_ = 2;
  return 0;
}

int ZrRestoreBackupHandler::HandleLoggable(const ZrReplicationBackupFileTrailer& entity) {
  // Compared strictly, without asking CheckModificationStamp: a trailer has to carry the time
  // reached by the entities before it.
  if (Differs(entity.modification, modification_)) return Failed(ZR_BACKUP_NOT_LAST_FILE);
  return 0;
}

int ZrRestoreBackupHandler::HandleLoggable(const ZrReplicationDeInitLoggable& entity) {
  if (Differs(entity.modification, modification_)) return Failed(ZR_BACKUP_NOT_LAST_FILE);
  return 0;
}

// Nothing goes to the target here; the time is kept for the check of the next file header.
int ZrRestoreBackupHandler::HandleLoggable(const ZrReplicationSwitchMediumStamp& entity) {
  ++switches_;
  state_ = 1;
  switchTime_ = entity.time;
  return 0;
}

int ZrRestoreBackupHandler::HandleLoggable(const ZrReplicationSetModificationStamp& entity) {
  // Taken over without a check, as this entity is what moves the time on. If a header says 2
  // January and this stamp 3 January, the trailer must say 3 January.
  modification_ = entity.modification;
  return target_->SetModifyStamp(entity.tid, entity.sid, entity.modification);
}

int ZrRestoreBackupHandler::HandleLoggable(const ZrReplicationTransactionCommitted& entity) {
  // Progress comes first, so that a stop asked for by the hook leaves this commit unapplied.
  const int result = Progress(entity.tid);
  if (result < 0) return result;
  return target_->Committed(entity.tid, entity.sid);
}

int ZrRestoreBackupHandler::HandleLoggable(const ZrReplicationTransactionAborted& entity) {
  const int result = Progress(entity.tid);
  if (result < 0) return result;
  return target_->Aborted(entity.tid, entity.sid);
}

int ZrRestoreBackupHandler::HandleLoggable(const ZrReplicationTransactionStarted& entity) {
  const int result = target_->Started(entity.tid, entity.sid);
  // The target's break ends the scan like the scan's own end: it is kept
  // so that the restore reports where it stopped.
  if (result == ZR_SCAN_END) stopped_ = 1;
  return result;
}

int ZrRestoreBackupHandler::HandleLoggable(const ZrReplicationTransactionStartCommitting& entity) {
  return target_->StartCommitting(entity.tid, entity.sid);
}

int ZrRestoreBackupHandler::HandleLoggable(const ZrReplicationStoreBuffer& entity) {
  return target_->StoreBuffer(entity.tid, entity.sid, entity.ref, entity.body, entity.length);
}

int ZrRestoreBackupHandler::HandleLoggable(const ZrReplicationRepairUpdate& entity) {
  return target_->RepairUpdate(entity.tid, entity.sid, entity.ref, entity.body, entity.length);
}

int ZrRestoreBackupHandler::HandleLoggable(const ZrReplicationDeleteBuffer& entity) {
  return target_->DeleteBuffer(entity.tid, entity.sid, entity.ref, entity.depthMode);
}

int ZrRestoreBackupHandler::HandleLoggable(const ZrReplicationIndexMember& entity) {
  return target_->IndexMember(entity.tid, entity.sid, entity.ref, entity.indexName, entity.keys, entity.data);
}

int ZrRestoreBackupHandler::HandleLoggable(const ZrReplicationUnIndexMember& entity) {
  return target_->UnIndexMember(entity.tid, entity.sid, entity.ref, entity.indexName, entity.data);
}

int ZrRestoreBackupHandler::HandleLoggable(const ZrReplicationRepairDelete& entity) {
  return target_->RepairDelete(entity.tid, entity.sid, entity.ref);
}

int ZrRestoreBackupHandler::HandleLoggable(const ZrReplicationSetFirstUserSurr& entity) {
  return target_->SetFirstUserSurr(entity.tid, entity.sid, entity.firstUserSurr);
}

int ZrRestoreBackupHandler::HandleLoggable(const ZrReplicationStoreInternalRecord& entity) {
  return target_->StoreInternalRecord(entity.tid, entity.sid, entity.recordType, entity.body, entity.length);
}

// An empty body still reaches the target, as an empty list. The list lives only for the duration
// of the call.
int ZrRestoreBackupHandler::HandleLoggable(const ZrReplicationUpdateDBIdxDescList& entity) {
  ZrDBIdxDescList list;
  if (entity.body != nullptr && entity.length != 0) {
    // Loading has to begin at the first byte, wherever the file's position was left.
    entity.body->Seek(0, 0, nullptr);
    const int loaded = list.LoadFromMemFile(nullptr, entity.body, 1);
    if (loaded < 0) return loaded;
  }
  // Keeps the low 16 bits of the flags and sets bit 30: 0x12345 becomes 0x40002345.
  return target_->UpdateDBIdxDescList(entity.tid, entity.sid, &list, (entity.flags & 0xFFFF) | 0x40000000);
}

// Returns 0 for a complete replay, ZR_SCAN_END when the target broke it off, and a negative code
// on failure. Other non-negative scan results are folded into 0.
int ZrRestoreBackupLog(ZrLogDestination* log, ZrRestoreBackupHandler& handler, int fromCurrent) {
  if (log == nullptr) return ZR_BACKUP_NO_LOG;
  int result = handler.PrepareScan();
  if (result < 0) return result;
  result = log->Scan(fromCurrent != 0 ? ZrScanForward : ZrScanFromStart);
  if (result >= 0 && handler.IsStopped()) return ZR_SCAN_END;
  return result < 0 ? result : 0;
}

// The inlet serves twice: as the target of the operations, and in inlet_ for the stamp check and
// the way to its switch.
ZrInletRestoreHandler::ZrInletRestoreHandler(ZrLogDestination* log, ZrInlet* inlet, uint32_t flags,
                                             const ZrDateTime& creation, const ZrDateTime& modification,
                                             uint32_t referenceTid, uint32_t referenceSid, ZrEncryption* encryption)
    : ZrRestoreBackupHandler(log, inlet, flags, creation, modification, referenceTid, referenceSid, encryption),
      inlet_(inlet) {}

int ZrInletRestoreHandler::CheckModificationStamp(const ZrDateTime& time) {
  return inlet_->CheckModificationStamp(time);
}

// Without a switch or an admin the report is dropped silently; the error still reaches the caller
// through the code that Failed returns.
void ZrInletRestoreHandler::Report(const ZrString& text, int code) {
  ZrReplicatorSwitch* replicatorSwitch = inlet_->GetSwitch();
  ZrAdmin* admin = replicatorSwitch != nullptr ? replicatorSwitch->GetAdmin() : nullptr;
  if (admin == nullptr) return;
  ZrReplicationEvent event(text, ZrString("backupAgent"), 0, 0, 0, code, 0, ZrString(), ZrString(), 0, 0, ZrString(),
                           0, 0, 0, ZrDateTime::Null());
  admin->Dispatch(&event);
}

// If any link from the inlet to the exception object is absent, 0 lets the restore continue. The
// cast loses nothing, as the percentage is at most 100.
int ZrInletRestoreHandler::NotifyProgress(int percent) {
  ZrReplicatorSwitch* replicatorSwitch = inlet_->GetSwitch();
  ZrBase* base = replicatorSwitch != nullptr ? replicatorSwitch->GetBase() : nullptr;
  ZrExcept* except = base != nullptr ? base->GetExcept() : nullptr;
  return except != nullptr ? except->ActionPending(static_cast<short>(percent)) : 0;
}

uint32_t ZrRestoreFlags(const ZrRestoreDesc& description) { return description.GetFlags(); }
