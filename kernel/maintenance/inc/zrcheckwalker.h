// The check walker: walks a stored object image member by member by its
// class description without loading the object, and answers the first
// finding. A basic value that cannot be read is -7102; a stored object
// reference whose class number names no persistent class of the database's
// dictionary goes to ClassIdCorruptedCallback, which answers -7106 for it.
// The callbacks answer the code they get (-7106 for a missing class);
// derived walkers of the database utilities override them to repair.
#ifndef ZRCHECKWALKER_H
#define ZRCHECKWALKER_H

#include <cstdint>

#include "zrwalker.h"

class MemFile;
class ZrBase;
class ZrClassDict;
class ZrMetaClass;
class ZrObjId;
class ZrPersClassBuffer;
class ZrRef;

#define ERR_ZR_BUFFER_VARTAB_CORRUPTED (-7101)  // the member start table of an embedded object
#define ERR_ZR_BUFFER_VALUE_CORRUPTED (-7102)   // a basic value cannot be read
#define ERR_ZR_BUFFER_REF_CORRUPTED (-7106)     // a reference names a class that does not exist

class ZrCheckWalker : public ZrBufferWalker {
 public:
  // The classes are looked up in the base's dictionary, or in `dictionary`
  // when one is given.
  explicit ZrCheckWalker(ZrBase* base, ZrClassDict* dictionary = nullptr);
  ~ZrCheckWalker() override;

  int HandleBaseType(ZrBuffer* buffer, char type, unsigned long count) override;
  int HandleZrObjectPtr(ZrBuffer* buffer, ZrMetaPersClass* cls, unsigned long count) override;

  virtual int VartabCorruptedCallback(int code, ZrMetaClass* cls, unsigned long instance);
  virtual int SubObjectCorruptedCallback(int code, ZrMetaClass* cls, unsigned long instance);
  // `position`: the reference's index among the member's references.
  virtual int ClassIdCorruptedCallback(int code, ZrMetaPersClass* cls, const ZrRef& ref, unsigned long position);

  ZrBase* GetBase() const { return base_; }

 private:
  // 0 when the class number names a persistent class, else -2003.
  int PersistentClassExists(unsigned long number) const;

  ZrBase* base_;
  ZrClassDict* dictionary_;
};

// Hands a copy of a stored record (the data file's record prefix of
// `prefix` bytes, the record header, the class images) to `buffer`, so that
// a walker reads it as the object's image; 0, or -2030 without memory.
int ZrAdoptStoredRecord(ZrPersClassBuffer& buffer, const MemFile& record, uint32_t prefix, const ZrObjId& id);

#endif
