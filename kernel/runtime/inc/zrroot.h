// The process root (ZrRoot) as far as the kernel runtime reaches it so far:
// the client concurrency level that the lock guards read. The root itself
// (bases, transactions, modules, start and stop) joins this class later.
#ifndef ZRROOT_H
#define ZRROOT_H

#include <cstdint>

class ZrRoot {
 public:
  // 4 when the process runs without transaction behaviour, else the
  // configured level.
  int32_t GetClientConcurrencyLevel() const { return clientConcurrencyLevel_; }

 protected:
  ZrRoot() = default;
  ~ZrRoot() = default;
  ZrRoot(const ZrRoot&) = delete;
  ZrRoot& operator=(const ZrRoot&) = delete;

  int32_t clientConcurrencyLevel_ = 4;
};

#endif
