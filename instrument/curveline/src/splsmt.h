// The cubic polynomial of one knot interval, a + b u + c u^2 + d u^3, its
// derivatives, and the one-dimensional root solver: a bracket search that
// widens the interval, then bisection.
#ifndef SPLSMT_H
#define SPLSMT_H

#include <functional>

struct splPoly {
  double a = 0, b = 0, c = 0, d = 0;

  // The value (k = 0) or the k-th derivative (k = 1 to 3); any other order
  // gives the undefined marker.
  double Eval(double u, int k) const;
  // Roots of the first derivative 3d u^2 + 2c u + b.
  bool DerivRoots(double* r1, double* r2) const;
};

using splFn = std::function<double(double)>;

// Bisection of f on [lo, hi] with at most 53 halvings and tolerance tol.
double SplBisect(const splFn& f, double lo, double hi, double tol);

// A root of f on [lo, hi]: brackets it (up to 50 widenings by 1.6 times the
// width), then bisects. *found is false when no bracket was found; the answer
// is then the middle of the last interval.
double SplSolve(const splFn& f, double lo, double hi, bool* found);

#endif
