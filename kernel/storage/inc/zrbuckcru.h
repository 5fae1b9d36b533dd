// Positions in a bucket: the cursors that walk one index of a class. Every
// cursor is a servable object (ZrComReg); ZrBucketCru (kind 0xAA50) is the
// cursor every side sees, ZrLocalBucketCru the one an index service makes
// on an index of a local bucket. The service keeps its own position in the
// position words and its cursor handle; the bucket sets itself as owner
// when it hands the cursor out. A cursor may carry a query filter that
// moves it in place of the service's seek.
#ifndef ZRBUCKCRU_H
#define ZRBUCKCRU_H

#include <cstdint>

#include "zrcomreg.h"
#include "zrevalidx.h"

class ZrBucketCru;
class ZrIdxBounds;
class ZrLocalBucket;
class ZrLocalBucketCru;
class ZrRef;
class ZrRemoteBucketCru;
class ZrString;

// A query filter that a cursor owns: it moves the cursor by offset, mode
// and step and names the object reached.
class ZrCursorFilter {
 public:
  virtual ~ZrCursorFilter();
  virtual int Seek(ZrLocalBucketCru* cursor, int32_t offset, int mode, int step, ZrRef& ref) = 0;
  // 0 for a filter that the index service walks itself (a selected range):
  // the bucket then moves the cursor through the service.
  virtual unsigned short MovesCursor() const { return 1; }
  // 1 for a selected key range: the index service keeps its bounds and
  // moves the cursor within them. Any other filter forbids the service's
  // ordinal moves of its cursor.
  virtual unsigned short SelectsRange() const { return 0; }
  // Whether an entry that a key search found passes the filter: 1, 0, or
  // an error. A key search ignores a selected range.
  virtual int PassesFound(const ZrRef& ref) {
    (void)ref;
    return 1;
  }
  // A key search left the cursor on an entry that passes the filter (its
  // key as the cursor's index holds it; none on the all-set): the next
  // move goes on from that object. 0 or an error.
  virtual int Reached(ZrLocalBucketCru* cursor, const unsigned char* key, uint32_t keyLength, const ZrRef& ref) {
    (void)cursor;
    (void)key;
    (void)keyLength;
    (void)ref;
    return 0;
  }
  // Set while a lookup searches through the cursor: it answers through
  // references alone, and its searches leave the filter's position.
  unsigned short keepsPosition = 0;
};

class ZrPositionSpec : public ZrComReg {
 public:
  ZrPositionSpec(ZrBase* base, unsigned short kind) : ZrComReg(base, kind) {}
  ~ZrPositionSpec() override;
  // Null here.
  virtual ZrBucketCru* cast2ZrBucketCru();
  virtual ZrLocalBucketCru* cast2ZrLocalBucketCru();
  virtual ZrRemoteBucketCru* cast2ZrRemoteBucketCru();
};

class ZrBucketCru : public ZrPositionSpec {
 public:
  static const unsigned short kRegistration = ZR_COMREG_BUCKET_CRU;
  explicit ZrBucketCru(ZrBase* base) : ZrPositionSpec(base, kRegistration) {}
  ~ZrBucketCru() override;
  ZrBucketCru* cast2ZrBucketCru() override { return this; }

 protected:
  // A cursor has no registration name.
  void GetName1(ZrString& name) override;
};

class ZrLocalBucketCru : public ZrBucketCru {
 public:
  // Registers the cursor; -2 (the default) and 0 walk the all-set.
  explicit ZrLocalBucketCru(ZrBase* base, int16_t indexNumber = -2);
  // Every field but the service's cursor handle and the filter, which
  // start empty; the copy registers itself.
  ZrLocalBucketCru(const ZrLocalBucketCru& other);
  ZrLocalBucketCru& operator=(const ZrLocalBucketCru&) = delete;
  // Deletes the filter and unregisters.
  ~ZrLocalBucketCru() override;
  ZrLocalBucketCru* cast2ZrLocalBucketCru() override { return this; }
  // 1 when a filter is set.
  virtual unsigned short IsFilter() { return filter != nullptr ? 1 : 0; }

  // Takes the filter over (the previous one is deleted).
  void SetFilter(ZrCursorFilter* newFilter);
  ZrCursorFilter* GetFilter() const { return filter; }

  // The index service's position words; zero when created.
  uint32_t position1 = 0;
  uint32_t position2 = 0;
  uint16_t position3 = 0;
  int16_t indexNumber;       // the logical index number walked
  uint16_t word1 = 0;        // two further position words, zero when created
  uint16_t word2 = 0;
  int32_t total = 0;         // objects the cursor may visit (a filter's, else the index's count)
  int32_t current = 0;       // where a filtered seek last stopped
  void* serviceCursor = nullptr;  // the service's own cursor handle (opaque, not copied)
  ZrLocalBucket* bucket = nullptr;  // the owner: set by CreateCursor, cleared by DeleteCursor

 private:
  ZrCursorFilter* filter = nullptr;  // owned
};

#endif
