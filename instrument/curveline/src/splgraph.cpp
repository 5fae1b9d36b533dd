// The graph of the spline object: pixel factors, the window in normalised
// coordinates, the visible runs of the curve inside it (each interval
// clipped by outcodes), and the search for the curve point nearest to a
// world point, walking from the remembered point.
#include <cmath>
#include <string>

#include "port/curvport.h"
#include "qvio.h"
#include "qvtext.h"
#include "splunio.h"

namespace {

// Outcodes of a point against the window.
const int outAbove = 1;
const int outBelow = 2;
const int outRight = 4;
const int outLeft = 8;
const int maxClipPasses = 9;
// The refinement samples an interval in 50 steps.
const int refineSteps = 50;

struct clipPt {
  double x, y, u;
};

}  // namespace

double splUniObj::PixelDistance(double x1, double y1, double x2, double y2) const {
  return QvHypot((x2 - x1) * st_.fx, (y2 - y1) * st_.fy);
}

int splUniObj::OutCode(double x, double y) const {
  int code = 0;
  if (y > st_.winY.max) code |= outAbove;
  if (y < st_.winY.min) code |= outBelow;
  if (x > st_.winX.max) code |= outRight;
  if (x < st_.winX.min) code |= outLeft;
  return code;
}

bool splUniObj::SetGraphParam(const splGraphParam& xGraph, const splGraphParam& yGraph) {
  if (xGraph.pix < 1 || yGraph.pix < 1) return false;
  qvDbgWriter& dbg = QvDbg();
  if (dbg.IsOn()) {
    dbg.WriteLn("Pix(x,y): (" + QvIntToStr(xGraph.pix, 0) + ", " + QvIntToStr(yGraph.pix, 0) + ")");
    dbg.WriteLn("Wld(x,y): (" + QvNumToSig(xGraph.minWld, 6) + " .. " + QvNumToSig(xGraph.maxWld, 6) + ", " +
                QvNumToSig(yGraph.minWld, 6) + " .. " + QvNumToSig(yGraph.maxWld, 6) + ")");
  }
  // The runs are the only lists rebuilt here; they go back when that faults.
  fltMin1ArrObj startT(st_.runStartT), endT(st_.runEndT);
  intMin1ArrObj startIdx(st_.runStartIdx), endIdx(st_.runEndIdx);
  splState kept;
  kept.pixX = st_.pixX, kept.pixY = st_.pixY, kept.fx = st_.fx, kept.fy = st_.fy;
  kept.winX = st_.winX, kept.winY = st_.winY;
  try {
    st_.pixX = xGraph.pix;
    st_.pixY = yGraph.pix;
    st_.fx = xGraph.pix;
    st_.fy = yGraph.pix;
    if (st_.isCalculated) {
      st_.winX = QvRangeOf(Nx(xGraph.minWld), Nx(xGraph.maxWld));
      st_.winY = QvRangeOf(Ny(yGraph.minWld), Ny(yGraph.maxWld));
      if (st_.winX.wid > 0 && st_.winY.wid > 0) BuildRuns();
    }
  } catch (...) {
    st_.runStartT = std::move(startT);
    st_.runEndT = std::move(endT);
    st_.runStartIdx = std::move(startIdx);
    st_.runEndIdx = std::move(endIdx);
    st_.pixX = kept.pixX, st_.pixY = kept.pixY, st_.fx = kept.fx, st_.fy = kept.fy;
    st_.winX = kept.winX, st_.winY = kept.winY;
    throw;
  }
  // A window without width gives no factor (it would divide by zero).
  if (!(st_.winX.wid > 0 && st_.winY.wid > 0)) return false;
  double fx = std::fabs(xGraph.pix / st_.winX.wid);
  double fy = std::fabs(yGraph.pix / st_.winY.wid);
  if (!(fx > 0 && fy > 0 && std::isfinite(fx) && std::isfinite(fy))) return false;
  st_.fx = fx;
  st_.fy = fy;
  return true;
}

void splUniObj::BuildRuns() {
  st_.runStartT.Clear();
  st_.runEndT.Clear();
  st_.runStartIdx.Clear();
  st_.runEndIdx.Clear();
  const int32_t K = KnotCount();
  bool open = false;
  double previousEnd = 0;
  int32_t i = 0;
  for (; i <= K - 2; ++i) {
    if (!ActivateInterval(i)) break;
    double start, end;
    if (ClipInterval(&start, &end)) {
      if (!open) {
        open = true;
        st_.runStartIdx.Append(i);
        st_.runStartT.Append(start);
      } else if (start > st_.act.t0) {
        // The curve came back into the window inside this interval.
        st_.runEndIdx.Append(i - 1);
        st_.runEndT.Append(previousEnd);
      }
      previousEnd = end;
    } else if (open) {
      st_.runEndIdx.Append(i - 1);
      st_.runEndT.Append(previousEnd);
      open = false;
    }
  }
  if (open) {
    st_.runEndIdx.Append(i - 1);
    st_.runEndT.Append(previousEnd);
  }
}

// The visible part of the active interval as global parameters; false when
// none of it is visible.
bool splUniObj::ClipInterval(double* uStart, double* uEnd) {
  const splActRec& a = st_.act;
  clipPt S{a.ax0, a.ay0, 0.0};
  clipPt E{a.ax1, a.ay1, a.h};
  // The other coordinate of a point moved onto an edge, taken onto the
  // window when rounding alone put it outside: a curve through a corner of
  // the window would else be moved between the corner's two edges until
  // the passes run out.
  auto onto = [](double value, const qvRangeRec& range) {
    const double slack = 1e-12 * range.wid;
    if (value < range.min && value >= range.min - slack) return range.min;
    if (value > range.max && value <= range.max + slack) return range.max;
    return value;
  };
  const qvRangeRec& winX = st_.winX;
  const qvRangeRec& winY = st_.winY;
  // Moves P onto y = edge (or x = edge) where the curve crosses it.
  auto moveToY = [&a, &onto, &winX](clipPt& P, double edge) {
    if (!QvBetween3(edge, a.ay0, a.ay1)) return;
    bool found;
    double u = SplSolve([&a, edge](double v) { return a.py.Eval(v, 0) - edge; }, 0.0, a.h, &found);
    if (!found) return;
    P = clipPt{onto(a.px.Eval(u, 0), winX), edge, u};
  };
  auto moveToX = [&a, &onto, &winY](clipPt& P, double edge) {
    if (!QvBetween3(edge, a.ax0, a.ax1)) return;
    bool found;
    double u = SplSolve([&a, edge](double v) { return a.px.Eval(v, 0) - edge; }, 0.0, a.h, &found);
    if (!found) return;
    P = clipPt{edge, onto(a.py.Eval(u, 0), winY), u};
  };
  for (int pass = 0; pass < maxClipPasses; ++pass) {
    int cs = OutCode(S.x, S.y);
    int ce = OutCode(E.x, E.y);
    if ((cs & ce) != 0) return false;
    if (cs == 0 && ce == 0) {
      *uStart = S.u + a.t0;
      *uEnd = E.u + a.t0;
      return true;
    }
    clipPt& P = cs != 0 ? S : E;
    int code = cs != 0 ? cs : ce;
    if (code & outAbove) {
      moveToY(P, st_.winY.max);
    } else if (code & outBelow) {
      moveToY(P, st_.winY.min);
    } else if (code & outRight) {
      moveToX(P, st_.winX.max);
    } else {
      moveToX(P, st_.winX.min);
    }
  }
  curvport::Beep();
  return false;
}

// From the remembered interval in direction s to the interval whose chord
// holds the projection of P (pixel space).
int32_t splUniObj::WalkIntervals(double Px, double Py, int s) {
  const int32_t K = KnotCount();
  const fltMin1ArrObj& ax = st_.sx.a;
  const fltMin1ArrObj& ay = st_.sy.a;
  qvDbgWriter& dbg = QvDbg();
  int32_t j = st_.memIdx < 0 ? 0 : (st_.memIdx > K - 1 ? K - 1 : st_.memIdx);
  bool havePrevious = false;
  int32_t previousJ = -1;
  int previousType = 0;
  while (j >= 0 && j <= K - 2) {
    double cx = (ax.At(j + 1) - ax.At(j)) * st_.fx;
    double cy = (ay.At(j + 1) - ay.At(j)) * st_.fy;
    double length = QvHypot(cx, cy);
    if (length > 0) {
      double along = ((Px - ax.At(j)) * st_.fx * cx + (Py - ay.At(j)) * st_.fy * cy) / length;
      int type = along <= 0 ? -1 : (along >= length ? 1 : 0);
      if (dbg.IsOn()) dbg.WriteLn("typ :" + QvIntToStr(type, 0) + " idx:" + QvIntToStr(j, 0));
      if (type == 0) break;
      if (havePrevious && j != previousJ && type != previousType) break;
      havePrevious = true;
      previousJ = j;
      previousType = type;
    }
    // Without a direction the walk stays at the starting interval.
    if (s == 0) break;
    j += s;
  }
  if (j < 0) return 0;
  if (j > K - 2) return K - 2;
  return j;
}

bool splUniObj::NearestPoint(double x, double y, double* t, splDerivRec* deriv) {
  *t = -1.0;
  if (!st_.isCalculated) return false;
  const int32_t K = KnotCount();
  qvDbgWriter& dbg = QvDbg();
  const double Px = Nx(x);
  const double Py = Ny(y);
  const splDerivRec& M = st_.memRec;
  int s = QvSign(st_.fx * st_.fx * M.x1 * (Px - M.x) + st_.fy * st_.fy * M.y1 * (Py - M.y));
  int32_t j = WalkIntervals(Px, Py, s);
  double tt = -1.0;
  if (!ActivateInterval(j)) {
    if (dbg.IsOn()) dbg.WriteLn("not GetEvalRecByIndex:" + QvIntToStr(j, 0));
  } else {
    const splActRec& a = st_.act;
    auto D = [&](double u) { return PixelDistance(Px, Py, a.px.Eval(u, 0), a.py.Eval(u, 0)); };
    const double step = a.h / refineSteps;
    bool back = D(0) >= D(a.h);
    double u = back ? a.h : 0.0;
    double d = D(u);
    bool reachedEnd = false;
    for (int k = 1; k <= refineSteps; ++k) {
      double next = k == refineSteps ? (back ? 0.0 : a.h) : (back ? a.h - k * step : k * step);
      double dn = D(next);
      if (dn > d) break;
      u = next;
      d = dn;
      if (k == refineSteps) reachedEnd = true;
    }
    if (reachedEnd) {
      if (dbg.IsOn()) dbg.WriteLn("not in interval 01:" + QvIntToStr(j, 0));
    } else {
      tt = a.t0 + u;
    }
  }
  tt = st_.paramRange.Clamp(tt);
  bool found = tt == st_.t.At(K - 1) ? ActivateInterval(K - 2) : FindIntervalOf(tt);
  if (!found) {
    if (dbg.IsOn()) dbg.WriteLn("not ParamFindInterval:" + QvNumToSig(tt, 9));
    deriv->x = deriv->y = splUndef;
    return false;
  }
  double u = tt - st_.act.t0;
  st_.memIdx = st_.act.idx;
  st_.memT = tt;
  st_.memRec = NormDeriv(u);
  *deriv = WorldDeriv(u);
  *t = tt;
  return true;
}
