// The least replicator switch: the root block it owns, the reserve of
// surrogates and the writes of the two surrogate counters.
#include "zrreplsw.h"

#include "zradminl.h"
#include "zrbase.h"
#include "zrrootblk.h"
#include "zrrootformat.h"
#include "zrstoragecodes.h"

// Hands out surrogates from a range reserved in memory and keeps the counters behind it in the
// root block. Open starts the range at the stored mark with nothing reserved, so the first fetch
// has to move the mark on disk before it can serve. Later fetches use memory until the reserve is
// too small. When a flush fails, the counter in memory goes back to its old value.
int ZrSurrogateRange::Merge(ZrObjId& from, short remaining) {
  ZrObjId end = from;
  end += remaining;
  // A returned run is joined only if it ends where the range begins: 5 surrogates from 95 with
  // next at 100 move next back to 95.
  if (end == next) {
    reserved = static_cast<int16_t>(reserved + remaining);
    next = from;
    from = ZrObjId();
  }
  return 0;
}

ZrReplicatorSwitch::ZrReplicatorSwitch(ZrLocalAdmin* admin)
    : admin_(admin), root_(new ZrRootBlock(admin != nullptr ? admin->GetBase() : nullptr)) {}

ZrReplicatorSwitch::~ZrReplicatorSwitch() { delete root_; }

int ZrReplicatorSwitch::Open(ZrClassDict*, unsigned short create, const ZrBaseLocation& location,
                             ZrEncryption* encryption) {
  int result = create != 0 ? root_->Create(kZrRootFormatWritten, 5, location, nullptr, encryption)
                           : root_->Open(location, encryption);
  if (result < 0) return result;
  if (create == 0) {
    ZrObjId mark;
    int read = root_->Read(mark);
    if (read < 0) {
      root_->CloseDataFile();
      return read;
    }
  }
  range_.next = root_->GetHighestSurr();
  range_.reserved = 0;
  return result;
}

int ZrReplicatorSwitch::Close() { return root_->CloseDataFile(); }

int ZrReplicatorSwitch::WriteRootBlock() { return root_->Flush(); }

ADAM* ZrReplicatorSwitch::GetDataFile() const { return root_->GetDataFile(); }

// This moves the root block's highest surrogate; its first user surrogate is moved by
// UpdateSurrogateCounter.
int ZrReplicatorSwitch::SetFirstUserSurr(const ZrObjId& id) {
  const ZrObjId before = root_->GetHighestSurr();
  root_->SetHighestSurr(id);
  int result = root_->Flush();
  if (result < 0) root_->SetHighestSurr(before);
  return result;
}

int ZrReplicatorSwitch::UpdateSurrogateCounter(const ZrObjId& id) {
  ZrObjId before;
  root_->GetFirstUserSurr(before);
  root_->SetFirstUserSurr(id);
  int result = root_->Flush();
  if (result < 0) root_->SetFirstUserSurr(before);
  return result;
}

int ZrReplicatorSwitch::GetSurrogateCounter(ZrObjId& id) const { return root_->GetFirstUserSurr(id); }

int ZrReplicatorSwitch::FetchSurrogates(ZrObjId& first, short count) {
  if (count <= 0) return ERR_ZR_ILLEGAL_CALL;
  if (range_.reserved < count) {
    // With 30 left at 1000 and 50 wanted, the mark becomes 1100, the caller gets 1000 to 1049 and
    // 50 stay reserved.
    const short size = count >= 100 ? count : 100;
    ZrObjId mark = range_.next;
    mark += size;
    // The mark is on disk before any surrogate of the new block is used.
    int result = SetFirstUserSurr(mark);
    if (result < 0) return result;
    range_.reserved = size;  // what was left lies at the front of the new block
  }
  first = range_.next;
  first.base = 0;
  range_.next += count;
  range_.reserved = static_cast<int16_t>(range_.reserved - count);
  return 0;
}
