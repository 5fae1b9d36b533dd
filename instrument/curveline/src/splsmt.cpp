// The interval polynomial and the root solver of the spline library.
#include "splsmt.h"

#include <cmath>

#include "qvnum.h"

// Evaluates the cubic of one interval and finds roots of a function of one variable. SplSolve
// widens its interval until the function changes sign and hands the bracket to SplBisect, which
// halves it. SplBisect can also be called directly, but without a sign change it returns an end or
// the middle.
double splPoly::Eval(double u, int k) const {
  switch (k) {
    case 0: return ((d * u + c) * u + b) * u + a;
    case 1: return b + u * (2 * c + 3 * d * u);
    case 2: return 2 * c + 6 * d * u;
    case 3: return 6 * d;
    default: return -qvMaxDouble;
  }
}

bool splPoly::DerivRoots(double* r1, double* r2) const { return QvQuadRoots(3 * d, 2 * c, b, r1, r2); }

double SplBisect(const splFn& f, double lo, double hi, double tol) {
  double flo = f(lo);
  double fhi = f(hi);
  if (flo * fhi >= 0) {
    if (flo == 0) return lo;
    if (fhi != 0) return (lo + hi) / 2;
    return hi;
  }
  double r;
  double dx;
  // r starts at the end where f is negative and dx points to the other end, so one loop serves
  // rising and falling functions.
  if (flo < 0) {
    r = lo;
    dx = hi - lo;
  } else {
    r = hi;
    dx = lo - hi;
  }
  for (int i = 0; i < 53; ++i) {
    dx = dx / 2;
    double m = r + dx;
    double fm = f(m);
    if (fm <= 0) r = m;
    if (std::fabs(dx) < tol || fm == 0) break;
  }
  return r;
}

double SplSolve(const splFn& f, double lo, double hi, bool* found) {
  const double eps = QvEps();
  if (lo == hi) {
    lo = lo / (2 * eps + 1) - eps;
    hi = eps + hi * (2 * eps + 1);
  }
  double flo = f(lo);
  double fhi = f(hi);
  *found = false;
  for (int i = 0; i < 50; ++i) {
    if (flo * fhi > 0) {
      // The end with the smaller |f| is taken to be nearer the root, so that end moves outwards.
      if (std::fabs(flo) < std::fabs(fhi)) {
        lo = lo + (lo - hi) * 1.6;
        flo = f(lo);
      } else {
        hi = hi + (hi - lo) * 1.6;
        fhi = f(hi);
      }
      continue;
    }
    if (flo == 0) hi = lo;
    else if (fhi == 0) lo = hi;
    *found = true;
    break;
  }
  if (!*found && flo * fhi <= 0) *found = true;
  if (!*found) return (lo + hi) / 2;
  if (lo == hi) return lo;
  double tol = std::fabs((lo + hi) * eps / 2);
  return SplBisect(f, lo, hi, tol);
}
