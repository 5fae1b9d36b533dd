// A database session (ZrBase) as far as the kernel runtime reaches it so
// far: the process root, the session's state, names, link count,
// administration object, communication mode and thread manager, and the
// virtual operations the process root drives (connect, open, disconnect,
// the kind tests). The connection and the open themselves join this class
// with the session layer; until then Connect, OpenBase and Close answer
// -2999. Also the mapping of server and logical names.
#ifndef ZRBASE_H
#define ZRBASE_H

#include <cstdint>

#include "zrstring.h"

class ZrAdmin;
class ZrBaseImpl;
class ZrBaseListEntry;
class ZrBaseReConnectContext;
class ZrClassDict;
class ZrMasterDict;
class ZrParameterSet;
class ZrRoot;
class ZrThreadMgr;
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

class ZrBase {
 public:
  // The process root; null before the first InitZARN and after the last
  // DeinitZARN.
  static ZrRoot*& ZARN();

  // Makes the implementation record (the base's callback hub).
  ZrBase();
  virtual ~ZrBase();

  // ---- Operations the session layer gives their work.
  // Connects to the server text: 0 or a negative code.
  virtual int Connect(const ZrString& server);
  // The open worker: 0 or a negative code.
  virtual int OpenBase(const ZrString& name, unsigned short openMode, ZrClassDict* dictionary,
                       unsigned short openDictWithFactory, ZrBaseReConnectContext* context,
                       const ZrParameterSet* parameters);
  virtual int Close();
  // Bit 0x10 of the administration object's flags in a base; 1 in a
  // workspace.
  virtual unsigned short IsWorkspace();
  virtual unsigned short IsDictionary();
  virtual unsigned short IsMasterDict();
  virtual ZrWorkspace* cast2ZrWorkspace();
  virtual ZrClassDict* cast2ZrClassDict();
  virtual ZrMasterDict* cast2ZrMasterDict();

  // OpenBase with no reconnect context and no parameters.
  int Open(const ZrString& name, unsigned short openMode, ZrClassDict* dictionary,
           unsigned short openDictWithFactory);
  // Closes an open base first: 0, or -2010 when unconnected.
  int Disconnect();
  // Releases the child bases nobody uses; 0 here (no children yet).
  int DeleteUnusedChildren(short& count);

  ZrBaseState GetState() const { return state_; }
  ZrCommMode GetCommMode() const { return commMode_; }
  ZrAdmin* GetAdmin() const { return admin_; }
  // The session's own lock set; may be null.
  ZrThreadMgr* ThreadMgr() const { return threadMgr_; }
  const ZrString& GetServer() const { return server_; }
  const ZrString& GetPhysicalServer() const { return physicalServer_; }
  const ZrString& GetQualifiedPhysicalServer() const { return qualifiedPhysicalServer_; }
  const ZrString& GetDbName() const { return dbName_; }
  const ZrString& GetPhysicalName() const { return physicalName_; }
  void SetPhysicalName(const ZrString& name) { physicalName_ = name; }
  const ZrString& GetLogicalName() const { return logicalName_; }
  const ZrString& GetClientName() const { return clientName_; }
  void SetClientName(const ZrString& name) { clientName_ = name; }
  int16_t GetLinkCount() const { return linkCount_; }
  int16_t IncrementLinkCount() { return ++linkCount_; }
  int16_t DecrementLinkCount() { return --linkCount_; }
  // The implementation record; null only when it could not be made.
  ZrBaseImpl* GetBaseImpl() const { return baseImpl_; }
  // The base's entry in the root's list of bases, null while not listed.
  ZrBaseListEntry* GetListEntry() const { return listEntry_; }
  void SetListEntry(ZrBaseListEntry* entry) { listEntry_ = entry; }

 protected:
  ZrBase(const ZrBase&) = delete;
  ZrBase& operator=(const ZrBase&) = delete;

  ZrAdmin* admin_ = nullptr;  // null unless open
  ZrBaseState state_ = ZrBaseUnconnected;
  ZrCommMode commMode_ = ZrCommNone;
  ZrThreadMgr* threadMgr_ = nullptr;
  ZrString server_;
  ZrString physicalServer_;
  ZrString qualifiedPhysicalServer_;
  ZrString dbName_;
  ZrString physicalName_;
  ZrString logicalName_;
  ZrString clientName_;
  int16_t linkCount_ = 1;
  ZrBaseListEntry* listEntry_ = nullptr;
  ZrBaseImpl* baseImpl_ = nullptr;  // owned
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
