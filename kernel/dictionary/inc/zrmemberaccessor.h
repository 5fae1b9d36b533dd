// Member accessors: one member of one object reached without compiled
// knowledge of its class. ZrMemberAccessor combines a class description, an
// object in memory and a current member parameter, checks that the caller
// asks for the member's real type and hands out its address or value;
// ZrBufferMemberAccessor reads the members of a stored image through a
// class view shared by its copies, decoding values into a cache of its own.
#ifndef ZRMEMBERACCESSOR_H
#define ZRMEMBERACCESSOR_H

#include <cstdint>
#include <memory>

#include "zrobject.h"
#include "zrobjid.h"
#include "zrstring.h"

class ZrBlob;
class ZrCaseIString;
class ZrClassBuffer;
class ZrDateTime;
class ZrIString;
class ZrMember;
class ZrMemberParam;
class ZrMetaClass;
class ZrMetaNonPersClass;
class ZrObjectSet;
class ZrOnDemand;
class ZrPersClassBuffer;
class ZrSet;
class d_Date;
class d_Interval;
class d_Time;
class d_Timestamp;

// Codes of the accessors.
const int ERR_ZR_NO_CURRENT_MEMBER = -2111;  // the accessor has no current member
const int ERR_ZR_NO_CURRENT_OBJECT = -2112;  // no current object (or no class buffer)
const int ERR_ZR_WRONG_MEMBER_TYPE = -2113;  // the member is not of the asked type or kind
const int ERR_ZR_NO_MEMBER_DESC = -2105;     // the current member has no description
const int ERR_ZR_NO_OBJECT_HELD = -2099;     // a pointer member holds no object

class ZrMemberAccessor {
 public:
  // No object, class or member.
  ZrMemberAccessor();
  ZrMemberAccessor(const ZrMemberAccessor& other);
  ZrMemberAccessor& operator=(const ZrMemberAccessor& other);
  // The object bound as Of(object) does, then the member selected.
  ZrMemberAccessor(ZrObject* object, const ZrString& name);
  ZrMemberAccessor(ZrObject* object, long position);
  ZrMemberAccessor(ZrObject* object, ZrMember* member);
  // The class only; the object is bound later.
  ZrMemberAccessor(ZrMetaClass* cls, const ZrString& name);
  ZrMemberAccessor(ZrMetaClass* cls, long position);
  ZrMemberAccessor(ZrMetaClass* cls, ZrMember* member);
  // An embedded object of a non-persistent class at `address`.
  ZrMemberAccessor(void* address, ZrMetaNonPersClass* cls, const ZrString& name);
  ZrMemberAccessor(void* address, ZrMetaNonPersClass* cls, long position);
  ZrMemberAccessor(void* address, ZrMetaNonPersClass* cls, ZrMember* member);
  virtual ~ZrMemberAccessor();

  // The member's address (or, for buffer accessors, its decoded values)
  // after the checks: -2111 no member, -2112 no object, -2113 another type
  // (unless `typeId` is 100 or the type check is off).
  virtual int _Get(void*& out, char typeId);

  // ---- Binding the object.
  // The object's class and start address; a null object changes nothing.
  ZrMemberAccessor& Of(ZrObject* object);
  ZrMemberAccessor& Of(void* address);
  ZrMemberAccessor& Of(const ZrMemberAccessor& other);

  // ---- Selecting the member.
  // Searched from the last member parameter (a derived class's member wins).
  ZrMemberAccessor& operator[](const ZrString& name);
  ZrMemberAccessor& operator[](const char* name) { return (*this)[ZrString(name)]; }
  ZrMemberAccessor& operator[](long position);
  ZrMemberAccessor& operator[](int position) { return (*this)[static_cast<long>(position)]; }
  ZrMemberAccessor& operator[](ZrMember* member);
  ZrMemberAccessor& Reset();
  ZrMemberAccessor& Next(long n);
  ZrMemberAccessor& operator++();
  ZrMemberAccessor operator++(int);
  ZrMemberAccessor& operator--();
  ZrMemberAccessor operator--(int);

  // ---- Inspecting.
  ZrString& GetMemberName(ZrString& name) const;
  // The current member's basic type id, 100 without one or for a member
  // that is not a type member.
  char GetTypeId() const;
  ZrMember* GetMemberDesc() const;
  void* GetCurrentObject() const { return object_; }
  ZrMetaClass* GetClassDesc() const { return cls_; }

  // ---- Type tests.
  static int CheckType(ZrMember* member, char typeId);
  static int CheckType(ZrMember* member, const ZrClassId& id);
  static int CheckType(ZrMember* member, ZrObject* object);
  static int CheckType(ZrMember* member, ZrOnDemand& reference);
  static int IsBaseClass(ZrMetaClass* base, ZrMetaClass* cls);

  // ---- Typed access (the value types with their type ids).
  int Get(int16_t& value);
  int Set(const int16_t& value);
  int Get(int32_t& value);
  int Set(const int32_t& value);
  int Get(uint16_t& value);
  int Set(const uint16_t& value);
  int Get(uint32_t& value);
  int Set(const uint32_t& value);
  int Get(int64_t& value);
  int Set(const int64_t& value);
  int Get(double& value);
  int Set(const double& value);
  int Get(float& value);
  int Set(const float& value);
  int Get(ZrString& value);
  int Set(const ZrString& value);
  int Get(ZrObjId& value);
  int Set(const ZrObjId& value);
  int Get(ZrClassId& value);
  int Set(const ZrClassId& value);
  int Get(ZrRef& value);
  int Set(const ZrRef& value);
  int Get(ZrIString& value);
  int Set(const ZrIString& value);
  int Get(ZrCaseIString& value);
  int Set(const ZrCaseIString& value);
  int Get(d_Date& value);
  int Set(const d_Date& value);
  int Get(d_Time& value);
  int Set(const d_Time& value);
  int Get(d_Timestamp& value);
  int Set(const d_Timestamp& value);
  int Get(d_Interval& value);
  int Set(const d_Interval& value);

  // ---- References and sub-objects.
  int Get(ZrObject*& object);
  int Get(ZrOnDemand& reference);
  int Get(ZrObjectSet*& set);
  int Get(ZrSet*& set);
  // Opens the embedded object of a by-value class member.
  int Get(ZrMemberAccessor& target);
  int Set(ZrObject* object, ZrDepthMode depth);
  int Set(ZrOnDemand& reference);

 protected:
  // With the type check flag as given (the kernel's fixed-type readers
  // pass 0).
  explicit ZrMemberAccessor(uint16_t typeCheck);
  // The reference an on-demand or by-pointer member holds.
  int GetReference(ZrRef& reference);
  // Called whenever the current member changes.
  virtual void MemberChanged() {}
  // The position of the current member among the class's parameters, -1.
  long CurrentPosition() const;
  void Select(long position);
  void* MemberAddress() const;
  template <typename T>
  int GetTyped(T& value, char typeId);
  template <typename T>
  int SetTyped(const T& value, char typeId);
  // The checks of the reference and sub-object operations.
  int CheckCurrent();

  void* object_ = nullptr;
  ZrMetaClass* cls_ = nullptr;          // not owned
  ZrMemberParam* param_ = nullptr;      // not owned
  uint16_t typeCheck_ = 1;
};

// The members of a stored image.
class ZrBufferMemberAccessor : public ZrMemberAccessor {
 public:
  ZrBufferMemberAccessor();
  ZrBufferMemberAccessor(const ZrBufferMemberAccessor& other);
  ZrBufferMemberAccessor& operator=(const ZrBufferMemberAccessor& other);
  ZrBufferMemberAccessor(ZrMetaClass* cls, const ZrString& name);
  ZrBufferMemberAccessor(ZrMetaClass* cls, long position);
  ZrBufferMemberAccessor(ZrMetaClass* cls, ZrMember* member);
  ZrBufferMemberAccessor(void* address, ZrMetaNonPersClass* cls, const ZrString& name);
  ZrBufferMemberAccessor(void* address, ZrMetaNonPersClass* cls, long position);
  ZrBufferMemberAccessor(void* address, ZrMetaNonPersClass* cls, ZrMember* member);
  ~ZrBufferMemberAccessor() override;

  // The decoded values of the current member (-2112 without class buffer,
  // -2025 when they cannot be read).
  int _Get(void*& out, char typeId) override;

  // A new class view over the object buffer, sized by the class.
  ZrBufferMemberAccessor& Of(ZrPersClassBuffer* buffer);
  // Shares the other's class view and class.
  ZrBufferMemberAccessor& Of(const ZrBufferMemberAccessor& other);
  using ZrMemberAccessor::Get;
  // Opens the embedded class image of a by-value class member.
  int Get(ZrBufferMemberAccessor& target);

  struct View;

 protected:
  void MemberChanged() override { DropCache(); }

 private:
  void DropCache();

  std::shared_ptr<View> view_;  // shared by copies; keeps the views it lies over
  void* cache_ = nullptr;
  char cacheType_ = 100;
  uint32_t cacheCount_ = 0;
};

#endif
