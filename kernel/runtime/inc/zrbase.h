// A database session (ZrBase): one use of a database by the process, a
// connection to a server (or to the engine in this process), one opened
// database with its administration object, the base's transaction
// resources and its child bases. Dictionaries and workspaces are bases too.
// This file holds the class with its fields in order, its virtual
// operations in slot order, the connection through a server text and the
// small operations; also the mapping of server and logical names.
#ifndef ZRBASE_H
#define ZRBASE_H

#include <atomic>
#include <cstdint>
#include <string>

#include "zrbasedir.h"
#include "zrclientid.h"
#include "zrdate.h"
#include "zrobjid.h"
#include "zrroot.h"
#include "zrstring.h"

class FileTransactionManager;
class ZrAdmin;
class ZrBaseConnection;
class ZrBaseImpl;
class ZrBaseListEntry;
class ZrBaseReConnectContext;
class ZrClassDict;
class ZrComRegMgr;
class ZrConnectionFactory;
class ZrDatabaseRepair;
class ZrDictVersInfo;
class ZrFileInfo;
class ZrExcept;
class ZrExcMgr;
class ZrIndexDataStreamContainer;
class ZrInt64;
class ZrLockFileInfo;
class ZrLockSpec;
class ZrMasterDict;
class ZrObjectState;
class ZrParameterSet;
class ZrReplicatorDesc;
class ZrRestoreDesc;
class ZrRoot;
class ZrShellOperation;
class ZrThreadMgr;
class ZrTransaction;
class ZrTransactionResource;
class ZrTypeMgr;
class ZrWatchSpec;
class ZrWorkspace;

// How a session reaches its database.
enum ZrCommMode : int32_t {
  ZrCommNone = 0,    // not connected
  ZrCommLocal = 1,   // the engine runs in this process
  ZrCommServer = 2,  // the server side of a client's session
  ZrCommRemote = 3   // through a server
};

// The state of a session; 3 and 4 only in entries of the root's list.
enum ZrBaseState : int32_t {
  ZrBaseUnconnected = 0,
  ZrBaseConnected = 1,
  ZrBaseOpened = 2,
  ZrBaseDeleted = 3,
  ZrBaseHidden = 4  // a base opened with "hideBase", for the moment it is listed
};

// The properties of a base-level transaction, in order: use shadow
// indexes (1), refresh on abort (0), check point (0).
class ZrTransProps {
 public:
  ZrTransProps() = default;
  ZrTransProps(unsigned short shadow, unsigned short refresh, unsigned short checkPoint)
      : useShadowIndexes(shadow), refreshOnAbort(refresh), checkPoint(checkPoint) {}
  unsigned short useShadowIndexes = 1;
  unsigned short refreshOnAbort = 0;
  unsigned short checkPoint = 0;
};

// The pointer value that EvalLock and EvalWatch read as "none at all".
#define ZR_NO_SPEC_MARK (~static_cast<uintptr_t>(0))

class ZrBase {
 public:
  // The process root; null before the first InitZARN and after the last
  // DeinitZARN.
  static ZrRoot*& ZARN();

  // Database id -1, link count and open-with-factory 1, the type manager
  // (version 5), the implementation record and the base's own thread
  // manager (from the process thread manager's level and mask; none before
  // the runtime starts).
  ZrBase();

  // ---- Virtual operations in slot order.
  // Disconnects a base that is not unconnected, then deletes the default
  // transaction, the implementation record, the type manager and the
  // thread manager.
  virtual ~ZrBase();
  // Connects to the server text: 0 or a negative code.
  virtual int Connect(const ZrString& server);
  // Serving a base for the clients of a server (the communication
  // library's): connected under the server name with the server's
  // connection factory, a registration manager and the server's event hub;
  // -2009 when connected, -2007 when open. TerminateServe closes an open
  // base and drops them again; -2010 when not connected.
  int PrepareServe(const ZrString& serverName);
  int TerminateServe();
  // The name of the transport protocol in use (the communication
  // library's); 0.
  int GetProtocolType(ZrString& protocol);
  virtual int Reconnect(const ZrString& server);
  // OpenBase with no reconnect context and no parameters.
  virtual int Open(const ZrString& name, unsigned short openMode, ZrClassDict* dictionary,
                   unsigned short openDictWithFactory);
  virtual int Close();
  // Base-level transactions (transaction behaviour 0 only, else -4009) on
  // this base's resource of the current transaction (-4011 without one).
  // A nested begin: -4013 when the resource cannot nest, -4010 for
  // properties without shadow indexes unless "appCMS"; 9001 when nested
  // properties differ from the resource's.
  virtual int BeginTransaction(ZrTransProps* props = nullptr);
  virtual int CommitTransaction();
  virtual int AbortTransaction();
  virtual int TransactionLevel();
  // Bit 0x10 of the administration object's flags (0 without one).
  virtual unsigned short IsWorkspace();
  virtual unsigned short IsDictionary();
  virtual unsigned short IsMasterDict();
  virtual ZrWorkspace* cast2ZrWorkspace();
  virtual ZrClassDict* cast2ZrClassDict();
  virtual ZrMasterDict* cast2ZrMasterDict();
  virtual int Create(const ZrString& name, const ZrString& path, ZrClassDict* dictionary,
                     const ZrParameterSet* parameters);
  virtual int Update();
  // The administration object's dictionary (null without one).
  virtual ZrClassDict* GetDictionary();
  // Closes each child and drops it, up to the first error (-2005 counts as
  // success).
  virtual int CloseAllChildren();
  // The thread's current transaction, else the base's default one.
  virtual ZrTransaction* CurrentTransaction();
  virtual ZrTransaction* SetCurrentTransaction(const ZrTransaction* transaction);
  virtual int CheckIndexes(const ZrParameterSet* parameters);
  virtual ZrBase* FindChild(const ZrString& server, const ZrString& name);
  // A base from the root with this base's open-with-factory flag and open
  // mode; released again on failure.
  virtual int GetBase(const ZrString& server, const ZrString& name, ZrBase*& base);
  // The open worker: 0 or a negative code.
  virtual int OpenBase(const ZrString& name, unsigned short openMode, ZrClassDict* dictionary,
                       unsigned short openDictWithFactory, ZrBaseReConnectContext* context,
                       const ZrParameterSet* parameters);

  // ---- Opening (local through the administration object of this
  // process, remote through the connection).
  // The open proper: 0, 2308 when the server asks for a login, or a
  // negative code; a failure leaves the base connected.
  int baseOpen(const ZrString& name, unsigned short openMode, unsigned short create, ZrClassDict* dictionary,
               const ZrParameterSet* parameters);
  // Makes a new database of this one's dictionary with this database's
  // base directory, next surrogate and users (zrbaseclone.cpp); location
  // 0 in this process, 1 on this base's server, other values on the
  // dictionary's. -2035 when it exists; a failure deletes it again.
  int Clone(const ZrString& name, int32_t location, const ZrParameterSet* parameters);
  // Clone's work up to the release: on success `made` is the new base,
  // gotten through the root, and `server` its server text; on failure
  // `made` is null and the new database deleted.
  int CloneWorker(const ZrString& name, int32_t location, const ZrParameterSet* parameters, ZrBase*& made,
                  ZrString& server);
  // From the administration object when open, else through a read-only
  // open of the logical name.
  int GetDictVersInfo(ZrDictVersInfo& info);

  // ---- Transactions, recovery, backup, the event log, the lock file and
  // the object-identifier settings (zrbasetrans.cpp).
  int ActivateAccessPattern(const ZrString& name);
  // With a transaction behaviour the current transaction's; else the
  // virtual operations (begin without properties).
  int _BeginTransaction();
  int _CommitTransaction();
  int _AbortTransaction();
  int _TransactionLevel();
  // Recovery of an open base (-2008; a read-only one -2261 for the first
  // three) through the admin's database shell.
  int EnableRecovery();
  int DisableRecovery();
  int ConfigureRecovery(const ZrParameterSet& parameters);
  int RecoveryState(ZrParameterSet& parameters);
  // A connected base that is not open (-2007 open, -2010 unconnected): the
  // named database opened for the admin's forced work and closed again;
  // remote through the connection.
  int ForceNoRecovery(const ZrString& logicalName);
  int ForceDisableReplication(const ZrString& logicalName);
  // The incremental backup is the replication agent "backupAgent".
  int BeginIncrementalBackup(const ZrString& directory);
  // -2066 when no backup agent runs.
  int EndIncrementalBackup();
  int IsIncrementalBackupRunning();
  int SwitchBackup(ZrString& directory, ZrString& file);
  // The file transaction manager's external-backup mode (actions 17 and
  // 18); remote through the connection. Codes pass MapInitialErrorCodes.
  int BeginExternalBackup(ZrString& directory, ZrString& file);
  int BeginExternalBackup();
  int EndExternalBackup();
  int IsExternalBackupRunning();
  // From parameter "startDate" (a date-time text) when given.
  int ScanEventLog(const ZrParameterSet& parameters);
  // The lock file of this base's database; a remote base on another host
  // asks its server when the local answer is -2704, -2071 or -2031.
  int GetLockFileInfo(ZrLockFileInfo*& info);
  int RemoveDatabaseLockFile();
  // A connected base that is not open; the database needs format 2324 or
  // later (-2038).
  int InitializeObjectIdSettings(const ZrString& logicalName, const ZrObjId& first, const ZrObjId& limit);
  int GetCurrentObjectIdSettings(const ZrString& logicalName, ZrObjId& first, ZrObjId& limit);
  int GenerateUniqueId(ZrInt64& number);
  // Drops the class and object locks and watches that `transaction` holds
  // in this database's buckets (every class, ZrObject's and those derived
  // from it); always 0.
  int CleanLockWatch(ZrTransaction* transaction);

  // ---- Authorization, encryption and workspaces (zrbaseauth.cpp).
  // 0 for a master dictionary or running-mode bits 0x2, 0x40 (0x1000 once
  // open); -2008 unless open; else 1 when the database holds a
  // ZrIndividual.
  int AuthorizationEnabled();
  // Stores the administrator "KELVOSU" (-1) in its group "KELVOSUTEAMS"
  // (-2) with the group's rights on rights and users, logs it in, and
  // stores the default group "ZrDefault" (1) with the given rights on every
  // class: -2008 without admin, -2305 when on, -2306 for an empty password,
  // -4012 inside a batch transaction.
  int EnableAuthorization(const ZrString& password, unsigned short read, unsigned short update,
                          unsigned short del);
  // One description per slot: -2646 for a dictionary, -2632 when the slot
  // is taken, -2634 for parameters that name one twice.
  int AddEncryptionDesc(const ZrString& module, const ZrString& type, const void* key, unsigned long length,
                        const ZrParameterSet* parameters);
  int AddRecodingDesc(const ZrString& module, const ZrString& type, const void* key, unsigned long length,
                      const ZrParameterSet* parameters);
  void ClearEncryptionDesc();
  void ClearRecodingDesc();
  // The descriptions of the database's "encryptionDescManager" (flag bit
  // 0x1 encryption, 0x2 or 0x20 recoding).
  int LoadEncryptionDescriptions(unsigned flags);
  // A remote base that is no dictionary starts the secure channel that
  // "useSecurity" of its server names, unless the channel is secure.
  int HandleCommEncryption(ZrBase* base);
  // Before an open: the channel, then the descriptions when none is set.
  int OpenWithEncryption();
  // -2010 unconnected; 0 and nothing done for a base that is not remote.
  int StartSecureCommunication(const ZrString& module, const ZrString& type, const ZrParameterSet* parameters);
  int EndSecureCommunication();
  // -2008 without admin, -2404 while another user holds the extent of
  // workspace records, -2406 for a recorded name; the workspace database
  // is made as a clone, numbers its objects with its nesting depth
  // (WorkspaceFirstSurr), records this database as its parent and is
  // recorded here as a ZrPersistentWorkspace. A failure after the clone
  // deletes the workspace database again.
  int CreateWorkspace(const ZrString& name, int32_t location, const ZrParameterSet* parameters);
  // The first user surrogate of a workspace of a database whose next
  // surrogate is `parentNext`: the first word kept, the low word 0, the
  // 16-bit word bit 15 with the nesting depth (the parent's bits 8 to 14
  // plus 1) in bits 8 to 14.
  static ZrObjId WorkspaceFirstSurr(const ZrObjId& parentNext);
  int DiscardWorkspace(const ZrString& name);
  // 1 when this database holds a check-out property of the object `ref`
  // names (checked out into a workspace), else 0.
  int IsCheckedOut(const ZrRef& ref);

  // ---- Administration of a database by its logical name
  // (zrbaseadmin.cpp). A connected base that has nothing open runs each
  // operation: -2010 unconnected.
  int Reorg(const ZrString& name, unsigned short openDictWithFactory, const ZrParameterSet* parameters);
  // A refused re-index (-2603) runs a full Reorg.
  int ReIndex(const ZrString& name, unsigned short openDictWithFactory, const ZrParameterSet* parameters);
  // -2097 and -2068 fall back to ReIndex with "implicitObjectVersioning".
  int Update(const ZrString& name, unsigned short openDictWithFactory, const ZrParameterSet* parameters);
  int Recover(const ZrString& name, unsigned short openDictWithFactory);
  // Brings the named database's files to the newest format of its
  // dictionary: re-indexed after the open when the open finds something to
  // convert, then defragmented in place, or reorganised into a new file
  // with "convertUseReorg" (or when the database refuses re-indexing).
  int Convert(const ZrString& name, ZrClassDict* dictionary, unsigned short openDictWithFactory,
              const ZrParameterSet* parameters);
  // Converts every stored object of the named database to the newest
  // version of its class and brings the database's schema versions to its
  // dictionary's. Remotely a refused login (-2309) asks the login callback
  // and sends the request again with "userName" and "passWord" (the
  // password's login form).
  int VersAll(const ZrString& name, unsigned short openDictWithFactory, const ZrParameterSet* parameters);
  // Flag bits 0x01 and 0x10 are ignored.
  int Defragment(const ZrString& name, unsigned long flags);
  // Replays the backup that `description` names into the named database,
  // opened exclusively: -2999 for a dictionary, -2002 without a backup name.
  int RestoreBackup(const ZrString& name, ZrRestoreDesc& description, const ZrParameterSet* parameters);
  // The same for the backup named `backupName`, from the log number the
  // database's own backup agent stands at (0 without one).
  int RestoreBackup(const ZrString& name, const ZrString& backupName, const ZrParameterSet* parameters);
  // The data part and the dictionary part of that name: -2032 open, 2067
  // when files were left behind.
  int Delete(const ZrString& name, unsigned short openDictWithFactory, const ZrParameterSet* parameters);
  int Copy(const ZrString& source, const ZrString& destination, const ZrParameterSet* parameters);
  int baseCopy(const ZrString& source, const ZrString& destination);
  // Of the open database (-2008), and of a named one opened read-only for
  // the check.
  int DatabaseCheck(const ZrParameterSet* parameters);
  int DatabaseCheck(const ZrString& name, unsigned short openDictWithFactory, const ZrParameterSet* parameters);
  int Truncate(const ZrParameterSet* parameters);
  // Re-encodes every record of the named database (opened exclusively for
  // the run) with the recoding description, read from the configuration
  // when none is given: -2010 unconnected, -2007 open, -2646 for a
  // dictionary, -2633 without any description. On success the recoding
  // description becomes the base's encryption description.
  int DatabaseRecoding(const ZrString& name, unsigned short openDictWithFactory, const ZrParameterSet* parameters);
  // Runs the user-defined versioning of the named database on the server
  // the base is connected to (phases 0 to 5 of the versioning operation):
  // phase 0 finds the versioning module (into `module` when it is empty);
  // with `repair` a database that must first be converted, updated or
  // re-indexed is, and phase 0 is asked again. Phase 5 follows a
  // successful phase 1 whatever the later phases answer. -2010 unless
  // connected with nothing open, -2002 for a dictionary.
  int UserVersioning(const ZrString& name, ZrString& module, unsigned short repair);
  // What the server the base is connected to knows of the named database
  // (-2010 unless connected with nothing open): its physical path, its
  // creation and modification times, its transaction and storage stamps,
  // its dictionary's version information and name, and how often it is
  // open there.
  int DatabaseInformation(const ZrString& name, ZrString& path, ZrDateTime& created, unsigned long& transaction,
                          unsigned long& storage, ZrDateTime& modified, ZrDictVersInfo& version, ZrString& schema,
                          unsigned long& openCount);
  // Links the named database to the dictionary `dictName` ("./" when
  // empty) on `dictServer`: the database, opened exclusively, is checked
  // against that dictionary when it can be opened, and its dictionary link
  // gets the new name and server with the link's time stamp. -2010
  // unconnected, -2007 open.
  int MoveDictionary(const ZrString& name, const ZrString& dictName, const ZrString& dictServer);
  // The file information of the open database's data and index file
  // (either may be null): -2008 unless open, -2002 when the index's
  // information asks for the root block as well.
  int DatabaseFileInfo(ZrFileInfo* data, ZrFileInfo* index);
  // Loads (`on` 0) or releases (1) the factory module `module` of the
  // dictionary `entry` on `server`, through a base of its own that
  // connects for the call.
  static int ControlFactoryModule(const ZrString& module, const ZrString& server, const ZrString& entry,
                                  unsigned short on);

  // ---- The base directory.
  ZrBaseDirectory& GetBaseDirectory() { return baseDirectory_; }
  // The in-memory lock of the directory in the current transaction.
  int LockBaseDirectory(unsigned short mode);
  ZrSortedBaseList* GetIdTable();
  int SaveIdTable();
  int RestoreIdTable();
  int MoveServer(const ZrString& from, const ZrString& to);
  int MoveBase(const ZrString& oldServer, const ZrString& oldName, const ZrString& newServer,
               const ZrString& newName);
  // The base a database number names (null when it cannot be had; the
  // code in `error`): a child, else through the root, asking the root's
  // link-repair callback when the get fails.
  ZrBase* GetBaseById(short number, int& error);
  // `repairAnswer`, when given, receives the callback's last answer (0
  // when it was not asked).
  ZrBase* GetBase1(short number, int& error, int* repairAnswer = nullptr);

  // ---- Connection.
  // Closes an open base first: 0, or -2010 when unconnected.
  int Disconnect();
  // Reconnect with the reconnect server (zrreconnect.cpp).
  int Reconnect();
  // An open remote base (or one in reconnect mode) moves to the server
  // text: -2063 without root, -2008 neither open nor in reconnect mode,
  // -2993 for a base that is not remote or a context other than the held
  // one, -2800 for a master dictionary; the codes of the verification.
  int baseReConnect(const ZrString& server, ZrBaseReConnectContext* context);
  // The base's reconnect mode: the held context's mode, 0 without one.
  unsigned short GetReconnectMode() const;
  // The server a reconnect without a server text goes to: the admin's
  // while open, else the one of the held reconnect context (empty without
  // one). Setting goes to the same place and is ignored without either.
  ZrString GetReconnectServer() const;
  void SetReconnectServer(const ZrString& server);

  // ---- Accessors.
  ZrBaseState GetState() const;
  ZrCommMode GetCommMode() const { return commMode_; }
  const ZrString& GetServer() const { return server_; }
  // The whole server text of the last Connect, with its service.
  const ZrString& GetServerText() const { return serverText_; }
  const ZrString& GetPhysicalServer() const { return physicalServer_; }
  const ZrString& GetQualifiedPhysicalServer() const;
  const ZrString& GetDbName() const { return dbName_; }
  const ZrString& GetPhysicalName() const { return physicalName_; }
  void SetPhysicalName(const ZrString& name) { physicalName_ = name; }
  const ZrString& GetLogicalName() const { return logicalName_; }
  const ZrString& GetClientName() const { return clientName_; }
  void SetClientName(const ZrString& name) { clientName_ = name; }
  const ZrClientId& GetClientId() const { return clientId_; }
  ZrClientId& GetNonConstClientId() { return clientId_; }
  ZrBaseConnection* GetBaseConnection() const { return connection_; }
  ZrConnectionFactory* GetConnectionFactory() const { return factory_; }
  ZrExcept* GetExcept() const { return except_; }
  ZrAdmin* GetAdmin() const { return admin_; }
  ZrComRegMgr* GetZrCRMgr() const { return registrationMgr_; }
  ZrTypeMgr* GetTypeMgr() const { return typeMgr_; }
  void UpdateTypeMgrVersion(uint32_t version);
  // The session's own lock set; null before the runtime starts.
  ZrThreadMgr* ThreadMgr() const { return threadMgr_; }
  // The implementation record; null only when it could not be made.
  ZrBaseImpl* GetBaseImpl() const { return baseImpl_; }
  FileTransactionManager* InternalTransaction() const { return internalTransaction_; }
  int16_t GetDBid() const { return databaseId_; }
  void SetDBid(int16_t id) { databaseId_ = id; }
  unsigned short GetOpenMode() const { return openMode_; }
  // Told to the administration object first when it changes from 516 on
  // the server side.
  void SetOpenMode(unsigned short mode);
  // An open remote base asks the server: 0, -2032 otherwise.
  int ChangeOpenMode(unsigned short mode);
  unsigned short GetRunningMode() const { return runningMode_; }
  void SetRunningMode(unsigned short bits) { runningMode_ |= bits; }
  void ResetRunningMode(unsigned short bits) { runningMode_ &= static_cast<unsigned short>(~bits); }
  unsigned short BeTypeSafe() const { return beTypeSafe_; }
  void SetBeTypeSafe(unsigned short safe) { beTypeSafe_ = safe != 0 ? 1 : 0; }
  unsigned short OpenDictWithFactory() const { return openDictWithFactory_; }
  // How the operations that take no such argument (Defragment,
  // RestoreBackup) open the dictionary: a process that works generically
  // sets 0 before them.
  void SetOpenDictWithFactory(unsigned short withFactory) { openDictWithFactory_ = withFactory != 0 ? 1 : 0; }
  const ZrString& GetLogicalDictName() const { return logicalDictName_; }
  const ZrString& GetDictName() const { return dictName_; }
  const ZrString& GetPhysicalDictName() const { return physicalDictName_; }
  void SetDictNameAll(const ZrString& dictName, const ZrString& logicalDictName,
                      const ZrString& physicalDictName);
  const ZrDateTime& GetDictTimestamp() const { return dictTimeStamp_; }
  void SetDictTimeStamp(const ZrDateTime& time) { dictTimeStamp_ = time; }
  // The factory's protocol name, "ZARN" without a factory.
  void GetStorageType(ZrString& type);
  int16_t GetLinkCount() const { return linkCount_; }
  int16_t IncrementLinkCount() { return ++linkCount_; }
  int16_t DecrementLinkCount() { return --linkCount_; }
  // The base's entry in the root's list of bases (kept in the
  // implementation record), null while not listed.
  ZrBaseListEntry* GetListEntry() const;
  void SetListEntry(ZrBaseListEntry* entry);

  // ---- Queries of an open database (-2008 otherwise).
  int GetDictModificationTime(ZrDateTime& time);
  int GetCreationTime(ZrDateTime& time);
  int GetCurrentUser(ZrString& name, short& id);
  int GetCurrentUser(short& id);
  int Lock(ZrLockSpec* lock);
  int Unlock(ZrLockSpec* lock);
  int GetNextObjectInfo(ZrObjectState* state, long index);
  int GetNextObjectInfo(ZrObjectState* state, long index, ZrTransaction* transaction);
  // Three zeros on failure.
  int GetSchemaVersion(unsigned short& a, unsigned short& b, unsigned short& c);
  int GetDBVersion(unsigned long& format, unsigned long& second);
  // The date is set to zero.
  int GetDBVersion(unsigned long& format, unsigned long& second, ZrDate& date);
  // Also needs communication mode 1 (-2502).
  int SetNextSurr(ZrObjId& next);
  // The admin's current surrogate (null without one).
  ZrObjId GetNextSurr();

  // ---- Other operations.
  int GetNumClients();
  int GetClientName(ZrString& name, ZrClientId& id, short index);
  int AdjustServerThreads(short change);
  // The server's configuration tree through the base connection: -2010
  // unless the base is connected and remote.
  int GetServerConfiguration(ZrConfig& config);
  int SetServerConfiguration(const ZrConfig& config);
  // -2010 when unconnected.
  int GetHostName(char* buffer, int size);
  int Execute(ZrShellOperation* operation);
  void CheckForEvent();
  int CheckIndexAvailability(const ZrString& className, const ZrString& indexName);
  int CheckIndexServiceAvailability(const ZrString& serviceName);
  int SetFileSizeLimit(long data, long index);
  const ZrLockSpec* EvalLock(const ZrLockSpec* lock);
  const ZrWatchSpec* EvalWatch(const ZrWatchSpec* watch);
  // The watch of this base's resource in the current transaction (null
  // while there is none), read under critical section 14.
  const ZrWatchSpec* GetDefaultWatch();
  const ZrLockSpec* GetDefaultLock();
  int GetLastBaseError(ZrTransactionResource* resource);
  int GetLastBaseError(unsigned short useTransaction);
  void SetLastBaseError(int error);
  // The current transaction resource's hub, else the implementation
  // record's.
  ZrExcMgr* GetExcMgr(unsigned short useTransaction);
  ZrTransaction* GetDefaultTransaction() const { return defaultTransaction_; }
  ZrTransaction* SetDefaultTransaction(ZrTransaction* transaction);
  // -2005 past the last resource (under critical section 24).
  int GetTransactionResource(ZrTransactionResource*& resource, int index);
  int GetNumTransactionResources();
  // The resources of the transactions that work on this base (attached and
  // detached by the transactions): 0, -2052 for a listed one, -2002 for
  // null; removing an unlisted one answers -2026.
  int AddTransactionResource(ZrTransactionResource* resource);
  int RemoveTransactionResource(ZrTransactionResource* resource);
  // Discontinued: -2996.
  int MapName(const ZrString& a, const ZrString& b, ZrString& c);
  // 1 when the hub has an action-pending method or an action callback.
  int GetPendingRate();
  int IsNextSurrBehind(const ZrObjId& id);
  // Storage codes into the system's: record-store failures, and open and
  // create failures (-332 gives -2039, -305 gives -2032, 0 stays 0).
  int MapOperationalErrorCodes(int code);
  int MapInitialErrorCodes(int code);
  int Flush();
  // The name mapped as an open would: the server's answer (connected
  // remote base) or the local file test; -2002 in err for an empty name.
  int IsZARNFile(const ZrString& logicalName, int& err);
  // Releases the child bases nobody uses.
  int DeleteUnusedChildren(short& count);
  // 0 and id 0 for none, this base or a base of the same logical name;
  // the base directory numbers the others.
  int GetDatabaseId(ZrBase* other, short& id, unsigned short create);
  // A repair session over the base: a new transaction with the repair
  // flag, current while this base's repair resource is registered and
  // begun, handed to the session the repair library makes. -2008 unless
  // open, -2650 while replication or an incremental backup is on, -2999
  // while no repair library registered its maker; null on failure.
  int BeginRepairSession(ZrDatabaseRepair*& repair);
  // The repair library makes the sessions (it owns the transaction from
  // then on); null stops it.
  using RepairSessionMaker = ZrDatabaseRepair* (*)(ZrBase* base, ZrTransaction* transaction);
  static void SetRepairSessionMaker(RepairSessionMaker maker);
  // This base's resource in the current transaction, or null.
  ZrTransactionResource* CurrentTransactionResource();
  // This base's resource in `transaction`, or null; found under the base's
  // list section only, so that it may be asked inside the object manager's
  // sections, which come after every transaction's own section.
  ZrTransactionResource* TransactionResourceOf(const ZrTransaction* transaction);
  // To be called after a base's resource list or a resource's transaction
  // changed: answers TransactionResourceOf kept per thread are found again.
  static void TransactionResourcesChanged();
  ZrBaseList& GetChildren() { return children_; }

 protected:
  ZrBase(const ZrBase&) = delete;
  ZrBase& operator=(const ZrBase&) = delete;

  // ---- Connect steps.
  int SplitServerText(const ZrString& text, ZrString& service, bool& hasService);
  int ConnectRemote(const ZrString& protocol, const ZrString& host, const ZrString& service, bool hasService);
  // What a disconnect takes away: ended by Disconnected at once, or by
  // Disconnect once the base's sections are let go.
  struct Departing {
    ZrBaseConnection* connection = nullptr;
    ZrExcept* except = nullptr;
    ZrConnectionFactory* factory = nullptr;
    ZrComRegMgr* registrations = nullptr;
    void End();
  };
  // Disconnect's work, under the caller's guard; with `later` the
  // connection and what goes with it are handed over instead of ended.
  int Disconnected(Departing* later = nullptr);
  // Open steps: the local part (name, location, file transaction manager)
  // and the remote request.
  int OpenLocal(const ZrString& mapName, unsigned short create, const ZrParameterSet* parameters);
  int OpenRemote(const ZrString& mapName, unsigned short create, ZrClassDict* dictionary,
                 const ZrParameterSet* parameters, bool& loginAsked);
  // The admin, the internal transaction manager and state 1 again.
  void UndoOpen();
  // Close step 5.
  int CloseTransactionResources(unsigned short forced);
  // The shared steps of the forced operations, the incremental and
  // external backups, the lock file and the object-identifier settings.
  int ForcedWork(const ZrString& logicalName, unsigned short runningBits, bool recovery);
  // 1 with the agent "backupAgent", -2002 after the last agent, or the walk's error.
  int FindBackupAgent(ZrReplicatorDesc& agent);
  // Mode 1 begin, 0 end, 2 asks.
  int ExternalBackupStep(ZrString& directory, ZrString& file, unsigned short mode);
  bool ServerOnOtherHost();
  // A request about a database by name that goes to the server prepares
  // encryption as an open of that name does: the secure channel, then
  // the database's descriptions when none is set.
  int PrepareRemoteEncryption(const ZrString& logicalName);
  int ObjectIdWork(const ZrString& logicalName, unsigned short openMode, ZrObjId& first, ZrObjId& limit,
                   bool initialise);
  int StoreAuthorizationObjects(const ZrString& password, unsigned short read, unsigned short update,
                                unsigned short del, ZrTransaction* transaction);
  int AddDescription(bool recoding, const ZrString& module, const ZrString& type, const void* key,
                     unsigned long length, const ZrParameterSet* parameters);
  // The open for a maintenance run and its end: the checksum scan, the
  // recovery switched off for the run and on again after success, the new
  // data file exchanged for the existing one or thrown away.
  int AdminOpen(const ZrString& name, unsigned short openDictWithFactory, const char* label,
                unsigned short bits, const ZrParameterSet* parameters, ZrParameterSet& recoveryState,
                int& recovery, ZrIndexDataStreamContainer*& scan);
  // AdminOpen's last step: the open with the run's running mode.
  int OpenForRun(const ZrString& name, unsigned short openDictWithFactory, unsigned short bits,
                 const ZrParameterSet* parameters, int& recovery);
  int AdminFinish(const ZrString& name, unsigned short bits, const ZrParameterSet* parameters,
                  ZrParameterSet& recoveryState, int recovery, ZrIndexDataStreamContainer*& scan);
  int baseScan(ZrIndexDataStreamContainer*& scan);
  // The database a failed clone or workspace creation made, deleted
  // through a fresh base on its server.
  void DeleteCloned(const ZrString& server, const ZrString& name);
  // Create's work; Create removes what a failed one made.
  int CreateWorker(const ZrString& name, const ZrString& path, ZrClassDict* dictionary,
                   const ZrParameterSet* parameters);
  // Whether the data file of the local database `name` (the dictionary
  // `name` with `dictionary`) exists; `directory`: its physical name is a
  // directory.
  bool DatabaseFileExists(const ZrString& name, bool& directory, bool dictionary = false) const;
  // The physical name that the local database or dictionary `name` maps to.
  std::string PhysicalPath(const ZrString& name, bool dictionary) const;
  // After a creation of `name` that failed with `result`: the files it made
  // go again, unless they were there before (`fresh` false) or the failure
  // says that another opener made or holds them.
  void RemoveFailedCreation(const ZrString& name, bool dictionary, bool fresh, bool directory, int result);
  // Whether what a creation that failed with `result` leaves under the name
  // is its own: nothing was there before (`fresh`) and the failure does not
  // say that another opener made or holds it.
  static bool FailedCreationLeftItsOwn(bool fresh, int result);
  // One part of Delete (the dictionary part with `dictionary`); with
  // `keepDirectory` a database directory stays even when it is empty.
  int DeletePart(const ZrString& name, bool dictionary, bool keepDirectory = false);
  // The verification, the reopen and the reconnect mode of a reconnect.
  int ReconnectWorker(const ZrString& server, ZrBaseReConnectContext* context);
  // Rolls every transaction resource back to level 0 and gives each its
  // transaction context in the reconnect context.
  void DetachForReconnect(ZrBaseReConnectContext& context);
  // The last error is recorded when none is, or when the code is 0.
  void RecordError(int code);
  // TransactionResourceOf when the thread's last answer does not hold: the
  // list searched under its section, the answer kept for the thread.
  ZrTransactionResource* SearchTransactionResource(const ZrTransaction* transaction);
  // The modification stamp of the file transaction manager (-2099 without).
  int IncreaseStamp();

  ZrAdmin* admin_ = nullptr;  // owned; null unless open
  // A ZrBaseState, read without a lock by the connection's watcher thread,
  // which records a failed reply while the base disconnects.
  std::atomic<int32_t> state_{ZrBaseUnconnected};
  ZrTransaction* defaultTransaction_ = nullptr;            // owned
  ZrCList transactionResources_{sizeof(ZrTransactionResource*)};  // not owned
  FileTransactionManager* internalTransaction_ = nullptr;  // owned; a local open's
  ZrBaseConnection* connection_ = nullptr;                 // owned; remote only
  ZrBaseDirectory baseDirectory_{10};
  ZrBaseList children_;
  ZrExcept* except_ = nullptr;                             // owned
  ZrCommMode commMode_ = ZrCommNone;
  // Set by the requesting thread and by a remote connection's watcher.
  std::atomic<int32_t> lastBaseError_{0};
  unsigned short openMode_ = 0;
  unsigned short runningMode_ = 0;
  // Set while a failed open closes the base: its close raises no stamp.
  bool closingFailedOpen_ = false;
  int16_t databaseId_ = -1;
  unsigned short beTypeSafe_ = 0;
  ZrComRegMgr* registrationMgr_ = nullptr;
  ZrTypeMgr* typeMgr_ = nullptr;                           // owned
  ZrBaseImpl* baseImpl_ = nullptr;                         // owned
  ZrString server_;
  ZrString serverText_;
  ZrString physicalServer_;
  ZrString dbName_;
  ZrString physicalName_;
  ZrString logicalName_;
  ZrString clientName_;
  ZrClientId clientId_;
  // Databases opening at once link a shared dictionary under different locks.
  std::atomic<int16_t> linkCount_{1};
  ZrThreadMgr* threadMgr_ = nullptr;                       // owned
  ZrString logicalDictName_;
  ZrString dictName_;
  ZrString physicalDictName_;
  ZrDateTime dictTimeStamp_;
  ZrConnectionFactory* factory_ = nullptr;                 // owned; remote only
  unsigned short openDictWithFactory_ = 1;
};

// The physical server of a server text (key "name" of its subsection of
// "servers", else the text; "LOCAL" for an empty text or an empty key) and
// the qualified one (with ":" and the key "service" when that is set).
void _ZrBaseMapServerToPhysical(const ZrString& server, ZrString& physical, ZrString& qualified);

// Flags of the name mapping: the base is a dictionary; no default path.
const int ZR_MAP_DICTIONARY = 0x2;
const int ZR_MAP_NO_DEFAULT_PATH = 0x10;

// The physical name of a logical database name: key "name" (dictionaries:
// in "schemata" first, then "databases"), prefixed with a non-empty
// "defaultDatabasePath" when not absolute; a remote base maps only when
// "enableClientMapping" (default: protocol not "ZARN") says so.
void _ZrBaseMapLogicalToPhysical(const ZrString& logical, ZrString& name, ZrString& physical,
                                 ZrCommMode mode, int flags, const ZrString& protocol);

#endif
