// The spline object and the calls behind the natives: handles and their
// limits, knot building, the smoothing-spline fit against an independent
// natural cubic spline, evaluation and derivatives, the graph window with its
// visible runs, the nearest-point search, the tangents, allocation failures
// through the door, and the trace.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "curveline.h"
#include "port/curvport.h"
#include "qvio.h"
#include "splunio.h"
#include "tempdir.h"

namespace {

// Eval writes this value to its outputs when a live object has no fit or the parameter lies
// outside the curve. It is assigned, not computed, so the tests compare it exactly.
const double undef = -1.7976931348623157e308;

struct Pt {
  double x, y;
};

// A live handle with the points, destroyed at the end of the test.
class Handle {
 public:
  // The capacity is only a starting size. A refused point is reported by EXPECT_TRUE, but the
  // constructor carries on with the next one.
  explicit Handle(const std::vector<Pt>& points, int32_t capacity = 16) : h_(CurvInit(capacity)) {
    for (const Pt& p : points) EXPECT_TRUE(CurvAddPt(h_, p.x, p.y));
  }
  // The result is ignored because a test may already have destroyed the handle itself; the second
  // CurvDone then just returns false.
  ~Handle() { CurvDone(h_); }
  int32_t operator*() const { return h_; }

 private:
  int32_t h_;
};

// A spline object fitted from the points.
struct Fitted {
  explicit Fitted(const std::vector<Pt>& points, splSmtParam x = {false, 3, 0.002},
                  splSmtParam y = {false, 3, 1.0})
      : o(8) {
    for (const Pt& p : points) EXPECT_TRUE(o.AddPt(p.x, p.y));
    o.SetSmthParam(x, y);
    // Recalc runs in the constructor body, after the member initialisers below have set length and
    // count to zero, so its results are not overwritten.
    ok = o.Recalc(&length, &count);
  }
  splUniObj o;
  double length = 0;
  int32_t count = 0;
  bool ok = false;
};

// The points mirror each other through (2, 1.5): (1, 0.1) and (3, 2.9) add up to (4, 3). The
// symmetry test of the tangents depends on this, and several tests use the ranges of 4 in x and 3
// in y.
const std::vector<Pt> curvedMiddle = {{0, 0}, {1, 0.1}, {2, 1.5}, {3, 2.9}, {4, 3.0}};

// ---- Handles.

TEST(CurvHandles, InitRefusesCapacitiesOutsideItsLimits) {
  // Zero is the failure result of CurvInit and so can't be a live handle. The refused capacities
  // are zero, a negative one and curvMaxPoints itself; curvMaxPoints - 1 is accepted in
  // PointLimitOfOneObject.
  EXPECT_EQ(CurvInit(0), 0);
  EXPECT_EQ(CurvInit(-5), 0);
  EXPECT_EQ(CurvInit(curvMaxPoints), 0);
  int32_t a = CurvInit(1);
  int32_t b = CurvInit(1);
  EXPECT_NE(a, 0);
  EXPECT_NE(b, 0);
  EXPECT_NE(a, b);
  EXPECT_TRUE(CurvDone(a));
  EXPECT_TRUE(CurvDone(b));
}

TEST(CurvHandles, DeadHandleFailsAndLeavesTheOutputs) {
  int32_t h = CurvInit(4);
  ASSERT_TRUE(CurvAddPt(h, 0, 0));
  ASSERT_TRUE(CurvDone(h));
  EXPECT_FALSE(CurvDone(h));
  // The outputs start with recognisable values, since a dead handle must not write to them at all.
  // A live handle without a fit behaves differently: there CurvEval fails too, but stores undef in
  // both.
  double x = 7, y = 8;
  EXPECT_FALSE(CurvEval(h, 0.5, &x, &y));
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 8);
  EXPECT_FALSE(CurvAddPt(h, 1, 1));
  EXPECT_FALSE(CurvReset(h));
  EXPECT_FALSE(CurvSetSmthParam(h, {false, 3, 0}, {false, 3, 0}));
  double t = 3;
  splDerivRec d{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(CurvEvaluateAllDeriv(h, 0, 0, &t, &d));
  EXPECT_EQ(t, 3);
  EXPECT_EQ(d.x, 1);
  splTangentRec tan[3] = {{5, 5, 5, 5, 5, 5, 5, 5}, {}, {}};
  EXPECT_FALSE(CurvFindParallelTangents(h, 0, 0, tan));
  EXPECT_EQ(tan[0].indx, 5);
  EXPECT_FALSE(CurvEval(0, 0.5, &x, &y));
  EXPECT_EQ(x, 7);
}

TEST(CurvHandles, SpecialValue) {
  double v = 3;
  EXPECT_TRUE(CurvSpecialValue(1, &v));
  EXPECT_EQ(v, -1.7976931348623157e308);
  EXPECT_TRUE(CurvSpecialValue(0, &v));
  EXPECT_EQ(v, 0.0);
  // v is set back to 3 so that the zero left by the call before can't pass for the result of this
  // one.
  v = 3;
  EXPECT_TRUE(CurvSpecialValue(2, &v));
  EXPECT_EQ(v, 0.0);
}

TEST(CurvHandles, VersionText) {
  std::string text = CurvVersion();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("UNIT SplUni", 0), 0u) << text;
  EXPECT_LE(text.size(), 255u);
}

TEST(CurvHandles, PointLimitOfOneObject) {
  // The capacity sizes the first allocation only; the lists grow beyond it.
  Handle h({}, curvMaxPoints - 1);
  for (int32_t i = 0; i < curvMaxPoints; ++i) {
    // FAIL leaves the test at the first refused point, which avoids a message for each of the
    // remaining points.
    if (!CurvAddPt(*h, i, i % 7)) FAIL() << "point " << i;
  }
  EXPECT_FALSE(CurvAddPt(*h, 1, 1));
  // The object is unchanged: its fit sees exactly the points added.
  double length = -1;
  int32_t count = -1;
  ASSERT_TRUE(CurvRecalc(*h, &length, &count));
  double x, y;
  // Knot gives coordinates in the unit square. Had the refused point (1, 1) been stored, the last
  // knot could not sit at the right end of the x range.
  ASSERT_TRUE(CurvKnot(*h, count - 1, &x, &y));
  EXPECT_EQ(x, 1.0);  // the last point added, x = 1048525, normalised
}

// ---- Knots and fit.

TEST(SplFit, TwoPointsGiveTheStraightSegment) {
  // With two points the cubic and the polyline must agree, so both degrees run through the same
  // checks.
  for (int degree : {3, 1}) {
    Handle h({{0, 0}, {10, 20}});
    ASSERT_TRUE(CurvSetSmthParam(*h, {false, degree, 0.002}, {false, degree, 1.0}));
    double length = 0;
    int32_t count = 0;
    ASSERT_TRUE(CurvRecalc(*h, &length, &count));
    EXPECT_EQ(count, 2);
    // Each axis is scaled to 0..1 before the length is measured. The chord runs from (0, 0) to (1,
    // 1) and has length sqrt(2), whatever the world sizes 10 and 20 are; half of it evaluates to
    // the world point (5, 10).
    EXPECT_NEAR(length, std::sqrt(2.0), 1e-15);
    double x, y;
    ASSERT_TRUE(CurvEval(*h, std::sqrt(2.0) / 2, &x, &y));
    EXPECT_NEAR(x, 5, 1e-12);
    EXPECT_NEAR(y, 10, 1e-12);
    ASSERT_TRUE(CurvEval(*h, length * 0.9, &x, &y));
    EXPECT_NEAR(y, 2 * x, 1e-12);
    ASSERT_TRUE(CurvKnot(*h, 1, &x, &y));
    EXPECT_EQ(x, 1.0);
    EXPECT_EQ(y, 1.0);
    // Valid knot numbers run from 0 to count - 1, here 0 and 1.
    EXPECT_FALSE(CurvKnot(*h, 2, &x, &y));
    EXPECT_FALSE(CurvKnot(*h, -1, &x, &y));
  }
}

TEST(SplFit, RecalcFailsWithoutACurve) {
  // None, one, and three equal points: each leaves fewer than two distinct knots, so there is no
  // segment to fit. Recalc must then report failure without touching length and count.
  const std::vector<std::vector<Pt>> cases = {{}, {{3, 4}}, {{3, 4}, {3, 4}, {3, 4}}};
  for (const auto& points : cases) {
    Handle h(points);
    double length = 2.5;
    int32_t count = 9;
    EXPECT_FALSE(CurvRecalc(*h, &length, &count)) << points.size();
    EXPECT_EQ(length, 2.5);
    EXPECT_EQ(count, 9);
    double x = 1, y = 1;
    EXPECT_FALSE(CurvEval(*h, 0, &x, &y));
    EXPECT_EQ(x, undef);
    EXPECT_EQ(y, undef);
    EXPECT_FALSE(CurvReset(*h));
  }
}

TEST(SplFit, KnotBuildingSkipsClosePointsAndReversals) {
  struct {
    const char* name;
    std::vector<Pt> points;
    int32_t knots;
  } cases[] = {
      {"straight back", {{0, 0}, {1, 1}, {0, 0}}, 2},
      {"repeated points", {{0, 0}, {0, 0}, {1, 1}, {1, 1}, {2, 0}}, 3},
      {"closer than epsilon", {{0, 0}, {1, 1}, {1 + 1e-17, 1}, {2, 0}}, 3},
      {"back and forth", {{0, 0}, {2, 2}, {1, 1}, {2, 2}, {3, 1}}, 3},
  };
  for (const auto& c : cases) {
    Fitted f(c.points);
    EXPECT_TRUE(f.ok) << c.name;
    EXPECT_EQ(f.count, c.knots) << c.name;
  }
  // The parameter is the chord length of the knot polygon in the unit square.
  Fitted f({{0, 0}, {1, 1}, {2, 0}});
  ASSERT_TRUE(f.ok);
  // Scaled by the ranges 2 and 1, the points are (0, 0), (0.5, 1) and (1, 0). That makes two equal
  // chords of about 1.118 and a length of about 2.236.
  EXPECT_NEAR(f.length, 2 * std::hypot(0.5, 1.0), 1e-15);
}

TEST(SplFit, ConstantXKeepsItsOffset) {
  Fitted f({{5, 0}, {5, 1}, {5, 3}, {5, 4}});
  ASSERT_TRUE(f.ok);
  // A range without extent gets width 1, which keeps the scaling free of a division by zero. The
  // normalised x is then (5 - 5) / 1 = 0, and going back to world values gives 0 * 1 + 5 = 5.
  EXPECT_EQ(f.o.RangeX().wid, 1.0);
  for (int32_t i = 0; i < f.count; ++i) {
    double X, Y;
    ASSERT_TRUE(f.o.Knot(i, &X, &Y));
    EXPECT_EQ(X, 0);
  }
  double x, y;
  ASSERT_TRUE(f.o.Eval(f.length / 2, &x, &y));
  EXPECT_NEAR(x, 5, 1e-12);
}

TEST(SplFit, DegreeTwoLeavesTheCoordinateAtItsMinimum) {
  // Only x has degree 2. Its normalised value stays 0, which maps back to the minimum of the
  // range, while y is still fitted with degree 3.
  Fitted f(curvedMiddle, {false, 2, 0.002}, {false, 3, 1.0});
  ASSERT_TRUE(f.ok);
  for (double t : {0.0, f.length / 3, f.length * 0.99}) {
    double x, y;
    ASSERT_TRUE(f.o.Eval(t, &x, &y));
    EXPECT_EQ(x, 0.0);  // xmin of the points
  }
}

TEST(SplFit, PolylineRunsThroughTheKnots) {
  Fitted f(curvedMiddle, {false, 1, 0}, {false, 1, 0});
  ASSERT_TRUE(f.ok);
  const splState& s = f.o.State();
  for (int32_t i = 0; i + 1 < f.count; ++i) {
    // On a polyline both coordinates are linear in the parameter within an interval, so its middle
    // gives the midpoint of the two knots: for i = 1 that is (1.5, 0.8). Comparing with
    // curvedMiddle by index works because all five points become knots.
    double tm = (s.t.At(i) + s.t.At(i + 1)) / 2;
    double x, y;
    ASSERT_TRUE(f.o.Eval(tm, &x, &y));
    EXPECT_NEAR(x, (curvedMiddle[i].x + curvedMiddle[i + 1].x) / 2, 1e-12);
    EXPECT_NEAR(y, (curvedMiddle[i].y + curvedMiddle[i + 1].y) / 2, 1e-12);
  }
}

// An independent natural cubic spline through (t[i], v[i]): its second
// derivatives from its own tridiagonal system.
class NaturalSpline {
 public:
  // The first and last rows keep diagonal 1 and right side 0, which forces the second derivative
  // to zero at both ends. The knots must be strictly increasing and at least two, or the divisions
  // and the index n - 1 fail.
  NaturalSpline(std::vector<double> t, std::vector<double> v) : t_(t), v_(v), M_(t.size(), 0.0) {
    size_t n = t.size();
    std::vector<double> diag(n, 1.0), upper(n, 0.0), lower(n, 0.0), rhs(n, 0.0);
    for (size_t i = 1; i + 1 < n; ++i) {
      double h0 = t[i] - t[i - 1], h1 = t[i + 1] - t[i];
      lower[i] = h0;
      diag[i] = 2 * (h0 + h1);
      upper[i] = h1;
      // The right side is six times the change of slope at the knot. With unit steps and values 0,
      // 1, 0 it is 6 * (-1 - 1) = -12; the diagonal is 4, so the second derivative in the middle
      // becomes -3.
      rhs[i] = 6 * ((v[i + 1] - v[i]) / h1 - (v[i] - v[i - 1]) / h0);
    }
    // Forward elimination removes the lower diagonal. Each row needs the already reduced row
    // before it, so the order must be ascending; the back substitution below then runs from the
    // last row to the first.
    for (size_t i = 1; i < n; ++i) {
      double w = lower[i] / diag[i - 1];
      diag[i] -= w * upper[i - 1];
      rhs[i] -= w * rhs[i - 1];
    }
    M_[n - 1] = rhs[n - 1] / diag[n - 1];
    // The index is unsigned, so the test and the decrement are combined: the body sees n - 2 down
    // to 0 and the loop ends before a wrapped value is used.
    for (size_t i = n - 1; i-- > 0;) M_[i] = (rhs[i] - upper[i] * M_[i + 1]) / diag[i];
  }
  double operator()(double x) const {
    size_t i = 0;
    while (i + 2 < t_.size() && x >= t_[i + 1]) ++i;
    // a is the distance to the right knot and b the distance from the left one. The search above
    // stops at the last interval, so a value at or beyond the last knot is still computed with
    // that interval's cubic.
    double h = t_[i + 1] - t_[i], a = t_[i + 1] - x, b = x - t_[i];
    return M_[i] * a * a * a / (6 * h) + M_[i + 1] * b * b * b / (6 * h) + (v_[i] / h - M_[i] * h / 6) * a +
           (v_[i + 1] / h - M_[i + 1] * h / 6) * b;
  }

 private:
  std::vector<double> t_, v_, M_;
};

TEST(SplFit, NoSmoothingInterpolatesAsTheNaturalSpline) {
  std::vector<Pt> points;
  // The x steps are 1.3, 1.3 and 0.4 in turn. The uneven spacing tests the interval widths in the
  // fit, and the steady increase in x keeps all ten points as knots.
  for (int i = 0; i < 10; ++i) points.push_back({i * 1.0 + 0.3 * (i % 3), std::sin(i * 0.7) * 5 + i});
  Fitted f(points, {false, 3, 0.002}, {false, 3, 0.0});
  ASSERT_TRUE(f.ok);
  ASSERT_EQ(f.count, 10);
  const splState& s = f.o.State();
  std::vector<double> t, Y;
  for (int32_t i = 0; i < f.count; ++i) {
    t.push_back(s.t.At(i));
    Y.push_back(s.Y.At(i));
  }
  const double ymin = f.o.RangeY().min, wy = f.o.RangeY().wid;
  // With smoothing factor 0 the spline value stored at each knot must equal the knot's own Y. Only
  // y is compared with the reference, so the small smoothing of x does not matter.
  for (int32_t i = 0; i < f.count; ++i) EXPECT_NEAR(s.sy.a.At(i), Y[i], 1e-12) << i;
  NaturalSpline reference(t, Y);
  for (int k = 0; k < 200; ++k) {
    double tk = f.length * k / 200.0;
    double x, y;
    ASSERT_TRUE(f.o.Eval(tk, &x, &y));
    // Eval returns world values while the reference works in the unit square, so the range is
    // taken out again. k stays below 200, which keeps tk below the excluded end of the parameter
    // range.
    EXPECT_NEAR((y - ymin) / wy, reference(tk), 1e-9) << tk;
  }
  ASSERT_TRUE(f.o.ActivateInterval(0));
  EXPECT_NEAR(f.o.NormDeriv(0).y2, 0, 1e-9);
  ASSERT_TRUE(f.o.ActivateInterval(f.count - 2));
  // NormDeriv takes the offset from the start of the active interval, not the global parameter. s
  // refers to the live state, so act.h is the width of the interval activated just above and the
  // check falls on the last knot.
  EXPECT_NEAR(f.o.NormDeriv(s.act.h).y2, 0, 1e-9);
}

TEST(SplFit, SmoothingKeepsTheMeanSquareDeviationWithinItsBound) {
  std::vector<Pt> points;
  // The zigzag of 0.3 around a rising line is about 0.09 of the y range of 3.3. That is far more
  // than the permitted deviation of 0.01, so the fit has to use its allowance.
  for (int i = 0; i < 30; ++i) points.push_back({i * 1.0, (i % 2 == 0 ? 0.3 : -0.3) + i * 0.1});
  const double smtFct = 1.0;
  Fitted f(points, {false, 3, 0.002}, {false, 3, smtFct});
  ASSERT_TRUE(f.ok);
  const splState& s = f.o.State();
  double sum = 0;
  for (int32_t i = 0; i < f.count; ++i) {
    double dev = s.sy.a.At(i) - s.Y.At(i);
    sum += dev * dev;
  }
  double meanSquare = sum / f.count;
  // The deviations are measured in the unit square. With factor 1 the mean square may reach
  // 0.0001, a root mean square of one percent of the y range; the small extra factor allows for
  // the end of the iteration.
  EXPECT_LE(meanSquare, 0.01 * 0.01 * smtFct * (1 + 1e-6));
  EXPECT_GT(meanSquare, 0.01 * 0.01 * smtFct * 0.5);  // it did smooth
}

// A smoothing factor that gives no finite bound (not a number, infinite, or
// so large that the bound over all knots overflows) fails the fit, where the
// iteration on the smoothing parameter never ended; a factor of a coordinate
// that is not smoothed is not read.
TEST(SplFit, SmoothingFactorWithoutAFiniteBoundFailsTheFit) {
  const double huge = 1e308;  // times the knot count: infinite
  struct {
    const char* name;
    splSmtParam x, y;
    bool ok;
  } cases[] = {
      {"y not a number", {false, 3, 0.002}, {false, 3, std::nan("")}, false},
      {"y infinite", {false, 3, 0.002}, {false, 3, HUGE_VAL}, false},
      {"y bound overflows", {false, 3, 0.002}, {false, 3, huge}, false},
      {"x not a number", {false, 3, std::nan("")}, {false, 3, 1.0}, false},
      {"x infinite", {false, 3, HUGE_VAL}, {false, 3, 1.0}, false},
      {"polyline x", {false, 1, std::nan("")}, {false, 3, 1.0}, true},
      {"no fit of y", {false, 2, 0.002}, {false, 0, HUGE_VAL}, true},
      {"large but finite bound", {false, 3, 0.002}, {false, 3, 1e300}, true},
  };
  for (const auto& c : cases) {
    Fitted f(curvedMiddle, c.x, c.y);
    EXPECT_EQ(f.ok, c.ok) << c.name;
    double x = 1, y = 1;
    EXPECT_EQ(f.o.Eval(0.1, &x, &y), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(y, undef) << c.name;
    }
  }
}

// ---- Evaluation.

TEST(SplEval, TheParameterRangeIsHalfOpen) {
  Fitted f(curvedMiddle);
  ASSERT_TRUE(f.ok);
  double x, y;
  EXPECT_FALSE(f.o.Eval(f.length, &x, &y));
  EXPECT_EQ(x, undef);
  EXPECT_EQ(y, undef);
  // The end itself is refused, but the largest double below it is accepted. Code that samples a
  // whole curve has to clamp its last parameter this way. On the other side even a tiny negative
  // value is refused and not rounded to 0.
  EXPECT_TRUE(f.o.Eval(std::nextafter(f.length, 0.0), &x, &y));
  EXPECT_NEAR(x, 4, 1e-3);  // x is smoothed a little by default
  EXPECT_FALSE(f.o.Eval(-1e-300, &x, &y));
  EXPECT_TRUE(f.o.Eval(0, &x, &y));
  EXPECT_NEAR(x, 0, 1e-3);
  EXPECT_EQ(f.o.State().paramRange.min, 0);
  EXPECT_EQ(f.o.State().paramRange.max, f.length);
}

TEST(SplEval, DerivativesOfAStraightSegment) {
  Fitted f({{1, 2}, {3, 8}});
  ASSERT_TRUE(f.ok);
  ASSERT_TRUE(f.o.ActivateInterval(0));
  // The ranges are 2 in x and 6 in y, so the diagonal of the unit square with slope 1 becomes a
  // world slope of 1 * 6 / 2 = 3. The interval must be active before derivatives are asked for.
  splDerivRec w = f.o.WorldDeriv(0.3);
  EXPECT_NEAR(w.f1, 3, 1e-12);
  EXPECT_EQ(w.f2, 0);
  EXPECT_EQ(w.x2, 0);
  EXPECT_EQ(w.y2, 0);
  EXPECT_NEAR(w.y1 / w.x1, 3, 1e-12);
  splDerivRec n = f.o.NormDeriv(0.3);
  EXPECT_NEAR(n.f1, 1, 1e-12);
  // World x is the normalised x times the range width 2 plus the minimum 1.
  EXPECT_NEAR(w.x, n.x * 2 + 1, 1e-12);
}

TEST(SplEval, VerticalIntervalHasAnUndefinedSlope) {
  Fitted f({{0, 0}, {0, 1}, {1, 1}}, {false, 1, 0}, {false, 1, 0});
  ASSERT_TRUE(f.ok);
  const fltMin1ArrObj& slope = f.o.State().slope;
  // There is one entry per knot, not per interval. Entry 0 belongs to the vertical interval, where
  // the quotient has no value, and entry 1 to the horizontal one.
  ASSERT_EQ(slope.Count(), 3);
  EXPECT_EQ(slope.At(0), undef);
  EXPECT_EQ(slope.At(1), 0.0);
  EXPECT_EQ(slope.At(2), 0.0);
}

TEST(SplEval, ResetNeedsAFit) {
  Handle h({{0, 0}, {1, 2}, {2, 1}});
  EXPECT_FALSE(CurvReset(*h));
  double length;
  int32_t count;
  ASSERT_TRUE(CurvRecalc(*h, &length, &count));
  EXPECT_TRUE(CurvReset(*h));
}

// ---- Graph window and nearest point.

TEST(SplGraph, PixelFactorsAndTheWindow) {
  Fitted f(curvedMiddle);
  ASSERT_TRUE(f.ok);
  const splState& s = f.o.State();
  // A fit without a graph window leaves a default one: 1000 pixels for the unit width, and limits
  // reaching one unit beyond the unit square on both sides.
  EXPECT_EQ(s.fx, 1000.0);
  EXPECT_EQ(s.winX.min, -1);
  EXPECT_EQ(s.winX.max, 2);
  // Zero and negative pixel counts are refused before anything is stored, as the unchanged values
  // below show.
  EXPECT_FALSE(f.o.SetGraphParam({0, 4, 0}, {0, 3, 300}));
  EXPECT_FALSE(f.o.SetGraphParam({0, 4, 400}, {0, 3, -1}));
  EXPECT_EQ(s.pixX, 1000);
  EXPECT_EQ(s.winX.max, 2);
  EXPECT_EQ(s.runStartT.Count(), 0);
  // The whole curve inside: one run from interval 0 to interval K - 2.
  ASSERT_TRUE(f.o.SetGraphParam({-1, 5, 500}, {-1, 4, 250}));
  EXPECT_EQ(s.pixX, 500);
  // The window is converted to the unit square first. World x from -1 to 5 is 6 / 4 = 1.5 units
  // wide, and world y from -1 to 4 is 5 / 3 units high; the factors are pixels per such unit.
  EXPECT_DOUBLE_EQ(s.fx, 500 / 1.5);
  EXPECT_DOUBLE_EQ(s.fy, 250 / (5.0 / 3));
  ASSERT_EQ(s.runStartIdx.Count(), 1);
  ASSERT_EQ(s.runEndIdx.Count(), 1);
  EXPECT_EQ(s.runStartIdx.At(0), 0);
  EXPECT_EQ(s.runStartT.At(0), 0);
  EXPECT_EQ(s.runEndIdx.At(0), f.count - 2);
  EXPECT_NEAR(s.runEndT.At(0), f.length, 1e-15);
  // A window without width keeps the runs.
  EXPECT_FALSE(f.o.SetGraphParam({2, 2, 500}, {-1, 4, 250}));
  EXPECT_EQ(s.runEndIdx.Count(), 1);
  EXPECT_EQ(s.runEndIdx.At(0), f.count - 2);
  // The left half: the run ends inside the interval that crosses x = 2.
  ASSERT_TRUE(f.o.SetGraphParam({-1, 2, 500}, {-1, 4, 250}));
  ASSERT_EQ(s.runStartIdx.Count(), 1);
  ASSERT_EQ(s.runEndIdx.Count(), 1);
  EXPECT_EQ(s.runStartIdx.At(0), 0);
  EXPECT_EQ(s.runEndIdx.At(0), 1);
  double x, y;
  // The index alone does not show where the curve is cut, so the stored parameter is evaluated and
  // must land on the window edge.
  ASSERT_TRUE(f.o.Eval(s.runEndT.At(0), &x, &y));
  EXPECT_NEAR(x, 2, 1e-9);
}

TEST(SplGraph, ACurveThatLeavesAndReentersTheWindow) {
  // An arc whose top (y = 4 at the middle knot) rises above the window.
  Fitted f({{0, 0}, {1, 3}, {2, 4}, {3, 3}, {4, 0}}, {false, 1, 0}, {false, 1, 0});
  ASSERT_TRUE(f.ok);
  ASSERT_TRUE(f.o.SetGraphParam({-1, 5, 500}, {-1, 3.5, 500}));
  const splState& s = f.o.State();
  // The re-entry at x = 2.5 adds no start, so the start and end lists can differ in length and
  // must not be paired by index.
  ASSERT_EQ(s.runStartIdx.Count(), 1);
  EXPECT_EQ(s.runStartIdx.At(0), 0);
  EXPECT_EQ(s.runStartT.At(0), 0);
  // The curve leaves in interval 1, comes back in interval 2: a run end
  // there, and the last one at the curve's end.
  ASSERT_EQ(s.runEndIdx.Count(), 2);
  EXPECT_EQ(s.runEndIdx.At(0), 1);
  EXPECT_EQ(s.runEndIdx.At(1), 3);
  EXPECT_NEAR(s.runEndT.At(1), f.length, 1e-15);
  double x, y;
  ASSERT_TRUE(f.o.Eval(s.runEndT.At(0), &x, &y));
  // Between (1, 3) and (2, 4) the polyline reaches the window top of 3.5 exactly halfway, at x =
  // 1.5.
  EXPECT_NEAR(y, 3.5, 1e-9);
  EXPECT_NEAR(x, 1.5, 1e-9);
  // A window below the whole curve: no runs.
  ASSERT_TRUE(f.o.SetGraphParam({-1, 5, 500}, {-3, -1, 500}));
  EXPECT_EQ(s.runStartIdx.Count(), 0);
  EXPECT_EQ(s.runEndIdx.Count(), 0);
}

// A straight segment of two points crossing the window: one run, from where
// it enters to where it leaves, as for a longer straight curve (the
// segment's end point is its second knot): through the left edge and the
// top, and through two corners of the window.
TEST(SplGraph, AStraightSegmentThroughTheWindowIsVisible) {
  const struct {
    const char* what;
    splGraphParam y;
    Pt enter, leave;
  } kWindows[] = {
      {"edges", {2, 12, 600}, {2, 4}, {6, 12}},
      {"corners", {4, 16, 600}, {2, 4}, {8, 16}},
  };
  for (const auto& w : kWindows) {
    SCOPED_TRACE(w.what);
    Fitted f({{0, 0}, {10, 20}}, {false, 1, 0}, {false, 1, 0});
    ASSERT_TRUE(f.ok);
    ASSERT_TRUE(f.o.SetGraphParam({2, 8, 600}, w.y));
    const splState& s = f.o.State();
    ASSERT_EQ(s.runStartIdx.Count(), 1);
    ASSERT_EQ(s.runEndIdx.Count(), 1);
    double x, y;
    ASSERT_TRUE(f.o.Eval(s.runStartT.At(0), &x, &y));
    EXPECT_NEAR(x, w.enter.x, 1e-9);
    EXPECT_NEAR(y, w.enter.y, 1e-9);
    ASSERT_TRUE(f.o.Eval(s.runEndT.At(0), &x, &y));
    EXPECT_NEAR(x, w.leave.x, 1e-9);
    EXPECT_NEAR(y, w.leave.y, 1e-9);
  }
}

TEST(SplGraph, GraphBeforeAFitOnlySetsThePixels) {
  splUniObj o(4);
  ASSERT_TRUE(o.SetGraphParam({0, 10, 640}, {0, 10, 480}));
  // Without a fit there are no ranges to scale by, so the factor is simply the pixel count for one
  // unit and the given world limits do not reach winX.
  EXPECT_EQ(o.State().fx, 640);
  EXPECT_EQ(o.State().fy, 480);
  EXPECT_EQ(o.State().winX.max, 1);
  EXPECT_EQ(o.State().runStartT.Count(), 0);
}

TEST(SplGraph, NearestPoint) {
  Fitted f(curvedMiddle, {false, 3, 0}, {false, 3, 0});
  ASSERT_TRUE(f.ok);
  // After the fit the memory is the middle interval.
  EXPECT_EQ(f.o.State().memIdx, (f.count - 1) / 2);
  ASSERT_TRUE(f.o.SetGraphParam({-1, 5, 600}, {-1, 4, 400}));
  struct {
    double x, y;
    double tNear;
  } cases[] = {
      {0, 0, 0}, {1.05, 0.05, -1}, {2, 1.5, -1}, {3.0, 3.2, -1}, {40, 3, 0},
  };
  const splState& s = f.o.State();
  for (const auto& c : cases) {
    double t = 9;
    splDerivRec d{};
    ASSERT_TRUE(f.o.NearestPoint(c.x, c.y, &t, &d)) << c.x;
    EXPECT_GE(t, 0);
    EXPECT_LE(t, f.length);
    EXPECT_EQ(s.memT, t);
    // No curve sample is much nearer in pixels than the answer.
    double best = 1e300;
    for (int k = 0; k <= 2000; ++k) {
      // The last sample would be the curve's end, which Eval refuses, so it is moved to the double
      // just below.
      double tk = std::fmin(f.length * k / 2000.0, std::nextafter(f.length, 0.0));
      double x, y;
      ASSERT_TRUE(f.o.Eval(tk, &x, &y));
      // Nearness is measured on the screen, not in world units. The window shows 6 units on 600
      // pixels and 5 units on 400, so one unit counts 100 pixels across but only 80 upwards.
      best = std::fmin(best, std::hypot((x - c.x) * 600 / 6, (y - c.y) * 400 / 5));
    }
    double found = std::hypot((d.x - c.x) * 600 / 6, (d.y - c.y) * 400 / 5);
    // The search need not find the exact minimum; an answer up to two pixels farther away than the
    // best sample is accepted.
    EXPECT_LE(found, best + 2.0) << c.x << " " << c.y;
  }
  // A point far beyond the last knot: the curve's end.
  double t;
  splDerivRec d{};
  ASSERT_TRUE(f.o.NearestPoint(40, 3, &t, &d));
  // Unlike Eval, the search may return the very end of the curve, because it evaluates the last
  // interval at its right edge. The interval found is also remembered in the state.
  EXPECT_EQ(s.memIdx, f.count - 2);
  EXPECT_NEAR(t, f.length, 1e-12);
  EXPECT_NEAR(d.x, 4, 1e-9);
}

TEST(SplGraph, NearestPointNeedsAFit) {
  Handle h({{0, 0}, {1, 1}, {2, 0}});
  double t = 5;
  splDerivRec d{1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_FALSE(CurvEvaluateAllDeriv(*h, 1, 1, &t, &d));
  // A live object without a fit sets the parameter to -1 and leaves the record alone, while a dead
  // handle leaves both as they were.
  EXPECT_EQ(t, -1.0);
  EXPECT_EQ(d.x, 1);
}

// ---- Tangents.

TEST(SplTangent, ParallelTangentsOnACurvedMiddle) {
  Handle h(curvedMiddle);
  ASSERT_TRUE(CurvSetSmthParam(*h, {false, 3, 0}, {false, 3, 0}));
  double length;
  int32_t count;
  ASSERT_TRUE(CurvRecalc(*h, &length, &count));
  splTangentRec tan[3];
  // No runs yet: three zero records.
  std::memset(tan, 0x55, sizeof tan);
  EXPECT_FALSE(CurvFindParallelTangents(*h, length * 0.2, 0, tan));
  for (const auto& r : tan) {
    EXPECT_EQ(r.indx, 0);
    EXPECT_EQ(r.pGlo, 0);
    EXPECT_EQ(r.coef1, 0);
  }
  // The tangent search works on the visible runs, and those are built only when a graph window is
  // set after the fit.
  ASSERT_TRUE(CurvSetGraphParam(*h, {-1, 5, 600}, {-1, 4, 400}));
  const double t = length * 0.2;
  ASSERT_TRUE(CurvFindParallelTangents(*h, t, 0, tan));
  const splTangentRec& lft = tan[0];
  const splTangentRec& mid = tan[1];
  const splTangentRec& rgt = tan[2];
  // Record 0 describes the given point itself. Its parameter and slope are passed on unchanged, so
  // exact comparison is right here.
  EXPECT_EQ(lft.pGlo, t);
  EXPECT_EQ(rgt.coef1, lft.coef1);
  EXPECT_GT(rgt.pGlo, mid.pGlo);
  EXPECT_GT(mid.pGlo, lft.pGlo);
  for (const auto& r : tan) {
    EXPECT_EQ(r.iDum, -1);
    // Each record carries its line as y = coef0 + coef1 * x, so coef0 is the height at world x =
    // 0.
    EXPECT_NEAR(r.coef0, r.yWld - r.coef1 * r.xWld, 1e-12);
  }
  // rgt is a tangent: the curve's slope there is the slope of lft.
  double x, y;
  ASSERT_TRUE(CurvEval(*h, rgt.pGlo, &x, &y));
  EXPECT_NEAR(x, rgt.xWld, 1e-12);
  double x2, y2;
  ASSERT_TRUE(CurvEval(*h, rgt.pGlo + 1e-7, &x2, &y2));
  // The slope is estimated by a forward difference over 1e-7. Its own error is much larger than
  // that of the search, hence the wide tolerance.
  EXPECT_NEAR((y2 - y) / (x2 - x), lft.coef1, 1e-4);
  // mid lies on the middle line.
  EXPECT_NEAR(mid.yWld, lft.coef1 * mid.xWld + (lft.coef0 + rgt.coef0) / 2, 1e-9);
  // The int argument has no effect.
  splTangentRec again[3];
  ASSERT_TRUE(CurvFindParallelTangents(*h, t, 77, again));
  EXPECT_EQ(std::memcmp(again, tan, sizeof tan), 0);
  // Outside the visible range: all zero.
  EXPECT_FALSE(CurvFindParallelTangents(*h, length * 2, 0, again));
  EXPECT_EQ(again[0].pGlo, 0);
  EXPECT_EQ(again[0].iDum, 0);
}

// The five points lie symmetric about (2, 1.5): the parallel tangent of the
// point at t is the point at length - t, and the middle line crosses the
// curve at its centre, from either bend.
TEST(SplTangent, ParallelTangentsAreSymmetricOnASymmetricCurve) {
  Fitted f(curvedMiddle, {false, 3, 0}, {false, 3, 0});
  ASSERT_TRUE(f.ok);
  ASSERT_TRUE(f.o.SetGraphParam({-1, 5, 600}, {-1, 4, 400}));
  // The fractions lie on both sides of the centre. For 0.8 the partner is at 0.2 of the length, so
  // record 2 can come before record 0 along the curve.
  for (double fraction : {0.05, 0.2, 0.45, 0.55, 0.8, 0.95}) {
    const double t = f.length * fraction;
    splTangentRec tan[3];
    ASSERT_TRUE(f.o.FindParallelTangents(t, tan)) << fraction;
    EXPECT_EQ(tan[0].pGlo, t);
    EXPECT_NEAR(tan[2].pGlo, f.length - t, 1e-9) << fraction;
    EXPECT_NEAR(tan[1].pGlo, f.length / 2, 1e-9) << fraction;
    EXPECT_NEAR(tan[1].xWld, 2, 1e-9) << fraction;
    EXPECT_NEAR(tan[1].yWld, 1.5, 1e-9) << fraction;
    EXPECT_EQ(tan[2].coef1, tan[0].coef1);
    // Turning the curve about its centre keeps the slope but reverses the curvature, so the second
    // derivatives differ in sign. The absolute part of the tolerance matters where both are close
    // to zero.
    EXPECT_NEAR(tan[2].d2x, -tan[0].d2x, 1e-6 * std::fabs(tan[0].d2x) + 1e-9) << fraction;
  }
}

TEST(SplTangent, StraightSegmentHasNoDirection) {
  Fitted f({{0, 0}, {1, 1}, {2, 2}, {3, 3}});
  ASSERT_TRUE(f.ok);
  ASSERT_TRUE(f.o.SetGraphParam({-1, 4, 500}, {-1, 4, 500}));
  splTangentRec tan[3];
  // Without curvature there is no bend to tell on which side a parallel tangent lies. The call
  // fails after filling record 0, and the other two stay zero.
  EXPECT_FALSE(f.o.FindParallelTangents(f.length / 2, tan));
  EXPECT_EQ(tan[0].iDum, -1);
  EXPECT_NEAR(tan[0].coef1, 1, 1e-9);
  EXPECT_EQ(tan[2].iDum, 0);
  EXPECT_EQ(tan[1].iDum, 0);
}

TEST(SplTangent, TangentInTheActiveInterval) {
  // A parabola-like arc with its top at the middle knot.
  Handle h({{0, 0}, {1, 3}, {2, 4}, {3, 3}, {4, 0}});
  ASSERT_TRUE(CurvSetSmthParam(*h, {false, 1, 0}, {false, 1, 0}));
  double length;
  int32_t count;
  ASSERT_TRUE(CurvRecalc(*h, &length, &count));
  ASSERT_EQ(count, 5);
  double x1 = 11, y1 = 12, x2 = 13, y2 = 14;
  // After the fit the middle interval is active; interval 0 is not.
  EXPECT_FALSE(CurvFindTangentInActIntervalQ(*h, 0.01, &x1, &y1, &x2, &y2));
  EXPECT_EQ(x1, 11);
  EXPECT_EQ(y2, 14);
  double x, y;
  // Eval activates the interval of its parameter as a side effect, and that is what lets the same
  // tangent call succeed next.
  ASSERT_TRUE(CurvEval(*h, 0.01, &x, &y));
  ASSERT_TRUE(CurvFindTangentInActIntervalQ(*h, 0.01, &x1, &y1, &x2, &y2));
  // The line y = 3x is cut at the data ranges, 0 to 4 on both axes. It meets the top at x = 4/3,
  // long before the right edge.
  EXPECT_NEAR((y2 - y1) / (x2 - x1), 3, 1e-9);  // the segment's slope
  EXPECT_NEAR(y1, 0, 1e-9);                     // steep: from the bottom edge
  EXPECT_NEAR(y2, 4, 1e-9);                     // to the top edge
}

TEST(SplTangent, HorizontalAndVerticalTangents) {
  // Horizontal: a polyline along y = 2 between other points.
  Fitted flat({{0, 0}, {1, 2}, {3, 2}, {4, 5}}, {false, 1, 0}, {false, 1, 0});
  ASSERT_TRUE(flat.ok);
  const splState& s = flat.o.State();
  double tm = (s.t.At(1) + s.t.At(2)) / 2;
  double x, y, x1, y1, x2, y2;
  // The evaluation is needed for its side effect: it makes the horizontal interval 1 active before
  // the tangent is asked for.
  ASSERT_TRUE(flat.o.Eval(tm, &x, &y));
  ASSERT_TRUE(flat.o.TangentInActInterval(tm, &x1, &y1, &x2, &y2));
  // A flat tangent spans the x range from edge to edge and keeps its y.
  EXPECT_EQ(x1, flat.o.RangeX().min);
  EXPECT_EQ(x2, flat.o.RangeX().min + flat.o.RangeX().wid);
  EXPECT_NEAR(y1, 2, 1e-12);
  EXPECT_NEAR(y2, 2, 1e-12);
  // Vertical: a polyline along x = 1.
  Fitted steep({{0, 0}, {1, 1}, {1, 3}, {4, 4}}, {false, 1, 0}, {false, 1, 0});
  ASSERT_TRUE(steep.ok);
  const splState& v = steep.o.State();
  tm = (v.t.At(1) + v.t.At(2)) / 2;
  ASSERT_TRUE(steep.o.Eval(tm, &x, &y));
  ASSERT_TRUE(steep.o.TangentInActInterval(tm, &x1, &y1, &x2, &y2));
  EXPECT_NEAR(x1, 1, 1e-12);
  EXPECT_NEAR(x2, 1, 1e-12);
  // In a vertical interval there is no slope to extend the line with, so it runs over the full y
  // range at constant x.
  EXPECT_EQ(y1, steep.o.RangeY().min);
  EXPECT_EQ(y2, steep.o.RangeY().min + steep.o.RangeY().wid);
}

// ---- Allocation failures through the door.

class CurvFaults : public ::testing::Test {
 protected:
  // The armed failure is global to the process. An ASSERT can leave a test early, and without this
  // reset the failure would strike an allocation of the next test.
  void TearDown() override { curvport::FailNextMemGets(0); }
};

TEST_F(CurvFaults, FailedAllocationFailsTheCallAndKeepsTheObject) {
  Handle h({{0, 0}, {1, 2}, {2, 1}, {3, 3}}, 4);
  double length;
  int32_t count;
  ASSERT_TRUE(CurvRecalc(*h, &length, &count));
  // The point lists are full: the next point needs memory in both.
  for (int skip : {0, 1}) {
    // Skip 0 fails the first of the two list allocations, skip 1 lets that one succeed and fails
    // the second. In both cases the x and y lists must end up equally long.
    curvport::FailNextMemGets(1, skip);
    EXPECT_FALSE(CurvAddPt(*h, 4, 4));
  }
  curvport::FailNextMemGets(0);
  double l2 = -1;
  int32_t c2 = -1;
  ASSERT_TRUE(CurvRecalc(*h, &l2, &c2));
  // Count and length must match the first fit exactly; a half-added point would show up here.
  EXPECT_EQ(c2, count);
  EXPECT_EQ(l2, length);
  // The object goes on: a point, a fit, a graph, and Done.
  ASSERT_TRUE(CurvAddPt(*h, 4, 4));
  ASSERT_TRUE(CurvRecalc(*h, &l2, &c2));
  EXPECT_EQ(c2, count + 1);
  curvport::FailNextMemGets(1);
  EXPECT_FALSE(CurvSetGraphParam(*h, {-1, 6, 300}, {-1, 5, 300}));
  curvport::FailNextMemGets(0);
  EXPECT_TRUE(CurvSetGraphParam(*h, {-1, 6, 300}, {-1, 5, 300}));
  // The handle is destroyed here on purpose; the destructor of h later calls CurvDone again and
  // gets false.
  EXPECT_TRUE(CurvDone(*h));
  curvport::FailNextMemGets(1);
  EXPECT_EQ(CurvInit(10), 0);
  // With three allocations let through the fourth one fails, so CurvInit is also tested when it
  // has to give back what it already obtained.
  curvport::FailNextMemGets(1, 3);
  EXPECT_EQ(CurvInit(10), 0);
}

// Fails each allocation of a fit in turn: every failed fit leaves the fit,
// the graph and the point ranges as they were.
TEST_F(CurvFaults, EveryFailingAllocationOfAFitLeavesTheObjectAsItWas) {
  std::vector<Pt> points;
  for (int i = 0; i < 12; ++i) points.push_back({i * 1.0, std::cos(i * 0.5)});
  Fitted f(points);
  ASSERT_TRUE(f.ok);
  ASSERT_TRUE(f.o.SetGraphParam({-1, 12, 600}, {-2, 2, 400}));
  ASSERT_TRUE(f.o.AddPt(14, 1));  // changes the x range
  // A fixed parameter inside the old fit serves as a fingerprint: if a failed fit changed any
  // coefficient used there, the evaluated point would move.
  const double probe = f.length * 0.37;
  double x0, y0;
  ASSERT_TRUE(f.o.Eval(probe, &x0, &y0));
  const splState& s = f.o.State();
  const int32_t runs0 = s.runStartT.Count();
  const double fx0 = s.fx, wx0 = f.o.RangeX().wid;
  int failures = 0;
  // Each round lets one more allocation through before the failure. The loop ends with the first
  // round that finishes without a fault, when all allocations of a fit have been tried.
  for (int skip = 0;; ++skip) {
    curvport::FailNextMemGets(1, skip);
    double length = -1;
    int32_t count = -1;
    bool faulted = false;
    bool ok = false;
    try {
      ok = f.o.Recalc(&length, &count);
    } catch (const qvFault&) {
      faulted = true;
    }
    // In the last round the failure was never used up, so it must be cleared before anything else
    // allocates.
    curvport::FailNextMemGets(0);
    if (!faulted) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(count, 13);
      break;
    }
    ++failures;
    EXPECT_EQ(length, -1);
    double x, y;
    ASSERT_TRUE(f.o.Eval(probe, &x, &y)) << skip;
    EXPECT_EQ(x, x0) << skip;
    EXPECT_EQ(y, y0) << skip;
    // Point 13 is already in the lists, but the knots of the old fit must still be in place until
    // a new fit has fully succeeded.
    EXPECT_EQ(s.t.Count(), 12);
    EXPECT_EQ(s.runStartT.Count(), runs0);
    EXPECT_EQ(s.fx, fx0);
    EXPECT_EQ(f.o.RangeX().wid, wx0);
    // This stops the loop if the fit keeps failing for another reason.
    ASSERT_LT(skip, 200);
  }
  // Proves that the loop really hit allocations and did not pass at once.
  EXPECT_GT(failures, 10);
}

// ---- Trace.

class CurvTrace : public ::testing::Test {
 protected:
  void TearDown() override {
    // The trace is one shared object, so a test that left it open would write into the next one.
    // Members are destroyed after TearDown, so the file is closed while dir still exists.
    QvDbg().Close();
    unsetenv(qvTraceVariable);
  }
  TempDir dir;
};

TEST_F(CurvTrace, OffUnlessTheEnvironmentNamesAFile) {
  // The variable may be set in the environment of the test run, so it is removed before the off
  // state is checked.
  unsetenv(qvTraceVariable);
  QvDbgStartFromEnvironment();
  EXPECT_FALSE(QvDbg().IsOn());
  std::string path = dir / "trace.txt";
  setenv(qvTraceVariable, path.c_str(), 1);
  QvDbgStartFromEnvironment();
  ASSERT_TRUE(QvDbg().IsOn());
  Fitted f(curvedMiddle);
  ASSERT_TRUE(f.ok);
  ASSERT_TRUE(f.o.SetGraphParam({-1, 5, 600}, {-1, 4, 400}));
  double t;
  splDerivRec d;
  ASSERT_TRUE(f.o.NearestPoint(1, 0.1, &t, &d));
  // Closing first makes sure that the whole text is in the file before it is read back.
  QvDbg().Close();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  for (const char* expected : {"123456789.123456789.123456789.123456789.\n", "UNIT SplUni", "  SmthX:(3, 0.002",
                               "  SmthY:(3, 1.000, F)", "BEGIN ITER: 1", "END ITER:",
                               "Pix(x,y): (600, 400)", "Wld(x,y): (-1.000 .. 5.000, -1.000 .. 4.000)", "typ :",
                               "     4 4.000 3.000\n"}) {
    // Each fragment may appear anywhere in the text; their order is not tested.
    EXPECT_NE(s.find(expected), std::string::npos) << expected << "\n" << s;
  }
}

TEST_F(CurvTrace, WriterSplitsLongTextsAtItsWidth) {
  std::string path = dir / "lines.txt";
  ASSERT_TRUE(QvDbg().Open(path, "", 10));
  QvDbg().Write("abc");
  QvDbg().Write("defghij");  // 3 + 7 fits in width + 1
  // The k brings the line to eleven characters, one more than the width of 10, and it is still not
  // broken. A single text of 15 characters, as in the next call, is cut after ten.
  QvDbg().WriteLn("k");
  QvDbg().WriteLn("0123456789ABCDE");
  QvDbg().WriteInt(42, 5);
  QvDbg().WriteNum(3.14159, 6, 2);
  // Numbers are appended to the open line without a separator, padded only by their field widths
  // of 5 and 6; the empty text then ends the line.
  QvDbg().WriteLn("");
  QvDbg().Close();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "abcdefghijk\n0123456789\nABCDE\n   42  3.14\n");
}

}  // namespace
