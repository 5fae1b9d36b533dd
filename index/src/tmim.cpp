// The transactional index manager: change sets per transaction resource and
// tree (inserted entries by key chain, deletion marks of committed entries),
// the merged view that cursors walk, and commit and abort by nesting level.
#include "tmim.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <tuple>
#include <utility>

#include "idm.h"
#include "idxerrcodes.h"
#include "zradmin.h"
#include "zrbase.h"
#include "zrchecker.h"
#include "zrconfig.h"
#include "zrdbevents.h"
#include "zrstorageevents.h"
#include "zrtrares.h"

namespace {

const unsigned long kChangeSetLock = 20;
// The top bit of an entry's sequence field marks deletion and the low 15 bits hold the number, so
// a number must be masked with kSequence before it is compared or stored in a cursor.
const uint16_t kDeleted = 0x8000;
const uint16_t kSequence = 0x7FFF;

using Bytes = std::vector<unsigned char>;

// Every change of any manager's trees or change sets counts here: a
// remembered absence holds only while nothing changed since.
std::atomic<uint64_t> changes{0};

void Changed() { changes.fetch_add(1, std::memory_order_acq_rel); }

// A change counted as it begins and as it ends: a search while it runs,
// and one of its own, is too old afterwards.
class ChangeScope {
 public:
  explicit ChangeScope(bool on = true) : on_(on) {
    if (on_) Changed();
  }
  ~ChangeScope() {
    if (on_) Changed();
  }
  ChangeScope(const ChangeScope&) = delete;
  ChangeScope& operator=(const ChangeScope&) = delete;

 private:
  bool on_;
};

// The last key that a search of this thread found absent from one
// resource's view of one tree; an insert of that very key right after the
// search takes the absence as its own check of the key.
struct Absence {
  const TransactionMIM* manager = nullptr;
  ZrTransactionResource* resource = nullptr;
  int tree = -1;
  int16_t level = 0;
  uint64_t stamp = 0;
  Bytes key;
  PseudoIndex* pseudo = nullptr;
  PseudoIndex::Chains::iterator bound;
};
thread_local Absence absence;

// A searched key's bytes in a vector the thread keeps from one search to
// the next, so that a lookup allocates nothing. Each nesting depth has a
// vector of its own (an insert holds its key while the search it runs
// holds the same key again), so nested lookups allocate nothing either.
struct ProbeBytes {
  ProbeBytes(const unsigned char* key, uint32_t length) : kept(Kept()), own(kept.Take()) {
    bytes.swap(own);
    bytes.assign(key, key + length);
  }
  ~ProbeBytes() {
    own.swap(bytes);
    --kept.depth;
  }
  ProbeBytes(const ProbeBytes&) = delete;
  ProbeBytes& operator=(const ProbeBytes&) = delete;
  // The thread's vectors by depth, found with one thread-local lookup;
  // deeper lookups share the last one, which then hands them an empty
  // vector of their own.
  struct Depths {
    static const uint32_t kDepths = 4;
    uint32_t depth = 0;
    Bytes bytes[kDepths];
    Bytes& Take() {
      const uint32_t at = depth++;
      return bytes[at < kDepths ? at : kDepths - 1];
    }
  };
  static Depths& Kept() {
    thread_local Depths kept;
    return kept;
  }
  Depths& kept;
  Bytes& own;  // the thread's vector of this depth
  Bytes bytes;
};

// The committed candidate's key and data in vectors the thread keeps from
// one placing to the next (Place swaps them with the cursor's), so that a
// search or step allocates nothing once they have grown; a search that
// runs inside another takes vectors of its own.
struct CommittedBytes {
  CommittedBytes() : keptKey(Kept(0)), keptData(Kept(1)) {
    key.swap(keptKey);
    data.swap(keptData);
    key.clear();
    data.clear();
  }
  ~CommittedBytes() {
    keptKey.swap(key);
    keptData.swap(data);
  }
  CommittedBytes(const CommittedBytes&) = delete;
  CommittedBytes& operator=(const CommittedBytes&) = delete;
  static Bytes& Kept(int which) {
    thread_local Bytes kept[2];
    return kept[which];
  }
  Bytes& keptKey;
  Bytes& keptData;
  Bytes key, data;
};

// Whether entry `i` of a chain counts: no deleted copy of a deeper level
// stands for it (a tree of equal entries may hold the same data in
// several entries of their own).
bool Effective(const PseudoIndex::Chain& chain, size_t i) {
  const uint16_t copy = static_cast<uint16_t>(kDeleted | (chain[i].sequence & kSequence));
  for (size_t j = i + 1; j < chain.size(); ++j)
    if (chain[j].copyOf == copy) return false;
  return true;
}

bool Visible(const PseudoIndex::Chain& chain, size_t i) { return !chain[i].Deleted() && Effective(chain, i); }

// Whether two values of a key are one as the tree tells them apart: the
// values of a tree with duplicates by the tree's own value compare (a
// stored reference by its object's identifier, whatever its base word
// and class bytes), other values byte for byte.
bool SameValue(bool duplicates, const unsigned char* a, size_t aLength, const unsigned char* b, size_t bLength) {
  if (aLength != bLength) return false;
  if (duplicates) return XDupCompare(a, b, static_cast<uint32_t>(aLength)) == 0;
  return aLength == 0 || std::memcmp(a, b, aLength) == 0;
}

uint32_t LiveOf(const PseudoIndex::Chain& chain) {
  uint32_t live = 0;
  for (size_t i = 0; i < chain.size(); ++i) live += Visible(chain, i) ? 1 : 0;
  return live;
}

uint16_t NextSequence(const PseudoIndex::Chain& chain) {
  return chain.empty() ? 1 : static_cast<uint16_t>(((chain.back().sequence & kSequence) + 1) & kSequence);
}

// A commit to `level`: each change of the journal's tail above it gets that
// level, after `lower` did the same to what it changed.
template <typename It, typename Lower>
void LowerTail(std::vector<std::pair<It, int16_t>>& journal, int16_t level, Lower lower) {
  // The walk stops at the first record at or below the level, which is right only while journal
  // levels do not fall from front to back. With levels 1, 2, 2 a commit to 1 leaves 1, 1, 1. The
  // same iterator may come up more than once, so `lower` must bear being repeated.
  for (auto it = journal.rbegin(); it != journal.rend() && it->second > level; ++it) {
    lower(it->first);
    it->second = level;
  }
}

// An abort to `level`: the changes above it leave the journal; what they
// changed, each once.
template <typename It>
std::vector<It> TakeTail(std::vector<std::pair<It, int16_t>>& journal, int16_t level) {
  std::vector<It> taken;
  // Popping from the back relies on the same rising order of levels as LowerTail; records at or
  // below the level stay for the enclosing levels.
  while (!journal.empty() && journal.back().second > level) {
    taken.push_back(journal.back().first);
    journal.pop_back();
  }
  // Map iterators have no order of their own, so the address of the element serves as sort key,
  // with std::less giving a total order over pointers. Sorting brings repeats together for
  // std::unique; a repeat left in would make the caller use an iterator it has already erased. The
  // result is in address order, not key order.
  auto address = [](It a) { return static_cast<const void*>(&*a); };
  std::sort(taken.begin(), taken.end(), [&](It a, It b) { return std::less<const void*>()(address(a), address(b)); });
  taken.erase(std::unique(taken.begin(), taken.end()), taken.end());
  return taken;
}

}  // namespace

// ---- ChangeSetArena

ChangeSetArena::~ChangeSetArena() {
  for (void* chunk : chunks_) ::operator delete(chunk);
}

void* ChangeSetArena::AllocateMore(size_t size) {
  if (size > kClasses * kGrain) return ::operator new(size);
  // The rest of the old chunk goes to the free lists of its sizes.
  while (left_ >= kGrain) {
    const size_t piece = std::min(left_, kClasses * kGrain) / kGrain * kGrain;
    Deallocate(cursor_, piece);
    cursor_ += piece;
    left_ -= piece;
  }
  chunks_.reserve(chunks_.size() + 1);
  void* chunk = ::operator new(nextChunk_);
  chunks_.push_back(chunk);
  cursor_ = static_cast<unsigned char*>(chunk);
  left_ = nextChunk_;
  if (nextChunk_ < 64 * 1024) nextChunk_ *= 2;
  void* block = cursor_;
  cursor_ += size;
  left_ -= size;
  return block;
}

void ChangeSetArena::Deallocate(void* block, size_t bytes) noexcept {
  if (block == nullptr) return;
  const size_t size = bytes == 0 ? kGrain : (bytes + kGrain - 1) / kGrain * kGrain;
  if (size > kClasses * kGrain) {
    ::operator delete(block);
    return;
  }
  FreeBlock*& list = free_[size / kGrain - 1];
  FreeBlock* freed = static_cast<FreeBlock*>(block);
  freed->next = list;
  list = freed;
}

// ---- PseudoIndex

PseudoIndex::PseudoIndex(const idxmgm_t* tree)
    : tree_(tree), flags_(tree->flags), chains_(KeyLess{XKeyCompare(*tree)}, Chains::allocator_type(&arena_)) {}

PseudoIndex::Chains::iterator PseudoIndex::LowerBound(const Probe& key) {
  if (!chains_.empty() && chains_.key_comp()(std::prev(chains_.end())->first, key)) return chains_.end();
  return chains_.lower_bound(key);
}

PseudoIndex::Chains::iterator PseudoIndex::Find(const Probe& key) {
  const auto at = LowerBound(key);
  return at != chains_.end() && !chains_.key_comp()(key, at->first) ? at : chains_.end();
}

// Records which chain changed at which level, so that Commit and Abort need to visit just those
// chains. Once Commit has switched journaling off this does nothing, and both fall back to
// scanning all chains.
void PseudoIndex::Note(Chains::iterator chain, int16_t level) {
  if (journaled_) journal_.emplace_back(chain, level);
}

int PseudoIndex::Insert(const Probe& key, const unsigned char* data, size_t dataLength, int16_t level, bool unchecked,
                        const Chains::iterator* bound) {
  auto at = bound != nullptr ? *bound : LowerBound(key);
  if (at == chains_.end() || chains_.key_comp()(key, at->first)) {
    at = chains_.emplace_hint(at, std::piecewise_construct,
                              std::forward_as_tuple(key.begin(), key.end(), Key::allocator_type(&arena_)),
                              std::forward_as_tuple(Chain::allocator_type(&arena_)));
    // A new key: its chain holds just this value, live, with the first sequence.
    PseudoIndexEntry entry(&arena_);
    entry.data.assign(data, data + dataLength);
    entry.level = level;
    entry.sequence = NextSequence(at->second);
    // Most chains keep their one entry: room for it alone, taken at once.
    at->second.reserve(1);
    at->second.push_back(std::move(entry));
    ++live_;
    Note(at, level);
    return 0;
  }
  auto& chain = at->second;
  const uint32_t before = LiveOf(chain);
  const bool duplicates = (flags_ & X_TREE_FLAG_DUPLICATES) != 0;
  int answer = 0;
  if (!unchecked) {
    for (size_t i = 0; i < chain.size(); ++i) {
      if (!Effective(chain, i)) continue;
      PseudoIndexEntry& entry = chain[i];
      if (!SameValue(duplicates, entry.data.data(), entry.data.size(), data, dataLength)) {
        if (!duplicates && !entry.Deleted()) return ERR_X_KEY_PRESENT;
        continue;
      }
      if (!entry.Deleted()) {
        if (!duplicates) return ERR_X_KEY_PRESENT;
        if ((flags_ & X_TREE_FLAG_EQUAL) == 0) return ERR_X_EQUAL_VALUE;
        continue;
      }
      // A value this transaction deleted comes back, as now given.
      if (entry.level == level) {
        entry.data.assign(data, data + dataLength);
        entry.sequence &= kSequence;
        live_ += LiveOf(chain) - before;
        Note(at, level);
        return TMIM_REVIVED;
      }
      answer = TMIM_REVIVED;
    }
  }
  PseudoIndexEntry entry(&arena_);
  entry.data.assign(data, data + dataLength);
  entry.level = level;
  entry.sequence = NextSequence(chain);
  chain.push_back(std::move(entry));
  live_ += LiveOf(chain) - before;
  Note(at, level);
  return answer;
}

void PseudoIndex::MarkDeleted(Chains::iterator at, size_t i, int16_t level) {
  auto& chain = at->second;
  const uint32_t before = LiveOf(chain);
  if (chain[i].level == level) {
    chain[i].sequence |= kDeleted;
  } else {
    PseudoIndexEntry copy(&arena_);
    copy.data = chain[i].data;
    copy.level = level;
    copy.sequence = static_cast<uint16_t>(NextSequence(chain) | kDeleted);
    copy.copyOf = static_cast<uint16_t>(kDeleted | (chain[i].sequence & kSequence));
    chain.push_back(copy);
  }
  live_ += LiveOf(chain) - before;
  Note(at, level);
}

// Lowers the changes above `level` to it, so that they share the fate of the enclosing level.
// Visibility depends on data, order and the deletion bit but not on levels, so live_ needs no
// update.
int PseudoIndex::Commit(int16_t level, bool keepLevels) {
  auto lower = [level](Chains::iterator chain) {
    for (PseudoIndexEntry& entry : chain->second)
      if (entry.level > level) entry.level = level;
  };
  // Here the entries keep the levels they were made at. The journal cannot describe that state, so
  // it is given up for good, and later calls look at the level of each entry in all chains.
  if (keepLevels && level > 0) {
    journaled_ = false;
    journal_.clear();
    return 0;
  }
  if (journaled_) {
    LowerTail(journal_, level, lower);
  } else {
    for (auto it = chains_.begin(); it != chains_.end(); ++it) lower(it);
  }
  return 0;
}

// Removes the entries above `level`, which brings back whatever they had overridden.
// std::remove_if keeps the order of the rest, so sequence numbers still rise along the chain.
int PseudoIndex::Abort(int16_t level) {
  auto drop = [this, level](Chains::iterator it) {
    auto& chain = it->second;
    const uint32_t before = LiveOf(chain);
    chain.erase(std::remove_if(chain.begin(), chain.end(),
                               [level](const PseudoIndexEntry& entry) { return entry.level > level; }),
                chain.end());
    live_ += LiveOf(chain) - before;
    // Empty chains are removed, so an index with no chains holds no changes; Walk relies on that
    // test. The returned iterator lets the full scan below go on after an erase.
    return chain.empty() ? chains_.erase(it) : std::next(it);
  };
  if (journaled_) {
    // A chain with a record still in the journal also holds an entry at or below `level`, so it
    // does not become empty here and the remaining journal iterators stay valid.
    for (Chains::iterator chain : TakeTail(journal_, level)) drop(chain);
  } else {
    for (auto it = chains_.begin(); it != chains_.end();) it = drop(it);
  }
  return 0;
}

void PseudoIndex::Empty() {
  chains_.clear();
  live_ = 0;
  journal_.clear();
  journaled_ = true;
}

bool PseudoIndex::Clear() {
  if (!arena_.Small()) return false;
  Empty();
  return true;
}

void PseudoIndex::Reset(const idxmgm_t* tree) {
  Empty();
  chains_ = Chains(KeyLess{XKeyCompare(*tree)}, Chains::allocator_type(&arena_));
  tree_ = tree;
  flags_ = tree->flags;
}

// Rebuilds the count from the chains, independent of the running differences kept by Insert,
// MarkDeleted and Abort.
void PseudoIndex::Recount() {
  live_ = 0;
  for (auto& chain : chains_) live_ += LiveOf(chain.second);
}

// ---- MimCruList

void MimCruList::Add(const Entry& entry, int16_t level) {
  const auto at = marks_.emplace(entry, std::vector<int16_t>()).first;
  at->second.push_back(level);
  ++count_;
  journal_.emplace_back(at, level);
}

void MimCruList::Reset() {
  journal_.clear();
  marks_.clear();
  count_ = 0;
}

void MimCruList::Commit(int16_t level) {
  LowerTail(journal_, level, [level](MarkMap::iterator mark) {
    for (int16_t& at : mark->second)
      if (at > level) at = level;
  });
}

void MimCruList::Abort(int16_t level) {
  for (MarkMap::iterator it : TakeTail(journal_, level)) {
    auto& levels = it->second;
    const size_t before = levels.size();
    levels.erase(std::remove_if(levels.begin(), levels.end(), [level](int16_t at) { return at > level; }),
                 levels.end());
    count_ -= static_cast<uint32_t>(before - levels.size());
    if (levels.empty()) marks_.erase(it);
  }
}

// ---- TransactionMIM

TransactionMIM::TransactionMIM(ZrBase* base, ZrIndexService* service) : base_(base), service_(service) {}

TransactionMIM::~TransactionMIM() {
  const ChangeScope changing;
  for (auto& set : sets_)
    if (set->resource != nullptr && service_ != nullptr) set->resource->RemoveIndexService(service_);
  sets_.clear();
  mim_.Close();
}

int TransactionMIM::WrongIndexOptimization() {
  static const int value = [] {
    ZrConfigLookup* config = DefaultConfig(reinterpret_cast<ZrConfigLookup*>(-1));
    if (config == nullptr) return 0;
    char buffer[1025] = "";
    const char* text = buffer;
    const char* debug[] = {"debug", nullptr};
    if (config->Get("wrongIndexOptimization", text, debug) != 0) return 0;
    return std::atoi(buffer);
  }();
  return value;
}

int16_t TransactionMIM::Level(ZrTransactionResource* resource) const {
  return resource != nullptr ? resource->GetLevel() : 0;
}
// With this answer the TMIM_MODEL_NO_INDEX_VIEW bit is clear in Viewed and EndLevel, so a resource
// above level 0 works through a change set.
uint32_t TransactionMIM::Model(ZrTransactionResource*) const { return 0; }
bool TransactionMIM::MayModify(ZrTransactionResource*) const { return true; }

// Decides where a change goes. When true, it is kept in the resource's change set. When false, it
// goes straight to the committed tree at level 0 or without a resource, and is dropped with answer
// 0 at a higher level.
bool TransactionMIM::Viewed(ZrTransactionResource* resource) const {
  return resource != nullptr && Level(resource) > 0 && (Model(resource) & TMIM_MODEL_NO_INDEX_VIEW) == 0;
}

namespace {

// The event sink of a database's index file: its corrupted records, texts
// and the question whether events are wanted go to the database's
// administration object and its listeners.
class ZrTransIdxEventCallback : public ZrEventCallback {
 public:
  explicit ZrTransIdxEventCallback(ZrAdmin* admin) : admin_(admin) {}
  int ReportEvent(const ZrEvent& event) override {
    // A corrupted record as the database reports one of its index file,
    // with the record's block, kind and bytes for the log.
    if (const auto* corrupted = dynamic_cast<const XCorruptedRecordEvent*>(&event)) {
      ZrCorruptedRecordEventI own(corrupted->GetCode(), corrupted->GetBlockId(), corrupted->GetMark(),
                                  &corrupted->GetRecord());
      return admin_->Dispatch(&own);
    }
    return admin_->Dispatch(&event);
  }
  int ReportText(const ZrString& text, int32_t value) override {
    ZrTextMessageEvent event(text, value);
    return admin_->Dispatch(&event);
  }
  int IsEnabled(uint32_t eventClass, uint32_t mask) override {
    return admin_->InterestedListener(static_cast<unsigned long>(mask), static_cast<unsigned long>(eventClass));
  }

 private:
  ZrAdmin* admin_;
};

}  // namespace

// A file opened or made for a database reports its events to the
// database, unless the caller gives a sink of its own; the sink in use
// stays while the file is open.
template <typename Run>
int TransactionMIM::WithEvents(bool given, ZrEventCallback*& events, Run run) {
  std::unique_ptr<ZrEventCallback> made;
  ZrAdmin* admin = base_ != nullptr ? base_->GetAdmin() : nullptr;
  if (events == nullptr && given && admin != nullptr && !mim_.IsOpen()) {
    made.reset(new (std::nothrow) ZrTransIdxEventCallback(admin));
    events = made.get();
  }
  const int result = run();
  if (result >= 0 && made != nullptr) events_ = std::move(made);
  return result;
}

int TransactionMIM::Create(const char* path, BlkCreateParam*& param, const ZrTypeMgr* types,
                           TransactionManager* manager, ADAM* dataFile, ZrEventCallback* events, uint32_t format) {
  const ChangeScope changing;
  return WithEvents(param != nullptr, events,
                    [&] { return mim_.Create(path, param, types, manager, dataFile, events, format); });
}

int TransactionMIM::Open(const char* path, BlkOpenParam*& param, uint32_t& treeCount, const ZrTypeMgr* types,
                         TransactionManager* manager, ADAM* dataFile, ZrEventCallback* events) {
  const ChangeScope changing;
  return WithEvents(param != nullptr, events,
                    [&] { return mim_.Open(path, param, treeCount, types, manager, dataFile, events); });
}

int TransactionMIM::Close() {
  const ChangeScope changing;
  {
    CSChecker lock("TransactionMIM::Close", kChangeSetLock, base_);
    sets_.clear();
    spare_.reset();
    sparePseudo_.clear();
    spareDeleted_.clear();
  }
  return mim_.Close();
}

int TransactionMIM::RegisterMIM() { return ERR_ZR_NOT_IMPLEMENTED; }
int TransactionMIM::DeregisterMIM() { return ERR_ZR_NOT_IMPLEMENTED; }
int TransactionMIM::CalcPosition() { return ERR_ZR_NOT_IMPLEMENTED; }

// The caller must hold the change set lock. The sets are held through unique_ptr, so the returned
// pointer stays good when sets_ grows, until that set itself is erased.
TransactionIndexes* TransactionMIM::Find(ZrTransactionResource* resource) {
  for (auto& set : sets_)
    if (set->resource == resource) return set.get();
  return nullptr;
}

int TransactionMIM::CreateTransIndexes(ZrTransactionResource* resource, int tree) {
  IM* im = mim_.Tree(tree);
  if (im == nullptr) return ERR_X_TREE_NUMBER;
  {
    CSChecker lock("TransactionMIM::CreateTransIndexes", kChangeSetLock, base_);
    TransactionIndexes* set = Find(resource);
    if (set == nullptr) {
      sets_.push_back(spare_ != nullptr ? std::move(spare_) : std::make_unique<TransactionIndexes>());
      set = sets_.back().get();
      set->resource = resource;
    }
    if (set->pseudo.size() <= static_cast<size_t>(tree)) {
      set->pseudo.resize(tree + 1);
      set->deleted.resize(tree + 1);
    }
    if (set->pseudo[tree] == nullptr) {
      set->pseudo[tree] = TakePseudo(tree, im->Tree());
      set->deleted[tree] = TakeDeleted(tree);
      ++set->counter;
    }
  }
  resource->AddIndexService(service_);
  return 0;
}

std::unique_ptr<PseudoIndex> TransactionMIM::TakePseudo(int tree, const idxmgm_t* index) {
  if (static_cast<size_t>(tree) < sparePseudo_.size() && sparePseudo_[tree] != nullptr) {
    std::unique_ptr<PseudoIndex> spare = std::move(sparePseudo_[tree]);
    spare->Reset(index);
    return spare;
  }
  return std::make_unique<PseudoIndex>(index);
}

std::unique_ptr<MimCruList> TransactionMIM::TakeDeleted(int tree) {
  if (static_cast<size_t>(tree) < spareDeleted_.size() && spareDeleted_[tree] != nullptr)
    return std::move(spareDeleted_[tree]);
  return std::make_unique<MimCruList>();
}

// The change sets of an ended transaction's set go to the spares where a
// tree has none; the rest go.
// The set's counter bounds the trees that took change sets (each take
// counts once, a tree's sets are both taken together), so the walk ends
// behind the last of them.
void TransactionMIM::KeepSpares(TransactionIndexes& set) {
  if (sparePseudo_.size() < set.pseudo.size()) {
    sparePseudo_.resize(set.pseudo.size());
    spareDeleted_.resize(set.pseudo.size());
  }
  uint32_t left = set.counter;
  for (size_t tree = 0; left > 0 && tree < set.pseudo.size(); ++tree) {
    if (set.pseudo[tree] == nullptr && set.deleted[tree] == nullptr) continue;
    --left;
    if (set.deleted[tree] != nullptr && spareDeleted_[tree] == nullptr) {
      set.deleted[tree]->Reset();
      spareDeleted_[tree] = std::move(set.deleted[tree]);
    }
    set.deleted[tree].reset();
    if (set.pseudo[tree] != nullptr && sparePseudo_[tree] == nullptr && set.pseudo[tree]->Clear())
      sparePseudo_[tree] = std::move(set.pseudo[tree]);
    set.pseudo[tree].reset();
  }
}

// Looks up the change set of one tree; on false both pointers are null. The lock covers the lookup
// alone. The pointers stay good until the set is dropped by DelTransaction, DeleteTransIndexes or
// Close, so they should not be kept beyond the current operation.
bool TransactionMIM::GetTransIndexes(ZrTransactionResource* resource, int tree, PseudoIndex*& pseudo,
                                     MimCruList*& deleted) {
  CSChecker lock("TransactionMIM::GetTransIndexes", kChangeSetLock, base_);
  pseudo = nullptr;
  deleted = nullptr;
  TransactionIndexes* set = resource != nullptr ? Find(resource) : nullptr;
  if (set == nullptr || tree < 0 || static_cast<size_t>(tree) >= set->pseudo.size()) return false;
  pseudo = set->pseudo[tree].get();
  deleted = set->deleted[tree].get();
  return pseudo != nullptr;
}

int TransactionMIM::DelTransaction(ZrTransactionResource* resource) {
  const ChangeScope changing;
  CSChecker lock("TransactionMIM::DelTransaction", kChangeSetLock, base_);
  for (auto it = sets_.begin(); it != sets_.end(); ++it) {
    if ((*it)->resource == resource) {
      if (HoldsChanges(**it)) viewEnds_.fetch_add(1, std::memory_order_relaxed);
      if (spare_ == nullptr) {
        // Its change sets go; the set and its tables stay for the next.
        TransactionIndexes& set = **it;
        KeepSpares(set);
        set.resource = nullptr;
        set.counter = 0;
        spare_ = std::move(*it);
      }
      sets_.erase(it);
      return 0;
    }
  }
  return -1;
}

int TransactionMIM::NumberOfIndexes(ZrTransactionResource* resource) {
  CSChecker lock("TransactionMIM::NumberOfIndexes", kChangeSetLock, base_);
  TransactionIndexes* set = Find(resource);
  if (set == nullptr) return 0;
  int count = 0;
  for (auto& pseudo : set->pseudo) count += pseudo != nullptr ? 1 : 0;
  return count;
}

bool TransactionMIM::HoldsChanges(const TransactionIndexes& set) {
  for (const auto& pseudo : set.pseudo)
    if (pseudo != nullptr) return true;
  return false;
}

// ---- Trees

int TransactionMIM::ImCreate(ZrTransactionResource* context, const char* name, uint16_t nodeSize,
                             uint16_t dupNodeSize, uint16_t flags, uint8_t dataLength, uint32_t memberCount,
                             const membdsc_t* members, int& tree, uint32_t cacheLimit) {
  const ChangeScope changing;
  int result = mim_.ImCreate(context, name, nodeSize, dupNodeSize, flags, dataLength, memberCount, members, tree,
                             cacheLimit);
  if (result == 0 && Viewed(context)) result = CreateTransIndexes(context, tree);
  return result;
}

int TransactionMIM::ImOpen(ZrTransactionResource* context, int32_t position, const char* name,
                           uint32_t& memberCount, membdsc_t* members, int& tree, uint32_t cacheLimit) {
  const ChangeScope changing;
  int result = mim_.ImOpen(context, position, name, memberCount, members, tree, cacheLimit);
  if (result == 0 && Viewed(context)) result = CreateTransIndexes(context, tree);
  return result;
}

// The change sets of a tree go only with the tree: a close or delete that
// fails leaves the tree, and every transaction's changes of it, in place.
int TransactionMIM::ImClose(ZrTransactionResource* context, int& tree) {
  const ChangeScope changing;
  const int closing = tree;
  int result = mim_.ImClose(context, tree);
  if (result >= 0) DeleteTransIndexes(closing);
  return result;
}

void TransactionMIM::DeleteTransIndexes(int tree) {
  const ChangeScope changing;
  CSChecker lock("TransactionMIM::DeleteTransIndexes", kChangeSetLock, base_);
  for (auto& set : sets_) {
    if (tree >= 0 && static_cast<size_t>(tree) < set->pseudo.size()) {
      set->pseudo[tree].reset();
      set->deleted[tree].reset();
    }
  }
  if (tree >= 0 && static_cast<size_t>(tree) < sparePseudo_.size()) {
    sparePseudo_[tree].reset();
    spareDeleted_[tree].reset();
  }
}

int TransactionMIM::ImDelete(ZrTransactionResource* context, int& tree) {
  const ChangeScope changing;
  const int deleting = tree;
  int result = mim_.ImDelete(context, tree);
  // A failed delete that took the tree away (its number given up) takes
  // its changes too.
  if (result >= 0 || tree < 0) DeleteTransIndexes(deleting);
  return result;
}

uint32_t TransactionMIM::NumberOfEntries(ZrTransactionResource* context, int tree) {
  uint32_t committed = mim_.NumberOfEntries(context, tree);
  PseudoIndex* pseudo = nullptr;
  MimCruList* deleted = nullptr;
  // With 100 committed entries, 3 live ones in the change set and 2 deletion marks the answer is
  // 101. The sum holds because a mark stands for an entry that is still counted in the committed
  // tree.
  if (Viewed(context) && GetTransIndexes(context, tree, pseudo, deleted))
    return committed + pseudo->Live() - deleted->Count();
  return committed;
}

// ---- Cursors

void TransactionMIM::CruInit(ZrTransactionResource* resource, transaction_cru_t& cursor, int tree) {
  cursor.resource = resource;
  cursor.tree = tree;
  IM::ResetCursor(cursor.committed.position);
  cursor.committed.tree = tree;
}

int TransactionMIM::CruCreate(ZrTransactionResource* resource, transaction_cru_t*& cursor, int tree) {
  cursor = new (std::nothrow) transaction_cru_t;
  if (cursor == nullptr) return ERR_X_NO_MEMORY;
  CruInit(resource, *cursor, tree);
  return 0;
}

int TransactionMIM::CruDelete(transaction_cru_t*& cursor) {
  delete cursor;
  cursor = nullptr;
  return 0;
}

int TransactionMIM::CruCopy(transaction_cru_t& target, const transaction_cru_t& source) {
  target.onPseudo = source.onPseudo;
  target.key = source.key;
  target.data = source.data;
  target.sequence = source.sequence;
  target.state = source.state;
  target.last = source.last;
  target.resource = source.resource;
  target.tree = source.tree;
  return mim_.CruCopy(target.committed, source.committed);
}

int TransactionMIM::CruCompare(const transaction_cru_t& a, const transaction_cru_t& b) {
  // A cursor that is not on an entry compares as 0 with any other, so a caller that needs true
  // equality must look at the states first. For different trees -1 says no more than that they
  // differ.
  if (a.state != 0 || b.state != 0) return 0;
  if (a.tree != b.tree) return -1;
  int order = mim_.CompareKeys(a.tree, static_cast<uint32_t>(a.key.size()), a.key.data(),
                               static_cast<uint32_t>(b.key.size()), b.key.data(), 0);
  if (order != 0) return order < 0 ? -1 : 1;
  if (a.onPseudo && b.onPseudo) return a.sequence == b.sequence ? 0 : a.sequence < b.sequence ? -1 : 1;
  // On equal keys a change set entry sorts before a committed one, the same order in which Place
  // delivers them going forward.
  if (a.onPseudo != b.onPseudo) return a.onPseudo ? -1 : 1;
  return mim_.CruCompare(a.committed, b.committed);
}

bool TransactionMIM::Hidden(ZrTransactionResource* resource, MimCruList* deleted, int tree, const MimCursor& at,
                            const Bytes& k, const Bytes& d) {
  const uint32_t marks = deleted != nullptr ? deleted->Marks({k, d}) : 0;
  if (marks == 0) return false;
  IM* im = mim_.Tree(tree);
  if (im == nullptr || (im->Tree()->flags & X_TREE_FLAG_EQUAL) == 0) return true;
  // The entry's place among its equal entries, counted from the first.
  MimCursor equal;
  equal.tree = tree;
  Bytes data(d);
  uint32_t length = static_cast<uint32_t>(data.size());
  int result = mim_.SearchData(resource, tree, equal, static_cast<uint32_t>(k.size()), k.data(), length, data.data(),
                               X_SEARCH_POSITION_VALUE, 0, 0);
  unsigned char keyOut[256], dataOut[256];
  for (uint32_t place = 0; result == 0 && place < marks; ++place) {
    const idmcru_t& a = equal.position.value;
    const idmcru_t& b = at.position.value;
    if (a.node == b.node && a.position == b.position && equal.position.key.leaf == at.position.key.leaf &&
        equal.position.key.position == at.position.key.position)
      return true;
    int32_t steps = 1;
    uint32_t keyLength = sizeof keyOut, dataLength = sizeof dataOut;
    result = mim_.Step(resource, equal, steps, keyLength, keyOut, dataLength, dataOut);
    if (result == 0 && (steps != 1 || !std::equal(k.begin(), k.end(), keyOut, keyOut + keyLength) ||
                        !std::equal(d.begin(), d.end(), dataOut, dataOut + dataLength)))
      break;
  }
  return false;
}

// The nearest committed entry without deletion mark: from the cursor's
// committed position (`strict` false: seek by `key`, at or after it going
// forward, before it going back). `from` may be `at` itself.
int TransactionMIM::CommittedAt(ZrTransactionResource* resource, MimCruList* deleted, const MimCursor& from,
                                int tree, const Bytes& key, int direction, bool strict, Bytes& k, Bytes& d,
                                MimCursor& at) {
  unsigned char keyOut[256], dataOut[256];
  uint32_t keyLength = sizeof keyOut, dataLength = sizeof dataOut;
  int result;
  mim_.CruCopy(at, from);
  if (strict) {
    int32_t steps = direction;
    result = mim_.Step(resource, at, steps, keyLength, keyOut, dataLength, dataOut);
  } else if (key.empty()) {
    result = direction > 0 ? mim_.First(resource, tree, at, keyLength, keyOut, dataLength, dataOut)
                           : mim_.Last(resource, tree, at, keyLength, keyOut, dataLength, dataOut);
  } else {
    uint32_t found = sizeof dataOut;
    result = mim_.SearchData(resource, tree, at, static_cast<uint32_t>(key.size()), key.data(), found, dataOut,
                             0, 0, 0, keyOut, &keyLength);
    // A search that failed (a damaged node, a read error) places nothing.
    if (result < 0 && result != ERR_X_NOT_FOUND) return result;
    const int16_t status = at.position.key.status;
    if (result == 0 && direction < 0) {
      int32_t steps = -1;
      keyLength = sizeof keyOut, dataLength = sizeof dataOut;
      result = mim_.Step(resource, at, steps, keyLength, keyOut, dataLength, dataOut);
    } else if (result == 0) {
      dataLength = found;
    } else if (status == X_BEFORE_FIRST) {
      keyLength = sizeof keyOut, dataLength = sizeof dataOut;
      result = direction > 0 ? mim_.First(resource, tree, at, keyLength, keyOut, dataLength, dataOut) : 1;
    } else if (status == X_AFTER_LAST) {
      keyLength = sizeof keyOut, dataLength = sizeof dataOut;
      result = direction < 0 ? mim_.Last(resource, tree, at, keyLength, keyOut, dataLength, dataOut) : 1;
    } else {
      int32_t steps = direction;
      keyLength = sizeof keyOut, dataLength = sizeof dataOut;
      result = mim_.Step(resource, at, steps, keyLength, keyOut, dataLength, dataOut);
      if (result == 0 && steps == 0) result = 1;
    }
  }
  while (result == 0) {
    k.assign(keyOut, keyOut + keyLength);
    d.assign(dataOut, dataOut + dataLength);
    if (!Hidden(resource, deleted, tree, at, k, d)) return 0;
    int32_t steps = direction;
    keyLength = sizeof keyOut, dataLength = sizeof dataOut;
    result = mim_.Step(resource, at, steps, keyLength, keyOut, dataLength, dataOut);
    if (result == 0 && steps == 0) result = 1;
  }
  return result < 0 && result != ERR_X_NOT_FOUND ? result : 1;
}

// Moves the cursor to the next (direction 1) or previous (-1) element of the
// merged view; from the edge when `fromEdge`. 0, or 1 at the end.
int TransactionMIM::NextElement(ZrTransactionResource* resource, transaction_cru_t& cursor, int direction,
                                bool fromEdge) {
  PseudoIndex* pseudo = nullptr;
  MimCruList* deleted = nullptr;
  GetTransIndexes(resource, cursor.tree, pseudo, deleted);
  // The change-set candidate.
  bool havePseudo = false;
  Bytes pKey, pData;
  uint16_t pSequence = 0;
  if (pseudo != nullptr) {
    auto& chains = pseudo->GetChains();
    auto take = [&](PseudoIndex::Chains::iterator it, size_t i) {
      havePseudo = true;
      pKey.assign(it->first.begin(), it->first.end());
      pData.assign(it->second[i].data.begin(), it->second[i].data.end());
      pSequence = it->second[i].sequence & kSequence;
    };
    if (direction > 0) {
      PseudoIndex::Chains::iterator it = chains.begin();
      size_t start = 0;
      if (!fromEdge && cursor.onPseudo) {
        it = pseudo->Find(cursor.key);
        if (it != chains.end()) {
          size_t i = 0;
          while (i < it->second.size() && (it->second[i].sequence & kSequence) != cursor.sequence) ++i;
          start = i + 1;
        } else {
          it = chains.upper_bound(cursor.key);
        }
      } else if (!fromEdge) {
        it = chains.upper_bound(cursor.key);
      }
      for (; it != chains.end() && !havePseudo; ++it, start = 0) {
        for (size_t i = start; i < it->second.size(); ++i)
          if (Visible(it->second, i)) {
            take(it, i);
            break;
          }
        if (havePseudo) break;
      }
    } else {
      PseudoIndex::Chains::iterator it = chains.end();
      long start = -1;  // from the chain's end
      if (!fromEdge && cursor.onPseudo) {
        auto found = pseudo->Find(cursor.key);
        if (found != chains.end()) {
          long i = 0;
          while (i < static_cast<long>(found->second.size()) &&
                 (found->second[i].sequence & kSequence) != cursor.sequence)
            ++i;
          it = std::next(found);
          start = i - 1;
          if (start < 0) {
            it = found;
            start = -1;
          } else {
            // Continue inside the found chain first.
            for (long j = start; j >= 0; --j)
              if (Visible(found->second, j)) {
                take(found, j);
                break;
              }
            it = found;
            start = -1;
          }
        } else {
          it = chains.lower_bound(cursor.key);
        }
      } else if (!fromEdge) {
        it = chains.upper_bound(cursor.key);  // keys at or before the committed entry's key
      }
      while (!havePseudo && it != chains.begin()) {
        --it;
        for (long j = static_cast<long>(it->second.size()) - 1; j >= 0; --j)
          if (Visible(it->second, j)) {
            take(it, j);
            break;
          }
      }
    }
  }
  // The committed candidate.
  CommittedBytes committed;
  Bytes& cKey = committed.key;
  Bytes& cData = committed.data;
  MimCursor at;
  int found;
  if (fromEdge)
    found = CommittedAt(resource, deleted, cursor.committed, cursor.tree, Bytes(), direction, false, cKey, cData, at);
  else if (!cursor.onPseudo)
    found = CommittedAt(resource, deleted, cursor.committed, cursor.tree, cursor.key, direction, true, cKey, cData, at);
  else
    found = CommittedAt(resource, deleted, cursor.committed, cursor.tree, cursor.key, direction, false, cKey, cData,
                        at);
  if (found < 0) return found;
  return Place(cursor, havePseudo, pKey, pData, pSequence, found == 0, cKey, cData, at, direction);
}

// Puts the cursor on the nearer of the two candidates (on equal keys the
// change-set entry first going forward, the committed one going back).
int TransactionMIM::Place(transaction_cru_t& cursor, bool havePseudo, Bytes& pKey, Bytes& pData, uint16_t pSequence,
                          bool haveCommitted, Bytes& cKey, Bytes& cData, const MimCursor& at, int direction) {
  if (!havePseudo && !haveCommitted) {
    cursor.state = 4;
    return 1;
  }
  bool usePseudo = havePseudo;
  if (havePseudo && haveCommitted) {
    int order = mim_.CompareKeys(cursor.tree, static_cast<uint32_t>(pKey.size()), pKey.data(),
                                 static_cast<uint32_t>(cKey.size()), cKey.data(), 0);
    usePseudo = direction > 0 ? order <= 0 : order > 0;
  }
  cursor.state = 0;
  cursor.onPseudo = usePseudo;
  cursor.key.swap(usePseudo ? pKey : cKey);
  cursor.data.swap(usePseudo ? pData : cData);
  cursor.sequence = usePseudo ? pSequence : 0;
  if (!usePseudo) mim_.CruCopy(cursor.committed, at);
  return 0;
}

int TransactionMIM::Out(const transaction_cru_t& cursor, uint32_t& keyLength, unsigned char* key,
                        uint32_t& dataLength, unsigned char* data) const {
  // Key and data are copied only if they fit as a whole, but the true length is reported either
  // way. With room for 4 bytes and a key of 8, the buffer is untouched, keyLength becomes 8 and
  // the answer is still 0, so the caller must compare lengths.
  if (key != nullptr && !cursor.key.empty() && keyLength >= cursor.key.size()) std::memcpy(key, cursor.key.data(), cursor.key.size());
  keyLength = static_cast<uint32_t>(cursor.key.size());
  if (data != nullptr && !cursor.data.empty() && dataLength >= cursor.data.size())
    std::memcpy(data, cursor.data.data(), cursor.data.size());
  dataLength = static_cast<uint32_t>(cursor.data.size());
  return 0;
}

int TransactionMIM::First(ZrTransactionResource* context, int tree, transaction_cru_t& cursor, uint32_t& keyLength,
                          unsigned char* key, uint32_t& dataLength, unsigned char* data) {
  if (mim_.Tree(tree) == nullptr) return ERR_X_TREE_NUMBER;
  cursor.tree = tree;
  cursor.committed.tree = tree;
  int result = NextElement(context, cursor, 1, true);
  if (result < 0) return result;
  // An empty view and the end of a walk look alike to the caller: X_AFTER_LAST here,
  // X_BEFORE_FIRST from Last.
  if (result > 0) return cursor.last = X_AFTER_LAST;
  return cursor.last = Out(cursor, keyLength, key, dataLength, data);
}

int TransactionMIM::Last(ZrTransactionResource* context, int tree, transaction_cru_t& cursor, uint32_t& keyLength,
                         unsigned char* key, uint32_t& dataLength, unsigned char* data) {
  if (mim_.Tree(tree) == nullptr) return ERR_X_TREE_NUMBER;
  cursor.tree = tree;
  cursor.committed.tree = tree;
  int result = NextElement(context, cursor, -1, true);
  if (result < 0) return result;
  if (result > 0) return cursor.last = X_BEFORE_FIRST;
  return cursor.last = Out(cursor, keyLength, key, dataLength, data);
}

int TransactionMIM::Step(ZrTransactionResource* context, transaction_cru_t& cursor, int32_t& steps,
                         uint32_t& keyLength, unsigned char* key, uint32_t& dataLength, unsigned char* data) {
  if (mim_.Tree(cursor.tree) == nullptr) return ERR_X_TREE_NUMBER;
  const int direction = steps < 0 ? -1 : 1;
  const int32_t wanted = steps < 0 ? -steps : steps;
  PseudoIndex* pseudo = nullptr;
  MimCruList* deleted = nullptr;
  if (cursor.state == 0 && !cursor.onPseudo && !GetTransIndexes(context, cursor.tree, pseudo, deleted)) {
    // No change set: the committed tree alone. A step that reaches an end
    // is left to the merged walk below, which puts the cursor beyond it.
    MimCursor at;
    // The step is tried on a copy so that a walk cut short at an end leaves the cursor as it was,
    // and the merged walk can start over from there.
    mim_.CruCopy(at, cursor.committed);
    unsigned char keyOut[256], dataOut[256];
    uint32_t keyOutLength = sizeof keyOut, dataOutLength = sizeof dataOut;
    int32_t n = steps;
    int result = mim_.Step(context, at, n, keyOutLength, keyOut, dataOutLength, dataOut);
    if (result < 0) return result;
    // Only a walk of the full distance is taken over; a shorter one is repeated element by element
    // below.
    if (result == 0 && n == steps) {
      mim_.CruCopy(cursor.committed, at);
      cursor.key.assign(keyOut, keyOut + keyOutLength);
      cursor.data.assign(dataOut, dataOut + dataOutLength);
      return cursor.last = Out(cursor, keyLength, key, dataLength, data);
    }
  }
  int32_t done = 0;
  while (done < wanted) {
    // In state 1 the first move starts from the edge, forward to the first element or back to the
    // last. Place then sets state 0, and further moves go on from there.
    int result = NextElement(context, cursor, direction, cursor.state == 1);
    if (result < 0) return result;
    if (result > 0) {
      // Reports how far the cursor really got, with the sign of the direction: 5 wanted and 3
      // available gives 3, and -5 gives -3.
      steps = direction * done;
      return cursor.last = direction > 0 ? X_AFTER_LAST : X_BEFORE_FIRST;
    }
    ++done;
  }
  steps = direction * done;
  return cursor.last = Out(cursor, keyLength, key, dataLength, data);
}

bool TransactionMIM::ReadsCommittedTree(ZrTransactionResource* context, const transaction_cru_t& cursor) {
  if (cursor.state != 0 || cursor.onPseudo) return false;
  PseudoIndex* pseudo = nullptr;
  MimCruList* deleted = nullptr;
  // A change set that holds nothing (left by a committed transaction)
  // shows the committed tree as it stands.
  return !GetTransIndexes(context, cursor.tree, pseudo, deleted) ||
         ((pseudo == nullptr || pseudo->GetChains().empty()) && (deleted == nullptr || deleted->Count() == 0));
}

int TransactionMIM::Walk(ZrTransactionResource* context, transaction_cru_t& cursor, const XRunVisitor& visit) {
  if (mim_.Tree(cursor.tree) == nullptr) return ERR_X_TREE_NUMBER;
  if (!ReadsCommittedTree(context, cursor)) return ERR_ZR_NOT_IMPLEMENTED;
  bool moved = false;
  uint32_t lastData = 0;
  const int result = mim_.Walk(context, cursor.committed, [&](const XEntryRun& run, uint32_t& visited) {
    moved = true;
    lastData = run.dataLength;
    return visit(run, visited);
  });
  if (moved) {
    // The key and data under the cursor: those of the last entry visited,
    // which the committed cursor holds (its key, and the value's head the
    // walk handed on).
    const mimcru_t& at = cursor.committed.position;
    cursor.key.assign(at.key.key, at.key.key + at.key.keyLength);
    cursor.data.assign(at.value.value, at.value.value + lastData);
    if (result >= 0) cursor.last = 0;
  }
  return result;
}

int TransactionMIM::WalkValues(ZrTransactionResource* context, transaction_cru_t& cursor,
                               const XValueVisitor& visit, XWalkHold* hold) {
  IM* im = mim_.Tree(cursor.tree);
  if (im == nullptr) return ERR_X_TREE_NUMBER;
  if (!ReadsCommittedTree(context, cursor)) return ERR_ZR_NOT_IMPLEMENTED;
  bool moved = false;
  const int result = mim_.WalkValues(
      context, cursor.committed,
      [&](const XValueRun& run, uint32_t& visited) {
        moved = true;
        return visit(run, visited);
      },
      hold);
  if (moved) {
    // The key and value of the last entry visited, as a step leaves them.
    const mimcru_t& at = cursor.committed.position;
    const uint32_t dataLength = im->Tree()->dataLength;
    cursor.key.assign(at.key.key, at.key.key + im->Tree()->keyLength);
    cursor.data.assign(at.value.value, at.value.value + dataLength);
    if (result >= 0) cursor.last = 0;
  }
  return result;
}

int TransactionMIM::GetKey(transaction_cru_t& cursor, uint32_t& keyLength, unsigned char* key) {
  if (cursor.state != 0) return ERR_X_NOT_FOUND;
  // No room and no buffer for the data, so Out delivers the key alone.
  uint32_t none = 0;
  return Out(cursor, keyLength, key, none, nullptr);
}

// ---- Changes

void TransactionMIM::NoteAbsence(ZrTransactionResource* resource, int tree, const Bytes& key, uint64_t stamp,
                                 PseudoIndex* pseudo, PseudoIndex::Chains::iterator bound) const {
  // The thread's record found once (each naming of it looks it up again).
  Absence& noted = absence;
  noted.manager = this;
  noted.pseudo = pseudo;
  noted.bound = bound;
  noted.resource = resource;
  noted.tree = tree;
  noted.level = Level(resource);
  noted.stamp = stamp;
  noted.key = key;
}

bool TransactionMIM::TakeAbsence(ZrTransactionResource* resource, int tree, uint32_t keyLength,
                                 const unsigned char* key, PseudoIndex*& pseudo,
                                 PseudoIndex::Chains::iterator& bound) const {
  pseudo = nullptr;
  Absence& noted = absence;
  if (noted.manager != this) return false;
  noted.manager = nullptr;
  if (!(noted.resource == resource && noted.tree == tree && noted.level == Level(resource) &&
        noted.stamp == changes.load(std::memory_order_acquire) && noted.key.size() == keyLength &&
        std::equal(noted.key.begin(), noted.key.end(), key)))
    return false;
  pseudo = noted.pseudo;
  bound = noted.bound;
  return true;
}

int TransactionMIM::Insert(ZrTransactionResource* context, int tree, transaction_cru_t* cursor, uint32_t keyLength,
                           const unsigned char* key, uint32_t dataLength, const unsigned char* data) {
  if (!Viewed(context)) {
    if (context != nullptr && Level(context) > 0) return 0;  // model bit 5: not kept
    const ChangeScope changing;
    return mim_.Insert(context, tree, cursor != nullptr ? &cursor->committed : nullptr, keyLength, key, dataLength,
                       data);
  }
  IM* im = mim_.Tree(tree);
  if (im == nullptr) return ERR_X_TREE_NUMBER;
  if (keyLength > im->Tree()->keyLength) return ERR_X_KEY_TOO_LONG;
  PseudoIndex* searched = nullptr;
  PseudoIndex::Chains::iterator bound;
  const bool knownAbsent = TakeAbsence(context, tree, keyLength, key, searched, bound);
  const ChangeScope changing;
  PseudoIndex* pseudo = nullptr;
  MimCruList* deleted = nullptr;
  if (!GetTransIndexes(context, tree, pseudo, deleted)) {
    int result = CreateTransIndexes(context, tree);
    if (result < 0) return result;
    GetTransIndexes(context, tree, pseudo, deleted);
  }
  // Keys are held at the tree's key length, zero-filled behind the key.
  ProbeBytes held(key, keyLength);
  Bytes& fullKey = held.bytes;
  fullKey.resize(im->Tree()->keyLength, 0);
  // The presence test's lower bound of the key in this change set.
  PseudoIndex* sought = nullptr;
  PseudoIndex::Chains::iterator soughtBound;
  if (!im->Tree()->Duplicates() && !knownAbsent) {
    // The key is present when the view's first element at or after it has
    // it; a seek that fails (a damaged node) is the insert's answer.
    const KnownSets known{pseudo, deleted};
    sought = pseudo;
    const int holds = HoldsKey(context, tree, im, fullKey, known, soughtBound);
    if (holds < 0) return holds;
    if (holds > 0) return ERR_X_KEY_PRESENT;
  }
  // Nothing changed since the search (an earlier one, or the presence
  // test just made): its lower bound in this change set is still a
  // position of the key.
  if (sought != nullptr && sought == pseudo) {
    searched = sought;
    bound = soughtBound;
  }
  const bool hinted = (knownAbsent || sought != nullptr) && searched != nullptr && searched == pseudo;
  int result = pseudo->Insert(fullKey, data, dataLength, Level(context), WrongIndexOptimization() != 0,
                              hinted ? &bound : nullptr);
  return result;
}

int TransactionMIM::DeleteUnder(ZrTransactionResource* context, transaction_cru_t& cursor) {
  const ChangeScope changing;
  PseudoIndex* pseudo = nullptr;
  MimCruList* deleted = nullptr;
  if (!GetTransIndexes(context, cursor.tree, pseudo, deleted)) {
    int result = CreateTransIndexes(context, cursor.tree);
    if (result < 0) return result;
    GetTransIndexes(context, cursor.tree, pseudo, deleted);
  }
  const int16_t level = Level(context);
  if (!cursor.onPseudo) {
    // A committed entry this transaction deleted already is no longer there.
    MimCruList::Entry entry{cursor.key, cursor.data};
    if (Hidden(context, deleted, cursor.tree, cursor.committed, cursor.key, cursor.data)) return ERR_X_NOT_FOUND;
    deleted->Add(entry, level);
    return 0;
  }
  auto it = pseudo->Find(cursor.key);
  if (it == pseudo->GetChains().end()) return ERR_X_NOT_FOUND;
  auto& chain = it->second;
  for (size_t i = 0; i < chain.size(); ++i) {
    if ((chain[i].sequence & kSequence) != cursor.sequence) continue;
    if (!Visible(chain, i)) return ERR_X_NOT_FOUND;
    pseudo->MarkDeleted(it, i, level);
    return 0;
  }
  return ERR_X_NOT_FOUND;
}

int TransactionMIM::Delete(ZrTransactionResource* context, transaction_cru_t& cursor, int mode) {
  const ChangeScope changing;
  if (!Viewed(context)) {
    if (context != nullptr && Level(context) > 0) return 0;
    return mim_.Delete(context, cursor.committed, mode);
  }
  if (cursor.state != 0) return ERR_X_NOT_FOUND;
  return DeleteUnder(context, cursor);
}

int TransactionMIM::SearchData(ZrTransactionResource* context, int tree, transaction_cru_t& cursor,
                               uint32_t keyLength, const unsigned char* key, uint32_t& dataLength,
                               unsigned char* data, int mode, int prefix, int lookAhead) {
  const ChangeScope changing(mode == 2);
  // The count of changes before the search: a change while it runs makes
  // its answer too old to remember.
  const uint64_t stamp = changes.load(std::memory_order_acquire);
  PseudoIndex* pseudo = nullptr;
  MimCruList* deleted = nullptr;
  if (mode == 2 && !Viewed(context)) {
    if (context != nullptr && Level(context) > 0) return 0;  // model bit 5: not kept
    cursor.tree = tree;
    int result = mim_.SearchData(context, tree, cursor.committed, keyLength, key, dataLength, data,
                                 X_SEARCH_DELETE_VALUE, prefix, lookAhead);
    cursor.state = 3;
    return result == X_AFTER_LAST || result == X_VALUE_AFTER_LAST ? ERR_X_NO_VALUE : result;
  }
  if (mode == 2 && !GetTransIndexes(context, tree, pseudo, deleted)) {
    // The first change of the tree in this transaction.
    int result = CreateTransIndexes(context, tree);
    if (result < 0) return result;
  }
  (void)lookAhead;
  IM* im = mim_.Tree(tree);
  if (im == nullptr) return ERR_X_TREE_NUMBER;
  const ProbeBytes held(key, keyLength);
  const Bytes& probe = held.bytes;
  cursor.tree = tree;
  cursor.committed.tree = tree;
  PseudoIndex* searched = nullptr;
  PseudoIndex::Chains::iterator bound;
  int result = SeekElement(context, cursor, probe, &searched, &bound);
  if (result < 0) return result;
  // A whole key of a unique tree missing from the view: an insert of it
  // that follows at once needs no second search.
  auto absent = [&](int answer) {
    if (mode == 0 && prefix == 0 && !im->Tree()->Duplicates() && keyLength == im->Tree()->keyLength &&
        Viewed(context))
      NoteAbsence(context, tree, probe, stamp, searched, bound);
    return answer;
  };
  if (result > 0) return cursor.last = mode == 0 ? absent(X_AFTER_LAST) : ERR_X_NO_VALUE;
  auto sameKey = [&]() {
    return mim_.CompareKeys(tree, static_cast<uint32_t>(probe.size()), probe.data(),
                            static_cast<uint32_t>(cursor.key.size()), cursor.key.data(), prefix) == 0;
  };
  if (mode == 0) {
    if (!sameKey()) return cursor.last = absent(ERR_X_NOT_FOUND);
    if (data != nullptr && dataLength >= cursor.data.size()) std::memcpy(data, cursor.data.data(), cursor.data.size());
    dataLength = static_cast<uint32_t>(cursor.data.size());
    return cursor.last = 0;
  }
  const Bytes wanted(data, data + dataLength);
  while (sameKey()) {
    // The value searched with its key is told apart as the committed tree
    // tells a key's values apart, with duplicates or without.
    if (SameValue(true, cursor.data.data(), cursor.data.size(), wanted.data(), wanted.size()))
      return cursor.last = mode == 2 ? DeleteUnder(context, cursor) : 0;
    result = NextElement(context, cursor, 1, false);
    if (result < 0) return result;
    if (result > 0) return cursor.last = ERR_X_NO_VALUE;
  }
  return cursor.last = ERR_X_NOT_FOUND;
}

int TransactionMIM::SearchOnce(ZrTransactionResource* context, int tree, uint32_t keyLength,
                               const unsigned char* key, uint32_t& dataLength, unsigned char* data,
                               uint32_t& keyOutLength, unsigned char* keyOut) {
  PseudoIndex* pseudo = nullptr;
  MimCruList* deleted = nullptr;
  IM* im = keyLength != 0 ? mim_.Tree(tree) : nullptr;
  if (im != nullptr && !GetTransIndexes(context, tree, pseudo, deleted) && deleted == nullptr) {
    // As the merged view's seek of the key finds the committed entry, from
    // a new cursor's position (made bound to the tree, which a search
    // would otherwise reset once more); a tree without duplicates answers
    // it without the cursor.
    unsigned char found[256];
    uint32_t foundLength = sizeof found;
    keyOutLength = 256;
    const idxmgm_t* shape = im->Tree();
    int result = 0;
    if (shape != nullptr && !shape->Duplicates()) {
      // A whole key absent from the committed tree is absent from the view
      // too, which answers as the seek of a cursor would (after the last
      // entry, or not found before the next one): a new object's lookup
      // needs no second search, and none at all behind the key that an
      // ascending run of inserts left last. A view of a level may note the
      // absence for the insert that follows, and is searched as before.
      const bool whole = keyLength == shape->keyLength && !Viewed(context);
      if (whole && im->BeyondLast(keyLength, key)) return X_AFTER_LAST;
      bool pastLast = false;
      result = mim_.FindExact(context, tree, keyLength, key, foundLength, found, keyOut, keyOutLength, &pastLast);
      if (result == ERR_X_NOT_FOUND && whole) {
        keyOutLength = 256;
        return pastLast ? X_AFTER_LAST : ERR_X_NOT_FOUND;
      }
    } else {
      MimCursor at;
      at.tree = tree;
      result = mim_.SearchData(context, tree, at, keyLength, key, foundLength, found, 0, 0, 0, keyOut, &keyOutLength);
    }
    if (result == 0 && mim_.CompareKeys(tree, keyLength, key, keyOutLength, keyOut, 0) == 0) {
      if (data != nullptr && dataLength >= foundLength) std::memcpy(data, found, foundLength);
      dataLength = foundLength;
      return 0;
    }
  }
  // Anything else as the view answers it: the search of a new cursor, whose
  // key and data vectors are the thread's, kept empty from one lookup to
  // the next; a lookup inside another takes vectors of its own.
  thread_local Bytes keptKey, keptData;
  transaction_cru_t cursor;
  cursor.key.swap(keptKey);
  cursor.data.swap(keptData);
  cursor.key.clear();
  cursor.data.clear();
  CruInit(context, cursor, tree);
  int result = SearchData(context, tree, cursor, keyLength, key, dataLength, data, 0, 0, 0);
  keyOutLength = 256;
  if (result == 0) GetKey(cursor, keyOutLength, keyOut);
  keptKey.swap(cursor.key);
  keptData.swap(cursor.data);
  return result;
}

// The first element of the merged view at or after `key`; 0, or 1 when none.
int TransactionMIM::SeekElement(ZrTransactionResource* resource, transaction_cru_t& cursor, const Bytes& key,
                                PseudoIndex** searched, PseudoIndex::Chains::iterator* bound,
                                const KnownSets* known) {
  PseudoIndex* pseudo = nullptr;
  MimCruList* deleted = nullptr;
  if (known != nullptr) {
    pseudo = known->pseudo;
    deleted = known->deleted;
  } else {
    GetTransIndexes(resource, cursor.tree, pseudo, deleted);
  }
  if (searched != nullptr) *searched = pseudo;
  bool havePseudo = false;
  Bytes pKey, pData;
  uint16_t pSequence = 0;
  if (pseudo != nullptr) {
    auto& chains = pseudo->GetChains();
    const auto first = pseudo->LowerBound(key);
    if (bound != nullptr) *bound = first;
    for (auto it = first; it != chains.end() && !havePseudo; ++it) {
      for (size_t i = 0; i < it->second.size(); ++i) {
        if (!Visible(it->second, i)) continue;
        havePseudo = true;
        pKey.assign(it->first.begin(), it->first.end());
        pData.assign(it->second[i].data.begin(), it->second[i].data.end());
        pSequence = it->second[i].sequence & kSequence;
        break;
      }
    }
  }
  CommittedBytes committed;
  Bytes& cKey = committed.key;
  Bytes& cData = committed.data;
  MimCursor at;
  int found = CommittedAt(resource, deleted, cursor.committed, cursor.tree, key, 1, false, cKey, cData, at);
  if (found < 0) return found;
  return Place(cursor, havePseudo, pKey, pData, pSequence, found == 0, cKey, cData, at, 1);
}

// As SeekElement places a cursor and the insert compares its key, without
// the cursor: the change set's first visible entry at or after the key and
// the committed one are compared in place, the nearer (the change set's on
// equal keys) with the key.
int TransactionMIM::HoldsKey(ZrTransactionResource* resource, int tree, IM* im, const Bytes& key,
                             const KnownSets& known, PseudoIndex::Chains::iterator& bound) {
  const PseudoIndex::Key* pKey = nullptr;
  if (known.pseudo != nullptr) {
    auto& chains = known.pseudo->GetChains();
    bound = known.pseudo->LowerBound(key);
    for (auto it = bound; it != chains.end() && pKey == nullptr; ++it) {
      for (size_t i = 0; i < it->second.size(); ++i) {
        if (!Visible(it->second, i)) continue;
        pKey = &it->first;
        break;
      }
    }
  }
  // With nothing of the change set at or after the key the answer is no
  // unless the committed tree holds the key: not when the tree is known to
  // end before it (a failed search would answer no as well).
  if (pKey == nullptr && im->BeyondLast(static_cast<uint32_t>(key.size()), key.data())) return 0;
  // A new position bound to the tree, which the search starts from; a
  // search that ends behind the tree's end notes the key for the next check.
  CommittedBytes committed;
  MimCursor at;
  at.tree = tree;
  at.position.key.noteEnd = true;
  const int found = CommittedAt(resource, known.deleted, at, tree, key, 1, false, committed.key, committed.data, at);
  if (found < 0) return found;
  if (pKey == nullptr && found != 0) return 0;
  auto compare = [&](const unsigned char* a, size_t aLength, const unsigned char* b, size_t bLength) {
    return mim_.CompareKeys(tree, static_cast<uint32_t>(aLength), a, static_cast<uint32_t>(bLength), b, 0);
  };
  const bool usePseudo = pKey != nullptr && (found != 0 || compare(pKey->data(), pKey->size(), committed.key.data(),
                                                                   committed.key.size()) <= 0);
  const unsigned char* nearest = usePseudo ? pKey->data() : committed.key.data();
  const size_t nearestLength = usePseudo ? pKey->size() : committed.key.size();
  return compare(key.data(), key.size(), nearest, nearestLength) == 0 ? 1 : 0;
}

int TransactionMIM::Commit(ZrTransactionResource* resource) { return EndLevel(resource, true); }

int TransactionMIM::Abort(ZrTransactionResource* resource) { return EndLevel(resource, false); }

int TransactionMIM::EndLevel(ZrTransactionResource* resource, bool commit) {
  const ChangeScope changing;
  if (resource == nullptr || (Model(resource) & TMIM_MODEL_NO_INDEX_VIEW)) return 0;
  const int16_t level = Level(resource);
  if (level == 0) {
    DelTransaction(resource);
    return 0;
  }
  CSChecker lock("TransactionMIM::GetTransIndexes", kChangeSetLock, base_);
  TransactionIndexes* set = Find(resource);
  if (set == nullptr) return 0;
  if (HoldsChanges(*set)) viewEnds_.fetch_add(1, std::memory_order_relaxed);
  const bool keep = WrongIndexOptimization() != 0;
  for (size_t i = 0; i < set->pseudo.size(); ++i) {
    if (set->pseudo[i] != nullptr) commit ? set->pseudo[i]->Commit(level, keep) : set->pseudo[i]->Abort(level);
    if (set->deleted[i] != nullptr) commit ? set->deleted[i]->Commit(level) : set->deleted[i]->Abort(level);
  }
  return 0;
}
