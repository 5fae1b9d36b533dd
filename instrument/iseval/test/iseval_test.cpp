// Tests of the evaluator: the QR solver's refusals and solutions, recovery of
// known electrode parameters in every mode, the two-point closed form, the
// natives' record handling, and the self-test's output.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "isematrix.h"
#include "isevaldata.h"
#include "isevalstate.h"
#include "orvn_common_evaluation_Iseval.h"

namespace {

// --- numeric toolkit ---------------------------------------------------------

TEST(IseMatrixTest, HouseholderRefusesBadShapesAndDependentColumns) {
  struct Case {
    const char* what;
    int rows, columns;
    // The lists fill the matrix row by row, so 3 by 2 with {1, 0, 2, 0, 3, 0} has the second
    // column 0, 0, 0, and {1, 2, 0, 0, 0, 0} has a second column that is twice the first.
    std::initializer_list<double> elements;
  } cases[] = {
      {"more columns than rows", 2, 3, {1, 2, 3, 4, 5, 6}},
      {"a zero column", 3, 2, {1, 0, 2, 0, 3, 0}},
      {"dependent columns", 3, 2, {1, 2, 0, 0, 0, 0}},
      {"all zero", 2, 2, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    IseMatrixBuffer<12> a, b;
    IseMatrixInit(a, c.rows, c.columns);
    int k = 0;
    for (double e : c.elements) a.elements[k++] = static_cast<float>(e);
    // The right side gets as many rows as the matrix, so its shape cannot be the reason for the
    // refusal.
    IseMatrixInit(b, c.rows, 1);
    EXPECT_EQ(0, IseHouseholder(a, b)) << c.what;
  }
}

TEST(IseMatrixTest, HouseholderRefusesRightSideWithTooFewRows) {
  IseMatrixBuffer<12> a, b;
  IseMatrixInit(a, 3, 2);
  IseMatrixSetColumn(a, 0, {1, 1, 1});
  IseMatrixSetColumn(a, 1, {0, 1, 2});
  // The columns 1, 1, 1 and 0, 1, 2 are independent and the matrix is taller than wide, which
  // leaves the right side's 2 rows against 3 as the one cause of refusal.
  IseMatrixInit(b, 2, 1);
  EXPECT_EQ(0, IseHouseholder(a, b));
}

TEST(IseMatrixTest, LeastSquaresSolvesLine) {
  // y = 2 + 3x at x = 0..3: exact; then a noisy symmetric case with mean fit.
  IseMatrixBuffer<66> a;
  IseMatrixBuffer<24> b;
  IseMatrixBuffer<6> x;
  IseMatrixInit(a, 4, 2);
  IseMatrixInit(b, 4, 1);
  for (int i = 0; i < 4; ++i) {
    IseMatrixSetRow(a, i, {1, static_cast<double>(i)});
    IseMatrixSet(b, i, 0, 2.0f + 3.0f * i);
  }
  // The factorization works in place: it leaves the triangular factor in a and the transformed
  // right side in b, and the back substitution reads both. The two calls cannot be swapped, and a
  // and b no longer hold the line's data afterwards.
  ASSERT_EQ(1, IseHouseholder(a, b));
  ASSERT_EQ(1, IseBacksolve(a, b, x));
  // The matrix elements are floats, hence a tolerance of 1e-4 although the four points lie exactly
  // on the line.
  EXPECT_NEAR(2.0, IseMatrixGet(x, 0, 0), 1e-4);
  EXPECT_NEAR(3.0, IseMatrixGet(x, 1, 0), 1e-4);
}

TEST(IseMatrixTest, BacksolveStopsAtZeroDiagonal) {
  IseMatrixBuffer<6> r, b, x;
  IseMatrixInit(r, 2, 2);
  IseMatrixSetRow(r, 0, {1, 1});
  // Back substitution starts at the last row, whose diagonal element is the divisor. With 0 there
  // the solver has to report failure rather than divide, whatever the right side holds.
  IseMatrixSetRow(r, 1, {0, 0});
  IseMatrixInit(b, 2, 1);
  EXPECT_EQ(0, IseBacksolve(r, b, x));
}

TEST(IseMatrixTest, ColumnIndexWrapsOnce) {
  IseMatrixBuffer<6> m;
  IseMatrixInit(m, 2, 3);
  IseMatrixSetRow(m, 1, {4, 5, 6});
  // With 3 columns, index 3 wraps to column 0 and index -1 to column 2, hence 4 and 6 from the row
  // {4, 5, 6}.
  EXPECT_EQ(4.0f, IseMatrixGet(m, 1, 3));
  EXPECT_EQ(6.0f, IseMatrixGet(m, 1, -1));
}

TEST(IseMatrixTest, InverseOfThreeByThree) {
  IseMatrixBuffer<9> m, inverse, product;
  IseMatrixInit(m, 3, 3);
  IseMatrixSetRow(m, 0, {2, 0, 1});
  IseMatrixSetRow(m, 1, {1, 3, 2});
  IseMatrixSetRow(m, 2, {1, 1, 2});
  // Expanded along the first row: 2 * (3*2 - 2*1) - 0 + 1 * (1*1 - 3*1) = 8 - 2 = 6.
  EXPECT_NEAR(6.0f, IseMatrixDeterminant(m), 1e-5);
  ASSERT_EQ(1, IseMatrixInverse3(inverse, m));
  // Multiplying back checks the inverse without a table of expected elements; the product has to
  // be the identity.
  ASSERT_EQ(1, IseMatrixProduct(product, m, inverse));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(i == j ? 1 : 0, IseMatrixGet(product, i, j), 1e-5);
}

TEST(MathextTest, Routines) {
  float values[] = {3, -2, 7, 1};
  EXPECT_EQ(7.0f, IseMaximum(values, 4));
  EXPECT_EQ(-2.0f, IseMinimum(values, 4));
  double x1 = 0, x2 = 0;
  // Coefficients go from the highest power down, the reverse of IsePolynomial below. The roots of
  // x^2 - 3x + 2 are (3 + 1)/2 and (3 - 1)/2, and the larger one comes first.
  ASSERT_EQ(1, IseQuadraticRoots(1, -3, 2, x1, x2));
  EXPECT_DOUBLE_EQ(2, x1);
  EXPECT_DOUBLE_EQ(1, x2);
  // x^2 + 1 has the discriminant -4, so there is no real root and the result is 0.
  EXPECT_EQ(0, IseQuadraticRoots(1, 0, 1, x1, x2));
  bool ok = false;
  // Halves round away from zero on both sides: 2.5 to 3 and -2.5 to -3.
  EXPECT_EQ(3, IseRound(2.5, ok));
  EXPECT_EQ(-3, IseRound(-2.5, ok));
  // 3e9 lies above 2147483647, the largest signed 32-bit integer; ok reports this, and the
  // returned number is not to be used.
  IseRound(3e9, ok);
  EXPECT_FALSE(ok);
  double coefficients[] = {1, 2, 3};  // 1 + 2x + 3x^2
  EXPECT_DOUBLE_EQ(17, IsePolynomial(coefficients, 3, 2));
  EXPECT_DOUBLE_EQ(1e37, IsePowerOfTen(37));
  EXPECT_NEAR(1e-30, IsePowerOfTen(-30), 1e-44);
  EXPECT_NEAR(0.0123, IseRoundSignificant(0.012345, 3), 1e-12);
  // Three digits of -1235 leave -123.5 tens, and the half again goes away from zero, to -124 tens.
  EXPECT_NEAR(-1240, IseRoundSignificant(-1235, 3), 1e-9);
  EXPECT_DOUBLE_EQ(10, IseRelativeDeviation(100, 200, 10));
  // The value comes first and the bounds may be given in falling order: 2 lies between 3 and 1.
  EXPECT_TRUE(IseBetween(2, 3, 1));
}

// --- the fit -----------------------------------------------------------------

struct Electrode {
  // The parameters a test expects the fit to find. A negative slope means that the potential falls
  // as the concentration rises.
  double e0, slope, cblank;
};

// A record of n points generated from the model, with exact potentials.
IsevalData Generated(int32_t mode, int n, const Electrode& truth, const float* c, const float* v) {
  // This record serves to compute the potentials and is then dropped. The arrays c and v must hold
  // n values, and n may not exceed ISEVAL_MAX_POINTS.
  IsevalData d{};
  d.mode = mode;
  d.n = static_cast<uint16_t>(n);
  for (int i = 0; i < n; ++i) {
    d.concentration[i] = c[i];
    d.volume[i] = v[i];
  }
  // The added volumes and the sign, then c_eff at the true c_blank.
  IsevalPrepare(d);
  // IsevalEffective reads c_blank from the record, so it has to be in place before the first
  // potential is computed.
  d.cblank = truth.cblank;
  for (int i = 0; i < n; ++i)
    d.potential[i] = static_cast<float>(truth.e0 + truth.slope * std::log10(IsevalEffective(d, i)));
  // The returned record carries mode, points and nothing else. Slope, E0, c_blank, sign and added
  // volumes stay zero, so the true parameters cannot leak into the evaluation, and a caller that
  // needs a start slope must set it.
  IsevalData fresh{};
  fresh.mode = mode;
  fresh.n = d.n;
  for (int i = 0; i < n; ++i) {
    fresh.potential[i] = d.potential[i];
    fresh.concentration[i] = c[i];
    fresh.volume[i] = v[i];
  }
  return fresh;
}

TEST(IsevalFitTest, RecoversKnownElectrodeInEveryMode) {
  const float noVolume[5] = {0, 0, 0, 0, 0};
  const float standards[5] = {0.1f, 0.01f, 0.001f, 0.0001f, 0.00001f};
  // The first point of these series is the sample before any addition, so its standard
  // concentration is 0. In the sample series the roles are reversed: base holds the starting
  // solution at index 0.
  const float addition[5] = {0, 0.1f, 0.1f, 0.1f, 0.1f};
  const float base[5] = {0.01f, 0, 0, 0, 0};
  // A start volume of 100 and four additions of 1, so the added volume runs 0, 1, 2, 3, 4.
  const float volumes[5] = {100, 1, 1, 1, 1};
  struct Case {
    int32_t mode;
    const float* c;
    const float* v;
    Electrode truth;
    double startSlope;
  } cases[] = {
      {kIsevalCal, standards, noVolume, {120, -58, 2e-5}, -50},
      {kIsevalStdAdd, addition, volumes, {200, 28, 1e-3}, 28},
      {kIsevalSmplAdd, base, volumes, {150, 57, 0.05}, 55},
      {kIsevalStdSub, addition, volumes, {-30, -29, 0.01}, -28},
      {kIsevalSmplSub, base, volumes, {80, 59, 0.2}, 58},
  };
  for (const Case& c : cases) {
    IsevalData d = Generated(c.mode, 5, c.truth, c.c, c.v);
    // The start slope has the sign of the true one but may be off in size, as with -50 against -58
    // in calibration; the result still has to come within 5 % of the truth.
    d.slope = c.startSlope;
    ASSERT_EQ(1, IsevalEvaluate(d, 1e-6)) << "mode " << c.mode;
    EXPECT_NEAR(c.truth.slope, d.slope, 0.05 * std::fabs(c.truth.slope)) << "mode " << c.mode;
    EXPECT_NEAR(c.truth.cblank, d.cblank, 0.05 * c.truth.cblank) << "mode " << c.mode;
    EXPECT_LT(d.quality, 0.1) << "mode " << c.mode;
  }
}

TEST(IsevalFitTest, CalibrationWithoutBlankFitsAtZero) {
  const float standards[4] = {0.1f, 0.01f, 0.001f, 0.0001f};
  const float noVolume[4] = {0, 0, 0, 0};
  IsevalData d = Generated(kIsevalCal, 4, {100, -59, 0}, standards, noVolume);
  // The start slope is left at 0 here: a calibration over more than two points has to find its
  // slope from the data alone.
  ASSERT_EQ(1, IsevalEvaluate(d, 1e-6));
  // Compared exactly: without a blank the result must be zero itself, not some tiny remainder of a
  // search.
  EXPECT_EQ(0.0, d.cblank);
  EXPECT_NEAR(-59, d.slope, 0.01);
  EXPECT_NEAR(100, d.e0, 0.05);
}

TEST(IsevalFitTest, TwoEqualConcentrationsInCalibrationFail) {
  IsevalData d{};
  d.mode = kIsevalCal;
  d.n = 2;
  d.potential[0] = 10;
  d.potential[1] = 20;
  d.concentration[0] = d.concentration[1] = 0.01f;
  // A usable start slope is given, so the failure comes from the points: 10 mV over zero decades
  // of concentration yields no slope.
  d.slope = -59;
  EXPECT_EQ(0, IsevalEvaluate(d, 1e-6));
}

TEST(IsevalFitTest, TwoPointsWithoutAFiniteSlopeOrBlankFail) {
  // A calibration pair whose ratio of concentrations has no logarithm,
  // additions from the start slope 0 (no start slope given), whose ratio
  // 10^(dE/S) has no value, and a sample addition whose c_blank leaves
  // single precision: no slope, c_blank or E0 can be formed.
  struct Case {
    // Index 0 is the first point. In the addition modes v0 is the start volume and v1 the volume
    // added before the second point. For the last case dE = 154 + 92 = 246 mV at S = 2 gives the
    // ratio 10^123, while a float ends near 3.4e38.
    int32_t mode;
    float e0, e1, c0, c1, v0, v1;
    double startSlope;
  } cases[] = {
      {kIsevalCal, 10, 20, 0, 0.01f, 0, 0, -59},       // a standard of concentration 0
      {kIsevalCal, 10, 20, 0, 0, 0, 0, -59},           // two of them
      {kIsevalCal, 10, 20, -0.01f, 0.01f, 0, 0, -59},  // a negative concentration
      {kIsevalSmplAdd, 10, 20, 0.01f, 0, 100, 5, 0},   // 10^(dE/0) infinite
      {kIsevalStdSub, 10, 0, 0, 0.1f, 100, 5, 0},      // 10^(-dE/0) zero
      {kIsevalSmplAdd, -92, 154, 1, 0, 56, 76, 2},     // c_blank 1.7e123
  };
  for (const Case& c : cases) {
    IsevalData d{};
    d.mode = c.mode;
    d.n = 2;
    d.potential[0] = c.e0;
    d.potential[1] = c.e1;
    d.concentration[0] = c.c0;
    d.concentration[1] = c.c1;
    d.volume[0] = c.v0;
    d.volume[1] = c.v1;
    d.slope = c.startSlope;
    EXPECT_EQ(0, IsevalEvaluate(d, 1e-6)) << "mode " << c.mode << " c " << c.c0 << ", " << c.c1 << " slope "
                                          << d.slope << " cblank " << d.cblank << " e0 " << d.e0;
  }
}

TEST(IsevalFitTest, TwoPointsKeepStartSlopeAndSolveForCblank) {
  const float addition[2] = {0, 0.1f};
  const float base[2] = {0.01f, 0};
  const float volumes[2] = {100, 5};
  struct Case {
    int32_t mode;
    const float* c;
    Electrode truth;
  } cases[] = {
      {kIsevalStdAdd, addition, {200, 29, 1e-3}},
      {kIsevalSmplAdd, base, {150, 57, 0.05}},
      {kIsevalStdSub, addition, {-30, -29, 0.01}},
      {kIsevalSmplSub, base, {80, 59, 0.05}},
  };
  for (const Case& c : cases) {
    IsevalData d = Generated(c.mode, 2, c.truth, c.c, volumes);
    // Two points give two equations for three unknowns, so the slope has to come from outside. It
    // is set to the true value, which makes the c_blank found comparable with the truth.
    d.slope = c.truth.slope;
    ASSERT_EQ(1, IsevalEvaluate(d, 1e-6)) << "mode " << c.mode;
    // Exact equality: the slope must pass through the evaluation untouched, not be refitted to
    // nearly the same number.
    EXPECT_EQ(c.truth.slope, d.slope) << "mode " << c.mode;
    EXPECT_NEAR(c.truth.cblank, d.cblank, 1e-3 * c.truth.cblank) << "mode " << c.mode;
  }
}

// Five additions of 1 to 100 with the electrode E0 100, S 59.
IsevalData AdditionSeries(int32_t mode, double truth) {
  const float volumes[5] = {100, 1, 1, 1, 1};
  const float base[5] = {0.01f, 0, 0, 0, 0};
  const float standard[5] = {0, 0.1f, 0.1f, 0.1f, 0.1f};
  // Meant for kIsevalStdSub and the two sample modes; any mode other than kIsevalStdSub gets the
  // base series.
  IsevalData d = Generated(mode, 5, {100, 59, truth}, mode == kIsevalStdSub ? standard : base, volumes);
  // Generated returns a record without sign and added volumes. The tests using this one call
  // IsevalIterate directly, so the preparation has to be done here.
  IsevalPrepare(d);
  // E0 and slope start at their true values; the caller sets c_blank, the one quantity that starts
  // off the truth.
  d.e0 = 100;
  d.slope = 59;
  return d;
}

TEST(IsevalFitTest, IterationDampsStepsThatFlipSigns) {
  // From these starts the first steps would turn slope or c_blank negative;
  // moved 20 % towards zero instead, the iteration still reaches the truth.
  // (Single precision leaves steps of some 1e-5 near the solution, so the
  // tolerance here is 1e-4.)
  struct Case {
    int32_t mode;
    double start, truth;
  } cases[] = {{kIsevalSmplAdd, 1.0, 0.05}, {kIsevalSmplAdd, 2.0, 0.05}, {kIsevalStdSub, 0.2, 0.05},
               {kIsevalStdSub, 0.3, 0.05}};
  for (const Case& c : cases) {
    IsevalData d = AdditionSeries(c.mode, c.truth);
    // The starts lie 4 to 40 times above the true 0.05, so moves towards zero lead in the right
    // direction.
    d.cblank = c.start;
    ASSERT_EQ(1, IsevalIterate(d, 1e-4)) << "mode " << c.mode << " start " << c.start;
    EXPECT_NEAR(c.truth, d.cblank, 1e-4) << "mode " << c.mode;
    EXPECT_NEAR(59, d.slope, 0.01) << "mode " << c.mode;
  }
}

TEST(IsevalFitTest, IterationGivesUpAfterTwentyOneSteps) {
  // Every step here is damped; after 21 the iteration fails and the record
  // keeps the values it started from.
  IsevalData d = AdditionSeries(kIsevalSmplAdd, 0.05);
  // This start lies 500 times below the true 0.05, and the slope already is the true 59. Damping
  // moves values towards zero, hence away from the solution, and the steps run out.
  d.cblank = 1e-4;
  EXPECT_EQ(0, IsevalIterate(d, 1e-6));
  // Exact comparisons: a failed iteration may not leave a half-moved c_blank or slope in the
  // record.
  EXPECT_EQ(1e-4, d.cblank);
  EXPECT_EQ(59, d.slope);
}

TEST(IsevalFitTest, FewerThanTwoPointsOrUnknownModeFail) {
  IsevalData d{};
  d.mode = kIsevalCal;
  d.n = 1;
  d.concentration[0] = 0.1f;
  EXPECT_EQ(0, IsevalEvaluate(d, 1e-6));
  // Three points, so that the point count is no longer what is being tested.
  d.n = 3;
  d.mode = 5;
  EXPECT_EQ(0, IsevalEvaluate(d, 1e-6));
  // The mode is signed, so a check against the upper end alone would let -1 through.
  d.mode = -1;
  EXPECT_EQ(0, IsevalEvaluate(d, 1e-6));
}

TEST(IsevalFitTest, QualityLeavesOutNonPositiveConcentrations) {
  IsevalData d{};
  d.mode = kIsevalCal;
  d.n = 3;
  float c[] = {0.1f, 0, -0.1f};
  for (int i = 0; i < 3; ++i) {
    d.concentration[i] = c[i];
    d.potential[i] = 7;
  }
  // E0 and c_blank are 0 from the initialization, so the model gives log10(0.1) = -1 for the first
  // point. The residual is -1 - 7 = -8, the quality 64 and the gradient -8 / 0.1 = -80. The
  // logarithms of 0 and -0.1 are not finite and would spoil both sums.
  d.slope = 1;
  IsevalQuality(&d);
  // The residual is model minus measurement. Squaring hides its sign in the quality, but the
  // gradient would come out with the wrong sign if the two were swapped.
  double r = std::log10(0.1f) - 7;
  EXPECT_NEAR(r * r, d.quality, 1e-9);
  EXPECT_NEAR(r / 0.1f, d.gradient, 1e-5);
}

// --- the natives ---------------------------------------------------------------

class IsevalNativesTest : public ::testing::Test {
 protected:
  // The record is shared by the whole process, so each test gives it back, even after a failed
  // assertion. CallsWithoutRecordDoNothing depends on finding none.
  void TearDown() override { Java_orvn_common_evaluation_Iseval_release(nullptr, nullptr); }
};

TEST_F(IsevalNativesTest, TwentyFirstPointIsIgnored) {
  Java_orvn_common_evaluation_Iseval_initIe(nullptr, nullptr, kIsevalCal);
  for (int i = 0; i < 21; ++i)
    Java_orvn_common_evaluation_Iseval_setData(nullptr, nullptr, i, 0.001 * (i + 1), 0);
  // An assertion rather than an expectation, since the lines below dereference the record.
  ASSERT_NE(nullptr, IsevalCurrentRecord());
  EXPECT_EQ(20, IsevalCurrentRecord()->n);
  // The potentials sent are 0 to 20. Finding 19 in the last slot shows that the surplus point did
  // not overwrite the twentieth.
  EXPECT_EQ(19.0f, IsevalCurrentRecord()->potential[19]);
}

TEST_F(IsevalNativesTest, CallsWithoutRecordDoNothing) {
  Java_orvn_common_evaluation_Iseval_setData(nullptr, nullptr, 1, 2, 3);
  Java_orvn_common_evaluation_Iseval_setStartSlope(nullptr, nullptr, 59);
  EXPECT_EQ(0, Java_orvn_common_evaluation_Iseval_evaluate(nullptr, nullptr));
  EXPECT_EQ(0.0, Java_orvn_common_evaluation_Iseval_getSlope(nullptr, nullptr));
  EXPECT_EQ(0.0, Java_orvn_common_evaluation_Iseval_getE0(nullptr, nullptr));
  EXPECT_EQ(0.0, Java_orvn_common_evaluation_Iseval_getCblank(nullptr, nullptr));
  EXPECT_EQ(0.0, Java_orvn_common_evaluation_Iseval_getFqs(nullptr, nullptr));
}

TEST_F(IsevalNativesTest, SecondInitStartsAFreshRecord) {
  Java_orvn_common_evaluation_Iseval_initIe(nullptr, nullptr, kIsevalCal);
  // Gives the first record a point, so that the count of 0 below proves a fresh start.
  Java_orvn_common_evaluation_Iseval_setData(nullptr, nullptr, 1, 0.1, 0);
  Java_orvn_common_evaluation_Iseval_initIe(nullptr, nullptr, kIsevalStdAdd);
  ASSERT_NE(nullptr, IsevalCurrentRecord());
  EXPECT_EQ(0, IsevalCurrentRecord()->n);
  EXPECT_EQ(kIsevalStdAdd, IsevalCurrentRecord()->mode);
}

TEST_F(IsevalNativesTest, ModeOutsideRangeEvaluatesToZero) {
  // The start call takes the mode without any sign of refusal; it is the evaluation that reports
  // 0. Three points with distinct positive concentrations follow, so a lack of data is not the
  // cause.
  Java_orvn_common_evaluation_Iseval_initIe(nullptr, nullptr, 9);
  for (int i = 0; i < 3; ++i)
    Java_orvn_common_evaluation_Iseval_setData(nullptr, nullptr, 10.0 * i, 0.1 / (i + 1), 1);
  EXPECT_EQ(0, Java_orvn_common_evaluation_Iseval_evaluate(nullptr, nullptr));
}

TEST_F(IsevalNativesTest, EvaluationThroughNatives) {
  Java_orvn_common_evaluation_Iseval_initIe(nullptr, nullptr, kIsevalCal);
  // The potentials are 109, 168 and 227 mV: 50 plus 59 for each decade below 1.
  for (double c : {0.1, 0.01, 0.001})
    Java_orvn_common_evaluation_Iseval_setData(nullptr, nullptr, 50 - 59 * std::log10(c), c, 0);
  Java_orvn_common_evaluation_Iseval_setStartSlope(nullptr, nullptr, -59);
  EXPECT_EQ(1, Java_orvn_common_evaluation_Iseval_evaluate(nullptr, nullptr));
  EXPECT_NEAR(-59, Java_orvn_common_evaluation_Iseval_getSlope(nullptr, nullptr), 0.01);
  EXPECT_NEAR(50, Java_orvn_common_evaluation_Iseval_getE0(nullptr, nullptr), 0.05);
  EXPECT_LT(Java_orvn_common_evaluation_Iseval_getFqs(nullptr, nullptr), 0.01);
}

TEST(IsevalSelfTest, PrintsHeadersAndTwoLinesPerPointCount) {
  ::testing::internal::CaptureStdout();
  int sets = Java_orvn_common_evaluation_Iseval_iseTest(nullptr, nullptr);
  // Ends the capture before the checks, so that their failure messages reach the real output.
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(9, sets);
  // A set prints one header and two lines for each k from 2 up to its point count: 7 lines for 4
  // points, 9 for 5, 75 in all.
  const int points[] = {4, 4, 4, 5, 5, 5, 5, 5, 5};
  const char* names[] = {"stdsub", "stdsub", "cal", "cal", "cal", "stdadd", "stdsub", "smpladd", "smplsub"};
  std::istringstream lines(out);
  std::string line;
  for (int set = 0; set < 9; ++set) {
    // Stops at the first missing line; going on would compare the remains of an earlier one.
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ("Mode: " + std::string(names[set]) + " Points: " + std::to_string(points[set]), line);
    for (int k = 2; k <= points[set]; ++k)
      for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(std::getline(lines, line));
        // The first character is the marker checked below, so the text starts at 1. "[2] slope: "
        // is 11 characters long, which holds as long as k has one digit.
        EXPECT_EQ("[" + std::to_string(k) + "] slope: ", line.substr(1, 11)) << line;
        EXPECT_TRUE(line[0] == ' ' || line[0] == '*') << line;
      }
  }
  // Nothing may follow the last set, so extra lines fail the test as well as missing ones.
  EXPECT_FALSE(std::getline(lines, line));
}

}  // namespace
