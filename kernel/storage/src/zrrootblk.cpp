// The root block: opening and creating the data file with the settings of
// the configuration, reading and checking the root record (format gates,
// checksum, encryption), writing it inside a file transaction, the format
// conversion on close, and the transaction callback that writes a changed
// root record before a commit and reloads it after an abort.
#include "zrrootblk.h"

#include <cstring>
#include <memory>
#include <string>

#include "adam.h"
#include "bks.h"
#include "blkmaint.h"
#include "ftrans.h"
#include "zrbase.h"
#include "zrbaseimpl.h"
#include "zrbaseloc.h"
#include "zrcrits.h"
#include "zrdbsettings.h"
#include "zrencdesc.h"
#include "zrfilexchange.h"
#include "zrimage.h"
#include "zrmemfile.h"
#include "zrrootformat.h"
#include "zrstoragecodes.h"

using zrdb::Text;

namespace {

// Running-mode bits of the base that the root block tests.
const unsigned short kRunRepair = 0x0002;       // repair: checks give way
const unsigned short kRunReadOnly = 0x0004;     // opened for reading only
const unsigned short kRunConvert = 0x0008;      // format conversion
const unsigned short kRunConvertTm = 0x0040;    // type-manager conversion
const unsigned short kRunAdminOpen = 0x1000;    // an administration open of the base
const unsigned short kRunFreshFormat = 0x0100;  // a new file of the newest format
const unsigned short kRunAnyFormat = 0x0800;    // old formats without permission
const unsigned short kRunOldFormat = 0x8000;    // set when an old format was refused

const uint16_t kReadOnlyMode = 0x0001;  // open-mode bit of a read-only base

TbStamp StampOf(const ZrDateTime& time) {
  // Value initialisation leaves at zero whatever the assignments below do not set.
  TbStamp stamp{};
  stamp.year = static_cast<uint16_t>(time.date.year);
  stamp.month = static_cast<uint8_t>(time.date.month);
  stamp.day = static_cast<uint8_t>(time.date.day);
  stamp.hour = static_cast<uint8_t>(time.time.hour);
  stamp.minute = static_cast<uint8_t>(time.time.minute);
  stamp.second = static_cast<uint8_t>(time.time.second);
  return stamp;
}

// The kind of the kernel's records: a user record of the file's record
// class.
uint8_t RecordKind(const ADAM* file) {
  return file->GetRecordKind();
}

// The separator is kept so that a file name can be appended directly: "data/base.dat" gives
// "data/", and a bare file name gives an empty string.
std::string DirectoryOf(const std::string& path) {
  size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

}  // namespace

// ---- Construction

ZrRootBlock::ZrRootBlock(ZrBase* base)
    : base_(base),
      creationTime_(ZrDateTime::Null()),
      conversionTime_(ZrDateTime::Null()),
      parentTime_(ZrDateTime::Null()) {
  if (base_ != nullptr) physicalName_ = base_->GetPhysicalName();
  // The counter starts one below the value of StartOfTempSurrs and keeps that value until a setter
  // or a loaded record replaces it.
  upperCounter_ = StartOfTempSurrs();
  upperCounter_ += static_cast<short>(-1);
}

ZrRootBlock::~ZrRootBlock() { ReleaseDataFile(); }

// Used by the destructor and the failure paths. The callback must let go of this object before the
// file closes, because it holds a pointer to it. Unlike CloseDataFile, this drops the result of
// the close and leaves the lock file to the caller. Clearing the pointer makes a second call do
// nothing.
void ZrRootBlock::ReleaseDataFile() {
  if (dataFile_ == nullptr) return;
  dataFile_->RemoveCallbackReferenceTo(this);
  dataFile_->Close();
  delete dataFile_;
  dataFile_ = nullptr;
}

// ---- Open

int ZrRootBlock::CheckStatusFile() const {
  // The status file is looked for beside the data file; an access result of 0 means it exists, and
  // that stops the open.
  const std::string status = DirectoryOf(Text(physicalName_)) + ZR_STATUS_FILE;
  return bksaccess(status.c_str(), 0) == 0 ? ERR_ZR_STATUS_FILE_EXISTS : 0;
}

int ZrRootBlock::Open(const ZrBaseLocation& location, ZrEncryption* encryption) {
  if (base_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // 1, 2. The data file's name.
  // An exchange of the data file that a crash interrupted is finished
  // first: a one-file database may be missing under its name.
  ZrBaseLocation where(location);
  int result = where.Resolve(physicalName_, base_->GetPhysicalName());
  if (result == ERR_ZR_NO_DATABASE_FILES && ZrFinishDataFileExchange(Text(base_->GetPhysicalName())) > 0) {
    where = location;
    // The second attempt starts from a new copy of the caller's location, and runs only when the
    // exchange returned a positive result.
    result = where.Resolve(physicalName_, base_->GetPhysicalName());
  }
  if (result != 0) return result;
  if (!(where.GetFlags() & ZrBaseLocation::kReorganisation)) {
    result = ZrFinishDataFileExchange(Text(physicalName_));
    if (result < 0) return result;
  }
  if (where.GetFlags() & ZrBaseLocation::kFile) flags_ |= ZR_ROOT_OWN_FILE;
  std::string name = Text(physicalName_);
  // A trailing underscore names a dictionary. The name is stored without it before the error is
  // returned, so "base_" leaves "base" in physicalName_, and no file is opened.
  if (!name.empty() && name.back() == '_') {
    name.pop_back();
    physicalName_ = name.c_str();
    return ERR_ZR_IS_DICTIONARY;
  }
  // 3, 4.
  if (dataFile_ != nullptr) return 0;
  // This check comes before the lock file is taken, so its error return has nothing to undo.
  if ((result = CheckStatusFile()) != 0) return result;
  // 5.
  unsigned short fixedSize = 0;
  zrdb::Settings(base_->GetLogicalName()).Get("enableFixedSizeOptimization", fixedSize);
  unsigned short physicalMode = 0;
  ZrBaseLocation::ComputePhysicalOpenMode(base_->GetOpenMode(), physicalMode, 0);
  // 6.
  if ((result = TakeLockFile()) != 0) return result;
  // 7, 8.
  encryption_ = encryption;
  // The lock file is held by now, so a failure has to go through FailedOpen, which closes the data
  // file and also gives up this application's lock entry.
  result = OpenDataFile(physicalMode, fixedSize);
  if (result < 0) {
    FailedOpen();
    return base_->MapInitialErrorCodes(result);
  }
  RegisterTransactionCallback();
  return result;
}

int ZrRootBlock::OpenDataFile(unsigned short physicalMode, unsigned short fixedSize) {
  dataFile_ = new ADAM(0x10);
  TransactionManager* manager = static_cast<TransactionManager*>(base_->InternalTransaction());
  BlkOpenParam* param = nullptr;
  // Opening takes two calls. The first passes a null block to obtain a parameter block; the
  // second, with the block filled in, opens the file. Without a block there is nothing to fill, so
  // the first call's error is returned, or an internal error if it reported none.
  int result = dataFile_->Open(physicalName_.StrGet(), param, manager);
  if (param == nullptr) return result < 0 ? result : ERR_ZR_INTERNAL;
  // The read-only running mode outranks the open mode of the base: the write bit is removed and
  // the read bit set.
  if (base_->GetRunningMode() & kRunReadOnly) physicalMode = (physicalMode & ~BLK_WRITE) | BLK_READ;
  param->mode = physicalMode;
  param->behaviour = fixedSize != 0 ? 1 : 0;
  param->compression = 0;
  param->encryption = encryption_;
  result = dataFile_->Open(physicalName_.StrGet(), param, manager);
  // The block is freed before the result is tested, so a failed open releases it too.
  dataFile_->FreeParam(param);
  if (result < 0) return result;
  // A base being re-encoded resumes an interrupted run; any other open of a
  // file with a re-encoding mark is refused.
  ZrBaseImpl* impl = base_->GetBaseImpl();
  if (impl != nullptr && impl->GetRecodingDesc() != nullptr) {
    // Re-encoding needs at least file version 7; a file of version 6 is refused here.
    if (dataFile_->GetBlkh()->version < 7) return ERR_ZR_OLD_FORMAT;
  } else if (dataFile_->GetLastRecodedSecId() != 0) {
    return ERR_ZR_RECODING_CANCELED;
  }
  if (dataFile_->GetFlags() & 0x1000000) return ERR_ZR_FILE_CORRUPT;
  return result;
}

// The file is closed before the lock entry is dropped, so the entry stands for as long as this
// object has the file open.
void ZrRootBlock::FailedOpen() {
  ReleaseDataFile();
  // Only this application's entry goes; others that have the database open
  // keep theirs.
  if (lockTaken_) DropOwnLockEntry(false);
}

// ---- Create

int ZrRootBlock::Create(uint32_t format, uint16_t typeMgrVersion, const ZrBaseLocation& location,
                        ZrRootBlock* templ, ZrEncryption* encryption) {
  if (base_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // 1.
  if (format >= 1 && format <= 10) return ERR_ZR_ILLEGAL_CALL;
  ZrBaseLocation where(location);
  where.SetFlags(ZrBaseLocation::kAsGiven);
  int result = where.Resolve(physicalName_, base_->GetPhysicalName());
  if (result == 0) result = where.ResolveIndexLocation(base_->GetPhysicalName(), nullptr);
  if (result != 0) return base_->MapInitialErrorCodes(result);
  // These flags must be complete before CreateDataFile runs, because it derives the physical
  // header flags from them.
  flags_ |= ZR_ROOT_CREATED;
  if (where.GetFlags() & ZrBaseLocation::kFile) flags_ |= ZR_ROOT_OWN_FILE;
  if (base_->IsMasterDict()) flags_ |= ZR_ROOT_MASTER_DICT;
  if (base_->IsDictionary()) flags_ |= ZR_ROOT_DICTIONARY;
  creationTime_.Now();
  // A reorganisation file takes the place of its template's data file, so
  // it keeps the database's creation stamp: the index files and the file
  // transaction manager it shares with the template check it. It keeps the
  // parent base too, taken before the data file is made so that the file's
  // header says it has one.
  if (templ != nullptr && (where.GetFlags() & ZrBaseLocation::kReorganisation)) {
    creationTime_ = templ->creationTime_;
    parentName_ = templ->parentName_;
    parentTime_ = templ->parentTime_;
  }
  if (!parentName_.IsEmpty()) flags_ |= ZR_ROOT_HAS_PARENT;
  encryption_ = encryption;
  // 2 to 6.
  result = CreateDataFile(where, templ);
  if (result < 0) {
    ReleaseDataFile();
    return base_->MapInitialErrorCodes(result);
  }
  // 7.
  ++highWater_;
  // The template's format is not necessarily the one that reaches the disk: Write raises formats 1
  // to 12 to the written format and replaces 1295 by the checksum format.
  if (templ == nullptr || (base_->GetRunningMode() & kRunFreshFormat)) {
    format_ = kZrRootFormatWritten;
    compatFormat_ = kZrRootFormatWritten;
    build_ = kZrRootBuildWritten;
  } else {
    format_ = templ->format_;
    compatFormat_ = templ->compatFormat_;
    build_ = templ->build_;
  }
  typeMgrVersion_ = typeMgrVersion;
  conversionTime_ = creationTime_;
  RegisterTransactionCallback();
  // No record id is known for a new file, so this Write creates the root record and remembers its
  // id for later updates.
  result = Write(highWater_);
  if (result < 0) ReleaseDataFile();
  return result;
}

// Parameters are settled in layers: fixed defaults, then the template's status, then the settings.
// A later layer overrides an earlier one, so the order of the steps decides which value wins.
int ZrRootBlock::CreateDataFile(const ZrBaseLocation& where, ZrRootBlock* templ) {
  // 2. The creator's physical header flags.
  uint32_t headerFlags = (flags_ & ZR_ROOT_OWN_FILE) ? 0x200070 : 0x50;
  // The kinds exclude one another, and the master dictionary is tested first. A master dictionary
  // in its own file with a parent base gets 0x200070, 0x40000 and 0x100000, together 0x340070.
  if (flags_ & ZR_ROOT_MASTER_DICT)
    headerFlags |= 0x40000;
  else if (flags_ & ZR_ROOT_DICTIONARY)
    headerFlags |= 0x20000;
  else
    headerFlags |= 0x10000;
  if (flags_ & ZR_ROOT_HAS_PARENT) headerFlags |= 0x100000;
  // 3. The create mode.
  const unsigned short openMode = base_->GetOpenMode();
  uint16_t mode;
  // The order of the tests matters: open mode 0x15 satisfies both the first and the third but gets
  // mode 3 from the first. Mode 0x05 matches none of the three and gets 0x101.
  if ((openMode & 0x14) == 0x14)
    mode = 3;
  else if (!(openMode & 0x01))
    mode = 0x183;
  else if ((openMode & 0x11) == 0x11)
    mode = 0x4001;
  else
    mode = 0x101;
  // 4. The default create block, with a template's status.
  dataFile_ = new ADAM(0x10);
  TransactionManager* manager = static_cast<TransactionManager*>(base_->InternalTransaction());
  BlkCreateParam* param = nullptr;
  int result = dataFile_->Create(physicalName_.StrGet(), param, manager);
  if (param == nullptr) return result < 0 ? result : ERR_ZR_INTERNAL;
  // From here on the guard frees the block on every return, including the one after a failed
  // create.
  std::unique_ptr<BlkCreateParam, void (*)(BlkCreateParam*)> guard(param, [](BlkCreateParam* p) {
    BlkFreeParam(nullptr, p);
  });
  // Kept aside because the template may replace param->version, while the fileFormat setting below
  // is compared with the library's default.
  const uint32_t defaultVersion = param->version;
  param->blockSize = 64;
  param->storageFormat = 1;
  param->initialSize = 512;
  param->growthStep = 512;
  param->behaviour = 0;
  param->compression = 0;
  if (templ != nullptr && templ->dataFile_ != nullptr) {
    BlkStateParam* state = nullptr;
    // As with the parameter block, the first call obtains a status block and the second one fills
    // it.
    templ->dataFile_->Status(nullptr, state);  // the default block first
    if (state != nullptr && templ->dataFile_->Status(nullptr, state) >= 0) {
      param->version = state->version;
      param->compression = state->compression;
      param->fspKind = state->fspKind;
      param->storageFormat = state->storageFormat;
      BlkCreateParam* filled = param;
      BlkComputeParamFromStatus(state, filled, 0);
      if (state->headerVersion > 1) param->headerVersion = state->headerVersion;
      BlkFreeParam(nullptr, state);
    }
    if (templ->flags_ & ZR_ROOT_NO_RECOVERY) flags_ |= ZR_ROOT_NO_RECOVERY;
    convert2DupTree_ = templ->convert2DupTree_;
  }
  // Set after the template's status has been applied, so that mode and header flags come from this
  // base and not from the template.
  param->mode = mode;
  param->headerFlags = headerFlags;
  // 5. The settings.
  zrdb::Settings settings(base_->GetLogicalName(), base_->GetLogicalDictName());
  const unsigned ownTop = zrdb::kOwn | zrdb::kTop;
  const unsigned all = zrdb::kOwn | zrdb::kDictionary | zrdb::kTop;
  int32_t value = 0;
  // Cluster sizes under 64 are raised: a setting of 16 gives 64, while 128 is kept.
  if (settings.Get("dataClusterSize", value, ownTop) == 0) param->blockSize = value < 64 ? 64 : value;
  unsigned short fixedSize = 0;
  if (settings.Get("enableFixedSizeOptimization", fixedSize, ownTop) == 0 && fixedSize != 0) param->behaviour |= 1;
  // The value is reset to 0 in the call itself, so an earlier setting cannot show through. Zero
  // and negative sizes are ignored and leave the size chosen before.
  if (settings.Get("dataInitSize", value = 0, all) == 0 && value > 0) param->initialSize = value;
  if (settings.Get("dataGrowSize", value = 0, all) == 0 && value > 0) param->growthStep = value;
  int32_t limit = -1;
  // The limit for data files is asked for first, the general file limit only if that one is
  // missing. With neither, or for a one-file location, the limit stays -1, which the version test
  // below treats as no limit.
  if (!(where.GetFlags() & ZrBaseLocation::kFile) && settings.Get("maximumDataFileSize", limit, zrdb::kOwn) != 0 &&
      settings.Get("maximumFileSize", limit, ownTop) != 0)
    limit = -1;
  param->sizeLimitMB = limit;
  if (settings.Get("suppressFullInit", value = 0, zrdb::kOwn) == 0) param->fastPreallocation = value != 0;
  // A fresh-format run fixes both versions and does not look at the fileFormat setting.
  if (base_->GetRunningMode() & kRunFreshFormat) {
    param->version = 7;
    param->headerVersion = 3;
  } else if (settings.Get("fileFormat", value = 0, all) == 0) {
    uint32_t version = value < 0 ? 0 : static_cast<uint32_t>(value);
    // With a template, a setting below the default version is raised to at least 5: with a default
    // of 7, a setting of 3 becomes 5. Without a template the 3 is kept.
    if (version < defaultVersion && templ != nullptr && version < 5) version = 5;
    param->version = version;
    // Old versions without a size limit take header version 0 and lose header bit 0x40, so flags
    // of 0x10050 become 0x10010.
    if (version <= 3 && limit < 0) {
      param->headerVersion = 0;
      param->headerFlags &= ~0x40u;
    }
  }
  // Header versions up to 2 are not given the creation stamp.
  if (param->headerVersion > 2) param->created = StampOf(creationTime_);
  param->encryption = encryption_;
  // 6.
  BlkCreateParam* block = param;
  result = dataFile_->Create(physicalName_.StrGet(), block, manager);
  // An existing file is erased only for a reorganisation whose template permits it. In other cases
  // the error goes back to the caller and the existing file is left alone.
  if (result == BKS_FILE_EXISTS && templ != nullptr && (templ->flags_ & ZR_ROOT_MAY_RECREATE) &&
      (where.GetFlags() & ZrBaseLocation::kReorganisation)) {
    BlkErase(physicalName_.StrGet());
    result = dataFile_->Create(physicalName_.StrGet(), block, manager);
  }
  return result;
}

// ---- Read

int ZrRootBlock::CheckEncryption(int tolerant) const {
  if (tolerant) return 0;
  const bool encrypted = dataFile_->IsEncrypted() != 0;
  // While a re-encoding runs the file is still in its old state: the pair's
  // first member (none when a plain file is being encrypted) decides.
  const ZrEncryption* reading = encryption_;
  if (auto* pair = dynamic_cast<const ZrEncryptionPair*>(encryption_)) reading = pair->GetFirst();
  // Key and file must agree: a key for a plain file and an encrypted file without a key get
  // different errors, while both or neither pass.
  if (reading != nullptr && !encrypted) return ERR_ZR_NOT_ENCRYPTED;
  if (reading == nullptr && encrypted) return ERR_ZR_ENCRYPTION_INVALID;
  return 0;
}

int ZrRootBlock::ReadRawRecord(unsigned char* record, uint32_t size, uint32_t& length) {
  // The file's mutex is held from the search for the record to the end of the read.
  ZrAutoSync sync(dataFile_->GetMtObj());
  blkh_t* blkh = dataFile_->GetBlkh();
  // The first read looks for the first record of the kernel's kind and caches its id, so later
  // reads and updates go straight to the same record.
  if (internalIds_[0] == 0) {
    BlkRecordIterator records(nullptr, blkh, RecordKind(dataFile_));
    int found = records.Next();
    // Reaching the end means that the file has no root record at all, which counts as corruption;
    // other errors are passed on as they are.
    if (found != 0) return found == BKS_END_OF_FILE ? ERR_ZR_FILE_CORRUPT : found;
    internalIds_[0] = records.id;
  }
  MemFile file;
  uint32_t read = 0;
  int result = BlkMfRead(blkh, internalIds_[0], read, &file, RecordKind(dataFile_), nullptr, nullptr, nullptr);
  if (result < 0) return result;
  // A longer record is cut to the buffer. A shorter one leaves the tail of the buffer as it was,
  // which is zero because Read fills the buffer beforehand.
  length = read < size ? read : size;
  file.Get(record, 0, static_cast<int32_t>(length));
  return 0;
}

int ZrRootBlock::ChecksumFailed(int ignoreCorrupted) const {
  const bool encrypted = dataFile_ != nullptr && dataFile_->IsEncrypted() != 0;
  // On an encrypted file a wrong key also yields bytes that fail the checksum, so the mismatch is
  // reported as invalid encryption there.
  if (!(base_->GetRunningMode() & kRunRepair)) return encrypted ? ERR_ZR_ENCRYPTION_INVALID : ERR_ZR_ROOT_CHECKSUM;
  // Repair mode: the administration event "opened with checksum error"
  // (code -2602) goes out through the event classes of the event log.
  return ignoreCorrupted ? 0 : ERR_ZR_ENCRYPTION_INVALID;
}

int ZrRootBlock::Read(ZrObjId& highWater) {
  if (base_ == nullptr || dataFile_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  // 1, 2. The open parameter "ignoreCorruptedRootBlock" counts in running
  // mode 0x0002 (repair).
  const unsigned short running = base_->GetRunningMode();
  // The parameter has no effect outside repair mode; both conditions are needed before damage is
  // tolerated.
  const int ignoreCorrupted = (running & kRunRepair) && ignoreCorrupted_ != 0;
  // Tested before the record is read, so that a missing or superfluous key gets its own error
  // instead of showing up as a damaged record.
  int result = CheckEncryption(ignoreCorrupted);
  if (result != 0) return base_->MapOperationalErrorCodes(result);
  // 3, 4.
  const uint32_t header = dataFile_->GetRecordHeaderSize();
  // The stored record begins with the file's record header, so the buffer has room for it and the
  // payload starts after it.
  std::string record(header + kZrRootReadSize, '\0');
  uint32_t length = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&record[0]);
  result = ReadRawRecord(bytes, static_cast<uint32_t>(record.size()), length);
  int checkChecksum = 1;
  if (result == BLK_CHECKSUM) {
    // The corrupted-record event (code -2611, kind 0x10006) is the event
    // log's.
    if (!(running & kRunRepair) || !ignoreCorrupted || dataFile_->IsEncrypted() || encryption_ != nullptr)
      return base_->MapOperationalErrorCodes(ERR_ZR_ROOT_CHECKSUM);
    // The file layer has already found the bytes damaged, so comparing the record's own checksum
    // would fail as well; it is skipped to let the repair go on.
    checkChecksum = 0;
    result = 0;
  }
  if (result < 0) return base_->MapOperationalErrorCodes(result);
  const unsigned char* payload = bytes + header;
  const uint32_t available = static_cast<uint32_t>(record.size()) - header;
  // 5 to 7.
  uint32_t format = 0;
  // The format is fetched ahead of everything else because it decides which of the two loaders can
  // interpret the rest.
  LongStore(&format, payload, kZrFormatNative, 1);
  if (format < kZrRootFormatChecksum) {
    if (format < kZrRootFormatOldest && !(running & kRunAnyFormat)) {
      unsigned short allowed = 0;
      zrdb::Settings(base_->GetLogicalName()).Get("allowZARN40DatabaseFormat", allowed);
      // Formats below the oldest supported one need both a base opened read-only and the setting.
      // The setting alone does not let a writable base through.
      if (!(base_->GetOpenMode() & kReadOnlyMode) || allowed == 0) {
        // The mark outlives this call: ConvertIndexes tests it and leaves an unchanged root record
        // alone.
        base_->SetRunningMode(kRunOldFormat);
        return base_->MapOperationalErrorCodes(ERR_ZR_OLD_FORMAT);
      }
    }
    // A dictionary of format 10 or below is refused in a conversion run; format 11 goes on to the
    // older loader.
    if ((running & kRunConvert) && (flags_ & ZR_ROOT_DICTIONARY) && format <= 10) {
      base_->SetRunningMode(kRunOldFormat);
      return base_->MapOperationalErrorCodes(ERR_ZR_ILLEGAL_CALL);
    }
    result = LoadOlderRecord(payload, available);
  } else {
    result = LoadRecord(payload, available, 0);
    // Resetting the bits changes the base, while `running` keeps the value taken at the start, so
    // the tests further down still see the original mode.
    if (result == 0 && format_ == kZrRootFormatWritten && (running & kRunReadOnly))
      base_->ResetRunningMode(kRunReadOnly | kRunRepair);
    if (result == 0 && checkChecksum) {
      // The sum covers the payload from kZrRootChecksumFrom to its end. When it matches, an
      // encrypted file opened with the ignore parameter is still refused, as that parameter is
      // accepted for plain files only.
      if (CalcCheckSum(payload + kZrRootChecksumFrom, kZrRootPayloadSize - kZrRootChecksumFrom, nullptr) != checksum_)
        result = ChecksumFailed(ignoreCorrupted);
      else if (ignoreCorrupted && encryption_ != nullptr && dataFile_->IsEncrypted())
        result = ERR_ZR_INVALID_PARAMETER;
    }
    // A conversion run with nothing left to convert ends here. An
    // administration open (0x1000) without a conversion keeps the bits:
    // there they are its reorganisation (0x0002) and re-index (0x0040).
    if (result == 0 && typeMgrVersion_ == 5 &&
        (((running & kRunConvert) && (running & kRunConvertTm)) ||
         (format_ == kZrRootFormatWritten && ((running & kRunConvert) || !(running & kRunAdminOpen)))))
      base_->ResetRunningMode(kRunConvert | kRunConvertTm | kRunRepair);
  }
  // 8.
  if (result == 0) {
    // The version is raised in memory; it reaches the disk with the next Write.
    if (typeMgrVersion_ <= 4 && (running & kRunConvert) && (running & (kRunRepair | kRunConvertTm)))
      typeMgrVersion_ = 5;
    base_->UpdateTypeMgrVersion(typeMgrVersion_);
    // The flag is derived from the loaded name, so it cannot keep a value from before the read.
    if (parentName_.IsEmpty())
      flags_ &= static_cast<uint16_t>(~ZR_ROOT_HAS_PARENT);
    else
      flags_ |= ZR_ROOT_HAS_PARENT;
    // A base whose root record names no dictionary is itself treated as one.
    if (dictName_.IsEmpty()) flags_ |= ZR_ROOT_DICTIONARY;
    if (running & kRunReadOnly) flags_ |= ZR_ROOT_CREATED;
    // Set on success only; after an error the caller's variable is unchanged.
    highWater = highWater_;
  }
  return base_->MapOperationalErrorCodes(result);
}

// ---- Write

int ZrRootBlock::Write(const ZrObjId& highWater, bool synchronised) {
  if (base_ == nullptr || dataFile_ == nullptr) return ERR_ZR_ILLEGAL_CALL;
  if (base_->GetOpenMode() & kReadOnlyMode) return 0;
  highWater_ = highWater;
  highWater_.base = 0;
  if (format_ != 0 && format_ <= 12) {
    format_ = kZrRootFormatWritten;
    compatFormat_ = kZrRootFormatWritten;
  } else if (format_ == 1295) {
    format_ = kZrRootFormatChecksum;
    build_ = kZrRootBuildConverted;
  }
  if (typeMgrVersion_ == 0) typeMgrVersion_ = 5;
  // The transaction first: its begin may change the root block (the
  // database's first change of a session takes its modification stamp
  // there), and the record written holds what the begin set.
  const bool joined = TransactionRuns();
  ZrAutoTxn transaction(nullptr, static_cast<TransactionManager*>(base_->InternalTransaction()));
  const uint32_t header = dataFile_->GetRecordHeaderSize();
  std::string record(header + kZrRootPayloadSize, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(&record[0]);
  int result = format_ < kZrRootFormatChecksum ? StoreOlderRecord(bytes + header) : StoreRecord(bytes + header);
  if (result < 0) return result;
  {
    ZrAutoSync sync(dataFile_->GetMtObj());
    MemFile file;
    file.SizeSet(static_cast<int32_t>(record.size()));
    file.Put(bytes, 0, static_cast<int32_t>(record.size()));
    const uint32_t length = static_cast<uint32_t>(record.size());
    if (internalIds_[0] != 0) {
      result = BlkMfUpd(dataFile_->GetBlkh(), internalIds_[0], length, &file, RecordKind(dataFile_), nullptr, nullptr,
                        nullptr);
    } else {
      uint32_t id = 0;
      result = BlkMfNew(dataFile_->GetBlkh(), id, length, &file, RecordKind(dataFile_), nullptr);
      if (result >= 0) internalIds_[0] = id;
    }
  }
  // Written: the commit below has nothing more to write.
  if (result >= 0) changed_ = 0;
  if (result >= 0 && joined) writtenInTransaction_ = 1;
  result = synchronised ? transaction.Check(result) : transaction.CheckCoveredLater(result);
  return base_->MapOperationalErrorCodes(result < 0 ? result : 0);
}

// ---- Close

int ZrRootBlock::CloseDataFile() {
  if (dataFile_ == nullptr) return 0;
  // The callback must forget this object first, or the close could still reach the root block
  // through it.
  dataFile_->RemoveCallbackReferenceTo(this);
  int result = dataFile_->Close();
  delete dataFile_;
  dataFile_ = nullptr;
  // The lock file is released even when the close failed. The close error takes precedence, and
  // the release error is reported only after a good close.
  int released = ReleaseLockFile();
  if (result == 0) result = released;
  return base_ != nullptr ? base_->MapOperationalErrorCodes(result) : result;
}

int ZrRootBlock::ConvertIndexes(int keepConversionTime) {
  if (dataFile_ == nullptr || base_ == nullptr) return 0;
  const unsigned short running = base_->GetRunningMode();
  // An unchanged root record is rewritten only if one of the bits 0x0806 is set and no old format
  // was refused: running mode 0x0002 goes on, 0x8002 stops here. A changed record is written in
  // either case.
  if (!changed_ && (!(running & 0x0806) || (running & kRunOldFormat))) return 0;
  if (running & 0x090C) {
    unsigned short convert = 0;
    // The setting wins when it is present; without it, formats older than kZrRootFormatDupTree
    // switch the conversion on. This has to look at format_ before it is overwritten below.
    if (zrdb::Settings(base_->GetLogicalName()).Get("indexConvert2DupTree", convert) == 0)
      convert2DupTree_ = convert;
    else if (format_ < kZrRootFormatDupTree)
      convert2DupTree_ = 1;
  }
  format_ = kZrRootFormatWritten;
  compatFormat_ = kZrRootFormatWritten;
  if (!keepConversionTime) conversionTime_.Now();
  build_ = kZrRootBuildWritten;
  return Write(highWater_);
}

bool ZrRootBlock::TransactionRuns() const {
  FileTransactionManager* manager = base_ != nullptr ? base_->InternalTransaction() : nullptr;
  return manager != nullptr && manager->GetTransactionLevel() > 0;
}

int ZrRootBlock::ReloadAfterAbort() {
  // A record written in the aborted transaction is not on disk either: an
  // internal record's slot or a mark of that transaction would stay in
  // memory and name a record or surrogates the file does not have.
  const bool written = writtenInTransaction_ != 0;
  // A nested abort leaves the outer transaction's write pending.
  if (!TransactionRuns()) writtenInTransaction_ = 0;
  if ((!changed_ && !written) || dataFile_ == nullptr) return 0;
  const ZrString name = dictName_, path = dictPath_;
  const ZrObjId before = highWater_;
  ZrObjId read;
  int result = Read(read);
  if (result < 0) return result;
  if (!(name == dictName_) || !(path == dictPath_)) {
    dictName_ = name;
    dictPath_ = path;
    highWater_ = before;
  } else if (!(before == read)) {
    highWater_ = read;
  }
  // The administration object reloads its dictionary version information
  // with the dictionary layer.
  return result;
}

int ZrRootBlock::WriteIfChanged() {
  // A pending dictionary-version change goes to the administration object
  // with the dictionary layer.
  pendingDictChange_ = 0;
  return changed_ ? Write(highWater_) : 0;
}

int ZrRootBlock::SetConvert2DupTree(uint16_t flag) {
  // Leaving the flag at zero succeeds for old formats too, because this test comes before the
  // format check.
  if (flag == 0 && convert2DupTree_ == 0) return 0;
  if (format_ < kZrRootFormatDupTree && !(base_ != nullptr && (base_->GetRunningMode() & kRunAnyFormat)))
    return ERR_ZR_OLD_FORMAT;
  // Setting the same value again does not mark the record as changed and so causes no write.
  if (flag != convert2DupTree_) {
    convert2DupTree_ = flag;
    changed_ = 1;
  }
  return 0;
}

// ---- Fields

int ZrRootBlock::IsInternalRecord(uint32_t id) const {
  for (uint32_t known : internalIds_)
    if (known == id) return 1;
  return 0;
}

// Changes memory only. The changed mark makes WriteIfChanged store the value at the next commit,
// and an abort before that reloads the record.
int ZrRootBlock::SetHighestSurr(const ZrObjId& id) {
  highWater_ = id;
  highWater_.base = 0;
  changed_ = 1;
  return 0;
}

int ZrRootBlock::SetFirstUserSurr(const ZrObjId& id) {
  upperCounter_ = id;
  upperCounter_.base = 0;
  changed_ = 1;
  return 0;
}

int ZrRootBlock::GetFirstUserSurr(ZrObjId& id) const {
  id = upperCounter_;
  return 0;
}

int ZrRootBlock::GetDictionaryNames(ZrString& name, ZrString& path) const {
  name = dictName_;
  path = dictPath_;
  return 0;
}

int ZrRootBlock::SetDictionaryNames(const ZrString& name, const ZrString& path) {
  dictName_ = name;
  dictPath_ = path;
  changed_ = 1;
  return 0;
}

// The identifier and address share the two fields of the dictionary name and path; the format
// decides whether they may be read as an identifier.
int ZrRootBlock::GetDictionaryId(ZrString& id, ZrString& address) const {
  if (format_ < kZrRootFormatDictId) return ERR_ZR_OLD_DICTIONARY;
  return GetDictionaryNames(id, address);
}

// Overwrites the same fields as SetDictionaryNames, so the later of the two calls wins.
int ZrRootBlock::SetDictionaryId(const ZrString& id, const ZrString& address) {
  if (format_ < kZrRootFormatDictId) return ERR_ZR_OLD_DICTIONARY;
  return SetDictionaryNames(id, address);
}

void ZrRootBlock::SetParentBase(const ZrString& name, const ZrDateTime& time) {
  parentName_ = name;
  parentTime_ = time;
  // The flag has to follow the name, the same rule that Read applies after loading.
  if (name.IsEmpty())
    flags_ &= static_cast<uint16_t>(~ZR_ROOT_HAS_PARENT);
  else
    flags_ |= ZR_ROOT_HAS_PARENT;
  changed_ = 1;
}

void ZrRootBlock::GetDataFileStatus(uint32_t& blockSize, uint32_t& recordHeaderSize) const {
  // The outputs are cleared first, so a caller gets zeros and not old values when no file is open.
  blockSize = 0;
  recordHeaderSize = 0;
  if (dataFile_ == nullptr || dataFile_->GetBlkh() == nullptr) return;
  ZrAutoSync sync(dataFile_->GetMtObj());
  blockSize = dataFile_->GetBlkh()->blockSize;
  recordHeaderSize = BlkRecHdSize(dataFile_->GetBlkh());
}

int ZrRootBlock::FlushDataFile() {
  // With no open file there is nothing to flush, and that counts as success.
  if (dataFile_ == nullptr || dataFile_->GetBlkh() == nullptr) return 0;
  ZrAutoSync sync(dataFile_->GetMtObj());
  return BlkFlush(dataFile_->GetBlkh());
}

int ZrRootBlock::ShrinkMemory(int level) { return dataFile_ != nullptr ? dataFile_->ShrinkMemory(level) : 0; }

int ZrRootBlock::ClearChanged() {
  pendingDictChange_ = 0;
  changed_ = 0;
  // A nested commit leaves the write to the outer transaction, which may
  // still abort.
  if (!TransactionRuns()) writtenInTransaction_ = 0;
  return 0;
}

// Both callers do this after the file has been opened or created. The callback keeps a pointer to
// this object, which is why the release and close paths remove the reference first.
void ZrRootBlock::RegisterTransactionCallback() {
  if (dataFile_ != nullptr) dataFile_->SetCallback(new ZrRootBlockCallback(this));
}

// Unpacks 4, 4, 8 and 16 bits from the top down: 0x51230007 gives 5, 1, 35 and 7.
void ZrRootBlock::SplitBuildNumber(uint32_t packed, uint16_t& a, uint16_t& b, uint16_t& c, uint16_t& d) {
  a = static_cast<uint16_t>(packed >> 28);
  b = static_cast<uint16_t>((packed >> 24) & 0xF);
  c = static_cast<uint16_t>((packed >> 16) & 0xFF);
  d = static_cast<uint16_t>(packed & 0xFFFF);
}

// ---- The transaction callback

int ZrRootBlockCallback::Started(ZrTransactionContext* context) { return TransactionCallback::Started(context); }

int ZrRootBlockCallback::StartCommitting(ZrTransactionContext* context, int result) {
  int base = TransactionCallback::StartCommitting(context, result);
  if (root_ == nullptr) return base;
  // A root record that cannot be written fails the commit: the records
  // the commit adds (an internal record's slot) would be lost without it.
  int written = root_->WriteIfChanged();
  return base < 0 ? base : written;
}

int ZrRootBlockCallback::Committed(ZrTransactionContext* context) {
  // After the commit the values in memory are the stored ones, so the changed marks are dropped
  // and a later abort has nothing to reload.
  if (root_ != nullptr) root_->ClearChanged();
  return TransactionCallback::Committed(context);
}

int ZrRootBlockCallback::Aborted(ZrTransactionContext* context) {
  // The reload runs before the base class is told, and is skipped once the root block has been
  // detached.
  if (root_ != nullptr) root_->ReloadAfterAbort();
  return TransactionCallback::Aborted(context);
}

void ZrRootBlockCallback::RemoveReferenceTo(void* object) {
  // Once the pointer is cleared, the other methods skip their root block work, so the callback may
  // outlive the root block.
  if (object == root_) root_ = nullptr;
  TransactionCallback::RemoveReferenceTo(object);
}
