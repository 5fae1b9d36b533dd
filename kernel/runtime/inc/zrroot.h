// The process root ZrRoot: the one object of a started runtime. It shares
// open databases, dictionaries and workspaces by server and name with link
// counts (the base list and its search), keeps the reserved bases, the
// transaction resources that handles point into, the current transaction
// of each thread, the configuration, the module manager, the index-key
// extractors, the login and link-repair callbacks, and tells which backend
// a server name stands for.
#ifndef ZRROOT_H
#define ZRROOT_H

#include <cstdint>

#include "zrlinkedlist.h"
#include "zrstring.h"
#include "zrtls.h"
#include "zrtrhandle.h"
#include "zrvarray.h"

class ZrBase;
class ZrBaseDesc;
class ZrClassDict;
class ZrConfig;
class ZrDateTime;
class ZrDllManager;
class ZrFileLogMgr;
class ZrIndexKeyExtractor;
class ZrLogin;
class ZrMasterDict;
class ZrReplicaManager;
class ZrThreadMgr;
class ZrTransaction;
class ZrTransactionResource;
class ZrWorkspace;
class ZrAssoc;

// The transaction behaviour of a process (the first argument of InitZARN).
enum ZrTransactionBehavior : int32_t {
  ZrNoTransactionBehavior = 0,
  ZrSingleTransaction = 1,    // every program of the system passes 1
  ZrMultipleTransactions = 2  // a transaction is made current for a call
};

// The backend a server name stands for (low 7 bits).
enum ZrBackend : int32_t {
  ZrBackendUnknown = 0,
  ZrBackendNative = 0x01,
  ZrBackendRemote = 0x02,
  ZrBackendRelational = 0x08,
  ZrBackendDB2 = 0x10,
  ZrBackendOracle = 0x20,
  ZrBackendMSSQL = 0x40
};

// Kinds of a base search (any matching bit accepts).
const int ZR_KIND_DATABASE = 1;
const int ZR_KIND_DICTIONARY = 2;
const int ZR_KIND_WORKSPACE = 4;
const int ZR_KIND_MASTER_DICT = 8;

// One entry of a base list: the base (null once it left the list) and its
// state when the entry was made (3 once cleared, 4 hidden). Its serial
// tells an entry from one made later in the memory of a freed one.
class ZrBaseListEntry : public ZrCheckedListItem {
 public:
  ZrBaseListEntry(ZrBase* listed, int32_t entryState) : base(listed), state(entryState) {}
  ZrBase* base;
  int32_t state;
};

// A list of bases: the root's open bases and reserved bases, a database's
// child bases, a master dictionary's member dictionaries. Its search is the
// rule by which two names denote the same database.
class ZrBaseList {
 public:
  ZrBaseList();
  virtual ~ZrBaseList();

  // 0 and the first base that passes, -502 when none does (or the list is
  // empty). With a physical name the names are compared as paths.
  int Find(const ZrString& server, const ZrString& name, int kindMask, ZrBase** found,
           const ZrString* physicalName = nullptr, ZrMasterDict* master = nullptr);
  // A new entry with the base's state (3 for a null base), appended.
  ZrBaseListEntry* Append(ZrBase* base, int32_t state);
  // The entry of the base, or null.
  ZrBaseListEntry* EntryOf(const ZrBase* base) const;
  // Unlinks and deletes the entry.
  void Delete(ZrBaseListEntry* entry);

  ZrBaseListEntry* First() const { return static_cast<ZrBaseListEntry*>(entries_.First()); }
  static ZrBaseListEntry* Next(const ZrBaseListEntry* entry) {
    return static_cast<ZrBaseListEntry*>(entry->Next());
  }
  int16_t GetCount() const { return count_; }
  void SetCount(int16_t count) { count_ = count < 0 ? 0 : count; }

 private:
  ZrBaseList(const ZrBaseList&) = delete;
  ZrBaseList& operator=(const ZrBaseList&) = delete;

  ZrLinkedList entries_;
  int16_t count_ = 0;  // live entries
};

// The comparison of two database paths: the component holding the marker
// ("objects", with option 1 "_objects") is cut with the separator before
// it; option 2 ignores case. True when what is left is equal.
bool ZrSameDatabasePath(const ZrString& a, const ZrString& b, int options);

class ZrTransResList {
 public:
  ZrTransResList() = default;
  ~ZrTransResList() = default;
  ZrLinkedList items;
  int16_t transactions = 0;

 private:
  ZrTransResList(const ZrTransResList&) = delete;
  ZrTransResList& operator=(const ZrTransResList&) = delete;
};

class ZrRoot {
 public:
  using RepairLinkFunction = int (*)(ZrString& server, ZrString& name, int error);
  using UserNameFunction = int (*)(ZrString& user, ZrString& password, int flag);

  // The process thread manager: null outside a started runtime.
  static ZrThreadMgr* ThreadMgr();
  // The process switch "useOldNullValues".
  static unsigned short UsesOldNullValues();

  // Takes over the configuration; makes the module manager and the
  // file-log manager.
  explicit ZrRoot(ZrConfig* configuration);
  // Closes every base, releases the replica manager, deletes the file-log
  // manager, withdraws the default configuration and deletes it. The module
  // manager is not deleted here (the runtime's stop takes it out first).
  virtual ~ZrRoot();

  // ---- Bases, dictionaries and workspaces: a link count, or an error.
  int GetBase(const ZrString& server, const ZrString& name, unsigned short useFactories,
              ZrBase*& base, unsigned short openMode, ZrClassDict* dictionary);
  int GetBase(const ZrString& server, const ZrString& name, ZrBase*& base, unsigned short openMode,
              ZrClassDict* dictionary);
  int UngetBase(ZrBase* base);
  int GetDictionary(const ZrString& server, const ZrString& name, unsigned short useFactories,
                    ZrClassDict*& dictionary, unsigned short openMode, ZrMasterDict* master);
  int GetDictionary(const ZrString& server, const ZrString& name, ZrClassDict*& dictionary);
  int GetDictionary(const ZrString& server, const ZrString& name, unsigned short useFactories,
                    ZrClassDict*& dictionary);
  int UngetDictionary(ZrClassDict* dictionary);
  int GetWorkspace(ZrBase* parent, const ZrString& server, const ZrString& name,
                   ZrWorkspace*& workspace);
  int UngetWorkspace(ZrWorkspace* workspace);

  unsigned short IsOpen(const ZrString& logicalName, ZrBase** base);
  unsigned short IsOpen(const ZrString& logicalName, int kindMask, ZrBase** base);
  unsigned short IsOpen(const ZrString& server, const ZrString& name, ZrBase** base);
  unsigned short IsOpen(const ZrString& server, const ZrString& name, int kindMask, ZrBase** base);
  // The open workspaces of the process, at most `room` of them into
  // `out`: their number.
  int OpenWorkspaces(ZrWorkspace** out, int room);

  // -2052 when the base has an entry already; else appends one with the
  // base's state (4 for a hidden base) and hands it back.
  int AddBase(ZrBase* base, ZrLinkedListItem** entry);
  // -502 for a null or unlisted base. The entry is deleted for a server-side
  // base or with destroyHandleItems on, else kept cleared (state 3).
  int RemoveBase(ZrBase* base);
  int DeleteUnusedBases();
  // One more link: the new count, -2002 for a null base.
  int AddLink(ZrBase* base);
  int ShowLinkCounts();

  // The bases reserved by a database creation.
  int LockBase(ZrBase* base);
  int UnlockBase(ZrBase* base);
  unsigned short IsBaseLocked(ZrBase* base);

  // ---- Transactions
  // The calling thread's current transaction; asked several times per
  // stored object, so read in place from the thread's record.
  ZrTransaction* CurrentTransaction() {
    ZrTLS* thread = ZrTLSMine();
    return thread != nullptr ? thread->currentTransaction : nullptr;
  }
  // Null and nothing done with behaviour 0; else the previous one.
  ZrTransaction* SetCurrentTransaction(const ZrTransaction* transaction);
  int AddTransRes(ZrTransactionResource* resource, ZrTransResListItem** item);
  void IncrementNumTransactions();
  int RemoveTransRes(ZrTransactionResource* resource, unsigned short keepItem);
  ZrTransResListItem* GetTransResListItem(const void* resource);
  unsigned short TransactionIsValid(ZrTransaction* transaction);
  int16_t GetNumTransactions() const { return transResList_.transactions; }

  // ---- Other
  ZrBackend GetBackendType(const ZrString& server);
  int AppendIndexExtractor(ZrIndexKeyExtractor& extractor);
  ZrIndexKeyExtractor* GetIndexExtractor(const ZrString& name);
  int RemoveIndexExtractor(ZrIndexKeyExtractor& extractor);
  int SetDefaultClientName(const ZrString& name);
  const ZrString& GetDefaultClientName() const { return defaultClientName_; }
  ZrAssoc* GetAssoc();
  RepairLinkFunction SetRepairLink(RepairLinkFunction function);
  UserNameFunction SetUserNameFunction(UserNameFunction function);
  ZrLogin* RegisterLoginCallback(ZrLogin* login);
  int CallLoginFunc(ZrString& user, ZrString& password, int flag, const ZrBaseDesc* description);
  int CallRepairLink(ZrString& server, ZrString& name, int error);
  int MapName(const ZrString& a, const ZrString& b, ZrString& c);
  int AddSchemaWithLoadedFactory(ZrString& schema);
  unsigned short HasSchemaWithLoadedFactory(const ZrString& schema);
  void BeginCriticalSection(const char* label = "ZrRoot::BeginCriticalSection");
  void EndCriticalSection(const char* label = "ZrRoot::EndCriticalSection");
  // The replica manager, made by the module replmgr on first demand.
  int GetReplicaManager(ZrReplicaManager*& manager);

  // ---- Fields that the runtime's start and stop set
  ZrConfig* GetConfig() const { return config_; }
  // The configuration's file name (empty without a configuration).
  ZrString& GetConfigFileName();
  ZrDllManager* GetDllMgr() const { return dllManager_; }
  // Hands the module manager over to the caller (it outlives the root).
  ZrDllManager* TakeDllMgr();
  ZrFileLogMgr* GetFileLogMgr() const { return fileLogMgr_; }
  int32_t GetStartCount() const { return startCount_; }
  void SetStartCount(int32_t count) { startCount_ = count; }
  uint32_t GetFlags() const { return flags_; }
  void SetFlags(uint32_t flags) { flags_ = flags; }
  ZrTransactionBehavior GetTransactionBehavior() const { return behaviour_; }
  void SetTransactionBehavior(ZrTransactionBehavior behaviour) { behaviour_ = behaviour; }
  // 4 when the process runs without transaction behaviour, else the
  // configured level.
  int32_t GetClientConcurrencyLevel() const { return clientConcurrencyLevel_; }
  void SetClientConcurrencyLevel(int32_t level) { clientConcurrencyLevel_ = level; }
  ZrBaseList& GetBaseList() { return bases_; }
  ZrCList& GetExtractorList() { return extractors_; }

  // Flag bit 0: use factory tables.
  static const uint32_t kUseFactories = 0x1;

 protected:
  ZrRoot(const ZrRoot&) = delete;
  ZrRoot& operator=(const ZrRoot&) = delete;

  int32_t clientConcurrencyLevel_ = 4;

 private:
  struct SchemaName : ZrSimpleLinkedListItem {
    explicit SchemaName(const ZrString& text) : name(text) {}
    ZrString name;
  };

  int CreateBase(const ZrString& server, const ZrString& name, unsigned short useFactories,
                 ZrBase*& base, unsigned short openMode, ZrClassDict* dictionary);
  void CloseAllBases();
  // Disconnects, unlists (when the close did not) and deletes the base.
  void DiscardBase(ZrBase* base);
  bool SameReservation(const ZrBase* a, const ZrBase* b) const;

  RepairLinkFunction repairLink_;
  UserNameFunction userName_;
  ZrBaseList bases_;
  ZrTransResList transResList_;
  ZrCList extractors_;
  uint32_t flags_ = 0;
  int32_t startCount_ = 1;
  ZrString defaultClientName_;
  ZrConfig* config_;  // owned
  ZrDllManager* dllManager_;
  ZrFileLogMgr* fileLogMgr_;  // owned
  ZrTransactionBehavior behaviour_ = ZrNoTransactionBehavior;
  ZrLogin* login_ = nullptr;  // not owned
  ZrReplicaManager* replicaManager_ = nullptr;
  ZrBaseList reservedBases_;
  ZrSimpleLinkedList schemas_;  // of SchemaName, owned
};

#endif
