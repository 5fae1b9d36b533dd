// The index services of a shadow resource: every service that keeps a
// transaction part for the resource (its shadow indexes) joins the list
// once, and the resource's commit, abort and clean reach each of them.
#ifndef ZRTRANSIDX_H
#define ZRTRANSIDX_H

#include <cstdint>
#include <vector>

class ZrIndexService;
class ZrTransactionResource;

class ZrTransIndexServiceList {
 public:
  ZrTransIndexServiceList() { services_.reserve(2); }

  // A service with transactions joins once (0); one without is left out.
  int Add(ZrIndexService* service);
  // 0, or -2005 for a service not listed.
  int Remove(ZrIndexService* service);
  uint32_t GetNum() const { return static_cast<uint32_t>(services_.size()); }
  ZrIndexService* Get(uint32_t n) const { return n < services_.size() ? services_[n] : nullptr; }

  // Each service's part of the resource's current level: the first
  // non-zero answer, every service called.
  int Commit(ZrTransactionResource* resource);
  int Abort(ZrTransactionResource* resource);
  // Each service drops the resource's transaction part.
  int Clean(ZrTransactionResource* resource);

 private:
  std::vector<ZrIndexService*> services_;  // not owned
};

#endif
