// The extents of the description classes: typed all-sets over the
// descriptions of a dictionary that applications iterate by kind (every
// meta type, the classes, the embedded classes, the persistent classes).
// An extent is assigned to the dictionary like any all-set and walks the
// dictionary's loaded descriptions in class-list order.
#ifndef ZRMETAALLSET_H
#define ZRMETAALLSET_H

#include "zrallset.h"

class ZrMetaClass;
class ZrMetaNonPersClass;
class ZrMetaPersClass;
class ZrMetaType;

class ZrMetaTypeAllSet : public ZrAllSet {
 public:
  // Not yet assigned to a dictionary.
  ZrMetaTypeAllSet();
  ~ZrMetaTypeAllSet() override;
  const ZrClassIdentifier& GetDescIdentifier() const override;
  // The description at a position of the extent (ZrSTART: from the first,
  // ZrEND: 0 the last, -1 the one before); -2005 outside, -2015 without a
  // dictionary.
  int baseGet(ZrObject** out, long offset, ZrSeekMode mode, const ZrLockSpec* lock,
              const ZrWatchSpec* watch) override;
  uint32_t GetNum() override;
  // The extent's Get without lock or watch request.
  int Get(ZrMetaType*& desc, long position, ZrSeekMode mode);

 protected:
  // Whether a description belongs to the extent.
  virtual bool Holds(ZrMetaType* desc) const;
};

class ZrMetaClassAllSet : public ZrMetaTypeAllSet {
 public:
  const ZrClassIdentifier& GetDescIdentifier() const override;
  int Get(ZrMetaClass*& desc, long position, ZrSeekMode mode);

 protected:
  bool Holds(ZrMetaType* desc) const override;
};

class ZrMetaNonPersClassAllSet : public ZrMetaTypeAllSet {
 public:
  const ZrClassIdentifier& GetDescIdentifier() const override;
  int Get(ZrMetaNonPersClass*& desc, long position, ZrSeekMode mode);

 protected:
  bool Holds(ZrMetaType* desc) const override;
};

class ZrMetaPersClassAllSet : public ZrMetaTypeAllSet {
 public:
  const ZrClassIdentifier& GetDescIdentifier() const override;
  int Get(ZrMetaPersClass*& desc, long position, ZrSeekMode mode);

 protected:
  bool Holds(ZrMetaType* desc) const override;
};

#endif
