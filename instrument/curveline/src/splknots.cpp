// Points, knots and the fit of the spline object: the points are normalised
// into the unit square, thinned into knots along the chord length t, and each
// coordinate is fitted as a function of t by Reinsch's smoothing spline
// (1967) or by a polyline.
#include <cmath>
#include <string>
#include <utility>

#include "qvio.h"
#include "qvtext.h"
#include "splunio.h"

namespace {

// Turns raw points into a parametric curve. BuildKnots scales the points by their ranges and
// strings the kept ones along t, Fit computes one cubic per interval and coordinate, and
// SetRangeAndSlopes and SetMemory derive the slope list and the nearest-point memory from them.
// All steps share st_ and run in this order under Recalc, because each reads what the one before
// stored. K knots give intervals 0 to K - 2; record K - 1 of the coefficient lists is kept for the
// end knot.
const double xWeight = 0.0005;  // standard deviation of a knot's X
const double yWeight = 0.01;    // standard deviation of a knot's Y

std::string SmthText(const char* label, const splSmtParam& p) {
  return std::string(label) + QvIntToStr(p.degree, 0) + ", " + QvNumToSig(p.smtFct, 6) + ", " +
         (p.forceMonoton ? "T" : "F") + ")";
}

}  // namespace

splUniObj::splUniObj(int32_t n) {
  ptX_.Allocate(n);
  ptY_.Allocate(n);
  st_.t.Allocate(n);
  st_.X.Allocate(n);
  st_.Y.Allocate(n);
  // With S = K * smtFct the root mean square deviation is limited to about weight * sqrt(smtFct):
  // 0.0005 * 0.045 = 0.000022 of the range for X, and 0.01 for Y.
  st_.sx.par = splSmtParam{false, 3, 0.002};
  st_.sy.par = splSmtParam{false, 3, 1.0};
}

// A new point can move the ranges behind Wx and Wy, while knots and coefficients stay as they were
// until the next Recalc.
bool splUniObj::AddPt(double x, double y) {
  if (PointCount() >= curvMaxPoints) return false;
  // Room in both lists first, so that the point goes into both or neither.
  ptX_.Reserve();
  ptY_.Reserve();
  ptX_.Append(x);
  ptY_.Append(y);
  return true;
}

void splUniObj::SetSmthParam(const splSmtParam& xPar, const splSmtParam& yPar) {
  st_.sx.par = xPar;
  st_.sy.par = yPar;
}

bool splUniObj::Knot(int32_t i, double* X, double* Y) const {
  if (i < 0 || i >= KnotCount()) return false;
  *X = st_.X.At(i);
  *Y = st_.Y.At(i);
  return true;
}

bool splUniObj::Recalc(double* length, int32_t* count) {
  // Copied outside the try block, so a fault while copying leaves the object untouched. The ranges
  // are saved apart because they belong to the point lists and BuildKnots may change their widths.
  splState saved(st_);
  qvRangeRec rx = ptX_.Range();
  qvRangeRec ry = ptY_.Range();
  try {
    // Only an exception restores the old state; a plain false leaves the partly rebuilt one and
    // the outputs unwritten.
    return RecalcSteps(length, count);
  } catch (...) {
    st_ = std::move(saved);
    ptX_.Range() = rx;
    ptY_.Range() = ry;
    throw;
  }
}

bool splUniObj::RecalcSteps(double* length, int32_t* count) {
  st_.pixX = st_.pixY = 1000;
  st_.fx = st_.fy = 1000.0;
  if (!Fit()) return false;
  int32_t K = KnotCount();
  SetRangeAndSlopes();
  if (!ActivateInterval(0)) {
    st_.evx = st_.evy = nullptr;
    return false;
  }
  InstallDefaultEvaluators();
  st_.winX = st_.winY = QvRangeOf(-1, 2);
  SetMemory(0);
  SetMemory((K - 1) / 2);
  *length = st_.t.At(K - 1);
  *count = K;
  return true;
}

bool splUniObj::BuildKnots() {
  st_.knotsValid = false;
  const int32_t N = PointCount();
  if (N == 0) return false;
  const double eps = QvEps();
  qvRangeRec& rx = ptX_.Range();
  qvRangeRec& ry = ptY_.Range();
  // 1. All points in one place: no curve. 2. All on one vertical or
  // horizontal line: that coordinate stays an offset from its minimum.
  if (QvHypot(ry.wid, rx.wid) < eps) return false;
  // The width is the divisor in Nx. With every x = 5 it becomes 1, so Nx gives 0 and Wx turns 0
  // back into 5.
  if (std::fabs(rx.wid) < eps) rx.wid = 1.0;
  if (std::fabs(ry.wid) < eps) ry.wid = 1.0;

  fltMin1ArrObj& t = st_.t;
  fltMin1ArrObj& X = st_.X;
  fltMin1ArrObj& Y = st_.Y;
  for (fltMin1ArrObj* list : {&t, &X, &Y}) {
    list->Clear();
    if (list->Capacity() < N) list->Allocate(N);
  }
  double Lx = Nx(ptX_.At(0));
  double Ly = Ny(ptY_.At(0));
  t.Append(0.0);
  X.Append(Lx);
  Y.Append(Ly);
  double Dpx = 0, Dpy = 0;  // previous direction
  int32_t r = 0;            // length of the run straight back and forth
  for (int32_t i = 1; i < N; ++i) {
    double Px = Nx(ptX_.At(i));
    double Py = Ny(ptY_.At(i));
    double dx = Px - Lx;
    double dy = Py - Ly;
    double dist = QvHypot(dx, dy);
    double big = std::fmax(std::fabs(dx), std::fabs(dy));
    // Dividing by the larger component makes directions comparable whatever their length: (0.25,
    // 0.5) and (0.5, 1) both become (0.5, 1).
    double Dx = big > 0 ? dx / big : 0.0;
    double Dy = big > 0 ? dy / big : 0.0;
    bool back = Dx == -Dpx && Dy == -Dpy;
    // After an exact reversal, points are dropped as long as they stay on the same line through
    // the last knot. Of (0,0), (1,0), (0.5,0), (0.2,0), (0.3,1) the first, second and last become
    // knots, with t = 0, 1 and about 2.22.
    if (r == 0) {
      if (back) r = 1;
    } else if (back || (Dx == Dpx && Dy == Dpy)) {
      ++r;
    } else {
      r = 0;
    }
    Dpx = Dx;
    Dpy = Dy;
    if (dist > eps && r == 0) {
      t.Append(t.At(t.Count() - 1) + dist);
      X.Append(Px);
      Y.Append(Py);
      Lx = Px;
      Ly = Py;
    }
  }
  st_.knotsValid = true;
  return true;
}

bool splUniObj::Fit() {
  st_.isCalculated = false;
  st_.act.idx = -1;
  qvDbgWriter& dbg = QvDbg();
  if (dbg.IsOn()) {
    for (int32_t i = 0; i < PointCount(); ++i) {
      dbg.WriteLn(QvIntToStr(i, 6) + " " + QvNumToSig(ptX_.At(i), 6) + " " + QvNumToSig(ptY_.At(i), 6));
    }
    dbg.WriteLn(SmthText("  SmthX:(", st_.sx.par));
    dbg.WriteLn(SmthText("  SmthY:(", st_.sy.par));
    dbg.WriteLn("+ splSmtCalcObj.DbgWrtCoef; NOT isCalculated");
  }
  if (!BuildKnots()) return false;
  const int32_t K = KnotCount();
  for (splSmtCalcObj* s : {&st_.sx, &st_.sy}) {
    for (fltMin1ArrObj* list : {&s->a, &s->b, &s->c, &s->d, &s->wgt}) list->SetSize(K);
  }
  st_.slope.SetSize(K);
  if (K < 2) {
    for (splSmtCalcObj* s : {&st_.sx, &st_.sy}) {
      for (fltMin1ArrObj* list : {&s->a, &s->b, &s->c, &s->d}) list->Ref(K - 1) = 0.0;
    }
    return false;
  }
  if (PointCount() == 2) {
    FitStraightSegment();
    st_.isCalculated = true;
    return true;
  }
  st_.sx.wgt.Fill(xWeight);
  st_.sy.wgt.Fill(yWeight);
  struct {
    splSmtCalcObj* s;
    const fltMin1ArrObj* v;
  } coordinates[] = {{&st_.sx, &st_.X}, {&st_.sy, &st_.Y}};
  // The smoothing spline iterates towards its bound S, which it can never
  // reach nor pass when S is not a finite number: no curve then.
  for (auto& c : coordinates) {
    if (c.s->par.degree == 3 && !std::isfinite(K * c.s->par.smtFct)) return false;
  }
  for (auto& c : coordinates) {
    if (c.s->par.degree == 3) {
      Smooth(*c.s, *c.v, K * c.s->par.smtFct);
    } else if (c.s->par.degree == 1) {
      Polyline(*c.s, *c.v);
    }
  }
  st_.isCalculated = true;
  st_.act.idx = -1;
  return EndRecord();
}

// The segment's coefficients, and the end record of its second knot as a
// longer fit makes it (its value and slope at the end): the clipping and
// the walks over the intervals read it as the curve's end point.
void splUniObj::FitStraightSegment() {
  const fltMin1ArrObj& t = st_.t;
  for (auto [s, v] : {std::pair{&st_.sx, &st_.X}, std::pair{&st_.sy, &st_.Y}}) {
    const double slope = (v->At(1) - v->At(0)) / t.At(1);
    s->a.Ref(0) = v->At(0);
    s->b.Ref(0) = slope;
    s->c.Ref(0) = 0.0;
    s->d.Ref(0) = 0.0;
    s->a.Ref(1) = v->At(1);
    s->b.Ref(1) = slope;
    s->c.Ref(1) = 0.0;
    s->d.Ref(1) = 0.0;
  }
}

void splUniObj::Polyline(splSmtCalcObj& s, const fltMin1ArrObj& v) {
  const fltMin1ArrObj& t = st_.t;
  for (int32_t i = 0; i + 1 < KnotCount(); ++i) {
    s.a.Ref(i) = v.At(i);
    s.b.Ref(i) = (v.At(i + 1) - v.At(i)) / (t.At(i + 1) - t.At(i));
    s.c.Ref(i) = 0.0;
    s.d.Ref(i) = 0.0;
  }
}

// Reinsch's smoothing spline over knots 0 .. m: the cubic spline g with the
// least integral of g''^2 among those with sum(((g(t[i]) - v[i]) / dy[i])^2)
// <= S, by Newton steps on the smoothing parameter p.
void splUniObj::Smooth(splSmtCalcObj& s, const fltMin1ArrObj& v, double S) {
  const fltMin1ArrObj& x = st_.t;
  const fltMin1ArrObj& dy = s.wgt;
  const int32_t m = KnotCount() - 1;
  fltMin1ArrObj r, r1, r2, tt, tt1, u, w;  // indexes -1 .. m + 1, all zero
  // The zero borders let the recursions read i - 2 and i + 2 without end cases; u[0] = u[m] = 0
  // also makes the second derivative vanish at both ends.
  for (fltMin1ArrObj* list : {&r, &r1, &r2, &tt, &tt1, &u, &w}) list->SetSize(m + 2);
  fltMin1ArrObj& qa = s.a;  // second divided differences during the iteration
  // b, c and d hold the three matrix bands until step 5 and are not coefficients before then.
  fltMin1ArrObj& b = s.b;
  fltMin1ArrObj& c = s.c;
  fltMin1ArrObj& d = s.d;
  // R, R1 and R2 of the factorisation take the storage of r2, r1 and r.
  fltMin1ArrObj& R = r2;
  fltMin1ArrObj& R1 = r1;
  fltMin1ArrObj& R2 = r;

  // 1. Setup.
  double h = x.At(1) - x.At(0);
  double f = (v.At(1) - v.At(0)) / h;
  for (int32_t i = 1; i <= m - 1; ++i) {
    double g = h;
    double e = f;
    h = x.At(i + 1) - x.At(i);
    f = (v.At(i + 1) - v.At(i)) / h;
    qa.Ref(i) = f - e;
    tt.Ref(i) = 2 * (g + h) / 3;
    tt1.Ref(i) = h / 3;
    r2.Ref(i) = dy.At(i - 1) / g;
    r.Ref(i) = dy.At(i + 1) / h;
    r1.Ref(i) = -dy.At(i) / g - dy.At(i) / h;
  }
  // 2. The bands of Q'D^2Q.
  for (int32_t i = 1; i <= m - 1; ++i) {
    // Needs its own pass: it reads r1 and r2 at i + 1 and i + 2, which the setup fills later.
    b.Ref(i) = r.At(i) * r.At(i) + r1.At(i) * r1.At(i) + r2.At(i) * r2.At(i);
    c.Ref(i) = r.At(i) * r1.At(i + 1) + r1.At(i) * r2.At(i + 1);
    d.Ref(i) = r.At(i) * r2.At(i + 2);
  }
  // 3.
  double p = 0;
  // p = 0 is the interpolating spline, since step 5 subtracts p * w; a larger p smooths more.
  // Starting at -S lets the first pass, where f2 is 0, go on when S > 0, while S = 0 stops there.
  double f2 = -S;
  qvDbgWriter& dbg = QvDbg();
  for (int iteration = 1;; ++iteration) {
    if (dbg.IsOn()) dbg.WriteLn("BEGIN ITER: " + QvIntToStr(iteration, 0) + " p=" + QvNumToSig(p, 9));
    // 4.1 Cholesky factorisation of p Q'D^2Q + R and forward substitution.
    for (int32_t i = 1; i <= m - 1; ++i) {
      double R1m = R1.At(i - 1);
      double R2mm = R2.At(i - 2);
      double radicand = p * b.At(i) + tt.At(i) - R1m * R1m - R2mm * R2mm;
      // R keeps the reciprocal of the diagonal, so later steps multiply; fabs keeps a radicand
      // that rounding made negative from giving NaN.
      R.Ref(i) = 1 / std::sqrt(std::fabs(radicand));
      R1.Ref(i) = (p * c.At(i) + tt1.At(i) - R1m * R2.At(i - 1)) * R.At(i);
      R2.Ref(i) = p * d.At(i) * R.At(i);
      u.Ref(i) = (qa.At(i) - R1m * u.At(i - 1) - R2mm * u.At(i - 2)) * R.At(i);
    }
    // 4.2 Back substitution.
    for (int32_t i = m - 1; i >= 1; --i) {
      u.Ref(i) = (u.At(i) - R1.At(i) * u.At(i + 1) - R2.At(i) * u.At(i + 2)) * R.At(i);
    }
    // 4.3
    double e = 0;
    double hh = 0;
    for (int32_t i = 0; i <= m - 1; ++i) {
      double g = hh;
      hh = (u.At(i + 1) - u.At(i)) / (x.At(i + 1) - x.At(i));
      w.Ref(i) = (hh - g) * dy.At(i) * dy.At(i);
      e = e + w.At(i) * (hh - g);
    }
    w.Ref(m) = -hh * dy.At(m) * dy.At(m);
    e = e - hh * w.At(m);
    // 4.4, 4.5
    double g = f2;
    if (p >= qvSqrtMaxDouble || e >= qvSqrtMaxDouble) {
      f2 = -qvMaxDouble;
    } else {
      // The residual at knot i is p * w[i], so this is the weighted sum of squares that S limits.
      f2 = e * p * p;
    }
    if (dbg.IsOn()) dbg.WriteLn("END ITER: f2=" + QvNumToSig(f2, 9));
    // Stops when the bound is reached or f2 no longer grows, so rounding cannot keep the loop
    // going.
    if (f2 >= S || f2 <= g) break;
    // 4.6
    f = 0;
    hh = (w.At(1) - w.At(0)) / (x.At(1) - x.At(0));
    for (int32_t i = 1; i <= m - 1; ++i) {
      g = hh;
      hh = (w.At(i + 1) - w.At(i)) / (x.At(i + 1) - x.At(i));
      g = hh - g - R1.At(i - 1) * R.At(i - 1) - R2.At(i - 2) * R.At(i - 2);
      R.Ref(i) = g * R.At(i);
      f = f + R.At(i) * R.At(i);
    }
    // 4.7, 4.8
    hh = e - p * f;
    if (hh <= 0) break;
    // The first step, with p = f2 = 0, reduces to sqrt(S / e): S = 4 and e = 1 give p = 2.
    p = p + (S - f2) / ((std::sqrt(S / e) + p) * hh);
  }
  // 5. Coefficients.
  for (int32_t i = 0; i <= m; ++i) {
    s.a.Ref(i) = v.At(i) - p * w.At(i);
    s.c.Ref(i) = u.At(i);
  }
  for (int32_t i = 0; i <= m - 1; ++i) {
    double hi = x.At(i + 1) - x.At(i);
    // Reads c[i + 1], so the loop above must be finished. b is then chosen so that the cubic
    // reaches a[i + 1] at u = hi.
    s.d.Ref(i) = (s.c.At(i + 1) - s.c.At(i)) / (3 * hi);
    s.b.Ref(i) = (s.a.At(i + 1) - s.a.At(i)) / hi - (hi * s.d.At(i) + s.c.At(i)) * hi;
  }
}

bool splUniObj::EndRecord() {
  const int32_t K = KnotCount();
  if (!ActivateInterval(K - 2)) {
    if (K >= 1) {
      for (splSmtCalcObj* s : {&st_.sx, &st_.sy}) {
        for (fltMin1ArrObj* list : {&s->a, &s->b, &s->c, &s->d}) list->Ref(K - 1) = 0.0;
      }
    }
    return false;
  }
  // At u = h the last cubic arrives at the end knot, so record K - 1 gets its value and slope
  // without an interval of its own.
  const double h = st_.act.h;
  for (auto [s, poly] : {std::pair{&st_.sx, st_.act.px}, std::pair{&st_.sy, st_.act.py}}) {
    s->a.Ref(K - 1) = poly.Eval(h, 0);
    s->b.Ref(K - 1) = poly.Eval(h, 1);
    s->c.Ref(K - 1) = poly.Eval(h, 2);
    s->d.Ref(K - 1) = 0.0;
  }
  // The active record holds the end knot's old values.
  st_.act.idx = -1;
  qvDbgWriter& dbg = QvDbg();
  if (dbg.IsOn()) {
    for (int32_t i = 0; i < K; ++i) {
      for (const splSmtCalcObj* s : {&st_.sx, &st_.sy}) {
        dbg.WriteLn(QvIntToStr(i, 6) + " " + QvNumToSig(s->a.At(i), 9) + " " + QvNumToSig(s->b.At(i), 9) + " " +
                    QvNumToSig(s->c.At(i), 9) + " " + QvNumToSig(s->d.At(i), 9));
      }
    }
  }
  return true;
}

void splUniObj::SetRangeAndSlopes() {
  const int32_t K = KnotCount();
  InstallDefaultEvaluators();
  st_.paramRange = QvRangeOf(0, st_.t.At(K - 1));
  if (!ActivateInterval(0)) {
    st_.slope.Ref(0) = 0.0;
    return;
  }
  for (int32_t i = 0; i <= K - 2; ++i) {
    if (!ActivateInterval(i)) break;
    // slope[i] belongs to the knot where interval i starts; FindRgt searches this list for two
    // neighbours around a wanted slope.
    st_.slope.Ref(i) = WorldSlope(0);
  }
  st_.slope.Ref(K - 1) = WorldSlope(st_.act.h);
}

void splUniObj::SetMemory(int32_t i) {
  if (ActivateInterval(i)) {
    st_.memIdx = i;
    st_.memT = st_.act.t0;
    st_.memRec = NormDeriv(0);
  } else {
    st_.memIdx = -1;
  }
}
