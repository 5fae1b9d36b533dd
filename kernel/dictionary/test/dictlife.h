// A life-cycle fixture for dictionaries: an administration object that keeps
// internal records, versions and surrogates in memory across a close (a
// "disk" per database name), a door of the layers under the dictionary that
// opens and closes over it and scripts transaction resources, a dictionary
// with an extent of stored descriptions, and a process root for the scope.
#ifndef DICTLIFE_H
#define DICTLIFE_H

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zradminl.h"
#include "zrallset.h"
#include "zrclassdict.h"
#include "zrdictsteps.h"
#include "zrdictvers.h"
#include "zridxdesc.h"
#include "zrmemfile.h"
#include "zrmetaclasses.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrparset.h"
#include "zrroot.h"

// What a database keeps across a close.
struct KeptDisk {
  // Tells a made database from a map entry that a failed open left behind: TestSteps::BaseOpen
  // looks the disk up with operator[], which adds an entry for an unknown name, and refuses it
  // with -2032 until a creating open has set this flag.
  bool exists = false;
  std::map<unsigned short, std::vector<unsigned char>> records;
  // Raised before use, so the first surrogate handed out is 5001.
  uint32_t lastSurrogate = 5000;
  unsigned short versions[3] = {0, 0, 0};
  int setVersions = 0;  // revisions written
  ZrRevisionLogs revisions;  // as SetVersions wrote them
  ZrUpdateLogs updates;
  ZrDictVersInfo info;
};

// Lives from TestSteps::BaseOpen to BaseClose. What has to outlast a close goes through disk_ into
// the KeptDisk; the public counters and lists below belong to this one object, and BaseClose
// copies some of them out before deleting it.
class MemoryAdmin : public ZrLocalAdmin {
 public:
  MemoryAdmin(ZrBase* base, KeptDisk& disk, uint16_t flags) : ZrLocalAdmin(base, 0), disk_(disk) {
    flags_ = flags;
    SetDictVersInfo(disk.info);
  }
  // A type that was not stored answers -2099. An empty stored record is a success: the file is
  // sized to 0 and nothing is put into it.
  int LoadInternalRecord(MemFile* file, unsigned short type) override {
    auto found = disk_.records.find(type);
    if (found == disk_.records.end()) return -2099;
    const auto& bytes = found->second;
    if (file->SizeSet(static_cast<int32_t>(bytes.size())) != 0) return -2030;
    if (!bytes.empty()) file->Put(bytes.data(), 0, static_cast<int32_t>(bytes.size()));
    return 0;
  }
  // Keeps a copy of the whole file, so a later store of the same type replaces the earlier bytes
  // and the caller may reuse the file.
  int StoreInternalRecord(MemFile* file, unsigned short type) override {
    std::vector<unsigned char> bytes(static_cast<size_t>(file->GetSize()));
    if (!bytes.empty()) file->Get(bytes.data(), 0, static_cast<int32_t>(bytes.size()));
    disk_.records[type] = bytes;
    return 0;
  }
  // Hands out one id per call and ignores the short argument. The counter sits on the disk, so ids
  // go on rising after a reopen instead of starting over.
  int FetchSurrs(ZrObjId& next, short) override {
    next = ZrObjId(0, ++disk_.lastSurrogate, 0);
    return 0;
  }
  int GetVersions(unsigned short& a, unsigned short& b, unsigned short& c) override {
    a = disk_.versions[0];
    b = disk_.versions[1];
    c = disk_.versions[2];
    return 0;
  }
  // The three numbers replace the old ones, while the logs grow: entries passed here are added
  // behind those of earlier calls. Either log pointer may be null, which leaves that log as it is.
  int SetVersions(unsigned short a, unsigned short b, unsigned short c, ZrRevisionLogs* revisions,
                  ZrUpdateLogs* updates) override {
    disk_.versions[0] = a;
    disk_.versions[1] = b;
    disk_.versions[2] = c;
    ++disk_.setVersions;
    if (revisions != nullptr)
      for (const ZrRevisionLog& record : revisions->entries) disk_.revisions.Append(record);
    if (updates != nullptr)
      for (const ZrUpdateLogEntry& entry : updates->entries) disk_.updates.Append(entry);
    return 0;
  }
  // The bound is inclusive: with revisions 1, 2 and 3 on the disk, from = 2 yields 2 and 3.
  // Matches are appended, so the caller passes empty logs to get just this answer.
  int GetRevision(unsigned short from, ZrRevisionLogs& revisions, ZrUpdateLogs& updates) override {
    for (const ZrRevisionLog& record : disk_.revisions.entries)
      if (record.revision >= from) revisions.Append(record);
    // The cast compares as an unsigned 16-bit number like from; an entry holding -1 would count as
    // 65535, not as lying below it.
    for (const ZrUpdateLogEntry& entry : disk_.updates.entries)
      if (static_cast<uint16_t>(entry.revision) >= from) updates.Append(entry);
    return 0;
  }
  int GetDictId(ZrString& id, ZrString& address) override {
    id = "";
    address = "";
    return 0;
  }
  int GetCreationTime(ZrDateTime& time) override {
    time = disk_.info.time1;
    return 0;
  }
  int LinkDictionary() override { return 0; }
  int UpdateBucket(ZrMetaPersClass* cls) override {
    updated.push_back(cls->GetName().StrGet());
    return 0;
  }
  int SetDBDictionary(const ZrString& name, const ZrString&, const ZrDateTime& time) override {
    // A ZrString may give a null StrGet(), from which a std::string must not be made.
    dictName = name.StrGet() != nullptr ? name.StrGet() : "";
    dictTime = time;
    return 0;
  }
  int EnableReplication() override {
    ++replications;
    return 0;
  }
  int OpenBucket(ZrMetaPersClass*, unsigned short) override {
    ++bucketOpens;
    return 0;
  }
  int ExamineRevLog(ZrDictVersInfo&, unsigned short) override {
    ++examined;
    return examineAnswer;
  }
  // Answers are used up from the front, and an empty list means success. With loginAnswers {-1, 0}
  // the first login gets -1, the second 0, and later ones 0 as well.
  int LogIn(ZrString& user, ZrString&, ZrClient*) override {
    logins.push_back(user.StrGet() != nullptr ? user.StrGet() : "");
    if (loginAnswers.empty()) return 0;
    int answer = loginAnswers.front();
    loginAnswers.erase(loginAnswers.begin());
    return answer;
  }

  std::vector<std::string> updated;  // classes whose bucket was brought up to date
  std::string dictName;
  ZrDateTime dictTime = ZrDateTime::Null();
  int replications = 0;
  int bucketOpens = 0;
  int examined = 0;
  int examineAnswer = 0;
  std::vector<std::string> logins;
  std::vector<int> loginAnswers;

 private:
  // Refers into TestSteps::disks. A std::map does not move its elements on insertion, so opening
  // further databases leaves this reference valid; erasing the entry while the object lives would
  // not.
  KeptDisk& disk_;
};

// The protected fields of a base that the door sets, as the base layer's
// open does.
struct BaseFields : ZrBase {
  // A pointer to member named through the derived BaseFields passes the protected access check,
  // yet has the type of a ZrBase member, so it can be applied to a base that is no BaseFields.
  static void Open(ZrBase* base, ZrAdmin* admin, const ZrString& name, unsigned short mode) {
    base->*(&BaseFields::admin_) = admin;
    base->*(&BaseFields::state_) = ZrBaseOpened;
    base->*(&BaseFields::logicalName_) = name;
    base->*(&BaseFields::physicalName_) = name;
    base->*(&BaseFields::openMode_) = mode;
  }
  // Gives the administration object back to the caller, who then has to delete it. The state falls
  // to connected, not unconnected, so a disconnect remains to be done.
  static ZrAdmin* Close(ZrBase* base) {
    ZrAdmin* admin = base->*(&BaseFields::admin_);
    base->*(&BaseFields::admin_) = nullptr;
    base->*(&BaseFields::state_) = ZrBaseConnected;
    return admin;
  }
  static void SetCommMode(ZrBase* base, ZrCommMode mode) { base->*(&BaseFields::commMode_) = mode; }
};

// One transaction resource of a base: its level and the answer of an abort
// (0: the level falls by one).
struct ScriptedResource {
  int level = 0;
  int abortAnswer = 0;
  int aborts = 0;
};

// Stands in for the base layer, the transaction resources and the object store at once. Tests set
// the answer fields before the call they are to steer and read the counters and lists afterwards;
// disks outlives each close, so reopening a name finds its old contents.
class TestSteps : public ZrDictSteps {
 public:
  struct OpenCall {
    std::string name;
    unsigned short mode;
    unsigned short create;
    std::string masterId;  // the "MasterId" parameter, empty without
  };

  // The call is recorded first, so refused opens show up in opens too. A negative openAnswer then
  // returns before any disk is touched; otherwise the disk is found or made, and a new MemoryAdmin
  // is attached to the base.
  int BaseOpen(ZrBase* base, const ZrString& name, unsigned short mode, unsigned short create, ZrClassDict*,
               const ZrParameterSet* parameters) override {
    OpenCall call{name.StrGet() != nullptr ? name.StrGet() : "", mode, create, ""};
    const ZrString* master = nullptr;
    if (parameters != nullptr && const_cast<ZrParameterSet*>(parameters)->Find(ZrString("MasterId"), master, nullptr) == 0 &&
        master != nullptr)
      call.masterId = master->StrGet();
    opens.push_back(call);
    if (openAnswer < 0) return openAnswer;
    KeptDisk& disk = disks[call.name];
    if (create == 0 && !disk.exists) return -2032;
    disk.exists = true;
    auto* admin = new MemoryAdmin(base, disk, adminFlags);
    // A copy: each open starts with the full script again, and changing the script later does not
    // reach an administration object that is already open.
    admin->loginAnswers = loginAnswers;
    lastAdmin = admin;
    BaseFields::Open(base, admin, name, mode);
    return openAnswer;
  }
  // Copies the results out before the administration object is deleted. The closed... fields hold
  // the latest close, while loginsSeen gathers over all of them. closeAnswer changes just the
  // return value; the base is closed in either case.
  int BaseClose(ZrBase* base) override {
    ++closes;
    ZrAdmin* admin = BaseFields::Close(base);
    if (auto* memory = dynamic_cast<MemoryAdmin*>(admin)) {
      closedReplications = memory->replications;
      closedDictName = memory->dictName;
      loginsSeen.insert(loginsSeen.end(), memory->logins.begin(), memory->logins.end());
    }
    delete admin;
    lastAdmin = nullptr;
    return closeAnswer;
  }
  int NumResources(ZrBase*) override { return static_cast<int>(resources.size()); }
  // A negative index means the dictionary's own resource. Others index resources unchecked, so
  // they must stay below NumResources.
  int ResourceLevel(ZrBase*, int index) override {
    if (index < 0) return ownLevel;
    return resources[static_cast<size_t>(index)].level;
  }
  // Answers the level that is left: from level 2 with abortAnswer 0 the calls return 1, then 0. A
  // negative abortAnswer is returned instead and the level stays, though the attempt is counted.
  int AbortResource(ZrBase*, int index) override {
    ScriptedResource& resource = resources[static_cast<size_t>(index)];
    ++resource.aborts;
    if (resource.abortAnswer < 0) return resource.abortAnswer;
    return --resource.level;
  }
  // Fails with -4013 if a test has set ownLevel below zero: from -1 the increment gives 0, which
  // is not positive.
  int BeginOwn(ZrBase*) override { return ++ownLevel > 0 ? 0 : -4013; }
  int CommitOwn(ZrBase*) override {
    ++commits;
    // Ends all nested begins at once, not one level.
    ownLevel = 0;
    return 0;
  }
  int AbortOwn(ZrBase*) override {
    ownLevel = 0;
    return 0;
  }
  int BeginInternal(ZrBase*) override { return 0; }
  int CommitInternal(ZrBase*) override { return 0; }
  int AbortInternal(ZrBase*) override { return 0; }
  int Delete(ZrObject* object, ZrDepthMode) override {
    deleted.push_back(object->GetObjectId());
    return 0;
  }
  int Store(ZrObject* object, ZrDepthMode) override {
    // A failed store adds nothing to stored, so the failure repeats until failStoreAt is changed.
    // With failStoreAt = 1 the first store succeeds and the second and later ones fail.
    if (static_cast<int>(stored.size()) == failStoreAt) return -2017;
    stored.push_back(object->GetObjectId());
    // The index names of a stored persistent class, by class name.
    if (auto* cls = dynamic_cast<ZrMetaPersClass*>(object)) {
      std::vector<std::string>& names = storedIndexes[cls->GetName().StrGet()];
      // Storing a class again replaces its list, so storedIndexes shows the indexes of the latest
      // store; a class without indexes keeps an empty list.
      names.clear();
      for (long i = 0; i < static_cast<long>(cls->GetNumIdxDescs()); ++i) {
        ZrIndexDesc* index = nullptr;
        if (cls->GetIdxDesc(index, i, ZrSTART) == 0 && index != nullptr)
          names.push_back(index->GetIndexName().StrGet());
      }
    }
    return 0;
  }
  int Convert(ZrBase* base, const ZrString& name, ZrClassDict* dictionary, int flags,
              const ZrParameterSet*) override {
    converted.push_back(name.StrGet());
    convertedBy = dictionary;
    // Taken at the moment of the call, to show how far the base had been opened when the
    // conversion was asked for.
    convertState = base->GetState();
    convertFlags = flags;
    return convertAnswer;
  }
  // A new database's meta model and recovery.
  int PrepareBase(ZrBase*) override { return 0; }
  int EnableRecovery(ZrBase*) override {
    ++recoveries;
    return 0;
  }

  std::map<std::string, KeptDisk> disks;
  std::vector<OpenCall> opens;
  std::vector<ScriptedResource> resources;
  std::vector<ZrObjId> stored;
  std::vector<ZrObjId> deleted;
  std::map<std::string, std::vector<std::string>> storedIndexes;
  int recoveries = 0;
  std::vector<std::string> converted;
  ZrClassDict* convertedBy = nullptr;
  ZrBaseState convertState = ZrBaseUnconnected;
  int convertFlags = -1;
  int convertAnswer = 0;
  // Of the administration object closed last.
  int closedReplications = 0;
  std::string closedDictName;
  std::vector<std::string> loginsSeen;  // of the closed administration objects
  // Owned by the open base and deleted in BaseClose, which resets this to null whichever base is
  // closed.
  MemoryAdmin* lastAdmin = nullptr;
  uint16_t adminFlags = 0;
  std::vector<int> loginAnswers;  // of each new administration object
  int openAnswer = 0;
  int failStoreAt = -1;  // the store that fails (0 the first), -1 none
  int closeAnswer = 0;
  int closes = 0;
  int commits = 0;
  int ownLevel = 0;
};

// A stored description that links and prepares without looking further.
class StoredClass : public ZrMetaPersClass {
 public:
  StoredClass(ZrBase* base, ZrObjId* id, ZrPtr2SurrTuple*& tuple) : ZrMetaPersClass(base, id, tuple) {}
  int Link(short) override {
    ++links;
    SetLinkState(1);
    return 0;
  }
  int Prepare() override {
    ++prepares;
    SetLinkState(2);
    return 0;
  }
  // Shared by all instances, because the extent makes a new description on each get. They carry
  // over from test to test unless reset, and one source file of the program has to define them.
  static int links;
  static int prepares;
};

// The dictionary's extent: the stored descriptions by position.
class StoredExtent : public ZrAllSet {
 public:
  using Maker = std::function<ZrMetaType*(ZrClassDict*)>;
  explicit StoredExtent(ZrClassDict* dict) : dict_(dict) {}
  // Offsets count from 0 and the seek mode is ignored; outside the list the answer is -2005 with a
  // null object. Each call runs the maker, so two gets of one offset give two separate objects
  // with the same object id.
  int baseGet(ZrObject** out, long offset, ZrSeekMode, const ZrLockSpec*, const ZrWatchSpec*) override {
    ++gets;
    *out = nullptr;
    if (offset < 0 || static_cast<size_t>(offset) >= makers.size()) return -2005;
    *out = makers[static_cast<size_t>(offset)](dict_);
    return 0;
  }
  int SetReadAhead(unsigned short count) override {
    readAhead = count;
    return 0;
  }
  std::vector<Maker> makers;
  int gets = 0;
  unsigned short readAhead = 0;

 private:
  ZrClassDict* dict_;
};

class LifeDict : public ZrClassDict {
 public:
  LifeDict() : extent_(this) {}
  // Closes here, while extent_ and the overrides of this class still exist; in the base destructor
  // they would be gone. The state is read again after Close, since a closed base is still
  // connected. The dictionary should be destroyed before the DictLife whose door it was opened
  // through.
  ~LifeDict() override {
    if (GetState() == ZrBaseOpened) Close();
    if (GetState() != ZrBaseUnconnected) Disconnect();
  }
  int GetMetaTypeSet(ZrAllSet*& set) override {
    set = &extent_;
    return 0;
  }
  // A stored description of the extent.
  void Stored(const char* name, const ZrClassId& id, uint32_t objectLow) {
    // The position in the extent is the order of the Stored calls. The capture copies id but just
    // the pointer of name, so the text must outlive the extent, as a string literal does.
    extent_.makers.push_back([=](ZrClassDict* dict) {
      ZrObjId objectId(0, objectLow, 0);
      auto* desc = new StoredClass(dict, &objectId, ZrNoSurrTuple);
      desc->SetObjectId(objectId);
      desc->SetName(ZrString(name));
      desc->SetClassId(id);
      return desc;
    });
  }
  StoredExtent& Extent() { return extent_; }
  using ZrClassDict::FindFactoryTab;
  void SetCommMode(ZrCommMode mode) { commMode_ = mode; }
  ZrFactoryTab* Table() const { return factoryTab_; }
  void SetTable(ZrFactoryTab* table) { factoryTab_ = table; }

 private:
  StoredExtent extent_;
};

// The door and a root for a test's scope; both go back on leaving.
class DictLife {
 public:
  DictLife() : root_(new ZrRoot(nullptr)) {
    // Remembers what was installed before, so scopes can nest if they are left in reverse order.
    previousSteps_ = ZrSetDictSteps(&steps);
    previousRoot_ = ZrBase::ZARN();
    ZrBase::ZARN() = root_;
  }
  ~DictLife() {
    // The root goes while it is still the process root and the door is still in place; then both
    // are put back. The steps member is destroyed after this body, when the door no longer points
    // to it.
    delete root_;
    ZrBase::ZARN() = previousRoot_;
    ZrSetDictSteps(previousSteps_);
  }
  ZrRoot* Root() const { return root_; }

  TestSteps steps;

 private:
  ZrRoot* root_;
  ZrRoot* previousRoot_;
  ZrDictSteps* previousSteps_;
};

#endif
