// The callback classes: ZrCallbackBase, the base of every object the
// database can call back (persistent objects, on-demand references and the
// application's callbacks); ZrCallback, the application's transient
// callback with its process-wide number; the action, exception and
// profiling callbacks; and ZrMethodRef, a bound reference to a member
// function of a callback object.
#ifndef ZRCALLBK_H
#define ZRCALLBK_H

#include <cstdint>

class ZrInformation;
class ZrObjectNote;
class ZrProfileInfo;
class ZrRef;
class ZrTransactionResource;
class ZrVersionInfo;

class ZrCallbackBase {
 public:
  virtual ~ZrCallbackBase();
  // The identity of the callback object, written into the reference and
  // returned.
  virtual ZrRef& GetID(ZrRef& reference) = 0;
  // 0 here. A watch note is delivered while the database's reader lock,
  // the bucket registry's section and the object's descriptor are held: a
  // Notify that writes to the same database deadlocks.
  virtual int Notify(ZrObjectNote* note);
  // Calls Notify.
  virtual int _Notify(ZrObjectNote* note);

  // The watch registrations that name this object; -1 marks an object that
  // must not be registered.
  int16_t GetRegistrationCount() const { return registrationCount_; }
  void SetRegistrationCount(int16_t count) { registrationCount_ = count; }
  // Removes the registrations that name this object (for one resource when
  // given), when it has any and the callback manager exists.
  void ForgetWatches(ZrTransactionResource* resource = nullptr);

 protected:
  ZrCallbackBase() = default;
  ZrCallbackBase(const ZrCallbackBase&) = default;
  ZrCallbackBase& operator=(const ZrCallbackBase&) = default;

 private:
  int16_t registrationCount_ = 0;
};

// The application's transient callback. Its identity is its number, drawn
// from a process-wide counter (1, 2, 3, ...) at the first GetID, in a
// reference that is never a valid persistent one (database 0xFFFF).
class ZrCallback : public ZrCallbackBase {
 public:
  ZrCallback();
  ZrCallback(const ZrCallback& other);
  ZrCallback& operator=(const ZrCallback& other);
  // Removes every registration that names this callback.
  ~ZrCallback() override;
  ZrRef& GetID(ZrRef& reference) override;

  uint32_t GetNumber() const { return number_; }

 private:
  uint32_t number_ = 0;
};

class ZrActionCallback : public ZrCallback {
 public:
  virtual int ActionStarting();
  virtual int ActionTerminated();
  virtual int ActionPending(int count);
};

class ZrExceptionCallback : public ZrCallback {
 public:
  virtual int Error(int code);
  virtual int Information(ZrInformation& information);
  // The default rule (DefaultObjectConversion).
  virtual int DetermineObjectConversion(ZrVersionInfo& information);
  virtual int HandleObjectConversion(ZrVersionInfo& information);

  // 6 (convert) when both class handles are set, the target's class
  // version is below the stored object's and the mode is 2; with a handle
  // missing the answer field is cleared and 0 answered; otherwise 0.
  static int DefaultObjectConversion(ZrVersionInfo& information);
};

// The application's observer of the requests a base carries out: the
// callback hub calls Started and Terminated with the record of a request.
// An application derives its own callback and installs it on the hub; the
// record class lives in the communication library.
class ZrProfilingCallback : public ZrCallback {
 public:
  explicit ZrProfilingCallback(int32_t revision = 0) : revision_(revision) {}
  ~ZrProfilingCallback() override;
  ZrRef& GetID(ZrRef& reference) override;
  int Notify(ZrObjectNote* note) override;
  // 0; applications override them.
  virtual int Started(ZrProfileInfo& information);
  virtual int Terminated(ZrProfileInfo& information);

  int32_t GetRevision() const { return revision_; }

 private:
  int32_t revision_;
};

// A callback object and three member functions, one per signature.
class ZrMethodRef {
 public:
  using Plain = int (ZrCallbackBase::*)();
  using WithNote = int (ZrCallbackBase::*)(ZrObjectNote*);
  using WithInt = int (ZrCallbackBase::*)(int);

  ZrMethodRef() = default;
  explicit ZrMethodRef(ZrCallbackBase* object) : object_(object) {}
  ZrMethodRef(ZrCallbackBase* object, Plain method) : object_(object), plain_(method) {}
  ZrMethodRef(ZrCallbackBase* object, WithNote method) : object_(object), note_(method) {}
  ZrMethodRef(ZrCallbackBase* object, WithInt method) : object_(object), int_(method) {}
  // Member functions of a class derived from ZrCallbackBase.
  template <typename T>
  ZrMethodRef(T* object, int (T::*method)()) : ZrMethodRef(object, static_cast<Plain>(method)) {}
  template <typename T>
  ZrMethodRef(T* object, int (T::*method)(ZrObjectNote*))
      : ZrMethodRef(object, static_cast<WithNote>(method)) {}
  template <typename T>
  ZrMethodRef(T* object, int (T::*method)(int)) : ZrMethodRef(object, static_cast<WithInt>(method)) {}

  // The object alone: every slot cleared.
  void Set(ZrCallbackBase* object);
  // The object and that signature's slot; the other two stay.
  void Set(ZrCallbackBase* object, Plain method);
  void Set(ZrCallbackBase* object, WithNote method);
  void Set(ZrCallbackBase* object, WithInt method);

  // The argument-less slot; 0 without object or slot.
  int Call() const;
  // The note slot, else the object's Notify; 0 without object.
  int Call(ZrObjectNote* note) const;
  // The int slot, else the argument-less slot, else 0.
  int Call(int value) const;

  ZrCallbackBase* GetObject() const { return object_; }
  bool IsInstalled() const { return object_ != nullptr; }

 private:
  ZrCallbackBase* object_ = nullptr;
  Plain plain_ = nullptr;
  WithNote note_ = nullptr;
  WithInt int_ = nullptr;
};

#endif
