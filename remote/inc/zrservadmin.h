// ZrServAdmin: the administration object of a database that the server
// opens for its clients. It is the kernel's local administration and also
// answers the clients' administration requests: Serve reads a request,
// releases it, runs the local operation on the server's copy of the
// database inside the client's transaction resource and replies on the
// same job. Object operations run in a transaction bracket of their own
// when the client's transaction has none open.
#ifndef ZRSERVADMIN_H
#define ZRSERVADMIN_H

#include <cstdint>

#include "zradminl.h"

class ZrClient;
class ZrZarnComJob;

class ZrServAdmin : public ZrLocalAdmin {
 public:
  // Registers itself with the base's registration manager.
  ZrServAdmin(ZrBase* base, unsigned short openFlags);
  ~ZrServAdmin() override;

  // The request switch: -2516 without a reply for a code it does not
  // serve. The result is the job traffic's; `error` the kernel's result
  // that the reply carries.
  int Serve(ZrTransaction* transaction, job*& request, int& error) override;
  int LockBaseDirectory(unsigned short mode) override;
  // The user of the current process's client; -2308 before a login.
  int GetCurrentUser(short& id) override;
  int GetCurrentUser(ZrString& name, short& id) override;
  // The administration's, then with `flag` a broadcast of the change to
  // the base's clients.
  int SetReconnectServer(const ZrString& server, int flag) override;
  // The dictionary of a database that the server's table opens: a given one
  // is held once more in the table for the base; without one the recorded
  // dictionary is opened in the table by its absolute path when this
  // thread's open of the base holds the table lock, else as the kernel
  // opens it (the table then holds it after the open when it is one of its
  // entries). The table lock is never waited for under an entry lock.
  int OpenDictionary(ZrClassDict*& dictionary) override;
  // Gives the table's opening of the dictionary back as well.
  int CloseDictionary() override;
  // A master dictionary of the table opens its sub-schemas in the table.
  int OpenSubSchema(ZrClassDict*& dictionary, const ZrString& name) override;
  // A base of the table (a sub-schema, closed with its master) closes there.
  int CloseBase() override;
  // A hook that runs when a master of the table is asked for a sub-schema,
  // before the table is asked (test instrumentation of a request that opens
  // one on demand under the base's lock); none by default.
  using SubSchemaHook = void (*)();
  static void SetSubSchemaHook(SubSchemaHook hook);
  virtual int Reserved1() { return -2999; }
  virtual int Reserved2() { return 0; }
  virtual int Reserved3() { return 42; }

 private:
  // The request being served: the client, its communication, its protocol
  // version and its transaction.
  struct Request;
  // The server's table in which this thread may open and close bases now;
  // none when it may not wait for the table lock.
  static class ZrDBMgr* ServedTable();
  // The handlers; each frees the request, replies, and returns the job
  // traffic's failure.
  int Store(Request& request, ZrZarnComJob*& job, int& ret);
  int Delete(Request& request, ZrZarnComJob*& job, int& ret);
  int Transmit(Request& request, ZrZarnComJob*& job, int& ret, bool collection);
  int Get(Request& request, ZrZarnComJob*& job, int& ret);
  int Login(Request& request, ZrZarnComJob*& job, int& ret);
  int InitVersion(Request& request, ZrZarnComJob*& job, int& ret);
  int DeinitVersion(Request& request, ZrZarnComJob*& job, int& ret);
  int FetchSurrogates(Request& request, ZrZarnComJob*& job, int& ret);
  int LockWatch(Request& request, ZrZarnComJob*& job, int& ret, bool lock);
  // 0x3400: the class description stream (zrdescribeclass.h).
  int DescribeClass(Request& request, ZrZarnComJob*& job, int& ret);
  // The reply of an object change: the reference when given, the stamp
  // and the error details.
  int ChangeReply(Request& request, const ZrRef* ref, int ret);
  // The handlers of the database's state (zrservadminops.cpp); `served`
  // false for a code that is none of theirs.
  int ServeState(ZrTransaction* transaction, ZrZarnComJob*& job, int& ret, bool& served);
};

#endif
