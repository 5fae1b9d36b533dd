// The administration operations: database check, truncation and
// re-encoding, recovery control and configuration, event-log scans,
// modification stamps (bit 30: they run on the database shell of an open
// database), and the process list, surrogate fetching, user-defined
// versioning, factory-module control, database information, server
// information (bit 31: the server-administration shell), and the two
// connection tests. Each class adds only its parameters as members.
#ifndef ZRADMOP_H
#define ZRADMOP_H

#include <cstdint>
#include <memory>

#include "zrboolean.h"
#include "zrdate.h"
#include "zrdictvers.h"
#include "zrobjid.h"
#include "zrparset.h"
#include "zrshoper.h"
#include "zrstring.h"

// Each concrete operation here is a request object: its constructor stores the arguments in public
// members, StreamDescs hands out descriptor tables for results and arguments, and Execute does the
// work with a server-administration shell and a database shell passed in. OpCode and OpName
// identify the operation through a base pointer, while the static kCode gives the same number
// without an object. Clone asks for a copy suited to a given version, and three of the classes
// answer with null. Values produced by the run stay in the object, as the highest stamp of an
// event-log scan does, so the object has to outlive the reading of them. Raw pointer members refer
// to objects supplied from outside.
class ZrDatabaseEventList;
class ZrEncryptionDesc;
class ZrProcessInfoList;

class ZrShellTestOperation : public ZrShellOperation {
 public:
  // Bits 31, 30 and 29 are set here (0xe is 1110 in binary), so this code carries both shell bits,
  // unlike 0x40000011 with bit 30 alone or 0x80000041 with bit 31 alone.
  static constexpr unsigned long kCode = 0xe0000001;
  explicit ZrShellTestOperation(ZrString* text) : text_(text) {}
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "Test"; }
  // Both tables come back through reference parameters of the same type, results first and
  // arguments second. Swapping the two in an override or a call still compiles, so the order has
  // to be checked by eye.
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;

  // The operation has no code here that frees this string. It has to stay alive for as long as the
  // operation may use it.
  ZrString* text_;
};

// Sent without a reply.
class ZrShellTestAsyncOperation : public ZrShellTestOperation {
 public:
  // Compared with the synchronous test's 0xe0000001, this code has bit 27 set as well and a
  // different low part, 0x14 instead of 0x01. It hides the inherited kCode but does not replace it
  // inside inherited functions.
  static constexpr unsigned long kCode = 0xe8000014;
  using ZrShellTestOperation::ZrShellTestOperation;
  ZrShellOperation* Clone(unsigned short version) override;
  // This override is needed although the body looks the same as the base's: the inherited OpCode
  // is bound to the base's kCode and would return 0xe0000001. Execute is not overridden, so the
  // work done is that of the synchronous test.
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "Asynchronous Test"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
};

// The three operations over a parameter set of the caller's.
class ZrShellParameterOperation : public ZrShellOperation {
 public:
  // StreamDescs is implemented once here for the derived operations, which add their own code,
  // name, Clone and Execute. Only the pointer is stored, so later changes to the caller's set are
  // visible to the operation.
  explicit ZrShellParameterOperation(ZrParameterSet* parameters) : parameters_(parameters) {}
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;

  ZrParameterSet* parameters_;
};

class ZrShellDatabaseCheckOperation : public ZrShellParameterOperation {
 public:
  static constexpr unsigned long kCode = 0x40000011;
  using ZrShellParameterOperation::ZrShellParameterOperation;
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "DatabaseCheck"; }
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
};

class ZrShellDatabaseTruncateOperation : public ZrShellParameterOperation {
 public:
  static constexpr unsigned long kCode = 0x40000017;
  using ZrShellParameterOperation::ZrShellParameterOperation;
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "DatabaseTruncate"; }
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
};

// Unlike its two siblings, this operation can own its parameters. The unique_ptr member also
// removes the implicit copy constructor, so Clone cannot simply copy the object.
class ZrShellDatabaseRecodingOperation : public ZrShellParameterOperation {
 public:
  static constexpr unsigned long kCode = 0x40000016;
  using ZrShellParameterOperation::ZrShellParameterOperation;
  // The copy owns a copy of the parameter set.
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "DatabaseRecoding"; }
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;

 private:
  // Empty in an object made by the public constructor, which sets only parameters_. In a clone it
  // keeps the duplicated set alive, and the set is destroyed together with the clone, so a pointer
  // taken from the clone's parameters_ must not be kept longer.
  std::unique_ptr<ZrParameterSet> copy_;
};

class ZrShellControlRecoveryOperation : public ZrShellOperation {
 public:
  static constexpr unsigned long kCode = 0x40000012;
  explicit ZrShellControlRecoveryOperation(int enable) : enable_(enable) {}
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "ControlRecovery"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;

  int32_t enable_;
};

class ZrShellConfigureRecoveryOperation : public ZrShellOperation {
 public:
  static constexpr unsigned long kCode = 0x40000013;
  // The argument order differs from that of the members, which are initialized in declaration
  // order, parameters_ before set_. The set is held by pointer and is not duplicated here.
  ZrShellConfigureRecoveryOperation(int set, ZrParameterSet* parameters) : parameters_(parameters), set_(set) {}
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "ConfigureRecovery"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;

  ZrParameterSet* parameters_;
  int32_t set_;
};

class ZrShellScanEventLogOperation : public ZrShellOperation {
 public:
  // The code differs from the V0 scan's 0x40000015 only in bit 16; the low part 0x15 is shared.
  // The two forms can therefore be told apart by code although both report the name
  // "ScanEventLog".
  static constexpr unsigned long kCode = 0x40010015;
  static constexpr int32_t kDefaultFormat = 128000;
  // The stamp and the include and exclude values arrive as unsigned long but are kept in 32 bits.
  // Where unsigned long has 64 bits, the upper half is lost: a start stamp of 0x100000005 would be
  // held as 5.
  ZrShellScanEventLogOperation(unsigned long startStamp, const ZrDateTime& start, const ZrDateTime& stop,
                               unsigned long include, unsigned long exclude, int format, ZrDatabaseEventList* events);
  // Zero date-times, include 0xFFFFFFFF, exclude 0, format 128000.
  explicit ZrShellScanEventLogOperation(ZrDatabaseEventList* events);
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "ScanEventLog"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
  // Returns 0 until a run has stored a stamp, so 0 alone does not tell a finished scan from one
  // that has not been run.
  unsigned long GetHighestStamp() const { return highestStamp_; }

  uint32_t startStamp_ = 0;
  ZrDateTime start_;
  ZrDateTime stop_;
  uint32_t include_ = 0xFFFFFFFF;
  uint32_t exclude_ = 0;
  int32_t format_ = kDefaultFormat;
  uint32_t highestStamp_ = 0;
  // May be null: the V0 constructors pass nullptr, so code shared with that class has to check
  // before using the list.
  ZrDatabaseEventList* events_;
};

// The scan of older clients: no start stamp, no events, only the result.
class ZrShellScanEventLogOperationV0 : public ZrShellScanEventLogOperation {
 public:
  static constexpr unsigned long kCode = 0x40000015;
  // Delegates to the full constructor with start stamp 0 and a null event list, so the inherited
  // members stay in a defined state even though this form has no use for them.
  ZrShellScanEventLogOperationV0(const ZrDateTime& start, const ZrDateTime& stop, unsigned long include,
                                 unsigned long exclude, int format)
      : ZrShellScanEventLogOperation(0, start, stop, include, exclude, format, nullptr) {}
  ZrShellScanEventLogOperationV0() : ZrShellScanEventLogOperation(nullptr) {}
  ZrShellOperation* Clone(unsigned short version) override;
  // Without this override a V0 object would report the base's 0x40010015, because the inherited
  // function refers to the base's kCode.
  unsigned long OpCode() override { return kCode; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
};

class ZrShellSetModificationStampsOperation : public ZrShellOperation {
 public:
  static constexpr unsigned long kCode = 0x4000002d;
  // The casts make the narrowing to 32 bits explicit: where unsigned long has 64 bits, 0x100000001
  // is stored as 1.
  ZrShellSetModificationStampsOperation(const ZrDateTime& stamp, unsigned long transaction, unsigned long storage)
      : stamp_(stamp), transaction_(static_cast<uint32_t>(transaction)), storage_(static_cast<uint32_t>(storage)) {}
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "SetModStamps"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  // The writer lock around the execution.
  int PreCall(ZrDatabaseShell* shell) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
  // Closes the bracket that PreCall opens. Calling Execute on its own bypasses both hooks and with
  // them the writer lock, so the order is PreCall, Execute, PostCall.
  int PostCall(ZrDatabaseShell* shell) override;

  ZrDateTime stamp_;
  uint32_t transaction_;
  uint32_t storage_;
};

class ZrShellListProcessesOperation : public ZrShellOperation {
 public:
  // The leading 0xc is 1100 in binary, so bits 31 and 30 are both set and the code falls into both
  // shell groups.
  static constexpr unsigned long kCode = 0xc000002e;
  ZrShellListProcessesOperation(short database, ZrProcessInfoList* list) : database_(database), list_(list) {}
  // Returns null for every version, so a caller that clones operations through the base class has
  // to test the result before using it.
  ZrShellOperation* Clone(unsigned short) override { return nullptr; }
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "ListProcesses"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;

  int16_t database_;
  ZrProcessInfoList* list_;
};

// The surrogate fetch of a server's client object (a block of `count`
// identifiers of the named database from `first` on), installed by the
// communication library, which the kernel does not link.
class ZrClient;
using ZrClientSurrogateFetch = int (*)(ZrClient* client, const ZrString& base, ZrObjId& first, uint16_t count);
void ZrSetClientSurrogateFetch(ZrClientSurrogateFetch fetch);

// Runs the installed fetch for the administration shell's client: -2999
// without a client or without a fetch installed, -2002 for a number below 1.
class ZrShellFetchSurrogatesOperation : public ZrShellOperation {
 public:
  static constexpr unsigned long kCode = 0x80000041;
  ZrShellFetchSurrogatesOperation(const ZrString& base, short number) : base_(base), number_(number) {}
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "fetch surrogates"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;

  ZrString base_;
  // Signed, while the installed fetch takes an unsigned 16-bit count. The test for numbers below 1
  // has to come before the conversion: -1 would otherwise turn into a request for 65535
  // identifiers. The largest number that fits is 32767.
  int16_t number_;
  ZrObjId surrogate_;
};

class ZrShellUserVersioningOperation : public ZrShellOperation {
 public:
  static constexpr unsigned long kCode = 0x80000042;
  // Neither action_ nor convert_ can be given here. They start as 0 and false-like 0L, and a
  // caller that wants other values assigns the public members before the operation runs.
  ZrShellUserVersioningOperation(const ZrString& base, ZrEncryptionDesc* encryption, const ZrString& module)
      : base_(base), module_(module), encryption_(encryption) {}
  ZrShellOperation* Clone(unsigned short) override { return nullptr; }
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "user defined versioning"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;

  ZrString base_;
  uint32_t action_ = 0;
  ZrString module_;
  ZrEncryptionDesc* encryption_;
  ZrBoolean convert_{0L};
};

class ZrShellControlFactoryModuleOperation : public ZrShellOperation {
 public:
  static constexpr unsigned long kCode = 0x80000043;
  // The module comes before the schema here, but the members are declared the other way round.
  // Both are ZrString, so an exchanged pair compiles without a warning; rebuilding the operation
  // takes module_, schema_, action_ in that order.
  ZrShellControlFactoryModuleOperation(const ZrString& module, const ZrString& schema, int action)
      : schema_(schema), module_(module), action_(action) {}
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "control factory module"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  // The module name must be a module code (letters, digits and '_', at
  // most 32), else -5002 before anything is loaded: it never becomes a
  // path.
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;

  ZrString schema_;
  ZrString module_;
  int32_t action_;
};

class ZrShellGetDBInfoOperation : public ZrShellOperation {
 public:
  static constexpr unsigned long kCode = 0x80000044;
  // Null date-times, stamps and open count 0.
  ZrShellGetDBInfoOperation(const ZrString& base, ZrEncryptionDesc* encryption);
  // Ignores the version and gives no copy, so results have to be read from the object that was
  // run.
  ZrShellOperation* Clone(unsigned short) override { return nullptr; }
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "database information"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;

  ZrString base_;
  // Held as a plain pointer beside a copied base name: the descriptor must stay valid until the
  // operation has run, whereas the name passed to the constructor need not.
  ZrEncryptionDesc* encryption_;
  ZrString path_;
  ZrDateTime created_;
  ZrDateTime modified_;
  uint32_t transaction_ = 0;
  uint32_t storage_ = 0;
  uint32_t openCount_ = 0;
  ZrString schema_;
  ZrDictVersInfo version_;
};

class ZrShellServerInfoOperation : public ZrShellOperation {
 public:
  static constexpr unsigned long kCode = 0x80000046;
  // With an empty parameter set of its own.
  explicit ZrShellServerInfoOperation(const ZrString& which) : which_(which) {}
  ZrShellOperation* Clone(unsigned short version) override;
  unsigned long OpCode() override { return kCode; }
  const char* OpName() override { return "ServerInfo"; }
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override;
  int Execute(ZrServerAdminShell* server, ZrDatabaseShell* database) override;
  // Returns the operation's own set by reference, so entries can be put in before the run and read
  // afterwards, "duration" and "loopCount" for instance. The reference becomes invalid when the
  // operation is destroyed.
  ZrParameterSet& GetParameters() { return parameters_; }

  ZrString which_;
  ZrParameterSet parameters_;

 private:
  // Sets "loopCount" after the busy loop of "duration" milliseconds.
  void BusyLoop();
};

#endif
