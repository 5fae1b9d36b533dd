// Loggables: objects that turn themselves into one entity group of a binary
// log file and back. A class names its entity type and a field list (basic
// type id and member per field, in stored order, built once per class); the
// generic Dump and Restore walk that list, so that an entity class only
// declares its members. Event-log, backup and replication entities derive
// from ZrBinaryLoggable or from the time-stamped ZrStampedBinaryLoggable.
#ifndef ZRLOGGABLE_H
#define ZRLOGGABLE_H

#include <cstddef>
#include <cstdint>

#include "zrlogformat.h"

class MemFile;
class ZrBinaryLogFile;
class ZrBinaryLogFileUser;
class ZrShellOperation;
class ZrString;

// One field: its basic type id (or ZR_LOG_STREAM_TYPE for a member holding a
// ZrIndexDataStream pointer) and where the member lies, counted from the
// loggable's ZrBinaryLoggable part. A field list is an array of pointers to
// entries, ended by a null pointer.
struct ZrBinaryLoggableDesc {
  uint32_t typeId;
  ptrdiff_t offset;
};

class ZrBinaryLoggable {
 public:
  ZrBinaryLoggable() = default;

  virtual uint32_t EntityType() const = 0;
  virtual int Dump(ZrBinaryLogFile* file);
  // The caller has read the entity header and chosen the class by its type.
  virtual int Restore(const ZrBinaryLogFile* file, ZrBinaryLogFileUser* user);
  // The replay operation the entity stands for (backup and replication).
  virtual ZrShellOperation* CreateOperation() = 0;
  virtual ~ZrBinaryLoggable();
  // The field list; here an empty one.
  virtual void GetDesc(ZrBinaryLoggableDesc**& desc);
  // The body written behind the main entity, and its entity type (0: the
  // loggable's own); here none.
  virtual void GetMemFile(MemFile*& body, uint32_t& bodyType);

 protected:
  ZrBinaryLoggable(const ZrBinaryLoggable&) = default;
  ZrBinaryLoggable& operator=(const ZrBinaryLoggable&) = default;

  // A field entry for `member`, a member of this object.
  ZrBinaryLoggableDesc Field(uint32_t typeId, const void* member) const {
    return {typeId, static_cast<const char*>(member) - reinterpret_cast<const char*>(this)};
  }
  void* MemberOf(const ZrBinaryLoggableDesc& field) {
    return reinterpret_cast<char*>(this) + field.offset;
  }

 private:
  bool DescAndBody(ZrBinaryLoggableDesc**& desc, MemFile*& body, uint32_t& bodyType,
                   const char* assertion, int line);
};

// The base of every event-log entity: a reserved word, stored as the first
// field of every stamped entity (0 here), and the entity's time stamp.
class ZrStampedBinaryLoggable : public ZrBinaryLoggable {
 public:
  ZrStampedBinaryLoggable() = default;

  // Restores the fields and takes the time stamp of the entity read (null
  // from files without time stamps).
  int Restore(const ZrBinaryLogFile* file, ZrBinaryLogFileUser* user) override;
  // None.
  ZrShellOperation* CreateOperation() override;
  ~ZrStampedBinaryLoggable() override;

  virtual int GetErrorCode() const = 0;
  virtual uint32_t GetEventGroup() const = 0;
  // Sets `text` to what the entity reports and returns it.
  virtual ZrString& PrintToZrString(const char* data, ZrString& text) = 0;
  // Here an empty string.
  virtual void GetCaller(ZrString& caller);

  const ZrLogTimeStamp& GetTimeStamp() const { return timeStamp_; }
  // The first stored word: the running number an event log gives the entry.
  uint32_t GetEntityNumber() const { return reserved_; }
  void SetEntityNumber(uint32_t number) { reserved_ = number; }

 protected:
  ZrStampedBinaryLoggable(const ZrStampedBinaryLoggable&) = default;
  ZrStampedBinaryLoggable& operator=(const ZrStampedBinaryLoggable&) = default;

  uint32_t reserved_ = 0;
  ZrLogTimeStamp timeStamp_ = ZrLogTimeStamp::Null();
};

#endif
