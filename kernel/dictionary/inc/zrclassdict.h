// The class dictionary ZrClassDict, a base that holds a schema, and the
// master dictionary ZrMasterDict that serves several dictionaries as one
// schema. A dictionary is created (it receives its internal class
// descriptions), opened with or without the application's factory tables
// (its class directory deferred or every description loaded), reconnected
// and closed; it creates and converts the databases that use it. It holds
// two class lists: the system list (numbers below 100, not shared, built
// from the static descriptions at every open) and the class list of its
// stored descriptions (shared); lookups ask the class list first.
#ifndef ZRCLASSDICT_H
#define ZRCLASSDICT_H

#include <memory>
#include <vector>

#include "zrbase.h"
#include "zrclmap.h"
#include "zrcrits.h"
#include "zrhash.h"
#include "zrlinkerr.h"
#include "zrset.h"
#include "zrupdatelog.h"

class ZrAllSet;
class ZrAssoc;
class ZrClassNameAliasAllSet;
class ZrConfig;
class ZrMetaClass;
class ZrMetaClasses;
class ZrMetaNonPersClass;
class ZrMetaNonPersClassSet;
class ZrMetaOnDemand;
class ZrMetaOnDemandSet;
class ZrMetaPersClass;
class ZrMetaPersClassSet;
class ZrMetaPersContainer;
class ZrMetaType;
class ZrMetaTypeHandle;
class ZrMetaTypeSet;
class ZrObject;
class ZrOutStreamStub;
class ZrUpdateLogEntry;
class ZrRevisionLogs;
class ZrUpdateLogs;
struct ZrFactoryTab;
struct ZrStaticClassDesc;
class ZrIndexDesc;

// A stored description as the schema import names it: the reference of
// its object, its class id and its class name.
struct ZrMetaTypeRef {
  ZrRef ref;
  ZrClassId id{0, 0};
  ZrString name;
  ZrObject* object = nullptr;  // a copy: the transferred description in memory
};
using ZrMetaTypeRefList = std::vector<ZrMetaTypeRef>;

// Where CreateDatabase makes a database: 0 by this process, any other
// value by the server of a remote dictionary.
using ZrCreateLocation = int32_t;

// A compiled-in class that a dictionary registers on demand: it yields its
// description in a dictionary (null: none).
class ZrStaticDescEntry {
 public:
  virtual ~ZrStaticDescEntry();
  virtual ZrMetaType* GetDesc(ZrClassDict* dictionary) = 0;
};

class ZrClassDict : public ZrBase {
 public:
  // Both class lists, uses-factory 1, alias state 1, the rest empty.
  ZrClassDict();
  // Deletes both class lists and the access pattern directory.
  ~ZrClassDict() override;

  // ---- Operations of the base that the dictionary overrides.
  // Reopens the dictionary on a server after a broken connection.
  int Reconnect(const ZrString& server) override;
  // Under the mutex as writer: _Open(name, mode, master, usesFactory).
  int Open(const ZrString& name, unsigned short mode, ZrClassDict* master, unsigned short usesFactory) override;
  // _Close(0).
  int Close() override;
  // 0 at level 0; else commits the dictionary's own resource.
  int CommitTransaction() override;
  unsigned short IsDictionary() override;
  ZrClassDict* cast2ZrClassDict() override;
  // The base's creation slot creates a dictionary with the present
  // uses-factory flag.
  int Create(const ZrString& name, const ZrString& path, ZrClassDict* dictionary,
             const ZrParameterSet* parameters) override;
  // Always -2999.
  int Update() override;
  // The master dictionary when there is one, else the dictionary itself.
  ZrClassDict* GetDictionary() override;
  // Always the dictionary's own default transaction.
  ZrTransaction* CurrentTransaction() override;
  // Exchanges the dictionary's own current transaction; the root's stays.
  ZrTransaction* SetCurrentTransaction(const ZrTransaction* transaction) override;
  // Registers the system handles, bootstraps the meta classes and, when
  // creating a dictionary, creates its internal descriptions.
  virtual int _Prepare(int, int create);
  // The open worker (with a context: reopening under reconnection).
  virtual int _Open(const ZrString& name, unsigned short mode, ZrClassDict* master, unsigned short usesFactory,
                    ZrBaseReConnectContext* context, const ZrParameterSet* parameters);

  // ---- Operations the dictionary adds, in their order.
  // Loads the application's class descriptions once (flag bit 1).
  virtual int OpenApplicationClasses(ZrBase* base, ZrFactoryTab* factoryTab, unsigned short create);
  virtual int CreateDatabase(const ZrString& name, const ZrString& dictName, const ZrString& server,
                             ZrCreateLocation location, const ZrParameterSet* parameters);
  // With this dictionary's logical name and an empty server.
  virtual int CreateDatabase(const ZrString& name, ZrCreateLocation location, const ZrParameterSet* parameters);
  virtual int ConvertDatabase(const ZrString& name, const ZrParameterSet* parameters);
  // With the identifier's local class id.
  virtual int GetHandle(ZrMetaTypeHandle*& handle, const ZrClassIdentifier& id);
  // The descriptions of one meta kind, one at a time (the class list's
  // cursor).
  virtual int GetOfKind(ZrObject** out, const ZrClassId& kind, ZrSeekMode mode, short offset);
  // The handle of exactly that class id, registered when there is none.
  virtual int GetHandle(ZrMetaTypeHandle*& handle, const ZrClassId& id);
  // The prepared current description of the id's number, or of a number.
  virtual int GetDesc(ZrMetaType*& desc, const ZrClassId& id);
  virtual int GetDesc(ZrMetaType*& desc, unsigned long number);
  // The handle `step` places along the chain of the class-list entry at
  // `position` (from its newest version); -2005 past the entries or chain.
  virtual int Get(ZrMetaTypeHandle*& handle, unsigned long position, unsigned short step);
  virtual int Get(ZrMetaPersContainer** desc, ZrSeekMode mode, short offset);
  virtual int Get(ZrMetaTypeSet** desc, ZrSeekMode mode, short offset);
  // A description by name (loaded and prepared).
  virtual int Get(ZrMetaType** desc, const ZrString& name);
  virtual int Get(ZrMetaPersClassSet** desc, ZrSeekMode mode, short offset);
  virtual int Get(ZrMetaPersClass** desc, ZrSeekMode mode, short offset);
  virtual int Get(ZrMetaOnDemandSet** desc, ZrSeekMode mode, short offset);
  virtual int Get(ZrMetaOnDemand** desc, ZrSeekMode mode, short offset);
  virtual int Get(ZrMetaNonPersClassSet** desc, ZrSeekMode mode, short offset);
  virtual int Get(ZrMetaNonPersClass** desc, ZrSeekMode mode, short offset);
  // The prepared newest description of a number.
  virtual int GetNewestDesc(ZrMetaType*& desc, unsigned long number);
  // Lookups: the class list first, then the system class list; -2003 when
  // neither has the class. The handle of the newest version; of the
  // current version by name ("__ZrNoLink": 0 and null) or by number.
  virtual int GetNewestVersion(ZrMetaTypeHandle*& handle, unsigned long number);
  virtual int GetClassDesc(ZrMetaTypeHandle*& handle, const ZrString& name);
  virtual int GetClassDesc(ZrMetaTypeHandle*& handle, unsigned long number);
  // Schema modification.
  virtual int DeleteDesc(const ZrString& name);
  // Discontinued: -2996.
  virtual int DeleteDesc(ZrClassId& id);
  virtual int PurgeDesc(const ZrString& name);
  virtual int AddDesc(ZrMetaType* desc, unsigned short& flags, int temporary, ZrConfig* config);
  virtual int Link();
  virtual int BeginModify();
  virtual int EndModify();
  virtual int AbortModify();
  // Class name aliases.
  virtual int GetAliasClassName(const ZrString& name, const ZrString& key, ZrString& alias);
  virtual int GetZARNClassName(const ZrString& alias, const ZrString& key, ZrString& name);
  virtual int RegisterAliasClassName(const ZrString& name, const ZrString& key, const ZrString& alias);
  virtual int RemoveAliasClassName(const ZrString& alias, const ZrString& key);
  // Deletes every alias of a class the modification deletes and empties
  // both alias caches; 0 when the dictionary has no alias index.
  int DeleteClassAliases(ZrMetaClass* cls);
  // The class id kept in the handle; the identifier's local class id.
  virtual const ZrClassId& GetUniqueOfHandle(const ZrMetaTypeHandle& handle);
  virtual const ZrClassId& GetUnique(const ZrClassIdentifier& id);
  // Exactly that number and version; nothing is registered.
  virtual int FindHandle(ZrMetaTypeHandle*& handle, const ZrClassId& id);
  virtual int FindDesc(ZrMetaType*& desc, const ZrClassId& id);
  // Resolves a class by name and id: with `id` set by the id (exact: number
  // and version, else the number alone), else by the name, writing the id;
  // "C@schema" in that schema's dictionary when it is open (-2813 else).
  virtual int ResolveClassName(ZrMetaType*& desc, ZrClassId& id, const ZrString& name,
                               unsigned short exact);
  // The master dictionary this dictionary was opened for, or null.
  virtual ZrMasterDict* GetMasterDict();
  // Forgets every loaded description: both lists cleared, flag bit 1 off.
  virtual int UnloadClassDescs();
  // Loads the application classes and updates the buckets of a database.
  virtual int OpenApplicationClassesFor(ZrBase* base, ZrFactoryTab* factoryTab);
  virtual long GetDescCount();
  virtual void SetDescCount(long count);
  // Class-number entries of the class list.
  virtual unsigned long GetNumClassNumbers();
  // Registers the descriptions of a null-terminated list of compiled-in
  // classes, then binds the factory rows, links and prepares.
  virtual int AddStaticDescs(ZrStaticDescEntry* const* list);
  // Names the class-list entry of the handle's class after its description.
  virtual int UnloadHandle(ZrMetaTypeHandle* handle);
  // The application's factory table, null (or the generic marker) without.
  virtual ZrFactoryTab* GetFactoryTab();
  // The extent of all descriptions of the dictionary.
  virtual int GetMetaTypeSet(ZrAllSet*& set);
  // Writes the auxiliary cached object; 0.
  virtual int GetAuxiliary(long* out);
  // Refreshes every loaded description from the extent and registers the
  // descriptions the class list does not know yet.
  virtual int ReloadClassDescs();
  // Appends a copy of the entry to the update log of the class list's
  // current branch (a new branch when none is current); -2005 when it
  // cannot be made.
  virtual int AppendUpdateLog(ZrUpdateLogEntry* entry);

  // ---- Non-virtual operations.
  // The create of a dictionary: a new dictionary database, left open.
  int Create(const ZrString& name, unsigned short, unsigned short usesFactory, const ZrParameterSet* parameters);
  // The close worker: keepHelpers 0 aborts the open transactions and
  // unloads the descriptions; 1 (reconnection) keeps them.
  int _Close(unsigned short keepHelpers);
  // Reconnect needed (1), not needed (0), or an error.
  int CheckReconnect(const ZrString& server);
  // Opens the bucket of every persistent class in a database: mode 0
  // missing buckets, 1 also missing indexes, 2 also rebuilt indexes.
  int OpenApplicationBuckets(ZrBase* base, int mode);
  // Reloads every description of the class list's chains, then writes the
  // class directory.
  int RefreshStub();
  // The four forwarding operations.
  int PrepareAll();
  int PurgeOldVersions();
  int AttachSystemIndexes();
  void SetMasterDict(ZrMasterDict* master) { master_ = master; }
  // The file name and extension of the dictionary (no directory).
  const ZrString& GetAssocName() const { return assocName_; }
  // The class id a new description receives: a new version of a given
  // number, else the next free user class number with version 0.
  int NewClassId(ZrClassId& out, const ZrClassId& given);
  // Gives every new dictionary its internal class descriptions.
  int CreateInternalDescs();
  // The least of a schema modification for new classes: the begin worker,
  // a description from a static one, the add of a class the dictionary does
  // not hold, and the end worker (internal: no revision is counted).
  int BeginModifyWorker();
  int AddStaticDesc(const ZrStaticClassDesc* staticDesc, ZrIndexDesc* const* indexDescs);
  int InternalAddDesc(ZrMetaType* desc, unsigned short& flags, int temporary, ZrConfig* config);
  // With given revision and update logs (an import) or none.
  int EndModifyWorker(ZrRevisionLogs* givenRevisions, ZrUpdateLogs* givenUpdates, unsigned short internal);
  // Unloads one description of the class list (mode 3 only).
  int UnloadClassDesc(unsigned long number, unsigned short position, int mode);

  // ---- The schema registry and the schema import.
  // The registry id and address the dictionary's administration keeps
  // (both empty: no registry).
  int GetDictId(ZrString& id, ZrString& address) const;
  int SetDictId(const ZrString& id, const ZrString& address);
  // Registers the dictionary, its classes and its revisions with the
  // registry at the address and keeps the id it answers: -7017 when an id
  // is kept already.
  int RegisterToSchemaRegistry(const ZrString& address);
  // Registers again under the kept id and address: -7015 without an id.
  int ReRegisterToSchemaRegistry();
  // Moves the registration to another address: -7015 without an id.
  int RenameRegistry(const ZrString& newAddress);
  // Forgets the registration.
  int RemoveRegistry();
  // Takes over the descriptions and the schema history this dictionary
  // lacks from another one of the same registry and id, in a schema
  // modification of its own: -7018 unless both are registered, -7027 for
  // other registries or ids.
  int ImportSchema(ZrClassDict* other);
  // The steps of the import: the descriptions the other dictionary has and
  // this one lacks; their copies transferred into this dictionary; the
  // copies registered and taken into the class list.
  int GetAdditionalDescs(ZrClassDict* other, ZrMetaTypeRefList& list);
  int CopyDesc(ZrBase* other, const ZrMetaTypeRefList& list, ZrMetaTypeRefList& copies);
  int ImportDesc(ZrBase* other, const ZrMetaTypeRefList& list);

  ZrMetaClasses* GetClassList() { return classes_; }
  // The record header in front of an internal record's content: the
  // header length of the administration object (0 without one).
  uint32_t InternalRecordHeader() const;
  ZrMetaClasses* GetSystemClassList() { return systemClasses_; }
  // Handles registered by GetHandle.
  unsigned long GetRegisteredHandles() const { return registeredHandles_; }
  // The update-log entries appended so far.
  // The update-log entries of every branch of the running modification.
  const std::vector<ZrUpdateLogEntry>& GetAppendedUpdateLog();
  // Flag bit 1: the application classes are open.
  unsigned short AreApplicationClassesOpen() const { return (flags_ & 0x2) != 0; }
  // Flag bit 2: a schema modification is in progress.
  unsigned short IsModifying() const { return (flags_ & 0x4) != 0; }

  // Splits "class@schema": -2803 without "@", -2002 with "@" at either end.
  static int SplitClassName(const ZrString& qualified, ZrString& name, ZrString& schema);
  // One of the kernel's classes that are never stored.
  static unsigned short IsTransientClass(const ZrString& name);
  // A user class of this dictionary: from 40 in a dictionary of the oldest
  // format (first version word 0), else the user and ODMG ranges.
  unsigned short UserClass(ZrMetaType* desc);

  // The errors of the dictionary's links, kept until cleared.
  ZrLinkErrorMgr* GetLinkErrorMgr() { return &linkErrors_; }

  // Whether the dictionary was opened with factory tables.
  unsigned short UsesFactory() const { return usesFactory_; }
  // The fixed address that stands for "no factory table".
  static ZrFactoryTab* GenericMarker();
  // No factory table (null or the generic marker).
  unsigned short IsGeneric() const;
  // Generic, or generic access allowed (flag bit 0).
  unsigned short AllowsGenericAccess() const;
  void AllowGenericAccess() { flags_ |= 0x1; }
  void* GetAccessPatternDir() const { return accessPatterns_; }
  // Takes ownership of the directory that the access-pattern code built.
  void SetAccessPatternDir(void* directory, void (*destroy)(void*));

  // ---- Class-number ranges.
  static unsigned short IsUserClassId(const ZrClassId& id) { return IsUserClassNumber(id.number); }
  static unsigned short IsUserClassNumber(uint16_t number) { return number >= 100 && number <= 65300; }
  static unsigned short IsODMGClassId(const ZrClassId& id) { return id.number >= 65501 && id.number != 0xFFFF; }
  // Up to ZrParameterSet (54): the meta classes and basic persistent ones.
  static unsigned short IsMetaClassId(const ZrClassId& id) { return id.number <= 54; }
  // ZrGroupOnDemandCSet (71) to ZrRight (89): users, groups and rights.
  static unsigned short IsInternalClassId(const ZrClassId& id) { return id.number >= 71 && id.number <= 89; }
  static unsigned short IsJavaClassId(const ZrClassId& id) { return id.number >= 65311 && id.number <= 65500; }
  static unsigned short IsToolClassId(const ZrClassId& id) {
    return !IsUserClassId(id) && !IsInternalClassId(id) && id.number > 54;
  }

 protected:
  // The factory table of this dictionary (Create, _Open, AddStaticDescs).
  int FindFactoryTab(ZrFactoryTab*& table);
  // The file name and extension of the logical (or "./": physical) name.
  void ComputeAssocName();
  // Every stored description registered, bound, linked and prepared.
  int LoadAllDescs();
  // Binds the factory rows, links and prepares the class list with
  // running-mode bit 0x4000.
  int BindLinkPrepare(const ZrFactoryTab* rows);
  // Steps 5 to 10 of the open worker, once the base is open.
  int OpenSteps(bool loginAsked, unsigned short usesFactory, ZrBaseReConnectContext* context);
  // The login loop of an open that asked for a login.
  int LoginLoop();
  // Creates a database that uses this dictionary by this process.
  int CreateNewDatabase(const ZrString& name, const ZrString& dictName, const ZrString& server,
                        const ZrParameterSet* parameters);
  // Appends a new class to the derived lists of its bases.
  int AppendToBases(ZrMetaClass* cls);
  // Gives the older versions of a class the new version's index
  // descriptions.
  int PropagateIndexes(ZrMetaType* desc, ZrMetaType* stored);
  // Releases the registry session; flag bit 2 goes.
  void ReleaseSession();
  // A 16-bit key of the dictionary's subsection of "schemata", else the
  // top level.
  unsigned short SchemataFlag(const char* key, unsigned short fallback);
  // The same in another section.
  unsigned short SectionFlag(const char* section, const char* key, unsigned short fallback);

  // The alias sets: a new extent of ZrClassNameAlias sorted by the named
  // index (the index's error, -2020 when it is missing).
  virtual int MakeAliasAllSet(const ZrString& indexName, ZrClassNameAliasAllSet*& set);
  // On first use (state 1): both sets; state 0 on success, 2 on -2020.
  int CreateAliasAllSets();
  // Deletes both sets; state 1.
  void DeleteAliasAllSets();

  ZrLinkErrorMgr linkErrors_;
  ZrMetaClasses* systemClasses_;  // owned
  ZrMetaClasses* classes_;        // owned
  ZrFactoryTab* factoryTab_ = nullptr;  // not owned
  ZrAllSet* metaTypeSet_ = nullptr;     // owned
  void* auxiliary_ = nullptr;
  long descCount_ = 0;
  unsigned long registeredHandles_ = 0;
  ZrMasterDict* master_ = nullptr;  // not owned
  ZrClassNameAliasAllSet* aliasesByAlias_ = nullptr;   // owned, sorted by "ZrCNAaliasNameIdx"
  ZrClassNameAliasAllSet* aliasesBySystem_ = nullptr;  // owned, sorted by "ZrCNAzarnNameIdx"
  unsigned short aliasState_ = 1;
  ZrString assocName_;
  unsigned short usesFactory_ = 1;
  void* accessPatterns_ = nullptr;  // owned
  void (*destroyAccessPatterns_)(void*) = nullptr;
  unsigned short flags_ = 0;
  ZrTransaction* currentTransaction_ = nullptr;  // the dictionary's own current transaction
  std::vector<ZrUpdateLogEntry> appendedUpdateLog_;  // GetAppendedUpdateLog's copy

 private:
  ZrClassDict(const ZrClassDict&) = delete;
  ZrClassDict& operator=(const ZrClassDict&) = delete;
};

// The factory tables of a dictionary in an association list: the first
// table of the entries named by the assoc name, their rows chained into one
// list; the error through `error`. A null list: the generic marker.
ZrFactoryTab* ZrAssocFindName(ZrAssoc* list, const ZrString& assocName, ZrClassDict* dict, int* error);

// A dictionary made of the sub-dictionaries of its base directory: the
// class mapping gives every class of every sub-dictionary a class id that
// is unique within the master, and lookups go to the sub-dictionary that
// owns the class. Sub-dictionaries are opened for the master and are its
// child bases; the directory order is the offset order.
class ZrMasterDict : public ZrClassDict {
 public:
  // The cache lock only above the one-lock level of the thread manager.
  ZrMasterDict();
  explicit ZrMasterDict(int& result);
  ~ZrMasterDict() override;

  // ---- Operations of the base and the dictionary that the master
  // overrides.
  // The dictionary open, the base directory (lock mode 1015), the class
  // mapping and, unless "deferredSubSchemaOpen" is set, every
  // sub-dictionary; any error closes the master again.
  int Open(const ZrString& name, unsigned short mode, ZrClassDict* master, unsigned short usesFactory) override;
  // Empties the mapping and the caches, closes the children, then the
  // dictionary.
  int Close() override;
  unsigned short IsMasterDict() override;
  ZrMasterDict* cast2ZrMasterDict() override;
  ZrClassDict* GetDictionary() override;
  // Each child: its master member cleared, its descriptions unloaded, the
  // base closed through its administration object and dropped.
  int CloseAllChildren() override;
  // Nothing is prepared.
  int _Prepare(int, int create) override;
  // Locally only (-2995): a new master database, with the sub-dictionary
  // of parameter "Import" added when it names one (its user class ids
  // kept as unique ids), and the class mapping stored.
  int Create(const ZrString& name, unsigned short mode, unsigned short usesFactory,
             const ZrParameterSet* parameters);
  int Create(const ZrString& name, const ZrString& path, ZrClassDict* dictionary,
             const ZrParameterSet* parameters) override;
  // Locally only (-2995): opens the master exclusively and rebuilds it
  // from its sub-dictionaries as they are now.
  int Update(const ZrString& name, unsigned short openDictWithFactory, const ZrParameterSet* parameters);
  using ZrClassDict::Update;
  // Temporary registrations only (-2800): in the sub-dictionary of the
  // class's mapping entry, else the first.
  int AddDesc(ZrMetaType* desc, unsigned short& flags, int temporary, ZrConfig* config) override;
  // Links every sub-dictionary in offset order; their link errors move to
  // the master's.
  int Link() override;
  // The descriptions of one meta kind across the sub-dictionaries in
  // offset order.
  int GetOfKind(ZrObject** out, const ZrClassId& kind, ZrSeekMode mode, short offset) override;
  // "Class@schema" in the schema's sub-dictionary (-2809 when unknown); a
  // plain name in the sub-dictionary of its mapping entry (-2026 without).
  int GetAliasClassName(const ZrString& name, const ZrString& key, ZrString& alias) override;
  // An open child by the master's server and the name.
  ZrBase* FindChild(const ZrString& server, const ZrString& name) override;
  // GetBaseFromAdmin.
  int GetBase(const ZrString& server, const ZrString& name, ZrBase*& base) override;
  // 0 without a base or without create; else the first sub-dictionary's
  // (-2808 when there is none).
  int OpenApplicationClasses(ZrBase* base, ZrFactoryTab* factoryTab, unsigned short create) override;
  // -2808 without a sub-dictionary.
  int CreateDatabase(const ZrString& name, const ZrString& dictName, const ZrString& server,
                     ZrCreateLocation location, const ZrParameterSet* parameters) override;
  using ZrClassDict::CreateDatabase;
  // The handle `step` places along the chain of the entry at `position`,
  // the positions of the sub-dictionaries counted one after the other.
  int Get(ZrMetaTypeHandle*& handle, unsigned long position, unsigned short step) override;
  using ZrClassDict::Get;
  // By unique number: a number outside the user range is the first
  // sub-dictionary's unchanged; a user number is translated through the
  // class mapping (-2806 without entry) and asked of its sub-dictionary.
  int GetDesc(ZrMetaType*& desc, unsigned long number) override;
  using ZrClassDict::GetDesc;
  int GetNewestDesc(ZrMetaType*& desc, unsigned long number) override;
  int GetNewestVersion(ZrMetaTypeHandle*& handle, unsigned long number) override;
  int GetClassDesc(ZrMetaTypeHandle*& handle, unsigned long number) override;
  // By name: "Class@schema" in the sub-dictionary of the schema (-2809
  // when the directory does not know it); a plain name in the
  // sub-dictionary of its mapping entry, else in the first (-2808 without
  // one).
  int GetClassDesc(ZrMetaTypeHandle*& handle, const ZrString& name) override;
  // By unique class id, in the sub-dictionary of its mapping entry with
  // the local class id; by class identifier, in the sub-dictionary of the
  // identifier's schema.
  int GetHandle(ZrMetaTypeHandle*& handle, const ZrClassId& id) override;
  int GetHandle(ZrMetaTypeHandle*& handle, const ZrClassIdentifier& id) override;
  int FindHandle(ZrMetaTypeHandle*& handle, const ZrClassId& id) override;
  int GetDesc(ZrMetaType*& desc, const ZrClassId& id) override;
  int FindDesc(ZrMetaType*& desc, const ZrClassId& id) override;
  // The unique class id of a sub-dictionary's class: the mapping entry of
  // its local id in the sub-dictionary of the identifier's schema (of the
  // handle's dictionary); the invalid class id without either. Class ids
  // that are not user class ids stay as they are.
  const ZrClassId& GetUnique(const ZrClassIdentifier& id) override;
  const ZrClassId& GetUniqueOfHandle(const ZrMetaTypeHandle& handle) override;
  using ZrClassDict::GetClassDesc;
  // The first sub-dictionary that knows the alias: the name followed by
  // "@" and that sub-dictionary's logical name; -2026 when none does.
  int GetZARNClassName(const ZrString& alias, const ZrString& key, ZrString& name) override;
  int UnloadClassDescs() override;
  // On every sub-dictionary in offset order.
  int OpenApplicationClassesFor(ZrBase* base, ZrFactoryTab* factoryTab) override;
  // Its own count and every sub-dictionary's.
  long GetDescCount() override;
  ZrFactoryTab* GetFactoryTab() override;
  // ---- Not supported by a master: -2800 (SetDescCount does nothing).
  int ConvertDatabase(const ZrString& name, const ZrParameterSet* parameters) override;
  int DeleteDesc(const ZrString& name) override;
  int DeleteDesc(ZrClassId& id) override;
  int PurgeDesc(const ZrString& name) override;
  int BeginModify() override;
  int EndModify() override;
  int AbortModify() override;
  int RegisterAliasClassName(const ZrString& name, const ZrString& key, const ZrString& alias) override;
  int RemoveAliasClassName(const ZrString& alias, const ZrString& key) override;
  int ResolveClassName(ZrMetaType*& desc, ZrClassId& id, const ZrString& name, unsigned short exact) override;
  void SetDescCount(long count) override;
  unsigned long GetNumClassNumbers() override;
  int AddStaticDescs(ZrStaticDescEntry* const* list) override;
  int UnloadHandle(ZrMetaTypeHandle* handle) override;
  int GetMetaTypeSet(ZrAllSet*& set) override;
  int GetAuxiliary(long* out) override;
  int ReloadClassDescs() override;
  int AppendUpdateLog(ZrUpdateLogEntry* entry) override;

  // ---- Operations the master adds, in their order.
  // Id 0 is offset 0; else the child base with that database id, opened
  // when needed (-2807 when it cannot be had).
  virtual int GetDictionaryById(short id, ZrClassDict*& dict);
  // 0 when the sub-dictionary is as the directory recorded it at the last
  // update, else -2814; -2008 when it is not open, -2809 when the
  // directory does not list it.
  virtual int CheckVersions(ZrClassDict*& sub);
  // Every mapping entry, then an end of line.
  virtual int PrintPersMapping(ZrOutStreamStub& stream);
  // Adds the derived classes that the master's class mapping lists for the
  // class to its derived list.
  virtual int AppendDerivedClasses(ZrMetaClass* cls);
  // -2809 when the directory does not know the name, -2807 when the
  // sub-dictionary cannot be had.
  virtual int GetDictionaryByName(const ZrString& name, ZrClassDict*& dict);

  // ---- Non-virtual operations.
  // The number of directory entries.
  short GetNumDictionaries();
  // Locally (-2995) and with exclusive access (-2805) only: enters the
  // sub-dictionary in the directory (-2052 when it is listed) or removes
  // it (-2026 when it is not), and rebuilds the master, all in the
  // master's internal transaction; a failure leaves the master as it was.
  int AddDictionary(const ZrString& name);
  int RemoveDictionary(const ZrString& name);
  // Through the offset cache: -2005 past the last entry, -2807 when the
  // sub-dictionary cannot be had.
  int GetDictionaryByOffset(short offset, ZrClassDict*& dict);
  // Opens a sub-dictionary through the administration object: the
  // sub-dictionary's link count, or the error (kept as the last base
  // error) and a null base.
  int GetBaseFromAdmin(const ZrString& server, const ZrString& name, ZrBase*& base);
  ZrClassMapping& GetClassMapping() { return mapping_; }
  // The sub-dictionary and local number of a unique class number.
  int OfUniqueNumber(unsigned long number, ZrClassDict*& dict, unsigned long& local);
  // The sub-dictionary and local class id of a unique class id: a class id
  // that is not a user class id belongs unchanged to the first; else the
  // mapping by unique id with version (-2806 without an entry).
  int OfUniqueId(const ZrClassId& id, ZrClassDict*& dict, ZrClassId& local);

 private:
  // The cache lock when there is one (null: no locking).
  const ZrMTObj* CacheLock() const { return cacheLock_.get(); }
  void EmptyCaches();
  // The sub-dictionary of a directory number through GetBase1 (-2807 when
  // it cannot be had).
  int OfNumber(short number, ZrClassDict*& dict);
  // The first sub-dictionary (-2808 when there is none).
  int FirstDictionary(ZrClassDict*& dict);
  // AddDictionary with the import flag: the user class ids of the new
  // sub-dictionary become its unique ids.
  int AddDictionaryWorker(const ZrString& name, bool import);
  // Commits the internal transaction after a success, else aborts it and
  // reloads the directory and the class mapping as they are stored.
  int EndInternal(int result);
  // The rebuild after a change of the sub-dictionaries: the class mapping,
  // the derived classes across sub-dictionaries, the link of every
  // sub-dictionary, the stored mapping and the master's versions.
  int Rebuild(bool import, bool countRevision);
  int BuildMapping(bool import);
  int LinkDerivedClasses();
  int UpdateVersions(bool import, bool countRevision);
  // Unloads every class description of a sub-dictionary.
  static void UnloadDescriptions(ZrClassDict* sub);

  ZrClassMapping mapping_;
  int16_t currentOffset_ = 0;                              // of the iteration by meta kind
  ZrHashTable schemaCache_{ZrHashTable::kStringKey};       // schema name -> sub-dictionary
  ZrHashTable offsetCache_{sizeof(int16_t)};               // directory offset -> sub-dictionary
  ZrHashTable numberCache_{sizeof(int16_t)};               // directory number -> sub-dictionary
  std::unique_ptr<ZrMTObj> cacheLock_;                     // guards both caches
};

// The persistent classes of a dictionary: the newest description of each
// entry of its class list (a master's entries through its sub-dictionaries),
// in list order.
std::vector<ZrMetaPersClass*> ZrPersistentClasses(ZrClassDict* dictionary);

#endif
