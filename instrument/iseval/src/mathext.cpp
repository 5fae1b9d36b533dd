// mathext: the small numeric routines of the evaluator's toolkit. The
// evaluation itself uses only the array extremes; the rest serve the
// application's other calculations.
#include <cmath>
#include <cstdint>

#include "isematrix.h"

namespace {

// Exponents of the power-of-ten factors, largest first.
const int kTenExponents[] = {34, 22, 11, 7, 6, 5, 4, 3, 2, 1, 0, -1, -2, -3, -4, -5, -6, -7, -11, -22, -37};

// Needs a count of at least 1, because values[0] is read before the loop.
template <typename T>
T Largest(const T* values, int count) {
  T best = values[0];
  for (int k = 1; k < count; ++k)
    if (values[k] > best) best = values[k];
  return best;
}

template <typename T>
T Smallest(const T* values, int count) {
  T best = values[0];
  for (int k = 1; k < count; ++k)
    if (values[k] < best) best = values[k];
  return best;
}

// Returns 1 with both roots set, or 0 with x1 and x2 untouched when a is zero or no real root
// exists. For 1, -3, 2 the discriminant is 1 and the roots are 0.5 + 1.5 = 2 and -0.5 + 1.5 = 1.
// With a negative a, x1 is the smaller root.
template <typename T>
int Quadratic(T a, T b, T c, T& x1, T& x2) {
  T discriminant = b * b - 4 * a * c;
  if (discriminant < 0 || a == 0) return 0;
  T root = std::sqrt(discriminant);
  x1 = root / (2 * a) - b / (2 * a);
  x2 = -root / (2 * a) - b / (2 * a);
  return 1;
}

// Coefficients run from the lowest power up, and n must be at least 1, which the callers check.
// For 1, 2, 3 at x = 2 the value goes 3, 8, 17.
template <typename T>
T Horner(const T* coefficients, int n, T x) {
  T value = coefficients[n - 1];
  for (int k = n - 2; k >= 0; --k) value = value * x + coefficients[k];
  return value;
}

}  // namespace

float IseMaximum(const float* values, int count) { return Largest(values, count); }
float IseMinimum(const float* values, int count) { return Smallest(values, count); }
double IseMaximumD(const double* values, int count) { return Largest(values, count); }
double IseMinimumD(const double* values, int count) { return Smallest(values, count); }

int IseQuadraticRoots(double a, double b, double c, double& x1, double& x2) {
  return Quadratic(a, b, c, x1, x2);
}

int IseQuadraticRootsF(float a, float b, float c, float& x1, float& x2) {
  return Quadratic(a, b, c, x1, x2);
}

// x is both the start and the result. The step count alone does not prove success, since a zero
// slope or maxSteps also ends the loop.
int IseNewton(double (*f)(double), double (*derivative)(double), double target,
              double tolerance, int maxSteps, double& x) {
  int steps = 0;
  while (std::fabs(f(x) - target) > std::fabs(tolerance) && steps < maxSteps) {
    double slope = derivative(x);
    if (slope == 0) break;
    x -= (f(x) - target) / slope;
    ++steps;
  }
  return steps;
}

int32_t IseRound(double value, bool& ok) {
  ok = std::fabs(value) < 2147483648.0;
  if (!ok) return 0;
  // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
  return static_cast<int32_t>(value < 0 ? -std::floor(-value + 0.5) : std::floor(value + 0.5));
}

double IseRelativeDeviation(double a, double b, double limit) {
  if (a == b) return 0;
  if (a == 0) return b > 0 ? limit : -limit;
  double deviation = (b - a) / a * 100;
  if (deviation > limit) return limit;
  if (deviation < -limit) return -limit;
  return deviation;
}

bool IseBetween(double value, double bound1, double bound2) {
  return bound1 <= bound2 ? bound1 <= value && value <= bound2 : bound2 <= value && value <= bound1;
}

bool IseBetweenInt(int32_t value, int32_t bound1, int32_t bound2) {
  return IseBetween(value, bound1, bound2);
}

double IsePolynomial(const double* coefficients, int n, double x) {
  return n >= 1 ? Horner(coefficients, n, x) : 0;
}

float IsePolynomialF(const float* coefficients, int n, float x) {
  return n >= 1 ? Horner(coefficients, n, x) : 0;
}

// Exponents above 37 are cut to 37. The table holds 1 and -1, so each pass brings e closer to
// zero: 37 splits into 34 and 3, and -30 into -22, -7 and -1.
double IsePowerOfTen(int e) {
  if (e > 37) e = 37;
  const int count = sizeof kTenExponents / sizeof kTenExponents[0];
  double value = 1;
  while (e != 0) {
    // Greedy: the factor of the largest magnitude not beyond what is left.
    if (e > 0) {
      for (int k = 0; k < count; ++k)
        if (kTenExponents[k] > 0 && kTenExponents[k] <= e) {
          value *= std::pow(10.0, kTenExponents[k]);
          e -= kTenExponents[k];
          break;
        }
    } else {
      for (int k = count - 1; k >= 0; --k)
        if (kTenExponents[k] >= e) {
          value *= std::pow(10.0, kTenExponents[k]);
          e -= kTenExponents[k];
          break;
        }
    }
  }
  return value;
}

double IseRoundSignificant(double x, int d) {
  double magnitude = std::fabs(x);
  // The negated test also returns NaN unchanged. Zero must leave here, because no power of ten
  // would lift it to 1 in the second loop.
  if (d < 1 || !(magnitude > 1e-37 && magnitude < 1e34)) return x;
  int e = 0;
  while (magnitude * IsePowerOfTen(-e) >= 10) ++e;
  while (magnitude * IsePowerOfTen(-e) < 1) --e;
  // For 0.012345 and d = 3, e is -2, scaled is floor(123.45 + 0.5) = 123, and 123 times 10^-4
  // gives 0.0123.
  double scaled = std::floor(magnitude * IsePowerOfTen(-e) * IsePowerOfTen(d - 1) + 0.5);
  double rounded = scaled * IsePowerOfTen(e - d + 1);
  return x < 0 ? -rounded : rounded;
}
