// The local bucket's index data and cursors over an ordered index service
// held in memory: the all-set entries with their stored forms, member index
// keys with the stored reference as data, the shared checks (entry, index
// state, open index, service), the error details and events a failure
// leaves, cursors, seeks forwards and backwards, reads of n references with
// the loading of each object, the lookup by name and from the root class,
// the optimiser's estimate and the served bucket of a server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bufresource.h"
#include "dictfixture.h"
#include "zradminl.h"
#include "zrallset.h"
#include "zrimage.h"
#include "zrbuckcru.h"
#include "zrbuckl.h"
#include "zrcomfac.h"
#include "zrcomregmgr.h"
#include "zrerrdetail.h"
#include "zrevent.h"
#include "zridxbounds.h"
#include "zridxdesc.h"
#include "zridxserv.h"
#include "zridxstr.h"
#include "zrindexmp.h"
#include "zrinherit.h"
#include "zrmetatypehandle.h"
#include "zrtrares.h"
#include "zrtypemgr.h"
#include "zrwatch.h"

namespace {

// Copies the bytes out, so the result outlives whatever the stream points to. A null stream, a
// failed Get and null data all give "", the same as an empty key.
std::string Bytes(const ZrIndexDataStream* stream) {
  if (stream == nullptr) return "";
  void* data = nullptr;
  uint32_t length = 0;
  if (stream->Get(data, length, 0) != 0 || data == nullptr) return "";
  return std::string(static_cast<const char*>(data), length);
}

// An open index of the memory service; it leaves the service's set of
// open indexes when it goes (the bucket's list may delete it).
class MemorySpec : public ZrIndexSpec {
 public:
  // The set is optional: a handle built without it, like the orphan on the stack in a test below,
  // belongs to no service and removes itself from nowhere.
  MemorySpec(ZrIndexService* service, const std::string& name, std::set<const ZrIndexSpec*>* open = nullptr)
      : ZrIndexSpec(service, 0), name(name), open_(open) {}
  // Whoever deletes the handle, the service's set stays right. Without this the service's
  // destructor would delete a handle a second time that the bucket had already deleted.
  ~MemorySpec() override {
    if (open_ != nullptr) open_->erase(this);
  }
  unsigned short IsValid() override { return 1; }
  // The key into the service's trees. Two handles with the same name work on the same entries.
  std::string name;

 private:
  std::set<const ZrIndexSpec*>* open_;
};

// An ordered index service in memory. Each tree keeps its entries sorted
// by key bytes; a cursor's position is the entry number in position1.
// Every data call and seek is noted in `log`.
class MemoryService : public ZrPositionalIndexService {
 public:
  // std::string compares its characters as unsigned bytes, which is the order that stored keys
  // need. Entries with equal keys keep the order in which they were inserted, and the range test
  // relies on it. A tree that a test makes directly through the map is not unique unless the test
  // sets it.
  struct Tree {
    bool unique = false;
    std::multimap<std::string, std::string> entries;
  };
  std::map<std::string, Tree> trees;
  // CreateIndex looks here to decide whether a new tree refuses a second entry with the same key.
  // Changing the set does not alter trees that exist already.
  std::set<std::string> uniqueNames{"ZrObjId"};
  // The handles still alive. The service owns what is left in here when it goes.
  std::set<const ZrIndexSpec*> open;
  std::map<std::string, bool> duplicates;  // of the path each index was created with
  std::vector<std::string> log;
  // Set to false, it makes the cast below give null, and the bucket then sees a service without
  // cursors.
  bool positional = true;
  int insertAnswer = 0;  // the answer of the next InsertData and DeleteData, when not 0
  ZrEvalIndexSpec lastCondition;

  // Each delete takes the handle out of the set through its own destructor, and that is what ends
  // the loop.
  ~MemoryService() override {
    while (!open.empty()) delete *open.begin();
  }
  ZrPositionalIndexService* cast2ZrPositionalIndexService() override { return positional ? this : nullptr; }

  int OpenSession(ZrIndexSessionContext*) override { return 0; }
  int CloseSession(ZrIndexSessionContext*) override { return 0; }
  int CreateIndex(const ZrString& name, ZrIndexOpenContext* context, ZrIndexSpec*& spec) override {
    spec = nullptr;
    // Noted before the check for an existing tree, so an attempt that ends with -2036 is recorded
    // as well. A context without a path counts as one that allows no duplicates.
    duplicates[name.StrGet()] = context->path != nullptr && context->path->AllowsDuplicates() != 0;
    if (trees.count(name.StrGet()) != 0) return -2036;
    trees[name.StrGet()].unique = uniqueNames.count(name.StrGet()) != 0;
    return Open(name, spec);
  }
  // Does not make a tree: an unknown name is -2020, and the caller has to create the index
  // instead.
  int OpenIndex(const ZrString& name, ZrIndexOpenContext*, ZrIndexSpec*& spec) override {
    spec = nullptr;
    if (trees.count(name.StrGet()) == 0) return -2020;
    return Open(name, spec);
  }
  // Closing drops the handle and clears the caller's pointer; the tree and its entries stay and
  // can be opened again.
  int CloseIndex(ZrIndexSpec*& spec) override {
    delete spec;
    spec = nullptr;
    return 0;
  }
  // The code -2999 marks the calls that this service refuses. A test that strays into one of them
  // fails with that number.
  int DeleteIndex(const ZrString&, unsigned short) override { return -2999; }
  int DeleteIndex(ZrIndexSpec*&) override { return -2999; }
  int IsIndexChanged(const ZrString&, ZrIndexUpdateContext*, unsigned short& changed) override {
    changed = 0;
    return 0;
  }
  unsigned short IsSessionOpen() const override { return 1; }
  // Looks at the address only and never through it, so the question can also be put for a handle
  // that was deleted already.
  unsigned short IsIndexOpen(const ZrIndexSpec* spec) const override { return open.count(spec) != 0 ? 1 : 0; }
  // Uses at() because the method is const; a name without a tree throws here, where Of would add
  // an empty tree.
  int GetNum(const ZrIndexSpec* spec) const override {
    return static_cast<int>(trees.at(static_cast<const MemorySpec*>(spec)->name).entries.size());
  }
  int SetStatus() override { return 0; }
  int GetStatus(const ZrIndexSpec*, unsigned short, ZrIndexStatus*& status, ZrIndexStatusRequest*) const override {
    status = nullptr;
    return -5114;
  }
  // The call is logged before anything can refuse it, so the log tells that the service was
  // reached, not that the entry went in. A unique tree answers -2028 for a key it holds, whatever
  // the data is.
  int InsertData(ZrIndexSpec* spec, ZrIndexDataStream* keys, ZrIndexDataStream* data) override {
    Tree& tree = Of(spec);
    log.push_back("insert " + Name(spec));
    if (int answer = Answer()) return answer;
    std::string key = Bytes(keys);
    if (tree.unique && tree.entries.count(key) != 0) return -2028;
    tree.entries.emplace(key, Bytes(data));
    return 0;
  }
  // With data given, key and data must both match, so one object's entry can be removed from among
  // others with the same key. Null data takes the first entry of the key. One call removes at most
  // one entry, and no match is -2026.
  int DeleteData(ZrIndexSpec* spec, ZrIndexDataStream* keys, ZrIndexDataStream* data) override {
    Tree& tree = Of(spec);
    log.push_back("delete " + Name(spec));
    if (int answer = Answer()) return answer;
    auto range = tree.entries.equal_range(Bytes(keys));
    for (auto it = range.first; it != range.second; ++it) {
      if (data == nullptr || it->second == Bytes(data)) {
        // Returns right after the erase, as the iterator is no longer valid for the next step of
        // the loop.
        tree.entries.erase(it);
        return 0;
      }
    }
    return -2026;
  }
  // Logs the same word as SeekKey, so a test that waits for "search" accepts either way of looking
  // up a key.
  int SearchKey(const ZrIndexSpec* spec, const ZrIndexDataStream* key, ZrRef&) override {
    log.push_back("search " + Name(spec));
    return Of(spec).entries.count(Bytes(key)) != 0 ? 0 : -2026;
  }
  int SearchData(const ZrIndexSpec*, const ZrIndexDataStream*, const ZrRef&) override { return -2999; }
  int CompareKeys(const ZrIndexSpec*, const ZrIndexDataStream*, const ZrIndexDataStream*) override { return -2999; }
  int EvaluateIndex(const ZrIndexSpec*, ZrEvalIndexSpec* condition, float& estimate) override {
    // The condition is copied before its flags are overwritten. The test can then check both what
    // the bucket passed in and that the changed flags travel back to the caller.
    lastCondition = *condition;
    condition->flags = 0x11;
    estimate = 0.25f;
    return 0;
  }
  int Flush() override { return 0; }
  int Query(const ZrIndexSpec*, ZrQSpec*) override { return -2999; }
  int DeleteKeys(ZrIndexSpec*, ZrIndexDataStreamContainer&) override { return -2999; }
  int FindKeys(ZrIndexDataStreamContainer&) override { return -2999; }
  int MakeDataContainer(const ZrIndexSpec*, ZrIndexDataStreamContainer*& container) override {
    container = nullptr;
    return -2999;
  }
  int BeginTransaction(ZrTransactionResource*) override { return 0; }
  int PrepareTransaction(ZrTransactionResource*) override { return 0; }
  int CommitTransaction(ZrTransactionResource*) override { return 0; }
  int AbortTransaction(ZrTransactionResource*) override { return 0; }
  int DeleteTransaction(ZrTransactionResource*) override { return 0; }
  unsigned short HasTransactions() const override { return 0; }
  unsigned short HasNestedTransaction() const override { return 0; }
  unsigned short HasTransactionCommit() const override { return 0; }
  unsigned short CanCollect() const override { return 0; }

  // Mode 0 from the first entry, 1 from the current one, 2 from the last.
  int MoveCursor(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor, int32_t position, int mode,
                 ZrIndexDataStream* key, ZrIndexDataStream* data, int stepFlag) override {
    // The log keeps mode, position and step flag as the service received them, which lets the
    // tests see how the bucket turned a backward seek round.
    log.push_back("move " + std::to_string(mode) + " " + std::to_string(position) + " " + std::to_string(stepFlag));
    const Tree& tree = Of(spec);
    // A selected range: the entries from its lower to its upper key.
    int32_t first = 0;
    // An empty tree gives -1 here, so every position falls outside and the move ends with -2005.
    int32_t last = static_cast<int32_t>(tree.entries.size()) - 1;
    auto range = ranges.find(cursor);
    // Both bounds are included, also for repeated keys. With the keys 1, 2, 2, 3, 4, 5 and the
    // range 2 to 4, lower_bound gives entry 1 and upper_bound entry 5, so first is 1 and last is
    // 4. A null bound leaves its end of the tree open.
    if (range != ranges.end()) {
      if (range->second.first != nullptr)
        first = static_cast<int32_t>(std::distance(tree.entries.begin(), tree.entries.lower_bound(*range->second.first)));
      if (range->second.second != nullptr)
        last = static_cast<int32_t>(std::distance(tree.entries.begin(), tree.entries.upper_bound(*range->second.second))) - 1;
    }
    // Mode 2 counts from the last entry, so its positions are 0 or negative: with three entries,
    // -1 is entry 1. The cursor's position is made signed before the addition, so that a step back
    // from entry 0 gives -1 and not a huge number.
    int32_t at = mode == 0 ? first + position : mode == 2 ? last + position
                                                          : static_cast<int32_t>(cursor->position1) + position;
    // Returns before the position is stored, so a step over the edge leaves the cursor on the
    // entry where it stood.
    if (at < first || at > last) return -2005;
    cursor->position1 = static_cast<uint32_t>(at);
    auto it = tree.entries.begin();
    std::advance(it, at);
    key->Set(const_cast<char*>(it->first.data()), static_cast<uint32_t>(it->first.size()), 0);
    data->Set(const_cast<char*>(it->second.data()), static_cast<uint32_t>(it->second.size()), 0);
    return 0;
  }
  int MoveCursorByValue(const ZrIndexSpec*, ZrLocalBucketCru*, int32_t, int, ZrIndexDataStream*,
                        ZrIndexDataStream*) override {
    return -2999;
  }
  // Reads on in stretches of `stretch` entries laid out as a page holds
  // them, each key (cut to `keyCut` bytes when not 0) and then its data.
  uint32_t stretch = 0;  // 0: reading on is refused
  uint32_t keyCut = 0;
  int ReadOn(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor, ZrIndexEntryReader& reader) override {
    // A test has to set stretch before it reads on; with 0 the call is refused.
    if (stretch == 0) return -2999;
    const Tree& tree = Of(spec);
    std::vector<std::pair<std::string, std::string>> rest;
    auto it = tree.entries.begin();
    // The entry under the cursor was handed out by the seek before, so reading starts one behind
    // it. The cursor has to stand on an entry, or the advance would run past the end.
    std::advance(it, cursor->position1 + 1);
    for (; it != tree.entries.end(); ++it)
      rest.emplace_back(keyCut != 0 ? it->first.substr(0, keyCut) : it->first, it->second);
    for (size_t from = 0; from < rest.size(); from += stretch) {
      const size_t count = std::min<size_t>(stretch, rest.size() - from);
      // The lengths of the first entry stand for the whole stretch, so its entries must all be of
      // one size. The all-set meets this with 10 bytes of key and 4 of data.
      const uint32_t keyLength = static_cast<uint32_t>(rest[from].first.size());
      const uint32_t dataLength = static_cast<uint32_t>(rest[from].second.size());
      std::string page;
      for (size_t i = from; i < from + count; ++i) page += rest[i].first + rest[i].second;
      uint32_t visited = 0;
      // The last length is the distance from one entry to the next, here key and data without a
      // gap: 14 bytes for the all-set, or 13 when the key is cut to 9.
      const bool more = reader.Entries(reinterpret_cast<const unsigned char*>(page.data()),
                                       static_cast<uint32_t>(count), keyLength, dataLength, keyLength + dataLength,
                                       visited);
      // A reader that wants more has used the whole stretch. One that stops says how many entries
      // it took, and the cursor rests on the last of these, so the next reading goes on without a
      // gap or a repeat.
      cursor->position1 += more ? static_cast<uint32_t>(count) : visited;
      if (!more) return 0;
    }
    // With 11 entries, the cursor on the first and stretches of 3, the reader gets 3, 3, 3 and 1
    // entries. The cursor is then on entry 10, the last, and the end is reported.
    return -2005;
  }
  int SeekSearchKey(const ZrIndexSpec*, ZrLocalBucketCru*, ZrMimIdxSearchKey*, ZrRef&) override { return -2999; }
  int GetCursorKey(const ZrIndexSpec*, ZrLocalBucketCru*, ZrIndexDataStream*, ZrRef&) override { return -2999; }
  // The cursor on the first entry at or after the key: 0 on the key, -2026
  // on a later one, -2005 behind the last.
  int SeekKey(const ZrIndexSpec* spec, ZrLocalBucketCru* cursor, const ZrIndexDataStream* key, ZrRef&) override {
    log.push_back("search " + Name(spec));
    const Tree& tree = Of(spec);
    const std::string wanted = Bytes(key);
    auto it = tree.entries.lower_bound(wanted);
    // Behind the last key the cursor keeps its old position.
    if (it == tree.entries.end()) return -2005;
    cursor->position1 = static_cast<uint32_t>(std::distance(tree.entries.begin(), it));
    return it->first == wanted ? 0 : -2026;
  }
  // Both bounds included; neither bound -5107, as the B+-tree service
  // answers (a range goes only with a copy of a cursor without one).
  int SelectRange(const ZrIndexSpec*, ZrLocalBucketCru* cursor, ZrIndexDataStream* lower,
                  ZrIndexDataStream* upper) override {
    log.push_back("select range");
    // Refused before the cursor's range is touched, so a range selected earlier stays in force.
    if (lower == nullptr && upper == nullptr) return -5107;
    // A new selection replaces both ends, and a null pointer stands for an end without a bound.
    auto& range = ranges[cursor];
    range.first = lower != nullptr ? std::make_shared<std::string>(Bytes(lower)) : nullptr;
    range.second = upper != nullptr ? std::make_shared<std::string>(Bytes(upper)) : nullptr;
    return 0;
  }
  // Kept by the cursor's address, outside the cursor. Each way a cursor goes or is overwritten
  // must therefore also update this map.
  std::map<const ZrLocalBucketCru*, std::pair<std::shared_ptr<std::string>, std::shared_ptr<std::string>>> ranges;
  int CreateCursor(int, const ZrIndexSpec* spec, ZrLocalBucketCru*& cursor) override {
    ZrBkIdxSpecEntry* entry = spec->GetOwnerEntry();
    // The cursor takes the index number of the entry that owns the handle. A handle without an
    // entry gets -2, which is also the number a cursor has by default.
    cursor = new ZrLocalBucketCru(base_, entry != nullptr ? entry->GetIndexNumber() : -2);
    cursor->serviceCursor = const_cast<ZrIndexSpec*>(spec);
    return 0;
  }
  int DeleteCursor(ZrLocalBucketCru*& cursor) override {
    // The range goes before the cursor is freed; otherwise a later cursor at the same address
    // would inherit it.
    ranges.erase(cursor);
    delete cursor;
    cursor = nullptr;
    return 0;
  }
  // The position and the range, as the B+-tree service copies them.
  int CopyCursor(ZrLocalBucketCru* target, const ZrLocalBucketCru* source) override {
    target->position1 = source->position1;
    auto range = ranges.find(source);
    // A source without a range also takes the target's range away, so a copy is how a cursor gets
    // rid of its range. The bound strings are shared by the copies, and a later selection puts new
    // ones in their place instead of changing them.
    if (range != ranges.end()) ranges[target] = range->second;
    else ranges.erase(target);
    return 0;
  }
  int CompareCursors(const ZrLocalBucketCru*, const ZrLocalBucketCru*) override { return -2999; }
  int CheckCursorRange(ZrLocalBucketCru*, ZrLocalBucketCru*) override { return -2999; }

 private:
  // Each opening makes a handle of its own, also for a name that is open already.
  int Open(const ZrString& name, ZrIndexSpec*& spec) {
    spec = new MemorySpec(this, name.StrGet(), &open);
    open.insert(spec);
    return 0;
  }
  static const std::string& Name(const ZrIndexSpec* spec) { return static_cast<const MemorySpec*>(spec)->name; }
  // The map's index operator adds an empty, non-unique tree when the name is unknown. A call
  // through a handle whose tree was erased therefore finds an empty tree.
  Tree& Of(const ZrIndexSpec* spec) { return trees[Name(spec)]; }
  // Gives the prepared answer once and resets it, so a single call fails and the next one works
  // normally.
  int Answer() {
    int answer = insertAnswer;
    insertAnswer = 0;
    return answer;
  }
};

// Hands out the services by name ("" and "MIM-Index-Service" the default)
// and notes the events dispatched to it.
class ServiceAdmin : public ZrLocalAdmin {
 public:
  explicit ServiceAdmin(ZrBase* base) : ZrLocalAdmin(base, 0) {}
  // The administration only lends the services out; they belong to the test. An unknown name is
  // -5109 with a null service.
  int AcquireIndexService(const ZrString& name, unsigned short, ZrIndexService*& service,
                          unsigned short& loaded) override {
    auto it = services.find(name.StrGet());
    service = it != services.end() ? it->second : nullptr;
    loaded = 0;
    return service != nullptr ? 0 : -5109;
  }
  int ReleaseIndexService(const ZrString&) override { return 0; }
  // The text and the severity of one event get the same position in the two vectors. The bucket
  // puts its error code into the severity, as the raw delete test shows with -2026.
  int Dispatch(const ZrEvent* event) override {
    events.emplace_back(event->GetMessageText());
    codes.push_back(event->GetSeverity());
    return 0;
  }
  std::map<std::string, ZrIndexService*> services;
  std::vector<std::string> events;
  std::vector<int> codes;
};

// Counts its own destruction in a number that lives in the factory, so the factory must outlive
// the buckets it made.
class ServedBucket : public ZrServBucket {
 public:
  explicit ServedBucket(int* deaths) : deaths_(deaths) {}
  ~ServedBucket() override { ++*deaths_; }
  ZrProcess*& GetCurrentProcess() override { return process; }
  // Returns a number that no other path here gives, so the test can tell a request that was passed
  // on from the -2998 of a bucket that serves nothing.
  int Serve(ZrTransaction*, job*&, int& error) override {
    error = 0;
    return 4711;
  }
  ZrProcess* process = nullptr;

 private:
  int* deaths_;
};

class ServerFactory : public ZrConnectionFactory {
 public:
  ZrBaseConnection* MakeConnection(ZrBase*) override { return nullptr; }
  ZrExcept* MakeExcept(ZrBase*) override { return nullptr; }
  void GetProtocolName(ZrString& name) override { name = "test"; }
  // Notes which local bucket asked and gives it a new object. The factory keeps no pointer to that
  // object; the local bucket has to delete it, which the count of deaths checks.
  ZrServBucket* MakeServBucket(ZrLocalBucket* bucket) override {
    made.push_back(bucket);
    return new ServedBucket(&deaths);
  }
  std::vector<ZrLocalBucket*> made;
  int deaths = 0;
};

// Gives every object it registers the next number.
class NumberingRegistry : public ZrComRegMgr {
 public:
  // Counts up before it assigns, so the first object gets 1.
  int RegisterService(ZrComReg* object) override {
    object->SetRegistrationNumber(++last);
    return 0;
  }
  int UnRegisterService(ZrComReg*) override { return 0; }
  uint32_t last = 0;
};

// Opens the protected settings of the base to the tests: the administration, the running mode, and
// the switch between a local base and a server.
class IdxDict : public TestDict {
 public:
  IdxDict() { logicalName_ = "people"; }
  void SetAdmin(ZrAdmin* admin) { admin_ = admin; }
  void SetRunning(unsigned short mode) { runningMode_ = mode; }
  // The three settings belong together. They must be in place before a bucket is built, as it is
  // built with its registration number and its served bucket.
  void BecomeServer(ZrComRegMgr* registry, ZrConnectionFactory* factory) {
    commMode_ = ZrCommServer;
    registrationMgr_ = registry;
    factory_ = factory;
  }
  // Drops the pointers to the registry and the factory, which are locals of a test and end before
  // the dictionary does.
  void BecomeLocal() {
    commMode_ = ZrCommNone;
    registrationMgr_ = nullptr;
    factory_ = nullptr;
  }
};

class BucketIdxTest : public ::testing::Test {
 protected:
  BucketIdxTest() {
    dict_.SetAdmin(admin_);
    // The empty name and the default service's name lead to the same object, so an index without a
    // service name shares its service with the all-set.
    admin_->services[""] = &service_;
    admin_->services["MIM-Index-Service"] = &service_;
    admin_->services["Other"] = &other_;
    person_ = Class("Person", 123);
    // The error details belong to the thread and outlast a test, so they are emptied before and
    // after each one.
    if (ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails()) details->Clear();
  }
  ~BucketIdxTest() override {
    if (ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails()) details->Clear();
    // The bucket goes first, while the dictionary, the services with their open indexes and the
    // path entries are still there.
    delete bucket_;
    dict_.BecomeLocal();
    for (ZrIdxMemberEntry* entry : entries_) delete entry;
  }
  // The class needs its own handle, both for the bucket and as the base handle of an inheriting
  // class. The version is 0, matching the references that Ref makes.
  ZrMetaPersClass* Class(const char* name, uint32_t number) {
    ZrMetaPersClass* cls = dict_.Add<ZrMetaPersClass>(name, ZrClassId(number, 0));
    ZrMetaTypeHandle* handle = nullptr;
    dict_.GetHandle(handle, ZrClassId(number, 0));
    cls->SetOwnHandle(handle);
    return cls;
  }
  // An index description named `index` in `service` with a member path
  // of logical number `number` owned by `owner` (the class itself when
  // null), listed in the class `list` (the class itself when null).
  ZrIndexMP* AddIndex(ZrMetaPersClass* cls, const char* index, int16_t number, const char* service = "",
                      ZrMetaPersClass* owner = nullptr, ZrMetaPersClass* list = nullptr) {
    auto* key = new ZrIdxMemberEntry(cls->GetBase(), nullptr, ZrNoSurrTuple);
    // The member name is the same for all indexes made here; the tests pass ready-made keys, so no
    // key is taken from an object.
    key->SetMemberName(ZrString("name"));
    auto* definition = new ZrIdxDesc(cls->GetBase(), nullptr, ZrNoSurrTuple);
    definition->SetClassName(cls->GetName());
    definition->SetIndexName(ZrString(index));
    definition->SetServiceName(ZrString(service));
    definition->AppendIdxEntry(key);
    auto* desc = new ZrIndexDesc(cls->GetBase(), nullptr, ZrNoSurrTuple);
    desc->SetIndexName(ZrString(index));
    desc->SetDesc(definition);
    cls->AppendIdxDesc(desc);
    // A usable index has two parts: the description in the class and a member path with the
    // logical number. Owner and list are separate so that a derived class's path can be put in its
    // base's list.
    return AddPath(owner != nullptr ? owner : cls, list != nullptr ? list : cls, index, number, service);
  }
  ZrIndexMP* AddPath(ZrMetaPersClass* owner, ZrMetaPersClass* list, const char* index, int16_t number,
                     const char* service = "") {
    auto* pathEntry = new ZrIdxMemberEntry;
    pathEntry->SetIndexName(ZrString(index));
    pathEntry->SetServiceName(ZrString(service));
    // The path gets only a pointer to this entry, and the fixture deletes it at the end.
    entries_.push_back(pathEntry);
    auto* path = new ZrIndexTypeMP(owner, nullptr, 0);
    path->SetIdxEntry(pathEntry);
    // This number is what the callers pass as the index number: byName with number 1 is reached by
    // InsertIndex(nullptr, 1, ...).
    path->SetLogicalIndexNumber(number);
    list->InsertIndexMP(path);
    return path;
  }
  ZrLocalBucket& Bucket() {
    // Made at the first use, so a test can add its indexes to the class beforehand. A test that
    // deletes the bucket and sets the pointer to null gets a new one here.
    if (bucket_ == nullptr) bucket_ = new ZrLocalBucket(person_, &dict_);
    return *bucket_;
  }
  // The all-set read on from its first reference by a service that hands
  // `stretch` references at a time: the first one and those read on.
  std::vector<ZrRef> ReadAllSetOn(uint32_t stretch) {
    service_.stretch = stretch;
    ZrBucketCru* cursor = Bucket().CreateCursor(nullptr, nullptr, -2);
    ZrRef ref;
    std::vector<ZrRef> refs;
    // Reading on starts behind the cursor's position, so a seek to the first entry has to come
    // before it, and its reference is added by hand.
    EXPECT_EQ(Bucket().SeekRd(cursor, 0, 0, ref, nullptr, nullptr, 0, 0), 0);
    refs.push_back(ref);
    // Appends to what the vector holds. The service's -2005 at the end of the tree arrives here as
    // 0.
    EXPECT_EQ(Bucket().ReadOn(cursor, refs), 0);
    Bucket().DeleteCursor(cursor);
    return refs;
  }
  // Only the low word differs between these references, so their order in the all-set is the order
  // of the numbers.
  static ZrRef Ref(uint32_t low) { return ZrRef(ZrObjId(0, low, 0), 0, ZrClassId(123, 0)); }
  // Wraps the same reference in the stored form that member indexes keep as their data.
  ZrSecRef Sec(uint32_t low) {
    ZrSecRef sec;
    sec.Init(dict_.GetTypeMgr(), Ref(low));
    return sec;
  }
  // Null when nothing was reported. The pointer leads into the thread's own list, so the tests ask
  // anew after each failure.
  static const ZrErrorDetail* LastDetail() {
    ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails();
    return details != nullptr && details->GetCount() > 0 ? details->Get(details->GetCount() - 1) : nullptr;
  }
  static uint32_t DetailCount() {
    ZrErrorDetails* details = ZrErrorDetails::GetTLSErrorDetails();
    return details != nullptr ? details->GetCount() : 0;
  }
  ZrBkIdxSpecEntry* Entry(const char* name) {
    uint32_t position = 0;
    return Bucket().IndexList().Find(ZrString(name), position);
  }
  // Stores objects 1..n in the all-set and their keys "k<n>" into index 1
  // (byName, made here).
  void Fill(std::initializer_list<uint32_t> lows) {
    // Index 1 has to exist already, so MakeByName comes first. An ASSERT in here ends only this
    // function and not the calling test.
    for (uint32_t low : lows) {
      ZrRef ref = Ref(low);
      ASSERT_EQ(Bucket().StoreObjRef(nullptr, ref), 0);
      // The keys sort as text: "k10" and "k11" come between "k1" and "k2" in byName, while the
      // all-set sorts the same objects by number.
      std::string key = "k" + std::to_string(low);
      ASSERT_EQ(Bucket().InsertIndex(nullptr, 1, static_cast<uint32_t>(key.size()), key.data(), Sec(low)), 0);
    }
  }
  void MakeByName() {
    AddIndex(person_, "byName", 1);
    // The tree is put in place directly, under the class number in five digits, an underscore and
    // the index name. CreateIndex did not run for it, so it allows repeated keys.
    service_.trees["00123_byName"];
  }

  std::vector<ZrIdxMemberEntry*> entries_;  // freed after the dictionary
  IdxDict dict_;
  MemoryService service_;
  MemoryService other_;
  ServiceAdmin* admin_ = new ServiceAdmin(&dict_);  // the base deletes it
  ZrMetaPersClass* person_;
  ZrLocalBucket* bucket_ = nullptr;
};

}  // namespace

TEST_F(BucketIdxTest, AllSetEntryIsTheIdentifierWithItsClassIdentifier) {
  // Each part of the reference has its own value, so a part stored in the wrong place shows. The
  // database number 3 enters neither the key nor the data.
  ZrRef ref(ZrObjId(7, 0x01020304, 0x0506), 3, ZrClassId(123, 2));
  ASSERT_EQ(Bucket().StoreObjRef(nullptr, ref), 0);
  const auto& entries = service_.trees.at("ZrObjId").entries;
  ASSERT_EQ(entries.size(), 1u);
  unsigned char key[16] = {}, data[8] = {};
  ZrTypeMgr* types = dict_.GetTypeMgr();
  // The expected bytes come from the type manager itself: 10 for the identifier, two words of 4
  // and one of 2, and 4 for the class number with its version.
  uint32_t keyLength = types->Store(15, key, &ref.id, 1, 1);
  uint32_t dataLength = types->Store(16, data, &ref.classId, 1, 1);
  EXPECT_EQ(keyLength, 10u);
  EXPECT_EQ(dataLength, 4u);
  EXPECT_EQ(entries.begin()->first, std::string(reinterpret_cast<char*>(key), keyLength));
  EXPECT_EQ(entries.begin()->second, std::string(reinterpret_cast<char*>(data), dataLength));
  EXPECT_EQ(Bucket().RefreshObjRef(nullptr, ref), 0);
  EXPECT_EQ(Bucket().DeleteObjRef(nullptr, ref), 0);
  EXPECT_TRUE(entries.empty());
  // The all-set is created as a unique index.
  service_.trees.erase("ZrObjId");
  // The tree was erased and the index is closed here, so the next call cannot open anything and
  // has to create it.
  ASSERT_EQ(Bucket().CloseIndexTree(), 0);
  ASSERT_EQ(Bucket().CreateExtentIndex(), 0);
  ASSERT_EQ(service_.duplicates.count("ZrObjId"), 1u);
  EXPECT_FALSE(service_.duplicates["ZrObjId"]);
}

TEST_F(BucketIdxTest, SecondStoreOfAnObjectIsADuplicateExceptDuringAReorganisation) {
  ZrRef ref = Ref(5);
  ASSERT_EQ(Bucket().StoreObjRef(nullptr, ref), 0);
  // The all-set's tree is unique, so the same identifier is refused even with the same class.
  EXPECT_EQ(Bucket().StoreObjRef(nullptr, ref), -2028);
  const ZrErrorDetail* detail = LastDetail();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->code, -2028);
  EXPECT_STREQ(detail->text.StrGet(), "Person::AllSet");
  EXPECT_STREQ(detail->name.StrGet(), "StoreObjRef");
  EXPECT_EQ(detail->ref, ref);

  const uint32_t before = DetailCount();
  // The switch takes no base or bucket, so it holds beyond this one. It must be ended again, or
  // later duplicates would pass unreported as well.
  ZrBeginReorganisation();
  EXPECT_EQ(Bucket().StoreObjRef(nullptr, ref), 0);
  ZrEndReorganisation();
  EXPECT_FALSE(ZrIsReorganisationRunning());
  EXPECT_EQ(DetailCount(), before);
  // The same store after the end shows that the tolerance ended with the reorganisation and left
  // nothing behind in the bucket.
  EXPECT_EQ(Bucket().StoreObjRef(nullptr, ref), -2028);
}

// The entry of a new object that stands for the lookup of its identifier:
// it says "entered" only where the lookup would have searched the all-set
// and missed, and the all-set took the object; an identifier there, an
// index not kept or not complete change nothing and leave no error detail
// (the caller asks the usual way then).
TEST_F(BucketIdxTest, EntryOfANewObjectTellsWhetherTheAllSetTookIt) {
  // The result alone does not tell the outcome: three rows return 0 and only the first entered the
  // object. The caller must look at entered as well. An index still updating gives -5132 here,
  // although StoreObjRef with the same flag reaches the service.
  struct Case {
    const char* name;
    uint32_t state;
    uint32_t resourceFlags;
    bool present;
    int result;
    bool entered;
  } cases[] = {
      {"ok, absent", ZrDBIdxDescEntry::kOk, 0, false, 0, true},
      {"ok, present", ZrDBIdxDescEntry::kOk, 0, true, -2028, false},
      {"ok, not kept (flag 0x10000)", ZrDBIdxDescEntry::kOk, 0x10000, false, 0, false},
      {"kept but incomplete (updating, flag 0x200)", ZrDBIdxDescEntry::kUpdating, 0x200, false, -5132, false},
      {"update", ZrDBIdxDescEntry::kUpdate, 0, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new bucket for each row, so that no state set for the row before stays on its entries.
    delete bucket_;
    bucket_ = nullptr;
    // The all-set, unique as it is created.
    service_.trees["ZrObjId"].unique = true;
    auto& entries = service_.trees["ZrObjId"].entries;
    entries.clear();
    // The entries are set to kOk first, since the object that a row needs beforehand is stored
    // through the bucket and would not get in under the row's own state.
    for (uint32_t i = 0; i < Bucket().IndexList().GetNum(); ++i)
      Bucket().IndexList().Element(i)->GetDescription()->SetState(ZrDBIdxDescEntry::kOk);
    ZrRef ref = Ref(6);
    if (c.present) {
      ASSERT_EQ(Bucket().StoreObjRef(nullptr, ref), 0);
    }
    for (uint32_t i = 0; i < Bucket().IndexList().GetNum(); ++i)
      Bucket().IndexList().Element(i)->GetDescription()->SetState(c.state);
    BufResource resource(&dict_);
    resource.SetFlagBits(c.resourceFlags);
    const auto before = entries;
    const uint32_t details = DetailCount();
    // Starts with the opposite of the expected value, so a call that forgets to write it is
    // noticed.
    bool entered = !c.entered;
    EXPECT_EQ(Bucket().EnterNewObjRef(&resource, ref, entered), c.result);
    EXPECT_EQ(entered, c.entered);
    EXPECT_EQ(DetailCount(), details);
    if (c.entered) {
      ASSERT_EQ(entries.size(), 1u);
      // Back to kOk, as the check by RefreshObjRef would get -5132 from an index that is not
      // complete.
      for (uint32_t i = 0; i < Bucket().IndexList().GetNum(); ++i)
        Bucket().IndexList().Element(i)->GetDescription()->SetState(ZrDBIdxDescEntry::kOk);
      EXPECT_EQ(Bucket().RefreshObjRef(nullptr, ref), 0);
    } else {
      EXPECT_EQ(entries, before);
    }
  }
}

TEST_F(BucketIdxTest, RefreshOfAnObjectWhoseAllSetEntryWasDeletedIsDeleted) {
  ZrRef ref = Ref(9);
  ASSERT_EQ(Bucket().StoreObjRef(nullptr, ref), 0);
  ASSERT_EQ(Bucket().DeleteObjRef(nullptr, ref), 0);
  // A missing entry means a deleted object here, so the answer is -2017 and not the service's own
  // -2026.
  EXPECT_EQ(Bucket().RefreshObjRef(nullptr, ref), -2017);
  // Deleting it again fails in the service and names the operation.
  EXPECT_EQ(Bucket().DeleteObjRef(nullptr, ref), -2026);
  ASSERT_NE(LastDetail(), nullptr);
  EXPECT_STREQ(LastDetail()->text.StrGet(), "Person::AllSet");
  EXPECT_STREQ(LastDetail()->name.StrGet(), "DeleteObjRef");
}

TEST_F(BucketIdxTest, IndexStateDecidesWhetherAnOperationReachesTheService) {
  MakeByName();
  // The rows show two kinds of refusal. A write to an index that is not kept is skipped and
  // returns 0, so the caller goes on; RefreshObjRef needs a complete index and returns -5132 for
  // "update" and "updating". A state outside the table stops everything with -5132.
  struct Case {
    const char* name;
    uint32_t state;
    uint32_t resourceFlags;
    int store, del, refresh, insert, remove;  // results; -1 marks "reached the service and succeeded"
  } cases[] = {
      {"ok", ZrDBIdxDescEntry::kOk, 0, -1, -1, -1, -1, -1},
      // A resource with flag 0x200 maintains an "ok" index only for deletes.
      {"ok, flag 0x200", ZrDBIdxDescEntry::kOk, 0x200, 0, -1, -1, 0, -1},
      {"ok, flag 0x10000", ZrDBIdxDescEntry::kOk, 0x10000, 0, 0, -1, 0, 0},
      {"update", ZrDBIdxDescEntry::kUpdate, 0, 0, 0, -5132, 0, 0},
      {"updating, flag 0x200", ZrDBIdxDescEntry::kUpdating, 0x200, -1, -1, -5132, -1, -1},
      {"outside the table", 0x77, 0, -5132, -5132, -5132, -5132, -5132},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new bucket lists its indexes again before the row's state is set on all of them.
    delete bucket_;
    bucket_ = nullptr;
    service_.trees["ZrObjId"].entries.clear();
    service_.trees["00123_byName"].entries.clear();
    for (uint32_t i = 0; i < Bucket().IndexList().GetNum(); ++i)
      Bucket().IndexList().Element(i)->GetDescription()->SetState(c.state);
    BufResource resource(&dict_);
    resource.SetFlagBits(c.resourceFlags);
    // The service holds the object and its key, so that every call that
    // reaches it succeeds.
    ZrRef ref = Ref(3);
    std::string key = "k3";
    service_.trees["ZrObjId"].entries.clear();
    {
      // The entries are written straight into the trees, as the bucket itself may refuse to store
      // them under the state of this row.
      unsigned char id[16];
      uint32_t n = dict_.GetTypeMgr()->Store(15, id, &ref.id, 1, 1);
      unsigned char cls[8];
      uint32_t m = dict_.GetTypeMgr()->Store(16, cls, &ref.classId, 1, 1);
      service_.trees["ZrObjId"].entries.emplace(std::string(reinterpret_cast<char*>(id), n),
                                                std::string(reinterpret_cast<char*>(cls), m));
      ZrSecRef sec = Sec(3);
      service_.trees["00123_byName"].entries.emplace(
          key, std::string(reinterpret_cast<const char*>(sec.GetImage()), sec.GetLength()));
    }
    // The order counts: the refresh needs the object still there, and the store comes after the
    // delete so that a unique all-set does not refuse it as a duplicate.
    struct Step {
      const char* what;
      int expected;
      std::function<int()> call;
    } steps[] = {
        {"insert", c.insert, [&] { return Bucket().InsertIndex(&resource, 1, 2, "k4", Sec(4)); }},
        {"delete", c.remove, [&] { return Bucket().DeleteIndex(&resource, 1, 2, key.data(), Sec(3)); }},
        {"refresh", c.refresh, [&] { return Bucket().RefreshObjRef(&resource, ref); }},
        {"delete", c.del, [&] { return Bucket().DeleteObjRef(&resource, ref); }},
        {"insert", c.store, [&] { return Bucket().StoreObjRef(&resource, ref); }},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      // Emptied before each call, so that an entry of the step before cannot pass for this one's.
      service_.log.clear();
      int result = step.call();
      // The last log entry has to begin with the step's word; a refresh shows up as a "search".
      // Making a std::string of step.what compares the text and not the pointers.
      bool reached = !service_.log.empty() && service_.log.back().rfind(step.what == std::string("refresh") ? "search" : step.what, 0) == 0;
      if (step.expected == -1) {
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(reached);
      } else {
        EXPECT_EQ(result, step.expected);
        EXPECT_FALSE(reached);
      }
    }
  }
}

TEST_F(BucketIdxTest, MissingIndexOrServiceStopsTheOperation) {
  MakeByName();
  ZrRef ref = Ref(1);
  EXPECT_EQ(Bucket().InsertIndex(nullptr, 7, 2, "k1", Sec(1)), -2020);
  // An open-index handle without a service.
  ASSERT_EQ(Bucket().StoreObjRef(nullptr, ref), 0);
  // The store before this line has opened the all-set, so its entry holds a handle that can be put
  // aside.
  ZrBkIdxSpecEntry* entry = Bucket().GetIdxSpec(0);
  ZrIndexSpec* open = entry->GetIndexSpec();
  MemorySpec orphan(nullptr, "ZrObjId");
  entry->SetIndexSpec(&orphan);
  EXPECT_EQ(Bucket().StoreObjRef(nullptr, ref), -5103);
  int error = 0;
  // The count is 0 both for an empty index and for a failure, so only the error output tells them
  // apart.
  EXPECT_EQ(Bucket().GetNum(nullptr, &error, 0), 0);
  EXPECT_EQ(error, -5103);
  EXPECT_EQ(Bucket().CreateCursor(nullptr, &error, 0), nullptr);
  EXPECT_EQ(error, 0);  // no cursor without a service, and no error
  // The real handle goes back before the test ends. The orphan lies on the stack, and the bucket's
  // list must not be left to delete it.
  entry->SetIndexSpec(open);
  // A member index that is not complete counts nothing.
  Entry("byName")->GetDescription()->SetState(ZrDBIdxDescEntry::kUpdating);
  EXPECT_EQ(Bucket().GetNum(nullptr, &error, 1), 0);
  EXPECT_EQ(error, -5132);
}

TEST_F(BucketIdxTest, MemberIndexKeysCarryTheStoredReference) {
  MakeByName();
  // Named as unique and then erased, so that opening below has to go through CreateIndex, where
  // the tree becomes unique.
  service_.uniqueNames.insert("00123_byName");
  service_.trees.erase("00123_byName");
  ZrIndexMP* path = nullptr;
  ASSERT_EQ(Bucket().GetIndexMP(path, 1, 0), 0);
  int16_t number = 1;
  // The last argument allows the creation; the tree was erased, so without it the index could not
  // be opened.
  ASSERT_EQ(Bucket().OpenMemberIndex(ZrString("byName"), ZrString(""), path, number, 1), 0);
  // The stream covers four bytes, without the closing zero, and the stored key is exactly those.
  ZrSimpleIndexDataStream key(0, const_cast<char*>("anna"), 4);
  ZrSecRef sec = Sec(12);
  // As many bytes as the 10 of an identifier and the 4 of a class identifier together.
  ASSERT_EQ(sec.GetLength(), 14);
  ASSERT_EQ(Bucket().InsertIndex(nullptr, 1, &key, sec), 0);
  const auto& entries = service_.trees.at("00123_byName").entries;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.begin()->first, "anna");
  EXPECT_EQ(entries.begin()->second, std::string(reinterpret_cast<const char*>(sec.GetImage()), 14));

  // The key alone decides in a unique index, so another object with "anna" is refused. The detail
  // names the object that was refused, 13, and not the one that holds the key.
  EXPECT_EQ(Bucket().InsertIndex(nullptr, 1, &key, Sec(13)), -2028);
  ASSERT_NE(LastDetail(), nullptr);
  EXPECT_STREQ(LastDetail()->text.StrGet(), "Person::byName");
  EXPECT_STREQ(LastDetail()->name.StrGet(), "InsertIndex");
  EXPECT_EQ(LastDetail()->ref, Ref(13));

  // The key exists but belongs to object 12. The reference is compared too, so deleting for 13
  // must not remove the other object's entry.
  EXPECT_EQ(Bucket().DeleteIndex(nullptr, 1, &key, Sec(13)), -2026);
  EXPECT_STREQ(LastDetail()->name.StrGet(), "DeleteIndex");
  EXPECT_EQ(Bucket().DeleteIndex(nullptr, 1, &key, sec), 0);
  EXPECT_TRUE(entries.empty());
}

TEST_F(BucketIdxTest, FailedRawDeleteIsDroppedInRunningMode400ElseReported) {
  MakeByName();
  // One field serves for the error details and for the dispatched events, because a reported
  // failure leaves exactly one of each.
  struct Case {
    unsigned short running;
    int result;
    size_t events;
  } cases[] = {{0x400, 0, 0}, {0, -2026, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.running);
    dict_.SetRunning(c.running);
    admin_->events.clear();
    const uint32_t before = DetailCount();
    // The key is not in the index in either row, so the service fails both times; only the running
    // mode decides whether the caller hears of it.
    EXPECT_EQ(Bucket().DeleteIndex(nullptr, 1, 5, "nokey", Sec(4)), c.result);
    EXPECT_EQ(DetailCount(), before + c.events);
    ASSERT_EQ(admin_->events.size(), c.events);
    if (c.events != 0) {
      ZrString printed;
      Ref(4).PrintToZrString(printed, nullptr);
      EXPECT_EQ(admin_->events[0], std::string("DeleteIndex ") + printed.StrGet() + " index Person::byName");
      EXPECT_EQ(admin_->codes[0], -2026);
      EXPECT_STREQ(LastDetail()->name.StrGet(), "DeleteIndex");
    }
  }
  dict_.SetRunning(0);
}

TEST_F(BucketIdxTest, CursorWalksTheAllSetForwardsAndBackwards) {
  MakeByName();
  // Stored out of order, so the walk in the order 1, 2, 3 comes from the index and not from the
  // insertion.
  Fill({3, 1, 2});
  int error = 7;
  EXPECT_EQ(Bucket().GetNum(nullptr, &error, 0), 3);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Bucket().GetNum(nullptr, nullptr, 1), 3);
  // The numbers -2 and 0 both mean the all-set.
  ZrBucketCru* cursor = Bucket().CreateCursor(nullptr, &error, -2);
  ASSERT_NE(cursor, nullptr);
  EXPECT_EQ(error, 0);
  ZrLocalBucketCru* position = cursor->cast2ZrLocalBucketCru();
  ASSERT_NE(position, nullptr);
  EXPECT_EQ(position->bucket, bucket_);
  EXPECT_EQ(cursor->GetKind(), 0xAA50);

  ZrRef ref;
  std::vector<uint32_t> seen;
  for (int32_t i = 0; i < 3; ++i) {
    // The all-set hands no key back: the length out is 0, the buffer
    // stays as it was.
    uint32_t keyLength = 99;
    unsigned char key[99];
    std::memset(key, 0xEE, sizeof key);
    // The first round asks for offset 0 from the start, the later ones for one step from the
    // current entry.
    ASSERT_EQ(Bucket().SeekRd(cursor, i == 0 ? 0 : 1, i == 0 ? 0 : 1, ref, &keyLength, key, 0, 0), 0);
    seen.push_back(ref.id.low);
    EXPECT_EQ(ref.classId.number, 123);
    EXPECT_EQ(ref.database, 0);
    EXPECT_EQ(keyLength, 0u);
    EXPECT_EQ(std::count(key, key + sizeof key, 0xEE), 99);
  }
  EXPECT_EQ(seen, std::vector<uint32_t>({1, 2, 3}));
  // Past the end the reference is cleared as well, so a caller that overlooks the code does not
  // get the last object again.
  EXPECT_EQ(Bucket().SeekRd(cursor, 1, 1, ref, nullptr, nullptr, 0, 0), -2005);
  EXPECT_FALSE(ref.id.low != 0);

  // Backwards, mode 0 seeks from the end with the negated offset, and mode
  // 2 from the start.
  struct Case {
    int32_t offset;
    int mode;
    const char* move;
    uint32_t low;
  } cases[] = {{0, 0, "move 2 0 5", 3}, {1, 0, "move 2 -1 5", 2}, {-1, 2, "move 0 1 5", 2}, {1, 1, "move 1 -1 5", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.move);
    service_.log.clear();
    ASSERT_EQ(Bucket().SeekRd(cursor, c.offset, c.mode, ref, nullptr, nullptr, 5, 1), 0);
    ASSERT_FALSE(service_.log.empty());
    EXPECT_EQ(service_.log.back(), c.move);
    EXPECT_EQ(ref.id.low, c.low);
  }
  EXPECT_EQ(Bucket().DeleteCursor(cursor), 0);
}

// The extent read on in one call, a page's stretch at a time, gives the
// references that the cursor's steps give, across the stretches' edges; an
// entry whose identifier image is short ends the reading with -2016.
TEST_F(BucketIdxTest, ReadingTheAllSetOnGivesWhatTheStepsGive) {
  MakeByName();
  // Eleven objects leave ten behind the first, so a stretch of 3 ends with a partly filled one, 10
  // fits exactly and 64 is never full.
  Fill({7, 3, 9, 1, 5, 2, 8, 4, 6, 10, 11});
  auto stepped = [&] {
    std::vector<std::string> seen;
    ZrBucketCru* cursor = Bucket().CreateCursor(nullptr, nullptr, -2);
    ZrRef ref;
    // The loop ends at the first code that is not 0; the count of 11 below catches a walk that
    // broke off early.
    for (int r = Bucket().SeekRd(cursor, 0, 0, ref, nullptr, nullptr, 0, 0); r == 0;
         r = Bucket().SeekRd(cursor, 1, 1, ref, nullptr, nullptr, 0, 0)) {
      ZrString text;
      ref.PrintToZrString(text, nullptr);
      seen.push_back(text.StrGet());
    }
    Bucket().DeleteCursor(cursor);
    return seen;
  };
  const std::vector<std::string> expected = stepped();
  ASSERT_EQ(expected.size(), 11u);
  for (uint32_t stretch : {1u, 3u, 10u, 64u}) {
    SCOPED_TRACE(stretch);
    const std::vector<ZrRef> refs = ReadAllSetOn(stretch);
    std::vector<std::string> seen;
    for (const ZrRef& r : refs) {
      ZrString text;
      r.PrintToZrString(text, nullptr);
      seen.push_back(text.StrGet());
      EXPECT_EQ(r.classId.number, 123);
      EXPECT_EQ(r.database, 0);
    }
    EXPECT_EQ(seen, expected);
  }
  // One byte less than the 10 of an identifier. The stretch is still 64 from the loop above, so
  // the service does hand out entries and the refusal comes from the bucket.
  service_.keyCut = 9;
  ZrBucketCru* cursor = Bucket().CreateCursor(nullptr, nullptr, -2);
  ZrRef ref;
  ASSERT_EQ(Bucket().SeekRd(cursor, 0, 0, ref, nullptr, nullptr, 0, 0), 0);
  std::vector<ZrRef> refs;
  EXPECT_EQ(Bucket().ReadOn(cursor, refs), -2016);
  EXPECT_TRUE(refs.empty());
  Bucket().DeleteCursor(cursor);
}

// The extent read on in pieces of at most `most` references, each piece's
// reading going on from where the one before stopped, gives what one
// reading gives, over stretches shorter and longer than a piece; a piece
// already full reads nothing and moves nothing.
TEST_F(BucketIdxTest, ReadingTheAllSetOnInPiecesGivesWhatOneReadingGives) {
  MakeByName();
  Fill({7, 3, 9, 1, 5, 2, 8, 4, 6, 10, 11});
  for (uint32_t stretch : {1u, 3u, 10u, 64u}) {
    const std::vector<ZrRef> whole = ReadAllSetOn(stretch);
    ASSERT_EQ(whole.size(), 11u);
    // The sizes cover a piece that is full from the start, pieces that end inside a stretch, one
    // that takes exactly all 11 and one that is never filled.
    for (size_t most : {size_t{1}, size_t{2}, size_t{4}, size_t{5}, size_t{11}, size_t{100}}) {
      SCOPED_TRACE(testing::Message() << "stretch " << stretch << ", pieces of " << most);
      ZrBucketCru* cursor = Bucket().CreateCursor(nullptr, nullptr, -2);
      ZrRef ref;
      ASSERT_EQ(Bucket().SeekRd(cursor, 0, 0, ref, nullptr, nullptr, 0, 0), 0);
      std::vector<ZrRef> read{ref}, piece;
      // The first piece holds the reference sought already.
      piece.push_back(ref);
      // The bound only stops a reading that makes no progress. The longest case, pieces of 1,
      // needs 12 rounds: eleven full pieces and an empty one.
      for (int pieces = 0; pieces < 20; ++pieces) {
        ASSERT_EQ(Bucket().ReadOn(cursor, piece, most), 0);
        ASSERT_LE(piece.size(), most);
        // The sought reference is in read already, so the first piece is taken over from its
        // second element on.
        read.insert(read.end(), pieces == 0 ? piece.begin() + 1 : piece.begin(), piece.end());
        // A piece that is not full means the end of the all-set. With pieces of 11 the first is
        // full, so a second, empty one is needed to find the end.
        if (piece.size() < most) break;
        // A full piece reads nothing more.
        ASSERT_EQ(Bucket().ReadOn(cursor, piece, most), 0);
        ASSERT_EQ(piece.size(), most);
        piece.clear();
      }
      Bucket().DeleteCursor(cursor);
      ASSERT_EQ(read.size(), whole.size());
      for (size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(read[i].id.low, whole[i].id.low) << i;
        EXPECT_EQ(read[i].classId.number, whole[i].classId.number) << i;
      }
    }
  }
}

// Every field of the identifier and class images read on lands in its own
// place: base, low and high words and class number and version, each with
// all of its bytes set apart from the others, as the steps load them.
TEST_F(BucketIdxTest, ReadingTheAllSetOnKeepsEveryFieldOfEachReference) {
  // The bytes within a value differ, so a swapped byte order shows, and several words have their
  // top bit set, which shows a load that widens a signed number.
  ZrRef stored[] = {
      ZrRef(ZrObjId(0x11223344, 0x01020304, 0x0506), 0, ZrClassId(0x0708, 0x090a)),
      ZrRef(ZrObjId(0xa1b2c3d4, 0xfffffffe, 0xfedc), 0, ZrClassId(0xfffe, 0x8001)),
      ZrRef(ZrObjId(0, 0x80000000, 0x0001), 0, ZrClassId(0x0100, 0)),
      ZrRef(ZrObjId(0xffffffff, 0x00000001, 0x8000), 0, ZrClassId(1, 0xffff)),
      ZrRef(ZrObjId(5, 0x7f000000, 0x00ff), 0, ZrClassId(0x00ff, 0x0100)),
  };
  for (ZrRef& ref : stored) ASSERT_EQ(Bucket().StoreObjRef(nullptr, ref), 0);
  struct Fields {
    uint32_t base, low;
    uint16_t high, database, number, version;
    bool operator==(const Fields& o) const {
      return base == o.base && low == o.low && high == o.high && database == o.database && number == o.number &&
             version == o.version;
    }
  };
  // Takes each part by itself, so the comparison does not depend on what the equality of ZrRef
  // covers.
  const auto fields = [](const ZrRef& r) {
    return Fields{r.id.base, r.id.low, r.id.high, r.database, r.classId.number, r.classId.version};
  };
  std::vector<Fields> expected;
  {
    // The expected values come from a walk by single steps and not from the array above, because
    // the index returns the objects in key order.
    ZrBucketCru* cursor = Bucket().CreateCursor(nullptr, nullptr, -2);
    ZrRef ref;
    for (int r = Bucket().SeekRd(cursor, 0, 0, ref, nullptr, nullptr, 0, 0); r == 0;
         r = Bucket().SeekRd(cursor, 1, 1, ref, nullptr, nullptr, 0, 0))
      expected.push_back(fields(ref));
    Bucket().DeleteCursor(cursor);
  }
  ASSERT_EQ(expected.size(), 5u);
  for (uint32_t stretch : {1u, 2u, 64u}) {
    SCOPED_TRACE(stretch);
    const std::vector<ZrRef> refs = ReadAllSetOn(stretch);
    ASSERT_EQ(refs.size(), expected.size());
    for (size_t i = 0; i < refs.size(); ++i) EXPECT_TRUE(fields(refs[i]) == expected[i]) << i;
  }
}

TEST_F(BucketIdxTest, MemberIndexSeekHandsBackTheKey) {
  MakeByName();
  Fill({2, 1});
  ZrBucketCru* cursor = Bucket().CreateCursor(nullptr, nullptr, 1);
  ASSERT_NE(cursor, nullptr);
  char buffer[8] = {};
  // On the way in this is the size of the buffer, on the way out the length of the key, so it has
  // to be set again before each seek.
  uint32_t keyLength = sizeof buffer;
  ZrRef ref;
  ASSERT_EQ(Bucket().SeekRd(cursor, 0, 0, ref, &keyLength, buffer, 0, 0), 0);
  EXPECT_EQ(keyLength, 2u);
  EXPECT_EQ(std::string(buffer, keyLength), "k1");
  EXPECT_EQ(ref, Ref(1));
  // A buffer too small for the key gets the part that fits, and the length
  // tells the whole key.
  char small[1] = {};
  keyLength = 1;
  // Too small a buffer is no error: the seek succeeds and moves on, and only a length greater than
  // the buffer tells the caller that the key was cut.
  ASSERT_EQ(Bucket().SeekRd(cursor, 1, 1, ref, &keyLength, small, 0, 0), 0);
  EXPECT_EQ(keyLength, 2u);
  EXPECT_EQ(small[0], 'k');
  EXPECT_EQ(ref, Ref(2));
  EXPECT_EQ(Bucket().DeleteCursor(cursor), 0);
}

namespace {

// A bucket whose buffer reads note what they load.
class LoadingBucket : public ZrLocalBucket {
 public:
  using ZrLocalBucket::ZrLocalBucket;
  // The lock is kept as an address, to see which of the caller's two specifications was used. The
  // watched object is copied as a number, so it shows what the watch named at the time of this
  // load.
  struct Load {
    uint32_t low;
    const ZrLockSpec* lock;
    bool watched;
    uint32_t origin;
  };
  std::vector<Load> loads;
  // Returned by every load after it was noted, so a failing load still appears in the list.
  int answer = 0;

 protected:
  int ReadObjectBuffer(ZrTransactionResource*, ZrRef& ref, const ZrLockSpec* lock, const ZrWatchSpec* watch,
                       ZrPCBufCollection*) override {
    loads.push_back({ref.id.low, lock, watch != nullptr, watch != nullptr ? watch->watched.id.low : 0});
    return answer;
  }
};

}  // namespace

TEST_F(BucketIdxTest, SeekGetReadsUpToNReferencesAndEndsWellAfterOne) {
  MakeByName();
  Fill({1, 2, 3});
  // Asked goes in as the room in the array and count comes out as the number read. Running into
  // the end after at least one reference is a success; -2005 comes only when there was none at
  // all.
  struct Case {
    const char* name;
    int32_t offset;
    uint16_t asked;
    int result;
    uint16_t count;
    std::vector<uint32_t> lows;
  } cases[] = {
      {"two of three", 0, 2, 0, 2, {1, 2}},
      {"all and past the end", 0, 5, 0, 3, {1, 2, 3}},
      {"the last one at the end", 2, 4, 0, 1, {3}},
      {"none", 3, 4, -2005, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZrBucketCru* cursor = Bucket().CreateCursor(nullptr, nullptr, 1);
    ASSERT_NE(cursor, nullptr);
    ZrRef refs[6];  // one more than asked: it stays untouched
    // The marker shows what the call writes. With 5 asked and 3 found, entries 3 and 4 are cleared
    // to 0, and entry 5, outside the request, still holds 77.
    for (ZrRef& r : refs) r = Ref(77);
    uint16_t count = c.asked;
    EXPECT_EQ(Bucket().SeekGet(cursor, c.offset, 0, 0, &count, refs, nullptr, nullptr, nullptr, nullptr, nullptr),
              c.result);
    EXPECT_EQ(count, c.count);
    for (uint16_t i = 0; i < c.asked; ++i) {
      uint32_t expected = i < c.lows.size() ? c.lows[i] : 0;
      EXPECT_EQ(refs[i].id.low, expected) << i;
    }
    EXPECT_EQ(refs[c.asked].id.low, 77u);
    EXPECT_EQ(Bucket().DeleteCursor(cursor), 0);
  }
}

TEST_F(BucketIdxTest, SeekGetLoadsEachObjectWithItsLockAndWatch) {
  MakeByName();
  Fill({1, 2, 3});
  // A bucket of its own over the same service and tree, so it sees the objects that Fill stored
  // through the other one.
  LoadingBucket bucket(person_, &dict_);
  ZrBucketCru* cursor = bucket.CreateCursor(nullptr, nullptr, 0);
  ASSERT_NE(cursor, nullptr);
  ZrLockSpec first, next;
  ZrWatchSpec watch;
  ZrWatchSpec nextWatch;
  nextWatch.watched = Ref(42);
  ZrRef refs[3];
  uint16_t count = 3;
  int dummy = 0;
  // The address of a local number stands for a collection, as the override above does not look at
  // it; it is needed only to be non-null, so that objects are loaded.
  auto* collection = reinterpret_cast<ZrPCBufCollection*>(&dummy);
  // The first object is loaded with the first lock and watch, all later ones with the second pair.
  ASSERT_EQ(bucket.SeekGet(cursor, 0, 0, 0, &count, refs, &first, &watch, collection, &next, &nextWatch), 0);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(bucket.loads.size(), 3u);
  EXPECT_EQ(bucket.loads[0].low, 1u);
  EXPECT_EQ(bucket.loads[0].lock, &first);
  EXPECT_EQ(bucket.loads[0].origin, 1u);  // a watch without origin names the object
  EXPECT_EQ(bucket.loads[1].lock, &next);
  EXPECT_EQ(bucket.loads[1].origin, 42u);
  EXPECT_EQ(bucket.loads[2].low, 3u);

  // A null watch loads without watch; a failed load ends the read.
  bucket.loads.clear();
  bucket.answer = -2017;
  count = 3;
  // The reference was found but its object could not be loaded, so it does not count: count is 0,
  // the code is that of the load, and no further object is tried.
  EXPECT_EQ(bucket.SeekGet(cursor, 0, 0, 0, &count, refs, &first, nullptr, collection, &next, nullptr), -2017);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(bucket.loads.size(), 1u);
  EXPECT_FALSE(bucket.loads[0].watched);
  EXPECT_EQ(bucket.DeleteCursor(cursor), 0);

  // The administration's buffer read finds no bucket registered for the
  // class (the test's bucket is its own).
  cursor = Bucket().CreateCursor(nullptr, nullptr, 0);
  count = 1;
  EXPECT_EQ(Bucket().SeekGet(cursor, 0, 0, 0, &count, refs, nullptr, nullptr, collection, nullptr, nullptr), -2090);
  EXPECT_EQ(Bucket().DeleteCursor(cursor), 0);
}

TEST_F(BucketIdxTest, CursorChecks) {
  MakeByName();
  AddIndex(person_, "byText", 2, "Other");
  other_.trees["00123_byText"];
  Fill({1});
  ZrBucketCru* a = Bucket().CreateCursor(nullptr, nullptr, 1);
  ZrBucketCru* b = Bucket().CreateCursor(nullptr, nullptr, 0);
  ZrBucketCru* c = Bucket().CreateCursor(nullptr, nullptr, 2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Bucket().CopyCursor(a, c), -2099);  // two services
  ZrRef ref;
  // Gives b a position, so there is something to copy. The two cursors are on different indexes,
  // but of one service, and that is enough for a copy.
  ASSERT_EQ(Bucket().SeekRd(b, 0, 0, ref, nullptr, nullptr, 0, 0), 0);
  ZrLocalBucketCru* target = a->cast2ZrLocalBucketCru();
  // Cleared to show that the copy sets the bucket of the target again.
  target->bucket = nullptr;
  EXPECT_EQ(Bucket().CopyCursor(a, b), 0);
  EXPECT_EQ(target->bucket, bucket_);

  // A base cursor that is not a local one. Deleting it gives -5106, seeking with it -2099, the
  // same codes as for a null cursor.
  ZrBucketCru plain(&dict_);
  EXPECT_EQ(Bucket().DeleteCursor(nullptr), -5106);
  EXPECT_EQ(Bucket().DeleteCursor(&plain), -5106);
  EXPECT_EQ(Bucket().SeekRd(&plain, 0, 0, ref, nullptr, nullptr, 0, 0), -2099);
  uint16_t count = 1;
  EXPECT_EQ(Bucket().SeekGet(nullptr, 0, 0, 0, &count, &ref, nullptr, nullptr, nullptr, nullptr, nullptr), -2099);
  EXPECT_EQ(count, 0);

  // A cursor whose index the service no longer holds open, then one whose
  // index the bucket closed.
  ZrIndexSpec* spec = Bucket().GetIdxSpec(1)->GetIndexSpec();
  // The handle itself stays alive and only leaves the service's set, which is what IsIndexOpen
  // looks at. The refused deletion keeps the cursor, so it can be deleted after the handle is put
  // back.
  service_.open.erase(spec);
  EXPECT_EQ(Bucket().DeleteCursor(a), -5105);
  service_.open.insert(spec);
  ASSERT_EQ(Bucket().DeleteCursor(a), 0);
  ASSERT_EQ(Bucket().DeleteCursor(b), 0);
  // The pointer is kept because closing the indexes makes DeleteCursor fail with -5103 and leave
  // the cursor to the caller, who frees it at the end.
  ZrLocalBucketCru* left = c->cast2ZrLocalBucketCru();
  ASSERT_EQ(Bucket().CloseIndexTree(), 0);
  EXPECT_EQ(Bucket().DeleteCursor(c), -5103);
  delete left;
}

TEST_F(BucketIdxTest, CursorCreationNeedsACompletePositionalIndex) {
  MakeByName();
  int error = 0;
  Entry("byName")->GetDescription()->SetState(ZrDBIdxDescEntry::kConstructing);
  EXPECT_EQ(Bucket().CreateCursor(nullptr, &error, 1), nullptr);
  EXPECT_EQ(error, -5132);
  EXPECT_EQ(Bucket().CreateCursor(nullptr, &error, 9), nullptr);
  EXPECT_EQ(error, -2020);
  service_.positional = false;
  // Starts with another value, to show that the call writes 0: a service without cursors gives no
  // cursor but no error either.
  error = 7;
  EXPECT_EQ(Bucket().CreateCursor(nullptr, &error, 0), nullptr);
  EXPECT_EQ(error, 0);
  ZrBucketCru* none = nullptr;
  ZrRef ref;
  ZrLocalBucketCru position(&dict_, 0);
  // Seeking is stricter than creating: without the positional interface it returns -5115.
  EXPECT_EQ(Bucket().SeekRd(&position, 0, 0, ref, nullptr, nullptr, 0, 0), -5115);
  EXPECT_EQ(none, nullptr);
}

TEST_F(BucketIdxTest, CursorCopyKeepsPositionsAndDropsTheServiceHandle) {
  ZrLocalBucketCru cursor(&dict_, 3);
  EXPECT_EQ(cursor.indexNumber, 3);
  cursor.position1 = 1;
  cursor.position2 = 2;
  cursor.position3 = 3;
  cursor.word1 = 4;
  cursor.word2 = 5;
  // Any address other than null will do for this field and the next one; the test compares them
  // only.
  cursor.serviceCursor = &cursor;
  cursor.bucket = reinterpret_cast<ZrLocalBucket*>(&cursor);
  struct Filter : ZrCursorFilter {
    int Seek(ZrLocalBucketCru*, int32_t, int, int, ZrRef&) override { return 0; }
  };
  cursor.SetFilter(new Filter);
  EXPECT_EQ(cursor.IsFilter(), 1);
  // The copy must not share what belongs to one cursor: the service's handle is null and the
  // filter is left out, while the bucket and all positions are taken over.
  ZrLocalBucketCru copy(cursor);
  EXPECT_EQ(copy.position1, 1u);
  EXPECT_EQ(copy.position2, 2u);
  EXPECT_EQ(copy.position3, 3);
  EXPECT_EQ(copy.indexNumber, 3);
  EXPECT_EQ(copy.word1, 4);
  EXPECT_EQ(copy.word2, 5);
  EXPECT_EQ(copy.bucket, cursor.bucket);
  EXPECT_EQ(copy.serviceCursor, nullptr);
  EXPECT_EQ(copy.IsFilter(), 0);
  EXPECT_EQ(ZrLocalBucketCru(&dict_).indexNumber, -2);
  EXPECT_EQ(cursor.cast2ZrBucketCru(), &cursor);
  EXPECT_EQ(cursor.cast2ZrRemoteBucketCru(), nullptr);
}

TEST_F(BucketIdxTest, FilterMovesTheCursorWhenNoKeyIsAsked) {
  MakeByName();
  Fill({1, 2});
  struct Filter : ZrCursorFilter {
    // Points to the service's own log, so the calls of the filter and of the service stand in one
    // list in their real order.
    std::vector<std::string>* log;
    int Seek(ZrLocalBucketCru*, int32_t offset, int mode, int step, ZrRef& ref) override {
      log->push_back("filter " + std::to_string(mode) + " " + std::to_string(offset) + " " + std::to_string(step));
      // Object 8 is not stored, so this reference can only have come from the filter.
      ref = Ref(8);
      return 0;
    }
  };
  ZrBucketCru* cursor = Bucket().CreateCursor(nullptr, nullptr, 1);
  auto* filter = new Filter;
  filter->log = &service_.log;
  cursor->cast2ZrLocalBucketCru()->SetFilter(filter);
  service_.log.clear();
  ZrRef ref;
  // The backward seek is turned round before the filter sees it: mode 0 becomes 2 and the step
  // becomes -1.
  ASSERT_EQ(Bucket().SeekRd(cursor, 0, 0, ref, nullptr, nullptr, 0, 1), 0);
  EXPECT_EQ(ref, Ref(8));
  char key[4];
  uint32_t length = sizeof key;
  // With a key asked for, the seek goes to the service instead, as the filter's Seek has no way to
  // hand a key back.
  ASSERT_EQ(Bucket().SeekRd(cursor, 0, 0, ref, &length, key, 0, 0), 0);
  EXPECT_EQ(service_.log, std::vector<std::string>({"filter 2 0 -1", "move 0 0 0"}));
  EXPECT_EQ(Bucket().DeleteCursor(cursor), 0);
}

TEST_F(BucketIdxTest, IndexByNameOpensTheMemberIndexAndTheAllSetOnlyWithCreation) {
  MakeByName();
  service_.trees.erase("ZrObjId");
  ZrBkIdxSpecEntry* entry = nullptr;
  int error = 0;
  // Without the permission to open there is no handle, but the entry is still found, so a caller
  // can learn about an index that is closed.
  EXPECT_EQ(Bucket().GetIdxSpecs(ZrString("byName"), entry, 0, 0, error), nullptr);
  EXPECT_NE(entry, nullptr);
  ZrIndexSpec* spec = Bucket().GetIdxSpecs(ZrString("byName"), entry, 1, 0, error);
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(entry->GetIndexNumber(), 1);
  EXPECT_EQ(static_cast<MemorySpec*>(spec)->name, "00123_byName");
  // Once open, the handle is also returned without the permission to open, and it is the same one.
  EXPECT_EQ(Bucket().GetIdxSpecs(ZrString("byName"), entry, 0, 0, error), spec);

  // The empty name stands for the all-set. Its tree is gone and creation is not allowed, so the
  // call fails and must not leave a tree behind.
  EXPECT_EQ(Bucket().GetIdxSpecs(ZrString(""), entry, 1, 0, error), nullptr);
  EXPECT_EQ(error, -2020);
  EXPECT_EQ(service_.trees.count("ZrObjId"), 0u);
  spec = Bucket().GetIdxSpecs(ZrString(""), entry, 1, 1, error);
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(entry->GetIndexNumber(), 0);
  EXPECT_EQ(Bucket().GetIdxSpec(-2), entry);

  // Both permissions are given, but a name without an entry in the bucket is refused all the same.
  EXPECT_EQ(Bucket().GetIdxSpecs(ZrString("byNothing"), entry, 1, 1, error), nullptr);
  EXPECT_EQ(error, -2020);
}

TEST_F(BucketIdxTest, IndexPathFromTheRootIsTheLastOneThisClassOwnsInTheOutermostBase) {
  ZrMetaPersClass* employee = Class("Employee", 124);
  auto* inherit = new ZrInherit(&dict_, nullptr, ZrNoSurrTuple);
  inherit->SetBaseHandle(person_->GetOwnHandle());
  employee->AppendInherit(inherit);
  ZrIndexMP* own = AddIndex(employee, "byName", 1);      // in Employee's own list
  AddPath(person_, person_, "byName", 1);                  // the base's own path
  // All three paths have number 1 and the name byName. Only list and owner tell them apart, so the
  // search from the root must pass over Person's own path, which stands before this one in the
  // same list.
  ZrIndexMP* inBase = AddPath(employee, person_, "byName", 1);  // Employee's, in the base's list
  ZrLocalBucket bucket(employee, &dict_);
  // The class attribute 0x80 has the same effect as asking for the root, also when the caller does
  // not ask.
  struct Case {
    unsigned short fromRoot;
    uint16_t attributes;
    ZrIndexMP* path;
  } cases[] = {{0, 0, own}, {1, 0, inBase}, {0, 0x80, inBase}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fromRoot * 10 + c.attributes);
    employee->SetClassAttributes(c.attributes);
    ZrIndexMP* path = nullptr;
    EXPECT_EQ(bucket.GetIndexMP(path, 1, c.fromRoot), 0);
    EXPECT_EQ(path, c.path);
    // The lookup by name follows the same rule as the one by number and must give the same path.
    EXPECT_EQ(bucket.GetIndexMP(path, ZrString("byName"), c.fromRoot), 0);
    EXPECT_EQ(path, c.path);
  }
  employee->SetClassAttributes(0);
}

TEST_F(BucketIdxTest, EstimateOfAnIndexSearch) {
  MakeByName();
  ZrIdxBounds bounds;
  float fraction = 0;
  uint16_t flags = 0x6;
  int32_t value = 5;
  // The type manager alone: both kind words take the flags without their
  // own bit.
  ASSERT_EQ(Bucket().EvaluateIndexBounds(nullptr, -1, 2, flags, &value, 1, 1, &bounds, &fraction), 0);
  EXPECT_EQ(bounds.lowerKind, flags & ~0x2);
  EXPECT_EQ(bounds.upperKind, flags & ~0x4);
  bounds.lowerKind = 0x100;
  bounds.upperKind = 0;
  // A lower kind that is set already is not overwritten.
  ASSERT_EQ(Bucket().EvaluateIndexBounds(nullptr, -1, 2, flags, &value, 1, 1, &bounds, &fraction), 0);
  EXPECT_EQ(bounds.lowerKind, 0x100);

  flags = 0x3;
  // Now the service answers, and flags is both input and output: 0x3 goes in, as the recorded
  // condition shows, and 0x11 comes back.
  ASSERT_EQ(Bucket().EvaluateIndexBounds(nullptr, 1, 3, flags, &value, 4, 1, &bounds, &fraction), 0);
  EXPECT_FLOAT_EQ(fraction, 0.25f);
  EXPECT_EQ(flags, 0x11);
  EXPECT_EQ(service_.lastCondition.type, 3);
  EXPECT_EQ(service_.lastCondition.flags, 0x3);
  EXPECT_EQ(service_.lastCondition.value, &value);
  EXPECT_EQ(service_.lastCondition.op, 4);
  EXPECT_EQ(service_.lastCondition.length, 1u);
  EXPECT_EQ(service_.lastCondition.bounds, &bounds);

  EXPECT_EQ(Bucket().EvaluateIndexBounds(nullptr, 5, 3, flags, &value, 4, 1, &bounds, &fraction), -2020);
  Entry("byName")->GetDescription()->SetState(ZrDBIdxDescEntry::kPaused);
  EXPECT_EQ(Bucket().EvaluateIndexBounds(nullptr, 1, 3, flags, &value, 4, 1, &bounds, &fraction), -5132);
}

TEST_F(BucketIdxTest, ServedBucketOfAServer) {
  // A local bucket serves nothing and shares the process's slot.
  ZrLocalBucket local(person_, &dict_);
  int error = 0;
  job* request = nullptr;
  EXPECT_EQ(local.Serve(nullptr, request, error), -2998);
  EXPECT_EQ(error, -2998);
  EXPECT_EQ(local.GetServBucket(), nullptr);
  ZrLocalBucket second(person_, &dict_);
  // The addresses are compared: the two local buckets use one and the same slot, so a process set
  // through one is seen through the other.
  EXPECT_EQ(&local.GetCurrentProcessSlot(), &second.GetCurrentProcessSlot());

  NumberingRegistry registry;
  ServerFactory factory;
  // The registry and the factory are declared before the served bucket and the base is switched
  // before it is built, since the bucket registers itself and asks for its served part while it is
  // being made.
  dict_.BecomeServer(&registry, &factory);
  {
    ZrLocalBucket served(person_, &dict_);
    EXPECT_EQ(served.GetRegistrationNumber(), 1u);
    ASSERT_EQ(factory.made, std::vector<ZrLocalBucket*>({&served}));
    ASSERT_NE(served.GetServBucket(), nullptr);
    EXPECT_EQ(served.Serve(nullptr, request, error), 4711);
    // With a served part the slot is that one's own and no longer the slot shared by the local
    // buckets.
    EXPECT_EQ(&served.GetCurrentProcessSlot(), &static_cast<ServedBucket*>(served.GetServBucket())->process);
  }
  // The inner block has ended, so the local bucket is gone and has deleted its served part exactly
  // once.
  EXPECT_EQ(factory.deaths, 1);
  dict_.BecomeLocal();
}

TEST(BucketIdx, BaseBucketDefaults) {
  // The base class refuses what needs a cursor with -2998, but keeping indexes succeeds without
  // doing anything, so a bucket without indexes can be used by the same callers. SeekGet clears
  // the count even when it refuses.
  ZrBucket bucket(nullptr);
  int error = 0;
  EXPECT_EQ(bucket.CreateCursor(nullptr, &error, 0), nullptr);
  EXPECT_EQ(error, -2998);
  EXPECT_EQ(bucket.DeleteCursor(nullptr), -2998);
  EXPECT_EQ(bucket.CopyCursor(nullptr, nullptr), -2998);
  EXPECT_EQ(bucket.GetNum(nullptr, &error, 0), 0);
  ZrRef ref;
  EXPECT_EQ(bucket.RefreshObjRef(nullptr, ref), 0);
  ZrSecRef sec;
  EXPECT_EQ(bucket.InsertIndex(nullptr, 1, nullptr, sec), 0);
  EXPECT_EQ(bucket.DeleteIndex(nullptr, 1, nullptr, sec), 0);
  uint16_t count = 3;
  EXPECT_EQ(bucket.SeekGet(nullptr, 0, 0, 0, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -2998);
  EXPECT_EQ(count, 0);
}

// A range selection on a member index: an exclusive bound skips the keys
// equal to it, an inclusive one keeps them, in both directions; without
// bounds the range goes and the cursor's total is the index's count again;
// an index without the positional interface gives -5103.
TEST_F(BucketIdxTest, RangeSelectionWithExclusiveAndInclusiveBounds) {
  MakeByName();
  ZrTypeMgr types(1);
  // The key format makes the byte order of the stored numbers agree with their numeric order,
  // which the bytewise sorted tree needs for ranges.
  auto key = [&](int32_t value) {
    unsigned char image[8];
    const uint32_t length = types.Store(kZrTypeLong, image, &value, kZrFormatKey | 0x01, 1);
    return std::string(reinterpret_cast<char*>(image), length);
  };
  // Objects 1 to 5 hold their number, object 7 holds 2 as well.
  for (uint32_t low : {1u, 2u, 3u, 4u, 5u, 7u}) {
    // Objects 2 and 7 share the key 2. The tree keeps them in the order of insertion, so 2 comes
    // before 7 in the expected lists.
    const std::string image = key(low == 7 ? 2 : static_cast<int32_t>(low));
    ASSERT_EQ(Bucket().InsertIndex(nullptr, 1, static_cast<uint32_t>(image.size()), image.data(), Sec(low)), 0);
  }
  ZrBucketCru* cursor = Bucket().CreateCursor(nullptr, nullptr, 1);
  ASSERT_NE(cursor, nullptr);
  ZrLocalBucketCru* local = cursor->cast2ZrLocalBucketCru();
  const ZrClassId cls = person_->GetClassId();
  auto walk = [&](unsigned short direction) {
    std::vector<uint32_t> seen;
    ZrRef ref;
    // At most ten references are taken, so a filter that never reports the end cannot hang the
    // test.
    for (int r = Bucket().SeekRd(cursor, 0, 0, ref, nullptr, nullptr, 0, direction); r == 0 && seen.size() < 10;
         r = Bucket().SeekRd(cursor, 1, 1, ref, nullptr, nullptr, 0, direction))
      seen.push_back(ref.id.low);
    return seen;
  };
  struct Case {
    const char* name;
    int32_t low;  // 0: no lower bound
    unsigned short lowInclusive;
    int32_t high;
    unsigned short highInclusive;
    std::vector<uint32_t> forwards;
  };
  // The service includes both bounds, so for 2 < x <= 4 it covers the objects 2, 7, 3 and 4, and
  // the cursor's filter has to skip 2 and 7. In the last row the skipping uses up the whole range
  // and the walk is empty.
  const Case cases[] = {
      {"2 < x <= 4", 2, 0, 4, 1, {3, 4}},
      {"2 <= x < 4", 2, 1, 4, 0, {2, 7, 3}},
      {"2 <= x <= 4", 2, 1, 4, 1, {2, 7, 3, 4}},
      {"x < 3", 0, 0, 3, 0, {1, 2, 7}},
      {"2 < x <= 2", 2, 0, 2, 1, {}},
  };
  for (const Case& c : cases) {
    // Copies for the bounds to point at, because the table is const and the value pointer is not.
    int32_t low = c.low, high = c.high;
    ZrSrchSpec lower, upper;
    lower.type = upper.type = kZrTypeLong;
    lower.value = &low;
    upper.value = &high;
    ASSERT_EQ(Bucket().SelectRange(cursor, cls, c.low != 0 ? &lower : nullptr, &upper, c.lowInclusive,
                                   c.highInclusive, 1),
              0)
        << c.name;
    EXPECT_EQ(local->IsFilter(), 1) << c.name;
    EXPECT_EQ(walk(0), c.forwards) << c.name;
    // The backward walk has to be the exact mirror, also among equal keys: 7 comes before 2.
    EXPECT_EQ(walk(1), std::vector<uint32_t>(c.forwards.rbegin(), c.forwards.rend())) << c.name;
  }
  // Set to 0 first, so the 6 below must have been written by the selection without bounds.
  local->total = 0;
  ASSERT_EQ(Bucket().SelectRange(cursor, cls, nullptr, nullptr, 0, 0, 0), 0);
  EXPECT_EQ(local->IsFilter(), 0);
  EXPECT_EQ(local->total, 6);
  EXPECT_EQ(walk(0), (std::vector<uint32_t>{1, 2, 7, 3, 4, 5}));
  service_.positional = false;
  int32_t two = 2;
  ZrSrchSpec bound;
  bound.type = kZrTypeLong;
  bound.value = &two;
  // The refused selection leaves no filter on the cursor, which the next check confirms.
  EXPECT_EQ(Bucket().SelectRange(cursor, cls, &bound, nullptr, 1, 1, 1), -5103);
  EXPECT_EQ(local->IsFilter(), 0);
  // Switched back so that the cursor can be deleted through the service's positional interface.
  service_.positional = true;
  EXPECT_EQ(Bucket().DeleteCursor(cursor), 0);
}

// A bound comes from a client's request with its own type and count: one
// whose stored image is longer than any key (many values of a fixed-size
// type, or a long text) is refused as an invalid parameter, before its
// image is made, and leaves no range on the cursor.
TEST_F(BucketIdxTest, RangeSelectionRefusesABoundLongerThanAKey) {
  MakeByName();
  ZrBucketCru* cursor = Bucket().CreateCursor(nullptr, nullptr, 1);
  ASSERT_NE(cursor, nullptr);
  ZrLocalBucketCru* local = cursor->cast2ZrLocalBucketCru();
  const ZrClassId cls = person_->GetClassId();
  std::vector<int32_t> longs(4096, 7);
  ZrString text(std::string(8192, 'k').c_str());
  // For a text the value is the address of a ZrString and the count is 1, so its length cannot be
  // read from the count. For the numbers the count alone makes the image too long: 65 values of 4
  // bytes already take 260 bytes.
  struct Case {
    const char* name;
    char type;
    const void* value;
    uint32_t count;
  };
  const Case cases[] = {
      {"4096 longs", kZrTypeLong, longs.data(), static_cast<uint32_t>(longs.size())},
      {"65 longs", kZrTypeLong, longs.data(), 65},
      {"a text of 8192 characters", kZrTypeString, &text, 1},
  };
  for (const Case& c : cases) {
    ZrSrchSpec bound;
    bound.type = c.type;
    bound.value = const_cast<void*>(c.value);
    bound.count = c.count;
    // Each bound is tried as the lower and as the upper end, since both have to be checked, with
    // the other end left open.
    EXPECT_EQ(Bucket().SelectRange(cursor, cls, &bound, nullptr, 1, 1, 1), ERR_ZR_INVALID_PARAMETER) << c.name;
    EXPECT_EQ(Bucket().SelectRange(cursor, cls, nullptr, &bound, 1, 1, 1), ERR_ZR_INVALID_PARAMETER) << c.name;
    EXPECT_EQ(local->IsFilter(), 0) << c.name;
  }
  EXPECT_EQ(Bucket().DeleteCursor(cursor), 0);
}
