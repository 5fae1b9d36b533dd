// Atomic updates of shared 32-bit words through one process-wide object:
// Win32Interlocked on the platform's atomic operations, or GenericInterlocked,
// which guards plain updates with a lock, where those cannot be had.
#ifndef ZRINTERLK_H
#define ZRINTERLK_H

#include <cstdint>

class ZrCritSect;

class ZrInterlocked {
 public:
  virtual ~ZrInterlocked();
  // The new value.
  virtual int32_t Increment(int32_t* target) = 0;
  virtual int32_t Decrement(int32_t* target) = 0;
  // The old value.
  virtual int32_t Exchange(int32_t* target, int32_t value) = 0;
  // The old value; `exchange` is stored only when it equals `comparand`.
  virtual void* CompareExchange(void** target, void* exchange, void* comparand) = 0;
  // The old value.
  virtual int32_t ExchangeAdd(int32_t* target, int32_t addend) = 0;
};

// Lock-free: calls the atomic operations that the platform lookup found.
class Win32Interlocked : public ZrInterlocked {
 public:
  int32_t Increment(int32_t* target) override;
  int32_t Decrement(int32_t* target) override;
  int32_t Exchange(int32_t* target, int32_t value) override;
  void* CompareExchange(void** target, void* exchange, void* comparand) override;
  int32_t ExchangeAdd(int32_t* target, int32_t addend) override;
};

// Every operation of the process under one lock "Interlocked": atomic with
// respect to each other only, not to plain writes of the same word.
class GenericInterlocked : public ZrInterlocked {
 public:
  GenericInterlocked();
  ~GenericInterlocked() override;
  int32_t Increment(int32_t* target) override;
  int32_t Decrement(int32_t* target) override;
  int32_t Exchange(int32_t* target, int32_t value) override;
  void* CompareExchange(void** target, void* exchange, void* comparand) override;
  int32_t ExchangeAdd(int32_t* target, int32_t addend) override;

 private:
  GenericInterlocked(const GenericInterlocked&) = delete;
  GenericInterlocked& operator=(const GenericInterlocked&) = delete;

  ZrCritSect* lock_;
};

// The process-wide object; null until the runtime starts.
ZrInterlocked* GetZrInterlocked();

#endif
