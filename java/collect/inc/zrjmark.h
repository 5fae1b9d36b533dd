// The marking state of the collector, bounded in memory: the mark stack
// ZrJStackOfRef (frames of 1024 references, one frame in memory) and the
// mark bitmap ZrJMarkBitmap (one bit per object number, pages of 1024
// words in a table of 256 slots mapped by page number modulo 256). Frames
// and displaced pages go to a swap space behind ZrJSwap.
#ifndef ZRJMARK_H
#define ZRJMARK_H

#include <cstdint>
#include <vector>

#include "zrobjid.h"

// One page of the mark bitmap: bit i of word w marks object number
// 32 * w + i within the page.
class ZrJPage {
 public:
  ZrJPage(uint64_t number, int32_t words) : number_(number), words_(static_cast<size_t>(words), 0) {}
  uint64_t GetPageNo() const { return number_; }
  bool IsChanged() const { return changed_; }
  void SetChanged(bool changed) { changed_ = changed; }
  int32_t GetWordCount() const { return static_cast<int32_t>(words_.size()); }
  uint32_t* GetWords() { return words_.data(); }
  const uint32_t* GetWords() const { return words_.data(); }

 private:
  uint64_t number_;
  bool changed_ = false;
  std::vector<uint32_t> words_;
};

// One frame of the mark stack: frame n holds stack entries n * size to
// n * size + size - 1.
class ZrJStackFrame {
 public:
  explicit ZrJStackFrame(int32_t size) : refs_(static_cast<size_t>(size)) {}
  int32_t GetFrameNo() const { return number_; }
  void SetFrameNo(int32_t number) { number_ = number; }
  int32_t GetFrameSize() const { return static_cast<int32_t>(refs_.size()); }
  ZrRef* GetRefs() { return refs_.data(); }
  const ZrRef* GetRefs() const { return refs_.data(); }

 private:
  int32_t number_ = 0;
  std::vector<ZrRef> refs_;
};

// Where frames and pages go when they leave memory (the swap database).
// Errors are sticky: once GetStatus() is negative nothing more is done.
class ZrJSwap {
 public:
  virtual ~ZrJSwap();
  // The stored page, or null (not there, or an error: see GetStatus).
  virtual ZrJPage* LoadPage(uint64_t number) = 0;
  virtual void SavePage(ZrJPage& page) = 0;
  // The stored frame of the frame's number into its references.
  virtual void LoadFrame(ZrJStackFrame& frame) = 0;
  virtual void SaveFrame(ZrJStackFrame& frame) = 0;
  virtual int32_t GetStatus() const = 0;
};

// The owner of the marking state: gives the swap space (made on first need
// when `create` is set), takes the reports of broken invariants, and holds
// the sizes.
class ZrJMarkOwner {
 public:
  virtual ~ZrJMarkOwner();
  virtual ZrJSwap* GetSwap(bool create) = 0;
  // Reports the failed check; the run ends with -2998.
  virtual void InvariantFailed(const char* text, int line) = 0;
  int32_t pageShift = 10;
  int32_t pageWords = 1024;
  int32_t pageSlots = 256;
  int32_t frameSize = 1024;
};

class ZrJStackOfRef {
 public:
  explicit ZrJStackOfRef(ZrJMarkOwner& owner) : owner_(owner) {}
  ~ZrJStackOfRef();
  ZrJStackOfRef(const ZrJStackOfRef&) = delete;
  ZrJStackOfRef& operator=(const ZrJStackOfRef&) = delete;

  // The number of entries (0: empty).
  int32_t IsEmpty();
  // False when the reference could not be pushed (a failed frame save or a
  // broken invariant); the owner's swap status or report tells why.
  bool Push(const ZrRef& reference);
  bool Pop(ZrRef& reference);
  int32_t GetMaxDepth() const { return maxDepth_; }

 private:
  int32_t maxDepth_ = 0;
  int32_t top_ = 0;     // m_nTopOfStack
  int32_t offset_ = 0;  // m_nOffset
  ZrJStackFrame* current_ = nullptr;
  ZrJMarkOwner& owner_;
};

class ZrJMarkBitmap {
 public:
  explicit ZrJMarkBitmap(ZrJMarkOwner& owner) : owner_(owner) {}
  ~ZrJMarkBitmap();
  ZrJMarkBitmap(const ZrJMarkBitmap&) = delete;
  ZrJMarkBitmap& operator=(const ZrJMarkBitmap&) = delete;

  unsigned short IsMarked(const ZrRef& reference);
  void Mark(const ZrRef& reference);
  uint32_t GetMarkedCount() const { return marked_; }
  int32_t GetSwapStatus() const { return status_; }

  // The page of an object number: the full 16-bit high word above the 17
  // bits of the low word's page.
  uint64_t PageNumber(const ZrObjId& id) const;

 private:
  ZrJPage* Lookup(uint64_t number);
  ZrJPage* Create(uint64_t number);
  void Insert(ZrJPage* page);

  int32_t status_ = 0;
  uint64_t lowest_ = UINT64_MAX;
  int64_t absent_ = -1;
  uint64_t highest_ = 0;
  uint32_t marked_ = 0;
  int32_t tableSize_ = 0;
  std::vector<ZrJPage*> table_;
  ZrJMarkOwner& owner_;
};

#endif
