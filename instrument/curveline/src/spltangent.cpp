// Tangent constructions on the fitted curve: the three-tangent figure (the
// tangent at a point, the parallel tangent found through the slope list, and
// the crossing of the middle line), bounded by the visible runs, and the
// tangent at a point of the active interval as a segment across the data's
// bounding box.
#include <cmath>
#include <utility>

#include "splunio.h"

namespace {

// Builds tangent lines of the form y = coef1 * x + coef0. FindParallelTangents activates the
// interval of t and fills the left record, then FindRgt looks for the same slope elsewhere, and
// FindMid for the point where the line halfway between the two meets the curve. The searches
// activate intervals and FillTangent reads the active one, so their order matters and the active
// interval may differ afterwards. TangentInActInterval activates nothing: it works in normalised
// coordinates on the interval already active.
bool Defined(double v) { return v != splUndef; }

// Sets the line's slope to m through the record's point.
bool SetSlope(splTangentRec* r, double m) {
  r->coef1 = m;
  if (Defined(m)) {
    r->coef0 = r->yWld - m * r->xWld;
    return true;
  }
  r->coef0 = m;
  return false;
}

// The curve segment (previous y, current y) crosses the line segment
// (previous line value, current line value).
bool Crosses(double py, double cy, double pl, double cl) {
  return (QvBetween(py, cy, pl) && QvBetween(py, cy, cl)) || (QvBetween(pl, cl, py) && QvBetween(pl, cl, cy));
}

const double boxTolerance = 0.001;

}  // namespace

bool splUniObj::FillTangent(double u, splTangentRec* r) const {
  splDerivRec w = WorldDeriv(u);
  r->indx = st_.act.idx;
  r->iDum = -1;
  r->pGlo = st_.act.t0 + u;
  r->xWld = w.x;
  r->yWld = w.y;
  r->coef1 = w.f1;
  // With an undefined slope the position is still filled, but d2x is not.
  if (!Defined(r->coef1)) {
    r->coef0 = splUndef;
    return false;
  }
  r->coef0 = r->yWld - r->coef1 * r->xWld;
  r->d2x = w.f2;
  return true;
}

bool splUniObj::FindParallelTangents(double t, splTangentRec tan[3]) {
  splTangentRec& lft = tan[0];
  splTangentRec& mid = tan[1];
  splTangentRec& rgt = tan[2];
  lft = mid = rgt = splTangentRec{};
  if (!st_.isCalculated || st_.runStartT.Count() == 0 || st_.runEndT.Count() == 0) return false;
  double tStart = st_.runStartT.At(0);
  double tEnd = st_.runEndT.At(st_.runEndT.Count() - 1);
  if (!(tStart <= t && t <= tEnd) || !FindIntervalOf(t)) return false;
  if (!FillTangent(t - st_.act.t0, &lft)) return false;
  // A failure from here on leaves the records found so far filled.
  if (!FindRgt(lft, &rgt)) return false;
  return FindMid(lft, rgt, &mid);
}

bool splUniObj::FindRgt(const splTangentRec& lft, splTangentRec* rgt) {
  const int32_t i = lft.indx;
  const fltMin1ArrObj& slope = st_.slope;
  const int32_t K = KnotCount();
  if (!ActivateInterval(i)) return false;
  // Search direction from the bend of the curve at lft.
  int dir;
  if (lft.d2x != 0) {
    // Slope 2 with second derivative -1 gives dir = -1 and a scan upwards from the low end; a
    // product of 1 scans downwards from the high end.
    dir = QvSign(lft.coef1) * QvSign(lft.d2x);
  } else {
    // Without a second derivative the trend of the neighbouring slopes replaces the bend; at
    // either end of the list the knot itself stands in for the absent neighbour.
    int32_t p = i - 1 < 0 ? i : i - 1;
    int32_t n = i + 1 >= slope.Count() ? i : i + 1;
    if (!Defined(slope.At(p)) || !Defined(slope.At(n))) return false;
    dir = QvSign(lft.coef1) * QvSign(slope.At(n) - slope.At(p));
  }
  const int32_t iStart = st_.runStartIdx.At(0);
  const int32_t iEnd = st_.runEndIdx.At(st_.runEndIdx.Count() - 1);
  const int32_t lo = iStart < iEnd ? iStart : iEnd;
  const int32_t hi = iStart < iEnd ? iEnd : iStart;
  const double m = lft.coef1;
  auto brackets = [m](double s1, double s2) { return m == s1 || QvDifferInSign(s2 - m, s1 - m); };
  int32_t found = -1;
  if (dir == -1) {
    int32_t j = lo;
    while (j <= hi && !Defined(slope.At(j))) ++j;
    if (j > hi) return false;
    double previous = slope.At(j);
    for (++j; j <= hi; ++j) {
      if (!Defined(slope.At(j))) continue;
      // Interval i holds the given tangent itself, so the pair (i, i + 1) is skipped.
      if (brackets(previous, slope.At(j)) && j != i + 1) {
        found = j - 1;
        break;
      }
      previous = slope.At(j);
    }
  } else if (dir == 1) {
    int32_t j = hi + 1 <= K - 1 ? hi + 1 : hi;
    while (j >= lo && !Defined(slope.At(j))) --j;
    if (j < lo) return false;
    double previous = slope.At(j);
    for (--j; j >= lo; --j) {
      if (!Defined(slope.At(j))) continue;
      if (brackets(slope.At(j), previous) && j != i) {
        found = j;
        break;
      }
      previous = slope.At(j);
    }
  }
  if (found < 0 || !ActivateInterval(found)) return false;
  const splActRec& a = st_.act;
  double ulo = 0;
  double uhi = a.h;
  // The window may cut the first and last visible intervals, so only their visible part is
  // searched.
  if (found == iStart) ulo = st_.runStartT.At(0) - a.t0;
  if (found == iEnd) uhi = st_.runEndT.At(st_.runEndT.Count() - 1) - a.t0;
  double u;
  // A polyline's slope is constant inside an interval, so the wanted slope is placed by linear
  // interpolation between the slopes stored at its two knots.
  if (a.degree == 1) {
    double s0 = slope.At(found);
    double s1 = slope.At(found + 1);
    if (!Defined(s0) || !Defined(s1)) {
      u = -1.0;
    } else {
      u = SplBisect([&](double v) { return s0 + (s1 - s0) * v / a.h - m; }, ulo, uhi, QvEps());
    }
  } else {
    u = SplBisect([&](double v) { return WorldSlope(v) - m; }, ulo, uhi, QvEps());
  }
  if (!FillTangent(u, rgt)) return false;
  // Bisection meets m only approximately; setting it makes the two lines exactly parallel.
  return SetSlope(rgt, m);
}

bool splUniObj::FindMid(const splTangentRec& lft, const splTangentRec& rgt, splTangentRec* mid) {
  const double m = lft.coef1;
  // Halfway between the parallels: offsets 1 and 5 give 3.
  const double c0 = (lft.coef0 + rgt.coef0) / 2;
  auto line = [m, c0](double x) { return m * x + c0; };
  const splTangentRec* early = &lft;
  const splTangentRec* late = &rgt;
  if (rgt.pGlo < lft.pGlo) std::swap(early, late);
  double py = early->yWld;
  double pl = line(early->xWld);
  int32_t found = -1;
  for (int32_t j = early->indx + 1; j <= late->indx; ++j) {
    // a[j] is the fitted curve at knot j, not the knot's original position.
    double cx = Wx(st_.sx.a.At(j));
    double cy = Wy(st_.sy.a.At(j));
    double cl = line(cx);
    if (Crosses(py, cy, pl, cl)) {
      found = j - 1;
      break;
    }
    py = cy;
    pl = cl;
  }
  if (found < 0) {
    // No knot closed a crossing, so the last piece, from the last knot passed to the later tangent
    // point, is tested.
    if (!Crosses(py, late->yWld, pl, line(late->xWld))) return false;
    found = late->indx;
  }
  if (!ActivateInterval(found)) return false;
  const splActRec& a = st_.act;
  double ulo = 0;
  double uhi = a.h;
  if (early->indx == found) ulo = early->pGlo - a.t0;
  if (late->indx == found) uhi = late->pGlo - a.t0;
  double u = SplBisect([&](double v) { return WorldY(v) - line(WorldX(v)); }, ulo, uhi, QvEps());
  if (!FillTangent(u, mid)) return false;
  return QvBetween(lft.pGlo, rgt.pGlo, mid->pGlo);
}

bool splUniObj::TangentInActInterval(double t, double* x1, double* y1, double* x2, double* y2) {
  const splActRec& a = st_.act;
  if (!st_.isCalculated || a.idx < 0 || !(t >= a.t0 && t < a.t1)) return false;
  splDerivRec n = NormDeriv(t - a.t0);
  double X1, Y1, X2, Y2;
  if (std::fabs(n.y1) < std::fabs(n.x1)) {
    // Flat: across the box from x = 0 to x = 1, kept inside its height.
    double slope = n.y1 / n.x1;
    double c = n.y - slope * n.x;
    // With slope 0.5 and c = 0.65 the line is at 1.15 for X = 1, so it is cut to Y = 1 at X = (1 -
    // 0.65) / 0.5 = 0.7.
    auto clip = [slope, c](double* X, double* Y) {
      if (slope == 0) return;  // a horizontal line has no x on another height
      if (*Y < -boxTolerance) {
        *Y = 0;
        *X = (*Y - c) / slope;
      } else if (*Y > 1 + boxTolerance) {
        *Y = 1;
        *X = (*Y - c) / slope;
      }
    };
    X1 = 0;
    Y1 = c;
    X2 = 1;
    Y2 = slope + c;
    clip(&X1, &Y1);
    clip(&X2, &Y2);
  } else if (n.y1 != 0) {
    // Steep: from the bottom edge to the top edge.
    double inverse = n.x1 / n.y1;
    // Writing X as a function of Y also covers a vertical tangent, where n.x1 is 0.
    double c = n.x - inverse * n.y;
    X1 = c;
    Y1 = 0;
    X2 = inverse + c;
    Y2 = 1;
  } else {
    return false;
  }
  *x1 = Wx(X1);
  *y1 = Wy(Y1);
  *x2 = Wx(X2);
  *y2 = Wy(Y2);
  return true;
}
