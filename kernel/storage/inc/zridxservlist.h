// The index services of one database, in the order they were added: each
// entry holds the service name and the service, and the module that gave
// it (so that the service goes back to the module that made it). The
// administration object makes the list when it is constructed and empties
// it when it is destroyed. The list grows by 4 entries at a time.
#ifndef ZRIDXSERVLIST_H
#define ZRIDXSERVLIST_H

#include <cstdint>
#include <vector>

#include "zrstring.h"

class ZrIndexService;
class ZrIndexServiceModule;

class ZrIndexServiceList {
 public:
  static constexpr uint32_t kGrowth = 4;

  struct Entry {
    ZrString name;
    ZrIndexService* service;        // returned through its module
    ZrIndexServiceModule* module;   // null for a service added by hand
  };

  ZrIndexServiceList();
  ZrIndexServiceList(const ZrIndexServiceList&) = delete;
  ZrIndexServiceList& operator=(const ZrIndexServiceList&) = delete;
  // Removes the entries; the services are not returned (Close does that).
  ~ZrIndexServiceList();

  uint32_t GetNum() const { return static_cast<uint32_t>(entries_.size()); }
  uint32_t GetCapacity() const { return static_cast<uint32_t>(entries_.capacity()); }
  // The n-th service (null past the end) and name (empty past the end).
  ZrIndexService* GetService(uint32_t n) const;
  ZrIndexService* GetService(uint16_t n) const { return GetService(static_cast<uint32_t>(n)); }
  const ZrString& GetName(uint32_t n) const;
  ZrIndexServiceModule* GetModule(uint32_t n) const;
  // Appends an entry; -5108 when the name is listed already.
  int Append(const ZrString& name, ZrIndexService* service, ZrIndexServiceModule* module);
  // Removes the n-th entry; -2005 past the end.
  int Remove(uint32_t n);
  // For every entry whose service has an open session, flushes the
  // service; the first failure stops the walk and is returned.
  int ForEach();
  // 0 and the position of the service / of the name; -2026 when absent.
  int Find(const ZrIndexService* service, uint32_t& position) const;
  int FindByName(const ZrString& name, uint32_t& position) const;

 private:
  std::vector<Entry> entries_;
};

#endif
