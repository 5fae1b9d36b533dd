// The meta type handle: one version of one class in one dictionary, whether
// or not its description is in memory. Objects, sets, members, inherit
// entries and buckets keep handles, never description pointers; the handle
// loads the description from its dictionary on first use, links or
// prepares it on demand and unloads it again. Loading, linking and
// preparing are serialised by the dictionary's mutex (reader side) and its
// critical sections 11 and 1; the first tests run without them, so the
// description and its link state are read as atomics.
#ifndef ZRMETATYPEHANDLE_H
#define ZRMETATYPEHANDLE_H

#include <atomic>
#include <cstdint>

#include "zrobject.h"
#include "zrobjid.h"

class ZrClassDict;
class ZrMetaBasicType;
class ZrMetaClass;
class ZrMetaContainer;
class ZrMetaNonPersClass;
class ZrMetaOnDemand;
class ZrMetaPersContainer;
class ZrMetaType;

// The trace texts of class loading go to the process console; "loadClass"
// of section "debug" sets the level (read once per process).
class ZrMetaTypeHandle {
 public:
  // A handle that knows its class only by id (never loaded).
  ZrMetaTypeHandle(const ZrClassId& id, ZrClassDict* dict);
  // A handle for a description with an object identifier; the description
  // (may be null) becomes the handle's (owned) and points back to it.
  ZrMetaTypeHandle(const ZrObjId& objectId, const ZrClassId& id, ZrMetaType* desc, ZrClassDict* dict);
  // Deletes the description it holds.
  ~ZrMetaTypeHandle();

  // The description in the state the mode asks for: 0 as it is (nothing
  // is loaded), 1 loaded, 2 linked, 3 prepared. Null whenever the error is
  // negative.
  ZrMetaType* GetClassPtr(int& error, unsigned short mode);
  // The prepared description; one test when it is prepared already.
  ZrMetaType* GetClassDesc();
  // The resolved class id (the master dictionary's unique id, else the
  // handle's own).
  const ZrClassId& GetDescId();
  ZrClassDict* GetDictionary() const { return dict_; }
  void SetDictionary(ZrClassDict* dict) { dict_ = dict; }
  unsigned short IsInvalid() const;
  unsigned short WasNeverLoaded() const;

  // The prepared description through a kind cast; null when there is none.
  ZrMetaClass* GetClass();
  ZrMetaNonPersClass* GetNonPersClass();
  ZrMetaOnDemand* GetOnDemand();
  ZrMetaPersContainer* GetPersContainer();
  ZrMetaContainer* GetContainer();
  ZrMetaBasicType* GetBasicType();

  const ZrObjId& GetObjectId() const { return objectId_; }
  const ZrClassId& GetOwnClassId() const { return ownClassId_; }
  ZrMetaTypeHandle* GetNext() const { return next_; }
  void SetNext(ZrMetaTypeHandle* handle) { next_ = handle; }
  ZrMetaTypeHandle* GetPrevious() const { return previous_; }
  void SetPrevious(ZrMetaTypeHandle* handle) { previous_ = handle; }
  // The loaded description, whatever its state (no locks).
  ZrMetaType* GetLoaded() const { return desc_.load(std::memory_order_acquire); }

  // The trace level of class loading: -1 until read; set to -1, it is
  // read again at the next load (tests).
  static int16_t GetTraceLevel();
  static void SetTraceLevel(int16_t level);

 protected:
  friend class ZrMetaClasses;
  friend struct ZrNoMetaTypeHandleMaker;

  ZrMetaTypeHandle();

  void SetInvalid();
  ZrMetaType* LoadClassDesc(int& error);
  int UnloadClassDesc(ZrDepthMode depth);

 private:
  ZrMetaTypeHandle(const ZrMetaTypeHandle&) = delete;
  ZrMetaTypeHandle& operator=(const ZrMetaTypeHandle&) = delete;

  // Step 7 to 10 of loading: the hooks from a factory row.
  void BindHooks(ZrMetaType* desc);
  // Whether linking (mode 2) or preparing (mode 3) still has work.
  bool NeedsWork(ZrMetaType* desc, unsigned short mode) const;
  // Steps 3 of GetClassPtr: load under the locks.
  ZrMetaType* LoadLocked(int& error);

  ZrObjId objectId_;
  // Resolved once, read by every thread that asks for the class id.
  std::atomic<const ZrClassId*> resolvedId_;
  ZrClassId ownClassId_;
  std::atomic<ZrMetaType*> desc_{nullptr};  // owned
  ZrClassDict* dict_ = nullptr;             // not owned
  ZrMetaTypeHandle* next_ = nullptr;
  ZrMetaTypeHandle* previous_ = nullptr;
};

// The shared invalid handle.
extern ZrMetaTypeHandle& ZrNoMetaTypeHandle;

#endif
