// MIM: the manager of one index file. It creates, opens, closes and erases
// the file (a block file of its own, or the database's data file shared for
// the trees), keeps the file header record and the index dictionary, holds
// the table of trees (an IM per open tree; the table index is the tree
// number callers use as handle) and offers every tree operation by number.
// It takes part in the storage layer's file transactions through
// MIMTransactionCallback: node changes, generations and statistics become
// durable at the outermost commit and are undone at an abort.
#ifndef MIM_H
#define MIM_H

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "id.h"
#include "im.h"
#include "xfile.h"

class ADAM;
class BlkCreateParam;
class BlkOpenParam;
class MIM;
class TransactionCallback;
class TransactionManager;
class ZrIOCallback;
class ZrThreadMgr;
class ZrTransactionContext;

// A cursor of the manager: the tree's combined cursor and the tree number it
// is bound to (-1: unbound).
struct MimCursor {
  mimcru_t position;
  int tree = -1;
};

// What FileInfo reports.
struct MimFileInfo {
  uint8_t byteOrder = 0;
  uint16_t openMode = 0;
  uint16_t blockSize = 0;
  uint32_t headerTrees = 0;
  uint32_t openTrees = 0;
};

// The storage layer's transaction events for one manager; each is first
// forwarded to the callback given to SetCallback.
class MIMTransactionCallback;

// The node size of a new tree (cluster: the block size; header: the record
// header length): rounded so node and header fill whole clusters, then
// grown by the cluster (at least 512) until a node holds 16 entries.
uint16_t MimNodeSize(uint32_t cluster, uint32_t header, uint32_t nodeSize, uint32_t keyLength, uint32_t dataLength,
                     bool duplicates);
// The duplicate node size: rounded only.
uint16_t MimDupNodeSize(uint32_t cluster, uint32_t header, uint32_t nodeSize);
// The storage layer's results of a create, and of an open or an erase.
int MimMapCreate(int result);
int MimMapOpen(int result);

class MIM {
 public:
  explicit MIM(ZrThreadMgr* threads = nullptr);
  ~MIM();
  MIM(const MIM&) = delete;
  MIM& operator=(const MIM&) = delete;

  // ---- The file. A null parameter block gets the storage layer's defaults.
  int Create(const char* path, BlkCreateParam*& param, const ZrTypeMgr* types, TransactionManager* manager,
             ADAM* dataFile, ZrEventCallback* events, uint32_t format = XH_NEW_FORMAT);
  int Open(const char* path, BlkOpenParam*& param, uint32_t& treeCount, const ZrTypeMgr* types,
           TransactionManager* manager, ADAM* dataFile, ZrEventCallback* events);
  int Close();
  int Erase(const char* path);
  ADAM* GetDataFile() const { return adam_.get(); }
  // The block id of the file header record. Trees kept in a database's data
  // file cannot find their header as the file's first record (that is the
  // database's root record, and freed blocks below the header may hold
  // nodes later): the owner of the data file keeps the id and gives it to
  // Open with UseHeaderId.
  uint32_t HeaderId() const { return headerId_; }
  void UseHeaderId(uint32_t id) { givenHeaderId_ = id; }
  ZrIOCallback* SetIOCallback(ZrIOCallback* callback);
  // Registers a forwarder that calls `callback` (owned by the file from now on) first.
  int SetCallback(TransactionCallback* callback);
  int TransactionLevel() const;
  int Flush();
  int Sync(ZrTransactionContext* context);
  int ShrinkMemory();
  int SetCacheLimit(uint32_t limit, int tree = -1);
  MimFileInfo FileInfo() const;
  void SetConvert2DupTree(int32_t value) { file_.convert2DupTree = value; }
  // The sink of tree checks' reports (null: none); not owned.
  void SetReportSink(XReportSink* sink) { file_.report = sink; }
  uint32_t Format() const { return format_; }
  bool IsOpen() const { return open_; }

  // ---- Trees by number.
  int ImCreate(ZrTransactionContext* context, const char* name, uint16_t nodeSize, uint16_t dupNodeSize,
               uint16_t flags, uint8_t dataLength, uint32_t memberCount, const membdsc_t* members, int& tree,
               uint32_t cacheLimit, uint16_t treeId = 0);
  // By dictionary position (name null) or by name.
  int ImOpen(ZrTransactionContext* context, int32_t position, const char* name, uint32_t& memberCount,
             membdsc_t* members, int& tree, uint32_t cacheLimit);
  int ImClose(ZrTransactionContext* context, int& tree);
  // Frees the tree's nodes and takes it out of the dictionary; `tree`
  // becomes -1. Where none runs, it runs in a file transaction of its own;
  // where that fails (the drop or the commit), the abort leaves the file
  // with the tree, which stays open under its number as the file holds it.
  // Outside a file transaction a drop that freed records goes on with the
  // tree's removal where some could not be freed (the close frees them
  // again): `tree` becomes -1 and the answer is that failure.
  int ImDelete(ZrTransactionContext* context, int& tree);
  // With position -1 the open tree answers; otherwise the dictionary entry
  // at `position`. 1002 with the needed count when the descriptors do not fit.
  int ImStatus(ZrTransactionContext* context, int tree, uint32_t& nameLength, char* name, XTreeStatus& status,
               uint32_t& memberCount, membdsc_t* members, int32_t position = -1);
  int ImStatusByNumber(ZrTransactionContext* context, uint32_t& nameLength, char* name, XTreeStatus& status,
                       uint32_t& memberCount, membdsc_t* members, int32_t position, int& tree);
  uint32_t NumberOfEntries(ZrTransactionContext* context, int tree);
  // The dictionary positions of all entries (for lookups by callers).
  int DictionaryEntries(ZrTransactionContext* context, std::vector<uint32_t>& positions);

  // ---- Entries.
  int CruCreate(MimCursor*& cursor, int tree);
  int CruDelete(MimCursor*& cursor);
  int CruCopy(MimCursor& target, const MimCursor& source);
  int CruCompare(const MimCursor& a, const MimCursor& b);
  int Insert(ZrTransactionContext* context, int tree, MimCursor* cursor, uint32_t keyLength,
             const unsigned char* key, uint32_t dataLength, const unsigned char* data);
  int Delete(ZrTransactionContext* context, MimCursor& cursor, int mode);
  // Mode bit 0 positions on the value, bit 1 deletes the entry found.
  int SearchData(ZrTransactionContext* context, int tree, MimCursor& cursor, uint32_t keyLength,
                 const unsigned char* key, uint32_t& dataLength, unsigned char* data, int mode, int prefix,
                 int lookAhead, unsigned char* keyOut = nullptr, uint32_t* keyOutLength = nullptr);
  // SearchData with mode 0, no prefix and no look-ahead on a new cursor,
  // without the cursor, for a tree without duplicates (IM::FindExact).
  int FindExact(ZrTransactionContext* context, int tree, uint32_t keyLength, const unsigned char* key,
                uint32_t& dataLength, unsigned char* data, unsigned char* keyOut, uint32_t& keyOutLength,
                bool* pastLast = nullptr);
  int First(ZrTransactionContext* context, int tree, MimCursor& cursor, uint32_t& keyLength, unsigned char* key,
            uint32_t& dataLength, unsigned char* data);
  int Last(ZrTransactionContext* context, int tree, MimCursor& cursor, uint32_t& keyLength, unsigned char* key,
           uint32_t& dataLength, unsigned char* data);
  int Step(ZrTransactionContext* context, MimCursor& cursor, int32_t& steps, uint32_t& keyLength,
           unsigned char* key, uint32_t& dataLength, unsigned char* data);
  int GetKey(MimCursor& cursor, uint32_t& keyLength, unsigned char* key);
  // IM::Walk on the cursor's tree.
  int Walk(ZrTransactionContext* context, MimCursor& cursor, const XRunVisitor& visit);
  // IM::WalkValues on the cursor's tree.
  int WalkValues(ZrTransactionContext* context, MimCursor& cursor, const XValueVisitor& visit,
                 XWalkHold* hold = nullptr);
  int CompareKeys(int tree, uint32_t leftLength, const unsigned char* left, uint32_t rightLength,
                  const unsigned char* right, int prefix);
  // The tree's check (IM::Check); its counts must equal the statistics (-1814).
  int CheckTree(ZrTransactionContext* context, int tree);
  int ConvertDupListToTree(ZrTransactionContext* context, int tree);
  int OutTree(ZrTransactionContext* context, int tree, XPrintFunc output, void* user);

  // The open tree of a number, null when none; its flags and key length.
  IM* Tree(int tree) const;
  uint32_t ChangeCounter() const { return changes_; }
  // The file transactions aborted while the file was open (each undoes the
  // changes its levels made to the trees); read on any thread.
  uint32_t AbortCounter() const { return aborts_.load(std::memory_order_relaxed); }

 private:
  friend class MIMTransactionCallback;
  struct Entry {
    uint16_t treeId = 0;  // 0: free
    uint32_t generation = 1;
    uint32_t stats[3] = {0, 0, 0};
    std::unique_ptr<IM> tree;
    bool remembered = false;  // open when the outermost file transaction began
    // Statistics and root (the last) at the start of each level.
    std::vector<std::array<uint32_t, 4>> levels;
    std::string name;
    bool recount = false;
    size_t headerSlot = 0;  // where the header's counts of the tree were found last
  };

  int Describe(ADAM* adam, ZrEventCallback* events, const ZrTypeMgr* types);
  int CheckFile(int tree, bool open) const;
  bool ReadOnlyReader() const;
  int ReReadHeader(ZrTransactionContext* context);
  int ReadDictionary(ZrTransactionContext* context, ID& dictionary);
  // The dictionary entry of the tree names `root` (a clear gave it a new one).
  int NoteRoot(ZrTransactionContext* context, uint16_t treeId, uint32_t root);
  void SinkRoot(IM& tree, uint16_t treeId);
  int WriteHeader(ZrTransactionContext* context);
  void PutCounts(Entry& entry);
  // The bookkeeping after a change that answered `result` (>= 0): `result`,
  // or the failure of the header write.
  int Changed(ZrTransactionContext* context, Entry& entry, int result);
  void Bind(MimCursor& cursor, int tree);
  void DropEntry(Entry& entry);
  // ImOpen of the dictionary entry at `at`.
  int OpenEntry(ZrTransactionContext* context, ID& dictionary, uint32_t at, uint32_t& memberCount,
                membdsc_t* members, int& tree, uint32_t cacheLimit);
  // After a delete of tree `tree` whose own file transaction failed, which
  // the abort took back: the tree opens again under its number as the file
  // holds it.
  void Reopen(ZrTransactionContext* context, int tree, uint16_t treeId, uint32_t cacheLimit);
  // At an outermost abort, a tree opened or made inside the transaction.
  // One the file holds keeps its number, which its callers hold: it stays
  // open as the file holds it when the context may modify, else it is
  // closed with the number kept for it (ImOpen gives it back). One made
  // inside is gone.
  void RestoreEntry(ZrTransactionContext* context, Entry& entry, bool mayModify);
  void NewGeneration(Entry& entry);
  bool InFileTransaction() const;
  // Transaction events.
  // Before a nested level begins: the trees' changed nodes are written to the running level.
  int OnStarting(ZrTransactionContext* context);
  int OnStarted(ZrTransactionContext* context);
  int OnStartCommitting(ZrTransactionContext* context);
  int OnCommitted(ZrTransactionContext* context);
  int OnAborted(ZrTransactionContext* context);

  ZrThreadMgr* threads_;
  filemgm_t file_;
  // True when `context` owns the running transaction of the file.
  bool OwnedBy(ZrTransactionContext* context);
  // Marks a file opened inside a running transaction of its manager.
  void JoinRunningTransaction();

  std::unique_ptr<ADAM> adam_;
  TransactionManager* manager_ = nullptr;
  bool open_ = false;
  uint32_t headerId_ = 0;
  uint32_t givenHeaderId_ = 0;  // the header's id in a shared data file, 0: not known
  uint32_t format_ = 0;
  XFileHeader header_;
  MemFile headerRecord_;  // the header record's memory, kept from one write to the next
  // The header's data as last encoded, for the next write to encode the
  // open trees' entries again and keep the rest. Valid while the header's
  // other entries and fields stay as encoded: a header read, replaced or
  // with a tree taken out drops it (HeaderReplaced).
  std::vector<unsigned char> headerImage_;
  bool headerImaged_ = false;
  XFileHeader imagedFields_;  // the fields encoded in headerImage_, without the trees
  size_t imagedTrees_ = 0;
  uint8_t imagedOrder_ = 0;
  void HeaderReplaced() { headerImaged_ = false; }
  // Fills headerImage_ with the data of header_.
  void EncodeHeader();
  uint32_t openTrees_ = 0;
  uint32_t changes_ = 0;
  std::atomic<uint32_t> aborts_{0};
  std::vector<Entry> table_;
  // Trees dropped with records they could not free: their caches free them
  // again at the close.
  std::vector<std::unique_ptr<IM>> spent_;
  ZrTransactionContext* owner_ = nullptr;
  bool ownerSet_ = false;
  // Opened or made while a transaction of its manager was running: that
  // transaction's context, first seen at a later callback, becomes the owner.
  bool adoptOwner_ = false;
  MIMTransactionCallback* callback_ = nullptr;  // owned by the file's chain
  // A shared data file outlives the manager (and the module its code is
  // in): the handlers it put into the file's chain leave it at Close.
  bool shared_ = false;
  std::vector<TransactionCallback*> chained_;
  void Unchain();
};

#endif
