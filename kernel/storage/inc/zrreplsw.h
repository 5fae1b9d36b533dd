// The replicator switch of a local database in its least form: it owns the
// root block and keeps the reserve of surrogates, whose high-water mark is
// on disk before any of them is handed out. Replication, backup and the
// record path join it with the event log and replication core.
#ifndef ZRREPLSW_H
#define ZRREPLSW_H

#include <cstdint>

#include "zrobjid.h"

class ADAM;
class ZrBaseLocation;
class ZrClassDict;
class ZrEncryption;
class ZrLocalAdmin;
class ZrRootBlock;
class ZrReplicatorSwitch;

// The reserve: the next reserved surrogate and how many reserved ones are
// left to hand out.
class ZrSurrogateRange {
 public:
  // An unused block that ends where the reserve begins joins its front
  // (`next` is cleared then); 0.
  int Merge(ZrObjId& next, short remaining);

  ZrObjId next;
  int16_t reserved = 0;
};

class ZrReplicatorSwitch {
 public:
  explicit ZrReplicatorSwitch(ZrLocalAdmin* admin);
  ZrReplicatorSwitch(const ZrReplicatorSwitch&) = delete;
  ZrReplicatorSwitch& operator=(const ZrReplicatorSwitch&) = delete;
  ~ZrReplicatorSwitch();

  // Opens (or with `create` creates) the data file and reads the root
  // record; the reserve starts empty at the high-water mark.
  int Open(ZrClassDict* dictionary, unsigned short create, const ZrBaseLocation& location,
           ZrEncryption* encryption = nullptr);
  int Close();
  int WriteRootBlock();
  ZrRootBlock* GetRootBlock() const { return root_; }
  ADAM* GetDataFile() const;

  // The high-water mark, written to the root record at once.
  int SetFirstUserSurr(const ZrObjId& id);
  // The upper counter, written likewise, and its read.
  int UpdateSurrogateCounter(const ZrObjId& id);
  int GetSurrogateCounter(ZrObjId& id) const;
  // A block of `count` from the reserve; a new reservation (`count` when at
  // least 100, else 100) is written first. -2998 for a count of 0 or less.
  int FetchSurrogates(ZrObjId& first, short count);
  ZrSurrogateRange& GetSurrogateRange() { return range_; }
  // The reserve starts again, empty, at `next` (a new first user surrogate).
  void ResetReserve(const ZrObjId& next) {
    range_.next = next;
    range_.next.base = 0;
    range_.reserved = 0;
  }
  const ZrObjId& GetNextReserved() const { return range_.next; }
  int16_t GetReserved() const { return range_.reserved; }
  // Replication and incremental backup run with the replication core: 0.
  int IsReplicationEnabled() const { return 0; }

 private:
  ZrLocalAdmin* admin_;
  ZrRootBlock* root_;  // owned
  ZrSurrogateRange range_;
};

#endif
