// The calibration fit: the two-point closed form, the c_blank search with a
// regression at every trial value, the damped Gauss-Newton iteration over
// (E0, S, c_blank), and the pairwise fallback when the chosen method fails.
#include <cmath>

#include "isematrix.h"
#include "isevaldata.h"

namespace {

// log10(e), the factor that turns a relative change of c_eff into a change of log10(c_eff) in the
// Jacobian.
const double kLog10E = 0.4342945;
// Start value when the fallback looks for the smallest quality; a NaN quality is never below it
// and so is not picked.
const double kNoQuality = 1e37;
const int kMaxSteps = 20;          // counted steps; 21 steps in all
const int kMaxBisections = 2000;   // guards the search against NaN bounds
const float kDamping = -0.2f;      // a sign-flipping step moves 20 % towards zero

bool Subtracting(int32_t mode) { return mode == kIsevalStdSub || mode == kIsevalSmplSub; }

// c_eff of point i at c_blank cb.
float Effective(const IsevalData& d, int i, float cb) {
  // Point 0 has v = 0, so the volumes cancel: c_eff is then c_blank in the two standard modes and
  // c0 in the two sample modes.
  float v0 = d.volume[0], v = d.addedVolume[i];
  // Outside calibration just the first two concentrations count: later additions are taken at c1
  // as well, whatever was stored for them.
  float c0 = d.concentration[0], c1 = d.concentration[1];
  switch (d.mode) {
    case kIsevalCal: return d.concentration[i] + cb;
    // With v0 = 100, cb = 0.001, c1 = 0.1 and v = 1 this gives (0.1 + 0.1) / 101 = 0.00198.
    case kIsevalStdAdd: return (v0 * cb + c1 * v) / (v0 + v);
    case kIsevalSmplAdd: return (c0 * v0 + v * cb) / (v0 + v);
    case kIsevalStdSub: return (v0 * cb - c1 * v) / (v0 + v);
    case kIsevalSmplSub: return (c0 * v0 - cb * v) / (v0 + v);
  }
  // An unknown mode yields 0, which the c_eff > 0 tests of the callers reject.
  return 0;
}

// d c_eff / d c_blank of point i (modes 2 to 4).
float EffectiveDerivative(const IsevalData& d, int i) {
  float v0 = d.volume[0], v = d.addedVolume[i];
  if (d.mode == kIsevalStdSub) return v0 / (v0 + v);
  return d.sign * v / (v0 + v);
}

void RunQuality(IsevalData& d) {
  if (d.qualityFunction != nullptr) d.qualityFunction(&d);
}

// Zero counts as positive here, so a move from -1 to 0 is a flip and one from 1 to 0 is not.
bool SignFlips(float before, float after) { return (before >= 0) != (after >= 0); }

}  // namespace

float IsevalEffective(const IsevalData& d, int i) {
  return Effective(d, i, static_cast<float>(d.cblank));
}

void IsevalQuality(IsevalData* d) {
  double quality = 0, gradient = 0;
  for (int i = 0; i < d->n; ++i) {
    float ce = IsevalEffective(*d, i);
    // Written as a negation so that NaN is skipped too. A skipped point adds nothing to the sums
    // and keeps its former effective[] entry.
    if (!(ce > 0)) continue;
    d->effective[i] = ce;
    double r = d->slope * std::log10(ce) + d->e0 - d->potential[i];
    quality += r * r;
    gradient += r / ce;
  }
  d->quality = quality;
  d->gradient = gradient;
}

// Least squares from running sums. For x = 0, 1, 2 and y = 1, 3, 5 the spreads are 5 - 9 / 3 = 2
// in x and 13 - 27 / 3 = 4 in xy, so the slope is 2 and the intercept 3 - 2 = 1. On failure the
// outputs stay untouched.
int IsevalRegression(const double* x, const double* y, int count, double& slope, double& intercept) {
  if (count < 2) return 0;
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (int i = 0; i < count; ++i) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    syy += y[i] * y[i];
    sxy += x[i] * y[i];
  }
  double n = count;
  double spreadX = sxx - sx * sx / n, spreadY = syy - sy * sy / n, spreadXY = sxy - sx * sy / n;
  if (spreadX == 0 || spreadY == 0) return 0;
  slope = spreadXY / spreadX;
  intercept = sy / n - slope * sx / n;
  return 1;
}

// Must run before the other steps: they read addedVolume, the bounds and the quality function set
// here.
void IsevalPrepare(IsevalData& d) {
  d.qualityFunction = IsevalQuality;
  d.sign = Subtracting(d.mode) ? -1.0f : 1.0f;
  if (d.mode == kIsevalCal) {
    d.cblank = 0;
    // With no points stored, element 0 is still read, so the extremes get a count of at least one.
    d.upperBound = 256.0 * IseMaximum(d.concentration, d.n > 0 ? d.n : 1);
    d.lowerBound = IseMinimum(d.concentration, d.n > 0 ? d.n : 1) / 256.0;
    return;
  }
  // IsevalEffective reads c_blank, so it is cleared before the bounds are derived; they then come
  // from the added standard alone.
  if (d.mode == kIsevalStdAdd) d.cblank = 0;
  d.addedVolume[0] = 0;
  // Volumes 100, 1, 2, 4, 8 become added volumes 0, 1, 3, 7, 15; the start volume is not part of
  // the sum.
  for (int i = 1; i < d.n; ++i) d.addedVolume[i] = d.addedVolume[i - 1] + d.volume[i];
  if (d.n >= 2) {
    d.upperBound = 256.0 * IsevalEffective(d, d.n - 1);
    d.lowerBound = IsevalEffective(d, 1) / 256.0;
  }
}

// One trial of the search: with c_blank fixed the model is linear in log10(c_eff), so slope and E0
// follow from a regression. The trial is written into the record, so the record describes the
// latest call, not the best one.
int IsevalFitAt(IsevalData& d, double cblank, double& quality, double& gradient) {
  d.cblank = cblank;
  double x[ISEVAL_MAX_POINTS], y[ISEVAL_MAX_POINTS];
  int count = 0;
  for (int i = 0; i < d.n; ++i) {
    float ce = IsevalEffective(d, i);
    if (!(ce > 0)) continue;
    x[count] = std::log10(ce);
    y[count] = d.potential[i];
    ++count;
  }
  double slope = 0, intercept = 0;
  int ok = IsevalRegression(x, y, count, slope, intercept);
  // After a failed regression the slope and E0 of an earlier step remain, and the quality below is
  // computed with them.
  if (ok) {
    d.slope = slope;
    d.e0 = intercept;
  }
  RunQuality(d);
  quality = d.quality;
  gradient = d.gradient;
  return ok;
}

int IsevalClosedForm(IsevalData& d, int k) {
  bool ok = true;
  double deltaE = d.potential[k] - d.potential[0];
  double p = std::pow(10.0, deltaE / d.slope);
  double v = d.addedVolume[k], v0 = d.volume[0];
  double c0 = d.concentration[0], c1 = d.concentration[1];
  double rho;
  switch (d.mode) {
    case kIsevalCal: {
      d.cblank = 0;
      // Both effective concentrations reach the logarithm of their ratio:
      // a standard that is not positive gives no slope.
      double ck = d.concentration[k];
      double q = ck / c0;
      if (!(c0 > 0 && ck > 0) || q == 1) ok = false;
      else d.slope = deltaE / std::log10(q);
      break;
    }
    case kIsevalStdAdd:
      rho = v / v0;
      d.cblank = rho * c1 / ((rho + 1) * p - 1);
      break;
    case kIsevalSmplAdd:
      rho = v0 / v;
      d.cblank = c0 * ((rho + 1) * p - rho);
      break;
    case kIsevalStdSub:
      rho = v / v0;
      d.cblank = -rho * c1 / ((rho + 1) * p - 1);
      break;
    case kIsevalSmplSub:
      rho = v0 / v;
      d.cblank = -c0 * ((rho + 1) * p - rho);
      break;
    default:
      ok = false;
  }
  // Without a slope (the start slope 0, say) the ratio 10^(dE/S) has no
  // value, and a c_blank that is not finite is none.
  if (d.mode != kIsevalCal && !(p > 0 && std::isfinite(p) && std::isfinite(d.cblank))) ok = false;
  // A non-positive c_eff never reaches the logarithm: E0 is left as it is.
  // One beyond single precision (a c_blank of 1e100, say) gives no E0.
  float ce = IsevalEffective(d, k);
  if (!std::isfinite(ce)) ok = false;
  if (ok && ce > 0) d.e0 = d.potential[k] - d.slope * std::log10(ce);
  RunQuality(d);
  return ok && (d.mode == kIsevalCal || d.cblank > 0);
}

int IsevalSearch(IsevalData& d, double tolerance) {
  double lo = d.lowerBound, hi = d.upperBound;
  double fHi, gHi, fLo, gLo;
  if (!IsevalFitAt(d, hi, fHi, gHi) || !IsevalFitAt(d, lo, fLo, gLo)) return 0;
  // Equal signs at both ends mean that no minimum is bracketed yet.
  if (gLo * gHi > 0) {
    if (d.mode == kIsevalCal) {
      double f0, g0;
      // Calibration accepts a blank of 0 if that costs at most 0.01 mV^2 per point against the
      // lower bound, 0.04 for four points. The fit at 0 runs last and so stays in the record.
      return fLo <= fHi && IsevalFitAt(d, 0, f0, g0) && f0 - fLo <= 0.01 * d.n;
    }
    // Narrow from both ends until the gradient changes its sign.
    for (;;) {
      hi /= 2;
      if (hi <= lo) break;
      if (!IsevalFitAt(d, hi, fHi, gHi)) return 0;
      if (gLo * gHi < 0) break;
      lo *= 2;
      if (hi <= lo) break;
      if (!IsevalFitAt(d, lo, fLo, gLo)) return 0;
      if (gLo * gHi < 0) break;
    }
  }
  // Catches ends that met without a sign change, a product of exactly 0, and NaN.
  if (!(gLo * gHi < 0)) return 0;
  // Bisection on a logarithmic scale.
  int ok = 0;
  for (int step = 0; step < kMaxBisections; ++step) {
    // The geometric mean halves the interval in decades: between 1 and 100 it tries 10. This suits
    // bounds that lie many powers of ten apart.
    double mid = std::sqrt(lo * hi), fMid, gMid;
    ok = IsevalFitAt(d, mid, fMid, gMid);
    if (std::fabs(gMid) < tolerance || std::fabs((hi - lo) / mid) < tolerance) return ok;
    // The half that keeps the sign change is retained, so the bracket holds throughout.
    if (gLo * gMid <= 0) {
      hi = mid;
      gHi = gMid;
    } else {
      lo = mid;
      gLo = gMid;
    }
  }
  return 0;
}

// Needs the start values that the closed form leaves in the record. It works on its own copy p and
// writes back after convergence, so a failure leaves the record as it was.
int IsevalIterate(IsevalData& d, double tolerance) {
  IseMatrixBuffer<6> p, delta;
  // Room for 22 rows of 3, enough for the 20 points a record can hold.
  IseMatrixBuffer<66> jacobian;
  IseMatrixBuffer<24> residual;
  IseMatrixInit(p, 3, 1);
  IseMatrixSetColumn(p, 0, {d.e0, d.slope, d.cblank});
  for (int steps = 0;;) {
    // Step 2: the Jacobian and the residuals at p.
    float e0 = IseMatrixGet(p, 0, 0), s = IseMatrixGet(p, 1, 0), cb = IseMatrixGet(p, 2, 0);
    // Both are rebuilt on each pass because the factorization overwrites them.
    IseMatrixInit(jacobian, d.n, 3);
    IseMatrixInit(residual, d.n, 1);
    for (int i = 0; i < d.n; ++i) {
      float ce = Effective(d, i, cb);
      if (!(ce > 0)) return 0;
      float logC = std::log10(ce);
      IseMatrixSet(residual, i, 0, d.potential[i] - (e0 + s * logC));
      IseMatrixSetRow(jacobian, i, {1.0, logC, s * kLog10E * EffectiveDerivative(d, i) / ce});
    }
    // Step 3: the least-squares step.
    IseMatrixInit(delta, 3, 1);
    if (!IseHouseholder(jacobian, residual) || !IseBacksolve(jacobian, residual, delta)) return 0;
    // Step 4: slope and c_blank never change their sign in one step.
    for (int k = 1; k <= 2; ++k) {
      float before = IseMatrixGet(p, k, 0);
      if (SignFlips(before, before + IseMatrixGet(delta, k, 0)))
        IseMatrixSet(delta, k, 0, kDamping * before);
    }
    // Step 5: move, and the relative change against the new p.
    double change = 0;
    for (int k = 0; k < 3; ++k) {
      float step = IseMatrixGet(delta, k, 0);
      float moved = IseMatrixGet(p, k, 0) + step;
      IseMatrixSet(p, k, 0, moved);
      // A parameter that lands on 0 counts with its absolute step, which avoids a division by
      // zero.
      double relative = moved != 0 ? step / moved : step;
      change += relative * relative;
    }
    if (std::sqrt(change) < tolerance) break;
    if (++steps > kMaxSteps) return 0;
  }
  d.e0 = IseMatrixGet(p, 0, 0);
  d.slope = IseMatrixGet(p, 1, 0);
  d.cblank = IseMatrixGet(p, 2, 0);
  RunQuality(d);
  return 1;
}

// Calibration falls back to a plain regression without blank. The other modes pair each later
// point with point 0, add the mean of these c_blank values as candidate 0, and keep the one whose
// fit has the smallest quality. One failing pair fails the whole fallback.
int IsevalFallback(IsevalData& d) {
  double quality, gradient;
  if (d.mode == kIsevalCal) {
    d.cblank = 0;
    return IsevalFitAt(d, 0, quality, gradient);
  }
  double candidate[ISEVAL_MAX_POINTS], candidateQuality[ISEVAL_MAX_POINTS];
  double sum = 0;
  for (int k = 1; k < d.n; ++k) {
    if (!IsevalClosedForm(d, k)) return 0;
    candidate[k] = d.cblank;
    if (!IsevalFitAt(d, candidate[k], candidateQuality[k], gradient)) return 0;
    sum += candidate[k];
  }
  candidate[0] = sum / (d.n - 1);
  if (!IsevalFitAt(d, candidate[0], candidateQuality[0], gradient)) return 0;
  double best = kNoQuality;
  int chosen = 0;
  for (int k = 0; k < d.n; ++k) {
    // The strict comparison keeps the earlier candidate on a tie, so the mean wins over an equal
    // pair.
    if (candidateQuality[k] < best) {
      best = candidateQuality[k];
      chosen = k;
    }
  }
  // Repeated because the record still holds the last trial, not the chosen one.
  return IsevalFitAt(d, candidate[chosen], quality, gradient);
}

int IsevalEvaluate(IsevalData& d, double tolerance) {
  if (d.mode < kIsevalCal || d.mode > kIsevalSmplSub) return 0;
  IsevalPrepare(d);
  if (d.n < 2) return 0;
  // Two points leave nothing to fit, so outside calibration the result rests on the start slope.
  if (d.n == 2) return IsevalClosedForm(d, 1);
  int ok = d.mode == kIsevalCal || d.mode == kIsevalStdAdd
               ? IsevalSearch(d, tolerance)
               : IsevalClosedForm(d, 1) && IsevalIterate(d, tolerance);
  if (!ok) ok = IsevalFallback(d);
  return ok;
}
