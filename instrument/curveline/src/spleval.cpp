// Evaluation of the fitted curve: the active interval, the half-open search
// for the interval of a parameter, the world evaluators, and the derivative
// record in normalised and world units.
#include "splunio.h"

namespace {

// Evaluates the curve through st_.act, a copy of one interval's knots and polynomials.
// FindIntervalOf picks the interval for a parameter and ActivateInterval fills the copy; the
// evaluators then take u, the distance from the interval's start. WorldX, WorldSlope and the
// derivative methods do not choose an interval, so one must be active before they run.
double DefaultWorldX(const splUniObj& o, double u) { return o.WorldX(u); }
double DefaultWorldY(const splUniObj& o, double u) { return o.WorldY(u); }

// dy/dx and d2y/dx2 from the parameter derivatives; the undefined marker
// where they would divide by zero.
void SlopeTerms(splDerivRec* r) {
  if (r->x1 == 0) {
    r->f1 = r->f2 = splUndef;
    return;
  }
  r->f1 = r->y1 / r->x1;
  // The cube can underflow to 0 although x1 is not 0, hence the second test.
  double x13 = r->x1 * r->x1 * r->x1;
  r->f2 = x13 != 0 ? (r->x1 * r->y2 - r->y1 * r->x2) / x13 : splUndef;
}

int EffectiveDegree(const splPoly& px, const splPoly& py) {
  if (px.d != 0 || py.d != 0) return 3;
  if (px.c != 0 || py.c != 0) return 2;
  if (px.b != 0 || py.b != 0) return 1;
  return 0;
}

}  // namespace

void splUniObj::InstallDefaultEvaluators() {
  st_.evx = DefaultWorldX;
  st_.evy = DefaultWorldY;
}

bool splUniObj::ActivateInterval(int32_t i) {
  if (!st_.isCalculated || i < 0 || i >= KnotCount() - 1) return false;
  // The copy is reused by index alone, so code that changes knots or coefficients must reset
  // act.idx for them to take effect here.
  if (i == st_.act.idx) return true;
  splActRec& a = st_.act;
  a.idx = i;
  a.t0 = st_.t.At(i);
  a.t1 = st_.t.At(i + 1);
  a.X0 = st_.X.At(i);
  a.X1 = st_.X.At(i + 1);
  a.Y0 = st_.Y.At(i);
  a.Y1 = st_.Y.At(i + 1);
  a.ax0 = st_.sx.a.At(i);
  a.ax1 = st_.sx.a.At(i + 1);
  a.ay0 = st_.sy.a.At(i);
  a.ay1 = st_.sy.a.At(i + 1);
  a.h = a.t1 - a.t0;
  a.px = st_.sx.Poly(i);
  a.py = st_.sy.Poly(i);
  a.degree = EffectiveDegree(a.px, a.py);
  return true;
}

bool splUniObj::FindIntervalOf(double t) {
  const int32_t K = KnotCount();
  // The negated test makes NaN fail too; the last knot itself is refused.
  if (!st_.isCalculated || K < 2 || !(t >= 0 && t < st_.t.At(K - 1))) return false;
  if (st_.act.idx >= 0 && t >= st_.act.t0 && t < st_.act.t1) return true;
  // With knots 0, 1, 3, 6 the parameter 3 belongs to interval 2, which starts there.
  return ActivateInterval(st_.t.Find(t));
}

bool splUniObj::Eval(double t, double* x, double* y) {
  if (!FindIntervalOf(t)) {
    *x = *y = splUndef;
    return false;
  }
  if (st_.evx == nullptr) st_.evx = DefaultWorldX;
  if (st_.evy == nullptr) st_.evy = DefaultWorldY;
  double u = t - st_.act.t0;
  *x = st_.evx(*this, u);
  *y = st_.evy(*this, u);
  return true;
}

bool splUniObj::Reset() {
  InstallDefaultEvaluators();
  return ActivateInterval(0);
}

double splUniObj::WorldX(double u) const { return Wx(st_.act.px.Eval(u, 0)); }
double splUniObj::WorldY(double u) const { return Wy(st_.act.py.Eval(u, 0)); }

double splUniObj::WorldSlope(double u) const {
  // Offsets vanish in a derivative, so only the widths scale it: a normalised slope of 0.5 with x
  // width 10 and y width 40 becomes 2.
  double dxdt = st_.act.px.Eval(u, 1) * ptX_.Range().wid;
  double dydt = st_.act.py.Eval(u, 1) * ptY_.Range().wid;
  return dxdt != 0 ? dydt / dxdt : splUndef;
}

splDerivRec splUniObj::NormDeriv(double u) const {
  const splActRec& a = st_.act;
  splDerivRec r{};
  r.x = a.px.Eval(u, 0);
  r.y = a.py.Eval(u, 0);
  r.x1 = a.px.Eval(u, 1);
  r.y1 = a.py.Eval(u, 1);
  r.x2 = a.px.Eval(u, 2);
  r.y2 = a.py.Eval(u, 2);
  SlopeTerms(&r);
  return r;
}

splDerivRec splUniObj::WorldDeriv(double u) const {
  splDerivRec r = NormDeriv(u);
  const double wx = ptX_.Range().wid;
  const double wy = ptY_.Range().wid;
  r.x = Wx(r.x);
  r.y = Wy(r.y);
  r.x1 *= wx;
  r.x2 *= wx;
  r.y1 *= wy;
  r.y2 *= wy;
  // The slopes are formed again from the scaled terms, since f1 changes by wy / wx and f2 by wy /
  // (wx * wx).
  SlopeTerms(&r);
  return r;
}
