// A local database for the storage-path and index-service tests: a data
// file created (or opened) in the test's directory through the
// administration object's replicator switch, a dictionary in memory with
// the test classes, their buckets registered, and object buffers of a
// test class with a payload of their own.
#ifndef STOREPATH_H
#define STOREPATH_H

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "adam.h"
#include "bufresource.h"
#include "dbfixture.h"
#include "dictfixture.h"
#include "zradminl.h"
#include "zrbaseloc.h"
#include "zrbuckl.h"
#include "zrbuf.h"
#include "zrevent.h"
#include "zrmetatypehandle.h"
#include "zrmgr.h"
#include "zrobjmgr.h"
#include "zrrbaccess.h"
#include "zrrepswitch.h"
#include "zrrootblk.h"

// The dictionary's persistent classes by position.
class PathDict : public TestDict {
 public:
  int Get(ZrMetaPersClass** desc, ZrSeekMode, short offset) override {
    *desc = nullptr;
    if (offset < 0 || static_cast<size_t>(offset) >= classes.size()) return -2005;
    *desc = classes[static_cast<size_t>(offset)];
    return 0;
  }
  int GetDesc(ZrMetaType*& desc, unsigned long number) override {
    desc = nullptr;
    for (ZrMetaPersClass* cls : classes)
      if (cls->GetClassId().number == number) desc = cls;
    return desc != nullptr ? 0 : -2003;
  }
  std::vector<ZrMetaPersClass*> classes;
};

// An administration object over the test's dictionary, noting the texts
// of the events it dispatches.
class PathAdmin : public ZrLocalAdmin {
 public:
  PathAdmin(ZrBase* base, ZrClassDict* dict) : ZrLocalAdmin(base, 0) {
    dict_ = dict;
  }
  int Dispatch(const ZrEvent* event) override {
    texts.push_back(event->GetMessageText() != nullptr ? event->GetMessageText() : "");
    return 0;
  }
  int InterestedListener(unsigned long family, unsigned long) override {
    families.push_back(family);
    return 1;
  }
  void SetState(uint16_t word) { stateWord_ = word; }
  // What the open takes from the root block.
  void TakeFileFormat() { fileFormat_ = GetReplicatorSwitch()->GetFileFormat(); }
  std::vector<std::string> texts;
  std::vector<unsigned long> families;
};

class StorePathTest : public DatabaseDirectory {
 protected:
  static constexpr uint16_t kPerson = 123;
  static constexpr uint16_t kOther = 124;

  void SetUp() override {
    DatabaseDirectory::SetUp();
    AddClass("Person", kPerson);
    AddClass("Other", kOther);
  }
  void TearDown() override {
    Close();
    DatabaseDirectory::TearDown();
  }
  ZrMetaPersClass* AddClass(const char* name, uint16_t number) {
    ZrMetaPersClass* cls = dict_.Add<ZrMetaPersClass>(name, ZrClassId(number, 0));
    ZrMetaTypeHandle* handle = nullptr;
    dict_.GetHandle(handle, ZrClassId(number, 0));
    cls->SetOwnHandle(handle);
    dict_.classes.push_back(cls);
    return cls;
  }
  // Creates (or opens) the database; the switch's answer.
  int Open(int create) {
    base_.reset(new LocalBase(dir_, "db", 2));
    admin_.reset(new PathAdmin(base_.get(), &dict_));
    base_->Attach(admin_.get());
    int result = admin_->GetReplicatorSwitch()->Open(nullptr, static_cast<unsigned short>(create), ZrBaseLocation());
    if (result < 0) return result;
    admin_->TakeFileFormat();
    if (create != 0) {
      // A database records the name of its dictionary.
      auto* access = dynamic_cast<ZrRootBlockAccess*>(admin_->GetReplicatorSwitch()->GetRootBlock());
      if (access == nullptr || Files()->Begin(nullptr, 0, 1) < 0) return -1;
      access->GetRootBlock()->SetDictionaryNames("pathdict", ".");
      if (Files()->Commit(nullptr, 0, 1) < 0) return -1;
    }
    for (ZrMetaPersClass* cls : dict_.classes) {
      ZrClassId id = cls->GetClassId();
      admin_->GetZrMgr()->RegisterBucket(id, new ZrLocalBucket(cls, base_.get()));
    }
    resource_.reset(new BufResource(base_.get(), RecordRoom()));
    return result;
  }
  void Close() {
    resource_.reset();
    if (admin_) admin_->GetReplicatorSwitch()->Close();
    if (base_) base_->Attach(nullptr);
    admin_.reset();
    base_.reset();
  }
  uint16_t RecordRoom() const {
    ADAM* file = admin_->GetReplicatorSwitch()->GetDataFile();
    return file != nullptr ? static_cast<uint16_t>(file->GetRecordHeaderSize()) : 0;
  }
  FileTransactionManager* Files() { return base_->InternalTransaction(); }

  static ZrRef Ref(uint32_t low, uint16_t number = kPerson) { return ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(number, 0)); }

  // A buffer of the object: its record header and the payload.
  std::unique_ptr<ZrPersClassBuffer> Buffer(const ZrRef& ref, const std::string& payload, uint16_t properties = 0) {
    ZrObjId id = ref.id;
    unsigned short exists = 0;
    std::unique_ptr<ZrPersClassBuffer> buffer(new ZrPersClassBuffer(resource_.get(), id, 0, 0, exists, SHALLOW));
    ZrRecordHeader header(ref, ZrProperties{properties});
    buffer->WriteHeader(header);
    buffer->AddBlanks(payload.size());
    std::memcpy(buffer->GetBufInfo()->ImageAt(ZrRecordHeader::kSize, static_cast<uint32_t>(payload.size())),
                payload.data(), payload.size());
    return buffer;
  }
  // The payload behind the record header.
  static std::string Payload(ZrPersClassBuffer* buffer) {
    ZrBufInfo* info = buffer->GetBufInfo();
    if (info == nullptr || info->dataLength < ZrRecordHeader::kSize) return "";
    const uint32_t n = info->dataLength - ZrRecordHeader::kSize;
    return std::string(reinterpret_cast<const char*>(info->ImageAt(ZrRecordHeader::kSize, n)), n);
  }
  // Stores inside a committing file transaction; the store's answer.
  int StoreCommitted(ZrRef& ref, const std::string& payload, uint16_t properties = 0) {
    auto buffer = Buffer(ref, payload, properties);
    if (Files()->Begin(nullptr, 0, 1) < 0) return -1;
    ZrBucket* bucket = nullptr;
    int result = admin_->StoreBuffer(resource_.get(), buffer.get(), ref, nullptr, nullptr, 0, 0, bucket);
    if (result < 0) {
      Files()->Abort(nullptr, 0, 1);
      return result;
    }
    if (Files()->Commit(nullptr, 0, 1) < 0) return -2;
    return result;
  }
  // Reads the object into a fresh buffer of a resource of its own.
  int Read(ZrRef& ref, std::string& payload) {
    BufResource reader(base_.get(), RecordRoom());
    ZrPersClassBuffer* buffer = nullptr;
    ZrBucket* bucket = nullptr;
    int result = admin_->GetBuf(&reader, buffer, ref, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, nullptr, nullptr,
                                nullptr, 0x408, bucket, nullptr);
    payload = buffer != nullptr ? Payload(buffer) : "";
    delete buffer;
    return result;
  }
  int DeleteCommitted(ZrRef& ref, int depth) {
    if (Files()->Begin(nullptr, 0, 1) < 0) return -1;
    ZrBucket* bucket = nullptr;
    int result = admin_->Delete(ref, depth, nullptr, nullptr, 0, bucket);
    Files()->Commit(nullptr, 0, 1);
    return result;
  }

  PathDict dict_;
  std::unique_ptr<LocalBase> base_;
  std::unique_ptr<PathAdmin> admin_;
  std::unique_ptr<BufResource> resource_;
};

#endif
