// Link errors: what a dictionary link could not resolve. Each error keeps a
// clone of the failed description (and of the failed member, base entry or
// index) and prints a text built from process-wide formats that callers may
// replace; the manager of a dictionary collects the errors in insertion
// order. Also the link checks that set a description's link-error code,
// keeping the first code set.
//
// Formats (initial values; a replacement must take the same texts, else
// the initial value stays):
//
// | format          | initial value                                      |
// |-----------------|----------------------------------------------------|
// | base            | "Class: %s"                                        |
// | referent type   | ", undefined type: %s"                             |
// | referent member | ", member: %s"                                     |
// | base class      | ", undefined base class: %s"                       |
// | index           | ", undefined index: %s"                            |
// | deleted class   | "Class <%s> has a reference to deleted class <%s>" |
#ifndef ZRLINKERR_H
#define ZRLINKERR_H

#include "zrobjid.h"
#include "zrstring.h"
#include "zrvarray.h"

class ZrClassIdentifier;
class ZrIndexDesc;
class ZrInherit;
class ZrMember;
class ZrMetaClass;
class ZrMetaSet;
class ZrMetaClassSet;
class ZrMetaType;

class ZrLinkError {
 public:
  virtual ~ZrLinkError();
  virtual ZrString* GetErrorString() = 0;
  virtual ZrMember* GetFailedMemberDesc() { return nullptr; }
  virtual ZrInherit* GetFailedInheritDesc() { return nullptr; }
  virtual ZrIndexDesc* GetFailedIndexDesc() { return nullptr; }
  // The base format applied to the failed type's name (with "@" and the
  // dictionary's logical name when it belongs to a master dictionary).
  virtual ZrString GetBaseErrorString();

  ZrMetaType* GetFailedTypeDesc() const { return type_; }
  int GetErrorCode() const { return code_; }
  // Replaces the base format; one "%s" is required.
  static void SetBaseErrorString(const ZrString& format);

 protected:
  ZrLinkError(int code, ZrMetaType* type);

  ZrMetaType* type_ = nullptr;  // clone, owned
  int code_;
  ZrString typeName_;           // the name the base text shows

 private:
  ZrLinkError(const ZrLinkError&) = delete;
  ZrLinkError& operator=(const ZrLinkError&) = delete;
};

// -2087: a referenced class description was not found.
class ZrLinkErrorReferent : public ZrLinkError {
 public:
  ZrLinkErrorReferent(ZrMetaType* type, ZrMember* member);
  ~ZrLinkErrorReferent() override;
  ZrString* GetErrorString() override;
  ZrMember* GetFailedMemberDesc() override { return member_; }
  static void SetErrorString(const ZrString& format);
  static void SetErrorMemberString(const ZrString& format);

 private:
  ZrMember* member_ = nullptr;  // clone, owned
  bool hasMember_;
  bool hasLinkName_ = false;
  ZrString memberName_;
  ZrString linkName_;
};

// -2088: a base class description was not found.
class ZrLinkErrorInherit : public ZrLinkError {
 public:
  ZrLinkErrorInherit(ZrMetaType* type, ZrInherit* inherit);
  ~ZrLinkErrorInherit() override;
  ZrString* GetErrorString() override;
  ZrInherit* GetFailedInheritDesc() override { return inherit_; }
  static void SetErrorString(const ZrString& format);

 private:
  ZrInherit* inherit_ = nullptr;  // clone, owned
  ZrString baseName_;
};

// -2089: an index description could not be linked.
class ZrLinkErrorIndex : public ZrLinkError {
 public:
  ZrLinkErrorIndex(ZrMetaType* type, ZrIndexDesc* index);
  ~ZrLinkErrorIndex() override;
  ZrString* GetErrorString() override;
  ZrIndexDesc* GetFailedIndexDesc() override { return index_; }
  static void SetErrorString(const ZrString& format);

 private:
  ZrIndexDesc* index_ = nullptr;  // copy, owned
};

// A class refers to a class that is to be deleted (the caller's code).
class ZrLinkErrorRefToDelDesc : public ZrLinkError {
 public:
  ZrLinkErrorRefToDelDesc(int code, const ZrString& referencing, const ZrString& deleted);
  ZrString* GetErrorString() override;
  // Two "%s" are required.
  static void SetErrorString(const ZrString& format);

 private:
  ZrString referencing_;
  ZrString deleted_;
};

// Any other link failure, with its own text.
class ZrGeneralError : public ZrLinkError {
 public:
  ZrGeneralError(int code, const ZrString& text);
  ZrString* GetErrorString() override;

 private:
  ZrString text_;
};

class ZrLinkErrorMgr {
 public:
  ZrLinkErrorMgr();
  virtual ~ZrLinkErrorMgr();
  // With a manager: destroys it in place (no delete); with null: destroys
  // and deletes this manager.
  virtual void CallDestructor(void* other);

  // 0 and the error at the position; -502 and `error` unchanged past the
  // end. Empty entries give null.
  int Get(ZrLinkError*& error, int position);
  int GetNum() const { return static_cast<int>(list_.GetCount()); }
  // Deletes every error (last first) and empties the list; 0.
  int Clear();
  // -2087, -2088 and -2089 append their kind (an empty entry when an
  // argument it needs is null or memory runs out); any other code -2002.
  int AddError(int code, ZrMetaType* type, ZrMember* member, ZrInherit* inherit, ZrIndexDesc* index);
  int AddRefToDelDescError(int code, const ZrString& referencing, const ZrString& deleted);
  int AddGeneralError(int code, const ZrString& text);
  // Takes over an error of another manager.
  int Append(ZrLinkError* error);
  // Empties the list without deleting the errors; 0.
  int DetachAll();

  // ---- The link checks; each keeps a code already set.
  // -2081 when the class and the one found for its class differ.
  static void CheckMultipleDesc(ZrMetaType* desc, ZrMetaType* found);
  // -2082 when `linked` is set and is not `target`.
  static void CheckAlreadyLinked(ZrMetaType* desc, ZrMetaType* linked, ZrMetaType* target);
  static void CheckAlreadyLinked(ZrMember* member, ZrMetaType* linked, ZrMetaType* target);
  // -2083 when the recorded link name is not the target's name.
  static void CheckLinkName(ZrMetaType* desc, ZrMetaType* target, const ZrString& linkName);
  static void CheckLinkName(ZrMember* member, ZrMetaType* target, const ZrString& linkName);
  // -2084 unless the target is of the expected kind (a class kind for
  // ZrMetaClass, a set kind for ZrMetaContainer).
  static void CheckLinkKind(ZrMetaType* desc, ZrMetaType* target, const ZrClassIdentifier& kind);
  static void CheckLinkKind(ZrMember* member, ZrMetaType* target, const ZrClassIdentifier& kind);
  // -2085 when the target's class id is not the recorded one.
  static void CheckLinkVersion(ZrMetaType* desc, ZrMetaType* target, const ZrClassId& recorded);
  // -2086 when the class set records a linked class id, or a set of another
  // set kind a link name.
  static void CheckLinkTarget(ZrMetaClassSet* set);
  static void CheckLinkTarget(ZrMetaSet* set);

 private:
  ZrLinkErrorMgr(const ZrLinkErrorMgr&) = delete;
  ZrLinkErrorMgr& operator=(const ZrLinkErrorMgr&) = delete;
  int Insert(ZrLinkError* error);
  void Destroy();

  ZrCList list_;  // ZrLinkError* elements
};

#endif
