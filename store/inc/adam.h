// The record store object through which the kernel and the index services
// own a block file: several ADAMs may share one open file with a link count
// and the file's lock object, their transaction callbacks chained so that
// every owner hears every event; it carries the encryption object and the
// progress of a re-encryption. ADAMIterator walks its records under its lock.
#ifndef ADAM_H
#define ADAM_H

#include <cstdint>

#include "blk.h"
#include "blkmaint.h"
#include "blkscan.h"

class ZrMTObj;

class ADAM {
 public:
  // Of the open flags only the record classes (0x30) are kept.
  explicit ADAM(uint32_t openFlags = 0);
  ADAM(const ADAM&) = delete;
  ADAM& operator=(const ADAM&) = delete;
  // Closes the object.
  ~ADAM();

  // -301 when this object is open already (nothing changes). The creator's
  // physical header flags get 0x08 for the call and are given back after it.
  int Create(const char* name, BlkCreateParam*& param, TransactionManager* manager);
  // -301 when open already; BlkOpen's answer (2252 after a recovery).
  int Open(const char* name, BlkOpenParam*& param, TransactionManager* manager);
  // Makes this object a second owner of the other's open file: -301 when
  // this one is open, -302 when the other is closed, -389 when the file has
  // no callback chain or no owner left. `bits` go into both objects'
  // physical flags.
  int Share(ADAM& other, uint32_t bits, TransactionManager* manager);
  // -302 when not open. The last owner closes the file; the object is
  // closed in every case.
  int Close();

  // Under the file's lock; 0 without doing anything when not open.
  int Status(ZrTransactionContext* context, BlkStateParam*& state);
  int StatusExtended(ZrTransactionContext* context, BlkStateExtParam*& state);
  // The maintenance runs; -302 when not open.
  int FSPConvert(ZrTransactionContext* context, BlkConvertState*& state);
  int FSPMerge(ZrTransactionContext* context, BlkMergeState*& state);
  int FSPCompress(ZrTransactionContext* context, BlkCompressState*& state);

  // Wraps `callback` (owned from now on) in a forwarder that calls it and
  // then the forwarder registered before; the first forwarder of the file is
  // registered with it, later ones take its place in front of the chain.
  int SetCallback(TransactionCallback* callback);
  // Takes the forwarder of `callback` out of the file's chain and destroys
  // both; the rest of the chain stays. An owner of a shared file whose
  // callback must not outlive it (its code may be unloaded) removes it so
  // before it closes. -502 when the chain does not hold it.
  int RemoveCallback(TransactionCallback* callback);
  // Passed along the whole chain.
  void RemoveCallbackReferenceTo(void* object);
  // The previous callback; null when not open.
  ZrIOCallback* SetIOCallback(ZrIOCallback* callback);

  // The file's lock object, null when closed. Callers hold it around every
  // record operation on a shared file.
  ZrMTObj* GetMtObj() const;
  TransactionManager* GetTransactionManager() const;
  ZrEncryption* GetEncryption() const;
  void SetEncryption(ZrEncryption* encryption);
  // Bit 0 of the store flags; setting it marks the store header for rewriting.
  uint16_t IsEncrypted() const;
  void SetEncrypted(uint16_t encrypted);
  // The re-encryption progress kept in the store header.
  uint32_t GetLastRecodedSecId() const;
  void SetLastRecodedSecId(uint32_t id);

  // The block-file kind test: 0 for a block file of this system, else -317
  // (-302 when it cannot be opened); with the header's flags.
  static int IsZARNFile(const char* path);
  static int TestZARNHeader(const char* path, uint32_t& flags);
  template <typename Param>
  int FreeParam(Param*& param) {
    return BlkFreeParam(blkh_, param);
  }

  // Under the file's lock.
  int Sync();
  int ShrinkMemory(int level);
  uint32_t GetRecordHeaderSize();

  // The open block file, null when closed; its physical header flags (with
  // 0x08), the open mode, and whether the file's header carries 0x40.
  blkh_t* GetBlkh() const { return blkh_; }
  uint32_t GetFlags() const { return flags_; }
  uint16_t GetMode() const { return mode_; }
  uint16_t GetSignatureFlag() const { return signature_; }
  // The kind of the records this owner reads and writes: its record class
  // with the user-record bit. A data file that keeps the index trees admits
  // both classes; its own records are those of class 1, the trees' class 2.
  uint8_t GetRecordKind() const {
    const uint32_t classes = flags_ & BLK_KIND_CLASSES;
    return static_cast<uint8_t>((classes == BLK_KIND_CLASSES ? BLK_KIND_CLASS_1 : classes) | BLK_KIND_USER);
  }

 private:
  void Opened(uint32_t flags);

  blkh_t* blkh_ = nullptr;
  uint32_t flags_;
  TransactionCallback* callback_ = nullptr;  // the forwarder this object registered last
  uint16_t mode_ = 0;
  uint16_t signature_ = 1;
};

// The record iterator over the file of an ADAM; each step holds its lock. A
// step after the ADAM closed its file answers -302.
class ADAMIterator : public BlkRecordIterator {
 public:
  ADAMIterator(ZrTransactionContext* context, ADAM* adam, uint8_t mask);
  ADAMIterator(const ADAMIterator&) = default;
  ADAMIterator& operator=(const ADAMIterator&) = default;
  ~ADAMIterator() override;
  int Next() override;
  BlkRecordIterator* Clone() override;

 private:
  ADAM* adam_;
};

#endif
