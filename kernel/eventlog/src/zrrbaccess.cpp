// The storage layer's root block as the switch sees it: each operation
// goes to the root block or its data file.
#include "zrrbaccess.h"

#include "adam.h"
#include "zrerrcodes.h"
#include "zrrootblk.h"

// The access object owns rootBlock and deletes it in the destructor. The location and the
// encryption are only borrowed and must stay alive for as long as Open or Create may be called.
ZrRootBlockAccess::ZrRootBlockAccess(ZrRootBlock* rootBlock, const ZrBaseLocation* location, ZrEncryption* encryption,
                                     uint32_t format)
    : rootBlock_(rootBlock), location_(location), encryption_(encryption), format_(format) {}

ZrRootBlockAccess::~ZrRootBlockAccess() { delete rootBlock_; }

// Both arguments are ignored. The location is dereferenced for the call, so a missing one is
// refused here just like a missing root block.
int ZrRootBlockAccess::Open(uint32_t, TransactionManager*) {
  if (rootBlock_ == nullptr || location_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  return rootBlock_->Open(*location_, encryption_);
}

// The settings are ignored too: the new root block takes its format from the constructor's
// argument, not from the caller of Create.
int ZrRootBlockAccess::Create(const ZrRootBlockCreateSettings&, TransactionManager*) {
  if (rootBlock_ == nullptr || location_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  return rootBlock_->Create(format_, 5, *location_, nullptr, encryption_);
}

int ZrRootBlockAccess::Read() {
  // The counter that Read fills in is a local and ends with this call; callers of this class ask
  // GetHighestSurr for it.
  ZrObjId highWater;
  return rootBlock_ != nullptr ? rootBlock_->Read(highWater) : ERR_ZR_ILLEGAL_CALL;
}

int ZrRootBlockAccess::Write() {
  // The root block's current counter is handed back to it, so a write through this class does not
  // change the counter.
  return rootBlock_ != nullptr ? rootBlock_->Write(rootBlock_->GetHighestSurr()) : ERR_ZR_ILLEGAL_CALL;
}

int ZrRootBlockAccess::WriteCoveredLater() {
  return rootBlock_ != nullptr ? rootBlock_->Write(rootBlock_->GetHighestSurr(), false) : ERR_ZR_ILLEGAL_CALL;
}

// Without a root block there is nothing to close, so this counts as success, while Read and Write
// report an illegal call.
int ZrRootBlockAccess::CloseDataFile() { return rootBlock_ != nullptr ? rootBlock_->CloseDataFile() : 0; }

int ZrRootBlockAccess::RegisterTransactionCallback(TransactionCallback* callback) {
  ADAM* dataFile = GetDataFile();
  if (dataFile == nullptr) {
    // The callback belongs to this method from the call on. It is deleted when there is no data
    // file to take it, so the caller must not touch or delete it after an error.
    delete callback;
    return ERR_ZR_ILLEGAL_CALL;
  }
  return dataFile->SetCallback(callback);
}

int ZrRootBlockAccess::ConvertIndexes(ZrReplicatorSwitch*, int keepModificationTime) {
  return rootBlock_ != nullptr ? rootBlock_->ConvertIndexes(keepModificationTime) : 0;
}

ADAM* ZrRootBlockAccess::GetDataFile() const { return rootBlock_ != nullptr ? rootBlock_->GetDataFile() : nullptr; }

uint16_t ZrRootBlockAccess::GetFlags() const { return rootBlock_ != nullptr ? rootBlock_->GetFlags() : 0; }

// Replaces the whole flag word, although the root block can only clear or set given bits. With
// current 0x5 and flags 0x6, bit 0x1 is cleared and bit 0x2 is set, which leaves 0x6. Callers that
// want to change one flag must pass the others along.
void ZrRootBlockAccess::SetFlags(uint16_t flags) {
  if (rootBlock_ == nullptr) return;
  const uint16_t current = rootBlock_->GetFlags();
  rootBlock_->ClearFlags(static_cast<uint16_t>(current & ~flags));
  rootBlock_->SetFlags(static_cast<uint16_t>(flags & ~current));
}

uint32_t ZrRootBlockAccess::GetFileFormat() const { return rootBlock_ != nullptr ? rootBlock_->GetFormat() : 0; }

// Setting no flag bit marks the root record changed.
void ZrRootBlockAccess::SetChanged() {
  if (rootBlock_ != nullptr) rootBlock_->SetFlags(0);
}

ZrObjId ZrRootBlockAccess::GetHighestSurr() const {
  return rootBlock_ != nullptr ? rootBlock_->GetHighestSurr() : ZrObjId();
}

void ZrRootBlockAccess::SetHighestSurr(const ZrObjId& id) {
  if (rootBlock_ != nullptr) rootBlock_->SetHighestSurr(id);
}

int ZrRootBlockAccess::SetFirstUserSurr(const ZrObjId& id) {
  return rootBlock_ != nullptr ? rootBlock_->SetFirstUserSurr(id) : ERR_ZR_ILLEGAL_CALL;
}

int ZrRootBlockAccess::GetFirstUserSurr(ZrObjId& id) const {
  return rootBlock_ != nullptr ? rootBlock_->GetFirstUserSurr(id) : ERR_ZR_ILLEGAL_CALL;
}

ZrDateTime ZrRootBlockAccess::GetCreationTime() const {
  return rootBlock_ != nullptr ? rootBlock_->GetCreationTime() : ZrDateTime::Null();
}

ZrDateTime ZrRootBlockAccess::GetModificationTime() const {
  // The modification time of the switch is kept in the root block's conversion time; the setter
  // below writes the same field, and the two must stay paired.
  return rootBlock_ != nullptr ? rootBlock_->GetConversionTime() : ZrDateTime::Null();
}

void ZrRootBlockAccess::SetModificationTime(const ZrDateTime& time) {
  if (rootBlock_ != nullptr) rootBlock_->SetConversionTime(time);
}

const ZrDictVersInfo& ZrRootBlockAccess::GetDictVersInfo() const {
  // The result is a reference, so the fallback needs an object that outlives the call; one static
  // empty instance serves all access objects.
  static const ZrDictVersInfo empty;
  return rootBlock_ != nullptr ? rootBlock_->GetDictVersInfo() : empty;
}

void ZrRootBlockAccess::SetDictVersInfo(const ZrDictVersInfo& info) {
  if (rootBlock_ != nullptr) rootBlock_->SetDictVersInfo(info);
}

void ZrRootBlockAccess::SetDBDictionary(const ZrString& name, const ZrString& path) {
  if (rootBlock_ != nullptr) rootBlock_->SetDictionaryNames(name, path);
}

void ZrRootBlockAccess::SetParentBase(const ZrString& name, const ZrDateTime& time) {
  if (rootBlock_ != nullptr) rootBlock_->SetParentBase(name, time);
}

int ZrRootBlockAccess::GetReplicaNames(ZrString&, ZrString&) const { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrRootBlockAccess::SetReplicaNames(const ZrString&, const ZrString&) { return ERR_ZR_NOT_IMPLEMENTED; }

uint16_t ZrRootBlockAccess::NumInternalRecord() const {
  // The count is narrowed to 16 bits. A result of 0 can also mean that there is no root block.
  return rootBlock_ != nullptr ? static_cast<uint16_t>(rootBlock_->NumInternalRecord()) : 0;
}

uint32_t ZrRootBlockAccess::GetInternalRecordId(uint16_t type) const {
  return rootBlock_ != nullptr ? static_cast<uint32_t>(rootBlock_->GetInternalRecordId(type)) : 0;
}

void ZrRootBlockAccess::SetInternalRecordId(uint16_t type, uint32_t id) {
  if (rootBlock_ != nullptr) rootBlock_->SetInternalRecordId(type, id);
}
