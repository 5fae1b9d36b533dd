// IM: one open tree of an index file. It owns the tree descriptor with its
// node cache, the tree algorithm (TM) and the duplicates manager (IDM), and
// offers the tree-level operations: create, open, close and drop, insert and
// delete key/value pairs, search, first, last and step with a combined
// cursor, the statistics triple, recount, status and the tree print. It is a
// container of the generic B+-tree layer over the tree's index nodes (with
// the duplicate structures below leaf entries), so generic iterators walk it.
#ifndef IM_H
#define IM_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "id.h"
#include "idm.h"
#include "imcheck.h"
#include "tm.h"
#include "xfile.h"
#include "xobjmgr.h"
#include "zrbptree.h"

class XObjMgr;
class XWalkHold;
class IndObj;
class DupNode;
class ZrTransactionContext;

// The combined cursor: the key position and the position among its values.
struct mimcru_t {
  tmcru_t key;
  idmcru_t value;
};

// A stretch of a walk's entries handed over at once: `count` entries, the
// i-th with its key at `key + i * keyStride` and its value at
// `value + i * stride` (the values a leaf holds come a leaf's stretch at a
// time, a key's list of values a list node's stretch at a time, all with
// the one key: `keyStride` 0).
struct XValueRun {
  const unsigned char* key = nullptr;
  const unsigned char* value = nullptr;
  uint32_t count = 0;
  uint32_t stride = 0;
  uint32_t keyStride = 0;
};
// The receiver of a walk's stretches: true when it took every entry of the
// stretch; false ends the walk after the first `visited` of them (at
// least the first).
using XValueVisitor = std::function<bool(const XValueRun& run, uint32_t& visited)>;

// The output routine of the tree print: one piece of text per call.
using XPrintFunc = int (*)(void* user, const char* text);

// Modes of Search.
const int X_SEARCH_POSITION_VALUE = 0x01;  // put the value cursor on the given value
const int X_SEARCH_DELETE_VALUE = 0x02;    // delete the found value
// Mode of Delete: the key with all its values.
const int X_DELETE_KEY = 3;

// Slots of the statistics triple.
const int X_STAT_ENTRIES = 0;     // key/value pairs
const int X_STAT_DUP_VALUES = 1;  // values held in lists (or trees)
const int X_STAT_DUP_KEYS = 2;    // keys with duplicates

class IM : public ZrBPTree {
 public:
  IM();
  ~IM() override;
  IM(const IM&) = delete;
  IM& operator=(const IM&) = delete;

  // Builds the descriptor (cache stamp 1) and the empty tree; `root` gets
  // its block id. Refused (Fits): a key above 254 bytes (-1601), a node
  // size below a leaf's header and one entry (-1509), with duplicates leaf
  // data that cannot hold a marker and a block id (-1602) and a duplicate
  // node size below a list node's header and two values (-1509); -314 and
  // -312 become -1711, -313 -1706.
  int Create(ZrTransactionContext* context, filemgm_t* file, uint16_t treeId, uint16_t nodeSize,
             uint16_t dupNodeSize, uint16_t flags, uint8_t dataLength, uint32_t memberCount,
             const membdsc_t* members, uint32_t cacheLimit, uint32_t& root);
  // Builds the descriptor over an existing root; -1513 for values that
  // Create refuses (a damaged dictionary entry), list nodes of fewer than
  // two values aside, which trees made before were allowed.
  int Open(ZrTransactionContext* context, filemgm_t* file, uint16_t treeId, uint16_t nodeSize,
           uint16_t dupNodeSize, uint16_t flags, uint8_t dataLength, uint32_t memberCount,
           const membdsc_t* members, uint32_t cacheLimit, uint32_t root);
  // Writes the changed nodes, then the descriptor and its cache go (also
  // when a write failed: its answer, and the block id of the first node
  // not written into `unwritten` when given).
  int Close(uint32_t* unwritten = nullptr);
  // Writes the changed nodes of the cache; the first failed write is the
  // answer, and the nodes not written stay changed in the cache.
  int WriteBack();
  // Frees every key's list, then every node; the descriptor goes. A node
  // whose record cannot be freed does not stop it (the answer is the first
  // such failure, the tree staying open for its cache to free the record
  // again); a drop that freed nothing leaves the tree as it was. `gone`,
  // when given: a record was freed, so that the file's tree is no longer
  // whole.
  int Drop(ZrTransactionContext* context, bool* gone = nullptr);

  int Insert(ZrTransactionContext* context, mimcru_t& cursor, uint32_t keyLength, const unsigned char* key,
             uint32_t dataLength, const unsigned char* data);
  // Mode 3: the key with all its values; otherwise the value under the cursor.
  int Delete(ZrTransactionContext* context, mimcru_t& cursor, int mode);
  // Whether the last Insert or Delete (also through Search) that answered
  // an error changed the tree all the same, its nodes not written staying
  // dirty: the change is counted, the file's header is due.
  bool Stood() const { return stood_; }
  int Search(ZrTransactionContext* context, mimcru_t& cursor, uint32_t keyLength, const unsigned char* key,
             const unsigned char* value, int mode, int prefix, int lookAhead, unsigned char* keyOut,
             uint32_t& keyOutLength, unsigned char* valueOut, uint32_t& valueOutLength);
  // Search with mode 0, no prefix and no look-ahead on a new cursor, for a
  // tree without duplicates, without the cursor: the same answer, key and
  // value out; `pastLast` as TM::Find tells it.
  int FindExact(ZrTransactionContext* context, uint32_t keyLength, const unsigned char* key, unsigned char* keyOut,
                uint32_t& keyOutLength, unsigned char* valueOut, uint32_t& valueOutLength, bool* pastLast = nullptr);
  // Whether the tree holds no key at or after `key`, as a search since the
  // tree's last change told (false: not known).
  bool BeyondLast(uint32_t keyLength, const unsigned char* key);
  int First(ZrTransactionContext* context, mimcru_t& cursor, unsigned char* keyOut, uint32_t& keyOutLength,
            unsigned char* valueOut, uint32_t& valueOutLength);
  int Last(ZrTransactionContext* context, mimcru_t& cursor, unsigned char* keyOut, uint32_t& keyOutLength,
           unsigned char* valueOut, uint32_t& valueOutLength);
  // Among the values of the current key first, then on to the next keys.
  int Step(ZrTransactionContext* context, mimcru_t& cursor, int32_t& steps, unsigned char* keyOut,
           uint32_t& keyOutLength, unsigned char* valueOut, uint32_t& valueOutLength);
  // Reads on from the cursor as repeated steps of 1 would, each key with
  // its value (-2999 for a tree with duplicates: those are stepped).
  int Walk(ZrTransactionContext* context, mimcru_t& cursor, const XRunVisitor& visit);
  // Reads on from the cursor as repeated steps of 1 would, handing each
  // key with its value (the data length's first bytes, at most 14) to
  // `visit`, in a tree with or without duplicates, the values a leaf holds
  // a stretch at a time and a key's list of values node by node, until
  // `visit` answers false after an entry. The cursor
  // ends on the last entry visited, as the steps would have left it. 0
  // (also with nothing visited where a step must go first: the cursor on
  // a key or a listed value that may have changed), or 1502 at the end;
  // -2999 for values longer than 14 bytes. With `hold` the walk holds
  // the node cache and its file through it (XWalkHold), for a `visit` that
  // calls out only through the hold's Outside.
  int WalkValues(ZrTransactionContext* context, mimcru_t& cursor, const XValueVisitor& visit,
                 XWalkHold* hold = nullptr);
  // Key order first, then the values.
  int CompareCursors(const mimcru_t& a, const mimcru_t& b) const;
  int ReplaceValue(ZrTransactionContext* context, mimcru_t& cursor, uint32_t dataLength, const unsigned char* data);
  // A copy of a cursor: the same key position and position among values.
  static void CopyCursor(mimcru_t& to, const mimcru_t& from);
  // A cursor on no key: before the first value of no key, key buffer emptied.
  static void ResetCursor(mimcru_t& cursor);
  // The bytes a cursor's key buffer must hold: the tree's key length, or
  // 255 bytes (the longest key of any tree) when `longest` is asked for.
  uint32_t CursorKeySize(bool longest) const;

  // Read by every transaction event for each open tree: in line.
  void GetStats(uint32_t stats[3]) const {
    const XObjMgr* cache = cache_.get();
    for (int i = 0; i < 3; ++i) stats[i] = cache != nullptr ? cache->GetStat(i) : 0;
  }
  void AddStats(const uint32_t stats[3]);
  void SubStats(const uint32_t stats[3]);
  void SetStats(const uint32_t stats[3]);
  // Fills the status; copies the descriptors when `count` holds them all,
  // else 1002 with the needed count.
  int Status(XTreeStatus& status, uint32_t* count, membdsc_t* members) const;
  int SetCacheLimit(uint32_t limit);
  int Recount(ZrTransactionContext* context);
  // Turns every key's duplicate list into a duplicate tree; `converted` is
  // called after each key (a negative answer ends the run).
  int ConvertDupLists(ZrTransactionContext* context, const std::function<int()>& converted);
  // A key as text, member by member (a full key of the tree's key length).
  std::string KeyText(const unsigned char* key) const;
  // The tree, node by node, through the output routine.
  int Print(ZrTransactionContext* context, XPrintFunc output, void* user);
  // Walks the tree with its duplicate structures and checks the order of
  // keys and values, the leaf chains, the leaf depths and the shape of the
  // duplicate lists (imcheck.cpp); each fault goes to the file's report
  // sink. 0, or the code of the fault that stopped the walk.
  int Check(ZrTransactionContext* context, XCheckResults& results, ZrVParameter* parameter);
  // The report sink attached to the index file.
  void* ReportSink() override;

  // ---- The generic container: nodes of the index (class 1) or, below a
  // leaf entry, of a duplicate structure (class 255); new nodes come from
  // the tree algorithm only (-2999).
  ZrBPTreeNode* NewNode(ZrTransactionContext* context, int kind, uint8_t level, int& error) override;
  ZrBPTreeNode* GetNode(ZrTransactionContext* context, uint32_t id, bool belowLeaf, int& error) override;
  // Frees every value and node of the tree and leaves it empty as a new
  // tree is made (a new root over an empty leaf, counts 0), which the root
  // sink notes. A node whose record cannot be freed does not stop it (the
  // answer is the first such failure); a clear that freed nothing leaves
  // the tree as it was.
  int Clear(ZrTransactionContext* context, uint32_t* removed, ZrVContainer* container) override;

  idxmgm_t* Tree() { return tree_.get(); }
  // The key compare of the tree (built with it): null before Build.
  const XKeyCompare* Keys() const { return tm_ != nullptr ? &tm_->Keys() : nullptr; }
  XObjMgr* Cache() const { return cache_.get(); }
  uint32_t GetRoot() const { return tree_ != nullptr ? tree_->root : 0; }
  // The root the file holds again (an abort took back a clear or a drop of
  // the tree's nodes).
  void SetRoot(uint32_t root);
  // Called with a root the tree took in place of its old one (the file's
  // dictionary then names it).
  void SetRootSink(std::function<int(ZrTransactionContext*, uint32_t)> sink) { rootSink_ = std::move(sink); }
  uint32_t GetElementCount() const { return count_; }
  // 0 without duplicates, 1 with duplicates, 2 with duplicates and equal values.
  uint16_t GetContainerFlags() const { return containerFlags_; }

 private:
  // 0 when the nodes hold what the tree needs, else Create's code.
  static int Fits(uint16_t nodeSize, uint16_t dupNodeSize, uint16_t flags, uint8_t dataLength,
                  uint32_t memberCount, const membdsc_t* members);
  int Build(filemgm_t* file, uint16_t treeId, uint16_t nodeSize, uint16_t dupNodeSize, uint16_t flags,
            uint8_t dataLength, uint32_t memberCount, const membdsc_t* members, uint32_t cacheLimit);
  void Destroy();
  template <typename Visit>
  int ForEachKey(ZrTransactionContext* context, Visit visit);
  void CountChange(int entries, int dupValues, int dupKeys);
  void CountInsert();
  int LeafData(ZrTransactionContext* context, mimcru_t& cursor, unsigned char* leaf, uint32_t& length);
  // The key's entry after a change of its values (see im.cpp); `written`
  // whether it stood.
  int WriteEntry(ZrTransactionContext* context, tmcru_t& cursor, uint32_t length, unsigned char* leaf,
                 bool& written);
  int FirstValue(ZrTransactionContext* context, mimcru_t& cursor, const unsigned char* leaf, bool last,
                 unsigned char* valueOut, uint32_t& valueOutLength);
  int CopyValue(const mimcru_t& cursor, unsigned char* valueOut, uint32_t& valueOutLength) const;
  // The value of a tree without duplicates, as its leaf holds it.
  int CopyValue(const unsigned char* value, unsigned char* valueOut, uint32_t& valueOutLength) const;
  int StepOne(ZrTransactionContext* context, mimcru_t& cursor, int direction);
  void AfterMissingKey(mimcru_t& cursor) const;
  bool InlineUnchanged(const mimcru_t& cursor) const;
  bool ListUnchanged(const mimcru_t& cursor) const;
  int CopyCursorKey(const mimcru_t& cursor, unsigned char* keyOut, uint32_t& keyOutLength) const;
  // Print steps.
  // Prints the subtree of `id`, a node of `level` (-1: any, the root).
  int PrintIndex(ZrTransactionContext* context, uint32_t id, int depth, int level);
  int PrintDup(ZrTransactionContext* context, uint32_t id, int depth, bool chain, int level);
  int Line(int depth, const std::string& text);
  std::string ValueText(const unsigned char* value, uint32_t length) const;

  std::unique_ptr<idxmgm_t> tree_;
  std::unique_ptr<XObjMgr> cache_;
  std::unique_ptr<TM> tm_;
  std::unique_ptr<IDM> idm_;
  std::function<int(ZrTransactionContext*, uint32_t)> rootSink_;
  std::vector<membdsc_t> members_;
  uint16_t containerFlags_ = 0;
  bool stood_ = false;
  XPrintFunc output_ = nullptr;
  void* user_ = nullptr;
};

#endif
