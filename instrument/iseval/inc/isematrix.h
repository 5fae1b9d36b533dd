// The numeric toolkit of the electrode evaluator: a dense single-precision
// matrix placed in a fixed buffer, its Householder least-squares solver, and
// the small routines of "mathext" (array extremes, rounding, powers of ten,
// polynomials, quadratic roots, Newton iteration, 3 x 3 inverse).
#ifndef ISEVAL_ISEMATRIX_H
#define ISEVAL_ISEMATRIX_H

#include <cstdint>
#include <initializer_list>

// A matrix header over element storage of `capacity` bytes, row-major.
struct IseMatrix {
  int32_t rows;
  int32_t columns;
  uint32_t capacity;  // bytes available for elements
  float* elements;
};

// A matrix with room for N elements of its own.
template <int N>
struct IseMatrixBuffer : IseMatrix {
  float storage[N];
  IseMatrixBuffer() : IseMatrix{0, 0, sizeof(float) * N, storage}, storage{} {}
};

// Sets the header; zeroes the elements when the capacity holds them.
void IseMatrixInit(IseMatrix& m, int32_t rows, int32_t columns);
// Element access; a column index j >= columns is taken as j - columns and a
// negative one as j + columns (one wrap only).
float IseMatrixGet(const IseMatrix& m, int32_t i, int32_t j);
void IseMatrixSet(IseMatrix& m, int32_t i, int32_t j, float value);
void IseMatrixSetRow(IseMatrix& m, int32_t i, std::initializer_list<double> values);
void IseMatrixSetColumn(IseMatrix& m, int32_t j, std::initializer_list<double> values);
// C = A + B when A and B have the same shape and C the room; 0 otherwise.
int IseMatrixAdd(IseMatrix& c, const IseMatrix& a, const IseMatrix& b);
int IseMatrixScale(IseMatrix& m, float factor);
int IseMatrixTranspose(IseMatrix& t, const IseMatrix& a);
int IseMatrixProduct(IseMatrix& c, const IseMatrix& a, const IseMatrix& b);
// Sum of the products along the wrapped diagonals minus those along the
// wrapped anti-diagonals of a square matrix (exact for 3 x 3).
float IseMatrixDeterminant(const IseMatrix& m);
// Inverse of a 3 x 3 matrix by its adjugate; 0 for a singular one.
int IseMatrixInverse3(IseMatrix& inverse, const IseMatrix& m);
// Norm of a row or column vector.
float IseVectorNorm(const IseMatrix& v);

// QR-factors A (m x n, m >= n) by Householder reflections, applying the same
// reflections to B (rows >= m): R on and above A's diagonal, the reflection
// vectors below. Answers 0 for a refused shape or a numerically zero
// reflection (dependent or zero columns).
int IseHouseholder(IseMatrix& a, IseMatrix& b);
// Solves R X = B for X (n x p) with R upper triangular; 0 when a zero
// diagonal element stops a column or the shapes do not fit.
int IseBacksolve(const IseMatrix& r, const IseMatrix& b, IseMatrix& x);

// mathext
float IseMaximum(const float* values, int count);
float IseMinimum(const float* values, int count);
double IseMaximumD(const double* values, int count);
double IseMinimumD(const double* values, int count);
// Roots of a x^2 + b x + c = 0; 0 when the discriminant is negative.
int IseQuadraticRoots(double a, double b, double c, double& x1, double& x2);
int IseQuadraticRootsF(float a, float b, float c, float& x1, float& x2);
// Newton iteration of f(x) = target; answers the steps taken.
int IseNewton(double (*f)(double), double (*derivative)(double), double target,
              double tolerance, int maxSteps, double& x);
// Nearest integer, halves away from zero; 0 with `ok` false beyond 2^31.
int32_t IseRound(double value, bool& ok);
// (b - a) / a x 100, limited to +-limit; 0 when a = b.
double IseRelativeDeviation(double a, double b, double limit);
bool IseBetween(double value, double bound1, double bound2);
bool IseBetweenInt(int32_t value, int32_t bound1, int32_t bound2);
// Horner's rule over n >= 1 coefficients, lowest first.
double IsePolynomial(const double* coefficients, int n, double x);
float IsePolynomialF(const float* coefficients, int n, float x);
// 10^e for e <= 37 from a table of factors.
double IsePowerOfTen(int e);
// x rounded to d significant digits (d >= 1, 1e-37 < |x| < 1e34); x else.
double IseRoundSignificant(double x, int d);

#endif
