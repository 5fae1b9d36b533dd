// What the replicator switch needs of a database's root block: its flags,
// format, times and surrogate counter, the internal-record slots, the data
// file it owns and the transaction callback it registers there. The
// storage layer's root block is reached through this one interface, so that
// the switch reads like its own algorithms and tests can stand in a root
// block over a real data file.
#ifndef ZRSWITCHRB_H
#define ZRSWITCHRB_H

#include <cstdint>

#include "zrdate.h"
#include "zrdictvers.h"
#include "zrobjid.h"
#include "zrstring.h"

class ADAM;
class TransactionCallback;
class TransactionManager;
class ZrReplicatorSwitch;

// Root block flags the switch reads or sets.
const uint16_t ZR_RB_MAY_DROP_REORG_MARK = 0x4;   // with 0x2000: the mark may be dropped on open
const uint16_t ZR_RB_MASTER_DICTIONARY = 0x8;
const uint16_t ZR_RB_DICTIONARY = 0x40;
const uint16_t ZR_RB_REPLICATION = 0x100;          // replication enabled
const uint16_t ZR_RB_VERSIONING_CANCELLED = 0x800;
const uint16_t ZR_RB_NO_RECOVERY = 0x1000;
const uint16_t ZR_RB_REORG_CANCELLED = 0x2000;
const uint16_t ZR_RB_REINDEX_CANCELLED = 0x4000;
const uint16_t ZR_RB_UPDATE_CANCELLED = 0x8000;

// The settings of a new root block.
struct ZrRootBlockCreateSettings {
  uint32_t clusterValue = 0;  // of the template base's administration, else 0
  uint32_t slotValue = 5;     // of the template base's administration, else 5
  uint32_t flags = 0;
  ZrString databaseName;
};

class ZrSwitchRootBlock {
 public:
  virtual ~ZrSwitchRootBlock();

  // 333 when there is no data file; 2252 when a recovery was performed.
  virtual int Open(uint32_t openFlags, TransactionManager* manager) = 0;
  virtual int Create(const ZrRootBlockCreateSettings& settings, TransactionManager* manager) = 0;
  virtual int Read() = 0;
  virtual int Write() = 0;
  // As Write, where a commit synchronised later covers the record before
  // anything depends on it: under durable group commit it joins the commits
  // that meet for the next recovery entry instead of synchronising the
  // recovery file itself.
  virtual int WriteCoveredLater() { return Write(); }
  virtual int CloseDataFile() = 0;
  virtual int RegisterTransactionCallback(TransactionCallback* callback) = 0;
  // The index conversion at close; `keepModificationTime` keeps the stored time.
  virtual int ConvertIndexes(ZrReplicatorSwitch* owner = nullptr, int keepModificationTime = 0) = 0;

  virtual ADAM* GetDataFile() const = 0;
  // The data file's byte-order code for stored values (1 for new files).
  virtual unsigned char GetByteOrder() const = 0;
  virtual uint16_t GetFlags() const = 0;
  virtual void SetFlags(uint16_t flags) = 0;
  virtual uint32_t GetFileFormat() const = 0;
  // The oldest build that may open the file; files of this build need
  // 0x8002003E.
  virtual uint32_t GetNeededBuild() const { return 0x8002003E; }
  virtual void SetChanged() = 0;

  // The surrogate high-water mark: the next surrogate of a new opening.
  virtual ZrObjId GetHighestSurr() const = 0;
  virtual void SetHighestSurr(const ZrObjId& id) = 0;
  virtual int SetFirstUserSurr(const ZrObjId& id) = 0;
  virtual int GetFirstUserSurr(ZrObjId& id) const = 0;

  virtual ZrDateTime GetCreationTime() const = 0;
  virtual ZrDateTime GetModificationTime() const = 0;
  virtual void SetModificationTime(const ZrDateTime& time) = 0;
  virtual const ZrDictVersInfo& GetDictVersInfo() const = 0;
  virtual void SetDictVersInfo(const ZrDictVersInfo& info) = 0;
  virtual void SetDBDictionary(const ZrString& name, const ZrString& path) = 0;
  virtual void SetParentBase(const ZrString& name, const ZrDateTime& time) = 0;
  virtual int GetReplicaNames(ZrString& first, ZrString& second) const = 0;
  virtual int SetReplicaNames(const ZrString& first, const ZrString& second) = 0;

  // The internal-record slots: the record number of each type, 0 when empty.
  virtual uint16_t NumInternalRecord() const = 0;
  virtual uint32_t GetInternalRecordId(uint16_t type) const = 0;
  virtual void SetInternalRecordId(uint16_t type, uint32_t id) = 0;
};

#endif
