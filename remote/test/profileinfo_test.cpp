// The profiling record of a request and the application's profiling
// callback on a callback hub.
#include <gtest/gtest.h>

#include "zrcommjob.h"
#include "zrexcmgr.h"
#include "zroperations.h"
#include "zrprofileinfo.h"

namespace {

// Checks the profiling record by itself and then its way through a callback hub. Recorder stands
// in for the application: it copies one value out of the record at each call and returns 5 or 6,
// which shows both that the hub reached it with the right record and that its result comes back to
// the caller.
struct Recorder : ZrProfilingCallback {
  explicit Recorder(int32_t revision) : ZrProfilingCallback(revision) {}
  int Started(ZrProfileInfo& information) override {
    started = information.GetServiceCode();
    return 5;
  }
  int Terminated(ZrProfileInfo& information) override {
    terminated = information.GetValue(4);
    return 6;
  }
  int started = 0;
  uint32_t terminated = 0;
};

}  // namespace

TEST(ProfileInfo, ServiceNamesTypeAndValues) {
  const uint16_t codes[] = {0x1022, 0x1001, 0x3400, 0x6006, 0x0000};
  for (uint16_t code : codes) {
    ZrProfileInfo info(code, 2);
    EXPECT_STREQ(info.GetService(), ZrOperationName(code)) << std::hex << code;
  }
  EXPECT_STREQ(ZrProfileInfo(0x6006, 0).GetService(), "unknown");
  EXPECT_STREQ(ZrProfileInfo(0x1022, 0).GetService(), "Reorg Database");

  ZrProfileInfo info(0x1020, 7);
  EXPECT_EQ(info.GetRevision(), 7);
  EXPECT_EQ(info.GetParamType(), 3);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(info.GetValue(i), 0u);
  // A null job changes nothing.
  for (int i = 0; i < 5; ++i) info.SetValue(i, 100 + i);
  // The cast types the null as a job pointer, so this takes the assignment from a job, as with
  // &job below.
  info = static_cast<const ZrCommJob*>(nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(info.GetValue(i), 100u + i);
  // A job's four values go to the first, third, fourth and fifth.
  ZrCommJob job(ZrCommJob::kSendSize);
  // The OR is 0 only if all four values of a new job are 0.
  EXPECT_EQ(job.profiling[0] | job.profiling[1] | job.profiling[2] | job.profiling[3], 0u);
  job.profiling[0] = 11;
  job.profiling[1] = 33;
  job.profiling[2] = 44;
  job.profiling[3] = 55;
  info = &job;
  // Index 1 has no counterpart in the job and keeps the 101 set by the loop above (100 + 1).
  const uint32_t expected[] = {11, 101, 33, 44, 55};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(info.GetValue(i), expected[i]) << i;
}

TEST(ProfileInfo, TheHubCallsStartedAndTerminated) {
  ZrExcMgr hub(nullptr);
  Recorder recorder(4);
  EXPECT_EQ(recorder.GetRevision(), 4);
  ZrProfileInfo info(0x1024, 1);
  EXPECT_EQ(hub.StartProfiling(info), 0);  // no callback installed
  hub.SetProfilingCallback(&recorder);
  // Terminated reads index 4, so the 9 must be in the record before EndProfiling.
  info.SetValue(4, 9);
  EXPECT_EQ(hub.StartProfiling(info), 5);
  EXPECT_EQ(hub.EndProfiling(info), 6);
  EXPECT_EQ(recorder.started, 0x1024);
  EXPECT_EQ(recorder.terminated, 9u);
  // The base class works without overrides, and both of its calls answer 0.
  ZrProfilingCallback plain(1);
  EXPECT_EQ(plain.Started(info), 0);
  EXPECT_EQ(plain.Terminated(info), 0);
  // The recorder is destroyed before the hub, being declared after it, so the hub must let go of
  // its pointer first.
  hub.SetProfilingCallback(nullptr);
}
