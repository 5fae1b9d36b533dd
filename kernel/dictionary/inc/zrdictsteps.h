// The steps of a dictionary's life cycle that belong to the layers under
// it: opening and closing the database of a base, the base's default
// transaction and its transaction resources, the internal transaction,
// recovery, conversion, storing an object and the reconnect context. The
// dictionary reaches them through this one door; the process's door hands
// them to those layers and answers -2999 for the steps they do not offer
// yet, and tests install their own door.
#ifndef ZRDICTSTEPS_H
#define ZRDICTSTEPS_H

#include "zrobject.h"
#include "zrstring.h"

class ZrBase;
class ZrBaseReConnectContext;
class ZrClassDict;
class ZrParameterSet;

class ZrDictSteps {
 public:
  virtual ~ZrDictSteps();

  // Opens (create set: creates) the database of the base with its
  // dictionary: 0, a warning (2308: login required) or a negative code.
  virtual int BaseOpen(ZrBase* base, const ZrString& name, unsigned short openMode, unsigned short create,
                       ZrClassDict* dictionary, const ZrParameterSet* parameters);
  // Closes the database of the base as the base layer does.
  virtual int BaseClose(ZrBase* base);
  // Prepares the meta model of a new database of a plain base.
  virtual int PrepareBase(ZrBase* base);
  // A new default transaction for the base (the previous one deleted) with
  // the base registered as its resource; a reconnect context re-registers
  // the base instead.
  virtual int InstallTransaction(ZrBase* base, ZrBaseReConnectContext* context);
  // The transaction resources of the base: their number, the level of one
  // (0: no transaction runs) and one abort of it (the level left, or a
  // negative code).
  virtual int NumResources(ZrBase* base);
  virtual int ResourceLevel(ZrBase* base, int index);
  virtual int AbortResource(ZrBase* base, int index);
  // The base's own resource in its default transaction.
  virtual int BeginOwn(ZrBase* base);
  virtual int CommitOwn(ZrBase* base);
  virtual int AbortOwn(ZrBase* base);
  // The base's storage-level (internal) transaction.
  virtual int BeginInternal(ZrBase* base);
  virtual int CommitInternal(ZrBase* base);
  virtual int AbortInternal(ZrBase* base);
  // Recovery of an open base; conversion of a database to the newest
  // class versions of a dictionary through a connected base.
  virtual int EnableRecovery(ZrBase* base);
  virtual int Convert(ZrBase* base, const ZrString& name, ZrClassDict* dictionary, int flags,
                      const ZrParameterSet* parameters);
  // Stores an object (a class description) in its base.
  virtual int Store(ZrObject* object, ZrDepthMode depth);
  // Deletes an object (a description, an index description) from its base,
  // past the object's delete hooks.
  virtual int Delete(ZrObject* object, ZrDepthMode depth);
  // Reconnection: prepares the base for it (marked reconnecting, its last
  // error cleared); makes the base's reconnect context (kept in the
  // implementation record); hands the context the probe dictionary and
  // completes it; gives it the server for a later retry; ends reconnect
  // mode (the mark and, with drop set, the context go).
  virtual int PrepareReconnect(ZrBase* base);
  virtual int MakeReconnectContext(ZrBase* base, const ZrString& server);
  virtual int CompleteReconnectContext(ZrBase* base, ZrClassDict* probe);
  virtual int RetryReconnect(ZrBase* base, const ZrString& server);
  virtual void EndReconnect(ZrBase* base, unsigned short drop);
  // The server a pending reconnect context holds (empty without one).
  virtual ZrString ReconnectServer(ZrBase* base);
  // The liveness test of the base's connection: non-negative while alive,
  // -2506 when lost, another negative code on other failures.
  virtual int ConnectionAlive(ZrBase* base);
};

// The process's door (the default one when none is installed).
ZrDictSteps& ZrGetDictSteps();
// Installs a door (null: the default); answers the previous one.
ZrDictSteps* ZrSetDictSteps(ZrDictSteps* steps);

#endif
