// The built-in index service: it stands in where a service module is
// missing or meant to be absent. In mode "stub" (1) every index operation
// succeeds, searches find nothing and key containers are not provided; in
// mode "fake" (0), a suppressed full-text load, the operations that would
// need a real service are refused (-5115). Each call writes a trace under
// the debug family bit 0x8000000.
#ifndef ZRIDXSTUB_H
#define ZRIDXSTUB_H

#include <cstdint>

#include "zridxserv.h"

class ZrSimpleEvent;

// The modes of the built-in service.
const unsigned short ZR_STUB_MODE_FAKE = 0;
const unsigned short ZR_STUB_MODE_STUB = 1;
// The debug flag bit of the built-in service's traces.
const uint32_t ZR_TRACE_INDEX_STUB = 0x8000000;
// The selectivity the built-in EvaluateIndex writes (0.9999).
const uint32_t ZR_STUB_ESTIMATE_BITS = 0x3F7FF972;

// A text into an event, converted to the console's code set first (a
// string without code set counts as native text).
ZrSimpleEvent& operator<<(ZrSimpleEvent& event, const ZrString& text);

class ZrStubIndexSpec : public ZrIndexSpec {
 public:
  explicit ZrStubIndexSpec(ZrIndexService* service);
  ~ZrStubIndexSpec() override;
  unsigned short IsValid() override;
};

class ZrStubIndexService : public ZrIndexService {
 public:
  explicit ZrStubIndexService(unsigned short mode);
  ~ZrStubIndexService() override;
  int OpenSession(ZrIndexSessionContext* context) override;
  int CloseSession(ZrIndexSessionContext* context) override;
  int CreateIndex(const ZrString& name, ZrIndexOpenContext* context, ZrIndexSpec*& spec) override;
  int DeleteIndex(const ZrString& name, unsigned short forUpdate) override;
  int DeleteIndex(ZrIndexSpec*& spec) override;
  int OpenIndex(const ZrString& name, ZrIndexOpenContext* context, ZrIndexSpec*& spec) override;
  int CloseIndex(ZrIndexSpec*& spec) override;
  int IsIndexChanged(const ZrString& name, ZrIndexUpdateContext* context, unsigned short& changed) override;
  unsigned short IsSessionOpen() const override;
  unsigned short IsIndexOpen(const ZrIndexSpec* spec) const override;
  int GetNum(const ZrIndexSpec* spec) const override;
  int SetStatus() override;
  int GetStatus(const ZrIndexSpec* spec, unsigned short kind, ZrIndexStatus*& status,
                ZrIndexStatusRequest* request) const override;
  int InsertData(ZrIndexSpec* spec, ZrIndexDataStream* keys, ZrIndexDataStream* data) override;
  int DeleteData(ZrIndexSpec* spec, ZrIndexDataStream* keys, ZrIndexDataStream* data) override;
  int SearchKey(const ZrIndexSpec* spec, const ZrIndexDataStream* key, ZrRef& ref) override;
  int SearchData(const ZrIndexSpec* spec, const ZrIndexDataStream* key, const ZrRef& ref) override;
  int CompareKeys(const ZrIndexSpec* spec, const ZrIndexDataStream* left, const ZrIndexDataStream* right) override;
  int EvaluateIndex(const ZrIndexSpec* spec, ZrEvalIndexSpec* condition, float& estimate) override;
  int Flush() override;
  int Query(const ZrIndexSpec* spec, ZrQSpec* query) override;
  int DeleteKeys(ZrIndexSpec* spec, ZrIndexDataStreamContainer& container) override;
  int FindKeys(ZrIndexDataStreamContainer& container) override;
  int MakeDataContainer(const ZrIndexSpec* spec, ZrIndexDataStreamContainer*& container) override;
  int BeginTransaction(ZrTransactionResource* resource) override;
  int PrepareTransaction(ZrTransactionResource* resource) override;
  int CommitTransaction(ZrTransactionResource* resource) override;
  int AbortTransaction(ZrTransactionResource* resource) override;
  int DeleteTransaction(ZrTransactionResource* resource) override;
  unsigned short HasTransactions() const override;
  unsigned short HasNestedTransaction() const override;
  unsigned short HasTransactionCommit() const override;
  unsigned short CanCollect() const override;

  unsigned short GetMode() const { return mode_; }

 private:
  // 0 in mode "stub", -5115 in mode "fake".
  int Refused() const;

  unsigned short mode_;
};

#endif
