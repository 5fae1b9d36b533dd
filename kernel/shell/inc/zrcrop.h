// The corrupted-record operations of a repair session: list the records
// that the database check marked as corrupted, read one from the data file
// or from the event log, store a repaired one, delete one, and keep the
// event log from being truncated. Records are named by the 32-bit stamps
// of their ZrRecordIdentifier; the database shell refuses every call
// outside a repair transaction.
#ifndef ZRCROP_H
#define ZRCROP_H

#include "zrmemfile.h"
#include "zrrecid.h"
#include "zrshoper.h"

// Packs each corrupted-record request into an operation object that holds its inputs and, through
// caller-supplied pointers, the place for its output. StreamDescs describes the results and
// arguments of the operations that carry data, and Execute is handed both the server shell and the
// database shell. ZrDatabaseShell declares a matching virtual for each request, taking the same
// list, stamp or MemFile. A stamp ties a session together: one found in the identifier list
// selects the record to read, store or delete.
class ZrShellCRIdentifierOperation : public ZrShellOperation {
 public:
  static constexpr unsigned long kCode = 0x40010009;
  explicit ZrShellCRIdentifierOperation(ZrRecordIdentifierList* list) : list_(list) {}
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "CRIdentifier"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int PreCall(ZrDatabaseShell* shell) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
  int PostCall(ZrDatabaseShell* shell) override;

  // Kept as the bare pointer the constructor was given; no destructor is declared here, so the
  // list must outlive the operation's use of it.
  ZrRecordIdentifierList* list_;
};

// The two reads: stamp in, record image out.
class ZrShellCRGetOperationBase : public ZrShellOperation {
 public:
  // The cast keeps the low 32 bits, the width of a stamp. Where unsigned long has 64 bits,
  // 0x100000005 becomes 5 without an error, so pass only values that fit.
  ZrShellCRGetOperationBase(unsigned long stamp, MemFile* data) : stamp_(static_cast<uint32_t>(stamp)), data_(data) {}
  // Both reads inherit this description, so a change to the stream layout reaches CR_Get and
  // CR_GetFromLog alike.
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int PreCall(ZrDatabaseShell* shell) override;
  int PostCall(ZrDatabaseShell* shell) override;

  uint32_t stamp_;
  // Receives the record image. The shell's read calls take a MemFile reference, so this must not
  // be null when it is dereferenced for them.
  MemFile* data_;
};

class ZrShellCRGetOperation : public ZrShellCRGetOperationBase {
 public:
  static constexpr unsigned long kCode = 0x4001000a;
  using ZrShellCRGetOperationBase::ZrShellCRGetOperationBase;
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "CR_Get"; }
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
};

// Adds no state to the base: only the code, the name, Clone and Execute set it apart from the data
// file read.
class ZrShellCRGetLogOperation : public ZrShellCRGetOperationBase {
 public:
  static constexpr unsigned long kCode = 0x4001000b;
  using ZrShellCRGetOperationBase::ZrShellCRGetOperationBase;
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "CR_GetFromLog"; }
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
};

class ZrShellCRStoreOperation : public ZrShellOperation {
 public:
  static constexpr unsigned long kCode = 0x4001000c;
  ZrShellCRStoreOperation(unsigned long stamp, MemFile* data) : stamp_(static_cast<uint32_t>(stamp)), data_(data) {}
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "CR_Store"; }
  // Here the image is an input beside the stamp, the reverse of the reads, so their stream
  // description cannot be reused.
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int PreCall(ZrDatabaseShell* shell) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
  int PostCall(ZrDatabaseShell* shell) override;

  uint32_t stamp_;
  MemFile* data_;
};

class ZrShellCRDeleteOperation : public ZrShellOperation {
 public:
  static constexpr unsigned long kCode = 0x4001000d;
  explicit ZrShellCRDeleteOperation(unsigned long stamp) : stamp_(static_cast<uint32_t>(stamp)) {}
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "CR_Delete"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int PreCall(ZrDatabaseShell* shell) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
  int PostCall(ZrDatabaseShell* shell) override;

  uint32_t stamp_;
};

class ZrShellCRSupressTruncateOperation : public ZrShellOperation {
 public:
  // Does not continue the run 0x40010009 to 0x4001000d: bit 0x10000 is clear here, so the value
  // cannot be found by counting on from the delete code.
  static constexpr unsigned long kCode = 0x4000000e;
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "CR_SupressTruncate"; }
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
};

#endif
