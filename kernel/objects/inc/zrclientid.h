// The identifier of a client of a database: a first word, which the server
// gives, and the transaction word. Both 0 after construction.
#ifndef ZRCLIENTID_H
#define ZRCLIENTID_H

#include <cstdint>

class ZrClientId {
 public:
  ZrClientId() = default;
  ZrClientId(uint32_t first, uint32_t transaction) : first_(first), transaction_(transaction) {}

  uint32_t GetFirst() const { return first_; }
  void SetFirst(uint32_t first) { first_ = first; }
  // The transaction word.
  operator unsigned long() const { return transaction_; }
  ZrClientId& operator=(unsigned long transaction) {
    transaction_ = static_cast<uint32_t>(transaction);
    return *this;
  }
  uint32_t GetTransaction() const { return transaction_; }
  bool IsNull() const { return first_ == 0 && transaction_ == 0; }
  void Clear() { first_ = transaction_ = 0; }

 private:
  uint32_t first_ = 0;
  uint32_t transaction_ = 0;
};

#endif
