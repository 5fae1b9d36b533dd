// Tests of the shell-operation framework and the shells: requests and
// replies hold the table values in table order and nothing else, server
// execution reads, executes and writes, the registrations of the
// framework's own operations, the lock order of Synchronize, the local
// shell's execution steps and the refusal of database names that would
// become paths.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "recjob.h"
#include "zrdate.h"
#include "zrbuf.h"
#include "zrbuflst.h"
#include "zrdbshell.h"
#include "zrencdesc.h"
#include "zrfileinfo.h"
#include "zrtypemgr.h"
#include "zrshcollop.h"
#include "zrshopreg.h"
#include "zrstring.h"
#include "zrsyslog.h"

namespace {

using Texts = std::vector<std::string>;

// A console that keeps what is written.
class Writer : public _ZrServCons {
 public:
  void write(const ZrString& text) override { out += text.StrGet(); }
  // A negative length marks `text` as nul-terminated; otherwise exactly `length` bytes are taken,
  // so the text then needs no terminator.
  void write(const char* text, int length) override {
    if (length < 0) out += text;
    else out.append(text, length);
  }
  void terminateLine() override { out += "\n"; }
  void flush() override {}
  std::string out;
};

class Server : public ZrServerAdminShell {
 public:
  unsigned long GetVersion() override { return 1; }
  ZrServCons* GetConsole() override { return &console; }
  int GetVerboseMode() override { return verbose; }
  int GetClientName(ZrString&) override { return 0; }
  int IsServer() override { return 1; }
  int verbose = 0;
  // Must stay declared before `console`, whose initializer takes its address: members are built in
  // declaration order and destroyed in reverse, so the console never outlives its writer.
  Writer writer;
  ZrServCons console{&writer};
};

// A database shell that answers each reference with a code of its list.
class Database : public ZrDatabaseShell {
 public:
  Database() : ZrDatabaseShell(nullptr) {}
  int Test(ZrString&) override { return 0; }
  int ExecuteOperation(ZrShellOperation*) override { return 0; }
  int IsLocal() override { return 0; }
  int EvalLockWatch(const ZrLockSpec*&, const ZrWatchSpec*&) override { return 0; }
  // Notes the call as "lock <count> <behaviour> <lock mode> <watch mode>", with 0 standing for a
  // null lock or watch, then gives each element the same `code` that it returns. With an empty
  // collection only the line is noted.
  int LockWatch(_ZrExecutableCollection* collection, int behaviour, const ZrLockSpec* lock,
                const ZrWatchSpec* watch) override {
    calls.push_back("lock " + std::to_string(collection->GetCount()) + " " + std::to_string(behaviour) + " " +
                    std::to_string(lock != nullptr ? lock->GetMode() : 0) + " " +
                    std::to_string(watch != nullptr ? watch->watchMode : 0));
    for (uint32_t i = 0; i < collection->GetCount(); ++i) collection->ExecElement(i)->SetErrCode(code);
    return code;
  }
  int UnlockWatch(_ZrExecutableCollection*, int, const ZrLockSpec*, const ZrWatchSpec*) override { return 0; }
  int ManageCallback(_ZrExecutableCollection*, int, const ZrWatchSpec*, int) override { return 0; }
  Texts calls;
  int code = 0;
};

// An operation with a member in both tables, a list argument and a
// settable code; a table may be left empty.
class Probe : public ZrShellOperation {
 public:
  explicit Probe(unsigned long code = 0xe0000001, bool tables = true) : code_(code), tables_(tables) {}
  ZrShellOperation* Clone(unsigned short) override { return nullptr; }
  unsigned long OpCode() override { return code_; }
  const char* OpName() override { return "Probe"; }
  // The tables are arrays of pointers that end with a null entry. `value` stands in both, so it
  // travels in the request and again in the reply; `list` stands among the arguments alone and is
  // never sent back. With `tables_` false the base class supplies its own, empty tables.
  int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override {
    static const ZrStreamDesc value = ZR_STREAM_DESC(Probe, value, 7, "value");
    static const ZrStreamDesc list = ZR_STREAM_DESC(Probe, list, zrstream::kList | 7, "list");
    static const ZrStreamDesc* const args[] = {&value, &list, nullptr};
    static const ZrStreamDesc* const res[] = {&value, nullptr};
    if (!tables_) return ZrShellOperation::StreamDescs(results, arguments);
    results = res;
    arguments = args;
    return 0;
  }
  int Execute(ZrServerAdminShell*, ZrDatabaseShell*) override {
    ++executed;
    // The change lets a test tell a member streamed before execution from one streamed after it: 7
    // read from the request must come back as 107.
    value += 100;
    return answer;
  }
  int PreCall(ZrDatabaseShell*) override { return preAnswer; }
  int32_t value = 0;
  ZrLList list{4};
  int executed = 0;
  int answer = 0;
  int preAnswer = 0;

 private:
  unsigned long code_;
  bool tables_;
};

// Clears the stop bit from the code asked for, not from the registered one, because operations are
// registered without it: 0x50000004 finds the entry of 0x40000004. The first match in list order
// wins, and null means that no entry has the code.
ZrShellOperationReg* Registered(unsigned long code) {
  for (ZrShellOperationReg* at = ZrShellOperations(); at != nullptr; at = at->GetNext())
    if (at->GetOperationCode() == (code & ~zropcode::kStopOnError)) return at;
  return nullptr;
}

}  // namespace

TEST(ShellOperation, RequestHoldsTheArgumentTableInOrder) {
  // No transaction: the collection takes no members, an empty one is
  // enough for the request's layout.
  _ZrExecutableCollection collection(nullptr, nullptr);
  RecordingJob job;
  ZrShellLockWatchOperation operation(ZrContinueOnError, &collection, nullptr, nullptr);
  // The second argument of StreamW picks the table: 0 writes the arguments, as a client does, and
  // 1 the results, as a server does. StreamR uses the same sides the other way round, so there 1
  // reads the arguments and 0 the results.
  EXPECT_EQ(operation.StreamW(job, 0), 0);
  // A null lock and watch arrive as the defaults: mode 1015, flat.
  EXPECT_EQ(job.values, (Texts{"refs 0", "lock 1015 0", "watch 0 0"}));

  RecordingJob reply;
  EXPECT_EQ(operation.StreamW(reply, 1), 0);
  EXPECT_EQ(reply.values, (Texts{"codes"}));

  // Reading needs an object to read into: a null member stops the walk.
  RecordingJob in;
  in.input = {"refs 0", "lock 1015 0", "watch 0 0"};
  EXPECT_EQ(operation.StreamR(in, 1), -2002);
  // Only "refs 0" was consumed. The walk ended at the null lock before taking its value, so the
  // lock and watch entries are still queued.
  EXPECT_EQ(in.input.size(), 2u);
}

TEST(ShellOperation, ListsMembersInBothTablesAndEmptyTables) {
  Probe probe;
  probe.value = 5;
  RecordingJob request;
  EXPECT_EQ(probe.StreamW(request, 0), 0);
  EXPECT_EQ(request.values, (Texts{"int 5", "list 0"}));  // an empty list is its count alone

  // PrepareInsert makes room at index 0 and hands back the untyped slot, which has to be filled
  // before the list is streamed.
  int32_t* slot = static_cast<int32_t*>(probe.list.PrepareInsert(0));
  *slot = 9;
  RecordingJob withList;
  EXPECT_EQ(probe.StreamW(withList, 0), 0);
  EXPECT_EQ(withList.values, (Texts{"int 5", "list 1", "int 9"}));

  // On the server: read the arguments, execute, answer the member that
  // stands in both tables.
  Probe served;
  RecordingJob in, out;
  in.input = {"int 7", "list 2", "int 1", "int 2"};
  Server server;
  // The whole server path: 7 and the two list elements are read, Execute turns 7 into 107, and the
  // reply holds that one number because the list is not a result.
  EXPECT_EQ(served.ExecuteOnServer(&server, nullptr, in, out), 0);
  EXPECT_EQ(served.executed, 1);
  EXPECT_EQ(served.list.GetCount(), 2u);
  EXPECT_EQ(out.values, (Texts{"int 107"}));

  // The client reads the reply into the member.
  RecordingJob answer;
  answer.input = {"int 107"};
  EXPECT_EQ(probe.StreamR(answer, 0), 0);
  EXPECT_EQ(probe.value, 107);

  // Both tables empty: nothing sent, nothing read, still executed.
  Probe empty(0xe0000001, false);
  RecordingJob emptyIn, emptyOut;
  EXPECT_EQ(empty.StreamW(emptyIn, 0), 0);
  EXPECT_TRUE(emptyIn.values.empty());
  EXPECT_EQ(empty.ExecuteOnServer(&server, nullptr, emptyIn, emptyOut), 0);
  EXPECT_EQ(empty.executed, 1);
  EXPECT_TRUE(emptyOut.values.empty());
}

TEST(ShellOperation, AFailedReadSkipsExecuteAndIsTheAnswer) {
  Probe probe;
  // An answer other than 0 shows which code wins: the failed read must yield its own -2504, not
  // the -7 of an Execute that never ran.
  probe.answer = -7;
  RecordingJob in, out;
  in.input = {"int 1"};  // the list is missing
  Server server;
  EXPECT_EQ(probe.ExecuteOnServer(&server, nullptr, in, out), -2504);
  EXPECT_EQ(probe.executed, 0);
  EXPECT_TRUE(out.values.empty());

  // The results are written whatever Execute answered.
  RecordingJob full, reply;
  full.input = {"int 1", "list 0"};
  // The same probe is used again, but the read overwrites `value` with 1 first, so the reply is 1
  // + 100 = 101 whatever the failed attempt left behind. Execute's -7 is returned and yet does not
  // suppress the results.
  EXPECT_EQ(probe.ExecuteOnServer(&server, nullptr, full, reply), -7);
  EXPECT_EQ(reply.values, (Texts{"int 101"}));
}

TEST(ShellOperation, AsynchronousBitAndTrace) {
  // Apart from the low byte, the two codes differ only in 0x08000000, the bit that decides the
  // answer.
  EXPECT_EQ(Probe(0xe8000014).IsAsynchronous(), 1);
  EXPECT_EQ(Probe(0xe0000001).IsAsynchronous(), 0);

  // Verbosity 0 prints nothing, 3 prints the name before and after execution, and 8 adds the
  // values: arguments in parentheses, results in braces. The last row therefore shows value(1)
  // ahead of Execute and value{101} behind it. An asynchronous operation closes with "async" in
  // place of its name.
  struct Case {
    unsigned long code;
    int verbose;
    const char* trace;
  } cases[] = {
      {0xe0000001, 0, ""},
      {0xe0000001, 3, " [Probe]\n [Probe -> 0]"},
      {0xe8000014, 7, " [Probe]\n[async -> 0]"},
      {0xe0000001, 8, " [Probe value(1) list(0 elements)]\n [Probe value{101} -> 0]"},
  };
  for (const Case& c : cases) {
    Probe probe(c.code);
    Server server;
    server.verbose = c.verbose;
    RecordingJob in, out;
    in.input = {"int 1", "list 0"};
    EXPECT_EQ(probe.ExecuteOnServer(&server, nullptr, in, out), 0);
    EXPECT_EQ(server.writer.out, c.trace) << c.verbose;
  }
}

TEST(ShellOperation, TraceNames) {
  EXPECT_STREQ(ZrTraceLockModeName(1015), "none");
  EXPECT_STREQ(ZrTraceLockModeName(2100), "RvW");
  EXPECT_STREQ(ZrTraceLockModeName(32768), "EXCL");
  // A number without a name yields a fixed text rather than null, so callers can print the result
  // unchecked.
  EXPECT_STREQ(ZrTraceLockModeName(4124), "unknown lock mode");
  EXPECT_STREQ(ZrTraceDepthModeName(2), "no_ondemand");
  EXPECT_STREQ(ZrTraceDepthModeName(4), "unknown depth mode");
  EXPECT_STREQ(ZrTraceLockTypeName(1), "persistent");
  char flags[64];
  ZrTraceWatchFlagsName(0, flags, sizeof flags);
  EXPECT_STREQ(flags, "none");
  // The names of the set flags are joined without a separator; "none" appears only when no flag is
  // set.
  ZrTraceWatchFlagsName(0x3 | 0x20, flags, sizeof flags);
  EXPECT_STREQ(flags, "StoreUpdateUnlock");
}

// The results of file information, an encryption description and a
// buffer collection, as the trace with a type manager shows them: the file's
// length and cluster size, the two names of the description, the number of
// buffers and each buffer's object identifier.
TEST(ShellOperation, TraceOfFileInformationEncryptionAndBuffers) {
  class Shown : public ZrShellOperation {
   public:
    ZrShellOperation* Clone(unsigned short) override { return nullptr; }
    unsigned long OpCode() override { return 0xe0000001; }
    const char* OpName() override { return "Shown"; }
    int StreamDescs(const ZrStreamDesc* const*& results, const ZrStreamDesc* const*& arguments) override {
      static const ZrStreamDesc file = ZR_STREAM_DESC(Shown, info, zrstream::kFileInfo, "info");
      static const ZrStreamDesc cipher = ZR_STREAM_DESC(Shown, cipher, zrstream::kEncryptionDesc, "cipher");
      // Two descriptors share the one member `buffers`: the stream type alone decides whether the
      // trace labels it as a read or a write, so both entries list the same identifiers.
      static const ZrStreamDesc read = ZR_STREAM_DESC(Shown, buffers, zrstream::kBufCollectionRead, "read");
      static const ZrStreamDesc written = ZR_STREAM_DESC(Shown, buffers, zrstream::kBufCollectionWrite, "written");
      static const ZrStreamDesc* const res[] = {&file, &cipher, &read, &written, nullptr};
      static const ZrStreamDesc* const args[] = {nullptr};
      results = res;
      arguments = args;
      return 0;
    }
    int Execute(ZrServerAdminShell*, ZrDatabaseShell*) override { return 0; }
    ZrFileInfo info;
    ZrEncryptionDesc cipher{ZrString("zrcrypt"), ZrString("aes"), "k", 1, nullptr};
    ZrPCBufCollection buffers{2};
  } shown;
  shown.info.fileSize = 66048;
  shown.info.clusterSize = 512;
  ZrBufInfo first, second;
  first.objectId = ZrObjId(0, 7, 0);
  second.objectId = ZrObjId(0, 9, 0);
  // Inserting at the current count appends, which keeps the identifiers in the order 7, 9 that the
  // expected text relies on. Insert takes the address of the pointer, not the pointer itself.
  for (ZrBufInfo* info : {&first, &second}) ASSERT_EQ(shown.buffers.Insert(shown.buffers.GetCount(), &info), 0);
  ZrString seven, nine;
  ZrTypeMgr types(5);
  // The expected identifiers are printed by the same type manager, so the test checks that they
  // appear in the trace without fixing their format.
  types.PrintToZrString(kZrTypeObjId, seven, &first.objectId, nullptr, 1);
  types.PrintToZrString(kZrTypeObjId, nine, &second.objectId, nullptr, 1);
  const std::string ids = std::string(" ") + seven.StrGet() + " " + nine.StrGet();
  Server server;
  EXPECT_EQ(shown.DebugPostExecute(&server.console, &types, 0), 0);
  // `first` and `second` are declared after `shown` and so are destroyed before it; emptying the
  // collection here keeps it from still listing them when its own turn comes.
  shown.buffers.FastClear();
  EXPECT_EQ(server.writer.out, " [Shown info{ZrFileInfo(len:66048, clusterSize:512)} cipher{zrcrypt/aes} read{pc buffer,read [2]" +
                                   ids + "} written{pc buffers,write [2]" + ids + "} -> 0]");
}

// The framework's own registrations, by code and name.
TEST(ShellOperationRegistry, FrameworkOperationsAndTheStopBit) {
  struct Case {
    unsigned long received;
    const char* name;
    unsigned long code;
  } cases[] = {
      {0x40000004, "LockWatch", 0x40000004},
      {0x50000004, "LockWatch", 0x50000004},
      {0x40000005, "UnLockWatch", 0x40000005},
      {0x50000005, "UnLockWatch", 0x50000005},
  };
  RecordingJob job;
  Database database;
  for (const Case& c : cases) {
    ZrShellOperationReg* registration = Registered(c.received);
    ASSERT_NE(registration, nullptr) << std::hex << c.received;
    EXPECT_EQ(registration->GetOperationCode(), c.received & ~zropcode::kStopOnError);
    ZrShellOperation* slot = nullptr;
    // A slot that is passed in empty asks the callback to create the operation and store it there;
    // nothing is read from the jobs or executed.
    ASSERT_EQ(registration->GetCallback()(c.received, nullptr, &database, job, job, &slot), 0);
    ASSERT_NE(slot, nullptr);
    EXPECT_STREQ(slot->OpName(), c.name);
    // The operation keeps the code as received, stop bit included, although its registration is
    // listed without that bit. The same bit becomes the error behaviour, 1 when set and 0 when
    // not.
    EXPECT_EQ(slot->OpCode(), c.code);
    EXPECT_EQ(static_cast<ZrShellCollectionOperation*>(slot)->GetErrorBehavior(),
              (c.received & zropcode::kStopOnError) != 0 ? 1 : 0);
    // Calling again with the filled slot gives the object back and leaves the slot null. The test
    // deletes nothing itself.
    EXPECT_EQ(registration->GetCallback()(c.received, nullptr, &database, job, job, &slot), 0);
    EXPECT_EQ(slot, nullptr);
  }
}

TEST(ShellOperationRegistry, ExecuteModeRunsOnTheDatabaseShell) {
  ZrShellOperationReg* registration = Registered(0x50000004);
  ASSERT_NE(registration, nullptr);
  RecordingJob request, reply;
  request.input = {"refs 0", "lock 2100 0", "watch 0 0"};
  Database database;
  Server server;
  // A null slot pointer selects the execute mode: the request is read, run on the database shell
  // and answered in one call. In the recorded "lock 0 1 2100 0", 0 is the count of references, 1
  // the behaviour taken from the stop bit of 0x50000004, 2100 the lock mode and the last 0 the
  // watch mode.
  EXPECT_EQ(registration->GetCallback()(0x50000004, &server, &database, request, reply, nullptr), 0);
  EXPECT_EQ(database.calls, (Texts{"lock 0 1 2100 0"}));
  EXPECT_EQ(reply.values, (Texts{"codes"}));
}

// The timing line needs the variable when the library is loaded: the test
// runs itself again in a child with ZRSHOWOPTTIMES set.
TEST(ShellOperation, TimingLineWhenTheVariableIsSet) {
  // This variable marks the child. Without it the child would fork again, and so on without end.
  if (std::getenv("ZR_SHOPER_TIMING_CHILD") != nullptr) {
    ASSERT_TRUE(ZrShellOperation::ShowTimes());
    Probe probe;
    Server server;
    RecordingJob in, out;
    in.input = {"int 1", "list 0"};
    EXPECT_EQ(probe.ExecuteOnServer(&server, nullptr, in, out), 0);
    // Standard output is the parent's pipe here, and the test framework's own report goes there
    // too, which is why the parent searches the output instead of comparing it.
    std::fputs(server.writer.out.c_str(), stdout);
    return;
  }
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(channel[1], 1);
    close(channel[0]);
    // Set after the fork and before the exec: the new program image finds the variable while
    // loading, and the parent's environment stays as it was.
    setenv("ZRSHOWOPTTIMES", "1", 1);
    setenv("ZR_SHOPER_TIMING_CHILD", "1", 1);
    execl("/proc/self/exe", "shoper", "--gtest_filter=ShellOperation.TimingLineWhenTheVariableIsSet",
          static_cast<char*>(nullptr));
    // Reached only if the exec failed. _exit leaves out the exit handlers and buffered output
    // inherited from the parent, and 127 makes the parent's status check fail.
    _exit(127);
  }
  // The parent's copy of the write end has to go before reading starts, or the loop would never
  // see the end of the pipe.
  close(channel[1]);
  std::string output;
  char buffer[512];
  // The pipe is drained before waitpid, since a child blocked on a full pipe would never exit
  // while the parent waited for it.
  for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
  close(channel[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_TRUE(std::regex_search(output, std::regex("Probe took [0-9]+ ms \n"))) << output;
  // Holds only if the test program itself was started without ZRSHOWOPTTIMES.
  EXPECT_FALSE(ZrShellOperation::ShowTimes());
}

// ---- Shells

namespace {

// Replaces the lock hooks with log entries, so no lock is taken and the order of the calls can be
// compared. The numbers logged are section numbers, not bit positions in the mask.
class SyncShell : public Database {
 protected:
  void BeginReader(const char*) override { log.push_back("begin reader"); }
  void EndReader(const char*) override { log.push_back("end reader"); }
  void BeginWriter(const char*) override { log.push_back("begin writer"); }
  void EndWriter(const char*) override { log.push_back("end writer"); }
  void BeginSection(unsigned long n, const char*) override { log.push_back("begin " + std::to_string(n)); }
  void EndSection(unsigned long n, const char*) override { log.push_back("end " + std::to_string(n)); }

 public:
  Texts log;
};

}  // namespace

TEST(DatabaseShell, SynchronizeOrder) {
  SyncShell shell;
  // 0x40000000 asks for the reader lock and bit 1 (0x2) for section 11, as the table below maps
  // it. The reader is entered first and left last.
  EXPECT_EQ(shell.Synchronize(0x40000002, ZrBegin, "t"), 0);
  EXPECT_EQ(shell.Synchronize(0x40000002, ZrEnd, "t"), 0);
  EXPECT_EQ(shell.log, (Texts{"begin reader", "begin 11", "end 11", "end reader"}));

  SyncShell both;
  // The top two bits ask for writer and reader, and bits 0 and 3 for sections 0 and 2. Writer and
  // reader nest around the sections, but the sections themselves end in the order they began, not
  // in reverse.
  both.Synchronize(0xC0000009, ZrBegin, "t");
  both.Synchronize(0xC0000009, ZrEnd, "t");
  EXPECT_EQ(both.log, (Texts{"begin writer", "begin reader", "begin 0", "begin 2", "end 0", "end 2", "end reader",
                             "end writer"}));

  // Section numbers do not follow bit positions: bit 1 is section 11 and bit 21 is section 3, and
  // no bit leads to section 22.
  const unsigned long table[24] = {0, 11, 1, 2, 23, 20, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 3, 21, 24};
  for (unsigned bit = 0; bit < 24; ++bit) EXPECT_EQ(ZrDatabaseShell::SectionOfBit(bit), table[bit]) << bit;
  SyncShell unused;
  // Bits 24 to 29 name neither a section nor the reader or writer, so they are ignored.
  unused.Synchronize(0x3F000000, ZrBegin, "t");
  EXPECT_TRUE(unused.log.empty());
}

TEST(DatabaseShell, LocalExecutionSteps) {
  ZrLocalDatabaseShell shell(nullptr, nullptr);
  // A negative PreCall result (-5) ends the operation before Execute. A positive one (2001) lets
  // it run and remains the result if Execute answers 0, while an error from Execute (-3) replaces
  // it. 4002 is special: Execute is skipped, its 9 never appears, and the operation counts as done
  // with 0, also in the stored PreCall result.
  struct Case {
    int pre, answer, result, executed;
  } cases[] = {{0, 0, 0, 1}, {2001, 0, 2001, 1}, {2001, -3, -3, 1}, {-5, 0, -5, 0}, {4002, 9, 0, 0}};
  for (const Case& c : cases) {
    Probe probe;
    probe.preAnswer = c.pre;
    probe.answer = c.answer;
    EXPECT_EQ(shell.ExecuteOperation(&probe), c.result) << c.pre;
    EXPECT_EQ(probe.executed, c.executed) << c.pre;
    EXPECT_EQ(probe.GetPreCallResult(), c.pre == 4002 ? 0 : c.pre);
  }
  ZrString text("x");
  EXPECT_EQ(shell.Test(text), 0);
  EXPECT_STREQ(text.StrGet(), "x local");
  EXPECT_EQ(shell.IsLocal(), 1);
  EXPECT_EQ(shell.Unsupported(nullptr, nullptr, nullptr, nullptr), -2999);
  ZrLocalServerAdminShell local;
  ZrString name;
  EXPECT_EQ(local.GetClientName(name), 0);
  EXPECT_STREQ(name.StrGet(), "local client");
  EXPECT_EQ(local.GetVersion(), 1u);
}

// A name from a request stays a database name.
TEST(DatabaseShell, RequestedNamesThatWouldBePathsAreRefused) {
  // Differs from the local shell only in answering 1 to IsServer, so that names are handled as
  // coming from a request.
  class RemoteServer : public ZrLocalServerAdminShell {
   public:
    int IsServer() override { return 1; }
  } server;
  // Both kinds of slash are refused, and so is ".." anywhere, even inside a name as in "x..y". A
  // single dot is allowed, as "a.b" shows further down.
  for (const char* name : {"../x", "a/b", "a\\b", "..", "x..y"}) {
    // The outputs start with content so that the checks can tell cleared values from untouched
    // ones: a refusal must empty the path and zero the three numbers.
    ZrString path("old"), schema("old");
    ZrDateTime created, modified;
    unsigned long transaction = 5, storage = 5, opened = 5;
    EXPECT_EQ(server.GetDatabaseInformation(ZrString(name), nullptr, path, created, transaction, storage, modified,
                                            nullptr, schema, opened),
              -2031)
        << name;
    EXPECT_EQ(path.Len(), 0) << name;
    EXPECT_EQ(transaction + storage + opened, 0u) << name;
  }
  EXPECT_EQ(ZrCheckRequestedDatabaseName(ZrString("plain")), 0);
  EXPECT_EQ(ZrCheckRequestedDatabaseName(ZrString("a.b")), 0);
}

TEST(DatabaseShell, DefaultsOfTheShells) {
  Database shell;
  EXPECT_EQ(shell.Delete(nullptr, 0, FLAT, nullptr, nullptr), -2999);
  // PostDelete hands back the code it was given instead of one of its own, so an earlier failure
  // is not lost.
  EXPECT_EQ(shell.PostDelete(-7, nullptr, 0), -7);
  EXPECT_EQ(shell.DatabaseCheck(nullptr), -2999);
  EXPECT_EQ(shell.ControlRecovery(1), 0);
  EXPECT_EQ(shell.ConfigureRecovery(1, nullptr), 0);
  // The value 1 is only a non-null marker and is never dereferenced; it shows that a failing call
  // still resets its output to null.
  ZrInlet* inlet = reinterpret_cast<ZrInlet*>(1);
  EXPECT_EQ(shell.GetReplicationInlet(inlet), -2998);
  EXPECT_EQ(inlet, nullptr);

  ZrLocalServerAdminShell server;
  EXPECT_EQ(server.Shutdown(0), -2999);
  EXPECT_EQ(server.KillProcess(1), -2999);
  // Null even though 0x40000004 is a registered code: this shell does not look it up in the
  // registry.
  EXPECT_EQ(server.GetOperation(0x40000004), nullptr);
  EXPECT_EQ(server.Synchronize(0, ZrBegin, "t"), -2998);
  ZrClassDict* dictionary = reinterpret_cast<ZrClassDict*>(1);
  EXPECT_EQ(server.GetDictionary(ZrString("x"), dictionary), -2998);
  EXPECT_EQ(dictionary, nullptr);
}
