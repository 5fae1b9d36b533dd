// The check walker: walks a stored object image member by member by its
// class description without loading the object, and answers the first
// finding. A basic value that cannot be read is -7102; a stored object
// reference whose class number names no persistent class of the database's
// dictionary goes to ClassIdCorruptedCallback, which answers -7106 for it.
// Before an embedded object's members are read, its member start table is
// examined: offsets that descend twice (or once in a class of fewer than
// three members) are -7101, a single descent -7103, an end entry that
// cannot be read the warning 7105; each finding goes to
// VartabCorruptedCallback. The callbacks answer the code they get (-7106
// for a missing class); derived walkers of the database utilities override
// them to repair.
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
class ZrRepairPCBuf;

#define ERR_ZR_BUFFER_VARTAB_CORRUPTED (-7101)  // the member start table of an embedded object
#define ERR_ZR_BUFFER_VALUE_CORRUPTED (-7102)   // a basic value cannot be read
#define ERR_ZR_BUFFER_VARTAB_IRREGULAR (-7103)  // the member start table shows one irregularity
#define ERR_ZR_BUFFER_REF_CORRUPTED (-7106)     // a reference names a class that does not exist
#define WRN_ZR_BUFFER_VARTAB_END (7105)         // the end entry of the member start table lies beyond the image

class ZrCheckWalker : public ZrBufferWalker {
 public:
  // The classes are looked up in the base's dictionary, or in `dictionary`
  // when one is given.
  explicit ZrCheckWalker(ZrBase* base, ZrClassDict* dictionary = nullptr);
  ~ZrCheckWalker() override;

  using ZrBufferWalker::operator();
  // The object of a stored record in a repair buffer: unless the base runs
  // in re-index mode (0x40), a buffer of a repair session has its nominal
  // reference refreshed through the class extent; a nominal reference that
  // differs from the record header's gives -2018 (when the refresh failed
  // the header's reference is taken); the description of the header's
  // class version must be a persistent class (-2002); its image is walked
  // as an embedded object of that class. 0 or the first finding.
  virtual int operator()(ZrRepairPCBuf* buffer);

  int HandleBaseType(ZrBuffer* buffer, char type, unsigned long count) override;
  int HandleZrObjectPtr(ZrBuffer* buffer, ZrMetaPersClass* cls, unsigned long count) override;
  // Each instance: the member start table examined, then the members.
  int HandleEmbeddedObject(ZrBuffer* buffer, ZrMetaClass* cls, unsigned long count) override;

  virtual int VartabCorruptedCallback(int code, ZrMetaClass* cls, unsigned long instance);
  virtual int SubObjectCorruptedCallback(int code, ZrMetaClass* cls, unsigned long instance);
  // `position`: the reference's index among the member's references.
  virtual int ClassIdCorruptedCallback(int code, ZrMetaPersClass* cls, const ZrRef& ref, unsigned long position);

  ZrBase* GetBase() const { return base_; }
  // The reference's record and class as the class extent knows them:
  // 0, or the lookup's failure (-2017 for an object that is not there).
  int RefreshObjRef(const ZrBase* base, ZrRef& ref);

  // The finding of the member start table of the class image at the
  // buffer's position: 0, -7101, -7103, 7105, or -2025 when the table
  // cannot be read. The buffer is left where it was.
  static int ExamineMemberStarts(ZrBuffer* buffer, ZrMetaClass* cls);

 protected:
  // 0 when the class number names a persistent class, else -2003.
  int PersistentClassExists(unsigned long number) const;
  // The persistent class of a class number, or null.
  ZrMetaPersClass* PersistentClass(unsigned long number) const;

 private:

  ZrBase* base_;
  ZrClassDict* dictionary_;
};

// Hands a copy of a stored record (the data file's record prefix of
// `prefix` bytes, the record header, the class images) to `buffer`, so that
// a walker reads it as the object's image; 0, or -2030 without memory.
int ZrAdoptStoredRecord(ZrPersClassBuffer& buffer, const MemFile& record, uint32_t prefix, const ZrObjId& id);

// Walks a stored record (data-file prefix of `prefix` bytes, header, class
// images) with the check walker by the description of the class version its
// header names: 0 when it passes or cannot be walked here (no transaction
// resource, no dictionary, no description of that class version), else the
// first finding; -2025 for a record too short for its header, -2018 when
// the header names another object than `nominal` (when it names a class).
int ZrCheckStoredRecord(ZrBase* base, const MemFile& record, uint32_t prefix, const ZrRef& nominal);

#endif
