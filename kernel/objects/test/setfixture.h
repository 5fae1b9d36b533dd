// Fixtures of the on-demand, object set and extent tests: an open base
// whose transaction holds a batch resource, items of a test class (300)
// with a 32-bit value, a registry behind the object door that keeps items
// by object number (the "object space"), stored records that are not in
// memory, and foot prints of moved objects; and a bucket whose extent is a
// list of references walked by cursors in identifier order (index -2) or
// in value order (index 1, member "value", index name "byValue").
#ifndef SETFIXTURE_H
#define SETFIXTURE_H

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "trfixture.h"
#include "zrallset.h"
#include "zrbuckcru.h"
#include "zrbucket.h"
#include "zrmetatypehandle.h"
#include "zrobject.h"
#include "zrondemand.h"
#include "zrondset.h"
#include "zrstring.h"

const ZrClassIdentifier kItemClass(0, 300, nullptr);

class Item : public ZrObject {
 public:
  explicit Item(int32_t v) : value(v) {}
  const ZrClassIdentifier& GetClassIdentifier() const override { return kItemClass; }
  int32_t value;
};

class ItemExtent : public ZrAllSet {
 public:
  ItemExtent(ZrBase* base, ZrTransaction* transaction) : ZrAllSet(base, transaction) {}
  const ZrClassIdentifier& GetDescIdentifier() const override { return kItemClass; }
};

// Keeps what the object door is asked for by reference.
class MemoryRegistry : public TestRegistry {
 public:
  int GetByRef(ZrObject** out, ZrRef& ref, ZrBase*, const ZrLockSpec* lock, const ZrWatchSpec*,
               ZrTransactionResource*) override {
    ++loads;
    lastLoadLock = lock;
    *out = nullptr;
    auto print = footPrints.find(ref.id.low);
    if (print != footPrints.end()) {
      ref.id = print->second.id;
      ref.database = print->second.database;
      return -2204;
    }
    if (broken.count(ref.id.low) != 0) return brokenAnswer;
    auto found = space.find(ref.id.low);
    if (found == space.end()) return -2017;
    found->second->Remember();
    *out = found->second;
    return 0;
  }
  int FindInMemory(ZrTransactionResource*, const ZrObjId& id, ZrObject*& out) override {
    auto found = space.find(id.low);
    out = found != space.end() ? found->second : nullptr;
    return out != nullptr ? 1 : 0;
  }
  int DeleteByRef(ZrTransactionResource*, ZrRef& ref, ZrBase*, ZrDepthMode, const ZrLockSpec*,
                  const ZrWatchSpec*, unsigned short) override {
    deleted.push_back(ref.id.low);
    return 0;
  }
  int LockSet(ZrVArray* elements, int kind, const ZrLockSpec*, const ZrWatchSpec*, ZrTransactionResource*) override {
    setRequests.push_back(std::to_string(kind) + ":" + std::to_string(elements->GetCount()));
    return lockSetAnswer;
  }
  int UnlockSet(ZrVArray* elements, int kind, const ZrLockSpec*, const ZrWatchSpec*, ZrTransactionResource*) override {
    setRequests.push_back("un" + std::to_string(kind) + ":" + std::to_string(elements->GetCount()));
    return 0;
  }
  int GetClassBucket(ZrBase*, const ZrClassId& id, ZrBucket*& out, unsigned short) override {
    out = id.number == 300 ? bucket : nullptr;
    return out != nullptr ? 0 : -2090;
  }

  // Items by object number, one link each held here.
  std::map<uint32_t, ZrObject*> space;
  std::map<uint32_t, ZrRef> footPrints;
  std::map<uint32_t, int> broken;
  int brokenAnswer = -301;
  std::vector<uint32_t> deleted;
  std::vector<std::string> setRequests;
  int lockSetAnswer = 0;
  int loads = 0;
  const ZrLockSpec* lastLoadLock = nullptr;
  ZrBucket* bucket = nullptr;
};

// The bucket of class 300: references with their values.
class ListBucket : public ZrBucket {
 public:
  explicit ListBucket(ZrBase* base) : ZrBucket(base), base_(base) {}
  struct Cursor : ZrLocalBucketCru {
    Cursor(ZrBase* base, int16_t number) : ZrLocalBucketCru(base, number) {}
    int64_t at = -1;
  };
  struct Entry {
    ZrRef ref;
    int32_t value;
  };
  ZrBucketCru* CreateCursor(ZrTransactionResource*, int* error, int16_t indexNumber) override {
    if (error != nullptr) *error = 0;
    if (indexNumber != -2 && indexNumber != 1) {
      if (error != nullptr) *error = createError;
      return nullptr;
    }
    ++cursorsMade;
    return new Cursor(base_, indexNumber);
  }
  int DeleteCursor(ZrBucketCru* cursor) override {
    delete cursor;
    return 0;
  }
  long GetNum(ZrTransactionResource*, int* error, int16_t) override {
    if (error != nullptr) *error = 0;
    return static_cast<long>(entries.size());
  }
  // The walk order of a cursor: by identifier, or by value.
  std::vector<ZrRef> Order(int16_t index) const {
    std::vector<Entry> sorted = entries;
    std::stable_sort(sorted.begin(), sorted.end(), [index](const Entry& a, const Entry& b) {
      return index == 1 ? a.value < b.value : a.ref.id.low < b.ref.id.low;
    });
    std::vector<ZrRef> refs;
    for (const Entry& e : sorted) refs.push_back(e.ref);
    return refs;
  }
  int SeekRd(ZrBucketCru* cursor, int32_t offset, int mode, ZrRef& ref, uint32_t*, void*, uint32_t,
             unsigned short direction) override {
    auto* c = static_cast<Cursor*>(cursor);
    ++seeks;
    lastDirection = direction;
    std::vector<ZrRef> view = Order(c->indexNumber);
    if (direction == 1) std::reverse(view.begin(), view.end());
    const int64_t n = static_cast<int64_t>(view.size());
    int64_t target = mode == 0 ? offset : mode == 1 ? c->at + offset : n - 1 + offset;
    if (target < 0 || target >= n) return -2005;
    c->at = target;
    ref = view[static_cast<size_t>(target)];
    return 0;
  }
  int FindIndexForMember(const ZrString& name, unsigned short byIndexName, int16_t& number) override {
    const bool match = byIndexName != 0 ? name == ZrString("byValue") : name == ZrString("value");
    number = match ? 1 : -1;
    return match ? 0 : -2020;
  }
  int Lookup(ZrBucketCru*, int16_t, ZrSearchCriteria* criteria, uint32_t count, ZrRef* refs) override {
    uint32_t found = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const int32_t key = *static_cast<const int32_t*>(criteria[i].keys[0].value);
      for (const Entry& e : entries)
        if (e.value == key) {
          refs[i] = e.ref;
          ++found;
          break;
        }
    }
    return found == count ? 0 : found == 0 ? -2026 : 2026;
  }
  int SelectRange(ZrBucketCru*, const ZrClassId&, ZrSrchSpec* low, ZrSrchSpec* high, unsigned short, unsigned short,
                  short) override {
    ranged = low != nullptr || high != nullptr;
    return 0;
  }

  std::vector<Entry> entries;
  int cursorsMade = 0;
  int seeks = 0;
  int createError = -2020;
  unsigned short lastDirection = 0;
  bool ranged = false;

 private:
  ZrBase* base_;
};

// One open base with a transaction holding a batch resource (no level
// open), the memory registry and the class's bucket.
class SetWorld {
 public:
  SetWorld() : handle_(ZrClassId(300, 0), nullptr) {
    resource = new LevelResource(&base, "r", nullptr, ZrTransactionResource::kBatch);
    EXPECT_EQ(transaction.AttachResource(resource), 0);
    root->SetCurrentTransaction(&transaction);
    registry.bucket = &bucket;
  }
  ~SetWorld() {
    for (auto& entry : registry.space) entry.second->Forget(nullptr, nullptr);
    registry.space.clear();
  }
  // An item in memory (the registry holds its link) and listed in the
  // extent.
  Item* Add(int32_t value, bool listed = true) {
    auto* item = new Item(value);
    item->SetMetaTypeHandle(&handle_);
    EXPECT_EQ(item->_Assign(&base, nullptr), 0);
    registry.space[item->GetObjectId().low] = item;
    if (listed) bucket.entries.push_back({Ref(item), value});
    return item;
  }
  static ZrRef Ref(ZrObject* object) {
    ZrRef ref;
    object->GetRef(ref);
    ref.database = 0;
    return ref;
  }
  static ZrRef Ref(uint32_t low) { return ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(300, 0)); }

  TestRoot root{ZrSingleTransaction};
  AuthAdmin admin{false};
  OpenBase base{ZrCommLocal, &admin};
  ZrTransaction transaction;
  LevelResource* resource;
  MemoryRegistry registry;
  ListBucket bucket{&base};

 private:
  ZrMetaTypeHandle handle_;
};

#endif
