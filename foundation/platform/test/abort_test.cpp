// Abortion handlers, each case in a forked child that sends itself SIGINT:
// which handlers run and in what order, whether the child lives or dies by
// SIGINT (the disposition it had before the first registration), removal,
// a chained earlier handler, and SIGQUIT, which reaches no handler.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "childprocess.h"
#include "zrabort.h"

namespace {

struct Outcome {
  bool diedBySigint = false;
  bool exitedCleanly = false;
  std::string calls;  // one letter per handler call, in order
};

int reportHandle = -1;
std::atomic<int> calls{0};
pid_t mainThread = 0;
std::atomic<bool> callInOtherThread{true};

void Note(char letter) {
  if (gettid() == mainThread) callInOtherThread = false;
  (void)!write(reportHandle, &letter, 1);
  ++calls;
}

int AnswersZeroA(void*) {
  Note('A');
  return 0;
}
int AnswersOneB(void*) {
  Note('B');
  return 1;
}
int AnswersZeroC(void*) {
  Note('C');
  return 0;
}

// Runs `body` in a child and tells how it ended and which handlers it saw.
Outcome RunChild(const std::function<void()>& body) {
  std::fflush(nullptr);
  int channel[2];
  if (pipe(channel) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    alarm(30);  // never outlives a broken case for long
    reportHandle = channel[1];
    mainThread = gettid();
    body();
    _exit(callInOtherThread ? 0 : 3);
  }
  close(channel[1]);
  Outcome outcome;
  char letter;
  while (read(channel[0], &letter, 1) == 1) outcome.calls += letter;
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  outcome.diedBySigint = WIFSIGNALED(status) && WTERMSIG(status) == SIGINT;
  outcome.exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return outcome;
}

// Sends SIGINT until the handlers have been called `count` times in all: a
// further round proves the one before it ended without ending the process.
void InterruptUntilCalls(int count) {
  WaitUntil(
      [&] {
        if (calls.load() >= count) return true;
        kill(getpid(), SIGINT);
        usleep(20000);
        return calls.load() >= count;
      },
      20);
}

// Waits to be ended by the SIGINT just sent.
void InterruptAndWaitToDie() {
  kill(getpid(), SIGINT);
  sleep(20);
}

TEST(AbortionHandlers, FirstNonZeroAnswerHandlesTheInterrupt) {
  Outcome outcome = RunChild([] {
    signal(SIGINT, SIG_DFL);
    ZrAddAbortionHandler(AnswersZeroA, nullptr);
    ZrAddAbortionHandler(AnswersOneB, nullptr);
    ZrAddAbortionHandler(AnswersZeroC, nullptr);  // never reached
    InterruptUntilCalls(4);
  });
  EXPECT_TRUE(outcome.exitedCleanly);
  EXPECT_EQ(outcome.calls.substr(0, 4), "ABAB");
  EXPECT_EQ(outcome.calls.find('C'), std::string::npos);
}

TEST(AbortionHandlers, UnhandledInterruptEndsTheProcessByDefault) {
  Outcome outcome = RunChild([] {
    signal(SIGINT, SIG_DFL);
    ZrAddAbortionHandler(AnswersZeroA, nullptr);
    InterruptAndWaitToDie();
  });
  EXPECT_TRUE(outcome.diedBySigint);
  EXPECT_EQ(outcome.calls, "A");
}

TEST(AbortionHandlers, AfterTheLastRemovalAnInterruptEndsTheProcess) {
  Outcome outcome = RunChild([] {
    signal(SIGINT, SIG_DFL);
    ZrAddAbortionHandler(AnswersOneB, nullptr);
    ZrRemoveAbortionHandler(AnswersOneB, nullptr);
    InterruptAndWaitToDie();
  });
  EXPECT_TRUE(outcome.diedBySigint);
  EXPECT_EQ(outcome.calls, "");
}

TEST(AbortionHandlers, IgnoredInterruptStaysIgnored) {
  Outcome outcome = RunChild([] {
    signal(SIGINT, SIG_IGN);
    ZrAddAbortionHandler(AnswersZeroA, nullptr);
    InterruptUntilCalls(2);
  });
  EXPECT_TRUE(outcome.exitedCleanly);
  EXPECT_EQ(outcome.calls.substr(0, 2), "AA");
}

TEST(AbortionHandlers, RemovalTakesTheFirstMatchingItemOnly) {
  static int first = 1, second = 2;
  Outcome outcome = RunChild([] {
    signal(SIGINT, SIG_IGN);
    ZrAddAbortionHandler(AnswersZeroA, &first);
    ZrAddAbortionHandler(AnswersOneB, &first);
    ZrAddAbortionHandler(AnswersZeroC, &first);
    ZrAddAbortionHandler(AnswersZeroA, &second);
    ZrRemoveAbortionHandler(AnswersOneB, &second);  // no such item: only a reference goes
    ZrRemoveAbortionHandler(AnswersOneB, &first);
    ZrRemoveAbortionHandler(AnswersZeroA, &first);
    ZrAddAbortionHandler(nullptr, nullptr);  // adds nothing
    InterruptUntilCalls(2);
  });
  EXPECT_TRUE(outcome.exitedCleanly);
  EXPECT_EQ(outcome.calls.substr(0, 2), "CA");  // C, then A with the second data
}

std::atomic<int> earlierCalls{0};
void EarlierHandler(int) { ++earlierCalls; }

TEST(AbortionHandlers, EarlierHandlerIsChainedWhenNoneTakesTheInterrupt) {
  Outcome outcome = RunChild([] {
    signal(SIGINT, EarlierHandler);
    ZrAddAbortionHandler(AnswersZeroA, nullptr);
    InterruptUntilCalls(1);
    if (!WaitUntil([] { return earlierCalls.load() >= 1; })) _exit(4);
    ZrRemoveAbortionHandler(AnswersZeroA, nullptr);
    ZrAddAbortionHandler(AnswersOneB, nullptr);
    int base = calls.load();
    InterruptUntilCalls(base + 1);  // B's first round: every round of A has ended
    int before = earlierCalls.load();
    InterruptUntilCalls(base + 3);
    if (earlierCalls.load() != before) _exit(5);  // B takes them
  });
  EXPECT_TRUE(outcome.exitedCleanly);
  EXPECT_EQ(outcome.calls.substr(0, 1), "A");
}

TEST(AbortionHandlers, QuitReachesNoHandler) {
  Outcome outcome = RunChild([] {
    signal(SIGQUIT, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    ZrAddAbortionHandler(AnswersOneB, nullptr);
    kill(getpid(), SIGQUIT);
    usleep(100000);
    if (calls.load() != 0) _exit(6);
    InterruptUntilCalls(1);
  });
  EXPECT_TRUE(outcome.exitedCleanly);
  EXPECT_EQ(outcome.calls.substr(0, 1), "B");
}

}  // namespace
