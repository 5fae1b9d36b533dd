// The life cycle of a class dictionary: creating a dictionary (with its
// internal descriptions), opening it (the login loop, the meta model, the
// factory tables, the application classes deferred or loaded whole),
// closing, reconnecting, and creating and converting the databases that use
// it; also the bucket openings of a database and the reloads of the class
// list. The steps that belong to the layers under the dictionary go through
// the door of zrdictsteps.h.
#include <cstdio>
#include <cstring>

#include "bks.h"
#include "zradmin.h"
#include "zrallset.h"
#include "zrassoc.h"
#include "zrbasedesc.h"
#include "zrbaseimpl.h"
#include "zrchecker.h"
#include "zrclassdict.h"
#include "zrcomfac.h"
#include "zrconfig.h"
#include "zrdictcodes.h"
#include "zrdictsteps.h"
#include "zrexcmgr.h"
#include "zrfactab.h"
#include "zrmetaclasses.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrparset.h"
#include "zrroot.h"
#include "zrstoragecodes.h"
#include "zrtxorder.h"

namespace {


// Takes a dictionary through its states. Open and Create both open the base, install its
// transaction, bootstrap the internal descriptions into systemClasses_, derive assocName_, look up
// the factory table and then fill classes_; each step builds on the one before. Bit 0x2 of flags_
// records that the application classes were opened, and UnloadClassDescs clears it again. Negative
// results are errors and stop the sequence, and a failed open or create closes the base it had
// opened. Reconnect runs the same close and open with a context, so that the descriptions survive,
// while creating or converting a database works mostly on a separate temporary ZrBase.
const char* Text(const ZrString& s) { return s.StrGet() != nullptr ? s.StrGet() : ""; }

ZrConfigLookup* Config() { return DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1)); }

// A key of a subsection named `name` of `section`, else of the top level.
template <typename Value>
Value SectionOrTop(const char* section, const ZrString& name, const char* key, Value fallback) {
  // A value found in the subsection wins even when it is 0: with 0 there and 1 at the top level
  // the answer is 0. Without a configuration the fallback is returned.
  ZrConfigLookup* config = Config();
  if (config == nullptr) return fallback;
  Value value = fallback;
  const char* path[] = {section, Text(name), nullptr};
  if (config->Get(key, value, path) == 0) return value;
  // The second lookup starts from the fallback again, whatever the first one left in the variable.
  value = fallback;
  if (config->Get(key, value, nullptr) == 0) return value;
  return fallback;
}

// Running-mode bit 0x4000 for a scope, restored unless it was set before.
class LinkingMode {
 public:
  // The bit is read before it is set, so scopes can nest: an inner object finds 0x4000 already
  // there and leaves it alone, and only the outermost one clears it.
  explicit LinkingMode(ZrBase* base) : base_(base), wasSet_((base->GetRunningMode() & 0x4000) != 0) {
    base_->SetRunningMode(0x4000);
  }
  ~LinkingMode() {
    if (!wasSet_) base_->ResetRunningMode(0x4000);
  }

 private:
  ZrBase* base_;
  bool wasSet_;
};

}  // namespace

// ---- Overrides of the base

int ZrClassDict::Open(const ZrString& name, unsigned short mode, ZrClassDict* master, unsigned short usesFactory) {
  // Declared before the mutex guard and therefore destroyed after it. Create, _Close and Reconnect
  // take the two in the same order.
  ZrTransactionsFirst first(this, true);
  MTXChecker guard("ZrClassDict::Open", 1, this);
  return _Open(name, mode, master, usesFactory, nullptr, nullptr);
}

// The 0 asks for the full close, with resources aborted and descriptions unloaded; Reconnect
// passes 1 to keep them.
int ZrClassDict::Close() { return _Close(0); }

// The second name and the dictionary argument are ignored, and the factory choice is whatever
// usesFactory_ holds already.
int ZrClassDict::Create(const ZrString& name, const ZrString&, ZrClassDict*, const ZrParameterSet* parameters) {
  return Create(name, 0, usesFactory_, parameters);
}

int ZrClassDict::Update() { return ERR_ZR_NOT_IMPLEMENTED; }

int ZrClassDict::CommitTransaction() {
  ZrDictSteps& steps = ZrGetDictSteps();
  // At level 0 nothing is committed and the answer is 0. Any other level, a negative one included,
  // goes on to CommitOwn.
  return steps.ResourceLevel(this, -1) == 0 ? 0 : steps.CommitOwn(this);
}

// A dictionary opened under a master answers with that master, any other with itself.
ZrClassDict* ZrClassDict::GetDictionary() { return master_ != nullptr ? master_ : this; }

ZrTransaction* ZrClassDict::CurrentTransaction() { return defaultTransaction_; }

ZrTransaction* ZrClassDict::SetCurrentTransaction(const ZrTransaction* transaction) {
  // Only the pointer is exchanged; the former one is returned so that a caller can put it back.
  ZrTransaction* previous = currentTransaction_;
  currentTransaction_ = const_cast<ZrTransaction*>(transaction);
  return previous;
}

// ---- Creating

int ZrClassDict::Create(const ZrString& name, unsigned short, unsigned short usesFactory,
                        const ZrParameterSet* parameters) {
  ZrTransactionsFirst first(this, true);
  MTXChecker guard("ZrClassDict::Create", 1, this);
  ZrDictSteps& steps = ZrGetDictSteps();
  // A local dictionary that a failed creation made goes again, as a
  // database does: its name can be created anew.
  bool directory = false;
  const bool fresh = state_ != ZrBaseUnconnected && state_ != ZrBaseOpened && commMode_ != ZrCommRemote &&
                     !DatabaseFileExists(name, directory, true);
  // Steps 2 and 3.
  int error = steps.BaseOpen(this, name, 4, 1, this, parameters);
  if (error < 0) {
    RemoveFailedCreation(name, true, fresh, directory, error);
    return error;
  }
  error = steps.InstallTransaction(this, nullptr);
  // Steps 4 to 8.
  if (error >= 0) error = _Prepare(0, 1);
  ZrFactoryTab* table = nullptr;
  if (error >= 0) {
    ComputeAssocName();
    usesFactory_ = usesFactory;
    if (usesFactory_ != 0) error = FindFactoryTab(table);
  }
  if (error >= 0) error = OpenApplicationClasses(nullptr, table, 1);
  if (error >= 0 && commMode_ != ZrCommRemote) {
    error = classes_->StoreAll(0, 1);
    if (error >= 0) error = RefreshStub();
  }
  // Step 9.
  if (error < 0) {
    UnloadClassDescs();
    steps.BaseClose(this);
    RemoveFailedCreation(name, true, fresh, directory, error);
    return error;
  }
  return 0;
}

// Fills systemClasses_: the handles are registered first, then Bootstrap works on them. A positive
// result from a step is not passed on; the answer is 0 or an error.
int ZrClassDict::_Prepare(int, int create) {
  // Step 1.
  int error = systemClasses_->RegisterSystemHandles(this);
  if (error < 0) return error;
  // Step 2.
  short attach = create != 0 ? 1 : 0;
  // Matters only for an open, since a creation has attach at 1 already. An open attaches when
  // running-mode bit 0x2 is set and createAllIndexes, 1 by default, is not 0.
  if ((runningMode_ & 0x2) != 0 &&
      SectionOrTop<unsigned short>("databases", logicalName_, "createAllIndexes", 1) != 0)
    attach = 1;
  // Step 3.
  {
    // The inner braces end the linking mode right after Bootstrap, before the internal
    // descriptions are created.
    LinkingMode linking(this);
    error = systemClasses_->Bootstrap(this, attach);
  }
  // Step 4.
  if (error >= 0 && create != 0 && commMode_ != ZrCommRemote) error = CreateInternalDescs();
  // Step 5.
  if (error < 0) {
    UnloadClassDescs();
    return error;
  }
  return 0;
}

void ZrClassDict::ComputeAssocName() {
  // The logical name "./" says nothing about the file, so the physical name is used in its place.
  const ZrString& name = logicalName_ == ZrString("./") ? physicalName_ : logicalName_;
  char file[BKS_MAX_PATH] = "";
  char extension[BKS_MAX_PATH] = "";
  if (bkssplitpath(Text(name), nullptr, nullptr, file, extension) != 0) {
    // An empty name is refused by ZrAssocFindName with ERR_ZR_INVALID_PARAMETER, so a path that
    // cannot be split does not match an entry by accident.
    assocName_ = "";
    return;
  }
  // Only file name and extension are kept, so the same dictionary matches its factory entry from
  // whatever directory it is opened.
  assocName_ = file;
  assocName_ << extension;
}

// ---- Factory tables

int ZrClassDict::FindFactoryTab(ZrFactoryTab*& table) {
  table = nullptr;
  ZrRoot* root = ZARN();
  // Step 1.
  ZrAssoc* list = nullptr;
  // A server searches the global list, but only once the root confirms a loaded factory for this
  // logical name. Other modes search the list of the root itself.
  if (commMode_ == ZrCommServer) {
    if (root == nullptr || !root->HasSchemaWithLoadedFactory(logicalName_)) return ERR_ZR_GENERIC_PROCESS;
    list = ZrAssoc::GetFirstAssoc();
  } else if (root != nullptr) {
    list = root->GetAssoc();
  }
  // Because a missing list ends here, the generic marker that ZrAssocFindName gives for one cannot
  // come out of this method.
  if (list == nullptr) return ERR_ZR_GENERIC_PROCESS;
  // Steps 2 and 3.
  int error = 0;
  table = ZrAssocFindName(list, assocName_, this, &error);
  // The search can return a table together with an error, for instance when a second entry of the
  // same name fails its time check. The table is dropped then, so the caller sees either a table
  // or an error.
  if (error != 0) {
    table = nullptr;
    return error;
  }
  // No error and no table means that no entry bears the name.
  return table != nullptr ? 0 : ERR_ZR_NO_FACTORY_TAB;
}

ZrFactoryTab* ZrAssocFindName(ZrAssoc* list, const ZrString& assocName, ZrClassDict* dict, int* error) {
  int failure = 0;
  ZrFactoryTab* first = nullptr;
  // Steps 1 and 2.
  if (list == nullptr) {
    if (error != nullptr) *error = 0;
    return ZrClassDict::GenericMarker();
  }
  if (assocName.IsEmpty() || dict == nullptr) {
    if (error != nullptr) *error = ERR_ZR_INVALID_PARAMETER;
    return nullptr;
  }
  // Step 3.
  ZrAdmin* admin = dict->GetAdmin();
  ZrDictVersInfo info;
  if (admin != nullptr) admin->GetDictVersInfo(info);
  // Step 4.
  ZrFactoryTab* last = nullptr;
  for (ZrAssoc* entry = list; entry != nullptr && failure == 0; entry = entry->GetNext()) {
    const ZrString* name = entry->GetSchemaName();
    if (name == nullptr || !(*name == assocName)) continue;
    ZrDateTime created, modified;
    entry->GetStamps(created, modified);
    if (created.Compare(info.time1) != 0) {
      failure = ERR_ZR_FACTORY_TIME;
      break;
    }
    if (first == nullptr) first = entry->GetFactoryTab();
    if (modified.Compare(info.time2) != 0) {
      ZrDictVersInfo asked = info;
      asked.time2 = modified;
      asked.version1 = asked.version2 = asked.version3 = 0xFFFF;
      int examined = admin != nullptr ? admin->ExamineRevLog(asked, 1) : ERR_ZR_NOT_OPEN;
      if (examined == ERR_ZR_DICTIONARY_NEWER) {
        failure = examined;
        break;
      }
      if (examined < 0 && examined != ERR_ZR_BUCKET_OPEN_FAILED) {
        failure = ERR_ZR_FOREIGN_BRANCH;
        break;
      }
    }
    // The entry's rows, up to the one without identifier, join the chain;
    // the last one ends it. The rows are walked by position, as the next
    // pointers still hold the chain of an earlier lookup.
    for (ZrFactoryTab* row = entry->GetFactoryTab(); row != nullptr && row->classIdentifier != nullptr; ++row) {
      if (last != nullptr) last->next = row;
      last = row;
    }
    if (last != nullptr) last->next = nullptr;
  }
  // Step 5.
  if (error != nullptr) *error = failure;
  return first;
}

// ---- Opening

unsigned short ZrClassDict::SchemataFlag(const char* key, unsigned short fallback) {
  return SectionOrTop<unsigned short>("schemata", logicalName_, key, fallback);
}

unsigned short ZrClassDict::SectionFlag(const char* section, const char* key, unsigned short fallback) {
  return SectionOrTop<unsigned short>(section, logicalName_, key, fallback);
}

int ZrClassDict::_Open(const ZrString& name, unsigned short mode, ZrClassDict* master, unsigned short usesFactory,
                       ZrBaseReConnectContext* context, const ZrParameterSet* parameters) {
  ZrRoot* root = ZARN();
  ZrDictSteps& steps = ZrGetDictSteps();
  // Steps 1 and 2.
  if (commMode_ == ZrCommServer && usesFactory == 0 && root != nullptr && root->HasSchemaWithLoadedFactory(name))
    usesFactory = 1;
  if (mode == 2) mode = 4;
  // Steps 3 and 4.
  int opened = 0;
  if (master != nullptr) {
    master_ = master->cast2ZrMasterDict();
    if (master_ == nullptr) return ERR_ZR_INVALID_PARAMETER;
    ZrParameterSet copied = parameters != nullptr ? ZrParameterSet(*parameters) : ZrParameterSet(1);
    char id[16];
    std::snprintf(id, sizeof id, "%d", static_cast<int>(master->GetDBid()));
    copied.Append(ZrString("MasterId"), ZrString(id), 1);
    opened = steps.BaseOpen(this, name, mode, 0, this, &copied);
  } else {
    opened = steps.BaseOpen(this, name, mode, 0, this, parameters);
  }
  if (opened < 0) return opened;
  // Steps 5 to 10. A failure after the base opened, a refused login
  // included, closes the base again: an open that fails leaves nothing
  // open to use.
  int result = OpenSteps(opened == ZR_LOGIN_REQUIRED, usesFactory, context);
  if (result < 0) {
    UnloadClassDescs();
    factoryTab_ = nullptr;
    steps.BaseClose(this);
  }
  ZrMetaClasses::CountChange();
  return result;
}

int ZrClassDict::OpenSteps(bool loginAsked, unsigned short usesFactory, ZrBaseReConnectContext* context) {
  // Steps 5 and 6.
  usesFactory_ = usesFactory;
  int error = ZrGetDictSteps().InstallTransaction(this, context);
  if (error < 0) return error;
  // Step 7.
  if (IsMasterDict() == 0) {
    // With a context this is a reconnect: _Close(1) left the internal descriptions in place, and
    // they must not be registered a second time.
    if (context == nullptr) {
      error = _Prepare(0, 0);
      if (error < 0) return error;
    }
    ComputeAssocName();
    ZrFactoryTab* table = nullptr;
    if (usesFactory_ != 0) {
      error = FindFactoryTab(table);
      if (error < 0) return error;
    }
    // After _Close(1) bit 0x2 of flags_ is still set, and this returns at once without touching
    // the loaded classes.
    error = OpenApplicationClasses(nullptr, table, 0);
    if (error < 0) return error;
  }
  // Steps 8 to 10.
  if (!loginAsked) {
    // Asked only if opening the base did not already call for a login. The answer 0 means that no
    // authorization is in force and the open is complete; a negative one is an error; a positive
    // one leads on to the login.
    int authorization = admin_ != nullptr ? admin_->AuthorizationEnabled() : 0;
    if (authorization <= 0) return authorization;
  }
  // A server does not call the login function here but hands the demand back to its caller.
  if (commMode_ == ZrCommServer) return ZR_LOGIN_REQUIRED;
  return LoginLoop();
}

int ZrClassDict::LoginLoop() {
  ZrRoot* root = ZARN();
  if (root == nullptr || admin_ == nullptr) return ERR_ZR_LOGIN_REFUSED;
  ZrBaseDescImpl description(this);
  ZrString user, password;
  // The login function gets 1 on its first call and afterwards the result of the LogIn before it,
  // so it can tell a first request from a repeated one.
  int previous = 1;
  int result = ERR_ZR_LOGIN_REFUSED;
  for (;;) {
    int answer = root->CallLoginFunc(user, password, previous, &description);
    // Answers 0 and 1 both go on to LogIn with the user and password filled in. Any other answer
    // gives up and counts as a refused login.
    if (answer != 0 && answer != 1) {
      result = ERR_ZR_LOGIN_REFUSED;
      break;
    }
    result = admin_->LogIn(user, password, nullptr);
    // Success, a broken link and a refusal end the loop; any other result asks again. The number
    // of tries has no limit here, so the login function must be able to stop by its answer.
    if (result == 0 || result == ERR_ZR_LINK_BROKEN || result == ERR_ZR_LOGIN_REFUSED) break;
    previous = result;
  }
  password = "";
  return result;
}

int ZrClassDict::OpenApplicationClasses(ZrBase*, ZrFactoryTab* factoryTab, unsigned short create) {
  // Steps 1 and 2.
  if ((flags_ & 0x2) != 0) return 0;
  factoryTab_ = factoryTab;
  // Steps 3 and 4.
  int result = 0;
  if (create != 0) {
    result = LoadAllDescs();
  } else {
    unsigned short deferred = 1;
    if ((runningMode_ & 0x2) == 0) deferred = SchemataFlag("deferredOpen", 1);
    if (deferred == 0) {
      result = LoadAllDescs();
    } else if (classes_->GetNumEntries() == 0 &&
               classes_->LoadClassDirectory(admin_, InternalRecordHeader(), typeMgr_) != 0) {
      // A directory that breaks off leaves the classes of its rows before
      // the damage: those alone would pass for all of them.
      classes_->Clear();
      result = LoadAllDescs();
    }
  }
  // Step 5.
  if (result >= 0) classes_->RebuildNameTables();
  if (result >= 0 && create != 0) result = classes_->AttachSystemIndexes(this);
  // Step 6.
  flags_ |= 0x2;
  return result;
}

int ZrClassDict::BindLinkPrepare(const ZrFactoryTab* rows) {
  LinkingMode linking(this);
  // The order is fixed: the factory rows are bound, then the descriptions linked to each other,
  // then prepared. The first error skips the rest, and linking mode lasts for all three.
  int error = classes_->BindStaticDescs(rows);
  if (error >= 0) error = classes_->LinkAll();
  if (error >= 0) error = classes_->PrepareAll();
  return error;
}

int ZrClassDict::LoadAllDescs() {
  // A generic dictionary binds no rows, even if a table pointer is set.
  const ZrFactoryTab* rows = IsGeneric() ? nullptr : factoryTab_;
  // Step 1.
  if (classes_->GetNumEntries() != 0) return classes_->BindStaticDescs(rows);
  // Step 2.
  ZrAllSet* extent = nullptr;
  int error = GetMetaTypeSet(extent);
  if (error < 0) return error;
  // Read as 32 bits but passed on as 16, so a configured value has to lie between 0 and 65535.
  int32_t readAhead = SectionOrTop<int32_t>("schemata", logicalName_, "schemaReadAhead", 20);
  extent->SetReadAhead(static_cast<unsigned short>(readAhead));
  // Step 3.
  for (long position = 0;; ++position) {
    ZrObject* object = nullptr;
    error = extent->baseGet(&object, position, ZrSTART, nullptr, nullptr);
    // This code marks the end of the extent and is tested ahead of the general error check, so
    // that running out of positions counts as success.
    if (error == ERR_ZR_NOT_ALLOWED) break;
    if (error < 0) return error;
    auto* desc = dynamic_cast<ZrMetaType*>(object);
    if (desc == nullptr) return ERR_ZR_NO_CLASS;
    // The new handle is not held here; it is given the description and the dictionary in its
    // constructor. It is made before AddDesc so that the description enters the table with a
    // handle.
    if (desc->GetOwnHandle() == nullptr) new ZrMetaTypeHandle(desc->GetObjectId(), desc->GetClassId(), desc, this);
    error = classes_->AddDesc(desc, nullptr, 0, 0);
    if (error < 0) return error;
  }
  // Step 4.
  return BindLinkPrepare(rows);
}

// ---- Closing

int ZrClassDict::_Close(unsigned short keepHelpers) {
  ZrTransactionsFirst first(this, false);
  MTXChecker guard("ZrClassDict::_Close", 1, this);
  ZrDictSteps& steps = ZrGetDictSteps();
  // Step 1.
  if (state_ != ZrBaseOpened) return ERR_ZR_NOT_OPEN;
  // Step 2.
  delete metaTypeSet_;
  metaTypeSet_ = nullptr;
  delete static_cast<ZrObject*>(auxiliary_);
  auxiliary_ = nullptr;
  DeleteAliasAllSets();
  // Step 3: each resource is aborted until it stands at level 0; the first
  // failing abort ends the aborts, and its error is the answer.
  int result = 0;
  if (keepHelpers == 0) {
    const int count = steps.NumResources(this);
    for (int i = 0; i < count && result >= 0; ++i) {
      for (int level = steps.ResourceLevel(this, i); level > 0;) {
        level = steps.AbortResource(this, i);
        if (level < 0) result = level;
      }
    }
    UnloadClassDescs();
    descCount_ = 0;
    registeredHandles_ = 0;
    // The application's table is looked for again at the next open.
    factoryTab_ = nullptr;
  }
  // Step 4.
  int closed = steps.BaseClose(this);
  ZrMetaClasses::CountChange();
  if (result < 0 || (result > 0 && closed == 0)) return result;
  return closed;
}

int ZrClassDict::UnloadClassDescs() {
  // The administration object's dictionary state and the object manager's
  // part join with the storage layer. The descriptions of both tables
  // go before either table is emptied (their parts look up both).
  classes_->UnloadAllClassDesc(1);
  systemClasses_->UnloadAllClassDesc(1);
  classes_->Clear();
  systemClasses_->Clear();
  // Lets OpenApplicationClasses do its work again at the next open.
  flags_ &= static_cast<unsigned short>(~0x2);
  return 0;
}

// ---- Reconnecting

int ZrClassDict::Reconnect(const ZrString& server) {
  // The close and the reopen take the dictionary's resource out of its
  // transaction and register it again: that transaction's section comes
  // before the mutex.
  ZrTransactionsFirst first(this, false);
  MTXChecker guard("ZrClassDict::Reconnect", 1, this);
  ZrDictSteps& steps = ZrGetDictSteps();
  // Step 1.
  if (ZARN() == nullptr) return ERR_ZR_NOT_INITIALISED;
  // A context still there from before lets the call go on although the dictionary is not open, and
  // the probe below is then left out.
  ZrBaseReConnectContext* context = baseImpl_ != nullptr ? baseImpl_->GetReconnectContext() : nullptr;
  if (state_ != ZrBaseOpened && context == nullptr) return ERR_ZR_NOT_OPEN;
  if (IsMasterDict() != 0) return ERR_ZR_MASTER_RECONNECT;
  // Step 2.
  int warning = 0;
  int prepared = steps.PrepareReconnect(this);
  if (prepared < 0) return prepared;
  // Positive results are warnings. They do not stop the reconnect; the latest one is returned at
  // the end if it succeeds.
  if (prepared > 0) warning = prepared;
  SetLastBaseError(0);
  // Step 3.
  ZrString target = server;
  // With no server given, the administration object of an open dictionary names one, otherwise the
  // reconnect steps do.
  if (target.IsEmpty())
    target = state_ == ZrBaseOpened && admin_ != nullptr ? admin_->GetReconnectServer() : steps.ReconnectServer(this);
  // Name and mode are copied now because the reopening needs them after the dictionary has been
  // closed and disconnected.
  const ZrString logical = logicalName_;
  const unsigned short mode = openMode_;
  // Step 4.
  int probeError = 0;
  ZrClassDict* probe = nullptr;
  if (context == nullptr) {
    int made = steps.MakeReconnectContext(this, target);
    if (made < 0) {
      probeError = made;
    } else {
      if (made > 0) warning = made;
      probe = new ZrClassDict;
      ZrString client("check4ReConnect+");
      client << logical;
      probe->SetClientName(client);
      int opened = probe->Connect(target);
      // A second dictionary object opens the same name on the target, in mode 1, while this one is
      // still open. A target that fails is thus found before anything is closed.
      if (opened >= 0) opened = probe->_Open(logical, 1, master_, usesFactory_, nullptr, nullptr);
      if (opened >= 0) {
        if (opened > 0) warning = opened;
        // Completes the context from the probe while it is still open.
        opened = steps.CompleteReconnectContext(this, probe);
        if (opened > 0) warning = opened;
      }
      if (opened < 0) probeError = opened;
    }
    // Fetched again because MakeReconnectContext may have set it; _Open needs it to recognise a
    // reconnect.
    context = baseImpl_ != nullptr ? baseImpl_->GetReconnectContext() : nullptr;
  }
  // The probe base, closed and gone at the end either way.
  auto dropProbe = [&probe] {
    // Goes down state by state: close if open, disconnect if connected, then delete. The pointer
    // is nulled, so a further call would do nothing.
    if (probe == nullptr) return;
    if (probe->GetState() == ZrBaseOpened) probe->Close();
    if (probe->GetState() != ZrBaseUnconnected) probe->Disconnect();
    delete probe;
    probe = nullptr;
  };
  // A target that could not be checked leaves the dictionary as it was
  // (closing it would take it from every base that uses it).
  if (probeError < 0) {
    steps.EndReconnect(this, 1);
    steps.EndReconnect(this, 0);
    dropProbe();
    return probeError;
  }
  // Step 5.
  if (state_ == ZrBaseOpened) _Close(1);
  if (state_ == ZrBaseConnected) Disconnect();
  SetLastBaseError(0);
  int reopened = Connect(target);
  // The saved mode and name are used again, and the context makes OpenSteps skip the preparation.
  if (reopened >= 0) reopened = _Open(logical, mode, GetMasterDict(), usesFactory_, context, nullptr);
  // Steps 6 and 7.
  if (reopened < 0)
    steps.RetryReconnect(this, target);
  else
    steps.EndReconnect(this, 1);
  // Runs after success and failure alike. Before it, success ends the part numbered 1, while a
  // failure sets up a retry in its place.
  steps.EndReconnect(this, 0);
  dropProbe();
  if (reopened < 0) return reopened;
  return warning;
}

int ZrClassDict::CheckReconnect(const ZrString& server) {
  // Answers 1 for a reconnect that is needed, 0 for none and a negative value for an error. One
  // already under way counts as needed without asking the server.
  if (baseImpl_ != nullptr && baseImpl_->GetReconnectContext() != nullptr) return 1;
  if (state_ != ZrBaseOpened || commMode_ != ZrCommRemote || server == ZrString("LOCAL")) return ERR_ZR_NOT_REMOTE;
  // A link already known to be broken is not tested again.
  if (lastBaseError_ == ERR_ZR_LINK_BROKEN) return 1;
  int alive = ZrGetDictSteps().ConnectionAlive(this);
  if (alive == ERR_ZR_LINK_BROKEN) return 1;
  if (alive < 0) return alive;
  // The base keeps the host apart from the service: the text it connected
  // with is the one to compare.
  return server == serverText_ || server == server_ ? 0 : 1;
}

// ---- Databases that use the dictionary

int ZrClassDict::CreateDatabase(const ZrString& name, ZrCreateLocation location, const ZrParameterSet* parameters) {
  return CreateDatabase(name, logicalName_, ZrString(""), location, parameters);
}

int ZrClassDict::CreateDatabase(const ZrString& name, const ZrString& dictName, const ZrString& server,
                                ZrCreateLocation location, const ZrParameterSet* parameters) {
  MTXChecker guard("ZrClassDict::CreateDatabase", 1, this);
  // Steps 1 and 2.
  if (state_ != ZrBaseOpened) return ERR_ZR_NOT_OPEN;
  ZrRoot* root = ZARN();
  const ZrBackend backend = root != nullptr ? root->GetBackendType(server) : ZrBackendUnknown;
  // A relational backend is reached through a connection of its own, whatever the location says.
  const bool throughTemporary = (backend & ZrBackendRelational) != 0;
  // Step 4.
  if (!((location != 0 && commMode_ == ZrCommRemote) || throughTemporary))
    return CreateNewDatabase(name, dictName, server, parameters);
  // Step 3.
  ZrBase* temporary = nullptr;
  ZrAdmin* admin = admin_;
  ZrAdmin* made = nullptr;
  if (throughTemporary) {
    temporary = new ZrBase;
    int error = temporary->Connect(server);
    if (error < 0) {
      temporary->Disconnect();
      delete temporary;
      return error;
    }
    admin = temporary->GetAdmin();
    if (admin == nullptr && temporary->GetBaseConnection() != nullptr)
      admin = made = temporary->GetBaseConnection()->MakeAdmin(temporary, 0);
    ZrDateTime created = ZrDateTime::Null();
    GetCreationTime(created);
    if (admin != nullptr) admin->SetDBDictionary(dictName, server_, created);
    // Naming the backend "ZARN" to the connection factory joins with the
    // gateway module.
  }
  ZrString physical = name;
  if (commMode_ == ZrCommRemote) {
    ZrString mapped;
    _ZrBaseMapLogicalToPhysical(name, mapped, physical, ZrCommRemote, 0, ZrString("ZARN"));
  }
  int result = admin != nullptr ? admin->CreateDatabase(physical, dictName, server, parameters) : ERR_ZR_NOT_OPEN;
  // Deleted before the temporary base it was made for; deleting null is harmless.
  delete made;
  if (temporary != nullptr) {
    temporary->Disconnect();
    delete temporary;
  }
  return result;
}

int ZrClassDict::CreateNewDatabase(const ZrString& name, const ZrString& dictName, const ZrString& server,
                                   const ZrParameterSet* parameters) {
  ZrDictSteps& steps = ZrGetDictSteps();
  ZrRoot* root = ZARN();
  // Step 1.
  auto* base = new ZrBase;
  int connected = base->Connect(server);
  if (connected < 0) {
    delete base;
    return connected;
  }
  // Steps 2 and 3.
  int first = steps.BaseOpen(base, name, 4, 1, this, parameters);
  ZrTransaction* previous = nullptr;
  // Tells the end whether the root's current transaction was replaced. The saved pointer cannot
  // show that, as null is a possible former value.
  bool installed = false;
  if (first >= 0) {
    first = steps.InstallTransaction(base, nullptr);
    if (first >= 0) {
      installed = true;
      // PrepareBase and the steps after it run under the new base's transaction; the former one is
      // put back after the close.
      previous = root != nullptr ? root->SetCurrentTransaction(base->GetDefaultTransaction()) : nullptr;
      first = steps.PrepareBase(base);
    }
  }
  // Step 4.
  if (first >= 0) {
    ZrDateTime created = ZrDateTime::Null();
    // The new database records the creation time and the versions of this dictionary, which tie it
    // to the dictionary it was made with.
    first = GetCreationTime(created);
    if (first >= 0 && base->GetAdmin() != nullptr) first = base->GetAdmin()->SetDBDictionary(dictName, server, created);
    unsigned short a = 0, b = 0, c = 0;
    if (first >= 0 && admin_ != nullptr) first = admin_->GetVersions(a, b, c);
    if (first >= 0 && base->GetAdmin() != nullptr) first = base->GetAdmin()->SetVersions(a, b, c, nullptr, nullptr);
  }
  // Steps 5 to 7.
  if (first >= 0) {
    const ZrString newName = base->GetLogicalName();
    auto databaseKey = [&](const char* key) {
      ZrConfigLookup* config = Config();
      unsigned short value = 0;
      if (config == nullptr) return value;
      const char* own[] = {"databases", Text(newName), nullptr};
      const char* dict[] = {"databases", Text(logicalName_), nullptr};
      // Get answers 0 for a key it found, so the chain stops at the first hit: the new database's
      // section, the dictionary's section, the top level. If all three miss, the value is 0, and
      // recovery and replication are switched on.
      if (config->Get(key, value, own) != 0 && config->Get(key, value, dict) != 0 &&
          config->Get(key, value, nullptr) != 0)
        value = 0;
      return value;
    };
    if (databaseKey("disableRecovery") == 0) first = steps.EnableRecovery(base);
    if (databaseKey("disableReplication") == 0 && base->GetAdmin() != nullptr) {
      // Tried even when enabling recovery failed, but its error is kept only if there was none
      // before.
      int replication = base->GetAdmin()->EnableReplication();
      if (replication < 0 && first >= 0) first = replication;
    }
    if (root != nullptr && root->GetConfig() != nullptr) {
      const ZrString path[] = {ZrString("databases"), newName, ZrString("")};
      root->GetConfig()->Set(ZrString("suppressFullInit"), static_cast<unsigned short>(0), path);
    }
  }
  // Step 8.
  if (base->GetState() == ZrBaseOpened) {
    int closed = steps.BaseClose(base);
    if (first >= 0 && closed < 0) first = closed;
  }
  if (installed && root != nullptr) root->SetCurrentTransaction(previous);
  int disconnected = base->Disconnect();
  // The creation's reservation ends with it: it would refuse every later
  // open of that database (-2212) and keep pointing at the deleted base.
  if (root != nullptr) {
    root->UnlockBase(base);
    root->RemoveBase(base);
  }
  delete base;
  // The first error is the answer; without one, the result of disconnecting is.
  return first < 0 ? first : disconnected;
}

int ZrClassDict::ConvertDatabase(const ZrString& name, const ZrParameterSet* parameters) {
  // Step 1.
  ZrBase temporary;
  int error = temporary.Connect(server_);
  if (error < 0) return error;
  // Step 2.
  ZrExcMgr* own = GetExcMgr(1);
  ZrExcMgr* theirs = temporary.GetExcMgr(1);
  if (own != nullptr && theirs != nullptr) {
    // The current callback is read by swapping in null, and the next line puts it back at once.
    // The same exchange serves the other settings below.
    ZrExceptionCallback* exception = own->ChangeExceptionCallback(nullptr);
    own->ChangeExceptionCallback(exception);
    if (exception != nullptr) {
      theirs->ChangeExceptionCallback(exception);
    } else {
      // Without a callback object the method reference is copied in its place, so the temporary
      // base reports errors the way this dictionary does.
      ZrMethodRef error = own->ChangeError(ZrMethodRef());
      own->ChangeError(error);
      theirs->ChangeError(error);
    }
    ZrActionCallback* action = own->ChangeActionCallback(nullptr);
    own->ChangeActionCallback(action);
    if (action != nullptr) {
      theirs->ChangeActionCallback(action);
    } else {
      // The three action references are copied only when there is no action callback object.
      ZrMethodRef starting = own->ChangeActionStarting(ZrMethodRef());
      own->ChangeActionStarting(starting);
      theirs->ChangeActionStarting(starting);
      ZrMethodRef pending = own->ChangeActionPending(ZrMethodRef());
      own->ChangeActionPending(pending);
      theirs->ChangeActionPending(pending);
      ZrMethodRef terminated = own->ChangeActionTerminated(ZrMethodRef());
      own->ChangeActionTerminated(terminated);
      theirs->ChangeActionTerminated(terminated);
    }
  }
  // Step 3.
  int result = ZrGetDictSteps().Convert(&temporary, name, this, 0, parameters);
  // Disconnected whether or not the conversion succeeded; the conversion's result is returned.
  temporary.Disconnect();
  return result;
}

std::vector<ZrMetaPersClass*> ZrPersistentClasses(ZrClassDict* dictionary) {
  std::vector<ZrMetaPersClass*> classes;
  if (dictionary == nullptr) return classes;
  const unsigned long count = dictionary->GetNumClassNumbers();
  for (unsigned long position = 0; position < count; ++position) {
    ZrMetaTypeHandle* handle = nullptr;
    if (dictionary->Get(handle, position, 0) != 0 || handle == nullptr) continue;
    ZrMetaType* type = handle->GetClassDesc();
    ZrMetaPersClass* persClass = type != nullptr ? type->Cast2ZrMetaPersClass() : nullptr;
    if (persClass != nullptr) classes.push_back(persClass);
  }
  return classes;
}

int ZrClassDict::OpenApplicationBuckets(ZrBase* base, int mode) {
  if (base == nullptr || base->GetAdmin() == nullptr) return ERR_ZR_NOT_OPEN;
  // A master describes no classes of its own: the database's classes are
  // those of its sub-dictionaries, and each of them makes its buckets (a
  // class of the base kernel that several describe is made once).
  if (ZrMasterDict* master = cast2ZrMasterDict()) {
    for (short offset = 0;; ++offset) {
      ZrClassDict* sub = nullptr;
      int result = master->GetDictionaryByOffset(offset, sub);
      if (result == ERR_ZR_NOT_ALLOWED) return 0;
      // A master that found itself as its own sub-dictionary would recurse without end, so that
      // counts as an error, like a missing one.
      if (result == 0 && (sub == nullptr || sub == this)) result = ERR_ZR_SUBSCHEMA_NOT_OPEN;
      if (result == 0) result = sub->OpenApplicationBuckets(base, mode);
      if (result < 0) return result;
    }
  }
  // Step 1.
  const int opening = (base->GetRunningMode() & 0x200) != 0 ? 0 : mode;
  ZrAdmin* admin = base->GetAdmin();
  // Steps 2 to 5.
  ZrMetaClEntry* entry = nullptr;
  for (uint32_t i = 0; classes_->GetEntry(i, entry, nullptr) == 0; ++i) {
    // Handles are chained from the newest version to older ones, so the last in the chain is the
    // oldest. Its description stands for the class when the bucket is looked up.
    ZrMetaTypeHandle* oldest = entry->newest;
    while (oldest != nullptr && oldest->GetNext() != nullptr) oldest = oldest->GetNext();
    if (oldest == nullptr || oldest->IsInvalid()) return ERR_ZR_NO_CLASS;
    int error = 0;
    ZrMetaType* desc = oldest->GetClassPtr(error, 3);
    if (error < 0) return error;
    if (desc == nullptr) return ERR_ZR_NO_CLASS;
    ZrMetaPersClass* persistent = desc->Cast2ZrMetaPersClass();
    // A class that is not persistent has no bucket and is passed over.
    if (persistent == nullptr) continue;
    ZrBucket* bucket = nullptr;
    // Looked up without making one: a bucket made here creates its index
    // files when the database is being created.
    ZrMgr* registry = admin->GetZrMgr();
    error = registry != nullptr ? registry->GetBucket(desc->GetDatabaseClassId(), bucket, 0) : ERR_ZR_NO_BUCKET;
    // Only a missing bucket is opened, and only mode 1 is passed on as 1. A bucket already
    // registered is left as it is; other errors end the loop.
    if (error == ERR_ZR_NO_BUCKET) error = admin->OpenBucket(persistent, opening == 1 ? 1 : 0);
    if (error < 0) return error;
    // The index checks and index member paths of a bucket join with the
    // buckets' layer.
  }
  return 0;
}

int ZrClassDict::OpenApplicationClassesFor(ZrBase* base, ZrFactoryTab* factoryTab) {
  // A null table keeps the one already set.
  if (factoryTab != nullptr && factoryTab != factoryTab_) factoryTab_ = factoryTab;
  int error = LoadAllDescs();
  if (error < 0) return error;
  if (base == nullptr || base->GetAdmin() == nullptr) return ERR_ZR_NOT_OPEN;
  for (short position = 0;; ++position) {
    ZrMetaPersClass* persistent = nullptr;
    error = Get(&persistent, ZrSTART, position);
    if (error == ERR_ZR_NOT_ALLOWED) break;
    if (error < 0) return error;
    // Passed over only if attribute bit 0x4 is set and the class has no index descriptions. With
    // the bit set and two index descriptions, the bucket is still updated.
    if ((persistent->GetClassAttributes() & 0x4) == 0 || persistent->GetNumIdxDescs() != 0) {
      error = base->GetAdmin()->UpdateBucket(persistent);
      if (error < 0) return error;
    }
  }
  // Passing the base to the index member paths of each bucket joins with
  // the buckets' layer.
  return 0;
}

// ---- Static descriptions and reloading

int ZrClassDict::AddStaticDescs(ZrStaticDescEntry* const* list) {
  // The list may be null; otherwise a null entry must end it. An entry that yields no description
  // is skipped.
  if (list != nullptr) {
    for (ZrStaticDescEntry* const* entry = list; *entry != nullptr; ++entry) {
      ZrMetaType* desc = (*entry)->GetDesc(this);
      if (desc == nullptr) continue;
      int error = classes_->AddDesc(desc, nullptr, 0, 0);
      if (error < 0) return error;
    }
  }
  ZrFactoryTab* table = nullptr;
  int error = FindFactoryTab(table);
  if (error < 0) return error;
  factoryTab_ = table;
  // Linking waits until every static description is in the table and the factory table is known.
  return BindLinkPrepare(IsGeneric() ? nullptr : table);
}

int ZrClassDict::ReloadClassDescs() {
  ZrAllSet* extent = nullptr;
  int error = GetMetaTypeSet(extent);
  if (error < 0) return error;
  // Counted before anything is added: the known classes are refreshed, and the extent is then read
  // on from this number. With 12 entries, reading starts at position 12, the thirteenth
  // description.
  const uint32_t numbers = classes_->GetNumEntries();
  ZrMetaClEntry* entry = nullptr;
  for (uint32_t i = 0; classes_->GetEntry(i, entry, nullptr) == 0; ++i) {
    for (ZrMetaTypeHandle* h = entry->newest; h != nullptr; h = h->GetNext()) {
      ZrMetaType* loaded = h->GetLoaded();
      // A version that is not in memory has nothing to refresh.
      if (loaded == nullptr) continue;
      error = loaded->Refresh(nullptr, nullptr);
      if (error >= 0) loaded->Activate();
      if (error < 0) return error;
    }
  }
  for (long position = numbers;; ++position) {
    ZrObject* object = nullptr;
    error = extent->baseGet(&object, position, ZrSTART, nullptr, nullptr);
    if (error == ERR_ZR_NOT_ALLOWED) break;
    if (error < 0) return error;
    auto* desc = dynamic_cast<ZrMetaType*>(object);
    if (desc == nullptr) return ERR_ZR_NO_CLASS;
    if (desc->GetOwnHandle() == nullptr) new ZrMetaTypeHandle(desc->GetObjectId(), desc->GetClassId(), desc, this);
    error = classes_->AddDesc(desc, nullptr, 0, 0);
    if (error < 0) return error;
  }
  LinkingMode linking(this);
  // Run over the whole table, not just the additions, since refreshed descriptions may refer to
  // new classes.
  error = classes_->LinkAll();
  if (error >= 0) error = classes_->PrepareAll();
  return error;
}

uint32_t ZrClassDict::InternalRecordHeader() const {
  // The class directory is stored and loaded with this same value; without an administration
  // object it is 0.
  return admin_ != nullptr ? admin_->GetDiskParmWord() : 0;
}

int ZrClassDict::RefreshStub() {
  int error = classes_->RefreshAll();
  if (error < 0) return error;
  return classes_->StoreClassDirectory(admin_, InternalRecordHeader(), typeMgr_);
}

// ---- Small operations

int ZrClassDict::PrepareAll() { return classes_->PrepareAll(); }
int ZrClassDict::PurgeOldVersions() { return classes_->PurgeOldVersions(); }
int ZrClassDict::AttachSystemIndexes() { return classes_->AttachSystemIndexes(this); }
long ZrClassDict::GetDescCount() { return descCount_; }
void ZrClassDict::SetDescCount(long count) { descCount_ = count; }
unsigned long ZrClassDict::GetNumClassNumbers() { return classes_->GetNumEntries(); }
int ZrClassDict::GetAuxiliary(long* out) {
  if (out != nullptr) *out = static_cast<long>(reinterpret_cast<intptr_t>(auxiliary_));
  return 0;
}
int ZrClassDict::AppendUpdateLog(ZrUpdateLogEntry* entry) {
  if (entry == nullptr) return ERR_ZR_ILLEGAL_CALL;
  return classes_->AppendUpdateLog(-2, *entry);
}

const std::vector<ZrUpdateLogEntry>& ZrClassDict::GetAppendedUpdateLog() {
  // The list is a member rebuilt on each call, so a reference from an earlier call shows the new
  // contents. Copy it to keep it.
  appendedUpdateLog_.clear();
  for (uint32_t b = 0; b < classes_->GetNumBranches(); ++b) {
    ZrUpdateLogs* updates = classes_->GetBranchUpdateLogs(static_cast<int32_t>(b), 0);
    // Entries are collected branch by branch in rising number; a branch without update logs adds
    // none.
    if (updates != nullptr) appendedUpdateLog_.insert(appendedUpdateLog_.end(), updates->entries.begin(), updates->entries.end());
  }
  return appendedUpdateLog_;
}

