// IDM: the duplicates manager of a tree. A key's values live inline in its
// leaf entry while there is one, in a duplicate list of DupNode nodes when
// there are more, and in a duplicate tree (IndDupObj inner nodes over
// DupNode leaves, its root at a fixed block id, its nodes kept at their
// minimum fills by the generic layer's bulk update) when a list grows too long,
// kept in the ascending order of the duplicate compare.
// It hands the tree algorithm the finished leaf data of a key and answers
// whether the entry must be written (1403), deleted (1403 with length 0) or
// left alone.
#ifndef IDM_H
#define IDM_H

#include <cstdint>
#include <cstring>
#include <functional>

#include "xfile.h"
#include "xnodeformat.h"
#include "zrbptree.h"

class DupNode;
class XObj;
class ZrTransactionContext;

// The duplicate compare: bytes 9 down to 4 of each value as one unsigned
// number (most significant byte at offset 9); bytes 0 to 3, and bytes
// beyond a value's length, do not take part.
int XDupCompare(const unsigned char* left, const unsigned char* right, uint32_t length);

// Cursor positions among a key's values.
const int16_t X_VALUE_POS_BEFORE = -2;  // before the first value
const int16_t X_VALUE_POS_AFTER = -1;   // after the last value

// A cursor among the values of one key.
struct idmcru_t {
  uint32_t list = 0;          // block id of the list's first node (0: inline value)
  uint32_t node = 0;          // block id of the current node
  int16_t position = X_VALUE_POS_BEFORE;
  uint32_t changes = 0;       // the tree's change counter when positioned
  unsigned char value[14] = {};
  uint8_t check = 0;          // the current node's record check byte
};

// The duplicate tree of one key as a container of the generic layer: its
// nodes come from the tree's node cache as duplicate nodes, new leaves are
// DupNode nodes and new inner nodes IndDupObj nodes.
class IDMBPTree : public ZrBPTree {
 public:
  IDMBPTree(idxmgm_t* tree, uint32_t root);
  ~IDMBPTree() override;
  // Kind 1 a leaf; kind 0 an inner node of `level` (1 or more); else -514.
  // The node gets its record at once.
  ZrBPTreeNode* NewNode(ZrTransactionContext* context, int kind, uint8_t level, int& error) override;
  // -1802 for block id 0.
  ZrBPTreeNode* GetNode(ZrTransactionContext* context, uint32_t id, bool belowLeaf, int& error) override;
  // An emptied node is not written back (it leaves the cache's dirty nodes).
  void SetAside(ZrTransactionContext* context, ZrBPTreeNode* node) override;
  // Outside a file transaction the cache's changed nodes, so that the file's
  // nodes no longer name the records of the emptied ones; inside one the
  // transaction's end writes them with the frees (0).
  int WriteChange(ZrTransactionContext* context) override;
  // Outside a file transaction a changed node is written at once; inside
  // one the transaction's end writes it (0).
  int WriteNode(ZrTransactionContext* context, ZrBPTreeNode* node) override;
  // The emptied node leaves the cache unwritten; its record goes once every
  // node is written where the update stands, else is left over.
  void LeaveOver(ZrTransactionContext* context, ZrBPTreeNode* node, bool stands) override;

 private:
  idxmgm_t* tree_;
};

class IDM {
 public:
  explicit IDM(idxmgm_t* tree);

  // Empty leaf data (length 0, a new key): marker 0 and the value, 1403.
  // Otherwise adds the value to the key's values: 1403 when the leaf data
  // changed, 0 when a list took it; -1405 without duplicates, -1512 for an
  // equal value without tree flag bit 3.
  int AddValue(ZrTransactionContext* context, uint32_t& length, unsigned char* leafData,
               const unsigned char* value, idmcru_t* cursor);
  // AddValue's work for a new key, inline for the insert of each new key:
  // the leaf data width of zeros holding the value (behind marker 0 in a
  // tree with duplicates), `length` that width, the cursor on the value.
  void NewValue(uint32_t& length, unsigned char* leafData, const unsigned char* value, idmcru_t* cursor) const {
    const uint8_t width = tree_->leafDataWidth;
    std::memset(leafData, 0, width);
    if (tree_->Duplicates()) {
      leafData[0] = XN_MARK_INLINE;
      std::memcpy(leafData + 1, value, tree_->dataLength);
    } else {
      std::memcpy(leafData, value, tree_->dataLength);
    }
    length = width;
    if (cursor != nullptr) TakeNew(*cursor, value);
  }
  // A cursor on a new key's only value: position 0, the value's head.
  void TakeNew(idmcru_t& cursor, const unsigned char* value) const {
    cursor = idmcru_t();
    cursor.position = 0;
    std::memcpy(cursor.value, value, tree_->dataLength < sizeof cursor.value ? tree_->dataLength : sizeof cursor.value);
  }
  // Removes `value` (null: the cursor's): 1403 with length 0 (delete the
  // key), 1403 with a length (rewrite), 0 (a list kept its id), 1404
  // nothing to remove, 1401 / 1402 a cursor before the first / after the last
  // value, -1501 value not found.
  int RemoveValue(ZrTransactionContext* context, uint32_t& length, unsigned char* leafData,
                  const unsigned char* value, idmcru_t* cursor);
  int CountValues(ZrTransactionContext* context, const unsigned char* leafData, uint32_t& count);
  // The whole value (the tree's data length) that RemoveValue with the
  // cursor would remove, into `value`: 0, 1401 / 1402 for a cursor before
  // the first / after the last value, -1501 where it is not found.
  int CursorValue(ZrTransactionContext* context, const unsigned char* leafData, const idmcru_t& cursor,
                  unsigned char* value);
  // Overwrites the value of a list or tree that CursorValue finds with
  // `value`, which compares equal to it (its place stays), and writes its
  // node: one write. A node that cannot be written gets the old value back.
  int OverwriteValue(ZrTransactionContext* context, const unsigned char* leafData, const idmcru_t& cursor,
                     const unsigned char* value);
  // Frees the key's list; the marker becomes 0; `count` the values freed.
  int FreeValues(ZrTransactionContext* context, unsigned char* leafData, uint32_t& count);
  // The cursor on the value, or the next greater one (-1501: not exact).
  int PositionValue(ZrTransactionContext* context, const unsigned char* value, const unsigned char* leafData,
                    idmcru_t& cursor, int mode);
  // Moves the cursor by `steps` values (given back as the number done);
  // 1401 / 1402 at the ends; -1707 for a key without a list.
  int StepValue(ZrTransactionContext* context, const unsigned char* leafData, int32_t& steps, idmcru_t& cursor,
                unsigned char* value);
  // The receiver of a list's values a node's stretch at a time: `count`
  // values, the i-th at `first + i * stride`; true when it took them all,
  // false ends the walk after the first `visited` of them (at least one).
  using ListVisitor =
      std::function<bool(const unsigned char* first, uint32_t count, uint32_t stride, uint32_t& visited)>;
  // Hands the key's list (tree) values in order to `visit`, from the
  // first, or with `resume` from the one after the cursor's, until `visit`
  // answers false (then `stopped`) or the values end. The cursor ends on
  // the last value visited, as steps of 1 would leave it. 1 where the
  // cursor to resume from no longer holds (a step re-finds it); -1707 for
  // a key without a list.
  int WalkValues(ZrTransactionContext* context, const unsigned char* leafData, idmcru_t& cursor, bool resume,
                 const ListVisitor& visit, bool& stopped);
  // Before-first sorts below and after-last above every position.
  int CompareCursors(const idmcru_t& a, const idmcru_t& b) const;
  // Turns the key's list into a duplicate tree; 1403 (the leaf data changed).
  // A list of one node becomes the tree's root leaf when `inPlace`; other
  // lists, and with `inPlace` false that one too, go into a new tree and
  // are kept, the replaced list (see below), until the key's entry names the
  // tree. A failure leaves the list and the leaf data as they were.
  int ListToTree(ZrTransactionContext* context, unsigned char* leafData, bool inPlace = true);
  // Whether a conversion (of the last change) left a replaced list.
  bool Replaced() const { return replaced_ != 0; }
  // Whether the last AddValue or RemoveValue that answered an error (or
  // whose leaf data could not be written, RevertReplaced) changed the
  // key's values all the same: the nodes not written stay dirty.
  bool Stood() const { return stood_; }
  // Once the key's entry names the tree: the replaced list's nodes go.
  int ReleaseReplaced(ZrTransactionContext* context);
  // Where the entry could not be written: what is left of the tree goes and
  // the leaf data names the replaced list again (`length` its width).
  int RevertReplaced(ZrTransactionContext* context, uint32_t& length, unsigned char* leafData);
  // The leftmost (rightmost) leaf of a duplicate tree, with a link.
  int TreeEdge(ZrTransactionContext* context, uint32_t root, bool last, DupNode*& leaf);

  // The marker of leaf data (0 without duplicates). Inline, as the value
  // of inline leaf data: a walk asks for every entry of a leaf.
  uint8_t Marker(const unsigned char* leafData) const {
    return tree_->Duplicates() && tree_->leafDataWidth >= 5 ? leafData[0] : XN_MARK_INLINE;
  }
  uint32_t ListId(const unsigned char* leafData) const;
  // The value of inline leaf data.
  const unsigned char* InlineValue(const unsigned char* leafData) const {
    return tree_->Duplicates() ? leafData + 1 : leafData;
  }

 private:
  DupNode* Fetch(ZrTransactionContext* context, uint32_t id, int& error);
  void Put(ZrTransactionContext* context, DupNode* node);
  void SetList(unsigned char* leafData, uint8_t marker, uint32_t id) const;
  int Write(ZrTransactionContext* context, XObj* node);
  int AddToList(ZrTransactionContext* context, uint32_t first, const unsigned char* value);
  int Split(ZrTransactionContext* context, DupNode* node, uint16_t place, const unsigned char* value,
            uint32_t first);
  int RemoveAt(ZrTransactionContext* context, uint32_t first, DupNode* node, uint16_t position);
  int Collapse(ZrTransactionContext* context, uint32_t& length, unsigned char* leafData);
  // Finds a value: the node (with a link) and the position of it or of the next greater.
  // With `limited` the walk limit of indexConvert2DupTree applies (-1714).
  int Find(ZrTransactionContext* context, uint32_t first, const unsigned char* value, DupNode*& node,
           uint16_t& position, bool limited = false);
  int WalkList(ZrTransactionContext* context, const unsigned char* leafData, uint32_t& count, bool free);
  // The node (with a link) and position of the list's or tree's value that
  // RemoveValue with the cursor would remove.
  int Locate(ZrTransactionContext* context, const unsigned char* leafData, const idmcru_t& cursor, DupNode*& node,
             uint16_t& position);
  // ---- The duplicate tree (idmtree.cpp).
  XObj* FetchAny(ZrTransactionContext* context, uint32_t id, int& error);
  // A value into (out of) the tree through the generic layer's bulk update.
  int TreeInsert(ZrTransactionContext* context, uint32_t root, const unsigned char* value);
  int TreeRemove(ZrTransactionContext* context, uint32_t root, const unsigned char* value);
  int TreeCollapse(ZrTransactionContext* context, uint32_t& length, unsigned char* leafData);
  void NoteStanding(ZrTransactionContext* context, const IDMBPTree& tree, uint32_t root, const unsigned char* value,
                    bool inserted);
  int TreeFind(ZrTransactionContext* context, uint32_t root, const unsigned char* value, DupNode*& leaf,
               uint16_t& position);
  int TreeDescend(ZrTransactionContext* context, uint32_t root, const unsigned char* value, bool last,
                  DupNode*& leaf);
  // The position of the first value equal to `value` in a node (0), or of the next greater one.
  int FirstEqual(DupNode* node, const unsigned char* value, uint16_t& position);
  void Take(idmcru_t& cursor, uint32_t list, DupNode* node, int16_t position);
  bool Equal() const;

  idxmgm_t* tree_;
  // The first node of the list a conversion replaced, or of the list (the
  // root leaf of the tree) of one value that went back into the leaf data
  // (`collapsed_`) (0: none), and the marker that names it.
  uint32_t replaced_ = 0;
  uint8_t replacedMarker_ = XN_MARK_DUP_LIST;
  bool collapsed_ = false;
  bool stood_ = false;
};

#endif
