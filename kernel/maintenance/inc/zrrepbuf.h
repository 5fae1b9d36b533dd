// The repair buffer: a read-only object buffer over the raw bytes of a
// stored record (the data file's record prefix, the record header, the
// class images), so that a damaged record is examined without loading its
// object. Values are read through the type manager and never beyond the
// record or the limit set by Resize; writing is refused. The check walker
// takes one through its operator() and walks the object the record holds.
#ifndef ZRREPBUF_H
#define ZRREPBUF_H

#include <cstdint>
#include <vector>

#include "zrbuf.h"
#include "zrobjid.h"

class MemFile;
class ZrDatabaseRepair;

class ZrRepairPCBuf : public ZrBuffer {
 public:
  // The bytes in front of the record header in a record as the data file
  // hands it out.
  static const uint32_t kRecordPrefix = 14;

  // `data` is not owned and must outlive the buffer; `repair` (may be
  // null) is the repair session the record belongs to. `prefix` is the
  // offset of the record header in `data`.
  ZrRepairPCBuf(ZrTransactionResource* resource, ZrDatabaseRepair* repair, const ZrRef& nominal, MemFile& data,
                uint32_t prefix = kRecordPrefix);
  ~ZrRepairPCBuf() override;

  // The start becomes the current position (Hello) or 0 (GoodBye).
  void Hello() override;
  void GoodBye() override;
  // The limit becomes start + prefix + n when that lies within the data,
  // else 0; 0 leaves the whole data readable.
  void Resize(unsigned long n) override;
  ZrPersClassBuffer* GetPCBuf() override { return nullptr; }
  void* GetRepairBuffer() override { return this; }
  ZrRepairPCBuf* GetRepairPCBuf() { return this; }
  ZrDatabaseRepair* GetDatabaseRepair() const { return repair_; }

  // The record header; a record too short for one gives a header with a
  // null reference and 0, else the header's size.
  uint32_t ReadHeader(ZrRecordHeader& header);
  unsigned char Dirty() const { return dirty_; }
  // Position = start + n; -2025 when that lies beyond the limit (the
  // position stays).
  int SetPos(unsigned long n) override;
  // The position right behind the record header.
  void ResetPosition();
  MemFile* GetBIData() const { return data_; }
  uint32_t GetPrefix() const { return prefix_; }
  const ZrRef& GetNominalRef() const { return nominal_; }
  // The reference the record header names (null for a short record); 0 or
  // -2025.
  int GetRecordRef(ZrRef& ref);
  // The stored values at prefix + position, through the type manager: the
  // bytes read (the position moves by them), 0 when they do not fit.
  uint32_t Get(void* value, char type, int count) override;
  uint32_t GetPtr(char type, int count, void*& image) override;
  // The buffer is read-only: nothing is written and 0 bytes are answered.
  uint32_t Put(const void* value, char type, int count) override;
  uint32_t AddBlanks(unsigned long n) override;

 private:
  // The end of the readable bytes in `data_`.
  uint32_t End() const;
  // The readable bytes from the position on, in one piece (from `copy`
  // when the record is not); null when there are none.
  const unsigned char* Bytes(uint32_t& available, std::vector<unsigned char>& copy) const;
  // The length of `count` stored values of the type at `bytes`; 0 when they
  // do not fit.
  uint32_t Measure(const unsigned char* bytes, uint32_t available, char type, int count) const;

  ZrDatabaseRepair* repair_;  // not owned
  ZrRef nominal_;
  MemFile* data_;  // not owned
  unsigned char dirty_ = 0;
  uint32_t prefix_;
  uint32_t start_ = 0;
  uint32_t limit_ = 0;
};

#endif
