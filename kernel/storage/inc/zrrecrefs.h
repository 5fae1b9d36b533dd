// The references of damaged records, by record number: the data-file scan
// enters each record whose checksum fails as a reference whose base word is
// its record number, and the walk of the root class's extent (whose entries
// carry the record of each object in that word) replaces each by the full
// reference of the object stored there. A reorganisation asks it for the
// reference of a record whose header cannot be trusted.
//
// The kernel makes it, so that it may outlive the index module whose
// service fills it; it holds the walked index only while the walk runs.
#ifndef ZRRECREFS_H
#define ZRRECREFS_H

#include <cstdint>
#include <map>
#include <vector>

#include "zridxstr.h"
#include "zrobjid.h"

class ZrRecordReferences : public ZrIndexDataStreamContainer {
 public:
  ZrRecordReferences() = default;
  ~ZrRecordReferences() override;
  // -2005 when the record is entered already.
  int AddData(const ZrRef& ref, ZrIndexDataStream* stream) override;
  int RemoveData(const ZrRef& ref, ZrIndexDataStream*& stream) override;
  int FindData(const ZrRef& ref, ZrIndexDataStream*& stream) override;
  ZrRef* GetData(unsigned long position) const override;
  // The reference entered for the record in the base word of `ref`.
  ZrRef* GetData(const ZrRef& ref) const override;
  unsigned long GetNumData() const override;
  const ZrIndexSpec* GetIndexSpec() const override { return spec_; }
  // The extent whose walk fills in the references; null afterwards.
  void SetIndexSpec(const ZrIndexSpec* spec) { spec_ = spec; }

 private:
  struct Entry {
    ZrRef* ref;
    ZrIndexDataStream* stream;
  };
  std::map<uint32_t, Entry> entries_;
  std::vector<uint32_t> order_;
  const ZrIndexSpec* spec_ = nullptr;
};

#endif
