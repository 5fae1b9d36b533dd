// The transaction interface: the guard begins only at level 0 and commits or
// aborts what it began; callbacks hand every event down their chain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transact.h"

namespace {

// Logs the calls the guard makes and moves the inherited level the way a working manager would, so
// a test can set the starting level and then read back which calls followed from it.
class RecordingManager : public TransactionManager {
 public:
  int Begin(ZrTransactionContext*, int nested, int user) override {
    calls.push_back("Begin " + std::to_string(nested) + " " + std::to_string(user));
    // The call is logged before this early return, so a refused begin still shows in the list
    // while the level stays where it was.
    if (beginResult < 0) return beginResult;
    return ++transactionLevel_;
  }
  int Commit(ZrTransactionContext*, int, int) override {
    calls.push_back("Commit");
    --transactionLevel_;
    // The level has already dropped when a failure is answered: a commit that returns -2612 from
    // level 1 still leaves the manager at level 0.
    return commitResult < 0 ? commitResult : transactionLevel_;
  }
  void Abort(ZrTransactionContext*, int, int) override {
    calls.push_back("Abort");
    --transactionLevel_;
  }
  uint32_t MemoryInUse(unsigned short, int) override { return 0; }
  void SetLevel(int level) { transactionLevel_ = level; }

  std::vector<std::string> calls;
  int beginResult = 0;
  int commitResult = 0;
};

TEST(ZrAutoTxn, BeginsCommitsAndAbortsOnlyWhatItBegan) {
  struct Case {
    int level;         // the manager's level at construction
    int work;          // the result handed to Check
    int commitResult;
    int answer;        // Check's answer
    std::vector<std::string> calls;
  } cases[] = {
      {0, 7, 0, 7, {"Begin 0 1", "Commit"}},
      {0, -5, 0, -5, {"Begin 0 1", "Abort"}},      // the failed work is aborted at the end of scope
      {0, 0, -2612, -2612, {"Begin 0 1", "Commit"}},
      {1, 0, 0, 0, {}},                              // inside a running transaction: nothing
  };
  for (const Case& c : cases) {
    RecordingManager manager;
    manager.SetLevel(c.level);
    manager.commitResult = c.commitResult;
    {
      // The inner block ends the guard's life before the calls are compared. The row with -2612
      // shows that a failed commit is answered by Check and not followed by an Abort in the
      // destructor.
      ZrAutoTxn guard(nullptr, &manager);
      EXPECT_EQ(guard.Check(c.work), c.answer);
    }
    EXPECT_EQ(manager.calls, c.calls) << c.level << " " << c.work;
  }
  // No manager, or a begin that fails: the guard stays inactive.
  ZrAutoTxn none(nullptr, nullptr);
  EXPECT_EQ(none.Check(3), 3);
  RecordingManager refusing;
  refusing.beginResult = -4008;
  {
    ZrAutoTxn guard(nullptr, &refusing);
    // Check hands back the work's own result, 0, and not the -4008 with which the begin was
    // refused.
    EXPECT_EQ(guard.Check(0), 0);
  }
  EXPECT_EQ(refusing.calls, std::vector<std::string>{"Begin 0 1"});
}

// The probes of one chain write to one shared log, destructor included, so the order of the
// entries is the order in which events and deletion pass down the chain.
class Probe : public TransactionCallback {
 public:
  Probe(std::vector<std::string>& log, std::string name, bool handlesCommitted)
      : log_(log), name_(std::move(name)), handlesCommitted_(handlesCommitted) {}
  ~Probe() override { log_.push_back(name_ + " destroyed"); }
  int Committed(ZrTransactionContext* context) override {
    if (!handlesCommitted_) return TransactionCallback::Committed(context);
    log_.push_back(name_ + " Committed");
    return 42;
  }
  int StartCommitting(ZrTransactionContext* context, int result) override {
    log_.push_back(name_ + " StartCommitting " + std::to_string(result));
    return TransactionCallback::StartCommitting(context, result);
  }
  void RemoveReferenceTo(void* object) override {
    log_.push_back(name_ + " RemoveReferenceTo");
    TransactionCallback::RemoveReferenceTo(object);
  }

 private:
  // Held by reference, so the vector has to outlive the probes; their destructors still write to
  // it.
  std::vector<std::string>& log_;
  std::string name_;
  bool handlesCommitted_;
};

TEST(TransactionCallback, EventsGoDownTheChainAndTheChainDiesWithItsHead) {
  std::vector<std::string> log;
  Probe* first = new Probe(log, "first", false);
  // The answer is nullptr because the head had no successor yet. From here on the chain owns the
  // second probe, and the test deletes the head alone.
  EXPECT_EQ(first->SetNext(new Probe(log, "second", true)), nullptr);
  EXPECT_EQ(first->Committed(nullptr), 42);  // the first does not handle it; the second answers
  // Both probes see the -3, yet the answer is the 0 that the base class gives at the end of the
  // chain.
  EXPECT_EQ(first->StartCommitting(nullptr, -3), 0);
  first->RemoveReferenceTo(nullptr);
  // Probe does not override this event or the next two, so they pass through the base class and
  // leave nothing in the log.
  EXPECT_EQ(first->Started(nullptr), 0);
  EXPECT_EQ(first->Aborted(nullptr), 0);
  EXPECT_EQ(first->Terminated(nullptr), 0);
  // A derived destructor body runs before its base destructor, so "first destroyed" is logged
  // before the base class deletes the second probe.
  delete first;
  EXPECT_EQ(log, (std::vector<std::string>{"second Committed", "first StartCommitting -3",
                                           "second StartCommitting -3", "first RemoveReferenceTo",
                                           "second RemoveReferenceTo", "first destroyed", "second destroyed"}));
}

}  // namespace
