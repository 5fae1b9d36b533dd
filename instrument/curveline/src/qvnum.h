// Number support of the spline library: the machine constants, the range
// record of a set of values, the value tests, an overflow-free hypot, the
// stable quadratic formula, and the fault that ends an operation which
// cannot go on (a list index out of range, a bad capacity, no memory).
#ifndef QVNUM_H
#define QVNUM_H

#include <cfloat>
#include <cstdint>

// The largest double; its negative is the undefined marker of the library.
const double qvMaxDouble = DBL_MAX;
const double qvSqrtMaxDouble = 1.3407807929942596e154;

// The double machine epsilon, found once by halving (2^-52).
double QvEps();

// An operation of the number lists that cannot go on. It unwinds to the
// library's entry, which fails the call and leaves the object as it was.
struct qvFault {
  const char* unit;
  const char* operation;
};
[[noreturn]] void QvFatal(const char* unit, const char* operation);

// Minimum, maximum, count and width of the values included.
struct qvRangeRec {
  double min = qvMaxDouble;
  double max = -qvMaxDouble;
  int32_t cnt = 0;
  double wid = -qvMaxDouble;

  void Empty();
  void Set(double v);
  void Include(double v);
  double Clamp(double v) const;
};

// The range holding lo and hi, whatever their order.
qvRangeRec QvRangeOf(double lo, double hi);

int QvSign(double x);
// (a < 0) differs from (b < 0).
bool QvDifferInSign(double a, double b);
// x lies between p and q (x = p counts, x = q only when q is the larger).
bool QvBetween(double p, double q, double x);
// a lies between b and c (a = c counts, a = b only when b is the larger).
bool QvBetween3(double a, double b, double c);
double QvHypot(double a, double b);

// Roots of A u^2 + B u + C = 0 in the stable form; false (both roots the
// undefined marker) when there is no real root.
bool QvQuadRoots(double A, double B, double C, double* r1, double* r2);

#endif
