// The answers of a database's file information: the status of one block
// file (sizes, clusters, the header's format and stamps, the encryption
// flag), its extended status, and what the database's root block says. The
// caller's revision decides which fields are filled; fields beyond it stay
// zero.
#ifndef ZRFILEINFO_H
#define ZRFILEINFO_H

#include <cstdint>

#include "zrdate.h"
#include "zrdictvers.h"
#include "zrobjid.h"
#include "zrparamobj.h"
#include "zrstring.h"

class BlkStateParam;
class BlkStateExtParam;
class ZrRootBlock;

class ZrFileInfo : public ZrParamObject {
 public:
  explicit ZrFileInfo(int32_t revision = 4) : ZrParamObject(revision) {}
  ZrFileInfo(const ZrFileInfo&) = default;
  ZrFileInfo& operator=(const ZrFileInfo&) = default;
  ~ZrFileInfo() override;
  // 1 plain, 2 extended, 5 with the root block.
  virtual int Kind() const { return 1; }

  unsigned short IsEncrypted() const { return static_cast<unsigned short>(storeFlags & 0x1); }
  // Copies the status as far as the revision allows.
  void Fill(const BlkStateParam& state);

  uint32_t status = 0;          // the file's mode
  uint32_t usedClusters = 0;    // up to the last one used
  uint32_t freeClusters = 0;
  uint32_t totalClusters = 0;   // the logical end of the file
  uint32_t fileSize = 0;        // total clusters x cluster size + the 512-byte header
  uint16_t clusterSize = 0;
  // Revision 1.
  uint32_t storeVersion = 0;
  // Revision 2.
  uint32_t headerFormat = 0;
  ZrDateTime created = ZrDateTime::Null();
  ZrDateTime modified = ZrDateTime::Null();
  // Revision 4.
  uint32_t freeStoreKind = 0;
  uint32_t storeFlags = 0;      // bit 0: encrypted
};

class ZrFileInfoExtended : public ZrFileInfo {
 public:
  explicit ZrFileInfoExtended(int32_t revision = 4) : ZrFileInfo(revision) {}
  int Kind() const override { return 2; }
  void FillExtended(const BlkStateExtParam& state);

  uint32_t extended[9] = {};
};

class ZrFileInfoRootBlock : public ZrFileInfo {
 public:
  explicit ZrFileInfoRootBlock(int32_t revision = 4) : ZrFileInfo(revision) {}
  int Kind() const override { return 5; }
  // The root block's part; `modified` is the database's modification time.
  void FillRootBlock(const ZrRootBlock& root, const ZrDateTime& lastModified);

  unsigned short IsOneFile() const { return Bit(2); }
  unsigned short IsMasterDictionary() const { return Bit(3); }
  unsigned short IsWorkSpace() const { return Bit(4); }
  unsigned short IsDictionary() const { return Bit(6); }
  unsigned short IsReplicationEnabled() const { return Bit(8); }
  unsigned short IsVersioningStarted() const { return Bit(11); }
  unsigned short IsRecoverySupressed() const { return Bit(12); }
  unsigned short IsReorgStarted() const { return Bit(13); }
  unsigned short IsReindexStarted() const { return Bit(14); }
  unsigned short IsUpdateStarted() const { return Bit(15); }
  // The four parts of the needed build.
  void GetNeededBuild(int& a, int& b, int& c, int& d) const;

  uint32_t dataClusterSize = 0;
  uint32_t recordHeaderSize = 0;
  uint32_t neededBuild = 0;
  uint32_t replication[2] = {0, 0};
  ZrObjId highWater;
  ZrDateTime rootCreated = ZrDateTime::Null();
  ZrDateTime rootConverted = ZrDateTime::Null();
  ZrDateTime rootModified = ZrDateTime::Null();
  ZrString name;
  ZrString dictionaryName;
  ZrString dictionaryServer;
  uint16_t properties = 0;
  uint16_t typeMgrVersion = 0;
  ZrDictVersInfo dictionaryVersion;
  // Revision 3.
  uint16_t convert2DupTree = 0;

 private:
  unsigned short Bit(unsigned n) const { return static_cast<unsigned short>((properties >> n) & 1u); }
};

#endif
