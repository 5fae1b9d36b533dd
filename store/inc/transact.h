// The transaction interface of the storage library: TransactionManager, the
// abstract manager through which file transactions are begun, committed and
// aborted; TransactionCallback, the chained listener that a transacted file
// carries; and ZrAutoTxn, a guard that runs one short transaction when none runs.
#ifndef TRANSACT_H
#define TRANSACT_H

#include <cstdint>

class FileTransactionManager;
class ZrTransactionContext;

class TransactionManager {
 public:
  TransactionManager() = default;
  TransactionManager(const TransactionManager&) = delete;
  TransactionManager& operator=(const TransactionManager&) = delete;
  virtual ~TransactionManager();
  // `nested` nonzero gives a nested transaction a level of its own; `user`
  // is 1 for a user transaction. Begin and Commit answer the new level or a
  // negative code.
  virtual int Begin(ZrTransactionContext* context, int nested, int user) = 0;
  virtual int Commit(ZrTransactionContext* context, int nested, int user) = 0;
  virtual void Abort(ZrTransactionContext* context, int nested, int user) = 0;
  virtual uint32_t MemoryInUse(unsigned short which, int reserved) = 0;
  // Null here; the file transaction manager answers itself.
  virtual FileTransactionManager* cast2FileTransactionManager();

  // The nesting depth of the running transaction, 0 when none.
  int GetTransactionLevel() const { return transactionLevel_; }

 protected:
  int transactionLevel_ = 0;
};

// Every event goes on to the next callback of the chain, whose answer is
// returned (0 at the end of the chain). A subclass overrides the events it
// handles and calls the base to keep the chain going.
class TransactionCallback {
 public:
  TransactionCallback() = default;
  TransactionCallback(const TransactionCallback&) = delete;
  TransactionCallback& operator=(const TransactionCallback&) = delete;
  // Destroys the rest of the chain.
  virtual ~TransactionCallback();
  // Before a nested begin opens the files' new levels: what a listener
  // still holds for the running level goes to that level now. A negative
  // answer refuses the begin.
  virtual int Starting(ZrTransactionContext* context);
  virtual int Started(ZrTransactionContext* context);
  virtual int Committed(ZrTransactionContext* context);
  virtual int Aborted(ZrTransactionContext* context);
  // Before a commit does its work, with the first failure so far; a negative
  // answer turns the commit into an abort.
  virtual int StartCommitting(ZrTransactionContext* context, int result);
  // True when a callback's Committed tells someone outside the process of
  // the commit (a replica, a buffer of changes for one): such a commit is
  // on disk before the callbacks run, so that no process end can leave the
  // commit announced and lost.
  virtual bool AnnouncesCommit(ZrTransactionContext* context);
  virtual void RemoveReferenceTo(void* object);
  virtual int Terminated(ZrTransactionContext* context);

  TransactionCallback* GetNext() const { return next_; }
  // Takes ownership of `next`; the previous next callback is returned, not destroyed.
  TransactionCallback* SetNext(TransactionCallback* next);

 private:
  TransactionCallback* next_ = nullptr;  // owned
};

// Begins a transaction (not nested, user 1) only when the manager's level is
// 0; otherwise the work runs in the caller's transaction or without one.
class ZrAutoTxn {
 public:
  ZrAutoTxn(ZrTransactionContext* context, TransactionManager* manager);
  ZrAutoTxn(const ZrAutoTxn&) = delete;
  ZrAutoTxn& operator=(const ZrAutoTxn&) = delete;
  // Aborts a transaction still active.
  ~ZrAutoTxn();
  // Inactive or with a negative result: the result unchanged. Otherwise
  // commits and answers the commit's error when negative, else the result.
  int Check(int result);
  // As Check, where a later synchronised commit covers this one before
  // anything depends on it: under durable group commit the commit joins the
  // pending entry and answers without waiting for its synchronisation.
  int CheckCoveredLater(int result);

 private:
  ZrTransactionContext* context_;
  TransactionManager* manager_;
  int active_ = 0;
};

#endif
