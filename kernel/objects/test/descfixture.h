// Fixtures of the descriptor and object manager tests: a base whose
// exception object notes the watch notes it is handed, two transactions A
// and B with one resource each on that base, an object manager of the base
// and one object reference, with helpers that register a resource as a
// client with a lock or a watch.
#ifndef DESCFIXTURE_H
#define DESCFIXTURE_H

#include <gtest/gtest.h>

#include <vector>

#include "trfixture.h"
#include "zrexcept.h"
#include "zrbuckl.h"
#include "zrobjdesc.h"
#include "zrobjmgr.h"
#include "zrobjnote.h"

// The watch notes that reach the base: owner and action.
class NotedExcept : public ZrLocalExcept {
 public:
  explicit NotedExcept(ZrBase* base) : ZrLocalExcept(base) {}
  int Watch(const ZrTransaction* transaction, ZrObjectNote* note, ZrWatchSpec*, ZrPersClassBuffer* image) override {
    notes.push_back({transaction, note->action, note->lockMode, image,
                     note->trigger != nullptr ? note->trigger->transaction : nullptr});
    return 0;
  }
  struct Note {
    const ZrTransaction* owner;
    unsigned short action;
    unsigned short lockMode;
    ZrPersClassBuffer* image;
    const ZrTransaction* trigger;  // the trigger's transaction, null without trigger
  };
  std::vector<Note> notes;
};

class WatchedBase : public OpenBase {
 public:
  WatchedBase() {
    noted = new NotedExcept(this);
    except_ = noted;
  }
  ~WatchedBase() override {
    except_ = nullptr;
    delete noted;
  }
  NotedExcept* noted;
};

// The descriptors' bucket: one without class or base, which counts the
// object locks for their owners.
inline ZrLocalBucket* DescBucket() {
  static ZrLocalBucket* bucket = new ZrLocalBucket(nullptr, nullptr);
  return bucket;
}

inline ZrRef TestRef(uint32_t number) { return ZrRef(ZrObjId(0, number, 0), 0, ZrClassId(105, 0)); }

class TwoClients : public ::testing::Test {
 protected:
  void SetUp() override {
    resA = new LevelResource(&base, "A");
    resB = new LevelResource(&base, "B");
    ASSERT_EQ(txA.AttachResource(resA), 0);
    ASSERT_EQ(txB.AttachResource(resB), 0);
  }

  // Registers through the object manager; the lock and watch pointers are
  // handed in and out as the manager leaves them.
  int Register(ZrTransactionResource* resource, ZrLockDesc* lock, ZrWatchDesc* watch, unsigned short access,
               unsigned short countReference = 0, const ZrRef* at = nullptr) {
    ZrObjectDesc* desc = nullptr;
    ZrClientInfo* client = nullptr;
    return mgr.RegisterClient(resource, nullptr, nullptr, at != nullptr ? *at : ref, desc, lock, watch, access, 0,
                              countReference, 0, DescBucket(), client);
  }
  int Lock(ZrTransactionResource* resource, unsigned short mode, unsigned short access = 0,
           ZrDepthMode depth = FLAT) {
    ZrLockDesc lock(ZrLockSpec(mode, depth), resource->GetTransaction(), -3);
    return Register(resource, &lock, nullptr, access);
  }
  int Watch(ZrTransactionResource* resource, unsigned short mode, ZrDepthMode depth = FLAT) {
    ZrWatchDesc watch(ZrWatchSpec(mode, depth), resource->GetTransaction());
    return Register(resource, nullptr, &watch, 0);
  }
  ZrObjectDesc* Desc(const ZrRef* at = nullptr) {
    ZrObjectDesc* desc = nullptr;
    mgr.FindDescriptor(at != nullptr ? *at : ref, desc);
    return desc;
  }

  TestRoot root;
  WatchedBase base;
  ZrTransaction txA;
  ZrTransaction txB;
  LevelResource* resA = nullptr;  // owned by txA
  LevelResource* resB = nullptr;  // owned by txB
  ZrObjMgr mgr{&base};
  ZrRef ref = TestRef(17);
};

#endif
