// The base of every object that the database can call back: persistent
// objects, on-demand references and the application's callbacks. It gives
// the callback's identity and receives object notes; it counts the watch
// registrations that name it. The callback classes and the process-wide
// registry of watch registrations join here later.
#ifndef ZRCALLBK_H
#define ZRCALLBK_H

#include <cstdint>

class ZrObjectNote;
class ZrRef;

class ZrCallbackBase {
 public:
  virtual ~ZrCallbackBase();
  // The identity of the callback object, written into the reference and
  // returned.
  virtual ZrRef& GetID(ZrRef& reference) = 0;
  // 0 here.
  virtual int Notify(ZrObjectNote* note);
  // Calls Notify.
  virtual int _Notify(ZrObjectNote* note);

  // The watch registrations that name this object; -1 marks an object that
  // must not be registered.
  int16_t GetRegistrationCount() const { return registrationCount_; }
  void SetRegistrationCount(int16_t count) { registrationCount_ = count; }

 protected:
  ZrCallbackBase() = default;
  ZrCallbackBase(const ZrCallbackBase&) = default;
  ZrCallbackBase& operator=(const ZrCallbackBase&) = default;

 private:
  int16_t registrationCount_ = 0;
};

#endif
