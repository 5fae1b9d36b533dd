// The runtime statistics of a process (transactions, requests, clients,
// locks ...) and their publication as performance counters: the server
// process counts through Statistics() and publishes with Enable(); a
// monitoring process reads the published block through the PrfData_ entries.
#ifndef ZRSTATISTICS_H
#define ZRSTATISTICS_H

#include <atomic>
#include <cstdint>

class ZrStatistics {
 public:
  // Makes this process the publisher of the counters, once. Without a
  // registration, with counters disabled or while another process
  // publishes, counting stays local.
  void Enable();
  // Sets the counters (local and published) to 0.
  void Clear();

  void IncTransactions() { Count(101, 1); }
  void DecTransactions() { Count(101, -1); }
  void IncCommits() { Count(102, 1); }
  void IncAborts() { Count(103, 1); }
  void IncCSRequests() { Count(104, 1); }
  void IncFailedCSRequests() { Count(105, 1); }
  void IncServerNotifications() { Count(106, 1); }
  void IncQueries() { Count(107, 1); }
  void IncClients() { Count(108, 1); }
  void DecClients() { Count(108, -1); }
  void IncObjDescs() { Count(109, 1); }
  void DecObjDescs() { Count(109, -1); }
  void IncExtents() { Count(110, 1); }
  void DecExtents() { Count(110, -1); }
  void IncLocks() { Count(111, 1); }
  void DecLocks() { Count(111, -1); }
  void AddLocks(int32_t n) { Count(111, n); }
  void IncWatches() { Count(112, 1); }
  void DecWatches() { Count(112, -1); }
  void AddWatches(int32_t n) { Count(112, n); }
  void AddRefreshedObjects(int32_t n) { Count(113, n); }
  void AddDeliveredObjects(int32_t n) { Count(114, n); }
  void IncInternalTransactions() { Count(115, 1); }

  // The local value of counter 101 to 115 (0 for another identifier).
  int32_t Value(int counterId) const;
  // Whether this process publishes.
  bool Enabled() const { return enabled_.load(std::memory_order_acquire) != 0; }

 private:
  static const int kCounters = 15;
  // Adds n to the local counter and, when enabled, to the published one:
  // both by atomic additions, so concurrent counts are never lost.
  void Count(int counterId, int32_t n);

  std::atomic<uint16_t> enabled_{0};
  std::atomic<int32_t> counters_[kCounters] = {};
};

// The process-wide statistics.
ZrStatistics* Statistics();

// Register and remove the counters in the registry; always 0.
int RegisterStatistics();
int DeregisterStatistics();

// The performance extension entries of a monitoring process.
extern "C" {
uint32_t PrfData_Open(const wchar_t* deviceNames);
// valueName "Global" (any case) or blank-separated decimal title indexes;
// *totalBytes is the room behind *data on entry. 0, or 234 when the room is
// short (both counts 0).
uint32_t PrfData_Collect(const wchar_t* valueName, void** data, uint32_t* totalBytes,
                         uint32_t* numObjects);
uint32_t PrfData_Close();
}

#endif
