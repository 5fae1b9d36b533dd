// The executors of shell operations: ZrDatabaseShell for one open
// database, ZrServerAdminShell for the server process, with the defaults
// of the base classes, and the kernel's local shells of a process without
// a server.
#ifndef ZRDBSHELL_H
#define ZRDBSHELL_H

#include "zrshoper.h"
#include "zrwatch.h"

class MemFile;
class ZrBase;
class ZrClassDict;
class ZrDateTime;
class ZrDictVersInfo;
class ZrEncryptionDesc;
class ZrLocalAdmin;
class ZrPCBufCollection;
class ZrRef;
class ZrString;
class _ZrExecutableCollection;
class _ZrIndexedExecutableCollection;

enum ZrBeginEnd : int32_t { ZrBegin = 0, ZrEnd = 1 };

#define ERR_ZR_SHELL_NOT_IMPLEMENTED (-2999)  // the operation is not yet implemented

class ZrDatabaseShell {
 public:
  explicit ZrDatabaseShell(ZrBase* base) : base_(base) {}
  ZrDatabaseShell(const ZrDatabaseShell&) = delete;
  ZrDatabaseShell& operator=(const ZrDatabaseShell&) = delete;
  virtual ~ZrDatabaseShell();
  virtual int Test(ZrString& text) = 0;
  virtual int ExecuteOperation(ZrShellOperation* operation) = 0;
  // Begin: writer lock (bit 31), reader lock (bit 30), then the critical
  // sections of bits 0 to 23 ascending; end: sections, reader, writer.
  virtual int Synchronize(unsigned long mask, ZrBeginEnd what, const char* name);
  virtual int IsLocal() = 0;
  virtual int Unsupported(void*, void*, void*, void*) { return ERR_ZR_SHELL_NOT_IMPLEMENTED; }
  virtual int EvalLockWatch(const ZrLockSpec*& lock, const ZrWatchSpec*& watch) = 0;
  virtual int LockWatch(_ZrExecutableCollection* collection, int behaviour, const ZrLockSpec* lock,
                        const ZrWatchSpec* watch) = 0;
  virtual int UnlockWatch(_ZrExecutableCollection* collection, int behaviour, const ZrLockSpec* lock,
                          const ZrWatchSpec* watch) = 0;
  // Mode 0 to 5 selects the read flags; -2999 where the shell has none.
  virtual int GetObjectBuffer(_ZrIndexedExecutableCollection* collection, const ZrLockSpec* lock,
                              const ZrWatchSpec* watch, int behaviour, ZrPCBufCollection* buffers, int mode);

  // Critical section of mask bit `bit` (0 to 23).
  static unsigned long SectionOfBit(unsigned bit);
  ZrBase* GetBase() const { return base_; }

 protected:
  // The lock calls of Synchronize on the base's thread manager.
  virtual void BeginReader(const char* name);
  virtual void EndReader(const char* name);
  virtual void BeginWriter(const char* name);
  virtual void EndWriter(const char* name);
  virtual void BeginSection(unsigned long section, const char* name);
  virtual void EndSection(unsigned long section, const char* name);

  ZrBase* base_;
};

class ZrServerAdminShell {
 public:
  ZrServerAdminShell() = default;
  ZrServerAdminShell(const ZrServerAdminShell&) = delete;
  ZrServerAdminShell& operator=(const ZrServerAdminShell&) = delete;
  virtual ~ZrServerAdminShell();
  virtual unsigned long GetVersion() = 0;
  virtual ZrServCons* GetConsole() { return nullptr; }
  virtual int GetVerboseMode() = 0;
  virtual int GetClientName(ZrString& name) = 0;
  // Whether the request came from another process (a server's shell).
  virtual int IsServer() { return 0; }
  // All outputs cleared, -2998.
  virtual int GetDatabaseInformation(const ZrString& name, const ZrEncryptionDesc* encryption, ZrString& path,
                                     ZrDateTime& created, unsigned long& transactionStamp,
                                     unsigned long& storageStamp, ZrDateTime& modified, ZrDictVersInfo* version,
                                     ZrString& schema, unsigned long& openCount);
};

class ZrLocalDatabaseShell : public ZrDatabaseShell {
 public:
  ZrLocalDatabaseShell(ZrBase* base, ZrLocalAdmin* admin) : ZrDatabaseShell(base), admin_(admin) {}
  int Test(ZrString& text) override;
  int ExecuteOperation(ZrShellOperation* operation) override;
  int IsLocal() override { return 1; }
  int EvalLockWatch(const ZrLockSpec*& lock, const ZrWatchSpec*& watch) override;
  int LockWatch(_ZrExecutableCollection* collection, int behaviour, const ZrLockSpec* lock,
                const ZrWatchSpec* watch) override;
  int UnlockWatch(_ZrExecutableCollection* collection, int behaviour, const ZrLockSpec* lock,
                  const ZrWatchSpec* watch) override;
  // One fetch per distinct object: a later reference of the same object
  // applies the lock and watch to itself and takes the first one's code.
  int GetObjectBuffer(_ZrIndexedExecutableCollection* collection, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                      int behaviour, ZrPCBufCollection* buffers, int mode) override;

  // The read flags of a buffer mode: 0 -> 0x08, 1 -> 0x04, 2 -> 0x0C,
  // 4 -> 0x44, 5 -> 0x80, else 0.
  static unsigned ReadFlags(int mode);

 protected:
  // The buffer read of one object into the collection; the read path into
  // a buffer collection comes with the get operations, -2999 until then.
  virtual int FetchBuffer(ZrRef& ref, const ZrLockSpec* lock, const ZrWatchSpec* watch, ZrPCBufCollection* buffers,
                          unsigned flags);
  virtual int LockWatchRef(ZrRef& ref, const ZrLockSpec* lock, const ZrWatchSpec* watch);
  virtual int UnlockWatchRef(ZrRef& ref, const ZrLockSpec* lock, const ZrWatchSpec* watch);

 private:
  ZrLocalAdmin* admin_;
};

class ZrLocalServerAdminShell : public ZrServerAdminShell {
 public:
  unsigned long GetVersion() override { return 1; }
  int GetVerboseMode() override { return 0; }
  int GetClientName(ZrString& name) override;
  int GetDatabaseInformation(const ZrString& name, const ZrEncryptionDesc* encryption, ZrString& path,
                             ZrDateTime& created, unsigned long& transactionStamp, unsigned long& storageStamp,
                             ZrDateTime& modified, ZrDictVersInfo* version, ZrString& schema,
                             unsigned long& openCount) override;
};

// A database name from a request stays a name: '/', '\\' or ".." in it
// answers -2031 before anything is opened.
int ZrCheckRequestedDatabaseName(const ZrString& name);

#endif
