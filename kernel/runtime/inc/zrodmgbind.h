// The front that the ODMG-style language binding calls instead of reaching
// into the kernel's object and transaction classes: bracketing a series of
// object operations so that the kernel collects them and hands them to the
// database in one batch, critical sections, and deleting objects by
// reference or by object.
#ifndef ZRODMGBIND_H
#define ZRODMGBIND_H

#include "zrobject.h"

class ZrBase;
class ZrCollectList;
class ZrCritSect;
class ZrLockSpec;
class ZrRef;
class ZrTransactionResource;
class ZrWatchSpec;

class ZrODMGBindingInterface {
 public:
  // Where a base's collect list comes from: its resource in the calling
  // thread's current transaction and the list that resource gives; null
  // when there is none.
  using CollectListLookup = ZrCollectList* (*)(const ZrBase* base);

  // Locks, watches and every other collected operation share one collect
  // list: the three Start forms are one, and so are the three End forms.
  // Start: one more nesting level, nothing without a list.
  static void StartCollectAll(const ZrBase* base);
  static void StartCollectLock(const ZrBase* base);
  static void StartCollectWatch(const ZrBase* base);
  // End: one level less; the outermost end has the base's administration
  // object process the collected entries and answers its result (inner
  // levels 0). 0 without a list; -2002 for a null base.
  static int EndCollectAll(const ZrBase* base);
  static int EndCollectLock(const ZrBase* base);
  static int EndCollectWatch(const ZrBase* base);

  static ZrCritSect* CreateCritSect(const char* name);
  // Each does nothing for null.
  static void DeleteCritSect(ZrCritSect* section);
  static void BeginCritSect(ZrCritSect* section);
  static void ExitCritSect(ZrCritSect* section);

  // -2002 for a null base; the base's object registry deletes the object
  // with the base's current resource and the flag (set: a deleted-property
  // marker is stored for the reference) and answers (-2999 while no
  // registry has joined).
  static int DeleteRef(ZrRef& reference, ZrDepthMode depth, ZrBase* base, const ZrLockSpec* lock,
                       const ZrWatchSpec* watch, int flag);
  // -2002 for a null resource; else the resource's delete of the object.
  static int DeleteODMGObject(ZrTransactionResource* resource, ZrObject* object, unsigned short flag);

  // Replaces the lookup of collect lists (the default asks the base and its
  // resource); the previous one.
  static CollectListLookup SetCollectListLookup(CollectListLookup lookup);
};

#endif
