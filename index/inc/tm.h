// TM: the B+-tree algorithm of one index tree over its node cache. It
// creates and drops the tree, inserts and deletes entries with balancing,
// splitting and merging, updates an entry's data, and positions and moves
// cursors (tmcru_t). The root is always an inner node and keeps its block
// id: growing and shrinking exchange node contents instead.
#ifndef TM_H
#define TM_H

#include <atomic>
#include <cstdint>
#include <functional>

#include "xfile.h"

class IndObj;
class XObj;
class XChainGuard;
class ZrTransactionContext;

// A cursor position. Cursors hold no node links between operations: each
// operation re-finds its position through Locate and the change counter.
// The entries a walk reads from one leaf, as the leaf holds them: `count`
// entries `stride` bytes apart from `first`, each its key (`keyLength`
// bytes) followed by its data (`dataLength` bytes).
struct XEntryRun {
  const unsigned char* first = nullptr;
  uint32_t count = 0;
  uint32_t keyLength = 0;
  uint32_t dataLength = 0;
  uint32_t stride = 0;
};
// The receiver of a walk's runs: it sets `visited` to the entries it took
// from the front of the run; false ends the walk after the last of them.
using XRunVisitor = std::function<bool(const XEntryRun& run, uint32_t& visited)>;

struct tmcru_t {
  uint32_t leaf = 0;              // block id of the leaf
  unsigned char key[255] = {};    // the cursor key
  uint8_t keyLength = 0;          // key bytes held
  bool noteEnd = false;           // a search of a whole key behind the tree's end notes it (BeyondLast)
  uint16_t position = 0;          // entry position in the leaf
  int16_t status = -1501;         // 0 on the key; -1501 after a vanished key; 1501 before first; 1502 after last
  uint32_t changes = 0;           // the tree's change counter when the position was taken
};

// The operations of the recursive update.
const int X_UPDATE_INSERT = 1;
const int X_UPDATE_DELETE = 2;

// The scratch record of an operation in a multi-threaded process.
const uint32_t X_SCRATCH_SIZE = 280;

class TM {
 public:
  explicit TM(idxmgm_t* tree);
  ~TM();
  TM(const TM&) = delete;
  TM& operator=(const TM&) = delete;

  // Creates the empty tree when the descriptor has no root yet.
  int Create(ZrTransactionContext* context);
  // Frees every node, children before parents. A node whose record cannot
  // be freed leaves the tree all the same and the drop goes on (the cache
  // frees the record again where it is whole); a node that cannot be read
  // stops it, so that nothing is freed twice. Once every node is reached
  // the tree has no root; the answer is the first failed free.
  int Drop(ZrTransactionContext* context);
  // Re-finds the cursor's leaf and position; `node` is the leaf the caller
  // holds (or null) and comes back as the cursor's leaf, with a link.
  int Locate(ZrTransactionContext* context, tmcru_t& cursor, IndObj*& node);
  // A key already present answers ERR_X_KEY_PRESENT with the cursor on its
  // entry, as Search leaves it; `present`, when given, receives the entry's
  // data as Search copies it out (`presentLength`: the buffer's length, and
  // back the data's, 0 where no data was handed over).
  int Insert(ZrTransactionContext* context, tmcru_t& cursor, uint32_t keyLength, const unsigned char* key,
             uint32_t dataLength, const unsigned char* data, unsigned char* present = nullptr,
             uint32_t* presentLength = nullptr);
  int Delete(ZrTransactionContext* context, tmcru_t& cursor);
  int UpdateData(ZrTransactionContext* context, tmcru_t& cursor, uint32_t dataLength, const unsigned char* data);
  // Copies out the entry under the cursor. A buffer length of 0 means not
  // wanted; a shorter buffer gives -1004 with the needed length.
  int Get(ZrTransactionContext* context, tmcru_t& cursor, unsigned char* key, uint32_t& keyLength,
          unsigned char* data, uint32_t& dataLength);
  int Search(ZrTransactionContext* context, tmcru_t& cursor, uint32_t keyLength, const unsigned char* key,
             unsigned char* keyOut, uint32_t& keyOutLength, unsigned char* dataOut, uint32_t& dataOutLength,
             int prefix, int lookAhead);
  // An exact lookup that only reads, as Search (no prefix, no look-ahead)
  // answers it without a cursor: 0 with the entry's key and data copied
  // out, ERR_X_NOT_FOUND (the next entry copied out, as Search does) or an
  // error of the way down. The leaf hint is noted as by Search. `pastLast`,
  // when given, tells whether an absent key has no entry after it (where
  // Search leaves a cursor after the last entry).
  int Find(ZrTransactionContext* context, uint32_t keyLength, const unsigned char* key, unsigned char* keyOut,
           uint32_t& keyOutLength, unsigned char* dataOut, uint32_t& dataOutLength, bool* pastLast = nullptr);
  // The tree's key compare, made with the tree (XCompareKeys makes the same
  // one again on each call).
  const XKeyCompare& Keys() const { return keys_; }
  int First(ZrTransactionContext* context, tmcru_t& cursor, unsigned char* key, uint32_t& keyLength,
            unsigned char* data, uint32_t& dataLength);
  int Last(ZrTransactionContext* context, tmcru_t& cursor, unsigned char* key, uint32_t& keyLength,
           unsigned char* data, uint32_t& dataLength);
  // Moves by `steps` entries; `steps` comes back as the number done.
  int Step(ZrTransactionContext* context, tmcru_t& cursor, int32_t& steps, unsigned char* key,
           uint32_t& keyLength, unsigned char* data, uint32_t& dataLength);

  // Reads on from the cursor as repeated steps of 1 would, holding each
  // leaf only once: the entries after the cursor's (from the one at its
  // position after a vanished key or before the first) go to `visit` leaf
  // by leaf until it answers false or the tree ends. The cursor stands on the
  // last entry handed over; 0 when `visit` stopped, 1502 at the end.
  int Walk(ZrTransactionContext* context, tmcru_t& cursor, const XRunVisitor& visit);

  // The change the caller counted (under the cache's hold) right after an
  // insert of this tree, its statistics, changed no node: the leaf and the
  // tree's end noted by the insert stay trusted when `before` was the
  // counter then.
  void FollowCount(uint32_t before);

  // Whether the tree as it stands holds no key at or after `key`: since the
  // tree's last change, a search of a whole key not after this one, on a
  // cursor that asked for the note, ended behind the last entry of the last
  // leaf; or that change was an insert that put a whole key before this one
  // behind the last entry of the last leaf. Takes the cache's hold.
  bool BeyondLast(const unsigned char* key, uint32_t keyLength);

  // Whether the last Insert or Delete that answered an error left its
  // change in the tree all the same: a node write failed after others of
  // the change were written, and the nodes not written stay dirty for the
  // tree's next write-back (its close among them).
  bool Stood() const { return stood_; }

  idxmgm_t* Tree() const { return tree_; }
  void* owner = nullptr;

 private:
  // Search, with the cursor positioned as it says when one is given.
  int SearchAt(ZrTransactionContext* context, tmcru_t* cursor, uint32_t keyLength, const unsigned char* key,
               unsigned char* keyOut, uint32_t& keyOutLength, unsigned char* dataOut, uint32_t& dataOutLength,
               int prefix, int lookAhead, bool* pastLast = nullptr);
  class Scratch;
  IndObj* Fetch(ZrTransactionContext* context, uint32_t id, int& error);
  void Put(ZrTransactionContext* context, XObj* node);
  // Frees the subtree of `id`, a node of `level` (-1: any, the root); the
  // first free that failed goes to `unfreed`, the walk going on.
  int DropNode(ZrTransactionContext* context, uint32_t id, int level, int& unfreed);
  // `hinted`: the caller holds the cache (the hint is read only then).
  // `linked`, when given: the nodes of the way down that XObjMgr::Parked
  // names are taken without a link (Reach) while the cache Parks, and it
  // tells whether the leaf has one; the caller is done with them before
  // its Hold ends.
  int Descend(ZrTransactionContext* context, const unsigned char* key, uint32_t keyLength, int prefix,
              int lookAhead, IndObj*& leaf, uint16_t& position, bool onward = true, bool hinted = false,
              bool* linked = nullptr);
  // The node `id` without a link when the cache holds it parked (the
  // caller asked Parks under its Hold), else fetched; `linked` tells
  // which. Leave lets go of it as it was taken.
  IndObj* Reach(ZrTransactionContext* context, uint32_t id, bool& linked, int& error);
  void Leave(ZrTransactionContext* context, IndObj* node, bool linked);
  int DescendEdge(ZrTransactionContext* context, bool last, IndObj*& leaf);
  int NextLeaf(ZrTransactionContext* context, IndObj*& leaf, bool forward, XChainGuard& chain);
  int Update(ZrTransactionContext* context, uint32_t id, IndObj* parent, uint16_t position,
             const unsigned char* record, int operation, unsigned char* separator);
  int Settle(ZrTransactionContext* context, IndObj* node, IndObj* parent, uint16_t position, int operation,
             unsigned char* separator);
  int TakeOut(ZrTransactionContext* context, IndObj* node);
  // Writes a node of a change that goes on whatever the write answers, as
  // nodes of the change may be written already: a node that cannot be
  // written stays dirty, and the change answers the first such failure
  // (failed_) once it is done.
  void Keep(ZrTransactionContext* context, XObj* node);
  // The answer of a change that Keep let go on: `result`, or the first
  // failure Keep met (the change then stood).
  int Kept(int result);
  // Frees the records of the nodes a delete's merges emptied, once
  // `written` (every node of the change is written); else the nodes leave
  // the cache unwritten, and their records go once every node is written
  // where the change `stands` in memory, else are kept (left over). The
  // first failure of a free.
  int FreeEmptied(ZrTransactionContext* context, bool written, bool stands);
  int Split(ZrTransactionContext* context, IndObj* node, unsigned char* separator);
  // Takes back the split of `level` of the insert of `record` (splits_),
  // and the splits below it whose separators it took.
  void Unsplit(ZrTransactionContext* context, uint8_t level, const unsigned char* record);
  int Grow(ZrTransactionContext* context, const unsigned char* separator);
  int Shrink(ZrTransactionContext* context);
  int CopyOut(IndObj* leaf, uint16_t position, unsigned char* key, uint32_t& keyLength, unsigned char* data,
              uint32_t& dataLength);
  int CopyEntry(const unsigned char* entry, unsigned char* key, uint32_t& keyLength, unsigned char* data,
                uint32_t& dataLength) const;
  void Take(tmcru_t& cursor, IndObj* leaf, uint16_t position, int16_t status);
  void TakeEntry(tmcru_t& cursor, uint32_t leaf, uint16_t position, int16_t status, const unsigned char* entry);
  // The search's way down, reading the nodes of the crowded levels that the
  // cache does not hold in place (Seen).
  struct Seen;
  uint8_t CrowdedLevels() const;
  // `passing`: an inner node that the search leaves before its next fetch
  // or release, read from the cache without a link when it holds one.
  int See(ZrTransactionContext* context, uint32_t id, unsigned char* buffer, bool inPlace, Seen& seen,
          bool passing = false);
  // `nodes`: the compare of the cache's tree, made once for the way down.
  int SearchSeen(const Seen& seen, const XKeyCompare& nodes, const unsigned char* key, uint32_t keyLength,
                 bool prefix, bool lookAhead, uint16_t& position) const;
  int DescendSeen(ZrTransactionContext* context, const unsigned char* key, uint32_t keyLength, int prefix,
                  int lookAhead, unsigned char* buffer, Seen& leaf, uint16_t& position);
  // The leaf the last insert or search of a key ended on, kept when that
  // key was at (or behind) the leaf's last entry: the next key of an
  // ascending run belongs there too, and is found without the way down.
  bool HintHolds() const;
  void NoteLeaf(uint32_t leaf, bool last);
  // Notes `key` as behind every key of the tree as it stands, or as its
  // last key (`last`).
  void NoteEnd(const unsigned char* key, uint32_t keyLength, bool last);
  struct Hint {
    uint32_t leaf = 0;
    uint32_t changes = 0;
    uint32_t resets = 0;
    uint32_t root = 0;
  };

  // Where an insert through the recursive update left its key: the leaf
  // it was put in, or the sibling that took it from there (0: not seen).
  struct Landed {
    uint32_t leaf = 0;
    uint16_t position = 0;
    bool last = false;
    unsigned char key[255] = {};
  };
  // `place`: where the leaf took the entry; `inserted`: the leaf's entry
  // count just after (0: not known, the leaf is searched).
  void NoteLanded(ZrTransactionContext* context, IndObj* node, const unsigned char* record, uint16_t place,
                  uint32_t inserted);
  // The way down of an insert's descent from the root, level by level: the
  // node and what its search answered. The recursive update of the same
  // insert follows it instead of searching the nodes again. Read and
  // written only under the cache's hold, as the hint and Landed.
  static const int kPathLevels = 16;
  struct Path {
    bool complete = false;  // the last descent went from the root to its leaf
    bool usable = false;    // an insert's update may follow it
    uint32_t id[kPathLevels] = {};
    uint16_t at[kPathLevels] = {};
    int found[kPathLevels] = {};
  };
  // The nodes an insert's way down passed, root first (the full leaf
  // last), held for the update that follows a full leaf: it takes each one
  // it reaches instead of fetching it again. Under the cache's hold.
  void ReleaseHeld(ZrTransactionContext* context);
  IndObj* TakeHeld(uint32_t id);
  IndObj* held_[kPathLevels + 1] = {};
  uint32_t heldCount_ = 0;
  // The search of a node on the insert's way down, from the path if it was kept.
  int SearchOnPath(IndObj* node, uint32_t id, const unsigned char* record, uint16_t& at);

  idxmgm_t* tree_;
  // The compare of the tree's keys, made once: the tree's members, byte
  // order and type manager are set before the tree's maintenance is made
  // and stay while it lives.
  const XKeyCompare keys_;
  unsigned char* buffers_[3] = {nullptr, nullptr, nullptr};
  uint32_t recordSize_;
  // The bytes of a node image read in place (XObjMgr::LeafRoom), once known.
  std::atomic<uint32_t> room_{0};
  // The last answer of CrowdedLevels and what it was counted from.
  struct Crowded {
    bool known = false;
    uint32_t entries = 0;
    uint32_t limit = 0;
    uint16_t nodeSize = 0;
    uint8_t keyLength = 0;
    uint8_t leafDataWidth = 0;
    uint8_t levels = 0;
  };
  // Read and written only under the cache's hold.
  mutable Crowded crowded_;
  Hint hint_;
  // The key of the last search on a cursor asking for the note that ended
  // behind the tree's last entry, or of the last insert that put its key
  // behind it (`last`: the key is then the tree's last one), and the
  // tree's state then (as the hint's). Under the cache's hold.
  struct End {
    bool known = false;
    bool last = false;
    uint32_t changes = 0;
    uint32_t resets = 0;
    uint32_t root = 0;
    uint8_t keyLength = 0;
    unsigned char key[255] = {};
  };
  End end_;
  Landed landed_;
  Path path_;
  // The nodes a delete's merges emptied (with a link), unlinked from the
  // tree in memory, whose records are freed at the delete's end.
  IndObj* emptied_[kPathLevels] = {};
  uint32_t emptiedCount_ = 0;
  // The first write failure Keep met in the change under way (0: none),
  // and whether the last change stood (Stood).
  int failed_ = 0;
  bool stood_ = false;
  // The splits of the insert under way, by level: the node, its new node,
  // where the node took its child's separator (0: it took the inserted
  // record) and the separator's key.
  struct SplitDone {
    bool valid = false;
    uint32_t node = 0;
    uint32_t fresh = 0;
    uint16_t took = 0;
    uint8_t keyLength = 0;
    unsigned char key[255] = {};
  };
  SplitDone splits_[kPathLevels + 1];
};

#endif
