// The door through which the replica manager reaches what lies outside it:
// the replication module's persistent queues, the encryption module's
// ciphers, a database's replication inlet and event log, the versioning
// modules and the thread's current transaction. Tests put their own door in
// its place.
#ifndef ZRREPLPORT_H
#define ZRREPLPORT_H

#include "zrstring.h"

class ZrBase;
class ZrEncryption;
class ZrEncryptionDesc;
class ZrEvent;
class ZrInlet;
class ZrLoadableModule;
class ZrOnlineVersioningInterface;
class ZrPersistentOperationQueue;
class ZrTransaction;

class ZrReplicaPort {
 public:
  ZrReplicaPort() = default;
  ZrReplicaPort(const ZrReplicaPort&) = delete;
  ZrReplicaPort& operator=(const ZrReplicaPort&) = delete;
  virtual ~ZrReplicaPort();
  // A persistent operation queue that keeps the encryption.
  virtual int CreateQueue(ZrPersistentOperationQueue*& queue, ZrEncryption* encryption);
  // The cipher of an encryption description through the encryption
  // module, keyed with the description's key; null with the error.
  virtual int CreateEncryption(const ZrEncryptionDesc& description, ZrEncryption*& encryption);
  // The replication inlet of an open database (-2030 without one).
  virtual int GetInlet(ZrBase* base, ZrInlet*& inlet);
  // Writes the event through the database's administration object.
  virtual int WriteEvent(ZrBase* base, const ZrEvent& event);
  // The versioning module's interface; null with the error set.
  virtual ZrOnlineVersioningInterface* LoadVersioning(const ZrString& moduleName, int& result,
                                                      ZrLoadableModule*& module);
  virtual void UnloadVersioning(ZrLoadableModule*& module);
  // Updates the database in a local session of its own (the preliminary
  // result for a session already connected, by the convert flag).
  virtual int UpdateDatabase(const ZrString& name, ZrEncryptionDesc* encryption, int preliminary,
                             unsigned short convert);
  // Makes the transaction current on the calling thread; the previous one.
  virtual ZrTransaction* SetCurrentTransaction(ZrTransaction* transaction);
};

// The door in use.
ZrReplicaPort& ReplicaPort();
// Puts a door in place (null: the module's own); the previous one.
ZrReplicaPort* SetReplicaPort(ZrReplicaPort* port);

#endif
