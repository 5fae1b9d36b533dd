// The storage layer's root block behind the switch's root-block interface:
// the switch opens, creates, reads and writes it through this object and
// reaches its flags, surrogate marks, times, dictionary values and
// internal-record slots. The modification time is the root record's
// conversion time, which the close keeps while a stamp of the opening is
// written; so the stamp outlives the process that made it.
#ifndef ZRRBACCESS_H
#define ZRRBACCESS_H

#include "zrswitchrb.h"

class ZrBaseLocation;
class ZrEncryption;
class ZrRootBlock;

class ZrRootBlockAccess : public ZrSwitchRootBlock {
 public:
  // Takes the root block over; the location and the encryption object stay
  // the caller's and must outlive this object. `format` is the file format
  // a creation writes.
  ZrRootBlockAccess(ZrRootBlock* rootBlock, const ZrBaseLocation* location, ZrEncryption* encryption,
                    uint32_t format);
  ~ZrRootBlockAccess() override;
  void SetEncryption(ZrEncryption* encryption) { encryption_ = encryption; }

  int Open(uint32_t openFlags, TransactionManager* manager) override;
  int Create(const ZrRootBlockCreateSettings& settings, TransactionManager* manager) override;
  int Read() override;
  int Write() override;
  int WriteCoveredLater() override;
  int CloseDataFile() override;
  // Joins the data file's callback chain, which owns it from then on.
  int RegisterTransactionCallback(TransactionCallback* callback) override;
  int ConvertIndexes(ZrReplicatorSwitch* owner, int keepModificationTime) override;

  ADAM* GetDataFile() const override;
  unsigned char GetByteOrder() const override { return 1; }
  uint16_t GetFlags() const override;
  void SetFlags(uint16_t flags) override;
  uint32_t GetFileFormat() const override;
  void SetChanged() override;

  ZrObjId GetHighestSurr() const override;
  void SetHighestSurr(const ZrObjId& id) override;
  int SetFirstUserSurr(const ZrObjId& id) override;
  int GetFirstUserSurr(ZrObjId& id) const override;

  ZrDateTime GetCreationTime() const override;
  ZrDateTime GetModificationTime() const override;
  void SetModificationTime(const ZrDateTime& time) override;
  const ZrDictVersInfo& GetDictVersInfo() const override;
  void SetDictVersInfo(const ZrDictVersInfo& info) override;
  void SetDBDictionary(const ZrString& name, const ZrString& path) override;
  void SetParentBase(const ZrString& name, const ZrDateTime& time) override;
  // The root record keeps no replica names yet: -2999.
  int GetReplicaNames(ZrString& first, ZrString& second) const override;
  int SetReplicaNames(const ZrString& first, const ZrString& second) override;

  uint16_t NumInternalRecord() const override;
  uint32_t GetInternalRecordId(uint16_t type) const override;
  void SetInternalRecordId(uint16_t type, uint32_t id) override;

  ZrRootBlock* GetRootBlock() const { return rootBlock_; }
  // After the open the location is no longer needed (nor kept).
  void ForgetLocation() { location_ = nullptr; }

 private:
  ZrRootBlock* rootBlock_;  // owned
  const ZrBaseLocation* location_;
  ZrEncryption* encryption_;
  uint32_t format_;
};

#endif
