// One process's view of a class's bucket over the B+-tree index service:
// the service taken from the loaded module with a session open over a
// directory, an administration that hands out that service, and class
// Person (123) with the member index byName (1) of 8-byte keys. Shared by
// the bucket tests and the bucket scan benchmark.
#ifndef ZR_INDEX_TEST_BUCKETSESSION_H
#define ZR_INDEX_TEST_BUCKETSESSION_H

#include <dlfcn.h>

#include <cstdint>
#include <string>

#include "zradminl.h"
#include "zrbase.h"
#include "zrbuckl.h"
#include "zridxdesc.h"
#include "zridxserv.h"
#include "zrindexmp.h"
#include "zrmetatype.h"
#include "zrmimidx.h"

namespace bucketsession {

// Hands out the one B+-tree service; its session is opened by the test.
class TreeAdmin : public ZrLocalAdmin {
 public:
  TreeAdmin(ZrBase* base, ZrIndexService* service) : ZrLocalAdmin(base, 0), service_(service) {}
  int AcquireIndexService(const ZrString&, unsigned short, ZrIndexService*& service, unsigned short& loaded) override {
    service = service_;
    loaded = 0;
    return 0;
  }
  int ReleaseIndexService(const ZrString&) override { return 0; }

 private:
  ZrIndexService* service_;
};

class TreeBase : public ZrBase {
 public:
  TreeBase(const std::string& directory) {
    logicalName_ = "people";
    SetPhysicalName(ZrString(directory.c_str()));
  }
  void SetAdmin(ZrAdmin* admin) { admin_ = admin; }
};

// An 8-byte key that sorts as its number.
inline std::string Key(uint32_t number) {
  std::string key(8, '\0');
  for (int i = 0; i < 4; ++i) key[7 - i] = static_cast<char>((number >> (8 * i)) & 0xFF);
  return key;
}

inline ZrRef Ref(uint32_t low) { return ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(123, 0)); }

// One process's view: the service with an open session over the
// directory, and class Person (123) with the member index byName (1).
class Session {
 public:
  Session(const std::string& directory, unsigned short creating) : base_(directory) {
    auto entry = reinterpret_cast<ZrGetServiceEntry>(dlsym(RTLD_DEFAULT, "GetService"));
    unget_ = reinterpret_cast<ZrUngetServiceEntry>(dlsym(RTLD_DEFAULT, "UngetService"));
    service_ = entry != nullptr ? entry(0) : nullptr;
    if (service_ == nullptr) return;
    service_->SetBase(&base_);
    base_.SetAdmin(new TreeAdmin(&base_, service_));
    ZrIndexSessionContext context(&base_, creating);
    opened = service_->OpenSession(&context);

    person_.SetName(ZrString("Person"));
    person_.SetClassId(ZrClassId(123, 0));
    auto* key = new ZrIdxMemberEntry(&base_, nullptr, ZrNoSurrTuple);
    key->SetMemberName(ZrString("name"));
    auto* definition = new ZrIdxDesc(&base_, nullptr, ZrNoSurrTuple);
    definition->SetClassName(ZrString("Person"));
    definition->SetIndexName(ZrString("byName"));
    definition->AppendIdxEntry(key);
    auto* desc = new ZrIndexDesc(&base_, nullptr, ZrNoSurrTuple);
    desc->SetIndexName(ZrString("byName"));
    desc->SetDesc(definition);
    person_.AppendIdxDesc(desc);
    pathEntry_.SetIndexName(ZrString("byName"));
    path_ = new ZrIndexTypeMP(&person_, nullptr, 0);
    path_->SetIdxEntry(&pathEntry_);
    path_->SetLogicalIndexNumber(1);
    path_->SetKeyLengthValue(8);
    person_.InsertIndexMP(path_);
    bucket = new ZrLocalBucket(&person_, &base_);
  }
  ~Session() {
    delete bucket;
    if (service_ != nullptr) {
      service_->CloseSession(nullptr);
      unget_(service_);
    }
  }
  ZrIndexService* Service() const { return service_; }
  // Creates the member index in the service.
  int CreateMemberIndex() {
    int16_t number = 1;
    return bucket->OpenMemberIndex(ZrString("byName"), ZrString(""), path_, number, 1);
  }

  int opened = -1;
  ZrLocalBucket* bucket = nullptr;

 private:
  TreeBase base_;
  ZrIndexService* service_ = nullptr;
  ZrUngetServiceEntry unget_ = nullptr;
  ZrIdxMemberEntry pathEntry_;  // outlives the class's path
  ZrMetaPersClass person_;
  ZrIndexTypeMP* path_ = nullptr;  // the class's list owns it
};

}  // namespace bucketsession

#endif  // ZR_INDEX_TEST_BUCKETSESSION_H
