// A local database for the tests of the administration object: a
// connected local base whose file transaction manager is made as the
// session's open makes it (recovery file named for a database or a
// dictionary, recovery mode from the running mode, no old recovery file),
// its administration object, and a dictionary base over a dictionary
// database of its own that databases can be opened with.
#ifndef LOCALDB_H
#define LOCALDB_H

#include <memory>
#include <string>

#include "dbfixture.h"
#include "ftrans.h"
#include "zradminl.h"
#include "zrbaseloc.h"
#include "zrclassdict.h"
#include "zridxdesc.h"
#include "zrindexmp.h"
#include "zrmember.h"
#include "zrmetatype.h"
#include "zrrbaccess.h"
#include "zrrepswitch.h"
#include "zrrootblk.h"

// The recovery mode of a local open for a running mode.
inline int RecoveryModeFor(unsigned short running, bool ignoreCorrupted) {
  int mode = 0;
  if ((running & 0x1) != 0) {
    if (((running & 0x2) == 0 || (running & 0x100) != 0) && running != 2315) mode = 16;
    else if ((running & 0x40) != 0) mode = 176;
    else if (ignoreCorrupted) mode = 304;
    else mode = 48;
  }
  if (running == 0x5000) mode = 64;
  return mode;
}

// Names the recovery file of a database (or a dictionary) in `directory`
// and sets the recovery mode; 0 or the manager's error.
inline int PrepareFileTransactions(ZrBase* base, const std::string& directory, bool dictionary) {
  FileTransactionManager* manager = base->InternalTransaction();
  // The index file beside the data file is the companion a replay opens.
  const std::string index = directory + "/" + (dictionary ? ZR_DICT_INDEX_FILE : ZR_INDEX_FILE);
  int result = manager->RecoveryFileNameEx(directory.c_str(), dictionary ? 0 : 1, 0, index.c_str());
  if (result < 0) return result;
  manager->SetRecoveryMode(RecoveryModeFor(base->GetRunningMode(), false));
  return manager->VerifyNoOldRecoveryFile();
}

// A dictionary session over the dictionary database in a directory.
using DictionaryBase = LocalBaseOf<ZrClassDict>;

// A database (or dictionary) session with its administration object.
// `spareBuffers` is the spare-buffer count of the transactions' buffer
// collections (a base's own open gives its bufferCacheCount, 2 unless
// configured; the tests' sessions keep none).
template <typename Base>
class Session {
 public:
  Session(const std::string& directory, const std::string& logical, unsigned short openMode,
          unsigned short spareBuffers = 0)
      : directory_(directory), base_(new Base(directory, logical, openMode)), spareBuffers_(spareBuffers) {}
  ~Session() { Drop(); }

  // Opens or creates the files: the administration object's result. A
  // dictionary is opened with itself, as the dictionary's own open does.
  int Open(ZrClassDict* dictionary, unsigned short create) {
    bool isDictionary = base_->IsDictionary() != 0;
    if (isDictionary && dictionary == nullptr) dictionary = base_->cast2ZrClassDict();
    int prepared = PrepareFileTransactions(base_.get(), directory_, isDictionary);
    if (prepared < 0) return prepared;
    admin_.reset(new ZrLocalAdmin(base_.get(), spareBuffers_));
    base_->Attach(admin_.get());
    ZrBaseLocation location(base_.get());
    // The session is open (state 2) while its administration object opens.
    base_->SetState(ZrBaseOpened);
    int result = admin_->Open(dictionary, create, location);
    if (result < 0) base_->SetState(ZrBaseConnected);
    return result;
  }
  // Recovery on for the open data file.
  int EnableRecovery() {
    return base_->InternalTransaction()->EnableRecovery(64, 1024, directory_.c_str(), 0, 0, 0);
  }
  int Close() {
    int result = admin_ != nullptr ? admin_->Close() : 0;
    base_->SetState(ZrBaseConnected);
    return result;
  }
  // The administration object goes (the files must be closed).
  void Drop() {
    if (base_ != nullptr) base_->Attach(nullptr);
    admin_.reset();
  }

  Base* GetBase() const { return base_.get(); }
  ZrLocalAdmin* Admin() const { return admin_.get(); }
  ZrReplicatorSwitch* Switch() const { return admin_->GetReplicatorSwitch(); }
  ZrRootBlock* Root() const { return admin_->GetRootBlock(); }

 private:
  std::string directory_;
  std::unique_ptr<Base> base_;
  std::unique_ptr<ZrLocalAdmin> admin_;
  unsigned short spareBuffers_;
};

using DatabaseBase = LocalBase;
using DatabaseSession = Session<DatabaseBase>;
using DictionarySession = Session<DictionaryBase>;

// Gives class `desc` of dictionary `dict` the index `indexName` over its
// member `member` with logical number `number`: the index description the
// dictionary lists and the member path the bucket keeps the index by
// (owned by the class's list; `entry`, the path's index entry, by the
// caller). Null when the path cannot be linked to the member.
inline ZrIndexTypeMP* AddMemberIndex(ZrMetaPersClass* desc, ZrClassDict* dict, ZrMember* member,
                                     const char* indexName, int16_t number,
                                     std::unique_ptr<ZrIdxMemberEntry>& entry) {
  auto* key = new ZrIdxMemberEntry(dict, nullptr, ZrNoSurrTuple);
  key->SetMemberName(member->GetName());
  auto* definition = new ZrIdxDesc(dict, nullptr, ZrNoSurrTuple);
  definition->SetClassName(desc->GetName());
  definition->SetIndexName(ZrString(indexName));
  definition->AppendIdxEntry(key);
  auto* index = new ZrIndexDesc(dict, nullptr, ZrNoSurrTuple);
  index->SetIndexName(ZrString(indexName));
  index->SetDesc(definition);
  desc->AppendIdxDesc(index);
  entry.reset(new ZrIdxMemberEntry(dict, nullptr, ZrNoSurrTuple));
  entry->SetIndexName(ZrString(indexName));
  auto* path = new ZrIndexTypeMP(desc, nullptr, 0);
  path->SetIdxEntry(entry.get());
  path->SetLogicalIndexNumber(number);
  if (path->Link(desc, member) != 0 || path->SetKeyLength(0) != 0) {
    delete path;
    return nullptr;
  }
  desc->InsertIndexMP(path);
  return path;
}

#endif
