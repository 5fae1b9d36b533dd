// Opening, closing and creating a local database: the encryption of its
// files, the replicator switch's open of the data file, root block and lock
// file, the administration state taken from the root block, the index-tree
// conversion setting, the dictionary and its version check, the scheduler,
// the second data file of a reorganisation, and a close that undoes all of
// it step by step, keeping the first failure. Also the buckets opened and
// updated per persistent class and the bucket of an index file's class.
//
// A failed open marks the base with running-mode bit 0x8000 and closes
// what was opened, except after -2701: a lock file of another process stays
// exactly as it is. A base so marked (or opened read-only) is closed
// without a consistency point of its file transactions.
#include <cstdlib>
#include <new>

#include "adam.h"
#include "bks.h"
#include "ftrans.h"
#include "zradminl.h"
#include "zrassert.h"
#include "zrbase.h"
#include "zrbaseimpl.h"
#include "zrbaseloc.h"
#include "zrbuckl.h"
#include "zrclassdict.h"
#include "zrdbidxlist.h"
#include "zrdbsettings.h"
#include "zridxcodes.h"
#include "zridxdesc.h"
#include "zrencdesc.h"
#include "zrmetatype.h"
#include "zrmgr.h"
#include "zrobjmgr.h"
#include "zrparset.h"
#include "zrrbaccess.h"
#include "zrrepswitch.h"
#include "zrrootblk.h"
#include "zrsched.h"
#include "zrsessioncodes.h"
#include "zrstoragecodes.h"

namespace {

// Running-mode bits that decide here.
const unsigned short kRunRootCreated = 0x0004;
const unsigned short kRunReorganise = 0x0002;
const unsigned short kRunReorganiseFull = 0x0200;
const unsigned short kRunInPlace = 0x0040;
const int kExtentExists = -2036;
const unsigned short kRunReplicaRuntime = 0x0800;
const unsigned short kRunFailed = 0x8000;
const unsigned short kOpenReadOnly = 0x0001;

const int kReindexNotAllowed = -2603;
const int kNoPersistentClass = -2003;
const int kEntryExists = -2052;
const int kNotAllowedNow = -2040;

// The scheduler of an open database, kept as its transaction-bound object.
class SchedulerHolder : public ZrTransactionBound {
 public:
  void Release() override { scheduler_.Stop(); }
  ZrScheduler* Get() { return &scheduler_; }

 private:
  ZrScheduler scheduler_;
};

}  // namespace

ZrScheduler* ZrLocalAdmin::GetScheduler() {
  auto* holder = dynamic_cast<SchedulerHolder*>(transactionBound_);
  return holder != nullptr ? holder->Get() : nullptr;
}

namespace {

// A non-zero value of an open parameter.
bool ParameterSet(const ZrParameterSet* parameters, const char* name) {
  if (parameters == nullptr) return false;
  int32_t value = 0;
  return const_cast<ZrParameterSet*>(parameters)->Find(ZrString(name), value) == 0 && value != 0;
}

// One encryption from a description: made by the module, keyed.
int MakeEncryption(const ZrEncryptionDesc& description, ZrEncryption*& encryption) {
  int err = 0;
  encryption = ZrEncryptionFactory::CreateEncryption(description.GetModule(), description.GetType(),
                                                     description.GetParameterSet(), err);
  if (encryption == nullptr) return err < 0 ? err : ERR_ZR_OUT_OF_MEMORY;
  ZrEncryptionKey key(description.GetKey());
  int result = encryption->SetKey(&key);
  if (result < 0) {
    encryption->Release(nullptr);
    encryption = nullptr;
  }
  return result < 0 ? result : 0;
}

}  // namespace

// ---- Encryption of the database files

int ZrLocalAdmin::CreateEncryption() {
  ZrBaseImpl* impl = base_ != nullptr ? base_->GetBaseImpl() : nullptr;
  ZrEncryptionDesc* first = impl != nullptr ? impl->GetEncryptionDesc() : nullptr;
  ZrEncryptionDesc* second = impl != nullptr ? impl->GetRecodingDesc() : nullptr;
  if (first == nullptr && second == nullptr) return 0;
  // A plain database being encrypted reads without a cipher.
  ZrEncryption* made = nullptr;
  int result = first != nullptr ? MakeEncryption(*first, made) : 0;
  if (result < 0) return result;
  if (second == nullptr) {
    encryption_ = made;
    return 0;
  }
  // Re-encoding: the old cipher reads, the new one writes; on failure the
  // first is kept (and released with the failed open).
  ZrEncryption* recoding = nullptr;
  result = MakeEncryption(*second, recoding);
  if (result < 0) {
    encryption_ = made;
    return result;
  }
  encryption_ = new (std::nothrow) ZrEncryptionPair(made, recoding);
  if (encryption_ == nullptr) {
    if (made != nullptr) made->Release(nullptr);
    recoding->Release(nullptr);
    return ERR_ZR_OUT_OF_MEMORY;
  }
  return 0;
}

void ZrLocalAdmin::ReleaseEncryption() {
  if (encryption_ == nullptr) return;
  encryption_->Release(nullptr);
  encryption_ = nullptr;
}

ZrRootBlock* ZrLocalAdmin::GetRootBlock() const {
  auto* access = switch_ != nullptr ? static_cast<ZrRootBlockAccess*>(switch_->GetRootBlock()) : nullptr;
  return access != nullptr ? access->GetRootBlock() : nullptr;
}

// ---- Init

int ZrLocalAdmin::Init() {
  ZrRootBlock* root = GetRootBlock();
  if (root == nullptr) return 0;
  flags_ = root->GetFlags();
  uint32_t blockSize = 0;
  uint32_t headerSize = 0;
  root->GetDataFileStatus(blockSize, headerSize);
  clusterSize_ = blockSize;
  localDiskParms_ = static_cast<uint16_t>(headerSize);
  diskParms_ = localDiskParms_;
  // The buffers of a transaction keep room for the data file's record
  // head in front of the record image: the record store writes it there.
  if (mgr_ != nullptr) mgr_->Init(clusterSize_, static_cast<unsigned short>(headerSize));
  remainingSurrs_ = 0;
  fileFormat_ = root->GetFormat();
  fileFormat2_ = root->GetCompatFormat();
  return 0;
}

// ---- Open

int ZrLocalAdmin::Open(ZrClassDict* dictionary, unsigned short create, const ZrBaseLocation& location) {
  if (base_ == nullptr) return ERR_ZR_INVALID_PARAMETER;
  const bool isDictionary = base_->IsDictionary() != 0;
  int result = OpenSteps(dictionary, create, location, isDictionary);
  if (result >= 0) {
    state_ = 2;
    // The objects of an application database reach its registry.
    if (!isDictionary && mgr_ != nullptr) mgr_->JoinDoor();
    return result;
  }
  // Failure: nothing stays open, except a lock file that is not ours.
  state_ = 0;
  base_->SetRunningMode(kRunFailed);
  if ((base_->GetRunningMode() & kRunRootCreated) != 0) {
    ZrSwitchRootBlock* root = switch_->GetRootBlock();
    if (root != nullptr) {
      ZrRootBlock* storage = GetRootBlock();
      if (storage != nullptr) storage->ReleaseDataFile();
      switch_->SetRootBlock(nullptr);
      delete root;
    }
  }
  if (result != ERR_ZR_LOCK_FILE_EXISTS) Close();
  ReleaseEncryption();
  return result;
}

int ZrLocalAdmin::OpenSteps(ZrClassDict* dictionary, unsigned short create, const ZrBaseLocation& location,
                            bool isDictionary) {
  // 1. The encryption of the files.
  int result = 0;
  if (!isDictionary) {
    result = CreateEncryption();
    if (result < 0) return result;
  }
  // 2. Data file, root block and lock file; the agents of a replicated
  // database resume with it unless "PreventReplication" keeps them off
  // (step 7).
  ZrBaseImpl* impl = base_->GetBaseImpl();
  const ZrParameterSet* parameters = impl != nullptr ? impl->GetOpenParams() : nullptr;
  const bool checkReplication = !ParameterSet(parameters, "PreventReplication");
  switch_->SetResumeAgents(checkReplication);
  result = switch_->Open(dictionary, create, location, encryption_);
  switch_->SetResumeAgents(true);
  if (result < 0) return result;
  int warning = result;
  // The object manager hears of the data file's storage transactions:
  // descriptors loaded in one that aborts are marked (0x80).
  if (ADAM* file = switch_->GetDataFile()) {
    if (objMgr_ != nullptr) {
      result = file->SetCallback(objMgr_->MakeTransactionCallback(nullptr));
      if (result < 0) return result;
    }
  }
  // 3.
  result = Init();
  if (result < 0) return result;
  // The index file joins the database's files from the open on: the open
  // raises the modification stamp of the attached files, and an index
  // file attached only when a class first uses it would miss the raises of
  // every session that used none and be refused from then on (-2614). One
  // that cannot join now is opened on first use, with that answer.
  if (create == 0 && (base_->GetRunningMode() & (kRunReorganise | kRunReorganiseFull)) == 0) {
    ZrIndexService* service = nullptr;
    OpenIndexService(ZrString(ZR_DEFAULT_INDEX_SERVICE), service);
  }
  // 4. The index-tree conversion.
  const zrdb::Settings settings(base_->GetLogicalName());
  if (!isDictionary && (create != 0 || (base_->GetRunningMode() & kRunReorganise) != 0)) {
    unsigned short convert = 1;
    const bool found = settings.Get("indexConvert2DupTree", convert) == 0;
    if (create != 0 || found) {
      ZrRootBlock* root = GetRootBlock();
      result = root != nullptr ? root->SetConvert2DupTree(convert) : ERR_ZR_NOT_OPEN;
      if (result < 0) return result;
    }
  }
  // 5. The dictionary.
  const unsigned short running = base_->GetRunningMode();
  unsigned short save = 0;
  if (!isDictionary && (running & kRunReorganise) != 0) CheckIndexServiceAvailability(0, save);
  result = OpenDictionary(dictionary);
  if (result < 0) return result;
  if (result > 0 && warning == 0) warning = result;
  // 6. Options.
  bool scheduler = !ParameterSet(parameters, "PreventScheduler");
  int32_t disable = 0;
  if (settings.Get("disableSchedulerThread", disable) == 0 && disable != 0) scheduler = false;
  // 7. The replica-state check ran with the switch's opening (step 2).
  // 8. The scheduler and the availability of the index services.
  if (!isDictionary && scheduler) {
    if (transactionBound_ == nullptr) transactionBound_ = new SchedulerHolder;
    save = 0;
    result = CheckIndexServiceAvailability(1, save);
    if ((running & kRunReorganise) != 0) {
      save = 0;
    } else if (result < 0) {
      return result;
    }
  }
  // 9. Reorganisation.
  if ((running & kRunReorganise) != 0) {
    if ((running & kRunInPlace) != 0) {
      if ((flags_ & ZR_ADMIN_NO_REINDEX) != 0) return kReindexNotAllowed;
      result = switch_->WriteRootBlock();
      if (result < 0) return result;
    } else {
      result = OpenSecondRootBlock(location);
      if (result < 0) return result;
    }
  }
  // 10. Whether the index description list may be saved.
  if (save != 0 && !isDictionary) {
    result = ZrDBIdxDescList::CheckSaveable(this);
    if (result == ERR_ZR_OLDER_DATABASE) result = 0;
    if (result < 0) return result;
  }
  return warning;
}

int ZrLocalAdmin::OpenSecondRootBlock(const ZrBaseLocation& location) {
  auto* second = new (std::nothrow) ZrRootBlock(base_);
  if (second == nullptr) return ERR_ZR_OUT_OF_MEMORY;
  ZrAdmin* dictAdmin = dict_ != nullptr ? dict_->GetAdmin() : nullptr;
  uint32_t format = 0;
  uint32_t compat = 0;
  if (dictAdmin != nullptr) dictAdmin->GetFileFormat(format, compat);
  int typeMgrVersion = dictAdmin != nullptr ? dictAdmin->GetTypeMgrVersion() : 5;
  if (typeMgrVersion < 0) typeMgrVersion = 5;
  ZrBaseLocation reorganisation = location;
  reorganisation.SetFlags(ZrBaseLocation::kReorganisation);
  // A new file left by a run whose process ended before the exchange began
  // belongs to no database (an exchange that had begun was finished by the
  // open): the maintenance open holds the database alone, so it goes.
  ZrBaseLocation probe = reorganisation;
  ZrString leftover;
  if (probe.Resolve(leftover, base_->GetPhysicalName()) == 0 && leftover.StrGet() != nullptr &&
      bksaccess(leftover.StrGet(), 0) == 0)
    bksdelet(leftover.StrGet());
  int result = second->Create(format, static_cast<uint16_t>(typeMgrVersion), reorganisation, GetRootBlock(),
                              encryption_);
  if (result < 0) {
    delete second;
    return result;
  }
  second->RegisterTransactionCallback();
  if (second->GetDataFile() != nullptr) second->GetDataFile()->SetIOCallback(router_);
  secondRootBlock_ = new ZrRootBlockAccess(second, nullptr, encryption_, format);
  result = switch_->WriteRootBlock();
  return result == kNotAllowedNow ? 0 : result;
}

// ---- Close

int ZrLocalAdmin::Close() {
  if (base_ == nullptr) return ERR_ZR_INVALID_PARAMETER;
  if (mgr_ != nullptr) mgr_->LeaveDoor();
  const unsigned short running = base_->GetRunningMode();
  const bool failed = (running & kRunFailed) != 0;
  const bool readOnly = (base_->GetOpenMode() & kOpenReadOnly) != 0;
  int result = 0;
  auto keep = [&result](int code) {
    if (code < 0 && result >= 0) result = code;
  };
  // 1. The replication runtime record at its highest level.
  if ((running & kRunReplicaRuntime) != 0 && !failed) {
    if (switch_->GetRBRuntime() == nullptr) keep(switch_->LoadRuntime());
    keep(switch_->CloseRuntime());
  } else if (!failed && !readOnly && switch_->IsReplicating() != 0) {
    // The position of an abort since the last commit, which the agents'
    // replicas hold and the next opening starts its agents from.
    keep(switch_->WriteRuntime());
  }
  // 2. The runtime record also into the second data file, with the count
  // of the root class's extent that the run built over the objects it
  // copied (the commits of the run count none).
  ZrRBRuntime* runtime = switch_->GetRBRuntime();
  if (secondRootBlock_ != nullptr && runtime != nullptr && runtime->GetLevel() > 1) {
    ZrSwitchRootBlock* own = switch_->GetRootBlock();
    switch_->SetRootBlock(secondRootBlock_);
    uint32_t objects = 0;
    if (CountObjects(nullptr, objects) == 0) runtime->SetCommitStamp(objects);
    keep(switch_->CloseRuntime());
    switch_->SetRootBlock(own);
  }
  // 3. The unused surrogates of the current block.
  if (result >= 0 && remainingSurrs_ > 0) keep(Deinit(nextSurr_, remainingSurrs_));
  // 9. The consistency point, unless nothing may be written, taken while
  // the files are still attached: the buckets close the index files and
  // the switch the data file, each leaving the file transaction manager,
  // and a consistency point after that would reach no file and leave the
  // session's committed work in the recovery file (a read-only open then
  // answers that the database needs recovery).
  FileTransactionManager* manager = base_->InternalTransaction();
  auto consistencyPoint = [&]() {
    if (manager != nullptr && !readOnly && !failed) keep(manager->ConsistencyPoint());
  };
  if (!readOnly && !failed) keep(switch_->WriteStampOfOpening());
  consistencyPoint();
  // 4. and 5. Buckets and index services.
  if (mgr_ != nullptr) keep(mgr_->CloseBuckets());
  keep(CloseIndexServices());
  // 6. The root record.
  int converted = switch_->ConvertIndexes();
  if (converted == kNotAllowedNow && (running & kRunReorganise) != 0 && (running & kRunInPlace) == 0) converted = 0;
  keep(converted);
  // 7. The second data file of a reorganisation.
  if (secondRootBlock_ != nullptr) {
    int begun = manager != nullptr ? manager->Begin(nullptr, 1, 0) : 0;
    keep(begun);
    keep(secondRootBlock_->ConvertIndexes(switch_, 0));
    keep(secondRootBlock_->CloseDataFile());
    delete secondRootBlock_;
    secondRootBlock_ = nullptr;
    if (manager != nullptr && begun >= 0) {
      if (result < 0 || readOnly || failed) {
        manager->Abort(nullptr, 1, 0);
      } else {
        int committed = manager->Commit(nullptr, 1, 0);
        keep(committed > 0 ? 0 : committed);
      }
    }
  }
  // What the steps since the first point wrote (the records of the
  // buckets' closes, the root record with a change still pending) goes to
  // the data file too, while it is attached: the recovery file is left
  // with nothing to replay, so the database opens read-only.
  consistencyPoint();
  // 8. Agents, data file and root block.
  keep(switch_->ReleaseAgents());
  // 10. The dictionary.
  keep(CloseDictionary());
  // 11. The event log goes back to the root's log-file manager; a failure
  // there is the close's answer, also after an earlier one.
  const int logged = CloseFileLog();
  if (logged < 0) result = logged;
  // 12.
  ReleaseEncryption();
  delete transactionBound_;
  transactionBound_ = nullptr;
  state_ = 0;
  return result;
}

// ---- Creation of a database for a dictionary

int ZrLocalAdmin::CreateDatabase(const ZrString& name, const ZrString& server, const ZrString& path,
                                 const ZrParameterSet* parameters) {
  if (base_ == nullptr || !base_->IsDictionary()) ZARN_assert("base->IsDictionary()", "src\\zradmopen", 0);
  ZrClassDict* dictionary = base_ != nullptr ? base_->cast2ZrClassDict() : nullptr;
  if (dictionary == nullptr) return ERR_ZR_INVALID_PARAMETER;
  return dictionary->CreateDatabase(name, server, path, 0, parameters);
}

// ---- Buckets

namespace {

// Enters a new bucket in the registry; a failure deletes it, and a class
// already registered (-2052) counts as success.
int RegisterNewBucket(ZrMgr* registry, ZrMetaPersClass* persClass, ZrLocalBucket* bucket, int result) {
  if (result == 0) {
    if (registry == nullptr) {
      result = ERR_ZR_NOT_IMPLEMENTED;
    } else {
      ZrClassId id = persClass->GetDatabaseClassId();
      result = registry->RegisterBucket(id, bucket);
      if (result == kEntryExists) {
        delete bucket;
        return 0;
      }
    }
  }
  if (result != 0) delete bucket;
  return result;
}

}  // namespace

int ZrLocalAdmin::OpenBucket(ZrMetaPersClass* persClass, unsigned short create) {
  if (persClass == nullptr) return -2092;
  auto* bucket = new ZrLocalBucket(persClass, base_);
  int result = 0;
  if (create != 0) {
    result = bucket->CreateExtentIndex();
    // A reorganisation keeps the database's index file: the extent that
    // is already there (-2036, a tree of that name exists) is opened.
    if (result == kExtentExists && base_ != nullptr && (base_->GetRunningMode() & kRunReorganise) != 0)
      result = bucket->OpenExtentIndex();
  } else if (base_ != nullptr && (base_->GetRunningMode() & (kRunReorganise | kRunReorganiseFull)) != 0) {
    result = bucket->OpenExtentIndex();
    // The new file of a reorganisation has no extent yet: the index
    // service answers -5103 for it.
    if (result == -2020 || result == -5103) result = bucket->CreateExtentIndex();
  }
  return RegisterNewBucket(mgr_, persClass, bucket, result);
}

int ZrLocalAdmin::UpdateBucket(ZrMetaPersClass* persClass) {
  if (base_ != nullptr && base_->IsDictionary()) ZARN_assert("!pbase->IsDictionary()", "src\\zradmopen", 0);
  if (persClass == nullptr) return -2092;
  auto* bucket = new ZrLocalBucket(persClass, base_);
  int result = 0;
  if ((persClass->GetClassAttributes() & 0x4) == 0 || persClass->GetNumIdxDescs() != 0) {
    result = bucket->OpenIndexFile(0);
    if (result == -2039 || result == -2031 || result == -2020) result = bucket->OpenIndexFile(1);
  }
  return RegisterNewBucket(mgr_, persClass, bucket, result);
}

int ZrLocalAdmin::DemandBucket(const ZrString& fileName, unsigned long& fileId) {
  ZrBucket* bucket = nullptr;
  return DemandBucket(fileName, fileId, bucket);
}

int ZrLocalAdmin::DemandBucket(const ZrString& fileName, unsigned long& fileId, ZrBucket*& bucket) {
  fileId = 0;
  bucket = nullptr;
  const char* text = fileName.StrGet() != nullptr ? fileName.StrGet() : "";
  if (*text == '_') ++text;
  // The decimal class number up to the first ".".
  unsigned long number = 0;
  bool digits = false;
  for (; *text >= '0' && *text <= '9'; ++text) {
    number = number * 10 + static_cast<unsigned long>(*text - '0');
    if (number > 0xFFFF) return kNoPersistentClass;
    digits = true;
  }
  if (!digits || (*text != '.' && *text != 0)) return kNoPersistentClass;
  if (dict_ == nullptr) return kNoPersistentClass;
  ZrMetaType* desc = nullptr;
  ZrMetaPersClass* persClass = nullptr;
  if (dict_->GetDesc(desc, number) == 0 && desc != nullptr) persClass = desc->Cast2ZrMetaPersClass();
  if (persClass == nullptr) return kNoPersistentClass;
  if (mgr_ == nullptr) return ERR_ZR_NOT_OPEN;
  ZrClassId id = persClass->GetDatabaseClassId();
  // The bucket keeps no index file identifier of its own yet: 0 stays.
  int result = mgr_->GetBucket(id, bucket, 1);
  if (result < 0) bucket = nullptr;
  return result < 0 ? result : 0;
}
