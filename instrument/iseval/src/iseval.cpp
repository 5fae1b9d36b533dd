// The natives of orvn.common.evaluation.Iseval over the one process-wide
// evaluation record, and the self-test over nine built-in data sets. Calls
// that find no record do nothing and answer 0.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "isevaldata.h"
#include "isevalstate.h"
#include "orvn_common_evaluation_Iseval.h"

namespace {

const int kAllocationTries = 10;
const double kTolerance = 1e-6;
// Indexed by the mode number, so the order must follow IsevalMode.
const char* const kModeNames[] = {"cal", "stdadd", "smpladd", "stdsub", "smplsub"};

// Owned by the natives below: initIe creates it, setData and setStartSlope fill it, evaluate works
// on it, the getters read it and release frees it. It has no lock, so calls must not overlap.
IsevalData* g_record = nullptr;

struct TestSet {
  int32_t mode;
  int points;
  int z;  // ion charge
  float potential[10];
  float concentration[10];
  float volume[10];
};

// Entries left out are zero; the calibration sets need no volumes because that mode does not read
// them.
const TestSet kTestSets[] = {
    {kIsevalStdSub, 4, 2, {-153.0f, -162.3f, -171.3f, -224.6f}, {0, 0.1f, 0.1f, 0.1f}, {20, 0.532f, 0.278f, 0.145f}},
    {kIsevalStdSub, 4, 2, {-153.8f, -158.7f, -163.9f, -169.7f}, {0, 0.1f, 0.1f, 0.1f}, {20, 0.38f, 0.253f, 0.17f}},
    {kIsevalCal, 4, -1, {19.1f, -0.7f, -20.5f, -40.4f}, {49.998f, 107.709f, 232.104f, 499.964f}, {0}},
    {kIsevalCal, 5, -1, {-58.8f, 1.1f, 61.2f, 121.2f, 201.2f}, {0.1f, 0.01f, 0.001f, 0.0001f, 0.000003f}, {0}},
    {kIsevalCal, 5, -1, {11.1f, 21.1f, 31.1f, 41.2f, 51.2f}, {0.05f, 0.0334f, 0.0224f, 0.015f, 0.00999f}, {0}},
    {kIsevalStdAdd, 5, -1, {336.6f, 326.5f, 313.9f, 299.7f, 285.2f}, {0, 0.005f, 0.005f, 0.005f, 0.005f}, {100, 1, 2, 4, 8}},
    {kIsevalStdSub, 5, 1, {-77.5f, -85.8f, -94.5f, -104.4f, -116.4f}, {0, 0.001f, 0.001f, 0.001f, 0.001f}, {100, 16, 16, 16, 16}},
    {kIsevalSmplAdd, 5, 1, {-80.0f, -62.2f, -44.6f, -27.6f, -11.4f}, {0.001f, 0, 0, 0, 0}, {100, 1, 2, 4, 8}},
    {kIsevalSmplSub, 5, 1, {-18.3f, -32.5f, -43.4f, -50.1f, -55.8f}, {0.01f, 0, 0, 0, 0}, {100, 4, 2, 1, 0.5f}},
};

IsevalData* NewRecord() {
  for (int attempt = 0; attempt < kAllocationTries; ++attempt) {
    // Zeroed memory is a valid empty record: no points, slope 0 and no quality function until
    // IsevalPrepare sets one. As it comes from calloc, it must go back through free.
    void* memory = std::calloc(1, sizeof(IsevalData));
    if (memory != nullptr) return static_cast<IsevalData*>(memory);
  }
  return nullptr;
}

void AddPoint(IsevalData& d, double potential, double concentration, double volume) {
  if (d.n >= ISEVAL_MAX_POINTS) return;  // the record keeps its 20 points
  d.potential[d.n] = static_cast<float>(potential);
  d.concentration[d.n] = static_cast<float>(concentration);
  d.volume[d.n] = static_cast<float>(volume);
  ++d.n;
}

// One self-test evaluation on the first k points of a set.
void TestEvaluation(const TestSet& set, int k, bool disturbed) {
  // A local record, so the self-test leaves the process-wide one alone.
  IsevalData d{};
  d.mode = set.mode;
  for (int i = 0; i < k; ++i) {
    double potential = set.potential[i];
    // Shifts the reading by -5.0 to +4.5 mV in steps of 0.5, since the remainder runs from 0 to
    // 19.
    if (disturbed) potential += (std::rand() % 20 - 10) * 0.5;
    AddPoint(d, potential, set.concentration[i], set.volume[i]);
  }
  // The theoretical slope for the ion charge in mV per decade: 29.58 for z = 2, -59.16 for z = -1.
  d.slope = 59.16 / set.z;
  d.e0 = 0;
  int ok = IsevalEvaluate(d, kTolerance);
  // A star marks a failed evaluation; the numbers beside it are then whatever the last step left
  // in the record.
  std::printf("%c[%d] slope: %.1f e0: %.1f cblank: %.2e quali: %.2e\n", ok ? ' ' : '*', k, d.slope,
              d.e0, d.cblank, d.quality);
}

}  // namespace

// Null before initIe and after release. The pointer must not be kept across either call, since
// both free the record.
IsevalData* IsevalCurrentRecord() { return g_record; }

extern "C" {

JNIEXPORT void JNICALL Java_orvn_common_evaluation_Iseval_initIe(JNIEnv*, jclass, jint mode) {
  // Frees the previous record first, so points and results do not carry over. If the allocation
  // then fails, the pointer is null and later calls do nothing.
  std::free(g_record);
  g_record = NewRecord();
  // Stored as given; a mode outside 0 to 4 is refused later by IsevalEvaluate.
  if (g_record != nullptr) g_record->mode = mode;
}

JNIEXPORT void JNICALL Java_orvn_common_evaluation_Iseval_setData(JNIEnv*, jclass, jdouble potential,
                                                                 jdouble concentration, jdouble volume) {
  if (g_record != nullptr) AddPoint(*g_record, potential, concentration, volume);
}

JNIEXPORT void JNICALL Java_orvn_common_evaluation_Iseval_setStartSlope(JNIEnv*, jclass, jdouble slope) {
  // The evaluation overwrites this field with its result, so a start slope has to be set again
  // before a repeated evaluation.
  if (g_record != nullptr) g_record->slope = slope;
}

JNIEXPORT jint JNICALL Java_orvn_common_evaluation_Iseval_evaluate(JNIEnv*, jclass) {
  return g_record != nullptr ? IsevalEvaluate(*g_record, kTolerance) : 0;
}

JNIEXPORT jdouble JNICALL Java_orvn_common_evaluation_Iseval_getSlope(JNIEnv*, jclass) {
  return g_record != nullptr ? g_record->slope : 0;
}

JNIEXPORT jdouble JNICALL Java_orvn_common_evaluation_Iseval_getE0(JNIEnv*, jclass) {
  return g_record != nullptr ? g_record->e0 : 0;
}

JNIEXPORT jdouble JNICALL Java_orvn_common_evaluation_Iseval_getCblank(JNIEnv*, jclass) {
  return g_record != nullptr ? g_record->cblank : 0;
}

JNIEXPORT jdouble JNICALL Java_orvn_common_evaluation_Iseval_getFqs(JNIEnv*, jclass) {
  // A 0 can also mean that there is no record or no evaluation yet, not just a perfect fit.
  return g_record != nullptr ? g_record->quality : 0;
}

JNIEXPORT void JNICALL Java_orvn_common_evaluation_Iseval_release(JNIEnv*, jclass) {
  std::free(g_record);
  // Cleared so that a second release frees nothing and the getters answer 0.
  g_record = nullptr;
}

JNIEXPORT jint JNICALL Java_orvn_common_evaluation_Iseval_iseTest(JNIEnv*, jclass) {
  const int sets = sizeof kTestSets / sizeof kTestSets[0];
  for (const TestSet& set : kTestSets) {
    std::printf("Mode: %s Points: %d\n", kModeNames[set.mode], set.points);
    // Two points exercise the closed form; from three on, the search or the iteration runs, with
    // the fallback behind them.
    for (int k = 2; k <= set.points; ++k) {
      TestEvaluation(set, k, false);
      TestEvaluation(set, k, true);
    }
  }
  std::fflush(stdout);
  // The number of data sets, not of successes; failures show in the printed lines alone.
  return sets;
}

}  // extern "C"
