// The read-only description of a base that the kernel hands to the
// application's login callback: an interface, its form over a base, a form
// that describes nothing, and one that names only a server and a logical
// name.
#ifndef ZRBASEDESC_H
#define ZRBASEDESC_H

#include <cstdint>

#include "zrdate.h"
#include "zrstring.h"

class ZrBase;

// Virtual operations in slot order.
class ZrBaseDesc {
 public:
  virtual ~ZrBaseDesc();
  virtual int32_t GetState() const = 0;
  virtual int GetLastBaseError() const = 0;
  virtual const ZrString& GetServer() const = 0;
  virtual const ZrString& GetPhysicalServer() const = 0;
  virtual const ZrString& GetDbName() const = 0;
  virtual const ZrString& GetLogicalName() const = 0;
  virtual const ZrString& GetPhysicalName() const = 0;
  virtual const ZrString& GetPhysicalDictName() const = 0;
  virtual const ZrString& GetLogicalDictName() const = 0;
  virtual const ZrString& GetDictName() const = 0;
  virtual const ZrDateTime& GetDictTimestamp() const = 0;
  virtual const ZrString& GetClientName() const = 0;
  virtual unsigned short GetOpenMode() const = 0;
  virtual unsigned short IsDictionary() const = 0;
  virtual int16_t GetLinkCount() const = 0;
  virtual unsigned short GetRunningMode() const = 0;
  virtual int16_t GetDBid() const = 0;

 protected:
  // The empty answers of a description without a base.
  static const ZrString& Empty();
  static const ZrDateTime& EmptyTime();
};

// Forwards every query to its base; without one the empty answers and -1
// from GetDBid.
class ZrBaseDescImpl : public ZrBaseDesc {
 public:
  explicit ZrBaseDescImpl(ZrBase* base) : base_(base) {}
  ~ZrBaseDescImpl() override;

  int32_t GetState() const override;
  int GetLastBaseError() const override;
  const ZrString& GetServer() const override;
  const ZrString& GetPhysicalServer() const override;
  const ZrString& GetDbName() const override;
  const ZrString& GetLogicalName() const override;
  const ZrString& GetPhysicalName() const override;
  const ZrString& GetPhysicalDictName() const override;
  const ZrString& GetLogicalDictName() const override;
  const ZrString& GetDictName() const override;
  const ZrDateTime& GetDictTimestamp() const override;
  const ZrString& GetClientName() const override;
  unsigned short GetOpenMode() const override;
  unsigned short IsDictionary() const override;
  int16_t GetLinkCount() const override;
  unsigned short GetRunningMode() const override;
  int16_t GetDBid() const override;

 private:
  ZrBase* base_;
};

// Describes nothing: 0, empty strings, the empty time stamp, -1 from GetDBid.
class ZrBaseDescDummy : public ZrBaseDesc {
 public:
  ~ZrBaseDescDummy() override;

  int32_t GetState() const override { return 0; }
  int GetLastBaseError() const override { return 0; }
  const ZrString& GetServer() const override { return Empty(); }
  const ZrString& GetPhysicalServer() const override { return Empty(); }
  const ZrString& GetDbName() const override { return Empty(); }
  const ZrString& GetLogicalName() const override { return Empty(); }
  const ZrString& GetPhysicalName() const override { return Empty(); }
  const ZrString& GetPhysicalDictName() const override { return Empty(); }
  const ZrString& GetLogicalDictName() const override { return Empty(); }
  const ZrString& GetDictName() const override { return Empty(); }
  const ZrDateTime& GetDictTimestamp() const override { return EmptyTime(); }
  const ZrString& GetClientName() const override { return Empty(); }
  unsigned short GetOpenMode() const override { return 0; }
  unsigned short IsDictionary() const override { return 0; }
  int16_t GetLinkCount() const override { return 0; }
  unsigned short GetRunningMode() const override { return 0; }
  int16_t GetDBid() const override { return -1; }
};

// Names a server and a logical name, held by reference.
class ZrBaseNameDesc : public ZrBaseDescDummy {
 public:
  ZrBaseNameDesc(const ZrString& server, const ZrString& logicalName) : server_(server), logicalName_(logicalName) {}
  ~ZrBaseNameDesc() override;

  const ZrString& GetServer() const override { return server_; }
  const ZrString& GetLogicalName() const override { return logicalName_; }

 private:
  const ZrString& server_;
  const ZrString& logicalName_;
};

#endif
