// The repair walker: rebuilds an object from a damaged stored record member
// by member. It walks the record as the kernel's check walker does, but
// reads every value into a new object of the record's class; a member that
// cannot be read is dropped (warning 7103) and the walk goes on with the
// next one. References are checked against the database by the flags of
// the repair run: a reference to an object that is not there is kept
// (7106) or cleared (7107), and a pointer whose class number names no
// class of the dictionary takes the member's declared class (7104).
// StoreRepairObject writes the rebuilt object into a record image again.
#ifndef ZRREPWALKER_H
#define ZRREPWALKER_H

#include <cstdint>
#include <vector>

#include "zrcheckwalker.h"
#include "zrrepair.h"

class MemFile;
class ZrObject;
class ZrTransactionResource;

// The walker's reference-check flags are the repair run's (zrrepair.h:
// ZR_REPAIR_CHECK_REFERENCES 0x1, ZR_REPAIR_WARN_REFERENCES 0x2,
// ZR_REPAIR_CLEAR_REFERENCES 0x4, ZR_REPAIR_FOREIGN_BROKEN 0x8), and so are
// its warnings (ZR_WARN_REBUILT_WITH_LOSSES 7102 to ZR_WARN_REFERENCE_CLEARED
// 7107). With this flag (the one of a walk over the elements of a set of
// embedded objects) a finding of a member start table is the walk's answer
// instead of being rebuilt.
const uint32_t ZR_REPWALK_IN_NONPERS_SET = 0x80000000;
// A member whose start is the one irregular entry of its class's member
// start table is not read (it keeps its empty value).
const int ZR_WARN_IRREGULAR_MEMBER_START = 7101;

class ZrRepairWalker : public ZrCheckWalker {
 public:
  ZrRepairWalker(ZrBase* base, unsigned long flags);
  // Gives back the objects that the rebuilt object's pointers hold; the
  // rebuilt object must be gone (DeleteRepairObject) or stored before.
  ~ZrRepairWalker() override;

  using ZrCheckWalker::operator();
  // Rebuilds the object of the stored record in `buffer` (the data file's
  // record prefix, header and class images, as ZrAdoptStoredRecord gives
  // it) that the damaged record `nominal` named. `object` gets the new
  // object, also when the answer is negative, unless none could be made.
  // 0, a warning (7102 to 7107), or: -2018 the record is another object's,
  // -2002 its class version has no persistent description, -2025 a record
  // too short for its header, -2030 no object could be made.
  int operator()(ZrPersClassBuffer* buffer, const ZrRef& nominal, ZrObject*& object);

  int HandleMember(ZrBuffer* buffer, ZrMember* member, int position) override;
  int HandleBaseType(ZrBuffer* buffer, char type, unsigned long count) override;
  int HandleZrObjectPtr(ZrBuffer* buffer, ZrMetaPersClass* cls, unsigned long count) override;
  int HandleEmbeddedObject(ZrBuffer* buffer, ZrMetaClass* cls, unsigned long count) override;
  // On-demand references and the elements of sets of references and of
  // persistent containers are walked one by one, so that every reference
  // is checked; sets of values are read by the kernel's loader.
  int HandleOnDemand(ZrBuffer* buffer, ZrMetaOnDemand* desc, unsigned long count) override;
  int HandleTypeSet(ZrBuffer* buffer, ZrMetaTypeSet* desc, unsigned long count) override;
  int HandleNonPersClassSet(ZrBuffer* buffer, ZrMetaNonPersClassSet* desc, unsigned long count) override;
  int HandlePersClassSet(ZrBuffer* buffer, ZrMetaPersClassSet* desc, unsigned long count) override;
  int HandleOnDemandSet(ZrBuffer* buffer, ZrMetaOnDemandSet* desc, unsigned long count) override;
  int HandleContainerSet(ZrBuffer* buffer, ZrMetaContainerSet* desc, unsigned long count) override;
  int HandlePersContainer(ZrBuffer* buffer, ZrMetaPersContainer* desc, unsigned long count) override;
  // Each element made in the container and walked; an element whose walk
  // fails is removed (7102). An element that cannot be made is reported to
  // the assertion handler and ends the walk with -2030.
  int HandleBasicContainer(ZrBuffer* buffer, ZrMetaPersContainer* desc) override;

  // The table is rebuilt when the object is written again: 0, except
  // inside a set of embedded objects.
  int VartabCorruptedCallback(int code, ZrMetaClass* cls, unsigned long instance) override;
  // 7102 for a failure, else the code.
  int SubObjectCorruptedCallback(int code, ZrMetaClass* cls, unsigned long instance) override;
  // 7104: the declared class is used.
  int ClassIdCorruptedCallback(int code, ZrMetaPersClass* cls, const ZrRef& ref, unsigned long position) override;
  // The check of one reference by the flags: 0 sound (or not checked), 7106
  // kept, 7107 cleared (`ref` becomes null), else -7106 or the lookup's
  // failure.
  virtual int HandleObjectReference(ZrRef& ref);

  // Writes a rebuilt object into `image`: its first `prefix` bytes (the
  // data file's record prefix) stay, the record header (the object's
  // reference and `properties`) and the class images follow, written
  // through `resource` (null: the base's current one). The class
  // description's result; `image` is unchanged on a failure.
  static int StoreRepairObject(ZrBase* base, ZrObject* object, MemFile& image, uint32_t prefix,
                               uint16_t properties = 0, ZrTransactionResource* resource = nullptr);
  // Destroys an object that operator() made.
  static void DeleteRepairObject(ZrObject* object);

  uint32_t GetFlags() const { return flags_; }
  // The property word of the record header that operator() read.
  uint16_t GetProperties() const { return properties_; }

 private:
  template <typename Element>
  int RebuildSet(ZrBuffer* buffer, ZrObjectSet* set, int setType, Element element);
  // The object a checked, non-null reference names, of class `cls`: the
  // database's object, else one that stands for it; null when none can be
  // made.
  ZrObject* Referenced(ZrRef& ref, ZrMetaPersClass* cls);
  // `count` values of a kind read by the kernel's loader into the storage.
  int LoadWithKernel(ZrMetaType* desc, ZrBuffer* buffer, unsigned long count);
  // One class image at the buffer's position walked into instance_ by the
  // kernel's handler, with the table's irregular entry known.
  int WalkInstance(ZrBuffer* buffer, ZrMetaClass* cls);

  uint32_t flags_;
  uint16_t properties_ = 0;
  // The instance of the class being filled and that class; null while
  // values are only read.
  void* instance_ = nullptr;
  ZrMetaClass* class_ = nullptr;
  // Where the current member's values go, and the step between elements.
  void* storage_ = nullptr;
  uint32_t stride_ = 0;
  // 1 for the members of the rebuilt object, one more for each embedded
  // object around the member.
  uint32_t level_ = 0;
  // The object that the last pointer read names (null for none).
  ZrObject* last_ = nullptr;
  // The stored position of the irregular member start of the class image
  // being filled, or -1.
  long irregular_ = -1;
  std::vector<ZrObject*> loaded_;   // objects of the database the pointers hold
  std::vector<ZrObject*> proxies_;  // objects made to stand for missing ones
};

#endif
