// ZrRootWalker decodes the root record of a database's data file (its
// versions, identifiers, names, stamps and the numbers of its internal
// records) by the layouts of the root's versions, and reports every
// element it reads to an overridable handler, so that a derived tool can
// print, check or collect the root. The file is only read.
#ifndef ZRROOTWALK_H
#define ZRROOTWALK_H

#include <cstdint>

#include "zrdate.h"
#include "zrobjid.h"
#include "zrstring.h"

class ADAM;
class BlkRecordProperties;
class ZrTransactionContext;
class ZrTypeMgr;

class ZrRootWalker {
 public:
  virtual ~ZrRootWalker();

  virtual int HandleInternalRecord(unsigned long record, unsigned short index);
  virtual int HandleInternalRecordInfo(unsigned long record, const BlkRecordProperties& properties,
                                       unsigned short index);
  virtual int HandleDBVersion(unsigned long version);
  virtual int HandleDBVersion2(unsigned long first, unsigned long second);
  virtual int HandleCheckSum(unsigned long computed, unsigned long stored);
  virtual int HandleRootElem(const ZrObjId& value, const ZrString& name);
  virtual int HandleRootElem(const ZrString& value, const ZrString& name);
  virtual int HandleRootElem(const ZrDateTime& value, const ZrString& name);
  virtual int HandleRootElem(unsigned short value, const ZrString& name);
  virtual int HandleRootElem(unsigned long value, const ZrString& name);
  virtual int HandleNeededBuild(int major, int minor, int build, int patch);

  // Decodes the root record; with flags bit 0x2 every internal record the
  // root names is also looked up. -2601 for a layout not known; a read of
  // a value beyond the record gives -2025.
  int Walk(unsigned long flags);

 protected:
  ZrRootWalker(ZrTransactionContext* context, ADAM* file, ZrTypeMgr* typeManager);

 private:
  class Reader;
  int ProcessInternalRecord(unsigned long record, unsigned short index, unsigned long flags);
  // An internal-record number of the root.
  int InternalRecord(Reader& reader, unsigned short index, unsigned long flags, int& result);

  ZrTransactionContext* context_;
  ADAM* file_;
  ZrTypeMgr* typeManager_;
};

#endif
