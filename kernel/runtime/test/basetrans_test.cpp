// Tests of the operations of a base on its open database, each case in a
// child process that starts the runtime over a configuration of its own:
// base-level transactions (nesting, levels, the transaction behaviour),
// recovery through the admin's database shell, the incremental and
// external backups, the forced operations' state checks, and the mapping
// of storage codes with the recorded last error.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "runtimechild.h"
#include "tempdir.h"
#include "zrbase.h"
#include "zrclassdict.h"
#include "zrinit.h"
#include "zrparset.h"
#include "zrroot.h"
#include "zrtransaction.h"

namespace {

std::string N(long value) { return std::to_string(value); }

// A dictionary created in `dir`/dict and a database of it in `dir`/db,
// closed and opened again.
struct OpenDatabase {
  explicit OpenDatabase(const std::string& dir, unsigned short openMode = 2) {
    result = dict.Connect(ZrString("LOCAL"));
    if (result == 0) result = dict.baseOpen(ZrString((dir + "/dict").c_str()), 4, 1, &dict, nullptr);
    if (result == 0) result = base.Connect(ZrString("LOCAL"));
    const ZrString name((dir + "/db").c_str());
    if (result == 0) result = base.Create(name, ZrString(""), &dict, nullptr);
    // A database opened (not created) has its default transaction.
    if (result == 0) result = base.Close();
    if (result == 0) result = base.Open(name, openMode, &dict, 0);
  }
  ~OpenDatabase() {
    if (base.GetState() == ZrBaseOpened) base.Close();
    if (dict.GetState() == ZrBaseOpened) dict.ZrBase::Close();
  }
  ZrClassDict dict;
  ZrBase base;
  int result = 0;
};

std::string Value(ZrParameterSet& set, const char* name) {
  const ZrString* value = nullptr;
  if (set.Find(ZrString(name), value) != 0 || value == nullptr) return "<none>";
  return value->StrGet() != nullptr ? value->StrGet() : "";
}

}  // namespace

TEST(BaseTransactions, ANestedBeginWithoutNestingSupportGives4013AndKeepsTheLevel) {
  std::string out = InRuntime(ZrNoTransactionBehavior, [](const std::string& dir) {
    OpenDatabase db(dir);
    std::string text = "open " + N(db.result);
    text += " level " + N(db.base.TransactionLevel());
    ZrTransProps batch(0, 0, 0);
    text += " begin " + N(db.base.BeginTransaction(&batch));
    text += " level " + N(db.base.TransactionLevel());
    text += " again " + N(db.base.BeginTransaction(&batch));
    text += " level " + N(db.base.TransactionLevel());
    text += " commit " + N(db.base.CommitTransaction());
    ZrTransaction* current = db.base.CurrentTransaction();
    text += " level " + N(db.base.TransactionLevel()) + "/" + (current != nullptr ? N(current->GetLevel()) : "none");
    text += " commit " + N(db.base.CommitTransaction());
    text += " abort " + N(db.base.AbortTransaction());
    // Shadow transactions nest; a nested batch level is refused.
    ZrTransProps shadow;
    text += " | begin " + N(db.base.BeginTransaction(&shadow));
    text += " nested " + N(db.base.BeginTransaction(nullptr));
    text += " level " + N(db.base._TransactionLevel());
    text += " batch " + N(db.base.BeginTransaction(&batch));
    ZrTransProps refresh(1, 1, 0);
    text += " differing " + N(db.base.BeginTransaction(&refresh));
    text += " abort " + N(db.base.AbortTransaction()) + N(db.base.AbortTransaction()) +
            N(db.base._AbortTransaction());
    text += " level " + N(db.base.TransactionLevel());
    return text;
  });
  EXPECT_EQ(out,
            "open 0 level 0 begin 0 level 1 again -4013 level 1 commit 0 level 0/0 commit -4011 abort -4011"
            " | begin 0 nested 0 level 2 batch -4010 differing 9001 abort 000 level 0");
}

// One thread runs levels of the base's default transaction (its section,
// then the base's writer lock, which waits for the base's readers) while
// another asks the base for its level under the reader lock: that lookup
// needs no transaction's section, so both threads finish and every call
// succeeds. Were the section taken under the reader lock, the two threads
// would wait for each other.
TEST(BaseTransactions, LevelsOfTheTransactionAndOfTheBaseRunSideBySide) {
  std::string out = InRuntime(ZrNoTransactionBehavior, [](const std::string& dir) {
    OpenDatabase db(dir);
    ZrTransaction* transaction = db.base.GetDefaultTransaction();
    if (db.result != 0 || transaction == nullptr) return "open " + N(db.result);
    const int kRounds = 5000;
    std::atomic<int> failed{0};
    std::thread levels([&] {
      for (int i = 0; i < kRounds; ++i) {
        if (transaction->Begin() < 0) ++failed;
        if (transaction->Commit() < 0) ++failed;
      }
    });
    int strange = 0;
    for (int i = 0; i < kRounds; ++i) {
      const int level = db.base.TransactionLevel();
      if (level != 0 && level != 1) ++strange;
    }
    levels.join();
    return "failed " + N(failed.load()) + " strange " + N(strange) + " level " + N(db.base.TransactionLevel());
  });
  EXPECT_EQ(out, "failed 0 strange 0 level 0");
}

TEST(BaseTransactions, WithATransactionBehaviourBaseTransactionsAreRefused) {
  std::string out = InRuntime(ZrSingleTransaction, [](const std::string& dir) {
    OpenDatabase db(dir);
    return "open " + N(db.result) + " begin " + N(db.base.BeginTransaction()) + " commit " +
           N(db.base.CommitTransaction()) + " abort " + N(db.base.AbortTransaction()) + " pattern " +
           N(db.base.ActivateAccessPattern(ZrString("p")));
  });
  EXPECT_EQ(out, "open 0 begin -4009 commit -4009 abort -4009 pattern -4009");
}

TEST(BaseRecovery, RecoveryIsSwitchedThroughTheShellAndRefusedReadOnly) {
  std::string out = InRuntime(ZrNoTransactionBehavior, [](const std::string& dir) {
    std::string text;
    {
      OpenDatabase db(dir);
      text += "open " + N(db.result);
      text += " enable " + N(db.base.EnableRecovery());
      ZrParameterSet state(8);
      text += " state " + N(db.base.RecoveryState(state));
      text += " " + Value(state, "initSize") + " " +
              Value(state, "memoryThreshold") + " " + Value(state, "includeUserTransactions");
      ZrParameterSet change(1);
      change.Append(ZrString("maxSize"), ZrString("4096"), 0);
      text += " configure " + N(db.base.ConfigureRecovery(change));
      ZrParameterSet after(8);
      db.base.RecoveryState(after);
      text += " max " + Value(after, "maxSize");
      text += " again " + N(db.base.EnableRecovery());
      text += " disable " + N(db.base.DisableRecovery());
    }
    {
      OpenDatabase db(dir + "/ro", 1);
      ZrParameterSet parameters(1);
      text += " | read-only " + N(db.result) + " " + N(db.base.EnableRecovery()) + " " +
              N(db.base.DisableRecovery()) + " " + N(db.base.ConfigureRecovery(parameters));
    }
    ZrBase closed;
    ZrParameterSet parameters(1);
    text += " | closed " + N(closed.EnableRecovery()) + " " + N(closed.RecoveryState(parameters));
    return text;
  });
  EXPECT_EQ(out,
            "open 0 enable 0 state 0 512 1024 false configure 0 max 4096 again -2258 disable 0"
            " | read-only 0 -2261 -2261 -2261 | closed -2008 -2008");
}

TEST(BaseBackup, ExternalAndIncrementalBackupOfALocalDatabase) {
  std::string out = InRuntime(ZrNoTransactionBehavior, [](const std::string& dir) {
    OpenDatabase db(dir);
    std::string text = "open " + N(db.result);
    text += " without recovery " + N(db.base.BeginExternalBackup());
    text += " enable " + N(db.base.EnableRecovery());
    text += " running " + N(db.base.IsExternalBackupRunning());
    text += " begin " + N(db.base.BeginExternalBackup());
    text += " running " + N(db.base.IsExternalBackupRunning());
    text += " end " + N(db.base.EndExternalBackup());
    text += " running " + N(db.base.IsExternalBackupRunning());
    // No backup agent runs: the walk over the agents finds none.
    text += " | incremental " + N(db.base.IsIncrementalBackupRunning());
    text += " end " + N(db.base.EndIncrementalBackup());
    ZrBase closed;
    text += " | closed " + N(closed.BeginExternalBackup()) + " " + N(closed.EndIncrementalBackup()) + " " +
            N(closed.IsIncrementalBackupRunning());
    return text;
  });
  EXPECT_EQ(out, "open 0 without recovery -2257 enable 0 running 0 begin 0 running 1 end 0 running 0 | incremental 0 end -2066 | closed -2008 -2008 -2008");
}

TEST(BaseForcedOperations, NeedAConnectedBaseThatIsNotOpen) {
  std::string out = InRuntime(ZrNoTransactionBehavior, [](const std::string& dir) {
    OpenDatabase db(dir);
    const ZrString name("db");
    ZrObjId first, limit;
    std::string text = "open " + N(db.result) + " " + N(db.base.ForceNoRecovery(name)) + " " +
                       N(db.base.ForceDisableReplication(name)) + " " +
                       N(db.base.InitializeObjectIdSettings(name, first, limit)) + " " +
                       N(db.base.GetCurrentObjectIdSettings(name, first, limit));
    ZrBase unconnected;
    text += " | unconnected " + N(unconnected.ForceNoRecovery(name)) + " " +
            N(unconnected.ForceDisableReplication(name)) + " " +
            N(unconnected.InitializeObjectIdSettings(name, first, limit)) + " " +
            N(unconnected.GetCurrentObjectIdSettings(name, first, limit));
    return text;
  });
  EXPECT_EQ(out, "open 0 -2007 -2007 -2007 -2007 | unconnected -2010 -2010 -2010 -2010");
}

TEST(BaseErrorMapping, InitialCodesAndTheRecordedLastError) {
  ZrBase base;
  struct Case {
    int code;
    int expected;
  } cases[] = {{0, 0}, {-332, -2039}, {-305, -2032}, {-324, -2017}, {-313, -2034}, {-2008, -2008}};
  for (const Case& c : cases) EXPECT_EQ(base.MapInitialErrorCodes(c.code), c.expected) << c.code;
  // The first code after a 0 is kept; a later one does not replace it.
  EXPECT_EQ(base.MapInitialErrorCodes(0), 0);
  EXPECT_EQ(base.GetLastBaseError(static_cast<unsigned short>(0)), 0);
  EXPECT_EQ(base.MapOperationalErrorCodes(-324), -2017);
  EXPECT_EQ(base.GetLastBaseError(static_cast<unsigned short>(0)), -324);
  EXPECT_EQ(base.MapInitialErrorCodes(-305), -2032);
  EXPECT_EQ(base.GetLastBaseError(static_cast<unsigned short>(0)), -324);
  EXPECT_EQ(base.MapOperationalErrorCodes(0), 0);
  EXPECT_EQ(base.GetLastBaseError(static_cast<unsigned short>(0)), 0);
}

// The file size limits are 32-bit values: one the interface's wider long
// cannot hand on unchanged is refused, and the limit stays as it was,
// rather than being cut to another limit that the call answers success for.
TEST(BaseFileSizeLimit, ALimitBeyondThirtyTwoBitsIsRefused) {
  std::string out = InRuntime([](const std::string& dir) {
    OpenDatabase db(dir);
    std::string text = "open " + N(db.result);
    const long wide = (1L << 32) + (1L << 30);
    const struct {
      long data;
      long index;
    } cases[] = {{wide, 0}, {0, wide}, {-wide, 0}, {1L << 30, 0}, {0, 0}};
    for (const auto& c : cases) text += " " + N(db.base.SetFileSizeLimit(c.data, c.index));
    return text;
  });
  EXPECT_EQ(out, "open 0 -2002 -2002 -2002 0 0");
}

// The next surrogate of a database just opened, whose administration has
// drawn none yet, is fetched first: the base answers a real identifier
// (not the null one) and the same one again while nothing is drawn, and
// identifiers below it are behind it.
TEST(BaseSurrogates, TheNextSurrogateOfAFreshOpenIsFetchedFirst) {
  std::string out = InRuntime([](const std::string& dir) {
    std::string text;
    for (int round = 0; round < 2; ++round) {
      OpenDatabase db(dir + "/" + N(round));
      text += "open " + N(db.result);
      // The first round asks whether an identifier is behind first.
      if (round == 0) text += " behind " + N(db.base.IsNextSurrBehind(ZrObjId(0, 1, 0)));
      const ZrObjId next = db.base.GetNextSurr();
      const ZrObjId again = db.base.GetNextSurr();
      text += " null " + N(next.low == 0 && next.high == 0);
      text += " same " + N(next.low == again.low && next.high == again.high);
      text += " behind " + N(db.base.IsNextSurrBehind(ZrObjId(0, 1, 0))) + N(db.base.IsNextSurrBehind(next)) + " | ";
    }
    ZrBase closed;
    const ZrObjId none = closed.GetNextSurr();
    text += "closed " + N(none.low == 0 && none.high == 0) + N(closed.IsNextSurrBehind(ZrObjId(0, 1, 0)));
    return text;
  });
  EXPECT_EQ(out, "open 0 behind 1 null 0 same 1 behind 10 | open 0 null 0 same 1 behind 10 | closed 10");
}
