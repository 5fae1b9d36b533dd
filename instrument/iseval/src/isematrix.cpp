// The evaluator's matrix operations and its Householder least-squares
// solver. Matrices live in caller-owned fixed buffers; every operation checks
// shapes and capacity and answers 0 instead of writing beyond them.
#include "isematrix.h"

#include <cmath>

namespace {

// An absolute limit on beta, which grows with the square of the column's entries: a column whose
// one entry is 1e-8 gives 2e-16 and is refused.
const float kZeroReflection = 2.220446e-16f;

bool Holds(const IseMatrix& m, int32_t rows, int32_t columns) {
  // Negative sizes are ruled out before the casts, and the product is formed in 64 bits: 65536 x
  // 65536 would wrap to 0 in 32 bits and seem to fit.
  return rows >= 0 && columns >= 0 &&
         static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns) * sizeof(float) <= m.capacity;
}

int32_t Index(const IseMatrix& m, int32_t i, int32_t j) {
  // With 3 columns, j = 4 reads column 1 and j = -1 column 2. Rows do not wrap, so i must be a row
  // of the matrix.
  if (j >= m.columns) j -= m.columns;
  else if (j < 0) j += m.columns;
  return i * m.columns + j;
}

float& At(IseMatrix& m, int32_t i, int32_t j) { return m.elements[Index(m, i, j)]; }
float At(const IseMatrix& m, int32_t i, int32_t j) { return m.elements[Index(m, i, j)]; }

// One reflection x = x + g (v . x) v over rows i.. of column j of X, v being
// column i of A from row i down.
void Reflect(const IseMatrix& a, int32_t i, float g, IseMatrix& x, int32_t j) {
  float s = 0;
  // The sum is complete before x changes. It runs over A's rows, which is why X needs at least as
  // many.
  for (int32_t k = i; k < a.rows; ++k) s += At(a, k, i) * At(x, k, j);
  for (int32_t k = i; k < a.rows; ++k) At(x, k, j) += g * s * At(a, k, i);
}

}  // namespace

void IseMatrixInit(IseMatrix& m, int32_t rows, int32_t columns) {
  m.rows = rows;
  m.columns = columns;
  if (Holds(m, rows, columns)) {
    for (int32_t k = 0; k < rows * columns; ++k) m.elements[k] = 0;
  }
}

float IseMatrixGet(const IseMatrix& m, int32_t i, int32_t j) { return At(m, i, j); }

void IseMatrixSet(IseMatrix& m, int32_t i, int32_t j, float value) { At(m, i, j) = value; }

void IseMatrixSetRow(IseMatrix& m, int32_t i, std::initializer_list<double> values) {
  int32_t j = 0;
  for (double value : values) {
    // Without this stop a surplus value would wrap round to column 0 and overwrite the first one.
    // Missing values leave their elements unchanged.
    if (j >= m.columns) break;
    At(m, i, j++) = static_cast<float>(value);
  }
}

void IseMatrixSetColumn(IseMatrix& m, int32_t j, std::initializer_list<double> values) {
  int32_t i = 0;
  for (double value : values) {
    if (i >= m.rows) break;
    At(m, i++, j) = static_cast<float>(value);
  }
}

int IseMatrixAdd(IseMatrix& c, const IseMatrix& a, const IseMatrix& b) {
  // C may share its elements with A or B, since each sum depends on one position alone.
  if (a.rows != b.rows || a.columns != b.columns || !Holds(c, a.rows, a.columns)) return 0;
  c.rows = a.rows;
  c.columns = a.columns;
  for (int32_t k = 0; k < a.rows * a.columns; ++k) c.elements[k] = a.elements[k] + b.elements[k];
  return 1;
}

int IseMatrixScale(IseMatrix& m, float factor) {
  for (int32_t k = 0; k < m.rows * m.columns; ++k) m.elements[k] *= factor;
  return 1;
}

int IseMatrixTranspose(IseMatrix& t, const IseMatrix& a) {
  // Shared storage is refused because writing T would overwrite elements of A that are still to be
  // read.
  if (!Holds(t, a.columns, a.rows) || t.elements == a.elements) return 0;
  t.rows = a.columns;
  t.columns = a.rows;
  for (int32_t i = 0; i < a.rows; ++i)
    for (int32_t j = 0; j < a.columns; ++j) At(t, j, i) = At(a, i, j);
  return 1;
}

int IseMatrixProduct(IseMatrix& c, const IseMatrix& a, const IseMatrix& b) {
  if (a.columns != b.rows || !Holds(c, a.rows, b.columns)) return 0;
  if (c.elements == a.elements || c.elements == b.elements) return 0;
  c.rows = a.rows;
  c.columns = b.columns;
  for (int32_t i = 0; i < a.rows; ++i)
    for (int32_t j = 0; j < b.columns; ++j) {
      float s = 0;
      for (int32_t k = 0; k < a.columns; ++k) s += At(a, i, k) * At(b, k, j);
      At(c, i, j) = s;
    }
  return 1;
}

float IseMatrixDeterminant(const IseMatrix& m) {
  int32_t n = m.columns;
  if (n != m.rows || n < 1) return 0;
  if (n == 1) return m.elements[0];
  // Handled apart because for n = 2 each wrapped diagonal equals an anti-diagonal, and the general
  // sum would be 0.
  if (n == 2) return At(m, 0, 0) * At(m, 1, 1) - At(m, 0, 1) * At(m, 1, 0);
  float sum = 0;
  for (int32_t start = 0; start < n; ++start) {
    float down = 1, up = 1;
    for (int32_t i = 0; i < n; ++i) {
      down *= At(m, i, (start + i) % n);
      // The remainder of a negative number is negative in C++, so n is added: for start 0, i 1 and
      // n 3, -1 becomes 2.
      up *= At(m, i, ((start - i) % n + n) % n);
    }
    sum += down - up;
  }
  return sum;
}

int IseMatrixInverse3(IseMatrix& inverse, const IseMatrix& m) {
  if (m.rows != 3 || m.columns != 3 || !Holds(inverse, 3, 3) || inverse.elements == m.elements)
    return 0;
  float determinant = IseMatrixDeterminant(m);
  if (determinant == 0) return 0;
  inverse.rows = inverse.columns = 3;
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 3; ++j) {
      // Cofactor of (j, i) with the wrapped indexes, whose sign is built in.
      float cofactor = At(m, (j + 1) % 3, (i + 1) % 3) * At(m, (j + 2) % 3, (i + 2) % 3) -
                       At(m, (j + 1) % 3, (i + 2) % 3) * At(m, (j + 2) % 3, (i + 1) % 3);
      At(inverse, i, j) = cofactor / determinant;
    }
  return 1;
}

float IseVectorNorm(const IseMatrix& v) {
  float s = 0;
  for (int32_t k = 0; k < v.rows * v.columns; ++k) s += v.elements[k] * v.elements[k];
  return std::sqrt(s);
}

// Each pass clears one column below its diagonal. For the column (3, 4): sigma = 5, alpha = -5,
// beta = 25 + 15 = 40 and v = (8, 4). Since v . x = 40 and g = -1 / 40, the column becomes (3, 4)
// - (8, 4) = (-5, 0).
int IseHouseholder(IseMatrix& a, IseMatrix& b) {
  if (a.rows < a.columns || b.rows < a.rows) return 0;
  for (int32_t i = 0; i < a.columns; ++i) {
    float sum = 0;
    for (int32_t k = i; k < a.rows; ++k) sum += At(a, k, i) * At(a, k, i);
    float sigma = std::sqrt(sum);
    // Alpha takes the sign opposite to the diagonal element, so the subtraction below adds
    // magnitudes and loses no digits to cancellation.
    float alpha = At(a, i, i) > 0 ? -sigma : sigma;
    float beta = sigma * sigma - At(a, i, i) * alpha;
    // Tested before the division by beta. Earlier columns, and B, have already been transformed
    // when this answers 0.
    if (std::fabs(beta) <= kZeroReflection) return 0;
    // The diagonal holds the head of v while Reflect reads it, and gets R's value afterwards. That
    // head is then lost, so B has to be transformed within the same pass.
    At(a, i, i) -= alpha;
    float g = -1 / beta;
    // Column i itself is left out: its result is known, and its place below the diagonal keeps v.
    for (int32_t j = i + 1; j < a.columns; ++j) Reflect(a, i, g, a, j);
    for (int32_t j = 0; j < b.columns; ++j) Reflect(a, i, g, b, j);
    At(a, i, i) = alpha;
  }
  return 1;
}

// Works from the last row up and reads R on and above the diagonal alone, so the reflection
// vectors stored below do no harm. Rows of B beyond n are ignored. For R = (2 1; 0 4) and B = (5,
// 8): x1 = 8 / 4 = 2, then x0 = (5 - 2) / 2 = 1.5.
int IseBacksolve(const IseMatrix& r, const IseMatrix& b, IseMatrix& x) {
  int32_t n = r.columns;
  if (r.rows < n || b.rows < n || !Holds(x, n, b.columns)) return 0;
  x.rows = n;
  x.columns = b.columns;
  int solved = 1;
  for (int32_t c = 0; c < b.columns; ++c) {
    for (int32_t row = n - 1; row >= 0; --row) {
      float a = At(b, row, c);
      for (int32_t j = row + 1; j < n; ++j) a -= At(r, row, j) * At(x, j, c);
      if (At(r, row, row) == 0) {
        solved = 0;
        // Leaves this column's remaining elements as they were; the next columns are still solved.
        break;
      }
      At(x, row, c) = a / At(r, row, row);
    }
  }
  return solved;
}
