// The lock order between transactions and databases: a transaction's own
// critical section comes before any lock of a database. A level operation
// holds it while each resource takes its base's writer lock, so an
// operation of the base that reaches a transaction while it holds the
// base's mutex (the open that registers the base with its new default
// transaction, the close that deregisters every resource) enters those
// transactions' sections first, through this guard, and takes the mutex
// after.
#ifndef ZRTXORDER_H
#define ZRTXORDER_H

#include <vector>

class ZrBase;
class ZrTransaction;
class ZrTransactionResource;

// The resource of `transaction` for `base`, found in the base's own list
// under its list section, without the transaction's section: for callers
// that hold a lock of the database (a watcher's notification runs under
// the base's reader lock).
ZrTransactionResource* ZrResourceOf(const ZrBase* base, const ZrTransaction* transaction);

class ZrTransactionsFirst {
 public:
  // Enters the sections of the transactions that hold a resource of `base`
  // or, with `newDefault`, the section of a new transaction that the base's
  // open installs as its default one (TakeNewDefault). Sections are entered in
  // address order, so that two guards never wait for each other.
  ZrTransactionsFirst(ZrBase* base, bool newDefault);
  // Enters the sections of the transactions that hold a resource of either
  // base, in one address order (work that takes the mutexes of both).
  ZrTransactionsFirst(ZrBase* base, ZrBase* other);
  // Leaves the sections; a new default transaction nobody took is deleted.
  ~ZrTransactionsFirst();

  // Whether every transaction now holding a resource of the base was
  // entered: a resource attached between the collection and the base's
  // mutex is not, and the caller then takes both again.
  bool Covers(ZrBase* base) const;

  // The new default transaction that this thread's innermost guard made for
  // `base`, handed over once (its section stays entered until the guard
  // goes); null when there is none, and the caller makes its own.
  static ZrTransaction* TakeNewDefault(const ZrBase* base);

 private:
  ZrTransactionsFirst(const ZrTransactionsFirst&) = delete;
  ZrTransactionsFirst& operator=(const ZrTransactionsFirst&) = delete;

  static void Collect(ZrBase* base, std::vector<ZrTransaction*>& out);
  // Enters the collected sections in address order, each once.
  void Enter();

  const ZrBase* base_;
  std::vector<ZrTransaction*> entered_;
  ZrTransaction* newDefault_ = nullptr;
  bool taken_ = false;
  ZrTransactionsFirst* outer_ = nullptr;
};

#endif  // ZRTXORDER_H
