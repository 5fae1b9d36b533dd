// A stand-in object manager for the update queue and bucket tests: object
// descriptors with a level, flags and lock and watch entries, installed as
// the process's door for the length of a test, noting the level changes,
// released clients, resolves and releases that reach it.
#ifndef OBJDOOR_H
#define OBJDOOR_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "zrmgr.h"
#include "zrobjdoor.h"

// A descriptor of the stand-in: the level, flags and entries of one object.
struct TestDesc {
  int level = 0;
  uint16_t flags = 0;
  bool present = true;
  std::vector<ZrLockDesc> locks;
  std::vector<ZrWatchDesc> watches;
};

inline ZrObjDesc* AsDesc(TestDesc* desc) { return reinterpret_cast<ZrObjDesc*>(desc); }
inline TestDesc* FromDesc(ZrObjDesc* desc) { return reinterpret_cast<TestDesc*>(desc); }

inline std::string RefText(const ZrRef& ref) { return std::to_string(ref.id.low); }

class TestObjectManager : public ZrObjectManagerDoor {
 public:
  TestObjectManager() { previous_ = ZrSetObjectManagerDoor(this); }
  ~TestObjectManager() override { ZrSetObjectManagerDoor(previous_); }
  TestObjectManager(const TestObjectManager&) = delete;
  TestObjectManager& operator=(const TestObjectManager&) = delete;

  int Level(ZrObjDesc* desc) override { return FromDesc(desc)->level; }
  ZrObjDesc* CurrentHolder(ZrObjDesc* desc, ZrTransactionResource*) override {
    return FromDesc(desc)->present ? desc : nullptr;
  }
  ZrObjDesc* ChangeLevel(ZrObjDesc* desc, ZrTransactionResource*, int level, int mode, int& result,
                         ZrErrorDetails*) override {
    log.push_back("level " + std::to_string(level) + " mode " + std::to_string(mode));
    result = 0;
    if (mode == 0) {
      result = checkResult;
      return desc;
    }
    FromDesc(desc)->level = level;
    return desc;
  }
  uint16_t Flags(ZrObjDesc* desc) override { return FromDesc(desc)->flags; }
  void SetFlags(ZrObjDesc* desc, uint16_t flags) override { FromDesc(desc)->flags = flags; }
  ZrLockDesc* GetLockAt(ZrObjDesc* desc, uint32_t n) override {
    auto& locks = FromDesc(desc)->locks;
    return n < locks.size() ? &locks[n] : nullptr;
  }
  ZrWatchDesc* GetWatchAt(ZrObjDesc* desc, uint32_t n) override {
    auto& watches = FromDesc(desc)->watches;
    return n < watches.size() ? &watches[n] : nullptr;
  }
  int NotifyWatchers(ZrObjDesc*, unsigned long action, ZrTransaction*, ZrTransaction*, int, unsigned short,
                     ZrPersClassBuffer*) override {
    log.push_back("notify " + std::to_string(action));
    return 0;
  }
  int UnregisterClient(ZrTransactionResource*, const ZrRef& ref) override {
    log.push_back("unregister " + RefText(ref));
    return 0;
  }
  int TestClassesInUse(ZrBase*, const ZrClassNumberList& classes) override {
    if (whileTesting) whileTesting();
    for (uint32_t i = 0; i < classes.GetCount(); ++i)
      if (inUse.count(classes.Get(i)) != 0) return -2040;
    return 0;
  }
  int UnLockWatchTree(ZrTransactionResource*, const ZrRef& ref, ZrLockDesc* lock, ZrWatchDesc*, ZrObjDesc*,
                      int) override {
    log.push_back(std::string(lock != nullptr ? "unlock " : "unwatch ") + RefText(ref));
    return 0;
  }
  int ResolveObject(ZrTransactionResource*, const ZrRef& ref, ZrLockDesc* lock, ZrWatchDesc*, ZrObjDesc*,
                    ZrLocalBucket*) override {
    log.push_back(std::string(lock != nullptr ? "lock " : "watch ") + RefText(ref));
    auto found = resolveAnswers.find(ref.id.low);
    if (failMode != 0 && (lock == nullptr || lock->mode != failMode)) return 0;
    return found != resolveAnswers.end() ? found->second : 0;
  }

  std::vector<std::string> log;
  std::map<uint16_t, int> inUse;           // class numbers in use
  std::map<uint32_t, int> resolveAnswers;  // object number -> answer of ResolveObject
  int checkResult = 0;
  unsigned short failMode = 0;             // resolve answers only for locks of this mode (0: all)
  std::function<void()> whileTesting;      // runs as the classes in use are asked for

 private:
  ZrObjectManagerDoor* previous_;
};

#endif
