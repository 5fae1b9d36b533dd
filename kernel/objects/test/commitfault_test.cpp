// The local commit with its file calls failed in turn: a database of a
// class with a member index holds six items; a transaction stores new
// items, changes some and deletes one, and commits (also through a nested
// level, or followed by a second transaction), or aborts (also with refresh
// on abort). The nth call of a kind fails, for n = 1, 2, ... until the
// transaction makes fewer calls of the kind. Then the power fails (what
// was not synchronised is undone) or the base is closed, and the database
// is opened again in a fresh process: a transaction that answered an error
// left the items as they were, one that answered success left all its
// work, the items walked by identifier and by the member index are the
// same, and the database check finds no damage. With recovery on and off,
// with a recovery file that grows, with commits collected in groups, and
// on a database whose records are enciphered (it opens with its key only).
// The enciphered database is also re-encoded under a new key with its
// file calls failed in turn. A replicated commit is on disk when its agent
// hears of it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "bksport.h"
#include "itemclass.h"
#include "ownprocess.h"
#include "repltest.h"
#include "sanitizers.h"
#include "tempdir.h"
#include "zradmin.h"
#include "zradminl.h"
#include "zrassoc.h"
#include "zrclassdict.h"
#include "zrinit.h"
#include "zrmgr.h"
#include "zrobjreg.h"
#include "zrondemand.h"
#include "zrparset.h"
#include "zrreplint.h"
#include "zrrepswitch.h"
#include "zrroot.h"
#include "zrtransaction.h"

namespace {

const ZrString kSchema("items");
const char kKey[] = "items key";
const char kNewKey[] = "the items' new key";

std::string N(long value) { return std::to_string(value); }

// The dictionary and the database of one sweep, with a copy of their files
// as they were before the transaction.
struct Files {
  std::string root, dictName, dbName;  // the dictionary's files in root/dict
  std::string created, modified;
  bool encrypted = false;  // the database's records are enciphered under `key`
  const char* key = kKey;

  // Connects `db` and gives it the database's key.
  int Connect(ZrBase& db) const {
    int r = db.Connect(ZrString("LOCAL"));
    if (r == 0 && encrypted) r = db.AddEncryptionDesc(ZrString(""), ZrString("BF"), key, std::strlen(key), nullptr);
    return r;
  }
  int Open(ZrClassDict& dict, ZrBase& db) const {
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Open(ZrString(dictName.c_str()), 4, nullptr, 1);
    if (r == 0) r = Connect(db);
    if (r == 0) r = db.Open(ZrString(dbName.c_str()), 2, &dict, 1);
    return r;
  }
  void Keep() const {
    namespace fs = std::filesystem;
    fs::create_directory(root + "/kept");
    fs::copy(root + "/dict", root + "/kept/dict", fs::copy_options::recursive);
    fs::copy(dbName, root + "/kept/db", fs::copy_options::recursive);
  }
  void PutBack() const {
    namespace fs = std::filesystem;
    fs::remove_all(root + "/dict");
    fs::remove_all(dbName);
    fs::copy(root + "/kept/dict", root + "/dict", fs::copy_options::recursive);
    fs::copy(root + "/kept/db", dbName, fs::copy_options::recursive);
  }
};

ZrTransaction* TransactionOf(ZrBase& db) {
  ZrTransactionResource* resource = db.CurrentTransactionResource();
  return resource != nullptr ? resource->GetTransaction() : nullptr;
}

// The values of the items, walked by identifier, then " | " and the
// values walked by the member index; "<...>" names a walk that failed.
std::string Contents(ZrBase& db) {
  std::vector<int32_t> byId, byIndex;
  ItemExtent extent(&db);
  ZrObject* object = nullptr;
  int r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  for (; r == 0; r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    byId.push_back(static_cast<Item*>(object)->value);
    extent.Unget(object, nullptr, nullptr);
  }
  std::string text;
  if (r != -2005 && r != -2026) text += "<walk " + N(r) + ">";
  const int sorted = extent.SortBy(ZrString("value"), static_cast<ZrSortOp>(0));
  if (sorted != 0) return text + "<sort " + N(sorted) + ">";
  r = extent.baseGet(&object, 0, ZrSTART, nullptr, nullptr);
  for (; r == 0; r = extent.baseGet(&object, 1, ZrCURRENT, nullptr, nullptr)) {
    byIndex.push_back(static_cast<Item*>(object)->value);
    extent.Unget(object, nullptr, nullptr);
  }
  if (r != -2005 && r != -2026) text += "<index walk " + N(r) + ">";
  std::sort(byId.begin(), byId.end());
  for (int32_t v : byId) text += N(v) + " ";
  text += "|";
  for (int32_t v : byIndex) text += " " + N(v);
  return text;
}

// Changes 2 into 20 and 3 into 30 with refresh on abort and aborts, then
// stores both objects again in a new transaction: the abort read them back
// from the database (an abort that could not left them changed).
int RefreshRoad(ZrTransaction* transaction, ZrBase& db, const std::vector<ZrRef>& refs) {
  int r = transaction->SetRefreshOnAbort(1);
  if (r < 0) return r;
  ZrOnDemand two(refs[1], &db), three(refs[2], &db);
  ZrObject* held[2] = {nullptr, nullptr};
  r = transaction->Begin();
  if (r >= 0) r = two.Get(held[0], nullptr, nullptr, 0);
  if (r >= 0) r = three.Get(held[1], nullptr, nullptr, 0);
  for (int i = 0; r >= 0 && i < 2; ++i) {
    static_cast<Item*>(held[i])->value = 20 + 10 * i;
    r = held[i]->Store(FLAT, nullptr, nullptr);
  }
  const int aborted = transaction->GetLevel() > 0 ? transaction->Abort() : 0;
  if (r >= 0) r = aborted;
  if (r >= 0) r = transaction->Begin();
  for (int i = 0; r >= 0 && i < 2; ++i) r = held[i]->Store(FLAT, nullptr, nullptr);
  if (r >= 0) r = transaction->Commit();
  else if (transaction->GetLevel() > 0) transaction->Abort();
  if (held[0] != nullptr) two.Unget(held[0], nullptr, nullptr);
  if (held[1] != nullptr) three.Unget(held[1], nullptr, nullptr);
  return r;
}

// What a transaction does (RunRoad); kTwice commits and then runs the
// next transaction (FollowUp) under the same faults, kRefresh is
// RefreshRoad.
enum class Road { kCommit, kNested, kAbort, kTwice, kRefresh };

// Runs the transaction over the six stored items (references in `refs`):
// stores 101, changes 2 into 20 and 3 into 30, deletes 4, stores 102 to
// 100 + `added` (a nested road begins its second level after the first
// store), then commits or aborts. A step that fails aborts the open
// levels; the answer is the first failure, else the last commit's or the
// abort's.
int RunRoad(Road road, int added, ZrBase& db, const std::vector<ZrRef>& refs) {
  ZrTransaction* transaction = TransactionOf(db);
  if (transaction == nullptr) return -1;
  if (road == Road::kRefresh) return RefreshRoad(transaction, db, refs);
  int failure = 0;
  auto step = [&](int r) {
    if (r < 0 && failure == 0) failure = r;
    return failure == 0;
  };
  auto store = [&](int32_t value) {
    auto* item = new Item(value);
    const int assigned = item->Assign(&db, nullptr);
    if (step(assigned)) step(item->Store(FLAT, nullptr, nullptr));
    item->Forget(nullptr, nullptr);
  };
  auto change = [&](const ZrRef& ref, int32_t value, bool remove) {
    ZrOnDemand od(ref, &db);
    ZrObject* object = nullptr;
    if (!step(od.Get(object, nullptr, nullptr, 0))) return;
    if (object == nullptr) {
      step(-1);
      return;
    }
    static_cast<Item*>(object)->value = value;
    step(remove ? object->Delete(FLAT, nullptr, nullptr) : object->Store(FLAT, nullptr, nullptr));
    od.Unget(object, nullptr, nullptr);
  };
  int levels = 0;
  if (step(transaction->Begin())) ++levels;
  if (failure == 0) store(101);
  if (failure == 0 && road == Road::kNested && step(transaction->Begin())) ++levels;
  if (failure == 0) change(refs[1], 20, false);
  if (failure == 0) change(refs[2], 30, false);
  if (failure == 0) change(refs[3], 4, true);
  for (int i = 2; failure == 0 && i <= added; ++i) store(100 + i);
  int answer = 0;
  if (failure == 0 && road == Road::kAbort) {
    answer = transaction->Abort();
    levels = 0;
  }
  while (failure == 0 && levels > 0) {
    answer = transaction->Commit();
    --levels;
    step(answer);
  }
  while (levels-- > 0) transaction->Abort();
  return failure != 0 ? failure : answer;
}

// Runs `body` in a forked child and hands back its text ("<killed N>" or
// "<exit N>" for a child that did not end with 0).
template <typename Body>
std::string InChildProcess(Body body) {
  int channel[2];
  if (pipe(channel) != 0) return "<no pipe>";
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return "<no fork>";
  if (child == 0) {
    close(channel[0]);
    alarm(60);  // a hang ends as a kill
    const std::string text = body();
    const ssize_t written = write(channel[1], text.data(), text.size());
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  close(channel[1]);
  std::string text;
  char piece[256];
  ssize_t got;
  while ((got = read(channel[0], piece, sizeof piece)) > 0) text.append(piece, static_cast<size_t>(got));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) text += "<killed " + N(WTERMSIG(status)) + ">";
  else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "<exit " + N(WEXITSTATUS(status)) + ">";
  return text;
}

// The contents of the six items, after the transaction when `applied`
// (it stored `added` new items), and after the next transaction when
// `followed` (1 became 10 and 200 came).
std::string Model(bool applied, int added, bool followed) {
  std::vector<int32_t> values = {1, 2, 3, 4, 5, 6};
  if (applied) {
    values = {1, 5, 6, 20, 30};
    for (int i = 1; i <= added; ++i) values.push_back(100 + i);
  }
  if (followed) {
    values[0] = 10;
    values.push_back(200);
  }
  std::sort(values.begin(), values.end());
  std::string text;
  for (int32_t v : values) text += N(v) + " ";
  text += "|";
  for (int32_t v : values) text += " " + N(v);
  return text;
}

// The transaction after a failed one, in the same process: changes the
// first item (1) into 10 and stores 200.
int FollowUp(ZrBase& db, const std::vector<ZrRef>& refs) {
  ZrTransaction* transaction = TransactionOf(db);
  int r = transaction != nullptr ? transaction->Begin() : -1;
  if (r < 0) return r;
  ZrOnDemand od(refs[0], &db);
  ZrObject* object = nullptr;
  r = od.Get(object, nullptr, nullptr, 0);
  if (r == 0 && object != nullptr) {
    static_cast<Item*>(object)->value = 10;
    r = object->Store(FLAT, nullptr, nullptr);
    od.Unget(object, nullptr, nullptr);
  }
  auto* item = new Item(200);
  if (r >= 0) r = item->Assign(&db, nullptr);
  if (r >= 0) r = item->Store(FLAT, nullptr, nullptr);
  item->Forget(nullptr, nullptr);
  if (r < 0) {
    transaction->Abort();
    return r;
  }
  return transaction->Commit();
}

// How one sweep runs the transaction and ends the process.
struct Variant {
  bool recovery;      // the database has recovery on
  bool powerLoss;     // the power fails after the transaction (else the base is closed)
  bool throughClose;  // the faults stay armed through the base's close
  bool followed;      // the faults cleared, another transaction follows
  int added;          // new items the transaction stores
  std::vector<Road> roads;
  bool batch = false;  // the transaction writes its objects in one batch at the commit
  bool encrypted = false;  // the database's records are enciphered
};

// Each kind fails with EIO; a short write moves 100 bytes, a power loss
// fails the call and every later one (both in power-loss sweeps only).
struct Kind {
  bksport::Call call;
  const char* name;
  bksport::Fault fault;
  long value;
  const char* file = nullptr;  // only the calls on the file of this name count
};
const bksport::Fault kFail = bksport::Fault::kFail;
const Kind kKinds[] = {{bksport::Call::kOpen, "open", kFail, EIO},
                      {bksport::Call::kClose, "close", kFail, EIO},
                      {bksport::Call::kRead, "read", kFail, EIO},
                      {bksport::Call::kWrite, "write", kFail, EIO},
                      {bksport::Call::kWrite, "short", bksport::Fault::kShort, 100},
                      {bksport::Call::kSeek, "seek", kFail, EIO},
                      {bksport::Call::kSync, "sync", kFail, EIO},
                      {bksport::Call::kSize, "size", kFail, EIO},
                      {bksport::Call::kReserve, "reserve", kFail, EIO},
                      {bksport::Call::kLock, "lock", kFail, EIO},
                      {bksport::Call::kName, "name", kFail, EIO},
                      {bksport::Call::kDirectory, "dir", kFail, EIO},
                      {bksport::Call::kQuery, "query", kFail, EIO},
                      {bksport::Call::kAny, "power", bksport::Fault::kPowerLoss, 0}};

// What the reopened database holds (Contents, or "unopened N"), with what
// its check found; " opens without its key" for an enciphered database
// that opened all the same.
std::string Found(const Files& files) {
  ZrClassDict dict;
  ZrBase db;
  const int opened = files.Open(dict, db);
  std::string text = opened == 0 ? Contents(db) : "unopened " + N(opened);
  if (opened == 0) db.Close();
  dict.Close();
  ZrBase checked;
  ZrParameterSet deep(4);
  deep.Set(ZrString("recordLevel"), ZrString("leaks"));
  deep.Set(ZrString("objectLevel"), ZrString("checkSums"));
  int check = files.Connect(checked);
  if (check == 0) check = checked.DatabaseCheck(ZrString(files.dbName.c_str()), 0, &deep);
  if (check != 0) text += " check " + N(check);
  if (files.encrypted && opened == 0) {
    // Without its key the database does not open.
    ZrClassDict keyless;
    ZrBase plain;
    Files withoutKey = files;
    withoutKey.encrypted = false;
    if (withoutKey.Open(keyless, plain) == 0) text += " opens without its key";
    if (plain.GetState() == ZrBaseOpened) plain.Close();
    keyless.Close();
  }
  return text;
}

// The database of a sweep: its files, the references of its six items and
// the tie of the items' class to the schema, which holds while it lives.
struct Items {
  Files files;
  std::vector<ZrRef> refs;
  std::unique_ptr<ZrAssoc> assoc;
};

// Makes the dictionary and the database with the six items in `root` and
// keeps a copy of their files. A text naming the step that failed, else
// empty.
std::string MakeItems(const std::string& root, const Variant& variant, Items& items) {
  Files& files = items.files;
  std::vector<ZrRef>& refs = items.refs;
  files.root = root;
  files.dictName = root + "/dict/items";
  files.dbName = root + "/db";
  files.encrypted = variant.encrypted;
  std::filesystem::create_directory(root + "/dict");
  {
    ZrClassDict dict;
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Create(ZrString(files.dictName.c_str()), 4, 0, nullptr);
    if (r == 0) r = dict.BeginModify();
    if (r == 0) r = DeclareItem(dict, "byValue");
    if (r == 0) r = dict.Link();
    if (r == 0) r = dict.EndModify();
    ZrDictVersInfo stamps;
    if (r == 0) r = dict.GetAdmin()->GetDictVersInfo(stamps);
    if (r != 0) return "dictionary " + N(r);
    files.created = StampText(stamps.time1);
    files.modified = StampText(stamps.time2);
    ZrBase base;
    r = files.Connect(base);
    if (r == 0) r = base.Create(ZrString(files.dbName.c_str()), ZrString(""), &dict, nullptr);
    if (r == 0) r = base.Close();
    if (r == 0) r = dict.Close();
    if (r != 0) return "database " + N(r);
  }
  items.assoc.reset(new ZrAssoc(&kSchema, kItemRows, files.created.c_str(), files.modified.c_str()));
  {
    ZrClassDict dict;
    ZrBase db;
    int r = files.Open(dict, db);
    if (r == 0 && variant.recovery) r = db.EnableRecovery();
    ZrTransaction* transaction = TransactionOf(db);
    if (r == 0) r = transaction != nullptr ? transaction->Begin() : -1;
    for (int32_t v = 1; r >= 0 && v <= 6; ++v) {
      auto* item = new Item(v);
      r = item->Assign(&db, nullptr);
      if (r == 0) r = item->Store(FLAT, nullptr, nullptr);
      ZrRef ref;
      item->GetRef(ref);
      refs.push_back(ref);
      item->Forget(nullptr, nullptr);
    }
    if (r >= 0) r = transaction->Commit();
    const std::string stored = r >= 0 ? Contents(db) : "";
    if (r >= 0) r = db.Close();
    if (r >= 0) r = dict.Close();
    if (r < 0 || stored != Model(false, 0, false)) return "items " + N(r) + " " + stored;
  }
  files.Keep();
  return "";
}

// Sets up the six items in a fresh directory and sweeps each kind of call
// of the transaction: after one plain run per road ("road answer state"),
// the offending (road, kind, n) with the transaction's answer (and the
// close's, where it failed) and what the reopened database held.
std::string Sweep(const std::string& root, const Variant& variant) {
  Items items;
  const std::string made = MakeItems(root, variant, items);
  if (!made.empty()) return made;
  Files& files = items.files;
  const std::vector<ZrRef>& refs = items.refs;
  const char* const roadNames[] = {"commit", "nested", "abort", "twice", "refresh"};
  std::string plain, offending;
  for (Road road : variant.roads) {
    const char* roadName = roadNames[static_cast<int>(road)];
    for (const Kind& kind : kKinds) {
      if (kind.fault != bksport::Fault::kFail && !variant.powerLoss) continue;
      // n 0 is the plain run, once per road.
      for (int n = kind.call == kKinds[0].call ? 0 : 1;; ++n) {
        files.PutBack();
        // The transaction's answer, whether the fault was met, and the
        // close's failure.
        const std::string ran = InChildProcess([&] {
          ZrClassDict dict;
          ZrBase db;
          const int opened = files.Open(dict, db);
          if (opened != 0) return "open " + N(opened);
          const int batch = variant.batch ? TransactionOf(db)->SetUseShadowIndexes(0) : 0;
          if (batch != 0) return "batch " + N(batch);
          if (variant.powerLoss) bksport::RecordWrites(true);
          const long before = bksport::CallCount(kind.call);
          if (n > 0) bksport::InjectFault(kind.call, n, kind.fault, kind.value);
          const int answer = RunRoad(road == Road::kTwice ? Road::kCommit : road, variant.added, db, refs);
          std::string next;
          if (road == Road::kTwice && answer >= 0) {
            const int followed = FollowUp(db, refs);
            if (followed < 0) next = " next " + N(followed);
          }
          int closed = 0;
          if (variant.throughClose) closed = db.Close();
          const bool met = bksport::CallCount(kind.call) - before >= n;
          bksport::ClearFaults();
          if (variant.followed) {
            const int followed = FollowUp(db, refs);
            if (followed < 0) next = " next " + N(followed);
          }
          // The power fails for good: the base and the dictionary
          // closing as the child ends reach no file.
          if (variant.powerLoss) {
            bksport::LosePower();
          } else if (!variant.throughClose) {
            closed = db.Close();
            dict.Close();
          }
          return N(answer) + " " + N(met) + (closed < 0 ? " closed " + N(closed) : "") + next;
        });
        int answer = 0, met = 0;
        char rest[64] = "";
        if (std::sscanf(ran.c_str(), "%d %d%63[^\n]", &answer, &met, rest) < 2) {
          offending += std::string(" ") + roadName + " " + kind.name + N(n) + ":" + ran;
          break;
        }
        const std::string found = InChildProcess([&] { return Found(files); });
        // A transaction that follows a failed one may fail too (the base
        // asks for its recovery): then it changed nothing either.
        const bool followed = (variant.followed || (road == Road::kTwice && answer >= 0)) &&
                              std::strstr(rest, "next") == nullptr;
        const std::string before = Model(false, 0, followed);
        const std::string after = Model(true, variant.added, followed);
        const bool unchanged = answer < 0 || road == Road::kAbort || road == Road::kRefresh;
        const std::string& expected = unchanged ? before : after;
        const std::string state = found == before ? "before" : found == after ? "after" : found;
        if (n == 0) plain += std::string(" ") + roadName + " " + N(answer) + " " + state;
        // The object the next transaction reads is stored: answered as
        // deleted (-2017), a failure passed itself off as an answer.
        const bool deleted = std::strstr(rest, "next -2017") != nullptr;
        if (n > 0 && (found != expected || deleted))
          offending += std::string(" ") + roadName + " " + kind.name + N(n) + ":" + N(answer) + rest + " " + state;
        if (n > 0 && met == 0) break;
      }
    }
  }
  return plain + " |" + offending;
}

// Runs `road` (on the open dictionary and a base given the database's
// key) in a child process with the nth call of `kind` failed (none without
// a kind or for n 0) and, in power-loss sweeps, a power loss played back
// after it; answers whether the fault was met, then the road's text
// ("<set up N>" when the dictionary or the base could not be had).
template <typename Road>
std::string RunFailing(const Files& files, const Variant& variant, const Kind* kind, int n, Road road) {
  return InChildProcess([&] {
    ZrClassDict dict;
    int r = dict.Connect(ZrString("LOCAL"));
    if (r == 0) r = dict.Open(ZrString(files.dictName.c_str()), 4, nullptr, 1);
    ZrBase base;
    if (r == 0) r = files.Connect(base);
    if (r != 0) return "<set up " + N(r) + ">";
    if (variant.powerLoss) bksport::RecordWrites(true);
    const long before = kind != nullptr ? bksport::CallCount(kind->call) : 0;
    if (kind != nullptr && n > 0 && kind->file != nullptr)
      bksport::InjectFaultOnFile(kind->call, n, kind->fault, kind->value, kind->file);
    else if (kind != nullptr && n > 0)
      bksport::InjectFault(kind->call, n, kind->fault, kind->value);
    const std::string text = road(dict, base);
    const bool met = kind != nullptr && (kind->file != nullptr ? bksport::LastFaultMet() == kind->call
                                                               : bksport::CallCount(kind->call) - before >= n);
    bksport::ClearFaults();
    if (variant.powerLoss) bksport::LosePower();
    else dict.Close();
    return N(met) + " " + text;
  });
}

// Re-encodes the enciphered database of the six items (`files`) from kKey
// to kNewKey with the nth call of a kind failed, then plays back a power
// loss (`variant.powerLoss`), and tells what the database held after it.
struct Recoding {
  Files& files;
  const Variant& variant;
  const std::string model = Model(false, 0, false);

  // The run with the nth call of `kind` failed (none without a kind or for
  // n 0): whether the fault was met, then the run's answer.
  std::string Run(const Kind* kind, int n) const {
    return RunFailing(files, variant, kind, n, [&](ZrClassDict&, ZrBase& base) {
      const int added = base.AddRecodingDesc(ZrString(""), ZrString("BF"), kNewKey, sizeof kNewKey - 1, nullptr);
      return N(added != 0 ? added : base.DatabaseRecoding(ZrString(files.dbName.c_str()), 0, nullptr));
    });
  }
  // "old" or "new" for the items whole under that key (and nothing found
  // amiss), else what each key found (of a database that did not open,
  // the open's answer).
  std::string State() const {
    Files under = files;
    auto found = [&] {
      const std::string text = InChildProcess([&] { return Found(under); });
      return text.compare(0, 9, "unopened ") == 0 ? text.substr(9, text.find(' ', 9) - 9) : text;
    };
    const std::string old = found();
    if (old == model) return std::string("old");
    under.key = kNewKey;
    const std::string now = found();
    if (now == model) return std::string("new");
    return "old " + old + " new " + now;
  }
  // One run from the kept files: `met` and the run's `answer`, and in
  // `found` the State after it, followed by " again", the answer and the
  // State of the run done again without faults when a failed run did not
  // leave the old key. False (`found` the run's text) when the run did not
  // answer.
  bool Outcome(const Kind* kind, int n, int& met, int& answer, std::string& found) const {
    files.PutBack();
    const std::string ran = Run(kind, n);
    met = answer = 0;
    if (std::sscanf(ran.c_str(), "%d %d", &met, &answer) < 2) {
      found = ran;
      return false;
    }
    found = State();
    if (kind != nullptr && n > 0 && answer < 0 && found != "old") {
      const std::string again = Run(nullptr, 0);
      found += " again " + again.substr(again.find(' ') + 1) + " " + State();
    }
    return true;
  }
  // A run that answered success left the new key; one that answered a
  // failure left the old key, or a run done again got to the new one.
  static bool Sound(int answer, const std::string& found) {
    return answer >= 0 ? found == "new" : found == "old" || found.find("again 0 new") != std::string::npos;
  }
};

// Re-encodes the enciphered database of the six items from kKey to
// kNewKey with the nth call of each kind failed, for n = 1, 2, ... until
// the run makes fewer calls of the kind, then plays back a power loss
// (`variant.powerLoss`). A run that answered success left the items under
// the new key ("new"); one that answered a failure left them under the old
// key ("old"), or a state from which the run done again without faults
// ("again N") gets to the new key. Answers the plain run's answer and
// state, then " |" and each offending (kind, n) with the run's answer and
// what the database held under each key.
std::string RecodingSweep(const std::string& root, const Variant& variant) {
  Items items;
  const std::string made = MakeItems(root, variant, items);
  if (!made.empty()) return made;
  const Recoding recoding{items.files, variant};
  std::string plain, offending;
  for (const Kind& kind : kKinds) {
    if (kind.fault != bksport::Fault::kFail && !variant.powerLoss) continue;
    for (int n = kind.call == kKinds[0].call ? 0 : 1;; ++n) {
      int answer = 0, met = 0;
      std::string found;
      if (!recoding.Outcome(n > 0 ? &kind : nullptr, n, met, answer, found)) {
        offending += std::string(" ") + kind.name + N(n) + ":" + found;
        break;
      }
      if (n == 0) plain = N(answer) + " " + found;
      if (n > 0 && !Recoding::Sound(answer, found))
        offending += std::string(" ") + kind.name + N(n) + ":" + N(answer) + " " + found;
      if (n > 0 && met == 0) break;
    }
  }
  return plain + " |" + offending;
}

// Creates the enciphered database anew (the dictionary of the six items
// kept) with the nth call of each kind failed, for n = 1, 2, ... until the
// creation makes fewer calls of the kind, closes it and plays back a power
// loss (`variant.powerLoss`). A creation and close that answered success
// left a database that opens with its key, holds no items and checks clean
// ("empty"); one that answered a failure left none that opens ("none N"
// with the open's answer) or an empty one, and no crash. Answers the plain
// run's answer and state, then " |" and each offending (kind, n) with the
// creation's answer, the close's where it failed, and what opened.
std::string CreationSweep(const std::string& root, const Variant& variant) {
  Items items;
  const std::string made = MakeItems(root, variant, items);
  if (!made.empty()) return made;
  Files& files = items.files;
  const std::string empty = "|";  // Contents of a database without items
  std::string plain, offending;
  for (const Kind& kind : kKinds) {
    if (kind.fault != bksport::Fault::kFail && !variant.powerLoss) continue;
    for (int n = kind.call == kKinds[0].call ? 0 : 1;; ++n) {
      files.PutBack();
      std::filesystem::remove_all(files.dbName);
      const std::string ran = RunFailing(files, variant, &kind, n, [&](ZrClassDict& dict, ZrBase& base) {
        const int answer = base.Create(ZrString(files.dbName.c_str()), ZrString(""), &dict, nullptr);
        const int closed = base.GetState() == ZrBaseOpened ? base.Close() : 0;
        return N(answer) + (closed < 0 ? " closed " + N(closed) : "");
      });
      int answer = 0, met = 0;
      char rest[64] = "";
      if (std::sscanf(ran.c_str(), "%d %d%63[^\n]", &met, &answer, rest) < 2) {
        offending += std::string(" ") + kind.name + N(n) + ":" + ran;
        break;
      }
      std::string found = InChildProcess([&] { return Found(files); });
      if (found == empty) found = "empty";
      else if (found.compare(0, 9, "unopened ") == 0) found = "none " + found.substr(9, found.find(' ', 9) - 9);
      if (n == 0) plain = N(answer) + " " + found;
      // The creation's files reach the disk at the close: a failed close
      // fails the road too.
      const bool failed = answer < 0 || std::strstr(rest, "closed") != nullptr;
      const bool kept = found == "empty" || (failed && found.compare(0, 5, "none ") == 0);
      if (n > 0 && !kept) offending += std::string(" ") + kind.name + N(n) + ":" + N(answer) + rest + " " + found;
      if (n > 0 && met == 0) break;
    }
  }
  return plain + " |" + offending;
}

bool StartRuntime(const std::string& root, const char* settings = "") {
  std::ofstream(root + "/test.cfg") << settings;
  setenv("ZRINIFILE", (root + "/test.cfg").c_str(), 1);
  if (InitZARN(ZrSingleTransaction, "app", 1) < 0) return false;
  ZrSetObjectRegistry(ZrMgr::ObjectDoor());
  return true;
}
void StopRuntime() {
  ZrSetObjectRegistry(nullptr);
  DeinitZARN();
}

}  // namespace

// One sweep: the runtime's settings, the variant and what it finds.
struct SweepCase {
  const char* name;
  const char* settings;
  Variant variant;
  std::string expected;
};

void PrintTo(const SweepCase& sweep, std::ostream* out) { *out << sweep.name; }

class CommitFaults : public ::testing::TestWithParam<SweepCase> {};

// Runs `sweep` over the case in a fresh runtime of its own process.
void RunSweep(const SweepCase& sweep, std::string (*run)(const std::string&, const Variant&)) {
  IN_OWN_PROCESS();
  TempDir dir;
  ASSERT_TRUE(StartRuntime(dir.path(), sweep.settings));
  const std::string out = run(dir.path(), sweep.variant);
  StopRuntime();
  EXPECT_EQ(out, sweep.expected);
}

TEST_P(CommitFaults, EachFailedCallLeavesTheAnsweredState) {
  ZR_SKIP_FILE_CALL_SWEEP();
  RunSweep(GetParam(), Sweep);
}

const std::vector<Road> kAllRoads = {Road::kCommit, Road::kNested, Road::kAbort};
const char kTorn[] = "<walk -2017><index walk -2017>1 20 30 | 1 20 30";

// Without recovery the commit's data file writes (4, the records) and
// index file writes (5 to 7) go to the files in place: a failed one leaves
// the part written before it, and the commit answers the failure (`next`:
// what the next transaction answered).
std::string Torn(const std::string& road, const std::string& next) {
  std::string text;
  for (const char* n : {"4", "5", "6"}) text += " " + road + " write" + n + ":-2032" + next + " " + kTorn;
  return text + " " + road + " write7:-2032" + next + " <index walk -2017>1 5 6 20 30 101 102 103 | 1 20 30";
}

// The directory of the encryption module, whose Blowfish cipher enciphers
// the records.
const char kCipherModules[] = "defaultModulePath = " ZR_CIPHER_MODULE_DIR "\n";
const char kPlain[] = " commit 0 after nested 0 after abort 0 before |";
const SweepCase kSweeps[] = {
    {"RecoveryPowerLoss", "", {true, true, false, false, 3, kAllRoads}, kPlain},
    // The commit's blocks reach the files at the close.
    {"RecoveryPowerLossThroughTheClose", "", {true, true, true, false, 3, {Road::kCommit, Road::kAbort}},
     " commit 0 after abort 0 before |"},
    {"RecoveryPowerLossLargerCommit", "", {true, true, true, false, 120, {Road::kCommit}}, " commit 0 after |"},
    // A recovery file of 8 KB at first grows during the commit.
    {"RecoveryPowerLossGrowingRecoveryFile", "recoveryInitSize = 8\n", {true, true, true, false, 120, {Road::kCommit}},
     " commit 0 after |"},
    // The second transaction's calls write the first one's blocks.
    {"RecoveryPowerLossTwoCommits", "", {true, true, true, false, 3, {Road::kTwice}}, " twice 0 after |"},
    {"RecoveryPowerLossBatch", "", {true, true, true, false, 3, {Road::kCommit, Road::kAbort, Road::kRefresh}, true},
     " commit 0 after abort 0 before refresh 0 before |"},
    {"NoRecoveryClosedBatch", "", {false, false, false, false, 3, {Road::kCommit, Road::kAbort, Road::kRefresh}, true},
     " commit 0 after abort 0 before refresh 0 before |" + Torn("commit", "")},
    {"RecoveryPowerLossRefreshedAbort", "", {true, true, true, false, 3, {Road::kRefresh}}, " refresh 0 before |"},
    {"NoRecoveryClosedRefreshedAbort", "", {false, false, false, false, 3, {Road::kRefresh}}, " refresh 0 before |"},
    // The entry whose synchronisation failed stays in the recovery file
    // whole, and the next opening's replay carries it out: what reached
    // the disk is not known after a failed synchronisation.
    {"RecoveryClosed", "", {true, false, false, false, 3, kAllRoads},
     std::string(kPlain) + " commit sync1:-2032 closed -2612 after nested sync1:-2032 closed -2612 after"},
    // After a failure the base asks for its recovery: the next transaction
    // fails too. The extents are open from the open on (the check of the
    // surrogate counters reads them), so that a failed write of the data
    // file's header behind a synchronised entry (write 2) no longer leaves
    // an extent opened after it refusing its searches.
    {"RecoveryFollowed", "", {true, false, false, true, 3, kAllRoads},
     std::string(kPlain) +
         " commit sync1:-2032 closed -2612 next -2612 after nested sync1:-2032 closed -2612 next -2612 after"},
    // Commits that collect in the recovery file's group, three at a time:
    // a power loss takes the group's commits not yet written as one, as
    // the group commit means to, so the base is closed instead. The
    // group's failed synchronisation fails the second commit, whose blocks
    // stay in the group with the first one's and reach the files at the
    // close.
    {"RecoveryGroupsClosed", "recoveryTransactionThreshold = 3\nrecoveryIncludeUserTransactions = 1\n",
     {true, false, true, false, 3, {Road::kCommit, Road::kTwice, Road::kAbort}},
     " commit 0 after twice 0 after abort 0 before | twice sync1:0 closed -2612 next -2032 5 6 10 20 30 101 102 103 "
     "200 | 5 6 10 20 30 101 102 103 200"},
    {"NoRecoveryClosed", "", {false, false, false, false, 3, kAllRoads},
     kPlain + Torn("commit", "") + Torn("nested", "")},
    // The database then asks for its check (-2613); a failed write of the
    // data file's header (write 1) leaves the extents answering, as in
    // RecoveryFollowed.
    {"NoRecoveryFollowed", "", {false, false, false, true, 3, kAllRoads},
     std::string(kPlain) + Torn("commit", " next -2613") + Torn("nested", " next -2613")},
    // The files are synchronised after each commit: a failed
    // synchronisation of the index file (sync 4, or the power lost at the
    // 11th call) leaves the data file's part.
    {"NoRecoveryFlushedPowerLoss", "flushBuffer = 1\n", {false, true, false, false, 3, kAllRoads},
     std::string(kPlain) + " commit sync4:-2032 " + kTorn + " commit power11:-2032 " + kTorn + " nested sync4:-2032 " +
         kTorn + " nested power11:-2032 " + kTorn},
    // The records enciphered under the database's key: the same answers
    // as the plain database's.
    {"EncryptedRecoveryPowerLoss", kCipherModules, {true, true, false, false, 3, kAllRoads, false, true}, kPlain},
    {"EncryptedRecoveryPowerLossThroughTheClose", kCipherModules,
     {true, true, true, false, 3, {Road::kCommit, Road::kAbort}, false, true}, " commit 0 after abort 0 before |"},
    {"EncryptedRecoveryClosed", kCipherModules, {true, false, false, false, 3, kAllRoads, false, true},
     std::string(kPlain) + " commit sync1:-2032 closed -2612 after nested sync1:-2032 closed -2612 after"},
    {"EncryptedNoRecoveryClosed", kCipherModules, {false, false, false, false, 3, kAllRoads, false, true},
     kPlain + Torn("commit", "") + Torn("nested", "")},
    {"EncryptedNoRecoveryFlushedPowerLoss", "flushBuffer = 1\ndefaultModulePath = " ZR_CIPHER_MODULE_DIR "\n",
     {false, true, false, false, 3, kAllRoads, false, true},
     std::string(kPlain) + " commit sync4:-2032 " + kTorn + " commit power11:-2032 " + kTorn + " nested sync4:-2032 " +
         kTorn + " nested power11:-2032 " + kTorn},
};

// Re-encoding the enciphered database under a new key, with recovery on
// and off, through a power loss or without one.
class RecodingFaults : public ::testing::TestWithParam<SweepCase> {};

TEST_P(RecodingFaults, EachFailedCallLeavesTheOldKeyOrAResumableRun) {
  ZR_SKIP_FILE_CALL_SWEEP();
  RunSweep(GetParam(), RecodingSweep);
}

// A run that failed once its records were all written (a synchronisation
// of its commit, or the close that follows it; with recovery on, behind
// its synchronised recovery entry, whose replay finishes the commit)
// leaves the items under the new key: the run done again then finds the
// database under the new key, which the old one does not open (-2602).
std::string RecodingStood(const char* kind, int from, int to) {
  std::string text;
  for (int n = from; n <= to; ++n) text += std::string(" ") + kind + N(n) + ":-2032 new again -2602 new";
  return text;
}

// Without recovery the run keeps a recovery file of its own for its
// commits and for the raise of the files' modification stamps: a failed
// write or synchronisation of them leaves the old key, or behind a
// synchronised entry the new one, as with recovery on.
const SweepCase kRecodings[] = {
    {"RecoveryPowerLoss", kCipherModules, {true, true, false, false, 0, {}, false, true},
     "0 new |" + RecodingStood("write", 12, 15) + RecodingStood("sync", 3, 5) + RecodingStood("power", 70, 79)},
    {"NoRecoveryPowerLoss", kCipherModules, {false, true, false, false, 0, {}, false, true},
     "0 new |" + RecodingStood("sync", 12, 14) + RecodingStood("power", 89, 108)},
    {"NoRecoveryClosed", kCipherModules, {false, false, false, false, 0, {}, false, true},
     "0 new |" + RecodingStood("sync", 12, 14)},
};

INSTANTIATE_TEST_SUITE_P(Sweeps, RecodingFaults, ::testing::ValuesIn(kRecodings),
                         [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

// A power loss at the first writes and syncs of the database's files in a
// re-encoding without recovery: the start of the run's own recovery file,
// the raise of the files' modification stamps (each file's header
// rewritten in place, one file synced after the other) and the run's
// commit. Each leaves the old key, or behind the commit's synchronised
// entry the new one, never files whose stamps part them (-2614 under the
// old key).
struct StampPoint {
  const char* name;
  bksport::Call call;
  const char* file;
  int nth;
  std::string expected;  // the run's answer and what it left (Recoding::Outcome)
};

void PrintTo(const StampPoint& point, std::ostream* out) { *out << point.name; }

class RecodingStampFaults : public ::testing::TestWithParam<StampPoint> {};

TEST_P(RecodingStampFaults, PowerLossLeavesTheOldKeyOrAResumableRun) {
  ZR_SKIP_FILE_CALL_SWEEP();
  IN_OWN_PROCESS();
  const StampPoint& point = GetParam();
  TempDir dir;
  ASSERT_TRUE(StartRuntime(dir.path(), kCipherModules));
  const Variant variant{false, true, false, false, 0, {}, false, true};
  Items items;
  const std::string made = MakeItems(dir.path(), variant, items);
  std::string found = made;
  int met = 0, answer = 0;
  if (made.empty()) {
    const Recoding recoding{items.files, variant};
    const Kind kind{point.call, point.name, bksport::Fault::kPowerLoss, 0, point.file};
    if (recoding.Outcome(&kind, point.nth, met, answer, found)) found = N(answer) + " " + found;
  }
  StopRuntime();
  EXPECT_EQ(1, met);
  EXPECT_EQ(found, point.expected);
}

const StampPoint kStampPoints[] = {
    {"DataWrite1", bksport::Call::kWrite, "objects.dat", 1, "-2032 old"},
    {"DataWrite2", bksport::Call::kWrite, "objects.dat", 2, "-2032 old"},
    {"DataWrite3", bksport::Call::kWrite, "objects.dat", 3, "-2032 new again -2602 new"},
    {"DataSync1", bksport::Call::kSync, "objects.dat", 1, "-2032 old"},
    {"DataSync2", bksport::Call::kSync, "objects.dat", 2, "-2032 old"},
    {"DataSync3", bksport::Call::kSync, "objects.dat", 3, "-2032 new again -2602 new"},
    {"IndexWrite1", bksport::Call::kWrite, "objects.idx", 1, "-2032 old"},
    {"IndexWrite2", bksport::Call::kWrite, "objects.idx", 2, "-2032 new again -2602 new"},
    {"IndexSync1", bksport::Call::kSync, "objects.idx", 1, "-2032 old"},
    {"IndexSync2", bksport::Call::kSync, "objects.idx", 2, "-2032 new again -2602 new"},
};

INSTANTIATE_TEST_SUITE_P(Points, RecodingStampFaults, ::testing::ValuesIn(kStampPoints),
                         [](const ::testing::TestParamInfo<StampPoint>& info) { return std::string(info.param.name); });

// An ordinary open of a database without recovery raises the files'
// modification stamp, each file's header rewritten in place and the files
// synced one after the other. A power loss at any write or sync of the
// data or the index file during the open leaves a database that opens
// with every item (never files whose stamps part them, -2614).
TEST(OpenStampFaults, APowerLossInTheOpenLeavesADatabaseThatOpens) {
  ZR_SKIP_FILE_CALL_SWEEP();
  IN_OWN_PROCESS();
  TempDir dir;
  ASSERT_TRUE(StartRuntime(dir.path(), kCipherModules));
  const Variant variant{false, true, false, false, 0, {}, false, false};
  Items items;
  std::string offending = MakeItems(dir.path(), variant, items);
  const std::string model = Model(false, 0, false);
  for (const char* file : {"objects.dat", "objects.idx", "data0000.rcy"}) {
    for (bksport::Call call : {bksport::Call::kWrite, bksport::Call::kSync}) {
      if (!offending.empty()) break;
      const Kind kind{call, call == bksport::Call::kWrite ? "write" : "sync", bksport::Fault::kPowerLoss, 0, file};
      for (int n = 1;; ++n) {
        items.files.PutBack();
        const std::string ran = RunFailing(items.files, variant, &kind, n, [&](ZrClassDict& dict, ZrBase& base) {
          return N(base.Open(ZrString(items.files.dbName.c_str()), 2, &dict, 1));
        });
        if (ran.compare(0, 2, "1 ") != 0) break;  // the open made fewer such calls
        const std::string found = InChildProcess([&] { return Found(items.files); });
        if (found != model) offending += std::string(" ") + file + " " + kind.name + N(n) + ": " + found;
      }
    }
  }
  StopRuntime();
  EXPECT_EQ(offending, "");
}

// Creating the enciphered database, with recovery on and off, through a
// power loss or without one.
class CreationFaults : public ::testing::TestWithParam<SweepCase> {};

TEST_P(CreationFaults, EachFailedCallLeavesNoDatabaseOrAnEmptyOne) {
  ZR_SKIP_FILE_CALL_SWEEP();
  RunSweep(GetParam(), CreationSweep);
}

const SweepCase kCreations[] = {
    {"PowerLoss", kCipherModules, {false, true, false, false, 0, {}, false, true}, "0 empty |"},
    {"Closed", kCipherModules, {false, false, false, false, 0, {}, false, true}, "0 empty |"},
};

INSTANTIATE_TEST_SUITE_P(Sweeps, CreationFaults, ::testing::ValuesIn(kCreations),
                         [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Sweeps, CommitFaults, ::testing::ValuesIn(kSweeps),
                         [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

namespace {

// An agent at whose hearing of a commit that stores objects the power
// fails: what was not synchronised is undone, a mark is left beside the
// database, and the process ends there.
class PowerCutAgent : public RecordingAgent {
 public:
  PowerCutAgent(std::vector<std::string>& calls, std::string mark) : RecordingAgent(calls), mark_(std::move(mark)) {}
  int Started(uint32_t tid, uint32_t sid) override {
    stores_ = false;
    return RecordingAgent::Started(tid, sid);
  }
  int StoreBuffer(uint32_t tid, uint32_t sid, const ZrRef& ref, MemFile* image, uint32_t length) override {
    stores_ = true;
    return RecordingAgent::StoreBuffer(tid, sid, ref, image, length);
  }
  int Committed(uint32_t tid, uint32_t sid) override {
    if (!stores_) return RecordingAgent::Committed(tid, sid);
    bksport::DropUnsyncedWrites();
    std::ofstream(mark_) << "told";
    _exit(0);
  }

 private:
  std::string mark_;
  bool stores_ = false;
};

// The transaction of the sweeps committed on a database that replicates to
// an agent; the power fails when the agent hears of the commit. The
// database opened again holds the whole transaction: its commit was on disk
// before the agent was told.
std::string ReplicatedCommit(const std::string& root, const Variant& variant) {
  Items items;
  const std::string made = MakeItems(root, variant, items);
  if (!made.empty()) return made;
  const std::string mark = root + "/told";
  const std::string ran = InChildProcess([&]() -> std::string {
    ZrClassDict dict;
    ZrBase db;
    int r = items.files.Open(dict, db);
    if (r != 0) return "open " + N(r);
    auto* admin = dynamic_cast<ZrLocalAdmin*>(db.GetAdmin());
    ZrReplicatorSwitch* replicatorSwitch = admin != nullptr ? admin->GetReplicatorSwitch() : nullptr;
    if (replicatorSwitch == nullptr) return "no switch";
    r = replicatorSwitch->EnableReplication();
    if (r < 0) return "enable " + N(r);
    static std::vector<std::string> calls;
    auto* multiplexer = new ZrReplAgentMultiplexer(replicatorSwitch);
    multiplexer->AddEntry(Descriptor(1, 0), new PowerCutAgent(calls, mark));
    replicatorSwitch->SetMultiplexer(multiplexer);
    bksport::RecordWrites(true);
    return "agent not told: " + N(RunRoad(Road::kCommit, variant.added, db, items.refs));
  });
  if (!std::filesystem::exists(mark)) return ran;
  return "told" + ran + ", found " + InChildProcess([&] { return Found(items.files); });
}

}  // namespace

TEST(ReplicatedCommit, APowerCutWhenTheAgentHearsOfACommitKeepsIt) {
  IN_OWN_PROCESS();
  TempDir dir;
  ASSERT_TRUE(StartRuntime(dir.path(), ""));
  const std::string out = ReplicatedCommit(dir.path(), Variant{true, true, false, false, 2, {Road::kCommit}});
  StopRuntime();
  EXPECT_EQ(out, "told, found " + Model(true, 2, false));
}
