// A transaction resource for the buffer and object-data tests: it hands out
// one buffer info per object id (made with one link, owned by the calling
// thread) and frees it when the last link is released. It keeps its own
// item of the resource list, so that handles assigned from it name its
// base and transaction.
#ifndef BUFRESOURCE_H
#define BUFRESOURCE_H

#include <map>
#include <memory>
#include <utility>

#include "zrbuf.h"
#include "zrroot.h"
#include "zrtls.h"
#include "zrtrares.h"

class BufResource : public ZrTransactionResource {
 public:
  explicit BufResource(ZrBase* base = nullptr, uint16_t prefix = 0)
      : ZrTransactionResource(base), prefix_(prefix), entry_(base, 0) {
    item_.resource = this;
    item_.base = ZrBaseHandle::OfEntry(&entry_);
    SetListItem(&item_);
  }
  ~BufResource() override {
    for (auto& entry : infos_) delete entry.second;
  }

  ZrBufInfo* RegisterBuffer(ZrObjId& id, unsigned short& exists, uint32_t initial, unsigned short,
                            short level) override {
    ++registrations;
    auto key = std::make_pair(id.high, id.low);
    auto found = infos_.find(key);
    if (found != infos_.end()) {
      exists = 1;
      found->second->IncrementLinkCount();
      return found->second;
    }
    exists = 0;
    auto* info = new ZrBufInfo;
    info->Init(8, prefix_, initial);
    info->objectId = id;
    info->level = BufferLevel(level);
    info->IncrementLinkCount();
    info->Own(ZrTLS::GetThreadLocalStorage());
    infos_[key] = info;
    return info;
  }
  void ReleaseBuffer(ZrBufInfo* info) override {
    if (info->IsWaitForOtherThreads() == 1) info->ClrWaitForOtherThreads();
    if (info->DecrementLinkCount() != 0) return;
    for (auto it = infos_.begin(); it != infos_.end(); ++it) {
      if (it->second == info) {
        infos_.erase(it);
        break;
      }
    }
    delete info;
  }
  ZrBufInfo* Find(const ZrObjId& id) {
    auto found = infos_.find(std::make_pair(id.high, id.low));
    return found != infos_.end() ? found->second : nullptr;
  }
  void SetTransaction(ZrTransaction* transaction) {
    transaction_ = transaction;
    item_.transaction = transaction;
  }
  void SetLevel(int16_t level) { level_ = level; }

  int Clean() override { return 0; }
  int _Begin() override { return 0; }
  int _Prepare() override { return 0; }
  int _Commit() override { return 0; }
  int _Abort() override { return 0; }
  int _CheckPoint() override { return 0; }

  int registrations = 0;

 private:
  uint16_t prefix_;
  ZrBaseListEntry entry_;
  ZrTransResListItem item_;
  std::map<std::pair<uint16_t, uint32_t>, ZrBufInfo*> infos_;
};

// A buffer that hands every call to the one under it, as a view's base
// class does: a class view over it takes the general path, with no record
// buffer straight under it.
class PassBuffer : public ZrBuffer {
 public:
  explicit PassBuffer(ZrBuffer* under) : ZrBuffer(under) {}
  ZrPersClassBuffer* GetPCBuf() override { return inner_->GetPCBuf(); }
};

#endif
