// The storage library's own log entities and the events that carry them to
// the event listeners: the resource failure (entity 13), which the file
// transaction manager reports for a failed file operation, and the
// administration action (entity 14), which carries a text such as a
// corrupted free-space node report.
#ifndef ZRSTORAGEEVENTS_H
#define ZRSTORAGEEVENTS_H

#include <cstdint>

#include "zrevent.h"
#include "zrloggable.h"
#include "zrstring.h"

// Entity 13. The text names the step ("when") and the operation ("by").
class ZrResourceFailureLoggable : public ZrStampedBinaryLoggable {
 public:
  static const uint32_t kEntityType = 13;
  static const uint32_t kEventGroup = 16;

  ZrResourceFailureLoggable();
  ZrResourceFailureLoggable(int32_t errorCode, int32_t storageCode, int16_t fatal, uint16_t operation,
                            uint16_t step, int32_t transactionLevel, uint32_t fileFlags);
  ZrResourceFailureLoggable(const ZrResourceFailureLoggable&) = default;
  ZrResourceFailureLoggable& operator=(const ZrResourceFailureLoggable&) = default;
  ~ZrResourceFailureLoggable() override;

  uint32_t EntityType() const override { return kEntityType; }
  // Reserved word, errorCode, storageCode, fatal, operation, step, fileFlags:
  // 22 bytes; the transaction level is not stored.
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;
  int GetErrorCode() const override { return errorCode; }
  uint32_t GetEventGroup() const override { return kEventGroup; }
  // "FATAL resource failure -2612 (-313) when write recovery by commiting u
  // txn physical"; without the storage code when it is 0 or the same.
  ZrString& PrintToZrString(const char* data, ZrString& text) override;
  // Destroys the entity at `object` in place; with null deletes this one.
  virtual void CallDestructor(void* object);

  int32_t errorCode;         // the failure as a kernel code
  int32_t storageCode;       // the storage library's own code
  int32_t transactionLevel;  // nesting level of the file transaction manager
  uint32_t fileFlags;        // header flags of the failing file, 0 for none
  int16_t fatal;             // nonzero: the failure is fatal
  uint16_t operation;        // what was done (OperationName)
  uint16_t step;             // where it failed (StepName)
};

// The texts of operations and steps; "unknown" for other values.
const char* ZrResourceFailureOperationName(uint16_t operation);
const char* ZrResourceFailureStepName(uint16_t step);

// Entity 14: what was done, and a code.
class ZrAdministrationActionLoggable : public ZrStampedBinaryLoggable {
 public:
  static const uint32_t kEntityType = 14;
  static const uint32_t kEventGroup = 2;

  ZrAdministrationActionLoggable();
  ZrAdministrationActionLoggable(const ZrString& text, int32_t errorCode);
  ZrAdministrationActionLoggable(const ZrAdministrationActionLoggable&) = default;
  ZrAdministrationActionLoggable& operator=(const ZrAdministrationActionLoggable&) = default;
  ~ZrAdministrationActionLoggable() override;

  uint32_t EntityType() const override { return kEntityType; }
  // Reserved word, text (counted string), errorCode.
  void GetDesc(ZrBinaryLoggableDesc**& desc) override;
  int GetErrorCode() const override { return errorCode; }
  uint32_t GetEventGroup() const override { return kEventGroup; }
  // "Administration event: <text> --> <code>", without the arrow for code 0.
  ZrString& PrintToZrString(const char* data, ZrString& text) override;
  virtual void CallDestructor(void* object);

  ZrString text;
  int32_t errorCode;
};

// The kernel's log destinations write loggables; the storage library knows
// them only by pointer and reaches them through the routine the kernel
// installs. Returns the previous routine.
using ZrLogDestinationWriter = int (*)(ZrLogDestination* destination, ZrBinaryLoggable* loggable);
ZrLogDestinationWriter ZrSetLogDestinationWriter(ZrLogDestinationWriter writer);

// A resource failure on its way to the listeners: an error (event type 1)
// with code 0 and family 0x10012. Its text is printed on the first request
// and kept.
class ZrResourceFailureEvent : public ZrLoggableEvent {
 public:
  static const uint32_t kFamily = 0x10012;

  ZrResourceFailureEvent(int32_t errorCode, int32_t storageCode, int16_t fatal, uint16_t operation,
                         uint16_t step, int32_t transactionLevel, uint32_t fileFlags);
  ~ZrResourceFailureEvent() override;
  const char* GetMessageText() const override;
  // The loggable to the destination's Dump; ERR_ZR_NOT_IMPLEMENTED while no
  // writer is installed.
  int Dump(ZrLogDestination* destination) const override;
  virtual ZrBinaryLoggable* GetLoggable() const;

 private:
  mutable ZrResourceFailureLoggable loggable_;
};

// An administration text on its way to the listeners: information (event
// type 4) with code 0 and family 0x10011; its message is the text itself.
class ZrTextMessageEvent : public ZrLoggableEvent {
 public:
  static const uint32_t kFamily = 0x10011;

  ZrTextMessageEvent(const ZrString& text, int32_t errorCode);
  ~ZrTextMessageEvent() override;
  const char* GetMessageText() const override;
  int Dump(ZrLogDestination* destination) const override;
  virtual ZrBinaryLoggable* GetLoggable() const;

 private:
  mutable ZrAdministrationActionLoggable loggable_;
};

#endif
