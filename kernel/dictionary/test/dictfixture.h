// A dictionary for the meta-model tests that serves its descriptions from
// memory: "stored" descriptions are made on demand by the class id they are
// searched by, handles are registered per class id, names resolve through
// the registered handles. It counts what reaches it.
#ifndef DICTFIXTURE_H
#define DICTFIXTURE_H

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "zrallset.h"
#include "zrclassdict.h"
#include "zrdictcodes.h"
#include "zrmetatype.h"
#include "zrmetatypehandle.h"

class TestDict;

// The dictionary's extent: searches by class id (key kind 16).
class TestExtent : public ZrAllSet {
 public:
  explicit TestExtent(TestDict* dict) : dict_(dict) {}
  int baseSearch(ZrObject** out, ZrSrchSpec* spec, unsigned short seekMode, short count, const ZrLockSpec*,
                 const ZrWatchSpec*) override;
  int Unget(ZrObject* object, const ZrLockSpec*, const ZrWatchSpec*) override {
    ++ungets;
    delete object;
    return 0;
  }
  int searches = 0;
  int ungets = 0;
  unsigned short lastSeekMode = 0;
  short lastCount = 0;
  char lastType = 0;

 private:
  TestDict* dict_;
};

class TestDict : public ZrClassDict {
 public:
  using Maker = std::function<ZrMetaType*(TestDict*)>;

  TestDict() : extent_(this) {}
  // The handles delete their descriptions.
  ~TestDict() override { handles_.clear(); }

  // A stored description of that class id, made when it is searched.
  void Store(const ZrClassId& id, Maker maker) { stored_[Key(id)] = std::move(maker); }
  // The answer of every search instead of a stored description.
  void FailSearches(int code) { searchFailure_ = code; }
  void SetFactoryTab(ZrFactoryTab* table) { factoryTab_ = table; }
  void SetMaster(ZrMasterDict* master) { master_ = master; }

  // A description made and registered with its own handle (loaded, known
  // by an object id), in the given link state.
  template <typename T>
  T* Add(const char* name, const ZrClassId& id, int32_t state = 2) {
    T* desc = new T(this, nullptr, ZrNoSurrTuple);
    desc->SetName(ZrString(name));
    desc->SetClassId(id);
    desc->SetLinkState(state);
    desc->SetObjectId(ZrObjId(0, ++serial_, 0));
    auto handle = std::make_unique<ZrMetaTypeHandle>(desc->GetObjectId(), id, desc, this);
    names_[name] = handle.get();
    handles_[Key(id)] = std::move(handle);
    return desc;
  }

  int GetHandle(ZrMetaTypeHandle*& handle, const ZrClassId& id) override {
    auto& slot = handles_[Key(id)];
    if (!slot) slot = std::make_unique<ZrMetaTypeHandle>(id, this);
    handle = slot.get();
    return 0;
  }
  int Get(ZrMetaType** desc, const ZrString& name) override {
    *desc = nullptr;
    auto found = names_.find(name.StrGet());
    if (found == names_.end()) return ERR_ZR_NO_CLASS;
    *desc = found->second->GetClassDesc();
    return *desc != nullptr ? 0 : ERR_ZR_NO_CLASS;
  }
  int ResolveClassName(ZrMetaType*& desc, ZrClassId& id, const ZrString& name, unsigned short exact) override {
    desc = nullptr;
    ++resolves;
    lastExact = exact;
    lastResolveId = id;
    lastResolveMode = GetRunningMode();
    ZrMetaTypeHandle* handle = nullptr;
    if (!id.IsUnset()) {
      for (auto& entry : handles_)
        if (entry.first.first == id.number && (exact == 0 || entry.first.second == id.version))
          handle = entry.second.get();
    } else {
      auto found = names_.find(name.StrGet());
      if (found != names_.end()) handle = found->second;
      if (handle != nullptr) id = handle->GetOwnClassId();
    }
    if (handle == nullptr) return ERR_ZR_NO_CLASS;
    desc = handle->GetClassDesc();
    return desc != nullptr ? 0 : ERR_ZR_NO_CLASS;
  }
  ZrMasterDict* GetMasterDict() override { return master_; }
  int UnloadHandle(ZrMetaTypeHandle* handle) override {
    ++unloadHandles;
    lastUnloadHandle = handle;
    return 0;
  }
  int GetMetaTypeSet(ZrAllSet*& set) override {
    set = &extent_;
    return 0;
  }

  ZrObject* Search(const ZrClassId& id) {
    if (searchFailure_ != 0) return nullptr;
    auto found = stored_.find(Key(id));
    if (found == stored_.end()) return nullptr;
    ZrMetaType* desc = found->second(this);
    if (desc != nullptr && desc->GetObjectId().low == 0) desc->SetObjectId(ZrObjId(0, ++serial_, 0));
    return desc;
  }
  int SearchFailure() const { return searchFailure_; }

  TestExtent& Extent() { return extent_; }
  int resolves = 0;
  unsigned short lastExact = 0xFFFF;
  ZrClassId lastResolveId;
  unsigned short lastResolveMode = 0;
  int unloadHandles = 0;
  ZrMetaTypeHandle* lastUnloadHandle = nullptr;

 private:
  static std::pair<uint16_t, uint16_t> Key(const ZrClassId& id) { return {id.number, id.version}; }

  TestExtent extent_;
  std::map<std::pair<uint16_t, uint16_t>, Maker> stored_;
  std::map<std::pair<uint16_t, uint16_t>, std::unique_ptr<ZrMetaTypeHandle>> handles_;
  std::map<std::string, ZrMetaTypeHandle*> names_;
  ZrMasterDict* master_ = nullptr;
  int searchFailure_ = 0;
  uint32_t serial_ = 1000;
};

inline int TestExtent::baseSearch(ZrObject** out, ZrSrchSpec* spec, unsigned short seekMode, short count,
                                  const ZrLockSpec*, const ZrWatchSpec*) {
  ++searches;
  lastSeekMode = seekMode;
  lastCount = count;
  lastType = spec->type;
  *out = dict_->Search(*static_cast<ZrClassId*>(spec->value));
  if (dict_->SearchFailure() != 0) return dict_->SearchFailure();
  return *out != nullptr ? 0 : ERR_ZR_INDEX_VALUE_NOT_FOUND;
}

#endif
