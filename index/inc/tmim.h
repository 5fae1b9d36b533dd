// TransactionMIM: every transaction's own view of the index trees over one
// index file manager. Outside a transaction operations go straight to the
// committed trees. Inside one, a tree the transaction changes gets a change
// set per transaction resource: inserted entries in a sorted in-memory
// index (PseudoIndex) and deletions of committed entries (MimCruList), each
// tagged with the nesting level that made it. Cursors (transaction_cru_t)
// walk the merge of committed tree and change set. A commit hands a level's
// changes to the level above and drops the change set at level 0; an abort
// drops the level's changes and revives what they replaced. The committed
// trees change only through operations made outside any transaction view.
#ifndef TMIM_H
#define TMIM_H

#include <algorithm>
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "mim.h"

class ZrBase;
class ZrIndexService;
class ZrTransactionResource;

// Bit 5 of the transaction model: index changes are not kept per transaction.
const uint32_t TMIM_MODEL_NO_INDEX_VIEW = 0x20;
// A revived change-set entry.
const int TMIM_REVIVED = 1507;

// The storage of one change set's chains and their entry lists: small
// blocks cut from chunks of its own (growing from 1 KiB to 64 KiB) and
// reused through a free list per size, larger ones from the heap. A change
// set takes one or more blocks for every key a transaction inserts and
// gives them all back at its end: the chunks go with the change set.
class ChangeSetArena {
 public:
  ChangeSetArena() = default;
  ~ChangeSetArena();
  ChangeSetArena(const ChangeSetArena&) = delete;
  ChangeSetArena& operator=(const ChangeSetArena&) = delete;

  // As operator new (std::bad_alloc when there is no memory). A block of
  // a free list or of the last chunk's rest is taken in line.
  void* Allocate(size_t bytes) {
    const size_t size = bytes == 0 ? kGrain : (bytes + kGrain - 1) / kGrain * kGrain;
    if (size <= kClasses * kGrain) {
      FreeBlock*& list = free_[size / kGrain - 1];
      if (list != nullptr) {
        FreeBlock* block = list;
        list = block->next;
        return block;
      }
      if (left_ >= size) {
        void* block = cursor_;
        cursor_ += size;
        left_ -= size;
        return block;
      }
    }
    return AllocateMore(size);
  }
  void Deallocate(void* block, size_t bytes) noexcept;
  // At most its first chunk taken.
  bool Small() const { return chunks_.size() <= 1; }

 private:
  static const size_t kGrain = 16;   // block sizes are multiples of this (and so aligned)
  static const size_t kClasses = 8;  // blocks up to kClasses * kGrain bytes come from the chunks
  struct FreeBlock {
    FreeBlock* next;
  };
  // A block of `size` (a multiple of kGrain) from the heap, or from a new chunk.
  void* AllocateMore(size_t size);
  FreeBlock* free_[kClasses] = {};
  std::vector<void*> chunks_;
  unsigned char* cursor_ = nullptr;  // the unused rest of the last chunk
  size_t left_ = 0;
  size_t nextChunk_ = 1024;
};

// The standard allocator interface over a change set's arena.
template <typename T>
class ChangeSetAllocator {
 public:
  using value_type = T;
  explicit ChangeSetAllocator(ChangeSetArena* arena) noexcept : arena_(arena) {}
  template <typename U>
  ChangeSetAllocator(const ChangeSetAllocator<U>& other) noexcept : arena_(other.arena_) {}
  T* allocate(size_t n) { return static_cast<T*>(arena_->Allocate(n * sizeof(T))); }
  void deallocate(T* block, size_t n) noexcept { arena_->Deallocate(block, n * sizeof(T)); }
  template <typename U>
  bool operator==(const ChangeSetAllocator<U>& other) const noexcept {
    return arena_ == other.arena_;
  }
  template <typename U>
  bool operator!=(const ChangeSetAllocator<U>& other) const noexcept {
    return arena_ != other.arena_;
  }

 private:
  template <typename U>
  friend class ChangeSetAllocator;
  ChangeSetArena* arena_;
};

// One change-set entry: a key's value made at a nesting level, the value
// in the change set's arena.
struct PseudoIndexEntry {
  using Data = std::vector<unsigned char, ChangeSetAllocator<unsigned char>>;
  explicit PseudoIndexEntry(ChangeSetArena* arena) : data(ChangeSetAllocator<unsigned char>(arena)) {}
  Data data;
  int16_t level = 0;
  uint16_t sequence = 0;  // bit 15: deleted
  // A deleted copy made at a deeper level than its entry: bit 15 and the
  // sequence of the entry it stands for (0: an entry of its own).
  uint16_t copyOf = 0;
  bool Deleted() const { return (sequence & 0x8000) != 0; }
};

// The inserted entries of one resource in one tree: a chain per distinct
// key, ordered by the tree's key compare.
class PseudoIndex {
 public:
  explicit PseudoIndex(const idxmgm_t* tree);
  PseudoIndex(const PseudoIndex&) = delete;
  PseudoIndex& operator=(const PseudoIndex&) = delete;
  // A chain's key, held in the change set's arena; searches name keys by
  // plain byte vectors.
  using Key = std::vector<unsigned char, ChangeSetAllocator<unsigned char>>;
  using Probe = std::vector<unsigned char>;
  // The tree's key order, its compare made once for the change set (the
  // tree's members and format stay as they are while it is open), between
  // chain keys and searched keys alike.
  struct KeyLess {
    using is_transparent = void;
    XKeyCompare compare;
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return compare(a.data(), static_cast<uint32_t>(a.size()), b.data(), static_cast<uint32_t>(b.size()), false) <
             0;
    }
  };
  // A key's entries, and the chains by key, in the change set's arena.
  using Chain = std::vector<PseudoIndexEntry, ChangeSetAllocator<PseudoIndexEntry>>;
  using Chains = std::map<Key, Chain, KeyLess, ChangeSetAllocator<std::pair<const Key, Chain>>>;

  // The first chain whose key is not before `key`, and the chain of `key`
  // (the end when none): a key behind the last chain, as a load in key
  // order brings one, is answered with one compare.
  Chains::iterator LowerBound(const Probe& key);
  Chains::iterator Find(const Probe& key);

  // -1502, -1512, 1507 (revived) or 0 (appended). `bound`, when given, is
  // the chains' lower bound of the key, found by a search with no change
  // since: the key's chain is found or placed from there. Key and data are
  // copied into the change set's arena.
  int Insert(const Probe& key, const unsigned char* data, size_t dataLength, int16_t level, bool unchecked,
             const Chains::iterator* bound = nullptr);
  // Marks entry `at` of a chain deleted at `level`.
  void MarkDeleted(Chains::iterator chain, size_t at, int16_t level);
  int Commit(int16_t level, bool keepLevels);
  int Abort(int16_t level);
  uint32_t Live() const { return live_; }
  Chains& GetChains() { return chains_; }
  uint16_t Flags() const { return flags_; }
  void Recount();
  // Empty again, the arena keeping its chunk; false (and nothing changed)
  // when the arena grew beyond its first chunk.
  bool Clear();
  // Emptied, as one made now for `tree`: its compare and flags are taken
  // from the tree as it is.
  void Reset(const idxmgm_t* tree);

 private:
  void Note(Chains::iterator chain, int16_t level);
  // No chains, no live entries, an empty journal.
  void Empty();

  const idxmgm_t* tree_;
  uint16_t flags_;
  ChangeSetArena arena_;  // before the chains, which live in it
  Chains chains_;
  uint32_t live_ = 0;
  // The chains in the order of their changes, each with the level of its
  // change. Levels end in the order they began, so a level's changes are
  // the journal's tail and a commit or abort visits only those. A commit
  // that keeps the levels of a nested one breaks that order: the journal
  // is then given up and every chain visited.
  std::vector<std::pair<Chains::iterator, int16_t>> journal_;
  bool journaled_ = true;
};

// The committed entries one resource deleted in one tree, with their levels.
// A tree that admits equal entries may hold one key and data more than once:
// each deletion of one of them is a mark of its own, and the first of the
// equal entries as many as are marked count as deleted.
class MimCruList {
 public:
  using Entry = std::pair<std::vector<unsigned char>, std::vector<unsigned char>>;  // key, data
  void Add(const Entry& entry, int16_t level);
  // The marks of a key and data.
  uint32_t Marks(const Entry& entry) const {
    const auto at = marks_.find(entry);
    return at != marks_.end() ? static_cast<uint32_t>(at->second.size()) : 0u;
  }
  uint32_t Count() const { return count_; }
  void Commit(int16_t level);
  void Abort(int16_t level);
  // Empty again, as one made now.
  void Reset();

 private:
  using MarkMap = std::map<Entry, std::vector<int16_t>>;
  MarkMap marks_;
  uint32_t count_ = 0;  // the marks of all entries
  // The marks in the order they were made, with their levels: a level's
  // marks are the tail (as for the inserted entries).
  std::vector<std::pair<MarkMap::iterator, int16_t>> journal_;
};

// The change sets of one transaction resource, by tree number.
struct TransactionIndexes {
  ZrTransactionResource* resource = nullptr;
  std::vector<std::unique_ptr<PseudoIndex>> pseudo;
  std::vector<std::unique_ptr<MimCruList>> deleted;
  uint32_t counter = 0;
};

// A cursor of the merged view.
struct transaction_cru_t {
  bool onPseudo = false;
  std::vector<unsigned char> key;   // the key under the cursor
  std::vector<unsigned char> data;  // its data
  uint16_t sequence = 0;            // of the change-set entry
  int state = 1;                    // 1 new, 0 positioned, 3 not found, 4 beyond the end
  int last = 0;
  MimCursor committed;
  ZrTransactionResource* resource = nullptr;
  int tree = -1;
};

class TransactionMIM {
 public:
  TransactionMIM(ZrBase* base, ZrIndexService* service);
  virtual ~TransactionMIM();
  TransactionMIM(const TransactionMIM&) = delete;
  TransactionMIM& operator=(const TransactionMIM&) = delete;

  MIM& GetMIM() { return mim_; }
  // The ends of transaction levels that held changes (a commit, an abort,
  // the change sets dropped): each changes what the transactions' views
  // hold, so that positional cursors count their ordinals again. Read on
  // any thread.
  uint32_t ViewEnds() const { return viewEnds_.load(std::memory_order_relaxed); }

  int Create(const char* path, BlkCreateParam*& param, const ZrTypeMgr* types, TransactionManager* manager,
             ADAM* dataFile, ZrEventCallback* events = nullptr, uint32_t format = XH_NEW_FORMAT);
  int Open(const char* path, BlkOpenParam*& param, uint32_t& treeCount, const ZrTypeMgr* types,
           TransactionManager* manager, ADAM* dataFile, ZrEventCallback* events = nullptr);
  int Close();
  int Erase(const char* path) { return mim_.Erase(path); }
  int SetCallback(TransactionCallback* callback) { return mim_.SetCallback(callback); }
  int TransactionLevel() const { return mim_.TransactionLevel(); }
  int Sync(ZrTransactionContext* context) { return mim_.Sync(context); }
  int ShrinkMemory() { return mim_.ShrinkMemory(); }
  int Flush() { return mim_.Flush(); }
  int RegisterMIM();
  int DeregisterMIM();
  int CalcPosition();

  int ImCreate(ZrTransactionResource* context, const char* name, uint16_t nodeSize, uint16_t dupNodeSize,
               uint16_t flags, uint8_t dataLength, uint32_t memberCount, const membdsc_t* members, int& tree,
               uint32_t cacheLimit);
  int ImOpen(ZrTransactionResource* context, int32_t position, const char* name, uint32_t& memberCount,
             membdsc_t* members, int& tree, uint32_t cacheLimit);
  int ImClose(ZrTransactionResource* context, int& tree);
  int ImDelete(ZrTransactionResource* context, int& tree);
  uint32_t NumberOfEntries(ZrTransactionResource* context, int tree);

  int DelTransaction(ZrTransactionResource* resource);
  int NumberOfIndexes(ZrTransactionResource* resource);

  // Sets a cursor to the new state on the tree (what CruCreate makes).
  static void CruInit(ZrTransactionResource* resource, transaction_cru_t& cursor, int tree);
  int CruCreate(ZrTransactionResource* resource, transaction_cru_t*& cursor, int tree);
  int CruDelete(transaction_cru_t*& cursor);
  int CruCopy(transaction_cru_t& target, const transaction_cru_t& source);
  int CruCompare(const transaction_cru_t& a, const transaction_cru_t& b);

  int Insert(ZrTransactionResource* context, int tree, transaction_cru_t* cursor, uint32_t keyLength,
             const unsigned char* key, uint32_t dataLength, const unsigned char* data);
  int Delete(ZrTransactionResource* context, transaction_cru_t& cursor, int mode);
  // Mode 0 key alone, 1 key and data, 2 key and data then delete.
  int SearchData(ZrTransactionResource* context, int tree, transaction_cru_t& cursor, uint32_t keyLength,
                 const unsigned char* key, uint32_t& dataLength, unsigned char* data, int mode, int prefix,
                 int lookAhead);
  // A whole key looked up for a caller that keeps no cursor: the code,
  // the data and the entry's stored key (`keyOut`, room for 256 bytes) that
  // SearchData with mode 0 answers on a new cursor. A view that holds no
  // changes of the tree is the committed tree, so a key found there takes
  // one search and no merge of candidates.
  int SearchOnce(ZrTransactionResource* context, int tree, uint32_t keyLength, const unsigned char* key,
                 uint32_t& dataLength, unsigned char* data, uint32_t& keyOutLength, unsigned char* keyOut);
  int First(ZrTransactionResource* context, int tree, transaction_cru_t& cursor, uint32_t& keyLength,
            unsigned char* key, uint32_t& dataLength, unsigned char* data);
  int Last(ZrTransactionResource* context, int tree, transaction_cru_t& cursor, uint32_t& keyLength,
           unsigned char* key, uint32_t& dataLength, unsigned char* data);
  int Step(ZrTransactionResource* context, transaction_cru_t& cursor, int32_t& steps, uint32_t& keyLength,
           unsigned char* key, uint32_t& dataLength, unsigned char* data);
  int GetKey(transaction_cru_t& cursor, uint32_t& keyLength, unsigned char* key);
  // Reads on from a cursor that stands on an entry of the committed tree
  // while the resource holds no changes of that tree, as repeated steps
  // of 1 would: 0 when `visit` stopped, 1502 at the end; -2999 in every
  // other case (the caller steps).
  int Walk(ZrTransactionResource* context, transaction_cru_t& cursor, const XRunVisitor& visit);
  // The same over IM::WalkValues: each key and value as the steps of 1
  // would give them; 0 also when nothing could be read on without a step
  // first; -2999 where the caller steps.
  int WalkValues(ZrTransactionResource* context, transaction_cru_t& cursor, const XValueVisitor& visit,
                 XWalkHold* hold = nullptr);

  int Commit(ZrTransactionResource* resource);
  int Abort(ZrTransactionResource* resource);

  // The debug setting "wrongIndexOptimization", read once per process.
  static int WrongIndexOptimization();

 protected:
  // What the transaction resource tells of itself: its nesting level, its
  // transaction model and whether it may change the database.
  virtual int16_t Level(ZrTransactionResource* resource) const;
  virtual uint32_t Model(ZrTransactionResource* resource) const;
  virtual bool MayModify(ZrTransactionResource* resource) const;

 private:
  bool Viewed(ZrTransactionResource* resource) const;
  // Runs an open or creation of the file (`given`: with a parameter block)
  // with the database's event sink where the caller gives none.
  template <typename Run>
  int WithEvents(bool given, ZrEventCallback*& events, Run run);
  int EndLevel(ZrTransactionResource* resource, bool commit);
  // Drops the change sets of a tree that closes.
  void DeleteTransIndexes(int tree);
  int CreateTransIndexes(ZrTransactionResource* resource, int tree);
  TransactionIndexes* Find(ZrTransactionResource* resource);
  // Whether the set holds a change set of any tree.
  static bool HoldsChanges(const TransactionIndexes& set);
  bool GetTransIndexes(ZrTransactionResource* resource, int tree, PseudoIndex*& pseudo, MimCruList*& deleted);
  // Whether the cursor stands on the committed tree and the resource holds
  // no changes of it, so that a walk reads the tree as it stands.
  bool ReadsCommittedTree(ZrTransactionResource* context, const transaction_cru_t& cursor);
  // The merged view's neighbours of a position.
  // `pseudo` and `bound`, when given, take the change set searched (null
  // for none) and its lower bound of the key.
  // `known`, when given, holds the resource's change sets of the cursor's
  // tree as the caller just found them (no second lookup).
  struct KnownSets {
    PseudoIndex* pseudo = nullptr;
    MimCruList* deleted = nullptr;
  };
  int SeekElement(ZrTransactionResource* resource, transaction_cru_t& cursor, const std::vector<unsigned char>& key,
                  PseudoIndex** pseudo = nullptr, PseudoIndex::Chains::iterator* bound = nullptr,
                  const KnownSets* known = nullptr);
  int NextElement(ZrTransactionResource* resource, transaction_cru_t& cursor, int direction, bool fromEdge);
  // The committed entry of `tree` at or after (before) the key, from the
  // committed position `from`, skipping the entries that `deleted` (the
  // transaction's list of the tree, as the caller found it) marks.
  // Whether the committed entry at `at` (of key `k` and data `d`) is one
  // that `deleted` marks: in a tree of equal entries, whether it is one of
  // the first of its equal entries as many as are marked.
  bool Hidden(ZrTransactionResource* resource, MimCruList* deleted, int tree, const MimCursor& at,
              const std::vector<unsigned char>& k, const std::vector<unsigned char>& d);
  int CommittedAt(ZrTransactionResource* resource, MimCruList* deleted, const MimCursor& from, int tree,
                  const std::vector<unsigned char>& key, int direction, bool strict, std::vector<unsigned char>& k,
                  std::vector<unsigned char>& d, MimCursor& at);
  // Whether the merged view's first element at or after `key` has the key
  // (the presence test of a unique tree's insert): 1 when it has, 0 when
  // not, or the failure of the committed tree's search.
  // `bound` takes the change set's lower bound of the key. `im` is the
  // tree's: a key behind its end, as a search since its last change found,
  // is not looked up there again.
  int HoldsKey(ZrTransactionResource* resource, int tree, IM* im, const std::vector<unsigned char>& key,
               const KnownSets& known, PseudoIndex::Chains::iterator& bound);
  // The chosen candidate's key and data are swapped into the cursor: the
  // caller's vectors get the cursor's old ones, whose room serves again.
  int Place(transaction_cru_t& cursor, bool havePseudo, std::vector<unsigned char>& pKey,
            std::vector<unsigned char>& pData, uint16_t pSequence, bool haveCommitted,
            std::vector<unsigned char>& cKey, std::vector<unsigned char>& cData, const MimCursor& at,
            int direction);
  int Out(const transaction_cru_t& cursor, uint32_t& keyLength, unsigned char* key, uint32_t& dataLength,
          unsigned char* data) const;
  int DeleteUnder(ZrTransactionResource* context, transaction_cru_t& cursor);
  // The calling thread's last search that found a whole key absent from the
  // view, and its use by an insert of that key with no change in between
  // (taken once, whatever it tells).
  // The absence keeps the change set's lower bound of the key (when the
  // resource had a change set of the tree), where its insert goes.
  void NoteAbsence(ZrTransactionResource* resource, int tree, const std::vector<unsigned char>& key, uint64_t stamp,
                   PseudoIndex* pseudo, PseudoIndex::Chains::iterator bound) const;
  bool TakeAbsence(ZrTransactionResource* resource, int tree, uint32_t keyLength, const unsigned char* key,
                   PseudoIndex*& pseudo, PseudoIndex::Chains::iterator& bound) const;

  ZrBase* base_;
  ZrIndexService* service_;
  // The index file's event sink that reports to the database (before the
  // file's manager, which holds it, so that it outlives the file).
  std::unique_ptr<ZrEventCallback> events_;
  MIM mim_;
  std::atomic<uint32_t> viewEnds_{0};
  std::vector<std::unique_ptr<TransactionIndexes>> sets_;
  // The set of a transaction that ended, its change sets gone, kept with
  // its tables for the next transaction: a run of transactions allocates
  // no set or tables each.
  std::unique_ptr<TransactionIndexes> spare_;
  // Change sets of ended transactions, emptied, by tree number: the next
  // change set of the tree is one of them, reset for the tree as it is
  // then, instead of a new one. Never seen by a transaction until taken.
  std::vector<std::unique_ptr<PseudoIndex>> sparePseudo_;
  std::vector<std::unique_ptr<MimCruList>> spareDeleted_;
  // The spare change sets of a tree, made fresh when there is none.
  std::unique_ptr<PseudoIndex> TakePseudo(int tree, const idxmgm_t* index);
  std::unique_ptr<MimCruList> TakeDeleted(int tree);
  void KeepSpares(TransactionIndexes& set);
};

#endif
