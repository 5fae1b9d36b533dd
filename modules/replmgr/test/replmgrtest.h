// Doubles for the tests of the replica manager: a server shell that opens
// replica databases by a table of answers, an inlet that records what it
// applies, versioning logs kept in memory, a versioning client, a versioning
// module, and the door that hands them to the module.
#ifndef REPLMGRTEST_H
#define REPLMGRTEST_H

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testconfig.h"
#include "zrcond.h"
#include "zrdbevents.h"
#include "zrdbshell.h"
#include "zrdictvers.h"
#include "zrencdesc.h"
#include "zrinlet.h"
#include "zropqueue.h"
#include "zrparset.h"
#include "zrrepldesc.h"
#include "zrreplicamgr.h"
#include "zrreplint.h"
#include "zrreplmgrcodes.h"
#include "zrreplops.h"
#include "zrreplport.h"
#include "zrversioning.h"

// Replaces what the replica manager reaches outside itself with in-memory objects whose answers a
// test sets beforehand and whose calls it reads afterwards. Constructing a TestPort installs it as
// the replica port, and from there it hands out queues over one shared LogStore, ciphers, the
// inlet and the versioning module. A TestShell answers for the server out of a ServerState, which
// the shells it creates for versioning also refer to. Stores and states must outlive the objects
// that keep references to them, and a test can wait through ServerState until background
// versionings have ended before it inspects results.
inline std::string S(const ZrString& text) { return text.StrGet() != nullptr ? text.StrGet() : ""; }

// ---- Versioning logs in memory, by database name; appends are seen by
// iterators that are open.
struct LogStore {
  // Guards the logs, the fault settings as Pull reads them, and the two encryption lists.
  // afterNext is read without it, so it has to be set before a reader starts.
  std::mutex mutex;
  // Append stores a clone and Pull hands out a clone of that clone, so neither writers nor readers
  // hold the stored operation itself.
  std::map<std::string, std::vector<std::shared_ptr<ZrShellOperation>>> logs;
  // An iterator that reaches this index answers the code instead, once the
  // log holds `failFrom` entries: a reader ahead of the writers waits at
  // the end until then, as it would without the fault.
  size_t failAt = SIZE_MAX;
  // With failAt 2 and failFrom 5, a reader that has taken two entries gets -2005 while the log
  // holds fewer than five, and failCode once it holds five. The default failAt of SIZE_MAX is an
  // index no reader reaches, which turns the fault off.
  size_t failFrom = 0;
  int failCode = -2773;
  // The encryption of each queue that opened a log, and of each iterator
  // made, in order.
  std::vector<ZrEncryption*> openedWith;
  std::vector<ZrEncryption*> readWith;
  // Called with the answer of every pull of an iterator, outside the lock
  // of the logs (the tests' observation point of a reader).
  std::function<void(int)> afterNext;

  bool Has(const std::string& db) {
    std::lock_guard<std::mutex> guard(mutex);
    return logs.count(db) != 0;
  }
  size_t Size(const std::string& db) {
    std::lock_guard<std::mutex> guard(mutex);
    auto found = logs.find(db);
    return found == logs.end() ? 0 : found->second.size();
  }
  // Indexing with logs[db] enters an empty log for an unknown name, after which Has answers true
  // for it; Size looks the name up with find and leaves the map as it was.
  std::vector<std::string> Names(const std::string& db) {
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<std::string> names;
    for (auto& op : logs[db]) names.push_back(op->OpName());
    return names;
  }
};

// Reads one log front to back by index. It looks the log up anew under the store's lock on each
// pull, so a vector that grew or moved between pulls does no harm, and after -2005 the same
// iterator can be pulled again for later appends.
class MemoryIterator : public ZrOperationQueueIterator {
 public:
  MemoryIterator(LogStore& store, std::string db) : store_(store), db_(std::move(db)) {}
  // Pull has released the store's lock by the time afterNext runs, so the callback may itself call
  // Has, Size or Names without blocking on the mutex.
  int Next(uint32_t& remaining, uint32_t& position) override {
    const int result = Pull(remaining, position);
    if (store_.afterNext) store_.afterNext(result);
    return result;
  }
  // Passes ownership of the pulled clone to the caller, who gives it back through
  // ReleaseOperation. A second call without a successful Next in between answers null.
  ZrReplicationBaseOperation* Current() override {
    ZrShellOperation* op = current_.release();
    return op != nullptr ? op->cast2ReplicationOperation() : nullptr;
  }
  void ReleaseOperation(ZrReplicationBaseOperation* operation) override { delete operation; }
  void Close() override { delete this; }

 private:
  // In a log of three, the first pull gives position 1 and remaining 3, the third gives position 3
  // and remaining 1, and a fourth gives -2005 with remaining 0 and position 3. The count of
  // remaining entries thus includes the one just pulled.
  int Pull(uint32_t& remaining, uint32_t& position) {
    std::lock_guard<std::mutex> guard(store_.mutex);
    auto& log = store_.logs[db_];
    // This test comes before the end test, because the second condition below also matches failAt
    // and would turn the fault into an ordinary end of log.
    if (index_ == store_.failAt && log.size() >= store_.failFrom) return store_.failCode;
    if (index_ >= log.size() || index_ == store_.failAt) {
      remaining = 0;
      position = static_cast<uint32_t>(index_);
      return -2005;
    }
    // Replaces a clone that Current never fetched, which deletes it; one that was fetched has
    // already left current_.
    current_.reset(log[index_]->Clone(0));
    ++index_;
    position = static_cast<uint32_t>(index_);
    remaining = static_cast<uint32_t>(log.size() - index_ + 1);
    return 0;
  }

  LogStore& store_;
  std::string db_;
  size_t index_ = 0;
  std::unique_ptr<ZrShellOperation> current_;
};

// A handle on one named log in the store. The operations live in the store, so releasing the queue
// keeps the log, and another queue opened under the same database name goes on with it.
class MemoryQueue : public ZrPersistentOperationQueue {
 public:
  MemoryQueue(LogStore& store, ZrEncryption* encryption) : store_(store), encryption_(encryption) {}
  int Append(ZrReplicationBaseOperation* operation) override {
    // db_ is empty until the two-name Open succeeds and again after CloseAndDelete, so it serves
    // as the mark of an open queue.
    if (db_.empty()) return -7201;
    // The clone is made before the lock is taken and checked before anything is stored, so a
    // failed clone leaves the log and the last position unchanged.
    ZrShellOperation* copy = operation->Clone(0);
    if (copy == nullptr) return -2998;
    std::lock_guard<std::mutex> guard(store_.mutex);
    store_.logs[db_].emplace_back(copy);
    tid_ = operation->tid;
    sid_ = operation->sid;
    return 0;
  }
  ZrOperationQueueIterator* CreateIterator(int& result, ZrEncryption* encryption) override {
    result = 0;
    std::lock_guard<std::mutex> guard(store_.mutex);
    store_.readWith.push_back(encryption);
    return new MemoryIterator(store_, db_);
  }
  int DeleteLog(ZrBase*, const ZrString&) override { return -2999; }
  // Erases the log for all its readers: an iterator still open on that name finds an empty log at
  // its next pull, and gets -2005 if no fault is set.
  int CloseAndDelete() override {
    std::lock_guard<std::mutex> guard(store_.mutex);
    store_.logs.erase(db_);
    db_.clear();
    return 0;
  }
  void Release() override { delete this; }
  int Open(ZrBase*, const ZrString&, int) override { return -2999; }
  int IsAvailable(ZrBase*, const ZrString&) override { return -2999; }
  // Only the name "versioning" is accepted. With existingOnly set, a missing log fails before the
  // encryption is noted or db_ changes, so a refused open leaves no trace in the store.
  int Open(const ZrString& logical, const ZrString& name, int existingOnly) override {
    if (S(name) != "versioning") return -2999;
    std::lock_guard<std::mutex> guard(store_.mutex);
    if (existingOnly != 0 && store_.logs.count(S(logical)) == 0) return ZR_OPQUEUE_LOG_FAILED;
    store_.openedWith.push_back(encryption_);
    db_ = S(logical);
    // Enters an empty log if there is none, so Has and IsAvailable see the log before the first
    // append.
    store_.logs[db_];
    return 0;
  }
  int IsAvailable(const ZrString& logical, const ZrString& name) override {
    std::lock_guard<std::mutex> guard(store_.mutex);
    return S(name) == "versioning" && store_.logs.count(S(logical)) != 0 ? 1 : 0;
  }
  // Counts a flat 100 per operation, so three operations give 300, whatever their real length.
  int GetSize(uint32_t& size) override {
    std::lock_guard<std::mutex> guard(store_.mutex);
    size = static_cast<uint32_t>(store_.logs[db_].size() * 100);
    return 0;
  }
  int Restore(ZrRestoreInlet*) override { return -2999; }
  int GetInfo(ZrString& name, uint32_t& size, int& reserved) override {
    name = ZrString((db_ + "/versioning").c_str());
    reserved = 0;
    // The lock is taken inside GetSize; holding it here as well would deadlock, since std::mutex
    // is not recursive.
    return GetSize(size);
  }
  // Reports the last append made through this queue object, not the last entry of the log: a queue
  // that has just opened a filled log answers 0 and 0.
  int GetLastTidSid(uint32_t& tid, uint32_t& sid) override {
    tid = tid_;
    sid = sid_;
    return 0;
  }

 private:
  LogStore& store_;
  // Only noted in openedWith when the log opens; this queue neither applies nor releases it.
  ZrEncryption* encryption_;
  std::string db_;
  uint32_t tid_ = 0, sid_ = 0;
};

// A cipher that leaves the bytes as they are; it knows the description it
// was made for.
class TestEncryption : public ZrEncryption {
 public:
  explicit TestEncryption(std::string description) : description(std::move(description)) {}
  // A null buffer means the cipher itself, which is deleted, so the pointer must not be used
  // afterwards. A non-null buffer is left alone, since Encrypt and Decrypt hand out none.
  int Release(ZrEncryptionBufferInterface* buffer) override {
    if (buffer == nullptr) delete this;
    return 0;
  }
  int SetKey(ZrEncryptionKeyInterface*) override { return 0; }
  int Encrypt(ZrEncryptionBufferInterface*, ZrEncryptionBuffer*& output, uint32_t) override {
    output = nullptr;
    return 0;
  }
  int Decrypt(ZrEncryptionBufferInterface*, ZrEncryptionBuffer*& output, uint32_t) override {
    output = nullptr;
    return 0;
  }
  std::string description;
};

// "module/type/key" of an encryption description.
inline std::string DescriptionText(const ZrEncryptionDesc& description) {
  // The key is copied by its length and not as a C string, so zero bytes inside it are kept. An
  // empty module with type XOR and key ab gives "/XOR/ab".
  return S(description.GetModule()) + "/" + S(description.GetType()) + "/" +
         std::string(static_cast<const char*>(description.GetKey().GetBuffer()), description.GetKey().GetLength());
}

// ---- An inlet that records what it applies; a tid can be made to fail.
class RecordingInlet : public ZrInlet {
 public:
  RecordingInlet() : ZrInlet(nullptr, 0) {}
  int Init(ZrReplicatorSwitch*, ZrReplicatorDesc*, uint32_t tid, uint32_t, const ZrDateTime&, const ZrDateTime&,
           uint32_t, uint32_t) override {
    // A refused init returns before Note, so it appears neither in applied nor in onApply.
    if (refuseInit != 0) return refuseInit;
    return Note("init", tid);
  }
  int Started(uint32_t tid, uint32_t) override {
    doubtful_ = false;
    return Note("started", tid);
  }
  int StartCommitting(uint32_t tid, uint32_t sid) override {
    doubtful_ = true;
    doubtTid_ = tid;
    // The commit position is one past the sid given here. After StartCommitting(10, 4) the doubt
    // stands at 10/5, so SettleInDoubt(10, 5) commits, while SettleInDoubt(10, 4) records "dropped
    // 10".
    doubtSid_ = sid + 1;
    return Note("committing", tid);
  }
  int Committed(uint32_t tid, uint32_t sid) override {
    // The doubt ends before Note can fail, so a commit made to fail through failTid is no longer
    // in doubt, but its position does not reach lastTid_ and lastSid_.
    doubtful_ = false;
    const int result = Note("committed", tid);
    if (result >= 0) {
      lastTid_ = tid;
      lastSid_ = sid;
    }
    return result;
  }
  int Aborted(uint32_t tid, uint32_t) override {
    doubtful_ = false;
    return Note("aborted", tid);
  }
  // A transaction whose commit began and never ended is in doubt; settled,
  // it commits at its commit position and is dropped at any other.
  int InDoubt(uint32_t& tid, uint32_t& sid) const override {
    tid = doubtTid_;
    sid = doubtSid_;
    return doubtful_ ? 1 : 0;
  }
  // An init it refuses is refused whatever it would settle.
  int CheckInDoubtInit(uint32_t, uint32_t, const ZrDateTime&, const ZrDateTime&, uint32_t) const override {
    return doubtful_ ? refuseInit : 0;
  }
  int SettleInDoubt(uint32_t tid, uint32_t sid) override {
    // With nothing in doubt this succeeds without a record, so settling twice is harmless.
    if (!doubtful_) return 0;
    if (tid == doubtTid_ && sid == doubtSid_) return Committed(tid, sid);
    doubtful_ = false;
    return Note("dropped", doubtTid_);
  }
  // Returns the error unchanged, so no failure is turned into success here.
  int _handleErr(uint32_t, uint32_t, int error, uint32_t, int& result, int) override { return result = error; }
  int GetModifyStamp(uint32_t& tid, uint32_t& sid, ZrDateTime& time) override {
    tid = lastTid_;
    sid = lastSid_;
    time = ZrDateTime::Null();
    return 0;
  }
  int SetModifyStampForce(const ZrDateTime&) override {
    ++forced;
    return 0;
  }
  // Hands the operations held back to the queue in order and drops them;
  // a non-zero `moveAnswer` is answered instead.
  int MoveOperations2Log(ZrOperationQueue* queue) override {
    // Returns before held is touched, so the operations are still there for a later call.
    if (moveAnswer != 0) return moveAnswer;
    int result = 0;
    for (auto& operation : held) {
      result = queue->Execute(operation.get());
      // A negative answer stops the hand-over, yet the clear below also drops the operations that
      // were not handed over.
      if (result < 0) break;
    }
    held.clear();
    return result;
  }

  std::vector<std::string> Applied() {
    std::lock_guard<std::mutex> guard(mutex);
    return applied;
  }
  // Called with each applied operation (the tests' observation point).
  std::function<void(const std::string&)> onApply;

  std::mutex mutex;
  std::vector<std::string> applied;
  // Zero means no fault. Otherwise each noted step of that tid fails, from init to dropped, not
  // just one of them.
  uint32_t failTid = 0;
  int failCode = -2654;
  int refuseInit = 0;  // the answer of every init when not 0
  int forced = 0;
  // The operations of a transaction not yet committed, as the database's
  // inlet holds them back until its commit.
  std::vector<std::unique_ptr<ZrReplicationBaseOperation>> held;
  int moveAnswer = 0;

 private:
  bool doubtful_ = false;
  uint32_t doubtTid_ = 0, doubtSid_ = 0;

  // The steps run in a fixed order: onApply first and outside the lock, so that it may call
  // Applied, then the fault, then the record. The callback therefore sees a step that is not yet
  // in applied, and also sees steps that go on to fail and are never recorded.
  int Note(const char* what, uint32_t tid) {
    const std::string text = std::string(what) + " " + std::to_string(tid);
    if (onApply) onApply(text);
    if (failTid != 0 && tid == failTid) return failCode;
    std::lock_guard<std::mutex> guard(mutex);
    applied.push_back(text);
    return 0;
  }
};

// ---- A versioning module in the test process.
struct TestVersioning : public ZrOnlineVersioningInterface {
  struct Database : public ZrVersionDatabaseInterface {
    explicit Database(TestVersioning& owner) : owner(owner) {}
    int VersionDatabase(ZrBase*, ZrTransaction*) override {
      owner.Note("VersionDatabase");
      // Runs after the call is recorded and with no lock held, so the callback can block to hold
      // the versioning at this step, or call Calls.
      if (owner.onVersionDatabase) owner.onVersionDatabase();
      return owner.versionDatabaseResult;
    }
    TestVersioning& owner;
  };
  struct Transaction : public ZrVersionTransactionInterface {
    explicit Transaction(TestVersioning& owner) : owner(owner) {}
    int VersionTransaction(ZrTransactionChangeSet*, ZrTransaction*) override {
      owner.Note("VersionTransaction");
      return owner.versionTransactionResult;
    }
    TestVersioning& owner;
  };

  int Init(ZrParameterSet& parameters, const ZrString&) override {
    Note("Init");
    // Note has given up the mutex by now; parameterName is read without it and has to be set
    // before the module is initialised.
    return parameters.Append(ZrString(parameterName.c_str()), ZrString("1"), 0);
  }
  ZrVersionDatabaseInterface* GetVersionDatabase(int& result) override {
    result = 0;
    return new Database(*this);
  }
  int ReleaseVersionDatabase(ZrVersionDatabaseInterface* versioner) override {
    delete versioner;
    return 0;
  }
  ZrVersionTransactionInterface* GetVersionTransaction(int& result) override {
    result = 0;
    // A null versioner comes with result 0, so the caller is told of success and has to check the
    // pointer as well.
    return noTransactionVersioner ? nullptr : new Transaction(*this);
  }
  int ReleaseVersionTransaction(ZrVersionTransactionInterface* versioner) override {
    delete versioner;
    return 0;
  }
  int Terminate() override {
    Note("Terminate");
    return 0;
  }
  void Note(const std::string& call) {
    std::lock_guard<std::mutex> guard(mutex);
    calls.push_back(call);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> guard(mutex);
    return calls;
  }

  std::mutex mutex;
  std::vector<std::string> calls;
  std::string parameterName = "noImplicitLoading";
  int versionDatabaseResult = 0;
  int versionTransactionResult = 0;
  bool noTransactionVersioner = false;
  std::function<void()> onVersionDatabase;
};

// ---- The versioning client of the communication layer.
class TestClient : public ZrOVClient {
 public:
  TestClient() : event_(Condition::MakeCondition("versioning event")) {}
  ~TestClient() override { delete event_; }
  int GetStackSize() override { return 0; }
  void ReportProgress(uint32_t, uint32_t, uint32_t, uint32_t) override { ++reports; }
  ZrResourceWatcher* GetWatcher() override { return &watcher_; }
  Condition* GetEvent() override { return event_; }
  void SetReplica(ZrReplicaInterface* replica) override { linked = replica; }
  void SetDatabase(ZrBase*) override {}

  // Atomic, so that a test can read these two while a versioning thread reports progress or
  // changes the link.
  std::atomic<int> reports{0};
  std::atomic<ZrReplicaInterface*> linked{nullptr};

 private:
  ZrResourceWatcher watcher_;
  Condition* event_;
};

// ---- The server's shell for one client (primary or administrator); the
// state is shared with the shells made for versioning threads.
struct ServerState {
  std::mutex mutex;
  std::condition_variable changed;
  // By database, taken in order by the opens of a replica (mode 516); 0
  // after them and for the opens that learn the dictionary name.
  std::map<std::string, std::vector<int>> openAnswers;
  int opens = 0, closes = 0;
  // Per open: "module/type/key" of the encryption description, "" without.
  std::vector<std::string> openedWith;
  int databaseInformation = -2998;
  ZrDateTime created, modified;
  unsigned long tid = 0, sid = 0;
  // The replica dictionary's version information the database answers.
  ZrDictVersInfo dictionary;
  int versioningClient = 0;  // the answer of BeginOnlineVersioning
  TestClient client;
  int endedVersionings = 0;
  std::vector<unsigned long> registered;
  ZrReplicaManager* manager = nullptr;

  // Until that many versionings ended and no versioning thread runs.
  void WaitForEndedVersionings(int count) {
    {
      // The lock is confined to this block: a versioning thread that is still finishing may need
      // the mutex, for instance in CloseReplicaDB, and waiting for the watcher while holding it
      // could deadlock. The count is the total since the state was made, so a second versioning is
      // awaited with 2.
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return endedVersionings >= count; });
    }
    if (client.GetWatcher() != nullptr) client.GetWatcher()->WaitForZero(ZR_WAIT_FOREVER);
  }
};

// Answers one client from the shared state. The public fields below belong to this shell alone, so
// a shell made by CreateServerAdminShellWith starts with no link, options or callbacks.
class TestShell : public ZrServerAdminShell {
 public:
  TestShell(ServerState& state, std::string client) : state_(state), client_(std::move(client)) {}
  unsigned long GetVersion() override { return 0; }
  int GetVerboseMode() override { return 0; }
  int GetClientName(ZrString& name) override {
    name = ZrString(client_.c_str());
    return 0;
  }
  int CheckAdministration() override { return right; }
  int GetReplica(ZrReplica*& replica) override {
    replica = linked;
    return 0;
  }
  int GetReplicaManager(ZrReplicaManager*& manager) override {
    ++managerAsked;
    manager = state_.manager;
    return 0;
  }
  int RegisterOperation(unsigned long code, ZrShellOperationCallback callback) override {
    std::lock_guard<std::mutex> guard(state_.mutex);
    state_.registered.push_back(code);
    callbacks[code] = callback;
    return 0;
  }
  int OpenReplicaDB(const ZrString& name, ZrEncryptionDesc* encryption, ZrClientDBEntry*& entry, unsigned short,
                    unsigned short mode, ZrString& dictionary) override {
    std::lock_guard<std::mutex> guard(state_.mutex);
    ++state_.opens;
    state_.openedWith.push_back(encryption != nullptr ? DescriptionText(*encryption) : std::string());
    int answer = 0;
    auto& answers = state_.openAnswers[S(name)];
    // With answers -2074 and 0 for a name, the first open in mode 516 gives -2074, the second 0,
    // and later ones 0 from the empty list. Opens in other modes are counted and noted but use up
    // no answer.
    if (mode == 516 && !answers.empty()) {
      answer = answers.front();
      answers.erase(answers.begin());
    }
    // The entry is just a non-null token, the address of the state, and must not be dereferenced
    // as an entry. A negative answer gives null, except -2074, which comes with an entry.
    entry = answer < 0 && answer != -2074 ? nullptr : reinterpret_cast<ZrClientDBEntry*>(&state_);
    dictionary = ZrString("replicadict");
    return answer;
  }
  int CloseReplicaDB(ZrClientDBEntry*& entry) override {
    std::lock_guard<std::mutex> guard(state_.mutex);
    ++state_.closes;
    entry = nullptr;
    return 0;
  }
  int RegisterReplicaTxn(ZrTransaction*& transaction, ZrClientDBEntry*, unsigned long) override {
    transaction = nullptr;
    return 0;
  }
  int ReleaseReplicaTxn(ZrTransaction*& transaction) override {
    transaction = nullptr;
    return 0;
  }
  int GetDatabaseInformation(const ZrString&, const ZrEncryptionDesc*, ZrString&, ZrDateTime& created,
                             unsigned long& tid, unsigned long& sid, ZrDateTime& modified, ZrDictVersInfo* version,
                             ZrString&, unsigned long&) override {
    // The outputs are filled even when the answer is a failure, as with the default of -2998. The
    // version is optional, so null is skipped.
    if (version != nullptr) *version = state_.dictionary;
    created = state_.created;
    modified = state_.modified;
    tid = state_.tid;
    sid = state_.sid;
    return state_.databaseInformation;
  }
  // The replica server holds no dictionary here: the names asked for.
  int GetDictionary(const ZrString& name, ZrClassDict*& dictionary) override {
    dictionary = nullptr;
    dictionariesAsked.push_back(S(name));
    return -2998;
  }
  int Synchronize(unsigned long, ZrBeginEnd, const char*) override { return 0; }
  int BeginOnlineVersioning(ZrReplicaInterface* replica, ZrOVClient*& client) override {
    // Zero and positive answers give the one client in the state and link the replica to it; a
    // negative answer gives null and leaves the former link.
    client = state_.versioningClient < 0 ? nullptr : &state_.client;
    if (client != nullptr) state_.client.SetReplica(replica);
    return state_.versioningClient;
  }
  int EndOnlineVersioning(const ZrString&) override {
    std::lock_guard<std::mutex> guard(state_.mutex);
    ++state_.endedVersionings;
    // Signalled under the mutex after the count is raised, so WaitForEndedVersionings cannot miss
    // the change between its test and its sleep.
    state_.changed.notify_all();
    return 0;
  }
  ZrServerAdminShell* CreateServerAdminShellWith(ZrOVClient*) override {
    // The caller owns the new shell. It shares the state, so its opens and ended versionings count
    // together with those of the first shell.
    return new TestShell(state_, "versioning");
  }
  int SetReplica(ZrReplica* replica) override {
    linked = replica;
    return 0;
  }
  int SetConnectionOption(unsigned long option, unsigned long value) override {
    options[option] = value;
    return 0;
  }

  ZrReplica* linked = nullptr;
  int right = 0;
  int managerAsked = 0;
  std::map<unsigned long, unsigned long> options;
  std::map<unsigned long, ZrShellOperationCallback> callbacks;
  std::vector<std::string> dictionariesAsked;

 private:
  ServerState& state_;
  std::string client_;
};

// ---- The door of the tests.
struct EventNote {
  std::string caller;
  int code;
  uint32_t replicaId;
  std::string primary;
  std::string database;
};

// Installs itself on construction and puts the former port back on destruction, so nested ports
// must be destroyed in reverse order. The mutex covers the recorded lists; the switches and
// callbacks are read without regard to who sets them, so set them beforehand.
class TestPort : public ZrReplicaPort {
 public:
  TestPort() { previous_ = SetReplicaPort(this); }
  ~TestPort() override { SetReplicaPort(previous_); }
  int CreateQueue(ZrPersistentOperationQueue*& queue, ZrEncryption* encryption) override {
    if (realQueues) return ZrReplicaPort::CreateQueue(queue, encryption);
    queue = new MemoryQueue(logs, encryption);
    return 0;
  }
  int CreateEncryption(const ZrEncryptionDesc& description, ZrEncryption*& encryption) override {
    auto* made = new TestEncryption(DescriptionText(description));
    std::lock_guard<std::mutex> guard(mutex);
    encryptions.push_back(made);
    encryption = made;
    return 0;
  }
  int GetInlet(ZrBase*, ZrInlet*& out) override {
    out = noInlet ? nullptr : &inlet;
    return noInlet ? ZR_RM_NO_INLET : 0;
  }
  int WriteEvent(ZrBase*, const ZrEvent& event) override {
    // Events of another type are answered with 0 and not recorded, so Events lists replication
    // events only.
    const auto* replication = dynamic_cast<const ZrReplicationEvent*>(&event);
    if (replication == nullptr) return 0;
    const auto& entity = replication->GetEntity();
    std::lock_guard<std::mutex> guard(mutex);
    events.push_back({S(entity.caller), entity.error, entity.replicaId, S(entity.replicaServer),
                      S(entity.replicaDatabase)});
    return 0;
  }
  ZrOnlineVersioningInterface* LoadVersioning(const ZrString& name, int& result, ZrLoadableModule*& module) override {
    std::lock_guard<std::mutex> guard(mutex);
    // The name is recorded before the outcome is known, so loaded also lists modules that then
    // fail with -5002.
    loaded.push_back(S(name));
    if (realModules) return ZrReplicaPort::LoadVersioning(name, result, module);
    result = 0;
    if (versioning == nullptr) {
      result = -5002;
      return nullptr;
    }
    // A fresh wrapper for each load: the receiver may delete it, while versioning keeps its calls
    // and settings across loads.
    return new Forwarding(*versioning);
  }
  void UnloadVersioning(ZrLoadableModule*& module) override {
    if (realModules) ZrReplicaPort::UnloadVersioning(module);
    module = nullptr;
  }
  int UpdateDatabase(const ZrString& name, ZrEncryptionDesc*, int, unsigned short) override {
    std::lock_guard<std::mutex> guard(mutex);
    updated.push_back(S(name));
    // Called with the port's mutex held, so the callback must not call Events or anything else
    // that locks it, such as CreateEncryption or WriteEvent.
    if (onUpdate) onUpdate();
    return updateResult;
  }
  ZrTransaction* SetCurrentTransaction(ZrTransaction*) override { return nullptr; }

  std::vector<EventNote> Events() {
    std::lock_guard<std::mutex> guard(mutex);
    return events;
  }

  LogStore logs;
  RecordingInlet inlet;
  bool noInlet = false;
  std::mutex mutex;
  std::vector<EventNote> events;
  std::vector<std::string> loaded;
  std::vector<std::string> updated;
  // The ciphers made, in order (the replicas own them).
  std::vector<TestEncryption*> encryptions;
  int updateResult = 0;
  std::function<void()> onUpdate;
  TestVersioning* versioning = nullptr;
  bool realModules = false;  // versioning modules through the kernel's loader
  bool realQueues = false;   // versioning logs of the replication module

 private:
  // The module's interface as the validator owns it: deleting it leaves
  // the test's object alive.
  struct Forwarding : public ZrOnlineVersioningInterface {
    // Keeps a reference only, so the target must outlive the wrapper. The versioners it returns
    // are made by the target and refer to that, not to the wrapper.
    explicit Forwarding(TestVersioning& target) : target(target) {}
    int Init(ZrParameterSet& parameters, const ZrString& name) override { return target.Init(parameters, name); }
    ZrVersionDatabaseInterface* GetVersionDatabase(int& result) override { return target.GetVersionDatabase(result); }
    int ReleaseVersionDatabase(ZrVersionDatabaseInterface* v) override { return target.ReleaseVersionDatabase(v); }
    ZrVersionTransactionInterface* GetVersionTransaction(int& result) override {
      return target.GetVersionTransaction(result);
    }
    int ReleaseVersionTransaction(ZrVersionTransactionInterface* v) override {
      return target.ReleaseVersionTransaction(v);
    }
    int Terminate() override { return target.Terminate(); }
    TestVersioning& target;
  };
  ZrReplicaPort* previous_;
};

// ---- Operations of a primary.
inline std::unique_ptr<ZrReplicationInitOperation> InitOf(const char* database, uint32_t tid = 10,
                                                          uint32_t agent = 7) {
  auto init = std::make_unique<ZrReplicationInitOperation>();
  init->tid = tid;
  init->sid = 1;
  init->databaseName = ZrString(database);
  init->agentId = agent;
  init->qos = 0x1;
  return init;
}

#endif
