// Machine constants, range records, value tests and the quadratic formula.
#include "qvnum.h"

#include <cmath>

namespace {

// Finds the machine epsilon by halving and supplies value ranges, sign and between tests, a scaled
// hypotenuse and quadratic roots. An empty range has min above max, so Include takes a first value
// without a special case. QvFatal reports by throwing and does not return.
double FindMachineEps() {
  // volatile makes each sum a stored double, so wider registers cannot prolong the loop.
  volatile double c = 1.0;
  volatile double sum = 2.0;
  double last = 1.0;
  while (sum != 1.0) {
    last = c;
    c = c / 2.0;
    sum = 1.0 + c;
  }
  return last;  // twice the first c for which 1 + c equals 1
}

}  // namespace

double QvEps() {
  static const double eps = FindMachineEps();
  return eps;
}

void QvFatal(const char* unit, const char* operation) { throw qvFault{unit, operation}; }

void qvRangeRec::Empty() { *this = qvRangeRec(); }

void qvRangeRec::Set(double v) {
  cnt = 1;
  min = max = v;
  wid = 0.0;
}

void qvRangeRec::Include(double v) {
  ++cnt;
  if (v < min) {
    min = v;
    wid = max - v;
  }
  // Not an else: the first value must set both ends, and this step then brings wid to 0.
  if (v > max) {
    max = v;
    wid = v - min;
  }
}

double qvRangeRec::Clamp(double v) const {
  if (v < min) return min;
  if (v > max) return max;
  return v;
}

qvRangeRec QvRangeOf(double lo, double hi) {
  qvRangeRec r;
  r.Set(lo < hi ? lo : hi);
  r.Include(lo < hi ? hi : lo);
  return r;
}

int QvSign(double x) { return x < 0 ? -1 : (x > 0 ? 1 : 0); }

bool QvDifferInSign(double a, double b) { return (a < 0) != (b < 0); }

bool QvBetween(double p, double q, double x) {
  if (p - x == 0) return true;
  return QvDifferInSign(q - x, p - x);
}

bool QvBetween3(double a, double b, double c) {
  if (c - a == 0) return true;
  return QvDifferInSign(b - a, c - a);
}

double QvHypot(double a, double b) {
  double A = std::fabs(a);
  double B = std::fabs(b);
  if (A == 0 && B == 0) return 0.0;
  double larger = A > B ? A : B;
  double smaller = A > B ? B : A;
  // The ratio is at most 1, so its square cannot overflow; 3 and 4 give 4 * sqrt(1.5625) = 5.
  double ratio = smaller / larger;
  return larger * std::sqrt(1.0 + ratio * ratio);
}

bool QvQuadRoots(double A, double B, double C, double* r1, double* r2) {
  if (A != 0) {
    double D = B * B - 4 * A * C;
    if (D >= 0) {
      // Taking the sign of B avoids cancellation in the sum: for A = 1, B = -3, C = 2, q is 2 and
      // the roots are 2 and 1.
      double signB = B < 0 ? -1.0 : 1.0;
      double q = -(B + signB * std::sqrt(D)) / 2;
      *r1 = q / A;
      // q is 0 only for B = C = 0, where both roots are 0.
      *r2 = q != 0 ? C / q : 0.0;
      return true;
    }
  } else if (B != 0) {
    *r1 = *r2 = -C / B;
    return true;
  }
  *r1 = *r2 = -qvMaxDouble;
  return false;
}
