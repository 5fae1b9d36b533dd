// The index-member operations: enter the named member of every object of a
// batch into its index, or remove it, outside the normal store road. The
// issuing process computes the key of every object and attaches it to the
// object's reference as index-key data (the stream of kind 280, which
// travels with the reference); the executing side enters or removes the
// keys in one storage transaction.
#ifndef ZRIDXMOP_H
#define ZRIDXMOP_H

#include <memory>
#include <new>

#include "zrexcoll.h"
#include "zrrefer.h"
#include "zrshcollop.h"
#include "zrshoper.h"

class ZrIndexDataStream;
class ZrParameterSet;
class ZrString;

// The key stream of one reference.
class ZrIndexKeyData : public _ZrExecutableReferenceData {
 public:
  // An empty stream.
  ZrIndexKeyData();
  ~ZrIndexKeyData() override;
  // On the server the stream arrives; elsewhere nothing is read.
  int ReadFromJob(ZrJobAdapter& job, int onServer) override;
  // The issuing side sends the stream; the server sends nothing back.
  int WriteToJob(ZrJobAdapter& job, int onServer) override;
  // Kind 280 gives the stream.
  int GetData(unsigned short kind, void*& out) override;
  // 6, plus 4 and the length of every part of the stream.
  uint32_t GetStreamSize() override;

  ZrIndexDataStream* GetKey() const { return key_; }
  // Takes the stream (the one held before is destroyed).
  void SetKey(ZrIndexDataStream* key);

 private:
  ZrIndexDataStream* key_;  // owned
};

class ZrShellIndexMemberBaseOperation : public ZrShellOperation {
 public:
  ZrShellIndexMemberBaseOperation(ZrErrorBehavior behaviour, _ZrIndexedExecutableCollection* collection,
                                  const ZrString* member, const ZrParameterSet* parameters)
      : behaviour_(behaviour), member_(member), parameters_(parameters), collection_(collection) {}
  unsigned long OpCode() override;
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int PostCall(ZrDatabaseShell* shell) override;
  virtual unsigned long BaseCode() = 0;
  int GetErrorBehavior() const { return behaviour_; }

  ZrErrorBehavior behaviour_;
  const ZrString* member_;
  const ZrParameterSet* parameters_;  // not sent
  _ZrIndexedExecutableCollection* collection_;

 protected:
  // On a server the requesting client needs the write right of the
  // classes (-2310 otherwise).
  int CheckRights(ZrServerAdminShell* server, ZrDatabaseShell* database);
  ZrModificationLock modification_;
};

class ZrShellIndexMemberOperation : public ZrShellIndexMemberBaseOperation {
 public:
  static constexpr unsigned long kCode = 0x4000000f;
  using ZrShellIndexMemberBaseOperation::ZrShellIndexMemberBaseOperation;
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long BaseCode() override { return kCode; }
  const char* OpName() override { return "IndexMember"; }
  // Computes the keys, then takes the lock for modifications.
  int PreCall(ZrDatabaseShell* shell) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
  _ZrExecutableReferenceData* MakeData() override { return new (std::nothrow) ZrIndexKeyData; }

  // The key computation of the issuing process: every usable reference
  // bound to an object gets index-key data; the first reference of an
  // object gets its key, a later one an empty stream and the first one's
  // code. 0, 4102 or -4102 (stop mode).
  int ComputeKeys(ZrDatabaseShell* shell);

 protected:
  // The key of the named member of one object with the key parameters,
  // through the bucket of the object's class; -2099 for an object without
  // a persistent class.
  virtual int ExtractKey(ZrDatabaseShell* shell, ZrObject* object, ZrIndexKeyData& data);
};

class ZrShellUnIndexMemberOperation : public ZrShellIndexMemberBaseOperation {
 public:
  static constexpr unsigned long kCode = 0x40000010;
  using ZrShellIndexMemberBaseOperation::ZrShellIndexMemberBaseOperation;
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long BaseCode() override { return kCode; }
  const char* OpName() override { return "UnIndexMember"; }
  int PreCall(ZrDatabaseShell* shell) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
};

#endif
