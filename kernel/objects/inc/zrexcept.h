// The exception object of a base: the one place through which the kernel
// reports the progress of long actions, informations, watch notifications
// and broadcasts of a database to the application. ZrLocalExcept delivers
// them in the calling thread through the base's callback hub; a remote base
// gets its exception object from the connection factory. Also the
// information record that travels with an information.
#ifndef ZREXCEPT_H
#define ZREXCEPT_H

#include <cstdint>

#include "zrcomreg.h"
#include "zrstring.h"

class ZrDBBroadcast;
class ZrObjectNote;
class ZrPersClassBuffer;
class ZrTransaction;
class ZrWatchSpec;

// An information for the application: a code, a message and a second text.
class ZrInformation {
 public:
  ZrInformation() = default;
  ZrInformation(int32_t informationCode, const ZrString& informationText, const ZrString& second)
      : code(informationCode), text(informationText), text2(second) {}
  virtual ~ZrInformation();

  void Set(int32_t informationCode, const ZrString& informationText, const ZrString& second) {
    code = informationCode;
    text = informationText;
    text2 = second;
  }

  int32_t code = 0;
  ZrString text;
  ZrString text2;
};

// Registration kind 0xAA60.
class ZrExcept : public ZrComReg {
 public:
  static const unsigned short kRegistration = 0xAA60;

  explicit ZrExcept(ZrBase* base);
  ~ZrExcept() override;

  // A non-zero answer asks the running action to stop.
  virtual int ActionStarting() = 0;
  virtual int ActionPending(short percent) = 0;
  virtual int ActionTerminated() = 0;
  virtual int Watch(const ZrTransaction* transaction, ZrObjectNote* note, ZrWatchSpec* watch,
                    ZrPersClassBuffer* buffer) = 0;
  virtual int Information(ZrInformation& information) = 0;
  virtual int Broadcast(ZrDBBroadcast& broadcast) = 0;

  ZrBase* GetBase() const { return base_; }
  // Bit 0: events are delivered.
  uint32_t GetFlags() const { return flags_; }
  void SetFlags(uint32_t flags) { flags_ = flags; }

 protected:
  ZrBase* base_;
  uint32_t flags_ = 0x1;
};

// Delivers through the callback hub of the base's current transaction
// resource (else the base's own). Watch notifications and broadcasts reach
// the application with the object layer; until then they answer 0.
class ZrLocalExcept : public ZrExcept {
 public:
  explicit ZrLocalExcept(ZrBase* base);
  ~ZrLocalExcept() override;

  int ActionStarting() override;
  int ActionPending(short percent) override;
  int ActionTerminated() override;
  int Watch(const ZrTransaction* transaction, ZrObjectNote* note, ZrWatchSpec* watch,
            ZrPersClassBuffer* buffer) override;
  int Information(ZrInformation& information) override;
  int Broadcast(ZrDBBroadcast& broadcast) override;
};

#endif
